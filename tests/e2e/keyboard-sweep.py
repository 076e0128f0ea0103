#!/usr/bin/env python3
"""Keyboard sweep of the whole Brevold program, in a full state: every shelf page, every tool
panel, the tray's file browser and every settings pane walked by keys alone.

Starts the real app from the build tree's bundle on a fresh Xvfb (bare, or under Openbox; at scale
1, or at scale 2 on a screen of twice the pixels) with a session bus of its own, in Korean or in
English under that language's locale, and presses real keys with xdotool. The
pointer rests in a corner all the while. The state is a full one: 40 files in the tray whose names
hold joiners, control characters, right-to-left text and 200 bytes and more, six Home widgets
(two of them world clocks, one the tray checklist, one a photo), every tool, a checklist of three
items, a staged copy an earlier run left behind (the files pane offers to clean it up), and an AI
server of its own on the loopback that answers Ask AI.

Each control that takes the keyboard is reported by the app's trace ("focus ..." once it painted
with the focus, BREVOLD_TRACE=1), and each stop must satisfy:

    name    it has an accessible name, in the form the screen shows: no control or direction
            character in it (the trace writes one as <U+XXXX>), no joiner drawn as U+FFFD
    face    its text is in the shelf's face, whatever the language
    seen    some of it shows on the screen
    ring    the pixels that change between the control with the focus and the control once the
            focus moved on (the ring) stand out from the pixels just beside them by a contrast of
            at least 3:1 (WCAG's relative luminance), measured on the screen (a text field's on
            the box the trace names as drawing it: the text's caret alone is no ring); on a view
            whose text runs to its edge (Ask AI's answer) the ring lies clear of the text
    cycle   Tab comes back to where it started having met every enabled control the window shows
            (a group of radio choices is one stop)
    back    Shift+Tab from there goes once around the other way, meeting the same stops in the
            reverse order, each seen (at scale 1: the order is the same at scale 2)

Every control the keyboard comes to in the whole run, walked or handed the keyboard (a panel that
opens or closes, a dialog gone, rows made anew), shows when the trace tells of it.

Every control that removes, clears or resets something is pressed twice over: Return once, then
(on another of its kind, or on it again) Space twice 150 ms apart. Each time exactly one thing goes
(the trace's "store-counts" say how many tray files, widgets, tools and checklist items there
are), and the keyboard then stands on a named control that destroys nothing, in the same panel or
settings pane. Every control that hands over to a dialog or another program (the file choosers,
the colour pick, the launcher tools, the calendar and reminders apps) is pressed by keyboard, the
dialog must take the keyboard, and Escape in it (or the program's failure to start) brings the
keyboard back to the control that was pressed. So does the photo chooser, from the photo widget's
tile on Home, from its menu in Home's editing and from the dashboard pane. The world-clock picker,
from a world clock's menu in Home's editing and from the dashboard pane, is walked, and Escape
leaves it for the control that opened it. The files pane's clean-up alert is walked and its "정리"
pressed (Return in Korean, Space twice in English: it acts once a run).

At scale 1, every Tools page tile that opens a panel and the Home page's calendar and reminders
widgets are pressed twice over ("twice"): Return twice, then Space twice, 150 ms apart, with the
quick note and the teleprompter holding text of their own; each key is also held down 1.5 s (the X
server repeating it), and pressed with two letters typed at once after it. The second press, and
the held key's repeats, must change nothing beyond the first: the panel it opened stays open with
the keyboard in it, the stores hold what they held and the stored texts stay whole; the letters
typed at once reach a field the panel gave the keyboard both. A second press on a control the
keyboard stayed on (the app put it nowhere new) is the user's own, and may act again. So are the other openers: in the file browser a
file's preview (Space twice: it stays open), "clear selection" (Space twice: nothing ticked
again) and "send all" (Return twice, with a stand-in
`kdeconnect-cli` of one device on the PATH: the device picker stays open and nothing is sent); in
the editing of Home and of the Tools page the catalogue's add button (nothing added), a row of it
(one thing added) and Home's "world clock" row (its picker stays, no clock added); in the
connections pane "allow location again" (Return twice and Space twice: the prompt stays and grants
nothing; it is refused again by keys); and the status menu's tray entry (its submenu opens and the
second Return acts on nothing in it). In ko-bare and en-openbox, every other control of every
settings pane (buttons, switches, pickers, choices, links, the list of panes, rows, fields; not the
ones a check of their own presses, nor "quit") is pressed Return twice and Space twice (a Space in a
field is text): the second press sets no stored value the first one set (the trace tells each value
set), changes no consent, store count, send or page handed to another program (a stand-in
`xdg-open`) once more, closes no window, sheet, menu or shelf the first one opened, and the keyboard
stays in the settings, on a control in view. In ko-bare and en-openbox, every control of every
tool panel the Tools page opens is pressed so too (not the ones a check of their own presses, nor Ask AI's
settings; a Space in a field and a Return in a field of many lines are text), over the fixture's
stored note, script and checklist: no stored value set again, no store count, consent, send or page
more, no text typed into a field (the trace tells each field typed into), no second press taken by
a control once the first one acted, no panel opened again
once the first press closed it, no window, prompt or menu it opened closed again, and the keyboard
stays in the shelf, on a control in view; a panel the first press left or changed is opened anew
from its tile. So is every control of a state that a press shows in a panel's place (the quick
note's "프롬프터로 열기" question with "대본 바꾸기" and "취소", the prompter's reading after "읽기
시작", the packing list's made list), one press down: the state shown anew from the tile for each
pair. The dashboard pane's world-clock sheet, with
another zone chosen, has "save time zone" pressed Return twice and Space twice: one save, and the
sheet does not open again. The usage pane, on Codex, has "disconnect sessions folder" (the
fixture's folder connected) pressed Return twice: the folder goes once and no other value changes. What the first press did is then put back (a switch
switched back, a row moved back, what opened left by Escape, the settings brought back by Ctrl+,).

    tests/e2e/keyboard-sweep.py [--build build] [--out DIR] [--only ko-bare,en-openbox-x2,...] [--jobs N]

Every failure is listed on standard error and in <out>/keyboard-faults.tsv (configuration, where,
what, with the measured contrast), and the sweep then ends with status 1. With --shots, shots of
each walked window land in <out>/<config>-*.png.
"""

import argparse
import ctypes
import ctypes.util
import importlib.util
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_module = importlib.util.spec_from_file_location("screenshot_sweep", os.path.join(HERE, "screenshot-sweep.py"))
shots = importlib.util.module_from_spec(_module)
_module.loader.exec_module(shots)

W, H = shots.W, shots.H
TOOLS = ["quickNote", "prompter", "checklist", "mirror", "unitConverter", "translator", "askAI", "map",
         "packingList", "calendar", "reminders", "clock", "shortcuts", "music", "colorPicker", "screenCapture"]
# The tools that open a panel in the shelf; the others hand over to another program.
PANEL_TOOLS = TOOLS[:11]
HANDOVER_TOOLS = TOOLS[11:]
# Every tile the Tools page may show, by its object name: the fixture's tools and those a catalogue
# may add.
TOOL_TILES = TOOLS + ["copyLastColor", "aiUsage"]
# Buttons that hand over to another program, by their name.
HANDOVER_BUTTON = re.compile(r"(앱 열기|^Open .* App)$")
# The most stops one Tab cycle may take before it counts as endless (the file browser of 40 files
# has four buttons a row).
MOST_STOPS = 260
# Keys that press a button, taken in turn so that each is seen pressing one.
PRESS_KEYS = ["Return", "KP_Enter", "space"]
# The least contrast of a focus ring against the colours beside it.
RING_CONTRAST = 3.0
# A press within this long after a removal counts as the same press (the app's guard holds 0.5 s).
MOMENT_S = 0.6
# The face the shelf writes in; every control's text must resolve to it.
SHELF_FACE = "Noto_Sans_CJK_KR"

# Controls that remove, clear or reset, by their name, with what they remove (a store the trace
# counts) or None when what they reset is not counted.
DESTRUCTIVE = [
    (re.compile(r"(위젯 제거|Remove .*[Ww]idget)$"), "widgets"),
    (re.compile(r"(도구 제거|^Remove .* [Tt]ool)$"), "tools"),
    (re.compile(r"(보관함에서 제거|Remove from Tray)$"), "tray"),
    (re.compile(r"( 삭제|^Delete .*)$"), "checklist"),
    (re.compile(r"(기본.*복원|Restore Default.*)$"), None),
    (re.compile(r"(다시 허용…?|^Allow .*Again…?)$"), None),
    (re.compile(r"^(정리|Clean Up)$"), None),
    (re.compile(r"(선택 해제|Clear Selection|지우기|^Clear .*)$"), None),
    (re.compile(r"(연결 해제|^Disconnect .*)$"), None),
]

# The parts of the sweep: the shelf's pages are always walked. "photo": the photo chooser, from the
# photo widget (Home, its editing, the dashboard pane); "picker": the world-clock picker (the shelf's
# and the dashboard pane's); "purge": the alert that cleans up what an earlier run left; "answer":
# an answer of Ask AI (from a stand-in server) as a stop of its panel; "search": a city searched in
# the dashboard pane and a place searched on the map (from a stand-in server), their results walked
# and a city chosen; "menus": the status menu and a tile's menu in the Tools page's editing.
PARTS = ("browser", "handovers", "tools", "settings", "photo", "picker", "purge", "answer", "search", "menus",
         "twice")
# The "twice" part: Return twice and Space twice, 150 ms apart, on every tile of the Tools page that
# opens a panel, with the quick note and the teleprompter holding text of their own. The second
# press must change nothing beyond the first: the panel stays open, the keyboard in it, the stored
# texts as they were.
# (At scale 1 only: it looks at what keys do, not at pixels.)
TWICE_KEYS = ("Return", "space")
# How the openers are pressed besides twice: the key held down (the X server repeating it), and the
# key followed at once by two letters.
TWICE_HOWS = ("pair", "held", "typed")
TWICE_HOLD_S = 1.5
TWICE_TEXTS = {"shelfQuickNote": "hello world", "shelfPrompterScript": "old script"}
# The Home page's widget tiles that open a panel, by their name (Korean, English).
TWICE_HOME_WIDGETS = [re.compile(r"^(캘린더 위젯|Calendar widget)$", re.I), re.compile(r"^(미리 알림 위젯|Reminders widget)$", re.I)]
# A stand-in `kdeconnect-cli` on the app's PATH: one device, and every call written to a log (a
# call with "--share" is a send).
KDECONNECT_CLI = """#!/bin/sh
printf '%s\\n' "$*" >> '{log}'
case "$1" in
  --list-available) echo 'phone1 Phone'; exit 0 ;;
esac
exit 0
"""
# A stand-in `xdg-open` beside it: the pages a link or a button opens in another program, one a line.
XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$*" >> '{log}'
exit 0
"""
# The openers pressed twice beyond the Tools page and Home's widgets, by their names (Korean, English).
TWICE_SEND_ALL = ("전체 KDE Connect…", "Send All with KDE Connect…")
TWICE_ALLOW_AGAIN = re.compile(r"^(위치 다시 허용…?|Allow Location Again…?)$")
TWICE_CATALOGUE_ROW = re.compile(r"^(.+ 추가|Add .+)$")
# Settings controls the walk of every control leaves alone: quitting ends the app, and the city
# search is a check of its own.
TWICE_SETTINGS_LEFT = re.compile(r"^(Brevold 종료|Quit Brevold|도시 이름|City Name|도시 검색|Search Cities)$")
# The buttons that move a row (a widget, a tool) earlier or later, and the way back.
TWICE_MOVE = re.compile(r"(앞으로|뒤로|earlier|later)( 이동)?$")
TWICE_MOVE_BACK = {"앞으로": "뒤로", "뒤로": "앞으로", "earlier": "later", "later": "earlier"}
# The settings panes, in the order of their list.
SETTINGS_PANES = ["general", "appearance", "dashboard", "files", "usage", "tools", "connections", "labs", "advanced",
                  "about"]
# The configurations that press every settings control twice (some three minutes each): both
# languages, both desktops.
TWICE_SETTINGS_CONFIGS = ("ko-bare", "en-openbox")
# Stored values that change on their own or with the window, not by a press.
TWICE_VOLATILE = ("BrevoldSettings",
                  # The background usage agent's last known status, stored whenever a check of it
                  # ends (the usage pane asks on its own, at a time the machine's load decides).
                  "bundledUsageServiceStatus")
# The configurations that press every control of every tool panel twice (some two minutes each):
# both languages, both desktops.
TWICE_PANEL_CONFIGS = ("ko-bare", "en-openbox")
# Controls of the tool panels that walk leaves alone: Ask AI's settings take the shelf away (a
# check of its own presses it).
# The controls of the Tools panels known to show other controls in the panel's place (a state the
# walk then presses one press down), by tool: the walk also notes any other it meets.
PANEL_STATE_ENTRIES = {"quickNote": ("프롬프터로 열기", "Open in Prompter"), "prompter": ("읽기 시작", "Start Reading"),
                       "packingList": ("체크리스트 만들기", "Build Checklist")}
TWICE_PANEL_LEFT = re.compile(r"^(AI 설정|AI Settings)$")

# The photo widget of the fixture (its picture lies in the app's photo library) and the world clock
# whose time zone is changed by the picker.
PHOTO_WIDGET = "3C9D2E1F-5A6B-4C7D-8E9F-1A2B3C4D5E6F"
PHOTO_ASSET = "4D0E3F2A-6B7C-4D8E-9FA0-2B3C4D5E6F70"
PHOTO_NAME = "beach.png"
CLOCK_WIDGET = "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"
# The staged copy an earlier run left behind: the files pane offers to clean it up.
LEFT_STAGE = "0F8E3A6C-1B2D-4C5E-9F7A-112233445566"
# What the stand-in AI server answers: two lines in the answer's view, which start at its edge.
ANSWER = "HTTP moves web pages between a server and a browser, one request and one reply at a time."
# Controls (by object name) whose ring must run clear of what they show: a text drawn up to their
# edge, which a ring over it would cut through.
RING_CLEAR_OF_CONTENT = ("tool-askAI-answer",)
# Buttons of the settings that hand over to the photo chooser, and that open the world-clock picker.
PHOTO_BUTTON = re.compile(r"( 사진 변경|^Change photo of .*)$")
CLOCK_BUTTON = re.compile(r"( 세계 시계 편집|^Edit .* world clock)$")

# English names of controls that act on a tool or a widget: "<Verb> <its name as its tile shows it>
# <tool|widget>[ earlier|later]", or "Open <its name>". A kind word in capitals, or a name that is
# itself an order ("Open Pick Screen Color"), breaks the form.
ENGLISH_KIND_CAPITAL = re.compile(r"^(Remove|Move|Edit|Add) .+ (Tool|Widget)( Earlier| Later| earlier| later)?$")
ENGLISH_KIND_FORM = re.compile(r"^(Remove|Move) (?P<name>.+) (tool|widget)( earlier| later)?$")
ENGLISH_DOUBLE_ORDER = re.compile(r"^(Open|Edit|Add|Remove|Move) (Ask|Pick|Copy|Open|Take|Show|Add|Remove|Move|Edit|Start) ")
# Tools whose own name, as their tile shows it, starts with a verb: "Open Ask AI" names the tool.
ENGLISH_NAMES_THAT_ARE_ORDERS = ("Ask AI", "Copy Color")

# What the stand-in geocoders answer: two cities (Open-Meteo's form) and two places (Nominatim's).
CITIES = {"results": [
    {"id": 1835848, "name": "Seoul", "latitude": 37.566, "longitude": 126.9784, "feature_code": "PPLC",
     "country": "South Korea", "admin1": "Seoul"},
    {"id": 1838524, "name": "Busan", "latitude": 35.1028, "longitude": 129.0403, "feature_code": "PPLA",
     "country": "South Korea", "admin1": "Busan"}]}
PLACES = [
    {"lat": "37.5796", "lon": "126.9770", "name": "Gyeongbokgung", "display_name": "Gyeongbokgung, Jongno-gu, Seoul",
     "address": {"road": "Sajik-ro", "city": "Seoul", "country": "South Korea"}},
    {"lat": "37.5512", "lon": "126.9882", "name": "N Seoul Tower", "display_name": "N Seoul Tower, Yongsan-gu, Seoul",
     "address": {"road": "Namsangongwon-gil", "city": "Seoul", "country": "South Korea"}}]

# A fixture's file names; each odd in its own way. (Forty in all: numbered plain ones fill up.)
ZWJ_FAMILY = "\U0001F468\u200D\U0001F469\u200D\U0001F467"
ODD_NAMES = [
    f"family {ZWJ_FAMILY} photo.txt",          # joiners inside an emoji sequence
    "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt",  # a non-joiner in Persian (RTL)
    "word\u2060joiner.txt",                     # a word joiner
    "two\nlines.txt",
    "carriage\rreturn.txt",
    "tab\there.txt",
    "bell\x07ring.txt",
    "delete\x7fchar.txt",
    "next\u0085line.txt",
    "invoice \u202Etxt.exe",                     # a right-to-left override
    "isolate \u2067\u05E9\u05DC\u05D5\u05DD\u2069 end.txt",
    "\u05E7\u05D5\u05D1\u05E5 \u05E2\u05D1\u05E8\u05D9.txt",   # Hebrew
    "\u0645\u0644\u0641 \u0639\u0631\u0628\u064A.txt",          # Arabic
    "a" * 200 + ".txt",
    "\uAC00" * 80 + ".txt",                      # 244 bytes of Korean
    "long " + "name with spaces " * 12 + "end.txt",
    "photo.png",
]
# Names whose only odd characters are joiners: they must show as they are, without U+FFFD.
JOINER_NAMES = ODD_NAMES[:3]
JOINERS = "\u200D\u200C\u2060"


def parse_focus(line):
    """The fields of a "focus ..." trace line; name is the rest of the line."""
    head, _, name = line.partition(" name=")
    fields = {"name": name}
    for part in head.split(" ")[1:]:
        k, _, v = part.partition("=")
        fields[k] = v
    fields["at"] = tuple(int(v) for v in fields["at"].split(",")) if fields.get("at", "-") != "-" else None
    fields["was"] = tuple(int(v) for v in fields["was"].split(",")) if fields.get("was", "-") != "-" else None
    fields["box"] = tuple(int(v) for v in fields["box"].split(",")) if fields.get("box", "-") != "-" else None
    fields["stops"] = [s for s in fields.get("stops", "").split(",") if s]
    return fields


def parse_counts(line):
    return {k: int(v) for k, v in (p.split("=") for p in line.split(" ")[1:])}


def destructive(stop):
    """(family, counted store) of a control that removes, clears or resets; None otherwise."""
    if not stop or stop.get("kind") not in ("button", "other"):
        return None
    for pattern, store in DESTRUCTIVE:
        found = pattern.search(stop["name"])
        if found:
            return (pattern.pattern, store)
    return None


# --- pixels -----------------------------------------------------------------------------------------
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p), ("get_pixel", ctypes.c_void_p),
                ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


class Grabber:
    """Reads pixels of the X server's root window straight from the server (a grab through an
    image tool costs seconds a frame on a large screen)."""
    _xlib = None
    _lock = threading.Lock()

    def __init__(self, display):
        with Grabber._lock:
            if Grabber._xlib is None:
                xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
                xlib.XInitThreads()
                xlib.XOpenDisplay.restype = ctypes.c_void_p
                xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
                xlib.XDefaultRootWindow.restype = ctypes.c_ulong
                xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
                xlib.XGetImage.restype = ctypes.POINTER(XImage)
                xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
                xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
                # A failed request is an answer of None, not the end of the process.
                handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
                Grabber._handler = handler
                xlib.XSetErrorHandler(handler)
                Grabber._xlib = xlib
        self.x = Grabber._xlib
        self.display = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.display) if self.display else 0

    def grab(self, x, y, w, h):
        """RGB bytes of the rectangle (inside the screen), or None."""
        if not self.display:
            return None
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, ctypes.c_ulong(-1).value, 2)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                return None
            raw = ctypes.string_at(im.data, im.bytes_per_line * h)
            if im.bytes_per_line != w * 4:
                raw = b"".join(raw[r * im.bytes_per_line:r * im.bytes_per_line + w * 4] for r in range(h))
            rgb = bytearray(w * h * 3)
            rgb[0::3] = raw[2::4]
            rgb[1::3] = raw[1::4]
            rgb[2::3] = raw[0::4]
            return bytes(rgb)
        finally:
            ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(image.contents.destroy_image)(ctypes.cast(image, ctypes.c_void_p))

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None


class Screen:
    """One grab of the part of the screen that holds `rects` (device pixels)."""

    def __init__(self, grabber, width, height, rects):
        self.w, self.h = width, height
        rects = [r for r in rects if r]
        self.region = None
        self.data = b""
        if not rects:
            return
        x0 = max(0, min(r[0] for r in rects))
        y0 = max(0, min(r[1] for r in rects))
        x1 = min(width, max(r[0] + r[2] for r in rects))
        y1 = min(height, max(r[1] + r[3] for r in rects))
        if x1 <= x0 or y1 <= y0:
            return
        data = grabber.grab(x0, y0, x1 - x0, y1 - y0)
        if data:
            self.region = (x0, y0, x1 - x0, y1 - y0)
            self.data = data

    def crop(self, rect):
        """(x0, y0, w, h, bytes) of `rect` (device pixels) clipped to the screen; None when empty."""
        if not self.region or not rect:
            return None
        rx, ry, rw, rh = self.region
        x, y, w, h = rect
        x0, y0 = max(rx, x), max(ry, y)
        x1, y1 = min(rx + rw, x + w), min(ry + rh, y + h)
        if x1 <= x0 or y1 <= y0:
            return None
        rows = []
        for row in range(y0, y1):
            start = ((row - ry) * rw + (x0 - rx)) * 3
            rows.append(self.data[start:start + (x1 - x0) * 3])
        return (x0, y0, x1 - x0, y1 - y0, b"".join(rows))


def luminance(c):
    def channel(v):
        v /= 255.0
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = c
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def hexcolour(c):
    return "#%02X%02X%02X" % c


def dilated(mask, w, h, reach):
    """`mask` (one byte a pixel, rows of `w`) grown by `reach` pixels each way (a square)."""
    def grow(line):
        size = len(line)
        sums = [0] * (size + 1)
        for i, v in enumerate(line):
            sums[i + 1] = sums[i] + v
        return [1 if sums[min(size, i + reach + 1)] - sums[max(0, i - reach)] else 0 for i in range(size)]
    rows = []
    for y in range(h):
        rows.append(grow(mask[y * w:(y + 1) * w]))
    out = bytearray(w * h)
    for x in range(w):
        column = grow([rows[y][x] for y in range(h)])
        for y in range(h):
            if column[y]:
                out[y * w + x] = 1
    return out


def enclosed(ring, w, h):
    """The pixels (one byte a pixel, rows of `w`) that a ring (`ring`, its pixels) closes in: those
    not reached from the crop's edge without crossing it."""
    from collections import deque
    reached = bytearray(w * h)
    todo = deque()
    for x in range(w):
        for y in (0, h - 1):
            i = y * w + x
            if not ring[i] and not reached[i]:
                reached[i] = 1
                todo.append(i)
    for y in range(h):
        for x in (0, w - 1):
            i = y * w + x
            if not ring[i] and not reached[i]:
                reached[i] = 1
                todo.append(i)
    while todo:
        i = todo.popleft()
        x = i % w
        for j in (i - w, i + w, i - 1 if x > 0 else -1, i + 1 if x < w - 1 else -1):
            if 0 <= j < w * h and not ring[j] and not reached[j]:
                reached[j] = 1
                todo.append(j)
    return bytearray(0 if reached[i] or ring[i] else 1 for i in range(w * h))


def measure_ring(focused, unfocused, control, exclude, scale):
    """The focus ring of a control: the pixels that differ between its crop with the focus and the
    same crop without it (`exclude`, a rectangle in screen pixels, is left out: the next control's
    own ring). Returns None when nothing changed, else (contrast, ring colour, the colour it is
    measured against, ring pixels). The ring's colour is its most common one. It stands out when
    it differs by 3:1 from what is beside it: from the colours round it outside the control
    (`control`, its rectangle in screen pixels) when it reaches out there, from every colour beside
    it (the unchanged pixels within two points of it that hold a fifth of them or more), or from
    what its own pixels showed before it came (a ring drawn inside a filled row). The best of these
    is its contrast. A ring that closes round something (the control's fill, or a pill it is drawn
    in) must stand out from the fill just inside it as well: its contrast is then the lesser of that
    and the best above."""
    if focused is None or unfocused is None or focused[2:4] != unfocused[2:4]:
        return "unmatched"
    _, _, w, h, fa = focused
    ub = unfocused[4]
    x0, y0 = focused[0], focused[1]

    def excluded(i):
        if not exclude:
            return False
        x, y = x0 + i % w, y0 + i // w
        ex, ey, ew, eh = exclude
        return ex <= x < ex + ew and ey <= y < ey + eh

    n = w * h
    ring = bytearray(n)
    colours = {}
    for i in range(n):
        j = i * 3
        if abs(fa[j] - ub[j]) + abs(fa[j + 1] - ub[j + 1]) + abs(fa[j + 2] - ub[j + 2]) > 48 and not excluded(i):
            ring[i] = 1
            c = (fa[j], fa[j + 1], fa[j + 2])
            colours[c] = colours.get(c, 0) + 1
    count = sum(colours.values())
    if count < 4 * scale:
        return None
    ring_colour = max(colours.items(), key=lambda kv: kv[1])[0]
    # A ring that a picture stands back from uncovers some of the control's ground as well: a
    # colour the control shows unchanged elsewhere is its ground, not its ring, when a colour of
    # its own changed nearly as often.
    unchanged = {}
    for i in range(n):
        if not ring[i]:
            c = (ub[i * 3], ub[i * 3 + 1], ub[i * 3 + 2])
            unchanged[c] = unchanged.get(c, 0) + 1
    grounds = {c for c, k in unchanged.items() if k * 100 >= n - count}
    if ring_colour in grounds:
        for c, k in sorted(colours.items(), key=lambda kv: -kv[1]):
            if c not in grounds and k * 4 >= colours[ring_colour]:
                ring_colour = c
                break
    # The ring's core: its pixels of (nearly) its colour; the edges blend into what is beside.
    core = bytearray(n)
    before = {}
    for i in range(n):
        if ring[i] and abs(fa[i * 3] - ring_colour[0]) + abs(fa[i * 3 + 1] - ring_colour[1]) + abs(fa[i * 3 + 2] - ring_colour[2]) <= 24:
            core[i] = 1
            c = (ub[i * 3], ub[i * 3 + 1], ub[i * 3 + 2])
            before[c] = before.get(c, 0) + 1
    near = dilated(core, w, h, 2 * scale)
    inner = enclosed(ring, w, h)
    cx, cy, cw, ch = control
    beside = {}
    outside = {}
    sides = ({}, {})  # beside the ring's core: outside it, and within what it closes in
    for k in range(n):
        if near[k] and not ring[k] and not excluded(k):
            c = (fa[k * 3], fa[k * 3 + 1], fa[k * 3 + 2])
            beside[c] = beside.get(c, 0) + 1
            sides[inner[k]][c] = sides[inner[k]].get(c, 0) + 1
            x, y = x0 + k % w, y0 + k // w
            if not (cx <= x < cx + cw and cy <= y < cy + ch):
                outside[c] = outside.get(c, 0) + 1

    def least(found):
        """(contrast, colour) of the ring against the worst of the colours that hold a fifth of
        `found` or more; None when none does (a picture's many colours): no measure of one ground."""
        total = sum(found.values())
        main = [c for c, k in found.items() if k * 5 >= total]
        if not main:
            return None
        worst = min(main, key=lambda c: contrast(ring_colour, c))
        return (contrast(ring_colour, worst), worst)

    measures = [least(before)]
    if beside:
        measures.append(least(beside))
    if sum(outside.values()) * 10 >= sum(beside.values()) > 0:
        measures.append(least(outside))
    measures = [m for m in measures if m]
    # A ring with no ground of one colour anywhere beside it stands out from nothing for sure.
    best = max(measures) if measures else (1.0, ring_colour)
    # The fill the ring closes in (a pill or a row it is drawn in: the most common colour just within
    # it) it must stand out from as well.
    if sides[1]:
        fill = max(sides[1].items(), key=lambda kv: kv[1])[0]
        within = (contrast(ring_colour, fill), fill)
        if within < best:
            best = within
    return (best[0], ring_colour, best[1], count)


def ring_over_glyphs(focused, unfocused, exclude, scale):
    """How many pixels of a ring's colour the focus drew over a glyph the control shows without it
    (a letter or a symbol: a patch of the control's content no larger than a large letter, as
    opposed to an outline or a fill), outside `exclude` (the next control's ring). A ring that runs
    clear of the text draws on none."""
    if focused is None or unfocused is None or focused[2:4] != unfocused[2:4]:
        return None
    x0, y0, w, h, fa = focused
    ub = unfocused[4]
    n = w * h

    def differs(a, i, b, j):
        return abs(a[i] - b[j]) + abs(a[i + 1] - b[j + 1]) + abs(a[i + 2] - b[j + 2]) > 48

    changed = bytearray(n)
    colours = {}
    grounds = {}
    for i in range(n):
        c = ub[i * 3:i * 3 + 3]
        grounds[c] = grounds.get(c, 0) + 1
        if differs(fa, i * 3, ub, i * 3):
            if exclude:
                x, y = x0 + i % w, y0 + i // w
                if exclude[0] <= x < exclude[0] + exclude[2] and exclude[1] <= y < exclude[1] + exclude[3]:
                    continue
            changed[i] = 1
            k = fa[i * 3:i * 3 + 3]
            colours[k] = colours.get(k, 0) + 1
    if not colours:
        return 0
    ring_colour = max(colours.items(), key=lambda kv: kv[1])[0]
    ground = max(grounds.items(), key=lambda kv: kv[1])[0]
    content = bytearray(1 if differs(ub, i * 3, ground, 0) else 0 for i in range(n))
    # A letter's stroke, not the blend at its edge that a ring beside it may touch.
    stroke = bytearray(1 if abs(ub[i * 3] - ground[0]) + abs(ub[i * 3 + 1] - ground[1]) + abs(ub[i * 3 + 2] - ground[2]) > 150
                       else 0 for i in range(n))
    # The content's patches (4-connected), each told whether it is as small as a glyph.
    largest = 24 * scale
    label = [0] * n
    glyph = bytearray(n)
    patch = 0
    for start in range(n):
        if not content[start] or label[start]:
            continue
        patch += 1
        label[start] = patch
        members = [start]
        k = 0
        while k < len(members):
            i = members[k]
            k += 1
            x = i % w
            for j in (i - w, i + w, i - 1 if x > 0 else -1, i + 1 if x < w - 1 else -1):
                if 0 <= j < n and content[j] and not label[j]:
                    label[j] = patch
                    members.append(j)
        xs = [i % w for i in members]
        ys = [i // w for i in members]
        if max(xs) - min(xs) < largest and max(ys) - min(ys) < largest:
            for i in members:
                glyph[i] = 1
    return sum(1 for i in range(n) if changed[i] and glyph[i] and stroke[i] and not differs(fa, i * 3, ring_colour, 0))


def ring_over_content(focused, unfocused, exclude):
    """How many of a ring's pixels (those that change when the focus comes, outside `exclude`, the
    next control's ring) lie on what the control showed without it (a letter of its text) rather
    than on its ground (the most common colour of the crop without the focus). A ring that runs
    clear of the content covers none."""
    if focused is None or unfocused is None or focused[2:4] != unfocused[2:4]:
        return None
    x0, y0, w, h, fa = focused
    ub = unfocused[4]
    grounds = {}
    for i in range(0, w * h * 3, 3):
        c = ub[i:i + 3]
        grounds[c] = grounds.get(c, 0) + 1
    ground = max(grounds.items(), key=lambda kv: kv[1])[0]
    over = 0
    for i in range(0, w * h * 3, 3):
        if exclude:
            x, y = x0 + (i // 3) % w, y0 + (i // 3) // w
            if exclude[0] <= x < exclude[0] + exclude[2] and exclude[1] <= y < exclude[1] + exclude[3]:
                continue
        changed = abs(fa[i] - ub[i]) + abs(fa[i + 1] - ub[i + 1]) + abs(fa[i + 2] - ub[i + 2]) > 48
        if changed and abs(ub[i] - ground[0]) + abs(ub[i + 1] - ground[1]) + abs(ub[i + 2] - ground[2]) > 48:
            over += 1
    return over


class StandInAI:
    """An AI server of Ollama's shape on the loopback, for Ask AI to have an answer to show: it
    lists one model and answers every question with ANSWER. `answered` is set once it has."""

    def __init__(self):
        import http.server
        import json
        answered = self.answered = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def reply(self, body):
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.reply({"models": [{"name": "llama3.2"}]})

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.reply({"model": "llama3.2", "message": {"role": "assistant", "content": ANSWER}, "done": True})
                answered.set()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class StandInGeocoder:
    """The city search (Open-Meteo's geocoding) and the place search (Nominatim's) on the loopback:
    each answers every query with its two results (CITIES, PLACES); `cities` and `places` are set
    once it has. Anything else (a forecast) is not found."""

    def __init__(self):
        import http.server
        import json
        cities = self.cities = threading.Event()
        places = self.places = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.startswith("/v1/search"):
                    body, status, told = CITIES, 200, cities
                elif self.path.startswith("/nominatim/search"):
                    body, status, told = PLACES, 200, places
                else:
                    body, status, told = {}, 404, None
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                if told:
                    told.set()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def label_of(stop):
    return f"{stop['name'] or '(no name)'} [{stop['kind']}]"


class KeySweep(shots.Sweep):
    def __init__(self, build, out, lang, wm, scale, save_shots, parts=PARTS):
        super().__init__(build, out, lang, False, scale)
        self.parts = parts
        self.wm = wm
        self.tag = f"{lang}-{wm}" + (f"-x{scale}" if scale != 1 else "")
        self.faults = []
        self.save_shots = save_shots
        self.checked = {"stops": 0, "rings": 0, "cycles": 0, "presses": 0, "escapes": 0, "removals": 0,
                        "handovers": 0}
        self.tested = set()
        self.logged = 0
        self.alike = {}
        self.ring_shots = 0
        self._grabber = None
        self.file_names = []
        self.ai = None
        self.geocoder = None
        self.tool_names = {}
        self.tool_forms = []
        # Controls already faulted for being out of view (by their trace number).
        self.unseen_told = set()

    def env(self):
        e = super().env()
        bin_dir = getattr(self, "standin_bin", None)
        if bin_dir:
            e["PATH"] = bin_dir + os.pathsep + e.get("PATH", "")
        return e

    def make_kdeconnect(self):
        """The stand-in `kdeconnect-cli` (one device), in a folder put first on the app's PATH."""
        self.standin_bin = os.path.join(self.home, "standin-bin")
        os.makedirs(self.standin_bin, exist_ok=True)
        self.kdeconnect_log = self.make_standin("kdeconnect-cli", KDECONNECT_CLI)
        self.opener_log = self.make_standin("xdg-open", XDG_OPEN)

    def make_standin(self, name, script):
        """A stand-in program `name` in the stand-in folder, from `script` (which writes each call
        to the log it is given); the log, empty."""
        log = os.path.join(self.home, f"{name}-calls.log")
        open(log, "w").close()
        program = os.path.join(self.standin_bin, name)
        with open(program, "w") as f:
            f.write(script.format(log=log))
        os.chmod(program, 0o755)
        return log

    def opens(self):
        """How many pages the stand-in `xdg-open` was asked to open."""
        try:
            with open(self.opener_log, encoding="utf-8", errors="replace") as f:
                return sum(1 for _ in f)
        except (OSError, AttributeError):
            return 0

    def sends(self):
        """How many files the stand-in `kdeconnect-cli` was asked to send."""
        try:
            with open(self.kdeconnect_log, encoding="utf-8", errors="replace") as f:
                return sum(1 for line in f if "--share" in line)
        except (OSError, AttributeError):
            return 0

    def drain(self):
        # The trace goes to <out>/<config>-trace.log as it comes, for a look while the sweep runs.
        super().drain()
        if len(self.lines) > self.logged:
            with open(os.path.join(self.out, f"{self.tag}-trace.log"), "a") as f:
                f.write("\n".join(self.lines[self.logged:]) + "\n")
            self.logged = len(self.lines)

    def grabber(self):
        if self._grabber is None:
            self._grabber = Grabber(self.display)
        return self._grabber

    def stop(self):
        if self._grabber is not None:
            self._grabber.close()
        if self.ai is not None:
            self.ai.close()
        if self.geocoder is not None:
            self.geocoder.close()
        super().stop()

    def settled_screen(self, rects):
        """A grab of `rects` once they have come to rest: a ring fades in and out over a few frames
        (and a shelf coming out fades in as a whole), so the pixels are read again until three reads
        over a tenth of a second or more agree."""
        screen = Screen(self.grabber(), W * self.scale, H * self.scale, rects)
        agreed = 0
        for _ in range(60):
            time.sleep(0.06)  # the time between the reads compared
            again = Screen(self.grabber(), W * self.scale, H * self.scale, rects)
            agreed = agreed + 1 if again.data == screen.data else 0
            screen = again
            if agreed >= 2:
                break
        return screen

    # --- checks --------------------------------------------------------------------------------
    def fault(self, where, what, like=None):
        """Notes a failure. Failures `like` one already noted (the same check on the same control
        of another row: `like` names it without the row) are counted with it, not listed again."""
        if like is not None:
            key = (where, like)
            if key in self.alike:
                self.alike[key][1] += 1
                return
            self.alike[key] = [len(self.faults), 1]
        self.faults.append((self.tag, where, what))
        print(f"  [{self.tag}] FAULT {where}: {what}", file=sys.stderr, flush=True)

    def alike_counted(self):
        """Adds to each failure how many more alike it stands for."""
        for index, count in self.alike.values():
            if count > 1:
                tag, where, what = self.faults[index]
                self.faults[index] = (tag, where, f"{what} (and {count - 1} more alike)")
                print(f"  [{self.tag}] FAULT {where}: ... {count - 1} more like: {what}", file=sys.stderr, flush=True)

    def kind_of(self, label):
        """A control's label with the file name of its row taken out."""
        for name in self.file_names:
            label = label.replace(name, "<file>")
        return label

    def next_focus(self, since, timeout=shots.STATE_WAIT):
        """The first focus line after line `since`, and after the last key pressed since then."""
        line = self.wait("focus ", max(since, self.key_line), timeout=timeout)
        return parse_focus(line) if line else None

    def last_focus(self, since=0):
        self.focus_told()
        for line in reversed(self.lines[since:]):
            if line.startswith("focus "):
                return parse_focus(line)
        return None

    def counts(self):
        line = self.last("store-counts ")
        return parse_counts(line) if line else None

    def focus_on(self, control, since, timeout=8):
        """Waits for the keyboard to come to `control` (its fields: the same control, or one made
        anew in its place with its name) after line `since`."""
        deadline = shots.ceiling(timeout)
        i = since
        while time.time() < deadline:
            line = self.wait("focus ", i, until=deadline)
            if not line:
                return False
            now = parse_focus(line)
            if now["id"] == control["id"] or (now["name"], now["obj"], now["win"]) == (control["name"], control["obj"], control["win"]):
                return True
            i = self.lines.index(line, i) + 1
        return False

    def rect(self, at, by=3):
        """A control's place in screen pixels, with a few points round it: some fields mark the
        focus just outside themselves."""
        x, y, w, h = at
        return (self.px(x - by), self.px(y - by), self.px(w + 2 * by), self.px(h + 2 * by))

    def check_name(self, where, stop, label):
        name = stop["name"]
        if not name:
            self.fault(where, f"a stop has no accessible name ({stop['kind']} {stop['obj']} at {stop['at']})")
            return
        if self.lang == "en":
            self.check_english(where, stop)
        raw = re.findall(r"<U\+[0-9A-F]{4}>", name)
        if raw:
            self.fault(where, f"the accessible name holds raw control or direction characters {' '.join(sorted(set(raw)))}, "
                              f"not the shown form: {label}", like=("raw", self.kind_of(label)))
        for joined in JOINER_NAMES:
            spoilt = "".join("\uFFFD" if c in JOINERS else c for c in joined)
            if spoilt in name:
                self.fault(where, f"a joiner of a file name shows as U+FFFD: {label}", like=("joiner", self.kind_of(label)))

    def check_english(self, where, stop):
        """An English name that acts on a tool or a widget is in the one form, with the tool's name
        as its tile shows it."""
        name = stop["name"]
        if ENGLISH_KIND_CAPITAL.search(name):
            self.fault(where, f"the English name is not in the one form (tool/widget in lower case): \"{name}\"",
                       like=("english form", name))
        if ENGLISH_DOUBLE_ORDER.search(name) and not name.split(" ", 1)[1].startswith(ENGLISH_NAMES_THAT_ARE_ORDERS):
            self.fault(where, f"the English name holds an order where the tool's name belongs: \"{name}\"",
                       like=("english order", name))
        # A tile of the Tools page (any tool: a catalogue may add one the fixture has not) is named
        # "Open <name>", and "Edit <name>" in the page's editing.
        if stop["obj"] in TOOL_TILES and stop["win"] == "NotchShelfPanel":
            for verb in ("Open ", "Edit "):
                if name.startswith(verb):
                    self.tool_names[stop["obj"]] = name[len(verb):]
        form = ENGLISH_KIND_FORM.search(name)
        if form and form.group(3) == "tool":
            # (Judged at the end, once every tile the run showed has told its name.)
            self.tool_forms.append((where, name, form.group("name")))

    def check_tool_forms(self):
        """The tool that each English "<Remove|Move> <name> tool" name of the run acts on is named
        as its tile shows it."""
        if not self.tool_names:
            return
        for where, name, tool in self.tool_forms:
            if tool not in self.tool_names.values():
                self.fault(where, f"the English name does not name the tool as its tile does: \"{name}\"",
                           like=("english tool name", name))

    def check_face(self, where, stop, label):
        face = stop.get("face", "")
        if face and face != SHELF_FACE:
            self.fault(where, f"its text is in {face.replace('_', ' ')}, not in the shelf's face: {label}", like=("face", face))
        # The texts the window shows beside it: each family they are in, with one of its texts.
        listed = self.last("focus-faces ") or ""
        for entry in listed[len("focus-faces "):].split("\t"):
            family, _, text = entry.partition("=")
            if family and family.replace(" ", "_") != SHELF_FACE:
                self.fault(where, f"a text shows in {family}, not in the shelf's face: \"{text}\"", like=("face", family, text))

    def press(self, key, since=None):
        m = self.mark() if since is None else since
        self.key(key)
        return m

    def walk(self, where, limit=MOST_STOPS):
        """Tab from the control that has the keyboard once around the window; checks each stop.
        Returns the stops met in order (a list of fields) or None when the walk could not go on."""
        # Once the app takes keys again: what a window that just showed tells of the control it gave
        # the keyboard to comes before that, so the walk starts from it and no press of the walk
        # takes that line for its own.
        self.keys_open()
        held = self.last("focus ")
        # The control that holds the keyboard as the walk starts and that Tab does not come back to
        # (a panel that took it as it opened) shows its ring too.
        holder = parse_focus(held) if held else None
        before = self.grab_stop(holder) if holder and holder["key"] not in holder["stops"] else None
        # Shift+Tab first, before Tab has made what a window makes as the keyboard comes to it.
        back = self.walk_back(where)
        self.keys_open()
        m = self.mark()
        self.key("Tab")
        first = self.next_focus(m, timeout=5)
        if not first:
            # The keyboard stays where it is: a cycle of one stop, when nothing else takes Tab.
            if held and self.wait("key-done Tab", m, timeout=5):
                only = parse_focus(held)
                self.checked["stops"] += 1
                self.checked["cycles"] += 1
                label = f"{only['name'] or '(no name)'} [{only['kind']}]"
                self.check_name(where, only, label)
                self.check_face(where, only, label)
                print(f"  [{self.tag}] {where}: {only['name']} [{only['kind']}] alone", flush=True)
                return [only]
            self.fault(where, "Tab moved the keyboard nowhere")
            return None
        met = {}
        ids = set()
        order = []
        stops = []
        current = first
        # The grab of the stop before (as grabbed() gives it)
        grabbed = before if before and parse_focus(held)["id"] != first["id"] else None
        for _ in range(limit):
            stop = current
            screen = self.settled_screen(self.grab_rects(stop, grabbed))
            label = f"{stop['name'] or '(no name)'} [{stop['kind']}]"
            self.checked["stops"] += 1
            self.check_name(where, stop, label)
            self.check_face(where, stop, label)
            if stop["seen"] != "1":
                self.unseen_told.add(stop["id"])
                self.fault(where, f"a stop cannot be seen: {label} at {stop['at']}", like=("unseen", self.kind_of(label)))
            # The stop before, now without the focus (where it is now: Tab may have scrolled it),
            # against its grab with the focus.
            self.judge_before(where, grabbed, stop, screen)
            grabbed = self.grabbed(stop, screen)
            # A view drawn anew makes new controls: back at the first stop's name and kind, the
            # cycle is round too.
            identity = stop["id"]
            # (Not at the second stop: a view that draws itself anew just as the walk starts, as the
            # usage pane does once it has read its figures, would end the walk before it began.)
            if identity in ids or (len(ids) > 1 and (stop["name"], stop["kind"]) == (first["name"], first["kind"])):
                break
            if stop["key"].startswith("g") and stop["key"] in met:
                self.fault(where, f"a group of choices takes more than one Tab stop: {met[stop['key']]['name']}, {stop['name']}")
            ids.add(identity)
            met[stop["key"]] = stop
            order.append(label)
            stops.append(stop)
            current = None
            # A label with links takes Tab from link to link before it hands the keyboard on.
            for _ in range(4):
                self.keys_open()
                m = self.mark()
                self.key("Tab")
                line = self.wait("focus ", m, timeout=5)
                current = parse_focus(line) if line else None
                # A view drawn anew just then (the usage pane's minute) puts the keyboard back on
                # the control it was on, made anew: Tab's own move is the line after that.
                if current and current["id"] != stop["id"] and \
                        (current["name"], current["kind"], current["obj"]) == (stop["name"], stop["kind"], stop["obj"]):
                    current = self.next_focus(self.lines.index(line, m) + 1, timeout=5) or current
                if current or stop["kind"] != "other":
                    break
            if not current:
                self.fault(where, f"Tab from {label} moved the keyboard nowhere")
                return stops
        else:
            self.fault(where, f"Tab never came back around after {limit} stops")
            return stops
        if (current["name"], current["kind"]) != (first["name"], first["kind"]):
            self.fault(where, f"the Tab cycle does not come back to {first['name']} but to {current['name']}")
        listed = self.last("focus-stops ") or ""
        names = dict(entry.split("=", 1) for entry in listed[len("focus-stops "):].split("\t") if "=" in entry)
        # A view drawn anew while it was walked (the usage pane redraws itself every minute) shows
        # new controls for the ones met: a control of the same name met before the drawing counts.
        redrawn = [k for k in current["stops"] if k not in met]
        met_names = {s["name"] for s in met.values()} if current["stops"] != first["stops"] else set()
        missed = [k for k in redrawn if names.get(k) not in met_names]
        if missed:
            self.fault(where, f"Tab misses enabled control(s) the window shows: "
                              f"{', '.join(names.get(k, k) for k in missed)} (met: {' | '.join(order)})")
        self.checked["cycles"] += 1
        shown = order if len(order) <= 40 else order[:20] + [f"... {len(order) - 40} more ..."] + order[-20:]
        print(f"  [{self.tag}] {where}: {' | '.join(shown)}", flush=True)
        self.compare_back(where, stops, back)
        return stops

    def focus_in(self, window, since, timeout=5):
        """The first focus line from line `since` on that is of a control in `window`; None when
        none comes within `timeout` seconds."""
        deadline = shots.ceiling(timeout)
        while True:
            line = self.wait("focus ", since, until=deadline, quiet=True)
            if not line:
                return None
            stop = parse_focus(line)
            if stop and stop["win"] == window:
                return stop
            since = self.lines.index(line, since) + 1
            if time.time() > deadline:
                return None

    def grab_stop(self, stop):
        """The grab of a control that has the keyboard (as grabbed() gives it), for its ring to be
        judged once the keyboard has moved on; None when it shows nowhere."""
        if not stop["at"] or stop["seen"] != "1":
            return None
        return self.grabbed(stop, self.settled_screen(self.grab_rects(stop, None)))

    def grab_rects(self, stop, before):
        """What to grab as `stop` has the keyboard: its place and the box that draws its ring (to
        judge it once the keyboard moves on), and where the stop before it and its box are now
        (`before`, its grab with the focus), to judge that one."""
        rects = [self.rect(r) for r in (stop["at"], stop["was"], stop.get("box")) if r]
        if before and before[4] and stop.get("was"):
            rects.append(self.rect(self.moved(before[4], before[1], stop["was"])))
        return rects

    @staticmethod
    def moved(rect, at, now):
        """`rect`, placed against a control at `at`, where it is once the control is at `now`."""
        return (rect[0] - at[0] + now[0], rect[1] - at[1] + now[1], rect[2], rect[3])

    def grabbed(self, stop, screen):
        """(label, at, crop with the focus, object name, box, crop of the box with the focus) of a
        stop that shows, for its ring to be judged once the keyboard has left it. A text field's
        ring is drawn by the box round it (box), which may stand out beyond the crop of the field."""
        if not stop["at"] or stop["seen"] != "1":
            return None
        box = stop.get("box")
        return (label_of(stop), stop["at"], screen.crop(self.rect(stop["at"])), stop["obj"], box,
                screen.crop(self.rect(box)) if box else None)

    def judge_before(self, where, grabbed, stop, screen):
        """Judges the ring of the stop before `stop` (`grabbed`, its grab with the focus) against
        `screen`, grabbed now that `stop` has the keyboard. A field's ring is looked for on the box
        that draws it, unless the keyboard went to another control in that box (which keeps it)."""
        if not grabbed or not stop["was"] or stop["was"][2:] != grabbed[1][2:]:
            return
        label, at, crop, obj, box, box_crop = grabbed
        # (Every place in the frame of the grab with the focus.)
        dx, dy = self.px(at[0] - stop["was"][0]), self.px(at[1] - stop["was"][1])
        now = self.rect(stop["at"]) if stop["at"] else None
        exclude = (now[0] + dx, now[1] + dy, now[2], now[3]) if now else None
        if box and box_crop:
            box_now = self.moved(box, at, stop["was"])
            inside = stop["at"] and box_now[0] <= stop["at"][0] and box_now[1] <= stop["at"][1] and \
                stop["at"][0] + stop["at"][2] <= box_now[0] + box_now[2] and \
                stop["at"][1] + stop["at"][3] <= box_now[1] + box_now[3]
            if not inside:
                self.judge_ring(where, label, box_crop, screen.crop(self.rect(box_now)), self.rect(box, 0), exclude, obj)
                return
        self.judge_ring(where, label, crop, screen.crop(self.rect(stop["was"])), self.rect(at, 0), exclude, obj)

    def tab_span(self, where, until, limit=12, key="Tab"):
        """Tabs on from the control that has the keyboard, checking each control met as a walk does
        (its name, and the ring of the one before it), until `until` accepts one or `limit` presses
        went. The controls met, in order. (The control it starts from is left to the walk of its
        window: a field may hand the keyboard to a part of its own box, which keeps the box's ring.)"""
        grabbed = None
        met = []
        for _ in range(limit):
            m = self.mark()
            self.key(key)
            stop = self.next_focus(m, timeout=5)
            if not stop:
                break
            screen = self.settled_screen(self.grab_rects(stop, grabbed))
            self.checked["stops"] += 1
            self.check_name(where, stop, label_of(stop))
            self.judge_before(where, grabbed, stop, screen)
            grabbed = self.grabbed(stop, screen)
            met.append(stop)
            if until(stop):
                break
        return met

    # --- Shift+Tab and controls in view ------------------------------------------------------------
    def walk_back(self, where, limit=MOST_STOPS):
        """Shift+Tab from the control that has the keyboard once around the window, back to it: the
        stops met, each judged in view. None when not walked: at scale 2 (the order does not change
        with the scale, and each step back costs a key and a frame), or when it could not go on."""
        if self.scale != 1:
            return None
        start = self.last_focus()
        if not start:
            return None
        met = []
        previous = start
        for _ in range(limit):
            current = None
            # A label with links takes Shift+Tab from link to link before it hands the keyboard on.
            for _ in range(4):
                self.keys_open()
                m = self.mark()
                self.key("shift+Tab")
                line = self.wait("focus ", m, timeout=5)
                current = parse_focus(line) if line else None
                if current or previous["kind"] != "other":
                    break
            if not current:
                if not met and self.wait("key-done", m, timeout=1):
                    return [start]  # a window of one stop
                self.fault(where, f"Shift+Tab from {previous['name'] or previous['obj']} moved the keyboard nowhere")
                return None
            if current["seen"] != "1" and current["id"] not in self.unseen_told:
                self.unseen_told.add(current["id"])
                label = f"{current['name'] or current['obj']} [{current['kind']}]"
                self.fault(where, f"a stop cannot be seen after Shift+Tab: {label} at {current['at']}",
                           like=("unseen", self.kind_of(label)))
            if any(self.same_stop(current, m) for m in met):
                return met  # round without meeting the start again: it takes no Tab (a row given the keyboard)
            met.append(current)
            if self.same_stop(current, start):
                return met
            previous = current
        self.fault(where, f"Shift+Tab never came back around after {limit} stops")
        return None

    @staticmethod
    def same_stop(a, b):
        return a["id"] == b["id"] or (a["name"], a["kind"], a["obj"]) == (b["name"], b["kind"], b["obj"])

    def compare_back(self, where, stops, back):
        """The Shift+Tab cycle met the stops of the Tab cycle, in the reverse order."""
        if back is None or not stops:
            return
        forward = [(s["name"], s["kind"], s["obj"]) for s in stops]
        # A stop met again is the same control (a row whose name tells a reading that arrived
        # meanwhile keeps its place), or one made anew in its place with its name.
        ids = {s["id"]: triple for s, triple in zip(stops, forward)}

        def met_as(s):
            return ids.get(s["id"], (s["name"], s["kind"], s["obj"]))
        # Back from the start, read forwards: the cycle ends where it began.
        backward = [met_as(s) for s in reversed(back)]
        if len(back) == 1 and len(forward) == 1:
            self.checked["reverse cycles"] = self.checked.get("reverse cycles", 0) + 1
            return
        if backward and backward[0] in forward:
            at = forward.index(backward[0])
            rotated = forward[at:] + forward[:at]
        else:
            rotated = forward
        if rotated != backward:
            missing = [f"{n or o} [{k}]" for n, k, o in forward if (n, k, o) not in backward]
            first_off = next((i for i, (a, b) in enumerate(zip(rotated, backward)) if a != b), min(len(rotated), len(backward)))
            at = backward[first_off] if first_off < len(backward) else None
            self.fault(where, f"Shift+Tab does not walk the Tab cycle back: {len(backward)} stops back, {len(forward)} "
                              f"forward; " + (f"it skips {', '.join(missing[:4])}" + (" ..." if len(missing) > 4 else "")
                                             if missing else "") +
                              (f" (back at {at[0] or at[2]} where Tab has {rotated[first_off][0] or rotated[first_off][2]})"
                               if at and first_off < len(rotated) else ""))
            return
        self.checked["reverse cycles"] = self.checked.get("reverse cycles", 0) + 1

    def check_all_in_view(self):
        """Every control the keyboard came to during the whole run, by Tab or by any hand-over (a
        panel that opened, a panel left, a dialog gone, rows made anew), showed when it was told:
        none was out of view. (Controls a walk met are judged there already.)"""
        self.drain()
        for line in self.lines:
            if not line.startswith("focus "):
                continue
            stop = parse_focus(line)
            if stop.get("seen") == "1" or stop["id"] in self.unseen_told:
                continue
            self.unseen_told.add(stop["id"])
            label = f"{stop['name'] or stop['obj']} [{stop['kind']}]"
            self.fault("keyboard", f"the keyboard landed on a control out of view: {label} in {stop['win']}/{stop.get('in')} "
                                   f"at {stop['at']}", like=("landed unseen", self.kind_of(label)))

    def judge_ring(self, where, label, focused, unfocused, control, exclude, obj="-"):
        result = measure_ring(focused, unfocused, control, exclude, self.scale)
        if result == "unmatched":
            return
        if obj in RING_CLEAR_OF_CONTENT:
            over = ring_over_content(focused, unfocused, exclude)
            self.checked["clear rings"] = self.checked.get("clear rings", 0) + 1
            # (A corner of a letter's edge may blend into the ring's.)
            if over is not None and over > 2 * self.scale:
                self.fault(where, f"the focus ring runs over what {label} shows: {over} px of it lie on its text")
            elif over is not None:
                print(f"  [{self.tag}] {where}: the ring of {label} runs clear of its text ({over} px on it)", flush=True)
        if result is None:
            self.fault(where, f"no focus ring: {label} (nothing changes when the focus leaves it)",
                       like=("no ring", self.kind_of(label)))
            return
        self.judge_ring_clear_of_glyphs(where, label, focused, unfocused, exclude, obj)
        value, ring, beside, pixels = result
        self.checked["rings"] += 1
        # Rings of one look (the same colours against the same colours, on one kind of control)
        # are one fault however many controls show it.
        like = ("ring", round(value, 1), hexcolour(ring), hexcolour(beside), label.rsplit(" [", 1)[-1])
        if value < RING_CONTRAST and self.save_shots and (where, like) not in self.alike:
            # The control with and without the focus, side by side, for a look at what was measured.
            self.ring_shots += 1
            base = os.path.join(self.out, f"{self.tag}-ring-{self.ring_shots:03d}")
            for suffix, crop in (("focused", focused), ("unfocused", unfocused)):
                with open(f"{base}-{suffix}.rgb", "wb") as f:
                    f.write(crop[4])
            subprocess.run(["convert", "-size", f"{focused[2]}x{focused[3]}", "-depth", "8", f"rgb:{base}-focused.rgb",
                            "-size", f"{unfocused[2]}x{unfocused[3]}", "-depth", "8", f"rgb:{base}-unfocused.rgb",
                            "+append", f"{base}.png"], check=False)
            for suffix in ("focused", "unfocused"):
                os.remove(f"{base}-{suffix}.rgb")
            label = f"{label} (see {os.path.basename(base)}.png)"
        if value < RING_CONTRAST:
            self.fault(where, f"focus ring of contrast {value:.2f}:1 (< {RING_CONTRAST:g}:1): {label}, ring "
                              f"{hexcolour(ring)} beside {hexcolour(beside)} ({pixels} px)", like=like)

    def judge_ring_clear_of_glyphs(self, where, label, focused, unfocused, exclude, obj):
        """A ring runs clear of the letters and symbols the control shows. (A box's ring is drawn on
        the box; a list or a field is too large a crop to look through at each stop.)"""
        kind = label.rsplit(" [", 1)[-1].rstrip("]")
        if kind not in ("button", "other") or obj in RING_CLEAR_OF_CONTENT or focused is None or \
                focused[3] > 80 * self.scale:
            return
        over = ring_over_glyphs(focused, unfocused, exclude, self.scale)
        self.checked["glyph rings"] = self.checked.get("glyph rings", 0) + 1
        # (A ring may graze the corner of a letter by a pixel or two; one across a stroke covers more.)
        if over is not None and over > 4 * self.scale:
            self.fault(where, f"the focus ring crosses a glyph of {label}: {over} px of it lie on its text or symbol",
                       like=("ring over glyph", self.kind_of(label)))

    def tab_to(self, where, match, limit=MOST_STOPS, report=True, here=True, key="Tab"):
        """Tabs (or presses `key`) until a control that `match` accepts (its name, or a function of
        its fields) has the keyboard; its fields, or None. With `here`, the control that has the
        keyboard may be it."""
        test = match if callable(match) else (lambda stop: stop["name"] == match)
        held = self.last_focus()
        if here and held and test(held):
            return held
        seen = set()
        for _ in range(limit):
            m = self.mark()
            self.key(key)
            stop = self.next_focus(m, timeout=5)
            if not stop:
                break
            if test(stop):
                return stop
            if stop["id"] in seen:
                break
            seen.add(stop["id"])
        if report:
            self.fault(where, f"Tab never reaches {match if not callable(match) else 'the control sought'}")
        return None

    def press_key(self):
        key = PRESS_KEYS[self.checked["presses"] % len(PRESS_KEYS)]
        self.checked["presses"] += 1
        return key

    def shot(self, name, what):
        if self.save_shots:
            super().shot(name, what)

    # --- what removes ---------------------------------------------------------------------------
    def destructive_controls(self, where, stops):
        """The controls of a walked window to press twice over: one of each kind, the ninth of a
        kind when there are that many (deep in a scrolled list). Removers before resetters."""
        kinds = {}
        for stop in stops:
            d = destructive(stop)
            if d:
                kinds.setdefault(d, []).append(stop)
        chosen = []
        for (family, store), found in kinds.items():
            if (where, family) in self.tested:
                continue
            self.tested.add((where, family))
            chosen.append((family, store, found[8] if len(found) >= 9 else found[0]))
        chosen.sort(key=lambda c: c[1] is None)
        return chosen

    def check_removals(self, where, stops):
        for family, store, target in self.destructive_controls(where, stops):
            self.check_removal(where, family, store, target)

    def settled_after(self, m, pressed, timeout=6):
        """After a press at line `m`: the last control that took the keyboard once the press's work
        is done (waits for the next focus line and for the key's own end)."""
        self.press_end(m, timeout)
        focus = self.last_focus(m)
        if focus is None:
            focus = self.next_focus(m, timeout=2)
        # A control is told once it painted with the focus, or 400 ms after it took it: the
        # keyboard has come to rest once no other is told for longer than that.
        while focus is not None:
            self.drain()
            later = self.next_focus(len(self.lines), timeout=0.6)
            if later is None:
                break
            focus = later
        return focus

    def press_end(self, since, timeout, key=None, quiet=False):
        """The index of the line that ends the work of a press made after line `since`: its key's
        "key-done" (of `key`, or of any key), a "key-held" of `key` (held back, it does nothing),
        or the "keys-open" that ends a moment the press began ("keys-held" after `since`): a
        control that removes something holds its window's keys, its release among them, and no
        "key-done" follows. None when none comes within `timeout` seconds."""
        ends = (f"key-done {key}", f"key-held {key}") if key else ("key-done",)
        deadline = shots.ceiling(timeout)
        # (The end of an earlier key may still come after `since`: the press went at key_line.)
        i = max(since, self.key_line)
        began = False
        while True:
            line = self.wait((*ends, "keys-held", "keys-open"), i, until=deadline, quiet=True)
            if line is None:
                if not quiet:
                    print(f"  [{self.tag}] no {' or '.join(ends)} within {timeout}s", file=sys.stderr)
                return None
            at = self.lines.index(line, i)
            if line == "keys-held":
                began = True
            elif (line == "keys-open" and began) or line in ends or (not key and line.startswith(ends)):
                return at
            i = at + 1

    def judge_landing(self, where, how, pressed, landed):
        what = f"{how} on {pressed['name']}"
        if landed is None:
            self.fault(where, f"after {what} no control has the keyboard")
            self.recover_keyboard(pressed["win"])
            return False
        # (A control may stay and turn into one that puts back what it removed: that is no fault.)
        if destructive(landed):
            self.fault(where, f"after {what} the keyboard stands on a control that destroys: {landed['name'] or landed['obj']}")
            return False
        if not landed["name"]:
            self.fault(where, f"after {what} the keyboard stands on a control without a name ({landed['kind']} {landed['obj']})")
            return False
        if landed["seen"] != "1":
            self.unseen_told.add(landed["id"])
            self.fault(where, f"after {what} the keyboard stands on a control that cannot be seen: {landed['name']}")
            return False
        if (landed["win"], landed.get("in")) != (pressed["win"], pressed.get("in")):
            self.fault(where, f"after {what} the keyboard left its panel or pane: it is on {landed['name']} "
                              f"in {landed['win']}/{landed.get('in')} (was {pressed['win']}/{pressed.get('in')})")
            return False
        return True

    def removed(self, where, how, store, before, m, key="Return", presses=1):
        """Checks that exactly one thing went from `store` after line `m`, once the app has done
        the work of every press (each key's "key-done"; a key that lost its control has none)."""
        if store is None or before is None:
            return
        line = self.wait("store-counts ", m, timeout=8)
        if not line:
            self.fault(where, f"{how} removed nothing ({store} stays {before[store]})")
            return
        i = m
        for _ in range(presses):
            done = self.press_end(i, 3, key)
            if done is None or self.lines[done] == "keys-open":
                break
            i = done + 1
        # What a press queued is told one turn of the app's loop later.
        self.wait("store-counts ", len(self.lines), timeout=0.5)
        after = self.counts()
        gone = sum(before[k] - after.get(k, 0) for k in before)
        self.acted_at = time.time()
        if gone != 1 or before[store] - after[store] != 1:
            self.fault(where, f"{how} removed {gone} thing(s), not one ({store}: {before[store]} -> {after[store]})")
        else:
            self.checked["removals"] += 1

    def after_moment(self):
        """Lets the moment after the last removal pass before a new destructive press: a press
        within it is the same press by design. The sweep saw the act done, so the app's clock and
        the presses' own times both count from after it."""
        left = MOMENT_S - (time.time() - getattr(self, "acted_at", 0))
        if left > 0:
            time.sleep(left)  # the user's pause between two removals, not a wait for the app

    def answer_prompt(self, m, key="Return"):
        """A consent prompt the press of `key` raised: Allow (its default button) by keyboard."""
        # The prompt shows as the press is handled: once its work is done without one, none comes.
        # (Two busy cores can take seconds to handle it: the ceiling is the state wait's. The end
        # looked for is this key's: the Tab that came to the control may end after it went.)
        self.press_end(m, shots.STATE_WAIT, key=key, quiet=True)
        prompt = self.wait("window-shown consentPrompt", m, timeout=0, quiet=True)
        if prompt:
            window = prompt.split(" ")[1]
            if not self.wait(f"window-focus {window}", m, timeout=3):
                self.fault("consent prompt", f"the prompt {window} never takes the keyboard")
                self.focus_dialog(window)
            e = self.mark()
            self.key("Return")
            hidden = self.wait(f"window-hidden {window}", e, timeout=5)
            if hidden:
                return self.lines.index(hidden, e)
        return None

    def press_twice(self, key, apart_ms=150):
        """Presses `key` twice, `apart_ms` apart, in one call: two xdotools started one after
        the other on a busy machine (load 25 on 8 cores) pressed more than half a second apart,
        which the app rightly takes as two presses. The first press goes once the app takes keys."""
        self.keys_open()
        self.xdo("key", "--delay", apart_ms, key, key)

    def check_removal(self, where, family, store, target):
        press_where = f"{where} › {target['name']}"
        got = self.tab_to(press_where, lambda s: s["id"] == target["id"] or
                          (s["name"] == target["name"] and s["kind"] == target["kind"]))
        if not got:
            return
        before = self.counts()
        self.after_moment()
        m = self.mark()
        self.key("Return")
        answered = self.answer_prompt(m)
        self.removed(press_where, "Return", store, before, m)
        # (Where the keyboard went nowhere, Tab starts from somewhere else.)
        how = "Return (and Allow in the prompt it raised)" if answered is not None else "Return"
        landed_ok = self.judge_landing(press_where, how, got, self.settled_after(answered if answered is not None else m, got))
        # Space twice 150 ms apart on another of its kind (or on it again, when it stays).
        again = self.tab_to(press_where, lambda s: destructive(s) and destructive(s)[0] == family, report=False,
                            here=landed_ok)
        if not again:
            return
        before = self.counts()
        self.after_moment()
        m = self.mark()
        self.press_twice("space")
        self.answer_prompt(m, key="Space")
        self.removed(f"{where} › {again['name']}", "Space twice 150 ms apart", store, before, m, key="Space", presses=2)
        landed = self.settled_after(m, again)
        # The second Space must not have pressed whatever the keyboard went to.
        opened = [line for line in self.lines[m:] if line.startswith(("window-shown", "popup-shown", "menu-open"))]
        if opened:
            self.fault(f"{where} › {again['name']}", f"the second Space pressed the control the keyboard went to "
                                                    f"({landed['name'] if landed else '?'}): {opened[0]}")
            self.key("Escape")
        self.judge_landing(f"{where} › {again['name']}", "Space twice 150 ms apart", again, landed)

    # --- what hands over ------------------------------------------------------------------------
    def check_handovers(self, where, stops):
        """Presses each button of a walked window that opens another program or a chooser (the
        photo widget's tile, the dashboard pane's photo buttons)."""
        for stop in stops:
            if "photo" in self.parts and (PHOTO_WIDGET in stop["obj"].upper() or PHOTO_BUTTON.search(stop["name"])):
                got = self.tab_to(where, lambda s: s["obj"] == stop["obj"] and s["name"] == stop["name"])
                if got:
                    self.handover(f"{where} › {got['name']}", got)
            elif stop["kind"] == "button" and HANDOVER_BUTTON.search(stop["name"]):
                got = self.tab_to(where, lambda s: s["name"] == stop["name"] and s["kind"] == "button")
                if got:
                    self.handover(f"{where} › {got['name']}", got)

    def back_to_pages(self):
        """Out of a panel the keyboard is still in, or that covers the pages (a panel that holds
        the keyboard itself, as the prompter's reading, is told as in no panel), back on the
        shelf's pages."""
        for _ in range(3):
            held = self.last_focus()
            in_panel = held and held.get("in") != "-" and held["win"] == "NotchShelfPanel"
            if not self.shelf_open() or not (in_panel or self.pages_covered()):
                return
            m = self.mark()
            self.key("Escape")
            self.escape_done(m)

    def escape_done(self, since):
        """Waits for the app's word on an Escape pressed after line `since`: the pages back, the key
        handled (it closed something inside the panel) or held back, or the shelf gone."""
        return self.wait(("shelf-pages shown", "key-done Escape", "key-held Escape", "shelf-hidden"), since, quiet=True)

    def pages_covered(self):
        """Whether a panel covers the shelf's pages, as the trace last told."""
        self.drain()
        told = [l for l in self.lines if l in ("shelf-pages shown", "shelf-pages hidden")]
        return bool(told) and told[-1] == "shelf-pages hidden"

    def handover(self, where, pressed, key="Return", then=()):
        """Presses `pressed` (which has the keyboard; `then`: the keys that choose in the menu it
        opens): a dialog or program takes over, Escape in it or its failure to start must bring the
        keyboard back onto `pressed`."""
        m = self.mark()
        self.key(key)
        if then:
            # (A menu without a name of its own is told as a popup.)
            if not self.wait(("window-shown ", "popup-shown "), m, timeout=8):
                self.fault(where, f"{key} on {pressed['name']} opens no menu")
                return
            self.key(*then)
        deadline = shots.ceiling(10)
        outcome = None
        i = m
        while time.time() < deadline and not outcome:
            self.drain()
            for line in self.lines[i:]:
                if line.startswith(("window-shown ", "color-pick shown", "feedback ")) and not line.startswith(
                        ("window-shown settingsWindow", "window-shown NotchShelfPanel")) and \
                        not line.split(" ")[1].endswith("Menu"):
                    outcome = line
                    break
            i = len(self.lines)
            if not outcome:
                if self.app_gone():
                    return
                try:
                    self.lines.append(self.q.get(timeout=0.1))
                except Exception:
                    pass
        self.checked["handovers"] += 1
        if not outcome:
            # Nothing took over and nothing was said: the keyboard must still be where it was.
            self.drain()
            gone = [line for line in self.lines[m:] if line.startswith(("shelf-hidden", "shelf-pages shown"))]
            held = self.last_focus(m) if gone else self.last_focus()
            if not held or not (held["id"] == pressed["id"] or (held["name"], held["obj"], held["win"]) ==
                                (pressed["name"], pressed["obj"], pressed["win"])):
                self.fault(where, f"after {key} on {pressed['name']} (no dialog, pick or message came"
                                  f"{', and its panel went away' if gone else ''}) the keyboard is "
                                  f"{'on ' + held['name'] if held else 'on no control'}")
                if not held:
                    self.recover_keyboard(pressed["win"])
            else:
                self.checked["escapes"] += 1
            return
        elif outcome.startswith("window-shown "):
            window = outcome.split(" ")[1]
            if not self.wait(f"window-focus {window}", m, timeout=8) and not self.window_has_focus(window):
                self.fault(where, f"the dialog {window} opened by {key} on {pressed['name']} never takes the keyboard")
                self.focus_dialog(window)
            e = self.mark()
            self.key("Escape")
            if not self.wait(f"window-hidden {window}", e, timeout=8):
                self.fault(where, f"Escape does not close the dialog {window}")
                return
            how = f"Escape in {window}"
        elif outcome.startswith("color-pick"):
            e = self.mark()
            self.key("Escape")
            how = "Escape in the colour pick"
        else:
            e = m
            how = f"its failure ({outcome.split(' ', 2)[2] if outcome.count(' ') >= 2 else outcome})"
        if not self.focus_on(pressed, e, timeout=15):
            held = self.last_focus(e)
            self.fault(where, f"after {how}, the keyboard is not back on {pressed['name']} but "
                              f"{'on ' + held['name'] if held else 'on no control'}")
            if not held:
                self.recover_keyboard(pressed["win"])
        else:
            self.checked["escapes"] += 1

    def recover_keyboard(self, window):
        """After a fault that left the keyboard nowhere, gives it back to `window` (by the X server,
        as a click would) so that the rest of the sweep can go on."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)], env=self.env(),
                             capture_output=True, text=True).stdout.split()
        for wid in ids:
            m = self.mark()
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            got = self.next_focus(m, timeout=1.5)
            if got and got["win"] == window:
                return True
        return False

    def window_has_focus(self, window):
        self.drain()
        for line in reversed(self.lines):
            if line.startswith("window-focus "):
                return line.split(" ")[1] == window
            if line.startswith("focus "):
                return parse_focus(line)["win"] == window
        return False

    def focus_dialog(self, window):
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)], env=self.env(),
                             capture_output=True, text=True).stdout.split()
        for wid in ids:
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            if self.wait(f"window-focus {window}", None, timeout=1):
                return

    # --- the walk ------------------------------------------------------------------------------
    def t(self, ko, en):
        return ko if self.lang == "ko" else en

    def fixture_files(self):
        folder = os.path.join(self.home, "tray files")
        os.makedirs(folder, exist_ok=True)
        names = list(ODD_NAMES)
        n = 1
        while len(names) < 40:
            names.append(f"file {n:02d}.txt")
            n += 1
        paths = []
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(".png"):
                subprocess.run(["convert", "-size", "160x120", "gradient:#e8a33d-#2e6fb0", path], check=True)
            else:
                with open(path, "w") as f:
                    f.write("x\n")
            paths.append(path)
        self.file_names = sorted({re.sub(r"[\x00-\x1f\x7f-\x9f\u2028\u2029\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]",
                                         lambda c: "<U+%04X>" % ord(c.group()), n) for n in names}, key=len, reverse=True)
        return paths

    def start_desktop(self):
        """The session bus and the X server, and Openbox where the configuration has it (once it
        has taken the screen)."""
        self.start_bus()
        self.start_x()
        if "menus" in self.parts:
            # A tray host for the status item, away from the corner the pointer rests in.
            self.spawn(["trayer", "--edge", "bottom", "--align", "left", "--widthtype", "pixel", "--width", str(96 * self.scale),
                        "--height", str(32 * self.scale), "--SetDockType", "false"])
        if self.wm == "openbox":
            self.spawn(["openbox", "--sm-disable"])
            deadline = shots.ceiling(shots.STATE_WAIT)
            while time.time() < deadline and "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(), capture_output=True,
                    text=True).stdout:
                time.sleep(0.05)

    def run(self):
        self.start_desktop()
        extra = self.usage_fixture()  # the AI usage page shows
        checklist = [{"id": f"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E{n:02X}", "title": title, "done": n == 1}
                     for n, title in enumerate(self.t(["우유", "빵", "달걀"], ["Milk", "Bread", "Eggs"]))]
        import base64
        import json
        extra.update({
            "showsMenuBarIcon": False, "lastNotchShelfPage": "dashboard", "shelfAskAIEnabled": True,
            "shelfMapEnabled": True, "shelfPackingListEnabled": True,
            "shelfControlTools": ",".join(TOOLS),
            "shelfDashboardWidgets": ",".join([
                "agenda", "reminders", "tray", "packingList",
                "worldClock|6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F|Europe/Paris",
                "worldClock|7A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D|America/New_York"]),
            "shelfChecklist": {"$data": base64.b64encode(json.dumps(checklist, separators=(",", ":")).encode()).decode()},
        })
        if "photo" in self.parts:
            # A photo widget and its picture, in the library the app keeps them in.
            library = os.path.join(self.home, "data/Brevold/PhotoWidgets")
            os.makedirs(library, mode=0o700, exist_ok=True)
            os.chmod(os.path.dirname(library), 0o700)
            subprocess.run(["convert", "-size", "160x120", "gradient:#3d8be8-#f0d060",
                            os.path.join(library, PHOTO_ASSET + ".png")], check=True)
            extra["shelfPhotoWidgetsEnabled"] = True
            extra["shelfDashboardWidgets"] += f",photo|{PHOTO_WIDGET}|{PHOTO_ASSET}|" + \
                base64.b64encode(PHOTO_NAME.encode()).decode()
        if "search" in self.parts:
            # A weather widget: the dashboard pane then offers the city search.
            extra["shelfDashboardWidgets"] += ",weather"
            self.geocoder = StandInGeocoder()
            extra.update({"weatherGeocodingURL": self.geocoder.url, "weatherForecastURL": self.geocoder.url,
                          "mapGeocoderURL": self.geocoder.url + "/nominatim"})
        if "twice" in self.parts:
            extra.update(TWICE_TEXTS)
            self.make_kdeconnect()
        if "answer" in self.parts:
            self.ai = StandInAI()
            extra.update({"shelfAskAIProvider": "ollama", "shelfAskAIOllamaAddress": self.ai.url,
                          "shelfAskAIOllamaModel": "llama3.2"})
        if "purge" in self.parts:
            # A tray whose earlier run left a staged copy behind.
            root = os.path.join(self.home, "data/Brevold")
            os.makedirs(root, mode=0o700, exist_ok=True)
            os.chmod(root, 0o700)
            state = os.path.join(root, "session.json")
            with open(state, "w") as f:
                json.dump({"schemaVersion": 1, "session": {"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "revision": 0,
                                                           "files": [], "phase": "collecting", "activityHidden": False},
                           "retainedStages": [LEFT_STAGE]}, f)
            os.chmod(state, 0o600)
        self.defaults(extra)
        # The location once refused: the connections pane offers to ask again.
        consent = os.path.join(self.home, "config/app.brevold.Brevold/consent.json")
        with open(consent, "w") as f:
            f.write('{"location": 2}\n')
        os.chmod(consent, 0o600)
        files = self.fixture_files()
        # The pointer rests in a corner, away from every window.
        self.xdo("mousemove", W * self.scale - 1, H * self.scale - 1)
        if not self.start_app():
            self.fault("launch", "the app never came ready")
            return
        if not self.wait("shelf-settled") or not self.wait("shelf-key", 0):
            self.fault("launch", "the launch opened no shelf with the keyboard")
            return
        self.shelf_seen = True
        m = self.mark()
        self.add_files(files)
        counts = self.counts()
        if not counts or counts.get("tray") != len(files):
            line = self.wait("store-counts tray=%d " % len(files), m, timeout=shots.STATE_WAIT)
            if not line:
                self.fault("launch", f"the tray never holds the {len(files)} files ({self.last('store-counts')})")
        if not self.shelf_open():
            self.reopen_shelf()
        self.sweep_pages()
        if "settings" in self.parts:
            self.sweep_settings()
        m = self.mark()
        self.key("Escape")
        if not self.wait("shelf-hidden", m, timeout=8):
            self.fault("shelf", "Escape does not leave the shelf")
        else:
            self.checked["escapes"] += 1
        if "menus" in self.parts and "settings" in self.parts:
            self.check_status_menu()
        if "twice" in self.parts:
            self.sweep_twice_catalogues()

    def shown_page(self):
        """The page the shelf shows now, as its trace last told it (None when hidden)."""
        self.drain()
        for line in reversed(self.lines):
            if line.startswith("shelf-hidden"):
                return None
            if line.startswith("shelf-page ") or line.startswith("shelf-feedback "):
                return line.split(" ")[1]
            if line.startswith("shelf-shown "):
                return line.split(" ")[5]
        return None

    def open_page(self, name, page):
        if not self.shelf_open():
            self.reopen_shelf()
        if not self.tab_to(f"page {page}", name):
            return False
        if self.shown_page() == page:
            return True
        m = self.mark()
        key = self.press_key()
        self.key(key)
        if not self.wait(f"shelf-page {page}", m, timeout=8):
            self.fault(f"page {page}", f"{key} on the tab {name} does not show the page")
            return False
        # The new page fades in: its rings are measured once it is at rest.
        if not self.wait(f"shelf-page-rest {page}", m):
            self.fault(f"page {page}", "the page never came to rest")
            return False
        return True

    def sweep_pages(self):
        # First, while every widget and tool of the fixture is there (later parts remove some).
        if "twice" in self.parts:
            self.sweep_twice()
        self.open_page(self.t("홈", "Home"), "dashboard")
        home = self.walk("home page")
        self.shot("home-focus", "Home page with a focused control")
        self.check_handovers("home page", home or [])
        self.sweep_editing("home editing", self.t("위젯 편집", "Edit Widgets"), self.t("위젯 편집 완료", "Finish Editing Widgets"))
        for name, page in ((self.t("파일", "Files"), "tray"), (self.t("AI 사용량", "AI Usage"), "codex"),
                           (self.t("도구", "Tools"), "tools")):
            if self.open_page(name, page):
                self.walk(f"{page} page")
                self.shot(f"{page}-focus", f"{page} page with a focused control")
                if page == "tray" and "browser" in self.parts:
                    self.sweep_tray_page()

        if "handovers" in self.parts:
            for tool in HANDOVER_TOOLS:
                self.sweep_handover_tool(tool)
        if "tools" in self.parts:
            # Ask AI last: its settings button takes the shelf away.
            for tool in [t for t in PANEL_TOOLS if t != "askAI"] + ["askAI"]:
                self.sweep_tool(tool)
        # The Tools page's editing last: it removes tools.
        self.back_to_pages()
        if self.open_page(self.t("도구", "Tools"), "tools"):
            self.sweep_editing("tools editing", self.t("도구 편집", "Edit Tools"), self.t("도구 편집 완료", "Finish Editing Tools"))

    # --- the "twice" part ----------------------------------------------------------------------
    def stored(self, key):
        """A value of the app's stored defaults as the file holds it now."""
        import json
        try:
            with open(os.path.join(self.home, "config/app.brevold.Brevold/defaults.json"), encoding="utf-8") as f:
                return json.load(f).get(key)
        except (OSError, ValueError):
            return None

    def second_press_done(self, key, since, timeout=shots.STATE_WAIT):
        """Waits until both presses of a pair are through: each handled where the keyboard was
        ("key-done") or held back ("key-held"). A press held back is the second one, through once
        it is told: the first acted, and its release may reach a window that does not have the
        keyboard yet (a prompt it opened), which tells nothing of it. False when they never were."""
        name = "Space" if key == "space" else key
        deadline = shots.ceiling(timeout)
        while time.time() < deadline:
            self.drain()
            done = [l for l in self.lines[since:] if l in (f"key-done {name}", f"key-held {name}")]
            if len(done) >= 2 or f"key-held {name}" in done:
                return True
            self.wait(f"key-", len(self.lines), until=deadline, quiet=True)
        return False

    def texts_kept(self, where, before):
        """The stored texts are what they were (a text typed into them reaches the disk once the
        typing stops, within a second and a half)."""
        deadline = shots.ceiling(1.5)
        while True:
            now = {k: self.stored(k) for k in before}
            changed = {k: v for k, v in now.items() if v != before[k]}
            if changed or time.time() > deadline:
                break
            time.sleep(0.1)  # the store's own pause before it writes, not a wait for a state
        for k, v in changed.items():
            self.fault(where, f"the second press changed the stored {k}: {before[k]!r} -> {v!r}")

    def auto_repeat_on(self, delay_ms=400, interval_ms=40):
        """The X server's auto-repeat on, a key held repeating after `delay_ms` every `interval_ms`
        (as `xset r rate` sets it), as a keyboard gives it."""
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XAutoRepeatOn.argtypes = [ctypes.c_void_p]
        x.XkbSetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x.XOpenDisplay(self.env()["DISPLAY"].encode())
        if not display:
            self.fault("twice", "cannot open the display to turn auto-repeat on")
            return
        x.XAutoRepeatOn(display)
        x.XkbSetAutoRepeatRate(display, 0x100, delay_ms, interval_ms)  # XkbUseCoreKbd
        x.XSync(display, 0)
        x.XCloseDisplay(display)

    def hold_key(self, key, seconds=TWICE_HOLD_S):
        """Holds `key` down `seconds` (the X server repeats it meanwhile), lets it go, and waits until
        the app has handled all of it (a key that moves nothing after it). The repeats it held back."""
        name = "Space" if key == "space" else key
        m = self.mark()
        self.keys_open()
        self.xdo("keydown", key)
        time.sleep(seconds)  # the hold itself, what is pressed
        self.xdo("keyup", key)
        f = self.mark()
        self.xdo("key", "F12")
        self.wait("key-done F12", f, timeout=shots.STATE_WAIT)
        self.drain()
        return sum(1 for line in self.lines[m:] if line == f"key-held {name}")

    def twice_on(self, where, page_name, page, find, key, how="pair"):
        """Return or Space on the control `find` reaches on the page `page` of the shelf: the first
        press opens a panel, and what follows changes nothing beyond it. `how`: "pair", the key twice
        150 ms apart; "held", the key held down 1.5 s; "typed", the key and two letters at once,
        which a field the panel gave the keyboard takes whole."""
        self.back_to_pages()
        if not self.shelf_open():
            self.reopen_shelf()
        if self.shown_page() != page and not self.open_page(page_name, page):
            return
        target = find()
        if not target:
            return
        before = {k: self.stored(k) for k in TWICE_TEXTS}
        counts = self.counts()
        m = self.mark()
        if how == "held":
            if self.hold_key(key) < 3:
                self.fault(where, "the X server's auto-repeat did not repeat the held key")
        elif how == "typed":
            self.keys_open()
            self.xdo("key", key, "x", "y")
        else:
            self.press_twice(key)
        if not self.wait("shelf-pages hidden", m, timeout=8):
            self.fault(where, "no panel stayed open after the presses (the second closed it again, or none opened)")
            return
        if how == "typed":
            self.wait("key-done Y", m, timeout=shots.STATE_WAIT, quiet=True)
            self.typed_whole(where, m)
        elif how == "pair" and not self.second_press_done(key, m):
            self.fault(where, "the two presses were never handled")
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        # Where the keyboard is now: Tab moves it on from there, inside the panel when it is open.
        t = self.mark()
        self.key("Tab")
        after = self.next_focus(t, timeout=5)
        pages_back = any(l == "shelf-pages shown" for l in self.lines[m:])
        if pages_back or (after and after["win"] != "NotchShelfPanel"):
            self.fault(where, "the second press closed the panel the first one opened")
        else:
            # Escape leaves the panel: the keyboard is back on the control that opened it.
            e = self.mark()
            self.key("Escape")
            if not self.focus_on(target, e):
                self.fault(where, "Escape does not leave the panel")
        if counts and self.counts() and self.counts() != counts:
            self.fault(where, f"the presses changed what the stores hold: {counts} -> {self.counts()}")
        self.texts_kept(where, before)

    def typed_whole(self, where, m):
        """The two letters typed at once after the opener's key: a field they reached took both
        (the trace tells its length at each), and gives them back to two erases."""
        typed = [l.split(" ") for l in self.lines[m:] if l.startswith("field-typed ")]
        if not typed:
            return
        field = typed[0][1]
        lengths = [int(t[3]) for t in typed if t[1] == field and len(t) > 3]
        if len(lengths) < 2 or lengths[-1] - lengths[0] != 1:
            self.fault(where, f"letters typed at once after the opener's key were lost (the field's lengths {lengths})")
        self.checked["typed at once"] = self.checked.get("typed at once", 0) + 1
        e = self.mark()
        self.key("BackSpace", "BackSpace")
        self.wait("key-done Backspace", e, timeout=shots.STATE_WAIT, quiet=True)

    def sweep_twice(self):
        if self.scale != 1:
            return
        tools = (self.t("도구", "Tools"), "tools")
        self.auto_repeat_on()
        for key in TWICE_KEYS:
            for how in TWICE_HOWS:
                what = {"pair": "twice", "held": f"held {TWICE_HOLD_S} s", "typed": "and typed at once"}[how]
                for tool in [t for t in PANEL_TOOLS if t != "askAI"]:
                    self.twice_on(f"{key} {what} on tool {tool}", *tools, lambda tool=tool: self.find_tile(tool), key,
                                  how)
                # The Home page's widgets that open a panel of their own.
                for name in TWICE_HOME_WIDGETS:
                    test = lambda stop, name=name: bool(name.search(stop["name"])) and stop["win"] == "NotchShelfPanel"
                    self.twice_on(f"{key} {what} on Home › {name.pattern}", self.t("홈", "Home"), "dashboard",
                                  lambda test=test, name=name: self.tab_to(f"twice on {name.pattern}", test), key, how)
        self.back_to_pages()
        # The file browser: a preview that opens, a send that goes to a device.
        if self.open_browser():
            self.twice_preview()
            self.twice_clear_selection()
            self.twice_send_all()
            self.leave_panel()
        self.back_to_pages()

    def sweep_twice_catalogues(self):
        """The catalogues that add (Home's widgets, the Tools page's tools): last of all, as what
        they add is no part of the fixture the other parts walk."""
        if self.scale != 1:
            return
        if not self.shelf_open():
            self.reopen_shelf()
        self.twice_catalogue("home", self.t("홈", "Home"), "dashboard", self.t("위젯 편집", "Edit Widgets"),
                             self.t("위젯 편집 완료", "Finish Editing Widgets"), self.t("위젯 추가", "Add Widget"), "widgets")
        self.twice_catalogue("tools", self.t("도구", "Tools"), "tools", self.t("도구 편집", "Edit Tools"),
                             self.t("도구 편집 완료", "Finish Editing Tools"), self.t("도구 추가", "Add Tools"), "tools")

    def leave_panel(self):
        """Back on the shelf's pages from a panel it shows (the file browser), by Escape."""
        for _ in range(2):
            self.drain()
            told = [l for l in self.lines if l in ("shelf-pages shown", "shelf-pages hidden")]
            if not self.shelf_open() or not told or told[-1] == "shelf-pages shown":
                return
            m = self.mark()
            self.key("Escape")
            self.escape_done(m)

    def pair_handled(self, where, key, m):
        if not self.second_press_done(key, m):
            self.fault(where, "the two presses were never handled")
            return False
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        return True

    def shown_after(self, prefix, m, timeout):
        """The first trace line starting with `prefix` after line `m` (a state the second press of a
        pair must not bring: looked for as long as the app takes to tell it, once both presses are
        through)."""
        return self.wait(prefix, m, timeout=timeout, quiet=True)

    def twice_send_all(self):
        """Return twice on the browser's "send all": the device picker opens and stays, nothing is sent."""
        name = self.t(*TWICE_SEND_ALL)
        where = f"twice Return on file browser › {name}"
        got = self.tab_to(where, lambda s: s["name"] == name and s.get("in") == "fileBrowser")
        if not got:
            return
        before = self.sends()
        m = self.mark()
        self.press_twice("Return")
        if not self.wait("window-shown nearbyDevicePicker", m, timeout=8):
            self.fault(where, "the first Return opens no device picker")
            return
        # The first press's own end may go untold (the shelf hides as the picker shows): the pair
        # is through once the second is held back, or once it acted (a send, the picker gone).
        deadline = shots.ceiling(5)
        while time.time() < deadline and self.sends() == before and not any(
                l == "key-held Return" or l.startswith("window-hidden nearbyDevicePicker") for l in self.lines[m:]):
            self.wait(("key-held", "window-hidden"), len(self.lines), timeout=0.2, quiet=True)
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        hidden = self.shown_after("window-hidden nearbyDevicePicker", m, timeout=1.5)
        if self.sends() != before:
            self.fault(where, f"the second Return sent the tray through the device picker ({self.sends() - before} file(s) sent)")
        elif hidden:
            self.fault(where, "the second Return closed the device picker the first one opened")
        if not hidden:
            e = self.mark()
            self.key("Escape")
            if not self.wait("window-hidden nearbyDevicePicker", e, timeout=5):
                self.fault(where, "Escape does not close the device picker")
            else:
                # The shelf comes back with the browser, the keyboard on the button.
                self.focus_on(got, e)
        if self.sends() != before:
            self.fault(where, "a send went out though the device picker was left by Escape")

    def twice_preview(self):
        """Space twice on a file's preview button: the preview opens and stays open."""
        name = "photo.png " + self.t("미리보기", "Preview")
        where = f"twice Space on file browser › {name}"
        got = self.tab_to(where, name)
        if not got:
            return
        m = self.mark()
        self.press_twice("space")
        convert = self.t("이미지 변환", "Convert Image")
        if not self.wait_button(convert, m, timeout=8) and not self.wait("files-convert", m, timeout=2):
            self.fault(where, "the first Space shows no preview")
            return
        self.pair_handled(where, "space", m)
        # Still in the preview: its way back to the list is one of its stops.
        back = self.tab_to(where, self.t("파일 목록", "File List"), limit=30, report=False)
        if not back:
            self.fault(where, "the second Space closed the preview the first one opened")
            return
        self.key("Return")

    def twice_clear_selection(self):
        """Space twice on "clear selection" (shown while a file is ticked): the selection is cleared
        and the second Space ticks nothing again (the button stays away)."""
        where = "twice Space on file browser › " + self.t("선택 해제", "Clear Selection")
        tick = self.tab_to(where, lambda s: s["obj"] == "select" and s.get("in") == "fileBrowser")
        if not tick:
            return
        m = self.mark()
        self.key("space")
        self.wait("key-done Space", m, timeout=5)
        clear = self.tab_to(where, lambda s: s["obj"] == "clearSelection" and s.get("in") == "fileBrowser")
        if not clear:
            return
        m = self.mark()
        self.press_twice("space")
        self.pair_handled(where, "space", m)
        # What the keys can reach now: the button again only when something is ticked again.
        t = self.mark()
        self.key("Tab")
        after = self.next_focus(t, timeout=5)
        if after is None:
            self.fault(where, "no control has the keyboard after the two presses")
        elif clear["key"] in after["stops"]:
            self.fault(where, "the second Space ticked a file again after the first cleared the selection")

    def twice_catalogue(self, what, page_name, page, edit_name, done_name, add_name, store):
        """A page's editing: Return twice on its add button opens the catalogue and adds nothing;
        Return twice on a row of the catalogue adds that one thing; Return twice on "world clock"
        opens its picker and adds no clock."""
        self.back_to_pages()
        self.leave_panel()
        if not self.shelf_open():
            self.reopen_shelf()
        if self.shown_page() != page and not self.open_page(page_name, page):
            return
        edit = self.tab_to(f"twice on {what} editing", edit_name)
        if not edit:
            return
        m = self.mark()
        self.key("Return")
        if not self.wait_button(done_name, m, timeout=8):
            self.fault(f"twice on {what} editing", f"Return on {edit_name} does not start the editing")
            return
        where = f"twice Return on {what} editing › {add_name}"
        add = self.tab_to(where, lambda s: s["name"] == add_name and s["win"] == "NotchShelfPanel")
        if add:
            self.pair_adds(where, add, store, 0)
            rows = lambda s: (s["win"] == "NotchShelfPanel" and s["kind"] == "button" and s["obj"] not in ("-", "photo", "weather")
                              and bool(TWICE_CATALOGUE_ROW.search(s["name"])) and s["name"] != add_name)
            if what == "home":
                clock = self.tab_to(f"twice Return on {what} catalogue", lambda s: rows(s) and s["obj"] == "worldClock")
                if clock:
                    self.pair_adds(f"twice Return on {what} catalogue › {clock['name']}", clock, store, 0, picker=True)
            row = self.tab_to(f"twice Return on {what} catalogue", lambda s: rows(s) and s["obj"] != "worldClock",
                              report=False)
            if row:
                self.pair_adds(f"twice Return on {what} catalogue › {row['name']}", row, store, 1)
        # Out of the catalogue and the editing.
        for _ in range(3):
            if self.shown_page() == page and self.tab_to(f"twice on {what} editing", done_name, report=False):
                break
            e = self.mark()
            self.key("Escape")
            self.wait("shelf-page", e, timeout=3, quiet=True)
        done = self.last_focus()
        if done and done["name"] == done_name:
            e = self.mark()
            self.key("Return")
            self.wait_button(edit_name, e, timeout=8)

    def pair_adds(self, where, target, store, adds, picker=False):
        """Return twice on `target` (which has the keyboard) adds `adds` things to `store`, no more;
        with `picker`, a picker opens and takes the second press without choosing."""
        before = self.counts()
        kept = self.stored("shelfDashboardWidgets") if picker else None
        self.after_moment()
        m = self.mark()
        self.press_twice("Return")
        self.pair_handled(where, "Return", m)
        if adds:
            self.wait("store-counts ", m, timeout=8)
        # What a press queued is told one turn of the app's loop later; a second add as late as
        # the first.
        self.wait("store-counts ", len(self.lines), timeout=1.0, quiet=True)
        after = self.counts()
        self.acted_at = time.time()
        if before and after and after.get(store, 0) - before.get(store, 0) != adds:
            self.fault(where, f"Return twice added {after.get(store, 0) - before.get(store, 0)} to the {store}, "
                              f"not {adds} ({before[store]} -> {after[store]})")
        if picker:
            deadline = shots.ceiling(1.5)
            while self.stored("shelfDashboardWidgets") == kept and time.time() < deadline:
                time.sleep(0.1)  # the store's own pause before it writes, not a wait for a state
            if self.stored("shelfDashboardWidgets") != kept:
                self.fault(where, "the second Return chose a clock in the picker the first one opened")
            e = self.mark()
            self.key("Escape")
            self.focus_on(target, e, timeout=5)

    def sweep_editing(self, where, edit_name, done_name):
        """A page's editing (Home's widgets, the Tools page's tools): each tile shows a control that
        removes it."""
        edit = self.tab_to(where, edit_name)
        if not edit:
            return
        m = self.mark()
        self.key("Return")
        if not self.wait_button(done_name, m, timeout=8):
            self.fault(where, f"Return on {edit['name']} does not start the editing")
            return
        stops = self.walk(where) or []
        self.shot(where.replace(" ", "-") + "-focus", f"{where} with a focused control")
        if where == "tools editing" and "menus" in self.parts:
            self.check_tile_menu(where, stops)
        if where == "home editing":
            # (Before the removals, which may take the widgets away.)
            if "photo" in self.parts:
                self.check_photo_menu(where, stops)
            if "picker" in self.parts:
                self.sweep_clock_picker(where, stops)
        self.check_removals(where, stops)
        done = self.tab_to(where, done_name, report=False)
        if done:
            self.key("Return")

    def tile_stop(self, where, stops, widget):
        """The tile of the widget whose id is `widget` among the stops of a walk, with the keyboard
        on it; None (a fault) when Tab does not reach it."""
        tile = next((s for s in stops if widget in s["obj"].upper()), None)
        if not tile:
            self.fault(where, f"Tab never reaches the tile of the widget {widget}")
            return None
        return self.tab_to(where, lambda s: s["id"] == tile["id"] or (s["obj"], s["win"]) == (tile["obj"], tile["win"]))

    def check_photo_menu(self, where, stops):
        """The photo widget's tile in editing: its menu's first entry hands over to the photo
        chooser, and Escape there brings the keyboard back to the tile."""
        tile = self.tile_stop(where, stops, PHOTO_WIDGET)
        if tile:
            self.handover(f"{where} › {tile['name']} › {self.t('사진 변경', 'Change Photo')}", tile, then=("Down", "Return"))

    def wait_focus(self, test, since, timeout=8):
        """The first control after line `since` that took the keyboard and that `test` accepts."""
        deadline = shots.ceiling(timeout)
        i = since
        while time.time() < deadline:
            line = self.wait("focus ", i, until=deadline)
            if not line:
                return None
            stop = parse_focus(line)
            if test(stop):
                return stop
            i = self.lines.index(line, i) + 1
        return None

    def sweep_clock_picker(self, where, stops):
        """The world clock's tile in editing: its menu's first entry opens the picker of its time
        zone in the shelf, with the keyboard on its search field; the picker is walked, and Escape
        brings the keyboard back to the tile."""
        tile = self.tile_stop(where, stops, CLOCK_WIDGET)
        if not tile:
            return
        m = self.mark()
        self.key("Return")
        if not self.wait("popup-shown ", m, timeout=8):
            self.fault(where, f"Return on {tile['name']} opens no menu")
            return
        m = self.mark()
        self.key("Down", "Return")
        search = self.wait_focus(lambda s: s["obj"] == "ShelfWorldClockSearch", m)
        if not search:
            self.fault(where, f"{self.t('시간대 변경', 'Change Time Zone')} in the menu of {tile['name']} opens no picker "
                              f"with the keyboard on its search field")
            return
        # Its controls take keys once it has come all the way out.
        self.wait("shelf-pages hidden", m, timeout=5)
        picker = f"{where} › world clock picker"
        self.walk(picker)
        self.shot("home-editing-clock-picker-focus", "the world clock's picker with a focused control")
        # Escape leaves the picker (its search field empty): the keyboard is back on the tile. The
        # pages come back and the picker's frame goes, then the keyboard lands: as long as the app
        # takes to tell each (a loaded machine draws the way back slowly).
        m = self.mark()
        self.key("Escape")
        gone = self.wait("shelf-panel hidden", m, quiet=True)
        if not gone:
            self.fault(picker, f"Escape does not leave the picker ({self.escape_told(m)})")
            self.leave_panel()
        elif not self.focus_on(tile, m, timeout=shots.STATE_WAIT):
            held = self.last_focus(m)
            self.fault(picker, f"after Escape the keyboard is not back on {tile['name']} but "
                               f"{'on ' + held['name'] if held else 'on no control'} ({self.escape_told(m)})")
            if not held:
                self.recover_keyboard(tile["win"])
        else:
            self.checked["escapes"] += 1

    def escape_told(self, since):
        """What the app told of an Escape pressed after line `since`, for a fault's words."""
        self.drain()
        told = [l for l in self.lines[since:] if l.startswith(("key-done Escape", "key-held Escape", "shelf-pages ",
                                                                "shelf-panel ", "focus-taken ", "shelf-hidden"))]
        return "told: " + (", ".join(told) if told else "nothing")

    def sweep_tray_page(self):
        where = "tray page"
        choose = self.tab_to(where, self.t("파일 선택", "Choose Files"))
        if choose:
            self.handover(f"{where} › {choose['name']}", choose)
        if not self.open_browser():
            return
        where = "file browser"
        stops = self.walk(where) or []
        self.shot("browser-focus", "the tray's file browser with a focused control")
        self.check_removals(where, stops)
        add = self.tab_to(where, self.t("파일 담기…", "Add Files…"))
        if add:
            self.handover(f"{where} › {add['name']}", add)
        # (A dialog may have taken the browser away.)
        if self.in_browser() or self.open_browser():
            self.sweep_save_dialog(where)
        # Back to the Files page.
        if self.in_browser():
            m = self.mark()
            self.key("Escape")
            self.wait("shelf-pages shown", m, timeout=8)

    def in_browser(self):
        held = self.last_focus()
        return bool(held and held.get("in") == "fileBrowser" and self.shelf_open())

    def open_browser(self):
        """The tray's file browser, from the Files page, with the keyboard in it."""
        if not self.open_page(self.t("파일", "Files"), "tray"):
            return False
        if not self.tab_to("tray page", self.t("보관함 열기", "Open Tray")):
            return False
        m = self.mark()
        self.key("Return")
        inside = self.next_focus(m, timeout=8)
        if not inside or inside.get("in") != "fileBrowser":
            # The browser comes out; its first stop follows.
            self.wait("shelf-pages hidden", m, timeout=5)
        return True

    def sweep_save_dialog(self, where):
        """The picture's preview, its convert menu and the save dialog it opens, by keyboard."""
        preview = self.tab_to(where, "photo.png " + self.t("미리보기", "Preview"))
        if not preview:
            return
        m = self.mark()
        self.key("Return")
        convert_name = self.t("이미지 변환", "Convert Image")
        if not self.wait_button(convert_name, m, timeout=8) and not self.wait("files-convert", m, timeout=2):
            self.fault(where, f"Return on {preview['name']} shows no preview with {convert_name}")
            return
        convert = self.tab_to(where, convert_name)
        if convert:
            self.handover(f"{where} › {convert_name}", convert, then=("Down", "Return"))
        # Back to the list of files.
        back = self.tab_to(where, self.t("파일 목록", "File List"), report=False)
        if back:
            self.key("Return")

    def find_tile(self, tool):
        for attempt in range(2):
            for _ in range(MOST_STOPS):
                m = self.mark()
                self.key("Tab")
                stop = self.next_focus(m, timeout=5)
                if not stop:
                    break
                if stop["obj"] == tool and stop["win"] == "NotchShelfPanel":
                    return stop
            # A fault before may have left a panel over the pages or the shelf closed: once more
            # from the Tools page, so that one fault does not fail every tool after it.
            if attempt == 0 and not self.back_to_tools_page():
                break
        self.fault(f"tool {tool}", "Tab never reaches its tile")
        return None

    def back_to_tools_page(self):
        """The shelf open on its Tools page with no panel over it; whether it is."""
        self.leave_panel()
        self.back_to_pages()
        if not self.shelf_open():
            self.reopen_shelf()
        if self.pages_covered() or not self.shelf_open():
            return False
        return self.shown_page() == "tools" or self.open_page(self.t("도구", "Tools"), "tools")

    def sweep_handover_tool(self, tool):
        self.back_to_pages()
        if not self.shelf_open():
            self.reopen_shelf()
        if self.shown_page() != "tools" and not self.open_page(self.t("도구", "Tools"), "tools"):
            return
        tile = self.find_tile(tool)
        if tile:
            self.handover(f"tool {tool}", tile)

    def sweep_tool(self, tool):
        where = f"tool {tool}"
        self.back_to_pages()
        if not self.shelf_open():
            self.reopen_shelf()
        if self.shown_page() != "tools" and not self.open_page(self.t("도구", "Tools"), "tools"):
            return
        tile = self.find_tile(tool)
        if not tile:
            return
        m = self.mark()
        key = self.press_key()
        self.key(key)
        # The panel opens with the keyboard in it.
        inside = self.next_focus(m, timeout=8)
        if not inside or inside["id"] == tile["id"]:
            self.fault(where, f"{key} on its tile does not open it")
            return
        # Its controls take keys once it has come all the way out.
        self.wait("shelf-pages hidden", m, timeout=5)
        # Each control the keyboard passes through as the panel opens is named.
        for line in self.lines[m:]:
            if line.startswith("focus "):
                passed = parse_focus(line)
                if passed["id"] != tile["id"]:
                    self.check_name(f"{where} (as it opens)", passed, label_of(passed))
        if tool == "askAI" and self.ai is not None:
            self.ask_for_answer(where)
        stops = self.walk(where) or []
        self.shot(f"tool-{tool}-focus", f"{tool} panel with a focused control")
        if not self.twice_tool_panel(where, tool, tile, stops):
            return
        self.check_removals(where, stops)
        self.check_handovers(where, stops)
        if tool == "map" and "search" in self.parts and self.geocoder is not None:
            self.search_place(where)
        if tool == "askAI":
            self.press_ai_settings()
            return
        # Escape leaves the panel: the keyboard is back on its tile.
        m = self.mark()
        self.key("Escape")
        if not self.focus_on(tile, m):
            self.fault(where, "Escape does not leave the panel")
            return
        self.checked["escapes"] += 1

    def ask_for_answer(self, where):
        """A question asked by keyboard: the stand-in server's answer shows, and the keyboard is
        on it (the walk then starts from it)."""
        if not self.tab_to(where, self.t("질문", "Question")):
            return
        self.type("What is HTTP?")
        m = self.mark()
        self.key("ctrl+Return")
        if not self.ai.answered.wait(shots.STATE_WAIT * shots.TIME_SCALE):
            self.fault(where, "the question never reached the AI server")
            return
        # The answer shows once the app has read the reply; Tab goes on once it has painted (a Tab
        # while it comes in is a race with the panel's layout, which moves the controls under it).
        self.wait("tool-text tool-askAI-answer", m)
        # The answer's own controls come in a layout pass of their own, after the answer.
        copy, i = " " + self.t("답변 복사", "Copy Answer"), m
        while (line := self.wait("shelf-button ", i, timeout=10, quiet=True)) and not line.endswith(copy):
            i = self.lines.index(line, i) + 1
        name = self.t("답변", "Answer")
        for _ in range(3):
            if self.tab_to(where, lambda s: s["name"] == name and s["obj"] == "tool-askAI-answer", report=False):
                return
        self.fault(where, "Tab never reaches the answer")

    def press_ai_settings(self):
        name = self.t("AI 설정", "AI Settings")
        if not self.tab_to("tool askAI", name):
            return
        m = self.mark()
        self.key("Return")
        if not self.wait("window-shown settingsWindow", m, timeout=8):
            self.fault("tool askAI", f"Return on {name} does not press it")
            return
        self.wait("settings-painted", m)
        self.close_settings()
        # The settings took the shelf away: it comes back by keyboard.
        self.reopen_shelf()

    def close_settings(self):
        # A window of its own: Ctrl+W closes it, as it does any document window.
        m = self.mark()
        self.key("ctrl+w")
        if not self.wait("window-hidden settingsWindow", m, timeout=8):
            self.fault("settings", "Ctrl+W does not close the settings window")
            subprocess.run(["xdotool", "search", "--name", "Brevold", "windowclose"], env=self.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return False
        return True

    def reopen_shelf(self):
        """A second launch opens the shelf of the running app for the keyboard."""
        m = self.mark()
        subprocess.run([self.build + "/Brevold.app/Contents/MacOS/Brevold"], env=self.env(), timeout=shots.HANDOVER_WAIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.wait("shelf-settled", m) is not None

    def to_pane_list(self, where):
        for _ in range(MOST_STOPS):
            mm = self.mark()
            self.key("Tab")
            stop = self.next_focus(mm, timeout=5)
            if not stop:
                break
            if stop["kind"] == "list" and stop["obj"] == "settingsSidebar":
                return stop
        self.fault(where, "Tab never reaches the list of panes")
        return None

    def sweep_settings_sheets(self, where, stops):
        """What the controls of a settings pane open over it: the photo chooser (a hand-over), the
        world-clock picker (walked), the alert that cleans up what an earlier run left (walked, and
        its clean-up pressed). One control of each."""
        photo = next((s for s in stops if PHOTO_BUTTON.search(s["name"])), None)
        if photo and "photo" in self.parts:
            got = self.tab_to(where, lambda s: s["name"] == photo["name"] and s["kind"] == photo["kind"])
            if got:
                self.handover(f"{where} › {got['name']}", got)
        clock = next((s for s in stops if CLOCK_BUTTON.search(s["name"])), None)
        if clock and "picker" in self.parts:
            got = self.tab_to(where, lambda s: s["name"] == clock["name"] and s["kind"] == clock["kind"])
            if got and self.open_sheet(where, got, "worldClockSheet"):
                self.walk(f"{where} › {got['name']}")
                self.shot("settings-clock-picker-focus", "the dashboard pane's world-clock picker with a focused control")
                self.close_sheet(where, got, "worldClockSheet")
        purge = next((s for s in stops if s["obj"] == "purgeButton"), None)
        if "purge" in self.parts and where == "settings pane files":
            if not purge:
                self.fault(where, "no control offers to clean up the copies an earlier run left")
            else:
                self.check_purge(where, purge)

    def open_sheet(self, where, pressed, window):
        """Return on `pressed` (which has the keyboard) opens `window` over the settings: it must
        take the keyboard. True once one of its controls has it."""
        m = self.mark()
        self.key("Return")
        if not self.wait(f"window-shown {window}", m, timeout=8):
            self.fault(where, f"Return on {pressed['name']} opens no {window}")
            return False
        if not self.wait(f"window-focus {window}", m, timeout=8) and not self.window_has_focus(window):
            self.fault(where, f"the {window} opened by Return on {pressed['name']} never takes the keyboard")
            self.focus_dialog(window)
        if not self.wait_focus(lambda s: s["win"] == window, m):
            self.fault(where, f"no control of the {window} opened by Return on {pressed['name']} has the keyboard")
            return False
        return True

    def close_sheet(self, where, pressed, window):
        """Escape closes `window`: the keyboard is back on `pressed`, which opened it."""
        m = self.mark()
        self.key("Escape")
        if not self.wait(f"window-hidden {window}", m, timeout=8):
            self.fault(where, f"Escape does not close the {window}")
            return
        if not self.focus_on(pressed, m):
            held = self.last_focus(m)
            self.fault(where, f"after Escape in {window}, the keyboard is not back on {pressed['name']} but "
                              f"{'on ' + held['name'] if held else 'on no control'}")
            if not held:
                self.recover_keyboard(pressed["win"])
        else:
            self.checked["escapes"] += 1

    def left_stages(self):
        """The staged copies an earlier run left, as the tray's saved state holds them (None when
        it cannot be read)."""
        import json
        try:
            with open(os.path.join(self.home, "data/Brevold/session.json"), encoding="utf-8") as f:
                return len(json.load(f).get("retainedStages", []))
        except (OSError, ValueError):
            return None

    def check_purge(self, where, button):
        """The clean-up of what an earlier run left: its button opens an alert (walked), whose
        "정리" cleans up once, by Return in Korean and by Space twice 150 ms apart in English (it
        can be done once a run: nothing is left to clean up after it). The stage goes, and the
        keyboard then stands on a named control that destroys nothing in the pane of the button."""
        got = self.tab_to(where, lambda s: s["obj"] == "purgeButton")
        if not got or not self.open_sheet(where, got, "purgeAlert"):
            return
        self.walk(f"{where} › {got['name']}")
        self.shot("settings-purge-alert-focus", "the clean-up alert with a focused control")
        name = self.t("정리", "Clean Up")
        act = self.tab_to(f"{where} › {got['name']}", name)
        if not act:
            return
        before = self.left_stages()
        press_where = f"{where} › {got['name']} › {name}"
        m = self.mark()
        if self.lang == "ko":
            how, key = "Return", "Return"
            self.key("Return")
        else:
            how, key = "Space twice 150 ms apart", "space"
            self.press_twice("space")
        # The saved state loses the stage (it is written off the app's main thread).
        deadline = shots.ceiling(shots.STATE_WAIT)
        after = self.left_stages()
        while after == before and time.time() < deadline and not self.app_gone():
            time.sleep(0.05)  # between two reads of the state polled
            after = self.left_stages()
        if before is None or after is None or before - after != 1:
            self.fault(press_where, f"{how} cleaned up {'?' if None in (before, after) else before - after} staged "
                                    f"cop(ies), not the one left ({before} -> {after})")
        else:
            self.checked["removals"] += 1
        landed = self.settled_after(m, act)
        opened = [line for line in self.lines[m:] if line.startswith(("window-shown", "popup-shown", "menu-open"))]
        if opened:
            self.fault(press_where, f"the second press pressed the control the keyboard went to "
                                    f"({landed['name'] if landed else '?'}): {opened[0]}")
            self.key("Escape")
        # The keyboard stays in the pane of the button that asked.
        self.judge_landing(press_where, how, dict(got, name=name), landed)

    # --- searches and their results -------------------------------------------------------------
    def wait_results(self, where, shown):
        """Waits for results the app shows once it has read the answer: Tab from the field (and back)
        until the window's stops include what `shown` accepts (the line that lists them). True once
        they do, with the keyboard on the field again."""
        field = self.last_focus()
        deadline = shots.ceiling(shots.STATE_WAIT)
        while time.time() < deadline and not self.app_gone():
            m = self.mark()
            self.key("Tab")
            if self.next_focus(m, timeout=5):
                listed = self.last("focus-stops ") or ""
                m = self.mark()
                self.key("shift+Tab")
                self.next_focus(m, timeout=5)
                if shown(listed):
                    # (The trace tells a stop without a name by its class and object name.)
                    unnamed = [e.split("=", 1)[1] for e in listed[len("focus-stops "):].split("\t")
                               if re.match(r"^[^=]+=\(\w+ [^)]*\)$", e)]
                    if unnamed:
                        self.fault(where, f"the window shows stops without a name once the results came: {', '.join(unnamed)}")
                    # A Tab made while the search ran passed its button (not to be pressed then)
                    # and the results not there yet; the way back then ends on the last result.
                    back = self.last_focus()
                    if field and back and not self.same_stop(back, field):
                        self.tab_to(where, lambda s: self.same_stop(s, field))
                    return True
        self.fault(where, "the results of the search never show")
        return False

    def check_results_order(self, where, met, search_name, is_row, what):
        """The results follow the search button in the Tab order, each a stop of its own."""
        names = [s["name"] for s in met]
        if search_name not in names:
            self.fault(where, f"Tab from the field never meets {search_name} (met: {' | '.join(names)})")
            return []
        after = met[names.index(search_name) + 1:]
        rows = [s for s in after if is_row(s)]
        if not rows:
            self.fault(where, f"the {what} are not next after {search_name} in the Tab order: Tab goes on to "
                              f"{after[0]['name'] if after else 'nothing'} (met: {' | '.join(names)})")
            return []
        if not is_row(after[0]):
            self.fault(where, f"the {what} are not next after {search_name} in the Tab order: "
                              f"{after[0]['name'] or after[0]['obj']} comes first")
        return rows

    def search_city(self, where, stops):
        """The dashboard pane's city search, answered by the stand-in geocoder: the results follow
        the search in the Tab order, each named and ringed; choosing one by keyboard keeps the
        keyboard on the city field."""
        field_name = self.t("도시 이름", "City Name")
        search_name = self.t("도시 검색", "Search Cities")
        if not any(s["name"] == field_name for s in stops):
            return
        here = f"{where} › {field_name}"
        field = self.tab_to(here, field_name)
        if not field:
            return
        self.geocoder.cities.clear()
        self.type("Seoul")
        self.key("Return")
        if not self.geocoder.cities.wait(shots.STATE_WAIT * shots.TIME_SCALE):
            self.fault(here, "the city search never reached the geocoder")
            return
        if not self.wait_results(here, lambda listed: "weatherCity-" in listed or "Seoul, " in listed):
            return

        def is_row(stop):
            return stop["obj"].startswith("weatherCity-")
        passed = []

        def beyond(stop):
            if stop["name"] == search_name:
                passed.append(stop)
                return False
            return bool(passed) and not is_row(stop)
        met = self.tab_span(here, beyond)
        rows = self.check_results_order(here, met, search_name, is_row, "city results")
        self.checked["searches"] = self.checked.get("searches", 0) + 1
        if not rows:
            return
        # Back onto the last result, and choose it.
        row = None
        for _ in range(4):
            m = self.mark()
            self.key("shift+Tab")
            row = self.next_focus(m, timeout=5)
            if not row or is_row(row):
                break
        if not row or not is_row(row):
            self.fault(here, "Shift+Tab does not come back to the city results")
            return
        m = self.mark()
        self.key("Return")
        landed = self.settled_after(m, row)
        if not landed or landed["name"] != field_name or landed["win"] != row["win"]:
            self.fault(here, f"after Return on the city result {row['name'] or row['obj']} the keyboard is not on "
                             f"{field_name} but {'on ' + (landed['name'] or landed['obj']) if landed else 'on no control'}")
            if not landed:
                self.recover_keyboard(row["win"])

    def search_place(self, where):
        """The map's place search, answered by the stand-in geocoder: the results follow the search
        in the Tab order, each named and ringed, and the area that holds them is no stop."""
        field_name = self.t("장소 또는 주소 검색", "Search places or addresses")
        search_name = self.t("검색", "Search")
        area_name = self.t("장소 검색 결과", "Place results")
        here = f"{where} › {field_name}"
        if not self.tab_to(here, field_name):
            return
        self.geocoder.places.clear()
        self.type("Gyeongbokgung")
        self.key("Return")
        if not self.geocoder.places.wait(shots.STATE_WAIT * shots.TIME_SCALE):
            self.fault(here, "the place search never reached the geocoder")
            return
        if not self.wait_results(here, lambda listed: area_name in listed or PLACES[0]["name"] in listed):
            return
        names = [p["name"] for p in PLACES]

        def is_row(stop):
            return stop["kind"] == "button" and (not stop["name"] or any(n in stop["name"] for n in names))
        passed = []

        def beyond(stop):
            if stop["name"] == search_name:
                passed.append(stop)
                return False
            return bool(passed) and not is_row(stop) and stop["name"] != area_name
        met = self.tab_span(here, beyond)
        self.check_results_order(here, met, search_name, is_row, "place results")
        self.checked["searches"] = self.checked.get("searches", 0) + 1
        if any(s["name"] == area_name for s in met):
            self.fault(here, f"the area that holds the place results ({area_name}) is a stop of its own")

    # --- menus ----------------------------------------------------------------------------------
    def check_menu_focus(self, where, opened_at, what):
        """The menu opened after line `opened_at` (which takes the keys while it is open) is named: by
        its own name, as the trace tells it for the popup."""
        if not self.wait("popup-shown ", opened_at, timeout=8):
            self.fault(where, f"no {what} opens")
            return False
        told = self.wait("popup-name", opened_at, timeout=5)
        self.checked["menus"] = self.checked.get("menus", 0) + 1
        if told is None:
            self.fault(where, f"the trace does not name the {what}")
        elif not told[len("popup-name"):].strip():
            self.fault(where, f"the {what} takes the keyboard with no accessible name")
        return True

    def check_tile_menu(self, where, stops):
        """The menu of a tool's tile in the Tools page's editing (Return on the tile) takes the keyboard
        named; Escape brings the keyboard back to the tile."""
        tile = next((s for s in stops if s["obj"] in TOOLS and s["win"] == "NotchShelfPanel"), None)
        if not tile:
            self.fault(where, "Tab never reaches a tool's tile")
            return
        got = self.tab_to(where, lambda s: s["id"] == tile["id"] or (s["obj"], s["win"]) == (tile["obj"], tile["win"]))
        if not got:
            return
        m = self.mark()
        self.key("Return")
        if not self.check_menu_focus(where, m, f"menu of {got['name']}"):
            return
        m = self.mark()
        self.key("Escape")
        self.wait("popup-hidden", m, timeout=5)
        # (The menu took the keys but not the focus: the tile keeps it, and no new control is told.)
        held = self.last_focus()
        if not held or not (held["id"] == got["id"] or (held["name"], held["obj"]) == (got["name"], got["obj"])):
            self.fault(where, f"after Escape in its menu the keyboard is not back on {got['name']} but "
                              f"{'on ' + held['name'] if held else 'on no control'}")

    def show_status_item(self, where):
        """Turns the status item on from the general pane (by keyboard), for its menu to be opened."""
        name = self.t("시스템 트레이에 아이콘 표시", "Show Icon in System Tray")
        toggle = self.tab_to(where, name, report=False)
        if not toggle:
            self.fault(where, f"Tab never reaches {name}")
            return
        self.key("space")
        self.wait("key-done", self.mark(), timeout=3)

    def check_status_menu(self):
        """The status menu, opened by a click on its icon in the tray host, takes the keyboard
        named; Escape closes it."""
        where = "status menu"
        deadline = shots.ceiling(shots.STATE_WAIT)
        icon = None
        while icon is None and time.time() < deadline and not self.app_gone():
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)], env=self.env(),
                                 capture_output=True, text=True).stdout.split()
            for wid in ids:
                g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env(), capture_output=True,
                                   text=True).stdout
                v = dict(line.split("=", 1) for line in g.split() if "=" in line)
                if 4 < int(v.get("WIDTH", 0)) <= 64 * self.scale and int(v.get("Y", 0)) > H * self.scale // 2:
                    icon = v
                    break
            if icon is None:
                time.sleep(0.2)  # between two looks at the app's windows, while the tray host embeds the icon
        if icon is None:
            self.fault(where, "the status item shows no icon in the tray host")
            return
        m = self.mark()
        self.click((int(icon["X"]) + int(icon["WIDTH"]) // 2) / self.scale, (int(icon["Y"]) + int(icon["HEIGHT"]) // 2) / self.scale)
        # The pointer goes back to its corner, away from every window.
        self.xdo("mousemove", W * self.scale - 1, H * self.scale - 1)
        if self.check_menu_focus(where, m, "status menu"):
            if "twice" in self.parts and self.scale == 1:
                self.twice_tray_menu(m)
            self.key("Escape")

    def location_consent(self):
        """The location's consent as the app saved it (None while undecided)."""
        import json
        try:
            with open(os.path.join(self.home, "config/app.brevold.Brevold/consent.json"), encoding="utf-8") as f:
                return json.load(f).get("location")
        except (OSError, ValueError):
            return None

    def twice_allow_again(self, where, stops):
        """Return twice and Space twice on "allow location again": the prompt opens, and the second
        press grants nothing through it; Escape leaves it."""
        button = next((s for s in stops if TWICE_ALLOW_AGAIN.search(s["name"])), None)
        if not button:
            return
        for key in TWICE_KEYS:
            here = f"twice {key} on {where} › {button['name']}"
            got = self.tab_to(here, lambda s: s["name"] == button["name"] and s["kind"] == button["kind"])
            if not got:
                return
            kept = self.location_consent()
            self.after_moment()
            m = self.mark()
            self.press_twice(key)
            shown = self.wait("window-shown consentPrompt", m, timeout=8)
            if not shown:
                self.fault(here, "the first press opens no prompt")
                return
            window = shown.split(" ")[1]
            self.pair_handled(here, key, m)
            hidden = self.shown_after(f"window-hidden {window}", m, timeout=1.5)
            # (The first press takes the refusal back: the location is then not yet decided.)
            now = self.location_consent()
            if now not in (None, kept):
                self.fault(here, f"the second press answered the prompt the first one opened: location {kept} -> {now}")
            elif hidden:
                self.fault(here, "the second press closed the prompt the first one opened")
            if hidden:
                return
            # Refused again in the prompt, by keys: the pane offers to ask again, for the next pair
            # and the removals.
            deny = self.tab_to(here, lambda s: s["win"] == window and s["kind"] == "button" and
                               s["name"] in ("허용 안 함", "Don't Allow"), limit=6)
            e = self.mark()
            self.key("Return" if deny else "Escape")
            if not self.wait(f"window-hidden {window}", e, timeout=5):
                self.fault(here, "the prompt does not close")
                return
            self.acted_at = time.time()
            self.focus_on(got, e)
            if self.location_consent() != kept:
                return

    def twice_tray_menu(self, opened):
        """Return twice on the status menu's tray entry ("보관함 (n)", its second row): its submenu
        opens, and the second Return chooses nothing in it (no file chooser, no other window)."""
        menu = self.wait("menu ", opened, timeout=5)
        titles = menu[len("menu "):].split("|") if menu else []
        row = next((i for i, t in enumerate(titles) if re.match(r"^(보관함|Tray) \(\d+\)$", t)), None)
        where = "twice Return on status menu › " + (titles[row] if row is not None else "tray")
        if row is None:
            self.fault(where, f"the status menu has no tray entry ({'|'.join(titles)})")
            return
        # (Down passes over the separators.) The keys wait until the menu takes them; a menu the
        # desktop closed before that (openbox, now and then, as the click that opened it ends)
        # has nothing to press on.
        self.keys_open()
        if self.wait("popup-hidden", opened, timeout=0.1, quiet=True):
            self.checked["menus closed before keys"] = self.checked.get("menus closed before keys", 0) + 1
            return
        self.key(*(["Down"] * (1 + sum(1 for t in titles[:row] if t != "-"))))
        m = self.mark()
        self.press_twice("Return")
        if not self.wait("popup-shown ", m, timeout=8):
            self.fault(where, "the first Return opens no submenu")
            return
        # (A menu's keys are not told as done: what the second Return did shows as a window or a
        # menu more, told as soon as it opens.)
        def acted():
            self.drain()
            popups = [l for l in self.lines[m:] if l.startswith("popup-shown ")]
            other = [l for l in self.lines[m:] if l.startswith("window-shown ") and not l.split(" ")[1].endswith("Menu")]
            return other[0] if other else (popups[1] if len(popups) > 1 else None)
        deadline = shots.ceiling(1.5)
        while not acted() and time.time() < deadline:
            self.wait(("window-shown ", "popup-shown "), len(self.lines), until=deadline, quiet=True)
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        chosen = acted()
        if chosen:
            self.fault(where, f"the second Return acted in the submenu the first one opened: {chosen}")
            if chosen.startswith("window-shown "):
                window = chosen.split(" ")[1]
                e = self.mark()
                self.key("Escape")
                self.wait(f"window-hidden {window}", e, timeout=8)
                return
            self.key("Escape")
        # Out of the submenu; the menu itself closes with the next Escape.
        e = self.mark()
        self.key("Escape")
        self.wait("popup-hidden", e, timeout=5, quiet=True)

    # --- every settings control pressed twice ------------------------------------------------------
    def twice_settings_skipped(self, stop):
        """Whether the walk below leaves `stop` to a check of its own (or to nobody: "quit" ends the
        app, a press on it has no second)."""
        name = stop["name"]
        return bool(destructive(stop) or TWICE_ALLOW_AGAIN.search(name) or PHOTO_BUTTON.search(name) or
                    CLOCK_BUTTON.search(name) or stop["obj"] == "purgeButton" or TWICE_SETTINGS_LEFT.search(name) or
                    stop["obj"].startswith("weatherCity-"))

    def stored_changes(self, m):
        """How often each stored value took a new value after line `m` ("defaults-set <key>
        <digest>": a value set again to what it held is no change)."""
        prior = {}
        changes = {}
        for i, line in enumerate(self.lines):
            if line.startswith("defaults-set "):
                _, k, digest = line.split(" ")
                if i >= m and prior.get(k) != digest:
                    changes[k] = changes.get(k, 0) + 1
                prior[k] = digest
        return changes

    def twice_state(self):
        """What a press may change beyond the stored defaults (which the trace tells as they are set)."""
        return {"counts": self.counts(), "sends": self.sends(), "opens": self.opens(), "consent": self.consents()}

    def consents(self):
        import json
        try:
            with open(os.path.join(self.home, "config/app.brevold.Brevold/consent.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def settings_pair_settled(self, key, m):
        """Waits until both presses of a pair are through (each handled or held back), and for the
        app to have done what they queued. The second press held back: True."""
        name = "Space" if key == "space" else key
        self.second_press_done(key, m, timeout=3)
        # What a press queued (a store's notice, a window's show) is told one turn later; a page
        # handed to another program is written down once that program ran.
        self.wait("store-counts ", len(self.lines), timeout=0.1, quiet=True)
        return f"key-held {name}" in self.lines[m:]

    def stayed_on(self, got, focus, held, twice, changes):
        """The pair pressed a control twice where the keyboard stayed (the app put it nowhere new, so
        nothing held the second press back): the second is the user's own press on the control they
        look at, and acts again, each value it set set twice over (a box ticked and unticked). Such
        a pair is counted, not faulted."""
        if held or not twice or focus is None or not self.same_stop(focus, got):
            return False
        if any(changes.get(k, 0) != 2 for k in twice):
            return False
        self.checked["pairs on a control the keyboard stayed on"] = \
            self.checked.get("pairs on a control the keyboard stayed on", 0) + 1
        return True

    def twice_settings_pane(self, where, stops):
        """Return twice, then Space twice, 150 ms apart, on every control of a settings pane that no
        check of its own presses: the second press changes nothing beyond what the first did. Then
        what the first did is put back, so that the walk goes on and later checks see the fixture."""
        for stop in stops:
            if stop["win"] != "settingsWindow" or self.twice_settings_skipped(stop):
                continue
            # (The list of panes, and what every pane shows alike, once.)
            ident = ("settings", stop["name"], stop["kind"], stop["obj"]) if stop["obj"] == "settingsSidebar" \
                else (where, stop["name"], stop["kind"], stop["obj"])
            if ident in self.tested:
                continue
            self.tested.add(ident)
            for key in TWICE_KEYS:
                # A Space typed into a field is text, which two presses type twice.
                if stop["kind"] == "field" and key == "space":
                    continue
                self.twice_settings_control(where, stop, key)

    def twice_settings_control(self, where, stop, key):
        label = stop["name"] or stop["obj"]
        here = f"twice {key} on {where} › {label}"
        # (A row whose name tells figures that came meanwhile is the same row by its head.)
        head = lambda s: (s["name"].split(",")[0], s["kind"], s["obj"], s["win"])
        same = lambda s: s["id"] == stop["id"] or head(s) == head(stop)
        got = self.tab_to(here, same, report=False)
        if not got:
            # (A control the pane took away meanwhile, as a switch before it hides it.)
            self.checked["settings controls gone"] = self.checked.get("settings controls gone", 0) + 1
            print(f"  [{self.tag}] {here}: gone", flush=True)
            return
        pane = self.settings_pane_shown()
        started = time.time()
        before = self.twice_state()
        m = self.mark()
        self.press_twice(key)
        held = self.settings_pair_settled(key, m)
        after = self.twice_state()
        if after["opens"] > before["opens"] and after["opens"] - before["opens"] < 2:
            # A second page handed over would be written down as late as the first.
            deadline = shots.ceiling(0.5)
            while time.time() < deadline and self.opens() - before["opens"] < 2:
                time.sleep(0.05)  # the stand-in program's own start, not a wait for the app
            after["opens"] = self.opens()
        self.drain()
        lines = self.lines[m:]
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        self.checked["settings pairs"] = self.checked.get("settings pairs", 0) + 1
        faults = []
        # No stored value changed twice: each value set takes one new value at most.
        changes = self.stored_changes(m)
        twice = sorted(k for k, n in changes.items() if n > 1 and k not in TWICE_VOLATILE)
        focus = self.last_focus()
        if got["kind"] == "field" and not held and len(changes) == 1 and focus and self.same_stop(focus, got):
            # Both keys went into the field as text (a line break in a text of many lines).
            self.checked["settings keys typed"] = self.checked.get("settings keys typed", 0) + 1
            twice = []
        stayed = self.stayed_on(got, focus, held, twice, changes)
        if stayed:
            twice = []
        if twice:
            faults.append(f"the second press changed a stored value again: {', '.join(twice)}")
        consent = [l for l in lines if l.startswith("consent-changed ")]
        if len(consent) > 1 or (after["consent"] != before["consent"] and not consent):
            faults.append(f"the presses changed the consent {before['consent']} -> {after['consent']}")
        counted = [l for l in lines if l.startswith("store-counts ")]
        if len(counted) > 1:
            faults.append(f"the presses changed what the stores hold twice: {before['counts']} -> {counted}")
        if after["sends"] != before["sends"]:
            faults.append(f"the presses sent {after['sends'] - before['sends']} file(s)")
        if after["opens"] - before["opens"] > 1:
            faults.append(f"the presses handed {after['opens'] - before['opens']} pages to another program, not one")
        # No window, sheet, prompt, menu or shelf opened and closed again.
        shown = [l.split(" ")[1] for l in lines if l.startswith("window-shown ")]
        hidden = [l.split(" ")[1] for l in lines if l.startswith("window-hidden ")]
        # A box pressed twice where the keyboard stayed was ticked and unticked as pressed: a window
        # its value shows that never took the keyboard (the status item's icon) came and went with it.
        again = [w for w in shown if w in hidden and not (
            stayed and not any(l.startswith(f"window-focus {w}") for l in lines))]
        if again:
            faults.append(f"the second press closed what the first one opened: {again[0]}")
        popups = sum(1 for l in lines if l.startswith("popup-shown "))
        popups_gone = sum(1 for l in lines if l == "popup-hidden")
        if popups and popups_gone >= popups:
            faults.append("the second press closed the menu or list the first one opened")
        if any(l.startswith("shelf-shown ") for l in lines) and "shelf-hidden" in lines[
                next(i for i, l in enumerate(lines) if l.startswith("shelf-shown ")):]:
            faults.append("the second press closed the shelf the first one opened")
        if len([w for w in shown if w != "settingsWindow" and any(l.startswith(f"window-focus {w}") for l in lines)]) > 1:
            faults.append(f"the presses opened {len(shown)} windows: {', '.join(shown)}")
        # The keyboard stays in the window, on a control in view (or in what the first press opened).
        handed = "settingsWindow" in hidden
        # What the first press opened for the keyboard (a status item's icon showing takes none).
        open_now = [w for w in shown if w not in hidden and w != "settingsWindow" and
                    any(l.startswith(f"window-focus {w}") for l in lines)]
        if not handed and not open_now and not popups:
            if focus is None or focus["win"] != "settingsWindow":
                faults.append(f"the keyboard left the settings window: {'on ' + (focus['name'] or focus['obj']) + ' in ' + focus['win'] if focus else 'on no control'}")
            elif focus["seen"] != "1":
                self.unseen_told.add(focus["id"])
                faults.append(f"the keyboard stands on a control out of view: {focus['name'] or focus['obj']}")
        for f in faults:
            self.fault(here, f + ("" if held else " (the second press was not held back)"))
        # Put back what the first press did (a box the pair ticked and unticked is as it was).
        self.twice_settings_put_back(here, got, key, lines, {} if stayed else changes, handed, open_now, popups,
                                     popups_gone, m)
        now = self.last_focus()
        if now and now["key"].startswith("g") and now.get("in") == "pane-usage" and now["name"] not in ("전체", "All") \
                and not got["key"].startswith("g"):
            # A provider's row showed that provider alone: back to all of them.
            for _ in range(4):
                e = self.mark()
                self.key("Left")
                now = self.wait_focus(lambda s: s["key"].startswith("g"), e, timeout=5)
                if now is None or now["name"] in ("전체", "All"):
                    break
        if pane and self.settings_pane_shown() != pane:
            # It showed another pane (a hand-over within the settings): back to the pane walked.
            self.settings_pane_back(here, pane)
            self.tab_to(here, lambda s: (s["name"], s["kind"], s["obj"]) == (got["name"], got["kind"], got["obj"]),
                        report=False)
        self.checked["settings twice s"] = round(self.checked.get("settings twice s", 0) + time.time() - started, 1)

    def twice_settings_put_back(self, here, got, key, lines, changes, handed, open_now, popups, popups_gone, m):
        """Undoes the first press of a pair: Escape out of what it opened (a window, a menu, the shelf
        it went to), or its key once more after the moment where it switched a stored value."""
        for window in reversed(open_now):
            for _ in range(2):
                e = self.mark()
                self.key("Escape")
                if self.wait(f"window-hidden {window}", e, timeout=5, quiet=True):
                    break
            else:
                self.fault(here, f"Escape does not close the {window} the first press opened")
                self.focus_dialog(window)
            self.focus_on(got, e, timeout=5)
        # (A popup that is a window of its name went with it.)
        if sum(1 for l in self.lines[m:] if l.startswith("popup-shown ")) > sum(1 for l in self.lines[m:] if l == "popup-hidden"):
            e = self.mark()
            self.key("Escape")
            self.wait("popup-hidden", e, timeout=5, quiet=True)
        if handed:
            # The first press handed over to the shelf: back to the settings, from it.
            # (On a loaded machine the shortcut can come before the shelf has the keyboard, and
            # reach no window of the app: pressed once more, as a user would.)
            back = None
            for _ in range(2):
                e = self.mark()
                self.key("ctrl+comma")
                back = self.wait("window-shown settingsWindow", e, timeout=8)
                if back:
                    break
            if not back:
                self.fault(here, "the settings do not come back by Ctrl+,")
                return
            self.wait_focus(lambda s: s["win"] == "settingsWindow", e, timeout=8)
            self.tab_to(here, lambda s: (s["name"], s["kind"], s["obj"]) == (got["name"], got["kind"], got["obj"]),
                        report=False)
            return
        moved = TWICE_MOVE.search(got["name"])
        if moved and changes:
            # A row moved: the opposite move of the same row puts it back (the keyboard went with
            # the row: its other move lies the other way in the Tab order).
            other = got["name"][:moved.start(1)] + TWICE_MOVE_BACK[moved.group(1)] + got["name"][moved.end(1):]
            way = "shift+Tab" if moved.group(1) in ("뒤로", "later") else "Tab"
            stood = self.last_focus()
            met = self.mark()
            back = self.tab_to(here, lambda s: s["name"] == other and s["kind"] == "button", report=False, key=way)
            if not back:
                # Not where the keyboard should have gone with the row: the walk tells where it
                # stood and what the way met, and looks the other way to put the row back.
                names = [parse_focus(l)["name"] for l in self.lines[met:] if l.startswith("focus ")]
                back = self.tab_to(here, lambda s: s["name"] == other and s["kind"] == "button", report=False,
                                   key="Tab" if way == "shift+Tab" else "shift+Tab")
                self.fault(here, f"after the move the keyboard stood on {stood['name'] if stood else 'no control'}, "
                                 f"and {way} from it never reached {other} (met: {' | '.join(names)})")
            if back:
                self.keys_open()
                e = self.mark()
                self.key("Return")
                self.wait(("key-done", "key-held"), e, timeout=3, quiet=True)
                self.keys_open()
            else:
                self.fault(here, f"the row cannot be moved back: Tab never reaches {other}")
            return
        if changes and not open_now and not popups:
            # A switch: once more, after the moment, switches it back.
            again = self.last_focus()
            if again and (again["name"], again["kind"], again["obj"]) == (got["name"], got["kind"], got["obj"]):
                self.keys_open()
                e = self.mark()
                self.key(key)
                self.wait(("key-done", "key-held"), e, timeout=3, quiet=True)
                self.keys_open()

    # --- every control of every tool panel, twice ------------------------------------------------
    def twice_tool_panel(self, where, tool, tile, stops):
        """Return twice, then Space twice, 150 ms apart, on every control of a tool panel that no
        check of its own presses: the second press changes nothing beyond what the first did. What
        the first did is then put back. False when the panel could not be brought back."""
        if "twice" not in self.parts or self.scale != 1 or self.tag not in TWICE_PANEL_CONFIGS:
            return True
        started = time.time()
        if not hasattr(self, "panel_names"):
            self.panel_names = {}
        self.panel_names[tool] = {s["name"] for s in stops}
        # The states a press put the panel in (other controls in its place), as the walk meets
        # them: (the control pressed, the names of the controls the state shows).
        self.panel_states = []
        reopen = lambda here: self.reopen_tool(here, tool) is not None
        for stop in stops:
            if stop["win"] != "NotchShelfPanel" or self.twice_panel_skipped(stop):
                continue
            for key in TWICE_KEYS:
                # A Space in a field, and a Return in a field of many lines, are text.
                if stop["kind"] == "field" and (key == "space" or self.field_lines(stop) == "many"):
                    continue
                if not self.twice_panel_control(where, tool, stop, key, reopen):
                    return False
        self.checked["panels twice s"] = round(self.checked.get("panels twice s", 0) + time.time() - started, 1)
        if not self.twice_panel_states(where, tool, stops):
            return False
        # The walk goes on from the tile: the panel open with the keyboard in it, as it was.
        if not self.in_tool_panel(tool):
            return self.reopen_tool(where, tool) is not None
        return True

    def twice_panel_states(self, where, tool, stops):
        """Each state a press of the walk showed in the panel's place, one press down: every
        control it shows that the panel did not, pressed Return twice and Space twice as the
        panel's own, the state shown anew from the tile before each pair. False when the panel
        could not be brought back."""
        started = time.time()
        walked = self.panel_names[tool]
        states, self.panel_states = self.panel_states, []
        known = PANEL_STATE_ENTRIES.get(tool)
        head = lambda s: (s["name"].split(",")[0], s["kind"], s["obj"], s["win"])
        entry = next((s for s in stops if known and s["name"] == self.t(*known)), None)
        if entry and not any(head(e) == head(entry) for e, _ in states):
            # (Its state told only after the walk moved on: shown once to learn what it shows.)
            self.panel_names[tool] = set()
            if self.enter_panel_state(f"{where} › {entry['name']}", tool, entry, None):
                states.append((entry, self.listed_names()))
        try:
            for entry, names in states:
                state = f"{where} › {entry['name'] or entry['obj']}"
                # (A state shows other controls in the place of the one pressed; a choice that
                # stays, as a unit's kind, shows no state.)
                if entry["name"] in names:
                    continue
                self.panel_names[tool] = names
                self.checked["panel states"] = self.checked.get("panel states", 0) + 1
                print(f"  [{self.tag}] {state}: {' | '.join(sorted(names - walked))}", flush=True)
                for name in sorted(names - walked):
                    for key in TWICE_KEYS:
                        if not self.enter_panel_state(state, tool, entry, names - walked):
                            return self.reopen_tool(state, tool) is not None
                        stop = self.tab_to(state, lambda s, name=name: s["name"] == name and s["win"] == "NotchShelfPanel",
                                           report=False)
                        if not stop:
                            # (A control that shows only for a while, as a copy's "복사됨".)
                            print(f"  [{self.tag}] {state} › {name}: gone", flush=True)
                            break
                        if self.twice_panel_skipped(stop) or \
                                stop["kind"] == "field" and (key == "space" or self.field_lines(stop) == "many"):
                            continue
                        self.checked["panel state pairs"] = self.checked.get("panel state pairs", 0) + 1
                        # (The next pair shows the state anew: what this one left is left as it is.)
                        if not self.twice_panel_control(state, tool, stop, key, lambda here: True):
                            return False
            # The walk goes on in the panel as its tile opens it.
            if states:
                return self.reopen_tool(where, tool) is not None
        finally:
            self.panel_names[tool] = walked
            self.checked["panel states twice s"] = round(
                self.checked.get("panel states twice s", 0) + time.time() - started, 1)
        return True

    def texts_back(self, here):
        """The quick note's and the prompter's stored texts as the fixture has them, typed back
        into their panels where a press changed them (the quick note's "대본 바꾸기" gives the
        prompter the note, and the question it answers is asked only while the two differ)."""
        for key, tool in (("shelfQuickNote", "quickNote"), ("shelfPrompterScript", "prompter")):
            text = TWICE_TEXTS[key]
            if self.stored(key) == text or not self.reopen_tool(here, tool):
                continue
            editor = self.tab_to(here, lambda s: s["obj"] == f"tool-{tool}-editor", report=False)
            if not editor:
                self.fault(here, f"the {tool} panel shows no editor to put its text back in")
                continue
            self.keys_open()
            self.key("ctrl+a")
            self.type(text)
            deadline = shots.ceiling(5)
            while self.stored(key) != text and time.time() < deadline:
                time.sleep(0.1)  # the store's own pause before it writes, not a wait for a state
            if self.stored(key) != text:
                self.fault(here, f"the stored {key} is not put back: {self.stored(key)!r}")

    def enter_panel_state(self, here, tool, entry, shows):
        """The panel of `tool` opened anew from its tile and put in the state that Return on
        `entry` shows (with the controls named in `shows`); whether it shows."""
        self.texts_back(here)
        if not self.reopen_tool(here, tool):
            return False
        head = lambda s: (s["name"].split(",")[0], s["kind"], s["obj"], s["win"])
        # Tab goes on from where the keyboard came to rest in the panel (told once it painted).
        self.settle_focus()
        if not self.tab_to(here, lambda s: head(s) == head(entry), report=False):
            self.fault(here, f"the panel opened anew shows no {entry['name'] or entry['obj']}")
            return False
        held = self.settle_focus()
        if not held or head(held) != head(entry):
            print(f"  [{self.tag}] {here}: the keyboard moved on from {entry['name']}", flush=True)
            return False
        self.keys_open()
        m = self.mark()
        self.key("Return")
        self.wait(("key-done", "key-held"), m, timeout=3, quiet=True)
        self.focus_told()
        self.keys_open()
        # The state shows once the controls told no longer hold the one pressed (the prompter's
        # reading tells its controls once its moment is over).
        since = m
        while entry["name"] in self.listed_names():
            told = self.wait("focus-stops ", since, timeout=3, quiet=True)
            if not told:
                break
            since = self.lines.index(told, since) + 1
        pages = [l for l in self.lines if l in ("shelf-pages shown", "shelf-pages hidden")]
        if entry["name"] in self.listed_names() and self.shelf_open() and pages and pages[-1] == "shelf-pages hidden":
            # (A state whose controls the keyboard is not yet on, as the prompter's reading, where
            # the panel itself holds it: one Tab has them told.)
            t = self.mark()
            self.key("Tab")
            self.wait("focus-stops ", t, timeout=3, quiet=True)
        names = self.listed_names()
        if shows is None:
            shown = self.t("뒤로", "Back") in names and entry["name"] not in names
            if not shown:
                print(f"  [{self.tag}] {here}: shows no state", flush=True)
            return shown
        if not self.in_tool_panel(tool) or not names & shows:
            self.fault(here, f"Return on {entry['name'] or entry['obj']} does not show the state it showed before")
            return False
        return True

    def settle_focus(self):
        """The control the keyboard rests on: the last told, once no other is told for a while."""
        focus = self.last_focus()
        while True:
            self.drain()
            later = self.next_focus(len(self.lines), timeout=0.6)
            if later is None:
                return focus
            focus = later

    def listed_names(self):
        """The names of the controls the trace last told as taking Tab."""
        self.drain()
        listed = self.last("focus-stops ") or ""
        return {e.split("=", 1)[1] for e in listed[len("focus-stops "):].split("\t") if "=" in e}

    def note_panel_state(self, tool, pressed):
        """After a press that changed the panel: when the panel still shows, with the keyboard in
        it, and shows controls it did not before, notes the state for the walk one press down
        (once for each control pressed)."""
        if not hasattr(self, "panel_states"):
            return
        self.drain()
        told = [l for l in self.lines if l in ("shelf-pages shown", "shelf-pages hidden")]
        held = self.last_focus()
        head = lambda s: (s["name"].split(",")[0], s["kind"], s["obj"], s["win"])
        if not self.shelf_open() or not told or told[-1] != "shelf-pages hidden" or not held or \
                held["win"] != "NotchShelfPanel" or any(head(e) == head(pressed) for e, _ in self.panel_states):
            return
        listed = self.last("focus-stops ") or ""
        names = {entry.split("=", 1)[1] for entry in listed[len("focus-stops "):].split("\t") if "=" in entry}
        # (A panel has its "back" and no page tabs; the pages, told before they say they show, have
        # their tabs.)
        if self.t("뒤로", "Back") in names and self.t("홈", "Home") not in names and \
                len(names - self.panel_names.get(tool, set())) > 1:
            self.panel_states.append((pressed, names))

    def twice_panel_skipped(self, stop):
        name = stop["name"]
        return bool(destructive(stop) or HANDOVER_BUTTON.search(name) or TWICE_PANEL_LEFT.search(name))

    def field_lines(self, stop):
        """"one" or "many": whether Return in the field `stop` presses or types a line break."""
        self.drain()
        for line in reversed(self.lines):
            if line.startswith(f"field-lines {stop['id']} "):
                return line.split(" ")[2]
        return "one"

    def in_tool_panel(self, tool):
        """Whether the panel of `tool` shows with the keyboard in it: a panel over the pages, and
        the controls the keyboard may reach there are the ones its walk met."""
        self.drain()
        told = [l for l in self.lines if l in ("shelf-pages shown", "shelf-pages hidden")]
        held = self.last_focus()
        if not self.shelf_open() or not told or told[-1] != "shelf-pages hidden" or not held or \
                held["win"] != "NotchShelfPanel":
            return False
        listed = self.last("focus-stops ") or ""
        names = {entry.split("=", 1)[1] for entry in listed[len("focus-stops "):].split("\t") if "=" in entry}
        if not names:
            return held.get("in") == f"tool-{tool}" or held["obj"].startswith(f"tool-{tool}-")
        # (One control may tell another name meanwhile: a copy button that says it copied, a picker
        # its new choice. A panel that shows other controls has changed its state.)
        return len(names - self.panel_names.get(tool, set())) <= 1

    def reopen_tool(self, where, tool):
        """The panel of `tool` from its tile, with the keyboard in it; the tile, or None."""
        left = self.mark()
        # (A panel opened from another one goes back to that one first.)
        for _ in range(2):
            self.leave_panel()
        if not self.shelf_open():
            self.reopen_shelf()
        # The pages take presses once they are all the way back and the panel's frame is gone.
        self.drain()
        back = max((i for i, l in enumerate(self.lines) if l == "shelf-pages shown"), default=None)
        if back is not None:
            hidden = self.wait("shelf-panel hidden", back, timeout=shots.STATE_WAIT, quiet=True)
            # The keyboard's place among the pages is settled once the frame is gone, and told once
            # it painted: Tab goes on from there.
            if hidden:
                self.wait("focus ", self.lines.index(hidden, back) + 1, timeout=3, quiet=True)
        self.focus_told()
        if self.shown_page() != "tools" and not self.open_page(self.t("도구", "Tools"), "tools"):
            return None
        tile = self.find_tile(tool)
        if not tile:
            return None
        inside = lambda s: s["win"] == "NotchShelfPanel" and s["id"] != tile["id"]
        for _ in range(3):
            self.keys_open()
            m = self.mark()
            self.key("Return")
            landed = self.landing_or_held(inside, m, "Return")
            if landed and landed != "held":
                break
            if not landed:
                self.fault(where, "Return on its tile does not open it again")
                return None
            # (Held back: the press came within the moment of what the walk did before.)
        else:
            self.fault(where, "Return on its tile is held back, again and again")
            return None
        self.wait("shelf-pages hidden", m, timeout=5)
        self.keys_open()
        return tile

    def landing_or_held(self, test, since, key):
        """After a press of `key` made after line `since`: the first control that then took the
        keyboard and that `test` accepts, or "held" once the app told that it held the press back;
        None when neither comes (as long as the app may take to tell either)."""
        deadline = shots.ceiling(shots.STATE_WAIT)
        i = since
        while True:
            line = self.wait(("focus ", f"key-held {key}"), i, until=deadline, quiet=True)
            if not line:
                return None
            if line.startswith("key-held "):
                return "held"
            stop = parse_focus(line)
            if stop and test(stop):
                return stop
            i = self.lines.index(line, i) + 1

    def twice_panel_control(self, where, tool, stop, key, reopen):
        label = stop["name"] or stop["obj"]
        here = f"twice {key} on {where} › {label}"
        head = lambda s: (s["name"].split(",")[0], s["kind"], s["obj"], s["win"])
        same = lambda s: s["id"] == stop["id"] or head(s) == head(stop)
        got = self.tab_to(here, same, report=False)
        if not got and not self.in_tool_panel(tool) and reopen(here):
            got = self.tab_to(here, same, report=False)
        if not got:
            # (A control the panel took away meanwhile, as a button that shows only in one state.)
            self.checked["panel controls gone"] = self.checked.get("panel controls gone", 0) + 1
            print(f"  [{self.tag}] {here}: gone", flush=True)
            return self.in_tool_panel(tool) or reopen(here)
        before = self.twice_state()
        texts = {k: self.stored(k) for k in TWICE_TEXTS}
        m = self.mark()
        self.press_twice(key)
        held = self.settings_pair_settled(key, m)
        self.focus_told()
        after = self.twice_state()
        self.drain()
        lines = self.lines[m:]
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        self.checked["panel pairs"] = self.checked.get("panel pairs", 0) + 1
        faults = []
        changes = self.stored_changes(m)
        twice = sorted(k for k, n in changes.items() if n > 1 and k not in TWICE_VOLATILE)
        stayed = self.stayed_on(got, self.last_focus(), held, twice, changes)
        if stayed:
            twice = []
        if twice:
            faults.append(f"the second press changed a stored value again: {', '.join(twice)}")
        # No text typed into a field that the first press opened or gave the keyboard to.
        typed = sorted({l.split(" ")[2] for l in lines if l.startswith("field-typed ") and l.split(" ")[1] != got["id"]})
        if typed:
            faults.append(f"the second press typed into {', '.join(typed)}")
        consent = [l for l in lines if l.startswith("consent-changed ")]
        if len(consent) > 1 or (after["consent"] != before["consent"] and not consent):
            faults.append(f"the presses changed the consent {before['consent']} -> {after['consent']}")
        counted = [l for l in lines if l.startswith("store-counts ")]
        if len(counted) > 1:
            faults.append(f"the presses changed what the stores hold twice: {before['counts']} -> {counted}")
        if after["sends"] != before["sends"]:
            faults.append(f"the presses sent {after['sends'] - before['sends']} file(s)")
        if after["opens"] - before["opens"] > 1:
            faults.append(f"the presses handed {after['opens'] - before['opens']} pages to another program, not one")
        # No panel, window, prompt or menu closed again, nor opened again once closed.
        told = [l for l in lines if l in ("shelf-pages shown", "shelf-pages hidden")]
        if "shelf-pages shown" in told and "shelf-pages hidden" in told[told.index("shelf-pages shown"):]:
            faults.append("the second press opened a panel again after the first one closed it")
        shown = [l.split(" ")[1] for l in lines if l.startswith("window-shown ")]
        hidden = [l.split(" ")[1] for l in lines if l.startswith("window-hidden ")]
        again = [w for w in shown if w in hidden]
        if again:
            faults.append(f"the second press closed what the first one opened: {again[0]}")
        popups = sum(1 for l in lines if l.startswith("popup-shown "))
        popups_gone = sum(1 for l in lines if l == "popup-hidden")
        if popups and popups_gone >= popups:
            faults.append("the second press closed the menu or list the first one opened")
        if "shelf-hidden" in lines and any(l.startswith("shelf-shown ") for l in lines[lines.index("shelf-hidden"):]):
            faults.append("the second press brought back the shelf the first one left")
        # The keyboard stays in the shelf, on a control in view (or in what the first press opened).
        open_now = [w for w in shown if w not in hidden and any(l.startswith(f"window-focus {w}") for l in lines)]
        focus = self.last_focus()
        if not open_now and not popups and "shelf-hidden" not in lines:
            if focus is None or focus["win"] != "NotchShelfPanel":
                faults.append(f"the keyboard left the shelf: {'on ' + (focus['name'] or focus['obj']) + ' in ' + focus['win'] if focus else 'on no control'}")
            elif focus["seen"] != "1":
                self.unseen_told.add(focus["id"])
                faults.append(f"the keyboard stands on a control out of view: {focus['name'] or focus['obj']}")
        # A first press that acted (the app's moment began) leaves the second nothing to act on:
        # both reaching a control means the second acted on what the first one showed.
        done = [l for l in lines if l == f"key-done {'Space' if key == 'space' else key}"]
        if "keys-held" in lines and not held and not typed and len(done) > 1 and not stayed:
            faults.append("the second press was taken after the first one acted")
        for f in faults:
            self.fault(here, f + ("" if held else " (the second press was not held back)"))
        if any(l.startswith("field-typed ") for l in lines):
            # (Typed text reaches the disk once the typing stops.)
            self.texts_kept(here, texts)
        return self.twice_panel_put_back(here, tool, got, key, lines, {} if stayed else changes, open_now, popups, m,
                                         reopen)

    def twice_panel_put_back(self, here, tool, got, key, lines, changes, open_now, popups, m, reopen):
        """Undoes the first press of a pair: Escape out of what it opened (a window, a prompt, a
        menu), the settings it went to closed, the panel opened again where it left it, a switch
        pressed once more. False when the panel cannot be brought back."""
        for window in reversed(open_now):
            if window == "settingsWindow":
                self.close_settings()
                continue
            for _ in range(2):
                e = self.mark()
                self.key("Escape")
                if self.wait(f"window-hidden {window}", e, timeout=5, quiet=True):
                    break
            else:
                self.fault(here, f"Escape does not close the {window} the first press opened")
                self.focus_dialog(window)
            self.focus_on(got, e, timeout=5)
        if sum(1 for l in self.lines[m:] if l.startswith("popup-shown ")) > sum(1 for l in self.lines[m:] if l == "popup-hidden"):
            e = self.mark()
            self.key("Escape")
            self.wait("popup-hidden", e, timeout=5, quiet=True)
        if not self.in_tool_panel(tool):
            self.note_panel_state(tool, got)
            return reopen(here)
        if changes and not open_now and not popups:
            # A switch: once more, after the moment, switches it back.
            again = self.last_focus()
            if again and (again["name"], again["kind"], again["obj"]) == (got["name"], got["kind"], got["obj"]):
                self.keys_open()
                e = self.mark()
                self.key(key)
                self.wait(("key-done", "key-held"), e, timeout=3, quiet=True)
                self.keys_open()
        return True

    def twice_save_zone(self, where, stops):
        """Return twice, then Space twice, on the world-clock sheet's "save time zone", with another
        zone chosen (one row down from the clock's own): the first press saves it once and closes
        the sheet, the second opens it no more and saves nothing."""
        clock = next((s for s in stops if CLOCK_BUTTON.search(s["name"])), None)
        if not clock:
            return
        save = self.t("시간대 저장", "Save Time Zone")
        for key in TWICE_KEYS:
            here = f"twice {key} on {where} › {save}"
            got = self.tab_to(here, lambda s: s["obj"] == clock["obj"] and s["kind"] == clock["kind"] and
                              CLOCK_BUTTON.search(s["name"]) is not None)
            if not got or not self.open_sheet(here, got, "worldClockSheet"):
                return
            # From the search field into the zones, and one zone down.
            d = self.mark()
            self.key("Down")
            self.wait_focus(lambda s: s["obj"] == "ShelfWorldClockZones", d, timeout=5)
            self.key("Down")
            button = self.tab_to(here, lambda s: s["obj"] == "ShelfWorldClockConfirm" and s["win"] == "worldClockSheet",
                                 limit=6)
            if not button:
                self.key("Escape")
                return
            m = self.mark()
            self.press_twice(key)
            held = self.settings_pair_settled(key, m)
            self.wait(("shelf-", "focus "), len(self.lines), timeout=0.3, quiet=True)
            lines = self.lines[m:]
            saved = [l for l in lines if l.startswith("defaults-set shelfDashboardWidgets ")]
            reopened = [l for l in lines if l.startswith("window-shown worldClockSheet")]
            closed = any(l.startswith("window-hidden worldClockSheet") for l in lines)
            self.checked["pairs"] = self.checked.get("pairs", 0) + 1
            note = "" if held else " (the second press was not held back)"
            if not saved or not closed:
                self.fault(here, f"the first press did not save the zone and close the sheet{note}")
            if len(set(saved)) > 1:
                self.fault(here, f"the second press saved the clock again{note}")
            if reopened:
                self.fault(here, f"the second press opened the sheet again{note}")
            if not closed or reopened:
                e = self.mark()
                self.key("Escape")
                self.wait("window-hidden worldClockSheet", e, timeout=5, quiet=True)
            self.acted_at = time.time()

    def twice_disconnect_folder(self, where, stops):
        """The usage pane on Codex: Return twice on "disconnect sessions folder" (the fixture has one
        connected) lets the folder go once, and the second press changes no other stored value (a
        switch the keyboard lands on)."""
        group = next((s for s in stops if s["key"].startswith("g") and s["name"] in ("전체", "All")), None)
        if not group:
            return
        here = f"twice Return on {where} › Codex › " + self.t("세션 폴더 연결 해제", "Disconnect Sessions Folder")
        # The choices of providers (the walk's presses on a provider's row may have chosen one).
        got = self.tab_to(here, lambda s: s["key"].startswith("g") and s.get("in") == "pane-usage" and
                          s["name"] in ("전체", "All", "Codex", "Claude", "Antigravity"))
        if not got:
            return
        # Codex is the choice next to "all".
        for _ in range(4):
            if got is None or got["name"] == "Codex":
                break
            e = self.mark()
            self.key("Right" if got["name"] in ("전체", "All") else "Left")
            got = self.wait_focus(lambda s: s["key"].startswith("g"), e, timeout=5)
        button = self.tab_to(here, lambda s: s["obj"] == "codexDisconnectFolder", limit=20)
        if not button:
            return
        self.after_moment()
        m = self.mark()
        self.press_twice("Return")
        held = self.settings_pair_settled("Return", m)
        self.wait("store-counts ", len(self.lines), timeout=0.3, quiet=True)
        lines = self.lines[m:]
        self.acted_at = time.time()
        self.checked["pairs"] = self.checked.get("pairs", 0) + 1
        note = "" if held else " (the second press was not held back)"
        keys = sorted({l.split(" ")[1] for l in lines if l.startswith("defaults-set ")} - {"codexUsageSessionsBookmark"} -
                      set(TWICE_VOLATILE))
        if not any(l.startswith("defaults-set codexUsageSessionsBookmark") for l in lines):
            self.fault(here, f"the first press did not let the folder go{note}")
        if keys:
            self.fault(here, f"the second press changed another stored value: {', '.join(keys)}{note}")
        focus = self.last_focus()
        if not focus or focus["win"] != "settingsWindow" or focus["seen"] != "1" or destructive(focus):
            self.fault(here, f"after the presses the keyboard is not on a control in view that destroys nothing: "
                             f"{(focus['name'] or focus['obj']) if focus else 'none'}")
        # Back to all the providers.
        got = self.tab_to(here, lambda s: s["key"].startswith("g") and s.get("in") == "pane-usage", report=False)
        for _ in range(4):
            if got is None or got["name"] in ("전체", "All"):
                break
            e = self.mark()
            self.key("Left")
            got = self.wait_focus(lambda s: s["key"].startswith("g"), e, timeout=5)

    def settings_pane_shown(self):
        """The settings pane shown last, as the trace told it."""
        line = self.last("settings-pane ") or self.last("settings-painted ")
        return line.split(" ", 1)[1] if line else None

    def settings_pane_back(self, where, pane):
        """From the list of panes, back to `pane` by the arrows."""
        now = self.settings_pane_shown()
        if now not in SETTINGS_PANES or pane not in SETTINGS_PANES or not self.to_pane_list(where):
            return
        step = "Down" if SETTINGS_PANES.index(pane) > SETTINGS_PANES.index(now) else "Up"
        for _ in range(abs(SETTINGS_PANES.index(pane) - SETTINGS_PANES.index(now))):
            e = self.mark()
            self.key(step)
            self.wait("settings-painted", e, timeout=5)
        if self.settings_pane_shown() != pane:
            self.fault(where, f"the pane list does not come back to {pane}")

    def sweep_settings(self):
        m = self.mark()
        self.key("ctrl+comma")
        first = self.wait("settings-painted", m)
        if not first:
            self.fault("settings", "Ctrl+, does not open the settings")
            return
        # The window tells of the control it gives the keyboard to once that one has painted, which
        # can be after its first frame and after it takes keys: the walks start from that line, and
        # no press of theirs takes it for its own.
        self.focus_in("settingsWindow", m)
        # From the first pane on: the list of panes goes to its top with Home.
        if first.split(" ", 1)[1] != "general":
            if self.to_pane_list("settings"):
                mm = self.mark()
                self.key("Home")
                first = self.wait("settings-painted general", mm, timeout=5) or first
        seen = []
        pane = first.split(" ", 1)[1]
        while pane not in seen and len(seen) < 20:
            seen.append(pane)
            where = f"settings pane {pane}"
            stops = self.walk(where) or []
            self.shot(f"settings-{pane}-focus", f"settings {pane} pane with a focused control")
            # (Before the removals, which may take away what these show.)
            if "twice" in self.parts and self.scale == 1:
                self.twice_allow_again(where, stops)
                if self.tag in TWICE_SETTINGS_CONFIGS:
                    self.twice_settings_pane(where, stops)
            self.sweep_settings_sheets(where, stops)
            if "twice" in self.parts and self.scale == 1:
                self.twice_save_zone(where, stops)
                if pane == "usage":
                    self.twice_disconnect_folder(where, stops)
            if "search" in self.parts and self.geocoder is not None:
                self.search_city(where, stops)
            self.check_removals(where, stops)
            if "menus" in self.parts and pane == "general":
                self.show_status_item(where)
            # Back to the list of panes and one down.
            if not self.to_pane_list(where):
                break
            mm = self.mark()
            self.key("Down")
            line = self.wait("settings-painted", mm, timeout=5)
            if not line:
                break
            pane = line.split(" ", 1)[1]
        self.close_settings()
        self.reopen_shelf()


def sweep_one(build, out, tag, save_shots, parts):
    pieces = tag.split("-")
    lang, wm = pieces[0], pieces[1]
    scale = int(pieces[2][1:]) if len(pieces) > 2 else 1
    s = KeySweep(build, out, lang, wm, scale, save_shots, parts)
    print(f"{s.tag}:", flush=True)
    open(os.path.join(out, f"{s.tag}-trace.log"), "w").close()
    started = time.time()
    try:
        s.run()
    except Exception as e:  # a broken walk is a failure, not a crash of the other configurations
        import traceback
        traceback.print_exc()
        s.fault("sweep", repr(e))
    finally:
        s.check_all_in_view()
        s.check_tool_forms()
        s.alike_counted()
        s.drain()
        s.stop()
    print(f"  [{s.tag}] checked in {time.time() - started:.0f} s: " + ", ".join(f"{v} {k}" for k, v in s.checked.items()),
          flush=True)
    return s


class SweepOutcome:
    """What the report needs of a configuration's sweep, brought back from its process."""

    def __init__(self, sweep):
        self.tag, self.faults, self.ended, self.checked = sweep.tag, sweep.faults, sweep.ended, sweep.checked


def sweep_outcome(job):
    return SweepOutcome(sweep_one(*job))


OPEN_FAULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keyboard-open-faults.tsv")


def open_faults():
    """The known, not yet mended faults: (piece of the place, piece of the text) pairs."""
    pairs = []
    with open(OPEN_FAULTS, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#") and "\t" in line:
                place, text = line.split("\t", 1)
                pairs.append((place, text))
    return pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="keyboard-sweep")
    ap.add_argument("--only", default="ko-bare,en-bare,ko-openbox,en-openbox,ko-bare-x2,en-bare-x2,ko-openbox-x2,en-openbox-x2")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--shots", action="store_true")
    # Only some parts besides the shelf's pages (for a quick look at one of them).
    ap.add_argument("--parts", default=",".join(PARTS))
    a = ap.parse_args()
    parts = tuple(p for p in a.parts.split(",") if p)
    os.makedirs(a.out, exist_ok=True)
    tags = a.only.split(",")
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    absent = sorted({shots.LOCALES[t.split("-")[0]] for t in tags
                     if shots.LOCALES[t.split("-")[0]].lower().replace("utf-8", "utf8") not in installed})
    if absent:
        print(f"the locale(s) {', '.join(absent)} are not installed (scripts/setup generates them)", file=sys.stderr)
        sys.exit(1)
    started = time.time()
    # Each configuration in a process of its own: walks in threads of one process spent much of
    # their time handing its one interpreter lock to each other.
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor
    with ProcessPoolExecutor(max_workers=max(1, a.jobs), mp_context=multiprocessing.get_context("fork")) as pool:
        sweeps = list(pool.map(sweep_outcome, [(a.build, a.out, tag, a.shots, parts) for tag in tags]))
    faults = [f for s in sweeps for f in s.faults]
    for s in sweeps:
        if s.ended is not None:
            print(f"[{s.tag}] the app ended while the sweep drove it (status {s.ended})", file=sys.stderr)
            faults.append((s.tag, "sweep", f"the app ended (status {s.ended})"))
        if s.checked["cycles"] == 0:
            print(f"[{s.tag}] walked no Tab cycle", file=sys.stderr)
            faults.append((s.tag, "sweep", "no cycle"))
    with open(os.path.join(a.out, "keyboard-faults.tsv"), "w") as f:
        for tag, where, what in faults:
            f.write(f"{tag}\t{where}\t{what}\n")
    known = open_faults()
    still_open = [f for f in faults if any(p in f[1] and t in f[2] for p, t in known)]
    for tag, where, what in still_open:
        print(f"  [{tag}] open (known, listed in {os.path.basename(OPEN_FAULTS)}) {where}: {what}", file=sys.stderr)
    faults = [f for f in faults if f not in still_open]
    print(f"keyboard sweep: {sum(s.checked['cycles'] for s in sweeps)} Tab cycles walked, "
          f"{sum(s.checked['rings'] for s in sweeps)} rings measured, {sum(s.checked['removals'] for s in sweeps)} "
          f"removals and {sum(s.checked['handovers'] for s in sweeps)} handovers checked in {time.time() - started:.0f} s, "
          f"{len(faults)} fault(s), {len(still_open)} known and open")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
