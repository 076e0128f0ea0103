/*
 * Drives a setup run through its file exchange: a test puts a request in the container, runs
 * UsageSetupMain::main or a program built around it, then checks how the run ended, the response
 * file and what the service manager was asked to do. The fixture tests run in process with a fixed
 * clock and a recording fake. The program tests start executables, so they need wall-clock issue
 * times and judge by exit codes and files. A run that claims a request also removes it, even when
 * it refuses it, so each further run needs a newly written request.
 */
#include "usage/control/UsageControl.h"
#include "usage/setup/UsageSetupMain.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

using namespace brevold;
using namespace brevold::usage_test;
using UsageControl::Operation;
using UsageControl::Status;
using RunEnd = UsageSetupMain::RunEnd;

namespace {

// Serves as both the default issue time and the run's clock, so a request is exactly zero seconds
// old unless a test shifts it.
constexpr double kNow = 757400400;

double wallNow() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // Moves Unix time by a fixed offset onto the scale used for issuedAt. For example, 978307210
    // seconds and 500000 microseconds give 10.5.
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6 - 978307200.0;
}

// Hands the run a manager that forwards to the test's fake, so the test sees its calls.
class ForwardingManager final : public ServiceManager {
public:
    // Keeps only a reference, so the fake must outlive this object. The run can own and destroy
    // its manager while the recorded calls stay with the test.
    explicit ForwardingManager(FakeServiceManager& fake) : m_fake(fake) {}
    ServiceStatus status() override { return m_fake.status(); }
    bool registerService(std::string* e) override { return m_fake.registerService(e); }
    bool unregisterService(std::string* e) override { return m_fake.unregisterService(e); }

private:
    FakeServiceManager& m_fake;
};

class UsageSetupRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so the helpers below can dereference the
        // container without checking it.
        container = UsageControl::containerURL(dir / "state");
        ASSERT_TRUE(container);
        context.bundleIdentifier = UsageControl::setupBundleIdentifier();
        context.container = container;
        // The forwarder refers to the fixture's own fake, so the status and call results that a
        // test sets before a run are the ones that run sees.
        context.serviceManager = [this] { return std::make_unique<ForwardingManager>(fake); };
        context.now = [] { return kNow; };
    }

    std::filesystem::path requestPath() const { return *container / "usage-request.json"; }
    std::filesystem::path responsePath() const { return *container / "usage-response.json"; }

    // Returns the request so that a test can match its random id against the response. That is how
    // a new answer is told from one left by an earlier run.
    UsageControl::Request writeRequest(Operation operation, double issuedAt = kNow) {
        UsageControl::Request request{Uuid::random(), operation, issuedAt};
        writeFile(requestPath(), request.encode(), 0600);
        return request;
    }

    // Empty when there is no response file and also when its content does not decode.
    std::optional<UsageControl::Response> response() const {
        if (!std::filesystem::exists(responsePath()))
            return std::nullopt;
        return UsageControl::Response::decode(readFile(responsePath()));
    }

    // Only the container itself and perhaps the response remain: no claimed file left behind.
    std::vector<std::string> leftovers() const {
        // Skips only the response name, so an unclaimed request counts as a leftover just as a
        // renamed claim does.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(*container))
            if (entry.path().filename() != "usage-response.json")
                names.push_back(entry.path().filename());
        return names;
    }

    // Declared before the other members and so destroyed after them: the directory is deleted
    // last.
    TempDir dir;
    std::optional<std::filesystem::path> container;
    FakeServiceManager fake;
    UsageSetupMain::Context context;
};

// Each row is one complete run. In the third row the fake starts as not registered and moves to
// requiresApproval on register, so the run must make that one call, read the status again and
// answer approval.
TEST_F(UsageSetupRun, StatusTable) {
    using S = ServiceStatus;
    struct Case {
        Operation operation;
        S before;
        // The status the fake is given to move to after its call. The rows that expect failed
        // leave it out, so the call brings no change.
        std::optional<S> after;
        // The single call expected, or an empty text when the run must leave the manager's
        // registration alone.
        const char* call;
        Status answer;
    } cases[] = {
        {Operation::enable, S::enabled, std::nullopt, "", Status::enabled},
        {Operation::enable, S::requiresApproval, std::nullopt, "", Status::approval},
        {Operation::enable, S::notRegistered, S::requiresApproval, "register", Status::approval},
        {Operation::enable, S::notRegistered, S::enabled, "register", Status::enabled},
        {Operation::enable, S::notFound, std::nullopt, "register", Status::failed},
        {Operation::disable, S::notFound, std::nullopt, "", Status::disabled},
        // Not registered may be an entry whose agent is not running: it goes too.
        {Operation::disable, S::notRegistered, std::nullopt, "unregister", Status::disabled},
        {Operation::disable, S::enabled, std::nullopt, "unregister", Status::failed},
        {Operation::disable, S::enabled, S::notRegistered, "unregister", Status::disabled},
        {Operation::disable, S::requiresApproval, S::notFound, "unregister", Status::disabled},
    };
    for (const auto& c : cases) {
        // Assigned in place because the context refers to this object. The new value also drops
        // the calls recorded for the previous row.
        fake = FakeServiceManager();
        fake.current = c.before;
        fake.afterRegister = c.after;
        // Both transitions get the same value, since the row's operation decides which of them can
        // take effect.
        fake.afterUnregister = c.after;
        const auto request = writeRequest(c.operation);
        EXPECT_EQ(UsageSetupMain::main(context), RunEnd::answered);
        const auto answer = response();
        ASSERT_TRUE(answer);
        // The previous row's response is still on disk when this run starts, so the id shows that
        // the answer was written for this request.
        EXPECT_EQ(answer->id, request.id);
        EXPECT_EQ(answer->status, c.answer) << UsageControl::rawValue(c.operation) << " " << rawValue(c.before);
        // Calling front() on an empty vector is undefined, hence the separate case. Together with
        // the size check below, this fixes the whole call list.
        EXPECT_EQ(fake.calls.empty() ? std::string() : fake.calls.front(), c.call);
        EXPECT_LE(fake.calls.size(), 1u);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(UsageSetupRun, RegisterErrorsAreIgnoredOnlyTheStatusCounts) {
    fake.current = ServiceStatus::notRegistered;
    fake.afterRegister = ServiceStatus::enabled;
    // The call reports an error although the status still becomes enabled. The answer has to come
    // from the status read afterwards, not from the call's result.
    fake.failCalls = true;
    writeRequest(Operation::enable);
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::answered);
    EXPECT_EQ(response()->status, Status::enabled);
}

TEST_F(UsageSetupRun, SizeBoundOf512Bytes) {
    for (std::size_t size : {512u, 513u}) {
        // Without this, the response to the 512-byte request would still be there when the
        // 513-byte one must produce none.
        std::filesystem::remove(responsePath());
        UsageControl::Request request{Uuid::random(), Operation::enable, kNow};
        std::string text = request.encode();
        // Pads the JSON just before its closing brace. The 9 covers the eight characters that open
        // the pad member and its closing quote: a 100-byte request padded to 512 gets 403 x's, and
        // 100 + 8 + 403 + 1 = 512. The accepted case also shows that an unknown member does no
        // harm.
        text.insert(text.size() - 1, ",\"pad\":\"" + std::string(size - text.size() - 9, 'x') + "\"");
        ASSERT_EQ(text.size(), size);
        writeFile(requestPath(), text, 0600);
        const auto end = UsageSetupMain::main(context);
        EXPECT_EQ(end, size == 512 ? RunEnd::answered : RunEnd::refused) << size;
        EXPECT_EQ(response().has_value(), size == 512) << size;
        if (size == 512) {
            EXPECT_EQ(response()->id, request.id);
        }
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(UsageSetupRun, IssueTimeWithin15Seconds) {
    struct Case {
        double offset;
        bool answered;
    } cases[] = {{-14.9, true}, {14.9, true}, {-15.0, false}, {15.0, false}, {-3600, false}};
    for (const auto& c : cases) {
        std::filesystem::remove(responsePath());
        writeRequest(Operation::enable, kNow + c.offset);
        // Compares only whether the run answered, so the test does not fix which other end an
        // untimely request gets.
        EXPECT_EQ(UsageSetupMain::main(context) == RunEnd::answered, c.answered) << c.offset;
        EXPECT_EQ(response().has_value(), c.answered) << c.offset;
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(UsageSetupRun, SymbolicLinkIsClaimedRefusedAndItsTargetKept) {
    const auto target = dir / "target.json";
    const UsageControl::Request request{Uuid::random(), Operation::enable, kNow};
    // The target holds a well-formed request issued now, so its content gives no reason for the
    // refusal.
    writeFile(target, request.encode());
    std::filesystem::create_symlink(target, requestPath());
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::refused);
    EXPECT_FALSE(response());
    EXPECT_TRUE(leftovers().empty());
    // Removing the claim must delete the link itself and not follow it to this file.
    EXPECT_EQ(readFile(target), request.encode());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(UsageSetupRun, OtherRefusals) {
    std::filesystem::create_directory(requestPath());
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::refused);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();

    ASSERT_EQ(::mkfifo(requestPath().c_str(), 0600), 0);
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::refused);  // never opened, so never blocks
    EXPECT_TRUE(leftovers().empty());

    // A small regular file gets past the checks that end in refused. Its id is not a UUID, so the
    // run ends as failed instead.
    writeFile(requestPath(), R"({"id":"x","operation":"enable","issuedAt":1})", 0600);
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::failed);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(response());

    // Relies on the run above having removed its claim: nothing has been written since, so there
    // is nothing to take.
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::nothingClaimed);
    EXPECT_TRUE(fake.calls.empty());
}

// Each variant starts from a copy of the good context and spoils one field. One request serves all
// three runs because none of them may claim it.
TEST_F(UsageSetupRun, WrongBundleOrNoContainerTouchesNothing) {
    writeRequest(Operation::enable);
    auto other = context;
    other.bundleIdentifier = UsageControl::appBundleIdentifier();
    EXPECT_EQ(UsageSetupMain::main(other), RunEnd::notOurBundle);
    other = context;
    other.bundleIdentifier.reset();
    EXPECT_EQ(UsageSetupMain::main(other), RunEnd::notOurBundle);
    other = context;
    other.container.reset();
    EXPECT_EQ(UsageSetupMain::main(other), RunEnd::noContainer);
    EXPECT_TRUE(std::filesystem::exists(requestPath()));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(UsageSetupRun, AnswerThatCannotBeWrittenStillRemovesTheClaim) {
    // A directory under the response's name makes writing the answer fail, although the service
    // status itself is fine.
    std::filesystem::create_directory(responsePath());
    fake.current = ServiceStatus::enabled;
    writeRequest(Operation::enable);
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::failed);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_TRUE(std::filesystem::is_directory(responsePath()));
}

TEST_F(UsageSetupRun, LeftoverResponseIsReplaced) {
    // The old response differs from the expected one in both id and status, so neither check below
    // can pass on stale content.
    writeFile(responsePath(), UsageControl::Response{Uuid::random(), Status::failed}.encode(), 0600);
    fake.current = ServiceStatus::enabled;
    const auto request = writeRequest(Operation::enable);
    EXPECT_EQ(UsageSetupMain::main(context), RunEnd::answered);
    EXPECT_EQ(response()->id, request.id);
    EXPECT_EQ(response()->status, Status::enabled);
}

// The real program (with a file-backed fake manager), several instances racing for one request.
TEST(UsageSetupProgram, OneOfSeveralInstancesClaimsTheRequest) {
    TempDir dir;
    const auto container = UsageControl::containerURL(dir / "state");
    ASSERT_TRUE(container);
    writeFile(dir / "service.json", R"({"status":"notRegistered","afterRegister":"requiresApproval"})");
    // The started programs read the real clock, so kNow would be far outside the allowed time.
    const UsageControl::Request request{Uuid::random(), Operation::enable, wallNow()};
    writeFile(*container / "usage-request.json", request.encode(), 0600);
    const std::map<std::string, std::string> env{{"XDG_STATE_HOME", (dir / "state").string()},
                                                 {"BREVOLD_TEST_SERVICE_STATE", (dir / "service.json").string()},
                                                 {"BREVOLD_BUNDLE_PATH", ""}};
    std::vector<Child> children;
    // All four are started before any is waited for, so that their runs can overlap.
    for (int i = 0; i < 4; ++i)
        children.push_back(spawnProcess({usageSetupFixturePath().string()}, env, false, false));
    // The fixture exits with 0 only for an answered run, so this sum counts the winners.
    int answered = 0;
    for (auto& child : children)
        answered += finish(child).exitStatus == 0;
    EXPECT_EQ(answered, 1);
    const auto answer = UsageControl::Response::decode(readFile(*container / "usage-response.json"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, request.id);
    EXPECT_EQ(answer->status, Status::approval);
    const auto state = nlohmann::json::parse(readFile(dir / "service.json"));
    // One recorded call shows that the losing instances did not change the service state.
    EXPECT_EQ(state["calls"], nlohmann::json::array({"register"}));
    // The one entry left is the response: the request and any claimed copy of it are gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*container), std::filesystem::directory_iterator()), 1);
}

TEST(UsageSetupProgram, StaleRequestGetsNoAnswer) {
    TempDir dir;
    const auto container = UsageControl::containerURL(dir / "state");
    writeFile(dir / "service.json", R"({"status":"enabled"})");
    // Twenty seconds old is past the 15-second limit. The empty container checked below means that
    // the request was removed and no response was written.
    writeFile(*container / "usage-request.json",
              UsageControl::Request{Uuid::random(), Operation::disable, wallNow() - 20}.encode(), 0600);
    const auto result = runProcess({usageSetupFixturePath().string()},
                                   {{"XDG_STATE_HOME", (dir / "state").string()},
                                    {"BREVOLD_TEST_SERVICE_STATE", (dir / "service.json").string()}});
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_TRUE(std::filesystem::is_empty(*container));
}

// The product's login item in the build tree's bundle, where no user service manager answers
// (no session bus, a private runtime folder): it registers the bundle's agent through XDG
// autostart, which starts the agent at once, and unregisters it again.
TEST(UsageSetupProgram, ProductLoginItemTurnsTheAgentOnAndOff) {
    TempDir dir;
    const auto container = UsageControl::containerURL(dir / "state");
    ASSERT_TRUE(container);
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    const std::map<std::string, std::string> env{{"XDG_STATE_HOME", (dir / "state").string()},
                                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                 {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    // The socket shows that the agent is running, while the autostart entry shows that it is
    // registered. The two are checked separately because either can exist without the other.
    const auto socket = dir / "run" / UsageControl::machServiceName() / "agent.sock";
    const auto entry = dir / "config/autostart" / (UsageControl::machServiceName() + ".desktop");
    // Performs one request and answer with the login item, which has ended by the time the
    // response is read. A missing answer is returned as failed, a status no caller expects, so it
    // also fails the caller's check.
    auto exchange = [&](Operation operation) {
        const UsageControl::Request request{Uuid::random(), operation, wallNow()};
        writeFile(*container / "usage-request.json", request.encode(), 0600);
        EXPECT_EQ(runProcess({usageSetupPath().string()}, env).exitStatus, 0);
        const auto answer = UsageControl::Response::decode(readFile(*container / "usage-response.json"));
        EXPECT_TRUE(answer && answer->id == request.id);
        return answer ? answer->status : Status::failed;
    };
    // What the app checks before it writes a request: the login item is signed as the login item.
    const auto bundle = usageSetupPath().parent_path().parent_path().parent_path().parent_path().parent_path()
                            .parent_path().parent_path();
    // The bundle path is seven parents above the executable: MacOS, Contents, the login item's
    // bundle, LoginItems, Library, Contents and then the app bundle.
    EXPECT_TRUE(UsageControl::staticCodeSatisfies(UsageControl::loginItemExecutableURL(bundle),
                                                  UsageControl::setupBundleIdentifier()));
    EXPECT_EQ(exchange(Operation::enable), Status::enabled);
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The agent is a separate process that opens its socket in its own time, so this has to poll.
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(socket); }));
    EXPECT_EQ(exchange(Operation::enable), Status::enabled);  // already enabled: nothing to do
    // The agent ends (stopped by hand, or never started at login): enabled again means it answers.
    const auto lockHolder = [&]() -> pid_t {
        const int fd = ::open((socket.parent_path() / "agent.lock").c_str(), O_RDWR);
        // Zeroed start and length make the query cover the whole file. F_GETLK takes no lock: it
        // overwrites the structure with a conflicting lock and its owner's pid, or sets F_UNLCK
        // when there is none.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        ::close(fd);
        return held ? fl.l_pid : 0;
    };
    const pid_t first = lockHolder();
    // Must stop the test here, because kill() with pid 0 would signal the test's own process
    // group.
    ASSERT_GT(first, 0);
    // SIGKILL cannot be caught, so the agent gets no chance to tidy up and its socket file may
    // remain. From here on the lock is the evidence of a live agent.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // The signal takes effect asynchronously. Enabling before the old lock is gone could find the
    // dying agent still in place.
    ASSERT_TRUE(waitUntil([&] { return lockHolder() == 0; }));
    EXPECT_EQ(exchange(Operation::enable), Status::enabled);
    // Checked without waiting: an enabled answer has to mean that a new agent already holds the
    // lock.
    EXPECT_GT(lockHolder(), 0);
    EXPECT_NE(lockHolder(), first);
    EXPECT_EQ(exchange(Operation::disable), Status::disabled);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // The agent was asked to end: its lock is free again.
    EXPECT_TRUE(waitUntil([&] {
        // Stricter than lockHolder() == 0, which also holds when the file cannot be opened: here a
        // missing lock file does not count as free.
        const int fd = ::open((socket.parent_path() / "agent.lock").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        const bool free = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
        ::close(fd);
        return free;
    }));
}

} // namespace
