#pragma once

// The launcher's own D-Bus client: just enough of the protocol to claim a name on the session bus
// and to make method calls with simple arguments to the name's owner. Plain C++ and POSIX, so that
// the launcher maps no D-Bus or systemd library. It connects over a Unix socket, authenticates with
// EXTERNAL and says Hello (both sent ahead with the first call, so the daemon answers all three in
// one go), and reads messages until the reply to the call arrives, with a deadline per call.
// Every byte from the bus is checked before use: a malformed or oversized message ends the
// connection with an error, never a read past the data.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevold {

class LaunchBus {
public:
    // A call's arguments, appended in order. Strings must be valid UTF-8 without NUL bytes (what
    // the bus accepts); an invalid one marks the body invalid and the call is not sent.
    class Body {
    public:
        Body& string(std::string_view value);                 // s
        Body& uint32(std::uint32_t value);                    // u
        Body& strings(const std::vector<std::string>& items); // as
        Body& emptyOptions();                                 // a{sv} without entries
        const std::string& signature() const { return m_signature; }
        const std::string& bytes() const { return m_bytes; }
        bool valid() const { return m_valid; }

    private:
        void align(std::size_t boundary);
        void putUint32(std::uint32_t value);
        void putString(std::string_view value);
        std::string m_bytes; // offsets count from the body's start, which the message aligns to 8
        std::string m_signature;
        bool m_valid = true;
    };

    struct Call {
        std::string destination;
        std::string path;
        std::string interface;
        std::string member;
        Body body;
    };

    struct Reply {
        bool ok = false;          // a method return arrived
        bool timedOut = false;    // nothing arrived before the deadline (the connection stays usable)
        std::string errorName;    // an error reply's name; empty when the call failed here
        std::string errorMessage; // the error reply's text, or why the call failed here
        std::string signature;    // the reply's body signature
        std::optional<std::string> firstString;   // the first argument, when it is a string
        std::optional<std::uint32_t> firstUint32; // the first argument, when it is a uint32
    };

    // A socket that an address names: a path, or a name in the abstract namespace.
    struct Endpoint {
        std::string name;
        bool abstract = false;
        bool operator==(const Endpoint&) const = default;
    };

    // The session bus's address: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; empty
    // without either.
    static std::string sessionBusAddress();
    // The Unix sockets of a D-Bus address, in order of preference (";"-separated alternatives,
    // "%XX"-escaped values); entries of other transports and malformed entries are left out.
    static std::vector<Endpoint> endpoints(std::string_view address);

    // The largest message accepted from the bus.
    static constexpr std::size_t kMaxMessageBytes = 8u << 20;

    LaunchBus() = default;
    ~LaunchBus();
    LaunchBus(const LaunchBus&) = delete;
    LaunchBus& operator=(const LaunchBus&) = delete;

    // Connects to the first endpoint of the address that accepts and queues the handshake, which
    // the first call completes. False when no endpoint accepts (`why` says the last failure).
    bool connect(std::string_view address, std::string* why = nullptr);
    // Takes over a connected stream socket (made non-blocking here) and queues the handshake;
    // false (and the socket closed) when it cannot be made non-blocking.
    bool adopt(int fd);

    // Sends the call and waits until its reply arrives or `timeout` has passed; other messages
    // (signals such as NameAcquired, stale replies) are skipped. A failure of the connection
    // itself closes it; later calls then fail at once.
    Reply call(const Call& call, std::chrono::milliseconds timeout);

    // The socket, -1 when closed.
    int fd() const { return m_fd; }
    // This connection's unique name, once the bus has answered Hello.
    const std::string& uniqueName() const { return m_uniqueName; }
    void close();

private:
    struct Incoming;
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Wait { ready, timedOut, failed };

    Wait flush(Deadline deadline);
    Wait fill(Deadline deadline);
    // After a send or receive failed with `error`: waits for `events` when the socket would block
    // (ready: try again), else fails the connection.
    Wait awaitSocket(int error, short events, Deadline deadline);
    Wait readAuthReply(Deadline deadline);
    Wait readMessage(Deadline deadline, Incoming& message);
    void fail(std::string why);
    std::uint32_t enqueue(const Call& call);

    int m_fd = -1;
    std::string m_out;
    std::string m_in;
    std::uint32_t m_nextSerial = 1;
    std::uint32_t m_helloSerial = 0;
    bool m_awaitingAuth = false;
    std::string m_uniqueName;
    std::string m_failure;
};

} // namespace brevold
