// A stand-in for the app, signed as the app (with the sandbox flag) but doing nothing the app
// does. Never installed.
//
//   usage-app-standin
//     Waits until its standard input ends (a signed program for an attacker to execute).
//   usage-app-standin idle SOCKET
//     A client that takes a place at the agent and then never speaks: connects, answers the
//     agent's nonce, asks for the version once and waits. Whenever the agent drops it, it
//     connects again 100 ms later. Prints "idle" each time it has its version reply; ends with
//     its input.
//   usage-app-standin once SOCKET
//     Connects once, answers the agent's nonce and asks for the version: prints "served" on the
//     reply, "refused" when the agent ends the connection first.
//
// Built a second time unsigned as usage-app-forgery: an attacker's program that behaves the same
// and, as it starts, appends "ran <pid>" to the file $BREVOLD_TEST_MARKER names.
#include "usage/control/AgentChannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace brevold::UsageAgent;

namespace {

// Waits for a message or the end of input; false once the input has ended.
bool waitFor(int fd, std::string& message) {
    message.clear();
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[1].revents)
        return false;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0)
        message.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

int idle(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            std::string message;
            for (;;) {
                if (!waitFor(fd, message))
                    return 0;
                if (message.empty())
                    break;  // dropped: come back
                if (const auto nonce = wire::parseHello(message)) {
                    sendMessage(fd, wire::hello(*nonce));
                    sendMessage(fd, wire::versionRequest());
                } else if (wire::parseVersionReply(message)) {
                    std::puts("idle");
                    std::fflush(stdout);
                }
            }
        }
        ::close(fd);
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, 100) > 0)
            return 0;
    }
}

int once(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 2;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        const ssize_t n = ::poll(&p, 1, -1) > 0 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
        if (n <= 0) {
            std::puts("refused");
            break;
        }
        const std::string message(buffer, static_cast<std::size_t>(n));
        if (const auto nonce = wire::parseHello(message)) {
            sendMessage(fd, wire::hello(*nonce));
            sendMessage(fd, wire::versionRequest());
        } else if (wire::parseVersionReply(message)) {
            std::puts("served");
            break;
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
#ifdef BREVOLD_TEST_FORGERY
    if (const char* marker = std::getenv("BREVOLD_TEST_MARKER")) {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string line = "ran " + std::to_string(::getpid()) + "\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
#endif
    if (argc == 3 && std::strcmp(argv[1], "idle") == 0)
        return idle(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "once") == 0)
        return once(argv[2]);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
