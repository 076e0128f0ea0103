#include "app/notch/X11ToolSessionWorkspace.h"

#include "platform/x11/X11ActiveWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

#include <unistd.h>

namespace brevold {

namespace {

class X11RunningApplication final : public ShelfRunningApplication {
public:
    X11RunningApplication(std::weak_ptr<X11ActiveWindow> owner, X11ActiveWindow::Client client)
        : m_owner(std::move(owner)), m_client(client) {}
    bool isTerminated() const override { return m_client.pid && X11ActiveWindow::isTerminated(*m_client.pid); }
    bool isCurrentApplication() const override { return m_client.pid && *m_client.pid == ::getpid(); }
    void activate() override {
        if (auto owner = m_owner.lock())
            owner->activate(m_client.window);
    }

private:
    std::weak_ptr<X11ActiveWindow> m_owner;
    X11ActiveWindow::Client m_client;
};

// The toolkit gives a window that bypasses the window manager the focus itself, stamped with the
// time of the last event it saw. A window manager that moved the focus after that (to a window of
// its own once ours unmapped) did so at a later time, and the server ignores the older request:
// the window shows with no keyboard and nothing reports it. Such a window is given the focus once
// more as of now, on the toolkit's own connection, so that the request follows the window's map.
//
// The server tells of no change when the window has its focus already, as when the toolkit took
// a hidden window of ours for the focus window meanwhile (its window manager's doing): the focus
// then goes to the root for a moment, so that the window's focus-in reaches the toolkit.
void takeFocusNow(QWindow* handle) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const auto window = static_cast<xcb_window_t>(handle->winId());
    // Only then: a bounce while the user types could take a key or a held modifier with it.
    if (const QWindow* held = QGuiApplication::focusWindow(); held && held != handle && !held->isVisible()) {
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const bool hasIt = focus && focus->focus == window;
        std::free(focus);
        if (hasIt) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            if (screen)
                xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, screen->root, XCB_CURRENT_TIME);
        }
    }
    // Checked, so that a window that cannot take it (not viewable) costs no error report.
    const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    std::free(xcb_request_check(c, cookie));
}

// Asks the window system for the keyboard for `window`. A window hidden while it had the keyboard
// stays the toolkit's focus window for a moment (the toolkit waits to see where the focus goes),
// while the widgets already count no window as active. Shown again within that moment, the
// window would be taken for active and not asked for at all, and when its focus comes back the
// toolkit sees no change and never activates its widgets: on screen, with no control that has
// the keyboard. The widgets are told again, and the window system is asked in any case.
void requestKeyboard(QWidget* window) {
    QWindow* handle = window->windowHandle();
    if (!handle || !window->isVisible()) {
        window->activateWindow();
        return;
    }
    if (QGuiApplication::focusWindow() == handle && QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
    handle->requestActivate();
    if (handle->flags() & Qt::X11BypassWindowManagerHint)
        takeFocusNow(handle);
}

} // namespace

X11ToolSessionWorkspace::X11ToolSessionWorkspace(std::shared_ptr<X11ActiveWindow> activeWindow)
    : m_activeWindow(std::move(activeWindow)) {}

X11ToolSessionWorkspace::~X11ToolSessionWorkspace() = default;

std::shared_ptr<X11ToolSessionWorkspace> X11ToolSessionWorkspace::openDefault() {
    std::shared_ptr<X11ActiveWindow> active;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        active = X11ActiveWindow::open();
    return std::make_shared<X11ToolSessionWorkspace>(std::move(active));
}

ShelfToolSessionWorkspace::Application X11ToolSessionWorkspace::frontmostApplication() const {
    if (!m_activeWindow)
        return nullptr;
    const std::optional<X11ActiveWindow::Client> client = m_activeWindow->active();
    if (!client)
        return nullptr;
    return std::make_shared<X11RunningApplication>(m_activeWindow, *client);
}

std::unique_ptr<ShelfToolSessionSubscription> X11ToolSessionWorkspace::observeActivations(
    std::function<void(Application)> handler) {
    if (!m_activeWindow)
        return std::make_unique<ShelfToolSessionSubscription>(nullptr);
    auto* context = new QObject;
    QObject::connect(m_activeWindow.get(), &X11ActiveWindow::activeChanged, context, [this, handler] {
        if (Application app = frontmostApplication())
            handler(std::move(app));
    });
    return std::make_unique<ShelfToolSessionSubscription>([context] { delete context; });
}

void X11ToolSessionWorkspace::activateCurrentApplication() {
    // The app's windows take the keyboard themselves (override-redirect panels get the input
    // focus directly); the first visible window that accepts focus comes forward.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !(w->windowFlags() & Qt::WindowDoesNotAcceptFocus) &&
            !w->testAttribute(Qt::WA_X11DoNotAcceptFocus)) {
            w->raise();
            requestKeyboard(w);
            return;
        }
    }
}

void X11ToolSessionWorkspace::makeKeyWindow(QWidget* view) {
    if (!view)
        return;
    QWidget* window = view->window();
    window->raise();
    requestKeyboard(window);
}

} // namespace brevold
