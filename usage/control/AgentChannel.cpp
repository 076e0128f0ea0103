#include "usage/control/AgentChannel.h"

#include "platform/codesign/LoaderEnvironment.h"

#include "usage/control/MappedCode.h"
#include "usage/control/MountTable.h"
#include "usage/control/UniqueFd.h"
#include "usage/control/UsageControl.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include "usage/control/Pidfd.h"
#include <climits>
#include <sys/random.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace brevold::UsageAgent {
namespace {

// An environment or status larger than a few MiB is none of ours.
constexpr std::size_t kProcFileLimit = 8u << 20;

// The "TracerPid:" line of /proc/<pid>/status; -1 when missing.
long tracerPid(std::string_view status) {
    constexpr std::string_view key = "\nTracerPid:";
    const auto at = status.find(key);
    if (at == std::string_view::npos)
        return -1;
    return std::strtol(std::string(status.substr(at + key.size(), 24)).c_str(), nullptr, 10);
}

} // namespace

std::optional<Endpoint> Endpoint::standard() {
    const std::string name = UsageControl::machServiceName();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return Endpoint{std::filesystem::path(runtime) / name};
    const auto state = UsageControl::stateHome();
    if (!state)
        return std::nullopt;
    return Endpoint{*state / name};
}

bool Endpoint::prepare() const {
    const auto parent = directory.parent_path();
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return false;
        ::chmod(parent.c_str(), 0700);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivate();
}

std::optional<struct sockaddr_un> socketAddress(const Endpoint& endpoint, int& folderFd, const std::string& name) {
    folderFd = -1;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = (endpoint.directory / name).string();
    if (path.size() >= sizeof address.sun_path) {
        folderFd = ::open(endpoint.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return std::nullopt;
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
        if (path.size() >= sizeof address.sun_path) {
            ::close(folderFd);
            folderFd = -1;
            return std::nullopt;
        }
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    return address;
}

bool Endpoint::isPrivate() const {
    struct stat st {};
    return ::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

namespace wire {

std::string hello(std::string_view nonce) { return std::string(1, helloOpcode) + std::string(nonce); }

std::optional<std::string> parseHello(std::string_view message) {
    if (message.size() != 1 + nonceBytes || message[0] != helloOpcode)
        return std::nullopt;
    return std::string(message.substr(1));
}

std::string freshNonce() {
    std::string nonce(nonceBytes, '\0');
    std::size_t got = 0;
    while (got < nonce.size()) {
        const ssize_t n = ::getrandom(nonce.data() + got, nonce.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::abort();  // no randomness: nothing here can be trusted
        got += static_cast<std::size_t>(n);
    }
    return nonce;
}

std::string versionRequest() { return std::string(1, versionOpcode); }

std::string quotaRequest(std::string_view tool) { return std::string(1, quotaOpcode) + std::string(tool); }

std::string versionReply(std::int64_t version) {
    std::string out(1, versionOpcode);
    const auto v = static_cast<std::uint64_t>(version);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

std::optional<std::int64_t> parseVersionReply(std::string_view message) {
    if (message.size() != 9 || message[0] != versionOpcode)
        return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 8; i >= 1; --i)
        v = (v << 8) | static_cast<unsigned char>(message[static_cast<std::size_t>(i)]);
    return static_cast<std::int64_t>(v);
}

std::string quotaReply(const std::optional<std::string>& record) {
    std::string out(1, quotaOpcode);
    out.push_back(record ? '\1' : '\0');
    if (record)
        out += *record;
    return out;
}

QuotaReply parseQuotaReply(std::string_view message) {
    QuotaReply reply;
    if (message.size() < 2 || message[0] != quotaOpcode)
        return reply;
    if (message[1] == '\0' && message.size() == 2) {
        reply.valid = true;
    } else if (message[1] == '\1') {
        reply.valid = true;
        reply.record = std::string(message.substr(2));
    }
    return reply;
}

} // namespace wire

std::optional<PeerProcess> connectedPeer(int socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    PeerProcess peer{credentials.uid, credentials.pid, -1};
    int pidfd = -1;
    length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        peer.pidfd = pidfd;
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    } else {
        // Older kernels: the pid may have been reused by the time it is opened; the identity
        // check below confirms the pidfd's process is alive after reading its executable.
        peer.pidfd = pidfd::open(credentials.pid);
        if (peer.pidfd < 0)
            return std::nullopt;
    }
    return peer;
}

namespace {

// Owned by root and writable by nobody else (a symbolic link's own mode means nothing).
bool onlyRootWrites(const struct stat& st) { return st.st_uid == 0 && (S_ISLNK(st.st_mode) || (st.st_mode & 022) == 0); }

// A folder of the process file system: its entries come and go with every user's processes and
// lead into their files, whoever owns /proc itself.
bool isProcessFileSystem(const char* path) {
    struct statfs fs {};
    return ::statfs(path, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC;
}

// Walks the folders of an absolute path from "/" down; true when every one of them exists, is a
// folder root alone holds, on a mount whose owners the kernel keeps, and is not of the process
// file system. A missing folder is refused: what stands there when the loader looks is not what
// was examined here. An owner read from a mount whose owners its maker chooses (a FUSE daemon
// that calls every node root's) says nothing.
bool rootHoldsEveryFolder(const std::filesystem::path& path, const MountTable& mounts) {
    struct stat st {};
    if (::lstat("/", &st) != 0 || !onlyRootWrites(st) || !mounts.kernelKeepsOwners(std::string("/")))
        return false;
    std::filesystem::path prefix = "/";
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        prefix /= part;
        if (::lstat(prefix.c_str(), &st) != 0 || !onlyRootWrites(st) || !mounts.kernelKeepsOwners(prefix.string()))
            return false;
        if (!S_ISLNK(st.st_mode) && (!S_ISDIR(st.st_mode) || isProcessFileSystem(prefix.c_str())))
            return false;
    }
    return true;
}

} // namespace

bool isTrustedLibraryFolder(const std::string& folder) {
    const auto mounts = MountTable::current();
    return mounts && isTrustedLibraryFolder(folder, *mounts);
}

bool isTrustedLibraryFolder(const std::string& folder, const MountTable& mounts) {
    if (folder.empty() || folder.front() != '/' || folder.find('$') != std::string::npos)
        return false;
    const std::filesystem::path path(folder);
    for (const auto& part : path)
        if (part == "..")
            return false;
    if (!rootHoldsEveryFolder(path, mounts))
        return false;
    // Symbolic links on the way: where they lead must be root's alone too.
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return false;
    return rootHoldsEveryFolder(resolved, mounts);
}

std::optional<std::string> refusedLoaderVariable(std::string_view environment,
                                                 const std::function<bool(const std::string&)>& trustedFolder) {
    if (auto refused = codesign::LoaderEnvironment::firstRefused(environment))
        return refused;
    // The one loader variable that passes by its name is judged by its folders.
    constexpr std::string_view libraryPath = codesign::LoaderEnvironment::libraryPathVariable;
    while (!environment.empty()) {
        const auto end = std::min(environment.find('\0'), environment.size());
        const std::string_view entry = environment.substr(0, end);
        environment.remove_prefix(std::min(end + 1, environment.size()));
        if (codesign::LoaderEnvironment::nameOf(entry) != libraryPath || entry.size() <= libraryPath.size() + 1)
            continue;  // another name, or set empty: the loader reads nothing from it
        // The loader splits at ':' and ';'; an empty entry stands for the current folder.
        std::string_view folders = entry.substr(libraryPath.size() + 1);
        for (;;) {
            const auto split = std::min(folders.find_first_of(":;"), folders.size());
            const std::string folder(folders.substr(0, split));
            if (folder.empty() || !(trustedFolder ? trustedFolder(folder) : isTrustedLibraryFolder(folder)))
                return std::string(libraryPath);
            if (split == folders.size())
                break;
            folders.remove_prefix(split + 1);
        }
    }
    return std::nullopt;
}

bool environmentLoadsForeignCode(std::string_view environment) { return refusedLoaderVariable(environment).has_value(); }

std::optional<OwnRefusal> ownRefusal() {
    UniqueFd folder(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string environment;
    if (folder.get() >= 0 && readProcFile(folder.get(), "environ", environment, kProcFileLimit))
        if (auto variable = refusedLoaderVariable(environment))
            return OwnRefusal{OwnRefusal::Cause::loaderVariable, std::move(*variable)};
    if (const auto code = ownMappedCodeRefusal())
        return OwnRefusal{code->reason == CodeRefusal::Reason::replaced ? OwnRefusal::Cause::replacedLibrary
                                                                         : OwnRefusal::Cause::foreignCode,
                          code->path};
    return std::nullopt;
}

bool sharesOurWorld(int processFolder) {
    // The same user and mount namespaces: the peer's files, its loader's configuration and its
    // library folders are then the ones this process sees by the same names.
    for (const char* name : {"ns/user", "ns/mnt"}) {
        struct stat own {}, theirs {};
        if (::stat((std::string("/proc/self/") + name).c_str(), &own) != 0 ||
            ::fstatat(processFolder, name, &theirs, 0) != 0 || own.st_dev != theirs.st_dev || own.st_ino != theirs.st_ino)
            return false;
    }
    // And the same root: a process may have changed its root within the namespace.
    struct stat ownRoot {}, theirRoot {};
    return ::stat("/proc/self/root", &ownRoot) == 0 && ::fstatat(processFolder, "root", &theirRoot, 0) == 0 &&
           ownRoot.st_dev == theirRoot.st_dev && ownRoot.st_ino == theirRoot.st_ino;
}

std::optional<codesign::SigningIdentity> verifiedProcessIdentity(int pidfd, pid_t pid) {
    if (pidfd < 0 || pid <= 0)
        return std::nullopt;
    UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Opened while the pidfd's process was alive (checked after the open), the folder belongs to
    // that process: once it ends, reads through the folder fail rather than reach a later process
    // with the same pid.
    if (folder.get() < 0 || !pidfd::isAlive(pidfd))
        return std::nullopt;
    if (!sharesOurWorld(folder.get()))
        return std::nullopt;
    std::string environment, status;
    if (!readProcFile(folder.get(), "environ", environment, kProcFileLimit) || environmentLoadsForeignCode(environment))
        return std::nullopt;
    if (!readProcFile(folder.get(), "status", status, kProcFileLimit) || tracerPid(status) != 0)
        return std::nullopt;
    // What it runs, whatever its environment says now: the process can rewrite that, not the
    // kernel's list of what it has mapped. The signature is read from the very file mapped as its
    // code, on a mount whose files read the same to every reader.
    const MappedCodeJudgement code = judgeMappedCode(folder.get());
    if (code.refusal || code.program.get() < 0)
        return std::nullopt;
    return codesign::verifiedIdentityCached(code.program.get());
}

void requestSenderCredentials(int socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(socket, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on);
}

ReceivedMessage::ReceivedMessage(ReceivedMessage&& other) noexcept
    : length(other.length), bytes(std::move(other.bytes)), senderPid(other.senderPid), senderUid(other.senderUid),
      senderPidfd(std::exchange(other.senderPidfd, -1)) {}

ReceivedMessage& ReceivedMessage::operator=(ReceivedMessage&& other) noexcept {
    if (this != &other) {
        if (senderPidfd >= 0)
            ::close(senderPidfd);
        length = other.length;
        bytes = std::move(other.bytes);
        senderPid = other.senderPid;
        senderUid = other.senderUid;
        senderPidfd = std::exchange(other.senderPidfd, -1);
    }
    return *this;
}

ReceivedMessage::~ReceivedMessage() {
    if (senderPidfd >= 0)
        ::close(senderPidfd);
}

std::optional<ReceivedMessage> receiveMessage(int socket, std::size_t bufferSize) {
    ReceivedMessage message;
    message.bytes.resize(bufferSize == 0 ? 1 : bufferSize);
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(sizeof(int)) * 2];
    struct iovec iov {message.bytes.data(), message.bytes.size()};
    struct msghdr header {};
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &header, MSG_TRUNC | MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return std::nullopt;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
            struct ucred credentials {};
            std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
            message.senderPid = credentials.pid;
            message.senderUid = credentials.uid;
        } else if (c->cmsg_type == SCM_PIDFD && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            if (message.senderPidfd >= 0)
                ::close(message.senderPidfd);
            message.senderPidfd = fd;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            // Nobody passes descriptors on this socket; close any that arrive.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    message.length = static_cast<std::size_t>(n);
    message.bytes.resize(std::min(message.length, message.bytes.size()));
    return message;
}

bool sendMessage(int socket, std::string_view message) {
    ssize_t n;
    do {
        n = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(message.size());
}

PeerGuard::PeerGuard(codesign::Requirement requirement, std::optional<pid_t> pinned, int pidfd, bool refuseQueued)
    : m_requirement(std::move(requirement)), m_pid(pinned), m_pidfd(pidfd), m_refuseQueued(refuseQueued) {}

PeerGuard::~PeerGuard() {
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool PeerGuard::admit(int socket, ReceivedMessage& message) {
    UniqueFd senderPidfd(message.senderPidfd);
    message.senderPidfd = -1;
    if (!message.senderPid || !message.senderUid || *message.senderUid != ::geteuid())
        return false;
    if (!m_pid) {
        m_pid = *message.senderPid;
        m_pidfd = senderPidfd.get() >= 0 ? ::fcntl(senderPidfd.get(), F_DUPFD_CLOEXEC, 0) : pidfd::open(*m_pid);
    }
    // The pinned process still running means its pid names no other process.
    if (*message.senderPid != *m_pid || m_pidfd < 0 || !pidfd::isAlive(m_pidfd))
        return false;
    const auto identity = verifiedProcessIdentity(m_pidfd, *m_pid);
    if (!identity || !m_requirement.isSatisfiedBy(*identity))
        return false;
    if (!m_refuseQueued)
        return true;
    char next;
    ssize_t queued;
    do {
        queued = ::recv(socket, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (queued < 0 && errno == EINTR);
    // An end of file behind the message is no message; the next receive reports it.
    return queued == 0 || (queued < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

} // namespace brevold::UsageAgent
