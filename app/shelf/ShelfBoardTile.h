#pragma once

#include "app/shelf/ShelfControl.h"

#include <QPointF>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;

namespace brevold {

// A board tile that can be dragged to a new place and moved with the arrow keys while its board
// is in edit mode. It only moves itself on screen and reports; the board decides what a position
// means. Positions are window coordinates. Main thread only.
class ShelfBoardTile : public ShelfControl {
    Q_OBJECT

public:
    ShelfBoardTile(const QString& title, const std::optional<QString>& icon, const std::optional<QString>& label,
                   Style style, const std::optional<QString>& trailingSymbol = std::nullopt, QWidget* parent = nullptr);

    // How many tiles make one row of the owning board; Up and Down move by this many places.
    int rowStride() const { return m_rowStride; }
    void setRowStride(int stride);

    // While dragged: (pointer position, false) after each step, (final position, true) once at
    // release after a drag.
    std::function<void(QPointF, bool)> onReorder;
    // true when a drag begins, false when it ends, whichever way it ends.
    std::function<void(bool)> onDragTracking;

    bool allowsReordering() const { return m_allowsReordering; }
    void setAllowsReordering(bool allows);

    std::optional<QPointF> press() const { return m_press; }
    bool dragging() const { return m_dragging; }

    // Ends any press and drag; reports the end of a drag through onDragTracking.
    void endDrag();

    // The frame the board gives the tile, in its parent's coordinates. While dragged the tile is
    // shown offset from it by the pointer's movement.
    void setBoardGeometry(const QRect& frame);
    QRect boardGeometry() const { return m_boardFrame; }

    // The drag look: offset from the board frame, opacity and stacking level.
    QPointF dragOffset() const { return m_offset; }
    double dragOpacity() const;
    int zPosition() const { return m_dragging ? 1 : 0; }

    // Distance a press must travel before it becomes a drag.
    static constexpr double kDragThreshold = 4;
    static constexpr double kDragOpacity = 0.66;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

    // Runs when the tile leaves its window (its parent changes), before any drag is ended.
    virtual void willLeaveWindow() {}

private:
    void applyDragLook();

    int m_rowStride = 1;
    bool m_allowsReordering = false;
    std::optional<QPointF> m_press;
    bool m_dragging = false;
    QPointF m_offset;
    QRect m_boardFrame;
    QGraphicsOpacityEffect* m_opacity = nullptr;
    // The sibling drawn just above the tile before the drag raised it (none: it was topmost).
    QPointer<QWidget> m_stackedUnder;
};

} // namespace brevold
