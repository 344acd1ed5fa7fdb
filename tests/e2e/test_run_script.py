#!/usr/bin/python3
"""The run command (scripts/run.sh) without a display: it starts Xvfb and the app, saves a
screenshot, and on every way out ends what it started and says honestly how it went.

It runs with the built app (KW_RUN_APP) inside the harness's private namespaces, where this
script is the first process: whatever is still running after the command returned was left
behind by it.
"""

import os
import subprocess
import unittest

import harness

RUN_SCRIPT = os.path.join(harness.HERE, "..", "..", "scripts", "run.sh")


def left_running():
    """Processes in the namespace other than this one that have not ended."""
    return [(pid, name) for pid, _parent, name, state in harness.processes()
            if pid != os.getpid() and state != "Z"]


class RunCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session(display=False).start()
        cls.addClassCleanup(cls.session.stop)

    def run_script(self, app, screenshot):
        env = self.session.app_env(display=False, KW_RUN_APP=app)
        return subprocess.run(["bash", RUN_SCRIPT, screenshot], env=env, capture_output=True,
                              text=True, timeout=120, check=False)

    def test_ends_what_it_started(self):
        # (what runs, exit status, whether a screenshot is saved)
        cases = [
            ("the app", self.session.app_path, 0, True),
            ("a program that ends at once", "/bin/false", 1, False),
        ]
        for what, app, status, saved in cases:
            with self.subTest(what):
                screenshot = os.path.join(self.session.root, f"shot-{status}.png")
                mark = self.session.server.mark()
                result = self.run_script(app, screenshot)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(left_running(), [])
                self.assertEqual(os.path.exists(screenshot), saved)
                if saved:
                    self.assertIn(f"screenshot: {screenshot}", result.stdout)
                    # It showed the site, not only a window.
                    self.assertTrue(self.session.server.reached("kringwijzer.nl", mark))
                else:
                    self.assertIn("the application ended early", result.stderr)


if __name__ == "__main__":
    harness.main()
