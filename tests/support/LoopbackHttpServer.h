#pragma once

// An HTTP/1.1 server on 127.0.0.1 with a port of its own, for tests of HTTP clients. It runs on
// its own threads (one per connection), records every request it reads, and answers each with
// what the test's handler returns: a plain reply, or a script that writes bytes, waits and
// closes as the test needs (late heads, dripped or endless bodies, truncation, silence).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevold::test {

struct RecordedRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// The connection a reply script writes to.
class LoopbackConnection {
public:
    virtual ~LoopbackConnection() = default;
    // Writes all bytes; false once the peer is gone or the server stops.
    virtual bool write(std::string_view bytes) = 0;
    // A status line and headers (with "Connection: close" added), then the blank line.
    bool writeHead(int status, const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Waits, returning early (false) when the server stops.
    virtual bool pause(std::chrono::milliseconds duration) = 0;
    // Waits until the client closes its end; false on timeout or when the server stops.
    virtual bool waitForPeerClose(std::chrono::milliseconds timeout) = 0;
};

struct LoopbackReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent with Transfer-Encoding: chunked (chunks of 16 KiB) instead of Content-Length.
    bool chunked = false;
    // Announces this Content-Length instead of the body's size.
    std::optional<std::uint64_t> announcedLength;
    // When set, replaces all of the above: the script writes whatever it wants, then the
    // connection is closed.
    std::function<void(LoopbackConnection&)> script;

    static LoopbackReply json(int status, std::string body);
    static LoopbackReply withScript(std::function<void(LoopbackConnection&)> script);
    // Answers nothing and waits until the client gives up (recorded as a peer close).
    static LoopbackReply silence();
};

class LoopbackHttpServer {
public:
    using Handler = std::function<LoopbackReply(const RecordedRequest&)>;

    // Listens on 127.0.0.1:0 (or another IPv4 address of this machine, for tests inside a
    // network namespace of their own). Without a handler every request gets a 404.
    explicit LoopbackHttpServer(Handler handler = {}, std::string ipv4Address = "127.0.0.1");
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;
    // "http://<address>:<port>"
    std::string baseUrl() const;
    void setHandler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const;
    // Connections whose client closed while a script was waiting for it (silence, drip).
    std::size_t peerCloseCount() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitForPeerCloses(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Gzip of `bytes` (zlib), for compressed-reply tests.
std::string gzipCompress(std::string_view bytes);

} // namespace brevold::test
