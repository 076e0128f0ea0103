#pragma once

// Finding a program's icon in the tray host of a test's X server.

#include "RunToEnd.h"

#include <QProcessEnvironment>
#include <QRect>

#include <optional>

namespace brevold::test {

// The tray icon of process `pid` on the display in `env`: its one small window in the lower half of
// a screen `screenHeight` pixels high (the tray host's panel sits at the bottom).
inline std::optional<QRect> trayIconOf(const QProcessEnvironment& env, qint64 pid, int screenHeight) {
    QString ids;
    runToEnd(env, QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)}, &ids);
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString geometry;
        runToEnd(env, QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, &geometry);
        QRect r;
        for (const QString& line : geometry.split(QLatin1Char('\n'))) {
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("X="))) r.moveLeft(value.toInt());
            if (line.startsWith(QLatin1String("Y="))) r.moveTop(value.toInt());
            if (line.startsWith(QLatin1String("WIDTH="))) r.setWidth(value.toInt());
            if (line.startsWith(QLatin1String("HEIGHT="))) r.setHeight(value.toInt());
        }
        if (r.width() > 4 && r.width() <= 64 && r.height() <= 64 && r.top() > screenHeight / 2)
            return r;
    }
    return std::nullopt;
}

} // namespace brevold::test
