/*
 * Checks the world clock's city list from the name file up to the search. Queries are normalized
 * and folded, choices() builds the list for a language, a date and an optional zone being edited,
 * and filter() narrows and orders that list. The list tests share a fixture that isolates defaults
 * and locale, and those that ask for BVLanguage::current() must set the language first. The last
 * tests cover the JSON name resource, both the real one and small broken ones.
 */
#include "app/core/widgets/ShelfWorldClock.h"
#include "app/core/widgets/ShelfWorldClockCity.h"

#include "core/text/BVLanguage.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace brevold {
namespace {

// The date is fixed because the offsets in the details follow daylight saving:
// America/Indiana/Knox is UTC-06:00 in January but an hour ahead of that in summer.
const QDateTime kJanuary = QDateTime::fromString(QStringLiteral("2024-01-15T12:00:00Z"), Qt::ISODate);

struct Catalogue : ::testing::Test {
    test::ScopedStandardDefaults defaults;
    test::ScopedSystemLocale locale{{QStringLiteral("ko-KR")}, QStringLiteral("ko_KR")};
    void language(const char* value) { defaults->setValue(BVLanguage::defaultsKey, QString::fromLatin1(value)); }
};

// Returns a pointer into the given list, or null if the id is absent. It is valid only while that
// vector lives, so results from a temporary list are only tested for null.
const ShelfWorldClockCity* find(const std::vector<ShelfWorldClockCity>& list, const QString& id) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const ShelfWorldClockCity& c) { return c.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// A sign is required, so "utc9" and plain "utc" give nothing. Blanks are dropped and hours and
// minutes padded: "utc+ 5 : 45" becomes "utc+05:45". The Unicode minus U+2212 works like a hyphen,
// and a zero offset loses its sign and digits, so "gmt-00:00" becomes "utc". Hours are accepted at
// 14 and refused at 15; 60 minutes is refused.
TEST(WorldClockQuery, Normalization) {
    const struct {
        const char16_t* query;
        const char* expected; // nullptr: none
    } cases[] = {
        {u"utc+9", "utc+09:00"}, {u"gmt -5:30", "utc-05:30"}, {u"utc\u22123", "utc-03:00"}, {u"utc+0", "utc"},
        {u"gmt-00:00", "utc"},   {u"utc+14", "utc+14:00"},    {u"utc+15", nullptr},          {u"utc+9:", nullptr},
        {u"utc+09:60", nullptr}, {u"utc9", nullptr},          {u"utc", nullptr},             {u"utc+123", nullptr},
        {u"utc+1:2:3", nullptr}, {u"seoul", nullptr},         {u"utc+", nullptr},            {u"utc+ 5 : 45", "utc+05:45"},
    };
    for (const auto& c : cases) {
        const auto result = ShelfWorldClockCity::normalizedQuery(QString::fromUtf16(c.query));
        if (c.expected)
            EXPECT_EQ(result, QString::fromLatin1(c.expected)) << QString::fromUtf16(c.query).toStdString();
        else
            EXPECT_FALSE(result) << QString::fromUtf16(c.query).toStdString();
    }
}

TEST(WorldClockQuery, Folding) {
    EXPECT_EQ(ShelfWorldClockCity::folded(QStringLiteral("São Paulo")), QStringLiteral("sao paulo"));
    EXPECT_EQ(ShelfWorldClockCity::folded(QStringLiteral("ZÜRICH")), QStringLiteral("zurich"));
    // Hangul has to come back composed. Stripping accents by Unicode decomposition alone would
    // split each syllable into its letters.
    EXPECT_EQ(ShelfWorldClockCity::folded(QStringLiteral("서울")), QStringLiteral("서울"));
}

TEST_F(Catalogue, UnfilteredOrderAndContents) {
    language("korean");
    const auto list = ShelfWorldClockCity::choices(BVLanguage::current(), std::nullopt, kJanuary);
    // Fatal on failure, because the checks that follow index into the list.
    ASSERT_GT(list.size(), 400u);
    EXPECT_EQ(list[0].id, QStringLiteral("Etc/UTC"));
    EXPECT_EQ(list[0].title, QStringLiteral("UTC"));
    EXPECT_EQ(list[0].detail, QStringLiteral("고정 UTC 오프셋"));
    const QStringList leaders = ShelfWorldClockCity::priorityZoneIdentifiers();
    for (int i = 0; i < leaders.size(); ++i)
        EXPECT_EQ(list[static_cast<size_t>(i)].id, leaders[i]);
    EXPECT_FALSE(find(list, QStringLiteral("GMT")));
    EXPECT_FALSE(find(list, QStringLiteral("Etc/GMT")));
    EXPECT_TRUE(find(list, QStringLiteral("Asia/Kolkata")));
    EXPECT_FALSE(find(list, QStringLiteral("Asia/Calcutta")));
    EXPECT_TRUE(find(list, QStringLiteral("Europe/Kyiv")));
    const auto cities = std::count_if(list.begin(), list.end(), [](const auto& c) { return c.cityIdentifier.has_value(); });
    EXPECT_EQ(cities, 17);
    // An alternate city has its own id and borrows a zone, so busan and Asia/Seoul are separate
    // entries on the same clock.
    const auto* busan = find(list, QStringLiteral("busan"));
    ASSERT_TRUE(busan);
    EXPECT_EQ(busan->zoneIdentifier, QStringLiteral("Asia/Seoul"));
    EXPECT_EQ(busan->title, QStringLiteral("부산"));
    EXPECT_EQ(find(list, QStringLiteral("Asia/Seoul"))->detail, QStringLiteral("대한민국 · Asia/Seoul · UTC+09:00"));
    // Etc zone names carry the inverted POSIX sign: Etc/GMT-9 lies nine hours ahead of UTC, hence
    // the title UTC+09:00.
    const auto* fixed = find(list, QStringLiteral("Etc/GMT-9"));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->title, QStringLiteral("UTC+09:00"));
    // Twelve zones behind UTC, Etc/GMT+1 to +12, and fourteen ahead, Etc/GMT-1 to -14, make 26,
    // which leaves no room for zero-offset spellings such as Etc/GMT+0.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& c) { return c.id.startsWith(QLatin1String("Etc/GMT")); }), 26);
    // Ids are unique.
    QSet<QString> ids;
    for (const auto& choice : list) {
        EXPECT_FALSE(ids.contains(choice.id)) << choice.id.toStdString();
        ids.insert(choice.id);
    }
}

// The second argument names the zone being edited. It stays in the list even if it is an old alias
// or otherwise hidden, and the current name is offered beside it.
TEST_F(Catalogue, EditingALegacyZoneKeepsIt) {
    language("korean");
    const auto list = ShelfWorldClockCity::choices(BVLanguage::current(), QStringLiteral("Asia/Calcutta"), kJanuary);
    EXPECT_TRUE(find(list, QStringLiteral("Asia/Kolkata")));
    EXPECT_TRUE(find(list, QStringLiteral("Asia/Calcutta")));
    const auto gmt = ShelfWorldClockCity::choices(BVLanguage::current(), QStringLiteral("GMT"), kJanuary);
    EXPECT_TRUE(find(gmt, QStringLiteral("GMT")));
}

TEST_F(Catalogue, FilterPutsTheExactTitleFirst) {
    language("english");
    const auto list = ShelfWorldClockCity::choices(BVLanguage::current(), std::nullopt, kJanuary);
    // The query normalizes to "utc+09:00", which equals the title of the fixed zone Etc/GMT-9.
    // Seoul, Tokyo and Osaka share the offset but not the title, so they come after it.
    const auto nine = ShelfWorldClockCity::filter(list, QStringLiteral("UTC+9"));
    ASSERT_FALSE(nine.empty());
    EXPECT_EQ(nine[0].id, QStringLiteral("Etc/GMT-9"));
    EXPECT_TRUE(find(nine, QStringLiteral("Asia/Seoul")));
    EXPECT_TRUE(find(nine, QStringLiteral("Asia/Tokyo")));
    EXPECT_TRUE(find(nine, QStringLiteral("osaka")));
    EXPECT_FALSE(find(nine, QStringLiteral("Europe/London")));
    EXPECT_FALSE(find(ShelfWorldClockCity::filter(list, QStringLiteral("etc/gmt")), QStringLiteral("Etc/GMT-9")));
    // A zero offset normalizes to plain "utc", which matches the whole list instead of selecting
    // the zones at offset zero.
    EXPECT_EQ(ShelfWorldClockCity::filter(list, QStringLiteral("utc+0")).size(), list.size());
    EXPECT_EQ(ShelfWorldClockCity::filter(list, QStringLiteral("  ")).size(), list.size());

    // Korean names are found although the list was built in English, and aliases such as "pusan"
    // work too. These rows ask only that the entry is present, not that it comes first.
    const struct {
        const char16_t* query;
        const char* expected;
    } cases[] = {{u"pusan", "busan"}, {u"뉴욕", "America/New_York"}, {u"sao paulo", "America/Sao_Paulo"},
                 {u"Kyiv", "Europe/Kyiv"}, {u"london", "Europe/London"}, {u"대한민국", "Asia/Seoul"},
                 {u"Pacific Time", "America/Los_Angeles"}, {u"tokyo", "Asia/Tokyo"}};
    for (const auto& c : cases) {
        const auto found = ShelfWorldClockCity::filter(list, QString::fromUtf16(c.query));
        EXPECT_TRUE(find(found, QString::fromLatin1(c.expected))) << c.expected;
    }
    EXPECT_EQ(ShelfWorldClockCity::filter(list, QStringLiteral("london"))[0].id, QStringLiteral("Europe/London"));
}

// A city identifier takes precedence over the zone, so Asia/Seoul with busan is titled 부산. Knox
// shows the last part of its zone path, and its detail has no country in front, unlike Seoul's.
TEST_F(Catalogue, Titles) {
    language("english");
    EXPECT_EQ(ShelfWorldClockCity::titleFor(QStringLiteral("America/Indiana/Knox"), std::nullopt, BVLanguage::english),
              QStringLiteral("Knox"));
    EXPECT_EQ(ShelfWorldClockCity::titleFor(QStringLiteral("Asia/Seoul"), QStringLiteral("busan"), BVLanguage::korean),
              QStringLiteral("부산"));
    EXPECT_EQ(ShelfWorldClockCity::titleFor(QStringLiteral("Asia/Seoul"), std::nullopt, BVLanguage::korean), QStringLiteral("서울"));
    EXPECT_EQ(ShelfWorldClockCity::titleFor(QStringLiteral("Etc/GMT+12"), std::nullopt, BVLanguage::korean),
              QStringLiteral("UTC-12:00"));
    const auto list = ShelfWorldClockCity::choices(BVLanguage::english, std::nullopt, kJanuary);
    const auto* knox = find(list, QStringLiteral("America/Indiana/Knox"));
    ASSERT_TRUE(knox);
    EXPECT_EQ(knox->detail, QStringLiteral("America/Indiana/Knox · UTC-06:00"));
}

TEST(WorldClockNames, ResourceIsWellFormedAndKnown) {
    const auto path = qEnvironmentVariable("BREVOLD_SOURCE_DIR") + QStringLiteral("/resources/Localization/WorldClockCities.json");
    const auto names = ShelfWorldClockCity::loadNames(path.toStdString());
    // Keeps the loops below from passing on an empty map, which is what loadNames() returns if the
    // path is wrong, for example with BREVOLD_SOURCE_DIR unset.
    EXPECT_GE(names.size(), 100);
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        EXPECT_TRUE(isKnownTimeZoneIdentifier(it.key())) << it.key().toStdString();
        EXPECT_EQ(it->country.size(), 2) << it.key().toStdString();
        EXPECT_TRUE(it->ko && it->en) << it.key().toStdString();
    }
    for (const auto& city : ShelfWorldClockCity::alternateCities())
        EXPECT_TRUE(names.contains(city.zone)) << city.zone.toStdString();
    for (const auto& zone : ShelfWorldClockCity::priorityZoneIdentifiers())
        EXPECT_TRUE(zone == QLatin1String("Etc/UTC") || names.contains(zone)) << zone.toStdString();
}

TEST(WorldClockNames, OneBadEntrySpoilsTheFile) {
    QTemporaryDir dir;
    // Each call replaces the same file. Truncation stops a shorter text from keeping the tail of a
    // longer one, and closing flushes the data before it is read back.
    const auto write = [&](const char* text) {
        QFile file(dir.filePath(QStringLiteral("n.json")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        file.close();
        return ShelfWorldClockCity::loadNames(dir.filePath(QStringLiteral("n.json")).toStdString());
    };
    EXPECT_EQ(write(R"({"Asia/Seoul":{"country":"KR","ko":"서울","other":1}})").size(), 1);
    // Seoul's entry has a country and would do alone, but Tokyo lacks one, and the whole result is
    // empty. A missing file gives the same empty map, so callers cannot tell the two apart.
    EXPECT_TRUE(write(R"({"Asia/Seoul":{"country":"KR"},"Asia/Tokyo":{"ko":"도쿄"}})").isEmpty());
    EXPECT_TRUE(write(R"({"Asia/Seoul":{"country":"KR","aliases":"x"}})").isEmpty());
    EXPECT_TRUE(write(R"([1])").isEmpty());
    EXPECT_TRUE(ShelfWorldClockCity::loadNames("/nonexistent/file.json").isEmpty());
}

} // namespace
} // namespace brevold
