#pragma once

#include "core/sessions/FileIdentity.h"
#include "platform/uuid/Uuid.h"

#include <QString>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brevold {

enum class SharePhase {
    collecting,
    preparing,
    ready,
    presentingShareUI,
    serviceWillShare,
    serviceCompleted,
    cancelled,
    failed,
    outcomeUnknown,
};

enum class ShareOutcome { completed, cancelled, failed, serviceEnded, unknown };

std::string_view rawValue(SharePhase phase);
std::string_view rawValue(ShareOutcome outcome);
// Exact, case-sensitive match with a raw value; anything else gives no value.
std::optional<SharePhase> sharePhaseFromRawValue(std::string_view raw);
std::optional<ShareOutcome> shareOutcomeFromRawValue(std::string_view raw);

// One file kept in the tray.
struct SessionFile {
    Uuid id;
    QString name;
    QUrl url;
    FileIdentity identity;
    std::optional<Uuid> volumeID;
    std::optional<FileBookmark> bookmark;

    // The folder that held the source, as a plain path.
    std::string folderPath() const;

    // Names compare as canonically equivalent text.
    friend bool operator==(const SessionFile& a, const SessionFile& b);
};

// One share attempt over some of the tray's files.
struct ShareAttempt {
    Uuid id;
    std::vector<SessionFile> files;
    std::optional<bool> requiresShelfSelection;

    friend bool operator==(const ShareAttempt&, const ShareAttempt&) = default;
};

using UuidSet = std::unordered_set<Uuid>;

// The tray as a whole.
struct ShareSession {
    Uuid id = Uuid::random();
    std::int64_t revision = 0;
    std::vector<SessionFile> files;
    SharePhase phase = SharePhase::collecting;
    bool activityHidden = false;
    std::optional<ShareAttempt> attempt;
    std::optional<ShareOutcome> lastOutcome;

    void appendFiles(const std::vector<SessionFile>& added);
    void removeFiles(const UuidSet& ids);
    void endAttempt(ShareOutcome outcome);
    // 0 while the activity is hidden, else the number of files.
    std::int64_t activityFileCount() const;

    friend bool operator==(const ShareSession&, const ShareSession&) = default;
};

nlohmann::json toJson(const SessionFile& file);
nlohmann::json toJson(const ShareAttempt& attempt);
nlohmann::json toJson(const ShareSession& session);
// Readers throw DecodingError for a record that does not have the required form.
SessionFile sessionFileFromJson(const nlohmann::json& value);
ShareAttempt shareAttemptFromJson(const nlohmann::json& value);
// With `setAside`, a tray file that cannot be read or repeats an earlier file's id or URL is left
// out and its JSON added there; the rest of the session must still be whole.
ShareSession shareSessionFromJson(const nlohmann::json& value, std::vector<nlohmann::json>* setAside = nullptr);

} // namespace brevold
