/*
 * Installs, checks and removes a socket-activated agent by talking to the systemd user manager
 * over D-Bus. Each operation reads the descriptor afresh and opens its own bus connection, so only
 * the bundle path and the plist name live between calls. Registration writes a service and a
 * socket unit, has the manager reload, enables and starts the socket, then waits until it is
 * active. Status looks at that same socket, so a registration that succeeded is one that status
 * can report as enabled. Only the socket unit is enabled; the service is started through it.
 */
#include "platform/service-manager/FileHelpers.h"
#include "platform/service-manager/ServiceManager.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace brevold {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// A path inside a double-quoted ExecStart argument: specifiers, variables, quotes and
// backslashes escaped.
std::string quotedExecPath(const std::string& path) {
    // For example, /opt/a$b/50% becomes "/opt/a$$b/50%%" with the quotes included. Without the
    // doubling, systemd would expand the $ and % sequences itself and start a different path.
    std::string out = "\"";
    for (char c : path) {
        if (c == '%')
            out += "%%";
        else if (c == '$')
            out += "$$";
        else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else
            out += c;
    }
    return out + "\"";
}

// Owns one connection, so that every early return closes it. The pointer stays null when opening
// fails, and the destructor then does nothing.
struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() {
        if (bus)
            sd_bus_flush_close_unref(bus);
    }
};

class SystemdServiceManager final : public ServiceManager {
public:
    SystemdServiceManager(std::filesystem::path loginItemBundle, std::string plistName)
        : m_bundle(std::move(loginItemBundle)), m_plistName(std::move(plistName)) {}

    ServiceStatus status() override {
        // An unreadable descriptor is the one case reported as notFound; a missing bus or a failed
        // query gives notRegistered.
        const auto descriptor = LaunchAgentDescriptor::read(m_bundle, m_plistName);
        if (!descriptor)
            return ServiceStatus::notFound;
        Bus bus;
        if (sd_bus_open_user(&bus.bus) < 0)
            return ServiceStatus::notRegistered;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const std::string unit = descriptor->serviceName + ".socket";
        ServiceStatus result = ServiceStatus::notRegistered;
        if (sd_bus_call_method(bus.bus, kDestination, kPath, kManager, "GetUnitFileState", &error, &reply, "s",
                               unit.c_str()) >= 0) {
            // The string points into the reply, so it is mapped to a status before the reply is
            // released below.
            const char* state = nullptr;
            if (sd_bus_message_read(reply, "s", &state) >= 0 && state)
                result = statusFromUnitFileState(state);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        // Enabled means an agent that answers: an enabled socket that is not listening (stopped,
        // or failed after the agent kept ending) is registered anew, which starts it again.
        if (result == ServiceStatus::enabled && activeState(bus.bus, unit) != "active")
            return ServiceStatus::notRegistered;
        return result;
    }

    bool registerService(std::string* errorText) override {
        const auto descriptor = LaunchAgentDescriptor::read(m_bundle, m_plistName);
        const auto units = unitFolder();
        if (!descriptor || !units)
            return fail(errorText, "the agent's descriptor or the unit folder is missing");
        const std::string name = descriptor->serviceName;
        // Both files must be on disk before the Reload call, since that is when the manager reads
        // them.
        if (!service_files::writeAtomically(*units / (name + ".service"), systemdServiceUnit(*descriptor)) ||
            !service_files::writeAtomically(*units / (name + ".socket"), systemdSocketUnit(*descriptor)))
            return fail(errorText, "cannot write the unit files");
        Bus bus;
        if (sd_bus_open_user(&bus.bus) < 0)
            return fail(errorText, "no user bus");
        const std::string socket = name + ".socket";
        // A socket that failed stays failed until reset; the reset fails harmlessly otherwise.
        call(bus.bus, "ResetFailedUnit", nullptr, "s", socket.c_str());
        // The chain stops at the first failure, so errorText describes that step. In "asbb" the 1
        // is the array's length, followed by its one name; then runtime is 0, which makes the
        // enablement outlast a reboot, and force is 1, which replaces conflicting links.
        bool ok = call(bus.bus, "Reload", errorText, "") &&
                  call(bus.bus, "EnableUnitFiles", errorText, "asbb", 1, socket.c_str(), 0, 1) &&
                  call(bus.bus, "StartUnit", errorText, "ss", socket.c_str(), "replace");
        if (!ok)
            return false;
        // The start is a queued job: the status read next counts only a listening socket.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        // StartUnit returns before the job is done, so the state is polled every 20 ms for up to 4
        // seconds. Returning earlier could let a status call right after this one still see the
        // socket as inactive and answer notRegistered.
        while (activeState(bus.bus, socket) != "active") {
            if (std::chrono::steady_clock::now() >= deadline)
                return fail(errorText, "the agent's socket did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool unregisterService(std::string* errorText) override {
        const auto descriptor = LaunchAgentDescriptor::read(m_bundle, m_plistName);
        const auto units = unitFolder();
        if (!descriptor || !units)
            return fail(errorText, "the agent's descriptor or the unit folder is missing");
        const std::string name = descriptor->serviceName;
        Bus bus;
        if (sd_bus_open_user(&bus.bus) < 0)
            return fail(errorText, "no user bus");
        const std::string socket = name + ".socket", service = name + ".service";
        // The socket stops first: were the service stopped first, a new connection to the still
        // listening socket could start it again. Errors are ignored here, as the units may not be
        // loaded.
        call(bus.bus, "StopUnit", nullptr, "ss", socket.c_str(), "replace");
        call(bus.bus, "StopUnit", nullptr, "ss", service.c_str(), "replace");
        // Only this call decides the result. It runs before the unit files are deleted, and the
        // final Reload makes the manager drop what it had read from them.
        const bool disabled = call(bus.bus, "DisableUnitFiles", errorText, "asb", 1, socket.c_str(), 0);
        std::error_code ec;
        std::filesystem::remove(*units / socket, ec);
        std::filesystem::remove(*units / service, ec);
        call(bus.bus, "Reload", nullptr, "");
        return disabled;
    }

private:
    static bool fail(std::string* errorText, const char* text) {
        if (errorText)
            *errorText = text;
        return false;
    }

    // The arguments pass through C varargs, so nothing checks them against the signature: "s"
    // needs a const char*, "b" an int, and an array its length before its elements. The error text
    // is copied before the error is freed, and "failed" stands in when there is none.
    template <typename... Args>
    static bool call(sd_bus* bus, const char* method, std::string* errorText, const char* signature, Args... args) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int rc = signature[0] == '\0'
                           ? sd_bus_call_method(bus, kDestination, kPath, kManager, method, &error, &reply, nullptr)
                           : sd_bus_call_method(bus, kDestination, kPath, kManager, method, &error, &reply, signature,
                                                args...);
        if (rc < 0 && errorText)
            *errorText = std::string(method) + ": " + (error.message ? error.message : "failed");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return rc >= 0;
    }

    // A unit's ActiveState ("active", "inactive", "failed", ...), or empty when it is not loaded.
    static std::string activeState(sd_bus* bus, const std::string& unit) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        std::string state;
        const char* path = nullptr;
        // Takes two round trips: GetUnit turns the unit name into an object path, and the property
        // is then read from that object. The path points into the reply, so the reply must outlive
        // the property call. The property string is allocated for the caller and has to be freed.
        if (sd_bus_call_method(bus, kDestination, kPath, kManager, "GetUnit", &error, &reply, "s", unit.c_str()) >= 0 &&
            sd_bus_message_read(reply, "o", &path) >= 0 && path) {
            sd_bus_error propertyError = SD_BUS_ERROR_NULL;
            char* value = nullptr;
            if (sd_bus_get_property_string(bus, kDestination, path, "org.freedesktop.systemd1.Unit", "ActiveState",
                                           &propertyError, &value) >= 0 &&
                value)
                state = value;
            free(value);
            sd_bus_error_free(&propertyError);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return state;
    }

    static std::optional<std::filesystem::path> unitFolder() {
        // Without a configuration folder the result is empty, and both registering and
        // unregistering stop before they change anything.
        auto config = service_files::configHome();
        if (!config)
            return std::nullopt;
        return *config / "systemd" / "user";
    }

    std::filesystem::path m_bundle;
    std::string m_plistName;
};

} // namespace

// The match is exact, so "disabled", "static" and unknown states all fall through to
// notRegistered. A masked unit cannot be started until it is unmasked, hence the separate answer.
ServiceStatus statusFromUnitFileState(const std::string& state) {
    if (state == "enabled" || state == "enabled-runtime")
        return ServiceStatus::enabled;
    if (state == "masked" || state == "masked-runtime")
        return ServiceStatus::requiresApproval;
    return ServiceStatus::notRegistered;
}

// An agent that ends by a signal or an error (killed, crashed) is started again at once; its
// socket keeps the connections that come meanwhile.
std::string systemdServiceUnit(const LaunchAgentDescriptor& descriptor) {
    // With on-failure, an agent that exits with code 0 is left stopped until the next connection
    // to the socket starts it.
    return "[Unit]\nDescription=Brevold usage agent\nRequires=" + descriptor.serviceName + ".socket\nAfter=" +
           descriptor.serviceName + ".socket\n\n[Service]\nExecStart=" + quotedExecPath(descriptor.program.string()) +
           "\nRestart=on-failure\nRestartSec=1\n";
}

std::string systemdSocketUnit(const LaunchAgentDescriptor& descriptor) {
    // %t is the user's runtime directory, so a service named a.b listens at a.b/agent.sock below
    // it. The two modes keep other users out of the socket and its folder. The WantedBy line is
    // what enabling acts on; without an [Install] section there would be nothing to link.
    return "[Unit]\nDescription=Brevold usage agent socket\n\n[Socket]\nListenSequentialPacket=%t/" +
           descriptor.serviceName + "/agent.sock\nSocketMode=0600\nDirectoryMode=0700\n\n[Install]\nWantedBy=sockets.target\n";
}

bool systemdUserManagerAvailable() {
    Bus bus;
    if (sd_bus_open_user(&bus.bus) < 0)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* version = nullptr;
    // A user bus can exist without systemd behind it, so an open connection proves too little.
    // Reading a property shows that the manager answers; its value is not used.
    const int rc = sd_bus_get_property_string(bus.bus, kDestination, kPath, kManager, "Version", &error, &version);
    sd_bus_error_free(&error);
    free(version);
    return rc >= 0;
}

std::unique_ptr<ServiceManager> makeSystemdServiceManager(const std::filesystem::path& loginItemBundle,
                                                          const std::string& plistName) {
    return std::make_unique<SystemdServiceManager>(loginItemBundle, plistName);
}

} // namespace brevold
