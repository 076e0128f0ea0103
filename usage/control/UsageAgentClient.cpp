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

ReadResult query(std::optional<Provider> provider, std::int64_t maximumBytes, const std::string& requirementText,
                 const std::shared_ptr<Cancellation>& cancellation, const ClientOptions& options) {
    const ReadResult invalid{std::nullopt, QueryFailure::invalidResponse};
    if (cancellation && cancellation->isCancelled())
        return {std::nullopt, QueryFailure::cancelled};
    const auto requirement = codesign::Requirement::compile(requirementText);
    const auto endpoint = options.endpoint ? options.endpoint : Endpoint::standard();
    if (!requirement || !endpoint)
        return invalid;

    // A connection that cannot be made counts as an invalidated one.
    if (!endpoint->isPrivate())
        return invalid;
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return invalid;
    requestSenderCredentials(socket.get());
    int folderFd = -1;
    const auto address = socketAddress(*endpoint, folderFd);
    const UniqueFd folder(folderFd);
    if (!address || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return invalid;

    // Both limits count from the connection; the agent speaks first, once it has checked us.
    const double limit = provider ? options.readTimeLimit : options.availabilityTimeLimit;
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(limit));

    // The agent is the sender of the first message (with socket activation the connection's own
    // peer credentials name the service manager, not the agent).
    PeerGuard agent(*requirement);
    enum class Stage { hello, version, quota } stage = Stage::hello;
    const std::size_t replyBuffer =
        static_cast<std::size_t>(std::clamp<std::int64_t>(maximumBytes, 16, 1 << 20)) + 3;
    for (;;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (remaining <= 0)
            return {std::nullopt, QueryFailure::timeout};
        struct pollfd fds[2] = {{socket.get(), POLLIN, 0}, {cancellation ? cancellation->waitDescriptor() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(remaining, 60'000)));
        if (ready < 0 && errno != EINTR)
            return invalid;
        if (cancellation && cancellation->isCancelled())
            return {std::nullopt, QueryFailure::cancelled};
        if (ready <= 0)
            continue;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        auto message = receiveMessage(socket.get(), replyBuffer);
        if (!message) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return invalid;
        }
        if (message->length == 0) {
            if (message->senderPidfd >= 0)
                ::close(message->senderPidfd);
            return invalid;  // the agent closed the connection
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
                return {std::string(1, '\1'), std::nullopt};
            if (!sendMessage(socket.get(), wire::quotaRequest(rawValue(*provider))))
                return invalid;
            stage = Stage::quota;
            continue;
        }
        const auto reply = wire::parseQuotaReply(message->bytes);
        if (!reply.valid || !reply.record || reply.record->empty() ||
            static_cast<std::int64_t>(reply.record->size()) > maximumBytes)
            return invalid;
        return {std::move(reply.record), std::nullopt};
    }
}

} // namespace brevold::UsageAgent
