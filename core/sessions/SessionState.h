#pragma once

#include "core/sessions/SessionRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevold {

// A drop on the notch sent straight to sharing, without entering the tray.
struct PendingDrop {
    Uuid id;
    SharePhase phase = SharePhase::preparing;
    friend bool operator==(const PendingDrop&, const PendingDrop&) = default;
};

// What "session.json" holds.
struct SessionState {
    static constexpr std::int64_t kSchemaVersion = 1;
    // Revisions at or above this value cannot be raised.
    static constexpr std::int64_t kRevisionCeiling = INT64_MAX;

    std::int64_t schemaVersion = kSchemaVersion;
    ShareSession session;
    std::optional<PendingDrop> pendingDrop;
    std::optional<ShareOutcome> lastDropOutcome;
    UuidSet retainedStages;
    // Seconds since 2001-01-01 at which each retained stage was retained.
    std::optional<std::map<Uuid, double>> retentionDates;

    // Throws SessionStoreException(invalidState) at the first broken invariant.
    void validate() const;
    // Keeps the stage of `id` on disk, dated `date`.
    void retainStage(const Uuid& id, double date);

    friend bool operator==(const SessionState&, const SessionState&) = default;
};

// Compact JSON, forward slashes escaped, absent members left out.
std::string encodeState(const SessionState& state);
// Throws DecodingError when a member is missing or of the wrong kind. With `setAside`, a tray file
// that cannot be read (or repeats another's id or URL) is left out and its JSON added there.
SessionState decodeState(const nlohmann::json& document, std::vector<nlohmann::json>* setAside = nullptr);

} // namespace brevold
