#include "usage/agent/UsageAgentService.h"
#include "usage/agent/UsageWorker.h"
#include "platform/codesign/SealedCopy.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgentClient.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;
using namespace brevold::UsageAgent;

namespace {

// A client speaking the wire protocol directly, for what the product's client never does.
class RawClient {
public:
    explicit RawClient(const std::filesystem::path& socketPath) {
        m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath;
        std::copy(path.begin(), path.end(), address.sun_path);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool connected() const { return m_connected; }
    bool send(const std::string& message) { return sendMessage(m_fd, message); }
    // Takes the agent's nonce and sends it back, which opens the connection.
    bool open() {
        const auto nonce = wire::parseHello(receive().value_or(""));
        return nonce && send(wire::hello(*nonce));
    }
    // The next message; none when the agent closed the connection or nothing came in time.
    std::optional<std::string> receive(int timeoutMs = 60'000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        char buffer[9000];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// An agent in this process on a private endpoint, with its tools in a fixture bundle. This
// process is signed as the app, so its own client passes the agent's client check.
class InProcessAgent : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = makeFixtureBundle(dir.path());
        endpoint = Endpoint{dir / "run"};
        int lock = -1;
        listenFd = bindAgentSocket(endpoint, lock);
        lockFd = lock;
        ASSERT_GE(listenFd, 0);
        ServiceOptions serviceOptions;
        serviceOptions.toolFolder = bundle.macOS;
        serviceOptions.toolTimeLimit = 120;  // never reached by these tools, however loaded the machine
        serviceOptions.allowScriptTools = true;  // the tools here are shell scripts
        listener = std::make_unique<UsageListener>(listenFd, serviceOptions);
        thread = std::thread([this] { listener->run(); });
        options.endpoint = endpoint;
        options.mainBundlePath = bundle.appBundle;
        options.agentIdentifier = UsageControl::appCodeIdentifier();
        options.readTimeLimit = 120;
        options.availabilityTimeLimit = 120;
    }
    void TearDown() override {
        listener->stop();
        thread.join();
        ::close(listenFd);
        ::close(lockFd);
    }

    std::filesystem::path installTool(const std::string& name, const std::string& body, const std::string& identity = "") {
        const auto path = bundle.macOS / name;
        writeScript(path, body);
        signAs(path, identity.empty() ? helperIdentifier(*providerFromRawValue(name)) : identity);
        return path;
    }

    std::optional<std::string> quotaOverRawConnection(const std::string& tool) {
        RawClient client(endpoint.socketPath());
        EXPECT_TRUE(client.open());
        client.send(wire::versionRequest());
        client.receive();
        client.send(wire::quotaRequest(tool));
        auto reply = client.receive();
        if (!reply)
            return std::string("<closed>");
        return wire::parseQuotaReply(*reply).record;
    }

    TempDir dir;
    FixtureBundle bundle;
    Endpoint endpoint;
    int listenFd = -1, lockFd = -1;
    std::unique_ptr<UsageListener> listener;
    std::thread thread;
    ClientOptions options;
};

TEST_F(InProcessAgent, VersionAndQuotaThroughTheClient) {
    installTool("agy-tally", "head -c 27");
    EXPECT_TRUE(isAvailable({}, options));
    const auto result = read(bundle.macOS / "agy-tally", 8192, {}, options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.bytes, lifetimeMarker);
}

// Whatever the first quota request of a connection was answered with (a record, or nil for a
// name that is no tool's), every later one on it is answered nil without running a tool.
TEST_F(InProcessAgent, OnlyTheFirstQuotaRequestOfAConnectionIsServed) {
    installTool("agy-tally", "echo ok");
    const struct {
        const char* first;
        std::optional<std::string> firstRecord;
    } cases[] = {
        {"agy-tally", std::string("ok\n")},
        {"tally-agent", std::nullopt},
        {"AGY-TALLY", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        RawClient client(endpoint.socketPath());
        ASSERT_TRUE(client.open());
        client.send(wire::quotaRequest(c.first));
        const auto first = client.receive();
        if (std::string(c.first).empty()) {
            EXPECT_EQ(first, std::nullopt);  // "Q" alone is not a request: the connection ends
            continue;
        }
        EXPECT_EQ(wire::parseQuotaReply(first.value_or("")).record, c.firstRecord) << c.first;
        for (int again = 0; again < 2; ++again) {
            client.send(wire::quotaRequest("agy-tally"));
            const auto later = wire::parseQuotaReply(client.receive().value_or(""));
            EXPECT_TRUE(later.valid) << c.first;
            EXPECT_EQ(later.record, std::nullopt) << c.first;
        }
    }
}

TEST_F(InProcessAgent, OneQuotaReadPerConnectionVersionAnyTime) {
    installTool("agy-tally", "echo '{\"status\":\"noQuota\"}'");
    RawClient client(endpoint.socketPath());
    ASSERT_TRUE(client.open());
    client.send(wire::versionRequest());
    EXPECT_EQ(wire::parseVersionReply(client.receive().value_or("")), 1);
    client.send(wire::quotaRequest("agy-tally"));
    EXPECT_EQ(wire::parseQuotaReply(client.receive().value_or("")).record, "{\"status\":\"noQuota\"}\n");
    client.send(wire::versionRequest());
    EXPECT_EQ(wire::parseVersionReply(client.receive().value_or("")), 1);
    client.send(wire::quotaRequest("agy-tally"));
    const auto second = wire::parseQuotaReply(client.receive().value_or(""));
    EXPECT_TRUE(second.valid);
    EXPECT_FALSE(second.record);
}

// Requests on one connection are answered in their order: a later quota request and a version
// request that come while the first read runs wait for its record.
TEST_F(InProcessAgent, RepliesFollowTheOrderOfTheRequests) {
    installTool("agy-tally", "echo $$ > " + (dir / "pid").string() + "; while [ ! -e " + (dir / "release").string() +
                                 " ]; do sleep 0.01; done; echo ok");
    RawClient client(endpoint.socketPath());
    ASSERT_TRUE(client.open());
    client.send(wire::quotaRequest("agy-tally"));
    client.send(wire::quotaRequest("agy-tally"));
    client.send(wire::versionRequest());
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "pid"); }));
    std::ofstream(dir / "release").put('\n');
    EXPECT_EQ(wire::parseQuotaReply(client.receive().value_or("")).record, "ok\n");
    const auto second = wire::parseQuotaReply(client.receive().value_or(""));
    EXPECT_TRUE(second.valid);
    EXPECT_EQ(second.record, std::nullopt);
    EXPECT_EQ(wire::parseVersionReply(client.receive().value_or("")), 1);
}

// A trusted connection that sends a frame of the wrong size once it is open is closed, and the
// agent keeps nothing of it open (the sender's pidfd that came with the frame included).
TEST_F(InProcessAgent, WrongSizedFramesLeaveNothingOpen) {
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    {
        RawClient warm(endpoint.socketPath());
        ASSERT_TRUE(warm.open());
        warm.send(wire::versionRequest());
        ASSERT_TRUE(warm.receive());
    }
    ASSERT_TRUE(waitUntil([&] { return listener->connectionCount() == 0; }));
    const auto before = openDescriptors();
    for (const std::size_t size : {wire::maximumRequestBytes + 1, std::size_t{4096}}) {
        for (int frame = 0; frame < 100; ++frame) {
            RawClient client(endpoint.socketPath());
            ASSERT_TRUE(client.open());
            client.send(std::string(size, wire::quotaOpcode));
            ASSERT_EQ(client.receive(), std::nullopt) << size;
        }
        EXPECT_TRUE(waitUntil([&] { return listener->connectionCount() == 0 && openDescriptors() <= before; }))
            << size << ": " << openDescriptors() << " open, " << before << " before";
    }
}

TEST_F(InProcessAgent, RefusedTools) {
    const std::string codexIdentifier = helperIdentifier(Provider::codex);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string request;
    } cases[] = {
        {"name in other letter case", [&] { installTool("agy-tally", "echo ok"); }, "AGY-TALLY"},
        {"the agent's own name", [&] { installTool("agy-tally", "echo ok"); }, "tally-agent"},
        {"missing tool", [&] { std::filesystem::remove(bundle.macOS / "agy-tally"); }, "agy-tally"},
        {"unsigned tool", [&] { writeScript(bundle.macOS / "agy-tally", "echo ok"); }, "agy-tally"},
        {"codex tool copied as agy-tally", [&] { installTool("agy-tally", "echo ok", codexIdentifier); }, "agy-tally"},
        {"re-signed by another team",
         [&] {
             writeScript(bundle.macOS / "agy-tally", "echo ok");
             signWithOtherTeam(bundle.macOS / "agy-tally", UsageControl::teamIdentifier(), helperIdentifier(Provider::antigravity));
         },
         "agy-tally"},
        {"changed after signing",
         [&] {
             installTool("agy-tally", "echo ok");
             std::ofstream(bundle.macOS / "agy-tally", std::ios::app) << "x";
         },
         "agy-tally"},
        {"symbolic link to a signed copy",
         [&] {
             installTool("agy-tally", "echo ok");
             std::filesystem::rename(bundle.macOS / "agy-tally", dir / "signed-copy");
             std::filesystem::create_symlink(dir / "signed-copy", bundle.macOS / "agy-tally");
         },
         "agy-tally"},
        {"tool file writable by others",
         [&] { ::chmod(installTool("agy-tally", "echo ok").c_str(), 0777); }, "agy-tally"},
        {"tool file writable by the group",
         [&] { ::chmod(installTool("agy-tally", "echo ok").c_str(), 0775); }, "agy-tally"},
        {"tool file owned by another user",
         [&] {
             const auto tool = installTool("agy-tally", "echo ok");
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(tool.c_str(), 65534, 65534), 0);
             else  // only root can give a file away; an open one stands in
                 ::chmod(tool.c_str(), 0757);
         },
         "agy-tally"},
        {"tools folder writable by others", [&] { installTool("agy-tally", "echo ok"); ::chmod(bundle.macOS.c_str(), 0777); },
         "agy-tally"},
        {"login item's Contents writable by the group",
         [&] {
             installTool("agy-tally", "echo ok");
             ::chmod(bundle.macOS.parent_path().c_str(), 0775);
         },
         "agy-tally"},
        {"bundle writable by others",
         [&] {
             installTool("agy-tally", "echo ok");
             ::chmod(bundle.appBundle.c_str(), 0757);
         },
         "agy-tally"},
        {"a folder of the bundle owned by another user",
         [&] {
             installTool("agy-tally", "echo ok");
             if (::geteuid() == 0)
                 ::chown((bundle.appBundle / "Contents/Library").c_str(), 65534, 65534);
             else  // only root can give a folder away; an open one stands in
                 ::chmod((bundle.appBundle / "Contents/Library").c_str(), 0777);
         },
         "agy-tally"},
    };
    // Every folder from the tools folder up to the bundle, back to its trusted state.
    auto restoreFolders = [&] {
        for (auto p = bundle.macOS; p != bundle.appBundle.parent_path(); p = p.parent_path()) {
            ::chmod(p.c_str(), 0755);
            if (::geteuid() == 0)
                ::chown(p.c_str(), 0, 0);
        }
    };
    for (const auto& c : cases) {
        std::filesystem::remove(bundle.macOS / "agy-tally");
        restoreFolders();
        c.arrange();
        EXPECT_EQ(quotaOverRawConnection(c.request), std::nullopt) << c.what;
    }
    restoreFolders();
    // What lies above the bundle is not the bundle's business.
    ::chmod(dir.path().c_str(), 0777);
    installTool("agy-tally", "echo ok");
    EXPECT_EQ(quotaOverRawConnection("agy-tally"), "ok\n");
}

// The user may rewrite the tool file in place at any moment, also after its check and before it
// runs: what runs is the sealed copy that was checked, not what the file holds by then.
TEST_F(InProcessAgent, TheToolThatRunsIsTheCopyThatWasChecked) {
    const auto tool = bundle.macOS / "agy-tally";
    auto rewriteInPlace = [&](const std::string& bytes) {
        std::ofstream out(tool, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        out << bytes;
    };
    struct stat before {};
    installTool("agy-tally", "echo genuine");
    ASSERT_EQ(::stat(tool.c_str(), &before), 0);
    const int fd = openTrustedHelper(tool, Provider::antigravity, true);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(codesign::isSealed(fd));
    rewriteInPlace("#!/bin/sh\necho forged\n");
    struct stat after {};
    ASSERT_EQ(::stat(tool.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(UsageWorker::read(fd, tool.string(), 1000, std::nullopt).bytes, "genuine\n");
    ::close(fd);
    // Checked anew, the forgery is refused.
    EXPECT_EQ(quotaOverRawConnection("agy-tally"), std::nullopt);
}

TEST_F(InProcessAgent, ToolFolderMustBeTheLoginItemsInsideABundle) {
    EXPECT_TRUE(isTrustedToolFolder(bundle.macOS));
    EXPECT_TRUE(isTrustedToolFolder(bundle.macOS / ""));
    std::filesystem::create_directories(dir / "bin");
    ::chmod((dir / "bin").c_str(), 0755);
    EXPECT_FALSE(isTrustedToolFolder(dir / "bin"));
    EXPECT_FALSE(isTrustedToolFolder(bundle.macOS.parent_path()));
    EXPECT_FALSE(isTrustedToolFolder("/"));
}

TEST_F(InProcessAgent, ClosingTheConnectionCancelsTheRun) {
    installTool("claude-tally", "echo $$ > " + (dir / "pid").string() + "; cat > /dev/null; touch " + (dir / "eof").string());
    RawClient client(endpoint.socketPath());
    ASSERT_TRUE(client.open());
    client.send(wire::versionRequest());
    client.receive();
    client.send(wire::quotaRequest("claude-tally"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "pid"); }, std::chrono::seconds(60)));
    client.close();
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "eof"); }));
}

// The agent speaks first, with a fresh nonce; anything but that nonce coming back closes the
// connection, and so does anything outside the protocol once it is open.
TEST_F(InProcessAgent, ProtocolViolationsCloseTheConnection) {
    const std::string otherNonce = wire::hello(std::string(wire::nonceBytes, 'n'));
    for (const std::string& first : {wire::versionRequest(), wire::quotaRequest("claude-tally"), otherNonce, std::string("H")}) {
        RawClient client(endpoint.socketPath());
        const auto hello = client.receive();
        ASSERT_TRUE(hello && wire::parseHello(*hello)) << first;
        client.send(first);
        client.send(wire::versionRequest());
        EXPECT_EQ(client.receive(), std::nullopt) << first;
    }
    for (const std::string& message : {std::string("X"), std::string(65, 'Q'), std::string("Q"), otherNonce}) {
        RawClient client(endpoint.socketPath());
        ASSERT_TRUE(client.open());
        client.send(message);
        EXPECT_EQ(client.receive(), std::nullopt) << message.size();
    }
    // Each connection gets its own nonce.
    RawClient first(endpoint.socketPath()), second(endpoint.socketPath());
    EXPECT_NE(first.receive(), second.receive());
}

// Clients other than this signed process: an unsigned program and a copy signed as the app but
// without the sandbox flag are refused without a word.
TEST_F(InProcessAgent, ClientsNotSignedAsTheSandboxedAppAreRefused) {
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
        "s.connect(sys.argv[1])\n"
        "s.settimeout(60)\n"
        "try:\n"
        "    s.send(b'V')\n"
        "    reply=s.recv(64)\n"
        "except (BrokenPipeError, ConnectionResetError):\n"
        "    reply=b''\n"
        "sys.exit(0 if reply==b'' else 3)\n";
    EXPECT_EQ(runProcess({"/usr/bin/python3", "-c", script, endpoint.socketPath().string()}).exitStatus, 0);

    const auto copy = dir / "unsandboxed-client";
    std::filesystem::copy_file(testBinaryPath(), copy);
    ::chmod(copy.c_str(), 0755);
    signAs(copy, UsageControl::appCodeIdentifier(), 0);
    EXPECT_EQ(runProcess({copy.string(), "--gtest_filter=ForeignClientProbe.*"},
                         {{"BREVOLD_TEST_PROBE_SOCKET", endpoint.socketPath().string()}})
                  .exitStatus,
              0);
}

TEST_F(InProcessAgent, ClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run a client as nobody";
    // Let nobody reach the socket, so the agent's own uid check is what refuses it.
    for (auto p = endpoint.directory; p != "/"; p = p.parent_path())
        if (p.string().starts_with(dir.path().string()))
            ::chmod(p.c_str(), 0711);
    ::chmod(endpoint.socketPath().c_str(), 0666);
    const auto shared = dir / "bin";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    const auto copy = shared / "client";
    std::filesystem::copy_file(testBinaryPath(), copy);  // still signed as the app
    ::chmod(copy.c_str(), 0755);
    const auto result = runProcess({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                    copy.string(), "--gtest_filter=ForeignClientProbe.*"},
                                   {{"BREVOLD_TEST_PROBE_SOCKET", endpoint.socketPath().string()},
                                    {"BREVOLD_TEST_PROBE_EXPECT_OTHER_UID", "1"}});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}

// An agent in this process with the given limits on a private endpoint.
class LimitedAgent {
public:
    explicit LimitedAgent(ServiceOptions serviceOptions) {
        int lock = -1;
        m_listenFd = bindAgentSocket(endpoint, lock);
        m_lockFd = lock;
        EXPECT_GE(m_listenFd, 0);
        m_listener = std::make_unique<UsageListener>(m_listenFd, std::move(serviceOptions));
        m_thread = std::thread([this] { m_listener->run(); });
        options.endpoint = endpoint;
        options.agentIdentifier = UsageControl::appCodeIdentifier();
        options.availabilityTimeLimit = 60;
    }
    ~LimitedAgent() {
        m_listener->stop();
        m_thread.join();
        ::close(m_listenFd);
        ::close(m_lockFd);
    }

    TempDir dir;
    const Endpoint endpoint{dir / "run"};
    ClientOptions options;

private:
    int m_listenFd = -1, m_lockFd = -1;
    std::unique_ptr<UsageListener> m_listener;
    std::thread m_thread;
};

// Connections that never answer are closed once the idle limit, counted from the connection,
// has passed: one that never returns the nonce, one that asks for the version and goes silent,
// and one that keeps writing.
TEST(AgentLimits, IdleConnectionsAreClosed) {
    ServiceOptions serviceOptions;
    serviceOptions.idleTimeLimit = 0.4;
    serviceOptions.toolTimeLimit = 0.4;  // added once the quota is asked for
    LimitedAgent agent(serviceOptions);
    RawClient mute(agent.endpoint.socketPath()), asked(agent.endpoint.socketPath());
    ASSERT_TRUE(wire::parseHello(mute.receive().value_or("")));
    ASSERT_TRUE(asked.open());
    asked.send(wire::versionRequest());
    EXPECT_EQ(wire::parseVersionReply(asked.receive().value_or("")), 1);
    EXPECT_EQ(mute.receive(20'000), std::nullopt);
    EXPECT_EQ(asked.receive(20'000), std::nullopt);
    // Nothing a client sends moves its end: a client that keeps asking for the version after its
    // quota request (each answered at once) is closed all the same.
    RawClient chatty(agent.endpoint.socketPath());
    ASSERT_TRUE(chatty.open());
    chatty.send(wire::quotaRequest("none"));
    EXPECT_EQ(wire::parseQuotaReply(chatty.receive().value_or("")).valid, true);
    bool closed = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !closed && std::chrono::steady_clock::now() < end;)
        closed = !chatty.send(wire::versionRequest()) || !chatty.receive();
    EXPECT_TRUE(closed);
}

// When every place is taken, a new client takes the place of the client silent for longest (of
// the process holding the most); a client whose tool runs keeps its place, and one process holds
// no more than its share.
TEST(AgentLimits, ANewClientTakesThePlaceOfAnIdleOne) {
    TempDir tools;
    const auto bundle = makeFixtureBundle(tools.path());
    writeScript(bundle.macOS / "claude-tally", "touch " + (tools / "started").string() + "; cat > /dev/null");
    signAs(bundle.macOS / "claude-tally", helperIdentifier(Provider::claude));
    writeScript(bundle.macOS / "agy-tally", "echo ok");
    signAs(bundle.macOS / "agy-tally", helperIdentifier(Provider::antigravity));
    ServiceOptions serviceOptions;
    serviceOptions.idleTimeLimit = 600;  // never reached: places free only as described
    serviceOptions.maximumConnections = 2;
    serviceOptions.toolFolder = bundle.macOS;
    serviceOptions.allowScriptTools = true;
    {
        LimitedAgent agent(serviceOptions);
        RawClient older(agent.endpoint.socketPath());
        ASSERT_TRUE(older.open());
        older.send(wire::versionRequest());
        ASSERT_TRUE(older.receive());
        RawClient newer(agent.endpoint.socketPath());
        ASSERT_TRUE(newer.open());
        newer.send(wire::versionRequest());
        ASSERT_TRUE(newer.receive());
        EXPECT_TRUE(isAvailable({}, agent.options));
        EXPECT_EQ(older.receive(20'000), std::nullopt);  // dropped
        newer.send(wire::quotaRequest("agy-tally"));
        EXPECT_EQ(wire::parseQuotaReply(newer.receive(20'000).value_or("")).record, "ok\n");
    }
    {
        serviceOptions.maximumConnections = 1;
        LimitedAgent agent(serviceOptions);
        RawClient reading(agent.endpoint.socketPath());
        ASSERT_TRUE(reading.open());
        reading.send(wire::quotaRequest("claude-tally"));  // its tool waits for the end of its input
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(tools / "started"); }, std::chrono::seconds(60)));
        EXPECT_FALSE(isAvailable({}, agent.options));  // closed at once: no place is idle
        reading.close();
        EXPECT_TRUE(waitUntil([&] { return isAvailable({}, agent.options); }, std::chrono::seconds(60)));
    }
    {
        // A client whose quota request has been answered (nil here: no such tool) or is still
        // being looked at keeps its place as well, until its connection ends.
        serviceOptions.maximumConnections = 1;
        LimitedAgent agent(serviceOptions);
        RawClient asked(agent.endpoint.socketPath());
        ASSERT_TRUE(asked.open());
        asked.send(wire::quotaRequest("tally-agent"));
        EXPECT_TRUE(wire::parseQuotaReply(asked.receive(20'000).value_or("")).valid);
        EXPECT_FALSE(isAvailable({}, agent.options));
        asked.send(wire::versionRequest());
        EXPECT_EQ(wire::parseVersionReply(asked.receive(20'000).value_or("")), 1);  // still open
        asked.close();
        EXPECT_TRUE(waitUntil([&] { return isAvailable({}, agent.options); }, std::chrono::seconds(60)));
    }
    {
        serviceOptions.maximumConnections = 16;
        serviceOptions.maximumConnectionsPerProcess = 2;
        LimitedAgent agent(serviceOptions);
        RawClient first(agent.endpoint.socketPath()), second(agent.endpoint.socketPath());
        ASSERT_TRUE(first.open());
        ASSERT_TRUE(second.open());
        RawClient third(agent.endpoint.socketPath());
        EXPECT_EQ(third.receive(20'000), std::nullopt);  // closed without a word
        first.close();
        EXPECT_TRUE(waitUntil([&] { return isAvailable({}, agent.options); }, std::chrono::seconds(60)));
    }
}

// Runs only inside the refusal tests above: connects, asks for the version and expects the
// connection to be closed without an answer.
TEST(ForeignClientProbe, ConnectionIsClosedWithoutAnswer) {
    const char* socketPath = std::getenv("BREVOLD_TEST_PROBE_SOCKET");
    if (!socketPath)
        GTEST_SKIP() << "only run by the refusal tests";
    if (std::getenv("BREVOLD_TEST_PROBE_EXPECT_OTHER_UID")) {
        ASSERT_NE(::geteuid(), 0u);
    }
    RawClient client(socketPath);
    ASSERT_TRUE(client.connected());
    client.send(wire::versionRequest());
    EXPECT_EQ(client.receive(), std::nullopt);
}

} // namespace
