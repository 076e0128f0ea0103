#pragma once

// The machine has no camera; a whole-app test takes the mirror's path to one with a stand-in video
// node: camera-namespace.sh runs the app in namespaces of its own whose /dev holds a "video0".

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace brevold::test {

// Whether this machine lets the test make the namespaces (an unprivileged `unshare -rm`).
inline bool cameraNamespaceAvailable(int waitMs) {
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    return probe.waitForFinished(waitMs) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// `env` with the caller's ids, which the inner user namespace maps back to.
inline QProcessEnvironment cameraNamespaceEnvironment(QProcessEnvironment env) {
    env.insert(QStringLiteral("BREVOLD_TEST_UID"), QString::number(::getuid()));
    env.insert(QStringLiteral("BREVOLD_TEST_GID"), QString::number(::getgid()));
    return env;
}

// The arguments of `unshare` that run `program` with `args` in the namespaces, with an
// environment from cameraNamespaceEnvironment (camera-namespace.sh beside this file sets them up).
inline QStringList cameraNamespaceArguments(const QString& program, const QStringList& args = {}) {
    return QStringList{QStringLiteral("-rm"), QStringLiteral("sh"),
                       QString::fromLocal8Bit(qgetenv("BREVOLD_SOURCE_DIR")) + QStringLiteral("/tests/support/camera-namespace.sh"),
                       program} +
           args;
}

// A namespace is made of a mount per device node, each a process start: on a loaded machine the
// app comes ready later this way than started plainly. The ceiling of that wait, in milliseconds.
inline int cameraNamespaceReadyMs(int stateWaitMs) {
    return 3 * stateWaitMs;
}

} // namespace brevold::test
