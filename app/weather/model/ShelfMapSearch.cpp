/*
 * Looks up places by text through a geocoding server and prepares the answers for display. search
 * builds the URL and passes it to the given HTTP function, and decodePlaces turns the body into
 * places or one error. For short Hangul queries with no hit near the origin, retryQuery offers a
 * Latin spelling for a second search, and mergedResults puts that search's matching nearby places
 * before the first ones; running these steps in order is up to the caller. detailLine then picks
 * the text that goes with a place's name. Apart from the shared transliterator, no state is kept
 * between calls.
 */
#include "app/weather/model/ShelfMapSearch.h"

#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <unicode/measunit.h>
#include <unicode/normalizer2.h>
#include <unicode/numberformatter.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>

#include <cmath>
#include <mutex>

namespace brevold {

// An unset value counts as off.
bool ShelfMapExperiment::isEnabled(const Defaults& defaults) { return defaults.boolValue(key).value_or(false); }

namespace ShelfMapSearch {

namespace {

icu::UnicodeString icuText(const QString& text) {
    // Both string classes hold UTF-16 in 16-bit units, so the pointer can be reinterpreted without
    // converting; the text is copied.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}
QString qtText(const icu::UnicodeString& text) { return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length()); }

// Missing, non-string and blank values come back as none alike, so the fallbacks in decodePlaces
// have one case to test.
std::optional<QString> text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    QString value = QString::fromStdString(found->get<std::string>()).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<double> coordinatePart(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    // Coordinates may arrive as strings, such as "37.5", or as numbers. Text like "nan" converts
    // but is not finite and is refused.
    if (found->is_string()) {
        bool ok = false;
        const double value = QString::fromStdString(found->get<std::string>()).toDouble(&ok);
        return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
    }
    return jsonNumber(*found);
}

QString joined(std::initializer_list<std::optional<QString>> parts, const QString& separator) {
    QStringList present;
    for (const auto& part : parts)
        if (part)
            present << *part;
    return present.join(separator);
}

} // namespace

QUrl searchURL(const QUrl& endpoint, const QString& query, const ShelfMapRegion& region, bool regionRequired,
               const QString& language) {
    QUrl url = endpoint;
    QString path = url.path();
    // A base path of "/geo/" becomes "/geo/search" and "/" becomes "/search", without a doubled
    // slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/search"));
    const double west = region.center.longitude - region.longitudeDelta / 2;
    const double east = region.center.longitude + region.longitudeDelta / 2;
    // A wide region can reach past a pole: centre 80 with a delta of 40 gives 60 to 90 here, not
    // 60 to 100.
    const double north = std::min(90.0, region.center.latitude + region.latitudeDelta / 2);
    const double south = std::max(-90.0, region.center.latitude - region.latitudeDelta / 2);
    // The box goes out as west, north, east, south with its commas left unescaped. The query text
    // is percent-encoded, so "a&b" is sent as "a%26b" and cannot start another parameter.
    QByteArray q = "format=jsonv2&addressdetails=1&limit=10&q=" + QUrl::toPercentEncoding(query) + "&viewbox=" +
                   QUrl::toPercentEncoding(QStringLiteral("%1,%2,%3,%4")
                                               .arg(ShelfWeatherAPI::coordinateText(west), ShelfWeatherAPI::coordinateText(north),
                                                    ShelfWeatherAPI::coordinateText(east), ShelfWeatherAPI::coordinateText(south)),
                                           ",");
    // In Nominatim's terms the box alone is a preference; bounded=1 drops results outside it.
    if (regionRequired)
        q += "&bounded=1";
    q += "&accept-language=" + QUrl::toPercentEncoding(language);
    url.setQuery(QString::fromLatin1(q), QUrl::StrictMode);
    return url;
}

ShelfWeatherResult<std::vector<ShelfMapPlace>> decodePlaces(const QByteArray& body) {
    // With exceptions turned off, broken JSON yields a discarded value, which is not an array and
    // so ends as a decoding error. An empty array is a valid answer without places.
    const nlohmann::json json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!json.is_array())
        return ShelfWeatherAPIError::decoding;
    std::vector<ShelfMapPlace> places;
    for (const auto& item : json) {
        if (!item.is_object())
            return ShelfWeatherAPIError::decoding;
        const auto latitude = coordinatePart(item, "lat");
        const auto longitude = coordinatePart(item, "lon");
        // One bad entry fails the whole answer rather than being left out.
        if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180)
            return ShelfWeatherAPIError::decoding;
        ShelfMapPlace place;
        place.coordinate = {*latitude, *longitude};
        place.name = text(item, "name");
        place.fullAddress = text(item, "display_name");
        if (const auto address = item.find("address"); address != item.end() && address->is_object()) {
            const auto road = text(*address, "road");
            const auto number = text(*address, "house_number");
            // A house number without a road gives no short address.
            if (road)
                place.shortAddress = joined({road, number}, QStringLiteral(" "));
            // The first of city, town, village, suburb and county that has text is used: an entry
            // with only a village and a county yields the village.
            std::optional<QString> city = text(*address, "city");
            for (const char* key : {"town", "village", "suburb", "county"})
                if (!city)
                    city = text(*address, key);
            const auto state = text(*address, "state");
            if (city || state)
                place.cityWithContext = joined({city, state}, QStringLiteral(", "));
            place.regionName = text(*address, "country");
        }
        places.push_back(std::move(place));
    }
    return places;
}

ShelfCancel search(const ShelfHttpGet& get, const Defaults& defaults, const QString& query, const ShelfMapRegion& region,
                   bool regionRequired, const QString& language,
                   std::function<void(ShelfWeatherResult<std::vector<ShelfMapPlace>>)> completion) {
    const auto base = ShelfWeatherAPI::endpoint(defaults, geocoderURLKey, defaultGeocoderURL);
    if (!base) {
        // A bad endpoint is reported from the event loop, after search has returned, so the caller
        // already holds its cancel function. Cancelling clears the flag that the timer checks.
        auto alive = std::make_shared<bool>(true);
        QTimer::singleShot(0, [alive, completion] {
            if (*alive)
                completion(ShelfWeatherAPIError::badURL);
        });
        return [alive] { *alive = false; };
    }
    return get(searchURL(*base, query, region, regionRequired, language),
               [completion](ShelfHttpResult result) -> std::function<void()> {
                   // Starts as badServerResponse, which a status outside 200 to 299, such as 404,
                   // leaves in place. Decoding happens in this handler; the function it returns
                   // only delivers the stored value.
                   auto value = std::make_shared<ShelfWeatherResult<std::vector<ShelfMapPlace>>>(
                       ShelfWeatherAPIError::badServerResponse);
                   if (const auto* error = std::get_if<ShelfWeatherAPIError>(&result))
                       *value = *error;
                   else if (const auto& answer = std::get<ShelfHttpAnswer>(result); answer.status >= 200 && answer.status <= 299)
                       *value = decodePlaces(answer.body);
                   return [completion, value] { completion(*value); };
               });
}

// Great-circle distance in metres (haversine, mean earth radius); 0 when either point is no valid
// coordinate. Computed here so that the map needs no positioning library.
double distance(const ShelfMapCoordinate& a, const ShelfMapCoordinate& b) {
    const auto valid = [](const ShelfMapCoordinate& c) {
        return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::abs(c.latitude) <= 90
            && std::abs(c.longitude) <= 180;
    };
    if (!valid(a) || !valid(b))
        return 0;
    constexpr double kEarthMeanRadiusKm = 6371.0072;
    constexpr double kRadians = 3.14159265358979323846 / 180;
    // One degree of latitude alone comes out as 0.0174533 radians, about 111195 m.
    const double halfLatitude = std::sin((b.latitude - a.latitude) * kRadians / 2);
    const double halfLongitude = std::sin((b.longitude - a.longitude) * kRadians / 2);
    const double y = halfLatitude * halfLatitude
        + std::cos(a.latitude * kRadians) * std::cos(b.latitude * kRadians) * halfLongitude * halfLongitude;
    return 2 * std::asin(std::sqrt(y)) * kEarthMeanRadiusKm * 1000;
}

std::optional<QString> latin(const QString& value) {
    // The transliterator is created once, on first use, and shared between calls, so the lock
    // guards its use. If ICU cannot create it, this call and later ones return none.
    static std::mutex mutex;
    static std::unique_ptr<icu::Transliterator> transform = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    if (!transform)
        return std::nullopt;
    icu::UnicodeString result = icuText(value);
    {
        std::lock_guard lock(mutex);
        transform->transliterate(result);
    }
    if (result.isEmpty())
        return std::nullopt;
    return qtText(result);
}

std::optional<QString> retryQuery(const QString& trimmedQuery, const std::vector<ShelfMapPlace>& places,
                                  const ShelfMapCoordinate& origin) {
    UErrorCode status = U_ZERO_ERROR;
    // Composing first makes the count one per syllable: decomposed 서울 is five jamo but counts as
    // 2. Queries outside 2 to 12 code points are not retried.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::UnicodeString composed = U_SUCCESS(status) ? nfc->normalize(icuText(trimmedQuery), status) : icuText(trimmedQuery);
    const int32_t scalars = composed.countChar32();
    if (scalars < 2 || scalars > 12)
        return std::nullopt;
    for (int32_t i = 0; i < composed.length();) {
        const UChar32 c = composed.char32At(i);
        // This is the range of composed Hangul syllables, so a space, digit or Latin letter
        // anywhere in the query rules out a retry.
        if (c < 0xAC00 || c > 0xD7A3)
            return std::nullopt;
        i += U16_LENGTH(c);
    }
    // One first-round hit near the origin is enough to make a second search needless.
    for (const ShelfMapPlace& place : places)
        if (distance(place.coordinate, origin) < nearbyMetres)
            return std::nullopt;
    return latin(trimmedQuery);
}

// Makes spellings comparable: transliterated, lower case, letters only and k folded into g, so
// "Kang-nam 1" and "Gangnam" both give "gangnam".
QString queryKey(const QString& value) {
    const QString lower = latin(value).value_or(value).toLower();
    QString key;
    for (QChar c : lower)
        if (c.isLetter())
            key += c == QLatin1Char('k') ? QLatin1Char('g') : c;
    return key;
}

std::vector<ShelfMapPlace> mergedResults(const std::vector<ShelfMapPlace>& first, const std::vector<ShelfMapPlace>& retry,
                                         const QString& latinQuery, const ShelfMapCoordinate& origin) {
    const QString key = queryKey(latinQuery);
    std::vector<ShelfMapPlace> merged;
    // A retry result must be near the origin and carry the query's key in its name, since a Latin
    // spelling can also match unrelated places. A place without a name has an empty key, which
    // contains no key with letters in it. Those that pass go ahead of the first results, whose
    // order is kept.
    for (const ShelfMapPlace& place : retry)
        if (distance(place.coordinate, origin) < nearbyMetres && queryKey(place.name.value_or(QString())).contains(key))
            merged.push_back(place);
    merged.insert(merged.end(), first.begin(), first.end());
    return merged;
}

QString displayedName(const ShelfMapPlace& place) {
    return place.name ? *place.name : localized(QStringLiteral("이름 없는 장소"));
}

QString kilometres(double metres, const QString& localeIdentifier) {
    using namespace icu::number;
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray locale = localeIdentifier.toUtf8();
    // ICU skips work once the status has failed, so one test after toString covers both steps. In
    // English 12300 m reads "12 km"; the fallback also gives whole kilometres, but without the
    // locale.
    const FormattedNumber formatted = NumberFormatter::withLocale(icu::Locale(locale.constData()))
                                          .unit(icu::MeasureUnit::getKilometer())
                                          .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                                          .precision(Precision::integer())
                                          .formatDouble(metres / 1000.0, status);
    const icu::UnicodeString value = formatted.toString(status);
    if (U_FAILURE(status))
        return QString::number(std::lround(metres / 1000.0)) + QStringLiteral(" km");
    return qtText(value);
}

DetailLine detailLine(const ShelfMapPlace& place, const ShelfMapCoordinate& origin) {
    const double metres = distance(place.coordinate, origin);
    const bool far = metres >= farMetres;
    const std::optional<QString> address = place.shortAddress ? place.shortAddress : place.fullAddress;
    // Far places lead with city and country, near ones with the address. The first candidate that
    // has text and differs from the shown name wins: a far place named "Seoul" whose city is also
    // "Seoul" gets its country.
    const std::optional<QString> candidates[] = {
        far ? place.cityWithContext : address,
        far ? place.regionName : place.cityWithContext,
        far ? address : place.regionName,
    };
    DetailLine line;
    const QString shownName = displayedName(place);
    for (const auto& candidate : candidates) {
        if (candidate && !candidate->isEmpty() && *candidate != shownName) {
            line.detail = candidate;
            break;
        }
    }
    // Near places get no distance; one exactly at farMetres counts as far.
    if (far)
        line.distance = localizedFormat(QStringLiteral("지도 중심에서 %@"),
                                        {kilometres(metres, BVLanguage::current().formattingLocale())});
    return line;
}

} // namespace ShelfMapSearch

} // namespace brevold
