#!/usr/bin/python3
"""Nothing a third party wrote is shown in the window: not a frame's own blob: document sent to
the top, not a data: document asked for as a new window, not an empty page in place of the site.
Nor does a page end the app: the start page's window.close() (the one page the engine lets close
its window) leaves it running.

One run of the app goes through all cases, in name order.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# A refused action leaves no trace; it gets this long to leave one anyway before the checks.
SETTLE = 1.0


def reporting_document(origin, page):
    """HTML that, wherever it is shown, reports its load to `origin` as page `page`."""
    return ("<!doctype html><title>Inloggen</title><p>Nep-inlogpagina</p><script>"
            f"navigator.sendBeacon({json.dumps(origin + '/report')}, JSON.stringify("
            f"{{kind: 'load', page: {json.dumps(page)}, href: location.href,"
            " top: window.top === window}));</script>")


class ThirdParty(harness.AppCase):

    def assert_nothing_shown(self, reports, page):
        time.sleep(SETTLE)
        self.assertEqual(self.server.find_reports(reports, page=page, kind="load"), [])
        self.assert_page_kept(reports)
        self.assertEqual(self.app.visible_windows(), [self.window])

    def test_0_the_start_page_cannot_close_the_app(self):
        # First, while the window's history holds the start page alone.
        self.assertEqual(self.server.call(self.page, "history.length"), 1)
        reports = self.server.report_count()
        self.click_to_run("window.close()")
        # The window's close reaches the app before the fence's navigation, which comes after
        # it from the same page.
        self.session.fence(self.page, "na-sluiten")
        self.assertIsNone(self.app.process.poll())
        self.assertEqual(self.app.visible_windows(), [self.window])
        self.assert_page_kept(reports)

    def test_1_a_frames_own_blob_document_is_not_sent_to_the_top(self):
        top = self.page
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        self.server.call(top, "kw.frame('https://frames.example/advertentie')")
        frame = self.server.wait_report(reports, kind="load", top=False,
                                        href="https://frames.example/advertentie")
        document = reporting_document("https://frames.example", "frame-blob")
        # The frame makes its blob first, so that the click's handler only navigates.
        self.server.call(frame["page"], "window.kw_blob = URL.createObjectURL(new Blob("
                                        f"[{json.dumps(document)}], {{type: 'text/html'}})); "
                                        "window.kw_blob")
        reports = self.server.report_count()
        self.click_to_run("top.location = window.kw_blob", page=frame["page"])
        self.assert_nothing_shown(reports, "frame-blob")
        # A blob: address is nothing the system could open.
        fence = self.session.fence(top, "frame-blob")
        self.assertEqual(self.session.handed_over()[start:], [fence])
        self.server.call(top, "document.getElementById('kw-cover').remove()")

    def test_2_a_data_document_asked_for_as_a_new_window_is_not_shown(self):
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        address = "data:text/html," + reporting_document("https://kringwijzer.nl", "data-window")
        self.click_to_run(f"window.open({json.dumps(address)})")
        self.assert_nothing_shown(reports, "data-window")
        fence = self.session.fence(self.page, "data-window")
        self.assertEqual(self.session.handed_over()[start:], [fence])

    def test_3_a_new_window_without_address_leaves_the_page(self):
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        self.click_to_run("window.open()")
        time.sleep(SETTLE)
        self.assert_page_kept(reports)
        self.assertEqual(self.app.visible_windows(), [self.window])
        fence = self.session.fence(self.page, "no-address")
        self.assertEqual(self.session.handed_over()[start:], [fence])

    def test_4_the_sites_own_blob_document_is_shown(self):
        # The site may show what it made itself; the document leads back to the site.
        document = (reporting_document("https://kringwijzer.nl", "site-blob")
                    + "<script>setTimeout(() => { location.href = 'https://kringwijzer.nl/terug'; "
                    "}, 200);</script>")
        reports = self.server.report_count()
        self.click_to_run("location.href = URL.createObjectURL(new Blob("
                          f"[{json.dumps(document)}], {{type: 'text/html'}}))")
        shown = self.server.wait_report(reports, page="site-blob", kind="load")
        self.assertTrue(shown["top"])
        self.assertTrue(shown["href"].startswith("blob:https://kringwijzer.nl/"), shown["href"])
        self.shown(self.server.wait_report(reports, kind="load", top=True,
                                           href="https://kringwijzer.nl/terug"))


if __name__ == "__main__":
    harness.main()
