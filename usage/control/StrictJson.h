#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace brevold {

// Parses outside JSON the one way our programs agree on: valid UTF-8, nesting at most
// `maximumDepth` levels, no key twice in one object, and (when `requireObject`) an object at the
// top. Anything else gives none; nothing throws.
std::optional<nlohmann::json> parseStrictJson(std::string_view text, int maximumDepth = 64, bool requireObject = true);

// A JSON number as a 64-bit integer when it is integral and representable ("3" and "3.0" yes,
// "3.5", strings and booleans no).
std::optional<std::int64_t> strictInteger(const nlohmann::json& value);
// A JSON number as a finite double (integers included); anything else gives none.
std::optional<double> strictNumber(const nlohmann::json& value);

} // namespace brevold
