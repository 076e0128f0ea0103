#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace brevold {

class Clock;
class Defaults;

// The focus timer: one end date stored under "focusTimerEnd". While the date lies ahead a one-shot
// timer waits for it; once it has passed, the date is removed and the end is announced once.
// Nothing here writes a date; it only honours, fires and removes one. Main thread only.
class FocusTimer : public QObject {
    Q_OBJECT
public:
    static inline const QString key = QStringLiteral("focusTimerEnd");
    // The timer is armed at most this far ahead and re-evaluates when it fires, so far dates
    // neither overflow the timer nor drift when the wall clock is set.
    static constexpr qint64 kLongestWaitMs = 24LL * 60 * 60 * 1000;

    // `wall` gives seconds since 2001-01-01.
    FocusTimer(Defaults& defaults, const Clock& wall, QObject* parent = nullptr);

    // The stored end date; none for no value or a value that is not a date.
    std::optional<QDateTime> storedEnd() const;
    // Re-evaluates the stored date: arms the timer for a future date, announces a past one.
    void restore();
    // Cancels a pending timer and says so.
    void cancel();
    // Stops the timer and removes the stored date.
    void clear();

    // Milliseconds the armed timer waits; none while nothing is armed.
    std::optional<qint64> armedMilliseconds() const;

    // Receives the texts to show in the shelf ("5분 타이머가 끝났습니다.", ...).
    std::function<void(const QString&)> onMessage;

private:
    void say(const QString& korean);

    Defaults& m_defaults;
    const Clock& m_wall;
    QTimer m_timer;
};

} // namespace brevold
