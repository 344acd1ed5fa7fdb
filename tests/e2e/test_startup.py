#!/usr/bin/python3
"""Fatal start-up paths of the shipped binary: status 101 and the program's own messages."""

import os
import re
import resource
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The fatal reports, each one line: the message, then the thread and the place that raised it.
SHELL_FAILED = re.compile(r"(?m)^Kringwijzer kon niet starten: \S.* "
                          r"\(thread main, src/lib\.cpp:\d+\)$")
THREAD_FAILED = re.compile(r"(?m)^unable to create thread with 8MiB stack: \S.* "
                           r"\(thread main, src/lib\.cpp:\d+\)$")
CONTEXT_FAILED = re.compile(r"(?m)^the generated application context failed during its creation "
                            r"\(thread context-builder, src/lib\.cpp:\d+\)$")
PAGE = 4096


class StartupFailures(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session(display=False).start()
        cls.addClassCleanup(cls.session.stop)

    def run_app(self, env, address_space=None):
        """Runs the app to its end; returns (status, stderr)."""
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

        app = self.session.launch(env=env, preexec_fn=limit if address_space else None)
        self.addCleanup(app.stop)
        status = app.wait_exit()
        return status, app.stderr()

    def test_without_a_display_the_shell_cannot_start(self):
        cases = [
            ("no DISPLAY", self.session.app_env(display=False)),
            ("a display that does not exist", self.session.app_env(display=False,
                                                                   DISPLAY=":4242")),
        ]
        for name, env in cases:
            with self.subTest(name):
                records = self.session.server.mark()
                status, stderr = self.run_app(env)
                self.assertEqual(status, 101, stderr)
                self.assertRegex(stderr, SHELL_FAILED)
                self.assertNotRegex(stderr, THREAD_FAILED)
                self.assertFalse(self.session.server.reached("kringwijzer.nl", records))

    def test_when_the_8_mib_stack_cannot_be_mapped_start_up_fails(self):
        # Without a display, a run that gets past the context thread ends at the shell with its
        # own message, so every run ends quickly and says how far it got.
        env = self.session.app_env(display=False)

        def got_to_the_thread(limit):
            status, stderr = self.run_app(env, limit)
            reached = bool(THREAD_FAILED.search(stderr) or SHELL_FAILED.search(stderr) or
                           CONTEXT_FAILED.search(stderr))
            return reached, status, stderr

        # A limit with room to spare: the thread starts and the run ends at the shell.
        high = 1 << 30
        while True:
            reached, status, stderr = got_to_the_thread(high)
            if reached:
                break
            high *= 2
            self.assertLess(high, 1 << 46, f"the app never started under a limit:\n{stderr}")
        self.assertEqual(status, 101, stderr)
        self.assertRegex(stderr, SHELL_FAILED)
        self.assertNotRegex(stderr, THREAD_FAILED)

        # The smallest limit (to a page) under which the process gets as far as the thread. The
        # stack needs 8 MiB more than that, so there the thread cannot be created.
        low = 0
        while high - low > PAGE:
            middle = (low + high) // 2 // PAGE * PAGE
            if got_to_the_thread(middle)[0]:
                high = middle
            else:
                low = middle
        reached, status, stderr = got_to_the_thread(high)
        self.assertTrue(reached, stderr)
        self.assertEqual(status, 101, stderr)
        self.assertRegex(stderr, THREAD_FAILED)
        self.assertNotRegex(stderr, SHELL_FAILED)

        # 8 MiB and a little more above that limit the thread starts again.
        reached, status, stderr = got_to_the_thread(high + 9 * 1024 * 1024)
        self.assertEqual(status, 101, stderr)
        self.assertNotRegex(stderr, THREAD_FAILED)


if __name__ == "__main__":
    harness.main()
