// Whole-program figures of Brevold on a private Xvfb (run inside dbus-run-session):
//   1. launch to the first painted shelf, against a bare Qt window of the shelf's size (and, for
//      what text costs any program, the same window drawing one line of text);
//   2. idle CPU over N s with the shelf closed, against the notch test host (watching the system
//      as the app does) in the same run, and the app's resident memory;
//   3. the release bundle as a user runs it (no trace): the start-up tail (its first 10 s) apart
//      from the steady idle that follows, against a bare Qt window idling beside it;
//   4. a second launch handing a file to the running app, against dbus-send making the same call.
// Usage: dbus-run-session -- build/bench/app_program_bench [idle-seconds] [runs]
// An idle-seconds of 0 measures the launch (1.) only.
// BREVOLD_BENCH_BUILD names another build tree to measure instead of this one; BREVOLD_BENCH_EARLIER
// names one whose launch is measured beside this one's, alternately in the same run (an earlier
// build, side by side).

#include "AppEnvironment.h"
#include "BenchSupport.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

using namespace brevold::test;

namespace {

const QString kBuild = qEnvironmentVariableIsSet("BREVOLD_BENCH_BUILD") ? qEnvironmentVariable("BREVOLD_BENCH_BUILD")
                                                                         : QStringLiteral(BREVOLD_BUILD_DIR);
const QString kApp = kBuild + QStringLiteral("/Brevold.app/Contents/MacOS/Brevold");

// Whether a name is owned on the session bus (the app owns its own once it runs).
bool busNameOwned(const QString& name) {
    QProcess process;
    process.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                                QStringLiteral("string:") + name});
    process.waitForFinished(10000);
    return process.readAllStandardOutput().contains("boolean true");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double monotonicMilliseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The launch stages a traced program reported, by name: milliseconds from its start (wall, CPU of
// the whole process and of the thread that reported the stage), one entry per launch.
struct Stages {
    std::map<QString, std::vector<double>> wall, cpu, thread;
    std::vector<QString> order; // as first reported
};

// Reads "launch-stage <name> at=<µs> ... cpu=<µs> ..." into `stages`, timed from `startMs`.
void noteStage(const QString& line, double startMs, Stages* stages) {
    const QStringList parts = line.trimmed().split(QLatin1Char(' '));
    if (!stages || parts.size() < 3 || parts[0] != QLatin1String("launch-stage"))
        return;
    const QString& name = parts[1];
    if (!stages->wall.count(name))
        stages->order.push_back(name);
    for (const QString& part : parts.mid(2)) {
        if (part.startsWith(QLatin1String("at=")))
            stages->wall[name].push_back(part.mid(3).toDouble() / 1e3 - startMs);
        else if (part.startsWith(QLatin1String("cpu=")))
            stages->cpu[name].push_back(part.mid(4).toDouble() / 1e3);
        else if (part.startsWith(QLatin1String("thread=")))
            stages->thread[name].push_back(part.mid(7).toDouble() / 1e3);
    }
}

// Starts a program and returns the seconds until it prints a line starting with `word`, or -1.
double secondsUntil(QProcess& process, const QProcessEnvironment& env, const QString& program, const QStringList& args,
                    const QString& word, Stages* stages = nullptr) {
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    const double startMs = monotonicMilliseconds();
    timer.start();
    process.start(program, args);
    while (timer.elapsed() < 20000) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine());
            if (line.startsWith(word))
                return timer.nsecsElapsed() / 1e9;
            noteStage(line, startMs, stages);
        }
        process.waitForReadyRead(20);
    }
    return -1;
}

void printStages(const char* title, const Stages& stages) {
    std::printf("  %s, medians in ms from the program's start (wall, CPU of the process, of the reporting "
                "thread):\n",
                title);
    const auto medianOf = [](const std::map<QString, std::vector<double>>& values, const QString& name) {
        const auto found = values.find(name);
        return found == values.end() ? 0.0 : median(found->second);
    };
    for (const QString& name : stages.order)
        std::printf("    %-18s %7.1f %7.1f %7.1f\n", qPrintable(name), median(stages.wall.at(name)),
                    medianOf(stages.cpu, name), medianOf(stages.thread, name));
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
}

// Seconds one run of a program to its end takes.
double runSeconds(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    process.waitForFinished(20000);
    return timer.nsecsElapsed() / 1e9;
}

// CPU time of every thread of a process so far, in seconds, from the scheduler's nanosecond counts.
double threadsCpuSeconds(qint64 pid) {
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// CPU nanoseconds of each live thread of a process, by thread id.
QHash<QString, double> threadCpu(qint64 pid) {
    QHash<QString, double> result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            result.insert(task, stat.readAll().split(' ').value(0).toDouble());
    }
    return result;
}

// CPU seconds a process spent between two snapshots: threads that ended in between count nothing
// more (their total cannot be read once gone), threads started in between count in full.
double cpuBetween(const QHash<QString, double>& before, const QHash<QString, double>& after) {
    double total = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        total += it.value() - before.value(it.key(), 0);
    return total / 1e9;
}

qint64 rssKilobytes(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run inside dbus-run-session\n");
        return 1;
    }
    XvfbServer x;
    if (!x.start(1280, 800)) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    runXdotool(x.display(), {QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("700")});
    QTemporaryDir home;
    QProcessEnvironment env = brevoldEnvironment(home.path());
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    // 1. Launch to first painted shelf (a user's launch opens the shelf) against a bare window.
    const QString earlier = qEnvironmentVariable("BREVOLD_BENCH_EARLIER");
    std::vector<double> appLaunch, bareLaunch, textLaunch, earlierLaunch;
    Stages appStages, bareStages, textStages;
    for (int i = 0; i < runs; ++i) {
        QProcess bare;
        bareLaunch.push_back(secondsUntil(bare, env, kBuild + QStringLiteral("/bench/bare_qt_window"), {},
                                          QStringLiteral("painted"), &bareStages));
        stop(bare);
        QProcess text;
        textLaunch.push_back(secondsUntil(text, env, kBuild + QStringLiteral("/bench/bare_qt_window"),
                                          {QStringLiteral("--text")}, QStringLiteral("painted"), &textStages));
        stop(text);
        if (!earlier.isEmpty()) {
            QProcess before;
            earlierLaunch.push_back(secondsUntil(before, env, earlier + QStringLiteral("/Brevold.app/Contents/MacOS/Brevold"),
                                                 {}, QStringLiteral("shelf-painted")));
            stop(before);
        }
        QProcess brevold;
        appLaunch.push_back(secondsUntil(brevold, env, kApp, {}, QStringLiteral("shelf-painted"), &appStages));
        stop(brevold);
    }
    const double appMedian = median(appLaunch), bareMedian = median(bareLaunch);
    std::printf("launch to first painted frame, median of %d: Brevold shelf %.1f ms, bare Qt window %.1f ms (%.2fx; "
                "goal <= 1.5x)\n",
                runs, appMedian * 1e3, bareMedian * 1e3, appMedian / bareMedian);
    if (!earlier.isEmpty()) {
        const double earlierMedian = median(earlierLaunch);
        std::printf("  the earlier build beside it: %.1f ms (%.2fx)\n", earlierMedian * 1e3, earlierMedian / bareMedian);
    }
    const double textMedian = median(textLaunch);
    std::printf("  a bare Qt window drawing one line of text in the shelf's font: %.1f ms (%.2fx); Brevold against it %.2fx\n",
                textMedian * 1e3, textMedian / bareMedian, appMedian / textMedian);
    // Where the time goes: the stages each program reports with BREVOLD_TRACE=1.
    printStages("Brevold", appStages);
    printStages("bare Qt window", bareStages);
    printStages("bare Qt window drawing text", textStages);
    if (idleSeconds <= 0)
        return 0;

    // 2. The app started as a login item: idle with the shelf closed, then second launches.
    QProcess owner;
    if (secondsUntil(owner, env, kApp, {QStringLiteral("--autostart")}, QStringLiteral("ready")) < 0) {
        std::fprintf(stderr, "the app did not start\n");
        return 1;
    }
    // Idle, shelf closed, pointer still: the app against the notch test host, side by side.
    QProcess host;
    // The host watches the system as the app does (sound server, window list, session).
    if (secondsUntil(host, env, kBuild + QStringLiteral("/tests/notch_test_host"), {QStringLiteral("--system-watchers")},
                     QStringLiteral("ready")) < 0) {
        std::fprintf(stderr, "the notch test host did not start\n");
        return 1;
    }
    QThread::sleep(2);
    const double app0 = threadsCpuSeconds(owner.processId()), host0 = threadsCpuSeconds(host.processId());
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const double appCpu = threadsCpuSeconds(owner.processId()) - app0;
    const double hostCpu = threadsCpuSeconds(host.processId()) - host0;
    std::printf("idle %d s, shelf closed: Brevold %.4f s CPU, notch_test_host %.4f s CPU (%.2fx); Brevold RSS %.1f MB\n",
                idleSeconds, appCpu, hostCpu, hostCpu > 0 ? appCpu / hostCpu : 0.0, rssKilobytes(owner.processId()) / 1024.0);
    stop(host);

    // 3. The untraced app (as a user's login item runs it): start-up tail, then steady idle.
    {
        stop(owner);
        QProcessEnvironment plain = env;
        plain.remove(QStringLiteral("BREVOLD_TRACE"));
        QElapsedTimer released;
        released.start();
        while (busNameOwned(QStringLiteral("app.brevold.Brevold")) && released.elapsed() < 10000)
            QThread::msleep(20);
        QProcess quiet, bare;
        quiet.setProcessEnvironment(plain);
        bare.setProcessEnvironment(plain);
        bare.start(kBuild + QStringLiteral("/bench/bare_qt_window"), QStringList());
        quiet.start(kApp, {QStringLiteral("--autostart")});
        QElapsedTimer waited;
        waited.start();
        while (!busNameOwned(QStringLiteral("app.brevold.Brevold")) && waited.elapsed() < 20000)
            QThread::msleep(20);
        const auto tail0 = threadCpu(quiet.processId());
        QThread::sleep(10);
        const auto steady0 = threadCpu(quiet.processId());
        const auto bare0 = threadCpu(bare.processId());
        QElapsedTimer steadyWall;
        steadyWall.start();
        QThread::sleep(static_cast<unsigned long>(idleSeconds));
        const double seconds = steadyWall.nsecsElapsed() / 1e9;
        const double steady = cpuBetween(steady0, threadCpu(quiet.processId()));
        const double bareCpu = cpuBetween(bare0, threadCpu(bare.processId()));
        std::printf("untraced app, shelf closed: start-up tail (first 10 s after its bus name) %.4f s CPU; steady idle "
                    "over %.0f s %.4f %% of a core (%.4f s CPU; goal <= 0.02 %%), bare Qt window beside it %.4f %%\n",
                    cpuBetween(tail0, steady0), seconds, 100.0 * steady / seconds, steady, 100.0 * bareCpu / seconds);
        stop(quiet);
        stop(bare);
        if (secondsUntil(owner, env, kApp, {QStringLiteral("--autostart")}, QStringLiteral("ready")) < 0) {
            std::fprintf(stderr, "the app did not start again\n");
            return 1;
        }
    }

    // 4. Second launches handing over a file, against dbus-send making the same call.
    const QString file = home.filePath(QStringLiteral("handed.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString url = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    std::vector<double> forward, dbusSend;
    for (int i = 0; i < runs * 3; ++i) {
        forward.push_back(runSeconds(env, kApp, {file}));
        dbusSend.push_back(runSeconds(env, QStringLiteral("dbus-send"),
                                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                       QStringLiteral("--dest=app.brevold.Brevold"), QStringLiteral("/app/brevold/Services"),
                                       QStringLiteral("app.brevold.Services.AddFilesToSession"),
                                       QStringLiteral("array:string:") + url}));
    }
    const double forwardMedian = median(forward), sendMedian = median(dbusSend);
    std::printf("second launch handing over a file, median of %d: Brevold %.1f ms, dbus-send %.1f ms (%.2fx)\n",
                runs * 3, forwardMedian * 1e3, sendMedian * 1e3, forwardMedian / sendMedian);

    stop(owner);
    return 0;
}
