#pragma once

// Whether a mapped window of a program has a screen point in its X shape: the input region (it
// takes a click there) or the bounding region (it shows there). A painted control that still lies
// outside a growing window's input region would let a click fall through to what lies behind.

#include "RunToEnd.h"

#include "platform/x11/X11Connection.h"

#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <xcb/shape.h>

namespace brevold::test {

inline bool programShapeHas(const QProcessEnvironment& env, const QString& display, qint64 pid, QPoint at,
                            xcb_shape_kind_t kind) {
    QString ids;
    runToEnd(env, QStringLiteral("xdotool"),
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)}, &ids);
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = brevold::x11Connect(display.toLocal8Bit().constData(), &screen);
    if (!c)
        return false;
    bool inside = false;
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto window = static_cast<xcb_window_t>(id.toUInt());
        brevold::X11Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr));
        brevold::X11Reply<xcb_shape_get_rectangles_reply_t> region(
            xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr));
        if (!origin || !region)
            continue;
        const QPoint local = at - QPoint(origin->dst_x, origin->dst_y);
        const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(region.get());
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(region.get()); ++i)
            inside = inside || QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).contains(local);
    }
    xcb_disconnect(c);
    return inside;
}

} // namespace brevold::test
