// Store behaviour with scripted tool replies and hand-driven clocks: enabling, throttling, the
// tool appearing and disappearing, cancellation, release during a query, the Antigravity
// acceptance rules, and the Codex store's folder connection and live switch.
#include "UsageFixtures.h"

#include "app/usage/model/CodexUsageReader.h"
#include "app/usage/model/LoginItemsSettings.h"
#include "platform/clock/LentClock.h"

#include "tests/usage/support/UsageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <QThreadPool>

using namespace brevold;
using namespace brevold::usage_fixtures;
using Problem = UsageQuotaProblem;

namespace {

// The same instant goes to the scripted stores and into the records they are answered with, so a
// record counts as fresh unless a test moves one of the two, as kNow - 61 does in the acceptance
// table and wall.advance(1800) does for the Codex reading.
constexpr double kNow = 758628000;

class Stores : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    // gtest builds a new fixture object for each test, so scripted replies, call counts and clock
    // advances do not carry over from one test to the next.
    ScriptedStores stores{kNow};

    // Runs the event loop until the store's refreshing flag drops, then handles what is still
    // queued. The ASSERT only leaves this helper: after a timeout the calling test goes on, and
    // its own checks run against an unfinished store.
    template <typename Store> void settle(Store& store) {
        ASSERT_TRUE(processUntil([&] { return !store.isRefreshing(); }));
        processPending();
    }
};

// A folder panel that answers when told to.
class ScriptedPanel : public CodexFolderPanel {
public:
    // Keeps the completion instead of calling it, so the panel counts as open until the test calls
    // answer() or the store calls cancel(). The title and start folder are kept for the checks.
    void begin(QObject*, const QString& t, const QString&, const QString&, const std::optional<std::filesystem::path>& start,
               std::function<void(std::optional<std::filesystem::path>)> completion) override {
        title = t;
        startFolder = start;
        m_completion = std::move(completion);
        ++opened;
    }
    // Drops the completion without calling it, so an answer() that comes after a cancel does
    // nothing.
    void cancel() override {
        cancelled = true;
        m_completion = nullptr;
    }
    // The member is emptied before the callback runs. A second answer() therefore finds nothing to
    // call, and a callback that opens the panel again can store a new completion without this call
    // wiping it.
    void answer(std::optional<std::filesystem::path> folder) {
        if (auto c = std::exchange(m_completion, nullptr))
            c(std::move(folder));
    }
    QString title;
    std::optional<std::filesystem::path> startFolder;
    int opened = 0;
    bool cancelled = false;

private:
    std::function<void(std::optional<std::filesystem::path>)> m_completion;
};

// A failed connection notes the attempt time.
bool processAttempted(const CodexUsageStore& store, double since) { return store.lastAttemptForTesting() >= since; }

} // namespace

// Covers two ways of being without a tool. The Claude store is already on from its saved setting
// and reports the missing tool only when asked to refresh; the Antigravity store is asked to turn
// on and stays off, with no problem shown and nothing saved.
TEST_F(Stores, EnableNeedsATool) {
    stores.missingTools = {"claude-tally", "agy-tally"};
    // Must be saved before the store below is built: the store is expected to be enabled straight
    // after construction, with no call to enable().
    stores.defaults->setValue(ClaudeUsageStore::enableKey, true);
    // A store of its own, because the fixture's stores were built before the setting was written.
    // The finder reads missingTools each time it is called, so the set can change during a store's
    // life.
    ClaudeUsageStore claude(stores.defaults.get(), [this]() -> std::optional<std::filesystem::path> {
        if (stores.missingTools.count("claude-tally"))
            return std::nullopt;
        return std::filesystem::path("/b/claude-tally");
    }, stores.agent.access(), &stores.continuous, &stores.wall);
    EXPECT_TRUE(claude.isEnabled());
    EXPECT_FALSE(claude.hasHelper());
    claude.refresh();
    EXPECT_EQ(claude.problem(), Problem::helperUnavailable);
    EXPECT_FALSE(claude.isRefreshing());
    // No call was counted, so the missing tool was noticed before a query was started and not
    // learned from a failed one.
    EXPECT_EQ(stores.agent.calls("claude-tally"), 0);

    stores.antigravity->enable(true);
    EXPECT_FALSE(stores.antigravity->isEnabled());
    EXPECT_FALSE(stores.antigravity->problem());
    EXPECT_FALSE(stores.defaults->contains(AntigravityUsageStore::enableKey));
}

TEST_F(Stores, RefreshesOnceAtATimeAndAtMostOnceAMinute) {
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.5}}));
    // The argument is not the on/off value: the saved key reads true after enable(false).
    stores.claude->enable(false);
    EXPECT_TRUE(stores.defaults->boolValue(ClaudeUsageStore::enableKey).value_or(false));
    stores.claude->refresh();
    // No events are handled between the two calls, so the first query's outcome cannot have been
    // delivered yet. The second call joins no queue and starts nothing, which leaves the count at
    // 1.
    stores.claude->refresh();
    settle(*stores.claude);
    EXPECT_EQ(stores.agent.calls("claude-tally"), 1);
    ASSERT_TRUE(stores.claude->lastQuota());
    stores.claude->refresh();  // after the outcome: another query, however recent
    settle(*stores.claude);
    EXPECT_EQ(stores.agent.calls("claude-tally"), 2);

    // Only the continuous clock moves here, so the minute is measured on that clock and not on the
    // wall clock. At 59 s refreshIfStale() does nothing; one second more makes 60 s, which is
    // already enough, and the third query runs.
    stores.continuous.advance(59);
    stores.claude->refreshIfStale();
    EXPECT_FALSE(stores.claude->isRefreshing());
    stores.continuous.advance(1);
    stores.claude->refreshIfStale();
    EXPECT_TRUE(stores.claude->isRefreshing());
    settle(*stores.claude);
    EXPECT_EQ(stores.agent.calls("claude-tally"), 3);
}

// The two stores react differently to a tool that goes away after a good reading: Claude's looks
// for its tool even inside the minute and clears its attempt time, while Antigravity's waits for
// the minute to pass and keeps its attempt time.
TEST_F(Stores, ToolDisappearing) {
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.5}}));
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"G", {{"5시간", 0.5}}}}));
    stores.claude->enable(true);
    stores.antigravity->enable(true);
    settle(*stores.claude);
    settle(*stores.antigravity);
    stores.missingTools = {"claude-tally", "agy-tally"};

    stores.continuous.advance(10);
    stores.claude->refreshIfStale();  // notices at once
    EXPECT_EQ(stores.claude->problem(), Problem::helperUnavailable);
    EXPECT_FALSE(stores.claude->lastAttempt());
    // The reading survives the loss of the tool, so the problem and the last known quota stand
    // side by side.
    EXPECT_TRUE(stores.claude->lastQuota());
    stores.antigravity->refreshIfStale();  // only once 60 s have passed
    EXPECT_FALSE(stores.antigravity->problem());
    // 10 s and 50 s make 60 s since the last query, the point at which the Antigravity store looks
    // for its tool again.
    stores.continuous.advance(50);
    stores.antigravity->refreshIfStale();
    EXPECT_EQ(stores.antigravity->problem(), Problem::helperUnavailable);
    EXPECT_TRUE(stores.antigravity->lastAttempt());
}

TEST_F(Stores, DisableDuringAQueryAndReleaseDuringAQuery) {
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"G", {{"5시간", 0.5}}}}));
    stores.antigravity->enable(true);
    EXPECT_TRUE(stores.antigravity->isRefreshing());
    // Follows enable() with no events handled in between, so the query's outcome is still to come
    // when the store is turned off.
    stores.antigravity->disable();
    // The condition is never true, so the event loop runs for the whole timeout. That gives a late
    // outcome time to arrive; without the wait, the checks below would pass before a wrongly
    // accepted quota could show up.
    processUntil([] { return false; }, 200);
    EXPECT_FALSE(stores.antigravity->isEnabled());
    EXPECT_FALSE(stores.antigravity->lastQuota());
    EXPECT_FALSE(stores.antigravity->problem());
    EXPECT_FALSE(stores.defaults->contains(AntigravityUsageStore::enableKey));

    // Enabled again while the old query may still run: a fresh query, undisturbed.
    stores.antigravity->enable(true);
    settle(*stores.antigravity);
    EXPECT_TRUE(stores.antigravity->lastQuota());

    // Held by pointer so that it can be destroyed in the middle of a query. Its clocks and agent
    // belong to the fixture and outlive it; the last test of this file takes the clocks away as
    // well.
    auto released = std::make_unique<ClaudeUsageStore>(stores.defaults.get(),
                                                       [] { return std::optional(std::filesystem::path("/b/claude-tally")); },
                                                       stores.agent.access(), &stores.continuous, &stores.wall);
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.5}}));
    // The reply has to be scripted before this line, since enabling with true starts the query at
    // once.
    released->enable(true);
    EXPECT_TRUE(released->isRefreshing());
    released.reset();
    processUntil([] { return false; }, 200);  // the outcome finds no store and is dropped
}

// accepts() is given the record and the present time, so the rules are checked without a store, a
// query or a clock. One bad part refuses the whole record: in "a group without windows" the sound
// group G does not save it.
TEST_F(Stores, AntigravityAcceptanceIsAllOrNothing) {
    // The observation time defaults to kNow, which makes a record zero seconds old. Only the two
    // rows about age pass a time of their own.
    const auto response = [](std::vector<AntigravityQuota::Group> groups, double observedAt = kNow) {
        return AntigravityUsageResponse(AntigravityUsageResponse::Status::available, AntigravityQuota{observedAt, std::move(groups)});
    };
    const AntigravityQuota::Window ok{"5시간", 0.5, kNow + 10};
    // Sixteen groups are the most that is accepted, and seventeen are refused. All sixteen carry
    // the name "G", so the accepted row also shows that repeated group names are no reason to
    // refuse a record.
    std::vector<AntigravityQuota::Group> sixteen(16, {"G", {ok}}), seventeen(17, {"G", {ok}});
    std::vector<AntigravityQuota::Window> window17(17, ok);
    struct Case {
        const char* name;
        AntigravityUsageResponse record;
        bool accepted;
    };
    // The age limit includes its end: 60 s passes, 61 s does not. The noQuota row carries a quota
    // observed at time 1 and without groups, which would fail on both counts if it were judged;
    // being accepted, it shows that the quota is not looked at under that status.
    const Case cases[] = {
        {"one group", response({{"G", {ok}}}), true},
        {"60 s old", response({{"G", {ok}}}, kNow - 60), true},
        {"61 s old", response({{"G", {ok}}}, kNow - 61), false},
        {"a group without windows", response({{"G", {ok}}, {"H", {}}}), false},
        {"no groups", response({}), false},
        {"fraction 1.01", response({{"G", {{"w", 1.01, kNow}}}}), false},
        {"16 groups", response(sixteen), true},
        {"17 groups", response(seventeen), false},
        {"17 windows", response({{"G", window17}}), false},
        {"zero-width joiner in a name", response({{"G\u200D", {ok}}}), false},
        {"101-byte window name", response({{"G", {{std::string(101, 'a'), 0.5, kNow}}}}), false},
        {"empty group name", response({{"", {ok}}}), false},
        {"noQuota with a stale quota", AntigravityUsageResponse(AntigravityUsageResponse::Status::noQuota, AntigravityQuota{1, {}}), true},
        {"available without quota", AntigravityUsageResponse(AntigravityUsageResponse::Status::available), false},
    };
    // EXPECT lets the loop go on after a failure, so one run reports every wrong row, each by its
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(AntigravityUsageStore::accepts(c.record, kNow), c.accepted) << c.name;
}

TEST_F(Stores, CodexInitialStatesAndLiveSwitch) {
    EXPECT_EQ(stores.codex->state(), CodexUsageState::disconnected());
    EXPECT_FALSE(stores.codex->source());
    EXPECT_EQ(stores.codex->sourceTitle(), QStringLiteral("연결되지 않음"));

    stores.agent.reply("codex-tally", codexLiveRecord(kNow, 20, 30));
    // With false as the second argument the live switch is turned on and saved without a read: the
    // state is loading while isRefreshing() is still false.
    stores.codex->setLiveEnabled(true, false);
    EXPECT_EQ(stores.codex->state(), CodexUsageState::loading());
    EXPECT_EQ(stores.codex->source(), CodexUsageStore::Source::appServer);
    EXPECT_FALSE(stores.codex->isRefreshing());
    EXPECT_TRUE(stores.defaults->boolValue(CodexUsageStore::liveEnabledKey).value_or(false));
    stores.codex->setLiveEnabled(true, false);  // same value: refreshes anyway
    EXPECT_TRUE(stores.codex->isRefreshing());
    stores.codex->refresh();  // while a read runs: nothing
    settle(*stores.codex);
    // The single call belongs to the second setLiveEnabled(). Turning the switch on made none, and
    // the refresh() during the read added none.
    EXPECT_EQ(stores.agent.calls("codex-tally"), 1);
    EXPECT_EQ(stores.codex->state().kind(), CodexUsageState::Kind::available);

    // Staleness is re-derived without a read.
    stores.continuous.advance(30);
    // The two clocks are moved apart on purpose. 30 s on the continuous clock keep the throttle
    // closed, while 1800 s on the wall clock make the reading stale, so the state has to be worked
    // out anew from the reading already held.
    stores.wall.advance(1800);
    stores.codex->refreshIfStale();
    EXPECT_FALSE(stores.codex->isRefreshing());
    EXPECT_TRUE(stores.codex->state().snapshot()->fiveHour->isStale);
    // 30 s and 30 s reach the 60 s of the throttle on the continuous clock. The wall clock's jump
    // of 1800 s did not open it, as the check before showed.
    stores.continuous.advance(30);
    stores.codex->refreshIfStale();
    EXPECT_TRUE(stores.codex->isRefreshing());
    settle(*stores.codex);

    // Live on, tool missing: the source falls back; the tool's return clears the throttle.
    stores.missingTools = {"codex-tally"};
    // Switched off first, so that the store learns of the missing tool while live is off. Turning
    // it on again then finds no usable source, and the state is disconnected although the switch
    // is on.
    stores.codex->setLiveEnabled(false, false);
    stores.codex->updateLiveHelperAvailability();
    stores.codex->setLiveEnabled(true, false);
    EXPECT_EQ(stores.codex->state(), CodexUsageState::disconnected());
    stores.missingTools.clear();
    stores.codex->updateLiveHelperAvailability();
    EXPECT_EQ(stores.codex->state(), CodexUsageState::loading());
    // No clock has moved since the read before, so refreshIfStale() would do nothing here if the
    // tool's return had not cleared the throttle.
    stores.codex->refreshIfStale();
    EXPECT_TRUE(stores.codex->isRefreshing());
    settle(*stores.codex);
}

TEST_F(Stores, CodexFolderConnection) {
    usage_test::TempDir dir;
    // Three candidates: a proper sessions folder with a dated subfolder but no log, one whose name
    // differs only in case, and a symbolic link with the right name. The test needs a file system
    // that tells upper from lower case, or the first two would be one folder.
    std::filesystem::create_directories(dir.path() / "sessions/2025/01/15");
    std::filesystem::create_directories(dir.path() / "Sessions");
    std::filesystem::create_directories(dir.path() / "link");
    std::filesystem::create_directory_symlink(dir.path() / "sessions", dir.path() / "link/sessions");
    auto panel = std::make_shared<ScriptedPanel>();
    CodexUsageStore::Environment environment;
    environment.defaults = stores.defaults.get();
    // No live tool is ever found, so the sessions folder is the only source this store can get.
    environment.findHelper = [] { return std::optional<std::filesystem::path>(); };
    environment.access = stores.agent.access();
    environment.continuous = &stores.continuous;
    environment.wall = &stores.wall;
    // The lambda holds a copy of the shared pointer, so the store works with the very panel that
    // the test answers and inspects.
    environment.folderPanel = [panel] { return panel; };
    // Refers to dir by reference, which holds because dir is declared before the store and is
    // therefore destroyed after it.
    environment.homeFolder = [&] { return std::optional(dir.path()); };
    CodexUsageStore store(environment);

    int returned = 0;
    // The second argument is a function that yields another function, and the inner one is what
    // counts a finished panel. Two answered panels give the count of 2 checked below.
    store.chooseSessionsFolder(nullptr, [&] { return std::function<void()>([&] { ++returned; }); });
    // This folder was never created in the temporary home, so the start folder is offered without
    // asking whether it exists.
    EXPECT_EQ(panel->startFolder, dir.path() / ".codex/sessions");
    EXPECT_EQ(panel->title, QStringLiteral("Codex 세션 폴더 연결"));
    store.chooseSessionsFolder(nullptr);  // one panel at a time
    EXPECT_EQ(panel->opened, 1);

    // Picks a folder and waits for the connection's outcome (it is checked on a worker): the
    // folder connected, or the failure text shown with the attempt time set.
    const auto pick = [&](const std::filesystem::path& folder, bool connects) {
        // The first pick answers the panel opened above; the later picks find none open and open
        // their own.
        if (!store.isFolderPanelOpen())
            store.chooseSessionsFolder(nullptr, [&] { return std::function<void()>([&] { ++returned; }); });
        // Read before the answer, because a store that already has a folder would look connected
        // at once. A pick that is to connect therefore belongs to a store without a folder;
        // otherwise the wait below only runs out.
        const bool had = store.hasSessionsFolder();
        // Moves time past earlier attempts, so an attempt time of at least "before" can only come
        // from this pick. The state alone cannot tell: before the last bad pick it is already
        // unavailable, from a folder without readings.
        stores.continuous.advance(1);
        const double before = stores.continuous.now();
        panel->answer(folder);
        if (connects)
            processUntil([&] { return store.hasSessionsFolder() && !had; }, 5000);
        else
            processUntil([&] { return store.state().kind() == CodexUsageState::Kind::unavailable && store.isRefreshing() == false &&
                                      before == stores.continuous.now() && processAttempted(store, before); }, 3000);
        // The results of the waits above are not checked here. If one runs out, the expectations
        // after pick() report it.
        settle(store);
    };
    // The first folder has the wrong case in its name; the second has the right name but is a
    // symbolic link. Both are refused with the same text, and neither leaves a folder connected.
    for (const auto& bad : {dir.path() / "Sessions", dir.path() / "link/sessions"}) {
        pick(bad, false);
        EXPECT_EQ(store.state(), CodexUsageState::unavailable(QStringLiteral("Codex의 sessions 폴더를 선택해 주세요.")));
        EXPECT_FALSE(store.hasSessionsFolder());
    }
    EXPECT_EQ(returned, 2);

    // Being connected and having a reading are separate: the folder is taken and its bookmark
    // saved, yet the state is unavailable because no log in it holds a usage record.
    pick(dir.path() / "sessions", true);
    EXPECT_TRUE(store.hasSessionsFolder());
    EXPECT_TRUE(stores.defaults->dataValue(CodexUsageStore::bookmarkKey));
    EXPECT_EQ(store.source(), CodexUsageStore::Source::sessions);
    EXPECT_EQ(store.state(),
              CodexUsageState::unavailable(QStringLiteral("Codex 세션에 사용량 기록이 없습니다. Codex를 사용한 뒤 새로 고쳐 주세요.")));

    // A bad pick keeps the connected folder; disconnecting while a panel is open closes it.
    pick(dir.path() / "Sessions", false);
    EXPECT_TRUE(store.hasSessionsFolder());
    store.chooseSessionsFolder(nullptr);
    store.disconnectSessionsFolder();
    EXPECT_TRUE(panel->cancelled);
    EXPECT_FALSE(store.isFolderPanelOpen());
    EXPECT_FALSE(store.hasSessionsFolder());
    // The saved bookmark has to go too, since a store built with one starts out connected, as the
    // next test relies on.
    EXPECT_FALSE(stores.defaults->contains(CodexUsageStore::bookmarkKey));
    EXPECT_EQ(store.state(), CodexUsageState::disconnected());
}

// The log holds a single line at any time, so the earlier reading that a new one is compared with
// can only come from the store itself.
TEST_F(Stores, CodexLogReadingsReplaceOnlyWhenNotOlder) {
    usage_test::TempDir dir;
    const auto sessions = dir.path() / "sessions";
    const auto log = sessions / "2025/01/15/rollout-a.jsonl";
    std::filesystem::create_directories(log.parent_path());
    // Replaces the whole file; the stream is a temporary, closed at the end of the statement, so
    // the line is complete before the next refresh. The stamps and the percentages used here are
    // equally long, so the file's size changes only through "v": 1, 22 and 333 add a digit each
    // time.
    const auto writeLine = [&](const char* stamp, double used, int version) {
        std::ofstream(log, std::ios::trunc)
            << R"({"timestamp":")" << stamp << R"(","type":"event_msg","payload":{"type":"token_count","rate_limits":)"
            << R"({"primary":{"used_percent":)" << used << R"(,"window_minutes":300}}},"v":)" << version << "}\n";
    };
    // Saved before the store is built, which is why the store starts as loading from sessions
    // without a panel. The folder must exist by now, as the bookmark is used without checking that
    // one was made.
    stores.defaults->setValue(CodexUsageStore::bookmarkKey, *CodexUsageReader::makeBookmark(sessions));
    CodexUsageStore::Environment environment;
    environment.defaults = stores.defaults.get();
    environment.findHelper = [] { return std::optional<std::filesystem::path>(); };
    environment.continuous = &stores.continuous;
    environment.wall = &stores.wall;
    CodexUsageStore store(environment);
    EXPECT_EQ(store.state(), CodexUsageState::loading());
    EXPECT_EQ(store.source(), CodexUsageStore::Source::sessions);

    writeLine("2025-01-15T09:59:00Z", 10, 1);
    store.refresh();
    settle(store);
    ASSERT_EQ(store.state().kind(), CodexUsageState::Kind::available);
    writeLine("2025-01-15T09:58:00Z", 20, 22);  // older
    // An explicit refresh() is not held back by the minute, so no clock has to be advanced between
    // the steps of this test.
    store.refresh();
    settle(store);
    // 09:58 is older than the 09:59 held, so the 10 percent stay and the 20 are dropped. The text
    // that a store without a reading shows as its state appears here as a warning beside the kept
    // reading.
    EXPECT_EQ(store.state().snapshot()->fiveHour->usedPercent, 10);
    EXPECT_EQ(store.state().snapshot()->warning,
              QStringLiteral("Codex 세션에 사용량 기록이 없습니다. Codex를 사용한 뒤 새로 고쳐 주세요."));
    writeLine("2025-01-15T09:59:00Z", 30, 333);  // same date: replaces, clears the warning
    store.refresh();
    settle(store);
    EXPECT_EQ(store.state().snapshot()->fiveHour->usedPercent, 30);
    EXPECT_FALSE(store.state().snapshot()->warning);

    // With the folder gone the reading is still there, and only the warning changes.
    std::filesystem::rename(sessions, dir.path() / "gone");
    store.refresh();
    settle(store);
    EXPECT_EQ(store.state().snapshot()->warning,
              QStringLiteral("Codex 세션 폴더에 접근할 수 없습니다. 폴더를 다시 연결해 주세요."));
}

TEST(LoginItemsSettings, DesktopSettingsWhereKnownElseTheAutostartFolder) {
    // Builds a program lookup from a set, so the result does not depend on what the machine has
    // installed. The set is copied into the returned function, because the argument is gone by the
    // time it is called.
    const auto installed = [](std::set<QString> programs) {
        return [programs](const QString& program) { return programs.count(program) > 0; };
    };
    using LoginItemsSettings::Command;
    const QString folder = QStringLiteral("/home/u/.config/autostart");
    // The parentheses around Command{...} are needed: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the comma inside.
    EXPECT_EQ(LoginItemsSettings::command(QStringLiteral("KDE"), folder, installed({QStringLiteral("systemsettings")})),
              (Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_autostart")}}));
    // The desktop's name can be a list with colons, and GNOME is recognised here as its second
    // entry.
    EXPECT_EQ(LoginItemsSettings::command(QStringLiteral("ubuntu:GNOME"), folder,
                                          installed({QStringLiteral("gnome-session-properties")})),
              (Command{QStringLiteral("gnome-session-properties"), {}}));
    // A desktop we know without its program, or one we do not know: the folder is shown.
    EXPECT_EQ(LoginItemsSettings::command(QStringLiteral("XFCE"), folder, installed({})),
              (Command{QStringLiteral("xdg-open"), {folder}}));
    // The settings program of another desktop is installed and still not used: the desktop's name
    // decides first, and the program's presence only after that.
    EXPECT_EQ(LoginItemsSettings::command(QStringLiteral("i3"), folder, installed({QStringLiteral("systemsettings")})),
              (Command{QStringLiteral("xdg-open"), {folder}}));
}

// The wall clock a store lends its workers: read through while the store lives; once the store
// has gone, a worker still running reads the system clock instead of the store's (which may be
// gone too); and the store's going waits for a read that is running.
TEST(LentClock, AWorkerOutlivingItsStoreNeverReadsTheStoresClock) {
    // A clock that can hold a read open and notes reads made too late. The flags are atomic
    // because the test and its threads use them at the same time, and those that now() writes are
    // mutable because now() is const.
    struct Watched final : Clock {
        std::atomic<bool> gone{false};
        mutable std::atomic<bool> readAfterGone{false};
        mutable std::atomic<bool> reading{false};
        std::atomic<bool> release{true};
        double now() const override {
            // Set before the wait, so the test can tell that a read is inside now() and not merely
            // about to start.
            reading = true;
            while (!release)
                std::this_thread::yield();
            // Looked at after the wait and not on entry, so a read that was held while the clock
            // was marked as gone is noted as well.
            readAfterGone = readAfterGone || gone;
            reading = false;
            return 42;
        }
    };
    auto clock = std::make_unique<Watched>();
    auto owner = std::make_unique<LentClockHandle>(clock.get(), Clocks::system().wall);
    // The worker's share is a pointer of its own and stays usable after the handle is destroyed;
    // only the clock it reads from changes.
    const std::shared_ptr<const Clock> worker = owner->share();
    EXPECT_EQ(worker->now(), 42) << "the store's clock while the store lives";

    // A read running while the store goes: the store waits for it.
    clock->release = false;
    std::thread running([&] { (void)worker->now(); });
    // Without this wait the handle might be destroyed before the read has begun, and the check
    // that destruction waits would prove nothing.
    while (!clock->reading)
        std::this_thread::yield();
    std::atomic<bool> ownerGone{false};
    std::thread going([&] {
        owner.reset();
        ownerGone = true;
    });
    // Gives the other thread many chances to finish too early. This can miss a fault on a busy
    // machine but cannot report a false one, since a handle that waits stays blocked however long
    // the loop takes.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(ownerGone) << "the store went while its clock was being read";
    // Has to come before the joins: the reading thread spins until it is released and the other
    // waits for that read, so joining first would hang.
    clock->release = true;
    running.join();
    going.join();
    EXPECT_TRUE(ownerGone);

    // Only the flag changes; the clock object itself stays alive until the end of the test, so a
    // forbidden read would be recorded and not touch freed memory.
    clock->gone = true; // the store's clock ends with the store
    const double now = worker->now();
    EXPECT_NE(now, 42) << "the worker reads the system clock now";
    EXPECT_NEAR(now, Clocks::system().wall->now(), 5);
    EXPECT_FALSE(clock->readAfterGone);
}

// A store released while its query still runs, and its clocks with it: the query, once its reply
// comes, checks the record's time against the system clock, never the clock that went.
TEST_F(Stores, AQueryOutlivingItsStoreAndClocksNeverReadsThem) {
    // Holds the query inside its scripted reply. "entered" tells the test that the worker has got
    // there, and "open", guarded by the mutex, lets it go on.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
    };
    // Unlike the clock of the test above, this one is really destroyed, so its flag and counter
    // live in shared pointers that the test can still read afterwards.
    struct Watched final : Clock {
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<int>> readsAfterGone = std::make_shared<std::atomic<int>>(0);
        double now() const override {
            if (*gone)
                ++*readsAfterGone;
            return kNow;
        }
    };
    // Shared with the reply function, which may still be waiting on the gate after the store has
    // gone.
    auto gate = std::make_shared<Gate>();
    UsageAgentAccess access;
    const std::string record = claudeRecord(kNow, {{"five-hour", "5시간", 0.5}});
    access.scriptedRead = [gate, record](const std::filesystem::path&, std::int64_t,
                                         const std::shared_ptr<UsageAgent::Cancellation>&) {
        gate->entered = true;
        std::unique_lock lock(gate->mutex);
        // The predicate covers both orders: a gate opened before the wait begins lets the worker
        // straight through, and a spurious wake-up does not.
        gate->opened.wait(lock, [&] { return gate->open; });
        UsageAgent::ReadResult result;
        result.bytes = record;
        return result;
    };
    auto wall = std::make_unique<Watched>();
    auto continuous = std::make_unique<Watched>();
    // These copies must be taken while the clock exists, since the pointers are its members.
    const auto gone = wall->gone;
    const auto readsAfterGone = wall->readsAfterGone;
    auto store = std::make_unique<ClaudeUsageStore>(stores.defaults.get(),
                                                    [] { return std::optional(std::filesystem::path("/b/claude-tally")); },
                                                    access, continuous.get(), wall.get());
    store->enable(true);
    // The query has to be inside the read before the store goes; one that had not started would
    // not outlive anything.
    ASSERT_TRUE(processUntil([&] { return gate->entered.load(); }));
    // The order matters: the store was given plain pointers to both clocks, so it goes first and
    // the clocks after it. The flag is set in between, so reads made while the store was being
    // destroyed do not count.
    store.reset();
    *gone = true;
    wall.reset();
    continuous.reset();
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Waits for the pool's work to end, so the released query has run to its end before the
    // counter is read. Only then can an outcome it queued be handled by processPending().
    QThreadPool::globalInstance()->waitForDone();
    processPending(); // the outcome finds no store and is dropped
    EXPECT_EQ(*readsAfterGone, 0);
}
