// Turns the agy tool's /usage report into an Antigravity usage response.
#include "usage/agy-tally/AntigravityUsageResponse.h"

#include "usage/control/StrictJson.h"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <set>

namespace brevold {
namespace {

using json = nlohmann::json;
using Status = AntigravityUsageResponse::Status;

// Lower-cases with the root locale, so a match on "five_hour" or "not logged in" does not depend
// on the user's language; under Turkish rules "I" would become a dotless letter. Ill-formed bytes
// become U+FFFD.
std::string lowercased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Upper-cases the first character and lower-cases the rest, so "ID" becomes "Id", not "ID".
std::string capitalized(std::string_view word) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
    if (text.isEmpty())
        return std::string();
    // A character outside the basic plane takes two UTF-16 units; cutting after one would split
    // the pair and spoil both halves.
    const int32_t firstLength = U16_LENGTH(text.char32At(0));
    icu::UnicodeString first = text.tempSubString(0, firstLength);
    icu::UnicodeString rest = text.tempSubString(firstLength);
    first.toUpper(icu::Locale::getRoot());
    rest.toLower(icu::Locale::getRoot());
    std::string out;
    (first + rest).toUTF8String(out);
    return out;
}

// Snake case to camel case: a key without underscores stays as written; otherwise the part
// between the leading and trailing underscores is split at underscores (empty parts dropped),
// the first part lower-cased and every later part capitalised.
std::string convertFromSnakeCase(const std::string& key) {
    if (key.find('_') == std::string::npos)
        return key;
    const auto first = key.find_first_not_of('_');
    // A key made only of underscores has no middle part and stays as written.
    if (first == std::string::npos)
        return key;
    const auto last = key.find_last_not_of('_');
    const std::string_view middle(key.data() + first, last - first + 1);
    std::string joined;
    bool firstPart = true;
    std::size_t start = 0;
    while (start <= middle.size()) {
        // Clamping npos to the length makes the last part end at the end of the text; start then
        // becomes size + 1, which ends the loop.
        const auto end = std::min(middle.find('_', start), middle.size());
        const auto part = middle.substr(start, end - start);
        if (!part.empty()) {
            joined += firstPart ? lowercased(part) : capitalized(part);
            firstPart = false;
        }
        start = end + 1;
    }
    // The outer underscores are put back: "_reset__time_" has the middle "reset__time", whose
    // empty part is dropped, giving "_resetTime_".
    return key.substr(0, first) + joined + key.substr(last + 1);
}

// Converts every key of every object; two keys that meet after conversion make the report
// unreadable rather than letting one silently win.
std::optional<json> convertKeys(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Children are converted first, so a key clash at any depth refuses the whole report.
            auto converted = convertKeys(it.value());
            if (!converted)
                return std::nullopt;
            const std::string key = convertFromSnakeCase(it.key());
            // For example, "num_turns" and "numTurns" side by side both become "numTurns".
            if (out.contains(key))
                return std::nullopt;
            out[key] = std::move(*converted);
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) {
            auto converted = convertKeys(element);
            if (!converted)
                return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    // Only keys change. A string value such as "five_hour" keeps its underscore, which windowName
    // relies on.
    return value;
}

// The fraction and reset time may be missing from a well-formed report; parse then leaves the
// bucket out instead of refusing the report.
struct Bucket {
    std::string name, window;
    std::optional<double> remainingFraction;
    std::optional<std::string> resetTime;
};
struct Group {
    std::string name;
    std::vector<Bucket> buckets;
};
struct Command {
    std::string name;
    std::vector<Group> groups;
};
// The fields parse needs, in decoded form. Of the usage object only the counts are kept, since
// parse merely tests each one for zero. The command is optional so that a report without one still
// delivers its error text.
struct CLIResult {
    std::string status;
    std::optional<std::string> error;
    std::int64_t numTurns = 0;
    std::vector<std::int64_t> usage;
    std::optional<Command> command;
};

// A member that must be present (null counts as missing).
const json* required(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// False means only that the member has the wrong type. When it is missing or null, the call
// succeeds and leaves out untouched.
bool optionalString(const json& object, const char* key, std::optional<std::string>& out) {
    const json* value = required(object, key);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

bool requiredString(const json& object, const char* key, std::string& out) {
    const json* value = required(object, key);
    if (!value || !value->is_string())
        return false;
    out = value->get<std::string>();
    return true;
}

// Decodes all or nothing: one member of the wrong type, however deep, yields nullopt. Only types
// and presence are judged here; limits, ranges and names are left to parse.
std::optional<CLIResult> decodeReport(std::string_view stdoutBytes) {
    const auto raw = parseStrictJson(stdoutBytes);
    if (!raw)
        return std::nullopt;
    const auto root = convertKeys(*raw);
    if (!root)
        return std::nullopt;
    CLIResult result;
    // A root that is not an object has no members to find, so it is refused here as well.
    if (!requiredString(*root, "status", result.status) || !optionalString(*root, "error", result.error))
        return std::nullopt;
    const json* numTurns = required(*root, "numTurns");
    const json* usage = required(*root, "usage");
    if (!numTurns || !usage || !usage->is_object())
        return std::nullopt;
    const auto turns = strictInteger(*numTurns);
    if (!turns)
        return std::nullopt;
    result.numTurns = *turns;
    // The names of the counters do not matter, but each one must be an integer.
    for (const auto& entry : usage->items()) {
        const auto count = strictInteger(entry.value());
        if (!count)
            return std::nullopt;
        result.usage.push_back(*count);
    }
    if (const json* command = required(*root, "command")) {
        if (!command->is_object())
            return std::nullopt;
        Command decoded;
        const json* data = required(*command, "data");
        if (!requiredString(*command, "name", decoded.name) || !data || !data->is_object())
            return std::nullopt;
        const json* groups = required(*data, "groups");
        if (!groups || !groups->is_array())
            return std::nullopt;
        for (const auto& g : *groups) {
            if (!g.is_object())
                return std::nullopt;
            Group group;
            const json* buckets = required(g, "buckets");
            if (!requiredString(g, "name", group.name) || !buckets || !buckets->is_array())
                return std::nullopt;
            for (const auto& b : *buckets) {
                if (!b.is_object())
                    return std::nullopt;
                Bucket bucket;
                if (!requiredString(b, "name", bucket.name) || !requiredString(b, "window", bucket.window) ||
                    !optionalString(b, "resetTime", bucket.resetTime))
                    return std::nullopt;
                if (const json* fraction = required(b, "remainingFraction")) {
                    // Whole numbers pass too, so a full quota may be written as 1 or 1.0.
                    if (!fraction->is_number())
                        return std::nullopt;
                    bucket.remainingFraction = fraction->get<double>();
                }
                group.buckets.push_back(std::move(bucket));
            }
            decoded.groups.push_back(std::move(group));
        }
        result.command = std::move(decoded);
    }
    return result;
}

// The limit counts UTF-8 bytes, not characters: a Hangul syllable takes three, so 33 of them fit.
// Ill-formed UTF-8 is refused too, because containsControlCharacter reports it as true.
bool passesNameRule(const std::string& name) {
    return !name.empty() && name.size() <= 100 && !containsControlCharacter(name);
}

// Reads exactly count ASCII digits, with no sign or space, so "07" gives 7. The bounds check comes
// first, so callers may pass a position beyond the end. After a failure out may hold a partial
// value and must not be used.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // January and February count as the end of the previous year, so that a leap day is the last
    // day of its year.
    y -= m <= 2;
    // The 399 makes the division round down for negative years: January of year 0 becomes y = -1,
    // which belongs to era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from March 1, which is 0; January 1 is (153 * 10 + 2) / 5 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2001-01-01, y is 2000, era 5, yoe 0 and doe 306, so the result is 730485 + 306 - 719468
    // = 11323.
    return era * 146097 + doe - 719468;
}

// An internet date-time: yyyy-MM-ddTHH:mm:ss, optional fraction when `withFraction`, then "Z"
// or a numeric offset. Seconds since 2001-01-01 UTC.
std::optional<double> parseInternetDateTime(std::string_view text, bool withFraction) {
    int year, month, day, hour, minute, second;
    // The order matters: the length test stands before the first direct index, and
    // short-circuiting means that all six numbers are set once this condition has passed.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    static constexpr std::array<int, 12> monthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before it indexes monthDays. February allows 29 in the table, and the
    // leap test then refuses it in years such as 2023 or 1900. A leap second written as 60 is
    // refused.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[static_cast<std::size_t>(month - 1)] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0;
    if (withFraction) {
        if (pos >= text.size() || text[pos] != '.')
            return std::nullopt;
        ++pos;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
        double scale = 0.1;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A dot must be followed by at least one digit.
        if (pos == start)
            return std::nullopt;
    }
    if (pos >= text.size())
        return std::nullopt;
    int offsetSeconds = 0;
    if (text[pos] == 'Z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!digits(text, pos + 1, 2, offsetHours))
            return std::nullopt;
        std::size_t minutesAt = pos + 3;
        // The colon is optional, so "+09:00" and "+0900" both give 32400 seconds.
        if (minutesAt < text.size() && text[minutesAt] == ':')
            ++minutesAt;
        if (!digits(text, minutesAt, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
        pos = minutesAt + 2;
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole time invalid.
    if (pos != text.size())
        return std::nullopt;
    // Local time is ahead of UTC by the offset, so the offset is subtracted: 09:00:00+09:00 is
    // 00:00:00 UTC. The 64-bit day count keeps the product from overflowing.
    const std::int64_t unixSeconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    // 978307200 is 2001-01-01 UTC in Unix seconds, the 11323 days of daysFromCivil times 86400.
    return static_cast<double>(unixSeconds - 978307200) + fraction;
}

// Gives the known window kinds a fixed Korean label; for any other kind the bucket's own name is
// shown, which parse has already checked.
std::string windowName(const Bucket& bucket) {
    const std::string window = lowercased(bucket.window);
    if (window == "weekly" || window == "week")
        return "주간";
    if (window == "five_hour" || window == "fivehour" || window == "5h")
        return "5시간";
    return bucket.name;
}

// Only the whole name matches, regardless of case; an unknown group keeps its name as reported.
std::string groupName(const std::string& name) {
    const std::string lower = lowercased(name);
    if (lower == "gemini models")
        return "Gemini 모델";
    if (lower == "claude and gpt models")
        return "Claude 및 GPT 모델";
    return name;
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    // ICU indexes with 32 bits. A text too long for that does not survive the cast unchanged and
    // is refused instead of being read in part.
    if (static_cast<std::size_t>(length) != text.size())
        return false;
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
        // ill-formed.
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace

// Quota is read only when the exit status is 0, the report decodes and its status is "SUCCESS"; a
// flaw found on that path gives unavailable at once. In every other case the error texts decide
// between signedOut and unavailable.
AntigravityUsageResponse AntigravityUsageResponse::parse(std::string_view stdoutBytes, std::string_view stderrBytes,
                                                         std::int32_t exitStatus, double now) {
    // Decoded whatever the exit status, because a failed run may still carry an error text used
    // further down.
    const auto report = decodeReport(stdoutBytes);
    if (exitStatus == 0 && report && report->status == "SUCCESS") {
        // The /usage command must have been answered by the tool itself, without a model turn.
        if (report->numTurns != 0 || report->usage.empty())
            return AntigravityUsageResponse(Status::unavailable);
        // Each count is tested by itself; in a sum, a negative count could cancel a positive one.
        for (std::int64_t count : report->usage)
            if (count != 0)
                return AntigravityUsageResponse(Status::unavailable);
        if (!report->command || report->command->name != "usage" || report->command->groups.size() > 16)
            return AntigravityUsageResponse(Status::unavailable);
        AntigravityQuota quota;
        quota.observedAt = now;
        for (const auto& group : report->command->groups) {
            if (!passesNameRule(group.name) || group.buckets.size() > 16)
                return AntigravityUsageResponse(Status::unavailable);
            AntigravityQuota::Group kept{groupName(group.name), {}};
            for (const auto& bucket : group.buckets) {
                // Skipped before the remaining checks, so an incomplete bucket does not cost the
                // user the other windows.
                if (!bucket.remainingFraction || !bucket.resetTime)
                    continue;
                const double fraction = *bucket.remainingFraction;
                // Written as a negated range so that NaN, which fails both comparisons, is refused
                // too.
                if (!(fraction >= 0.0 && fraction <= 1.0))
                    return AntigravityUsageResponse(Status::unavailable);
                // The two forms exclude each other: without a fraction a zone must follow the
                // seconds directly, with one a dot must. Hence both "10:00:00Z" and "10:00:00.5Z"
                // are accepted.
                auto resetsAt = parseInternetDateTime(*bucket.resetTime, false);
                if (!resetsAt)
                    resetsAt = parseInternetDateTime(*bucket.resetTime, true);
                if (!resetsAt || !passesNameRule(bucket.name))
                    return AntigravityUsageResponse(Status::unavailable);
                kept.windows.push_back({windowName(bucket), fraction, *resetsAt});
            }
            // A group whose buckets were all skipped is dropped; if no group remains, the answer
            // is noQuota instead of an empty quota.
            if (!kept.windows.empty())
                quota.groups.push_back(std::move(kept));
        }
        if (quota.groups.empty())
            return AntigravityUsageResponse(Status::noQuota);
        return AntigravityUsageResponse(Status::available, std::move(quota));
    }

    std::vector<std::string> texts;
    if (report && report->error)
        texts.push_back(lowercased(*report->error));
    // The error output counts even when the report could not be decoded. The check also keeps its
    // length within the 32 bits that lowercased casts to.
    if (isValidUtf8(stderrBytes))
        texts.push_back(lowercased(stderrBytes));
    // The phrases must be in lower case, since they are searched for in lower-cased text.
    static constexpr std::array<std::string_view, 4> phrases = {"authentication required", "not authenticated",
                                                                "not logged in", "sign in to continue"};
    for (const auto& text : texts)
        for (auto phrase : phrases)
            if (text.find(phrase) != std::string::npos)
                return AntigravityUsageResponse(Status::signedOut);
    return AntigravityUsageResponse(Status::unavailable);
}

} // namespace brevold
