/*
 * Checks the agenda's value types on their own: zone-aware calendar arithmetic, the month grid,
 * event overlap and order, today's agenda with its next event, and the due dates and order of
 * reminders. Inputs are mostly wall times resolved by the calendar under test, or instants fixed
 * in UTC, and the results are compared with values written out by hand. Many cases sit on days
 * where zones misbehave, such as a skipped midnight in Havana or a whole day missing in Apia. The
 * tests share only the small helpers that build dates, grid rows and events, and none needs
 * calendar files or a store.
 */
#include "app/agenda/model/AgendaRecords.h"

#include "platform/locale/SystemLocale.h"

#include <gtest/gtest.h>

using namespace brevold;

namespace {

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) {
    // Expected instants are built here without the calendar under test, so an error in its zone
    // rules can't cancel itself out.
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// A local wall time in a zone, through the calendar under test.
QDateTime local(const AgendaCalendar& calendar, int y, int mo, int d, int h = 0, int mi = 0) {
    CalendarComponents c;
    c.year = y;
    c.month = mo;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    // Dereferenced without a check, so pass only fields that the calendar can resolve.
    return *calendar.date(c);
}

// Gives month and day without padding, as in "8-26", and "-" for a cell without a date.
QString dayText(const AgendaCalendar& calendar, const std::optional<QDateTime>& date) {
    if (!date)
        return QStringLiteral("-");
    const auto c = calendar.components(*date);
    return QStringLiteral("%1-%2").arg(*c.month).arg(*c.day);
}

// Weeks count from 0, so 5 is the sixth row of the grid.
QStringList row(const AgendaCalendar& calendar, const ShelfCalendarMonth& month, int week) {
    QStringList cells;
    for (const auto& cell : month.weeks[week])
        cells << dayText(calendar, cell);
    return cells;
}

TEST(AgendaCalendarTest, DayIntervalsFollowTheZoneRules) {
    struct Case {
        const char* zone;
        int y, mo, d;
        qint64 hours;        // length of the day
        int startHour;       // local hour at which the day starts
    };
    const Case cases[] = {
        {"America/New_York", 2024, 3, 10, 23, 0}, // spring forward
        {"America/New_York", 2024, 11, 3, 25, 0}, // fall back
        {"America/Havana", 2024, 3, 10, 23, 1},   // midnight is skipped: the day starts at 01:00
        {"Asia/Seoul", 2024, 6, 1, 24, 0},
        {"Pacific/Apia", 2011, 12, 29, 24, 0},
    };
    for (const Case& c : cases) {
        const AgendaCalendar calendar(c.zone);
        // Asking at noon keeps the question clear of the clock changes, which fall in the early
        // hours.
        const auto day = calendar.dayInterval(local(calendar, c.y, c.mo, c.d, 12));
        ASSERT_TRUE(day) << c.zone;
        // secsTo counts elapsed time, not clock time. New York's 10 March runs from 05:00Z to
        // 04:00Z the next day, which is 23 hours.
        EXPECT_EQ(day->start.secsTo(day->end), c.hours * 3600) << c.zone << " " << c.mo << "-" << c.d;
        const auto start = calendar.components(day->start);
        EXPECT_EQ(*start.day, c.d) << c.zone;
        EXPECT_EQ(*start.hour, c.startHour) << c.zone;
    }
    // Apia skipped 30 December 2011: the day after the 29th is the 31st.
    const AgendaCalendar apia("Pacific/Apia");
    const auto day29 = apia.dayInterval(local(apia, 2011, 12, 29, 12));
    // The end of an interval is the first instant after the day, so it already reads as the next
    // day that exists.
    EXPECT_EQ(*apia.components(day29->end).day, 31);
    EXPECT_EQ(*apia.components(*apia.addingDays(1, local(apia, 2011, 12, 29, 12))).day, 31);
}

// Zones of one offset: Qt knows no offsets for "UTC" before its data (it marks them with the lowest
// int), which must not reach the arithmetic (an overflow a sanitizer build stops at).
TEST(AgendaCalendarTest, FixedOffsetZonesKeepTheirOffset) {
    struct Case {
        const char* zone;
        int hoursEastOfUtc;
    };
    // The signs in Etc names are reversed: Etc/GMT-3 lies three hours east of UTC and Etc/GMT+5
    // five hours west.
    const Case cases[] = {{"UTC", 0}, {"Etc/UTC", 0}, {"Etc/GMT-3", 3}, {"Etc/GMT+5", -5}, {"Etc/GMT-14", 14}};
    for (const Case& c : cases) {
        const AgendaCalendar calendar(c.zone);
        const QDateTime noonUtc(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
        const CalendarComponents local = calendar.components(noonUtc);
        ASSERT_TRUE(local.hour && local.day) << c.zone;
        // Day and hour are folded into one number because the date may change. At UTC+14, noon UTC
        // is 02:00 on 2 June: (2 - 1) * 24 + 2 = 26, which equals 12 + 14.
        EXPECT_EQ((*local.day - 1) * 24 + *local.hour, 12 + c.hoursEastOfUtc) << c.zone;
        const auto day = calendar.dayInterval(noonUtc);
        ASSERT_TRUE(day) << c.zone;
        EXPECT_EQ(day->start.secsTo(day->end), 24 * 3600) << c.zone;
        EXPECT_EQ(*calendar.components(day->start).hour, 0) << c.zone;
    }
}

TEST(AgendaCalendarTest, SystemZoneFilesWinOverOlderBuiltInRules) {
    // Mexico dropped daylight saving time in October 2022; the system's zone files know it.
    const AgendaCalendar mexico("America/Mexico_City");
    const auto day = mexico.dayInterval(utc(2024, 7, 1, 12));
    ASSERT_TRUE(day);
    // With daylight saving time still applied, local midnight would be 05:00Z, so this value tells
    // the two rule sets apart.
    EXPECT_EQ(day->start, utc(2024, 7, 1, 6)) << "UTC-6 all year";
}

TEST(ShelfCalendarMonthTest, GridsStartOnTheFirstWeekday) {
    struct Case {
        const char* name;
        const char* zone;
        // Weekdays count from 1 for Sunday, so 2 makes Monday the first column.
        int firstWeekday, y, mo, week;
        QStringList expected;
    };
    // 1 September 2024 is a Sunday: a Monday-first grid puts it in the last cell of row 0, a
    // Sunday-first grid in the first. February 2015 fills exactly four Sunday-first rows, yet rows
    // 4 and 5 go on into March. In Apia the missing 30th keeps its cell, so that the 31st stays
    // under Saturday.
    const Case cases[] = {
        {"September 2024 Monday-first", "Asia/Seoul", 2, 2024, 9, 0,
         {"8-26", "8-27", "8-28", "8-29", "8-30", "8-31", "9-1"}},
        {"September 2024 Sunday-first", "Asia/Seoul", 1, 2024, 9, 0,
         {"9-1", "9-2", "9-3", "9-4", "9-5", "9-6", "9-7"}},
        {"September 2024 Sunday-first, last row", "Asia/Seoul", 1, 2024, 9, 5,
         {"10-6", "10-7", "10-8", "10-9", "10-10", "10-11", "10-12"}},
        {"February 2015 Sunday-first, row 4", "Europe/Berlin", 1, 2015, 2, 4,
         {"3-1", "3-2", "3-3", "3-4", "3-5", "3-6", "3-7"}},
        {"February 2015 Sunday-first, row 5", "Europe/Berlin", 1, 2015, 2, 5,
         {"3-8", "3-9", "3-10", "3-11", "3-12", "3-13", "3-14"}},
        {"Apia December 2011: the skipped day is an empty cell", "Pacific/Apia", 1, 2011, 12, 4,
         {"12-25", "12-26", "12-27", "12-28", "12-29", "-", "12-31"}},
        {"New York March 2024 across spring forward", "America/New_York", 1, 2024, 3, 2,
         {"3-10", "3-11", "3-12", "3-13", "3-14", "3-15", "3-16"}},
    };
    for (const Case& c : cases) {
        const AgendaCalendar calendar(c.zone, c.firstWeekday);
        // The month is built from a moment in its middle, so the grid's start has to be derived
        // and is not simply the date passed in.
        const auto month = ShelfCalendarMonth::make(local(calendar, c.y, c.mo, 15, 12), calendar);
        ASSERT_TRUE(month) << c.name;
        EXPECT_EQ(row(calendar, *month, c.week), c.expected) << c.name;
        // A month contains its first instant but not its end, which belongs to the next month.
        EXPECT_TRUE(month->contains(local(calendar, c.y, c.mo, 1, 0)));
        EXPECT_FALSE(month->contains(month->interval.end));
    }
}

TEST(ShelfCalendarDayTest, NoonMustExist) {
    const AgendaCalendar apia("Pacific/Apia");
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE((ShelfCalendarDay{1, 2011, 12, 30}.date(apia)));
    const auto noon = ShelfCalendarDay{1, 2011, 12, 31}.date(apia);
    ASSERT_TRUE(noon);
    EXPECT_EQ(*apia.components(*noon).hour, 12);
    // Making a day from its own noon must give the same day back.
    EXPECT_EQ(ShelfCalendarDay::make(*noon, apia), (ShelfCalendarDay{1, 2011, 12, 31}));
    EXPECT_FALSE((ShelfCalendarDay{1, 2023, 2, 29}.date(apia))) << "a date that rolls over is no date";
}

// The title is the same for all events made here, so it can't decide an order; start, all-day flag
// and identifier can.
ShelfAgendaEvent event(QString id, QDateTime start, QDateTime end, bool allDay = false) {
    return ShelfAgendaEvent{std::move(id), QStringLiteral("t"), start, end, allDay};
}

TEST(ShelfAgendaEventTest, OverlapAndOrder) {
    // The day is half-open: midnight on 1 May belongs to it, midnight on 2 May doesn't.
    const DateInterval day{utc(2024, 5, 1), utc(2024, 5, 2)};
    struct Case {
        const char* name;
        QDateTime start, end;
        bool overlaps;
    };
    // An event of no length, or one whose end lies before its start, still counts on the day it
    // starts. Merely touching the day is not enough: ending at 00:00 on 1 May or starting at 00:00
    // on 2 May is outside.
    const Case cases[] = {
        {"zero length at 09:00", utc(2024, 5, 1, 9), utc(2024, 5, 1, 9), true},
        {"ends at the day start", utc(2024, 4, 30, 23), utc(2024, 5, 1), false},
        {"starts at the next midnight", utc(2024, 5, 2), utc(2024, 5, 2, 1), false},
        {"end before start, inside", utc(2024, 5, 1, 10), utc(2024, 5, 1, 9), true},
        {"runs across the day", utc(2024, 4, 30), utc(2024, 5, 3), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(event("e", c.start, c.end).overlaps(day), c.overlaps) << c.name;

    std::vector<ShelfAgendaEvent> events{event("b", utc(2024, 5, 1, 9), utc(2024, 5, 1, 10)),
                                         event("a", utc(2024, 5, 1, 9), utc(2024, 5, 1, 10)),
                                         event("z", utc(2024, 5, 1, 9), utc(2024, 5, 2, 9), true),
                                         event("c", utc(2024, 5, 1, 8), utc(2024, 5, 1, 9))};
    std::sort(events.begin(), events.end(), &ShelfAgendaEvent::agendaOrder);
    QStringList order;
    for (const auto& e : events)
        order << e.identifier;
    // The earliest start comes first, which is c at 08:00. Among the three at 09:00 the all-day z
    // leads, and a and b, alike in all but their identifiers, follow in text order.
    EXPECT_EQ(order, QStringList({"c", "z", "a", "b"}));
    // An element must not sort before itself; std::sort has undefined behaviour with a comparison
    // that breaks this.
    EXPECT_FALSE(ShelfAgendaEvent::agendaOrder(events[2], events[2]));
    // Occurrences of a repeating event can share an identifier, so id() has to tell them apart by
    // their times as well.
    EXPECT_FALSE(event("x", utc(2024, 1, 1), utc(2024, 1, 1)).id() == event("x", utc(2024, 1, 2), utc(2024, 1, 2)).id());
    // Canonically equivalent identifiers are equal in the text order.
    EXPECT_EQ(compareScalarText(QString::fromUtf8("e\xCC\x81"), QString::fromUtf8("\xC3\xA9")), 0);
}

TEST(ShelfTodayAgendaTest, NextEventRules) {
    const DateInterval day{utc(2024, 5, 1), utc(2024, 5, 2)};
    const QDateTime windowEnd = utc(2024, 5, 31);
    // B is listed before A although it starts later, so the check on today[0] also shows that make
    // puts the events in order.
    const std::vector<ShelfAgendaEvent> events{event("B", utc(2024, 5, 1, 14), utc(2024, 5, 1, 15)),
                                               event("A", utc(2024, 5, 1, 8), utc(2024, 5, 1, 10)),
                                               event("C", utc(2024, 5, 2, 9), utc(2024, 5, 2, 10)),
                                               event("W", windowEnd, windowEnd.addSecs(3600))};
    const auto at9 = ShelfTodayAgenda::make(events, day, windowEnd, utc(2024, 5, 1, 9));
    ASSERT_EQ(at9.today.size(), 2u);
    EXPECT_EQ(at9.today[0].identifier, "A");
    // A runs from 08:00 to 10:00 and has already started at 09:00, so the next event is B at
    // 14:00.
    EXPECT_EQ(at9.next->identifier, "B");
    EXPECT_EQ(at9.nextAfterToday->identifier, "C");
    // The next change is B's start at 14:00; A's end at 10:00 doesn't count as one.
    EXPECT_EQ(at9.nextChange(), utc(2024, 5, 1, 14));
    // Moves the same agenda on to a later time without handing the events in again.
    const auto at14 = at9.advanced(utc(2024, 5, 1, 14));
    EXPECT_EQ(at14.next->identifier, "C") << "an event starting exactly now is never next";
    // C starts at 09:00 on 2 May, after the day has ended, so midnight is the earlier change.
    EXPECT_EQ(at14.nextChange(), day.end);
    // Events that are over stay in today's list; only what comes next moves on.
    EXPECT_EQ(at14.today, at9.today);

    const auto onlyWindowEnd = ShelfTodayAgenda::make({events[3]}, day, windowEnd, utc(2024, 5, 1, 9));
    EXPECT_FALSE(onlyWindowEnd.nextAfterToday) << "an event at the window end is outside the window";
    EXPECT_FALSE(onlyWindowEnd.next);
}

TEST(DueTest, ComponentsReadInTheReadingCalendar) {
    const AgendaCalendar seoul("Asia/Seoul");
    CalendarComponents dayOnly;
    dayOnly.year = 2024;
    dayOnly.month = 5;
    dayOnly.day = 10;
    dayOnly.timeZone = QStringLiteral("America/New_York");
    auto due = ShelfAgendaReminder::Due::make(dayOnly, seoul);
    ASSERT_TRUE(due);
    EXPECT_FALSE(due->includesTime);
    // Midnight on 10 May in Seoul, at UTC+9, is 15:00Z on 9 May.
    EXPECT_EQ(due->date, utc(2024, 5, 9, 15)) << "midnight in Seoul, whatever zone the components carry";

    CalendarComponents withTime = dayOnly;
    withTime.hour = 14;
    due = ShelfAgendaReminder::Due::make(withTime, seoul);
    ASSERT_TRUE(due);
    EXPECT_TRUE(due->includesTime);
    // Once an hour is set, the components' own zone counts: 14:00 in New York is 18:00Z in May.
    // The minute was left unset and reads as 0.
    EXPECT_EQ(due->date, utc(2024, 5, 10, 18));

    // A year and a month without a day give no due date at all, rather than the first of the
    // month.
    CalendarComponents noDay;
    noDay.year = 2024;
    noDay.month = 5;
    EXPECT_FALSE(ShelfAgendaReminder::Due::make(noDay, seoul));
    EXPECT_FALSE(ShelfAgendaReminder::Due::make(std::nullopt, seoul));
}

TEST(ShelfAgendaReminderTest, OrderByDueThenTitle) {
    // Titles are compared by language rules, so the locale is fixed here and the result doesn't
    // hang on the machine's settings.
    SystemLocale::setCurrent(std::make_shared<FixedLocale>(QStringList{"en_US"}, "en_US"));
    const QDateTime d = utc(2024, 5, 1);
    auto reminder = [](QString id, std::optional<QString> title, std::optional<QDateTime> due) {
        ShelfAgendaReminder r;
        r.id = std::move(id);
        r.title = std::move(title);
        if (due)
            r.due = ShelfAgendaReminder::Due{*due, false};
        return r;
    };
    std::vector<ShelfAgendaReminder> list{reminder("1", "a", std::nullopt), reminder("2", "b", d),
                                          reminder("3", "Item 10", d), reminder("4", "item 2", d),
                                          reminder("5", "later", d.addYears(10)), reminder("6", std::nullopt, d),
                                          reminder("7", "제목 없는 미리 알림", d)};
    std::stable_sort(list.begin(), list.end(), &ShelfAgendaReminder::agendaOrder);
    QStringList ids;
    for (const auto& r : list)
        ids << r.id;
    // Due dates decide first: reminder 5 is due ten years later, and 1, with no due date, comes
    // last. Among equal dates "item 2" precedes "Item 10", so digits compare as numbers and case
    // doesn't decide. The untitled 6 follows both, so it isn't sorted as empty text.
    EXPECT_EQ(ids, QStringList({"2", "4", "3", "6", "7", "5", "1"}));
}

TEST(AgendaCalendarTest, WindowEndIsTheSameClockTimeThirtyDaysLater) {
    const AgendaCalendar newYork("America/New_York");
    const QDateTime loadedAt = local(newYork, 2024, 3, 1, 10);
    const auto end = newYork.addingDays(30, loadedAt);
    ASSERT_TRUE(end);
    // 10:00 is 15:00Z on 1 March but 14:00Z on 31 March, so the window lasts 719 hours, not 30 *
    // 24 = 720. Adding a fixed number of seconds would end it at 11:00.
    EXPECT_EQ(*end, local(newYork, 2024, 3, 31, 10)) << "daylight saving time starts in between";
    EXPECT_LT(local(newYork, 2024, 3, 31, 9), *end);
    EXPECT_GT(local(newYork, 2024, 3, 31, 11), *end);
}

} // namespace

namespace {

// The date lookup moves a missing midnight forward instead of failing. ShelfCalendarDay's date is
// stricter and returns nothing for the same missing day in Apia.
TEST(AgendaCalendarTest, SkippedMidnightsResolveForward) {
    const AgendaCalendar havana("America/Havana");
    CalendarComponents midnight;
    midnight.year = 2024;
    midnight.month = 3;
    midnight.day = 10;
    midnight.hour = 0;
    const auto start = havana.date(midnight);
    ASSERT_TRUE(start);
    EXPECT_EQ(*havana.components(*start).hour, 1) << "the day starts at 01:00";
    const AgendaCalendar apia("Pacific/Apia");
    // The hour is still 0 from the Havana case, so this asks for midnight on a day that doesn't
    // exist.
    midnight.year = 2011;
    midnight.month = 12;
    midnight.day = 30;
    const auto skipped = apia.date(midnight);
    ASSERT_TRUE(skipped) << "a day the zone skipped resolves to the next day";
    EXPECT_EQ(*apia.components(*skipped).day, 31);
}

} // namespace
