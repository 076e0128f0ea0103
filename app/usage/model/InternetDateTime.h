#pragma once

#include <optional>
#include <string_view>

namespace brevold {

// Parses an internet date-time ("2025-01-15T10:00:00Z", "2025-01-15T19:00:00.5+09:00"):
// full date, "T", full time with optional fractional seconds, and a zone designator ("Z" or
// "+HH:MM"/"-HH:MM"), which is required: a text without a zone is refused, never read as local
// time. Returns seconds since 2001-01-01 UTC.
std::optional<double> parseInternetDateTime(std::string_view text);

} // namespace brevold
