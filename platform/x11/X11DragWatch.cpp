#include "platform/x11/X11DragWatch.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

namespace brevold {

namespace {
template <typename T> using Reply = X11Reply<T>;

// How often the dragged files are asked for before the drag counts as offering none, and the
// pause between two asks.
constexpr int kMaximumAttempts = 24;
// Past that many asks, a drag that goes on (a button still held) is asked again at this pace: a
// loaded owner answers late, and a drag is over only when its button is up.
constexpr int kPatientRetryDelayMs = 500;
constexpr int kRetryDelayMs = 80;
// Enough to look back past the drags that can begin while one press waits to be handled.
constexpr std::size_t kRememberedChanges = 16;
// The asks of one drag whose late answers are still taken.
constexpr qsizetype kRememberedAsks = 16;
// The largest uri-list read from a drag source, in 32-bit units of the property protocol.
constexpr std::uint32_t kMaximumPropertyLongs = 1024 * 1024;
// The most of an incremental (INCR) uri-list kept.
constexpr qsizetype kMaximumIncrementalBytes = 4 * 1024 * 1024;
} // namespace

QStringList parseUriList(const QByteArray& body, qsizetype maximumBytes) {
    QByteArray text = body;
    if (text.size() > maximumBytes) {
        text.truncate(maximumBytes);
        const qsizetype lastBreak = text.lastIndexOf('\n');
        text.truncate(lastBreak < 0 ? 0 : lastBreak);
    }
    QStringList uris;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.contains('\0'))
            continue;
        uris.append(QString::fromUtf8(line));
    }
    return uris;
}

std::unique_ptr<X11DragWatch> X11DragWatch::open(const char* display) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = x11Connect(display, &screen);
    if (!c)
        return nullptr;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present) {
        xcb_disconnect(c);
        return nullptr;
    }
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!version || version->major_version < 1) {
        xcb_disconnect(c);
        return nullptr;
    }

    std::unique_ptr<X11DragWatch> watch(new X11DragWatch());
    watch->m_connection = c;
    watch->m_xfixesEvent = ext->first_event;
    watch->m_root = screen->root;

    // An unmapped window of our own receives the converted data.
    watch->m_window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, watch->m_window, watch->m_root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, values);

    watch->m_xdndSelection = watch->internAtom("XdndSelection");
    watch->m_uriList = watch->internAtom("text/uri-list");
    watch->m_property = watch->internAtom("BREVOLD_DRAG_URIS");
    watch->m_incr = watch->internAtom("INCR");
    xcb_xfixes_select_selection_input(c, watch->m_window, watch->m_xdndSelection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // An answer after the selection shows the server has taken it: a drag that any client starts
    // after this returns is seen.
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (xi && xi->present) {
        // 2.2 delivers raw events to the root while the drag source holds its pointer grab.
        X11Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (version && version->major_version >= 2)
            watch->m_xiOpcode = xi->major_opcode;
    } else {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    watch->m_timeout = new QTimer(watch.get());
    watch->m_timeout->setSingleShot(true);
    QObject::connect(watch->m_timeout, &QTimer::timeout, watch.get(), [w = watch.get()] { w->giveUp(); });
    watch->m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, watch.get());
    QObject::connect(watch->m_notifier, &QSocketNotifier::activated, watch.get(), [w = watch.get()] { w->drain(); });
    return watch;
}

X11DragWatch::~X11DragWatch() {
    if (m_connection) {
        if (m_window)
            xcb_destroy_window(m_connection, m_window);
        xcb_disconnect(m_connection);
    }
}

std::uint32_t X11DragWatch::internAtom(const char* name) {
    return x11InternAtom(m_connection, name);
}

void X11DragWatch::sync() {
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    drain();
}

void X11DragWatch::drain() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
        X11Reply<xcb_generic_event_t> event(raw);
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event.get());
            if (notify->selection == m_xdndSelection)
                ownerChanged(notify->owner, notify->selection_timestamp, notify->timestamp);
        } else if (type == XCB_SELECTION_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
            if (notify->requestor == m_window && notify->selection == m_xdndSelection)
                selectionArrived(notify->property, notify->target, notify->time);
        } else if (type == XCB_GE_GENERIC) {
            auto* raw = reinterpret_cast<xcb_input_raw_motion_event_t*>(event.get());
            if (m_xiOpcode && raw->extension == m_xiOpcode && raw->event_type == XCB_INPUT_RAW_MOTION)
                m_lastMotionTime = raw->time;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            if (m_incremental && notify->window == m_window && notify->atom == m_property &&
                notify->state == XCB_PROPERTY_NEW_VALUE)
                incrementArrived();
        }
    }
}

void X11DragWatch::ownerChanged(std::uint32_t owner, std::uint32_t timestamp, std::uint32_t serverTime) {
    if (owner == XCB_WINDOW_NONE)
        return; // the drag ended; the next drag raises the count
    ++m_changeCount;
    // The server's own time of the change, not the owner's: a source may claim the selection with
    // the time of an older event than the press that began its drag (Qt passes the last time its
    // connection saw), which would count the new drag as one from before the press.
    m_changeTimes.push_back(serverTime);
    if (m_changeTimes.size() > kRememberedChanges)
        m_changeTimes.pop_front();
    m_contents = Contents{m_changeCount, false, {}, {}};
    m_ownerTime = timestamp;
    m_requestPending = false;
    m_attempts = 0;
    m_askedTimes.clear();
    emit changeCountChanged(m_changeCount);
    requestUriList();
}

int X11DragWatch::changeCountBefore(std::uint32_t time) const {
    int count = m_changeCount;
    // Server times wrap around: "at or after" is a small forward distance.
    for (auto it = m_changeTimes.rbegin(); it != m_changeTimes.rend(); ++it) {
        if (static_cast<std::int32_t>(*it - time) < 0)
            break;
        --count;
    }
    return count;
}

void X11DragWatch::requestUriList() {
    // Superseded requests are recognised by their change count when they answer late.
    m_requestPending = true;
    ++m_attempts;
    watchMotion(true);
    m_incremental = false;
    m_incrementBody.clear();
    xcb_delete_property(m_connection, m_window, m_property);
    // The first ask names the owner's own timestamp, as the selection conventions want. Some
    // sources (Qt's among them) answer only to the time of the last pointer step they handled,
    // so later asks name the time of the latest pointer motion seen on the display. A loaded
    // source may not have handled that step yet: every third ask names no time, which such
    // sources answer as well.
    if (m_attempts % 3 == 0)
        m_requestTime = XCB_CURRENT_TIME;
    else
        m_requestTime = m_attempts > 1 && m_lastMotionTime > m_ownerTime ? m_lastMotionTime
                        : m_ownerTime                                  ? m_ownerTime
                                                                       : XCB_CURRENT_TIME;
    if (!m_askedTimes.contains(m_requestTime)) {
        if (m_askedTimes.size() >= kRememberedAsks)
            m_askedTimes.removeFirst();
        m_askedTimes.append(m_requestTime);
    }
    xcb_convert_selection(m_connection, m_window, m_xdndSelection, m_uriList, m_property, m_requestTime);
    xcb_flush(m_connection);
    m_timeout->start(m_timeoutMs);
}

void X11DragWatch::selectionArrived(std::uint32_t property, std::uint32_t target, std::uint32_t time) {
    // A loaded owner may answer an ask that has timed out already: its list is as good as the
    // current ask's, as long as the drag is the same one.
    const bool current = m_requestPending && time == m_requestTime;
    const bool late = !current && !m_contents.known && !m_incremental && m_askedTimes.contains(time);
    if (!current && !late)
        return;
    if (property == XCB_ATOM_NONE) {
        // A refusal. A source that is still setting up its drag refuses the first request (some
        // answer with no target at all), so ask again shortly while the same drag goes on. A late
        // refusal changes nothing: the next ask is on its way.
        if (current)
            retryOrFinish();
        return;
    }
    if (target != m_uriList)
        return;
    // Reading our own window's property is a round trip to the server only, never to the owner.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaximumPropertyLongs),
        nullptr));
    if (reply && reply->type == m_incr) {
        // Large lists come in chunks: deleting the property (done by the read) asks for the next.
        m_incremental = true;
        m_requestPending = true;
        m_incrementBody.clear();
        xcb_flush(m_connection);
        m_timeout->start(m_timeoutMs);
        return;
    }
    if (!reply || reply->format != 8) {
        // A late answer whose list a newer ask has cleared already is no answer.
        if (current)
            finish({});
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    const QByteArray body(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    finish(parseUriList(body));
}

void X11DragWatch::incrementArrived() {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaximumPropertyLongs),
        nullptr));
    xcb_flush(m_connection);
    if (!reply || reply->format != 8) {
        finish({});
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (length == 0) {
        finish(parseUriList(m_incrementBody)); // a zero-length chunk ends the transfer
        return;
    }
    m_incrementBody.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    if (m_incrementBody.size() > kMaximumIncrementalBytes) {
        finish(parseUriList(m_incrementBody)); // the whole lines read so far
        return;
    }
    m_timeout->start(m_timeoutMs); // each chunk restarts the owner's time
}

void X11DragWatch::watchMotion(bool on) {
    if (!m_xiOpcode || m_watchingMotion == on)
        return;
    m_watchingMotion = on;
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = on ? XCB_INPUT_XI_EVENT_MASK_RAW_MOTION : 0;
    xcb_input_xi_select_events(m_connection, m_root, 1, &mask.head);
    xcb_flush(m_connection);
}

void X11DragWatch::finish(const QStringList& uris) {
    watchMotion(false);
    m_requestPending = false;
    m_incremental = false;
    m_incrementBody.clear();
    m_timeout->stop();
    m_contents.known = true;
    m_contents.uris = uris;
    m_contents.fileUris.clear();
    for (const QString& uri : uris)
        if (uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            m_contents.fileUris.append(uri);
    emit contentsChanged();
}

void X11DragWatch::giveUp() {
    if (!m_requestPending)
        return;
    // A loaded owner may answer after the timeout: ask again, up to the same number of asks as
    // for refusals, then take the drag for one without files.
    retryOrFinish();
    // Asking whether a button is held may have read the next drag's events off the socket, where
    // its notifier no longer sees them.
    drain();
}

bool X11DragWatch::buttonHeld() const {
    // A round trip to the server only, never to the owner.
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    return reply && (reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3));
}

void X11DragWatch::retryOrFinish() {
    const bool patient = m_attempts >= kMaximumAttempts;
    if (patient && !buttonHeld()) {
        finish({});
        return;
    }
    m_requestPending = false;
    m_timeout->stop();
    const int changeCount = m_changeCount;
    QTimer::singleShot(patient ? kPatientRetryDelayMs : kRetryDelayMs, this, [this, changeCount] {
        if (changeCount == m_changeCount && !m_contents.known && !m_requestPending)
            requestUriList();
    });
}

} // namespace brevold
