#pragma once

// Helpers of the whole-program benchmarks: driving the pointer and reading a process's CPU time.

#include "EventWait.h"

#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace brevold::test {

// Runs xdotool on `display` and waits for it to end.
inline void runXdotool(const QString& display, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), args);
    process.waitForFinished(kStateWaitMs);
}

// A left click at a point of `display`.
inline void clickAt(const QString& display, QPoint at) {
    runXdotool(display, {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    runXdotool(display, {QStringLiteral("click"), QStringLiteral("1")});
}

// The point of a test host's "at <name> <x> <y>" line.
inline QPoint reportedPoint(const QString& line) {
    const QStringList parts = line.split(QLatin1Char(' '));
    return {parts.value(2).toInt(), parts.value(3).toInt()};
}

// User plus system CPU seconds of a process so far; -1 when it cannot be read.
inline double processCpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    const int close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Fields after the name: state is [0]; utime is field 14 overall -> [11], stime [12].
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

} // namespace brevold::test
