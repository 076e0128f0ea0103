/*
 * Opens xcb connections and answers small blocking queries on them. A connection from x11Connect()
 * belongs to the caller, who must disconnect it; the screen points into its setup data and is
 * valid no longer than that.
 */
#include "platform/x11/X11Connection.h"

#include <cstring>
#include <string>

namespace brevold {

xcb_connection_t* x11Connect(const char* display, xcb_screen_t** screen, int* screenNumberOut) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    // xcb_connect reports failure through an error state on the object it returns, which still has
    // to be disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A display of ":0.1" gives screen number 1, so one step; running out of screens leaves `rem`
    // at zero.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem || !it.data) {
        xcb_disconnect(c);
        return nullptr;
    }
    *screen = it.data;
    if (screenNumberOut)
        *screenNumberOut = screenNumber;
    return c;
}

std::uint32_t x11InternAtom(xcb_connection_t* connection, const char* name) {
    X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

bool x11HasSystemTray(const char* display) {
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
    xcb_connection_t* c = x11Connect(display, &screen, &screenNumber);
    if (!c)
        return false;
    // Each screen has its own tray selection, "_NET_SYSTEM_TRAY_S0" for screen 0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    bool owned = false;
    if (const std::uint32_t atom = x11InternAtom(c, name.c_str()); atom != XCB_ATOM_NONE) {
        X11Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr));
        owned = owner && owner->owner != XCB_WINDOW_NONE;
    }
    xcb_disconnect(c);
    return owned;
}

} // namespace brevold
