#include "usage/agent/AgentProgram.h"

#include "platform/codesign/LoaderEnvironment.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brevold::UsageAgent {
namespace {

// The socket handed over by the service manager (LISTEN_PID/LISTEN_FDS protocol), or -1.
int activatedSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != ::getpid() || std::strcmp(fds, "1") != 0)
        return -1;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    constexpr int fd = 3;
    struct stat st {};
    int type = 0, domain = 0, listening = 0;
    socklen_t length = sizeof type;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return -1;
    length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return -1;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The app serves only an agent whose environment names no code of another's choosing, as the agent
// serves only such an app; a session passes its whole environment on (GTK_MODULES and the like,
// which this program never reads). Started with such names, the agent runs itself anew without
// them, in the same process (a service manager's socket and its LISTEN_PID stay valid).
void restartWithoutRefusedVariables() {
    std::vector<char*> kept;
    bool refused = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (codesign::LoaderEnvironment::refused(codesign::LoaderEnvironment::nameOf(*entry)))
            refused = true;
        else
            kept.push_back(*entry);
    }
    if (!refused)
        return;
    kept.push_back(nullptr);
    const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0)
        return;  // served as it is: the app refuses it, and says why
    char name[] = "tally-agent";
    char* argv[] = {name, nullptr};
    ::syscall(SYS_execveat, self, "", argv, kept.data(), AT_EMPTY_PATH);
    ::close(self);
}

} // namespace

int runAgentProgram(int argc, ServiceOptions options) {
    if (argc > 1)
        return 2;
    restartWithoutRefusedVariables();
    // Descriptors 0-2 must be taken, so no pipe or socket of ours ever lands on them.
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0)
            return 1;
    ::signal(SIGPIPE, SIG_IGN);

    int listenFd = activatedSocket();
    int lockFd = -1;
    if (listenFd < 0) {
        const auto endpoint = Endpoint::standard();
        if (!endpoint)
            return 1;
        listenFd = bindAgentSocket(*endpoint, lockFd);
        if (listenFd < 0)
            return 1;
    }
    UsageListener listener(listenFd, std::move(options));
    listener.run();
    return 0;
}

} // namespace brevold::UsageAgent
