/*
 * Checks the tools page's layout functions as plain calculations, without building a widget.
 * Inputs such as width, column count and edit mode give frames, heights, menus and texts, and tool
 * lists go in and come out as new lists. The footer is worked out first and handed to the frame
 * calculation, because what it hides changes the room left for its neighbours. Expected numbers
 * are exact, so a change to a gap or height shows up in several tests at once.
 */
#include "app/shelf/NotchShelfToolsLayout.h"

#include "ShelfToolsTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

namespace L = NotchShelfToolsLayout;
using T = NotchShelfTool;
using test::LanguageScope;

// Takes tools from the front of the full list. Count must not exceed the number of cases, since
// the index is not checked; 0 gives an empty list.
QList<NotchShelfTool> firstTools(int count) {
    QList<NotchShelfTool> tools;
    for (int i = 0; i < count; ++i)
        tools.append(NotchShelfTool::allCases()[i]);
    return tools;
}

TEST(ToolsLayout, PreferredHeights) {
    NotchShelfState state;
    // Tools such as the map are left out of the page while their setting is off, so these are
    // switched on to let the requested count be the number of tiles.
    state.showsMap = state.showsAskAI = state.showsPackingList = true;
    state.lastSampledColor = QStringLiteral("#000000");
    // One row is 30 finder + 7 gap + 68 tile + 24 footer = 129. Each further row adds 68 + 7 = 75,
    // so 4 tools give 204 and 18 tools, in six rows, give 129 + 5 * 75 = 504. With no tools a 33
    // high empty block replaces the grid: 37 + 33 + 24 = 94.
    struct Case {
        int count;
        double height;
    };
    // Finder, comfortable, three columns.
    for (const Case& c : {Case{3, 129}, Case{4, 204}, Case{18, 504}, Case{0, 94}}) {
        state.tools = firstTools(c.count);
        EXPECT_EQ(L::preferredHeight(state), c.height) << c.count;
    }
    // The limit equals the height of the page with all 18 tools in three comfortable columns.
    EXPECT_EQ(L::maximumHeight(), 504);

    state.tools = firstTools(4);
    state.showsToolFinder = false;
    // Without the finder its 30 and the 7 gap below it go: 204 - 37 = 167.
    EXPECT_EQ(L::preferredHeight(state), 167);
    state.density = NotchShelfDensity::compact;
    state.toolColumns = NotchShelfToolColumns::four;
    // Four tools fit one row of four compact tiles, 64 high, plus the 24 footer.
    EXPECT_EQ(L::preferredHeight(state), 64 + 24);
}

TEST(ToolsLayout, GridAndFooterFrames) {
    LanguageScope korean;
    L::Input input;
    input.width = 344;
    input.height = 300;
    input.columns = 3;
    input.tileHeight = 68;
    input.showsFinder = true;
    input.shownCount = 4;
    input.editing = true;
    // The arguments are edit mode, the number of shown tools and an optional message.
    const L::Footer footer = L::footer(true, 4, std::nullopt);
    const L::Frames frames = L::frames(input, footer);
    EXPECT_EQ(frames.finder, QRectF(0, 0, 344, 30));
    ASSERT_EQ(frames.tiles.size(), 4);
    // Two gaps of 7 leave (344 - 14) / 3 = 110 per tile, so columns start at 0, 117 and 234, and
    // the second row at 37 + 68 + 7 = 112.
    EXPECT_EQ(frames.tiles[0], QRectF(0, 37, 110, 68));
    EXPECT_EQ(frames.tiles[2], QRectF(234, 37, 110, 68));
    EXPECT_EQ(frames.tiles[3], QRectF(0, 112, 110, 68));
    // The remove button sits in the tile's top right corner, 4 in from the right edge (82 + 24 =
    // 106 of 110) and 3 down.
    EXPECT_EQ(frames.removeButtons[0], QRectF(82, 40, 24, 24));
    // B = 37 + 143.
    EXPECT_EQ(frames.add, QRectF(0, 183, 100, 21));
    // The hint starts 3 after the add button and ends at 232, 2 short of the edit button.
    EXPECT_EQ(frames.dragHint, QRectF(103, 186, 344 - 112 - 103, 16));
    EXPECT_EQ(frames.edit, QRectF(234, 183, 110, 21));
}

TEST(ToolsLayout, EmptyPageCentresTheAddButtonUnlessEditingOrAMessageShows) {
    LanguageScope korean;
    L::Input input;
    input.width = 340;
    input.height = 94;
    input.showsFinder = false;
    input.shownCount = 0;
    L::Footer footer = L::footer(false, 0, std::nullopt);
    EXPECT_FALSE(footer.addHidden);
    EXPECT_TRUE(footer.editHidden);
    EXPECT_FALSE(footer.hintVisible);
    L::Frames frames = L::frames(input, footer);
    EXPECT_EQ(frames.empty, QRectF(6, 7, 328, 19));
    // Centred: (340 - 100) / 2 = 120. Without a finder the 33 high empty block starts at 0, so the
    // button's top is 33 + 3 = 36.
    EXPECT_EQ(frames.add, QRectF(120, 36, 100, 21));
    EXPECT_EQ(frames.dragHint, QRectF(103, 39, 237, 16)); // the edit button is hidden

    // The message reaches the layout as this flag and the footer as text, so the two have to be
    // set together.
    input.hasFooterMessage = true;
    footer = L::footer(false, 0, QStringLiteral("저장했습니다."));
    EXPECT_TRUE(footer.hintVisible);
    EXPECT_EQ(footer.hintText, "저장했습니다.");
    EXPECT_EQ(footer.hintTooltip, "저장했습니다.");
    // The message needs the space beside the button, so the button moves from the centre to the
    // left edge.
    EXPECT_EQ(L::frames(input, footer).add.x(), 0);
}

TEST(ToolsLayout, FooterTextsAndVisibility) {
    LanguageScope korean;
    L::Footer footer = L::footer(true, 1, std::nullopt);
    EXPECT_FALSE(footer.hintVisible); // fewer than two tools
    EXPECT_EQ(footer.editTitle, "완료");
    EXPECT_EQ(footer.editLabel, "도구 편집 완료");
    footer = L::footer(true, 2, std::nullopt);
    EXPECT_TRUE(footer.hintVisible);
    EXPECT_EQ(footer.hintText, "드래그 · 방향키");
    EXPECT_EQ(footer.hintTooltip, "타일을 끌거나 방향키로 이동합니다.");
    footer = L::footer(false, 3, std::nullopt);
    // Outside edit mode the add button is hidden once there are tools, whereas an empty page shows
    // it and hides edit instead.
    EXPECT_TRUE(footer.addHidden);
    EXPECT_FALSE(footer.editHidden);
    EXPECT_EQ(footer.editTitle, "도구 편집");
}

TEST(ToolsLayout, TileFrames) {
    L::TileFrames frames = L::tileFrames(110, 68);
    // Centred across: (110 - 27) / 2 = 41.5. The name begins where the plate ends, at 8 + 27 = 35.
    EXPECT_EQ(frames.iconPlate, QRectF(41.5, 8, 27, 27));
    EXPECT_EQ(frames.name, QRectF(4, 35, 102, 31));
    frames = L::tileFrames(110, 64);
    // A tile 4 shorter raises the plate by 2, half the difference.
    EXPECT_EQ(frames.iconPlate.y(), 6);
    EXPECT_EQ(frames.grip, QRectF(10, 9, 13, 13));
}

TEST(ToolsLayout, TileMenus) {
    LanguageScope korean;
    using K = L::MenuItem::Kind;
    auto kinds = [](const QList<L::MenuItem>& items) {
        QList<K> result;
        for (const auto& item : items)
            result.append(item.kind);
        return result;
    };
    const QList<T> shown{T::quickNote, T::music, T::clock};
    // The first tool has nowhere to go backward and the last nowhere forward, so that item is left
    // out. A lone tool has neither, and then the separator goes as well.
    EXPECT_EQ(kinds(L::tileMenu(T::quickNote, shown, ShelfMusicPlayer::appleMusic)),
              (QList<K>{K::moveForward, K::separator, K::remove}));
    EXPECT_EQ(kinds(L::tileMenu(T::clock, shown, ShelfMusicPlayer::appleMusic)),
              (QList<K>{K::moveBackward, K::separator, K::remove}));
    EXPECT_EQ(kinds(L::tileMenu(T::quickNote, {T::quickNote}, ShelfMusicPlayer::appleMusic)), (QList<K>{K::remove}));
    // Map is not among the shown tools, so it gets no menu at all.
    EXPECT_TRUE(L::tileMenu(T::map, shown, ShelfMusicPlayer::appleMusic).isEmpty());

    const QList<L::MenuItem> music = L::tileMenu(T::music, shown, ShelfMusicPlayer::spotify);
    EXPECT_EQ(kinds(music), (QList<K>{K::sectionHeader, K::musicPlayer, K::musicPlayer, K::musicPlayer, K::separator,
                                      K::moveBackward, K::moveForward, K::separator, K::remove}));
    EXPECT_EQ(music[0].title, "음악 서비스");
    EXPECT_EQ(music[2].title, "Spotify");
    EXPECT_TRUE(music[2].checked);
    EXPECT_FALSE(music[1].checked);
    EXPECT_EQ(music[5].title, "도구 앞으로 이동");
    // The tag is the step within the shown order: -1 towards the front, 1 towards the end.
    EXPECT_EQ(music[5].tag, -1);
    EXPECT_EQ(music[6].tag, 1);
    EXPECT_EQ(music[8].title, "도구 제거");
}

TEST(ToolsLayout, RemovingAndMovingKeepHiddenAndRepeatedToolsInPlace) {
    // Saved: map is switched off, quick note repeats.
    const QList<T> saved{T::quickNote, T::map, T::prompter, T::quickNote, T::checklist, T::clock};
    const QList<T> shown{T::quickNote, T::prompter, T::checklist, T::clock};

    // Removing drops both copies of quick note; a single copy left behind would bring the tile
    // back.
    EXPECT_EQ(L::removing(saved, T::quickNote), (QList<T>{T::map, T::prompter, T::checklist, T::clock}));
    EXPECT_EQ(L::removing(saved, T::checklist), (QList<T>{T::quickNote, T::map, T::prompter, T::quickNote, T::clock}));

    // The shown order becomes prompter, checklist, quick note, clock and is written into the
    // places shown tools hold in the saved list. Map keeps its second place, and the repeated
    // quick note is dropped.
    EXPECT_EQ(L::movingOnto(saved, shown, T::quickNote, T::checklist),
              (QList<T>{T::prompter, T::map, T::checklist, T::quickNote, T::clock}));
    // Moving towards the front lands before the target, while moving towards the end, as above,
    // lands after it.
    EXPECT_EQ(L::movingOnto(saved, shown, T::clock, T::prompter),
              (QList<T>{T::quickNote, T::map, T::clock, T::prompter, T::checklist}));
    EXPECT_EQ(L::movingOnto(saved, shown, T::clock, T::clock), std::nullopt);
    EXPECT_EQ(L::movingOnto(saved, shown, T::map, T::clock), std::nullopt);

    EXPECT_EQ(L::stepTarget(shown, T::quickNote, 1), T::prompter);
    EXPECT_EQ(L::stepTarget(shown, T::quickNote, -1), std::nullopt);
    // Index 1 + 3 = 4 is past the last of four tools. The step is refused, not shortened to the
    // end.
    EXPECT_EQ(L::stepTarget(shown, T::prompter, 3), std::nullopt);
    EXPECT_EQ(L::stepTarget(shown, T::quickNote, 3), T::clock); // Down in three columns

    // Focus goes to the next tile, to the previous one when the last is removed, and nowhere when
    // no tile remains.
    EXPECT_EQ(L::focusAfterRemoving(shown, T::prompter), T::checklist);
    EXPECT_EQ(L::focusAfterRemoving(shown, T::clock), T::checklist);
    EXPECT_EQ(L::focusAfterRemoving({T::clock}, T::clock), std::nullopt);
}

TEST(ToolsLayout, DragSteps) {
    L::Input input;
    input.width = 344;
    input.height = 300;
    input.columns = 3;
    input.tileHeight = 68;
    input.showsFinder = true;
    input.shownCount = 4;
    input.editing = true;
    const QList<T> shown{T::quickNote, T::prompter, T::checklist, T::clock};

    // Over the third tile while dragging the first.
    L::DropResult step = L::dragStep(input, shown, T::quickNote, QPointF(280, 60), false);
    EXPECT_TRUE(step.changesTarget);
    EXPECT_EQ(step.target, T::checklist);
    // Over itself: the target clears.
    step = L::dragStep(input, shown, T::quickNote, QPointF(20, 60), false);
    EXPECT_TRUE(step.changesTarget);
    EXPECT_EQ(step.target, std::nullopt);
    // Right of the last tile of the partial second row: the last tile.
    step = L::dragStep(input, shown, T::quickNote, QPointF(300, 130), false);
    EXPECT_EQ(step.target, T::clock);
    // Below the last row: no cell; released there nothing happens.
    step = L::dragStep(input, shown, T::quickNote, QPointF(20, 250), false);
    EXPECT_TRUE(step.changesTarget);
    EXPECT_EQ(step.target, std::nullopt);
    step = L::dragStep(input, shown, T::quickNote, QPointF(20, 250), true);
    // A release asks for no change of target; with no cell under the pointer there is no move
    // either.
    EXPECT_FALSE(step.changesTarget);
    EXPECT_EQ(step.moveOnto, std::nullopt);
    // Released over another tile: move onto it.
    step = L::dragStep(input, shown, T::quickNote, QPointF(150, 60), true);
    EXPECT_EQ(step.moveOnto, T::prompter);
    // Outside edit mode every step clears the target.
    input.editing = false;
    step = L::dragStep(input, shown, T::quickNote, QPointF(150, 60), true);
    // Even a release over another tile moves nothing here, and any leftover mark is taken away.
    EXPECT_TRUE(step.changesTarget);
    EXPECT_EQ(step.moveOnto, std::nullopt);
}

TEST(ToolsLayout, TileTexts) {
    LanguageScope korean;
    L::TileTexts texts = L::tileTexts(T::copyLastColor, false, QStringLiteral("#12AB34"));
    EXPECT_EQ(texts.label, "최근 색상 #12AB34 복사");
    // Without a help text the tooltip repeats the label; with one, as for screen capture below, it
    // shows the help.
    EXPECT_EQ(texts.tooltip, texts.label);
    texts = L::tileTexts(T::copyLastColor, true, QStringLiteral("#12AB34"));
    EXPECT_EQ(texts.label, "색상 복사 편집");
    EXPECT_EQ(texts.accessibilityHelp, "타일을 끌거나 방향키로 이동합니다.");
    texts = L::tileTexts(T::screenCapture, false, std::nullopt);
    EXPECT_EQ(texts.label, "화면 캡처 열기");
    // Stops the test here if there is no help, because the next line dereferences it.
    ASSERT_TRUE(texts.help);
    EXPECT_EQ(texts.tooltip, *texts.help);
    EXPECT_EQ(texts.accessibilityHelp, texts.help);
    texts = L::tileTexts(T::screenCapture, true, std::nullopt);
    EXPECT_FALSE(texts.help);
}

TEST(ToolsLayout, SubviewOrderPutsShownToolsFirst) {
    const QList<T> order = L::subviewOrder({T::clock, T::quickNote});
    // Tools that are not shown stay in the order after the shown ones, so two shown tools still
    // give all 18.
    ASSERT_EQ(order.size(), 18);
    EXPECT_EQ(order[0], T::clock);
    EXPECT_EQ(order[1], T::quickNote);
    EXPECT_EQ(order[2], T::prompter);
}

} // namespace
} // namespace brevold
