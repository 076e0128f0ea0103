// Ctrl+, on a shelf opened by the pointer while another program keeps the keyboard: the whole
// Brevold program under a private Xvfb, bare and under Openbox, beside a window of another client
// that has the keyboard. The key opens the settings while the shelf is open, and the other
// program does not see it then; closed, the shelf leaves the key to the other program. The test
// moves the real pointer and presses real keys with xdotool and reads the app's trace lines
// (BREVOLD_TRACE=1). Under Openbox the app runs at scale 2 on a 1440x900 screen whose bottom a
// dock keeps for itself: the settings window it opens lies whole, title bar and all, in the free
// area the window manager gives.

#include "AppKeys.h"
#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "Openbox.h"
#include "RunToEnd.h"
#include "XvfbServer.h"

#include "platform/x11/X11Connection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace brevold::test;

namespace {

constexpr std::uint32_t kCommaKeysym = 0x2c;

enum class WindowManager { none, openbox };

// The screen and the app's scale of each desktop.
struct Screen {
    int width, height, scale;
};
Screen screenOf(WindowManager wm) {
    return wm == WindowManager::openbox ? Screen{1440, 900, 2} : Screen{1280, 800, 1};
}

// The frame of a client's top-level window (the window manager's frame round it, where there is
// one) and the root window's work area, in screen pixels.
struct Placement {
    QRect frame;
    QRect workArea;
};
// A client of 0 reads the root window's.
std::optional<Placement> placementOf(const QString& display, std::uint32_t client) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = brevold::x11Connect(display.toLocal8Bit().constData(), &screen);
    if (!c)
        return std::nullopt;
    std::optional<Placement> placement;
    std::uint32_t top = client ? client : screen->root;
    for (;;) {
        brevold::X11Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
            break;
        top = tree->parent;
    }
    brevold::X11Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr));
    const std::uint32_t workAreaAtom = brevold::x11InternAtom(c, "_NET_WORKAREA");
    brevold::X11Reply<xcb_get_property_reply_t> area(xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, workAreaAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (geometry) {
        placement = Placement{QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                                    geometry->height + 2 * geometry->border_width),
                              QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels)};
        if (area && xcb_get_property_value_length(area.get()) >= 16) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(area.get()));
            placement->workArea = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
        }
    }
    xcb_disconnect(c);
    return placement;
}

// The other program: a plain window of a client of its own that notes every key pressed in it.
class OtherProgram {
public:
    bool open(const QString& display) {
        xcb_screen_t* screen = nullptr;
        m_c = brevold::x11Connect(display.toLocal8Bit().constData(), &screen);
        if (!m_c)
            return false;
        m_window = xcb_generate_id(m_c);
        const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 100, 300, 480, 320, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const char title[] = "Other program";
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
        // The key that makes the comma on this server's keyboard.
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        brevold::X11Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
        if (!map)
            return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < count && !m_comma; ++i)
            if (syms[i * map->keysyms_per_keycode] == kCommaKeysym)
                m_comma = static_cast<std::uint8_t>(setup->min_keycode + i);
        return m_comma != 0;
    }
    ~OtherProgram() {
        if (m_c)
            xcb_disconnect(m_c);
    }

    std::uint32_t window() const { return m_window; }
    bool hasKeyboard() {
        brevold::X11Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return focus && focus->focus == m_window;
    }
    // Reads what the server sent up to now; true when a comma was pressed in the window since the
    // last call.
    bool commaPressed() {
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        bool comma = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                comma = comma || reinterpret_cast<xcb_key_press_event_t*>(event)->detail == m_comma;
            std::free(event);
        }
        return comma;
    }

private:
    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_window = 0;
    std::uint8_t m_comma = 0;
};

class SettingsKeyEndToEnd : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        QStringList tools{QStringLiteral("Xvfb"), QStringLiteral("xdotool")};
        if (GetParam() == WindowManager::openbox)
            tools << QStringLiteral("openbox") << QStringLiteral("trayer");
        for (const QString& tool : tools)
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool.toStdString() << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_x.start(m_screen.width, m_screen.height)) << m_x.error().toStdString();
        m_env = onDisplay(brevoldEnvironment(m_home.path()), m_x.display());
        if (GetParam() == WindowManager::openbox) {
            const QString failed = m_openbox.start(m_env, m_x.display());
            ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
            ASSERT_NO_FATAL_FAILURE(startDock());
        }
        if (m_screen.scale != 1)
            m_env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(m_screen.scale));
        const QString config = m_home.filePath(QStringLiteral("config/app.brevold.Brevold"));
        QDir().mkpath(config);
        QFile defaults(config + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean"})");
    }

    void TearDown() override {
        if (m_dock) {
            m_dock->kill();
            m_dock->waitForFinished(3000);
        }
        if (HasFailure() && m_app)
            std::fprintf(stderr, "%s\n%s\n", m_app->drain().join(QLatin1Char('\n')).toStdString().c_str(),
                         m_app->process().readAllStandardError().constData());
    }

    void xdotool(const QStringList& args) { runToEnd(m_env, QStringLiteral("xdotool"), args); }

    // A dock along the bottom that keeps 48 pixels of the screen for itself: the window manager's
    // work area ends above it.
    // (trayer now and then quits silently as it starts on a loaded machine, before it took its
    // strip: a dock that ended is started once more.)
    void startDock() {
        QRect area;
        const auto stripKept = [&] {
            const std::optional<Placement> root = placementOf(m_x.display(), 0);
            area = root ? root->workArea : QRect();
            return root && root->workArea.height() == m_screen.height - 48;
        };
        std::string ended;
        for (int attempt = 0; attempt < 2; ++attempt) {
            m_dock = std::make_unique<QProcess>();
            m_dock->setProcessEnvironment(m_env);
            m_dock->start(QStringLiteral("trayer"),
                          {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                           QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("96"),
                           QStringLiteral("--height"), QStringLiteral("48"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                           QStringLiteral("--SetPartialStrut"), QStringLiteral("true")});
            const auto dockEnded = [&] { return m_dock->state() == QProcess::NotRunning || m_dock->waitForFinished(0); };
            pollUntil([&] { return stripKept() || dockEnded(); });
            if (stripKept())
                return;
            if (!dockEnded())
                break;
            ended += "the dock ended (status " + std::to_string(m_dock->exitCode()) + "): " +
                     m_dock->readAllStandardError().toStdString() + "\n";
        }
        FAIL() << "the dock never kept its strip of the screen ("
               << (m_dock->state() == QProcess::NotRunning ? "it ended" : "it runs") << "; work area " << area.x() << ','
               << area.y() << ' ' << area.width() << 'x' << area.height() << ")\n"
               << ended << m_dock->readAllStandardError().toStdString();
    }

    // The settings window, once shown, lies whole in the work area, its frame with it.
    void expectSettingsWindowInWorkArea() {
        QString id;
        ASSERT_TRUE(pollUntil([&] {
            runToEnd(m_env, QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Brevold (설정|Settings)$")}, &id);
            id = id.section(QLatin1Char('\n'), 0, 0).trimmed();
            return !id.isEmpty();
        })) << "no settings window";
        std::optional<Placement> placement;
        const bool inside = pollUntil([&] {
            placement = placementOf(m_x.display(), id.toUInt());
            return placement && placement->workArea.contains(placement->frame);
        });
        const QString shots = buildDir() + QStringLiteral("/test-home/settings_key_e2e_test");
        QDir().mkpath(shots);
        runToEnd(m_env, QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"),
                  shots + QStringLiteral("/settings-window-%1x%2-scale-%3.png").arg(m_screen.width).arg(m_screen.height).arg(m_screen.scale)});
        ASSERT_TRUE(placement) << "the settings window's place could not be read";
        EXPECT_TRUE(inside) << "the settings window's frame " << placement->frame.x() << "," << placement->frame.y() << " "
                            << placement->frame.width() << "x" << placement->frame.height() << " leaves the work area "
                            << placement->workArea.x() << "," << placement->workArea.y() << " "
                            << placement->workArea.width() << "x" << placement->workArea.height();
    }
    void key(const QString& name) { pressKey(m_env, m_app.get(), name); }

    // Gives the other program the keyboard as a user would (through the window manager when
    // there is one) and waits until the server has it there.
    void focusOtherProgram() {
        const QString id = QString::number(m_other.window());
        const QString how = GetParam() == WindowManager::openbox ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus");
        ASSERT_TRUE(pollUntil([&] {
            if (m_other.hasKeyboard())
                return true;
            xdotool({how, id});
            return m_other.hasKeyboard();
        })) << "the other program never had the keyboard";
    }

    // Rests the pointer on the notch until the shelf opens.
    void openByPointer() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStateWaitMs) {
            for (int y : {300, 120, 40, 10, 2, 0}) {
                xdotool({QStringLiteral("mousemove"), QString::number(m_screen.width / 2), QString::number(y)});
                QThread::msleep(15);
            }
            if (!m_app->waitFor(QStringLiteral("shelf-settled"), 3000).isEmpty())
                return;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("700")});
        }
        FAIL() << "the pointer never opened the shelf";
    }

    const Screen m_screen = screenOf(GetParam());
    XvfbServer m_x;
    Openbox m_openbox;
    std::unique_ptr<QProcess> m_dock;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    OtherProgram m_other;
    std::unique_ptr<LineProcess> m_app;
};

TEST_P(SettingsKeyEndToEnd, CtrlCommaOpensTheSettingsFromAShelfOpenedByThePointer) {
    m_app = std::make_unique<LineProcess>(m_env, appExecutable(), QStringList());
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << "no launch";
    // The launch opens the shelf for the keyboard; Escape closes it.
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("shelf-settled")).isEmpty()) << "the launch opened no shelf";
    ASSERT_FALSE(m_app->waitSince(0, QStringLiteral("shelf-key")).isEmpty()) << "the launch's shelf has no keyboard";
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("700")});
    key(QStringLiteral("Escape"));
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << "Escape left the launch's shelf";

    ASSERT_TRUE(m_other.open(m_x.display()));
    ASSERT_NO_FATAL_FAILURE(focusOtherProgram());

    // With the shelf closed the key is the other program's.
    key(QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(pollUntil([&] { return m_other.commaPressed(); })) << "the other program never had the key";

    // Opened by the pointer, the shelf leaves the keyboard where it was.
    ASSERT_NO_FATAL_FAILURE(openByPointer());
    ASSERT_TRUE(m_other.hasKeyboard()) << "the shelf took the keyboard";
    const qsizetype open = m_app->lines.size();
    key(QStringLiteral("ctrl+comma"));
    ASSERT_FALSE(m_app->waitSince(open, QStringLiteral("window-shown settingsWindow")).isEmpty())
        << "Ctrl+, on the open shelf did not open the settings";
    EXPECT_FALSE(m_other.commaPressed()) << "the other program saw the key while the shelf was open";
    ASSERT_NO_FATAL_FAILURE(expectSettingsWindowInWorkArea());

    // The settings closed the shelf; the key goes back to the other program. The settings window
    // may take the keyboard after it showed: the other program is given it again until it has it
    // when the key is pressed.
    ASSERT_FALSE(m_app->waitSince(open, QStringLiteral("shelf-hidden")).isEmpty()) << "the shelf stayed over the settings";
    EXPECT_TRUE(pollUntil([&] {
        if (!m_other.hasKeyboard())
            focusOtherProgram();
        key(QStringLiteral("ctrl+comma"));
        return m_other.commaPressed();
    })) << "the key stayed taken after the shelf closed";
}

INSTANTIATE_TEST_SUITE_P(Desktops, SettingsKeyEndToEnd, ::testing::Values(WindowManager::none, WindowManager::openbox),
                         [](const ::testing::TestParamInfo<WindowManager>& info) {
                             return std::string(info.param == WindowManager::none ? "BareX" : "Openbox");
                         });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
