// CPU of press-time drag tracking on a private Xvfb, with the drop test host (the real notch
// controller: XInput2 monitors, hover timer, drag watch, press timer and drop panel): the host's CPU over a window of seconds
// with the pointer still and the button up, with the left button held on an empty part of the
// screen, and with the button held while the pointer moves (a text selection, say).
// Usage: drop_press_bench [seconds-per-phase]

#include "BenchSupport.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

using namespace brevold::test;

namespace {

QString g_display;

void xdotool(const QStringList& args) { runXdotool(g_display, args); }

double cpuSeconds(qint64 pid) { return processCpuSeconds(pid); }

// Percent of one core the process used over `seconds`, while `during` runs every 50 ms.
double measure(qint64 pid, double seconds, const std::function<void(int)>& during = {}) {
    const double before = cpuSeconds(pid);
    QElapsedTimer timer;
    timer.start();
    int step = 0;
    while (timer.elapsed() < seconds * 1000) {
        if (during)
            during(step++);
        QThread::msleep(50);
    }
    const double after = cpuSeconds(pid);
    return 100.0 * (after - before) / (timer.elapsed() / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    XvfbServer x;
    if (!x.start(1280, 800)) {
        std::fprintf(stderr, "Xvfb: %s\n", qPrintable(x.error()));
        return 1;
    }
    g_display = x.display();

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), g_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(DROP_TEST_HOST), {});
    if (!host.waitForReadyRead(10000) || !host.readLine().startsWith("ready")) {
        std::fprintf(stderr, "drop_test_host did not start\n");
        return 1;
    }
    const qint64 pid = host.processId();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("500")});
    QThread::msleep(1000);

    const double idle = measure(pid, seconds);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    QThread::msleep(200);
    const double held = measure(pid, seconds);
    const double heldMoving = measure(pid, seconds, [](int step) {
        const int x = 300 + (step % 40) * 5;
        xdotool({QStringLiteral("mousemove"), QString::number(x), QStringLiteral("500")});
    });
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});

    std::printf("press-time tracking, %.0f s per phase (percent of one core, drop host process)\n", seconds);
    std::printf("  button up, pointer still:      %6.2f %%\n", idle);
    std::printf("  left button held, still:       %6.2f %%\n", held);
    std::printf("  left button held, moving 20/s: %6.2f %%\n", heldMoving);
    std::printf("  press tracking cost (held - idle): %6.2f %%   goal <= 1 %%\n", held - idle);
    host.terminate();
    host.waitForFinished(3000);
    return 0;
}
