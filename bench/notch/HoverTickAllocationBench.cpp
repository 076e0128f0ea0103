// Counts what one hover evaluation of the running controller allocates while the shelf is closed
// and the pointer rests away from the notch, and times it, on a private Xvfb with the real X11
// backend. C++ allocations (operator new) and C allocations (malloc, as libxcb uses for each
// reply) are counted separately.

#include "XvfbServer.h"

#include "app/notch/NotchBayController.h"
#include "app/notch/NotchShelfViewAdapter.h"
#include "app/notch/SystemNotchPlatform.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_news{0};
std::atomic<long> g_mallocs{0};
} // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }

extern "C" void* malloc(size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

using namespace brevold;

int main(int argc, char** argv) {
    test::XvfbServer x;
    if (!x.start(1280, 800)) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Defaults::setStandard(std::make_shared<Defaults>(QString()));

    auto platform = std::make_shared<SystemNotchPlatform>();
    platform->setSystemWatchersEnabled(false);
    NotchBayCallbacks callbacks;
    callbacks.shelfState = [] { return NotchShelfState(); };
    NotchBayController controller(callbacks, platform, makeNotchShelfViewFactory());
    controller.start();
    QCoreApplication::processEvents();

    // Warm up with the pointer where Xvfb puts it, away from the notch.
    for (int i = 0; i < 100; ++i)
        controller.evaluateHover();

    constexpr int kTicks = 3000;
    g_news = 0;
    g_mallocs = 0;
    QElapsedTimer timer;
    timer.start();
    g_counting = true;
    for (int i = 0; i < kTicks; ++i)
        controller.evaluateHover();
    g_counting = false;
    const double perTickUs = timer.nsecsElapsed() / 1000.0 / kTicks;
    std::printf("hover tick, shelf closed, pointer away: %.1f us per evaluation; "
                "operator new %.3f per tick; malloc %.3f per tick\n",
                perTickUs, double(g_news) / kTicks, double(g_mallocs) / kTicks);

    // The system-surface probe over 100 mapped windows (window list, properties, owners).
    if (X11Session* session = platform->x11()) {
        xcb_connection_t* c = session->connection();
        for (int i = 0; i < 100; ++i) {
            const xcb_window_t window = xcb_generate_id(c);
            const std::uint32_t values[] = {1};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, session->root(), (i * 12) % 1200, (i * 7) % 700, 80, 40,
                              0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, window);
        }
        xcb_flush(c);
        const auto geometry = NotchBayGeometry::measure(platform->screens()).value();
        constexpr int kProbes = 200;
        QElapsedTimer probeTimer;
        probeTimer.start();
        int found = 0;
        for (int i = 0; i < kProbes; ++i)
            found += int(classifySystemSurface(geometry, collectSystemWindows(geometry, *platform)));
        std::printf("system-surface probe over %zu windows: %.2f ms per probe\n", session->windowList().size(),
                    probeTimer.nsecsElapsed() / 1e6 / kProbes);
        (void)found;
    }

    // The running controller: its 30 Hz timer on the real event loop, shelf closed.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto cpuNow = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = cpuNow();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu1 = cpuNow();
    std::printf("running controller, shelf closed, pointer still, %d s: %.3f %% of one core\n", seconds,
                100.0 * (cpu1 - cpu0) / (wall.nsecsElapsed() / 1e9));
    return 0;
}
