#include "platform/http/StrictJson.h"

namespace brevold {

namespace {

// Nesting depth of the arrays and objects, brackets inside strings not counted; stops early once
// `limit` is exceeded so a deep document is never walked further.
bool nestingWithin(const QByteArray& bytes, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : bytes) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace

std::optional<nlohmann::json> parseStrictJson(const QByteArray& bytes, int maxDepth) {
    if (!nestingWithin(bytes, maxDepth)) return std::nullopt;
    // The parser refuses trailing values and ill-formed UTF-8 inside strings (bytes outside
    // strings are syntax errors anyway).
    nlohmann::json value = nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

} // namespace brevold
