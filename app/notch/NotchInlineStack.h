#pragma once

#include "app/notch/NotchBayGeometry.h"
#include "app/notch/NotchHeldKeys.h"
#include "app/notch/NotchPlatform.h"
#include "app/notch/ShelfSystemSurface.h"

#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace brevold {

// Space around a detail inside its destination size: the header takes the top 42 pt.
inline const QMarginsF kInlineDefaultInsets{12, 42, 12, 12}; // left, top, right, bottom

// The spring shared by every inline motion: critically damped, response 0.2 s.
struct NotchInlineSpring {
    static constexpr double kResponse = 0.2;
    static double omega();
    // Displacement travelled after `t` seconds for a change of `delta` with initial velocity `v0`.
    static double value(double delta, double v0, double t);
    static double velocity(double delta, double v0, double t);
};

// One level of the inline stack.
struct NotchInlineDetail {
    QPointer<QWidget> view;
    QString title;
    QString symbol;
    QSizeF size;
    QSizeF minimumSize;
    bool focusesInput = false;
    std::function<void()> onDismiss;
    QPointer<QWidget> focusedControl;
    bool reading = false;
    bool held = false;
    bool keepsWorkVisible = false;
    bool hadKeyboard = false;
};

struct NotchInlineReturn {
    QPointer<QWidget> focusedControl;
    bool hadKeyboard = false;
};

struct NotchInlineMotion {
    QRectF from;
    QRectF to;
    double started = 0;
    double revealStarted = 0;
    QSizeF velocity;
    std::function<void(double)> progressed;
    std::function<void()> finished;
};

// The frame one step of an inline motion gives at `t` seconds (never past the target; the width
// stays even, the height whole; the panel grows from its top centre).
QRectF inlineMotionFrame(const NotchInlineMotion& motion, double t);

// The framed view that shows inline details (the widget realises it; tests fake it).
class NotchInlineDetailSurface {
public:
    virtual ~NotchInlineDetailSurface() = default;
    virtual bool isSurfaceHidden() const = 0;
    virtual void setSurfaceHidden(bool hidden) = 0;
    virtual void setShowsSurface(bool shows) = 0;
    virtual void setSurfaceOpacity(double opacity) = 0;
    virtual void setContentAlpha(double alpha) = 0;
    virtual void applyStateTheme() = 0;
    virtual void setDestination(QSizeF size, std::optional<QMarginsF> insets) = 0;
    virtual void showDetail(QWidget* view, const QString& title, const QString& symbol) = 0;
    virtual void clearDetail() = 0;
    virtual void focusDetail(bool input, QWidget* preferred) = 0;
    virtual void announceLayoutChanged() = 0;
    virtual QWidget* surfaceWidget() = 0;
};

// What the inline stack needs of the notch controller, its shelf panel and shelf view.
class NotchInlineHost {
public:
    virtual ~NotchInlineHost() = default;
    // Controller state.
    virtual bool inlineShelfVisible() = 0;   // the shelf panel is visible
    virtual bool inlineShelfClosing() = 0;
    virtual bool inlineSessionAvailable() = 0;
    virtual bool inlineToolSessionRunning() = 0;
    virtual bool inlineDropPanelVisible() = 0;
    virtual std::optional<NotchBayGeometry> inlineGeometry() = 0;
    virtual double inlineBackingScale() = 0;
    virtual bool reduceMotion() = 0;
    virtual double mediaTime() = 0;
    virtual NotchScheduler& inlineScheduler() = 0;
    // The blocked test with a forced probe of the system surface.
    virtual bool inlineFrameBlocked(const QRectF& frame) = 0;
    virtual ShelfSystemSurface forcedSystemSurface() = 0;
    virtual void holdBackFor(ShelfSystemSurface surface) = 0;
    virtual void closeDeferringFeedbackForInline() = 0;
    // The shelf view's size placed under the notch (feedback line as shown, not on tools).
    virtual QRectF shelfViewFrame() = 0;
    // The shelf frame for the current page (with the feedback line when it shows).
    virtual QRectF currentPageShelfFrame() = 0;
    virtual QRectF shelfPanelFrame() = 0;
    virtual void setShelfPanelFrame(const QRectF& frame) = 0; // redraws and lays the root out
    // Hover bookkeeping of a mount: hover start and away time cleared, old page region =
    // (frame, +0.45 s), hold task cancelled, feedback line cleared.
    virtual void inlineMountStarted(const QRectF& startFrame) = 0;
    virtual void noteOldPageRegion(const QRectF& frame) = 0;
    virtual void clearOutsideSince() = 0;
    // Shelf view and panel root.
    virtual void setShelfViewHidden(bool hidden) = 0;
    virtual void setShelfViewAccessibilityHidden(bool hidden) = 0;
    virtual void setShelfInlineReturnOpacity(std::optional<double> opacity) = 0;
    virtual void setActiveDetailSurface(QWidget* surface) = 0;
    virtual void setAcceptsShelfClicks(bool accepts) = 0;
    virtual void setShelfIgnoresMouseEvents(bool ignores) = 0;
    virtual void clearShelfFirstResponder() = 0;
    virtual void recalculateKeyViewLoop() = 0;
    // Reads the state, corrects the page, stores it and updates the shelf view with the feedback.
    virtual void updateShelfViewForReturn() = 0;
    virtual void relayoutShelfNow() = 0;
    virtual void focusShelfDefaultControl() = 0;
    virtual void announceShelfLayoutChanged() = 0;
    // Keyboard and focus.
    virtual QWidget* currentFocusedControl() = 0;
    virtual bool keyboardSession() = 0;
    virtual void setKeyboardSession(bool on) = 0;
    // Ends the keyboard session (no owed haptic, no application to return to) and resigns key.
    virtual void endKeyboardSessionAndResignKey() = 0;
    // Remembers the frontmost application when it is another one, starts a keyboard session and
    // activates this application.
    virtual void beginKeyboardSessionForInline() = 0;
    virtual void makeShelfKey(bool orderFront) = 0;
    virtual bool shelfIsKeyWindow() = 0;
    virtual bool ownsKeyFocus() = 0;
    // Forgets the application from before the keyboard session and re-activates it when it still
    // runs and this app still owns key focus.
    virtual void returnKeyboardToPreviousApplication() = 0;
    virtual bool liesInShelfPanel(QWidget* control) = 0;
    virtual void notifyShelfPresentedIfShowingContent() = 0;
    // Details of particular kinds.
    virtual std::optional<QMarginsF> insetsForDetail(QWidget* view) = 0;
    virtual bool isToolFinder(QWidget* view) = 0;
    // After Back reveals `view` again: catalogues reload, the usage summary updates and resizes.
    virtual void refreshRevealedDetail(QWidget* view) = 0;
};

// The stack of inline details in the shelf panel: push, mount, Back and the return to the shelf
// view, resize, the reading / held / keeps-work-visible flags, focus, and the spring motion of the
// panel between sizes. Main thread only.
class NotchInlineStack {
public:
    static constexpr double kMotionDuration = 0.24;
    static constexpr double kRevealDuration = 0.18;
    static constexpr double kFrameInterval = 1.0 / 60;

    struct PushOptions {
        bool focusesInput = false;
        bool stacked = false;
        bool keepsHeight = false;
        bool keepsWidth = false;
    };

    NotchInlineStack(NotchInlineHost& host, NotchInlineDetailSurface& surface);
    ~NotchInlineStack();
    NotchInlineStack(const NotchInlineStack&) = delete;
    NotchInlineStack& operator=(const NotchInlineStack&) = delete;

    bool presentInline(QWidget* view, const QString& title, const QString& symbol, QSizeF size,
                       const PushOptions& options, std::function<void()> onDismiss);
    void popInlineDetail();
    void resizeInline(QWidget* view, QSizeF size);
    void setInlineReading(bool reading, QWidget* view);
    void setInlineHeld(bool held, QWidget* view);
    void setInlineKeepsWorkVisible(bool keeps, QWidget* view);

    // Close: takes the stack aside (returned top first), stops the motion and, when the inline
    // view was showing, hands the panel back to the shelf view. `surfaceWasShowing` tells which.
    std::vector<NotchInlineDetail> takeAllForClose(bool* surfaceWasShowing = nullptr);
    // A tool of a window of its own started from a detail: takes the stack aside as closing does
    // (returned top first) together with the shelf view's saved focus, to be shown again by
    // restoreAfterToolWindow() once the window closes.
    std::vector<NotchInlineDetail> setAsideForToolWindow(std::optional<NotchInlineReturn>* savedReturn);
    // Shows the details set aside (top first, as taken) again, the keyboard's place in the top one
    // being `focused` when that lies in it, over the shelf view that the shelf just showed. False,
    // with nothing changed, when the top one cannot show now (the stack is not empty, a view went,
    // the panel has no room for it); the caller dismisses them then.
    bool restoreAfterToolWindow(std::vector<NotchInlineDetail>& details, std::optional<NotchInlineReturn> savedReturn,
                                QWidget* focused);
    // Keyboard open with a page: collapses to the shelf view at once; the details taken aside are
    // returned top first (their onDismiss is the caller's to call).
    std::vector<NotchInlineDetail> collapseForKeyboard();

    bool isEmpty() const { return m_details.empty(); }
    const std::vector<NotchInlineDetail>& details() const { return m_details; }
    const NotchInlineDetail* top() const { return m_details.empty() ? nullptr : &m_details.back(); }
    bool isTopView(const QWidget* view) const { return top() && view && top()->view == view; }
    bool topReading() const { return top() && top()->reading; }
    bool topHeld() const { return top() && top()->held; }
    bool topKeepsWorkVisible() const { return top() && top()->keepsWorkVisible; }
    bool isReturning() const { return m_isReturningFromInline; }
    bool hasMotion() const { return m_motion.has_value(); }
    const std::optional<NotchInlineMotion>& motion() const { return m_motion; }
    const std::optional<NotchInlineReturn>& inlineReturn() const { return m_inlineReturn; }
    QWidget* inlineReturnControl() const { return m_inlineReturn ? m_inlineReturn->focusedControl.data() : nullptr; }

    void focusInlineDetail(NotchInlineDetail& detail);
    void stopInlineMotion();
    void stepInlineMotion();
    void finishInlineMotion();
    QSizeF inlineMotionVelocity(double time) const;
    void beginInlineReturn();
    void finishInlineReturn(bool notifyPresented);

private:
    std::optional<QSizeF> alignedClamp(const NotchBayGeometry& geometry, QSizeF size, QSizeF minimum) const;
    void mountInlineDetail(NotchInlineDetail& detail, QSizeF size);
    void startMotion(const QRectF& from, const QRectF& to, double revealStarted, QSizeF velocity,
                     std::function<void(double)> progressed, std::function<void()> finished);
    void revealFromShelf(double p);
    void revealContent(double p);
    void returnFade(double p);
    void finishMount();
    // The mount of `view` has given the panel its size: the control saved in it (or one made anew
    // in its place, named `focusedName`) takes the keyboard.
    void focusGrownDetail(QWidget* view, const QString& focusedName);

    NotchInlineHost& m_host;
    NotchInlineDetailSurface& m_surface;
    std::vector<NotchInlineDetail> m_details;
    std::optional<NotchInlineReturn> m_inlineReturn;
    QPointer<QWidget> m_mountingInlineDetail;
    std::optional<NotchInlineMotion> m_motion;
    NotchScheduler::Handle m_displayLink = 0;
    NotchScheduler::Handle m_motionCompletion = 0;
    bool m_isReturningFromInline = false;
    // Keys pressed while the pages come back, for the control the keyboard lands on.
    NotchHeldKeys m_heldKeys;
};

} // namespace brevold
