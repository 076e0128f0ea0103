/*
 * Checks how a list of URL texts becomes local files handed to a handler, and how the handler's
 * answer travels back, first by calling the bridge directly and then over the session bus. An
 * answer is an optional text: nullopt means the files were taken, a text is the refusal to show.
 * The bridge needs both a handler and the launched signal before it publishes itself through the
 * installer. In the bus tests this process serves the call while a child process makes it, so the
 * test loop must keep handling events until the child ends. main sets the Korean locale on which
 * the literal texts depend.
 */
#include "app/notch/finder/FinderInputBridge.h"
#include "app/notch/finder/FinderInputService.h"
#include "tests/app/core/CoreTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace brevold;

namespace {

// Compared literally with the bridge's answers, so these match just under the Korean locale set in
// main.
const QString kLocalOnly = QStringLiteral("파일 관리자에서 로컬 파일을 선택한 뒤 다시 시도하세요.");
const QString kNotReady = QStringLiteral("공유 세션이 준비되지 않았습니다. 다시 시도하세요.");

// A handler that answers at once, or keeps the completion for the test to call (as the tray does
// once its worker has looked at the files).
struct Recorder {
    QList<QList<QUrl>> calls;
    std::optional<QString> answer;
    bool defers = false;
    std::vector<FinderInputBridge::Completion> pending;
    // The handler captures this, so the Recorder must stay in place, neither moved nor destroyed,
    // for as long as the bridge may call it.
    FinderInputBridge::Handler handler() {
        return [this](const QList<QUrl>& urls, FinderInputBridge::Completion done) {
            calls.push_back(urls);
            // Deferring moves the completion into pending, and the caller stays unanswered until
            // the test calls it.
            if (defers)
                pending.push_back(std::move(done));
            else
                done(answer);
        };
    }
};

// What the bridge answered, once it answered; "<none yet>" while it has not.
std::optional<std::optional<QString>> answerOf(FinderInputBridge& bridge, const std::optional<QStringList>& items) {
    // The outer optional says whether an answer came, the inner one what it was: an engaged outer
    // with an empty inner means accepted. The callback writes to this local by reference, so use
    // the function with handlers that answer at once; a completion kept for later would write to a
    // variable that is gone.
    std::optional<std::optional<QString>> answer;
    bridge.addFilesToSession(items, [&answer](const std::optional<QString>& text) { answer = text; });
    return answer;
}

TEST(FinderInputBridge, AcceptsOnlyWholeInputsOfLocalFileUrls) {
    struct Case {
        std::optional<QStringList> items;
        bool accepted;
    } cases[] = {
        {QStringList{"file:///tmp/a"}, true},
        {QStringList{"file://LOCALHOST/tmp/a"}, true},
        {QStringList{"file:///tmp/folder/"}, true}, // folders pass; the tray decides
        {QStringList{"file:///tmp/a", "file:///tmp/%ED%95%9C.txt"}, true},
        {QStringList{"file://server/a"}, false},
        {QStringList{"file:///tmp/a", "file://server/b"}, false},
        {QStringList{"https://example.org/a"}, false},
        {QStringList{"file:///tmp/a", "https://example.org/a"}, false}, // counts differ
        {QStringList{"/tmp/not-a-url"}, false},
        {QStringList{}, false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        // A fresh bridge and recorder per case, so the count of one call below cannot include an
        // earlier case.
        FinderInputBridge bridge;
        Recorder recorder;
        bridge.configureHandler(recorder.handler());
        const auto result = answerOf(bridge, c.items);
        const QString label = c.items ? c.items->join(' ') : QStringLiteral("<none>");
        ASSERT_TRUE(result) << label.toStdString();
        if (c.accepted) {
            EXPECT_EQ(*result, std::nullopt) << label.toStdString();
            ASSERT_EQ(recorder.calls.size(), 1) << label.toStdString();
            EXPECT_EQ(recorder.calls[0].size(), c.items->size());
        } else {
            EXPECT_EQ(*result, kLocalOnly) << label.toStdString();
            EXPECT_TRUE(recorder.calls.isEmpty()) << label.toStdString();
        }
    }
}

// One hand-over carries at most as many files as the tray holds: a larger one is refused whole,
// before any of its items is read (a remote one among them included), with the tray's limit.
TEST(FinderInputBridge, AHandOverOfMoreFilesThanTheTrayHoldsIsRefusedWhole) {
    const QString tooMany = QStringLiteral("목록에는 파일을 최대 500개까지 추가할 수 있습니다.");
    struct Case {
        int files;
        bool withRemote;
        std::optional<QString> answer;
    } cases[] = {
        {500, false, std::nullopt},
        {501, false, tooMany},
        {501, true, tooMany},
        {200000, false, tooMany},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        QStringList items;
        for (int i = 0; i < c.files; ++i)
            items << QStringLiteral("file:///tmp/f%1").arg(i);
        if (c.withRemote)
            items.back() = QStringLiteral("https://example.org/a");
        FinderInputBridge bridge;
        Recorder recorder;
        bridge.configureHandler(recorder.handler());
        // Wrapping the expected answer keeps the two levels apart: for 500 files it is an engaged
        // outer optional holding nullopt, which differs from no answer at all.
        EXPECT_EQ(answerOf(bridge, items), std::optional<std::optional<QString>>(c.answer));
        EXPECT_EQ(recorder.calls.size(), c.answer ? 0 : 1);
        // The static check has to agree with the bridge: a value for 500 files, nullopt for 501.
        EXPECT_EQ(FinderInputBridge::acceptedFileUrls(items).has_value(), !c.answer);
    }
}

TEST(FinderInputBridge, HandlerTextIsTheAnswerAndNoHandlerIsNotReady) {
    FinderInputBridge bridge;
    // The input is valid, so the refusal comes from the missing handler and not from the URL
    // check.
    EXPECT_EQ(answerOf(bridge, QStringList{"file:///tmp/a"}), std::optional<QString>(kNotReady));
    Recorder recorder;
    recorder.answer = QStringLiteral("보관함이 가득 찼습니다");
    bridge.configureHandler(recorder.handler());
    EXPECT_EQ(answerOf(bridge, QStringList{"file:///tmp/a"}), recorder.answer);
    EXPECT_EQ(recorder.calls.at(0).at(0).toLocalFile(), QStringLiteral("/tmp/a"));
}

TEST(FinderInputBridge, PublishedOnceWhenBothLaunchedAndConfiguredInEitherOrder) {
    for (bool handlerFirst : {true, false}) {
        FinderInputBridge bridge;
        int installs = 0;
        // Counts how often publishing is attempted; returning true is what lets isInstalled report
        // success.
        bridge.setProviderInstaller([&](FinderInputBridge&) {
            ++installs;
            return true;
        });
        Recorder first, second;
        if (handlerFirst)
            bridge.configureHandler(first.handler());
        else
            bridge.setLaunched();
        // One of the two conditions alone must not publish, whichever comes first.
        EXPECT_FALSE(bridge.isInstalled());
        EXPECT_EQ(installs, 0);
        if (handlerFirst)
            bridge.setLaunched();
        else
            bridge.configureHandler(first.handler());
        EXPECT_TRUE(bridge.isInstalled());
        bridge.configureHandler(second.handler()); // swapping keeps the entry published
        bridge.setLaunched();
        EXPECT_EQ(installs, 1);
        // An empty completion is allowed: the files still reach the handler though nobody waits
        // for the answer. They go to the second handler, as the swap replaced the first without a
        // new install.
        bridge.addFilesToSession(QStringList{"file:///tmp/a"}, {});
        EXPECT_TRUE(first.calls.isEmpty());
        EXPECT_EQ(second.calls.size(), 1);
    }
}

// The real session bus: `dbus-send` from another process reaches the published entry, and
// `forward` (what a second launch with --add-files does) gets the answer back.
TEST(FinderInputService, FileAndSchemeSlashArgumentsAreUrlsOthersArePathsInTheWorkingFolder) {
    const QString here = QDir::currentPath();
    const QStringList urls = FinderInputService::urlTexts(
        {QStringLiteral("notes:2024.txt"), QStringLiteral("file:///tmp/a%20b"), QStringLiteral("FILE:///tmp/c"),
         QStringLiteral("/tmp/d e"), QStringLiteral("sftp://host/f"), QStringLiteral("mailto:x")});
    const QStringList expected{QUrl::fromLocalFile(here + QStringLiteral("/notes:2024.txt")).toString(QUrl::FullyEncoded),
                               QStringLiteral("file:///tmp/a%20b"), QStringLiteral("file:///tmp/c"),
                               QStringLiteral("file:///tmp/d%20e"), QStringLiteral("sftp://host/f"),
                               QUrl::fromLocalFile(here + QStringLiteral("/mailto:x")).toString(QUrl::FullyEncoded)};
    EXPECT_EQ(urls, expected);
}

TEST(FinderInputService, AnswersOverTheSessionBus) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    FinderInputBridge bridge;
    Recorder recorder;
    bridge.setProviderInstaller([](FinderInputBridge& self) { return FinderInputService::publish(self); });
    bridge.configureHandler(recorder.handler());
    bridge.setLaunched();
    ASSERT_TRUE(bridge.isInstalled());

    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {"--session", "--print-reply", "--dest=" + FinderInputService::busName(), FinderInputService::kObjectPath,
                QStringLiteral("%1.AddFilesToSession").arg(FinderInputService::kInterface),
                "array:string:file:///tmp/one,file://remote/two"});
    QElapsedTimer timer;
    timer.start();
    // The child waits for a reply that this same thread has to produce, so events are handled
    // between short waits. One long waitForFinished would block the service, and no reply could go
    // out. The 20 seconds bound the wait if the call fails.
    while (send.state() != QProcess::NotRunning && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        send.waitForFinished(10);
    }
    ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    // The array holds one local and one remote URL, so the refusal covers both and the recorder
    // stays empty. dbus-send itself succeeds, as a refusal is an ordinary reply and not a bus
    // error.
    EXPECT_TRUE(QString::fromUtf8(send.readAllStandardOutput()).contains(kLocalOnly));
    EXPECT_TRUE(recorder.calls.isEmpty());

    const auto answer = FinderInputService::forward({QStringLiteral("/tmp/x y.txt")});
    ASSERT_TRUE(answer);
    // Acceptance, nullopt inside the bridge, comes back over the bus as an empty text.
    EXPECT_EQ(*answer, QString());
    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].at(0).toLocalFile(), QStringLiteral("/tmp/x y.txt"));
}

} // namespace

// A second launch learns the tray's refusal: the bus answer waits for the check that runs after
// the call has been taken.
TEST(FinderInputService, AnswerWaitsForTheTraysDecision) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    FinderInputBridge bridge;
    Recorder recorder;
    // Keeps the completion, so the test decides when the bus call is answered.
    recorder.defers = true;
    bridge.setProviderInstaller([](FinderInputBridge& self) { return FinderInputService::publish(self); });
    bridge.configureHandler(recorder.handler());
    bridge.setLaunched();
    ASSERT_TRUE(bridge.isInstalled());

    const QString refusal = QStringLiteral("파일 1개를 추가하지 못했습니다. 파일을 찾을 수 없습니다.");
    QProcess send;
    send.start(QStringLiteral("dbus-send"),
               {"--session", "--print-reply", "--reply-timeout=30000", "--dest=" + FinderInputService::busName(),
                FinderInputService::kObjectPath, QStringLiteral("%1.AddFilesToSession").arg(FinderInputService::kInterface),
                "array:string:file:///no/such/file.txt"});
    QElapsedTimer timer;
    timer.start();
    while (recorder.pending.empty() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(recorder.pending.size(), 1u) << "the call never reached the handler";
    // Taken but not decided: no answer yet.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The rounds of event handling just above give a premature reply time to go out and the child
    // time to exit; that it still runs shows the reply is being held back.
    EXPECT_EQ(send.state(), QProcess::Running) << "answered before the tray decided";
    recorder.pending.front()(refusal);
    // The timer has been running since the child started, so 40 seconds in total leave room for
    // its 30 second limit to expire and end it.
    while (send.state() != QProcess::NotRunning && timer.elapsed() < 40000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        send.waitForFinished(10);
    }
    ASSERT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(send.readAllStandardOutput()).contains(refusal));
}

int main(int argc, char** argv) {
    // Bus connections, child processes and event handling need an application object, so it comes
    // before the tests; no widgets are used, so the core one is enough.
    QCoreApplication app(argc, argv);
    // Korean texts, and no preferences file of the user's touched.
    brevold::test::ScopedStandardDefaults defaults;
    // Both guards live until main returns, so they cover the whole test run.
    brevold::test::ScopedSystemLocale locale({QStringLiteral("ko-KR")}, QStringLiteral("ko_KR"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
