#include "UsageFixtures.h"

#include <nlohmann/json.hpp>

namespace brevold::usage_fixtures {

std::string claudeRecord(double now, const std::vector<std::tuple<std::string, std::string, double>>& windows,
                         bool confirmed) {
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
        list.push_back({{"name", name}, {"windows", ws}});
    }
    return nlohmann::json{{"status", "available"}, {"quota", {{"observedAt", now}, {"groups", list}}}}.dump() + "\n";
}

std::string codexLiveRecord(double now, std::optional<double> fiveHourUsed, std::optional<double> weeklyUsed) {
    const auto unix = static_cast<std::int64_t>(now + 978307200.0);
    nlohmann::json record = {{"observedAt", unix}};
    if (fiveHourUsed)
        record["fiveHour"] = {{"usedPercent", *fiveHourUsed}, {"resetsAt", unix + 3600}};
    if (weeklyUsed)
        record["weekly"] = {{"usedPercent", *weeklyUsed}, {"resetsAt", unix + 86400 * 3}};
    return record.dump();
}

} // namespace brevold::usage_fixtures
