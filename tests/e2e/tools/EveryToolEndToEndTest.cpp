// Every tool of the whole Brevold program in one session, with the real usage agent serving the
// app its Claude quota all along. The app is a copy of the build's bundle whose login item also
// holds a Claude provider tool (a signed stand-in that prints the record the test leaves beside
// it); the launcher starts the app under a private Xvfb with the test's session bus and XDG
// folders, in a mount namespace whose /dev has a stand-in video node, and the app starts the agent
// through its login item as at every launch. The test opens the mirror, the map (tiles from a
// loopback server), a PDF and a HEIC preview from the tray, Ask AI (an Ollama-shaped loopback
// server) and the translator with the real pointer and keyboard. After each, the agent's own
// judgement of the app must be "served" (a refusal names the tool whose code the agent would not
// vouch for), and the usage page must show the quota the agent reads from the tool now: the
// record changes before every reading and the details panel's refresh asks for it.

#include "AppKeys.h"
#include "AppEnvironment.h"
#include "CameraNamespace.h"
#include "EventWait.h"
#include "LineProcess.h"
#include "LoopbackHttpServer.h"
#include "RunToEnd.h"
#include "UsageAgentLock.h"
#include "WindowShape.h"
#include "XvfbServer.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QPoint>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

using namespace brevold::test;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// Every wait is for a state; this only bounds how long a loaded machine may take to reach it.
constexpr int kStateMs = kStateWaitMs;
// The map's tiles, one colour that nothing else on the screen has.
const QColor kTileColor(0x2e, 0x8b, 0x57);

QString shotPath(const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/test-home/every_tool_e2e_test");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class EveryToolEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import", "heif-enc", "unshare", "nsenter", "apertium"})
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) << tool << " is needed";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run inside dbus-run-session";
        ASSERT_TRUE(cameraNamespaceAvailable(kStateMs)) << "no user namespaces here: the stand-in camera cannot be set up";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_x.start(kWidth, kHeight)) << m_x.error().toStdString();
        m_env = cameraNamespaceEnvironment(onDisplay(brevoldEnvironment(m_home.path()), m_x.display()));

        // The build's bundle, copied whole, with the Claude tool beside the agent.
        m_bundle = m_home.filePath(QStringLiteral("install/Brevold.app"));
        QDir().mkpath(m_home.filePath(QStringLiteral("install")));
        ASSERT_EQ(runToEnd(m_env, QStringLiteral("cp"), {QStringLiteral("-a"), buildDir() + QStringLiteral("/Brevold.app"), m_bundle}), 0);
        const QString tool = loginItemPrograms() + QStringLiteral("/claude-tally");
        ASSERT_TRUE(QFile::copy(QStringLiteral(BREVOLD_TEST_CLAUDE_TOOL), tool));
        ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        ASSERT_TRUE(writeRecord(61));

        // Background reading was switched on in an earlier session: the app starts the agent.
        QString error;
        ASSERT_FALSE(writeAgentAutostartEntry(m_home.filePath(QStringLiteral("config")), m_bundle, &error).isEmpty())
            << error.toStdString();

        // The camera was allowed before.
        const QString config = m_home.filePath(QStringLiteral("config/app.brevold.Brevold"));
        QDir().mkpath(config);
        ASSERT_TRUE(writeAll(config + QStringLiteral("/consent.json"), R"({"camera": 3})"));
        QFile::setPermissions(config + QStringLiteral("/consent.json"), QFile::ReadOwner | QFile::WriteOwner);

        // The files the tray previews: a PDF page and a HEIC photo.
        m_files = m_home.filePath(QStringLiteral("files"));
        QDir().mkpath(m_files);
        {
            QPdfWriter pdf(m_files + QStringLiteral("/report.pdf"));
            QPainter page(&pdf);
            page.fillRect(QRect(0, 0, pdf.width(), pdf.height() / 3), QColor(0x30, 0x60, 0xc0));
        }
        QImage photo(640, 480, QImage::Format_RGB32);
        photo.fill(QColor(0xf0, 0x90, 0x30));
        ASSERT_TRUE(photo.save(m_home.filePath(QStringLiteral("photo.png"))));
        QString output;
        ASSERT_EQ(runToEnd(m_env, QStringLiteral("heif-enc"),
                           {m_home.filePath(QStringLiteral("photo.png")), QStringLiteral("-o"), m_files + QStringLiteral("/photo.heic")},
                           &output),
                  0)
            << output.toStdString();

        // The loopback server stands in for the map's tile server and for Ollama.
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(kTileColor);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        tile.save(&png, "PNG");
        const std::string tileBytes = png.data().toStdString();
        m_server = std::make_unique<LoopbackHttpServer>([tileBytes](const RecordedRequest& request) {
            if (request.target.starts_with("/tiles/")) {
                LoopbackReply reply;
                reply.headers = {{"Content-Type", "image/png"}};
                reply.body = tileBytes;
                return reply;
            }
            if (request.target == "/api/tags")
                return LoopbackReply::json(200, R"({"models":[{"name":"llama3.2"}]})");
            if (request.target == "/api/chat")
                return LoopbackReply::json(200, R"({"message":{"role":"assistant","content":"HTTP moves web pages."}})");
            return LoopbackReply::json(404, "{}");
        });
        const QString base = QString::fromStdString(m_server->baseUrl());
        ASSERT_TRUE(writeAll(config + QStringLiteral("/defaults.json"),
                             QJsonDocument(QJsonObject{
                                               {QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean")},
                                               {QStringLiteral("showsMenuBarIcon"), false},
                                               {QStringLiteral("lastNotchShelfPage"), QStringLiteral("tools")},
                                               {QStringLiteral("shelfControlTools"),
                                                QStringLiteral("mirror,map,askAI,translator,screenCapture")},
                                               {QStringLiteral("shelfMapEnabled"), true},
                                               {QStringLiteral("mapTileURL"), base + QStringLiteral("/tiles/{z}/{x}/{y}.png")},
                                               {QStringLiteral("shelfAskAIEnabled"), true},
                                               {QStringLiteral("shelfAskAIProvider"), QStringLiteral("ollama")},
                                               {QStringLiteral("shelfAskAIOllamaAddress"), base},
                                               {QStringLiteral("shelfAskAIOllamaModel"), QStringLiteral("llama3.2")},
                                               {QStringLiteral("claudeQuotaEnabled"), true},
                                               {QStringLiteral("bundledUsageServiceStatus"), QStringLiteral("enabled")},
                                           })
                                 .toJson()));
    }

    void TearDown() override {
        m_app.reset();
        // The agent runs in a session of its own: it is not the app's child.
        if (const pid_t agent = agentLockHolder(m_home.filePath(QStringLiteral("runtime"))); agent > 0) {
            ::kill(agent, SIGTERM);
            pollUntil([&] { return agentLockHolder(m_home.filePath(QStringLiteral("runtime"))) == 0; });
        }
    }

    QString loginItemPrograms() const {
        return m_bundle + QStringLiteral("/Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS");
    }

    // The Claude record the tool prints from now on: one five-hour window with `remaining` percent
    // left, observed as the tool runs. Replaced whole, so the tool never reads half of it.
    bool writeRecord(int remaining) {
        const QString path = loginItemPrograms() + QStringLiteral("/claude-tally.record");
        const QByteArray record = QStringLiteral(R"({"status":"available","quota":{"observedAt":NOW2001,"refreshConfirmed":true,)"
                                                 R"("windows":[{"id":"five-hour","title":"5시간","remainingFraction":%1}]}})")
                                      .arg(remaining / 100.0)
                                      .toUtf8();
        return writeAll(path + QStringLiteral(".new"), record) &&
               ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()) == 0;
    }

    void startApp() {
        // Always through the launcher, also on a clock faked through a preloaded library: the agent
        // serves no process that was started with one, and the launcher hands the app only the
        // variables of its list (the app then runs on the real clock, as does the tool the agent
        // runs for it, so the reading is fresh to it).
        const QString program = m_bundle + QStringLiteral("/Contents/MacOS/Brevold");
        m_app = std::make_unique<LineProcess>(
            m_env, QStringLiteral("unshare"),
            cameraNamespaceArguments(program, {QStringLiteral("--add-files"), m_files + QStringLiteral("/report.pdf"),
                                               m_files + QStringLiteral("/photo.heic")}));
        ASSERT_TRUE(await([&] { return !lineSince(0, QStringLiteral("ready")).isEmpty(); }, cameraNamespaceReadyMs(kStateMs)))
            << log();
        m_appPid = m_app->readyPid();
    }

    std::string log() { return m_app ? m_app->drain().join(QLatin1Char('\n')).toStdString() : std::string(); }

    // Keeps what the lines read so far say: where the shelf's buttons, the Tools page's tiles and
    // the tray's rows are, the page shown and whether it is at rest, and what the Claude row of
    // the usage page shows.
    void absorb() {
        for (; m_seen < m_app->lines.size(); ++m_seen) {
            const QString& line = m_app->lines[m_seen];
            const QStringList f = line.split(QLatin1Char(' '));
            if (line.startsWith(QLatin1String("shelf-button ")) && f.size() >= 7) {
                m_buttons.insert(f.mid(6).join(QLatin1Char(' ')),
                                 QPoint(f[1].toInt() + f[3].toInt() / 2, f[2].toInt() + f[4].toInt() / 2));
            } else if (line.startsWith(QLatin1String("tool tile-")) && f.size() >= 7) {
                m_tiles.insert(f[1].mid(5), {f[2], QPoint(f[3].toInt() + f[5].toInt() / 2, f[4].toInt() + f[6].toInt() / 2)});
            } else if (line.startsWith(QLatin1String("files-row ")) && f.size() >= 9) {
                m_rows.insert(f.mid(8).join(QLatin1Char(' ')), QPoint(f[2].toInt(), f[3].toInt()));
            } else if (line.startsWith(QLatin1String("shelf-page "))) {
                m_page = f.value(1);
                m_restingPage.clear();
            } else if (line.startsWith(QLatin1String("shelf-page-rest "))) {
                m_restingPage = f.value(1);
            } else if (line.startsWith(QLatin1String("usage-row Claude "))) {
                m_claude = line.mid(17);
            } else if (line.startsWith(QLatin1String("shelf-shown"))) {
                m_shelfShown = true;
            } else if (line.startsWith(QLatin1String("shelf-hidden"))) {
                m_shelfShown = false;
                m_buttons.clear();
                m_tiles.clear();
            }
        }
    }

    // Reads the app's lines until `state` holds (true) or `ms` passed (false).
    bool await(const std::function<bool()>& state, int ms = kStateMs) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            absorb();
            if (state())
                return true;
            if (timer.elapsed() > ms || m_app->process().state() == QProcess::NotRunning)
                return false;
            m_app->waitFor(QString(), 100);
        }
    }

    qsizetype mark() {
        absorb();
        return m_app->lines.size();
    }

    // The first line at `from` or later that starts with `prefix`, read already; "" when none.
    QString lineSince(qsizetype from, const QString& prefix) const {
        for (qsizetype i = from; i < m_app->lines.size(); ++i)
            if (m_app->lines[i].startsWith(prefix))
                return m_app->lines[i];
        return {};
    }

    bool saidSince(qsizetype from, const QString& prefix, int ms = kStateMs) {
        return await([&] { return !lineSince(from, prefix).isEmpty(); }, ms);
    }

    void xdotool(const QStringList& args) { runToEnd(m_env, QStringLiteral("xdotool"), args); }
    void key(const QString& name) { pressKey(m_env, m_app.get(), name); }
    void type(const QString& text) { typeText(m_env, m_app.get(), text); }
    // Clicks at `p` and puts the pointer at once at the shelf's top centre, which stays on the
    // shelf whatever it shows next (one xdotool run, so no gap between them).
    void click(QPoint p, const QString& window = {}) {
        // A shelf button is said where it painted, which shows on screen a frame later (and while
        // the shelf grows, the point may take clicks before it shows): a click before then would
        // fall through to the desktop.
        if (window.isEmpty()) {
            EXPECT_TRUE(pollUntil([&] { return programTakesClicksAt(m_env, m_x.display(), m_appPid, p); }))
                << "nothing of the app takes clicks at " << p.x() << "," << p.y();
        }
        QStringList args{QStringLiteral("mousemove")};
        if (!window.isEmpty())
            args << QStringLiteral("--window") << window;
        args << QString::number(p.x()) << QString::number(p.y()) << QStringLiteral("click") << QStringLiteral("1")
             << QStringLiteral("mousemove") << QString::number(kWidth / 2) << QStringLiteral("20");
        xdotool(args);
    }

    QImage screenshot(const QString& name) {
        runToEnd(m_env, QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shotPath(name)});
        return QImage(shotPath(name));
    }

    // Rests the pointer on the notch until the shelf is open and at rest. The notch takes no hover
    // for a moment after the shelf closed, so the pointer comes again until it opens.
    void openShelf() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kStateMs) {
            const qsizetype from = mark();
            for (int y : {300, 200, 100, 50, 20, 5, 0})
                xdotool({QStringLiteral("mousemove"), QString::number(kWidth / 2), QString::number(y)});
            if (saidSince(from, QStringLiteral("shelf-settled"), 3000))
                return;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("500")});
        }
        FAIL() << "the shelf did not open\n" << log();
    }

    // The pointer leaves and Escape is pressed until the shelf is closed, whatever it showed.
    void closeShelf() {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("500")});
        absorb();
        QElapsedTimer timer;
        timer.start();
        while (m_shelfShown && timer.elapsed() < kStateMs) {
            key(QStringLiteral("Escape"));
            await([&] { return !m_shelfShown; }, 2000);
        }
        ASSERT_FALSE(m_shelfShown) << "the shelf stayed\n" << log();
    }

    // Opens the shelf on the page of the tab named `tab`, shown once `shown` holds. A page the
    // shelf changes to moves in: it is used once it has come to rest.
    void showPage(const QString& tab, const std::function<bool()>& shown) {
        openShelf();
        if (HasFatalFailure() || await(shown, 0))
            return;
        ASSERT_TRUE(await([&] { return m_buttons.contains(tab); })) << "no tab " << tab.toStdString() << "\n" << log();
        click(m_buttons.value(tab));
        ASSERT_TRUE(await([&] { return shown() && m_restingPage == m_page; }))
            << "the " << tab.toStdString() << " page did not show\n" << log();
    }

    void showTools() {
        showPage(QStringLiteral("도구"), [&] { return m_page == QLatin1String("tools") && m_tiles.contains(QStringLiteral("screenCapture")); });
    }

    // Opens a tool from its tile on the Tools page.
    void openTool(const QString& tool) {
        showTools();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_tiles.contains(tool)) << tool.toStdString() << " has no tile\n" << log();
        click(m_tiles.value(tool).second, m_tiles.value(tool).first);
    }

    // What the usage agent makes of the running app, as at its nonce and with every message
    // ("served", else "refused" and why), asked in the app's own namespaces.
    QString agentJudgement() {
        const QString pid = QString::number(m_app->pid());
        QString out;
        runToEnd(m_env, QStringLiteral("nsenter"),
                 {QStringLiteral("-t"), pid, QStringLiteral("-U"), QStringLiteral("-m"), QStringLiteral("--preserve-credentials"),
                  QStringLiteral("--"), QStringLiteral(BREVOLD_TEST_PEER_JUDGE), pid},
                 &out);
        return out.trimmed();
    }

    // The usage page shows the Claude quota as the agent reads it from the tool now: the record
    // changes to `remaining`, the details panel's refresh asks the agent at once (the page itself
    // asks at most once a minute), and the page opened again shows the new reading as fresh.
    void expectQuotaRead(const char* after, int remaining) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(writeRecord(remaining));
        const QString expected = QStringLiteral("fresh 5시간 %1% 남음").arg(remaining);
        showPage(QStringLiteral("AI 사용량"), [&] { return m_page == QLatin1String("codex"); });
        if (HasFatalFailure())
            return;
        if (!await([&] { return m_claude == expected; }, 0)) {
            ASSERT_TRUE(await([&] { return m_buttons.contains(QStringLiteral("AI 사용량 상세 보기")); })) << log();
            const qsizetype opening = mark();
            click(m_buttons.value(QStringLiteral("AI 사용량 상세 보기")));
            ASSERT_TRUE(saidSince(opening, QStringLiteral("usage-details"))) << "no details panel\n" << log();
            // The panel takes clicks once it has come all the way out.
            ASSERT_TRUE(saidSince(opening, QStringLiteral("shelf-pages hidden"))) << log();
            ASSERT_TRUE(await([&] { return m_buttons.contains(QStringLiteral("새로 고침")); })) << log();
            click(m_buttons.value(QStringLiteral("새로 고침")));
            closeShelf();
            if (HasFatalFailure())
                return;
            showPage(QStringLiteral("AI 사용량"), [&] { return m_page == QLatin1String("codex"); });
            if (HasFatalFailure())
                return;
            EXPECT_TRUE(await([&] { return m_claude == expected; }))
                << "the usage page shows \"" << m_claude.toStdString() << "\", not \"" << expected.toStdString() << "\"\n"
                << log();
        }
        screenshot(QStringLiteral("quota-after-%1.png").arg(QString::fromLatin1(after)));
        closeShelf();
    }

    // Opens the tray's file browser and previews `name`, painted as `kind`.
    void preview(const QString& name, const QString& kind) {
        showPage(QStringLiteral("파일"), [&] { return m_page == QLatin1String("tray"); });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(await([&] { return m_buttons.contains(QStringLiteral("보관함 열기")); })) << log();
        m_rows.clear();
        const qsizetype opening = mark();
        click(m_buttons.value(QStringLiteral("보관함 열기")));
        ASSERT_TRUE(saidSince(opening, QStringLiteral("files-panel"))) << "no tray panel\n" << log();
        ASSERT_TRUE(await([&] { return m_rows.contains(name); })) << "no row " << name.toStdString() << "\n" << log();
        // The panel takes clicks once it has come all the way out.
        ASSERT_TRUE(saidSince(opening, QStringLiteral("shelf-pages hidden"))) << log();
        const qsizetype previewing = mark();
        click(m_rows.value(name));
        ASSERT_TRUE(saidSince(previewing, QStringLiteral("files-preview "))) << "no preview of " << name.toStdString() << "\n" << log();
        EXPECT_EQ(lineSince(previewing, QStringLiteral("files-preview ")),
                  QStringLiteral("files-preview %1 %2").arg(kind, name));
        screenshot(QStringLiteral("preview-%1.png").arg(kind));
    }

    // Whatever the tool came to, what the agent makes of the app now (so that a refusal names the
    // tool that mapped the code); then, all having gone well, the shelf closes and the usage page
    // shows the reading `remaining` taken now.
    void afterTool(const char* tool, const char* shot, int remaining) {
        EXPECT_EQ(agentJudgement().toStdString(), "served") << "after " << tool;
        if (HasFailure())
            return;
        closeShelf();
        if (!HasFailure())
            expectQuotaRead(shot, remaining);
    }

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QString m_bundle;
    QString m_files;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<LineProcess> m_app;
    qint64 m_appPid = 0; // the app's own process number, as it said when ready
    qsizetype m_seen = 0;
    QHash<QString, QPoint> m_buttons;
    QHash<QString, std::pair<QString, QPoint>> m_tiles;
    QHash<QString, QPoint> m_rows;
    QString m_page;
    QString m_restingPage;
    QString m_claude;
    bool m_shelfShown = false;
};

TEST_F(EveryToolEndToEnd, EachToolWorksAndTheAgentServesTheAppAfterEach) {
    startApp();
    ASSERT_FALSE(HasFatalFailure());
    // The added files open the shelf with the tray's feedback.
    ASSERT_TRUE(await([&] { return m_shelfShown; })) << log();
    afterTool("the launch", "launch", 61);
    ASSERT_FALSE(HasFailure());

    // The mirror tries the stand-in camera, which gives no picture.
    openTool(QStringLiteral("mirror"));
    EXPECT_TRUE(saidSince(0, QStringLiteral("tool-text tool-mirror-title 카메라를 사용할 수 없습니다."))) << log();
    screenshot(QStringLiteral("mirror.png"));
    afterTool("the mirror", "mirror", 57);
    ASSERT_FALSE(HasFailure());

    // The map draws the loopback server's tiles.
    openTool(QStringLiteral("map"));
    int tilePixels = 0;
    EXPECT_TRUE(!HasFailure() && pollUntil([&] {
        const QImage shot = screenshot(QStringLiteral("map.png"));
        tilePixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                tilePixels += shot.pixelColor(x, y) == kTileColor;
        return tilePixels > 10000;
    }, kStateMs)) << "the map shows " << tilePixels << " pixels of its tiles\n" << log();
    afterTool("the map", "map", 53);
    ASSERT_FALSE(HasFailure());

    preview(QStringLiteral("report.pdf"), QStringLiteral("pdf"));
    afterTool("the PDF preview", "pdf", 49);
    ASSERT_FALSE(HasFailure());

    preview(QStringLiteral("photo.heic"), QStringLiteral("image"));
    afterTool("the HEIC preview", "heic", 45);
    ASSERT_FALSE(HasFailure());

    // Ask AI answers from the loopback Ollama.
    qsizetype opening = mark();
    openTool(QStringLiteral("askAI"));
    if (!HasFailure()) {
        EXPECT_TRUE(saidSince(opening, QStringLiteral("shelf-focus 질문"))) << "Ask AI did not open on its question\n" << log();
        type(QStringLiteral("What is HTTP?"));
        key(QStringLiteral("ctrl+Return"));
        EXPECT_TRUE(saidSince(opening, QStringLiteral("tool-text tool-askAI-answer HTTP moves web pages."))) << log();
        screenshot(QStringLiteral("ask-ai.png"));
    }
    afterTool("Ask AI", "ask-ai", 41);
    ASSERT_FALSE(HasFailure());

    // The translator's installed pair translates what is typed. Ctrl+Return sends once the pair's
    // check (a run of apertium) has found it ready; until then it does nothing, so it is pressed
    // again until the translation shows.
    opening = mark();
    openTool(QStringLiteral("translator"));
    if (!HasFailure()) {
        EXPECT_TRUE(saidSince(opening, QStringLiteral("tool tool-translator-result "))) << "no translator\n" << log();
        type(QStringLiteral("Hello"));
        QString result;
        EXPECT_TRUE(pollUntil([&] {
            key(QStringLiteral("ctrl+Return"));
            saidSince(opening, QStringLiteral("tool-text tool-translator-result "), 1500);
            result = lineSince(opening, QStringLiteral("tool-text tool-translator-result "));
            return !result.isEmpty();
        }, kStateMs)) << log();
        EXPECT_EQ(result, QStringLiteral("tool-text tool-translator-result Hola")) << log();
        screenshot(QStringLiteral("translator.png"));
    }
    afterTool("the translator", "translator", 37);
}

} // namespace

int main(int argc, char** argv) {
    // The fixtures (a PDF page, a photo, a tile) are drawn offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
