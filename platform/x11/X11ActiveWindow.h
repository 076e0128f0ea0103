#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace brevold {

// The window the window manager reports as active (EWMH `_NET_ACTIVE_WINDOW`), its process, and
// the request that activates another window, on a connection of its own. Main thread only.
class X11ActiveWindow : public QObject {
    Q_OBJECT
public:
    struct Client {
        std::uint32_t window = 0;
        std::optional<std::int64_t> pid;
        bool operator==(const Client&) const = default;
    };

    // Connects to `display` (nullptr: $DISPLAY); nullptr without an X server.
    static std::unique_ptr<X11ActiveWindow> open(const char* display = nullptr);
    ~X11ActiveWindow() override;

    // The active window now (one round trip); none when the window manager reports none, or a
    // window that no longer exists.
    std::optional<Client> active();
    // Asks the window manager to activate `window` as a pager would (source indication 2).
    void activate(std::uint32_t window);
    // Whether a process has ended (`kill(pid, 0)` reports ESRCH).
    static bool isTerminated(std::int64_t pid);

    void drain();
    xcb_connection_t* connection() const { return m_connection; }

signals:
    // `_NET_ACTIVE_WINDOW` changed on the root window.
    void activeChanged();

private:
    X11ActiveWindow() = default;
    std::uint32_t internAtom(const char* name);
    // Handles, once the event loop turns, the events a wait for an answer read off the socket
    // (its notifier no longer sees them).
    void drainSoon();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::uint32_t m_netActiveWindow = 0;
    std::uint32_t m_netWmPid = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_drainScheduled = false;
};

} // namespace brevold
