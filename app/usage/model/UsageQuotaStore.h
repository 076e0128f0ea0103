#pragma once

#include "app/usage/model/ClaudeUsageResponse.h"
#include "app/usage/model/UsageAgentAccess.h"
#include "usage/agy-tally/AntigravityUsageResponse.h"

#include "app/usage/model/UsageMainThread.h"

#include "platform/clock/LentClock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace brevold {

class Clock;
class Defaults;

// Why the last query of the Claude or Antigravity store gave no usable quota.
// `agentNotRunning`: no usage agent took the query, and starting it again failed.
enum class UsageQuotaProblem { helperUnavailable, cliUnavailable, signedOut, noQuota, unavailable, agentNotRunning };

// What the two quota stores share: the switch, the tool check, the query state and the change
// notice. Main thread only.
class UsageQuotaStoreBase : public QObject {
    Q_OBJECT

public:
    using Problem = UsageQuotaProblem;

    bool isEnabled() const { return m_isEnabled; }
    bool hasHelper() const { return m_hasHelper; }
    bool isRefreshing() const { return m_isRefreshing; }
    std::optional<Problem> problem() const { return m_problem; }
    // The problem's Korean text (looked up by whoever shows it).
    virtual QString message(Problem problem) const = 0;
    std::optional<double> lastAttempt() const { return m_lastAttempt; }

    void updateHelperAvailability();
    // Switches the provider on when its tool exists; `refresh` asks for a query at once.
    void enable(bool refresh);
    // Switches it off and forgets everything, the running query included.
    void disable();
    void refresh();
    // refresh() unless the last query started less than 60 s ago.
    void refreshIfStale();

signals:
    // Queued after every change of a published value (several changes give one notice).
    void changed();

protected:
    struct Traits {
        QString enableKey;
        const char* toolName;
        std::int64_t maximumBytes;
        bool resetsAttemptWhenHelperChanges;  // Claude
        bool checksHelperBeforeStaleTest;     // Claude
        bool skipsRepeatedHelperProblem;      // Claude
    };
    struct Environment {
        Defaults* defaults;
        HelperLookup findHelper;
        UsageAgentAccess access;
        const Clock* continuous;
        const Clock* wall;
    };

    UsageQuotaStoreBase(Traits traits, Environment environment, QObject* parent);

    // Starts the query of the tool on a worker; its end comes back through finishQuery.
    virtual void startQuery(const std::filesystem::path& helper, std::shared_ptr<UsageAgent::Cancellation> token) = 0;
    // Back on the main thread, for the query started with `token`: the accepted record's status
    // (the records share their case order: available, signedOut, noQuota, cliUnavailable,
    // unavailable), none for a failed query. `takeQuota` installs the record's quota.
    void finishQuery(const std::shared_ptr<UsageAgent::Cancellation>& token, std::optional<int> acceptedStatus,
                     const std::function<void()>& takeQuota, bool agentNotRunning = false);
    // A query that found no agent running: the agent is started again and the query made once
    // more with the same token (true), or the query is over (false).
    bool startAgentAndQueryAgain(const std::shared_ptr<UsageAgent::Cancellation>& token,
                                 const std::filesystem::path& helper);
    virtual void clearQuota() = 0;
    virtual bool holdsQuota() const = 0;
    template <typename Response, typename Quota>
    void queryTool(const std::filesystem::path& helper, std::shared_ptr<UsageAgent::Cancellation> token,
                   bool (*accepts)(const Response&, double), std::optional<Quota>* lastQuota);

    void notifyChanged();
    const Environment& environment() const { return m_environment; }
    const Traits& traits() const { return m_traits; }

private:
    bool helperFound() const;

    Traits m_traits;
    Environment m_environment;
    // The wall clock as the workers read it: revoked when the store goes.
    LentClockHandle m_lentWall;
    bool m_isEnabled = false;
    bool m_hasHelper = false;
    bool m_isRefreshing = false;
    std::optional<Problem> m_problem;
    std::shared_ptr<UsageAgent::Cancellation> m_refreshTask;
    std::shared_ptr<UsageAgent::Cancellation> m_agentStartedFor;  // the refresh that started the agent again
    std::optional<double> m_lastAttempt;
    QueuedNotice m_notice{this, [this] { emit changed(); }};
};

// The last accepted Antigravity quota with its problem.
class AntigravityUsageStore final : public UsageQuotaStoreBase {
    Q_OBJECT

public:
    static inline const QString enableKey = QStringLiteral("antigravityQuotaEnabled");

    // Null clocks and defaults mean the system's clocks and the standard defaults; an empty
    // lookup finds agy-tally in the bundle through `access`.
    explicit AntigravityUsageStore(Defaults* defaults = nullptr, HelperLookup findHelper = {},
                                   UsageAgentAccess access = {}, const Clock* continuous = nullptr,
                                   const Clock* wall = nullptr, QObject* parent = nullptr);

    static bool isConfigured(const Defaults& defaults);
    const std::optional<AntigravityQuota>& lastQuota() const { return m_lastQuota; }
    QString message(Problem problem) const override;

    // The app's acceptance of a decoded record (all or nothing).
    static bool accepts(const AntigravityUsageResponse& response, double now);

private:
    void startQuery(const std::filesystem::path& helper, std::shared_ptr<UsageAgent::Cancellation> token) override;
    void clearQuota() override { m_lastQuota.reset(); }
    bool holdsQuota() const override { return m_lastQuota.has_value(); }

    std::optional<AntigravityQuota> m_lastQuota;
};

// The last accepted Claude quota with its problem.
class ClaudeUsageStore final : public UsageQuotaStoreBase {
    Q_OBJECT

public:
    static inline const QString enableKey = QStringLiteral("claudeQuotaEnabled");

    explicit ClaudeUsageStore(Defaults* defaults = nullptr, HelperLookup findHelper = {}, UsageAgentAccess access = {},
                              const Clock* continuous = nullptr, const Clock* wall = nullptr, QObject* parent = nullptr);

    static bool isConfigured(const Defaults& defaults);
    const std::optional<ClaudeQuota>& lastQuota() const { return m_lastQuota; }
    QString message(Problem problem) const override;

private:
    void startQuery(const std::filesystem::path& helper, std::shared_ptr<UsageAgent::Cancellation> token) override;
    void clearQuota() override { m_lastQuota.reset(); }
    bool holdsQuota() const override { return m_lastQuota.has_value(); }

    std::optional<ClaudeQuota> m_lastQuota;
};

} // namespace brevold
