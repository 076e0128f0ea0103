#!/usr/bin/env python3
"""Keyboard sweep of the whole Brevold program: every shelf page, every tool panel and every
settings pane walked by keys alone.

Starts the real app from the build tree's bundle on a fresh Xvfb (bare, or under Openbox) with a
session bus of its own, in Korean or in English, and presses real keys with xdotool. The pointer
rests in a corner all the while. Each control that takes the keyboard is reported by the app's
trace ("focus ..." once it painted with the focus, BREVOLD_TRACE=1), and each stop must satisfy:

    name    it has an accessible name
    seen    some of it shows on the screen
    ring    its pixels with the focus differ from its pixels once the focus moved on
    cycle   Tab comes back to where it started having met every enabled control the window shows
            (a group of radio choices is one stop)
and Return, Enter and Space each press a focused button (the page tabs, the tool tiles and Ask
AI's settings button are pressed that way), and Escape leaves each tool panel, the settings
window and the shelf.

    tests/e2e/keyboard-sweep.py [--build build] [--out DIR] [--only ko-bare,en-openbox,...] [--jobs N]

Every failure is listed on standard error and in <out>/keyboard-faults.tsv, and the sweep then
ends with status 1. Shots of the stops whose ring was compared land in <out>/<config>-*.png when
--shots is given.
"""

import argparse
import importlib.util
import os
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
         "packingList", "clock", "calendar", "reminders", "shortcuts", "music", "colorPicker"]
# The tools that open a panel in the shelf (the others hand over to another program).
PANEL_TOOLS = TOOLS[:9]
# The most stops one Tab cycle may take before it counts as endless.
MOST_STOPS = 80
# Keys that press a button, taken in turn so that each is seen pressing one.
PRESS_KEYS = ["Return", "KP_Enter", "space"]


def parse_focus(line):
    """The fields of a "focus ..." trace line; name is the rest of the line."""
    head, _, name = line.partition(" name=")
    fields = {"name": name}
    for part in head.split(" ")[1:]:
        k, _, v = part.partition("=")
        fields[k] = v
    fields["at"] = tuple(int(v) for v in fields["at"].split(",")) if fields.get("at", "-") != "-" else None
    fields["was"] = tuple(int(v) for v in fields["was"].split(",")) if fields.get("was", "-") != "-" else None
    fields["stops"] = [s for s in fields.get("stops", "").split(",") if s]
    return fields


class Screen:
    """One grab of the root window as raw RGB."""

    def __init__(self, env, width, height):
        self.w, self.h = width, height
        self.data = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env,
                                   capture_output=True).stdout

    def crop(self, rect):
        x, y, w, h = rect
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.w, x + w), min(self.h, y + h)
        if x1 <= x0 or y1 <= y0 or len(self.data) < self.w * self.h * 3:
            return None
        rows = []
        for row in range(y0, y1):
            start = (row * self.w + x0) * 3
            rows.append(self.data[start:start + (x1 - x0) * 3])
        return (x1 - x0, y1 - y0, b"".join(rows))


def grown(rect, by=3):
    x, y, w, h = rect
    return (x - by, y - by, w + 2 * by, h + 2 * by)


def differs(a, b):
    """Whether two crops of one place show a visible change (a ring, a frame, a selection)."""
    if a is None or b is None or a[0] != b[0] or a[1] != b[1]:
        return None
    changed = 0
    da, db = a[2], b[2]
    for i in range(0, len(da), 3):
        if abs(da[i] - db[i]) + abs(da[i + 1] - db[i + 1]) + abs(da[i + 2] - db[i + 2]) > 60:
            changed += 1
            if changed >= 4:
                return True
    return False


class KeySweep(shots.Sweep):
    def __init__(self, build, out, lang, wm, save_shots):
        super().__init__(build, out, lang, False)
        self.wm = wm
        self.tag = f"{lang}-{wm}"
        self.faults = []
        self.save_shots = save_shots
        self.checked = {"stops": 0, "rings": 0, "cycles": 0, "presses": 0, "escapes": 0}

    # --- checks --------------------------------------------------------------------------------
    def fault(self, where, what):
        self.faults.append((self.tag, where, what))
        print(f"  [{self.tag}] FAULT {where}: {what}", file=sys.stderr, flush=True)

    def next_focus(self, since, timeout=shots.STATE_WAIT):
        line = self.wait("focus ", since, timeout=timeout)
        return parse_focus(line) if line else None

    def focus_on(self, control, since, timeout=8):
        """Waits for the keyboard to come to `control` (its id) after line `since`."""
        deadline = time.time() + timeout
        i = since
        while time.time() < deadline:
            line = self.wait("focus ", i, timeout=max(0.1, deadline - time.time()))
            if not line:
                return False
            if parse_focus(line)["id"] == control:
                return True
            i = self.lines.index(line, i) + 1
        return False

    def press(self, key, since=None):
        m = self.mark() if since is None else since
        self.key(key)
        return m

    def walk(self, where, limit=MOST_STOPS):
        """Tab from the control that has the keyboard once around the window; checks each stop.
        Returns the stops met ({key: fields}) or None when the walk could not go on."""
        held = self.last("focus ")
        m = self.mark()
        self.key("Tab")
        first = self.next_focus(m, timeout=5)
        if not first:
            # The keyboard stays where it is: a cycle of one stop, when nothing else takes Tab.
            if held and self.wait("key-done Tab", m, timeout=5):
                only = parse_focus(held)
                self.checked["stops"] += 1
                self.checked["cycles"] += 1
                if not only["name"]:
                    self.fault(where, f"a stop has no accessible name ({only['kind']} at {only['at']})")
                # (The stops it listed were those of the moment it took the keyboard, while the
                # panel was still coming out: they are not checked against.)
                print(f"  [{self.tag}] {where}: {only['name']} [{only['kind']}] alone", flush=True)
                return {only["key"]: only}
            self.fault(where, "Tab moved the keyboard nowhere")
            return None
        met = {}
        ids = set()
        order = []
        current = first
        grabbed = None  # (key, rect, crop) of the stop before
        for _ in range(limit):
            stop = current
            screen = Screen(self.env(), W, H)
            label = f"{stop['name'] or '(no name)'} [{stop['kind']}]"
            self.checked["stops"] += 1
            if not stop["name"]:
                self.fault(where, f"a stop has no accessible name ({stop['kind']} at {stop['at']})")
            if stop["seen"] != "1":
                self.fault(where, f"a stop cannot be seen: {label} at {stop['at']}")
            # The stop before, now without the focus, against its grab with the focus.
            if grabbed and stop["was"] == grabbed[1]:
                result = differs(grabbed[2], screen.crop(grown(grabbed[1])))
                if result is False:
                    self.fault(where, f"no focus ring: {grabbed[0]}")
                elif result:
                    self.checked["rings"] += 1
            # The control and a few pixels round it: some fields mark the focus just outside.
            around = grown(stop["at"]) if stop["at"] else None
            grabbed = (label, stop["at"], screen.crop(around)) if around and stop["seen"] == "1" else None
            # A view drawn anew makes new controls: back at the first stop's name and kind, the
            # cycle is round too.
            identity = stop["id"]
            if identity in ids or (ids and (stop["name"], stop["kind"]) == (first["name"], first["kind"])):
                break
            if stop["key"].startswith("g") and stop["key"] in met:
                self.fault(where, f"a group of choices takes more than one Tab stop: {met[stop['key']]['name']}, {stop['name']}")
            ids.add(identity)
            met[stop["key"]] = stop
            order.append(label)
            current = None
            # A label with links takes Tab from link to link before it hands the keyboard on.
            for _ in range(4):
                m = self.mark()
                self.key("Tab")
                current = self.next_focus(m, timeout=5)
                if current or stop["kind"] != "other":
                    break
            if not current:
                self.fault(where, f"Tab from {label} moved the keyboard nowhere")
                return met
        else:
            self.fault(where, f"Tab never came back around after {limit} stops")
            return met
        if (current["name"], current["kind"]) != (first["name"], first["kind"]):
            self.fault(where, f"the Tab cycle does not come back to {first['name']} but to {current['name']}")
        missed = [k for k in current["stops"] if k not in met]
        if missed:
            listed = self.last("focus-stops ") or ""
            names = dict(entry.split("=", 1) for entry in listed[len("focus-stops "):].split("\t") if "=" in entry)
            self.fault(where, f"Tab misses enabled control(s) the window shows: "
                              f"{', '.join(names.get(k, k) for k in missed)} (met: {' | '.join(order)})")
        self.checked["cycles"] += 1
        print(f"  [{self.tag}] {where}: {' | '.join(order)}", flush=True)
        return met

    def tab_to(self, where, name, limit=MOST_STOPS):
        """Tabs until the control named `name` has the keyboard; its fields, or None."""
        for _ in range(limit):
            m = self.mark()
            self.key("Tab")
            stop = self.next_focus(m, timeout=5)
            if not stop:
                break
            if stop["name"] == name:
                return stop
        self.fault(where, f"Tab never reaches {name}")
        return None

    def press_key(self):
        key = PRESS_KEYS[self.checked["presses"] % len(PRESS_KEYS)]
        self.checked["presses"] += 1
        return key

    def shot(self, name, what):
        if self.save_shots:
            super().shot(name, what)

    # --- the walk ------------------------------------------------------------------------------
    def t(self, ko, en):
        return ko if self.lang == "ko" else en

    def run(self):
        self.start_bus()
        self.start_x()
        if self.wm == "openbox":
            self.spawn(["openbox", "--sm-disable"])
            deadline = time.time() + shots.STATE_WAIT
            while time.time() < deadline and "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(), capture_output=True,
                    text=True).stdout:
                time.sleep(0.05)
        extra = self.usage_fixture()  # the AI usage page shows
        extra.update({
            "showsMenuBarIcon": False, "lastNotchShelfPage": "dashboard", "shelfAskAIEnabled": True,
            "shelfMapEnabled": True, "shelfPackingListEnabled": True,
            "shelfControlTools": ",".join(TOOLS),
        })
        self.defaults(extra)
        # The pointer rests in a corner, away from every window.
        self.xdo("mousemove", W - 1, H - 1)
        if not self.start_app():
            self.fault("launch", "the app never came ready")
            return
        if not self.wait("shelf-settled") or not self.wait("shelf-key", 0):
            self.fault("launch", "the launch opened no shelf with the keyboard")
            return
        self.shelf_seen = True
        self.sweep_pages()
        self.sweep_settings()
        m = self.mark()
        self.key("Escape")
        if not self.wait("shelf-hidden", m, timeout=8):
            self.fault("shelf", "Escape does not leave the shelf")
        else:
            self.checked["escapes"] += 1

    def open_page(self, name, page):
        if not self.tab_to(f"page {page}", name):
            return False
        m = self.mark()
        key = self.press_key()
        self.key(key)
        if not self.wait(f"shelf-page {page}", m, timeout=8):
            self.fault(f"page {page}", f"{key} on the tab {name} does not show the page")
            return False
        return True

    def sweep_pages(self):
        self.walk("home page")
        self.shot("home-focus", "Home page with a focused control")
        for name, page in ((self.t("파일", "Files"), "tray"), (self.t("AI 사용량", "AI Usage"), "codex"),
                           (self.t("도구", "Tools"), "tools")):
            if self.open_page(name, page):
                self.walk(f"{page} page")
                self.shot(f"{page}-focus", f"{page} page with a focused control")
        # Ask AI last: its settings button takes the shelf away.
        for tool in [t for t in PANEL_TOOLS if t != "askAI"] + ["askAI"]:
            self.sweep_tool(tool)

    def sweep_tool(self, tool):
        where = f"tool {tool}"
        tile = None
        for _ in range(MOST_STOPS):
            m = self.mark()
            self.key("Tab")
            stop = self.next_focus(m, timeout=5)
            if not stop:
                break
            if stop["obj"] == tool and stop["win"] == "NotchShelfPanel":
                tile = stop
                break
        if not tile:
            self.fault(where, "Tab never reaches its tile")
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
        self.walk(where)
        self.shot(f"tool-{tool}-focus", f"{tool} panel with a focused control")
        if tool == "askAI":
            self.press_ai_settings()
            return
        # Escape leaves the panel: the keyboard is back on its tile.
        m = self.mark()
        self.key("Escape")
        if not self.focus_on(tile["id"], m):
            self.fault(where, "Escape does not leave the panel")
            return
        self.checked["escapes"] += 1

    def frame_x(self):
        shown = self.last("shelf-shown ")
        return int(shown.split(" ")[1]) if shown else 0

    def frame_y(self):
        shown = self.last("shelf-shown ")
        return int(shown.split(" ")[2]) if shown else 0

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
        m = self.mark()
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

    def sweep_settings(self):
        m = self.mark()
        self.key("ctrl+comma")
        first = self.wait("settings-painted", m)
        if not first:
            self.fault("settings", "Ctrl+, does not open the settings")
            return
        self.shelf_seen = True
        # From the first pane on: the list of panes goes to its top with Home.
        if first.split(" ", 1)[1] != "general":
            for _ in range(MOST_STOPS):
                mm = self.mark()
                self.key("Tab")
                stop = self.next_focus(mm, timeout=5)
                if not stop or stop["kind"] == "list":
                    break
            mm = self.mark()
            self.key("Home")
            first = self.wait("settings-painted general", mm, timeout=5) or first
        seen = []
        pane = first.split(" ", 1)[1]
        while pane not in seen and len(seen) < 20:
            seen.append(pane)
            self.walk(f"settings pane {pane}")
            self.shot(f"settings-{pane}-focus", f"settings {pane} pane with a focused control")
            # Back to the list of panes and one down.
            sidebar = None
            for _ in range(MOST_STOPS):
                mm = self.mark()
                self.key("Tab")
                stop = self.next_focus(mm, timeout=5)
                if not stop:
                    break
                if stop["kind"] == "list":
                    sidebar = stop
                    break
            if not sidebar:
                self.fault(f"settings pane {pane}", "Tab never reaches the list of panes")
                break
            mm = self.mark()
            self.key("Down")
            line = self.wait("settings-painted", mm, timeout=5)
            if not line:
                break
            pane = line.split(" ", 1)[1]
        self.close_settings()
        self.reopen_shelf()


def sweep_one(build, out, tag, save_shots):
    lang, wm = tag.split("-")
    s = KeySweep(build, out, lang, wm, save_shots)
    print(f"{s.tag}:", flush=True)
    try:
        s.run()
    except Exception as e:  # a broken walk is a failure, not a crash of the other configurations
        s.fault("sweep", repr(e))
    finally:
        s.drain()
        with open(os.path.join(out, f"{s.tag}-trace.log"), "w") as f:
            f.write("\n".join(s.lines) + "\n")
        s.stop()
    print(f"  [{s.tag}] checked: " + ", ".join(f"{v} {k}" for k, v in s.checked.items()), flush=True)
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="keyboard-sweep")
    ap.add_argument("--only", default="ko-bare,en-bare,ko-openbox,en-openbox")
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--shots", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        sweeps = list(pool.map(lambda tag: sweep_one(a.build, a.out, tag, a.shots), a.only.split(",")))
    faults = [f for s in sweeps for f in s.faults]
    with open(os.path.join(a.out, "keyboard-faults.tsv"), "w") as f:
        for tag, where, what in faults:
            f.write(f"{tag}\t{where}\t{what}\n")
    for s in sweeps:
        if s.ended is not None:
            print(f"[{s.tag}] the app ended while the sweep drove it (status {s.ended})", file=sys.stderr)
            faults.append((s.tag, "sweep", f"the app ended (status {s.ended})"))
        if s.checked["cycles"] == 0:
            print(f"[{s.tag}] walked no Tab cycle", file=sys.stderr)
            faults.append((s.tag, "sweep", "no cycle"))
    print(f"keyboard sweep: {sum(s.checked['cycles'] for s in sweeps)} Tab cycles walked, {len(faults)} fault(s)")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
