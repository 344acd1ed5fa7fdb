#!/usr/bin/python3
"""History and reload keys and the mouse's back and forward buttons, with real input from the X
server: they act only when the page left the key alone, and going back passes the navigation
rule like any other navigation."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SETTLE = 1.0  # seconds in which a navigation that must not happen would have started


class BrowserKeys(harness.AppCase):

    def give_page_the_keyboard(self):
        self.server.call(self.page, "kw.text()")
        self.display.focus(self.window)
        self.display.click_center(self.window)

    def open_page(self, path):
        """Loads a site page by script and makes it the current one."""
        address = f"https://kringwijzer.nl/{path}"
        mark = self.server.report_count()
        self.go("script", address)
        report = self.server.wait_report(mark, kind="load", top=True, href=address)
        self.shown(report)
        return address

    def press(self, how):
        """A key chord for xdotool, or ("button", n) for a mouse button over the page."""
        if isinstance(how, tuple):
            self.display.click_center(self.window, button=how[1])
        else:
            self.display.key(how)

    def wait_load(self, mark, href):
        report = self.server.wait_report(mark, kind="load", top=True, href=href)
        self.shown(report)
        return report

    def test_1_back_and_forward(self):
        # (how back is asked for, how forward is asked for)
        cases = [
            ("alt+Left", "alt+Right"),
            ("XF86Back", "XF86Forward"),
            (("button", 8), ("button", 9)),
        ]
        for back, forward in cases:
            with self.case(back=back, forward=forward):
                tag = harness.new_tag()
                first = self.open_page(f"eerst-{tag}")
                second = self.open_page(f"daarna-{tag}")
                self.give_page_the_keyboard()
                mark = self.server.report_count()
                self.press(back)
                self.wait_load(mark, first)
                self.give_page_the_keyboard()
                mark = self.server.report_count()
                self.press(forward)
                self.wait_load(mark, second)

    def test_2_page_keeps_the_keys_it_uses(self):
        # (key, the key value the page sees)
        cases = [("alt+Left", "ArrowLeft"), ("F5", "F5"), ("ctrl+r", "r")]
        tag = harness.new_tag()
        self.open_page(f"eerst-{tag}")
        self.open_page(f"eigen-{tag}")
        for keys, key in cases:
            with self.case(keys):
                self.server.call(self.page, f"""
                    document.addEventListener('keydown', (e) => {{
                      if (e.key === {json.dumps(key)}) e.preventDefault();
                    }}, true); true""")
                self.give_page_the_keyboard()
                mark = self.server.report_count()
                self.display.key(keys)
                event = self.server.wait_report(mark, kind="event", type="keydown", key=key)
                self.assertTrue(event["prevented"], event)
                time.sleep(SETTLE)
                self.assert_page_kept(mark)

    def test_3_reload(self):
        # (keys, Cache-Control of the page's request: the test pages are never stored, so a
        # plain reload has nothing to revalidate and sends none; the other bypasses the cache)
        cases = [
            ("F5", None),
            ("ctrl+r", None),
            ("shift+F5", "no-cache"),
            ("ctrl+shift+r", "no-cache"),
        ]
        for keys, cache_control in cases:
            with self.case(keys):
                address = self.open_page(f"herladen-{harness.new_tag()}")
                path = address.removeprefix("https://kringwijzer.nl")
                self.give_page_the_keyboard()
                mark = self.server.report_count()
                requests = self.server.mark()
                self.display.key(keys)
                self.wait_load(mark, address)
                again = [r for r in self.server.requests_to("kringwijzer.nl", requests)
                         if r["path"] == path]
                self.assertEqual(len(again), 1, again)
                self.assertEqual(again[0]["cache_control"], cache_control)

    def test_4_back_to_an_address_now_refused(self):
        # The first page's address now redirects off the site: going back asks the navigation
        # rule, which hands the target over and keeps the page shown.
        tag = harness.new_tag()
        first = self.open_page(f"wissel-{tag}")
        self.open_page(f"blijf-{tag}")
        target = f"https://evil.example/terug-{tag}"
        self.server.redirects[first.removeprefix("https://kringwijzer.nl")] = target
        self.give_page_the_keyboard()
        mark = self.server.report_count()
        requests = self.server.mark()
        self.display.key("alt+Left")
        self.session.wait_handed_over(target)
        self.session.fence(self.page, f"terug-{tag}")
        self.assertEqual(self.session.handed_over().count(target), 1)
        self.assertFalse(self.server.reached("evil.example", requests))
        self.assert_page_kept(mark)

    def test_5_zoom_keys_do_nothing(self):
        self.give_page_the_keyboard()
        before = self.server.call(self.page, "[window.innerWidth, devicePixelRatio]")
        for keys in ("ctrl+plus", "ctrl+equal", "ctrl+minus"):
            with self.case(keys):
                mark = self.server.report_count()
                self.display.key(keys)
                self.server.wait_report(mark, kind="event", type="keydown")
                time.sleep(SETTLE)
                self.assertEqual(self.server.call(self.page,
                                                  "[window.innerWidth, devicePixelRatio]"), before)


if __name__ == "__main__":
    harness.main()
