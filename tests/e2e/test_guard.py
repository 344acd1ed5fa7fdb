#!/usr/bin/python3
"""The page guard in the real window, with real input from the X server: right clicks outside
text fields and the print and save shortcuts are prevented; nothing else happens."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SETTLE = 1.0  # seconds in which something that must not appear would have appeared


class PageGuard(harness.AppCase):

    def event_after(self, mark, type_, key=None):
        """The page's report of the first `type_` event since `mark` (and with `key`)."""
        fields = {"kind": "event", "type": type_}
        if key is not None:
            fields["key"] = key
        return self.server.wait_report(mark, **fields)

    def test_1_right_clicks(self):
        # (what covers the window, whether the page sees the menu prevented, a menu appears)
        cases = [
            ("kw.text()", True, False),
            ("kw.field('input')", False, True),
            ("kw.field('textarea')", False, True),
            ("kw.link('https://kringwijzer.nl/ergens', {})", True, False),
        ]
        for cover, prevented, menu in cases:
            with self.case(cover):
                reports = self.server.report_count()
                self.server.call(self.page, cover)
                self.display.click_center(self.window, button=3)
                event = self.event_after(reports, "contextmenu")
                self.assertEqual(event["prevented"], prevented, event)
                if menu:
                    harness.wait_until(self.app.popup_menus, "the engine's context menu")
                    self.display.key("Escape")
                    harness.wait_until(lambda: self.app.visible_windows() == [self.window],
                                       "the context menu to close")
                else:
                    time.sleep(SETTLE)
                    menus = self.app.popup_menus()
                    if menus:
                        self.display.key("Escape")  # so that the next case starts clean
                    self.assertEqual(menus, [])
                    self.assertEqual(self.app.visible_windows(), [self.window])
                self.assert_page_kept(reports)

    def test_2_print_and_save_shortcuts(self):
        # (keys sent to the window, the key value the page sees, prevented)
        cases = [
            ("ctrl+p", "p", True),
            ("ctrl+s", "s", True),
            ("ctrl+shift+p", "P", True),
            ("ctrl+alt+s", "s", True),
            ("p", "p", False),
            # Last: the find bar it opens takes the keyboard from the page.
            ("ctrl+f", "f", False),
        ]
        # A click on the page gives its document the keyboard focus.
        self.server.call(self.page, "kw.text()")
        self.display.focus(self.window)
        self.display.click_center(self.window)
        for keys, key, prevented in cases:
            with self.case(keys):
                reports = self.server.report_count()
                self.display.key(keys)
                event = self.event_after(reports, "keydown", key)
                self.assertEqual(event["prevented"], prevented, event)
                time.sleep(SETTLE)
                self.assertEqual(self.app.visible_windows(), [self.window])
                self.assert_page_kept(reports)


if __name__ == "__main__":
    harness.main()
