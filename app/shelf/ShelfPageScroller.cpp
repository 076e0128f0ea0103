/*
 * Keeps a page at its own content height inside a bare scroll area and scrolls it vertically.
 * setContentHeight stores the height, then sizes the page and the scroll range; each resize runs
 * it again, so the layout follows the scroller. Wheel turns it has no use for are ignored and pass
 * to the parent.
 */
#include "app/shelf/ShelfPageScroller.h"

#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brevold {

void makeBareShelfScroller(QScrollArea* area) {
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(false);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
}

ShelfPageScroller::ShelfPageScroller(QWidget* parent) : QScrollArea(parent) { makeBareShelfScroller(this); }

void ShelfPageScroller::setContentHeight(double contentHeight) {
    m_contentHeight = contentHeight;
    QWidget* page = widget();
    if (!page)
        return;
    // The offset is read before the resize and the new range, which can both clamp the bar.
    // Scrolled to 200 in a 300 tall scroller, content that shrinks from 500 to 400 ends at 100.
    QScrollBar* bar = verticalScrollBar();
    const int offset = std::max(bar->value(), 0);
    const int visible = height();
    const int full = std::max(static_cast<int>(std::lround(contentHeight)), visible);
    page->resize(width(), full);
    // The range is set here too: a hidden scroller lays its viewport out only once shown.
    bar->setRange(0, std::max(full - visible, 0));
    bar->setPageStep(visible);
    bar->setValue(std::min(offset, bar->maximum()));
}

bool ShelfPageScroller::canScroll() const { return verticalScrollBar()->maximum() > 0; }

void ShelfPageScroller::wheelEvent(QWheelEvent* event) {
    QPoint delta = event->pixelDelta();
    if (delta.isNull())
        delta = event->angleDelta();
    // Equal deltas count as vertical.
    if (canScroll() && std::abs(delta.y()) >= std::abs(delta.x())) {
        QScrollArea::wheelEvent(event);
        return;
    }
    event->ignore();
}

void ShelfPageScroller::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    setContentHeight(m_contentHeight);
}

} // namespace brevold
