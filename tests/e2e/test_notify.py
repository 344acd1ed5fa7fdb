#!/usr/bin/python3
"""Download notices on a real session bus (a private dbus-daemon) with a mock notification
service: which file arrived, under the name it really got; its actions open the file or show it
in its folder (the file manager over D-Bus, or the folder through the default handler); a failed
download says so. Without a notification service the app goes on as before."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

import dbus  # noqa: E402

NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
FILE_MANAGER = ("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1")


def calls_of(mock, method):
    return [[python_value(a) for a in args] for _t, name, args in mock.GetCalls()
            if name == method]


def python_value(value):
    if isinstance(value, (dbus.Array, list)):
        return [python_value(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): python_value(v) for k, v in value.items()}
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return value


class DownloadNotices(harness.AppCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        cls.session.hand_files_to_handler("application/pdf", "inode/directory")
        cls.bus = harness.SessionBus()
        cls.addClassCleanup(cls.bus.stop)
        cls.notices = cls.bus.start_mock(
            NOTIFICATIONS[0], NOTIFICATIONS[1], "--template", "notification_daemon",
            "--parameters", json.dumps({"capabilities": "body actions"}))
        cls.app_environment = {"DBUS_SESSION_BUS_ADDRESS": cls.bus.address}
        cls.start_app()

    def download(self, path, data, name):
        """Downloads `data` as attachment `name` through a real click; returns the notice."""
        self.server.files[path] = (data, "application/pdf")
        before = len(calls_of(self.notices, "Notify"))
        url = f"https://kringwijzer.nl{path}?attachment={name}"
        self.server.call(self.page, f"kw.link({json.dumps(url)}, {{}})")
        self.display.click_center(self.window)
        return harness.wait_until(
            lambda: calls_of(self.notices, "Notify")[before:], "a notice")[0], before + 1

    def invoke(self, notice_id, action):
        self.notices.EmitSignal(NOTIFICATIONS[0], "ActionInvoked", "us",
                                [dbus.UInt32(notice_id), action])

    def test_1_finished_downloads(self):
        folder = self.session.downloads
        # The first gets its name; the second, of the same name, the next free one.
        for name in ("rapport.pdf", "rapport (1).pdf"):
            with self.case(name):
                notice, notice_id = self.download(f"/stukken/{harness.new_tag()}", b"%PDF-1.4\n",
                                                  "rapport.pdf")
                _app, _replaces, _icon, summary, _body, actions, hints, _timeout = notice
                self.assertEqual(summary, f"{name} gedownload")
                self.assertEqual(actions, ["open", "Openen", "show-in-folder", "In map tonen"])
                self.assertEqual(hints.get("desktop-entry"), "nl.kringwijzer.app")
                self.assertTrue(os.path.exists(os.path.join(folder, name)))

        # Its actions, on the last notice: open the file, and show it in its folder, first with
        # a file manager on the bus, then without one (the folder itself opens).
        file_path = os.path.join(folder, "rapport (1).pdf")
        # The default program gets the file's path (GIO passes local files as paths).
        self.invoke(notice_id, "open")
        self.session.wait_handed_over(file_path)

        service, object_path = FILE_MANAGER
        # The bus name, the object, the interface (named as the bus name).
        manager = self.bus.start_mock(service, object_path, service, object_path, service)
        manager.AddMethod(service, "ShowItems", "ass", "", "")
        self.invoke(notice_id, "show-in-folder")
        shown = harness.wait_until(lambda: calls_of(manager, "ShowItems"),
                                   "ShowItems at the file manager")
        self.assertEqual(shown, [[["file://" + file_path.replace(" ", "%20")], ""]])
        self.bus.stop_mock(service)

        self.invoke(notice_id, "show-in-folder")
        self.session.wait_handed_over(folder)
        # Each action started exactly one program, and the page never handed anything over.
        self.assertEqual(self.session.handed_over(), [file_path, folder])

    def test_2_failed_download(self):
        # The Downloads folder cannot be written to (a read-only mount); the name is the one the
        # file was to get.
        folder = self.session.downloads
        subprocess.run(["mount", "--bind", "-o", "ro", folder, folder], check=True)
        try:
            notice, _id = self.download(f"/alleen-lezen/{harness.new_tag()}", b"%PDF-1.4\n",
                                        "rapport.pdf")
        finally:
            subprocess.run(["umount", folder], check=True)
        _app, _replaces, _icon, summary, _body, actions, _hints, _timeout = notice
        self.assertEqual(summary, "Download mislukt: rapport (2).pdf")
        self.assertEqual(actions, [])

    def test_3_without_a_notification_service(self):
        self.bus.stop_mock(NOTIFICATIONS[0])
        path = f"/zonder/{harness.new_tag()}"
        self.server.files[path] = (b"%PDF-1.4\n", "application/pdf")
        reports = self.server.report_count()
        url = f"https://kringwijzer.nl{path}?attachment=stil.pdf"
        self.server.call(self.page, f"kw.link({json.dumps(url)}, {{}})")
        self.display.click_center(self.window)
        harness.wait_until(lambda: os.path.exists(os.path.join(self.session.downloads,
                                                               "stil.pdf")),
                           "stil.pdf in the Downloads folder")
        self.assert_page_kept(reports)
        self.assertEqual(self.app.visible_windows(), [self.window])


if __name__ == "__main__":
    harness.main()
