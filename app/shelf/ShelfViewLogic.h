#pragma once

// The shelf view's decisions that need no widget: which page a tab step or a horizontal swipe
// asks for, the Files page texts, and the frames of the view's parts.

#include "app/core/NotchShelfState.h"
#include "app/core/ShelfVocabulary.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

namespace brevold {

// The page one step away from `current` among `visible` (no wrap-around), or none.
std::optional<NotchShelfPage> shelfNeighbourPage(const QList<NotchShelfPage>& visible, NotchShelfPage current, int step);

// Horizontal scrolling over the shelf: one gesture changes the page at most once.
class ShelfScrollTracker {
public:
    enum class Phase { none, began, changed, ended };
    struct Event {
        Phase phase = Phase::none;  // none: a classic wheel
        bool momentum = false;      // momentum (inertial) events are never handled here
        double deltaX = 0;
        double deltaY = 0;
        bool precise = false;       // trackpad pixel deltas rather than wheel lines
    };
    enum class Outcome { notHandled, swallowed };
    struct Result {
        Outcome outcome = Outcome::notHandled;
        std::optional<int> step; // the tab step to take (+1 for a negative delta, -1 for a positive)
    };

    Result handle(const Event& event);

    double scrollDelta() const { return m_scrollDelta; }
    bool switchedDuringScroll() const { return m_switched; }

private:
    double m_scrollDelta = 0;
    bool m_switched = false;
};

// "비어 있음" below one file, else the file-count text.
QString shelfTrayCountText(std::int64_t count);
// "보관 중인 파일 1개" for exactly one, else "보관 중인 파일 %@개" with the count (negative as 0).
QString shelfTrayAccessibilityValue(std::int64_t count);

// Frames of the shelf view's parts. Every frame is (x, distance from the top of its superview,
// width, height), as `setFrameFromTop` takes it.
struct ShelfViewFrames {
    QRectF content;
    QRectF settings;
    QRectF pin;
    QRectF navigation;
    QList<QRectF> tabs;      // one per visible tab, in order
    QRectF page;             // Home, Files and Tools pages
    QRectF usagePage;
    QRectF feedback;
    // Inside the Files page.
    QRectF openTray;
    QRectF trayIconPlate;    // inside openTray
    QRectF trayIcon;         // inside the plate
    QRectF trayTitle;        // inside openTray
    QRectF trayCount;        // inside openTray
    QRectF chooseFiles;
    QRectF pasteFiles;
};

// `boundsWidth` is the view's width, `target` the target size (with the feedback allowance) and
// `pageHeight` the height without it (H0).
ShelfViewFrames shelfViewFrames(double boundsWidth, const QSizeF& target, double pageHeight,
                                NotchShelfDensity density, int visibleTabs, int shownProviders);

} // namespace brevold
