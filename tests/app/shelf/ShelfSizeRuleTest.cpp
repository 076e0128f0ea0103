/*
 * Checks the arithmetic that turns a shelf state and a page into a size. The tests fill a
 * NotchShelfState, ask ShelfSizeRule for a size or content height, and compare it with numbers
 * written out by hand. A page's height is its content between two insets: 52 and 16 when
 * comfortable, 49 and 12 when compact. Where one state is changed step by step, the order of the
 * lines matters, because earlier settings stay in force.
 */
#include "app/shelf/ShelfSizeRule.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

// The pool holds five tools and then repeats. A repeated tool adds no tile, so a count above five
// would still show five. The list is cleared first so that the count alone decides the rows.
NotchShelfState stateWithTools(int count, NotchShelfDensity density = NotchShelfDensity::comfortable) {
    NotchShelfState state;
    state.density = density;
    state.tools.clear();
    // Tools that are always available, so that every one is shown.
    const QList<NotchShelfTool> pool{NotchShelfTool::quickNote, NotchShelfTool::prompter, NotchShelfTool::checklist,
                                     NotchShelfTool::mirror, NotchShelfTool::calendar};
    for (int i = 0; i < count; ++i) state.tools << pool.at(i % pool.size());
    return state;
}

TEST(ShelfSizeRule, WorkedExamples) {
    NotchShelfState files;
    EXPECT_EQ(ShelfSizeRule::size(files, NotchShelfPage::tray), QSizeF(380, 152));

    NotchShelfState usage;
    // With no provider the usage content is 38 high, so the page is 52 + 38 + 16 = 106.
    usage.usageTabOverride = true; // the tab shows with no provider
    EXPECT_EQ(ShelfSizeRule::size(usage, NotchShelfPage::codex), QSizeF(380, 106));

    NotchShelfState compact;
    compact.density = NotchShelfDensity::compact;
    compact.showsCodexUsage = true;
    compact.showsClaude = true;
    // Two providers in compact density give 49 + (2 * 38 + 25) + 12 = 162, and the feedback room
    // adds 36 to make 198.
    EXPECT_EQ(ShelfSizeRule::targetSize(compact, NotchShelfPage::codex, true), QSizeF(350, 198));
    EXPECT_EQ(ShelfSizeRule::targetSize(compact, NotchShelfPage::codex, false), QSizeF(350, 162));

    EXPECT_EQ(ShelfSizeRule::maximumSize(), QSizeF(480, 608));
}

TEST(ShelfSizeRule, UsagePageWithoutItsTabTakesTheHomeSize) {
    NotchShelfState state; // no provider shown, no override
    EXPECT_EQ(ShelfSizeRule::size(state, NotchShelfPage::codex), ShelfSizeRule::size(state, NotchShelfPage::dashboard));
    // An override of false wins over a provider's flag, so the tab stays hidden and the home size
    // applies again.
    state.usageTabOverride = false;
    state.showsClaude = true;
    EXPECT_EQ(ShelfSizeRule::size(state, NotchShelfPage::codex), ShelfSizeRule::size(state, NotchShelfPage::dashboard));
}

TEST(ShelfSizeRule, ToolsHeightsWithFinderComfortableThreeColumns) {
    struct Case {
        int tools;
        bool finder;
        double content;
    };
    // Heights of the page content: 3 tools one row, 4 tools two rows, none the empty grid.
    const Case cases[] = {{3, true, 129}, {4, true, 204}, {0, true, 94}, {3, false, 92}, {0, false, 57}};
    // A comfortable tile is 68 high with a gap of 7, the finder takes 37 and the footer 24: 4
    // tools give 37 + (68 + 7 + 68) + 24 = 204. An empty grid still takes 33, hence 33 + 24 = 57
    // without the finder.
    for (const Case& c : cases) {
        NotchShelfState state = stateWithTools(c.tools);
        state.showsToolFinder = c.finder;
        EXPECT_DOUBLE_EQ(ShelfSizeRule::toolsContentHeight(state), c.content) << c.tools << " tools";
        EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::tools).height(), 52 + c.content + 16);
    }
    EXPECT_DOUBLE_EQ(ShelfSizeRule::toolsMaximumHeight(), 504);
}

TEST(ShelfSizeRule, RepeatedAndUnavailableToolsDoNotCount) {
    NotchShelfState state;
    // If all four entries counted, three columns would need a second row and the height would be
    // 204, not 129.
    state.tools = {NotchShelfTool::quickNote, NotchShelfTool::quickNote, NotchShelfTool::map, NotchShelfTool::copyLastColor};
    // map is off and no colour was sampled: one tile.
    EXPECT_DOUBLE_EQ(ShelfSizeRule::toolsContentHeight(state), 37 + 68 + 24);
}

TEST(ShelfSizeRule, CompactToolsUseTheSmallerTileAndInsets) {
    NotchShelfState state = stateWithTools(4, NotchShelfDensity::compact);
    // Two rows of 64 with one 7-pt gap, finder, footer; compact insets 49 + 12.
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::tools).height(), 49 + 37 + 135 + 24 + 12);
}

TEST(ShelfSizeRule, WidthsFollowColumnsAndDensity) {
    NotchShelfState state;
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::dashboard).width(), 380);
    state.homeColumns = NotchShelfHomeColumns::three;
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::dashboard).width(), 480);
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::tools).width(), 380);
    state.toolColumns = NotchShelfToolColumns::four;
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::tools).width(), 440);
    // Density narrows each page by its own amount: home from 480 to 440, tools from 440 to 410,
    // tray from 380 to 350.
    state.density = NotchShelfDensity::compact;
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::dashboard).width(), 440);
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::tools).width(), 410);
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::tray).width(), 350);
}

TEST(ShelfSizeRule, HomeHeightIsTheDashboardsCappedGrid) {
    NotchShelfState state; // four default widgets in two columns: two rows of 66 and one gap of 8
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::dashboard).height(), 52 + 140 + 24 + 16);
    state.widgets = {};
    // An empty board is one row high.
    EXPECT_DOUBLE_EQ(ShelfSizeRule::size(state, NotchShelfPage::dashboard).height(), 52 + 66 + 24 + 16);
}

TEST(ShelfSizeRule, FeedbackAllowanceSkipsTheToolsPage) {
    NotchShelfState state;
    EXPECT_EQ(ShelfSizeRule::targetSize(state, NotchShelfPage::tools, true), ShelfSizeRule::size(state, NotchShelfPage::tools));
    EXPECT_DOUBLE_EQ(ShelfSizeRule::targetSize(state, NotchShelfPage::tray, true).height(), 152 + 36);
}

TEST(ShelfSizeRule, UsageContentHeight) {
    // No provider is a case of its own: 38 in both densities, not the 25 that the row formula
    // would give for zero rows.
    EXPECT_DOUBLE_EQ(ShelfSizeRule::usageContentHeight(NotchShelfDensity::comfortable, 0), 38);
    EXPECT_DOUBLE_EQ(ShelfSizeRule::usageContentHeight(NotchShelfDensity::compact, 0), 38);
    EXPECT_DOUBLE_EQ(ShelfSizeRule::usageContentHeight(NotchShelfDensity::comfortable, 3), 3 * 45 + 25);
    EXPECT_DOUBLE_EQ(ShelfSizeRule::usageContentHeight(NotchShelfDensity::compact, 1), 38 + 25);
}

} // namespace
} // namespace brevold
