/*
 * Turns the Claude record's JSON text into typed values and back, and decides whether a decoded
 * record may be accepted. decode checks only that members are present and of the right type, and
 * gives up at the first mismatch. validate then applies the ranges, lengths, uniqueness and clock
 * distances. A caller needs both steps in that order, since decode lets through a fraction of 5 or
 * an empty window list. The display helpers sort, title and age the windows without changing the
 * record.
 */
#include "app/usage/model/ClaudeUsageResponse.h"

#include "core/text/Localization.h"
#include "usage/agy-tally/AntigravityUsageResponse.h"
#include "usage/control/StrictJson.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace brevold {

namespace {

using nlohmann::json;

// The position in this table is the enum's numeric value: rawValue indexes by it and
// claudeStatusFromRawValue casts the index back. A status added to the enum needs its name at the
// same place here.
constexpr std::string_view kStatusNames[] = {"available", "signedOut", "noQuota", "cliUnavailable", "unavailable"};
// Counts UTF-8 bytes, not characters: a Hangul syllable takes three bytes, so at most 32 of them
// fit.
constexpr std::size_t kMaximumTextBytes = 96;
constexpr double kMaximumClockSkew = 60;
// In seconds, 8 × 86400, so a reset may lie up to eight days from the observation.
constexpr double kMaximumResetDistance = 691200;

// Folds an explicit null into absence, so the readers below have one case to handle instead of
// two.
const json* nonNullMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool readString(const json& object, const char* key, std::string& out) {
    const json* value = nonNullMember(object, key);
    if (!value || !value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

// The result tells whether the member is acceptable, not whether it was there: absence returns
// true and leaves `out` untouched, while a wrong type returns false.
bool readOptionalString(const json& object, const char* key, std::optional<std::string>& out) {
    const json* value = nonNullMember(object, key);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

bool readNumber(const json& object, const char* key, double& out) {
    const json* value = nonNullMember(object, key);
    const auto number = value ? strictNumber(*value) : std::nullopt;
    if (!number)
        return false;
    out = *number;
    return true;
}

bool readOptionalNumber(const json& object, const char* key, std::optional<double>& out) {
    const json* value = nonNullMember(object, key);
    if (!value)
        return true;
    const auto number = strictNumber(*value);
    if (!number)
        return false;
    out = number;
    return true;
}

bool passesTextRules(const std::string& text) {
    return !text.empty() && text.size() <= kMaximumTextBytes && !containsControlCharacter(text);
}

// Normalizes to NFC so that ids which look the same compare equal: "é" as one code point matches
// "e" followed by a combining accent.
std::u16string canonical(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(normalized.getBuffer()),
                          static_cast<std::size_t>(normalized.length()));
}

} // namespace

std::string_view rawValue(ClaudeUsageResponse::Status status) { return kStatusNames[static_cast<int>(status)]; }

std::optional<ClaudeUsageResponse::Status> claudeStatusFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kStatusNames); ++i)
        if (kStatusNames[i] == raw)
            return static_cast<ClaudeUsageResponse::Status>(i);
    return std::nullopt;
}

QString ClaudeUsageWindow::displayTitle() const {
    static const std::string kWeeklyId = "weekly-";
    static const std::string kWeeklyTitle = "주간 · ";
    // Both prefixes must match before the title is split. substr counts bytes, and starts_with has
    // just proved that the cut falls right after the prefix: "주간 · A" leaves "A" for the format.
    if (id.starts_with(kWeeklyId) && title.starts_with(kWeeklyTitle))
        return localizedFormat(QStringLiteral("주간 · %@"), {QString::fromStdString(title.substr(kWeeklyTitle.size()))});
    return localized(QString::fromStdString(title));
}

std::vector<ClaudeUsageWindow> ClaudeQuota::windowsByRemaining() const {
    // Sorts a copy, because encode and operator== depend on the order in which the windows were
    // received.
    auto sorted = windows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.remainingFraction < b.remainingFraction; });
    return sorted;
}

bool ClaudeQuota::isOutdated(double now) const {
    // An absent refreshConfirmed differs from true just as false does, so it also counts as
    // outdated. With observedAt 1000, a `now` of 1300 still passes the age test and 1301 does not.
    if (refreshConfirmed != true || now - observedAt > 300)
        return true;
    return std::any_of(windows.begin(), windows.end(),
                       [&](const auto& w) { return w.resetsAt && *w.resetsAt <= now; });
}

std::optional<ClaudeUsageResponse> ClaudeUsageResponse::decode(std::string_view text) {
    const auto document = parseStrictJson(text);
    if (!document)
        return std::nullopt;
    ClaudeUsageResponse response;
    std::string status;
    if (!readString(*document, "status", status))
        return std::nullopt;
    const auto parsedStatus = claudeStatusFromRawValue(status);
    if (!parsedStatus)
        return std::nullopt;
    response.status = *parsedStatus;

    // A missing quota is no decoding error, even with the status available; validate refuses that
    // pairing.
    if (const json* quotaValue = nonNullMember(*document, "quota")) {
        if (!quotaValue->is_object())
            return std::nullopt;
        ClaudeQuota quota;
        if (!readNumber(*quotaValue, "observedAt", quota.observedAt))
            return std::nullopt;
        const json* windows = nonNullMember(*quotaValue, "windows");
        if (!windows || !windows->is_array())
            return std::nullopt;
        if (const json* confirmed = nonNullMember(*quotaValue, "refreshConfirmed")) {
            if (!confirmed->is_boolean())
                return std::nullopt;
            quota.refreshConfirmed = confirmed->get<bool>();
        }
        // One malformed window spoils the whole text instead of being skipped, so a shortened list
        // never passes for a full one.
        for (const auto& w : *windows) {
            if (!w.is_object())
                return std::nullopt;
            ClaudeUsageWindow window;
            if (!readString(w, "id", window.id) || !readString(w, "title", window.title) ||
                !readNumber(w, "remainingFraction", window.remainingFraction) ||
                !readOptionalNumber(w, "resetsAt", window.resetsAt) ||
                !readOptionalString(w, "resetDescription", window.resetDescription))
                return std::nullopt;
            quota.windows.push_back(std::move(window));
        }
        response.quota = std::move(quota);
    }
    return response;
}

// Leaves unset optional members out instead of writing null; decode reads both the same way.
std::string ClaudeUsageResponse::encode() const {
    json object = {{"status", std::string(rawValue(status))}};
    if (quota) {
        json windows = json::array();
        for (const auto& w : quota->windows) {
            json window = {{"id", w.id}, {"title", w.title}, {"remainingFraction", w.remainingFraction}};
            if (w.resetsAt)
                window["resetsAt"] = *w.resetsAt;
            if (w.resetDescription)
                window["resetDescription"] = *w.resetDescription;
            windows.push_back(std::move(window));
        }
        json q = {{"observedAt", quota->observedAt}, {"windows", std::move(windows)}};
        if (quota->refreshConfirmed)
            q["refreshConfirmed"] = *quota->refreshConfirmed;
        object["quota"] = std::move(q);
    }
    return object.dump();
}

bool ClaudeUsageResponse::validate(double now) const {
    // A quota may accompany only the status available; with another status its mere presence
    // refuses the record.
    if (status != Status::available)
        return !quota;
    if (!quota)
        return false;
    if (std::fabs(quota->observedAt - now) > kMaximumClockSkew)
        return false;
    const auto& windows = quota->windows;
    if (windows.empty() || windows.size() > 8)
        return false;
    // Compares each pair once. The limit of 8 checked above keeps this to 28 comparisons at most.
    for (std::size_t i = 0; i < windows.size(); ++i)
        for (std::size_t j = i + 1; j < windows.size(); ++j)
            if (canonical(windows[i].id) == canonical(windows[j].id))
                return false;
    for (const auto& w : windows) {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(w.remainingFraction >= 0 && w.remainingFraction <= 1))
            return false;
        if (!passesTextRules(w.id) || !passesTextRules(w.title))
            return false;
        if (w.resetDescription && !passesTextRules(*w.resetDescription))
            return false;
        // Measured from observedAt in both directions, not from `now`, so a reset that has already
        // passed can still be valid; isOutdated deals with that.
        if (w.resetsAt && std::fabs(*w.resetsAt - quota->observedAt) > kMaximumResetDistance)
            return false;
    }
    return true;
}

} // namespace brevold
