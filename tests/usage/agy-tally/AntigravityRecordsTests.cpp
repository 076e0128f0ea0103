/*
 * Checks the record that carries the result between the tool and its reader: what encoding writes,
 * what decoding accepts, when a quota counts as stale and which characters a name may not contain.
 * It also ties the marker for requests to the agent's constant.
 */
#include "usage/agy-tally/AntigravityUsageResponse.h"
#include "usage/control/UsageAgent.h"

#include <gtest/gtest.h>

using namespace brevold;
using Status = AntigravityUsageResponse::Status;

namespace {

// Places all times relative to `t0` and includes non-ASCII names, a fractional reset and the
// fractions 0 and 1, so a round trip covers these edges.
AntigravityQuota sampleQuota(double t0) {
    return AntigravityQuota{t0, {{"Gemini 모델", {{"5시간", 0.25, t0 + 3600.5}, {"주간", 1.0, t0 + 86400}}},
                                 {"Other", {{"b", 0.0, t0 + 7200}}}}};
}

TEST(AntigravityRecords, EncodingWithoutQuotaHasOnlyStatus) {
    // The quota key is left out, not written as null, although decoding accepts both.
    EXPECT_EQ(AntigravityUsageResponse(Status::noQuota).encode(), R"({"status":"noQuota"})");
    EXPECT_EQ(AntigravityUsageResponse(Status::cliUnavailable).encode(), R"({"status":"cliUnavailable"})");
}

TEST(AntigravityRecords, RoundTripKeepsFractionalDates) {
    // The fractions .125 and .5 are exact in binary, so the comparison may demand equality.
    const AntigravityUsageResponse response(Status::available, sampleQuota(757400400.125));
    const auto decoded = AntigravityUsageResponse::decode(response.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, response);
    // A line feed ends the record in the tool's output, so the record itself must not contain one.
    EXPECT_EQ(response.encode().find('\n'), std::string::npos);
}

TEST(AntigravityRecords, Decoding) {
    // An empty `status` means the whole record is refused. Unknown members are ignored, but the
    // status is case-sensitive, and a window without `resetsAt` or a time given as text refuses
    // everything.
    struct Case {
        const char* json;
        std::optional<Status> status;
        bool quota;
    } cases[] = {
        {R"({"status":"noQuota","quota":null})", Status::noQuota, false},
        {R"({"status":"signedOut","extra":[1,2]})", Status::signedOut, false},
        {R"({"status":"Available"})", std::nullopt, false},
        {R"({"quota":null})", std::nullopt, false},
        {R"({"status":"available","quota":{"observedAt":1,"groups":[]}})", Status::available, true},
        {R"({"status":"available","quota":{"observedAt":"1","groups":[]}})", std::nullopt, false},
        {R"({"status":"available","quota":{"observedAt":1,"groups":[{"name":"g","windows":[{"name":"w","remainingFraction":0.5}]}]}})",
         std::nullopt, false},
        {R"({"status":"available","quota":{"observedAt":1,"groups":[{"name":"g","windows":[{"name":"w","remainingFraction":0.5,"resetsAt":9}]}]}})",
         Status::available, true},
        {R"(["available"])", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto decoded = AntigravityUsageResponse::decode(c.json);
        EXPECT_EQ(decoded.has_value(), c.status.has_value()) << c.json;
        if (decoded && c.status) {
            EXPECT_EQ(decoded->status, *c.status) << c.json;
            EXPECT_EQ(decoded->quota.has_value(), c.quota) << c.json;
        }
    }
}

TEST(AntigravityRecords, Staleness) {
    const double t0 = 757400400;
    AntigravityQuota quota{t0, {{"g", {{"w", 0.5, t0 + 3600}}}}};
    // The age limit is 300 seconds and still fresh at exactly 300.
    EXPECT_FALSE(quota.isStale(t0 + 300));
    EXPECT_TRUE(quota.isStale(t0 + 300.5));
    // Only 100 seconds old, but a window resets at this very moment, which is enough to make the
    // quota stale. Without windows, age alone decides.
    EXPECT_TRUE(AntigravityQuota({t0, {{"g", {{"w", 0.5, t0 + 100}}}}}).isStale(t0 + 100));
    EXPECT_FALSE(AntigravityQuota({t0, {}}).isStale(t0 + 299));
    EXPECT_TRUE(AntigravityQuota({t0, {}}).isStale(t0 + 301));
}

TEST(AntigravityRecords, ControlCharacters) {
    // Format characters count as well as true control characters, and so does text that is not
    // valid UTF-8.
    EXPECT_TRUE(containsControlCharacter("a\tb"));
    EXPECT_TRUE(containsControlCharacter("a\u200Db"));
    EXPECT_TRUE(containsControlCharacter("a\u202Eb"));  // bidi override (Cf)
    EXPECT_TRUE(containsControlCharacter("a\xC2\x85"));  // NEL (Cc)
    EXPECT_TRUE(containsControlCharacter("\xff"));       // not UTF-8
    EXPECT_FALSE(containsControlCharacter("5시간"));
    EXPECT_FALSE(containsControlCharacter(""));
}

TEST(AntigravityRecords, MarkerIsTheAgentsConstant) {
    // Both sides must agree byte for byte; 27 is also the size of the buffer in which the test
    // tool reads the marker.
    EXPECT_EQ(AntigravityUsageResponse::requestMarker(), UsageAgent::lifetimeMarker);
    EXPECT_EQ(AntigravityUsageResponse::requestMarker().size(), 27u);
}

} // namespace
