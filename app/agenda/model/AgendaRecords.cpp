/*
 * Holds the rules by which calendar events and reminders are ordered, titled and placed on days,
 * and builds the month grid and today's summary from them. The comparison helpers settle ties so
 * that sorting gives the same order on each load. Date work goes through the passed
 * `AgendaCalendar`, and a date it cannot resolve comes back as none. `ShelfTodayAgenda::make`
 * sorts and filters once; `advanced` and `nextChange` then work from that stored result as time
 * passes.
 */
#include "app/agenda/model/AgendaRecords.h"

#include "core/text/Localization.h"
#include "platform/locale/SystemLocale.h"

#include <unicode/coll.h>

#include <algorithm>
#include <map>
#include <memory>

namespace brevold {

namespace {

// Kept as lookup keys: the display titles look them up, while reminder sorting compares the raw
// Korean text.
const QString kUntitledEvent = QStringLiteral("제목 없는 일정");
const QString kUntitledReminder = QStringLiteral("제목 없는 미리 알림");

} // namespace

QString agendaKindKoreanTitle(AgendaKind kind) {
    return kind == AgendaKind::calendar ? QStringLiteral("캘린더") : QStringLiteral("미리 알림");
}

QString agendaKindTitle(AgendaKind kind) { return localized(agendaKindKoreanTitle(kind)); }

// Both texts are composed (NFC) and widened to UCS-4 first, so "é" as one character equals "e"
// plus a combining accent. Comparing UTF-16 units instead would put an emoji, stored as surrogates
// from 0xD800 up, before U+FF5E, although its scalar value is larger.
int compareScalarText(const QString& a, const QString& b) {
    if (a == b)
        return 0;
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [l, r] = std::mismatch(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    // Reaching the end of `left` first makes it a prefix of `right`, so it sorts earlier unless
    // both ended together.
    if (l == left.cend())
        return r == right.cend() ? 0 : -1;
    if (r == right.cend())
        return 1;
    return *l < *r ? -1 : 1;
}

int localizedStandardCompare(const QString& a, const QString& b) {
    QString locale = SystemLocale::current().formatIdentifier();
    // Collators are kept per thread and locale name, so a changed system locale gets its own
    // collator at the next call.
    thread_local std::map<QString, std::unique_ptr<icu::Collator>> collators;
    auto found = collators.find(locale);
    if (found == collators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale::createCanonical(locale.toUtf8().constData()), status));
        if (collator) {
            // Secondary strength ignores case but still tells accents apart; numeric collation
            // puts "Item 2" before "Item 10".
            collator->setStrength(icu::Collator::SECONDARY);
            collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
        // A null collator is stored too, so a locale that failed is not tried again on this thread
        // and uses the scalar fallback below.
        found = collators.emplace(locale, std::move(collator)).first;
    }
    if (!found->second)
        return compareScalarText(a.toCaseFolded(), b.toCaseFolded());
    UErrorCode status = U_ZERO_ERROR;
    const auto result = found->second->compare(reinterpret_cast<const UChar*>(a.utf16()), static_cast<int32_t>(a.size()),
                                               reinterpret_cast<const UChar*>(b.utf16()), static_cast<int32_t>(b.size()),
                                               status);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// Only a missing title is replaced; a present but empty one is returned as it is.
QString ShelfAgendaEvent::displayTitle() const { return title ? *title : localized(kUntitledEvent); }

// The second start test admits an event of zero length exactly at the interval's start, which `end
// > interval.start` alone would drop.
bool ShelfAgendaEvent::overlaps(const DateInterval& interval) const {
    return start < interval.end && (end > interval.start || start >= interval.start);
}

bool ShelfAgendaEvent::agendaOrder(const ShelfAgendaEvent& a, const ShelfAgendaEvent& b) {
    if (a.start != b.start)
        return a.start < b.start;
    if (a.isAllDay != b.isAllDay)
        return a.isAllDay;
    return compareScalarText(a.identifier, b.identifier) < 0;
}

std::optional<ShelfAgendaReminder::Due> ShelfAgendaReminder::Due::make(
    const std::optional<CalendarComponents>& components, const AgendaCalendar& calendar) {
    if (!components || !components->year || !components->month || !components->day)
        return std::nullopt;
    // An hour or a minute alone is enough to count as a time.
    const bool includesTime = components->hour.has_value() || components->minute.has_value();
    AgendaCalendar reading = calendar;
    // The components' own calendar decides what year, month and day mean; the zone, first weekday
    // and locale still come from `calendar`.
    if (components->calendarIdentifier)
        reading = AgendaCalendar(calendar.timeZone(), calendar.firstWeekday(), *components->calendarIdentifier,
                                 calendar.locale());
    // The reminder's own zone counts only with a time. A day without one stays that day in the
    // user's zone instead of shifting with the zone it was written in.
    reading = reading.withTimeZone(includesTime && components->timeZone ? *components->timeZone : calendar.timeZone());
    CalendarComponents bare = *components;
    // Zone and calendar are already applied to `reading`, so the components go in without them.
    bare.timeZone.reset();
    bare.calendarIdentifier.reset();
    const auto date = reading.date(bare);
    if (!date)
        return std::nullopt;
    return Due{*date, includesTime};
}

QString ShelfAgendaReminder::displayTitle() const { return title ? *title : localized(kUntitledReminder); }

QString ShelfAgendaReminder::completionLabel() const {
    return localizedFormat(QStringLiteral("%@ 완료로 표시"), {displayTitle()});
}

bool ShelfAgendaReminder::agendaOrder(const ShelfAgendaReminder& a, const ShelfAgendaReminder& b) {
    // `includesTime` plays no part: a day-only due and a timed one at that day's midnight count as
    // equal and go on to the title.
    const bool sameDue = (!a.due && !b.due) || (a.due && b.due && a.due->date == b.due->date);
    if (sameDue) {
        const int byTitle = localizedStandardCompare(a.title.value_or(kUntitledReminder), b.title.value_or(kUntitledReminder));
        if (byTitle != 0)
            return byTitle < 0;
        // Titles differing only in case compare equal above, so the id keeps the order definite.
        return compareScalarText(a.id, b.id) < 0;
    }
    if (!a.due)
        return false;
    if (!b.due)
        return true;
    return a.due->date < b.due->date;
}

ShelfCalendarDay ShelfCalendarDay::make(const QDateTime& date, const AgendaCalendar& calendar) {
    const CalendarComponents parts = calendar.components(date);
    return ShelfCalendarDay{parts.era.value_or(1), parts.year.value_or(1), parts.month.value_or(1), parts.day.value_or(1)};
}

std::optional<QDateTime> ShelfCalendarDay::date(const AgendaCalendar& calendar) const {
    CalendarComponents parts;
    parts.era = era;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    // Noon keeps clear of clock changes around midnight, when a day's first hour may not exist.
    parts.hour = 12;
    const auto noon = calendar.date(parts);
    if (!noon)
        return std::nullopt;
    // Reading the date back catches a day the calendar moved elsewhere, such as 30 February
    // resolved to 1 March. A component missing from the result also counts as a mismatch.
    const CalendarComponents back = calendar.components(*noon);
    if (back.era != era || back.year != year || back.month != month || back.day != day)
        return std::nullopt;
    return noon;
}

std::optional<ShelfCalendarMonth> ShelfCalendarMonth::make(const QDateTime& containing, const AgendaCalendar& calendar) {
    const auto month = calendar.monthInterval(containing);
    if (!month)
        return std::nullopt;
    // The grid begins with the week holding the 1st, so its first and last cells can belong to
    // neighbouring months.
    const auto week = calendar.weekInterval(month->start);
    if (!week)
        return std::nullopt;
    std::vector<std::optional<QDateTime>> cells;
    cells.reserve(42);
    QDateTime cursor = week->start;
    while (cells.size() < 42) {
        // Column of the day counted from the first weekday; with a first weekday of 2, weekday 1
        // gives (1 - 2 + 7) % 7 = 6, the last column.
        const int column = (calendar.weekday(cursor) - calendar.firstWeekday() + 7) % 7;
        // Leaves a cell empty where the zone skipped a whole day, as Samoa did with Friday 30
        // December 2011; without this Saturday would land under Friday.
        while (cells.size() < 42 && static_cast<int>(cells.size() % 7) != column)
            cells.emplace_back();
        if (cells.size() == 42)
            break;
        cells.emplace_back(cursor);
        const auto day = calendar.dayInterval(cursor);
        // Stepping by the day's end, not by 24 hours, follows days of 23 or 25 hours. A day that
        // did not advance would reappear in the same column week after week, so the month is given
        // up.
        if (!day || day->end <= cursor)
            return std::nullopt;
        cursor = day->end;
    }
    ShelfCalendarMonth result{*month, {}};
    for (std::size_t i = 0; i < 42; ++i)
        result.weeks[i / 7][i % 7] = cells[i];
    return result;
}

namespace {

// Needs `today` in agenda order, since the first hit is taken as the earliest. An event starting
// exactly at `now` has begun and is passed over.
std::optional<ShelfAgendaEvent> firstStartingAfter(const std::vector<ShelfAgendaEvent>& today, const QDateTime& now) {
    for (const ShelfAgendaEvent& event : today) {
        if (event.start > now)
            return event;
    }
    return std::nullopt;
}

} // namespace

ShelfTodayAgenda ShelfTodayAgenda::make(std::vector<ShelfAgendaEvent> events, const DateInterval& day,
                                        const QDateTime& windowEnd, const QDateTime& now) {
    std::stable_sort(events.begin(), events.end(), &ShelfAgendaEvent::agendaOrder);
    ShelfTodayAgenda agenda;
    agenda.day = day;
    for (const ShelfAgendaEvent& event : events) {
        if (event.overlaps(day))
            agenda.today.push_back(event);
    }
    // The list is sorted, so the first event from the day's end up to, but not including,
    // `windowEnd` is the earliest.
    for (const ShelfAgendaEvent& event : events) {
        if (event.start >= day.end && event.start < windowEnd) {
            agenda.nextAfterToday = event;
            break;
        }
    }
    agenda.next = firstStartingAfter(agenda.today, now);
    if (!agenda.next)
        agenda.next = agenda.nextAfterToday;
    return agenda;
}

// Only `next` is worked out again; `day`, `today` and `nextAfterToday` are copied, so the result
// holds only while `now` is within the same day.
ShelfTodayAgenda ShelfTodayAgenda::advanced(const QDateTime& now) const {
    ShelfTodayAgenda copy = *this;
    copy.next = firstStartingAfter(today, now);
    if (!copy.next)
        copy.next = nextAfterToday;
    return copy;
}

// With the next event tomorrow at 09:00 this gives the end of today, because the day's list
// expires before that event starts.
QDateTime ShelfTodayAgenda::nextChange() const {
    if (next && next->start < day.end)
        return next->start;
    return day.end;
}

} // namespace brevold
