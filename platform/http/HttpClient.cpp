#include "platform/http/HttpClient.h"
#include "platform/http/HttpExchange.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>

namespace brevold {

namespace {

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

} // namespace

bool isLoopbackAddressLiteral(const QString& host) {
    QByteArray text = host.toLatin1();
    if (text.size() != host.size() || text.contains('\0'))
        return false;
    // An IPv6 literal may name its interface ("::1%lo"): the address is what counts.
    if (const qsizetype scope = text.indexOf('%'); scope >= 0 && text.contains(':'))
        text.truncate(scope);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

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
    std::atomic<int> running{0};
    std::unique_ptr<QThread> thread;

    // Aborts every running exchange without concluding it and ends the network thread; once only.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (!context) return;
            context = nullptr;
        }
        thread->quit();
        thread->wait();
    }

    // Runs `work` on the network thread; false when the client is stopping.
    bool post(std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (!context) return false;
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        return true;
    }
};

namespace {

class NetworkThread final : public QThread {
public:
    explicit NetworkThread(QObject* context) : m_context(context) {}

protected:
    void run() override {
        exec();
        // Exchanges still running are children of the context: they go with it, unconcluded.
        delete m_context;
    }

private:
    QObject* m_context;
};

} // namespace

// The context is made here and handed to the network thread before it starts, so that work can
// be posted to it at once: it waits in the thread's queue until the thread's loop runs. Nobody
// waits for the thread to start (the app's launch creates this client).
HttpClient::HttpClient() : d(std::make_shared<Impl>()) {
    auto* context = new QObject;
    auto thread = std::make_unique<NetworkThread>(context);
    thread->setObjectName(QStringLiteral("brevold-http"));
    context->moveToThread(thread.get());
    d->context = context;
    thread->start();
    d->thread = std::move(thread);
}

HttpClient::~HttpClient() {
    d->stop();
}

HttpClient& HttpClient::shared() {
    static HttpClient client;
    // A static outlives the application object, and Qt's TLS plugin goes with the application:
    // sockets and TLS state torn down after it find no TLS backend, and Qt says so on stderr
    // ("No TLS backend is available") as each program that made a request ends. The shared
    // client therefore stops, aborting what still runs, while the application is being destroyed.
    static const bool stopsWithApplication = [] {
        if (!QCoreApplication::instance()) return false;
        qAddPostRoutine([] { HttpClient::shared().d->stop(); });
        return true;
    }();
    Q_UNUSED(stopsWithApplication);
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
    auto exchange = std::make_shared<QPointer<HttpExchange>>();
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
        *exchange = startHttpExchange(std::move(request), conclude, impl->context);
        if (!*exchange) {
            HttpResult result;
            result.error = HttpError::unreachable;
            conclude(std::move(result));
        }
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
