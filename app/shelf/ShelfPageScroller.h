#pragma once

#include <QScrollArea>

namespace brevold {

// Makes `area` a bare vertical scroller over the shelf: no frame, no bars of its own, no
// background and no keyboard stop.
void makeBareShelfScroller(QScrollArea* area);

// Holds a shelf page that may be taller than the room a short screen leaves the shelf: the page
// keeps its own height and scrolls vertically inside. It draws nothing of its own, takes no
// keyboard stop, and leaves sideways wheel turns (which switch pages) and every wheel turn it
// cannot use to the shelf view. Main thread only.
class ShelfPageScroller : public QScrollArea {
public:
    explicit ShelfPageScroller(QWidget* parent = nullptr);

    // Lays the page out `contentHeight` tall in the scroller's width (never shorter than the
    // scroller), keeping the scrolled place where it still exists.
    void setContentHeight(double contentHeight);
    bool canScroll() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double m_contentHeight = 0;
};

} // namespace brevold
