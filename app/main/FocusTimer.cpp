/*
 * Keeps the stored end date and a one-shot timer in step. Each timeout runs the same check as a
 * call to restore(), which either waits again or clears the date and reports the end.
 */
#include "app/main/FocusTimer.h"

#include "core/text/Localization.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <algorithm>
#include <cmath>

namespace brevold {

FocusTimer::FocusTimer(Defaults& defaults, const Clock& wall, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_wall(wall) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FocusTimer::restore);
}

std::optional<QDateTime> FocusTimer::storedEnd() const {
    std::optional<QDateTime> end = m_defaults.dateValue(key);
    if (end && !end->isValid())
        return std::nullopt;
    return end;
}

void FocusTimer::restore() {
    // Stopped first, so a date that has since been removed leaves nothing armed.
    m_timer.stop();
    const std::optional<QDateTime> end = storedEnd();
    if (!end)
        return;
    const qint64 now = msecsSinceEpochFromReferenceSeconds(m_wall.now());
    const qint64 remaining = end->toMSecsSinceEpoch() - now;
    if (remaining > 0) {
        // A date 30 hours ahead waits 24 hours, then the timeout comes back here and waits the
        // other 6.
        m_timer.start(static_cast<int>(std::min(remaining, kLongestWaitMs)));
        return;
    }
    // Cleared before the message, so a handler that calls restore() finds no date to announce
    // again.
    clear();
    say(QStringLiteral("5분 타이머가 끝났습니다."));
}

void FocusTimer::cancel() {
    clear();
    say(QStringLiteral("이전 타이머를 취소했습니다."));
}

void FocusTimer::clear() {
    m_timer.stop();
    m_defaults.remove(key);
}

std::optional<qint64> FocusTimer::armedMilliseconds() const {
    if (!m_timer.isActive())
        return std::nullopt;
    return m_timer.interval();
}

void FocusTimer::say(const QString& korean) {
    if (onMessage)
        onMessage(localized(korean));
}

} // namespace brevold
