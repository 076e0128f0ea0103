/*
 * Turns text into a JSON value only when it nests within a limit and no object repeats a key, and
 * reads numbers out of such values without wrapping or dropping a fraction. The bracket scan runs
 * before the library's parser, and the parser's callback then watches the keys. Every refusal is
 * an empty optional, so callers see no exception from malformed text.
 */
#include "usage/control/StrictJson.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace brevold {
namespace {

// Depth of the deepest nesting outside strings, stopping early once it passes the limit.
bool depthWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            // Brackets inside a string add no depth: "[[" in quotes counts as zero.
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

} // namespace

std::optional<nlohmann::json> parseStrictJson(std::string_view text, int maximumDepth, bool requireObject) {
    if (!depthWithin(text, maximumDepth))
        return std::nullopt;
    // One set per open object, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        switch (event) {
        case nlohmann::json::parse_event_t::object_start:
            keys.emplace_back();
            break;
        case nlohmann::json::parse_event_t::object_end:
            if (!keys.empty())
                keys.pop_back();
            break;
        case nlohmann::json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        default:
            break;
        }
        return true;
    };
    try {
        // The last two arguments make syntax errors throw and comments count as errors.
        auto value = nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
        if (duplicate || value.is_discarded() || (requireObject && !value.is_object()))
            return std::nullopt;
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> strictInteger(const nlohmann::json& value) {
    // Must come first: is_number_integer also holds for unsigned values, and 2^63 would turn
    // negative there.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 is exact as a double but one past INT64_MAX;
        // 3.0 gives 3, 3.5 nothing.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> strictNumber(const nlohmann::json& value) {
    if (!value.is_number())
        return std::nullopt;
    // Integers beyond 2^53 may be rounded here.
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace brevold
