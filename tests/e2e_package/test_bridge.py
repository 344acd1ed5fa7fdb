"""The command bridge seen from the site: every page call is refused, and nothing changes."""

import json

from package_support import (BRIDGE, REFUSED_CALLS, harness, not_found, placement, post_all_js,
                             refused)


class CommandsFromTheSite(harness.AppCase):
    """A script on https://kringwijzer.nl calls the shell; the permission set allows nothing."""

    window_manager = True  # so that a granted move or resize would really happen

    def test_every_call_is_refused_and_nothing_changes(self):
        before = placement(self.display, self.window)
        oversized = 2 * 1024 * 1024
        cases = [  # (message, expected error text or its start)
            *[({"raw": json.dumps({"command": c, "args": a, "id": n})}, refused(c))
              for n, (c, a) in enumerate(REFUSED_CALLS)],
            # The message may be the object itself.
            ({"object": {"command": "window.set_title", "args": {"title": "Object"}}},
             refused("window.set_title")),
            # No shell area: the application's own commands, of which there are none.
            ({"raw": json.dumps({"command": "open_settings"})}, not_found("open_settings")),
            ({"raw": json.dumps({"command": "window.no_such_command"})},
             not_found("window.no_such_command")),
            ({"raw": "{\"command\": \"window.set_title\""}, "malformed message"),
            ({"raw": json.dumps(["window.set_title"])}, "malformed message: not a JSON object"),
            ({"raw": json.dumps({"command": 7})}, "malformed message"),
            ({"raw": json.dumps({"command": "app.name", "extra": 1})}, "malformed message"),
            ({"repeat": oversized}, f"message too large: {oversized} bytes"),
        ]
        answers = self.server.call(self.page, post_all_js([m for m, _ in cases]), timeout=60)
        self.assertEqual(len(answers), len(cases))
        for (message, expected), answer in zip(cases, answers):
            with self.subTest(message=str(message)[:80]):
                self.assertNotIn("ok", answer, "a page call was answered")
                self.assertTrue(answer["is_error"], "the promise was not rejected with an Error")
                self.assertTrue(answer["error"].startswith(expected),
                                f"{answer['error']!r} does not start with {expected!r}")

        # The window kept its title, place and size; nothing was handed to the system, not even
        # the address the opener call named (the fence proves earlier hand-overs have landed).
        self.assertEqual(self.display.title(self.window), harness.WINDOW_TITLE)
        self.assertEqual(placement(self.display, self.window), before)
        self.session.fence(self.page, harness.new_tag())
        self.assertNotIn("https://other.example/via-bridge", self.session.handed_over())
        # The page is still there, answering.
        self.assertEqual(self.server.call(self.page, "location.href"), self.current["href"])
        self.assertEqual(len(self.app.visible_windows()), 1)

    def test_no_shell_object_is_placed_in_pages(self):
        names = self.server.call(self.page, "Object.getOwnPropertyNames(window)"
                                            ".filter(n => /shell|ipc|invoke|bridge/i.test(n))")
        self.assertEqual(names, [])
        # The channel itself is the engine's, and it is there.
        self.assertEqual(self.server.call(self.page, f"typeof {BRIDGE}.postMessage"), "function")

    def test_the_policys_own_hand_over_works_while_page_opener_calls_are_refused(self):
        answers = self.server.call(self.page, post_all_js([{"raw": json.dumps(
            {"command": "opener.open_url", "args": {"url": "https://other.example/geweigerd"}})}]))
        self.assertEqual(answers[0].get("error"), refused("opener.open_url"))
        # A click on a link to another host: the navigation policy hands it over itself.
        mark = self.server.mark()
        address = f"https://other.example/{harness.new_tag()}"
        self.go("link", address)
        self.session.wait_handed_over(address)
        self.assertFalse(self.server.reached("other.example", mark))
        self.assertNotIn("https://other.example/geweigerd", self.session.handed_over())


if __name__ == "__main__":
    harness.main()
