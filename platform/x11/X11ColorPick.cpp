/*
 * Lets the user pick one screen pixel by grabbing the pointer and keyboard and reading the root
 * window's image at the click. start() creates the cursor and calls tryGrab(), which repeats on a
 * timer until both grabs succeed or the tries run out; drain() then turns button and key events
 * into an outcome. Outcomes go through finish(), which gives the grabs back and queues the
 * callback. m_finished is never cleared once set, so later events and retries do nothing.
 */
#include "platform/x11/X11ColorPick.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <bit>

namespace brevold {

namespace {

constexpr std::uint32_t kEscapeKeysym = 0xff1b;
// The cursor font's crosshair and its mask.
constexpr std::uint16_t kCrosshairGlyph = 34;
// Another client's grab (a menu still closing, the press that started the pick) usually ends in
// a moment; a grab held for longer than these tries means the pick cannot run.
constexpr int kGrabAttempts = 20;
constexpr int kGrabRetryMs = 50;

// The value of `pixel` under `mask`, scaled to 0...255.
int channel(std::uint32_t pixel, std::uint32_t mask) {
    // An empty mask has no bits to scale and would make `max`, the divisor below, zero.
    if (!mask)
        return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t max = mask >> shift;
    const std::uint32_t value = (pixel & mask) >> shift;
    // Adding half of `max` rounds to the nearest value: under mask 0xf800 `max` is 31, and a value
    // of 16 gives (4080 + 15) / 31 = 132.
    return static_cast<int>((value * 255 + max / 2) / max);
}

} // namespace

std::unique_ptr<X11ColorPick> X11ColorPick::open(const char* display) {
    xcb_screen_t* screen = nullptr;
    xcb_connection_t* c = x11Connect(display, &screen);
    if (!c)
        return nullptr;
    std::unique_ptr<X11ColorPick> pick(new X11ColorPick());
    pick->m_connection = c;
    pick->m_root = screen->root;
    pick->m_rootVisual = screen->root_visual;
    const xcb_setup_t* setup = xcb_get_setup(c);
    X11Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (mapping) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int per = mapping->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
        int found = 0;
        // Keysyms come in rows of `per`, one row for each keycode: with min_keycode 8 and `per` 7,
        // index 7 is keycode 9. Slots left at zero are skipped in drain(); without a mapping only
        // a button can cancel.
        for (int i = 0; per > 0 && i < count && found < 4; ++i)
            if (syms[i] == kEscapeKeysym)
                pick->m_escapeKeycodes[found++] = static_cast<std::uint32_t>(setup->min_keycode + i / per);
    }
    pick->m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, pick.get());
    QObject::connect(pick->m_notifier, &QSocketNotifier::activated, pick.get(), [p = pick.get()] { p->drain(); });
    return pick;
}

X11ColorPick::~X11ColorPick() {
    if (m_connection) {
        release();
        xcb_disconnect(m_connection);
    }
}

void X11ColorPick::start(std::function<void(Outcome, std::optional<Rgb>)> done) {
    // A second call is ignored and its callback never runs.
    if (m_done || m_finished)
        return;
    m_done = std::move(done);
    if (xcb_connection_has_error(m_connection)) {
        QTimer::singleShot(0, this, [this] { finish(Outcome::unavailable); });
        return;
    }
    const xcb_font_t font = xcb_generate_id(m_connection);
    xcb_open_font(m_connection, font, 6, "cursor");
    m_cursor = xcb_generate_id(m_connection);
    xcb_create_glyph_cursor(m_connection, m_cursor, font, font, kCrosshairGlyph, kCrosshairGlyph + 1, 0, 0, 0, 0xffff,
                            0xffff, 0xffff);
    xcb_close_font(m_connection, font);
    tryGrab();
}

void X11ColorPick::tryGrab() {
    if (m_finished)
        return;
    X11Reply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
        m_connection,
        xcb_grab_pointer(m_connection, 0, m_root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, m_cursor, XCB_CURRENT_TIME),
        nullptr));
    X11Reply<xcb_grab_keyboard_reply_t> keyboard;
    if (pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS)
        keyboard.reset(xcb_grab_keyboard_reply(
            m_connection,
            xcb_grab_keyboard(m_connection, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
    if (pointer && pointer->status == XCB_GRAB_STATUS_SUCCESS && keyboard &&
        keyboard->status == XCB_GRAB_STATUS_SUCCESS) {
        m_grabbing = true;
        emit grabbed();
        // Waiting for the two replies may have moved a click or key press into xcb's queue, where
        // the socket notifier no longer sees it. m_grabbing must be set by now, or drain() would
        // throw such events away.
        drain();
        return;
    }
    // A pointer grab won without the keyboard is given back before the pause. The cursor survives,
    // as m_finished is still false, and the next try uses it.
    release();
    // Twenty tries have nineteen pauses of 50 ms between them, so another client's grab gets about
    // a second to end; a broken connection ends the pick at once.
    if (xcb_connection_has_error(m_connection) || ++m_attempts >= kGrabAttempts) {
        finish(Outcome::unavailable);
        return;
    }
    QTimer::singleShot(kGrabRetryMs, this, [this] { tryGrab(); });
}

void X11ColorPick::drain() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
        X11Reply<xcb_generic_event_t> event(raw);
        // Events outside the pick are still taken off the queue and freed.
        if (!m_grabbing || m_finished)
            continue;
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_BUTTON_PRESS) {
            const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event.get());
            if (press->detail != 1) {
                finish(Outcome::cancelled);
                continue;
            }
            const std::optional<Rgb> color = pixelAt(press->root_x, press->root_y);
            finish(color ? Outcome::picked : Outcome::unavailable, color);
        } else if (type == XCB_KEY_PRESS) {
            const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
            for (std::uint32_t code : m_escapeKeycodes)
                if (code && code == key->detail)
                    finish(Outcome::cancelled);
        }
    }
    // Before start() there is no callback to answer, and finishing then would make start() return
    // without ever calling the one it is given.
    if (xcb_connection_has_error(m_connection) && !m_finished && m_done)
        finish(Outcome::unavailable);
}

std::optional<X11ColorPick::Rgb> X11ColorPick::pixelAt(int x, int y) {
    X11Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr));
    if (!image)
        return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    int bitsPerPixel = 0;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == image->depth)
            bitsPerPixel = formats.data->bits_per_pixel;
    const xcb_visualtype_t* visual = nullptr;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem && !visual; xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem && !visual;
             xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == (image->visual ? image->visual : m_rootVisual)) {
                    visual = visuals.data;
                    break;
                }
    const int bytes = bitsPerPixel / 8;
    // Only TrueColor pixels can be split by the visual's masks alone; indexed classes would need a
    // colormap. Two to four whole bytes fit into `pixel`.
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || bytes < 2 || bytes > 4 ||
        xcb_get_image_data_length(image.get()) < bytes)
        return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    std::uint32_t pixel = 0;
    for (int i = 0; i < bytes; ++i) {
        // Bytes 0x34 0x12 make 0x1234 when the server sends the least significant byte first, and
        // 0x3412 otherwise.
        const int shift = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? 8 * i : 8 * (bytes - 1 - i);
        pixel |= static_cast<std::uint32_t>(data[i]) << shift;
    }
    return Rgb{channel(pixel, visual->red_mask), channel(pixel, visual->green_mask), channel(pixel, visual->blue_mask)};
}

void X11ColorPick::release() {
    xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    m_grabbing = false;
    // Retries still need the cursor, so it is freed only once the pick is over; finish() therefore
    // sets m_finished before calling here.
    if (m_cursor && m_finished) {
        xcb_free_cursor(m_connection, m_cursor);
        m_cursor = 0;
    }
    // Unflushed, the ungrab requests could sit in xcb's buffer while the user's input stays
    // grabbed.
    xcb_flush(m_connection);
}

void X11ColorPick::finish(Outcome outcome, std::optional<Rgb> color) {
    if (m_finished)
        return;
    m_finished = true;
    release();
    // The answer comes from the event loop, never from inside start() or a wait of the caller.
    auto done = std::move(m_done);
    m_done = nullptr;
    // With `this` as the timer's context, a pick destroyed before the event loop turns drops the
    // callback.
    QTimer::singleShot(0, this, [done = std::move(done), outcome, color] {
        if (done)
            done(outcome, color);
    });
}

} // namespace brevold
