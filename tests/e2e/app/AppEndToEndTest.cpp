// The whole Brevold program as a user meets it: started from its bundle under a private Xvfb with an
// XEmbed tray host (trayer) and the test's own session bus, with XDG folders of its own. The test
// moves the real pointer and presses real keys with xdotool and reads the app's trace lines
// (BREVOLD_TRACE=1). Screenshots land in the build tree's test-home/app_e2e_test/.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "TrayIcon.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QScopeGuard>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/mount.h>
#include <unistd.h>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

QString shotPath(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/test-home/app_e2e_test");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Polls `condition` every 50 ms until it holds or `ms` passed.
template <class F>
bool eventually(F condition, int ms = kStateWaitMs) {
    return brevold::test::pollUntil(condition, ms);
}

bool nameHasOwner(const QProcessEnvironment& env) {
    QString answer;
    runToEnd(env, QStringLiteral("dbus-send"),
             {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
              QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
              QStringLiteral("string:app.brevold.Brevold")},
             &answer);
    return answer.contains(QStringLiteral("boolean true"));
}

class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "trayer", "import", "dbus-send"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        m_env = brevoldEnvironment(m_home.path());
        QDir().mkpath(m_home.filePath(QStringLiteral("config/app.brevold.Brevold")));
        QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"showsMenuBarIcon": true, "bvApplicationLanguage": "korean"})");
    }

    QProcessEnvironment onDisplay() const { return brevold::test::onDisplay(m_env, m_x.display()); }
    QProcessEnvironment offscreen() const {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    void xdotool(const QStringList& args) { runToEnd(onDisplay(), QStringLiteral("xdotool"), args); }
    QString xdotoolOutput(const QStringList& args) {
        QString out;
        runToEnd(onDisplay(), QStringLiteral("xdotool"), args, &out);
        return out;
    }
    void glide(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(15);
        }
    }
    void screenshot(const QString& name) {
        runToEnd(onDisplay(), QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shotPath(name)});
    }
    // A tray host in the screen's lower right corner, once its panel is mapped.
    bool startTrayHost(QProcess& trayer) {
        trayer.setProcessEnvironment(onDisplay());
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                                QStringLiteral("--width"), QStringLiteral("96"), QStringLiteral("--height"),
                                                QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("false")});
        return eventually([&] {
            return !xdotoolOutput({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")}).isEmpty();
        });
    }
    // The app's icon in the tray host's panel.
    std::optional<QRect> trayIcon(qint64 pid) { return trayIconOf(onDisplay(), pid, kHeight); }
    // The frame of a "shelf-shown x y w h ..." or "drop-shown x y w h" line.
    static QRect frameOf(const QString& line) {
        const QStringList p = line.split(QLatin1Char(' '));
        return p.size() >= 5 ? QRect(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt()) : QRect();
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
};

TEST_F(AppEndToEnd, ShelfDropTrayMenuQuitAndRelaunch) {
    ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
    QProcess trayer;
    ASSERT_TRUE(startTrayHost(trayer)) << "the tray host never mapped";

    const QString file = m_home.filePath(QStringLiteral("report 1.pdf"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
    }

    auto app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList());
    const QString ready = app->waitFor(QStringLiteral("ready"));
    ASSERT_FALSE(ready.isEmpty()) << app->drain().join('\n').toStdString();
    EXPECT_TRUE(ready.endsWith(QStringLiteral(" 0"))) << ready.toStdString();
    EXPECT_TRUE(nameHasOwner(m_env));

    // Hovering the notch drops the shelf at the top centre.
    qsizetype opening = app->lines.size();
    glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 8);
    QString shown = app->waitFor(QStringLiteral("shelf-shown"));
    ASSERT_FALSE(shown.isEmpty()) << app->drain().join('\n').toStdString();
    QRect shelf = frameOf(shown);
    EXPECT_NEAR(shelf.center().x(), kWidth / 2, 1) << shown.toStdString();
    EXPECT_LT(shelf.top(), 40) << "hangs from the top edge: " << shown.toStdString();
    ASSERT_FALSE(app->waitSince(opening, QStringLiteral("shelf-settled")).isEmpty()) << app->drain().join('\n').toStdString();
    screenshot(QStringLiteral("1-shelf.png"));
    glide(QPoint(kWidth / 2, 0), QPoint(200, 500), 6);
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();

    // Starting Brevold again opens the shelf for the keyboard; Escape closes it; hovering again
    // reopens it.
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {}), 0);
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-shown")).isEmpty()) << app->drain().join('\n').toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-key")).isEmpty()) << app->drain().join('\n').toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();
    // Hover opens the shelf again once the app has seen the pointer away from the notch.
    // The hover logic sleeps while nothing moves: a device nudge there and back wakes it.
    const qsizetype afterEscape = app->lines.size() - 1;
    ASSERT_TRUE(pollUntil([&] {
        xdotool(trembleArguments());
        return !app->waitSince(afterEscape, QStringLiteral("hover-state ignoring=0"), 1000).isEmpty();
    })) << app->drain().join('\n').toStdString();
    glide(QPoint(200, 500), QPoint(kWidth / 2, 0), 8);
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-shown")).isEmpty()) << app->drain().join('\n').toStdString();
    glide(QPoint(kWidth / 2, 0), QPoint(200, 500), 6);
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();

    // A file dropped with Alt held goes into the tray; the shelf shows the Files page with the toast.
    LineProcess source(onDisplay(), buildDir() + QStringLiteral("/tests/drag_source_window"),
                       {QStringLiteral("100"), QStringLiteral("400"), file});
    ASSERT_FALSE(source.waitFor(QStringLiteral("ready")).isEmpty());
    ASSERT_FALSE(app->waitSince(0, QStringLiteral("drag watching")).isEmpty()) << app->drain().join('\n').toStdString();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("460")});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    const qsizetype beforeDrag = app->lines.size();
    glide(QPoint(200, 460), QPoint(260, 440), 6);
    ASSERT_FALSE(source.waitFor(QStringLiteral("started")).isEmpty());
    const qsizetype beforeAction = source.lines.size();
    const QString drop =
        app->waitSinceTrembling(beforeDrag, QStringLiteral("drop-shown"), [this](int dx) { xdotool(nudgeArguments(dx)); });
    ASSERT_FALSE(drop.isEmpty()) << app->drain().join('\n').toStdString();
    const QRect dropFrame = frameOf(drop);
    const QPoint capsule(kWidth / 2, dropFrame.bottom() - 45);
    glide(QPoint(260, 440), capsule, 10);
    xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
    glide(capsule, capsule + QPoint(6, 0), 3);
    // The release drops only once the panel has told the source it takes the files there. Without
    // a compositing manager the capsule takes the drag once its guide shows: a pointer that got
    // there first and rests is asked again with a one-pixel move, as a hand's tremor would.
    int nudge = 1;
    ASSERT_TRUE(pollUntil([&] {
        if (!source.waitSince(beforeAction, QStringLiteral("action 1"), 1000).isEmpty())
            return true;
        xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(nudge), QStringLiteral("0")});
        nudge = -nudge;
        return false;
    })) << source.lines.join('\n').toStdString() << "\n" << app->drain().join('\n').toStdString();
    opening = app->lines.size();
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    // Alt stays down until the shelf shows the drop's outcome: a loaded app reads the key when
    // it gets to the drop.
    shown = app->waitFor(QStringLiteral("shelf-shown"));
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" tray 보관함에 담았습니다."))) << shown.toStdString() << "\n"
                                                                          << app->drain().join('\n').toStdString();
    app->waitSince(opening, QStringLiteral("shelf-settled"));
    screenshot(QStringLiteral("2-files.png"));
    QString sessionFile;
    QDirIterator it(m_home.filePath(QStringLiteral("data")), {QStringLiteral("session.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    if (it.hasNext())
        sessionFile = it.next();
    ASSERT_FALSE(sessionFile.isEmpty()) << "no session.json under the data folder";
    // The store saves on a worker of its own: the file holds the drop once that save is made.
    EXPECT_TRUE(eventually([&] {
        QFile session(sessionFile);
        return session.open(QIODevice::ReadOnly) && session.readAll().contains("report 1.pdf");
    })) << "session.json never held the dropped file";
    glide(capsule, QPoint(200, 500), 6);
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();

    // The tray icon's menu counts the file; its last item quits the app.
    std::optional<QRect> icon;
    ASSERT_TRUE(eventually([&] { return (icon = trayIcon(app->pid())).has_value(); })) << "no icon in the tray";
    xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const QString menu = app->waitFor(QStringLiteral("menu "));
    EXPECT_TRUE(menu.split(QLatin1Char('|')).contains(QStringLiteral("보관함 (1)"))) << menu.toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("menu-open")).isEmpty()) << app->drain().join('\n').toStdString();
    screenshot(QStringLiteral("3-menu.png"));
    ASSERT_TRUE(app->waitForKeysOpen());
    xdotool({QStringLiteral("key"), QStringLiteral("Up")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(app->process().waitForFinished(kStateWaitMs)) << "종료 did not end the app";
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->process().exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return !nameHasOwner(m_env); })) << "the bus name stayed taken";

    // Started again, the tray still holds the file.
    app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList{QStringLiteral("--autostart")});
    const QString again = app->waitFor(QStringLiteral("ready"));
    EXPECT_TRUE(again.endsWith(QStringLiteral(" 1"))) << again.toStdString() << app->drain().join('\n').toStdString();

    // Its source gone, "Finder에서 보기" (file item of the tray submenu) says why on the Files page
    // at once.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(eventually([&] { return (icon = trayIcon(app->pid())).has_value(); })) << "no icon in the tray";
    xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y())});
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(app->waitFor(QStringLiteral("menu-open")).isEmpty()) << app->drain().join('\n').toStdString();
    // "선반 열기", then the tray's submenu, its file, the file's first item.
    // Return once the submenu it goes to has shown a moment: a menu just shown takes no Return.
    for (const char* key : {"Down", "Down", "Right", "Right"}) {
        const qsizetype sent = app->lines.size();
        xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
        if (QByteArray(key) == "Right") {
            ASSERT_FALSE(app->waitSince(sent, QStringLiteral("popup-shown")).isEmpty()) << app->drain().join('\n').toStdString();
        }
    }
    ASSERT_TRUE(app->waitForKeysOpen());
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    shown = app->waitFor(QStringLiteral("shelf-shown"));
    EXPECT_TRUE(shown.contains(QStringLiteral(" tray 파일을 열 수 없습니다."))) << shown.toStdString() << "\n"
                                                                           << app->drain().join('\n').toStdString();
    screenshot(QStringLiteral("4-reveal-refused.png"));
    ::kill(static_cast<pid_t>(app->pid()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(kStateWaitMs));
    EXPECT_EQ(app->process().exitCode(), 0) << "SIGTERM quits as the quit item does";
    trayer.kill();
    trayer.waitForFinished(3000);
}

// Tray menu › "선반 열기", Tab to "보관함 열기", Return, Tab to a row's "파일 사본 복사", then Space,
// Space: the copy button keeps the keyboard while the copy is made and the second Space removes
// nothing.
TEST_F(AppEndToEnd, ASecondSpaceOnTheCopyButtonKeepsEveryTrayFile) {
    ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
    QProcess trayer;
    ASSERT_TRUE(startTrayHost(trayer)) << "the tray host never mapped";

    auto app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList());
    ASSERT_FALSE(app->waitFor(QStringLiteral("ready")).isEmpty()) << app->drain().join('\n').toStdString();
    // Three files handed to the running app by a second launch, which shows them on the shelf.
    QStringList files;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        files << m_home.filePath(QString::fromLatin1(name));
        QFile f(files.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    }
    // The shelf shows the outcome, then closes by itself (the pointer is away).
    EXPECT_EQ(runToEnd(m_env, appExecutable(), files), 0);
    const QString added = app->waitFor(QStringLiteral("shelf-shown"));
    EXPECT_TRUE(added.endsWith(QStringLiteral(" tray 보관함에 담았습니다."))) << added.toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();

    std::optional<QRect> icon;
    ASSERT_TRUE(eventually([&] { return (icon = trayIcon(app->pid())).has_value(); })) << "no icon in the tray";
    auto openTrayMenu = [&]() -> QString {
        xdotool({QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y())});
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        const QString menu = app->waitFor(QStringLiteral("menu "));
        if (app->waitFor(QStringLiteral("menu-open")).isEmpty())
            return {};
        return menu;
    };
    QString menu = openTrayMenu();
    ASSERT_TRUE(menu.split(QLatin1Char('|')).contains(QStringLiteral("보관함 (3)"))) << menu.toStdString();
    qsizetype opening = app->lines.size();
    ASSERT_TRUE(app->waitForKeysOpen());
    xdotool({QStringLiteral("key"), QStringLiteral("Down")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_FALSE(app->waitSince(opening, QStringLiteral("shelf-shown")).isEmpty()) << app->drain().join('\n').toStdString();
    ASSERT_FALSE(app->waitSince(opening, QStringLiteral("shelf-key")).isEmpty()) << app->drain().join('\n').toStdString();

    // Tab until `name` has the keyboard: after each press, once the app has handled it, the last
    // traced move of the keyboard tells where it is.
    auto tabTo = [&](const QString& name) {
        for (int presses = 0; presses < 40; ++presses) {
            const qsizetype before = app->lines.size();
            xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
            if (app->waitSince(before, QStringLiteral("key-done Tab")).isEmpty())
                return false;
            QString focus;
            for (qsizetype i = before; i < app->lines.size() && app->lines[i] != QStringLiteral("key-done Tab"); ++i)
                if (app->lines[i].startsWith(QStringLiteral("shelf-focus ")))
                    focus = app->lines[i];
            if (focus == QStringLiteral("shelf-focus ") + name)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(tabTo(QStringLiteral("보관함 열기"))) << app->drain().join('\n').toStdString();
    opening = app->lines.size();
    ASSERT_TRUE(app->waitForKeysOpen());
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_FALSE(app->waitSince(opening, QStringLiteral("files-row 0 ")).isEmpty()) << app->drain().join('\n').toStdString();
    ASSERT_TRUE(tabTo(QStringLiteral("a.txt 파일 사본 복사"))) << app->drain().join('\n').toStdString();

    const qsizetype pressed = app->lines.size();
    ASSERT_TRUE(app->waitForKeysOpen());
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("space"),
             QStringLiteral("space")});
    ASSERT_FALSE(app->waitSince(pressed, QStringLiteral("files-status 파일 관리자에서 Ctrl+V로 사본을 붙여넣으세요.")).isEmpty())
        << app->drain().join('\n').toStdString();
    screenshot(QStringLiteral("5-copy-kept-focus.png"));
    for (qsizetype i = pressed; i < app->lines.size(); ++i)
        EXPECT_FALSE(app->lines[i].startsWith(QStringLiteral("shelf-focus "))) << "the keyboard moved: " << app->lines[i].toStdString();

    // Escape leaves the file panel, then the shelf.
    const qsizetype leaving = app->lines.size();
    ASSERT_TRUE(pollUntil([&] {
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        return !app->waitSince(leaving, QStringLiteral("shelf-hidden"), 1000).isEmpty();
    })) << app->drain().join('\n').toStdString();
    menu = openTrayMenu();
    EXPECT_TRUE(menu.split(QLatin1Char('|')).contains(QStringLiteral("보관함 (3)"))) << menu.toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ::kill(static_cast<pid_t>(app->pid()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(kStateWaitMs));
    trayer.kill();
    trayer.waitForFinished(3000);
}

// A file already in the tray, handed again by a launch (`Brevold <file>`), says it was skipped,
// on a closed shelf and on an open one alike.
TEST_F(AppEndToEnd, AFileHandedTwiceSaysItWasSkipped) {
    ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
    auto app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList());
    ASSERT_FALSE(app->waitFor(QStringLiteral("ready")).isEmpty()) << app->drain().join('\n').toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-key")).isEmpty()) << app->drain().join('\n').toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();
    const QString file = m_home.filePath(QStringLiteral("a.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    }
    const QString skipped = QStringLiteral(" tray 이미 추가한 파일 1개를 건너뛰었습니다.");
    // Closed: the shelf opens with the outcome, then closes by itself (the pointer is away).
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {file}), 0);
    QString shown = app->waitFor(QStringLiteral("shelf-shown"));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" tray 보관함에 담았습니다."))) << shown.toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {file}), 0);
    shown = app->waitFor(QStringLiteral("shelf-shown"));
    EXPECT_TRUE(shown.endsWith(skipped)) << shown.toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();

    // Open under the pointer: the same outcome shows there, each time the file comes again.
    const qsizetype hidden = app->lines.size() - 1;
    ASSERT_TRUE(pollUntil([&] {
        xdotool(trembleArguments());
        return !app->waitSince(hidden, QStringLiteral("hover-state ignoring=0"), 1000).isEmpty();
    })) << app->drain().join('\n').toStdString();
    glide(QPoint(200, 500), QPoint(kWidth / 2, 0), 8);
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-settled")).isEmpty()) << app->drain().join('\n').toStdString();
    glide(QPoint(kWidth / 2, 0), QPoint(kWidth / 2, 100), 4);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(runToEnd(m_env, appExecutable(), {file}), 0);
        const QString feedback = app->waitFor(QStringLiteral("shelf-feedback "));
        EXPECT_TRUE(feedback.endsWith(skipped)) << round << " " << feedback.toStdString();
    }
    screenshot(QStringLiteral("6-skipped-on-an-open-shelf.png"));
}

// Without the tray icon the launch itself opens the shelf; the trace reports that first opening
// as it reports every later one.
TEST_F(AppEndToEnd, TheShelfOpenedByTheLaunchIsTraced) {
    QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean"})");
    defaults.close();
    ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
    LineProcess app(onDisplay(), appExecutable(), QStringList());
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << app.drain().join('\n').toStdString();
    const QString shown = app.waitSince(0, QStringLiteral("shelf-shown"));
    ASSERT_FALSE(shown.isEmpty()) << app.drain().join('\n').toStdString();
    const QRect shelf = frameOf(shown);
    EXPECT_NEAR(shelf.center().x(), kWidth / 2, 1) << shown.toStdString();
    EXPECT_LT(shelf.top(), 40) << shown.toStdString();
    ASSERT_FALSE(app.waitSince(0, QStringLiteral("shelf-settled")).isEmpty()) << app.drain().join('\n').toStdString();
    screenshot(QStringLiteral("launch-shelf.png"));

    // The launch's stages, as the launch benchmark reads them: the main thread's in the order it
    // passes them, on one clock, each timed from the process's start.
    const QStringList traced = app.drain();
    qint64 previous = 0;
    for (const char* name : {"libraries", "main", "heap", "toolkit", "delegate", "launched", "shelf-open", "shelf-shown",
                             "first-frame"}) {
        const QString prefix = QStringLiteral("launch-stage %1 ").arg(QLatin1String(name));
        const auto found = std::find_if(traced.begin(), traced.end(), [&](const QString& l) { return l.startsWith(prefix); });
        ASSERT_NE(found, traced.end()) << name << "\n" << traced.join('\n').toStdString();
        QHash<QString, qint64> clocks;
        for (const QString& field : found->split(QLatin1Char(' ')).mid(2))
            clocks.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1).toLongLong());
        SCOPED_TRACE(found->toStdString());
        for (const char* clock : {"at", "start", "cpu", "thread"})
            EXPECT_TRUE(clocks.contains(QLatin1String(clock))) << clock;
        EXPECT_GE(clocks.value(QStringLiteral("at")), previous);
        previous = clocks.value(QStringLiteral("at"));
        // Microseconds since the process began: the kernel keeps its start to a clock tick.
        EXPECT_GE(clocks.value(QStringLiteral("start")), 0);
        EXPECT_LT(clocks.value(QStringLiteral("start")), qint64(kStateWaitMs) * 1000 * 4);
        EXPECT_GE(clocks.value(QStringLiteral("cpu")), clocks.value(QStringLiteral("thread")));
    }
}

TEST_F(AppEndToEnd, OneOwnerPerSessionAndLaterLaunchesHandOver) {
    // Four launches at once: one owns the name and runs, the others hand over and end.
    std::vector<std::unique_ptr<LineProcess>> launches;
    for (int i = 0; i < 4; ++i)
        launches.push_back(std::make_unique<LineProcess>(offscreen(), appExecutable(), QStringList{QStringLiteral("--autostart")}));
    ASSERT_TRUE(eventually([&] {
        int running = 0;
        for (auto& l : launches) {
            l->process().waitForFinished(10); // lets QProcess see an end
            running += l->process().state() != QProcess::NotRunning;
        }
        return running == 1;
    })) << "not exactly one launch kept running: " << [&] {
        QStringList report;
        for (auto& l : launches)
            report << QStringLiteral("[%1 %2: %3 %4]")
                          .arg(l->pid())
                          .arg(l->process().state() == QProcess::NotRunning ? l->process().exitCode() : -1)
                          .arg(l->drain().join(QLatin1Char(' ')), QString::fromUtf8(l->process().readAllStandardError()));
        return report.join(QLatin1Char(' ')).toStdString();
    }();
    LineProcess* owner = nullptr;
    for (auto& l : launches) {
        if (l->process().state() != QProcess::NotRunning)
            owner = l.get();
        else
            EXPECT_EQ(l->process().exitCode(), 0) << QString::fromUtf8(l->process().readAllStandardError()).toStdString();
    }
    ASSERT_NE(owner, nullptr);
    ASSERT_FALSE(owner->waitFor(QStringLiteral("ready")).isEmpty());

    // A remote file is refused with the owner's message.
    QString refusal;
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {QStringLiteral("sftp://host/file.txt")}, &refusal), 1);
    EXPECT_TRUE(refusal.contains(QStringLiteral("파일 관리자에서 로컬 파일을 선택한 뒤 다시 시도하세요."))) << refusal.toStdString();
    // One call carrying far more files than the tray holds is refused whole, at once, before the
    // owner reads any of them (a list of any length would hold its main thread); the owner goes
    // on answering the launches after it.
    {
        QStringList many;
        many.reserve(200000);
        for (int i = 0; i < 200000; ++i)
            many << QUrl::fromLocalFile(m_home.filePath(QStringLiteral("many/file-%1.txt").arg(i))).toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("app.brevold.Brevold"), QStringLiteral("/app/brevold/Services"),
                                                           QStringLiteral("app.brevold.Services"), QStringLiteral("AddFilesToSession"));
        call << many;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kStateWaitMs);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments().value(0).toString(), QStringLiteral("목록에는 파일을 최대 500개까지 추가할 수 있습니다."));
    }
    // A local file the tray refuses: the answer waits for the tray's check and prints its refusal.
    refusal.clear();
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {m_home.filePath(QStringLiteral("no/such/file.txt"))}, &refusal), 1);
    EXPECT_TRUE(refusal.contains(QStringLiteral("파일 1개를 추가하지 못했습니다."))) << refusal.toStdString();

    // The owner killed outright: the next launch owns the name.
    ::kill(static_cast<pid_t>(owner->pid()), SIGKILL);
    ASSERT_TRUE(owner->process().waitForFinished(kStateWaitMs));
    LineProcess next(offscreen(), appExecutable(), {QStringLiteral("--autostart")});
    EXPECT_FALSE(next.waitFor(QStringLiteral("ready")).isEmpty()) << next.drain().join('\n').toStdString();
    EXPECT_TRUE(nameHasOwner(m_env));
}

// A full disk under the tray's folder (a small tmpfs as the data folder; mounting needs root, so
// the test is skipped elsewhere and the unit tests' full disk stands in): an add by a launch and
// one over the bus are refused with a message that says so, and the tray keeps what it had: the
// state file the next start reads holds no refused file. Room again, the next add is kept.
TEST_F(AppEndToEnd, AnAddOnAFullDiskIsRefusedAndLeavesNoTrace) {
    const QString data = m_home.filePath(QStringLiteral("data"));
    if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                                    "size=512k,mode=0700") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(data).constData(), MNT_DETACH); });
    ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
    const QString full = QStringLiteral("디스크가 가득 차서 파일을 보관함에 담지 못했습니다. 공간을 비운 뒤 다시 시도하세요.");
    QStringList files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        files << m_home.filePath(QString::fromLatin1(name));
        QFile f(files.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    }
    const QString stateFile = data + QStringLiteral("/Brevold/session.json");
    auto savedFiles = [&] {
        QFile f(stateFile);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    };

    auto app = std::make_unique<LineProcess>(onDisplay(), appExecutable(), QStringList());
    ASSERT_FALSE(app->waitFor(QStringLiteral("ready")).isEmpty()) << app->drain().join('\n').toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-key")).isEmpty()) << app->drain().join('\n').toStdString();
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_FALSE(app->waitFor(QStringLiteral("shelf-hidden")).isEmpty()) << app->drain().join('\n').toStdString();
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {files[0]}), 0);
    ASSERT_FALSE(app->waitFor(QStringLiteral("feedback tray 보관함에 담았습니다.")).isEmpty()) << app->drain().join('\n').toStdString();
    ASSERT_TRUE(eventually([&] { return savedFiles().contains(QStringLiteral("a.txt")); }));

    // Fill the disk.
    {
        QFile filler(data + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    // A launch with a file: refused, and the launch says why.
    QString refusal;
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {files[1]}, &refusal), 1);
    EXPECT_TRUE(refusal.contains(full)) << refusal.toStdString();
    ASSERT_FALSE(app->waitFor(QStringLiteral("feedback tray ") + full).isEmpty()) << app->drain().join('\n').toStdString();
    // The same over the bus.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("app.brevold.Brevold"), QStringLiteral("/app/brevold/Services"),
                                                       QStringLiteral("app.brevold.Services"), QStringLiteral("AddFilesToSession"));
    call << QStringList{QUrl::fromLocalFile(files[2]).toString(QUrl::FullyEncoded)};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kStateWaitMs);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toString(), full);

    // Room again: the next add is kept. Quit, and the tray holds a.txt and d.txt only.
    QFile::remove(data + QStringLiteral("/filler"));
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {files[3]}), 0);
    ASSERT_TRUE(eventually([&] { return savedFiles().contains(QStringLiteral("d.txt")); }));
    ::kill(static_cast<pid_t>(app->pid()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(kStateWaitMs));
    const QString saved = savedFiles();
    EXPECT_TRUE(saved.contains(QStringLiteral("a.txt")) && saved.contains(QStringLiteral("d.txt"))) << saved.toStdString();
    EXPECT_FALSE(saved.contains(QStringLiteral("b.txt")) || saved.contains(QStringLiteral("c.txt"))) << saved.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
