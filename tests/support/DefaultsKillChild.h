#pragma once

// Kill -9 after Defaults::flush(): a child process (the calling binary started again with
// kDefaultsKillChildVariable set) stores values, flushes, says so, then keeps changing one value
// until the parent kills it; the parent then counts the flushed values the file lost.

#include "platform/defaults/Defaults.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace brevold::test {

inline constexpr const char* kDefaultsKillChildVariable = "BREVOLD_DEFAULTS_KILL_CHILD";
inline constexpr int kDefaultsKillChildKeys = 200;

inline QString defaultsKillChildValue(int i) { return QString(1024, QChar(u'a' + i % 26)); }

// The child's whole life; call it when kDefaultsKillChildVariable is set (it names the store file).
[[noreturn]] inline void runDefaultsKillChild(const char* path) {
    Defaults store(QString::fromLocal8Bit(path));
    for (int i = 0; i < kDefaultsKillChildKeys; ++i)
        store.setValue(QStringLiteral("k%1").arg(i), defaultsKillChildValue(i));
    std::puts(store.flush() ? "flushed" : "failed");
    std::fflush(stdout);
    for (qint64 n = 0;; ++n) // the writer is often in the middle of a write when the kill lands
        store.setValue(QStringLiteral("after"), defaultsKillChildValue(static_cast<int>(n)) + QString::number(n));
}

// One round: starts `program` with `arguments` as the child on the store file `path`, kills it
// with SIGKILL once it has flushed, and returns how many flushed values the file lacks
// (kDefaultsKillChildKeys when the file is unreadable), or -1 when the child never flushed.
inline int defaultsKillRound(const QString& path, const QString& program, const QStringList& arguments) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kDefaultsKillChildVariable), path);
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    if (!child.waitForStarted())
        return -1;
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(120000))
        said += child.readAllStandardOutput();
    child.kill();
    child.waitForFinished();
    if (said != "flushed\n")
        return -1;
    Defaults reread(path);
    if (reread.loadFailed())
        return kDefaultsKillChildKeys;
    int lost = 0;
    for (int i = 0; i < kDefaultsKillChildKeys; ++i)
        lost += reread.stringValue(QStringLiteral("k%1").arg(i)) != defaultsKillChildValue(i);
    return lost;
}

} // namespace brevold::test
