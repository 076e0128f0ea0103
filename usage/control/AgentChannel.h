#pragma once

#include "platform/codesign/CodeSignature.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

// The agent's socket: where it lies, what travels over it and how each side identifies the
// process at the other end. A SOCK_SEQPACKET socket keeps message boundaries, so every request
// and every reply is one message.
namespace brevold::UsageAgent {

// The folder that holds the agent's socket and lock, private to the user (0700).
struct Endpoint {
    std::filesystem::path directory;

    std::filesystem::path socketPath() const { return directory / "agent.sock"; }
    std::filesystem::path lockPath() const { return directory / "agent.lock"; }

    // $XDG_RUNTIME_DIR/<service name>, or /tmp/<service name>-<uid> without a runtime folder.
    static std::optional<Endpoint> standard();
    // Creates the folder (0700) when missing and checks it.
    bool prepare() const;
    // A real folder (not a link) of the effective user, without group or other permissions.
    bool isPrivate() const;
};

namespace wire {
// Requests: "V" (version) or "Q" + tool name. Replies: "V" + signed 64-bit little-endian
// version, or "Q" + 0 (nil) or "Q" + 1 + the record.
inline constexpr std::size_t maximumRequestBytes = 64;
inline constexpr char versionOpcode = 'V';
inline constexpr char quotaOpcode = 'Q';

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

// The signature of a live process: /proc/<pid>/exe opened and verified through that descriptor,
// then the pidfd confirmed to still name a running process (so the pid was not reused).
std::optional<codesign::SigningIdentity> verifiedProcessIdentity(int pidfd, pid_t pid);

// Asks the kernel to attach the sender's credentials (and pidfd, where supported) to every
// message this socket receives.
void requestSenderCredentials(int socket);

struct ReceivedMessage {
    std::size_t length = 0;       // the message's real length, even when longer than the buffer
    std::string bytes;            // at most the buffer size
    std::optional<pid_t> senderPid;
    std::optional<uid_t> senderUid;
    int senderPidfd = -1;         // owned by the receiver; close it
};
// One message (close-on-exec for passed descriptors). Returns none on error; length 0 means the
// peer closed the connection.
std::optional<ReceivedMessage> receiveMessage(int socket, std::size_t bufferSize);

bool sendMessage(int socket, std::string_view message);

} // namespace brevold::UsageAgent
