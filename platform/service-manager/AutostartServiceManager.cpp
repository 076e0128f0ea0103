/*
 * Keeps an agent running for the user through a desktop autostart entry, which covers later
 * logins, and a direct start, which covers the current session. The public calls each read the
 * descriptor from the bundle afresh and derive the entry's path from its label, so the manager
 * holds nothing but its settings. Whether the agent runs is judged by the lock on its lock file:
 * registering waits until it is taken, status needs it to report enabled, and unregistering finds
 * the process to stop through it.
 */
#include "platform/codesign/CodeSignature.h"
#include "platform/service-manager/FileHelpers.h"
#include "platform/service-manager/ServiceManager.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brevold {
namespace {

// An Exec argument of a desktop entry: double-quoted, with the reserved characters escaped and
// "%" doubled (field codes).
std::string quotedDesktopArgument(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The value is unescaped twice, first as a desktop entry string and then as a quoted
        // argument, hence two backslashes: a $ is written as \\$, becomes \$ after the first pass
        // and a plain $ after the second.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// Also strips the carriage return that getline leaves on CRLF lines. For a tab, "Hidden", a space
// and a carriage return, first is 1 and last is 6, so 6 characters are kept.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// How long a registration waits for the agent it started to take its lock.
constexpr std::chrono::seconds kStartWait{4};

class AutostartServiceManager final : public ServiceManager {
public:
    AutostartServiceManager(std::filesystem::path bundle, std::string plistName, AgentProcess agent,
                            std::optional<std::filesystem::path> configHome)
        : m_bundle(std::move(bundle)), m_plistName(std::move(plistName)), m_agent(std::move(agent)),
          m_configHome(std::move(configHome)) {}

    // A switched-off entry gives requiresApproval whether or not the agent runs; the lock is
    // looked at only when the entry itself says enabled.
    ServiceStatus status() override {
        const auto descriptor = LaunchAgentDescriptor::read(m_bundle, m_plistName);
        if (!descriptor)
            return ServiceStatus::notFound;
        const auto entry = entryPath(*descriptor);
        if (!entry)
            return ServiceStatus::notRegistered;
        const auto text = service_files::readSmallFile(*entry);
        if (!text)
            return ServiceStatus::notRegistered;
        const ServiceStatus fromEntry = statusFromAutostartEntry(*text);
        // Enabled means an agent that answers: an entry whose agent is not running (it ended, was
        // stopped, or the desktop does not start autostart entries) is registered anew, which
        // starts it.
        if (fromEntry == ServiceStatus::enabled && agentHolder() <= 0)
            return ServiceStatus::notRegistered;
        return fromEntry;
    }

    // Writes the entry before starting the agent, replacing an existing one whole, so a
    // "Hidden=true" in it is gone afterwards. If the start then fails, the entry stays, and status
    // gives notRegistered until an agent holds the lock.
    bool registerService(std::string* error) override {
        const auto descriptor = LaunchAgentDescriptor::read(m_bundle, m_plistName);
        const auto entry = descriptor ? entryPath(*descriptor) : std::nullopt;
        if (!descriptor || !entry)
            return fail(error, "the agent's descriptor or the autostart folder is missing");
        if (!service_files::writeAtomically(*entry, autostartEntry(*descriptor)))
            return fail(error, "cannot write the autostart entry");
        if (agentHolder() > 0)
            return true;
        if (!startDetached(descriptor->program, error))
            return false;
        // The status read right after this call counts only an agent that took its lock: give
        // the one just started a moment to get there.
        const auto deadline = std::chrono::steady_clock::now() + kStartWait;
        // Polls every 20 ms, so about 200 times at most in the 4 seconds. A successful spawn alone
        // proves little, as the agent may still end before it takes the lock.
        while (agentHolder() <= 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return fail(error, "the agent did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The entry goes first, then the running agent is asked to end, even when the removal failed.
    // An entry that is already missing sets no error code, so unregistering twice succeeds. The
    // result tells of the entry alone: nothing waits for the agent to end.
    bool unregisterService(std::string* error) override {
        const auto descriptor = LaunchAgentDescriptor::read(m_bundle, m_plistName);
        const auto entry = descriptor ? entryPath(*descriptor) : std::nullopt;
        if (!descriptor || !entry)
            return fail(error, "the agent's descriptor or the autostart folder is missing");
        std::error_code ec;
        std::filesystem::remove(*entry, ec);
        stopRunningAgent();
        if (ec)
            return fail(error, "cannot remove the autostart entry");
        return true;
    }

private:
    static bool fail(std::string* error, const char* text) {
        if (error)
            *error = text;
        return false;
    }

    // A label "a.b" gives "autostart/a.b.desktop" in the config folder. The descriptor's reader
    // admits no slash in a label, so the name cannot lead to another folder.
    std::optional<std::filesystem::path> entryPath(const LaunchAgentDescriptor& descriptor) const {
        auto config = m_configHome ? m_configHome : service_files::configHome();
        if (!config)
            return std::nullopt;
        return *config / "autostart" / (descriptor.label + ".desktop");
    }

    // Starts the agent in its own session, with nothing of ours open but /dev/null on 0-2. It
    // takes its socket's lock itself, so a second start ends at once.
    static bool startDetached(const std::filesystem::path& program, std::string* error) {
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        sigset_t none;
        sigemptyset(&none);
        // A signal mask survives exec. Without the empty one, a SIGTERM blocked in the calling
        // thread would stay blocked in the agent, and stopRunningAgent relies on that signal.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0)
            return fail(error, "cannot start the agent");
        return true;
    }

    // The process holding the agent's lock (the running agent), or 0 when none does.
    pid_t agentHolder() const {
        const int lock = ::open(m_agent.lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0)
            return 0;
        // F_GETLK takes no lock: it asks whether a write lock could be placed, which a read-only
        // descriptor allows. Start 0 with the zeroed length covers the whole file. On a conflict
        // the kernel fills fl with the blocking lock and its process; otherwise it sets l_type to
        // F_UNLCK. The l_pid test leaves out holders without a usable process id, such as open
        // file description locks, which report -1.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const bool held = ::fcntl(lock, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid > 0;
        ::close(lock);
        return held ? fl.l_pid : 0;
    }

    // The agent that holds the socket's lock, if it is ours (signed as the agent), is asked to
    // end (SIGTERM through its pidfd, so no other process can be hit).
    void stopRunningAgent() const {
        const pid_t holder = agentHolder();
        if (holder <= 0)
            return;
        // The pidfd is opened before the executable is checked, and this order matters. If the
        // process ends in between and its number is reused, the check may see the new process, but
        // the signal still goes to the old one and simply fails.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, holder, 0U));
        if (pidfd < 0)
            return;
        const std::string exe = "/proc/" + std::to_string(holder) + "/exe";
        const int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const auto identity = codesign::verifiedIdentity(fd);
            ::close(fd);
            if (identity && identity->identifier == m_agent.identifier)
                ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0U);
        }
        ::close(pidfd);
    }

    std::filesystem::path m_bundle;
    std::string m_plistName;
    AgentProcess m_agent;
    std::optional<std::filesystem::path> m_configHome;
};

} // namespace

std::string autostartEntry(const LaunchAgentDescriptor& descriptor) {
    return "[Desktop Entry]\nType=Application\nName=Brevold Usage Agent\nExec=" +
           quotedDesktopArgument(descriptor.program.string()) +
           "\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

// Reports whether the user or desktop has switched the entry off. Anything short of an explicit
// "off" in the [Desktop Entry] group counts as enabled, even an empty text; the same keys in other
// groups are ignored.
ServiceStatus statusFromAutostartEntry(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Both sides are trimmed, so "Hidden = true" matches as well. The comparison is
        // case-sensitive: "True" does not count.
        const std::string key = trim(line.substr(0, equals)), value = trim(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return ServiceStatus::requiresApproval;
    }
    return ServiceStatus::enabled;
}

std::unique_ptr<ServiceManager> makeAutostartServiceManager(const std::filesystem::path& loginItemBundle,
                                                            const std::string& plistName,
                                                            const ServiceManager::AgentProcess& agent,
                                                            std::optional<std::filesystem::path> configHome) {
    return std::make_unique<AutostartServiceManager>(loginItemBundle, plistName, agent, std::move(configHome));
}

} // namespace brevold
