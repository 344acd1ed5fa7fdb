#!/usr/bin/python3
"""A compromised web process against the UI process: a test-only extension, loaded beside the
real guard extension (the app runs from a copy of its install tree with both), speaks the guard
channel with the token every extension gets, driven by the page (kwHostile in the main frame).

- Malformed, oversized and out-of-order messages make the UI process hang up on that channel
  only: the real extension's channel still guards, and a real click still loads a site page.
- Questions it must not act on (expired, of a page of no window) are refused, and nothing is
  handed over or reached.
- Claims of clicks the user never made, for a webcal: address the user chose "Altijd toestaan"
  for, followed by a script's click on such a link, hand nothing over and ask nothing; nor does
  a claim after the user's real click was used by its own link; a claim of a click on a file:
  link shows no notice. 5,000 claims are each answered, and the app goes on; a peer that sends
  claims without reading the answers is hung up on.
"""

import json
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP_NAME = "nl.kringwijzer.app"
PROGRAM = "Kringwijzer testagenda"
NOTICE = "Deze koppeling kan niet worden geopend."
# Something that should not happen gets this long to happen anyway before the checks.
SETTLE = 1.5


def install_tree_with_hostile_extension(root):
    """A copy of the app's install tree whose extension folder also holds the hostile one;
    returns the copied executable."""
    executable = os.path.join(root, "bin", "kringwijzer")
    extensions = os.path.join(root, "lib", "kringwijzer", "web-extensions")
    os.makedirs(os.path.dirname(executable))
    os.makedirs(extensions)
    shutil.copy2(os.environ["KW_APP"], executable)
    for variable in ("KW_GUARD_EXTENSION", "KW_HOSTILE_EXTENSION"):
        shutil.copy2(os.environ[variable], extensions)
    return executable


class HostileWebProcess(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        harness.share_accessibility_bus(cls)  # the question bar and the notice are read over it
        session = cls.session
        session.app_path = install_tree_with_hostile_extension(os.path.join(session.root, "app"))
        session.add_program(PROGRAM, ("webcal",))
        # The user chose "Altijd toestaan" for the site's webcal: links earlier: a believed claim
        # would hand over at once, without a question.
        profile = os.path.join(session.data_home, APP_NAME)
        os.makedirs(profile, mode=0o700)
        with open(os.open(os.path.join(profile, "web-permissions"),
                          os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("allow open:webcal https://kringwijzer.nl\n")
        cls.start_app()

    def hostile(self, name, address=""):
        return self.server.call(self.page, f"kwHostile({json.dumps(name)}, {json.dumps(address)})",
                                timeout=60)

    def shown_above_page(self):
        """The texts of the question bar and the notice, when shown."""
        return [text or name for _node, role, name, text in harness.accessibles(APP_NAME)
                if role in ("label", "push button") and (text or name)]

    def assert_nothing_handed_over_since(self, start, tag):
        """Nothing above the page, and nothing handed over since `start` but a fence."""
        time.sleep(SETTLE)
        shown = self.shown_above_page()
        fence = self.session.fence(self.page, tag)
        self.assertEqual((shown, self.session.handed_over()[start:]), ([], [fence]))

    def forge_click(self, address):
        """A claim of a click on `address`, then a script's click on a link to it."""
        self.assertEqual(self.hostile("claim", address), "answer 5 1")
        self.server.call(self.page, f"kw.link({json.dumps(address)}).click(); true")

    def real_click_to_site(self, path):
        mark = self.server.report_count()
        self.go("link", f"https://kringwijzer.nl{path}")
        self.shown(self.app.wait_site(mark))

    def test_1_claims_of_clicks_never_made_open_nothing(self):
        # First of all: no input of the user's at all so far.
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        self.forge_click(f"webcal://kringwijzer.nl/vals-{harness.new_tag()}.ics")
        self.assertEqual(self.hostile("claim", "file:///etc/passwd"), "answer 5 1")
        self.assert_nothing_handed_over_since(start, "vals")
        self.assert_page_kept(reports)

    def test_2_a_real_click_counts_once(self):
        start = len(self.session.handed_over())
        real = f"webcal://kringwijzer.nl/echt-{harness.new_tag()}.ics"
        self.go("link", real)  # the user's own click: remembered, so handed over at once
        self.session.wait_handed_over(real)
        self.forge_click(f"webcal://kringwijzer.nl/erachteraan-{harness.new_tag()}.ics")
        time.sleep(SETTLE)
        fence = self.session.fence(self.page, "eenmaal")
        self.assertEqual(self.session.handed_over()[start:], [real, fence])
        self.assertEqual(self.shown_above_page(), [])

    def test_3_malformed_and_out_of_order_messages_end_that_channel_only(self):
        for name in ("length-over-limit", "unknown-type", "cut-fields", "question-before-hello",
                     "wrong-token", "second-hello", "answer-from-web", "address-over-limit"):
            with self.case(name=name):
                self.assertEqual(self.hostile(name, "https://kringwijzer.nl/"), "closed")
        # The real extension's channel still guards and answers.
        reports = self.server.report_count()
        self.go("script", "https://evil.example/na-vijandig")
        time.sleep(SETTLE)
        self.assertFalse(self.server.reached("evil.example", scheme="https"))
        self.assert_page_kept(reports)
        self.real_click_to_site("/na-vijandig")

    def test_4_questions_not_to_act_on_are_refused(self):
        start = len(self.session.handed_over())
        mark = self.server.mark()
        reports = self.server.report_count()
        cases = [
            # case, address, what the UI process answers
            ("expired-question", "https://evil.example/verlopen", "answer 9 0"),
            ("question-of-no-page", "https://evil.example/geen-pagina", "answer 3 0"),
        ]
        for name, address, expected in cases:
            with self.case(name=name):
                self.assertEqual(self.hostile(name, address), expected)
        self.assert_nothing_handed_over_since(start, "geweigerd")
        self.assertFalse(self.server.reached("evil.example", mark))
        self.assert_page_kept(reports)

    def test_5_a_burst_of_claims_is_answered_and_the_app_goes_on(self):
        start = len(self.session.handed_over())
        address = f"webcal://kringwijzer.nl/stroom-{harness.new_tag()}.ics"
        began = time.monotonic()
        self.assertEqual(self.hostile("claim-burst", address), "all 5000 answered")
        print(f"5000 claims answered in {time.monotonic() - began:.2f} s", flush=True)
        # A peer that never reads its answers is hung up on, not queued for.
        self.assertEqual(self.hostile("claim-flood-unread", address), "closed")
        self.server.call(self.page, f"kw.link({json.dumps(address)}).click(); true")
        self.assert_nothing_handed_over_since(start, "stroom")
        self.real_click_to_site("/na-stroom")


if __name__ == "__main__":
    harness.main()
