/*
 * Checks the catalogue of tools and widgets from its data to the keyboard. A ShelfCatalogKind
 * builds entries from the shelf state, a query filters them by words, sections group them by
 * category, and the sections are flattened into headings and rows that get frames. Small functions
 * on plain lists then decide where the focus goes and which item a selection yields. Tests that
 * compare titles or search words set Korean first, because those texts depend on the language.
 */
#include "app/core/NotchShelfState.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "app/shelf/ShelfCatalogModel.h"
#include "app/shelf/ShelfCatalogSearch.h"

#include "ShelfToolsTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using test::LanguageScope;

// Keeps the order of the entries, so the expected lists below also check the catalogue's order.
// Whether an item is already added plays no part.
QStringList matchingIds(const QList<ShelfCatalogEntry>& entries, const QString& query) {
    QStringList ids;
    for (const ShelfCatalogEntry& entry : entries) {
        if (entry.item.matches(query))
            ids.append(entry.item.id());
    }
    return ids;
}

// Switches on the four tools that are otherwise left out. The last of them, copyLastColor, needs a
// sampled colour rather than a flag.
NotchShelfState everythingOn() {
    NotchShelfState state;
    state.showsMap = true;
    state.showsAskAI = true;
    state.showsPackingList = true;
    state.lastSampledColor = QStringLiteral("#FFAA00");
    return state;
}

TEST(CatalogSearch, WordsSplitAtEveryWhiteSpaceCharacter) {
    // White space at the ends and in runs gives no empty words. The words keep their case here;
    // folding comes with the comparison.
    EXPECT_EQ(catalogSearchWords(QStringLiteral("  SCREEN\trec\n")), (QStringList{"SCREEN", "rec"}));
    EXPECT_EQ(catalogSearchWords(QStringLiteral("a\u3000b\u00A0c")), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(catalogSearchWords(QStringLiteral(" \u2003 ")).isEmpty());
}

TEST(CatalogSearch, FoldingIgnoresCaseAndDiacriticsButKeepsHangulSyllables) {
    struct Case {
        const char* text;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"Café Crème", "cafe creme", true},
        {"café", "CAFÉ", true},
        {"ÅNGSTRÖM", "angstrom", true},
        {"Straße", "STRASSE", true},       // full case folding
        {"e\u0301clair", "éclair", true},  // decomposed against composed
        {"메모 quick", "메모", true},
        {"메모", "멤", false},              // no match across half syllables
        {"메모", "ㅁ", false},
        {"teleprompter", "prompt", true},  // part of a word
        {"teleprompter", "prompts", false},
    };
    // Both sides are folded, so it does not matter which of them has the accents or capitals. The
    // Hangul cases guard against comparing single letters: spelt out, 메모 is ㅁㅔㅁㅗ and 멤 is ㅁㅔㅁ,
    // which would then match its beginning.
    for (const Case& c : cases) {
        ShelfCatalogQuery query(QString::fromUtf8(c.query), QStringLiteral("en_US"));
        EXPECT_EQ(query.matches(QString::fromUtf8(c.text)), c.matches) << c.text << " / " << c.query;
    }
}

TEST(CatalogSearch, CaseFoldingFollowsTheLocale) {
    // Under Turkish rules the capital I is the dotless ı.
    EXPECT_TRUE(ShelfCatalogQuery(QStringLiteral("ı"), QStringLiteral("tr_TR")).matches(QStringLiteral("I")));
    // The same pair, "i" and "I", gets opposite answers from the two locales, so the query must
    // use the locale it is given and not a fixed one.
    EXPECT_FALSE(ShelfCatalogQuery(QStringLiteral("i"), QStringLiteral("tr_TR")).matches(QStringLiteral("I")));
    EXPECT_TRUE(ShelfCatalogQuery(QStringLiteral("i"), QStringLiteral("en_US")).matches(QStringLiteral("I")));
}

TEST(CatalogSearch, KoreanQueriesOverTheToolFinder) {
    LanguageScope korean;
    const QList<ShelfCatalogEntry> entries = ShelfCatalogKind(ShelfCatalogKind::toolFinder).entries(everythingOn());
    // Fourteen tools that need no switch and the four from everythingOn() make 18. The blank
    // queries below expect this full number.
    ASSERT_EQ(entries.size(), 18);

    EXPECT_EQ(matchingIds(entries, QStringLiteral("메모")), QStringList{"quickNote"});
    // Each word of a query must occur somewhere in the item's text, in any case and also as part
    // of a word: "rec" is enough for a recording term.
    EXPECT_EQ(matchingIds(entries, QStringLiteral("SCREEN rec")), QStringList{"screenCapture"});
    // Both words occur only in the three tools of the "AI 및 언어" heading.
    EXPECT_EQ(matchingIds(entries, QStringLiteral("ai 언어")), (QStringList{"translator", "askAI", "aiUsage"}));
    // A query without words sets no condition, so each entry matches.
    EXPECT_EQ(matchingIds(entries, QStringLiteral("   ")).size(), 18);
    EXPECT_EQ(matchingIds(entries, QStringLiteral("")).size(), 18);
    EXPECT_TRUE(matchingIds(entries, QStringLiteral("메모 지도")).isEmpty());
    // Word order does not matter.
    EXPECT_EQ(matchingIds(entries, QStringLiteral("rec SCREEN")), QStringList{"screenCapture"});
}

TEST(CatalogEntries, ToolCatalogueListsAvailableAndPinnedToolsWithPinnedOnesAdded) {
    LanguageScope korean;
    NotchShelfState state;
    // The repeat and the reversed order are deliberate: the added ids below come out once each and
    // in catalogue order, quickNote before map.
    state.tools = {NotchShelfTool::map, NotchShelfTool::quickNote, NotchShelfTool::quickNote};
    const QList<ShelfCatalogEntry> entries = ShelfCatalogKind(ShelfCatalogKind::tools).entries(state);

    QStringList ids;
    QStringList added;
    for (const ShelfCatalogEntry& entry : entries) {
        ids.append(entry.item.id());
        if (entry.isAdded)
            added.append(entry.item.id());
    }
    // Map is off but pinned, so it is still listed; askAI, packingList and copyLastColor are not.
    EXPECT_EQ(ids, (QStringList{"quickNote", "prompter", "checklist", "mirror", "calendar", "reminders", "shortcuts",
                                "clock", "music", "colorPicker", "unitConverter", "map", "translator",
                                "screenCapture", "aiUsage"}));
    EXPECT_EQ(added, (QStringList{"quickNote", "map"}));
}

TEST(CatalogEntries, WidgetCatalogueEndsWithWorldClockAndOptionalPhoto) {
    LanguageScope korean;
    NotchShelfState state;
    // The tray is on the board, so its row, at index 1, is marked as added, while the world clock
    // is not.
    state.widgets = {NotchShelfWidget(NotchShelfWidget::tray)};
    QList<ShelfCatalogEntry> entries = ShelfCatalogKind(ShelfCatalogKind::widgets).entries(state);
    ASSERT_EQ(entries.size(), 9); // eight plain widgets (no packing list) + world clock
    EXPECT_EQ(entries[1].item.id(), "tray");
    EXPECT_TRUE(entries[1].isAdded);
    EXPECT_EQ(entries.last().item, ShelfCatalogItem::makeWorldClock());
    EXPECT_FALSE(entries.last().isAdded);

    // The photo entry is appended behind the world clock, so the same list grows at its end.
    state.showsPhotoWidgets = true;
    entries = ShelfCatalogKind(ShelfCatalogKind::widgets).entries(state);
    EXPECT_EQ(entries.last().item, ShelfCatalogItem::makePhoto());
    EXPECT_EQ(entries.last().item.category(), ShelfCatalogCategory::labs);

    // The world clock closes the glance group.
    const QList<ShelfCatalogSection> sections =
        shelfCatalogSections(entries, ShelfCatalogQuery(QString(), QStringLiteral("ko_KR")));
    QList<ShelfCatalogCategory::Case> order;
    for (const ShelfCatalogSection& section : sections)
        order.append(section.category);
    EXPECT_EQ(order, (QList<ShelfCatalogCategory::Case>{ShelfCatalogCategory::productivity, ShelfCatalogCategory::glance,
                                                        ShelfCatalogCategory::files, ShelfCatalogCategory::labs}));
    EXPECT_EQ(sections[1].entries.last().item, ShelfCatalogItem::makeWorldClock());
}

TEST(CatalogEntries, ItemFactsAndEquality) {
    LanguageScope korean;
    const ShelfCatalogItem clock = ShelfCatalogItem::makeWorldClock();
    EXPECT_EQ(clock.title(), "세계 시계");
    EXPECT_EQ(clock.symbol(), "globe");
    EXPECT_EQ(clock.id(), "worldClock");
    // The searched text is the title, the id, the category heading and the keywords, in this
    // order. The heading is why a search for "ai 언어" also finds this tool.
    EXPECT_EQ(ShelfCatalogItem::makeTool(NotchShelfTool::aiUsage).searchText(),
              "AI 사용량 aiUsage AI 및 언어 usage limits quota codex claude antigravity AI 사용량 한도 코덱스 클로드");
    EXPECT_EQ(ShelfCatalogItem::makeWidget(NotchShelfWidget(NotchShelfWidget::weather)).symbol(), "cloud.sun");
    // A tool and a widget share the name clock. Equality must tell them apart, or adding one would
    // mark the other as added.
    EXPECT_FALSE(ShelfCatalogItem::makeTool(NotchShelfTool::clock) ==
                 ShelfCatalogItem::makeWidget(NotchShelfWidget(NotchShelfWidget::clock)));
    // The label names the action still possible: add for a row not yet added, the bare title for
    // an added one, and open in the finder.
    EXPECT_EQ(ShelfCatalogKind(ShelfCatalogKind::tools).rowAccessibilityLabel("메모", false), "메모 추가");
    EXPECT_EQ(ShelfCatalogKind(ShelfCatalogKind::tools).rowAccessibilityLabel("메모", true), "메모");
    EXPECT_EQ(ShelfCatalogKind(ShelfCatalogKind::toolFinder).rowAccessibilityLabel("메모", false), "메모 열기");
    EXPECT_EQ(ShelfCatalogKind(ShelfCatalogKind::widgets).rowMark(true), "checkmark");
    EXPECT_EQ(ShelfCatalogKind(ShelfCatalogKind::toolFinder).rowMark(false), "chevron.forward");
}

TEST(CatalogModel, ReadingSizeAndListHeight) {
    // The height is the list's height plus 100, held between 142 and 388. A list of 42 just
    // reaches the lower bound, 43 is the first to pass it, and lists above 288 no longer enlarge
    // it.
    EXPECT_EQ(shelfCatalogReadingSize(8), QSizeF(436, 142));
    EXPECT_EQ(shelfCatalogReadingSize(42), QSizeF(436, 142));
    EXPECT_EQ(shelfCatalogReadingSize(43), QSizeF(436, 143));
    EXPECT_EQ(shelfCatalogReadingSize(900), QSizeF(436, 388));

    // Two headings with one and two rows: 8 + (20 + 0) + 36 + (20 + 12) + 2 * 36.
    QList<ShelfCatalogSection> sections{
        {ShelfCatalogCategory::productivity, {{ShelfCatalogItem::makeTool(NotchShelfTool::quickNote), false}}},
        {ShelfCatalogCategory::glance,
         {{ShelfCatalogItem::makeWorldClock(), false}, {ShelfCatalogItem::makePhoto(), false}}},
    };
    const QList<ShelfCatalogContentItem> content = shelfCatalogContent(sections);
    // The frames below agree with this sum of 168. The first row is 34 high and ends at 56, the
    // second heading starts 12 further down at 68, and its two rows, 36 apart from 90, end at 160.
    // The last 8 are left free.
    EXPECT_EQ(shelfCatalogListHeight(content), 8 + 20 + 36 + 32 + 72);
    const QList<QRectF> frames = shelfCatalogContentFrames(content, 400);
    EXPECT_EQ(frames[0], QRectF(9, 0, 382, 20));
    EXPECT_EQ(frames[1], QRectF(0, 22, 400, 34));
    EXPECT_EQ(frames[2], QRectF(9, 68, 382, 20));
    EXPECT_EQ(frames[3], QRectF(0, 90, 400, 34));
}

TEST(CatalogModel, FocusAfterRebuildAndArrowMoves) {
    // One flag per row: true where the row can take the focus.
    const QList<bool> rows{false, true, false, true};
    // The search goes forward from the old index first, and backwards only when nothing follows.
    // Index 9 is capped to the count of 4, finds nothing ahead and goes back to row 3.
    EXPECT_EQ(shelfCatalogFocusAfterRebuild(rows, 0), 1);
    EXPECT_EQ(shelfCatalogFocusAfterRebuild(rows, 2), 3);
    EXPECT_EQ(shelfCatalogFocusAfterRebuild(rows, 9), 3); // capped at the count, then backwards
    EXPECT_EQ(shelfCatalogFocusAfterRebuild({false, false}, 1), std::nullopt);
    EXPECT_EQ(shelfCatalogFocusAfterRebuild({}, 0), std::nullopt);

    using Target = ShelfCatalogFocusMove::Target;
    // Moving up from the first usable row leaves the list for the search field. Moving down from 1
    // skips the disabled row 2, and below the last usable row nothing happens.
    EXPECT_EQ(shelfCatalogFocusMove(rows, 1, -1).target, Target::searchField);
    EXPECT_EQ(shelfCatalogFocusMove(rows, 1, 1).row, 3);
    EXPECT_EQ(shelfCatalogFocusMove(rows, 3, 1).target, Target::nothing);
    EXPECT_EQ(shelfCatalogFocusMove(rows, 2, 1).target, Target::nothing); // a disabled row has no place
}

TEST(CatalogModel, SelectingSkipsAddedAndMissingItems) {
    const ShelfCatalogItem note = ShelfCatalogItem::makeTool(NotchShelfTool::quickNote);
    const ShelfCatalogItem clock = ShelfCatalogItem::makeWorldClock();
    // An item that is already added cannot be selected again, and one that is not in the list
    // gives nothing.
    EXPECT_EQ(shelfCatalogSelection({{note, true}}, note), std::nullopt);
    EXPECT_EQ(shelfCatalogSelection({{clock, false}}, note), std::nullopt);
    // An added entry does not end the search: a later entry for the same item that is not added is
    // still found.
    EXPECT_EQ(shelfCatalogSelection({{note, true}, {note, false}}, note), note);
}

} // namespace
} // namespace brevold
