/*
 * Checks the parts that app, setup helper and agent must agree on: names derived from the bundle
 * and team, the JSON records and wire messages, the control files, and the judgement of folders,
 * signatures and processes. Most tests feed a table of inputs to one function and compare the
 * result, so a new rule usually means a new row. File tests work on real files in a temporary
 * folder of their own, and the process tests start real children. Tests share only one constant
 * id, but the endpoint test also changes this process's environment while it runs.
 */
#include "usage/control/AgentChannel.h"
#include "usage/control/StrictJson.h"
#include "usage/control/UsageAgent.h"
#include "usage/control/UsageControl.h"
#include "usage/control/UniqueFd.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace brevold;
using namespace brevold::usage_test;

namespace {

// Written in upper case because it serves both as input and as the expected output of toString(),
// which writes upper case.
const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Everything here hangs on two values, the bundle identifier B and the team identifier T. The
// expected strings are spelled out by suffix, so renaming one component fails here before two
// sides look for each other under different names.
TEST(UsageControlIdentifiers, DerivedFromBundleAndTeam) {
    const std::string B = UsageControl::appBundleIdentifier();
    const std::string T = UsageControl::teamIdentifier();
    EXPECT_EQ(T.size(), 10u);
    EXPECT_EQ(UsageControl::setupBundleIdentifier(), B + ".UsageSetup");
    EXPECT_EQ(UsageControl::appCodeIdentifier(), B + ".App");
    EXPECT_EQ(UsageControl::agentIdentifier(), B + ".UsageSetup.UsageQueries");
    // The endpoint's folder carries this name as well, as the StandardPlace test expects, so
    // changing it also moves the agent's socket.
    EXPECT_EQ(UsageControl::machServiceName(), UsageControl::agentIdentifier());
    // The group puts the team before the bundle identifier, unlike the other names, which begin
    // with B. The container's folder is named by it.
    EXPECT_EQ(UsageControl::appGroupIdentifier(), T + "." + B + ".UsageControl");
    EXPECT_EQ(UsageAgent::helperIdentifier(UsageAgent::Provider::antigravity), B + ".UsageSetup.agy-tally");
    EXPECT_EQ(UsageControl::loginItemURL(std::filesystem::path("/x/Brevold.app")),
              std::filesystem::path("/x/Brevold.app/Contents/Library/LoginItems/Brevold Usage.app"));
}

TEST(UsageControlIdentifiers, RequirementTexts) {
    const std::string T = UsageControl::teamIdentifier();
    // The requirement is compared as a whole text, quotes and spaces included, since it is an
    // expression in a language of its own where a lost quote changes the meaning.
    EXPECT_EQ(UsageControl::requirement("a.b"),
              "anchor apple generic and certificate leaf[subject.OU] = \"" + T + "\" and identifier \"a.b\"");
    // A client has to meet the app's own requirement and one clause more, so the right team and
    // identifier without the sandbox entitlement do not satisfy it.
    EXPECT_EQ(UsageControl::clientRequirement(),
              UsageControl::requirement(UsageControl::appCodeIdentifier()) +
                  " and entitlement[\"com.apple.security.app-sandbox\"] exists");
}

// Names must match byte for byte: a trailing space, another case or the agent's own name gives no
// provider. The 0 in those rows is only a filler, as the size is compared only when a provider was
// found.
TEST(UsageAgentProvider, TableIsExactAndCaseSensitive) {
    struct Case {
        const char* name;
        std::optional<UsageAgent::Provider> provider;
        std::int64_t bytes;
    } cases[] = {
        {"agy-tally", UsageAgent::Provider::antigravity, 8192},
        {"claude-tally", UsageAgent::Provider::claude, 4096},
        {"codex-tally", UsageAgent::Provider::codex, 4096},
        {"agy-tally ", std::nullopt, 0},
        {"Agy-tally", std::nullopt, 0},
        {"AGY-TALLY", std::nullopt, 0},
        {"tally-agent", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto provider = UsageAgent::providerFromRawValue(c.name);
        EXPECT_EQ(provider, c.provider) << c.name;
        if (provider) {
            EXPECT_EQ(UsageAgent::maximumBytes(*provider), c.bytes);
            // Going back from the provider to its name proves that both directions of the table
            // agree.
            EXPECT_EQ(UsageAgent::rawValue(*provider), c.name);
        }
    }
}

TEST(UsageAgentProvider, MarkerIsOneLineOf27Bytes) {
    EXPECT_EQ(UsageAgent::lifetimeMarker.size(), 27u);
    EXPECT_EQ(UsageAgent::lifetimeMarker.back(), '\n');
    // The first newline sits at index 26, the last of the 27 bytes, so there is no earlier one and
    // the marker is exactly one line.
    EXPECT_EQ(UsageAgent::lifetimeMarker.find('\n'), 26u);
    // The client tests refuse an agent that answers with version 2, so raising this number has to
    // go together with what the client accepts.
    EXPECT_EQ(UsageAgent::serviceVersion, 1);
}

// Decoding tolerates an unknown key and a lower-case id, but refuses a missing or mistyped field,
// an unknown or differently cased operation, a key given twice and a byte (0xff) that is not valid
// UTF-8. The repeated id has the same value both times, so it is the repetition itself that is
// refused.
TEST(UsageControlRecords, RequestDecoding) {
    struct Case {
        std::string json;
        bool decodes;
    } cases[] = {
        {R"({"id":")" + kId + R"(","operation":"enable","issuedAt":757400400.25})", true},
        {R"({"id":")" + kId + R"(","operation":"disable","issuedAt":757400400,"x":1})", true},
        {R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","operation":"enable","issuedAt":1})", true},
        {R"({"id":")" + kId + R"(","operation":"Enable","issuedAt":757400400.25})", false},
        {R"({"id":")" + kId + R"(","operation":"start","issuedAt":757400400.25})", false},
        {R"({"id":")" + kId + R"(","operation":"enable"})", false},
        {R"({"id":")" + kId + R"(","operation":"enable","issuedAt":"757400400"})", false},
        {R"({"id":"not-a-uuid","operation":"enable","issuedAt":1})", false},
        {R"({"operation":"enable","issuedAt":1})", false},
        {R"([1,2])", false},
        {R"({"id":")" + kId + R"(","id":")" + kId + R"(","operation":"enable","issuedAt":1})", false},
        {"{\"id\":\"" + kId + "\",\"operation\":\"enable\",\"issuedAt\":1,\"n\":\"\xff\"}", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsageControl::Request::decode(c.json).has_value(), c.decodes) << c.json;

    // Rows 0 and 2 of the table are used again by index here and below, so new rows belong after
    // them.
    const auto request = UsageControl::Request::decode(cases[0].json);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id.toString(), kId);
    EXPECT_EQ(request->operation, UsageControl::Operation::enable);
    // The fraction .25 is exact in binary, so the time can survive encoding and decoding
    // unchanged, which the equality on the next line depends on.
    EXPECT_DOUBLE_EQ(request->issuedAt, 757400400.25);
    EXPECT_EQ(UsageControl::Request::decode(request->encode()), request);
    EXPECT_EQ(UsageControl::Request::decode(cases[2].json)->id.toString(), kId);  // written upper-case again
}

TEST(UsageControlRecords, ResponseCodingAndRawValues) {
    const auto approval = UsageControl::Response::decode(R"({"id":")" + kId + R"(","status":"approval"})");
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->status, UsageControl::Status::approval);
    EXPECT_FALSE(UsageControl::Response::decode(R"({"id":")" + kId + R"(","status":"Approval"})"));
    EXPECT_FALSE(UsageControl::Response::decode(R"({"id":")" + kId + R"(","status":"paused"})"));
    // Encoding is compared as text: id before status, with no spaces between them.
    EXPECT_EQ(approval->encode(), R"({"id":")" + kId + R"(","status":"approval"})");
    // Each of the four statuses must survive the way to its raw text and back; a status added to
    // the enum has to be added to this list by hand.
    for (auto s : {UsageControl::Status::disabled, UsageControl::Status::enabled, UsageControl::Status::approval,
                   UsageControl::Status::failed})
        EXPECT_EQ(UsageControl::statusFromRawValue(UsageControl::rawValue(s)), s);
    EXPECT_FALSE(UsageControl::operationFromRawValue("Disable"));
}

TEST(StrictJson, IntegersAndDepth) {
    EXPECT_EQ(strictInteger(nlohmann::json::parse("3")), 3);
    // A number written with a fraction still counts as an integer when it is whole: 3.0 gives 3,
    // while 3.5 gives nothing.
    EXPECT_EQ(strictInteger(nlohmann::json::parse("3.0")), 3);
    EXPECT_FALSE(strictInteger(nlohmann::json::parse("3.5")));
    EXPECT_FALSE(strictInteger(nlohmann::json::parse("\"3\"")));
    EXPECT_FALSE(strictInteger(nlohmann::json::parse("true")));
    // This is 2^64 - 1, beyond the largest signed 64-bit value, 9223372036854775807; it must be
    // refused and not wrap round to -1.
    EXPECT_FALSE(strictInteger(nlohmann::json::parse("18446744073709551615")));
    // One object around 100 arrays makes 101 levels, which is past the permitted depth. The test
    // does not pin down where the limit lies.
    std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_FALSE(parseStrictJson(deep));
    // Brackets inside a string are text and add no depth, so a count of raw brackets would wrongly
    // refuse this.
    EXPECT_TRUE(parseStrictJson("{\"a\":\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"}"));
    // Anything after the end of the document makes the whole input invalid, even when the first
    // value is complete.
    EXPECT_FALSE(parseStrictJson("{\"a\":1}{"));
}

TEST(Uuid, ParseAndFormat) {
    EXPECT_EQ(Uuid::fromString(kId)->toString(), kId);
    // The first dash is missing and a digit is added at the end, so the text still has 36
    // characters and a check of the length alone would accept it.
    EXPECT_FALSE(Uuid::fromString("6F9619FF8B86-D011-B42D-00C04FC964FF0"));
    // Length and dashes are right here; only the final G, which is no hexadecimal digit, is wrong.
    EXPECT_FALSE(Uuid::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FG"));
    const auto a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    EXPECT_EQ(Uuid::fromString(a.toString()), a);
    // Index 14 follows eight digits, a dash, four digits and a dash, and holds the version; 4
    // means random. Parsing does not demand it: kId has a D there.
    EXPECT_EQ(a.toString()[14], '4');
}

TEST(UsageControlContainer, PrivateFolderOnly) {
    TempDir dir;
    // The state folder does not exist yet, so the call has to create it along with the container
    // inside.
    const auto container = UsageControl::containerURL(dir / "state");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->filename(), UsageControl::appGroupIdentifier());
    struct stat st {};
    ASSERT_EQ(::lstat(container->c_str(), &st), 0);
    // The mode must be exactly 0700. lstat is used so that a link in the folder's place would be
    // seen as a link.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Open to others: refused rather than used.
    ::chmod(container->c_str(), 0755);
    EXPECT_FALSE(UsageControl::containerURL(dir / "state"));
    ::chmod(container->c_str(), 0700);
    // With the mode put back the same folder is accepted again, so the refusal came from the mode
    // and is judged anew on each call.
    EXPECT_TRUE(UsageControl::containerURL(dir / "state"));

    // A symbolic link in its place is refused.
    std::filesystem::create_directories(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0700);
    std::filesystem::create_directories(dir / "linked");
    // The link's target is itself a folder with mode 0700, which leaves the link as the reason for
    // refusing.
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked" / UsageControl::appGroupIdentifier());
    EXPECT_FALSE(UsageControl::containerURL(dir / "linked"));
}

TEST(UsageControlLegacy, ApplicationScriptsLookup) {
    TempDir dir;
    const auto folder = dir / "Application Scripts";
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(UsageControl::hasLegacyHelpers(folder));

    // Two near misses come first: a link to an executable file, and a regular file without the
    // execute bit. Neither makes the folder count as holding legacy helpers.
    writeFile(folder / "real-agy", "x", 0755);
    std::filesystem::create_symlink(folder / "real-agy", folder / "agy-tally");
    writeFile(folder / "codex-tally", "x", 0644);
    EXPECT_FALSE(UsageControl::legacyScriptURL(folder, "agy-tally", true));
    EXPECT_FALSE(UsageControl::legacyScriptURL(folder, "codex-tally", true));
    // The last argument says whether the file must be executable: the same 0644 file is found with
    // false and not with true.
    EXPECT_TRUE(UsageControl::legacyScriptURL(folder, "codex-tally", false));
    EXPECT_FALSE(UsageControl::hasLegacyHelpers(folder));

    // The signature file counts by being there, although it is empty and not executable.
    writeFile(folder / "tally-agent-signature", "", 0644);
    EXPECT_TRUE(UsageControl::hasLegacyHelpers(folder));
    // Removed first, so that the executable claude-tally alone decides the last check.
    std::filesystem::remove(folder / "tally-agent-signature");
    writeFile(folder / "claude-tally", "x", 0755);
    EXPECT_TRUE(UsageControl::hasLegacyHelpers(folder));
}

// All the files hold the same payload, so only the signature can explain a different verdict. Team
// and identifier must both fit: the right identifier under another team fails, and so does the
// right team with another helper's identifier.
TEST(UsageControlSignature, StaticCheckDemandsTeamAndIdentifier) {
    TempDir dir;
    const std::string identifier = UsageAgent::helperIdentifier(UsageAgent::Provider::antigravity);
    writeFile(dir / "unsigned", "payload", 0755);
    writeFile(dir / "signed", "payload", 0755);
    writeFile(dir / "other-team", "payload", 0755);
    writeFile(dir / "other-team-claiming-ours", "payload", 0755);
    writeFile(dir / "other-identifier", "payload", 0755);
    signAs(dir / "signed", identifier);
    signWithOtherTeam(dir / "other-team", "OTHERTEAM1", identifier);
    // This signature names our team but is made by the other team's signer, so comparing the
    // team's name alone would not be enough to refuse it.
    signWithOtherTeam(dir / "other-team-claiming-ours", UsageControl::teamIdentifier(), identifier);
    signAs(dir / "other-identifier", UsageAgent::helperIdentifier(UsageAgent::Provider::codex));

    EXPECT_TRUE(UsageControl::staticCodeSatisfies(dir / "signed", identifier));
    EXPECT_FALSE(UsageControl::staticCodeSatisfies(dir / "unsigned", identifier));
    EXPECT_FALSE(UsageControl::staticCodeSatisfies(dir / "other-team", identifier));
    EXPECT_FALSE(UsageControl::staticCodeSatisfies(dir / "other-team-claiming-ours", identifier));
    EXPECT_FALSE(UsageControl::staticCodeSatisfies(dir / "other-identifier", identifier));
    EXPECT_FALSE(UsageControl::staticCodeSatisfies(dir / "missing", identifier));
}

TEST(UsageControlFiles, BoundedReadRefusesLinksAndLargeFiles) {
    TempDir dir;
    writeFile(dir / "512", std::string(512, 'a'));
    writeFile(dir / "513", std::string(513, 'a'));
    std::filesystem::create_symlink(dir / "512", dir / "link");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // reader that simply opened it would hang this test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // The limit is inclusive: 512 bytes are read in full and 513 are refused as too large, not cut
    // short.
    EXPECT_EQ(UsageControl::readControlFile(dir / "512").bytes->size(), 512u);
    EXPECT_EQ(UsageControl::readControlFile(dir / "513").error, UsageControl::ControlReadError::tooLarge);
    // The link leads to the 512-byte file that was just read, so it is refused for being a link,
    // not for its content.
    EXPECT_EQ(UsageControl::readControlFile(dir / "link").error, UsageControl::ControlReadError::notRegular);
    EXPECT_EQ(UsageControl::readControlFile(dir / "fifo").error, UsageControl::ControlReadError::notRegular);
    EXPECT_EQ(UsageControl::readControlFile(dir / "none").error, UsageControl::ControlReadError::missing);
}

TEST(UsageControlFiles, AtomicWriteReplacesAndLeavesNoTemporary) {
    TempDir dir;
    ASSERT_TRUE(UsageControl::writeFileAtomically(dir / "usage-response.json", "old"));
    ASSERT_TRUE(UsageControl::writeFileAtomically(dir / "usage-response.json", "new"));
    EXPECT_EQ(readFile(dir / "usage-response.json"), "new");
    // One entry after two writes shows that the second replaced the first and that no temporary
    // file stayed behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // A missing folder is a failure; the write does not create it.
    EXPECT_FALSE(UsageControl::writeFileAtomically(dir / "missing-folder" / "x.json", "new"));
}

TEST(AgentWire, MessagesRoundTrip) {
    using namespace UsageAgent::wire;
    EXPECT_EQ(parseVersionReply(versionReply(1)), 1);
    EXPECT_EQ(parseVersionReply(versionReply(-2)), -2);
    EXPECT_FALSE(parseVersionReply("V123"));
    // An answer without a record is well formed, so a reader must look at valid to tell it from a
    // broken message, which has no record either.
    EXPECT_FALSE(parseQuotaReply(quotaReply(std::nullopt)).record);
    EXPECT_TRUE(parseQuotaReply(quotaReply(std::nullopt)).valid);
    EXPECT_EQ(parseQuotaReply(quotaReply(std::string("{}"))).record, "{}");
    // The escape is octal and ends before the x, so the message is Q, a byte of value 2, and x.
    // The next one ends right after its first letter.
    EXPECT_FALSE(parseQuotaReply("Q\2x").valid);
    EXPECT_FALSE(parseQuotaReply("Q").valid);
}

TEST(AgentEndpoint, FolderMustBePrivate) {
    TempDir dir;
    UsageAgent::Endpoint endpoint{dir / "agent"};
    ASSERT_TRUE(endpoint.prepare());
    ::chmod(endpoint.directory.c_str(), 0711);
    // Mode 0711 lets others only pass through the folder, not list it, and even that is too much;
    // prepare() then fails as well.
    EXPECT_FALSE(endpoint.isPrivate());
    EXPECT_FALSE(endpoint.prepare());
}

// The endpoint's folder: the runtime folder, else the state folder (or ~/.local/state), never a
// shared one.
TEST(AgentEndpoint, StandardPlace) {
    const std::string name = UsageControl::machServiceName();
    struct Saved {
        const char* variable;
        std::optional<std::string> value;
    } saved[] = {{"XDG_RUNTIME_DIR", {}}, {"XDG_STATE_HOME", {}}, {"HOME", {}}};
    // The values are copied into strings because a pointer from getenv may no longer hold after
    // setenv.
    for (auto& s : saved)
        if (const char* v = std::getenv(s.variable))
            s.value = v;
    // A null pointer unsets the variable, while an empty string sets it to nothing. In the third
    // row the empty runtime folder and the relative state folder are both passed over, which
    // leaves /h/.local/state.
    struct Case {
        const char* runtime;
        const char* state;
        const char* home;
        std::string folder;
    } cases[] = {
        {"/run/user/1000", "/s", "/h", "/run/user/1000/" + name},
        {nullptr, "/s", "/h", "/s/" + name},
        {"", "relative", "/h", "/h/.local/state/" + name},
        {nullptr, nullptr, "/h", "/h/.local/state/" + name},
    };
    for (const auto& c : cases) {
        for (auto [variable, value] : {std::pair{"XDG_RUNTIME_DIR", c.runtime}, std::pair{"XDG_STATE_HOME", c.state},
                                       std::pair{"HOME", c.home}})
            value ? ::setenv(variable, value, 1) : ::unsetenv(variable);
        const auto endpoint = UsageAgent::Endpoint::standard();
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->directory, c.folder);
    }
    // The variables belong to the whole process, so tests that run later would otherwise see the
    // last row's values; one that was not set before is unset again.
    for (const auto& s : saved)
        s.value ? ::setenv(s.variable, s.value->c_str(), 1) : ::unsetenv(s.variable);
}

// Only what can change a program's code counts: any code-loading name outside the launcher's list
// (whatever its value), or a library path with a folder someone other than root could fill
// ("/r..." stands for root's folders here, "/u..." for a user's); the current folder (an empty
// entry) counts as a user's.
TEST(AgentPeer, LoaderVariablesInAnEnvironmentBlock) {
    using namespace std::string_literals;
    // Takes the place of isTrustedLibraryFolder, so the rows test the parsing without depending on
    // real folders. An empty entry does not start with /r and so is refused.
    const auto rootsOnly = [](const std::string& folder) { return folder.starts_with("/r"); };
    // Entries are separated by NUL bytes, and the last may lack its own. The s suffix keeps the
    // text after the first \0, and a digit must not directly follow \0 in a literal, or it becomes
    // part of the escape. Paths split at colons and semicolons: /r/lib:/r/lib64;/r/x gives three
    // folders of root's and passes, while /r/lib: leaves an empty entry at its end and is refused.
    struct Case {
        std::string block;
        // The first refused name is the one reported, and names are matched from the start of an
        // entry, so XLD_PRELOAD passes. A variable given twice is judged each time.
        std::optional<std::string> refused;
    } cases[] = {
        {"HOME=/h\0LD_PRELOAD=/r/x.so\0"s, "LD_PRELOAD"},
        {"LD_AUDIT=/r/a.so"s, "LD_AUDIT"},
        {"A=1\0LD_LIBRARY_PATH=/u/lib\0B=2\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=/r/lib\0"s, std::nullopt},
        {"LD_LIBRARY_PATH=/r/lib:/r/lib64;/r/x\0"s, std::nullopt},
        {"LD_LIBRARY_PATH=/r/lib:/u/lib\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=/r/lib;/u/lib\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=/r/lib:\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=:/r/lib\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=/r/lib::/r/x\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=/r/lib\0LD_LIBRARY_PATH=/u\0"s, "LD_LIBRARY_PATH"},
        {"LD_LIBRARY_PATH=\0"s, std::nullopt},  // set but empty: nothing is loaded
        {"LD_PRELOAD=\0LD_LIBRARY_PATH=\0LD_AUDIT=\0"s, "LD_PRELOAD"},  // refused by its name alone
        {"LD_LIBRARY_PATH=/r/lib\0GST_REGISTRY=/u/r.bin\0"s, "GST_REGISTRY"},
        {"QT_QPA_PLATFORM=xcb\0GTK_MODULES=/u/m.so\0"s, "GTK_MODULES"},
        {"QT_QPA_PLATFORM=xcb\0QT_SCALE_FACTOR=2\0XDG_RUNTIME_DIR=/u\0"s, std::nullopt},
        {"XLD_PRELOAD=/x\0A=LD_PRELOAD=/x\0"s, std::nullopt},
        {"LD_PRELOADX=/x\0"s, "LD_PRELOADX"},  // every loader name but the library path
        {"LD_BIND_NOW=1\0"s, "LD_BIND_NOW"},
        {""s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsageAgent::refusedLoaderVariable(c.block, rootsOnly), c.refused) << c.block;
}

TEST(AgentPeer, TrustedLibraryFolders) {
    TempDir dir;  // under /tmp, which everyone may write to
    const pid_t endedPid = ::fork();
    // The child leaves through _exit so that it runs none of the test program's exit handlers and
    // flushes none of its copied buffers. Waiting for it afterwards removes its entry from /proc,
    // which a zombie would keep.
    if (endedPid == 0)
        ::_exit(0);
    ASSERT_GT(endedPid, 0);
    ::waitpid(endedPid, nullptr, 0);
    // A folder must be absolute, exist and lie outside /proc, whose links lead wherever some
    // process points them. The loader itself expands names with a dollar sign, so the written path
    // is not the one it would search. The row with two .. steps begins in a folder of root's but
    // ends in /tmp.
    struct Case {
        std::string folder;
        bool trusted;
    } cases[] = {
        {"/usr/lib", true},
        {"/usr/lib/", true},
        {"/usr/lib/brevold-not-there/lib", false},  // whatever stands there when the loader looks
        {"/proc", false},
        {"/proc/self/cwd", false},
        {"/proc/1/root/usr/lib", false},
        {"/proc/" + std::to_string(endedPid) + "/cwd", false},  // a process that has ended
        {dir.path().string(), false},
        {(dir / "not-there").string(), false},
        {"/usr/lib/../../tmp", false},
        {"usr/lib", false},
        {"$ORIGIN/lib", false},
        {"/usr/lib/$LIB", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsageAgent::isTrustedLibraryFolder(c.folder), c.trusted) << c.folder;
}

// A process in a user or mount namespace of its own sees other files by
// the same names: it is not of this process's world. Each case runs `sh` that reports once it
// has entered its namespaces and then waits.
TEST(AgentPeer, OnlyAProcessOfOurOwnWorldSharesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> prefix;
        bool shares;
    } cases[] = {
        {"plain", {}, true},
        {"user namespace", {"/usr/bin/unshare", "-U"}, false},
        {"user and mount namespaces", {"/usr/bin/unshare", "-Urm"}, false},
    };
    // Unprivileged user namespaces can be switched off on a system, so the strictest form is tried
    // once before the cases rely on it.
    if (::access("/usr/bin/unshare", X_OK) != 0 || usage_test::runProcess({"/usr/bin/unshare", "-Urm", "true"}).exitStatus != 0)
        GTEST_SKIP() << "no unprivileged namespaces here";
    for (const auto& c : cases) {
        auto argv = c.prefix;
        // The shell starts only after unshare has entered the namespaces, so its output proves
        // that they are in place. cat then keeps the process alive until its standard input is
        // closed at the end of the case.
        for (const char* part : {"/bin/sh", "-c", "echo in; exec cat"})
            argv.push_back(part);
        auto child = usage_test::spawnProcess(argv, {}, true, true);
        ASSERT_GT(child.pid, 0) << c.name;
        char line[3] = {};
        // The three bytes are i, n and the newline; this read blocks until the child reports, so
        // nothing is judged too early.
        ASSERT_EQ(::read(child.stdoutRead, line, 3), 3) << c.name;
        {
            // The process is judged through an open descriptor of its /proc folder, which stays
            // tied to this process even if its number is used again. The block closes it before
            // the child is ended.
            UniqueFd folder(::open(("/proc/" + std::to_string(child.pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_GE(folder.get(), 0) << c.name;
            EXPECT_EQ(UsageAgent::sharesOurWorld(folder.get()), c.shares) << c.name;
        }
        ::close(child.stdinWrite);
        ::close(child.stdoutRead);
        ::waitpid(child.pid, nullptr, 0);
    }
}

// A folder too long for a socket address is reached through a descriptor of it.
TEST(AgentEndpoint, LongFolderGoesThroughADescriptor) {
    TempDir dir;
    // On Linux a socket address has room for 108 bytes of path, and the folder's name alone takes
    // 150.
    UsageAgent::Endpoint endpoint{dir / std::string(150, 'x')};
    ASSERT_TRUE(endpoint.prepare());
    // Starts at -1 so that a descriptor handed back can be told from none. The caller owns it and
    // has to keep it open while the address is in use, because the path leads through it.
    int folderFd = -1;
    const auto address = UsageAgent::socketAddress(endpoint, folderFd);
    ASSERT_TRUE(address);
    ASSERT_GE(folderFd, 0);
    // With descriptor 7 the path would be /proc/self/fd/7/agent.sock, 26 characters however long
    // the real folder's name is.
    EXPECT_EQ(std::string(address->sun_path), "/proc/self/fd/" + std::to_string(folderFd) + "/agent.sock");
    ::close(folderFd);
}

} // namespace
