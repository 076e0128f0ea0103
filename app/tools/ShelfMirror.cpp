/*
 * Shows the mirrored camera picture in a rounded 4:3 frame, or a message with a symbol, spinner or
 * permission button in its place. The model's stateChanged drives render(), which refreshes texts,
 * visible parts and the surface's preview from the current state. In the other direction, the
 * surface works out whether it can really be seen, from its window, the application state and four
 * session flags, and tells the model when that answer changes. Showing or hiding the panel sets
 * the model's presented flag separately. The surface still calls the model in its destructor, so
 * it must be destroyed first.
 */
#include "app/tools/ShelfMirror.h"
#include "app/shelf/KeyboardGuide.h"

#include "app/shelf/ShelfSymbols.h"
#include "core/text/Localization.h"
#include "app/tools/ShelfToolParts.h"
#include "platform/camera/ShelfMirrorCamera.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace brevold {

namespace {

// Shared by the picture's clip and the focus ring, so that both follow the same curve.
constexpr double cornerRadius = 10;
constexpr int sizeButtonSide = 26;
constexpr int sizeButtonInset = 6;

// Both sizes leave 36 points beyond the 4:3 picture: 384 wide gives a picture 288 high out of 324,
// and 344 gives 258 out of 294.
QSizeF sizeFor(bool larger) {
    return larger ? QSizeF(384, 324) : QSizeF(344, 294);
}

// The pointers are never null: an empty string means "none", and render() tests the first
// character to decide whether a part is shown.
struct StateTexts {
    const char* title;
    const char* detail;
    const char* symbol; // "" for the states that show a spinner or nothing
};

// The texts are Korean source strings that localizedOrEmpty() translates later, so this table can
// hold plain literals. The switch has no default, which lets the compiler warn when a state is
// added without its texts.
StateTexts textsFor(ShelfMirrorModel::State state) {
    using State = ShelfMirrorModel::State;
    switch (state) {
    case State::preview:
        return {"", "", ""};
    case State::paused:
        return {"카메라가 일시 정지되었습니다.", "", "pause.circle"};
    case State::needsPermission:
        return {"거울을 열어 둔 동안 카메라 영상을 표시합니다.", "", "camera"};
    case State::requesting:
        return {"카메라 권한 확인 중", "", ""};
    case State::denied:
        return {"카메라 접근이 꺼져 있습니다.", "Brevold 설정의 연결에서 카메라 접근을 허용하세요.", "camera.slash"};
    case State::restricted:
        return {"이 컴퓨터에서는 카메라 접근이 제한되어 있습니다.", "", "camera.slash"};
    case State::starting:
        return {"카메라 연결 중", "", ""};
    case State::unavailable:
        return {"카메라를 사용할 수 없습니다.", "카메라 연결 상태와 다른 앱에서 사용 중인지 확인한 뒤 거울을 다시 여세요.",
                "camera.slash"};
    }
    return {"", "", ""};
}

// Widgets marked with this property are invisible leaves to assistive technology while it is true:
// the message symbols always, the camera surface whenever it shows no picture.
constexpr const char* accessibilityHiddenProperty = "brevoldAccessibilityHidden";

// Reads the property at each state query, so flipping it on the widget takes effect without a new
// accessible interface.
class HideableAccessible final : public QAccessibleWidget {
public:
    HideableAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->property(accessibilityHiddenProperty).toBool())
            state.invisible = true;
        return state;
    }
};

// A widget opts in by having the property set at all, even to false; for others the null result
// leaves Qt to its other factories. Qt asks again with each base class name, so a label subclass
// still matches "QLabel".
QAccessibleInterface* mirrorAccessibleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() || !object->property(accessibilityHiddenProperty).isValid())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String(ShelfMirrorSurface::staticMetaObject.className()))
        return new HideableAccessible(widget, QAccessible::Graphic);
    if (className == QLatin1String("QLabel"))
        return new HideableAccessible(widget, QAccessible::Graphic);
    return nullptr;
}

void installMirrorAccessibleFactory() {
    // The static's initialiser runs once, however many surfaces are constructed.
    static const bool installed = [] {
        QAccessible::installFactory(mirrorAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// An empty string skips the lookup and stays empty.
QString localizedOrEmpty(const char* korean) {
    return *korean ? localized(QString::fromUtf8(korean)) : QString();
}

// The 4:3 rectangle fitted and centred in `area`.
QRect fittedFrame(const QRect& area) {
    // Full width is tried first, and the height limits only when that is too tall. An area of
    // 344x294 gives 344x258; one of 400x240 would need a height of 300, so it becomes 320x240.
    QSize size(area.width(), area.width() * 3 / 4);
    if (size.height() > area.height())
        size = QSize(area.height() * 4 / 3, area.height());
    return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

// The ring round the picture while the panel holds the keyboard, drawn over whatever the frame
// shows (the picture, or the message in its place).
class MirrorRing final : public QWidget {
public:
    // The ring is a child of the frame but follows the panel's focus. It lets the mouse through
    // because it covers the whole frame, including the permission button.
    MirrorRing(QWidget* panel, QWidget* frame) : QWidget(frame), m_panel(panel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Qt sets this window attribute when the focus was moved by keyboard, so a click on the
        // panel gives it the focus without drawing the ring.
        if (!m_panel->hasFocus() || !m_panel->window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        QPainter painter(this);
        KeyboardGuide::drawRing(painter, KeyboardGuide::ringColor(m_panel), QRectF(rect()), cornerRadius);
    }

private:
    QWidget* m_panel;
};

} // namespace

ShelfMirrorSurface::ShelfMirrorSurface(ShelfMirrorModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    installMirrorAccessibleFactory();
    setProperty(accessibilityHiddenProperty, true); // until a picture shows
    setAccessibleName(localized(QStringLiteral("좌우 반전된 카메라 미리보기")));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Switching to another application changes the answer of isEffectivelyVisible() without any
    // show or hide event here.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { updateVisibility(); });
}

// Uses the model reference, so the model must still be alive; ~ShelfMirror() deletes the frame
// early for this.
ShelfMirrorSurface::~ShelfMirrorSurface() {
    m_model.surfaceDidDisappear();
}

// render() calls this on every state change, so an unchanged preview must return early instead of
// connecting to frameChanged a second time.
void ShelfMirrorSurface::setPreview(QObject* preview) {
    if (m_preview == preview)
        return;
    // Without this, frames from the old feed would go on repainting the surface.
    if (m_preview)
        m_preview->disconnect(this);
    m_preview = preview;
    setProperty(accessibilityHiddenProperty, preview == nullptr);
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::StateChanged);
        QAccessible::updateAccessibility(&changed);
    }
    // A null preview, or one that is not a ShelfMirrorFeed, gets no connection, and paintEvent()
    // then fills the plain background.
    if (auto* feed = qobject_cast<ShelfMirrorFeed*>(preview))
        connect(feed, &ShelfMirrorFeed::frameChanged, this, qOverload<>(&QWidget::update));
    // A new feed has not heard of earlier resizes, so it is told the size now.
    tellTargetSize();
    update();
}

// All conditions must hold at once. The offscreen platform is exempt only from the
// active-application test; window, exposure and session still count there.
bool ShelfMirrorSurface::isEffectivelyVisible() const {
    const QWindow* window = m_window.data();
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive
                           || QGuiApplication::platformName() == QLatin1String("offscreen");
    const bool systemAway = m_systemSleeping || m_screenSleeping || m_sessionInactive || m_sessionLocked;
    return window && window->isVisible() && window->isExposed() && isVisible() && appActive && !systemAway;
}

// follow() builds a slot that stores the signal's value in the given flag and checks again. The
// session-active signal has the opposite sense to its flag, so it needs its own slot with the
// negation.
void ShelfMirrorSurface::watchSession(SessionMonitor& monitor) {
    auto follow = [this](bool ShelfMirrorSurface::*flag) {
        return [this, flag](bool value) {
            this->*flag = value;
            updateVisibility();
        };
    };
    connect(&monitor, &SessionMonitor::prepareForSleep, this, follow(&ShelfMirrorSurface::m_systemSleeping));
    connect(&monitor, &SessionMonitor::screenSaverActiveChanged, this, follow(&ShelfMirrorSurface::m_screenSleeping));
    connect(&monitor, &SessionMonitor::sessionLockedChanged, this, follow(&ShelfMirrorSurface::m_sessionLocked));
    connect(&monitor, &SessionMonitor::sessionActiveChanged, this, [this](bool active) {
        m_sessionInactive = !active;
        updateVisibility();
    });
}

// Losing visibility is reported at once, gaining it only after a second check. m_toldVisible holds
// what the model last heard, so repeated calls from the many event sources do not repeat the
// message.
void ShelfMirrorSurface::updateVisibility() {
    // The native window may appear or change after construction, so it is looked up afresh before
    // each check.
    watchWindow();
    if (!isEffectivelyVisible()) {
        // Cancels a queued check: if the surface is shown and hidden within one turn, the timer
        // still fires but finds the flag cleared and does nothing.
        m_checkPending = false;
        if (m_toldVisible) {
            m_toldVisible = false;
            m_model.setSurfaceVisible(false);
        }
        return;
    }
    // Gaining visibility waits one turn of the main loop, so a window that only flickers through
    // does not start the camera.
    if (m_toldVisible || m_checkPending)
        return;
    m_checkPending = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_checkPending)
            return;
        m_checkPending = false;
        // Conditions may have changed since the timer was queued, so they are tested again before
        // the model is told.
        if (isEffectivelyVisible() && !m_toldVisible) {
            m_toldVisible = true;
            m_model.setSurfaceVisible(true);
        }
    });
}

// Moves the event filter to the current native window, which is null until the top-level widget
// has one.
void ShelfMirrorSurface::watchWindow() {
    QWindow* window = this->window() ? this->window()->windowHandle() : nullptr;
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        // The connection to an earlier window is not removed above, so the unique flag keeps a
        // return to that window from connecting twice.
        connect(m_window, &QWindow::visibleChanged, this, &ShelfMirrorSurface::updateVisibility, Qt::UniqueConnection);
    }
}

bool ShelfMirrorSurface::eventFilter(QObject* watched, QEvent* event) {
    // The check waits a turn so that the window handles the expose event first; the event is
    // passed on, not consumed.
    if (watched == m_window && event->type() == QEvent::Expose)
        QTimer::singleShot(0, this, [this] { updateVisibility(); });
    return QWidget::eventFilter(watched, event);
}

void ShelfMirrorSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tellTargetSize();
    updateVisibility();
}

void ShelfMirrorSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    tellTargetSize();
}

// The feed wants device pixels: a 344x258 surface at ratio 1.5 asks for 516x387. paintEvent()
// compares frames with the same calculation, so change both together.
void ShelfMirrorSurface::tellTargetSize() {
    if (auto* feed = qobject_cast<ShelfMirrorFeed*>(m_preview.data()))
        feed->setTargetSize((QSizeF(size()) * devicePixelRatioF()).toSize());
}

void ShelfMirrorSurface::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateVisibility();
}

void ShelfMirrorSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    const auto* feed = qobject_cast<const ShelfMirrorFeed*>(m_preview.data());
    // Covers both no feed at all and a feed whose first frame has not arrived.
    if (!feed || feed->latest().isNull()) {
        // The control background of the shelf's appearance (whose window colour tells dark).
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        painter.fillRect(rect(), dark ? QColor(30, 30, 30) : QColor(Qt::white));
        return;
    }
    // Frames come aspect-filled and flipped at the surface's size; one made before a resize is
    // stretched until the next arrives.
    const QImage& frame = feed->latest();
    // Smoothing is needed only when the frame has to be scaled; at a matching size it is drawn
    // pixel for pixel.
    if (frame.size() != (QSizeF(size()) * devicePixelRatioF()).toSize())
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), frame);
}

// Reads the stored choice, not the present geometry; with nothing stored the smaller size applies.
QSizeF ShelfMirror::panelSize(const Defaults& defaults) {
    return sizeFor(defaults.boolValue(QString::fromLatin1(largerKey)).value_or(false));
}

// A null `source` falls back to the real camera. The surface is built from *m_model, so the model
// has to be initialised before it.
ShelfMirror::ShelfMirror(Defaults& defaults, std::unique_ptr<ShelfMirrorSource> source,
                         std::function<void(bool)> onPermissionPrompt, std::function<void(QSizeF)> onResize, QWidget* parent)
    : ShelfToolPanel(parent), m_defaults(defaults), m_onResize(std::move(onResize)),
      m_model(std::make_unique<ShelfMirrorModel>(source ? std::move(source) : std::make_unique<ShelfMirrorCamera>(),
                                                 std::move(onPermissionPrompt))),
      m_frame(new QWidget(this)), m_surface(new ShelfMirrorSurface(*m_model, m_frame)), m_overlay(new QWidget(m_frame)),
      m_symbol(plainLabel({}, m_overlay)), m_title(plainLabel({}, m_overlay)), m_detail(makeSecondaryLabel(QString(), m_overlay)), m_spinner(new ShelfBusySpinner(18, m_overlay)),
      m_allow(new QPushButton(localized(QStringLiteral("카메라 허용")), m_overlay)), m_ring(new MirrorRing(this, m_frame)) {
    setObjectName(QStringLiteral("tool-mirror"));
    // What holds the keyboard when the panel opens is the mirror itself, named as its tile.
    setAccessibleName(localized(QStringLiteral("거울")));
    m_title->setObjectName(QStringLiteral("tool-mirror-title"));
    // The panel takes the keyboard when it opens; Tab goes on to its buttons.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(m_overlay);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(7);
    // This stretch and the one at the end keep the visible parts centred vertically, whichever of
    // them a state hides.
    column->addStretch();
    m_symbol->setObjectName(QStringLiteral("tool-mirror-symbol"));
    m_symbol->setProperty(accessibilityHiddenProperty, true);
    m_symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(m_symbol);
    for (QLabel* label : {m_title, m_detail}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::Medium);
    m_title->setFont(titleFont);
    m_spinner->setObjectName(QStringLiteral("tool-mirror-busy"));
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_allow->setDefault(true);
    column->addSpacing(5);
    column->addWidget(m_allow, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(m_allow, &QPushButton::clicked, m_model.get(), &ShelfMirrorModel::requestPermission);

    // Without a resize callback nobody could act on the choice, so no button is made; later uses
    // of m_sizeButton must test for null.
    if (m_onResize) {
        m_sizeButton = new QToolButton(m_frame);
        m_sizeButton->setFixedSize(sizeButtonSide, sizeButtonSide);
        m_sizeButton->setAutoRaise(true);
        // The 13px radius is half of sizeButtonSide (26), which makes the button round; change
        // them together.
        m_sizeButton->setStyleSheet(QStringLiteral(
            "QToolButton { color: white; font-weight: 600; font-size: 12px; border: none; border-radius: 13px;"
            " background: rgba(0, 0, 0, 184); }"
            // Only the keyboard gives it the focus.
            "QToolButton:focus { border: 2px solid white; }"));
        connect(m_sizeButton, &QToolButton::clicked, this, &ShelfMirror::toggleSize);
    }
    connect(m_model.get(), &ShelfMirrorModel::stateChanged, this, &ShelfMirror::render);
    // Fills in the initial state, for which no stateChanged signal has been received.
    render();
}

// Left to the QWidget base destructor, the frame and its surface would be deleted after the
// members, when m_model is already gone.
ShelfMirror::~ShelfMirror() {
    m_model->setPresented(false);
    delete m_frame; // the surface reports its disappearance while the model still exists
}

QString ShelfMirror::titleText() const {
    return m_title->text();
}

QString ShelfMirror::detailText() const {
    return m_detail->text();
}

// Rebuilds everything from the current state and keeps nothing from the previous one, so it can be
// called at any time, as toggleSize() does for the button alone.
void ShelfMirror::render() {
    using State = ShelfMirrorModel::State;
    const State state = m_model->state();
    const StateTexts texts = textsFor(state);
    m_title->setText(localizedOrEmpty(texts.title));
    m_detail->setText(localizedOrEmpty(texts.detail));
    m_detail->setVisible(*texts.detail);
    m_symbol->setVisible(*texts.symbol);
    if (*texts.symbol) {
        // The symbol in the title-2 size (17 points) and the secondary colour.
        constexpr int side = 22;
        // The pixmap is painted in device pixels, 44x44 at ratio 2, and gets its ratio only after
        // painting. Setting it earlier would make the painter use logical units, and the symbol
        // would be drawn twice too large.
        const qreal ratio = devicePixelRatioF();
        QPixmap pixmap((QSizeF(side, side) * ratio).toSize());
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.55);
        paintShelfSymbol(painter, QString::fromLatin1(texts.symbol), QRectF(QPointF(), QSizeF(pixmap.size())), secondary);
        // The painter has to let go of the pixmap before the pixmap is changed.
        painter.end();
        pixmap.setDevicePixelRatio(ratio);
        m_symbol->setPixmap(pixmap);
        m_symbol->setProperty("symbolName", QString::fromLatin1(texts.symbol));
    }
    m_spinner->setVisible(state == State::requesting || state == State::starting);
    m_allow->setVisible(state == State::needsPermission);
    m_overlay->setVisible(state != State::preview);
    m_surface->setPreview(m_model->preview());
    if (m_sizeButton) {
        // The label and arrow name what a click will do, so they are the opposite of the current
        // size.
        const bool larger = m_defaults.boolValue(QString::fromLatin1(largerKey)).value_or(false);
        const QString label = localized(larger ? QStringLiteral("거울 작게 보기") : QStringLiteral("거울 크게 보기"));
        m_sizeButton->setText(larger ? QStringLiteral("⤡") : QStringLiteral("⤢"));
        m_sizeButton->setAccessibleName(label);
        m_sizeButton->setToolTip(plainToolTip(label));
    }
}

// Takes ownership of the monitor and keeps it for as long as its signals are wanted. A null
// monitor leaves the session flags as they are.
void ShelfMirror::watchSession(std::unique_ptr<SessionMonitor> monitor) {
    if (!monitor)
        return;
    m_sessionMonitor = std::move(monitor);
    m_surface->watchSession(*m_sessionMonitor);
}

void ShelfMirror::toggleSize() {
    const bool larger = !m_defaults.boolValue(QString::fromLatin1(largerKey)).value_or(false);
    // Stored before render(), which reads the value back to choose the button's label.
    m_defaults.setValue(QString::fromLatin1(largerKey), larger);
    render();
    // The panel does not resize itself; it passes on the wanted size, and resizeEvent() lays out
    // the parts once the new geometry arrives.
    if (m_onResize)
        m_onResize(sizeFor(larger));
}

// Children are placed in the frame's coordinates, not the panel's. The ring is raised above
// picture and message, then the button above the ring.
void ShelfMirror::placeParts() {
    const QRect frame = fittedFrame(rect());
    m_frame->setGeometry(frame);
    m_surface->setGeometry(m_frame->rect());
    m_overlay->setGeometry(m_frame->rect());
    m_ring->setGeometry(m_frame->rect());
    m_ring->raise();
    if (m_sizeButton) {
        // In a 344x258 frame the button's corner lands at 312, 226, leaving the inset of 6 at the
        // right and bottom.
        m_sizeButton->move(frame.width() - sizeButtonSide - sizeButtonInset, frame.height() - sizeButtonSide - sizeButtonInset);
        m_sizeButton->raise();
    }
}

void ShelfMirror::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeParts();
}

void ShelfMirror::focusInEvent(QFocusEvent* event) {
    ShelfToolPanel::focusInEvent(event);
    // The focus belongs to the panel, so the ring gets no focus event of its own and has to be
    // repainted from here.
    m_ring->update();
}

void ShelfMirror::focusOutEvent(QFocusEvent* event) {
    ShelfToolPanel::focusOutEvent(event);
    m_ring->update();
}

void ShelfMirror::showEvent(QShowEvent* event) {
    ShelfToolPanel::showEvent(event);
    placeParts();
    m_model->setPresented(true);
    m_surface->updateVisibility();
}

// Covers only the presented flag; the surface reports its own loss of visibility through its own
// hideEvent().
void ShelfMirror::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->setPresented(false);
}

} // namespace brevold
