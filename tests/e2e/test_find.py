#!/usr/bin/python3
"""Find in page with real keys: Ctrl+F opens the find bar, Enter/F3 and Shift+Enter/Shift+F3 go
from match to match, the count says where, and Escape gives the keyboard back to the page.

The find bar's texts are read through the accessibility bus (AT-SPI) of a private session bus;
where the engine put its selection is read from the page."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PAGE = ("<p>Een <span id=m1>appel</span>, een peer en nog een <span id=m2>Appel</span>;"
        " tot slot <span id=m3>appel</span>moes.</p>")


class FindInPage(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.share_accessibility_bus(cls)
        super().setUpClass()

    def find_bar(self):
        """The entry's text and the count's text, or None while the bar is hidden."""
        tree = [(role, name, text) for _node, role, name, text
                in harness.accessibles("nl.kringwijzer.app")]
        entries = [text for role, name, text in tree if role == "text" and name == "Zoeken"]
        labels = [text for role, _name, text in tree if role == "label"]
        if not entries:
            return None
        return entries[0], labels[0] if labels else None

    def wait_count(self, count):
        return harness.wait_until(lambda: (self.find_bar() or (None, None))[1] == count,
                                  f"the find bar to say {count!r}")

    def selected(self):
        """The page's selection: its text and the id of the element it is in."""
        return self.server.call(self.page, "(() => { const s = getSelection(); return"
                                " [s.toString(), s.anchorNode?.parentNode?.id ?? null]; })()")

    def test_find_bar(self):
        start = self.server.report_count()
        self.server.call(self.page, f"document.body.innerHTML = {json.dumps(PAGE)}; true")
        self.display.focus(self.window)
        self.display.click_center(self.window)
        self.assertIsNone(self.find_bar())

        self.display.key("ctrl+f")
        harness.wait_until(self.find_bar, "the find bar")
        mark = self.server.report_count()
        self.display.run("xdotool", "type", "--delay", "50", "appel")
        self.wait_count("1 van 3")
        self.assertEqual(self.selected(), ["appel", "m1"])
        typed = mark

        # (keys, the count then, the match then selected)
        steps = [
            ("Return", "2 van 3", ["Appel", "m2"]),
            ("F3", "3 van 3", ["appel", "m3"]),
            ("F3", "1 van 3", ["appel", "m1"]),
            ("shift+Return", "3 van 3", ["appel", "m3"]),
            ("shift+F3", "2 van 3", ["Appel", "m2"]),
        ]
        for keys, count, selection in steps:
            with self.subTest(keys=keys, count=count):
                self.display.key(keys)
                self.wait_count(count)
                harness.wait_until(lambda: self.selected() == selection,  # noqa: B023
                                   f"{selection} selected in the page")

        self.display.key("ctrl+a")
        self.display.run("xdotool", "type", "--delay", "50", "citroen")
        self.wait_count("Geen resultaten")

        # Escape closes the bar and the page has the keyboard again.
        self.display.key("Escape")
        harness.wait_until(lambda: self.find_bar() is None, "the find bar to close")
        mark = self.server.report_count()
        self.display.key("x")
        self.server.wait_report(mark, kind="event", type="keydown", key="x")
        # The letters typed into the find bar never reached the page. (The page reports its
        # keys as it gets them, so the report of the earlier Ctrl+F may come after `typed`.)
        letters = [r["key"] for r in self.server.find_reports(typed, kind="event", type="keydown")
                   if r["key"] in ("a", "p", "e", "l", "c", "i", "t", "r", "o", "n")]
        self.assertEqual(letters, [])

        # It opens again for a new search.
        self.display.key("ctrl+f")
        harness.wait_until(self.find_bar, "the find bar again")
        self.display.key("ctrl+a")
        self.display.run("xdotool", "type", "--delay", "50", "peer")
        self.wait_count("1 van 1")
        self.assertEqual(self.find_bar()[0], "peer")
        self.assert_page_kept(start)


if __name__ == "__main__":
    harness.main()
