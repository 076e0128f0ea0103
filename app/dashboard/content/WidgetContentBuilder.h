#pragma once

#include "app/core/widgets/NotchShelfWidgetContent.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace brevold {

class ShelfWorldClock;

// The contents of the date, clock, world-clock and agenda tiles for any moment, locale, calendar
// and hour cycle. Pure: they read their arguments, the text lookup and the tz database only.
struct WidgetContentBuilder {
    // 0-11, 1-12, 0-23, 1-24 (the Unicode hc keyword values).
    enum class HourCycle { h11, h12, h23, h24 };

    // A calendar system with its own time zone: an ICU calendar type ("gregorian", "hebrew", ...)
    // and a tz-database identifier.
    struct Calendar {
        QString identifier = QStringLiteral("gregorian");
        QString timeZone = QStringLiteral("Etc/UTC");

        // The zone the C library uses for local time, for systems whose zone has no tz-database
        // identifier (a POSIX rule in TZ, say).
        static inline const QString kSystemLocalZone = QStringLiteral(":local");

        // The system's calendar and zone as they are now (read on every call).
        static Calendar autoupdatingCurrent();
        bool operator==(const Calendar&) const = default;
    };

    // Defaults when a caller leaves an argument out: the formatting locale of the app language and
    // the hour cycle of the system's format locale.
    static QString defaultLocale();
    static HourCycle systemHourCycle();

    static NotchShelfWidgetContent date(const QDateTime& at, const QString& locale, const Calendar& calendar);
    static NotchShelfWidgetContent clock(const QDateTime& at, const QString& locale, const Calendar& calendar,
                                         HourCycle hourCycle);
    static NotchShelfWidgetContent worldClock(const ShelfWorldClock& clock, const QDateTime& at,
                                              const QString& locale, const Calendar& calendar, HourCycle hourCycle);
    // The same over a bare zone identifier; one the tz database does not list counts as a zone
    // with offset zero and no abbreviation.
    static NotchShelfWidgetContent worldClock(const QString& zoneIdentifier, const QDateTime& at,
                                              const QString& locale, const Calendar& calendar, HourCycle hourCycle);
    static NotchShelfWidgetContent calendar(const NotchShelfWidgetContent::CalendarSummary& summary,
                                            const QDateTime& at, const QString& locale, const Calendar& calendar);

    // With every default.
    static NotchShelfWidgetContent date(const QDateTime& at);
    static NotchShelfWidgetContent clock(const QDateTime& at);
    static NotchShelfWidgetContent worldClock(const ShelfWorldClock& clock, const QDateTime& at);
    static NotchShelfWidgetContent calendar(const NotchShelfWidgetContent::CalendarSummary& summary,
                                            const QDateTime& at);
};

namespace tiletime {
// Whole days from the calendar day of `at` in `localZone` to its calendar day in `zone`.
int dayOffset(const QString& localZone, const QString& zone, const QDateTime& at);
// Offset from GMT of a zone at an instant, in seconds (0 for a zone the tz database lacks).
int offsetSeconds(const QString& zone, const QDateTime& at);
// The tz-database abbreviation ("KST", "CET", "+0545"); empty when there is none.
QString abbreviation(const QString& zone, const QDateTime& at);
// The instant with the locale's best pattern for a skeleton, in the calendar and its zone.
QString format(const QDateTime& at, const QString& skeleton, const QString& locale,
               const WidgetContentBuilder::Calendar& calendar,
               std::optional<WidgetContentBuilder::HourCycle> hourCycle = std::nullopt);
QString formatWithOffset(const QDateTime& at, const QString& skeleton, const QString& locale,
                         const QString& calendarIdentifier, int offsetSeconds,
                         std::optional<WidgetContentBuilder::HourCycle> hourCycle);
// Upper-casing with the case rules of a locale.
QString upperCased(const QString& text, const QString& locale);
// Day of the month of `at` in the calendar, in the locale's digits, without grouping.
QString dayNumber(const QDateTime& at, const QString& locale, const WidgetContentBuilder::Calendar& calendar);
// The hour cycle a locale prefers.
WidgetContentBuilder::HourCycle hourCycleOf(const QString& localeIdentifier);
} // namespace tiletime

} // namespace brevold
