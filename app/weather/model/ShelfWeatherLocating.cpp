/*
 * Picks the one position worth using from a list of reports and coarsens it to two decimals.
 */
#include "app/weather/model/ShelfWeatherLocating.h"

#include <cmath>

namespace brevold {

// 37.5665 becomes 3756.65, rounds to 3757 and gives 37.57.
double roundedToHundredths(double degrees) { return std::round(degrees * 100.0) / 100.0; }

std::optional<ShelfWeatherCoordinates> usableCoordinates(const std::vector<ShelfLocationFix>& fixes, const QDateTime& now) {
    for (auto fix = fixes.rbegin(); fix != fixes.rend(); ++fix) {
        const bool validCoordinate = std::isfinite(fix->latitude) && std::isfinite(fix->longitude) &&
                                     fix->latitude >= -90 && fix->latitude <= 90 && fix->longitude >= -180 &&
                                     fix->longitude <= 180;
        // Written as a negated comparison so that a NaN accuracy is rejected too.
        if (!validCoordinate || !(fix->horizontalAccuracy >= 0) || !fix->timestamp.isValid())
            continue;
        const double age = static_cast<double>(now.toMSecsSinceEpoch() - fix->timestamp.toMSecsSinceEpoch()) / 1000.0;
        // A report 121 s old or 31 s ahead of the clock is passed over, and the search goes on
        // with the one before it.
        if (age < -30 || age > 120)
            continue;
        return ShelfWeatherCoordinates{roundedToHundredths(fix->latitude), roundedToHundredths(fix->longitude)};
    }
    return std::nullopt;
}

} // namespace brevold
