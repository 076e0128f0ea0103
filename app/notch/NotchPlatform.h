#pragma once

#include "app/notch/NotchBayGeometry.h"
#include "app/notch/ShelfSystemSurface.h"
#include "app/shelf/ShelfTheme.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;
class QPainterPath;

namespace brevold {

class Clock;
class NotchDragBoard;

// Modifier flags of a notch event, numbered as the desktop event flags they stand for.
namespace NotchModifier {
inline constexpr std::uint32_t shift = 1u << 17;
inline constexpr std::uint32_t control = 1u << 18;
inline constexpr std::uint32_t option = 1u << 19; // Alt
inline constexpr std::uint32_t command = 1u << 20; // Super
inline constexpr std::uint32_t deviceIndependentMask = 0x1E0000;
} // namespace NotchModifier

// An input event seen by a global or local monitor.
struct NotchEvent {
    enum class Type { leftMouseDown, leftMouseUp, mouseMoved, leftMouseDragged, systemDefined, keyDown };
    Type type = Type::mouseMoved;
    QPointF location;              // global points, y up
    std::uint32_t modifierFlags = 0;
    // leftMouseDown: the display server's time of the press, when the platform knows it.
    std::optional<std::uint32_t> serverTime;
    // systemDefined: auxiliary control buttons carry subtype 8 and data1 = key code << 16 |
    // key state << 8 (0x0A down, 0x0B up); the source process is 0 when the system sent it.
    int subtype = 0;
    std::int64_t data1 = 0;
    std::optional<std::int64_t> sourcePID;
    // keyDown: the key code of the desktop's layout-independent numbering (Escape 53, Tab 48).
    int keyCode = -1;
};

// Workspace, session and application changes the controller reacts to.
enum class NotchEnvironmentChange {
    screenParameters,
    activeSpace,
    screensDidSleep,
    screensDidWake,
    systemWillSleep,
    systemDidWake,
    sessionDidResignActive,
    sessionDidBecomeActive,
    systemClock,
    calendarDay,
    systemTimeZone,
    accessibilityDisplayOptions,
    applicationDidBecomeActive,
    applicationDidResignActive,
};

class NotchPlatformSink {
public:
    virtual ~NotchPlatformSink() = default;
    virtual void handle(const NotchEvent& event) = 0;
    virtual void environmentChanged(NotchEnvironmentChange change) = 0;
};

// Delayed and repeating work on the main thread. Handles are never reused; cancelling an
// unknown or finished handle does nothing.
class NotchScheduler {
public:
    using Handle = std::uint64_t;
    virtual ~NotchScheduler() = default;
    // Runs `task` once after `delay` seconds of continuous time.
    virtual Handle schedule(double delay, std::function<void()> task) = 0;
    // Runs `task` every `interval` seconds; `tolerance` lets the system coalesce firings.
    virtual Handle repeat(double interval, double tolerance, std::function<void()> task) = 0;
    virtual void cancel(Handle handle) = 0;
};

// Everything of the desktop the notch controller reads or listens to.
class NotchPlatform : public SystemWindowSource {
public:
    ~NotchPlatform() override = default;

    // Pointer position in global points (y up) and the pressed buttons (bit 0: left).
    virtual QPointF mouseLocation() = 0;
    virtual unsigned pressedMouseButtons() = 0;
    // The process of the frontmost application; none when there is none.
    virtual std::optional<std::int64_t> frontmostProcessID() = 0;
    // Whether a process belongs to the system (media keys from other programs are ignored).
    virtual bool isSystemProcess(std::int64_t pid) = 0;
    virtual bool accessibilityTrusted() = 0;

    virtual NotchScreenSnapshot screens() = 0;
    // Height of the primary screen in points: converts y-up points to the desktop's y-down ones.
    virtual double primaryScreenHeight() = 0;

    // Counts changes of the drag clipboard (a new drag anywhere raises it).
    virtual int dragChangeCount() = 0;
    // The drag clipboard with its files; null where drags cannot be observed.
    virtual NotchDragBoard* dragBoard() { return nullptr; }
    // The Option (Alt) key is held now.
    virtual bool optionKeyHeld() { return false; }
    // Whether a window of this application (its tray icon, a menu, another of its windows) lies
    // at `location` (global points, y up): a press there is no press in another application.
    virtual bool ownWindowAt(QPointF location) {
        (void)location;
        return false;
    }
    // The accessibility display options of the desktop.
    virtual ShelfDisplayOptions displayOptions() { return {}; }

    // Global monitors, workspace and session notices. `stop` removes every one.
    virtual void startMonitoring(NotchPlatformSink* sink) = 0;
    virtual void stopMonitoring() = 0;
    // The watches that need the session and system buses (sleep, lock, screen saver, the desktop
    // portal's settings), started apart once monitoring runs: connecting to a bus waits for it.
    virtual void startBusMonitoring() {}
    // Whether the pointer can be followed outside the app's own windows (not under Wayland).
    // Without it the shelf behaves as with the manual hover placement.
    virtual bool hasGlobalPointer() { return true; }
    // Whether the monitors report every movement of the pointer device as it happens (then a
    // closed shelf need not be polled at the full hover rate).
    virtual bool deliversPointerMotion() { return false; }
    // Key-downs are observed only while asked for (the shelf is open).
    virtual void setKeyMonitoring(bool enabled) = 0;
    // Reads ahead what the first setKeyMonitoring(true) needs, so that it asks the server nothing.
    virtual void prepareKeyMonitoring() {}
    // While on, Ctrl+, typed in another application is taken from it and reported as a keyDown
    // (key code 43 with Control): an open shelf that does not have the keyboard hears it no other
    // way. The key is left alone while a window of this app has the keyboard, and where another
    // program holds it.
    virtual void setSettingsKeyTaken(bool taken) { (void)taken; }

    // Volume and mute changes of the built-in output.
    virtual void startAudioObservation(std::function<void()> changed) = 0;
    virtual void stopAudioObservation() = 0;

    // Limits the clicks a panel takes to a path in its own (y-down) coordinates; an empty
    // path takes the whole window again.
    virtual void setInputShape(QWidget* window, const QPainterPath& shape) = 0;
    // Cuts a panel to the body it draws (a path in its own y-down coordinates): clicks beside the
    // body reach the windows below, and where nothing blends transparent pixels (no compositing
    // manager) nothing beside it shows. An empty path shows and takes nothing.
    virtual void setWindowShape(QWidget* window, const QPainterPath& body) { setWindowShape(window, body, body); }
    // The same with what takes clicks (`input`) apart from what shows without a compositing
    // manager (`visible`): a part drawn near-transparent takes clicks and shows nothing there.
    virtual void setWindowShape(QWidget* window, const QPainterPath& input, const QPainterPath& visible) {
        (void)visible;
        setInputShape(window, input);
    }
    // Whether a closed panel may stay on screen hidden by its shape (setWindowHidden()): opening
    // it then only shows its content, without asking the window system to show a window.
    virtual bool hidesWindowsByShape() { return false; }
    // Hides a panel that stays on screen: it shows nothing and takes no clicks whatever its shape,
    // compositor or not. Shown again, it takes clicks in its shape at once and shows with the next
    // frame it paints.
    virtual void setWindowHidden(QWidget* window, bool hidden) {
        (void)window;
        (void)hidden;
    }
    // Tells assistive technology that the layout of `view` changed (screen readers re-read it).
    virtual void announceLayoutChanged(QWidget* view) = 0;

    virtual const Clock& uptime() = 0;
    virtual NotchScheduler& scheduler() = 0;
};

} // namespace brevold
