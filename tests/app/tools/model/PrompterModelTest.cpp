/*
 * Checks the prompter in two halves. ShelfPrompterModel holds the script, the speed and the
 * reading and playing flags, saves through a Defaults store and reports saves that failed.
 * ScriptScrollerMotion works out the scroll offset from times and geometry passed in, so its tests
 * need neither a clock nor a window. It is started once and then advanced frame by frame. A
 * Geometry gives the shown position, the script's height and the view's height, so {0, 1000, 200}
 * can scroll as far as 800.
 */
#include "app/tools/model/ShelfPrompterModel.h"
#include "platform/defaults/Defaults.h"

#include "tests/support/EventWait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brevold;

TEST(Prompter, ModesSpeedAndStartRule) {
    Defaults store{QString()};
    QList<bool> told;
    // Records what the callback is told, to show that it hears changes of reading only and not
    // those of playing.
    ShelfPrompterModel model(store, [&](bool reading) { told << reading; });
    EXPECT_EQ(model.speed(), 32);
    EXPECT_EQ(model.speedLabel(), QStringLiteral("32 pt/s"));
    EXPECT_TRUE(model.editsOnShow());
    EXPECT_FALSE(model.canStartReading());

    model.setScript(QStringLiteral(" \n\t"));
    EXPECT_FALSE(model.canStartReading()) << "blanks only";
    EXPECT_FALSE(model.editsOnShow()) << "an untrimmed text is not empty";
    model.startReading();
    EXPECT_FALSE(model.reading());
    EXPECT_TRUE(told.isEmpty());

    model.setScript(QStringLiteral("Good evening."));
    model.startReading();
    EXPECT_TRUE(model.reading());
    EXPECT_TRUE(model.playing());
    model.togglePlaying();
    EXPECT_FALSE(model.playing());
    model.requestRestart();
    model.requestRestart();
    // Restart is a running count, so two requests in a row remain two distinct changes.
    EXPECT_EQ(model.restart(), 2);
    int focused = 0;
    QObject::connect(&model, &ShelfPrompterModel::focusEditor, [&] { ++focused; });
    // Playing is switched on again first, so that editScript() has something to stop.
    model.togglePlaying();
    model.editScript();
    EXPECT_FALSE(model.reading());
    EXPECT_FALSE(model.playing());
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(told, (QList<bool>{true, false}));

    model.setSpeed(47.9);
    EXPECT_EQ(model.speedLabel(), QStringLiteral("47 pt/s")) << "whole part, truncated";
    // Only the label drops the fraction; the store keeps the speed as set.
    EXPECT_EQ(store.doubleValue(ShelfPrompterModel::speedKey), 47.9);
    store.setValue(ShelfPrompterModel::speedKey, QStringLiteral("fast"));
    EXPECT_EQ(model.speed(), 32) << "a value of another type reads as absent";
}

TEST(Prompter, MotionFollowsElapsedTimeCappedAtATenthOfASecond) {
    ScriptScrollerMotion motion;
    const ScriptScrollerMotion::Geometry tall{0, 1000, 200};
    EXPECT_EQ(motion.start(5.0, tall), 0);
    bool ended = false;
    // One frame of 16 ms, then a two-second gap (hidden window) that moves only speed × 0.1.
    EXPECT_NEAR(motion.advance(5.016, tall, ended), 32 * 0.016, 1e-9);
    // The first frame moved 0.512. The gap of 2 s counts as 0.1 s and adds 3.2, giving 3.712.
    EXPECT_NEAR(motion.advance(7.016, {0, 1000, 200}, ended), 32 * 0.016 + 3.2, 1e-9);
    EXPECT_FALSE(ended);

    // 10 s of 60 Hz frames at 32 pt/s: 320 points.
    ScriptScrollerMotion steady;
    double now = 100;
    steady.start(now, tall);
    double position = 0;
    for (int frame = 0; frame < 600; ++frame) {
        now += 1.0 / 60;
        // The position is passed back rounded, as a view that scrolls by whole points would report
        // it. The motion must go on from its own exact offset: a frame moves 0.533, and starting
        // from the rounded value would creep up to about a point per frame, near 600 instead of
        // 320.
        position = steady.advance(now, {std::round(position), 1000, 200}, ended);
    }
    EXPECT_NEAR(position, 320, 1.0);
}

TEST(Prompter, EndHandScrollingAndRestartFromTheEnd) {
    struct Case {
        const char* name;
        ScriptScrollerMotion::Geometry start;
        double startsAt;
    };
    // The end lies at 1000 - 200 = 800. Playing from there would stop at once, so a start within a
    // point of it goes back to the top. A script shorter than the view has no way to scroll and
    // stays at 0.
    const std::vector<Case> starts{
        {"from the top", {0, 1000, 200}, 0},
        {"resumes where paused", {300, 1000, 200}, 300},
        {"within a point of the end starts over", {799.5, 1000, 200}, 0},
        {"at the end starts over", {800, 1000, 200}, 0},
        {"script shorter than the view", {0, 100, 200}, 0},
    };
    for (const Case& c : starts) {
        ScriptScrollerMotion motion;
        EXPECT_EQ(motion.start(1, c.start), c.startsAt) << c.name;
    }

    ScriptScrollerMotion shortScript;
    shortScript.start(1, {0, 100, 200});
    bool ended = false;
    EXPECT_EQ(shortScript.advance(1.016, {0, 100, 200}, ended), 0);
    EXPECT_TRUE(ended) << "a script shorter than the view ends on its first frame";

    ScriptScrollerMotion motion;
    motion.speed = 50;
    motion.start(0, {0, 1000, 200});
    motion.advance(0.1, {0, 1000, 200}, ended); // offset 5
    // The view reports 5.8 against an offset of 5, which is within a point, so the step of 50 ×
    // 0.1 starts from 5 and gives 10, not 10.8.
    EXPECT_NEAR(motion.advance(0.2, {5.8, 1000, 200}, ended), 10, 1e-9) << "a point or less is ignored";
    EXPECT_NEAR(motion.advance(0.3, {400, 1000, 200}, ended), 405, 1e-9) << "scrolled by hand: continue from there";
    // The 1.7 s since the last frame count as 0.1 s, so this adds 5 and no more.
    EXPECT_NEAR(motion.advance(2.0, {405, 1000, 200}, ended), 410, 1e-9);
    motion.speed = 84;
    // A step is 84 × 0.1 = 8.4, so the 390 left take 47 steps, well within the 200 allowed. The
    // loop relies on advance() setting `ended` at each call, as it was still true from the short
    // script above.
    for (int i = 0; i < 200 && !ended; ++i)
        motion.advance(2.0 + 0.1 * (i + 1), {motion.offset(), 1000, 200}, ended);
    EXPECT_TRUE(ended);
    // The last step would reach about 804.8 and is held at the end.
    EXPECT_EQ(motion.offset(), 800);
}

TEST(Prompter, FramesWaitUntilTheShownPositionChanges) {
    struct Case {
        const char* name;
        double speed;
        double offset; // where playing resumes
        double expected;
    };
    // The shown position is rounded, so it changes at half points. From 10.5 the next change is at
    // 11.5, a whole point away, which takes 1/32 s. At speed 12 a point would take 83 ms, so the
    // wait is cut to 50 ms. Speed 0 gets the same limit, as there is no time to divide out.
    const std::vector<Case> cases{
        {"from the top, the half point comes first", 32, 0, 0.5 / 32},
        {"just before a half point", 32, 10.49, 0.01 / 32},
        {"just past a half point waits a whole point", 32, 10.5, 1.0 / 32},
        {"slow scrolling waits at most half the step cap", 12, 0.5, ScriptScrollerMotion::maximumStep / 2},
        {"no speed", 0, 3, ScriptScrollerMotion::maximumStep / 2},
    };
    for (const Case& c : cases) {
        ScriptScrollerMotion motion;
        motion.speed = c.speed;
        motion.start(0, {c.offset, 1000, 200});
        EXPECT_NEAR(motion.untilNextStep(), c.expected, 1e-9) << c.name;
    }
}

TEST(Prompter, AScriptThePreferencesRefuseStaysAndTheUserIsToldWhy) {
    struct Case {
        const char* name;
        QString typed;
        QString otherValue; // what the rest of the preferences hold (a quick note)
        QString problem;
    };
    // The first script has 81 × 15000 = 1215000 characters. The second is shorter, but JSON writes
    // U+0001 as six characters, so it grows to 4.2 million beside a note that grows to 6 million.
    const Case cases[] = {
        {"longer than a preference", QString(80, u'x').append(u'\n').repeated(15000), QString(),
         QStringLiteral("대본이 너무 길어 저장하지 못했습니다. 대본을 줄이면 다시 저장됩니다.")},
        {"no room left in the file", QString(700000, QChar(0x01)), QString(1000000, QChar(0x01)),
         QStringLiteral("설정 파일에 남은 공간이 없어 대본을 저장하지 못했습니다. 대본이나 메모를 줄이면 다시 저장됩니다.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults store{QString()};
        // An earlier value that was accepted; a refused save must leave it as it is.
        store.setValue(ShelfPrompterModel::scriptKey, QStringLiteral("before"));
        if (!c.otherValue.isEmpty()) {
            // Must succeed, or the file would have room and the second case would test nothing.
            ASSERT_TRUE(store.setValue(QStringLiteral("shelfQuickNote"), c.otherValue));
        }
        ShelfPrompterModel model(store, {});
        model.setScript(c.typed);
        EXPECT_EQ(model.script(), c.typed) << "what was typed stays";
        EXPECT_EQ(model.saveProblem(), c.problem);
        EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey), QStringLiteral("before"));
        EXPECT_TRUE(model.canStartReading()) << "the script as typed can still be read";
        // A further edit tries the save again, and the notice must not disappear just because it
        // was already given.
        model.setScript(c.typed + QStringLiteral(" +B"));
        EXPECT_EQ(model.saveProblem(), c.problem) << "told again at each edit";
        // Once it fits again it is stored and the notice goes.
        model.setScript(c.typed.left(1000));
        EXPECT_FALSE(model.saveProblem());
        EXPECT_EQ(store.stringValue(ShelfPrompterModel::scriptKey), c.typed.left(1000));
    }
}

TEST(Prompter, AScriptThatCannotReachTheDiskIsReportedUntilItDoes) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("prefs"));
    Defaults store(folder + QStringLiteral("/defaults.json"));
    ShelfPrompterModel model(store, {});
    {
        // The preferences' folder cannot be created while a file has its name, so writing to disk
        // fails although the store accepts the value in memory.
        QFile blocker(folder); // a file where the preferences' folder belongs
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    model.setScript(QStringLiteral("typed"));
    EXPECT_FALSE(store.flush());
    // The model may hear of the failed write only once the event loop runs, so the test waits for
    // the notice.
    ASSERT_TRUE(test::waitUntil([&] { return model.saveProblem().has_value(); }));
    EXPECT_EQ(model.saveProblem(), QStringLiteral("대본을 디스크에 저장하지 못했습니다. 설정 폴더에 쓸 수 있는지 확인하세요."));
    // Clears the way: the folder can now be created, and the next flush succeeds and takes the
    // notice away.
    ASSERT_TRUE(QFile::remove(folder));
    model.setScript(QStringLiteral("typed again"));
    EXPECT_TRUE(store.flush());
    ASSERT_TRUE(test::waitUntil([&] { return !model.saveProblem().has_value(); }));
}
