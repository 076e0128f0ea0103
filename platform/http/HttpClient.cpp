#include "platform/http/HttpClient.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace brevold {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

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

// Keeps no cookie and offers none.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool isSendableHeaderName(const QByteArray& name) {
    if (name.isEmpty()) return false;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == ':') return false;
    }
    return true;
}

bool isSendableHeaderValue(const QByteArray& value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
    }
    return true;
}

bool isValidRequest(const HttpRequest& request) {
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        request.url.host().isEmpty())
        return false;
    if (!isSendableHeaderName(request.method)) return false;
    for (const auto& [name, value] : request.headers) {
        if (!isSendableHeaderName(name) || !isSendableHeaderValue(value)) return false;
    }
    return true;
}

// Errors Qt raises for a response that arrived with an HTTP error status: the head is there and
// the exchange itself did not fail.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

void configureEphemeral(QNetworkAccessManager& manager) {
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setCookieJar(new RefusingCookieJar(&manager));
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false);
    manager.setAutoDeleteReplies(false);
}

} // namespace

struct HttpCall::State {
    std::mutex mutex;
    QObject* deliverer = nullptr; // on the receiver's thread; cleared by its destructor
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::function<void()> abort; // posts an abort to the network thread
};

namespace {

// Lives on the receiver's thread as the receiver's child, so that destroying the receiver
// cancels the call, and delivery never reaches a destroyed object.
class Deliverer final : public QObject {
public:
    Deliverer(std::shared_ptr<HttpCall::State> state, QObject* parent)
        : QObject(parent), m_state(std::move(state)) {}
    ~Deliverer() override {
        std::function<void()> abort;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->deliverer = nullptr;
            if (!m_state->finished.load()) {
                m_state->cancelled = true;
                abort = m_state->abort;
            }
        }
        if (abort) abort();
    }

private:
    std::shared_ptr<HttpCall::State> m_state;
};

} // namespace

void HttpCall::cancel() {
    if (!m_state) return;
    QObject* deliverer = nullptr;
    std::function<void()> abort;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.exchange(true)) return;
        deliverer = m_state->deliverer;
        abort = m_state->abort;
    }
    if (abort) abort();
    delete deliverer; // drops a delivery already queued to it
}

bool HttpCall::isActive() const {
    return m_state && !m_state->cancelled.load() && !m_state->finished.load();
}

struct HttpClient::Impl {
    std::mutex mutex;
    QObject* context = nullptr; // on the network thread; null once stopping
    QNetworkAccessManager* manager = nullptr;
    std::atomic<int> running{0};
    std::unique_ptr<QThread> thread;

    // Runs `work` on the network thread; false when the client is stopping.
    bool post(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (!context) return false;
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        return true;
    }
};

namespace {

// One exchange, on the network thread.
class Exchange final : public QObject {
public:
    Exchange(QNetworkAccessManager* manager, HttpRequest request, std::shared_ptr<HttpCall::State> call,
             std::function<void(HttpResult)> conclude, QObject* parent)
        : QObject(parent), m_request(std::move(request)), m_call(std::move(call)),
          m_conclude(std::move(conclude)) {
        if (m_request.ownSession) {
            manager = new QNetworkAccessManager(this);
            configureEphemeral(*manager);
        }
        QNetworkRequest r(m_request.url);
        if (const auto& to = m_request.connectOverride) {
            QUrl target = m_request.url;
            target.setHost(to->address);
            target.setPort(to->port);
            r.setUrl(target);
            r.setPeerVerifyName(m_request.url.host());
            r.setRawHeader("Host", m_request.url.host(QUrl::FullyEncoded).toLatin1());
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(to->extraCertificateAuthorities);
            r.setSslConfiguration(tls);
        }
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // An own session has no cache to bypass, so it does not ask proxies and servers for
        // fresh content either (no Cache-Control or Pragma header goes out).
        r.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       m_request.ownSession ? QNetworkRequest::PreferNetwork : QNetworkRequest::AlwaysNetwork);
        r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        r.setTransferTimeout(0);
        // Bodies are never inflated: asking for the identity coding also stops Qt from
        // decompressing a coded body that a server sends anyway, so the limit counts every byte
        // that arrives and a compression bomb stays the size it was sent.
        r.setRawHeader("Accept-Encoding", "identity");
        for (const auto& [name, value] : m_request.headers) r.setRawHeader(name, value);

        m_idle.setSingleShot(true);
        m_idle.setInterval(m_request.timeouts.idle);
        m_total.setSingleShot(true);
        m_total.setInterval(m_request.timeouts.total);
        connect(&m_idle, &QTimer::timeout, this, [this] { timeOut(); });
        connect(&m_total, &QTimer::timeout, this, [this] { timeOut(); });
        m_idle.start();
        m_total.start();

        if (m_request.url.scheme() != QLatin1String("http")) {
            send(manager, r);
            return;
        }
        // Plain HTTP carries keys and bodies in the clear: it goes to this machine only. The
        // decision is made on the address the connection is made to, never on the name (a name
        // such as "localhost" can resolve anywhere): the name is resolved here, the request is
        // sent to one of its loopback addresses as a literal, and nothing is sent when it has none.
        const QString host = m_request.connectOverride ? m_request.connectOverride->address : m_request.url.host();
        auto proceed = [this, manager, r](const QList<QHostAddress>& addresses) mutable {
            if (m_done) return;
            const auto loopback = std::find_if(addresses.begin(), addresses.end(),
                                               [](const QHostAddress& a) { return a.isLoopback(); });
            if (loopback == addresses.end()) {
                qWarning("HTTP: refused to send plain HTTP to %s: it is not this machine",
                         qPrintable(m_request.url.host()));
                finish(HttpError::unreachable);
                return;
            }
            QUrl target = r.url();
            target.setHost(loopback->toString());
            r.setUrl(target);
            if (!m_request.connectOverride) {
                QByteArray hostHeader = m_request.url.host(QUrl::FullyEncoded).toLatin1();
                if (m_request.url.port() >= 0) hostHeader += ':' + QByteArray::number(m_request.url.port());
                r.setRawHeader("Host", hostHeader);
            }
            send(manager, r);
        };
        if (const QHostAddress literal(host); !literal.isNull()) {
            proceed(QList<QHostAddress>{literal});
        } else if (const auto resolver = httpNameResolverForTesting()) {
            QMetaObject::invokeMethod(this, [proceed, resolver, host]() mutable { proceed(resolver(host)); },
                                      Qt::QueuedConnection);
        } else {
            QHostInfo::lookupHost(host, this, [proceed](const QHostInfo& info) mutable { proceed(info.addresses()); });
        }
    }

    // The reply goes before an own manager, which must outlive its replies.
    ~Exchange() override { delete m_reply; }

    // Aborts without concluding: the call was cancelled. False when it had concluded already.
    bool abandon() {
        if (m_done) return false;
        m_done = true;
        stop();
        deleteLater();
        return true;
    }

private:
    void send(QNetworkAccessManager* manager, const QNetworkRequest& r) {
        if (m_request.body.isEmpty() && m_request.method == "GET")
            m_reply = manager->get(r);
        else
            m_reply = manager->sendCustomRequest(r, m_request.method, m_request.body);
        m_reply->setParent(this);
        m_reply->setReadBufferSize(64 * 1024);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { onHead(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { onReadyRead(); });
        connect(m_reply, &QNetworkReply::uploadProgress, this, [this] { m_idle.start(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }

    bool headArrived() const { return m_result.response.status != 0; }

    void onHead() {
        if (m_done || headArrived()) return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        m_idle.start();
        HttpResponse& response = m_result.response;
        response.status = status.toInt();
        for (const auto& [name, value] : m_reply->rawHeaderPairs()) response.headers.emplace_back(name, value);
        bool parsed = false;
        const qint64 length = response.header("Content-Length").trimmed().toLongLong(&parsed);
        response.announcedLength = parsed && length >= 0 ? length : -1;
        if (!response.isSuccess() && !m_request.readsErrorBodies) {
            finish(HttpError::none);
        } else if (response.announcedLength > m_request.bodyLimit) {
            finish(HttpError::tooLarge);
        }
    }

    void onReadyRead() {
        if (m_done) return;
        onHead();
        if (m_done) return;
        m_idle.start();
        QByteArray& body = m_result.response.body;
        // Room for the whole allowed body at once: pages are only used as bytes arrive, and
        // the body is never copied while it grows.
        // A declared length within the limit is all that is reserved.
        if (body.capacity() == 0 && m_request.bodyLimit < (qint64(1) << 28)) {
            const qint64 announced = m_result.response.announcedLength;
            body.reserve((announced >= 0 ? std::min(announced, m_request.bodyLimit) : m_request.bodyLimit) + 1);
        }
        while (m_reply->bytesAvailable() > 0) {
            const qint64 room = m_request.bodyLimit - body.size();
            // One byte past the limit is enough to know the body is too large.
            const qint64 wanted = std::min<qint64>(m_reply->bytesAvailable(), room + 1);
            const qsizetype at = body.size();
            body.resize(at + wanted);
            const qint64 read = m_reply->read(body.data() + at, wanted);
            body.resize(at + std::max<qint64>(read, 0));
            if (read <= 0) break;
            if (read > room) {
                finish(HttpError::tooLarge);
                return;
            }
            if (m_request.bodyObserver) m_request.bodyObserver(body.constData() + at, static_cast<qsizetype>(read));
        }
    }

    void onFinished() {
        if (m_done) return;
        onHead();
        if (m_done) return;
        onReadyRead();
        if (m_done) return;
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error == QNetworkReply::NoError ||
            (headArrived() && !m_result.response.isSuccess() && isStatusError(error))) {
            finish(HttpError::none);
        } else if (headArrived() && error == QNetworkReply::UnknownContentError) {
            // Qt refuses a content coding it cannot inflate, or one that inflates far beyond
            // its compressed size.
            finish(HttpError::undecodable);
        } else if (headArrived()) {
            finish(HttpError::interrupted);
        } else {
            finish(HttpError::unreachable);
        }
    }

    void timeOut() {
        if (m_done) return;
        finish(headArrived() ? HttpError::interrupted : HttpError::timedOut);
    }

    void stop() {
        m_idle.stop();
        m_total.stop();
        if (m_reply) {
            disconnect(m_reply, nullptr, this, nullptr);
            m_reply->abort();
        }
    }

    void finish(HttpError error) {
        m_done = true;
        stop();
        m_result.error = error;
        if (error == HttpError::unreachable || error == HttpError::timedOut) m_result.response = HttpResponse{};
        if (error != HttpError::none) m_result.response.body = QByteArray();
        m_conclude(std::move(m_result));
        deleteLater();
    }

    HttpRequest m_request;
    std::shared_ptr<HttpCall::State> m_call;
    std::function<void(HttpResult)> m_conclude;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QTimer m_total;
    HttpResult m_result;
    bool m_done = false;
};

class NetworkThread final : public QThread {
public:
    explicit NetworkThread(HttpClient::Impl* impl) : m_impl(impl) {}
    QSemaphore ready;

protected:
    void run() override {
        QObject context;
        QNetworkAccessManager manager;
        configureEphemeral(manager);
        {
            std::lock_guard lock(m_impl->mutex);
            m_impl->context = &context;
            m_impl->manager = &manager;
        }
        ready.release();
        exec();
        // Exchanges still running are children of `context`: they go with it, unconcluded.
    }

private:
    HttpClient::Impl* m_impl;
};

} // namespace

void setHttpNameResolverForTesting(HttpNameResolver resolver) {
    std::lock_guard lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

HttpClient::HttpClient() : d(std::make_shared<Impl>()) {
    auto thread = std::make_unique<NetworkThread>(d.get());
    thread->setObjectName(QStringLiteral("brevold-http"));
    thread->start();
    thread->ready.acquire();
    d->thread = std::move(thread);
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(d->mutex);
        d->context = nullptr;
        d->manager = nullptr;
    }
    d->thread->quit();
    d->thread->wait();
}

HttpClient& HttpClient::shared() {
    static HttpClient client;
    return client;
}

int HttpClient::runningCount() const {
    return d->running.load();
}

HttpCall HttpClient::dispatch(HttpRequest request, QObject* receiver, Stage stage) {
    Q_ASSERT(receiver && receiver->thread() == QThread::currentThread());
    auto state = std::make_shared<HttpCall::State>();
    auto* deliverer = new Deliverer(state, receiver);
    state->deliverer = deliverer;

    // Hands the result to the receiver's thread, unless the call was cancelled meanwhile.
    auto deliver = [state](std::function<void()> work) {
        std::lock_guard lock(state->mutex);
        state->finished = true;
        if (!state->deliverer || state->cancelled.load()) return;
        QObject* target = state->deliverer;
        QMetaObject::invokeMethod(
            target,
            [state, target, work = std::move(work)] {
                if (state->cancelled.load()) return;
                {
                    std::lock_guard lock(state->mutex);
                    state->deliverer = nullptr;
                }
                target->deleteLater();
                work();
            },
            Qt::QueuedConnection);
    };
    auto conclude = [state, stage = std::move(stage), deliver, impl = std::weak_ptr<Impl>(d)](HttpResult result) mutable {
        if (auto client = impl.lock()) --client->running;
        if (state->cancelled.load()) return;
        // A small body is decoded at once; a large one on a worker, so the network thread goes on
        // reading the other exchanges meanwhile.
        if (result.response.body.size() <= 64 * 1024) {
            deliver(stage(std::move(result)));
            return;
        }
        QThreadPool::globalInstance()->start(
            [state, stage = std::move(stage), deliver, result = std::move(result)]() mutable {
                if (state->cancelled.load()) return;
                deliver(stage(std::move(result)));
            });
    };

    if (!isValidRequest(request)) {
        HttpResult result;
        result.error = HttpError::invalidRequest;
        ++d->running;
        conclude(std::move(result));
        return HttpCall(state);
    }

    // The exchange is made on the network thread; `abort` reaches it there by a weak pointer.
    auto exchange = std::make_shared<QPointer<Exchange>>();
    state->abort = [impl = std::weak_ptr<Impl>(d), exchange] {
        if (auto client = impl.lock()) {
            client->post([exchange, weak = std::weak_ptr<Impl>(client)] {
                if (*exchange && (*exchange)->abandon()) {
                    if (auto c = weak.lock()) --c->running;
                }
            });
        }
    };
    ++d->running;
    const bool posted = d->post([impl = d.get(), request = std::move(request), state, conclude, exchange]() mutable {
        if (state->cancelled.load()) {
            --impl->running;
            return;
        }
        *exchange = new Exchange(impl->manager, std::move(request), state, std::move(conclude), impl->context);
    });
    if (!posted) --d->running;
    return HttpCall(state);
}

HttpCall HttpClient::send(HttpRequest request, QObject* receiver, std::function<void(HttpResult)> done) {
    return dispatch(std::move(request), receiver, [done = std::move(done)](HttpResult result) -> std::function<void()> {
        return [done, result = std::move(result)]() mutable { done(std::move(result)); };
    });
}

} // namespace brevold
