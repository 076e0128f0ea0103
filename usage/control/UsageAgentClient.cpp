#include "usage/control/UsageAgentClient.h"

#include "platform/bundle/Bundle.h"
#include "usage/control/UniqueFd.h"
#include "usage/control/UsageControl.h"

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brevold::UsageAgent {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string lexical(const std::filesystem::path& path) { return path.lexically_normal().string(); }

} // namespace

std::optional<std::filesystem::path> bundledHelperURL(std::string_view name, const ClientOptions& options) {
    if (!providerFromRawValue(name))
        return std::nullopt;
    std::filesystem::path bundlePath;
    if (options.mainBundlePath) {
        bundlePath = *options.mainBundlePath;
    } else {
        const auto bundle = Bundle::main();
        if (!bundle)
            return std::nullopt;
        bundlePath = bundle->bundlePath();
    }
    const auto url = UsageControl::loginItemURL(bundlePath) / "Contents" / "MacOS" / std::string(name);
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(url.c_str(), X_OK) != 0)
        return std::nullopt;
    return url;
}

ReadResult read(const std::filesystem::path& helper, std::int64_t maximumBytes,
                const std::shared_ptr<Cancellation>& cancellation, const ClientOptions& options) {
    const auto provider = providerFromRawValue(helper.filename().string());
    if (!provider)
        return {std::nullopt, QueryFailure::invalidResponse};
    const auto bundled = bundledHelperURL(rawValue(*provider), options);
    if (!bundled || lexical(*bundled) != lexical(helper))
        return {std::nullopt, QueryFailure::invalidResponse};
    const std::string identifier =
        options.agentIdentifier.empty() ? UsageControl::agentIdentifier() : options.agentIdentifier;
    return query(provider, maximumBytes, UsageControl::requirement(identifier), cancellation, options);
}

bool isAvailable(const std::shared_ptr<Cancellation>& cancellation, const ClientOptions& options) {
    const std::string identifier =
        options.agentIdentifier.empty() ? UsageControl::agentIdentifier() : options.agentIdentifier;
    return query(std::nullopt, 1, UsageControl::requirement(identifier), cancellation, options).ok();
}

namespace {

// One connection and its exchange: the result, or none when the agent did not take the
// connection (no socket yet, the socket of an agent that ended, or a connection closed before
// the agent said its version), which is worth another attempt. `closedUnanswered` tells that the
// agent ended the connection after the quota request without an answer (it gave the place to
// another client, or it was stopping). `nobodyListens` tells that no process listens on the
// socket's place (no folder, no socket, or one whose agent is gone).
std::optional<ReadResult> exchange(std::optional<Provider> provider, std::int64_t maximumBytes,
                                   const codesign::Requirement& requirement, const std::shared_ptr<Cancellation>& cancellation,
                                   const Endpoint& endpoint, SteadyClock::time_point deadline, bool& closedUnanswered,
                                   bool& nobodyListens) {
    closedUnanswered = false;
    nobodyListens = false;
    const ReadResult invalid{std::nullopt, QueryFailure::invalidResponse};
    // A connection that cannot be made counts as an invalidated one.
    if (!endpoint.isPrivate()) {
        nobodyListens = errno == ENOENT;
        return errno == ENOENT ? std::nullopt : std::optional<ReadResult>(invalid);
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return invalid;
    requestSenderCredentials(socket.get());
    int folderFd = -1;
    const auto address = socketAddress(endpoint, folderFd);
    const UniqueFd folder(folderFd);
    if (!address)
        return invalid;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        nobodyListens = errno == ECONNREFUSED || errno == ENOENT;
        if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN)
            return std::nullopt;
        return invalid;
    }

    // The agent speaks first, once it has checked us.

    // The agent is the sender of the first message (with socket activation the connection's own
    // peer credentials name the service manager, not the agent).
    PeerGuard agent(requirement);
    enum class Stage { hello, version, quota } stage = Stage::hello;
    const std::size_t replyBuffer =
        static_cast<std::size_t>(std::clamp<std::int64_t>(maximumBytes, 16, 1 << 20)) + 3;
    for (;;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (remaining <= 0)
            return ReadResult{std::nullopt, QueryFailure::timeout};
        struct pollfd fds[2] = {{socket.get(), POLLIN, 0}, {cancellation ? cancellation->waitDescriptor() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(remaining, 60'000)));
        if (ready < 0 && errno != EINTR)
            return invalid;
        if (cancellation && cancellation->isCancelled())
            return ReadResult{std::nullopt, QueryFailure::cancelled};
        if (ready <= 0)
            continue;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        auto message = receiveMessage(socket.get(), replyBuffer);
        if (!message) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            closedUnanswered = stage == Stage::quota && errno == ECONNRESET;
            return invalid;
        }
        if (message->length == 0) {
            // Closed before it said its version: an agent that was ending, whose successor
            // may be starting.
            if (stage != Stage::quota)
                return std::nullopt;
            closedUnanswered = true;
            return invalid;
        }
        if (!agent.admit(socket.get(), *message))
            return invalid;
        if (message->length > message->bytes.size())
            return invalid;
        if (stage == Stage::hello) {
            // The nonce goes back at once, then the version request.
            const auto nonce = wire::parseHello(message->bytes);
            if (!nonce || !sendMessage(socket.get(), wire::hello(*nonce)) ||
                !sendMessage(socket.get(), wire::versionRequest()))
                return invalid;
            stage = Stage::version;
            continue;
        }
        if (stage == Stage::version) {
            const auto version = wire::parseVersionReply(message->bytes);
            if (!version || *version != serviceVersion)
                return invalid;
            if (!provider)
                return ReadResult{std::string(1, '\1'), std::nullopt};
            if (!sendMessage(socket.get(), wire::quotaRequest(rawValue(*provider))))
                return invalid;
            stage = Stage::quota;
            continue;
        }
        const auto reply = wire::parseQuotaReply(message->bytes);
        if (!reply.valid || !reply.record || reply.record->empty() ||
            static_cast<std::int64_t>(reply.record->size()) > maximumBytes)
            return invalid;
        return ReadResult{std::move(reply.record), std::nullopt};
    }
}

} // namespace

ReadResult query(std::optional<Provider> provider, std::int64_t maximumBytes, const std::string& requirementText,
                 const std::shared_ptr<Cancellation>& cancellation, const ClientOptions& options) {
    const ReadResult invalid{std::nullopt, QueryFailure::invalidResponse};
    if (cancellation && cancellation->isCancelled())
        return {std::nullopt, QueryFailure::cancelled};
    const auto requirement = codesign::Requirement::compile(requirementText);
    const auto endpoint = options.endpoint ? options.endpoint : Endpoint::standard();
    if (!requirement || !endpoint)
        return invalid;

    const double limit = provider ? options.readTimeLimit : options.availabilityTimeLimit;
    const auto start = SteadyClock::now();
    const auto deadline = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(limit));
    // The agent's status turns enabled as the agent is started, and the first reading follows at
    // once: a connection it does not take yet is tried again for a moment.
    const auto connectDeadline = std::min(
        deadline, start + std::chrono::duration_cast<SteadyClock::duration>(
                              std::chrono::duration<double>(std::max(options.connectWindow, 0.0))));
    int pause = 5;
    bool retried = false;
    for (;;) {
        bool closedUnanswered = false, nobodyListens = false;
        auto result =
            exchange(provider, maximumBytes, *requirement, cancellation, *endpoint, deadline, closedUnanswered, nobodyListens);
        // A quota request the agent dropped unanswered is asked once more on a new connection,
        // within the same time limit; the agent cancelled the first run when it closed.
        if (result && closedUnanswered && !retried && SteadyClock::now() < deadline) {
            retried = true;
            continue;
        }
        if (result)
            return std::move(*result);
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(connectDeadline - SteadyClock::now()).count();
        if (remaining <= 0)
            return nobodyListens ? ReadResult{std::nullopt, QueryFailure::agentNotRunning} : invalid;
        struct pollfd fd {cancellation ? cancellation->waitDescriptor() : -1, POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(remaining, pause)));
        if (cancellation && cancellation->isCancelled())
            return {std::nullopt, QueryFailure::cancelled};
        pause = std::min(pause * 2, 100);
    }
}

} // namespace brevold::UsageAgent
