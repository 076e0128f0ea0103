/*
 * Turns mouse input on a tile into either a click or a drag. A left press is only remembered; a
 * move past the threshold starts a drag, which shifts the tile from its board frame and reports
 * each position, and the release brings a final report or, without a drag, a click. endDrag() is
 * the one place that restores the look and reports the end. Callbacks are copied before the call,
 * so one that replaces itself does not destroy the function while it runs.
 */
#include "app/shelf/ShelfBoardTile.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

namespace brevold {

ShelfBoardTile::ShelfBoardTile(const QString& title, const std::optional<QString>& icon,
                               const std::optional<QString>& label, Style style,
                               const std::optional<QString>& trailingSymbol, QWidget* parent)
    : ShelfControl(title, icon, label, style, trailingSymbol, parent) {}

void ShelfBoardTile::setRowStride(int stride) {
    assertShelfMainThread();
    m_rowStride = stride;
}

void ShelfBoardTile::setAllowsReordering(bool allows) {
    assertShelfMainThread();
    if (allows == m_allowsReordering)
        return;
    // With reordering off, moves and releases go to the base class, so a drag left open here would
    // miss its release.
    if (!allows)
        endDrag();
    m_allowsReordering = allows;
    if (allows)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

double ShelfBoardTile::dragOpacity() const { return m_dragging ? kDragOpacity : 1.0; }

void ShelfBoardTile::setBoardGeometry(const QRect& frame) {
    m_boardFrame = frame;
    // A frame set during a drag is shown shifted too: an offset of (3.6, -2.4) moves it by (4,
    // -2).
    setGeometry(frame.translated(qRound(m_offset.x()), qRound(m_offset.y())));
}

void ShelfBoardTile::applyDragLook() {
    // Widgets have no implicit animations: every change below shows at once.
    if (m_dragging) {
        if (!m_opacity) {
            // The frame at rest, whoever placed the tile; the offset is applied from it.
            m_boardFrame = geometry();
            m_opacity = new QGraphicsOpacityEffect(this);
            m_opacity->setOpacity(kDragOpacity);
            setGraphicsEffect(m_opacity);
            m_stackedUnder = nullptr;
            // children() is in stacking order, so the next sibling widget is the one drawn just
            // above. It has to be found before raise() moves the tile to the end.
            if (QWidget* parent = parentWidget()) {
                const QObjectList& siblings = parent->children();
                for (qsizetype i = siblings.indexOf(this) + 1; i < siblings.size(); ++i)
                    if (auto* widget = qobject_cast<QWidget*>(siblings.at(i)); widget && !widget->isWindow()) {
                        m_stackedUnder = widget;
                        break;
                    }
            }
            raise();
        }
    } else if (m_opacity) {
        setGraphicsEffect(nullptr); // deletes the effect
        m_opacity = nullptr;
        // Back to its level, so the controls drawn above it (a remove button) are on top again.
        if (m_stackedUnder && m_stackedUnder->parentWidget() == parentWidget())
            stackUnder(m_stackedUnder);
        m_stackedUnder = nullptr;
    }
    if (m_boardFrame.isValid())
        setGeometry(m_boardFrame.translated(qRound(m_offset.x()), qRound(m_offset.y())));
}

void ShelfBoardTile::endDrag() {
    assertShelfMainThread();
    m_press.reset();
    if (!m_dragging)
        return;
    // Reset before the callback, so a nested endDrag() returns early instead of reporting twice.
    m_dragging = false;
    m_offset = QPointF();
    applyDragLook();
    if (onDragTracking) {
        auto tracking = onDragTracking;
        tracking(false);
    }
}

void ShelfBoardTile::mousePressEvent(QMouseEvent* event) {
    assertShelfMainThread();
    if (!m_allowsReordering || event->button() != Qt::LeftButton) {
        ShelfControl::mousePressEvent(event);
        return;
    }
    // Closes a drag whose release never arrived before a new press is recorded.
    endDrag();
    m_press = event->scenePosition();
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ShelfBoardTile::mouseMoveEvent(QMouseEvent* event) {
    assertShelfMainThread();
    if (!m_allowsReordering) {
        ShelfControl::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (!m_press)
        return;
    const QPointF q = event->scenePosition();
    const QPointF d = q - *m_press;
    if (!m_dragging) {
        const double distance = std::hypot(d.x(), d.y());
        // A move of (3, 2) is 3.6 long and stays a press; (3, 3) is 4.2 and starts the drag.
        if (!(distance >= kDragThreshold))
            return;
        m_dragging = true;
        if (onDragTracking) {
            auto tracking = onDragTracking;
            tracking(true);
        }
        if (!m_dragging) // the tracking callback ended the drag
            return;
    }
    // Measured from the press, not from the last step, so rounding errors do not add up.
    m_offset = d;
    applyDragLook();
    if (onReorder) {
        auto reorder = onReorder;
        reorder(q, false);
    }
}

void ShelfBoardTile::mouseReleaseEvent(QMouseEvent* event) {
    assertShelfMainThread();
    if (!m_allowsReordering || !m_press) {
        ShelfControl::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const QPointF q = event->scenePosition();
    const bool wasDragging = m_dragging;
    // Clears m_dragging, hence the copy above. The tile is back at its frame, and the end of the
    // drag reported, before the final onReorder call.
    endDrag();
    if (wasDragging) {
        if (onReorder) {
            auto reorder = onReorder;
            reorder(q, true);
        }
        return;
    }
    // A press released outside the tile is dropped without a click.
    if (rect().contains(mapFrom(window(), q).toPoint()))
        click();
}

void ShelfBoardTile::keyPressEvent(QKeyEvent* event) {
    assertShelfMainThread();
    if (moveSelection() && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        auto move = moveSelection();
        // With a stride of 4, Up moves by -4 and Down by 4.
        move(event->key() == Qt::Key_Up ? -m_rowStride : m_rowStride);
        event->accept();
        return;
    }
    ShelfControl::keyPressEvent(event);
}

bool ShelfBoardTile::event(QEvent* event) {
    // One reparenting can bring both events, so an override of willLeaveWindow() must cope with
    // running twice.
    if (event->type() == QEvent::ParentAboutToChange || event->type() == QEvent::ParentChange) {
        willLeaveWindow();
        endDrag();
    }
    return ShelfControl::event(event);
}

} // namespace brevold
