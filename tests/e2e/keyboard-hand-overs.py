#!/usr/bin/env python3
"""Where the keyboard lands when something hands it over: a control in view, the one the hint
names, in the window and the row the user was in.

Starts the real app from the build tree's bundle on a fresh Xvfb (bare, or under Openbox), in
Korean or English under that language's locale, with a stand-in camera node (the app runs in a
mount namespace of its own whose /dev has an empty "video0") and a stand-in city search on the
loopback, and presses real keys with xdotool. One app start walks every case:

    finder     Tools › "도구 찾기" › a tool whose panel is shorter than the finder › Escape: the
               keyboard lands on the tool's row once the row shows, never out of view
    mirror     the mirror's camera prompt answered by keys (Allow in Korean, Don't Allow in
               English): Tab then moves the keyboard in the shelf (under Openbox it stayed on the
               window manager's own window)
    browser    the file browser of 40 files (rows made as the list scrolls): Shift+Tab from
               "파일 담기…" lands on the last row
    weatherLink the weather tile with no place set (Home › the tile): the settings show on
               대시보드 with the keyboard on the city field, in view
    location   Settings › 대시보드 › "내 위치 사용" › the prompt answered "허용 안 함": the keyboard
               stays on the location's row, not on the list of panes
    hint       then "연결 설정 열기": the keyboard lands on the location's row of 권한, in view
    agenda     Settings › 연결 › "선반에서 캘린더 끄기" and the reminders': the keyboard stays on
               the kind's row
    agendaPrompt Settings › 연결 › the reminders' "접근 허용…" (its access not asked yet) › the
               prompt answered "허용": the keyboard is back on the reminders' row, not on the list
               of panes
    city       Settings › 대시보드 › a city searched and chosen from the results: the keyboard
               stays on the search it came from
    map        Settings › 실험실 › "아일랜드에서 지도 열기" by Return, three times over: the shelf
               opens on the map with the keyboard and keeps it (under Openbox the window manager
               gave it back to the hidden settings window, and the keys went there), Tab moves in
               the shelf, and Ctrl+, brings the settings back with the keyboard on that button
    labs       Settings › 실험실 › "AI 연결 설정": the connections pane shows and the keyboard lands
               on Ask AI's "모델 제공자", in view
    agendaLink the settings closed, the calendar's panel (turned off by the agenda case) ›
               "연결 설정 열기": the settings show on 연결 with the keyboard on the first control of
               the calendar and reminders section ("캘린더 접근 허용"), in view
    remindersLink the reminders' panel (turned off by the agenda case) › "연결 설정 열기": the
               keyboard lands on the reminders' row ("미리 알림 접근 허용"), never on the
               calendar's, in view

Every control the keyboard comes to in the run must show when the trace tells of it (seen=1).

    tests/e2e/keyboard-hand-overs.py [--build build] [--out DIR] [--only en-bare,ko-openbox]

Every failure is listed on standard error with the count of cases passed, and the script then ends
with status 1.
"""

import argparse
import http.server
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_module = importlib.util.spec_from_file_location("keyboard_sweep", os.path.join(HERE, "keyboard-sweep.py"))
sweep = importlib.util.module_from_spec(_module)
_module.loader.exec_module(sweep)
shots = sweep.shots

CASES = ("finder", "mirror", "browser", "weatherLink", "location", "hint", "agendaPrompt", "agenda", "city", "map",
         "labs", "agendaLink", "remindersLink")
# How often the map is opened from the settings: the window manager's late activation is a race.
MAP_ROUNDS = 3
# The stand-in camera node: the app's /dev in a mount namespace of its own, as the tools' whole-app
# test sets it up. Made of a mount per device node, it comes ready later than a plain start on a
# loaded machine: the ceiling of that wait.
CAMERA_NAMESPACE = os.path.join(HERE, "..", "support", "camera-namespace.sh")
CAMERA_READY_WAIT = 3 * shots.STATE_WAIT
CITY = {"id": 1835848, "name": "Seoul", "latitude": 37.566, "longitude": 126.9784, "feature_code": "PPLC",
        "admin1": "Seoul", "country": "South Korea"}


class StandInGeocoder:
    """Open-Meteo's city search on the loopback: every search finds CITY."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                data = json.dumps({"results": [CITY]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class HandOvers(sweep.KeySweep):
    def __init__(self, build, out, lang, wm):
        super().__init__(build, out, lang, wm, 1, False, ())
        self.passed = []
        self.geocoder = None

    # --- set-up ----------------------------------------------------------------------------------
    def start_app(self, args=()):
        """The app in the camera's namespace (the launcher hands later launches to it over the bus)."""
        env = dict(self.env(), BREVOLD_TEST_UID=str(os.getuid()), BREVOLD_TEST_GID=str(os.getgid()))
        program = self.build + "/Brevold.app/Contents/MacOS/Brevold"
        self.app = subprocess.Popen(["unshare", "-rm", "sh", CAMERA_NAMESPACE, program, *args], env=env,
                                    stdout=subprocess.PIPE, stderr=open(os.path.join(self.out, f"{self.tag}-stderr.log"), "a"),
                                    text=True, bufsize=1)
        self.procs.append(self.app)
        threading.Thread(target=self._reader, args=(self.app.stdout,), daemon=True).start()
        self.ready = self.wait("ready", timeout=CAMERA_READY_WAIT) is not None
        return self.ready

    def fixture_files(self):
        folder = os.path.join(self.home, "tray files")
        os.makedirs(folder, exist_ok=True)
        paths = []
        for n in range(1, 41):
            path = os.path.join(folder, f"note {n:02d}.txt")
            with open(path, "w") as f:
                f.write("x\n")
            paths.append(path)
        return paths

    def stop(self):
        if self.geocoder is not None:
            self.geocoder.close()
        super().stop()

    def run(self):
        self.start_desktop()
        self.geocoder = StandInGeocoder()
        extra = self.usage_fixture()
        extra.update({
            "showsMenuBarIcon": False, "lastNotchShelfPage": "tools",
            "shelfControlTools": "quickNote,mirror,calendar,reminders",
            "shelfDashboardWidgets": "weather", "shelfAgendaCalendarEnabled": True, "shelfAgendaRemindersEnabled": True,
            "weatherGeocodingURL": self.geocoder.url, "shelfMapEnabled": True,
        })
        self.defaults(extra)
        consent = os.path.join(self.home, "config/app.brevold.Brevold/consent.json")
        with open(consent, "w") as f:
            # The reminders' access is not asked yet: the agenda case answers its prompt.
            f.write('{"calendar": 3}\n')
        os.chmod(consent, 0o600)
        calendars = os.path.join(self.home, "data/calendars")
        shutil.copytree(os.path.join(HERE, "..", "app", "agenda", "fixtures", "calendars"), calendars)
        files = self.fixture_files()
        self.xdo("mousemove", sweep.W - 1, sweep.H - 1)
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
        if not self.shelf_open():
            self.reopen_shelf()
        for case in ("finder", "mirror", "browser", "weather_link"):
            self.back_to_pages()
            if not self.shelf_open():
                self.reopen_shelf()
            getattr(self, "case_" + case)()
        self.back_to_pages()
        if not self.shelf_open():
            self.reopen_shelf()
        m = self.mark()
        self.key("ctrl+comma")
        if not self.wait("settings-painted", m) or not self.wait_focus(lambda s: s["win"] == "settingsWindow", m):
            self.fault("settings", "Ctrl+, does not open the settings with the keyboard in them")
            return
        # (Told once it painted: the keyboard has come to rest there.)
        self.landed(m)
        self.case_location_and_hint()
        self.case_agenda()
        self.case_city()
        self.case_map()
        self.case_labs()
        self.case_agenda_link()
        self.case_reminders_link()
        self.check_all_in_view()

    # --- helpers ---------------------------------------------------------------------------------
    def passes(self, case, ok, what):
        if ok:
            self.passed.append(case)
            print(f"  [{self.tag}] {case}: passed", flush=True)
        else:
            self.fault(case, what)
        return ok

    def pause(self):
        # A press within the moment after one that opened or moved something is held back by
        # design: a press that acts waits until the app takes keys again, as a user's pause would.
        self.keys_open()

    def landed(self, m):
        """The control the keyboard has come to rest on after line `m`."""
        self.wait("key-done", m, timeout=6)
        focus = self.last_focus(m)
        if focus is None:
            focus = self.next_focus(m, timeout=4)
        while focus is not None:
            self.drain()
            later = self.next_focus(len(self.lines), timeout=0.8)
            if later is None:
                break
            focus = later
        return focus

    @staticmethod
    def told(stop):
        return f"{stop['name'] or stop['obj']} [{stop['kind']}] in {stop['win']}/{stop.get('in')} seen={stop['seen']}" \
            if stop else "no control"

    def tab_to(self, where, match, limit=sweep.MOST_STOPS, report=True, here=True):
        """As the sweep's, but a Tab that tells of no new control (a label with links takes Tab
        from link to link) is pressed again."""
        test = match if callable(match) else (lambda stop: stop["name"] == match)
        held = self.last_focus()
        if here and held and test(held):
            return held
        seen = set()
        quiet = 0
        for _ in range(limit):
            m = self.mark()
            self.key("Tab")
            stop = self.next_focus(m, timeout=2)
            if not stop:
                quiet += 1
                if quiet > 4:
                    break
                continue
            quiet = 0
            if test(stop):
                return stop
            if stop["id"] in seen:
                break
            seen.add(stop["id"])
        if report:
            self.fault(where, f"Tab never reaches {match if not callable(match) else 'the control sought'}")
        return None

    @staticmethod
    def in_tool(stop, tool):
        return stop.get("in") == f"tool-{tool}" or stop["obj"].startswith(f"tool-{tool}-")

    def unseen_since(self, m):
        self.drain()
        return [sweep.parse_focus(line) for line in self.lines[m:] if line.startswith("focus ") and " seen=0 " in line]

    def to_pane(self, pane):
        """The settings' pane `pane` by its list, with the keyboard in the list."""
        held = self.last_focus()
        if not (held and held["obj"] == "settingsSidebar") and not self.to_pane_list(f"settings {pane}"):
            return False
        for key in ("Home",) + ("Down",) * 14:
            m = self.mark()
            self.key(key)
            line = self.wait("settings-painted", m, timeout=3, quiet=True)
            if line and line.split(" ", 1)[1] == pane:
                return True
        self.fault(f"settings {pane}", "the list of panes never shows it")
        return False

    def answer_prompt(self, kind, allow, since):
        """The consent prompt of `kind` that the press at line `since` raised, answered by keys:
        Allow (its default button) by Return, Don't Allow by Tab to it and Space. The line of its
        hiding, or None."""
        window = f"consentPrompt-{kind}"
        if not self.wait(f"window-focus {window}", since, timeout=8) and not self.window_has_focus(window):
            self.fault(kind, f"the prompt {window} never takes the keyboard")
            self.focus_dialog(window)
        if not allow:
            # Tab until the keyboard rests on Don't Allow (each move told once it painted).
            name = self.t("허용 안 함", "Don't Allow")
            m = since
            for _ in range(4):
                held = self.landed(m)
                if held and held["name"] == name and held["win"] == window:
                    break
                m = self.mark()
                self.key("Tab")
            else:
                self.fault(kind, f"Tab never rests on {name} in the prompt")
                return None
        self.pause()
        m = self.mark()
        self.key("Return" if allow else "space")
        hidden = self.wait(f"window-hidden {window}", m, timeout=8)
        if not hidden:
            self.fault(kind, f"the prompt {window} stays after its answer")
            return None
        return self.lines.index(hidden, m)

    # --- the cases -------------------------------------------------------------------------------
    def case_finder(self):
        case = "finder"
        if self.shown_page() != "tools" and not self.open_page(self.t("도구", "Tools"), "tools"):
            return
        finder = self.tab_to(case, lambda s: s["obj"] == "ShelfToolFinder" and s["win"] == "NotchShelfPanel")
        if not finder:
            return
        m = self.mark()
        self.key("Return")
        self.wait("shelf-pages hidden", m, timeout=8)
        row = self.tab_to(case, lambda s: s["obj"] == "unitConverter" and s["win"] == "NotchShelfPanel" and s["kind"] != "list")
        if not row:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait_focus(lambda s: self.in_tool(s, "unitConverter"), m):
            self.fault(case, "Return on the unit converter's row opens no panel with the keyboard in it")
            return
        self.pause()
        m = self.mark()
        self.key("Escape")
        back = self.wait_focus(lambda s: s["obj"] == "unitConverter", m)
        unseen = self.unseen_since(m)
        self.passes(case, back is not None and back["seen"] == "1" and not unseen,
                    f"after Escape from the unit converter the keyboard is on {self.told(back)}"
                    + (f"; out of view on the way: {', '.join(self.told(s) for s in unseen)}" if unseen else ""))
        self.key("Escape")

    def open_tool_panel(self, case, tool, what):
        """The panel of `tool` opened by Return on its tile, with the keyboard in it; whether it opened."""
        if self.shown_page() != "tools" and not self.open_page(self.t("도구", "Tools"), "tools"):
            return False
        tile = self.find_tile(tool)
        if not tile:
            return False
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait_focus(lambda s: s["win"] == "NotchShelfPanel" and s["id"] != tile["id"], m):
            self.fault(case, f"Return on the {what}'s tile opens no panel with the keyboard in it")
            return False
        self.wait("shelf-pages hidden", m, timeout=5)
        return True

    def case_mirror(self):
        case = "mirror"
        if not self.open_tool_panel(case, "mirror", "mirror"):
            return
        allow = self.tab_to(case, self.t("카메라 허용", "Allow Camera"))
        if not allow:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait("window-shown consentPrompt-camera", m, timeout=8):
            self.fault(case, "Allow Camera raises no prompt")
            return
        hidden = self.answer_prompt("camera", self.lang == "ko", m)
        if hidden is None:
            return
        # The keyboard is the shelf's again: Tab moves it among the panel's controls.
        self.wait("key-done", hidden, timeout=3)
        self.pause()
        m = self.mark()
        self.key("Tab")
        moved = self.wait_focus(lambda s: s["win"] == "NotchShelfPanel", m, timeout=8)
        self.passes(case, moved is not None and moved["seen"] == "1",
                    f"after the prompt answered by {'Return' if self.lang == 'ko' else 'Space'}, Tab moves the keyboard "
                    f"to {self.told(moved)}")
        if moved is None:
            self.recover_keyboard("NotchShelfPanel")
        self.key("Escape")

    def case_browser(self):
        case = "browser"
        if not self.open_browser():
            self.fault(case, "no file browser opens")
            return
        # Back from the browser's first controls to "파일 담기…" under the list, by Shift+Tab: the
        # rows past those in view are not made yet.
        name = self.t("파일 담기…", "Add Files…")
        add = None
        m = self.mark()
        for _ in range(8):
            held = self.landed(m)
            if held and held["name"] == name:
                add = held
                break
            m = self.mark()
            self.key("shift+Tab")
        if not add:
            self.fault(case, f"Shift+Tab never rests on {name}")
            return
        m = self.mark()
        self.key("shift+Tab")
        stop = self.next_focus(m, timeout=8)
        last = "note 40.txt"
        self.passes(case, stop is not None and last in stop["name"] and stop["seen"] == "1",
                    f"Shift+Tab from {add['name']} lands on {self.told(stop)}, not on the last row ({last})")
        self.key("Escape")

    def case_location_and_hint(self):
        if not self.to_pane("dashboard"):
            return
        use = self.tab_to("location", self.t("내 위치 사용", "Use My Location"))
        if not use:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait("window-shown consentPrompt-location", m, timeout=8):
            self.fault("location", "Use My Location raises no prompt")
            return
        hidden = self.answer_prompt("location", False, m)
        if hidden is None:
            return
        stop = self.landed(hidden)
        stay = self.t("내 위치 사용 중지", "Stop Using My Location")
        self.passes("location", stop is not None and stop["name"] == stay and stop["seen"] == "1"
                    and stop["win"] == "settingsWindow",
                    f"after the location prompt answered Don't Allow, the keyboard is on {self.told(stop)}, not on {stay}")
        hint = self.tab_to("hint", self.t("연결 설정 열기", "Open Connections"))
        if not hint:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        self.wait("settings-painted connections", m, timeout=8)
        stop = self.landed(m)
        row = self.t("위치 허용되지 않음", "Location Not Allowed")
        self.passes("hint", stop is not None and stop["name"] == row and stop["seen"] == "1"
                    and stop.get("in") == "pane-connections",
                    f"after {hint['name']} the keyboard is on {self.told(stop)}, not on the row {row}")

    def case_agenda(self):
        if not self.to_pane("connections"):
            return
        reminders = self.t("미리 알림", "Reminders")
        grant = self.tab_to("agendaPrompt", self.t(f"{reminders} 접근 허용", f"Allow {reminders} Access"))
        if grant:
            self.pause()
            m = self.mark()
            self.key("Return")
            if not self.wait("window-shown consentPrompt-reminders", m, timeout=8):
                self.fault("agendaPrompt", f"{grant['name']} raises no prompt")
            else:
                hidden = self.answer_prompt("reminders", True, m)
                if hidden is not None:
                    stop = self.landed(hidden)
                    self.passes("agendaPrompt", stop is not None and reminders in stop["name"] and stop["seen"] == "1"
                                and stop["win"] == "settingsWindow" and stop.get("in") == "pane-connections",
                                f"after the reminders' prompt answered the keyboard is on {self.told(stop)}, "
                                f"not on the reminders' row")
        for title in (self.t("캘린더", "Calendar"), reminders):
            name = self.t(f"선반에서 {title} 끄기", f"Turn Off {title} in the Shelf")
            off = self.tab_to("agenda", name)
            if not off:
                continue
            self.pause()
            m = self.mark()
            self.key("Return")
            stop = self.landed(m)
            self.passes("agenda", stop is not None and title in stop["name"] and stop["seen"] == "1"
                        and stop.get("in") == "pane-connections",
                        f"after {name} the keyboard is on {self.told(stop)}, not on a control of the {title} row")

    def case_city(self):
        if not self.to_pane("dashboard"):
            return
        field = self.tab_to("city", lambda s: s["kind"] == "field" and s.get("in") == "pane-dashboard")
        if not field:
            return
        self.type("Seoul")
        m = self.mark()
        self.key("Return")
        row = self.tab_to("city", lambda s: s["obj"] == f"weatherCity-{CITY['id']}")
        if not row:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        stop = self.landed(m)
        self.passes("city", stop is not None and stop["kind"] == "field" and stop["name"] == field["name"]
                    and stop["seen"] == "1" and stop.get("in") == "pane-dashboard",
                    f"after the city chosen from the results the keyboard is on {self.told(stop)}, not on {field['name']}")

    def case_map(self):
        if not self.to_pane("labs"):
            return
        name = self.t("아일랜드에서 지도 열기", "Open Map in the Island")
        failed = None
        for n in range(1, MAP_ROUNDS + 1):
            if not self.tab_to("map", name):
                return
            self.pause()
            m = self.mark()
            self.key("Return")
            hidden = self.wait("window-hidden settingsWindow", m, timeout=8)
            field = self.wait_focus(lambda s: s["win"] == "NotchShelfPanel", m)
            if not hidden or not field:
                held = self.last_focus(m)
                failed = f"round {n}: after Return on {name} the keyboard is on {self.told(held)}, not in the shelf"
                break
            # Once the press's moment is over, a Tab shows where the keys go.
            self.pause()
            t = self.mark()
            self.key("Tab")
            moved = self.next_focus(t, timeout=5)
            if not moved or moved["win"] != "NotchShelfPanel":
                failed = f"round {n}: Tab after the hand-over lands on {self.told(moved)}, not in the shelf"
            b = self.mark()
            self.key("ctrl+comma")
            if not self.wait("window-shown settingsWindow", b, timeout=8):
                failed = failed or f"round {n}: Ctrl+, does not bring the settings back"
                break
            back = self.landed(b)
            if not failed and (not back or back["win"] != "settingsWindow" or back["name"] != name):
                failed = f"round {n}: the settings come back with the keyboard on {self.told(back)}, not on {name}"
            if failed:
                break
        self.passes("map", failed is None, failed)

    def case_labs(self):
        if not self.to_pane("labs"):
            return
        link = self.tab_to("labs", self.t("AI 연결 설정", "AI Connection Settings"))
        if not link:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        self.wait("settings-painted connections", m, timeout=8)
        stop = self.landed(m)
        # (A picker is told by the choice it shows.)
        provider = self.t("모델 제공자", "Model Provider")
        self.passes("labs", stop is not None and stop["obj"] == "askAIProvider" and stop["seen"] == "1"
                    and stop.get("in") == "pane-connections",
                    f"after {link['name']} the keyboard is on {self.told(stop)}, not on {provider}")

    def case_weather_link(self):
        case = "weatherLink"
        if self.shown_page() != "dashboard" and not self.open_page(self.t("홈", "Home"), "dashboard"):
            return
        # (The tile is named "날씨 위젯", as its widget.)
        tile = self.tab_to(case, lambda s: s["name"].startswith(self.t("날씨", "Weather")) and s["win"] == "NotchShelfPanel")
        if not tile:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait("window-shown settingsWindow", m, timeout=8):
            self.fault(case, "the weather tile with no place does not show the settings")
            return
        stop = self.landed(m)
        self.passes(case, stop is not None and stop["win"] == "settingsWindow" and stop["obj"] == "weatherCityQuery"
                    and stop.get("in") == "pane-dashboard" and stop["seen"] == "1",
                    f"after the weather tile the keyboard is on {self.told(stop)}, not on the city field")
        self.close_settings()
        self.reopen_shelf()

    def case_reminders_link(self):
        case = "remindersLink"
        if not self.close_settings():
            return
        self.reopen_shelf()
        self.back_to_pages()
        if not self.open_tool_panel(case, "reminders", "reminders"):
            return
        link = self.tab_to(case, lambda s: s["name"] == self.t("연결 설정 열기", "Open Connections")
                           and s["win"] == "NotchShelfPanel")
        if not link:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait("window-shown settingsWindow", m, timeout=8):
            self.fault(case, f"{link['name']} does not show the settings")
            return
        stop = self.landed(m)
        reminders = self.t("미리 알림", "Reminders")
        self.passes(case, stop is not None and stop["win"] == "settingsWindow" and reminders in stop["name"]
                    and stop.get("in") == "pane-connections" and stop["seen"] == "1",
                    f"after {link['name']} the keyboard is on {self.told(stop)}, not on the reminders' row")

    def case_agenda_link(self):
        case = "agendaLink"
        if not self.close_settings():
            return
        self.reopen_shelf()
        self.back_to_pages()
        if not self.open_tool_panel(case, "calendar", "calendar"):
            return
        link = self.tab_to(case, lambda s: s["name"] == self.t("연결 설정 열기", "Open Connections")
                           and s["win"] == "NotchShelfPanel")
        if not link:
            return
        self.pause()
        m = self.mark()
        self.key("Return")
        if not self.wait("window-shown settingsWindow", m, timeout=8):
            self.fault(case, f"{link['name']} does not show the settings")
            return
        stop = self.landed(m)
        grant = self.t("캘린더 접근 허용", "Allow Calendar Access")
        self.passes(case, stop is not None and stop["win"] == "settingsWindow" and stop["obj"] == "grant"
                    and stop.get("in") == "pane-connections" and stop["seen"] == "1",
                    f"after {link['name']} the keyboard is on {self.told(stop)}, not on {grant}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="keyboard-hand-overs")
    ap.add_argument("--only", default="en-bare,ko-openbox")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    faults = []
    passed = 0
    for tag in a.only.split(","):
        lang, wm = tag.split("-")[:2]
        s = HandOvers(a.build, a.out, lang, wm)
        open(os.path.join(a.out, f"{s.tag}-trace.log"), "w").close()
        try:
            s.run()
        except Exception as e:
            import traceback
            traceback.print_exc()
            s.fault("run", repr(e))
        finally:
            s.alike_counted()
            s.drain()
            s.stop()
        faults += s.faults
        passed += len(s.passed)
        if s.ended is not None:
            faults.append((s.tag, "run", f"the app ended (status {s.ended})"))
        missing = [c for c in CASES if c not in s.passed]
        print(f"  [{s.tag}] passed: {', '.join(s.passed) or '-'}; not passed: {', '.join(missing) or '-'}", flush=True)
    print(f"keyboard hand-overs: {passed} passed, {len(faults)} failed")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
