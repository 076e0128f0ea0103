/*
 * Keeps one xcb connection to the X server, over which it reports global input and answers
 * questions about windows, focus, desktop and settings. Input takes two steps: drain() sorts the
 * events read so far into m_pending, and dispatchPending() later hands them to the input handler.
 * Methods that wait for a reply end with catchUpOnInput(), which drains and leaves the dispatch to
 * a zero timer, so the input handler does not run inside the waiting method. Key reports and the
 * key grab share one cached keyboard mapping, which a MappingNotify renews or marks as out of
 * date.
 */
#include "platform/x11/X11Session.h"

#include "platform/x11/X11Connection.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brevold {

namespace {
template <typename T> using Reply = X11Reply<T>;
} // namespace

// Waiting for an answer reads whatever else the server sent meanwhile into the connection's
// queue, and the socket notifier never learns of it: input read that way would wait for the next
// device event. Every method that waits for answers holds one of these.
class X11Session::AnswerWait {
public:
    explicit AnswerWait(X11Session& session) : m_session(session) {}
    // Runs on every way out, early returns included. Waits may nest, as when xsettings() calls
    // atom(): the inner one drains first and the outer one picks up whatever came later.
    ~AnswerWait() { m_session.catchUpOnInput(); }
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

private:
    X11Session& m_session;
};

// The handler is reached through the event loop because the caller is still in the middle of its
// own work. m_dispatchScheduled keeps nested or repeated waits down to one timer; the timer has
// this object as its context, so it does not fire after the session is gone.
void X11Session::catchUpOnInput() {
    drain();
    if (!m_pending.empty() && !m_dispatchScheduled) {
        m_dispatchScheduled = true;
        QTimer::singleShot(0, this, [this] { dispatchPending(); });
    }
}

// Returns nullptr when no connection can be made. Missing extensions do not make it fail: the
// session then works without raw input or without input regions.
std::unique_ptr<X11Session> X11Session::open(const char* display) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = x11Connect(display, &screen);
    if (!c)
        return nullptr;
    std::unique_ptr<X11Session> session(new X11Session());
    session->m_connection = c;
    session->m_root = screen->root;
    session->m_screenWidth = screen->width_in_pixels;
    session->m_screenHeight = screen->height_in_pixels;

    // Extension data belongs to the connection's cache and must not be freed, so it is held by a
    // plain pointer and not by a Reply.
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (xi && xi->present) {
        // Announcing 2.2 makes the server deliver raw events to the root also while another
        // client holds a pointer or keyboard grab (a menu, a drag).
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        // The opcode is stored only once the server has agreed to version 2 or later. drain()
        // compares it with the extension of each generic event to pick out the XInput ones.
        if (version && version->major_version >= 2)
            session->m_xiOpcode = xi->major_opcode;
    }
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    session->m_hasShape = shape && shape->present;

    session->m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, session.get());
    // The event loop is the caller here, so the events are dispatched straight after draining. If
    // a zero timer was pending too, it finds m_pending empty and returns.
    QObject::connect(session->m_notifier, &QSocketNotifier::activated, session.get(), [s = session.get()] {
        s->drain();
        s->dispatchPending();
        if (s->hasFailed())
            s->m_notifier->setEnabled(false); // the server went away: stop watching a dead socket
    });
    return session;
}

X11Session::~X11Session() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

// An atom keeps its number as long as the server runs, so the answer is cached by name and a
// second call costs no round trip. The wait begins after the lookup, so a hit does not drain
// either.
std::uint32_t X11Session::atom(const char* name) {
    auto found = m_atoms.find(name);
    if (found != m_atoms.end())
        return found->second;
    const AnswerWait wait(*this);
    const std::uint32_t value = x11InternAtom(m_connection, name);
    m_atoms.emplace(name, value);
    return value;
}

// Finds the settings window as the owner of the screen 0 selection and returns the raw bytes of
// its property, unparsed. The result is empty when nobody owns the selection or the read fails.
QByteArray X11Session::xsettings() {
    const AnswerWait wait(*this);
    const std::uint32_t selection = atom("_XSETTINGS_S0");
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return {};
    const std::uint32_t settings = atom("_XSETTINGS_SETTINGS");
    // The property is a few kilobytes; 64 KiB (16384 units of four bytes) bounds a hostile one.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, owner->owner, settings, settings, 0, 16384), nullptr));
    // A property that does not exist is answered with format 0, so this covers that case as well
    // as a failed request.
    if (!reply || reply->format != 8)
        return {};
    // The bytes are copied, since the reply that holds them is freed on return.
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool X11Session::hasFailed() const {
    return xcb_connection_has_error(m_connection) != 0;
}

// The position is relative to the root window, and the mask holds buttons and modifiers together.
// Input handlers may call this: what it drains goes into m_pending for a later dispatch, not into
// the batch being delivered.
std::optional<X11PointerState> X11Session::queryPointer() {
    if (hasFailed())
        return std::nullopt;
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    catchUpOnInput();
    if (!reply)
        return std::nullopt;
    return X11PointerState{reply->root_x, reply->root_y, reply->mask};
}

// Selecting replaces the mask this client had on the root for these devices. The mask is worked
// out from m_monitoring and m_keysEnabled, so both must be up to date before the call; with
// monitoring off it is zero, which ends the delivery.
void X11Session::selectRawEvents() {
    // The request expects the mask words directly behind the header, which this layout provides.
    // mask_len counts words of four bytes, hence 1 for the single `bits`.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    // Raw events report every device movement wherever the pointer is. A warp by another program
    // moves no device and sends no raw event; it does send a motion event to the window under the
    // pointer, which reaches the root when no window on the way takes motion (a bare desktop).
    if (m_monitoring)
        mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                    XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_MOTION;
    if (m_monitoring && m_keysEnabled)
        mask.bits |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    xcb_input_xi_select_events(m_connection, m_root, 1, &mask.head);
    xcb_flush(m_connection);
}

// Returns false, and leaves the handler untouched, without XInput 2. The flag has to be set before
// selectRawEvents(), which builds its mask from it, and before queryPointer(), whose drain would
// otherwise throw away the first raw events.
bool X11Session::startInputMonitor(std::function<void(const X11InputEvent&)> handler) {
    if (!hasXInput2())
        return false;
    m_inputHandler = std::move(handler);
    m_monitoring = true;
    m_pending.reserve(16);
    selectRawEvents();
    // Asked after selecting: the answer comes once the server has taken the selection, so input
    // from any client after this returns is reported, and a press in between is in the answer.
    if (auto pointer = queryPointer())
        m_leftDown = pointer->leftButtonDown();
    return true;
}

// Events still in m_pending, grabbed keys among them, are dropped when they are dispatched while
// no handler is set.
void X11Session::stopInputMonitor() {
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_inputHandler = nullptr;
    selectRawEvents();
}

// Reads the keysyms of the whole keycode range in one request. With keycodes 8 to 255 the count is
// 248, which fits the single byte of the request. A failed read leaves m_keyboardMappingLoaded
// false, so a later user of the mapping asks again.
void X11Session::loadKeyboardMapping() {
    const AnswerWait wait(*this);
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const auto first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, first, static_cast<uint8_t>(count)), nullptr));
    m_keyboardMapping.clear();
    m_keysymsPerKeycode = 0;
    m_keyboardMappingLoaded = reply != nullptr;
    if (reply) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        // The other methods index the table as keycode offset times keysyms per keycode, so it is
        // kept only if complete: 248 keycodes with 7 keysyms each need 1736 entries. Otherwise
        // m_keysymsPerKeycode stays 0, which makes the lookups return early.
        if (reply->keysyms_per_keycode > 0 && length >= count * reply->keysyms_per_keycode) {
            m_keyboardMapping.assign(syms, syms + count * reply->keysyms_per_keycode);
            m_keysymsPerKeycode = reply->keysyms_per_keycode;
        }
    }
    // Called after a failed read as well, so that keycodes found under the old mapping are
    // forgotten. It comes before the wait ends, so key events drained at that point are looked up
    // in the new table.
    findInterestingKeys();
}

// Rebuilds the table from keycode to wanted keysym that drain() uses for raw key presses. A key
// counts if the keysym stands on any of its levels, so the report does not depend on the modifiers
// held. When a key carries several wanted keysyms, the one earlier in the list wins.
void X11Session::findInterestingKeys() {
    m_keysymByKeycode.clear();
    const int per = m_keysymsPerKeycode;
    if (per <= 0)
        return;
    const auto first = xcb_get_setup(m_connection)->min_keycode;
    const int count = static_cast<int>(m_keyboardMapping.size()) / per;
    for (int i = 0; i < count; ++i) {
        for (std::uint32_t wanted : m_interestingKeysyms) {
            bool match = false;
            // The keysyms of one key lie side by side: with 7 per key and a first keycode of 8, i
            // = 2 covers entries 14 to 20 and stands for keycode 10.
            for (int level = 0; level < per && !match; ++level)
                match = m_keyboardMapping[static_cast<size_t>(i * per + level)] == wanted;
            if (match) {
                m_keysymByKeycode[static_cast<std::uint32_t>(first + i)] = wanted;
                break;
            }
        }
    }
}

// Looks at the unmodified level alone, so a key that yields the keysym only with Shift is not
// grabbed. Several keys may carry the same keysym, hence a list. Keysym 0 is refused because it
// fills the unused places of the mapping and would match every key without a symbol.
std::vector<std::uint8_t> X11Session::keycodesWithFirstLevel(std::uint32_t keysym) const {
    std::vector<std::uint8_t> result;
    const int per = m_keysymsPerKeycode;
    if (per <= 0 || keysym == 0)
        return result;
    const auto first = xcb_get_setup(m_connection)->min_keycode;
    const int count = static_cast<int>(m_keyboardMapping.size()) / per;
    for (int i = 0; i < count; ++i)
        if (m_keyboardMapping[static_cast<size_t>(i * per)] == keysym)
            result.push_back(static_cast<std::uint8_t>(first + i));
    return result;
}

// The order inside matters: the list is stored before the mapping is loaded, since loading
// searches for that list, and m_keysEnabled is set before the event mask is built. Without a
// running monitor the flag is just kept, and startInputMonitor() takes it into account later.
void X11Session::setKeyMonitoring(bool enabled, std::vector<std::uint32_t> interesting) {
    // While turning off, the list is ignored. While on, the lists are compared in order, so the
    // same keysyms in another order count as a change.
    if (enabled == m_keysEnabled && (!enabled || interesting == m_interestingKeysyms))
        return;
    m_keysEnabled = enabled;
    // The mapping read before serves until the server announces a new one (MappingNotify, which
    // comes before any key pressed under the new mapping): each opening of the shelf would
    // otherwise wait for a round trip.
    if (enabled && interesting != m_interestingKeysyms) {
        m_interestingKeysyms = std::move(interesting);
        if (m_keyboardMappingLoaded)
            findInterestingKeys();
    }
    if (enabled && !m_keyboardMappingLoaded)
        loadKeyboardMapping();
    if (m_monitoring)
        selectRawEvents();
}

// Does the waiting part of setKeyMonitoring() ahead of time, without selecting key events. While
// keys are being reported it does nothing, so the list in use is not replaced.
void X11Session::prepareKeyMonitoring(std::vector<std::uint32_t> interesting) {
    if (m_keysEnabled || (m_keyboardMappingLoaded && interesting == m_interestingKeysyms))
        return;
    m_interestingKeysyms = std::move(interesting);
    if (m_keyboardMappingLoaded)
        findInterestingKeys();
    else
        loadKeyboardMapping();
}

namespace {
// The lock modifiers a key grab is made under as well: Caps Lock and Num Lock (Mod2).
constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
} // namespace

// m_grab.keysym records what was asked for and m_grab.active whether a grab is held. Turning the
// grab off clears the keysym too; otherwise a later request for the same key would be taken for
// one that still stands.
void X11Session::setKeyGrab(bool enabled, std::uint32_t keysym) {
    if (hasFailed())
        return;
    if (!enabled || keysym == 0) {
        releaseKeyGrab();
        m_grab.keysym = 0;
        return;
    }
    // Asked for again while it stands (or after the server refused it): nothing to do.
    if (m_grab.keysym == keysym)
        return;
    releaseKeyGrab();
    m_grab.keysym = keysym;
    if (!m_keyboardMappingLoaded)
        loadKeyboardMapping();
    grabKeys();
}

// The server matches modifiers exactly, so Control with the key needs a grab of its own for each
// lock state: two keycodes make eight requests. The old grab must be released before this, because
// the list of keycodes is overwritten. If no key carries the keysym, nothing is grabbed and
// `active` stays false.
void X11Session::grabKeys() {
    m_grab.keycodes = keycodesWithFirstLevel(m_grab.keysym);
    if (m_grab.keycodes.empty())
        return;
    bool first = true;
    for (std::uint8_t keycode : m_grab.keycodes)
        for (std::uint16_t lock : kLockVariants) {
            // The request is not waited for: a refusal comes later as an error event, which
            // drain() recognises by its sequence number lying between the first and last request.
            // The asynchronous modes keep the server from freezing pointer or keyboard when the
            // grab goes off.
            const xcb_void_cookie_t cookie =
                xcb_grab_key(m_connection, 0, m_root, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | lock), keycode,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (first)
                m_grab.firstRequest = cookie.sequence;
            m_grab.lastRequest = cookie.sequence;
            first = false;
        }
    // Set before the server's verdict is known, since drain() handles refusals only while the grab
    // counts as active.
    m_grab.active = true;
    xcb_flush(m_connection);
}

// Leaves m_grab.keysym alone, so that grabKeys() can take the same keysym again after a mapping
// change and setKeyGrab() can tell a repeated request.
void X11Session::releaseKeyGrab() {
    if (!m_grab.active)
        return;
    // Releases only what this connection holds: a grab of another client stays.
    for (std::uint8_t keycode : m_grab.keycodes)
        for (std::uint16_t lock : kLockVariants)
            xcb_ungrab_key(m_connection, keycode, m_root, static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | lock));
    m_grab.active = false;
    m_grab.keycodes.clear();
    xcb_flush(m_connection);
}

// Property changes are selected before the desktop is read, so a switch in between still sends an
// event; if the read already saw the new number, the later comparison finds no difference.
void X11Session::setWorkspaceChangedHandler(std::function<void()> handler) {
    m_workspaceHandler = std::move(handler);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // drain() merely looks this atom up in the cache and does not ask the server, so it has to be
    // there before notifications are compared.
    atom("_NET_CURRENT_DESKTOP");
    xcb_flush(m_connection);
    m_currentDesktop = currentDesktop();
}

// Gives nullopt when the property is missing, of another format or too short, as under a window
// manager that does not publish it.
std::optional<std::uint32_t> X11Session::currentDesktop() {
    const AnswerWait wait(*this);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// A window manager writes the desktop number when it starts, and some write it again unchanged:
// only a number that differs from the one before is a move to another desktop.
void X11Session::desktopPropertyChanged() {
    const std::optional<std::uint32_t> now = currentDesktop();
    // Both numbers must be known: going from unknown to 2 is stored silently, 2 to 3 calls the
    // handler, and 3 to 3 does not. The new number is stored before the call, so a check started
    // from the handler compares with it.
    const bool moved = m_currentDesktop && now && *now != *m_currentDesktop;
    m_currentDesktop = now;
    if (moved && m_workspaceHandler)
        m_workspaceHandler();
}

// Empties the connection's queue without calling the input or workspace handler, which is why it
// can run while another method is finishing a wait. It may call itself through
// loadKeyboardMapping(): the event in hand has already left the queue, so it is not handled twice.
void X11Session::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client through SendEvent; masking it off makes
        // both sorts compare equal to the type constants.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC && m_monitoring) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
            if (raw->extension == m_xiOpcode) {
                // Counts every XInput event except key presses, including those that queue
                // nothing, such as other buttons and merged motion.
                if (ge->event_type != XCB_INPUT_RAW_KEY_PRESS)
                    ++m_pointerActivity;
                switch (ge->event_type) {
                case XCB_INPUT_RAW_BUTTON_PRESS:
                    if (raw->detail == 1) {
                        m_leftDown = true;
                        // The press carries its server time, the clock that
                        // X11DragWatch::changeCountBefore() also counts in.
                        m_pending.push_back({X11InputKind::leftDown, 0, raw->time});
                    }
                    break;
                case XCB_INPUT_RAW_BUTTON_RELEASE:
                    if (raw->detail == 1) {
                        m_leftDown = false;
                        m_pending.push_back({X11InputKind::leftUp});
                    }
                    break;
                case XCB_INPUT_RAW_MOTION:
                case XCB_INPUT_MOTION: {
                    // One motion per batch: a fast mouse sends hundreds a second.
                    const X11InputKind kind = m_leftDown ? X11InputKind::leftDragged : X11InputKind::moved;
                    // Merging looks only at the last queued event, so the order around clicks is
                    // kept: move, move, press, move, move, release becomes moved, leftDown,
                    // leftDragged, leftUp. A motion is queued with its kind alone, without a
                    // position.
                    if (m_pending.empty() || m_pending.back().kind != kind)
                        m_pending.push_back({kind});
                    break;
                }
                case XCB_INPUT_RAW_KEY_PRESS:
                    // Presses sent before the server took the new mask can still arrive after key
                    // reports were turned off.
                    if (m_keysEnabled) {
                        auto found = m_keysymByKeycode.find(raw->detail);
                        if (found != m_keysymByKeycode.end())
                            m_pending.push_back({X11InputKind::keyDown, found->second});
                    }
                    break;
                default:
                    break;
                }
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Reading the desktop waits for the server and the handler runs foreign code, so both
            // are put off to the event loop. If several notifications pile up, the first check
            // stores the new number and the others find it unchanged.
            if (property->window == m_root && m_workspaceHandler) {
                auto found = m_atoms.find("_NET_CURRENT_DESKTOP");
                if (found != m_atoms.end() && found->second == property->atom)
                    QTimer::singleShot(0, this, [this] { desktopPropertyChanged(); });
            }
        } else if (type == XCB_KEY_PRESS) {
            // Only the key grab sends core key events to this connection.
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            // A press sent under an earlier grab may still be in the queue, so the keycode must
            // belong to the grab held now.
            if (m_grab.active && std::find(m_grab.keycodes.begin(), m_grab.keycodes.end(), key->detail) !=
                                     m_grab.keycodes.end()) {
                // The press made the grab an active one, which would take every key until this
                // one is up: give the keyboard back at once.
                xcb_ungrab_keyboard(m_connection, key->time);
                xcb_flush(m_connection);
                X11InputEvent input{X11InputKind::keyDown, m_grab.keysym};
                // Tells this press from one seen through raw events, which is queued with the same
                // kind.
                input.grabbed = true;
                m_pending.push_back(input);
            }
        } else if (type == 0) {
            // An error: the only ones that matter here refuse the key grab (another client has
            // one of its combinations). Whatever part was taken is given back.
            auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
            // The unsigned subtraction tests the range in one step and survives a wrapping
            // counter. With requests 100 to 107, an error for 103 gives 3 <= 7 and matches, while
            // 98 wraps to a huge number and does not. After the release, further errors of the
            // same series find the grab inactive.
            if (m_grab.active && error->major_code == XCB_GRAB_KEY &&
                error->full_sequence - m_grab.firstRequest <= m_grab.lastRequest - m_grab.firstRequest)
                releaseKeyGrab();
        } else if (type == XCB_MAPPING_NOTIFY) {
            // Reloads at once only if the mapping is in use; otherwise it is marked stale and the
            // next user loads it.
            if (m_keysEnabled || m_grab.active)
                loadKeyboardMapping();
            else
                m_keyboardMappingLoaded = false;
            // The grabbed keysym may sit on other keys now.
            if (m_grab.active) {
                // The release works from the stored old keycodes, so it must come before
                // grabKeys() replaces them with those of the new mapping. The grab is tested after
                // the reload because the drain inside it may have met a refusal and released it.
                releaseKeyGrab();
                grabKeys();
            }
        }
        std::free(event);
    }
}

// Clears the flag before any handler runs, so input drained by a handler can schedule the next
// dispatch. The events of one batch are delivered in the order they were queued.
void X11Session::dispatchPending() {
    m_dispatchScheduled = false;
    if (m_pending.empty())
        return;
    // Handlers may query the pointer, which drains into m_pending again: swap first.
    thread_local std::vector<X11InputEvent> batch;
    // The swap trades buffers as well as contents, so the memory of earlier batches is used again
    // instead of being allocated for every dispatch.
    batch.clear();
    batch.swap(m_pending);
    for (const auto& event : batch)
        if (m_inputHandler)
            m_inputHandler(event);
    batch.clear();
    if (m_pending.capacity() < 16)
        m_pending.reserve(16);
}

// Takes two dependent steps: the active window from the root, then the process id that this window
// states about itself. Gives nullopt if there is no active window, if it states no id, or if it
// closes between the two requests.
std::optional<std::int64_t> X11Session::activeWindowPID() {
    const AnswerWait wait(*this);
    const std::uint32_t activeAtom = atom("_NET_ACTIVE_WINDOW");
    const std::uint32_t pidAtom = atom("_NET_WM_PID");
    Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, activeAtom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4)
        return std::nullopt;
    const std::uint32_t window = *static_cast<const std::uint32_t*>(xcb_get_property_value(active.get()));
    if (window == 0)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
}

// Resolves the Linux /proc link of the process. The result is also empty when the link cannot be
// read, for instance because the process has ended.
QString X11Session::executablePath(std::int64_t pid) {
    if (pid <= 0)
        return {};
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

// XCB_NONE stands for a failed request as well as for a focus set to nothing. The protocol can
// also answer 1 (PointerRoot), which is no window.
std::uint32_t X11Session::inputFocus() {
    if (!m_connection)
        return XCB_NONE;
    const AnswerWait wait(*this);
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return reply ? reply->focus : XCB_NONE;
}

// Returns the viewable windows front to back, pop-ups before managed ones. The atoms cost round
// trips on the first call and come from the cache afterwards.
std::vector<X11WindowInfo> X11Session::windowList() {
    const AnswerWait wait(*this);
    std::vector<X11WindowInfo> result;
    const std::uint32_t stackingAtom = atom("_NET_CLIENT_LIST_STACKING");
    const std::uint32_t pidAtom = atom("_NET_WM_PID");
    const std::uint32_t opacityAtom = atom("_NET_WM_WINDOW_OPACITY");
    const std::uint32_t typeAtom = atom("_NET_WM_WINDOW_TYPE");
    const std::uint32_t normalAtom = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const std::uint32_t dialogAtom = atom("_NET_WM_WINDOW_TYPE_DIALOG");

    // Each question is sent before the answers of the round before are read: a probe waits for
    // two round trips (three with pop-ups on screen), not one per question.
    const xcb_get_property_cookie_t stackingCookie =
        xcb_get_property(m_connection, 0, m_root, stackingAtom, XCB_ATOM_WINDOW, 0, 4096);
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(m_connection, m_root);
    // Managed windows, bottom to top.
    std::vector<std::uint32_t> managed;
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, stackingCookie, nullptr));
        if (reply && reply->format == 32) {
            const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            managed.assign(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
        }
    }
    // Root children, bottom to top; mapped override-redirect ones are the unmanaged pop-ups.
    std::vector<std::uint32_t> children;
    {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, treeCookie, nullptr));
        if (tree) {
            const auto* ids = xcb_query_tree_children(tree.get());
            children.assign(ids, ids + xcb_query_tree_children_length(tree.get()));
        }
    }
    // The tree lists ids alone, so every child has to be asked for its attributes to find the
    // pop-ups among them.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    attributeCookies.reserve(children.size());
    for (auto id : children)
        attributeCookies.push_back(xcb_get_window_attributes(m_connection, id));

    struct Cookies {
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t translate;
        xcb_get_property_cookie_t pid, opacity, type;
        xcb_get_window_attributes_cookie_t attributes;
    };
    // Sends six requests for one window without waiting. The translation of the point 0,0 is
    // needed because geometry gives a position relative to the parent, which for a managed window
    // is often the window manager's frame.
    const auto ask = [&](std::uint32_t id) {
        return Cookies{
            xcb_get_geometry(m_connection, id),
            xcb_translate_coordinates(m_connection, id, m_root, 0, 0),
            xcb_get_property(m_connection, 0, id, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(m_connection, 0, id, opacityAtom, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(m_connection, 0, id, typeAtom, XCB_ATOM_ATOM, 0, 8),
            xcb_get_window_attributes(m_connection, id),
        };
    };
    // The managed windows' facts travel with the children's attributes.
    std::vector<Cookies> managedCookies;
    managedCookies.reserve(managed.size());
    // Walks the stack from the top, in the same order as the later loop that fills `windows`; the
    // answers are matched to windows by index alone.
    for (auto it = managed.rbegin(); it != managed.rend(); ++it)
        managedCookies.push_back(ask(*it));

    // Front to back: mapped override-redirect pop-ups (they sit above managed windows), then
    // the managed windows from the top of the stack down.
    std::vector<std::uint32_t> windows;
    std::vector<bool> isManaged;
    std::vector<std::uint32_t> popups;
    for (size_t i = 0; i < children.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, attributeCookies[i], nullptr));
        // A child destroyed since the tree was read has no attributes and is passed over.
        if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            popups.push_back(children[i]);
    }
    std::vector<Cookies> cookies;
    cookies.reserve(popups.size() + managed.size());
    for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
        windows.push_back(*it);
        isManaged.push_back(false);
        cookies.push_back(ask(*it));
    }
    for (auto it = managed.rbegin(); it != managed.rend(); ++it) {
        windows.push_back(*it);
        isManaged.push_back(true);
    }
    // The cookies of the pop-ups are already in place, so these line up with the managed part of
    // `windows`. Pop-ups P1, P2 and managed M1, M2, listed bottom to top, end up as P2, P1, M2,
    // M1.
    cookies.insert(cookies.end(), managedCookies.begin(), managedCookies.end());
    for (size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, cookies[i].geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(m_connection, cookies[i].translate, nullptr));
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(m_connection, cookies[i].pid, nullptr));
        Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(m_connection, cookies[i].opacity, nullptr));
        Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(m_connection, cookies[i].type, nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_connection, cookies[i].attributes, nullptr));
        // Tested after all six replies have been read, so that no unclaimed answer stays behind in
        // the connection. It leaves out windows that closed meanwhile and those not viewable, such
        // as minimised ones.
        if (!geometry || !origin || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        X11WindowInfo info;
        info.id = windows[i];
        info.bounds = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        info.overrideRedirect = attributes->override_redirect;
        info.managed = isManaged[i];
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
            info.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
        // The property spans the full 32-bit range, so 4294967295 becomes 1.0 and 2147483648 about
        // 0.5. Without the property the field keeps its default.
        if (opacity && opacity->format == 32 && xcb_get_property_value_length(opacity.get()) >= 4)
            info.opacity = *static_cast<const std::uint32_t*>(xcb_get_property_value(opacity.get())) / 4294967295.0;
        std::uint32_t firstType = XCB_ATOM_NONE;
        if (type && type->format == 32 && xcb_get_property_value_length(type.get()) >= 4)
            firstType = *static_cast<const std::uint32_t*>(xcb_get_property_value(type.get()));
        // The first type listed decides. A window without a type counts as normal only if it is
        // managed and not override-redirect, so an untyped pop-up does not.
        info.normalType = firstType == normalAtom || firstType == dialogAtom ||
                          (firstType == XCB_ATOM_NONE && info.managed && !info.overrideRedirect);
        if (firstType != XCB_ATOM_NONE) {
            // Asks for the name of a type once and keeps it, so later windows and calls need no
            // round trip for it. A failed lookup is kept as an empty name.
            auto known = m_atomNames.find(firstType);
            if (known == m_atomNames.end()) {
                Reply<xcb_get_atom_name_reply_t> name(
                    xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, firstType), nullptr));
                const QString text = name ? QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                                                xcb_get_atom_name_name_length(name.get()))
                                          : QString();
                known = m_atomNames.emplace(firstType, text).first;
            }
            info.windowType = known->second;
        }
        result.push_back(std::move(info));
    }
    return result;
}

// Replaces the whole input region, in pixels relative to the window. An empty list leaves a region
// without area, so the pointer passes through to what lies below; clearInputRegion() is the way
// back to normal input.
void X11Session::setInputRegion(std::uint32_t window, const std::vector<QRect>& rects) {
    if (!m_hasShape || window == 0)
        return;
    std::vector<xcb_rectangle_t> xr;
    xr.reserve(rects.size());
    // The protocol has 16-bit fields, so positions and sizes must fit them. Negative sizes become
    // 0, as they would otherwise turn into large unsigned ones.
    for (const auto& r : rects)
        xr.push_back(xcb_rectangle_t{static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                                     static_cast<uint16_t>(std::max(0, r.width())),
                                     static_cast<uint16_t>(std::max(0, r.height()))});
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<uint32_t>(xr.size()), xr.data());
    xcb_flush(m_connection);
}

// Setting the mask to none removes the region altogether, so the window takes input over its
// default area again, unlike an empty region, which takes none.
void X11Session::clearInputRegion(std::uint32_t window) {
    if (!m_hasShape || window == 0)
        return;
    xcb_shape_mask(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    xcb_flush(m_connection);
}

// Asks the server for the region in force. Its rectangles may be divided differently from those
// given to setInputRegion(). An empty result can mean an empty region, a failed request or a
// server without the Shape extension.
std::vector<QRect> X11Session::inputRegion(std::uint32_t window) {
    std::vector<QRect> result;
    if (!m_hasShape)
        return result;
    const AnswerWait wait(*this);
    Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        m_connection, xcb_shape_get_rectangles(m_connection, window, XCB_SHAPE_SK_INPUT), nullptr));
    if (!reply)
        return result;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
        result.emplace_back(r[i].x, r[i].y, r[i].width, r[i].height);
    return result;
}

} // namespace brevold
