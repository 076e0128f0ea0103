/*
 * Runs FocusTimer on a fake wall clock and a fresh settings store, so no test waits in real time.
 * The end date lives in the store under FocusTimer::key; each restore() reads it again and either
 * arms a wait or announces the end and removes the key. The tests write an end, call restore() by
 * hand where the real timer would fire, and compare the armed milliseconds, the key and the
 * collected messages.
 */
#include "app/main/FocusTimer.h"
#include "platform/clock/Clock.h"
#include "TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

struct Fixture {
    std::shared_ptr<Defaults> defaults = test::freshStandardDefaults();
    FakeClock wall{800000000};
    // Built from the two members above, so they must stay declared before it.
    FocusTimer timer{*defaults, wall};
    QStringList messages;
    Fixture() {
        timer.onMessage = [this](const QString& text) { messages << text; };
    }
    QDateTime in(double seconds) const {
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(wall.now() + seconds), Qt::UTC);
    }
};

} // namespace

TEST(FocusTimer, ArmsForAFutureEndAndAnnouncesItOnce) {
    Fixture f;
    f.defaults->setValue(FocusTimer::key, f.in(600));
    f.timer.restore();
    f.timer.restore();
    EXPECT_EQ(f.timer.armedMilliseconds(), 600000);
    EXPECT_TRUE(f.messages.isEmpty());

    f.wall.advance(600);
    f.timer.restore(); // what the timer runs when it fires
    EXPECT_EQ(f.messages, QStringList{"5분 타이머가 끝났습니다."});
    EXPECT_FALSE(f.defaults->contains(FocusTimer::key));
    EXPECT_EQ(f.timer.armedMilliseconds(), std::nullopt);
    f.timer.restore();
    EXPECT_EQ(f.messages.size(), 1);
}

TEST(FocusTimer, FarEndsWaitAtMostADayAndFollowTheWallClock) {
    Fixture f;
    f.defaults->setValue(FocusTimer::key, f.in(40.0 * 86400)); // past what a millisecond timer holds
    f.timer.restore();
    EXPECT_EQ(f.timer.armedMilliseconds(), FocusTimer::kLongestWaitMs);
    f.wall.advance(39.5 * 86400); // the clock was set forward
    f.timer.restore();
    // 40 days less 39.5 leave half a day: 43,200 s, or 43,200,000 ms, now under the cap.
    EXPECT_EQ(f.timer.armedMilliseconds(), 43200000);
    f.wall.advance(86400);
    f.timer.restore();
    EXPECT_EQ(f.messages, QStringList{"5분 타이머가 끝났습니다."});
}

TEST(FocusTimer, NoDateNoTimer) {
    Fixture f;
    // Text that reads like a date is not a stored date, so nothing is armed or announced.
    f.defaults->setValue(FocusTimer::key, QStringLiteral("2030-01-01"));
    f.timer.restore();
    EXPECT_EQ(f.timer.storedEnd(), std::nullopt);
    EXPECT_EQ(f.timer.armedMilliseconds(), std::nullopt);
    EXPECT_TRUE(f.messages.isEmpty());
}

TEST(FocusTimer, PastEndIsAnnouncedAtOnceAndCancelClears) {
    Fixture f;
    f.defaults->setValue(FocusTimer::key, f.in(-3600));
    f.timer.restore();
    EXPECT_EQ(f.messages, QStringList{"5분 타이머가 끝났습니다."});

    f.defaults->setValue(FocusTimer::key, f.in(300));
    f.timer.restore();
    f.timer.cancel();
    EXPECT_FALSE(f.defaults->contains(FocusTimer::key));
    EXPECT_EQ(f.timer.armedMilliseconds(), std::nullopt);
    EXPECT_EQ(f.messages.last(), QStringLiteral("이전 타이머를 취소했습니다."));
    f.wall.advance(600);
    f.timer.restore();
    // One message for the past end and one for the cancel; the cancelled end passes silently.
    EXPECT_EQ(f.messages.size(), 2);
}
