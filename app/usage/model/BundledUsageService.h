#pragma once

#include "usage/control/AgentChannel.h"
#include "usage/control/UsageControl.h"

#include "app/usage/model/UsageMainThread.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevold {

class Clock;
class Defaults;

// The app's switch for the background usage agent: it asks the login item "Brevold Usage" to
// register or unregister the agent through a request file in the shared container, waits for
// its answer and remembers the agent's last known status across launches. Main thread only.
class BundledUsageService : public QObject {
    Q_OBJECT

public:
    using Status = UsageControl::Status;

    static inline const QString statusKey = QStringLiteral("bundledUsageServiceStatus");
    static constexpr int answerReads = 80;
    static constexpr int answerIntervalMs = 100;

    struct Environment {
        Defaults* defaults = nullptr;                             // standard defaults when null
        std::optional<std::string> mainBundleIdentifier;           // of the running app
        std::optional<std::filesystem::path> mainBundlePath;
        std::function<std::optional<std::filesystem::path>()> container;  // UsageControl::containerURL
        std::function<bool()> isAgentAvailable;                   // blocking; run on a worker
        // Why the agent refuses this app (UsageAgent::ownRefusal), or none; blocking (it examines
        // folders).
        std::function<std::optional<UsageAgent::OwnRefusal>()> agentRefusal;
        const Clock* wall = nullptr;                              // issue times
        std::function<void()> openLoginItemsSettings;
        // The product's: the running bundle, the standard container and agent socket.
        static Environment standard();
    };

    explicit BundledUsageService(Environment environment, QObject* parent = nullptr);
    ~BundledUsageService() override;

    // The process's instance, made with the standard environment on first use.
    static BundledUsageService& shared();

    Status status() const { return m_status; }
    bool isChanging() const { return m_isChanging; }
    bool isChecking() const { return m_checking; }
    // The last check found an agent that refuses this app (see message()).
    bool agentRefusesApp() const { return m_agentRefusal.has_value(); }
    // The status line (already looked up), or none.
    std::optional<QString> message() const;

    void setEnabled(bool enabled);
    void refreshStatus();
    // A read found no agent running although it is switched on (it ended, was killed or
    // crashed): the login item registers it again, which starts it, as a switch run does. One run
    // serves every caller that asks meanwhile; `done` learns, on the main thread, whether the agent
    // is enabled afterwards. An agent that is not switched on (disabled, failed, awaiting approval)
    // is not started: `done` gets false at once.
    void startAgentAgain(std::function<void(bool)> done);
    void openLoginItemsSettings();

signals:
    void changed();
    // Every stored status, in order (the app refreshes the stores when it becomes `enabled`).
    void statusStored(UsageControl::Status status);

private:
    struct Run;
    void store(Status status);
    void finishRun(Status status);
    void answerAgentWaiters();
    void readAnswer();
    void notifyChanged();

    Environment m_environment;
    Status m_status = Status::disabled;
    bool m_isChanging = false;
    bool m_checking = false;
    std::shared_ptr<Run> m_run;
    std::optional<UsageAgent::OwnRefusal> m_agentRefusal;  // found by the last check that got no answer
    QTimer m_pollTimer;
    std::uint64_t m_runGeneration = 0;
    bool m_approvalRetried = false;  // a check found no agent while awaiting approval: asked once
    std::vector<std::function<void(bool)>> m_agentWaiters;  // startAgentAgain callers, answered when the run ends
    QueuedNotice m_notice{this, [this] { emit changed(); }};
};

} // namespace brevold
