#!/usr/bin/python3
"""Closing the window while a download still runs: the app asks first ("Er loopt nog een
download. Toch afsluiten?"), "Wachten" keeps the window and the download going, "Afsluiten"
closes it. The close comes as a window manager's close button sends it; the dialog is read and
its buttons pressed through the accessibility bus (AT-SPI)."""

import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP_NAME = "nl.kringwijzer.app"
QUESTION = "Er loopt nog een download. Toch afsluiten?"


class DownloadClose(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls, window_manager=True)
        harness.share_accessibility_bus(cls)  # the dialog is read over it
        cls.start_app()

    def dialog(self):
        """The question's buttons by name, once the dialog shows the question."""
        found = harness.accessibles(APP_NAME)
        if not any(QUESTION in (name or "") or QUESTION in (text or "")
                   for _node, _role, name, text in found):
            return None
        buttons = {name: node for node, role, name, _text in found
                   if role in ("push button", "button") and name in ("Afsluiten", "Wachten")}
        return buttons if len(buttons) == 2 else None

    def test_closing_during_a_download_asks_first(self):
        data = os.urandom(400_000)
        release = threading.Event()
        self.addCleanup(release.set)
        self.server.files["/groot"] = (data, "application/zip")
        self.server.cut_off["/groot"] = release  # half is sent, the rest waits
        reports = self.server.report_count()
        self.go("script", "https://kringwijzer.nl/groot?attachment=groot.zip")
        path = os.path.join(self.session.downloads, "groot.zip")
        harness.wait_until(lambda: os.path.exists(path), "groot.zip in the Downloads folder")

        # "Wachten": the window stays, and so does the download.
        self.display.send_close_request(self.window)
        buttons = harness.wait_until(self.dialog, "the question before closing")
        harness.click_accessible(self.display, buttons["Wachten"])
        harness.wait_until(lambda: self.dialog() is None, "the question to go")
        self.app._alive()
        self.assertIn(self.window, self.app.visible_windows())
        self.assert_page_kept(reports)

        # "Afsluiten": the app ends as after any close.
        self.display.send_close_request(self.window)
        buttons = harness.wait_until(self.dialog, "the question before closing, again")
        harness.click_accessible(self.display, buttons["Afsluiten"])
        self.assertEqual(self.app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
