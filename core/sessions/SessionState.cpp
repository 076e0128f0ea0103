/*
 * Checks, encodes and decodes the full saved state: the tray session, a drop shared directly, and
 * the retained stages with their dates. decodeState checks only the form of the document, while
 * validate checks how the members fit together, so a state read from a file needs both, in that
 * order. encodeState does not call validate itself.
 */
#include "core/sessions/SessionState.h"

#include "core/sessions/FileUrl.h"
#include "core/sessions/JsonRead.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace brevold {

namespace {
// The phases in which a share is under way; validate ties them to a tray attempt or a pending
// drop.
bool isAttemptPhase(SharePhase phase) {
    return phase == SharePhase::preparing || phase == SharePhase::presentingShareUI ||
           phase == SharePhase::serviceWillShare;
}

[[noreturn]] void invalid() { throw SessionStoreException(SessionStoreError::invalidState); }

// A hash set has no fixed order; sorting keeps the saved text the same for the same ids.
std::vector<Uuid> sorted(const UuidSet& set) {
    std::vector<Uuid> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

void SessionState::validate() const {
    // The highest valid revision is one below the ceiling, INT64_MAX - 1, so adding 1 to it cannot
    // overflow.
    if (session.revision < 0 || session.revision > kRevisionCeiling - 1)
        invalid();
    if (session.files.size() > static_cast<std::size_t>(kMaxTrayFiles))
        invalid();
    std::unordered_set<Uuid> ids;
    for (const auto& file : session.files)
        if (!ids.insert(file.id).second)
            invalid();
    std::unordered_set<std::string> urls;
    for (const auto& file : session.files)
        if (!urls.insert(urlString(file.url)).second)
            invalid();
    if (session.files.empty() && session.activityHidden)
        invalid();
    if (pendingDrop) {
        // A drop and a tray attempt exclude each other, and the id of a drop still under way may
        // not also be listed as retained.
        if (session.attempt || !isAttemptPhase(pendingDrop->phase) || retainedStages.contains(pendingDrop->id))
            invalid();
    }
    // Holds both ways: an attempt with phase ready is refused, and so is phase preparing with no
    // attempt.
    if (session.attempt.has_value() != isAttemptPhase(session.phase))
        invalid();
    if (session.attempt) {
        const auto& files = session.attempt->files;
        if (files.empty() || files.size() > static_cast<std::size_t>(kMaxTrayFiles))
            invalid();
        // The ids are not looked up in the tray, which may lose files while the attempt runs.
        std::unordered_set<Uuid> attemptIds;
        for (const auto& file : files)
            if (!attemptIds.insert(file.id).second)
                invalid();
        if (retainedStages.contains(session.attempt->id))
            invalid();
    }
}

void SessionState::retainStage(const Uuid& id, double date) {
    retainedStages.insert(id);
    // The map is made on first use. Retaining an id again replaces its date.
    if (!retentionDates)
        retentionDates.emplace();
    (*retentionDates)[id] = date;
}

std::string encodeState(const SessionState& state) {
    nlohmann::json out = {{"schemaVersion", state.schemaVersion}, {"session", toJson(state.session)}};
    if (state.pendingDrop)
        out["pendingDrop"] = {{"id", state.pendingDrop->id.toString()},
                              {"phase", std::string(rawValue(state.pendingDrop->phase))}};
    if (state.lastDropOutcome)
        out["lastDropOutcome"] = std::string(rawValue(*state.lastDropOutcome));
    nlohmann::json retained = nlohmann::json::array();
    for (const auto& id : sorted(state.retainedStages))
        retained.push_back(id.toString());
    // Written even when empty, because decodeState requires this member.
    out["retainedStages"] = std::move(retained);
    if (state.retentionDates) {
        // A map with UUID keys is written as alternating key and value.
        nlohmann::json dates = nlohmann::json::array();
        for (const auto& [id, date] : *state.retentionDates) {
            dates.push_back(id.toString());
            dates.push_back(date);
        }
        out["retentionDates"] = std::move(dates);
    }
    std::string text;
    try {
        // The strict handler throws on text that is not valid UTF-8 instead of altering it; the
        // catch turns that into DecodingError.
        text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string("state cannot be encoded: ") + error.what());
    }
    // A forward slash occurs only inside strings, where the escaped form means the same.
    std::string escaped;
    // The extra eighth is only a head start: 800 bytes get room for 900, enough for 100 slashes
    // before the string has to grow.
    escaped.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    return escaped;
}

SessionState decodeState(const nlohmann::json& document, std::vector<nlohmann::json>* setAside) {
    json::object(document, "state");
    SessionState state;
    // Read here but not compared with kSchemaVersion; SessionStore::decodeStateFile does that
    // before calling.
    state.schemaVersion = json::int64(json::required(document, "schemaVersion"), "schemaVersion");
    state.session = shareSessionFromJson(json::required(document, "session"), setAside);
    if (const auto* drop = json::optional(document, "pendingDrop")) {
        json::object(*drop, "pendingDrop");
        PendingDrop pending;
        pending.id = json::uuid(json::required(*drop, "id"), "id");
        auto phase = sharePhaseFromRawValue(json::string(json::required(*drop, "phase"), "phase"));
        if (!phase)
            throw DecodingError("\"phase\" is not a phase");
        pending.phase = *phase;
        state.pendingDrop = pending;
    }
    if (const auto* outcome = json::optional(document, "lastDropOutcome")) {
        auto parsed = shareOutcomeFromRawValue(json::string(*outcome, "lastDropOutcome"));
        if (!parsed)
            throw DecodingError("\"lastDropOutcome\" is not an outcome");
        state.lastDropOutcome = *parsed;
    }
    const auto& retained = json::required(document, "retainedStages");
    if (!retained.is_array())
        throw DecodingError("\"retainedStages\" is not an array");
    // A set would silently swallow a repeat, so the failed insert is turned into an error.
    for (const auto& item : retained)
        if (!state.retainedStages.insert(json::uuid(item, "retainedStages")).second)
            throw DecodingError("\"retainedStages\" repeats an id");
    if (const auto* dates = json::optional(document, "retentionDates")) {
        std::map<Uuid, double> map;
        // Two forms are read: the alternating array that encodeState writes and a plain object
        // keyed by UUID text. In the array, the even size checked first makes i + 1 valid, and a
        // repeated id keeps its last date.
        if (dates->is_array()) {
            if (dates->size() % 2 != 0)
                throw DecodingError("\"retentionDates\" has an odd number of elements");
            for (std::size_t i = 0; i < dates->size(); i += 2) {
                Uuid id = json::uuid((*dates)[i], "retentionDates");
                map[id] = json::number((*dates)[i + 1], "retentionDates");
            }
        } else if (dates->is_object()) {
            for (const auto& [key, value] : dates->items()) {
                auto id = Uuid::fromString(key);
                if (!id)
                    throw DecodingError("\"retentionDates\" key is not a UUID");
                map[*id] = json::number(value, "retentionDates");
            }
        } else {
            throw DecodingError("\"retentionDates\" is not a map");
        }
        state.retentionDates = std::move(map);
    }
    return state;
}

} // namespace brevold
