#pragma once

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace brevold {

// What a global input monitor reports. Positions are not carried: raw events have none, the
// receiver asks for the pointer when it needs it.
enum class X11InputKind { leftDown, leftUp, moved, leftDragged, keyDown };

struct X11InputEvent {
    X11InputKind kind;
    std::uint32_t keysym = 0; // keyDown only: the keysym of the key's first level (0 when unknown)
    std::uint32_t time = 0;   // leftDown only: the server time of the press
    bool grabbed = false;     // keyDown only: the key was taken by the key grab (see setKeyGrab)
};

// The pointer as one `QueryPointer` round trip reports it: root pixels (y downwards) and the
// button and modifier mask.
struct X11PointerState {
    int x = 0;
    int y = 0;
    std::uint16_t mask = 0;
    bool leftButtonDown() const { return mask & (1u << 8); }
    bool shift() const { return mask & 1u; }
    bool control() const { return mask & (1u << 2); }
    bool alt() const { return mask & (1u << 3); }
    bool super() const { return mask & (1u << 6); }
};

// One top-level window as the window list reports it (root pixels, y downwards).
struct X11WindowInfo {
    std::uint32_t id = 0;
    QRect bounds;
    double opacity = 1;
    std::optional<std::int64_t> pid;
    bool overrideRedirect = false;
    bool managed = false;        // listed by the window manager (_NET_CLIENT_LIST_STACKING)
    bool normalType = false;     // _NET_WM_WINDOW_TYPE is NORMAL or DIALOG (or unset on a managed window)
    QString windowType;          // the first window type atom's name, "" when none
};

// Our own connection to the X server, separate from Qt's: global input monitors (XInput2 raw
// events on the root window), pointer queries, the EWMH window list, input shapes and root
// property changes. Main thread only.
class X11Session : public QObject {
    Q_OBJECT
public:
    // Connects to `display` (nullptr: $DISPLAY); nullptr when there is no X server.
    static std::unique_ptr<X11Session> open(const char* display = nullptr);
    ~X11Session() override;

    xcb_connection_t* connection() const { return m_connection; }
    std::uint32_t root() const { return m_root; }
    // The settings of the XSETTINGS manager of the first screen (the _XSETTINGS_SETTINGS property
    // of the owner of _XSETTINGS_S0) in their wire format; empty without a settings manager.
    QByteArray xsettings();
    int screenWidth() const { return m_screenWidth; }
    int screenHeight() const { return m_screenHeight; }
    bool hasXInput2() const { return m_xiOpcode != 0; }
    bool hasShape() const { return m_hasShape; }
    // The connection broke (the server went away); every query then answers nothing.
    bool hasFailed() const;

    // One round trip; nothing when the server does not answer.
    std::optional<X11PointerState> queryPointer();
    // Counts the pointer events (raw motion and buttons, and motion that reaches the root) read so
    // far; unchanged means the pointer device has not moved since. A warp by another client moves
    // no device and is counted only when its motion event reaches the root.
    std::uint64_t pointerActivity() const { return m_pointerActivity; }

    // Starts the global pointer monitor (raw button 1 and motion). Returns false without XInput2.
    bool startInputMonitor(std::function<void(const X11InputEvent&)> handler);
    void stopInputMonitor();
    // Key presses are selected only while asked for (an open shelf), and only the keysyms in
    // `interesting` are reported; every other key is dropped unread.
    void setKeyMonitoring(bool enabled, std::vector<std::uint32_t> interesting = {});
    // Reads the keyboard mapping for `interesting` ahead, selecting nothing: the first
    // setKeyMonitoring(true) with the same keysyms then waits for no answer of the server.
    void prepareKeyMonitoring(std::vector<std::uint32_t> interesting);
    bool isKeyMonitoring() const { return m_keysEnabled; }

    // Takes `keysym` pressed with Control alone (Caps Lock and Num Lock do not matter) from
    // whichever window has the keyboard, by a passive grab on the root, while `enabled`: no other
    // client sees the press, which is reported as a grabbed keyDown. Only keys that carry the
    // keysym on their first level are taken, so no other combination is touched. Nothing waits
    // for the server; where another client holds any of these combinations the server refuses,
    // and every part of the grab is then given back (isKeyGrabbed() turns false once the refusal
    // has been read). Turning it off, or on for another keysym, releases the grab.
    void setKeyGrab(bool enabled, std::uint32_t keysym = 0);
    bool isKeyGrabbed() const { return m_grab.active; }

    // Called when the root's _NET_CURRENT_DESKTOP names another desktop than before (the active
    // workspace changed); its first value and a value written again unchanged are no change.
    void setWorkspaceChangedHandler(std::function<void()> handler);

    // Mapped top-level windows, front to back: the window manager's stacking list plus mapped
    // override-redirect children of the root.
    std::vector<X11WindowInfo> windowList();
    // The window that holds the keyboard focus as the server has it now (a round trip to the
    // server only): 0 for none, 1 for the pointer's root (PointerRoot).
    std::uint32_t inputFocus();
    // The process of the window the window manager reports as active (_NET_ACTIVE_WINDOW).
    std::optional<std::int64_t> activeWindowPID();
    // The executable of a process, "" when unreadable.
    static QString executablePath(std::int64_t pid);

    // Limits where a window takes clicks (the XShape input region); an empty list takes none.
    // Nothing happens without the Shape extension.
    void setInputRegion(std::uint32_t window, const std::vector<QRect>& rects);
    // Clears the input region so the whole window takes clicks again.
    void clearInputRegion(std::uint32_t window);
    // Reads back the input region (tests).
    std::vector<QRect> inputRegion(std::uint32_t window);

    // Reads every event the connection has queued and dispatches them.
    void drain();

private:
    class AnswerWait;

    X11Session() = default;
    std::uint32_t atom(const char* name);
    // The window manager's current desktop; none before one names it.
    std::optional<std::uint32_t> currentDesktop();
    void desktopPropertyChanged();
    void selectRawEvents();
    void loadKeyboardMapping();
    void findInterestingKeys();
    std::vector<std::uint8_t> keycodesWithFirstLevel(std::uint32_t keysym) const;
    void grabKeys();
    void releaseKeyGrab();
    void dispatchPending();
    void catchUpOnInput();

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    std::uint8_t m_xiOpcode = 0;
    bool m_hasShape = false;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(const X11InputEvent&)> m_inputHandler;
    std::function<void()> m_workspaceHandler;
    std::optional<std::uint32_t> m_currentDesktop;
    bool m_monitoring = false;
    bool m_keysEnabled = false;
    bool m_keyboardMappingLoaded = false;
    bool m_leftDown = false;
    bool m_dispatchScheduled = false;
    std::uint64_t m_pointerActivity = 0;
    std::vector<std::uint32_t> m_interestingKeysyms;
    // The keyboard mapping as last read: `m_keysymsPerKeycode` keysyms from the setup's first keycode on.
    std::vector<std::uint32_t> m_keyboardMapping;
    int m_keysymsPerKeycode = 0;
    struct KeyGrab {
        bool active = false;
        std::uint32_t keysym = 0;
        std::vector<std::uint8_t> keycodes;
        // The requests that made it: a refusal is an error about one of them.
        std::uint32_t firstRequest = 0;
        std::uint32_t lastRequest = 0;
    } m_grab;
    std::unordered_map<std::uint32_t, std::uint32_t> m_keysymByKeycode;
    std::vector<X11InputEvent> m_pending;
    std::unordered_map<std::string, std::uint32_t> m_atoms;
    std::unordered_map<std::uint32_t, QString> m_atomNames;
};

} // namespace brevold
