#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevold {

// A 128-bit identifier written as 36 characters, 8-4-4-4-12 hexadecimal digits.
class Uuid {
public:
    Uuid() = default;
    // A fresh random (version 4) identifier.
    static Uuid random();
    // Reads the canonical text form in either letter case; anything else gives none.
    static std::optional<Uuid> parse(std::string_view text);
    // The canonical text form in upper case.
    std::string text() const;

    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace brevold
