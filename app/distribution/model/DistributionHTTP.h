#pragma once

// The one HTTPS client of the release channel. Each call makes exactly one request to the
// distributor's service, with a byte limit the caller chooses: an address outside the service is
// refused before any socket opens, nothing is cached, no cookie or credential is kept or offered,
// no proxy is used, a redirect is never followed (the 3xx is the answer), the limit holds for the
// declared length and for every chunk, and the call ends in exactly one result.

#include "app/distribution/model/AppDistributionAPI.h"
#include "platform/http/HttpClient.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace brevold {

struct DistributionRequest {
    QByteArray method = "GET";
    QUrl url;
    QByteArray body;
    // Sent as Content-Type when set.
    QByteArray contentType;
};

struct DistributionReply {
    int status = 0;
    QByteArray body;
    // The SHA-256 of the body, computed while it arrived, when the call asked for it.
    std::optional<std::array<unsigned char, 32>> sha256;
};

struct DistributionOutcome {
    // The subsystem's own failure; none with a transport failure or a reply.
    std::optional<DistributionError> error;
    // What the transfer itself hit (connection, TLS, time-out), passed on; none otherwise.
    HttpError transport = HttpError::none;
    DistributionReply reply;

    bool ok() const { return !error && transport == HttpError::none; }
};

// Settings of the transport that only tests and the developer tool change.
struct DistributionTransport {
    // The service whose host alone is reachable; the configured one by default.
    QUrl base = AppDistributionAPI::baseURL();
    std::optional<HttpConnectOverride> connectOverride;
    std::chrono::milliseconds idleTimeout{15000};
    // Zero: 25 s for limits up to 16384 bytes, else 120 s.
    std::chrono::milliseconds totalTimeout{0};
};

namespace DistributionHTTP {

// Whether a request may go to `url`: https, exactly the service's host, and no user, password,
// port, query or fragment.
bool addressAllowed(const QUrl& url, const QUrl& base);

// The exact headers the request carries besides Host, Content-Length and Connection.
HttpHeaders headersFor(const DistributionRequest& request);

// One request; `done` runs once on the receiver's thread, unless the returned call is cancelled
// (which aborts the transfer) or the receiver is destroyed.
HttpCall read(const DistributionRequest& request, qint64 limit, QObject* receiver,
              std::function<void(DistributionOutcome)> done, const DistributionTransport& transport = {},
              bool hashBody = false);

// The release's package: a 200 whose SHA-256 equals the signed digest, else `authentication`;
// transfer failures and `tooLarge` pass through. The digest is taken as the bytes arrive.
HttpCall downloadPackage(const SignedAppRelease& release, QObject* receiver,
                         std::function<void(DistributionOutcome)> done, const DistributionTransport& transport = {});

} // namespace DistributionHTTP
} // namespace brevold
