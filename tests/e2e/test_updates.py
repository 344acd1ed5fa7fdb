#!/usr/bin/python3
"""The update check: an app built for the test from a copy of app.json that holds a key made by
the test (scripts/update-keys.sh makes it and signs the feeds, outside the tree), against the test
site's feed. A newer signed version brings the bar "Er is een nieuwe versie van Kringwijzer
(1.1.0)." with "Nu bijwerken", which hands the feed's download page to the browser, and "Later",
after which nothing shows again the same day, not after a restart either, and nothing is fetched;
an equal version, a feed signed by another key, a redirect off the site, a body cut off or too
large show no bar and say so in one line; a check that falls due on the offline page waits for
the site.

Each run starts on the same profile; its last-check file, written by the test, and libfaketime
for the app's wall clock stand in for the days that pass. The bar is read, and clicked for real,
through the accessibility bus (AT-SPI).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_package"))
import harness  # noqa: E402
from package_support import (SITE, cut_site, prepare_routing, restore_site,  # noqa: E402
                             site_back_by_itself, site_is_cut, visible_text)

SOURCE = os.path.abspath(os.path.join(harness.HERE, "..", ".."))
KEYS = os.path.join(SOURCE, "scripts", "update-keys.sh")
APP_NAME = "nl.kringwijzer.app"
FEED_PATH = "/app/updates.json"
DOWNLOAD_PAGE = "https://kringwijzer.nl/download/linux"
STRIP = "Er is een nieuwe versie van Kringwijzer (1.1.0)."
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
DAY = 24 * 60 * 60
SETTLE = 2.0  # something that should not happen gets this long to happen anyway


def build_app_with_test_key(folder):
    """Makes the key pair in `folder` and builds the app from a copy of app.json with its public
    key; returns the executable. The build's wall time goes to standard error."""
    key = os.path.join(folder, "organisation.key")
    line = subprocess.run([KEYS, "make-key", key], check=True, capture_output=True,
                          text=True).stdout
    public_key = json.loads("{" + line + "}")["public_key"]
    package = os.path.join(folder, "package")
    os.makedirs(package)
    for part in ("www", "icons"):
        shutil.copytree(os.path.join(SOURCE, part), os.path.join(package, part))
    with open(os.path.join(SOURCE, "app.json"), encoding="utf-8") as f:
        config = json.load(f)
    config["updates"]["public_key"] = public_key
    with open(os.path.join(package, "app.json"), "w", encoding="utf-8") as f:
        json.dump(config, f)
    build = os.path.join(folder, "build")
    started = time.monotonic()
    subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    f"-DKW_APP_CONFIG={os.path.join(package, 'app.json')}",
                    "-DKW_BUILD_TESTS=OFF", "-DKW_BUILD_BENCH=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j6", "--target", "kringwijzer"], check=True,
                   stdout=subprocess.DEVNULL)
    print(f"the app with the test's key built in {time.monotonic() - started:.1f} s",
          file=sys.stderr)
    return os.path.join(build, "bin", "kringwijzer")


class Updates(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls, window_manager=True)  # focus for reading the offline page
        harness.share_accessibility_bus(cls)
        prepare_routing()
        cls.keys = os.environ["KW_UPDATE_TEST_KEYS"]
        cls.state_file = os.path.join(cls.session.data_home, APP_NAME, "update-check")
        cls.clock = os.path.join(cls.session.root, "klok")
        cls.set_clock(0)
        cls.app_environment = {**cls.app_environment, "LD_PRELOAD": FAKETIME,
                               "FAKETIME_TIMESTAMP_FILE": cls.clock, "FAKETIME_NO_CACHE": "1",
                               "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
        cls.published = int(time.time())
        cls.app = None

    @classmethod
    def set_clock(cls, offset):
        """Moves the app's wall clock `offset` seconds from the real one."""
        with open(cls.clock, "w") as f:
            f.write(f"{offset:+d}\n")

    def setUp(self):
        pass  # each case starts its own run of the app

    def tearDown(self):
        if site_is_cut():
            restore_site()

    # The feed.
    def serve_feed(self, version, signing_key=None):
        """Publishes a feed of `version`, newer than the last one, signed with `signing_key` (the
        organisation's by default)."""
        type(self).published += 1
        work = tempfile.mkdtemp(dir=self.keys)
        feed = os.path.join(work, "feed.json")
        with open(feed, "w", encoding="utf-8") as f:
            json.dump({"format": 1, "published": self.published, "version": version,
                       "notes": "Sneller en zuiniger.",
                       "linux": {"download_page": DOWNLOAD_PAGE}}, f)
        envelope = os.path.join(work, "envelope.json")
        key = signing_key or os.path.join(self.keys, "organisation.key")
        subprocess.run([KEYS, "sign", key, feed, envelope], check=True, capture_output=True)
        with open(envelope, "rb") as f:
            self.server.files[FEED_PATH] = (f.read(), "application/json")

    def feed_requests(self):
        return [r for r in self.server.requests_to("kringwijzer.nl") if r["path"] == FEED_PATH]

    def last_check_was(self, seconds_ago):
        """Writes the profile's last-check file as the app writes it."""
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w") as f:
            f.write(f"kringwijzer-updates 1\nlast-check {int(time.time()) - seconds_ago}\n"
                    f"newest-feed {self.published}\n")

    def kept_state(self):
        with open(self.state_file) as f:
            return dict(line.split(" ", 1) for line in f.read().splitlines()[1:])

    # The app.
    def run_app(self):
        if type(self).app is not None:
            type(self).app.stop()
        mark = self.server.report_count()
        type(self).app = self.session.launch(env=self.session.app_env(**self.app_environment))
        self.addClassCleanup(type(self).app.stop)
        type(self).window = self.app.wait_window()
        self.shown(self.app.wait_site(mark))

    def update_lines(self):
        return [line for line in self.app.stderr().splitlines()
                if line.startswith("kringwijzer: updates:")]

    # The bar.
    def bar(self):
        """(text, {name: node} of its buttons), or None while no bar shows."""
        found = harness.accessibles(APP_NAME)
        buttons = {name: node for node, role, name, _text in found
                   if role in ("push button", "button") and name in ("Nu bijwerken", "Later")}
        if not buttons:
            return None
        texts = [text for _node, role, _name, text in found
                 if role == "label" and text.startswith("Er is een nieuwe versie")]
        return (texts[0] if texts else None), buttons

    def wait_bar(self):
        try:
            bar = harness.wait_until(self.bar, "the update bar")
        except harness.HarnessError as error:
            raise harness.HarnessError(f"{error}; the app said:\n{self.app.stderr()}") from None
        self.assertEqual(bar[0], STRIP)
        self.assertEqual(sorted(bar[1]), ["Later", "Nu bijwerken"])
        return bar[1]

    def assert_no_bar_after_the_check(self, fetches):
        harness.wait_until(lambda: len(self.feed_requests()) == fetches, "the feed's fetch")
        harness.wait_until(self.update_lines, "the check's line on standard error")
        time.sleep(SETTLE)
        self.assertIsNone(self.bar())
        self.assertEqual(len(self.update_lines()), 1, self.update_lines())
        self.assertEqual(len(self.feed_requests()), fetches)

    def test_1_an_equal_version_shows_no_bar(self):
        self.serve_feed("1.0.0")
        self.run_app()
        self.assert_no_bar_after_the_check(1)
        self.assertIn("not newer", self.update_lines()[0])
        # Fetched after the first page, not while the app started.
        requests = self.server.requests_to("kringwijzer.nl")
        first_page = next(i for i, r in enumerate(requests) if r["path"] == "/")
        self.assertGreater(requests.index(self.feed_requests()[0]), first_page)
        state = self.kept_state()
        self.assertLessEqual(abs(int(state["last-check"]) - time.time()), 60)

    def test_2_a_feed_signed_by_another_key_shows_no_bar(self):
        stranger = os.path.join(self.keys, "stranger.key")
        subprocess.run([KEYS, "make-key", stranger], check=True, capture_output=True)
        self.serve_feed("1.1.0", signing_key=stranger)
        self.last_check_was(DAY + 60)
        self.run_app()
        self.assert_no_bar_after_the_check(2)
        self.assertIn("signature", self.update_lines()[0])

    def test_3_update_now_hands_the_download_page_to_the_browser(self):
        self.serve_feed("1.1.0")
        self.last_check_was(DAY + 60)
        self.run_app()
        buttons = self.wait_bar()
        start = len(self.session.handed_over())
        harness.click_accessible(self.display, buttons["Nu bijwerken"])
        self.session.wait_handed_over(DOWNLOAD_PAGE)
        harness.wait_until(lambda: self.bar() is None, "the bar to go")
        self.assertEqual(self.session.handed_over()[start:], [DOWNLOAD_PAGE])
        self.assertEqual(self.update_lines(), [])

    def test_4_later_asks_again_the_next_day_not_the_same(self):
        self.serve_feed("1.1.0")
        self.last_check_was(DAY + 60)
        self.run_app()
        buttons = self.wait_bar()
        fetches = len(self.feed_requests())
        harness.click_accessible(self.display, buttons["Later"])
        harness.wait_until(lambda: self.bar() is None, "the bar to go")
        harness.wait_until(lambda: "later" in self.kept_state(), "the answer in the profile")

        # A restart the same day, eight hours on: no bar, no fetch.
        self.set_clock(8 * 3600)
        self.run_app()
        time.sleep(SETTLE)
        self.assertIsNone(self.bar())
        self.assertEqual(len(self.feed_requests()), fetches)

        # The next day: asked again.
        self.set_clock(DAY + 60)
        self.run_app()
        self.wait_bar()
        self.assertEqual(len(self.feed_requests()), fetches + 1)

    def test_5_faults_of_the_fetch_show_no_bar(self):
        self.set_clock(0)
        elsewhere = "https://evil.example/app/updates.json"
        big = b'{"feed": "' + b"A" * (1 << 20) + b'", "signature": ""}'
        cases = (
            ("redirect off the site", lambda: self.server.redirects.update({FEED_PATH: elsewhere}),
             "not on kringwijzer.nl"),
            ("cut off", self.cut_off_feed, "cut off"),
            ("larger than any real feed",
             lambda: self.server.files.update({FEED_PATH: (big, "application/json")}),
             "larger than any real feed (1048605 bytes)"),
            ("larger, with no length announced", lambda: self.serve_unsized(big),
             "larger than any real feed (over 1048576 bytes)"),
            ("a page in place of the feed", lambda: self.server.files.pop(FEED_PATH, None),
             "not JSON"),
        )
        for name, arrange, reason in cases:
            with self.subTest(name):
                self.serve_feed("1.1.0")
                arrange()
                self.last_check_was(DAY + 60)
                fetches = len(self.feed_requests())
                self.run_app()
                self.assert_no_bar_after_the_check(fetches + 1)
                self.assertIn(reason, self.update_lines()[0])
                self.assertFalse(self.server.reached("evil.example"))
                self.server.redirects.clear()
                self.server.cut_off.clear()
                self.server.unsized.clear()

    def serve_unsized(self, data):
        self.server.files[FEED_PATH] = (data, "application/json")
        self.server.unsized.add(FEED_PATH)

    def cut_off_feed(self):
        released = threading.Event()
        released.set()  # half the bytes, then the connection closes
        self.server.cut_off[FEED_PATH] = released

    def test_6_a_redirect_on_the_site_is_followed(self):
        self.set_clock(0)
        self.addCleanup(self.server.redirects.clear)
        self.serve_feed("1.1.0")
        moved = "/app/updates-moved.json"
        self.server.files[moved] = self.server.files.pop(FEED_PATH)
        self.server.redirects[FEED_PATH] = f"https://www.kringwijzer.nl{moved}"
        self.last_check_was(DAY + 60)
        self.run_app()
        self.wait_bar()
        self.assertTrue([r for r in self.server.requests_to("www.kringwijzer.nl")
                         if r["path"] == moved])

    def test_7_a_check_due_on_the_offline_page_waits_for_the_site(self):
        self.set_clock(0)
        self.serve_feed("1.1.0")
        due_in = 20
        self.last_check_was(DAY - due_in)
        self.run_app()
        due = time.monotonic() + due_in
        # The site goes away and the window shows the offline page before the check falls due.
        self.server.call(self.page, f"setTimeout(() => {{ location.href = "
                                    f"{json.dumps(SITE + '/weg')}; }}, 500); true")
        cut_site()
        harness.wait_until(lambda: "Geen verbinding" in visible_text(self.display, self.window),
                           "the offline page", interval=1.0)
        self.assertLess(time.monotonic(), due, "the offline page came too late for the case")
        time.sleep(due - time.monotonic() + SETTLE)
        # An attempt would have failed on the cut network and said so.
        self.assertEqual(self.update_lines(), [])
        self.assertIsNone(self.bar())
        site_back_by_itself(self, SITE + "/weg")
        self.wait_bar()
        self.assertEqual(self.update_lines(), [])


def main():
    if os.environ.get("KW_E2E_ISOLATED") == "1":
        harness.main()
        return
    folder = tempfile.mkdtemp(prefix="kw-updates-")
    try:
        os.environ["KW_APP"] = build_app_with_test_key(folder)
        os.environ["KW_UPDATE_TEST_KEYS"] = folder
        harness.main()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
