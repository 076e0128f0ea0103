#pragma once

// Running a helper program (xdotool, xclip, import, a second instance) to its end from a test.

#include "EventWait.h"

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

} // namespace brevold::test
