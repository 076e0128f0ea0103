/*
 * Drives a ShelfBoardTile with synthetic mouse and key events and checks what it reports through
 * its callbacks and how it looks. Each test builds its own TileFixture, whose callbacks write into
 * a Recorder, so expectations can compare the whole sequence of calls. Most tests follow one
 * gesture: a press, moves that may or may not turn it into a drag, then a release or some other
 * event that ends it. Dragging needs setAllowsReordering(true), which the fixture leaves to the
 * test.
 */
#include "DashboardTestSupport.h"

#include "app/shelf/ShelfBoardTile.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <vector>

using namespace brevold;

namespace {

// The variable exists only so that the registration runs during static initialization, before the
// tests start. GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new brevold::testing::KoreanDefaults);

struct Recorder {
    int clicks = 0;
    std::vector<bool> tracking;
    std::vector<std::pair<QPointF, bool>> reorders;
    // Both drag callbacks append here, because the separate vectors cannot show how their calls
    // interleave.
    std::vector<std::string> order; // "track:1", "reorder:0", ...
};

// A tile in a parent widget, wired to a recorder. Events are sent with window positions equal to
// the parent's coordinates (the parent is the window).
struct TileFixture {
    QWidget window;
    // Owned by window as its child. A test that detaches the tile has to delete it itself.
    ShelfBoardTile* tile;
    Recorder record;

    TileFixture() {
        brevold::testing::application();
        window.resize(400, 300);
        tile = new ShelfBoardTile(QString(), std::nullopt, QStringLiteral("tile"), ShelfControl::Style::hero,
                                  std::nullopt, &window);
        // Covers x from 100 up to 200 and y from 100 up to 160 in the window; the test points are
        // chosen against these edges.
        tile->setBoardGeometry(QRect(100, 100, 100, 60));
        tile->setHandler([this] { ++record.clicks; });
        tile->onDragTracking = [this](bool dragging) {
            record.tracking.push_back(dragging);
            record.order.push_back(std::string("track:") + (dragging ? "1" : "0"));
        };
        tile->onReorder = [this](QPointF point, bool finished) {
            record.reorders.emplace_back(point, finished);
            record.order.push_back(std::string("reorder:") + (finished ? "1" : "0"));
        };
    }

    void send(QEvent::Type type, QPointF windowPoint, Qt::MouseButtons buttons) {
        // Worked out anew for every event because a drag moves the tile. With the tile at x = 104,
        // window x = 170 becomes local x = 66.
        const QPointF local = windowPoint - QPointF(tile->geometry().topLeft());
        QMouseEvent event(type, local, windowPoint, window.mapToGlobal(windowPoint), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(tile, &event);
    }
    void press(QPointF p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton); }
    void drag(QPointF p) { send(QEvent::MouseMove, p, Qt::LeftButton); }
    // Qt reports the buttons still held after the event, so a release of the only button carries
    // none.
    void release(QPointF p) { send(QEvent::MouseButtonRelease, p, Qt::NoButton); }
    void key(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(tile, &event);
    }
};

} // namespace

TEST(ShelfBoardTile, ShortPressIsAClickAndReportsNothing) {
    TileFixture f;
    f.tile->setAllowsReordering(true);
    f.press({150, 130});
    // 3.9 of travel stays just under the threshold of 4, so the press is kept and no drag begins.
    f.drag({153.9, 130});
    EXPECT_TRUE(f.tile->press().has_value());
    EXPECT_FALSE(f.tile->dragging());
    f.release({153.9, 130});
    EXPECT_EQ(f.record.clicks, 1);
    EXPECT_TRUE(f.record.order.empty());
    EXPECT_FALSE(f.tile->press().has_value());
}

TEST(ShelfBoardTile, ReleaseOutsideAfterShortPressDoesNothing) {
    TileFixture f;
    f.tile->setAllowsReordering(true);
    f.press({198, 130});
    // Only 3 of travel, so still no drag, but x = 201 is past the tile's right edge at 200, which
    // cancels the click.
    f.drag({201, 130});
    f.release({201, 130});
    EXPECT_EQ(f.record.clicks, 0);
    EXPECT_TRUE(f.record.order.empty());
}

TEST(ShelfBoardTile, FourPointsStartADragThatFollowsThePointer) {
    TileFixture f;
    f.tile->setAllowsReordering(true);
    f.press({150, 130});
    // Exactly 4 of travel is enough: the threshold is inclusive. Tracking is announced before the
    // first reorder step.
    f.drag({154, 130});
    EXPECT_TRUE(f.tile->dragging());
    EXPECT_EQ(f.record.order, (std::vector<std::string>{"track:1", "reorder:0"}));
    EXPECT_EQ(f.tile->dragOffset(), QPointF(4, 0));
    EXPECT_DOUBLE_EQ(f.tile->dragOpacity(), 0.66);
    EXPECT_EQ(f.tile->zPosition(), 1);
    EXPECT_EQ(f.tile->geometry().topLeft(), QPoint(104, 100));

    // The offset is measured from the press point, not from the last move: (170, 160) - (150, 130)
    // = (20, 30), added to the resting corner (100, 100).
    f.drag({170, 160});
    EXPECT_EQ(f.tile->geometry().topLeft(), QPoint(120, 130));
    f.release({171, 161});
    // The release turns tracking off first and then sends the single finished step, carrying the
    // release point itself.
    EXPECT_EQ(f.record.order, (std::vector<std::string>{"track:1", "reorder:0", "reorder:0", "track:0", "reorder:1"}));
    EXPECT_EQ(f.record.reorders.back().first, QPointF(171, 161));
    EXPECT_EQ(f.record.clicks, 0);
    // The look is restored at once.
    EXPECT_DOUBLE_EQ(f.tile->dragOpacity(), 1.0);
    EXPECT_EQ(f.tile->zPosition(), 0);
    EXPECT_EQ(f.tile->dragOffset(), QPointF());
    EXPECT_EQ(f.tile->geometry(), QRect(100, 100, 100, 60));
    EXPECT_EQ(f.tile->graphicsEffect(), nullptr);
}

TEST(ShelfBoardTile, ADragRaisesTheTileOnlyWhileItLasts) {
    TileFixture f;
    // Created after the tile, so it comes later in the parent's child list and is stacked above
    // it. Qt keeps that list in stacking order, which lets indexOf stand in for z-order.
    auto* above = new QWidget(&f.window); // e.g. the tile's remove button
    auto indexOf = [&](QObject* child) { return f.window.children().indexOf(child); };
    ASSERT_LT(indexOf(f.tile), indexOf(above));
    f.tile->setAllowsReordering(true);
    f.press({150, 130});
    f.drag({160, 130});
    EXPECT_GT(indexOf(f.tile), indexOf(above));
    f.release({160, 130});
    EXPECT_LT(indexOf(f.tile), indexOf(above));
}

TEST(ShelfBoardTile, EndingReorderModeMidDragEndsTheDragWithoutAFinalStep) {
    TileFixture f;
    f.tile->setAllowsReordering(true);
    f.press({150, 130});
    f.drag({160, 140});
    // Cancelling reports track:0 but no reorder:1, so a listener must not rely on a finished step
    // after every drag.
    f.tile->setAllowsReordering(false);
    EXPECT_EQ(f.record.order, (std::vector<std::string>{"track:1", "reorder:0", "track:0"}));
    EXPECT_FALSE(f.tile->dragging());
    EXPECT_EQ(f.tile->geometry(), QRect(100, 100, 100, 60));
    // The late release finds no drag to finish, so the record stays at three entries.
    f.release({160, 140});
    EXPECT_EQ(f.record.order.size(), 3u);
}

TEST(ShelfBoardTile, ANewPressEndsTheDrag) {
    TileFixture f;
    f.tile->setAllowsReordering(true);
    f.press({150, 130});
    f.drag({160, 130});
    // A second press without a release between them cancels the old drag and starts a fresh press.
    f.press({150, 130});
    EXPECT_EQ(f.record.order, (std::vector<std::string>{"track:1", "reorder:0", "track:0"}));
    EXPECT_TRUE(f.tile->press().has_value());
}

TEST(ShelfBoardTile, LeavingTheWindowEndsTheDrag) {
    TileFixture f;
    f.tile->setAllowsReordering(true);
    f.press({150, 130});
    f.drag({160, 130});
    // Detaching the tile takes it out of its window in mid-drag, which cancels the drag like the
    // other interruptions.
    f.tile->setParent(nullptr);
    EXPECT_EQ(f.record.order, (std::vector<std::string>{"track:1", "reorder:0", "track:0"}));
    delete f.tile;
}

TEST(ShelfBoardTile, WithoutReorderModeItIsAPlainButton) {
    TileFixture f;
    f.press({150, 130});
    f.drag({190, 150});
    // The pointer travelled far beyond 4 but comes back inside the tile, so the release still
    // counts as a click.
    f.release({150, 130});
    EXPECT_TRUE(f.record.order.empty());
    EXPECT_FALSE(f.tile->press().has_value());
    EXPECT_EQ(f.record.clicks, 1) << "the button's own press tracking";
    EXPECT_EQ(f.tile->cursor().shape(), Qt::ArrowCursor);
    f.tile->setAllowsReordering(true);
    EXPECT_EQ(f.tile->cursor().shape(), Qt::OpenHandCursor);
}

TEST(ShelfBoardTile, ArrowKeysMoveByPlacesAndRows) {
    TileFixture f;
    std::vector<int> moves;
    f.tile->setRowStride(3);
    f.key(Qt::Key_Up); // no moveSelection: the button's own handling
    EXPECT_TRUE(moves.empty());
    // Vertical keys move by the row stride and horizontal keys by one place, so a stride of 3
    // gives -3 and 3 for Up and Down, then -1 and 1 for Left and Right.
    f.tile->setMoveSelection([&](int delta) { moves.push_back(delta); });
    for (int key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right})
        f.key(key);
    EXPECT_EQ(moves, (std::vector<int>{-3, 3, -1, 1}));
}
