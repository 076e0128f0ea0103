// One shelf state build: nine Home widgets and a tray of 500 files (run by hand:
// build/bench/app_state_bench --benchmark_repetitions=20 --benchmark_report_aggregates_only=true).

#include "core/text/BVLanguage.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/core/NotchShelfPreferences.h"
#include "platform/defaults/Defaults.h"

#include <QUuid>

#include <benchmark/benchmark.h>

using namespace brevold;

// The settings, widgets and tray are made once before the loop, so their cost stays out of the
// measurement.
static void StateBuildNineWidgets500Files(benchmark::State& state) {
    auto defaults = std::make_shared<Defaults>(QString());
    // The same store becomes the standard one and is passed to current() below, so code reading
    // either sees the same settings.
    Defaults::setStandard(defaults);
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    // make() gives an optional that is dereferenced unchecked, so the zone name has to be one it
    // accepts.
    const ShelfWorldClock tokyo = *ShelfWorldClock::make(QUuid::createUuid(), QStringLiteral("Asia/Tokyo"), std::nullopt);
    const QList<NotchShelfWidget> widgets{NotchShelfWidget::agenda, NotchShelfWidget::tray,
                                          NotchShelfWidget::quickNote, NotchShelfWidget::reminders,
                                          NotchShelfWidget::aiUsage, NotchShelfWidget::packingList,
                                          NotchShelfWidget::date, NotchShelfWidget::clock, NotchShelfWidget(tokyo)};
    defaults->setValue(NotchShelfPreferences::dashboardWidgetsKey, NotchShelfPreferences::encodeWidgets(widgets));
    defaults->setValue(QStringLiteral("shelfPackingListEnabled"), true);
    // The note begins with a blank line and holds two lines of text, so its first line is not the
    // first with content.
    defaults->setValue(QStringLiteral("shelfQuickNote"), QStringLiteral("  \n오늘 할 일: 보고서 정리\n둘째 줄"));
    ShareSession session;
    for (int i = 0; i < 500; ++i) {
        SessionFile file;
        file.id = Uuid::random();
        file.name = QStringLiteral("file %1.pdf").arg(i);
        file.url = QUrl::fromLocalFile(QStringLiteral("/home/user/Documents/file %1.pdf").arg(i));
        session.files.push_back(file);
    }
    const std::optional<ShareSession> tray = session;
    for (auto _ : state) {
        // Collecting the sources is inside the loop, so each iteration times current() as well as
        // makeShelfState().
        NotchShelfState built = makeShelfState(ShelfStateSources::current(*defaults, tray));
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(StateBuildNineWidgets500Files)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
