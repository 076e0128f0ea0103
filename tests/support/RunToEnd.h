#pragma once

// Running a helper program (xdotool, xclip, import, a second instance) to its end from a test.

#include "EventWait.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace brevold::test {

// Runs `program` with `env` until it ends (`timeoutMs` at most, then it is killed): its exit status,
// -1 when it did not end or crashed. `output` gets its standard output, then its standard error.
inline int runToEnd(const QProcessEnvironment& env, const QString& program, const QStringList& args,
                    QString* output = nullptr, int timeoutMs = kStateWaitMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// `env` with Qt programs pointed at the X display `display`.
inline QProcessEnvironment onDisplay(QProcessEnvironment env, const QString& display) {
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// Puts the pointer at `p` on the display of `env`. An absolute move is a warp, which the app's hover
// logic sees only with the next device motion (it sleeps while nothing moves): a relative nudge
// there and back follows it.
inline void movePointer(const QProcessEnvironment& env, QPoint p) {
    runToEnd(env, QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("mousemove_relative"),
              QStringLiteral("--"), QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("mousemove_relative"),
              QStringLiteral("--"), QStringLiteral("-1"), QStringLiteral("0")});
}

} // namespace brevold::test
