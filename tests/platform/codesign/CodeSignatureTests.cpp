/*
 * Signs small files in a temporary directory, changes them and checks which identity verification
 * still reports, then runs the codesign tool and CMake on real programs. The in-process tests
 * share a fixture with two teams' keys: a test writes a file, signs it with one key and asks for
 * its identity by path or descriptor, where an empty result means the signature does not hold.
 * Requirements are tested apart, as text and against identities. The shell-driven tests need the
 * build's macros and environment variables.
 */
#include "platform/codesign/CodeSignature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brevold::codesign;

namespace {

class CodeSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/brevold-codesign-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
        team = *readSecretKey(BREVOLD_TEST_TEAM_KEY);
        other = *readSecretKey(BREVOLD_TEST_OTHER_TEAM_KEY);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The stream is a temporary that closes at the end of its statement, so the bytes are written
    // before the path is returned. An existing file is truncated, which gives a loop an unsigned
    // file each round.
    std::filesystem::path file(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    SecretKey team{}, other{};
};

TEST_F(CodeSignatureTest, SignedFileVerifiesWithItsIdentity) {
    // The literal is split because E is a hex digit and would join the \x7f escape. The explicit
    // length carries the string past the embedded zero, where a plain conversion would stop after
    // 12 bytes.
    const auto path = file("a", std::string("\x7f" "ELF payload\0with zero", 21));
    const SigningIdentity identity{BREVOLD_TEST_TEAM, "app.x.Tool", kFlagAppSandbox};
    ASSERT_TRUE(signFile(path, team, identity));
    EXPECT_EQ(verifiedIdentity(path), identity);
    EXPECT_TRUE(contents(path).starts_with(std::string("\x7f" "ELF payload\0with zero", 21)));
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(verifiedIdentity(fd), identity);
    EXPECT_EQ(verifiedIdentityCached(fd), identity);
    ::close(fd);
}

TEST_F(CodeSignatureTest, ResigningReplacesTheTrailer) {
    const auto path = file("a", "payload");
    ASSERT_TRUE(signFile(path, team, {BREVOLD_TEST_TEAM, "first", 0}));
    const auto once = std::filesystem::file_size(path);
    ASSERT_TRUE(signFile(path, team, {BREVOLD_TEST_TEAM, "second", 0}));
    EXPECT_EQ(verifiedIdentity(path)->identifier, "second");
    // A second trailer stacked behind the first would add its whole length; "first" has five
    // letters and "second" six, so the difference is exactly one.
    EXPECT_EQ(std::filesystem::file_size(path), once + 1);  // one byte longer identifier, one trailer
}

// Each case changes a freshly signed file in one way and expects no identity at all, not the old
// one or part of it.
TEST_F(CodeSignatureTest, AnyChangeOrForeignKeyFails) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"payload byte flipped",
         [&](const std::filesystem::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2);
             f.put('X');
         }},
        {"trailer identifier edited",
         [&](const std::filesystem::path& p) {
             auto text = contents(p);
             // The payload does not contain the identifier, so the first match lies in the
             // trailer, where it is stored as readable text; it becomes bpp.x.Tool.
             const auto at = text.find("app.x.Tool");
             text[at] = 'b';
             std::ofstream(p, std::ios::binary) << text;
         }},
        {"byte appended", [&](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << 'x'; }},
        {"truncated", [&](const std::filesystem::path& p) { std::filesystem::resize_file(p, 5); }},
        {"signed by another team's key", [&](const std::filesystem::path& p) {
             // The identity claims the first team while the signature comes from the other key, so
             // a team name in the trailer counts only if that team's own key signed it.
             ASSERT_TRUE(signFile(p, other, {BREVOLD_TEST_TEAM, "app.x.Tool", 0}));
         }},
    };
    for (const auto& c : cases) {
        const auto path = file("a", "payload of the tool");
        ASSERT_TRUE(signFile(path, team, {BREVOLD_TEST_TEAM, "app.x.Tool", 0}));
        c.change(path);
        EXPECT_FALSE(verifiedIdentity(path)) << c.what;
    }
    EXPECT_FALSE(verifiedIdentity(file("plain", "never signed")));
    EXPECT_FALSE(verifiedIdentity(file("empty", "")));
    EXPECT_FALSE(verifiedIdentity(dir));
}

TEST_F(CodeSignatureTest, CacheNoticesANewVersionOfTheFile) {
    const auto path = file("a", "version one");
    ASSERT_TRUE(signFile(path, team, {BREVOLD_TEST_TEAM, "app.x.Tool", 0}));
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_TRUE(verifiedIdentityCached(fd));
    ::close(fd);
    // Overwrites the first byte in place: path, inode and size stay the same, so a cache keyed on
    // those alone would still return the old identity.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('V');
    fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_FALSE(verifiedIdentityCached(fd));
    ::close(fd);
}

TEST(CodeRequirement, TextRoundTripAndMatching) {
    const Requirement plain{"ABCDE12345", "app.brevold.Brevold.UsageSetup", false};
    const Requirement sandboxed{"ABCDE12345", "app.brevold.Brevold", true};
    EXPECT_EQ(plain.text(),
              "anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\" and identifier "
              "\"app.brevold.Brevold.UsageSetup\"");
    for (const auto& r : {plain, sandboxed}) {
        const auto compiled = Requirement::compile(r.text());
        ASSERT_TRUE(compiled);
        EXPECT_EQ(compiled->team, r.team);
        EXPECT_EQ(compiled->identifier, r.identifier);
        EXPECT_EQ(compiled->appSandbox, r.appSandbox);
    }
    // compile takes the whole string or nothing: a text lacking team and identifier fails, and so
    // does a valid one with a clause appended, which could otherwise loosen the rule unnoticed.
    EXPECT_FALSE(Requirement::compile("anchor apple generic"));
    EXPECT_FALSE(Requirement::compile(plain.text() + " or true"));
    EXPECT_TRUE(sandboxed.isSatisfiedBy({"ABCDE12345", "app.brevold.Brevold", kFlagAppSandbox}));
    // The flag is a minimum, not an exact match: a requirement with appSandbox refuses an identity
    // without it, while the plain requirement below accepts an identity that has it.
    EXPECT_FALSE(sandboxed.isSatisfiedBy({"ABCDE12345", "app.brevold.Brevold", 0}));
    EXPECT_FALSE(plain.isSatisfiedBy({"ABCDE12346", "app.brevold.Brevold.UsageSetup", 0}));
    EXPECT_TRUE(plain.isSatisfiedBy({"ABCDE12345", "app.brevold.Brevold.UsageSetup", kFlagAppSandbox}));
}

TEST(CodeSignTool, BuiltExecutablesCarryTheirIdentity) {
    const std::string command = std::string(BREVOLD_TEST_CODESIGN_TOOL) + " verify '" + BREVOLD_TEST_TALLY_AGENT + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const auto identity = verifiedIdentity(std::filesystem::path(BREVOLD_TEST_TALLY_AGENT));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->team, BREVOLD_TEST_TEAM);
    EXPECT_TRUE(identity->identifier.ends_with(".UsageSetup.UsageQueries"));
    EXPECT_FALSE(identity->appSandbox());
}

// A shell command's combined output and exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
// Runs one command through the shell. The appended redirection merges error output into the pipe,
// so a test can search CMake's messages; it binds to the last command of a line, so pass a single
// command.
CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    // The pipe is drained to its end before pclose, so a command with more output than the pipe
    // holds can neither block nor lose its tail.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep spaces, as in Brevold Usage.app, from splitting the argument; the path itself
// must not contain a single quote.
std::string shellQuoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The configurations of one test share a build tree, as a user's successive attempts would: the
// first one's compiler checks and package look-ups serve the rest, which keeps the test short.
// So each configuration names every option it depends on rather than inheriting the cached one.
class BuildConfiguration : public CodeSignatureTest {
protected:
    // Configures into the test's own build folder. The key option is passed on every call, as an
    // empty value when releaseKey is false, because a key cached by an earlier call would
    // otherwise stay in force. BREVOLD_SOURCE_DIR must be set in the environment.
    CommandResult configure(const std::string& options, bool releaseKey = true) {
        return runCommand(std::string(BREVOLD_TEST_CMAKE) + " -S " + shellQuoted(std::getenv("BREVOLD_SOURCE_DIR")) + " -B " +
                          shellQuoted(dir / "build") + " -G Ninja -DBREVOLD_CODESIGN_KEY_FILE=" +
                          (releaseKey ? shellQuoted(BREVOLD_TEST_OTHER_TEAM_KEY) : std::string("''")) + " " + options);
    }
};

// A release key never signs tests, benchmarks or fixtures: such a configuration stops at once;
// without them it goes through and builds none of them.
TEST_F(BuildConfiguration, ReleaseKeyConfiguresNoTestsOrBenchmarks) {
    // The first attempt, in an empty build tree, takes the options' defaults.
    for (const char* options : {"", "-DBREVOLD_TESTS=OFF -DBREVOLD_BENCHMARKS=ON", "-DBREVOLD_TESTS=ON -DBREVOLD_BENCHMARKS=OFF"}) {
        const auto refused = configure(options);
        EXPECT_NE(refused.status, 0) << options;
        // The message ties the failure to the key; a non-zero status alone could come from any
        // broken configuration.
        EXPECT_NE(refused.output.find("cannot sign tests"), std::string::npos) << options << "\n" << refused.output;
    }
    const auto release = configure("-DBREVOLD_TESTS=OFF -DBREVOLD_BENCHMARKS=OFF");
    ASSERT_EQ(release.status, 0) << release.output;
    // build.ninja names the generated targets. Finding tally-agent first shows that the right file
    // was read; as this is a substring search, the later check for tally-agent-fixture is what
    // rules out that name as the match.
    const auto ninja = contents(dir / "build/build.ninja");
    EXPECT_NE(ninja.find("tally-agent"), std::string::npos);
    for (const char* target : {"agy-tally-fixture", "tally-agent-fixture", "usage-tool-fixture", "usage_agent_tests", "usage_bench"})
        EXPECT_EQ(ninja.find(target), std::string::npos) << target;
    // Without tests there are no benchmarks either (they run the tests' fixtures).
    const auto untested = configure("-DBREVOLD_TESTS=OFF -DBREVOLD_BENCHMARKS=ON", false);
    EXPECT_EQ(untested.status, 0) << untested.output;
}

// Stripping would break every signature: a stripped install stops before it copies anything,
// and a plain install keeps the programs' signatures.
TEST_F(CodeSignatureTest, InstallKeepsSignaturesAndRefusesToStrip) {
    // Installing does not build anything, so BREVOLD_BUILD_DIR has to name a tree that is already
    // built.
    const std::string build = std::getenv("BREVOLD_BUILD_DIR");
    const auto stripped = runCommand(std::string(BREVOLD_TEST_CMAKE) + " --install " + shellQuoted(build) + " --prefix " +
                                     shellQuoted(dir / "stripped") + " --strip");
    EXPECT_NE(stripped.status, 0);
    EXPECT_NE(stripped.output.find("cannot be installed stripped"), std::string::npos) << stripped.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "stripped"));

    const auto plain =
        runCommand(std::string(BREVOLD_TEST_CMAKE) + " --install " + shellQuoted(build) + " --prefix " + shellQuoted(dir / "plain"));
    ASSERT_EQ(plain.status, 0) << plain.output;
    const auto macOS = dir / "plain/Brevold.app/Contents/Library/LoginItems/Brevold Usage.app/Contents/MacOS";
    for (const char* program : {"tally-agent", "agy-tally", "Brevold Usage"}) {
        // An install step that rewrote a single byte, as CMake does when it adjusts a run path,
        // would leave no identity here.
        const auto identity = verifiedIdentity(macOS / program);
        ASSERT_TRUE(identity) << program;
        EXPECT_EQ(identity->team, BREVOLD_TEST_TEAM);
    }
}

} // namespace
