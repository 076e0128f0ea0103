/*
 * Pins the texts built for the clock, world clock, date and calendar tiles. Instant, locale, zone
 * and hour cycle are passed in, so results do not depend on the machine's clock, though they do
 * rest on its zone files and ICU data. The locale argument shapes times and dates, while the app
 * language in the process-wide defaults words day offsets and calendar statuses. Two tests change
 * process-wide state, one the defaults and one TZ, and put it back at their end for the tests that
 * follow.
 */
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/core/widgets/ShelfWorldClock.h"
#include "core/text/BVLanguage.h"
#include "platform/defaults/Defaults.h"

#include <QTimeZone>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds this by argument-dependent lookup, which searches the namespace of the printed
// type. QString is a global type, so the function has to stay outside the namespaces below.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace brevold;
using Content = NotchShelfWidgetContent;
using Builder = WidgetContentBuilder;
using HC = Builder::HourCycle;
using Summary = Content::CalendarSummary;

namespace {

// setTimeZone() keeps the date and clock reading and changes just the zone, so the text must
// already be in UTC. An offset other than Z would be dropped, not converted.
QDateTime utc(const char* iso) {
    QDateTime at = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    at.setTimeZone(QTimeZone::utc());
    return at;
}

// Builds the user's own calendar: its zone decides what counts as today, and its system decides
// how days and months are counted.
Builder::Calendar in(const char* zone, const char* system = "gregorian") {
    return Builder::Calendar{QString::fromLatin1(system), QString::fromLatin1(zone)};
}

// The expected 12-hour times carry this narrow no-break space before their marker. In a failure
// message it looks like an ordinary space, yet the two do not compare equal.
const QString nnbsp = QStringLiteral("\u202F");

// Every case runs with the app language set to Korean unless it says otherwise.
class KoreanLanguage : public ::testing::Environment {
public:
    // Runs once before the first test, so a test that installs another store has to put this one
    // back itself.
    void SetUp() override {
        auto store = std::make_shared<Defaults>(QString());
        store->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
        Defaults::setStandard(store);
    }
};
[[maybe_unused]] ::testing::Environment* const koreanLanguage = ::testing::AddGlobalTestEnvironment(new KoreanLanguage);

} // namespace

TEST(TileTime, OffsetLabelsEndTheWorldClockSubtitle) {
    struct Case {
        const char* zone;
        const char* at;
        const char* expected;
    };
    // Names of the form Etc/GMT+12 use the reversed POSIX sign and lie west of Greenwich, hence
    // UTC-12:00. St. John's shows that a negative half hour keeps its whole hour, -03:30 and not
    // -04:30, and an unknown zone counts as UTC.
    const Case cases[] = {
        {"Asia/Kolkata", "2025-01-01T00:00:00Z", "UTC+05:30"},
        {"Asia/Kathmandu", "2025-01-01T00:00:00Z", "UTC+05:45"},
        {"America/St_Johns", "2025-01-15T00:00:00Z", "UTC-03:30"},
        {"America/St_Johns", "2025-07-15T00:00:00Z", "UTC-02:30"},
        {"Etc/UTC", "2025-01-01T00:00:00Z", "UTC"},
        {"Pacific/Kiritimati", "2025-01-01T00:00:00Z", "UTC+14:00"},
        {"Etc/GMT+12", "2025-01-01T00:00:00Z", "UTC-12:00"},
        {"Mars/Olympus", "2025-01-01T00:00:00Z", "UTC"},
    };
    for (const Case& c : cases)
    {
        // The label ends every world-clock subtitle; the local zone is the clock's own here.
        const QString subtitle =
            Builder::worldClock(QString::fromLatin1(c.zone), utc(c.at), "en_US", in(c.zone), HC::h23).subtitle.value_or("");
        // Either the label stands alone or the separator comes before it. Matching the separator
        // too keeps a longer text that merely ends in the same letters from passing.
        EXPECT_TRUE(subtitle == QLatin1String(c.expected) || subtitle.endsWith(QStringLiteral(" \u00B7 ") + QLatin1String(c.expected)))
            << c.zone << " " << subtitle.toStdString();
    }
}

// A rejected name gives offset 0 and no abbreviation instead of an error. Other readers of zone
// names would take some of these: "UTC+3" read as an offset would give 10800, and the rule string
// would give -18000 in January.
TEST(TileTime, ZoneIdentifiersComeOnlyFromTheTzDatabase) {
    for (const char* bad : {"../../etc/passwd", "/etc/localtime", "Asia/Seoul\n", "EST5EDT,M3.2.0,M11.1.0",
                            "UTC+3", "", "asia/seoul", "Mars/Olympus"}) {
        EXPECT_EQ(tiletime::offsetSeconds(QString::fromLatin1(bad), utc("2025-01-01T00:00:00Z")), 0) << bad;
        EXPECT_EQ(tiletime::abbreviation(QString::fromLatin1(bad), utc("2025-01-01T00:00:00Z")), "") << bad;
    }
}

// The subtitle starts with the day difference when the two zones are on different dates, and
// otherwise with the zone's abbreviation if it has a usable one. The UTC label closes it in both
// cases.
TEST(TileTime, WorldClockSubtitleAcrossTheDateLineAndDst) {
    struct Case {
        const char* local;
        const char* zone;
        const char* at;
        QString expected;
    };
    // Days are counted by calendar date, not by hours. At 23:30 in London it is 08:30 the next day
    // in Seoul, so the text says tomorrow; an hour later London has reached the same date and KST
    // returns. Kiritimati is 26 hours ahead of Etc/GMT+12, so at 10:00 UTC it is midnight on the
    // 3rd there and still 22:00 on the 1st here, two days apart.
    const Case cases[] = {
        {"Europe/London", "Asia/Seoul", "2025-01-01T23:30:00Z", QStringLiteral("내일 · UTC+09:00")},
        {"Europe/London", "Asia/Seoul", "2025-01-02T00:30:00Z", QStringLiteral("KST · UTC+09:00")},
        {"Asia/Seoul", "America/New_York", "2025-01-01T03:00:00Z", QStringLiteral("어제 · UTC-05:00")},
        {"Etc/GMT+12", "Pacific/Kiritimati", "2025-01-02T10:00:00Z", QStringLiteral("2일 후 · UTC+14:00")},
        {"Pacific/Kiritimati", "Etc/GMT+12", "2025-01-02T10:30:00Z", QStringLiteral("2일 전 · UTC-12:00")},
        {"Pacific/Honolulu", "Pacific/Kiritimati", "2025-06-01T12:00:00Z", QStringLiteral("내일 · UTC+14:00")},
        {"Europe/London", "Etc/UTC", "2025-01-01T12:00:00Z", QStringLiteral("UTC")},
        {"Asia/Seoul", "Europe/London", "2025-01-01T12:00:00Z", QStringLiteral("UTC")},
        {"Asia/Seoul", "Europe/London", "2025-07-01T12:00:00Z", QStringLiteral("BST · UTC+01:00")},
        {"Asia/Seoul", "America/New_York", "2025-07-01T06:00:00Z", QStringLiteral("EDT · UTC-04:00")},
        {"Asia/Seoul", "America/New_York", "2025-12-01T06:00:00Z", QStringLiteral("EST · UTC-05:00")},
        {"Asia/Seoul", "Asia/Kathmandu", "2025-01-01T06:00:00Z", QStringLiteral("UTC+05:45")},
        {"Asia/Seoul", "Asia/Seoul", "2025-01-01T06:00:00Z", QStringLiteral("KST · UTC+09:00")},
        // "GMT" and an abbreviation with a sign and digits ("-03") are not zone names.
        {"Asia/Seoul", "Etc/GMT", "2025-01-01T06:00:00Z", QStringLiteral("UTC")},
        {"Asia/Seoul", "America/Sao_Paulo", "2025-01-01T06:00:00Z", QStringLiteral("UTC-03:00")},
        // DST starts in London at 01:00 UTC on 30 March 2025; New York is already on EDT.
        {"Europe/London", "America/New_York", "2025-03-30T23:30:00Z", QStringLiteral("어제 · UTC-04:00")},
        {"America/Sao_Paulo", "Mars/Olympus", "2025-01-02T01:30:00Z", QStringLiteral("내일 · UTC")},
    };
    for (const Case& c : cases) {
        // The case's first zone belongs to the user's calendar, the second to the clock being
        // shown; swapping them would turn tomorrow into yesterday.
        const Content content = Builder::worldClock(QString::fromLatin1(c.zone), utc(c.at), "ko_KR", in(c.local), HC::h23);
        EXPECT_EQ(content.subtitle, c.expected) << c.local << " -> " << c.zone << " at " << c.at;
        EXPECT_FALSE(content.calendarDate || content.caption || content.symbol);
    }
}

TEST(TileTime, ZoneRulesFollowTheSystemZoneFiles) {
    // Rules changed after the zone data built into ICU 72: Mexico dropped daylight saving time at
    // the end of 2022 and Almaty moved to UTC+05 in 2024. The tiles follow the system's zone
    // files, as the system clock does, and every part of a subtitle agrees.
    const Content mexico = Builder::clock(utc("2025-06-30T18:00:00Z"), "en_US", in("America/Mexico_City"), HC::h23);
    // 18:00 UTC less six hours. With daylight saving time still applied, this would read 13:00 and
    // CDT.
    EXPECT_EQ(mexico.title, "12:00");
    EXPECT_EQ(mexico.subtitle, QStringLiteral("CST"));
    const Content fromLondon = Builder::worldClock("America/Mexico_City", utc("2025-06-30T18:00:00Z"), "ko_KR",
                                                   in("Europe/London"), HC::h23);
    EXPECT_EQ(fromLondon.title, "12:00");
    EXPECT_EQ(fromLondon.subtitle, QStringLiteral("CST · UTC-06:00"));
    const Content almaty =
        Builder::worldClock("Asia/Almaty", utc("2025-01-01T06:00:00Z"), "ko_KR", in("Asia/Seoul"), HC::h23);
    // Five hours ahead gives 11:00; the former rule of six hours would give 12:00.
    EXPECT_EQ(almaty.title, "11:00");
    EXPECT_EQ(almaty.subtitle, QStringLiteral("UTC+05:00"));
    // A late evening in Almaty is already the next day in Seoul only four hours ahead.
    EXPECT_EQ(Builder::worldClock("Asia/Seoul", utc("2025-01-01T18:30:00Z"), "ko_KR", in("Asia/Almaty"), HC::h23).subtitle,
              QStringLiteral("내일 · UTC+09:00"));
    // 18:30 UTC is 23:30 on the 1st at five hours ahead. At six hours it would already be the 2nd,
    // so the date tile shows which rule is in use as clearly as the clocks do.
    EXPECT_EQ(Builder::date(utc("2025-01-01T18:30:00Z"), "en_US", in("Asia/Almaty")).title, "Jan 1");
    // A legacy name the system's zone table leaves out still resolves through ICU.
    EXPECT_EQ(tiletime::offsetSeconds("Asia/Calcutta", utc("2025-01-01T00:00:00Z")), 19800);
    // The sign in the name is reversed here as well: GMT-14 is fourteen hours ahead, so the offset
    // is positive.
    EXPECT_EQ(tiletime::offsetSeconds("Etc/GMT-14", utc("2025-01-01T00:00:00Z")), 14 * 3600);
    EXPECT_EQ(tiletime::abbreviation("Asia/Calcutta", utc("2025-01-01T00:00:00Z")), "IST");
    // ICU's legacy "AET" (Sydney) has no zone file: no abbreviation rather than its own name.
    EXPECT_EQ(tiletime::offsetSeconds("AET", utc("2025-01-01T00:00:00Z")), 11 * 3600);
    EXPECT_EQ(tiletime::abbreviation("AET", utc("2025-01-01T00:00:00Z")), "");
    // With no abbreviation to show and both zones on the same date, the offset is left on its own,
    // without a separator in front.
    EXPECT_EQ(Builder::worldClock("AET", utc("2025-01-01T00:00:00Z"), "ko_KR", in("Asia/Seoul"), HC::h23).subtitle,
              QStringLiteral("UTC+11:00"));
}

TEST(TileTime, WorldClockTitleUsesTheClocksZone) {
    const Content content =
        Builder::worldClock("Asia/Kathmandu", utc("2025-01-01T06:00:00Z"), "en_US", in("Europe/London"), HC::h23);
    // 06:00 UTC plus 5:45. The calendar's zone, London, would give 06:00, so it must not reach the
    // title.
    EXPECT_EQ(content.title, "11:45");
}

TEST(TileTime, ThreadsShareTheFormattersWithoutMixingZones) {
    // One formatter per locale and skeleton serves every thread, each use in its own zone.
    const char* const zones[] = {"Asia/Kathmandu", "Asia/Kolkata", "America/St_Johns", "Europe/London"};
    // One instant for all four zones, so a title formatted in the wrong zone is sure to differ
    // from the expected one.
    const QDateTime at = utc("2025-01-01T06:00:00Z");
    QStringList expected;
    for (const char* zone : zones)
        expected << Builder::worldClock(zone, at, "en_US", in("Etc/UTC"), HC::h23).title;
    // The reference titles come from the builder itself, on one thread; comparing them with
    // literals first keeps the threads from agreeing with a wrong reference.
    EXPECT_EQ(expected, (QStringList{"11:45", "11:30", "02:30", "06:00"}));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The rest is captured by reference and outlives the threads, which are
        // joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // Threads start at different zones and move on with each use, so at the same step
                // they ask for four different ones: at i = 0 thread 2 takes zone 2, at i = 1 zone
                // 3.
                const int which = (t + i) % 4;
                if (Builder::worldClock(zones[which], at, "en_US", in("Etc/UTC"), HC::h23).title != expected[which])
                    ++wrong;
            }
        });
    }
    // Joining comes before the count is read, so all 1600 comparisons are in it.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The cycle overrides the locale's own habit, while the locale keeps deciding the wording, case
// and place of the day-period marker.
TEST(TileTime, TimeOfDayFollowsTheHourCycle) {
    struct Case {
        const char* locale;
        HC cycle;
        const char* at;
        QString expected;
    };
    // The cycles differ at the turn of the half day: 00:30 is 24:30 in h24, and 12:05 is 0:05 PM
    // in h11, where h12 would start from 12.
    const Case cases[] = {
        {"en_US", HC::h23, "2025-01-01T13:05:00Z", QStringLiteral("13:05")},
        {"en_US", HC::h12, "2025-01-01T13:05:00Z", QStringLiteral("1:05") + nnbsp + QStringLiteral("PM")},
        {"en_US", HC::h12, "2025-01-01T00:05:00Z", QStringLiteral("12:05") + nnbsp + QStringLiteral("AM")},
        {"en_US", HC::h11, "2025-01-01T12:05:00Z", QStringLiteral("0:05") + nnbsp + QStringLiteral("PM")},
        {"en_US", HC::h24, "2025-01-01T00:30:00Z", QStringLiteral("24:30")},
        {"en_GB", HC::h12, "2025-01-01T13:05:00Z", QStringLiteral("1:05") + nnbsp + QStringLiteral("pm")},
        {"de_DE", HC::h23, "2025-01-01T09:05:00Z", QStringLiteral("09:05")},
        {"ko_KR", HC::h12, "2025-01-01T13:05:00Z", QStringLiteral("오후 1:05")},
        {"ko_KR", HC::h23, "2025-01-01T13:05:00Z", QStringLiteral("13:05")},
        {"ja_JP", HC::h23, "2025-01-01T13:05:00Z", QStringLiteral("13:05")},
        // A 24-hour locale told to use a 12-hour cycle shows its day-period marker.
        {"de_DE", HC::h12, "2025-01-01T13:05:00Z", QStringLiteral("1:05") + nnbsp + QStringLiteral("PM")},
    };
    for (const Case& c : cases) {
        const Content content = Builder::clock(utc(c.at), QString::fromLatin1(c.locale), in("Etc/UTC"), c.cycle);
        EXPECT_EQ(content.title, c.expected) << c.locale << " " << static_cast<int>(c.cycle);
    }
}

// The plain clock shows the abbreviation just as the zone data gives it, so Kathmandu's "+0545"
// stays. The world clock leaves such a name out, since its subtitle already ends in the offset.
TEST(TileTime, ClockSubtitleIsTheZoneAbbreviation) {
    struct Case {
        const char* zone;
        const char* at;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Asia/Seoul", "2025-01-01T00:00:00Z", QStringLiteral("KST")},
        {"Europe/Berlin", "2025-01-01T00:00:00Z", QStringLiteral("CET")},
        {"Europe/Berlin", "2025-07-01T00:00:00Z", QStringLiteral("CEST")},
        {"Asia/Kathmandu", "2025-01-01T00:00:00Z", QStringLiteral("+0545")},
        {"Etc/UTC", "2025-01-01T00:00:00Z", QStringLiteral("UTC")},
        {"Mars/Olympus", "2025-01-01T00:00:00Z", std::nullopt},
    };
    // An unknown zone has no subtitle at all, which is nullopt here and not an empty text.
    for (const Case& c : cases)
        EXPECT_EQ(Builder::clock(utc(c.at), "en_US", in(c.zone), HC::h23).subtitle, c.expected) << c.zone;
    EXPECT_EQ(Builder::clock(utc("2025-01-01T00:00:00Z"), "en_US", in("Asia/Seoul"), HC::h23).title, "09:00");
}

// Title and weekday both follow the calendar's zone: 12:00 UTC on the 1st is 02:00 on the 2nd in
// Kiritimati, and 11:00 UTC is 23:00 on 31 December at Etc/GMT+12.
TEST(TileTime, DateTile) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* at;
        QString title, subtitle;
    };
    const Case cases[] = {
        {"en_US", "Etc/UTC", "2025-01-01T12:00:00Z", QStringLiteral("Jan 1"), QStringLiteral("Wednesday")},
        {"ko_KR", "Etc/UTC", "2025-01-01T12:00:00Z", QStringLiteral("1월 1일"), QStringLiteral("수요일")},
        {"de_DE", "Etc/UTC", "2025-01-01T12:00:00Z", QStringLiteral("1. Jan."), QStringLiteral("Mittwoch")},
        // The calendar's zone decides the day.
        {"en_US", "Pacific/Kiritimati", "2025-01-01T12:00:00Z", QStringLiteral("Jan 2"), QStringLiteral("Thursday")},
        {"en_US", "Etc/GMT+12", "2025-01-01T11:00:00Z", QStringLiteral("Dec 31"), QStringLiteral("Tuesday")},
    };
    for (const Case& c : cases) {
        const Content content = Builder::date(utc(c.at), QString::fromLatin1(c.locale), in(c.zone));
        EXPECT_EQ(content.title, c.title) << c.locale << " " << c.zone;
        EXPECT_EQ(content.subtitle, c.subtitle) << c.locale << " " << c.zone;
        // The date tile carries its date in the title; a calendarDate as well would ask for the
        // date block that agenda content uses.
        EXPECT_FALSE(content.calendarDate);
    }
}

TEST(TileTime, CalendarDateBlock) {
    struct Case {
        const char* locale;
        const char* system;
        const char* zone;
        Content::CalendarDate expected;
    };
    // Weekday and full date are spelt out where a case is about them and left empty elsewhere. The
    // day is filled in for each row, as a locale may write it in its own digits.
    const Case cases[] = {
        {"en_US", "gregorian", "Etc/UTC", {QStringLiteral("WED"), QStringLiteral("1"), QStringLiteral("Wednesday, January 1")}},
        {"ko_KR", "gregorian", "Etc/UTC", {QStringLiteral("수요일"), QStringLiteral("1"), QStringLiteral("1월 1일 수요일")}},
        {"ar_EG", "gregorian", "Etc/UTC", {QString(), QStringLiteral("\u0661"), QString()}},
        // Full weekday for Korean whatever the region; abbreviated for every other language, and
        // upper-cased with the language's own case rules (Greek drops the accent).
        {"ko", "gregorian", "Etc/UTC", {QStringLiteral("수요일"), QStringLiteral("1"), QString()}},
        {"ja_JP", "gregorian", "Etc/UTC", {QStringLiteral("水"), QStringLiteral("1"), QString()}},
        {"el_GR", "gregorian", "Etc/UTC", {QStringLiteral("ΤΕΤ"), QStringLiteral("1"), QString()}},
        {"en_US", "gregorian", "Pacific/Kiritimati", {QStringLiteral("THU"), QStringLiteral("2"), QStringLiteral("Thursday, January 2")}},
        // In the Hebrew calendar 1 January 2025 is 1 Tevet 5785.
        {"en_US", "hebrew", "Etc/UTC", {QStringLiteral("WED"), QStringLiteral("1"), QStringLiteral("Wednesday, 1 Tevet")}},
    };
    for (const Case& c : cases) {
        const Content content = Builder::calendar(Summary(Summary::noEvents),
                                                  utc("2025-01-01T12:00:00Z"), QString::fromLatin1(c.locale),
                                                  in(c.zone, c.system));
        // The checks below dereference the optional, so a missing date has to end the test here.
        ASSERT_TRUE(content.calendarDate) << c.locale;
        // An empty expected text means that this part is not compared for the row, not that it
        // should be empty.
        if (!c.expected.weekday.isEmpty()) {
            EXPECT_EQ(content.calendarDate->weekday, c.expected.weekday) << c.locale << " " << c.system;
        }
        EXPECT_EQ(content.calendarDate->day, c.expected.day) << c.locale << " " << c.system;
        if (!c.expected.fullDate.isEmpty()) {
            EXPECT_EQ(content.calendarDate->fullDate, c.expected.fullDate) << c.locale << " " << c.system;
        }
    }
}

// The calendar is Gregorian even though the locale is Persian, so the day is 31. It has to come as
// two characters in the locale's digits, which is why an ASCII 3 must not appear.
TEST(TileTime, CalendarDayHasNoGrouping) {
    // Day numbers never reach 1000, but a locale's digits must come without separators.
    const Content content = Builder::calendar(Summary(Summary::checking),
                                              utc("2025-01-31T12:00:00Z"), "fa_IR", in("Etc/UTC"));
    ASSERT_TRUE(content.calendarDate);
    EXPECT_EQ(content.calendarDate->day.size(), 2);
    EXPECT_FALSE(content.calendarDate->day.contains(QLatin1Char('3')));
}

TEST(TileTime, CalendarSummaryTexts) {
    using Kind = Summary::Kind;
    // An event passes its title and times through unchanged, while a status becomes a localised
    // title with no subtitle.
    const struct {
        Summary summary;
        QString title;
        std::optional<QString> subtitle;
    } cases[] = {
        {Summary::makeEvent("Standup", "10:00 - 10:15"), "Standup", QStringLiteral("10:00 - 10:15")},
        {Summary(Kind::notConnected), QStringLiteral("캘린더 미연결"), std::nullopt},
        {Summary(Kind::needsPermission), QStringLiteral("캘린더 접근 필요"), std::nullopt},
        {Summary(Kind::restricted), QStringLiteral("캘린더 폴더 없음"), std::nullopt},
        {Summary(Kind::checking), QStringLiteral("일정 확인 중\u2026"), std::nullopt},
        {Summary(Kind::failed), QStringLiteral("일정을 불러올 수 없음"), std::nullopt},
        {Summary(Kind::noEvents), QStringLiteral("오늘 일정 없음"), std::nullopt},
        {Summary(Kind::finished), QStringLiteral("오늘 남은 일정 없음"), std::nullopt},
    };
    for (const auto& c : cases) {
        const Content content = Builder::calendar(c.summary, utc("2025-01-01T12:00:00Z"), "ko_KR", in("Etc/UTC"));
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.subtitle, c.subtitle);
        // Caption and symbol stay unset, which leaves the tile to fill in its own.
        EXPECT_FALSE(content.caption || content.symbol);
    }
    // The ellipsis has to be the single character U+2026; three full stops would be a different
    // text.
    EXPECT_FALSE(Builder::calendar(Summary(Kind::checking), utc("2025-01-01T12:00:00Z"), "ko_KR",
                                   in("Etc/UTC"))
                     .title.contains(QStringLiteral("...")));
}

// The tile skips an update whose content equals the last one, so a field missing from the
// comparison would leave an outdated tile on screen.
TEST(TileTime, ContentEqualityCoversAllFields) {
    Content a{"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    Content b = a;
    EXPECT_EQ(a, b);
    b.symbol = QStringLiteral("sun.max");
    EXPECT_NE(a, b);
    // Starting again from the equal copy makes the date the one difference, so the symbol cannot
    // hide a missing comparison.
    b = a;
    b.calendarDate = Content::CalendarDate{"WED", "1", "Wednesday, January 1"};
    EXPECT_NE(a, b);
}

TEST(TileTime, DayOffsetTextsFollowTheAppLanguage) {
    auto store = std::make_shared<Defaults>(QString());
    store->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    // setStandard() hands back the store it replaces, and the test keeps it for the end. The
    // checks in between are EXPECTs on purpose: an ASSERT would return early and leave English set
    // for later tests.
    auto previous = Defaults::setStandard(store);
    // Takes the user's own zone first and the clock's zone second, as the case tables above do.
    const auto subtitle = [](const char* local, const char* zone, const char* at) {
        return Builder::worldClock(QString::fromLatin1(zone), utc(at), "en_US", in(local), HC::h23).subtitle;
    };
    // The same instant and zones as in the Korean table, so the wording is what changes while the
    // day difference and offset stay.
    EXPECT_EQ(subtitle("Europe/London", "Asia/Seoul", "2025-01-01T23:30:00Z"), QStringLiteral("Tomorrow · UTC+09:00"));
    EXPECT_EQ(subtitle("Etc/GMT+12", "Pacific/Kiritimati", "2025-01-02T10:00:00Z"),
              QStringLiteral("2 days ahead · UTC+14:00"));
    EXPECT_EQ(Builder::calendar(Summary(Summary::checking), utc("2025-01-01T12:00:00Z"), "en_US", in("Etc/UTC")).title,
              QStringLiteral("Checking events\u2026"));
    Defaults::setStandard(previous);
}

TEST(TileTime, ASystemZoneWithoutIdentifierUsesTheLocalRules) {
    // A POSIX rule string in TZ names no tz-database zone: the C library's local time applies.
    const QByteArray previous = qgetenv("TZ");
    // qgetenv() gives an empty result both for an unset and for an empty variable, so this flag is
    // what tells them apart when the value is put back.
    const bool had = qEnvironmentVariableIsSet("TZ");
    // POSIX rules count westwards as positive, so -3:30 means three and a half hours ahead of UTC,
    // and 10:00 becomes 13:30 below.
    qputenv("TZ", "XYZ-3:30");
    ::tzset();
    // Read after TZ has been changed and tzset() called, so the calendar describes the new local
    // zone.
    const Builder::Calendar local = Builder::Calendar::autoupdatingCurrent();
    // With no tz-database name to store, the calendar carries this marker, and the clock then
    // takes its time and abbreviation from the local rules.
    EXPECT_EQ(local.timeZone, Builder::Calendar::kSystemLocalZone);
    const Content clock = Builder::clock(utc("2025-01-01T10:00:00Z"), "en_US", local, HC::h23);
    EXPECT_EQ(clock.title, "13:30");
    EXPECT_EQ(clock.subtitle, QStringLiteral("XYZ"));
    // A TZ that was not set before is removed rather than set to an empty value, which the C
    // library would treat differently. The final tzset() makes the restored zone take effect for
    // later tests.
    if (had)
        qputenv("TZ", previous);
    else
        qunsetenv("TZ");
    ::tzset();
}
