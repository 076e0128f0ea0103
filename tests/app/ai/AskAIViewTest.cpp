#include "app/ai/Announcer.h"
#include "app/ai/ShelfAskAIView.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/TimeoutScheduler.h"
#include "platform/defaults/Defaults.h"
#include "Screenshot.h"
#include "tests/support/EventWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QAbstractScrollArea>
#include <QTest>

using namespace brevold;
using namespace brevold::test;

namespace {

struct PendingAnswer {
    std::function<void(ShelfAskAIService::AnswerResult)> done;
    ShelfAskAITask task;
};

class AskAIViewTest : public ::testing::Test {
protected:
    AskAIViewTest() {
        defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("ollama"));
        defaults.setValue(ShelfAskAIPreferences::ollamaModelKey, QStringLiteral("llama3.2"));
    }
    std::unique_ptr<ShelfAskAIView> makeView() {
        auto view = std::make_unique<ShelfAskAIView>(
            ShelfAskAIView::Host{[] {}, [this](double h) { heights.push_back(h); }, [](bool) {}},
            ShelfAskAIPanel::Services{&defaults, &OnDeviceModel::standard(), &scheduler,
                                      [this](const ShelfAskAIService::Prompt&, const ShelfAskAIConnection&, QObject*,
                                             std::function<void(ShelfAskAIService::AnswerResult)> done) {
                                          answers.push_back({std::move(done), ShelfAskAITask()});
                                          return answers.back().task;
                                      },
                                      &pasteboard},
            announcer);
        view->resize(460, 147);
        view->show();
        QApplication::processEvents();
        return view;
    }
    void resizeToReport(QWidget& view) {
        if (!heights.empty()) view.resize(460, int(heights.back()));
        QApplication::processEvents();
    }

    Defaults defaults{QString()};
    ManualTimeoutScheduler scheduler;
    FakePasteboard pasteboard;
    RecordingAnnouncer announcer;
    std::vector<PendingAnswer> answers;
    std::vector<double> heights;
};

TEST_F(AskAIViewTest, AsksWithCommandReturnAndShowsTheAnswer) {
    auto view = makeView();
    EXPECT_EQ(heights.front(), 93);
    shootAIView(*view, QStringLiteral("askai-idle"));
    QTest::keyClicks(view->editor(), QStringLiteral("What is HTTP?"));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(heights.back(), 127);
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-answering"));
    EXPECT_TRUE(announcer.texts.contains(QStringLiteral("답변 생성 중")));
    answers[0].done(QStringLiteral("HTTP is the protocol web browsers and servers use to exchange pages, images and other "
                                   "data. A client sends a request naming a resource; the server answers with a status "
                                   "and a body."));
    QApplication::processEvents();
    resizeToReport(*view);
    EXPECT_GT(heights.back(), 93 + 12 + 39);
    shootAIView(*view, QStringLiteral("askai-answer"));
    QTest::keyClick(view->editor(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(pasteboard.contents.startsWith(QStringLiteral("HTTP is")));
    EXPECT_EQ(announcer.texts.back(), QStringLiteral("복사됨"));
}

TEST_F(AskAIViewTest, LongAnswerScrollsAndSaysSo) {
    auto view = makeView();
    QTest::keyClicks(view->editor(), QStringLiteral("Tell me everything."));
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    QString answer;
    for (int i = 1; i <= 30; ++i) answer += QStringLiteral("Line %1 of a long answer.\n").arg(i);
    answers[0].done(answer);
    QApplication::processEvents();
    EXPECT_EQ(heights.back(), 93 + 12 + 160);
    resizeToReport(*view);
    QApplication::processEvents();
    QAbstractScrollArea* scroll = nullptr;
    for (auto* candidate : view->findChildren<QAbstractScrollArea*>()) {
        if (candidate->accessibleName() == QStringLiteral("답변")) scroll = candidate;
    }
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->accessibleDescription(), QStringLiteral("아래로 스크롤하여 계속 읽습니다."));
    shootAIView(*view, QStringLiteral("askai-long-answer"));
}

TEST_F(AskAIViewTest, ProblemAndComposition) {
    auto view = makeView();
    QTest::keyClicks(view->editor(), QStringLiteral("Why?"));
    // An input method composing: Ctrl+Return does nothing.
    QInputMethodEvent composing(QStringLiteral("ㅎ"), {});
    QApplication::sendEvent(view->editor(), &composing);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(answers.empty());
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QApplication::sendEvent(view->editor(), &commit);
    QTest::keyClick(view->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(answers.size(), 1u);
    answers[0].done(ShelfAskAIFailure::of(ShelfAskAIProblem::unreachable));
    QApplication::processEvents();
    EXPECT_EQ(heights.back(), 154);
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-problem"));
    EXPECT_TRUE(announcer.texts.contains(QStringLiteral("AI 서버에 연결할 수 없습니다. 서버 상태와 주소를 확인하세요.")));
}

TEST_F(AskAIViewTest, UnavailableOnDeviceModelAsksForSettings) {
    defaults.setValue(ShelfAskAIPreferences::providerKey, QStringLiteral("apple"));
    auto view = makeView();
    EXPECT_EQ(heights.back(), 154);
    resizeToReport(*view);
    shootAIView(*view, QStringLiteral("askai-unavailable"));
}

} // namespace
