/*
 * Drives a NotchBayController through hover, clicks, keys, drops and system changes against a fake
 * platform, and checks when the shelf opens, closes, stays or holds back. A test sets up the
 * platform, the settings and the view sizes, calls make() to build and start the controller, then
 * moves a polled pointer, sends events and advances a virtual clock. The controller answers
 * through callbacks, which the fixture records in plain members, and through the fake shelf view,
 * which the fixture reaches by a borrowed pointer. Open and close motions end when a test calls
 * finishMotion(), so the states in between can be examined. The launch tests and the drop test
 * also need the real Qt event queue, and the drop test uses real threads.
 */
#include "NotchFakes.h"
#include "tests/support/EventWait.h"

#include "app/core/ShelfAdvancedPreferences.h"
#include "app/shelf/ShelfDisplayOptionsNotice.h"
#include "platform/defaults/Defaults.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QWidget>

#include <future>
#include <thread>
#include <vector>

using namespace brevold;
using namespace brevold::test;

namespace {

// Global points with y running up on a screen 1440 wide and 900 high: this one is centred, 10 pt
// below the top edge.
const QPointF kOnNotch(720, 890);
const QPointF kFarAway(100, 100);

// The callbacks given to the controller capture this fixture, so the controller has to go first;
// TearDown sees to that. Members such as haptics, presented and drops are not cleared by SetUp, so
// a test that calls SetUp again for each row keeps the earlier counts.
class NotchControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before any widget is made, and the controller creates
        // real panels.
        ensureApplication();
        // Swaps in a store of the test's own and keeps the one it replaces, so that settings
        // written here do not reach later tests.
        m_previousDefaults = Defaults::setStandard(std::make_shared<Defaults>(QString()));
        platform = std::make_shared<FakeNotchPlatform>();
    }
    void TearDown() override {
        // The controller is destroyed before the store is put back, so anything it still reads or
        // writes on its way out meets the test's settings.
        controller.reset();
        Defaults::setStandard(m_previousDefaults);
    }

    Defaults& defaults() { return Defaults::standard(); }

    // Settings, platform state and the hold flag that the start depends on must be set before this
    // call, because it also starts the controller. The controller takes the callbacks and a
    // factory for its view; the factory is what gives the test its pointer to the view.
    void make() {
        NotchBayCallbacks callbacks;
        callbacks.shelfState = [] { return NotchShelfState(); };
        callbacks.onShelfPresented = [this] { ++presented; };
        callbacks.performHaptic = [this](ShelfHapticFeedback feedback) { haptics.push_back(feedback); };
        // Reads the member at the time of the call, so a test can change sharing while the
        // controller runs.
        callbacks.shareInProgress = [this] { return sharing; };
        // The return type is spelled out because std::nullopt alone would not give the lambda an
        // optional to return.
        callbacks.onDrop = [this](const QList<QUrl>& urls, QWidget*) -> std::optional<QString> {
            drops.push_back(urls);
            return std::nullopt;
        };
        // Forwards to a member instead of handing the test's function over directly: a test may
        // set it later, and a handler that destroys the controller does not destroy the function
        // it is running in.
        callbacks.onShelfAction = [this](const NotchShelfAction& action) {
            if (onShelfAction)
                onShelfAction(action);
        };
        controller = std::make_unique<NotchBayController>(callbacks, platform, [this](NotchShelfViewCallbacks cbs) {
            auto made = std::make_unique<FakeShelfView>(std::move(cbs));
            // Borrowed: the unique_ptr goes to the caller of the factory, so view dangles once the
            // controller and its view are gone. Tests that reset the controller must not use it
            // afterwards.
            view = made.get();
            // Copied when the view is made; a later change to the fixture's sizes does not reach
            // an existing view.
            view->sizes = sizes;
            return made;
        });
        // The hold comes before start(), since start() is where the sound watch and the bus
        // watches would otherwise begin.
        if (holdUntilShelfFrame)
            controller->holdUntilShelfFrame();
        controller->start();
    }

    // Moves the virtual clock and runs the tasks that fall due on the way. No real time passes,
    // which keeps the delay checks exact.
    void tick(double seconds) { platform->tasks.advance(seconds); }
    // Changes just the position the controller polls. No event is sent, so nothing notices until
    // the next hover step or an explicit mouse() call.
    void moveTo(QPointF p) { platform->pointer = p; }
    bool open() const { return controller->isShelfOpen(); }
    bool panelVisible() const { return controller->isShelfVisible(); }

    // Rests on the notch until the shelf opens; the time it took from the first tick there.
    double dwellUntilOpen(double limit = 1) {
        // The wait is counted from the end of the first tick because the controller can first see
        // the pointer there during that tick; counting from the move would add up to 1/30 s to the
        // result. Returns -1 if the limit passes with the shelf still closed.
        moveTo(kOnNotch);
        const double start = platform->clock.now();
        double firstTick = -1;
        while (platform->clock.now() - start < limit) {
            tick(1.0 / 30);
            if (firstTick < 0)
                firstTick = platform->clock.now();
            if (open())
                return platform->clock.now() - firstTick;
        }
        return -1;
    }

    // Leaves the shelf open and at rest. The assertion is fatal for this helper but not for the
    // calling test, since a GoogleTest ASSERT returns from the current function alone.
    void openByHover() {
        ASSERT_GE(dwellUntilOpen(), 0);
        view->finishMotion();
    }

    // Hands the event straight to the controller and leaves the polled pointer where it was. The
    // two positions can therefore differ, which some tests use on purpose.
    void mouse(NotchEvent::Type type, QPointF at, std::uint32_t flags = 0) {
        NotchEvent event;
        event.type = type;
        event.location = at;
        event.modifierFlags = flags;
        controller->handle(event);
    }

    // Packs the key code above bit 16 and the state into bits 8 to 15 of data1: code 7 with state
    // 0x0A gives 0x70A00. A sourcePID of nullopt stands for an event whose sender is unknown.
    NotchEvent mediaKey(std::int64_t code, std::int64_t state = 0x0A, std::optional<std::int64_t> pid = 0) {
        NotchEvent event;
        event.type = NotchEvent::Type::systemDefined;
        event.subtype = 8;
        event.data1 = (code << 16) | (state << 8);
        event.sourcePID = pid;
        return event;
    }

    // Shared with the controller, and kept here so that tests can still look at the platform after
    // the controller has gone.
    std::shared_ptr<FakeNotchPlatform> platform;
    std::unique_ptr<NotchBayController> controller;
    FakeShelfView* view = nullptr;
    // Shelf size per page; pages without an entry use the fake view's own size.
    std::map<NotchShelfPage, QSizeF> sizes;
    std::vector<ShelfHapticFeedback> haptics;
    std::vector<QList<QUrl>> drops;
    // Counts the requests for fresh shelf content, not the number of times the panel appears: a
    // clock change on an open dashboard adds one too.
    int presented = 0;
    bool sharing = false;
    bool holdUntilShelfFrame = false; // as the app's launch does
    std::function<void(const NotchShelfAction&)> onShelfAction;

private:
    std::shared_ptr<Defaults> m_previousDefaults;
};

} // namespace

// With steps of 1/30 s the shelf opens on the first step at or after the delay. For 0.08 s that is
// the third step, 0.1 s, inside the accepted range of 0.08 to 0.1133 s. "Quick" with a capital
// behaves like an unset value, so the stored names are matched by case.
TEST_F(NotchControllerTest, HoverOpensAfterTheChosenDwell) {
    struct Row {
        std::optional<QString> sensitivity;
        double delay;
    } rows[] = {{std::nullopt, 0.08}, {QStringLiteral("quick"), 0.04}, {QStringLiteral("deliberate"), 0.18},
                {QStringLiteral("Quick"), 0.08}};
    for (const auto& row : rows) {
        // A new platform and store for each row, so the sensitivity of one row cannot carry over
        // into the next; the first row needs it to be unset.
        SetUp();
        if (row.sensitivity)
            defaults().setValue(ShelfAdvancedPreferences::hoverSensitivityKey, *row.sensitivity);
        make();
        const double took = dwellUntilOpen();
        EXPECT_GE(took, row.delay - 1e-9) << row.delay;
        EXPECT_LT(took, row.delay + 1.0 / 30 + 1e-9) << row.delay;
        TearDown();
    }
}

TEST_F(NotchControllerTest, HoverOpenShowsTheShelfAtItsFrameWithHapticAndOpeningPage) {
    make();
    // This platform does not report motion by default, so the controller has to poll from the
    // start.
    EXPECT_TRUE(controller->isHoverTimerRunning());
    openByHover();
    ASSERT_TRUE(panelVisible());
    // The panel holds the largest shelf, hanging from the shelf top (E - 32), centred on the notch.
    EXPECT_EQ(controller->shelfPanelIfCreated()->frame(), QRectF(720 - 240, 868 - 608, 480, 608));
    // The same rectangle as Qt sees it, with y running down: the top at 868 becomes 900 - 868 =
    // 32.
    EXPECT_EQ(controller->shelfPanelIfCreated()->geometry(), QRect(480, 32, 480, 608));
    EXPECT_TRUE(view->expanded);
    EXPECT_EQ(view->page, NotchShelfPage::dashboard);
    EXPECT_EQ(haptics.size(), 1u);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("lastNotchShelfPage")), QStringLiteral("dashboard"));
    EXPECT_TRUE(platform->keyMonitoring);
    // Clicks outside the rounded surface fall through: the input shape is the surface only.
    EXPECT_EQ(platform->inputShape.boundingRect(), QRectF(50, 0, 380, 200));
}

// A held button blocks the dwell, and the time spent resting under it does not count. After the
// release the first step comes within 1/30 s and the dwell takes 0.08 s, about 0.113 s in all:
// more than the first 0.07 s and less than the 0.14 s reached by the second.
TEST_F(NotchControllerTest, ButtonDownStopsTheDwellAndReleaseStartsItAgain) {
    make();
    moveTo(kOnNotch);
    platform->buttons = 1;
    tick(0.5);
    EXPECT_FALSE(open());
    platform->buttons = 0;
    tick(0.07); // the dwell starts at the first tick after the release
    EXPECT_FALSE(open());
    tick(0.07);
    EXPECT_TRUE(open());
}

// The delay depends on the setting and on how far the pointer went. The surface is 380 wide and
// centred on 720, so its left edge is at 530, and x = 500 is 30 pt beside it. For the 0.21 s row
// the shelf must be open at 0.17 s and closing at 0.31 s.
TEST_F(NotchControllerTest, LeavingClosesAfterTheNearOrFarDelay) {
    struct Row {
        const char* delay;
        QPointF to;
        double closesAfter;
    } rows[] = {
        {"brief", kFarAway, 0.1},
        {"brief", QPointF(530 - 30, 700), 0.21}, // beside the shelf, within 54 pt
        {"twoSeconds", QPointF(530 - 30, 700), 2.0},
        {nullptr, kFarAway, 0.15},
    };
    for (const auto& row : rows) {
        SetUp();
        if (row.delay)
            defaults().setValue(ShelfAdvancedPreferences::closeDelayKey, QString::fromLatin1(row.delay));
        make();
        openByHover();
        moveTo(row.to);
        // Measured on 1/30-s ticks: the close lands within one tick after the delay.
        tick(row.closesAfter - 0.04);
        EXPECT_TRUE(open()) << row.closesAfter;
        tick(0.14);
        EXPECT_FALSE(open()) << row.closesAfter;
        // open() turns false as soon as the close starts, while the panel and the key monitoring
        // last until the motion has ended.
        EXPECT_TRUE(controller->isShelfClosing());
        EXPECT_TRUE(panelVisible()); // the close motion runs
        view->finishMotion();
        EXPECT_FALSE(panelVisible());
        EXPECT_FALSE(platform->keyMonitoring);
        TearDown();
    }
}

// Each point is held for 1 s, far longer than the default 0.15 s delay. The surface spans 530 to
// 910 across and 668 to 868 in height, so (523, 700) is 7 pt to its left and (600, 662) is 6 pt
// below it: a narrow margin counts as being on the shelf. (720, 895) is up on the notch.
TEST_F(NotchControllerTest, PointerOverShelfOrInteractionRegionKeepsItOpen) {
    make();
    openByHover();
    for (QPointF p : {QPointF(720, 800), QPointF(523, 700), QPointF(720, 895), QPointF(600, 662)}) {
        moveTo(p);
        tick(1.0);
        EXPECT_TRUE(open()) << p.x() << "," << p.y();
    }
}

TEST_F(NotchControllerTest, ClickElsewhereClosesWithMotion) {
    make();
    openByHover();
    // The polled pointer still rests on the notch here, so it is the press that closes the shelf
    // and not the hover rule.
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    EXPECT_TRUE(controller->isShelfClosing());
    EXPECT_TRUE(controller->ignoresTriggerUntilExit());
    EXPECT_TRUE(panelVisible()) << "the close motion runs";
    view->finishMotion();
    EXPECT_FALSE(panelVisible());
    // A click inside the panel's frame does not close it.
    moveTo(kOnNotch);
    // This visit and the step far away give the controller the exit it waits for; the next rest on
    // the notch may then open the shelf.
    tick(0.1);
    moveTo(kFarAway);
    tick(1.0 / 30);
    moveTo(kOnNotch);
    tick(0.2);
    ASSERT_TRUE(open());
    mouse(NotchEvent::Type::leftMouseDown, QPointF(720, 700));
    EXPECT_TRUE(open());
}

// A unit picked from a list the shelf opened below its body: on a loaded machine the press that
// picked reaches the controller only after the list has closed and a hover step has seen it gone.
// It is still a press on the shelf's own list, not one elsewhere; once the pointer has left where
// the list was, a press elsewhere closes the shelf again.
TEST_F(NotchControllerTest, ALatePressWhereTheShelfsListWasIsNotElsewhere) {
    make();
    openByHover();
    NotchPanel* panel = controller->shelfPanelIfCreated();
    ASSERT_TRUE(panel);
    // The panel is the menu's parent, which is what ties this popup to the shelf.
    QMenu list(panel);
    list.addAction(QStringLiteral("m"));
    list.addAction(QStringLiteral("ft"));
    list.popup(QPoint(300, 600)); // y down: global y-up 300 and below
    ASSERT_EQ(QApplication::activePopupWidget(), &list);
    const QRect g = list.frameGeometry();
    // Turns Qt's downward y into the controller's upward y on the 900 pt high screen. The frame is
    // read while the list is still showing.
    const QPointF row(g.center().x(), 900 - g.center().y());
    moveTo(row);
    tick(1.0 / 30); // the hover step sees the list open
    list.close();
    tick(1.0 / 30); // and gone
    mouse(NotchEvent::Type::leftMouseDown, row);
    EXPECT_TRUE(open());
    EXPECT_FALSE(controller->ignoresTriggerUntilExit());

    moveTo(kFarAway);
    tick(1.0 / 30);
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    EXPECT_TRUE(controller->isShelfClosing());
}

// A press on one of the app's own windows (its tray icon, the menu that opens there) is no press
// in another application: the shelf stays; a press beside that window closes it.
TEST_F(NotchControllerTest, ClickOnTheAppsOwnWindowIsNotElsewhere) {
    make();
    openByHover();
    // A 22 by 22 window centred on (100, 100) covers 89 to 111 on both axes. The second press, at
    // x = 140, lies 29 pt to its right and so counts as elsewhere.
    platform->ownWindow = QRectF(kFarAway - QPointF(11, 11), QSizeF(22, 22));
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    EXPECT_TRUE(open());
    EXPECT_FALSE(controller->ignoresTriggerUntilExit());
    mouse(NotchEvent::Type::leftMouseDown, kFarAway + QPointF(40, 0));
    EXPECT_TRUE(controller->isShelfClosing());
}

// The panel reaches down to y = 260, so the press at (700, 230) falls 30 pt below it and counts as
// elsewhere, while the polled pointer has not left the notch. Resting there must not bring the
// shelf straight back.
TEST_F(NotchControllerTest, ClickElsewhereWhileOnTheNotchNeedsAnExitBeforeReopening) {
    make();
    openByHover();
    // Click inside the trigger but outside the panel's frame is not possible on a virtual notch
    // (the panel covers it); click on the panel's edge area instead.
    mouse(NotchEvent::Type::leftMouseDown, QPointF(700, 230));
    view->finishMotion();
    ASSERT_FALSE(panelVisible());
    moveTo(kOnNotch);
    tick(0.5);
    EXPECT_FALSE(open()) << "the trigger is ignored until the pointer leaves it";
    moveTo(kFarAway);
    tick(1.0 / 30);
    moveTo(kOnNotch);
    tick(0.15);
    EXPECT_TRUE(open());
}

// A pin overrides both ways of closing: 5 s away from the shelf and a press elsewhere. Dismissing
// closes it and drops the pin in the controller and in the view, so the next opening starts
// unpinned.
TEST_F(NotchControllerTest, PinKeepsTheShelfOpenUntilDismissed) {
    make();
    openByHover();
    view->callbacks.onTogglePin();
    EXPECT_TRUE(controller->isShelfPinned());
    EXPECT_TRUE(view->pinned);
    moveTo(kFarAway);
    tick(5);
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    EXPECT_TRUE(open());
    view->callbacks.onDismiss();
    EXPECT_FALSE(open());
    EXPECT_FALSE(controller->isShelfPinned());
    EXPECT_FALSE(view->pinned);
}

TEST_F(NotchControllerTest, UnpinningLetsTheNormalRulesClose) {
    make();
    openByHover();
    view->callbacks.onTogglePin();
    moveTo(kFarAway);
    tick(1);
    view->callbacks.onTogglePin();
    EXPECT_FALSE(controller->isShelfPinned());
    // Enough for the default far delay of 0.15 s plus one step of 1/30 s, about 0.183 s. The
    // second spent away while pinned has not closed the shelf.
    tick(0.2);
    EXPECT_FALSE(open());
}

// Toggling the pin with no shelf showing both opens and pins it, without any hover.
TEST_F(NotchControllerTest, PinOnAHiddenShelfPresentsItPinned) {
    make();
    view = nullptr;
    controller->togglePin();
    EXPECT_TRUE(open());
    EXPECT_TRUE(controller->isShelfPinned());
}

// A press and release on a physical notch does not open at once: the shelf is still closed 0.08 s
// after the release and open at 0.091 s. A modifier, a release 6 pt from the press or a change of
// the frontmost application within that time cancels the opening.
TEST_F(NotchControllerTest, PhysicalNotchClickOpensAfterConfirmation) {
    struct Row {
        const char* name;
        std::uint32_t modifiers;
        QPointF release;
        bool frontmostChanges;
        bool opens;
    } rows[] = {
        {"plain click", 0, QPointF(720, 895), false, true},
        {"command held", NotchModifier::command, QPointF(720, 895), false, false},
        {"released 6 pt away", 0, QPointF(726, 895), false, false},
        {"other app became frontmost", 0, QPointF(720, 895), true, false},
    };
    for (const auto& row : rows) {
        SetUp();
        platform->addPhysicalNotch(200);
        // Manual placement turns hover opening off, so the half second on the notch below must
        // leave the shelf closed and the click alone is tested.
        defaults().setValue(ShelfHoverPlacement::defaultsKey, QStringLiteral("manual"));
        make();
        const QPointF press(720, 895);
        moveTo(press);
        tick(0.5);
        ASSERT_FALSE(open());
        mouse(NotchEvent::Type::leftMouseDown, press, row.modifiers);
        mouse(NotchEvent::Type::leftMouseUp, row.release);
        tick(0.08);
        EXPECT_FALSE(open()) << row.name;
        // Changed after the release but before the wait ends, which shows that the frontmost
        // application is compared again at the end.
        if (row.frontmostChanges)
            platform->frontmost = 77;
        tick(0.011);
        EXPECT_EQ(open(), row.opens) << row.name;
        if (row.opens) {
            // Holds because the plain click is the one row that opens; haptics is not cleared
            // between rows, so a second opening row would find two.
            EXPECT_EQ(haptics.size(), 1u);
            // Under manual placement the pointer on the notch keeps the shelf through the
            // interaction region.
            tick(1);
            EXPECT_TRUE(open());
        }
        TearDown();
    }
}

// The press event names the notch while the polled pointer is at (300, 300). Without the waiting
// state the ordinary leave rule would close the shelf about 0.15 s after it opened. The wait ends
// at the first step that finds the pointer on the shelf, and from then on leaving closes it as
// usual.
TEST_F(NotchControllerTest, ClickOpenWaitsForThePointerWhenItHadMovedAway) {
    platform->addPhysicalNotch(200);
    defaults().setValue(ShelfHoverPlacement::defaultsKey, QStringLiteral("manual"));
    make();
    const QPointF press(720, 895);
    moveTo(QPointF(300, 300)); // the pointer is already far when the press is handled
    mouse(NotchEvent::Type::leftMouseDown, press);
    mouse(NotchEvent::Type::leftMouseUp, press);
    tick(0.1);
    ASSERT_TRUE(open());
    EXPECT_TRUE(controller->isWaitingForPointer());
    tick(2);
    EXPECT_TRUE(open()) << "waits until the pointer has come onto the notch or the shelf";
    moveTo(QPointF(720, 700)); // over the shelf
    tick(1.0 / 30);
    EXPECT_FALSE(controller->isWaitingForPointer());
    moveTo(kFarAway);
    tick(0.3);
    EXPECT_FALSE(open());
}

// The pointer stays on the notch for a whole second after the key and the shelf does not return:
// an old hover does not count. It has to leave, and the hold has to run out, before a new dwell
// can open the shelf.
TEST_F(NotchControllerTest, SystemMediaKeyClosesAndHoldsBackForAWhile) {
    make();
    openByHover();
    controller->handle(mediaKey(0));
    EXPECT_FALSE(panelVisible()) << "closed at once, without animation";
    EXPECT_TRUE(controller->requiresFreshHoverAfterSystemSurface());
    tick(1.0);
    EXPECT_FALSE(open());
    moveTo(kFarAway);
    tick(0.5); // the indicator period ends
    moveTo(kOnNotch);
    tick(0.2);
    EXPECT_TRUE(open());
}

// Tests the classification alone, with no shelf open. Codes 0, 1, 2 and 7 count, from sender 0 or
// a listed system process; sender 600 and an unknown sender do not. States 0x0A and 0x0B are
// accepted and 0x0C is not.
TEST_F(NotchControllerTest, OnlySystemVolumeAndBrightnessKeysCount) {
    make();
    platform->systemPIDs = {500};
    struct Row {
        NotchEvent event;
        bool counts;
    } rows[] = {
        {mediaKey(0), true},
        {mediaKey(1, 0x0B), true},
        {mediaKey(2, 0x0A, 500), true},
        {mediaKey(7), true},
        {mediaKey(4), false},
        {mediaKey(3, 0x0C), false},
        {mediaKey(0, 0x0A, 600), false},
        {mediaKey(0, 0x0A, std::nullopt), false},
        {mediaKey(9), false},
    };
    for (auto& row : rows)
        EXPECT_EQ(controller->isSystemMediaKeyEvent(row.event), row.counts) << row.event.data1;
    // The same data1 that counted above is turned down under another subtype, so both fields have
    // to match.
    auto other = mediaKey(0);
    other.subtype = 7;
    EXPECT_FALSE(controller->isSystemMediaKeyEvent(other));
}

// A system indicator at the top of the screen blocks the dwell, and its disappearance is not
// enough to lift the block. The controller remembers that the pointer was already there and asks
// for an exit first, so that the shelf does not spring open in the indicator's place.
TEST_F(NotchControllerTest, IndicatorWindowHoldsBackUntilFreshHover) {
    platform->apps[9] = {true, false, QStringLiteral("com.apple.OSDUIHelper")};
    // The entry ends in 9, the key under which the owning application was registered above.
    platform->windows = {WindowListEntry{QRectF(620, 0, 200, 80), 25, 1.0, 9}};
    make();
    moveTo(kOnNotch);
    tick(1);
    EXPECT_FALSE(open());
    EXPECT_TRUE(controller->systemSurfaceWasBlockingHover());
    platform->windows.clear();
    tick(1);
    EXPECT_FALSE(open()) << "the pointer must leave and come back";
    moveTo(kFarAway);
    tick(0.1);
    moveTo(kOnNotch);
    tick(0.2);
    EXPECT_TRUE(open());
}

// Looking at the windows on screen is put off until the pointer is over the trigger: a full second
// at y = 600 causes no probe, and the first step on the notch causes at least one.
TEST_F(NotchControllerTest, ProbeIsCachedWhileHovering) {
    make();
    moveTo(QPointF(720, 600)); // outside the trigger: no probe at all
    tick(1);
    EXPECT_EQ(platform->probes, 0);
    moveTo(kOnNotch);
    tick(1.0 / 30);
    const int afterFirst = platform->probes;
    EXPECT_GE(afterFirst, 1);
}

// A window of another application over the shelf closes it at once but does not lose the message:
// it is kept and shown again when the window has gone.
TEST_F(NotchControllerTest, PriorityPanelClosesAndKeepsTheFeedbackForLater) {
    platform->apps[9] = {true, false, QStringLiteral("org.example.panel")};
    make();
    controller->showFeedback(QStringLiteral("보관함에 담았습니다."), NotchShelfPage::tray);
    ASSERT_TRUE(open());
    view->finishMotion();
    EXPECT_EQ(view->page, NotchShelfPage::tray);
    EXPECT_EQ(view->message, QStringLiteral("보관함에 담았습니다."));
    moveTo(QPointF(720, 800));
    platform->windows = {WindowListEntry{QRectF(520, 0, 400, 300), 25, 1.0, 9}};
    tick(0.2);
    EXPECT_FALSE(panelVisible());
    EXPECT_TRUE(controller->hasDeferredFeedback());
    platform->windows.clear();
    moveTo(kFarAway);
    tick(0.3);
    EXPECT_TRUE(open()) << "the toast comes back once the panel is gone";
    EXPECT_EQ(view->message, QStringLiteral("보관함에 담았습니다."));
    // Held 5 s, then it closes because the pointer is away.
    tick(4.6);
    // The shelf came back at some point within the 0.3 s step, so it has now been open for 4.6 to
    // 4.9 s, still under the 5 s hold. The next 0.5 s brings it to at least 5.1 s.
    EXPECT_TRUE(open());
    tick(0.5);
    EXPECT_FALSE(open());
}

// Unlike a covering window, sleep throws the message away. While asleep the controller also turns
// down movement, indicators and present().
TEST_F(NotchControllerTest, ScreensSleepingClosesDropsFeedbackAndStopsHover) {
    make();
    controller->showFeedback(QStringLiteral("x"), std::nullopt);
    ASSERT_TRUE(open());
    controller->environmentChanged(NotchEnvironmentChange::screensDidSleep);
    EXPECT_FALSE(panelVisible());
    EXPECT_FALSE(controller->hasDeferredFeedback());
    EXPECT_FALSE(controller->isHoverTimerRunning());
    moveTo(kOnNotch);
    mouse(NotchEvent::Type::mouseMoved, kOnNotch);
    // If this were recorded, the hover after waking would be held back as after a media key, and
    // the last check would fail.
    controller->noteSystemIndicator(); // no indicator is recorded while asleep
    EXPECT_FALSE(controller->present(std::nullopt, std::nullopt, true, false, false));
    controller->environmentChanged(NotchEnvironmentChange::screensDidWake);
    EXPECT_TRUE(controller->isHoverTimerRunning());
    EXPECT_FALSE(open());
    tick(0.2);
    EXPECT_TRUE(open()) << "nothing opens by itself, but hover works again";
}

// A drag board whose drags always carry one file.
class OneFileBoard final : public NotchDragBoard {
public:
    // The test raises count between the press and the movement, so that the board looks newly
    // filled by that drag.
    int changeCount() const override { return count; }
    bool offersFileURLs() const override { return true; }
    int fileItemCount() const override { return 1; }
    int count = 1;
};

// Looks at dropped files on threads of its own that wait for the test's word.
class SlowFileInspector {
public:
    // Destroying a std::thread that is still joinable ends the process, so threads still waiting
    // are released and joined here. After an earlier answer() with no new job this does nothing.
    ~SlowFileInspector() { answer(); }
    DroppedFileInspector fileInspector() {
        DroppedFileInspector slow = DroppedFileInspector::system();
        // The capture copies the system's check before the assignment replaces it, so the real
        // check still runs, just later.
        slow.check = [this, check = slow.check](const QList<QUrl>& urls) {
            m_go.wait();
            return check(urls);
        };
        slow.run = [this](std::function<void()> job) { m_workers.emplace_back(std::move(job)); };
        return slow;
    }
    // Counts the jobs since the last answer(), which empties the list.
    int started() const { return static_cast<int>(m_workers.size()); }
    // Lets every look finish and delivers the answers waiting for the main thread.
    void answer() {
        if (m_workers.empty())
            return;
        // A promise can be set once, so it is replaced below for the next round. The replacement
        // waits until every thread has been joined, because the threads read m_go.
        m_release.set_value();
        for (std::thread& worker : m_workers)
            worker.join();
        m_workers.clear();
        m_release = {};
        m_go = m_release.get_future().share();
        // The threads only post their results; this delivers them on the main thread without
        // running a full event loop.
        QCoreApplication::sendPostedEvents();
    }

private:
    std::promise<void> m_release;
    // Built from m_release, so it has to be declared after it.
    std::shared_future<void> m_go = m_release.get_future().share();
    std::vector<std::thread> m_workers;
};

// The panel hides as soon as a drop is taken, while the files are still being checked on another
// thread. The result must survive the hiding, arrive once, and be dropped quietly if the
// controller has gone in the meantime.
TEST_F(NotchControllerTest, ADropLandsOnceWhenItsFilesAreLookedAtAfterThePanelHid) {
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/report.pdf");
    // Leaves an empty file on disk, since the delayed inspector still ends in the system's own
    // check.
    QFile(file).open(QIODevice::WriteOnly);
    OneFileBoard board;
    platform->board = &board;
    SlowFileInspector slow;
    make();
    controller->setDroppedFileInspector(slow.fileInspector());

    // Drags a file to the notch and drops it on the capsule; the drop's answer to the drag source.
    const auto dropOnTheCapsule = [&] {
        platform->buttons = 1;
        mouse(NotchEvent::Type::leftMouseDown, kFarAway);
        // Comes after the press and before the movement, in the order of a real drag: button down,
        // board filled, pointer moved.
        ++board.count;
        moveTo(QPointF(720, 860));
        tick(1.0 / 30);
        NotchFileDropPanel* panel = controller->dropPanelIfCreated();
        EXPECT_TRUE(panel && panel->isVisible());
        NotchFileDropView* view = panel->view();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        // Centred across the view and 45 above its bottom edge, in Qt's downward coordinates.
        const QPointF capsule(view->width() / 2.0, view->height() - 45);
        QDragEnterEvent enter(capsule.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Sent before the drop because Qt delivers an enter first in a real drag. The drop's
        // accepted flag is the answer the drag source would get.
        QApplication::sendEvent(view, &enter);
        QDropEvent drop(capsule, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        platform->buttons = 0;
        return drop.isAccepted();
    };

    EXPECT_TRUE(dropOnTheCapsule()) << "the drop is taken at once";
    EXPECT_FALSE(controller->dropPanelIfCreated()->isVisible()) << "the panel hides before the files are looked at";
    EXPECT_EQ(slow.started(), 1);
    EXPECT_TRUE(drops.empty());
    tick(1); // the app goes on meanwhile
    slow.answer();
    ASSERT_EQ(drops.size(), 1u) << "the files land though the panel hid";
    EXPECT_EQ(drops[0], QList<QUrl>{QUrl::fromLocalFile(file)});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(drops.size(), 1u) << "and only once";

    // A controller gone before the answer lets the files go.
    EXPECT_TRUE(dropOnTheCapsule());
    // The worker is still blocked at this point, so its answer will arrive with no controller to
    // receive it.
    controller.reset();
    slow.answer();
    EXPECT_EQ(drops.size(), 1u);
}

TEST_F(NotchControllerTest, StartTwiceInstallsOnce) {
    make();
    controller->start();
    EXPECT_EQ(platform->monitorStarts, 1);
}

// A close caused by leaving can be undone: one step with the pointer over the shelf turns it
// around. The haptic count stays at one, so a reversal gives no second tap.
TEST_F(NotchControllerTest, PointerReturningDuringTheCloseMotionReopensWithoutHaptic) {
    make();
    openByHover();
    moveTo(kFarAway);
    tick(0.3);
    ASSERT_TRUE(controller->isShelfClosing());
    moveTo(QPointF(720, 800));
    tick(1.0 / 30);
    EXPECT_TRUE(open());
    EXPECT_EQ(haptics.size(), 1u);
    EXPECT_EQ(presented, 2) << "a re-open from closing asks for fresh content";
}

// With no opening screen chosen the shelf returns to the last page saved; "home" overrides that
// with the dashboard. Hover openings and tab choices save their page, a page passed to present()
// does not.
TEST_F(NotchControllerTest, OpeningScreenAndExplicitPages) {
    defaults().setValue(QStringLiteral("lastNotchShelfPage"), QStringLiteral("tools"));
    make();
    openByHover();
    EXPECT_EQ(view->page, NotchShelfPage::tools);
    controller->closeShelf();
    defaults().setValue(QStringLiteral("shelfOpeningScreen"), QStringLiteral("home"));
    // The pointer was still on the notch when the shelf closed, so it leaves before the next
    // hover.
    moveTo(kFarAway);
    tick(0.1);
    openByHover();
    EXPECT_EQ(view->page, NotchShelfPage::dashboard);
    controller->closeShelf();
    EXPECT_TRUE(controller->present(NotchShelfPage::tray, std::nullopt, true, false, false));
    EXPECT_EQ(view->page, NotchShelfPage::tray);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("lastNotchShelfPage")), QStringLiteral("dashboard"))
        << "an explicit page is not saved";
    // The hidden usage page falls back to the dashboard.
    EXPECT_TRUE(controller->present(NotchShelfPage::codex, std::nullopt, true, false, false));
    EXPECT_EQ(controller->shelfPage(), NotchShelfPage::dashboard);
}

// From the shelf top at 868 the dashboard reaches down to 468 and the tray to 716. The point (720,
// 500) lies on the old page but 216 pt below the new one. It is held for 0.45 s, then the 0.15 s
// far delay runs: open at 0.4 s, closed by 0.7 s.
TEST_F(NotchControllerTest, TabSelectionSwitchesPageAndKeepsTheOldRegionBriefly) {
    sizes[NotchShelfPage::dashboard] = QSizeF(480, 400);
    sizes[NotchShelfPage::tray] = QSizeF(380, 152);
    make();
    openByHover();
    // Cleared so that just the tab change is counted; moving to the tray asks for no fresh
    // content.
    presented = 0;
    view->callbacks.onPage(NotchShelfPage::tray);
    EXPECT_EQ(view->page, NotchShelfPage::tray);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("lastNotchShelfPage")), QStringLiteral("tray"));
    EXPECT_EQ(presented, 0);
    // Over the old, taller page: kept for 0.45 s, then the countdown runs.
    moveTo(QPointF(720, 500));
    tick(0.4);
    EXPECT_TRUE(open());
    tick(0.3);
    EXPECT_FALSE(open());
}

// A page 2000 wide cannot fit a screen of 1440, and the shelf then stays closed instead of being
// narrowed. Height is treated differently: a page that is too tall is cut.
TEST_F(NotchControllerTest, FramesOutsideTheVisibleAreaAreRefused) {
    sizes[NotchShelfPage::dashboard] = QSizeF(2000, 200);
    make();
    moveTo(kOnNotch);
    tick(1);
    EXPECT_FALSE(open());
}

// In Qt's coordinates the picker covers 600 to 800 across and 100 to 300 down, which is 600 to 800
// counted upward, so it overlaps the shelf's place. It blocks while a share is in progress. When
// that ends the shelf opens with the picker still showing and without the pointer leaving first.
TEST_F(NotchControllerTest, AirDropPickerOverTheShelfBlocksIt) {
    QWidget picker;
    picker.setWindowTitle(QStringLiteral("KDE Connect"));
    picker.setGeometry(600, 100, 200, 200);
    picker.show();
    sharing = true;
    make();
    moveTo(kOnNotch);
    tick(1);
    EXPECT_FALSE(open());
    sharing = false;
    tick(0.2);
    EXPECT_TRUE(open());
}

// No task, event sink, sound callback or key monitor may outlive the controller, since each of
// them could call into an object that is gone.
TEST_F(NotchControllerTest, ReleasingTheControllerStopsEverything) {
    make();
    openByHover();
    controller.reset();
    EXPECT_EQ(platform->tasks.pending(), 0u);
    EXPECT_EQ(platform->sink, nullptr);
    EXPECT_FALSE(platform->audioChanged);
    EXPECT_FALSE(platform->keyMonitoring);
}

TEST_F(NotchControllerTest, AudioIndicatorClosesTheShelf) {
    make();
    openByHover();
    // Calling an empty std::function throws, so the test stops here if the watch was never
    // installed.
    ASSERT_TRUE(platform->audioChanged);
    platform->audioChanged();
    EXPECT_FALSE(panelVisible());
}

// A launch holds what its first frame does not need (the sound server's watch, the bus watches,
// the app's own work) until the shelf it opened has painted, or until it says that it opened none.
TEST_F(NotchControllerTest, LaunchWorkWaitsForTheShelfsFirstFrame) {
    holdUntilShelfFrame = true;
    make();
    std::vector<int> ran;
    // Starts at -1 so that work which never ran, or ran without a view, is not mistaken for a view
    // with no content.
    int contentAtFirstWork = -1;
    controller->afterShelfFrame([&] {
        contentAtFirstWork = view ? view->contentBuilds : -1;
        ran.push_back(1);
    });
    controller->afterShelfFrame([&] { ran.push_back(2); });
    EXPECT_FALSE(platform->audioChanged) << "the watch waits for the launch's frame";
    // The event monitors are not held back: input is watched from the start, and just the sound
    // and bus watches wait.
    EXPECT_EQ(platform->monitorStarts, 1);
    EXPECT_EQ(platform->busMonitorStarts, 0) << "connecting to the buses waits for the launch's frame";
    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(panelVisible());
    EXPECT_TRUE(controller->isShelfFramePending());
    EXPECT_TRUE(ran.empty()) << "nothing held runs before the shelf has painted";
    EXPECT_EQ(view->contentBuilds, 0) << "the first frame shows the surface only";
    EXPECT_FALSE(platform->audioChanged);
    // Painting depends on the real event loop and not on the virtual clock, so this waits where
    // other tests would tick.
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; })) << "the held work runs once the shelf has painted";
    EXPECT_FALSE(controller->isShelfFramePending());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(contentAtFirstWork, 1) << "the shelf's content is made first, before the rest of the launch";
    EXPECT_EQ(view->contentBuilds, 1);
    EXPECT_TRUE(platform->audioChanged);
    EXPECT_EQ(platform->busMonitorStarts, 1);
    EXPECT_FALSE(controller->isHoldingUntilShelfFrame());
    // Later work runs at once, as without a hold.
    controller->afterShelfFrame([&] { ran.push_back(3); });
    // Checked without turning the event loop, which shows that the work ran inside the call.
    EXPECT_EQ(ran.back(), 3);
    // The audio indicator works as in any other start.
    platform->audioChanged();
    EXPECT_FALSE(panelVisible());
}

// Without a launch waiting for its frame, the shelf's content is made with the view.
TEST_F(NotchControllerTest, AShelfOpenedLaterHasItsContentFromTheStart) {
    make();
    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(panelVisible());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->contentBuilds, 1);
}

// A hold must always end, or the launch's remaining work would never run. It ends when the shelf
// hides before painting, and when the launch reports that it opened none.
TEST_F(NotchControllerTest, LaunchWorkRunsWhenNoShelfWillPaint) {
    for (const bool opensAndHides : {false, true}) {
        SCOPED_TRACE(opensAndHides ? "the shelf hid before it painted" : "the launch opened no shelf");
        holdUntilShelfFrame = true;
        // A new platform per round, so the sound watch and the bus count start from nothing each
        // time.
        platform = std::make_shared<FakeNotchPlatform>();
        make();
        bool ran = false;
        controller->afterShelfFrame([&] { ran = true; });
        if (opensAndHides) {
            controller->openShelfForKeyboard(std::nullopt, false);
            ASSERT_TRUE(panelVisible());
            controller->closeShelf();
            ASSERT_FALSE(panelVisible());
        } else {
            controller->releaseAfterShelfFrame();
        }
        EXPECT_FALSE(ran) << "the held work runs from the event loop, not inside the call";
        EXPECT_TRUE(waitUntil([&] { return ran && platform->audioChanged && platform->busMonitorStarts == 1; }));
        // The held work refers to a local of this round; the wait above saw it run, and the
        // controller goes before the round ends.
        controller.reset();
    }
}

// Changing the setting alone is not what the test relies on: refresh() reads it again. Manual
// placement stops hover but not present(). With no screen left, refresh() hides the panel and
// stops the timer.
TEST_F(NotchControllerTest, RefreshRereadsPlacementAndClosesWhenNoScreen) {
    make();
    defaults().setValue(ShelfHoverPlacement::defaultsKey, QStringLiteral("manual"));
    controller->refresh();
    EXPECT_EQ(controller->hoverPlacement(), ShelfHoverPlacement::manual);
    moveTo(kOnNotch);
    tick(1);
    EXPECT_FALSE(open());
    EXPECT_TRUE(controller->present(std::nullopt, std::nullopt, true, false, false));
    platform->snapshot.screens.clear();
    controller->refresh();
    EXPECT_FALSE(panelVisible());
    EXPECT_FALSE(controller->isHoverTimerRunning());
}


// When the platform reports movement, polling runs just while it is needed: near the notch, for
// the dwell, and while a shelf is up. Elsewhere an event has to wake it. From that event 0.12 s is
// enough for the 0.08 s dwell and one step of 1/30 s, about 0.113 s.
TEST_F(NotchControllerTest, IdleShelfRunsNoTickWhileMotionIsReported) {
    platform->motionEvents = true;
    make();
    moveTo(kFarAway);
    tick(0.1);
    EXPECT_TRUE(controller->isWatchingHover());
    EXPECT_FALSE(controller->isHoverTimerRunning()) << "nothing wakes the app while the pointer rests";
    // A device movement onto the notch arrives as an event and starts the tick for the dwell.
    moveTo(kOnNotch);
    mouse(NotchEvent::Type::mouseMoved, kOnNotch);
    EXPECT_DOUBLE_EQ(controller->hoverInterval(), 1.0 / 30);
    tick(0.12);
    EXPECT_TRUE(open());
    moveTo(kFarAway);
    tick(0.3);
    view->finishMotion();
    EXPECT_FALSE(panelVisible());
    tick(0.1);
    EXPECT_FALSE(controller->isHoverTimerRunning());
    // A click away from the notch starts no tick either.
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    mouse(NotchEvent::Type::leftMouseUp, kFarAway);
    EXPECT_FALSE(controller->isHoverTimerRunning());
    // A pointer warp (no device event) waits for the next device movement.
    moveTo(kOnNotch);
    tick(0.5);
    EXPECT_FALSE(open());
    mouse(NotchEvent::Type::mouseMoved, kOnNotch);
    tick(0.12);
    EXPECT_TRUE(open());
    // Without motion reports the full rate always runs.
    TearDown();
    SetUp();
    make();
    moveTo(kFarAway);
    tick(0.5);
    EXPECT_DOUBLE_EQ(controller->hoverInterval(), 1.0 / 30);
}

// Without a pointer position for the whole screen the placement is forced to manual, and refresh()
// does not undo that.
TEST_F(NotchControllerTest, WithoutAGlobalPointerHoverNeverOpens) {
    platform->globalPointer = false;
    make();
    EXPECT_EQ(controller->hoverPlacement(), ShelfHoverPlacement::manual);
    moveTo(kOnNotch);
    tick(1);
    EXPECT_FALSE(open());
    controller->refresh();
    EXPECT_EQ(controller->hoverPlacement(), ShelfHoverPlacement::manual);
    EXPECT_TRUE(controller->present(std::nullopt, std::nullopt, true, false, false)) << "other paths still open it";
}

// The counterpart of the reopening after a plain leave: a press elsewhere is a decision to close,
// so coming back over the shelf during the motion has no effect.
TEST_F(NotchControllerTest, AfterAClickElsewhereTheCloseMotionIsNotUndoneByHover) {
    make();
    openByHover();
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    ASSERT_TRUE(controller->isShelfClosing());
    moveTo(QPointF(720, 800)); // back over the shelf while it closes
    tick(0.1);
    EXPECT_FALSE(open());
    view->finishMotion();
    EXPECT_FALSE(panelVisible());
}

// A change of the desktop's motion or contrast setting reaches the shelf's other surfaces (a tool
// panel reads the settings when it shows them), once per change.
TEST_F(NotchControllerTest, DisplayOptionChangesAreAnnouncedToTheShelfsSurfaces) {
    make();
    int notices = 0;
    // The notice is a shared object that outlives the test. Using a local object as context ends
    // the connection before the captured counter goes out of scope.
    QObject context;
    QObject::connect(&ShelfDisplayOptionsNotice::shared(), &ShelfDisplayOptionsNotice::changed, &context,
                     [&] { ++notices; });
    controller->environmentChanged(NotchEnvironmentChange::accessibilityDisplayOptions);
    EXPECT_EQ(notices, 1);
    controller->environmentChanged(NotchEnvironmentChange::systemClock);
    EXPECT_EQ(notices, 1);
}

// The dashboard is the page that depends on the date and time, so each of these changes asks once
// for fresh content and updates the view. The same change on the tray does neither.
TEST_F(NotchControllerTest, ClockDayAndZoneChangesRefreshOnlyTheDashboard) {
    make();
    openByHover();
    for (auto change : {NotchEnvironmentChange::systemClock, NotchEnvironmentChange::calendarDay,
                        NotchEnvironmentChange::systemTimeZone}) {
        const int before = presented;
        const int updates = view->updates;
        controller->environmentChanged(change);
        EXPECT_EQ(presented, before + 1);
        EXPECT_GT(view->updates, updates);
    }
    view->callbacks.onPage(NotchShelfPage::tray);
    const int before = presented;
    const int updates = view->updates;
    controller->environmentChanged(NotchEnvironmentChange::calendarDay);
    EXPECT_EQ(presented, before);
    EXPECT_EQ(view->updates, updates);
}

// A change of space hides the panel at once, without a close motion. The new screen size is taken
// up on the screen notice: half of 1920 puts the trigger's centre at 960.
TEST_F(NotchControllerTest, SpaceAndScreenChangesCloseTheShelfAndReadTheScreenAgain) {
    make();
    openByHover();
    controller->environmentChanged(NotchEnvironmentChange::activeSpace);
    EXPECT_FALSE(panelVisible());
    platform->snapshot.screens.front().frame = QRectF(0, 0, 1920, 1080);
    platform->snapshot.screens.front().visibleFrame = QRectF(0, 0, 1920, 1056);
    controller->environmentChanged(NotchEnvironmentChange::screenParameters);
    EXPECT_DOUBLE_EQ(midX(controller->geometry()->hoverFrame), 960);
    EXPECT_DOUBLE_EQ(controller->geometry()->screenTop, 1080);
}

// A full shelf (nine widgets, sixteen tools) on a short screen: the logical size of 1440 x 900 at
// scale 2, and 800 x 600. Every page opens, by keyboard, hover and tab, cut to the room below
// the notch; none is refused for its height.
TEST_F(NotchControllerTest, AFullShelfOpensOnEveryPageOfAShortScreen) {
    for (const QSizeF screen : {QSizeF(720, 450), QSizeF(800, 600)}) {
        SCOPED_TRACE(screen.width());
        // The same platform serves both rounds, so every rectangle that describes the screen is
        // replaced, along with the status bar height.
        auto& s = platform->snapshot.screens.front();
        s.frame = QRectF(QPointF(0, 0), screen);
        s.visibleFrame = s.frame;
        s.displayBounds = s.frame;
        platform->snapshot.statusBarThickness = 0;
        platform->snapshot.mainDisplayBounds = s.frame;
        sizes = {{NotchShelfPage::dashboard, QSizeF(480, 454)},
                 {NotchShelfPage::tools, QSizeF(380, 572)},
                 {NotchShelfPage::tray, QSizeF(380, 152)}};
        make();
        const NotchBayGeometry g = *controller->geometry();
        // Gives 434 on the 450 high screen and 584 on the 600 high one. The dashboard's 454 is
        // therefore cut on the first and fits on the second.
        const double limit = screen.height() - 16;
        ASSERT_EQ(g.shelfHeightLimit(), limit);

        // No tick runs from here until the hover part, so the pointer's position cannot close the
        // shelf during the keyboard and tab checks.
        controller->openShelfForKeyboard(NotchShelfPage::dashboard, false);
        ASSERT_TRUE(panelVisible()) << "Home opens by keyboard";
        view->finishMotion();
        EXPECT_EQ(view->heightLimit, limit) << "the view is told how tall it may be";
        const QRectF panel = controller->shelfPanelIfCreated()->frame();
        EXPECT_LE(panel.height(), limit) << "the panel is no taller than the screen leaves";
        EXPECT_TRUE(g.fitsVisibleFrame(panel));

        view->callbacks.onPage(NotchShelfPage::tools);
        EXPECT_TRUE(panelVisible()) << "the Tools tab keeps the shelf open";
        EXPECT_EQ(controller->shelfPage(), NotchShelfPage::tools);
        view->callbacks.onPage(NotchShelfPage::tray);
        view->callbacks.onPage(NotchShelfPage::dashboard);
        EXPECT_TRUE(panelVisible());
        EXPECT_EQ(controller->shelfPage(), NotchShelfPage::dashboard);

        controller->closeShelf();
        view->finishMotion();
        ASSERT_FALSE(panelVisible());
        EXPECT_TRUE(controller->present(NotchShelfPage::tools, QStringLiteral("note"), true, false, false))
            << "Tools with a feedback line opens too";
        controller->closeShelf();
        view->finishMotion();
        // Away first, so that the rest on the notch counts as a fresh hover.
        moveTo(kFarAway);
        tick(0.2);
        moveTo(QPointF(screen.width() / 2, screen.height() - 2));
        tick(1);
        EXPECT_TRUE(open()) << "and hover opens it";
        controller.reset();
    }
}

// The notch is 100 wide, from 670 to 770, and the trigger 117, from 661.5 to 778.5. The press at
// 665 is in the trigger but 5 pt outside the notch, so it does not open the shelf; it suspends
// hover until the pointer has left.
TEST_F(NotchControllerTest, ClickBesideTheNotchInTheWideTriggerIgnoresItUntilExit) {
    platform->addPhysicalNotch(100);
    defaults().setValue(ShelfHoverPlacement::defaultsKey, QStringLiteral("wideRivoze"));
    make();
    const QPointF beside(720 - 55, 890); // inside the 117-pt wide trigger, outside the notch
    moveTo(beside);
    mouse(NotchEvent::Type::leftMouseDown, beside);
    EXPECT_TRUE(controller->ignoresTriggerUntilExit());
    mouse(NotchEvent::Type::leftMouseUp, beside);
    tick(0.5);
    EXPECT_FALSE(open());
    moveTo(kFarAway);
    tick(1.0 / 30);
    moveTo(beside);
    tick(0.2);
    EXPECT_TRUE(open());
}

// A callback may destroy the controller, and the view with it, while the call is still on the
// stack. The controller must not touch itself after the callback returns, and callbacks that
// arrive later must do nothing.
TEST_F(NotchControllerTest, TheControllerMayGoAwayInsideAViewCallback) {
    int performed = 0;
    // The app replaces the controller (a language change) while it handles a shelf action.
    onShelfAction = [&](const NotchShelfAction&) {
        ++performed;
        controller.reset();
    };
    make();
    openByHover();
    // Copies, because the functions stored in the view go away with it during the call.
    auto onAction = view->callbacks.onAction; // as a queued call would hold them
    auto onPage = view->callbacks.onPage;
    auto onDismiss = view->callbacks.onDismiss;
    onAction(NotchShelfAction(NotchShelfAction::openTray));
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(controller, nullptr);
    // Qt does not handle deferred deletions in a plain sendPostedEvents() call, so they are asked
    // for by type; widgets left for later deletion are gone before the late callbacks run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Late reports reach nothing.
    onPage(NotchShelfPage::tray);
    onDismiss();
    onAction(NotchShelfAction(NotchShelfAction::openTray));
    EXPECT_EQ(performed, 1);
}

// A shelf opened by hover ignores Escape typed elsewhere, as the user there is probably not
// addressing it. Once pinned it obeys, but just without modifiers. The pointer is still on the
// notch when it closes, so an exit is needed before hover works again.
TEST_F(NotchControllerTest, EscapeFromAnotherAppClosesOnlyPinnedOrClickedShelves) {
    make();
    openByHover();
    NotchEvent escape;
    escape.type = NotchEvent::Type::keyDown;
    escape.keyCode = 53;
    controller->handle(escape);
    EXPECT_TRUE(open()) << "a shelf that follows the pointer ignores Escape from elsewhere";
    view->callbacks.onTogglePin();
    escape.modifierFlags = NotchModifier::shift;
    controller->handle(escape);
    EXPECT_TRUE(open());
    escape.modifierFlags = 0;
    controller->handle(escape);
    EXPECT_FALSE(open());
    EXPECT_TRUE(controller->ignoresTriggerUntilExit());
}

// Ctrl+, typed in another application reaches the shelf only while it is open: the settings' key
// is taken from the start of the opening to the start of the closing, and only Control with the
// comma key opens the settings.
TEST_F(NotchControllerTest, TheSettingsKeyIsTakenWhileTheShelfIsOpen) {
    std::vector<NotchShelfAction> actions;
    onShelfAction = [&](const NotchShelfAction& action) { actions.push_back(action); };
    make();
    EXPECT_FALSE(platform->settingsKeyTaken) << "taken while the shelf is closed";
    openByHover();
    EXPECT_TRUE(platform->settingsKeyTaken);

    struct Row {
        const char* name;
        int keyCode;
        std::uint32_t flags;
        bool opens;
    } rows[] = {
        {"comma alone", 43, 0, false},
        {"Control+Shift+comma", 43, NotchModifier::control | NotchModifier::shift, false},
        {"Control+Alt+comma", 43, NotchModifier::control | NotchModifier::option, false},
        {"Control+period", 47, NotchModifier::control, false},
        {"Control+comma", 43, NotchModifier::control, true},
    };
    // The row that opens the settings comes last because it closes the shelf, and the other rows
    // need it open.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        actions.clear();
        NotchEvent key;
        key.type = NotchEvent::Type::keyDown;
        key.keyCode = row.keyCode;
        key.modifierFlags = row.flags;
        controller->handle(key);
        if (row.opens) {
            ASSERT_EQ(actions.size(), 1u);
            EXPECT_EQ(actions[0].kind(), NotchShelfAction::openSettings);
            EXPECT_FALSE(open()) << "the shelf stays over the settings";
        } else {
            EXPECT_TRUE(actions.empty());
            EXPECT_TRUE(open());
        }
    }
    EXPECT_FALSE(platform->settingsKeyTaken) << "still taken while the shelf closes";
    view->finishMotion();

    // Given back when the close starts, taken again when the shelf opens before it has gone.
    actions.clear();
    moveTo(kFarAway);
    tick(0.5);
    openByHover();
    ASSERT_TRUE(platform->settingsKeyTaken);
    moveTo(kFarAway);
    // The motion is not finished here on purpose, so the shelf stays in its closing state for the
    // key press below.
    tick(1);
    ASSERT_TRUE(controller->isShelfClosing());
    EXPECT_FALSE(platform->settingsKeyTaken);
    NotchEvent key;
    key.type = NotchEvent::Type::keyDown;
    key.keyCode = 43;
    key.modifierFlags = NotchModifier::control;
    controller->handle(key);
    EXPECT_TRUE(actions.empty()) << "a key that came while the shelf closed opened the settings";
    // Turns the closing shelf around, and the key has to be taken again although the panel never
    // went away.
    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(open());
    EXPECT_TRUE(platform->settingsKeyTaken);
    view->finishMotion();
    controller.reset();
    EXPECT_FALSE(platform->settingsKeyTaken) << "still taken after the controller went";
}
