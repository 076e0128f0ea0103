#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace brevold {

// One city as the weather service's city search returns it. `id` is the service's place number
// and the key of the city's cached reading.
struct ShelfWeatherLocation {
    std::int64_t id = 0;
    QString name;
    double latitude = 0;
    double longitude = 0;
    std::optional<QString> admin1;
    std::optional<QString> admin2;
    std::optional<QString> country;
    std::optional<QString> feature_code;

    // The region line under the name: admin2, admin1 and country, smallest first, without empty
    // texts and without texts already shown (the name included), joined with " · ".
    QString displayName() const;

    bool operator==(const ShelfWeatherLocation&) const = default;
};

// Latitude and longitude in degrees.
struct ShelfWeatherCoordinates {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const ShelfWeatherCoordinates&) const = default;
};

// The title (through the text lookup) and the symbol name of a weather condition.
struct ShelfWeatherCondition {
    QString title;
    QString symbol;
    bool operator==(const ShelfWeatherCondition&) const = default;
};

// One current-weather observation; `time` is when the service observed it.
struct ShelfWeatherReading {
    QDateTime time;
    double temperature = 0; // degrees Celsius
    std::int64_t code = 0;  // WMO weather interpretation code
    bool isDay = false;

    // The temperature in the app's formatting locale, in the unit the locale uses for weather
    // ("22°C", "71°F"), whole degrees.
    QString temperatureText() const;
    ShelfWeatherCondition condition() const;
    static ShelfWeatherCondition condition(std::int64_t code, bool isDay);

    bool operator==(const ShelfWeatherReading&) const = default;
};

// A reading with the city it belongs to (none for the computer's own location) and the local time
// at which it arrived.
struct CachedWeather {
    std::optional<std::int64_t> locationID;
    ShelfWeatherReading reading;
    QDateTime fetchedAt;
    bool operator==(const CachedWeather&) const = default;
};

// JSON forms (dates as seconds since 2001-01-01 UTC). A reader gives none for a record with a
// missing or mistyped required member; unknown members are ignored.
nlohmann::json toJson(const ShelfWeatherLocation& location);
nlohmann::json toJson(const ShelfWeatherReading& reading);
nlohmann::json toJson(const CachedWeather& cached);
std::optional<ShelfWeatherLocation> locationFromJson(const nlohmann::json& json);
std::optional<ShelfWeatherReading> readingFromJson(const nlohmann::json& json);
std::optional<CachedWeather> cachedWeatherFromJson(const nlohmann::json& json);

// The UTF-8 JSON text of a record, and back (none for text that is not a readable record).
QByteArray encodeLocation(const ShelfWeatherLocation& location);
QByteArray encodeCachedWeather(const CachedWeather& cached);
std::optional<ShelfWeatherLocation> decodeLocation(const QByteArray& data);
std::optional<CachedWeather> decodeCachedWeather(const QByteArray& data);

// A JSON number as a double: integers and floating-point numbers alike; none for anything else and
// for values that are not finite.
std::optional<double> jsonNumber(const nlohmann::json& value);
// A JSON integer that fits a signed 64-bit integer (an integral floating-point number included).
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);

} // namespace brevold
