/*
 * Drives the checklist widget as a user would, by typing, clicking and pressing keys, then
 * compares the model, the rows and the keyboard focus. A change goes from the control to the
 * model, and the rows are rebuilt from it, so the tests look a row up again by its title after
 * each change and wait for the model to settle. A deleted item stays shown with an undo until that
 * is pressed or the view is hidden. Other tests cover title wrapping, arrow and Tab movement, and
 * the side insets.
 */
#include "app/ai/ShelfLanguageInput.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfLabel.h"
#include "app/tools/ShelfChecklist.h"
#include "platform/defaults/Defaults.h"
#include "ToolsWidgetTestSupport.h"

#include "tests/support/EventWait.h"
#include "tests/support/TimedPress.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace brevold;

namespace {

// Finds a control in a row by its object name. It gives null when the row or the control is
// absent, which the tests also use as a check, since a removed row has an undo and no check box.
template <class T>
T* part(QWidget* row, const char* name) {
    return row ? row->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

} // namespace

TEST(ChecklistView, AddTickDeleteUndoAndHeights) {
    Defaults store{QString()};
    // The list is declared before the view because the view's callback writes to it.
    QList<double> heights;
    ShelfChecklist view(store, [&](double height) { heights << height; });
    view.resize(412, 196);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(heights, QList<double>{68});
    EXPECT_TRUE(view.emptyLabel()->isVisible());
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("등록한 할 일이 없습니다."));
    EXPECT_EQ(view.focusWidget(), view.field());

    // Three spaces count as blank: the add button stays off, and Return neither adds an item nor
    // clears the field.
    QTest::keyClicks(view.field(), QStringLiteral("   "));
    EXPECT_FALSE(view.addButton()->isEnabled());
    QTest::keyClick(view.field(), Qt::Key_Return);
    EXPECT_EQ(view.field()->text(), QStringLiteral("   ")) << "Return keeps a blank draft";

    view.field()->clear();
    for (const char* title : {"  milk ", "bread", "eggs", "tea"}) {
        view.field()->setText(QString());
        QTest::keyClicks(view.field(), QString::fromLatin1(title));
        QTest::keyClick(view.field(), Qt::Key_Return);
    }
    EXPECT_TRUE(view.field()->text().isEmpty());
    EXPECT_EQ(view.focusWidget(), view.field());
    // From one item on the height is 36 + 32 per item: 68, 100, 132, 164. The empty list also
    // takes 68, which makes room for its note, so the first addition reports the same number
    // again.
    EXPECT_EQ(heights, (QList<double>{68, 68, 100, 132, 164})) << "told at each count, 0 and 1 alike";
    ASSERT_NE(view.row(QStringLiteral("milk")), nullptr) << "stored trimmed";
    EXPECT_EQ(view.list()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << "4 rows scroll";

    part<QAbstractButton>(view.row(QStringLiteral("bread")), "done")->click();
    ASSERT_TRUE(test::waitUntil([&] { return view.model().storedItems()[1].done; }));
    // The row is looked up afresh here, since the tick may have replaced the widgets found before.
    part<QAbstractButton>(view.row(QStringLiteral("bread")), "delete")->click();
    // Items keep the order they were added in, so index 1 is bread, and a removed item still holds
    // its place among the visible ones.
    ASSERT_TRUE(test::waitUntil([&] { return view.model().isRemoved(view.model().visibleItems()[1].id); }));
    EXPECT_EQ(heights.last(), 164) << "a removed row still counts";
    EXPECT_NE(part<QAbstractButton>(view.row(QStringLiteral("bread")), "undo"), nullptr);
    test::saveShot(view, QStringLiteral("checklist"));
    part<QAbstractButton>(view.row(QStringLiteral("bread")), "undo")->click();
    ASSERT_TRUE(test::waitUntil([&] { return view.model().removed().empty(); }));
    // Bread was ticked before it was deleted, and the undo must bring it back ticked.
    EXPECT_TRUE(view.model().storedItems()[1].done);

    part<QAbstractButton>(view.row(QStringLiteral("tea")), "delete")->click();
    ASSERT_TRUE(test::waitUntil([&] { return !view.model().removed().empty(); }));
    view.hide();
    EXPECT_TRUE(view.model().removed().empty()) << "leaving the screen makes deletions final";
    // The height is read from the store and not from the view. Tea is gone for good by now, so
    // three items count: 36 + 3 * 32 = 132.
    EXPECT_EQ(ShelfChecklistModel::preferredHeight(store), 132);
}

// A title is shown on at most three lines; a longer one ends the third line with "…", and is
// never cut at the top or bottom of its row.
TEST(ChecklistView, LongTitlesEndTheThirdLineWithAnEllipsis) {
    // One title with the number of lines it should fill and whether the last of them is cut short.
    struct Row {
        const char* name;
        QString title;
        int lines;
        bool elided;
    };
    // Numbered words of 5 or 6 letters, 409 characters once trimmed, so the text has many places
    // to wrap and runs far past three lines.
    QString words;
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    // Titles are trimmed because the list stores them trimmed, and view.row() below finds a row by
    // its exact title. The unbroken word has no space to wrap at, so it has to be split inside the
    // word.
    const Row rows[] = {
        {"short", QStringLiteral("milk"), 1, false},
        {"two lines", words.left(70).trimmed(), 2, false},
        {"far longer than three lines", words.trimmed(), 3, true},
        {"one unbroken word", QString(400, QLatin1Char('x')), 3, true},
        {"Korean", QString::fromUtf8("우유 ").repeated(80).trimmed(), 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Defaults store{QString()};
        ShelfChecklist view(store, [](double) {});
        view.resize(412, 196);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The draft is set on the model directly, which spares typing hundreds of characters
        // through key events.
        view.model().setDraft(row.title);
        view.model().addItem();
        QWidget* item = view.row(row.title);
        ASSERT_NE(item, nullptr);
        auto* label = part<ShelfTextLabel>(item, "tool-checklist-item");
        ASSERT_NE(label, nullptr);
        // Font heights can be fractional, so the line height is rounded down: at 17.6 three lines
        // must have 51 pixels, not 52.8.
        const int lineHeight = static_cast<int>(std::floor(QFontMetricsF(label->font()).height()));
        // The row reaches its final height after layout, so the test waits for it before it reads
        // the lines.
        EXPECT_TRUE(test::waitUntil([&] { return label->isVisible() && label->height() >= lineHeight * row.lines; }))
            << "every shown line fits its row: " << label->height() << " for " << row.lines << " lines of " << lineHeight;
        const QStringList lines = label->displayedLines();
        EXPECT_EQ(lines.size(), row.lines) << lines.join(QLatin1Char('|')).toStdString();
        // The comparison works both ways: a long title must end in the ellipsis (U+2026), and a
        // title that fits must not.
        EXPECT_EQ(!lines.isEmpty() && lines.last().endsWith(QChar(0x2026)), row.elided);
        // Shortening affects what is drawn; the label still holds the full title.
        EXPECT_EQ(label->text(), row.title);
        // Of the cut titles, only the "far longer" case has a name starting with f, so one picture
        // is saved.
        if (row.elided && row.name[0] == 'f')
            test::saveShot(view, QStringLiteral("checklist-long-title"));
    }
}

// Ticking, deleting and undoing from the keyboard rebuild the rows; the keyboard stays in the row
// it was in, so the next Tab goes on from there.
TEST(ChecklistView, KeyboardStaysInItsRowAfterTickDeleteAndUndo) {
    Defaults store{QString()};
    ShelfChecklist view(store, {});
    view.resize(412, 196);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const char* title : {"milk", "bread"}) {
        QTest::keyClicks(view.field(), QString::fromLatin1(title));
        QTest::keyClick(view.field(), Qt::Key_Return);
    }
    // Looks the button up at each use, because a pointer kept from before a rebuild could refer to
    // a widget that is gone.
    const auto milk = [&](const char* name) { return part<QAbstractButton>(view.row(QStringLiteral("milk")), name); };

    milk("done")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(milk("done"), Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return view.model().storedItems()[0].done; }));
    // This compares with the check box found now, so it holds only if focus was handed on to the
    // rebuilt row.
    EXPECT_EQ(view.focusWidget(), milk("done"));
    QTest::keyClick(view.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(view.focusWidget(), milk("delete"));

    QTest::keyClick(view.focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return !view.model().removed().empty(); }));
    // The delete button no longer exists in a removed row, so focus passes to the undo that took
    // its place.
    EXPECT_EQ(view.focusWidget(), milk("undo"));
    // A press after the moment of the delete.
    QTest::qWait(DestructiveActionGuard::momentMs + 50);
    QTest::keyClick(view.focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return view.model().removed().empty(); }));
    EXPECT_EQ(view.focusWidget(), milk("done")) << "an undo leads to the item, not back to its delete";
}

// Return, or Space, twice 150 ms apart on an item's delete: one item is deleted, its undo is not
// pressed, and the keyboard stands on that undo (named, destroying nothing).
TEST(ChecklistView, ASecondPressInTheMomentOfADeleteDoesNothing) {
    KeyboardGuide::install();
    // Key events carry this made-up time, so the gap between two presses is exact and does not
    // depend on how fast the machine runs.
    quint32 time = test::kFirstInputTime;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        Defaults store{QString()};
        ShelfChecklist view(store, {});
        view.resize(412, 196);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Keyboard focus needs an active window, and being shown does not guarantee that.
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        for (const char* title : {"milk", "bread", "eggs"}) {
            QTest::keyClicks(view.field(), QString::fromLatin1(title));
            QTest::keyClick(view.field(), Qt::Key_Return);
        }
        QAbstractButton* remove = part<QAbstractButton>(view.row(QStringLiteral("bread")), "delete");
        ASSERT_TRUE(test::waitUntil([&] { return remove->isVisible(); }));
        remove->setFocus(Qt::TabFocusReason);
        test::pressAt(remove, key, Qt::NoModifier, time);
        ASSERT_TRUE(test::waitUntil([&] { return !view.model().removed().empty(); }));
        // The test really waits 150 ms and also stamps the second press 150 ms later, so the real
        // clock and the event times tell the same story.
        QTest::qWait(150);
        test::pressAt(view.focusWidget(), key, Qt::NoModifier, time + 150);
        // Ten seconds are added so that the Space round starts well clear of the last press of the
        // Return round.
        time += 10'000;
        QTest::qWait(50);
        // Had the second press reached the undo, this would be 0; had it deleted another item, it
        // would be 2.
        EXPECT_EQ(view.model().removed().size(), 1u);
        EXPECT_EQ(view.model().visibleItems().size(), 3u) << "the deleted item stays shown with its undo";
        QWidget* now = view.focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now, part<QAbstractButton>(view.row(QStringLiteral("bread")), "undo"));
        EXPECT_FALSE(ControlFocusKeeper::isDestructive(now));
        EXPECT_FALSE(now->accessibleName().isEmpty());
    }
}

// Up and Down move between the rows' check boxes, as in any list, skipping a removed row; the
// keyboard stays at either end. The delete button is reached by Tab alone.
TEST(ChecklistView, UpAndDownMoveBetweenTheRowsCheckBoxes) {
    Defaults store{QString()};
    ShelfChecklist view(store, {});
    view.resize(412, 260);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (const char* title : {"milk", "bread", "eggs", "tea"}) {
        QTest::keyClicks(view.field(), QString::fromLatin1(title));
        QTest::keyClick(view.field(), Qt::Key_Return);
    }
    // Gives null for a removed row, which has no check box; the wait below relies on that.
    const auto box = [&](const char* title) { return part<QAbstractButton>(view.row(QString::fromLatin1(title)), "done"); };
    // The item is removed through the model, so no key press or click is involved before the
    // arrows are tried.
    view.model().deleteItem(view.model().visibleItems()[2]); // eggs: struck through, with its undo
    ASSERT_TRUE(test::waitUntil([&] { return box("eggs") == nullptr && box("tea") && box("tea")->isVisible(); }));
    box("milk")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.focusWidget(), Qt::Key_Up);
    // Milk is the first row, so Up has nowhere to go and must not wrap round to tea.
    EXPECT_EQ(view.focusWidget(), box("milk"));
    QTest::keyClick(view.focusWidget(), Qt::Key_Down);
    EXPECT_EQ(view.focusWidget(), box("bread"));
    QTest::keyClick(view.focusWidget(), Qt::Key_Down);
    EXPECT_EQ(view.focusWidget(), box("tea")) << "Down went to a delete button or a removed row";
    QTest::keyClick(view.focusWidget(), Qt::Key_Down);
    EXPECT_EQ(view.focusWidget(), box("tea"));
    QTest::keyClick(view.focusWidget(), Qt::Key_Up);
    EXPECT_EQ(view.focusWidget(), box("bread"));
    // Space ticks the row the arrows reached.
    QTest::keyClick(view.focusWidget(), Qt::Key_Space);
    // Index 1 is bread, where the last Up stopped; milk at index 0 must stay unticked.
    ASSERT_TRUE(test::waitUntil([&] { return view.model().storedItems()[1].done; }));
    EXPECT_FALSE(view.model().storedItems()[0].done);
    QTest::keyClick(view.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(view.focusWidget(), part<QAbstractButton>(view.row(QStringLiteral("bread")), "delete"));
}

// Tab goes from the add button to the first item's first control: the list's scroll area is no
// stop of its own (it has no name and shows no focus).
TEST(ChecklistView, TabGoesFromTheAddButtonToTheFirstItem) {
    Defaults store{QString()};
    ShelfChecklist view(store, {});
    view.resize(412, 196);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClicks(view.field(), QStringLiteral("milk"));
    QTest::keyClick(view.field(), Qt::Key_Return);
    QWidget* add = view.findChild<QWidget*>(QStringLiteral("tool-checklist-add"));
    ASSERT_NE(add, nullptr);
    QWidget* next = add->nextInFocusChain();
    // The focus chain is a ring, so the walk also ends when it comes back to the add button. It
    // looks at the focus policy alone, so any widget that accepts Tab ends it, even one that is
    // hidden.
    while (next && next != add && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, part<QAbstractButton>(view.row(QStringLiteral("milk")), "done"))
        << (next ? next->metaObject()->className() : "nothing");
}

// The list lines up with the panel header's divider, which the panel draws 6 points inside its
// content on each side: the field, the add button, the empty note and every row keep that inset.
TEST(ChecklistView, ContentLinesUpWithTheHeader) {
    Defaults store{QString()};
    ShelfChecklist view(store, {});
    view.resize(412, 196);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::keyClicks(view.field(), QStringLiteral("milk"));
    QTest::keyClick(view.field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return view.row(QStringLiteral("milk")) != nullptr; }));
    // An empty rectangle adds nothing to a union, so the result is the smallest box round the
    // three widgets.
    QRect content;
    for (QWidget* part : {static_cast<QWidget*>(view.field()), static_cast<QWidget*>(view.addButton()),
                          view.row(QStringLiteral("milk"))})
        content |= QRect(part->mapTo(&view, QPoint(0, 0)), part->size());
    EXPECT_EQ(content.left(), 6);
    // QRect::right() is the last column inside the rectangle, hence the 1: at a width of 412 the
    // content must end at column 405, and 411 - 405 = 6.
    EXPECT_EQ(view.width() - 1 - content.right(), 6);
}
