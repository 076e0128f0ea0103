#!/usr/bin/env python3
"""Keys pressed while the shelf goes back from a panel to its pages.

Starts the real app from the build tree's bundle on a fresh Xvfb (bare and under Openbox, in
English and in Korean), puts a few files in the tray and opens the tray's file browser by
keyboard from the Files page ("Open Tray"). Then Escape and one or more Tabs are pressed at once,
as a quick hand does: the pages are still coming back while the Tabs arrive. Once the panel's
frame has gone (the pages are all the way back), one more Tab is pressed: the keyboard must go on
from the control the browser was opened from, as many stops further as Tabs were pressed, and not
be taken back to that control when the pages come to rest.

    tests/e2e/keyboard-panel-return.py [--build build] [--out DIR] [--only en-bare,ko-openbox]

Every failure is listed on standard error and the script ends with status 1.
"""

import argparse
import importlib.util
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_module = importlib.util.spec_from_file_location("keyboard_sweep", os.path.join(HERE, "keyboard-sweep.py"))
sweep = importlib.util.module_from_spec(_module)
_module.loader.exec_module(sweep)
shots = sweep.shots

# The Files page's stops in Tab order from the control that opens the browser.
FILES_PAGE = {"en": ["Open Tray", "Choose Files", "Add Copied Files", "Home", "Files"],
              "ko": ["보관함 열기", "파일 선택", "복사한 파일 담기", "홈", "파일"]}
# The keys pressed at once in the browser, and how many stops past "Open Tray" they move.
CASES = [
    (("Escape", "Tab"), 1),
    (("Escape", "Tab", "Tab"), 2),
    (("Escape",), 0),
]
ROUNDS = 2


class PanelReturn(sweep.KeySweep):
    passed = 0

    def fixture_files(self):
        folder = os.path.join(self.home, "tray files")
        os.makedirs(folder, exist_ok=True)
        paths = []
        for n in range(3):
            path = os.path.join(folder, f"note {n}.txt")
            with open(path, "w") as f:
                f.write("x\n")
            paths.append(path)
        return paths

    def run(self):
        self.start_desktop()
        extra = self.usage_fixture()
        extra.update({"showsMenuBarIcon": False, "lastNotchShelfPage": "tray"})
        self.defaults(extra)
        files = self.fixture_files()
        self.xdo("mousemove", sweep.W * self.scale - 1, sweep.H * self.scale - 1)
        if not self.start_app():
            self.fault("launch", "the app never came ready")
            return
        if not self.wait("shelf-settled") or not self.wait("shelf-key", 0):
            self.fault("launch", "the launch opened no shelf with the keyboard")
            return
        m = self.mark()
        self.add_files(files)
        if not self.wait("store-counts tray=%d " % len(files), m, timeout=shots.STATE_WAIT):
            self.fault("launch", "the tray never holds the files")
            return
        if not self.shelf_open():
            self.reopen_shelf()
        order = FILES_PAGE[self.lang]
        for keys, moved in CASES * ROUNDS:
            where = " ".join(keys)
            if not self.open_browser_from(order[0]):
                self.fault(where, f"{order[0]} opens no file browser with the keyboard in it")
                return
            pressed = self.mark()
            self.key(*keys)
            if not self.wait("shelf-panel hidden", pressed, timeout=shots.STATE_WAIT):
                self.fault(where, "the pages never come all the way back")
                return
            expected = order[moved + 1]
            self.key("Tab")
            now = self.landing_of_tabs(pressed, keys.count("Tab") + 1)
            self.checked["presses"] += 1
            if not now or now["name"] != expected:
                self.fault(where, f"after {where} and, once the pages are back, Tab, the keyboard is on "
                                  f"{now['name'] if now else 'no control'}, not on {expected}")
            else:
                self.passed += 1
            print(f"  [{self.tag}] {where} + Tab: {now['name'] if now else '-'}", flush=True)

    def landing_of_tabs(self, m, tabs):
        """The control the keyboard rests on once the `tabs` Tabs pressed since line `m` are handled:
        the last the shelf gave it to before the last Tab's end, told again once it painted with the
        focus. (On a loaded machine the pages tell of the focus they gave as they came back well
        after the keys, and of the last Tab's control later still: the lines, not a quiet moment,
        say which.)"""
        end = None
        i = m
        for _ in range(tabs):
            done = self.wait("key-done Tab", i, timeout=shots.STATE_WAIT)
            if not done:
                return None
            end = self.lines.index(done, i)
            i = end + 1
        given = [j for j in range(m, end) if self.lines[j].startswith("shelf-focus ")]
        if not given:
            return None
        # Its own line, once it painted with the focus, follows the moment the shelf gave it.
        target = self.lines[given[-1]][len("shelf-focus "):]
        i = given[-1]
        while True:
            line = self.wait("focus ", i, timeout=shots.STATE_WAIT)
            if not line:
                return None
            i = self.lines.index(line, i) + 1
            focus = sweep.parse_focus(line)
            if focus["name"] == target:
                break
        # And it stays there: a key that moves nothing, once handled, finds the keyboard where it was.
        m = self.mark()
        self.key("F12")
        done = self.wait("key-done F12", m, timeout=shots.STATE_WAIT)
        if not done:
            return None
        moved = [line for line in self.lines[end:self.lines.index(done, m)] if line.startswith("shelf-focus ")]
        if moved and moved[-1] != "shelf-focus " + target:
            return {"name": moved[-1][len("shelf-focus "):]}
        return focus

    def open_browser_from(self, name):
        """The Files page, the keyboard on `name`, Return: the browser all the way out, the keyboard on
        one of its controls (its header's Back, or the list)."""
        if not self.open_page(self.t("파일", "Files"), "tray"):
            return False
        if not self.tab_to("tray page", name):
            return False
        m = self.mark()
        self.key("Return")
        if not self.wait("shelf-pages hidden", m, timeout=shots.STATE_WAIT):
            return False
        return self.wait_focus(lambda s: s["win"] == "NotchShelfPanel" and s["name"] != name, m) is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="keyboard-panel-return")
    ap.add_argument("--only", default="en-bare,ko-openbox")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    faults = []
    passed = 0
    for tag in a.only.split(","):
        lang, wm = tag.split("-")[:2]
        s = PanelReturn(a.build, a.out, lang, wm, 1, False, ("browser",))
        open(os.path.join(a.out, f"{s.tag}-trace.log"), "w").close()
        try:
            s.run()
        except Exception as e:
            import traceback
            traceback.print_exc()
            s.fault("run", repr(e))
        finally:
            s.drain()
            s.stop()
        faults += s.faults
        passed += s.passed
        if s.ended is not None:
            faults.append((s.tag, "run", f"the app ended (status {s.ended})"))
    print(f"keyboard panel return: {passed} passed, {len(faults)} failed")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
