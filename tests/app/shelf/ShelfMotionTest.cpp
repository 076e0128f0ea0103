/*
 * Drives ShelfMotion by hand: time moves only when a test advances the fake clock, and the motion
 * only when it calls step(). A test names the state and a completion with setExpanded(), then
 * start() chooses between jumping to the end, springing and fading, and frames are stepped while
 * needsFrames() holds. The spring tests call the free functions that do the arithmetic, and some
 * motion tests use stepShelfSpring() again to work out the expected value.
 */
#include "app/shelf/ShelfMotion.h"

#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brevold {
namespace {

// The motion holds the clock's address and a lambda that reads `target`, so both are declared
// before it and outlive it. A test that assigns `target` changes the open size the motion gets
// when it next asks.
struct MotionFixture : ::testing::Test {
    FakeClock clock{100};
    QSizeF target{380, 152};
    ShelfMotion motion{&clock, [this] { return target; }};
    int shapeChanges = 0;

    void SetUp() override { motion.onShapeChanged = [this] { ++shapeChanges; }; }

    // Steps frames of `dt` until the motion stops; returns the number of frames.
    int runFrames(double dt, int limit = 1000) {
        // The limit ends the loop for a motion that never settles, so the test fails on its
        // expectations instead of hanging.
        int frames = 0;
        while (motion.needsFrames() && frames < limit) {
            clock.advance(dt);
            motion.step();
            ++frames;
        }
        return frames;
    }
};

TEST(ShelfSpringMaths, ClosedFormCriticallyDampedStep) {
    ShelfSpring spring{0, 0};
    stepShelfSpring(spring, 100, 1.0 / 60);
    // x = -100, k = -2600, e = exp(-26/60): value = 100 + e(-100 - 2600/60), velocity = e(2600·26/60).
    const double e = std::exp(-26.0 / 60);
    // With e about 0.648, the value is 100 - 0.648 * 143.33, about 7.07, and the velocity about
    // 730 per second.
    EXPECT_NEAR(spring.value, 100 + e * (-100 - 2600.0 / 60), 1e-9);
    EXPECT_NEAR(spring.velocity, e * (2600.0 * 26 / 60), 1e-9);
    // A spring at rest on its target stays there.
    ShelfSpring rest{50, 0};
    stepShelfSpring(rest, 50, 1.0 / 30);
    EXPECT_EQ(rest, (ShelfSpring{50, 0}));
}

// Distance and speed must both be small: 0.31 away passes and 0.33 does not, while a speed of
// exactly 8 is already too fast. Speed counts by magnitude, so -8.5 fails too.
TEST(ShelfSpringMaths, SettleNeedsBothDistanceAndSpeed) {
    EXPECT_TRUE(shelfSpringSettled({100.31, 7.9}, 100));
    EXPECT_FALSE(shelfSpringSettled({100.33, 0}, 100));
    EXPECT_FALSE(shelfSpringSettled({100, 8}, 100));
    EXPECT_FALSE(shelfSpringSettled({100, -8.5}, 100));
}

// Width ramps from 87 % to 99 % of the target and height from 83 % to 98 %, and the smaller ramp
// decides. At 93 % width the ramp is halfway, and a height beyond its target counts as full. An
// empty target gives 0.
TEST(ShelfSpringMaths, ContentOpacityThresholds) {
    const QSizeF t(400, 200);
    EXPECT_DOUBLE_EQ(shelfContentOpacity(0.87 * 400, 200, t), 0);       // width not yet at 87 %
    EXPECT_DOUBLE_EQ(shelfContentOpacity(400, 0.83 * 200, t), 0);       // height not yet at 83 %
    EXPECT_DOUBLE_EQ(shelfContentOpacity(0.99 * 400, 0.98 * 200, t), 1);
    EXPECT_DOUBLE_EQ(shelfContentOpacity(400, 200, t), 1);
    // Halfway along the smaller of the two ramps: smoothstep(0.5) = 0.5.
    EXPECT_NEAR(shelfContentOpacity(0.93 * 400, 400, t), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(shelfContentOpacity(10, 10, QSizeF(0, 0)), 0);
}

TEST(ShelfSpringMaths, SurfaceRectIsTopCentred) {
    const QRectF bounds(0, 0, 480, 608); // y up: the top edge is y = 608
    // Centred: x = (480 - 380) / 2 = 50. Hanging from the top edge: y = 608 - 152 = 456. Negative
    // sizes, as a spring could give, count as 0.
    EXPECT_EQ(shelfSurfaceRect(bounds, 380, 152), QRectF(50, 456, 380, 152));
    EXPECT_EQ(shelfSurfaceRect(bounds, 78, 0), QRectF(201, 608, 78, 0));
    EXPECT_EQ(shelfSurfaceRect(bounds, -5, -1), QRectF(240, 608, 0, 0));
}

TEST(ShelfSpringMaths, EaseOutCurve) {
    EXPECT_NEAR(shelfEaseOut(0), 0, 1e-9);
    EXPECT_NEAR(shelfEaseOut(1), 1, 1e-9);
    EXPECT_GT(shelfEaseOut(0.5), 0.5); // ease-out is ahead of linear
    EXPECT_LT(shelfEaseOut(0.25), shelfEaseOut(0.5));
}

TEST_F(MotionFixture, StartsCollapsedAsATopLine) {
    EXPECT_EQ(motion.width(), (ShelfSpring{78, 0}));
    EXPECT_EQ(motion.height(), (ShelfSpring{0, 0}));
    // While collapsed the springs aim at the 78-wide line, not at the size the lambda returns.
    EXPECT_EQ(motion.springTarget(), QSizeF(78, 0));
}

TEST_F(MotionFixture, ExpandingWithoutAnimationOrVisibilityEndsAtOnce) {
    for (auto [animated, visible] : {std::pair{false, true}, std::pair{true, false}}) {
        int completions = 0;
        // The state is toggled, so the first pass opens without animation and the second closes
        // while not visible.
        motion.setExpanded(!motion.isExpanded(), [&] { ++completions; });
        motion.start(animated, visible, false);
        EXPECT_EQ(completions, 1);
        EXPECT_FALSE(motion.needsFrames());
        EXPECT_EQ(motion.width().value, motion.springTarget().width());
        EXPECT_EQ(motion.height().value, motion.springTarget().height());
    }
}

TEST_F(MotionFixture, SpringsOpenAndSettleThenCompleteOnce) {
    int completions = 0;
    motion.setExpanded(true, [&] { ++completions; });
    motion.start(true, true, false);
    ASSERT_TRUE(motion.isSpringing());
    // The height has the last 0.3 of 152 and the width of 302 to lose, which takes about 0.35 s,
    // or some 22 frames.
    const int frames = runFrames(1.0 / 60);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(motion.needsFrames());
    // Compared exactly: settling puts the spring on its target with zero speed, not merely within
    // the tolerance.
    EXPECT_EQ(motion.width(), (ShelfSpring{380, 0}));
    EXPECT_EQ(motion.height(), (ShelfSpring{152, 0}));
    // Settling a 300-pt change at rate 26 takes a few tenths of a second.
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 40);
}

TEST_F(MotionFixture, ALongFrameIsCappedAtOneThirtiethOfASecond) {
    motion.setExpanded(true, nullptr);
    motion.start(true, true, false);
    clock.advance(5); // a stalled frame
    motion.step();
    // The five seconds count as one step of 1/30 s from rest, which brings the height to about
    // 32.7 of 152.
    ShelfSpring expected{0, 0};
    stepShelfSpring(expected, 152, 1.0 / 30);
    EXPECT_NEAR(motion.height().value, expected.value, 1e-9);
    EXPECT_TRUE(motion.isSpringing());
}

TEST_F(MotionFixture, ASecondCallReplacesTheCompletion) {
    int first = 0, second = 0;
    motion.setExpanded(true, [&] { ++first; });
    motion.start(true, true, false);
    clock.advance(1.0 / 60);
    motion.step();
    motion.setExpanded(false, [&] { ++second; });
    motion.start(true, true, false);
    runFrames(1.0 / 60);
    // The replaced completion is dropped, not called late or along with the new one.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(motion.height().value, 0);
}

TEST_F(MotionFixture, RetargetingKeepsTheRunningSpeed) {
    motion.setExpanded(true, nullptr);
    motion.start(true, true, false);
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0 / 60);
        motion.step();
    }
    const ShelfSpring before = motion.height();
    target = QSizeF(380, 400); // the page changed
    motion.start(true, true, false);
    EXPECT_EQ(motion.height(), before); // not restarted
    clock.advance(1.0 / 60);
    motion.step();
    // The expected step starts from the speed already reached; a spring restarted from rest would
    // lag behind it.
    ShelfSpring expected = before;
    stepShelfSpring(expected, 400, 1.0 / 60);
    EXPECT_NEAR(motion.height().value, expected.value, 1e-9);
}

TEST_F(MotionFixture, AlreadyAtRestFinishesImmediately) {
    motion.setExpanded(true, nullptr);
    motion.start(false, true, false);
    int completions = 0;
    // Nothing is left to move, so even an animated start calls the completion before it returns.
    motion.setExpanded(true, [&] { ++completions; });
    motion.start(true, true, false);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(motion.needsFrames());
}

TEST_F(MotionFixture, ReducedMotionFadesWithTheFinalShape) {
    int completions = 0;
    motion.setExpanded(true, [&] { ++completions; });
    motion.start(true, true, true);
    ASSERT_TRUE(motion.isDissolving());
    EXPECT_FALSE(motion.isSpringing());
    EXPECT_EQ(motion.dissolveTarget(), true);
    EXPECT_EQ(motion.width().value, 380); // final shape from the first frame
    EXPECT_EQ(motion.height().value, 152);
    EXPECT_DOUBLE_EQ(motion.dissolveDuration(), 0.12);
    EXPECT_NEAR(motion.viewOpacity(), 0, 1e-9);
    // Half of the 0.12 s has passed, and the ease-out curve is already above one half there. The
    // next 0.07 s carries the clock past the end.
    clock.advance(0.06);
    motion.step();
    EXPECT_GT(motion.viewOpacity(), 0.5);
    EXPECT_EQ(completions, 0);
    clock.advance(0.07);
    motion.step();
    EXPECT_EQ(completions, 1);
    EXPECT_DOUBLE_EQ(motion.viewOpacity(), 1);
    EXPECT_FALSE(motion.needsFrames());
}

TEST_F(MotionFixture, ClosingHalfwayThroughAFadeTakesProportionallyLess) {
    motion.setExpanded(true, nullptr);
    motion.start(true, true, true);
    clock.advance(0.03);
    motion.step();
    const double reached = motion.viewOpacity();
    ASSERT_GT(reached, 0);
    ASSERT_LT(reached, 1);
    int completions = 0;
    motion.setExpanded(false, [&] { ++completions; });
    motion.start(true, true, true);
    EXPECT_EQ(motion.dissolveTarget(), false);
    // Fading back from an opacity of 0.6, for example, would take 0.072 s.
    EXPECT_NEAR(motion.dissolveDuration(), reached * 0.12, 1e-9);
    EXPECT_NEAR(motion.viewOpacity(), reached, 1e-9);
    EXPECT_EQ(motion.height().value, 152); // the open shape while fading out
    runFrames(0.01);
    EXPECT_EQ(completions, 1);
    // The shape collapses only once the fade has ended, so the content is not cut off while still
    // visible.
    EXPECT_EQ(motion.height().value, 0);
    EXPECT_EQ(motion.width().value, 78);
}

TEST_F(MotionFixture, AFadeAimingAtTheSameStateOnlyReshapes) {
    motion.setExpanded(true, nullptr);
    motion.start(true, true, true);
    clock.advance(0.03);
    const double duration = motion.dissolveDuration();
    target = QSizeF(380, 300);
    // The new height applies at once, while the running fade keeps its duration.
    motion.start(true, true, true);
    EXPECT_EQ(motion.height().value, 300);
    EXPECT_DOUBLE_EQ(motion.dissolveDuration(), duration);
}

TEST_F(MotionFixture, TinyOpacityChangesFinishAtOnce) {
    motion.setExpanded(true, nullptr);
    motion.start(false, true, false); // open at rest, height = target
    int completions = 0;
    motion.setExpanded(true, [&] { ++completions; });
    motion.start(true, true, true); // already at opacity 1
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(motion.isDissolving());
}

TEST_F(MotionFixture, ACompletionMayStartTheNextMotion) {
    int second = 0;
    // The completion re-enters the motion from inside start(), so the outer change must be
    // finished by the time it is called, and nothing afterwards may undo the state set here.
    motion.setExpanded(true, [&] {
        motion.setExpanded(false, [&] { ++second; });
        motion.start(false, true, false);
    });
    motion.start(false, true, false);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(motion.isExpanded());
}

} // namespace
} // namespace brevold
