/*
 * Builds the JSON text that ScriptedAgent hands to the stores as tool output. The general builders
 * take only the values a test cares about and fill in reset times relative to `now`. Claude and
 * Antigravity records keep `now` as given and state remaining fractions, while Codex records use
 * Unix seconds and used percent.
 */
#include "UsageFixtures.h"

#include <nlohmann/json.hpp>

namespace brevold::usage_fixtures {

std::string claudeRecord(double now, const std::vector<std::tuple<std::string, std::string, double>>& windows,
                         bool confirmed) {
    // Starting from an explicit array makes an empty window list come out as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, title, fraction] : windows)
        list.push_back({{"id", id}, {"title", title}, {"remainingFraction", fraction}, {"resetsAt", now + 7200}});
    return nlohmann::json{{"status", "available"},
                          {"quota", {{"observedAt", now}, {"windows", list}, {"refreshConfirmed", confirmed}}}}
        .dump();
}

std::string antigravityRecord(double now,
                              const std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>>& groups) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, windows] : groups) {
        nlohmann::json ws = nlohmann::json::array();
        for (const auto& [windowName, fraction] : windows)
            ws.push_back({{"name", windowName}, {"remainingFraction", fraction}, {"resetsAt", now + 3600}});
        // A group without windows is still written, with an empty array.
        list.push_back({{"name", name}, {"windows", ws}});
    }
    return nlohmann::json{{"status", "available"}, {"quota", {{"observedAt", now}, {"groups", list}}}}.dump() + "\n";
}

std::string codexLiveRecord(double now, std::optional<double> fiveHourUsed, std::optional<double> weeklyUsed) {
    // Moves from the 2001 epoch to the 1970 one and drops any fraction of a second: 758628000
    // becomes 1736935200.
    const auto unix = static_cast<std::int64_t>(now + 978307200.0);
    nlohmann::json record = {{"observedAt", unix}};
    // A missing value leaves out the whole key, so the record then reports no such window, which
    // differs from one with 0 percent used.
    if (fiveHourUsed)
        record["fiveHour"] = {{"usedPercent", *fiveHourUsed}, {"resetsAt", unix + 3600}};
    if (weeklyUsed)
        record["weekly"] = {{"usedPercent", *weeklyUsed}, {"resetsAt", unix + 86400 * 3}};
    return record.dump();
}

std::string fullClaudeRecord(double now) {
    nlohmann::json windows = nlohmann::json::array();
    windows.push_back({{"id", "five-hour"}, {"title", "5시간"}, {"remainingFraction", 1.0}, {"resetsAt", now + 3 * 3600}});
    // Carries a described reset in place of a timestamp, so both forms occur in one record.
    windows.push_back({{"id", "weekly"}, {"title", "주간"}, {"remainingFraction", 1.0},
                       {"resetDescription", "Resets in 6 days 23 hours"}});
    windows.push_back({{"id", "weekly-opus"}, {"title", "주간 · Opus"}, {"remainingFraction", 1.0},
                       {"resetsAt", now + 6 * 86400}});
    windows.push_back({{"id", "weekly-sonnet"}, {"title", "주간 · Claude Sonnet 4.5 Thinking"},
                       {"remainingFraction", 0.999}, {"resetDescription", "Resets in 6 days 23 hours"}});
    return nlohmann::json{{"status", "available"},
                          {"quota", {{"observedAt", now}, {"windows", windows}, {"refreshConfirmed", true}}}}
        .dump();
}

// Goes through the general builder, so each window resets one hour after `now`. One window repeats
// its group's name.
std::string fullAntigravityRecord(double now) {
    return antigravityRecord(now, {{"Gemini 모델", {{"5시간", 1.0}, {"주간", 1.0}}},
                                   {"Claude 및 GPT 모델", {{"Claude Sonnet 4.5 Thinking", 1.0}, {"주간", 1.0}}},
                                   {"Gemini 2.5 Pro (High)", {{"Gemini 2.5 Pro (High)", 1.0}}}});
}

} // namespace brevold::usage_fixtures
