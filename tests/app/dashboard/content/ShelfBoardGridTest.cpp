/*
 * Checks the arithmetic that places tiles on a board, finds the tile under a point and derives the
 * board's and the page's height. The y axis grows upwards, so the first row has the highest y: on
 * a board 200 high with tiles of 62 it spans 138 to 200. Frames, hit tests and heights use the
 * same gap of 8, apart from one case without a gap.
 */
#include "app/core/widgets/DashboardMetrics.h"
#include "app/core/widgets/ShelfBoardGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace brevold;

namespace {
// Columns are 94.67 wide and start 102.67 apart; rows 0 and 1 begin at y 138 and 68.
const ShelfBoardGrid kGrid(QRectF(0, 0, 300, 200), 3, 62, 8);
}

// Index 4 in three columns is row 1, column 1: x is 94.67 + 8 and y is 200 - 62 - 70. The board's
// origin is added on top.
TEST(ShelfBoardGrid, FramesFillRowsFromTheTop) {
    struct Case {
        QRectF bounds;
        int columns;
        int index;
        QRectF expected;
    };
    const double w3 = (300.0 - 16) / 3;
    const Case cases[] = {
        {QRectF(0, 0, 300, 200), 3, 0, QRectF(0, 138, w3, 62)},
        {QRectF(0, 0, 300, 200), 3, 2, QRectF(2 * (w3 + 8), 138, w3, 62)},
        {QRectF(0, 0, 300, 200), 3, 4, QRectF(102.666666, 68, 94.666666, 62)},
        {QRectF(10, 20, 300, 200), 3, 4, QRectF(112.666666, 88, 94.666666, 62)},
        {QRectF(0, 0, 200, 500), 2, 5, QRectF(104, 500 - 2 * 70 - 62, 96, 62)},
        // A board too narrow for its gaps has zero-width columns.
        {QRectF(0, 0, 10, 100), 3, 1, QRectF(8, 38, 0, 62)},
    };
    for (const Case& c : cases) {
        const QRectF frame = ShelfBoardGrid(c.bounds, c.columns, 62, 8).frame(c.index);
        EXPECT_NEAR(frame.x(), c.expected.x(), 1e-4) << c.index;
        EXPECT_NEAR(frame.y(), c.expected.y(), 1e-4) << c.index;
        EXPECT_NEAR(frame.width(), c.expected.width(), 1e-4) << c.index;
        EXPECT_NEAR(frame.height(), c.expected.height(), 1e-4) << c.index;
    }
    EXPECT_NEAR(kGrid.columnWidth(), 94.6667, 1e-4);
}

TEST(ShelfBoardGrid, IndexAtPoint) {
    struct Case {
        QPointF point;
        int count;
        std::optional<int> expected;
        const char* what;
    };
    // Cells meet at the centre of a gap: x 94.67 + 4 = 98.67 between columns, y 138 - 4 = 134
    // between rows. The point (299, 100) falls on index 5, which five tiles do not reach, so it
    // becomes 4.
    const Case cases[] = {
        {{299, 100}, 5, 4, "third cell of row 1 clamps to the last tile"},
        {{299, 150}, 5, 2, "third cell of row 0"},
        {{10, 50}, 5, std::nullopt, "below the last row"},
        {{10, 150}, 0, std::nullopt, "empty board"},
        {{98.66, 150}, 5, 0, "left of the gap's centre"},
        {{98.67, 150}, 5, 1, "right of the gap's centre"},
        {{10, 68}, 5, 3, "bottom edge of the last row"},
        {{10, 67.99}, 5, std::nullopt, "just below the last row"},
        {{0, 199.99}, 5, 0, "top-left corner"},
        {{300, 150}, 5, std::nullopt, "maximum x edge is outside"},
        {{10, 200}, 5, std::nullopt, "maximum y edge is outside"},
        {{-0.01, 150}, 5, std::nullopt, "left of the bounds"},
        {{10, 134.01}, 5, 0, "upper half of the row gap"},
        {{10, 134}, 5, 3, "centre of the row gap belongs to the lower row"},
        {{150, 150}, 1, 0, "one tile: everything in row 0 is that tile"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kGrid.index(c.point, c.count), c.expected) << c.what;
}

TEST(ShelfBoardGrid, DegenerateGeometryGivesNoCell) {
    EXPECT_EQ(ShelfBoardGrid(QRectF(0, 0, 300, 200), 0, 62, 8).index({10, 150}, 3), std::nullopt);
    EXPECT_EQ(ShelfBoardGrid(QRectF(0, 0, 0, 200), 1, 62, 0).index({0, 150}, 3), std::nullopt);
    // NaN compares false with everything, so a plain range check can let it through, and
    // converting it to an integer is undefined.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ShelfBoardGrid(QRectF(0, 0, 300, 200), 3, nan, 8).index({10, 150}, 3), std::nullopt);
    EXPECT_EQ(ShelfBoardGrid(QRectF(0, 0, 300, 200), 3, 62, 8).index({nan, 150}, 3), std::nullopt);
}

// Rows are rounded up and at least one: 11 tiles in 2 columns make 6 rows, 6 * 62 + 5 * 8 = 412,
// and an empty board keeps 62.
TEST(ShelfBoardGrid, ContentHeight) {
    struct Case {
        int count, columns;
        double tile, expected;
    };
    const Case cases[] = {
        {0, 3, 62, 62}, {1, 3, 62, 62}, {3, 3, 62, 62}, {4, 3, 62, 132},
        {10, 2, 62, 342}, {11, 2, 62, 412}, {4, 3, 66, 140}, {12, 4, 66, 214},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ShelfBoardGrid::contentHeight(c.count, c.columns, c.tile, 8), c.expected)
            << c.count << " in " << c.columns;
}

// The page adds 24 to the grid and stops at its maximum: 342 + 24 = 366 just fits, while 412 is
// held at 366.
TEST(DashboardMetrics, PageHeights) {
    struct Case {
        int count, columns;
        bool compact;
        double grid, page;
    };
    const Case cases[] = {
        {0, 2, true, 62, 86},   {0, 3, false, 66, 90},   {10, 2, true, 342, 366},
        {11, 2, true, 412, 366}, {4, 3, false, 140, 164}, {15, 3, false, 362, 386},
        {40, 3, false, 1028, 386},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(dashboardmetrics::contentHeight(c.count, c.columns, c.compact), c.grid) << c.count;
        EXPECT_DOUBLE_EQ(dashboardmetrics::preferredHeight(c.count, c.columns, c.compact), c.page) << c.count;
    }
    // Both maximums equal five full rows plus 24, for example 5 * 66 + 4 * 8 + 24 = 386.
    EXPECT_EQ(dashboardmetrics::kMaximumHeights.comfortable, 386);
    EXPECT_EQ(dashboardmetrics::kMaximumHeights.compact, 366);
}
