"""A logout's SIGTERM, or a Ctrl+C: the app leaves through its normal way out. Exit status 0, the
navigation guard's private folder gone, the engine's processes ended, and what the page stored
just before is there at the next start."""

import json
import os
import signal
import unittest

from package_support import harness

ENGINE_PROCESSES = ("WebKitWebProces", "WebKitNetworkPr")  # as /proc/*/comm cuts them


def engine_processes():
    return [pid for pid, _, name, state in harness.processes()
            if name.startswith(ENGINE_PROCESSES) and state != "Z"]


class StopOnSignal(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)

    def run_app(self):
        """Starts the app and waits for the site; returns (app, page)."""
        app, _window, page = harness.launch_on_site(self)
        return app, page

    def guard_folders(self):
        return [name for name in os.listdir(self.session.runtime_dir)
                if name.startswith("kringwijzer-")]

    def test_the_signal_ends_the_app_cleanly_and_keeps_what_the_page_stored(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                tag = f"{number.name}-{harness.new_tag()}"
                app, page = self.run_app()
                self.assertEqual(len(self.guard_folders()), 1, "the guard's folder while it runs")
                self.server.call(page, f"document.cookie = 'laatste={tag}; Max-Age=86400; "
                                       f"Path=/; Secure'; "
                                       f"localStorage.setItem('laatste', {json.dumps(tag)})")
                os.kill(app.pid, number)
                self.assertEqual(app.wait_exit(), 0, app.stderr())
                self.assertEqual(self.guard_folders(), [])
                harness.wait_until(lambda: not engine_processes(), "the engine's processes to end")

                again, page = self.run_app()
                self.assertIn(f"laatste={tag}", self.server.call(page, "document.cookie"))
                self.assertEqual(self.server.call(page, "localStorage.getItem('laatste')"), tag)
                os.kill(again.pid, signal.SIGTERM)
                self.assertEqual(again.wait_exit(), 0, again.stderr())


if __name__ == "__main__":
    harness.main()
