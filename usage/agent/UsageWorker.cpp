/*
 * Starts a tool from an open descriptor with fork and execveat and returns its output or the
 * reason there is none. The public calls meet in the descriptor form of read(), which builds the
 * pipes, forks and learns over a close-on-exec pipe whether the launch worked. It then polls the
 * child's pidfd beside the cancellation descriptor until a deadline. Output is read only after a
 * clean exit; a child still running goes to ChildReaper together with its lease.
 */
#include "usage/agent/UsageWorker.h"

#include "usage/agent/ChildReaper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include "usage/control/Pidfd.h"
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brevold::UsageAgent::UsageWorker {
namespace {

// Owns one descriptor and closes it on destruction, so each early return in read() frees its
// pipes. release() gives the descriptor away without closing it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

Result failure(Failure f, int error = 0) { return {std::nullopt, f, error}; }

// Both ends must be empty on entry, since their old values are overwritten without being closed.
// O_CLOEXEC keeps the pipe out of programs that other threads start.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// In the forked child: only system calls from here to exec.
[[noreturn]] void execChild(int stdinFd, int stdoutFd, int stderrFd, int executableFd, int errorFd, char* const* argv) {
    // The signal mask and ignored signals survive exec, so without this reset the tool would
    // inherit those of the agent.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(stdinFd, 0) < 0 || ::dup2(stdoutFd, 1) < 0 || ::dup2(stderrFd, 2) < 0)
        goto fail;
    {
        // Both descriptors are first copied to 5 or above so that filling 3 and 4 cannot overwrite
        // a source. If errorFd were 3, putting the executable there directly would lose the error
        // pipe.
        const int exe = ::fcntl(executableFd, F_DUPFD_CLOEXEC, 5);
        const int err = ::fcntl(errorFd, F_DUPFD_CLOEXEC, 5);
        if (exe < 0 || err < 0 || ::dup3(exe, 3, O_CLOEXEC) < 0 || ::dup3(err, 4, O_CLOEXEC) < 0)
            goto fail;
        // Nothing but 0-2 reaches the tool: every other descriptor of the agent (other runs'
        // pipes included) is closed here.
        ::syscall(SYS_close_range, 5U, ~0U, 0U);
        ::syscall(SYS_execveat, 3, "", argv, environ, AT_EMPTY_PATH);
        if (errno == ENOENT) {
            // A script: its interpreter reopens it through /dev/fd/3, which must stay open.
            ::fcntl(3, F_SETFD, 0);
            ::syscall(SYS_execveat, 3, "", argv, environ, AT_EMPTY_PATH);
        }
        // The error pipe is descriptor 4 by now and the number in errorFd no longer refers to it,
        // so this path cannot share the fail label.
        const int error = errno;
        (void)!::write(4, &error, sizeof error);
        ::_exit(127);
    }
fail:
    const int error = errno;
    (void)!::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

Result read(int executableFd, const std::string& executablePath, std::int64_t maximumBytes,
            std::optional<std::string_view> lifetimeMarker, const std::shared_ptr<Cancellation>& cancellation,
            double timeLimit, std::shared_ptr<void> lease) {
    if (cancellation && cancellation->isCancelled())
        return failure(Failure::cancelled);

    Fd outRead, outWrite, inRead, inWrite, errRead, errWrite;
    if (!makePipe(outRead, outWrite))
        return failure(Failure::system, errno);
    if (lifetimeMarker) {
        if (!makePipe(inRead, inWrite))
            return failure(Failure::system, errno);
        // Nothing reads the pipe yet, so the marker must fit in its buffer or this write blocks.
        // Writing before the fork means the tool finds the marker waiting when it starts.
        if (!writeAll(inWrite.fd, *lifetimeMarker))
            return failure(Failure::system, errno);
    }
    // A descendant of the tool may still hold the write end after the tool exits; non-blocking
    // mode keeps the final read from waiting for it.
    const int flags = ::fcntl(outRead.fd, F_GETFL);
    if (flags < 0 || ::fcntl(outRead.fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return failure(Failure::invalidResponse);
    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.fd < 0 || !makePipe(errRead, errWrite))
        return failure(Failure::system, errno);

    // Built before the fork, because the child may not allocate: another thread could have held
    // the heap lock at that moment.
    std::string argv0 = executablePath;
    char* argv[] = {argv0.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0)
        return failure(Failure::system, errno);
    if (pid == 0)
        execChild(lifetimeMarker ? inRead.fd : devNull.fd, outWrite.fd, devNull.fd, executableFd, errWrite.fd, argv);

    // The parent's copy of errWrite has to go, or the read below would never see end of file.
    outWrite.reset();
    inRead.reset();
    devNull.reset();
    errWrite.reset();
    int launchError = 0;
    ssize_t n;
    do {
        // Blocks until the child execs or fails. A successful exec closes the pipe and gives 0
        // bytes; a failed launch gives a whole int holding errno.
        n = ::read(errRead.fd, &launchError, sizeof launchError);
    } while (n < 0 && errno == EINTR);
    errRead.reset();
    if (n == static_cast<ssize_t>(sizeof launchError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return failure(Failure::system, launchError);
    }

    Fd pidfd(pidfd::open(pid));
    if (pidfd.fd < 0) {
        // No pidfd: give up on the run, but still collect the child when it ends.
        std::thread([pid, lease = std::move(lease)] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        // Returning closes inWrite, so the tool sees end of input while the thread waits for it
        // and holds the lease.
        return failure(Failure::invalidResponse);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeLimit));
    std::optional<Failure> outcome;
    bool exitedCleanly = false;
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of ending the run early.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0) {
            outcome = Failure::timeout;
            break;
        }
        // poll skips a negative descriptor, so a run without a cancellation waits on the pidfd
        // alone.
        struct pollfd fds[2] = {{pidfd.fd, POLLIN, 0}, {cancellation ? cancellation->waitDescriptor() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(remaining, 60'000)));
        if (cancellation && cancellation->isCancelled()) {
            outcome = Failure::cancelled;
            break;
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            siginfo_t info {};
            int rc;
            do {
                rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd.fd), &info, WEXITED);
            } while (rc < 0 && errno == EINTR);
            // The child is reaped here; the empty pidfd tells the code below that there is nothing
            // to hand over.
            pidfd.reset();
            exitedCleanly = rc == 0 && info.si_code == CLD_EXITED && info.si_status == 0;
            if (!exitedCleanly)
                outcome = Failure::invalidResponse;
            break;
        }
    }

    // Finishing: the lifeline closes first, so a tool still running sees end of file.
    inWrite.reset();
    if (pidfd.fd >= 0)
        ChildReaper::shared().adopt(pidfd.release(), std::move(lease));
    if (outcome)
        return failure(*outcome);

    // One byte more than allowed is requested to detect excess: with a maximum of 100, a read of
    // 101 bytes is refused.
    const std::size_t limit = static_cast<std::size_t>(std::clamp<std::int64_t>(maximumBytes, 0, 1 << 20));
    std::string bytes(limit + 1, '\0');
    do {
        n = ::read(outRead.fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return failure(Failure::system, errno);
    // Also catches EAGAIN, where the pipe is empty but some process still holds its write end.
    if (n <= 0 || static_cast<std::int64_t>(n) > maximumBytes)
        return failure(Failure::invalidResponse);
    bytes.resize(static_cast<std::size_t>(n));
    return {std::move(bytes), std::nullopt, 0};
}

Result read(const std::filesystem::path& executable, std::int64_t maximumBytes,
            std::optional<std::string_view> lifetimeMarker, const std::shared_ptr<Cancellation>& cancellation,
            double timeLimit) {
    Fd fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return failure(Failure::system, errno);
    return read(fd.fd, executable.string(), maximumBytes, lifetimeMarker, cancellation, timeLimit);
}

} // namespace brevold::UsageAgent::UsageWorker
