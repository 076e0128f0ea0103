// Whole-program figures of the notch on a private Xvfb, with the test host:
//   - CPU of the running controller with the shelf closed and the pointer still (30 s);
//   - time from the hover delay's end to the first painted frame of the shelf;
//   - peak RSS of the host with the shelf open.
// Usage: notch_host_bench [idle-seconds] [open-cycles]

#include "BenchSupport.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace brevold::test;

namespace {

QString g_display;

void xdotool(const QStringList& args) { runXdotool(g_display, args); }

// An absolute move is a warp, which the app may see only with the next device motion (its hover
// logic sleeps while nothing moves): a relative nudge there and back is one.
void moveTo(int x, int y) {
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("mousemove_relative"),
             QStringLiteral("--"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("mousemove_relative"),
             QStringLiteral("--"), QStringLiteral("-1"), QStringLiteral("0")});
}

double cpuSeconds(qint64 pid) { return processCpuSeconds(pid); }

qint64 statusKilobytes(qint64 pid, const char* key) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Host {
    QProcess process;
    QString waitFor(const QString& prefix, int ms) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            if (timer.elapsed() > ms)
                return {};
            process.waitForReadyRead(50);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 20;
    XvfbServer x;
    if (!x.start(1280, 800)) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    g_display = x.display();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});

    Host host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), g_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    host.process.setProcessEnvironment(env);
    // BREVOLD_BENCH_HOST names another host program (an earlier build, measured side by side).
    const QString hostPath = qEnvironmentVariableIsSet("BREVOLD_BENCH_HOST") ? qEnvironmentVariable("BREVOLD_BENCH_HOST")
                                                                           : QStringLiteral(NOTCH_TEST_HOST);
    QStringList hostArgs{QStringLiteral("--page"), QStringLiteral("tray"), QStringLiteral("--language"),
                         QStringLiteral("korean")};
    if (!qEnvironmentVariableIsSet("NOTCH_BENCH_NO_WATCHERS"))
        hostArgs << QStringLiteral("--system-watchers");
    host.process.start(hostPath, hostArgs);
    if (host.waitFor(QStringLiteral("ready"), 15000).isEmpty()) {
        std::fprintf(stderr, "host did not start\n");
        return 1;
    }
    const qint64 pid = host.process.processId();

    // 1. Idle CPU with the shelf closed and the pointer still.
    QThread::sleep(2);
    const double cpu0 = cpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const double cpu1 = cpuSeconds(pid);
    const double idlePercent = 100.0 * (cpu1 - cpu0) / (wall.nsecsElapsed() / 1e9);
    std::printf("idle CPU, shelf closed, pointer still, %d s: %.3f %% of one core (%.3f s CPU)\n", idleSeconds,
                idlePercent, cpu1 - cpu0);
    const qint64 idleRss = statusKilobytes(pid, "VmRSS:");

    // 2. Hover delay end -> first painted frame, over several open/close cycles.
    std::vector<double> latencies;
    for (int i = 0; i < cycles; ++i) {
        moveTo(640, 0);
        const QString shown = host.waitFor(QStringLiteral("shown"), 5000);
        if (shown.isEmpty()) {
            std::fprintf(stderr, "cycle %d: the shelf did not open\n", i);
            return 1;
        }
        latencies.push_back(shown.split(' ').value(5).toDouble() / 1000.0);
        QThread::msleep(500);
        moveTo(100, 700);
        if (host.waitFor(QStringLiteral("hidden"), 5000).isEmpty()) {
            std::fprintf(stderr, "cycle %d: the shelf did not close\n", i);
            return 1;
        }
        QThread::msleep(150);
    }
    const double first = latencies.front();
    std::vector<double> rest(latencies.begin() + 1, latencies.end());
    std::sort(rest.begin(), rest.end());
    std::printf("hover delay end -> first painted frame: first open %.2f ms; later opens median %.2f ms, max %.2f ms "
                "(%zu opens)\n",
                first, rest.empty() ? 0 : rest[rest.size() / 2], rest.empty() ? 0 : rest.back(), rest.size());

    // 3. Peak RSS with the shelf open.
    moveTo(640, 0);
    host.waitFor(QStringLiteral("shown"), 5000);
    QThread::msleep(600);
    std::printf("RSS: idle before first open %.1f MB; peak (VmHWM) with the shelf open %.1f MB\n", idleRss / 1024.0,
                statusKilobytes(pid, "VmHWM:") / 1024.0);

    host.process.terminate();
    host.process.waitForFinished(3000);
    return 0;
}
