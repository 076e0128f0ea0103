/*
 * Turns a tile index into its rectangle and a point back into an index, for boards filled from the
 * top left. frame and index both step by tile size plus gap, so a change to one must be made in
 * the other. contentHeight and index share one row count, so the height reserved and the area that
 * answers to points agree.
 */
#include "app/core/widgets/ShelfBoardGrid.h"

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {
// Rounds up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows. No tiles still give one row.
int rowsFor(int count, int columns) {
    if (columns <= 0)
        return 1;
    return std::max((count + columns - 1) / columns, 1);
}
} // namespace

double ShelfBoardGrid::columnWidth() const {
    const double width = (m_bounds.width() - m_gap * (m_columns - 1)) / m_columns;
    // A NaN fails the comparison and so becomes 0.
    return width > 0 ? width : 0;
}

QRectF ShelfBoardGrid::frame(int index) const {
    if (m_columns <= 0)
        return QRectF(m_bounds.x(), m_bounds.y() + m_bounds.height() - m_tileHeight, 0, m_tileHeight);
    const double w = columnWidth();
    const int col = index % m_columns;
    const int row = index / m_columns;
    const double x = m_bounds.x() + (w + m_gap) * col;
    const double maxY = m_bounds.y() + m_bounds.height();
    const double y = maxY - (m_tileHeight + m_gap) * row - m_tileHeight;
    return QRectF(x, y, w, m_tileHeight);
}

std::optional<int> ShelfBoardGrid::index(QPointF p, int count) const {
    if (count <= 0 || m_columns <= 0)
        return std::nullopt;
    const double minX = m_bounds.x();
    const double minY = m_bounds.y();
    const double maxX = minX + m_bounds.width();
    const double maxY = minY + m_bounds.height();
    // Minimum edges belong to the rectangle, maximum edges do not.
    if (!(p.x() >= minX && p.x() < maxX && p.y() >= minY && p.y() < maxY))
        return std::nullopt;
    const int rows = rowsFor(count, m_columns);
    const double height = m_tileHeight * rows + m_gap * (rows - 1);
    if (maxY - p.y() > height)
        return std::nullopt;
    const double cellWidth = columnWidth() + m_gap;
    const double cellHeight = m_tileHeight + m_gap;
    if (!(cellWidth > 0) || !(cellHeight > 0))
        return std::nullopt;
    // Half a gap is added so that neighbours share the gap between them. With columns 100 wide and
    // a gap of 10, an offset of 104 gives 109 / 110, column 0, and 106 gives 111 / 110, column 1.
    const double colValue = std::trunc((p.x() - minX + m_gap / 2) / cellWidth);
    const double rowValue = std::trunc((maxY - p.y() + m_gap / 2) / cellHeight);
    if (!std::isfinite(colValue) || !std::isfinite(rowValue))
        return std::nullopt;
    // The cap at 1e6 comes before the cast, since converting a double too large for the integer
    // type is undefined.
    const int col = std::min(static_cast<int>(std::min(colValue, 1e6)), m_columns - 1);
    const long long row = static_cast<long long>(std::min(rowValue, 1e6));
    return static_cast<int>(std::min<long long>(row * m_columns + col, count - 1));
}

double ShelfBoardGrid::contentHeight(int count, int columns, double tileHeight, double gap) {
    const int rows = rowsFor(count, columns);
    return tileHeight * rows + gap * (rows - 1);
}

} // namespace brevold
