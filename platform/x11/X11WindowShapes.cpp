/*
 * Keeps, for each window, the input and visible rectangles asked for and the part its last frame
 * covered, and turns them into XShape requests through one function, apply(). Callers change the
 * record with setShape(), setHidden() or frameStarting(), and apply() then sends the regions that
 * follow from it and from m_compositing. Events and queries use a connection of its own, while
 * shape requests go out on m_requests, which may be the caller's drawing connection. When the
 * compositing selection changes hands, drain() reads its owner again and reapplies all records if
 * the answer differs.
 */
#include "platform/x11/X11WindowShapes.h"

#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>

namespace brevold {

namespace {

// Empty rectangles are dropped, so the result can be shorter than the input and callers must send
// its own size. The protocol's rectangles have 16-bit fields, so positions and sizes have to fit
// them.
std::vector<xcb_rectangle_t> toX(const std::vector<QRect>& rects) {
    std::vector<xcb_rectangle_t> out;
    out.reserve(rects.size());
    for (const QRect& r : rects) {
        if (r.width() <= 0 || r.height() <= 0)
            continue;
        out.push_back(xcb_rectangle_t{static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                                      static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
    }
    return out;
}

// The part of `a` inside `b`; the rectangles of each list do not overlap.
std::vector<QRect> intersected(const std::vector<QRect>& a, const std::vector<QRect>& b) {
    // Pairwise pieces of two lists without overlaps do not overlap either. For example, 100x80
    // asked for and 100x50 drawn, both at the origin, give one piece of 100x50; if either list is
    // empty, so is the result.
    std::vector<QRect> out;
    for (const QRect& r : a)
        for (const QRect& s : b)
            if (const QRect both = r.intersected(s); !both.isEmpty())
                out.push_back(both);
    return out;
}

} // namespace

std::unique_ptr<X11WindowShapes> X11WindowShapes::open(const char* display, xcb_connection_t* drawing) {
    int screenNumber = 0;
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = x11Connect(display, &screen, &screenNumber);
    if (!c)
        return nullptr;
    // This reply belongs to the connection's cache and must not be freed, unlike the replies held
    // in X11Reply.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) {
        xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<X11WindowShapes> shapes(new X11WindowShapes());
    shapes->m_connection = c;
    shapes->m_requests = drawing ? drawing : c;
    shapes->m_root = screen->root;
    // The selection is named per screen: screen 0 gives _NET_WM_CM_S0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    shapes->m_selection = x11InternAtom(c, name.constData());

    // Without XFixes the compositor is read once: a server that old has none to start later.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // XFixes wants the version negotiated before any other of its requests.
        X11Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (version && version->major_version >= 1) {
            shapes->m_xfixesEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(c, shapes->m_root, shapes->m_selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    // Read only after the events were selected, so that an owner that changes after this read is
    // still reported. Waiting for the answer also sends the buffered selection request.
    shapes->readCompositing();
    shapes->m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, shapes.get());
    QObject::connect(shapes->m_notifier, &QSocketNotifier::activated, shapes.get(), [s = shapes.get()] {
        s->drain();
        if (xcb_connection_has_error(s->m_connection))
            s->m_notifier->setEnabled(false); // the server went away
    });
    return shapes;
}

// Only the connection opened here is closed; a drawing connection passed to open() stays the
// caller's and has to remain open as long as shapes are sent on it.
X11WindowShapes::~X11WindowShapes() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

// One round trip. No answer counts as no compositor, which makes apply() cut windows to their
// visible part.
void X11WindowShapes::readCompositing() {
    X11Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    m_compositing = owner && owner->owner != XCB_NONE;
}

void X11WindowShapes::drain() {
    bool ownerChanged = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
        X11Reply<xcb_generic_event_t> event(raw);
        // Errors (a window that went before its shape was reset) need nothing from us.
        const std::uint8_t type = event->response_type & 0x7f;
        if (m_xfixesEvent != 0 && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event.get());
            if (notify->selection == m_selection)
                ownerChanged = true;
        }
    }
    if (!ownerChanged)
        return;
    // However many notices were queued, the owner is read once, as it is now. One compositor
    // replaced by another ends here with nothing to do.
    const bool was = m_compositing;
    readCompositing();
    if (was == m_compositing)
        return;
    for (auto& [window, shape] : m_shapes) {
        // What was drawn under the compositor all showed.
        if (shape.framed)
            shape.drawn = shape.visible;
        apply(window, shape);
    }
    // One flush sends the new shapes of all windows together, before listeners hear of the change.
    xcb_flush(m_requests);
    emit compositingChanged(m_compositing);
}

void X11WindowShapes::setShape(std::uint32_t window, const std::vector<QRect>& input, const std::vector<QRect>& visible) {
    if (window == 0)
        return;
    // Has to be asked before the next line, which creates the record.
    const bool known = m_shapes.count(window) != 0;
    Shape& shape = m_shapes[window];
    shape.input = input;
    shape.visible = visible;
    // A window shaped for the first time drew nothing for an older shape; under a compositor
    // everything drawn shows anyway.
    if ((!known || m_compositing) && shape.framed)
        shape.drawn = visible;
    apply(window, shape);
    xcb_flush(m_requests);
}

void X11WindowShapes::setHidden(std::uint32_t window, bool hidden) {
    if (window == 0)
        return;
    Shape& shape = m_shapes[window];
    // The record is made if missing, so a window can be hidden before it has a shape.
    if (shape.hidden == hidden)
        return;
    shape.hidden = hidden;
    if (hidden) {
        // With nothing counted as drawn, apply() sends an empty bounding region after the window
        // is shown again, under a compositor too, until frameStarting() fills this in.
        shape.drawn.clear();
        shape.framed = false;
    }
    apply(window, shape);
    xcb_flush(m_requests);
}

void X11WindowShapes::frameStarting(std::uint32_t window) {
    const auto it = m_shapes.find(window);
    // A frame that brings nothing new sends no request. Otherwise, if 100x50 was drawn and 100x80
    // is now asked for, the bounding region grows to 100x80 here.
    if (it == m_shapes.end() || it->second.hidden || (it->second.framed && it->second.drawn == it->second.visible))
        return;
    it->second.framed = true;
    it->second.drawn = it->second.visible;
    apply(window, it->second);
    // The drawing connection sends it with the frame.
    if (m_requests == m_connection)
        xcb_flush(m_requests);
}

void X11WindowShapes::apply(std::uint32_t window, const Shape& shape) {
    if (shape.hidden) {
        // Setting zero rectangles makes a region empty. That is the opposite of setting the mask
        // to XCB_NONE, as below, which removes the region and leaves the whole window.
        xcb_shape_rectangles(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                             0, 0, nullptr);
        xcb_shape_rectangles(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window,
                             0, 0, 0, nullptr);
        return;
    }
    const std::vector<xcb_rectangle_t> input = toX(shape.input);
    xcb_shape_rectangles(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<uint32_t>(input.size()), input.data());
    if (m_compositing && shape.framed) {
        // The compositor blends the transparent pixels: the whole window shows.
        xcb_shape_mask(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
        return;
    }
    // Without a compositor, or before the first frame after being shown, only what is both asked
    // for and already drawn may show.
    const std::vector<xcb_rectangle_t> visible = toX(intersected(shape.visible, shape.drawn));
    xcb_shape_rectangles(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                         0, static_cast<uint32_t>(visible.size()), visible.data());
}

void X11WindowShapes::clearShape(std::uint32_t window) {
    if (window == 0)
        return;
    // Forgotten first, so a later compositor change no longer reshapes this window.
    m_shapes.erase(window);
    xcb_shape_mask(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    xcb_shape_mask(m_requests, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
    xcb_flush(m_requests);
}

// Asks on the object's own connection. If shapes go out on a separate drawing connection, the
// answer holds only what the server has already handled from there. No reply gives an empty list,
// the same as an empty region.
std::vector<QRect> X11WindowShapes::region(std::uint32_t window, std::uint8_t kind) {
    std::vector<QRect> result;
    X11Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        m_connection, xcb_shape_get_rectangles(m_connection, window, kind), nullptr));
    if (!reply)
        return result;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
        result.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
    return result;
}

std::vector<QRect> X11WindowShapes::inputRegion(std::uint32_t window) {
    return region(window, XCB_SHAPE_SK_INPUT);
}

std::vector<QRect> X11WindowShapes::boundingRegion(std::uint32_t window) {
    return region(window, XCB_SHAPE_SK_BOUNDING);
}

} // namespace brevold
