#include "app/notch/SystemNotchPlatform.h"

#include "platform/audio/OutputVolumeWatch.h"
#include "platform/clock/Clock.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/x11/X11Session.h"
#include "app/notch/NotchFileDropPanel.h"
#include "app/notch/X11ToolSessionWorkspace.h"
#include "platform/x11/X11DragWatch.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRegion>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include <xcb/xcb.h>

namespace brevold {

// MARK: - Scheduler

QtNotchScheduler::~QtNotchScheduler() {
    for (auto& [handle, timer] : m_timers)
        delete timer;
}

NotchScheduler::Handle QtNotchScheduler::schedule(double delay, std::function<void()> task) {
    const Handle handle = ++m_next;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, handle, task = std::move(task)] {
        auto found = m_timers.find(handle);
        if (found == m_timers.end())
            return;
        found->second->deleteLater();
        m_timers.erase(found);
        task();
    });
    m_timers[handle] = timer;
    timer->start(std::max(0, static_cast<int>(std::lround(delay * 1000))));
    return handle;
}

NotchScheduler::Handle QtNotchScheduler::repeat(double interval, double tolerance, std::function<void()> task) {
    const Handle handle = ++m_next;
    auto* timer = new QTimer(this);
    // A coarse timer may move by up to 5 %, about the tolerance asked for at 30 Hz.
    timer->setTimerType(tolerance >= interval * 0.05 ? Qt::CoarseTimer : Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, std::move(task));
    m_timers[handle] = timer;
    timer->start(std::max(1, static_cast<int>(std::lround(interval * 1000))));
    return handle;
}

void QtNotchScheduler::cancel(Handle handle) {
    auto found = m_timers.find(handle);
    if (found == m_timers.end())
        return;
    found->second->stop();
    found->second->deleteLater();
    m_timers.erase(found);
}

// MARK: - Platform

namespace {

const QStringList& systemFolders() {
    static const QStringList folders{QStringLiteral("/usr/bin/"), QStringLiteral("/usr/sbin/"),
                                     QStringLiteral("/usr/lib/"), QStringLiteral("/usr/libexec/"),
                                     QStringLiteral("/bin/"), QStringLiteral("/sbin/"), QStringLiteral("/lib/")};
    return folders;
}

// Desktop programs that draw volume and brightness displays, and panels whose menus drop from
// the top edge, named by the identifiers the surface rules know.
std::optional<QString> bundleIdentifierForExecutable(const QString& path) {
    static const QStringList osd{QStringLiteral("gsd-media-keys"), QStringLiteral("csd-media-keys"),
                                 QStringLiteral("mate-settings-daemon"), QStringLiteral("xfce4-volumed-pulse"),
                                 QStringLiteral("xfce4-notifyd"), QStringLiteral("volumeicon"),
                                 QStringLiteral("pasystray"), QStringLiteral("xob"), QStringLiteral("plasmashell"),
                                 QStringLiteral("kded5"), QStringLiteral("xfce4-power-manager")};
    static const QStringList panels{QStringLiteral("xfce4-panel"), QStringLiteral("mate-panel"),
                                    QStringLiteral("lxpanel"), QStringLiteral("lxqt-panel"), QStringLiteral("tint2"),
                                    QStringLiteral("polybar"), QStringLiteral("budgie-panel"),
                                    QStringLiteral("cinnamon"), QStringLiteral("gnome-shell")};
    const QString name = QFileInfo(path).fileName();
    if (osd.contains(name))
        return QStringLiteral("com.apple.OSDUIHelper");
    if (panels.contains(name))
        return QStringLiteral("com.apple.controlcenter");
    return std::nullopt;
}

constexpr std::uint32_t kXF86AudioLowerVolume = 0x1008FF11;
constexpr std::uint32_t kXF86AudioMute = 0x1008FF12;
constexpr std::uint32_t kXF86AudioRaiseVolume = 0x1008FF13;
constexpr std::uint32_t kXF86MonBrightnessUp = 0x1008FF02;
constexpr std::uint32_t kXF86MonBrightnessDown = 0x1008FF03;
constexpr std::uint32_t kEscape = 0xff1b;
constexpr std::uint32_t kComma = 0x002c;

// Pointer warps by other programs move no input device and send no device events; they are
// caught by asking the server at least this often (seconds).
constexpr double kWarpCheck = 0.25;
// How long one answer about the pointer serves every question.
constexpr double kSharedAnswer = 0.002;

const UptimeClock& systemUptime() {
    static const UptimeClock clock;
    return clock;
}

} // namespace

std::optional<NotchBayGeometry> NotchBayGeometry::current() {
    return measure(SystemNotchPlatform::qtScreens());
}

std::unique_ptr<X11Session> SystemNotchPlatform::openDefaultX11() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return X11Session::open();
}

SystemNotchPlatform::SystemNotchPlatform(std::unique_ptr<X11Session> x11, QObject* parent)
    : QObject(parent), m_x11(std::move(x11)) {}

SystemNotchPlatform::~SystemNotchPlatform() {
    stopMonitoring();
    stopAudioObservation();
}

void SystemNotchPlatform::queryPointer(bool fresh) {
    const double now = systemUptime().now();
    const bool moved = m_x11 && m_x11->pointerActivity() != m_pointerActivity;
    if (!fresh && now - m_pointerTime < kSharedAnswer) {
        // One round trip answers position and buttons together, and a burst of motions (a fast
        // mouse, or input that waited for a busy app) is asked about once every 2 ms. Where the
        // burst ended is asked for once that moment is over: a pointer that comes to rest at the
        // notch must not wait for its next movement to be seen there.
        if (moved)
            followUpPointer(kSharedAnswer - (now - m_pointerTime));
        return;
    }
    if (!fresh && m_x11 && m_monitoringInput && !moved && now - m_pointerTime < kWarpCheck)
        return; // no device input since the last answer: the pointer is where it was
    m_pointerTime = now;
    const double H = primaryScreenHeight();
    if (m_x11) {
        m_pointerActivity = m_x11->pointerActivity();
        if (const auto state = m_x11->queryPointer()) {
            // X reports device pixels; Qt and the geometry work in device-independent points.
            const double scale = pixelScale();
            m_pointer = QPointF(state->x / scale, H - state->y / scale);
            m_buttons = state->leftButtonDown() ? 1u : 0u;
            m_modifiers = (state->shift() ? NotchModifier::shift : 0) | (state->control() ? NotchModifier::control : 0) |
                          (state->alt() ? NotchModifier::option : 0) | (state->super() ? NotchModifier::command : 0);
        }
        return;
    }
    const QPoint p = QCursor::pos();
    m_pointer = QPointF(p.x(), H - p.y());
    m_buttons = (QGuiApplication::mouseButtons() & Qt::LeftButton) ? 1u : 0u;
}

void SystemNotchPlatform::followUpPointer(double afterSeconds) {
    if (m_pointerFollowUp || !m_monitoringInput)
        return;
    m_pointerFollowUp = true;
    const std::chrono::milliseconds delay(static_cast<long long>(std::ceil(afterSeconds * 1000)));
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this] {
        m_pointerFollowUp = false;
        if (!m_monitoringInput || !m_x11 || m_x11->pointerActivity() == m_pointerActivity)
            return; // asked since: that answer saw the input
        const QPointF location = mouseLocation(); // asks again: the buttons come with it
        if (m_buttons & 1u)
            return; // a held button suspends the hover; its release is reported on its own
        NotchEvent event;
        event.type = NotchEvent::Type::mouseMoved;
        event.location = location;
        event.modifierFlags = m_modifiers;
        deliver(event);
    });
}

NotchDragBoard* SystemNotchPlatform::dragBoard() {
    if (!m_dragBoard && m_x11)
        m_dragBoard = X11NotchDragBoard::openDefault();
    return m_dragBoard.get();
}

int SystemNotchPlatform::dragChangeCount() {
    NotchDragBoard* board = dragBoard();
    return board ? board->changeCount() : 0;
}

bool SystemNotchPlatform::optionKeyHeld() {
    // Asked only while files are dragged: a fresh answer, key presses move no pointer device.
    if (m_x11) {
        const auto state = m_x11->queryPointer();
        return state && state->alt();
    }
    return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
}

ShelfDisplayOptions SystemNotchPlatform::displayOptions() {
    if (!m_desktopSettings)
        return {};
    return ShelfDisplayOptions{m_desktopSettings->reduceMotion(), m_desktopSettings->increaseContrast(), false};
}

double SystemNotchPlatform::pixelScale() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->devicePixelRatio() : 1.0;
}

QPointF SystemNotchPlatform::mouseLocation() {
    queryPointer();
    return m_pointer;
}

QPointF SystemNotchPlatform::pressLocation() {
    // An answer of a moment ago may have been given before another program warped the pointer
    // (a warp sends no device events), and the press, read while that answer was awaited, came
    // after the warp: it would be placed where the pointer no longer was.
    queryPointer(true);
    return m_pointer;
}

bool SystemNotchPlatform::ownWindowAt(QPointF location) {
    // The server's answer for the window under the point, looked up through the windows that
    // hold others (a tray host holds the icon).
    const QPoint at(qRound(location.x()), qRound(primaryScreenHeight() - location.y()));
    return QGuiApplication::topLevelAt(at) != nullptr;
}

unsigned SystemNotchPlatform::pressedMouseButtons() {
    queryPointer();
    return m_buttons;
}

std::optional<std::int64_t> SystemNotchPlatform::frontmostProcessID() {
    if (!m_x11)
        return std::nullopt;
    return m_x11->activeWindowPID();
}

bool SystemNotchPlatform::isSystemProcess(std::int64_t pid) {
    const QString path = X11Session::executablePath(pid);
    if (path.isEmpty())
        return false;
    for (const auto& folder : systemFolders())
        if (path.startsWith(folder))
            return true;
    return false;
}

bool SystemNotchPlatform::accessibilityTrusted() {
    return m_x11 != nullptr; // X11 needs no permission for global input; elsewhere there is none
}

NotchScreenSnapshot SystemNotchPlatform::qtScreens() {
    NotchScreenSnapshot snapshot;
    const auto screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || screens.isEmpty())
        return snapshot;
    const double H = primary->geometry().y() + primary->geometry().height();
    auto yUp = [H](const QRect& r) { return QRectF(r.x(), H - (r.y() + r.height()), r.width(), r.height()); };
    int chosen = -1;
    for (int i = 0; i < screens.size(); ++i) {
        QScreen* screen = screens[i];
        NotchScreen s;
        s.frame = yUp(screen->geometry());
        s.visibleFrame = yUp(screen->availableGeometry());
        s.displayNumber = static_cast<std::uint32_t>(i + 1);
        const QString name = screen->name();
        s.builtIn = name.startsWith(QLatin1String("eDP")) || name.startsWith(QLatin1String("LVDS")) ||
                    name.startsWith(QLatin1String("DSI"));
        s.displayBounds = QRectF(screen->geometry());
        if (s.builtIn && chosen < 0)
            chosen = i;
        if (screen == primary) {
            snapshot.mainDisplayID = static_cast<std::uint32_t>(i + 1);
            snapshot.mainDisplayBounds = QRectF(screen->geometry());
        }
        snapshot.screens.push_back(s);
    }
    QScreen* measured = screens[chosen < 0 ? 0 : chosen];
    // The top panel's strut stands for the menu bar.
    snapshot.statusBarThickness = std::max(0, measured->availableGeometry().top() - measured->geometry().top());
    return snapshot;
}

NotchScreenSnapshot SystemNotchPlatform::screens() {
    return m_screenOverride ? m_screenOverride() : qtScreens();
}

double SystemNotchPlatform::primaryScreenHeight() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return 0;
    return primary->geometry().y() + primary->geometry().height();
}

void SystemNotchPlatform::deliver(NotchEvent event) {
    if (m_sink)
        m_sink->handle(event);
}

void SystemNotchPlatform::startMonitoring(NotchPlatformSink* sink) {
    // Tool and keyboard sessions follow the desktop's active window (installed once).
    static const bool workspaceInstalled = [] {
        // The app installs its workspace before it builds the shelf; a host that did not gets it here.
        if (QGuiApplication::platformName() == QLatin1String("xcb") &&
            !dynamic_cast<X11ToolSessionWorkspace*>(&ShelfToolSessionWorkspace::current()))
            ShelfToolSessionWorkspace::setCurrent(X11ToolSessionWorkspace::openDefault());
        return true;
    }();
    (void)workspaceInstalled;
    stopMonitoring();
    m_sink = sink;
    m_watchContext = new QObject(this);
    if (m_x11) {
        m_monitoringInput = m_x11->startInputMonitor([this](const X11InputEvent& input) {
            NotchEvent event;
            const bool button = input.kind == X11InputKind::leftDown || input.kind == X11InputKind::leftUp;
            event.location = button ? pressLocation() : mouseLocation();
            event.modifierFlags = m_modifiers;
            switch (input.kind) {
            case X11InputKind::leftDown:
                event.type = NotchEvent::Type::leftMouseDown;
                event.serverTime = input.time;
                break;
            case X11InputKind::leftUp: event.type = NotchEvent::Type::leftMouseUp; break;
            case X11InputKind::moved: event.type = NotchEvent::Type::mouseMoved; break;
            case X11InputKind::leftDragged: event.type = NotchEvent::Type::leftMouseDragged; break;
            case X11InputKind::keyDown: {
                if (input.grabbed) {
                    // Control with the comma key, taken by the grab from whichever window had the keyboard.
                    if (input.keysym != kComma)
                        return;
                    event.type = NotchEvent::Type::keyDown;
                    event.keyCode = 43;
                    event.modifierFlags = NotchModifier::control;
                    break;
                }
                int code = -1;
                switch (input.keysym) {
                case kXF86AudioRaiseVolume: code = 0; break;
                case kXF86AudioLowerVolume: code = 1; break;
                case kXF86MonBrightnessUp: code = 2; break;
                case kXF86MonBrightnessDown: code = 3; break;
                case kXF86AudioMute: code = 7; break;
                default: break;
                }
                if (code >= 0) {
                    // The server sent it: there is no other program to check.
                    event.type = NotchEvent::Type::systemDefined;
                    event.subtype = 8;
                    event.data1 = (std::int64_t(code) << 16) | (0x0A << 8);
                    event.sourcePID = 0;
                } else if (input.keysym == kEscape) {
                    // The raw key reaches us wherever it was typed. One typed into a window of
                    // ours (the shelf, the settings, a sheet, a dialog, a menu) is that window's
                    // own: only an Escape in another application counts here.
                    if (QGuiApplication::focusWindow() || QApplication::activePopupWidget())
                        return;
                    event.type = NotchEvent::Type::keyDown;
                    event.keyCode = 53;
                } else {
                    return;
                }
                break;
            }
            }
            deliver(event);
        });
        m_x11->setWorkspaceChangedHandler([this] {
            if (m_sink)
                m_sink->environmentChanged(NotchEnvironmentChange::activeSpace);
        });
        if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            m_connections.push_back(connect(gui, &QGuiApplication::focusWindowChanged, m_watchContext,
                                            [this] { updateSettingsKeyGrab(); }));
        updateSettingsKeyGrab();
    }
    watchScreens();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        m_connections.push_back(connect(app, &QGuiApplication::applicationStateChanged, m_watchContext,
                                        [this](Qt::ApplicationState state) {
                                            if (!m_sink)
                                                return;
                                            if (state != Qt::ApplicationActive && serverFocusIsOurs())
                                                return;
                                            m_sink->environmentChanged(state == Qt::ApplicationActive
                                                                           ? NotchEnvironmentChange::applicationDidBecomeActive
                                                                           : NotchEnvironmentChange::applicationDidResignActive);
                                        }));
    }
    if (m_systemWatchers) {
        // The portal's settings are read once the buses are watched (startBusMonitoring); where
        // the portal does not say whether animations are on, the X server's settings do.
        m_desktopSettings = std::make_unique<DesktopSettingsMonitor>();
        if (m_x11)
            m_desktopSettings->setXSettingsEnableAnimations(
                DesktopSettingsMonitor::xsettingsEnableAnimations(m_x11->xsettings()));
        connect(m_desktopSettings.get(), &DesktopSettingsMonitor::changed, m_watchContext, [this] {
            if (m_sink)
                m_sink->environmentChanged(NotchEnvironmentChange::accessibilityDisplayOptions);
        });
        // Setting the clock cancels a timer armed with TFD_TIMER_CANCEL_ON_SET.
        m_clockFd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (m_clockFd >= 0) {
            auto arm = [fd = m_clockFd] {
                itimerspec spec{};
                spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
                ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
            };
            arm();
            auto* notifier = new QSocketNotifier(m_clockFd, QSocketNotifier::Read, m_watchContext);
            connect(notifier, &QSocketNotifier::activated, m_watchContext, [this, arm] {
                std::uint64_t expirations = 0;
                const ssize_t n = ::read(m_clockFd, &expirations, sizeof expirations);
                if (n < 0 && errno == ECANCELED && m_sink)
                    m_sink->environmentChanged(NotchEnvironmentChange::systemClock);
                arm();
            });
        }
        auto* zoneWatcher = new QFileSystemWatcher({QStringLiteral("/etc/localtime"), QStringLiteral("/etc")}, m_watchContext);
        auto zoneTarget = std::make_shared<QString>(QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget());
        auto zoneChanged = [this, zoneWatcher, zoneTarget] {
            const QString target = QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget();
            if (!zoneWatcher->files().contains(QStringLiteral("/etc/localtime")))
                zoneWatcher->addPath(QStringLiteral("/etc/localtime"));
            if (target == *zoneTarget)
                return;
            *zoneTarget = target;
            if (m_sink)
                m_sink->environmentChanged(NotchEnvironmentChange::systemTimeZone);
        };
        connect(zoneWatcher, &QFileSystemWatcher::fileChanged, m_watchContext, zoneChanged);
        connect(zoneWatcher, &QFileSystemWatcher::directoryChanged, m_watchContext, zoneChanged);
        scheduleMidnight();
    }
}

void SystemNotchPlatform::startBusMonitoring() {
    if (!m_systemWatchers || !m_watchContext || m_session)
        return;
    m_session = SessionMonitor::createDefault();
    connect(m_session.get(), &SessionMonitor::screenSaverActiveChanged, m_watchContext, [this](bool active) {
        if (m_sink)
            m_sink->environmentChanged(active ? NotchEnvironmentChange::screensDidSleep
                                              : NotchEnvironmentChange::screensDidWake);
    });
    connect(m_session.get(), &SessionMonitor::prepareForSleep, m_watchContext, [this](bool sleeping) {
        if (m_sink)
            m_sink->environmentChanged(sleeping ? NotchEnvironmentChange::systemWillSleep
                                                : NotchEnvironmentChange::systemDidWake);
    });
    connect(m_session.get(), &SessionMonitor::sessionActiveChanged, m_watchContext, [this](bool active) {
        if (m_sink)
            m_sink->environmentChanged(active ? NotchEnvironmentChange::sessionDidBecomeActive
                                              : NotchEnvironmentChange::sessionDidResignActive);
    });
    if (m_desktopSettings)
        m_desktopSettings->watch(QDBusConnection::sessionBus());
}

void SystemNotchPlatform::scheduleMidnight() {
    if (!m_midnight) {
        m_midnight = new QTimer(m_watchContext);
        m_midnight->setSingleShot(true);
        connect(m_midnight, &QTimer::timeout, m_watchContext, [this] {
            if (m_sink)
                m_sink->environmentChanged(NotchEnvironmentChange::calendarDay);
            scheduleMidnight();
        });
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // Re-evaluated at least hourly so a clock or zone change cannot push the day change away.
    m_midnight->start(static_cast<int>(std::clamp<qint64>(now.msecsTo(midnight) + 500, 1000, 3600 * 1000)));
}

void SystemNotchPlatform::watchScreens() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    auto changed = [this] {
        if (m_sink)
            m_sink->environmentChanged(NotchEnvironmentChange::screenParameters);
    };
    auto watch = [this, changed](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, m_watchContext, changed);
        connect(screen, &QScreen::availableGeometryChanged, m_watchContext, changed);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(app, &QGuiApplication::screenAdded, m_watchContext, [watch, changed](QScreen* screen) {
        watch(screen);
        changed();
    });
    connect(app, &QGuiApplication::screenRemoved, m_watchContext, changed);
    connect(app, &QGuiApplication::primaryScreenChanged, m_watchContext, changed);
}

void SystemNotchPlatform::stopMonitoring() {
    m_sink = nullptr;
    m_monitoringInput = false;
    if (m_x11) {
        m_x11->stopInputMonitor();
        m_x11->setKeyMonitoring(false);
        m_x11->setKeyGrab(false);
    }
    for (auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_session.reset();
    m_desktopSettings.reset();
    delete m_watchContext; // timers, notifiers and watchers with it
    m_watchContext = nullptr;
    m_midnight = nullptr;
    if (m_clockFd >= 0) {
        ::close(m_clockFd);
        m_clockFd = -1;
    }
}

namespace {
std::vector<std::uint32_t> monitoredKeys() {
    return {kXF86AudioRaiseVolume, kXF86AudioLowerVolume, kXF86AudioMute,
            kXF86MonBrightnessUp,  kXF86MonBrightnessDown, kEscape};
}
} // namespace

void SystemNotchPlatform::setKeyMonitoring(bool enabled) {
    if (!m_x11)
        return;
    m_x11->setKeyMonitoring(enabled, monitoredKeys());
}

void SystemNotchPlatform::prepareKeyMonitoring() {
    if (m_x11)
        m_x11->prepareKeyMonitoring(monitoredKeys());
}

void SystemNotchPlatform::setSettingsKeyTaken(bool taken) {
    m_settingsKeyWanted = taken;
    updateSettingsKeyGrab();
}

void SystemNotchPlatform::updateSettingsKeyGrab() {
    if (!m_x11)
        return;
    // A window of ours with the keyboard hears the key itself (and a field there may want it).
    m_x11->setKeyGrab(m_settingsKeyWanted && m_monitoringInput && !QGuiApplication::focusWindow(), kComma);
}

void SystemNotchPlatform::startAudioObservation(std::function<void()> changed) {
    if (!m_systemWatchers)
        return;
    m_audio = startOutputVolumeWatch(std::move(changed)); // null: no sound support at all
}

void SystemNotchPlatform::stopAudioObservation() {
    m_audio.reset();
}

bool SystemNotchPlatform::serverFocusIsOurs() const {
    // Qt takes the app for inactive when a window's focus-out is not followed by a focus-in to
    // another of its windows within a short time; on a loaded machine that focus-in can come
    // later than that. The server knows at once where the keyboard is: while it is on a window of
    // ours, nothing left the app (Qt reports it active again once the focus-in arrives).
    if (!m_x11)
        return false;
    const std::uint32_t focus = m_x11->inputFocus();
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return false;
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && static_cast<std::uint32_t>(window->winId()) == focus)
            return true;
    return false;
}

void SystemNotchPlatform::announceLayoutChanged(QWidget* view) {
    // Qt has no layout-changed event: as for the inline detail, the location change (AT-SPI
    // bounds-changed) makes screen readers re-read the view.
    if (!view)
        return;
    QAccessibleEvent event(view, QAccessible::LocationChanged);
    QAccessible::updateAccessibility(&event);
}

namespace {

// The rectangles that cover `path` scaled to device pixels; each closed part on its own, since
// joining them into one polygon would bridge the gaps between them.
std::vector<QRect> deviceRects(const QPainterPath& path, double scale) {
    QTransform transform;
    transform.scale(scale, scale);
    QRegion region;
    for (const QPolygonF& part : transform.map(path).toFillPolygons())
        region = region.united(QRegion(part.toPolygon()));
    return std::vector<QRect>(region.begin(), region.end());
}

} // namespace

void SystemNotchPlatform::setInputShape(QWidget* window, const QPainterPath& shape) {
    if (!m_x11 || !window || !window->windowHandle())
        return;
    const auto id = static_cast<std::uint32_t>(window->winId());
    if (shape.isEmpty()) {
        m_x11->clearInputRegion(id);
        return;
    }
    m_x11->setInputRegion(id, deviceRects(shape, window->devicePixelRatioF())); // in device pixels
}

X11WindowShapes* SystemNotchPlatform::shapes() {
    if (!m_x11)
        return nullptr;
    if (!m_shapes) {
        // The shapes go out on Qt's own connection, in order with the frames the windows send.
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        m_shapes = X11WindowShapes::open(nullptr, x11 ? x11->connection() : nullptr);
    }
    return m_shapes.get();
}

bool SystemNotchPlatform::hidesWindowsByShape() {
    return shapes() != nullptr;
}

void SystemNotchPlatform::setWindowHidden(QWidget* window, bool hidden) {
    if (!window || !shapes())
        return;
    m_shapes->setHidden(static_cast<std::uint32_t>(window->winId()), hidden);
    window->installEventFilter(this); // its frames tell when it shows again
}

void SystemNotchPlatform::setWindowShape(QWidget* window, const QPainterPath& body, const QPainterPath& drawn) {
    if (!window || !shapes())
        return;
    // The native window exists before its first showing, so that it is never mapped uncut.
    const auto id = static_cast<std::uint32_t>(window->winId());
    const double scale = window->devicePixelRatioF();
    // What shows keeps the body's anti-aliased rim and its outline, which reach half a pixel out.
    QPainterPathStroker rim;
    rim.setWidth(2);
    const QPainterPath visible = drawn.isEmpty() ? drawn : drawn.united(rim.createStroke(drawn));
    m_shapes->setShape(id, deviceRects(body, scale), deviceRects(visible, scale));
    window->installEventFilter(this); // installing it again only moves it to the front
}

bool SystemNotchPlatform::eventFilter(QObject* watched, QEvent* event) {
    // A frame is painted from the window down and then sent on Qt's connection: the shape as it is
    // now goes out with it. By the window's own paint event the backing store has waited for its
    // last frame, so nothing sends the shape alone before the frame's pixels.
    if (event->type() == QEvent::Paint && m_shapes && watched->isWidgetType())
        if (const WId id = static_cast<QWidget*>(watched)->internalWinId())
            m_shapes->frameStarting(static_cast<std::uint32_t>(id));
    return QObject::eventFilter(watched, event);
}

bool SystemNotchPlatform::compositing() const {
    return m_shapes && m_shapes->compositing();
}

const Clock& SystemNotchPlatform::uptime() {
    return systemUptime();
}

std::vector<WindowListEntry> SystemNotchPlatform::onScreenWindows() {
    std::vector<WindowListEntry> entries;
    m_regularByPID.clear();
    if (!m_x11)
        return entries;
    const std::int64_t self = ::getpid();
    const double scale = pixelScale();
    for (const auto& window : m_x11->windowList()) {
        if (window.pid) {
            bool& regular = m_regularByPID[*window.pid];
            regular = regular || (window.managed && window.normalType);
        }
        if (window.pid && *window.pid == self)
            continue; // our own panels never hold the shelf back
        // X has no window levels: every mapped window counts as level 0.
        const QRectF bounds(window.bounds.x() / scale, window.bounds.y() / scale, window.bounds.width() / scale,
                            window.bounds.height() / scale);
        entries.push_back(WindowListEntry{bounds, 0, window.opacity, window.pid});
    }
    return entries;
}

std::optional<RunningApplicationInfo> SystemNotchPlatform::application(std::int64_t pid) {
    const QString path = X11Session::executablePath(pid);
    if (path.isEmpty() || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return std::nullopt;
    RunningApplicationInfo info;
    info.isSystem = isSystemProcess(pid);
    auto found = m_regularByPID.find(pid);
    info.isRegular = found != m_regularByPID.end() && found->second;
    info.bundleIdentifier = bundleIdentifierForExecutable(path);
    return info;
}

} // namespace brevold
