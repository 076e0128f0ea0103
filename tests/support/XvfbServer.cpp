/*
 * Runs an Xvfb child process and learns its display number through a pipe. start() first ends an
 * earlier server, then blocks until the number arrives, the pipe closes or the time runs out. A
 * positive m_pid marks a child still to be reaped; stop() reaps it and does nothing to processes
 * when there is none.
 */
#include "XvfbServer.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace brevold::test {

XvfbServer::~XvfbServer() {
    stop();
}

bool XvfbServer::start(int width, int height, int timeoutMs) {
    stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe2: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reports its display number on fd 3; dup2 clears close-on-exec there.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray screen = QStringLiteral("%1x%2x24").arg(width).arg(height).toLatin1();
    std::vector<const char*> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen.constData(), "-nolisten", "tcp",
                                  "-noreset", "+extension", "XInputExtension", "+extension", "SHAPE", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns the error number itself, so rc is read here, not errno.
    if (rc != 0) {
        ::close(fds[0]);
        m_error = QStringLiteral("cannot start Xvfb: %1").arg(QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    m_pid = pid;
    QByteArray number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The number may come in pieces: only the newline tells "9" from the start of "99".
    while (!number.endsWith('\n')) {
        // Counted from one fixed deadline, so a partial read does not extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // 0 is end of file: with the parent's write end closed, an Xvfb that exits early ends the
        // wait here.
        if (n <= 0)
            break;
        number.append(buffer, n);
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb did not report a display");
        stop();
        return false;
    }
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbServer::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Up to 50 waits of 20 ms, about a second, before SIGKILL.
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Already reaped: the pid may be reused, so the SIGKILL below must be skipped.
                m_pid = -1;
                break;
            }
            ::usleep(20000);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
    m_display.clear();
}

} // namespace brevold::test
