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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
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

        // One Codex rate-limit line, two minutes old: 23 % of the five hours and 61 % of the week used.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QFile log(m_home.filePath(QStringLiteral("sessions/2026/01/01/rollout-a.jsonl")));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(QStringLiteral(R"({"timestamp":"%1","type":"event_msg","payload":{"type":"token_count","rate_limits":)"
                                 R"({"limit_id":"codex","primary":{"used_percent":23.0,"window_minutes":300,"resets_at":%2},)"
                                 R"("secondary":{"used_percent":61.0,"window_minutes":10080,"resets_at":%3}}}})")
                      .arg(QDateTime::fromSecsSinceEpoch(now - 120, Qt::UTC).toString(Qt::ISODate))
                      .arg(now + 7200)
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
    LineProcess app(m_env, buildDir() + QStringLiteral("/Brevold.app/Contents/MacOS/Brevold"), {});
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

    LineProcess app(m_env, buildDir() + QStringLiteral("/Brevold.app/Contents/MacOS/Brevold"), {});
    ASSERT_FALSE(app.waitFor(QStringLiteral("ready")).isEmpty()) << app.drain().join('\n').toStdString();
    const bool started = waitUntil([&] { return agentLockHolder(runtime) > 0; });
    const pid_t agent = agentLockHolder(runtime);
    if (agent > 0)
        ::kill(agent, SIGTERM);  // the agent runs in a session of its own: it is not the app's child
    EXPECT_TRUE(started) << "the agent was not started again";
    EXPECT_TRUE(waitUntil([&] { return agentLockHolder(runtime) == 0; }));
    EXPECT_TRUE(QFile::exists(entry));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
