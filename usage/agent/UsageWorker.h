#pragma once

#include "usage/control/UsageAgent.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Runs one provider tool: the marker line on its standard input (the pipe's write end stays open
// as the tool's lifeline until the run completes), standard error discarded, standard output read
// once, after the tool exited with status 0, at most maximumBytes + 1 bytes. The first of exit,
// time limit and cancellation completes the run; the tool is never signalled, only its input is
// closed. A tool given up on is reaped in the background when it ends.
namespace brevold::UsageAgent::UsageWorker {

enum class Failure { invalidResponse, timeout, cancelled, system };

struct Result {
    std::optional<std::string> bytes;
    std::optional<Failure> failure;
    int systemError = 0;  // errno of a marker-write, launch or read failure

    bool ok() const { return bytes.has_value(); }
};

inline constexpr double defaultTimeLimit = 12.0;

// Executes the file open at `executableFd` (the descriptor that was verified, so what runs is
// what was checked); `executablePath` is only the tool's argv[0]. `lease` is held until the tool
// process has ended and been reaped, also when the run gave up on it earlier.
Result read(int executableFd, const std::string& executablePath, std::int64_t maximumBytes,
            std::optional<std::string_view> lifetimeMarker, const std::shared_ptr<Cancellation>& cancellation = {},
            double timeLimit = defaultTimeLimit, std::shared_ptr<void> lease = {});

// The same for a path (opened read-only for the run).
Result read(const std::filesystem::path& executable, std::int64_t maximumBytes,
            std::optional<std::string_view> lifetimeMarker, const std::shared_ptr<Cancellation>& cancellation = {},
            double timeLimit = defaultTimeLimit);

} // namespace brevold::UsageAgent::UsageWorker
