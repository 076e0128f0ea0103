// The notch controller with file drags, inline details, keyboard sessions and tool windows of
// their own, against a fake desktop.

#include "NotchFakes.h"

#include "app/shelf/ShelfCatalogView.h"
#include "platform/defaults/Defaults.h"
#include "tests/app/shelf/ShelfTestSupport.h"

#include <QCoreApplication>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWindow>
#include <QWidget>

#include <map>

using namespace brevold;
using namespace brevold::test;

namespace {

const QPointF kFarAway(100, 100);
const QPointF kOnNotch(720, 890);

class FakeBoard final : public NotchDragBoard {
public:
    int changeCount() const override { return count; }
    bool offersFileURLs() const override { return files > 0; }
    int fileItemCount() const override { return files; }
    int count = 0;
    int files = 0;
};

class FakeApp final : public ShelfRunningApplication {
public:
    explicit FakeApp(bool current = false) : current(current) {}
    bool isTerminated() const override { return terminated; }
    bool isCurrentApplication() const override { return current; }
    void activate() override { ++activations; }
    bool current;
    bool terminated = false;
    int activations = 0;
};

class FakeWorkspace final : public ShelfToolSessionWorkspace {
public:
    Application frontmostApplication() const override { return front; }
    std::unique_ptr<ShelfToolSessionSubscription> observeActivations(std::function<void(Application)> handler) override {
        const int key = ++lastObserver;
        observers[key] = std::move(handler);
        return std::make_unique<ShelfToolSessionSubscription>([this, key] { observers.erase(key); });
    }
    // The desktop makes `app` the active application and tells its observers.
    void activate(const Application& app) {
        front = app;
        const auto current = observers;
        for (const auto& [key, handler] : current)
            handler(app);
    }
    void activateCurrentApplication() override {
        ++selfActivations;
        front = self;
    }
    void makeKeyWindow(QWidget*) override { ++keyWindows; }
    std::shared_ptr<FakeApp> self = std::make_shared<FakeApp>(true);
    Application front;
    int selfActivations = 0;
    int keyWindows = 0;
    std::map<int, std::function<void(Application)>> observers;
    int lastObserver = 0;
};

class ControllerInline : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        test::useKoreanForShelfTests();
        m_previousDefaults = Defaults::setStandard(std::make_shared<Defaults>(QString()));
        platform = std::make_shared<FakeNotchPlatform>();
        platform->board = &board;
        m_previousWorkspace = ShelfToolSessionWorkspace::setCurrent(workspace);
        other = std::make_shared<FakeApp>();
        workspace->front = other;
        NotchBayCallbacks callbacks;
        callbacks.shelfState = [] { return NotchShelfState(); };
        callbacks.onShelfAction = [this](const NotchShelfAction& a) { actions.push_back(a); };
        callbacks.onShelfPresented = [this] { ++presented; };
        callbacks.performHaptic = [this](ShelfHapticFeedback f) { haptics.push_back(f); };
        callbacks.onDrop = [this](const QList<QUrl>& urls, QWidget*) -> std::optional<QString> {
            dropped = urls;
            return std::nullopt;
        };
        callbacks.onStore = [this](const QList<QUrl>& urls, std::function<void(const std::optional<QString>&)> done) {
            stored = urls;
            done(std::nullopt);
        };
        controller = std::make_unique<NotchBayController>(callbacks, platform, [this](NotchShelfViewCallbacks cbs) {
            auto made = std::make_unique<FakeShelfView>(std::move(cbs));
            view = made.get();
            return made;
        });
        controller->start();
    }
    void TearDown() override {
        controller.reset();
        ShelfToolSessionWorkspace::setCurrent(m_previousWorkspace);
        Defaults::setStandard(m_previousDefaults);
    }
    void tick(double seconds) { platform->tasks.advance(seconds); }
    void mouse(NotchEvent::Type type, QPointF at, std::uint32_t flags = 0) {
        NotchEvent event;
        event.type = type;
        event.location = at;
        event.modifierFlags = flags;
        controller->handle(event);
    }
    // Opens the shelf with the pointer resting on the notch (it stays open there).
    void openShelf() {
        platform->pointer = kOnNotch;
        ASSERT_TRUE(controller->present(std::nullopt, std::nullopt, true, false, false));
        view->finishMotion();
    }
    QWidget* detail() {
        views.push_back(std::make_unique<QWidget>());
        return views.back().get();
    }
    bool push(QWidget* v, bool stacked = false, std::function<void()> onDismiss = {}) {
        ShelfToolSessionHost::PresentOptions options;
        options.stacked = stacked;
        return controller->presentInline(v, QStringLiteral("t"), QStringLiteral("globe"), QSizeF(400, 300), options,
                                         std::move(onDismiss));
    }
    QRectF dropFrame() const { return controller->geometry()->dropFrame; }

    std::shared_ptr<FakeNotchPlatform> platform;
    FakeBoard board;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeApp> other;
    std::unique_ptr<NotchBayController> controller;
    FakeShelfView* view = nullptr;
    std::vector<NotchShelfAction> actions;
    int presented = 0;
    std::vector<ShelfHapticFeedback> haptics;
    QList<QUrl> dropped, stored;
    std::vector<std::unique_ptr<QWidget>> views;

private:
    std::shared_ptr<Defaults> m_previousDefaults;
    std::shared_ptr<ShelfToolSessionWorkspace> m_previousWorkspace;
};

TEST_F(ControllerInline, FileDragShowsTheDropPanelClosesAnUnpinnedShelfAndStoresWithAlt) {
    openShelf();
    platform->pointer = kFarAway;
    platform->buttons = 1;
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    EXPECT_TRUE(controller->dragTracker().isTracking());
    board.count++;
    board.files = 2;
    platform->pointer = dropFrame().center();
    mouse(NotchEvent::Type::leftMouseDragged, platform->pointer);
    ASSERT_NE(controller->dropPanelIfCreated(), nullptr);
    EXPECT_TRUE(controller->dropPanelIfCreated()->isVisible());
    EXPECT_FALSE(controller->isShelfOpen()) << "the drag takes the space of an unpinned shelf";
    EXPECT_EQ(haptics.size(), 1u);
    EXPECT_EQ(haptics.back(), ShelfHapticFeedback(ShelfHapticFeedback::dragTarget));
    EXPECT_FALSE(controller->present(std::nullopt, std::nullopt, true, false, false))
        << "nothing opens over the drop panel";

    EXPECT_EQ(controller->dragTracker().acceptDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))},
                                                     controller->dropPanelIfCreated()->window(), true), std::optional<bool>(true));
    EXPECT_EQ(stored.size(), 1);
    EXPECT_FALSE(controller->dropPanelIfCreated()->isVisible());
    platform->buttons = 0;
    mouse(NotchEvent::Type::leftMouseUp, platform->pointer);
    tick(0.1);
    EXPECT_TRUE(controller->isShelfOpen()) << "the tray toast opens the shelf once the button is up";
    EXPECT_EQ(controller->shelfPage(), NotchShelfPage::tray);
    EXPECT_EQ(controller->feedback(), std::optional<QString>(QStringLiteral("보관함에 담았습니다.")));
}

TEST_F(ControllerInline, FeatureSwitchedOffEndsTrackingOnRefresh) {
    platform->buttons = 1;
    mouse(NotchEvent::Type::leftMouseDown, kFarAway);
    board.count++;
    board.files = 1;
    tick(1.0 / 30);
    ASSERT_TRUE(controller->dropPanelIfCreated()->isVisible());
    Defaults::standard().setValue(QStringLiteral("notchBayEnabled"), false);
    controller->refresh();
    EXPECT_FALSE(controller->dragTracker().isTracking());
    EXPECT_FALSE(controller->dropPanelIfCreated()->isVisible());
}

TEST_F(ControllerInline, InlineDetailsStackEscapePopsAndCloseDismissesTopFirst) {
    openShelf();
    std::vector<int> order;
    QWidget* a = detail();
    QWidget* b = detail();
    ASSERT_TRUE(push(a, false, [&order] { order.push_back(1); }));
    ASSERT_TRUE(push(b, true, [&order] { order.push_back(2); }));
    EXPECT_TRUE(controller->hasInlineDetail());
    EXPECT_TRUE(controller->isShowingInline(b));
    EXPECT_FALSE(controller->isShowingDashboard()) << "the shelf view is not what shows";
    tick(0.3);
    EXPECT_EQ(controller->shelfPanelIfCreated()->frame(), controller->geometry()->shelfFrame(QSizeF(400, 300), false));

    // Escape through the panel pops one level.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(controller->shelfPanelIfCreated(), &escape);
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_TRUE(controller->isShowingInline(a));

    controller->setInlineHeld(true, a);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(controller->shelfPanelIfCreated(), &again);
    EXPECT_TRUE(controller->isShowingInline(a)) << "a held detail stays";
    controller->setInlineHeld(false, a);

    ASSERT_TRUE(push(b, true, [&order] { order.push_back(3); }));
    controller->closeShelf();
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1})) << "upper detail first";
    EXPECT_FALSE(controller->hasInlineDetail());
}

TEST_F(ControllerInline, TheShelfAnnouncesItsLayoutWhenADetailHasGone) {
    openShelf();
    ASSERT_TRUE(push(detail()));
    tick(0.3);
    platform->layoutAnnouncements.clear();
    controller->popInlineDetail();
    tick(0.3); // the return motion ends
    ASSERT_TRUE(controller->isShowingDashboard());
    EXPECT_EQ(platform->layoutAnnouncements, std::vector<QWidget*>{view->widget()});
}

TEST_F(ControllerInline, ReadingDetailKeepsTheShelfWhenThePointerLeaves) {
    openShelf();
    QWidget* a = detail();
    ASSERT_TRUE(push(a));
    tick(0.3);
    controller->setInlineReading(true, a);
    platform->pointer = kFarAway;
    tick(5);
    EXPECT_TRUE(controller->isShelfOpen());
    controller->setInlineReading(false, a);
    tick(5);
    EXPECT_FALSE(controller->isShelfOpen()) << "closes by the close delay once reading ends";
}

// A tile pressed low on a tall Home page opens a shorter panel: the panel shrinks away from under
// the resting pointer. The shelf stays until the pointer moves, then closes by the usual rules.
TEST_F(ControllerInline, AShorterDetailKeepsTheShelfUntilTheRestingPointerMoves) {
    openShelf();
    view->sizes[NotchShelfPage::dashboard] = QSizeF(480, 460);
    controller->refresh();
    const QRectF shelf = controller->geometry()->shelfFrame(view->preferredSize(), false);
    const QPointF resting(shelf.center().x(), shelf.y() + 6); // near the shelf's lower edge (y up)
    platform->pointer = resting; // the press on the tile
    ShelfToolSessionHost::PresentOptions options;
    ASSERT_TRUE(controller->presentInline(detail(), QStringLiteral("t"), QStringLiteral("globe"),
                                          QSizeF(380, 220), options, {}));
    tick(3);
    EXPECT_TRUE(controller->isShelfOpen()) << "the pointer has not moved since the panel shrank";
    platform->pointer = resting - QPointF(0, 4);
    tick(3);
    EXPECT_FALSE(controller->isShelfOpen()) << "moved below the shorter panel: the close delay runs";
}

TEST_F(ControllerInline, KeyboardOpenRecordsTheOtherAppAndEscapeGivesItBack) {
    controller->openShelfForKeyboard(NotchShelfPage::tools, false);
    EXPECT_TRUE(controller->isShelfOpen());
    EXPECT_TRUE(controller->isKeyboardSession());
    EXPECT_EQ(controller->shelfPage(), NotchShelfPage::tools);
    EXPECT_EQ(Defaults::standard().stringValue(QStringLiteral("lastNotchShelfPage")),
              std::optional<QString>(QStringLiteral("tools")));
    EXPECT_EQ(workspace->selfActivations, 1);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(controller->shelfPanelIfCreated(), &escape);
    EXPECT_TRUE(controller->isShelfClosing() || !controller->isShelfVisible());
    EXPECT_EQ(other->activations, 1) << "the application the user came from gets the keyboard back";
    EXPECT_TRUE(controller->ignoresTriggerUntilExit());
}

TEST_F(ControllerInline, AVolumeIndicatorClosesTheKeyboardShelfAndGivesTheKeyboardBack) {
    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(controller->isShelfOpen());
    controller->noteSystemIndicator();
    EXPECT_FALSE(controller->isShelfVisible());
    EXPECT_EQ(other->activations, 1);
}

TEST_F(ControllerInline, ShiftTabFromTheDetailsFirstControlReachesTheBackButton) {
    openShelf();
    auto* field = new QLineEdit;
    QWidget* holder = detail();
    field->setParent(holder);
    ASSERT_TRUE(push(holder));
    NotchInlineDetailView* inline_ = controller->inlineViewIfCreated();
    ASSERT_NE(inline_, nullptr);
    QWidget::setTabOrder(inline_->backControl(), field);
    field->setFocus();
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(controller->shelfPanelIfCreated(), &backtab);
    EXPECT_EQ(controller->shelfPanelIfCreated()->focusWidget(), inline_->backControl());
}

// Back from a panel smaller than the detail below it (a tool chosen in the tool finder): the
// control the keyboard was on there may lie where the panel has not grown to yet. It takes the
// keyboard once the panel has grown back, not while it is out of view.
TEST_F(ControllerInline, BackToATallerDetailGivesItsControlTheKeyboardOnceThePanelHasGrown) {
    controller->openShelfForKeyboard(std::nullopt, false);
    workspace->activate(workspace->self);
    QWidget* finder = detail();
    new QLineEdit(finder);
    auto* row = new QLineEdit(finder);
    ASSERT_TRUE(controller->presentInline(finder, QStringLiteral("t"), QStringLiteral("globe"), QSizeF(400, 480), {}, {}));
    tick(1);
    row->setFocus(Qt::TabFocusReason);
    QWidget* tool = detail();
    new QLineEdit(tool);
    ShelfToolSessionHost::PresentOptions stacked;
    stacked.stacked = true;
    ASSERT_TRUE(controller->presentInline(tool, QStringLiteral("t"), QStringLiteral("globe"), QSizeF(400, 200), stacked, {}));
    tick(1);
    NotchPanel* panel = controller->shelfPanelIfCreated();
    ASSERT_LT(panel->frame().height(), 300);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel, &escape);
    ASSERT_TRUE(controller->isShowingInline(finder));
    tick(0.05);
    ASSERT_LT(panel->frame().height(), controller->geometry()->shelfFrame(QSizeF(400, 480), false).height())
        << "the panel is still growing";
    EXPECT_NE(panel->focusWidget(), row) << "the keyboard is on the row before the panel shows it";
    tick(1);
    EXPECT_EQ(panel->frame(), controller->geometry()->shelfFrame(QSizeF(400, 480), false));
    EXPECT_EQ(panel->focusWidget(), row) << "the row has the keyboard once the panel has grown";
    EXPECT_TRUE(controller->isKeyboardSession());
}

// A prompt of the app's own held a panel open (the mirror's camera question) and has gone: the
// keyboard comes back to the shelf, and a window manager's own window that takes it right after
// (as it takes a window it manages going) gives it back to the shelf.
TEST_F(ControllerInline, APanelHeldForAPromptTakesTheKeyboardBackOnceThePromptHasGone) {
    controller->openShelfForKeyboard(std::nullopt, false);
    workspace->activate(workspace->self);
    QWidget* mirror = detail();
    auto* control = new QLineEdit(mirror);
    ASSERT_TRUE(push(mirror));
    tick(1);
    control->setFocus(Qt::TabFocusReason);
    // Long after the shelf opened: its claims from the opening are spent.
    for (int i = 0; i < 3; ++i) {
        workspace->front = nullptr;
        controller->setInlineHeld(true, mirror);
        controller->environmentChanged(NotchEnvironmentChange::applicationDidResignActive);
    }
    controller->setInlineHeld(true, mirror);
    QWidget prompt;
    prompt.show();
    QApplication::setActiveWindow(&prompt);
    const int keyWindowsBefore = workspace->keyWindows;
    prompt.hide();
    controller->setInlineHeld(false, mirror);
    QCoreApplication::processEvents();
    EXPECT_GT(workspace->keyWindows, keyWindowsBefore) << "the shelf asked for the keyboard back";
    // The window manager hands the keyboard to a window of its own after that: taken back.
    const int afterReturn = workspace->keyWindows;
    workspace->front = nullptr;
    controller->environmentChanged(NotchEnvironmentChange::applicationDidResignActive);
    EXPECT_TRUE(controller->isShelfOpen());
    EXPECT_TRUE(controller->isKeyboardSession());
    EXPECT_GT(workspace->keyWindows, afterReturn) << "taken back from the window manager's window";
}

TEST_F(ControllerInline, ResigningActiveClosesAnUnpinnedKeyboardShelfButOnlyEndsThePinnedSession) {
    // The user went to another application.
    controller->openShelfForKeyboard(std::nullopt, false);
    workspace->front = other;
    controller->environmentChanged(NotchEnvironmentChange::applicationDidResignActive);
    EXPECT_FALSE(controller->isShelfVisible());

    controller->openShelfForKeyboard(std::nullopt, false);
    view->callbacks.onTogglePin();
    ASSERT_TRUE(controller->isShelfPinned());
    workspace->front = other;
    controller->environmentChanged(NotchEnvironmentChange::applicationDidResignActive);
    EXPECT_TRUE(controller->isShelfOpen());
    EXPECT_FALSE(controller->isKeyboardSession());
}

TEST_F(ControllerInline, NativeToolSessionStepsAsideAndComesBackWithTheKeyboard) {
    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(controller->isShelfOpen());
    ASSERT_TRUE(controller->beginNativeToolSession(nullptr, true));
    EXPECT_FALSE(controller->beginNativeToolSession(nullptr, true)) << "one at a time";
    EXPECT_FALSE(controller->isShelfVisible());
    EXPECT_FALSE(controller->present(std::nullopt, std::nullopt, true, false, false));
    EXPECT_FALSE(push(detail())) << "nothing shows in the shelf meanwhile";

    workspace->front = workspace->self; // the tool window has the keyboard
    controller->endNativeToolSession(nullptr, true);
    EXPECT_FALSE(controller->hasNativeToolSession());
    EXPECT_TRUE(controller->isShelfOpen());
    EXPECT_TRUE(controller->isKeyboardSession());
}

// A tool of a window of its own started from a control in a detail (a panel's button, a
// catalogue's row): the details step aside with the shelf and are not dismissed; once the tool's
// window closes they come back with the shelf, the keyboard on the control that started the tool
// and the detail below still there for Back. A session that does not bring the shelf back (the
// user went to another application, the tool's program runs on) dismisses them, once, top first.
TEST_F(ControllerInline, AToolStartedInADetailBringsTheDetailBackWithTheKeyboardOnItsControl) {
    enum class Ending { toolClosed, userLeft, programRuns };
    struct Case {
        const char* name;
        Ending ending;
        bool returns;
    };
    const Case cases[] = {
        {"the tool's window closed", Ending::toolClosed, true},
        {"the user went to another application", Ending::userLeft, false},
        {"the tool's program runs on", Ending::programRuns, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->openShelfForKeyboard(std::nullopt, false);
        workspace->activate(workspace->self);
        std::vector<int> dismissed;
        QWidget* below = detail();
        QWidget* panel = detail();
        auto* first = new QLineEdit(panel);
        auto* pressed = new QLineEdit(panel);
        QWidget::setTabOrder(first, pressed);
        ASSERT_TRUE(push(below, false, [&] { dismissed.push_back(1); }));
        ASSERT_TRUE(push(panel, true, [&] { dismissed.push_back(2); }));
        tick(1);
        pressed->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(controller->shelfPanelIfCreated()->focusWidget(), pressed);

        auto tool = std::make_unique<QWidget>();
        ASSERT_TRUE(controller->beginNativeToolSession(nullptr, false));
        EXPECT_FALSE(controller->isShelfVisible());
        EXPECT_FALSE(controller->hasInlineDetail());
        EXPECT_TRUE(dismissed.empty()) << "set aside, not dismissed";
        tool->show();
        workspace->activate(workspace->self); // the tool's window has the keyboard
        if (c.ending == Ending::userLeft) {
            tool->windowHandle()->requestActivate();
            QCoreApplication::processEvents();
            workspace->activate(other);
        }
        tool->hide();
        controller->endNativeToolSession(tool.get(), c.ending != Ending::programRuns);
        tick(1);
        EXPECT_EQ(controller->isShelfOpen(), c.returns);
        if (c.returns) {
            EXPECT_TRUE(dismissed.empty());
            ASSERT_TRUE(controller->hasInlineDetail()) << "the detail came back";
            ASSERT_EQ(controller->inlineStackIfCreated()->details().size(), 2u);
            EXPECT_EQ(controller->inlineStackIfCreated()->top()->view.data(), panel);
            EXPECT_TRUE(panel->isVisibleTo(controller->shelfPanelIfCreated()));
            EXPECT_TRUE(controller->isKeyboardSession());
            EXPECT_EQ(controller->shelfPanelIfCreated()->focusWidget(), pressed) << "the keyboard is back on its control";
            // Back still leads to the detail below.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(controller->shelfPanelIfCreated(), &escape);
            tick(1);
            EXPECT_EQ(dismissed, std::vector<int>{2});
            ASSERT_TRUE(controller->hasInlineDetail());
            EXPECT_EQ(controller->inlineStackIfCreated()->top()->view.data(), below);
        } else {
            EXPECT_EQ(dismissed, (std::vector<int>{2, 1})) << "dismissed once, top first";
        }
        controller->closeShelf();
        tick(1);
        EXPECT_EQ(dismissed, (std::vector<int>{2, 1}));
    }
}

// After the tool's window has gone, the desktop may name another application that the window
// manager handed the focus to, or nobody at all (no window manager): the user never left, so the
// shelf comes back with the keyboard. Going to another application while the tool was up is
// leaving: then neither the shelf nor the application before it comes back.
TEST_F(ControllerInline, NativeToolSessionEndsByWhereTheKeyboardWentWhileTheToolWasUp) {
    struct Case {
        const char* name;
        bool userLeftDuringTool;
        bool frontAfterClose; // the desktop names an application after the tool's window went
        bool returns;
    };
    const Case cases[] = {
        {"window manager hands the focus on", false, true, true},
        {"no window manager names anybody", false, false, true},
        {"user went to another application", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tool = std::make_unique<QWidget>();
        tool->setWindowTitle(QStringLiteral("tool"));
        controller->openShelfForKeyboard(std::nullopt, false);
        workspace->activate(workspace->self);
        ASSERT_TRUE(controller->isKeyboardSession());
        ASSERT_TRUE(controller->beginNativeToolSession(nullptr, false));
        ASSERT_FALSE(controller->isShelfVisible());
        tool->show();
        workspace->activate(workspace->self); // the tool's window has the keyboard
        if (c.userLeftDuringTool) {
            tool->windowHandle()->requestActivate();
            QCoreApplication::processEvents();
            workspace->activate(other);
        }
        tool->hide();
        if (c.frontAfterClose)
            workspace->activate(other);
        else
            workspace->front = nullptr;
        const int activationsBefore = other->activations;
        controller->endNativeToolSession(nullptr, true);
        EXPECT_EQ(controller->isShelfOpen(), c.returns);
        EXPECT_EQ(controller->isKeyboardSession(), c.returns);
        EXPECT_EQ(other->activations, activationsBefore) << "nobody is activated in place of the shelf";
        controller->closeShelf();
    }
}

// A pinned shelf opened by the pointer never had the keyboard. It comes back, pinned and without
// the keyboard, after a tool without a window that grabbed the keyboard for the app (our own
// colour pick), and after a tool that failed before anything took the keyboard (no capture
// program): the user went nowhere. A tool that another application ran, which never gave the
// keyboard to the app, does not bring it back.
TEST_F(ControllerInline, APinnedShelfOfThePointerComesBackWhenTheUserWentNowhere) {
    enum class During { toolTookKeyboard, nothing, otherApplicationActivated };
    struct Case {
        const char* name;
        During during;
        bool returns;
    };
    const Case cases[] = {
        {"took the keyboard", During::toolTookKeyboard, true},
        {"failed before anything took the keyboard", During::nothing, true},
        {"another application ran the tool", During::otherApplicationActivated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openShelf();
        view->callbacks.onTogglePin();
        ASSERT_TRUE(controller->isShelfPinned());
        ASSERT_TRUE(controller->beginNativeToolSession(nullptr, false));
        if (c.during == During::toolTookKeyboard)
            controller->nativeToolTookKeyboard();
        if (c.during == During::otherApplicationActivated)
            workspace->activate(std::make_shared<FakeApp>());
        workspace->front = nullptr;
        const int activationsBefore = other->activations;
        controller->endNativeToolSession(nullptr, true);
        EXPECT_EQ(controller->isShelfOpen(), c.returns);
        EXPECT_EQ(controller->isShelfPinned(), c.returns);
        EXPECT_FALSE(controller->isKeyboardSession()) << "a pinned shelf of the pointer comes back without the keyboard";
        EXPECT_EQ(other->activations, activationsBefore) << "the shelf comes back without taking the keyboard";
        if (controller->isShelfPinned())
            view->callbacks.onTogglePin();
        controller->closeShelf();
        workspace->front = other;
    }
}

// A keyboard shelf (opened by a launch, or back from a tool) may lose the keyboard to a window that
// nobody chose (a window manager's own, moving the focus after the shelf took it):
// the shelf takes it back, a bounded number of times. The user going to another application, or
// pressing anywhere else first, is the user's choice: the shelf then closes as a keyboard shelf
// does. A press on the shelf itself chooses the shelf: it keeps taking the keyboard back.
TEST_F(ControllerInline, AKeyboardShelfTakesTheKeyboardBackFromAWindowNobodyChose) {
    enum class Then { nothing, otherApplicationFront, pressFirst, pressOnShelfFirst };
    struct Case {
        const char* name;
        Then then;
        int losses;      // how often the keyboard goes to nobody the user chose
        bool stays;
    };
    const Case cases[] = {
        {"once, to the window manager's window", Then::nothing, 1, true},
        {"twice", Then::nothing, 2, true},
        {"on and on: no fight", Then::nothing, 3, false},
        {"to another application", Then::otherApplicationFront, 1, false},
        {"after the user pressed somewhere", Then::pressFirst, 1, false},
        {"after the user pressed on the shelf", Then::pressOnShelfFirst, 1, true},
        {"twice after the user pressed on the shelf", Then::pressOnShelfFirst, 2, true},
    };
    // The shelf the keyboard opened (a launch), and the shelf a tool gave the keyboard back to.
    for (const bool afterTool : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(afterTool ? "back from a tool" : "opened for the keyboard");
            workspace->front = nullptr;
            controller->openShelfForKeyboard(std::nullopt, false);
            if (afterTool) {
                ASSERT_TRUE(controller->beginNativeToolSession(nullptr, false));
                controller->endNativeToolSession(nullptr, true);
            }
            ASSERT_TRUE(controller->isShelfOpen());
            ASSERT_TRUE(controller->isKeyboardSession());
            if (c.then == Then::pressFirst)
                mouse(NotchEvent::Type::leftMouseDown, kFarAway);
            if (c.then == Then::pressOnShelfFirst) {
                const QPointF onShelf = controller->geometry()->shelfFrame(view->preferredSize(), false).center();
                mouse(NotchEvent::Type::leftMouseDown, onShelf);
                mouse(NotchEvent::Type::leftMouseUp, onShelf);
                ASSERT_TRUE(controller->isShelfOpen()) << "a press on the shelf closed it";
            }
            for (int i = 0; i < c.losses; ++i) {
                const int keyWindowsBefore = workspace->keyWindows;
                workspace->front = c.then == Then::otherApplicationFront ? other : nullptr;
                controller->environmentChanged(NotchEnvironmentChange::applicationDidResignActive);
                if (controller->isShelfOpen()) {
                    EXPECT_GT(workspace->keyWindows, keyWindowsBefore) << "the shelf asked for the keyboard again";
                }
            }
            EXPECT_EQ(controller->isShelfOpen(), c.stays);
            EXPECT_EQ(controller->isKeyboardSession(), c.stays);
            controller->closeShelf();
            workspace->front = other;
        }
    }
}

// A shelf action that starts another program (the clock) steps the shelf aside until the start
// is known: a program that started keeps the keyboard, one that could not brings the shelf back
// as it was. A program started elsewhere (the tray's menu) leaves another tool's session alone.
TEST_F(ControllerInline, AProgramStartedForTheShelfBringsItBackOnlyWhenItCouldNotStart) {
    struct Case {
        const char* name;
        bool pinnedPointerShelf;
        bool started;
        bool returns;
    };
    const Case cases[] = {
        {"keyboard shelf, program started", false, true, false},
        {"keyboard shelf, program could not start", false, false, true},
        {"pinned shelf of the pointer, program could not start", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pinnedPointerShelf) {
            openShelf();
            view->callbacks.onTogglePin();
            ASSERT_TRUE(controller->isShelfPinned());
        } else {
            controller->openShelfForKeyboard(std::nullopt, false);
        }
        const std::size_t actionsBefore = actions.size();
        view->callbacks.onAction(NotchShelfAction(NotchShelfAction::openClock));
        EXPECT_FALSE(controller->isShelfVisible());
        EXPECT_EQ(actions.size(), actionsBefore + 1);
        ASSERT_TRUE(controller->hasNativeToolSession());
        workspace->front = nullptr;
        const int activationsBefore = other->activations;
        controller->endLauncherSession(c.started);
        EXPECT_FALSE(controller->hasNativeToolSession());
        EXPECT_EQ(controller->isShelfOpen(), c.returns);
        EXPECT_EQ(controller->isKeyboardSession(), c.returns && !c.pinnedPointerShelf);
        EXPECT_EQ(controller->isShelfPinned(), c.returns && c.pinnedPointerShelf);
        EXPECT_EQ(other->activations, activationsBefore) << "a started program keeps the keyboard";
        if (controller->isShelfPinned())
            view->callbacks.onTogglePin();
        controller->closeShelf();
        workspace->front = other;
    }

    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(controller->beginNativeToolSession(nullptr, true));
    controller->endLauncherSession(false);
    EXPECT_TRUE(controller->hasNativeToolSession()) << "a tool's session is not a launcher's";
    controller->endNativeToolSession(nullptr, false);
}

TEST_F(ControllerInline, ScreenChangeDuringAToolSessionGivesTheFocusToNobody) {
    controller->openShelfForKeyboard(std::nullopt, false);
    ASSERT_TRUE(controller->beginNativeToolSession(other, true));
    controller->environmentChanged(NotchEnvironmentChange::activeSpace);
    workspace->front = workspace->self;
    controller->endNativeToolSession(nullptr, true);
    EXPECT_FALSE(controller->isShelfVisible());
    EXPECT_EQ(other->activations, 0);
}

TEST_F(ControllerInline, ActionsThatLeaveTheShelfCloseItFirstAndCataloguesOpenInline) {
    openShelf();
    view->callbacks.onAction(NotchShelfAction(NotchShelfAction::openSettings));
    EXPECT_FALSE(controller->isShelfVisible());
    ASSERT_EQ(actions.size(), 1u);
    openShelf();
    view->callbacks.onShowCatalog(ShelfCatalogKind::tools);
    ASSERT_TRUE(controller->hasInlineDetail());
    EXPECT_NE(qobject_cast<ShelfCatalogView*>(controller->inlineStackIfCreated()->top()->view.data()), nullptr);
    EXPECT_FALSE(controller->inlineUsageProviders().has_value());
    controller->popInlineDetail();
    tick(0.3);
    EXPECT_FALSE(controller->hasInlineDetail());
    EXPECT_TRUE(controller->isShowingDashboard());

    controller->openUsageSummary();
    EXPECT_TRUE(controller->inlineUsageProviders().has_value());
    QWidget* weather = detail();
    weather->setObjectName(QStringLiteral("weatherDetail"));
    ASSERT_TRUE(push(weather));
    EXPECT_TRUE(controller->isShowingInline(QStringLiteral("weatherDetail")));
    EXPECT_FALSE(controller->inlineUsageProviders().has_value());
}

} // namespace
