// The inline detail stack against a fake controller and a fake inline surface: push rules,
// clamping, replacing and stacking, Back and the return to the shelf view, resize, flags, and the
// spring motion of the panel.

#include "app/notch/NotchInlineStack.h"
#include "platform/clock/Clock.h"
#include "tests/app/notch/NotchFakes.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using test::FakeScheduler;

// Lays out and paints nothing: it keeps the last values the stack set and counts the theme and
// focus calls, so a test can read back what was asked for. A shown view does really move into
// container, since the push rules depend on whether a view has a parent.
class FakeSurface final : public NotchInlineDetailSurface {
public:
    FakeSurface() : container(new QWidget) {}
    ~FakeSurface() override { delete container; }
    bool isSurfaceHidden() const override { return hidden; }
    void setSurfaceHidden(bool h) override { hidden = h; }
    void setShowsSurface(bool s) override { showsSurface = s; }
    void setSurfaceOpacity(double o) override { opacity = o; }
    void setContentAlpha(double a) override { contentAlpha = a; }
    void applyStateTheme() override { ++themes; }
    // With no insets given the previous ones stay, so a stack that wants the defaults back has to
    // pass them.
    void setDestination(QSizeF size, std::optional<QMarginsF> i) override {
        destination = size;
        if (i)
            insets = *i;
    }
    void showDetail(QWidget* view, const QString& t, const QString&) override {
        // The old view is taken out before the new one goes in. The onShow hook runs last, with
        // shown and title already set but still inside the push, so a test can look at the state
        // at that very moment.
        clearDetail();
        view->setParent(container);
        shown = view;
        title = t;
        if (onShow)
            onShow(view);
    }
    // The view is detached and not deleted, because the test owns it; left inside, it would be
    // deleted along with container.
    void clearDetail() override {
        if (shown)
            shown->setParent(nullptr);
        shown = nullptr;
        contentAlpha = 1;
    }
    void focusDetail(bool input, QWidget* preferred) override {
        ++focusRequests;
        lastFocusInput = input;
        lastPreferred = preferred;
    }
    void announceLayoutChanged() override {}
    QWidget* surfaceWidget() override { return container; }

    QWidget* container;
    bool hidden = true, showsSurface = true;
    double opacity = 1, contentAlpha = 1;
    int themes = 0, focusRequests = 0;
    bool lastFocusInput = false;
    QWidget* lastPreferred = nullptr;
    QSizeF destination;
    QMarginsF insets;
    // A view may be destroyed while it is shown. The QPointer then turns null, and clearDetail
    // leaves it alone instead of calling into freed memory.
    QPointer<QWidget> shown;
    QString title;
    std::function<void(QWidget*)> onShow;
};

// Answers the stack's questions from plain fields that a test sets, and records or counts the
// calls that would change the shelf. Most requests have no further effect: a deferred close, for
// one, is counted but leaves visible true, so the same host can take another push afterwards.
class FakeInlineHost final : public NotchInlineHost {
public:
    FakeInlineHost(FakeClock& c, FakeScheduler& s, double screenWidth = 1440, double screenHeight = 900)
        : clock(c), scheduler(s) {
        NotchScreen screen;
        screen.frame = QRectF(0, 0, screenWidth, screenHeight);
        screen.visibleFrame = QRectF(0, 0, screenWidth, screenHeight - 24);
        screen.builtIn = true;
        NotchScreenSnapshot snapshot;
        snapshot.screens.push_back(screen);
        snapshot.statusBarThickness = 24;
        // The geometry class of the app measures the made-up screen, so the frames the tests
        // expect and those the stack asks for come from the same calculation. The panel then
        // starts at the shelf's own frame.
        geometry = NotchBayGeometry::measure(snapshot);
        panel = shelfViewFrame();
    }
    bool inlineShelfVisible() override { return visible; }
    bool inlineShelfClosing() override { return closing; }
    bool inlineSessionAvailable() override { return available; }
    bool inlineToolSessionRunning() override { return toolSession; }
    bool inlineDropPanelVisible() override { return dropVisible; }
    std::optional<NotchBayGeometry> inlineGeometry() override { return geometry; }
    double inlineBackingScale() override { return scale; }
    bool reduceMotion() override { return reduced; }
    double mediaTime() override { return clock.now(); }
    NotchScheduler& inlineScheduler() override { return scheduler; }
    bool inlineFrameBlocked(const QRectF& frame) override { return blocked && blocked(frame); }
    ShelfSystemSurface forcedSystemSurface() override { return surface; }
    void holdBackFor(ShelfSystemSurface) override { ++holdBacks; }
    void closeDeferringFeedbackForInline() override { ++deferredCloses; }
    // Needs a geometry, since it reads through the optional. A push made while there is none
    // therefore has to be refused before it asks for a frame.
    QRectF shelfViewFrame() override { return geometry->shelfFrame(shelfSize, false); }
    QRectF currentPageShelfFrame() override { return geometry->shelfFrame(shelfSize, false); }
    QRectF shelfPanelFrame() override { return panel; }
    void setShelfPanelFrame(const QRectF& f) override {
        panel = f;
        // The whole row of frames is kept and not just the last, so a test can tell a resize that
        // did nothing from one that set the same frame again.
        frames.push_back(f);
    }
    void inlineMountStarted(const QRectF&) override { ++mounts; }
    void noteOldPageRegion(const QRectF&) override { ++oldRegions; }
    void clearOutsideSince() override { ++outsideClears; }
    void setShelfViewHidden(bool h) override { shelfHidden = h; }
    void setShelfViewAccessibilityHidden(bool) override {}
    void setShelfInlineReturnOpacity(std::optional<double> o) override { returnOpacity = o; }
    void setActiveDetailSurface(QWidget* s) override { activeSurface = s; }
    void setAcceptsShelfClicks(bool a) override { acceptsClicks = a; }
    void setShelfIgnoresMouseEvents(bool i) override { ignoresMouse = i; }
    void clearShelfFirstResponder() override {}
    void recalculateKeyViewLoop() override {}
    void updateShelfViewForReturn() override { ++shelfUpdates; }
    void relayoutShelfNow() override { ++relayouts; }
    void focusShelfDefaultControl() override { ++defaultFocus; }
    void announceShelfLayoutChanged() override {}
    QWidget* currentFocusedControl() override { return focused; }
    bool keyboardSession() override { return keyboard; }
    // Changes the session without counting, so keyboardEnds and keyboardBegins count only the two
    // calls below.
    void setKeyboardSession(bool on) override { keyboard = on; }
    void endKeyboardSessionAndResignKey() override {
        keyboard = false;
        ++keyboardEnds;
    }
    void beginKeyboardSessionForInline() override {
        keyboard = true;
        ++keyboardBegins;
    }
    void makeShelfKey(bool) override {}
    bool shelfIsKeyWindow() override { return false; }
    bool ownsKeyFocus() override { return true; }
    void returnKeyboardToPreviousApplication() override { ++keyboardReturns; }
    bool liesInShelfPanel(QWidget*) override { return true; }
    void notifyShelfPresentedIfShowingContent() override { ++presented; }
    std::optional<QMarginsF> insetsForDetail(QWidget* view) override {
        if (view == usageSummary)
            return QMarginsF(16, 48, 16, 16);
        return std::nullopt;
    }
    // toolFinder is null until a test sets it, so without the first check a null view would pass
    // for the tool finder.
    bool isToolFinder(QWidget* view) override { return view && view == toolFinder; }
    void refreshRevealedDetail(QWidget* view) override { refreshed.push_back(view); }

    FakeClock& clock;
    FakeScheduler& scheduler;
    std::optional<NotchBayGeometry> geometry;
    QSizeF shelfSize{380, 152};
    QRectF panel;
    std::vector<QRectF> frames;
    bool visible = true, closing = false, available = true, toolSession = false, dropVisible = false;
    bool reduced = false, keyboard = false;
    double scale = 2;
    std::function<bool(const QRectF&)> blocked;
    ShelfSystemSurface surface = ShelfSystemSurface::clear;
    int holdBacks = 0, deferredCloses = 0, mounts = 0, oldRegions = 0, outsideClears = 0, shelfUpdates = 0;
    int relayouts = 0, defaultFocus = 0, keyboardEnds = 0, keyboardBegins = 0, keyboardReturns = 0, presented = 0;
    bool shelfHidden = false, acceptsClicks = true, ignoresMouse = false;
    std::optional<double> returnOpacity;
    QWidget* activeSurface = nullptr;
    QWidget* focused = nullptr;
    QWidget* toolFinder = nullptr;
    QWidget* usageSummary = nullptr;
    std::vector<QWidget*> refreshed;
};

class InlineStack : public ::testing::Test {
protected:
    QWidget* makeView() {
        views.push_back(std::make_unique<QWidget>());
        return views.back().get();
    }
    // The callback given with each push notes its view in dismissed, so that list shows both which
    // details were dismissed and in what order.
    bool push(QWidget* view, QSizeF size, NotchInlineStack::PushOptions options = {}, const QString& title = {}) {
        return stack.presentInline(view, title, QStringLiteral("globe"), size, options,
                                   [this, view] { dismissed.push_back(view); });
    }
    // One second of fake time is more than a panel motion takes, so its finish has run when this
    // returns.
    void settle() { scheduler.advance(1); }

    // Members are built in the order they stand, so this has to come before surface, whose
    // constructor makes a QWidget and needs the application. The comma drops the returned
    // reference and leaves true.
    bool appReady = (test::shelfTestApp(), true);
    FakeClock clock;
    FakeScheduler scheduler{clock};
    FakeInlineHost host{clock, scheduler};
    FakeSurface surface;
    NotchInlineStack stack{host, surface};
    // Declared after surface, so the views are destroyed first and take themselves out of
    // container. The other way round, container would delete a view still shown and its unique_ptr
    // would delete it a second time.
    std::vector<std::unique_ptr<QWidget>> views;
    std::vector<QWidget*> dismissed;
};

TEST_F(InlineStack, PushIsRefusedWhileTheShelfCannotShowADetail) {
    struct Case {
        const char* name;
        std::function<void(FakeInlineHost&)> set;
    };
    const Case cases[] = {
        {"hidden", [](FakeInlineHost& h) { h.visible = false; }},
        {"closing", [](FakeInlineHost& h) { h.closing = true; }},
        {"unavailable", [](FakeInlineHost& h) { h.available = false; }},
        {"tool session", [](FakeInlineHost& h) { h.toolSession = true; }},
        {"drop panel", [](FakeInlineHost& h) { h.dropVisible = true; }},
        {"no geometry", [](FakeInlineHost& h) { h.geometry.reset(); }},
        {"blocked", [](FakeInlineHost& h) { h.blocked = [](const QRectF&) { return true; }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock localClock;
        FakeScheduler localScheduler(localClock);
        FakeInlineHost localHost(localClock, localScheduler);
        FakeSurface localSurface;
        NotchInlineStack localStack(localHost, localSurface);
        // The condition is broken only after the stack is built, so it has to be read at the push
        // and not kept from construction. Each case has a host of its own, so a single condition
        // explains each refusal.
        c.set(localHost);
        QWidget view;
        EXPECT_FALSE(localStack.presentInline(&view, {}, {}, QSizeF(400, 300), {}, {}));
        EXPECT_TRUE(localStack.isEmpty());
    }
    EXPECT_FALSE(push(makeView(), QSizeF(179, 400))) << "narrower than the 180-pt minimum";
    QWidget parent;
    auto* child = new QWidget(&parent);
    EXPECT_FALSE(push(child, QSizeF(400, 300))) << "a view that already has a superview";
}

TEST_F(InlineStack, TopViewAgainIsAcceptedUnchangedAndALowerOneRefused) {
    QWidget* a = makeView();
    QWidget* b = makeView();
    ASSERT_TRUE(push(a, QSizeF(400, 300)));
    ASSERT_TRUE(push(b, QSizeF(420, 320), {.stacked = true}));
    const int mounts = host.mounts;
    // By now b has container as its parent. The check for the top view must therefore come before
    // the one that refuses views with a parent. The new size and the missing stacked option are
    // ignored.
    EXPECT_TRUE(push(b, QSizeF(500, 500)));
    EXPECT_EQ(host.mounts, mounts);
    EXPECT_EQ(stack.top()->size, QSizeF(420, 320));
    // Without a parent, a can only be refused for being in the stack already.
    a->setParent(nullptr);
    EXPECT_FALSE(push(a, QSizeF(400, 300))) << "already lower in the stack";
    EXPECT_EQ(stack.details().size(), 2u);
}

TEST_F(InlineStack, SizesAreClampedPixelAlignedAndKeepTheShelfWhenAsked) {
    // A small screen: the detail gets the room below the notch.
    FakeClock smallClock;
    FakeScheduler smallScheduler(smallClock);
    FakeInlineHost small(smallClock, smallScheduler, 600, 400);
    FakeSurface smallSurface;
    NotchInlineStack smallStack(small, smallSurface);
    QWidget big;
    // 500 by 700 on a screen of 600 by 400: the width is within the limit of 584, but the height
    // has to give way.
    ASSERT_TRUE(smallStack.presentInline(&big, {}, {}, QSizeF(500, 700), {}, {}));
    const QSizeF clamped = smallStack.top()->size;
    EXPECT_LE(clamped.width(), 600 - 16);
    EXPECT_LT(clamped.height(), 400);
    EXPECT_EQ(small.geometry->clampedInlineSize(QSizeF(500, 700)), clamped);

    host.scale = 2;
    // At two device pixels per point, 400.3 is 800.6 pixels, cut to 800 and so 400 points; 300.8
    // is 601.6, cut to 601 and so 300.5. Rounding to the nearest pixel would give 400.5 and 301.
    ASSERT_TRUE(push(makeView(), QSizeF(400.3, 300.8)));
    EXPECT_EQ(stack.top()->size, QSizeF(400, 300.5)) << "floor to device pixels";

    NotchInlineStack::PushOptions keep;
    keep.keepsHeight = true;
    host.shelfSize = QSizeF(380, 400);
    // Empties the stack, so the next push opens from the shelf, now 400 high, and not over the
    // detail above.
    stack.takeAllForClose();
    ASSERT_TRUE(push(makeView(), QSizeF(300, 200), keep));
    // Only the height is kept: the 200 asked for is raised to the shelf's 400, while the width
    // stays 300 although the shelf is 380 wide. The minimum of 0 by 400 says the same.
    EXPECT_EQ(stack.top()->size, QSizeF(300, 400));
    EXPECT_EQ(stack.top()->minimumSize, QSizeF(0, 400));
}

TEST_F(InlineStack, ReplacingDismissesOldDetailsTopFirstAfterTheNewOneShows) {
    QWidget* a = makeView();
    QWidget* b = makeView();
    QWidget* c = makeView();
    ASSERT_TRUE(push(a, QSizeF(400, 300)));
    ASSERT_TRUE(push(b, QSizeF(400, 300), {.stacked = true}));
    // Runs while c is being shown, when neither old detail may have been dismissed yet. A
    // dismissal callback thus finds the new detail already in place.
    surface.onShow = [this](QWidget* v) { EXPECT_TRUE(dismissed.empty()) << "dismissed before " << v; };
    ASSERT_TRUE(push(c, QSizeF(400, 300)));
    surface.onShow = nullptr;
    EXPECT_EQ(dismissed, (std::vector<QWidget*>{b, a}));
    ASSERT_EQ(stack.details().size(), 1u);
    EXPECT_EQ(stack.top()->view, c);
}

TEST_F(InlineStack, ToolFinderStaysBelowAndBackReturnsToIt) {
    QWidget* finder = makeView();
    host.toolFinder = finder;
    QWidget* summary = makeView();
    ASSERT_TRUE(push(finder, QSizeF(436, 300)));
    settle();
    // Pushed without the stacked option, which would replace any ordinary detail. Over the tool
    // finder it stacks all the same, so nothing is dismissed.
    ASSERT_TRUE(push(summary, QSizeF(380, 250)));
    ASSERT_EQ(stack.details().size(), 2u);
    EXPECT_TRUE(dismissed.empty());
    settle();
    stack.popInlineDetail();
    EXPECT_EQ(dismissed, std::vector<QWidget*>{summary});
    ASSERT_EQ(stack.details().size(), 1u);
    EXPECT_EQ(surface.shown, finder);
    // The finder was covered for a while, so it is refreshed when Back brings it out again.
    EXPECT_EQ(host.refreshed, std::vector<QWidget*>{finder});
    settle();
    // The panel goes back to the size kept with the finder's entry, 436 by 300, and not to the
    // shelf's.
    EXPECT_EQ(host.panel, host.geometry->shelfFrame(stack.top()->size, false));
}

TEST_F(InlineStack, OpeningRevealsFromTheShelfAndBackReturnsToIt) {
    QWidget* a = makeView();
    // The control that has the focus before the push is what inlineReturnControl has to remember.
    // It is set first because showing the detail moves the focus on.
    host.focused = makeView();
    host.keyboard = true;
    ASSERT_TRUE(push(a, QSizeF(400, 300), {.focusesInput = true}));
    EXPECT_TRUE(stack.hasMotion());
    EXPECT_FALSE(host.shelfHidden) << "the shelf view fades while the detail reveals";
    // While the reveal runs the shelf view still shows through, so the detail paints no surface of
    // its own. Both flags change over at the end of the motion, checked after settle.
    EXPECT_FALSE(surface.showsSurface);
    ASSERT_TRUE(stack.inlineReturn().has_value());
    EXPECT_EQ(stack.inlineReturnControl(), host.focused);
    EXPECT_EQ(surface.focusRequests, 1);
    EXPECT_TRUE(surface.lastFocusInput);
    settle();
    EXPECT_FALSE(stack.hasMotion());
    EXPECT_TRUE(host.shelfHidden);
    EXPECT_TRUE(surface.showsSurface);
    EXPECT_EQ(surface.opacity, 1);
    EXPECT_EQ(host.panel, host.geometry->shelfFrame(QSizeF(400, 300), false));

    stack.popInlineDetail();
    // Back from the last detail is a motion too. The panel ignores the mouse until it ends, and
    // the flag has to be cleared then, or the shelf would take no more clicks.
    EXPECT_TRUE(stack.isReturning());
    EXPECT_TRUE(host.ignoresMouse) << "no clicks during the return";
    EXPECT_EQ(host.shelfUpdates, 1);
    settle();
    EXPECT_FALSE(stack.isReturning());
    EXPECT_TRUE(surface.hidden);
    EXPECT_FALSE(host.ignoresMouse);
    EXPECT_EQ(host.panel, host.currentPageShelfFrame());
    EXPECT_TRUE(host.keyboard) << "the keyboard session of the shelf comes back";
    EXPECT_EQ(host.presented, 1);
    EXPECT_EQ(dismissed, std::vector<QWidget*>{a});
    // The remembered return state is used up, so a later push has to note it afresh.
    EXPECT_FALSE(stack.inlineReturn().has_value());
}

TEST_F(InlineStack, BackWhenTheShelfFrameIsBlockedClosesKeepingFeedback) {
    ASSERT_TRUE(push(makeView(), QSizeF(400, 300)));
    settle();
    const QRectF shelfFrame = host.currentPageShelfFrame();
    // Blocks the shelf's frame and no other, so the detail's own frame is still allowed.
    host.blocked = [shelfFrame](const QRectF& f) { return f == shelfFrame; };
    stack.popInlineDetail();
    EXPECT_EQ(host.deferredCloses, 1);
    EXPECT_FALSE(stack.isReturning());
    // The detail is dismissed although no return motion runs; its callback must not depend on one.
    EXPECT_EQ(dismissed.size(), 1u);

    // A system surface found by the probe holds back instead.
    host.blocked = nullptr;
    ASSERT_TRUE(push(makeView(), QSizeF(400, 300)));
    host.surface = ShelfSystemSurface::priority;
    // No settle since the push, so Back comes during the opening motion here. The detail still has
    // to be dismissed once.
    stack.popInlineDetail();
    EXPECT_EQ(host.holdBacks, 1);
    EXPECT_EQ(dismissed.size(), 2u);
}

TEST_F(InlineStack, ResizeRules) {
    QWidget* a = makeView();
    ASSERT_TRUE(push(a, QSizeF(400, 300)));
    // During the opening motion the reveal keeps running towards the new size.
    clock.advance(0.05);
    const int oldRegions = host.oldRegions;
    stack.resizeInline(a, QSizeF(400, 360));
    EXPECT_EQ(host.oldRegions, oldRegions + 1);
    ASSERT_TRUE(stack.hasMotion());
    // The resize sets a new motion in place of the running one. The step and finish callbacks have
    // to go along with it, because the finish is what hides the shelf view; without them the shelf
    // would stay visible behind the detail.
    EXPECT_TRUE(static_cast<bool>(stack.motion()->progressed)) << "the reveal is carried over";
    settle();
    EXPECT_TRUE(host.shelfHidden) << "the carried finish still completed the mount";
    EXPECT_EQ(host.panel, host.geometry->shelfFrame(QSizeF(400, 360), false));
    EXPECT_EQ(surface.destination, QSizeF(400, 360));

    // No motion is left at this point, so one more frame would mean that the resize to the same
    // size had started something.
    const size_t frames = host.frames.size();
    stack.resizeInline(a, QSizeF(400, 360));
    EXPECT_EQ(host.frames.size(), frames) << "resizing to the current size does nothing";
    stack.resizeInline(makeView(), QSizeF(500, 500));
    EXPECT_EQ(stack.top()->size, QSizeF(400, 360)) << "only the top detail resizes";

    // Checked without settle: the frame has to be set within the call itself.
    host.reduced = true;
    stack.resizeInline(a, QSizeF(300, 200));
    EXPECT_FALSE(stack.hasMotion()) << "Reduce Motion: at once";
    EXPECT_EQ(host.panel, host.geometry->shelfFrame(QSizeF(300, 200), false));
}

TEST_F(InlineStack, UsageSummaryTakesItsOwnInsets) {
    QWidget* summary = makeView();
    host.usageSummary = summary;
    ASSERT_TRUE(push(summary, QSizeF(380, 250)));
    EXPECT_EQ(surface.insets, QMarginsF(16, 48, 16, 16));
    // Replaces the summary. The host gives no insets for this view, and the fake surface keeps the
    // old ones when it gets none, so the stack has to pass the default insets itself or 16, 48,
    // 16, 16 would stay.
    ASSERT_TRUE(push(makeView(), QSizeF(380, 250)));
    EXPECT_EQ(surface.insets, kInlineDefaultInsets);
}

TEST_F(InlineStack, FlagsAndCloseOrder) {
    QWidget* a = makeView();
    QWidget* b = makeView();
    ASSERT_TRUE(push(a, QSizeF(400, 300)));
    ASSERT_TRUE(push(b, QSizeF(400, 300), {.stacked = true}));
    host.keyboard = true;
    // The detail a is in the stack but covered. Its call must not end the keyboard session either,
    // which the count of one after both calls shows.
    stack.setInlineReading(true, a);
    EXPECT_FALSE(stack.topReading()) << "only the top detail";
    stack.setInlineReading(true, b);
    EXPECT_TRUE(stack.topReading());
    // Reading gives up the keyboard session, so the detail has to remember that there was one.
    // Turning reading off uses this to decide whether to begin it again.
    EXPECT_TRUE(stack.top()->hadKeyboard);
    EXPECT_FALSE(host.keyboard);
    EXPECT_EQ(host.keyboardEnds, 1);
    stack.setInlineReading(false, b);
    EXPECT_TRUE(host.keyboard) << "the detail that had the keyboard takes it again";

    stack.setInlineHeld(true, b);
    EXPECT_TRUE(stack.topHeld());
    const int clears = host.outsideClears;
    stack.setInlineHeld(false, b);
    // This flag was never turned on, yet turning it off clears the outside time as well, so the
    // two calls add 2.
    stack.setInlineKeepsWorkVisible(false, b);
    EXPECT_EQ(host.outsideClears, clears + 2);

    bool showing = false;
    // Hands the details over to the caller and leaves the stack empty. The argument, which may be
    // left out, tells whether a detail was showing.
    std::vector<NotchInlineDetail> taken = stack.takeAllForClose(&showing);
    EXPECT_TRUE(showing);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].view, b) << "top first";
    EXPECT_EQ(taken[1].view, a);
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_TRUE(surface.hidden);
    EXPECT_FALSE(host.shelfHidden);
    // The opening motion was never settled in this test, so taking the details has to stop it and
    // bring the shelf view back at once.
    EXPECT_FALSE(stack.hasMotion());
}

TEST(InlineMotion, NeverOvershootsAndKeepsTheWidthEven) {
    struct Case {
        QRectF from, to;
        QSizeF velocity;
    } const cases[] = {
        {QRectF(500, 500, 380, 152), QRectF(480, 400, 436, 388), QSizeF(0, 0)},
        {QRectF(480, 400, 436, 388), QRectF(530, 600, 380, 152), QSizeF(0, 0)},
        {QRectF(500, 500, 380, 152), QRectF(480, 400, 436, 388), QSizeF(4000, -3000)}, // redirected
    };
    // The third case starts with the speed of an interrupted motion: the width grows fast while
    // the height still shrinks, away from its target. The frame must stay between the two sizes
    // even so.
    for (const Case& c : cases) {
        NotchInlineMotion m{c.from, c.to, 0, 0, c.velocity, {}, {}};
        for (double t = 0; t < NotchInlineStack::kMotionDuration; t += 0.004) {
            const QRectF f = inlineMotionFrame(m, t);
            // Rounding the width to an even number can move it by up to 1, hence the margin. The
            // height is not rounded that way and gets none.
            EXPECT_GE(f.width(), std::min(c.from.width(), c.to.width()) - 1);
            EXPECT_LE(f.width(), std::max(c.from.width(), c.to.width()) + 1);
            EXPECT_GE(f.height(), std::min(c.from.height(), c.to.height()));
            EXPECT_LE(f.height(), std::max(c.from.height(), c.to.height()));
            // Half of an even width is a whole number, so the left edge does not land on half
            // points while the panel stays centred.
            EXPECT_EQ(std::fmod(f.width(), 2.0), 0) << f.width();
            // Only the size moves on the spring; the place comes from the target at every step. In
            // the first case the upper edge is at 400 + 388 = 788 from the start, so at a height
            // of 152 the y is 636, not the 500 of the starting frame.
            EXPECT_DOUBLE_EQ(f.y() + f.height(), c.to.y() + c.to.height()) << "grows from the top";
            EXPECT_DOUBLE_EQ(f.x() + f.width() / 2, c.to.x() + c.to.width() / 2) << "centred";
        }
    }
}

// The arguments are the distance to go, the speed at the start and the time. At time 0 nothing has
// been covered and the speed is the one given, so a motion that is redirected goes on without a
// jump.
TEST(InlineMotion, SpringStartsAtRestWithItsVelocityAndSettles) {
    EXPECT_DOUBLE_EQ(NotchInlineSpring::value(100, 0, 0), 0);
    EXPECT_DOUBLE_EQ(NotchInlineSpring::velocity(100, 250, 0), 250);
    // After 0.24 seconds up to 2.5 of 100 may still be missing; only much later is the rest gone.
    EXPECT_NEAR(NotchInlineSpring::value(100, 0, 0.24), 100, 2.5);
    EXPECT_NEAR(NotchInlineSpring::value(100, 0, 2), 100, 1e-6);
}

} // namespace
} // namespace brevold
