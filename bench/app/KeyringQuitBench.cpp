// Quitting Brevold while the keyring's unlock prompt is open: the time from SIGTERM to the end of
// the process. The Secret Service is a stand-in of this program's own (a second process of it on
// the session bus) whose one item is locked and whose unlock prompt never completes, not even once
// dismissed. The app runs on a private Xvfb; its settings window saves an Ask AI key (typed with
// xdotool), which asks the service to unlock the item, and SIGTERM follows once the prompt is up.
// Usage: dbus-run-session -- build/bench/app_keyring_quit_bench [runs]

#include "AppEnvironment.h"
#include "LineProcess.h"
#include "RunToEnd.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace brevold::test;

namespace {

// The path is fixed at compile time from BREVOLD_BUILD_DIR, so the bench measures that build and
// not an app found on PATH.
const QString kApp = QStringLiteral(BREVOLD_BUILD_DIR "/Brevold.app/Contents/MacOS/Brevold");

// The stand-in Secret Service: every search finds one locked item, and unlocking it opens a
// prompt that never completes. Says "ready", "prompted" and "dismissed" on standard output.
class EndlessPromptService final : public QDBusVirtualObject {
public:
    // Registered at the root with SubPath, this gets the calls for every object path, and the
    // member name alone picks the answer. A branch fills `reply` and the shared end sends it.
    // Returning true tells Qt the message is dealt with, so Qt sends no error reply of its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        QVariantList reply;
        if (member == QLatin1String("GetAll")) {
            QVariantMap properties;
            // The item's path also lies below "/collection/", so both the collection and its item
            // report themselves locked. Other paths get an empty map.
            if (message.path().contains(QLatin1String("/collection/")))
                properties.insert(QStringLiteral("Locked"), true);
            reply << properties;
        } else if (member == QLatin1String("OpenSession")) {
            // A call without arguments gives an empty string here and is refused as well. The
            // early return matters: the shared end would send a second reply to the same call.
            if (message.arguments().value(0).toString() != QLatin1String("plain")) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                         QStringLiteral("plain only")));
                return true;
            }
            // The QDBusVariant wrapper makes the first value a D-Bus variant; a bare QString would
            // change the reply's signature.
            reply << QVariant::fromValue(QDBusVariant(QString()))
                  << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")));
        } else if (member == QLatin1String("SearchItems")) {
            // The order carries the meaning: unlocked items first, locked ones second. With the
            // only item in the second list, a client has to call Unlock before it can use it.
            reply << QVariant::fromValue(QList<QDBusObjectPath>{})
                  << QVariant::fromValue(QList<QDBusObjectPath>{
                         QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/1"))});
        } else if (member == QLatin1String("Unlock")) {
            // The empty list says that nothing was unlocked at once, and a prompt path other than
            // "/" says that the client must call Prompt and wait for its Completed signal.
            reply << QVariant::fromValue(QList<QDBusObjectPath>{})
                  << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/prompt/p1")));
        } else if (member == QLatin1String("Prompt")) {
            // The call itself gets its empty reply below, but Completed is never emitted, which
            // keeps the prompt open for the whole measurement.
            say("prompted");
        } else if (member == QLatin1String("Dismiss")) {
            say("dismissed");
        } else if (message.type() != QDBusMessage::MethodCallMessage) {
            return true;
        }
        // Method calls not named above also end here and get an empty reply, unless the caller
        // asked for none.
        if (message.isReplyRequired())
            connection.send(message.createReply(reply));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    static void say(const char* word) {
        std::printf("%s\n", word);
        // Standard output is a pipe here and so fully buffered; without the flush the bench would
        // not see the word in time.
        std::fflush(stdout);
    }
};

int serveSecrets(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    EndlessPromptService service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so a client that sees the name finds
    // something answering. If either fails, for example because the name is taken, the process
    // ends without saying "ready".
    if (!bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 2;
    EndlessPromptService::say("ready");
    return app.exec();
}

// The app's trace, every line kept.
class App {
public:
    explicit App(const QProcessEnvironment& env) : m_process(env, kApp, {}) {}
    qint64 pid() const { return m_process.pid(); }
    QProcess& process() { return m_process.process(); }
    // Take the mark before sending input, so that after() looks only at lines which that input can
    // have caused.
    qsizetype mark() const { return m_process.lines.size(); }
    QString after(qsizetype mark, const QString& prefix) { return m_process.waitSince(mark, prefix); }
    QString latest(const QString& prefix) const {
        for (auto it = m_process.lines.crbegin(); it != m_process.lines.crend(); ++it)
            if (it->startsWith(prefix))
                return *it;
        return {};
    }

private:
    LineProcess m_process;
};

void key(const QProcessEnvironment& env, const QString& keys) {
    runToEnd(env, QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

// Presses Tab until the settings window's focused control is `focus`.
bool moveFocusTo(App& app, const QProcessEnvironment& env, const QString& focus) {
    // The bound ends the search when the wanted control is not in the Tab order. A control that
    // already has the focus is found without a key press.
    for (int presses = 0; presses < 60; ++presses) {
        if (app.latest(QStringLiteral("settings-focus ")).startsWith(focus))
            return true;
        const qsizetype mark = app.mark();
        key(env, QStringLiteral("Tab"));
        // Pause serves as a marker: keys arrive in order, so its "key-done" line shows that the
        // Tab before it was handled and latest() can be asked again.
        key(env, QStringLiteral("Pause"));
        if (app.after(mark, QStringLiteral("key-done Pause")).isEmpty())
            return false;
    }
    return false;
}

// One run: the seconds from SIGTERM to the app's end, -1 when a step failed, -2 when the app was
// still running 30 s after SIGTERM.
double quitWithPromptOpen(const QString& display) {
    QProcess secrets;
    secrets.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve-secrets")});
    if (!secrets.waitForReadyRead(20000) || !secrets.readLine().startsWith("ready")) {
        std::fprintf(stderr, "the stand-in Secret Service did not start\n");
        return -1;
    }
    // A fresh home for each run keeps a run from seeing settings saved by an earlier one.
    QTemporaryDir home;
    QProcessEnvironment env = brevoldEnvironment(home.path());
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString defaults = home.filePath(QStringLiteral("config/app.brevold.Brevold/defaults.json"));
    QDir().mkpath(QFileInfo(defaults).path());
    QFile file(defaults);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    // This must be on disk before the app starts. The language matters to the steps below, which
    // find the controls by their Korean labels.
    file.write(R"({"shelfHoverPlacement": "manual", "bvApplicationLanguage": "korean", "shelfAskAIProvider": "openai"})");
    file.close();

    App app(env);
    const auto failed = [&](const char* step) {
        std::fprintf(stderr, "%s\n", step);
        secrets.kill();
        secrets.waitForFinished();
        return -1.0;
    };
    if (app.after(0, QStringLiteral("settings-focus list")).isEmpty())
        return failed("the settings window never came up");
    const qsizetype mark = app.mark();
    // The pane is reached by position, six rows down the list, so a change in the list's order
    // breaks this step.
    for (int i = 0; i < 6; ++i)
        key(env, QStringLiteral("Down"));
    if (app.after(mark, QStringLiteral("settings-painted connections")).isEmpty())
        return failed("the connections pane never showed");
    if (!moveFocusTo(app, env, QStringLiteral("settings-focus field API 키")))
        return failed("no key field");
    runToEnd(env, QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("sk-bench-0123456789")});
    if (!moveFocusTo(app, env, QStringLiteral("settings-focus button 키 저장")))
        return failed("no save button");
    key(env, QStringLiteral("space"));
    QElapsedTimer waiting;
    waiting.start();
    // Waits in slices of 100 ms until a whole line is there, for 30 s at most. After a timeout
    // readLine() does not give "prompted" and the run fails.
    while (!secrets.canReadLine() && waiting.elapsed() < 30000)
        secrets.waitForReadyRead(100);
    if (!secrets.readLine().startsWith("prompted"))
        return failed("the unlock prompt never opened");

    QElapsedTimer quitting;
    quitting.start();
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    const bool ended = app.process().waitForFinished(30000);
    // Read before the service is stopped, so that its shutdown is not counted.
    const double seconds = quitting.nsecsElapsed() / 1e9;
    // The service never ends by itself, and it must be gone before the next run's service can
    // claim the same bus name.
    secrets.kill();
    secrets.waitForFinished();
    return ended ? seconds : -2;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before the QCoreApplication below, since serveSecrets() makes its own and a process
    // may have only one.
    if (argc > 1 && QByteArray(argv[1]) == "--serve-secrets")
        return serveSecrets(argc, argv);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run inside dbus-run-session\n");
        return 2;
    }
    // Text that is no number gives 0 and is raised to 1, so "abc" means one run and no argument
    // means five. At least one run keeps the median below from indexing an empty vector.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    XvfbServer x;
    if (!x.start()) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(x.error()));
        return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double seconds = quitWithPromptOpen(x.display());
        // Tested before the general check for negatives, which would swallow it without a message.
        if (seconds == -2) {
            std::printf("run %d: still running 30 s after SIGTERM\n", run + 1);
            return 1;
        }
        if (seconds < 0)
            return 1;
        std::printf("run %d: SIGTERM to exit with the unlock prompt open: %.3f s\n", run + 1, seconds);
        times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    // Five runs give times[2], the true middle; four also give times[2], the upper of the two
    // middle ones. The goal is only printed: a worst time of 1.4 s still exits with 0.
    std::printf("median %.3f s, worst %.3f s over %zu runs (goal: under 1 s)\n", times[times.size() / 2], times.back(),
                times.size());
    return 0;
}
