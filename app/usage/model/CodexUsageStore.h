#pragma once

#include "app/usage/model/CodexUsageAppServer.h"
#include "app/usage/model/CodexUsageReader.h"
#include "app/usage/model/CodexUsageRecords.h"
#include "app/usage/model/UsageAgentAccess.h"

#include <QByteArray>
#include "app/usage/model/UsageMainThread.h"

#include "platform/clock/LentClock.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace brevold {

class Clock;
class Defaults;

// The folder chooser the Codex store opens to connect a `sessions` folder. The widget layer
// provides the real one (a directory dialog); tests give a scripted one.
class CodexFolderPanel {
public:
    virtual ~CodexFolderPanel() = default;
    // Shows the panel, as a sheet on `window` when that is given and visible; `completion` runs
    // once on the main thread with the chosen folder, or none when the user cancelled.
    virtual void begin(QObject* window, const QString& title, const QString& message, const QString& prompt,
                       const std::optional<std::filesystem::path>& startFolder,
                       std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
    // Closes the panel without a choice; the completion does not run afterwards.
    virtual void cancel() = 0;
};
using CodexFolderPanelFactory = std::function<std::shared_ptr<CodexFolderPanel>()>;

// The user's Codex plan usage from two sources: live through the agent (codex-tally), then the
// Codex session logs of a connected folder. Keeps the last good reading and marks it with a
// warning when a later read fails. Main thread only.
class CodexUsageStore : public QObject {
    Q_OBJECT

public:
    enum class Source { appServer, sessions };

    static inline const QString liveEnabledKey = QStringLiteral("codexUsageLiveEnabled");
    static inline const QString bookmarkKey = QStringLiteral("codexUsageSessionsBookmark");

    struct Environment {
        Defaults* defaults = nullptr;            // standard defaults when null
        HelperLookup findHelper;                 // codex-tally in the bundle when empty
        UsageAgentAccess access;
        const Clock* continuous = nullptr;       // system clocks when null
        const Clock* wall = nullptr;
        CodexFolderPanelFactory folderPanel;     // no panel when empty
        std::function<std::optional<std::filesystem::path>()> homeFolder;  // the account's home by default
    };

    // The product's: standard defaults, codex-tally in the running bundle, the system clocks.
    explicit CodexUsageStore(QObject* parent = nullptr);
    explicit CodexUsageStore(Environment environment, QObject* parent = nullptr);
    ~CodexUsageStore() override;

    static bool isConfigured(const Defaults& defaults, const UsageAgentAccess& access = {});

    const CodexUsageState& state() const { return m_state; }
    bool hasLiveHelper() const { return m_hasLiveHelper; }
    bool isLiveEnabled() const { return m_isLiveEnabled; }
    std::optional<Source> source() const { return m_source; }

    bool hasSessionsFolder() const { return m_bookmark.has_value(); }
    bool isRefreshing() const { return m_refreshTask != nullptr; }
    bool isConfigured() const;
    // Untranslated: "Codex App Server", "Codex 세션 기록" or "연결되지 않음".
    QString sourceTitle() const;
    bool isFolderPanelOpen() const { return m_folderPanel != nullptr; }

    void updateLiveHelperAvailability();
    void refresh();
    void refreshIfStale();
    void setLiveEnabled(bool enabled, bool refreshAfterChange);
    // `beginSettingsReturn` may hand back an action to run when the panel closes.
    void chooseSessionsFolder(QObject* window, const std::function<std::function<void()>()>& beginSettingsReturn = {});
    void connectSessionsFolder(const std::filesystem::path& folder);
    void disconnectSessionsFolder();

    // The last completed session-log pass (tests).
    CodexUsageReader& reader() { return *m_reader; }
    // When the last refresh or failed folder connection happened (tests); -1 when never.
    double lastAttemptForTesting() const { return m_lastAttempt.value_or(-1); }

signals:
    void changed();

private:
    struct Task {
        std::shared_ptr<UsageAgent::Cancellation> agent = UsageAgent::Cancellation::make();
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
        std::optional<std::filesystem::path> liveURL;
        std::optional<QByteArray> bookmark;
        QString liveProblem;
        bool agentStarted = false;  // the agent was found not running and started again
        void cancel() {
            cancelled->store(true);
            agent->cancel();
        }
    };

    void updateSource();
    void resetReading();
    void showProblem(const QString& text, Source source);
    void apply(const std::optional<CodexUsageMeasurement>& measurement, Source source);
    void setState(const CodexUsageState& state);
    void notifyChanged();
    double wallNow() const;

    void startLiveRead(const std::shared_ptr<Task>& task);
    void liveFinished(const std::shared_ptr<Task>& task, const CodexUsageAppServer::ReadOutcome& outcome);
    void readSessions(const std::shared_ptr<Task>& task);
    void sessionsFinished(const std::shared_ptr<Task>& task, const CodexUsageReader::Result& result);
    void connectChecked(const std::filesystem::path& folder, const std::optional<QByteArray>& bookmark,
                        const std::optional<QString>& failure);

    Environment m_environment;
    // The wall clock as the workers read it: revoked when the store goes.
    std::unique_ptr<LentClockHandle> m_lentWall;
    CodexUsageState m_state = CodexUsageState::disconnected();
    bool m_hasLiveHelper = false;
    bool m_isLiveEnabled = false;
    std::optional<Source> m_source;
    std::shared_ptr<CodexUsageReader> m_reader = std::make_shared<CodexUsageReader>();
    std::optional<QByteArray> m_bookmark;
    std::shared_ptr<CodexFolderPanel> m_folderPanel;
    std::shared_ptr<Task> m_refreshTask;
    std::optional<double> m_lastAttempt;
    std::optional<CodexUsageMeasurement> m_measurement;
    std::optional<QString> m_readWarning;
    bool m_requiresLiveSignIn = false;
    QueuedNotice m_notice{this, [this] { emit changed(); }};
};

} // namespace brevold
