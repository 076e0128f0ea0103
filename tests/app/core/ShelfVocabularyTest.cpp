/*
 * Pins down the fixed vocabulary of the shelf: the raw values of its choices, their titles, and
 * the symbols, actions and addresses tied to them. Raw values are checked in both directions, from
 * case to value through rawValues and from value to case through fromRawValue. Titles depend on
 * the stored app language, so those tests open a defaults scope and store a language before asking
 * for a title. The English test also needs a bundle with its table, and can be skipped without
 * one.
 */
#include "app/core/NotchShelfAction.h"
#include "app/core/ShelfVocabulary.h"
#include "core/text/Localization.h"

#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

// Works for a type with a static allCases() and a textual rawValue(). The two column types have
// integer raw values and are checked through fromRawValue instead.
template <typename E>
QStringList rawValues() {
    QStringList list;
    for (E value : E::allCases())
        list.push_back(value.rawValue());
    return list;
}

TEST(ShelfVocabulary, RawValuesInCaseOrder) {
    // Joining the list lets one comparison cover spelling, order and number of cases, so adding,
    // renaming or moving a case fails here.
    EXPECT_EQ(rawValues<NotchShelfPage>().join(','), QStringLiteral("dashboard,tray,codex,tools"));
    EXPECT_EQ(rawValues<ShelfOpeningScreen>().join(','), QStringLiteral("home,last"));
    EXPECT_EQ(rawValues<NotchShelfDensity>().join(','), QStringLiteral("compact,comfortable"));
    EXPECT_EQ(rawValues<NotchShelfTheme>().join(','), QStringLiteral("rivoze,system,light,dark"));
    EXPECT_EQ(rawValues<NotchShelfAccent>().join(','), QStringLiteral("system,blue,teal,purple,orange"));
    EXPECT_EQ(rawValues<ShelfMusicPlayer>().join(','), QStringLiteral("appleMusic,spotify,youTubeMusic"));
    EXPECT_EQ(rawValues<ShelfProvider>().join(','), QStringLiteral("Codex,Claude,Antigravity"));
    EXPECT_EQ(rawValues<NotchShelfTool>().join(','),
              QStringLiteral("quickNote,prompter,checklist,mirror,calendar,reminders,shortcuts,clock,music,colorPicker,"
                             "copyLastColor,unitConverter,packingList,map,translator,askAI,screenCapture,aiUsage"));
}

// Lookup neither folds case nor trims: "Dark" and "dark " both give nullopt. Case also differs
// between types, as the provider is "Codex" while the page is "codex", so a value of one can't be
// passed to the other.
TEST(ShelfVocabulary, RawValuesCompareExactly) {
    EXPECT_EQ(NotchShelfTheme::fromRawValue(QStringLiteral("dark")), NotchShelfTheme::dark);
    EXPECT_EQ(NotchShelfTheme::fromRawValue(QStringLiteral("Dark")), std::nullopt);
    EXPECT_EQ(NotchShelfTheme::fromRawValue(QStringLiteral("dark ")), std::nullopt);
    EXPECT_EQ(ShelfProvider::fromRawValue(QStringLiteral("codex")), std::nullopt);
    EXPECT_EQ(ShelfProvider::fromRawValue(QStringLiteral("Codex")), ShelfProvider::codex);
    EXPECT_EQ(NotchShelfPage::fromRawValue(QStringLiteral("codex")), NotchShelfPage::codex);
    EXPECT_EQ(NotchShelfTool::fromRawValue(QStringLiteral("screenshot")), std::nullopt);
    // Each column type has its own range: 3 is valid for both, while 2 is valid for the home
    // columns but refused for the tool columns.
    EXPECT_EQ(NotchShelfHomeColumns::fromRawValue(5), std::nullopt);
    EXPECT_EQ(NotchShelfHomeColumns::fromRawValue(3), NotchShelfHomeColumns::three);
    EXPECT_EQ(NotchShelfToolColumns::fromRawValue(3), NotchShelfToolColumns::three);
    EXPECT_EQ(NotchShelfToolColumns::fromRawValue(2), std::nullopt);
    EXPECT_EQ(NotchShelfHomeColumns(NotchShelfHomeColumns::two).rawValue(), 2);
}

TEST(ShelfVocabulary, TitlesAreLookedUpWhereTheyShouldBe) {
    test::ScopedStandardDefaults defaults;
    // Stored before the first title() call, which takes no language argument and follows this
    // setting.
    defaults->setValue(QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean"));
    EXPECT_EQ(NotchShelfPage(NotchShelfPage::codex).title(), QStringLiteral("AI 사용량"));
    EXPECT_EQ(NotchShelfTheme(NotchShelfTheme::rivoze).title(), QStringLiteral("아일랜드 블랙"));
    EXPECT_EQ(NotchShelfAccent(NotchShelfAccent::teal).title(), QStringLiteral("청록"));
    EXPECT_EQ(NotchShelfDensity(NotchShelfDensity::compact).title(), QStringLiteral("촘촘하게"));
    EXPECT_EQ(NotchShelfTool(NotchShelfTool::colorPicker).title(), QStringLiteral("화면 색상 추출"));
    EXPECT_EQ(ShelfMusicPlayer(ShelfMusicPlayer::appleMusic).title(), QStringLiteral("Apple Music"));
}

TEST(ShelfVocabulary, TitlesInEnglishComeFromTheAppTable) {
    test::ScopedStandardDefaults defaults;
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    const EnglishTable& table = englishTable(); // the build tree's bundle
    // An empty table skips the test only while BREVOLD_BUNDLE_PATH is unset or empty. Otherwise
    // the assertion fails and returns before the skip is reached.
    if (table.isEmpty()) {
        // CTest names the build tree's bundle: there a missing table is a fault, not a reason to skip.
        ASSERT_TRUE(qEnvironmentVariableIsEmpty("BREVOLD_BUNDLE_PATH"))
            << "the bundle at BREVOLD_BUNDLE_PATH has no English table";
        GTEST_SKIP() << "no bundle with English tables";
    }
    const QString korean = QStringLiteral("화면 색상 추출");
    // Asserted first, so a missing entry stops the test here and doesn't surface as a title
    // mismatch below.
    ASSERT_TRUE(table.contains(korean));
    // Expected titles are taken from the table by their Korean key, so rewording an English entry
    // doesn't break the test.
    EXPECT_EQ(NotchShelfTool(NotchShelfTool::colorPicker).title(), table.value(korean));
    EXPECT_EQ(NotchShelfPage(NotchShelfPage::dashboard).title(), table.value(QStringLiteral("홈")));
    EXPECT_EQ(NotchShelfTheme(NotchShelfTheme::rivoze).title(), table.value(QStringLiteral("아일랜드 블랙")));
    // The player names are compared with literals, not table entries: Apple Music reads the same
    // here as under the Korean setting above.
    EXPECT_EQ(ShelfMusicPlayer(ShelfMusicPlayer::appleMusic).title(), QStringLiteral("Apple Music"));
    EXPECT_EQ(ShelfMusicPlayer(ShelfMusicPlayer::youTubeMusic).title(), QStringLiteral("YouTube Music"));
}

TEST(ShelfVocabulary, MusicPlayers) {
    EXPECT_EQ(ShelfMusicPlayer(ShelfMusicPlayer::appleMusic).bundleIdentifier(), QStringLiteral("com.apple.Music"));
    EXPECT_EQ(ShelfMusicPlayer(ShelfMusicPlayer::spotify).bundleIdentifier(), QStringLiteral("com.spotify.client"));
    // This player has no bundle identifier, so callers must handle nullopt. The loop below shows
    // that each player, this one included, still has a web address.
    EXPECT_EQ(ShelfMusicPlayer(ShelfMusicPlayer::youTubeMusic).bundleIdentifier(), std::nullopt);
    for (ShelfMusicPlayer player : ShelfMusicPlayer::allCases())
        EXPECT_TRUE(player.webURL().startsWith(QStringLiteral("https://")));
}

TEST(ShelfVocabulary, ToolsAndProviders) {
    const struct {
        NotchShelfTool tool;
        const char* symbol;
        // Holds the bare kind; it is wrapped in a NotchShelfAction for the comparison, since
        // action() returns that type.
        NotchShelfAction::Kind action;
    } cases[] = {
        {NotchShelfTool::quickNote, "square.and.pencil", NotchShelfAction::openQuickNote},
        {NotchShelfTool::colorPicker, "eyedropper", NotchShelfAction::sampleColor},
        {NotchShelfTool::copyLastColor, "document.on.document", NotchShelfAction::copyLastColor},
        {NotchShelfTool::unitConverter, "ruler", NotchShelfAction::convertUnits},
        {NotchShelfTool::map, "map", NotchShelfAction::openShelfMap},
        {NotchShelfTool::screenCapture, "camera.viewfinder", NotchShelfAction::openSystemCapture},
        {NotchShelfTool::aiUsage, "gauge.with.dots.needle.67percent", NotchShelfAction::openUsageSummary},
    };
    // The table samples seven tools, so a new tool's symbol and action are not covered until a row
    // is added.
    for (const auto& c : cases) {
        EXPECT_EQ(c.tool.symbolName(), QLatin1String(c.symbol));
        EXPECT_EQ(c.tool.action(), NotchShelfAction(c.action));
    }
    // Runs over all tools, not just the sampled rows: opening the weather is an action that no
    // tool may lead to.
    for (NotchShelfTool tool : NotchShelfTool::allCases())
        EXPECT_NE(tool.action().kind(), NotchShelfAction::openWeather);
    // Providers open through their own actions, one for each of the three, separately from the
    // tool actions above.
    EXPECT_EQ(ShelfProvider(ShelfProvider::codex).openAction(), NotchShelfAction(NotchShelfAction::openCodex));
    EXPECT_EQ(ShelfProvider(ShelfProvider::claude).openAction(), NotchShelfAction(NotchShelfAction::openClaude));
    EXPECT_EQ(ShelfProvider(ShelfProvider::antigravity).openAction(), NotchShelfAction(NotchShelfAction::openAntigravity));
}

} // namespace
} // namespace brevold
