#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace brevold {

// Replies and events handed out by xcb are allocated with malloc and freed by their receiver.
struct X11FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using X11Reply = std::unique_ptr<T, X11FreeDeleter>;

// A new connection to `display` (nullptr: $DISPLAY) and, in `screen`, the screen it names (and
// its number in `screenNumber`, when given). nullptr when the server cannot be reached or does not
// have that screen.
xcb_connection_t* x11Connect(const char* display, xcb_screen_t** screen, int* screenNumber = nullptr);

// The atom of `name`, created when needed; XCB_ATOM_NONE when the server does not answer.
std::uint32_t x11InternAtom(xcb_connection_t* connection, const char* name);

// Whether an XEmbed system tray holds `_NET_SYSTEM_TRAY_S<n>` for the screen of `display`
// (nullptr: $DISPLAY). False without an X server.
bool x11HasSystemTray(const char* display = nullptr);

} // namespace brevold
