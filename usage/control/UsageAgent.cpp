/*
 * Ties each provider to its tool name, record limit and code identifier, and builds the
 * cancellation signal from an atomic flag and an eventfd. Name parsing compares against rawValue,
 * so both directions agree.
 */
#include "usage/control/UsageAgent.h"

#include "usage/control/UsageControl.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace brevold::UsageAgent {

std::optional<Provider> providerFromRawValue(std::string_view raw) {
    for (Provider p : {Provider::codex, Provider::claude, Provider::antigravity})
        if (raw == rawValue(p))
            return p;
    return std::nullopt;
}

std::string_view rawValue(Provider provider) {
    switch (provider) {
    case Provider::codex:
        return "codex-tally";
    case Provider::claude:
        return "claude-tally";
    case Provider::antigravity:
        break;
    }
    return "agy-tally";
}

std::int64_t maximumBytes(Provider provider) { return provider == Provider::antigravity ? 8192 : 4096; }

std::string helperIdentifier(Provider provider) {
    return UsageControl::setupBundleIdentifier() + "." + std::string(rawValue(provider));
}

Cancellation::Cancellation() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancellation::~Cancellation() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void Cancellation::cancel() {
    // Only the first call goes on to write. The flag is set before the descriptor turns readable,
    // so a poller woken by it finds isCancelled() true.
    if (m_cancelled.exchange(true))
        return;
    const std::uint64_t one = 1;
    if (m_fd >= 0)
        (void)!::write(m_fd, &one, sizeof one);
}

} // namespace brevold::UsageAgent
