/*
 * Sends the release channel's requests through the shared HttpClient and turns each HttpResult
 * into a DistributionOutcome. read checks the address against the transport's base, fills in
 * headers, limit and time-outs, and sorts the result into a reply, one of the subsystem's errors
 * or a transport failure. downloadPackage builds on read: it asks for a running SHA-256 of the
 * body and lets the reply through only when both status and digest fit the release.
 */
#include "app/distribution/model/DistributionHTTP.h"

#include <sodium.h>

#include <memory>

namespace brevold::DistributionHTTP {

bool addressAllowed(const QUrl& url, const QUrl& base) {
    // An empty base refuses every address, so a build with no service configured sends nothing.
    if (!url.isValid() || url.isEmpty() || !base.isValid() || base.host().isEmpty())
        return false;
    // The port must be absent, not merely the default one: an address that spells out :443 gives
    // port() 443, not -1, and is refused.
    return url.scheme() == QLatin1String("https") && url.host() == base.host() && url.userName().isEmpty() &&
           url.password().isEmpty() && url.port() == -1 && !url.hasQuery() && !url.hasFragment();
}

HttpHeaders headersFor(const DistributionRequest& request) {
    // Qt would add an Accept-Language taken from the user's locale; the service learns nothing
    // of it.
    HttpHeaders headers = {{"User-Agent", "Brevold"}, {"Accept-Language", "*"}};
    if (!request.contentType.isEmpty())
        headers.emplace_back("Content-Type", request.contentType);
    return headers;
}

HttpCall read(const DistributionRequest& request, qint64 limit, QObject* receiver,
              std::function<void(DistributionOutcome)> done, const DistributionTransport& transport, bool hashBody) {
    if (!addressAllowed(request.url, transport.base)) {
        // Refused without a socket: the client turns down a URL that is not http(s) before its
        // network thread sees it, and answers later, never inside this call.
        HttpRequest refused;
        refused.url = QUrl(QStringLiteral("invalid:"));
        auto call = HttpClient::shared().send(std::move(refused), receiver, [done = std::move(done)](HttpResult) {
                                                  DistributionOutcome outcome;
                                                  // The client's own result is ignored: a refused
                                                  // address is reported as invalidResponse whatever
                                                  // the client says.
                                                  outcome.error = DistributionError::invalidResponse;
                                                  done(std::move(outcome));
                                              });
        return call;
    }
    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.body = request.body;
    http.headers = headersFor(request);
    http.bodyLimit = limit;
    http.readsErrorBodies = true;
    http.ownSession = true;
    http.connectOverride = transport.connectOverride;
    http.timeouts.idle = transport.idleTimeout;
    // A limit of 1024 or 16384 gets 25 s in total; the package limit of 67108864 gets 120 s.
    http.timeouts.total = transport.totalTimeout.count() > 0
                              ? transport.totalTimeout
                              : std::chrono::milliseconds(limit <= AppDistributionAPI::feedLimit ? 25000 : 120000);

    struct Hasher {
        crypto_hash_sha256_state state;
    };
    // Shared by the body observer, which feeds it chunk by chunk, and the completion handler,
    // which finishes it; the state lives as long as either still holds it.
    std::shared_ptr<Hasher> hasher;
    if (hashBody) {
        hasher = std::make_shared<Hasher>();
        crypto_hash_sha256_init(&hasher->state);
        http.bodyObserver = [hasher](const char* bytes, qsizetype size) {
            crypto_hash_sha256_update(&hasher->state, reinterpret_cast<const unsigned char*>(bytes),
                                      static_cast<unsigned long long>(size));
        };
    }
    return HttpClient::shared().send(std::move(http), receiver, [done = std::move(done), hasher](HttpResult result) {
        DistributionOutcome outcome;
        switch (result.error) {
        case HttpError::none:
            outcome.reply.status = result.response.status;
            outcome.reply.body = std::move(result.response.body);
            // Finishing consumes the hash state, so it happens once, and only for a transfer that
            // completed; otherwise sha256 stays unset.
            if (hasher) {
                std::array<unsigned char, 32> digest{};
                crypto_hash_sha256_final(&hasher->state, digest.data());
                outcome.reply.sha256 = digest;
            }
            break;
        case HttpError::tooLarge:
            outcome.error = DistributionError::tooLarge;
            break;
        case HttpError::invalidRequest:
            outcome.error = DistributionError::invalidResponse;
            break;
        default:
            outcome.transport = result.error;
            break;
        }
        done(std::move(outcome));
    });
}

HttpCall downloadPackage(const SignedAppRelease& release, QObject* receiver,
                         std::function<void(DistributionOutcome)> done, const DistributionTransport& transport) {
    DistributionRequest request;
    request.url = AppDistributionAPI::packageURL(transport.base, release);
    return read(request, AppDistributionAPI::packageLimit, receiver,
                [expected = release.sha256, done = std::move(done)](DistributionOutcome outcome) {
                    // ok() comes first so that earlier failures keep their own cause, and the
                    // digest is tested before it is dereferenced. hexDigest gives lower-case
                    // digits and the comparison is exact, so the release's digest must be
                    // lower-case too.
                    if (outcome.ok() && (outcome.reply.status != 200 || !outcome.reply.sha256 ||
                                         AppDistributionAPI::hexDigest(*outcome.reply.sha256) != expected)) {
                        outcome.error = DistributionError::authentication;
                        // Clears the body as well, so that bytes which failed the check never
                        // reach the caller.
                        outcome.reply = {};
                    }
                    done(std::move(outcome));
                },
                transport, true);
}

} // namespace brevold::DistributionHTTP
