/*
 * Drives a ShelfAskAIPanel with no network and a clock the tests move by hand, then checks what
 * the panel tells its host and what ShelfAskAIContentRules derives from its state. A submitted
 * question reaches the injected answer function, which stores it in `answers`; nothing comes back
 * until a test calls that entry's `done`. What the panel sends out is collected in `holds`,
 * `announcements` and `connectionsOpened`, so tests compare the newest entry or the whole
 * sequence. Provider, model name and context live in `defaults`, and changing them there or
 * through the panel's preferences affects the running panel.
 */
#include "app/ai/model/ShelfAskAIContentRules.h"
#include "app/ai/model/ShelfAskAIPanel.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace brevold;
namespace Rules = brevold::ShelfAskAIContentRules;

namespace {

// Supplies only availability to the panel. `respond` never calls back, because answers in these
// tests come through the injected answer function, and the cancel function it returns does
// nothing.
class ScriptedModel final : public OnDeviceModel {
public:
    OnDeviceAvailability availability() const override { return current; }
    std::function<void()> respond(const QString&, const QString&, int,
                                  std::function<void(std::variant<QString, OnDeviceModelError>)>) override {
        return [] {};
    }
    // Tests change this while the panel is alive; the panel notices after
    // applicationBecameActive().
    OnDeviceAvailability current = OnDeviceAvailability::ready();
};

// Answers are held until the test finishes them.
struct PendingAnswer {
    ShelfAskAIService::Prompt prompt;
    ShelfAskAIConnection connection;
    std::function<void(ShelfAskAIService::AnswerResult)> done;
    // The test's copy of the task given to the panel. Cancelling the panel's copy has to show
    // here, which is how tests detect a cancelled request.
    ShelfAskAITask task;
};

// Starts every test with a shown panel, Ollama as the provider and a model name already stored, so
// a question can be submitted without further setup.
class AskAIPanelTest : public ::testing::Test {
protected:
    AskAIPanelTest() {
        // Stored before the panel is built, so its first look at the settings finds a usable
        // provider.
        defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("ollama"));
        defaults.setValue(ShelfAskAIPreferences::ollamaModelKey, QStringLiteral("llama3"));
        panel = std::make_unique<ShelfAskAIPanel>(
            ShelfAskAIPanel::Host{[this] { ++connectionsOpened; }, [this](bool keep) { holds.push_back(keep); }},
            ShelfAskAIPanel::Services{&defaults, &model, &scheduler,
                                      [this](const ShelfAskAIService::Prompt& p, const ShelfAskAIConnection& c, QObject*,
                                             std::function<void(ShelfAskAIService::AnswerResult)> done) {
                                          // `done` is moved into the list and the task is returned
                                          // by copy, leaving the test able to finish or inspect
                                          // the request after the panel's call has returned.
                                          answers.push_back({p, c, std::move(done), ShelfAskAITask()});
                                          return answers.back().task;
                                      },
                                      &pasteboard});
        // Connected before appear() so that anything announced while the panel is being shown is
        // recorded too.
        QObject::connect(panel.get(), &ShelfAskAIPanel::announcement, [this](const QString& t) { announcements << t; });
        panel->appear();
    }
    void ask(const QString& question) {
        // The draft has to be set first, because submit() takes the question from the request and
        // has no argument of its own.
        panel->request().setDraft(question);
        panel->submit();
    }
    // Reads the panel at the moment of the call, so tests call it again after each change instead
    // of keeping an old state.
    Rules::State state() const { return Rules::State::of(*panel); }

    Defaults defaults{QString()};
    ScriptedModel model;
    ManualTimeoutScheduler scheduler;
    FakePasteboard pasteboard;
    std::vector<PendingAnswer> answers;
    std::vector<bool> holds;
    QStringList announcements;
    int connectionsOpened = 0;
    // Declared last so it is destroyed first: the panel holds pointers to the members above and
    // callbacks that write into them.
    std::unique_ptr<ShelfAskAIPanel> panel;
};

TEST_F(AskAIPanelTest, AnAnswerHoldsTheShelfForTheGraceTime) {
    EXPECT_EQ(holds, std::vector<bool>{false}); // released once when shown
    ask(QStringLiteral("  What is HTTP?\n"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].prompt.question, QStringLiteral("What is HTTP?"));
    EXPECT_EQ(holds.back(), true);
    EXPECT_EQ(Rules::area(state()), Rules::Area::answering);
    answers[0].done(QStringLiteral("A protocol."));
    ASSERT_TRUE(panel->request().completion());
    // One false from appearing, one true from submitting and one true from the finished answer,
    // which renews the hold for the grace time.
    EXPECT_EQ(holds, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(announcements.contains(QStringLiteral("답변이 준비되었습니다.")));
    // 23.9 is still inside the grace time and 23.9 + 0.2 = 24.1 is past it, so the release falls
    // between the two.
    scheduler.advance(23.9);
    EXPECT_EQ(holds.back(), true);
    scheduler.advance(0.2);
    EXPECT_EQ(holds.back(), false);
    EXPECT_TRUE(panel->request().completion()); // the answer stays on screen
}

TEST_F(AskAIPanelTest, CopyingReleasesAtOnce) {
    ask(QStringLiteral("q"));
    answers[0].done(QStringLiteral("answer"));
    panel->copyAnswer();
    EXPECT_EQ(pasteboard.contents, QStringLiteral("answer"));
    EXPECT_EQ(holds.back(), false);
    EXPECT_EQ(announcements.back(), QStringLiteral("복사됨"));
    // Copying also drops the grace timer; left pending, it could release a later hold too early.
    EXPECT_EQ(scheduler.pending(), 0);
}

TEST_F(AskAIPanelTest, SwitchingTheProviderMidAnswerDiscardsEverything) {
    ask(QStringLiteral("q"));
    // The running request belongs to the old provider, so it is cancelled and its submission
    // forgotten. The draft survives, and no cancellation notice appears because the user did not
    // cancel.
    panel->preferences().setSelectedProvider(ShelfAskAIProvider::openai);
    EXPECT_TRUE(answers[0].task.isCancelled());
    EXPECT_FALSE(panel->request().submission());
    EXPECT_FALSE(panel->showsCancellation());
    EXPECT_EQ(panel->request().draft(), QStringLiteral("q"));
    EXPECT_EQ(holds.back(), false);
    // Cancelling does not stop a result already on its way from arriving, so the panel has to
    // ignore a callback for a request it has dropped.
    answers[0].done(QStringLiteral("late"));
    EXPECT_FALSE(panel->request().completion());
}

TEST_F(AskAIPanelTest, CancelShowsTheNoticeUntilTheDraftChanges) {
    panel->cancel(); // nothing running: no notice
    EXPECT_FALSE(panel->showsCancellation());
    ask(QStringLiteral("q"));
    panel->cancel();
    EXPECT_TRUE(panel->showsCancellation());
    EXPECT_EQ(announcements.back(), QStringLiteral("요청을 취소했습니다."));
    EXPECT_EQ(Rules::area(state()), Rules::Area::cancellation);
    // The idle height of 93 plus 34 for the notice.
    EXPECT_EQ(Rules::preferredHeight(state(), 19, std::nullopt), 127);
    panel->request().setDraft(QStringLiteral("q2"));
    EXPECT_FALSE(panel->showsCancellation());
}

// Checks how each kind of failure reacts to editing. A problem that another question might avoid
// disappears when the draft changes and lets go of the shelf; a refused key stays, since no edit
// to the question can cure it.
TEST_F(AskAIPanelTest, ProblemsByRecovery) {
    struct Case {
        ShelfAskAIFailure failure;
        bool hiddenByEdit;
        Rules::Buttons::Right right;
    };
    const Case cases[] = {
        {ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable), true, Rules::Buttons::Right::normal},
        {ShelfAskAIFailure::of(ShelfAskAIProblem::unauthorized), false, Rules::Buttons::Right::settings},
        {ShelfAskAIFailure::of(ShelfAskAIProblem::invalidPrompt), true, Rules::Buttons::Right::revise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShelfAskAIService::message(c.failure).toStdString());
        // Clears the previous case, whose problem is visible again by the end of the loop body.
        // `answers` keeps growing, so the current request is its last entry.
        panel->newQuestion();
        ask(QStringLiteral("q"));
        answers.back().done(c.failure);
        ASSERT_TRUE(panel->visibleProblem());
        EXPECT_EQ(Rules::buttons(state()).right, c.right);
        // 93 idle plus 61 for the problem, the same for all three kinds of recovery.
        EXPECT_EQ(Rules::preferredHeight(state(), 19, std::nullopt), 154);
        EXPECT_EQ(holds.back(), true);
        panel->request().setDraft(QStringLiteral("q changed"));
        EXPECT_EQ(!panel->visibleProblem().has_value(), c.hiddenByEdit);
        EXPECT_EQ(holds.back(), !c.hiddenByEdit);
        // Returning to the submitted text brings the problem back: editing hides it by comparing
        // drafts and does not erase it.
        panel->request().setDraft(QStringLiteral("q"));
        EXPECT_TRUE(panel->visibleProblem());
    }
    panel->newQuestion();
    ask(QStringLiteral("q"));
    answers.back().done(ShelfAskAIFailure::of(ShelfAskAIProblem::serverUnavailable));
    // A temporary server failure offers the send button as a retry and keeps the settings icon
    // beside it.
    const Rules::Buttons b = Rules::buttons(state());
    EXPECT_TRUE(b.send);
    EXPECT_TRUE(b.sendIsRetry);
    EXPECT_TRUE(b.settingsIcon);
}

TEST_F(AskAIPanelTest, LimitsAndReadinessBlockSubmission) {
    // One character over the limit. Submitting such a draft does nothing, and exactly 3000 below
    // is accepted, so the limit is inclusive.
    panel->request().setDraft(QString(3001, QLatin1Char('a')));
    EXPECT_EQ(panel->inputLimitProblem(), QStringLiteral("질문은 최대 3000자입니다."));
    panel->submit();
    EXPECT_TRUE(answers.empty());
    // The limit banner adds 54, less than the 61 a problem takes.
    EXPECT_EQ(Rules::preferredHeight(state(), 19, std::nullopt), 93 + 54);
    EXPECT_FALSE(Rules::buttons(state()).sendEnabled);
    panel->request().setDraft(QString(3000, QLatin1Char('a')));
    EXPECT_FALSE(panel->inputLimitProblem());

    // The draft is within its limit here, so the message can only come from the stored context.
    // Unlike model availability, this shows without reactivating the app.
    defaults.setValue(ShelfAskAIPreferences::contextKey, QString(1201, QLatin1Char('c')));
    EXPECT_EQ(panel->inputLimitProblem(), QStringLiteral("기본 문맥은 최대 1200자입니다."));
    defaults.remove(ShelfAskAIPreferences::contextKey);

    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("apple"));
    model.current = OnDeviceAvailability::unavailable(OnDeviceAvailability::Reason::appleIntelligenceNotEnabled);
    EXPECT_FALSE(panel->readinessProblem()); // read again only when the app becomes active
    panel->applicationBecameActive();
    EXPECT_EQ(panel->readinessProblem(), QStringLiteral("온디바이스 모델이 꺼져 있습니다."));
    // With both faults present the readiness problem wins: the banner is hidden and the height is
    // 93 + 61 = 154, with no extra 54.
    panel->request().setDraft(QString(3001, QLatin1Char('a')));
    EXPECT_FALSE(Rules::showsLimitBanner(state()));
    // The right-hand button already leads to settings, so a second icon for it would be redundant.
    EXPECT_FALSE(Rules::buttons(state()).settingsIcon);
    EXPECT_EQ(Rules::buttons(state()).right, Rules::Buttons::Right::settings);
    EXPECT_EQ(Rules::preferredHeight(state(), 19, std::nullopt), 154);
    panel->openConnections();
    EXPECT_EQ(connectionsOpened, 1);
    EXPECT_EQ(holds.back(), false);
}

// A fresh install (no provider chosen, or an unreadable one) whose on-device model cannot answer
// starts with the step that opens the provider choice; a chosen on-device model keeps its own
// message, and any other provider is left alone.
TEST_F(AskAIPanelTest, FreshInstallBeginsByChoosingAProvider) {
    model.current = OnDeviceAvailability::unavailable(OnDeviceAvailability::Reason::deviceNotEligible);
    const QString firstStep = QStringLiteral("먼저 답변할 AI 모델 제공자를 선택하세요.");
    struct Case {
        std::optional<QString> stored;
        std::optional<QString> problem;
    } const cases[] = {
        {std::nullopt, firstStep},
        {QStringLiteral("bogus"), firstStep},
        {QStringLiteral("apple"), QStringLiteral("이 컴퓨터에서 온디바이스 모델을 사용할 수 없습니다.")},
        {QStringLiteral("ollama"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(none)")).toStdString());
        if (c.stored)
            defaults.setValue(ShelfAskAIPreferences::providerKey, *c.stored);
        else
            defaults.remove(ShelfAskAIPreferences::providerKey);
        // Availability was read before the test made the model unavailable, so the panel has to be
        // told to read it again.
        panel->applicationBecameActive();
        EXPECT_EQ(panel->readinessProblem(), c.problem);
        if (c.problem) {
            EXPECT_EQ(Rules::area(state()), Rules::Area::problem);
            EXPECT_EQ(Rules::buttons(state()).right, Rules::Buttons::Right::settings);
        }
    }
    // The last case left Ollama stored; removing it returns to the first step before the provider
    // choice is opened.
    defaults.remove(ShelfAskAIPreferences::providerKey);
    panel->applicationBecameActive();
    const int before = connectionsOpened;
    panel->openConnections();
    EXPECT_EQ(connectionsOpened, before + 1);
    EXPECT_FALSE(defaults.stringValue(ShelfAskAIPreferences::providerKey)) << "nothing is chosen for the user";
}

TEST_F(AskAIPanelTest, ContentHeightAndButtons) {
    EXPECT_EQ(Rules::preferredHeight(state(), 19, std::nullopt), 93);
    const Rules::Buttons idle = Rules::buttons(state());
    EXPECT_TRUE(idle.settingsIcon && idle.send && !idle.sendEnabled && !idle.copy);
    ask(QStringLiteral("q"));
    EXPECT_EQ(Rules::preferredHeight(state(), 19, std::nullopt), 127);
    answers[0].done(QStringLiteral("a"));
    const QUuid id = panel->request().completion()->submission.id;
    // 145 is 93 + 12 + 40, so a measured height of 12 counts as 40. The 400 on the next line
    // counts as 160, which keeps a long answer from growing the shelf without end.
    EXPECT_EQ(Rules::preferredHeight(state(), 19, Rules::MeasuredAnswer{id, 12}), 145);
    EXPECT_EQ(Rules::preferredHeight(state(), 19, Rules::MeasuredAnswer{id, 400}), 93 + 12 + 160);
    // The measurement carries another submission's id, so it is ignored and 50 stands in until
    // this answer has been measured.
    EXPECT_EQ(Rules::preferredHeight(state(), 19, Rules::MeasuredAnswer{QUuid::createUuid(), 12}), 93 + 12 + 50);
    EXPECT_TRUE(Rules::buttons(state()).newQuestion);
    panel->request().setDraft(QStringLiteral("other"));
    // Editing the draft while the answer is shown adds 20 to the 145 above, and sending and
    // copying are both offered.
    EXPECT_EQ(Rules::preferredHeight(state(), 19, Rules::MeasuredAnswer{id, 12}), 165);
    EXPECT_TRUE(Rules::buttons(state()).send && Rules::buttons(state()).copy);
    // The editor does not follow its text all the way: 200 gives 85.
    EXPECT_EQ(Rules::editorHeight(200), 85);
}

TEST_F(AskAIPanelTest, DisappearingCancelsAndReleases) {
    ask(QStringLiteral("q"));
    panel->disappear();
    EXPECT_TRUE(answers[0].task.isCancelled());
    // Closing the panel clears the draft, unlike switching the provider, which keeps it.
    EXPECT_EQ(panel->request().draft(), QString());
    EXPECT_EQ(holds.back(), false);
}

} // namespace
