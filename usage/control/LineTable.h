#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace brevold::UsageAgent {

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
