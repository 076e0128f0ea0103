#include "app/notch/NotchPanel.h"

#include <QApplication>
#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

namespace brevold {

NotchPanel::NotchPanel(QWidget* contentView, int level, bool acceptsKeyboard, std::function<bool()> onBacktab,
                       std::function<bool()> onEscape)
    // Override-redirect, the panel is stacked only by the raise() that shows it: no window manager
    // reads a stays-on-top state on such a window. Qt would write that state at every showing and
    // then ask the server for it again, a round trip while the user waits for the panel.
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                  Qt::NoDropShadowWindowHint | (acceptsKeyboard ? Qt::WindowFlags() : Qt::WindowDoesNotAcceptFocus)),
      m_content(contentView), m_level(level), m_acceptsKeyboard(acceptsKeyboard), m_onBacktab(std::move(onBacktab)),
      m_onEscape(std::move(onEscape)) {
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus, !acceptsKeyboard);
    setAutoFillBackground(false);
    setWindowTitle(QStringLiteral("Brevold"));
    if (m_content) {
        m_content->setParent(this);
        m_content->setGeometry(rect());
    }
}

NotchPanel::~NotchPanel() {
    m_onBacktab = nullptr;
    m_onEscape = nullptr;
    m_onSettings = nullptr;
}

void NotchPanel::setOnSettings(std::function<bool()> onSettings) {
    const bool first = !m_onSettings;
    m_onSettings = std::move(onSettings);
    if (!first)
        return;
    // The shortcut reaches the panel before a focused control sees the key; a key the window
    // receives while it is not the active one (the server's focus follows the pointer) comes
    // through event() below.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_onSettings)
            m_onSettings();
    });
}

void NotchPanel::setKeyboardFocusVisible(bool visible) {
    if (visible == m_keyboardFocusVisible)
        return;
    m_keyboardFocusVisible = visible;
    if (QWidget* focused = focusWidget())
        focused->update();
}

void NotchPanel::setFrame(const QRectF& frame, double primaryHeight) {
    m_frame = frame;
    const QRect qt(static_cast<int>(std::lround(frame.x())),
                   static_cast<int>(std::lround(primaryHeight - (frame.y() + frame.height()))),
                   static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
    if (geometry() != qt)
        setGeometry(qt);
    // Hidden panels get no resize event: lay the content out now.
    if (auto* root = qobject_cast<NotchShelfPanelRoot*>(m_content))
        root->setGeometryNow(QRect(0, 0, qt.width(), qt.height()));
    else if (m_content)
        m_content->setGeometry(0, 0, qt.width(), qt.height());
}

void NotchPanel::orderFront() {
    if (m_content && m_content->isHidden())
        m_content->show();
    if (!updatesEnabled())
        setUpdatesEnabled(true); // and the whole panel is drawn again
    if (!isVisible()) {
        prepareBackingStore();
        show();
    }
    raise();
}

void NotchPanel::orderOut() {
    const bool holdsKeyboard = isActiveWindow() || (windowHandle() && QGuiApplication::focusWindow() == windowHandle());
    if (m_staysMapped && m_content && isVisible() && !holdsKeyboard) {
        // Nothing shows of the window now: nothing is drawn until the content comes back.
        setUpdatesEnabled(false);
        m_content->hide();
    } else {
        hide();
    }
    settleBackingStore();
}

void NotchPanel::prepareMapped() {
    if (!m_staysMapped || !m_content || isVisible())
        return;
    setUpdatesEnabled(false);
    m_content->hide();
    show();
    raise();
}

bool NotchPanel::isShown() const {
    return isVisible() && (!m_content || !m_content->isHidden());
}

void NotchPanel::prepareBackingStore() {
    // The first frame clears a fresh backing store and draws into it, and each of its pages would
    // cost a fault on the way (about 290 for the shelf, each far dearer than making them resident
    // together). Sized now, the store keeps its pages for that frame: the toolkit resizes it only
    // when the panel's size changed.
    if (rect().isEmpty())
        return;
    winId();
    QBackingStore* store = backingStore();
    if (!store)
        return;
    if (store->size() != size())
        store->resize(size());
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (!image || image->sizeInBytes() <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto bits = reinterpret_cast<std::uintptr_t>(image->constBits());
    const std::uintptr_t start = bits & ~(page - 1);
    // Writes nothing: the pages only become present (a kernel without this keeps the faults).
    ::madvise(reinterpret_cast<void*>(start), bits + static_cast<std::uintptr_t>(image->sizeInBytes()) - start,
              MADV_POPULATE_WRITE);
}

void NotchPanel::settleBackingStore() {
    // The last frame's pixels may still be on their way to the server, and the next paint waits
    // for them before it draws over them: a round trip at the next showing, while the user waits
    // for the panel. Wait for them now, when nobody does. (Showing draws the whole panel again.)
    QBackingStore* store = backingStore();
    if (!store || store->size().isEmpty() || (isVisible() && updatesEnabled()))
        return;
    const QRegion all(QRect(QPoint(0, 0), store->size()));
    store->beginPaint(all);
    store->endPaint();
}

void NotchPanel::setIgnoresMouseEvents(bool ignores) {
    setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
}

void NotchPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
}

bool NotchPanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        setKeyboardFocusVisible(false);
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        setKeyboardFocusVisible(true);
        const auto mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_Backtab && mods == Qt::ShiftModifier && m_onBacktab && m_onBacktab()) {
            event->accept();
            return true;
        }
        // Escape, or Ctrl+. (cancel), from any control of the panel; the shelf view leaves both to
        // this one route. An input method that is composing takes Escape itself before it reaches us.
        const bool cancel = (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
                            (key->key() == Qt::Key_Period && mods == Qt::ControlModifier);
        if (cancel && m_onEscape && m_onEscape()) {
            event->accept();
            return true;
        }
        if (key->key() == Qt::Key_Comma && mods == Qt::ControlModifier && m_onSettings && m_onSettings()) {
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

bool NotchPanel::focusNextPrevChild(bool next) {
    // A detail that opens over the shelf's pages shares the window with them while they fade out
    // behind it: Tab and Shift+Tab go round the detail's own controls, never to the pages.
    auto* root = qobject_cast<NotchShelfPanelRoot*>(m_content);
    QWidget* surface = root ? root->activeDetailSurface() : nullptr;
    if (!surface || !surface->isVisibleTo(this))
        return QWidget::focusNextPrevChild(next);
    QWidget* start = focusWidget();
    if (!start || !surface->isAncestorOf(start))
        start = surface;
    for (QWidget* w = next ? start->nextInFocusChain() : start->previousInFocusChain(); w && w != start;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (surface->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
            w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true; // nothing in the detail takes Tab: the keyboard stays where it is
}

NotchShelfPanelRoot::NotchShelfPanelRoot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void NotchShelfPanelRoot::setGeometryNow(const QRect& rect) {
    setGeometry(rect);
    layoutChildren();
}

void NotchShelfPanelRoot::setAcceptsShelfClicks(bool accepts) {
    m_acceptsShelfClicks = accepts;
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            widget->setAttribute(Qt::WA_TransparentForMouseEvents, !accepts);
}

QWidget* NotchShelfPanelRoot::hitTest(QPoint point) const {
    if (!m_acceptsShelfClicks)
        return nullptr;
    QWidget* hit = childAt(point);
    if (m_activeDetailSurface && hit && hit != m_activeDetailSurface && !m_activeDetailSurface->isAncestorOf(hit))
        return nullptr;
    return hit;
}

void NotchShelfPanelRoot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void NotchShelfPanelRoot::layoutChildren() {
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            widget->setGeometry(rect());
}

void NotchShelfPanelRoot::mousePressEvent(QMouseEvent* event) {
    event->ignore(); // the root itself takes no clicks
}

} // namespace brevold
