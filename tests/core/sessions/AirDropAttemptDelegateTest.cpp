/*
 * Checks how an AirDrop attempt settles on one final outcome and hands it to its finish callback.
 * The callback's boolean decides the rest: false leaves the recorded outcome open to be offered
 * again, true commits it and silences later events. A recorder supplies both callbacks and scripts
 * those answers.
 */
#include "core/sessions/AirDropAttemptDelegate.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

namespace brevold {
namespace {

struct Recorder {
    std::vector<ShareOutcome> finished;
    int willShare = 0;
    std::vector<bool> answers; // successive results of finish; true once they run out
    // The callbacks capture this recorder, so it must outlive the delegate; the tests declare it
    // first for that reason.
    AirDropAttemptDelegate make(const Uuid& id, QObject* window = nullptr) {
        return AirDropAttemptDelegate(
            id, window, [this](const Uuid&) { ++willShare; },
            [this](const Uuid&, ShareOutcome outcome) {
                finished.push_back(outcome);
                if (answers.empty())
                    return true;
                bool answer = answers.front();
                answers.erase(answers.begin());
                return answer;
            });
    }
};

// Domain and code have to match as a pair: 3072 means cancelled only in the Cocoa domain and -128
// only in the OSStatus one, so swapping them gives failed.
TEST(ShareErrorClassificationTest, OnlyTheTwoUserCancelPairsAreCancelled) {
    EXPECT_EQ(classifyShareError({kCocoaErrorDomain, 3072, ""}), ShareOutcome::cancelled);
    EXPECT_EQ(classifyShareError({kOSStatusErrorDomain, -128, ""}), ShareOutcome::cancelled);
    EXPECT_EQ(classifyShareError({kCocoaErrorDomain, -128, ""}), ShareOutcome::failed);
    EXPECT_EQ(classifyShareError({kOSStatusErrorDomain, 3072, ""}), ShareOutcome::failed);
    EXPECT_EQ(classifyShareError({kShareBackendErrorDomain, 3072, ""}), ShareOutcome::failed);
}

TEST(AirDropAttemptDelegateTest, FirstOutcomeWinsAndIsRetriedUntilCommitted) {
    Recorder recorder;
    recorder.answers = {false};
    auto delegate = recorder.make(Uuid::random());
    delegate.didFailToShareItems({kCocoaErrorDomain, 3072, ""});
    EXPECT_EQ(delegate.terminalOutcome(), ShareOutcome::cancelled);
    EXPECT_FALSE(delegate.terminalCommitted());
    // A share event now only triggers the retry. The callback gets cancelled a second time, not
    // serviceEnded, and its default answer of true commits it.
    delegate.didShareItems();
    EXPECT_EQ(recorder.finished, (std::vector{ShareOutcome::cancelled, ShareOutcome::cancelled}));
    EXPECT_TRUE(delegate.terminalCommitted());
    delegate.didShareItems();
    delegate.timeOut();
    delegate.willShareItems();
    EXPECT_EQ(recorder.finished.size(), 2u) << "nothing after a committed outcome";
    EXPECT_EQ(recorder.willShare, 0);
}

// The callback accepts unknown with true, yet the attempt stays open, so a late didShareItems()
// can still deliver and commit serviceEnded.
TEST(AirDropAttemptDelegateTest, TimeOutWithoutAnswerOffersUnknownAndRecordsNothing) {
    Recorder recorder;
    auto delegate = recorder.make(Uuid::random());
    delegate.timeOut();
    EXPECT_EQ(recorder.finished, std::vector{ShareOutcome::unknown});
    EXPECT_FALSE(delegate.terminalOutcome());
    EXPECT_FALSE(delegate.terminalCommitted());
    delegate.willShareItems();
    EXPECT_EQ(recorder.willShare, 1) << "will-share is still relayed after a time-out without outcome";
    delegate.didShareItems();
    EXPECT_EQ(recorder.finished, (std::vector{ShareOutcome::unknown, ShareOutcome::serviceEnded}));
    EXPECT_TRUE(delegate.terminalCommitted());
}

TEST(AirDropAttemptDelegateTest, TimeOutRetriesARecordedButUncommittedOutcome) {
    Recorder recorder;
    recorder.answers = {false};
    auto delegate = recorder.make(Uuid::random());
    delegate.didFailToShareItems({"other", 1, ""});
    // A recorded outcome blocks the will-share relay even before it is committed.
    delegate.willShareItems();
    EXPECT_EQ(recorder.willShare, 0);
    // With an outcome on record, the time-out offers failed again instead of unknown.
    delegate.timeOut();
    EXPECT_EQ(recorder.finished, (std::vector{ShareOutcome::failed, ShareOutcome::failed}));
}

TEST(AirDropAttemptDelegateTest, SourceWindowMayVanish) {
    Recorder recorder;
    auto window = std::make_unique<QObject>();
    auto delegate = recorder.make(Uuid::random(), window.get());
    EXPECT_EQ(delegate.sourceWindowForShareItems(), window.get());
    // The delegate does not own the window and must notice its destruction, returning null rather
    // than a dangling pointer.
    window.reset();
    EXPECT_EQ(delegate.sourceWindowForShareItems(), nullptr);
}

} // namespace
} // namespace brevold
