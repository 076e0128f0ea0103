#pragma once

#include "app/usage/model/CodexUsageRecords.h"
#include "app/usage/model/UsageAgentAccess.h"

#include <memory>
#include <optional>
#include <string_view>

// Codex usage read live: the agent runs codex-tally and relays its record, which becomes a
// measurement or a typed failure. No state.
namespace brevold::CodexUsageAppServer {

enum class ReadError { invalidResponse, timeout, cliUnavailable, requiresSignIn, noQuota };

struct ReadOutcome {
    std::optional<CodexUsageMeasurement> measurement;
    std::optional<ReadError> error;
    bool undecodable = false;  // the record did not decode (not a ReadError)
    bool cancelled = false;
    bool agentNotRunning = false;  // no agent took the query (with the error invalidResponse)

    bool ok() const { return measurement.has_value(); }
};

inline constexpr std::int64_t maximumBytes = 4096;

// codex-tally inside the bundle, or none.
std::optional<std::filesystem::path> helperURL(const UsageAgentAccess& access = {});

// Blocking: run on a worker. `now` gives the wall-clock time (seconds since 2001) after the reply.
ReadOutcome read(const std::filesystem::path& helper, const UsageAgentAccess& access,
                 const std::shared_ptr<UsageAgent::Cancellation>& cancellation, const std::function<double()>& now);

// The record's checks, in order: decode, the 60 s clock check, cliUnavailable, requiresSignIn,
// the windows, and noQuota when none is left.
ReadOutcome measurement(std::string_view bytes, double now);

} // namespace brevold::CodexUsageAppServer
