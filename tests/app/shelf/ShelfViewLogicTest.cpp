/*
 * Checks the decisions behind the shelf's view with plain values, without building the view. It
 * covers which page is next, when scrolling changes the page, the Korean file counts, the outline
 * of the surface and the frames of its parts. The scroll tracker remembers earlier events, so a
 * sequence must go to one tracker in time order, and each test or case starts a new one. A page
 * step is +1 for the next page and -1 for the previous one; movement to the left, a negative
 * delta, gives +1.
 */
#include "app/shelf/ShelfViewLogic.h"

#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSurface.h"
#include "ShelfTestSupport.h"

#include <gtest/gtest.h>

namespace brevold {
namespace {

using Page = NotchShelfPage;

// A step past either end gives nullopt rather than the page at the other end. So does a start page
// that is not in the list, as with codex here.
TEST(ShelfTabs, NeighbourPagesDoNotWrap) {
    const QList<NotchShelfPage> three{Page::dashboard, Page::tray, Page::tools};
    EXPECT_EQ(shelfNeighbourPage(three, Page::dashboard, 1), Page::tray);
    EXPECT_EQ(shelfNeighbourPage(three, Page::tray, 1), Page::tools);
    EXPECT_EQ(shelfNeighbourPage(three, Page::tools, -1), Page::tray);
    EXPECT_EQ(shelfNeighbourPage(three, Page::dashboard, -1), std::nullopt);
    EXPECT_EQ(shelfNeighbourPage(three, Page::tools, 1), std::nullopt);
    EXPECT_EQ(shelfNeighbourPage(three, Page::codex, 1), std::nullopt);
}

// The override has three states: unset follows the provider flags, false hides the tab although a
// provider is shown, and true shows it with none. The tab sits between tray and tools. A request
// for a hidden usage page ends on the dashboard.
TEST(ShelfTabs, UsageTabFollowsFlagsAndOverride) {
    NotchShelfState state;
    EXPECT_EQ(state.pages(), (QList<NotchShelfPage>{Page::dashboard, Page::tray, Page::tools}));
    EXPECT_EQ(state.effectivePage(Page::codex), Page::dashboard);
    state.showsAntigravity = true;
    EXPECT_EQ(state.pages(), (QList<NotchShelfPage>{Page::dashboard, Page::tray, Page::codex, Page::tools}));
    state.usageTabOverride = false;
    EXPECT_FALSE(state.pages().contains(Page::codex));
    state.showsAntigravity = false;
    state.usageTabOverride = true;
    EXPECT_TRUE(state.pages().contains(Page::codex));
}

using Scroll = ShelfScrollTracker;

TEST(ShelfScroll, OneTrackpadGestureChangesThePageOnce) {
    Scroll tracker;
    std::vector<int> steps;
    auto feed = [&](Scroll::Phase phase, double dx) {
        // In the order used here, the fields are the phase, the momentum flag, the horizontal and
        // vertical deltas, and a flag that is true for trackpad events and false for classic wheel
        // ones.
        const auto result = tracker.handle({phase, false, dx, 0, true});
        // Each event of a horizontal gesture is swallowed, those after the page change too, so the
        // rest of a swipe does not scroll something else.
        EXPECT_EQ(result.outcome, Scroll::Outcome::swallowed);
        if (result.step) steps.push_back(*result.step);
    };
    // A 30-point swipe to the left in one gesture.
    feed(Scroll::Phase::began, -10);
    feed(Scroll::Phase::changed, -10);
    feed(Scroll::Phase::changed, -10);
    tracker.handle({Scroll::Phase::ended, false, 0, 0, true});
    EXPECT_EQ(steps, (std::vector<int>{1}));
    // A second gesture changes it again, the other way.
    feed(Scroll::Phase::began, 15);
    feed(Scroll::Phase::changed, 15);
    EXPECT_EQ(steps, (std::vector<int>{1, -1}));
}

TEST(ShelfScroll, ClassicWheelStepsOnEveryEventOfTwoPoints) {
    Scroll tracker;
    // Without phases there is no gesture to wait for, so two equal events give two steps. Exactly
    // 2 points are enough, while 1.5 are not.
    EXPECT_EQ(tracker.handle({Scroll::Phase::none, false, -3, 0, false}).step, 1);
    EXPECT_EQ(tracker.handle({Scroll::Phase::none, false, -3, 0, false}).step, 1);
    EXPECT_EQ(tracker.handle({Scroll::Phase::none, false, 1.5, 0, false}).step, std::nullopt);
    EXPECT_EQ(tracker.handle({Scroll::Phase::none, false, 2, 0, false}).step, -1);
}

TEST(ShelfScroll, VerticalAndMomentumEventsAreLeftAlone) {
    Scroll tracker;
    EXPECT_EQ(tracker.handle({Scroll::Phase::none, false, 3, 5, false}).outcome, Scroll::Outcome::notHandled);
    EXPECT_EQ(tracker.handle({Scroll::Phase::changed, true, 40, 0, true}).outcome, Scroll::Outcome::notHandled);
    // Equal deltas do not count as horizontal: the sideways part has to be larger than the
    // vertical one.
    EXPECT_EQ(tracker.handle({Scroll::Phase::changed, false, 4, 4, true}).outcome, Scroll::Outcome::notHandled);
}

// One wheel event: time (ms), angle delta, pixel delta.
struct Wheel {
    quint64 at;
    QPoint angle;
    QPoint pixel;
};
using Wheels = std::vector<Wheel>;

// A two-finger swipe as the xcb platform delivers a libinput touchpad: no phases, no pixel delta,
// 8 angle units per touchpad unit (so mostly not whole 120-unit notches, now and then one by
// chance), an event every `everyMs`. `xs` and `ys` are cycled.
Wheels touchpadSwipe(quint64 start, int events, quint64 everyMs, const std::vector<int>& xs, const std::vector<int>& ys = {0}) {
    Wheels out;
    // With 4 values in `xs`, event 4 uses the first one again. `ys` is cycled by its own length,
    // so the two patterns can drift against each other.
    for (int i = 0; i < events; ++i)
        out.push_back({start + quint64(i) * everyMs, QPoint(xs[i % xs.size()], ys[i % ys.size()]), QPoint()});
    return out;
}

// Joins two runs of events in the order given and does not shift their times, so the second run's
// start must already lie after the first run's last event.
Wheels operator+(Wheels a, const Wheels& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ShelfScroll, PhaselessTouchpadSwipesChangeThePageOncePerSwipe) {
    const std::vector<int> slow{-16, -8, -24, -16};
    const std::vector<int> jitter{3, -5, 0, 4, -2};
    // The 360, 240, 480 and 120 are whole multiples of a wheel notch. They follow a 96, which is
    // not, so they still belong to a swipe and must not step one by one.
    const std::vector<int> fastRight{96, 232, 360, 240, 480, 312, 200, 120, 64, 24, 8, 8};
    const struct {
        const char* name;
        Wheels events;
        std::vector<int> steps;
    } cases[] = {
        {"a slow swipe left (0.5 s, 2 points an event)", touchpadSwipe(1000, 40, 12, slow, jitter), {1}},
        {"a fast swipe right, whole notches among its deltas", touchpadSwipe(1000, 12, 7, fastRight), {-1}},
        {"two swipes 300 ms apart", touchpadSwipe(1000, 20, 10, slow) + touchpadSwipe(1490, 20, 10, slow), {1, 1}},
        {"one swipe with a 100 ms stall", touchpadSwipe(1000, 10, 10, slow) + touchpadSwipe(1190, 30, 10, slow), {1}},
        {"a swipe back within the same touch", touchpadSwipe(1000, 10, 10, {-40}) + touchpadSwipe(1100, 10, 10, {40}), {1}},
        {"a vertical swipe", touchpadSwipe(1000, 30, 10, {4, -3}, {-40, -56}), {}},
        {"a touchpad with pixel deltas", Wheels(20, Wheel{0, QPoint(-16, 0), QPoint(-2, 0)}), {1}},
        {"wheel notches 200 ms apart", touchpadSwipe(1000, 3, 200, {-120}), {1, 1, 1}},
        {"wheel notches 20 ms apart", touchpadSwipe(1000, 3, 20, {120}), {-1, -1, -1}},
    };
    // Time tells the swipes apart. Twenty events 10 ms apart from 1000 end at 1190, so a start at
    // 1490 leaves 300 ms and counts as a new swipe. Ten events end at 1090, so a start at 1190
    // leaves 100 ms and continues the old one. Whole notches step each time, even 20 ms apart.
    for (const auto& c : cases) {
        // The clock starts again at 0 for each case, so a tracker kept from the case before would
        // see time run backwards.
        Scroll tracker;
        std::vector<int> steps;
        quint64 clock = 0;
        for (const Wheel& w : c.events) {
            clock = w.pixel.isNull() ? w.at : clock + 10; // the pixel case carries no times of its own
            if (const auto step = tracker.handleWheel(Qt::NoScrollPhase, w.pixel, w.angle, clock, 3).step)
                steps.push_back(*step);
        }
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

TEST(ShelfFilesTexts, CountsAndAccessibilityValues) {
    // The expected strings are Korean, so the language is set before the first text is asked for.
    test::useKoreanForShelfTests();
    EXPECT_EQ(shelfTrayCountText(0), "비어 있음");
    // Counts below zero read as zero. The visible text then says that the tray is empty, while the
    // accessibility value still names the number 0.
    EXPECT_EQ(shelfTrayCountText(-4), "비어 있음");
    EXPECT_EQ(shelfTrayCountText(1), "파일 1개");
    EXPECT_EQ(shelfTrayCountText(3), "파일 3개");
    EXPECT_EQ(shelfTrayAccessibilityValue(0), "보관 중인 파일 0개");
    EXPECT_EQ(shelfTrayAccessibilityValue(-2), "보관 중인 파일 0개");
    EXPECT_EQ(shelfTrayAccessibilityValue(1), "보관 중인 파일 1개");
    EXPECT_EQ(shelfFileCountText(1), "파일 1개");
}

TEST(ShelfSurfacePath, RoundedAndEmpty) {
    EXPECT_TRUE(shelfSurfacePath(QRectF()).isEmpty());
    EXPECT_TRUE(shelfSurfacePath(QRectF(10, 10, 0, 50)).isEmpty());
    const QPainterPath path = shelfSurfacePath(QRectF(0, 0, 380, 152));
    // Rounding takes away the corners but must leave the bounding box as large as the rectangle.
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 380, 152));
    EXPECT_TRUE(path.contains(QPointF(190, 76)));
    EXPECT_TRUE(path.contains(QPointF(190, 1)));     // along the top edge
    EXPECT_FALSE(path.contains(QPointF(1, 1)));      // the rounded corner is cut away
    EXPECT_FALSE(path.contains(QPointF(378.5, 150.5)));
    // A thin surface rounds to half its height: the ends are cut, the middle is full.
    const QPainterPath thin = shelfSurfacePath(QRectF(0, 0, 100, 10));
    EXPECT_TRUE(thin.contains(QPointF(50, 5)));
    // With a radius of 5 the corner's circle is centred at (5, 5). The point (0.5, 0.5) is about
    // 6.4 away from there and so lies outside.
    EXPECT_FALSE(thin.contains(QPointF(0.5, 0.5)));
}

TEST(ShelfFrames, FrameFromTopInBothOrientations) {
    const QRectF bounds(0, 0, 200, 100);
    EXPECT_EQ(frameFromTop(bounds, true, 5, 10, 50, 20), QRectF(5, 10, 50, 20));
    // When y grows upwards, the distance from the top is converted: 100 - 10 - 20 = 70. The origin
    // of the bounds counts too: in the last case the top is at 40 + 60 = 100, which gives 100 - 0
    // - 10 = 90. Negative sizes become 0.
    EXPECT_EQ(frameFromTop(bounds, false, 5, 10, 50, 20), QRectF(5, 70, 50, 20));
    EXPECT_EQ(frameFromTop(bounds, true, 5, 10, -3, -1), QRectF(5, 10, 0, 0));
    EXPECT_EQ(frameFromTop(QRectF(0, 40, 10, 60), false, 0, 0, 10, 10), QRectF(0, 90, 10, 10));
}

TEST(ShelfFrames, ComfortableLayoutOfTheFilesPage) {
    // Files page, comfortable, three tabs, a 480-pt wide view.
    const ShelfViewFrames f = shelfViewFrames(480, QSizeF(380, 152), 152, NotchShelfDensity::comfortable, 3, 0);
    // The content is centred in the view: (480 - 380) / 2 = 50. The frames after it are measured
    // from the content's own corner, the tabs from the navigation bar, and the tray's parts and
    // buttons from the page.
    EXPECT_EQ(f.content, QRectF(50, 0, 380, 152));
    EXPECT_EQ(f.settings, QRectF(380 - 21 - 28, 13, 28, 31));
    EXPECT_EQ(f.pin, QRectF(380 - 21 - 59, 13, 28, 31));
    EXPECT_EQ(f.navigation, QRectF(21, 13, 380 - 42 - 64, 31));
    ASSERT_EQ(f.tabs.size(), 3);
    // The navigation bar is 274 wide and keeps 3 free at both ends; the tabs share the rest
    // without gaps, about 89.3 each.
    const double each = (274 - 6) / 3.0;
    EXPECT_EQ(f.tabs[0], QRectF(3, 3, each, 25));
    EXPECT_EQ(f.tabs[2], QRectF(3 + 2 * each, 3, each, 25));
    EXPECT_EQ(f.page, QRectF(21, 52, 338, 100));
    EXPECT_EQ(f.feedback, QRectF(28, 149, 324, 31));
    EXPECT_EQ(f.openTray, QRectF(0, 0, 338, 48));
    EXPECT_EQ(f.trayIconPlate, QRectF(4, 12.5, 23, 23));
    EXPECT_EQ(f.trayTitle, QRectF(31, 7, 278, 19));
    EXPECT_EQ(f.trayCount, QRectF(31, 26, 278, 15));
    // Two buttons with a gap of 8 share the page's width: (338 - 8) / 2 = 165, and the second
    // starts at 165 + 8 = 173.
    EXPECT_EQ(f.chooseFiles, QRectF(0, 56, 165, 28));
    EXPECT_EQ(f.pasteFiles, QRectF(173, 56, 165, 28));
}

TEST(ShelfFrames, CompactUsagePageAndClampedSizes) {
    const ShelfViewFrames f = shelfViewFrames(350, QSizeF(350, 198), 162, NotchShelfDensity::compact, 4, 2);
    EXPECT_EQ(f.usagePage, QRectF(17, 49, 316, 2 * 38 + 25));
    // The feedback sits 3 above the height given as the third argument, 162 - 3 = 159, and does
    // not follow the 198 of the enlarged target.
    EXPECT_EQ(f.feedback.y(), 159);
    EXPECT_EQ(f.chooseFiles, QRectF(0, 49, 155, 26));
    // A degenerate target never yields negative sizes.
    const ShelfViewFrames tiny = shelfViewFrames(10, QSizeF(10, 0), 0, NotchShelfDensity::comfortable, 3, 0);
    EXPECT_EQ(tiny.navigation.width(), 0);
    EXPECT_EQ(tiny.page.height(), 0);
    EXPECT_EQ(tiny.trayTitle.width(), 0);
}

} // namespace
} // namespace brevold
