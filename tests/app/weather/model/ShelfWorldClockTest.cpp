/*
 * Checks which zone and city identifiers make a valid world clock, and the title, selection
 * identifier and UTC offset label it then gives. ShelfWorldClock::make is the gate: it returns an
 * empty optional for bad input, so the tests dereference its result only after a check or for
 * identifiers known to be good. Offset labels are computed for a given moment, since daylight
 * saving changes them. Titles depend on the app language, so those tests replace the standard
 * defaults while they run.
 */
#include "app/core/widgets/ShelfWorldClock.h"

#include "core/text/BVLanguage.h"

#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <unicode/simpletz.h>

namespace brevold {
namespace {

// All clocks share one id, so a difference between two of them can only come from the zone or the
// city.
const QUuid kID = QUuid::fromString(QStringLiteral("0F8E3A6C-1B2D-4C5E-9F7A-112233445566"));

// createTimeZone hands ownership to the caller, hence the unique_ptr.
std::unique_ptr<icu::TimeZone> zone(const char* identifier) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(identifier));
}

// The text must end in "Z". Without it Qt reads local time, and the labels near a clock change
// would depend on the machine.
QDateTime at(const char* isoUtc) { return QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate); }

TEST(ShelfWorldClock, AcceptsOnlyDatabaseZonesAndWellFormedSlugs) {
    // No city is fine but an empty one is not. A slug is lower-case words joined by hyphens, and
    // the check has to cover the whole text, as the trailing line break shows. Zone names must
    // match the database in case as well.
    const struct {
        const char* zone;
        std::optional<QString> city;
        bool valid;
    } cases[] = {
        {"Asia/Seoul", std::nullopt, true},
        {"Asia/Seoul", QStringLiteral("busan"), true},
        {"America/Los_Angeles", QStringLiteral("san-francisco"), true},
        {"Asia/Calcutta", std::nullopt, true}, // an alias the database still lists
        {"Etc/GMT-9", std::nullopt, true},
        {"UTC", std::nullopt, true},
        {"Asia/Seoul", QStringLiteral(""), false},
        {"Asia/Seoul", QStringLiteral("New-York"), false},
        {"Asia/Seoul", QStringLiteral("new york"), false},
        {"Asia/Seoul", QStringLiteral("new-york\n"), false},
        {"Mars/Olympus", std::nullopt, false},
        {"Etc/Unknown", std::nullopt, false}, // what ICU hands out for a zone it does not know
        {"", std::nullopt, false},
        {"asia/seoul", std::nullopt, false},
        {"../../etc/passwd", std::nullopt, false},
        {"/usr/share/zoneinfo/Asia/Seoul", std::nullopt, false},
        {"EST5EDT,M3.2.0,M11.1.0", std::nullopt, false}, // a POSIX rule, not an identifier
        {"GMT+09:00", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto clock = ShelfWorldClock::make(kID, QString::fromLatin1(c.zone), c.city);
        EXPECT_EQ(clock.has_value(), c.valid) << c.zone << " " << c.city.value_or("-").toStdString();
        // The identifiers are kept as given: Asia/Calcutta is not replaced by its modern name.
        if (clock) {
            EXPECT_EQ(clock->zoneIdentifier(), QString::fromLatin1(c.zone));
            EXPECT_EQ(clock->cityIdentifier(), c.city);
            EXPECT_EQ(clock->id(), kID);
        }
    }
}

// The city identifies the selection when there is one, and the zone otherwise. Equality compares
// the city too, so a clock for a city differs from one for its zone under the same id.
TEST(ShelfWorldClock, SelectionIdentifierAndEquality) {
    const auto city = ShelfWorldClock::make(kID, QStringLiteral("Asia/Seoul"), QStringLiteral("busan"));
    const auto zoneOnly = ShelfWorldClock::make(kID, QStringLiteral("Asia/Seoul"));
    EXPECT_EQ(city->selectionIdentifier(), QStringLiteral("busan"));
    EXPECT_EQ(zoneOnly->selectionIdentifier(), QStringLiteral("Asia/Seoul"));
    EXPECT_NE(*city, *zoneOnly);
    EXPECT_EQ(*zoneOnly, *ShelfWorldClock::make(kID, QStringLiteral("Asia/Seoul")));
}

TEST(ShelfWorldClock, TimeZoneOfTheClock) {
    const auto clock = ShelfWorldClock::make(kID, QStringLiteral("Asia/Kathmandu"));
    // A zone with an offset of 45 minutes past the hour would expose any rounding to whole or half
    // hours.
    EXPECT_EQ(ShelfWorldClock::utcOffsetLabel(*clock->timeZone(), at("2025-01-01T00:00:00Z")), QStringLiteral("UTC+05:45"));
}

TEST(ShelfWorldClock, OffsetLabels) {
    // The Etc names have their sign reversed: Etc/GMT+12 lies 12 hours behind UTC and so gives
    // UTC-12:00. A zero offset is plain "UTC" without digits.
    const struct {
        const char* zone;
        const char* date;
        const char* expected;
    } cases[] = {
        {"Asia/Seoul", "2025-01-01T00:00:00Z", "UTC+09:00"},
        {"Asia/Kolkata", "2025-01-01T00:00:00Z", "UTC+05:30"},
        {"Asia/Kathmandu", "2025-01-01T00:00:00Z", "UTC+05:45"},
        {"America/St_Johns", "2025-01-15T12:00:00Z", "UTC-03:30"},
        {"America/New_York", "2025-07-01T12:00:00Z", "UTC-04:00"}, // daylight saving counts
        {"Etc/UTC", "2025-01-01T00:00:00Z", "UTC"},
        {"Etc/GMT+12", "2025-01-01T00:00:00Z", "UTC-12:00"},
        {"Pacific/Kiritimati", "2025-01-01T00:00:00Z", "UTC+14:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utcOffsetLabel(*zone(c.zone), at(c.date)), QLatin1String(c.expected)) << c.zone;
}

TEST(ShelfWorldClock, OffsetLabelEdgesInSeconds) {
    // Seconds are cut towards zero, not rounded: 119 s is one minute, and 59 s either way is plain
    // "UTC" with no sign left over. 20,700,000 ms is 345 minutes, or 5 hours 45.
    const struct {
        int32_t offsetMs;
        const char* expected;
    } cases[] = {
        {59'000, "UTC"}, {-59'000, "UTC"}, {60'000, "UTC+00:01"}, {-60'000, "UTC-00:01"},
        {119'000, "UTC+00:01"}, {20'700'000, "UTC+05:45"}, {-12'600'000, "UTC-03:30"},
    };
    for (const auto& c : cases) {
        // A made-up fixed zone allows offsets down to the second.
        const icu::SimpleTimeZone fixed(c.offsetMs, icu::UnicodeString(u"Test/Fixed"));
        EXPECT_EQ(utcOffsetLabel(fixed, at("2025-01-01T00:00:00Z")), QLatin1String(c.expected)) << c.offsetMs;
    }
}

TEST(ShelfWorldClock, TitleFromTheZone) {
    test::ScopedStandardDefaults defaults;
    // The title is the last part of the identifier with underscores as spaces. Etc/GMT-9 names no
    // city, so its offset is shown, again with the sign turned round.
    EXPECT_EQ(ShelfWorldClock::make(kID, QStringLiteral("America/Los_Angeles"))->title(), QStringLiteral("Los Angeles"));
    EXPECT_EQ(ShelfWorldClock::make(kID, QStringLiteral("Etc/GMT-9"))->title(), QStringLiteral("UTC+09:00"));
    EXPECT_EQ(ShelfWorldClock::make(kID, QStringLiteral("UTC"))->title(), QStringLiteral("UTC"));
}

TEST(ShelfWorldClock, TitleOfAnAlternateCityFollowsTheLanguage) {
    test::ScopedStandardDefaults defaults;
    const struct {
        const char* zone;
        const char* city;
        const char* korean;
        const char* english;
    } cases[] = {
        {"Asia/Seoul", "busan", "부산", "Busan"},
        {"America/New_York", "washington-dc", "워싱턴 D.C.", "Washington, D.C."},
        {"Asia/Tokyo", "busan", "도쿄", "Tokyo"},      // a city of another zone: the zone's name
        {"Asia/Seoul", "gangneung", "서울", "Seoul"}, // not a known city: the zone's name
    };
    for (const auto& c : cases) {
        // make checks only the form of the slug, so an unknown city or one of another zone still
        // gives a clock. The mismatch is settled in title(), which falls back to the zone.
        const auto clock = ShelfWorldClock::make(kID, QString::fromLatin1(c.zone), QString::fromLatin1(c.city));
        ASSERT_TRUE(clock) << c.city;
        defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
        EXPECT_EQ(clock->title(), QString::fromUtf8(c.korean)) << c.city;
        // The same clock is asked again after the switch, so a title stored when the clock was
        // made would fail here.
        defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
        EXPECT_EQ(clock->title(), QString::fromUtf8(c.english)) << c.city;
    }
}

} // namespace
} // namespace brevold
