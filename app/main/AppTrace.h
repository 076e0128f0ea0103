#pragma once

#include <QString>

#include <cstdint>

#include <functional>

namespace brevold::AppTrace {

// With BREVOLD_TRACE=1 the app reports what it shows on standard output, one line per event, for
// whoever drives it from outside (the whole-app test):
//   ready <pid> <tray file count>
//   shelf-shown <x> <y> <width> <height> <page> <feedback or ->   (X pixels)
//   shelf-painted                                                 (its first frame after showing)
//   shelf-settled                                                 (its opening motion came to rest)
//   shelf-page <page>                                             (the shelf painted another page than
//                                                                  the one it painted last)
//   shelf-page-rest <page>                                        (then its motion ended: its parts are
//                                                                  where they were said to be last)
//   shelf-key                                                     (it has the keyboard)
//   shelf-hidden
//   hover-state ignoring=<0|1>                                    (hover waits for the pointer to
//                                                                  leave the notch: on a change,
//                                                                  and once after each shelf-hidden)
//   drop-shown <x> <y> <width> <height>
//   drag <state>                                                  (drag tracking changed its state:
//                                                                  watching <count> once drags begun
//                                                                  from then on are seen, tracking
//                                                                  <count>, waiting <why>, showing
//                                                                  <count>, ended [why])
//   menu <title>|<title>|...                                      (the status menu as it opens)
//   menu-open                                                     (it is open and takes the keys)
//   usage-details <provider>,<provider>...                        (the usage details panel shown)
//   usage-drawn <settings|shelf> <provider> <row>|<row>...        (a usage details panel drawn showing
//                                                                  other rows than before: its overview
//                                                                  rows' names, its reading's label)
//   usage-row <provider> <fresh|stale> <period> <amount>[ | ...]  (a usage row of the shelf painted showing
//   usage-row <provider> status <text>                             other figures or another status than
//                                                                  it was last said to show)
//   window-shown <object name> <x> <y> <width> <height>           (any other named window: the
//   window-hidden <object name>                                    settings window, its sheets, alerts)
//   window-painted <object name>                                  (its first frame after showing)
//   settings-pane <pane>                                          (the pane the settings window shows)
//   settings-painted <pane>                                       (the pane's first frame after it showed)
//   settings-focus <button|picker|field|list> <text>              (the focused control of the window)
//   shelf-focus <accessible name>                                 (the focused control of the shelf)
//   window-focus <object name> <kind> <text>                      (the focused control of another
//                                                                  named window: a popover, a sheet)
//   focus n=<serial> ... name=<name>                              (a control took the keyboard and painted:
//                                                                  see FocusTrace.h)
//   key-done <key>                                                (a key other than a modifier released on
//                                                                  the focused control has been handled)
//   key-held <key>                                                (a key press, or a repeat of a key held
//                                                                  down, did nothing: an activation key
//                                                                  where the app has just put the
//                                                                  keyboard, or a held key's repeat)
//   keys-held                                                     (such a hold began)
//   keys-open                                                     (every such hold has ended)
//   tool <name> <window id> <x> <y> <width> <height>              (a Tools page tile "tile-<tool>" or a
//                                                                   small tool's part "tool-...", painted
//                                                                   at a new place; window pixels)
//   tool-hidden <name>                                            (a small tool's panel went)
//   tool-text <name> <text>                                       (a small tool's label, as painted)
//   tool-focus <name>                                             (a small tool's part took the keyboard)
//   popup-shown <x> <y> <width> <height>                          (a popup list or menu opened; screen pixels)
//   popup-name <accessible name>                                  (the name of the popup just shown, which
//                                                                  takes the keys while it is open)
//   popup-row <text> <x> <y> <width> <height>                     (each row of a popup list, once it is
//                                                                  painted after showing; screen pixels)
//   popup-hidden
//   text-cut <window> <cut|lines|width|squeezed|outside> <text>   (a painted label or button that does
//                                                                  not show its text whole: cut short,
//                                                                  too narrow, or reaching outside its
//                                                                  window; once per widget and text)
//   launch-stage <stage> at=<µs> start=<µs> cpu=<µs> thread=<µs>  (a step of the launch done: `at` on the
//                                                                  monotonic clock, `start` since the
//                                                                  process began (the kernel keeps that
//                                                                  to 10 ms), CPU of the process and of
//                                                                  the calling thread; said just before
//                                                                  the next other line)
bool enabled();
void line(const QString& text);
// The clocks of a launch stage, taken when it was reached.
struct Stamp {
    std::int64_t monotonic = 0, boot = 0, processCpu = 0, threadCpu = 0; // µs
    static Stamp now();
};
// Reports a launch stage (see above), reached now or at `reached`. Costs nothing without the trace.
void stage(const char* name);
void stage(const char* name, const Stamp& reached);
// Taken before the program's own static objects are made: the dynamic loader has mapped and bound
// the libraries and run their initialisers.
const Stamp& librariesLoaded();

// Starts watching the app's windows; `shelfDetails` gives "<page> <feedback or ->".
void watchWindows(std::function<QString()> shelfDetails);
// Starts reporting whether hover waits for the pointer to leave the notch.
void watchHover(std::function<bool()> ignoring);

} // namespace brevold::AppTrace
