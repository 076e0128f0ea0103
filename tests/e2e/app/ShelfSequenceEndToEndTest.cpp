// Sequences of the whole Brevold program that once went wrong now and then, walked again and again
// (BREVOLD_E2E_ROUNDS) under a private Xvfb, bare and under Openbox, in Korean: a pinned shelf closed
// with Escape and opened again by the pointer at once, which must be on screen and take the first
// click; the unit converter opened by Return after the settings window was closed with Ctrl+W and
// the app launched again, which must take the digits typed into it; and Tab pressed while a panel
// is still coming out, which must stay in the panel. The test drives the real
// pointer and keyboard (xdotool) and waits for the states the app traces (BREVOLD_TRACE=1).

#include "AppKeys.h"
#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "Openbox.h"
#include "RunToEnd.h"
#include "WindowShape.h"
#include "XvfbServer.h"

#include "platform/x11/X11Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

enum class WindowManager { none, openbox };

class ShelfSequenceEndToEnd : public ::testing::TestWithParam<WindowManager> {
protected:
    void SetUp() override {
        QStringList tools{QStringLiteral("Xvfb"), QStringLiteral("xdotool")};
        if (GetParam() == WindowManager::openbox)
            tools << QStringLiteral("openbox");
        for (const QString& tool : tools)
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool.toStdString() << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env = onDisplay(brevoldEnvironment(m_home.path()), m_x.display());
        // A Korean desktop's locale, where the machine has it (scripts/setup makes it).
        m_env.insert(QStringLiteral("LANG"), QStringLiteral("ko_KR.UTF-8"));
        if (GetParam() == WindowManager::openbox) {
            const QString failed = m_openbox.start(m_env, m_x.display());
            ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        }
        const QString config = m_home.filePath(QStringLiteral("config/app.brevold.Brevold"));
        QDir().mkpath(config);
        QFile defaults(config + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(R"({"showsMenuBarIcon": false, "bvApplicationLanguage": "korean", "lastNotchShelfPage": "dashboard",
                           "shelfControlTools": "quickNote,unitConverter,checklist"})");
    }

    void TearDown() override {
        if (HasFailure() && m_app)
            std::fprintf(stderr, "%s\n%s\n", log().c_str(), m_app->process().readAllStandardError().constData());
        m_app.reset();
        m_openbox.stop();
    }

    std::string log() { return m_app ? m_app->drain().join(QLatin1Char('\n')).toStdString() : std::string(); }
    void xdotool(const QStringList& args) { runToEnd(m_env, QStringLiteral("xdotool"), args); }
    void key(const QString& name) { pressKey(m_env, m_app.get(), name); }
    void moveTo(QPoint at) { xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}); }

    // Starts the app; the launch opens the shelf for the keyboard.
    void startApp() {
        m_app = std::make_unique<LineProcess>(m_env, appExecutable(), QStringList());
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("ready")).isEmpty()) << "no launch";
        ASSERT_FALSE(next(QStringLiteral("shelf-settled")).isEmpty()) << "the launch opened no shelf";
        ASSERT_FALSE(m_app->waitSince(0, QStringLiteral("shelf-key")).isEmpty()) << "the launch's shelf has no keyboard";
    }

    // Reads lines up to the next one starting with one of `prefixes` (noting every button said to
    // be somewhere on the way); "" when none comes.
    QString next(const QStringList& prefixes, int ms = kStateWaitMs) {
        return m_app->waitForAny(prefixes, [this](const QString& line) { noteButton(line); }, ms);
    }
    QString next(const QString& prefix, int ms = kStateWaitMs) { return next(QStringList{prefix}, ms); }

    void noteButton(const QString& line) {
        if (!line.startsWith(QLatin1String("shelf-button ")))
            return;
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() < 7)
            return;
        m_buttons.insert(f.mid(6).join(QLatin1Char(' ')), QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()));
    }

    // Clicks the middle of the shelf's button once, when the shelf shows it and takes clicks there.
    void clickOnce(const QString& button) {
        QElapsedTimer timer;
        timer.start();
        while (!m_buttons.contains(button) && timer.elapsed() < kStateWaitMs)
            next(QStringLiteral("shelf-button "), 1000);
        ASSERT_TRUE(m_buttons.contains(button)) << button.toStdString() << " never showed";
        const QPoint at = m_buttons.value(button).center();
        ASSERT_TRUE(pollUntil([&] { return programTakesClicksAt(m_env, m_x.display(), m_app->pid(), at); }))
            << button.toStdString() << " is said to be painted but never showed on screen";
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }

    // The pointer on the notch until the shelf has opened and come to rest.
    void openByPointer(qsizetype since) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStateWaitMs) {
            for (int y : {300, 120, 40, 10, 2, 0}) {
                moveTo(QPoint(kWidth / 2, y));
                QThread::msleep(15);
            }
            if (!m_app->waitSince(since, QStringLiteral("shelf-settled"), 3000).isEmpty())
                return;
        }
        FAIL() << "the pointer on the notch opened no shelf";
    }

    // The page the shelf painted last.
    QString lastPage() {
        const QStringList painted = m_app->lines.filter(QStringLiteral("shelf-page "));
        return painted.isEmpty() ? QString() : painted.last().mid(int(qstrlen("shelf-page ")));
    }

    // Tab until the shelf control `name` has the keyboard.
    bool tabTo(const QString& name) {
        for (int presses = 0; presses < 40; ++presses) {
            const qsizetype before = m_app->lines.size();
            key(QStringLiteral("Tab"));
            if (m_app->waitSince(before, QStringLiteral("key-done Tab")).isEmpty())
                return false;
            QString focus;
            for (qsizetype i = before; i < m_app->lines.size() && m_app->lines[i] != QStringLiteral("key-done Tab"); ++i)
                if (m_app->lines[i].startsWith(QStringLiteral("shelf-focus ")))
                    focus = m_app->lines[i];
            if (focus == QStringLiteral("shelf-focus ") + name)
                return true;
        }
        return false;
    }

    XvfbServer m_x;
    Openbox m_openbox;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<LineProcess> m_app;
    QHash<QString, QRect> m_buttons;
};

// Pinned, Escape, and the pointer back on the notch at once: the shelf that opens shows on screen
// and its first click changes the page.
TEST_P(ShelfSequenceEndToEnd, AShelfReopenedByHoverRightAfterEscapeTakesTheFirstClick) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    key(QStringLiteral("Escape"));
    ASSERT_FALSE(next(QStringLiteral("shelf-hidden")).isEmpty()) << "Escape left the launch's shelf open";
    ASSERT_NO_FATAL_FAILURE(openByPointer(m_app->lines.size()));
    const int n = sequenceRounds();
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        qsizetype mark = m_app->lines.size();
        ASSERT_NO_FATAL_FAILURE(clickOnce(QStringLiteral("선반 고정")));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-pinned 1")).isEmpty()) << "the pin took no click";
        // Escape closes the pinned shelf; the pointer leaves the notch and comes back at once.
        mark = m_app->lines.size();
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-pinned 0")).isEmpty()) << "Escape left the shelf pinned";
        ASSERT_NO_FATAL_FAILURE(openByPointer(mark));
        // A page other than the one shown, by one click.
        const QString target = lastPage() == QStringLiteral("tools") ? QStringLiteral("dashboard") : QStringLiteral("tools");
        mark = m_app->lines.size();
        ASSERT_NO_FATAL_FAILURE(clickOnce(target == QStringLiteral("tools") ? QStringLiteral("도구") : QStringLiteral("홈")));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-page ") + target).isEmpty())
            << "the reopened shelf ignored its first click";
    }
}

// Settings opened by Ctrl+, and closed by Ctrl+W, a second launch, then the Tools page and the
// converter by the keyboard alone: the digits typed reach its value at once.
TEST_P(ShelfSequenceEndToEnd, TheConverterOpenedByReturnAfterTheSettingsTakesDigits) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const int n = sequenceRounds();
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        qsizetype mark = m_app->lines.size();
        key(QStringLiteral("ctrl+comma"));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("settings-painted")).isEmpty()) << "Ctrl+, opened no settings";
        mark = m_app->lines.size();
        key(QStringLiteral("ctrl+w"));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("window-hidden settingsWindow")).isEmpty())
            << "Ctrl+W left the settings open";
        mark = m_app->lines.size();
        ASSERT_EQ(runToEnd(m_env, appExecutable(), {}), 0);
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-key")).isEmpty()) << "the second launch gave the shelf no keyboard";
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-settled")).isEmpty()) << "the second launch opened no shelf";
        if (lastPage() != QStringLiteral("tools")) {
            ASSERT_TRUE(tabTo(QStringLiteral("도구"))) << "Tab never reached the Tools tab";
            mark = m_app->lines.size();
            key(QStringLiteral("Return"));
            ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-page tools")).isEmpty()) << "Return showed no Tools page";
        }
        ASSERT_TRUE(tabTo(QStringLiteral("단위 변환 열기"))) << "Tab never reached the converter";
        mark = m_app->lines.size();
        key(QStringLiteral("Return"));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("tool-focus tool-unitConverter-field")).isEmpty())
            << "the converter opened without the keyboard in its value";
        // The value the converter starts with is replaced by the digits.
        const QString digits = QString::number(40 + round);
        key(QStringLiteral("ctrl+a"));
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), digits});
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("tool-text tool-unitConverter-field ") + digits).isEmpty())
            << "the digits typed never reached the converter";
        // Escape leaves the converter, then the shelf.
        mark = m_app->lines.size();
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-focus 단위 변환 열기")).isEmpty())
            << "Escape did not leave the converter for its tile";
        mark = m_app->lines.size();
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-hidden")).isEmpty()) << "Escape left the shelf open";
        mark = m_app->lines.size();
        ASSERT_EQ(runToEnd(m_env, appExecutable(), {}), 0);
        ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-key")).isEmpty()) << "the next launch gave the shelf no keyboard";
    }
}

// Tab pressed while the converter's panel is still coming out over the Tools page: the keyboard goes
// round the panel's controls and never to the page's controls fading behind it.
TEST_P(ShelfSequenceEndToEnd, TabWhileAPanelOpensStaysInThePanel) {
    ASSERT_NO_FATAL_FAILURE(startApp());
    const int n = sequenceRounds();
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        if (lastPage() != QStringLiteral("tools")) {
            ASSERT_TRUE(tabTo(QStringLiteral("도구"))) << "Tab never reached the Tools tab";
            const qsizetype mark = m_app->lines.size();
            key(QStringLiteral("Return"));
            ASSERT_FALSE(m_app->waitSince(mark, QStringLiteral("shelf-page tools")).isEmpty()) << "Return showed no Tools page";
        }
        // The page's controls, as Tab meets them on the way to the converter's tile.
        const qsizetype walk = m_app->lines.size();
        ASSERT_TRUE(tabTo(QStringLiteral("단위 변환 열기"))) << "Tab never reached the converter";
        QSet<QString> page;
        for (const QString& line : m_app->lines.mid(walk).filter(QStringLiteral("shelf-focus ")))
            page.insert(line);
        const qsizetype opening = m_app->lines.size();
        key(QStringLiteral("Return"));
        ASSERT_FALSE(m_app->waitSince(opening, QStringLiteral("tool-focus tool-unitConverter-field")).isEmpty())
            << "the converter opened without the keyboard";
        // At once, while the panel comes out.
        const qsizetype mark = m_app->lines.size();
        xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("Tab"),
                 QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab")});
        ASSERT_TRUE(pollUntil([&] {
            m_app->waitFor(QStringLiteral("key-done Tab"), 100);
            return m_app->lines.mid(mark).count(QStringLiteral("key-done Tab")) == 5;
        })) << "the five Tabs were not all handled";
        for (const QString& line : m_app->lines.mid(mark).filter(QStringLiteral("shelf-focus ")))
            EXPECT_FALSE(page.contains(line)) << "Tab reached the page behind the panel: " << line.toStdString();
        const qsizetype leaving = m_app->lines.size();
        key(QStringLiteral("Escape"));
        ASSERT_FALSE(m_app->waitSince(leaving, QStringLiteral("shelf-focus 단위 변환 열기")).isEmpty())
            << "Escape did not leave the converter for its tile";
    }
}

// A window manager names the desktop it shows when it starts, and may write it again unchanged:
// a shelf opening just then (the app started with the desktop) stays open; a move to another
// desktop closes it.
TEST_P(ShelfSequenceEndToEnd, TheDesktopNamedAgainLeavesTheShelfOpen) {
    const auto setDesktop = [&](int desktop) {
        runToEnd(m_env, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_CURRENT_DESKTOP"),
                                                  QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_CURRENT_DESKTOP"),
                                                  QString::number(desktop)});
    };
    QString named;
    runToEnd(m_env, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CURRENT_DESKTOP")}, &named);
    const int shown = named.contains(QLatin1String(" = ")) ? named.section(QStringLiteral(" = "), 1).trimmed().toInt() : 0;
    const int n = sequenceRounds();
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        m_app = std::make_unique<LineProcess>(m_env, appExecutable(), QStringList());
        ASSERT_FALSE(m_app->waitFor(QStringLiteral("shelf-shown")).isEmpty()) << "the launch opened no shelf";
        setDesktop(shown);
        setDesktop(shown);
        ASSERT_FALSE(m_app->waitSince(0, QStringLiteral("shelf-settled")).isEmpty()) << "the launch's shelf never came to rest";
        ASSERT_FALSE(m_app->waitSince(0, QStringLiteral("shelf-key")).isEmpty()) << "the launch's shelf has no keyboard";
        // Once Tab has been handled, so has every notice of the desktop before it.
        const qsizetype tab = m_app->lines.size();
        key(QStringLiteral("Tab"));
        ASSERT_FALSE(m_app->waitSince(tab, QStringLiteral("key-done Tab")).isEmpty()) << "Tab was not handled";
        EXPECT_TRUE(m_app->lines.filter(QStringLiteral("shelf-hidden")).isEmpty()) << "the desktop named again closed the shelf";
        const qsizetype moving = m_app->lines.size();
        setDesktop(shown + 1);
        EXPECT_FALSE(m_app->waitSince(moving, QStringLiteral("shelf-hidden")).isEmpty()) << "a move to another desktop left the shelf open";
        setDesktop(shown);
        m_app.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ShelfSequenceEndToEnd, ::testing::Values(WindowManager::none, WindowManager::openbox),
                         [](const ::testing::TestParamInfo<WindowManager>& info) {
                             return std::string(info.param == WindowManager::none ? "BareX" : "Openbox");
                         });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
