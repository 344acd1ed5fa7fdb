"""The web profile on disk across runs of the app, and the identity its window shows the desktop."""

import os
import re
import shutil
import unittest

from package_support import IDENTIFIER, harness


class ProfileAcrossRuns(unittest.TestCase):
    """Runs one after another on the same home folder; the tests go in name order."""

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls, window_manager=True)
        cls.profile = os.path.join(cls.session.data_home, IDENTIFIER)
        cls.cache = os.path.join(cls.session.cache_home, IDENTIFIER)
        cls.tag = harness.new_tag()

    def run_app(self):
        """Starts the app and waits for the site; returns (app, window, page)."""
        # Counted before the start: the app loads the site before it shows the window.
        reports = self.server.report_count()
        app = self.session.launch()
        self.addCleanup(app.stop)
        window = app.wait_window()
        report = app.wait_site(reports)
        return app, window, report["page"]

    def close(self, app, window):
        self.display.send_close_request(window)
        self.assertEqual(app.wait_exit(), 0)

    def cookies(self, page):
        text = self.server.call(page, "document.cookie")
        return dict(part.split("=", 1) for part in text.split("; ") if part)

    def test_1_the_first_start_creates_the_profile_and_keeps_persistent_cookies(self):
        self.assertFalse(os.path.exists(self.profile))
        app, window, page = self.run_app()
        self.assertTrue(os.path.isdir(self.profile))
        self.assertTrue(os.path.isdir(self.cache))
        self.server.call(page, f"document.cookie = 'blijvend={self.tag}; Max-Age=86400; "
                               "Path=/; Secure'; document.cookie = 'sessie=1; Path=/; Secure'")
        self.assertEqual(self.cookies(page), {"blijvend": self.tag, "sessie": "1"})
        self.close(app, window)

        app, window, page = self.run_app()
        # The persistent cookie is back from the profile; the session cookie ended with the run.
        self.assertEqual(self.cookies(page), {"blijvend": self.tag})
        self.close(app, window)

    def test_2_deleting_the_profile_resets_it_and_the_next_start_makes_it_again(self):
        self.assertTrue(os.path.isdir(self.profile))
        shutil.rmtree(self.profile)
        app, window, page = self.run_app()
        self.assertTrue(os.path.isdir(self.profile))
        self.assertEqual(self.cookies(page), {})
        # The new folder keeps cookies again.
        self.server.call(page, "document.cookie = 'opnieuw=2; Max-Age=600; Path=/; Secure'")
        self.close(app, window)
        app, window, page = self.run_app()
        self.assertEqual(self.cookies(page), {"opnieuw": "2"})
        self.close(app, window)

    def test_3_the_window_names_the_program_as_its_desktop_entry_expects(self):
        app, window, _page = self.run_app()
        text = self.display.run("xprop", "-id", str(window), "WM_CLASS")
        self.assertEqual(re.findall(r'"([^"]*)"', text), [IDENTIFIER, harness.WINDOW_TITLE])
        entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                             "linux", "app.desktop.in")
        with open(entry) as f:
            self.assertIn("StartupWMClass=@KW_PRODUCT_NAME@", f.read().splitlines())
        self.close(app, window)


if __name__ == "__main__":
    harness.main()
