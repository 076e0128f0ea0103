/*
 * Runs one child process to completion, feeding its standard input and collecting its standard
 * output over two pipes. A single poll loop does both directions, because writing all the input
 * first could deadlock once the child blocks on a full output pipe. The same loop watches the
 * cancel flag, the deadline and the output limit. After it, the child is reaped, and killed
 * beforehand if the run was cut short.
 */
#include "platform/translation/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace brevold {

namespace {

// Setting the descriptor to -1 makes repeated closes harmless and lets the poll loop use it as an
// "is open" test.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

ChildProcessResult runChildProcess(const QStringList& argv, const QByteArray& input, qsizetype outputLimit,
                                   std::chrono::milliseconds timeout, const std::atomic<bool>& cancelled) {
    ChildProcessResult result;
    if (argv.isEmpty()) return result;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; the dup2
    // copies made for the child do not carry the flag. Early returns keep the initial spawnFailed
    // status.
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        closeFd(in[0]);
        closeFd(in[1]);
        return result;
    }
    std::vector<QByteArray> storage;
    for (const QString& arg : argv) storage.push_back(arg.toLocal8Bit());
    // Pointers are taken only after storage is complete, and storage must outlive the spawn call.
    std::vector<char*> args;
    for (QByteArray& arg : storage) args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group numbered by the child's own pid, which is what lets kill(-pid)
    // reach its descendants in that group.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals are inherited across exec, so the child gets an empty
    // mask and default SIGPIPE handling whatever the caller has set.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its copies of the child's ends: while it held out[1], reading would
    // never reach end of file.
    closeFd(in[0]);
    closeFd(out[1]);
    if (spawned != 0) {
        closeFd(in[1]);
        closeFd(out[0]);
        return result;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    qsizetype written = 0;
    // Closing at once gives the child end of file instead of leaving it waiting for input.
    if (input.isEmpty()) closeFd(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    result.status = ChildProcessResult::Status::exited;
    char buffer[65536];
    while (out[0] >= 0) {
        if (cancelled) {
            result.status = ChildProcessResult::Status::cancelled;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.status = ChildProcessResult::Status::timedOut;
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int count = in[1] >= 0 ? 2 : 1;
        // A short wait, so a cancel is seen within a few milliseconds.
        if (::poll(fds, count, 5) < 0 && errno != EINTR) break;
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // The pipe may accept only part: if 65536 of 100000 bytes go in, the next write starts
            // there with 34464 left. A hard error closes the input but output is still read.
            const ssize_t n = ::write(in[1], input.constData() + written, static_cast<size_t>(input.size() - written));
            if (n > 0) written += n;
            if (n < 0 && errno != EAGAIN && errno != EINTR) closeFd(in[1]);
            if (written >= input.size()) closeFd(in[1]);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                // Checked before appending, so output exactly at the limit is accepted. With a
                // limit of 262144 and 200000 bytes held, a 65536 byte chunk is refused.
                if (result.output.size() + n > outputLimit) {
                    result.status = ChildProcessResult::Status::outputTooLarge;
                    break;
                }
                result.output.append(buffer, n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeFd(out[0]);
            }
        }
    }
    closeFd(in[1]);
    closeFd(out[0]);
    if (result.status != ChildProcessResult::Status::exited) {
        ::kill(-pid, SIGKILL);
        result.output.clear();
    }
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    if (result.status != ChildProcessResult::Status::exited) {
        // Members of the group that outlived the leader go too.
        ::kill(-pid, SIGKILL);
    } else {
        // A child ended by a signal has no exit code and reports -1, so it cannot be taken for
        // success.
        result.exitCode = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }
    return result;
}

} // namespace brevold
