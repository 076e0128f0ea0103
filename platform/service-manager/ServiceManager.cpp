/*
 * Reads and checks the agent's descriptor, picks the manager that will run the agent, and converts
 * statuses to and from text. The choice falls on systemd when its user manager is available, else
 * on the autostart entry. The fake manager here records calls and plays back preset results.
 */
#include "platform/service-manager/ServiceManager.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace brevold {

// Gives a descriptor only when each check passes; callers get nullopt for a missing, oversized or
// malformed file alike. The name must be a plain file name, so that it cannot point outside the
// LaunchAgents folder.
std::optional<LaunchAgentDescriptor> LaunchAgentDescriptor::read(const std::filesystem::path& loginItemBundle,
                                                                 const std::string& plistName) {
    if (plistName.empty() || plistName.find('/') != std::string::npos)
        return std::nullopt;
    const auto path = loginItemBundle / "Contents" / "Library" / "LaunchAgents" / plistName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024)
        return std::nullopt;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON yields a discarded value, which is no object and so
    // fails the next check.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    auto label = json.find("Label");
    auto services = json.find("MachServices");
    auto program = json.find("BundleProgram");
    if (label == json.end() || !label->is_string() || services == json.end() || !services->is_object() ||
        services->size() != 1 || program == json.end() || !program->is_string())
        return std::nullopt;
    const std::filesystem::path relative = program->get<std::string>();
    if (relative.empty() || relative.is_absolute())
        return std::nullopt;
    // Refusing ".." keeps the joined path below the bundle by its spelling; symbolic links are not
    // resolved here.
    for (const auto& part : relative)
        if (part == "..")
            return std::nullopt;
    LaunchAgentDescriptor descriptor;
    descriptor.label = label->get<std::string>();
    descriptor.serviceName = services->begin().key();
    // Made absolute because the autostart entry and the spawn use it later, perhaps from another
    // working directory. Bundle "/opt/A" with "bin/agent" gives "/opt/A/bin/agent".
    descriptor.program = std::filesystem::absolute(loginItemBundle / relative).lexically_normal();
    // The names go into unit and entry file names: keep them to reverse-DNS characters.
    for (const std::string* name : {&descriptor.label, &descriptor.serviceName})
        if (name->empty() || name->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_") !=
                                 std::string::npos)
            return std::nullopt;
    return descriptor;
}

std::unique_ptr<ServiceManager> ServiceManager::forAgent(const std::filesystem::path& loginItemBundle,
                                                         const std::string& plistName, const AgentProcess& agent) {
    if (systemdUserManagerAvailable())
        return makeSystemdServiceManager(loginItemBundle, plistName);
    return makeAutostartServiceManager(loginItemBundle, plistName, agent);
}

std::string rawValue(ServiceStatus status) {
    switch (status) {
    case ServiceStatus::notRegistered:
        return "notRegistered";
    case ServiceStatus::enabled:
        return "enabled";
    case ServiceStatus::requiresApproval:
        return "requiresApproval";
    // Leaves the switch for the shared return below, which also covers a value outside the enum.
    case ServiceStatus::notFound:
        break;
    }
    return "notFound";
}

// Compares with rawValue's own output, so the spellings cannot drift apart. A new status must be
// added to this list too, or its text gives nullopt.
std::optional<ServiceStatus> serviceStatusFromRawValue(const std::string& raw) {
    for (auto s : {ServiceStatus::notRegistered, ServiceStatus::enabled, ServiceStatus::requiresApproval,
                   ServiceStatus::notFound})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

ServiceStatus FakeServiceManager::status() { return current; }

// The preset status is applied even when the call is set to fail, so a test can pair a refusal
// with a changed status.
bool FakeServiceManager::registerService(std::string* error) {
    calls.push_back("register");
    if (afterRegister)
        current = *afterRegister;
    if (failCalls && error)
        *error = "refused";
    return !failCalls;
}

bool FakeServiceManager::unregisterService(std::string* error) {
    calls.push_back("unregister");
    if (afterUnregister)
        current = *afterUnregister;
    if (failCalls && error)
        *error = "refused";
    return !failCalls;
}

} // namespace brevold
