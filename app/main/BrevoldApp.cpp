#include "app/main/BrevoldApp.h"

#include "app/dashboard/NotchShelfDashboard.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/files/model/ShelfImageConversion.h"
#include "app/main/AppTrace.h"
#include "app/main/ApplicationBusService.h"
#include "app/main/HostAppDelegate.h"
#include "app/main/LaunchArguments.h"
#include "app/main/LaunchHeap.h"
#include "app/main/LaunchUrls.h"
#include "app/main/QtTranslations.h"
#include "app/main/SingleInstance.h"
#include "app/main/ToolkitPlugins.h"
#include "app/notch/NotchBayController.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/X11BareDialogs.h"
#include "app/notch/X11ToolSessionWorkspace.h"
#include "app/notch/finder/FinderInputService.h"
#include "app/settings/model/HostAboutValues.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/ShelfPages.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfPopupLook.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/HiddenWindowKeyboard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/WheelFocusGuard.h"
#include "app/tray/HostSessionModel.h"
#include "core/text/Localization.h"
#include "platform/bundle/Bundle.h"
#include "platform/consent/ConsentStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/secrets/SecretStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QFontDatabase>
#include <QIcon>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <QDir>
#include <QSocketNotifier>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold {

using namespace std::chrono_literals;

namespace {

// How long a later launch waits for a starting owner to answer.
constexpr auto kOwnerPatience = 10s;
// The launch's worker runs at this nice value (the main thread's is unchanged).
constexpr int kLaunchWorkNice = 5;
// Names the launcher's claim socket, which the app inherits (see main.cpp).
constexpr const char* kClaimSocketVariable = "BREVOLD_BUS_CLAIM_SOCKET";

int quitPipe[2] = {-1, -1};

void requestQuit(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the app the way its quit item does: from the event loop, between two
// pieces of work, never in the middle of a write.
void quitOnSignals(QObject* context) {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char buffer[16];
        while (::read(quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = requestQuit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void installShelfPages() {
    ShelfPages& pages = ShelfPages::installed();
    pages.makeDashboard = [](QWidget* parent) { return NotchShelfDashboard::make(parent); };
    pages.makeTools = [](QWidget* parent) { return new NotchShelfTools(parent); };
    pages.makeUsage = [](std::function<void(const NotchShelfAction&)> onAction, QWidget* parent) {
        return new ShelfUsageSummary(std::move(onAction), parent);
    };
}

QStringList toStrings(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items)
        list.push_back(QString::fromStdString(item));
    return list;
}

} // namespace

int BrevoldApp::resetConsent(const std::vector<std::string>& kinds) {
    const QString path = HostAppDelegate::consentPath();
    for (const std::string& name : kinds) {
        const std::optional<ConsentKind> kind = consentKindFromRawValue(QString::fromStdString(name));
        if (!kind) {
            std::cerr << "Brevold: --reset-consent takes calendar, reminders, location or camera, not \"" << name
                      << "\"" << std::endl;
            return 2;
        }
        if (!ConsentStore::resetInFile(path, *kind)) {
            std::cerr << "Brevold: cannot write " << path.toStdString() << std::endl;
            return 1;
        }
        std::cout << "Brevold will ask again for access to " << name << "." << std::endl;
    }
    return 0;
}

int BrevoldApp::main(int argc, char** argv) {
    const AppTrace::Stamp entered = AppTrace::Stamp::now();
    // First, while this is the only thread: the environment is changed here.
    ToolkitPlugins::confine(argc, argv);
    const LaunchArguments arguments = LaunchArguments::parse(argc, argv);
    if (!arguments.resetConsent.empty())
        return resetConsent(arguments.resetConsent);
    const QString busName = FinderInputService::busName();

    // Started by the launcher, the app holds the name through the launcher's claim; started
    // directly, it settles the claim itself.
    SingleInstance instance(busName.toStdString());
    SingleInstance::Claim claim = SingleInstance::Claim::owner;
    int claimSocket = -1;
    if (const QByteArray inherited = qgetenv(kClaimSocketVariable); !inherited.isEmpty()) {
        // Only a socket counts: a stray variable must not make the app close a file of its own.
        bool number = false;
        const int fd = inherited.toInt(&number);
        struct stat status {};
        if (number && fd > STDERR_FILENO && ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode))
            claimSocket = fd;
        qunsetenv(kClaimSocketVariable);
    }
    if (claimSocket < 0) {
        char cwd[4096];
        const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        const SingleInstance::Settled settled =
            instance.settle(arguments, launchUrls(arguments.files, here), kOwnerPatience);
        if (!settled.runApp)
            return settled.exitStatus;
        claim = settled.claim;
    }

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << "Brevold: no display to show the shelf on (neither DISPLAY nor WAYLAND_DISPLAY is set)"
                  << std::endl;
        return 1;
    }
    AppTrace::stage("libraries", AppTrace::librariesLoaded());
    AppTrace::stage("main", entered);
    AppTrace::stage("claimed");
    // Everything the launch allocates, on this thread and on its workers, lands in pages made
    // resident here at once rather than one fault each. A launch that opens the shelf has about
    // 3.7 MiB of heap in use once the shelf's content is made, just after its first frame:
    // populating much more than that costs the launch more than the faults it saves.
    prepareLaunchHeap(4 * 1024 * 1024);
    AppTrace::stage("heap");
    QApplication application(argc, argv);
    // One face for every text of the app: without it, a widget that names no font of its own
    // takes the desktop's default family, which on an English desktop is not the shelf's.
    QApplication::setFont(inShelfTypeface(QApplication::font()));
    AppTrace::stage("toolkit");
    // The shelf's content, made right after its first frame, needs the English texts' table and
    // ICU's calendar, zone and date pattern data of the system locale: a worker reads them while
    // the app builds itself and shows the shelf's surface, and finds the date and time patterns of
    // the dashboard's tiles, which every thread shares. (Read beside the toolkit's own start, they
    // only slowed it.) One thread of its own does the launch's work, one piece after another, a
    // little below the main thread's priority: where few cores are free it takes the time the
    // main thread leaves. Not far below: the main thread may wait for what that thread holds (the
    // font database, the date formatters).
    QThreadPool launchWork;
    launchWork.setMaxThreadCount(1);
    launchWork.start([] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLaunchWorkNice);
        localized(QStringLiteral("홈"));
        WidgetContentBuilder::Calendar::autoupdatingCurrent();
        WidgetContentBuilder::systemHourCycle();
        const QDateTime now = QDateTime::currentDateTime();
        WidgetContentBuilder::date(now);
        WidgetContentBuilder::clock(now);
        WidgetContentBuilder::calendar(NotchShelfWidgetContent::CalendarSummary::checking, now);
        AppTrace::stage("worker-locale");
    });
    if (!ToolkitPlugins::keepConfined())
        std::cerr << "Brevold: the toolkit looked for plugins outside its own folder while starting" << std::endl;
    application.setQuitOnLastWindowClosed(false);
    // The app's debug lines (drop positions) are part of its trace, not of a
    // normal run's output.
    if (AppTrace::enabled()) {
        const auto bundle = Bundle::main();
        const std::string identifier = bundle ? bundle->bundleIdentifier() : std::string("app.brevold.Brevold");
        QLoggingCategory::setFilterRules(QString::fromStdString(identifier) + QStringLiteral(".*.debug=true"));
    }
    // The toolkit's accessibility bridge connects to the session bus when the shelf first shows,
    // and the app publishes its name there after the first frame: the connection is made on a
    // thread of its own meanwhile (a pool thread may be busy for the whole start).
    QThread* busWarmUp = QThread::create([] { QDBusConnection::sessionBus(); });
    QObject::connect(busWarmUp, &QThread::finished, busWarmUp, &QObject::deleteLater);
    busWarmUp->start();
    // The font database loads on the launch's worker while the app builds itself. Only the
    // database: the faces and their shaping are made per thread, and a worker's would be of no use
    // to the shelf.
    launchWork.start([] {
        QFontDatabase::families();
        AppTrace::stage("worker-fonts");
    });
    // A 64-megapixel image must decode; Qt refuses anything over 128 MB by default.
    ShelfImageConversion::installAllocationLimit();
    Defaults::standard().registerDefaults({{QStringLiteral("notchBayEnabled"), true},
                                           {HostSessionModel::nativeActivityEnabledKey, false}});
    if (auto workspace = X11ToolSessionWorkspace::openDefault())
        ShelfToolSessionWorkspace::setCurrent(std::move(workspace));
    AppTrace::stage("workspace");
    installShelfPages();
    applyQtTranslations();
    WheelFocusGuard::install();
    ControlFocusKeeper::install();
    HiddenWindowKeyboard::install();
    KeyboardGuide::install();
    ShelfPopupLook::install();

    HostAppDelegate::Options options;
    options.asLoginItem = arguments.asLoginItem;
    AppTrace::stage("installed");
    auto delegate = std::make_unique<HostAppDelegate>(options);
    AppTrace::stage("delegate");
    // Without a window manager the app's dialogs open on the notch's screen and take the keyboard
    // themselves.
    X11BareDialogs::install([host = delegate.get()]() -> QScreen* {
        NotchBayController* notch = host->notchIfCreated();
        QWidget* panel = notch ? notch->shelfPanelIfCreated() : nullptr;
        return panel ? panel->screen() : nullptr;
    });
    quitOnSignals(delegate.get());
    if (claim == SingleInstance::Claim::owner) {
        // Connecting to the session bus starts Qt's bus thread and waits for it: the launch's
        // shelf paints first. Until then the launcher's claim (or this process's own) holds the
        // name, and a later launch retries until the app answers.
        delegate->afterLaunchFrame([&instance, claimSocket, busName, service = new ApplicationBusService(
                                                                             delegate.get(), delegate.get())] {
            if (!service->publish(busName,
                                  QString::fromStdString(SingleInstance::applicationObjectPath(busName.toStdString()))))
                qWarning("Brevold: the session bus refused the app's name; later launches cannot reach this one");
            instance.release();
            if (claimSocket >= 0)
                ::close(claimSocket);
        });
    }
    // Watched before the launch's own work, which may already open the shelf.
    AppTrace::watchWindows([&delegate] { return delegate->traceShelfDetails(); });
    delegate->applicationDidFinishLaunching();
    AppTrace::stage("launched");
    if (!arguments.files.empty())
        delegate->addLaunchFiles(toStrings(launchUrls(arguments.files, QDir::currentPath().toStdString())));
    if (!arguments.links.empty()) {
        QList<QUrl> links;
        for (const std::string& link : arguments.links)
            links.push_back(QUrl(QString::fromStdString(link)));
        delegate->openURLs(links);
    }
    if (arguments.files.empty() && arguments.links.empty())
        delegate->applicationOpenUntitledFile();
    // The window icon is drawn for every window that has one: the shelf a launch opens does not
    // wait for it.
    delegate->finishLaunch([] {
        if (const QString icon = HostAboutValues::appIconPath(); !icon.isEmpty())
            QApplication::setWindowIcon(QIcon(icon));
    });
    AppTrace::watchHover([&delegate] { return delegate->traceHoverIgnoring(); });
    // One press acts once: the watch that holds back the keys after a press that acted sees every
    // key before the app's other watches and controls do.
    if (AppTrace::enabled())
        DestructiveActionGuard::setTrace([](const QString& text) { AppTrace::line(text); });
    DestructiveActionGuard::watchFirst();
    AppTrace::stage("loop");
    // The shelf's state is built for the trace only: an untraced launch goes straight on.
    if (AppTrace::enabled())
        AppTrace::line(QStringLiteral("ready %1 %2").arg(QCoreApplication::applicationPid()).arg(delegate->makeShelfState().trayCount));

    const int status = application.exec();
    // A quit during the launch may leave the font database's load queued: it runs while the
    // toolkit still stands.
    launchWork.waitForDone();
    // A key read or saved on a worker may be waiting for the keyring to be unlocked; the worker
    // pool is joined on the way out, and quitting must not wait for the user or the service.
    cancelSystemSecretCalls();
    delegate->prepareToQuit();
    delegate.reset();
    return status;
}

} // namespace brevold
