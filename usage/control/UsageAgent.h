#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The provider tools the agent may run, the protocol constants shared by the agent, its client
// and the tools, and a cancellation signal that a waiting call can poll on.
namespace brevold::UsageAgent {

enum class Provider { codex, claude, antigravity };

// Exact tool file names: "codex-tally", "claude-tally", "agy-tally"; any other text gives none.
std::optional<Provider> providerFromRawValue(std::string_view raw);
std::string_view rawValue(Provider provider);
// The largest record accepted from the tool, in bytes (4096, 4096, 8192).
std::int64_t maximumBytes(Provider provider);
// B + ".UsageSetup." + the tool's file name.
std::string helperIdentifier(Provider provider);

enum class ReadError { invalidResponse, timeout };

inline constexpr std::int64_t serviceVersion = 1;

// The 27-byte line written to every provider tool's standard input; the last byte is a line feed.
inline constexpr std::string_view lifetimeMarker = "BREVOLD-TALLY-LIFETIME-V01\n";
static_assert(lifetimeMarker.size() == 27 && lifetimeMarker.back() == '\n');

// A one-shot cancellation signal: cancel() may come from any thread; a waiting call watches
// waitDescriptor() (readable once cancelled) in its poll set.
class Cancellation {
public:
    Cancellation();
    ~Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    int waitDescriptor() const { return m_fd; }

    static std::shared_ptr<Cancellation> make() { return std::make_shared<Cancellation>(); }

private:
    int m_fd = -1;
    std::atomic<bool> m_cancelled{false};
};

} // namespace brevold::UsageAgent
