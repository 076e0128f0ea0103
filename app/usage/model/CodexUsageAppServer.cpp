/*
 * Obtains one codex-tally record through the agent and sorts it into a measurement, a typed error,
 * a cancellation or an undecodable reply. read does the blocking query and hands the bytes to
 * measurement, which holds the record's rules and can be used without an agent. Nothing is kept
 * between calls, so each outcome depends only on its arguments and the reply.
 */
#include "app/usage/model/CodexUsageAppServer.h"

#include "usage/control/StrictJson.h"

#include <cmath>

namespace brevold::CodexUsageAppServer {

namespace {

using nlohmann::json;
using Reported = CodexUsageMeasurement::ReportedWindow;

ReadOutcome failure(ReadError error) {
    ReadOutcome outcome;
    outcome.error = error;
    return outcome;
}

// A window that is missing, null, of another type or lacks a number counts as absent.
std::optional<Reported> reportedWindow(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object())
        return std::nullopt;
    const auto used = it->find("usedPercent");
    if (used == it->end())
        return std::nullopt;
    const auto usedPercent = strictNumber(*used);
    if (!usedPercent)
        return std::nullopt;
    Reported window{*usedPercent, std::nullopt};
    // A reset that is absent or null leaves the window usable without a reset time, but one that
    // is present and not an integer discards the window, even when its percentage was fine.
    if (const auto reset = it->find("resetsAt"); reset != it->end() && !reset->is_null()) {
        window.resetsAt = strictInteger(*reset);
        if (!window.resetsAt)
            return std::nullopt;
    }
    return window;
}

// Absent or null gives none; a boolean gives its value; anything else spoils the record.
bool optionalFlag(const json& object, const char* key, std::optional<bool>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return false;
    out = it->get<bool>();
    return true;
}

} // namespace

std::optional<std::filesystem::path> helperURL(const UsageAgentAccess& access) { return access.helperURL("codex-tally"); }

ReadOutcome measurement(std::string_view bytes, double now) {
    ReadOutcome undecodable;
    undecodable.undecodable = true;
    const auto document = parseStrictJson(bytes);
    if (!document)
        return undecodable;
    const auto observed = document->find("observedAt");
    const auto observedAt = observed != document->end() ? strictInteger(*observed) : std::nullopt;
    std::optional<bool> requiresSignIn, cliUnavailable;
    // These three members decide whether the record decodes at all. A bad window does not:
    // reportedWindow just treats it as absent.
    if (!observedAt || !optionalFlag(*document, "requiresSignIn", requiresSignIn) ||
        !optionalFlag(*document, "cliUnavailable", cliUnavailable))
        return undecodable;

    // The record counts from the Unix epoch and `now` from 2001, so the date is converted before
    // the two are compared.
    const double date = referenceSecondsFromUnix(static_cast<double>(*observedAt));
    // Comes before the flags, so a record more than 60 seconds off reports invalidResponse even if
    // it also says that sign-in is required.
    if (std::fabs(now - date) > 60)
        return failure(ReadError::invalidResponse);
    // Comparing the optional with true lets both an absent flag and an explicit false continue.
    if (cliUnavailable == true)
        return failure(ReadError::cliUnavailable);
    if (requiresSignIn == true)
        return failure(ReadError::requiresSignIn);
    CodexUsageMeasurement m(reportedWindow(*document, "fiveHour"), reportedWindow(*document, "weekly"), date);
    if (!m.hasWindows())
        return failure(ReadError::noQuota);
    ReadOutcome outcome;
    outcome.measurement = std::move(m);
    return outcome;
}

ReadOutcome read(const std::filesystem::path& helper, const UsageAgentAccess& access,
                 const std::shared_ptr<UsageAgent::Cancellation>& cancellation, const std::function<double()>& now) {
    const auto result = access.read(helper, maximumBytes, cancellation);
    if (!result.ok()) {
        // Cancellation is not a ReadError, so it returns with `error` empty and has to be tested
        // separately by the caller.
        if (result.failure == UsageAgent::QueryFailure::cancelled) {
            ReadOutcome outcome;
            outcome.cancelled = true;
            return outcome;
        }
        ReadOutcome outcome = failure(result.failure == UsageAgent::QueryFailure::timeout ? ReadError::timeout
                                                                                          : ReadError::invalidResponse);
        outcome.agentNotRunning = result.failure == UsageAgent::QueryFailure::agentNotRunning;
        return outcome;
    }
    // The clock is read only after the blocking query returns. Had it been read before a query
    // lasting 70 seconds, a record stamped at the end would look 70 seconds off and be refused.
    return measurement(*result.bytes, now());
}

} // namespace brevold::CodexUsageAppServer
