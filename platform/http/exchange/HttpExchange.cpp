#include "platform/http/HttpExchange.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace brevold {

namespace {

std::mutex& resolverMutex() {
    static std::mutex mutex;
    return mutex;
}
HttpNameResolver& resolverSlot() {
    static HttpNameResolver resolver;
    return resolver;
}
HttpNameResolver httpNameResolverForTesting() {
    std::lock_guard lock(resolverMutex());
    return resolverSlot();
}

} // namespace

namespace {

// An HTTP/1.1 exchange of our own over one TCP or TLS connection made for it, on the network
// thread. Owning the bytes lets every part of the reply be bounded: the head (status line and
// header fields) by kHttpHeadLimit, a chunk-size line by a few bytes, the body by the request's
// limit, and the socket's read buffer by a fixed size, so a server that never ends a line costs
// no more memory than that.
class Exchange final : public HttpExchange {
public:
    Exchange(HttpRequest request, std::function<void(HttpResult)> conclude, QObject* parent)
        : HttpExchange(parent), m_request(std::move(request)), m_conclude(std::move(conclude)) {
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_request.timeouts.idle);
        m_total.setSingleShot(true);
        m_total.setInterval(m_request.timeouts.total);
        connect(&m_idle, &QTimer::timeout, this, [this] { timeOut(); });
        connect(&m_total, &QTimer::timeout, this, [this] { timeOut(); });
        m_idle.start();
        m_total.start();

        const bool tls = m_request.url.scheme() == QLatin1String("https");
        const auto& to = m_request.connectOverride;
        const QString host = to ? to->address : m_request.url.host();
        const quint16 port = to ? to->port : static_cast<quint16>(m_request.url.port(tls ? 443 : 80));
        if (tls) {
            connectTo(host, port, true);
            return;
        }
        // Plain HTTP carries keys and bodies in the clear: it goes to this machine only. The
        // decision is made on the address the connection is made to, never on the name (a name
        // such as "localhost" can resolve anywhere): the name is resolved here, the connection
        // goes to one of its loopback addresses as a literal, and nothing is sent when it has none.
        // A name may resolve to several loopback addresses ("localhost" to ::1, then 127.0.0.1)
        // while a local server listens on one of them only: each is tried in turn until one
        // accepts the connection.
        auto proceed = [this, port](const QList<QHostAddress>& addresses) {
            if (m_done) return;
            for (const QHostAddress& address : addresses)
                if (address.isLoopback()) m_loopbackAddresses.push_back(address.toString());
            if (m_loopbackAddresses.isEmpty()) {
                qWarning("HTTP: refused to send plain HTTP to %s: it is not this machine",
                         qPrintable(m_request.url.host()));
                finish(HttpError::unreachable);
                return;
            }
            m_plainPort = port;
            connectTo(m_loopbackAddresses.takeFirst(), port, false);
        };
        if (const QHostAddress literal(host); !literal.isNull()) {
            proceed(QList<QHostAddress>{literal});
        } else if (const auto resolver = httpNameResolverForTesting()) {
            QMetaObject::invokeMethod(this, [proceed, resolver, host] { proceed(resolver(host)); },
                                      Qt::QueuedConnection);
        } else {
            QHostInfo::lookupHost(host, this, [proceed](const QHostInfo& info) { proceed(info.addresses()); });
        }
    }

    ~Exchange() override {
        if (m_socket) m_socket->abort();
    }

    bool abandon() override {
        if (m_done) return false;
        m_done = true;
        stop();
        deleteLater();
        return true;
    }

private:
    enum class Phase { head, sizedBody, chunkSize, chunkData, chunkDataEnd, trailer, bodyToClose };

    void connectTo(const QString& host, quint16 port, bool tls) {
        if (tls) {
            auto* socket = new QSslSocket(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            if (m_request.connectOverride)
                for (const QByteArray& pem : m_request.connectOverride->extraCertificateAuthorities)
                    configuration.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            socket->setSslConfiguration(configuration);
            m_socket = socket;
        } else {
            m_socket = new QTcpSocket(this);
        }
        m_socket->setProxy(QNetworkProxy::NoProxy);
        m_socket->setReadBufferSize(kReadBufferSize);
        connect(m_socket, &QAbstractSocket::readyRead, this, [this] { onReadyRead(); });
        connect(m_socket, &QAbstractSocket::bytesWritten, this, [this] {
            if (!m_done) m_idle.start();
        });
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onClosed(); });
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // The end of the stream is handled once the socket is closed and drained.
            if (error == QAbstractSocket::RemoteHostClosedError) return;
            if (!m_connected && !m_loopbackAddresses.isEmpty()) {
                tryNextLoopbackAddress();
                return;
            }
            onFailure();
        });
        const QByteArray request = requestBytes();
        if (tls) {
            auto* socket = static_cast<QSslSocket*>(m_socket.data());
            connect(socket, &QSslSocket::encrypted, this, [this, request] {
                m_connected = true;
                m_socket->write(request);
            });
            // Certificate errors are never ignored: the handshake fails and so does the exchange.
            socket->connectToHostEncrypted(host, port, m_request.url.host());
        } else {
            connect(m_socket, &QAbstractSocket::connected, this, [this, request] {
                m_connected = true;
                m_socket->write(request);
            });
            m_socket->connectToHost(host, port);
        }
    }

    // The connection to one loopback address failed before anything was sent: the next one.
    void tryNextLoopbackAddress() {
        QTcpSocket* failed = m_socket;
        disconnect(failed, nullptr, this, nullptr);
        failed->abort();
        failed->deleteLater();
        m_socket = nullptr;
        connectTo(m_loopbackAddresses.takeFirst(), m_plainPort, false);
    }

    QByteArray requestBytes() const {
        QByteArray target = m_request.url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) target = "/";
        if (m_request.url.hasQuery()) target += '?' + m_request.url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray hostHeader = m_request.url.host(QUrl::FullyEncoded).toLatin1();
        if (hostHeader.contains(':')) hostHeader = '[' + hostHeader + ']';
        if (m_request.url.port() >= 0) hostHeader += ':' + QByteArray::number(m_request.url.port());

        // The caller's headers replace these defaults of the same name; framing is ours alone.
        HttpHeaders headers = {{"Host", hostHeader},
                               {"Connection", "close"},
                               // Bodies are never inflated: the limit counts every byte that
                               // arrives and a compression bomb stays the size it was sent.
                               {"Accept-Encoding", "identity"},
                               {"User-Agent", "Mozilla/5.0"}};
        auto named = [](const QByteArray& a, const char* b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
        for (const auto& field : m_request.headers) {
            const QByteArray& name = field.first;
            if (named(name, "Content-Length") || named(name, "Transfer-Encoding") || named(name, "Connection"))
                continue;
            const auto same = std::find_if(headers.begin(), headers.end(),
                                           [&](const auto& header) { return named(header.first, name.constData()); });
            if (same != headers.end() && same - headers.begin() < 4)
                same->second = field.second;
            else
                headers.emplace_back(name, field.second);
        }
        const bool sendsBody = !m_request.body.isEmpty() || m_request.method == "POST" ||
                               m_request.method == "PUT" || m_request.method == "PATCH";
        if (sendsBody) headers.emplace_back("Content-Length", QByteArray::number(m_request.body.size()));

        QByteArray bytes = m_request.method + ' ' + target + " HTTP/1.1\r\n";
        for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
        bytes += "\r\n";
        bytes += m_request.body;
        return bytes;
    }

    bool headArrived() const { return m_result.response.status != 0; }

    void onReadyRead() {
        if (m_done || !m_socket) return;
        m_idle.start();
        char buffer[16384];
        while (!m_done) {
            const qint64 read = m_socket->read(buffer, sizeof buffer);
            if (read <= 0) break;
            m_result.received += read;
            consume(buffer, read);
        }
    }

    // Feeds received bytes through the reply's phases.
    void consume(const char* bytes, qint64 size) {
        while (size > 0 && !m_done) {
            switch (m_phase) {
            case Phase::head:
            case Phase::chunkSize:
            case Phase::chunkDataEnd:
            case Phase::trailer: {
                const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<size_t>(size)));
                const qint64 taken = newline ? newline - bytes + 1 : size;
                const bool fields = m_phase == Phase::head || m_phase == Phase::trailer;
                const qint64 limit = fields ? kHttpHeadLimit : kLineLimit;
                if (m_line.size() + taken + (fields ? m_headSize : 0) > limit) {
                    finish(m_phase == Phase::head ? HttpError::headTooLarge : HttpError::interrupted);
                    return;
                }
                m_line.append(bytes, taken);
                bytes += taken;
                size -= taken;
                if (!newline) return;
                QByteArray line = m_line;
                m_line.clear();
                if (fields) m_headSize += line.size();
                if (line.endsWith('\n')) line.chop(1);
                if (line.endsWith('\r')) line.chop(1);
                if (m_phase == Phase::head) {
                    onHeadLine(line);
                } else {
                    onChunkLine(line);
                }
                break;
            }
            case Phase::sizedBody:
            case Phase::chunkData: {
                const qint64 taken = std::min(size, m_remaining);
                if (!keepBody(bytes, taken)) return;
                bytes += taken;
                size -= taken;
                m_remaining -= taken;
                if (m_remaining == 0) {
                    if (m_phase == Phase::sizedBody) {
                        finish(HttpError::none);
                        return;
                    }
                    m_phase = Phase::chunkDataEnd;
                }
                break;
            }
            case Phase::bodyToClose:
                if (!keepBody(bytes, size)) return;
                size = 0;
                break;
            }
        }
    }

    void onHeadLine(const QByteArray& line) {
        HttpResponse& response = m_head;
        // A NUL or a CR inside a line of the head has no meaning in HTTP and is where two readers
        // of one reply come to disagree: the reply is refused.
        if (line.contains('\0') || line.contains('\r')) {
            finish(HttpError::unreachable);
            return;
        }
        if (response.status == 0) {
            // The status line: "HTTP/1.x 200 Reason".
            const QList<QByteArray> parts = line.split(' ');
            bool number = false;
            const int status = parts.size() >= 2 ? parts[1].toInt(&number) : 0;
            if (!line.startsWith("HTTP/1.") || !number || status < 100 || status > 999 || parts[1].size() != 3) {
                finish(HttpError::unreachable);
                return;
            }
            response.status = status;
            m_headIsHttp10 = parts[0] == "HTTP/1.0";
            return;
        }
        if (!line.isEmpty()) {
            if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
                // An obsolete folded line continues the field before it. Not a field that frames
                // the body: a reader that does not unfold sees that field empty, and frames
                // another body.
                if (isFramingField(response.headers.back().first)) {
                    finish(HttpError::unreachable);
                    return;
                }
                response.headers.back().second += ' ' + line.trimmed();
                return;
            }
            const qsizetype colon = fieldNameEnd(line);
            if (colon <= 0) {
                finish(HttpError::unreachable);
                return;
            }
            response.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
            return;
        }
        // The blank line ends the head. An interim head (100 Continue and the like) is skipped.
        if (response.status < 200) {
            if (response.status == 101) {
                finish(HttpError::unreachable);
                return;
            }
            m_head = HttpResponse{};
            return;
        }
        m_result.response = std::move(m_head);
        onHead();
    }

    // The colon after a field line's name, or -1 when the line has no name before a colon. White
    // space in the name ("Content-Length : 5") is not HTTP: one reader takes such a field and
    // another drops it, so the line is taken as no field line at all.
    static qsizetype fieldNameEnd(const QByteArray& line) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return -1;
        for (qsizetype i = 0; i < colon; ++i)
            if (line[i] == ' ' || line[i] == '\t') return -1;
        return colon;
    }

    static bool isFramingField(const QByteArray& name) {
        return name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
               name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    }

    // The elements of every field of that name, in order, as one comma-separated list.
    static QList<QByteArray> listElements(const HttpResponse& response, const char* name) {
        QList<QByteArray> elements;
        for (const auto& field : response.headers) {
            if (field.first.compare(name, Qt::CaseInsensitive) != 0) continue;
            for (const QByteArray& element : field.second.split(',')) elements.push_back(element.trimmed());
        }
        return elements;
    }

    // Digits only, no sign, no space, no more than fit; -1 otherwise.
    static qint64 decimalLength(const QByteArray& text) {
        if (text.isEmpty() || text.size() > 18) return -1;
        qint64 value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    }

    enum class Framing { none, length, chunked, invalid, unknownCoding };

    // How the body is delimited. Only a reply whose framing can be read one way only is read:
    // Content-Length fields that disagree, a transfer coding beside a Content-Length (readers
    // differ in which of the two they follow), a transfer coding other than one "chunked" at the
    // end, or a transfer coding in an HTTP/1.0 reply leave no single reading.
    Framing framing(const HttpResponse& response, qint64& length) const {
        const auto named = [&](const char* name) {
            return std::any_of(response.headers.begin(), response.headers.end(), [name](const auto& field) {
                return field.first.compare(name, Qt::CaseInsensitive) == 0;
            });
        };
        if (named("Transfer-Encoding")) {
            if (m_headIsHttp10 || named("Content-Length")) return Framing::invalid;
            QList<QByteArray> codings = listElements(response, "Transfer-Encoding");
            codings.removeAll(QByteArray());
            if (codings.isEmpty()) return Framing::invalid;
            const auto chunked = [](const QByteArray& coding) { return coding.compare("chunked", Qt::CaseInsensitive) == 0; };
            const auto chunkedCount = std::count_if(codings.begin(), codings.end(), chunked);
            if (chunkedCount > 1 || (chunkedCount == 1 && !chunked(codings.back()))) return Framing::invalid;
            // Only chunked is read: any other coding (alone, or under chunked) cannot be undone here.
            return codings.size() == 1 && chunked(codings.front()) ? Framing::chunked : Framing::unknownCoding;
        }
        const QList<QByteArray> lengths = listElements(response, "Content-Length");
        if (lengths.isEmpty()) return Framing::none;
        // The same length repeated (a list, or several fields) is one length.
        length = decimalLength(lengths.front());
        if (length < 0) return Framing::invalid;
        for (const QByteArray& other : lengths)
            if (decimalLength(other) != length) return Framing::invalid;
        return Framing::length;
    }

    void onHead() {
        HttpResponse& response = m_result.response;
        qint64 length = -1;
        const Framing framing = this->framing(response, length);
        response.announcedLength = framing == Framing::length ? length : -1;
        const bool bodiless = m_request.method == "HEAD" || response.status == 204 || response.status == 304;
        if (!bodiless && framing == Framing::invalid) {
            finish(HttpError::unreachable);
            return;
        }
        if (!bodiless && framing == Framing::unknownCoding) {
            // A coding other than chunked cannot be framed without closing, and is not read.
            finish(HttpError::undecodable);
            return;
        }
        if (!response.isSuccess() && !m_request.readsErrorBodies) {
            finish(HttpError::none);
            return;
        }
        if (bodiless) {
            finish(HttpError::none);
            return;
        }
        if (framing == Framing::chunked) {
            m_phase = Phase::chunkSize;
            return;
        }
        if (framing == Framing::length) {
            if (length > m_request.bodyLimit) {
                finish(HttpError::tooLarge);
                return;
            }
            m_remaining = length;
            m_phase = Phase::sizedBody;
            if (length == 0) finish(HttpError::none);
            return;
        }
        m_phase = Phase::bodyToClose;
    }

    // A chunk-size line: hexadecimal digits only (no sign, no "0x", nothing before them), then
    // optionally blanks and extensions after a ";". -1 when it is not one.
    static qint64 chunkSize(const QByteArray& line) {
        qsizetype digits = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) ++digits;
        if (digits == 0 || digits > 15) return -1;
        qsizetype rest = digits;
        while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
        if (rest < line.size() && line[rest] != ';') return -1;
        if (line.contains('\0') || line.contains('\r')) return -1;
        return line.left(digits).toLongLong(nullptr, 16);
    }

    void onChunkLine(const QByteArray& line) {
        switch (m_phase) {
        case Phase::chunkSize: {
            const qint64 size = chunkSize(line);
            if (size < 0) {
                finish(HttpError::interrupted);
                return;
            }
            if (size == 0) {
                m_phase = Phase::trailer;
                m_headSize = 0;
                return;
            }
            if (m_result.response.body.size() + size > m_request.bodyLimit) {
                finish(HttpError::tooLarge);
                return;
            }
            m_remaining = size;
            m_phase = Phase::chunkData;
            return;
        }
        case Phase::chunkDataEnd:
            if (!line.isEmpty()) {
                finish(HttpError::interrupted);
                return;
            }
            m_phase = Phase::chunkSize;
            return;
        case Phase::trailer:
            // Trailer fields are read and dropped, in all no more than a head's limit; they are
            // held to the head's rules all the same.
            if (line.contains('\0') || line.contains('\r') ||
                (!line.isEmpty() && line.front() != ' ' && line.front() != '\t' && fieldNameEnd(line) <= 0)) {
                finish(HttpError::interrupted);
                return;
            }
            if (line.isEmpty()) finish(HttpError::none);
            return;
        default:
            return;
        }
    }

    // False once the exchange has ended (the body is too large).
    bool keepBody(const char* bytes, qint64 size) {
        QByteArray& body = m_result.response.body;
        if (body.size() + size > m_request.bodyLimit) {
            finish(HttpError::tooLarge);
            return false;
        }
        // Room for the whole allowed body at once: pages are only used as bytes arrive, and the
        // body is never copied while it grows. A declared length within the limit is all that
        // is reserved.
        if (body.capacity() == 0 && m_request.bodyLimit < (qint64(1) << 28)) {
            const qint64 announced = m_result.response.announcedLength;
            body.reserve((announced >= 0 ? std::min(announced, m_request.bodyLimit) : m_request.bodyLimit) + 1);
        }
        body.append(bytes, size);
        if (m_request.bodyObserver) m_request.bodyObserver(bytes, static_cast<qsizetype>(size));
        return true;
    }

    // The peer closed the connection: what is buffered is read first.
    void onClosed() {
        onReadyRead();
        if (m_done) return;
        if (!headArrived())
            finish(HttpError::unreachable);
        else
            finish(m_phase == Phase::bodyToClose ? HttpError::none : HttpError::interrupted);
    }

    void onFailure() {
        if (m_done) return;
        finish(headArrived() ? HttpError::interrupted : HttpError::unreachable);
    }

    void timeOut() {
        if (m_done) return;
        finish(headArrived() ? HttpError::interrupted : HttpError::timedOut);
    }

    void stop() {
        m_idle.stop();
        m_total.stop();
        if (m_socket) {
            disconnect(m_socket, nullptr, this, nullptr);
            m_socket->abort();
        }
    }

    void finish(HttpError error) {
        m_done = true;
        stop();
        m_result.error = error;
        if (error == HttpError::unreachable || error == HttpError::timedOut || error == HttpError::headTooLarge)
            m_result.response = HttpResponse{};
        if (error != HttpError::none) m_result.response.body = QByteArray();
        m_conclude(std::move(m_result));
        deleteLater();
    }

    static constexpr qint64 kReadBufferSize = 64 * 1024;
    // A chunk-size line or the line end after a chunk's data.
    static constexpr qint64 kLineLimit = 1024;

    HttpRequest m_request;
    std::function<void(HttpResult)> m_conclude;
    QPointer<QTcpSocket> m_socket;
    QTimer m_idle;
    QTimer m_total;
    Phase m_phase = Phase::head;
    QByteArray m_line;      // the line being received
    qint64 m_headSize = 0;  // head (or trailer) bytes in complete lines so far
    qint64 m_remaining = 0; // of the sized body or the current chunk
    HttpResponse m_head;    // the head being received (interim heads are dropped)
    HttpResult m_result;
    bool m_done = false;
    bool m_headIsHttp10 = false;
    // Plain HTTP: the loopback addresses of the name not tried yet, and the port.
    QStringList m_loopbackAddresses;
    quint16 m_plainPort = 0;
    // The connection is made (and encrypted): the request has gone out.
    bool m_connected = false;
};

} // namespace

void setHttpNameResolverForTesting(HttpNameResolver resolver) {
    std::lock_guard lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

HttpExchange* startHttpExchange(HttpRequest request, std::function<void(HttpResult)> conclude, QObject* parent) {
    return new Exchange(std::move(request), std::move(conclude), parent);
}

} // namespace brevold
