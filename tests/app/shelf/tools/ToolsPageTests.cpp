/*
 * Drives the real tools page through clicks, keys, drags and menus and checks what it reports. The
 * page does not change its own tool list: it sends a NotchShelfAction with the proposed list and
 * goes on showing the old one until apply brings a new state. The fixture records actions and
 * catalog requests, so successive steps in a test start from the same list unless apply is called
 * between them. Further tests cover a drag inside a larger window and the separate edit menu for
 * text fields.
 */
#include "app/core/NotchShelfAction.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfEditCommands.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfToolTile.h"

#include "ShelfToolsTestSupport.h"
#include "tests/support/TimedPress.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using T = NotchShelfTool;
using test::LanguageScope;

// Counts descendants at all depths, leaving out the root itself, so a widget created anywhere
// below it changes the number.
int countObjects(QObject* root) {
    return static_cast<int>(root->findChildren<QObject*>().size());
}

// Page of 344 x 300 with six saved entries of which four are shown: map is off in the default
// state and quick note appears twice. In three columns that makes a full row and one tile below
// it.
class ToolsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.onAction = [this](const NotchShelfAction& action) { actions.append(action); };
        page.onShowCatalog = [this](ShelfCatalogKind kind) { catalogs.append(kind); };
        page.onControlsChanged = [this] { ++controlsChanged; };
        page.resize(344, 300);
        state.tools = {T::quickNote, T::map, T::prompter, T::quickNote, T::checklist, T::music};
        page.apply(state);
    }

    // Declared before the page so that the language is set when the page builds its texts and
    // stays set until the page is destroyed.
    LanguageScope korean;
    NotchShelfTools page;
    NotchShelfState state;
    QList<NotchShelfAction> actions;
    QList<ShelfCatalogKind::Case> catalogs;
    int controlsChanged = 0;
};

TEST_F(ToolsPageTest, ShowsVisibleToolsWithoutCreatingViews) {
    EXPECT_EQ(page.shownTools(), (QList<T>{T::quickNote, T::prompter, T::checklist, T::music}));
    // The page is never shown in this test, so isVisible would be false throughout; isVisibleTo
    // asks whether the tile would appear with the page.
    EXPECT_TRUE(page.tile(T::quickNote)->isVisibleTo(&page));
    EXPECT_FALSE(page.tile(T::map)->isVisibleTo(&page));
    EXPECT_EQ(page.tile(T::music)->name()->text(), "Apple Music");
    EXPECT_EQ(page.tile(T::quickNote)->rowStride(), 3);
    EXPECT_EQ(page.tile(T::prompter)->boardGeometry(), QRect(117, 37, 110, 68));

    const int objects = countObjects(&page);
    state.toolColumns = NotchShelfToolColumns::four;
    state.lastSampledColor = QStringLiteral("#123456");
    state.tools.append(T::copyLastColor);
    page.apply(state);
    // New columns and an added tool must reuse tiles that already exist, hidden ones included, so
    // the object count may not move.
    EXPECT_EQ(countObjects(&page), objects);
    EXPECT_EQ(page.tile(T::copyLastColor)->name()->text(), "#123456");
    EXPECT_EQ(page.tile(T::copyLastColor)->accessibilityLabel(), "최근 색상 #123456 복사");
    EXPECT_EQ(page.tile(T::quickNote)->rowStride(), 4);
}

TEST_F(ToolsPageTest, TilesOpenToolsOutsideEditMode) {
    page.tile(T::prompter)->click();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0], NotchShelfAction(NotchShelfAction::openPrompter));
    page.finder()->click();
    // The add button is hidden outside edit mode but still answers a click made from code.
    page.addButton()->click();
    EXPECT_EQ(catalogs, (QList<ShelfCatalogKind::Case>{ShelfCatalogKind::toolFinder, ShelfCatalogKind::tools}));
}

TEST_F(ToolsPageTest, EditModeShowsRemoveButtonsAndFooter) {
    EXPECT_FALSE(page.addButton()->isVisibleTo(&page));
    EXPECT_FALSE(page.removeButton(T::quickNote)->isVisibleTo(&page));
    page.editButton()->click();
    EXPECT_TRUE(page.isEditing());
    // The fixture's own apply did not count as a change of controls; entering edit mode is the
    // first.
    EXPECT_EQ(controlsChanged, 1);
    EXPECT_TRUE(page.addButton()->isVisibleTo(&page));
    EXPECT_TRUE(page.removeButton(T::quickNote)->isVisibleTo(&page));
    EXPECT_FALSE(page.removeButton(T::map)->isVisibleTo(&page));
    EXPECT_TRUE(page.dragHint()->isVisibleTo(&page));
    EXPECT_EQ(page.editButton()->customTitle()->text(), "완료");
    EXPECT_TRUE(page.tile(T::quickNote)->allowsReordering());
    EXPECT_EQ(page.tile(T::quickNote)->accessibilityRole(), ShelfControl::AccessibilityRole::menuButton);
    EXPECT_EQ(page.tile(T::quickNote)->borderWidth(), 1);
    // The finder, a tile and a remove button for each of the four shown tools, then add and edit:
    // 11 in all.
    EXPECT_EQ(page.focusableControls().size(), 1 + 4 * 2 + 2);

    page.endEditing();
    EXPECT_FALSE(page.isEditing());
    EXPECT_FALSE(page.tile(T::quickNote)->allowsReordering());
    EXPECT_EQ(page.tile(T::quickNote)->borderWidth(), 0);
}

TEST_F(ToolsPageTest, RemoveReportsTheSavedListWithoutTheTool) {
    // performAction reaches the button without a pointer, so being hidden does not protect it; the
    // page has to check edit mode itself.
    page.removeButton(T::quickNote)->performAction(); // outside edit mode: ignored
    EXPECT_TRUE(actions.isEmpty());
    page.setEditing(true);
    page.removeButton(T::quickNote)->click();
    ASSERT_EQ(actions.size(), 1);
    // Both quick note entries go, and map stays in the list although it is not shown.
    EXPECT_EQ(actions[0], NotchShelfAction::makeSetTools({T::map, T::prompter, T::checklist, T::music}));
}

// Return, or Space, twice 150 ms apart on a tool's remove button: one removal is reported, the
// keyboard stands on the next tile, and the second press neither removes nor opens a tool.
TEST_F(ToolsPageTest, ASecondPressInTheMomentOfARemovalDoesNothing) {
    // The presses go to whichever widget has focus, so the page must be shown and active before
    // any key is sent.
    KeyboardGuide::install();
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // Events carry their own timestamps, separate from the real clock. The waits below keep both
    // clocks in step, since the second press has to be 150 ms later on each.
    quint32 time = test::kFirstInputTime;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        actions.clear();
        // Each round starts from the full list again, with edit mode switched on afresh.
        page.apply(state);
        page.setEditing(true);
        ShelfControl* remove = page.removeButton(T::prompter);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remove->isVisible(); }));
        remove->setFocus(Qt::TabFocusReason);
        test::pressAt(remove, key, Qt::NoModifier, time);
        QTest::qWait(150);
        // Sent to the current focus widget, not to the remove button: the removal has moved focus
        // to the next tile, where an unguarded press would act.
        test::pressAt(QApplication::focusWidget(), key, Qt::NoModifier, time + 150);
        // Puts the next round's timestamps 10 seconds on, so its first press is not taken for a
        // repeat of this one.
        time += 10'000;
        QTest::qWait(50);
        ASSERT_EQ(actions.size(), 1) << "the second press did something";
        EXPECT_EQ(actions[0], NotchShelfAction::makeSetTools({T::quickNote, T::map, T::quickNote, T::checklist, T::music}));
        EXPECT_EQ(QApplication::focusWidget(), page.tile(T::checklist));
        page.setEditing(false);
        // Lets the guarded moment run out in real time before the next key is tried.
        QTest::qWait(DestructiveActionGuard::momentMs);
    }
}

TEST_F(ToolsPageTest, KeyboardAndMenuMovesRewriteOnlyShownPlaces) {
    page.setEditing(true);
    ShelfToolTile* note = page.tile(T::quickNote);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(note, &right);
    ASSERT_EQ(actions.size(), 1);
    // Quick note and prompter change places around map, which keeps its position; the second quick
    // note entry is dropped by the move.
    EXPECT_EQ(actions[0], NotchShelfAction::makeSetTools({T::prompter, T::map, T::quickNote, T::checklist, T::music}));

    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    // The page still has the original list, because no apply followed the first move. Quick note
    // is therefore still first and cannot go left.
    QApplication::sendEvent(note, &left); // beyond the first place: nothing
    EXPECT_EQ(actions.size(), 1);

    // Down moves by a whole row (three columns): quick note onto music.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(note, &down);
    EXPECT_EQ(actions.last(), NotchShelfAction::makeSetTools({T::prompter, T::map, T::checklist, T::music, T::quickNote}));

    // The first argument is the menu item's tag: 1 or -1 moves the tool by one place, 0 removes
    // it. The second is the tool's stored name.
    page.editTool(1, QStringLiteral("checklist"));
    EXPECT_EQ(actions.last(), NotchShelfAction::makeSetTools({T::quickNote, T::map, T::prompter, T::music, T::checklist}));
    page.editTool(0, QStringLiteral("prompter"));
    // Removing prompter leaves both quick note entries alone, unlike a move, which keeps one.
    EXPECT_EQ(actions.last(), NotchShelfAction::makeSetTools({T::quickNote, T::map, T::quickNote, T::checklist, T::music}));
    const qsizetype count = actions.size();
    // An unknown name, a value that is not a string and a tool that is not shown are each ignored
    // without an action.
    page.editTool(1, QStringLiteral("bogus"));
    page.editTool(1, 3);
    page.editTool(0, QStringLiteral("map")); // not shown
    EXPECT_EQ(actions.size(), count);
}

TEST_F(ToolsPageTest, MusicMenuChoosesTheServiceOnlyInEditMode) {
    page.selectMusicPlayer(QStringLiteral("spotify"));
    EXPECT_TRUE(actions.isEmpty());
    page.setEditing(true);
    // The caller owns the returned menu. For a tool that is not shown, like map below, there is
    // none.
    std::unique_ptr<QMenu> menu(page.makeTileMenu(T::music));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
    // A section header is a separator with text, so it appears by its title while plain separators
    // become a dash. Music is the last shown tool, so there is just one move item, towards the
    // front.
    EXPECT_EQ(titles, (QStringList{"음악 서비스", "Apple Music", "Spotify", "YouTube Music", "-", "도구 앞으로 이동", "-",
                                   "도구 제거"}));
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    menu->actions()[2]->trigger();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0], NotchShelfAction::makeSetMusicPlayer(ShelfMusicPlayer::spotify));
    EXPECT_EQ(page.makeTileMenu(T::map), nullptr);
}

TEST_F(ToolsPageTest, DragOverTilesMarksTheTargetAndReleaseMovesOnce) {
    page.setEditing(true);
    page.tileDragTracking(T::quickNote, true);
    EXPECT_TRUE(page.isTracking());
    page.tileReorder(T::quickNote, QPointF(280, 60), false);
    // The point lies in the third column of the first row; positions are in the page's
    // coordinates.
    EXPECT_EQ(page.dropTarget(), T::checklist);
    EXPECT_TRUE(page.tile(T::checklist)->isDropTarget());
    EXPECT_EQ(page.tile(T::checklist)->borderWidth(), 2);
    page.tileReorder(T::quickNote, QPointF(20, 60), false); // over itself
    EXPECT_EQ(page.dropTarget(), std::nullopt);
    EXPECT_FALSE(page.tile(T::checklist)->isDropTarget());
    page.tileReorder(T::quickNote, QPointF(280, 60), false);
    // Ending the tracking clears the mark by itself, without a release over a tile.
    page.tileDragTracking(T::quickNote, false);
    EXPECT_EQ(page.dropTarget(), std::nullopt);
    // The release works out its target from the point alone, so it moves the tile even though the
    // mark is already gone.
    page.tileReorder(T::quickNote, QPointF(280, 60), true);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0], NotchShelfAction::makeSetTools({T::prompter, T::map, T::checklist, T::quickNote, T::music}));
    page.tileReorder(T::quickNote, QPointF(20, 280), true); // released outside the grid
    EXPECT_EQ(actions.size(), 1);
}

// A mouse event at a point of the window, delivered to `target` (which may have moved under a
// drag, as a dragged tile does).
void sendMouse(QWidget* target, QEvent::Type type, QPointF scene, Qt::MouseButtons buttons) {
    // Worked out anew for each event: after the tile has moved, the same window point has a
    // different local position.
    const QPointF local = target->mapFrom(target->window(), scene);
    QMouseEvent event(type, local, scene, target->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(ToolsPageDrag, DraggingATileInsideAWindowReordersByThePointerPosition) {
    LanguageScope korean;
    QWidget window;
    window.resize(400, 400);
    // The parent window owns the page and deletes it.
    auto* page = new NotchShelfTools(&window);
    page->setGeometry(10, 20, 344, 300);
    NotchShelfState state;
    state.tools = {T::quickNote, T::prompter, T::checklist, T::clock};
    page->apply(state);
    QList<NotchShelfAction> actions;
    page->onAction = [&](const NotchShelfAction& action) { actions.append(action); };
    page->setEditing(true);

    ShelfToolTile* note = page->tile(T::quickNote);
    // From the first tile's centre (page 55, 71) to the third tile's centre (page 289, 71); the
    // page lies at (10, 20) in the window.
    const QPointF start(65, 91);
    const QPointF overThird(299, 91);
    sendMouse(note, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Two points stay below the drag threshold, so the press may still turn out to be a click.
    sendMouse(note, QEvent::MouseMove, start + QPointF(2, 0), Qt::LeftButton); // under 4 pt: no drag
    EXPECT_FALSE(page->isTracking());
    sendMouse(note, QEvent::MouseMove, overThird, Qt::LeftButton);
    EXPECT_TRUE(page->isTracking());
    EXPECT_EQ(page->dropTarget(), T::checklist);
    sendMouse(note, QEvent::MouseButtonRelease, overThird, Qt::NoButton);
    EXPECT_FALSE(page->isTracking());
    // Release has to leave neither tracking nor a mark behind, as well as report a single move.
    EXPECT_EQ(page->dropTarget(), std::nullopt);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0], NotchShelfAction::makeSetTools({T::prompter, T::checklist, T::quickNote, T::clock}));

    // A press without drag in edit mode opens the tile menu, not the tool (no action).
    actions.clear();
    // Queued before the press because a menu running its own event loop would keep the release
    // call from returning. The timer fires inside that loop and closes the popup.
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    sendMouse(note, QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendMouse(note, QEvent::MouseButtonRelease, start, Qt::NoButton);
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_FALSE(page->isTracking());
}

TEST_F(ToolsPageTest, RemovingTheFocusedLastTileFocusesThePreviousOne) {
    page.show();
    // focusWidget belongs to the active window, so without this the focus checks below would have
    // nothing to see.
    QApplication::setActiveWindow(&page);
    page.setEditing(true);
    page.tile(T::music)->setFocus();
    page.removeButton(T::music)->click();
    // Music has no tile after it, so focus steps back to the one before.
    EXPECT_EQ(QApplication::focusWidget(), page.tile(T::checklist));

    // A new state does not end edit mode, which the next removal depends on.
    state.tools = {T::clock};
    page.apply(state);
    page.tile(T::clock)->setFocus();
    page.removeButton(T::clock)->click();
    // With no tile left to take it, focus goes to the edit button instead of being lost.
    EXPECT_EQ(QApplication::focusWidget(), page.editButton());
}

TEST_F(ToolsPageTest, EmptyStateAndFooterMessage) {
    state.tools = {};
    page.apply(state);
    EXPECT_TRUE(page.emptyLabel()->isVisibleTo(&page));
    EXPECT_FALSE(page.editButton()->isVisibleTo(&page));
    // Centred across, (344 - 100) / 2 = 122; down, it is the finder's 37, the empty block's 33 and
    // a gap of 3.
    EXPECT_EQ(page.addButton()->geometry(), QRect(122, 37 + 33 + 3, 100, 21));
    page.setFooterMessage(QStringLiteral("추가했습니다."));
    EXPECT_TRUE(page.dragHint()->isVisibleTo(&page));
    EXPECT_EQ(page.dragHint()->text(), "추가했습니다.");
    // The message takes the space to the right of the button, which gives up its centred place.
    EXPECT_EQ(page.addButton()->x(), 0);
}

TEST(EditMenu, ItemsAndTheirTargets) {
    LanguageScope korean;
    std::unique_ptr<QMenu> menu(ShelfEditCommands::makeMenu());
    EXPECT_EQ(menu->title(), "편집");
    EXPECT_EQ(menu->accessibleName(), "편집") << "its open list is named";
    QStringList titles;
    QStringList keys;
    for (QAction* action : menu->actions()) {
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        // The portable form reads the same on all platforms and in all languages. A separator has
        // no shortcut and gives an empty string.
        keys.append(action->shortcut().toString(QKeySequence::PortableText));
    }
    EXPECT_EQ(titles, (QStringList{"실행 취소", "다시 실행", "-", "잘라내기", "복사", "붙여넣기", "모두 선택"}));
    EXPECT_EQ(keys, (QStringList{"Ctrl+Z", "Ctrl+Shift+Z", "", "Ctrl+X", "Ctrl+C", "Ctrl+V", "Ctrl+A"}));

    QLineEdit field;
    field.setText(QStringLiteral("abc"));
    // Nothing is selected yet, so there is nothing to copy.
    EXPECT_FALSE(ShelfEditCommands::canPerform(ShelfEditCommands::Command::copy, &field));
    EXPECT_TRUE(ShelfEditCommands::perform(ShelfEditCommands::Command::selectAll, &field));
    EXPECT_EQ(field.selectedText(), "abc");
    // Depends on the selection made just before; the undo that follows brings the text back.
    EXPECT_TRUE(ShelfEditCommands::perform(ShelfEditCommands::Command::cut, &field));
    EXPECT_EQ(field.text(), "");
    EXPECT_TRUE(ShelfEditCommands::perform(ShelfEditCommands::Command::undo, &field));
    EXPECT_EQ(field.text(), "abc");
    QWidget notText;
    // A plain widget is not a text input, so the command reports failure.
    EXPECT_FALSE(ShelfEditCommands::perform(ShelfEditCommands::Command::paste, &notText));

    // No text input focused: every item is disabled while the menu shows.
    QApplication::setActiveWindow(nullptr);
    // Items are enabled or disabled when the menu is about to show. The signal is sent by hand
    // because the menu is never opened here.
    emit menu->aboutToShow();
    for (QAction* action : menu->actions())
        EXPECT_FALSE(!action->isSeparator() && action->isEnabled()) << action->text().toStdString();
}

TEST(EditMenu, EnglishTitlesKeepTheKeys) {
    LanguageScope english(QStringLiteral("english"));
    std::unique_ptr<QMenu> menu(ShelfEditCommands::makeMenu());
    // Checks just that the title is no longer the Korean one, so the English wording can change
    // without breaking this test, while the shortcut must stay.
    EXPECT_NE(menu->actions()[0]->text(), "실행 취소");
    EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
}

} // namespace
} // namespace brevold
