/*
 * Finds and spawns a capture tool on a pool thread, since searching PATH can block, then returns
 * to the main thread for the rest. There a ShelfScreenCaptureWait is given the window list and the
 * tool's pid, while a ToolReaper collects the process and reports its exit to that wait. The
 * wait's finished signal carries the outcome to the caller. The caller's context is checked just
 * before each call of its callback, so losing the context silences the result but does not stop
 * the reaping.
 */
#include "app/tools/ShelfScreenCapture.h"

#include "app/tools/model/ShelfScreenCaptureWait.h"
#include "platform/clock/Clock.h"
#include "platform/x11/X11Session.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

extern char** environ;

namespace brevold {

namespace {

struct Launch {
    pid_t pid = -1;
    // Passes to ToolReaper, which closes it. It is -1 when pidfd_open fails, and the reaper then
    // polls instead.
    int pidfd = -1;
    ScreenCaptureTool tool;
};

// Spawns the program with stdin, stdout and stderr on /dev/null, every other descriptor closed,
// default signals, in a session of its own.
pid_t spawnDetached(const QString& path, const QStringList& arguments) {
    // Owns the bytes that argv points into. It is filled completely before the first pointer is
    // taken, because growing the vector moves its strings and would leave earlier pointers
    // dangling.
    std::vector<std::string> storage{path.toStdString()};
    for (const QString& argument : arguments)
        storage.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The argument array must end with a null pointer; posix_spawn takes no count.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked mask and ignored signals both survive exec, so the child gets an empty mask and
    // the default action for every signal.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask, the default signals and the new session take effect only when their flags are
    // named here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, with 0 for success. The path is already
    // resolved, so PATH is not searched again.
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Finds and starts a tool (runs on a worker: it looks through PATH).
std::optional<Launch> launchFirstTool() {
    for (const ScreenCaptureTool& tool : ScreenCaptureTool::candidates(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        const QString path = QStandardPaths::findExecutable(tool.program);
        if (path.isEmpty())
            continue;
        const pid_t pid = spawnDetached(path, tool.arguments);
        if (pid <= 0)
            return std::nullopt; // found but could not be started: the capture fails
        // The child has not been waited for yet, so its pid cannot have passed to another process,
        // even if it has already exited.
        Launch launch{pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0)), tool};
        return launch;
    }
    return std::nullopt;
}

// Splits a property made of zero-separated strings: the first is returned, the next goes to
// `second`. For example "shot\0Shot\0" gives "shot" and "Shot". The limit of 256 counts 32-bit
// units, so up to 1024 bytes are read. Without a reply the result is empty and `second` is left
// untouched.
QString textProperty(xcb_connection_t* connection, std::uint32_t window, xcb_atom_t property, QString* second) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_STRING, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    const int length = xcb_get_property_value_length(reply);
    // Copies the bytes, which belong to the reply and go away with the free() below.
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)), length);
    std::free(reply);
    const QList<QByteArray> parts = value.split('\0');
    if (second)
        *second = parts.size() > 1 ? QString::fromLocal8Bit(parts.at(1)) : QString();
    return parts.isEmpty() ? QString() : QString::fromLocal8Bit(parts.at(0));
}

// Reaps the tool whenever it ends and tells the wait how it ended; deletes itself after.
class ToolReaper : public QObject {
public:
    // A pidfd turns readable when its process ends, so the event loop reports the exit without
    // blocking. The object has no parent: it lives until reap() has seen the end.
    ToolReaper(pid_t pid, int pidfd, QPointer<ShelfScreenCaptureWait> wait) : m_pid(pid), m_pidfd(pidfd), m_wait(wait) {
        if (pidfd >= 0) {
            auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this] { reap(); });
        } else {
            // Without a pidfd, look now and then.
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { reap(); });
            timer->start(250);
        }
    }
    ~ToolReaper() override {
        if (m_pidfd >= 0)
            ::close(m_pidfd);
    }

private:
    void reap() {
        int status = 0;
        // Does not block: 0 means the tool is still running. An error returns -1, which counts as
        // a failure below and also ends the reaper.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == 0)
            return;
        const bool succeeded = done == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // The wait may have finished and been deleted long before the tool exits; the QPointer is
        // null by then.
        if (m_wait)
            m_wait->toolExited(succeeded);
        // Deferred because this runs inside a signal of the notifier or timer, which are children
        // of this object.
        deleteLater();
    }

    pid_t m_pid;
    int m_pidfd;
    QPointer<ShelfScreenCaptureWait> m_wait;
};

// Static, so the reference handed to a wait stays valid however long that wait lives.
const UptimeClock& waitClock() {
    static const UptimeClock clock;
    return clock;
}

} // namespace

void ShelfScreenCapture::present(QObject* context, std::function<void(bool)> done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, done] {
        const std::optional<Launch> launch = launchFirstTool();
        // Queued to the application object's thread. The guard is only copied on the worker and is
        // tested back here.
        QMetaObject::invokeMethod(qApp, [guard, done, launch] {
            if (!launch) {
                if (guard)
                    done(false);
                return;
            }
            // Shared by the window-list function and the finished handler, so the connection stays
            // open as long as either needs it.
            std::shared_ptr<X11Session> x11(X11Session::open().release());
            ShelfScreenCaptureWait::WindowList windows = [x11]() -> std::optional<std::vector<CaptureWindow>> {
                // No value means the windows could not be read, which differs from an empty list.
                if (!x11 || x11->hasFailed())
                    return std::nullopt;
                const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(x11->connection(), 0, 8, "WM_CLASS");
                xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(x11->connection(), cookie, nullptr);
                // If the atom cannot be had, windows are still listed with their pids, but with
                // empty names.
                const xcb_atom_t wmClass = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
                std::free(atom);
                std::vector<CaptureWindow> list;
                for (const X11WindowInfo& info : x11->windowList()) {
                    CaptureWindow window;
                    window.pid = info.pid;
                    if (wmClass != XCB_ATOM_NONE)
                        window.instanceName = textProperty(x11->connection(), info.id, wmClass, &window.className);
                    list.push_back(window);
                }
                return list;
            };
            auto* wait = new ShelfScreenCaptureWait(windows, waitClock(), launch->tool.windowClass, launch->pid, qApp);
            new ToolReaper(launch->pid, launch->pidfd, wait);
            QObject::connect(wait, &ShelfScreenCaptureWait::finished, qApp, [guard, done, wait, x11](bool failed) {
                wait->deleteLater();
                if (guard)
                    done(!failed);
            });
            // Started last, so that the finished handler is already connected whenever the wait
            // ends.
            wait->start();
        });
    });
}

} // namespace brevold
