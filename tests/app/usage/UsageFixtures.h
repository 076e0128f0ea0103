#pragma once

// Shared pieces of the usage monitor's tests and renders: one QApplication, waiting for a state,
// stores over a private defaults store and hand-driven clocks, and scripted tool replies.

#include "core/text/BVLanguage.h"
#include "app/usage/model/BundledUsageService.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <map>
#include <set>
#include <tuple>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

namespace brevold::usage_fixtures {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "usage_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QCoreApplication::instance() ? nullptr : new QApplication(argc, argv);
    return app ? *app : *static_cast<QApplication*>(QCoreApplication::instance());
}

// Runs the event loop until `done` holds (at most `limitMs` of real time).
template <typename Pred> bool processUntil(Pred done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void processPending() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A fresh in-memory standard defaults store in the given language.
inline std::shared_ptr<Defaults> freshDefaults(BVLanguage language = BVLanguage::korean) {
    auto defaults = std::make_shared<Defaults>(QString());
    defaults->setValue(BVLanguage::defaultsKey, language.rawValue());
    Defaults::setStandard(defaults);
    return defaults;
}

// Replies of the provider tools by tool file name; a missing name fails as invalidResponse.
class ScriptedAgent {
public:
    void reply(const std::string& tool, const std::string& bytes) {
        std::lock_guard lock(m_mutex);
        m_replies[tool] = bytes;
    }
    void fail(const std::string& tool) {
        std::lock_guard lock(m_mutex);
        m_replies.erase(tool);
    }
    int calls(const std::string& tool) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_calls.find(tool);
        return it == m_calls.end() ? 0 : it->second;
    }
    UsageAgentAccess access() {
        UsageAgentAccess access;
        access.scriptedRead = [this](const std::filesystem::path& helper, std::int64_t maximumBytes,
                                     const std::shared_ptr<UsageAgent::Cancellation>&) {
            std::lock_guard lock(m_mutex);
            const std::string tool = helper.filename().string();
            ++m_calls[tool];
            UsageAgent::ReadResult result;
            const auto it = m_replies.find(tool);
            if (it == m_replies.end() || it->second.empty() || static_cast<std::int64_t>(it->second.size()) > maximumBytes)
                result.failure = UsageAgent::QueryFailure::invalidResponse;
            else
                result.bytes = it->second;
            return result;
        };
        return access;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_replies;
    std::map<std::string, int> m_calls;
};

// Three stores and a background service over one private defaults store and scripted replies;
// every tool counts as present unless switched off.
struct ScriptedStores {
    explicit ScriptedStores(double now, BVLanguage language = BVLanguage::korean)
        : defaults(freshDefaults(language)), wall(now), continuous(1000) {
        auto lookup = [this](const char* tool) {
            return [this, tool]() -> std::optional<std::filesystem::path> {
                if (missingTools.count(tool))
                    return std::nullopt;
                return std::filesystem::path("/bundle/MacOS") / tool;
            };
        };
        claude = std::make_unique<ClaudeUsageStore>(defaults.get(), lookup("claude-tally"), agent.access(), &continuous, &wall);
        antigravity = std::make_unique<AntigravityUsageStore>(defaults.get(), lookup("agy-tally"), agent.access(),
                                                              &continuous, &wall);
        CodexUsageStore::Environment codexEnvironment;
        codexEnvironment.defaults = defaults.get();
        codexEnvironment.findHelper = lookup("codex-tally");
        codexEnvironment.access = agent.access();
        codexEnvironment.continuous = &continuous;
        codexEnvironment.wall = &wall;
        codex = std::make_unique<CodexUsageStore>(codexEnvironment);
        BundledUsageService::Environment serviceEnvironment;
        serviceEnvironment.defaults = defaults.get();
        serviceEnvironment.wall = &wall;
        serviceEnvironment.isAgentAvailable = [this] { return agentAnswers; };
        background = std::make_unique<BundledUsageService>(serviceEnvironment);
    }

    std::shared_ptr<Defaults> defaults;
    FakeClock wall;
    FakeClock continuous;
    ScriptedAgent agent;
    std::set<std::string> missingTools;
    bool agentAnswers = true;
    std::unique_ptr<ClaudeUsageStore> claude;
    std::unique_ptr<AntigravityUsageStore> antigravity;
    std::unique_ptr<CodexUsageStore> codex;
    std::unique_ptr<BundledUsageService> background;
};

// Sample records dated `now` (seconds since 2001).
std::string claudeRecord(double now, const std::vector<std::tuple<std::string, std::string, double>>& windows,
                         bool confirmed = true);
std::string antigravityRecord(double now,
                              const std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>>& groups);
std::string codexLiveRecord(double now, std::optional<double> fiveHourUsed, std::optional<double> weeklyUsed);

// Full readings with the longest texts the views meet: every window full, Claude's weekly model
// windows (one reset at a described time), and Antigravity groups and windows named after models.
std::string fullClaudeRecord(double now);
std::string fullAntigravityRecord(double now);

} // namespace brevold::usage_fixtures
