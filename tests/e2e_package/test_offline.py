"""The offline page: shown at the failed address when the site cannot be reached, and left again
by the user's retry or by itself once the site is back, at the page the user asked for.

How the site "goes away" here: a routing rule in the scenario's private network namespace makes
the site's address unreachable (package_support.cut_site). The system's network monitor of the
app sees no change of network in that namespace, so the automatic way back that these tests see
is the app's retry timer, which backs the monitor up; the monitor's own path is not exercised.
"""

import json
import threading

from package_support import (OFFLINE_BACKGROUND, OFFLINE_BUTTON, SITE, SITE_GREEN, colour_centre,
                             cut_site, harness, prepare_routing, restore_site, site_back_by_itself,
                             site_is_cut, visible_text)

SITE_START = SITE + "/"


class OfflinePage(harness.AppCase):
    window_manager = True  # focus and key input for copying the page's text

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        prepare_routing()

    def tearDown(self):
        if site_is_cut():
            restore_site()

    def go_offline(self, path):
        """Cuts the site and sends the page to `path` on it; returns the failed address."""
        address = SITE + path
        # The page takes its commands from the site, so it gets the order before the cut.
        self.server.call(self.page,
                         f"setTimeout(() => {{ location.href = {json.dumps(address)}; }}, 2000)")
        cut_site()
        self.wait_offline_page()
        return address

    def wait_offline_page(self):
        seen = []

        def offline_page_shown():
            seen.append(visible_text(self.display, self.window))
            return "Geen verbinding" in seen[-1]

        try:
            harness.wait_until(offline_page_shown, "the offline page", interval=1.0)
        except harness.HarnessError as failure:
            raise AssertionError(f"{failure}; the window showed {seen[-1]!r}") from None

    def assert_offline_page(self):
        self.wait_offline_page()
        self.assertIn("Opnieuw proberen", visible_text(self.display, self.window))
        pixels = self.display.screenshot(self.window)
        self.assertGreater(harness.fraction_of_colour(pixels, OFFLINE_BACKGROUND), 0.5)
        self.assertLess(harness.fraction_of_colour(pixels, SITE_GREEN), 0.01)

    def test_1_a_network_failure_shows_the_offline_page_and_retry_brings_the_site_back(self):
        self.go_offline("/weg")
        self.assert_offline_page()
        # The user's retry while the site is still unreachable: the offline page again.
        button = colour_centre(self.display.screenshot(self.window), OFFLINE_BUTTON)
        self.assertIsNotNone(button, "no 'Opnieuw proberen' button on the screen")
        self.display.click(self.window, *button)
        self.assert_offline_page()
        # Back on the network: the same click loads the site's start page.
        restore_site()
        mark = self.server.report_count()
        self.display.click(self.window, *colour_centre(self.display.screenshot(self.window),
                                                       OFFLINE_BUTTON))
        report = self.app.wait_site(mark)
        self.assertEqual(report["href"], SITE_START)
        self.shown(report)
        self.assertEqual(self.session.handed_over(), [])

    def test_2_the_site_comes_back_by_itself_at_the_page_asked_for(self):
        address = self.go_offline("/elders?x=1")
        self.assert_offline_page()
        site_back_by_itself(self, address)
        # Once a real page is shown the retries stop: the page stays put.
        load_mark = self.server.report_count()
        self.server.call(self.page, "new Promise(r => setTimeout(r, 12000))", timeout=40)
        self.assertEqual(self.server.find_reports(load_mark, kind="load", top=True), [])

    def test_3_a_refused_navigation_is_no_network_failure(self):
        # The policy hands other hosts over and keeps the page: no offline page for that.
        mark = self.server.mark()
        since = self.server.report_count()
        address = f"https://other.example/{harness.new_tag()}"
        self.go("script", address)
        self.session.wait_handed_over(address)
        self.assertFalse(self.server.reached("other.example", mark))
        self.assert_page_kept(since)
        self.assertNotIn("Geen verbinding", visible_text(self.display, self.window))

    def test_4_the_network_dropping_in_the_middle_of_a_page_load(self):
        # A long page whose first half arrives; then the network goes while the rest is awaited.
        path = f"/half/{harness.new_tag()}"
        page = ("<!doctype html><meta charset=utf-8><title>Lang</title><p>Het begin."
                + "<!-- " + "x" * 400_000 + " --><p>Het eind.")
        self.server.files[path] = (page.encode(), "text/html; charset=utf-8")
        release = threading.Event()
        self.server.cut_off[path] = release
        mark = self.server.mark()
        self.server.call(self.page,
                         f"setTimeout(() => {{ location.href = {json.dumps(SITE + path)}; }}, 500)")
        harness.wait_until(lambda: any(r["path"] == path
                                       for r in self.server.requests_since(mark)),
                           "the page's request at the site")
        cut_site()
        release.set()
        self.assert_offline_page()
        # Back on the network the page arrives whole: the site's own page at that address.
        del self.server.cut_off[path]
        del self.server.files[path]
        site_back_by_itself(self, SITE + path)

    def test_5_a_members_click_while_the_site_does_not_answer_comes_back_as_that_page(self):
        # A real click on a link to a page of the site, once the site no longer answers.
        address = f"{SITE}/agenda?week={harness.new_tag()}"
        handed_over = len(self.session.handed_over())
        self.session.make_room_for_handover()
        self.server.call(self.page, f"kw.link({json.dumps(address)}, {{}})")
        cut_site()
        self.display.click_center(self.window)
        self.assert_offline_page()
        # F5 on the offline page while the site is still away: the offline page again.
        self.display.key("F5")
        self.assert_offline_page()
        site_back_by_itself(self, address)
        self.assertEqual(self.session.handed_over()[handed_over:], [])


if __name__ == "__main__":
    harness.main()
