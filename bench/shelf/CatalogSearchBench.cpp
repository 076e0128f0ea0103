// Catalogue search per keystroke: the query is folded and matched against every entry the
// catalogues offer (all tools and all widgets), as the list does on each change of the search
// field; and the full list rebuild of the catalogue view (widgets included) per keystroke.

#include "app/core/NotchShelfState.h"
#include "core/text/BVLanguage.h"
#include "app/shelf/ShelfCatalogItem.h"
#include "app/shelf/ShelfCatalogModel.h"
#include "app/shelf/ShelfCatalogSearch.h"
#include "app/shelf/ShelfCatalogView.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace brevold;

const QStringList keystrokes{"s", "sc", "scr", "scre", "scree", "screen", "screen ", "screen r", "screen re",
                             "screen rec", "메", "메모", "ai 언", "ai 언어", "Café", "   "};

NotchShelfState everythingOn() {
    NotchShelfState state;
    state.showsMap = state.showsAskAI = state.showsPackingList = state.showsPhotoWidgets = true;
    state.lastSampledColor = QStringLiteral("#FFAA00");
    return state;
}

QList<ShelfCatalogEntry> wholeCatalogue() {
    const NotchShelfState state = everythingOn();
    QList<ShelfCatalogEntry> entries = ShelfCatalogKind(ShelfCatalogKind::tools).entries(state);
    entries += ShelfCatalogKind(ShelfCatalogKind::widgets).entries(state);
    return entries;
}

void BM_CatalogSearchPerKeystroke(benchmark::State& state) {
    const QList<ShelfCatalogEntry> entries = wholeCatalogue();
    qsizetype i = 0;
    for (auto _ : state) {
        const QString& query = keystrokes[i++ % keystrokes.size()];
        const ShelfCatalogQuery prepared(query, shelfCatalogSearchLocale());
        QList<ShelfCatalogSection> sections = shelfCatalogSections(entries, prepared);
        benchmark::DoNotOptimize(sections);
    }
    state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_CatalogSearchPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_CatalogViewRebuildPerKeystroke(benchmark::State& state) {
    const NotchShelfState shelf = everythingOn();
    ShelfCatalogView view(ShelfCatalogKind::toolFinder, ShelfCatalogKind(ShelfCatalogKind::toolFinder).entries(shelf),
                          false, [](const ShelfCatalogItem&) {});
    view.resize(436, 388);
    qsizetype i = 0;
    for (auto _ : state) {
        // Alternate with the empty query so that every step really rebuilds.
        view.searchField()->setText(i++ % 2 ? keystrokes[(i / 2) % keystrokes.size()] : QString());
        // What the event loop does after each keystroke: posted events and deferred deletes.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["widgets"] = static_cast<double>(QApplication::allWidgets().size());
}
BENCHMARK(BM_CatalogViewRebuildPerKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto store = std::make_shared<Defaults>(QString());
    store->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    Defaults::setStandard(store);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
