#pragma once

#include "app/core/ShelfVocabulary.h"
#include "app/notch/NotchBayGeometry.h"
#include "app/notch/NotchPlatform.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace brevold {

// The drag clipboard of the desktop as drag tracking reads it. Reading never waits for the
// client that owns the drag.
class NotchDragBoard {
public:
    virtual ~NotchDragBoard() = default;
    // Grows when a new drag begins anywhere.
    virtual int changeCount() const = 0;
    // The current drag offers at least one file URL (false while that is not known yet).
    virtual bool offersFileURLs() const = 0;
    // Number of dragged items that offer a file URL.
    virtual int fileItemCount() const = 0;
    // The change count before the display server's time `serverTime` (a press's): drags that began
    // at or after it are not counted, though they may have been seen before the press was.
    virtual int changeCountBefore(std::uint32_t serverTime) const {
        (void)serverTime;
        return changeCount();
    }
    virtual QString name() const { return QStringLiteral("drag"); }
};

// The drop panel and its drop view as the controller drives them while a drag is tracked.
class NotchFileDropSurface {
public:
    virtual ~NotchFileDropSurface() = default;
    // Panel.
    virtual bool isVisible() const = 0;
    virtual QRectF frame() const = 0;
    // Moves the panel (global points, y up), redraws it and lays the drop view out.
    virtual void setFrame(const QRectF& frame) = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool ignoresMouseEvents() const = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual QWidget* window() = 0;
    // Drop view.
    virtual void setTopGuideWidth(double width) = 0;
    // Whether a camera housing sits over the band between the capsule and the screen's top: only
    // then may the band show black (without a compositor) as part of the notch.
    virtual void setOverCameraHousing(bool housing) { (void)housing; }
    virtual void setShowsStore(bool showsStore) = 0;
    virtual void summarize(const NotchDragBoard& board) = 0;
    virtual void updateOcclusions(const std::vector<QRectF>& screenRects) = 0;
    virtual void setHitAreasActive(bool active) = 0;
    virtual void setGuideVisible(bool visible, bool animated) = 0;
    virtual bool guideVisible() const = 0;
    virtual void clearHighlight() = 0;
    // A drag is over the drop view, neither dropped nor gone: its drop may still arrive (on X11
    // the drop message can come well after the button was released).
    virtual bool dragOver() const = 0;
};

// What drag tracking asks of the notch controller.
class NotchDragHost {
public:
    virtual ~NotchDragHost() = default;
    virtual bool dragFeatureEnabled() = 0; // "notchBayEnabled"
    virtual bool dragGateOpen() = 0;
    virtual bool dragToolSessionRunning() = 0;
    virtual std::optional<NotchBayGeometry> dragGeometry() = 0;
    virtual unsigned dragPressedButtons() = 0;
    virtual QPointF dragPointerLocation() = 0;
    virtual bool dragOptionKeyHeld() = 0;
    // The system-surface probe (not fast) finds nothing at the notch.
    virtual bool dragSystemSurfaceClear(bool force) = 0;
    virtual bool dragTopInlineReading() = 0;
    virtual bool dragShelfVisible() = 0;
    virtual bool dragShelfPinned() = 0;
    virtual void dragCloseShelfDeferringFeedback() = 0;
    virtual void dragApplyDropTheme() = 0;
    virtual std::vector<QRectF> dragOcclusionFrames() = 0;
    virtual void dragPerformTargetHaptic() = 0;
    // The app's two drop callbacks: an error text (already in the user's language) or nothing.
    // The tray answers once it has looked at the files; `done` is not called when the host is
    // gone by then.
    virtual std::optional<QString> dragDropFiles(const QList<QUrl>& urls, QWidget* window) = 0;
    virtual void dragStoreFiles(const QList<QUrl>& urls, std::function<void(const std::optional<QString>&)> done) = 0;
    // Queues a toast and shows it once nothing blocks the shelf.
    virtual void dragQueueFeedback(const QString& message, std::optional<NotchShelfPage> page) = 0;
    virtual NotchScheduler& dragScheduler() = 0;
    // Where tracking stands, told when it changes (a trace for whoever drives the app from outside).
    virtual void dragTrace(const QString& state) { (void)state; }
};

// Press-time drag tracking: from a left press anywhere on screen until its release it watches
// the drag clipboard at 30 Hz, shows the drop panel under the notch while a new drag carries
// files, and takes the files dropped on it. Main thread only.
class NotchDragTracker {
public:
    static constexpr double kPressInterval = 1.0 / 30;
    static constexpr double kPressTolerance = 0.005;
    static constexpr double kHideDelay = 0.12;

    NotchDragTracker(NotchDragHost& host, NotchDragBoard& board, NotchFileDropSurface& surface);
    ~NotchDragTracker();
    NotchDragTracker(const NotchDragTracker&) = delete;
    NotchDragTracker& operator=(const NotchDragTracker&) = delete;

    // Monitor events. `pressTime`: the display server's time of the press, when known.
    void leftMouseDown(std::optional<std::uint32_t> pressTime = std::nullopt);
    void leftMouseDragged();
    void leftMouseUp(bool optionHeld);

    void beginDragTracking(int changeCount);
    void trackDrag();
    void scheduleDelayedHide();
    void endDragTracking(bool animated);
    void hideDropPanel();

    // The drop view's callbacks. A drop lands in two steps: admitted at once while the panel shows
    // (the panel hides then), completed on the main thread once its files were looked at, which
    // may be long after. Each admitted drop completes once; a second completion does nothing.
    using DropTicket = std::uint64_t;
    std::optional<DropTicket> admitDrop(QWidget* window, bool store);
    // `urls` nothing: the files were refused (a folder among them) and nothing happens.
    // `answered` learns once whether the files were taken, which the drag source is told: at once
    // for a share or a refusal, for the tray once the tray has decided (its toast waits for that
    // too; nothing is answered when the host is gone by then).
    using DropAnswer = std::function<void(bool taken)>;
    void completeDrop(DropTicket ticket, const std::optional<QList<QUrl>>& urls, DropAnswer answered = {});
    // Both steps at once: the answer when it came within the call, nothing while the tray decides.
    std::optional<bool> acceptDrop(const QList<QUrl>& urls, QWidget* window, bool store);
    bool hasPendingDrops() const { return !m_pendingDrops.empty(); }
    bool canCommitDrop(QPointF screenPoint);
    void dragFinished() { endDragTracking(false); }

    // Resets the idle change count to the board's (at start and after environment changes).
    void rememberIdleChangeCount();

    bool isTracking() const { return m_pressDragChangeCount.has_value(); }
    bool isHidePending() const { return m_dragHideTask != 0; }
    bool notifiedDragApproach() const { return m_notifiedDragApproach; }
    int idleDragChangeCount() const { return m_idleDragChangeCount; }
    std::optional<int> pressDragChangeCount() const { return m_pressDragChangeCount; }

private:
    // Tells the host where tracking stands when that differs from what it told last.
    void trace(const QString& state);

    struct PendingDrop {
        QPointer<QWidget> window;
        bool store = false;
        bool reading = false; // a reading detail was on top at the drop
    };

    NotchDragHost& m_host;
    NotchDragBoard& m_board;
    NotchFileDropSurface& m_surface;
    int m_idleDragChangeCount = 0;
    std::optional<int> m_pressDragChangeCount;
    NotchScheduler::Handle m_pressTimer = 0;
    NotchScheduler::Handle m_dragHideTask = 0;
    bool m_notifiedDragApproach = false;
    std::map<DropTicket, PendingDrop> m_pendingDrops;
    DropTicket m_nextDropTicket = 1;
    QString m_tracedState;
};

} // namespace brevold
