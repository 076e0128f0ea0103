#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
class TimeZone;
U_NAMESPACE_END

namespace brevold {

// A span of time: start included, end excluded.
struct DateInterval {
    QDateTime start;
    QDateTime end;

    bool contains(const QDateTime& date) const { return start <= date && date < end; }
    bool operator==(const DateInterval& other) const { return start == other.start && end == other.end; }
};

// Date components as a calendar reads them; any field may be missing. `timeZone` and
// `calendarIdentifier` are set only when the components carry their own.
struct CalendarComponents {
    std::optional<int> era, year, month, day, hour, minute, second;
    std::optional<QString> timeZone;
    std::optional<QString> calendarIdentifier;

    bool operator==(const CalendarComponents&) const = default;
};

// The reading calendar of the agenda: a calendar system, a time zone, the first weekday and the
// locale whose weekend rules apply. All arithmetic is ICU's; a zone the system's zone files list
// takes its rules from them (ICU's built-in rules are older), every other zone from ICU.
class AgendaCalendar {
public:
    AgendaCalendar(QString timeZone = QStringLiteral("Etc/UTC"), int firstWeekday = 1,
                   QString identifier = QStringLiteral("gregorian"), QString locale = QStringLiteral("en_US"));

    // The system's zone, calendar system and first weekday as they are now (read on every call).
    static AgendaCalendar autoupdatingCurrent();

    const QString& timeZone() const { return m_timeZone; }
    const QString& identifier() const { return m_identifier; }
    const QString& locale() const { return m_locale; }
    // 1 = Sunday ... 7 = Saturday.
    int firstWeekday() const { return m_firstWeekday; }

    AgendaCalendar withTimeZone(const QString& timeZone) const;
    AgendaCalendar withFirstWeekday(int firstWeekday) const;

    // The day, month or week (starting on the first weekday) that holds `date`. A day that has no
    // midnight starts at its first instant.
    std::optional<DateInterval> dayInterval(const QDateTime& date) const;
    std::optional<DateInterval> monthInterval(const QDateTime& date) const;
    std::optional<DateInterval> weekInterval(const QDateTime& date) const;

    // 1 = Sunday ... 7 = Saturday.
    int weekday(const QDateTime& date) const;
    bool isWeekend(const QDateTime& date) const;

    // The date that many days or months later (earlier when negative), keeping the time of day
    // where it exists.
    std::optional<QDateTime> addingDays(int days, const QDateTime& date) const;
    std::optional<QDateTime> addingMonths(int months, const QDateTime& date) const;

    // Era, year, month (1-12), day, hour, minute and second of `date`; no zone or calendar set.
    CalendarComponents components(const QDateTime& date) const;
    // The instant of the given components (missing fields count as their lowest value); none when
    // year, month or day is missing or the fields do not form a date.
    std::optional<QDateTime> date(const CalendarComponents& components) const;

    bool operator==(const AgendaCalendar& other) const = default;

    // A calendar object set up with this calendar's system, zone and first weekday (lenient,
    // skipped wall times resolved to the next valid time).
    std::unique_ptr<icu::Calendar> makeIcuCalendar() const;

private:
    QString m_timeZone;
    int m_firstWeekday;
    QString m_identifier;
    QString m_locale;
};

// The rules of a zone as the calendar uses them (owned by the caller). Unknown identifiers give
// GMT.
std::unique_ptr<icu::TimeZone> makeAgendaTimeZone(const QString& identifier);

QDateTime dateFromUDate(double udate);
double udateFromDate(const QDateTime& date);

} // namespace brevold
