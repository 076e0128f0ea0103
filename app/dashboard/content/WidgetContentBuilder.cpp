/*
 * Assembles the text of the time and agenda tiles from an instant, a locale, a calendar and, where
 * a time is shown, an hour cycle. The overloads without a locale look up the current app language
 * and system settings, then forward to the full versions. For clock times, the zone is first
 * reduced to its offset in seconds at that instant, so daylight saving is already settled when the
 * tiletime helpers format it. User-visible phrases are looked up by their Korean text through
 * localized().
 */
#include "app/dashboard/content/WidgetContentBuilder.h"

#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/core/widgets/ShelfWorldClock.h"
#include "platform/locale/SystemLocale.h"

#include <QTimeZone>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>

#include <map>
#include <memory>

namespace brevold {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// The j in the skeleton leaves the hour form open; the hour cycle, passed on as a locale keyword,
// settles it.
QString timeOfDay(const QDateTime& at, const QString& locale, const QString& calendarIdentifier, int offset,
                  WidgetContentBuilder::HourCycle hourCycle) {
    return tiletime::formatWithOffset(at, QStringLiteral("jm"), locale, calendarIdentifier, offset, hourCycle);
}

// False for empty text as well, so worldClock() treats a missing abbreviation like a numeric one
// such as "+0545", which fails at its first character.
bool allLetters(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isLetter())
            return false;
    return true;
}

QString summaryText(NotchShelfWidgetContent::CalendarSummary::Kind kind) {
    using Kind = NotchShelfWidgetContent::CalendarSummary::Kind;
    // Without a default branch, the compiler can warn when a new kind has no text.
    switch (kind) {
    case Kind::notConnected:
        return localized(QStringLiteral("캘린더 미연결"));
    case Kind::needsPermission:
        return localized(QStringLiteral("캘린더 접근 필요"));
    case Kind::restricted:
        return localized(QStringLiteral("캘린더 폴더 없음"));
    case Kind::checking:
        return localized(QStringLiteral("일정 확인 중…"));
    case Kind::failed:
        return localized(QStringLiteral("일정을 불러올 수 없음"));
    case Kind::noEvents:
        return localized(QStringLiteral("오늘 일정 없음"));
    case Kind::finished:
        return localized(QStringLiteral("오늘 남은 일정 없음"));
    // An event brings its own title, so calendar() does not ask for text in this case.
    case Kind::event:
        break;
    }
    return {};
}

} // namespace

WidgetContentBuilder::Calendar WidgetContentBuilder::Calendar::autoupdatingCurrent() {
    Calendar result;
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    // A zone missing from the tz list would count as offset zero. The substitute makes
    // offsetSeconds() and abbreviation() use Qt's local time instead.
    result.timeZone = isKnownTimeZoneIdentifier(QString::fromUtf8(zone)) ? QString::fromUtf8(zone)
                                                                        : Calendar::kSystemLocalZone;
    // The calendar system follows the system's format locale (a "@calendar=" keyword or the
    // region's default, e.g. Buddhist for th_TH).
    const QString format = SystemLocale::current().formatIdentifier();
    // Caches the calendar type per format locale. Being thread-local, the map needs no lock, and a
    // changed locale simply gets its own entry. The zone is read before this lookup, so it is
    // never served from the cache.
    thread_local std::map<QString, QString> types;
    if (const auto found = types.find(format); found != types.end()) {
        result.identifier = found->second;
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale = icu::Locale::createCanonical(format.toUtf8().constData());
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icuLocale, status));
    // If ICU cannot supply a calendar, the identifier keeps its "gregorian" default, and that
    // result is cached too.
    if (U_SUCCESS(status) && calendar && calendar->getType())
        result.identifier = QString::fromLatin1(calendar->getType());
    types.emplace(format, result.identifier);
    return result;
}

QString WidgetContentBuilder::defaultLocale() { return BVLanguage::current().formattingLocale(); }

// Uses the system's format locale, not the app language, so changing the app language alone does
// not switch between 12-hour and 24-hour time.
WidgetContentBuilder::HourCycle WidgetContentBuilder::systemHourCycle() {
    return tiletime::hourCycleOf(SystemLocale::current().formatIdentifier());
}

NotchShelfWidgetContent WidgetContentBuilder::date(const QDateTime& at, const QString& locale,
                                                      const Calendar& calendar) {
    NotchShelfWidgetContent content;
    // MMMd is a skeleton naming the wanted fields; the locale decides their order and punctuation.
    content.title = tiletime::format(at, QStringLiteral("MMMd"), locale, calendar);
    content.subtitle = tiletime::format(at, QStringLiteral("EEEE"), locale, calendar);
    return content;
}

NotchShelfWidgetContent WidgetContentBuilder::clock(const QDateTime& at, const QString& locale,
                                                       const Calendar& calendar, HourCycle hourCycle) {
    NotchShelfWidgetContent content;
    content.title = timeOfDay(at, locale, calendar.identifier, tiletime::offsetSeconds(calendar.timeZone, at), hourCycle);
    const QString abbreviation = tiletime::abbreviation(calendar.timeZone, at);
    // Without an abbreviation the subtitle keeps its initial state.
    if (!abbreviation.isEmpty())
        content.subtitle = abbreviation;
    return content;
}

NotchShelfWidgetContent WidgetContentBuilder::worldClock(const ShelfWorldClock& clock, const QDateTime& at,
                                                         const QString& locale, const Calendar& calendar,
                                                         HourCycle hourCycle) {
    // The record guarantees a listed identifier; a zone dropped from a newer database still
    // behaves as offset zero through the bare form.
    return worldClock(clock.zoneIdentifier(), at, locale, calendar, hourCycle);
}

// The subtitle is an optional lead followed by the offset label. The lead is the day difference if
// there is one, otherwise the zone's name.
NotchShelfWidgetContent WidgetContentBuilder::worldClock(const QString& zoneIdentifier, const QDateTime& at,
                                                            const QString& locale, const Calendar& calendar,
                                                            HourCycle hourCycle) {
    // An unknown identifier behaves as a zone with offset zero and no abbreviation.
    const int offset = tiletime::offsetSeconds(zoneIdentifier, at);
    NotchShelfWidgetContent content;
    content.title = timeOfDay(at, locale, calendar.identifier, offset, hourCycle);

    QString zoneName = tiletime::abbreviation(zoneIdentifier, at);
    // GMT, UTC and numeric names would add nothing to the offset label that follows, so they are
    // dropped.
    if (zoneName == QLatin1String("GMT") || zoneName == QLatin1String("UTC") || !allLetters(zoneName))
        zoneName.clear();

    // Compares calendar days, not elapsed hours. At 20:00 UTC, a UTC calendar and Asia/Seoul give
    // 1, since Seoul already reads 05:00 on the next day. Two days are possible: at 11:00 UTC it
    // is 23:00 the day before at UTC-12 and 01:00 the day after at UTC+14.
    const int days = tiletime::dayOffset(calendar.timeZone, zoneIdentifier, at);
    QString dayText;
    if (days == 1)
        dayText = localized(QStringLiteral("내일"));
    else if (days == -1)
        dayText = localized(QStringLiteral("어제"));
    else if (days >= 2)
        dayText = localizedFormat(QStringLiteral("%d일 후"), {days});
    else if (days <= -2)
        dayText = localizedFormat(QStringLiteral("%d일 전"), {-days});

    // The day difference displaces the zone name. At 03:00 UTC, Seoul shares the UTC date, so KST
    // leads instead.
    const QString lead = !dayText.isEmpty() ? dayText : zoneName;
    // The label reads the zone's offset at this instant, the same offset the title and the day
    // were computed with.
    const icu::SimpleTimeZone zone(offset * 1000, icu::UnicodeString(u"WorldClock"));
    const QString label = utcOffsetLabel(zone, at);
    content.subtitle = lead.isEmpty() ? label : lead + kMiddleDot + label;
    return content;
}

// The date part is filled in whatever state the summary is in, so the tile can show the day even
// without calendar access.
NotchShelfWidgetContent WidgetContentBuilder::calendar(const NotchShelfWidgetContent::CalendarSummary& summary, const QDateTime& at,
                                                          const QString& locale, const Calendar& calendar) {
    // Compares only the language code, so the region does not matter. Korean gets the full weekday
    // name, other languages the abbreviated one.
    const bool korean = locale::languageCode(locale) == QLatin1String("ko");
    NotchShelfWidgetContent::CalendarDate date;
    // Upper-casing needs the locale: in Turkish, i becomes a dotted capital İ.
    date.weekday = tiletime::upperCased(
        tiletime::format(at, korean ? QStringLiteral("EEEE") : QStringLiteral("EEE"), locale, calendar), locale);
    // Counted in the given calendar system, so a Hebrew calendar can show a different number from
    // the Gregorian one.
    date.day = tiletime::dayNumber(at, locale, calendar);
    date.fullDate = tiletime::format(at, QStringLiteral("EEEEMMMMd"), locale, calendar);

    NotchShelfWidgetContent content;
    content.calendarDate = date;
    // Only an event sets a subtitle here; the other kinds get a single status line as title.
    if (summary.kind() == NotchShelfWidgetContent::CalendarSummary::event) {
        content.title = summary.title();
        content.subtitle = summary.timing();
    } else {
        content.title = summaryText(summary.kind());
    }
    return content;
}

NotchShelfWidgetContent WidgetContentBuilder::date(const QDateTime& at) {
    return date(at, defaultLocale(), Calendar::autoupdatingCurrent());
}

// The locale follows the app language, while calendar, zone and hour cycle follow the system.
NotchShelfWidgetContent WidgetContentBuilder::clock(const QDateTime& at) {
    return clock(at, defaultLocale(), Calendar::autoupdatingCurrent(), systemHourCycle());
}

NotchShelfWidgetContent WidgetContentBuilder::worldClock(const ShelfWorldClock& clock, const QDateTime& at) {
    return worldClock(clock, at, defaultLocale(), Calendar::autoupdatingCurrent(), systemHourCycle());
}

// Takes no hour cycle, because the event's timing arrives as finished text in the summary.
NotchShelfWidgetContent WidgetContentBuilder::calendar(const NotchShelfWidgetContent::CalendarSummary& summary, const QDateTime& at) {
    return calendar(summary, at, defaultLocale(), Calendar::autoupdatingCurrent());
}

} // namespace brevold
