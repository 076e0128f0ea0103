// Weather, world clocks and the map: the weather store made at launch, the weather and map tool
// panels, the weather source settings and the shelf's world-clock picker.

#include "app/main/HostAppDelegate.h"

#include "app/core/NotchShelfPreferences.h"
#include "core/text/Localization.h"
#include "app/notch/NotchBayController.h"
#include "app/settings/HostSettingsWindow.h"
#include "app/settings/model/HostSettingsPane.h"
#include "app/shelf/ShelfToolSession.h"
#include "app/weather/ShelfMap.h"
#include "app/weather/ShelfMapsApp.h"
#include "app/weather/ShelfWeatherDetail.h"
#include "app/weather/ShelfWeatherSettings.h"
#include "app/weather/ShelfWorldClockChoice.h"
#include "app/weather/ShelfWorldClockPicker.h"
#include "app/weather/model/ShelfWeatherDeviceLocation.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "app/weather/model/ShelfWeatherTransport.h"
#include "platform/bundle/Bundle.h"
#include "platform/clock/Clock.h"
#include "platform/consent/ConsentStore.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/location/PositionSource.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>

namespace brevold {

namespace {

// Public map services ask every client to name itself.
QByteArray mapUserAgent() {
    // Without a bundle, version 0 and a fixed identifier stand in, so the header still names the
    // client.
    const auto bundle = Bundle::main();
    const std::string version = bundle ? bundle->shortVersion() : std::string("0");
    const std::string identifier = bundle ? bundle->bundleIdentifier() : std::string("app.brevold.Brevold");
    return QByteArray::fromStdString("Brevold/" + version + " (" + identifier + ")");
}

} // namespace

// Builds two transports over the shared HTTP client and the weather store on top of the first.
// m_consent must already exist, since the locator takes a reference to it. openMapPanel relies on
// m_mapTransport from here, so this has to run before a map is opened.
void HostAppDelegate::makeWeatherStore() {
    m_weatherTransport = std::make_unique<ShelfWeatherTransport>(HttpClient::shared());
    ShelfTransportLimits mapLimits;
    // Requests sent through the map transport carry this header; the weather transport is made
    // without it.
    mapLimits.headers = {{"User-Agent", mapUserAgent()}};
    m_mapTransport = std::make_unique<ShelfWeatherTransport>(HttpClient::shared(), mapLimits);

    // The position source is made by the closure when the locator calls it, not while the store is
    // being built.
    auto locator = std::make_shared<ShelfWeatherDeviceLocation>(*m_consent, [] {
        return makeSystemPositionSource();
    });
    ShelfHttpGet get = m_weatherTransport->function();
    Defaults& standard = Defaults::standard();
    // Adapts the API's result to the optional the store takes. Anything other than a reading
    // becomes nullopt, so the reason for a failure goes no further than this closure.
    auto fetch = [get, &standard](const ShelfWeatherCoordinates& coordinates,
                                  std::function<void(std::optional<ShelfWeatherReading>)> done) {
        return ShelfWeatherAPI::currentWeather(get, standard, coordinates,
                                               [done = std::move(done)](ShelfWeatherResult<ShelfWeatherReading> result) {
                                                   const auto* reading = std::get_if<ShelfWeatherReading>(&result);
                                                   done(reading ? std::optional(*reading) : std::nullopt);
                                               });
    };
    m_weather = std::make_unique<ShelfWeatherStore>(standard, std::move(locator), std::move(fetch));
    QPointer<HostAppDelegate> self(this);
    // Gives an empty function when the delegate is gone, so the result may hold nothing to call.
    m_weather->beginPermissionRequest = [self]() -> std::function<void()> {
        return self ? self->beginSettingsReturn(true) : std::function<void()>();
    };
    // Coming back to the app while the weather follows the computer's location: a new fix when
    // the weather is on screen.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The signal also reports the app becoming inactive or hidden, and those changes end here.
        if (state != Qt::ApplicationActive || !m_weather)
            return;
        // Only facts are gathered here; activationRefreshesWeather makes the decision from them.
        WeatherOnActivation now;
        now.usesCurrentLocation = m_weather->usesCurrentLocation();
        // Pinned means listed in the stored dashboard widgets, the same test
        // refreshWeatherIfPinned makes, whether or not the shelf is open.
        now.weatherPinned =
            NotchShelfPreferences::decodeWidgets(Defaults::standard().stringValue(NotchShelfPreferences::dashboardWidgetsKey))
                .contains(NotchShelfWidget(NotchShelfWidget::weather));
        // The right pane being selected is not enough: the window must also be visible, not
        // minimized and exposed on screen. windowHandle() is null until a native window exists, so
        // it is tested before isExposed().
        const QWidget* settings = m_settingsWindow.get();
        now.settingsShowDashboard = settings && m_settingsSelection->pane() == HostSettingsPane::dashboard &&
                                    settings->isVisible() && !settings->isMinimized() && settings->windowHandle() &&
                                    settings->windowHandle()->isExposed();
        now.shelfShowsDashboard = m_notch && m_notch->isShowingDashboard();
        // This name must match the object name openWeatherPanel gives its view; if one changes
        // alone, an open weather panel is no longer recognised.
        now.weatherPanelShown = m_notch && m_notch->isShowingInline(QStringLiteral("weatherDetail"));
        if (activationRefreshesWeather(now))
            m_weather->refresh(false);
    });
}

// Does nothing without a store, or while the weather widget is not among the stored dashboard
// widgets.
void HostAppDelegate::refreshWeatherIfPinned() {
    const QList<NotchShelfWidget> widgets =
        NotchShelfPreferences::decodeWidgets(Defaults::standard().stringValue(NotchShelfPreferences::dashboardWidgetsKey));
    if (m_weather && widgets.contains(NotchShelfWidget(NotchShelfWidget::weather)))
        m_weather->refresh(false);
}

// The steps depend on their order: the pane is chosen before the window is shown, and handOver
// comes last because it uses m_settingsWindow, which must exist once showSettings returns.
void HostAppDelegate::showWeatherSettings() {
    if (m_notch)
        m_notch->closeShelf();
    m_settingsSelection->setPane(HostSettingsPane::dashboard);
    showSettings();
    // No place yet, or one to change: the keyboard lands on the city field, in view.
    m_settingsWindow->handOver(HostSettingsPane::dashboard, ShelfWeatherSettings::queryName,
                               QStringLiteral("weatherSettingsHost"));
}

// Without a weather source there is nothing to show, so the settings open in place of the panel.
// m_weather is used unchecked: makeWeatherStore has to run first.
void HostAppDelegate::openWeatherPanel() {
    if (!m_weather->hasWeatherSource()) {
        showWeatherSettings();
        return;
    }
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(380);
    QPointer<HostAppDelegate> self(this);
    auto* view = new ShelfWeatherDetail(*m_weather, [self] {
        if (self)
            self->showWeatherSettings();
    });
    // The closure does no work; it only holds the shared session. The connection goes away with
    // the view, so the session lives at least as long as the view does.
    QObject::connect(view, &QObject::destroyed, [session] {});
    ToolPanel panel;
    panel.title = localized(QStringLiteral("날씨"));
    panel.symbol = NotchShelfWidget(NotchShelfWidget::weather).symbolName();
    panel.size = QSizeF(380, 220);
    panel.keepsHeight = false;
    panel.keepsWidth = true;
    // A refused view still belongs to this method. Deleting it also drops the connection above,
    // and with it that hold on the session.
    if (!presentToolPanel(*session, view, panel)) {
        delete view;
        return;
    }
    // Lets the app ask whether the weather page is showing.
    view->setObjectName(QStringLiteral("weatherDetail"));
}

// True only when the panel is up. False covers both the switched-off experiment and a refused
// panel, and the caller cannot tell the two apart.
bool HostAppDelegate::openMapPanel() {
    if (!ShelfMapExperiment::isEnabled(Defaults::standard()))
        return false;
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(514);
    ShelfMap::Services services;
    // Geocoder and tiles share one transport, so both kinds of request carry the map User-Agent.
    services.geocoder = m_mapTransport->function();
    services.tiles = m_mapTransport->function();
    services.defaults = &Defaults::standard();
    // std::function needs a closure that can be copied; with the shared pointer the copies read
    // the same clock.
    services.monotonicNow = [clock = std::make_shared<UptimeClock>()] { return clock->now(); };
    services.openInMaps = [](const QString& uri) { return ShelfMapsApp::openGeoURI(uri.toStdString()); };
    auto* view = new ShelfMap(std::move(services));
    QObject::connect(view, &QObject::destroyed, [session] {});
    if (!presentToolPanel(*session, view, toolPanel(NotchShelfTool::map, QSizeF(514, 398), true))) {
        delete view;
        return false;
    }
    return true;
}

// Gives the controller a factory that builds a new picker on each call. A chosen city is not
// turned into a finished widget list here: onChoose receives a function that maps a list to its
// successor, so the choice is applied to the list passed in at that moment and not to one
// remembered from when the picker opened.
void HostAppDelegate::installWorldClockPicker(NotchBayController& controller) {
    controller.setWorldClockPickerFactory(
        [](const std::optional<ShelfWorldClock>& editing,
           std::function<void(std::function<std::optional<QList<NotchShelfWidget>>(const QList<NotchShelfWidget>&)>)> onChoose) {
            auto* picker = new ShelfWorldClockPicker(editing, true, [editing, onChoose](const ShelfWorldClockCity& city) {
                // Copied out of `city`, because the inner closure may run after that reference has
                // ended.
                const QString zone = city.zoneIdentifier;
                const std::optional<QString> cityIdentifier = city.cityIdentifier;
                onChoose([zone, cityIdentifier, editing](const QList<NotchShelfWidget>& widgets) {
                    return ShelfWorldClockChoice::applyChoice(zone, cityIdentifier, editing, widgets);
                });
            });
            // The setter below may be called after the picker is deleted; through the guarded
            // pointer it then does nothing.
            QPointer<ShelfWorldClockPicker> weak(picker);
            NotchWorldClockPicker result;
            result.view = picker;
            result.readingSize = QSizeF(picker->readingSize());
            result.setOnReadingSizeChange = [weak](std::function<void(QSizeF)> changed) {
                // The picker reports a QSize while the controller's side takes a QSizeF, hence the
                // wrapping closure.
                if (weak)
                    weak->onReadingSizeChange = [changed](QSize size) { changed(QSizeF(size)); };
            };
            return result;
        });
}

} // namespace brevold
