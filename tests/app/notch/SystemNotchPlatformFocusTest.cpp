// The notch platform on a real X server: where it sees the pointer, and when Qt's report that the
// app went inactive counts (only when the server no longer has the keyboard on a window of the app).
#include "app/notch/SystemNotchPlatform.h"

#include "EventWait.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QPointF>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

using namespace brevold;
using brevold::test::XvfbServer;

void PrintTo(const QPointF& point, std::ostream* out) { *out << "(" << point.x() << ", " << point.y() << ")"; }

namespace {

XvfbServer* g_x = nullptr;

struct Recorder final : NotchPlatformSink {
    void handle(const NotchEvent&) override {}
    void environmentChanged(NotchEnvironmentChange change) override { changes.push_back(change); }
    int resigned() const {
        int n = 0;
        for (NotchEnvironmentChange c : changes)
            n += c == NotchEnvironmentChange::applicationDidResignActive;
        return n;
    }
    std::vector<NotchEnvironmentChange> changes;
};

bool processUntil(const std::function<bool()>& done) {
    return brevold::test::pollUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    });
}

TEST(SystemNotchPlatformFocus, InactiveCountsOnlyOnceTheServerHasTheKeyboardElsewhere) {
    SystemNotchPlatform platform;
    platform.setSystemWatchersEnabled(false);
    Recorder sink;
    platform.startMonitoring(&sink);

    QWidget window;
    window.resize(200, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(processUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }))
        << "the window never got the keyboard";
    ASSERT_TRUE(platform.serverFocusIsOurs());

    // Qt gives up waiting for a focus-in (as on a loaded machine) while the server still has the
    // keyboard on our window: nothing left the app.
    const int before = sink.resigned();
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(sink.resigned(), before);

    // The keyboard really goes elsewhere: the app resigns.
    xcb_connection_t* c = xcb_connect(g_x->display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the request is through
    xcb_disconnect(c);
    EXPECT_FALSE(platform.serverFocusIsOurs());
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_GT(sink.resigned(), before);
    platform.stopMonitoring();
}

struct MotionRecorder final : NotchPlatformSink {
    void handle(const NotchEvent& event) override {
        if (event.type == NotchEvent::Type::mouseMoved)
            moves.push_back(event.location);
    }
    void environmentChanged(NotchEnvironmentChange) override {}
    std::vector<QPointF> moves;
};

// Warps the pointer from a client of its own and waits until the server has carried it out.
void warp(xcb_connection_t* c, int x, int y) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A motion that comes right after the pointer was asked for (within the moment in which one
// answer serves every question) is reported where it ended, not where the pointer was before.
TEST(SystemNotchPlatformPointer, AMotionRightAfterAQuestionIsReportedWhereItEnds) {
    SystemNotchPlatform platform;
    platform.setSystemWatchersEnabled(false);
    MotionRecorder sink;
    platform.startMonitoring(&sink);
    xcb_connection_t* c = xcb_connect(g_x->display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const double height = platform.primaryScreenHeight();

    warp(c, 100, 500);
    ASSERT_TRUE(processUntil([&] { return !sink.moves.empty() && sink.moves.back() == QPointF(100, height - 500); }));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        sink.moves.clear();
        const QPointF before = platform.mouseLocation();
        const QPointF target(before.x() == 100 ? 400 : 100, height - (round % 2 ? 500 : 0));
        warp(c, int(target.x()), int(height - target.y()));
        EXPECT_TRUE(processUntil([&] { return !sink.moves.empty() && sink.moves.back() == target; }))
            << (sink.moves.empty() ? std::string("no motion") : ::testing::PrintToString(sink.moves.back()));
        EXPECT_EQ(platform.mouseLocation(), target);
    }
    xcb_disconnect(c);
    platform.stopMonitoring();
}

// A press is placed where the pointer is when it comes. Another program may have warped the
// pointer (no device events) right after the platform asked where it was; the press, read while
// that answer was awaited, is handled within the moment in which one answer serves motions.
TEST(SystemNotchPlatformPointer, APressIsPlacedWhereThePointerIsAfterAWarp) {
    SystemNotchPlatform platform;
    platform.setSystemWatchersEnabled(false);
    MotionRecorder sink;
    platform.startMonitoring(&sink);
    xcb_connection_t* c = xcb_connect(g_x->display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const double height = platform.primaryScreenHeight();
    warp(c, 100, 500);
    ASSERT_TRUE(processUntil([&] { return platform.mouseLocation() == QPointF(100, height - 500); }));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QPointF asked = platform.mouseLocation();
        const QPointF target(asked.x() == 100 ? 400 : 100, height - (round % 2 ? 500 : 0));
        warp(c, int(target.x()), int(height - target.y()));
        EXPECT_EQ(platform.pressLocation(), target);
        EXPECT_EQ(platform.mouseLocation(), target) << "the press's answer serves what follows";
    }
    xcb_disconnect(c);
    platform.stopMonitoring();
}

struct KeyRecorder final : NotchPlatformSink {
    void handle(const NotchEvent& event) override {
        if (event.type == NotchEvent::Type::keyDown)
            keys.push_back(event);
    }
    void environmentChanged(NotchEnvironmentChange) override {}
    std::vector<NotchEvent> keys;
};

// Sends the keyboard to the pointer's root from a client of its own, as when another program
// takes it, and waits until the server has carried it out.
void focusElsewhere() {
    xcb_connection_t* c = xcb_connect(g_x->display().toLocal8Bit().constData(), nullptr);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

bool pressKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    return xdotool.waitForFinished(brevold::test::kStateWaitMs) && xdotool.exitCode() == 0;
}

// Ctrl+, is taken from other programs only while asked for and no window of the app has the
// keyboard: a window of ours that takes it hears the key itself.
TEST(SystemNotchPlatformSettingsKey, TakenOnlyWhileNoWindowOfTheAppHasTheKeyboard) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is needed";
    SystemNotchPlatform platform;
    platform.setSystemWatchersEnabled(false);
    KeyRecorder sink;
    platform.startMonitoring(&sink);
    ASSERT_TRUE(platform.x11());
    focusElsewhere();
    ASSERT_TRUE(processUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    EXPECT_FALSE(platform.x11()->isKeyGrabbed()) << "taken before it was asked for";

    platform.setSettingsKeyTaken(true);
    EXPECT_TRUE(platform.x11()->isKeyGrabbed());
    ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(processUntil([&] { return !sink.keys.empty(); })) << "the taken key was not reported";
    EXPECT_EQ(sink.keys[0].keyCode, 43);
    EXPECT_EQ(sink.keys[0].modifierFlags & NotchModifier::deviceIndependentMask, NotchModifier::control);

    QWidget window;
    window.resize(200, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(processUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    EXPECT_FALSE(platform.x11()->isKeyGrabbed()) << "taken while a window of the app has the keyboard";

    focusElsewhere();
    ASSERT_TRUE(processUntil([] { return QGuiApplication::focusWindow() == nullptr; }));
    EXPECT_TRUE(platform.x11()->isKeyGrabbed()) << "not taken again once the keyboard went elsewhere";

    platform.setSettingsKeyTaken(false);
    EXPECT_FALSE(platform.x11()->isKeyGrabbed());
    platform.setSettingsKeyTaken(true);
    platform.stopMonitoring();
    EXPECT_FALSE(platform.x11()->isKeyGrabbed()) << "still taken after monitoring stopped";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    XvfbServer x;
    if (!x.start(800, 600)) {
        std::fprintf(stderr, "Xvfb: %s\n", x.error().toLocal8Bit().constData());
        return 1;
    }
    g_x = &x;
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
