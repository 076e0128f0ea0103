#include "EventWait.h"
#include "XvfbServer.h"

#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11ColorPick.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11DragWatch.h"
#include "platform/x11/X11Session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <functional>
#include <poll.h>
#include <unistd.h>

using namespace brevold;
using namespace brevold::test;

namespace {

class X11SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        ASSERT_TRUE(m_x.start(1024, 768)) << m_x.error().toStdString();
        session = X11Session::open(m_x.display().toLocal8Bit().constData());
        ASSERT_TRUE(session);
    }

    void xdotool(const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(process.waitForFinished(kStateWaitMs));
        ASSERT_EQ(process.exitCode(), 0);
    }

    // Runs the event loop until `condition` holds or `ms` pass.
    bool pump(const std::function<bool()>& condition, int ms = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (condition())
                return true;
        }
        return condition();
    }

    // Handles every event the X server made before now. The last xdotool run ended with a query,
    // so the server had carried out its input by then; a round trip brings what it caused.
    void settle() {
        xcb_connection_t* c = session->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        session->drain();
        QCoreApplication::processEvents();
    }

    // settle(), and every input it read handed to the monitor: a question asked through the
    // session passes what came with the answer on from the event loop.
    void settleAndDispatch() {
        session->inputFocus();
        QCoreApplication::processEvents();
    }

    XvfbServer m_x;
    std::unique_ptr<X11Session> session;
};

std::vector<X11InputKind> kinds(const std::vector<X11InputEvent>& events) {
    std::vector<X11InputKind> result;
    for (const auto& e : events)
        result.push_back(e.kind);
    return result;
}

} // namespace

TEST_F(X11SessionTest, ADisplayNamingAMissingScreenIsRefused) {
    // The server has one screen: ".7" names none, and nothing may be read past the screen list.
    const QByteArray missing = (m_x.display() + QStringLiteral(".7")).toLocal8Bit();
    EXPECT_FALSE(X11Session::open(missing.constData()));
    EXPECT_FALSE(X11ActiveWindow::open(missing.constData()));
    EXPECT_FALSE(X11DragWatch::open(missing.constData()));
    const QByteArray first = (m_x.display() + QStringLiteral(".0")).toLocal8Bit();
    EXPECT_TRUE(X11Session::open(first.constData()));
}

TEST_F(X11SessionTest, PointerQueryFollowsTheRealPointer) {
    EXPECT_EQ(session->screenWidth(), 1024);
    EXPECT_EQ(session->screenHeight(), 768);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("7")});
    const auto state = session->queryPointer();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->x, 300);
    EXPECT_EQ(state->y, 7);
    EXPECT_FALSE(state->leftButtonDown());
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    EXPECT_TRUE(session->queryPointer()->leftButtonDown());
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

TEST_F(X11SessionTest, RawEventsReportClicksMovesAndDrags) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) { events.push_back(e); }));
    // Device motion (not a pointer warp, which moves no device) gives raw motion.
    xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("10"), QStringLiteral("10")});
    ASSERT_TRUE(pump([&] { return !events.empty(); }));
    EXPECT_EQ(events.back().kind, X11InputKind::moved);

    // A warp (xdotool's absolute move) over the bare root is reported too: with nothing else to
    // wake the app while the pointer rests, hover would miss it otherwise.
    events.clear();
    const std::uint64_t activity = session->pointerActivity();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("512"), QStringLiteral("0")});
    ASSERT_TRUE(pump([&] { return !events.empty(); }));
    EXPECT_EQ(events.back().kind, X11InputKind::moved);
    EXPECT_GT(session->pointerActivity(), activity);

    events.clear();
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(pump([&] { return events.size() >= 2; }));
    EXPECT_EQ(kinds(events), (std::vector<X11InputKind>{X11InputKind::leftDown, X11InputKind::leftUp}));

    events.clear();
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove_relative"), QStringLiteral("40"),
             QStringLiteral("40"), QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(pump([&] { return !events.empty() && events.back().kind == X11InputKind::leftUp; }));
    EXPECT_EQ(events.front().kind, X11InputKind::leftDown);
    EXPECT_NE(std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == X11InputKind::leftDragged; }),
              events.end());

    // Other buttons are not reported: a right click followed by a left one gives the left one only.
    events.clear();
    xdotool({QStringLiteral("click"), QStringLiteral("3")});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(pump([&] { return events.size() >= 2; }));
    EXPECT_EQ(kinds(events), (std::vector<X11InputKind>{X11InputKind::leftDown, X11InputKind::leftUp}));

    events.clear();
    session->stopInputMonitor();
    xdotool({QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("getmouselocation")});
    settle();
    EXPECT_TRUE(events.empty());
}

TEST_F(X11SessionTest, RawEventsArriveWhileAnotherClientGrabsThePointer) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) { events.push_back(e); }));
    // Another client (a menu, a drag source) grabs the pointer.
    xcb_connection_t* other = xcb_connect(m_x.display().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    auto* grab = xcb_grab_pointer_reply(other,
                                        xcb_grab_pointer(other, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                                                         XCB_CURRENT_TIME),
                                        nullptr);
    ASSERT_TRUE(grab);
    EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
    free(grab);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(pump([&] { return events.size() >= 2; }));
    xcb_disconnect(other);
}

TEST_F(X11SessionTest, KeysAreSeenOnlyWhileAskedForAndOnlyTheChosenOnes) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) {
        if (e.kind == X11InputKind::keyDown)
            events.push_back(e);
    }));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("getmouselocation")});
    settle();
    EXPECT_TRUE(events.empty()) << "no key selection while not asked for";

    session->setKeyMonitoring(true, {0xff1b, 0x1008FF13});
    EXPECT_TRUE(session->isKeyMonitoring());
    xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("Escape"), QStringLiteral("XF86AudioRaiseVolume")});
    ASSERT_TRUE(pump([&] { return events.size() >= 2; }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keysym, 0xff1bu);
    EXPECT_EQ(events[1].keysym, 0x1008FF13u);

    events.clear();
    session->setKeyMonitoring(false);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("getmouselocation")});
    settle();
    EXPECT_TRUE(events.empty());
}

TEST_F(X11SessionTest, KeysReadAheadAreSelectedOnlyOnceAskedFor) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) {
        if (e.kind == X11InputKind::keyDown)
            events.push_back(e);
    }));
    // Reading the mapping ahead selects nothing.
    session->prepareKeyMonitoring({0xff1b, 0x1008FF13});
    EXPECT_FALSE(session->isKeyMonitoring());
    xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("getmouselocation")});
    settle();
    EXPECT_TRUE(events.empty()) << "a key was reported before monitoring was asked for";

    // Asked for with the keys read ahead: the mapping read before finds them.
    session->setKeyMonitoring(true, {0xff1b, 0x1008FF13});
    xdotool({QStringLiteral("key"), QStringLiteral("XF86AudioRaiseVolume"), QStringLiteral("a"), QStringLiteral("Escape")});
    ASSERT_TRUE(pump([&] { return events.size() >= 2; }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].keysym, 0x1008FF13u);
    EXPECT_EQ(events[1].keysym, 0xff1bu);

    // Other keys asked for later are looked up afresh.
    events.clear();
    session->setKeyMonitoring(false);
    session->prepareKeyMonitoring({0xff1b});
    session->setKeyMonitoring(true, {0x1008FF13});
    xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("XF86AudioRaiseVolume")});
    ASSERT_TRUE(pump([&] { return !events.empty(); }));
    settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].keysym, 0x1008FF13u);
}

namespace {

// Another program's window that has the keyboard and notes the keys pressed in it.
class FocusedWindow {
public:
    explicit FocusedWindow(const QString& display) {
        m_c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_c);
        const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(m_c, m_window);
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_PARENT, m_window, XCB_CURRENT_TIME);
        roundTrip();
    }
    ~FocusedWindow() {
        if (m_c)
            xcb_disconnect(m_c);
    }
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    xcb_connection_t* connection() const { return m_c; }
    xcb_window_t root() const { return m_root; }
    bool ready() {
        if (xcb_connection_has_error(m_c))
            return false;
        brevold::X11Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return focus && focus->focus == m_window;
    }
    // The key codes pressed in the window since the last call (or, grabbed, by this client's grab).
    std::vector<std::uint8_t> pressed() {
        roundTrip();
        std::vector<std::uint8_t> keys;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                keys.push_back(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
            std::free(event);
        }
        return keys;
    }
    std::uint8_t keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        brevold::X11Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
        if (!map)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < count; ++i)
            if (syms[i * map->keysyms_per_keycode] == keysym)
                return static_cast<std::uint8_t>(setup->min_keycode + i);
        return 0;
    }

private:
    void roundTrip() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
};

bool contains(const std::vector<std::uint8_t>& keys, std::uint8_t key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

// Control with the comma key is taken from the window that has the keyboard while the grab is
// asked for, with Caps Lock and Num Lock on as well; every other key and combination reaches the
// window, and so does Control with comma once the grab is given back.
TEST_F(X11SessionTest, TheKeyGrabTakesOnlyControlWithItsKey) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) {
        if (e.kind == X11InputKind::keyDown)
            events.push_back(e);
    }));
    FocusedWindow window(m_x.display());
    ASSERT_TRUE(window.ready());
    const std::uint8_t comma = window.keycode(0x2c);
    const std::uint8_t period = window.keycode(0x2e);
    const std::uint8_t letter = window.keycode(0x61);
    ASSERT_NE(comma, 0);

    session->setKeyGrab(true, 0x2c);
    struct Row {
        QStringList keys;
        std::uint8_t key; // the key that is not a modifier
        bool taken;
    } rows[] = {
        {{QStringLiteral("ctrl+comma")}, comma, true},
        {{QStringLiteral("comma")}, comma, false},
        {{QStringLiteral("ctrl+shift+comma")}, comma, false},
        {{QStringLiteral("ctrl+alt+comma")}, comma, false},
        {{QStringLiteral("super+comma")}, comma, false},
        {{QStringLiteral("ctrl+period")}, period, false},
        {{QStringLiteral("ctrl+a")}, letter, false},
        {{QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+comma"), QStringLiteral("Caps_Lock")}, comma, true},
        {{QStringLiteral("Num_Lock"), QStringLiteral("ctrl+comma"), QStringLiteral("Num_Lock")}, comma, true},
        {{QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+comma"), QStringLiteral("Caps_Lock"),
          QStringLiteral("Num_Lock")},
         comma, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys.join(QLatin1Char(' ')).toStdString());
        events.clear();
        window.pressed();
        xdotool(QStringList{QStringLiteral("key")} + row.keys + QStringList{QStringLiteral("getmouselocation")});
        settleAndDispatch();
        const std::vector<std::uint8_t> keys = window.pressed();
        EXPECT_EQ(contains(keys, row.key), !row.taken) << "the window's keys: " << keys.size();
        const bool reported = std::any_of(events.begin(), events.end(), [](const X11InputEvent& e) { return e.grabbed; });
        EXPECT_EQ(reported, row.keys.contains(QStringLiteral("ctrl+comma")));
        for (const X11InputEvent& e : events) {
            if (e.grabbed) {
                EXPECT_EQ(e.keysym, 0x2cu);
            }
        }
    }
    EXPECT_TRUE(session->isKeyGrabbed());

    // Once the press is read the keyboard is given back, though the grabbed keys are still down
    // (the grab would otherwise take every key until they are up). Nothing freezes the keyboard
    // meanwhile: a key typed before the press was read is lost to the window.
    events.clear();
    window.pressed();
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+comma"), QStringLiteral("getmouselocation")});
    ASSERT_TRUE(pump([&] { return !events.empty(); })) << "the press was not reported";
    settleAndDispatch();
    xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("keyup"), QStringLiteral("ctrl+comma"),
             QStringLiteral("getmouselocation")});
    settleAndDispatch();
    EXPECT_TRUE(contains(window.pressed(), letter)) << "a key typed with the grabbed keys down was taken";
    EXPECT_EQ(events.size(), 1u);

    session->setKeyGrab(false);
    EXPECT_FALSE(session->isKeyGrabbed());
    events.clear();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma"), QStringLiteral("getmouselocation")});
    settleAndDispatch();
    EXPECT_TRUE(contains(window.pressed(), comma)) << "the key stayed taken";
    EXPECT_TRUE(events.empty());
}

// Where another client holds any of the combinations, the server refuses the grab and all of it is
// given back: the other client keeps its own, and what it did not take still reaches the window.
TEST_F(X11SessionTest, AKeyGrabAnotherClientHoldsChangesNothing) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) {
        if (e.kind == X11InputKind::keyDown)
            events.push_back(e);
    }));
    // The other client takes Control with comma under Caps Lock only; the keyboard then goes to
    // a window of a third.
    FocusedWindow holder(m_x.display());
    ASSERT_TRUE(holder.ready());
    xcb_connection_t* h = holder.connection();
    const std::uint8_t comma = holder.keycode(0x2c);
    ASSERT_NE(comma, 0);
    xcb_generic_error_t* error = xcb_request_check(
        h, xcb_grab_key_checked(h, 1, holder.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK, comma,
                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
    FocusedWindow focused(m_x.display());
    ASSERT_TRUE(focused.ready());

    session->setKeyGrab(true, 0x2c);
    settleAndDispatch();
    EXPECT_FALSE(session->isKeyGrabbed()) << "the refusal was not noticed";
    // Asked for again while it stands refused: nothing is tried until it is given up.
    session->setKeyGrab(true, 0x2c);
    settleAndDispatch();
    EXPECT_FALSE(session->isKeyGrabbed());

    struct Row {
        QStringList keys;
        bool toHolder;
    } rows[] = {
        {{QStringLiteral("ctrl+comma")}, false},
        {{QStringLiteral("Caps_Lock"), QStringLiteral("ctrl+comma"), QStringLiteral("Caps_Lock")}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys.join(QLatin1Char(' ')).toStdString());
        events.clear();
        xdotool(QStringList{QStringLiteral("key")} + row.keys + QStringList{QStringLiteral("getmouselocation")});
        settleAndDispatch();
        EXPECT_TRUE(events.empty()) << "a key of the refused grab was reported";
        EXPECT_EQ(contains(holder.pressed(), comma), row.toHolder);
        EXPECT_EQ(contains(focused.pressed(), comma), !row.toHolder);
    }

    // Once the other client lets go, asking afresh takes the key.
    xcb_ungrab_key(h, comma, holder.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK);
    holder.pressed();
    session->setKeyGrab(false);
    session->setKeyGrab(true, 0x2c);
    settleAndDispatch();
    EXPECT_TRUE(session->isKeyGrabbed());
    events.clear();
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+comma"), QStringLiteral("getmouselocation")});
    settleAndDispatch();
    EXPECT_FALSE(contains(focused.pressed(), comma));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].grabbed);
}

TEST_F(X11SessionTest, WindowListAndInputRegion) {
    // An override-redirect pop-up of our own, half transparent, with our pid.
    xcb_connection_t* c = session->connection();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, session->root(), 100, 0, 300, 60, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    auto intern = [c](const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply->atom;
        free(reply);
        return atom;
    };
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const std::uint32_t opacity = 0x80000000u;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 32, 1,
                        &opacity);
    xcb_map_window(c, window);
    xcb_flush(c);

    std::optional<X11WindowInfo> found;
    for (const auto& info : session->windowList())
        if (info.id == window)
            found = info;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bounds, QRect(100, 0, 300, 60));
    EXPECT_EQ(found->pid, std::int64_t(pid));
    EXPECT_NEAR(found->opacity, 0.5, 0.001);
    EXPECT_TRUE(found->overrideRedirect);
    EXPECT_FALSE(found->managed);
    EXPECT_FALSE(found->normalType);
    EXPECT_FALSE(X11Session::executablePath(pid).isEmpty());

    ASSERT_TRUE(session->hasShape());
    session->setInputRegion(window, {QRect(10, 0, 50, 20), QRect(10, 20, 80, 20)});
    auto region = session->inputRegion(window);
    ASSERT_EQ(region.size(), 2u);
    EXPECT_EQ(region[0], QRect(10, 0, 50, 20));
    session->clearInputRegion(window);
    region = session->inputRegion(window);
    ASSERT_EQ(region.size(), 1u);
    EXPECT_EQ(region[0], QRect(0, 0, 300, 60));

    xcb_unmap_window(c, window);
    xcb_flush(c);
    for (const auto& info : session->windowList())
        EXPECT_NE(info.id, window) << "unmapped windows are not listed";
}

TEST_F(X11SessionTest, WorkspaceChangesAreReported) {
    int changes = 0;
    session->setWorkspaceChangedHandler([&] { ++changes; });
    xcb_connection_t* c = session->connection();
    const char* name = "_NET_CURRENT_DESKTOP";
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const std::uint32_t property = reply->atom;
    free(reply);
    // A window manager starting names the desktop it shows, and may write it again unchanged:
    // neither is a move to another desktop.
    struct Step {
        const char* what;
        std::optional<std::uint32_t> desktop; // none: the property is deleted
        int changes;
    };
    const Step steps[] = {
        {"the first desktop named", 0, 0},
        {"the same desktop written again", 0, 0},
        {"another desktop", 1, 1},
        {"that desktop again", 1, 1},
        {"back to the first", 0, 2},
        {"the window manager gone", std::nullopt, 2},
        {"a new window manager names a desktop", 1, 2},
        {"and moves on", 2, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.desktop)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, session->root(), property, XCB_ATOM_CARDINAL, 32, 1, &*step.desktop);
        else
            xcb_delete_property(c, session->root(), property);
        xcb_flush(c);
        // The answer to a later request comes after the step's notice, which the session reads
        // on the way and handles on the event loop's next turn.
        session->inputFocus();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(changes, step.changes);
    }
}

// Waiting for any answer reads the events the server sent meanwhile off the socket, so that its
// notifier stays quiet: a movement read that way must still be reported, or a pointer that comes
// to rest at the notch right then would not be seen until it moves again.
TEST_F(X11SessionTest, InputReadWhileWaitingForAnAnswerIsStillReported) {
    const std::vector<std::pair<const char*, std::function<void(X11Session&)>>> answers = {
        {"active window", [](X11Session& s) { s.activeWindowPID(); }},
        {"input focus", [](X11Session& s) { s.inputFocus(); }},
        {"window list", [](X11Session& s) { s.windowList(); }},
        {"desktop settings", [](X11Session& s) { s.xsettings(); }},
        {"input region", [](X11Session& s) { s.inputRegion(s.root()); }},
        {"key map", [](X11Session& s) { s.prepareKeyMonitoring({0xff1b}); }},
        {"pointer", [](X11Session& s) { s.queryPointer(); }},
    };
    int step = 0;
    for (const auto& [name, ask] : answers) {
        SCOPED_TRACE(name);
        // A session of its own for each answer: nothing left over from the one before.
        std::unique_ptr<X11Session> watcher = X11Session::open(m_x.display().toLocal8Bit().constData());
        ASSERT_TRUE(watcher);
        std::vector<X11InputEvent> events;
        ASSERT_TRUE(watcher->startInputMonitor([&](const X11InputEvent& e) { events.push_back(e); }));
        xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(++step % 2 ? 3 : -3),
                 QStringLiteral("0")});
        // The movement's events wait on the socket, unread...
        pollfd socket{xcb_get_file_descriptor(watcher->connection()), POLLIN, 0};
        ASSERT_EQ(::poll(&socket, 1, kStateWaitMs), 1);
        // ...until the wait for the answer reads them.
        ask(*watcher);
        EXPECT_TRUE(pump([&] { return !events.empty(); }));
    }
}

TEST_F(X11SessionTest, AServerThatGoesAwayLeavesQuietFailures) {
    std::vector<X11InputEvent> events;
    ASSERT_TRUE(session->startInputMonitor([&](const X11InputEvent& e) { events.push_back(e); }));
    m_x.stop();
    EXPECT_TRUE(pump([&] { return session->hasFailed(); }));
    EXPECT_FALSE(session->queryPointer());
    EXPECT_TRUE(session->windowList().empty());
    QCoreApplication::processEvents(); // no crash
}


// A window manager may go on naming the active window after that window was destroyed (a dialog
// that just closed): that window is nobody's, not another application's.
TEST_F(X11SessionTest, AnActiveWindowThatWasDestroyedIsNone) {
    std::unique_ptr<X11ActiveWindow> active = X11ActiveWindow::open(m_x.display().toLocal8Bit().constData());
    ASSERT_TRUE(active);
    xcb_connection_t* c = session->connection();
    const char* name = "_NET_ACTIVE_WINDOW";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    ASSERT_TRUE(atom);
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, session->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, session->root(), atom->atom, XCB_ATOM_WINDOW, 32, 1, &window);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const std::optional<X11ActiveWindow::Client> named = active->active();
    ASSERT_TRUE(named);
    EXPECT_EQ(named->window, window);

    xcb_destroy_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    EXPECT_FALSE(active->active());
}

// The pick of our own: a click picks the screen's pixel under the pointer (here a window of a
// known colour); Escape and another button cancel; a grab held by another client makes the pick
// impossible, and says so.
TEST_F(X11SessionTest, ColorPickReadsTheScreenUnderAClickAndIsCancelledByEscape) {
    xcb_connection_t* c = session->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // A window in a colour the 24-bit server shows exactly.
    const std::uint32_t pixel = 0x3366cc;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, session->root(), 100, 100, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, window);
    xcb_clear_area(c, 0, window, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    struct Case {
        const char* name;
        QStringList input;
        X11ColorPick::Outcome outcome;
    };
    const Case cases[] = {
        {"click", {QStringLiteral("mousemove"), QStringLiteral("150"), QStringLiteral("150"), QStringLiteral("click"),
                   QStringLiteral("1")},
         X11ColorPick::Outcome::picked},
        {"escape", {QStringLiteral("key"), QStringLiteral("Escape")}, X11ColorPick::Outcome::cancelled},
        {"other button", {QStringLiteral("click"), QStringLiteral("3")}, X11ColorPick::Outcome::cancelled},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<X11ColorPick> pick = X11ColorPick::open(m_x.display().toLocal8Bit().constData());
        ASSERT_TRUE(pick);
        std::optional<X11ColorPick::Outcome> outcome;
        std::optional<X11ColorPick::Rgb> color;
        pick->start([&](X11ColorPick::Outcome o, std::optional<X11ColorPick::Rgb> picked) {
            outcome = o;
            color = picked;
        });
        ASSERT_TRUE(pump([&] { return pick->isGrabbing() || outcome; }));
        ASSERT_FALSE(outcome) << "the pick ended before any input";
        // A key other than Escape does nothing.
        xdotool({QStringLiteral("key"), QStringLiteral("a")});
        xdotool(k.input);
        ASSERT_TRUE(pump([&] { return outcome.has_value(); }));
        EXPECT_EQ(*outcome, k.outcome);
        if (k.outcome == X11ColorPick::Outcome::picked) {
            ASSERT_TRUE(color);
            EXPECT_EQ(*color, (X11ColorPick::Rgb{0x33, 0x66, 0xcc}));
        } else {
            EXPECT_FALSE(color);
        }
        EXPECT_FALSE(pick->isGrabbing());
    }

    // Another client holds the pointer: no pick, and the caller hears so.
    std::unique_ptr<X11ColorPick> blocked = X11ColorPick::open(m_x.display().toLocal8Bit().constData());
    ASSERT_TRUE(blocked);
    X11Reply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        c, xcb_grab_pointer(c, 0, session->root(), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE,
                            XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        nullptr));
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    std::optional<X11ColorPick::Outcome> outcome;
    blocked->start([&](X11ColorPick::Outcome o, std::optional<X11ColorPick::Rgb>) { outcome = o; });
    ASSERT_TRUE(pump([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, X11ColorPick::Outcome::unavailable);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
