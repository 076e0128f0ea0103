// The launcher's D-Bus client and the single-instance claim built on it, against a real bus daemon
// of the test's own (dbus-daemon --session on a private socket), an owner answering through QtDBus,
// and scripted socket servers that answer with garbage or hang up.

#include "app/main/LaunchBus.h"
#include "app/main/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace brevold;
using namespace std::chrono_literals;

namespace {

// The forwarding test expects calls on the object path made from this name,
// /app/brevold/LaunchBusTest, so a change here must be made in its appPath too.
const std::string kTestName = "app.brevold.LaunchBusTest";

// QCoreApplication keeps references to argc and argv, so both are static. The object is made on
// the first call, shared by later tests and not deleted.
QCoreApplication& launchBusTestApp() {
    static int argc = 1;
    static char name[] = "app_main_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Sets or removes environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // A null value removes the variable, which differs from setting it to an empty string. The old
    // value is saved before the change.
    void set(const char* name, const char* value) {
        remember(name);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        // Only the value from before the first set() is kept. A test that sets
        // DBUS_SESSION_BUS_ADDRESS twice would otherwise get its own first value back at the end.
        for (const auto& saved : m_saved) {
            if (saved.first == name)
                return;
        }
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    // An empty optional means the variable did not exist, so the destructor unsets it again.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Runs `work` on a thread while this thread serves Qt's events (the owner's calls), until it ends.
template <typename Work>
auto whileServing(Work work, const std::function<void()>& onEvents = {}) {
    // The work blocks until the owner answers, and the owner answers only while this thread runs
    // the event loop; on one thread the two would wait for each other.
    auto result = std::async(std::launch::async, std::move(work));
    QElapsedTimer timer;
    timer.start();
    // Each round polls without blocking and then serves events for up to 10 ms. After 60 s the
    // loop stops serving and get() simply waits, so the work must end by its own timeout.
    while (result.wait_for(0ms) != std::future_status::ready && timer.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (onEvents)
            onEvents();
    }
    return result.get();
}

// The running app's side: it owns the name and answers calls under /app/brevold by a script, one
// step per call (an empty answer once the script is used up).
class ScriptedOwner : public QDBusVirtualObject {
public:
    // A default Step is an answer with empty text, which is what a call gets once the script has
    // run out.
    struct Step {
        enum Kind { answer, error, hangUp } kind = answer;
        QString text;      // the answer string, or the error's message
        QString errorName; // for an error
    };
    struct Seen {
        QString path, interface, member, signature;
        QStringList strings; // the "as" argument
        int options = -1;    // entries of the "a{sv}" argument (-1: none sent)
    };

    // Hands out a copy made under the lock, so the caller can walk it without holding the mutex.
    // The list grows over the whole test and script() does not clear it.
    std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    void script(std::vector<Step> steps) {
        std::lock_guard lock(m_mutex);
        m_steps.assign(steps.begin(), steps.end());
    }
    // Reading the flag also clears it, so one hang-up step is reported once.
    bool hangUpAsked() { return m_hangUp.exchange(false); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        Seen call{message.path(), message.interface(), message.member(), message.signature(), {}, -1};
        // QtDBus turns an "as" argument into a QStringList but leaves "a{sv}" as a QDBusArgument
        // that has to be cast. An empty map gives 0 options, which stays distinct from the -1 of a
        // call that sent none.
        for (const QVariant& argument : message.arguments()) {
            if (argument.metaType() == QMetaType::fromType<QStringList>())
                call.strings = argument.toStringList();
            else if (argument.canConvert<QDBusArgument>())
                call.options = int(qdbus_cast<QVariantMap>(argument.value<QDBusArgument>()).size());
        }
        Step step;
        {
            // Recording the call and taking its step happen under one lock, which is released
            // before the reply is sent.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(call);
            if (!m_steps.empty()) {
                step = m_steps.front();
                m_steps.pop_front();
            }
        }
        switch (step.kind) {
        case Step::answer:
            // Only AddFilesToSession returns a string; Activate and Open get a reply with no
            // arguments, whatever the step's text says.
            connection.send(message.createReply(message.member() == QLatin1String("AddFilesToSession")
                                                    ? QVariantList{step.text}
                                                    : QVariantList{}));
            break;
        case Step::error:
            connection.send(message.createErrorReply(step.errorName, step.text));
            break;
        case Step::hangUp:
            m_hangUp = true; // the test drops the connection without answering
            break;
        }
        // True tells QtDBus that the call is handled. For a hang-up step this matters: with false,
        // QtDBus would send an error reply itself and the caller would not be left unanswered.
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<Step> m_steps;
    std::vector<Seen> m_seen;
    std::atomic<bool> m_hangUp{false};
};

// Gives each test its own bus daemon and points DBUS_SESSION_BUS_ADDRESS at it, so that
// SingleInstance, which is given only a name, finds this bus and not the user's. The same fixture
// can put a scripted owner on that bus.
class BusDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        launchBusTestApp();
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is needed";
        // With --nofork the daemon stays the direct child of m_daemon, so kill() in TearDown
        // reaches it. With --print-address it writes its address as a line on standard output,
        // which is read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(20'000)) << m_daemon.errorString().toStdString();
        m_address = m_daemon.readLine().trimmed().toStdString();
        ASSERT_FALSE(m_address.empty());
        m_environment.set("DBUS_SESSION_BUS_ADDRESS", m_address.c_str());
    }
    // Also runs when SetUp skipped or failed, so it must cope with no owner and a daemon that was
    // not started.
    void TearDown() override {
        dropOwner();
        m_daemon.kill();
        m_daemon.waitForFinished(10'000);
    }

    // Owns the test name through QtDBus with the scripted objects, as the running app does.
    ScriptedOwner& startOwner() {
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(m_address), ownerConnection());
        EXPECT_TRUE(connection.isConnected());
        // SubPath hands the object every path below /app/brevold as well, so one owner sees calls
        // to both /app/brevold/Services and /app/brevold/LaunchBusTest.
        EXPECT_TRUE(connection.registerVirtualObject(QStringLiteral("/app/brevold"), &m_owner,
                                                     QDBusConnection::SubPath));
        EXPECT_TRUE(connection.registerService(QString::fromStdString(kTestName)));
        m_ownerUp = true;
        return m_owner;
    }
    // May run twice, once in the middle of a test and again from TearDown; the flag turns the
    // second run into nothing.
    void dropOwner() {
        if (!m_ownerUp)
            return;
        m_ownerUp = false;
        // QtDBus closes a named connection only when no QDBusConnection copy refers to it any
        // more. The one in startOwner() is local and already gone, so the daemon sees the owner
        // leave here.
        QDBusConnection::disconnectFromBus(ownerConnection());
    }
    static QString ownerConnection() { return QStringLiteral("launch-bus-test-owner"); }

    QProcess m_daemon;
    std::string m_address;
    ScopedEnvironment m_environment;
    ScriptedOwner m_owner;
    bool m_ownerUp = false;
};

LaunchBus::Call requestName(const std::string& name) {
    LaunchBus::Call call{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName", {}};
    // In D-Bus, flag 0x4 means "do not queue": if another connection owns the name, the answer
    // comes at once and the caller is not put in line for it.
    call.body.string(name).uint32(0x4);
    return call;
}

// ---- Addresses

TEST(LaunchBusAddress, UnixEndpointsInOrder) {
    const struct Case {
        std::string address;
        // The flag beside each name is true for an abstract socket and false for a path in the
        // file system.
        std::vector<LaunchBus::Endpoint> expected;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}},
        {"unix:abstract=/tmp/dbus-x,guid=0123abcd", {{"/tmp/dbus-x", true}}},
        // Alternatives in order; other transports and listen-only keys are left out.
        {"tcp:host=localhost,port=1;unix:tmpdir=/tmp;unix:path=/a;unix:abstract=b",
         {{"/a", false}, {"b", true}}},
        // Escaped values.
        {"unix:path=/tmp/with%20space%2c%3b,guid=1", {{"/tmp/with space,;", false}}},
        // Malformed entries: a bad escape, both names, an empty name, a key without value, no colon.
        {"unix:path=/x%2;unix:path=/a,abstract=b;unix:path=;unix:path;unix;unix:path=/ok", {{"/ok", false}}},
        {"", {}},
        {";;", {}},
    };
    // In the escaped case %20, %2c and %3b become a space, a comma and a semicolon only after the
    // address has been split, so the last two do not act as separators.
    for (const Case& c : cases)
        EXPECT_EQ(LaunchBus::endpoints(c.address), c.expected) << c.address;
}

TEST(LaunchBusAddress, SessionBusFromTheEnvironment) {
    ScopedEnvironment environment;
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:abstract=x");
    environment.set("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(LaunchBus::sessionBusAddress(), "unix:abstract=x");
    // Without the variable, the runtime folder's "bus" (escaped as an address value).
    environment.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // A bare comma would end the value, so it has to become %2c, and the space becomes %20.
    // Parsing the result gives the original folder back, which the check through endpoints()
    // proves.
    environment.set("XDG_RUNTIME_DIR", "/run/user/7 a,b");
    EXPECT_EQ(LaunchBus::sessionBusAddress(), "unix:path=/run/user/7%20a%2cb/bus");
    EXPECT_EQ(LaunchBus::endpoints(LaunchBus::sessionBusAddress()),
              (std::vector<LaunchBus::Endpoint>{{"/run/user/7 a,b/bus", false}}));
    environment.set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(LaunchBus::sessionBusAddress(), "");
    // A relative folder counts as no folder, and the address stays empty as if the variable were
    // unset.
    environment.set("XDG_RUNTIME_DIR", "relative");
    EXPECT_EQ(LaunchBus::sessionBusAddress(), "");
}

TEST(LaunchBusBody, InvalidStringsAreNotSent) {
    // Strings that D-Bus forbids: an embedded NUL (hence the explicit length 3), an overlong
    // encoding, a surrogate, a code point above U+10FFFF and a sequence cut short. One bad item
    // makes the whole body invalid even after a good one.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                  std::string("\xF4\x90\x80\x80"), std::string("\xE2\x82")}) {
        LaunchBus::Body body;
        body.strings({"ok", bad});
        EXPECT_FALSE(body.valid()) << bad;
    }
    LaunchBus::Body body;
    body.strings({"file:///tmp/%C3%BC", "ü 日本"}).emptyOptions();
    EXPECT_TRUE(body.valid());
    // Each append adds its type to the signature: "as" for the strings, then "a{sv}" for the empty
    // options.
    EXPECT_EQ(body.signature(), "asa{sv}");

    LaunchBus bus;
    LaunchBus::Call call;
    call.body.string(std::string("\xFF"));
    EXPECT_FALSE(bus.call(call, 1s).ok);
}

// ---- Against the bus daemon

TEST_F(BusDaemonTest, ConnectsThroughTheFirstReachableAlternative) {
    LaunchBus bus;
    std::string why;
    // Neither alternative can be used: the socket does not exist and TCP is not among the
    // supported transports. The reason must then be filled in.
    EXPECT_FALSE(bus.connect("unix:path=/nonexistent/bus;tcp:host=localhost", &why));
    EXPECT_FALSE(why.empty());
    ASSERT_TRUE(bus.connect("unix:path=/nonexistent/bus;" + m_address));
    const LaunchBus::Reply reply = bus.call(requestName(kTestName), 20s);
    ASSERT_TRUE(reply.ok) << reply.errorMessage;
    EXPECT_EQ(reply.firstUint32, 1u); // primary owner
    // Names that the bus itself hands out start with a colon. This one is known only after a call,
    // because the reply to Hello carries it.
    EXPECT_EQ(bus.uniqueName().substr(0, 1), ":");

    // An error reply carries the daemon's name and text; the connection stays usable.
    const LaunchBus::Reply invalid = bus.call(requestName("not a bus name"), 20s);
    EXPECT_FALSE(invalid.ok);
    EXPECT_EQ(invalid.errorName, "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_FALSE(invalid.errorMessage.empty());
    const LaunchBus::Reply again = bus.call(requestName(kTestName), 20s);
    EXPECT_EQ(again.firstUint32, 4u); // already the owner
}

TEST_F(BusDaemonTest, ClaimOwnerTakenAndReplaced) {
    SingleInstance first(kTestName);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::owner);
    SingleInstance second(kTestName);
    // The first instance must still hold its connection here, since the bus frees a name as soon
    // as its owner's connection closes.
    EXPECT_EQ(second.claim(), SingleInstance::Claim::taken);

    // The claim's socket survives exec: it loses close-on-exec.
    const int socket = first.keepAcrossExec();
    ASSERT_GE(socket, 0);
    EXPECT_EQ(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);

    // The app's own connection replaces the launcher's claim (it was asked with replacement allowed).
    {
        QDBusConnection app = QDBusConnection::connectToBus(QString::fromStdString(m_address), QStringLiteral("app"));
        const auto registered = app.interface()->registerService(QString::fromStdString(kTestName),
                                                                 QDBusConnectionInterface::ReplaceExistingService,
                                                                 QDBusConnectionInterface::DontAllowReplacement);
        EXPECT_EQ(registered.value(), QDBusConnectionInterface::ServiceRegistered);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    first.release();
    // After release() there is no socket left to hand on, which is reported as -1.
    EXPECT_EQ(first.keepAcrossExec(), -1);

    // Once the owner is gone, the next claim owns the name.
    QElapsedTimer timer;
    timer.start();
    SingleInstance::Claim claim = second.claim();
    while (claim == SingleInstance::Claim::taken && timer.elapsed() < 20'000) {
        std::this_thread::sleep_for(20ms); // the daemon notices the dropped connection in its own time
        claim = second.claim();
    }
    EXPECT_EQ(claim, SingleInstance::Claim::owner);
}

TEST_F(BusDaemonTest, ForwardsToTheOwner) {
    using Step = ScriptedOwner::Step;
    const std::string appPath = "/app/brevold/LaunchBusTest";
    // The kind of call follows from the input: files go to AddFilesToSession, links to Open, and
    // neither to Activate. For files, an empty answer string means they were taken (exit status
    // 0), while any text is a refusal that becomes the message with status 1. UnknownObject and
    // UnknownMethod lead to another try, so two such steps give three calls, the last met by the
    // default empty answer.
    const struct Case {
        const char* what;
        LaunchArguments arguments;
        std::vector<std::string> files;
        std::vector<Step> script;
        bool answered;
        int exitStatus;
        std::string message;
        std::vector<std::string> calls; // "path interface.member signature strings... options"
    } cases[] = {
        {"a reopen", {}, {}, {}, true, 0, "", {appPath + " org.freedesktop.Application.Activate a{sv} 0"}},
        {"links",
         {false, {"brevold://session/x?action=open", "brevold:y"}, {}, {}},
         {},
         {},
         true,
         0,
         "",
         {appPath + " org.freedesktop.Application.Open asa{sv} brevold://session/x?action=open brevold:y 0"}},
        {"files taken",
         {},
         {"file:///tmp/a%20b.txt", "file:///tmp/%C3%BC"},
         {{Step::answer, "", ""}},
         true,
         0,
         "",
         {"/app/brevold/Services app.brevold.Services.AddFilesToSession as file:///tmp/a%20b.txt file:///tmp/%C3%BC"}},
        {"files refused",
         {},
         {"sftp://host/x"},
         {{Step::answer, "원격 파일은 넣을 수 없습니다.", ""}},
         true, // a refusal is an answer: only the exit status and message tell
         1,
         "원격 파일은 넣을 수 없습니다.",
         {"/app/brevold/Services app.brevold.Services.AddFilesToSession as sftp://host/x"}},
        {"an error is final",
         {},
         {},
         {{Step::error, "nothing to open", "app.brevold.Error.Refused"}},
         false,
         1,
         "Brevold: the running Brevold did not answer (nothing to open)",
         {appPath + " org.freedesktop.Application.Activate a{sv} 0"}},
        {"a starting owner is asked again",
         {},
         {},
         {{Step::error, "no object yet", "org.freedesktop.DBus.Error.UnknownObject"},
          {Step::error, "", "org.freedesktop.DBus.Error.UnknownMethod"}},
         true,
         0,
         "",
         {appPath + " org.freedesktop.Application.Activate a{sv} 0", appPath + " org.freedesktop.Application.Activate a{sv} 0",
          appPath + " org.freedesktop.Application.Activate a{sv} 0"}},
    };
    ScriptedOwner& owner = startOwner();
    // The owner's record covers all cases, so this index marks where the current case's calls
    // begin.
    std::size_t before = 0;
    for (const Case& c : cases) {
        owner.script(c.script);
        SingleInstance instance(kTestName);
        // forward() needs a claim first: "taken" shows that the instance reached the bus and found
        // the owner there.
        ASSERT_EQ(instance.claim(), SingleInstance::Claim::taken) << c.what;
        const SingleInstance::Forwarded forwarded =
            whileServing([&] { return instance.forward(c.arguments, c.files, 20s); });
        EXPECT_EQ(forwarded.answered, c.answered) << c.what;
        EXPECT_FALSE(forwarded.vanished) << c.what;
        EXPECT_EQ(forwarded.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(forwarded.message, c.message) << c.what;
        const auto seen = owner.seen();
        std::vector<std::string> calls;
        for (std::size_t i = before; i < seen.size(); ++i) {
            const auto& s = seen[i];
            // Builds one comparable line per call, such as "/app/brevold/LaunchBusTest
            // org.freedesktop.Application.Activate a{sv} 0". The count at the end appears only if
            // options were sent, so AddFilesToSession lines end with the last file.
            std::string line = (s.path + ' ' + s.interface + '.' + s.member + ' ' + s.signature).toStdString();
            for (const QString& item : s.strings)
                line += ' ' + item.toStdString();
            if (s.options >= 0)
                line += ' ' + std::to_string(s.options);
            calls.push_back(line);
        }
        before = seen.size();
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

TEST_F(BusDaemonTest, AnOwnerThatQuitsIsReplaced) {
    ScriptedOwner& owner = startOwner();
    owner.script({{ScriptedOwner::Step::hangUp, "", ""}});
    SingleInstance instance(kTestName);
    // The owner drops off the bus with the call unanswered: the launch is asked again, finds no
    // owner and claims the name itself.
    const SingleInstance::Settled settled = whileServing(
        [&] { return instance.settle({}, {}, 20s); },
        [&] {
            // The connection is dropped here, between rounds of the event loop, and not inside
            // handleMessage(), which is still running on that connection when it sets the flag.
            if (owner.hangUpAsked())
                dropOwner();
        });
    EXPECT_TRUE(settled.runApp);
    EXPECT_EQ(settled.claim, SingleInstance::Claim::owner);
    // One call only: the second attempt finds the name free and claims it, so nothing more is sent
    // to the old owner.
    EXPECT_EQ(owner.seen().size(), 1u);
}

TEST(SingleInstanceWithoutBus, RunsAlone) {
    // A dead address, an address without a Unix socket, and no address at all.
    ScopedEnvironment environment;
    for (const char* address : {"unix:path=/nonexistent/bus", "tcp:host=localhost,port=1", "", (const char*)nullptr}) {
        environment.set("DBUS_SESSION_BUS_ADDRESS", address);
        // Without this, an unset address would fall back to the "bus" socket in the real runtime
        // folder and the test could reach the user's session.
        environment.set("XDG_RUNTIME_DIR", nullptr);
        SingleInstance instance(kTestName);
        EXPECT_EQ(instance.claim(), SingleInstance::Claim::noBus) << (address ? address : "(unset)");
        EXPECT_EQ(instance.keepAcrossExec(), -1);
        const SingleInstance::Forwarded forwarded = instance.forward({}, {}, 1s);
        EXPECT_FALSE(forwarded.answered);
        EXPECT_EQ(forwarded.message, "Brevold: no session bus to reach the running Brevold");
        // Having no bus must not stop a launch: forward() reports a failure, but settle() still
        // decides to run the app.
        const SingleInstance::Settled settled = instance.settle({}, {}, 1s);
        EXPECT_TRUE(settled.runApp);
        EXPECT_EQ(settled.claim, SingleInstance::Claim::noBus);
    }
}

// ---- Against servers that misbehave

// One connection on an abstract socket of its own, answered with fixed bytes after the client's
// handshake arrived; then it hangs up or waits until the client does.
class ScriptedServer {
public:
    ScriptedServer(std::string answer, bool hangUp) {
        static std::atomic<int> count{0};
        // The process id and a counter keep the names apart, both between servers in one run and
        // between test programs running side by side.
        m_name = "brevold-launch-bus-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name starts after a leading NUL byte, which the zeroed struct already
        // provides at sun_path[0].
        std::memcpy(address.sun_path + 1, m_name.data(), m_name.size());
        // The length must end exactly at the name's last byte. In an abstract address every byte
        // within the length belongs to the name, so trailing zeros would make a different name
        // that the client could not find.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + m_name.size());
        m_ready = m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  ::listen(m_listener, 1) == 0;
        // The thread starts last because serve() reads m_listener and m_ready without a lock; both
        // are set by now and stay unchanged until the join.
        m_thread = std::thread([this, answer = std::move(answer), hangUp] { serve(answer, hangUp); });
    }
    ~ScriptedServer() {
        // The join comes before the close since the thread still uses the listener. It waits for
        // serve() to end, which may need the client to hang up first.
        m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool ready() const { return m_ready; }
    std::string address() const { return "unix:abstract=" + m_name; }

private:
    void serve(const std::string& answer, bool hangUp) {
        pollfd listener{m_listener, POLLIN, 0};
        // The 30 s limit lets the thread end, and the destructor with it, when no client ever
        // connects.
        if (!m_ready || ::poll(&listener, 1, 30'000) != 1)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The client's whole first write (authentication, BEGIN, Hello and the call) before answering.
        std::string received;
        char buffer[4096];
        pollfd in{client, POLLIN, 0};
        // The search runs over all bytes received so far, because "BEGIN\r\n" may be split between
        // two reads.
        while (received.find("BEGIN\r\n") == std::string::npos && ::poll(&in, 1, 30'000) == 1) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            received.append(buffer, std::size_t(got));
        }
        for (std::size_t sent = 0; sent < answer.size();) {
            // send() may take only part of the bytes, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a client that has already hung up into an error return; a SIGPIPE
            // would end the whole test program.
            const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        // Waits until the client hangs up (it does once it has given up on the connection).
        while (!hangUp && ::poll(&in, 1, 30'000) == 1 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }

    std::string m_name;
    int m_listener = -1;
    bool m_ready = false;
    std::thread m_thread;
};

// Message bytes as a server writes them: the fixed header, raw header fields and a body.
std::string le32(std::uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
std::string pad8(std::string s) {
    // The outer modulo keeps aligned input unchanged: 13 bytes get 3 more, while 16 get 0 and not
    // 8.
    s.append((8 - s.size() % 8) % 8, '\0');
    return s;
}
// A message: `fields` are the header fields' bytes (from offset 16, so 8-aligned as written).
std::string messageBytes(char type, std::uint32_t serial, const std::string& fields, const std::string& body,
                         bool big = false) {
    const auto u32 = big ? be32 : le32;
    // The fixed part is 16 bytes: byte order, type, flags, version, then body length, serial and
    // field length at 4 bytes each. The field length leaves out the padding that pad8 adds before
    // the body.
    return pad8(std::string(1, big ? 'B' : 'l') + type + std::string("\x01\x01", 2) +
                u32(std::uint32_t(body.size())) + u32(serial) + u32(std::uint32_t(fields.size())) + fields) +
           body;
}
// A return (type 2) or error (3) to `replySerial`, with a body of the given signature.
std::string replyMessage(std::uint32_t replySerial, char type, const std::string& body, const std::string& signature,
                         bool big = false, const std::string& errorName = {}) {
    const auto u32 = big ? be32 : le32;
    // Header fields start with a code and the signature of their value: 5 is the reply serial, 8
    // the body's signature and 4 the error name. Each must begin on an 8-byte boundary, hence the
    // pad8 before the next one. The explicit length keeps the NUL that ends the signature, which a
    // plain literal would lose.
    std::string fields = std::string("\x05\x01u\0", 4) + u32(replySerial);
    if (!signature.empty())
        fields = pad8(fields) + std::string("\x08\x01g\0", 4) + char(signature.size()) + signature + '\0';
    if (!errorName.empty())
        fields = pad8(fields) + std::string("\x04\x01s\0", 4) + u32(std::uint32_t(errorName.size())) + errorName + '\0';
    return messageBytes(type, 1000 + replySerial, fields, body, big);
}
std::string helloReply(bool big = false) {
    const std::string name = ":1.42";
    // Answers serial 1, as Hello is the client's first message; the call after it has serial 2,
    // which the scripted replies use. The body is the length 5, the name and a NUL.
    return replyMessage(1, 2, (big ? be32 : le32)(std::uint32_t(name.size())) + name + '\0', "s", big);
}

TEST(LaunchBusServer, MalformedOrAbruptAnswersEndTheCall) {
    const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
    // A Hello reply with an unknown header field (code 200) holding variants nested far deeper than
    // the protocol allows.
    std::string deep = "\xC8";
    // Each round adds a variant whose content is another variant: signature length 1, 'v' and a
    // NUL. The innermost one holds a single byte.
    for (int i = 0; i < 500; ++i)
        deep += std::string("\x01v\0", 3);
    deep += std::string("\x01y\0", 3) + 'x';
    // A signal (NameAcquired) before the reply, with an unknown field of a container type.
    const std::string signal = messageBytes(
        4, 9,
        pad8(std::string("\x01\x01o\0", 4) + le32(1) + std::string("/\0", 2)) +
            pad8(std::string("\x03\x01s\0", 4) + le32(12) + std::string("NameAcquired\0", 13)) +
            pad8(std::string("\x08\x01g\0\x01s\0", 7)) + std::string("\xC9\x05" "a(sy)\0", 8) + le32(14) +
            std::string(4, '\0') + le32(2) + std::string("ab\0z", 4) + le32(0) + std::string("\0w", 2),
        le32(5) + std::string(":1.42\0", 6));
    const struct Case {
        const char* what;
        std::string answer;
        bool hangUp;
        bool ok;
    } cases[] = {
        {"a well-formed exchange", ok + helloReply() + replyMessage(2, 2, le32(1), "u"), false, true},
        {"big-endian messages", ok + helloReply(true) + replyMessage(2, 2, be32(1), "u", true), false, true},
        {"a signal first is skipped", ok + helloReply() + signal + replyMessage(2, 2, le32(1), "u"), false, true},
        {"hang-up before answering", "", true, false},
        {"refused", "REJECTED EXTERNAL\r\n", false, false},
        {"endless authentication line", std::string(4096, 'O'), false, false},
        {"hang-up mid-line", "OK 0123", true, false},
        {"not a message", ok + std::string(64, '\x7f'), false, false},
        {"a body of 4 GiB announced", ok + "l\x02\x01\x01" + le32(0xFFFFFFF0) + le32(5) + le32(0), false, false},
        {"header fields past the message",
         ok + "l\x02\x01\x01" + le32(0) + le32(5) + le32(16) + std::string("\x05\x01u\0", 4) + le32(1) +
             std::string("\x01\x01o\0", 4) + le32(0xFFFFFF00),
         false, false},
        {"a string without its NUL", ok + replyMessage(1, 2, le32(3) + "abcd", "s"), false, false},
        {"a string longer than the body", ok + replyMessage(1, 2, le32(100) + "ab" + '\0', "s"), false, false},
        {"a body without signature", ok + replyMessage(1, 2, le32(7), ""), false, false},
        {"a reply without reply serial",
         ok + messageBytes(2, 5, "", ""), false, false},
        {"nested variants", ok + messageBytes(2, 7, pad8(std::string("\x05\x01u\0", 4) + le32(1)) + deep, "") +
                                replyMessage(2, 2, le32(1), "u"),
         false, false},
        {"hello refused", ok + replyMessage(1, 3, "", "", false, "org.freedesktop.DBus.Error.AccessDenied"), false, false},
        {"hang-up mid-message", ok + helloReply().substr(0, 20), true, false},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.answer, c.hangUp);
        ASSERT_TRUE(server.ready()) << c.what;
        // Declared after the server so that it is destroyed first: the server's destructor joins a
        // thread that may be waiting for this client to hang up.
        LaunchBus bus;
        // Connecting succeeds even with servers that refuse or send garbage; the handshake is
        // judged only in the first call().
        ASSERT_TRUE(bus.connect(server.address())) << c.what;
        const LaunchBus::Reply reply = bus.call(requestName(kTestName), 20s);
        EXPECT_EQ(reply.ok, c.ok) << c.what << ": " << reply.errorMessage;
        if (c.ok) {
            EXPECT_EQ(reply.firstUint32, 1u) << c.what;
            EXPECT_EQ(bus.uniqueName(), ":1.42") << c.what;
            continue;
        }
        // Several of these servers keep the socket open after their bad bytes, so the client must
        // fail on what it has read. Waiting for the announced 4 GiB, for instance, would end in a
        // timeout.
        EXPECT_FALSE(reply.timedOut) << c.what;
        // An error name is for an error reply to the call itself. The refused Hello does carry
        // AccessDenied, yet it counts as a failed connection and leaves the name empty.
        EXPECT_TRUE(reply.errorName.empty()) << c.what;
        EXPECT_FALSE(reply.errorMessage.empty()) << c.what;
        EXPECT_EQ(bus.fd(), -1) << c.what << ": a broken connection is closed";
        EXPECT_FALSE(bus.call(requestName(kTestName), 1s).ok) << c.what;
    }
}

TEST(LaunchBusServer, ASilentServerTimesOut) {
    ScriptedServer silent("", false);
    ASSERT_TRUE(silent.ready());
    LaunchBus bus;
    ASSERT_TRUE(bus.connect(silent.address()));
    const LaunchBus::Reply reply = bus.call(requestName(kTestName), 200ms);
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.errorMessage.empty());
    // A timeout before the handshake is complete leaves nothing usable, so the socket is closed,
    // unlike in the second half of this test.
    EXPECT_EQ(bus.fd(), -1);

    // Authenticated, but the call's answer never comes: the call times out, the connection stays.
    ScriptedServer mute("OK 0123456789abcdef0123456789abcdef\r\n" + helloReply(), false);
    ASSERT_TRUE(mute.ready());
    // The same object connects again after its earlier connection failed.
    ASSERT_TRUE(bus.connect(mute.address()));
    const LaunchBus::Reply late = bus.call(requestName(kTestName), 200ms);
    EXPECT_TRUE(late.timedOut);
    EXPECT_GE(bus.fd(), 0);
    // mute is declared after bus and so destroyed first. Its destructor would otherwise wait in
    // the join for a client that is still connected.
    bus.close();
}

TEST(LaunchBusServer, ABrokenBusIsNoBus) {
    ScopedEnvironment environment;
    // No answer at all, a refusal and garbage each give noBus, the same result as an unreachable
    // address, and not "taken".
    for (const char* answer : {"", "REJECTED EXTERNAL\r\n", "garbage\r\n"}) {
        ScriptedServer server(answer, true);
        ASSERT_TRUE(server.ready());
        environment.set("DBUS_SESSION_BUS_ADDRESS", server.address().c_str());
        SingleInstance instance(kTestName);
        EXPECT_EQ(instance.claim(), SingleInstance::Claim::noBus) << answer;
    }
}

} // namespace
