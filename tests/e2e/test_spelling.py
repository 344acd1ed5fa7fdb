#!/usr/bin/python3
"""Spell checking in text fields, with real typing and right clicks: a misspelt Dutch word in a
textarea of the site gets the engine's suggestions in its context menu, read and chosen over the
accessibility bus (AT-SPI), and the menu holds nothing but spelling and editing items. Outside
text fields there is no menu, in the page or in a frame of the site, where the page guard does not
run."""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

APP_NAME = "nl.kringwijzer.app"
SETTLE = 1.0  # seconds in which a menu that must not appear would have appeared
# The engine's own spelling and editing items, by their accessible names (the C locale's).
EDITING_ITEMS = {"Ignore Spelling", "Learn Spelling", "Cut", "Copy", "Paste", "Delete",
                 "Select All", "Insert Emoji", "Paste As Plain Text", "Input Methods",
                 "Insert Unicode Control Character"}
# A textarea in a large fixed-width font at a known place, so that a word can be clicked.
TEXTAREA = ("(() => { const t = document.createElement('textarea');"
            " t.style.cssText = 'position: fixed; left: 40px; top: 40px;"
            " width: 900px; height: 200px; margin: 0; padding: 0; border: 0;"
            " font: 40px monospace; line-height: 60px; outline: none';"
            " document.getElementById('kw-cover')?.remove(); t.id = 'kw-cover';"
            " document.body.append(t); return true; })()")
# Where the middle of character `n` of the textarea's first line is, in the viewport.
CHARACTER_AT = ("((n) => { const t = document.getElementById('kw-cover');"
                " const c = document.createElement('canvas').getContext('2d');"
                " c.font = getComputedStyle(t).font; const r = t.getBoundingClientRect();"
                " return [r.left + c.measureText('x'.repeat(n)).width"
                " + c.measureText('x').width / 2, r.top + 30]; })")


class Spelling(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.share_accessibility_bus(cls)  # the app's menus are read over it
        super().setUpClass()

    def menu_items(self):
        """The names and nodes of the context menu's items, or None while no menu is shown."""
        items = [(name, node) for node, role, name, _text in harness.accessibles(APP_NAME)
                 if role in ("menu item", "check menu item", "radio menu item")]
        return items or None

    def right_click_at_character(self, n):
        x, y = self.server.call(self.page, f"{CHARACTER_AT}({n})")
        self.display.click(self.window, int(x), int(y), button=3)

    def close_menu(self):
        self.display.key("Escape")
        harness.wait_until(lambda: self.app.visible_windows() == [self.window],
                           "the context menu to close")

    def assert_no_menu(self):
        time.sleep(SETTLE)
        menus = self.app.popup_menus()
        if menus:
            self.display.key("Escape")  # so that the next case starts clean
        self.assertEqual(menus, [])
        self.assertEqual(self.app.visible_windows(), [self.window])

    def test_1_a_misspelt_word_gets_dutch_suggestions(self):
        self.server.call(self.page, TEXTAREA)
        self.right_click_at_character(0)  # a click puts the caret in the field; no menu needed
        harness.wait_until(self.menu_items, "the text field's menu")
        self.close_menu()
        self.assertEqual(self.server.call(self.page, "document.activeElement.id"), "kw-cover")
        self.display.run("xdotool", "type", "--delay", "60", "fiets fietss ")
        harness.wait_until(lambda: self.server.call(self.page, "document.activeElement.value")
                           == "fiets fietss ", "the typed text in the textarea")

        # A right click on the second word: the engine's suggestions first, then its spelling
        # and editing items, and nothing else.
        self.right_click_at_character(8)
        def with_suggestion():
            items = self.menu_items() or []
            return items if any(name == "fiets" for name, _node in items) else None

        items = harness.wait_until(with_suggestion, "the suggestion 'fiets' in the menu")
        names = [name for name, _node in items]
        first_editing = next(i for i, name in enumerate(names) if name in EDITING_ITEMS)
        suggestions = names[:first_editing]
        self.assertIn("fiets", suggestions, names)
        self.assertLessEqual(set(names[first_editing:]), EDITING_ITEMS, names)
        self.assertIn("Ignore Spelling", names)

        # Choosing it replaces the word.
        harness.click_accessible(self.display, dict(items)["fiets"])
        harness.wait_until(lambda: self.server.call(self.page, "document.activeElement.value")
                           == "fiets fiets ", "the word replaced by the suggestion")
        harness.wait_until(lambda: self.app.visible_windows() == [self.window],
                           "the context menu to close")

    def test_2_a_correct_word_gets_only_editing_items(self):
        self.server.call(self.page, TEXTAREA + "; document.getElementById('kw-cover').value ="
                                                " 'een fiets'; true")
        self.right_click_at_character(6)
        items = harness.wait_until(self.menu_items, "the text field's menu")
        names = [name for name, _node in items]
        self.assertLessEqual(set(names), EDITING_ITEMS, names)
        self.close_menu()

    def test_3_no_menu_outside_text_fields(self):
        frame_mark = self.server.report_count()
        address = f"https://kringwijzer.nl/kader/{harness.new_tag()}"
        cases = [
            ("the page's text", None, "kw.text()"),
            ("a link in a frame of the site", address,
             "kw.link('https://kringwijzer.nl/ergens', {})"),
            ("text in a frame of the site", address, "kw.text()"),
        ]
        for what, frame, cover in cases:
            with self.case(what):
                page = self.page
                if frame is not None:
                    self.server.call(self.page, f"kw.frame({json.dumps(frame)}); true")
                    page = self.server.wait_report(frame_mark, kind="load", top=False)["page"]
                    frame_mark = self.server.report_count()
                self.server.call(page, f"{cover}; true")
                self.display.click_center(self.window, button=3)
                self.assert_no_menu()


if __name__ == "__main__":
    harness.main()
