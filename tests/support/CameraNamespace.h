#pragma once

// The machine has no camera; a whole-app test takes the mirror's path to one with a stand-in video
// node. The app runs in a mount namespace of its own whose /dev holds the real nodes plus an empty
// "video0" file, under the caller's own user id (an inner user namespace maps it back, so the
// session bus and the owner checks see the caller). What the app starts (the usage agent) lives
// there too.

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
// environment from cameraNamespaceEnvironment.
inline QStringList cameraNamespaceArguments(const QString& program, const QStringList& args = {}) {
    static const char* const script = R"(set -e
dev=$(mktemp -d)
mount -t tmpfs tmpfs "$dev"
for entry in /dev/* /dev/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  here="$dev/${entry#/dev/}"
  if [ -L "$entry" ]; then cp -P "$entry" "$here"
  elif [ -d "$entry" ]; then mkdir "$here"; mount --rbind "$entry" "$here"
  else touch "$here"; mount --bind "$entry" "$here"; fi
done
: > "$dev/video0"
mount --rbind "$dev" /dev
exec unshare --map-user="$BREVOLD_TEST_UID" --map-group="$BREVOLD_TEST_GID" "$@"
)";
    return QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(script),
                       QStringLiteral("sh"), program} +
           args;
}

} // namespace brevold::test
