#pragma once

// The settings window over real stores on private preferences (Korean), with counting callbacks;
// shared by the window's tests.

#include "core/text/BVLanguage.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/tray/HostSessionModel.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "platform/consent/ConsentStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"

#include "tests/app/agenda/model/FakeAgendaSource.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/usage/UsageFixtures.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <type_traits>

namespace brevold::settings_test {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "settings_window_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return *qApp;
}

class NoLocator final : public ShelfWeatherLocating {
public:
    int authorizationStatus() override { return 0; }
    void setAuthorizationChanged(std::function<void()>) override {}
    void requestWhenInUseAuthorization() override {}
    void requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)> completion) override {
        completion(std::nullopt);
    }
    void cancel() override {}
};

// The window over real stores on private preferences, with counting callbacks.
struct WindowFixture {
    // `preferences`: the store the window shows, in place of the usage stores' own. `prepareTray`
    // gets the tray's folder before the tray reads it (a case writes an earlier run's state there).
    explicit WindowFixture(std::shared_ptr<Defaults> preferences = nullptr,
                           const std::function<void(const QString& trayFolder)>& prepareTray = {}) {
        app();
        if (preferences)
            defaults = std::move(preferences);
        defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
        HostSessionModel::Environment environment = HostSessionModel::Environment::system();
        environment.storeRoot = (home.path() + QStringLiteral("/Brevold")).toStdString();
        if (prepareTray)
            prepareTray(home.path() + QStringLiteral("/Brevold"));
        environment.defaults = &*defaults;
        model = std::make_unique<HostSessionModel>(environment);
        weather = std::make_unique<ShelfWeatherStore>(
            *defaults, std::make_shared<NoLocator>(),
            [](const ShelfWeatherCoordinates&, std::function<void(std::optional<ShelfWeatherReading>)>) {
                return ShelfCancel();
            });
        NotificationCenter::defaultCenter().observe(NotificationName::languageDidChange, &context,
                                                    [this] { posts << "language"; });
        NotificationCenter::defaultCenter().observe(NotificationName::menuBarVisibilityDidChange, &context,
                                                    [this] { posts << "menuBar"; });
        HostSettingsWindow::Callbacks callbacks;
        callbacks.refreshDrop = [this] {
            ++refreshes;
            if (onRefresh)
                onRefresh();
        };
        callbacks.openShelf = [this] { ++shelfOpens; };
        // The desktop's tray as the test sets it, answered from the event loop as the app's is.
        callbacks.probeTrayHost = [this](QObject* context, std::function<void(bool)> done) {
            QTimer::singleShot(0, context, [this, done] { done(trayHost); });
        };
        callbacks.openURL = [this](const QUrl& page) { opened << page; };
        callbacks.readCameraAccess = [this](std::function<void(CameraAccess::Reading)> done) {
            ++cameraReads;
            done({CameraAccessStatus(cameraStatus), cameraDevice});
        };
        // The shared distribution service lives for the process; each case has its own preferences.
        callbacks.makeUpdateSection = [] { return new QGroupBox(QStringLiteral("update")); };
        callbacks.makeStatisticsSection = [] { return new QGroupBox(QStringLiteral("statistics")); };
        callbacks.makePackingListView = [](QWidget* parent) { return new QLabel(QStringLiteral("packing"), parent); };
        callbacks.chooseWidgetPhoto = [this](const std::optional<ShelfPhotoWidget>& photo) {
            photoRequests << (photo ? photo->name() : QStringLiteral("new"));
        };
        // Background jobs run at once, so a case ends with none pending on its preferences.
        callbacks.runInBackground = [](std::function<void()> job) { job(); };
        window = std::make_unique<HostSettingsWindow>(
            HostSettingsWindow::Stores{*model, *usage.codex, *agenda.store, *weather, *usage.claude, *usage.antigravity,
                                       selection, nullptr, &photos, &consent},
            std::move(callbacks), *defaults);
        window->present();
    }
    ~WindowFixture() { window.reset(); }
    // Whether the desktop has a tray that shows the icon.
    bool trayHost = true;

    void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QWidget* pane(HostSettingsPane which) {
        selection.setPane(which);
        return window->paneWidget(which);
    }
    template <class W>
    W* control(HostSettingsPane which, const QString& name) {
        for (W* widget : pane(which)->findChildren<W*>()) {
            if constexpr (std::is_same_v<W, QComboBox>) {
                if (widget->accessibleName() == name)
                    return widget;
            } else if (widget->text() == name || widget->accessibleName() == name) {
                return widget;
            }
        }
        return nullptr;
    }

    QTemporaryDir home;
    test::ScopedStandardDefaults previousStandard; // restored at the end
    // The usage stores' preferences are the standard store of the case.
    usage_fixtures::ScriptedStores usage{1.7e9};
    std::shared_ptr<Defaults> defaults = usage.defaults;
    FakeAgendaStore agenda;
    std::unique_ptr<HostSessionModel> model;
    std::unique_ptr<ShelfWeatherStore> weather;
    HostSettingsSelection selection;
    // The app's own answers; the camera row reports the camera's.
    ConsentStore consent{QString()};
    QObject context;
    QStringList posts;
    int refreshes = 0;
    // Runs after each counted refresh (a test's shelf follows the window through it).
    std::function<void()> onRefresh;
    int shelfOpens = 0;
    QList<QUrl> opened;
    int cameraStatus = 2;
    bool cameraDevice = true;
    int cameraReads = 0;
    QTemporaryDir photoFolder;
    ShelfPhotoLibrary photos{photoFolder.path()};
    QStringList photoRequests; // "new" or the photo's name, per chooser request
    std::unique_ptr<HostSettingsWindow> window;
};

} // namespace brevold::settings_test
