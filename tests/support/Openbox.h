#pragma once

// Openbox as the window manager of a test's X server. Link brevold_x11.

#include "DesktopProcess.h"
#include "EventWait.h"
#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>

namespace brevold::test {

// A running Openbox that has taken the screen (it named itself the window manager on the root).
class Openbox {
public:
    // Starts Openbox on `display` (the display of `env`) and waits until it manages the screen:
    // "" then, else what went wrong.
    QString start(const QProcessEnvironment& env, const QString& display) {
        if (QString failed = m_process.launch(env, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}); !failed.isEmpty())
            return failed;
        const QByteArray name = display.toLocal8Bit();
        if (!pollUntil([&] { return managing(name.constData()); }))
            return QStringLiteral("openbox never took the screen");
        return {};
    }
    void stop() { m_process.stop(); }

private:
    static bool managing(const char* display) {
        xcb_screen_t* screen = nullptr;
        xcb_connection_t* c = brevold::x11Connect(display, &screen);
        if (!c)
            return false;
        const std::uint32_t check = brevold::x11InternAtom(c, "_NET_SUPPORTING_WM_CHECK");
        brevold::X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
        const bool named = reply && xcb_get_property_value_length(reply.get()) >= 4;
        xcb_disconnect(c);
        return named;
    }
    DesktopProcess m_process;
};

} // namespace brevold::test
