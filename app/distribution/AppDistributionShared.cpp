/*
 * Creates the process-wide distribution service on first use and supplies the dialogs that the
 * service itself leaves open. The service calls these functions during its own work: the offer
 * after a verified check, the destination panel at the start of a download, then the reveal or the
 * failure alert. The dialogs block their caller in a nested event loop, so other events are still
 * handled while one is open. The service takes the application object as its parent, so that
 * object must exist before the first call.
 */
#include "app/distribution/AppDistributionShared.h"

#include "core/text/Localization.h"
#include "app/distribution/model/AppDistribution.h"
#include "distribution/DistributionConfig.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace brevold {

namespace {

std::function<void(const QString&)>& revealer() {
    // Empty until setDistributionRevealer is called, and the reveal function below tests for that.
    static std::function<void(const QString&)> reveal;
    return reveal;
}

void presentOffer(const SignedAppRelease& release) {
    AppDistribution& service = sharedAppDistribution();
    // Both the hook and the function it returns may be empty. The returned function runs last,
    // after the alert and, if the user accepts, after the save panel, since download asks for the
    // destination before it returns.
    std::function<void()> settingsReturn = service.beginSettingsReturn ? service.beginSettingsReturn() : nullptr;
    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(localizedFormat(QStringLiteral("Brevold %@ 업데이트"), {release.version}));
    alert.setInformativeText(localized(QStringLiteral("새 버전을 다운로드할까요? 다운로드한 ZIP을 열어 앱을 교체할 수 있습니다.")));
    QPushButton* get = alert.addButton(localized(QStringLiteral("업데이트 받기…")), QMessageBox::AcceptRole);
    alert.addButton(localized(QStringLiteral("나중에")), QMessageBox::RejectRole);
    alert.setDefaultButton(get);
    QApplication::setActiveWindow(&alert);
    alert.raise();
    // The check that led here still counts as running while the alert is open, so an hourly tick
    // in the nested event loop cannot start a second one.
    alert.exec();
    if (alert.clickedButton() == get)
        service.download(release);
    if (settingsReturn)
        settingsReturn();
}

std::optional<QString> chooseDestination(const QString& proposedName) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QString path = QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(proposedName),
                                                localized(QStringLiteral("ZIP 아카이브")) + QStringLiteral(" (*.zip)"));
    if (path.isEmpty())
        return std::nullopt;
    // Adds the suffix when the user typed a name without it: "update" becomes "update.zip", while
    // "update.ZIP" stays as it is.
    if (!path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        path += QLatin1String(".zip");
    return path;
}

} // namespace

bool isReleaseBundle(const QString& bundleIdentifier) {
    // An empty configured identifier matches nothing, not even an empty bundle identifier.
    const QString release = QString::fromUtf8(distribution_config::kReleaseBundleIdentifier);
    return !release.isEmpty() && bundleIdentifier == release;
}

void setDistributionRevealer(std::function<void(const QString&)> reveal) { revealer() = std::move(reveal); }

AppDistribution& sharedAppDistribution() {
    static AppDistribution* service = [] {
        AppDistributionServices services = AppDistributionServices::standard(Defaults::standard());
        services.offer = presentOffer;
        services.chooseDestination = chooseDestination;
        // Looks up the revealer on each call instead of capturing it, so one set after the service
        // was created still takes effect.
        services.reveal = [](const QString& path) {
            if (revealer())
                revealer()(path);
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        };
        services.alert = [](const QString& text) {
            QMessageBox alert;
            alert.setIcon(QMessageBox::Warning);
            alert.setText(text);
            alert.exec();
        };
        // Kept for the life of the process, as the app's other shared services are.
        return new AppDistribution(std::move(services), qApp);
    }();
    return *service;
}

} // namespace brevold
