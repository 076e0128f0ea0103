// Decisions of the usage details panel: which providers it offers and shows, the selection,
// refreshes and their enablement, the need rule and the provider switch, the overview's texts
// and metrics per period, and what each provider section holds.
#include "UsageFixtures.h"

#include "app/usage/model/UsageDetailsModel.h"
#include "app/usage/model/UsageFormatting.h"

#include <gtest/gtest.h>

using namespace brevold;
using namespace brevold::usage_fixtures;
using P = ShelfUsageProvider;
using Kind = UsageSectionItem::Kind;

namespace {

// Both the scripted readings and the times passed to the section and status calls use this one
// value, so a reading has age zero unless a test adds seconds to it.
constexpr double kNow = 758628000;

// googletest builds a new fixture object for each test, so the stores, clocks and scripted replies
// start afresh. Models made within one test share those stores: switching a provider on for one
// model changes what the others report.
class DetailsModel : public ::testing::Test {
protected:
    // The event loop that settle() runs needs a QApplication. The first call creates it if none
    // exists, and later tests get the same one.
    void SetUp() override { application(); }

    // With no options this gives the shelf variant. The model receives raw pointers into `stores`,
    // so it must not be used after the fixture is gone; the tests keep their models as locals.
    UsageDetailsModel make(UsageDetailsModel::Options options = {}) {
        // Filled in only when the caller left it empty. The lambda reads `legacy` whenever it is
        // called, not when the model is made.
        if (!options.hasLegacyHelpers)
            options.hasLegacyHelpers = [this] { return legacy; };
        return UsageDetailsModel({stores.codex.get(), stores.claude.get(), stores.antigravity.get(), stores.background.get()},
                                 std::move(options));
    }
    // These options give the settings variant: all four filter entries plus a visibility value.
    // The tests expect it to offer every provider even when none is connected, and to show no
    // connect hint.
    static UsageDetailsModel::Options settingsOptions() {
        UsageDetailsModel::Options options;
        options.providerFilter = ShelfUsageProviderSet{P::all, P::codex, P::claude, P::antigravity};
        options.visibility = UsageDetailsVisibility{};
        return options;
    }
    // Waits for the three stores and the fixture's own background service to become idle. A
    // service that a test builds itself is not watched here, so such a test has to wait on it
    // separately.
    void settle() {
        processUntil([&] {
            return !stores.claude->isRefreshing() && !stores.antigravity->isRefreshing() && !stores.codex->isRefreshing() &&
                   !stores.background->isChanging();
        });
        // The idle flags may flip while events are still queued, so a few more passes deliver
        // those before the test reads any results.
        processPending();
    }
    // Reduces rows to their kinds, so that a single comparison checks the number of rows and their
    // order together.
    static QList<Kind> kinds(const QList<UsageSectionItem>& items) {
        QList<Kind> list;
        for (const auto& item : items)
            list.append(item.kind);
        return list;
    }

    ScriptedStores stores{kNow};
    bool legacy = false;
};

} // namespace

// Covers three models over the same stores: the plain shelf one, one filtered to Claude, and the
// settings one whose selection lives in the host.
TEST_F(DetailsModel, ProvidersAndSelection) {
    auto open = make();
    // With nothing connected only the `all` entry remains, which leaves the picker with fewer than
    // two choices.
    EXPECT_EQ(open.availableProviders(), ShelfUsageProviderSet{P::all});
    EXPECT_TRUE(open.showsConnectHint());
    EXPECT_TRUE(open.pickerProviders().size() < 2);

    // Passing false switches the provider on without starting a query. Availability therefore
    // depends on the switch and not on having a reading.
    stores.claude->enable(false);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the comma in the list would split the macro's arguments.
    EXPECT_EQ(open.availableProviders(), (ShelfUsageProviderSet{P::all, P::claude}));
    open.setSelectedProvider(P::claude);
    EXPECT_EQ(open.selectedProvider(), P::claude);
    stores.claude->disable();
    EXPECT_EQ(open.selectedProvider(), P::all);  // reads as all while unavailable...
    stores.claude->enable(false);
    EXPECT_EQ(open.selectedProvider(), P::claude);  // ...and as itself again

    UsageDetailsModel::Options shelf;
    // Claude is on at this point and the selection is still `all`, so it is the filter that keeps
    // Codex out of shows().
    shelf.providerFilter = ShelfUsageProviderSet{P::claude};
    auto claudeOnly = make(shelf);
    EXPECT_EQ(claudeOnly.pickerProviders(), (QList<ShelfUsageProvider>{P::all, P::claude}));
    EXPECT_TRUE(claudeOnly.shows(P::claude));
    EXPECT_FALSE(claudeOnly.shows(P::codex));

    // The host's selection is written through unchanged.
    P hostSelection = P::antigravity;
    auto settings = settingsOptions();
    // The callbacks capture `hostSelection` by reference, so it has to outlive the model.
    settings.selectionGet = [&] { return hostSelection; };
    settings.selectionSet = [&](P p) { hostSelection = p; };
    auto settingsModel = make(settings);
    // Antigravity was never switched on in this test, yet the settings variant reports it as
    // selected, where the shelf variant above falls back to `all`.
    EXPECT_EQ(settingsModel.selectedProvider(), P::antigravity);
    EXPECT_FALSE(settingsModel.showsConnectHint());
    EXPECT_EQ(settingsModel.pickerProviders().size(), 4);
    settingsModel.setSelectedProvider(P::codex);
    EXPECT_EQ(hostSelection, P::codex);
    // Claude is on and passes the filter, but a selection of one provider hides the others.
    EXPECT_FALSE(settingsModel.shows(P::claude));
}

// Counts tool calls to tell which providers were queried. Both Claude and Antigravity are on with
// replies ready, so a call count of zero for Antigravity can only come from the filter.
TEST_F(DetailsModel, RefreshesTouchOnlyShownProviders) {
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.5}}));
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"G", {{"5시간", 0.5}}}}));
    stores.claude->enable(false);
    stores.antigravity->enable(false);
    UsageDetailsModel::Options shelf;
    shelf.providerFilter = ShelfUsageProviderSet{P::claude};
    auto model = make(shelf);
    EXPECT_TRUE(model.canRefresh());
    // The stale variant looks at the age of the last reading. There is none yet, so it queries.
    // The fake clocks stand still, so the repeat below finds a reading of age zero and leaves the
    // count at 1.
    model.refreshShownProvidersIfStale();
    EXPECT_FALSE(model.canRefresh());  // every shown, configured provider is querying
    settle();
    model.refreshShownProvidersIfStale();  // within the minute: nothing
    settle();
    EXPECT_EQ(stores.agent.calls("claude-tally"), 1);
    // The plain refresh ignores the reading's age, which brings the count to 2.
    model.refreshShownProviders();
    settle();
    EXPECT_EQ(stores.agent.calls("claude-tally"), 2);
    EXPECT_EQ(stores.agent.calls("agy-tally"), 0);

    UsageDetailsModel::Options codexOnly;
    codexOnly.providerFilter = ShelfUsageProviderSet{P::codex};
    EXPECT_FALSE(make(codexOnly).canRefresh());  // shown but not configured
}

// The service is needed while at least one provider is on. The first half runs against the
// fixture's service, which fails to start; the second against a service whose stored status is
// already enabled.
TEST_F(DetailsModel, NeedRuleAndProviderSwitch) {
    auto model = make(settingsOptions());
    // With no provider on, the section is hidden, although backgroundServiceRows() still builds
    // its rows and ends with the switch-off button.
    EXPECT_FALSE(model.needsBackgroundService());
    EXPECT_FALSE(model.showsServiceSection());
    EXPECT_EQ(model.backgroundServiceRows().back().text, QStringLiteral("백그라운드 사용량 끄기"));

    // The first provider switched on turns the service on (no login item here: it fails).
    model.setProviderEnabled(P::claude, true);
    EXPECT_TRUE(stores.claude->isEnabled());
    EXPECT_FALSE(stores.claude->isRefreshing());  // the service is not enabled yet: no query
    EXPECT_TRUE(stores.background->isChanging());
    model.setProviderEnabled(P::antigravity, true);  // ignored while the service changes
    EXPECT_FALSE(stores.antigravity->isEnabled());
    // Once the attempt has failed, Claude stays on. The need therefore still holds, the section
    // appears, and its last row now offers to switch the service on.
    settle();
    EXPECT_EQ(stores.background->status(), UsageControl::Status::failed);
    EXPECT_TRUE(model.showsServiceSection());
    EXPECT_EQ(model.backgroundServiceRows().back().text, QStringLiteral("백그라운드 사용량 켜기"));

    // With the rule already holding, another provider leaves the service alone.
    stores.defaults->setValue(BundledUsageService::statusKey, QStringLiteral("enabled"));
    // The status must be stored before the service is constructed, since the second service takes
    // its state from the same defaults store.
    BundledUsageService::Environment environment;
    environment.defaults = stores.defaults.get();
    BundledUsageService enabled(environment);
    // Claude is still on from the first half, so the need already holds for this model before
    // Codex is switched on.
    UsageDetailsModel withEnabled({stores.codex.get(), stores.claude.get(), stores.antigravity.get(), &enabled}, settingsOptions());
    // Scripted before the switch because an enabled service lets the query start immediately, and
    // a tool without a reply fails.
    stores.agent.reply("codex-tally", codexLiveRecord(kNow, 10, 20));
    withEnabled.setProviderEnabled(P::codex, true);
    EXPECT_FALSE(enabled.isChanging());
    EXPECT_TRUE(stores.codex->isRefreshing());  // enabled service: queries at once
    EXPECT_TRUE(withEnabled.backgroundServiceRows().isEmpty());
    EXPECT_FALSE(withEnabled.showsServiceSection());  // a running service leaves no empty box
    settle();
    // Codex going off leaves Claude on, so the need still holds. Only the second switch removes
    // the last provider and makes the service change.
    withEnabled.setProviderEnabled(P::codex, false);
    withEnabled.setProviderEnabled(P::claude, false);
    EXPECT_TRUE(enabled.isChanging());  // the last one off turns the service off
    settle();
}

// Checks which rows the service block holds for a service awaiting approval and for an agent that
// refuses the app, and then when the legacy note appears.
TEST_F(DetailsModel, ServiceBlockRows) {
    stores.defaults->setValue(BundledUsageService::statusKey, QStringLiteral("approval"));
    BundledUsageService::Environment environment;
    environment.defaults = stores.defaults.get();
    BundledUsageService approval(environment);
    UsageDetailsModel model({stores.codex.get(), stores.claude.get(), stores.antigravity.get(), &approval}, settingsOptions());
    EXPECT_FALSE(model.showsServiceSection());  // nothing on, status approval
    // Set on the store directly and not through the model, so the service is not asked to change
    // and keeps its approval status. The second argument, false, means no query is started.
    stores.codex->setLiveEnabled(true, false);
    EXPECT_TRUE(model.showsServiceSection());
    const auto rows = model.backgroundServiceRows();
    // An ASSERT and not an EXPECT, because the lines below index into the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].kind, Kind::serviceMessage);
    EXPECT_EQ(rows[1].kind, Kind::loginItemsButton);
    EXPECT_EQ(rows[1].text, QStringLiteral("로그인 항목 열기"));

    // An agent that refuses this app: the line says why, and no login-items help is offered.
    environment.isAgentAvailable = [] { return false; };
    // The refusal carries a cause and the name of the variable. The check on the row's text below
    // makes sure that this name reaches the user.
    environment.agentRefusal = [] {
        return std::optional(UsageAgent::OwnRefusal{UsageAgent::OwnRefusal::Cause::loaderVariable, "LD_PRELOAD"});
    };
    BundledUsageService refused(environment);
    UsageDetailsModel refusedModel({stores.codex.get(), stores.claude.get(), stores.antigravity.get(), &refused},
                                   settingsOptions());
    // The status check finishes asynchronously. Its end is awaited here explicitly, because
    // settle() does not watch this service and rows read earlier could still show the old status.
    refused.refreshStatus();
    ASSERT_TRUE(processUntil([&] { return !refused.isChecking(); }));
    const auto refusedRows = refusedModel.backgroundServiceRows();
    ASSERT_EQ(refusedRows.size(), 1);
    EXPECT_EQ(refusedRows[0].kind, Kind::serviceMessage);
    EXPECT_TRUE(refusedRows[0].text.contains(QStringLiteral("LD_PRELOAD")));

    // The note needs all three conditions: legacy helpers present, the settings variant, and `all`
    // selected. Choosing Codex removes it, and the shelf model lacks it with the same flag set.
    legacy = true;
    auto withLegacy = make(settingsOptions());
    EXPECT_TRUE(withLegacy.showsLegacyNote());
    EXPECT_TRUE(withLegacy.showsTabToggle());
    withLegacy.setSelectedProvider(P::codex);
    EXPECT_FALSE(withLegacy.showsLegacyNote());
    EXPECT_FALSE(make().showsLegacyNote());  // shelf variant
}

// Checks the order in which conditions win when several hold at once. The functions are static and
// take plain values, so no store or event loop is involved.
TEST_F(DetailsModel, OverviewStatusTexts) {
    // Builds an available state with 10 percent of the five-hour window used, read at kNow, with
    // an optional warning.
    const auto snapshot = [](std::optional<QString> warning = {}) {
        return CodexUsageState::available(*CodexUsageMeasurement(CodexUsageMeasurement::ReportedWindow{10, {}}, std::nullopt, kNow)
                                               .snapshot(kNow, warning));
    };
    // The first four fields are the arguments of codexStatus() in order, and the last is the
    // expected text.
    struct CodexCase {
        CodexUsageState state;
        bool refreshing, configured;
        double now;
        const char* text;
    };
    // An unavailable state shows its own message. For an available one, age or a warning wins over
    // a running refresh, and a refresh wins over the plain remaining text. The same snapshot reads
    // as remaining at kNow but as an earlier reading 1800 seconds later. If not configured, it
    // reads as not connected despite the snapshot.
    const CodexCase codex[] = {
        {CodexUsageState::unavailable(QStringLiteral("Codex CLI를 찾을 수 없습니다.")), false, true, kNow, "Codex CLI를 찾을 수 없습니다."},
        {CodexUsageState::loading(), true, true, kNow, "조회 중"},
        {CodexUsageState::loading(), false, true, kNow, "조회 대기"},
        {CodexUsageState::disconnected(), false, false, kNow, "연결되지 않음"},
        {snapshot(), false, true, kNow + 1800, "이전 조회 기록"},
        {snapshot(QStringLiteral("경고")), true, true, kNow, "이전 조회 기록"},
        {snapshot(), true, true, kNow, "조회 중"},
        {snapshot(), false, true, kNow, "남은 한도"},
        {snapshot(), false, false, kNow, "연결되지 않음"},
    };
    for (const auto& c : codex)
        EXPECT_EQ(UsageOverview::codexStatus(c.state, c.refreshing, c.configured, c.now), QString::fromUtf8(c.text)) << c.text;

    struct QuotaCase {
        std::optional<QString> problem;
        bool outdated, hasQuota, refreshing, enabled;
        const char* text;
    };
    // The first row sets every input, and the next two each clear the one that won before: the
    // problem, then the outdated flag. The last two rows differ only in hasQuota, which decides
    // between remaining and waiting.
    const QuotaCase quota[] = {
        {QStringLiteral("문제"), true, true, true, true, "문제"},
        {{}, true, true, true, true, "이전 조회 기록"},
        {{}, false, true, true, true, "조회 중"},
        {{}, false, false, false, false, "연결되지 않음"},
        {{}, false, true, false, true, "남은 한도"},
        {{}, false, false, false, true, "조회 대기"},
    };
    for (const auto& c : quota)
        EXPECT_EQ(UsageOverview::quotaStatus(c.problem, c.outdated, c.hasQuota, c.refreshing, c.enabled), QString::fromUtf8(c.text))
            << c.text;
}

// Checks how each provider's windows are reduced to a few labelled fractions, depending on whether
// the period is automatic or fixed.
TEST_F(DetailsModel, OverviewMetricsPerPeriod) {
    using M = UsageOverviewMetric;
    using Period = UsageOverviewPeriod;
    // The measurement takes used percent, five-hour window first, while metrics hold the remaining
    // fraction: 25 used becomes 0.75.
    const auto fiveHourOnly = CodexUsageState::available(
        *CodexUsageMeasurement(CodexUsageMeasurement::ReportedWindow{25, {}}, std::nullopt, kNow).snapshot(kNow, {}));
    const auto both = CodexUsageState::available(*CodexUsageMeasurement(CodexUsageMeasurement::ReportedWindow{90, {}},
                                                                          CodexUsageMeasurement::ReportedWindow{10, {}}, kNow)
                                                      .snapshot(kNow, {}));
    // Automatic labels each window, whereas a fixed period leaves the label empty. A fixed period
    // without data ends as one metric with neither label nor value, but an empty automatic list
    // gets no such placeholder.
    EXPECT_EQ(UsageOverview::codexMetrics(both, Period::automatic),
              (QList<M>{{QStringLiteral("5시간"), 0.1}, {QStringLiteral("주간"), 0.9}}));
    EXPECT_EQ(UsageOverview::withPlaceholder(UsageOverview::codexMetrics(fiveHourOnly, Period::weekly), Period::weekly),
              (QList<M>{{QString(), std::nullopt}}));
    EXPECT_EQ(UsageOverview::codexMetrics(fiveHourOnly, Period::fiveHour), (QList<M>{{QString(), 0.75}}));
    EXPECT_TRUE(UsageOverview::withPlaceholder({}, Period::automatic).isEmpty());

    // Window "a" has the same title as "weekly" but a different id, and it appears in none of the
    // results.
    const ClaudeQuota claude{kNow,
                             {{"a", "주간 · 전체", 0.9, {}, {}},
                              {"five-hour", "5시간", 0.2, {}, {}},
                              {"weekly-sonnet", "Sonnet 주간", 0.5, {}, {}},
                              {"weekly", "주간 · 전체", 0.6, {}, {}},
                              {"weekly-opus", "주간 · Opus", 0.7, {}, {}}},
                             true};
    // Automatic gives the five-hour window plus one weekly window, here Sonnet, whose 0.5 is the
    // smallest weekly value, under its full title.
    EXPECT_EQ(UsageOverview::claudeMetrics(claude, Period::automatic),
              (QList<M>{{QStringLiteral("5시간"), 0.2}, {QStringLiteral("Sonnet 주간"), 0.5}}));
    EXPECT_EQ(UsageOverview::claudeMetrics(claude, Period::fiveHour), (QList<M>{{QString(), 0.2}}));
    // Labels drop the leading "주간 · ", so "주간 · Opus" becomes "Opus". "Sonnet 주간" has no such
    // prefix and ends with an empty label.
    EXPECT_EQ(UsageOverview::claudeMetrics(claude, Period::weekly),
              (QList<M>{{QString(), 0.5}, {QStringLiteral("전체"), 0.6}, {QStringLiteral("Opus"), 0.7}}));

    // Each group contributes its lowest window: A picks 0.3 weekly over 0.5 five-hour, and B's
    // equal 0.3 is kept as well. C has no windows and is dropped.
    const AntigravityQuota tied{kNow, {{"A", {{"주간", 0.3, 0}, {"5시간", 0.5, 0}}}, {"B", {{"5시간", 0.3, 0}}}, {"C", {}}}};
    EXPECT_EQ(UsageOverview::antigravityMetrics(tied, Period::automatic),
              (QList<M>{{QStringLiteral("A · 주간"), 0.3}, {QStringLiteral("B · 5시간"), 0.3}}));
    // With a fixed period that no group offers, each group stays in the list by name, without a
    // value.
    const AntigravityQuota weeklyOnly{kNow, {{"Gemini 모델", {{"주간", 0.4, 0}}}, {"B", {{"주간", 0.8, 0}}}}};
    EXPECT_EQ(UsageOverview::antigravityMetrics(weeklyOnly, Period::fiveHour),
              (QList<M>{{QStringLiteral("Gemini 모델"), std::nullopt}, {QStringLiteral("B"), std::nullopt}}));

    // The texts of a metric, and the Antigravity row's help text.
    EXPECT_EQ((M{QString(), std::nullopt}.summaryText()), QStringLiteral("해당 기간 데이터 없음"));
    EXPECT_EQ((M{QStringLiteral("B"), std::nullopt}.summaryText()), QStringLiteral("B · 해당 기간 미제공"));
    EXPECT_EQ((M{QString(), 0.425}.summaryText()), QStringLiteral("42.5% 남음"));
    EXPECT_EQ((M{QStringLiteral("주간"), 0.4}.summaryText()), QStringLiteral("주간 40% 남음"));

    // The row is built from a live store and not from a quota value, so a reading has to be
    // fetched and settled first.
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"A", {{"주간", 0.3}}}, {"B", {{"주간", 0.5}}}}));
    stores.antigravity->enable(true);
    settle();
    EXPECT_EQ(UsageOverview::antigravityRow(*stores.antigravity, Period::automatic, kNow).help,
              QStringLiteral("모델 그룹별로 가장 적게 남은 기간을 표시합니다."));
    EXPECT_EQ(UsageOverview::antigravityRow(*stores.antigravity, Period::fiveHour, kNow).help,
              QStringLiteral("Antigravity 상세 보기"));
}

// The fraction is shown with at most one decimal and no trailing zero, so 0.4251 gives 42.5 and
// 0.4 gives 40. Values above 1 are not clamped. German uses a decimal comma and a no-break space
// before the sign.
TEST_F(DetailsModel, PercentTexts) {
    EXPECT_EQ(usagePercentText(0.425, QStringLiteral("en_US")), QStringLiteral("42.5%"));
    EXPECT_EQ(usagePercentText(0.4, QStringLiteral("en_US")), QStringLiteral("40%"));
    EXPECT_EQ(usagePercentText(1.2, QStringLiteral("en_US")), QStringLiteral("120%"));
    EXPECT_EQ(usagePercentText(0.4251, QStringLiteral("ko_KR")), QStringLiteral("42.5%"));
    EXPECT_EQ(usagePercentText(0.425, QStringLiteral("de_DE")), QStringLiteral("42,5\u00A0%"));
}

// Follows the stores from all off, through a failed refresh for Claude and Antigravity, to a first
// Codex reading. Sections are fetched again after each step because a returned list is a snapshot
// of that moment.
TEST_F(DetailsModel, SectionsPerVariant) {
    auto shelf = make();
    const auto settings = make(settingsOptions());

    // Off providers: only the connect hints (and the Claude link) in the shelf variant.
    EXPECT_EQ(kinds(shelf.codexSection(kNow)), QList<Kind>{Kind::note});
    EXPECT_EQ(kinds(shelf.claudeSection(kNow)), (QList<Kind>{Kind::note, Kind::claudeLink}));
    EXPECT_EQ(kinds(shelf.antigravitySection(kNow)), QList<Kind>{Kind::note});
    EXPECT_EQ(kinds(settings.codexSection(kNow)),
              (QList<Kind>{Kind::showInShelfToggle, Kind::helperConnection, Kind::sourceTitle, Kind::folderButtons}));
    // Index 2 is the source title and index 3 the folder buttons, as fixed by the row order
    // checked just above.
    EXPECT_EQ(settings.codexSection(kNow)[2].detail, QStringLiteral("연결되지 않음"));
    EXPECT_FALSE(settings.codexSection(kNow)[3].showsDisconnect);
    EXPECT_EQ(kinds(settings.claudeSection(kNow)), (QList<Kind>{Kind::showInShelfToggle, Kind::helperConnection, Kind::claudeLink}));

    // Claude with a kept quota and a problem: meters, an earlier reading, the warning and the link.
    stores.agent.reply("claude-tally", claudeRecord(kNow, {{"five-hour", "5시간", 0.5}, {"weekly", "주간", 0.7}}));
    stores.claude->enable(true);
    settle();
    // Removing the reply makes the next query fail, while the store keeps the quota from the first
    // one. That is how meters and a warning come to appear together.
    stores.agent.fail("claude-tally");
    stores.claude->refresh();
    settle();
    const auto claude = shelf.claudeSection(kNow);
    EXPECT_EQ(kinds(claude), (QList<Kind>{Kind::meter, Kind::meter, Kind::observation, Kind::warning, Kind::claudeLink}));
    EXPECT_TRUE(claude[2].previous);
    EXPECT_EQ(claude[3].text, QStringLiteral("Claude Code에서 사용량을 확인할 수 없습니다."));

    // Antigravity unavailable with a kept quota: groups stay, the CLI hint replaces the message.
    stores.agent.reply("agy-tally", antigravityRecord(kNow, {{"G", {{"5시간", 0.5}, {"주간", 0.2}}}}));
    stores.antigravity->enable(true);
    settle();
    stores.agent.fail("agy-tally");
    stores.antigravity->refresh();
    settle();
    const auto agy = shelf.antigravitySection(kNow);
    // Unlike Claude's section, the failure appears as a note and not as a warning row, and a group
    // title precedes the meters.
    EXPECT_EQ(kinds(agy), (QList<Kind>{Kind::groupTitle, Kind::meter, Kind::meter, Kind::observation, Kind::note}));
    EXPECT_TRUE(agy[3].previous);
    EXPECT_TRUE(agy[4].text.startsWith(QStringLiteral("Antigravity 사용량을 조회할 수 없습니다.")));

    // Codex: weekly only gives one meter; loading without a read says nothing was checked yet.
    stores.agent.reply("codex-tally", codexLiveRecord(kNow, std::nullopt, 30));
    // Switched on without a query, so the scripted reply is not read yet and the section has only
    // a note.
    stores.codex->setLiveEnabled(true, false);
    EXPECT_EQ(kinds(shelf.codexSection(kNow)), QList<Kind>{Kind::note});
    EXPECT_EQ(shelf.codexSection(kNow)[0].text, QStringLiteral("아직 조회한 사용량이 없습니다."));
    stores.codex->refresh();
    // Checked before settle() runs the event loop, while the query still counts as running.
    EXPECT_EQ(kinds(shelf.codexSection(kNow)), QList<Kind>{Kind::progress});
    settle();
    const auto codex = shelf.codexSection(kNow);
    EXPECT_EQ(kinds(codex), (QList<Kind>{Kind::meter, Kind::observation}));
    EXPECT_EQ(codex[0].title, QStringLiteral("주간"));
    // 30 percent used leaves 0.7; the comparison tolerates the rounding of that conversion.
    EXPECT_DOUBLE_EQ(codex[0].remaining, 0.7);
}
