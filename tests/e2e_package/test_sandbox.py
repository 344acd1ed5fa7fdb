"""The engine's web-process sandbox (bubblewrap). Where it can start, web pages run inside it, in
namespaces of their own, and still reach the navigation guard's socket (every main-frame request
of the site needs its answer). Where it cannot, the app says so and starts without it, instead of
being ended by the engine."""

import contextlib
import ctypes
import os
import unittest

from package_support import harness

WEB_PROCESS = "WebKitWebProces"  # as /proc/*/comm cuts it
NAMESPACES = ("pid", "net", "uts")
SANDBOX_OFF = "the engine's sandbox cannot start here"
GUARD_MODULE = "/kringwijzer-guard.so"
CAP_SYS_ADMIN = 21
PR_CAPBSET_DROP = 24


def web_process_of(app_pid):
    """The app's web process and the command name of its parent."""
    def found():
        below = harness.descendants(app_pid)
        names = {pid: name for pid, _, name, _ in below}
        names[app_pid] = "kringwijzer"
        for pid, parent, name, state in below:
            if name == WEB_PROCESS and state != "Z":
                return pid, names.get(parent)
        return None

    return harness.wait_until(found, "the app's web process")


def loaded_guard(pid):
    """Whether the process has the navigation guard's module mapped."""
    with open(f"/proc/{pid}/maps") as f:
        return GUARD_MODULE in f.read()


def namespaces(pid):
    return {kind: os.readlink(f"/proc/{pid}/ns/{kind}") for kind in NAMESPACES}


def without_namespace_rights():
    """Runs the app as a root without the right to make namespaces, as a container may: the real
    bubblewrap then fails the way it does where user namespaces are off."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


@unittest.skipUnless(os.geteuid() == 0, "needs root to take rights away from the app")
class Sandbox(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)

    def start_on_site(self, preexec_fn=None):
        """Starts the app; returns it and the page it shows."""
        app, _window, page = harness.launch_on_site(self, preexec_fn=preexec_fn)
        return app, page

    def assert_guarded(self, page, web):
        """The guard is in the web process, and a refused address is handed over unreached."""
        self.assertTrue(loaded_guard(web), "the web process runs without the navigation guard")
        mark = self.server.mark()
        address = self.session.fence(page, harness.new_tag())
        self.assertFalse(self.server.reached("fence.example", mark), address)

    def test_1_web_pages_run_inside_the_sandbox_and_reach_the_guard(self):
        app, page = self.start_on_site()
        web, parent = web_process_of(app.pid)
        self.assertEqual(parent, "bwrap")
        inside, outside = namespaces(web), namespaces(app.pid)
        for kind in NAMESPACES:
            with self.subTest(namespace=kind):
                self.assertNotEqual(inside[kind], outside[kind])
        self.assert_guarded(page, web)
        self.assertNotIn(SANDBOX_OFF, app.stderr())

    def test_2_where_the_sandbox_cannot_start_the_app_starts_without_it(self):
        not_runnable = os.path.join(self.session.root, "bwrap-not-runnable")
        open(not_runnable, "w").close()
        os.chmod(not_runnable, 0o644)
        cases = [
            ("no right to make namespaces", without_namespace_rights, None,
             "Creating new namespace failed"),
            ("bubblewrap cannot be run", None, not_runnable, "/usr/bin/bwrap: Permission denied"),
        ]
        for name, preexec_fn, bubblewrap, reason in cases:
            with self.subTest(name), self.bubblewrap_replaced_by(bubblewrap):
                app, page = self.start_on_site(preexec_fn)
                web, parent = web_process_of(app.pid)
                self.assertEqual(parent, "kringwijzer")
                self.assertEqual(namespaces(web)["net"], namespaces(app.pid)["net"])
                self.assert_guarded(page, web)
                self.assertIn(SANDBOX_OFF, app.stderr())
                self.assertIn(reason, app.stderr())
                app.stop()

    @contextlib.contextmanager
    def bubblewrap_replaced_by(self, replacement):
        """In the scenario's own mount namespace only."""
        if replacement is None:
            yield
            return
        harness.bind_over(replacement, "/usr/bin/bwrap")
        try:
            yield
        finally:
            harness.unbind("/usr/bin/bwrap")


if __name__ == "__main__":
    harness.main()
