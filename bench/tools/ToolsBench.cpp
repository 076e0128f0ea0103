// Keystroke saves of a 64 KiB quick note (main-thread time per key, disk writes per second) and
// the teleprompter's scrolling (distance after 10 s at 32 pt/s, CPU while scrolling and while
// hidden).

#include "bench/tools/PaintCounter.h"
#include "app/ai/ShelfLanguageInput.h"
#include "app/tools/ShelfPrompter.h"
#include "app/tools/ShelfQuickNote.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using brevold::bench::PaintCounter;

using namespace brevold;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void keystrokeSaves() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    Defaults store(path);
    // 64 KiB of 64-character lines.
    QString note;
    while (note.size() < 64 * 1024)
        note += QString(63, QLatin1Char('x')) + QLatin1Char('\n');
    store.setValue(QStringLiteral("shelfQuickNote"), note);
    store.flush();
    FakePasteboard pasteboard;
    ShelfQuickNote view(store, pasteboard, {});
    view.resize(412, 136);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.editor()->moveCursor(QTextCursor::End);

    // Count the store's file replacements (each write renames a new file into place).
    std::atomic<bool> watching{true};
    std::atomic<int> writes{0};
    std::thread watcher([&] {
        ino_t last = 0;
        while (watching) {
            struct stat info{};
            if (::stat(path.toLocal8Bit().constData(), &info) == 0 && info.st_ino != last) {
                if (last != 0)
                    ++writes;
                last = info.st_ino;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // 200 keys at about 20 a second (a fast typist), each timed on the main thread; and the
    // store's part of each key (reading the note back and setting it).
    std::vector<double> storeTimes;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        view.model().setNote(view.model().note() + QLatin1Char('y'));
        storeTimes.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(storeTimes.begin(), storeTimes.end());
    std::printf("store part of a keystroke: p50 %.3f ms, max %.3f ms\n", storeTimes[storeTimes.size() / 2], storeTimes.back());
    std::fflush(stdout);
    std::vector<double> times;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer key;
        key.start();
        QTest::keyClick(view.editor(), static_cast<char>('a' + i % 26));
        times.push_back(key.nsecsElapsed() / 1e6);
        QTest::qWait(50);
    }
    const double seconds = total.elapsed() / 1000.0;
    store.flush();
    watching = false;
    watcher.join();
    std::sort(times.begin(), times.end());
    std::printf("keystroke save, 64 KiB note: p50 %.3f ms, p99 %.3f ms, max %.3f ms; %d disk writes in %.1f s (%.2f/s)\n",
                times[times.size() / 2], times[times.size() * 99 / 100], times.back(), writes.load(), seconds,
                writes.load() / seconds);
}

// Runs the event loop as the app does (QTest::qWait sleeps between its rounds of events).
void runEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void prompterScrolling() {
    Defaults store{QString()};
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("Line %1 of the script that scrolls by itself.").arg(i);
    store.setValue(QStringLiteral("shelfPrompterScript"), lines.join(QLatin1Char('\n')));
    UptimeClock clock;
    ShelfPrompter view(store, {}, clock);
    view.resize(412, 206);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    view.startButton()->click();
    runEventLoop(500); // the first layout and paint of the reading mode
    PaintCounter counter;
    const auto widgets = view.findChildren<QWidget*>();
    for (QWidget* widget : widgets)
        widget->installEventFilter(&counter);
    const double start = view.scroller()->offset();
    const double cpu0 = cpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    runEventLoop(10000);
    const double scrolled = view.scroller()->offset() - start;
    const double cpu = cpuSeconds() - cpu0;
    const double wall = elapsed.elapsed() / 1000.0;
    std::printf("teleprompter 32 pt/s: %.2f pt in %.2f s (expected %.2f); CPU %.2f %% of a core; %.1f paint events/s\n",
                scrolled, wall, 32 * wall, 100 * cpu / wall, counter.paints / wall);

    // Hidden: no frames, no CPU.
    view.playButton()->click();
    view.playButton()->click();
    view.hide();
    const double hiddenCpu0 = cpuSeconds();
    runEventLoop(3000);
    std::printf("teleprompter hidden: ticking %s, CPU %.2f %% of a core\n", view.scroller() && view.scroller()->isTicking() ? "yes" : "no",
                100 * (cpuSeconds() - hiddenCpu0) / 3);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // One section by name ("note", "prompter"), or all of them.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == QLatin1String("note"))
        keystrokeSaves();
    if (only.isEmpty() || only == QLatin1String("prompter"))
        prompterScrolling();
    return 0;
}
