/*
 * Holds the rules by which the tray of files and its share attempt change, and converts both to
 * and from JSON. ShareSession's methods keep files, phase and attempt in step: while an attempt
 * exists, adding or removing files leaves the phase alone, and endAttempt settles it. The writers
 * leave out empty optional members, and the readers take their absence as no value. The session
 * reader builds on the file and attempt readers, so a DecodingError from below ends the whole
 * read, except for tray files when the caller passes a list for rejected entries.
 */
#include "core/sessions/SessionRecords.h"

#include "core/sessions/FileUrl.h"
#include "core/sessions/JsonRead.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace brevold {

namespace {
// The order must be that of SharePhase: rawValue uses the enum value as an index and
// sharePhaseFromRawValue casts the index back. For example, ready has value 2 and finds "ready" at
// index 2. Saved sessions contain these names, so renaming one makes files that hold the old name
// unreadable.
constexpr std::array<std::string_view, 9> kPhaseNames = {
    "collecting",        "preparing",        "ready",     "presentingShareUI", "serviceWillShare",
    "serviceCompleted",  "cancelled",        "failed",    "outcomeUnknown",
};
// Same rule as above, with the order of ShareOutcome.
constexpr std::array<std::string_view, 5> kOutcomeNames = {"completed", "cancelled", "failed",
                                                           "serviceEnded", "unknown"};
} // namespace

std::string_view rawValue(SharePhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }
std::string_view rawValue(ShareOutcome outcome) { return kOutcomeNames[static_cast<std::size_t>(outcome)]; }

std::optional<SharePhase> sharePhaseFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kPhaseNames.size(); ++i)
        if (kPhaseNames[i] == raw)
            return static_cast<SharePhase>(i);
    return std::nullopt;
}

std::optional<ShareOutcome> shareOutcomeFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kOutcomeNames.size(); ++i)
        if (kOutcomeNames[i] == raw)
            return static_cast<ShareOutcome>(i);
    return std::nullopt;
}

std::string SessionFile::folderPath() const { return parentPath(pathOfUrl(url)); }

bool operator==(const SessionFile& a, const SessionFile& b) {
    if (!(a.id == b.id && a.url == b.url && a.identity == b.identity && a.volumeID == b.volumeID &&
          a.bookmark == b.bookmark))
        return false;
    if (a.name == b.name)
        return true;
    // An accented letter may be stored as one code point or as a letter plus a combining mark;
    // composing both sides makes the two forms equal.
    return a.name.normalized(QString::NormalizationForm_C) == b.name.normalized(QString::NormalizationForm_C);
}

void ShareSession::appendFiles(const std::vector<SessionFile>& added) {
    // Tested before the insert: the first files to enter an empty tray start a new session, so
    // links made for the previous id no longer match.
    if (files.empty())
        id = Uuid::random();
    files.insert(files.end(), added.begin(), added.end());
    if (!attempt)
        phase = SharePhase::ready;
}

void ShareSession::removeFiles(const UuidSet& ids) {
    std::erase_if(files, [&](const SessionFile& file) { return ids.contains(file.id); });
    // During an attempt the phase belongs to that attempt, which holds its own copies of the
    // files, so removing them from the tray does not disturb it.
    if (!attempt)
        phase = files.empty() ? SharePhase::collecting : SharePhase::ready;
}

// The outcome becomes the tray's phase only if the attempt covered the whole tray as it is now,
// with the same ids in the same order. With A and B shared and C added meanwhile, the sizes 2 and
// 3 differ, so the phase returns to ready. Without an attempt the phase likewise follows from
// whether files remain.
void ShareSession::endAttempt(ShareOutcome outcome) {
    bool wholeTray = false;
    // The sizes must agree first, because std::equal reads as many elements from the tray as the
    // attempt has.
    if (attempt && attempt->files.size() == files.size()) {
        wholeTray = std::equal(attempt->files.begin(), attempt->files.end(), files.begin(),
                               [](const SessionFile& a, const SessionFile& b) { return a.id == b.id; });
    }
    if (wholeTray) {
        switch (outcome) {
        case ShareOutcome::completed:
            phase = SharePhase::serviceCompleted;
            break;
        case ShareOutcome::cancelled:
            phase = SharePhase::cancelled;
            break;
        case ShareOutcome::failed:
            phase = SharePhase::failed;
            break;
        // Both give one phase; lastOutcome still tells them apart.
        case ShareOutcome::serviceEnded:
        case ShareOutcome::unknown:
            phase = SharePhase::outcomeUnknown;
            break;
        }
    } else {
        phase = files.empty() ? SharePhase::collecting : SharePhase::ready;
    }
    lastOutcome = outcome;
    attempt.reset();
}

std::int64_t ShareSession::activityFileCount() const {
    return activityHidden ? 0 : static_cast<std::int64_t>(files.size());
}

nlohmann::json toJson(const SessionFile& file) {
    nlohmann::json out = {{"id", file.id.toString()},
                          {"name", file.name.toStdString()},
                          {"url", urlString(file.url)},
                          {"identity", toJson(file.identity)}};
    if (file.volumeID)
        out["volumeID"] = file.volumeID->toString();
    if (file.bookmark)
        out["bookmark"] = toJson(*file.bookmark);
    return out;
}

namespace {
nlohmann::json filesJson(const std::vector<SessionFile>& files) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& file : files)
        out.push_back(toJson(file));
    return out;
}

// Without setAside the first unreadable entry throws, and repeated ids are let through for
// SessionState::validate to refuse.
std::vector<SessionFile> filesFromJson(const nlohmann::json& value, std::vector<nlohmann::json>* setAside = nullptr) {
    if (!value.is_array())
        throw DecodingError("\"files\" is not an array");
    std::vector<SessionFile> files;
    files.reserve(value.size());
    std::unordered_set<Uuid> ids;
    std::unordered_set<std::string> urls;
    for (const auto& item : value) {
        if (!setAside) {
            files.push_back(sessionFileFromJson(item));
            continue;
        }
        // One entry that cannot be read, or that repeats an earlier one, costs only itself.
        try {
            SessionFile file = sessionFileFromJson(item);
            if (ids.contains(file.id) || urls.contains(urlString(file.url))) {
                setAside->push_back(item);
                continue;
            }
            // Recorded only once the entry is accepted, so one set aside cannot make a later entry
            // count as a repeat.
            ids.insert(file.id);
            urls.insert(urlString(file.url));
            files.push_back(std::move(file));
        } catch (const DecodingError&) {
            setAside->push_back(item);
        }
    }
    return files;
}
} // namespace

nlohmann::json toJson(const ShareAttempt& attempt) {
    nlohmann::json out = {{"id", attempt.id.toString()}, {"files", filesJson(attempt.files)}};
    if (attempt.requiresShelfSelection)
        out["requiresShelfSelection"] = *attempt.requiresShelfSelection;
    return out;
}

nlohmann::json toJson(const ShareSession& session) {
    nlohmann::json out = {{"id", session.id.toString()},
                          {"revision", session.revision},
                          {"files", filesJson(session.files)},
                          {"phase", std::string(rawValue(session.phase))},
                          {"activityHidden", session.activityHidden}};
    if (session.attempt)
        out["attempt"] = toJson(*session.attempt);
    if (session.lastOutcome)
        out["lastOutcome"] = std::string(rawValue(*session.lastOutcome));
    return out;
}

SessionFile sessionFileFromJson(const nlohmann::json& value) {
    json::object(value, "file");
    SessionFile file;
    file.id = json::uuid(json::required(value, "id"), "id");
    file.name = QString::fromStdString(json::string(json::required(value, "name"), "name"));
    std::string url = json::string(json::required(value, "url"), "url");
    file.url = QUrl(QString::fromStdString(url), QUrl::StrictMode);
    // StrictMode makes malformed text invalid, and a URL without a scheme, such as "docs/a.txt",
    // counts as relative; both are refused.
    if (!file.url.isValid() || file.url.isRelative())
        throw DecodingError("\"url\" is not a URL");
    file.identity = fileIdentityFromJson(json::required(value, "identity"));
    if (const auto* volume = json::optional(value, "volumeID"))
        file.volumeID = json::uuid(*volume, "volumeID");
    if (const auto* bookmark = json::optional(value, "bookmark"))
        file.bookmark = fileBookmarkFromJson(*bookmark);
    return file;
}

ShareAttempt shareAttemptFromJson(const nlohmann::json& value) {
    json::object(value, "attempt");
    ShareAttempt attempt;
    attempt.id = json::uuid(json::required(value, "id"), "id");
    // No setAside here: one unreadable file in an attempt fails the read of the whole session.
    attempt.files = filesFromJson(json::required(value, "files"));
    if (const auto* flag = json::optional(value, "requiresShelfSelection"))
        attempt.requiresShelfSelection = json::boolean(*flag, "requiresShelfSelection");
    return attempt;
}

ShareSession shareSessionFromJson(const nlohmann::json& value, std::vector<nlohmann::json>* setAside) {
    json::object(value, "session");
    ShareSession session;
    session.id = json::uuid(json::required(value, "id"), "id");
    session.revision = json::int64(json::required(value, "revision"), "revision");
    // The caller's list may already hold entries, so only growth during this call counts. An empty
    // tray with hidden activity would be refused by SessionState::validate, which is why the flag
    // is cleared below.
    const std::size_t asideBefore = setAside ? setAside->size() : 0;
    session.files = filesFromJson(json::required(value, "files"), setAside);
    auto phase = sharePhaseFromRawValue(json::string(json::required(value, "phase"), "phase"));
    if (!phase)
        throw DecodingError("\"phase\" is not a phase");
    session.phase = *phase;
    session.activityHidden = json::boolean(json::required(value, "activityHidden"), "activityHidden");
    // A tray whose every file was set aside has nothing left to hide.
    if (setAside && setAside->size() > asideBefore && session.files.empty())
        session.activityHidden = false;
    if (const auto* attempt = json::optional(value, "attempt"))
        session.attempt = shareAttemptFromJson(*attempt);
    if (const auto* outcome = json::optional(value, "lastOutcome")) {
        auto parsed = shareOutcomeFromRawValue(json::string(*outcome, "lastOutcome"));
        if (!parsed)
            throw DecodingError("\"lastOutcome\" is not an outcome");
        session.lastOutcome = *parsed;
    }
    return session;
}

} // namespace brevold
