// The settings window of the whole Brevold program, driven by the keyboard alone: started from its
// bundle under a private Xvfb with trayer as the tray host, inside a session bus of its own with an
// unlocked gnome-keyring. A launch with the manual hover placement opens the window; the test walks
// every pane, sheet and alert in Korean and English (screenshots land in the build tree's
// test-home/settings_e2e_test/), docks the status icon, saves an Ask AI key into the Secret Service
// and darkens the pinned shelf. It waits for the app's trace lines (BREVOLD_TRACE=1), never for time.

#include "AppKeys.h"
#include "AppEnvironment.h"
#include "CameraNamespace.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "TrayIcon.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kWait = kStateWaitMs; // a loaded machine is slow, never wrong
const QString kSecret = QStringLiteral("sk-e2e-0123456789abcdef");
const QString kKeyService = QStringLiteral("app.brevold.Brevold.ask-ai");


QString shotPath(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/test-home/settings_e2e_test");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Every trace line of the app, kept: a wait looks at the lines after a mark, so a line that came
// before the wait began is still seen.
class Trace {
public:
    explicit Trace(LineProcess& app) : m_app(app) {}
    int mark() const { return int(m_lines.size()); }
    // The first line at or after `from` that starts with `prefix`; "" after `ms`.
    QString after(int from, const QString& prefix, int ms = kWait) {
        QElapsedTimer timer;
        timer.start();
        for (int i = from;; ++i) {
            while (i >= m_lines.size()) {
                const int left = ms - int(timer.elapsed());
                if (left <= 0)
                    return {};
                const QString line = m_app.waitFor(QString(), left);
                if (line.isEmpty() && m_app.process().state() == QProcess::NotRunning)
                    return {};
                if (!line.isEmpty())
                    m_lines << line;
            }
            if (m_lines[i].startsWith(prefix))
                return m_lines[i];
        }
    }
    QString all() const { return m_lines.join(QLatin1Char('\n')); }
    // The last line so far that starts with `prefix`.
    QString latest(const QString& prefix) const {
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it)
            if (it->startsWith(prefix))
                return *it;
        return {};
    }

private:
    LineProcess& m_app;
    QStringList m_lines;
};

class SettingsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xclip", "trayer", "import", "secret-tool"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        m_env = brevoldEnvironment(m_home.path());
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env.insert(QStringLiteral("DISPLAY"), m_x.display());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    void TearDown() override {
        if (m_app)
            quitApp();
        if (m_trayer) {
            m_trayer->kill();
            m_trayer->waitForFinished(3000);
        }
    }

    QString defaultsPath() const {
        return m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json"));
    }
    void writeDefaults(const QByteArray& json) {
        QDir().mkpath(QFileInfo(defaultsPath()).path());
        QFile file(defaultsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    // A tray whose earlier run left a staged copy behind (the files pane then offers its clean-up).
    void writeLeftoverStage() {
        const QString root = m_home.filePath(QStringLiteral("data/Brevold"));
        QDir().mkpath(root);
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile state(root + QStringLiteral("/session.json"));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        state.write(R"({"schemaVersion":1,"session":{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","revision":0,"files":[],)"
                    R"("phase":"collecting","activityHidden":false},"retainedStages":["0F8E3A6C-1B2D-4C5E-9F7A-112233445566"]})");
        state.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    void startTrayer() {
        m_trayer = std::make_unique<QProcess>();
        m_trayer->setProcessEnvironment(m_env);
        m_trayer->start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                         QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("96"),
                         QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("false")});
        ASSERT_TRUE(pollUntil([&] { return !xdotoolOutput({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")}).isEmpty(); },
                              kWait))
            << "the tray host never mapped";
    }
    // Starts the app; the manual placement brings up the settings window on the general pane.
    void startApp() {
        m_app = std::make_unique<LineProcess>(m_env, appExecutable(), QStringList());
        m_trace = std::make_unique<Trace>(*m_app);
        ASSERT_FALSE(m_trace->after(0, QStringLiteral("ready"), kWait).isEmpty()) << m_trace->all().toStdString();
    }
    // The window is up on the general pane with the keyboard in its sidebar.
    void waitForSettings() {
        ASSERT_FALSE(m_trace->after(0, QStringLiteral("window-shown settingsWindow")).isEmpty()) << m_trace->all().toStdString();
        ASSERT_FALSE(m_trace->after(0, QStringLiteral("settings-pane general")).isEmpty()) << m_trace->all().toStdString();
        ASSERT_FALSE(m_trace->after(0, QStringLiteral("settings-focus list")).isEmpty()) << m_trace->all().toStdString();
    }
    void quitApp() {
        ::kill(static_cast<pid_t>(m_app->pid()), SIGTERM);
        m_app->process().waitForFinished(kWait);
        m_trace.reset();
        m_app.reset();
    }

    QString xdotoolOutput(const QStringList& args) {
        QString out;
        runToEnd(m_env, QStringLiteral("xdotool"), args, &out);
        return out;
    }
    // Keys go once the app takes them: for a moment after a press that acted it holds them back.
    void key(const QString& keys) { pressKey(m_env, m_app.get(), keys); }
    // Puts `text` on the clipboard (xclip serves it) and pastes it with Ctrl+V.
    void pasteText(const QString& text) {
        QProcess xclip;
        xclip.setProcessEnvironment(m_env);
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
        ASSERT_TRUE(xclip.waitForStarted(kWait));
        xclip.write(text.toUtf8());
        xclip.closeWriteChannel();
        ASSERT_TRUE(xclip.waitForFinished(kWait)); // it serves the text from a child of its own
        // That child takes the clipboard in its own time: paste once it serves the text.
        ASSERT_TRUE(pollUntil([&] {
            QString served;
            runToEnd(m_env, QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                     &served);
            return served == text;
        }, kWait)) << "xclip never served the text";
        key(QStringLiteral("ctrl+v"));
    }
    // Presses `keys` and waits for the line that follows it; "" when none came.
    QString press(const QString& keys, const QString& prefix) {
        const int mark = m_trace->mark();
        key(keys);
        return m_trace->after(mark, prefix);
    }
    // Presses `keys` and waits until the app has handled them: a key that does nothing here (Pause,
    // in every keymap) follows them, and the X server and the app keep the order of keys. The
    // control that has the focus then.
    QString pressAndFocus(const QString& keys, const QString& focusPrefix) {
        const int mark = m_trace->mark();
        key(keys);
        key(QStringLiteral("Pause"));
        if (m_trace->after(mark, QStringLiteral("key-done Pause")).isEmpty())
            return {};
        return m_trace->latest(focusPrefix);
    }
    // Presses `keys` until the focused control is `focus` ("settings-focus button 키 저장").
    bool moveFocusTo(const QString& focus, const QString& keys = QStringLiteral("Tab")) {
        const QString prefix = focus.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ');
        if (m_trace->latest(prefix).startsWith(focus))
            return true;
        for (int presses = 0; presses < 60; ++presses) {
            const int mark = m_trace->mark();
            key(keys);
            key(QStringLiteral("Pause"));
            // A key the app never confirms (its windows lost the keyboard) ends the walk: pressing
            // on would only sit out the ceiling sixty times.
            if (m_trace->after(mark, QStringLiteral("key-done Pause")).isEmpty())
                return false;
            if (m_trace->latest(prefix).startsWith(focus))
                return true;
        }
        return false;
    }
    void screenshot(const QString& name) {
        runToEnd(m_env, QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shotPath(name)});
    }
    // The app's icon in the tray host's panel.
    std::optional<QRect> trayIcon() { return trayIconOf(m_env, m_app->pid(), kHeight); }
    bool trayIconShown() { return trayIcon().has_value(); }

    // Walks the sidebar from the general pane to the last one and back with Up and Down,
    // photographing each pane once it has drawn itself. `atPane` runs on each pane before moving on.
    void tour(const QString& language, const std::function<void(const QString& pane)>& atPane) {
        const QStringList panes{"general", "appearance", "dashboard", "files", "usage",
                                "tools", "connections", "labs", "advanced", "about"};
        for (int i = 0; i < panes.size(); ++i) {
            SCOPED_TRACE(panes[i].toStdString());
            if (i > 0) {
                ASSERT_EQ(press(QStringLiteral("Down"), QStringLiteral("settings-painted")).toStdString(),
                          ("settings-painted " + panes[i]).toStdString()) << m_trace->all().toStdString();
            }
            screenshot(QStringLiteral("%1-%2-%3.png").arg(language).arg(i, 2, 10, QLatin1Char('0')).arg(panes[i]));
            if (atPane)
                atPane(panes[i]);
        }
        // Down at the last pane stays; Up walks back.
        for (int i = panes.size() - 2; i >= 0; --i)
            ASSERT_EQ(press(QStringLiteral("Up"), QStringLiteral("settings-pane")).toStdString(), ("settings-pane " + panes[i]).toStdString());
    }
    // Opens a sheet or alert from the focused button with Space, photographs it and closes it with
    // Escape; focus returns to the window.
    void sheet(const QString& button, const QString& window, const QString& shot) {
        openFrom(button, window, shot);
        closeWithEscape(window);
    }
    // Escape closes the sheet, alert or popover `window`; returns once the settings window has
    // the keyboard again, so the keys that follow reach it.
    void closeWithEscape(const QString& window) {
        const int mark = m_trace->mark();
        ASSERT_FALSE(press(QStringLiteral("Escape"), QStringLiteral("window-hidden ") + window).isEmpty())
            << m_trace->all().toStdString();
        focusSettingsWindow(mark);
    }
    // Presses the button with Space and photographs the window it opens once it has drawn itself;
    // returns once that window has the keyboard, so the keys that follow reach it.
    void openFrom(const QString& button, const QString& window, const QString& shot) {
        ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus button ") + button)) << m_trace->all().toStdString();
        const int mark = m_trace->mark();
        key(QStringLiteral("space"));
        ASSERT_FALSE(m_trace->after(mark, QStringLiteral("window-painted ") + window).isEmpty()) << m_trace->all().toStdString();
        screenshot(shot);
        ASSERT_FALSE(m_trace->after(mark, QStringLiteral("window-focus ") + window).isEmpty()) << m_trace->all().toStdString();
    }
    // The add-widget popover, and from it the world-clock sheet (its search finds the world-clock
    // item, Return goes to it and Space picks it); the add-tool popover. Escape closes each.
    void popoversAndWorldClock(const QString& pane, const QString& language, const QString& addWidget,
                               const QString& addTool, const QString& worldClock) {
        if (pane == QLatin1String("dashboard")) {
            openFrom(addWidget, QStringLiteral("catalogPopover"), language + QStringLiteral("-popover-widgets.png"));
            // The search text goes in with one paste: xdotool types a Hangul syllable by mapping a
            // spare key to it for a moment, and a loaded app that reads the key after the mapping
            // is undone gets another character. Return goes to the first match.
            pasteText(worldClock);
            const QString match = pressAndFocus(QStringLiteral("Return"), QStringLiteral("window-focus"));
            ASSERT_TRUE(match.startsWith(QLatin1String("window-focus catalogPopover button")) && match.contains(worldClock))
                << match.toStdString() << "\n" << m_trace->all().toStdString();
            const int mark = m_trace->mark();
            key(QStringLiteral("space"));
            ASSERT_FALSE(m_trace->after(mark, QStringLiteral("window-painted worldClockSheet")).isEmpty())
                << m_trace->all().toStdString();
            screenshot(language + QStringLiteral("-sheet-world-clock.png"));
            closeWithEscape(QStringLiteral("worldClockSheet"));
            backToSidebar();
        } else if (pane == QLatin1String("tools")) {
            openFrom(addTool, QStringLiteral("catalogPopover"), language + QStringLiteral("-popover-tools.png"));
            closeWithEscape(QStringLiteral("catalogPopover"));
            backToSidebar();
        }
    }
    // Gives the settings window the keyboard, as a window manager does when a window's sheet
    // closes or the user clicks it (Xvfb runs none), and waits until a control of it has the
    // focus. `since` is the trace mark from before the keyboard left for another window: the app
    // may have moved its focus back into the settings window on its own before the X focus came,
    // and that line counts too.
    void focusSettingsWindow(int since) {
        const QString id = xdotoolOutput({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Brevold (설정|Settings)$")})
                               .section(QLatin1Char('\n'), 0, 0);
        ASSERT_FALSE(id.isEmpty()) << "no settings window";
        runToEnd(m_env, QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), id});
        ASSERT_FALSE(m_trace->after(since, QStringLiteral("settings-focus")).isEmpty()) << m_trace->all().toStdString();
    }
    void focusSettingsWindow() { focusSettingsWindow(m_trace->mark()); }
    void backToSidebar() {
        ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus list"), QStringLiteral("shift+Tab"))) << m_trace->all().toStdString();
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_trayer;
    std::unique_ptr<LineProcess> m_app;
    std::unique_ptr<Trace> m_trace;
};

TEST_F(SettingsEndToEnd, KoreanByKeyboardWithTrayIconSheetsKeyAndReopen) {
    startTrayer();
    writeDefaults(R"({"shelfHoverPlacement": "manual", "bvApplicationLanguage": "korean", "shelfAskAIProvider": "openai"})");
    writeLeftoverStage();
    startApp();
    waitForSettings();
    EXPECT_FALSE(trayIconShown()) << "no icon while the switch is off";

    // Tab leaves the sidebar for the pane's first control; Shift-Tab comes back.
    ASSERT_EQ(pressAndFocus(QStringLiteral("Tab"), QStringLiteral("settings-focus")).toStdString(), "settings-focus picker 언어")
        << m_trace->all().toStdString();
    ASSERT_EQ(pressAndFocus(QStringLiteral("shift+Tab"), QStringLiteral("settings-focus")).toStdString(),
              "settings-focus list 일반");

    tour(QStringLiteral("ko"), [&](const QString& pane) {
        popoversAndWorldClock(pane, QStringLiteral("ko"), QStringLiteral("위젯 추가"), QStringLiteral("도구 추가"),
                              QStringLiteral("세계"));
        if (pane == QLatin1String("general")) {
            // Space on the status-icon switch docks the icon in the tray; again, it leaves.
            ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus button 시스템 트레이에 아이콘 표시")));
            key(QStringLiteral("space"));
            EXPECT_TRUE(pollUntil([&] { return trayIconShown(); }, kWait)) << "the icon never docked\n" << m_app->drain().join(QLatin1Char('\n')).toStdString();
            key(QStringLiteral("space"));
            EXPECT_TRUE(pollUntil([&] { return !trayIconShown(); }, kWait)) << "the icon stayed";
            backToSidebar();
        } else if (pane == QLatin1String("files")) {
            ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus button 체크리스트 사용")));
            key(QStringLiteral("space"));
            sheet(QStringLiteral("체크리스트 열기"), QStringLiteral("packingListSheet"), QStringLiteral("ko-sheet-packing-list.png"));
            sheet(QStringLiteral("이전 KDE Connect 임시 사본 정리…"), QStringLiteral("purgeAlert"), QStringLiteral("ko-alert-purge.png"));
            backToSidebar();
        } else if (pane == QLatin1String("connections")) {
            // An Ask AI key typed and saved goes to the Secret Service.
            ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus field API 키"))) << m_trace->all().toStdString();
            runToEnd(m_env, QStringLiteral("xdotool"), {QStringLiteral("type"), kSecret});
            ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus button 키 저장")));
            key(QStringLiteral("space"));
            EXPECT_TRUE(pollUntil(
                [&] {
                    QString found;
                    runToEnd(m_env, QStringLiteral("secret-tool"),
                             {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock"),
                              QStringLiteral("service"), kKeyService},
                             &found);
                    return found.contains(QStringLiteral("secret = ") + kSecret);
                },
                kWait))
                << "secret-tool never found the key";
            screenshot(QStringLiteral("ko-06-connections-saved.png"));
            backToSidebar();
        }
    });

    // Ctrl+W closes the window on the files pane; Ctrl+, in the shelf opened by a second launch
    // brings it back on that pane.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(press(QStringLiteral("Down"), QStringLiteral("settings-pane")).isEmpty(), false);
    ASSERT_FALSE(press(QStringLiteral("ctrl+w"), QStringLiteral("window-hidden settingsWindow")).isEmpty());
    const int mark = m_trace->mark();
    EXPECT_EQ(runToEnd(m_env, appExecutable(), {}), 0);
    ASSERT_FALSE(m_trace->after(mark, QStringLiteral("shelf-shown")).isEmpty()) << m_trace->all().toStdString();
    ASSERT_FALSE(m_trace->after(mark, QStringLiteral("shelf-focus")).isEmpty()) << "the shelf never took the keyboard";
    const int reopen = m_trace->mark();
    key(QStringLiteral("ctrl+comma"));
    ASSERT_FALSE(m_trace->after(reopen, QStringLiteral("window-shown settingsWindow")).isEmpty()) << m_trace->all().toStdString();
    EXPECT_EQ(m_trace->after(reopen, QStringLiteral("settings-pane")).toStdString(), "settings-pane files");

    // The key never reaches the preferences file (read once the app has ended and flushed).
    quitApp();
    QDirIterator files(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.fileName().contains(QLatin1String("/runtime/")) || !file.open(QIODevice::ReadOnly))
            continue;
        EXPECT_FALSE(file.readAll().contains(kSecret.toUtf8())) << file.fileName().toStdString();
    }
    QFile defaults(defaultsPath());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_TRUE(defaults.readAll().contains("\"shelfPackingListEnabled\": true")) << "Space did not reach the switch";
}

// Down on the language picker switches the language, and the window is rebuilt in it: the keyboard
// stays on the picker, so that the next Down picks the next language instead of the next pane.
TEST_F(SettingsEndToEnd, LanguagePickedWithDownKeepsTheKeyboardOnThePicker) {
    writeDefaults(R"({"shelfHoverPlacement": "manual", "bvApplicationLanguage": "system"})");
    // The system language is English here.
    for (const char* name : {"LC_ALL", "LC_MESSAGES"})
        m_env.remove(QString::fromLatin1(name));
    m_env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    m_env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en_US"));
    startApp();
    waitForSettings();
    ASSERT_EQ(pressAndFocus(QStringLiteral("Tab"), QStringLiteral("settings-focus")).toStdString(), "settings-focus picker Language")
        << m_trace->all().toStdString();
    // Down picks the next language; the window is rebuilt once the key is handled and ends on the
    // general pane again. Then the control that has the keyboard.
    const auto pickNext = [&]() -> std::string {
        const int mark = m_trace->mark();
        key(QStringLiteral("Down"));
        if (m_trace->after(mark, QStringLiteral("settings-pane general")).isEmpty())
            return "no rebuild";
        return pressAndFocus(QStringLiteral("Pause"), QStringLiteral("settings-focus")).toStdString();
    };
    // 시스템 언어 → 한국어: the window comes back in Korean with the keyboard on the same picker.
    ASSERT_EQ(pickNext(), "settings-focus picker 언어") << m_trace->all().toStdString();
    // 한국어 → English, on the general pane still.
    ASSERT_EQ(pickNext(), "settings-focus picker Language") << m_trace->all().toStdString();
    EXPECT_EQ(m_trace->latest(QStringLiteral("settings-pane")).toStdString(), "settings-pane general");
    quitApp();
    QFile defaults(defaultsPath());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_TRUE(defaults.readAll().contains("\"bvApplicationLanguage\": \"english\""));
}

TEST_F(SettingsEndToEnd, EnglishScreens) {
    writeDefaults(R"({"shelfHoverPlacement": "manual", "bvApplicationLanguage": "english"})");
    writeLeftoverStage();
    startApp();
    waitForSettings();
    ASSERT_EQ(pressAndFocus(QStringLiteral("Tab"), QStringLiteral("settings-focus")).toStdString(), "settings-focus picker Language")
        << m_trace->all().toStdString();
    backToSidebar();
    tour(QStringLiteral("en"), [&](const QString& pane) {
        popoversAndWorldClock(pane, QStringLiteral("en"), QStringLiteral("Add Widget"), QStringLiteral("Add Tool"),
                              QStringLiteral("World"));
        if (pane != QLatin1String("files"))
            return;
        ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus button Use Checklist"))) << m_trace->all().toStdString();
        key(QStringLiteral("space"));
        sheet(QStringLiteral("Open Checklist"), QStringLiteral("packingListSheet"), QStringLiteral("en-sheet-packing-list.png"));
        sheet(QStringLiteral("Clean Up Earlier KDE Connect Copies…"), QStringLiteral("purgeAlert"), QStringLiteral("en-alert-purge.png"));
        backToSidebar();
    });
}

// A refused calendar is allowed again in the connections pane: its "다시 허용…" (reached with Tab)
// forgets the refusal and asks at once; the real prompt's Allow, clicked with the pointer, is kept in
// consent.json and the row follows it. Run in both languages.
TEST_F(SettingsEndToEnd, RefusedAccessIsAllowedAgainFromTheConnectionsPane) {
    const QString config = m_home.filePath(QStringLiteral("config/app.brevold.Brevold"));
    const QString consent = config + QStringLiteral("/consent.json");
    const QString calendar = m_home.filePath(QStringLiteral("data/calendars/home"));
    ASSERT_TRUE(QDir().mkpath(calendar));
    {
        QFile ics(calendar + QStringLiteral("/one.ics"));
        ASSERT_TRUE(ics.open(QIODevice::WriteOnly));
        ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:one\r\n"
                  "DTSTAMP:20240101T000000Z\r\nDTSTART:20240102T090000Z\r\nSUMMARY:One\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    }
    // The prompt answered by a click on Allow, or by keys (Return on Allow, its default; Shift+Tab
    // and Space on Don't Allow). No window manager runs: the settings window must take the keyboard
    // back itself once the prompt goes.
    enum class Answer { clickAllow, keysAllow, keysDontAllow };
    const struct {
        const char* language;
        QString allowAgain;
        Answer answer;
        int status;        // the calendar's answer saved afterwards
        QString answeredRow; // the calendar's row, as the keyboard finds it once the prompt is answered
    } runs[] = {{"korean", QStringLiteral("다시 허용…"), Answer::clickAllow, 3, QStringLiteral("캘린더 허용됨")},
                {"english", QStringLiteral("Allow Again…"), Answer::keysAllow, 3, QStringLiteral("Calendar Allowed")},
                {"korean", QStringLiteral("다시 허용…"), Answer::keysDontAllow, 2, QStringLiteral("캘린더 허용되지 않음")}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.language) + ", answer " + std::to_string(int(run.answer)));
        writeDefaults(QStringLiteral(R"({"shelfHoverPlacement": "manual", "bvApplicationLanguage": "%1"})")
                          .arg(QString::fromLatin1(run.language))
                          .toUtf8());
        {
            QFile file(consent);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(R"({"calendar": 2, "reminders": 3})");
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        startApp();
        waitForSettings();
        ASSERT_FALSE(m_trace->after(0, QStringLiteral("consent-status calendar 2")).isEmpty()) << m_trace->all().toStdString();
        for (int i = 0; i < 6; ++i)
            ASSERT_FALSE(press(QStringLiteral("Down"), QStringLiteral("settings-pane")).isEmpty()) << m_trace->all().toStdString();
        ASSERT_EQ(m_trace->latest(QStringLiteral("settings-pane")).toStdString(), "settings-pane connections");

        ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus button ") + run.allowAgain)) << m_trace->all().toStdString();
        screenshot(QStringLiteral("%1-consent-refused.png").arg(QString::fromLatin1(run.language)));
        const int mark = m_trace->mark();
        key(QStringLiteral("space"));
        ASSERT_FALSE(m_trace->after(mark, QStringLiteral("consent-prompt calendar")).isEmpty()) << m_trace->all().toStdString();
        const QString allow = m_trace->after(mark, QStringLiteral("agenda-control consent/allow"));
        ASSERT_FALSE(allow.isEmpty()) << m_trace->all().toStdString();
        screenshot(QStringLiteral("%1-consent-asked-again.png").arg(QString::fromLatin1(run.language)));
        if (run.answer == Answer::clickAllow) {
            const QStringList p = allow.split(QLatin1Char(' '));
            runToEnd(m_env, QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), p[p.size() - 2], p[p.size() - 1], QStringLiteral("click"), QStringLiteral("1")});
        } else {
            ASSERT_FALSE(m_trace->after(mark, QStringLiteral("window-focus consentPrompt-calendar")).isEmpty())
                << "the prompt never takes the keyboard\n" << m_trace->all().toStdString();
            if (run.answer == Answer::keysAllow) {
                key(QStringLiteral("Return"));
            } else {
                key(QStringLiteral("shift+Tab"));
                key(QStringLiteral("space"));
            }
        }
        ASSERT_FALSE(m_trace->after(mark, QStringLiteral("window-hidden consentPrompt-calendar")).isEmpty())
            << m_trace->all().toStdString();
        const QString saved = QStringLiteral("\"calendar\": %1").arg(run.status);
        EXPECT_FALSE(m_trace->after(mark, QStringLiteral("consent-status calendar %1").arg(run.status)).isEmpty())
            << m_trace->all().toStdString();
        EXPECT_TRUE(pollUntil(
            [&] {
                QFile file(consent);
                return file.open(QIODevice::ReadOnly) && file.readAll().contains(saved.toUtf8());
            },
            kWait));
        screenshot(QStringLiteral("%1-consent-answered-%2.png").arg(QString::fromLatin1(run.language)).arg(int(run.answer)));
        // Back in the window by itself, the keyboard is on the calendar's row, where the answer
        // shows: not on the list of panes, not on another kind's "다시 허용…", and not nowhere (a key
        // that reaches no window is never confirmed).
        const QString focus = pressAndFocus(QStringLiteral("Pause"), QStringLiteral("settings-focus"));
        EXPECT_TRUE(focus.endsWith(QLatin1Char(' ') + run.answeredRow)) << focus.toStdString() << "\n" << m_trace->all().toStdString();
        screenshot(QStringLiteral("%1-consent-answered-%2-keyboard.png").arg(QString::fromLatin1(run.language)).arg(int(run.answer)));
        quitApp();
    }
}

// With the settings window open, the mirror's camera prompt answered Allow while the pointer rests
// on the mirror: the shelf stays open and the mirror goes on to start its camera (here it finds
// none and says so), and the camera rows of the connections pane agree.
TEST_F(SettingsEndToEnd, TheMirrorsCameraPromptWithTheSettingsWindowOpenKeepsTheShelf) {
    if (!cameraNamespaceAvailable(kWait))
        GTEST_SKIP() << "no user namespaces here: the stand-in camera cannot be set up";
    writeDefaults(R"({"bvApplicationLanguage": "korean", "lastNotchShelfPage": "tools", "shelfControlTools": "mirror,quickNote"})");
    m_app = std::make_unique<LineProcess>(cameraNamespaceEnvironment(m_env), QStringLiteral("unshare"),
                                          cameraNamespaceArguments(appExecutable()));
    m_trace = std::make_unique<Trace>(*m_app);
    ASSERT_FALSE(m_trace->after(0, QStringLiteral("ready"), cameraNamespaceReadyMs(kWait)).isEmpty()) << m_trace->all().toStdString();

    const auto mouse = [&](const QStringList& args) { runToEnd(m_env, QStringLiteral("xdotool"), args); };
    const QString top = QString::number(kWidth / 2);
    // Rests the pointer on the notch until the Tools page shows the mirror's tile; the tile's line.
    const auto openTools = [&]() -> QString {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kWait) {
            const int mark = m_trace->mark();
            for (int y : {300, 200, 100, 50, 20, 5, 0})
                mouse({QStringLiteral("mousemove"), top, QString::number(y)});
            if (const QString tile = m_trace->after(mark, QStringLiteral("tool tile-mirror "), 2000); !tile.isEmpty())
                return tile;
            mouse({QStringLiteral("mousemove"), QStringLiteral("120"), QStringLiteral("700")});
        }
        return {};
    };

    // The shelf's Ctrl+, brings up the settings window; the shelf then opens again over it.
    ASSERT_FALSE(openTools().isEmpty()) << m_trace->all().toStdString();
    int mark = m_trace->mark();
    key(QStringLiteral("ctrl+comma"));
    ASSERT_FALSE(m_trace->after(mark, QStringLiteral("window-shown settingsWindow")).isEmpty()) << m_trace->all().toStdString();
    mouse({QStringLiteral("mousemove"), QStringLiteral("120"), QStringLiteral("700")});
    const QString tile = openTools();
    ASSERT_FALSE(tile.isEmpty()) << m_trace->all().toStdString();

    // The mirror's tile, clicked; the pointer then rests on the shelf's top, where the mirror is.
    const QStringList t = tile.split(QLatin1Char(' '));
    ASSERT_GE(t.size(), 7) << tile.toStdString();
    mark = m_trace->mark();
    mouse({QStringLiteral("mousemove"), QStringLiteral("--window"), t[2], QString::number(t[3].toInt() + t[5].toInt() / 2),
           QString::number(t[4].toInt() + t[6].toInt() / 2), QStringLiteral("click"), QStringLiteral("1"),
           QStringLiteral("mousemove"), top, QStringLiteral("20")});
    ASSERT_FALSE(m_trace->after(mark, QStringLiteral("tool-text tool-mirror-title 거울을 열어 둔 동안")).isEmpty())
        << "the mirror did not ask for the camera\n" << m_trace->all().toStdString();
    // Its allow button, where it is painted.
    QString allowButton;
    ASSERT_TRUE(pollUntil(
        [&] {
            m_trace->after(m_trace->mark(), QStringLiteral("\u0001"), 100); // reads what came meanwhile
            for (const QString& line : m_trace->all().split(QLatin1Char('\n')).mid(mark))
                if (line.startsWith(QLatin1String("shelf-button ")) && line.endsWith(QStringLiteral(" 카메라 허용")))
                    allowButton = line;
            return !allowButton.isEmpty();
        },
        kWait))
        << "no 카메라 허용 button\n" << m_trace->all().toStdString();
    const QStringList b = allowButton.split(QLatin1Char(' '));
    const QString mirrorX = QString::number(b[1].toInt() + b[3].toInt() / 2);
    const QString mirrorY = QString::number(b[2].toInt() + b[4].toInt() / 2);
    mark = m_trace->mark();
    mouse({QStringLiteral("mousemove"), mirrorX, mirrorY, QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_FALSE(m_trace->after(mark, QStringLiteral("consent-prompt camera")).isEmpty()) << m_trace->all().toStdString();
    const QString allow = m_trace->after(mark, QStringLiteral("agenda-control consent/allow"));
    ASSERT_FALSE(allow.isEmpty()) << m_trace->all().toStdString();
    screenshot(QStringLiteral("mirror-camera-prompt.png"));

    // Allow, clicked; the pointer goes straight back onto the mirror.
    const QStringList a = allow.split(QLatin1Char(' '));
    mark = m_trace->mark();
    mouse({QStringLiteral("mousemove"), a[a.size() - 2], a[a.size() - 1], QStringLiteral("click"), QStringLiteral("1"),
           QStringLiteral("mousemove"), mirrorX, mirrorY});
    const QString started = m_trace->after(mark, QStringLiteral("tool-text tool-mirror-title 카메라를 사용할 수 없습니다."));
    screenshot(QStringLiteral("mirror-camera-allowed.png"));
    EXPECT_FALSE(started.isEmpty()) << "after Allow the mirror never tried its camera\n" << m_trace->all().toStdString();
    // The shelf stayed open all along.
    const QString closed = m_trace->after(mark, QStringLiteral("shelf-hidden"), 0);
    EXPECT_TRUE(closed.isEmpty()) << "answering the prompt closed the shelf\n" << m_trace->all().toStdString();
}

// The mean lightness of the shelf's surface in a screenshot: the middle half of its panel's width,
// from just below the top edge to 160 pixels down (the surface hangs from the panel's top).
std::optional<double> shelfLightness(const QString& path, const QRect& frame) {
    QImage image(path);
    if (image.isNull())
        return std::nullopt;
    double sum = 0;
    int count = 0;
    for (int x = frame.left() + frame.width() / 4; x < frame.right() - frame.width() / 4; x += 7)
        for (int y = frame.top() + 12; y < frame.top() + std::min(160, frame.height()); y += 7) {
            sum += QColor(image.pixel(x, y)).lightness();
            ++count;
        }
    return count ? std::optional<double>(sum / count) : std::nullopt;
}

TEST_F(SettingsEndToEnd, DarkDarkensThePinnedOpenShelf) {
    startTrayer();
    writeDefaults(R"({"shelfHoverPlacement": "manual", "bvApplicationLanguage": "korean", "shelfTheme": "light",
                     "showsMenuBarIcon": true})");
    startApp();

    // With the status icon shown the launch opens nothing: its menu's "설정…" (second from the
    // end) opens the settings, its first item the shelf, for the keyboard, beside them. The
    // shelf's pin keeps it open when the settings window takes the keyboard back.
    std::optional<QRect> icon;
    ASSERT_TRUE(pollUntil([&] { return (icon = trayIcon()).has_value(); }, kWait)) << "no icon in the tray";
    auto menu = [&](const QStringList& keys) {
        const int mark = m_trace->mark();
        runToEnd(m_env, QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(icon->center().x()), QString::number(icon->center().y()),
                  QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_FALSE(m_trace->after(mark, QStringLiteral("menu ")).isEmpty()) << m_trace->all().toStdString();
        for (const QString& k : keys)
            key(k);
    };
    menu({QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Return")});
    waitForSettings();
    int mark = m_trace->mark();
    menu({QStringLiteral("Down"), QStringLiteral("Return")});
    const QString shown = m_trace->after(mark, QStringLiteral("shelf-shown"));
    ASSERT_FALSE(shown.isEmpty()) << m_trace->all().toStdString();
    const QStringList p = shown.split(QLatin1Char(' '));
    const QRect frame(p[1].toInt(), p[2].toInt(), p[3].toInt(), p[4].toInt());
    ASSERT_FALSE(m_trace->after(mark, QStringLiteral("shelf-focus")).isEmpty()) << m_trace->all().toStdString();
    ASSERT_TRUE(moveFocusTo(QStringLiteral("shelf-focus 선반 고정"))) << m_trace->all().toStdString();
    key(QStringLiteral("space"));
    ASSERT_TRUE(pollUntil(
        [&] {
            screenshot(QStringLiteral("shelf-light.png"));
            const std::optional<double> now = shelfLightness(shotPath(QStringLiteral("shelf-light.png")), frame);
            return now && *now > 150;
        },
        kWait))
        << "the open shelf never showed light";

    // The settings window takes the keyboard; its colour mode picker walks down to "다크".
    focusSettingsWindow();
    backToSidebar();
    ASSERT_EQ(press(QStringLiteral("Down"), QStringLiteral("settings-pane")).toStdString(), "settings-pane appearance")
        << m_trace->all().toStdString();
    ASSERT_TRUE(moveFocusTo(QStringLiteral("settings-focus picker 색상 모드")));
    key(QStringLiteral("Down")); // 라이트 -> 다크
    const QString dark = shotPath(QStringLiteral("shelf-dark.png"));
    EXPECT_TRUE(pollUntil(
        [&] {
            screenshot(QStringLiteral("shelf-dark.png"));
            const std::optional<double> now = shelfLightness(dark, frame);
            return now && *now < 80;
        },
        kWait))
        << "the open shelf never darkened\n" << m_trace->all().toStdString();
    EXPECT_FALSE(m_trace->all().contains(QStringLiteral("shelf-hidden"))) << "the pinned shelf closed";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("BREVOLD_SETTINGS_E2E_SESSION")) {
        // Start again inside a session bus of our own whose Secret Service is an unlocked
        // gnome-keyring keeping its files in a folder of ours; the tests begin once it owns the name.
        const QString keyrings = shotPath(QStringLiteral("keyring-data"));
        QDir(keyrings).removeRecursively();
        QDir().mkpath(keyrings);
        ::setenv("BREVOLD_SETTINGS_E2E_SESSION", "1", 1);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(keyrings).constData(), 1);
        const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), const_cast<char*>("sh"),
                                const_cast<char*>("-c"),
                                const_cast<char*>("printf e2e-password | gnome-keyring-daemon --unlock --components=secrets "
                                                  ">/dev/null 2>&1; gdbus wait --session --timeout 60 org.freedesktop.secrets; "
                                                  "exec \"$0\" \"$@\""),
                                const_cast<char*>(self.constData())};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
