// The weather page, the world-clock picker and the map tool in one window, wired to the real HTTP
// client and the endpoints of the given defaults file; reports what happens one line per event.

#include "app/core/widgets/NotchShelfWidget.h"
#include "app/weather/ShelfMap.h"
#include "app/weather/ShelfMapView.h"
#include "app/weather/ShelfWeatherDetail.h"
#include "app/weather/ShelfWorldClockChoice.h"
#include "app/weather/ShelfWorldClockPicker.h"
#include "app/weather/model/ShelfWeatherStore.h"
#include "app/weather/model/ShelfWeatherTransport.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>

#include <cstdio>

using namespace brevold;

namespace {

// Flushes after each line: standard output is block-buffered when it is a pipe, and the waiting
// test would otherwise not see the line in time.
void report(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Reports the widget's centre, shifted by the offset, in screen coordinates. The numbers hold only
// once the window is in its final place, so this is called after exposure.
void reportPosition(const QString& name, QWidget* widget, QPoint offset = QPoint()) {
    const QPoint at = widget->mapToGlobal(widget->rect().center() + offset);
    report(QStringLiteral("at %1 %2 %3").arg(name).arg(at.x()).arg(at.y()));
}

// Nobody asks for the computer's location here.
class NoLocation final : public ShelfWeatherLocating {
public:
    int authorizationStatus() override { return 0; }
    void setAuthorizationChanged(std::function<void()>) override {}
    void requestWhenInUseAuthorization() override {}
    // Drops the callback without calling it, so no coordinates come from here; the city is set
    // through select() below.
    void requestLocation(std::function<void(std::optional<ShelfWeatherCoordinates>)>) override {}
    void cancel() override {}
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, which removes the options Qt knows from argc and argv;
    // the first argument left is the defaults file.
    if (argc < 2)
        return 2;
    // Installed before standard() is first used here, so the store, the requests and the map all
    // read the test's file.
    Defaults::setStandard(std::make_shared<Defaults>(QString::fromLocal8Bit(argv[1])));
    Defaults& defaults = Defaults::standard();
    ShelfWeatherTransport transport(HttpClient::shared());
    ShelfTransportLimits mapLimits;
    // Applies to the map's transport alone; the weather transport keeps its default limits. The
    // test looks for this header on the search request.
    mapLimits.headers = {{"User-Agent", "Brevold/test"}};
    ShelfWeatherTransport mapTransport(HttpClient::shared(), mapLimits);
    ShelfHttpGet get = transport.function();
    ShelfWeatherStore store(defaults, std::make_shared<NoLocation>(),
                            [get, &defaults](const ShelfWeatherCoordinates& at, std::function<void(std::optional<ShelfWeatherReading>)> done) {
                                // Turns the result into an optional: a failure of whatever kind
                                // reaches the store as nullopt, without its reason.
                                return ShelfWeatherAPI::currentWeather(get, defaults, at, [done](ShelfWeatherResult<ShelfWeatherReading> r) {
                                    const auto* reading = std::get_if<ShelfWeatherReading>(&r);
                                    done(reading ? std::optional(*reading) : std::nullopt);
                                });
                            });
    // Connected before a city is selected, so the first change is reported too. Missing parts are
    // printed as "-", which keeps the line at four parts.
    QObject::connect(&store, &ShelfWeatherStore::changed, [&store] {
        const NotchShelfWidgetContent tile = store.widgetContent(QDateTime::currentDateTimeUtc());
        report(QStringLiteral("tile %1|%2|%3|%4")
                   .arg(tile.title, tile.subtitle.value_or(QStringLiteral("-")), tile.caption.value_or(QStringLiteral("-")),
                        tile.symbol.value_or(QStringLiteral("-"))));
    });

    QWidget window;
    window.setWindowTitle(QStringLiteral("weather-test-host"));
    auto* layout = new QHBoxLayout(&window);
    auto* detail = new ShelfWeatherDetail(store, [] { report(QStringLiteral("chooseSource")); });
    detail->setFixedSize(380, 220);
    layout->addWidget(detail, 0, Qt::AlignTop);

    QList<NotchShelfWidget> widgets{NotchShelfWidget(NotchShelfWidget::weather)};
    // When applyChoice returns nothing, the list stays as it was and no line is printed. Otherwise
    // the new list replaces the old one and its last widget's raw value is reported.
    auto* picker = new ShelfWorldClockPicker(std::nullopt, false, [&widgets](const ShelfWorldClockCity& city) {
        const auto saved = ShelfWorldClockChoice::applyChoice(city.zoneIdentifier, city.cityIdentifier, std::nullopt, widgets);
        if (!saved)
            return;
        widgets = *saved;
        report(QStringLiteral("chosen %1 %2").arg(city.zoneIdentifier, widgets.back().rawValue()));
    });
    picker->setFixedSize(ShelfWorldClockPicker::maximumSize);
    layout->addWidget(picker, 0, Qt::AlignTop);

    UptimeClock uptime;
    ShelfMap::Services services;
    services.geocoder = mapTransport.function();
    services.tiles = mapTransport.function();
    services.defaults = &defaults;
    services.monotonicNow = [&uptime] { return uptime.now(); };
    // Prints the link instead of opening it and returns true, as if it had been opened.
    services.openInMaps = [](const QString& uri) {
        report(QStringLiteral("open %1").arg(uri));
        return true;
    };
    auto* map = new ShelfMap(std::move(services));
    map->setFixedSize(514, 398 - 54);
    layout->addWidget(map, 0, Qt::AlignTop);

    // At the screen's origin, which is where the test's screenshots are cropped from.
    window.move(0, 0);
    window.show();
    // Shown results and the chosen place, for the test's clicks.
    QTimer poll;
    // No list has a size of -1, so the first poll prints "results 0" even before a search.
    int lastResults = -1;
    bool firstResultPending = false;
    bool lastPlace = false;
    // Compares the map with what was last reported and prints only differences. After a search
    // with one hit, one tick prints "results 1" and a later one "at firstResult x y". A change
    // from one non-zero count to another asks for the row again.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int results = static_cast<int>(map->results().size());
        if (results != lastResults) {
            lastResults = results;
            report(QStringLiteral("results %1").arg(results));
            // The list is laid out by the events of this round; its row is reported on a later one.
            firstResultPending = results > 0;
        } else if (firstResultPending) {
            auto* list = map->findChild<QScrollArea*>();
            // While the list is missing or hidden the flag stays set, so the next tick tries
            // again.
            if (list && list->isVisible()) {
                firstResultPending = false;
                // Half a row below the list's top edge and halfway across: the middle of the first
                // row as long as the list is not scrolled.
                const QPoint at = list->mapToGlobal(QPoint(list->width() / 2, ShelfMap::rowHeight / 2));
                report(QStringLiteral("at firstResult %1 %2").arg(at.x()).arg(at.y()));
            }
        }
        // Only the step between no place and a place counts. Replacing one place by another prints
        // nothing; clearing it is silent but lets the next place be reported.
        if (map->place().has_value() != lastPlace) {
            lastPlace = map->place().has_value();
            if (lastPlace)
                report(QStringLiteral("place %1 marker %2").arg(map->place()->name.value_or(QStringLiteral("-"))).arg(map->mapView()->marker().has_value()));
        }
    });
    poll.start(50);
    // The fields' places once the window is on screen.
    QTimer exposed;
    QObject::connect(&exposed, &QTimer::timeout, [&] {
        // The native window does not exist until the widget has been shown, hence the null test;
        // each tick tries again until the window is exposed.
        if (!window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        // Stopped first, so the positions, "ready" and the selection happen once.
        exposed.stop();
        reportPosition(QStringLiteral("pickerSearch"), picker->searchField());
        reportPosition(QStringLiteral("mapSearch"), map->queryField());
        report(QStringLiteral("ready"));
        // Selected only after "ready", so that tile lines caused by the selection come after the
        // lines the test waits for first. The coordinates are the ones the test expects in the
        // forecast request.
        store.select([] {
            ShelfWeatherLocation seoul;
            seoul.id = 1835848;
            seoul.name = QStringLiteral("서울");
            seoul.latitude = 37.566;
            seoul.longitude = 126.9784;
            seoul.admin1 = QStringLiteral("서울특별시");
            seoul.country = QStringLiteral("대한민국");
            seoul.feature_code = QStringLiteral("PPLC");
            return seoul;
        }());
    });
    exposed.start(10);
    return app.exec();
}
