/*
 * Checks how agy's output, error text and exit status become a status and, on success, a quota.
 * Small builders produce a valid report, and table-driven tests then change one detail at a time
 * and compare the outcome. They cover the limits on counts and names, the spelling of keys, the
 * label tables, the accepted time formats and the phrases that mean signed out. The current time
 * is passed in as a constant, so no result depends on the clock.
 */
#include "usage/agy-tally/AntigravityUsageResponse.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace brevold;
using Status = AntigravityUsageResponse::Status;
using json = nlohmann::json;

namespace {

// Seconds since 2001-01-01 00:00 UTC, the scale of all times here. 2025-01-01 is 8766 days later,
// or 757382400, and 05:00 adds 18000, so the first reset in `validGroups` is 757400400, 400
// seconds after this moment.
constexpr double kNow = 757400000;

// Writes the snake-case spelling of the keys. Cases for camel case or a missing key write their
// object out by hand.
json bucket(const std::string& name, const std::string& window, double fraction, const std::string& reset) {
    return {{"name", name}, {"window", window}, {"remaining_fraction", fraction}, {"reset_time", reset}};
}

// Wraps groups in the envelope the parser demands: status SUCCESS, zero turns, a usage object that
// is not empty and holds only zeros, and the command "usage". Tests break one of these at a time.
json report(json groups) {
    return {{"status", "SUCCESS"},
            {"num_turns", 0},
            {"usage", {{"input_tokens", 0}}},
            {"command", {{"name", "usage"}, {"data", {{"groups", std::move(groups)}}}}}};
}

// Mixes accepted forms on purpose. The second bucket uses camel-case keys, an upper-case window, a
// whole-number fraction and a time with an offset. The third has no reset time, and the second
// group has no buckets; both are left out of the result without spoiling the rest.
json validGroups() {
    return json::array({{{"name", "GEMINI MODELS"},
                         {"buckets", json::array({bucket("b1", "five_hour", 0.25, "2025-01-01T05:00:00Z"),
                                                  {{"name", "b2"}, {"window", "WEEKLY"}, {"remainingFraction", 1},
                                                   {"resetTime", "2025-01-07T00:00:00.5+09:00"}},
                                                  {{"name", "b3"}, {"window", "daily"}, {"remaining_fraction", 0.5}}})}},
                        {{"name", "Other"}, {"buckets", json::array()}}});
}

// The defaults describe a run that ended well with nothing on standard error, so a test of the
// report alone passes only the JSON.
AntigravityUsageResponse parse(const json& value, const std::string& stderrText = "", int exit = 0) {
    return AntigravityUsageResponse::parse(value.dump(), stderrText, exit, kNow);
}

TEST(AntigravityParser, FullReport) {
    const auto result = parse(report(validGroups()));
    ASSERT_EQ(result.status, Status::available);
    ASSERT_TRUE(result.quota);
    EXPECT_EQ(result.quota->observedAt, kNow);
    // Of the two groups only the first remains, and of its three buckets only the two with a reset
    // time.
    ASSERT_EQ(result.quota->groups.size(), 1u);
    const auto& group = result.quota->groups[0];
    EXPECT_EQ(group.name, "Gemini 모델");
    ASSERT_EQ(group.windows.size(), 2u);
    EXPECT_EQ(group.windows[0], (AntigravityQuota::Window{"5시간", 0.25, 757400400}));
    // 00:00:00.5 on 7 January at +09:00 is 15:00:00.5 on 6 January in UTC. That is 757382400 + 5 *
    // 86400 + 54000 + 0.5 = 757868400.5.
    EXPECT_EQ(group.windows[1], (AntigravityQuota::Window{"주간", 1.0, 757868400.5}));
}

TEST(AntigravityParser, RefusalsAndOutcomes) {
    // Applies one change to a fresh valid report, so no case sees the change of another and each
    // outcome can be traced to a single difference.
    auto with = [](auto change) {
        json r = report(validGroups());
        change(r);
        return r;
    };
    // Both arrays are built from the same valid groups, so that the seventeenth is the only
    // difference between acceptance and refusal.
    json seventeen = json::array(), sixteen = json::array();
    for (int i = 0; i < 17; ++i) {
        json g = {{"name", "g" + std::to_string(i)}, {"buckets", json::array({bucket("b", "week", 0.5, "2025-01-01T00:00:00Z")})}};
        seventeen.push_back(g);
        if (i < 16)
            sixteen.push_back(g);
    }
    json seventeenBuckets = json::array();
    for (int i = 0; i < 17; ++i)
        seventeenBuckets.push_back(bucket("b", "week", 0.5, "2025-01-01T00:00:00Z"));

    // Separates three outcomes. A malformed report or one over a limit is unavailable as a whole,
    // and a well-formed report without a usable window is noQuota. Checks also reach parts that do
    // not appear in the result: a 101-byte group name is refused although its group has no
    // buckets, and a joiner in a bucket name is refused although "five_hour" replaces that name.
    struct Case {
        const char* what;
        json value;
        Status status;
    } cases[] = {
        {"one model turn", with([](json& r) { r["num_turns"] = 1; }), Status::unavailable},
        {"empty usage", with([](json& r) { r["usage"] = json::object(); }), Status::unavailable},
        {"tokens used", with([](json& r) { r["usage"]["output_tokens"] = 3; }), Status::unavailable},
        {"16 groups", report(sixteen), Status::available},
        {"17 groups", report(seventeen), Status::unavailable},
        {"17 buckets", report(json::array({{{"name", "g"}, {"buckets", seventeenBuckets}}})), Status::unavailable},
        {"no groups", report(json::array()), Status::noQuota},
        {"buckets without reset", report(json::array({{{"name", "g"}, {"buckets", json::array({{{"name", "b"}, {"window", "w"}, {"remaining_fraction", 0.5}}})}}})),
         Status::noQuota},
        {"fraction 1.5", with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["remaining_fraction"] = 1.5; }),
         Status::unavailable},
        {"fraction 0", with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["remaining_fraction"] = 0; }),
         Status::available},
        {"reset without zone",
         with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["reset_time"] = "2025-01-01T05:00:00"; }),
         Status::unavailable},
        {"reset on 30 February",
         with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["reset_time"] = "2025-02-30T05:00:00Z"; }),
         Status::unavailable},
        {"group name of 101 bytes", report(json::array({{{"name", std::string(101, 'g')}, {"buckets", json::array()}}})),
         Status::unavailable},
        {"group name of 100 bytes", report(json::array({{{"name", std::string(100, 'g')}, {"buckets", json::array()}}})),
         Status::noQuota},
        {"group name with a line feed", report(json::array({{{"name", "a\nb"}, {"buckets", json::array()}}})),
         Status::unavailable},
        {"bucket name with a zero-width joiner, replaced by the table",
         with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["name"] = "b\u200D"; }), Status::unavailable},
        {"other command", with([](json& r) { r["command"]["name"] = "Usage"; }), Status::unavailable},
        {"no command", with([](json& r) { r.erase("command"); }), Status::unavailable},
        {"status not SUCCESS", with([](json& r) { r["status"] = "success"; }), Status::unavailable},
        {"num_turns as text", with([](json& r) { r["num_turns"] = "0"; }), Status::unavailable},
        {"snake and camel spelling of one key", with([](json& r) { r["numTurns"] = 0; }), Status::unavailable},
        {"16 buckets", report(json::array({{{"name", "g"}, {"buckets", [&] {
                                                 // Takes the seventeen buckets and drops the last,
                                                 // which gives exactly the largest number allowed.
                                                 json b = seventeenBuckets;
                                                 b.erase(b.size() - 1);
                                                 return b;
                                             }()}}})),
         Status::available},
        {"fraction 1", with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["remaining_fraction"] = 1; }),
         Status::available},
        {"fraction below 0",
         with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["remaining_fraction"] = -0.01; }),
         Status::unavailable},
        {"fraction as text",
         with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0]["remaining_fraction"] = "0.5"; }),
         Status::unavailable},
        {"bucket without a period label",
         with([](json& r) { r["command"]["data"]["groups"][0]["buckets"][0].erase("window"); }), Status::unavailable},
        {"null reset skips the bucket",
         report(json::array({{{"name", "g"}, {"buckets", json::array({{{"name", "b"}, {"window", "week"},
                                                                       {"remaining_fraction", 0.5}, {"reset_time", nullptr}}})}}})),
         Status::noQuota},
        {"usage null", with([](json& r) { r["usage"] = nullptr; }), Status::unavailable},
        {"command null", with([](json& r) { r["command"] = nullptr; }), Status::unavailable},
        {"upper-case snake key", with([](json& r) {
             // The usual spelling has to go first, because two spellings of one key in the same
             // object are refused, as the snake and camel case shows.
             r.erase("num_turns");
             r["NUM_TURNS"] = 0;
         }),
         Status::available},
        {"leading underscore stays in place", with([](json& r) {
             // With the usual key gone, the report counts as having no number of turns:
             // underscores between words are ignored, but a leading one makes a different key.
             r.erase("num_turns");
             r["_num_turns"] = 0;
         }),
         Status::unavailable},
        {"unknown members ignored", with([](json& r) { r["stats"] = {{"models", {{"x", 1}}}}; }), Status::available},
        {"error on the success path is not looked at", with([](json& r) { r["error"] = "not logged in"; }),
         Status::available},
    };
    // Prints the label of a failing case, since the status alone would not tell which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.value).status, c.status) << c.what;
}

TEST(AntigravityParser, NamesFromTables) {
    // Builds a report with one group and one bucket, so that index 0 in the checks below is the
    // entry under test.
    auto single = [](const std::string& group, const std::string& name, const std::string& window) {
        return report(json::array({{{"name", group}, {"buckets", json::array({bucket(name, window, 0.5, "2025-01-01T00:00:00Z")})}}}));
    };
    // Known group names and windows are matched without regard to case and replaced by Korean
    // labels. An unknown group keeps its name. An unknown window such as "daily" gives way to the
    // bucket's name, so "Daily Pool" is shown.
    struct Case {
        std::string group, name, window, groupOut, windowOut;
    } cases[] = {
        {"gemini models", "x", "Weekly", "Gemini 모델", "주간"},
        {"Claude and GPT Models", "x", "week", "Claude 및 GPT 모델", "주간"},
        {"Other Models", "x", "5H", "Other Models", "5시간"},
        {"g", "Daily Pool", "daily", "g", "Daily Pool"},
        {"g", "x", "FiveHour", "g", "5시간"},
    };
    for (const auto& c : cases) {
        const auto result = parse(single(c.group, c.name, c.window));
        // Has to stop the test on failure, because the lines below read the quota and its first
        // entries without checking.
        ASSERT_EQ(result.status, Status::available) << c.group;
        EXPECT_EQ(result.quota->groups[0].name, c.groupOut);
        EXPECT_EQ(result.quota->groups[0].windows[0].name, c.windowOut);
    }
}

TEST(AntigravityParser, ResetTimeForms) {
    // `seconds` counts from 2001-01-01 UTC, and an empty value means the time is refused. 09:00 at
    // +09:00 and 23:00 the evening before at -0100 are both 0. 29 February 2024 is day 8459, and
    // 8459 * 86400 = 730857600. The same date in 2023 does not exist.
    struct Case {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"2001-01-01T00:00:00Z", 0},
        {"2001-01-01T00:00:00.25Z", 0.25},
        {"2001-01-01T09:00:00+09:00", 0},
        {"2000-12-31T23:00:00-0100", 0},
        {"2024-02-29T00:00:00Z", 730857600},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2001-01-01 00:00:00Z", std::nullopt},
        {"2001-01-01T00:00:00", std::nullopt},
        {"2001-01-01T00:00:00.Z", std::nullopt},
        {"2001-01-01T24:00:00Z", std::nullopt},
        {"2001-01-01T00:00:00Zjunk", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result =
            parse(report(json::array({{{"name", "g"}, {"buckets", json::array({bucket("b", "x", 0.5, c.text)})}}})));
        // A bad time makes the whole report unavailable, unlike a missing or null one, which only
        // skips its bucket. Times long before `kNow` are accepted, as the parser does not compare
        // them with the present.
        if (c.seconds) {
            ASSERT_EQ(result.status, Status::available) << c.text;
            EXPECT_DOUBLE_EQ(result.quota->groups[0].windows[0].resetsAt, *c.seconds) << c.text;
        } else {
            EXPECT_EQ(result.status, Status::unavailable) << c.text;
        }
    }
}

TEST(AntigravityParser, SignInPhrases) {
    // A well-formed report of a failure, with the phrase in its error member and not on standard
    // error.
    json failed = {{"status", "ERROR"}, {"num_turns", 0}, {"usage", {{"a", 0}}}, {"error", "Authentication Required"}};
    // The phrase may come from standard error or from the error member, in any case of letters.
    // Standard error that is not UTF-8 is not searched, yet the member still counts. A valid
    // report is not enough after a failed exit: status 1 without a phrase gives unavailable, and
    // status 3 with one gives signedOut.
    struct Case {
        std::string stdoutText, stderrText;
        int exit;
        Status status;
    } cases[] = {
        {"", "Error: NOT LOGGED IN", 1, Status::signedOut},
        {failed.dump(), "", 0, Status::signedOut},
        {"hello", "", 0, Status::unavailable},
        {"", "Please sign in to continue.", 2, Status::signedOut},
        {"", "network unreachable", 1, Status::unavailable},
        {failed.dump(), "\xff\xfe not logged in", 1, Status::signedOut},
        {"", "\xff\xfe not logged in", 1, Status::unavailable},
        {report(validGroups()).dump(), "", 1, Status::unavailable},
        {"hello", "You are NOT AUTHENTICATED", 0, Status::signedOut},
        {report(validGroups()).dump(), "not logged in", 3, Status::signedOut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AntigravityUsageResponse::parse(c.stdoutText, c.stderrText, c.exit, kNow).status, c.status)
            << c.stdoutText << " / " << c.stderrText;
}

} // namespace
