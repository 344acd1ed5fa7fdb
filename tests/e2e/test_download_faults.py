#!/usr/bin/python3
"""Downloads when the machine misbehaves: a full disk, a read-only Downloads folder, Downloads a
link to a folder that is gone, the file's name taken by a folder, a connection cut halfway. The
app keeps running and keeps its page; a failed download says so and leaves nothing behind (no
partial file, no placeholder); what the user had in the folder is never touched."""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_notify import NOTIFICATIONS, calls_of  # noqa: E402

USER_FILE = ("eigen notities.txt", b"van de gebruiker\n")


def full_disk(folder):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", folder], check=True)
    return lambda: subprocess.run(["umount", folder], check=True)


def read_only(folder):
    subprocess.run(["mount", "--bind", "-o", "ro", folder, folder], check=True)
    return lambda: subprocess.run(["umount", folder], check=True)


def link_to_missing_folder(folder):
    away = folder + ".weg"
    os.rename(folder, away)
    missing = os.path.join(os.path.dirname(folder), "verdwenen", "Downloads")
    os.symlink(missing, folder)

    def undo():
        if os.path.exists(missing):
            raise AssertionError(f"{missing} was created through the link")
        os.remove(folder)
        os.rename(away, folder)
    return undo


def name_taken_by_folder(folder):
    taken = os.path.join(folder, "verslag.pdf")
    os.mkdir(taken)
    with open(os.path.join(taken, "binnen.txt"), "wb") as f:
        f.write(b"in de map\n")

    def undo():
        if harness.file_bytes(os.path.join(taken, "binnen.txt")) != b"in de map\n":
            raise AssertionError("the folder in the file's way was changed")
        shutil.rmtree(taken)
    return undo


def nothing(_folder):
    return lambda: None


class DownloadFaults(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        cls.bus = harness.SessionBus()
        cls.addClassCleanup(cls.bus.stop)
        cls.notices = cls.bus.start_mock(
            NOTIFICATIONS[0], NOTIFICATIONS[1], "--template", "notification_daemon",
            "--parameters", json.dumps({"capabilities": "body actions"}))
        cls.app_environment = {"DBUS_SESSION_BUS_ADDRESS": cls.bus.address}
        cls.start_app()

    def start_download(self, name, data, cut=None):
        path = f"/fout/{harness.new_tag()}"
        self.server.files[path] = (data, "application/octet-stream")
        if cut is not None:
            self.server.cut_off[path] = cut
        mark = self.server.mark()
        url = f"https://kringwijzer.nl{path}?attachment={name}"
        self.server.call(self.page, f"kw.link({json.dumps(url)}, {{}})")
        self.display.click_center(self.window)
        return path, mark

    def test_faults(self):
        folder = self.session.downloads
        big = os.urandom(2 * 1024 * 1024)
        small = b"%PDF-1.4\n" + os.urandom(20_000)
        # (fault, file name served, bytes, the notice's summary, the file it leaves)
        cases = [
            ("full disk", full_disk, "groot.bin", big, "Download mislukt: groot.bin", None),
            ("read-only", read_only, "alleen.pdf", small, "Download mislukt: alleen.pdf", None),
            ("link to a missing folder", link_to_missing_folder, "nergens.pdf", small,
             "Download mislukt: nergens.pdf", None),
            ("name taken by a folder", name_taken_by_folder, "verslag.pdf", small,
             "verslag (1).pdf gedownload", "verslag (1).pdf"),
            ("connection cut halfway", nothing, "afgebroken.bin", big,
             "Download mislukt: afgebroken.bin", None),
        ]
        for fault, make_fault, name, data, summary, kept in cases:
            with self.case(fault):
                user_file = os.path.join(folder, USER_FILE[0])
                with open(user_file, "wb") as f:
                    f.write(USER_FILE[1])
                undo = make_fault(folder)
                try:
                    writable = os.access(folder, os.W_OK)
                    if writable and os.path.isdir(folder) and not os.path.exists(user_file):
                        with open(user_file, "wb") as f:  # on the small disk too
                            f.write(USER_FILE[1])
                    before = sorted(os.listdir(folder)) if os.path.isdir(folder) else None
                    reports = self.server.report_count()
                    notices = len(calls_of(self.notices, "Notify"))
                    cut = threading.Event() if fault.startswith("connection") else None
                    path, mark = self.start_download(name, data, cut)
                    if cut is not None:
                        harness.wait_until(
                            lambda: any(r["path"].startswith(path)  # noqa: B023
                                        for r in self.server.requests_since(mark)),
                            "the download's request at the server")
                        cut.set()
                    notice = harness.wait_until(
                        lambda: calls_of(self.notices, "Notify")[notices:],  # noqa: B023
                        "a notice")[0]
                    self.assertEqual(notice[3], summary)

                    # Nothing but the kept file appears, and nothing is left half-written.
                    if before is not None:
                        expected = sorted(before + ([kept] if kept else []))
                        harness.wait_until(
                            lambda: sorted(os.listdir(folder)) == expected,  # noqa: B023
                            f"exactly {expected} in the Downloads folder")
                    if kept:
                        self.assertEqual(harness.file_bytes(os.path.join(folder, kept)), data)
                    if before is not None:
                        self.assertEqual(harness.file_bytes(user_file), USER_FILE[1])
                    self.assert_page_kept(reports)
                    self.assertIsNone(self.app.process.poll(), "the app ended")
                finally:
                    undo()
                    self.assertEqual(harness.file_bytes(user_file), USER_FILE[1])
                    for leftover in os.listdir(folder):
                        os.remove(os.path.join(folder, leftover))
        self.assertEqual(self.app.visible_windows(), [self.window])


class KilledWhileDownloading(harness.AppCase):
    """The app killed (SIGKILL) while a download runs, or just as its last byte arrives: its file
    is either whole under its name or not there, once the app runs again; nothing half-written is
    left beside it."""

    def restart(self):
        reports = self.server.report_count()
        type(self).app = self.session.launch(env=self.session.app_env(**self.app_environment))
        self.addClassCleanup(self.app.stop)
        type(self).window = self.app.wait_window()
        self.shown(self.app.wait_site(reports))

    def test_killed_as_downloads_finish(self):
        folder = self.session.downloads
        data = os.urandom(256 * 1024)
        outcomes = []
        # Seconds between the last byte leaving the server and the kill; below zero, the last
        # byte leaves that long after the kill.
        for delay in (-0.01, 0.0, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1):
            with self.case(delay=delay):
                path = f"/fout/{harness.new_tag()}"
                self.server.files[path] = (data, "application/octet-stream")
                last_byte = threading.Event()
                self.server.held_end[path] = last_byte
                url = f"https://kringwijzer.nl{path}?attachment=bijna.bin"
                self.server.call(self.page, f"kw.link({json.dumps(url)}, {{}})")
                self.display.click_center(self.window)
                partial = os.path.join(folder, "bijna.bin.wkdownload")
                harness.wait_until(lambda: os.path.exists(partial) and
                                   os.path.getsize(partial) == len(data) - 1,
                                   "all but the last byte in the engine's partial file")
                if delay >= 0:
                    last_byte.set()
                    time.sleep(delay)
                os.kill(self.app.pid, signal.SIGKILL)
                self.app.process.wait()
                if delay < 0:
                    time.sleep(-delay)
                    last_byte.set()
                harness.wait_until(lambda: not harness.engine_processes_left(),
                                   "the engine's processes to end", timeout=60)
                left = sorted(os.listdir(folder))
                whole = left == ["bijna.bin"] and harness.file_bytes(
                    os.path.join(folder, "bijna.bin")) == data
                self.assertTrue(left == [] or whole, f"the folder holds {left}")
                outcomes.append("whole" if whole else "absent")
                for name in left:
                    os.remove(os.path.join(folder, name))
                self.restart()
        print(f"killed as downloads finished: {outcomes.count('whole')} whole, "
              f"{outcomes.count('absent')} absent, 0 partial", flush=True)

    def test_killed_while_downloading(self):
        folder = self.session.downloads
        data = os.urandom(2 * 1024 * 1024)
        path = f"/fout/{harness.new_tag()}"
        self.server.files[path] = (data, "application/octet-stream")
        cut = threading.Event()
        self.server.cut_off[path] = cut
        mark = self.server.mark()
        url = f"https://kringwijzer.nl{path}?attachment=halverwege.bin"
        self.server.call(self.page, f"kw.link({json.dumps(url)}, {{}})")
        self.display.click_center(self.window)
        harness.wait_until(lambda: any(r["path"].startswith(path)
                                       for r in self.server.requests_since(mark)),
                           "the download's request at the server")
        # The engine writes beside the name the app claimed, and renames at the end.
        harness.wait_until(lambda: sorted(os.listdir(folder)) == ["halverwege.bin",
                                                                  "halverwege.bin.wkdownload"],
                           "the claimed name and the engine's partial file")
        os.kill(self.app.pid, signal.SIGKILL)
        self.app.process.wait()
        cut.set()
        # The engine's network process ends the download with the app and removes both.
        harness.wait_until(lambda: os.listdir(folder) == [], "an empty Downloads folder")

        # The next run finds the name free: the same file again gets its own name, whole.
        self.restart()
        del self.server.cut_off[path]
        self.server.call(self.page, f"kw.link({json.dumps(url)}, {{}})")
        self.display.click_center(self.window)
        target = os.path.join(folder, "halverwege.bin")
        harness.wait_until(lambda: harness.file_bytes(target) == data,
                           "the whole file under its name")
        harness.wait_until(lambda: os.listdir(folder) == ["halverwege.bin"],
                           "only the whole file in the folder")

if __name__ == "__main__":
    harness.main()
