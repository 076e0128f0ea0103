#pragma once

// Whether a click on a screen point reaches a mapped window of a program, by the window's X shape:
// its bounding region (it shows there) and its input region (it takes a click there).

#include "RunToEnd.h"

#include "platform/x11/X11Connection.h"

#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <xcb/shape.h>

#include <cstdint>
#include <optional>

namespace brevold::test {

namespace detail {

// Whether `window`'s region of `kind` holds `at` (screen pixels).
inline bool windowShapeHas(xcb_connection_t* c, xcb_window_t root, xcb_window_t window, QPoint at, xcb_shape_kind_t kind) {
    brevold::X11Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    brevold::X11Reply<xcb_shape_get_rectangles_reply_t> region(
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, kind), nullptr));
    if (!origin || !region)
        return false;
    const QPoint local = at - QPoint(origin->dst_x, origin->dst_y);
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(region.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(region.get()); ++i)
        if (QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).contains(local))
            return true;
    return false;
}

} // namespace detail

// Whether a click at `at` (screen pixels) reaches a mapped window of a program: the server gives a
// window only the clicks inside both its bounding region (where it shows) and its input region.
// A shaped window that grows widens its input region at once and its bounding region only with
// the frame that draws there (what shows without a compositor): in between, and while a painted
// control still lies beyond the surface drawn so far, a click there falls through to what lies
// behind.
inline bool programTakesClicksAt(const QProcessEnvironment& env, const QString& display, qint64 pid, QPoint at) {
    QString ids;
    runToEnd(env, QStringLiteral("xdotool"),
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)}, &ids);
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = brevold::x11Connect(display.toLocal8Bit().constData(), &screen);
    if (!c)
        return false;
    bool takes = false;
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto window = static_cast<xcb_window_t>(id.toUInt());
        takes = takes || (detail::windowShapeHas(c, screen->root, window, at, XCB_SHAPE_SK_BOUNDING) &&
                          detail::windowShapeHas(c, screen->root, window, at, XCB_SHAPE_SK_INPUT));
    }
    xcb_disconnect(c);
    return takes;
}

// Where the point `local` of `window` lies on the screen; nothing when the window is gone.
inline std::optional<QPoint> screenPointOf(const QString& display, std::uint32_t window, QPoint local) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = brevold::x11Connect(display.toLocal8Bit().constData(), &screen);
    if (!c)
        return std::nullopt;
    std::optional<QPoint> at;
    {
        brevold::X11Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, screen->root, static_cast<std::int16_t>(local.x()),
                                         static_cast<std::int16_t>(local.y())),
            nullptr));
        if (origin)
            at = QPoint(origin->dst_x, origin->dst_y);
    }
    xcb_disconnect(c);
    return at;
}

} // namespace brevold::test
