#include "app/main/HostAppDelegate.h"

#include "app/core/MainThread.h"
#include "app/core/NotchShelfPreferences.h"
#include "app/core/ShelfAdvancedPreferences.h"
#include "core/text/Localization.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/distribution/AppDistributionShared.h"
#include "app/distribution/model/AppDistribution.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/agenda/model/ShelfAgendaStore.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "app/weather/model/ShelfWeatherTransport.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/consent/ConsentStore.h"
#include "platform/consent/QtConsentPrompter.h"
#include "app/main/AppTrace.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/main/StatusItem.h"
#include "app/main/TrayHostProbe.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/main/UnwiredActions.h"
#include "app/files/ShelfFileBrowserPreparation.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/finder/FinderInputBridge.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/tray/FileRevealer.h"
#include "app/tray/HostSessionModel.h"
#include "app/tray/NativeActivity.h"
#include "app/tools/model/ShelfChecklistModel.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "platform/dbus/SessionMonitor.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/x11/X11ActiveWindow.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QThread>

namespace brevold {

HostAppDelegate::HostAppDelegate(Options options, QObject* parent)
    : QObject(parent),
      m_options(options),
      m_model(std::make_unique<HostSessionModel>(HostSessionModel::Environment::system())),
      m_focusTimer(Defaults::standard(), m_wall),
      m_settingsSelection(std::make_unique<HostSettingsSelection>()) {
    assertMainThread();
    watchActivation();
    makeAgendaStore();
    makeUsageStores();
    makeWeatherStore();
    installFinderInputHandler();
}

HostAppDelegate::~HostAppDelegate() {
    FinderInputBridge::configure({});
}

void HostAppDelegate::installFinderInputHandler() {
    QPointer<HostAppDelegate> self(this);
    FinderInputBridge::configure([self](const QList<QUrl>& urls, FinderInputBridge::Completion done) {
        if (!self || !self->m_model)
            return done(localized(QStringLiteral("보관함을 열 수 없습니다.")));
        // The files are checked on a worker thread: the outcome shows in the panel, and goes back
        // to the caller, once known.
        self->m_model->addFiles(std::vector<QUrl>(urls.begin(), urls.end()),
                                [self, done](const std::optional<QString>& refusal) {
                                    if (self)
                                        self->showStoredFilesOutcome(refusal);
                                    done(refusal);
                                });
    });
}

// Only the release build looks for updates by itself; any build checks when the user asks.
void HostAppDelegate::startDistribution() {
    setDistributionRevealer([revealer = makeFileManagerRevealer()](const QString& path) {
        revealer->reveal(QUrl::fromLocalFile(path));
    });
    const auto bundle = Bundle::main();
    if (!bundle || !isReleaseBundle(QString::fromStdString(bundle->bundleIdentifier())))
        return;
    AppDistribution& distribution = sharedAppDistribution();
    distribution.beginSettingsReturn = [self = QPointer<HostAppDelegate>(this)]() -> std::function<void()> {
        return self ? self->beginSettingsReturn(false) : std::function<void()>();
    };
    distribution.start();
}

void HostAppDelegate::applicationDidFinishLaunching() {
    assertMainThread();
    startDistribution();
    NotchShelfPreferences::prunePhotoFiles(Defaults::standard(), ShelfPhotoLibrary::shared(),
                                           m_model->holdsStoreLock());

    updateStatusItem();
    NotificationCenter::defaultCenter().observe(NotificationName::menuBarVisibilityDidChange, this,
                                                [this] { updateStatusItem(); });
    buildMainMenu();
    NotificationCenter::defaultCenter().observe(NotificationName::languageDidChange, this,
                                                [this] { applyLanguage(); });

    wireUsage();
    // What the launch's first frame does not need waits until it is painted (finishLaunch).
    notch().holdUntilShelfFrame();
    // Publishing on the session bus starts Qt's bus thread and waits for its connection: after
    // the frame, once the app's own name is taken (see BrevoldApp).
    notch().afterShelfFrame([] { FinderInputBridge::markLaunched(); });
    notch().afterShelfFrame([calendars = QPointer<CalendarStore>(m_calendars.get())] {
        if (calendars)
            calendars->probe();
    });
    notch().start();
    refreshWhileOpen(m_model.get(), &HostSessionModel::sessionChanged);
    refreshWhileOpen(m_agenda.get(), &ShelfAgendaStore::changed);
    refreshWhileOpen(m_weather.get(), &ShelfWeatherStore::changed);
    traceStoreCounts();
    QPointer<HostAppDelegate> self(this);
    m_model->setOnDropFeedback([self](const QString& text) {
        if (self)
            self->showFeedback(text, std::nullopt);
    });

    m_usageTick.setInterval(60 * 1000);
    m_usageTick.setTimerType(Qt::CoarseTimer);
    connect(&m_usageTick, &QTimer::timeout, this, [this] {
        if (m_notch && m_notch->isShelfOpen())
            refreshOnShelfOpen();
    });
    m_usageTick.start();

    m_focusTimer.onMessage = [self](const QString& text) {
        if (self)
            self->showFeedback(text, std::nullopt);
    };
    restoreTimer();
    // The session monitor connects to both buses: not before the launch's first frame.
    notch().afterShelfFrame([self] {
        if (!self)
            return;
        self->m_sessionMonitor = SessionMonitor::createDefault();
        connect(self->m_sessionMonitor.get(), &SessionMonitor::prepareForSleep, self, [self](bool sleeping) {
            if (self && !sleeping)
                self->restoreTimer();
        });
    });
    // A wall clock that was set moves the end date nearer or further.
    connect(&SystemTimeNotifier::shared(), &SystemTimeNotifier::changed, this,
            [this](SystemTimeNotifier::Change change) {
                if (change == SystemTimeNotifier::Change::clock)
                    restoreTimer();
            });
}

void HostAppDelegate::finishLaunch(std::function<void()> afterFrame) {
    assertMainThread();
    NotchBayController& controller = notch();
    if (afterFrame)
        controller.afterShelfFrame(std::move(afterFrame));
    // A launch that opened the shelf has made it already (its content right after its first
    // frame); otherwise it is built in idle time.
    controller.prepareWhileIdle();
    prepareTrayBrowser();
    if (!controller.isShelfFramePending())
        controller.releaseAfterShelfFrame();
}

void HostAppDelegate::afterLaunchFrame(std::function<void()> work) {
    assertMainThread();
    NotchBayController& controller = notch();
    controller.holdUntilShelfFrame();
    controller.afterShelfFrame(std::move(work));
}

void HostAppDelegate::respond(LaunchResponse response) {
    switch (response) {
    case LaunchResponse::nothing:
        break;
    case LaunchResponse::openShelf:
        AppTrace::stage("shelf-open");
        notch().openShelfForKeyboard(std::nullopt, true);
        // Opened for the keyboard: the control that holds it shows its ring from the start.
        if (notch().isShelfOpen())
            KeyboardGuide::showKeyboardFocus(notch().shelfPanelIfCreated(), true);
        AppTrace::stage("shelf-shown");
        break;
    case LaunchResponse::showSettings:
        showSettings();
        break;
    }
}

bool HostAppDelegate::applicationOpenUntitledFile() {
    assertMainThread();
    UntitledLaunch launch;
    launch.asLoginItem = m_options.asLoginItem;
    launch.hasStatusItem = m_statusItem != nullptr;
    launch.manualPlacement = ShelfHoverPlacement::stored(Defaults::standard()) == ShelfHoverPlacement::manual;
    launch.hasScreen = !QGuiApplication::screens().isEmpty();
    if (!launch.hasStatusItem || launch.asLoginItem) {
        respond(untitledLaunchResponse(launch));
        return true;
    }
    // A tray icon that no tray shows is no way into the app: the launch then opens what it opens
    // without one.
    probeTrayHost(this, [this, launch](bool trayHost) mutable {
        launch.hasStatusItem = trayHost && m_statusItem != nullptr;
        respond(untitledLaunchResponse(launch));
    });
    return true;
}

bool HostAppDelegate::applicationShouldHandleReopen() {
    assertMainThread();
    Reopen reopen;
    reopen.hasScreen = !QGuiApplication::screens().isEmpty();
    if (m_settingsWindow && m_settingsWindow->isVisible()) {
        reopen.settingsWindowVisible = true;
        reopen.settingsWindowBusy = QApplication::activeModalWidget() != nullptr;
    }
    respond(reopenResponse(reopen));
    return false;
}

void HostAppDelegate::openURLs(const QList<QUrl>& urls) {
    assertMainThread();
    if (!Defaults::standard().boolValue(HostSessionModel::nativeActivityEnabledKey).value_or(false))
        return;
    for (const QUrl& url : urls) {
        if (!HostSessionActionRouting::route(url, m_model->session()))
            continue;
        auto* menu = new QMenu;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const StatusMenuItem tray = makeTrayMenu(statusMenuInputs());
        menu->setAccessibleName(tray.title);
        StatusItem::fill(menu, tray.submenu,
                         [this](StatusMenuCommand command, const QString& argument) {
                             runStatusCommand(command, argument);
                         });
        menu->popup(QCursor::pos());
        return;
    }
}

void HostAppDelegate::addLaunchFiles(const QStringList& items) {
    FinderInputBridge& bridge = FinderInputBridge::shared();
    // The handler shows the tray's outcome itself; only a refusal before it runs is shown here.
    if (FinderInputBridge::acceptedFileUrls(items) && bridge.hasHandler()) {
        bridge.addFilesToSession(items, {});
        return;
    }
    QPointer<HostAppDelegate> self(this);
    bridge.addFilesToSession(items, [self](const std::optional<QString>& refusal) {
        if (self && refusal)
            self->showFeedback(*refusal, std::nullopt);
    });
}

void HostAppDelegate::prepareToQuit() {
    assertMainThread();
    m_usageTick.stop();
    if (m_notch)
        m_notch->closeShelf();
    m_notch.reset();
    m_statusItem.reset();
    // The settings window shows the stores below: it goes first.
    m_settingsWindow.reset();
    // Closing the model closes the session store and releases its lock.
    FinderInputBridge::configure({});
    m_model.reset();
    m_weather.reset();
    if (m_consent)
        m_consent->flush();
    // The last preferences set reach the disk before the process ends.
    Defaults::standard().flush();
}

void HostAppDelegate::traceStoreCounts() {
    if (!AppTrace::enabled())
        return;
    // What the stores hold, said again whenever it changes: a driver that presses a control that
    // removes something checks by it how many things went.
    const auto last = std::make_shared<QString>();
    const auto say = [this, last] {
        const Defaults& defaults = Defaults::standard();
        const auto& session = m_model->session();
        const auto checklist = ShelfChecklistModel::decode(
            defaults.dataValue(ShelfChecklistModel::storageKey).value_or(QByteArray()));
        const QString counts = QStringLiteral("tray=%1 widgets=%2 tools=%3 checklist=%4")
                                   .arg(session ? session->files.size() : 0)
                                   .arg(storedWidgets(defaults).size())
                                   .arg(NotchShelfPreferences::tools(defaults).size())
                                   .arg(checklist ? checklist->size() : 0);
        if (counts != *last) {
            *last = counts;
            AppTrace::line(QStringLiteral("store-counts ") + counts);
        }
    };
    connect(&Defaults::standard(), &Defaults::changed, this, say, Qt::QueuedConnection);
    connect(m_model.get(), &HostSessionModel::sessionChanged, this, say, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, say, Qt::QueuedConnection);
    // Each stored value set, as it is set, with a digest of the value: a driver that presses a
    // control twice sees whether the second press changed a value the first one did.
    connect(&Defaults::standard(), &Defaults::changed, this, [](const QString& key) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << Defaults::standard().object(key);
        AppTrace::line(QStringLiteral("defaults-set %1 %2").arg(key).arg(qHash(bytes), 0, 16));
    });
    if (m_consent)
        connect(m_consent.get(), &ConsentStore::changed, this, [consent = m_consent.get()](ConsentKind kind) {
            AppTrace::line(QStringLiteral("consent-changed %1 %2")
                               .arg(consentKindRawValue(kind))
                               .arg(static_cast<int>(consent->status(kind))));
        });
}

} // namespace brevold
