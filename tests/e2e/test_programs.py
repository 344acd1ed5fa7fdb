#!/usr/bin/python3
"""Links to other programs, as a browser lets them leave: a user's click on a webcal: link in the
site's page asks in a bar of the app's own ("kringwijzer.nl wil <program> openen." with "Openen",
"Annuleren" and "Altijd toestaan voor kringwijzer.nl"; Escape cancels too); "Openen" hands the
address over once, "Altijd toestaan" holds across a restart. ms-msdt: and file: never ask (though
a program is registered for both), and a click on them, or on a scheme without a program, shows
the notice "Deze koppeling kan niet worden geopend." for a few seconds, as does an https link too
long for a program's command line; scripts and frames get neither. A 10,000-byte https link
reaches the handler whole.

The bar and the notice are read, and clicked for real, through the accessibility bus (AT-SPI). One
run of the app goes through the cases in name order; the last starts it once more on its profile.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP_NAME = "nl.kringwijzer.app"
PROGRAM = "Kringwijzer testagenda"
QUESTION = f"kringwijzer.nl wil {PROGRAM} openen."
ALWAYS = "Altijd toestaan voor kringwijzer.nl"
NOTICE = "Deze koppeling kan niet worden geopend."
# Schemes the test's agenda program is the default for: one to offer, two that must never go.
PROGRAM_SCHEMES = ("webcal", "ms-msdt", "file")
# Something that should not happen gets this long to happen anyway before the checks.
SETTLE = 1.5


class Programs(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        harness.share_accessibility_bus(cls)  # the bar is read over it
        cls.session.add_program(PROGRAM, PROGRAM_SCHEMES)
        cls.start_app()

    # What the app shows above the page.
    @staticmethod
    def above_page():
        return harness.accessibles(APP_NAME)

    def bar(self):
        """(question, {name: node} of its buttons and box), or None while no question shows."""
        found = self.above_page()
        controls = {name: node for node, role, name, _text in found
                    if role in ("push button", "button", "check box")
                    and name in ("Openen", "Annuleren", ALWAYS)}
        if not controls:
            return None
        labels = [text for _node, role, _name, text in found
                  if role == "label" and text and text != NOTICE]
        return (labels[0] if labels else None), controls

    def notice_shown(self):
        return any(role == "label" and text == NOTICE for _n, role, _name, text in self.above_page())

    def wait_bar(self):
        bar = harness.wait_until(self.bar, "the question")
        self.assertEqual(bar[0], QUESTION)
        self.assertEqual(sorted(bar[1]), sorted(["Openen", "Annuleren", ALWAYS]))
        return bar[1]

    def press(self, node):
        harness.click_accessible(self.display, node)

    def answer(self, button, always=False):
        controls = self.wait_bar()
        if always:
            self.press(controls[ALWAYS])
            time.sleep(0.3)  # the box's toggle is handled before the button's click
        self.press(controls[button])
        harness.wait_until(lambda: self.bar() is None, "the question to go")

    def click_link(self, address, page=None):
        self.go("link", address, page)

    def test_1_another_programs_link_asks_and_opens_once(self):
        address = f"webcal://kringwijzer.nl/agenda-{harness.new_tag()}.ics"
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        self.click_link(address)
        self.answer("Annuleren")
        self.click_link(address)
        self.wait_bar()
        self.display.key("Escape")  # as Annuleren
        harness.wait_until(lambda: self.bar() is None, "the question to go")
        cancelled = self.session.fence(self.page, "geannuleerd")
        self.click_link(address)
        self.answer("Openen")
        self.session.wait_handed_over(address)
        opened = self.session.fence(self.page, "geopend")
        self.assertEqual(self.session.handed_over()[start:], [cancelled, address, opened])
        self.assert_page_kept(reports)
        self.assertFalse(self.notice_shown())

    def test_2_refused_schemes_missing_programs_and_overlong_links_say_so(self):
        start = len(self.session.handed_over())
        # The last: longer than the 131,071 bytes a program's argument can hold on Linux.
        too_long = "https://other.example/te-lang?q=" + "a" * 140000
        for address in ("ms-msdt:/id PCWDiagnostic /skip force", "file:///etc/passwd",
                        "kwgeenprogramma:iets", too_long):
            with self.case(address=address[:60]):
                reports = self.server.report_count()
                self.click_link(address)
                harness.wait_until(self.notice_shown, "the notice")
                self.assertIsNone(self.bar())
                # Gone by itself after a few seconds.
                harness.wait_until(lambda: not self.notice_shown(), "the notice to go")
                self.assert_page_kept(reports)
        fence = self.session.fence(self.page, "geweigerd")
        self.assertEqual(self.session.handed_over()[start:], [fence])

    def test_3_scripts_and_frames_get_neither_question_nor_notice(self):
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        self.go("script", "webcal://kringwijzer.nl/script.ics")
        self.go("script", "kwgeenprogramma:script")
        self.click_to_run("location.href = 'webcal://kringwijzer.nl/klik-script.ics'")
        # A frame's link to the top, clicked for real.
        self.server.call(self.page, "kw.frame('https://other.example/omlijst'); true")
        frame = self.server.wait_report(reports, kind="load", top=False)["page"]
        self.server.call(frame, "kw.link('webcal://other.example/omlijst.ics',"
                                " {target: '_top'}); true")
        self.display.click_center(self.window)
        time.sleep(SETTLE)
        self.assertIsNone(self.bar())
        self.assertFalse(self.notice_shown())
        self.server.call(self.page, "document.getElementById('kw-cover')?.remove()")
        fence = self.session.fence(self.page, "stil")
        self.assertEqual(self.session.handed_over()[start:], [fence])
        self.assert_page_kept(reports)

    def test_3b_a_click_that_opens_a_new_window_keeps_its_cause(self):
        # target="_blank" and a middle click ask for a new window: the question all the same,
        # and a link that never opens gets the notice.
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        blank = f"webcal://kringwijzer.nl/venster-{harness.new_tag()}.ics"
        self.go("blank", blank)
        self.answer("Openen")
        self.session.wait_handed_over(blank)
        middle = f"webcal://kringwijzer.nl/midden-{harness.new_tag()}.ics"
        self.session.make_room_for_handover()
        self.server.call(self.page, f"kw.link({json.dumps(middle)}, {{}})")
        self.display.click_center(self.window, button=2)
        self.answer("Annuleren")
        # (The engine refuses a page's link to a local file itself, before any new window.)
        for address in ("kwgeenprogramma:venster", "ms-msdt:/id PCWDiagnostic"):
            with self.case(address=address):
                self.go("blank", address)
                harness.wait_until(self.notice_shown, "the notice")
                self.assertIsNone(self.bar())
                harness.wait_until(lambda: not self.notice_shown(), "the notice to go")
        self.server.call(self.page, "document.getElementById('kw-cover')?.remove()")
        fence = self.session.fence(self.page, "venster")
        self.assertEqual(self.session.handed_over()[start:], [blank, fence])
        self.assert_page_kept(reports)

    def test_4_a_long_web_address_reaches_the_handler_whole(self):
        prefix = f"https://other.example/lang-{harness.new_tag()}?q="
        address = prefix + "a" * (10000 - len(prefix))
        self.assertEqual(len(address), 10000)
        reports = self.server.report_count()
        self.click_link(address)
        self.session.wait_handed_over(address)
        self.assert_page_kept(reports)

    def test_5_always_allow_is_remembered_across_a_restart(self):
        address = f"webcal://kringwijzer.nl/altijd-{harness.new_tag()}.ics"
        self.click_link(address)
        self.answer("Openen", always=True)
        self.session.wait_handed_over(address)
        answers = os.path.join(self.session.data_home, APP_NAME, "web-permissions")
        with open(answers) as f:
            self.assertIn("allow open:webcal https://kringwijzer.nl\n", f.read())

        self.app.stop()
        mark = self.server.report_count()
        type(self).app = self.session.launch(env=self.session.app_env(**self.app_environment))
        self.addClassCleanup(self.app.stop)
        type(self).window = self.app.wait_window()
        self.shown(self.app.wait_site(mark))
        again = f"webcal://kringwijzer.nl/weer-{harness.new_tag()}.ics"
        start = len(self.session.handed_over())
        self.click_link(again)
        self.session.wait_handed_over(again)
        self.assertIsNone(self.bar())
        fence = self.session.fence(self.page, "onthouden")
        self.assertEqual(self.session.handed_over()[start:], [again, fence])


if __name__ == "__main__":
    harness.main()
