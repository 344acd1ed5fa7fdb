#!/usr/bin/python3
"""What pages may ask for, with the real engine: the site's own pages ask in a bar above the page
("Toestaan" and "Weigeren" clicked for real), the answer is remembered in the profile across a
restart; closing the bar refuses once; a frame (a third party's, with permissions delegated to it,
or the site's own) is refused without a bar and learns nothing of the site's answers; fullscreen
is the site's without asking, and a frame's the site delegated it to, with a hint on how to leave
it; an allowed
notification reaches the desktop's notification service (a mock on a private session bus), and a
click on it reaches the page. A paste asked for by script (the engine's own way of reading the
clipboard, which no frame's call stands in for) is the site's main frame's alone.

The bar is read and its buttons found through the accessibility bus (AT-SPI). One run of the app
goes through the cases in name order; the remembering case starts it once more on its profile.
"""

import json
import os
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

import dbus  # noqa: E402

NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
APP_NAME = "nl.kringwijzer.app"
# A refused request leaves no trace; it gets this long to leave one anyway before the checks.
SETTLE = 1.0
HINT = "Druk op Esc om het volledige scherm te verlaten"

# Reports the outcome of a geolocation request as report "geo": the error code, or "position".
ASK_POSITION = ("navigator.geolocation.getCurrentPosition("
                "() => kw.report('geo', {value: 'position'}),"
                " (e) => kw.report('geo', {value: e.code}))")
ASK_NOTIFICATIONS = ("Notification.requestPermission()"
                     ".then((p) => kw.report('notifications', {value: p}))")
# Pastes into a new text field by script and reports what arrived, as report "pasted".
PASTE = """(() => {
  const area = document.createElement('textarea');
  document.body.append(area);
  area.focus();
  let pasted = null;
  document.addEventListener('paste', (e) => { pasted = e.clipboardData.getData('text/plain'); },
                            {once: true});
  const done = document.execCommand('paste');
  setTimeout(() => kw.report('pasted', {value: {done, pasted, text: area.value}}), 300);
})()"""


def notify_calls(mock):
    return [[str(args[3]), str(args[4]), [str(a) for a in args[5]], int(args[1])]
            for _t, name, args in mock.GetCalls() if name == "Notify"]


class Permissions(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        # A window manager, so that a minimised window can be brought back.
        harness.start_session(cls, window_manager=True)
        harness.share_accessibility_bus(cls)  # the bar is read over it
        cls.notices = cls.bus.start_mock(
            NOTIFICATIONS[0], NOTIFICATIONS[1], "--template", "notification_daemon",
            "--parameters", json.dumps({"capabilities": "body actions"}))
        cls.start_app()

    # The bar.
    def bar(self):
        """The bar's question and its buttons by name, or None while no bar is shown."""
        found = harness.accessibles(APP_NAME)
        buttons = {name: node for node, role, name, _text in found
                   if role in ("push button", "button") and name in ("Toestaan", "Weigeren")}
        if not buttons:
            return None
        labels = [text for _node, role, _name, text in found if role == "label" and text]
        return (labels[0] if labels else None), buttons

    def wait_bar(self, question):
        bar = harness.wait_until(self.bar, f"the bar asking {question!r}")
        self.assertEqual(bar[0], question)
        self.assertEqual(sorted(bar[1]), ["Toestaan", "Weigeren"])
        return bar[1]

    def answer(self, question, button):
        harness.click_accessible(self.display, self.wait_bar(question)[button])
        harness.wait_until(lambda: self.bar() is None, "the bar to go")

    def outcome(self, mark, kind, page=None):
        return self.server.wait_report(mark, kind=kind, page=page or self.page)["value"]

    def query(self, name, page=None):
        return self.server.call(page or self.page,
                                f"navigator.permissions.query({{name: {json.dumps(name)}}})"
                                ".then((s) => s.state)")

    def test_1_the_site_asks_and_an_allowed_answer_holds(self):
        self.assertEqual(self.query("notifications"), "prompt")
        mark = self.server.report_count()
        self.click_to_run(ASK_NOTIFICATIONS)
        self.answer("kringwijzer.nl wil je meldingen sturen.", "Toestaan")
        self.assertEqual(self.outcome(mark, "notifications"), "granted")
        self.assertEqual(self.query("notifications"), "granted")
        self.assertEqual(self.server.call(self.page, "Notification.permission"), "granted")

    def test_2_a_refused_answer_holds_and_one_question_serves_alike_requests(self):
        mark = self.server.report_count()
        # Two requests of the same kind and origin before the answer: one question, both answered.
        self.click_to_run(f"{ASK_POSITION}; {ASK_POSITION}")
        self.answer("kringwijzer.nl wil je locatie gebruiken.", "Weigeren")
        harness.wait_until(lambda: len(self.server.find_reports(mark, kind="geo")) == 2,
                           "both requests answered")
        self.assertEqual([r["value"] for r in self.server.find_reports(mark, kind="geo")], [1, 1])
        self.assertEqual(self.query("geolocation"), "denied")
        # Asked again: refused at once, no bar.
        mark = self.server.report_count()
        self.click_to_run(ASK_POSITION)
        self.assertEqual(self.outcome(mark, "geo"), 1)
        self.assertIsNone(self.bar())

    def load(self, address):
        mark = self.server.report_count()
        self.go("script", address)
        self.shown(self.server.wait_report(mark, kind="load", top=True, href=address))

    def test_3_a_closed_bar_refuses_once_and_another_page_refuses_what_waits(self):
        # The www host is an origin of its own: nothing was answered for it yet. Each case has a
        # page of its own (the engine keeps a refusal for as long as the page that got it).
        question = "www.kringwijzer.nl wil je locatie gebruiken."
        for how in ("the close button", "Escape"):
            with self.subTest(how):
                self.load(f"https://www.kringwijzer.nl/kaart?{harness.new_tag()}")
                mark = self.server.report_count()
                self.click_to_run(ASK_POSITION)
                self.wait_bar(question)
                if how == "Escape":
                    self.display.key("Escape")
                else:
                    close = [node for node, role, name, _t in harness.accessibles(APP_NAME)
                             if role in ("push button", "button") and name == "Sluiten"]
                    self.assertEqual(len(close), 1)
                    harness.click_accessible(self.display, close[0])
                harness.wait_until(lambda: self.bar() is None, "the bar to go")
                self.assertEqual(self.outcome(mark, "geo"), 1)

        # Not remembered: a new page asks again. A question still waiting when the window goes
        # to another page is refused, and the bar goes.
        self.load(f"https://www.kringwijzer.nl/kaart?{harness.new_tag()}")
        self.assertEqual(self.query("geolocation"), "prompt")
        mark = self.server.report_count()
        self.click_to_run(ASK_POSITION)
        self.wait_bar(question)
        asking = self.page
        self.load("https://kringwijzer.nl/terug")
        harness.wait_until(lambda: self.bar() is None, "the bar to go with its page")
        self.assertEqual(self.server.find_reports(mark, kind="geo", page=asking), [])

    def test_4_frames_cannot_ask(self):
        # On a page of the www host, of which nothing is remembered: a request that got through
        # would be taken for the page's own and asked in the bar.
        self.load(f"https://www.kringwijzer.nl/met-frames?{harness.new_tag()}")
        delegated = "geolocation; camera; microphone; clipboard-read"
        for source in ("https://frames.example/kaart", "https://www.kringwijzer.nl/eigen-frame"):
            with self.case(source):
                mark = self.server.report_count()
                self.server.call(self.page, "(() => { const f = document.createElement('iframe');"
                                 f" f.allow = {json.dumps(delegated)};"
                                 f" f.src = {json.dumps(source)}; kw.cover(f); }})()")
                frame = self.server.wait_report(mark, kind="load", top=False, href=source)["page"]
                mark = self.server.report_count()
                self.click_to_run(f"{ASK_POSITION}; {ASK_NOTIFICATIONS}", page=frame)
                self.assertEqual(self.outcome(mark, "geo", frame), 1)
                self.assertEqual(self.outcome(mark, "notifications", frame), "denied")
                time.sleep(SETTLE)
                self.assertIsNone(self.bar())
                # What the frame learns of the site's answers: nothing, every kind is refused.
                states = self.server.call(frame, """Promise.all(['geolocation', 'notifications',
                    'camera', 'microphone'].map((name) => navigator.permissions.query({name})
                    .then((status) => status.state + ' ' + Object.getOwnPropertyDescriptor(
                        PermissionStatus.prototype, 'state').get.call(status))))""")
                self.assertEqual(states, ["denied denied"] * 4)
                self.assertEqual(self.server.call(frame, "Notification.permission"), "denied")

                # Nothing the frame does reaches the originals: the replacements stay, and a
                # child frame it makes (about:blank, srcdoc) gets its own.
                reached = self.server.call(frame, """(async () => {
                  const tries = {};
                  const proto = Geolocation.prototype;
                  tries.deleted = delete proto.getCurrentPosition;
                  tries.assigned = Reflect.set(proto, 'getCurrentPosition', null);
                  // Every call that asks, wherever on its prototype chain it is defined.
                  const asking = [
                    [Geolocation, 'getCurrentPosition'], [Geolocation, 'watchPosition'],
                    [MediaDevices, 'getUserMedia'], [MediaDevices, 'getDisplayMedia'],
                    [Element, 'requestPointerLock'], [Clipboard, 'read'], [Clipboard, 'readText'],
                    [Document, 'requestStorageAccess']];
                  tries.loose = [];
                  for (const [type, name] of asking) {
                    let o = type.prototype;
                    while (o && !Object.prototype.hasOwnProperty.call(o, name)) {
                      o = Object.getPrototypeOf(o);
                    }
                    const found = o && Object.getOwnPropertyDescriptor(o, name);
                    if (!found || found.configurable || found.writable) tries.loose.push(name);
                  }
                  const own = Object.getOwnPropertyDescriptor(Notification, 'requestPermission');
                  if (own.configurable || own.writable) tries.loose.push('requestPermission');
                  for (const how of ['blank', 'srcdoc']) {
                    const child = document.createElement('iframe');
                    if (how === 'srcdoc') {
                      child.srcdoc = '<p>kind</p>';
                      await new Promise((done) => {
                        child.onload = done;
                        document.body.append(child);
                      });
                    } else {
                      document.body.append(child);
                    }
                    tries[how] = await child.contentWindow.Notification.requestPermission();
                    tries[how + '-media'] = await child.contentWindow.navigator.mediaDevices
                        .getUserMedia({video: true}).then(() => 'granted', (e) => e.name);
                  }
                  return tries;
                })()""")
                self.assertEqual(reached, {"deleted": False, "assigned": False,
                                           "loose": [], "blank": "denied",
                                           "blank-media": "NotAllowedError",
                                           "srcdoc": "denied", "srcdoc-media": "NotAllowedError"})
                # The geolocation request of a child frame of the frame, asked in a real click.
                mark = self.server.report_count()
                self.server.call(frame, "window.kw_child = document.createElement('iframe');"
                                        " document.body.append(kw_child); true")
                self.click_to_run("kw_child.contentWindow.navigator.geolocation"
                                  ".getCurrentPosition(() => kw.report('geo', {value: 'position'}),"
                                  " (e) => kw.report('geo', {value: e.code}))", page=frame)
                self.assertEqual(self.outcome(mark, "geo", frame), 1)
                time.sleep(SETTLE)
                self.assertIsNone(self.bar())
                self.server.call(self.page, "document.getElementById('kw-cover').remove()")
        self.load("https://kringwijzer.nl/")

    def test_4b_only_the_main_frame_pastes_by_script(self):
        secret = f"klembord-{harness.new_tag()}"
        clipboard = self.display.popen("xclip", "-selection", "clipboard", "-in")
        clipboard.communicate(secret.encode(), timeout=harness.WAIT)
        frames = [("a third party's frame, delegated", "https://frames.example/plakken",
                   "clipboard-read; clipboard-write"),
                  ("a third party's frame", "https://frames.example/plakken", ""),
                  ("the site's own frame", "https://kringwijzer.nl/eigen-frame", "")]

        def frames_get_nothing():
            for name, source, delegated in frames:
                with self.case(name):
                    mark = self.server.report_count()
                    self.server.call(self.page, "(() => { const f = document.createElement("
                                     f"'iframe'); f.allow = {json.dumps(delegated)};"
                                     f" f.src = {json.dumps(source)}; kw.cover(f); }})()")
                    frame = self.server.wait_report(mark, kind="load", top=False,
                                                    href=source)["page"]
                    mark = self.server.report_count()
                    self.click_to_run(PASTE, page=frame)
                    self.assertEqual(self.outcome(mark, "pasted", frame),
                                     {"done": False, "pasted": None, "text": ""})
                    time.sleep(SETTLE)
                    self.assertIsNone(self.bar())
                    self.server.call(self.page, "document.getElementById('kw-cover').remove()")

        # Before the site was allowed (a request that got through would ask in the bar) ...
        frames_get_nothing()
        with self.case("the main frame"):
            mark = self.server.report_count()
            self.click_to_run(PASTE)
            self.answer("kringwijzer.nl wil je klembord lezen.", "Toestaan")
            self.assertEqual(self.outcome(mark, "pasted"),
                             {"done": True, "pasted": secret, "text": secret})
        # ... and after (it would get the text without a question).
        frames_get_nothing()

    def hint_shown(self):
        return [text for _node, role, _name, text in harness.accessibles(APP_NAME)
                if role == "label" and text == HINT]

    def test_5_fullscreen_as_the_site_delegates_it(self):
        # (case, the frame's address and attributes, or None for the page itself; granted)
        cases = [("the site's page", None, True),
                 ("a third party's frame given fullscreen",
                  ("https://frames.example/video", {"allow": "fullscreen"}), True),
                 ("a third party's frame with allowfullscreen",
                  ("https://frames.example/video", {"allowfullscreen": ""}), True),
                 ("a third party's frame without it",
                  ("https://frames.example/video", {"allow": "geolocation"}), False),
                 ("a third party's frame given something else",
                  ("https://frames.example/video", {"allow": "autoplay"}), False)]
        for name, frame, granted in cases:
            with self.case(name):
                page = self.page
                if frame:
                    source, attributes = frame
                    mark = self.server.report_count()
                    self.server.call(self.page, "(() => { const f = document.createElement("
                                     f"'iframe'); for (const [k, v] of Object.entries("
                                     f"{json.dumps(attributes)})) f.setAttribute(k, v);"
                                     f" f.src = {json.dumps(source)}; kw.cover(f); }})()")
                    page = self.server.wait_report(mark, kind="load", top=False,
                                                   href=source)["page"]
                mark = self.server.report_count()
                self.click_to_run("document.documentElement.requestFullscreen().then("
                                  "() => kw.report('fullscreen', {value: 'granted'}),"
                                  " (e) => kw.report('fullscreen', {value: e.name}))", page=page)
                outcome = self.outcome(mark, "fullscreen", page)
                if granted:
                    self.assertEqual(outcome, "granted")
                    harness.wait_until(self.hint_shown, "the hint on leaving fullscreen")
                    self.server.call(page, "document.exitFullscreen().then(() => true)")
                    harness.wait_until(lambda: not self.hint_shown(), "the hint to go")
                else:
                    self.assertNotEqual(outcome, "granted")
                    time.sleep(SETTLE)
                    self.assertEqual(self.hint_shown(), [])
                    self.assertIsNone(self.server.call(self.page, "document.fullscreenElement"))
                self.assertIsNone(self.bar())
                if frame:
                    self.server.call(self.page, "document.getElementById('kw-cover').remove()")

    def test_5b_pointer_lock_is_refused(self):
        mark = self.server.report_count()
        self.click_to_run("document.addEventListener('pointerlockerror',"
                          " () => kw.report('lock', {value: 'refused'}), {once: true});"
                          " document.addEventListener('pointerlockchange',"
                          " () => kw.report('lock', {value: 'locked'}), {once: true});"
                          " document.body.requestPointerLock()")
        self.assertEqual(self.outcome(mark, "lock"), "refused")
        self.assertIsNone(self.bar())

    def test_6_an_allowed_notification_reaches_the_desktop(self):
        before = len(notify_calls(self.notices))
        self.server.call(self.page, "window.kw_notice = new Notification('Nieuwe activiteit',"
                                    " {body: 'Zaterdag om tien uur', tag: 'agenda'});"
                                    " kw_notice.onclick = () => kw.report('notice-clicked'); true")
        summary, body, actions, _replaces = harness.wait_until(
            lambda: notify_calls(self.notices)[before:], "a desktop notification")[0]
        self.assertEqual((summary, body), ("Nieuwe activiteit", "Zaterdag om tien uur"))
        self.assertEqual(actions, ["default", "Openen"])
        notice_id = before + 1  # the mock numbers its notifications from 1

        # One of the same tag takes its place.
        self.server.call(self.page, "window.kw_notice = new Notification('Gewijzigd',"
                                    " {body: 'Zaterdag om elf uur', tag: 'agenda'});"
                                    " kw_notice.onclick = () => kw.report('notice-clicked'); true")
        summary, body, _actions, replaces = harness.wait_until(
            lambda: notify_calls(self.notices)[before + 1:], "the replacing notification")[0]
        self.assertEqual((summary, body, replaces), ("Gewijzigd", "Zaterdag om elf uur", notice_id))

        # A click on it reaches the page's handler and brings the minimised window back.
        self.display.run("xdotool", "windowminimize", str(self.window))
        harness.wait_until(lambda: self.window not in self.app.visible_windows(),
                           "the window to be minimised")
        mark = self.server.report_count()
        self.notices.EmitSignal(NOTIFICATIONS[0], "ActionInvoked", "us",
                                [dbus.UInt32(notice_id), "default"])
        self.server.wait_report(mark, kind="notice-clicked", page=self.page)
        harness.wait_until(lambda: self.window in self.app.visible_windows(),
                           "the window to be shown again")

        # The page closing its notification closes the desktop one.
        shown = len(notify_calls(self.notices))
        self.server.call(self.page, "window.kw_gone = new Notification('Weg',"
                                    " {body: 'zo weer weg'}); true")
        harness.wait_until(lambda: notify_calls(self.notices)[shown:], "the notification shown")
        # The mock numbers new notifications (not replacing ones) from 1.
        gone_id = sum(1 for call in notify_calls(self.notices) if call[3] == 0)
        self.server.call(self.page, "kw_gone.close(); true")
        closed = harness.wait_until(lambda: [int(args[0]) for _t, name, args
                                             in self.notices.GetCalls()
                                             if name == "CloseNotification"],
                                    "the desktop notification closed")
        self.assertEqual(closed, [gone_id])

    def test_7_answers_are_remembered_across_a_restart(self):
        answers = os.path.join(self.session.data_home, APP_NAME, "web-permissions")
        self.assertEqual(stat.S_IMODE(os.stat(answers).st_mode), 0o600)
        self.app.stop()
        mark = self.server.report_count()
        type(self).app = self.session.launch(env=self.session.app_env(**self.app_environment))
        self.addClassCleanup(self.app.stop)
        type(self).window = self.app.wait_window()
        self.shown(self.app.wait_site(mark))
        self.assertEqual(self.server.call(self.page, "Notification.permission"), "granted")
        self.assertEqual(self.query("notifications"), "granted")
        # (The engine says "prompt" for a refused location until the page itself was refused.)
        mark = self.server.report_count()
        self.click_to_run(f"{ASK_NOTIFICATIONS}; {ASK_POSITION}")
        self.assertEqual(self.outcome(mark, "notifications"), "granted")
        self.assertEqual(self.outcome(mark, "geo"), 1)
        time.sleep(SETTLE)
        self.assertIsNone(self.bar())


if __name__ == "__main__":
    harness.main()
