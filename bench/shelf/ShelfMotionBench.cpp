// Shelf motion costs (run by hand: build-*/bench/shelf_motion_bench): one spring step, one
// animation frame of the open shelf painted under the software rasteriser, and one state update.

#include "app/dashboard/NotchShelfDashboard.h"
#include "app/shelf/NotchShelfTools.h"
#include "app/shelf/NotchShelfView.h"
#include "app/shelf/ShelfMotion.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "platform/clock/Clock.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace brevold;

namespace {

// Each factory makes its page under the parent the view passes in, so Qt's parent ownership
// deletes the pages together with the view.
ShelfPages realPages() {
    ShelfPages pages;
    pages.makeDashboard = [](QWidget* parent) { return NotchShelfDashboard::make(parent); };
    pages.makeTools = [](QWidget* parent) { return new NotchShelfTools(parent); };
    pages.makeUsage = [](std::function<void(const NotchShelfAction&)> onAction, QWidget* parent) {
        return new ShelfUsageSummary(std::move(onAction), parent);
    };
    return pages;
}

NotchShelfState sampleState() {
    NotchShelfState state;
    state.trayCount = 12;
    state.showsCodexUsage = true;
    state.showsClaude = true;
    state.tools = {NotchShelfTool::quickNote, NotchShelfTool::prompter, NotchShelfTool::checklist,
                   NotchShelfTool::mirror, NotchShelfTool::calendar, NotchShelfTool::clock};
    return state;
}

void BM_SpringStep(benchmark::State& st) {
    FakeClock clock(0);
    ShelfMotion motion(&clock, [] { return QSizeF(480, 608); });
    // The motion is set going before the loop, so the first measured step already has a spring to
    // move.
    motion.setExpanded(true, nullptr);
    motion.start(true, true, false);
    for (auto _ : st) {
        // The fake clock moves a sixtieth of a second per iteration whatever the real time taken,
        // so the springs see steady 60 Hz steps on a slow or fast machine alike.
        clock.advance(1.0 / 60);
        motion.step();
        // Once the springs have settled, a further step would measure the shelf at rest, so the
        // target is flipped: open becomes closed, then open again. These restarts are part of the
        // measured time.
        if (!motion.needsFrames()) {
            motion.setExpanded(!motion.isExpanded(), nullptr);
            motion.start(true, true, false);
        }
        benchmark::DoNotOptimize(motion.height().value);
    }
}
BENCHMARK(BM_SpringStep);

// One frame: a spring step, the new shape and mask, and a full repaint of the panel-sized view.
void BM_MotionFramePaint(benchmark::State& st) {
    // The page comes from the Arg values registered below, where the enum case was cast to an int.
    const auto page = static_cast<NotchShelfPage::Case>(st.range(0));
    FakeClock clock(0);
    NotchShelfView view(ShelfViewCallbacks{}, realPages());
    view.setMediaClock(&clock);
    view.resize(NotchShelfView::maximumSize().toSize());
    // With this attribute show() makes the view visible to Qt, with its layout done, without
    // putting a window on a screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    view.update(sampleState(), page, std::nullopt, false);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    bool expanded = false;
    int frames = 0;
    for (auto _ : st) {
        // The first pass finds no animation and opens the shelf; each later one that finds it
        // finished starts the opposite move. The average therefore mixes opening and closing
        // frames.
        if (!view.isAnimating()) {
            expanded = !expanded;
            view.setExpanded(expanded, true);
        }
        clock.advance(1.0 / 60);
        view.stepMotion();
        // The render flags leave out the window background, so without this fill the previous
        // frame would show through the transparent parts.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        ++frames;
    }
    st.counters["frames"] = frames;
}
BENCHMARK(BM_MotionFramePaint)
    ->Arg(static_cast<int>(NotchShelfPage::Case::dashboard))
    ->Arg(static_cast<int>(NotchShelfPage::Case::tray))
    ->Arg(static_cast<int>(NotchShelfPage::Case::tools))
    ->Unit(benchmark::kMicrosecond);

// Paint of the open shelf at rest (the first expanded frame).
void BM_OpenFramePaint(benchmark::State& st) {
    NotchShelfView view(ShelfViewCallbacks{}, realPages());
    view.resize(NotchShelfView::maximumSize().toSize());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    view.update(sampleState(), NotchShelfPage::dashboard, std::nullopt, false);
    // No clock is advanced and no motion stepped in the loop, so the iterations all paint the same
    // open state.
    view.setExpanded(true, false);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : st) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}
BENCHMARK(BM_OpenFramePaint)->Unit(benchmark::kMicrosecond);

// A state pushed in by the controller: pages apply it, the ring and the layout are rebuilt.
void BM_StateUpdate(benchmark::State& st) {
    // The view is not shown and no events are processed in the loop: the figure is the cost of the
    // update() call itself, without painting.
    NotchShelfView view(ShelfViewCallbacks{}, realPages());
    view.resize(NotchShelfView::maximumSize().toSize());
    view.setExpanded(true, false);
    NotchShelfState state = sampleState();
    for (auto _ : st) {
        // The count alternates 12, 13, 12, so no update carries the same state as the one before
        // it.
        state.trayCount = state.trayCount == 12 ? 13 : 12;
        view.update(state, NotchShelfPage::dashboard, std::nullopt, false);
    }
}
BENCHMARK(BM_StateUpdate)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // This must come before the QApplication is constructed, since that is when Qt loads its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
