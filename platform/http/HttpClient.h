#pragma once

// HTTP(S) exchanges for the whole app: HTTP/1.1 of our own over a TCP or TLS socket, on a network
// thread of its own. Every exchange is ephemeral and direct: one connection made for it and closed
// with it, redirects are never followed (a 3xx is the answer), no proxy is used whatever the
// environment says, nothing is cached, no cookie is sent or kept and no credential is ever
// offered. Only http and https URLs are accepted. Bodies are never decompressed (requests ask for
// the identity coding and a coded reply is passed on as it came), so the body limit counts every
// byte received and a compression bomb stays small. The response head (status line and header
// fields) is capped at kHttpHeadLimit bytes.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHostAddress;
class QObject;

namespace brevold {

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpTimeouts {
    // Longest wait for the next byte in either direction, before and after the response head.
    std::chrono::milliseconds idle{90000};
    // Longest time for the whole exchange, from sending to the last body byte.
    std::chrono::milliseconds total{120000};
};

inline constexpr qint64 kHttpDefaultBodyLimit = 1048576;
// Most bytes of a response head, from the status line to the blank line that ends the fields.
inline constexpr qint64 kHttpHeadLimit = 64 * 1024;

// Plain http exchanges are made with this machine only: the name is resolved, the connection
// goes to one of its loopback addresses, and a name with none (or another address) gets
// `unreachable` without a byte sent. https goes anywhere.

// Whether `host` (a URL's host as QUrl gives it) is an address literal of this machine's loopback
// (127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6). A name is never resolved: false.
bool isLoopbackAddressLiteral(const QString& host);

// Name resolution for plain http in tests (a name that resolves elsewhere); empty = the system's.
// Only programs that link the exchanges themselves (tests, not the app) can set one.
using HttpNameResolver = std::function<QList<QHostAddress>(const QString& name)>;
void setHttpNameResolverForTesting(HttpNameResolver resolver);

// Where a test sends an exchange instead of the URL's host: the URL keeps its host for the Host
// header and the certificate check, the connection goes to `address`:`port`, and the extra
// certificate authorities (PEM, any number in each entry) are trusted besides the system's. Only
// test programs set one.
struct HttpConnectOverride {
    QString address;
    quint16 port = 0;
    QList<QByteArray> extraCertificateAuthorities;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    HttpTimeouts timeouts;
    // Most decoded body bytes accepted; a larger announced length is refused before reading.
    qint64 bodyLimit = kHttpDefaultBodyLimit;
    // False: a status outside 200-299 ends the exchange at the head, the body is never read.
    bool readsErrorBodies = false;
    // True: no connection, TLS session or authentication may outlive the exchange. Every
    // exchange already has a connection of its own, made for it and closed with it.
    bool ownSession = false;
    // Sees every body byte as it is kept, on the network thread (to hash a download on the way).
    std::function<void(const char* bytes, qsizetype size)> bodyObserver;
    std::optional<HttpConnectOverride> connectOverride;
};

struct HttpResponse {
    int status = 0;
    // The Content-Length the server announced, or -1.
    qint64 announcedLength = -1;
    HttpHeaders headers;
    QByteArray body;

    // First header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

enum class HttpError {
    none,
    // Not an http/https URL, or a header name or value that cannot be sent as it stands.
    invalidRequest,
    // No response head: refused, name lookup, TLS failure, a reply that is not HTTP or whose
    // head frames its body more than one way (Content-Length fields that disagree, and the like).
    unreachable,
    // No response head within the idle or total time.
    timedOut,
    // The body (announced or decoded) is larger than the request's limit.
    tooLarge,
    // The body's content coding could not be read (kept for callers; bodies are not inflated),
    // or a transfer coding other than chunked.
    undecodable,
    // The head arrived, then the body failed: connection lost, truncated, idle or total time out.
    interrupted,
    // The response head grew past kHttpHeadLimit before it ended (a header line that never ends).
    headTooLarge,
};

struct HttpResult {
    HttpError error = HttpError::none;
    HttpResponse response; // status and headers are set whenever the head arrived
    // Bytes read from the connection (head, framing and body), whatever the outcome.
    qint64 received = 0;
    bool ok() const { return error == HttpError::none; }
};

// A running exchange. Cancelling it (on the thread that started it) aborts the transfer and
// guarantees its handler is not called; so does destroying the receiver given to `send`.
class HttpCall {
public:
    HttpCall() = default;
    void cancel();
    // True until the handler has run or the call was cancelled.
    bool isActive() const;

    struct State;
    explicit HttpCall(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

class HttpClient {
public:
    HttpClient();
    // Aborts every running exchange (their handlers are not called) and stops the network thread.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The app's one client, created on first use. Made while a QCoreApplication exists, it stops
    // (aborting what still runs, unconcluded) as that application is destroyed, so no socket or TLS
    // state outlives it and Qt's TLS plugin.
    static HttpClient& shared();

    // Starts an exchange. `done` runs once, on the receiver's thread (which must be the calling
    // thread and run an event loop), unless the call is cancelled or the receiver destroyed.
    HttpCall send(HttpRequest request, QObject* receiver, std::function<void(HttpResult)> done);

    // As above, with a decoding step that runs off the receiver's thread (parse the body there),
    // whose value is then handed to `done` on the receiver's thread.
    template <typename Decode, typename Done>
    HttpCall send(HttpRequest request, QObject* receiver, Decode decode, Done done) {
        return dispatch(std::move(request), receiver,
                        [decode = std::move(decode), done = std::move(done)](HttpResult result) mutable
                        -> std::function<void()> {
                            auto value = std::make_shared<decltype(decode(std::move(result)))>(
                                decode(std::move(result)));
                            return [done, value]() mutable { done(std::move(*value)); };
                        });
    }

    // Exchanges started and not yet finished (for tests and diagnostics).
    int runningCount() const;

    struct Impl;

private:
    using Stage = std::function<std::function<void()>(HttpResult)>;
    HttpCall dispatch(HttpRequest request, QObject* receiver, Stage stage);

    std::shared_ptr<Impl> d;
};

} // namespace brevold
