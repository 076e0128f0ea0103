#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace brevold {

// A pending one-shot timer; cancel() makes sure it never fires.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

// Runs a callback on the main thread once a number of seconds has passed. The system scheduler
// counts on the continuous clock (CLOCK_BOOTTIME), which keeps running while the machine sleeps;
// tests use a scheduler they advance by hand.
class TimeoutScheduler {
public:
    virtual ~TimeoutScheduler() = default;
    virtual std::shared_ptr<TimerHandle> schedule(double seconds, std::function<void()> fire) = 0;
};

// The system scheduler: one timerfd on CLOCK_BOOTTIME per timer, watched by the event loop.
class ContinuousTimeoutScheduler : public TimeoutScheduler {
public:
    std::shared_ptr<TimerHandle> schedule(double seconds, std::function<void()> fire) override;
};

// A scheduler driven by hand: advance() fires, in order, every timer that has come due.
class ManualTimeoutScheduler : public TimeoutScheduler {
public:
    std::shared_ptr<TimerHandle> schedule(double seconds, std::function<void()> fire) override;
    void advance(double seconds);
    double now() const { return m_now; }
    // Timers neither fired nor cancelled.
    int pending() const;

private:
    struct Entry;
    double m_now = 0;
    std::uint64_t m_sequence = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace brevold
