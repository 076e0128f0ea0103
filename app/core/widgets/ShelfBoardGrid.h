#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

namespace brevold {

// Grid geometry shared by the Home and Tools boards. Coordinates have their origin at the bottom
// left with y growing upwards: a rectangle's y() is its minimum y, y() + height() its maximum.
// Row 0 is the top row.
class ShelfBoardGrid {
public:
    ShelfBoardGrid(QRectF bounds, int columns, double tileHeight, double gap)
        : m_bounds(bounds), m_columns(columns), m_tileHeight(tileHeight), m_gap(gap) {}

    const QRectF& bounds() const { return m_bounds; }
    int columns() const { return m_columns; }
    double tileHeight() const { return m_tileHeight; }
    double gap() const { return m_gap; }

    // max((width - gap * (columns - 1)) / columns, 0); a non-number counts as 0.
    double columnWidth() const;

    // The rectangle of cell i (0 ... count - 1).
    QRectF frame(int index) const;
    // The cell under a point, or none: outside the bounds, below the last row, an empty board or
    // degenerate geometry. A point right of the last tile of a partial row gives the last tile.
    std::optional<int> index(QPointF point, int count) const;

    // Height that `count` tiles need; an empty board is one tile high.
    static double contentHeight(int count, int columns, double tileHeight, double gap);

private:
    QRectF m_bounds;
    int m_columns;
    double m_tileHeight;
    double m_gap;
};

} // namespace brevold
