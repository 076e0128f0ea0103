// The Home board driven by the real pointer: a private X server, the xcb platform and xdotool
// pressing, moving and releasing the mouse button, as a user's hand does.

#include "core/text/BVLanguage.h"
#include "app/dashboard/NotchShelfDashboard.h"
#include "app/dashboard/ShelfWidgetTile.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "tests/support/EventWait.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace brevold;
using W = NotchShelfWidget;

namespace {

// One X server and one QApplication serve the whole suite. When a tool is missing or the server
// does not start, app stays null and SetUp skips the test. A step runs xdotool, then waits for the
// matching event to pass the filter in events, so the steps keep their order inside the app.
class PointerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return;
        server = new brevold::test::XvfbServer();
        if (!server->start(1024, 768))
            return;
        // Both variables have to be set before QApplication is built, because Qt picks its
        // platform and opens the display there. xdotool inherits the same DISPLAY as a child
        // process.
        qputenv("DISPLAY", server->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "dashboard_pointer_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        auto store = std::make_shared<Defaults>(QString());
        store->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
        Defaults::setStandard(store);
    }

    static void TearDownTestSuite() {
        // The application stays (Qt allows one per process); the server goes with the suite.
        if (server)
            server->stop();
    }

    // Sees every pointer event the app receives, so a step waits until the app has it (never for
    // a time: the machine may be loaded).
    struct PointerEvents : QObject {
        // Returns false so that events travel on to their receivers. Installed on the application,
        // the filter meets an event before its receiver does, and may meet one press twice, at the
        // window and at the widget. Hence the helpers wait for more than before, not for exactly
        // one more.
        bool eventFilter(QObject*, QEvent* event) override {
            switch (event->type()) {
            case QEvent::MouseMove:
                lastMove = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
                break;
            case QEvent::MouseButtonPress:
                ++presses;
                break;
            case QEvent::MouseButtonRelease:
                ++releases;
                break;
            default:
                break;
            }
            return false;
        }
        // Off the screen, so that no pointerTo target equals it before the first real move.
        QPoint lastMove{-1, -1};
        int presses = 0;
        int releases = 0;
    };

    // A failed assertion leaves this helper but not the calling test. waitForFinished runs no
    // event loop of the app, so the pointer event is handled later, during waitUntil.
    static void xdotool(const QStringList& arguments) {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    // The target is in global coordinates and has to lie where the app receives motion, or the
    // wait runs out. A target equal to the last position passes at once.
    void pointerTo(QPoint global) {
        xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
        ASSERT_TRUE(test::waitUntil([&] { return events.lastMove == global; })) << "the move never reached the app";
    }
    void press() {
        const int before = events.presses;
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        ASSERT_TRUE(test::waitUntil([&] { return events.presses > before; }));
    }
    void release() {
        const int before = events.releases;
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        ASSERT_TRUE(test::waitUntil([&] { return events.releases > before; }));
    }

    void SetUp() override {
        if (!app)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        app->installEventFilter(&events);
    }
    // The application outlives the fixture, so the filter is taken off before events goes away
    // with it.
    void TearDown() override {
        if (app)
            app->removeEventFilter(&events);
    }

    PointerEvents events;

    static inline brevold::test::XvfbServer* server = nullptr;
    static inline QApplication* app = nullptr;
};

TEST_F(PointerTest, DraggingATileOntoAnotherReordersTheBoard) {
    QTemporaryDir photos;
    ShelfPhotoThumbnailLoader loader{ShelfPhotoLibrary(photos.path())};
    FakeSystemTimeNotifier notifier;
    FakeClock clock(800000000);
    QWidget window;
    window.setGeometry(100, 100, 400, 240);
    // The window owns the board and is declared after loader, notifier and clock, so both are gone
    // before the objects the board was given.
    auto* board = new NotchShelfDashboard(&loader, &notifier, &clock, &window);
    board->setGeometry(10, 10, 380, 220);
    std::vector<QList<W>> changes;
    board->onChange = [&](const QList<W>& list) { changes.push_back(list); };
    NotchShelfState state;
    state.homeColumns = NotchShelfHomeColumns::three;
    state.widgets = {W::tray, W::date, W::clock, W::quickNote};
    board->apply(state);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    board->layoutBoard();
    board->beginEditing();

    auto centre = [&](const W& widget) {
        ShelfWidgetTile* tile = board->tile(widget.id());
        return tile->mapToGlobal(tile->rect().center());
    };
    const QPoint from = centre(W::tray);
    const QPoint to = centre(W::clock);

    pointerTo(from);
    press();
    pointerTo(from + QPoint(2, 0)); // under the 4-point threshold: still a press
    EXPECT_FALSE(board->isTracking());
    pointerTo(from + QPoint(12, 0));
    EXPECT_TRUE(board->isTracking());
    pointerTo(to);
    EXPECT_EQ(board->highlightedWidget(), W(W::clock).id());
    release();

    EXPECT_FALSE(board->isTracking());
    ASSERT_EQ(changes.size(), 1u);
    // Tray leaves place 0 and lands at place 2, where clock was: date and clock move up one, and
    // quickNote keeps place 3.
    EXPECT_EQ(changes.back(), (QList<W>{W::date, W::clock, W::tray, W::quickNote}));

    // A click in edit mode opens the tile menu (its loop runs until it closes); Escape closes it
    // without a report.
    bool trackedWhileOpen = false;
    // Set at the first sight of the menu, so later ticks, which may come before the menu has
    // closed, send no second Escape.
    bool menuSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (menuSeen || !QApplication::activePopupWidget())
            return;
        menuSeen = true;
        trackedWhileOpen = board->isTracking();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    });
    // Started before the click, since the menu's loop holds up the lines below it; the timer keeps
    // firing inside that loop.
    watch.start(10);
    pointerTo(centre(W::date));
    press();
    release(); // the menu's loop runs inside one of these until Escape closes it
    ASSERT_TRUE(test::waitUntil([&] { return menuSeen && !QApplication::activePopupWidget(); }))
        << "the tile menu never opened and closed";
    watch.stop();
    EXPECT_TRUE(trackedWhileOpen) << "the menu was open";
    EXPECT_FALSE(board->isTracking());
    EXPECT_EQ(changes.size(), 1u);
}

} // namespace
