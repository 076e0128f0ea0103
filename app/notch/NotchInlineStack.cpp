/*
 * Keeps a stack of inline details, shows the topmost in the surface and animates the shelf panel
 * between sizes. presentInline() and popInlineDetail() change the stack and lead to
 * mountInlineDetail() or, when the last detail goes, to beginInlineReturn() and
 * finishInlineReturn(). One motion runs at a time: a repeating step moves the panel and drives the
 * fade, and finishInlineMotion() sets the end state and runs the completion. Calls to the host and
 * the surface may change the stack, so mounting looks at the top entry again after them.
 */
#include "app/notch/NotchInlineStack.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace brevold {

double NotchInlineSpring::omega() {
    return 2 * std::numbers::pi / kResponse;
}

// A critically damped spring from 0 to delta: it starts at 0 with speed v0 and settles without
// oscillating. With v0 = 0, after t = kResponse the exponent is -2 * pi and about 98.6 % of delta
// is covered.
double NotchInlineSpring::value(double delta, double v0, double t) {
    const double w = omega();
    const double c1 = -delta;
    const double c2 = v0 - w * delta;
    return delta + (c1 + c2 * t) * std::exp(-w * t);
}

// The time derivative of value(). At t = 0 it gives c2 - w * c1 = v0, which is what lets one
// motion take over the speed of another without a jerk.
double NotchInlineSpring::velocity(double delta, double v0, double t) {
    const double w = omega();
    const double c1 = -delta;
    const double c2 = v0 - w * delta;
    return (c2 - w * (c1 + c2 * t)) * std::exp(-w * t);
}

QRectF inlineMotionFrame(const NotchInlineMotion& motion, double t) {
    const auto axis = [t](double from, double to, double v0) {
        const double a = NotchInlineSpring::value(to - from, v0, t);
        // A speed inherited from an earlier motion can carry the spring past its ends; the clamp
        // keeps the size between the two.
        return std::clamp(from + a, std::min(from, to), std::max(from, to));
    };
    // The width is rounded to an even number, so half of it is whole and the centred frame does
    // not jitter sideways: 301.4 becomes 2 * round(150.7) = 302.
    const double width = 2 * std::round(axis(motion.from.width(), motion.to.width(), motion.velocity.width()) / 2);
    const double height = std::round(axis(motion.from.height(), motion.to.height(), motion.velocity.height()));
    // Only the sizes are interpolated. The centre and the maxY edge come from the target
    // throughout, so `from` has no say in the position.
    return QRectF(midX(motion.to) - width / 2, maxY(motion.to) - height, width, height);
}

NotchInlineStack::NotchInlineStack(NotchInlineHost& host, NotchInlineDetailSurface& surface)
    : m_host(host), m_surface(surface) {}

NotchInlineStack::~NotchInlineStack() {
    // Both scheduled callbacks capture this object and must not outlive it.
    NotchScheduler& scheduler = m_host.inlineScheduler();
    scheduler.cancel(m_displayLink);
    scheduler.cancel(m_motionCompletion);
}

std::optional<QSizeF> NotchInlineStack::alignedClamp(const NotchBayGeometry& geometry, QSizeF size,
                                                     QSizeF minimum) const {
    const std::optional<QSizeF> s1 = geometry.clampedInlineSize(size);
    if (!s1)
        return std::nullopt;
    // Clamped a second time because raising the size to the minimum may have pushed it past the
    // available room. Room wins over the minimum.
    const std::optional<QSizeF> s2 = geometry.clampedInlineSize(
        QSizeF(std::max(s1->width(), minimum.width()), std::max(s1->height(), minimum.height())));
    if (!s2)
        return std::nullopt;
    const double scale = std::max(m_host.inlineBackingScale(), 1.0);
    // Rounds down to whole device pixels, so the result cannot exceed the clamp: at a scale of 2,
    // a width of 300.7 becomes 601 / 2 = 300.5.
    return QSizeF(std::floor(scale * s2->width()) / scale, std::floor(scale * s2->height()) / scale);
}

bool NotchInlineStack::presentInline(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                                     const PushOptions& options, std::function<void()> onDismiss) {
    const std::optional<NotchBayGeometry> geometry = m_host.inlineGeometry();
    if (!view || !m_host.inlineShelfVisible() || m_host.inlineShelfClosing() || !m_host.inlineSessionAvailable() ||
        m_host.inlineToolSessionRunning() || m_host.inlineDropPanelVisible() || !geometry)
        return false;
    // Presenting the top view again counts as success but changes nothing: the new title, size and
    // onDismiss are not taken over.
    if (isTopView(view))
        return true;
    // A view lower in the stack, or one that already has a parent, is refused. The stack takes
    // only free views, each at most once.
    for (const NotchInlineDetail& d : m_details)
        if (d.view == view)
            return false;
    if (view->parentWidget())
        return false;

    const QSizeF current = m_details.empty() ? m_host.shelfViewFrame().size() : m_details.back().size;
    const QSizeF minimum(options.keepsWidth ? current.width() : 0, options.keepsHeight ? current.height() : 0);
    const std::optional<QSizeF> aligned = alignedClamp(*geometry, size, minimum);
    if (!aligned)
        return false;
    // The last check. Up to here nothing has changed, so after false the stack is as before and
    // onDismiss is not called.
    if (m_host.inlineFrameBlocked(geometry->shelfFrame(*aligned, false)))
        return false;

    // Recorded for the first detail only. Later ones keep it, also when they replace the whole
    // stack, since the way back still leads to the same shelf control.
    if (!m_inlineReturn)
        m_inlineReturn = NotchInlineReturn{m_host.currentFocusedControl(), m_host.keyboardSession()};
    if (!m_details.empty())
        m_details.back().focusedControl = m_host.currentFocusedControl();
    std::vector<NotchInlineDetail> replaced;
    // A push that is not stacked replaces all details, not just the top one, unless a tool finder
    // is on top; then it goes above the finder. The reversal puts the topmost first, so with A
    // below B, B is dismissed before A.
    if (!options.stacked && !m_details.empty() && !m_host.isToolFinder(m_details.back().view)) {
        replaced.swap(m_details);
        std::reverse(replaced.begin(), replaced.end());
    }

    NotchInlineDetail detail;
    detail.view = view;
    detail.title = title;
    detail.symbol = symbol;
    detail.size = *aligned;
    detail.minimumSize = minimum;
    detail.focusesInput = options.focusesInput;
    detail.onDismiss = std::move(onDismiss);
    m_details.push_back(std::move(detail));
    mountInlineDetail(m_details.back(), *aligned);

    // The old details are dismissed only now that the new one is mounted, so their callbacks find
    // the stack in its new state.
    for (NotchInlineDetail& old : replaced) {
        if (old.view && old.view->parentWidget() == m_surface.surfaceWidget())
            old.view->setParent(nullptr);
        if (old.onDismiss)
            old.onDismiss();
    }
    return true;
}

void NotchInlineStack::mountInlineDetail(NotchInlineDetail& detail, QSizeF size) {
    // Guards against the view being destroyed during the calls below.
    QPointer<QWidget> view = detail.view;
    QRectF start;
    bool fromShelf;
    if (m_surface.isSurfaceHidden()) {
        start = m_host.shelfViewFrame();
        fromShelf = true;
    } else {
        start = m_host.shelfPanelFrame();
        // While a return is running, the pages are already fading in behind the surface. A detail
        // mounted then cross-fades with them as if it came from the shelf.
        fromShelf = m_isReturningFromInline;
    }
    // Read before stopInlineMotion(), which discards the motion the speed comes from.
    const QSizeF velocity = inlineMotionVelocity(m_host.mediaTime());
    stopInlineMotion();

    // Cancels a return under way; finishInlineReturn() checks this flag and would otherwise hide
    // the surface again.
    m_isReturningFromInline = false;
    m_heldKeys.drop();
    m_host.inlineMountStarted(start);
    m_host.clearShelfFirstResponder();
    // Coming from the shelf, the pages stay visible so that revealFromShelf() can fade them out;
    // finishMount() hides them.
    m_host.setShelfViewHidden(!fromShelf);
    m_host.setShelfViewAccessibilityHidden(true);
    m_host.setShelfInlineReturnOpacity(std::nullopt);

    m_surface.setShowsSurface(!fromShelf);
    m_surface.setSurfaceOpacity(fromShelf ? 0 : 1);
    m_surface.applyStateTheme();
    m_surface.setSurfaceHidden(false);

    m_host.setActiveDetailSurface(m_surface.surfaceWidget());
    m_host.setAcceptsShelfClicks(true);
    m_host.setShelfIgnoresMouseEvents(false);

    // While this is set, a resizeInline() made by the view as it is being shown only stores its
    // size. The target computed further down picks that size up.
    m_mountingInlineDetail = view;
    m_surface.setDestination(size, m_host.insetsForDetail(view).value_or(kInlineDefaultInsets));
    m_surface.showDetail(view, detail.title, detail.symbol);
    if (!fromShelf)
        m_surface.setContentAlpha(0);
    // Puts the panel back if the steps above moved it, so the motion begins at the intended frame.
    if (m_host.shelfPanelFrame() != start)
        m_host.setShelfPanelFrame(start);
    m_host.recalculateKeyViewLoop();
    if (m_mountingInlineDetail == view)
        m_mountingInlineDetail = nullptr;

    // Showing the view may have dismissed it, pushed another or closed the shelf. From here on the
    // entry is read from m_details, because the `detail` reference may have gone stale.
    if (m_details.empty() || m_details.back().view != view || !view || !m_host.inlineShelfVisible() ||
        m_host.inlineShelfClosing())
        return;
    const std::optional<NotchBayGeometry> geometry = m_host.inlineGeometry();
    if (!geometry)
        return;
    const QRectF target = geometry->shelfFrame(m_details.back().size, false);
    std::function<void(double)> progressed = fromShelf ? std::function<void(double)>([this](double p) { revealFromShelf(p); })
                                                       : std::function<void(double)>([this](double p) { revealContent(p); });
    // Back to a control of the detail (Back from a smaller panel to the tool finder's row): the
    // control may lie where the panel has not grown to yet. It takes the keyboard once the panel
    // has its size, and keys pressed meanwhile wait for it.
    const bool focusWhenGrown = m_details.back().focusedControl && !m_host.reduceMotion();
    // (A view that makes its rows anew meanwhile, a catalogue that reloads, has the row again by
    // its name.)
    const QString focusedName = focusWhenGrown ? m_details.back().focusedControl->objectName() : QString();
    std::function<void()> finished = [this, focusWhenGrown, view, focusedName] {
        finishMount();
        if (focusWhenGrown)
            focusGrownDetail(view, focusedName);
    };
    // Without motion the same end steps run at once, before this method returns.
    if (m_host.reduceMotion()) {
        m_host.setShelfPanelFrame(target);
        progressed(1);
        finished();
    } else {
        const double now = m_host.mediaTime();
        startMotion(m_host.shelfPanelFrame(), target, now, velocity, std::move(progressed), std::move(finished));
    }
    // The first animation step, or the finished callback, has already run and may have changed the
    // top.
    if (m_details.empty() || m_details.back().view != view)
        return;
    if (!focusWhenGrown) {
        focusInlineDetail(m_details.back());
    } else if (QWidget* surface = m_surface.surfaceWidget()) {
        m_heldKeys.hold(surface->window());
    }
}

void NotchInlineStack::focusGrownDetail(QWidget* view, const QString& focusedName) {
    if (!isTopView(view)) {
        m_heldKeys.drop();
        return;
    }
    NotchInlineDetail& top = m_details.back();
    // The saved control was destroyed while the panel grew. The first visible, enabled descendant
    // with the same object name takes its place; a control without a name cannot be found again.
    if (!top.focusedControl && !focusedName.isEmpty())
        for (QWidget* same : view->findChildren<QWidget*>(focusedName))
            if (same->isVisibleTo(view) && same->isEnabled()) {
                top.focusedControl = same;
                break;
            }
    focusInlineDetail(top);
    // Release comes after the focus is set, since each key goes to the current focus widget. With
    // no key waiting, the filter is simply removed.
    if (m_heldKeys.hasKeys())
        m_heldKeys.releaseSoon();
    else
        m_heldKeys.drop();
}

// The pages are gone at p = 0.4, while the surface starts at 0.12 and is full at 1. At p = 0.2 the
// pages stand at 0.5 and the surface at about 0.09.
void NotchInlineStack::revealFromShelf(double p) {
    m_host.setShelfInlineReturnOpacity(std::max(1 - 2.5 * p, 0.0));
    m_surface.setShowsSurface(false);
    m_surface.setSurfaceOpacity(std::clamp((p - 0.12) / 0.88, 0.0, 1.0));
}

void NotchInlineStack::revealContent(double p) {
    m_surface.setContentAlpha(p);
}

// The reverse fade, completed early: q reaches 1 at p = 0.625, so the pages are fully shown before
// the time for the fade is up. At p = 0.25 they stand at 0.4 and the surface at 0.6.
void NotchInlineStack::returnFade(double p) {
    const double q = std::min(1.6 * p, 1.0);
    m_host.setShelfInlineReturnOpacity(q);
    m_surface.setShowsSurface(false);
    m_surface.setSurfaceOpacity(1 - q);
}

// Sets every property either reveal may have touched, so it serves as the end state for both.
void NotchInlineStack::finishMount() {
    m_host.setShelfViewHidden(true);
    m_host.setShelfInlineReturnOpacity(std::nullopt);
    m_surface.setShowsSurface(true);
    m_surface.setSurfaceOpacity(1);
    m_surface.setContentAlpha(1);
    m_surface.announceLayoutChanged();
}

void NotchInlineStack::popInlineDetail() {
    const std::optional<NotchBayGeometry> geometry = m_host.inlineGeometry();
    if (!m_host.inlineShelfVisible() || m_host.inlineShelfClosing() || m_details.empty() || !geometry)
        return;
    // Taken off before anything else, so that back() is the detail underneath and a close made
    // below does not hand this one out again. Its onDismiss runs last, once its successor or the
    // pages are on their way.
    NotchInlineDetail removed = std::move(m_details.back());
    m_details.pop_back();

    const ShelfSystemSurface surface = m_host.forcedSystemSurface();
    // A forced system surface comes first: neither the next detail nor the pages are mounted.
    if (surface != ShelfSystemSurface::clear) {
        m_host.holdBackFor(surface);
    } else if (!m_details.empty()) {
        NotchInlineDetail& next = m_details.back();
        if (m_host.inlineFrameBlocked(geometry->shelfFrame(next.size, false))) {
            m_host.closeDeferringFeedbackForInline();
        } else {
            // Kept apart because mounting may change the stack and leave `next` dangling.
            QPointer<QWidget> view = next.view;
            mountInlineDetail(next, next.size);
            if (view)
                m_host.refreshRevealedDetail(view);
        }
    } else {
        const QRectF target = m_host.currentPageShelfFrame();
        if (m_host.inlineFrameBlocked(target)) {
            m_host.closeDeferringFeedbackForInline();
        } else {
            // Does not stop the running motion, so its speed can still be read on the next line.
            beginInlineReturn();
            const QSizeF velocity = inlineMotionVelocity(m_host.mediaTime());
            stopInlineMotion();
            if (m_host.reduceMotion()) {
                m_host.setShelfPanelFrame(target);
                returnFade(1);
                finishInlineReturn(true);
            } else {
                const double now = m_host.mediaTime();
                startMotion(m_host.shelfPanelFrame(), target, now, velocity, [this](double p) { returnFade(p); },
                            [this] { finishInlineReturn(true); });
            }
        }
    }
    if (removed.view && removed.view->parentWidget() == m_surface.surfaceWidget())
        removed.view->setParent(nullptr);
    if (removed.onDismiss)
        removed.onDismiss();
}

void NotchInlineStack::beginInlineReturn() {
    m_host.clearShelfFirstResponder();
    m_host.setActiveDetailSurface(nullptr);
    // The view leaves at once; only the empty frame fades out.
    m_surface.clearDetail();
    m_isReturningFromInline = true;
    m_host.setAcceptsShelfClicks(false);
    m_host.setShelfIgnoresMouseEvents(true);
    m_host.setShelfViewAccessibilityHidden(false);
    // Set before the pages are unhidden, or they would flash at full opacity for a moment.
    m_host.setShelfInlineReturnOpacity(0.0);
    m_host.setShelfViewHidden(false);
    m_surface.setShowsSurface(false);
    m_surface.setSurfaceOpacity(1);
    m_host.updateShelfViewForReturn();
    m_host.clearOutsideSince();
    m_host.noteOldPageRegion(m_host.shelfPanelFrame());
    // The keyboard has no place until the pages are back: keys pressed meanwhile (a Tab right
    // after Escape) wait for the control it lands on.
    if (QWidget* surface = m_surface.surfaceWidget())
        m_heldKeys.hold(surface->window());
}

void NotchInlineStack::finishInlineReturn(bool notifyPresented) {
    // A mount or a close in the meantime has cleared the flag, and the return then has nothing
    // left to do.
    if (!m_isReturningFromInline)
        return;
    m_isReturningFromInline = false;
    m_surface.setSurfaceHidden(true);
    m_host.setShelfInlineReturnOpacity(std::nullopt);
    m_surface.setShowsSurface(true);
    m_surface.setSurfaceOpacity(1);
    m_host.setAcceptsShelfClicks(true);
    m_host.setShelfIgnoresMouseEvents(false);
    m_host.relayoutShelfNow();

    // Emptied here so that the next first detail records its own way back.
    const std::optional<NotchInlineReturn> saved = std::exchange(m_inlineReturn, std::nullopt);
    // The keyboard session is resumed only if the shelf had it before the first detail and still
    // owns the key focus.
    const bool keyboard = m_host.ownsKeyFocus() && saved && saved->hadKeyboard;
    m_host.setKeyboardSession(keyboard);
    if (keyboard || m_host.shelfIsKeyWindow()) {
        QWidget* control = saved ? saved->focusedControl.data() : nullptr;
        // The saved control may have been destroyed, or may no longer lie in the panel; then the
        // shelf's default control takes the focus.
        if (control && m_host.liesInShelfPanel(control))
            control->setFocus(Qt::OtherFocusReason);
        else
            m_host.focusShelfDefaultControl();
    }
    // Comes after the focus is set, so the held keys find their control. If the shelf does not
    // have the keyboard, they are thrown away.
    if (keyboard || m_host.shelfIsKeyWindow())
        m_heldKeys.releaseSoon();
    else
        m_heldKeys.drop();
    if (!keyboard)
        m_host.returnKeyboardToPreviousApplication();
    m_host.announceShelfLayoutChanged();
    if (notifyPresented)
        m_host.notifyShelfPresentedIfShowingContent();
}

void NotchInlineStack::resizeInline(QWidget* view, QSizeF size) {
    const std::optional<NotchBayGeometry> geometry = m_host.inlineGeometry();
    if (!geometry || !isTopView(view) || !m_host.inlineShelfVisible() || m_host.inlineShelfClosing())
        return;
    NotchInlineDetail& detail = m_details.back();
    const std::optional<QSizeF> aligned = alignedClamp(*geometry, size, detail.minimumSize);
    if (!aligned || *aligned == detail.size)
        return;
    const QRectF target = geometry->shelfFrame(*aligned, false);
    if (m_host.inlineFrameBlocked(target))
        return;
    m_host.noteOldPageRegion(m_host.shelfPanelFrame());
    // Stored even while a mount is running, which reads it for its target. A later return to this
    // detail uses it too.
    detail.size = *aligned;
    m_surface.setDestination(*aligned, m_host.insetsForDetail(view));
    if (m_mountingInlineDetail == view)
        return; // the running mount animates to the stored size

    std::function<void(double)> progressed;
    std::function<void()> carried;
    double revealStarted = m_host.mediaTime();
    // A resize during a reveal takes over its callbacks and its start time, so the fade goes on
    // instead of starting again. If the reveal began at 10.0 and the resize comes at 10.1, the
    // fade continues 0.1 into its course.
    if (m_motion) {
        progressed = m_motion->progressed;
        carried = m_motion->finished;
        revealStarted = m_motion->revealStarted;
    }
    std::function<void()> finished = [carried] {
        if (carried)
            carried();
    };
    // Again the speed is read before the motion is discarded.
    const QSizeF velocity = inlineMotionVelocity(m_host.mediaTime());
    stopInlineMotion();
    // Jumps when the panel already has the size and no fade is pending, or when motion is reduced.
    // The carried completion still has to run, as a mount may be waiting for it.
    if ((m_host.shelfPanelFrame() == target && !progressed) || m_host.reduceMotion()) {
        m_host.setShelfPanelFrame(target);
        if (progressed)
            progressed(1);
        finished();
        return;
    }
    const double now = m_host.mediaTime();
    m_motion = NotchInlineMotion{m_host.shelfPanelFrame(), target, now, revealStarted, velocity, progressed, finished};
    NotchScheduler& scheduler = m_host.inlineScheduler();
    m_displayLink = scheduler.repeat(kFrameInterval, 0, [this] { stepInlineMotion(); });
    m_motionCompletion = scheduler.schedule(kMotionDuration, [this] {
        m_motionCompletion = 0;
        finishInlineMotion();
    });
    stepInlineMotion();
}

// The previous motion must have been stopped: the two scheduler ids are overwritten here, and
// older callbacks could no longer be cancelled.
void NotchInlineStack::startMotion(const QRectF& from, const QRectF& to, double revealStarted, QSizeF velocity,
                                   std::function<void(double)> progressed, std::function<void()> finished) {
    const double now = m_host.mediaTime();
    m_motion = NotchInlineMotion{from, to, now, revealStarted, velocity, std::move(progressed), std::move(finished)};
    NotchScheduler& scheduler = m_host.inlineScheduler();
    m_displayLink = scheduler.repeat(kFrameInterval, 0, [this] { stepInlineMotion(); });
    // Ends the motion at its full duration even if no frame step falls on that moment. The id is
    // zeroed first because this callback has already fired.
    m_motionCompletion = scheduler.schedule(kMotionDuration, [this] {
        m_motionCompletion = 0;
        finishInlineMotion();
    });
    // Applies the first frame and the start of the fade at once instead of one interval later.
    stepInlineMotion();
}

void NotchInlineStack::stepInlineMotion() {
    if (!m_motion)
        return;
    const double now = m_host.mediaTime();
    const double t = std::max(now - m_motion->started, 0.0);
    if (t >= kMotionDuration) {
        finishInlineMotion();
        return;
    }
    const QRectF frame = inlineMotionFrame(*m_motion, t);
    if (frame != m_host.shelfPanelFrame())
        m_host.setShelfPanelFrame(frame);
    if (m_motion->progressed) {
        // The fade has its own clock, apart from the spring, and is eased at both ends: r = 0.25
        // gives 0.0625 * 2.5, about 0.16, and r = 0.5 gives 0.5.
        const double r = std::clamp((now - m_motion->revealStarted) / kRevealDuration, 0.0, 1.0);
        m_motion->progressed(r * r * (3 - 2 * r));
    }
}

// Gives the spring's speed without the clamp applied to the frame, and zero when nothing is
// moving.
QSizeF NotchInlineStack::inlineMotionVelocity(double time) const {
    if (!m_motion)
        return QSizeF(0, 0);
    const double t = std::max(time - m_motion->started, 0.0);
    return QSizeF(NotchInlineSpring::velocity(m_motion->to.width() - m_motion->from.width(), m_motion->velocity.width(), t),
                  NotchInlineSpring::velocity(m_motion->to.height() - m_motion->from.height(),
                                              m_motion->velocity.height(), t));
}

// Neither progressed nor finished is called. Whoever stops a motion must carry its callbacks on or
// set the end state itself.
void NotchInlineStack::stopInlineMotion() {
    NotchScheduler& scheduler = m_host.inlineScheduler();
    scheduler.cancel(m_displayLink);
    scheduler.cancel(m_motionCompletion);
    m_displayLink = 0;
    m_motionCompletion = 0;
    m_motion.reset();
}

void NotchInlineStack::finishInlineMotion() {
    if (!m_motion)
        return;
    // Moved out first, because the callbacks may start another motion; running them from m_motion
    // would destroy them while they execute.
    NotchInlineMotion motion = std::move(*m_motion);
    stopInlineMotion();
    // The steps round the size, so the exact target is set here.
    if (m_host.shelfPanelFrame() != motion.to)
        m_host.setShelfPanelFrame(motion.to);
    if (motion.progressed)
        motion.progressed(1);
    if (motion.finished)
        motion.finished();
}

void NotchInlineStack::focusInlineDetail(NotchInlineDetail& detail) {
    // A detail being read or held does not take the keyboard when it is mounted or uncovered.
    if (detail.reading || detail.held)
        return;
    if (detail.focusesInput || detail.hadKeyboard)
        m_host.beginKeyboardSessionForInline();
    // Reads the session only after it may have been begun above.
    m_host.makeShelfKey(m_host.keyboardSession());
    m_surface.focusDetail(detail.focusesInput, detail.focusedControl);
}

void NotchInlineStack::setInlineReading(bool reading, QWidget* view) {
    if (!isTopView(view) || !m_host.inlineShelfVisible() || m_host.inlineShelfClosing())
        return;
    NotchInlineDetail& detail = m_details.back();
    if (detail.reading == reading)
        return;
    detail.reading = reading;
    if (!reading) {
        focusInlineDetail(detail);
        return;
    }
    // Focus and session are saved before the session ends, since ending it gives them up.
    // focusInlineDetail() uses both when reading stops.
    detail.focusedControl = m_host.currentFocusedControl();
    detail.hadKeyboard = m_host.keyboardSession();
    m_host.endKeyboardSessionAndResignKey();
}

// Unlike setInlineReading(), letting go does not give the keyboard back by itself.
void NotchInlineStack::setInlineHeld(bool held, QWidget* view) {
    if (!isTopView(view) || !m_host.inlineShelfVisible() || m_host.inlineShelfClosing())
        return;
    m_details.back().held = held;
    if (!held)
        m_host.clearOutsideSince();
}

void NotchInlineStack::setInlineKeepsWorkVisible(bool keeps, QWidget* view) {
    if (!isTopView(view) || !m_host.inlineShelfVisible() || m_host.inlineShelfClosing())
        return;
    m_details.back().keepsWorkVisible = keeps;
    if (!keeps)
        m_host.clearOutsideSince();
}

// Empties the stack without animation and returns the details topmost first. Their onDismiss
// callbacks are not called here; they travel with the details to the caller.
std::vector<NotchInlineDetail> NotchInlineStack::takeAllForClose(bool* surfaceWasShowing) {
    std::vector<NotchInlineDetail> taken;
    taken.swap(m_details);
    std::reverse(taken.begin(), taken.end());
    const bool showing = !m_surface.isSurfaceHidden();
    // Drops the pending completion as well, so no mount or return can finish after the close.
    stopInlineMotion();
    m_inlineReturn.reset();
    m_isReturningFromInline = false;
    m_heldKeys.drop();
    m_mountingInlineDetail = nullptr;
    // Undoes what a mount or a half-finished return left in the host and the surface. With the
    // surface hidden there is nothing to undo.
    if (showing) {
        m_host.setActiveDetailSurface(nullptr);
        m_host.clearShelfFirstResponder();
        m_surface.clearDetail();
        m_surface.setSurfaceHidden(true);
        m_host.setShelfInlineReturnOpacity(std::nullopt);
        m_surface.setShowsSurface(true);
        m_surface.setSurfaceOpacity(1);
        m_host.setShelfViewHidden(false);
        m_host.setShelfViewAccessibilityHidden(false);
        m_host.setAcceptsShelfClicks(true);
        m_host.setShelfIgnoresMouseEvents(false);
    }
    for (NotchInlineDetail& d : taken)
        if (d.view && d.view->parentWidget() == m_surface.surfaceWidget())
            d.view->setParent(nullptr);
    if (surfaceWasShowing)
        *surfaceWasShowing = showing;
    return taken;
}

std::vector<NotchInlineDetail> NotchInlineStack::setAsideForToolWindow(std::optional<NotchInlineReturn>* savedReturn) {
    // Copied first, because takeAllForClose() clears it.
    if (savedReturn)
        *savedReturn = m_inlineReturn;
    return takeAllForClose();
}

bool NotchInlineStack::restoreAfterToolWindow(std::vector<NotchInlineDetail>& details,
                                              std::optional<NotchInlineReturn> savedReturn, QWidget* focused) {
    const std::optional<NotchBayGeometry> geometry = m_host.inlineGeometry();
    if (details.empty() || !m_details.empty() || !geometry || !m_host.inlineShelfVisible() ||
        m_host.inlineShelfClosing() || m_host.inlineToolSessionRunning() || m_host.inlineDropPanelVisible())
        return false;
    // If a view was destroyed or has found another parent, nothing is restored and the caller
    // keeps `details` unchanged.
    for (const NotchInlineDetail& d : details)
        if (!d.view || d.view->parentWidget())
            return false;
    // The list is ordered topmost first, as takeAllForClose() returns it. Only this entry's size
    // is clamped anew.
    NotchInlineDetail& top = details.front();
    // The screen may have changed while the window was up: the size is clamped anew.
    const std::optional<QSizeF> aligned = alignedClamp(*geometry, top.size, top.minimumSize);
    if (!aligned || m_host.inlineFrameBlocked(geometry->shelfFrame(*aligned, false)))
        return false;
    top.size = *aligned;
    if (focused && top.view->isAncestorOf(focused))
        top.focusedControl = focused;
    m_inlineReturn = savedReturn ? std::move(savedReturn)
                                 : std::optional<NotchInlineReturn>(NotchInlineReturn{nullptr, m_host.keyboardSession()});
    // Turned back to the stack's own order, bottom first: {B, A} becomes A with B on top.
    m_details.assign(std::make_move_iterator(details.rbegin()), std::make_move_iterator(details.rend()));
    details.clear();
    mountInlineDetail(m_details.back(), m_details.back().size);
    return true;
}

// Goes back to the pages in one call, with no fade between the two halves of the return. Keys held
// by the first half are released or dropped by the second, and the details go to the caller
// topmost first, not yet dismissed.
std::vector<NotchInlineDetail> NotchInlineStack::collapseForKeyboard() {
    stopInlineMotion();
    std::vector<NotchInlineDetail> taken;
    taken.swap(m_details);
    std::reverse(taken.begin(), taken.end());
    beginInlineReturn();
    finishInlineReturn(false);
    for (NotchInlineDetail& d : taken)
        if (d.view && d.view->parentWidget() == m_surface.surfaceWidget())
            d.view->setParent(nullptr);
    return taken;
}

} // namespace brevold
