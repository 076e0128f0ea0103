/*
 * Follows a mouse press to find out whether it became a file drag, and shows the drop panel while
 * it is one. The press records the drag board's change count; a repeating timer and the drag
 * events then run the same check, which compares the current count with the recorded one and
 * updates the panel. A release ends tracking and hides the panel after a delay. A drop takes two
 * steps: `admitDrop` ends tracking and hands out a ticket, and `completeDrop` redeems it once the
 * URLs are known.
 */
#include "app/notch/NotchDragTracker.h"

#include "core/text/Localization.h"

#include <QWidget>

#include <memory>

namespace brevold {

// Host, board and surface are held by reference and must outlive the tracker; the destructor still
// calls the host.
NotchDragTracker::NotchDragTracker(NotchDragHost& host, NotchDragBoard& board, NotchFileDropSurface& surface)
    : m_host(host), m_board(board), m_surface(surface) {
    m_idleDragChangeCount = m_board.changeCount();
    // Drags that begin from now on are seen.
    trace(QStringLiteral("watching %1").arg(m_idleDragChangeCount));
}

// Both scheduled callbacks capture `this`, so they must not outlive the tracker.
NotchDragTracker::~NotchDragTracker() {
    NotchScheduler& scheduler = m_host.dragScheduler();
    scheduler.cancel(m_pressTimer);
    scheduler.cancel(m_dragHideTask);
}

// Moves the baseline, so that what the board holds now does not pass for a new drag.
void NotchDragTracker::rememberIdleChangeCount() {
    m_idleDragChangeCount = m_board.changeCount();
}

void NotchDragTracker::leftMouseDown(std::optional<std::uint32_t> pressTime) {
    if (!m_host.dragFeatureEnabled())
        return;
    // Must come before the baseline is set below, because ending a session overwrites
    // `m_idleDragChangeCount`.
    endDragTracking(false);
    // The count as of the press: a drag this press began may already be counted when a loaded
    // app gets to the press, and must still show the panel.
    m_idleDragChangeCount = pressTime ? m_board.changeCountBefore(*pressTime) : m_board.changeCount();
    beginDragTracking(m_idleDragChangeCount);
}

void NotchDragTracker::leftMouseDragged() {
    if (!m_host.dragFeatureEnabled() || !(m_host.dragPressedButtons() & 1u))
        return;
    // With no session running, the idle count serves as the baseline.
    if (!isTracking())
        beginDragTracking(m_idleDragChangeCount);
    trackDrag();
}

void NotchDragTracker::leftMouseUp(bool optionHeld) {
    // The timer may notice the release before this event arrives. Tracking is then over but the
    // hide is still pending, so the option key is still applied and the delay starts again.
    if (!isTracking() && m_dragHideTask == 0)
        return;
    if (m_surface.isVisible())
        m_surface.setShowsStore(optionHeld);
    endDragTracking(true);
}

// The timer repeats the same state many times; only changes reach the host.
void NotchDragTracker::trace(const QString& state) {
    if (state == m_tracedState)
        return;
    m_tracedState = state;
    m_host.dragTrace(state);
}

void NotchDragTracker::beginDragTracking(int changeCount) {
    trace(QStringLiteral("tracking %1").arg(changeCount));
    m_notifiedDragApproach = false;
    m_pressDragChangeCount = changeCount;
    NotchScheduler& scheduler = m_host.dragScheduler();
    // Cancelling the earlier timer keeps a single one running per tracker.
    scheduler.cancel(m_pressTimer);
    m_pressTimer = scheduler.repeat(kPressInterval, kPressTolerance, [this] { trackDrag(); });
}

// Works out the whole panel state afresh on each pass, so the timer and the drag events can call
// it in any mix.
void NotchDragTracker::trackDrag() {
    if (!isTracking())
        return;
    const std::optional<NotchBayGeometry> geometry = m_host.dragGeometry();
    if (m_host.dragToolSessionRunning() || !m_host.dragGateOpen() || !m_host.dragFeatureEnabled() || !geometry) {
        // Traced before the end, as `endDragTracking` adds its plain "ended" only when no such
        // state has been traced.
        trace(QStringLiteral("ended closed"));
        endDragTracking(false);
        return;
    }
    if (!(m_host.dragPressedButtons() & 1u)) {
        trace(QStringLiteral("ended released"));
        endDragTracking(true);
        return;
    }
    // An unchanged count means that the press has not started a drag. Pressed at 12, a count of 12
    // waits, while 13 with file URLs goes on. The session stays open because the drag may still
    // begin.
    if (m_board.changeCount() == *m_pressDragChangeCount || !m_board.offersFileURLs()) {
        trace(m_board.changeCount() == *m_pressDragChangeCount
                  ? QStringLiteral("waiting no-drag %1").arg(*m_pressDragChangeCount)
                  : QStringLiteral("waiting no-files %1").arg(m_board.changeCount()));
        hideDropPanel();
        return;
    }
    if (!m_host.dragSystemSurfaceClear(false)) {
        trace(QStringLiteral("waiting system-surface"));
        hideDropPanel();
        return;
    }
    trace(QStringLiteral("showing %1").arg(m_board.changeCount()));
    const QPointF m = m_host.dragPointerLocation();
    const bool approaching = rectContains(geometry->approachFrame, m);
    const bool readingDrop = m_host.dragTopInlineReading();
    // While the inline reading is on, the panel appears only for a pointer near the notch and the
    // shelf stays open; `completeDrop` closes it later.
    if (readingDrop) {
        if (!approaching) {
            hideDropPanel();
            return;
        }
    } else if ((approaching || !m_host.dragShelfPinned()) && m_host.dragShelfVisible()) {
        // A drag towards the notch, or any drag while the shelf is not pinned, gives the space to
        // the drop panel.
        m_host.dragCloseShelfDeferringFeedback();
    }

    if (!m_surface.isVisible())
        m_host.dragApplyDropTheme();
    m_surface.setTopGuideWidth(geometry->topGuideWidth);
    m_surface.setOverCameraHousing(geometry->hasPhysicalRivoze);
    m_surface.setShowsStore(m_host.dragOptionKeyHeld());
    m_surface.summarize(m_board);
    if (m_surface.frame() != geometry->dropFrame)
        m_surface.setFrame(geometry->dropFrame);

    std::vector<QRectF> occlusions;
    // Only frames that overlap the drop frame matter to the panel.
    for (const QRectF& picker : m_host.dragOcclusionFrames())
        if (rectsIntersect(picker, geometry->dropFrame))
            occlusions.push_back(picker);
    m_surface.updateOcclusions(occlusions);
    bool ignores = false;
    for (const QRectF& r : occlusions)
        ignores = ignores || rectContains(r, m);
    // Over an occluding frame the panel lets mouse events go; `canCommitDrop` refuses the same
    // spots.
    m_surface.setIgnoresMouseEvents(ignores);
    m_surface.setHitAreasActive(true);

    // During inline reading the guide needs the pointer inside the drop frame itself; otherwise
    // the wider approach frame is enough.
    const bool guide = readingDrop ? approaching && rectContains(geometry->dropFrame, m) : approaching;
    m_surface.setGuideVisible(guide, true);
    if (!m_surface.isVisible())
        m_surface.orderFront();
    // At most one haptic per session: the flag is cleared only by `beginDragTracking`. It is
    // tested after `orderFront` so that the first pass can already qualify.
    if (m_surface.isVisible() && m_surface.guideVisible() && !m_notifiedDragApproach && !m_surface.ignoresMouseEvents()) {
        m_notifiedDragApproach = true;
        m_host.dragPerformTargetHaptic();
    }
}

void NotchDragTracker::endDragTracking(bool animated) {
    if (isTracking() && !m_tracedState.startsWith(QLatin1String("ended")))
        trace(QStringLiteral("ended"));
    NotchScheduler& scheduler = m_host.dragScheduler();
    m_pressDragChangeCount.reset();
    scheduler.cancel(m_pressTimer);
    m_pressTimer = 0;
    // Taking the current count retires the drag that just ended. If it had raised the count from
    // 12 to 13, further events from it compare 13 with 13 and do not bring the panel back.
    m_idleDragChangeCount = m_board.changeCount();
    scheduler.cancel(m_dragHideTask);
    m_dragHideTask = 0;
    // A delayed hide makes sense only for a visible panel; in the other cases the state is reset
    // at once.
    if (animated && m_surface.isVisible()) {
        scheduleDelayedHide();
    } else {
        hideDropPanel();
    }
}

void NotchDragTracker::scheduleDelayedHide() {
    m_dragHideTask = m_host.dragScheduler().schedule(kHideDelay, [this] {
        // The task has fired, so its id must go: `leftMouseUp` reads a nonzero id as a pending
        // hide.
        m_dragHideTask = 0;
        // A drag still over the view may yet drop (on X11 the drop message can come well after
        // the release): the panel waits for it (the drop, or a new press, hides it) and looks
        // again a delay later.
        if (m_surface.isVisible() && m_surface.dragOver())
            scheduleDelayedHide();
        else
            hideDropPanel();
    });
}

// May be called repeatedly. The mouse, occlusion and highlight state is reset even if the panel is
// already out of sight.
void NotchDragTracker::hideDropPanel() {
    m_host.dragScheduler().cancel(m_dragHideTask);
    m_dragHideTask = 0;
    if (m_surface.isVisible())
        m_surface.orderOut();
    m_surface.setIgnoresMouseEvents(false);
    m_surface.updateOcclusions({});
    m_surface.setHitAreasActive(false);
    m_surface.clearHighlight();
}

std::optional<NotchDragTracker::DropTicket> NotchDragTracker::admitDrop(QWidget* window, bool store) {
    if (!m_host.dragGateOpen() || !m_host.dragFeatureEnabled() || !m_surface.isVisible())
        return std::nullopt;
    // Read before tracking ends, so the ticket keeps the state at the moment of the drop. The
    // visibility test above must also come first, since ending hides the panel.
    const bool reading = m_host.dragTopInlineReading();
    endDragTracking(false);
    const DropTicket ticket = m_nextDropTicket++;
    m_pendingDrops.emplace(ticket, PendingDrop{window, store, reading});
    return ticket;
}

void NotchDragTracker::completeDrop(DropTicket ticket, const std::optional<QList<QUrl>>& urls, DropAnswer answered) {
    const auto answer = [&answered](bool taken) {
        if (answered)
            answered(taken);
    };
    const auto found = m_pendingDrops.find(ticket);
    if (found == m_pendingDrops.end())
        return answer(false);
    const PendingDrop drop = found->second;
    // Erased before any host call, so a ticket works once; a second completion finds nothing and
    // is answered with false.
    m_pendingDrops.erase(found);
    if (!urls || urls->isEmpty())
        return answer(false);
    // Closes the shelf only if the reading was on at admission and still is.
    if (drop.reading && m_host.dragTopInlineReading())
        m_host.dragCloseShelfDeferringFeedback();
    if (drop.store) {
        // No toast and no answer before the tray has decided: a refused file must never first
        // read as stored, to the user or to the drag source.
        NotchDragHost& host = m_host;
        // The callback holds the host and not the tracker, so the tracker may be gone when the
        // tray decides, but the host may not. `answered` is moved away here, so the local `answer`
        // must not be used after this.
        host.dragStoreFiles(*urls, [&host, answered = std::move(answered)](const std::optional<QString>& error) {
            if (error)
                host.dragQueueFeedback(*error, std::nullopt);
            else
                host.dragQueueFeedback(localized(QStringLiteral("보관함에 담았습니다.")), NotchShelfPage::tray);
            if (answered)
                answered(!error);
        });
        return;
    }
    // A returned text is the reason for refusal; no value means the files were taken.
    if (std::optional<QString> error = m_host.dragDropFiles(*urls, drop.window)) {
        m_host.dragQueueFeedback(*error, std::nullopt);
        return answer(false);
    }
    answer(true);
}

std::optional<bool> NotchDragTracker::acceptDrop(const QList<QUrl>& urls, QWidget* window, bool store) {
    const std::optional<DropTicket> ticket = admitDrop(window, store);
    if (!ticket)
        return false;
    // Shared with the callback because a store may be decided after this method has returned. The
    // result is then empty, meaning undecided, whereas false means refused or not admitted.
    auto answer = std::make_shared<std::optional<bool>>();
    completeDrop(*ticket, urls, [answer](bool taken) { *answer = taken; });
    return *answer;
}

// Asks the same opening questions as `admitDrop`, but issues no ticket and leaves tracking
// running. It also needs a geometry, a point outside all occlusion frames and a clear system
// surface.
bool NotchDragTracker::canCommitDrop(QPointF screenPoint) {
    if (!m_host.dragGateOpen() || !m_host.dragFeatureEnabled() || !m_surface.isVisible())
        return false;
    if (!m_host.dragGeometry())
        return false;
    for (const QRectF& picker : m_host.dragOcclusionFrames())
        if (rectContains(picker, screenPoint))
            return false;
    return m_host.dragSystemSurfaceClear(true);
}

} // namespace brevold
