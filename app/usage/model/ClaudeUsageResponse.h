#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevold {

// The Claude provider tool's record as the app reads it. Dates are seconds since 2001-01-01 UTC.
struct ClaudeUsageWindow {
    std::string id;
    std::string title;
    double remainingFraction = 0;
    std::optional<double> resetsAt;
    std::optional<std::string> resetDescription;

    // The title in the app language: a weekly window titled "주간 · <model>" keeps the model name
    // as it stands; any other title is looked up whole.
    QString displayTitle() const;
    bool operator==(const ClaudeUsageWindow&) const = default;
};

struct ClaudeQuota {
    double observedAt = 0;
    std::vector<ClaudeUsageWindow> windows;
    std::optional<bool> refreshConfirmed;

    // Stable order by remaining fraction, least first.
    std::vector<ClaudeUsageWindow> windowsByRemaining() const;
    // Not confirmed fresh, older than 300 s, or a window whose reset has come.
    bool isOutdated(double now) const;
    bool operator==(const ClaudeQuota&) const = default;
};

struct ClaudeUsageResponse {
    enum class Status { available, signedOut, noQuota, cliUnavailable, unavailable };

    Status status = Status::unavailable;
    std::optional<ClaudeQuota> quota;

    // A missing required member, a value of the wrong type or a status outside the five makes the
    // whole text undecodable; null and absence are the same for optional members.
    static std::optional<ClaudeUsageResponse> decode(std::string_view json);
    std::string encode() const;
    // The acceptance rules; false refuses the record.
    bool validate(double now) const;
    bool operator==(const ClaudeUsageResponse&) const = default;
};

std::string_view rawValue(ClaudeUsageResponse::Status status);
std::optional<ClaudeUsageResponse::Status> claudeStatusFromRawValue(std::string_view raw);

} // namespace brevold
