#pragma once

// A desktop program a test runs beside the app on its X server (a window manager, a compositor),
// ended with the test.

#include "EventWait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace brevold::test {

class DesktopProcess {
public:
    DesktopProcess() = default;
    ~DesktopProcess() { stop(); }
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    // Starts `program` with `env`: empty once it runs, else what went wrong.
    QString launch(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        if (!m_process.waitForStarted(kStateWaitMs))
            return program + QStringLiteral(" did not start: ") + m_process.errorString();
        return {};
    }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(kStateWaitMs);
    }

private:
    QProcess m_process;
};

} // namespace brevold::test
