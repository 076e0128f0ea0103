/*
 * Checks how a share request lives from start to its committed outcome, how the real timer
 * behaves, and how the device picker answers and shows the keyboard. The request tests let a fake
 * service send its callbacks by hand and script what the finish callback returns: true commits the
 * outcome and false leaves the request in place for a later attempt. The timer and picker tests
 * run on the real event loop, so they wait for a condition instead of advancing a clock.
 */
#include "TrayTestSupport.h"

#include "app/tray/NearbyDevicePickerDialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <cmath>
#include <QImage>
#include <QPushButton>

namespace brevold {
namespace {

using namespace brevold::testing;

struct AirDropFixture : ::testing::Test {
    // The provider and the scheduler come before airDrop, which is built from them.
    std::shared_ptr<FakeShareServiceProvider> provider = std::make_shared<FakeShareServiceProvider>();
    std::shared_ptr<ManualTimeoutScheduler> timeouts = std::make_shared<ManualTimeoutScheduler>();
    SystemAirDrop airDrop{provider, timeouts};
    std::vector<std::pair<Uuid, ShareOutcome>> finished;
    // Return values for finish, used from the front; once the list is empty, finish returns true.
    std::vector<bool> answers;

    void SetUp() override {
        airDrop.finish = [this](const Uuid& id, ShareOutcome outcome) {
            // Recorded before the answer is chosen, so an outcome that is then refused is in the
            // list as well.
            finished.emplace_back(id, outcome);
            if (answers.empty())
                return true;
            bool answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    // A new attempt id per batch, because requests are looked up by it.
    StagedBatch batch() {
        StagedBatch b;
        b.attemptID = Uuid::random();
        b.urls = {QUrl::fromLocalFile("/tmp/x")};
        return b;
    }
};

TEST_F(AirDropFixture, DidShareAloneRemovesTheRequest) {
    auto b = batch();
    auto service = airDrop.service(b);
    ASSERT_TRUE(service);
    airDrop.start(service, b, nullptr);
    // The one pending timer is the request's own time-out, which the callback below must take
    // away.
    EXPECT_EQ(timeouts->pending(), 1);
    provider->last()->sendDidShare();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].second, ShareOutcome::serviceEnded);
    EXPECT_FALSE(airDrop.hasRequest(b.attemptID));
    EXPECT_EQ(timeouts->pending(), 0) << "the time-out is cancelled";
    EXPECT_EQ(service->delegate(), nullptr);
    processPending();
}

TEST_F(AirDropFixture, TimeOutOffersUnknownAndKeepsListening) {
    auto b = batch();
    auto service = airDrop.service(b);
    airDrop.start(service, b, nullptr);
    // 599 is one short of the limit and 1 more makes 600, where the time-out fires.
    timeouts->advance(599);
    EXPECT_TRUE(finished.empty());
    timeouts->advance(1);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].second, ShareOutcome::unknown);
    // finish returned true for the unknown outcome, yet the request and its delegate stay: unknown
    // is not final, so the late answer below can still replace it.
    EXPECT_TRUE(airDrop.hasRequest(b.attemptID));
    EXPECT_NE(service->delegate(), nullptr);
    provider->last()->sendDidShare();
    EXPECT_EQ(finished.back().second, ShareOutcome::serviceEnded);
    EXPECT_FALSE(airDrop.hasRequest(b.attemptID));
}

TEST_F(AirDropFixture, ServiceObjectBusyWithARequestIsNotOfferedAgain) {
    // Makes the provider hand out the same service object again. It is tied to the first request,
    // so offering it for a second batch would mix up their callbacks.
    provider->reuse = true;
    auto b = batch();
    auto service = airDrop.service(b);
    airDrop.start(service, b, nullptr);
    EXPECT_FALSE(airDrop.service(batch()));
    provider->reuse = false;
    EXPECT_TRUE(airDrop.service(batch())) << "another service object is allowed";
    // reuse is off by now, so this refusal comes from performable alone.
    provider->performable = false;
    EXPECT_FALSE(airDrop.service(batch()));
    provider->available = false;
    EXPECT_FALSE(airDrop.service(batch()));
}

TEST_F(AirDropFixture, FailedCommitKeepsTheRequestForTheNextCallback) {
    // Refuses the first commit only. The cancellation is then kept, and the time-out at 600 offers
    // that same cancellation again instead of unknown; this time finish returns true and the
    // request goes.
    answers = {false};
    auto b = batch();
    airDrop.start(airDrop.service(b), b, nullptr);
    provider->last()->sendDidFail({kCocoaErrorDomain, 3072, ""});
    EXPECT_TRUE(airDrop.hasRequest(b.attemptID));
    timeouts->advance(600);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[1].second, ShareOutcome::cancelled);
    EXPECT_FALSE(airDrop.hasRequest(b.attemptID));
}

TEST_F(AirDropFixture, WillShareIsRelayedOnlyBeforeAnOutcome) {
    std::vector<Uuid> willShare;
    airDrop.willShare = [&](const Uuid& id) { willShare.push_back(id); };
    // The refused commit keeps the request alive after the failure, so the second will-share below
    // meets a request that already has an outcome rather than none.
    answers = {false};
    auto b = batch();
    airDrop.start(airDrop.service(b), b, nullptr);
    provider->last()->sendWillShare();
    EXPECT_EQ(willShare, std::vector<Uuid>{b.attemptID});
    provider->last()->sendDidFail({"x", 1, ""});
    provider->last()->sendWillShare();
    EXPECT_EQ(willShare.size(), 1u);
}

TEST_F(AirDropFixture, WithoutAFinishCallbackNothingIsCommitted) {
    airDrop.finish = nullptr;
    auto b = batch();
    airDrop.start(airDrop.service(b), b, nullptr);
    provider->last()->sendDidShare();
    // With nobody to take the outcome it counts as uncommitted, as if finish had returned false.
    EXPECT_TRUE(airDrop.hasRequest(b.attemptID));
}

TEST(ContinuousTimeoutSchedulerTest, FiresOnceAndCancelStopsIt) {
    ContinuousTimeoutScheduler scheduler;
    int fired = 0;
    auto handle = scheduler.schedule(0.01, [&] { ++fired; });
    int cancelledFired = 0;
    auto cancelled = scheduler.schedule(0.01, [&] { ++cancelledFired; });
    // Cancelled before the event loop runs, so the callback has had no chance to fire.
    cancelled->cancel();
    ASSERT_TRUE(processUntil([&] { return fired == 1; }));
    // Twice the interval of 10 ms: a timer that repeated would be due again and would raise the
    // count to 2.
    QThread::msleep(20);
    processPending();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
    // A callback may drop its own handle.
    std::shared_ptr<TimerHandle> self;
    bool ran = false;
    // Captures self by reference because the handle is assigned only after schedule returns.
    // Resetting it destroys the handle while its own callback is still running.
    self = scheduler.schedule(0.001, [&] {
        ran = true;
        self.reset();
    });
    ASSERT_TRUE(processUntil([&] { return ran; }));
    processPending();
}

// The device picker's list is named, for a screen reader and by its label, and answers with the
// chosen device's id.
TEST(NearbyDevicePicker, ListIsNamedAndAnswersTheChosenDevice) {
    // Two levels: the outer optional tells whether the picker has answered, the inner one whether
    // a device was chosen.
    std::optional<std::optional<QString>> answer;
    nearbyDevicePickerDialog()({{QStringLiteral("a1"), QStringLiteral("Phone")}, {QStringLiteral("b2"), QStringLiteral("Tablet")}},
                               nullptr, [&](std::optional<QString> id) { answer = id; });
    QListWidget* list = nullptr;
    // The picker function does not return its window, so the list is searched for by object name.
    // Windows that are not visible are passed over.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = window->findChild<QListWidget*>(QStringLiteral("nearbyDevices")); found && window->isVisible())
            list = found;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->accessibleName(), QStringLiteral("보낼 기기"));
    bool labelled = false;
    for (QLabel* label : list->window()->findChildren<QLabel*>())
        labelled = labelled || label->buddy() == list;
    EXPECT_TRUE(labelled);
    // The second row, so that a picker answering with its first device would fail.
    list->setCurrentRow(1);
    static_cast<QDialog*>(list->window())->accept();
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, QStringLiteral("b2"));
}

// The row that has the keyboard shows it: the selected row looks different with the keyboard in
// the list than without it, by a ring that stands out from the selection's fill at 3:1 or more.
TEST(NearbyDevicePicker, TheSelectedRowShowsTheKeyboard) {
    std::optional<std::optional<QString>> answer;
    nearbyDevicePickerDialog()({{QStringLiteral("a1"), QStringLiteral("Phone")}, {QStringLiteral("b2"), QStringLiteral("Tablet")}},
                               nullptr, [&](std::optional<QString> id) { answer = id; });
    QListWidget* list = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = window->findChild<QListWidget*>(QStringLiteral("nearbyDevices")); found && window->isVisible())
            list = found;
    ASSERT_NE(list, nullptr);
    QWidget* dialog = list->window();
    // Keyboard focus takes effect only in the active window, so the pictures must wait for that.
    dialog->activateWindow();
    ASSERT_TRUE(processUntil([&] { return dialog->isActiveWindow(); }));
    // Item rectangles are in viewport coordinates while the pictures are of the whole dialog,
    // hence the mapping.
    const QRect row = list->visualItemRect(list->item(0)).translated(list->viewport()->mapTo(dialog, QPoint()));
    // Any button will do: it only has to hold the focus while the first picture is taken.
    QWidget* other = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        other = button;
    ASSERT_NE(other, nullptr);
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Both pictures use a format without alpha, so pixels are compared by colour alone.
    const QImage without = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    list->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage with = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Relative luminance from 0 for black to 1 for white. With the 0.05 added below, black against
    // white gives 1.05 / 0.05 = 21.
    const auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // changed counts pixels that differ between the pictures; standing counts those whose old and
    // new colour contrast by at least 3:1.
    int changed = 0;
    int standing = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor a = without.pixelColor(x, y);
            const QColor b = with.pixelColor(x, y);
            if (a == b)
                continue;
            ++changed;
            const double la = luminance(a);
            const double lb = luminance(b);
            if ((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05) >= 3.0)
                ++standing;
        }
    // One pixel line along the row's width is the least that passes. A ring one pixel thick around
    // a row of 200 by 30 changes 456 pixels, well over 200.
    EXPECT_GE(changed, row.width()) << "the selected row looks the same with and without the keyboard";
    // At least half of the changed pixels must stand out, which leaves room for softer ones at the
    // ring's edges.
    EXPECT_GE(standing * 2, changed) << "the row's ring does not stand out from its fill";
    // Closes the dialog without a choice. Waiting for its answer matters because the callback
    // writes to a local variable of this test.
    static_cast<QDialog*>(dialog)->reject();
    ASSERT_TRUE(processUntil([&] { return answer.has_value(); }));
}

} // namespace
} // namespace brevold
