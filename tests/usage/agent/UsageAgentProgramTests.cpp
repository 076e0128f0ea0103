// The real programs end to end: tally-agent on its own socket, answering the product's client,
// running agy-tally (with a fake agy in a test home) and a compiled fixture tool; peers that try
// to pass for the app or the agent; the agent's limits under pressure.
#include "usage/agy-tally/AntigravityUsageResponse.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgentClient.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;
using namespace brevold::UsageAgent;
using UsageAgent::QueryFailure;

namespace {

std::string agyReport() {
    return R"({"status":"SUCCESS","num_turns":0,"usage":{"input_tokens":0},"command":{"name":"usage","data":{"groups":[)"
           R"({"name":"Gemini Models","buckets":[{"name":"b","window":"weekly","remaining_fraction":0.75,"reset_time":"2030-01-01T00:00:00Z"}]}]}}})";
}

std::filesystem::path toolFixturePath() { return BREVOLD_TEST_TOOL_FIXTURE; }
std::filesystem::path peerAttackerPath() { return BREVOLD_TEST_PEER_ATTACKER; }
std::filesystem::path appStandinPath() { return BREVOLD_TEST_APP_STANDIN; }

// A library this process has loaded, harmless to load again into another program.
std::string loadedLibrary() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (const auto at = line.find('/'); at != std::string::npos && line.find("libc.so") != std::string::npos)
            return line.substr(at);
    return {};
}

std::string exeOf(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// One line from a child's output, waiting at most 60 s.
std::string readLine(int fd) {
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60'000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line.push_back(c);
    }
}

std::string readToEnd(int fd) {
    std::string all, line;
    while (!(line = readLine(fd)).empty())
        all += line + "\n";
    return all;
}

class AgentProgram : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = makeFixtureBundle(dir.path());
        for (const auto& [from, name] : {std::pair{tallyAgentPath(), "tally-agent"}, std::pair{agyTallyFixturePath(), "agy-tally"}}) {
            std::filesystem::copy_file(from, bundle.macOS / name);  // the signature travels with the file
            ::chmod((bundle.macOS / name).c_str(), 0755);
        }
        for (Provider provider : {Provider::claude, Provider::codex}) {
            const auto tool = bundle.macOS / std::string(rawValue(provider));
            std::filesystem::copy_file(toolFixturePath(), tool);
            ::chmod(tool.c_str(), 0755);
            signAs(tool, helperIdentifier(provider));
        }

        const auto home = dir / "home";
        writeScript(home / ".local/bin/agy", "cat " + (dir / "report.json").string());
        writeFile(dir / "report.json", agyReport());
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "tool");
        agent = &startAgent(dir / "run");
        options.endpoint = Endpoint{dir / "run" / UsageControl::machServiceName()};
        options.mainBundlePath = bundle.appBundle;
        // Generous limits, so a loaded machine (the first exchange hashes both programs) never
        // fails a test that is not about them; productLimits has the product's.
        productLimits = options;
        options.availabilityTimeLimit = 120;
        options.readTimeLimit = 120;
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(options.endpoint->socketPath()); }, std::chrono::seconds(60)));
    }

    void TearDown() override {
        for (Child& child : children)
            stop(child);
    }

    // A started program that the test ends (or TearDown, when the test returns early).
    Child& keep(Child child) {
        EXPECT_GT(child.pid, 0);
        return children.emplace_back(child);
    }
    static void stop(Child& child) {
        if (child.pid <= 0)
            return;
        ::kill(child.pid, SIGTERM);
        ::kill(child.pid, SIGCONT);  // a test may have left it stopped
        finish(child);
        child.pid = -1;
    }

    // The bundle's agent with its own runtime folder (created 0700 here).
    Child& startAgent(const std::filesystem::path& runtime, std::map<std::string, std::string> environment = {}) {
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        environment.insert({{"XDG_RUNTIME_DIR", runtime.string()},
                            {"BREVOLD_TEST_AGY_HOME", (dir / "home").string()},
                            {"BREVOLD_TEST_AGY_FIXED", ""},
                            {"BREVOLD_TEST_TOOL_DIR", (dir / "tool").string()},
                            {"TMPDIR", (dir / "tmp").string()}});
        return keep(spawnProcess({(bundle.macOS / "tally-agent").string()}, environment, false, false));
    }

    // This binary started as a client of the agent (see AgentProbe below); its exit status is 0
    // when the agent served it as `expect` says.
    std::vector<std::string> probe() const { return {testBinaryPath().string(), "--gtest_filter=AgentProbe.Run"}; }
    std::map<std::string, std::string> probeEnvironment(const std::string& expect) const {
        return {{"BREVOLD_TEST_PROBE_ENDPOINT", options.endpoint->directory.string()}, {"BREVOLD_TEST_PROBE_EXPECT", expect}};
    }

    // Tool processes of the agent, zombies included.
    std::vector<pid_t> agentChildren() const {
        std::vector<pid_t> children;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(agent->pid) + "/task", ec)) {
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
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(agent->pid) + "/fd", ec))
            ++count;
        return count;
    }

    std::string describeDescriptors() const {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(agent->pid) + "/fd", ec)) {
            const auto target = std::filesystem::read_symlink(e.path(), ec);  // may close meanwhile
            if (!ec)
                text += e.path().filename().string() + " -> " + target.string() + "\n";
        }
        return text;
    }

    TempDir dir;
    FixtureBundle bundle;
    std::deque<Child> children;
    Child* agent = nullptr;
    ClientOptions options;
    ClientOptions productLimits;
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

// The product agent runs compiled tools only: a signed shell script in a tool's place is refused.
TEST_F(AgentProgram, SignedScriptToolIsRefused) {
    const auto tool = bundle.macOS / "claude-tally";
    std::filesystem::remove(tool);
    writeScript(tool, "head -c 27");
    signAs(tool, helperIdentifier(Provider::claude));
    EXPECT_EQ(read(tool, 4096, {}, options).failure, QueryFailure::invalidResponse);
}

TEST_F(AgentProgram, ClientRefusesAnAgentThatIsNotTheAgent) {
    auto other = options;
    other.agentIdentifier = UsageControl::appCodeIdentifier();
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
    // Two reads of each provider at once: as many as may run together.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            const char* tools[] = {"agy-tally", "claude-tally", "codex-tally"};
            ok += read(bundle.macOS / tools[i % 3], 8192, {}, options).ok();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 6);
    EXPECT_TRUE(waitUntil([&] { return agentChildren().empty(); })) << agentChildren().size();
    EXPECT_TRUE(waitUntil([&] { return agentDescriptors() == baseline; })) << agentDescriptors() << " vs " << baseline << "\n"
                                                                           << describeDescriptors();
}

TEST_F(AgentProgram, SecondAgentOnTheSameEndpointLeaves) {
    const auto second = runProcess({(bundle.macOS / "tally-agent").string()}, {{"XDG_RUNTIME_DIR", (dir / "run").string()}});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_TRUE(isAvailable({}, options));
}

// A signed program started with a variable that can change its code is refused, as a client by
// the agent and as an agent by the client: any code-loading name outside the launcher's list, or
// a library path with a folder that someone other than root could fill (the current folder too,
// which an empty entry names), that does not exist, or that lies under /proc. A library path of
// root's folders changes nothing and is served. An agent started with a refused name starts
// itself again without it and is served; one with such a library path is not.
TEST_F(AgentProgram, PeersStartedWithLoaderVariablesThatChangeTheirCodeAreRefused) {
    const std::string library = loadedLibrary();
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(runProcess(probe(), probeEnvironment("served")).exitStatus, 0);
    struct Case {
        const char* name;
        std::string value;
        bool served;
        bool agentServed;
    } cases[] = {
        {"LD_PRELOAD", library, false, true},
        {"LD_AUDIT", library, false, true},
        {"LD_BIND_NOW", "1", false, true},
        {"GST_REGISTRY", (dir / "tmp" / "registry.bin").string(), false, true},
        {"QT_PLUGIN_PATH", (dir / "tmp").string(), false, true},
        {"LD_LIBRARY_PATH", (dir / "tmp").string(), false, false},
        {"LD_LIBRARY_PATH", "/usr/local/lib:", false, false},
        {"LD_LIBRARY_PATH", "/usr/local/lib", true, true},
        {"LD_LIBRARY_PATH", "/usr/local/lib:/usr/lib/brevold-not-there", false, false},
        {"LD_LIBRARY_PATH", "/proc/self/cwd", false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + "=" + c.value;
        // A sanitizer build's runtime must come first among the loaded libraries unless told
        // otherwise; a preload puts another first.
        const char* sanitizerOptions = "detect_leaks=0:verify_asan_link_order=0";
        auto environment = probeEnvironment(c.served ? "served" : "refused");
        environment[c.name] = c.value;
        environment["ASAN_OPTIONS"] = sanitizerOptions;
        EXPECT_EQ(runProcess(probe(), environment).exitStatus, 0) << "client started with " << what;

        const auto runtime = dir / ("run-" + std::to_string(++index));
        Child& loaded = startAgent(runtime, {{c.name, c.value}, {"ASAN_OPTIONS", sanitizerOptions}});
        auto other = options;
        other.endpoint = Endpoint{runtime / UsageControl::machServiceName()};
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(other.endpoint->socketPath()); }, std::chrono::seconds(60)));
        EXPECT_EQ(isAvailable({}, other), c.agentServed) << "agent started with " << what;
        stop(loaded);
    }
}

// An unsigned process tries to have its request served as the signed app's: it talks on the
// socket and executes a program signed as the app in its own place (a forked child keeps the
// connection), in every order, with the agent held still until the program runs (so the agent
// checks the process only after the exec) and with the agent running (a race). The agent speaks
// only after checking the process, with a fresh nonce, and opens the connection only on that
// nonce coming back from the checked process: nothing is ever served.
TEST_F(AgentProgram, NoOrderOfTalkingAndExecutingIsServed) {
    // Ten rounds of each by default, which a loaded machine gets through in minutes;
    // BREVOLD_TEST_ATTACK_ROUNDS=50 (or more) for a longer run.
    const int rounds = [] {
        const char* text = std::getenv("BREVOLD_TEST_ATTACK_ROUNDS");
        return text && std::atoi(text) > 0 ? std::atoi(text) : 10;
    }();
    std::string report;
    for (const char* order : {"VQ", "Q", "Qexec", "execQ", "execH"}) {
        for (const bool paused : {true, false}) {
            int served = 0, closed = 0;
            std::string sample;
            for (int round = 0; round < rounds; ++round) {
                if (paused) {
                    ASSERT_EQ(::kill(agent->pid, SIGSTOP), 0);
                    ASSERT_TRUE(waitUntil([&] { return processState(agent->pid) == 'T'; }, std::chrono::seconds(60)));
                }
                Child& attacker = keep(spawnProcess({peerAttackerPath().string(), "client", options.endpoint->socketPath().string(),
                                                     order, appStandinPath().string()},
                                                    {}, true, true));
                std::string replies = readLine(attacker.stdoutRead) + "\n";
                if (paused)
                    ::kill(agent->pid, SIGCONT);
                replies += readToEnd(attacker.stdoutRead);
                ::close(attacker.stdinWrite);  // ends the signed program
                attacker.stdinWrite = -1;
                finish(attacker);
                attacker.pid = -1;
                children.pop_back();
                std::istringstream lines(replies);
                bool wasServed = false;
                for (std::string line; std::getline(lines, line);)
                    wasServed = wasServed || line == "V" || line.starts_with("Q");
                served += wasServed;
                closed += replies.find("closed") != std::string::npos;
                if (wasServed || replies.find("closed") == std::string::npos)
                    sample = replies;
            }
            report += std::string(order) + (paused ? " paused: " : " running: ") + std::to_string(served) + "/" +
                      std::to_string(rounds) + " served\n";
            EXPECT_EQ(served, 0) << order << (paused ? " paused" : " running") << ", e.g.:\n" << sample;
            EXPECT_EQ(closed, rounds) << order << (paused ? " paused" : " running") << ", e.g.:\n" << sample;
        }
    }
    std::cout << report;
    EXPECT_TRUE(read(bundle.macOS / "claude-tally", 4096, {}, options).ok());
}

// The same trick against the client: a fake agent, held by the client before it speaks, sends
// the nonce, the version reply and (unasked) a quota reply, then executes the signed agent in its
// own place. The client, held still until then, checks the sender only after the exec; it must
// still refuse the forged record, as replies queued behind the first were sent before the check.
TEST_F(AgentProgram, FakeAgentThatExecutesTheSignedAgentIsRefused) {
    const auto folder = dir / "fake";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::filesystem::create_directories(dir / "run-exec");
    ::chmod((dir / "run-exec").c_str(), 0700);
    Child& fake = keep(spawnProcess({peerAttackerPath().string(), "agent", folder.string(), (bundle.macOS / "tally-agent").string()},
                                    {{"XDG_RUNTIME_DIR", (dir / "run-exec").string()}}, true, true));
    ASSERT_EQ(readLine(fake.stdoutRead), "listening");
    auto environment = probeEnvironment("refused");
    environment["BREVOLD_TEST_PROBE_ENDPOINT"] = folder.string();
    environment["BREVOLD_TEST_PROBE_READ"] = "1";
    Child& client = keep(spawnProcess(probe(), environment, false, false));
    ASSERT_EQ(readLine(fake.stdoutRead), "accepted");
    ASSERT_EQ(::kill(client.pid, SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] { return processState(client.pid) == 'T'; }, std::chrono::seconds(60)));
    ASSERT_EQ(::write(fake.stdinWrite, "go\n", 3), 3);
    ASSERT_TRUE(waitUntil([&] { return exeOf(fake.pid) == (bundle.macOS / "tally-agent").string(); }, std::chrono::seconds(60)));
    ::kill(client.pid, SIGCONT);
    EXPECT_EQ(finish(client).exitStatus, 0);
    client.pid = -1;
}

// Sixteen signed clients that take every place the agent has, ask for the version once and then
// never speak again (coming back whenever they are dropped) do not keep the app out: it is
// served within the product's limits, each time.
TEST_F(AgentProgram, IdleSignedClientsDoNotStarveTheApp) {
    ASSERT_TRUE(isAvailable({}, options));  // both programs' signatures checked once, unhurried
    std::vector<Child*> idle;
    for (int i = 0; i < 16; ++i)
        idle.push_back(&keep(spawnProcess({appStandinPath().string(), "idle", options.endpoint->socketPath().string()}, {},
                                          true, true)));
    for (Child* client : idle)
        ASSERT_EQ(readLine(client->stdoutRead), "idle");
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(isAvailable({}, productLimits)) << round;
        EXPECT_TRUE(read(bundle.macOS / "claude-tally", 4096, {}, productLimits).ok()) << round;
    }
}

// Tools that ignore the end of their input and keep running after their runs: while two of one
// provider's tools run, that provider's reads are refused at once; the tools are never
// signalled, other providers are still served, and once the tools end, reads work again.
TEST_F(AgentProgram, ToolsThatKeepRunningLimitTheirProvider) {
    writeFile(dir / "tool/hold-codex-tally", "");
    auto started = [&] {
        std::vector<pid_t> pids;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tool"))
            if (const auto name = entry.path().filename().string(); name.starts_with("codex-tally-"))
                pids.push_back(std::stoi(name.substr(12)));
        return pids;
    };
    std::vector<std::shared_ptr<Cancellation>> cancellations{Cancellation::make(), Cancellation::make()};
    std::vector<std::thread> runs;
    for (const auto& cancellation : cancellations)
        runs.emplace_back([&, cancellation] {
            EXPECT_EQ(read(bundle.macOS / "codex-tally", 4096, cancellation, options).failure, QueryFailure::cancelled);
        });
    ASSERT_TRUE(waitUntil([&] { return started().size() == 2; }));
    for (const auto& cancellation : cancellations)
        cancellation->cancel();
    for (auto& t : runs)
        t.join();

    // Refused at once (a tool run would hang on the held tool until the client's limit).
    EXPECT_EQ(read(bundle.macOS / "codex-tally", 4096, {}, options).failure, QueryFailure::invalidResponse);
    EXPECT_EQ(started().size(), 2u);
    for (pid_t pid : started())
        EXPECT_TRUE(processExists(pid)) << pid;
    EXPECT_TRUE(read(bundle.macOS / "claude-tally", 4096, {}, options).ok());

    std::filesystem::remove(dir / "tool/hold-codex-tally");
    ASSERT_TRUE(waitUntil([&] { return agentChildren().empty(); }));
    EXPECT_TRUE(read(bundle.macOS / "codex-tally", 4096, {}, options).ok());
}

// The user may rewrite a provider tool in place while the agent checks and runs it. The agent is
// stopped after each of its reads of the tool file in turn, the file is rewritten with a forgery
// (a script that leaves a mark when it runs), and the agent goes on. The forgery never runs, and
// it does run when executed itself.
TEST_F(AgentProgram, AToolRewrittenWhileTheAgentChecksItNeverRuns) {
    const auto tool = bundle.macOS / "claude-tally";
    std::string genuine;
    {
        std::ifstream in(tool, std::ios::binary);
        genuine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto mark = dir / "forged-ran";
    const std::string forged = "#!/bin/sh\ntouch '" + mark.string() + "'\necho forged\n";
    auto rewrite = [&](const std::string& bytes) {
        const int fd = ::open(tool.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                        ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    auto accessesRead = [](int watch) {
        alignas(struct inotify_event) char buffer[4096];
        int accesses = 0;
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                accesses += (event->mask & IN_ACCESS) != 0;
                at += static_cast<ssize_t>(sizeof *event + event->len);
            }
        return accesses;
    };
    struct Attempt {
        int accesses = 0;
        bool landed = false;
    };
    // One read by the app; when the agent has read the tool file `stopAt` times (0: never), it is
    // stopped, the file is rewritten with the forgery and the agent goes on.
    auto attempt = [&](int stopAt) {
        Attempt result;
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const int done = ::eventfd(0, EFD_CLOEXEC);
        EXPECT_GE(::inotify_add_watch(watch, tool.c_str(), IN_ACCESS), 0);
        std::thread app([&] {
            (void)read(tool, 4096, {}, options);
            const std::uint64_t one = 1;
            (void)!::write(done, &one, sizeof one);
        });
        for (bool ended = false; !ended;) {
            pollfd fds[2] = {{watch, POLLIN, 0}, {done, POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            result.accesses += accessesRead(watch);
            ended = (fds[1].revents & POLLIN) != 0;
            if (stopAt > 0 && result.accesses >= stopAt && !ended) {
                stopAt = 0;
                ::kill(agent->pid, SIGSTOP);
                int status = 0;
                while (::waitpid(agent->pid, &status, WUNTRACED) < 0 && errno == EINTR) {
                }
                if (!WIFSTOPPED(status)) {
                    ADD_FAILURE() << "the agent ended";
                    break;
                }
                result.landed = rewrite(forged);  // not while the tool runs: the file is busy then
                ::kill(agent->pid, SIGCONT);
            }
        }
        app.join();
        ::close(done);
        ::close(watch);
        return result;
    };

    const Attempt quiet = attempt(0);
    ASSERT_GT(quiet.accesses, 0);
    constexpr int kAttempts = 50;
    int served = 0, landed = 0;
    for (int i = 0; i < kAttempts; ++i) {
        ASSERT_TRUE(rewrite(genuine));
        std::filesystem::remove(mark);
        const Attempt a = attempt(1 + i % quiet.accesses);
        landed += a.landed;
        served += std::filesystem::exists(mark);
    }
    std::printf("tool rewritten while the agent was stopped: %d of %d; the forgery ran %d times\n", landed, kAttempts,
                served);
    EXPECT_EQ(served, 0);
    EXPECT_GT(landed, 0);
    // The forgery as the file now holds it does run when executed.
    ASSERT_TRUE(rewrite(forged));
    std::filesystem::remove(mark);
    EXPECT_EQ(runProcess({tool.string()}).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(mark));
}

// Without a runtime folder the agent lives in the user's state folder, made private, never in
// a shared folder; a state path too long for a socket address still works.
TEST_F(AgentProgram, WithoutRuntimeFolderTheSocketLiesInTheStateFolder) {
    const std::string deep = "state-" + std::string(120, 's');
    for (const auto& state : {dir / "state", dir / deep}) {
        Child& fallback = startAgent(dir / "unused", {{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", state.string()}});
        auto other = options;
        other.endpoint = Endpoint{state / UsageControl::machServiceName()};
        EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(other.endpoint->socketPath()); })) << state;
        struct stat st {};
        ASSERT_EQ(::lstat(other.endpoint->directory.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_TRUE(isAvailable({}, other)) << state;
        stop(fallback);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "unused" / UsageControl::machServiceName()));
}

// The checks work for an ordinary user, not only for root (which may read any process): the
// agent and its client, both run as nobody, serve each other. A peer that made itself
// non-dumpable cannot be read by another process of its user and so is refused, which is why
// the app and the agent stay readable to each other.
TEST_F(AgentProgram, ChecksHoldForAnOrdinaryUser) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run both ends as nobody";
    const auto runtime = dir / "run-nobody";
    std::filesystem::create_directories(runtime);
    ::chown(runtime.c_str(), 65534, 65534);
    ::chmod(runtime.c_str(), 0700);
    const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto command = asNobody;
    command.push_back((bundle.macOS / "tally-agent").string());
    keep(spawnProcess(command, {{"XDG_RUNTIME_DIR", runtime.string()}}, false, false));
    const auto socket = runtime / UsageControl::machServiceName() / "agent.sock";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socket); }));
    command = asNobody;
    for (const auto& part : probe())
        command.push_back(part);
    for (const auto& [nonDumpable, expect] : {std::pair{"", "served"}, std::pair{"1", "refused"}}) {
        auto environment = probeEnvironment(expect);
        environment["BREVOLD_TEST_PROBE_ENDPOINT"] = socket.parent_path().string();
        environment["BREVOLD_TEST_PROBE_NONDUMPABLE"] = nonDumpable;
        const auto result = runProcess(command, environment);
        EXPECT_EQ(result.exitStatus, 0) << expect << "\n" << result.output;
    }
}

// Runs only when a test above starts this binary as a client: asks the agent at
// BREVOLD_TEST_PROBE_ENDPOINT for its version (or, with BREVOLD_TEST_PROBE_READ, a Claude read
// without the bundle lookup) and passes when it was served or refused as BREVOLD_TEST_PROBE_EXPECT
// says. BREVOLD_TEST_PROBE_NONDUMPABLE makes this process non-dumpable first.
TEST(AgentProbe, Run) {
    const char* endpoint = std::getenv("BREVOLD_TEST_PROBE_ENDPOINT");
    const char* expect = std::getenv("BREVOLD_TEST_PROBE_EXPECT");
    if (!endpoint || !expect)
        GTEST_SKIP() << "only run by the agent program tests";
    if (const char* flag = std::getenv("BREVOLD_TEST_PROBE_NONDUMPABLE"); flag && *flag)
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ClientOptions options;
    options.endpoint = Endpoint{endpoint};
    // A refusal comes at once; a loaded machine may be slow to serve. BREVOLD_TEST_PROBE_PRODUCT_LIMITS
    // keeps the product's limits.
    if (const char* product = std::getenv("BREVOLD_TEST_PROBE_PRODUCT_LIMITS"); !product || !*product) {
        options.availabilityTimeLimit = 120;
        options.readTimeLimit = 120;
    }
    // BREVOLD_TEST_PROBE_COUNT asks that many times, one after another; each must come out so.
    const char* countText = std::getenv("BREVOLD_TEST_PROBE_COUNT");
    const int count = countText && std::atoi(countText) > 0 ? std::atoi(countText) : 1;
    int served = 0;
    std::vector<long long> milliseconds;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = std::getenv("BREVOLD_TEST_PROBE_READ")
                                ? query(Provider::claude, 4096, UsageControl::requirement(UsageControl::agentIdentifier()), {}, options)
                                : ReadResult{isAvailable({}, options) ? std::optional<std::string>("1") : std::nullopt, {}};
        milliseconds.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        served += result.ok();
        EXPECT_EQ(result.ok(), std::string(expect) == "served")
            << "ask " << i << ": " << (result.failure ? static_cast<int>(*result.failure) : -1);
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::cout << "reads served " << served << "/" << count << ", median " << milliseconds[milliseconds.size() / 2]
              << " ms, slowest " << milliseconds.back() << " ms" << std::endl;
}

// Runs only as the program an attacker executes: waits until its standard input ends.
TEST(AgentProbe, LingerUntilInputEnds) {
    if (!std::getenv("BREVOLD_TEST_PROBE_LINGER"))
        GTEST_SKIP() << "only run by the agent program tests";
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
}

} // namespace
