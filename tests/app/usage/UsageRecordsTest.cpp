// Records of the usage monitor: the Claude record's decoding and acceptance, the Codex
// measurement's windows and staleness, the Codex live record's checks and the log timestamps.
#include "UsageFixtures.h"

#include "app/usage/model/ClaudeUsageResponse.h"
#include "app/usage/model/CodexUsageAppServer.h"
#include "app/usage/model/CodexUsageRecords.h"
#include "app/usage/model/InternetDateTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace brevold;
using namespace brevold::usage_fixtures;
using nlohmann::json;

namespace {

// Feeds hand-built records and limits to the usage models at one fixed instant, with many rows in
// pairs: the last value a rule lets through and the first it refuses. Claude rows travel as JSON
// text through decode and then validate, while Codex rows enter through the measurement's
// constructors or the live record's parser. The models count seconds from 2001-01-01 UTC but Codex
// input carries Unix seconds, so the Codex tests add 978307200 to convert. Time is passed in as an
// argument, which keeps the results independent of the machine's clock.
constexpr double kNow = 758628000;  // 2025-01-15T10:00:00Z

// SetUp gives each test new Korean defaults, because the titles under test are Korean and one test
// switches the language to English midway.
class UsageRecords : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        defaults = freshDefaults(BVLanguage::korean);
    }
    std::shared_ptr<Defaults> defaults;
};

json claudeWindow(const std::string& id, const std::string& title = "5시간", double fraction = 0.5) {
    return {{"id", id}, {"title", title}, {"remainingFraction", fraction}};
}

// The status is fixed to "available", so a row for another status builds its own object. A braced
// list of window objects passed here becomes a JSON array.
json claudeRecordJson(json windows, double observedAt = kNow) {
    return {{"status", "available"}, {"quota", {{"observedAt", observedAt}, {"windows", std::move(windows)}}}};
}

// Goes through the serialized text, so false can mean either that decode refused the record or
// that validate did; a row that expects false does not tell which.
bool accepted(const json& record, double now = kNow) {
    const auto decoded = ClaudeUsageResponse::decode(record.dump());
    return decoded && decoded->validate(now);
}

} // namespace

TEST_F(UsageRecords, ClaudeRecordDecodesOnlyWellTypedRecords) {
    // Shows what decode tolerates: an unknown key "x", an integer where a fraction is usual, and
    // null for an optional field, which reads the same as a missing one. The record is about two
    // weeks older than kNow and still decodes, since decode takes no time; age is left to
    // validate.
    const auto full = ClaudeUsageResponse::decode(
        R"({"status":"available","quota":{"observedAt":757400400.5,"refreshConfirmed":null,"windows":[)"
        R"({"id":"five-hour","title":"5시간","remainingFraction":1,"resetsAt":null,"resetDescription":"오후 3시","x":1}]}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, ClaudeUsageResponse::Status::available);
    EXPECT_EQ(full->quota->observedAt, 757400400.5);
    EXPECT_FALSE(full->quota->refreshConfirmed);
    EXPECT_EQ(full->quota->windows.at(0).resetDescription, "오후 3시");
    EXPECT_FALSE(full->quota->windows.at(0).resetsAt);
    EXPECT_EQ(ClaudeUsageResponse::decode(R"({"status":"signedOut","quota":null})")->quota, std::nullopt);

    // One defect per entry: wrong case in the status, text for a number, missing observedAt,
    // missing status, a number for a Bool, missing title, then input that is not a JSON object at
    // all, is cut short or is not UTF-8.
    for (const char* bad : {R"({"status":"Available"})", R"({"status":"available","quota":{"observedAt":1,"windows":[{"id":"a","title":"b","remainingFraction":"0.5"}]}})",
                            R"({"status":"available","quota":{"windows":[]}})", R"({"quota":null})",
                            R"({"status":"available","quota":{"observedAt":1,"windows":[],"refreshConfirmed":1}})",
                            R"({"status":"available","quota":{"observedAt":1,"windows":[{"id":"a","remainingFraction":0.5}]}})",
                            "[]", "", "{\"status\":\"noQuota\"", "\xff"})
        EXPECT_FALSE(ClaudeUsageResponse::decode(bad)) << bad;
}

TEST_F(UsageRecords, ClaudeAcceptanceRules) {
    const std::string syllables32(32 * 3, '\0');
    // The syllable takes 3 bytes in UTF-8, so 32 of them make 96 bytes and 33 make 99.
    std::string title32, title33;
    for (int i = 0; i < 32; ++i)
        title32 += "가";
    title33 = title32 + "가";
    json eight = json::array(), nine = json::array();
    // Ids must stay distinct or the duplicate rule would refuse the record before the count is
    // tested. Rounds 0 to 7 put w0..w7 in eight and v0..v7 in nine; round 8 adds w8 to nine,
    // making 9.
    for (int i = 0; i < 9; ++i) {
        (i < 8 ? eight : nine).push_back(claudeWindow("w" + std::to_string(i)));
        if (i < 8)
            nine.push_back(claudeWindow("v" + std::to_string(i)));
    }
    struct Case {
        const char* name;
        json record;
        double now;
        bool expected;
    };
    json withReset = claudeRecordJson({claudeWindow("a")});
    // The bounds are inclusive: 60 s of age in either direction and fractions 0 and 1 pass. The
    // two accented ids differ in bytes but are canonically equivalent, so they count as
    // duplicates. A quota has to be present with "available" and absent with "signedOut".
    const Case cases[] = {
        {"8 windows", claudeRecordJson(eight), kNow, true},
        {"9 windows", claudeRecordJson(nine), kNow, false},
        {"no window", claudeRecordJson(json::array()), kNow, false},
        {"60 s old", claudeRecordJson({claudeWindow("a")}, kNow - 60), kNow, true},
        {"60 s ahead", claudeRecordJson({claudeWindow("a")}, kNow + 60), kNow, true},
        {"60.5 s old", claudeRecordJson({claudeWindow("a")}, kNow - 60.5), kNow, false},
        {"fraction 0", claudeRecordJson({claudeWindow("a", "t", 0)}), kNow, true},
        {"fraction 1", claudeRecordJson({claudeWindow("a", "t", 1)}), kNow, true},
        {"fraction -0.01", claudeRecordJson({claudeWindow("a", "t", -0.01)}), kNow, false},
        {"fraction 1.01", claudeRecordJson({claudeWindow("a", "t", 1.01)}), kNow, false},
        {"title 96 bytes", claudeRecordJson({claudeWindow("a", title32)}), kNow, true},
        {"title 99 bytes", claudeRecordJson({claudeWindow("a", title33)}), kNow, false},
        {"empty id", claudeRecordJson({claudeWindow("")}), kNow, false},
        {"line feed in title", claudeRecordJson({claudeWindow("a", "5\n시간")}), kNow, false},
        {"zero-width space in id", claudeRecordJson({claudeWindow("a\u200Bb")}), kNow, false},
        {"ids equal when canonical", claudeRecordJson({claudeWindow("\u00E9"), claudeWindow("e\u0301")}), kNow, false},
        {"signedOut without quota", json{{"status", "signedOut"}}, kNow, true},
        {"signedOut with quota", json{{"status", "signedOut"}, {"quota", claudeRecordJson({claudeWindow("a")})["quota"]}}, kNow, false},
        {"available without quota", json{{"status", "available"}}, kNow, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accepted(c.record, c.now), c.expected) << c.name;

    auto window = claudeWindow("a");
    // A tab is refused in the reset description just as a line feed is in the title, while null
    // simply means there is no description.
    window["resetDescription"] = "다음 주\t월요일";
    EXPECT_FALSE(accepted(claudeRecordJson({window})));
    window["resetDescription"] = nullptr;
    EXPECT_TRUE(accepted(claudeRecordJson({window})));
    // 691200 s is 8 days, inclusive both ways, so a reset that already passed is still accepted
    // within that span.
    for (const auto& [offset, ok] : {std::pair{691200.0, true}, {691201.0, false}, {-691200.0, true}, {-691201.0, false}}) {
        auto w = claudeWindow("a");
        w["resetsAt"] = kNow + offset;
        EXPECT_EQ(accepted(claudeRecordJson({w})), ok) << offset;
    }
}

TEST_F(UsageRecords, ClaudeOrderStalenessAndTitles) {
    // Windows a and c tie at 0.5 and come out in the quota's own order after b at 0.2, which gives
    // b, a, c, d.
    ClaudeQuota quota{kNow, {{"a", "A", 0.5, {}, {}}, {"b", "B", 0.2, {}, {}}, {"c", "C", 0.5, {}, {}}, {"d", "D", 0.9, {}, {}}}, true};
    std::vector<std::string> order;
    for (const auto& w : quota.windowsByRemaining())
        order.push_back(w.id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "d"}));

    // A confirmed quota holds for 300 s inclusive. Without the confirmation it is outdated after a
    // single second.
    EXPECT_FALSE(quota.isOutdated(kNow + 300));
    EXPECT_TRUE(quota.isOutdated(kNow + 301));
    quota.refreshConfirmed.reset();
    EXPECT_TRUE(quota.isOutdated(kNow + 1));
    quota.refreshConfirmed = true;
    // A window's reset ends the quota early: at kNow + 10 it is only 10 s old, yet outdated
    // because window b resets at that very moment.
    quota.windows[1].resetsAt = kNow + 10;
    EXPECT_TRUE(quota.isOutdated(kNow + 10));
    // Having no windows does not by itself make a quota outdated.
    EXPECT_FALSE((ClaudeQuota{kNow, {}, true}.isOutdated(kNow)));

    EXPECT_EQ((ClaudeUsageWindow{"weekly-opus", "주간 · Opus", 1, {}, {}}.displayTitle()), QStringLiteral("주간 · Opus"));
    // displayTitle takes no language argument; changing the stored setting is enough to change the
    // titles that follow.
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("english"));
    // The id decides how the title is split. With "weekly-opus" the part before the dot is
    // translated and the rest is kept as it came; with plain "weekly" the same title is not split
    // and, being unknown as a whole, stays Korean.
    EXPECT_EQ((ClaudeUsageWindow{"weekly-opus", "주간 · 전체", 1, {}, {}}.displayTitle()), QStringLiteral("Weekly · 전체"));
    EXPECT_EQ((ClaudeUsageWindow{"weekly", "주간 · 전체", 1, {}, {}}.displayTitle()), QStringLiteral("주간 · 전체"));
    EXPECT_EQ((ClaudeUsageWindow{"five", "5시간", 1, {}, {}}.displayTitle()), QStringLiteral("5 hours"));
    // The weekly window of all models is looked up whole, as the usage summary's parts are.
    EXPECT_EQ((ClaudeUsageWindow{"weekly", "주간 · 전체 모델", 1, {}, {}}.displayTitle()), QStringLiteral("Weekly · All Models"));
}

TEST_F(UsageRecords, CodexMeasurementWindows) {
    using Limits = CodexUsageMeasurement::Event::Limits;
    using W = Limits::Window;
    // Uses find so that a missing window comes back as an empty optional that a test can assert
    // on.
    const auto fiveHour = [](const CodexUsageMeasurement& m) {
        const auto it = m.windows().find(CodexUsageMeasurement::Duration::fiveHour);
        return it == m.windows().end() ? std::optional<CodexUsageMeasurement::Window>() : it->second;
    };
    const auto weekly = [](const CodexUsageMeasurement& m) {
        const auto it = m.windows().find(CodexUsageMeasurement::Duration::weekly);
        return it == m.windows().end() ? std::optional<CodexUsageMeasurement::Window>() : it->second;
    };
    const std::int64_t unixNow = static_cast<std::int64_t>(kNow + 978307200);

    // The window length in minutes picks the slot, and 300 is five hours. When both limits say 300
    // the first usable one wins: 10 beats 20, but 150 percent is out of range, so the second is
    // taken. Lengths of 60 and 1440 fit no slot, which leaves no windows and therefore no
    // snapshot.
    CodexUsageMeasurement both300(Limits{{}, W{10, 300, {}}, W{20, 300, {}}}, kNow);
    EXPECT_EQ(fiveHour(both300)->usedPercent, 10);
    EXPECT_FALSE(weekly(both300));
    CodexUsageMeasurement secondChosen(Limits{{}, W{150, 300, {}}, W{20, 300, {}}}, kNow);
    EXPECT_EQ(fiveHour(secondChosen)->usedPercent, 20);
    EXPECT_FALSE((CodexUsageMeasurement(Limits{{}, W{10, 60, {}}, W{20, 1440, {}}}, kNow).hasWindows()));
    EXPECT_FALSE((CodexUsageMeasurement(Limits{{}, W{10, 60, {}}, W{20, 1440, {}}}, kNow).snapshot(kNow, {})));

    struct Case {
        double used;
        std::optional<std::int64_t> reset;
        bool kept;
        std::optional<double> resetKept;
    };
    // A bad percentage drops the whole window, but a bad reset drops only the reset. Zero counts
    // as no reset, and the latest reset kept is twice the window's length ahead: 36000 s is 10
    // hours, so 36001 loses it.
    const Case cases[] = {
        {0, {}, true, {}}, {100, {}, true, {}}, {100.5, {}, false, {}}, {-0.1, {}, false, {}},
        {std::nan(""), {}, false, {}}, {5, 0, true, {}}, {5, 1, true, 1 - 978307200.0},
        {5, unixNow + 36000, true, kNow + 36000}, {5, unixNow + 36001, true, {}},
    };
    for (const auto& c : cases) {
        CodexUsageMeasurement m(CodexUsageMeasurement::ReportedWindow{c.used, c.reset}, std::nullopt, kNow);
        // Has to be an ASSERT, since the next check dereferences the window.
        ASSERT_EQ(m.hasWindows(), c.kept) << c.used;
        if (c.kept) {
            EXPECT_EQ(fiveHour(m)->resetsAt, c.resetKept) << c.used << " " << c.reset.value_or(-1);
        }
    }
    // The same doubling for the weekly window: 1209600 s is 14 days.
    CodexUsageMeasurement weeklyBound(std::nullopt, CodexUsageMeasurement::ReportedWindow{5, unixNow + 1209600}, kNow);
    EXPECT_EQ(weekly(weeklyBound)->resetsAt, kNow + 1209600);
    CodexUsageMeasurement weeklyOver(std::nullopt, CodexUsageMeasurement::ReportedWindow{5, unixNow + 1209601}, kNow);
    EXPECT_FALSE(weekly(weeklyOver)->resetsAt);

    CodexUsageMeasurement pair(CodexUsageMeasurement::ReportedWindow{10, {}}, CodexUsageMeasurement::ReportedWindow{20, {}}, kNow);
    // Staleness is set when the snapshot is taken and starts at exactly 1800 s. A warning marks
    // both windows stale even at age zero.
    const auto fresh = pair.snapshot(kNow + 1799, {});
    EXPECT_FALSE(fresh->fiveHour->isStale || fresh->weekly->isStale);
    EXPECT_FALSE(fresh->isOutdated(kNow + 1799));
    const auto old = pair.snapshot(kNow + 1800, {});
    EXPECT_TRUE(old->fiveHour->isStale && old->weekly->isStale);
    const auto warned = pair.snapshot(kNow, QStringLiteral("경고"));
    EXPECT_TRUE(warned->fiveHour->isStale && warned->weekly->isStale);
    EXPECT_EQ(fresh->fiveHour->remainingPercent(), 90);

    // isOutdated is asked later, on a snapshot already taken: nothing was stale at kNow, but at
    // kNow + 100 the reset has arrived. A reset already past when the snapshot is taken makes the
    // window stale at once.
    CodexUsageMeasurement resetting(CodexUsageMeasurement::ReportedWindow{10, unixNow + 100}, std::nullopt, kNow);
    const auto shown = resetting.snapshot(kNow, {});
    EXPECT_FALSE(shown->fiveHour->isStale);
    EXPECT_TRUE(shown->isOutdated(kNow + 100));
    EXPECT_TRUE(CodexUsageMeasurement(CodexUsageMeasurement::ReportedWindow{10, 1}, std::nullopt, kNow)
                    .snapshot(kNow, {})->fiveHour->isStale);
}

TEST_F(UsageRecords, CodexLiveRecordChecks) {
    using RE = CodexUsageAppServer::ReadError;
    const std::int64_t unixNow = static_cast<std::int64_t>(kNow + 978307200);
    const auto at = [&](std::int64_t delta) { return std::to_string(unixNow + delta); };
    struct Case {
        std::string record;
        std::optional<RE> error;
        bool undecodable;
    };
    // The row order follows the precedence of the checks: age first, so a record 61 s old is
    // invalid even with cliUnavailable set, then cliUnavailable, then requiresSignIn, then the
    // windows. A malformed flag or observedAt makes the whole record undecodable, whereas a
    // malformed window is only left out. A fractional resetsAt loses its whole window, hence
    // noQuota.
    const Case cases[] = {
        {R"({"observedAt":)" + at(0) + "}", RE::noQuota, false},
        {R"({"observedAt":)" + at(-61) + R"(,"cliUnavailable":true})", RE::invalidResponse, false},
        {R"({"observedAt":)" + at(-60) + R"(,"cliUnavailable":true})", RE::cliUnavailable, false},
        {R"({"observedAt":)" + at(0) + R"(,"cliUnavailable":true,"requiresSignIn":true})", RE::cliUnavailable, false},
        {R"({"observedAt":)" + at(0) + R"(,"requiresSignIn":true,"weekly":{"usedPercent":1}})", RE::requiresSignIn, false},
        {R"({"observedAt":)" + at(0) + R"(,"requiresSignIn":false,"weekly":{"usedPercent":30}})", std::nullopt, false},
        {R"({"observedAt":)" + at(0) + R"(,"fiveHour":"x","weekly":{"usedPercent":30}})", std::nullopt, false},
        {R"({"observedAt":)" + at(0) + R"(,"fiveHour":{"usedPercent":130}})", RE::noQuota, false},
        {R"({"observedAt":)" + at(0) + R"(,"fiveHour":{"usedPercent":30,"resetsAt":1.5}})", RE::noQuota, false},
        {R"({"observedAt":"1736935200"})", std::nullopt, true},
        {R"({"weekly":{"usedPercent":30}})", std::nullopt, true},
        {R"({"observedAt":)" + at(0) + R"(,"cliUnavailable":"yes"})", std::nullopt, true},
        {"hello", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto outcome = CodexUsageAppServer::measurement(c.record, kNow);
        EXPECT_EQ(outcome.error, c.error) << c.record;
        EXPECT_EQ(outcome.undecodable, c.undecodable) << c.record;
        // The outcome is ok exactly when it has neither an error nor the undecodable mark.
        EXPECT_EQ(outcome.ok(), !c.error && !c.undecodable) << c.record;
    }
    const auto weeklyOnly =
        CodexUsageAppServer::measurement(R"({"observedAt":)" + at(0) + R"(,"fiveHour":"x","weekly":{"usedPercent":30}})", kNow);
    // A count of one shows that the malformed fiveHour left no entry behind, so begin() is the
    // weekly window.
    EXPECT_EQ(weeklyOnly.measurement->windows().size(), 1u);
    EXPECT_EQ(weeklyOnly.measurement->windows().begin()->second.usedPercent, 30);
}

TEST_F(UsageRecords, InternetDateTimes) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Offsets are subtracted to reach UTC: 19:00 at +09:00 and 05:30 at -04:30 are both 10:00Z. A
    // zone is required, an offset needs its colon, a decimal point needs digits, and the day must
    // exist in that year.
    const Case cases[] = {
        {"2025-01-15T10:00:00Z", kNow},
        {"2025-01-15T10:00:00.123Z", kNow + 0.123},
        {"2025-01-15T19:00:00+09:00", kNow},
        {"2025-01-15T05:30:00-04:30", kNow},
        {"2024-02-29T00:00:00Z", 730857600},
        {"2025-01-15 10:00:00Z", std::nullopt},
        {"2025-01-15T10:00:00", std::nullopt},
        {"2025-01-15T10:00:00.Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-01-15T24:00:00Z", std::nullopt},
        {"2025-01-15T10:00:00+0900", std::nullopt},
        {"2025-01-15T10:00:00Zx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseInternetDateTime(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            // Near 7.6e8 neighbouring doubles lie about 1.2e-7 apart, so the fraction .123 cannot
            // be compared exactly.
            EXPECT_NEAR(*parsed, *c.expected, 1e-6) << c.text;
        }
    }
}
