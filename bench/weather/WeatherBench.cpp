// The world-clock catalogue: its first build in the process (ICU's zone names loaded cold), later
// builds, and the filter per keystroke with its 99th percentile. The map: one frame of a 514×398
// panel's map while panning over cached tiles, and the tiles asked while panning back and forth.

#include "app/weather/ShelfMapView.h"
#include "app/weather/model/ShelfMapTiles.h"
#include "app/core/widgets/ShelfWorldClockCity.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace brevold;

const QStringList keystrokes{"s",   "se",   "seo",  "seou", "seoul", "u",     "ut",     "utc",   "utc+",
                             "utc+9", "서",  "서울", "new",  "new y", "new yo", "new york", "pari", "paris",
                             "kolk", "gmt -5:30", "tok", "tokyo", "zz", "los angeles"};

void BM_CatalogueWarm(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ShelfWorldClockCity::choices(BVLanguage::korean, std::nullopt, QDateTime::currentDateTimeUtc()));
}
BENCHMARK(BM_CatalogueWarm)->Unit(benchmark::kMillisecond);

void BM_FilterPerKeystroke(benchmark::State& state) {
    const auto choices = ShelfWorldClockCity::choices(BVLanguage::korean, std::nullopt, QDateTime::currentDateTimeUtc());
    qsizetype i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ShelfWorldClockCity::filter(choices, keystrokes[i++ % keystrokes.size()]));
}
BENCHMARK(BM_FilterPerKeystroke)->Unit(benchmark::kMicrosecond);

QByteArray tile() {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(220, 230, 210));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct MapFixture {
    QByteArray png = tile();
    int requests = 0;
    ShelfMapTiles tiles{[this](const QUrl&, ShelfHttpStage stage) {
                            ++requests;
                            stage(ShelfHttpAnswer{200, png})();
                            return ShelfCancel([] {});
                        },
                        QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"), [] { return 0.0; }};
    ShelfMapView view{tiles, QStringLiteral("© OpenStreetMap contributors")};
    QImage frame{514, 398 - 54 - 90, QImage::Format_ARGB32_Premultiplied};
    MapFixture() {
        view.resize(frame.size());
        view.setCamera({37.5665, 126.978}, 13);
    }
    void render() {
        QPainter painter(&frame);
        view.render(&painter);
    }
};

void BM_MapPanFrameCached(benchmark::State& state) {
    MapFixture map;
    // Warm the cache over the whole back-and-forth path.
    for (int i = 0; i < 64; ++i) {
        map.view.panBy(QPointF(i < 32 ? -12 : 12, 0));
        map.render();
    }
    int step = 0;
    for (auto _ : state) {
        map.view.panBy(QPointF((step++ / 32) % 2 ? 12 : -12, 0));
        map.render();
    }
}
BENCHMARK(BM_MapPanFrameCached)->Unit(benchmark::kMicrosecond);

void reportOnce() {
    QElapsedTimer timer;
    timer.start();
    const auto cold = ShelfWorldClockCity::choices(BVLanguage::korean, std::nullopt, QDateTime::currentDateTimeUtc());
    const double coldMs = timer.nsecsElapsed() / 1e6;

    std::vector<double> samples;
    for (int round = 0; round < 200; ++round)
        for (const QString& query : keystrokes) {
            timer.restart();
            benchmark::DoNotOptimize(ShelfWorldClockCity::filter(cold, query));
            samples.push_back(timer.nsecsElapsed() / 1e6);
        }
    std::sort(samples.begin(), samples.end());
    const double p99 = samples[samples.size() * 99 / 100];

    // Pan over 100 tiles' worth back and forth: every tile is asked once.
    MapFixture map;
    map.view.setCamera({37.5665, 126.978}, 12);
    for (int pass = 0; pass < 4; ++pass)
        for (int i = 0; i < 60; ++i) {
            map.view.panBy(QPointF(pass % 2 ? 256 : -256, i % 2 ? 0 : 0));
            map.render();
        }
    std::printf("catalogue: %zu choices, cold build %.1f ms; filter p99 %.3f ms over %zu keystrokes\n", cold.size(), coldMs,
                p99, samples.size());
    std::printf("map: %d tiles asked, %d distinct cached (each tile once: %s)\n", map.requests,
                static_cast<int>(map.tiles.cachedCount()), map.requests == map.tiles.requestsStarted() ? "yes" : "no");

    // One place picked: the camera glides from the starting region to the place; the tiles asked
    // on the way, against the tiles of the view it settles on (the goal: only those).
    MapFixture pick;
    pick.view.show();
    ShelfMapRegion start{{37.5665, 126.978}, 0.5, 0.5};
    pick.view.update(start, 0, std::nullopt);
    QCoreApplication::processEvents();
    pick.view.repaint();
    const int before = pick.requests;
    pick.view.update(start, 1, ShelfMapView::Marker{{35.1796, 129.0756}, std::nullopt});
    QElapsedTimer glide;
    glide.start();
    while (glide.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
        pick.view.repaint();
    }
    const int asked = pick.requests - before;
    // The same view reached without a glide, from an empty cache: its own tiles.
    MapFixture settled;
    settled.view.show();
    QCoreApplication::processEvents();
    const int startRequests = settled.requests;
    settled.view.setCamera(pick.view.center(), pick.view.zoom());
    settled.view.repaint();
    std::printf("map, one place picked: %d tiles asked for the glide to it; the view it settles on needs %d "
                "(goal: only those)\n",
                asked, settled.requests - startRequests);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    reportOnce();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
