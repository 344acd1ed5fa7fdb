#!/usr/bin/python3
"""The window under a window manager (openbox): its title, its size and minimum size, that the
program ignores its arguments, and that closing the window ends the process with status 0."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ENGINE_PROCESSES = ("WebKitWebProces", "WebKitNetworkP")  # as /proc/*/comm cuts them


def engine_processes():
    """Engine processes still alive in the test's process namespace (zombies do not count)."""
    return [(pid, name) for pid, _, name, state in harness.processes()
            if name.startswith(ENGINE_PROCESSES) and state != "Z"]


class Window(harness.AppCase):
    window_manager = True
    # The program reads no arguments: neither a help option nor an address changes anything.
    app_args = ("--help", "https://evil.example/uit-argument", "--version", "-g", "10x10")

    def test_1_arguments_are_ignored(self):
        self.assertEqual(self.current["href"], "https://kringwijzer.nl/")
        self.assertFalse(self.server.reached("evil.example"))
        self.assertEqual(self.session.handed_over(), [])

    def test_2_title(self):
        self.assertEqual(self.display.title(self.window), "Kringwijzer")

    def test_3_client_area_opens_at_1200_by_860(self):
        self.assertEqual(self.display.geometry(self.window), (1200, 860))

    def test_4_the_window_cannot_be_made_smaller_than_380_by_500(self):
        # (size asked of the window manager, client size that results)
        cases = [
            ((200, 200), (380, 500)),
            ((379, 900), (380, 900)),
            ((900, 499), (900, 500)),
            ((380, 500), (380, 500)),
            ((1500, 1100), (1500, 1100)),  # no upper limit below the screen's size
            ((1200, 860), (1200, 860)),
        ]
        for asked, expected in cases:
            with self.case(asked=asked):
                self.display.run("xdotool", "windowsize", str(self.window), *map(str, asked))
                seen = []

                def settled():
                    seen.append(self.display.geometry(self.window))
                    return seen[-1] == expected

                reached = True
                try:
                    harness.wait_until(settled, f"a client area of {expected}", timeout=10)
                except harness.HarnessError:
                    reached = False
                self.assertTrue(reached, f"asked {asked}: the client area is {seen[-1]}")

    def test_9_closing_the_window_ends_the_process_with_status_0(self):
        self.display.send_close_request(self.window)
        self.assertEqual(self.app.wait_exit(), 0, self.app.stderr())
        harness.wait_until(lambda: not engine_processes(), "the engine's processes to end")
        self.assertEqual(self.display.visible_windows(name="^Kringwijzer$"), [])


class ClosingWithTheKeyboard(harness.AppCase):
    window_manager = True

    def test_alt_f4_ends_the_process_with_status_0(self):
        self.display.activate(self.window)
        self.display.chord("alt", "F4")
        self.assertEqual(self.app.wait_exit(), 0, self.app.stderr())
        harness.wait_until(lambda: not engine_processes(), "the engine's processes to end")


if __name__ == "__main__":
    harness.main()
