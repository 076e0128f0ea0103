/*
 * Drives the shelf's catalogue view through its search field, rows and keyboard, and checks what a
 * user would see or hear. Most tests build a view from a state with the fixture, then act by
 * setting text, sending key or input method events, or passing new entries to update. The results
 * are read back from the view's rows, the focused widget, the reported sizes, or the list that the
 * selection callback fills. Tests that look at focus show and activate a window first, because Qt
 * names a focus widget only in the active window. The expected texts are Korean, which the
 * fixture's language scope sets before a view exists.
 */
#include "app/core/NotchShelfState.h"
#include "app/shelf/ShelfCatalogSymbol.h"
#include "app/shelf/ShelfCatalogView.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "tests/support/ShelfContrast.h"

#include "ShelfToolsTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace brevold {
namespace {

using test::LanguageScope;

// Switches on the optional tools and gives a sampled colour, leaving the rest of the state at its
// defaults. The tool finder then lists 18 rows, the count that the query and composition tests
// start from, so a new tool can change both.
NotchShelfState everythingOn() {
    NotchShelfState state;
    state.showsMap = state.showsAskAI = state.showsPackingList = true;
    state.lastSampledColor = QStringLiteral("#FFAA00");
    return state;
}

// Hands the press straight to the target and returns once it is handled, so it also works on a
// view that was never shown. No release follows.
void key(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Each test gets a fresh fixture, so selections recorded by one test are not seen by the next.
class CatalogViewTest : public ::testing::Test {
protected:
    // The callback captures the fixture and appends to its list, so the view must not outlive the
    // fixture. Views held in a test body's local variable meet this.
    std::unique_ptr<ShelfCatalogView> make(ShelfCatalogKind kind, const NotchShelfState& state) {
        auto view = std::make_unique<ShelfCatalogView>(kind, kind.entries(state), false,
                                                       [this](const ShelfCatalogItem& item) { selected.append(item); });
        // The view gets a size but is not shown; a test that needs focus has to show and activate
        // it itself.
        view->resize(436, 388);
        return view;
    }

    // Declared first so that the Korean store is in place before the test body builds a view, and
    // is put back after the other members are gone.
    LanguageScope korean;
    QList<ShelfCatalogItem> selected;
};

TEST_F(CatalogViewTest, ToolCatalogueGroupsUnderHeadingsAndAddedRowsAreDisabled) {
    NotchShelfState state;
    state.tools = {NotchShelfTool::quickNote, NotchShelfTool::map};
    auto view = make(ShelfCatalogKind::tools, state);

    QStringList headings;
    for (ShelfTextLabel* heading : view->headings())
        headings.append(heading->text());
    EXPECT_EQ(headings, (QStringList{"생산성", "캡처 및 색상", "유틸리티", "AI 및 언어", "실험실"}));
    // The role lets a screen reader announce the group title as a heading and not as plain text.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view->headings()[0])->role(), QAccessible::Heading);

    ShelfCatalogRow* note = view->rows().first();
    EXPECT_EQ(note->objectName(), "quickNote");
    EXPECT_FALSE(note->isEnabled());
    EXPECT_EQ(note->status()->text(), "추가됨");
    EXPECT_EQ(note->mark()->symbol(), "checkmark");
    EXPECT_EQ(note->accessibilityLabel(), "빠른 메모");
    ShelfCatalogRow* prompter = view->rows()[1];
    EXPECT_TRUE(prompter->isEnabled());
    EXPECT_EQ(prompter->accessibilityLabel(), "프롬프터 추가");

    // The disabled row is asked to act before the enabled one is clicked. The list must stay empty
    // here and hold one item afterwards, so a selection leaking from the added row would show up
    // in either check.
    note->performAction();
    EXPECT_TRUE(selected.isEmpty());
    prompter->click();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], ShelfCatalogItem::makeTool(NotchShelfTool::prompter));
}

// Every place of every catalogue that Tab stops at has a name a screen reader can say, the list
// that scrolls included.
TEST_F(CatalogViewTest, EveryTabStopOfEveryCatalogueHasAName) {
    for (const ShelfCatalogKind kind : {ShelfCatalogKind::tools, ShelfCatalogKind::widgets, ShelfCatalogKind::toolFinder}) {
        SCOPED_TRACE(kind.title().toStdString());
        auto view = make(kind, everythingOn());
        int stops = 0;
        for (QWidget* w : view->findChildren<QWidget*>()) {
            // Tests the Tab bit, not equality, because policies such as Qt::StrongFocus contain it
            // along with others. A widget with a focus proxy passes its focus on, so the proxy is
            // checked in its place.
            if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
                continue;
            ++stops;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(face, nullptr);
            EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
                << "a stop without a name: " << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
        // Without this the test would pass on a view where the loop found nothing to check.
        EXPECT_GT(stops, 1);
    }
}

// The list that takes Tab to scroll shows a ring while the keyboard has it, on the light and the
// dark shelf, and none while the search field has it.
TEST_F(CatalogViewTest, TheListShowsARingWhileTheKeyboardHasIt) {
    KeyboardGuide::install();
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua}) {
        SCOPED_TRACE(int(appearance));
        QWidget shelf;
        shelf.setAutoFillBackground(true);
        setShelfAppearance(&shelf, appearance);
        QPalette palette = shelf.palette();
        // The window colour is what the filled background paints, so the ring is measured against
        // a real shelf surface colour of this appearance.
        palette.setColor(QPalette::Window, test::shelfSurfaces(appearance).front());
        shelf.setPalette(palette);
        const ShelfCatalogKind finder = ShelfCatalogKind::toolFinder;
        auto* view = new ShelfCatalogView(finder, finder.entries(everythingOn()), false, [](const ShelfCatalogItem&) {}, &shelf);
        view->setGeometry(0, 0, 436, 388);
        shelf.resize(436, 388);
        shelf.show();
        shelf.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
        // The keyboard starts on the other stop, not on the list that is measured next.
        view->searchField()->setFocus(Qt::TabFocusReason);
        KeyboardGuide::showKeyboardFocus(&shelf, true);
        const test::DrawnRing ring = test::measureFocusRing(shelf, *view->scrollArea(), 4);
        // Width plus height is half the outline. For a list of 400 by 300 the bound is 700 pixels,
        // while a line one pixel thick all round has about 1400, so gaps at the corners pass but a
        // ring along one side does not.
        EXPECT_GE(ring.pixels, view->scrollArea()->width() + view->scrollArea()->height()) << "no ring round the list";
        EXPECT_GE(ring.contrast, 3.0);
    }
}

// The search field, where the keyboard lands when a catalogue opens, shows the ring too, just
// outside its own faint border, on the light and the dark shelf.
TEST_F(CatalogViewTest, TheSearchFieldShowsARingWhileTheKeyboardHasIt) {
    KeyboardGuide::install();
    for (const ShelfAppearance appearance : {ShelfAppearance::aqua, ShelfAppearance::darkAqua}) {
        SCOPED_TRACE(int(appearance));
        QWidget shelf;
        shelf.setAutoFillBackground(true);
        setShelfAppearance(&shelf, appearance);
        QPalette palette = shelf.palette();
        palette.setColor(QPalette::Window, test::shelfSurfaces(appearance).front());
        shelf.setPalette(palette);
        const ShelfCatalogKind catalogue = ShelfCatalogKind::widgets;
        auto* view = new ShelfCatalogView(catalogue, catalogue.entries(everythingOn()), false,
                                          [](const ShelfCatalogItem&) {}, &shelf);
        view->setGeometry(0, 0, 436, 388);
        shelf.resize(436, 388);
        shelf.show();
        shelf.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shelf));
        // Mirrors the list's test: focus starts on the list, and the field is the one measured.
        view->scrollArea()->setFocus(Qt::TabFocusReason);
        const test::DrawnRing ring = test::measureFocusRing(shelf, *view->searchField(), 4);
        EXPECT_GE(ring.pixels, view->searchField()->width() + view->searchField()->height()) << "no ring round the field";
        EXPECT_GE(ring.contrast, 3.0);
    }
}

TEST_F(CatalogViewTest, QueriesRebuildAndEmptyResultShowsTheMessage) {
    auto view = make(ShelfCatalogKind::toolFinder, everythingOn());
    QList<QSizeF> sizes;
    // Set after construction, so the list collects only the sizes reported for the query changes
    // below.
    view->onReadingSizeChange = [&](QSizeF size) { sizes.append(size); };
    EXPECT_EQ(view->rows().size(), 18);
    EXPECT_EQ(view->preferredSize(), QSizeF(436, 388));

    view->searchField()->setText(QStringLiteral("메모"));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows()[0]->objectName(), "quickNote");
    // 8 + 20 + 36 = 64 of list, + 100.
    EXPECT_EQ(sizes, QList<QSizeF>{QSizeF(436, 164)});

    view->searchField()->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(view->rows().isEmpty());
    // The view itself is not shown, so isVisible would be false for both children. isVisibleTo
    // tells whether each would appear once the view does.
    EXPECT_FALSE(view->scrollArea()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->emptyLabel()->isVisibleTo(view.get()));
    EXPECT_EQ(view->emptyLabel()->text(), "일치하는 항목이 없습니다.");
    EXPECT_EQ(sizes.last(), QSizeF(436, 142));
    const qsizetype reports = sizes.size();
    view->searchField()->setText(QStringLiteral("zzzz")); // same size: no report
    EXPECT_EQ(sizes.size(), reports);
}

TEST_F(CatalogViewTest, ReturnInTheToolFinderOpensTheOnlyRow) {
    auto view = make(ShelfCatalogKind::toolFinder, everythingOn());
    key(view->searchField(), Qt::Key_Return); // empty query: nothing
    EXPECT_TRUE(selected.isEmpty());
    // Upper case, lower case and a partial word together still find one tool, and an English query
    // works while the app language is Korean.
    view->searchField()->setText(QStringLiteral("SCREEN rec"));
    key(view->searchField(), Qt::Key_Return);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0], ShelfCatalogItem::makeTool(NotchShelfTool::screenCapture));
    view->searchField()->setText(QStringLiteral("ai"));
    key(view->searchField(), Qt::Key_Return); // several rows: nothing
    // The count is still the one from the first Return, so the ambiguous query selected nothing.
    EXPECT_EQ(selected.size(), 1);
}

TEST_F(CatalogViewTest, ArrowKeysMoveBetweenSearchFieldAndRows) {
    NotchShelfState state;
    state.tools = {NotchShelfTool::quickNote};
    auto view = make(ShelfCatalogKind::tools, state);
    view->show();
    // Without an active window focusWidget would not report the moves checked below.
    QApplication::setActiveWindow(view.get());
    view->searchField()->setFocus();
    key(view->searchField(), Qt::Key_Down);
    // The first enabled row (quick note is added, so the prompter).
    EXPECT_EQ(QApplication::focusWidget(), view->rows()[1]);
    key(view->rows()[1], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), view->rows()[2]);
    key(view->rows()[2], Qt::Key_Up);
    // Row 0 is quick note's disabled row, so Up from row 1 passes over it and lands in the search
    // field.
    key(view->rows()[1], Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), view->searchField());
}

TEST_F(CatalogViewTest, CompositionHoldsTheListAndTheCommands) {
    auto view = make(ShelfCatalogKind::toolFinder, everythingOn());
    // The syllable is preedit text: it is drawn in the field but is not yet part of its text, so
    // the list must not be filtered by it.
    QInputMethodEvent composing(QStringLiteral("메"), {});
    QApplication::sendEvent(view->searchField(), &composing);
    EXPECT_TRUE(view->searchField()->hasMarkedText());
    EXPECT_EQ(view->rows().size(), 18);
    // False leaves Return to the input method, which needs it to finish the composition.
    EXPECT_FALSE(view->handleSearchCommand(Qt::Key_Return));

    // The event carries no preedit text, so it ends the composition and inserts the committed word
    // in one step. Only then does the list go from 18 rows to one.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("메모"));
    QApplication::sendEvent(view->searchField(), &commit);
    EXPECT_FALSE(view->searchField()->hasMarkedText());
    EXPECT_EQ(view->rows().size(), 1);
}

TEST_F(CatalogViewTest, UpdatingEntriesKeepsTheQueryAndSkipsEqualEntries) {
    NotchShelfState state;
    auto view = make(ShelfCatalogKind::tools, state);
    view->searchField()->setText(QStringLiteral("메모"));
    // Kept for its address: the same pointer after an update means that the row was not rebuilt.
    ShelfCatalogRow* before = view->rows()[0];
    view->update(ShelfCatalogKind(ShelfCatalogKind::tools).entries(state));
    EXPECT_EQ(view->rows()[0], before); // equal entries: no rebuild

    state.tools.append(NotchShelfTool::quickNote);
    state.tools = {NotchShelfTool::prompter};
    view->update(ShelfCatalogKind(ShelfCatalogKind::tools).entries(state));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_NE(view->rows()[0], before);
    EXPECT_TRUE(view->rows()[0]->isEnabled()); // quick note is no longer pinned
    EXPECT_EQ(view->displayedQuery(), "메모");
}

TEST_F(CatalogViewTest, MountFocusPutsTheCursorInTheSearchFieldOnTheNextTurn) {
    NotchShelfState state;
    QWidget window;
    auto* other = new QLineEdit(&window); // first in the focus chain
    auto* view = new ShelfCatalogView(ShelfCatalogKind::widgets, ShelfCatalogKind(ShelfCatalogKind::widgets).entries(state),
                                      true, [](const ShelfCatalogItem&) {}, &window);
    view->setGeometry(0, 30, 436, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    other->setFocus();
    // The view was built with mount focus on, yet the other field still has the keyboard. The move
    // waits for the event loop, which the next line runs.
    EXPECT_EQ(QApplication::focusWidget(), other);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), view->searchField());
    EXPECT_EQ(view->searchField()->placeholderText(), "위젯 검색");
    EXPECT_EQ(view->searchField()->objectName(), "ShelfCatalogSearch");
}

TEST_F(CatalogViewTest, EntryUpdatesKeepTheScrollPositionAndQueriesGoToTheTop) {
    NotchShelfState state = everythingOn();
    state.tools = {};
    auto view = make(ShelfCatalogKind::tools, state);
    // A short view makes the list overflow. The scroll bar clamps its value to its maximum, so 100
    // can be set only if the range reaches that far.
    view->resize(436, 200);
    view->show();
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(100);
    // Adding a tool makes the entries differ, so this update is not skipped as equal and the
    // position has to survive a real change.
    state.tools = {NotchShelfTool::clock};
    view->update(ShelfCatalogKind(ShelfCatalogKind::tools).entries(state));
    EXPECT_EQ(bar->value(), 100);
    view->searchField()->setText(QStringLiteral("c"));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(CatalogViewTest, AfterAnAddTheKeyboardGoesToTheSearchFieldNeverToTheNextRow) {
    NotchShelfState state;
    state.tools = {};
    auto view = make(ShelfCatalogKind::tools, state);
    view->show();
    QApplication::setActiveWindow(view.get());
    view->rows()[0]->setFocus(); // quick note
    // Quick note is added: its row stays, marked added, and takes no press. The next row would
    // add its tool on a second press: the keyboard goes to the search field instead.
    state.tools = {NotchShelfTool::quickNote};
    view->update(ShelfCatalogKind(ShelfCatalogKind::tools).entries(state));
    EXPECT_EQ(QApplication::focusWidget(), view->searchField());
    // A row the keyboard is on that is still there and takes presses keeps it.
    view->rows()[2]->setFocus();
    view->update(ShelfCatalogKind(ShelfCatalogKind::tools).entries(state));
    EXPECT_EQ(QApplication::focusWidget(), view->rows()[2]);
}

} // namespace
} // namespace brevold
