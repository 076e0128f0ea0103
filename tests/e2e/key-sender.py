#!/usr/bin/env python3
"""Presses keys as `xdotool key` does, for as long as its standard input is open.

A whole-app walk presses thousands of keys, and an xdotool a key is a process started, linked and
connected to the X server every time: on two busy cores that cost more than the app itself. This
program connects once (to $DISPLAY) and takes one request a line:

    key [--delay MS] KEY...      KEY as xdotool names it: "Return", "space", "shift+Tab", "ctrl+comma"

It presses the keys through the XTEST extension as xdotool does (each key of a combination down in
turn and up in the reverse order, half the delay after the press and half after the release, 12 ms
by default), waits until the server has taken them, and answers "ok". It answers "no", having
pressed nothing, for a request it cannot carry out the same way (another option, a key the server's
keymap lacks): the caller then runs xdotool itself. It runs in a process of its own so that the
pauses between keys are its own and not those of a busy caller's threads.
"""
import ctypes
import ctypes.util
import select
import sys

# xdotool's names for the modifiers.
ALIASES = {"ctrl": "Control_L", "control": "Control_L", "shift": "Shift_L", "alt": "Alt_L",
           "super": "Super_L", "meta": "Meta_L"}


def pause(seconds):
    # (A relative select timeout: under libfaketime an absolute clock_nanosleep, which time.sleep
    # is, can be moved before the epoch and refused.)
    select.select([], [], [], seconds)


class Keyboard:
    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XkbKeycodeToKeysym.restype = ctypes.c_ulong
        x.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x, self.xtst = x, xtst
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("key-sender: cannot open the display")
        self.codes = {}

    def keycodes(self, combo):
        """The key codes to hold down for `combo`, a Shift before a key whose symbol needs it;
        None when a key has no code in the server's keymap."""
        if combo not in self.codes:
            codes = []
            for name in combo.split("+"):
                sym = self.x.XStringToKeysym(ALIASES.get(name.lower(), name).encode())
                code = self.x.XKeysymToKeycode(self.display, sym) if sym else 0
                if not code:
                    codes = None
                    break
                if self.x.XkbKeycodeToKeysym(self.display, code, 0, 0) != sym:
                    if self.x.XkbKeycodeToKeysym(self.display, code, 0, 1) != sym:
                        codes = None
                        break
                    codes.append(self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(b"Shift_L")))
                codes.append(code)
            self.codes[combo] = codes
        return self.codes[combo]

    def key(self, args):
        delay = 12
        if len(args) >= 2 and args[0] == "--delay" and args[1].isdigit():
            delay, args = int(args[1]), args[2:]
        if not args or any(a.startswith("-") for a in args):
            return False
        combos = [self.keycodes(a) for a in args]
        if any(c is None for c in combos):
            return False
        for codes in combos:
            for down in (True, False):
                for code in (codes if down else reversed(codes)):
                    self.xtst.XTestFakeKeyEvent(self.display, code, 1 if down else 0, 0)
                self.x.XSync(self.display, 0)
                pause(delay / 2000)
        return True


def main():
    keyboard = Keyboard()
    for line in sys.stdin:
        words = line.split()
        done = bool(words) and words[0] == "key" and keyboard.key(words[1:])
        sys.stdout.write("ok\n" if done else "no\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
