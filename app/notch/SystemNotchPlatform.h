#pragma once

#include "app/notch/NotchPlatform.h"
#include "platform/audio/OutputVolumeWatch.h"
#include "platform/dbus/DesktopSettingsMonitor.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/x11/X11Session.h"
#include "platform/x11/X11WindowShapes.h"

#include <QObject>

#include <map>
#include <memory>

class QTimer;

namespace brevold {

// Delayed and repeating work on Qt timers of the main thread.
class QtNotchScheduler final : public QObject, public NotchScheduler {
    Q_OBJECT
public:
    explicit QtNotchScheduler(QObject* parent = nullptr) : QObject(parent) {}
    ~QtNotchScheduler() override;
    Handle schedule(double delay, std::function<void()> task) override;
    Handle repeat(double interval, double tolerance, std::function<void()> task) override;
    void cancel(Handle handle) override;

private:
    Handle m_next = 0;
    std::map<Handle, QTimer*> m_timers;
};

// The desktop as the notch controller sees it on Linux: X11 for the global pointer, raw input,
// the window list and input shapes; Qt for screens; D-Bus for session and sleep; PulseAudio for
// output volume changes. Without an X server (Wayland, offscreen) the global monitors are absent
// and the shelf opens only through the app's own paths.
class SystemNotchPlatform final : public QObject, public NotchPlatform {
    Q_OBJECT
public:
    // `x11` may be null (no X server). The D-Bus and audio watchers are optional.
    explicit SystemNotchPlatform(std::unique_ptr<X11Session> x11 = openDefaultX11(), QObject* parent = nullptr);
    ~SystemNotchPlatform() override;
    static std::unique_ptr<X11Session> openDefaultX11();

    X11Session* x11() const { return m_x11.get(); }
    // Screens are read from Qt unless a test fixes them.
    void setScreenOverride(std::function<NotchScreenSnapshot()> screens) { m_screenOverride = std::move(screens); }
    // Whether the session, sleep and screen-saver signals and the audio watcher are used.
    void setSystemWatchersEnabled(bool enabled) { m_systemWatchers = enabled; }

    QPointF mouseLocation() override;
    // Where the pointer is as of now, asked of the server even when an answer of a moment ago
    // would serve a motion: a press is reported where it happened.
    QPointF pressLocation();
    bool ownWindowAt(QPointF location) override;
    unsigned pressedMouseButtons() override;
    std::optional<std::int64_t> frontmostProcessID() override;
    bool isSystemProcess(std::int64_t pid) override;
    bool accessibilityTrusted() override;
    NotchScreenSnapshot screens() override;
    double primaryScreenHeight() override;
    int dragChangeCount() override;
    NotchDragBoard* dragBoard() override;
    bool optionKeyHeld() override;
    ShelfDisplayOptions displayOptions() override;
    void startMonitoring(NotchPlatformSink* sink) override;
    void stopMonitoring() override;
    void startBusMonitoring() override;
    void setKeyMonitoring(bool enabled) override;
    void prepareKeyMonitoring() override;
    void setSettingsKeyTaken(bool taken) override;
    bool deliversPointerMotion() override { return m_monitoringInput; }
    bool hasGlobalPointer() override { return m_x11 != nullptr; }
    void startAudioObservation(std::function<void()> changed) override;
    void stopAudioObservation() override;
    void setInputShape(QWidget* window, const QPainterPath& shape) override;
    // Whether the X server has the keyboard focus on one of this app's windows right now.
    bool serverFocusIsOurs() const;
    void setWindowShape(QWidget* window, const QPainterPath& body) override { setWindowShape(window, body, body); }
    void setWindowShape(QWidget* window, const QPainterPath& input, const QPainterPath& visible) override;
    bool hidesWindowsByShape() override;
    void setWindowHidden(QWidget* window, bool hidden) override;
    // Whether a compositing manager runs (as the window shapes last heard); false without X.
    bool compositing() const;
    void announceLayoutChanged(QWidget* view) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    const Clock& uptime() override;
    NotchScheduler& scheduler() override { return m_scheduler; }
    std::vector<WindowListEntry> onScreenWindows() override;
    std::optional<RunningApplicationInfo> application(std::int64_t pid) override;

    // The desktop's motion and contrast preferences (off until read, and without a portal).
    bool reduceMotion() const { return m_desktopSettings && m_desktopSettings->reduceMotion(); }
    bool increaseContrast() const { return m_desktopSettings && m_desktopSettings->increaseContrast(); }

    // The Qt screens as the notch geometry reads them.
    static NotchScreenSnapshot qtScreens();

private:
    void queryPointer(bool fresh = false);
    // Asks for the pointer again once the shared answer's moment is over, and reports where it is
    // when input came after that answer.
    void followUpPointer(double afterSeconds);
    X11WindowShapes* shapes();
    double pixelScale() const;
    void deliver(NotchEvent event);
    void watchScreens();
    void updateSettingsKeyGrab();
    void scheduleMidnight();

    std::unique_ptr<X11Session> m_x11;
    std::unique_ptr<X11WindowShapes> m_shapes; // opened with the first shaped window
    std::unique_ptr<NotchDragBoard> m_dragBoard;
    QtNotchScheduler m_scheduler;
    NotchPlatformSink* m_sink = nullptr;
    std::function<NotchScreenSnapshot()> m_screenOverride;
    bool m_systemWatchers = true;
    QPointF m_pointer;
    unsigned m_buttons = 0;
    std::uint32_t m_modifiers = 0;
    double m_pointerTime = -1;
    std::uint64_t m_pointerActivity = ~std::uint64_t(0);
    bool m_monitoringInput = false;
    bool m_pointerFollowUp = false;
    bool m_settingsKeyWanted = false;
    std::vector<QMetaObject::Connection> m_connections;
    std::unique_ptr<SessionMonitor> m_session;
    std::unique_ptr<DesktopSettingsMonitor> m_desktopSettings;
    std::unique_ptr<QObject> m_audio; // the output volume watch
    QTimer* m_midnight = nullptr;
    int m_clockFd = -1;
    QObject* m_watchContext = nullptr;
    // Owners of windows seen in the last window list: pid -> has a regular window.
    std::map<std::int64_t, bool> m_regularByPID;
};

} // namespace brevold
