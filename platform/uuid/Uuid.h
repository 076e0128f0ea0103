#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevold {

// A 128-bit UUID. Its text form is the canonical 36-character one with upper-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : m_bytes(bytes) {}

    // A fresh random (version 4) UUID.
    static Uuid random();
    // Parses the 36-character text form; hexadecimal digits of either case. Anything else
    // (braces, missing hyphens, other lengths) gives no value.
    static std::optional<Uuid> fromString(std::string_view text);

    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

} // namespace brevold

template <> struct std::hash<brevold::Uuid> {
    std::size_t operator()(const brevold::Uuid& uuid) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : uuid.bytes())
            h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
