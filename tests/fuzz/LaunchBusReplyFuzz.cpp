// What the session bus sends the launcher's D-Bus client: the input is the server's whole answer
// to the client's handshake and two calls (authentication line, Hello's reply, signals, replies),
// after which the server hangs up.
#include "tests/fuzz/FuzzTarget.h"

#include "app/main/LaunchBus.h"

#include <algorithm>
#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

BREVOLD_FUZZ_TARGET(LaunchBusReply) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0)
        return 0;
    // Well within a socket's buffer, so that the whole answer is there before the client reads.
    const std::size_t length = std::min<std::size_t>(size, 64 * 1024);
    for (std::size_t sent = 0; sent < length;) {
        const ssize_t n = ::send(sockets[1], data + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    ::shutdown(sockets[1], SHUT_WR);
    brevold::LaunchBus bus;
    if (bus.adopt(sockets[0])) {
        brevold::LaunchBus::Call call{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", {}};
        call.body.string("app.brevold.Brevold").uint32(5);
        for (int i = 0; i < 2; ++i)
            (void)bus.call(call, std::chrono::seconds(1));
    }
    bus.close();
    ::close(sockets[1]);
    return 0;
}
