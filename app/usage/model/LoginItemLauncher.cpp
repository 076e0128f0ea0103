#include "app/usage/model/LoginItemLauncher.h"

#include "usage/control/UsageControl.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brevold {

std::unique_ptr<LoginItemExecutable> LoginItemExecutable::open(const std::filesystem::path& executable) {
    const int fd = ::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<LoginItemExecutable>(new LoginItemExecutable(fd, executable));
}

LoginItemExecutable::~LoginItemExecutable() { ::close(m_fd); }

bool LoginItemExecutable::satisfies(std::string_view identifier) const {
    return UsageControl::staticCodeSatisfies(m_fd, identifier);
}

namespace {

// In the forked child: only system calls from here to exec. The executable moves to fd 3
// (close-on-exec, so the program does not keep it), the error pipe to 4, everything above is
// closed, and the program is started from the descriptor.
[[noreturn]] void execChild(int executableFd, int errorFd, int devNull, char* const* argv) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int error = 0;
    if (::setsid() < 0 || ::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 || ::dup2(devNull, 2) < 0) {
        error = errno;
    } else {
        const int exe = ::fcntl(executableFd, F_DUPFD_CLOEXEC, 5);
        const int err = ::fcntl(errorFd, F_DUPFD_CLOEXEC, 5);
        if (exe < 0 || err < 0 || ::dup3(exe, 3, O_CLOEXEC) < 0 || ::dup3(err, 4, O_CLOEXEC) < 0) {
            error = errno;
        } else {
            ::syscall(SYS_close_range, 5U, ~0U, 0U);
            ::syscall(SYS_execveat, 3, "", argv, environ, AT_EMPTY_PATH);
            error = errno;
            errorFd = 4;
        }
    }
    (void)!::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

} // namespace

bool LoginItemExecutable::launch() const {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    std::string argv0 = m_path.string();
    char* argv[] = {argv0.data(), nullptr};
    // vfork: the child shares our memory until it execs, so no page table of the app is copied
    // and no thread of the app waits on that copy; the child makes only system calls.
    const int executableFd = m_fd, errorFd = pipeFds[1];
    const pid_t pid = ::vfork();
    if (pid == 0)
        execChild(executableFd, errorFd, devNull, argv);
    ::close(pipeFds[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return false;
    }
    int launchError = 0;
    ssize_t n;
    do {
        n = ::read(pipeFds[0], &launchError, sizeof launchError);
    } while (n < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // The login item ends by itself after one run; a thread waits for it so no zombie stays.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return n == 0;
}

} // namespace brevold
