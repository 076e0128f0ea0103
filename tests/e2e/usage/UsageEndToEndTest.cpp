// The AI usage page of the real Brevold program under a private Xvfb, with its own session bus
// and XDG folders: a connected Codex sessions folder holding one reading and Claude switched on
// (this build has no Claude tool). Hovering the notch opens the shelf on the usage page, whose
// rows show the provider marks; its details button opens the usage details panel.

#include "AppEnvironment.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "UsageAgentLock.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;


QString shotPath(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/test-home/usage_e2e_test");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Runs a helper program to its end (10 s at most).
void runToEnd(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(kStateWaitMs))
        process.kill();
    process.waitForFinished(1000);
}

// Pixels of a shot near a colour (each channel within 24).
int pixelsNear(const QImage& image, const QRect& area, QColor color) {
    int count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 24 && std::abs(c.green() - color.green()) < 24 &&
                std::abs(c.blue() - color.blue()) < 24)
                ++count;
        }
    return count;
}

// One "focus" line of the trace: the control that took the keyboard and painted.
struct FocusLine {
    QString id, key, in, name;
    QStringList stops;
};

std::optional<FocusLine> parseFocus(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^focus n=\S+ id=(\S+) .* key=(\S+) was=\S+ in=(\S+) face=\S+ stops=(\S*) name=(.*)$)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return FocusLine{match.captured(1), match.captured(2), match.captured(3), match.captured(5),
                     match.captured(4).split(QLatin1Char(','), Qt::SkipEmptyParts)};
}

// The last line from index `from` on that starts with `prefix`; "" when there is none.
QString lastSince(const LineProcess& app, qsizetype from, const QString& prefix) {
    for (qsizetype i = app.lines.size() - 1; i >= from; --i)
        if (app.lines[i].startsWith(prefix))
            return app.lines[i];
    return {};
}

// A reading of the Codex session log: `used` percent of the five hours and of the week, observed
// now; the five hours reset `resetIn` seconds from now, after which the reading is an earlier one.
QByteArray codexLine(double fiveHourUsed, double weeklyUsed, qint64 resetIn) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return QStringLiteral(R"({"timestamp":"%1","type":"event_msg","payload":{"type":"token_count","rate_limits":)"
                          R"({"limit_id":"codex","primary":{"used_percent":%2,"window_minutes":300,"resets_at":%3},)"
                          R"("secondary":{"used_percent":%4,"window_minutes":10080,"resets_at":%5}}}})")
               .arg(QDateTime::fromSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODate))
               .arg(fiveHourUsed)
               .arg(now + resetIn)
               .arg(weeklyUsed)
               .arg(now + 300000)
               .toUtf8() +
           "\n";
}

class UsageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(m_home.isValid());
        m_env = brevoldEnvironment(m_home.path());
        for (const char* folder : {"config/app.brevold.Brevold", "sessions/2026/01/01"})
            QDir().mkpath(m_home.filePath(QString::fromLatin1(folder)));

        // One Codex rate-limit line, two minutes old: 23 % of the five hours and 61 % of the week used;
        // the five hours end 45 s after the test starts, and the reading is an earlier one from then.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QFile log(m_home.filePath(QStringLiteral("sessions/2026/01/01/rollout-a.jsonl")));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(QStringLiteral(R"({"timestamp":"%1","type":"event_msg","payload":{"type":"token_count","rate_limits":)"
                                 R"({"limit_id":"codex","primary":{"used_percent":23.0,"window_minutes":300,"resets_at":%2},)"
                                 R"("secondary":{"used_percent":61.0,"window_minutes":10080,"resets_at":%3}}}})")
                      .arg(QDateTime::fromSecsSinceEpoch(now - 120, Qt::UTC).toString(Qt::ISODate))
                      .arg(now + 45)
                      .arg(now + 300000)
                      .toUtf8() +
                  "\n");
        log.close();
        const QString sessions = m_home.filePath(QStringLiteral("sessions"));
        struct stat st {};
        ASSERT_EQ(::lstat(sessions.toLocal8Bit().constData(), &st), 0);
        const QByteArray bookmark = QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                              {QStringLiteral("path"), sessions},
                                                              {QStringLiteral("device"), static_cast<qint64>(st.st_dev)},
                                                              {QStringLiteral("inode"), static_cast<qint64>(st.st_ino)},
                                                              {QStringLiteral("readOnly"), true}})
                                        .toJson(QJsonDocument::Compact);
        QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write(QJsonDocument(QJsonObject{{QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean")},
                                                 {QStringLiteral("lastNotchShelfPage"), QStringLiteral("codex")},
                                                 {QStringLiteral("claudeQuotaEnabled"), true},
                                                 {QStringLiteral("codexUsageSessionsBookmark"),
                                                  QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(bookmark.toBase64())}}}})
                           .toJson());
        defaults.close();

        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env.insert(QStringLiteral("DISPLAY"), m_x.display());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

    void xdotool(const QStringList& args) { runToEnd(m_env, QStringLiteral("xdotool"), args); }
    void glide(QPoint from, QPoint to, int steps) {
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(15);
        }
    }
    void appendReading(const QByteArray& line) {
        QFile log(m_home.filePath(QStringLiteral("sessions/2026/01/01/rollout-a.jsonl")));
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write(line);
    }
    // Presses `keys`, then Pause, and waits until the app has handled both: the keys and X keep
    // their order.
    bool pressHandled(LineProcess& app, const QString& keys) {
        // Keys go once the app takes them again: it holds back those of the moment after a press.
        EXPECT_TRUE(app.waitForKeysOpen());
        const qsizetype mark = app.lines.size();
        xdotool({QStringLiteral("key"), keys});
        xdotool({QStringLiteral("key"), QStringLiteral("Pause")});
        return !app.waitSince(mark, QStringLiteral("key-done Pause")).isEmpty();
    }
    // Presses `keys`, then Pause, and waits until the app has handled both; the control that took
    // the keyboard meanwhile (its focus line, which follows its first frame with the focus), or none.
    std::optional<FocusLine> pressFocus(LineProcess& app, const QString& keys) {
        // Keys go once the app takes them again: it holds back those of the moment after a press.
        EXPECT_TRUE(app.waitForKeysOpen());
        app.waitForFocusTold();
        const qsizetype mark = app.lines.size();
        xdotool({QStringLiteral("key"), keys});
        xdotool({QStringLiteral("key"), QStringLiteral("Pause")});
        if (app.waitSince(mark, QStringLiteral("key-done Pause")).isEmpty())
            return std::nullopt;
        app.waitForFocusTold();
        if (const QString line = lastSince(app, mark, QStringLiteral("focus n=")); !line.isEmpty())
            return parseFocus(line);
        return parseFocus(app.waitFor(QStringLiteral("focus n="), 3000));
    }
    // Presses `keys` until a control whose name starts with `name` has taken the keyboard and
    // painted: its focus line.
    std::optional<FocusLine> moveTo(LineProcess& app, const QString& name, const QString& keys = QStringLiteral("Tab")) {
        app.drain();
        if (auto last = parseFocus(lastSince(app, 0, QStringLiteral("focus n="))); last && last->name.startsWith(name))
            return last;
        for (int presses = 0; presses < 30; ++presses) {
            const auto now = pressFocus(app, keys);
            if (!now)
                return std::nullopt;
            if (now->name.startsWith(name))
                return now;
        }
        return std::nullopt;
    }
    // The keyboard stands on `at` (its focus line). Tab, then Shift+Tab, pressed until it is back
    // there, must meet every stop the window offers: an empty text when they do, else what is
    // missed.
    QString walkBothWays(LineProcess& app, const FocusLine& at) {
        QStringList faults;
        for (const QString& keys : {QStringLiteral("Tab"), QStringLiteral("shift+Tab")}) {
            QStringList met{at.key};
            QStringList stops = at.stops;
            bool back = false;
            for (int presses = 0; presses < 40 && !back; ++presses) {
                const auto now = pressFocus(app, keys);
                if (!now)
                    break;
                // Back at the start, or round a cycle that leaves out a control which turned off
                // once the keyboard left it (a switch whose tool is missing, switched off).
                back = now->id == at.id || met.mid(1).contains(now->key);
                met << now->key;
                stops = now->stops;
            }
            if (!back)
                faults << keys + QStringLiteral(" never came back to ") + at.name;
            for (const QString& stop : stops)
                if (!met.contains(stop))
                    faults << keys + QStringLiteral(" misses ") + stop;
        }
        return faults.join(QStringLiteral("; "));
    }
    // After a change drawn while the keyboard stood on `at`: no other control took it meanwhile.
    QString keptSince(LineProcess& app, qsizetype mark, const FocusLine& at, const QString& focusPrefix) {
        if (!pressHandled(app, QStringLiteral("Pause")))
            return QStringLiteral("the app never handled a key");
        for (qsizetype i = mark; i < app.lines.size(); ++i)
            if (app.lines[i].startsWith(focusPrefix) || app.lines[i].startsWith(QStringLiteral("focus n=")))
                return QStringLiteral("the keyboard left ") + at.name + QStringLiteral(": ") + app.lines[i];
        return {};
    }

    // The next "usage-drawn <prefix>" line from `mark` on that holds `text`, within `ms`.
    QString waitDrawn(LineProcess& app, qsizetype mark, const QString& prefix, const QString& text, int ms = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = mark;; ++i) {
            while (i >= app.lines.size()) {
                if (timer.elapsed() > ms || app.waitFor(QString(), static_cast<int>(ms - timer.elapsed())).isEmpty())
                    return {};
            }
            if (app.lines[i].startsWith(QStringLiteral("usage-drawn ") + prefix) && app.lines[i].contains(text))
                return app.lines[i];
        }
    }

    QImage screenshot(const QString& name) {
        runToEnd(m_env, QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shotPath(name)});
        return QImage(shotPath(name));
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
};

} // namespace

TEST_F(UsageEndToEnd, UsagePageShowsTheMarksAndOpensTheDetails) {
    // (On a faked clock the app itself, which keeps it: the launcher would start it on the real one
    // while the readings here are written on the faked one.)
    LineProcess app(m_env, appExecutable(), {});
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << app.drain().join('\n').toStdString();

    const qsizetype opening = app.lines.size();
    glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 8);
    ASSERT_FALSE(app.waitFor(QStringLiteral("shelf-painted")).isEmpty()) << app.drain().join('\n').toStdString();
    // The page rests where the clicks below aim once the shelf's opening motion is over.
    ASSERT_FALSE(app.waitSince(opening, QStringLiteral("shelf-settled")).isEmpty()) << app.drain().join('\n').toStdString();
    // The Claude row's mark is drawn in its clay colour (the Codex mark in white on the dark shelf).
    const QRect top(kWidth / 2 - 240, 0, 480, 260);
    EXPECT_TRUE(waitUntil([&] {
        return pixelsNear(screenshot(QStringLiteral("1-usage-page.png")), top, QColor(0xD9, 0x77, 0x57)) > 20;
    })) << "no Claude mark on the usage page";

    // "상세 보기" sits at the right end of the caption row of the 380-point-wide usage page.
    xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2 + 125), QStringLiteral("73"), QStringLiteral("click"),
             QStringLiteral("1")});
    const QString details = app.waitFor(QStringLiteral("usage-details"));
    ASSERT_FALSE(details.isEmpty()) << app.drain().join('\n').toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Claude"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Codex"))) << details.toStdString();
    // The panel's overview row carries the Claude mark too, lower than the page's row did.
    EXPECT_TRUE(waitUntil([&] {
        return pixelsNear(screenshot(QStringLiteral("2-usage-details.png")), QRect(kWidth / 2 - 260, 200, 520, 60),
                          QColor(0xD9, 0x77, 0x57)) > 20;
    })) << "no Claude mark in the details panel";

    // The settings pane, opened from the panel: the reading ages while the keyboard stands on its
    // row; choosing Codex on the picker reads the log again (a minute after the last read), and a
    // fresh reading arrives; then Claude is chosen and its command-line reading switched off.
    const auto log = [&] { return app.drain().join('\n').toStdString(); };
    ASSERT_TRUE(moveTo(app, QStringLiteral("AI 사용량 설정"))) << log();
    // The reading ages 45 s after the start. A loaded machine can take longer to bring the keyboard
    // to its row: the ageing is then looked for from the pane's opening on, and the keyboard must
    // still stay where it is from its arrival on.
    const qsizetype paneMark = app.lines.size();
    {
        // Keys go once the app takes them again: it holds back those of the moment after a press.
        ASSERT_TRUE(app.waitForKeysOpen());
        app.drain();
        const qsizetype mark = app.lines.size();
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_FALSE(app.waitSince(mark, QStringLiteral("settings-pane usage")).isEmpty()) << log();
    }
    const std::optional<FocusLine> settingsRow = moveTo(app, QStringLiteral("Codex,"));
    ASSERT_TRUE(settingsRow) << log();
    {
        app.drain();
        const qsizetype mark = app.lines.size();
        ASSERT_FALSE(waitDrawn(app, paneMark, QStringLiteral("settings all"), QStringLiteral("Codex, 이전 조회 기록"), 100000).isEmpty())
            << "the reading never aged in settings: " << log();
        EXPECT_EQ(keptSince(app, mark, *settingsRow, QStringLiteral("settings-focus")).toStdString(), "");
        EXPECT_EQ(walkBothWays(app, *settingsRow).toStdString(), "") << log();
    }
    appendReading(codexLine(20, 70, 7200));
    ASSERT_TRUE(moveTo(app, QStringLiteral("전체"), QStringLiteral("shift+Tab"))) << log();
    {
        app.drain();
        qsizetype mark = app.lines.size();
        auto segment = pressFocus(app, QStringLiteral("Right"));
        ASSERT_TRUE(segment && segment->name == QStringLiteral("Codex")) << log();
        // A choice reads the log again only a minute after the last read: on a quick machine that
        // minute is not over yet, and the choice is made again (전체, then Codex) until it is.
        QElapsedTimer choosing;
        choosing.start();
        while (waitDrawn(app, mark, QStringLiteral("settings codex"), QStringLiteral("마지막 조회"), 5000).isEmpty()) {
            ASSERT_LT(choosing.elapsed(), 90000) << "no fresh reading in settings: " << log();
            const auto all = pressFocus(app, QStringLiteral("Left"));
            ASSERT_TRUE(all && all->name == QStringLiteral("전체")) << log();
            mark = app.lines.size();
            segment = pressFocus(app, QStringLiteral("Right"));
            ASSERT_TRUE(segment && segment->name == QStringLiteral("Codex")) << log();
        }
        EXPECT_EQ(keptSince(app, app.lines.size(), *segment, QStringLiteral("settings-focus")).toStdString(), "");
        EXPECT_EQ(walkBothWays(app, *segment).toStdString(), "") << log();
    }
    {
        app.drain();
        const qsizetype mark = app.lines.size();
        const auto segment = pressFocus(app, QStringLiteral("Right"));
        ASSERT_FALSE(waitDrawn(app, mark, QStringLiteral("settings claude"), QString()).isEmpty()) << log();
        ASSERT_TRUE(segment && segment->name == QStringLiteral("Claude")) << log();
    }
    const std::optional<FocusLine> claudeSwitch = moveTo(app, QStringLiteral("Claude CLI 사용량"));
    ASSERT_TRUE(claudeSwitch) << log();
    {
        // Keys go once the app takes them again: it holds back those of the moment after a press.
        ASSERT_TRUE(app.waitForKeysOpen());
        app.drain();
        const qsizetype mark = app.lines.size();
        xdotool({QStringLiteral("key"), QStringLiteral("space")});
        ASSERT_FALSE(waitDrawn(app, mark, QStringLiteral("settings claude"), QStringLiteral("Claude CLI 사용량 0")).isEmpty())
            << log();
        EXPECT_EQ(keptSince(app, mark, *claudeSwitch, QStringLiteral("settings-focus")).toStdString(), "");
        EXPECT_EQ(walkBothWays(app, *claudeSwitch).toStdString(), "") << log();
    }

    // Back in the shelf, its panel opened again.
    {
        app.drain();
        const qsizetype mark = app.lines.size();
        glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 8);
        ASSERT_FALSE(app.waitSince(mark, QStringLiteral("shelf-settled")).isEmpty()) << log();
        xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2 + 125), QStringLiteral("73"), QStringLiteral("click"),
                 QStringLiteral("1")});
        ASSERT_FALSE(app.waitSince(mark, QStringLiteral("usage-details")).isEmpty()) << log();
    }

    // The keyboard in the panel while readings arrive: "새로 고침" stays where it is and takes
    // the next Return. The second reading's five hours end soon after.
    const std::optional<FocusLine> refresh = moveTo(app, QStringLiteral("새로 고침"));
    ASSERT_TRUE(refresh) << log();
    // From the second reading's read on (as in settings, a loaded machine may age it before the
    // keyboard is back on its row).
    qsizetype secondRead = 0;
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        appendReading(codexLine(40 + press * 10, 70, press == 0 ? 7200 : 25));
        // Keys go once the app takes them again: it holds back those of the moment after a press.
        ASSERT_TRUE(app.waitForKeysOpen());
        app.drain();
        const qsizetype mark = app.lines.size();
        secondRead = mark;
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_FALSE(waitDrawn(app, mark, QStringLiteral("shelf all"), QString::number(60 - press * 10) + QLatin1Char('%')).isEmpty())
            << "Return on 새로 고침 read nothing again: " << log();
        EXPECT_EQ(keptSince(app, mark, *refresh, QStringLiteral("shelf-focus")).toStdString(), "");
    }
    EXPECT_EQ(walkBothWays(app, *refresh).toStdString(), "") << log();

    // The reading ages while the keyboard stands on its row.
    const std::optional<FocusLine> codexRow = moveTo(app, QStringLiteral("Codex,"), QStringLiteral("shift+Tab"));
    ASSERT_TRUE(codexRow) << log();
    {
        const qsizetype mark = app.lines.size();
        ASSERT_FALSE(waitDrawn(app, secondRead, QStringLiteral("shelf all"), QStringLiteral("Codex, 이전 조회 기록"), 100000).isEmpty())
            << "the reading never aged: " << log();
        screenshot(QStringLiteral("3-usage-details-aged.png"));
        EXPECT_EQ(keptSince(app, mark, *codexRow, QStringLiteral("shelf-focus")).toStdString(), "");
        EXPECT_EQ(walkBothWays(app, *codexRow).toStdString(), "") << log();
    }

    // Another provider chosen on the picker: the keyboard moves along it and nowhere else.
    ASSERT_TRUE(moveTo(app, QStringLiteral("전체"))) << log();
    {
        const qsizetype mark = app.lines.size();
        const auto segment = pressFocus(app, QStringLiteral("Right"));
        ASSERT_FALSE(waitDrawn(app, mark, QStringLiteral("shelf codex"), QString()).isEmpty()) << log();
        ASSERT_TRUE(segment && segment->name == QStringLiteral("Codex")) << log();
        EXPECT_EQ(keptSince(app, app.lines.size(), *segment, QStringLiteral("shelf-focus")).toStdString(), "");
        EXPECT_EQ(walkBothWays(app, *segment).toStdString(), "") << log();
    }

}

// Background reading was switched on in an earlier session and its autostart entry is still
// there, but the agent is not running (stopped by hand, or a desktop that does not start autostart
// entries). Starting Brevold starts the agent again, through the login item.
TEST_F(UsageEndToEnd, AnAgentThatIsNotRunningIsStartedAtLaunch) {
    QString error;
    const QString entry =
        writeAgentAutostartEntry(m_home.filePath(QStringLiteral("config")), buildDir() + QStringLiteral("/Brevold.app"), &error);
    ASSERT_FALSE(entry.isEmpty()) << error.toStdString();
    QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    QJsonObject values = QJsonDocument::fromJson(defaults.readAll()).object();
    defaults.close();
    values.insert(QStringLiteral("bundledUsageServiceStatus"), QStringLiteral("enabled"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write(QJsonDocument(values).toJson());
    defaults.close();
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    ASSERT_EQ(agentLockHolder(runtime), 0);

    LineProcess app(m_env, launcherExecutable(), {});
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << app.drain().join('\n').toStdString();
    const bool started = waitUntil([&] { return agentLockHolder(runtime) > 0; });
    const pid_t agent = agentLockHolder(runtime);
    if (agent > 0)
        ::kill(agent, SIGTERM);  // the agent runs in a session of its own: it is not the app's child
    EXPECT_TRUE(started) << "the agent was not started again";
    EXPECT_TRUE(waitUntil([&] { return agentLockHolder(runtime) == 0; }));
    EXPECT_TRUE(QFile::exists(entry));
}

// The agent killed (SIGKILL) while the app runs, as a crash would end it: its socket stays behind
// with nobody listening. "새로 고침" in the usage details starts it again through the login item
// and is served by the new agent: agy-tally runs and says that this machine has no Antigravity
// CLI, rather than the pane blaming the CLI's settings.
TEST_F(UsageEndToEnd, AKilledAgentIsStartedAgainForTheNextReading) {
    QString error;
    const QString entry =
        writeAgentAutostartEntry(m_home.filePath(QStringLiteral("config")), buildDir() + QStringLiteral("/Brevold.app"), &error);
    ASSERT_FALSE(entry.isEmpty()) << error.toStdString();
    QFile defaults(m_home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json")));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    QJsonObject values = QJsonDocument::fromJson(defaults.readAll()).object();
    defaults.close();
    values.insert(QStringLiteral("bundledUsageServiceStatus"), QStringLiteral("enabled"));
    values.insert(QStringLiteral("antigravityQuotaEnabled"), true);
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write(QJsonDocument(values).toJson());
    defaults.close();
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    const QString served = QStringLiteral("usage-store antigravity refreshing=0 problem=cliUnavailable");

    LineProcess app(m_env, launcherExecutable(), {});
    const auto log = [&] { return app.drain().join('\n').toStdString(); };
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << log();
    // The launch starts the agent (it was not running) and the first reading is served by it.
    ASSERT_FALSE(app.waitSince(0, served, kStateWaitMs * 3).isEmpty()) << log();
    ASSERT_TRUE(waitUntil([&] { return agentLockHolder(runtime) > 0; })) << log();
    const pid_t killed = agentLockHolder(runtime);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return agentLockHolder(runtime) == 0; }));

    // The launch showed the shelf on the usage page; the pointer goes to it and keeps it open.
    glide(QPoint(kWidth / 2, 300), QPoint(kWidth / 2, 0), 8);
    ASSERT_FALSE(app.waitSince(0, QStringLiteral("shelf-settled")).isEmpty()) << log();
    // "상세 보기" sits at the right end of the caption row of the usage page.
    {
        const qsizetype mark = app.lines.size();
        xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2 + 125), QStringLiteral("73"), QStringLiteral("click"),
                 QStringLiteral("1")});
        ASSERT_FALSE(app.waitSince(mark, QStringLiteral("usage-details")).isEmpty()) << log();
    }
    ASSERT_TRUE(moveTo(app, QStringLiteral("새로 고침"))) << log();
    ASSERT_TRUE(app.waitForKeysOpen());
    app.drain();
    const qsizetype mark = app.lines.size();
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    // The reading starts, and ends served by an agent started again.
    ASSERT_FALSE(app.waitSince(mark, QStringLiteral("usage-store antigravity refreshing=1")).isEmpty()) << log();
    qsizetype began = mark;
    while (!app.lines[began].startsWith(QStringLiteral("usage-store antigravity refreshing=1")))
        ++began;
    const QString ended = app.waitSince(began, QStringLiteral("usage-store antigravity refreshing=0"), kStateWaitMs * 3);
    const pid_t started = agentLockHolder(runtime);
    if (started > 0)
        ::kill(started, SIGTERM);  // the agent runs in a session of its own: it is not the app's child
    EXPECT_EQ(ended, served) << log();
    EXPECT_GT(started, 0);
    EXPECT_NE(started, killed);
    EXPECT_TRUE(waitUntil([&] { return agentLockHolder(runtime) == 0; }));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
