// Ask AI against an Ollama-shaped loopback server, in a real X session (Xvfb), driven with the
// real keyboard and pointer (xdotool).

#include "platform/defaults/Defaults.h"
#include "tests/support/BenchSupport.h"
#include "tests/support/LineProcess.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

using namespace brevold;
using namespace brevold::test;

namespace {

TEST(AskAIEndToEnd, ListsModelsAsksCopiesAndDropsAnAnswerOnAProviderSwitch) {
    std::atomic<bool> holdAnswers{false};
    LoopbackHttpServer server([&](const RecordedRequest& request) {
        if (request.target == "/api/tags")
            return LoopbackReply::json(200, R"({"models":[{"name":"llama3.2"},{"name":"Qwen2.5"}]})");
        if (holdAnswers) return LoopbackReply::silence();
        return LoopbackReply::json(200, R"({"message":{"role":"assistant","content":" HTTP moves web pages. \n"}})");
    });
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start()) << xvfb.error().toStdString();
    QTemporaryDir home;
    const QString defaultsPath = home.filePath(QStringLiteral("defaults.json"));
    {
        Defaults defaults(defaultsPath);
        defaults.setValue(QStringLiteral("bvApplicationLanguage"), QStringLiteral("korean"));
        defaults.setValue(QStringLiteral("shelfAskAIProvider"), QStringLiteral("ollama"));
        defaults.setValue(QStringLiteral("shelfAskAIOllamaAddress"), QString::fromStdString(server.baseUrl()));
    }
    LineProcess host(xvfb.display(), QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/ai_test_host"),
                     {defaultsPath});
    const QPoint load = reportedPoint(host.waitFor(QStringLiteral("at load")));
    const QPoint model = reportedPoint(host.waitFor(QStringLiteral("at model")));
    const QPoint editor = reportedPoint(host.waitFor(QStringLiteral("at editor")));
    const QPoint provider = host.lines.filter(QStringLiteral("at provider")).isEmpty()
                                ? QPoint()
                                : reportedPoint(host.lines.filter(QStringLiteral("at provider")).first());
    ASSERT_EQ(host.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));

    // The server's models, listed from the settings.
    clickAt(xvfb.display(), load);
    EXPECT_EQ(host.waitFor(QStringLiteral("models Qwen2.5,llama3.2")), QStringLiteral("models Qwen2.5,llama3.2"));
    clickAt(xvfb.display(), model);
    runXdotool(xvfb.display(), {QStringLiteral("type"), QStringLiteral("llama3.2")});

    // Ask with Ctrl+Return.
    clickAt(xvfb.display(), editor);
    runXdotool(xvfb.display(), {QStringLiteral("type"), QStringLiteral("What is HTTP?")});
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    EXPECT_EQ(host.waitFor(QStringLiteral("completion text")), QStringLiteral("completion text HTTP moves web pages."));
    ASSERT_TRUE(server.waitForRequests(2));
    const RecordedRequest chat = server.requests().back();
    EXPECT_EQ(chat.target, "/api/chat");
    EXPECT_NE(chat.body.find("\"model\":\"llama3.2\""), std::string::npos);
    EXPECT_FALSE(chat.header("Authorization"));

    // Copy with Ctrl+Shift+C; another X client reads the clipboard.
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("ctrl+shift+c")});
    EXPECT_EQ(host.waitFor(QStringLiteral("copied")), QStringLiteral("copied 1"));
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "ai_e2e_test";
    static char* argv[] = {name, nullptr};
    QGuiApplication reader(argc, argv);
    QString clipboard;
    QElapsedTimer timer;
    timer.start();
    while (clipboard != QStringLiteral("HTTP moves web pages.") && timer.elapsed() < kStateWaitMs) {
        QCoreApplication::processEvents();
        clipboard = QGuiApplication::clipboard()->text();
        QThread::msleep(20);
    }
    EXPECT_EQ(clipboard, QStringLiteral("HTTP moves web pages."));

    // A provider switch while an answer is pending closes the connection and shows nothing.
    holdAnswers = true;
    clickAt(xvfb.display(), editor);
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
    runXdotool(xvfb.display(), {QStringLiteral("type"), QStringLiteral("Why?")});
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(server.waitForRequests(3));
    ASSERT_FALSE(provider.isNull());
    clickAt(xvfb.display(), provider);
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("Home")});
    runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(server.waitForPeerCloses(1));
    EXPECT_FALSE(host.waitFor(QStringLiteral("no-submission")).isEmpty());
    // The held answer never comes: the only answer shown is the first one.
    EXPECT_EQ(host.lines.filter(QStringLiteral("completion text")).size(), 1);
    EXPECT_TRUE(host.lines.filter(QStringLiteral("cancellation 1")).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    // This process reads the clipboard as another client of the test's X server; it starts
    // its application once that server is up.
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
