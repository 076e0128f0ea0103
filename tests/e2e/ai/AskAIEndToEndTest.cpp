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
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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


// A one-line answer after a long one: the panel shrinks to it, and it shows no scroll bar and no
// "more below" chevron, in Korean (drawn with the CJK fallback fonts of a Korean desktop) and in
// English.
TEST(AskAIEndToEnd, AOneLineAnswerAfterALongOneShowsNoScrollBar) {
    struct Row {
        const char* name;
        const char* language;
        const char* locale;
        QString longAnswer;
        QString shortAnswer;
    };
    QStringList koreanLines, englishLines;
    for (int i = 1; i <= 30; ++i) {
        koreanLines << QStringLiteral("%1. 하늘이 파란 까닭은 짧은 파장의 빛이 공기 분자에 더 많이 흩어지기 때문입니다.").arg(i);
        englishLines << QStringLiteral("%1. The sky is blue because air scatters short wavelengths of light the most.").arg(i);
    }
    const Row rows[] = {
        {"korean", "korean", "ko_KR.UTF-8", koreanLines.join(QLatin1Char('\n')), QStringLiteral("네, 파란색입니다.")},
        {"english", "english", "en_US.UTF-8", englishLines.join(QLatin1Char('\n')), QStringLiteral("Yes, it is blue.")},
    };
    const QString shots = QString::fromLocal8Bit(qgetenv("BREVOLD_E2E_SHOTS"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer server([&](const RecordedRequest& request) {
            const bool wantsLong = request.body.find("zzlong") != std::string::npos;
            const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                                      {QStringLiteral("content"), wantsLong ? row.longAnswer : row.shortAnswer}};
            return LoopbackReply::json(
                200, QJsonDocument(QJsonObject{{QStringLiteral("message"), message}}).toJson(QJsonDocument::Compact).toStdString());
        });
        XvfbServer xvfb;
        ASSERT_TRUE(xvfb.start()) << xvfb.error().toStdString();
        QTemporaryDir home;
        const QString defaultsPath = home.filePath(QStringLiteral("defaults.json"));
        {
            Defaults defaults(defaultsPath);
            defaults.setValue(QStringLiteral("bvApplicationLanguage"), QString::fromLatin1(row.language));
            defaults.setValue(QStringLiteral("shelfAskAIProvider"), QStringLiteral("ollama"));
            defaults.setValue(QStringLiteral("shelfAskAIOllamaAddress"), QString::fromStdString(server.baseUrl()));
            defaults.setValue(QStringLiteral("shelfAskAIOllamaModel"), QStringLiteral("llama3.2"));
        }
        // The desktop's language decides which fallback fonts draw the text.
        qputenv("LANG", row.locale);
        qputenv("LC_ALL", row.locale);
        LineProcess host(xvfb.display(), QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR")) + QStringLiteral("/tests/ai_test_host"),
                         {defaultsPath, QStringLiteral("--follow-height")});
        const QPoint editor = reportedPoint(host.waitFor(QStringLiteral("at editor")));
        ASSERT_EQ(host.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
        auto screenshot = [&](const QString& name) {
            if (shots.isEmpty()) return;
            QDir().mkpath(shots);
            runXdotool(xvfb.display(), {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("799")});
            QProcess import;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), xvfb.display());
            import.setProcessEnvironment(env);
            import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                   shots + QStringLiteral("/askai-%1-%2.png").arg(QString::fromLatin1(row.name), name)});
            import.waitForFinished(kStateWaitMs);
        };

        // Whether the panel came to rest holding `question` (the host's states are those at rest),
        // said at or after line `from`.
        auto restsWith = [&](qsizetype from, const QString& question) {
            const QString holds = QStringLiteral(" draft=") + question;
            auto match = [&](const QString& line) {
                return line.startsWith(QStringLiteral("question-state ")) && line.endsWith(holds);
            };
            for (qsizetype i = from; i < host.lines.size(); ++i)
                if (match(host.lines[i])) return true;
            for (QString line = host.waitFor(QStringLiteral("question-state ")); !line.isEmpty();
                 line = host.waitFor(QStringLiteral("question-state ")))
                if (match(line)) return true;
            return false;
        };
        // Asks `question` and waits until the answer of `length` shows `state` (its scroll bar and
        // chevron): the line index where it did, or -1. The question goes out once the panel has
        // come to rest with it typed, so that the state the answer before had by then is known.
        auto ask = [&](const QString& question, qsizetype length, const QString& state) -> qsizetype {
            runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            const qsizetype typed = host.drain().size();
            runXdotool(xvfb.display(), {QStringLiteral("type"), question});
            if (!restsWith(typed, question)) return -1;
            const qsizetype asked = host.drain().size();
            runXdotool(xvfb.display(), {QStringLiteral("key"), QStringLiteral("ctrl+Return")});
            if (host.waitSince(asked, QStringLiteral("completion text")).isEmpty()) return -1;
            const QString wanted = QStringLiteral("answer-state length=%1 %2").arg(length).arg(state);
            if (host.waitSince(asked, wanted).isEmpty()) return -1;
            for (qsizetype i = host.lines.size() - 1; i >= asked; --i)
                if (host.lines[i].startsWith(wanted)) return i;
            return -1;
        };
        // The last state the one-line answer shown at line `shown` came to rest in before the next
        // question went out (at or after `asked`), its caption over it: no scroll bar, no chevron.
        auto endedUnscrolled = [&](qsizetype shown, qsizetype asked, qsizetype length) {
            ASSERT_FALSE(host.waitSince(asked, QStringLiteral("submission")).isEmpty());
            qsizetype sent = asked;
            while (!host.lines[sent].startsWith(QStringLiteral("submission"))) ++sent;
            QString last;
            for (qsizetype i = shown; i < sent; ++i)
                if (host.lines[i].startsWith(QStringLiteral("answer-state length=%1 ").arg(length))) last = host.lines[i];
            EXPECT_TRUE(last.contains(QStringLiteral(" bar=0 more=0 range=0 ")))
                << last.toStdString() << "\n" << host.lines.mid(shown, sent + 1 - shown).join(QLatin1Char('\n')).toStdString();
        };
        const QString oneLine = QStringLiteral("bar=0 more=0 range=0");
        const QString scrolls = QStringLiteral("bar=1 more=1");

        clickAt(xvfb.display(), editor);
        ASSERT_GE(ask(QStringLiteral("zzlong"), row.longAnswer.size(), scrolls), 0) << host.lines.join(QLatin1Char('\n')).toStdString();
        screenshot(QStringLiteral("1-long"));
        // The next questions, each answered in one line; the long answer before them once more.
        qsizetype previous = -1;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            const bool last = round == 3;
            const qsizetype asked = host.drain().size();
            const qsizetype shown = ask(last ? QStringLiteral("zzlong again") : QStringLiteral("short %1").arg(round),
                                        last ? row.longAnswer.size() : row.shortAnswer.size(), last ? scrolls : oneLine);
            ASSERT_GE(shown, 0) << host.lines.mid(asked).join(QLatin1Char('\n')).toStdString();
            if (round == 0) screenshot(QStringLiteral("2-short"));
            if (previous >= 0) endedUnscrolled(previous, asked, row.shortAnswer.size());
            previous = shown;
        }
        // Every question was one line: the editor never scrolled.
        for (const QString& line : host.drain())
            if (line.startsWith(QStringLiteral("question-state "))) {
                EXPECT_TRUE(line.startsWith(QStringLiteral("question-state bar=0 range=0 "))) << line.toStdString();
            }
    }
}
} // namespace

int main(int argc, char** argv) {
    // This process reads the clipboard as another client of the test's X server; it starts
    // its application once that server is up.
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
