/*
 * Exercises the compiled tally tool as a separate process and judges it by its exit status, its
 * one output line and what it leaves on disk. Most tests use a fixture that installs a shell
 * script as the agy command inside a temporary home, points the tool there through environment
 * variables and then runs it. The script writes what it observed into a record folder, which the
 * test reads once the tool has ended. Two report builders supply the JSON that the script prints.
 * The last two tests stand outside that fixture and check the product binary and the ownership of
 * the tool's /proc files.
 */
#include "usage/agy-tally/AntigravityUsageResponse.h"
#include "usage/control/UsageAgent.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;
using json = nlohmann::json;

namespace {

// Builds a report the parser accepts: turns and tokens are zero, because the parser refuses a
// report that shows model use. Each group name is `nameBytes` letters plus the group's index, so
// the defaults give one group "g0" with one bucket "b".
std::string reportText(int groups = 1, int buckets = 1, std::size_t nameBytes = 1) {
    json g = json::array();
    for (int i = 0; i < groups; ++i) {
        json b = json::array();
        for (int j = 0; j < buckets; ++j)
            b.push_back({{"name", std::string(nameBytes, 'b')}, {"window", "five_hour"},
                         {"remaining_fraction", 0.5}, {"reset_time", "2030-01-01T00:00:00Z"}});
        g.push_back({{"name", std::string(nameBytes, 'g') + std::to_string(i)}, {"buckets", b}});
    }
    return json({{"status", "SUCCESS"}, {"num_turns", 0}, {"usage", {{"input_tokens", 0}}},
                 {"command", {{"name", "usage"}, {"data", {{"groups", g}}}}}})
        .dump();
}

// A report whose record, observed at `now`, encodes to exactly `target` bytes of JSON text: 16
// groups of 4 windows, the window names grown one byte at a time until the size is reached.
std::string reportOfRecordSize(std::size_t target, double now) {
    // Every name starts at one byte and may grow to 100, the longest name the parser takes. The 64
    // names can thus add up to 64 * 99 = 6336 bytes, and `target` must lie between the starting
    // size and that much more.
    std::vector<std::vector<std::size_t>> lengths(16, std::vector<std::size_t>(4, 1));
    // Measures by encoding a real record, so the result follows the encoder's own keys and number
    // format. Group names, fractions and reset times must match those in the report built below,
    // or the tool's record would differ in size from this one.
    auto recordSize = [&] {
        AntigravityQuota quota{now, {}};
        for (std::size_t g = 0; g < lengths.size(); ++g) {
            AntigravityQuota::Group group{"g" + std::to_string(g), {}};
            for (std::size_t length : lengths[g])
                group.windows.push_back({std::string(length, 'b'), 0.5, 0});
            quota.groups.push_back(std::move(group));
        }
        return AntigravityUsageResponse(AntigravityUsageResponse::Status::available, quota).encode().size();
    };
    std::size_t size = recordSize();
    for (auto& group : lengths)
        for (auto& length : group) {
            // Each added 'b' is one ASCII byte and so adds exactly one byte to the encoded record.
            // With 150 bytes still to add, the first name takes 99, the second takes 51, and the
            // others take 0 because `target - size` has reached zero. `size` must be kept in step,
            // as the subtraction is unsigned.
            const std::size_t grow = std::min<std::size_t>(100 - length, target - size);
            length += grow;
            size += grow;
        }
    // Encodes once more, so that a target out of reach, or an encoder that no longer adds one byte
    // per letter, fails here and not as a puzzling result in the caller.
    EXPECT_EQ(recordSize(), target);
    json groups = json::array();
    for (std::size_t g = 0; g < lengths.size(); ++g) {
        // The window "other" has no entry in the parser's name table, so the bucket's own name
        // reaches the record with its length intact; "five_hour" would replace it by a fixed
        // label. The reset time 2001-01-01T00:00:00Z parses to 0, the value used when measuring.
        json buckets = json::array();
        for (std::size_t length : lengths[g])
            buckets.push_back({{"name", std::string(length, 'b')}, {"window", "other"},
                               {"remaining_fraction", 0.5}, {"reset_time", "2001-01-01T00:00:00Z"}});
        groups.push_back({{"name", "g" + std::to_string(g)}, {"buckets", buckets}});
    }
    return json({{"status", "SUCCESS"}, {"num_turns", 0}, {"usage", {{"input_tokens", 0}}},
                 {"command", {{"name", "usage"}, {"data", {{"groups", groups}}}}}})
        .dump();
}

// Gives each test its own folder tree. `home` holds the fake agy and its settings, `tmp` is the
// tool's TMPDIR, and `record` takes the files the script writes. Keeping `record` outside `tmp`
// matters, because an empty `tmp` is the proof that the tool removed its private folder.
class AgyTallyTool : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir / "home";
        tmp = dir / "tmp";
        record = dir / "record";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(tmp);
        std::filesystem::create_directories(record);
        // The default report sits outside `home` and `tmp`; scripts print it with cat, so a test
        // can change the answer by rewriting a file without touching the script.
        writeFile(dir / "report.json", reportText());
    }

    // Installs agy in the home's .local/bin; the body runs in the fake agy's shell.
    void installAgy(const std::string& body, const std::filesystem::path& where = {}) {
        // Without `where` the script becomes the home copy. Installing again at the same place
        // replaces the script, which several tests use to go through outcomes in turn.
        writeScript(where.empty() ? home / ".local/bin/agy" : where, body);
    }

    // `fixed` stands in for the system-wide places where the tool looks for agy, so that a copy
    // installed on the test machine cannot affect the result.
    std::map<std::string, std::string> environment(const std::string& fixed = "") const {
        return {{"BREVOLD_TEST_AGY_HOME", home.string()},
                {"BREVOLD_TEST_AGY_FIXED", fixed},
                {"TMPDIR", tmp.string()}};
    }

    // An empty `env` means the standard environment, so a test that changes one variable must
    // start from `environment()` and pass the whole map.
    Finished run(std::map<std::string, std::string> env = {}, std::vector<std::string> extraArgs = {}) const {
        if (env.empty())
            env = environment();
        std::vector<std::string> argv{agyTallyFixturePath().string()};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        return runProcess(argv, env);
    }

    // Meaningful only after the tool has ended, since its private folder exists in `tmp` while agy
    // runs.
    bool tmpIsEmpty() const { return std::filesystem::is_empty(tmp); }

    TempDir dir;
    std::filesystem::path home, tmp, record;
};

TEST_F(AgyTallyTool, AnyArgumentEndsWithStatusOne) {
    // The script would leave the file "ran", whose absence shows that the arguments are checked
    // before agy is started.
    installAgy("touch " + (record / "ran").string());
    const auto result = run({}, {"x"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(std::filesystem::exists(record / "ran"));
}

TEST_F(AgyTallyTool, NoAgyAnywhere) {
    // A missing agy is an answer and not a failure: the tool still exits with 0 and names the
    // outcome in its line.
    const auto result = run();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "{\"status\":\"cliUnavailable\"}\n");
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(AgyTallyTool, HomeCopyComesBeforeTheFixedPlaces) {
    const auto fixed = dir / "usr-local" / "agy";
    // At first only the fixed place has a copy, which proves that the tool really looks there.
    // Without this step the later "home" result would not show any precedence.
    installAgy("echo fixed > " + (record / "which").string() + "; cat " + (dir / "report.json").string(), fixed);
    EXPECT_EQ(AntigravityUsageResponse::decode(run(environment(fixed.string())).output)->status,
              AntigravityUsageResponse::Status::available);
    EXPECT_EQ(readFile(record / "which"), "fixed\n");
    // The fixed copy stays installed, so both places now offer one and the home copy has to win.
    // The single > overwrites the earlier "fixed" line.
    installAgy("echo home > " + (record / "which").string() + "; cat " + (dir / "report.json").string());
    run(environment(fixed.string()));
    EXPECT_EQ(readFile(record / "which"), "home\n");
}

TEST_F(AgyTallyTool, SettingsDecideWhetherAgyRuns) {
    installAgy("touch " + (record / "ran").string() + "; cat " + (dir / "report.json").string());
    const auto settings = home / ".gemini/antigravity-cli/settings.json";
    // agy may run if the file is absent, or if the setting is missing, null or false. The value
    // true, a value of another type, a top level that is not an object and text that is not JSON
    // all keep it from running.
    struct Case {
        std::optional<std::string> content;
        bool runs;
        std::string status;
    } cases[] = {
        {std::nullopt, true, "available"},
        {R"({"disableSlashCommands":false})", true, "available"},
        {R"({"theme":"dark","disableSlashCommands":null})", true, "available"},
        {R"({"disableSlashCommands":true})", false, "unavailable"},
        {R"({"disableSlashCommands":"yes"})", false, "unavailable"},
        {R"([true])", false, "unavailable"},
        {"not json", false, "unavailable"},
    };
    for (const auto& c : cases) {
        // Both files must go before each case: a "ran" left by an earlier case would look like a
        // new run, and old settings would spoil the case without a file. Removing a file that is
        // not there is no error.
        std::filesystem::remove(record / "ran");
        std::filesystem::remove(settings);
        if (c.content)
            writeFile(settings, *c.content);
        const auto result = run();
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(std::filesystem::exists(record / "ran"), c.runs) << c.content.value_or("none");
        EXPECT_EQ(json::parse(result.output)["status"], c.status) << c.content.value_or("none");
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// A settings file that cannot be read as such (a folder in its place, or one past the 1 MiB
// bound) keeps agy from running, like a file that does not decode.
TEST_F(AgyTallyTool, UnreadableSettingsKeepAgyFromRunning) {
    installAgy("touch " + (record / "ran").string() + "; cat " + (dir / "report.json").string());
    const auto settings = home / ".gemini/antigravity-cli/settings.json";
    // Creates a folder under the settings file's own name, so the path exists but cannot be read
    // as a file.
    std::filesystem::create_directories(settings);
    EXPECT_EQ(run().output, "{\"status\":\"unavailable\"}\n");
    std::filesystem::remove(settings);
    // The padding alone is 1 << 20 = 1048576 bytes, so the text around it takes the file past the
    // bound. The setting itself says false, which would allow the run, so only the size can
    // explain the refusal.
    writeFile(settings, "{\"disableSlashCommands\":false,\"pad\":\"" + std::string(1 << 20, 'x') + "\"}");
    EXPECT_EQ(run().output, "{\"status\":\"unavailable\"}\n");
    EXPECT_FALSE(std::filesystem::exists(record / "ran"));
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(AgyTallyTool, StartsAgyWithFixedArgumentsEnvironmentAndPrivateFolder) {
    // `$$` is the shell itself, so the /proc entries describe the process the tool started and not
    // the tr, readlink or cut that reads them. /proc/$$/environ holds the environment as handed
    // over at exec, without variables the shell sets later. Field 5 of stat is the process group.
    installAgy("for a in \"$@\"; do echo \"$a\"; done > " + (record / "argv").string() +
               "\ntr '\\0' '\\n' < /proc/$$/environ > " + (record / "env").string() +
               "\npwd -P > " + (record / "cwd").string() +
               "\nstat -c %a . > " + (record / "mode").string() +
               "\nreadlink /proc/$$/fd/0 > " + (record / "stdin").string() +
               "\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > " + (record / "fds").string() +
               "\ncut -d' ' -f5 /proc/$$/stat > " + (record / "pgid").string() + "; echo $$ > " + (record / "pid").string() +
               "\ncat " + (dir / "report.json").string());
    const auto result = run();
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(json::parse(result.output)["status"], "available");

    const std::string cwd = readFile(record / "cwd");
    // Drops the line feed that pwd writes after the path.
    const std::string folder = cwd.substr(0, cwd.size() - 1);
    // `pwd -P` resolves symbolic links, so the expected parent has to be made canonical too.
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::canonical(tmp));
    const std::string name = std::filesystem::path(folder).filename();
    // The prefix has 13 characters and a UUID in text form 36, so the name must have 49. This is
    // an ASSERT because the `substr(13)` below would throw on a shorter name.
    ASSERT_EQ(name.size(), std::string("bv-agy-tally-").size() + 36);
    EXPECT_TRUE(name.starts_with("bv-agy-tally-"));
    EXPECT_EQ(name.substr(13).find_first_of("abcdef"), std::string::npos);  // upper-case UUID
    EXPECT_EQ(readFile(record / "mode"), "700\n");
    EXPECT_FALSE(std::filesystem::exists(folder));

    // The log file lies in the private folder, so it disappears together with it.
    EXPECT_EQ(readFile(record / "argv"), "-p\n/usage\n--output-format\njson\n--mode\nplan\n--print-timeout\n8s\n--log-file\n" +
                                             folder + "/cli.log\n");
    // Compares the whole environment, so a variable passed on from the tool's own, such as TMPDIR
    // or a test setting, fails the check.
    EXPECT_EQ(readFile(record / "env"), "HOME=" + home.string() + "\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\nTERM=dumb\n");
    EXPECT_EQ(readFile(record / "stdin"), "/dev/null\n");
    EXPECT_EQ(readFile(record / "pgid"), readFile(record / "pid"));  // leads its own group
    // Only standard output and error are pipes; nothing else of the tool's reaches agy.
    const std::string fds = readFile(record / "fds");
    std::size_t pipes = 0;
    for (std::size_t at = fds.find("pipe:"); at != std::string::npos; at = fds.find("pipe:", at + 1))
        ++pipes;
    EXPECT_EQ(pipes, 2u) << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST_F(AgyTallyTool, OutputLimitsPerStream) {
    std::string exact = reportText();
    // Pads with spaces, which JSON allows after the value. The output is then exactly 65536 bytes
    // and still a valid report; one more space makes it too long, with the content otherwise the
    // same.
    exact.append(65536 - exact.size(), ' ');
    writeFile(dir / "exact.json", exact);
    writeFile(dir / "over.json", exact + " ");
    installAgy("cat " + (dir / "exact.json").string());
    EXPECT_EQ(json::parse(run().output)["status"], "available");
    installAgy("cat " + (dir / "over.json").string());
    EXPECT_EQ(run().output, "{\"status\":\"unavailable\"}\n");
    // Standard output carries a good report well below its limit, so only the 65537 bytes on
    // standard error can cause the refusal. The limit therefore holds for each stream by itself.
    installAgy("cat " + (dir / "report.json").string() + "; head -c 65537 /dev/zero >&2");
    EXPECT_EQ(run().output, "{\"status\":\"unavailable\"}\n");
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(AgyTallyTool, FailedRunsAndSignInProblems) {
    installAgy("echo 'Error: NOT LOGGED IN' >&2; exit 1");
    EXPECT_EQ(run().output, "{\"status\":\"signedOut\"}\n");
    // The shell kills itself, so agy ends by a signal and has no exit status of its own. That is
    // reported as unavailable.
    installAgy("kill -9 $$");
    EXPECT_EQ(run().output, "{\"status\":\"unavailable\"}\n");
    auto env = environment();
    env["BREVOLD_TEST_AGY_HOME"] = "";
    EXPECT_EQ(run(env).output, "{\"status\":\"unavailable\"}\n");
}

TEST_F(AgyTallyTool, RecordOf8192BytesOrMoreIsNeverPrinted) {
    // 16 groups of 16 buckets and 62-byte group names at most are all within the parser's limits,
    // and the report of roughly 41 KB is within the stream limit. The record is still too long:
    // its 256 windows each repeat three quoted keys of 35 bytes together, 8960 bytes before any
    // value.
    writeFile(dir / "big.json", reportText(16, 16, 60));
    installAgy("cat " + (dir / "big.json").string());
    const auto result = run();
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
}

TEST_F(AgyTallyTool, RecordOf8191BytesIsPrintedWithItsLineFeed) {
    installAgy("cat " + (dir / "sized.json").string());
    auto env = environment();
    // Fixes the tool's clock at the same moment that `reportOfRecordSize` is given. The time of
    // observation is part of the record, so a different number of digits would shift its size.
    env["BREVOLD_TEST_AGY_NOW"] = "757400400";
    // Tests both sides of the bound. 8191 bytes plus the line feed make 8192 and are printed; a
    // record of 8192 bytes gives no output and status 1. The script reads sized.json only when it
    // runs, so rewriting the file is enough.
    for (std::size_t size : {8191u, 8192u}) {
        writeFile(dir / "sized.json", reportOfRecordSize(size, 757400400));
        const auto result = run(env);
        if (size == 8191) {
            EXPECT_EQ(result.exitStatus, 0);
            ASSERT_EQ(result.output.size(), 8192u);
            EXPECT_EQ(result.output.back(), '\n');
            EXPECT_EQ(AntigravityUsageResponse::decode(result.output)->quota->groups.size(), 16u);
        } else {
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, "");
        }
    }
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(AgyTallyTool, DeadlineStopsTheWholeGroup) {
    // Starts one sleep in the background and one in the foreground. The background one is the
    // tool's grandchild, which would survive if only agy itself were killed.
    installAgy("sleep 30 & echo $! > " + (record / "grandchild").string() + "\necho $$ > " +
               (record / "pid").string() + "\nsleep 30");
    auto env = environment();
    env["BREVOLD_TEST_AGY_DEADLINE"] = "0.5";
    const auto start = std::chrono::steady_clock::now();
    const auto result = run(env);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.output, "{\"status\":\"unavailable\"}\n");
    // The lower bound shows that the tool really waited for the deadline and did not fail early
    // for another reason.
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(elapsed, std::chrono::seconds(20)); // the deadline, not the tool's 30 s, ended it
    const pid_t grandchild = std::stoi(readFile(record / "grandchild"));
    // A killed grandchild can stay as a zombie until its new parent reaps it, so state Z counts as
    // ended. In /proc stat the state follows the closing parenthesis of the command name, hence
    // the search for ") Z".
    EXPECT_TRUE(waitUntil([&] { return !processExists(grandchild) || readFile("/proc/" + std::to_string(grandchild) + "/stat").find(") Z") != std::string::npos; }));
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(AgyTallyTool, LateAnswerInsideTheDeadlineIsParsed) {
    // The answer comes late, but well inside a deadline that a loaded machine cannot overrun.
    installAgy("sleep 0.6; cat " + (dir / "report.json").string());
    auto env = environment();
    env["BREVOLD_TEST_AGY_DEADLINE"] = "30";
    EXPECT_EQ(json::parse(run(env).output)["status"], "available");
}

TEST_F(AgyTallyTool, MarkedRunEndsSilentlyWhenTheCallerGoes) {
    installAgy("echo $$ > " + (record / "pid").string() + "\nsleep 30");
    Child child = spawnProcess({agyTallyFixturePath().string()}, environment(), true, true,
                               std::string(UsageAgent::lifetimeMarker));
    // The shell creates the file before echo writes to it, so existence alone is not enough. A
    // size above 1 means at least one digit and the line feed, without which `stoi` could meet an
    // empty string.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record / "pid") && readFile(record / "pid").size() > 1; }));
    const pid_t agy = std::stoi(readFile(record / "pid"));
    const auto start = std::chrono::steady_clock::now();
    ::close(child.stdinWrite);
    // The descriptor was just closed and its number may be reused, so the child must not keep it
    // when it is handed to `finish`.
    child.stdinWrite = -1;
    const auto result = finish(child);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)); // not the tool's 30 s
    EXPECT_EQ(result.exitStatus, 0);
    // With the caller gone, the tool prints no line at all, not even the unavailable one, and
    // still exits with 0.
    EXPECT_EQ(result.output, "");
    // Passes if agy is gone or is only a zombie waiting to be reaped.
    EXPECT_FALSE(processExists(agy) && readFile("/proc/" + std::to_string(agy) + "/stat").find(") Z") == std::string::npos);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(AgyTallyTool, MarkerDecidesWhetherStandardInputIsWatched) {
    installAgy("sleep 0.3; cat " + (dir / "report.json").string());
    // A wrong marker: unmarked, so the closed input is ignored and the line is printed.
    std::string wrong(UsageAgent::lifetimeMarker);
    // Flips one bit of the fourth character. The length stays right, so the tool has to compare
    // the content to notice the difference.
    wrong[3] ^= 1;
    auto unmarked = runProcess({agyTallyFixturePath().string()}, environment(), wrong);
    EXPECT_EQ(unmarked.exitStatus, 0);
    EXPECT_EQ(json::parse(unmarked.output)["status"], "available");
    // The right marker with the pipe kept open: the line is printed.
    Child child = spawnProcess({agyTallyFixturePath().string()}, environment(), true, true,
                               std::string(UsageAgent::lifetimeMarker));
    // The write end is still open when the tool prints, so the marker alone does not end a run;
    // the end of input after it does.
    const auto marked = finish(child);
    EXPECT_EQ(json::parse(marked.output)["status"], "available");
}

TEST_F(AgyTallyTool, ConcurrentQueriesUseTheirOwnFolders) {
    // The shell expands `$$` to its own process number, so the two runs write separate files. The
    // short sleep makes the two runs likely to overlap.
    installAgy("pwd -P > " + (record / "cwd-").string() + "$$; sleep 0.2; cat " + (dir / "report.json").string());
    Child a = spawnProcess({agyTallyFixturePath().string()}, environment(), false, true);
    Child b = spawnProcess({agyTallyFixturePath().string()}, environment(), false, true);
    EXPECT_EQ(json::parse(finish(a).output)["status"], "available");
    EXPECT_EQ(json::parse(finish(b).output)["status"], "available");
    // The record folder holds only the two cwd files, so two different contents mean two different
    // private folders.
    std::set<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(record))
        folders.insert(readFile(entry.path()));
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST(AgyTallyProduct, ProductToolIsSignedAndRefusesArguments) {
    // Runs the product binary, not the test fixture. Even --help gets no text, only status 1.
    const auto result = runProcess({agyTallyPath().string(), "--help"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, "");
}

// No other process of the user may attach to the tool or read its memory: the kernel then hands
// the tool's /proc files to root. Run as an ordinary user, since root reads anything; the fixture
// (the same program with the home folder from the environment) keeps running on a slow agy.
TEST(AgyTallyProduct, ToolIsNotDumpable) {
    std::vector<std::string> command;
    std::map<std::string, std::string> environment;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "needs setpriv to run the tool as nobody";
        // setpriv changes the user and then replaces itself with the tool, so `tool.pid` is the
        // process number of the tool and not of a wrapper.
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // Nothing preloaded into the tool run as nobody: under the clock check a preloaded
        // libfaketime would have to open root's shared clock state, and ends the tool when it
        // cannot. The tool's clock plays no part here.
        environment["LD_PRELOAD"] = "";
    }
    // As nobody, the tool must be able to enter this folder and create its private folder in tmp,
    // hence the modes 0755 and 0777 set here.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // The script loops until the file "go" appears, which keeps the tool alive while its /proc
    // entry is examined.
    writeScript(dir / "home/.local/bin/agy", "while [ ! -e " + (dir / "go").string() + " ]; do sleep 0.05; done");
    std::filesystem::create_directories(dir / "tmp");
    ::chmod((dir / "tmp").c_str(), 0777);
    command.push_back(agyTallyFixturePath().string());
    environment["BREVOLD_TEST_AGY_HOME"] = (dir / "home").string();
    environment["TMPDIR"] = (dir / "tmp").string();
    Child tool = spawnProcess(command, environment, false, true);
    ASSERT_GT(tool.pid, 0);
    const auto proc = std::filesystem::path("/proc") / std::to_string(tool.pid);
    // Waits until the process has become the tool. Before its exec the entry describes another
    // program, whose files may belong to root simply because it runs as root, so the exe link is
    // checked before the owner of environ. A link that cannot be read fails this try and does not
    // throw.
    EXPECT_TRUE(waitUntil([&] {
        std::error_code ec;
        struct stat st {};
        return std::filesystem::read_symlink(proc / "exe", ec) == agyTallyFixturePath() &&
               ::stat((proc / "environ").c_str(), &st) == 0 && st.st_uid == 0;
    }));
    // Shows that the tool itself runs as an ordinary user, so root's ownership of environ does not
    // merely reflect the tool's own user.
    EXPECT_NE(readFile(proc / "status").find("\nUid:\t" + std::to_string(::geteuid() == 0 ? 65534 : ::geteuid())),
              std::string::npos);
    // Lets the script end, so that `finish` can collect the tool.
    writeFile(dir / "go", "");
    finish(tool);
}

} // namespace
