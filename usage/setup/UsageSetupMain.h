#pragma once

#include "platform/service-manager/ServiceManager.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Brevold Usage: one control run. It claims usage-request.json in the shared container by
// renaming it, checks it, registers or unregisters the agent with the service manager and
// writes usage-response.json. Single-threaded; one run per process.
namespace brevold::UsageSetupMain {

struct Context {
    std::optional<std::string> bundleIdentifier;      // the process's main bundle identifier
    std::optional<std::filesystem::path> container;   // UsageControl::containerURL()
    std::function<std::unique_ptr<ServiceManager>()> serviceManager;
    std::function<double()> now;                      // seconds since 2001-01-01 UTC
};

// How a run ended; nothing reads it but tests and the exit status.
enum class RunEnd { notOurBundle, noContainer, nothingClaimed, refused, failed, answered };

RunEnd main(const Context& context);

// Removes a file; false when that failed.
bool removeItem(const std::filesystem::path& url);

} // namespace brevold::UsageSetupMain
