/*
 * Reads the kernel's clocks as seconds in a double and shifts wall time to the 2001 reference
 * date.
 */
#include "platform/clock/Clock.h"

#include <cmath>
#include <ctime>

namespace brevold {

namespace {
double readClock(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
} // namespace

std::int64_t msecsSinceEpochFromReferenceSeconds(double seconds) {
    // llround has no defined result for NaN or infinity. A finite 0.5 becomes 978307200500.
    if (!std::isfinite(seconds))
        return 0;
    return static_cast<std::int64_t>(std::llround((seconds + kReferenceDateUnixSeconds) * 1000.0));
}

double WallClock::now() const { return readClock(CLOCK_REALTIME) - kReferenceDateUnixSeconds; }
double UptimeClock::now() const { return readClock(CLOCK_MONOTONIC); }
double ContinuousClock::now() const { return readClock(CLOCK_BOOTTIME); }

Clocks Clocks::system() {
    // Static, so the pointers handed out stay valid in every copy of Clocks.
    static const WallClock wall;
    static const UptimeClock uptime;
    static const ContinuousClock continuous;
    return Clocks{&wall, &uptime, &continuous};
}

} // namespace brevold
