#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace brevold {

// The texts a widget tile shows, computed outside the tile: the value line, an optional second
// line, the agenda's date block and optional overrides of caption and symbol.
struct NotchShelfWidgetContent {
    struct CalendarDate {
        QString weekday;  // upper-cased; full name for Korean, abbreviated otherwise
        QString day;      // day of the month in the locale's digits
        QString fullDate; // full weekday, full month and day
        bool operator==(const CalendarDate&) const = default;
    };

    // What the agenda knows about today.
    struct CalendarSummary {
        enum class Kind { event, notConnected, needsPermission, restricted, checking, failed, noEvents, finished };
        Kind kind = Kind::checking;
        QString eventTitle;  // only for `event`
        QString eventTiming; // only for `event`

        static CalendarSummary event(QString title, QString timing) {
            return {Kind::event, std::move(title), std::move(timing)};
        }
        static CalendarSummary of(Kind kind) { return {kind, {}, {}}; }
        bool operator==(const CalendarSummary&) const = default;
    };

    // 0-11, 1-12, 0-23, 1-24 (the Unicode hc keyword values).
    enum class HourCycle { h11, h12, h23, h24 };

    // A calendar system with its own time zone. `identifier` is an ICU calendar type
    // ("gregorian", "japanese", ...); `timeZone` a tz-database identifier.
    struct Calendar {
        QString identifier = QStringLiteral("gregorian");
        QString timeZone = QStringLiteral("Etc/UTC");

        // The system's calendar and time zone as they are now (read on every call).
        static Calendar autoupdatingCurrent();
        bool operator==(const Calendar&) const = default;
    };

    QString title;
    std::optional<QString> subtitle;
    std::optional<CalendarDate> calendarDate;
    std::optional<QString> caption;
    std::optional<QString> symbol;

    bool operator==(const NotchShelfWidgetContent&) const = default;

    // Defaults the builders use when a caller leaves an argument out: the formatting locale of the
    // app language, the system calendar and the hour cycle of the system's format locale.
    static QString defaultLocale();
    static HourCycle systemHourCycle();

    static NotchShelfWidgetContent date(const QDateTime& at, const QString& locale, const Calendar& calendar);
    static NotchShelfWidgetContent clock(const QDateTime& at, const QString& locale, const Calendar& calendar,
                                         HourCycle hourCycle);
    // The world-clock builder over a zone identifier; an identifier the tz database does not know
    // counts as a zone with offset zero.
    static NotchShelfWidgetContent worldClock(const QString& zoneIdentifier, const QDateTime& at,
                                              const QString& locale, const Calendar& calendar,
                                              HourCycle hourCycle);
    static NotchShelfWidgetContent calendar(const CalendarSummary& summary, const QDateTime& at,
                                            const QString& locale, const Calendar& calendar);

    // Convenience forms with every default.
    static NotchShelfWidgetContent date(const QDateTime& at);
    static NotchShelfWidgetContent clock(const QDateTime& at);
    static NotchShelfWidgetContent calendar(const CalendarSummary& summary, const QDateTime& at);
};

namespace tiletime {
// Exposed for tests and for the world-clock record.
// Whole days from the local calendar day of `at` to its calendar day in `zone`.
int dayOffset(const QString& localZone, const QString& zone, const QDateTime& at);
// Offset from GMT of a zone at an instant, in seconds (0 for an unknown zone).
int offsetSeconds(const QString& zone, const QDateTime& at);
// "UTC" within 59 s of zero, else "UTC+hh:mm" / "UTC-hh:mm" (seconds dropped).
QString utcOffsetLabel(int offsetSeconds);
// The tz-database abbreviation ("KST", "CET", "+0545"); empty when the zone has none.
QString abbreviation(const QString& zone, const QDateTime& at);
// True when the tz database knows the identifier.
bool isKnownZone(const QString& zone);
// The instant formatted with the locale's best pattern for a skeleton.
QString format(const QDateTime& at, const QString& skeleton, const QString& locale,
               const NotchShelfWidgetContent::Calendar& calendar,
               std::optional<NotchShelfWidgetContent::HourCycle> hourCycle = std::nullopt);
QString formatWithOffset(const QDateTime& at, const QString& skeleton, const QString& locale,
                         const QString& calendarIdentifier, int offsetSeconds,
                         std::optional<NotchShelfWidgetContent::HourCycle> hourCycle);
// Upper-casing with the case rules of a locale.
QString upperCased(const QString& text, const QString& locale);
// Day of the month of `at` in the calendar, in the locale's digits, without grouping.
QString dayNumber(const QDateTime& at, const QString& locale, const NotchShelfWidgetContent::Calendar& calendar);
// The hour cycle a locale prefers.
NotchShelfWidgetContent::HourCycle hourCycleOf(const QString& localeIdentifier);
} // namespace tiletime

} // namespace brevold
