#pragma once

#include "app/weather/model/ShelfMapGeometry.h"
#include "app/weather/model/ShelfWeatherAPI.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace brevold {

class Defaults;

// The map tool's switch: "shelfMapEnabled", absent means off.
namespace ShelfMapExperiment {
inline const QString key = QStringLiteral("shelfMapEnabled");
bool isEnabled(const Defaults& defaults);
} // namespace ShelfMapExperiment

// One place a search found.
struct ShelfMapPlace {
    std::optional<QString> name;
    ShelfMapCoordinate coordinate;
    std::optional<QString> shortAddress;
    std::optional<QString> fullAddress;
    std::optional<QString> cityWithContext;
    std::optional<QString> regionName;
    bool operator==(const ShelfMapPlace&) const = default;
};

// Place search against a Nominatim-style geocoder ("/search?format=jsonv2"), and the rules of the
// map tool's results: the Latin retry of short Hangul queries, distances and the detail line.
namespace ShelfMapSearch {

inline const QString geocoderURLKey = QStringLiteral("mapGeocoderURL");
inline const QString defaultGeocoderURL = QStringLiteral("https://nominatim.openstreetmap.org");
inline constexpr double nearbyMetres = 50000;
inline constexpr double farMetres = 100000;

// The request URL: the query, the region as the preferred view box, and `bounded=1` when the
// region is required.
QUrl searchURL(const QUrl& endpoint, const QString& query, const ShelfMapRegion& region, bool regionRequired,
               const QString& language);
// The places of a "jsonv2" answer; `[]` is no place. A decoding error for anything else.
ShelfWeatherResult<std::vector<ShelfMapPlace>> decodePlaces(const QByteArray& body);
ShelfCancel search(const ShelfHttpGet& get, const Defaults& defaults, const QString& query, const ShelfMapRegion& region,
                   bool regionRequired, const QString& language,
                   std::function<void(ShelfWeatherResult<std::vector<ShelfMapPlace>>)> completion);

// Metres between two coordinates on the WGS 84 sphere approximation Qt Positioning uses.
double distance(const ShelfMapCoordinate& a, const ShelfMapCoordinate& b);
// The platform's to-Latin transform (ICU "Any-Latin"); none when it gives nothing.
std::optional<QString> latin(const QString& text);
// Whether a first search should be tried again in Latin letters: 2 to 12 Hangul syllables (after
// composition), no place nearer than 50 km to the origin, and a Latin form exists.
std::optional<QString> retryQuery(const QString& trimmedQuery, const std::vector<ShelfMapPlace>& places,
                                  const ShelfMapCoordinate& origin);
// Latin, lower case, letters only, "k" as "g" ("강남역" -> "gangnamyeog").
QString queryKey(const QString& text);
// The retry's nearby places whose name key holds the query key, then all first places.
std::vector<ShelfMapPlace> mergedResults(const std::vector<ShelfMapPlace>& first, const std::vector<ShelfMapPlace>& retry,
                                         const QString& latinQuery, const ShelfMapCoordinate& origin);

// The second line of a result row.
struct DetailLine {
    std::optional<QString> detail;
    std::optional<QString> distance; // only for places 100 km or farther
};
QString displayedName(const ShelfMapPlace& place);
DetailLine detailLine(const ShelfMapPlace& place, const ShelfMapCoordinate& origin);
// "123 km" in the formatting locale ("123km" in Korean), whole kilometres.
QString kilometres(double metres, const QString& localeIdentifier);

} // namespace ShelfMapSearch

} // namespace brevold
