#pragma once

// The usage agent a whole-app test starts through the app's login item: the autostart entry that
// background reading leaves, and the agent's lock, which tells whether (and as which process) the
// agent runs. The agent runs in a session of its own, not as the app's child.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace brevold::test {

// The process holding the usage agent's lock under the app's runtime folder, or 0.
inline pid_t agentLockHolder(const QString& runtime) {
    QDir dir(runtime);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray lock = QFile::encodeName(dir.filePath(name + QStringLiteral("/agent.lock")));
        const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid > 0;
        ::close(fd);
        if (held)
            return fl.l_pid;
    }
    return 0;
}

// Leaves in `configHome`/autostart the entry that switching background reading on in an earlier
// session left for the agent of the bundle at `bundle`, named after its launch agent's label.
// The entry's path; "" and `error` set when the bundle has no single launch agent or the entry
// could not be written.
inline QString writeAgentAutostartEntry(const QString& configHome, const QString& bundle, QString* error = nullptr) {
    const QString loginItem = bundle + QStringLiteral("/Contents/Library/LoginItems/Brevold Usage.app/Contents");
    const QString agents = loginItem + QStringLiteral("/Library/LaunchAgents");
    const QStringList plists = QDir(agents).entryList({QStringLiteral("*.plist")}, QDir::Files);
    if (plists.size() != 1) {
        if (error)
            *error = QStringLiteral("%1 launch agents in %2").arg(plists.size()).arg(agents);
        return {};
    }
    QDir().mkpath(configHome + QStringLiteral("/autostart"));
    const QString path = configHome + QStringLiteral("/autostart/") + plists.front().chopped(6) + QStringLiteral(".desktop");
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Brevold Usage Agent\nExec=\"" +
                             QFile::encodeName(loginItem + QStringLiteral("/MacOS/tally-agent")) +
                             "\"\nNoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(entry) != entry.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return {};
    }
    return path;
}

} // namespace brevold::test
