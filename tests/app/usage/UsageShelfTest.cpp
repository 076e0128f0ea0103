// What the app's shelf takes from the usage stores: the usage fields of its state and which
// stores the shelf-open refresh queries.
#include "UsageFixtures.h"

#include "app/core/NotchShelfState.h"
#include "app/usage/model/UsageShelfRefresh.h"
#include "app/usage/model/UsageShelfState.h"

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::usage_fixtures;

namespace {

// Drives the three stores with scripted tool replies and fixed clocks, then looks at them as the
// shelf would. One test reads the shelf state as the stores go from disconnected through waiting
// and querying to ready, stale and off again; the other counts tool calls after each kind of shelf
// opening. Queries finish on the event loop, so a test starts them, calls settle and only then
// reads the result.
constexpr double kNow = 758628000;

class UsageShelf : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    // Starts from an empty state on every call, so nothing carries over from an earlier reading.
    NotchShelfState state() {
        NotchShelfState s;
        applyUsageState(s, *stores.codex, *stores.claude, *stores.antigravity, *stores.defaults, stores.wall.now());
        return s;
    }
    // The pointers are borrowed from the fixture, which keeps ownership of the stores.
    UsageStores all() { return {stores.codex.get(), stores.claude.get(), stores.antigravity.get()}; }
    void settle() {
        processUntil([&] {
            return !stores.claude->isRefreshing() && !stores.antigravity->isRefreshing() && !stores.codex->isRefreshing();
        });
    }
    ScriptedStores stores{kNow};
};

} // namespace

TEST_F(UsageShelf, StateFields) {
    auto s = state();
    EXPECT_FALSE(s.showsCodexUsage || s.showsClaude || s.showsAntigravity);
    EXPECT_TRUE(s.connectedProviders.isEmpty());
    EXPECT_EQ(s.codex, NotchCodexUsage(NotchCodexUsage::disconnected));
    EXPECT_EQ(s.claude, NotchShelfProviderUsage::makeStatus(QStringLiteral("연결 안 됨")));
    EXPECT_FALSE(s.usageTabOverride);

    // The value is text, so the override stays unset rather than turning true.
    stores.defaults->setValue(QStringLiteral("showAIUsageTab"), QStringLiteral("yes"));
    stores.defaults->setValue(QStringLiteral("showCodexInShelf"), true);
    EXPECT_FALSE(state().usageTabOverride);  // not a Bool
    EXPECT_TRUE(state().showsCodexUsage);     // stored true while Codex is not configured

    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"a", "A", 0.9}, {"b", "B", 0.2}, {"c", "C", 0.555}}));
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"G", {{"5시간", 0.125}}}}));
    stores.agent.reply("codex-tally", codexLiveRecord(kNow, 12.5, std::nullopt));
    // With false, enabling does not query, which leaves the waiting status visible; the explicit
    // refresh then shows the querying one before the event loop delivers the reply. Antigravity is
    // enabled with true and queries without a refresh call.
    stores.claude->enable(false);
    EXPECT_EQ(state().claude, NotchShelfProviderUsage::makeStatus(QStringLiteral("조회 대기")));
    stores.claude->refresh();
    EXPECT_EQ(state().claude, NotchShelfProviderUsage::makeStatus(QStringLiteral("조회 중…")));
    stores.antigravity->enable(true);
    stores.codex->setLiveEnabled(true, true);
    settle();
    s = state();
    EXPECT_EQ(s.connectedProviders, (QList<ShelfProvider>{ShelfProvider::codex, ShelfProvider::claude, ShelfProvider::antigravity}));
    EXPECT_TRUE(s.showsClaude);
    // 12.5 percent used leaves 87.5, shown as 88. The observation time is taken from the result
    // itself here and checked on its own in the next line.
    EXPECT_EQ(s.codex, NotchCodexUsage::makeReady(88, std::nullopt, s.codex.observedAt(), false));
    EXPECT_EQ(s.codex.observedAt().toSecsSinceEpoch(), static_cast<qint64>(kNow + 978307200));
    ASSERT_EQ(s.claude.kind(), NotchShelfProviderUsage::ready);
    QList<qint64> remaining;
    for (const auto& limit : s.claude.limits())
        remaining << limit.remaining;
    // Sorted by what remains and rounded to whole percents: 0.2, 0.555 and 0.9 give 20, 56 and 90.
    EXPECT_EQ(remaining, (QList<qint64>{20, 56, 90}));
    EXPECT_FALSE(s.claude.isStale());
    // 12.5 rounds up to 13, so halves do not go to the even number.
    EXPECT_EQ(s.antigravity.limits().at(0), (NotchShelfLimit{QStringLiteral("5시간"), 13, QStringLiteral("G")}));

    // A kept quota with a failed newer query is stale; a Codex warning makes the reading stale.
    stores.agent.fail("claude-tally");
    stores.agent.fail("codex-tally");
    stores.claude->refresh();
    stores.codex->refresh();
    settle();
    s = state();
    EXPECT_TRUE(s.claude.isStale());
    EXPECT_TRUE(s.codex.isStale());
    // The kept reading is still shown, so the failure appears as staleness and not as an issue.
    EXPECT_FALSE(s.codexIssue);

    stores.codex->setLiveEnabled(false, true);
    settle();
    EXPECT_EQ(state().codex, NotchCodexUsage(NotchCodexUsage::disconnected));
}

TEST_F(UsageShelf, ShelfOpenRefreshQueriesWhatIsOnScreen) {
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"a", "A", 0.9}}));
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"G", {{"5시간", 0.5}}}}));
    // Enabled without a first query, so that the counts below start from zero.
    stores.claude->enable(false);
    stores.antigravity->enable(false);
    // Running totals, Claude first and Antigravity second; each expectation adds to the one
    // before.
    const auto calls = [&] { return std::pair{stores.agent.calls("claude-tally"), stores.agent.calls("agy-tally")}; };

    refreshUsageOnShelfOpen(all(), *stores.defaults, {});  // the tray page: nothing
    settle();
    EXPECT_EQ(calls(), (std::pair{0, 0}));

    stores.defaults->setValue(QStringLiteral("showClaudeInShelf"), false);
    refreshUsageOnShelfOpen(all(), *stores.defaults, {false, true, std::nullopt});  // usage page, Claude hidden
    settle();
    EXPECT_EQ(calls(), (std::pair{0, 1}));

    // Lifts the minute's limit for Antigravity, so its unchanged count comes from the provider
    // list and not from the limit. Claude is queried although it is hidden, because the list names
    // it.
    stores.continuous.advance(60);
    refreshUsageOnShelfOpen(all(), *stores.defaults, {false, false, QList<ShelfProvider>{ShelfProvider::claude}});
    settle();
    EXPECT_EQ(calls(), (std::pair{1, 1}));

    // Claude was last queried exactly 60 s ago, which is enough.
    stores.continuous.advance(60);
    refreshUsageOnShelfOpen(all(), *stores.defaults, {true, false, std::nullopt});  // the widget shows everything
    settle();
    EXPECT_EQ(calls(), (std::pair{2, 2}));
    refreshUsageOnShelfOpen(all(), *stores.defaults, {true, false, std::nullopt});  // within the minute
    settle();
    EXPECT_EQ(calls(), (std::pair{2, 2}));

    // No time has passed since the last queries, so both counts rising shows that this call
    // ignores the minute's limit.
    refreshSwitchedOnStores(all());  // the agent became enabled: at once
    settle();
    EXPECT_EQ(calls(), (std::pair{3, 3}));
}
