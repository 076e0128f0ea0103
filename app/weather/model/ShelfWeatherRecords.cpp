/*
 * Converts the weather records to and from JSON and derives the texts and symbols shown for them.
 * Reading goes from bytes to a parsed value, then through member readers that give none on a
 * missing or mistyped value, so a record comes back whole or not at all. Dates pass through
 * milliseconds on the Unix scale and are stored as seconds from the 2001 reference date. Numbers
 * go through two shared checks that keep non-finite and out-of-range values out of the records.
 */
#include "app/weather/model/ShelfWeatherRecords.h"

#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "platform/clock/Clock.h"

#include <nlohmann/json.hpp>

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <QSet>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace brevold {

namespace {

// Absent and null both mean no text. Another type sets `bad`, which is never cleared here, so one
// flag can collect the outcome of several calls.
std::optional<QString> optionalText(const nlohmann::json& object, const char* key, bool& bad) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QString> requiredText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A null or a quoted number counts as missing, since jsonNumber accepts JSON numbers alone.
std::optional<double> requiredNumber(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : jsonNumber(*found);
}

std::optional<QDateTime> referenceDate(const nlohmann::json& object, const char* key) {
    const auto seconds = requiredNumber(object, key);
    // 1e11 seconds is about 3,170 years either way. The limit keeps the later conversion to
    // milliseconds, around 1e14, well inside 64 bits.
    if (!seconds || std::fabs(*seconds) > 1e11)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(*seconds), Qt::UTC);
}

double referenceSeconds(const QDateTime& date) { return referenceSecondsFromMSecsSinceEpoch(date.toMSecsSinceEpoch()); }

// Seconds with at most millisecond precision are written as integers when they are whole, so a
// reading observed on a full second reads "725760000".
nlohmann::json secondsJson(const QDateTime& date) {
    // Whole seconds are detected in integer arithmetic, so no floating-point error can hide them:
    // 1500 ms past the reference date has remainder 500 and is written as 1.5, while 2000 ms is
    // written as 2. A date before 2001 works the same way with a negative remainder.
    const qint64 msecs = date.toMSecsSinceEpoch() - static_cast<qint64>(kReferenceDateUnixSeconds) * 1000;
    if (msecs % 1000 == 0)
        return msecs / 1000;
    return referenceSeconds(date);
}

} // namespace

std::optional<double> jsonNumber(const nlohmann::json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX would turn negative in the signed conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // 3.0 is accepted as 3 and 3.5 is refused. The range test must precede the cast, because
        // converting an out-of-range double to an integer is undefined behaviour.
        const double number = value.get<double>();
        // 2^63 is the first double past the range.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2233720368547758e18 &&
            number < 9.2233720368547758e18)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

QString ShelfWeatherLocation::displayName() const {
    // Starting with the name keeps it out of the region line: name and admin1 "서울" with country
    // "대한민국" give just "대한민국". The comparison is exact, so texts differing in case are both kept.
    QSet<QString> seen{name};
    QStringList parts;
    for (const auto& candidate : {admin2, admin1, country}) {
        if (!candidate || candidate->isEmpty() || seen.contains(*candidate))
            continue;
        seen.insert(*candidate);
        parts << *candidate;
    }
    return parts.join(QStringLiteral(" · "));
}

// The input is declared as Celsius and the "weather" usage makes ICU convert it to the locale's
// unit before rounding: 21.6 is 70.88 °F and shows as 71 in US English.
QString ShelfWeatherReading::temperatureText() const {
    using namespace icu::number;
    const QByteArray locale = BVLanguage::current().formattingLocale().toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    const FormattedNumber formatted = NumberFormatter::withLocale(icu::Locale(locale.constData()))
                                          .unit(icu::MeasureUnit::getCelsius())
                                          .usage("weather")
                                          .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                                          .precision(Precision::integer())
                                          .sign(UNUM_SIGN_NEGATIVE) // a reading that rounds to zero has no sign
                                          .formatDouble(temperature, status);
    icu::UnicodeString text = formatted.toString(status);
    // One check covers both calls, since ICU functions do nothing once the status holds a failure.
    // The fallback stays in Celsius whatever the locale.
    if (U_FAILURE(status))
        return QString::number(std::lround(temperature)) + QStringLiteral("°C");
    // The length is passed because the buffer need not be null-terminated. Both sides hold UTF-16,
    // and QString copies the text before `text` goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

ShelfWeatherCondition ShelfWeatherReading::condition() const { return condition(code, isDay); }

// An unlisted code such as 4 keeps the "unknown" title and the plain cloud set up first, so the
// result is never empty.
ShelfWeatherCondition ShelfWeatherReading::condition(std::int64_t code, bool isDay) {
    const char16_t* title = u"날씨 상태 미확인";
    const char* day = "cloud";
    const char* night = nullptr;
    switch (code) {
    case 0: title = u"맑음"; day = "sun.max.fill"; night = "moon.stars.fill"; break;
    case 1: title = u"대체로 맑음"; day = "cloud.sun.fill"; night = "cloud.moon.fill"; break;
    case 2: title = u"구름 조금"; day = "cloud.sun.fill"; night = "cloud.moon.fill"; break;
    case 3: title = u"흐림"; day = "cloud.fill"; break;
    case 45: case 48: title = u"안개"; day = "cloud.fog.fill"; break;
    case 51: case 53: case 55: title = u"이슬비"; day = "cloud.drizzle.fill"; break;
    case 56: case 57: case 66: case 67: title = u"어는 비"; day = "cloud.sleet.fill"; break;
    case 61: case 63: case 65: title = u"비"; day = "cloud.rain.fill"; break;
    case 71: case 73: case 75: case 77: title = u"눈"; day = "cloud.snow.fill"; break;
    case 80: case 81: case 82: title = u"소나기"; day = "cloud.heavyrain.fill"; break;
    case 85: case 86: title = u"눈 소나기"; day = "cloud.snow.fill"; break;
    case 95: case 96: case 99: title = u"뇌우"; day = "cloud.bolt.rain.fill"; break;
    default: break;
    }
    // Conditions without a night symbol use the day one: code 3 gives "cloud.fill" at any hour,
    // while code 0 changes to "moon.stars.fill" at night.
    const char* symbol = (!isDay && night) ? night : day;
    return {localized(QString::fromUtf16(title)), QString::fromLatin1(symbol)};
}

nlohmann::json toJson(const ShelfWeatherLocation& location) {
    nlohmann::json json = {{"id", location.id},
                           {"name", location.name.toStdString()},
                           {"latitude", location.latitude},
                           {"longitude", location.longitude}};
    // Absent optional texts are left out instead of being written as null; locationFromJson reads
    // both forms alike.
    if (location.admin1) json["admin1"] = location.admin1->toStdString();
    if (location.admin2) json["admin2"] = location.admin2->toStdString();
    if (location.country) json["country"] = location.country->toStdString();
    if (location.feature_code) json["feature_code"] = location.feature_code->toStdString();
    return json;
}

nlohmann::json toJson(const ShelfWeatherReading& reading) {
    return {{"time", secondsJson(reading.time)},
            {"temperature", reading.temperature},
            {"code", reading.code},
            {"isDay", reading.isDay}};
}

nlohmann::json toJson(const CachedWeather& cached) {
    nlohmann::json json = {{"reading", toJson(cached.reading)}, {"fetchedAt", secondsJson(cached.fetchedAt)}};
    // A missing member stands for the computer's own location, which cachedWeatherFromJson
    // restores as no ID.
    if (cached.locationID)
        json["locationID"] = *cached.locationID;
    return json;
}

std::optional<ShelfWeatherLocation> locationFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::nullopt;
    ShelfWeatherLocation location;
    const auto id = json.find("id");
    const auto name = requiredText(json, "name");
    const auto latitude = requiredNumber(json, "latitude");
    const auto longitude = requiredNumber(json, "longitude");
    if (id == json.end() || !name || !latitude || !longitude)
        return std::nullopt;
    const auto identifier = jsonInteger(*id);
    if (!identifier)
        return std::nullopt;
    // An optional text may be missing but not mistyped: "admin1": null is accepted, while
    // "admin1": 5 rejects the whole city.
    bool bad = false;
    location.id = *identifier;
    location.name = *name;
    location.latitude = *latitude;
    location.longitude = *longitude;
    location.admin1 = optionalText(json, "admin1", bad);
    location.admin2 = optionalText(json, "admin2", bad);
    location.country = optionalText(json, "country", bad);
    location.feature_code = optionalText(json, "feature_code", bad);
    if (bad)
        return std::nullopt;
    return location;
}

std::optional<ShelfWeatherReading> readingFromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::nullopt;
    const auto time = referenceDate(json, "time");
    const auto temperature = requiredNumber(json, "temperature");
    // The presence check is required, because operator[] on a const JSON object must not be given
    // a missing key.
    const auto code = json.contains("code") ? jsonInteger(json["code"]) : std::nullopt;
    const auto isDay = json.find("isDay");
    // Only JSON true or false passes for isDay; the numbers 0 and 1 do not.
    if (!time || !temperature || !code || isDay == json.end() || !isDay->is_boolean())
        return std::nullopt;
    return ShelfWeatherReading{*time, *temperature, *code, isDay->get<bool>()};
}

std::optional<CachedWeather> cachedWeatherFromJson(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("reading"))
        return std::nullopt;
    CachedWeather cached;
    // An ID that is present but unreadable must fail the record. Leaving it empty would turn a
    // city's reading into one for the computer's own location.
    if (const auto found = json.find("locationID"); found != json.end() && !found->is_null()) {
        cached.locationID = jsonInteger(*found);
        if (!cached.locationID)
            return std::nullopt;
    }
    const auto reading = readingFromJson(json["reading"]);
    const auto fetchedAt = referenceDate(json, "fetchedAt");
    if (!reading || !fetchedAt)
        return std::nullopt;
    cached.reading = *reading;
    cached.fetchedAt = *fetchedAt;
    return cached;
}

namespace {
template <typename T, typename Read>
std::optional<T> decodeWith(const QByteArray& data, Read read) {
    // With exceptions switched off, malformed or empty input yields a discarded value, which
    // becomes none below instead of a throw.
    const nlohmann::json json = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return read(json);
}
QByteArray utf8(const nlohmann::json& json) {
    // Indent -1 writes one compact line. The replace handler puts U+FFFD in place of invalid
    // UTF-8, where the default handler would throw.
    return QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
} // namespace

QByteArray encodeLocation(const ShelfWeatherLocation& location) { return utf8(toJson(location)); }
QByteArray encodeCachedWeather(const CachedWeather& cached) { return utf8(toJson(cached)); }
// Bytes that are not JSON and JSON of the wrong shape both end as none, so callers cannot tell
// them apart.
std::optional<ShelfWeatherLocation> decodeLocation(const QByteArray& data) {
    return decodeWith<ShelfWeatherLocation>(data, locationFromJson);
}
std::optional<CachedWeather> decodeCachedWeather(const QByteArray& data) {
    return decodeWith<CachedWeather>(data, cachedWeatherFromJson);
}

} // namespace brevold
