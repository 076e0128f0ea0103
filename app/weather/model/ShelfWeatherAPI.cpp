/*
 * Builds the requests for city search and current weather, and turns their JSON answers into
 * locations and readings. A call first resolves its base URL from the defaults, then builds the
 * full URL and passes it to the transport with a stage that checks the status and decodes the
 * body. When no request can be made, the completion is queued on the event loop instead, so
 * callers get their result asynchronously and a cancel function either way. Decoders return a
 * decoding error for malformed bodies rather than throwing.
 */
#include "app/weather/model/ShelfWeatherAPI.h"

#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"

#include <QTimeZone>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace brevold::ShelfWeatherAPI {

namespace {

// Both sides count length in UTF-16 units, so the text passes over without conversion. The ICU
// string makes its own copy and may outlive the argument.
icu::UnicodeString icuText(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}
QString qtText(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Percent-encodes a query value: everything but unreserved characters and ",", so "+" and "&"
// arrive as themselves and not as a blank or a new item.
QByteArray queryValue(const QString& value) { return QUrl::toPercentEncoding(value, ","); }

// Appends a path and query to a base URL. Trailing slashes of the base are removed first, so a
// base path of "/api/" and "/v1/search" give "/api/v1/search" and not a double slash. Only values
// are encoded; names must already be plain query text.
QUrl withPathAndQuery(const QUrl& endpoint, const QString& path, const std::vector<std::pair<const char*, QString>>& items) {
    QUrl url = endpoint;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    QByteArray query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += name;
        query += '=';
        query += queryValue(value);
    }
    // The query is already percent-encoded and thus pure ASCII. Strict mode takes it as it stands,
    // without trying to repair it.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    return isLoopbackAddressLiteral(host);
}

// Decodes on the transport's worker; the completion then runs on the main thread.
template <typename T>
ShelfHttpStage decodingStage(std::function<void(ShelfWeatherResult<T>)> completion,
                             ShelfWeatherResult<T> (*decode)(const QByteArray&)) {
    return [completion = std::move(completion), decode](ShelfHttpResult result) -> std::function<void()> {
        // Starts as a bad server response, which is what a status outside 200 to 299, such as 404,
        // leaves in place. The shared pointer lets the returned function be copied without copying
        // the decoded value.
        auto value = std::make_shared<ShelfWeatherResult<T>>(ShelfWeatherAPIError::badServerResponse);
        if (const auto* error = std::get_if<ShelfWeatherAPIError>(&result)) {
            *value = *error;
        } else {
            const auto& answer = std::get<ShelfHttpAnswer>(result);
            if (answer.status >= 200 && answer.status <= 299)
                *value = decode(answer.body);
        }
        return [completion, value] { completion(*value); };
    };
}

nlohmann::json parse(const QByteArray& body) {
    // With exceptions off, bad JSON gives a discarded value. It is not an object, so the
    // is_object() checks of the decoders catch it.
    return nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, /*allow_exceptions=*/false);
}

// Runs a completion from the main loop: callers never see it run inside their own call.
template <typename T>
ShelfCancel completeLater(std::function<void(ShelfWeatherResult<T>)> completion, ShelfWeatherResult<T> result) {
    // The flag is shared by the timer and the returned cancel function. Cancelling before the
    // timer fires suppresses the completion; cancelling later does nothing.
    auto alive = std::make_shared<bool>(true);
    QTimer::singleShot(0, [alive, completion = std::move(completion), result = std::move(result)] {
        if (*alive)
            completion(result);
    });
    return [alive] { *alive = false; };
}

} // namespace

const QUrl& weatherAttributionURL() {
    static const QUrl url(QStringLiteral("https://open-meteo.com/en/terms"));
    return url;
}

const QUrl& cityAttributionURL() {
    static const QUrl url(QStringLiteral("https://www.geonames.org/"));
    return url;
}

// Trims, then composes to NFC, so that Hangul typed as separate jamo equals the composed syllables
// in the city table and counts the same. If ICU fails, the text is still trimmed but not composed.
QString normalizedSearchText(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const QString trimmed = text.trimmed();
    if (U_FAILURE(status))
        return trimmed;
    const icu::UnicodeString composed = nfc->normalize(icuText(trimmed), status);
    return U_FAILURE(status) ? trimmed : qtText(composed);
}

// Counts user-perceived characters rather than UTF-16 units, so an emoji made of several code
// points counts once.
int characterCount(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // One iterator is kept per thread, as creating it is costly and it holds state while in use.
    // If creation failed, the count falls back to UTF-16 units.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator)
        return static_cast<int>(text.size());
    const icu::UnicodeString value = icuText(text);
    // The iterator refers to this string instead of copying it, so the string has to live until
    // the loop ends. The next call sets new text before stepping.
    iterator->setText(value);
    int count = 0;
    // Each step lands on the end of one character, so the number of steps is the count; empty text
    // ends at once with 0.
    for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next())
        ++count;
    return count;
}

// Matches the whole text only: "서울" gives "Seoul", while "서울시" gives none. The argument must
// already be normalized.
std::optional<QString> koreanCityName(const QString& normalizedText) {
    static const std::pair<const char16_t*, const char*> table[] = {
        {u"서울", "Seoul"},   {u"부산", "Busan"}, {u"대구", "Daegu"},  {u"인천", "Incheon"}, {u"광주", "Gwangju"},
        {u"대전", "Daejeon"}, {u"울산", "Ulsan"}, {u"세종", "Sejong"}, {u"제주", "Jeju"},
    };
    for (const auto& [korean, english] : table)
        if (normalizedText == QStringView(korean))
            return QString::fromLatin1(english);
    return std::nullopt;
}

// Accepts https to any host but plain http only to a loopback host, and refuses URLs with user
// info. Query and fragment are dropped, because callers add their own query to the base.
std::optional<QUrl> endpoint(const QString& baseURL) {
    QUrl url(baseURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return std::nullopt;
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

std::optional<QUrl> endpoint(const Defaults& defaults, const QString& key, const QString& fallback) {
    // The fallback stands in only for an absent value. A stored value that is refused gives none,
    // which the callers report as a bad URL.
    return endpoint(defaults.stringValue(key).value_or(fallback));
}

std::optional<QUrl> searchURL(const QUrl& endpoint, const QString& text, const QString& language) {
    const QString normalized = normalizedSearchText(text);
    const int count = characterCount(normalized);
    // The limits apply to the normalized text, so surrounding blanks don't help a single letter
    // pass.
    if (count < 2 || count > 100)
        return std::nullopt;
    const auto korean = koreanCityName(normalized);
    std::vector<std::pair<const char*, QString>> items = {
        {"name", korean.value_or(normalized)}, {"count", QStringLiteral("8")}, {"language", language}};
    // A name translated from Korean is narrowed to South Korea, so "부산" asks for "Busan" with "KR"
    // and can't bring up namesakes abroad.
    if (korean)
        items.emplace_back("countryCode", QStringLiteral("KR"));
    return withPathAndQuery(endpoint, QStringLiteral("/v1/search"), items);
}

// Writes the shortest fixed-point text that reads back as the same number, with a dot in any
// locale: 37.5 gives "37.5" and 127 gives "127.0". Values that are not finite, or too long for the
// buffer, give "0.0".
QString coordinateText(double degrees) {
    if (!std::isfinite(degrees))
        return QStringLiteral("0.0");
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, degrees, std::chars_format::fixed);
    if (error != std::errc())
        return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QUrl forecastURL(const QUrl& endpoint, const ShelfWeatherCoordinates& coordinates) {
    return withPathAndQuery(endpoint, QStringLiteral("/v1/forecast"),
                            {{"latitude", coordinateText(coordinates.latitude)},
                             {"longitude", coordinateText(coordinates.longitude)},
                             {"current", QStringLiteral("temperature_2m,weather_code,is_day")},
                             {"timeformat", QStringLiteral("unixtime")},
                             {"forecast_days", QStringLiteral("1")}});
}

ShelfWeatherResult<std::vector<ShelfWeatherLocation>> decodeLocations(const QByteArray& body) {
    const nlohmann::json json = parse(body);
    if (!json.is_object())
        return ShelfWeatherAPIError::decoding;
    std::vector<ShelfWeatherLocation> kept;
    const auto results = json.find("results");
    // An answer without results is a successful search that found nothing, not an error.
    if (results == json.end() || results->is_null())
        return kept;
    if (!results->is_array())
        return ShelfWeatherAPIError::decoding;
    std::unordered_set<std::int64_t> ids;
    for (const auto& element : *results) {
        const auto location = locationFromJson(element);
        // One element that can't be read fails the whole answer, whereas the checks below only
        // skip their element.
        if (!location)
            return ShelfWeatherAPIError::decoding;
        if (location->name.isEmpty())
            continue;
        // Codes such as "PPL" or "PPLC" pass; "ADM1" or a missing code is skipped.
        if (!location->feature_code || !location->feature_code->startsWith(QLatin1Char('P')))
            continue;
        // Written as a negated range so that NaN, which fails every comparison, is skipped too.
        if (!(location->latitude >= -90 && location->latitude <= 90 && location->longitude >= -180 &&
              location->longitude <= 180))
            continue;
        // The first entry with an id wins. Ids are recorded after the other checks, so a skipped
        // entry doesn't block a later good one with the same id.
        if (!ids.insert(location->id).second)
            continue;
        kept.push_back(*location);
    }
    return kept;
}

ShelfWeatherResult<ShelfWeatherReading> decodeReading(const QByteArray& body) {
    const nlohmann::json json = parse(body);
    // The key must be known to exist before it is indexed, since indexing a constant JSON object
    // with a missing key is undefined.
    if (!json.is_object() || !json.contains("current") || !json["current"].is_object())
        return ShelfWeatherAPIError::decoding;
    const nlohmann::json& current = json["current"];
    const auto number = [&](const char* key) {
        const auto found = current.find(key);
        return found == current.end() ? std::nullopt : jsonNumber(*found);
    };
    const auto integer = [&](const char* key) {
        const auto found = current.find(key);
        return found == current.end() ? std::nullopt : jsonInteger(*found);
    };
    const auto time = number("time");
    const auto temperature = number("temperature_2m");
    const auto code = integer("weather_code");
    const auto isDay = integer("is_day");
    // Outside ±10^11 s no calendar date is meant; QDateTime would overflow its milliseconds.
    if (!time || !temperature || !code || !isDay || std::fabs(*time) > 1e11)
        return ShelfWeatherAPIError::decoding;
    ShelfWeatherReading reading;
    // Rounds to the nearest millisecond, so 1700000000.5 seconds becomes 1700000000500.
    reading.time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*time * 1000.0)), Qt::UTC);
    reading.temperature = *temperature;
    reading.code = *code;
    // Only 1 means day; any other integer reads as night.
    reading.isDay = *isDay == 1;
    return reading;
}

ShelfCancel searchLocations(const ShelfHttpGet& get, const Defaults& defaults, const QString& text, const QString& language,
                            std::function<void(ShelfWeatherResult<std::vector<ShelfWeatherLocation>>)> completion) {
    using Result = ShelfWeatherResult<std::vector<ShelfWeatherLocation>>;
    const auto base = endpoint(defaults, geocodingURLKey, defaultGeocodingURL);
    if (!base)
        return completeLater<std::vector<ShelfWeatherLocation>>(std::move(completion), Result(ShelfWeatherAPIError::badURL));
    const auto url = searchURL(*base, text, language);
    // Text that is too short or too long answers with an empty list and sends no request, unlike a
    // bad base URL, which is an error.
    if (!url)
        return completeLater<std::vector<ShelfWeatherLocation>>(std::move(completion), Result(std::vector<ShelfWeatherLocation>()));
    return get(*url, decodingStage<std::vector<ShelfWeatherLocation>>(std::move(completion), decodeLocations));
}

ShelfCancel currentWeather(const ShelfHttpGet& get, const Defaults& defaults, const ShelfWeatherCoordinates& coordinates,
                           std::function<void(ShelfWeatherResult<ShelfWeatherReading>)> completion) {
    const auto base = endpoint(defaults, forecastURLKey, defaultForecastURL);
    if (!base)
        return completeLater<ShelfWeatherReading>(std::move(completion), ShelfWeatherAPIError::badURL);
    // The coordinates are not range-checked here; they go into the URL as coordinateText writes
    // them.
    return get(forecastURL(*base, coordinates), decodingStage<ShelfWeatherReading>(std::move(completion), decodeReading));
}

} // namespace brevold::ShelfWeatherAPI
