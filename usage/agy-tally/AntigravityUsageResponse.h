#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevold {

// One reading of the user's Antigravity plan quota. Dates are seconds since 2001-01-01 UTC.
struct AntigravityQuota {
    struct Window {
        std::string name;
        double remainingFraction = 0;
        double resetsAt = 0;
        bool operator==(const Window&) const = default;
    };
    struct Group {
        std::string name;
        std::vector<Window> windows;
        bool operator==(const Group&) const = default;
    };

    double observedAt = 0;
    std::vector<Group> groups;

    // Older than 300 s, or a window whose reset time has come.
    bool isStale(double at) const;
    bool operator==(const AntigravityQuota&) const = default;
};

struct AntigravityUsageResponse {
    enum class Status { available, signedOut, noQuota, cliUnavailable, unavailable };

    Status status = Status::unavailable;
    std::optional<AntigravityQuota> quota;

    AntigravityUsageResponse() = default;
    explicit AntigravityUsageResponse(Status s) : status(s) {}
    AntigravityUsageResponse(Status s, std::optional<AntigravityQuota> q) : status(s), quota(std::move(q)) {}

    // Compact JSON text (no line feed); "quota" is left out when absent.
    std::string encode() const;
    // A missing or null "quota" reads as absent; a status outside the five raw values, a missing
    // required member or a value of the wrong type makes the whole text undecodable.
    static std::optional<AntigravityUsageResponse> decode(std::string_view json);

    // The agy tool's report (its standard output and error and exit status) as a response; a pure
    // computation that never fails. `now` becomes the quota's observedAt.
    static AntigravityUsageResponse parse(std::string_view stdoutBytes, std::string_view stderrBytes,
                                          std::int32_t exitStatus, double now);

    // The 27-byte marker line of the provider tool protocol.
    static std::string_view requestMarker();

    bool operator==(const AntigravityUsageResponse&) const = default;
};

std::string_view rawValue(AntigravityUsageResponse::Status status);
std::optional<AntigravityUsageResponse::Status> antigravityStatusFromRawValue(std::string_view raw);

// True when the text holds a Unicode control or format character (categories Cc, Cf); text that
// is not valid UTF-8 counts as holding one.
bool containsControlCharacter(std::string_view text);

} // namespace brevold
