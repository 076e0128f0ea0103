#pragma once

// A program under test that reports on standard output, one line per event. The test waits for
// lines by their first word.

#include "EventWait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace brevold::test {

// xdotool's arguments for a move of the pointer by `dx` pixels through the input device (XTest),
// so that it is device motion as a hand makes it, not a warp.
inline QStringList nudgeArguments(int dx) {
    return {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(dx), QStringLiteral("0")};
}
// A tremble: the pointer a pixel to the right and back, as device motion.
inline QStringList trembleArguments() {
    return nudgeArguments(1) + nudgeArguments(-1);
}

class LineProcess {
public:
    // On `display` (with the xcb platform and no session bus), or offscreen with the test's own
    // session bus when `display` is empty.
    LineProcess(const QString& display, const QString& program, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("DISPLAY"), display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            // No session bus, named as an address nothing listens on. With no address at all and
            // an X display, the D-Bus library would start a bus through dbus-launch, forked from
            // the child's bus thread while its other threads run: where the allocator is not
            // fork-safe (under the address sanitizer) the forked copy can hang on a lock before it
            // runs dbus-launch, and the child with it.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, args);
    }
    // With exactly the given environment (the session bus included when it names one).
    LineProcess(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, args);
    }
    ~LineProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    qint64 pid() const { return m_process.processId(); }
    // The app's own process as its last "ready <pid> ..." line names it (the launcher, or a
    // namespace, stands between it and this process); 0 before that line.
    qint64 readyPid() const {
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(QLatin1String("ready ")))
                return it->section(QLatin1Char(' '), 1, 1).toLongLong();
        return 0;
    }
    QProcess& process() { return m_process; }

    // The next line that starts with `prefix`, within `ms`; "" on timeout.
    QString waitFor(const QString& prefix, int ms = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (!m_unread.isEmpty() || m_process.canReadLine()) {
                const QString line =
                    !m_unread.isEmpty() ? m_unread.takeFirst() : QString::fromUtf8(m_process.readLine()).trimmed();
                lines << line;
                if (line.startsWith(prefix))
                    return line;
            }
            const qint64 left = ms - timer.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
        }
    }

    // After a key press that acted, or a window that showed, the app takes no key for a moment
    // ("keys-held" ... "keys-open" in its trace). Waits until it takes keys again, within `ms`;
    // false on timeout. The lines read meanwhile are left for waitFor and its kin.
    bool waitForKeysOpen(int ms = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // What the app wrote already may still lie in the pipe: taken in first.
            m_process.waitForReadyRead(10);
            while (m_process.canReadLine())
                m_unread << QString::fromUtf8(m_process.readLine()).trimmed();
            bool held = false;
            for (const QStringList* read : {&lines, &m_unread})
                for (const QString& line : *read)
                    if (line == QLatin1String("keys-held"))
                        held = true;
                    else if (line == QLatin1String("keys-open"))
                        held = false;
            if (!held)
                return true;
            const qint64 left = ms - timer.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
        }
    }

    // The app tells a control that took the keyboard at once ("focus-taken <n>") and where it came
    // to rest once it painted ("focus n=<n> ..."). Waits, within `ms`, until every change taken so
    // far is told: a landing told late is then not taken for the next key's. False on timeout.
    bool waitForFocusTold(int ms = 3000) {
        drain();
        const auto serial = [this](const QString& prefix) {
            for (auto it = lines.crbegin(); it != lines.crend(); ++it)
                if (it->startsWith(prefix))
                    return it->mid(prefix.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
            return 0LL;
        };
        const qint64 taken = serial(QStringLiteral("focus-taken "));
        QElapsedTimer timer;
        timer.start();
        while (serial(QStringLiteral("focus n=")) < taken)
            if (waitFor(QStringLiteral("focus n="), static_cast<int>(std::max<qint64>(0, ms - timer.elapsed()))).isEmpty())
                return false;
        return true;
    }

    // The next line that starts with one of `prefixes`, within `ms`, each line read on the way
    // handed to `seen` first; "" on timeout.
    QString waitForAny(const QStringList& prefixes, const std::function<void(const QString&)>& seen, int ms = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            const QString line = waitFor(QString(), static_cast<int>(ms - timer.elapsed()));
            if (line.isEmpty())
                return {};
            seen(line);
            for (const QString& prefix : prefixes)
                if (line.startsWith(prefix))
                    return line;
        }
        return {};
    }

    // The first line at index `from` or later, read already or still to come, that starts with
    // `prefix`: for states whose lines may come in either order.
    QString waitSince(qsizetype from, const QString& prefix, int ms = kStateWaitMs) {
        for (qsizetype i = from; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix))
                return lines[i];
        return waitFor(prefix, ms);
    }

    // Like waitSince, while the pointer trembles whenever a second passes without the line: `nudge`
    // moves it by the given pixels (+1 and -1 in turn) through the input device, as a resting
    // hand does. A drag source answers for the dragged data only to the time of the last pointer
    // motion it handled, which a watcher learns from the device's own (raw) motion: a loaded
    // program that asks after the hand came to rest is answered once it moves again. A warp
    // (xdotool's absolute move) is no device motion and tells the watcher nothing. Each nudge
    // leaves the pointer at a new place, so the source also asks the window under it again.
    QString waitSinceTrembling(qsizetype from, const QString& prefix, const std::function<void(int)>& nudge,
                               int ms = kStateWaitMs) {
        QElapsedTimer timer;
        timer.start();
        int step = 1;
        for (;;) {
            const QString line = waitSince(from, prefix, static_cast<int>(std::min<qint64>(1000, std::max<qint64>(0, ms - timer.elapsed()))));
            if (!line.isEmpty() || timer.elapsed() >= ms)
                return line;
            nudge(step);
            step = -step;
        }
    }

    // Every line read so far plus what is waiting now.
    QStringList drain() {
        m_process.waitForReadyRead(50);
        lines << m_unread;
        m_unread.clear();
        while (m_process.canReadLine())
            lines << QString::fromUtf8(m_process.readLine()).trimmed();
        return lines;
    }

    QStringList lines;

private:
    QProcess m_process;
    // Lines read from the pipe ahead of waitFor (by waitForKeysOpen), handed out by it first.
    QStringList m_unread;
};

} // namespace brevold::test
