// The real programs end to end: tally-agent on its own socket, answering the product's client,
// running agy-tally (with a fake agy in a test home) and a script tool.
#include "usage/agy-tally/AntigravityUsageResponse.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgentClient.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace brevold;
using namespace brevold::usage_test;
using namespace brevold::UsageAgent;

namespace {

std::string agyReport() {
    return R"({"status":"SUCCESS","num_turns":0,"usage":{"input_tokens":0},"command":{"name":"usage","data":{"groups":[)"
           R"({"name":"Gemini Models","buckets":[{"name":"b","window":"weekly","remaining_fraction":0.75,"reset_time":"2030-01-01T00:00:00Z"}]}]}}})";
}

class AgentProgram : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = makeFixtureBundle(dir.path());
        for (const auto& [from, name] : {std::pair{tallyAgentPath(), "tally-agent"}, std::pair{agyTallyFixturePath(), "agy-tally"}}) {
            std::filesystem::copy_file(from, bundle.macOS / name);  // the signature travels with the file
            ::chmod((bundle.macOS / name).c_str(), 0755);
        }
        writeScript(bundle.macOS / "claude-tally", "head -c 27");
        signAs(bundle.macOS / "claude-tally", helperIdentifier(Provider::claude));

        const auto home = dir / "home";
        writeScript(home / ".local/bin/agy", "cat " + (dir / "report.json").string());
        writeFile(dir / "report.json", agyReport());
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);

        agent = spawnProcess({(bundle.macOS / "tally-agent").string()},
                             {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                              {"BREVOLD_TEST_AGY_HOME", home.string()},
                              {"BREVOLD_TEST_AGY_FIXED", ""},
                              {"TMPDIR", (dir / "tmp").string()}},
                             false, false);
        ASSERT_GT(agent.pid, 0);
        options.endpoint = Endpoint{dir / "run" / UsageControl::machServiceName()};
        options.mainBundlePath = bundle.appBundle;
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(options.endpoint->socketPath()); }));
    }

    void TearDown() override {
        ::kill(agent.pid, SIGTERM);
        finish(agent);
    }

    // Tool processes of the agent, zombies included.
    std::vector<pid_t> agentChildren() const {
        std::vector<pid_t> children;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(agent.pid) + "/task", ec)) {
            std::ifstream in(task.path() / "children");
            pid_t pid;
            while (in >> pid)
                children.push_back(pid);
        }
        return children;
    }
    int agentDescriptors() const {
        int count = 0;
        std::error_code ec;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(agent.pid) + "/fd", ec))
            ++count;
        return count;
    }

    std::string describeDescriptors() const {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(agent.pid) + "/fd", ec)) {
            const auto target = std::filesystem::read_symlink(e.path(), ec);  // may close meanwhile
            if (!ec)
                text += e.path().filename().string() + " -> " + target.string() + "\n";
        }
        return text;
    }

    TempDir dir;
    FixtureBundle bundle;
    Child agent;
    ClientOptions options;
};

TEST_F(AgentProgram, AnswersTheClientWithPinnedSignature) {
    EXPECT_TRUE(isAvailable({}, options));
    const auto marker = read(bundle.macOS / "claude-tally", 4096, {}, options);
    ASSERT_TRUE(marker.ok());
    EXPECT_EQ(*marker.bytes, lifetimeMarker);

    const auto agy = read(bundle.macOS / "agy-tally", 8192, {}, options);
    ASSERT_TRUE(agy.ok());
    ASSERT_EQ(agy.bytes->back(), '\n');
    const auto response = AntigravityUsageResponse::decode(*agy.bytes);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, AntigravityUsageResponse::Status::available);
    EXPECT_EQ(response->quota->groups.at(0).name, "Gemini 모델");
    EXPECT_EQ(response->quota->groups.at(0).windows.at(0).name, "주간");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

TEST_F(AgentProgram, ClientRefusesAnAgentThatIsNotTheAgent) {
    auto other = options;
    other.agentIdentifier = UsageControl::appBundleIdentifier();
    EXPECT_FALSE(isAvailable({}, other));
}

TEST_F(AgentProgram, ParallelQueriesLeaveNoZombieAndNoDescriptor) {
    ASSERT_TRUE(isAvailable({}, options));
    // Idle: no tool running and only the listening socket open (the check's connection closed).
    ASSERT_TRUE(waitUntil([&] {
        const auto text = describeDescriptors();
        return agentChildren().empty() && text.find("socket:") == text.rfind("socket:");
    }));
    const int baseline = agentDescriptors();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            const char* tool = i % 2 ? "claude-tally" : "agy-tally";
            ok += read(bundle.macOS / tool, 8192, {}, options).ok();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 16);
    EXPECT_TRUE(waitUntil([&] { return agentChildren().empty(); })) << agentChildren().size();
    EXPECT_TRUE(waitUntil([&] { return agentDescriptors() == baseline; })) << agentDescriptors() << " vs " << baseline << "\n"
                                                                           << describeDescriptors();
}

TEST_F(AgentProgram, SecondAgentOnTheSameEndpointLeaves) {
    const auto second = runProcess({(bundle.macOS / "tally-agent").string()}, {{"XDG_RUNTIME_DIR", (dir / "run").string()}});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_TRUE(isAvailable({}, options));
}

} // namespace
