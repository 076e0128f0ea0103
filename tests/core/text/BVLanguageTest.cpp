/*
 * Checks how a stored language choice turns into a language code and a formatting locale. The
 * table-driven tests pass the preferred languages and locale name in as arguments, so they don't
 * depend on the machine. Tests of the members that read settings or the system locale first put a
 * scoped object in place, which must live until the last check.
 */
#include "core/text/BVLanguage.h"

#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

// Raw values are what the settings store holds under defaultsKey, so changing either string would
// leave a saved choice unread. Matching is case-sensitive: "English" gives no language.
TEST(BVLanguage, RawValuesAndOrder) {
    ASSERT_EQ(BVLanguage::allCases().size(), 3u);
    EXPECT_EQ(BVLanguage::allCases()[0], BVLanguage::system);
    EXPECT_EQ(BVLanguage::allCases()[2], BVLanguage::english);
    EXPECT_EQ(BVLanguage(BVLanguage::korean).rawValue(), QStringLiteral("korean"));
    EXPECT_EQ(BVLanguage::fromRawValue(QStringLiteral("english")), BVLanguage::english);
    EXPECT_EQ(BVLanguage::fromRawValue(QStringLiteral("English")), std::nullopt);
    EXPECT_EQ(BVLanguage::defaultsKey, QStringLiteral("bvApplicationLanguage"));
}

// The cases share one store and each overwrites the last value, so an answer cached from "korean"
// would fail on "english". Unknown text, wrong case and a bool fall back to system, as an absent
// value does.
TEST(BVLanguage, CurrentReadsTheStoreOnEveryCall) {
    test::ScopedStandardDefaults defaults;
    EXPECT_EQ(BVLanguage::current(), BVLanguage::system); // absent
    const struct {
        QVariant stored;
        BVLanguage expected;
    } cases[] = {
        {QStringLiteral("korean"), BVLanguage::korean},
        {QStringLiteral("english"), BVLanguage::english},
        {QStringLiteral("English"), BVLanguage::system},
        {QStringLiteral("system"), BVLanguage::system},
        {QStringLiteral("klingon"), BVLanguage::system},
        {true, BVLanguage::system},
    };
    for (const auto& c : cases) {
        defaults->setValue(BVLanguage::defaultsKey, c.stored);
        EXPECT_EQ(BVLanguage::current(), c.expected) << c.stored.toString().toStdString();
    }
}

// An explicit choice ignores the preferred list. For system, the first supported entry wins:
// "ja-JP" is passed over and "ko-KR" gives "ko", while a list with no supported entry gives "en".
// The language part is compared whole, up to a hyphen or underscore, so a plain prefix test would
// wrongly accept "kok-IN".
TEST(BVLanguage, ResolvedCode) {
    const struct {
        BVLanguage language;
        QStringList preferred;
        const char* expected;
    } cases[] = {
        {BVLanguage::system, {"ja-JP", "en-US", "ko-KR"}, "en"},
        {BVLanguage::system, {"ja-JP", "ko-KR"}, "ko"},
        {BVLanguage::system, {"fr-FR"}, "en"},
        {BVLanguage::system, {}, "en"},
        {BVLanguage::system, {"", "ko_KR.UTF-8"}, "ko"},
        {BVLanguage::system, {"kok-IN", "ko"}, "ko"}, // Konkani is not Korean
        {BVLanguage::korean, {"en-US"}, "ko"},
        {BVLanguage::english, {"ko-KR"}, "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BVLanguage::resolvedCode(c.language, c.preferred), QLatin1String(c.expected))
            << c.preferred.join(',').toStdString();
}

// The language comes from the resolved code and the region from the format locale: Korean with
// "de_CH.UTF-8" gives "ko_CH". Where the format names no region, as with "" or "C", the language
// supplies it: US for English, KR for Korean.
TEST(BVLanguage, FormattingLocale) {
    const struct {
        BVLanguage language;
        QStringList preferred;
        const char* format;
        const char* expected;
    } cases[] = {
        {BVLanguage::korean, {"en-US"}, "en_US", "ko_US"},
        {BVLanguage::system, {"ko-KR"}, "de_CH.UTF-8", "ko_CH"},
        {BVLanguage::system, {"en"}, "", "en_US"},
        {BVLanguage::system, {"en"}, "C", "en_US"},
        {BVLanguage::korean, {}, "", "ko_KR"},
        {BVLanguage::english, {}, "ko_KR", "en_KR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BVLanguage::formattingLocale(c.language, c.preferred, QString::fromLatin1(c.format)),
                  QLatin1String(c.expected));
}

// Here the members take both inputs from the scoped locale: "ja-JP" is skipped, "ko-KR" gives
// "ko", and "en_GB" adds only its region. Titles stay in their own language, even though the
// system resolves to Korean.
TEST(BVLanguage, MembersReadTheSystemLocale) {
    test::ScopedSystemLocale system({QStringLiteral("ja-JP"), QStringLiteral("ko-KR")}, QStringLiteral("en_GB"));
    EXPECT_EQ(BVLanguage(BVLanguage::system).resolvedCode(), QStringLiteral("ko"));
    EXPECT_EQ(BVLanguage(BVLanguage::system).formattingLocale(), QStringLiteral("ko_GB"));
    EXPECT_EQ(BVLanguage(BVLanguage::english).title(), QStringLiteral("English"));
    EXPECT_EQ(BVLanguage(BVLanguage::korean).title(), QStringLiteral("한국어"));
}

} // namespace
} // namespace brevold
