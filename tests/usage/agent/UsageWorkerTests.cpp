#include "usage/agent/UsageWorker.h"
#include "usage/control/UsageAgent.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>

using namespace brevold;
using namespace brevold::usage_test;
using namespace brevold::UsageAgent;
using UsageWorker::Failure;

namespace {

class UsageWorkerTest : public ::testing::Test {
protected:
    std::filesystem::path tool(const std::string& name, const std::string& body) {
        const auto path = dir / name;
        writeScript(path, body);
        return path;
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    bool zombieOrGone(pid_t pid) const {
        return !processExists(pid) || readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
    }

    TempDir dir;
};

TEST_F(UsageWorkerTest, ToolGetsTheMarkerLine) {
    const auto result = UsageWorker::read(tool("echo", "head -c 27"), 8192, lifetimeMarker);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.bytes, lifetimeMarker);
    EXPECT_EQ(result.bytes->size(), 27u);
    EXPECT_EQ(result.bytes->back(), '\n');
}

TEST_F(UsageWorkerTest, OutputRules) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::size_t> size;
    } cases[] = {
        {"exactly the limit", "head -c 8192 /dev/zero", 8192},
        {"one byte more", "head -c 8193 /dev/zero", std::nullopt},
        {"standard error only", "echo oops >&2", std::nullopt},
        {"non-zero exit", "echo '{}'; exit 3", std::nullopt},
        {"killed by a signal", "echo '{}'; kill -9 $$", std::nullopt},
        {"nothing at all", "true", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = UsageWorker::read(tool("t", c.body), 8192, lifetimeMarker);
        EXPECT_EQ(result.ok(), c.size.has_value()) << c.what;
        if (c.size) {
            EXPECT_EQ(result.bytes->size(), *c.size) << c.what;
        } else {
            EXPECT_EQ(result.failure, Failure::invalidResponse) << c.what;
        }
    }
}

TEST_F(UsageWorkerTest, WithoutMarkerInputIsTheNullDevice) {
    const auto result = UsageWorker::read(tool("t", "cat; echo done"), 4096, std::nullopt, {}, 120);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.bytes, "done\n");
}

TEST_F(UsageWorkerTest, ToolThatFinishesInTimeSucceeds) {
    const auto result = UsageWorker::read(tool("t", "sleep 0.2; echo late"), 4096, lifetimeMarker, {}, 120);
    EXPECT_EQ(result.bytes, "late\n");
}

TEST_F(UsageWorkerTest, TimeLimitClosesTheLifelineAndTheToolIsReaped) {
    const auto path = tool("t", "echo $$ > " + file("pid") + "; cat > /dev/null; touch " + file("eof"));
    const auto start = std::chrono::steady_clock::now();
    const auto result = UsageWorker::read(path, 4096, lifetimeMarker, {}, 0.3);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.failure, Failure::timeout);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(30));  // the limit, not the tool, ended it
    // Only its input was closed: the tool ends by itself on end of file and leaves no zombie.
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "eof"); }));
    const pid_t pid = std::stoi(readFile(dir / "pid"));
    EXPECT_TRUE(waitUntil([&] { return !processExists(pid); }));
}

TEST_F(UsageWorkerTest, OutputBeyondThePipeBlocksTheToolUntilTheLimit) {
    const auto result = UsageWorker::read(tool("t", "head -c 300000 /dev/zero"), 8192, lifetimeMarker, {}, 0.3);
    EXPECT_EQ(result.failure, Failure::timeout);
}

TEST_F(UsageWorkerTest, CancellationEndsTheRunAtOnce) {
    const auto path = tool("t", "echo $$ > " + file("pid") + "; cat > /dev/null; touch " + file("eof"));
    auto cancellation = Cancellation::make();
    std::thread canceller([&] {
        waitUntil([&] { return std::filesystem::exists(dir / "pid"); });
        cancellation->cancel();
    });
    const auto result = UsageWorker::read(path, 4096, lifetimeMarker, cancellation, 600);
    canceller.join();
    EXPECT_EQ(result.failure, Failure::cancelled);
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "eof"); }));

    // Cancelled before the start: nothing is launched.
    const auto never = tool("never", "touch " + file("started"));
    EXPECT_EQ(UsageWorker::read(never, 4096, lifetimeMarker, cancellation).failure, Failure::cancelled);
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

// What runs is the file that was opened (and verified), even when the path is replaced after.
TEST_F(UsageWorkerTest, RunsTheOpenedFileNotWhatThePathNamesLater) {
    const auto path = tool("t", "echo verified");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    writeScript(dir / "swap", "echo swapped");
    std::filesystem::rename(dir / "swap", path);
    const auto result = UsageWorker::read(fd, path.string(), 4096, lifetimeMarker);
    ::close(fd);
    EXPECT_EQ(result.bytes, "verified\n");
}

TEST_F(UsageWorkerTest, NotExecutableFailsAtLaunch) {
    writeFile(dir / "plain", "#!/bin/sh\necho x\n", 0644);
    const auto result = UsageWorker::read(dir / "plain", 4096, lifetimeMarker);
    EXPECT_EQ(result.failure, Failure::system);
    EXPECT_EQ(result.systemError, EACCES);
}

// A tool must not inherit another run's pipes: if it held the other run's stdin write end, that
// run's tool would never see end of file while this one (or anything it left behind) lives.
TEST_F(UsageWorkerTest, NoDescriptorLeaksBetweenConcurrentRuns) {
    const auto waiting = tool("a", "touch " + file("started-a") + "; cat > /dev/null; touch " + file("eof-a"));
    const auto lingering = tool("b", "sleep 30 > /dev/null 2>&1 < /dev/null & echo $! > " + file("b-child") +
                                         "; for f in /proc/$$/fd/*; do readlink \"$f\"; done");
    std::optional<UsageWorker::Result> first;
    auto cancellation = Cancellation::make();
    std::thread runA([&] { first = UsageWorker::read(waiting, 4096, lifetimeMarker, cancellation, 600); });
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "started-a"); }));
    const auto second = UsageWorker::read(lingering, 8192, lifetimeMarker, {}, 600);
    cancellation->cancel();
    runA.join();
    ASSERT_TRUE(second.ok());
    std::size_t pipes = 0;
    for (auto at = second.bytes->find("pipe:"); at != std::string::npos; at = second.bytes->find("pipe:", at + 1))
        ++pipes;
    EXPECT_EQ(pipes, 2u) << *second.bytes;  // its own stdin and stdout only
    EXPECT_EQ(second.bytes->find("socket:"), std::string::npos);
    EXPECT_EQ(first->failure, Failure::cancelled);
    // The first tool sees end of file although the second one's child still runs.
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "eof-a"); }));
    ::kill(std::stoi(readFile(dir / "b-child")), SIGKILL);
}

TEST_F(UsageWorkerTest, ParallelRunsLeaveNoZombieAndNoDescriptor) {
    const auto quick = tool("quick", "head -c 27");
    const auto slow = tool("slow", "cat > /dev/null");
    UsageWorker::read(quick, 4096, lifetimeMarker);  // first use starts the reaper's thread
    // Tools that earlier tests gave up on may still be ending: the reaper closes their pidfds as it
    // collects them, which would lower the count below a baseline taken now.
    ASSERT_TRUE(waitUntil([] { return openDescriptorCount("anon_inode:[pidfd]") == 0; }))
        << openDescriptorCount("anon_inode:[pidfd]");
    const int descriptorsBefore = openDescriptorCount();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0}, timedOut{0};
    // The slow tools never answer, so only their limit ends them; the quick ones have all the time
    // they need.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            const auto result = UsageWorker::read(i % 2 ? quick : slow, 4096, lifetimeMarker, {}, i % 2 ? 600 : 0.3);
            (result.ok() ? ok : timedOut)++;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 8);
    EXPECT_EQ(timedOut, 8);
    EXPECT_TRUE(waitUntil([] { return childProcesses().empty(); })) << childProcesses().size();
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == descriptorsBefore; })) << openDescriptorCount();
}

} // namespace
