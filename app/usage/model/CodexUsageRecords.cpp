/*
 * Turns reported plan-limit figures into a stored reading and judges how fresh that reading is at
 * a given moment. Both measurement constructors pass their windows through `offer`, which rejects
 * percentages outside 0 to 100 and drops reset times it cannot use. `snapshot` copies the
 * surviving windows out with a stale flag fixed for the `now` it was given, and `isOutdated` lets
 * the holder of such a copy test it again later.
 */
#include "app/usage/model/CodexUsageRecords.h"

#include "platform/clock/Clock.h"

#include <cmath>

namespace brevold {

namespace {

constexpr double kStaleAge = 1800;

// Twice the window's own length: 10 hours for the five-hour window, 14 days for the weekly one.
double resetLimit(CodexUsageMeasurement::Duration duration) {
    return duration == CodexUsageMeasurement::Duration::fiveHour ? 36000.0 : 1209600.0;
}

bool inPercentRange(double value) { return value >= 0 && value <= 100; }

} // namespace

double referenceSecondsFromUnix(double unixSeconds) { return unixSeconds - kReferenceDateUnixSeconds; }

// A bad percentage drops the whole window; a missing, non-positive or too distant reset only
// leaves `resetsAt` empty. A reset already past is kept, and `snapshot` then marks the window
// stale.
void CodexUsageMeasurement::offer(Duration duration, double usedPercent, std::optional<std::int64_t> resetsAt) {
    if (!inPercentRange(usedPercent))
        return;
    Window window{usedPercent, std::nullopt};
    if (resetsAt && *resetsAt >= 1) {
        const double candidate = referenceSecondsFromUnix(static_cast<double>(*resetsAt));
        if (candidate - m_observedAt <= resetLimit(duration))
            window.resetsAt = candidate;
    }
    m_windows[duration] = window;
}

CodexUsageMeasurement::CodexUsageMeasurement(const Event::Limits& limits, double observedAt) : m_observedAt(observedAt) {
    const std::optional<Event::Limits::Window>* candidates[] = {&limits.primary, &limits.secondary};
    for (const Duration duration : {Duration::fiveHour, Duration::weekly}) {
        // Windows are matched by length in minutes, not by position, so a `secondary` of 300 fills
        // the five-hour slot. The first valid match wins.
        for (const auto* candidate : candidates) {
            if (!*candidate)
                continue;
            const auto& w = **candidate;
            if (w.windowMinutes == static_cast<std::int64_t>(duration) && inPercentRange(w.usedPercent)) {
                offer(duration, w.usedPercent, w.resetsAt);
                break;
            }
        }
    }
}

CodexUsageMeasurement::CodexUsageMeasurement(const std::optional<ReportedWindow>& fiveHour,
                                             const std::optional<ReportedWindow>& weekly, double observedAt)
    : m_observedAt(observedAt) {
    if (fiveHour)
        offer(Duration::fiveHour, fiveHour->usedPercent, fiveHour->resetsAt);
    if (weekly)
        offer(Duration::weekly, weekly->usedPercent, weekly->resetsAt);
}

std::optional<CodexUsageSnapshot> CodexUsageMeasurement::snapshot(double now, const std::optional<QString>& warning) const {
    if (m_windows.empty())
        return std::nullopt;
    CodexUsageSnapshot snapshot;
    snapshot.observedAt = m_observedAt;
    snapshot.warning = warning;
    for (const auto& [duration, window] : m_windows) {
        const bool stale = warning.has_value() || now - m_observedAt >= kStaleAge ||
                           (window.resetsAt && *window.resetsAt <= now);
        CodexUsageWindow shown{window.usedPercent, window.resetsAt, stale};
        (duration == Duration::fiveHour ? snapshot.fiveHour : snapshot.weekly) = shown;
    }
    return snapshot;
}

bool CodexUsageSnapshot::isOutdated(double now) const {
    if ((fiveHour && fiveHour->isStale) || (weekly && weekly->isStale))
        return true;
    if (now - observedAt >= kStaleAge)
        return true;
    for (const auto* window : {&fiveHour, &weekly})
        if (*window && (*window)->resetsAt && *(*window)->resetsAt <= now)
            return true;
    return false;
}

} // namespace brevold
