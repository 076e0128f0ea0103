#pragma once

#include "usage/control/UsageAgentClient.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace brevold {

// How the usage stores reach the agent and find the provider tools. The default is the product's
// (the standard socket, the running app's bundle); tests give a private socket and a fixture bundle.
struct UsageAgentAccess {
    using Read = std::function<UsageAgent::ReadResult(const std::filesystem::path&, std::int64_t,
                                                      const std::shared_ptr<UsageAgent::Cancellation>&)>;

    UsageAgent::ClientOptions options;
    // Replaces the agent exchange with scripted replies (panel tests and renders); empty: the agent.
    Read scriptedRead;
    // Starts the agent again when a read found none running (main thread; `done` learns, on the
    // main thread, whether it runs now). The stores ask once per refresh and read again when it
    // does. Empty: nothing starts it.
    std::function<void(std::function<void(bool)> done)> startAgent;

    // The tool inside the bundle, or none when it is absent or not executable.
    std::optional<std::filesystem::path> helperURL(std::string_view name) const {
        return UsageAgent::bundledHelperURL(name, options);
    }
    // Blocking: run on a worker.
    UsageAgent::ReadResult read(const std::filesystem::path& helper, std::int64_t maximumBytes,
                                const std::shared_ptr<UsageAgent::Cancellation>& cancellation) const {
        if (scriptedRead)
            return scriptedRead(helper, maximumBytes, cancellation);
        return UsageAgent::read(helper, maximumBytes, cancellation, options);
    }
    bool isAvailable(const std::shared_ptr<UsageAgent::Cancellation>& cancellation = {}) const {
        return UsageAgent::isAvailable(cancellation, options);
    }
};

// A tool lookup, as the stores take it.
using HelperLookup = std::function<std::optional<std::filesystem::path>()>;

} // namespace brevold
