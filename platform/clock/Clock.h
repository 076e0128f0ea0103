#pragma once

#include <atomic>
#include <cstdint>

namespace brevold {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference date of every date
// saved in our JSON records.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

inline double referenceSecondsFromMSecsSinceEpoch(std::int64_t msecs) {
    return static_cast<double>(msecs) / 1000.0 - kReferenceDateUnixSeconds;
}
std::int64_t msecsSinceEpochFromReferenceSeconds(double seconds);

// A source of time in seconds. Code that measures, throttles or expires takes a Clock so tests
// drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

// Wall-clock time: seconds since 2001-01-01 UTC; jumps when the system clock is set.
class WallClock final : public Clock {
public:
    double now() const override;
};

// System uptime (CLOCK_MONOTONIC): stops while the machine sleeps.
class UptimeClock final : public Clock {
public:
    double now() const override;
};

// Continuous time (CLOCK_BOOTTIME): keeps counting through sleep.
class ContinuousClock final : public Clock {
public:
    double now() const override;
};

// A clock that moves only when told to. Safe to read from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start = 0) : m_now(start) {}
    double now() const override { return m_now.load(); }
    void set(double seconds) { m_now.store(seconds); }
    void advance(double seconds) { m_now.store(m_now.load() + seconds); }

private:
    std::atomic<double> m_now;
};

// The three clocks a component may need, injected as one value.
struct Clocks {
    const Clock* wall;
    const Clock* uptime;
    const Clock* continuous;

    // The system's clocks (process-wide, immutable).
    static Clocks system();
};

} // namespace brevold
