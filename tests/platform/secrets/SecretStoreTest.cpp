// The real Secret Service: gnome-keyring in a D-Bus session of the test's own. The binary starts
// itself again inside `dbus-run-session` with an unlocked keyring in its own data folder.

#include "app/ai/model/ShelfAskAIKeychain.h"
#include "app/ai/model/ShelfAskAIService.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/secrets/SecretStore.h"
#include "tests/support/EventWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdlib>
#include <unistd.h>

using namespace brevold;

namespace {

const QString kService = QStringLiteral("test.brevold.ask-ai");

QString run(const QStringList& argv, const QByteArray& input = {}, int* exitCode = nullptr) {
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (exitCode) *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Bytes of every file under `folder`.
QByteArray allBytesUnder(const QString& folder) {
    QByteArray bytes;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    return bytes;
}

TEST(SecretServiceTest, StoreReadsWhatSecretToolWroteAndTheOtherWayRound) {
    LibsecretStore store;
    run({QStringLiteral("secret-tool"), QStringLiteral("store"), QStringLiteral("--label=t"), QStringLiteral("service"), kService,
         QStringLiteral("account"), QStringLiteral("from-tool")},
        "tool-secret");
    const SecretLookup fromTool = store.lookup(kService, QStringLiteral("from-tool"));
    EXPECT_EQ(fromTool.status, SecretStatus::ok);
    EXPECT_EQ(fromTool.secret, QByteArray("tool-secret"));

    ASSERT_EQ(store.store(kService, QStringLiteral("provider:openai"), QStringLiteral("label"), "sk-first"), SecretStatus::ok);
    ASSERT_EQ(store.store(kService, QStringLiteral("provider:openai"), QStringLiteral("label"), "sk-second"), SecretStatus::ok);
    EXPECT_EQ(run({QStringLiteral("secret-tool"), QStringLiteral("lookup"), QStringLiteral("service"), kService,
                   QStringLiteral("account"), QStringLiteral("provider:openai")}),
              QStringLiteral("sk-second"));
    // Overwritten in place: one item only.
    const QString all = run({QStringLiteral("secret-tool"), QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("service"), kService, QStringLiteral("account"), QStringLiteral("provider:openai")});
    EXPECT_EQ(all.count(QStringLiteral("[/")), 1) << all.toStdString();

    // An item another tool wrote is overwritten in place too.
    ASSERT_EQ(store.store(kService, QStringLiteral("from-tool"), QStringLiteral("label"), "replaced"), SecretStatus::ok);
    const QString fromToolItems = run({QStringLiteral("secret-tool"), QStringLiteral("search"), QStringLiteral("--all"),
                                       QStringLiteral("service"), kService, QStringLiteral("account"), QStringLiteral("from-tool")});
    EXPECT_EQ(fromToolItems.count(QStringLiteral("[/")), 1) << fromToolItems.toStdString();

    EXPECT_EQ(store.remove(kService, QStringLiteral("provider:openai")), SecretStatus::ok);
    EXPECT_EQ(store.lookup(kService, QStringLiteral("provider:openai")).status, SecretStatus::notFound);
    EXPECT_EQ(store.remove(kService, QStringLiteral("provider:openai")), SecretStatus::ok);
}

TEST(SecretServiceTest, KeychainKeepsTheKeyOnlyInTheEncryptedKeyring) {
    auto sharedStore = std::make_shared<LibsecretStore>();
    ShelfAskAIKeychain keychain(kService, sharedStore);
    const auto credential = *ShelfAskAICredential::make(ShelfAskAIProvider::claude, std::nullopt);
    const QString key = QStringLiteral("sk-ant-NEVER-IN-CLEAR-0123456789");
    ASSERT_EQ(keychain.save(QStringLiteral("  ") + key + QStringLiteral("\n"), credential), std::nullopt);
    EXPECT_EQ(std::get<std::optional<QString>>(keychain.read(credential)), key);
    const QByteArray files = allBytesUnder(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/keyrings")) +
                             allBytesUnder(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    EXPECT_FALSE(files.isEmpty());
    EXPECT_FALSE(files.contains(key.toLatin1()));
}

TEST(SecretServiceTest, WithoutASecretServiceEveryCallIsAKeychainProblem) {
    // A second process, on a bus address that leads nowhere.
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    environment.insert(QStringLiteral("BREVOLD_SECRET_CHILD"), QStringLiteral("no-service"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

// Saves a key through the keychain and asks a loopback server with it, with every debug log on;
// the parent reads what this process wrote.
TEST(SecretServiceTest, TheKeyNeverReachesTheLogsOrThePreferences) {
    const QByteArray key = "sk-LOGGED-NEVER-9f8e7d6c";
    test::LoopbackHttpServer server([](const test::RecordedRequest&) {
        return test::LoopbackReply::json(200, R"({"choices":[{"message":{"content":"ok"}}]})");
    });
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BREVOLD_SECRET_CHILD"), QStringLiteral("ask"));
    environment.insert(QStringLiteral("BREVOLD_SECRET_KEY"), QString::fromLatin1(key));
    environment.insert(QStringLiteral("BREVOLD_SECRET_SERVER"), QString::fromStdString(server.baseUrl()));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=true"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardError() + child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer " + key.toStdString());
    EXPECT_FALSE(output.contains(key));
    const QByteArray files = allBytesUnder(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))) +
                             allBytesUnder(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/keyrings"));
    EXPECT_FALSE(files.contains(key));
}

// Runs this test program again as the child `child` on a bus of its own (the child owns the
// Secret Service name there) and expects it to quit cleanly within two minutes.
void expectChildQuitsOnAPrivateBus(const char* child) {
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return bus.canReadLine() || bus.state() != QProcess::Running; }));
    const QString address = QString::fromLatin1(bus.readLine().trimmed());
    ASSERT_FALSE(address.isEmpty());

    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("BREVOLD_SECRET_CHILD"), QString::fromLatin1(child));
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(), {});
    const bool finished = program.waitForFinished(120000);
    if (!finished) program.kill();
    bus.kill();
    bus.waitForFinished();
    ASSERT_TRUE(finished);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

// Quitting while a key read waits for a Secret Service that never answers (as one does while its
// unlock prompt is up): the child owns the service name on a private bus, swallows every call,
// and cancels the calls once the read is waiting, the way the app does when it quits; the worker
// pool that QCoreApplication joins on its way out must then be free at once.
TEST(SecretServiceTest, QuitNeverWaitsForASilentSecretService) {
    expectChildQuitsOnAPrivateBus("silent-service");
}

// Quitting while the keyring's unlock prompt is open: the child's Secret Service (on a private
// bus) asks to unlock the one matching item with a prompt that never completes, not even once it
// is dismissed, as a prompter that is gone would. Cancelled, the read must end and free the
// worker pool, though libsecret itself goes on waiting for the prompt.
TEST(SecretServiceTest, QuitNeverWaitsForAnOpenUnlockPrompt) {
    expectChildQuitsOnAPrivateBus("endless-prompt");
}

// Answers nothing, and counts what it was asked.
class SilentService final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        ++calls;
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    std::atomic<int> calls{0};
};

int silentServiceChild() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    SilentService service;
    if (!bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath)) return 2;
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets"))) return 3;
    auto sharedStore = std::make_shared<LibsecretStore>();
    LibsecretStore& store = *sharedStore;
    ShelfAskAIKeychain keychain(kService, sharedStore);
    const auto credential = *ShelfAskAICredential::make(ShelfAskAIProvider::openai, std::nullopt);
    QFuture<bool> read = QtConcurrent::run([&] { return std::holds_alternative<ShelfAskAIProblem>(keychain.read(credential)); });
    if (!test::waitUntil([&] { return service.calls > 0; })) return 4;
    LibsecretStore::cancelAllCalls();
    // The D-Bus timeout of an unanswered call is 25 s; cancelled, the read ends long before.
    if (!QThreadPool::globalInstance()->waitForDone(20000)) return 5;
    if (!read.result()) return 6;
    // Later calls fail at once without asking the service.
    const int asked = service.calls;
    if (store.lookup(kService, QStringLiteral("x")).status != SecretStatus::failed) return 7;
    QCoreApplication::processEvents();
    return service.calls == asked ? 0 : 8;
}

// A Secret Service whose one item is locked, and whose unlock prompt never completes.
class EndlessPromptService final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        QVariantList reply;
        if (member == QLatin1String("GetAll")) {
            QVariantMap properties;
            if (message.path().contains(QLatin1String("/collection/")))
                properties.insert(QStringLiteral("Locked"), true);
            reply << properties;
        } else if (member == QLatin1String("OpenSession")) {
            if (message.arguments().value(0).toString() != QLatin1String("plain")) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                         QStringLiteral("plain only")));
                return true;
            }
            reply << QVariant::fromValue(QDBusVariant(QString()))
                  << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")));
        } else if (member == QLatin1String("SearchItems")) {
            reply << QVariant::fromValue(QList<QDBusObjectPath>{})
                  << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLockedItem)});
        } else if (member == QLatin1String("Unlock")) {
            reply << QVariant::fromValue(QList<QDBusObjectPath>{})
                  << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/prompt/p1")));
        } else if (member == QLatin1String("Prompt")) {
            ++prompts;
        } else if (member == QLatin1String("Dismiss")) {
            ++dismissals;
        } else if (message.type() != QDBusMessage::MethodCallMessage) {
            return true;
        }
        if (!message.isReplyRequired()) return true;
        connection.send(message.createReply(reply));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    static inline const QString kLockedItem = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
    std::atomic<int> prompts{0};
    std::atomic<int> dismissals{0};
};

int endlessPromptChild() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    EndlessPromptService service;
    if (!bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath)) return 2;
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets"))) return 3;
    auto sharedStore = std::make_shared<LibsecretStore>();
    ShelfAskAIKeychain keychain(kService, sharedStore);
    const auto credential = *ShelfAskAICredential::make(ShelfAskAIProvider::openai, std::nullopt);
    QFuture<bool> read = QtConcurrent::run([&] { return std::holds_alternative<ShelfAskAIProblem>(keychain.read(credential)); });
    if (!test::waitUntil([&] { return service.prompts > 0; })) return 4;
    LibsecretStore::cancelAllCalls();
    // The prompt is dismissed; the service is served meanwhile, as the app's own bus would be.
    QElapsedTimer waiting;
    waiting.start();
    while (!QThreadPool::globalInstance()->waitForDone(10)) {
        QCoreApplication::processEvents();
        if (waiting.elapsed() > 20000) return 5;
    }
    if (!read.result()) return 6;
    return 0;
}

int askChild() {
    auto defaults = std::make_shared<Defaults>(Defaults::standardPath(QStringLiteral("test.brevold")));
    Defaults::setStandard(defaults);
    defaults->setValue(QStringLiteral("shelfAskAIProvider"), QStringLiteral("openai"));
    auto sharedStore = std::make_shared<LibsecretStore>();
    ShelfAskAIKeychain keychain(kService, sharedStore);
    const auto credential = *ShelfAskAICredential::make(ShelfAskAIProvider::openai, std::nullopt);
    if (keychain.save(QString::fromLocal8Bit(qgetenv("BREVOLD_SECRET_KEY")), credential)) return 3;
    HttpClient http;
    QObject receiver;
    const ShelfAskAIServer server{ShelfAskAIProvider::openai,
                                  std::get<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(
                                      QString::fromLocal8Bit(qgetenv("BREVOLD_SECRET_SERVER")) + QStringLiteral("/v1"))),
                                  QStringLiteral("m")};
    std::optional<ShelfAskAIService::AnswerResult> result;
    ShelfAskAIService::answer({QStringLiteral("Why?"), {}, {}}, ShelfAskAIConnection::server(server),
                              {&OnDeviceModel::standard(), &keychain, &http, {}}, &receiver,
                              [&](ShelfAskAIService::AnswerResult r) { result = std::move(r); });
    if (!test::waitUntil([&] { return result.has_value(); })) return 4;
    keychain.remove(credential);
    return std::holds_alternative<QString>(*result) ? 0 : 5;
}

int noServiceChild() {
    auto sharedStore = std::make_shared<LibsecretStore>();
    ShelfAskAIKeychain keychain(kService, sharedStore);
    const auto credential = *ShelfAskAICredential::make(ShelfAskAIProvider::openai, std::nullopt);
    const auto lookup = keychain.read(credential);
    const bool read = std::holds_alternative<ShelfAskAIProblem>(lookup);
    const bool saved = keychain.save(QStringLiteral("sk-x"), credential) == ShelfAskAIProblem::keychain;
    const bool removed = keychain.remove(credential) == ShelfAskAIProblem::keychain;
    return read && saved && removed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qgetenv("BREVOLD_SECRET_CHILD") == "no-service") return noServiceChild();
    if (qgetenv("BREVOLD_SECRET_CHILD") == "ask") return askChild();
    if (qgetenv("BREVOLD_SECRET_CHILD") == "silent-service") return silentServiceChild();
    if (qgetenv("BREVOLD_SECRET_CHILD") == "endless-prompt") return endlessPromptChild();
    if (qgetenv("BREVOLD_SECRET_SESSION").isEmpty()) {
        // Start again inside a private session bus with an unlocked keyring of our own. The tests
        // start once the unlocking daemon owns the Secret Service name: a call made before that
        // would have the bus start a second daemon, which can read the login keyring while the
        // first is still writing it, and then asks for a password no one can give.
        ::setenv("BREVOLD_SECRET_SESSION", "1", 1);
        const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), const_cast<char*>("sh"),
                                const_cast<char*>("-c"),
                                const_cast<char*>("printf test-password | gnome-keyring-daemon --unlock >/dev/null 2>&1; "
                                                  "gdbus wait --session --timeout 60 org.freedesktop.secrets; "
                                                  "exec \"$0\" \"$@\""),
                                const_cast<char*>(self.constData())};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
