/*
 * Turns agenda dates into display text through ICU. `format` and `formatSkeleton` each build a
 * key, fetch or create the matching formatter in a per-thread cache, and run it on the date.
 * `prepare` gives a new formatter the agenda's calendar before it is cached, so a cached one needs
 * no further setup. The event and reminder lines are assembled from these pieces with localized
 * words.
 */
#include "app/agenda/model/AgendaTexts.h"

#include "core/text/Localization.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <map>
#include <memory>

namespace brevold::agendatext {

namespace {

// Both libraries store UTF-16, so the units are copied over without conversion.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

// The calendar travels as a locale keyword, `ko_KR` becoming `ko_KR@calendar=` plus the
// identifier, so that ICU picks patterns and names for that calendar and not the locale's default
// one.
icu::Locale localeFor(const QString& locale, const AgendaCalendar& calendar) {
    const QByteArray id = (locale + QStringLiteral("@calendar=") + calendar.identifier()).toUtf8();
    return icu::Locale::createCanonical(id.constData());
}

// Formatters are costly to make; each thread keeps one per locale, calendar, zone and pattern.
icu::DateFormat* formatterFor(const QString& key, const std::function<icu::DateFormat*()>& make) {
    thread_local std::map<QString, std::unique_ptr<icu::DateFormat>> formatters;
    auto found = formatters.find(key);
    // `make` runs only for a key not seen on this thread, so the key has to name whatever `make`
    // depends on; otherwise a formatter built for other settings would be returned. A null result
    // is cached as well.
    if (found == formatters.end())
        found = formatters.emplace(key, std::unique_ptr<icu::DateFormat>(make())).first;
    // The map keeps ownership: callers must neither delete the pointer nor hand it to another
    // thread.
    return found->second.get();
}

// A formatter that could not be made still yields text, the ISO form of the date.
QString run(icu::DateFormat* formatter, const QDateTime& date) {
    if (!formatter)
        return date.toString(Qt::ISODate);
    icu::UnicodeString out;
    formatter->format(udateFromDate(date), out);
    return fromIcu(out);
}

void prepare(icu::DateFormat* formatter, const AgendaCalendar& calendar) {
    if (!formatter)
        return;
    // `adoptCalendar` takes ownership, hence the `release()`. Without a calendar to adopt, the
    // formatter keeps the one ICU derived from the locale.
    if (auto icuCalendar = calendar.makeIcuCalendar())
        formatter->adoptCalendar(icuCalendar.release());
}

} // namespace

QString format(const QDateTime& date, DateStyle dateStyle, TimeStyle timeStyle, const QString& locale,
               const AgendaCalendar& calendar) {
    const QString key = QStringLiteral("style|%1|%2|%3|%4|%5|%6")
                            .arg(int(dateStyle))
                            .arg(int(timeStyle))
                            .arg(locale, calendar.identifier(), calendar.timeZone())
                            .arg(calendar.firstWeekday());
    icu::DateFormat* formatter = formatterFor(key, [&]() -> icu::DateFormat* {
        // Abbreviated maps to ICU's medium style and complete to full, which also spells out the
        // weekday.
        auto icuDate = dateStyle == DateStyle::omitted ? icu::DateFormat::kNone
                       : dateStyle == DateStyle::abbreviated ? icu::DateFormat::kMedium
                                                             : icu::DateFormat::kFull;
        auto icuTime = timeStyle == TimeStyle::omitted ? icu::DateFormat::kNone : icu::DateFormat::kShort;
        icu::DateFormat* made = icu::DateFormat::createDateTimeInstance(icuDate, icuTime, localeFor(locale, calendar));
        prepare(made, calendar);
        return made;
    });
    return run(formatter, date);
}

// A skeleton names the wanted fields, not their order: ICU picks the locale's arrangement and
// separators. In "jm", `j` stands for the locale's preferred hour cycle, so the same skeleton can
// give 12-hour or 24-hour times.
QString formatSkeleton(const QDateTime& date, const QString& skeleton, const QString& locale,
                       const AgendaCalendar& calendar) {
    const QString key = QStringLiteral("skeleton|%1|%2|%3|%4").arg(skeleton, locale, calendar.identifier(), calendar.timeZone());
    icu::DateFormat* formatter = formatterFor(key, [&]() -> icu::DateFormat* {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale = localeFor(locale, calendar);
        std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(icuLocale, status));
        if (U_FAILURE(status))
            return nullptr;
        // ICU calls do nothing once `status` holds an error, so the single check after the
        // constructor covers this call too.
        const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
        auto* made = new icu::SimpleDateFormat(pattern, icuLocale, status);
        // The formatter exists even when its setup failed, so it is deleted before null sends
        // `run` to the ISO text.
        if (U_FAILURE(status)) {
            delete made;
            return nullptr;
        }
        prepare(made, calendar);
        return made;
    });
    return run(formatter, date);
}

QStringList shortWeekdaySymbols(const QString& locale, const AgendaCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(localeFor(locale, calendar), status);
    int32_t count = 0;
    // `SHORT` is ICU's narrower form, "Mo" in English, where `ABBREVIATED` would give "Mon".
    const icu::UnicodeString* names =
        symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::SHORT);
    QStringList result;
    // ICU's list starts with an empty entry before Sunday.
    for (int32_t i = 1; U_SUCCESS(status) && i < count; ++i)
        result << fromIcu(names[i]);
    // If ICU fails, the list is filled with empty strings, so indexes 0 to 6 stay valid for
    // callers.
    while (result.size() < 7)
        result << QString();
    return result;
}

QString eventTimeText(const ShelfAgendaEvent& event, bool showsDate, const AgendaCalendar& calendar,
                      const QString& locale) {
    QString prefix;
    if (showsDate)
        prefix = format(event.start, DateStyle::abbreviated, TimeStyle::omitted, locale, calendar) + QStringLiteral(" · ");
    // An all-day event returns before its start and end times are looked at.
    if (event.isAllDay)
        return prefix + localized(QStringLiteral("종일"));
    const QString start = format(event.start, DateStyle::omitted, TimeStyle::shortened, locale, calendar);
    // An event that ends at or before its start shows a single time instead of a range.
    if (!(event.start < event.end))
        return prefix + start;
    const auto startDay = calendar.dayInterval(event.start);
    // If the start's day cannot be determined, the end counts as another day and carries its date.
    const bool sameDay = startDay && startDay->contains(event.end);
    // The end's date does not depend on `showsDate`: 10:00 PM to 1:00 AM on Mar 5 reads "10:00 PM
    // – Mar 5, 1:00 AM" even without the prefix.
    const QString end = format(event.end, sameDay ? DateStyle::omitted : DateStyle::abbreviated, TimeStyle::shortened,
                               locale, calendar);
    return prefix + start + QStringLiteral(" – ") + end;
}

// The due date is an instant, shown in the system calendar's zone: one set for 09:00 in Tokyo
// reads as 00:00 on a system in UTC.
QString dueText(const ShelfAgendaReminder::Due& due, const AgendaCalendar& systemCalendar, const QString& locale) {
    const QString date = format(due.date, DateStyle::abbreviated,
                                due.includesTime ? TimeStyle::shortened : TimeStyle::omitted, locale, systemCalendar);
    return localizedFormat(QStringLiteral("기한 %@"), {date});
}

QString reminderDetailLine(const ShelfAgendaReminder& reminder, const AgendaCalendar& systemCalendar,
                           const QString& locale) {
    QStringList parts;
    if (reminder.list)
        parts << *reminder.list;
    if (reminder.due)
        parts << dueText(*reminder.due, systemCalendar, locale);
    // A reminder that cannot be completed is marked read-only, after the list name and due text.
    if (!reminder.canComplete)
        parts << localized(QStringLiteral("읽기 전용"));
    return parts.join(QStringLiteral(" · "));
}

} // namespace brevold::agendatext
