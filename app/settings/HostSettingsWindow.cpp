/*
 * Builds and runs the settings window: a sidebar list, a stack of panes and a title, all following
 * one shared selection. A row picked by the user is written to that selection, and its change
 * signal leads to showSelection, which moves the row, the stack and the title together. The change
 * router passes preference changes to the app's callbacks, and a language change makes the window
 * build its menu, sidebar and panes again. m_rebuilding marks row changes made by the code itself,
 * so that they are not taken for the user's choice. The rest places the window and keeps its
 * frame, hands the keyboard to a named control, and runs the window-modal sheets and the purge
 * alert.
 */
#include "app/settings/HostSettingsWindow.h"

#include "app/core/MainThread.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsForm.h"
#include "app/settings/model/CameraAccess.h"
#include "app/settings/model/HostSettingsChangeRouter.h"
#include "platform/consent/ConsentStore.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfEditCommands.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/tray/HostSessionModel.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "app/shelf/ShelfLabel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace brevold {

// The same key is read in placeInitially and written in saveFrame; with another string, frames
// already saved would no longer be found.
const QString HostSettingsWindow::frameKey = QStringLiteral("BrevoldSettings");

namespace {

// Holds a pane's raw value on its sidebar row, from which the row handler gets the pane back with
// fromRawValue.
constexpr int kPaneRole = Qt::UserRole + 1;

// A name that is not in the table gets the same colour as "gray", so a pane with a new tint still
// draws.
QColor tintColor(const QString& name) {
    static const QHash<QString, QColor> colors{
        {QStringLiteral("gray"), QColor(0x8e, 0x8e, 0x93)},   {QStringLiteral("purple"), QColor(0xaf, 0x52, 0xde)},
        {QStringLiteral("cyan"), QColor(0x32, 0xad, 0xe6)},   {QStringLiteral("orange"), QColor(0xff, 0x95, 0x00)},
        {QStringLiteral("teal"), QColor(0x30, 0xb0, 0xc7)},   {QStringLiteral("blue"), QColor(0x00, 0x7a, 0xff)},
        {QStringLiteral("indigo"), QColor(0x58, 0x56, 0xd6)}, {QStringLiteral("pink"), QColor(0xff, 0x2d, 0x55)},
    };
    return colors.value(name, QColor(0x8e, 0x8e, 0x93));
}

// A sidebar icon: the pane's symbol in white, semibold, centred on a 23 x 23 rounded square
// filled with a gradient of its tint.
QIcon paneIcon(HostSettingsPane pane, qreal scale) {
    const int side = 23;
    // The pixmap is sized in device pixels and then told its ratio, so the painter below works in
    // 23-unit coordinates at any scale: at scale 2 it holds 46 x 46 pixels.
    QPixmap pixmap(QSize(side, side) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, side, side), 6, 6);
    const QColor tint = tintColor(pane.tint());
    QLinearGradient gradient(0, 0, 0, side);
    gradient.setColorAt(0, tint.lighter(118));
    gradient.setColorAt(1, tint.darker(108));
    painter.fillPath(square, gradient);
    // The symbol is 13 wide inside 23, so its offset is (23 - 13) / 2 = 5 on each side.
    const qreal glyph = 13;
    paintShelfSymbol(painter, pane.symbolName(), QRectF((side - glyph) / 2, (side - glyph) / 2, glyph, glyph), Qt::white,
                     ShelfSymbolWeight::semibold);
    // The painter has to let go of the pixmap before the icon takes its copies.
    painter.end();
    // The selected row shows the icon in its own colours too.
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

// The list of panes: its chosen row is filled with the highlight whether or not the list has the
// keyboard, so a row the keyboard is on also carries a ring in the highlight's text colour.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QWidget* view = option.widget;
        // Qt sets WA_KeyboardFocusChange on a window when focus moves by keyboard, so a row
        // focused by a mouse click gets no ring.
        if (!(option.state & QStyle::State_HasFocus) || !view || !view->hasFocus() ||
            !view->window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool selected = option.state & QStyle::State_Selected;
        // On a selected row the fill is already the highlight colour, so the ring needs the text
        // colour to stand out; on an unselected row the highlight itself does.
        painter->setPen(QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 4, 4);
        painter->restore();
    }
};

} // namespace

// The order matters: the router exists before rebuild hands it to the form, and the sidebar, the
// stack and the title exist before rebuild fills them. The stores are held by reference, so they
// must outlive the window.
HostSettingsWindow::HostSettingsWindow(Stores stores, Callbacks callbacks, Defaults& defaults, QWidget* parent)
    : QMainWindow(parent), m_stores(stores), m_callbacks(std::move(callbacks)), m_defaults(defaults) {
    assertMainThread();
    setObjectName(QStringLiteral("settingsWindow"));
    setMinimumSize(minimumContentSize);
    // The router keeps these actions as plain functions; the guarded pointer turns each one that
    // needs the window into a no-op once the window is gone.
    QPointer<HostSettingsWindow> self(this);
    HostSettingsChangeRouter::Actions actions;
    actions.refreshDrop = [self] {
        if (self && self->m_callbacks.refreshDrop)
            self->m_callbacks.refreshDrop();
    };
    actions.post = [](const QString& name) { NotificationCenter::defaultCenter().post(name); };
    actions.reloadNativeActivityPreference = [self] {
        if (self)
            self->m_stores.model.reloadNativeActivityPreference();
    };
    actions.closePackingListSheet = [self] {
        if (self)
            self->closePackingListSheet();
    };
    m_router = std::make_unique<HostSettingsChangeRouter>(defaults, std::move(actions));
    m_cameraReader = m_callbacks.readCameraAccess;
    // The fallback reads on a pool thread and calls `done` there too, so whoever uses the reader
    // must return to the UI thread before touching widgets.
    if (!m_cameraReader)
        m_cameraReader = [](std::function<void(CameraAccess::Reading)> done) {
            QThreadPool::globalInstance()->start([done = std::move(done)] { done(CameraAccess::read()); });
        };

    // The sidebar's width can be dragged between its bounds; it cannot be collapsed.
    auto* central = new QSplitter(Qt::Horizontal);
    central->setObjectName(QStringLiteral("settingsSplit"));
    central->setChildrenCollapsible(false);
    central->setHandleWidth(1);
    m_sidebar = new QListView;
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setMinimumWidth(sidebarWidths.minimum);
    m_sidebar->setMaximumWidth(sidebarWidths.maximum);
    m_sidebar->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setIconSize(QSize(23, 23));
    m_sidebar->setSpacing(2);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setAutoFillBackground(true);
    m_sidebar->setBackgroundRole(QPalette::AlternateBase);
    m_sidebarModel = new QStandardItemModel(this);
    // Setting a model gives the view a new selection model, so this comes before the connection to
    // currentChanged below. Later rebuilds only clear and refill this same model, which keeps that
    // connection alive.
    m_sidebar->setModel(m_sidebarModel);
    m_sidebar->setItemDelegate(new SidebarDelegate(m_sidebar));
    // The detail column: the selected pane's title over its form.
    auto* detail = new QWidget;
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    m_paneTitle = plainLabel();
    m_paneTitle->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = m_paneTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    m_paneTitle->setFont(titleFont);
    m_paneTitle->setContentsMargins(20, 14, 20, 0);
    m_panes = new QStackedWidget;
    detailColumn->addWidget(m_paneTitle);
    detailColumn->addWidget(m_panes, 1);
    central->addWidget(m_sidebar);
    central->addWidget(detail);
    // Extra width goes to the detail column when the window grows; the sidebar keeps the width the
    // user gave it.
    central->setStretchFactor(0, 0);
    central->setStretchFactor(1, 1);
    // At the initial size this gives the sidebar 174 and the detail column 750 - 174 = 576.
    central->setSizes({sidebarWidths.ideal, initialContentSize.width() - sidebarWidths.ideal});
    setCentralWidget(central);

    // Writes the user's row to the shared selection and does nothing else: the stack and the title
    // follow through the selection's changed signal. Without the flag, rows moved by rebuild or
    // showSelection would be written back as choices.
    connect(m_sidebar->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (m_rebuilding)
            return;
        std::optional<HostSettingsPane> pane;
        if (current.isValid())
            pane = HostSettingsPane::fromRawValue(current.data(kPaneRole).toString());
        m_stores.selection.select(pane);
    });
    connect(&m_stores.selection, &HostSettingsSelection::changed, this, &HostSettingsWindow::showSelection);
    // The language may have been changed by a control in one of the panes that rebuild replaces,
    // so the rebuild waits for the event loop instead of running inside that control's signal.
    connect(m_router.get(), &HostSettingsChangeRouter::valueChanged, this, [this](const QString& key) {
        if (key == BVLanguage::defaultsKey)
            QTimer::singleShot(0, this, &HostSettingsWindow::rebuild);
    });
    rebuild();
}

// Defined here because the header only forward-declares the router, and unique_ptr needs the
// complete type to delete it.
HostSettingsWindow::~HostSettingsWindow() = default;

namespace {

// The controls of a pane that can take the keyboard, in the order the pane built them: a rebuilt
// pane has the same ones in the same order.
QList<QWidget*> keyboardControls(QWidget* pane) {
    QList<QWidget*> controls;
    // A widget with a focus proxy passes the keyboard on, so only the widget at the end of the
    // proxies counts; rebuild follows the proxies in the same way before it looks up an index.
    for (QWidget* w : pane->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && !w->focusProxy())
            controls.push_back(w);
    return controls;
}

} // namespace

// Replaces all text-bearing parts in one pass, then restores the pane from the selection and the
// keyboard from a control index. On the first call, from the constructor, the stack is still
// empty, so there is no focus to carry over.
void HostSettingsWindow::rebuild() {
    assertMainThread();
    // The control that has the keyboard goes with its pane: its twin in the new pane takes it over,
    // so that the next key works on the same control (a language picked with Down, then Down again).
    std::optional<qsizetype> focusedControl;
    if (QWidget* pane = m_panes->currentWidget(); pane && QApplication::focusWidget() &&
                                                    pane->isAncestorOf(QApplication::focusWidget())) {
        QWidget* focused = QApplication::focusWidget();
        while (focused->focusProxy())
            focused = focused->focusProxy();
        // The position is remembered, not the pointer: if the fourth control had the keyboard,
        // index 3 is looked up again in the new pane. A focused widget that is not in the list
        // gives -1 and nothing is restored.
        const qsizetype at = keyboardControls(pane).indexOf(focused);
        if (at >= 0)
            focusedControl = at;
    }
    // Clearing and refilling the sidebar changes its current row. The flag keeps those changes out
    // of the shared selection, which would otherwise lose the chosen pane.
    m_rebuilding = true;
    setWindowTitle(localized(QStringLiteral("Brevold 설정")));
    buildMenuBar();
    buildSidebar();
    // Taking a widget out of the stack does not delete it. Deletion is deferred because events for
    // the old controls may still be in progress; widget(0) is null once the stack is empty, which
    // ends the loop.
    while (QWidget* old = m_panes->widget(0)) {
        m_panes->removeWidget(old);
        old->deleteLater();
    }
    if (m_form)
        m_form->deleteLater();
    // Only the form is new; the router stays the same, so the connection made in the constructor
    // still holds.
    m_form = new HostSettingsForm(m_defaults, *m_router, this);
    // Cleared before the new panes are made, so that paneWidget cannot return one that is waiting
    // to be deleted.
    m_paneWidgets.clear();
    for (HostSettingsPane pane : HostSettingsPane::allCases()) {
        QWidget* widget = nullptr;
        // Every pane in allCases needs a case here, since the widget is used straight after the
        // switch.
        switch (pane) {
        case HostSettingsPane::general: widget = makeGeneralPane(); break;
        case HostSettingsPane::appearance: widget = makeAppearancePane(); break;
        case HostSettingsPane::dashboard: widget = makeDashboardPane(); break;
        case HostSettingsPane::files: widget = makeFilesPane(); break;
        case HostSettingsPane::usage: widget = makeUsagePane(); break;
        case HostSettingsPane::tools: widget = makeToolsPane(); break;
        case HostSettingsPane::connections: widget = makeConnectionsPane(); break;
        case HostSettingsPane::labs: widget = makeLabsPane(); break;
        case HostSettingsPane::advanced: widget = makeAdvancedPane(); break;
        case HostSettingsPane::about: widget = makeAboutPane(); break;
        }
        widget->setObjectName(QStringLiteral("pane-") + pane.rawValue());
        m_panes->addWidget(widget);
        m_paneWidgets[pane] = widget;
    }
    // The flag is dropped first because showSelection sets and clears it on its own.
    m_rebuilding = false;
    showSelection();
    if (QWidget* pane = m_panes->currentWidget(); pane && focusedControl) {
        const QList<QWidget*> controls = keyboardControls(pane);
        // The bound covers a new pane with fewer controls than the old one; the keyboard is then
        // left where it is.
        if (*focusedControl < controls.size())
            controls.at(*focusedControl)->setFocus(Qt::OtherFocusReason);
    }
}

// Rows are added in the order of allCases, and showSelection relies on that to turn a pane into a
// row number. The caller must have m_rebuilding set, since clear() drops the current row. Icons
// are drawn for the window's pixel ratio at the time of the call.
void HostSettingsWindow::buildSidebar() {
    m_sidebar->setAccessibleName(localized(QStringLiteral("설정 항목")));
    m_sidebarModel->clear();
    const qreal scale = devicePixelRatioF();
    for (HostSettingsPane pane : HostSettingsPane::allCases()) {
        auto* item = new QStandardItem(paneIcon(pane, scale), pane.title());
        item->setData(pane.rawValue(), kPaneRole);
        item->setSizeHint(QSize(0, 30));
        m_sidebarModel->appendRow(item);
    }
}

void HostSettingsWindow::buildMenuBar() {
    assertMainThread();
    auto* bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("mainMenu"));
    QMenu* app = bar->addMenu(QStringLiteral("Brevold"));
    QAction* settings = app->addAction(localized(QStringLiteral("설정…")));
    settings->setObjectName(QStringLiteral("showSettings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The app's own way of showing the window comes first if it gave one; present() is the
    // fallback.
    connect(settings, &QAction::triggered, this, [this] {
        if (m_callbacks.showSettings)
            m_callbacks.showSettings();
        else
            present();
    });
    // Linux desktops have no services that an app's menu lists, so the menu has no such submenu.
    QAction* quit = app->addAction(localized(QStringLiteral("종료")));
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_callbacks.quit)
            m_callbacks.quit();
    });
    bar->addMenu(ShelfEditCommands::makeMenu(bar));
    QMenu* window = bar->addMenu(localized(QStringLiteral("윈도우")));
    QAction* close = window->addAction(localized(QStringLiteral("윈도우 닫기")));
    close->setObjectName(QStringLiteral("closeWindow"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Closing from the menu takes the same path as the title bar's button: closeEvent saves the
    // frame and emits closed.
    connect(close, &QAction::triggered, this, &QWidget::close);
    setMenuBar(bar); // replaces (and deletes) the previous bar
}

// The one place where the selection is turned into what is on screen, run on each change of the
// selection and at the end of rebuild. It leaves m_rebuilding false, so it must not run in the
// middle of a rebuild.
void HostSettingsWindow::showSelection() {
    const HostSettingsPane pane = m_stores.selection.pane();
    const int row = int(std::find(HostSettingsPane::allCases().begin(), HostSettingsPane::allCases().end(), pane) -
                        HostSettingsPane::allCases().begin());
    const QModelIndex index = m_sidebarModel->index(row, 0);
    if (m_sidebar->currentIndex() != index) {
        // setCurrentIndex emits currentChanged before it returns; the flag stops the handler from
        // writing the pane back to the selection it came from.
        m_rebuilding = true;
        m_sidebar->setCurrentIndex(index);
        m_rebuilding = false;
    }
    if (QWidget* widget = paneWidget(pane))
        m_panes->setCurrentWidget(widget);
    m_paneTitle->setText(pane.title());
}

QWidget* HostSettingsWindow::paneWidget(HostSettingsPane pane) const {
    const auto found = m_paneWidgets.find(pane);
    return found == m_paneWidgets.end() ? nullptr : found->second;
}

// Placement happens only the first time, so later calls keep the window where the user left it. A
// minimized window is restored first, because show() alone would leave it minimized.
void HostSettingsWindow::present() {
    assertMainThread();
    if (!m_placed)
        placeInitially();
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void HostSettingsWindow::openURL(const QUrl& page) {
    if (m_callbacks.openURL)
        m_callbacks.openURL(page);
    else
        QDesktopServices::openUrl(page);
}

void HostSettingsWindow::showPermissions(ConsentKind kind) {
    // The hint names the kind: the keyboard lands on its row, under the section's title.
    handOver(HostSettingsPane::connections, QStringLiteral("consentAccess-") + consentKindRawValue(kind),
             QStringLiteral("consentAccess"));
}

namespace {

// The first control inside `section` that takes Tab, in Tab order. The window may not be on
// screen yet: shown means shown once the section is.
QWidget* firstControlIn(QWidget* section) {
    if (!section)
        return nullptr;
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // the section, and widgets outside the section are skipped on the way.
    for (QWidget* w = section->nextInFocusChain(); w && w != section; w = w->nextInFocusChain())
        if (section->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->focusProxy() &&
            w->isVisibleTo(section))
            return w;
    return nullptr;
}

} // namespace

void HostSettingsWindow::handOver(HostSettingsPane pane, const QString& objectName, const QString& section,
                                  const QString& row) {
    // The selection's changed signal runs showSelection, so the stack already shows the requested
    // pane when currentWidget is read below.
    m_stores.selection.setPane(pane);
    // The section is scrolled into view first and the control afterwards. The second scroll moves
    // only as far as needed, so the section's title stays in view when both fit.
    if (!section.isEmpty())
        revealSection(section);
    auto* area = qobject_cast<QScrollArea*>(m_panes->currentWidget());
    if (!area)
        return;
    QWidget* control = nullptr;
    if (!objectName.isEmpty()) {
        control = area->findChild<QWidget*>(objectName);
    } else {
        QWidget* within = area->findChild<QWidget*>(section);
        // A row that is not found leaves `within` null, firstControlIn then returns null, and the
        // keyboard stays where it was.
        if (within && !row.isEmpty())
            within = within->findChild<QWidget*>(row);
        control = firstControlIn(within);
    }
    if (!control)
        return;
    // A pane that was just built or never shown may not have its final geometry; the layout is
    // brought up to date so that the scroll works with real positions.
    area->widget()->layout()->activate();
    area->ensureWidgetVisible(control, 0, 0);
    control->setFocus(Qt::OtherFocusReason);
    // Handed over by a key press elsewhere (a panel's link, a hint): the keyboard shows where it is.
    KeyboardGuide::showKeyboardFocus(this, true);
}

void HostSettingsWindow::revealSection(const QString& objectName) {
    auto* area = qobject_cast<QScrollArea*>(m_panes->currentWidget());
    if (!area)
        return;
    // An unknown name leaves the scroll position alone.
    if (auto* section = area->findChild<QWidget*>(objectName)) {
        area->widget()->layout()->activate();
        area->ensureWidgetVisible(section, 0, 0);
    }
}

// Later steps override earlier ones: the default size centred on the pointer's screen, then the
// saved frame if there is one, then a fit into the screen. m_placed is set so that this runs once
// and saveFrame may write from now on.
void HostSettingsWindow::placeInitially() {
    m_placed = true;
    resize(initialContentSize);
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    auto centre = [this](QScreen* on) {
        if (!on)
            return;
        QRect frame(QPoint(), size());
        frame.moveCenter(on->availableGeometry().center());
        move(frame.topLeft());
    };
    centre(screen);
    if (const std::optional<QByteArray> saved = m_defaults.dataValue(frameKey)) {
        // If the saved bytes cannot be restored, the centred placement from above stands.
        restoreGeometry(*saved);
        // A frame saved on a screen that is gone opens on a present one.
        if (!QGuiApplication::screenAt(geometry().center()))
            centre(QGuiApplication::primaryScreen());
    }
    // A small screen, a large scale or a frame saved at another scale: the window may not fit.
    fitIntoScreen();
    // The window has usually not been framed yet, so the fit above may count no frame;
    // fitOnceFramed repeats it when the margins are known.
    m_fitPending = true;
}

void HostSettingsWindow::fitIntoScreen() {
    QScreen* on = QGuiApplication::screenAt(geometry().center());
    if (!on)
        on = screen();
    if (!on)
        return;
    const QRect room = on->availableGeometry();
    // Without a native window the margins count as zero.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize inner(std::max(1, room.width() - frame.left() - frame.right()),
                      std::max(1, room.height() - frame.top() - frame.bottom()));
    // The minimum has to shrink before the resize, which could not go below it otherwise: with
    // 1000 x 430 free, the minimum 648 x 460 becomes 648 x 430.
    setMinimumSize(minimumContentSize.boundedTo(inner));
    if (!size().boundedTo(inner).isEmpty() && size().boundedTo(inner) != size())
        resize(size().boundedTo(inner));
    const QSize outer = size().grownBy(frame);
    const QPoint at = frameGeometry().topLeft();
    // QRect's right() is left + width - 1, hence the + 1. On a screen from 0 with width 1920, an
    // outer width of 760 allows x up to 1160, so a window at 1500 moves to 1160. If the window is
    // wider than the room, the inner max keeps the upper bound from falling below the lower one,
    // as std::clamp requires, and the window sits at the left edge.
    const QPoint fitted(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())),
                        std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    if (fitted != at)
        move(fitted);
}

// Does its work once, at the first move or resize event after the window is visible and has
// non-zero frame margins; until then the fit stays pending.
void HostSettingsWindow::fitOnceFramed() {
    if (!m_fitPending || !isVisible() || !windowHandle() || windowHandle()->frameMargins().isNull())
        return;
    // Cleared before fitting, because the resize and move in there send events that lead back to
    // this method.
    m_fitPending = false;
    fitIntoScreen();
}

void HostSettingsWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    fitOnceFramed();
}

void HostSettingsWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    fitOnceFramed();
}

// A window that was never placed has no frame worth keeping, and writing it would replace the one
// saved by an earlier run.
void HostSettingsWindow::saveFrame() {
    if (m_placed)
        m_defaults.setValue(frameKey, saveGeometry());
}

// The frame is saved whether or not the close goes through, but closed is emitted only for an
// accepted one.
void HostSettingsWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

// Also covers a window that is hidden without being closed.
void HostSettingsWindow::hideEvent(QHideEvent* event) {
    saveFrame();
    QMainWindow::hideEvent(event);
}

// Because the dialog deletes itself, callers keep it in a QPointer, which becomes null once it is
// gone.
QDialog* HostSettingsWindow::makeSheet(const QString& objectName) {
    auto* sheet = new QDialog(this);
    sheet->setObjectName(objectName);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    return sheet;
}

void HostSettingsWindow::showPackingListSheet() {
    if (!m_callbacks.makePackingListView)
        return;
    // A sheet that is still there is opened again as it is; after it was closed and deleted, a new
    // one is built, with its button in the current language.
    if (!m_packingListSheet) {
        QDialog* sheet = makeSheet(QStringLiteral("packingListSheet"));
        sheet->setMinimumWidth(worldClockSheetWidth); // as wide as the window's other sheet
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_callbacks.makePackingListView(sheet), 1);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        // A hairline in the palette's separator tone, not the text colour.
        QPalette hairline = divider->palette();
        hairline.setColor(QPalette::WindowText, hairline.color(QPalette::Mid));
        divider->setPalette(hairline);
        column->addWidget(divider);
        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(16, 12, 16, 12);
        bar->addStretch(1);
        auto* close = new QPushButton(localized(QStringLiteral("닫기")));
        close->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
        bar->addWidget(close);
        column->addLayout(bar);
        m_packingListSheet = sheet;
    }
    m_packingListSheet->open();
    // The sheet takes the keyboard (Escape closes it) even where no window manager hands it over.
    m_packingListSheet->activateWindow();
}

void HostSettingsWindow::showWorldClockSheet(const WorldClockPickerRequest& request,
                                             const std::function<QWidget*(QWidget* parent)>& makeEditor) {
    assertMainThread();
    // Both checks are needed: a dismissed sheet can exist until its deferred deletion, but its
    // request is already reset, so the same request then gets a new sheet.
    if (m_worldClockSheet && m_worldClockRequest == request.identity()) {
        m_worldClockSheet->raise();
        return;
    }
    // Has to come before the new request is stored, since closing resets m_worldClockRequest.
    closeWorldClockSheet();
    QDialog* sheet = makeSheet(QStringLiteral("worldClockSheet"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addWidget(makeEditor(sheet));
    sheet->setFixedWidth(worldClockSheetWidth);
    m_worldClockRequest = request.identity();
    m_worldClockSheet = sheet;
    QPointer<HostSettingsWindow> self(this);
    // The comparison makes sure that only the current sheet ends the request; a late signal from a
    // replaced one must not clear its successor's. The captured `sheet` is only compared here, not
    // used.
    connect(sheet, &QDialog::finished, this, [self, sheet] {
        if (self && self->m_worldClockSheet == sheet)
            self->m_worldClockRequest.reset();
    });
    sheet->open();
    sheet->activateWindow();
}

void HostSettingsWindow::closeWorldClockSheet() {
    // Rejecting emits finished, which already resets the request; the reset below also covers the
    // case where no sheet is left.
    if (m_worldClockSheet)
        m_worldClockSheet->reject();
    m_worldClockRequest.reset();
}

void HostSettingsWindow::closePackingListSheet() {
    if (m_packingListSheet)
        m_packingListSheet->reject();
}

void HostSettingsWindow::confirmPurge() {
    // While the question is open, a second call does nothing; the pointer becomes null when the
    // alert deletes itself.
    if (m_purgeAlert)
        return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("purgeAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(localized(QStringLiteral("이전 실행의 임시 사본을 정리할까요?")));
    alert->setInformativeText(
        localized(QStringLiteral("이전 KDE Connect 전송이 끝났는지 먼저 확인해 주세요. 원본 파일은 보존됩니다.")));
    // Wide enough that the message reads in two lines rather than a narrow column.
    alert->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    QPushButton* cancel = alert->addButton(localized(QStringLiteral("취소")), QMessageBox::RejectRole);
    QPushButton* purge = alert->addButton(localized(QStringLiteral("정리")), QMessageBox::DestructiveRole);
    ControlFocusKeeper::markDestructive(purge);
    // Return and Escape both lead to cancel, so cleaning up takes a deliberate choice of the other
    // button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    QPointer<HostSettingsWindow> self(this);
    // The button that asked goes once nothing is left to clean up: the keyboard stays in its pane,
    // on a control beside it that destroys nothing, and a second press at once does nothing.
    QPointer<QWidget> asker(focusWidget());
    // The asking control was read before the alert took the keyboard, and is held by a guarded
    // pointer because a rebuild may delete it while the question is open.
    connect(alert, &QMessageBox::buttonClicked, this, [self, purge, asker](QAbstractButton* button) {
        if (!self || button != purge)
            return;
        // Runs before the purge, while the asking button is still there; if it is already gone,
        // the window stands in for it.
        DestructiveActionGuard::acted(asker ? asker.data() : self.data());
        self->m_stores.model.purgePreviousStages();
    });
    m_purgeAlert = alert;
    // open() returns at once, so the answer arrives through buttonClicked and not as a return
    // value.
    alert->open();
    alert->activateWindow();
}

} // namespace brevold
