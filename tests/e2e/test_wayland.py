#!/usr/bin/python3
"""The app in a Wayland session: weston's headless backend (drawing with pixman), GDK_BACKEND
wayland and no X display at all. The site loads, the window's app id is the identifier, and a
refused address is handed over once while the page stays.

Weston's headless backend has no input devices, so navigations here are started by the page's
script (as the harness does everywhere for script-driven cases)."""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SOCKET = "kw-wayland"


class Weston:
    """A headless weston on a socket of its own in the session's runtime folder."""

    def __init__(self, runtime_dir):
        self.socket_path = os.path.join(runtime_dir, SOCKET)
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={SOCKET}",
             "--width=1400", "--height=1000", "--idle-time=0", "--shell=kiosk-shell.so"],
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime_dir},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(self._ready, "weston's socket")

    def _ready(self):
        if self.process.poll() is not None:
            raise harness.HarnessError(f"weston ended with status {self.process.returncode}")
        return os.path.exists(self.socket_path)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class WaylandSession(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session(display=False).start()
        cls.addClassCleanup(cls.session.stop)
        cls.server = cls.session.server
        cls.weston = Weston(cls.session.runtime_dir)
        cls.addClassCleanup(cls.weston.stop)
        # WAYLAND_DEBUG logs the app's Wayland requests, the app id among them.
        env = cls.session.app_env(display=False, GDK_BACKEND="wayland", WAYLAND_DISPLAY=SOCKET,
                                  WAYLAND_DEBUG="client")
        assert "DISPLAY" not in env
        cls.app = cls.session.launch(env=env)
        cls.addClassCleanup(cls.app.stop)
        cls.loaded = cls.app.wait_site()

    def test_1_window_has_the_identifier_as_app_id(self):
        app_ids = re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', self.app.stderr())
        self.assertEqual(app_ids, ["nl.kringwijzer.app"])

    def test_2_refused_address_is_handed_over_once(self):
        page = self.loaded["page"]
        mark = self.server.report_count()
        requests = self.server.mark()
        target = f"https://other.example/wayland-{harness.new_tag()}"
        self.server.send(page, f"location.href = {json.dumps(target)}")
        self.session.wait_handed_over(target)
        self.session.fence(page, "wayland")
        self.assertEqual(self.session.handed_over().count(target), 1)
        self.assertFalse(self.server.reached("other.example", requests))
        self.assertTrue(harness.page_is_kept(self.server, page, mark, self.loaded["href"]))


if __name__ == "__main__":
    harness.main()
