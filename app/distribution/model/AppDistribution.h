#pragma once

// The app's self-update service and its daily activity record. Once started it looks at the
// signed release feed about once a day (an hourly timer with a 24-hour due rule), keeps a
// one-line status, offers a newer release, and on request saves the verified ZIP package where
// the user chooses and reveals it. Nothing is ever unpacked, marked executable or run. While the
// user allows it, one pseudonymous record per UTC day goes to the same service.
//
// Main thread only. Every platform service it uses is injected, so tests drive it with a fake
// clock, transfer, timer and dialogs.

#include "app/distribution/model/AppDistributionAPI.h"
#include "app/distribution/model/DistributionHTTP.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace brevold {

class Defaults;

namespace DistributionKeys {
inline const QString automaticChecks = QStringLiteral("distributionAutomaticChecks");
inline const QString lastCheck = QStringLiteral("distributionLastCheck");
inline const QString highestBuild = QStringLiteral("distributionHighestBuild");
inline const QString offeredBuild = QStringLiteral("distributionOfferedBuild");
inline const QString offeredAt = QStringLiteral("distributionOfferedAt");
inline const QString shareStatistics = QStringLiteral("distributionShareStatistics");
inline const QString activityDay = QStringLiteral("distributionActivityDay");
inline const QString activityAttemptDay = QStringLiteral("distributionActivityAttemptDay");
inline const QString installAcknowledged = QStringLiteral("distributionInstallAcknowledged");
inline const QString activitySecret = QStringLiteral("distributionActivitySecret");
} // namespace DistributionKeys

struct AppDistributionServices {
    using Fetch = std::function<HttpCall(const DistributionRequest&, qint64 limit, QObject* receiver,
                                         std::function<void(DistributionOutcome)> done)>;
    using Download = std::function<HttpCall(const SignedAppRelease&, QObject* receiver,
                                            std::function<void(DistributionOutcome)> done)>;

    Defaults* defaults = nullptr;
    std::function<QDateTime()> now;
    // The service's address (releases, activity and packages are below it).
    QUrl base;
    Fetch fetch;
    Download download;
    QByteArray verificationKey;
    qint64 installedBuild = 0;
    QString installedVersion = QStringLiteral("0");
    SystemVersion system;
    // Shows the offer for a release; the check goes on once it returns.
    std::function<void(const SignedAppRelease&)> offer;
    // Asks where to save a package (the proposed file name given); none when the user cancels.
    std::function<std::optional<QString>(const QString& proposedName)> chooseDestination;
    // Shows the saved file in the file manager.
    std::function<void(const QString& path)> reveal;
    // Shows a failure alert with the given text.
    std::function<void(const QString& text)> alert;
    // Starts the repeating hourly timer; the tick runs on the main thread for as long as `owner`
    // lives.
    std::function<void(QObject* owner, std::function<void()> tick)> startTimer;

    // The real transfer, timer, clock, bundle versions and system version; the dialogs, the
    // reveal and the offer are left for the caller.
    static AppDistributionServices standard(Defaults& defaults);
};

class AppDistribution : public QObject {
    Q_OBJECT

public:
    explicit AppDistribution(AppDistributionServices services, QObject* parent = nullptr);
    ~AppDistribution() override;

    // The build number text of Info.json as a decimal integer ("+"/"-" allowed), else 0.
    static qint64 parseBuild(const QString& text);
    // The system version from os-release text: VERSION_ID's first three numbers, missing ones 0.
    static SystemVersion parseSystemVersion(const QString& osRelease);

    void start();
    bool isStarted() const { return m_timerStarted; }
    // A release service is configured for this build (an https address with a host). Without
    // one nothing is ever checked or sent, and statistics sharing reads as off.
    bool hasService() const;
    void checkForUpdates(bool userRequested);
    // Asks for the destination, then downloads the package there.
    void download(const SignedAppRelease& release);
    bool isDue(const QString& key) const;

    bool checking() const { return m_checking; }
    const QString& statusKey() const { return m_statusKey; }
    const std::optional<QString>& statusArgument() const { return m_statusArgument; }
    // The status line as shown: empty before any check or download.
    QString statusText() const;

    void sendActivity();
    void setShareStatistics(bool enabled);
    bool sharesStatistics() const;
    bool activityRunning() const { return m_activity.has_value(); }

    // Set by the app core: called before the offer alert; the function it returns (if any) is
    // called after it.
    std::function<std::function<void()>()> beginSettingsReturn;

    const AppDistributionServices& services() const { return m_services; }

signals:
    // `checking` or the status line changed.
    void changed();

private:
    void setStatus(const QString& key, std::optional<QString> argument = std::nullopt);
    void handleFeed(const DistributionOutcome& outcome);
    void finishCheck();
    void applyStatisticsDefault();
    void saveDownloaded(const QString& destination, QByteArray body);
    void downloadFailed();

    AppDistributionServices m_services;
    bool m_checking = false;
    QString m_statusKey;
    std::optional<QString> m_statusArgument;
    bool m_userRequested = false;
    std::optional<HttpCall> m_activity;
    QUuid m_activityGeneration = QUuid::createUuid();
    bool m_timerStarted = false;
};

} // namespace brevold
