#pragma once

#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgent.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// tally-agent's service: accepts connections on the agent socket only from the app of the same
// user, answers the version and, once per connection, a quota read by running the provider tool
// that lies next to the agent's own executable.
namespace brevold::UsageAgent {

struct ServiceOptions {
    double toolTimeLimit = 12.0;
    // A connection that sends nothing for this long is closed.
    double idleTimeLimit = 15.0;
    std::size_t maximumConnections = 16;
    // The code requirement of clients; default UsageControl::clientRequirement().
    std::string clientRequirement;
    // Folder of the provider tools; default: the folder of the agent's own executable.
    std::optional<std::filesystem::path> toolFolder;
};

// The verified tool file open for execution, or -1: a regular file (not a symbolic link, opened
// without following one) in a folder that group and others cannot write, signed by team T as
// B + ".UsageSetup." + the tool's name.
int openTrustedHelper(const std::filesystem::path& url, Provider provider);
bool isTrustedHelper(const std::filesystem::path& url, Provider provider);

// The agent's own executable path ("/proc/self/exe"); none when unreadable or deleted.
std::optional<std::filesystem::path> ownExecutablePath();

// Binds the agent socket in the endpoint folder under the folder's lock; -1 when another agent
// holds the lock or the folder is not private. `lockFd` receives the held lock's descriptor.
int bindAgentSocket(const Endpoint& endpoint, int& lockFd);

class UsageListener {
public:
    UsageListener(int listenFd, ServiceOptions options = {});
    ~UsageListener();

    // Accepts and serves connections until stop(); each connection runs on its own thread.
    void run();
    // Ends run() and waits for every connection to close.
    void stop();

    // The acceptance test of one connection: same effective user, client signed as required.
    bool accept(int connection) const;

private:
    void serve(int connection);

    int m_listenFd;
    ServiceOptions m_options;
    std::optional<std::string> m_requirementError;
    int m_stopFd = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_connections = 0;
};

} // namespace brevold::UsageAgent
