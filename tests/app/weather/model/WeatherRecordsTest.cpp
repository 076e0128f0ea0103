/*
 * Checks the weather records and the pure functions around them: display texts, JSON forms,
 * request URLs, decoding of answers and the choice of a device position. Nothing is sent, since
 * URLs are compared as text and answers are given as literals. Decoders report failure in their
 * result instead of throwing, as an empty optional for stored records and as an error alternative
 * for server answers. Tests that depend on language or region set these through scoped helpers.
 */
#include "app/weather/model/ShelfWeatherAPI.h"
#include "app/weather/model/ShelfWeatherLocating.h"
#include "app/weather/model/ShelfWeatherRecords.h"

#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace brevold {
namespace {

QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// Builds a location with fixed coordinates and no optional fields, so each test adds just the ones
// it is about.
ShelfWeatherLocation city(std::int64_t id, const char* name) {
    ShelfWeatherLocation location;
    location.id = id;
    location.name = QString::fromUtf8(name);
    location.latitude = 37.5665;
    location.longitude = 126.978;
    return location;
}

TEST(WeatherRecords, RegionLineDropsEmptyAndRepeatedTexts) {
    // The parts run from small to large: admin2, admin1, country. A part is left out when it is
    // empty, equals the place's own name or repeats an earlier part, so Tokyo, Tokyo for Shinjuku
    // gives one "Tokyo". If all drop out the line is empty.
    const struct {
        std::optional<QString> admin2, admin1, country;
        const char* name;
        const char* expected;
    } cases[] = {
        {QStringLiteral("Sangamon County"), QStringLiteral("Illinois"), QStringLiteral("United States"), "Springfield",
         "Sangamon County · Illinois · United States"},
        {std::nullopt, QStringLiteral("Seoul"), QStringLiteral("South Korea"), "Seoul", "South Korea"},
        {std::nullopt, QStringLiteral(""), QStringLiteral("Singapore"), "Singapore", ""},
        {std::nullopt, QStringLiteral("Tokyo"), QStringLiteral("Tokyo"), "Shinjuku", "Tokyo"},
        {std::nullopt, std::nullopt, std::nullopt, "Nowhere", ""},
    };
    for (const auto& c : cases) {
        ShelfWeatherLocation location = city(1, c.name);
        location.admin2 = c.admin2;
        location.admin1 = c.admin1;
        location.country = c.country;
        EXPECT_EQ(location.displayName(), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(WeatherRecords, ConditionTable) {
    test::ScopedStandardDefaults defaults;
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    // Day and night change the symbol for a clear sky but not the title. Codes in the gaps, such
    // as 4, and those outside the range get the unknown condition instead of a neighbour's.
    const struct {
        std::int64_t code;
        bool isDay;
        const char* title;
        const char* symbol;
    } cases[] = {
        {0, false, "맑음", "moon.stars.fill"},       {0, true, "맑음", "sun.max.fill"},
        {1, false, "대체로 맑음", "cloud.moon.fill"}, {2, true, "구름 조금", "cloud.sun.fill"},
        {3, false, "흐림", "cloud.fill"},            {48, true, "안개", "cloud.fog.fill"},
        {55, true, "이슬비", "cloud.drizzle.fill"},   {66, false, "어는 비", "cloud.sleet.fill"},
        {61, true, "비", "cloud.rain.fill"},          {77, true, "눈", "cloud.snow.fill"},
        {82, true, "소나기", "cloud.heavyrain.fill"}, {86, true, "눈 소나기", "cloud.snow.fill"},
        {99, false, "뇌우", "cloud.bolt.rain.fill"},  {4, true, "날씨 상태 미확인", "cloud"},
        {100, true, "날씨 상태 미확인", "cloud"},     {-1, false, "날씨 상태 미확인", "cloud"},
    };
    for (const auto& c : cases) {
        const auto condition = ShelfWeatherReading::condition(c.code, c.isDay);
        EXPECT_EQ(condition.title, QString::fromUtf8(c.title)) << c.code;
        EXPECT_EQ(condition.symbol, QLatin1String(c.symbol)) << c.code;
    }
}

TEST(WeatherRecords, TemperatureFollowsTheFormattingLocale) {
    test::ScopedStandardDefaults defaults;
    // The unit follows the region, not the language: English in en_GB still gives Celsius. 21.6 °C
    // is 70.88 °F, shown as 71. Rounding comes after the conversion: -17.9 °C is -0.22 °F and
    // gives 0, while -18.1 °C is -0.58 °F and gives -1.
    const struct {
        const char* language;
        const char* region;
        double celsius;
        const char* expected;
    } cases[] = {
        {"english", "en_US", 21.6, "71°F"},  {"korean", "ko_KR", 21.6, "22°C"},  {"english", "en_GB", 21.6, "22°C"},
        // Zero has no sign, however it was reached.
        {"korean", "ko_KR", -0.3, "0°C"},    {"korean", "ko_KR", -0.0, "0°C"},   {"english", "en_GB", -0.5, "0°C"},
        {"english", "en_US", -17.9, "0°F"},  {"korean", "ko_KR", -0.6, "-1°C"},  {"english", "en_US", -18.1, "-1°F"},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so the region ends with the iteration. The system language
        // stays the same throughout, leaving region, app language and temperature as the
        // variables.
        test::ScopedSystemLocale locale({QStringLiteral("en-US")}, QString::fromLatin1(c.region));
        defaults->setValue(BVLanguage::defaultsKey, QString::fromLatin1(c.language));
        const ShelfWeatherReading reading{utc("2024-01-01T00:00:00Z"), c.celsius, 0, true};
        EXPECT_EQ(reading.temperatureText(), QString::fromUtf8(c.expected)) << c.region << " " << c.celsius;
    }
}

TEST(WeatherRecords, JsonForms) {
    ShelfWeatherReading reading{utc("2024-01-01T00:00:00Z"), -3.5, 71, false};
    const nlohmann::json json = toJson(reading);
    // Stored times count seconds from the start of 2001 in UTC, not from 1970: 1,704,067,200 -
    // 978,307,200 = 725,760,000. The number is written without a fraction.
    EXPECT_EQ(json["time"].dump(), "725760000");
    EXPECT_EQ(readingFromJson(json), reading);
    // Whole numbers written with a decimal point are read as well, for the time and for the code.
    EXPECT_EQ(readingFromJson(nlohmann::json::parse(R"({"time":725760000.0,"temperature":-3.5,"code":71.0,"isDay":false})")),
              reading);

    // Unknown keys are ignored, and optional fields that are missing stay empty.
    const auto minimal = locationFromJson(nlohmann::json::parse(R"({"id":1835848,"name":"Seoul","latitude":37.566,"longitude":126.9784,"extra":[1]})"));
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->admin1 || minimal->admin2 || minimal->country || minimal->feature_code);
    // A required field that is missing or has the wrong type rejects the record. So does an
    // optional field of the wrong type, although leaving it out would be fine.
    EXPECT_FALSE(locationFromJson(nlohmann::json::parse(R"({"id":1,"name":"Seoul","longitude":1})")));
    EXPECT_FALSE(locationFromJson(nlohmann::json::parse(R"({"id":"1","name":"Seoul","latitude":1,"longitude":1})")));
    EXPECT_FALSE(locationFromJson(nlohmann::json::parse(R"({"id":1,"name":"Seoul","latitude":1,"longitude":1,"admin1":3})")));

    ShelfWeatherLocation full = city(7, "서울");
    full.admin1 = QStringLiteral("서울특별시");
    full.feature_code = QStringLiteral("PPLC");
    // What was encoded must decode to an equal value, Korean text included, since a loss here
    // would change the saved location.
    EXPECT_EQ(decodeLocation(encodeLocation(full)), full);
    const CachedWeather cached{7, reading, utc("2024-01-01T00:05:00Z")};
    EXPECT_EQ(decodeCachedWeather(encodeCachedWeather(cached)), cached);
    // A cached entry needs a complete reading. Text that is not JSON gives an empty result too, so
    // a damaged entry counts as no cache.
    EXPECT_FALSE(decodeCachedWeather("{\"reading\":{},\"fetchedAt\":1}"));
    EXPECT_FALSE(decodeCachedWeather("not json"));
}

TEST(WeatherAPI, SearchRequests) {
    const QUrl base(QStringLiteral("https://geocoding-api.open-meteo.com"));
    // The blanks and the line break are trimmed before the lookup, which turns the Korean name
    // into Seoul and adds the country code.
    const auto seoul = ShelfWeatherAPI::searchURL(base, QStringLiteral("  서울\n"), QStringLiteral("ko"));
    ASSERT_TRUE(seoul);
    EXPECT_EQ(seoul->toString(QUrl::FullyEncoded),
              QStringLiteral("https://geocoding-api.open-meteo.com/v1/search?name=Seoul&count=8&language=ko&countryCode=KR"));
    // Decomposed jamo compose before the table lookup.
    const QString jamo = QString::fromUtf16(u"\u1109\u1165\u110B\u116E\u11AF");
    EXPECT_EQ(ShelfWeatherAPI::searchURL(base, jamo, QStringLiteral("ko")), seoul);
    // This spelling is not in the table, so it goes out as typed, percent-encoded in UTF-8 and
    // without a country code.
    const auto other = ShelfWeatherAPI::searchURL(base, QStringLiteral("서울시"), QStringLiteral("en"));
    EXPECT_EQ(other->toString(QUrl::FullyEncoded),
              QStringLiteral("https://geocoding-api.open-meteo.com/v1/search?name=%EC%84%9C%EC%9A%B8%EC%8B%9C&count=8&language=en"));
    // "+" and "&" stay part of the name.
    const auto plus = ShelfWeatherAPI::searchURL(base, QStringLiteral("A+B & C"), QStringLiteral("en"));
    EXPECT_EQ(QUrlQuery(*plus).queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("A+B & C"));
    EXPECT_TRUE(plus->toString(QUrl::FullyEncoded).contains(QStringLiteral("name=A%2BB%20%26%20C&")));

    // Names of 2 to 100 characters are searched. One character less or more gives no URL at all,
    // so no request can be made from it.
    EXPECT_FALSE(ShelfWeatherAPI::searchURL(base, QStringLiteral("a"), QStringLiteral("en")));
    EXPECT_FALSE(ShelfWeatherAPI::searchURL(base, QString(101, QLatin1Char('a')), QStringLiteral("en")));
    EXPECT_TRUE(ShelfWeatherAPI::searchURL(base, QStringLiteral("ab"), QStringLiteral("en")));
    EXPECT_TRUE(ShelfWeatherAPI::searchURL(base, QString(100, QLatin1Char('a')), QStringLiteral("en")));
    // Characters, not code units: 2 flags are 2 characters.
    EXPECT_EQ(ShelfWeatherAPI::characterCount(QString::fromUtf8("🇰🇷🇯🇵")), 2);
}

TEST(WeatherAPI, ForecastRequests) {
    const QUrl base(QStringLiteral("https://api.open-meteo.com"));
    EXPECT_EQ(ShelfWeatherAPI::forecastURL(base, {37.57, 126.98}).toString(QUrl::FullyEncoded),
              QStringLiteral("https://api.open-meteo.com/v1/forecast?latitude=37.57&longitude=126.98&current=temperature_2m,weather_code,is_day&timeformat=unixtime&forecast_days=1"));
    // The text has the fewest digits that read back as the same double, at least one of them after
    // the point, and no exponent even for 1e-7. The sum 0.1 + 0.2 is not the double 0.3, so it
    // needs all 17 digits.
    const struct {
        double value;
        const char* text;
    } cases[] = {{37.0, "37.0"}, {37.57, "37.57"}, {-0.5, "-0.5"}, {1e-7, "0.0000001"}, {-180.0, "-180.0"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& c : cases)
        EXPECT_EQ(ShelfWeatherAPI::coordinateText(c.value), QLatin1String(c.text));
    // A base URL with a path keeps it.
    EXPECT_EQ(ShelfWeatherAPI::forecastURL(QUrl(QStringLiteral("http://127.0.0.1:8080/api/")), {1, 2}).path(),
              QStringLiteral("/api/v1/forecast"));
}

TEST(WeatherAPI, EndpointsAreHttpsOrLoopback) {
    // Plain http is accepted only for loopback hosts, by name or by IPv4 or IPv6 address. A user
    // name and password in the URL rule it out even with https.
    const struct {
        const char* url;
        bool ok;
    } cases[] = {{"https://api.open-meteo.com", true}, {"http://127.0.0.1:4000", true}, {"http://[::1]:80", true},
                 {"http://localhost:9", true},          {"http://api.open-meteo.com", false}, {"ftp://x", false},
                 {"https://user:pw@host", false},       {"file:///etc/passwd", false},   {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ShelfWeatherAPI::endpoint(QString::fromLatin1(c.url)).has_value(), c.ok) << c.url;
}

TEST(WeatherAPI, ResultFilter) {
    // Only ids 1 and 4 remain. Dropped are an administrative area, an entry without a feature
    // code, a latitude above 90, a second entry with id 1 and an empty name. The limits
    // themselves, 90 and 180, are valid.
    const auto result = ShelfWeatherAPI::decodeLocations(R"({"results":[
        {"id":1,"name":"Seoul","latitude":37.5,"longitude":127,"feature_code":"PPLC"},
        {"id":2,"name":"Seoul Province","latitude":37.5,"longitude":127,"feature_code":"ADM1"},
        {"id":3,"name":"No code","latitude":37.5,"longitude":127},
        {"id":4,"name":"Pole","latitude":90,"longitude":180,"feature_code":"PPL"},
        {"id":5,"name":"Beyond","latitude":90.5,"longitude":0,"feature_code":"PPL"},
        {"id":1,"name":"Seoul again","latitude":37.5,"longitude":127,"feature_code":"PPL"},
        {"id":6,"name":"","latitude":1,"longitude":1,"feature_code":"PPL"}]})");
    ASSERT_TRUE(std::holds_alternative<std::vector<ShelfWeatherLocation>>(result));
    const auto& kept = std::get<std::vector<ShelfWeatherLocation>>(result);
    ASSERT_EQ(kept.size(), 2u);
    // Of two entries with the same id the first is kept, and the order of the answer is preserved.
    EXPECT_EQ(kept[0].name, QStringLiteral("Seoul"));
    EXPECT_EQ(kept[1].id, 4);

    // An answer without a results key means that nothing was found, which is an empty list and not
    // an error.
    const auto empty = ShelfWeatherAPI::decodeLocations("{}");
    EXPECT_TRUE(std::get<std::vector<ShelfWeatherLocation>>(empty).empty());
    // Unlike an entry that is merely unsuitable, a malformed one fails the whole answer: fields
    // are missing, results is no array, or 1e999 does not fit a double.
    for (const char* bad : {"[]", "nope", R"({"results":[{"id":1}]})", R"({"results":{}})",
                            R"({"results":[{"id":1,"name":"x","latitude":1e999,"longitude":0,"feature_code":"P"}]})"})
        EXPECT_TRUE(std::holds_alternative<ShelfWeatherAPIError>(ShelfWeatherAPI::decodeLocations(bad))) << bad;
}

TEST(WeatherAPI, ForecastDecoding) {
    // Server times are Unix seconds, unlike the stored form above. A value of 2 for is_day reads
    // as night, so not every nonzero number means day.
    const auto reading = ShelfWeatherAPI::decodeReading(
        R"({"current":{"time":1704067200,"temperature_2m":-3.4,"weather_code":71,"is_day":2}})");
    ASSERT_TRUE(std::holds_alternative<ShelfWeatherReading>(reading));
    const auto& value = std::get<ShelfWeatherReading>(reading);
    EXPECT_EQ(value.time, utc("2024-01-01T00:00:00Z"));
    EXPECT_DOUBLE_EQ(value.temperature, -3.4);
    EXPECT_EQ(value.code, 71);
    EXPECT_FALSE(value.isDay);
    // Each of these has one fault that must not be patched over: no current object, a number sent
    // as text, a fractional code, a time too large to represent, or no time.
    for (const char* bad : {"{}", R"({"current":{"time":1,"temperature_2m":"3","weather_code":1,"is_day":1}})",
                            R"({"current":{"time":1,"temperature_2m":3,"weather_code":1.5,"is_day":1}})",
                            R"({"current":{"time":1e300,"temperature_2m":3,"weather_code":1,"is_day":1}})",
                            R"({"current":{"temperature_2m":3,"weather_code":1,"is_day":1}})"})
        EXPECT_TRUE(std::holds_alternative<ShelfWeatherAPIError>(ShelfWeatherAPI::decodeReading(bad))) << bad;
}

TEST(DeviceLocation, FixChoice) {
    const QDateTime now = utc("2024-05-01T12:00:00Z");
    // Age is given in seconds before now, so a negative age puts the fix in the future.
    const auto fix = [&](double lat, double lon, double accuracy, int ageSeconds) {
        return ShelfLocationFix{lat, lon, accuracy, now.addSecs(-ageSeconds)};
    };
    // The second fix is newer, but a negative accuracy marks it as invalid, so the older one is
    // used. The result is rounded to two decimals.
    EXPECT_EQ(usableCoordinates({fix(37.5665, 126.978, 50, 10), fix(1, 1, -1, 0)}, now), (ShelfWeatherCoordinates{37.57, 126.98}));
    // Accuracy is a radius, so the smaller number is better: 10 wins over 50, whatever the order
    // in the list.
    EXPECT_EQ(usableCoordinates({fix(1, 1, 50, 0), fix(-33.8688, 151.2093, 10, 0)}, now), (ShelfWeatherCoordinates{-33.87, 151.21}));
    // A fix may be up to 30 s ahead of the clock and up to 120 s old, both limits included. One
    // second beyond either is refused.
    EXPECT_TRUE(usableCoordinates({fix(1, 1, 5, -30)}, now));
    EXPECT_TRUE(usableCoordinates({fix(1, 1, 5, 120)}, now));
    EXPECT_FALSE(usableCoordinates({fix(1, 1, 5, -31)}, now));
    EXPECT_FALSE(usableCoordinates({fix(1, 1, 5, 121)}, now));
    // NaN makes every ordering comparison false, so a check written only as "reject if below zero"
    // would let it through.
    EXPECT_FALSE(usableCoordinates({fix(1, 1, std::nan(""), 0)}, now));
    EXPECT_FALSE(usableCoordinates({fix(91, 1, 5, 0)}, now));
    EXPECT_FALSE(usableCoordinates({}, now));
    // 0.125 is exact in binary, so this is a true tie: 12.5 hundredths round away from zero to 13,
    // and to -13 on the negative side.
    EXPECT_EQ(roundedToHundredths(0.125), 0.13);
    EXPECT_EQ(roundedToHundredths(-0.125), -0.13);
}

} // namespace
} // namespace brevold
