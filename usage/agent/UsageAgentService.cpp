#include "usage/agent/UsageAgentService.h"

#include "usage/agent/UsageWorker.h"
#include "usage/control/UsageControl.h"
#include "platform/codesign/SealedCopy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brevold::UsageAgent {

// The tool processes of each provider that have not been reaped yet. A reservation is a lease
// that the run holds until its tool has been reaped, so this outlives the listener.
class UsageListener::RunningTools {
public:
    explicit RunningTools(std::size_t limit) : m_limit(limit) {}

    static std::shared_ptr<void> reserve(const std::shared_ptr<RunningTools>& self, Provider provider) {
        std::lock_guard lock(self->m_mutex);
        auto& count = self->m_counts[static_cast<std::size_t>(provider)];
        if (count >= self->m_limit)
            return nullptr;
        ++count;
        return std::shared_ptr<void>(self.get(), [self, provider](void*) {
            std::lock_guard lock(self->m_mutex);
            --self->m_counts[static_cast<std::size_t>(provider)];
        });
    }

private:
    std::mutex m_mutex;
    std::size_t m_limit;
    std::array<std::size_t, 3> m_counts{};
};

namespace {

// The exported object of one accepted connection: at most one quota read in its lifetime.
class UsageRequest {
public:
    // `reading` is true while a quota read of this connection runs.
    UsageRequest(int connection, const ServiceOptions& options,
                 const std::shared_ptr<UsageListener::RunningTools>& runningTools, std::atomic<bool>& reading)
        : m_connection(connection), m_options(options), m_runningTools(runningTools), m_reading(reading) {}

    ~UsageRequest() {
        close();
        if (m_reader.joinable())
            m_reader.join();
    }

    void serviceVersion() { replyInTurn(wire::versionReply(serviceVersion_)); }

    // Only the connection's first quota request is served, whatever its answer; every later one
    // is answered nil, in its turn: after the read before it.
    void readQuota(const std::string& tool) {
        if (m_quotaAsked)
            return replyInTurn(wire::quotaReply(std::nullopt));
        m_quotaAsked = true;
        serveQuota(tool);
    }

    // The connection was invalidated: no further replies, the running read is cancelled.
    void close() {
        std::lock_guard lock(m_lock);
        m_closed = true;
        if (m_active)
            m_active->cancel();
    }

private:
    static constexpr std::int64_t serviceVersion_ = UsageAgent::serviceVersion;

    void reply(const std::string& message) {
        std::lock_guard lock(m_sendLock);
        sendMessage(m_connection, message);
    }

    // Replies go out in the order of their requests: while the quota read runs, a later request's
    // reply waits for the read's own.
    void replyInTurn(const std::string& message) {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        if (m_readRunning)
            m_waiting.push_back(message);
        else
            reply(message);
    }

    void serveQuota(const std::string& tool) {
        const auto provider = providerFromRawValue(tool);
        if (!provider)
            return reply(wire::quotaReply(std::nullopt));
        std::filesystem::path folder;
        if (m_options.toolFolder) {
            folder = *m_options.toolFolder;
        } else {
            const auto own = ownExecutablePath();
            if (!own)
                return reply(wire::quotaReply(std::nullopt));
            folder = own->parent_path();
        }
        const auto url = folder / std::string(rawValue(*provider));
        const int fd = openTrustedHelper(url, *provider, m_options.allowScriptTools);
        if (fd < 0)
            return reply(wire::quotaReply(std::nullopt));
        std::unique_lock lock(m_lock);
        auto lease = m_closed || m_active ? nullptr : UsageListener::RunningTools::reserve(m_runningTools, *provider);
        if (!lease) {
            lock.unlock();
            ::close(fd);
            return reply(wire::quotaReply(std::nullopt));
        }
        auto cancellation = Cancellation::make();
        m_active = cancellation;
        m_readRunning = true;
        m_reading = true;
        const double limit = m_options.toolTimeLimit;
        const std::int64_t maximum = maximumBytes(*provider);
        m_reader = std::thread([this, fd, url, cancellation, limit, maximum, lease = std::move(lease)]() mutable {
            const auto result =
                UsageWorker::read(fd, url.string(), maximum, lifetimeMarker, cancellation, limit, std::move(lease));
            ::close(fd);
            {
                std::lock_guard lock(m_lock);
                if (!cancellation->isCancelled()) {  // else the connection closed: no reply
                    reply(wire::quotaReply(result.bytes));
                    for (const std::string& waiting : m_waiting)
                        reply(waiting);
                }
                m_waiting.clear();
                m_readRunning = false;
            }
            m_reading = false;
        });
    }

    int m_connection;
    const ServiceOptions& m_options;
    std::shared_ptr<UsageListener::RunningTools> m_runningTools;
    std::mutex m_lock;
    std::mutex m_sendLock;
    std::atomic<bool>& m_reading;
    std::shared_ptr<Cancellation> m_active;
    bool m_closed = false;
    bool m_readRunning = false;          // guarded by m_lock
    std::vector<std::string> m_waiting;  // replies behind the running read; guarded by m_lock
    bool m_quotaAsked = false;  // only the connection's own thread reads and sets it
    std::thread m_reader;
};

bool isCompiledProgram(int fd) {
    char magic[4];
    return ::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
           std::memcmp(magic, "\x7f" "ELF", sizeof magic) == 0;
}

} // namespace

bool isTrustedToolFolder(const std::filesystem::path& folder) {
    const auto relative = std::filesystem::path(std::string(UsageControl::loginItemPath)) / "Contents" / "MacOS";
    auto tools = folder.lexically_normal();
    if (!tools.has_filename())
        tools = tools.parent_path();
    auto bundle = tools;
    for ([[maybe_unused]] const auto& part : relative)
        bundle = bundle.parent_path();
    if (!bundle.has_filename() || bundle / relative != tools)
        return false;
    for (auto p = tools;; p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
            (st.st_mode & 022) != 0)
            return false;
        if (p == bundle)
            return true;
    }
}

int openTrustedHelper(const std::filesystem::path& url, Provider provider, bool allowScripts) {
    if (!isTrustedToolFolder(url.parent_path()))
        return -1;
    // O_NOFOLLOW: a symbolic link in the tool's place fails to open (ELOOP).
    const int fd = ::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The file itself, as open: another user's file, or one that others may rewrite, is not the
    // file that was signed for long.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
        (st.st_mode & 022) != 0) {
        ::close(fd);
        return -1;
    }
    // This user may still rewrite the file in place at any moment, also between its check and its
    // execution: the tool is checked, and then run, from one sealed copy.
    const std::string name(rawValue(provider));
    const int copy = codesign::sealedCopy(fd, name.c_str());
    ::close(fd);
    if (copy < 0)
        return -1;
    if ((!allowScripts && !isCompiledProgram(copy)) || !UsageControl::staticCodeSatisfies(copy, helperIdentifier(provider))) {
        ::close(copy);
        return -1;
    }
    return copy;
}

bool isTrustedHelper(const std::filesystem::path& url, Provider provider) {
    const int fd = openTrustedHelper(url, provider);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<std::filesystem::path> ownExecutablePath() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    if (path.ends_with(" (deleted)") || path.front() != '/')
        return std::nullopt;  // replaced while running: its tools may be of another version
    return std::filesystem::path(path);
}

int bindAgentSocket(const Endpoint& endpoint, int& lockFd) {
    lockFd = -1;
    if (!endpoint.prepare())
        return -1;
    const int lock = ::open(endpoint.lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return -1;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(lock, F_SETLK, &fl) != 0) {
        ::close(lock);
        return -1;  // another agent serves this endpoint
    }
    // Bound under a temporary name and moved into place once listening, so a client never finds
    // the socket before it accepts connections.
    const std::string temporaryName = ".agent.sock." + std::to_string(::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int folder = ::open(endpoint.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int folderFd = -1;  // when the address goes through it: open until the bind is done
    const auto address = socketAddress(endpoint, folderFd, temporaryName);
    bool ok = fd >= 0 && folder >= 0 && address;
    if (ok) {
        requestSenderCredentials(fd);  // before any client can connect
        ::unlinkat(folder, temporaryName.c_str(), 0);
        const mode_t old = ::umask(0177);
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
        ::umask(old);
        // The old socket of an agent that ended is replaced; we hold the lock now.
        ok = ok && ::listen(fd, 64) == 0 && ::renameat(folder, temporaryName.c_str(), folder, "agent.sock") == 0;
        if (!ok)
            ::unlinkat(folder, temporaryName.c_str(), 0);
    }
    for (int open : {folder, folderFd})
        if (open >= 0)
            ::close(open);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        ::close(lock);
        return -1;
    }
    lockFd = lock;
    return fd;
}

UsageListener::UsageListener(int listenFd, ServiceOptions options)
    : m_listenFd(listenFd), m_options(std::move(options)),
      m_runningTools(std::make_shared<RunningTools>(m_options.maximumRunningTools)),
      m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_options.clientRequirement.empty())
        m_options.clientRequirement = UsageControl::clientRequirement();
    // Every message a connection receives carries its sender's credentials: each accepted socket
    // inherits this from the listening one.
    requestSenderCredentials(m_listenFd);
}

UsageListener::~UsageListener() {
    stop();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void UsageListener::stop() {
    const std::uint64_t one = 1;
    (void)!::write(m_stopFd, &one, sizeof one);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_threads == 0; });
}

namespace {

// The connecting process when it is of this user and satisfies the requirement now.
std::optional<PeerProcess> acceptedPeer(int connection, const std::optional<codesign::Requirement>& requirement) {
    auto peer = connectedPeer(connection);
    if (!peer)
        return std::nullopt;
    const auto identity = peer->uid == ::geteuid() && requirement ? verifiedProcessIdentity(peer->pidfd, peer->pid)
                                                                   : std::nullopt;
    if (!identity || !requirement->isSatisfiedBy(*identity)) {
        ::close(peer->pidfd);
        return std::nullopt;
    }
    return peer;
}

} // namespace

struct UsageListener::Slot {
    int connection;
    pid_t pid;
    // When the client last spoke (steady clock, in its own ticks); at first when it connected.
    std::atomic<std::chrono::steady_clock::rep> heard;
    std::atomic<bool> reading{false};
    // Set as the quota request arrives, before the tool is even checked: from then on the place
    // is the client's until its connection ends, so no newcomer can take it while it waits for
    // its answer.
    std::atomic<bool> quotaAsked{false};
};

bool UsageListener::accept(int connection) const {
    const auto peer = acceptedPeer(connection, codesign::Requirement::compile(m_options.clientRequirement));
    if (peer)
        ::close(peer->pidfd);
    return peer.has_value();
}

std::size_t UsageListener::connectionCount() {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void UsageListener::run() {
    // Connections are taken at once, so a client never waits unseen behind others; only the
    // threads still checking a connecting process are bounded here.
    const std::size_t maximumThreads = 2 * std::max<std::size_t>(m_options.maximumConnections, 1);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_threads < maximumThreads; });
        }
        struct pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            ++m_threads;
        }
        std::thread([this, connection] {
            serve(connection);
            ::close(connection);
            std::lock_guard lock(m_mutex);
            --m_threads;
            m_changed.notify_all();
        }).detach();
    }
}

std::shared_ptr<UsageListener::Slot> UsageListener::enter(int connection, pid_t pid) {
    std::lock_guard lock(m_mutex);
    std::map<pid_t, std::size_t> held;
    for (const auto& slot : m_slots)
        ++held[slot->pid];
    if (held[pid] >= m_options.maximumConnectionsPerProcess)
        return nullptr;
    if (m_slots.size() >= m_options.maximumConnections) {
        auto victim = m_slots.end();
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if ((*it)->reading || (*it)->quotaAsked)
                continue;
            if (victim == m_slots.end() || held[(*it)->pid] > held[(*victim)->pid] ||
                (held[(*it)->pid] == held[(*victim)->pid] && (*it)->heard < (*victim)->heard))
                victim = it;
        }
        if (victim == m_slots.end())
            return nullptr;
        // Its thread sees the end of the connection and closes it; the descriptor stays open
        // until then, so this never reaches another socket.
        ::shutdown((*victim)->connection, SHUT_RDWR);
        m_slots.erase(victim);
    }
    auto slot = std::make_shared<Slot>(connection, pid, std::chrono::steady_clock::now().time_since_epoch().count());
    m_slots.push_back(slot);
    return slot;
}

void UsageListener::leave(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(m_mutex);
    m_slots.remove(slot);
}

void UsageListener::serve(int connection) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    const auto requirement = codesign::Requirement::compile(m_options.clientRequirement);
    // Set on the connection itself: a connection inherits the listening socket's setting when it
    // is made (on recent kernels), which may have been before the listener had it (a service
    // manager's socket, or a client quicker than this process).
    requestSenderCredentials(connection);
    // The connecting process is checked before a word is said; refused: closed without one.
    const auto peer = acceptedPeer(connection, requirement);
    if (!peer)
        return;
    const auto slot = enter(connection, peer->pid);
    if (!slot) {
        ::close(peer->pidfd);
        return;
    }
    // Every message must come from the connecting process itself, checked again as it arrives;
    // a message from a child that inherited the socket is refused.
    PeerGuard client(*requirement, peer->pid, peer->pidfd, false);
    UsageRequest request(connection, m_options, m_runningTools, slot->reading);
    // The connection opens only when this nonce comes back: a message sent before the check
    // above (by whatever the process ran before it executed the signed app) cannot carry it.
    const std::string nonce = wire::freshNonce();
    bool opened = false, versionAsked = false, quotaAsked = false;
    // The connection's whole life counts from its start: the quota request must come within the
    // idle limit, and the tool's limit is added once it has; messages never extend it, so no
    // client holds a place for long by writing now and then.
    auto deadline = start + seconds(m_options.idleTimeLimit);
    for (bool talking = sendMessage(connection, wire::hello(nonce)); talking;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0)
            break;
        const int timeout = static_cast<int>(std::min<long long>(remaining, 60'000));
        struct pollfd fds[2] = {{connection, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents)
            break;
        if (ready == 0)
            continue;
        auto message = receiveMessage(connection, wire::maximumRequestBytes);
        if (!message) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            break;
        }
        // A quota request holds the place from the moment it is read, before its sender is
        // checked again and the tool is found (which may take a while on a busy machine); a
        // request refused below ends the connection anyway.
        if (opened && message->length > 1 && message->bytes[0] == wire::quotaOpcode)
            slot->quotaAsked = true;
        if (message->length == 0 || message->length > wire::maximumRequestBytes || !client.admit(connection, *message))
            break;
        slot->heard = Clock::now().time_since_epoch().count();
        if (!opened) {
            // Anything before the nonce comes back closes the connection.
            const auto echoed = wire::parseHello(message->bytes);
            if (!echoed || *echoed != nonce)
                break;
            opened = true;
        } else if (message->bytes == wire::versionRequest()) {
            // One version check before the quota request; a client that keeps asking is dropped.
            if (versionAsked && !quotaAsked)
                break;
            versionAsked = true;
            request.serviceVersion();
        } else if (message->bytes.size() > 1 && message->bytes[0] == wire::quotaOpcode) {
            if (!quotaAsked)
                deadline += seconds(m_options.toolTimeLimit);
            quotaAsked = true;
            request.readQuota(message->bytes.substr(1));
        } else {
            break;  // not our protocol
        }
    }
    request.close();
    leave(slot);
}

} // namespace brevold::UsageAgent
