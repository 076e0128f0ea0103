#!/usr/bin/env python3
"""One press, one act, where the user looked, and no typed key lost: the whole app driven by real
keys.

Starts the real app from the build tree's bundle on a fresh Xvfb with the X server's auto-repeat on
(as any keyboard gives it), in Korean and in English under that language's locale, and presses real
keys through XTEST. Each check waits on what the app's trace tells (BREVOLD_TRACE=1), never on a
time; the pauses between keys are what is tested.

    typed     the checklist's "add" field fed items at 40, 150 and 250 ms a key: every item is stored
              whole. The quick note, the tool finder, Ask AI's "new question" and the map's "clear
              search" pressed by Return and typed into 100, 250 and 400 ms later: every letter is in
              the field (the trace tells each field's length as it is typed into).
    moved     Space, Down, Down, Space at 150 ms a key over the checklist's rows, and Space, Tab,
              Space over two boxes of the AI usage settings: both presses take.
    held      Return and Space held down 1.5 s (keydown, a pause, keyup) on openers that open a
              text field, a picker that sends, a catalogue that adds and a prompt that grants: the
              held key's repeats reach nothing (nothing typed, sent, added or granted), and the
              repeats came (the trace tells each as held).

    tests/e2e/keyboard-one-press.py [--build build] [--out DIR] [--only ko-bare,en-bare]

Every failure is listed on standard error and the script ends with status 1.
"""

import argparse
import base64
import importlib.util
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_module = importlib.util.spec_from_file_location("keyboard_sweep", os.path.join(HERE, "keyboard-sweep.py"))
sweep = importlib.util.module_from_spec(_module)
_module.loader.exec_module(sweep)
shots = sweep.shots

TOOLS = ["quickNote", "checklist", "askAI", "map", "unitConverter", "clock"]
# Keys a key a second of a typist, in milliseconds.
FEED_DELAYS = (40, 150, 250)
# How long after the opener's Return the typing starts (and goes on a key each as long).
TYPE_DELAYS = (100, 250, 400)
# How long a held key stays down.
HOLD_S = 1.5


def keys_of(text):
    """xdotool's key names for `text` (Latin letters, digits and spaces), then Return."""
    return ["space" if c == " " else c for c in text]


class OnePress(sweep.KeySweep):
    passed = 0

    def ok(self, where, what):
        self.passed += 1
        print(f"  [{self.tag}] {where}: {what}", flush=True)

    # --- what the app holds ---------------------------------------------------------------------
    def checklist_titles(self):
        raw = self.stored("shelfChecklist")
        if isinstance(raw, dict) and "$data" in raw:
            try:
                return [item["title"] for item in json.loads(base64.b64decode(raw["$data"]))]
            except (ValueError, KeyError, TypeError):
                return None
        return []

    def checklist_done(self):
        raw = self.stored("shelfChecklist")
        try:
            return [item["done"] for item in json.loads(base64.b64decode(raw["$data"]))]
        except (ValueError, KeyError, TypeError):
            return None

    def settled(self, read, want):
        """What `read` gives once it gives `want` (the app writes its stored values to disk on a
        worker, a moment after it took them), or at last what it gives."""
        deadline = time.time() + shots.STATE_WAIT
        while True:
            now = read()
            if now == want or time.time() > deadline:
                return now
            time.sleep(0.1)  # the write reaching the disk, a state polled

    def typed_length(self, m, obj=None):
        """The length of the text of the field typed into last after line `m` (of object `obj`)."""
        self.drain()
        for line in reversed(self.lines[m:]):
            parts = line.split(" ")
            if parts[0] == "field-typed" and len(parts) >= 4 and (obj is None or parts[2] == obj):
                return int(parts[3])
        return None

    def keys_through(self, m, last_key):
        """Waits until the last key sent after line `m` is handled (its release's "key-done"), and a
        key that moves nothing after it (F12): what the keys queued is done too."""
        name = {"space": "Space", "Return": "Return", "BackSpace": "Backspace"}.get(last_key, last_key.upper())
        self.wait(f"key-done {name}", m, timeout=shots.STATE_WAIT, quiet=True)
        f = self.mark()
        self.xdo("key", "F12")
        return self.wait("key-done F12", f, timeout=shots.STATE_WAIT) is not None

    def at_tools_page(self):
        self.leave()
        if not self.shelf_open():
            self.reopen_shelf()
        return self.shown_page() == "tools" or self.open_page(self.t("도구", "Tools"), "tools")

    def open_tool(self, tool):
        """The tool's panel opened from its tile by Return, with the keyboard in it; its tile."""
        if not self.at_tools_page():
            return None
        tile = self.find_tile(tool)
        if not tile:
            return None
        m = self.mark()
        self.key("Return")
        if not self.wait("shelf-pages hidden", m, timeout=8):
            self.fault(f"tool {tool}", "Return on its tile opens no panel")
            return None
        self.keys_open()
        return tile

    def leave(self):
        """Back on the shelf's pages from the panel shown, by Escape."""
        self.leave_panel()
        self.back_to_pages()

    # --- typed ----------------------------------------------------------------------------------
    def feed_checklist(self):
        for delay in FEED_DELAYS:
            where = f"checklist fed at {delay} ms a key"
            if not self.open_tool("checklist"):
                return
            if not self.wait_focus(lambda s: s["obj"] == "tool-checklist-field", 0, timeout=5):
                self.fault(where, "the panel's field does not have the keyboard")
                return
            items = [f"milk{delay}", f"eggs{delay}", f"bread{delay}", f"call mom{delay}"]
            before = self.checklist_titles() or []
            keys = []
            for item in items:
                keys += keys_of(item) + ["Return"]
            m = self.mark()
            self.xdo("key", "--delay", delay, *keys)
            want = len(before) + len(items)
            line = self.wait(f"store-counts ", m, timeout=1, quiet=True)
            while line is not None and f"checklist={want}" not in line:
                line = self.wait("store-counts ", self.lines.index(line, m) + 1, timeout=shots.STATE_WAIT, quiet=True)
            self.keys_through(m, "Return")
            stored = self.settled(lambda: (self.checklist_titles() or [])[len(before):], items)
            if stored != items:
                self.fault(where, f"stored {stored}, not {items}")
            else:
                self.ok(where, "every item whole")
            self.leave()

    def typed_after(self, where, open_field, field_obj, text, clear=True):
        """For each pause, `open_field(keys)` presses the opener's Return followed by `keys` (it has
        the keyboard on the opener): every letter of `text` must reach the field `field_obj`."""
        for delay in TYPE_DELAYS:
            here = f"{where}, typed {delay} ms after Return"
            m = self.mark()
            if not open_field(["--delay", str(delay), "Return", *keys_of(text)]):
                return
            self.keys_through(m, keys_of(text)[-1])
            length = self.typed_length(m, field_obj)
            if length != len(text):
                self.fault(here, f"the field holds {length} characters after {text!r} was typed, not {len(text)}")
            else:
                self.ok(here, "every letter kept")
            if clear:
                c = self.mark()
                self.xdo("key", "ctrl+a", "BackSpace")
                self.keys_through(c, "BackSpace")
            self.leave()

    def quick_note_typed(self):
        def opener(keys):
            if not self.at_tools_page() or not self.find_tile("quickNote"):
                return False
            self.keys_open()
            self.xdo("key", *keys)
            return True
        self.typed_after("quick note", opener, None, "hello world")
        # (The note typed into reaches the disk once the typing stops; it was emptied again.)

    def tool_finder_typed(self):
        name = self.t("도구 찾기", "Find Tools")

        def opener(keys):
            if not self.at_tools_page() or not self.tab_to("tool finder", name):
                return False
            self.keys_open()
            self.xdo("key", *keys)
            return True
        self.typed_after("tool finder", opener, None, "clock")

    def map_clear_typed(self):
        clear = self.t("검색어 지우기", "Clear Search")

        def opener(keys):
            if not self.open_tool("map"):
                return False
            field = self.wait_focus(lambda s: s["kind"] == "field", 0, timeout=5)
            if not field:
                self.fault("map", "its search field does not have the keyboard")
                return False
            self.type("seoul")
            if not self.tab_to("map", clear):
                return False
            self.keys_open()
            self.xdo("key", *keys)
            return True
        self.typed_after("map's clear search", opener, None, "busan", clear=False)

    def new_question_typed(self):
        name = self.t("새 질문", "New Question")

        def opener(keys):
            if not self.open_tool("askAI"):
                return False
            self.ai.answered.clear()
            self.ask_for_answer("ask AI")
            if not self.tab_to("ask AI", name):
                return False
            self.keys_open()
            self.xdo("key", *keys)
            return True
        self.typed_after("Ask AI's new question", opener, None, "how are", clear=False)

    # --- moved ----------------------------------------------------------------------------------
    def checklist_moved(self):
        where = "checklist Space Down Down Space at 150 ms"
        if not self.open_tool("checklist"):
            return
        first = self.tab_to(where, lambda s: s["obj"] == "done" and s["win"] == "NotchShelfPanel")
        if not first:
            return
        before = self.checklist_done()
        if before is None or len(before) < 3:
            self.fault(where, "fewer than three rows to move over")
            return
        m = self.mark()
        self.keys_open()
        self.xdo("key", "--delay", 150, "space", "Down", "Down", "space")
        self.keys_through(m, "space")
        want = list(before)
        want[0], want[2] = not want[0], not want[2]
        after = self.settled(self.checklist_done, want)
        if after != want:
            self.fault(where, f"the rows' ticks went {before} -> {after}, not {want}")
        else:
            self.ok(where, "both ticks took")
        # Put back: each row pressed again, one at a time (the keyboard is on the third).
        for k in ("space", "Up", "Up", "space"):
            e = self.mark()
            self.key(k)
            self.keys_through(e, k)
        self.leave()

    def to_pane(self, where, pane):
        """The settings pane `pane`, by the arrows in the list of panes."""
        for _ in range(len(sweep.SETTINGS_PANES)):
            now = self.settings_pane_shown() or "general"
            if now == pane:
                return True
            if not self.to_pane_list(where):
                return False
            step = "Down" if sweep.SETTINGS_PANES.index(pane) > sweep.SETTINGS_PANES.index(now) else "Up"
            e = self.mark()
            self.key(step)
            self.wait("settings-painted", e, timeout=5)
        return self.settings_pane_shown() == pane

    def settings_moved(self):
        where = "settings Space Tab Space at 150 ms"
        m = self.mark()
        self.key("ctrl+comma")
        if not self.wait("settings-painted", m):
            self.fault(where, "Ctrl+, opens no settings")
            return
        self.focus_in("settingsWindow", m)
        # Two boxes one Tab apart: in the AI usage pane (all providers, then a provider's own), else
        # in the general pane.
        pair = None
        if self.to_pane(where, "usage"):
            pair = self.boxes_one_tab_apart(where)
            if not pair and self.tab_to(where, lambda s: s["key"].startswith("g") and s.get("in") == "pane-usage",
                                        report=False):
                e = self.mark()
                self.key("Right")
                self.wait("usage-drawn settings", e, timeout=5, quiet=True)
                self.focus_told()
                pair = self.boxes_one_tab_apart(where)
        if not pair and self.to_pane(where, "general"):
            pair = self.boxes_one_tab_apart(where)
        if not pair:
            self.fault(where, "no two boxes one Tab apart")
            self.close_settings()
            return
        here = f"{where} over {pair[0]['name']} and {pair[1]['name']}"
        m = self.mark()
        self.keys_open()
        self.xdo("key", "--delay", 150, "space", "Tab", "space")
        self.keys_through(m, "space")
        changes = self.stored_changes(m)
        if len(changes) != 2 or any(n != 1 for n in changes.values()):
            self.fault(here, f"the presses set {changes or 'nothing'}, not one value each")
        else:
            self.ok(here, f"both boxes took: {', '.join(sorted(changes))}")
        # Put back: each box pressed again.
        for k in ("space", "shift+Tab", "space"):
            e = self.mark()
            self.key(k)
            self.keys_through(e, k.split("+")[-1])
        self.close_settings()
        self.reopen_shelf()

    def boxes_one_tab_apart(self, where):
        seen = set()
        for _ in range(12):
            box = self.tab_to(where, lambda s: s["kind"] == "check" and s["win"] == "settingsWindow", report=False,
                              here=False, limit=12)
            if not box or box["id"] in seen:
                return None
            seen.add(box["id"])
            t = self.mark()
            self.key("Tab")
            following = self.next_focus(t, timeout=5)
            if following and following["kind"] == "check":
                b = self.mark()
                self.key("shift+Tab")
                self.next_focus(b, timeout=5)
                return (box, following)
        return None

    # --- held -----------------------------------------------------------------------------------
    def hold(self, key):
        """Holds `key` down HOLD_S and lets it go; the number of repeats the app held back."""
        return self.hold_key(key, HOLD_S)

    def held_on(self, where, reach, judge, put_back, keys=("Return", "space")):
        for key in keys:
            here = f"{key} held {HOLD_S} s on {where}"
            if not reach():
                return
            before = self.held_state()
            m = self.mark()
            repeats = self.hold(key)
            faults = judge(before, m)
            if repeats < 3:
                faults.append(f"only {repeats} repeat(s) held back: the X server's auto-repeat did not repeat the key")
            for f in faults:
                self.fault(here, f)
            if not faults:
                self.ok(here, f"nothing more done, {repeats} repeats held back")
            put_back()

    def held_state(self):
        return {"note": self.stored("shelfQuickNote"), "counts": self.counts(), "sends": self.sends(),
                "consent": self.consents()}

    def held_quick_note(self):
        def reach():
            return self.at_tools_page() and self.find_tile("quickNote") is not None

        def judge(before, m):
            faults = []
            if not self.wait("shelf-pages hidden", m, timeout=5, quiet=True):
                faults.append("the note's panel is not open")
            typed = [l for l in self.lines[m:] if l.startswith("field-typed ")]
            if typed:
                faults.append(f"the held key typed into the note: {typed[-1]}")
            return faults
        self.held_on("the quick note's tile", reach, judge, self.leave)

    def held_send_all(self):
        name = self.t(*sweep.TWICE_SEND_ALL)

        def reach():
            held = self.last_focus()
            if held and held["name"] == name and held.get("in") == "fileBrowser":
                return True  # back on it from the picker
            self.leave()
            return self.open_browser() and self.tab_to("send all", lambda s: s["name"] == name) is not None

        def judge(before, m):
            faults = []
            if not self.wait("window-shown nearbyDevicePicker", m, timeout=5, quiet=True):
                faults.append("the device picker did not open")
            if self.sends() != before["sends"]:
                faults.append(f"the held key sent {self.sends() - before['sends']} file(s)")
            return faults

        def put_back():
            e = self.mark()
            self.key("Escape")
            if self.wait("window-hidden nearbyDevicePicker", e, timeout=5, quiet=True):
                self.wait("shelf-settled", e, timeout=shots.STATE_WAIT, quiet=True)
                self.focus_told()
        self.held_on("the file browser's send all", reach, judge, put_back)

    def held_add_widget(self):
        edit, done, add = self.t("위젯 편집", "Edit Widgets"), self.t("위젯 편집 완료", "Finish Editing Widgets"), \
            self.t("위젯 추가", "Add Widget")

        def reach():
            self.leave()
            if not self.shelf_open():
                self.reopen_shelf()
            if self.shown_page() != "dashboard" and not self.open_page(self.t("홈", "Home"), "dashboard"):
                return False
            if not self.tab_to("home", lambda s: s["name"] in (edit, done)):
                return False
            if self.last_focus()["name"] == edit:
                m = self.mark()
                self.key("Return")
                self.wait_focus(lambda s: True, m, timeout=5)
            return self.tab_to("home editing", add) is not None

        def judge(before, m):
            faults = []
            if not self.wait("shelf-pages hidden", m, timeout=5, quiet=True):
                faults.append("the catalogue did not open")
            after = self.counts()
            if after and before["counts"] and after.get("widgets") != before["counts"].get("widgets"):
                faults.append(f"the held key added widgets: {before['counts']} -> {after}")
            return faults
        self.held_on("Home's add widget", reach, judge, self.leave)

    def held_allow_again(self):
        def reach():
            self.leave()
            m = self.mark()
            self.key("ctrl+comma")
            if not self.wait("settings-painted", m):
                return False
            self.focus_in("settingsWindow", m)
            if not self.to_pane("connections", "connections"):
                return False
            return self.tab_to("connections", lambda s: bool(sweep.TWICE_ALLOW_AGAIN.search(s["name"]))) is not None

        def judge(before, m):
            faults = []
            if not self.wait("consent-prompt location", m, timeout=5, quiet=True):
                faults.append("the location prompt did not open")
            # (The press itself asks again: the refusal is forgotten until the prompt is answered.)
            if (self.consents() or {}).get("location") == 1 or "consent-changed location 1" in self.lines[m:]:
                faults.append(f"the held key granted access through the prompt: {before['consent']} -> {self.consents()}")
            return faults

        def put_back():
            e = self.mark()
            self.key("Escape")
            self.wait("window-hidden", e, timeout=5, quiet=True)
            self.close_settings()
            self.reopen_shelf()
        # Asked again once a run (the prompt, left by Escape, leaves the location not asked): Return in
        # Korean, Space in English.
        self.held_on("the connections' allow location again", reach, judge, put_back,
                     keys=(self.t("Return", "space"),))

    # --- the run --------------------------------------------------------------------------------
    def run(self):
        self.start_desktop()
        # The X server repeats a key held down, as a keyboard does.
        self.auto_repeat_on()
        extra = self.usage_fixture()
        self.ai = sweep.StandInAI()
        extra.update({"showsMenuBarIcon": False, "lastNotchShelfPage": "tools", "shelfAskAIEnabled": True,
                      "shelfMapEnabled": True, "shelfControlTools": ",".join(TOOLS),
                      "shelfDashboardWidgets": "agenda,tray",
                      "shelfAskAIProvider": "ollama", "shelfAskAIOllamaAddress": self.ai.url,
                      "shelfAskAIOllamaModel": "llama3.2",
                      "shelfChecklist": {"$data": base64.b64encode(json.dumps(
                          [{"id": f"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E{n:02X}", "title": title, "done": n == 1}
                           for n, title in enumerate(self.t(["우유", "빵", "달걀"], ["Milk", "Bread", "Eggs"]))],
                          separators=(",", ":")).encode()).decode()}})
        self.make_kdeconnect()
        self.defaults(extra)
        consent = os.path.join(self.home, "config/app.brevold.Brevold/consent.json")
        with open(consent, "w") as f:
            f.write('{"location": 2}\n')
        os.chmod(consent, 0o600)
        folder = os.path.join(self.home, "tray files")
        os.makedirs(folder, exist_ok=True)
        files = []
        for n in range(3):
            path = os.path.join(folder, f"note {n}.txt")
            with open(path, "w") as f:
                f.write("x\n")
            files.append(path)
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
        for part in self.parts:
            getattr(self, part)()

    def typed(self):
        self.feed_checklist()
        self.quick_note_typed()
        self.tool_finder_typed()
        self.map_clear_typed()
        self.new_question_typed()

    def moved(self):
        self.checklist_moved()
        self.settings_moved()

    def held(self):
        self.held_quick_note()
        self.held_send_all()
        self.held_add_widget()
        self.held_allow_again()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="keyboard-one-press")
    ap.add_argument("--only", default="ko-bare,en-bare")
    ap.add_argument("--parts", default="typed,moved,held")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    faults = []
    passed = 0
    for tag in a.only.split(","):
        lang, wm = tag.split("-")[:2]
        s = OnePress(a.build, a.out, lang, wm, 1, False, tuple(a.parts.split(",")))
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
    print(f"keyboard one press: {passed} passed, {len(faults)} failed")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
