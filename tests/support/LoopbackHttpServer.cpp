/*
 * Accepts connections on one thread and gives each a worker thread that reads a single request,
 * records it, asks the handler for a reply and sends it before closing. The threads share one
 * Impl, whose mutex guards the handler, the recorded requests, the counters and the list of open
 * sockets, while a condition variable wakes tests that wait for a count. A pipe serves as the stop
 * signal, polled beside the sockets so that blocked waits end early. The destructor depends on a
 * strict order: signal, join the acceptor, shut the sockets down, join the workers, close the
 * descriptors.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace brevold::test {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text that is empty or only blanks has no first character to keep, so the result is an empty
    // string.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Any other code still gets a phrase, so the status line keeps its three parts; the number
    // carries the meaning.
    default: return "Status";
    }
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    // Headers are searched in the order they arrived, and both names are lowered only for the
    // comparison, so the recorded spelling stays as the client sent it.
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

bool LoopbackConnection::writeHead(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    // serve() handles one request per connection and then closes it, so the client is told not to
    // reuse it.
    head += "Connection: close\r\n\r\n";
    return write(head);
}

LoopbackReply LoopbackReply::json(int status, std::string body) {
    LoopbackReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

// Only the script matters in such a reply: serve() tests it first and then ignores status, headers
// and body.
LoopbackReply LoopbackReply::withScript(std::function<void(LoopbackConnection&)> script) {
    LoopbackReply reply;
    reply.script = std::move(script);
    return reply;
}

LoopbackReply LoopbackReply::silence() {
    // The wait ends when the client closes or the server stops; five minutes is only the upper
    // bound.
    return withScript([](LoopbackConnection& connection) { connection.waitForPeerClose(std::chrono::minutes(5)); });
}

// State shared by the acceptor, the workers and the test's own thread. Descriptors, port and
// address are set before the acceptor starts and then only read, so they need no lock. Everything
// from handler down to peerCloses is used by several threads and is touched under the mutex.
struct LoopbackHttpServer::Impl {
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::uint16_t port = 0;
    std::string address;
    // Atomic because the loops test it without taking the mutex.
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Mutable so that the const getters and waits can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Handler handler;
    std::vector<RecordedRequest> requests;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> workers;
    // Sockets that a worker still owns; the destructor shuts these down to free workers blocked in
    // send or recv.
    std::vector<int> openFds;
    std::size_t connections = 0;
    std::size_t peerCloses = 0;

    // Polls `fd` for `events` and the wake pipe; true when `fd` is ready.
    bool waitFor(int fd, short events, int timeoutMs) const {
        pollfd fds[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
        while (true) {
            const int n = ::poll(fds, 2, timeoutMs);
            // A signal restarts the poll with the full timeout.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            // The stop signal is tested before the socket, so stopping wins even when data is
            // ready. A timeout, a poll error and a stop all give false; callers that must tell
            // them apart look at stopping.
            if (fds[1].revents) return false;
            return fds[0].revents != 0;
        }
    }

    void acceptLoop() {
        while (!stopping) {
            // With no timeout (-1), false here means the server is stopping or poll failed, and
            // both end the loop.
            if (!waitFor(listenFd, POLLIN, -1)) break;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The descriptor is listed before its worker starts, so the erase at the end of
            // serve() finds it. The worker needs this same mutex to record its request, so the
            // connection is counted before its request is.
            std::lock_guard lock(mutex);
            ++connections;
            openFds.push_back(fd);
            workers.emplace_back([this, fd] { serve(fd); });
            changed.notify_all();
        }
    }

    // A view of one socket for serve() and the reply scripts. It doesn't own the descriptor;
    // serve() closes it.
    class Connection final : public LoopbackConnection {
    public:
        Connection(Impl* impl, int fd) : m_impl(impl), m_fd(fd) {}
        bool write(std::string_view bytes) override {
            while (!bytes.empty()) {
                if (m_impl->stopping) return false;
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that would end the test process. send may take only part of the bytes, so the
                // loop drops what was sent and goes on with the rest.
                const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
        bool pause(std::chrono::milliseconds duration) override {
            pollfd fd{m_impl->wakeRead, POLLIN, 0};
            // Only the wake pipe is polled: 0 means the whole time passed, while a readable pipe
            // gives 1, hence false.
            return ::poll(&fd, 1, static_cast<int>(duration.count())) == 0;
        }
        bool waitForPeerClose(std::chrono::milliseconds timeout) override {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (std::chrono::steady_clock::now() < deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                // The time left is cut to whole milliseconds, so 0.4 ms becomes 0; the minimum of
                // 1 keeps the loop from spinning and keeps a negative value, which poll takes as
                // no limit, away from it.
                if (!m_impl->waitFor(m_fd, POLLIN | POLLRDHUP, static_cast<int>(std::max<long>(1, left.count())))) {
                    if (m_impl->stopping) return false;
                    continue;
                }
                char buffer[4096];
                // Bytes that still arrive are read and dropped, since the end of the stream shows
                // up only after them. MSG_DONTWAIT keeps a false wakeup from blocking past the
                // deadline.
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
                // A result of 0 is an orderly close; errors such as a reset count as a close too.
                // EAGAIN and EINTR say nothing about the peer, so the loop goes on.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    std::lock_guard lock(m_impl->mutex);
                    ++m_impl->peerCloses;
                    m_impl->changed.notify_all();
                    return true;
                }
            }
            return false;
        }

    private:
        Impl* m_impl;
        int m_fd;
    };

    // Reads one request head and its Content-Length body; nothing when the peer closes first.
    std::optional<RecordedRequest> readRequest(int fd) {
        std::string data;
        std::size_t headEnd = std::string::npos;
        char buffer[16384];
        // The head may come in several pieces, so the blank line is searched for in all data so
        // far.
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!waitFor(fd, POLLIN, 30000)) return std::nullopt;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            data.append(buffer, static_cast<std::size_t>(n));
            // Not a request line (a TLS hello, for one): answer as a plain HTTP server does.
            if (!std::isupper(static_cast<unsigned char>(data.front()))) {
                Connection(this, fd).write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                return std::nullopt;
            }
        }
        RecordedRequest request;
        std::string_view head(data.data(), headEnd);
        const auto lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const auto sp1 = line.find(' ');
        // The target lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these are
        // at 3 and 10, so six characters from 4 on give "/a?b=1". A line with fewer than two
        // spaces is dropped without being recorded.
        const auto sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
        request.method = std::string(line.substr(0, sp1));
        request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            // The head was cut before its closing blank line, so the last field has no line break
            // of its own; pos then moves past the end and stops the loop.
            if (next == std::string_view::npos) next = head.size();
            const std::string_view field = head.substr(pos, next - pos);
            const auto colon = field.find(':');
            if (colon != std::string_view::npos)
                request.headers.emplace_back(std::string(field.substr(0, colon)), trim(field.substr(colon + 1)));
            pos = next + 2;
        }
        std::size_t length = 0;
        if (auto value = request.header("Content-Length")) length = std::stoul(*value);
        // A read can run past the head, so the bytes after the four of the blank line already
        // belong to the body. Without a Content-Length nothing more is awaited.
        request.body = data.substr(headEnd + 4);
        while (request.body.size() < length) {
            if (!waitFor(fd, POLLIN, 30000)) return std::nullopt;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        return request;
    }

    void serve(int fd) {
        Connection connection(this, fd);
        if (auto request = readRequest(fd)) {
            Handler current;
            {
                std::lock_guard lock(mutex);
                requests.push_back(*request);
                // The handler is copied so it can run without the lock: it may call the server's
                // getters or setHandler(), and other connections aren't held up. The request is
                // recorded before the handler runs, so waitForRequests() can return before the
                // reply is sent.
                current = handler;
                changed.notify_all();
            }
            LoopbackReply reply = current ? current(*request) : LoopbackReply::json(404, "{}");
            if (reply.script) {
                reply.script(connection);
            } else {
                auto headers = reply.headers;
                if (reply.chunked) {
                    headers.emplace_back("Transfer-Encoding", "chunked");
                } else {
                    // An announced length above the real one makes the reply look cut off: with 3
                    // bytes of body and 10 announced, the client still misses 7 when the
                    // connection closes.
                    headers.emplace_back("Content-Length",
                                         std::to_string(reply.announcedLength.value_or(reply.body.size())));
                }
                if (connection.writeHead(reply.status, headers)) {
                    if (reply.chunked) {
                        constexpr std::size_t chunk = 16384;
                        char size[32];
                        bool alive = true;
                        for (std::size_t at = 0; alive && at < reply.body.size(); at += chunk) {
                            const std::size_t n = std::min(chunk, reply.body.size() - at);
                            std::snprintf(size, sizeof size, "%zx\r\n", n);
                            alive = connection.write(size) && connection.write(std::string_view(reply.body).substr(at, n)) &&
                                    connection.write("\r\n");
                        }
                        if (alive) connection.write("0\r\n\r\n");
                    } else {
                        connection.write(reply.body);
                    }
                }
            }
        }
        ::shutdown(fd, SHUT_WR);
        // Let the client read to the end before the socket goes.
        connection.waitForPeerClose(std::chrono::milliseconds(200));
        // The erase and the close share one lock, so the destructor can't shut down a descriptor
        // number that was closed here and since reused.
        std::lock_guard lock(mutex);
        openFds.erase(std::remove(openFds.begin(), openFds.end(), fd), openFds.end());
        ::close(fd);
    }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::string ipv4Address) : d(std::make_unique<Impl>()) {
    d->handler = std::move(handler);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    d->wakeRead = pipeFds[0];
    d->wakeWrite = pipeFds[1];
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free one, so servers can run side by side; getsockname reads
    // the choice back below.
    address.sin_port = 0;
    if (::inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("loopback server: not an IPv4 address");
    d->address = std::move(ipv4Address);
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d->listenFd, 64) != 0)
        throw std::runtime_error("loopback server: cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    d->port = ntohs(address.sin_port);
    // Started last, because the loop uses the descriptors set above. The socket is already
    // listening, so clients can connect as soon as the constructor returns.
    d->acceptor = std::thread([impl = d.get()] { impl->acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Set before the pipe is written, so a thread woken by the pipe finds the flag already true.
    d->stopping = true;
    // The byte is never read, so the pipe stays readable and this one write wakes every present
    // and later poll.
    [[maybe_unused]] const ssize_t n = ::write(d->wakeWrite, "x", 1);
    // With the acceptor gone, no new worker or socket can appear while the lists are handled
    // below.
    d->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(d->mutex);
        for (int fd : d->openFds) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so they can be joined without the mutex, which each worker
        // needs to finish serve().
        workers.swap(d->workers);
    }
    for (auto& worker : workers) worker.join();
    ::close(d->listenFd);
    ::close(d->wakeRead);
    ::close(d->wakeWrite);
}

std::uint16_t LoopbackHttpServer::port() const { return d->port; }

std::string LoopbackHttpServer::baseUrl() const { return "http://" + d->address + ":" + std::to_string(d->port); }

void LoopbackHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(d->mutex);
    d->handler = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(d->mutex);
    return d->requests;
}

std::size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(d->mutex);
    return d->requests.size();
}

std::size_t LoopbackHttpServer::connectionCount() const {
    std::lock_guard lock(d->mutex);
    return d->connections;
}

std::size_t LoopbackHttpServer::peerCloseCount() const {
    std::lock_guard lock(d->mutex);
    return d->peerCloses;
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->mutex);
    // Returns at once if the count is already reached, and false if it's still short at the
    // timeout.
    return d->changed.wait_for(lock, timeout, [&] { return d->requests.size() >= count; });
}

bool LoopbackHttpServer::waitForPeerCloses(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, timeout, [&] { return d->peerCloses >= count; });
}

std::string gzipCompress(std::string_view bytes) {
    z_stream stream{};
    // Adding 16 to the window size of 15 bits makes zlib write a gzip header and trailer instead
    // of its own format.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can take all
    // the input; the string is cut to the real size afterwards.
    out.resize(deflateBound(&stream, bytes.size()) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    return out;
}

} // namespace brevold::test
