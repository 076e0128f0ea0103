#pragma once

// A compositing manager (xcompmgr) on a test's X server, for tests that run both on a bare server,
// as i3 or Openbox without one leave it, and with compositing. Link brevold_x11.

#include "DesktopProcess.h"
#include "EventWait.h"

#include "platform/x11/X11WindowShapes.h"

#include <QProcessEnvironment>
#include <QString>

namespace brevold::test {

class XCompositor {
public:
    // Starts xcompmgr on `display` and waits until it holds the screen's compositing selection,
    // the state in which programs see a compositor. Empty on success, else what went wrong.
    QString start(const QString& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        if (QString failed = m_process.launch(env, QStringLiteral("xcompmgr"), {}); !failed.isEmpty())
            return failed;
        const auto shapes = X11WindowShapes::open(display.toLocal8Bit().constData());
        if (!shapes)
            return QStringLiteral("no X server with the Shape extension on ") + display;
        if (!pollUntil([&] {
                shapes->drain();
                return shapes->compositing();
            }))
            return QStringLiteral("xcompmgr never took the screen");
        return {};
    }

    void stop() { m_process.stop(); }

private:
    DesktopProcess m_process;
};

// The name of a test run on a bare X server (false) or with a compositor (true).
inline const char* desktopModeName(bool composited) {
    return composited ? "WithXcompmgr" : "BareX";
}

} // namespace brevold::test
