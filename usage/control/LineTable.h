#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace brevold::UsageAgent {

// The next field of a line, up to a space (leading spaces skipped); the line keeps what follows.
inline std::string_view nextField(std::string_view& line) {
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    const auto end = std::min(line.find(' '), line.size());
    const std::string_view out = line.substr(0, end);
    line.remove_prefix(end);
    return out;
}

// The whole of `text` as a number in `base`; false for anything else (empty, a sign, a tail).
template <typename Number>
bool wholeNumber(std::string_view text, Number& out, int base) {
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size();
}

// Reads a table the kernel writes a record a line (/proc/<pid>/maps, mountinfo): every line must
// parse, or the whole table is refused.
template <typename Parse>
auto parseEachLine(std::string_view text, Parse parseLine)
    -> std::optional<std::vector<typename decltype(parseLine(text))::value_type>> {
    std::vector<typename decltype(parseLine(text))::value_type> records;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        auto record = parseLine(line);
        if (!record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace brevold::UsageAgent
