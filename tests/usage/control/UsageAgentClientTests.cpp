#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgentClient.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;
using UsageAgent::QueryFailure;

namespace {

// A stand-in agent in this process (which is signed as the app, not as the agent). It greets
// each client with a nonce, answers the version with `version` and a quota request with
// `record` (none: nil), or stays silent.
class FakeAgent {
public:
    struct Script {
        std::int64_t version = 1;
        std::optional<std::string> record;
        bool silent = false;
        // The first this many quota requests are not answered: their connection is closed.
        int dropQuotaRequests = 0;
    };

    FakeAgent(const UsageAgent::Endpoint& endpoint, Script script) : m_script(std::move(script)) {
        EXPECT_TRUE(endpoint.prepare());
        m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = endpoint.socketPath();
        std::copy(path.begin(), path.end(), address.sun_path);
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listen, 8), 0);
        EXPECT_EQ(::pipe2(m_stop, O_CLOEXEC), 0);
        m_thread = std::thread([this] { run(); });
    }

    ~FakeAgent() {
        ::close(m_stop[1]);
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_listen);
    }

    int connections() const { return m_connections; }
    int quotaRequests() const { return m_quotaRequests; }
    // Clients whose first message was the nonce they were sent.
    int echoedNonces() const { return m_echoes; }
    bool sawClientClose() const { return m_sawClose; }

private:
    void run() {
        std::vector<int> open;
        std::map<int, std::string> nonces;  // sent to a client that has not answered yet
        for (;;) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            for (int fd : open)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) <= 0 || fds[1].revents)
                break;
            if (fds[0].revents & POLLIN) {
                open.push_back(::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC));
                ++m_connections;
                if (!m_script.silent) {
                    nonces[open.back()] = UsageAgent::wire::freshNonce();
                    UsageAgent::sendMessage(open.back(), UsageAgent::wire::hello(nonces[open.back()]));
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buffer[128];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    m_sawClose = true;
                    continue;
                }
                if (m_script.silent)
                    continue;
                const std::string message(buffer, static_cast<std::size_t>(n));
                if (const auto nonce = nonces.find(fds[i].fd); nonce != nonces.end()) {
                    // The client's first message must be its nonce coming back.
                    if (UsageAgent::wire::parseHello(message) == nonce->second)
                        ++m_echoes;
                    nonces.erase(nonce);
                    continue;
                }
                if (message == UsageAgent::wire::versionRequest()) {
                    UsageAgent::sendMessage(fds[i].fd, UsageAgent::wire::versionReply(m_script.version));
                } else if (++m_quotaRequests <= m_script.dropQuotaRequests) {
                    ::shutdown(fds[i].fd, SHUT_RDWR);
                } else {
                    UsageAgent::sendMessage(fds[i].fd, UsageAgent::wire::quotaReply(m_script.record));
                }
            }
            std::erase_if(open, [&](int fd) {
                for (const auto& p : fds)
                    if (p.fd == fd && (p.revents & POLLHUP)) {
                        ::close(fd);
                        return true;
                    }
                return false;
            });
        }
        for (int fd : open)
            ::close(fd);
    }

    Script m_script;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_echoes{0};
    std::atomic<int> m_quotaRequests{0};
    std::atomic<bool> m_sawClose{false};
};

class UsageAgentClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = makeFixtureBundle(dir.path());
        for (const char* tool : {"agy-tally", "claude-tally"})
            writeFile(bundle.macOS / tool, "#!/bin/sh\n", 0755);
        writeFile(bundle.macOS / "codex-tally", "#!/bin/sh\n", 0644);
        options.endpoint = UsageAgent::Endpoint{dir / "run"};
        options.mainBundlePath = bundle.appBundle;
        // The stand-in agent is this test binary, signed as the app.
        options.agentIdentifier = UsageControl::appCodeIdentifier();
        // Generous: only the tests of the limits themselves run into them, with a silent agent.
        options.readTimeLimit = 60;
        options.availabilityTimeLimit = 60;
    }

    std::filesystem::path helper(const char* name) const { return bundle.macOS / name; }

    TempDir dir;
    FixtureBundle bundle;
    UsageAgent::ClientOptions options;
};

TEST_F(UsageAgentClientTest, BundledHelperLookup) {
    EXPECT_EQ(UsageAgent::bundledHelperURL("agy-tally", options), helper("agy-tally"));
    EXPECT_FALSE(UsageAgent::bundledHelperURL("tally-agent", options));
    EXPECT_FALSE(UsageAgent::bundledHelperURL("codex-tally", options));  // not executable
    EXPECT_FALSE(UsageAgent::bundledHelperURL("Agy-tally", options));
}

TEST_F(UsageAgentClientTest, DefaultLimits) {
    const UsageAgent::ClientOptions defaults;
    EXPECT_EQ(defaults.readTimeLimit, 12.0);
    EXPECT_EQ(defaults.availabilityTimeLimit, 3.0);
}

TEST_F(UsageAgentClientTest, HelperOutsideTheBundleMakesNoConnection) {
    FakeAgent agent(*options.endpoint, {1, std::string("{}")});
    writeFile(dir / "Application Scripts" / "agy-tally", "#!/bin/sh\n", 0755);
    EXPECT_EQ(UsageAgent::read(dir / "Application Scripts" / "agy-tally", 8192, {}, options).failure,
              QueryFailure::invalidResponse);
    EXPECT_EQ(UsageAgent::read(bundle.macOS / "tally-agent", 8192, {}, options).failure, QueryFailure::invalidResponse);
    EXPECT_EQ(agent.connections(), 0);
    // The same tool through a path that only looks different still counts as the bundled one.
    const auto dotted = bundle.macOS / "." / "agy-tally";
    EXPECT_TRUE(UsageAgent::read(dotted, 8192, {}, options).ok());
}

TEST_F(UsageAgentClientTest, ReplySizeLimits) {
    struct Case {
        std::optional<std::string> record;
        std::int64_t maximum;
        bool ok;
    } cases[] = {
        {std::string(4096, 'x'), 4096, true},
        {std::string(4097, 'x'), 4096, false},
        {std::string(8192, 'x'), 8192, true},
        {std::string(), 4096, false},
        {std::nullopt, 4096, false},
    };
    for (const auto& c : cases) {
        FakeAgent agent(*options.endpoint, {1, c.record});
        const auto result = UsageAgent::read(helper("claude-tally"), c.maximum, {}, options);
        EXPECT_EQ(result.ok(), c.ok) << (c.record ? c.record->size() : -1);
        if (c.ok)
            EXPECT_EQ(result.bytes, c.record);
        else
            EXPECT_EQ(result.failure, QueryFailure::invalidResponse);
        ::unlink(options.endpoint->socketPath().c_str());
    }
}

TEST_F(UsageAgentClientTest, VersionMustBeOne) {
    FakeAgent agent(*options.endpoint, {2, std::string("{}")});
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, options).failure, QueryFailure::invalidResponse);
    EXPECT_FALSE(UsageAgent::isAvailable({}, options));
}

TEST_F(UsageAgentClientTest, AvailableWhenVersionOneArrives) {
    FakeAgent agent(*options.endpoint, {1, std::nullopt});
    EXPECT_TRUE(UsageAgent::isAvailable({}, options));
    EXPECT_EQ(agent.echoedNonces(), 1);
}

TEST_F(UsageAgentClientTest, AgentNotSignedAsTheAgentIsRefused) {
    FakeAgent agent(*options.endpoint, {1, std::string("{}")});
    auto strict = options;
    strict.agentIdentifier.clear();  // the product's demand: signed as the agent
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, strict).failure, QueryFailure::invalidResponse);
    EXPECT_FALSE(UsageAgent::isAvailable({}, strict));
}

// An agent that ends the connection after the quota request without answering (it gave the
// place to another client) is asked once more; a second such end, or a nil answer, is final.
TEST_F(UsageAgentClientTest, AQuotaRequestClosedUnansweredIsAskedOnceMore) {
    const struct {
        int dropped;
        std::optional<std::string> record;
        bool ok;
        int requests;
    } cases[] = {
        {0, std::string("{}"), true, 1},
        {1, std::string("{}"), true, 2},
        {2, std::string("{}"), false, 2},
        {0, std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        FakeAgent agent(*options.endpoint, {1, c.record, false, c.dropped});
        const auto result = UsageAgent::read(helper("claude-tally"), 4096, {}, options);
        EXPECT_EQ(result.ok(), c.ok) << c.dropped;
        if (!c.ok) {
            EXPECT_EQ(result.failure, QueryFailure::invalidResponse) << c.dropped;
        }
        EXPECT_EQ(agent.quotaRequests(), c.requests) << c.dropped;
        ::unlink(options.endpoint->socketPath().c_str());
    }
}

TEST_F(UsageAgentClientTest, SilentAgentTimesOut) {
    FakeAgent agent(*options.endpoint, {1, std::nullopt, true});
    auto quick = options;
    quick.readTimeLimit = 0.3;
    quick.availabilityTimeLimit = 0.2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, quick).failure, QueryFailure::timeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(20));  // not the generous default
    EXPECT_FALSE(UsageAgent::isAvailable({}, quick));
}

// No agent: no folder, no socket, or the socket of an agent that is gone. The read says that no
// agent runs, which the app answers by starting it again.
TEST_F(UsageAgentClientTest, NoAgentMeansUnavailable) {
    auto quick = options;
    quick.connectWindow = 0.2;
    EXPECT_FALSE(UsageAgent::isAvailable({}, quick));
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, quick).failure, QueryFailure::agentNotRunning) << "no folder";
    ASSERT_TRUE(options.endpoint->prepare());
    EXPECT_FALSE(UsageAgent::isAvailable({}, quick));
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, quick).failure, QueryFailure::agentNotRunning) << "no socket";
    {
        // A socket left behind by an agent that was killed: bound, then its listener gone.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        int folder = -1;
        const auto address = UsageAgent::socketAddress(*options.endpoint, folder);
        ASSERT_TRUE(address);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
        ASSERT_EQ(::listen(fd, 4), 0);
        ::close(fd);
        if (folder >= 0)
            ::close(folder);
    }
    ASSERT_TRUE(std::filesystem::exists(options.endpoint->socketPath()));
    EXPECT_FALSE(UsageAgent::isAvailable({}, quick));
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, quick).failure, QueryFailure::agentNotRunning) << "dead socket";
    // An agent that refuses, or answers wrongly, is running: that is another failure.
    ::unlink(options.endpoint->socketPath().c_str());
    FakeAgent agent(*options.endpoint, {2, std::string("{}")});
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, {}, quick).failure, QueryFailure::invalidResponse);
}

TEST_F(UsageAgentClientTest, CancellationEndsTheCallAndClosesTheConnection) {
    FakeAgent agent(*options.endpoint, {1, std::nullopt, true});
    auto cancellation = UsageAgent::Cancellation::make();
    std::thread canceller([&] {
        waitUntil([&] { return agent.connections() == 1; });
        cancellation->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, cancellation, options).failure, QueryFailure::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // not the 60 s limit
    canceller.join();
    EXPECT_TRUE(waitUntil([&] { return agent.sawClientClose(); }));
    // Cancelled before the start: no connection at all.
    EXPECT_EQ(UsageAgent::read(helper("agy-tally"), 8192, cancellation, options).failure, QueryFailure::cancelled);
    EXPECT_FALSE(UsageAgent::isAvailable(cancellation, options));
    EXPECT_EQ(agent.connections(), 1);
}

} // namespace
