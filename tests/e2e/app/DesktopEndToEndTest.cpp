// The shelf on a plain X desktop, run twice: on a bare X server, as i3 or Openbox without a
// compositing manager leave it, and with xcompmgr compositing. A stand-in desktop window of one
// colour lies below; the test drives the real pointer and keys with xdotool and reads the app's
// trace (BREVOLD_TRACE=1). Screenshots land in the build tree's test-home/app_desktop_e2e_test/.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "TrayIcon.h"
#include "XCompositor.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace brevold;
using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
const QColor kDesktop(0x3a, 0x7b, 0xd5);

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The rows of a body's lower left corner (the square of `side` pixels at `corner`, the window's
// lower left pixel) whose first pixel that is not the desktop is covered less than half: the
// partly covered pixels of an antialiased outline. A cut along the outline leaves only pixels
// covered half or more, the stairs of a shape mask.
int lightlyCoveredEdgeRows(const QImage& image, QPoint corner, int side, QColor body) {
    int rows = 0;
    for (int y = corner.y() - side + 1; y <= corner.y(); ++y) {
        for (int x = corner.x(); x < corner.x() + side; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (distance(pixel, kDesktop) <= 18)
                continue;
            rows += distance(pixel, kDesktop) * 2 < distance(body, kDesktop) ? 1 : 0;
            break;
        }
    }
    return rows;
}

class DesktopEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "xcompmgr", "trayer"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        m_env = brevoldEnvironment(m_home.path());
        QDir().mkpath(m_home.filePath(QStringLiteral("config/app.brevold.Brevold")));
        QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"bvApplicationLanguage": "korean", "shelfControlTools": "quickNote,unitConverter,screenCapture"})");
        defaults.close();
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_desktop = std::make_unique<LineProcess>(onDisplay(), buildDir() + QStringLiteral("/tests/desktop_window"),
                                                  QStringList{kDesktop.name()});
        ASSERT_FALSE(m_desktop->waitFor(QStringLiteral("ready")).isEmpty()) << "the desktop window never showed";
        if (composited()) {
            const QString failure = m_compositor.start(m_x.display());
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        }
    }
    void TearDown() override {
        m_app.reset();
        m_compositor.stop();
        m_desktop.reset();
    }

    bool composited() const { return GetParam(); }
    QString mode() const { return composited() ? QStringLiteral("composited") : QStringLiteral("bare"); }

    QProcessEnvironment onDisplay() const { return brevold::test::onDisplay(m_env, m_x.display()); }
    void xdotool(const QStringList& args) { runToEnd(onDisplay(), QStringLiteral("xdotool"), args); }
    void moveTo(QPoint p) { brevold::test::movePointer(onDisplay(), p); }
    void glide(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            moveTo(from + (to - from) * i / steps);
            QThread::msleep(15);
        }
    }
    QImage screenshot(const QString& name) {
        const QString dir = buildDir() + QStringLiteral("/test-home/app_desktop_e2e_test");
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + mode() + QLatin1Char('-') + name;
        runToEnd(onDisplay(), QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        return QImage(path);
    }
    static QRect frameOf(const QString& line) {
        const QStringList p = line.split(QLatin1Char(' '));
        return p.size() >= 5 ? QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()) : QRect();
    }
    std::string trace() { return m_app->drain().join('\n').toStdString(); }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    XCompositor m_compositor;
    std::unique_ptr<LineProcess> m_desktop;
    std::unique_ptr<LineProcess> m_app;
};

TEST_P(DesktopEndToEnd, ShelfShowsOnlyItsBodyLetsClicksThroughAndKeepsItsPin) {
    m_app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList{QStringLiteral("--autostart")});
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << trace();

    // Opening: every frame shows the desktop beside the body, never black.
    qsizetype opening = m_app->lines.size();
    glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 8);
    const QString shown = m_app->waitFor(QStringLiteral("shelf-shown"));
    ASSERT_FALSE(shown.isEmpty()) << trace();
    const QRect frame = frameOf(shown);
    const QPoint besideBody(frame.left() + 8, frame.bottom() - 8); // inside the panel, outside the body
    const QPoint inBody(frame.center().x(), frame.top() + 70);
    for (int shot = 0; shot < 40; ++shot) {
        const QImage image = screenshot(QStringLiteral("opening.png"));
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(near(image.pixelColor(besideBody), kDesktop))
            << mode().toStdString() << " frame " << shot << " shows " << image.pixelColor(besideBody).name().toStdString()
            << " beside the body";
        m_app->drain();
        bool settled = false;
        for (qsizetype i = opening; i < m_app->lines.size(); ++i)
            settled = settled || m_app->lines[i].startsWith(QStringLiteral("shelf-settled"));
        if (settled)
            break;
    }
    ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("shelf-settled")).isEmpty()) << trace();
    const QImage open = screenshot(QStringLiteral("shelf.png"));
    EXPECT_TRUE(near(open.pixelColor(besideBody), kDesktop)) << open.pixelColor(besideBody).name().toStdString();
    EXPECT_TRUE(near(open.pixelColor(frame.right() - 8, frame.top() + 300), kDesktop));
    EXPECT_LT(open.pixelColor(inBody).lightness(), 60) << "the body is the dark shelf";

    // Pinned, the shelf stays while the pointer leaves it; a click beside the body reaches the
    // window below, not the shelf's panel.
    const QPoint pin(frame.center().x() + 123, frame.top() + 28);
    moveTo(pin);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    // The pin button lights up once pinned.
    ASSERT_TRUE(pollUntil([&] { return screenshot(QStringLiteral("pinned.png")).pixelColor(pin - QPoint(10, 10)).lightness() > 25; }))
        << "the pin never showed pinned: " << trace();
    moveTo(besideBody);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const QString press = m_desktop->waitFor(QStringLiteral("press"));
    EXPECT_EQ(press, QStringLiteral("press %1 %2").arg(besideBody.x()).arg(besideBody.y()))
        << "the click beside the body did not reach the window below";
    m_app->drain();
    for (const QString& line : m_app->lines)
        EXPECT_FALSE(line.startsWith(QStringLiteral("shelf-hidden"))) << "the pinned shelf closed: " << trace();
    screenshot(QStringLiteral("pinned-click.png"));

    // Escape typed into another Brevold window (the settings) is that window's own: the pinned
    // shelf stays open and pinned. The settings open from the shelf's gear, which puts the shelf
    // away; it opens again and is pinned again beside them.
    moveTo(QPoint(frame.center().x() + 155, frame.top() + 28));
    const qsizetype gear = m_app->lines.size();
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("settings-painted")).isEmpty()) << trace();
    // The hover logic wakes on pointer motion: move for it to report its state. Its report may
    // have come before the settings painted: the last one since the click counts.
    ASSERT_TRUE(pollUntil([&] {
        moveTo(QPoint(kWidth / 2, 120));
        m_app->waitFor(QStringLiteral("hover-state"), 1000);
        m_app->drain();
        QString state;
        for (qsizetype i = gear; i < m_app->lines.size(); ++i)
            if (m_app->lines[i].startsWith(QStringLiteral("hover-state")))
                state = m_app->lines[i];
        return state == QStringLiteral("hover-state ignoring=0");
    })) << trace();
    opening = m_app->lines.size();
    glide(QPoint(kWidth / 2, 100), QPoint(kWidth / 2, 0), 6);
    ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("shelf-settled")).isEmpty()) << trace();
    moveTo(pin);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(pollUntil([&] { return screenshot(QStringLiteral("pinned-again.png")).pixelColor(pin - QPoint(10, 10)).lightness() > 25; }))
        << trace();
    moveTo(QPoint(kWidth / 2, 500)); // over the settings window
    const qsizetype beforeEscape = m_app->lines.size();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("key-done Esc")).isEmpty()) << "the settings window never had the key: " << trace();
    m_app->drain();
    for (qsizetype i = beforeEscape; i < m_app->lines.size(); ++i)
        EXPECT_FALSE(m_app->lines[i].startsWith(QStringLiteral("shelf-hidden"))) << "Escape in the settings closed the shelf";
    const QImage afterEscape = screenshot(QStringLiteral("settings-escape.png"));
    EXPECT_GT(afterEscape.pixelColor(pin - QPoint(10, 10)).lightness(), 25) << "the shelf lost its pin";

    // Unpinned, the shelf goes once the pointer has left it.
    moveTo(pin);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    glide(pin, QPoint(kWidth / 2, 700), 6);
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << trace();

    // Files added from outside open the shelf on the Files page, where they went.
    const QString file = m_home.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes\n");
    }
    const qsizetype shownForFiles = m_app->lines.size();
    EXPECT_EQ(runToEnd(onDisplay(), appExecutable(), {QStringLiteral("--add-files"), file}), 0);
    const QString added = m_app->waitFor(QStringLiteral("shelf-shown"));
    EXPECT_EQ(added.section(QLatin1Char(' '), 5, 5), QStringLiteral("tray")) << added.toStdString() << "\n" << trace();
    m_app->waitFor(QStringLiteral("shelf-settled"));
    screenshot(QStringLiteral("added-files.png"));
    // With the pointer away, that shelf goes by itself (how soon depends on the machine's pace);
    // the pointer at the notch then brings it back for what follows.
    glide(QPoint(kWidth / 2, 700), QPoint(kWidth / 2, 650), 3); // motion wakes the hover logic
    ASSERT_FALSE(m_app->waitSince(shownForFiles, QStringLiteral("shelf-hidden")).isEmpty()) << trace();
    opening = m_app->lines.size();
    glide(QPoint(kWidth / 2, 100), QPoint(kWidth / 2, 0), 6);
    ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("shelf-settled")).isEmpty()) << trace();

    // A tool's panel, smaller than the page it opens from, is cut to its own rounded outline: its
    // window's corners show the desktop, never black.
    moveTo(pin);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    moveTo(QPoint(frame.left() + 74 + 90 * 5 / 2, frame.top() + 28)); // the third of three tabs
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const QStringList tile = m_app->waitFor(QStringLiteral("tool tile-unitConverter ")).split(QLatin1Char(' '));
    ASSERT_EQ(tile.size(), 7) << trace();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), tile[2], QString::number(tile[3].toInt() + tile[5].toInt() / 2),
             QString::number(tile[4].toInt() + tile[6].toInt() / 2), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("tool-focus tool-unitConverter-field")).isEmpty()) << trace();
    QRect panel;
    QImage converter;
    EXPECT_TRUE(pollUntil([&] {
        QString geometry;
        runToEnd(onDisplay(), QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), tile[2]}, &geometry);
        for (const QString& line : geometry.split(QLatin1Char('\n'))) {
            const int value = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QLatin1String("X="))) panel.moveLeft(value);
            if (line.startsWith(QLatin1String("Y="))) panel.moveTop(value);
            if (line.startsWith(QLatin1String("WIDTH="))) panel.setWidth(value);
            if (line.startsWith(QLatin1String("HEIGHT="))) panel.setHeight(value);
        }
        converter = screenshot(QStringLiteral("converter.png"));
        return panel.height() < frame.height() && !converter.isNull() &&
               near(converter.pixelColor(panel.left() + 2, panel.bottom() - 2), kDesktop) &&
               near(converter.pixelColor(panel.right() - 2, panel.bottom() - 2), kDesktop);
    })) << mode().toStdString() << " panel " << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height()
        << " shows " << converter.pixelColor(panel.left() + 2, panel.bottom() - 2).name().toStdString()
        << " at its lower left corner";

    // Under a compositor the panel's rounded corners are drawn antialiased: along the curve, the
    // outermost pixels blend into the desktop. (On a bare server the window's cut shapes them.)
    if (composited()) {
        const QColor body = converter.pixelColor(panel.left() + 8, panel.center().y());
        const int rows = lightlyCoveredEdgeRows(converter, QPoint(panel.left(), panel.bottom()), 34, body);
        EXPECT_GE(rows, 16) << "the corner is stair-stepped: " << rows << " of its rows begin with a partly covered pixel";
    }
}

// The tray icon clicked while the shelf is open for the keyboard: the press lands on a window of
// Brevold's own, so the shelf stays open, and the menu opens over it, stays and takes the keys.
TEST_P(DesktopEndToEnd, TrayMenuOverTheKeyboardShelfStaysOpenAndTakesTheKeys) {
    QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write(R"({"showsMenuBarIcon": true, "bvApplicationLanguage": "korean"})");
    defaults.close();
    QProcess trayer;
    trayer.setProcessEnvironment(onDisplay());
    trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                            QStringLiteral("--width"), QStringLiteral("96"), QStringLiteral("--height"),
                                            QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("false")});
    ASSERT_TRUE(pollUntil([&] {
        QString panel;
        runToEnd(onDisplay(), QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")}, &panel);
        return !panel.isEmpty();
    })) << "the tray host never mapped";
    m_app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList{QStringLiteral("--autostart")});
    ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << trace();
    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIconOf(onDisplay(), m_app->pid(), kHeight)).has_value(); }))
        << "no icon in the tray";

    // A second launch opens the shelf for the keyboard.
    const qsizetype opening = m_app->lines.size();
    EXPECT_EQ(runToEnd(onDisplay(), appExecutable(), {}), 0);
    ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("shelf-key")).isEmpty()) << trace();
    ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("shelf-settled")).isEmpty()) << trace();

    const qsizetype clicked = m_app->lines.size();
    xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y()),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(m_app->waitSince(clicked, QStringLiteral("menu-open")).isEmpty()) << trace();
    screenshot(QStringLiteral("tray-menu-over-keyboard-shelf.png"));
    // The menu holds the keyboard: Up from no choice reaches "종료", again "설정…", which Return
    // opens (once the menu, just shown, takes keys). The shelf never closed meanwhile.
    ASSERT_TRUE(m_app->waitForKeysOpen());
    xdotool({QStringLiteral("key"), QStringLiteral("Up")});
    xdotool({QStringLiteral("key"), QStringLiteral("Up")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const QString settings = m_app->waitSince(clicked, QStringLiteral("window-shown settingsWindow"));
    ASSERT_FALSE(settings.isEmpty()) << "the menu lost the keys\n" << trace();
    const qsizetype settingsAt = m_app->lines.indexOf(settings, clicked);
    for (qsizetype i = clicked; i < settingsAt; ++i)
        EXPECT_FALSE(m_app->lines[i].startsWith(QStringLiteral("shelf-hidden"))) << "the shelf closed under the menu\n"
                                                                               << trace();
    m_app.reset();
    trayer.kill();
    trayer.waitForFinished(kStateWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return desktopModeName(info.param); });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
