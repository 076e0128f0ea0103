/*
 * Implements one-shot timers in two ways. The system scheduler gives each timer its own timerfd,
 * whose readiness the Qt event loop turns into the callback, so the scheduling thread needs a
 * running event loop. The manual scheduler keeps a list of entries and runs the due ones inside
 * advance().
 */
#include "platform/clock/TimeoutScheduler.h"

#include <QPointer>
#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {

class ContinuousTimer : public QObject {
public:
    ContinuousTimer(double seconds, std::function<void()> fire) : m_fire(std::move(fire)) {
        m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        // The fallback clock stands still while the machine sleeps, so such a timer fires later by
        // that time.
        if (m_fd < 0)
            m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0)
            return;
        itimerspec spec{};
        // Splits the delay into whole seconds and nanoseconds: 2.25 gives 2 and 250000000. A
        // negative delay counts as zero.
        double whole = std::floor(std::max(seconds, 0.0));
        spec.it_value.tv_sec = static_cast<time_t>(whole);
        spec.it_value.tv_nsec = static_cast<long>((std::max(seconds, 0.0) - whole) * 1e9);
        // An all-zero value would disarm the timerfd instead of firing at once.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
        ::timerfd_settime(m_fd, 0, &spec, nullptr);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // Takes the expiration count off the descriptor, which otherwise stays readable.
            [[maybe_unused]] auto n = ::read(m_fd, &expirations, sizeof expirations);
            m_notifier->setEnabled(false);
            // Moved out before the call, so the callback runs once and may cancel its own timer
            // without destroying the function that is running.
            if (auto fire = std::exchange(m_fire, nullptr))
                fire();
        });
    }
    ~ContinuousTimer() override {
        // The notifier must stop watching the descriptor before it is closed.
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void cancel() {
        m_fire = nullptr;
        if (m_notifier)
            m_notifier->setEnabled(false);
    }

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_fire;
};

// The caller's handle owns the timer. The timer object itself is deleted on a later turn of the
// event loop, so a callback may drop its own handle safely.
class ContinuousTimerHandle : public TimerHandle {
public:
    explicit ContinuousTimerHandle(ContinuousTimer* timer) : m_timer(timer) {}
    ~ContinuousTimerHandle() override {
        // Dropping the handle cancels the timer at once; only the deletion waits for the event
        // loop.
        if (m_timer) {
            m_timer->cancel();
            m_timer->deleteLater();
        }
    }
    void cancel() override {
        if (m_timer)
            m_timer->cancel();
    }

private:
    QPointer<ContinuousTimer> m_timer;
};

} // namespace

std::shared_ptr<TimerHandle> ContinuousTimeoutScheduler::schedule(double seconds, std::function<void()> fire) {
    return std::make_shared<ContinuousTimerHandle>(new ContinuousTimer(seconds, std::move(fire)));
}

struct ManualTimeoutScheduler::Entry : TimerHandle {
    double due = 0;
    std::uint64_t sequence = 0;
    std::function<void()> fire;
    void cancel() override { fire = nullptr; }
};

std::shared_ptr<TimerHandle> ManualTimeoutScheduler::schedule(double seconds, std::function<void()> fire) {
    auto entry = std::make_shared<Entry>();
    entry->due = m_now + seconds;
    entry->sequence = m_sequence++;
    entry->fire = std::move(fire);
    // The list shares the entry with the returned handle. A fired or cancelled entry has an empty
    // callback and is erased in a later pass of advance().
    m_entries.push_back(entry);
    return entry;
}

void ManualTimeoutScheduler::advance(double seconds) {
    const double target = m_now + seconds;
    // Looks for the earliest entry afresh after each callback, since a callback may add or cancel
    // timers. Equal due times fire in the order they were scheduled.
    for (;;) {
        std::erase_if(m_entries, [](const auto& e) { return !e->fire; });
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
            return a->due < b->due || (a->due == b->due && a->sequence < b->sequence);
        });
        if (next == m_entries.end() || (*next)->due > target)
            break;
        // A copy of the pointer, because a callback that schedules can move the list's storage.
        auto entry = *next;
        // Time stands at the entry's due time during its callback. With advance(5) from 0, a timer
        // due at 2 that schedules another for 1 second sees it fire at 3, in the same call.
        m_now = std::max(m_now, entry->due);
        auto fire = std::exchange(entry->fire, nullptr);
        fire();
    }
    m_now = target;
}

int ManualTimeoutScheduler::pending() const {
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return !!e->fire; }));
}

} // namespace brevold
