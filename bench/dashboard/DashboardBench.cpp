// A full Home board: the most widgets the grid shows without scrolling (five rows of three
// columns, comfortable density), every kind of tile among them. Measured per iteration:
//  - relayout + repaint: the layout pass of the board and a repaint of the whole page into an
//    image (what a resize or a state with new frames costs);
//  - apply + relayout + repaint: the same after applying a state whose time tiles changed (what the
//    minute tick and the shelf's refresh cost);
//  - minute tick: the time-tile refresh alone (ICU formatting of the time texts).
// Run with QT_QPA_PLATFORM=offscreen; BREVOLD_BENCH_PIXEL_RATIO=2 paints at a HiDPI scale.

#include "app/core/NotchShelfState.h"
#include "core/text/BVLanguage.h"
#include "app/dashboard/NotchShelfDashboard.h"
#include "app/dashboard/ShelfWidgetTile.h"
#include "app/dashboard/content/SystemTimeNotifier.h"
#include "app/dashboard/content/WidgetContentBuilder.h"
#include "app/dashboard/model/ShelfPhotoThumbnailLoader.h"
#include "app/shelf/ShelfAppearance.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

namespace {

using namespace brevold;
using W = NotchShelfWidget;

struct Board {
    QTemporaryDir photos;
    ShelfPhotoThumbnailLoader loader{ShelfPhotoLibrary(photos.path())};
    FakeSystemTimeNotifier notifier;
    FakeClock clock{referenceSecondsFromMSecsSinceEpoch(
        QDateTime::fromString(QStringLiteral("2025-01-15T01:42:00Z"), Qt::ISODate).toMSecsSinceEpoch())};
    QWidget panel;
    NotchShelfDashboard* board = nullptr;
    NotchShelfState state;
    QImage canvas;

    Board() {
        state.density = NotchShelfDensity::comfortable;
        state.homeColumns = NotchShelfHomeColumns::three;
        state.showsPackingList = true;
        state.showsPhotoWidgets = true;
        state.trayCount = 12;
        state.widgets = {W::agenda, W::tray, W::quickNote, W::reminders, W::aiUsage, W::packingList, W::weather,
                         W::date, W::clock};
        for (const char* zone : {"Asia/Seoul", "America/New_York", "Europe/London", "Asia/Kathmandu", "Pacific/Kiritimati"})
            state.widgets.push_back(W(*ShelfWorldClock::make(QUuid::createUuid(), QString::fromLatin1(zone))));
        state.widgets.push_back(
            W(*ShelfPhotoWidget::make(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("Beach.png"))));
        setShelfAppearance(&panel, ShelfAppearance::darkAqua);
        panel.resize(480, 400);
        board = new NotchShelfDashboard(&loader, &notifier, &clock, &panel);
        board->setGeometry(0, 0, 480, static_cast<int>(NotchShelfDashboard::preferredHeight(state)));
        board->applyPalette(QColor(10, 132, 255), true);
        board->apply(state);
        panel.show();
        board->setPresented(true);
        board->layoutBoard();
        const double ratio = qEnvironmentVariableIntValue("BREVOLD_BENCH_PIXEL_RATIO") > 0
                                 ? qEnvironmentVariableIntValue("BREVOLD_BENCH_PIXEL_RATIO")
                                 : 1;
        canvas = QImage((QSizeF(board->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(QColor(30, 30, 30));
    }

    // The page drawn over the shelf's surface, as the window's backing store receives it.
    void repaint() {
        QPainter painter(&canvas);
        board->render(&painter);
    }
};

Board& board() {
    static Board* instance = new Board();
    return *instance;
}

void BM_RelayoutAndRepaint(benchmark::State& st) {
    Board& b = board();
    int width = 480;
    for (auto _ : st) {
        // Alternate the width so every frame really changes.
        width = width == 480 ? 470 : 480;
        b.board->resize(width, b.board->height());
        b.board->layoutBoard();
        b.repaint();
    }
}
BENCHMARK(BM_RelayoutAndRepaint)->Unit(benchmark::kMillisecond);

void BM_RelayoutOnly(benchmark::State& st) {
    Board& b = board();
    int width = 480;
    for (auto _ : st) {
        width = width == 480 ? 470 : 480;
        b.board->resize(width, b.board->height());
        b.board->layoutBoard();
    }
}
BENCHMARK(BM_RelayoutOnly)->Unit(benchmark::kMillisecond);

void BM_RepaintOnly(benchmark::State& st) {
    Board& b = board();
    for (auto _ : st)
        b.repaint();
}
BENCHMARK(BM_RepaintOnly)->Unit(benchmark::kMillisecond);

void BM_ApplyRelayoutAndRepaint(benchmark::State& st) {
    Board& b = board();
    int minute = 0;
    for (auto _ : st) {
        b.clock.advance(60);
        NotchShelfState next = b.state;
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(b.clock.now()));
        NotchShelfWidgetContent note;
        note.title = QStringLiteral("note %1").arg(++minute);
        next.widgetContent.insert(W::quickNote, note);
        b.board->apply(next);
        b.board->layoutBoard();
        b.repaint();
        benchmark::DoNotOptimize(at);
    }
}
BENCHMARK(BM_ApplyRelayoutAndRepaint)->Unit(benchmark::kMillisecond);

void BM_MinuteTick(benchmark::State& st) {
    Board& b = board();
    for (auto _ : st) {
        b.clock.advance(60);
        b.board->fireTimeTick();
    }
}
BENCHMARK(BM_MinuteTick)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto defaults = std::make_shared<Defaults>(QString());
    defaults->setValue(BVLanguage::defaultsKey, QStringLiteral("korean"));
    Defaults::setStandard(defaults);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
