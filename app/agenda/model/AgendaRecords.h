#pragma once

#include "app/agenda/model/AgendaCalendar.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace brevold {

// Which of the agenda's two kinds a view or setting is about.
enum class AgendaKind { calendar, reminders };
inline constexpr std::array<AgendaKind, 2> kAllAgendaKinds{AgendaKind::calendar, AgendaKind::reminders};

// The looked-up display name: "캘린더" or "미리 알림".
QString agendaKindTitle(AgendaKind kind);
// The Korean name before lookup.
QString agendaKindKoreanTitle(AgendaKind kind);

// One occurrence of a calendar event.
struct ShelfAgendaEvent {
    // Identity of one occurrence: the event's identifier and this occurrence's start.
    struct Occurrence {
        QString identifier;
        QDateTime start;
        bool operator==(const Occurrence& other) const {
            return identifier == other.identifier && start == other.start;
        }
    };

    QString identifier;
    std::optional<QString> title;
    QDateTime start;
    QDateTime end;
    bool isAllDay = false;

    Occurrence id() const { return {identifier, start}; }
    // The title, or the looked-up "제목 없는 일정".
    QString displayTitle() const;
    // Starts inside the interval or runs across its start; an event ending at its start or
    // starting at its end does not overlap.
    bool overlaps(const DateInterval& interval) const;
    // Earlier start first; all-day before timed at equal starts; then identifier.
    static bool agendaOrder(const ShelfAgendaEvent& a, const ShelfAgendaEvent& b);

    bool operator==(const ShelfAgendaEvent& other) const {
        return identifier == other.identifier && title == other.title && start == other.start && end == other.end &&
               isAllDay == other.isAllDay;
    }
};

// One incomplete reminder.
struct ShelfAgendaReminder {
    struct Due {
        QDateTime date;
        bool includesTime = false;

        // The due date of a reminder's due components read in `calendar`: none without a year,
        // month or day; a day without a time is the start of that day in `calendar`'s zone.
        static std::optional<Due> make(const std::optional<CalendarComponents>& components,
                                       const AgendaCalendar& calendar);
        bool operator==(const Due& other) const { return date == other.date && includesTime == other.includesTime; }
    };

    QString id;
    std::optional<QString> title;
    std::optional<QString> list;
    std::optional<Due> due;
    bool canComplete = false;

    QString displayTitle() const;
    // "%@ 완료로 표시" with the display title.
    QString completionLabel() const;
    // Earlier due first (none counts as the far future); equal dues by title, then id.
    static bool agendaOrder(const ShelfAgendaReminder& a, const ShelfAgendaReminder& b);

    bool operator==(const ShelfAgendaReminder& other) const {
        return id == other.id && title == other.title && list == other.list && due == other.due &&
               canComplete == other.canComplete;
    }
};

// One calendar day: era, year, month and day, with no zone.
struct ShelfCalendarDay {
    int era = 1;
    int year = 1;
    int month = 1;
    int day = 1;

    static ShelfCalendarDay make(const QDateTime& date, const AgendaCalendar& calendar);
    // Noon of the day in `calendar`; none when the calendar has no such noon (a skipped day).
    std::optional<QDateTime> date(const AgendaCalendar& calendar) const;
    bool operator==(const ShelfCalendarDay&) const = default;
};

// The 6 x 7 grid of one month view.
struct ShelfCalendarMonth {
    DateInterval interval;
    std::array<std::array<std::optional<QDateTime>, 7>, 6> weeks;

    static std::optional<ShelfCalendarMonth> make(const QDateTime& containing, const AgendaCalendar& calendar);
    bool contains(const QDateTime& date) const { return interval.contains(date); }
};

// Today's events and the next one to show.
struct ShelfTodayAgenda {
    static constexpr int lookaheadDays = 30;

    DateInterval day;
    std::vector<ShelfAgendaEvent> today;
    std::optional<ShelfAgendaEvent> next;
    std::optional<ShelfAgendaEvent> nextAfterToday;

    static ShelfTodayAgenda make(std::vector<ShelfAgendaEvent> events, const DateInterval& day,
                                 const QDateTime& windowEnd, const QDateTime& now);
    ShelfTodayAgenda advanced(const QDateTime& now) const;
    // When the summary has to be looked at again: the next event's start or the end of the day.
    QDateTime nextChange() const;

    bool operator==(const ShelfTodayAgenda& other) const {
        return day == other.day && today == other.today && next == other.next &&
               nextAfterToday == other.nextAfterToday;
    }
};

// What the calendar store allows for one kind.
enum class ShelfAgendaPermission { undetermined, granted, denied, restricted };

// What the agenda can do for one kind.
enum class ShelfAgendaAccess { off, connected, needsPermission, denied, restricted };

// Loaded data, nothing yet, or the newest load failed.
template <typename T>
class ShelfAgendaLoad {
public:
    static ShelfAgendaLoad idle() { return ShelfAgendaLoad(); }
    static ShelfAgendaLoad failed() {
        ShelfAgendaLoad load;
        load.m_failed = true;
        return load;
    }
    static ShelfAgendaLoad loaded(T value) {
        ShelfAgendaLoad load;
        load.m_value = std::move(value);
        return load;
    }

    bool isIdle() const { return !m_value && !m_failed; }
    bool isFailed() const { return m_failed; }
    bool isLoaded() const { return m_value.has_value(); }
    // The loaded value; null unless loaded.
    const T* value() const { return m_value ? &*m_value : nullptr; }

    bool operator==(const ShelfAgendaLoad& other) const {
        return m_failed == other.m_failed && m_value == other.m_value;
    }

private:
    std::optional<T> m_value;
    bool m_failed = false;
};

// Text order of identifiers: Unicode scalar values, canonically equivalent texts equal.
int compareScalarText(const QString& a, const QString& b);

// Case-insensitive, locale-aware comparison with digit runs compared by value (<0, 0, >0).
int localizedStandardCompare(const QString& a, const QString& b);

} // namespace brevold
