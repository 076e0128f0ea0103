#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>

namespace brevold {

// Most nested arrays and objects a reply may hold.
inline constexpr int kStrictJsonMaxDepth = 64;

// One JSON value and nothing else: trailing data (a second value, as in NDJSON or an event
// stream), nesting deeper than `maxDepth`, or text that is not valid UTF-8 all give nothing.
std::optional<nlohmann::json> parseStrictJson(const QByteArray& bytes, int maxDepth = kStrictJsonMaxDepth);

} // namespace brevold
