#pragma once

#include "app/weather/model/ShelfWeatherRecords.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

namespace brevold {

// Location authorization statuses as the weather store reads them.
enum class ShelfLocationAuthorization : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorizedAlways = 3,
    authorizedWhenInUse = 4,
};

// What the weather store needs for the computer's own location. Guarantees: a request's
// completion runs at most once, on the main thread; a request replaced by a newer one, or
// cancelled, never completes; `authorizationChanged` runs on the main thread.
class ShelfWeatherLocating {
public:
    virtual ~ShelfWeatherLocating() = default;

    virtual int authorizationStatus() = 0;
    virtual void setAuthorizationChanged(std::function<void()> action) = 0;
    // Asks the user for permission; the answer arrives as an authorization change. A question
    // closed without an answer runs `authorizationChanged` too, with the status unchanged.
    virtual void requestWhenInUseAuthorization() = 0;
    // One coarse fix, already rounded to two decimal places; none when no usable fix came.
    virtual void requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)> completion) = 0;
    // Drops the pending request; its completion never runs.
    virtual void cancel() = 0;
};

// One position report of a location source.
struct ShelfLocationFix {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1; // metres; negative or NaN: unknown
    QDateTime timestamp;
};

// The fix a request delivers: the newest report (last first) with a valid coordinate, an accuracy
// of 0 or more and an age within -30...120 s, rounded to two decimals (halves away from zero).
std::optional<ShelfWeatherCoordinates> usableCoordinates(const std::vector<ShelfLocationFix>& fixes, const QDateTime& now);
// Degrees rounded to two decimal places, halves away from zero.
double roundedToHundredths(double degrees);

} // namespace brevold
