// Shows the update and statistics sections in a window, driven by a scripted service:
//   distribution-settings-host [idle|checking|none|latest|system|available|failed|downloading|saved|savefailed] [en]
// A test program: it is not part of the app.

#include "core/text/BVLanguage.h"
#include "app/distribution/AppDistributionSettings.h"
#include "app/distribution/model/AppDistribution.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

using namespace brevold;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Without an argument the window shows the sections before any check.
    const QString state = args.value(1, QStringLiteral("idle"));
    QTemporaryDir dir;
    Defaults defaults(QDir(dir.path()).filePath(QStringLiteral("defaults.json")));
    // The language goes into the standard store, not the temporary one, and is set before the
    // sections are created.
    if (args.value(2) == QLatin1String("en"))
        Defaults::standard().setValue(BVLanguage::defaultsKey, QStringLiteral("english"));

    std::function<void(DistributionOutcome)> pending;
    AppDistributionServices s;
    s.defaults = &defaults;
    s.now = [] { return QDateTime::currentDateTimeUtc(); };
    s.base = QUrl(QStringLiteral("https://updates.brevold.test"));
    // Keeps only the feed's callback; an activity record would stay unanswered.
    s.fetch = [&](const DistributionRequest& r, qint64, QObject*, std::function<void(DistributionOutcome)> done) {
        if (r.method == "GET")
            pending = std::move(done);
        return HttpCall();
    };
    // Build 1 and version 0.1 are lower than the 42 and 1.4 of the release downloaded below.
    s.installedBuild = 1;
    s.installedVersion = QStringLiteral("0.1");
    s.system = {12, 0, 0};
    // In the savefailed state the failure is reported at once, before this call returns. In other
    // states the callback is dropped, so the download stays in progress for as long as the window
    // is open.
    s.download = [&](const SignedAppRelease&, QObject*, std::function<void(DistributionOutcome)> done) {
        if (state == QLatin1String("savefailed")) {
            DistributionOutcome failed;
            failed.error = DistributionError::authentication;
            done(failed);
        }
        return HttpCall();
    };
    s.chooseDestination = [&](const QString& name) -> std::optional<QString> { return QDir(dir.path()).filePath(name); };
    AppDistribution service(s);

    // Declared after the service so that the window, which owns both sections, is destroyed before
    // the service they refer to.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* update = new AppUpdateSettings(service, defaults, &window);
    auto* statistics = new AppStatisticsSettings(service, defaults, &window);
    layout->addWidget(update);
    layout->addWidget(statistics);
    layout->addStretch(1);
    window.resize(560, 640);

    auto answer = [&](int status, const QByteArray& body = {}) {
        DistributionOutcome outcome;
        outcome.reply.status = status;
        outcome.reply.body = body;
        // The callback is taken out before it runs, so a request started from inside it is kept
        // and not overwritten.
        if (pending)
            std::exchange(pending, nullptr)(outcome);
    };
    // Must come before answer(), which does nothing without a pending request. The checking state
    // stops here and leaves the request open.
    if (state != QLatin1String("idle"))
        service.checkForUpdates(true);
    if (state == QLatin1String("none"))
        answer(204);
    else if (state == QLatin1String("failed"))
        answer(500);
    else if (state == QLatin1String("downloading") || state == QLatin1String("savefailed"))
        service.download({1, QStringLiteral("1.4"), 42, QStringLiteral("12.0"), QStringLiteral("/releases/brevold/Brevold-1.4.zip"),
                          QString(64, u'a')});
    if (state == QLatin1String("details") || state == QLatin1String("idle"))
        statistics->disclosure()->click();
    // Shown last, so the window first appears in the requested state.
    window.show();
    return app.exec();
}
