// Benchmarks of the usage machinery, with the real programs:
//  1. quota round trip through tally-agent with a tool that answers at once (goal: median <= 10 ms),
//     and the availability check alone;
//  2. 16 parallel queries of one provider: served while at most two of its tools run, the others
//     refused at once; no zombie and no leaked descriptor in the agent;
//  3. agy-tally with an agy that hangs: "unavailable" after 9.0 to 9.3 s; with an agy that ignores
//     SIGTERM: the stop sequence; with an agy that answers at once: agy-tally's own overhead.
#include "platform/codesign/CodeSignature.h"
#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgentClient.h"
#include "usage/control/UsageControl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// spawn() starts from this process's own environment, so the programs under test see the same PATH
// and locale as the bench.
extern char** environ;

using namespace brevold;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The mode is set with chmod after writing, since the umask would trim a mode given at creation.
// The temporary stream closes at the end of its statement, so a script is complete and no longer
// open for writing when it is run.
void writeText(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Starts argv[0], which must be a path because posix_spawn does not search PATH, with stdin on
// /dev/null and, if stdoutFd is given, stdout on that descriptor. The caller reaps the returned
// process with waitpid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int stdoutFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The pointer arrays refer into args and env, so neither may change between here and
    // posix_spawn. Both arrays must end in a null pointer.
    std::vector<char*> a, e;
    std::vector<std::string> args = argv;
    for (auto& s : args)
        a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env)
        e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order they are added. The dup2 has to come before
    // the close from 3 up, which would otherwise close its source. It also yields a descriptor 1
    // without close-on-exec, so an O_CLOEXEC pipe end still works as stdout.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Given /proc/<pid>/fd this is the number of descriptors the process has open.
std::size_t countEntries(const std::string& path) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(path))
        ++n;
    return n;
}

// Returns one state letter per direct child of the process. The kernel lists children under the
// thread that created them, so every thread's list is read.
std::vector<std::string> childStates(pid_t parent) {
    std::vector<std::string> states;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
        std::ifstream in(task.path() / "children");
        pid_t pid;
        while (in >> pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The second field is the program name in parentheses and may itself hold spaces or
            // parentheses, so the search runs from the end. In "412 (claude-tally) S 400" the
            // letter two places after the last ")" is "S". A child that vanished in between leaves
            // an empty line and counts as "?".
            const auto close = line.rfind(')');
            states.push_back(close == std::string::npos ? "?" : line.substr(close + 2, 1));
        }
    }
    return states;
}

void agentBenchmarks(const std::filesystem::path& root) {
    const auto app = root / "Brevold.app";
    const auto macOS = app / "Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS";
    std::filesystem::create_directories(macOS);
    // Sets every folder from MacOS up to and including root to 0755, whatever the umask gave them;
    // the loop stops at root's parent.
    for (auto p = macOS; p != root.parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    std::filesystem::copy_file(BREVOLD_BENCH_TALLY_AGENT, macOS / "tally-agent");
    std::filesystem::copy_file(BREVOLD_BENCH_INSTANT_TOOL, macOS / "claude-tally");
    ::chmod((macOS / "tally-agent").c_str(), 0755);
    ::chmod((macOS / "claude-tally").c_str(), 0755);
    const auto key = codesign::readSecretKey(BREVOLD_BENCH_TEAM_KEY);
    // Signs the copy in the bundle, under the identifier of the claude provider, before the agent
    // is started and asked to run it.
    codesign::signFile(macOS / "claude-tally", *key,
                       {BREVOLD_BENCH_TEAM, UsageAgent::helperIdentifier(UsageAgent::Provider::claude), 0});
    const auto run = root / "run";
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    const pid_t agent = spawn({(macOS / "tally-agent").string()}, {"XDG_RUNTIME_DIR=" + run.string()});

    UsageAgent::ClientOptions options;
    // The endpoint lies in the folder handed to the agent as XDG_RUNTIME_DIR, so client and agent
    // meet in the scratch folder and not in the user's own runtime folder.
    options.endpoint = UsageAgent::Endpoint{run / UsageControl::machServiceName()};
    options.mainBundlePath = app;
    // spawn() returns before the agent has set up its socket, so the first request waits for the
    // path to appear.
    while (!std::filesystem::exists(options.endpoint->socketPath()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto helper = macOS / "claude-tally";

    for (int i = 0; i < 20; ++i)  // warm-up (the agent's cache of this program's signature)
        UsageAgent::read(helper, 4096, {}, options);
    // Times 300 calls one after another. A call that returns false is counted as a failure, and
    // its time stays among the samples.
    auto measure = [&](const char* what, auto call) {
        std::vector<double> samples;
        int failures = 0;
        for (int i = 0; i < 300; ++i) {
            const auto start = Clock::now();
            failures += !call();
            samples.push_back(ms(Clock::now() - start));
        }
        // The percentiles are read by index from the sorted samples: 150 for the median, 270 for
        // p90 and 297 for p99.
        std::sort(samples.begin(), samples.end());
        std::printf("%-40s median %6.2f ms   p90 %6.2f ms   p99 %6.2f ms   failures %d/300\n", what,
                    samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples[samples.size() * 99 / 100],
                    failures);
    };
    measure("quota round trip (tool answers at once)", [&] { return UsageAgent::read(helper, 4096, {}, options).ok(); });
    measure("availability check", [&] { return UsageAgent::isAvailable({}, options); });

    // Gives the agent time to finish with the earlier requests, so their descriptors do not raise
    // the count taken before the burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t fdsBefore = countEntries("/proc/" + std::to_string(agent) + "/fd");
    std::atomic<int> ok{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // The threads add to ok at the same time, which is why it is atomic.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] { ok += UsageAgent::read(helper, 4096, {}, options).ok(); });
    for (auto& t : threads)
        t.join();
    const double wall = ms(Clock::now() - start);
    // Without this pause, tools and connections still being wound down would look like leaks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t fdsAfter = countEntries("/proc/" + std::to_string(agent) + "/fd");
    const auto children = childStates(agent);
    const auto zombies = std::count(children.begin(), children.end(), "Z");
    std::printf("16 parallel queries: %d/16 served, the rest refused, in %.1f ms; agent children left %zu (zombies %ld); "
                "agent descriptors %zu before, %zu after\n",
                ok.load(), wall, children.size(), static_cast<long>(zombies), fdsBefore, fdsAfter);
    ::kill(agent, SIGTERM);
    // Waits until the agent has ended, so that main() does not delete the folder under a running
    // process.
    int status = 0;
    ::waitpid(agent, &status, 0);
}

struct AgyRun {
    double seconds;
    std::string output;
};

// Installs agyBody as the shell script ~/.local/bin/agy of a scratch home, runs agy-tally against
// that home and collects its stdout. Each call overwrites the script of the one before.
AgyRun runAgyTally(const std::filesystem::path& root, const std::string& agyBody) {
    const auto home = root / "home";
    writeText(home / ".local/bin/agy", "#!/bin/sh\n" + agyBody + "\n", 0755);
    std::filesystem::create_directories(root / "tmp");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    const auto start = Clock::now();
    const pid_t pid = spawn({BREVOLD_BENCH_AGY_TALLY_FIXTURE},
                            {"BREVOLD_TEST_AGY_HOME=" + home.string(), "BREVOLD_TEST_AGY_FIXED=",
                             "TMPDIR=" + (root / "tmp").string()},
                            out[1]);
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    // The parent's write end is already closed, so read() returns 0 once the last process holding
    // the pipe has ended. Reading before waitpid keeps a child from blocking on a full pipe.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {ms(Clock::now() - start) / 1000.0, output};
}

void agyTallyBenchmarks(const std::filesystem::path& root) {
    const std::string report =
        R"({"status":"SUCCESS","num_turns":0,"usage":{"input_tokens":0},"command":{"name":"usage","data":{"groups":[]}}})";
    writeText(root / "report.json", report, 0644);
    std::vector<double> direct, through;
    // Both variants run in turn within one loop, so a change in machine load affects them alike.
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        // The control runs the same cat through /bin/sh, as the fake agy does, so the difference
        // of the medians is what agy-tally adds.
        const pid_t pid = spawn({"/bin/sh", "-c", "cat " + (root / "report.json").string() + " > /dev/null"}, {});
        int status = 0;
        ::waitpid(pid, &status, 0);
        direct.push_back(ms(Clock::now() - start));
        through.push_back(runAgyTally(root, "cat " + (root / "report.json").string()).seconds * 1000);
    }
    std::sort(direct.begin(), direct.end());
    std::sort(through.begin(), through.end());
    std::printf("agy-tally with an agy answering at once: median %.2f ms (the fake agy alone: %.2f ms), overhead %.2f ms\n",
                through[10], direct[10], through[10] - direct[10]);

    for (int i = 0; i < 3; ++i) {
        // The script sleeps far longer than the 9 s deadline, so the time shown comes from
        // agy-tally giving up and not from the script ending.
        const auto hang = runAgyTally(root, "sleep 30");
        std::printf("agy-tally with a hanging agy: %.3f s, printed %s", hang.seconds, hang.output.c_str());
    }
    // An ignored signal stays ignored in the programs a shell starts, so the sleeps disregard
    // SIGTERM as well as the shell.
    const auto stubborn = runAgyTally(root, "trap '' TERM\nsleep 30 & wait; sleep 30");
    std::printf("agy-tally with an agy ignoring SIGTERM: %.3f s (deadline 9 s + stop sequence), printed %s",
                stubborn.seconds, stubborn.output.c_str());
}

} // namespace

int main(int argc, char** argv) {
    std::string pattern = "/tmp/brevold-usage-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path root = pattern;
    // Without an argument both sections run; "agent" or "agy" picks one. Each has its own
    // subfolder of root.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "agent")
        agentBenchmarks(root / "agent");
    if (only.empty() || only == "agy")
        agyTallyBenchmarks(root / "agy");
    std::filesystem::remove_all(root);
    return 0;
}
