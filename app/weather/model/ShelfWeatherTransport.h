#pragma once

#include "app/weather/model/ShelfWeatherAPI.h"
#include "platform/http/HttpClient.h"

#include <QObject>

namespace brevold {

// The weather and map features' GET over the app's HTTP client: no redirects, proxy, cache or
// cookies; a 1 MiB body limit; 8 s without data or 12 s in all end a request. Answers return to
// the thread that owns the transport (the main thread).
struct ShelfTransportLimits {
    HttpTimeouts timeouts{std::chrono::seconds(8), std::chrono::seconds(12)};
    qint64 bodyLimit = kHttpDefaultBodyLimit;
    HttpHeaders headers; // sent with every request (the map's User-Agent)
};

class ShelfWeatherTransport : public QObject {
    Q_OBJECT
public:
    using Limits = ShelfTransportLimits;

    explicit ShelfWeatherTransport(HttpClient& client, Limits limits = {}, QObject* parent = nullptr)
        : QObject(parent), m_client(client), m_limits(std::move(limits)) {}

    ShelfCancel get(const QUrl& url, ShelfHttpStage stage);
    // A function that calls `get` while the transport exists (and fails as cancelled after).
    ShelfHttpGet function();

    static ShelfWeatherAPIError errorFor(HttpError error);

private:
    HttpClient& m_client;
    Limits m_limits;
};

} // namespace brevold
