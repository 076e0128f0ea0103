#pragma once

#include "platform/codesign/CodeSignature.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// The agent's socket: where it lies, what travels over it and how each side identifies the
// process at the other end. A SOCK_SEQPACKET socket keeps message boundaries, so every request
// and every reply is one message.
namespace brevold::UsageAgent {

// The folder that holds the agent's socket and lock, private to the user (0700).
struct Endpoint {
    std::filesystem::path directory;

    std::filesystem::path socketPath() const { return directory / "agent.sock"; }
    std::filesystem::path lockPath() const { return directory / "agent.lock"; }

    // $XDG_RUNTIME_DIR/<service name>; without a runtime folder the same name in the user's
    // state folder ($XDG_STATE_HOME, else ~/.local/state), never a shared folder such as /tmp
    // where another user could take the name first.
    static std::optional<Endpoint> standard();
    // Creates the folder (0700, and a missing state folder above it 0700) and checks it.
    bool prepare() const;
    // A real folder (not a link) of the effective user, without group or other permissions.
    bool isPrivate() const;
};

// A socket address for a socket in the endpoint's folder (by default the agent's). A path too
// long for an AF_UNIX address is reached through an open descriptor of the folder
// (/proc/self/fd/N/<name>); `folderFd` then holds that descriptor until the bind or connect is
// done (the caller closes it), else -1.
std::optional<struct sockaddr_un> socketAddress(const Endpoint& endpoint, int& folderFd,
                                                const std::string& name = "agent.sock");

namespace wire {
// The agent speaks first: once it has verified the connecting process it sends "H" + a fresh
// nonce, and the client opens the connection by sending the same message back. Then the
// requests: "V" (version) or "Q" + tool name. Replies: "V" + signed 64-bit little-endian
// version, or "Q" + 0 (nil) or "Q" + 1 + the record.
inline constexpr std::size_t maximumRequestBytes = 64;
inline constexpr std::size_t nonceBytes = 16;
inline constexpr char helloOpcode = 'H';
inline constexpr char versionOpcode = 'V';
inline constexpr char quotaOpcode = 'Q';

// "H" + the nonce; `nonce` must hold nonceBytes bytes.
std::string hello(std::string_view nonce);
// The nonce of a hello message, or none.
std::optional<std::string> parseHello(std::string_view message);
// nonceBytes random bytes.
std::string freshNonce();

std::string versionRequest();
std::string quotaRequest(std::string_view tool);
std::string versionReply(std::int64_t version);
std::optional<std::int64_t> parseVersionReply(std::string_view message);
std::string quotaReply(const std::optional<std::string>& record);
// The record of a quota reply; none for nil; a malformed message gives `valid` false.
struct QuotaReply {
    bool valid = false;
    std::optional<std::string> record;
};
QuotaReply parseQuotaReply(std::string_view message);
} // namespace wire

// The process at the other end of a connected socket: its effective uid (SO_PEERCRED) and a
// pidfd (SO_PEERPIDFD, or pidfd_open of the pid on older kernels). The caller closes `pidfd`.
struct PeerProcess {
    uid_t uid = 0;
    pid_t pid = 0;
    int pidfd = -1;
};
std::optional<PeerProcess> connectedPeer(int socket);

// The signature of a live process, read through its /proc folder, opened while the pidfd showed
// the process alive (so the pid was not reused): the file mapped as its code (never a second open
// by name) verified through an open descriptor. None when the process is gone or unreadable, when it lives in another world than
// this process (sharesOurWorld), when it was started with an environment that can change its code
// (refusedLoaderVariable), when it runs under a tracer or when it has code mapped that is not the
// program's, root's or one of the app's sealed plugins (refusedMappedCode). The environment is
// judged too because it refuses early and with a name the app can show its user; the mappings are
// what holds, as the process can rewrite its environment but not the kernel's list.
std::optional<codesign::SigningIdentity> verifiedProcessIdentity(int pidfd, pid_t pid);

// Whether the process of an open /proc/<pid> folder has this process's user and mount namespaces
// and its root: only then does a path name the same file for both.
bool sharesOurWorld(int processFolder);

// The variable of an environment block (NUL-separated "NAME=value" entries, as /proc/<pid>/environ
// holds it) that can change the code a process runs, or none:
// - any name that can load code and is not on the launcher's list (codesign::LoaderEnvironment),
//   whatever its value;
// - LD_LIBRARY_PATH with an entry that is not a trusted library folder (isTrustedLibraryFolder);
//   an empty entry (the current folder) or a relative one counts as untrusted.
// The folder test is given for tests; by default it is isTrustedLibraryFolder.
std::optional<std::string> refusedLoaderVariable(
    std::string_view environment, const std::function<bool(const std::string&)>& trustedFolder = {});
bool environmentLoadsForeignCode(std::string_view environment);
// Why the agent refuses this process, for the app to tell its user.
struct OwnRefusal {
    enum class Cause {
        loaderVariable,   // `detail`: the variable's name (refusedLoaderVariable)
        replacedLibrary,  // `detail`: a library a system update replaced while the process ran
        foreignCode,      // `detail`: the mapped file (refusedMappedCode)
    };
    Cause cause = Cause::loaderVariable;
    std::string detail;

    bool operator==(const OwnRefusal&) const = default;
};
// This process as the agent judges it: the environment it was started with, then its mapped code.
// None also when neither can be read. Blocking (it examines folders).
std::optional<OwnRefusal> ownRefusal();

class MountTable;

// A library folder only root can fill: an absolute path without "$" (no $ORIGIN and the like) or
// ".." parts, each of whose folders, from "/" down, exists, is owned by root, is writable by
// neither group nor others, lies on a mount whose owners the kernel keeps (not FUSE, not a mount a
// user made: MountTable::kernelKeepsOwners) and is not of the process file system (the folder
// where it is a symbolic link resolved the same way). A folder that does not exist is refused:
// something else may stand there by the time the loader looks, as an entry under /proc does once
// its process ends. Judged against this process's mounts as they are now, or against `mounts`.
bool isTrustedLibraryFolder(const std::string& folder);
bool isTrustedLibraryFolder(const std::string& folder, const MountTable& mounts);

// Asks the kernel to attach the sender's credentials (and pidfd, where supported) to every
// message this socket receives.
void requestSenderCredentials(int socket);

struct ReceivedMessage {
    std::size_t length = 0;       // the message's real length, even when longer than the buffer
    std::string bytes;            // at most the buffer size
    std::optional<pid_t> senderPid;
    std::optional<uid_t> senderUid;
    int senderPidfd = -1;         // owned by the message: closed with it unless taken (set to -1)

    ReceivedMessage() = default;
    ReceivedMessage(ReceivedMessage&& other) noexcept;
    ReceivedMessage& operator=(ReceivedMessage&& other) noexcept;
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;
    ~ReceivedMessage();
};
// One message (close-on-exec for passed descriptors). Returns none on error; length 0 means the
// peer closed the connection.
std::optional<ReceivedMessage> receiveMessage(int socket, std::size_t bufferSize);

bool sendMessage(int socket, std::string_view message);

// The peer of one connection, checked at every message. A message is admitted only when the
// kernel names its sender (SO_PASSCRED) as the pinned process of the same user and that process
// satisfies the requirement at this moment. With `refuseQueued`, also only when nothing else
// waits behind the message: the client's exchange is strictly one request, one reply, so a reply
// already queued behind another was sent before the check and may come from code the agent's
// process ran before it executed the signed program. (The agent needs no such rule: it opens a
// connection only on its nonce coming back, which proves the sender spoke after the check.)
class PeerGuard {
public:
    // `pinned`: the process the connection belongs to (the agent's connecting client); none: the
    // sender of the first admitted message (the client's agent). Takes ownership of `pidfd`.
    PeerGuard(codesign::Requirement requirement, std::optional<pid_t> pinned = std::nullopt, int pidfd = -1,
              bool refuseQueued = true);
    ~PeerGuard();
    PeerGuard(const PeerGuard&) = delete;
    PeerGuard& operator=(const PeerGuard&) = delete;

    // Closes the message's sender pidfd, if any.
    bool admit(int socket, ReceivedMessage& message);

private:
    codesign::Requirement m_requirement;
    std::optional<pid_t> m_pid;
    int m_pidfd = -1;
    bool m_refuseQueued = true;
};

} // namespace brevold::UsageAgent
