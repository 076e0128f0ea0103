#include "platform/x11/X11ActiveWindow.h"

#include "platform/x11/X11Connection.h"

#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace brevold {

namespace {
template <typename T> using Reply = X11Reply<T>;
} // namespace

std::unique_ptr<X11ActiveWindow> X11ActiveWindow::open(const char* display) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = x11Connect(display, &screen);
    if (!c)
        return nullptr;
    std::unique_ptr<X11ActiveWindow> watch(new X11ActiveWindow());
    watch->m_connection = c;
    watch->m_root = screen->root;
    // Other clients select root events too; adding ours keeps theirs (each client has its own mask).
    // Selected before the atoms are asked for: their answers come once the server has taken it, so
    // a change from any client after this returns is reported.
    const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(c, watch->m_root, XCB_CW_EVENT_MASK, mask);
    watch->m_netActiveWindow = watch->internAtom("_NET_ACTIVE_WINDOW");
    watch->m_netWmPid = watch->internAtom("_NET_WM_PID");
    watch->m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, watch.get());
    QObject::connect(watch->m_notifier, &QSocketNotifier::activated, watch.get(), [w = watch.get()] { w->drain(); });
    return watch;
}

X11ActiveWindow::~X11ActiveWindow() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::uint32_t X11ActiveWindow::internAtom(const char* name) {
    return x11InternAtom(m_connection, name);
}

std::optional<X11ActiveWindow::Client> X11ActiveWindow::active() {
    // Asked from the change's own handler too: what the waits read is handled after it returns.
    const auto catchUp = qScopeGuard([this] { drainSoon(); });
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_netActiveWindow, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    Client client;
    client.window = *static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    if (client.window == XCB_WINDOW_NONE)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, client.window, m_netWmPid, XCB_ATOM_CARDINAL, 0, 1), &error));
    // A window manager may go on naming a window that has been destroyed: nobody is active then.
    const bool gone = error && error->error_code == XCB_WINDOW;
    std::free(error);
    if (gone)
        return std::nullopt;
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        client.pid = *static_cast<std::uint32_t*>(xcb_get_property_value(pid.get()));
    return client;
}

void X11ActiveWindow::activate(std::uint32_t window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = m_netActiveWindow;
    event.data.data32[0] = 2; // source indication: a pager, so the window manager obeys
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(m_connection);
}

bool X11ActiveWindow::isTerminated(std::int64_t pid) {
    if (pid <= 0)
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void X11ActiveWindow::drainSoon() {
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_drainScheduled = false;
        drain();
    });
}

void X11ActiveWindow::drain() {
    bool changed = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
        X11Reply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            if (notify->window == m_root && notify->atom == m_netActiveWindow)
                changed = true;
        }
    }
    if (changed)
        emit activeChanged();
}

} // namespace brevold
