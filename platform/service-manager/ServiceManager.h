#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevold {

// Registration state of a launch agent with the user's service manager.
enum class ServiceStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// The agent's descriptor: "<name>.plist" in the login item's Contents/Library/LaunchAgents, a
// JSON object naming the label, the service ("MachServices") and the program to start
// ("BundleProgram", relative to the login item's bundle).
struct LaunchAgentDescriptor {
    std::string label;
    std::string serviceName;
    std::filesystem::path program;  // absolute

    static std::optional<LaunchAgentDescriptor> read(const std::filesystem::path& loginItemBundle,
                                                     const std::string& plistName);
};

// Registers, unregisters and reports one launch agent.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    virtual ServiceStatus status() = 0;
    virtual bool registerService(std::string* error = nullptr) = 0;
    virtual bool unregisterService(std::string* error = nullptr) = 0;

    struct AgentProcess {
        std::filesystem::path lockPath;  // the running agent holds a write lock on it
        std::string identifier;          // its code-signing identifier
    };
    // The session's manager: systemd --user (over D-Bus) when a user manager answers, otherwise
    // XDG autostart.
    static std::unique_ptr<ServiceManager> forAgent(const std::filesystem::path& loginItemBundle,
                                                    const std::string& plistName, const AgentProcess& agent);
};

// systemd --user: unit files written to $XDG_CONFIG_HOME/systemd/user, a socket unit that starts
// the agent on demand; enabled/masked/other unit-file states map to enabled/requiresApproval/
// notRegistered.
std::unique_ptr<ServiceManager> makeSystemdServiceManager(const std::filesystem::path& loginItemBundle,
                                                          const std::string& plistName);
// Whether a systemd user manager answers on the user bus.
bool systemdUserManagerAvailable();

// XDG autostart, where no user manager runs: an entry in $XDG_CONFIG_HOME/autostart started at
// each login, and the agent started at once on registration. An entry the user switched off
// (Hidden=true or X-GNOME-Autostart-enabled=false) counts as awaiting approval.
std::unique_ptr<ServiceManager> makeAutostartServiceManager(const std::filesystem::path& loginItemBundle,
                                                            const std::string& plistName,
                                                            const ServiceManager::AgentProcess& agent,
                                                            std::optional<std::filesystem::path> configHome = {});

// Pure pieces, for tests.
ServiceStatus statusFromUnitFileState(const std::string& state);
std::string systemdServiceUnit(const LaunchAgentDescriptor& descriptor);
std::string systemdSocketUnit(const LaunchAgentDescriptor& descriptor);
std::string autostartEntry(const LaunchAgentDescriptor& descriptor);
// An autostart entry's state: enabled, or requiresApproval when the user switched it off.
ServiceStatus statusFromAutostartEntry(const std::string& text);

// A scripted manager for tests: reports `current`, records calls, and moves to the scripted
// status after a register or unregister call (unchanged when none is scripted).
class FakeServiceManager : public ServiceManager {
public:
    ServiceStatus current = ServiceStatus::notRegistered;
    std::optional<ServiceStatus> afterRegister;
    std::optional<ServiceStatus> afterUnregister;
    bool failCalls = false;
    std::vector<std::string> calls;

    ServiceStatus status() override;
    bool registerService(std::string* error = nullptr) override;
    bool unregisterService(std::string* error = nullptr) override;
};

std::string rawValue(ServiceStatus status);
std::optional<ServiceStatus> serviceStatusFromRawValue(const std::string& raw);

} // namespace brevold
