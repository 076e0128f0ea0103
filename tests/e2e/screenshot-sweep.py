#!/usr/bin/env python3
"""Screenshot sweep of the whole Brevold program, for a person to look at.

Starts the real app from the build tree's bundle on a fresh Xvfb and a session bus of its own, with a
picture as wallpaper and a tray host (trayer), in Korean and in English, on a bare X server and with
xcompmgr, drives the real pointer and keys with xdotool, waits for the app's trace lines
(BREVOLD_TRACE=1) and takes a screenshot of every page, panel, popup, sheet, menu and dialog, at
scale 1 and at scale 2 (QT_SCALE_FACTOR=2 on a screen of twice the pixels), each language under its
own locale (ko_KR.UTF-8, en_US.UTF-8; the sweep stops at once when one is not installed):

    tests/e2e/screenshot-sweep.py [--build build] [--out /work/shots-final] [--only ko-bare,en-comp-x2,...]
                                  [--jobs N] [--check]

Shots land in <out>/<lang>-<bare|comp>[-x2]-<name>.png with a list <out>/shots.tsv (file, what it
shows). A state that never comes is noted and the sweep goes on. One thing is checked: every text
the app paints in a label or button shows whole (the app's "text-cut" trace lines, sent once a cut
has lasted most of a second). Each cut text is listed in <out>/text-cuts.tsv with the shot taken
when it came in, and the sweep then ends with status 1. With --check (the CTest entry
screenshot_sweep_e2e_test) a configuration whose app never came ready or whose shelf never opened
fails as well. --jobs sweeps that many configurations side by side.
"""

import argparse
import json
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Whether the sweep runs on a clock faked by libfaketime (scripts/clock-check, or `faketime ...
# ctest`), which the app it starts must then share.
FAKED_CLOCK = bool(os.environ.get("FAKETIME")) and "libfaketime" in os.environ.get("LD_PRELOAD", "")
if FAKED_CLOCK:
    # With the monotonic clock left real (FAKETIME_DONT_FAKE_MONOTONIC), libfaketime still moves the
    # deadline of an absolute clock_nanosleep on it by the faked offset, and the kernel refuses the
    # time before the epoch it becomes (EINVAL): that is how time.sleep, and subprocess's timed
    # waits through it, sleep. A relative select timeout passes unchanged.
    def _sleep(seconds):
        select.select([], [], [], seconds)
    time.sleep = _sleep

# How many times slower the programs under test run than in the plain build: CTest passes the
# factor a sanitizer build grows its own time limits by (BREVOLD_TEST_TIME_SCALE). Every ceiling on
# a wait for the app's word (two seconds or more) grows by it; a passing run never sits one out.
# The shorter waits are the walk's own moments (a pause that tells nothing more came, the spacing
# of two presses), measured against the app's own clock: they stay as they are.
TIME_SCALE = max(1.0, float(os.environ.get("BREVOLD_TEST_TIME_SCALE") or 1))


def ceiling(seconds):
    """The moment a wait of `seconds` (as long as the plain build may take) gives up."""
    return time.time() + (seconds * TIME_SCALE if seconds >= 2 else seconds)


W, H = 1280, 800
STATE_WAIT = 20.0
# A launch that hands files to the running app ends once the app has taken them; on a loaded
# machine that can take a while (the launcher retries while the app is busy). Only a ceiling.
HANDOVER_WAIT = 180.0 * TIME_SCALE
WALLPAPER_WINDOW = """
import sys, tkinter
root = tkinter.Tk()
root.title("wallpaper")
root.overrideredirect(True)
root.geometry("%dx%d+0+0" % (root.winfo_screenwidth(), root.winfo_screenheight()))
picture = tkinter.PhotoImage(file=sys.argv[1])
tkinter.Label(root, image=picture, borderwidth=0, highlightthickness=0).pack()
root.mainloop()
"""
# The locale each language runs under. They must exist on the machine (scripts/setup makes them):
# without one the C library falls back to "C", and the fonts texts are matched with are not the
# ones a Korean desktop uses.
LOCALES = {"ko": "ko_KR.UTF-8", "en": "en_US.UTF-8"}
TOOLS = ["quickNote", "prompter", "checklist", "mirror", "unitConverter", "translator", "askAI", "map",
         "packingList", "clock", "calendar", "reminders", "shortcuts", "music", "colorPicker"]


class Sweep:
    def __init__(self, build, out, lang, comp, scale=1):
        self.build = os.path.abspath(build)
        self.out = out
        self.lang = lang
        self.comp = comp
        self.scale = scale
        self.tag = f"{lang}-{'comp' if comp else 'bare'}" + (f"-x{scale}" if scale != 1 else "")
        self.cuts = []
        self.cut_seen = 0
        self.home = tempfile.mkdtemp(prefix="brevold-sweep-")
        self.procs = []
        self.lines = []
        # The trace line at which the last key went (see xdo).
        self.key_line = 0
        # The keyboard's changes the app took and told so far (see focus_told).
        self.focus_scan = 0
        self.focus_taken = 0
        self.focus_tell = 0
        self.focus_untold = 0
        self.q = queue.Queue()
        self.shots = []
        self.app = None
        # The app's exit status when it ended while the sweep still drove it (it never quits it).
        self.ended = None
        self.frame = None
        self.ready = False
        self.shelf_seen = False

    # --- processes -----------------------------------------------------------------------------
    def env(self):
        e = dict(os.environ)
        # The language's own locale and nothing that overrides it, as a user's desktop session has.
        for name in list(e):
            if name.startswith("LC_") or name == "LANGUAGE":
                del e[name]
        for d in ("config", "data", "state", "cache", "runtime"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        e.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.home + "/config",
            "XDG_DATA_HOME": self.home + "/data",
            "XDG_STATE_HOME": self.home + "/state",
            "XDG_CACHE_HOME": self.home + "/cache",
            "XDG_RUNTIME_DIR": self.home + "/runtime",
            "BREVOLD_TRACE": "1",
            "QT_QPA_PLATFORM": "xcb",
            "LANG": LOCALES[self.lang],
        })
        if self.scale != 1:
            e["QT_SCALE_FACTOR"] = str(self.scale)
        else:
            e.pop("QT_SCALE_FACTOR", None)
        e.pop("BREVOLD_BUNDLE_PATH", None)
        if FAKED_CLOCK:
            # The app drops libfaketime's variables from its environment as it starts, and
            # libfaketime reads them again every ten seconds: it reads them once, for the run.
            e.setdefault("FAKETIME_CACHE_DURATION", "1000000000")
        if hasattr(self, "display"):
            e["DISPLAY"] = self.display
        if hasattr(self, "bus"):
            e["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return e

    def start_bus(self):
        """A session bus of the sweep's own: a later launch hands its files to the running app over
        it. Without one every launch is a whole app of its own that never ends."""
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(p)
        self.bus = p.stdout.readline().strip()

    def start_x(self):
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{W * self.scale}x{H * self.scale}x24", "-nolisten", "tcp"],
                             pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(r, 1)
            if not c:
                break
            number += c
        os.close(r)
        self.procs.append(p)
        self.display = ":" + number.decode().strip()

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def wallpaper(self):
        pic = os.path.join(self.home, "wallpaper.png")
        subprocess.run(["convert", "-size", f"{W}x{H}", "gradient:#f4c27a-#3a6ea5",
                        "-fill", "#2e8b57", "-draw", "circle 300,600 300,420",
                        "-fill", "#ffffff", "-draw", "rectangle 700,80 1100,300",
                        "-fill", "#c0392b", "-draw", "polygon 900,450 1150,750 650,750",
                        "-resize", f"{W * self.scale}x{H * self.scale}!", pic], check=True)
        # The root window's background, and a window showing the same picture over it: a compositing
        # manager paints the root only from a pixmap property that a plain X server lacks, so under
        # xcompmgr the picture must be a window of its own, as a desktop's is.
        subprocess.run(["display", "-window", "root", pic], env=self.env(), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        # (A plain Tk window: clicks beside the shelf that fall through to it do nothing.)
        self.spawn([sys.executable, "-c", WALLPAPER_WINDOW, pic])
        subprocess.run(["xdotool", "search", "--sync", "--name", "^wallpaper$"], env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def defaults(self, extra=None):
        d = {
            "bvApplicationLanguage": "korean" if self.lang == "ko" else "english",
            "showsMenuBarIcon": True,
            "shelfControlTools": "quickNote,prompter,checklist,mirror,unitConverter,translator,askAI,weather,screenCapture",
        }
        d.update(extra or {})
        path = os.path.join(self.home, "config/app.brevold.Brevold")
        os.makedirs(path, exist_ok=True)
        with open(path + "/defaults.json", "w") as f:
            json.dump(d, f)

    def start_app(self, args=()):
        # The launcher, as a user starts it; on a faked clock the app beside it, which keeps the
        # preloaded clock (the launcher hands the app only the variables of its list).
        program = "brevold-app" if FAKED_CLOCK else "Brevold"
        self.app = subprocess.Popen([self.build + "/Brevold.app/Contents/MacOS/" + program, *args], env=self.env(),
                                    stdout=subprocess.PIPE, stderr=open(os.path.join(self.out, f"{self.tag}-stderr.log"), "a"),
                                    text=True, bufsize=1)
        self.procs.append(self.app)
        threading.Thread(target=self._reader, args=(self.app.stdout,), daemon=True).start()
        self.ready = self.wait("ready") is not None
        return self.ready

    def _reader(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))

    def stop(self):
        if self.app is not None and self.app.poll() is not None and self.ended is None:
            self.ended = self.app.returncode
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    # --- trace ---------------------------------------------------------------------------------
    def drain(self):
        while True:
            try:
                self.lines.append(self.q.get_nowait())
            except queue.Empty:
                return

    def mark(self):
        self.drain()
        return len(self.lines)

    def app_gone(self):
        """True once the app has ended: nothing more will come, so no wait goes on for it."""
        if self.app is None or self.app.poll() is None:
            return False
        if self.ended is None:
            self.ended = self.app.returncode
            print(f"  [{self.tag}] the app ended (status {self.ended})", file=sys.stderr)
        return True

    def wait(self, prefix, since=None, timeout=STATE_WAIT, quiet=False, until=None):
        """The first trace line starting with `prefix` after line index `since` (default: after now),
        waited for `timeout` seconds or until the moment `until` (a ceiling())."""
        start = self.mark() if since is None else since
        deadline = ceiling(timeout) if until is None else until
        i = start
        while True:
            self.drain()
            while i < len(self.lines):
                if self.lines[i].startswith(prefix):
                    return self.lines[i]
                i += 1
            if self.app_gone() and self.q.empty():
                return None
            if time.time() > deadline:
                if not quiet:
                    print(f"  [{self.tag}] no '{prefix}' within {timeout}s", file=sys.stderr)
                return None
            try:
                self.lines.append(self.q.get(timeout=0.1))
            except queue.Empty:
                pass

    def wait_trembling(self, prefix, since, timeout=STATE_WAIT):
        """Like wait, while the pointer trembles a pixel to and fro through the input device, as a
        resting hand does: a drag source answers for the dragged data only to the time of the last
        motion it handled, which the app learns from the device's own motion (a warp is none), so
        a loaded app that asks after the hand came to rest is answered once it moves again."""
        deadline = ceiling(timeout)
        step = 1
        while True:
            line = self.wait(prefix, since, until=min(deadline, time.time() + 1.0), quiet=True)
            if line or (self.app_gone() and self.q.empty()):
                return line
            if time.time() >= deadline:
                print(f"  [{self.tag}] no '{prefix}' within {timeout}s", file=sys.stderr)
                return None
            self.xdo("mousemove_relative", "--", step, 0)
            step = -step

    def wait_button(self, name, since, timeout=STATE_WAIT):
        """The centre of the shelf's button `name` as last painted after line `since` ("shelf-button
        <x> <y> <w> <h> <id> <name>"), once it is painted; None when it never is."""
        deadline = ceiling(timeout)
        while True:
            self.drain()
            for line in reversed(self.lines[since:]):
                p = line.split(" ", 6)
                if line.startswith("shelf-button ") and len(p) == 7 and p[6] == name:
                    return int(p[1]) + int(p[3]) // 2, int(p[2]) + int(p[4]) // 2
            if self.app_gone() and self.q.empty():
                return None
            if time.time() > deadline:
                print(f"  [{self.tag}] no button '{name}' within {timeout}s", file=sys.stderr)
                return None
            try:
                self.lines.append(self.q.get(timeout=0.1))
            except queue.Empty:
                pass

    def last(self, prefix):
        self.drain()
        for line in reversed(self.lines):
            if line.startswith(prefix):
                return line
        return None

    # --- input ---------------------------------------------------------------------------------
    def focus_told(self, timeout=3):
        """Waits until the app has told where the keyboard came to rest after each change it took
        ("focus-taken <n>" as it happens, "focus n=<n> ..." once painted). A landing told after the
        next key went would be taken for that key's. A change that is never told (the keyboard left
        the app before its frame) is waited for once."""
        deadline = ceiling(timeout)
        while True:
            self.drain()
            for line in self.lines[self.focus_scan:]:
                if line.startswith("focus-taken "):
                    self.focus_taken = int(line.split(" ")[1])
                elif line.startswith("focus n="):
                    self.focus_tell = int(line[len("focus n="):line.index(" ", len("focus n="))])
                elif line.startswith("ready "):
                    # (An app started anew counts its changes from one.)
                    self.focus_taken = self.focus_tell = self.focus_untold = 0
            self.focus_scan = len(self.lines)
            if self.focus_tell >= self.focus_taken or self.focus_untold == self.focus_taken:
                return
            if time.time() > deadline or self.app_gone():
                self.focus_untold = self.focus_taken
                return
            try:
                self.lines.append(self.q.get(timeout=0.05))
            except queue.Empty:
                pass

    def xdo(self, *args):
        args = [str(a) for a in args]
        if args[0] == "key":
            # What the app said before the key went belongs to earlier presses, and so does a
            # landing of theirs still to be told: a wait for what the key does starts here.
            self.focus_told()
            self.key_line = self.mark()
        if args[0] == "key" and self.key_sender(args):
            return
        subprocess.run(["xdotool", *args], env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def key_sender(self, args):
        """Presses xdotool's `key` arguments through this display's key sender (key-sender.py, one
        process for the run instead of an xdotool a key); False when it cannot, and nothing was
        pressed."""
        sender = getattr(self, "_key_sender", None)
        if sender is None or sender.poll() is not None:
            sender = subprocess.Popen([sys.executable, os.path.join(HERE, "key-sender.py")], env=self.env(),
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True, bufsize=1)
            self.procs.append(sender)
            self._key_sender = sender
        try:
            sender.stdin.write(" ".join(args) + "\n")
            sender.stdin.flush()
            return sender.stdout.readline().strip() == "ok"
        except (BrokenPipeError, OSError):
            return False

    def px(self, v):
        """Screen pixels of a length in the app's own (logical) pixels, which the trace reports."""
        return int(round(v * self.scale))

    def move(self, x, y):
        self.xdo("mousemove", self.px(x), self.px(y), "mousemove_relative", "--", 1, 0, "mousemove_relative", "--", -1, 0)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.xdo("click", button)

    def keys_open(self, timeout=STATE_WAIT):
        """After a key press that acted, or a window that showed, the app takes no key for a moment
        ("keys-held" ... "keys-open" in its trace): waits until it takes keys again. (The moment is
        the app's: a busy machine can take seconds to show what the press opened and let it pass.)"""
        self.drain()
        seen = getattr(self, "_keys_seen", 0)
        held = getattr(self, "_keys_held", None)
        for i in range(seen, len(self.lines)):
            if self.lines[i] == "keys-held":
                held = i
            elif self.lines[i] == "keys-open":
                held = None
        self._keys_seen = len(self.lines)
        self._keys_held = held
        if held is not None and self.wait("keys-open", held + 1, timeout=timeout, quiet=True):
            self._keys_held = None
            self._keys_seen = held + 1

    def key(self, *keys):
        self.keys_open()
        self.xdo("key", *keys)

    def type(self, text):
        self.keys_open()
        self.xdo("type", "--delay", 30, text)

    def glide(self, a, b, steps=8):
        for i in range(1, steps + 1):
            self.move(a[0] + (b[0] - a[0]) * i // steps, a[1] + (b[1] - a[1]) * i // steps)
            time.sleep(0.015)

    def settle(self, seconds=0.5):
        # Lets a popup's or panel's opening motion end for a picture worth looking at.
        time.sleep(seconds)

    def shot(self, name, what):
        self.settle()
        path = os.path.join(self.out, f"{self.tag}-{name}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.shots.append((os.path.basename(path), what))
        print(f"  {os.path.basename(path)}: {what}", flush=True)
        self.texts_checked()
        self.collect_cuts(os.path.basename(path))

    def texts_checked(self):
        """Waits while the app still has texts to look at again before it says whether they show
        whole ("texts-pending" until "texts-checked"), so the sweep leaves nothing unjudged."""
        self.drain()
        for i in range(len(self.lines) - 1, -1, -1):
            if self.lines[i] == "texts-checked":
                return
            if self.lines[i] == "texts-pending":
                self.wait("texts-checked", i + 1)
                return

    def collect_cuts(self, shot):
        """The texts the app reported cut since the last shot, which this shot shows."""
        self.drain()
        for line in self.lines[self.cut_seen:]:
            if line.startswith("text-cut "):
                self.cuts.append((shot, line[len("text-cut "):]))
                print(f"    [{self.tag}] CUT {line[len('text-cut '):]}", file=sys.stderr, flush=True)
        self.cut_seen = len(self.lines)

    # --- shelf ---------------------------------------------------------------------------------
    def open_shelf(self):
        """Rests the pointer on the notch until the shelf has settled; returns its frame."""
        deadline = ceiling(STATE_WAIT)
        while time.time() < deadline:
            m = self.mark()
            self.glide((W // 2, 300), (W // 2, 0))
            shown = self.wait("shelf-shown", m, timeout=3)
            if shown:
                self.shelf_seen = True
                p = shown.split(" ")
                self.frame = tuple(int(v) for v in p[1:5])
                self.wait("shelf-settled", m)
                return self.frame
            self.move(200, 500)
        return None

    def fx(self, dx, dy):
        return self.frame[0] + dx, self.frame[1] + dy

    def pin(self):
        x, y = self.fx(self.frame[2] // 2 + 123, 28)
        self.click(x, y)

    def tab(self, index, count):
        # The page tabs share the segmented control at the shelf's top left (74..344 of 480).
        left, right = 74, 344
        width = (right - left) / count
        x, y = self.fx(int(left + width * (index + 0.5)), 28)
        self.click(x, y)

    def tiles(self):
        self.drain()
        found = {}
        for line in self.lines:
            p = line.split(" ")
            if line.startswith("tool tile-") and len(p) >= 7:
                found[p[1][5:]] = (p[2], int(p[3]) + int(p[5]) // 2, int(p[4]) + int(p[6]) // 2)
        return found

    def click_part(self, part):
        """Clicks a traced part ("tool <part> <window> x y w h") at its centre."""
        line = self.last(f"tool {part} ")
        if not line:
            print(f"  [{self.tag}] no part {part}", file=sys.stderr)
            return False
        p = line.split(" ")
        self.xdo("mousemove", "--window", p[2], self.px(int(p[3]) + int(p[5]) // 2), self.px(int(p[4]) + int(p[6]) // 2),
                 "click", 1)
        return True

    # --- the sweep -----------------------------------------------------------------------------
    def usage_fixture(self):
        """One Codex rate-limit line and the Claude switch on, so the AI usage page shows."""
        sessions = os.path.join(self.home, "sessions")
        os.makedirs(sessions + "/2026/01/01", exist_ok=True)
        now = int(time.time())
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 120))
        with open(sessions + "/2026/01/01/rollout-a.jsonl", "w") as f:
            f.write(json.dumps({"timestamp": stamp, "type": "event_msg", "payload": {"type": "token_count", "rate_limits": {
                "limit_id": "codex", "primary": {"used_percent": 23.0, "window_minutes": 300, "resets_at": now + 7200},
                "secondary": {"used_percent": 61.0, "window_minutes": 10080, "resets_at": now + 300000}}}}) + "\n")
        st = os.lstat(sessions)
        import base64
        bookmark = json.dumps({"version": 1, "path": sessions, "device": st.st_dev, "inode": st.st_ino, "readOnly": True},
                              separators=(",", ":")).encode()
        return {"claudeQuotaEnabled": True, "codexUsageSessionsBookmark": {"$data": base64.b64encode(bookmark).decode()}}

    def escape_to(self, prefix):
        m = self.mark()
        self.key("Escape")
        return self.wait(prefix, m, timeout=5)

    def run(self):
        self.start_bus()
        self.start_x()
        self.wallpaper()
        self.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "96",
                    "--height", "32", "--SetDockType", "false"])
        if self.comp:
            self.spawn(["xcompmgr"])
            time.sleep(1)
        extra = self.usage_fixture()
        extra.update({
            "lastNotchShelfPage": "dashboard", "shelfAskAIEnabled": True, "shelfMapEnabled": True,
            "shelfPackingListEnabled": True,
            "shelfControlTools": ",".join(TOOLS) + ",screenCapture",
            "shelfDashboardWidgets": "agenda,tray,quickNote,weather,worldClock|6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f|"
                                     "Europe/Paris,clock,reminders,packingList",
        })
        self.defaults(extra)
        files = []
        for name in ("report 1.pdf", "photo.png", "notes.txt", "two\nlines.txt"):
            path = os.path.join(self.home, name)
            with open(path, "w") as f:
                f.write("x\n")
            files.append(path)
        # A real picture, which the file browser previews and offers to convert.
        subprocess.run(["convert", "-size", "160x120", "gradient:#e8a33d-#2e6fb0", files[1]], check=True)
        if not self.start_app():
            print(f"  [{self.tag}] the app never got ready", file=sys.stderr)
            return
        self.sweep_shelf(files)
        self.sweep_tray_menu()
        self.sweep_drop(files[0])
        self.sweep_settings()

    def shelf_open(self):
        self.drain()
        for line in reversed(self.lines):
            if line.startswith("shelf-shown"):
                return True
            if line.startswith("shelf-hidden"):
                return False
        return False

    PAGES = ("dashboard", "tray", "codex", "tools")

    def shown_page(self):
        """The page the shelf painted last, as its trace tells it (None when hidden)."""
        self.drain()
        for line in reversed(self.lines):
            if line.startswith("shelf-hidden"):
                return None
            if line.startswith("shelf-page "):
                return line.split(" ")[1]
            if line.startswith("shelf-shown "):
                return line.split(" ")[5]
        return None

    def page(self, index, count=4):
        """Opens the shelf (pinned) on the page at `index` of the tab bar."""
        name = self.PAGES[index] if count == len(self.PAGES) else None
        for attempt in range(2):
            # A click while the body still changes size may miss: wait for it to rest first. A
            # key that left a panel may have closed the shelf as well, told a moment later.
            self.settle(0.8)
            if not self.shelf_open():
                self.open_shelf()
                self.pin()
                self.settle(0.8)
            if name and self.shown_page() == name:
                break
            m = self.mark()
            self.tab(index, count)
            # The shelf paints the page it was asked for; if it went away instead, it is opened
            # again and asked once more.
            if not name or self.wait("shelf-page " + name, m, timeout=5):
                break
        self.settle(0.6)

    def body_bottom(self, column=None):
        """The last row of the dark body below the shelf's top, read from a screenshot."""
        x = self.frame[0] + (column if column is not None else self.frame[2] - 70)
        out = subprocess.run(["import", "-window", "root", "-crop",
                              f"1x{self.px(self.frame[3])}+{self.px(x)}+{self.px(self.frame[1])}", "txt:-"],
                             env=self.env(), capture_output=True, text=True).stdout
        bottom = 0
        for line in out.splitlines()[1:]:
            try:
                pos, rest = line.split(":", 1)
                y = int(pos.split(",")[1])
                r, g, b = (int(float(v)) for v in rest.split("(", 1)[1].split(")", 1)[0].split(",")[:3])
            except (ValueError, IndexError):
                continue
            if max(r, g, b) < 40:
                bottom = y
            elif y - bottom > 24 * self.scale:
                break
        return self.frame[1] + bottom // self.scale

    def sweep_shelf(self, files):
        if not self.open_shelf():
            print(f"  [{self.tag}] no shelf", file=sys.stderr)
            return
        self.shot("home", "Home page, unpinned, eight widgets (agenda, tray, note, weather, world clock, clock, reminders, packing list)")
        self.pin()
        self.move(W // 2, 700)
        self.shot("home-pinned", "Home page pinned, pointer away")
        self.sweep_home()
        self.add_files(files)
        self.page(1)
        self.shot("files", "Files page with four files in the tray (one name holds a line feed)")
        # The tray's file browser ("보관함" row).
        x, y = self.fx(240, 90)
        m = self.mark()
        self.click(x, y)
        self.wait("files-row", m)
        self.shot("files-browser", "Files page: the tray's file browser")
        self.sweep_save_dialog()
        self.key("Escape")
        m = self.mark()
        self.page(2)
        # The details button where the shelf painted it.
        details = self.wait_button("AI Usage Details" if self.lang == "en" else "AI 사용량 상세 보기", m)
        self.shot("usage", "AI usage page (Codex and Claude)")
        m = self.mark()
        if details:
            self.click(*details)
        else:
            self.click(W // 2 + 125, 73)
        if self.wait("usage-details", m, timeout=8):
            self.shot("usage-details", "AI usage details panel")
            self.key("Escape")
            self.settle()
        self.sweep_tools()
        # The desktop's file dialog, from "파일 선택…" on the Files page.
        self.page(1)
        x, y = self.fx(153, 130)
        m = self.mark()
        self.click(x, y)
        self.wait("window-painted", m, timeout=6)
        self.shot("file-dialog", "file dialog opened from the Files page")
        self.close_dialog("Files to Add to the Tray" if self.lang == "en" else "보관함에 담을 파일")
        self.settle()
        # Unpin, leave and let it close.
        if not self.shelf_open():
            self.open_shelf()
        else:
            self.pin()
        m = self.mark()
        self.glide((W // 2, 100), (W // 2, 700))
        self.wait("shelf-hidden", m, timeout=8)

    def add_files(self, files):
        """A second launch with --add-files: it hands the files to the running app and ends once the
        app has taken them. Its end is the state waited for, with one generous ceiling; a launch
        that never ends is noted and stopped, and the sweep goes on."""
        launch = subprocess.Popen([self.build + "/Brevold.app/Contents/MacOS/Brevold", "--add-files", *files],
                                  env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            _, err = launch.communicate(timeout=HANDOVER_WAIT)
            if launch.returncode != 0:
                print(f"  [{self.tag}] --add-files ended with {launch.returncode}: {err.strip()}", file=sys.stderr)
        except subprocess.TimeoutExpired:
            print(f"  [{self.tag}] --add-files did not end within {HANDOVER_WAIT}s", file=sys.stderr)
            launch.kill()
            launch.wait()

    def close_dialog(self, title):
        """Escape to a dialog: with no window manager to hand it the keyboard, it is given the
        focus first."""
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$", "windowfocus", "--sync"],
                       env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.key("Escape")

    def sweep_save_dialog(self):
        """Qt's own save dialog: a JPEG copy of the tray's picture, from its preview's convert menu."""
        self.drain()
        row = next((line.split(" ") for line in reversed(self.lines)
                    if line.startswith("files-row ") and line.endswith(" photo.png")), None)
        if not row:
            print(f"  [{self.tag}] no picture in the file browser", file=sys.stderr)
            return
        m = self.mark()
        self.click(int(row[2]), int(row[3]))  # its preview (the eye)
        convert = self.wait("files-convert", m)
        if not convert:
            return
        self.shot("files-preview", "file browser: the picture's preview with its convert button")
        p = convert.split(" ")
        m = self.mark()
        self.click(int(p[1]), int(p[2]))
        menu = self.wait("window-shown convertMenu", m)
        if not menu:
            return
        self.shot("files-convert-menu", "file browser: the convert menu (PNG, JPEG with a white background)")
        x, y, w, h = (int(v) for v in menu.split(" ")[2:6])
        m = self.mark()
        self.click(x + w // 2, y + h * 3 // 4)  # the second entry, JPEG
        if not self.wait("window-painted imageSaveDialog", m):
            return
        self.shot("files-save-dialog", "Qt's own save dialog for a converted copy (its texts in the app's language)")
        m = self.mark()
        self.close_dialog("Save Converted Image Copy" if self.lang == "en" else "변환한 이미지 사본 저장")
        self.wait("window-hidden imageSaveDialog", m)

    def sweep_home(self):
        # Widget editing: the tiles show their remove buttons, a click on a tile opens its menu.
        self.click(self.frame[0] + 380, self.body_bottom() - 26)
        self.shot("home-edit", "Home page: widget editing")
        x, y = self.fx(150, 95)
        self.click(x, y)
        self.shot("home-tile-menu", "Home: a tile's menu in widget editing (agenda tile)")
        self.key("Escape")
        self.settle()
        # The world clock's menu, then its first item "시간대 변경": the world-clock picker.
        x, y = self.fx(110, 200)
        self.click(x, y)
        self.shot("home-worldclock-menu", "Home: the world clock tile's menu in widget editing")
        self.key("Down")
        self.key("Return")
        self.settle(1.0)
        self.shot("worldclock-picker", "world-clock picker (time zone change)")
        self.type("Seoul" if self.lang == "en" else "서울")
        self.shot("worldclock-picker-search", "world-clock picker with a search typed")
        self.key("Escape")
        self.settle()
        if self.shelf_open():
            x, y = self.fx(380, self.body_bottom() - 26)
            self.click(x, y)  # editing done
            self.settle()

    def sweep_tools(self):
        for tool in TOOLS:
            self.page(3)
            tiles = self.tiles()
            if tool not in tiles:
                print(f"  [{self.tag}] no tile {tool}", file=sys.stderr)
                continue
            m = self.mark()
            win, x, y = tiles[tool]
            self.xdo("mousemove", "--window", win, self.px(x), self.px(y), "click", 1)
            self.wait("tool tool-", m, timeout=4)
            self.shot(f"tool-{tool}", f"Tools: {tool} panel")
            if tool == "unitConverter":
                for part in ("from", "to"):
                    if self.click_part(f"tool-unitConverter-{part}"):
                        self.shot(f"tool-unitConverter-{part}-list", f"Tools: converter with its '{part}' unit list open")
                        self.key("Escape")
                        self.settle()
            self.key("Escape")
            self.settle()
        self.page(3)
        x, y = self.fx(240, 75)
        self.click(x, y)
        self.type("memo" if self.lang == "en" else "메")
        self.shot("tools-finder", "Tools page: finder with a word typed")
        self.key("Escape")
        self.page(3)
        self.click(self.frame[0] + 400, self.body_bottom() - 26)
        self.shot("tools-edit", "Tools page: tool editing")
        self.key("Escape")
        self.settle()

    def sweep_tray_menu(self):
        ids = subprocess.run(["xdotool", "search", "--pid", str(self.app.pid)], env=self.env(), capture_output=True,
                             text=True).stdout.split()
        for wid in ids:
            g = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self.env(), capture_output=True,
                               text=True).stdout
            v = dict(line.split("=", 1) for line in g.split() if "=" in line)
            if 4 < int(v.get("WIDTH", 0)) <= 64 * self.scale and int(v.get("Y", 0)) > H * self.scale // 2:
                m = self.mark()
                self.click((int(v["X"]) + int(v["WIDTH"]) // 2) / self.scale, (int(v["Y"]) + int(v["HEIGHT"]) // 2) / self.scale)
                self.wait("menu-open", m, timeout=6)
                self.shot("tray-menu", "tray icon menu")
                self.key("Escape")
                self.settle()
                return
        print(f"  [{self.tag}] no tray icon", file=sys.stderr)

    def sweep_drop(self, file):
        """The drop panel while a file from another window is dragged towards the notch."""
        source = subprocess.Popen([self.build + "/tests/drag_source_window", "100", "400", file], env=self.env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(source)
        if "ready" not in source.stdout.readline():
            return
        # The app watches drags once its launch's first frame is out.
        if not self.wait("drag watching", 0):
            return
        self.move(200, 460)
        self.xdo("mousedown", 1)
        m = self.mark()
        self.glide((200, 460), (260, 440), 6)
        drop = self.wait_trembling("drop-shown", m)
        if drop:
            p = drop.split(" ")
            x, y, w, h = (int(v) for v in p[1:5])
            self.shot("drop-panel", "drop panel while a file is dragged from another window")
            self.glide((260, 440), (W // 2, y + h - 45), 10)
            self.shot("drop-panel-over", "drop panel with the dragged file over its capsule")
        # Released far from the notch: the drag ends with nothing dropped.
        self.glide((W // 2, 60), (200, 700), 8)
        self.xdo("mouseup", 1)
        self.settle()

    def sweep_settings(self):
        if not self.open_shelf():
            return
        m = self.mark()
        x, y = self.fx(self.frame[2] // 2 + 155, 28)
        self.click(x, y)
        first = self.wait("settings-painted", m)
        if not first:
            return
        seen = []
        pane = first.split(" ", 1)[1]
        for _ in range(16):
            if pane in seen:
                break
            seen.append(pane)
            self.move(W // 2, 500)
            self.shot(f"settings-{pane}", f"settings window: {pane} pane")
            m = self.mark()
            self.key("Down")
            line = self.wait("settings-painted", m, timeout=5)
            if not line:
                break
            pane = line.split(" ", 1)[1]


def sweep_one(build, out, tag, lock):
    """One configuration from start to end; its shots are listed as it ends."""
    parts = tag.split("-")
    lang, mode = parts[0], parts[1]
    scale = int(parts[2][1:]) if len(parts) > 2 else 1
    s = Sweep(build, out, lang, mode == "comp", scale)
    print(f"{s.tag}:")
    try:
        s.run()
    finally:
        s.stop()
        # Cuts reported after the last shot belong to no picture but count all the same.
        s.collect_cuts("-")
        with lock, open(os.path.join(out, "shots.tsv"), "a") as f:
            for name, what in s.shots:
                f.write(f"{name}\t{what}\n")
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="/work/shots-final")
    ap.add_argument("--only", default="ko-bare,ko-comp,en-bare,en-comp,ko-bare-x2,ko-comp-x2,en-bare-x2,en-comp-x2")
    # Configurations swept at once, each on its own X server and bus: a sweep mostly waits for the
    # app, so a few side by side take little more time than one.
    ap.add_argument("--jobs", type=int, default=1)
    # As a test: a configuration whose app never came ready or whose shelf never opened fails too,
    # so that a sweep that saw nothing does not pass.
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    tags = a.only.split(",")
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    absent = sorted({LOCALES[t.split("-")[0]] for t in tags
                     if LOCALES[t.split("-")[0]].lower().replace("utf-8", "utf8") not in installed})
    if absent:
        print(f"the locale(s) {', '.join(absent)} are not installed (scripts/setup generates them)", file=sys.stderr)
        sys.exit(1)
    lock = threading.Lock()
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        sweeps = list(pool.map(lambda tag: sweep_one(a.build, a.out, tag, lock), tags))
    cuts = [cut for s in sweeps for cut in s.cuts]
    with open(os.path.join(a.out, "text-cuts.tsv"), "a") as f:
        for shot, what in cuts:
            f.write(f"{shot}\t{what}\n")
    failed = False
    if cuts:
        print(f"{len(cuts)} text(s) shown cut; see {os.path.join(a.out, 'text-cuts.tsv')}", file=sys.stderr)
        failed = True
    for s in sweeps:
        if s.ended is not None:
            print(f"[{s.tag}] the app ended while the sweep drove it (status {s.ended})", file=sys.stderr)
            failed = True
    if a.check:
        for s in sweeps:
            if not s.ready or not s.shelf_seen:
                print(f"[{s.tag}] the app never {'came ready' if not s.ready else 'opened its shelf'}", file=sys.stderr)
                failed = True
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
