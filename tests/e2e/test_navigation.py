#!/usr/bin/python3
"""What the window shows, what it hands to the system's default handler and what it drops.

One run of the app goes through all cases, in name order; each case starts from the page that the
window shows at that moment.
"""

import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# An action that must leave no trace gets this long (in seconds) before the fence, so that its
# navigation has been decided and not merely cut short by the fence's own.
SETTLE = 1.0


class Navigation(harness.AppCase):

    def test_1_the_site_opens_at_its_start_address(self):
        self.assertEqual(self.current["href"], "https://kringwijzer.nl/")
        self.assertEqual(self.session.handed_over(), [])

    def test_2_site_and_www_addresses_are_shown(self):
        cases = [
            ("script", "https://www.kringwijzer.nl/welkom?x=1#deel",
             "https://www.kringwijzer.nl/welkom?x=1#deel"),
            ("link", "https://kringwijzer.nl/agenda", "https://kringwijzer.nl/agenda"),
            ("script", "HTTPS://KRINGWIJZER.NL/Leden", "https://kringwijzer.nl/Leden"),
            ("script", "https://kringwijzer.nl:443/poort", "https://kringwijzer.nl/poort"),
            ("link", "https://www.kringwijzer.nl/", "https://www.kringwijzer.nl/"),
        ]
        for how, address, href in cases:
            with self.case(how=how, address=address):
                mark = self.server.report_count()
                self.go(how, address)
                report = self.app.wait_site(mark)
                self.assertEqual(report["href"], href)
                self.shown(report)
        self.assertEqual(self.session.handed_over(), [])

    def test_3_refused_addresses_are_handed_over_and_the_page_stays(self):
        # (how, address as written, as handed over, host that must receive nothing, its scheme)
        cases = [
            ("script", "http://kringwijzer.nl/pad?q=1#f", "http://kringwijzer.nl/pad?q=1#f",
             "kringwijzer.nl", "http"),
            ("link", "http://www.kringwijzer.nl/", "http://www.kringwijzer.nl/",
             "www.kringwijzer.nl", "http"),
            ("link", "https://other.example/pagina", "https://other.example/pagina",
             "other.example", None),
            ("script", "HTTPS://Other.Example", "https://other.example/", "other.example", None),
            ("script", "https://kringwijzer.nl.evil.example/",
             "https://kringwijzer.nl.evil.example/", "kringwijzer.nl.evil.example", None),
            ("link", "https://www.www.kringwijzer.nl/", "https://www.www.kringwijzer.nl/",
             "www.www.kringwijzer.nl", None),
            ("script", "https://kringwijzer.nl./", "https://kringwijzer.nl./", "kringwijzer.nl.",
             None),
            ("link", f"https://{harness.BARE_IP}/ip", f"https://{harness.BARE_IP}/ip",
             harness.BARE_IP, None),
            ("script", "https://kringwijzer.nl@evil.example/",
             "https://kringwijzer.nl@evil.example/", "evil.example", None),
            ("link", "mailto:info@kringwijzer.nl?subject=Vraag",
             "mailto:info@kringwijzer.nl?subject=Vraag", None, None),
            ("script", "tel:+31201234567", "tel:+31201234567", None, None),
        ]
        start = len(self.session.handed_over())
        for how, address, handed, host, scheme in cases:
            with self.case(how=how, address=address):
                reports, records = self.server.report_count(), self.server.mark()
                self.go(how, address)
                self.session.wait_handed_over(handed)
                self.assert_page_kept(reports)
                if host is not None:
                    self.assertFalse(self.server.reached(host, records, scheme),
                                     self.server.requests_to(host, records, scheme))
        fence = self.session.fence(self.page, "refused")
        # Each address exactly once, in order: no second hand-over from another layer.
        self.assertEqual(self.session.handed_over()[start:],
                         [handed for _, _, handed, _, _ in cases] + [fence])

    def test_4_other_schemes_are_dropped_and_the_page_stays(self):
        cases = [
            ("script", "file:///etc/hostname"),
            ("link", "file:///etc/hostname"),
            ("script", "kwtest:hallo"),
            ("link", "kwtest://kringwijzer.nl/x"),
            ("script", "ftp://other.example/bestand"),
        ]
        start = len(self.session.handed_over())
        records = self.server.mark()
        for how, address in cases:
            with self.case(how=how, address=address):
                reports = self.server.report_count()
                self.go(how, address)
                time.sleep(SETTLE)
                self.assert_page_kept(reports)
        fence = self.session.fence(self.page, "dropped")
        self.assertEqual(self.session.handed_over()[start:], [fence])
        self.assertFalse(self.server.reached("other.example", records))

    def test_5_server_redirects(self):
        # (status, target, handed over, or None when the window shows the target)
        cases = [
            (302, "https://other.example/na-omleiding", "https://other.example/na-omleiding"),
            (301, "https://evil.example/", "https://evil.example/"),
            (307, "http://kringwijzer.nl/terug", "http://kringwijzer.nl/terug"),
            (302, "https://kringwijzer.nl.evil.example/x",
             "https://kringwijzer.nl.evil.example/x"),
            (303, "https://www.kringwijzer.nl/na-omleiding", None),
        ]
        for status, target, handed in cases:
            with self.case(status=status, target=target):
                reports, records = self.server.report_count(), self.server.mark()
                start = len(self.session.handed_over())
                tag = harness.new_tag()
                self.go("script",
                        f"https://kringwijzer.nl/redirect?status={status}&to={target}&t={tag}")
                if handed is None:
                    report = self.app.wait_site(reports)
                    self.assertEqual(report["href"], target)
                    self.shown(report)
                    continue
                self.session.wait_handed_over(handed)
                # The site answered with the redirect; the target's host received nothing.
                self.assertTrue(any(tag in r["path"] for r in
                                    self.server.requests_to("kringwijzer.nl", records, "https")))
                parts = urllib.parse.urlsplit(target)
                self.assertFalse(self.server.reached(parts.hostname, records, parts.scheme))
                self.assert_page_kept(reports)
                fence = self.session.fence(self.page, f"redirect-{tag}")
                self.assertEqual(self.session.handed_over()[start:], [handed, fence])

    def test_6_form_posts(self):
        # A form to another host is cancelled before anything is sent; one to the site is sent.
        reports, records = self.server.report_count(), self.server.mark()
        self.server.send(self.page, "kw.post('https://other.example/ontvang', "
                                    "{geheim: 'niet-voor-anderen'})")
        self.session.wait_handed_over("https://other.example/ontvang")
        self.assertFalse(self.server.reached("other.example", records))
        self.assert_page_kept(reports)

        reports, records = self.server.report_count(), self.server.mark()
        self.server.send(self.page, "kw.post('https://kringwijzer.nl/ontvang', {naam: 'Jet'})")
        report = self.app.wait_site(reports)
        self.assertEqual(report["href"], "https://kringwijzer.nl/ontvang")
        posts = [r for r in self.server.requests_to("kringwijzer.nl", records)
                 if r["method"] == "POST"]
        self.assertEqual([(r["path"], r["body"]) for r in posts], [("/ontvang", b"naam=Jet")])
        self.shown(report)

    def test_7_frames_go_anywhere_but_reach_the_top_only_through_the_hook(self):
        start = len(self.session.handed_over())
        top = self.page
        reports, records = self.server.report_count(), self.server.mark()

        # A frame from another host loads, navigates and follows a redirect by itself.
        self.server.call(top, "kw.frame('https://frames.example/eerste')")
        frame = self.server.wait_report(reports, kind="load", top=False,
                                        href="https://frames.example/eerste")
        self.server.send(frame["page"], "location.href = 'https://frames.example/tweede'")
        frame = self.server.wait_report(reports, kind="load", top=False,
                                        href="https://frames.example/tweede")
        self.server.send(frame["page"], "location.href = 'https://frames.example/redirect"
                                        "?to=https://evil.example/in-frame'")
        frame = self.server.wait_report(reports, kind="load", top=False,
                                        href="https://evil.example/in-frame")
        self.assertTrue(self.server.requests_to("frames.example", records))
        self.assertTrue(self.server.requests_to("evil.example", records))
        self.assert_page_kept(reports)

        # From the frame, the top document can only be sent where the hook allows.
        cases = [
            ("a target=_top link", "https://other.example/uit-frame",
             lambda page, address: self.server.call(
                 page, f"kw.link({json.dumps(address)}, {{target: '_top'}})")),
            ("top.location", "https://other.example/top-location",
             lambda page, address: self.server.call(
                 page, f"kw.on_click({json.dumps(f'top.location = {json.dumps(address)}')})")),
        ]
        for name, address, arm in cases:
            with self.case(name):
                reports, records = self.server.report_count(), self.server.mark()
                self.session.make_room_for_handover()
                arm(frame["page"], address)
                self.display.click_center(self.window)
                self.session.wait_handed_over(address)
                self.assertFalse(self.server.reached("other.example", records))
                self.assert_page_kept(reports)
        fence = self.session.fence(top, "frames")
        self.assertEqual(self.session.handed_over()[start:],
                         [address for _, address, _ in cases] + [fence])
        self.server.call(top, "document.getElementById('kw-cover').remove()")

    def test_8_new_windows_fold_into_the_main_window_or_go_outside(self):
        # (how the page asks, address, what happens: "shown" in the main window at the address
        # given, "handed" over as given, or "dropped")
        cases = [
            ("window.open", "https://kringwijzer.nl/geopend?1",
             "shown", "https://kringwijzer.nl/geopend?1"),
            ("window.open", "https://other.example/venster",
             "handed", "https://other.example/venster"),
            ("target=_blank", "https://www.kringwijzer.nl/geopend?2",
             "shown", "https://www.kringwijzer.nl/geopend?2"),
            ("target=_blank", "https://evil.example/blank", "handed", "https://evil.example/blank"),
            ("window.open", "HTTPS://KRINGWIJZER.NL/geopend?3",
             "shown", "https://kringwijzer.nl/geopend?3"),
            ("target=_blank", "mailto:info@kringwijzer.nl", "handed", "mailto:info@kringwijzer.nl"),
            ("window.open", "kwtest:nieuw-venster", "dropped", None),
        ]
        for how, address, outcome, result in cases:
            with self.case(how=how, address=address):
                reports, records = self.server.report_count(), self.server.mark()
                start = len(self.session.handed_over())
                if how == "window.open":
                    self.click_to_run(f"window.open({json.dumps(address)})")
                else:
                    self.go("blank", address)
                if outcome == "shown":
                    report = self.app.wait_site(reports)
                    self.assertEqual(report["href"], result)
                    self.shown(report)
                else:
                    if outcome == "handed":
                        self.session.wait_handed_over(result)
                    else:
                        time.sleep(SETTLE)
                    self.assert_page_kept(reports)
                    host = urllib.parse.urlsplit(address).hostname
                    if host:
                        self.assertFalse(self.server.reached(host, records))
                self.assertEqual(self.app.visible_windows(), [self.window])
                fence = self.session.fence(self.page, f"window-{harness.new_tag()}")
                expected = [result] if outcome == "handed" else []
                self.assertEqual(self.session.handed_over()[start:], expected + [fence])

    def test_8b_a_pages_own_new_window_without_a_click_does_nothing(self):
        # A timer's or a script's window.open and its click on a target="_blank" link: no window,
        # nothing handed over, and the main window stays on its page, the site's own address too.
        reports, records = self.server.report_count(), self.server.mark()
        start = len(self.session.handed_over())
        self.session.make_room_for_handover()
        self.server.call(self.page, "setTimeout(() => {"
                                    " window.open('https://other.example/reclame');"
                                    " window.open('https://kringwijzer.nl/reclame');"
                                    " window.open('mailto:info@kringwijzer.nl');"
                                    " kw.link('https://evil.example/blank', {target: '_blank'})"
                                    ".click();"
                                    " kw.link('https://kringwijzer.nl/blank', {target: '_blank'})"
                                    ".click(); }, 0); true")
        time.sleep(SETTLE)
        self.assert_page_kept(reports)
        self.assertFalse(self.server.reached("other.example", records))
        self.assertFalse(self.server.reached("evil.example", records))
        self.assertEqual(self.app.visible_windows(), [self.window])
        self.server.call(self.page, "document.getElementById('kw-cover')?.remove()")
        fence = self.session.fence(self.page, f"stil-{harness.new_tag()}")
        self.assertEqual(self.session.handed_over()[start:], [fence])

    def test_9_a_new_window_without_address_does_nothing(self):
        # The empty page it asks for would only blank the app.
        reports, records = self.server.report_count(), self.server.mark()
        start = len(self.session.handed_over())
        self.click_to_run("window.open()")
        time.sleep(SETTLE)
        self.assert_page_kept(reports)
        self.assertEqual(self.app.visible_windows(), [self.window])
        green = (0x1F, 0x7A, 0x5C)
        self.assertGreater(harness.fraction_of_colour(self.display.screenshot(self.window), green),
                           0.5)
        fence = self.session.fence(self.page, "empty-window")
        self.assertEqual(self.session.handed_over()[start:], [fence])
        self.assertEqual([r for r in self.server.requests_since(records)
                          if r["host"] != "fence.example"], [])


if __name__ == "__main__":
    harness.main()
