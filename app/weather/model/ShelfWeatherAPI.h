#pragma once

#include "app/weather/model/ShelfWeatherRecords.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace brevold {

class Defaults;

// Why a weather service request failed.
enum class ShelfWeatherAPIError {
    badURL,            // no request URL could be made (an endpoint setting that is not https)
    badServerResponse, // no HTTP answer, or a status outside 200...299
    decoding,          // the body is not the expected JSON record
    timedOut,          // nothing arrived for the idle time, or the total time ran out
    tooLarge,          // the body passed its size limit
    cancelled,
    network,           // no connection, refused, reset, TLS failure and the like
};

// The answer of one GET: the HTTP status and body, or why there was none.
struct ShelfHttpAnswer {
    int status = 0;
    QByteArray body;
};
using ShelfHttpResult = std::variant<ShelfHttpAnswer, ShelfWeatherAPIError>;

// Ends a request early; its completion then never runs. Calling it after the end does nothing.
using ShelfCancel = std::function<void()>;

// What the client needs of the network: one plain GET of a URL. `stage` runs once with the
// answer on a worker thread (it decodes the body there) and returns what then runs on the main
// thread. The app's transport follows no redirects, keeps no cookies or cache, caps the body and
// applies the idle and total time limits.
using ShelfHttpStage = std::function<std::function<void()>(ShelfHttpResult)>;
using ShelfHttpGet = std::function<ShelfCancel(const QUrl& url, ShelfHttpStage stage)>;

template <typename T>
using ShelfWeatherResult = std::variant<T, ShelfWeatherAPIError>;

// The Open-Meteo city search and current-weather requests. Stateless: the endpoints come from
// the defaults (keys below) on every call and nothing is cached or retried.
namespace ShelfWeatherAPI {

// Defaults keys of the two endpoints (base URLs; https, or http to a loopback address).
inline const QString geocodingURLKey = QStringLiteral("weatherGeocodingURL");
inline const QString forecastURLKey = QStringLiteral("weatherForecastURL");
inline const QString defaultGeocodingURL = QStringLiteral("https://geocoding-api.open-meteo.com");
inline const QString defaultForecastURL = QStringLiteral("https://api.open-meteo.com");

// The weather data's terms of use and the city data's provider.
const QUrl& weatherAttributionURL();
const QUrl& cityAttributionURL();

// The search text trimmed of white space and line breaks and composed (NFC).
QString normalizedSearchText(const QString& text);
// User-perceived characters (grapheme clusters) of a text.
int characterCount(const QString& text);
// The English name sent for a Korean city name of the table ("서울" -> "Seoul"), else none.
std::optional<QString> koreanCityName(const QString& normalizedText);

// An endpoint base URL that may be used: https with a host, or http to a loopback address; the
// query and fragment dropped. None for anything else.
std::optional<QUrl> endpoint(const QString& baseURL);
// The endpoint of a defaults key (the built-in one when the key is absent or not a string).
std::optional<QUrl> endpoint(const Defaults& defaults, const QString& key, const QString& fallback);

// The request URL of a city search; none when the text is too short or too long (nothing is
// sent then).
std::optional<QUrl> searchURL(const QUrl& endpoint, const QString& text, const QString& language);
// The request URL of a current-weather request.
QUrl forecastURL(const QUrl& endpoint, const ShelfWeatherCoordinates& coordinates);
// A coordinate as the shortest fixed decimal that reads back as the same double, with at least one
// fraction digit: 37.57, 126.98, 37.0.
QString coordinateText(double degrees);

// The search answer's cities, filtered: a name, a populated-place code ("P..."), coordinates in
// range, each id once. A decoding error for a body that is not the expected record.
ShelfWeatherResult<std::vector<ShelfWeatherLocation>> decodeLocations(const QByteArray& body);
// The forecast answer's current reading.
ShelfWeatherResult<ShelfWeatherReading> decodeReading(const QByteArray& body);

// The two requests over a transport. Completions run once, on the main thread; a text of the
// wrong length completes with an empty list at once, without a request.
ShelfCancel searchLocations(const ShelfHttpGet& get, const Defaults& defaults, const QString& text, const QString& language,
                            std::function<void(ShelfWeatherResult<std::vector<ShelfWeatherLocation>>)> completion);
ShelfCancel currentWeather(const ShelfHttpGet& get, const Defaults& defaults, const ShelfWeatherCoordinates& coordinates,
                           std::function<void(ShelfWeatherResult<ShelfWeatherReading>)> completion);

} // namespace ShelfWeatherAPI

} // namespace brevold
