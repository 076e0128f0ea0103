/*
 * Answers questions about window focus and moves focus, using Qt for the app's own windows and a
 * separate xcb connection for those of other programs. The connection is opened by the first query
 * for the front application or the first request to activate one. Without a usable display those
 * two calls give nothing or do nothing, while the Qt-based methods keep working.
 */
#include "app/tray/FocusEnvironment.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

namespace brevold {

namespace {

class X11FocusEnvironment : public FocusEnvironment {
public:
    explicit X11FocusEnvironment(const char* display) {
        if (display == nullptr) {
            // When Qt runs on another platform, m_display stays empty and the DISPLAY variable is
            // ignored, even if an X server is reachable through it. A display name passed in
            // explicitly skips this check.
            if (qGuiApp && QGuiApplication::platformName() != QStringLiteral("xcb"))
                return;
            display = std::getenv("DISPLAY");
        }
        if (display != nullptr && *display != '\0')
            m_display = display;
    }
    ~X11FocusEnvironment() override {
        // The application object is the context of these connections, not this object, so they
        // would outlive it and keep calling the handlers unless cut here.
        for (auto& [token, connection] : m_observers)
            QObject::disconnect(connection);
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    std::optional<FocusApplication> frontmostApplication() override {
        connect();
        if (!m_connection || !m_root || !m_activeAtom)
            return std::nullopt;
        // Two steps: the root window's property names the active window, and that window's own
        // property names its process. Zero means no active window, and a window without a process
        // id also gives no result.
        auto window = cardinal(m_root, m_activeAtom, XCB_ATOM_WINDOW);
        if (!window || *window == 0)
            return std::nullopt;
        auto pid = cardinal(*window, m_pidAtom, XCB_ATOM_CARDINAL);
        if (!pid || *pid == 0)
            return std::nullopt;
        return FocusApplication{static_cast<std::int64_t>(*pid), *window};
    }

    std::int64_t ownProcessID() const override { return ::getpid(); }

    bool isActive() const override { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

    void activateSelf() override {
        // Only the first suitable window is raised and activated; hidden ones and those meant to
        // show without taking focus are passed over.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && !widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                !widget->testAttribute(Qt::WA_ShowWithoutActivating)) {
                widget->raise();
                widget->activateWindow();
                return;
            }
        }
    }

    void activate(const FocusApplication& application) override {
        connect();
        if (!m_connection || !m_root || !m_activeAtom || application.window == 0)
            return;
        xcb_client_message_event_t event;
        // The whole event goes over the wire, so fields not set below must be zero and not stack
        // contents.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = application.window;
        event.type = m_activeAtom;
        event.data.data32[0] = 2; // the request comes from a pager-like tool, not the app itself
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Window activation is a request to the window manager, which listens on the root window
        // for these two event masks; the target window is named inside the event.
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        // xcb buffers requests, so without the flush the message could wait until some later call
        // sends it.
        xcb_flush(m_connection);
    }

    bool isTerminated(const FocusApplication& application) const override {
        // Needed before kill(), where 0 and negative numbers address process groups or all
        // processes instead of one.
        if (application.pid <= 0)
            return true;
        // Signal 0 delivers nothing and only tests for existence. A refusal for lack of permission
        // (EPERM) still means the process is there, so just ESRCH counts as terminated.
        return ::kill(static_cast<pid_t>(application.pid), 0) != 0 && errno == ESRCH;
    }

    std::vector<FocusWindow> windows() const override {
        std::vector<FocusWindow> out;
        QWidget* key = QApplication::activeWindow();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            FocusWindow window;
            window.title = widget->windowTitle();
            window.visible = widget->isVisible();
            window.isKey = widget == key;
            auto type = widget->windowType();
            // Judged by type and flags alone, so a hidden window can also be marked as able to
            // become key.
            window.canBecomeKey = type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop &&
                                  !widget->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                                  !widget->testAttribute(Qt::WA_ShowWithoutActivating);
            // The class is matched by name, which spares this file its header; a dynamic property
            // marks other widgets the same way.
            window.isNotchPanel = widget->inherits("brevold::NotchPanel") ||
                                  widget->property("brevoldNotchPanel").toBool();
            out.push_back(window);
        }
        return out;
    }

    int observeResignActive(std::function<void()> handler) override {
        // Tokens start at 1 and are not reused. Without an application object the token has no
        // connection behind it, and removeObserver() ignores it.
        int token = ++m_lastToken;
        auto* app = qGuiApp;
        if (!app)
            return token;
        m_observers[token] = QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                              [handler](Qt::ApplicationState state) {
                                                  // Runs on each change to a state other than active,
                                                  // so going from inactive to hidden calls the handler
                                                  // again.
                                                  if (state != Qt::ApplicationActive)
                                                      handler();
                                              });
        return token;
    }

    void removeObserver(int token) override {
        auto it = m_observers.find(token);
        if (it == m_observers.end())
            return;
        QObject::disconnect(it->second);
        m_observers.erase(it);
    }

private:
    // The connection is made when first needed, not while the app starts.
    void connect() {
        // Does nothing once connected, so callers may invoke it before every use; they must still
        // check m_connection afterwards.
        if (m_connection || m_display.empty())
            return;
        int screenNumber = 0;
        m_connection = xcb_connect(m_display.c_str(), &screenNumber);
        // xcb_connect() returns an object even on failure, so the error has to be queried, and the
        // failed connection must be released too.
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            m_display.clear(); // not tried again
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // The display name can select a screen: ":0.1" gives screenNumber 1, so the iterator
        // advances once to reach that screen's root.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        m_root = it.data ? it.data->root : 0;
        m_activeAtom = atom("_NET_ACTIVE_WINDOW");
        m_pidAtom = atom("_NET_WM_PID");
    }

    xcb_atom_t atom(const char* name) {
        // The argument 1 asks for existing atoms only; a name the server does not know yields
        // XCB_ATOM_NONE, which the callers treat as no answer.
        auto cookie = xcb_intern_atom(m_connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        // Replies are allocated by xcb and belong to the caller; free() accepts the null left by a
        // failed request.
        std::free(reply);
        return value;
    }

    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        if (property == XCB_ATOM_NONE)
            return std::nullopt;
        // The length is counted in 4-byte units, so 1 requests a single 32-bit value.
        auto cookie = xcb_get_property(m_connection, 0, window, property, type, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
        std::optional<std::uint32_t> value;
        // A missing property or one of another type comes back without data, and a broken
        // connection gives no reply; all of these end as an empty result.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            std::uint32_t v = 0;
            std::memcpy(&v, xcb_get_property_value(reply), 4);
            value = v;
        }
        std::free(reply);
        return value;
    }

    // The display to connect to; empty when there is none or the connection failed.
    std::string m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_activeAtom = XCB_ATOM_NONE;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    int m_lastToken = 0;
    std::map<int, QMetaObject::Connection> m_observers;
};

} // namespace

std::shared_ptr<FocusEnvironment> makeX11FocusEnvironment(const char* display) {
    return std::make_shared<X11FocusEnvironment>(display);
}

} // namespace brevold
