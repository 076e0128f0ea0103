#include "app/files/ShelfFileBrowser.h"

#include "core/text/Localization.h"
#include "core/text/ShownName.h"
#include "app/files/ShelfBrowserDismissal.h"
#include "app/files/ShelfFileDragGrip.h"
#include "app/files/ShelfFilePreviewArea.h"
#include "app/files/ShelfRowActionButton.h"
#include "app/files/ShelfFileSymbols.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfRowCheckBox.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/tray/HostSessionModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QStyle>
#include <QTextLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace brevold {

namespace {

// Row heights: the compact embedded rows and the popover's roomier ones.
constexpr int kEmbeddedRowHeight = 32;
constexpr int kPopoverRowHeight = 38;
constexpr int kVisibleRows = 5;
// The popover's list shows six rows at most.
constexpr int kPopoverListHeight = 234;
// Only the rows in view are made when the panel opens; scrolling makes the next few ahead.
constexpr int kRowsAhead = 3;

// The secondary style: the surrounding text colour, dimmed.
void secondaryStyle(QWidget* widget) {
    widget->setProperty("shelfSecondary", true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, resolveShelfColor(ShelfColorRole::secondaryLabel, widget));
    widget->setPalette(palette);
}

QLabel* captionLabel(QWidget* parent) {
    auto* label = plainLabel({}, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    secondaryStyle(label);
    return label;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFixedHeight(24);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

// Embedded panels use the small control size; a popover keeps the size of its surroundings.
QPushButton* panelButton(const QString& title, bool embedded, QWidget* parent) {
    return embedded ? smallButton(title, parent) : new QPushButton(title, parent);
}

QFont headlineFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

// The panel's button row: the add button on the left, the share buttons on the right. Where the
// two groups do not fit side by side (long titles in some languages), the share buttons move to
// a line of their own under it, right-aligned, and where they do not fit one line together each
// takes a line, rather than be squeezed and cut at both ends.
class ButtonRow : public QWidget {
public:
    ButtonRow(QWidget* parent) : QWidget(parent), m_row(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(4);
        m_leading = new QHBoxLayout;
        m_leading->setSpacing(8);
        m_trailing = new QBoxLayout(QBoxLayout::LeftToRight);
        m_trailing->setSpacing(8);
        m_trailing->addStretch(1);
        m_row->addLayout(m_leading, 1);
        m_row->addLayout(m_trailing);
    }
    void addLeading(QWidget* widget) {
        m_leading->addWidget(widget);
        m_leading->addStretch(1);
    }
    void addTrailing(QWidget* widget) {
        m_trailing->addWidget(widget);
        m_trailingWidgets << widget;
    }
    // Lays the groups out for the width; called whenever a title or the width changes.
    void arrange() {
        int trailing = 0;
        for (QWidget* widget : m_trailingWidgets)
            if (!widget->isHidden())
                trailing += (trailing > 0 ? 8 : 0) + widget->sizeHint().width();
        const int needed = m_leading->sizeHint().width() + 8 + trailing;
        const auto row = needed > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        const auto shares = trailing > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (m_row->direction() != row || m_trailing->direction() != shares) {
            m_row->setDirection(row);
            m_trailing->setDirection(shares);
            m_trailing->setSpacing(shares == QBoxLayout::TopToBottom ? 4 : 8);
            updateGeometry();
            if (onWrapChange)
                onWrapChange();
        }
    }
    bool wrapped() const { return m_row->direction() == QBoxLayout::TopToBottom; }
    std::function<void()> onWrapChange;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange();
    }

private:
    QBoxLayout* m_row;
    QHBoxLayout* m_leading;
    QBoxLayout* m_trailing;
    QList<QWidget*> m_trailingWidgets;
};

// The name area's elided lines: a file's name and folder, shown as written.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void setFullText(const QString& text) {
        m_full = text;
        updateText();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    void updateText() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(width(), 20))); }
    QString m_full;
};

// The list's status line: within a budget of two lines at the panel's width, the last one cut
// with an ellipsis, so that a long message never takes the buttons' room under it. The whole
// text stays in its tool tip and its accessible name.
class StatusLine : public QLabel {
public:
    static constexpr int kMaximumLines = 2;

    explicit StatusLine(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        // Its width is the panel's: it never asks for more.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    std::function<void()> onHeightChange;

    void setFullText(const QString& text) {
        if (text == m_full)
            return;
        m_full = text;
        setToolTip(plainToolTip(text));
        setAccessibleName(text);
        fit();
    }
    int shownLines() const { return m_lines; }
    QSize sizeHint() const override { return {0, std::max(m_lines, 1) * fontMetrics().lineSpacing()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    void fit() {
        const int width = std::max(contentsRect().width(), 20);
        QStringList lines;
        QTextLayout layout(m_full, font());
        layout.setTextOption(QTextOption(Qt::AlignLeft));
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (lines.size() == kMaximumLines - 1) {
                lines << fontMetrics().elidedText(m_full.mid(line.textStart()).simplified(), Qt::ElideRight, width);
                break;
            }
            lines << m_full.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        setText(lines.join(QLatin1Char('\n')));
        const int count = int(lines.size());
        if (count != m_lines) {
            m_lines = count;
            updateGeometry();
            if (onHeightChange)
                onHeightChange();
        }
    }

    QString m_full;
    int m_lines = 0;
};

} // namespace

ShelfFileBrowser::ShelfFileBrowser(HostSessionModel& model, Pasteboard& pasteboard, Callbacks callbacks, bool embedded,
                                   QWidget* parent, bool presented)
    : QWidget(parent), m_model(std::make_unique<ShelfFileBrowserModel>(model, pasteboard, embedded)),
      m_callbacks(std::move(callbacks)), m_embedded(embedded), m_presented(presented),
      m_rowHeight(embedded ? kEmbeddedRowHeight : kPopoverRowHeight) {
    setObjectName(QStringLiteral("fileBrowser"));
    // The shelf's face at the toolkit's size, before any part copies the font: the toolkit's own
    // face (DejaVu Sans in English) read as a second hand beside the shelf's labels.
    QFont face = font();
    face.setFamilies(shelfFont(13).families());
    setFont(face);
    const int spacing = embedded ? 8 : 12;
    auto* outer = new QVBoxLayout(this);
    if (embedded)
        outer->setContentsMargins(6, 0, 6, 0);
    else
        outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);
    if (!embedded)
        setFixedWidth(410);
    m_dismissal = new ShelfBrowserDismissal(embedded, this);
    m_dismissal->setOnClose([self = QPointer<ShelfFileBrowser>(this)] {
        if (self)
            self->m_model->handleDismissal();
    });
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages, 0, Qt::AlignTop);
    outer->addStretch(1);

    // ---- List page ----
    auto* list = new QWidget(m_pages);
    auto* stack = new QVBoxLayout(list);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);

    m_header = new QWidget(list);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    if (embedded) {
        m_header->setFixedHeight(20);
    } else {
        auto* symbol = plainLabel({}, m_header);
        symbol->setPixmap(symbolIcon(QStringLiteral("tray"), palette().color(QPalette::WindowText), 16).pixmap(16, 16));
        header->addWidget(symbol);
        auto* title = plainLabel(localized(QStringLiteral("파일 보관함")), m_header);
        title->setObjectName(QStringLiteral("browserTitle"));
        title->setFont(headlineFont(title->font()));
        header->addWidget(title);
        header->addStretch(1);
    }
    m_count = captionLabel(m_header);
    m_count->setObjectName(QStringLiteral("countText"));
    header->addWidget(m_count);
    if (embedded)
        header->addStretch(1);
    m_clearSelection = smallButton(QString(), m_header);
    if (embedded)
        m_clearSelection->setFixedHeight(20);
    m_clearSelection->setObjectName(QStringLiteral("clearSelection"));
    connect(m_clearSelection, &QPushButton::clicked, this, [this] { m_model->clearSelection(); });
    header->addWidget(m_clearSelection);
    stack->addWidget(m_header);

    m_scroll = new QScrollArea(list);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The rows' controls are the stops; the area around them only scrolls to the one that has the
    // keyboard.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAccessibleName(localized(QStringLiteral("파일 보관함")));
    m_rowsHost = new QWidget(m_scroll);
    m_rowsHost->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    m_rowsHost->setAutoFillBackground(false);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ensureRows(rowsInView()); });
    stack->addWidget(m_scroll);

    m_empty = plainLabel(localized(QStringLiteral("보관함이 비어 있습니다")), list);
    secondaryStyle(m_empty);
    if (embedded) {
        m_empty->setFixedHeight(22);
    } else {
        m_empty->setMinimumHeight(48);
        m_empty->setAlignment(Qt::AlignCenter);
    }
    stack->addWidget(m_empty);

    auto* status = new StatusLine(list);
    status->onHeightChange = [this] { QTimer::singleShot(0, this, &ShelfFileBrowser::reportSize); };
    m_status = status;
    QFont caption = m_status->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_status->setFont(caption);
    secondaryStyle(m_status);
    m_status->setObjectName(QStringLiteral("statusText"));
    stack->addWidget(m_status);

    if (!embedded)
        stack->addWidget(separatorLine(list));

    auto* buttons = new ButtonRow(list);
    buttons->setObjectName(QStringLiteral("buttonRow"));
    buttons->onWrapChange = [this] { QTimer::singleShot(0, this, &ShelfFileBrowser::reportSize); };
    m_add = panelButton(localized(QStringLiteral("파일 담기…")), embedded, buttons);
    m_add->setObjectName(QStringLiteral("addFiles"));
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_callbacks.chooseFiles)
            m_callbacks.chooseFiles();
    });
    buttons->addLeading(m_add);
    m_add->installEventFilter(this);
    m_shareAll = panelButton(QString(), embedded, buttons);
    m_shareAll->setObjectName(QStringLiteral("shareAll"));
    connect(m_shareAll, &QPushButton::clicked, this, [this] {
        if (m_callbacks.share)
            m_callbacks.share(std::nullopt);
    });
    buttons->addTrailing(m_shareAll);
    m_shareSelected = panelButton(QString(), embedded, buttons);
    m_shareSelected->setObjectName(QStringLiteral("shareSelected"));
    connect(m_shareSelected, &QPushButton::clicked, this, [this] {
        if (m_callbacks.share && m_model->tray().canShare() && !m_model->selectedFileIDs().empty())
            m_callbacks.share(m_model->selectedFileIDs());
    });
    buttons->addTrailing(m_shareSelected);
    stack->addWidget(buttons);
    m_pages->addWidget(list);

    // ---- Preview page ----
    auto* pane = new QWidget(m_pages);
    auto* paneStack = new QVBoxLayout(pane);
    paneStack->setContentsMargins(0, 0, 0, 0);
    paneStack->setSpacing(spacing);
    auto* bar = new QWidget(pane);
    if (embedded)
        bar->setFixedHeight(24);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    m_back = panelButton(localized(QStringLiteral("파일 목록")), embedded, bar);
    m_back->setObjectName(QStringLiteral("previewBack"));
    if (!embedded)
        m_back->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette().color(QPalette::ButtonText), 12));
    connect(m_back, &QPushButton::clicked, this, [this] { m_model->closePreview(); });
    barRow->addWidget(m_back);
    m_previewTitle = new ElidedLabel(bar);
    m_previewTitle->setObjectName(QStringLiteral("previewTitle"));
    QFont titleFont = m_previewTitle->font();
    titleFont.setWeight(QFont::Medium);
    m_previewTitle->setFont(embedded ? titleFont : headlineFont(titleFont));
    barRow->addWidget(m_previewTitle, 1);
    m_convert = new QToolButton(bar);
    m_convert->setObjectName(QStringLiteral("convertImage"));
    m_convert->setText(localized(QStringLiteral("이미지 변환")));
    m_convert->setIcon(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), palette().color(QPalette::ButtonText), 12));
    m_convert->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_convert->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_convert);
    menu->setObjectName(QStringLiteral("convertMenu"));
    menu->addAction(QStringLiteral("PNG…"), this, [this] { m_model->convert(ShelfImageFormat::png, m_callbacks.convertImage); });
    menu->addAction(localized(QStringLiteral("JPEG (흰색 배경)…")), this,
                    [this] { m_model->convert(ShelfImageFormat::jpeg, m_callbacks.convertImage); });
    m_convert->setMenu(menu);
    barRow->addWidget(m_convert);
    paneStack->addWidget(bar);
    m_previewArea = new ShelfFilePreviewArea(pane);
    m_previewArea->setObjectName(QStringLiteral("previewArea"));
    m_previewArea->setFixedHeight(embedded ? 192 : 258);
    paneStack->addWidget(m_previewArea);
    m_pages->addWidget(pane);

    connect(m_model.get(), &ShelfFileBrowserModel::changed, this, &ShelfFileBrowser::render);
    render();
    chainTabOrder();
}

ShelfFileBrowser::~ShelfFileBrowser() = default;

void ShelfFileBrowser::setCallbacks(Callbacks callbacks) {
    m_callbacks = std::move(callbacks);
    m_lastReported = -1;
    QTimer::singleShot(0, this, &ShelfFileBrowser::reportSize);
}

void ShelfFileBrowser::setTrace(std::function<void(const QString&)> trace) {
    m_trace = std::move(trace);
    auto* sampler = new QTimer(this);
    sampler->setInterval(100);
    connect(sampler, &QTimer::timeout, this, &ShelfFileBrowser::traceGeometry);
    sampler->start();
    m_previewArea->setOnFirstPaint([this](const QString& kind) {
        if (m_trace)
            m_trace(QStringLiteral("files-preview ") + kind + QLatin1Char(' ') + m_model->previewTitle());
    });
}

void ShelfFileBrowser::traceGeometry() {
    if (!m_trace || !isVisible())
        return;
    auto centre = [](QWidget* widget) {
        const QPoint p = widget->mapToGlobal(widget->rect().center());
        return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
    };
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    QStringList lines{QStringLiteral("files-panel %1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(width()).arg(height())};
    if (m_model->previewFile()) {
        lines << QStringLiteral("files-back ") + centre(m_back);
        if (m_convert->isVisible())
            lines << QStringLiteral("files-convert ") + centre(m_convert);
    } else {
        const QRect viewport(m_scroll->viewport()->mapToGlobal(QPoint(0, 0)), m_scroll->viewport()->size());
        for (int index = 0; index < m_rows->count(); ++index) {
            QWidget* row = m_rows->itemAt(index)->widget();
            if (!row)
                continue;
            auto* eye = row->findChild<QToolButton*>(QStringLiteral("preview"));
            auto* copy = row->findChild<QToolButton*>(QStringLiteral("copyForFinder"));
            auto* grip = row->findChild<ShelfFileDragGrip*>();
            if (!eye || !copy || !grip || !row->isVisible())
                continue;
            if (viewport.contains(eye->mapToGlobal(eye->rect().center())))
                lines << QStringLiteral("files-row %1 %2 %3 %4 %5").arg(index).arg(centre(eye), centre(copy), centre(grip),
                                                                          row->property("fileName").toString());
        }
    }
    // Reported once it holds still: the shelf may still be moving the panel into place.
    const QString joined = lines.join(QLatin1Char('\n'));
    const bool settled = joined == m_sampledGeometry;
    m_sampledGeometry = joined;
    if (!settled || joined == m_tracedGeometry)
        return;
    m_tracedGeometry = joined;
    for (const QString& line : lines)
        m_trace(line);
}

void ShelfFileBrowser::setPresented(bool presented) {
    if (presented == m_presented)
        return;
    m_presented = presented;
    if (!presented)
        m_model->handleDismissal();
    render();
}

void ShelfFileBrowser::render() {
    m_pages->setVisible(m_presented);
    if (!m_presented)
        return;
    const std::vector<SessionFile>& files = m_model->files();
    const bool previewing = m_model->previewFile().has_value();
    const bool empty = files.empty();
    HostSessionModel& tray = m_model->tray();

    m_pages->setCurrentIndex(previewing ? 1 : 0);
    if (previewing) {
        m_previewTitle->setProperty("fullText", m_model->previewTitle());
        static_cast<ElidedLabel*>(m_previewTitle)->setFullText(m_model->previewTitle());
        // An image of a kind that cannot be converted shows the button off, saying why.
        const std::optional<QString> refusal = m_model->conversionRefusal();
        m_convert->setVisible(m_model->previewLease() && (m_model->canConvertImage() || refusal));
        ControlFocusKeeper::setAvailable(m_convert, m_model->canConvertImage());
        m_convert->setToolTip(plainToolTip(refusal.value_or(QString())));
        m_convert->setAccessibleDescription(refusal.value_or(QString()));
        m_previewArea->show(m_model->previewLease(), m_model->previewTitle());
    }

    // The rows first: one that held the keyboard hands it on before anything around them hides.
    renderRows();
    m_header->setVisible(!(m_embedded && empty));
    m_count->setText(m_model->countText());
    m_clearSelection->setText(m_model->clearSelectionTitle());
    m_clearSelection->setVisible(!m_model->selectedFileIDs().empty());
    m_scroll->setVisible(!empty);
    const int m = std::min<int>(int(files.size()), kVisibleRows);
    m_scroll->setFixedHeight(m_embedded ? std::max(0, kEmbeddedRowHeight * m + (m - 1))
                                        : std::min(39 * int(files.size()), kPopoverListHeight));
    m_empty->setVisible(empty);
    const std::optional<QString> status = m_model->statusText();
    m_status->setVisible(status.has_value());
    static_cast<StatusLine*>(m_status)->setFullText(status.value_or(QString()));
    if (m_trace && status && status != m_tracedStatus)
        m_trace(QStringLiteral("files-status ") + *status);
    m_tracedStatus = status;
    ControlFocusKeeper::setAvailable(m_add, tray.session().has_value());
    const bool showsShare = !(m_embedded && empty);
    m_shareAll->setVisible(showsShare);
    m_shareSelected->setVisible(showsShare);
    m_shareAll->setText(m_model->shareAllTitle());
    m_shareSelected->setText(m_model->shareSelectedTitle());
    if (auto* row = findChild<ButtonRow*>(QStringLiteral("buttonRow")))
        row->arrange();
    ControlFocusKeeper::setAvailable(m_shareAll, tray.canShare());
    ControlFocusKeeper::setAvailable(m_shareSelected, tray.canShare() && !m_model->selectedFileIDs().empty());
    // A share service that is missing says so on the buttons it disables.
    const QString unavailable = tray.shareUnavailableText().value_or(QString());
    m_shareAll->setToolTip(plainToolTip(unavailable));
    m_shareSelected->setToolTip(plainToolTip(unavailable));
    m_shareAll->setAccessibleDescription(unavailable);
    m_shareSelected->setAccessibleDescription(unavailable);
    QTimer::singleShot(0, this, &ShelfFileBrowser::reportSize);
}

int ShelfFileBrowser::rowsInView() const {
    const int first = m_embedded ? kVisibleRows + 1 : kPopoverListHeight / (m_rowHeight + 1) + 1;
    const int scrolled =
        (m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height()) / (m_rowHeight + 1) + kRowsAhead;
    return std::max(first, scrolled);
}

void ShelfFileBrowser::renderRows() {
    std::vector<Uuid> ids;
    for (const SessionFile& file : m_model->files())
        ids.push_back(file.id);
    if (ids != m_rowIDs) {
        // Where the keyboard was among the rows, to put it back once they are rebuilt.
        QWidget* focused = window()->focusWidget();
        std::optional<std::size_t> focusedRow;
        QString focusedRole;
        if (focused && m_rowsHost->isAncestorOf(focused)) {
            QWidget* row = focused;
            while (row->parentWidget() != m_rowsHost)
                row = row->parentWidget();
            const int index = m_rows->indexOf(row);
            if (index >= 0 && std::size_t(index) < m_rowIDs.size()) {
                focusedRow = std::size_t(index);
                focusedRole = focused->objectName();
            }
            // Off the rows before they go, so that Qt hands the keyboard nowhere on its own.
            focused->clearFocus();
        }
        // The rows follow the tray: rebuilt, those in view first (the list keeps its place).
        while (m_rows->count() > 1) {
            QLayoutItem* item = m_rows->takeAt(0);
            if (QWidget* row = item->widget(); row && focused && row->isAncestorOf(focused)) {
                // The pressed control may still be inside its own press: it goes once that is over.
                row->hide();
                row->setParent(nullptr);
                row->deleteLater();
            } else {
                delete row;
            }
            delete item;
        }
        m_builtRows = 0;
        const std::vector<Uuid> before = std::exchange(m_rowIDs, ids);
        ensureRows(rowsInView());
        if (focusedRow)
            restoreRowFocus(before[*focusedRow], *focusedRow, focusedRole);
        return;
    }
    // Same rows: refresh their state.
    for (QCheckBox* box : m_rowsHost->findChildren<QCheckBox*>()) {
        const std::optional<Uuid> id = Uuid::fromString(box->property("fileID").toString().toStdString());
        const QSignalBlocker block(box);
        box->setChecked(id && m_model->selectedFileIDs().contains(*id));
    }
    for (QToolButton* copy : m_rowsHost->findChildren<QToolButton*>(QStringLiteral("copyForFinder")))
        ControlFocusKeeper::setAvailable(copy, !m_model->copyingForFinder());
}

void ShelfFileBrowser::ensureRows(int count) {
    const std::vector<SessionFile>& files = m_model->files();
    const int target = std::min<int>(count, int(files.size()));
    const int built = m_builtRows;
    for (int i = m_builtRows; i < target; ++i) {
        QWidget* row = makeRow(files[std::size_t(i)], std::size_t(i) + 1 == files.size());
        m_rows->insertWidget(i, row);
        // Shown now, not at the layout's next turn: the keyboard may be given to it at once.
        if (m_rowsHost->isVisible())
            row->show();
    }
    m_builtRows = std::max(m_builtRows, target);
    // Rows not made yet still take their place, so the scroll bar shows the whole tray.
    m_rowsHost->setMinimumHeight(int(files.size()) * (m_rowHeight + 1) - 1);
    if (m_builtRows != built)
        chainTabOrder();
}

void ShelfFileBrowser::chainTabOrder() {
    // Reading order: the header, each row from its check box to its last button, then the buttons
    // under the list. Rows are made after those buttons, and would otherwise come after them.
    QList<QWidget*> stops{m_clearSelection};
    for (int index = 0; index < m_builtRows; ++index)
        if (QWidget* row = m_rows->itemAt(index)->widget())
            for (QWidget* child : row->findChildren<QWidget*>())
                if (child->focusPolicy() & Qt::TabFocus)
                    stops << child;
    stops << m_add << m_shareAll << m_shareSelected;
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void ShelfFileBrowser::restoreRowFocus(const Uuid& was, std::size_t index, const QString& role) {
    QWidget* target = nullptr;
    bool removed = false;
    const auto kept = std::find(m_rowIDs.begin(), m_rowIDs.end(), was);
    if (kept != m_rowIDs.end()) {
        // Another row went: the keyboard stays on the same control of its own row.
        const int at = int(kept - m_rowIDs.begin());
        ensureRows(at + 1);
        if (QWidget* row = m_rows->itemAt(at)->widget())
            target = row->findChild<QWidget*>(role);
    } else {
        // Its own row went: the keyboard stands on the row that took its place (or the one before
        // the end), on its check box, which removes nothing; with no rows left, on the add button.
        removed = true;
        if (!m_rowIDs.empty()) {
            const int at = int(std::min(index, m_rowIDs.size() - 1));
            ensureRows(at + 1);
            if (QWidget* row = m_rows->itemAt(at)->widget())
                target = row->findChild<QCheckBox*>();
        } else if (m_add->isEnabled()) {
            target = m_add;
        }
    }
    if (!target)
        target = this;
    if (removed)
        DestructiveActionGuard::settleOn(target);
    else
        target->setFocus(Qt::OtherFocusReason);
    if (m_rowsHost->isAncestorOf(target)) {
        m_rows->activate();
        m_scroll->ensureWidgetVisible(target, 0, 0);
    }
}

QIcon ShelfFileBrowser::rowIcon(const QString& symbol, const QColor& color, int size) {
    // Every row shows the same symbols: each is drawn once per panel.
    const QString key = symbol + QLatin1Char('/') + color.name(QColor::HexArgb) + QLatin1Char('/') + QString::number(size);
    auto it = m_rowIcons.find(key);
    if (it == m_rowIcons.end())
        it = m_rowIcons.insert(key, symbolIcon(symbol, color, size));
    return *it;
}

QWidget* ShelfFileBrowser::makeRow(const SessionFile& file, bool last) {
    auto* rowWidget = new QWidget(m_rowsHost);
    rowWidget->setFixedHeight(m_rowHeight + (last ? 0 : 1));
    auto* column = new QVBoxLayout(rowWidget);
    column->setContentsMargins(0, 0, 3, 0);
    column->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setSpacing(m_embedded ? 5 : 8);
    column->addLayout(line);
    if (!last)
        column->addWidget(separatorLine(rowWidget));
    const Uuid id = file.id;
    const QString idText = QString::fromStdString(id.toString());
    rowWidget->setObjectName(QStringLiteral("row:") + file.name);
    rowWidget->setProperty("fileName", file.name);

    auto* check = new ShelfRowCheckBox(rowWidget);
    check->setObjectName(QStringLiteral("select"));
    check->setProperty("fileID", idText);
    check->setAccessibleName(m_model->accessibleName(file));
    check->setChecked(m_model->selectedFileIDs().contains(id));
    connect(check, &QCheckBox::toggled, this, [this, id](bool on) { m_model->setSelected(id, on); });
    line->addWidget(check);

    const bool duplicated = m_model->isDuplicatedName(file);
    const QString parent = ShelfFileBrowserModel::parentPath(file);
    QPointer<ShelfFileBrowser> self(this);
    auto* area = new ShelfFileDragGrip(
        [self, id]() {
            if (!self)
                throw FileVaultException(FileVaultError::unavailable);
            return self->m_model->tray().source(id);
        },
        [self](std::exception_ptr error) {
            if (self)
                self->m_model->setMessage(ShelfFileBrowserModel::copyErrorMessage(error));
        },
        rowWidget);
    area->setDragObserver([self](std::optional<Qt::DropAction> action) {
        if (!self || !self->m_trace)
            return;
        const QString what = !action ? QStringLiteral("started")
                             : *action == Qt::CopyAction ? QStringLiteral("copy") : QStringLiteral("none");
        self->m_trace(QStringLiteral("files-drag ") + what);
    });
    area->setToolTip(plainToolTip(shownFileName(file.name) + QLatin1Char('\n') + shownFileName(parent) + QLatin1Char('\n') + localized(QStringLiteral("파일 관리자로 드래그해 복사"))));
    area->setMinimumHeight(m_rowHeight);
    auto* areaRow = new QHBoxLayout(area);
    areaRow->setContentsMargins(0, 0, 0, 0);
    areaRow->setSpacing(7);
    areaRow->addWidget(shelfRoleSymbol(QStringLiteral("line.3.horizontal"), ShelfColorRole::tertiaryLabel, 12, area));
    areaRow->addWidget(shelfRoleSymbol(QStringLiteral("doc"), ShelfColorRole::secondaryLabel, 14, area));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name = new ElidedLabel(area);
    name->setFullText(shownFileName(file.name));
    name->setMinimumWidth(40);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name);
    if (duplicated) {
        auto* path = new ElidedLabel(area);
        path->setPalette(palette());
        QFont font = path->font();
        font.setPointSizeF(font.pointSizeF() * 0.75);
        path->setFont(font);
        secondaryStyle(path);
        path->setFullText(shownFileName(parent));
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(path);
    }
    areaRow->addLayout(names, 1);
    line->addWidget(area, 1);

    struct Action {
        const char* symbol;
        const char* title;
        const char* objectName;
    };
    static const Action actions[] = {
        {"eye", "미리보기", "preview"},
        {"folder", "파일 관리자에서 보기", "reveal"},
        {"document.on.document", "파일 사본 복사", "copyForFinder"},
        {"minus.circle", "보관함에서 제거", "remove"},
    };
    for (const Action& action : actions) {
        auto* button = new ShelfRowActionButton(rowWidget);
        button->setObjectName(QString::fromLatin1(action.objectName));
        button->setFixedSize(27, 28);
        // A mid grey reads on the light and the dark shelf alike.
        button->setIcon(rowIcon(QString::fromLatin1(action.symbol), QColor(0x8e, 0x8e, 0x93), 16));
        const QString title = localized(QString::fromUtf8(action.title));
        button->setToolTip(plainToolTip(title));
        button->setAccessibleName(shownFileName(file.name) + QLatin1Char(' ') + title);
        const QString which = QString::fromLatin1(action.objectName);
        connect(button, &QToolButton::clicked, this, [this, file, which] {
            if (which == QLatin1String("preview"))
                m_model->openPreview(file);
            else if (which == QLatin1String("reveal"))
                m_model->reveal(file.id);
            else if (which == QLatin1String("copyForFinder"))
                m_model->copyForFinder(file);
            else
                m_model->remove(file.id);
        });
        if (which == QLatin1String("copyForFinder"))
            ControlFocusKeeper::setAvailable(button, !m_model->copyingForFinder());
        else if (which == QLatin1String("remove"))
            ControlFocusKeeper::markDestructive(button);
        line->addWidget(button);
    }
    return rowWidget;
}

void ShelfFileBrowser::reportSize() {
    if (!m_presented)
        return;
    // The pages take the height of the one shown, not of the tallest.
    QWidget* page = m_pages->currentWidget();
    page->layout()->activate();
    const double height = page->layout()->sizeHint().height();
    if (!m_embedded) {
        m_pages->setFixedHeight(int(height));
        return;
    }
    if (!m_callbacks.onEmbeddedSizeChange)
        return;
    const std::optional<QSizeF> size = ShelfFileBrowserModel::reportedSize(height);
    if (!size || size->height() == m_lastReported)
        return;
    m_lastReported = size->height();
    m_pages->setFixedHeight(int(height));
    m_callbacks.onEmbeddedSizeChange(*size);
}

void ShelfFileBrowser::applyShelfColors() {
    applyShelfPalette(this);
    // The symbol in the button's text colour, which the shelf's appearance decides.
    m_add->setIcon(symbolIcon(QStringLiteral("plus"), m_add->palette().color(QPalette::ButtonText), 12));
    for (QWidget* child : findChildren<QWidget*>())
        if (child->property("shelfSecondary").toBool())
            secondaryStyle(child);
}

void ShelfFileBrowser::showEvent(QShowEvent* event) {
    // The shelf's colours (text, buttons, check boxes) follow its appearance, known once the panel
    // sits in the shelf.
    applyShelfColors();
    QWidget::showEvent(event);
    // A size reported while the shelf was hidden was not taken: the panel takes the size of what
    // it shows now.
    m_lastReported = -1;
    QTimer::singleShot(0, this, &ShelfFileBrowser::reportSize);
}

void ShelfFileBrowser::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Embedded, the dismissal watcher follows the panel's window. A popover browser that
    // disappears without its popover closing resets too, unless it shows again within the same
    // turn of the event loop (only moved).
    if (m_embedded)
        return;
    QPointer<ShelfFileBrowser> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->isVisible())
            self->m_model->handleDismissal();
    });
}

bool ShelfFileBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_add && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool backtab = key->key() == Qt::Key_Backtab ||
                             (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (backtab && focusLastRow())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool ShelfFileBrowser::focusLastRow() {
    // Rows are made as the list scrolls down to them, so Tab meets each in turn; Shift+Tab from
    // under the list goes to its last row, which may not be made yet: the rest are made first, or
    // the keyboard would skip them for the last row made.
    const int count = int(m_model->files().size());
    if (count == 0 || m_builtRows >= count)
        return false;
    ensureRows(count);
    if (m_builtRows < count)
        return false;
    QWidget* row = m_rows->itemAt(count - 1)->widget();
    QWidget* last = nullptr;
    for (QWidget* child : row ? row->findChildren<QWidget*>() : QList<QWidget*>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && !child->isHidden())
            last = child;
    if (!last)
        return false;
    m_rows->activate();
    last->setFocus(Qt::BacktabFocusReason);
    return true;
}

void ShelfFileBrowser::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_model->previewFile()) {
        m_model->closePreview();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace brevold
