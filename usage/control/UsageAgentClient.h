#pragma once

#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgent.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The app's side of the agent protocol: one connection per call, the agent's signature pinned,
// version 1 demanded, a time limit (12 s for a read, 3 s for the availability check) and size
// limits on the reply. Calls block the calling thread: run them on a worker and cancel through
// the Cancellation they were given.
namespace brevold::UsageAgent {

// `agentNotRunning`: no agent took the connection within the connect window (no socket, or a
// socket nobody listens on: the agent ended, was killed or never started).
enum class QueryFailure { invalidResponse, timeout, cancelled, agentNotRunning };

struct ReadResult {
    std::optional<std::string> bytes;  // the record, 1 to maximumBytes bytes
    std::optional<QueryFailure> failure;

    bool ok() const { return bytes.has_value(); }
};

// Where the client connects and what it demands; the defaults are the product's.
struct ClientOptions {
    std::optional<Endpoint> endpoint;   // default: Endpoint::standard()
    std::string agentIdentifier;        // default: UsageControl::agentIdentifier()
    double readTimeLimit = 12.0;
    double availabilityTimeLimit = 3.0;
    // How long a connection is tried again while the agent does not take it yet (it was just
    // started, or replaces one that is ending), within the call's time limit.
    double connectWindow = 3.0;
    std::optional<std::filesystem::path> mainBundlePath;  // default: Bundle::main()
};

// The provider tool inside the app bundle (login item's Contents/MacOS/<name>) when `name` is a
// provider tool and an executable file lies there; nothing else is checked.
std::optional<std::filesystem::path> bundledHelperURL(std::string_view name, const ClientOptions& options = {});

// The provider's record through the agent. A helper URL that is not exactly the bundled tool's
// place gives invalidResponse without any connection. When the agent closes the connection after
// the quota request without answering, the request is made once more on a new connection within
// the same time limit.
ReadResult read(const std::filesystem::path& helper, std::int64_t maximumBytes,
                const std::shared_ptr<Cancellation>& cancellation = {}, const ClientOptions& options = {});

// Whether the agent answers with version 1 within the availability limit.
bool isAvailable(const std::shared_ptr<Cancellation>& cancellation = {}, const ClientOptions& options = {});

// One exchange with the agent; no provider means the availability check (limit 1 byte).
ReadResult query(std::optional<Provider> provider, std::int64_t maximumBytes, const std::string& requirement,
                 const std::shared_ptr<Cancellation>& cancellation, const ClientOptions& options);

} // namespace brevold::UsageAgent
