// The Claude, Antigravity and Codex stores against tally-agent on a private socket (the fixture
// build that also runs script tools), running signed provider tools of a fixture bundle: agy-tally
// with a fake agy, and script tools for Claude and Codex that print a record from a template the test writes
// ("NOW2001" and "NOWUNIX" become the current time when the tool runs).
#include "UsageFixtures.h"

#include "usage/control/AgentChannel.h"
#include "usage/control/UsageControl.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

#ifndef BREVOLD_TEST_TIME_SCALE
#define BREVOLD_TEST_TIME_SCALE 1
#endif

using namespace brevold;
using namespace brevold::usage_fixtures;
using namespace brevold::usage_test;
using Problem = UsageQuotaProblem;

namespace {

class AgentStores : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        application();
        shared = new Shared;
        auto& s = *shared;
        s.bundle = makeFixtureBundle(s.dir.path());
        for (const auto& [from, name] : {std::pair{tallyAgentFixturePath(), "tally-agent"}, std::pair{agyTallyFixturePath(), "agy-tally"}}) {
            std::filesystem::copy_file(from, s.bundle.macOS / name);
            ::chmod((s.bundle.macOS / name).c_str(), 0755);
        }
        for (const auto& [tool, provider] : {std::pair{"claude-tally", UsageAgent::Provider::claude},
                                             std::pair{"codex-tally", UsageAgent::Provider::codex}}) {
            const auto templ = s.dir / (std::string(tool) + ".template");
            writeScript(s.bundle.macOS / tool,
                        "t=" + templ.string() + "\n"
                        "if [ -f \"$t.sleep\" ]; then sleep 30; fi\n"
                        "now=$(date +%s)\n"
                        "sed \"s/NOW2001/$((now - 978307200))/g; s/NOWUNIX/$now/g\" \"$t\"");
            signAs(s.bundle.macOS / tool, UsageAgent::helperIdentifier(provider));
        }
        s.home = s.dir / "home";
        writeScript(s.home / ".local/bin/agy", "cat " + (s.dir / "agy-report.json").string() + "\nexit $(cat " +
                                                   (s.dir / "agy-exit").string() + " 2>/dev/null || echo 0)");
        std::filesystem::create_directories(s.dir / "tmp");
        std::filesystem::create_directories(s.dir / "run");
        ::chmod((s.dir / "run").c_str(), 0700);
        startAgent();
        s.access.options.endpoint = UsageAgent::Endpoint{s.dir / "run" / UsageControl::machServiceName()};
        s.access.options.mainBundlePath = s.bundle.appBundle;
        // Long enough for a loaded machine to run a tool through the agent; the hung tool's row
        // waits it out once.
        s.access.options.readTimeLimit = 8.0 * BREVOLD_TEST_TIME_SCALE;
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(s.access.options.endpoint->socketPath()); }));
    }

    // The agent as the service manager starts it.
    static void startAgent() {
        auto& s = *shared;
        s.agent = spawnProcess({(s.bundle.macOS / "tally-agent").string()},
                               {{"XDG_RUNTIME_DIR", (s.dir / "run").string()},
                                {"BREVOLD_TEST_AGY_HOME", s.home.string()},
                                {"BREVOLD_TEST_AGY_FIXED", ""},
                                {"TMPDIR", (s.dir / "tmp").string()}},
                               false, false);
    }
    // Killed as a crash or the OOM killer would: its socket stays behind, with nobody listening.
    static void killAgent() {
        ::kill(shared->agent.pid, SIGKILL);
        finish(shared->agent);
    }

    static void TearDownTestSuite() {
        ::kill(shared->agent.pid, SIGTERM);
        finish(shared->agent);
        delete shared;
    }

    void SetUp() override {
        defaults = freshDefaults();
        setTemplate("claude-tally", "");
        setTemplate("codex-tally", "");
        std::filesystem::remove(shared->dir / "claude-tally.template.sleep");
        std::filesystem::remove(shared->dir / "codex-tally.template.sleep");
    }

    static void setTemplate(const std::string& tool, const std::string& text) {
        std::ofstream(shared->dir / (tool + ".template"), std::ios::trunc) << text;
    }
    static void hang(const std::string& tool) { std::ofstream(shared->dir / (tool + ".template.sleep")) << "x"; }
    static void setAgyReport(const std::string& report, int exitStatus = 0) {
        std::ofstream(shared->dir / "agy-report.json", std::ios::trunc) << report;
        std::ofstream(shared->dir / "agy-exit", std::ios::trunc) << exitStatus;
    }

    template <typename Store> void refreshAndWait(Store& store) {
        store.refresh();
        ASSERT_TRUE(store.isRefreshing());
        ASSERT_TRUE(processUntil([&] { return !store.isRefreshing(); }));
    }

    struct Shared {
        TempDir dir;
        FixtureBundle bundle;
        std::filesystem::path home;
        Child agent;
        UsageAgentAccess access;
    };
    static inline Shared* shared = nullptr;
    std::shared_ptr<Defaults> defaults;
};

std::string claudeTemplate(const std::string& status, bool withQuota = true, const std::string& observed = "NOW2001") {
    if (!withQuota)
        return R"({"status":")" + status + R"("})";
    return R"({"status":")" + status + R"(","quota":{"observedAt":)" + observed +
           R"(,"refreshConfirmed":true,"windows":[{"id":"five-hour","title":"5시간","remainingFraction":0.25}]}})";
}

} // namespace

TEST_F(AgentStores, ClaudeOutcomes) {
    defaults->setValue(ClaudeUsageStore::enableKey, true);
    ClaudeUsageStore store(defaults.get(), {}, shared->access);
    ASSERT_TRUE(store.isEnabled());
    ASSERT_TRUE(store.hasHelper());

    const auto establish = [&] {
        setTemplate("claude-tally", claudeTemplate("available"));
        refreshAndWait(store);
        ASSERT_TRUE(store.lastQuota());
        ASSERT_FALSE(store.problem());
        EXPECT_EQ(store.lastQuota()->windows.at(0).remainingFraction, 0.25);
    };
    struct Row {
        const char* name;
        std::function<void()> arrange;
        bool quotaKept;
        Problem problem;
    };
    const Row rows[] = {
        {"signedOut", [] { setTemplate("claude-tally", claudeTemplate("signedOut", false)); }, false, Problem::signedOut},
        {"noQuota", [] { setTemplate("claude-tally", claudeTemplate("noQuota", false)); }, false, Problem::noQuota},
        {"cliUnavailable", [] { setTemplate("claude-tally", claudeTemplate("cliUnavailable", false)); }, true, Problem::cliUnavailable},
        {"unavailable", [] { setTemplate("claude-tally", claudeTemplate("unavailable", false)); }, true, Problem::unavailable},
        {"dated 61 s back", [] { setTemplate("claude-tally", claudeTemplate("available", true, "$((now - 978307200 - 61))")); },
         true, Problem::unavailable},
        {"4096 bytes", [] { setTemplate("claude-tally", R"({"status":"noQuota","pad":")" + std::string(4096 - 29, 'x') + "\"}"); },
         false, Problem::noQuota},
        {"4097 bytes", [] { setTemplate("claude-tally", R"({"status":"noQuota","pad":")" + std::string(4097 - 29, 'x') + "\"}"); },
         true, Problem::unavailable},
        {"not JSON", [] { setTemplate("claude-tally", "hello"); }, true, Problem::unavailable},
        {"signedOut with a quota", [] { setTemplate("claude-tally", claudeTemplate("signedOut")); }, true, Problem::unavailable},
        {"hangs", [] { hang("claude-tally"); }, true, Problem::unavailable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(shared->dir / "claude-tally.template.sleep");
        establish();
        row.arrange();
        refreshAndWait(store);
        EXPECT_EQ(store.lastQuota().has_value(), row.quotaKept);
        EXPECT_EQ(store.problem(), row.problem);
    }
}

TEST_F(AgentStores, AntigravityThroughAgyTally) {
    defaults->setValue(AntigravityUsageStore::enableKey, true);
    AntigravityUsageStore store(defaults.get(), {}, shared->access);
    ASSERT_TRUE(store.hasHelper());
    setAgyReport(R"({"status":"SUCCESS","num_turns":0,"usage":{"input_tokens":0},"command":{"name":"usage","data":{"groups":[)"
                 R"({"name":"GEMINI MODELS","buckets":[{"name":"b","window":"five_hour","remaining_fraction":0.25,"reset_time":"2099-01-01T00:00:00Z"}]}]}}})");
    refreshAndWait(store);
    ASSERT_TRUE(store.lastQuota()) << static_cast<int>(store.problem().value_or(Problem::helperUnavailable));
    EXPECT_EQ(store.lastQuota()->groups.at(0).name, "Gemini 모델");
    EXPECT_EQ(store.lastQuota()->groups.at(0).windows.at(0).name, "5시간");
    EXPECT_FALSE(store.problem());

    // A report without the no-model-turn proof: agy-tally says unavailable, the quota stays.
    setAgyReport(R"({"status":"SUCCESS","num_turns":0,"usage":{},"command":{"name":"usage","data":{"groups":[]}}})");
    refreshAndWait(store);
    EXPECT_TRUE(store.lastQuota());
    EXPECT_EQ(store.problem(), Problem::unavailable);

    // No model groups for this account: noQuota drops the quota.
    setAgyReport(R"({"status":"SUCCESS","num_turns":0,"usage":{"input_tokens":0},"command":{"name":"usage","data":{"groups":[]}}})");
    refreshAndWait(store);
    EXPECT_FALSE(store.lastQuota());
    EXPECT_EQ(store.problem(), Problem::noQuota);

    setAgyReport("", 1);
    std::ofstream(shared->dir / "agy-report.json", std::ios::trunc) << "";
    writeFile(shared->dir / "agy-report.json", "");
    // Signed out: agy says so on its error stream.
    writeScript(shared->home / ".local/bin/agy", "echo 'Error: NOT LOGGED IN' >&2\nexit 1");
    refreshAndWait(store);
    EXPECT_FALSE(store.lastQuota());
    EXPECT_EQ(store.problem(), Problem::signedOut);

    std::filesystem::remove(shared->home / ".local/bin/agy");
    refreshAndWait(store);
    EXPECT_EQ(store.problem(), Problem::cliUnavailable);
    writeScript(shared->home / ".local/bin/agy", "cat " + (shared->dir / "agy-report.json").string() + "\nexit $(cat " +
                                                      (shared->dir / "agy-exit").string() + " 2>/dev/null || echo 0)");
}

TEST_F(AgentStores, CodexSourcesAndFallback) {
    TempDir logs;
    const auto sessions = logs.path() / "sessions";
    std::filesystem::create_directories(sessions / "2025/01/15");
    const auto writeLogLine = [&](double minutesAgo, double used) {
        WallClock wall;
        const double at = wall.now() - minutesAgo * 60;
        const std::int64_t unix = static_cast<std::int64_t>(at + 978307200);
        char stamp[32];
        const time_t t = unix;
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        std::ofstream(sessions / "2025/01/15/rollout-a.jsonl", std::ios::trunc)
            << R"({"timestamp":")" << stamp
            << R"(","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":)" << used
            << R"(,"window_minutes":300}}}})" << "\n";
        return at;
    };
    const auto usedFiveHour = [](const CodexUsageStore& store) {
        return store.state().snapshot() ? store.state().snapshot()->fiveHour.value_or(CodexUsageWindow{}).usedPercent : -1;
    };

    defaults->setValue(CodexUsageStore::liveEnabledKey, true);
    defaults->setValue(CodexUsageStore::bookmarkKey, *CodexUsageReader::makeBookmark(sessions));
    CodexUsageStore::Environment environment;
    environment.defaults = defaults.get();
    environment.access = shared->access;
    CodexUsageStore store(environment);
    ASSERT_TRUE(store.hasLiveHelper());
    EXPECT_EQ(store.source(), CodexUsageStore::Source::appServer);
    EXPECT_EQ(store.state(), CodexUsageState::loading());

    // Live success: the live reading is shown and the logs are not read.
    setTemplate("codex-tally", R"({"observedAt":NOWUNIX,"fiveHour":{"usedPercent":30},"weekly":{"usedPercent":50}})");
    writeLogLine(10, 70);
    refreshAndWait(store);
    EXPECT_EQ(usedFiveHour(store), 30);
    EXPECT_EQ(store.source(), CodexUsageStore::Source::appServer);
    EXPECT_EQ(store.reader().lastStatistics().filesOpened, 0);

    // Live time-out: the logs hold an older reading, so the live one stays with the warning.
    hang("codex-tally");
    refreshAndWait(store);
    EXPECT_EQ(usedFiveHour(store), 30);
    EXPECT_EQ(store.state().snapshot()->warning, QStringLiteral("Codex App Server에서 사용량을 확인할 수 없습니다."));
    EXPECT_TRUE(store.state().snapshot()->fiveHour->isStale);
    std::filesystem::remove(shared->dir / "codex-tally.template.sleep");

    // No windows live, newer logs: the log reading replaces the shown one.
    setTemplate("codex-tally", R"({"observedAt":NOWUNIX})");
    writeLogLine(0, 80);
    refreshAndWait(store);
    EXPECT_EQ(usedFiveHour(store), 80);
    EXPECT_EQ(store.source(), CodexUsageStore::Source::sessions);
    EXPECT_FALSE(store.state().snapshot()->warning);

    // A sign-in request drops the reading and sticks without reading the logs.
    setTemplate("codex-tally", R"({"observedAt":NOWUNIX,"requiresSignIn":true})");
    refreshAndWait(store);
    EXPECT_EQ(store.state(), CodexUsageState::unavailable(QStringLiteral("Codex CLI에 로그인한 뒤 사용량을 새로 고쳐 주세요.")));
    setTemplate("codex-tally", R"({"observedAt":NOWUNIX,"cliUnavailable":true})");
    refreshAndWait(store);
    EXPECT_EQ(store.state(), CodexUsageState::unavailable(QStringLiteral("Codex CLI에 로그인한 뒤 사용량을 새로 고쳐 주세요.")));

    // Without a folder: the live problem itself.
    store.disconnectSessionsFolder();
    ASSERT_TRUE(processUntil([&] { return !store.isRefreshing(); }));
    EXPECT_EQ(store.state(), CodexUsageState::unavailable(QStringLiteral("Codex CLI를 찾을 수 없습니다.")));
    EXPECT_EQ(store.source(), CodexUsageStore::Source::appServer);
    setTemplate("codex-tally", R"({"observedAt":NOWUNIX,"weekly":{"usedPercent":140}})");
    refreshAndWait(store);
    EXPECT_EQ(store.state(), CodexUsageState::unavailable(QStringLiteral("Codex가 5시간 또는 주간 사용량을 제공하지 않습니다.")));
    setTemplate("codex-tally", "garbage");
    refreshAndWait(store);
    EXPECT_EQ(store.state(), CodexUsageState::unavailable(QStringLiteral("Codex App Server에서 사용량을 확인할 수 없습니다.")));
}

// The first reading after the agent's status turns enabled: the status follows the agent's
// start, so the reading can come before the agent takes connections (no socket yet, or the
// socket of the agent that ended when usage was last switched off). It waits for the agent
// instead of failing. With the real agent, started anew for each of 50 readings, on a machine
// without agy: each reading says the CLI is missing.
TEST(AgentStartingUp, TheFirstReadingWaitsForTheStartingAgent) {
    application();
    TempDir dir;
    FixtureBundle bundle = makeFixtureBundle(dir.path());
    for (const auto& [from, name] : {std::pair{tallyAgentFixturePath(), "tally-agent"}, std::pair{agyTallyFixturePath(), "agy-tally"}}) {
        std::filesystem::copy_file(from, bundle.macOS / name);
        ::chmod((bundle.macOS / name).c_str(), 0755);
    }
    const auto home = dir / "home"; // no agy anywhere in it
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    UsageAgentAccess access;
    access.options.endpoint = UsageAgent::Endpoint{dir / "run" / UsageControl::machServiceName()};
    access.options.mainBundlePath = bundle.appBundle;
    auto defaults = freshDefaults();
    defaults->setValue(AntigravityUsageStore::enableKey, true);
    AntigravityUsageStore store(defaults.get(), {}, access);
    ASSERT_TRUE(store.hasHelper());
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // Switched on: the reading starts as the agent is started.
        store.refresh();
        ASSERT_TRUE(store.isRefreshing());
        Child agent = spawnProcess({(bundle.macOS / "tally-agent").string()},
                                   {{"XDG_RUNTIME_DIR", (dir / "run").string()},
                                    {"BREVOLD_TEST_AGY_HOME", home.string()},
                                    {"BREVOLD_TEST_AGY_FIXED", ""},
                                    {"TMPDIR", (dir / "tmp").string()}},
                                   false, false);
        ASSERT_TRUE(processUntil([&] { return !store.isRefreshing(); }));
        EXPECT_EQ(store.problem(), Problem::cliUnavailable);
        // Switched off: the agent ends, its socket stays behind.
        ::kill(agent.pid, SIGTERM);
        finish(agent);
        if (::testing::Test::HasFailure())
            break;
    }
}

// The agent killed (SIGKILL) while the app runs: the next refresh of each store finds nobody on
// its socket, starts it again (here as the service manager would, in the app through the login
// item) and is served on the real socket. When it cannot be started, the store says so.
TEST_F(AgentStores, AKilledAgentIsStartedAgainOnTheNextRefresh) {
    int starts = 0;
    bool startable = true;
    UsageAgentAccess access = shared->access;
    // A socket nobody listens on is tried for a moment only (an agent about to listen would
    // take it): the default wait is for launches.
    access.options.connectWindow = 0.5;
    access.startAgent = [&](std::function<void(bool)> done) {
        ++starts;
        if (startable) {
            // As the service manager does, the agent is known to run once it answers.
            startAgent();
            ASSERT_TRUE(waitUntil([&] { return UsageAgent::isAvailable({}, shared->access.options); }));
        }
        done(startable);
    };

    defaults->setValue(ClaudeUsageStore::enableKey, true);
    ClaudeUsageStore claude(defaults.get(), {}, access);
    setTemplate("claude-tally", claudeTemplate("available"));
    killAgent();
    ASSERT_TRUE(std::filesystem::exists(shared->access.options.endpoint->socketPath()));
    refreshAndWait(claude);
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(claude.lastQuota()) << static_cast<int>(claude.problem().value_or(Problem::helperUnavailable));
    EXPECT_FALSE(claude.problem());
    refreshAndWait(claude);
    EXPECT_EQ(starts, 1) << "a running agent is not started again";

    defaults->setValue(AntigravityUsageStore::enableKey, true);
    AntigravityUsageStore antigravity(defaults.get(), {}, access);
    std::filesystem::remove(shared->home / ".local/bin/agy");
    killAgent();
    refreshAndWait(antigravity);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(antigravity.problem(), Problem::cliUnavailable) << "agy-tally ran and answered";
    writeScript(shared->home / ".local/bin/agy", "cat " + (shared->dir / "agy-report.json").string() + "\nexit $(cat " +
                                                      (shared->dir / "agy-exit").string() + " 2>/dev/null || echo 0)");

    defaults->setValue(CodexUsageStore::liveEnabledKey, true);
    CodexUsageStore::Environment environment;
    environment.defaults = defaults.get();
    environment.access = access;
    CodexUsageStore codex(environment);
    setTemplate("codex-tally", R"({"observedAt":NOWUNIX,"fiveHour":{"usedPercent":30},"weekly":{"usedPercent":50}})");
    killAgent();
    refreshAndWait(codex);
    EXPECT_EQ(starts, 3);
    ASSERT_TRUE(codex.state().snapshot());
    EXPECT_FALSE(codex.state().snapshot()->warning);

    // The agent cannot be started: each store says that, not what a tool's failure would say.
    startable = false;
    killAgent();
    refreshAndWait(claude);
    refreshAndWait(antigravity);
    refreshAndWait(codex);
    EXPECT_EQ(starts, 6) << "one attempt per refresh";
    const QString notRunning = QStringLiteral("사용량 에이전트를 시작하지 못했습니다.");
    EXPECT_EQ(claude.problem(), Problem::agentNotRunning);
    EXPECT_EQ(claude.message(Problem::agentNotRunning), notRunning);
    EXPECT_EQ(antigravity.problem(), Problem::agentNotRunning);
    EXPECT_EQ(antigravity.message(Problem::agentNotRunning), notRunning);
    ASSERT_TRUE(codex.state().snapshot());
    EXPECT_EQ(codex.state().snapshot()->warning, notRunning) << "the last reading stays, with the reason it is old";
    startAgent();
    ASSERT_TRUE(waitUntil([&] { return UsageAgent::isAvailable({}, shared->access.options); }));
}
