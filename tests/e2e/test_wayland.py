#!/usr/bin/python3
"""The app in a Wayland session, with GDK_BACKEND wayland and no X display of its own.

- Under weston's headless backend (drawing with pixman): the site loads, the window's app id is
  the identifier, a refused address is handed over once while the page stays. That backend has
  no input devices, so the navigation is started by the page's script.
- Under weston in a window of an Xvfb display (its X11 backend), real input reaches the app
  through the compositor: xdotool's clicks on weston's window become Wayland pointer events. A
  click on a refused link is handed over once, and a click on the window's close button (drawn
  by GTK on Wayland) ends the app with status 0.
"""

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
    """Weston on a socket of its own in the session's runtime folder: headless, or in a window
    of the X display `display`."""

    def __init__(self, runtime_dir, display=None):
        self.socket_path = os.path.join(runtime_dir, SOCKET)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": runtime_dir}
        if display is None:
            backend = ["--backend=headless-backend.so", "--shell=kiosk-shell.so"]
        else:
            # As large as the X screen; the desktop shell lets GTK draw the window's title bar.
            # Without its animations: a window zooming in would be measured (and clicked) at a
            # size and place it only has for a moment.
            config = os.path.join(runtime_dir, "weston.ini")
            with open(config, "w") as f:
                f.write("[shell]\nanimation=none\nstartup-animation=none\n"
                        "close-animation=none\nfocus-animation=none\n")
            backend = ["--backend=x11-backend.so", "--shell=desktop-shell.so", f"--config={config}"]
            env["DISPLAY"] = display.name
        self.process = subprocess.Popen(
            ["weston", *backend, "--use-pixman", f"--socket={SOCKET}", "--width=1600",
             "--height=1200", "--idle-time=0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(self._ready, "weston's socket")

    def _ready(self):
        if self.process.poll() is not None:
            raise harness.HarnessError(f"weston ended with status {self.process.returncode}")
        return os.path.exists(self.socket_path)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def wayland_env(session, **extra):
    env = session.app_env(display=False, GDK_BACKEND="wayland", WAYLAND_DISPLAY=SOCKET, **extra)
    assert "DISPLAY" not in env
    return env


class HeadlessWeston(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls, display=False)
        cls.weston = Weston(cls.session.runtime_dir)
        cls.addClassCleanup(cls.weston.stop)
        # WAYLAND_DEBUG logs the app's Wayland requests, the app id among them.
        cls.app = cls.session.launch(env=wayland_env(cls.session, WAYLAND_DEBUG="client"))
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


GREEN = (0x1F, 0x7A, 0x5C)  # the test page's background


def screen_pixels(display):
    """The whole X screen (weston's window sits at its origin) as (width, height, rgb bytes)."""
    info = display.run("xwininfo", "-root")
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                          env=display.env(), capture_output=True, check=True).stdout
    return width, height, data


def page_area(pixels):
    """(left, top, right, bottom) of the page's green area on the screen, or None."""
    width, height, data = pixels

    def green(x, y):
        i = (y * width + x) * 3
        return all(abs(data[i + k] - GREEN[k]) <= 8 for k in range(3))

    rows = [y for y in range(0, height, 4) if green(width // 2, y)]
    if not rows:
        return None
    middle = rows[len(rows) // 2]
    columns = [x for x in range(width) if green(x, middle)]
    top = min(y for y in range(height) if green(width // 2, y))
    bottom = max(y for y in range(height) if green(width // 2, y))
    return min(columns), top, max(columns), bottom


class NestedWeston(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        cls.weston = Weston(cls.session.runtime_dir, cls.display)
        cls.addClassCleanup(cls.weston.stop)
        cls.app = cls.session.launch(env=wayland_env(cls.session))
        cls.addClassCleanup(cls.app.stop)
        cls.loaded = cls.app.wait_site()
        cls.area = harness.wait_until(lambda: page_area(screen_pixels(cls.display)),
                                      "the page on weston's screen")
        # Weston's X11 backend moves its pointer by the X pointer's moves only, from its screen's
        # corner, unless the X pointer entered its window; on Xvfb the X pointer is already inside
        # when the window appears, so a click would land that far off (on the panel's terminal
        # launcher, say). A move into the corner, where both stop, lines the two up.
        cls.display.run("xdotool", "mousemove", "0", "0")

    def click(self, x, y):
        self.display.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def test_1_clicked_refused_link_is_handed_over_once(self):
        page = self.loaded["page"]
        mark = self.server.report_count()
        requests = self.server.mark()
        target = f"https://other.example/geklikt-{harness.new_tag()}"
        self.server.call(page, f"kw.link({json.dumps(target)}, {{}})")
        left, top, right, bottom = self.area
        self.click((left + right) // 2, (top + bottom) // 2)
        self.session.wait_handed_over(target)
        self.session.fence(page, "geklikt")
        self.assertEqual(self.session.handed_over().count(target), 1)
        self.assertFalse(self.server.reached("other.example", requests))
        self.assertTrue(harness.page_is_kept(self.server, page, mark, self.loaded["href"]))

    def test_2_close_button_ends_the_app_with_status_0(self):
        # GTK draws the title bar right above the page, its close button at the right end.
        _left, top, right, _bottom = self.area
        self.click(right - 18, top - 18)
        self.assertEqual(self.app.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
