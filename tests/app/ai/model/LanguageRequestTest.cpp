/*
 * Exercises the state of one language request: a draft becomes a submission, and a submission ends
 * in a completion or is cancelled. No real work runs here, as the tests call complete themselves
 * in the role of the worker, which lets them deliver late, duplicate or mismatched outcomes at
 * will. The remaining checks cover when an answer counts as outdated, copying it to a fake
 * pasteboard, and which writes send change signals.
 */
#include "app/ai/model/ShelfLanguageRequest.h"
#include "platform/clipboard/Pasteboard.h"

#include <gtest/gtest.h>


using namespace brevold;

namespace {

ShelfLanguageOutcome text(const char* t) { return ShelfLanguageOutcome::makeText(QString::fromUtf8(t)); }

} // namespace

TEST(LanguageRequestTest, SubmitNeedsANonBlankDraftAndNoRunningSubmission) {
    ShelfLanguageRequest request;
    int submissions = 0;
    QObject::connect(&request, &ShelfLanguageRequest::submissionChanged, [&submissions] { ++submissions; });
    // Whitespace alone is a blank draft, so submit does nothing and sends no signal.
    request.setDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(request.canSubmit());
    request.submit();
    EXPECT_FALSE(request.submission());
    EXPECT_EQ(submissions, 0);

    request.setDraft(QStringLiteral(" hello "));
    request.submit();
    ASSERT_TRUE(request.submission());
    // A plain submit keeps the draft untouched, spaces included, unlike the Ask AI form tested
    // further down.
    EXPECT_EQ(request.submission()->text, QStringLiteral(" hello "));
    const QUuid first = request.submission()->id;
    // Submitting while a submission is running is ignored, and the unchanged id proves that it was
    // not restarted.
    request.submit();
    EXPECT_EQ(request.submission()->id, first);
}

TEST(LanguageRequestTest, CompleteKeepsOnlyTheCurrentSubmissionsOutcome) {
    ShelfLanguageRequest request;
    request.setDraft(QStringLiteral("q"));
    request.submit();
    const ShelfLanguageSubmission first = *request.submission();
    // Cancelling frees the request, so the same draft can be submitted again under a new id. That
    // id tells the two runs apart although their text is equal.
    request.cancel();
    request.submit();
    const ShelfLanguageSubmission second = *request.submission();
    EXPECT_NE(first.id, second.id);

    request.complete(first, text("old"));
    EXPECT_TRUE(request.submission());
    // A matching id is not enough: the text must agree with the current submission too.
    ShelfLanguageSubmission sameIdOtherText = second;
    sameIdOtherText.text = QStringLiteral("other");
    request.complete(sameIdOtherText, text("x"));
    EXPECT_FALSE(request.completion());
    // The submission matches here, but the cancelled flag alone is enough to have the outcome
    // dropped. The submission stays open and can still be completed below.
    request.complete(second, text("late"), /*taskCancelled=*/true);
    EXPECT_FALSE(request.completion());
    request.complete(second, text("answer"));
    ASSERT_TRUE(request.completion());
    EXPECT_FALSE(request.submission());
    EXPECT_EQ(request.completion()->outcome.text, QStringLiteral("answer"));
    // The first accepted outcome ended the submission, so a repeated one finds nothing to complete
    // and the answer stays.
    request.complete(second, text("again"));
    EXPECT_EQ(request.completion()->outcome.text, QStringLiteral("answer"));
}

TEST(LanguageRequestTest, StalenessAndQuestionChange) {
    ShelfLanguageRequest request;
    EXPECT_FALSE(request.questionChanged());
    ShelfAskAIService::Prompt prompt{QStringLiteral("Why?"), {}, {}};
    request.setDraft(QStringLiteral(" Why? "));
    request.submit(ShelfLanguageSubmission::AskAI{prompt, ShelfAskAIConnection::apple()});
    EXPECT_EQ(request.submission()->text, QStringLiteral("Why?"));
    request.complete(*request.submission(), text("Because."));
    // The draft still holds \" Why? \" while the submission holds \"Why?\". isStale sees that
    // difference, whereas questionChanged ignores the surrounding spaces.
    EXPECT_TRUE(request.isStale());
    EXPECT_FALSE(request.questionChanged());
    request.setDraft(QStringLiteral("Why not?"));
    EXPECT_TRUE(request.questionChanged());
    request.setDraft(QStringLiteral("Why?"));
    EXPECT_FALSE(request.isStale());
}

TEST(LanguageRequestTest, CopyCancelAndReset) {
    ShelfLanguageRequest request;
    FakePasteboard pasteboard;
    pasteboard.contents = QStringLiteral("before");
    request.setDraft(QStringLiteral("q"));
    request.submit();
    // A problem outcome has no answer to copy, so copy must leave the pasteboard's earlier
    // contents alone.
    request.complete(*request.submission(), ShelfLanguageOutcome::makeProblem(QStringLiteral("bad"), ShelfLanguageRecovery::retry));
    request.copy(pasteboard);
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_EQ(pasteboard.contents, QStringLiteral("before"));
    EXPECT_FALSE(request.copied());

    request.submit();
    // An empty answer is still an answer: it is written and replaces the contents. Each copy
    // writes again, hence two writes.
    request.complete(*request.submission(), text(""));
    request.copy(pasteboard);
    request.copy(pasteboard);
    EXPECT_EQ(pasteboard.writes, 2);
    EXPECT_EQ(pasteboard.contents, QString());
    EXPECT_TRUE(request.copied());

    // A refused write also takes back the copied mark left by the earlier success.
    pasteboard.refuses = true;
    request.copy(pasteboard);
    EXPECT_FALSE(request.copied());

    int copiedChanges = 0;
    QObject::connect(&request, &ShelfLanguageRequest::copiedChanged, [&copiedChanges] { ++copiedChanges; });
    // Cancel drops the completion but keeps the draft for another try, while reset clears the
    // draft as well.
    request.cancel();
    EXPECT_FALSE(request.completion());
    EXPECT_EQ(request.draft(), QStringLiteral("q"));
    EXPECT_EQ(copiedChanges, 0); // already false
    request.reset();
    EXPECT_EQ(request.draft(), QString());
}

TEST(LanguageRequestTest, EqualWritesNotifyNobody) {
    ShelfLanguageRequest request;
    int drafts = 0;
    QObject::connect(&request, &ShelfLanguageRequest::draftChanged, [&drafts] { ++drafts; });
    int completions = 0;
    QObject::connect(&request, &ShelfLanguageRequest::completionChanged, [&completions] { ++completions; });
    request.setDraft(QStringLiteral("a"));
    request.setDraft(QStringLiteral("a"));
    // With nothing submitted or completed, cancel changes nothing and so must not signal.
    request.cancel();
    EXPECT_EQ(drafts, 1);
    EXPECT_EQ(completions, 0);
}
