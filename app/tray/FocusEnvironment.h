#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brevold {

// An application as the window system knows it: its process and the window that was active.
struct FocusApplication {
    std::int64_t pid = 0;
    std::uint32_t window = 0;
    friend bool operator==(const FocusApplication&, const FocusApplication&) = default;
};

// One of this app's top-level windows.
struct FocusWindow {
    QString title;
    bool visible = false;
    bool isKey = false;        // the window that has the keyboard focus
    bool canBecomeKey = false; // a window that can take the focus at all
    bool isNotchPanel = false; // a panel of the notch, which never counts as an open window
};

// What the tray needs to give the focus back to the application that was in front before a
// share: who is in front, activation, this app's windows and its active state. Main thread only.
class FocusEnvironment {
public:
    virtual ~FocusEnvironment() = default;
    // The application in front, or none when the window system does not say (Wayland).
    virtual std::optional<FocusApplication> frontmostApplication() = 0;
    virtual std::int64_t ownProcessID() const = 0;
    virtual bool isActive() const = 0;
    virtual void activateSelf() = 0;
    virtual void activate(const FocusApplication& application) = 0;
    virtual bool isTerminated(const FocusApplication& application) const = 0;
    virtual std::vector<FocusWindow> windows() const = 0;
    // Calls `handler` each time this app stops being the active one; the token removes it.
    virtual int observeResignActive(std::function<void()> handler) = 0;
    virtual void removeObserver(int token) = 0;
};

// The X11 realisation: the EWMH active window and its _NET_WM_PID, activation by an EWMH client
// message, Qt's top-level widgets and application state. Without an X server nobody is ever in
// front, so no focus is taken or given back. With no display named, $DISPLAY is used, and only
// while the app itself runs on X11 (under Wayland the X server knows nothing of the focus).
std::shared_ptr<FocusEnvironment> makeX11FocusEnvironment(const char* display = nullptr);

} // namespace brevold
