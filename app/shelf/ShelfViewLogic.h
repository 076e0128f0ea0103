#pragma once

// The shelf view's decisions that need no widget: which page a tab step or a horizontal swipe
// asks for, the Files page texts, and the frames of the view's parts.

#include "app/core/NotchShelfState.h"
#include "app/core/ShelfVocabulary.h"

#include <QList>
#include <QPoint>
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
        Phase phase = Phase::none;  // none: a classic wheel, or a touchpad without phases (X11)
        bool momentum = false;      // momentum (inertial) events are never handled here
        double deltaX = 0;
        double deltaY = 0;
        bool precise = false;       // touchpad points rather than wheel lines
        quint64 timestampMs = 0;    // the window system's event time
    };
    // Touchpads on X11 send no phases: there a gesture is a run of precise events, ended by this
    // much quiet.
    static constexpr quint64 kGestureQuietMs = 150;

    enum class Outcome { notHandled, swallowed };
    struct Result {
        Outcome outcome = Outcome::notHandled;
        std::optional<int> step; // the tab step to take (+1 for a negative delta, -1 for a positive)
    };

    Result handle(const Event& event);
    // A wheel event as Qt reports it. Pixel deltas, angle deltas that are not whole wheel notches
    // (120 units), and any phase-less event inside a touchpad gesture come from a touchpad and
    // count as precise (angle units / 8 = points); whole notches scroll `wheelScrollLines` lines
    // each.
    Result handleWheel(Qt::ScrollPhase phase, QPoint pixelDelta, QPoint angleDelta, quint64 timestampMs,
                       int wheelScrollLines);

    double scrollDelta() const { return m_scrollDelta; }
    bool switchedDuringScroll() const { return m_switched; }

private:
    void beginGesture();
    bool insidePhaselessGesture(quint64 timestampMs) const;

    double m_scrollDelta = 0;
    bool m_switched = false;
    std::optional<quint64> m_lastPhaselessPrecise; // time of the last phase-less precise event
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
    QRectF trayIssue;        // in the two buttons' place
};

// `boundsWidth` is the view's width, `target` the target size (with the feedback allowance) and
// `pageHeight` the height without it (H0).
ShelfViewFrames shelfViewFrames(double boundsWidth, const QSizeF& target, double pageHeight,
                                NotchShelfDensity density, int visibleTabs, int shownProviders);

} // namespace brevold
