#!/usr/bin/python3
"""The web profile when it is damaged: the remembered-answers file garbage, cut short, a folder,
a link, 10 MB; the cookie and local-storage databases cut short; the whole profile folder
read-only. Each time the app starts on the site and says once on standard error what it could not
use; a file of ours it cannot read is kept aside under a dated name, never deleted; a profile
folder it cannot write gives a profile in memory for this run, and nothing of it is changed."""

import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

IDENTIFIER = "nl.kringwijzer.app"
ANSWERS = "web-permissions"
GOOD_LINE = b"allow notifications https://kringwijzer.nl\n"


def snapshot(folder):
    """Every entry under `folder` with its kind, size and modification time."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            status = os.lstat(path)
            entries[os.path.relpath(path, folder)] = (status.st_mode, status.st_size,
                                                      status.st_mtime_ns)
    return entries


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_garbage(path):
    write(path, b"\x00\xff kapot\nallow nergens https://kringwijzer.nl\n" + os.urandom(300))


def make_cut_short(path):
    write(path, GOOD_LINE + b"deny camera https://kringw")


def make_folder(path):
    os.mkdir(path)
    write(os.path.join(path, "binnen"), b"iets\n")


def make_link(path):
    target = path + "-doel"
    write(target, GOOD_LINE)
    os.symlink(target, path)


def make_huge(path):
    write(path, GOOD_LINE * (10 * 1024 * 1024 // len(GOOD_LINE)))


class ProfileFaults(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        cls.profile = os.path.join(cls.session.data_home, IDENTIFIER)

    def run_app(self):
        reports = self.server.report_count()
        app = self.session.launch()
        self.addCleanup(app.stop)
        window = app.wait_window()
        page = app.wait_site(reports)["page"]
        return app, window, page

    def stop(self, app, window):
        self.display.send_close_request(window)
        self.assertEqual(app.wait_exit(), 0)
        # The engine's processes outlive the app by a moment and may still write to the profile.
        harness.wait_until(lambda: not harness.engine_processes_left(),
                           "the engine's processes to end")

    def cookies(self, page):
        text = self.server.call(page, "document.cookie")
        return dict(part.split("=", 1) for part in text.split("; ") if part)

    def test_1_a_damaged_answers_file_is_kept_aside(self):
        # (what is wrong with it, how it is made, whether its one good answer still counts)
        cases = [
            ("garbage", make_garbage, False),
            ("cut short", make_cut_short, True),
            ("a folder", make_folder, False),
            ("a link", make_link, False),
            ("10 MB", make_huge, False),
        ]
        os.makedirs(self.profile, mode=0o700, exist_ok=True)
        answers = os.path.join(self.profile, ANSWERS)
        for fault, make, good_answer_kept in cases:
            with self.subTest(fault):
                for old in glob.glob(answers + "*"):
                    shutil.rmtree(old) if os.path.isdir(old) and not os.path.islink(old) \
                        else os.remove(old)
                make(answers)
                before = snapshot(self.profile)[ANSWERS]
                app, window, page = self.run_app()
                try:
                    # One line on standard error names the file and where it went.
                    lines = [line for line in app.stderr().splitlines() if ANSWERS in line]
                    self.assertEqual(len(lines), 1, app.stderr())
                    kept = [p for p in glob.glob(answers + ".*") if not p.endswith("-doel")]
                    self.assertEqual(len(kept), 1, os.listdir(self.profile))
                    self.assertRegex(os.path.basename(kept[0]),
                                     r"^web-permissions\.unreadable-\d{8}-\d{6}(-\d+)?$")
                    self.assertIn(os.path.basename(kept[0]), lines[0])
                    # Kept as it was: the same entry, moved.
                    self.assertEqual(os.lstat(kept[0]).st_mode, before[0])
                    self.assertEqual(os.lstat(kept[0]).st_size, before[1])
                    state = self.server.call(page, "Notification.permission")
                    self.assertEqual(state, "granted" if good_answer_kept else "default")
                finally:
                    self.stop(app, window)

    def test_2_damaged_databases_are_kept_aside_and_made_anew(self):
        app, window, page = self.run_app()
        self.server.call(page, "document.cookie = 'blijvend=1; Max-Age=86400; Path=/; Secure';"
                               " localStorage.setItem('k', 'v'); true")
        self.stop(app, window)
        cookies = os.path.join(self.profile, "cookies.sqlite")
        damaged = harness.file_bytes(cookies)
        self.assertTrue(damaged)
        damaged = damaged[:len(damaged) // 3]
        write(cookies, damaged)
        app, window, page = self.run_app()
        lines = [line for line in app.stderr().splitlines() if "cookies.sqlite" in line]
        self.assertEqual(len(lines), 1, app.stderr())
        kept = glob.glob(cookies + ".unreadable-*")
        self.assertEqual([harness.file_bytes(p) for p in kept], [damaged])
        # Cookies are kept again: one set now is back after a restart.
        self.server.call(page, "document.cookie = 'nieuw=2; Max-Age=86400; Path=/; Secure'; true")
        self.stop(app, window)
        app, window, page = self.run_app()
        self.assertEqual(self.cookies(page).get("nieuw"), "2")
        self.assertNotIn("cookies.sqlite", app.stderr())
        self.stop(app, window)

    def test_3_a_profile_folder_that_cannot_be_written_gives_a_profile_in_memory(self):
        app, window, page = self.run_app()
        self.server.call(page, "document.cookie = 'oud=1; Max-Age=86400; Path=/; Secure'; true")
        self.stop(app, window)
        before = snapshot(self.profile)
        subprocess.run(["mount", "--bind", "-o", "ro", self.profile, self.profile], check=True)
        app = None
        try:
            app, window, page = self.run_app()
            lines = [line for line in app.stderr().splitlines() if self.profile in line]
            self.assertEqual(len(lines), 1, app.stderr())
            self.assertRegex(lines[0], re.escape(self.profile) + r".*in memory")
            # The site can still keep a cookie for this run.
            self.server.call(page, "document.cookie = 'sessie=3; Path=/; Secure'; true")
            self.assertEqual(self.cookies(page).get("sessie"), "3")
            self.stop(app, window)
        finally:
            if app is not None:
                app.stop()
            subprocess.run(["umount", self.profile], check=True)
        self.assertEqual(snapshot(self.profile), before)
        # Back to normal once the folder can be written again.
        app, window, page = self.run_app()
        self.assertEqual(self.cookies(page).get("oud"), "1")
        self.assertNotIn(self.profile, app.stderr())
        self.stop(app, window)


if __name__ == "__main__":
    harness.main()
