/*
 * Exercises ShelfToolSession against fakes that record what it asks for instead of showing windows
 * or switching apps. A session goes from sizes given early, through one present, to forwarded
 * calls, and ends when the shelf dismisses the view. FakeShelf stands for the host, while
 * FakeWorkspace and FakeApplication write to one shared log, so tests can check the order of
 * events across them. The fixture installs the fake workspace as the current one before a test
 * body runs and puts the former one back afterwards.
 */
#include "app/shelf/ShelfToolSession.h"

#include "ShelfToolsTestSupport.h"

#include <QCoreApplication>
#include <QDrag>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace brevold {
namespace {

// Host that accepts or refuses a view and keeps the arguments of each call in order. Tests assign
// top directly to imitate another detail covering the view, or the view being back on top.
class FakeShelf : public QObject, public ShelfToolSessionHost {
public:
    bool refuses = false;
    QWidget* top = nullptr;
    QSizeF presentedSize;
    PresentOptions presentedOptions;
    std::function<void()> onDismiss;
    int presents = 0;
    QList<QSizeF> resizes;
    QList<bool> readings;
    QList<bool> holds;
    QList<bool> keeps;

    bool presentInline(QWidget* view, const QString&, const QString&, QSizeF size, const PresentOptions& options,
                       std::function<void()> dismiss) override {
        // Counted before the refusal check, so a refused attempt still shows up in presents.
        ++presents;
        // A refusal leaves top, the size and the dismiss callback untouched, so nothing can be
        // dismissed later.
        if (refuses)
            return false;
        top = view;
        presentedSize = size;
        presentedOptions = options;
        onDismiss = std::move(dismiss);
        return true;
    }
    // The null check matters while nothing is shown: top is null then, and a null view would
    // otherwise compare equal and count as showing.
    bool isShowingInline(const QWidget* view) const override { return view && view == top; }
    void setInlineReading(bool reading, QWidget*) override { readings.append(reading); }
    void setInlineHeld(bool held, QWidget*) override { holds.append(held); }
    void setInlineKeepsWorkVisible(bool value, QWidget*) override { keeps.append(value); }
    void resizeInline(QWidget*, QSizeF size) override { resizes.append(size); }

    // Back: the detail leaves the stack.
    void dismiss() {
        // Cleared before the callback runs, so a session that asks during its own dismissal is
        // told the view is no longer showing.
        top = nullptr;
        // The exchange empties onDismiss before the call, so a second dismiss, or one made from
        // inside the callback, does not run it again.
        if (auto callback = std::exchange(onDismiss, nullptr))
            callback();
    }
};

// Application whose activation is a log line. The log belongs to the workspace, so the workspace
// has to outlive any activate call.
class FakeApplication : public ShelfRunningApplication {
public:
    explicit FakeApplication(QString name, QList<QString>* log, bool current = false)
        : name(std::move(name)), log(log), current(current) {}
    QString name;
    QList<QString>* log;
    bool current;
    bool terminated = false;
    bool isTerminated() const override { return terminated; }
    bool isCurrentApplication() const override { return current; }
    void activate() override { log->append("activate " + name); }
};

// Workspace with a settable frontmost app and room for one activation observer; observing again
// replaces the handler.
class FakeWorkspace : public ShelfToolSessionWorkspace {
public:
    QList<QString> log;
    Application frontmost;
    std::function<void(Application)> observer;

    Application frontmostApplication() const override { return frontmost; }
    std::unique_ptr<ShelfToolSessionSubscription> observeActivations(std::function<void(Application)> handler) override {
        observer = std::move(handler);
        log.append("observe");
        // The cancel action captures this, so a subscription must end before the workspace goes.
        // Dropping the observer here means later activateApp calls no longer reach the session.
        return std::make_unique<ShelfToolSessionSubscription>([this] {
            observer = nullptr;
            log.append("cancel");
        });
    }
    void activateCurrentApplication() override { log.append("activate self"); }
    void makeKeyWindow(QWidget*) override { log.append("key window"); }

    void activateApp(const Application& app) {
        // Frontmost changes first, so an observer that queries the workspace during the callback
        // sees the same app it was handed.
        frontmost = app;
        if (observer)
            observer(app);
    }
};

class ToolSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        workspace = std::make_shared<FakeWorkspace>();
        // The current workspace is shared by the whole process. Keeping the returned one lets
        // TearDown restore it, so the fake does not leak into later tests.
        previousWorkspace = ShelfToolSessionWorkspace::setCurrent(workspace);
        appA = std::make_shared<FakeApplication>("A", &workspace->log);
        appB = std::make_shared<FakeApplication>("B", &workspace->log);
    }
    void TearDown() override { ShelfToolSessionWorkspace::setCurrent(previousWorkspace); }

    FakeShelf shelf;
    QWidget view;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<ShelfToolSessionWorkspace> previousWorkspace;
    std::shared_ptr<FakeApplication> appA;
    std::shared_ptr<FakeApplication> appB;
};

TEST_F(ToolSessionTest, ContentHeightReportedBeforePresentingSetsTheOpeningSize) {
    auto session = ShelfToolSession::make(&shelf, appA, 436);
    // The one-argument form takes a content height: 54 is added and the session's own width is
    // used, so 300 becomes 436 x 354 and wins over the 436 x 200 passed to present.
    session->resize(300.0);
    EXPECT_TRUE(session->present(&view, "메모", "square.and.pencil", QSizeF(436, 200), true, false, true, false));
    EXPECT_EQ(shelf.presentedSize, QSizeF(436, 354));
    EXPECT_TRUE(shelf.presentedOptions.focusesInput);
    EXPECT_TRUE(shelf.presentedOptions.keepsHeight);
    EXPECT_FALSE(shelf.presentedOptions.keepsWidth);
    EXPECT_TRUE(session->isPresented());
}

TEST_F(ToolSessionTest, UnusableEarlySizesAreIgnoredAndTheLatestValidOneWins) {
    auto session = ShelfToolSession::make(&shelf, nullptr, 400);
    // The two-argument form is taken as it stands, with no 54 added, and its width replaces the
    // session's 400.
    session->resize(500, 320);
    // Zero, negative, infinite and NaN sides each reject the whole size, even when the other side
    // is usable, so 500 x 320 survives all four calls.
    session->resize(0, 300);
    session->resize(400, -1);
    session->resize(std::numeric_limits<double>::infinity(), 300);
    session->resize(400, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(session->initialSize(), QSizeF(500, 320));
    session->present(&view, "t", "s", QSizeF(10, 10));
    EXPECT_EQ(shelf.presentedSize, QSizeF(500, 320));
}

TEST_F(ToolSessionTest, PresentsOnceAndForwardsWhileOnTop) {
    auto session = ShelfToolSession::make(&shelf, nullptr, 400);
    EXPECT_TRUE(session->present(&view, "t", "s", QSizeF(400, 200)));
    QWidget other;
    // A session presents one view in its life. The second call fails inside the session, which is
    // why the host's counter stays at 1.
    EXPECT_FALSE(session->present(&other, "t", "s", QSizeF(400, 200)));
    EXPECT_EQ(shelf.presents, 1);
    EXPECT_EQ(shelf.top, &view);

    session->resize(100.0);
    session->setHeld(true);
    session->setKeepsWorkVisible(true);
    EXPECT_EQ(shelf.resizes, QList<QSizeF>{QSizeF(400, 154)});
    EXPECT_EQ(shelf.holds, QList<bool>{true});
    EXPECT_EQ(shelf.keeps, QList<bool>{true});

    // A detail stacked above: the tool's calls do nothing.
    QWidget stacked;
    // Changing top makes isShowingInline false for the tool's view, which is the condition for
    // forwarding.
    shelf.top = &stacked;
    session->resize(120.0);
    session->setHeld(false);
    EXPECT_EQ(shelf.resizes.size(), 1);
    EXPECT_EQ(shelf.holds.size(), 1);
}

TEST_F(ToolSessionTest, RefusedPresentResetsTheSession) {
    shelf.refuses = true;
    auto session = ShelfToolSession::make(&shelf, appA, 400);
    EXPECT_FALSE(session->present(&view, "t", "s", QSizeF(400, 200)));
    // Refusal also drops the remembered app, so the session does not hold on to it.
    EXPECT_EQ(session->previousApplication(), nullptr);
    shelf.refuses = false;
    shelf.top = &view; // even if the view ended up on top some other way
    session->resize(100.0);
    session->setReading(true);
    session->setHeld(true);
    EXPECT_TRUE(shelf.resizes.isEmpty());
    EXPECT_TRUE(shelf.readings.isEmpty());
    EXPECT_TRUE(shelf.holds.isEmpty());
    // The host would accept by now, yet a refused session stays spent; a new attempt needs a new
    // session.
    EXPECT_FALSE(session->present(&view, "t", "s", QSizeF(400, 200)));
}

TEST_F(ToolSessionTest, DismissResetsAndLaterCallsAreIgnored) {
    auto session = ShelfToolSession::make(&shelf, appA, 400);
    ASSERT_TRUE(session->present(&view, "t", "s", QSizeF(400, 200)));
    session->setReading(true);
    shelf.dismiss();
    EXPECT_EQ(session->previousApplication(), nullptr);
    // Dismissing while reading has to end the activation subscription too, or the workspace would
    // go on calling a finished session.
    EXPECT_TRUE(workspace->log.contains("cancel"));
    // Putting the view back on top shows that the session itself ignores the call, not just the
    // host check.
    shelf.top = &view;
    session->setReading(false);
    EXPECT_EQ(shelf.readings, QList<bool>{true});
}

// A tool's view is made for one showing: once it leaves the stack it is deleted, or every closed
// panel would stay alive and go on redrawing for the stores it follows.
TEST_F(ToolSessionTest, ADismissedViewIsDeleted) {
    auto session = ShelfToolSession::make(&shelf, nullptr, 400);
    // Allocated on the heap because the session deletes it; the QPointer turns null when that
    // happens.
    QPointer<QWidget> tool(new QWidget);
    ASSERT_TRUE(session->present(tool, "t", "s", QSizeF(400, 200)));
    // No event loop runs here, so deferred deletions have to be delivered by asking for that event
    // type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(tool.isNull()) << "alive while shown";
    shelf.dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tool.isNull());

    // A drag begun in the panel outlives it: the view goes once the drag has ended.
    auto dragging = ShelfToolSession::make(&shelf, nullptr, 400);
    QPointer<QWidget> source(new QWidget);
    // The drag hangs from a child of the view, not the view itself, so a running drag must be
    // found at any depth.
    QPointer<QDrag> drag(new QDrag(new QWidget(source)));
    ASSERT_TRUE(dragging->present(source, "t", "s", QSizeF(400, 200)));
    shelf.dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(source.isNull()) << "deleted while its drag runs";
    drag->deleteLater();
    // The first pass deletes the drag. The second delivers a deletion of the view that is posted
    // in answer to the drag's end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(source.isNull());
}

TEST_F(ToolSessionTest, GoneControllerRefusesEverything) {
    // On the heap so that the host can be destroyed while the session is still alive.
    auto doomed = std::make_unique<FakeShelf>();
    auto session = ShelfToolSession::make(doomed.get(), nullptr, 400);
    doomed.reset();
    EXPECT_FALSE(session->present(&view, "t", "s", QSizeF(400, 200)));
    EXPECT_FALSE(session->isPresented());
}

TEST_F(ToolSessionTest, ReadingHandsTheKeyboardToThePreviousAppAndBack) {
    auto session = ShelfToolSession::make(&shelf, appA, 400);
    ASSERT_TRUE(session->present(&view, "t", "s", QSizeF(400, 200)));

    session->setReading(true);
    EXPECT_EQ(shelf.readings, QList<bool>{true});
    // Observing comes before activating, so the switch to A is already watched. The extra
    // parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(workspace->log, (QList<QString>{"observe", "activate A"}));

    // The user switches to B while reading: B is the app to return to next time.
    workspace->activateApp(appB);
    EXPECT_EQ(session->previousApplication(), appB);
    // Our own activation never replaces it.
    auto self = std::make_shared<FakeApplication>("self", &workspace->log, true);
    workspace->activateApp(self);
    EXPECT_EQ(session->previousApplication(), appB);

    workspace->log.clear();
    // The activation of self left the fake's frontmost there; B is put back so that reading ends
    // with another app in front.
    workspace->frontmost = appB;
    session->setReading(false);
    EXPECT_EQ(shelf.readings, (QList<bool>{true, false}));
    EXPECT_EQ(workspace->log, (QList<QString>{"cancel", "activate self", "key window"}));

    workspace->log.clear();
    session->setReading(true);
    // B is activated although the session was made with A, which proves that the switch during
    // reading was remembered.
    EXPECT_EQ(workspace->log, (QList<QString>{"observe", "activate B"}));
}

TEST_F(ToolSessionTest, TerminatedApplicationsAreNeitherRememberedNorActivated) {
    auto session = ShelfToolSession::make(&shelf, appA, 400);
    ASSERT_TRUE(session->present(&view, "t", "s", QSizeF(400, 200)));
    appA->terminated = true;
    session->setReading(true);
    // Observation still starts, but no activate line follows because A has ended.
    EXPECT_EQ(workspace->log, QList<QString>{"observe"});
    appB->terminated = true;
    workspace->activateApp(appB);
    // The ended B does not replace A, even though A has ended as well: the remembered app simply
    // stays.
    EXPECT_EQ(session->previousApplication(), appA);
}

} // namespace
} // namespace brevold
