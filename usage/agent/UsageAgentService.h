#pragma once

#include "usage/control/AgentChannel.h"
#include "usage/control/UsageAgent.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <list>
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
    // A connection must ask for its quota read within this time of its start; its whole life is
    // this plus the tool's limit, however often it writes.
    double idleTimeLimit = 15.0;
    // Connections served at once. When all are taken, a newly verified client takes the place of
    // an idle one (one that has not asked for its quota read yet): of the process holding the most
    // connections, the one silent for longest. So clients that connect and wait cannot keep the
    // app out, and a client that asked for its read keeps its place until its connection ends.
    std::size_t maximumConnections = 16;
    // Connections one process may hold at once; one more is closed at once.
    std::size_t maximumConnectionsPerProcess = 8;
    // Tool processes of one provider that may run at once, counting those a run has given up on
    // (a tool that ignores the end of its input); beyond it, a read is refused.
    std::size_t maximumRunningTools = 2;
    // Tests only: also run tools that are not compiled programs (shell scripts).
    bool allowScriptTools = false;
    // The code requirement of clients; default UsageControl::clientRequirement().
    std::string clientRequirement;
    // Folder of the provider tools; default: the folder of the agent's own executable.
    std::optional<std::filesystem::path> toolFolder;
};

// The verified tool open for execution, or -1: a regular file (not a symbolic link, opened
// without following one) in a trusted tool folder, owned by this user or root and writable by
// neither group nor others (read from the open descriptor), whose sealed copy (the descriptor
// returned) is a compiled program (ELF; a script only when allowed) signed by team T as
// B + ".UsageSetup." + the tool's name.
int openTrustedHelper(const std::filesystem::path& url, Provider provider, bool allowScripts = false);
bool isTrustedHelper(const std::filesystem::path& url, Provider provider);

// A tool folder is trusted when it is the login item's Contents/MacOS inside an app bundle and
// every folder from it up to the bundle itself is a real folder owned by this user or root that
// neither group nor others can write.
bool isTrustedToolFolder(const std::filesystem::path& folder);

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

    // The connections not yet ended (checked, served or closing).
    std::size_t connectionCount();

    class RunningTools;
    struct Slot;

private:
    void serve(int connection);
    // A place among the served connections for a verified client, or none (see the limits).
    std::shared_ptr<Slot> enter(int connection, pid_t pid);
    void leave(const std::shared_ptr<Slot>& slot);

    int m_listenFd;
    ServiceOptions m_options;
    std::shared_ptr<RunningTools> m_runningTools;
    int m_stopFd = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_threads = 0;  // connection threads, checking or served
    std::list<std::shared_ptr<Slot>> m_slots;
};

} // namespace brevold::UsageAgent
