/*
 * Checks how the shelf's advanced preferences are read back from stored defaults, and how haptic
 * feedback follows them. Each test writes raw values under the preference keys, then asks for the
 * resulting choice, delay, title or pattern. Some readers are handed the store as `*defaults`;
 * isEnabled, perform, preview and title take none, yet still see what the fixture's object stored.
 * Feedback goes to a RecordingHapticPerformer or a counting lambda, so a test can compare what
 * would have been played.
 */
#include "app/core/ShelfAdvancedPreferences.h"

#include "app/core/NotchShelfPreferences.h"
#include "platform/haptics/HapticPerformer.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace brevold {
namespace {

namespace A = ShelfAdvancedPreferences;
using Request = RecordingHapticPerformer::Request;

// GoogleTest builds a new fixture for each test, so values stored by one test are scoped to that
// test's own `defaults` object.
class AdvancedPreferences : public ::testing::Test {
protected:
    test::ScopedStandardDefaults defaults;
};

TEST_F(AdvancedPreferences, HoverSensitivity) {
    // Must come before the loop, while nothing is stored, to show the delay used for an absent
    // key.
    EXPECT_DOUBLE_EQ(A::hoverSensitivity(*defaults).openDelay(), 0.08);
    const struct {
        const char* stored;
        // In seconds: the 0.18 of "deliberate" is the 180 milliseconds that its title names in
        // TitlesAndRawValues.
        double delay;
    } cases[] = {{"quick", 0.04}, {"Quick", 0.08}, {"deliberate", 0.18}, {"standard", 0.08}, {"", 0.08}};
    // Names match by exact case. "Quick" comes right after "quick" and must give 0.08, so an
    // unknown name falls back to the standard delay and not to the last valid choice.
    for (const auto& c : cases) {
        defaults->setValue(A::hoverSensitivityKey, QString::fromLatin1(c.stored));
        EXPECT_DOUBLE_EQ(A::hoverSensitivity(*defaults).openDelay(), c.delay) << c.stored;
    }
}

TEST_F(AdvancedPreferences, CloseDelay) {
    const struct {
        ShelfCloseDelay delay;
        // `far` is the result of milliseconds(false) and `near` that of milliseconds(true). The
        // flag lengthens the two short choices, as from 100 to 210 for brief, and leaves the two
        // long ones alone.
        int far;
        int near;
    } cases[] = {{ShelfCloseDelay::brief, 100, 210},
                 {ShelfCloseDelay::standard, 150, 320},
                 {ShelfCloseDelay::twoSeconds, 2000, 2000},
                 {ShelfCloseDelay::fourSeconds, 4000, 4000}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.delay.milliseconds(false), c.far);
        EXPECT_EQ(c.delay.milliseconds(true), c.near);
        // The divisor is floating point because duration is in seconds: 210 / 1000.0 is 0.21,
        // where integer division would give 0.
        EXPECT_DOUBLE_EQ(c.delay.duration(true), c.near / 1000.0);
    }
    EXPECT_EQ(A::closeDelay(*defaults), ShelfCloseDelay::standard);
    defaults->setValue(A::closeDelayKey, QStringLiteral("twoSeconds"));
    EXPECT_EQ(A::closeDelay(*defaults), ShelfCloseDelay::twoSeconds);
    // A number is not taken as a choice. With twoSeconds stored just before, getting standard
    // shows that the wrong type leads to the default.
    defaults->setValue(A::closeDelayKey, 2);
    EXPECT_EQ(A::closeDelay(*defaults), ShelfCloseDelay::standard);
}

TEST_F(AdvancedPreferences, FeedbackSwitches) {
    const QString master = NotchShelfPreferences::openingHapticsKey;
    const QString opening = ShelfHapticFeedback(ShelfHapticFeedback::opening).defaultsKey();
    const QString drag = ShelfHapticFeedback(ShelfHapticFeedback::dragTarget).defaultsKey();
    // The keys are spelled out because a renamed key would leave choices already stored under the
    // old one unread.
    EXPECT_EQ(opening, QStringLiteral("shelfOpeningHapticEnabled"));
    EXPECT_EQ(drag, QStringLiteral("shelfFileDragHapticEnabled"));
    // An empty QVariant means the key is absent. The master switch wins over the others: in the
    // second row drag is true but master is false, so neither plays. Only a real bool turns
    // feedback off, so the text "false" and the number 0 in the fifth row leave both on.
    const struct {
        QVariant master, opening, drag;
        bool openingPlays, dragPlays;
    } cases[] = {
        {{}, {}, {}, true, true},
        {false, {}, true, false, false},
        {{}, false, {}, false, true},
        {QStringLiteral("no"), {}, {}, true, true}, // not a Bool: on
        {true, QStringLiteral("false"), 0, true, true},
        {true, true, false, true, false},
    };
    for (const auto& c : cases) {
        // The first pair is written with its type so that the list has an element type to which
        // the two braced pairs convert.
        for (const auto& [key, value] : {std::pair{master, c.master}, {opening, c.opening}, {drag, c.drag}}) {
            // The store outlives a row, so absent keys must be removed: the false master of the
            // second row would otherwise silence the third.
            if (value.isValid())
                defaults->setValue(key, value);
            else
                defaults->remove(key);
        }
        EXPECT_EQ(A::isEnabled(ShelfHapticFeedback::opening), c.openingPlays);
        EXPECT_EQ(A::isEnabled(ShelfHapticFeedback::dragTarget), c.dragPlays);
        int calls = 0;
        ShelfHapticFeedback(ShelfHapticFeedback::opening).performIfEnabled([&](ShelfHapticFeedback) { ++calls; });
        EXPECT_EQ(calls, c.openingPlays ? 1 : 0);
    }
}

// Nothing here plays feedback, so a request (one per opening of the shelf) writes no log line,
// even with every debug category on.
TEST_F(AdvancedPreferences, PlayingFeedbackLogsNothing) {
    // Static because a Qt message handler is a plain function pointer, so the lambda can't capture
    // a local. It is cleared in case the test runs more than once in a process.
    static std::vector<QString> logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.push_back(message); });
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    RecordingHapticPerformer performer;
    for (const auto moment : {ShelfHapticFeedback::opening, ShelfHapticFeedback::dragTarget})
        ShelfHapticFeedback(moment).perform(performer);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    // Shows that both moments did make a request; without it, an empty log could mean that nothing
    // ran.
    EXPECT_EQ(performer.requests().size(), 2u);
    EXPECT_TRUE(logged.empty()) << logged.front().toStdString();
}

TEST_F(AdvancedPreferences, PatternByMomentAndChoice) {
    RecordingHapticPerformer performer;
    // Returns a copy of the requests, opening first and drag target second. The performer is
    // shared and cleared on each call, so comparing two calls below needs separate lists.
    const auto play = [&](const char* choice) {
        defaults->setValue(A::hapticPatternKey, QString::fromLatin1(choice));
        performer.clear();
        ShelfHapticFeedback(ShelfHapticFeedback::opening).perform(performer);
        ShelfHapticFeedback(ShelfHapticFeedback::dragTarget).perform(performer);
        return performer.requests();
    };
    EXPECT_EQ(play("standard"), (std::vector<Request>{{HapticPattern::generic, HapticPerformanceTime::now},
                                                      {HapticPattern::alignment, HapticPerformanceTime::now}}));
    EXPECT_EQ(play("levelChange"), (std::vector<Request>{{HapticPattern::levelChange, HapticPerformanceTime::now},
                                                         {HapticPattern::levelChange, HapticPerformanceTime::now}}));
    EXPECT_EQ(play("LevelChange"), play("standard"));
}

TEST_F(AdvancedPreferences, Preview) {
    RecordingHapticPerformer performer;
    int completions = 0;
    const auto done = [&] { ++completions; };

    // With the opening switch off, preview falls to the drag target, whose standard pattern is
    // alignment.
    defaults->setValue(ShelfHapticFeedback(ShelfHapticFeedback::opening).defaultsKey(), false);
    ShelfHapticFeedback::preview(done, {}, performer);
    EXPECT_EQ(performer.requests(), (std::vector<Request>{{HapticPattern::alignment, HapticPerformanceTime::now}}));
    EXPECT_EQ(completions, 1);

    // With both switches off there is nothing to preview: no request is added and `done` is not
    // called.
    defaults->setValue(ShelfHapticFeedback(ShelfHapticFeedback::dragTarget).defaultsKey(), false);
    ShelfHapticFeedback::preview(done, {}, performer);
    EXPECT_EQ(performer.requests().size(), 1u);
    EXPECT_EQ(completions, 1);

    // Opening is switched on again so that the stopped token alone can hold back the completion.
    // The same call with an empty token then completes and plays the opening pattern.
    defaults->remove(ShelfHapticFeedback(ShelfHapticFeedback::opening).defaultsKey());
    std::stop_source cancelled;
    cancelled.request_stop();
    ShelfHapticFeedback::preview(done, cancelled.get_token(), performer);
    EXPECT_EQ(completions, 1);
    ShelfHapticFeedback::preview(done, {}, performer);
    EXPECT_EQ(performer.requests().back().pattern, HapticPattern::generic);
    EXPECT_EQ(completions, 2);
}

TEST_F(AdvancedPreferences, ResetKeepsThePatternAndSwitches) {
    defaults->setValue(A::hoverSensitivityKey, QStringLiteral("quick"));
    defaults->setValue(A::closeDelayKey, QStringLiteral("brief"));
    defaults->setValue(A::hapticPatternKey, QStringLiteral("levelChange"));
    defaults->setValue(NotchShelfPreferences::openingHapticsKey, false);
    // Resets the hover and close choices only; the pattern and the master switch must survive with
    // their stored values.
    A::resetBehavior(*defaults);
    EXPECT_EQ(A::hoverSensitivity(*defaults), ShelfHoverSensitivity::standard);
    EXPECT_EQ(A::closeDelay(*defaults), ShelfCloseDelay::standard);
    EXPECT_EQ(A::hapticResponse(*defaults), ShelfHapticResponse::levelChange);
    EXPECT_EQ(defaults->boolValue(NotchShelfPreferences::openingHapticsKey), false);
}

TEST_F(AdvancedPreferences, TitlesAndRawValues) {
    defaults->setValue(QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean"));
    EXPECT_EQ(ShelfHoverSensitivity(ShelfHoverSensitivity::deliberate).title(), QStringLiteral("천천히 (180밀리초)"));
    EXPECT_EQ(ShelfCloseDelay(ShelfCloseDelay::twoSeconds).title(), QStringLiteral("2초"));
    EXPECT_EQ(ShelfCloseDelay::fromRawValue(QStringLiteral("fourSeconds")), ShelfCloseDelay::fourSeconds);
    EXPECT_EQ(ShelfHapticResponse::fromRawValue(QStringLiteral("levelChange")), ShelfHapticResponse::levelChange);
    EXPECT_EQ(ShelfHoverSensitivity::allCases().size(), 3u);
}

} // namespace
} // namespace brevold
