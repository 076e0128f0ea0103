#pragma once

// The environment of the Brevold program under test: XDG folders of its own inside `home` (made
// here, the runtime folder owner-only) and its trace on standard output. No display is chosen.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace brevold::test {

// The build tree under test (CTest sets BREVOLD_BUILD_DIR for the whole-app tests).
inline QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BREVOLD_BUILD_DIR"));
}

// Whether the test runs on a clock faked by libfaketime (scripts/clock-check, or `faketime ...
// ctest`), which every program it starts must then share.
inline bool underFakedClock() {
    return !qEnvironmentVariableIsEmpty("FAKETIME") && qgetenv("LD_PRELOAD").contains("libfaketime");
}

// The launcher a user starts, in that build's bundle.
inline QString launcherExecutable() {
    return buildDir() + QStringLiteral("/Brevold.app/Contents/MacOS/Brevold");
}

// The program a whole-app test starts: the launcher, as a user does. On a faked clock, the app
// beside it: the launcher hands the app only the variables of its list, so the app would run on
// the real clock; started directly it keeps the preloaded clock it was started with.
inline QString appExecutable() {
    return underFakedClock() ? buildDir() + QStringLiteral("/Brevold.app/Contents/MacOS/brevold-app")
                             : launcherExecutable();
}

// libfaketime reads its settings from the environment again every ten seconds, and the app drops
// those variables from its own environment as it starts (it keeps only the launcher's list): the
// programs a test starts read them once, for the whole run. Set before any test makes a
// program's environment.
[[maybe_unused]] inline const bool fakedClockReadOnce = [] {
    if (underFakedClock() && qEnvironmentVariableIsEmpty("FAKETIME_CACHE_DURATION"))
        qputenv("FAKETIME_CACHE_DURATION", "1000000000");
    return true;
}();

// How often a whole-app sequence that once failed now and then is walked: BREVOLD_E2E_ROUNDS (20 to
// show a timing fault gone), 2 by default.
inline int sequenceRounds() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("BREVOLD_E2E_ROUNDS", &ok);
    return ok && n > 0 ? n : 2;
}

inline QProcessEnvironment brevoldEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"config", "data", "state", "cache", "runtime"})
        QDir().mkpath(home + QLatin1Char('/') + QString::fromLatin1(folder));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("BREVOLD_TRACE"), QStringLiteral("1"));
    env.remove(QStringLiteral("BREVOLD_BUNDLE_PATH"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

} // namespace brevold::test
