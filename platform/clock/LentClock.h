#pragma once

// A clock lent to workers by an owner that only borrows it: the owner calls `revoke()` before it
// goes (its clock is only known to live as long as the owner), and a worker that still reads it
// afterwards gets the stand-in instead. Reads and the revoke are safe from any thread; a revoke
// waits for a read that is running.

#include "platform/clock/Clock.h"

#include <memory>
#include <mutex>

namespace brevold {

class LentClock final : public Clock {
public:
    // `standIn` must live as long as the process (one of the system clocks).
    LentClock(const Clock* clock, const Clock* standIn) : m_clock(clock), m_standIn(standIn) {}

    double now() const override {
        std::lock_guard lock(m_mutex);
        return (m_clock ? m_clock : m_standIn)->now();
    }
    void revoke() {
        std::lock_guard lock(m_mutex);
        m_clock = nullptr;
    }

private:
    mutable std::mutex m_mutex;
    const Clock* m_clock;
    const Clock* m_standIn;
};

// Shared by the owner and its workers; revoked by the owner's destructor.
class LentClockHandle {
public:
    LentClockHandle(const Clock* clock, const Clock* standIn) : m_lent(std::make_shared<LentClock>(clock, standIn)) {}
    ~LentClockHandle() { m_lent->revoke(); }
    LentClockHandle(const LentClockHandle&) = delete;
    LentClockHandle& operator=(const LentClockHandle&) = delete;

    // What a worker keeps.
    std::shared_ptr<const Clock> share() const { return m_lent; }

private:
    std::shared_ptr<LentClock> m_lent;
};

} // namespace brevold
