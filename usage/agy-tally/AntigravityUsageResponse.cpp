/*
 * Converts the quota response to and from JSON text, judges when a reading is out of date, and
 * screens text for control characters. encode and decode mirror each other: they share the status
 * strings through rawValue and spell out the same member names, so a change to one needs the same
 * change in the other. decode builds its result from the strict parse inwards, first the status
 * and then the quota, and gives up at the first member that does not fit.
 */
#include "usage/agy-tally/AntigravityUsageResponse.h"

#include "usage/control/StrictJson.h"
#include "usage/control/UsageAgent.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace brevold {

using json = nlohmann::json;
using Status = AntigravityUsageResponse::Status;

bool AntigravityQuota::isStale(double at) const {
    // Exactly 300 s still counts as fresh: a reading taken at 1000 is fresh at 1300 and stale just
    // after.
    if (at - observedAt > 300.0)
        return true;
    for (const auto& group : groups)
        for (const auto& window : group.windows)
            if (window.resetsAt <= at)
                return true;
    return false;
}

// These strings are part of the JSON format, so renaming one makes texts written earlier
// undecodable.
std::string_view rawValue(Status status) {
    switch (status) {
    case Status::available:
        return "available";
    case Status::signedOut:
        return "signedOut";
    case Status::noQuota:
        return "noQuota";
    case Status::cliUnavailable:
        return "cliUnavailable";
    case Status::unavailable:
        break;
    }
    return "unavailable";
}

std::optional<Status> antigravityStatusFromRawValue(std::string_view raw) {
    // Comparing against rawValue keeps both directions in step. A new status must also be added to
    // this list, or decode will refuse it.
    for (Status s : {Status::available, Status::signedOut, Status::noQuota, Status::cliUnavailable, Status::unavailable})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

std::string AntigravityUsageResponse::encode() const {
    json object = json::object();
    object["status"] = std::string(rawValue(status));
    if (quota) {
        json groups = json::array();
        for (const auto& group : quota->groups) {
            json windows = json::array();
            for (const auto& window : group.windows)
                windows.push_back({{"name", window.name},
                                   {"remainingFraction", window.remainingFraction},
                                   {"resetsAt", window.resetsAt}});
            groups.push_back({{"name", group.name}, {"windows", std::move(windows)}});
        }
        object["quota"] = {{"observedAt", quota->observedAt}, {"groups", std::move(groups)}};
    }
    // Indent -1 puts everything on one line, and line feeds inside strings are escaped. The strict
    // handler throws on ill-formed UTF-8; names from parse cannot cause that, since
    // containsControlCharacter has refused such text.
    return object.dump(-1, ' ', false, json::error_handler_t::strict);
}

namespace {

// A null member is returned as a pointer to null, not as missing; decode tests for that itself
// where null is allowed.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> numberMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    return strictNumber(*value);
}

// One unfit group or window voids the whole quota, so a caller never gets a partial list.
std::optional<AntigravityQuota> decodeQuota(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    AntigravityQuota quota;
    const auto observedAt = numberMember(object, "observedAt");
    const json* groups = member(object, "groups");
    if (!observedAt || !groups || !groups->is_array())
        return std::nullopt;
    quota.observedAt = *observedAt;
    for (const auto& g : *groups) {
        if (!g.is_object())
            return std::nullopt;
        AntigravityQuota::Group group;
        auto name = stringMember(g, "name");
        const json* windows = member(g, "windows");
        if (!name || !windows || !windows->is_array())
            return std::nullopt;
        group.name = std::move(*name);
        for (const auto& w : *windows) {
            if (!w.is_object())
                return std::nullopt;
            auto windowName = stringMember(w, "name");
            auto fraction = numberMember(w, "remainingFraction");
            auto resetsAt = numberMember(w, "resetsAt");
            if (!windowName || !fraction || !resetsAt)
                return std::nullopt;
            group.windows.push_back({std::move(*windowName), *fraction, *resetsAt});
        }
        quota.groups.push_back(std::move(group));
    }
    return quota;
}

} // namespace

std::optional<AntigravityUsageResponse> AntigravityUsageResponse::decode(std::string_view text) {
    const auto object = parseStrictJson(text);
    if (!object)
        return std::nullopt;
    const auto raw = stringMember(*object, "status");
    if (!raw)
        return std::nullopt;
    const auto status = antigravityStatusFromRawValue(*raw);
    if (!status)
        return std::nullopt;
    AntigravityUsageResponse response(*status);
    if (const json* quota = member(*object, "quota"); quota && !quota->is_null()) {
        response.quota = decodeQuota(*quota);
        // Without this test a malformed quota would look the same as an absent one.
        if (!response.quota)
            return std::nullopt;
    }
    return response;
}

// Taken from the agent's own constant, so both ends of the pipe compare the same bytes.
std::string_view AntigravityUsageResponse::requestMarker() { return UsageAgent::lifetimeMarker; }

bool containsControlCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    // The cast changes a length beyond 32 bits; such text counts as holding a control character,
    // the refusing answer.
    if (static_cast<std::size_t>(length) != text.size())
        return true;
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return true;
        const int8_t type = u_charType(c);
        // Format characters are invisible but can alter how a name appears: U+202E, for instance,
        // reverses the direction of the text after it. The zero-width joiner is one too, so joined
        // emoji are also reported.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR)
            return true;
    }
    return false;
}

} // namespace brevold
