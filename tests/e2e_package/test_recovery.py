"""A web process that dies: the window gets its page back in a new one, and after repeated deaths
within a minute shows the offline page, which brings the site back by its own retry."""

import os
import signal
import time
import unittest

from package_support import OFFLINE_BACKGROUND, SITE, SITE_GREEN, harness

WEB_PROCESS = "WebKitWebProces"  # as /proc/*/comm cuts it
# The offline page's first retry comes after a few seconds.
RETURN_WAIT = 60


def web_processes(app_pid):
    return sorted(pid for pid, _, name, state in harness.descendants(app_pid)
                  if name == WEB_PROCESS and state != "Z")


class CrashRecovery(harness.AppCase):

    def kill_web_process(self):
        """SIGKILLs the app's web processes; returns their ids."""
        victims = harness.wait_until(lambda: web_processes(self.app.pid), "a web process")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        harness.wait_until(lambda: not set(victims) & set(web_processes(self.app.pid)),
                           "the killed web process to go")
        return victims

    def offline_page_shown(self):
        pixels = self.display.screenshot(self.window)
        return (harness.fraction_of_colour(pixels, OFFLINE_BACKGROUND) > 0.5
                and harness.fraction_of_colour(pixels, SITE_GREEN) < 0.01)

    def test_a_killed_web_process_gives_the_page_back_then_repeated_crashes_the_offline_page(self):
        # A page other than the start page, so that the way back shows which address it took.
        address = f"{SITE}/verder?stap={harness.new_tag()}"
        mark = self.server.report_count()
        self.go("script", address)
        self.shown(self.app.wait_site(mark))
        self.assertEqual(self.current["href"], address)

        # Two crashes within the minute: each time the same page in a new web process.
        for crash in (1, 2):
            with self.subTest(crash=crash):
                mark = self.server.report_count()
                self.kill_web_process()
                report = self.app.wait_site(mark)
                self.assertEqual(report["href"], address)
                self.shown(report)
                self.assertIn(f"the web process crashed ({crash} in the last minute)",
                              self.app.stderr())

        # The third within the minute: the offline page instead of another reload...
        mark = self.server.report_count()
        self.kill_web_process()
        harness.wait_until(self.offline_page_shown, "the offline page", interval=0.5)
        self.assertIn("the web process crashed (3 in the last minute)", self.app.stderr())
        # ...whose retry then brings back the site's start page, not the crashed address.
        report = self.app.wait_site(mark, timeout=RETURN_WAIT)
        self.assertEqual(report["href"], SITE + "/")
        self.assertEqual(self.server.find_reports(mark, kind="load", top=True), [report],
                         "a page loaded between the crash and the offline page's retry")
        self.shown(report)
        self.assertEqual(self.session.handed_over(), [])


class HungPage(harness.AppCase):
    """A page whose script never returns: the web process stops answering, and after a grace the
    window gets the page back in a new one instead of staying frozen."""

    def test_a_page_that_hangs_is_given_back_in_a_new_web_process(self):
        address = f"{SITE}/vast?stap={harness.new_tag()}"
        mark = self.server.report_count()
        self.go("script", address)
        self.shown(self.app.wait_site(mark))
        before = web_processes(self.app.pid)
        self.display.click_center(self.window)  # the page has the keyboard
        mark = self.server.report_count()
        self.server.send(self.page, "setTimeout(() => { for (;;) {} }, 100); true")
        # The user tries the frozen page; the engine notices that its keys go unanswered
        # within seconds; the app waits out its grace, then replaces the process.
        def replaced():
            self.display.key("Down")
            return "the web process does not respond; it is replaced" in self.app.stderr()

        harness.wait_until(replaced, "the hung web process replaced", timeout=60, interval=2)
        report = self.app.wait_site(mark, timeout=60)
        self.assertEqual(report["href"], address)
        self.shown(report)
        self.assertIn("the web process does not respond; it is replaced", self.app.stderr())
        self.assertFalse(set(before) & set(web_processes(self.app.pid)),
                         "the hung web process is still there")
        self.assertEqual(self.server.call(self.page, "1 + 1"), 2)


class WebProcessThatCannotStart(unittest.TestCase):
    """A web process that dies as it starts (here: GL has no driver, so the engine aborts), on
    every start: the app waits longer before each new try instead of starting one after another."""

    # Waits the retries must keep: the offline page's first wait is 5 s and each one doubles.
    SHORTEST_WAIT = 5
    QUIET_AFTER = 15

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)

    def crashes(self, app):
        return app.stderr().count("kringwijzer: the web process crashed")

    def wait_crashes(self, app, count):
        def reached():
            app._alive()
            return self.crashes(app) >= count
        harness.wait_until(reached, f"web process crash {count}", timeout=60, interval=0.1)
        return time.monotonic()

    def test_a_web_process_that_cannot_start_is_tried_again_after_growing_waits(self):
        app = self.session.launch(env=self.session.app_env(
            __EGL_VENDOR_LIBRARY_FILENAMES="/nonexistent/egl-vendor.json"))
        self.addCleanup(app.stop)
        # The page twice, then the offline page, whose web process dies as well.
        fourth = self.wait_crashes(app, 4)
        self.assertIn("Could not create default EGL display", app.stderr())
        # Then a wait before the start page is tried again (before: the next start at once,
        # some three a second)...
        fifth = self.wait_crashes(app, 5)
        self.assertGreaterEqual(fifth - fourth, self.SHORTEST_WAIT)
        # ...and the offline page once more, then a longer wait.
        self.wait_crashes(app, 6)
        time.sleep(self.QUIET_AFTER)
        self.assertEqual(self.crashes(app), 6, app.stderr()[-2000:])
        self.assertEqual(self.session.handed_over(), [])


if __name__ == "__main__":
    harness.main()
