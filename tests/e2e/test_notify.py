#!/usr/bin/python3
"""Download notices on a real session bus (a private dbus-daemon) with a mock notification
service: which file arrived, under the name it really got; its actions open the file or show it
in its folder (the file manager over D-Bus, or the folder through the default handler); a failed
download says so. Without a notification service the app goes on as before.

The service says it reads markup, links and images in the body, as many do: what a page or a
server wrote reaches it as text (a body escaped; a summary, which some services read as markup
too, with look-alikes for the characters that start markup), and a file that runs gets no
"Openen"."""

import json
import os
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

import dbus  # noqa: E402

NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
FILE_MANAGER = ("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1")
APP_NAME = "nl.kringwijzer.app"
# What a page would like a markup-reading service to show: a link to a share, a local image.
PAGE_MARKUP = '<a href="smb://host/x">klik</a> <img src="file:///etc/hostname"> <b>vet</b>'


def as_summary(text):
    """`text` as a summary that reads the same whether or not the service reads markup."""
    for character, look_alike in (("<", "\u2039"), (">", "\u203a"), ("&", "\uff06")):
        text = text.replace(character, look_alike)
    return text


def as_text(text):
    """`text` as markup shows it literally."""
    for character, entity in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"),
                              ("'", "&apos;")):
        text = text.replace(character, entity)
    return text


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
            "--parameters",
            json.dumps({"capabilities": "body body-markup body-hyperlinks body-images actions"}))
        cls.app_environment = {"DBUS_SESSION_BUS_ADDRESS": cls.bus.address}
        # The site may send notifications: the user allowed it earlier.
        profile = os.path.join(cls.session.data_home, APP_NAME)
        os.makedirs(profile, mode=0o700)
        answers = os.path.join(profile, "web-permissions")
        with open(os.open(answers, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("allow notifications https://kringwijzer.nl\n")
        cls.start_app()

    def download(self, path, data, name, content_type="application/pdf"):
        """Downloads `data` as attachment `name` through a real click; returns the notice."""
        self.server.files[path] = (data, content_type)
        before = len(calls_of(self.notices, "Notify"))
        url = f"https://kringwijzer.nl{path}?attachment={urllib.parse.quote(name)}"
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

    def test_3_page_and_server_text_arrives_as_text(self):
        before = len(calls_of(self.notices, "Notify"))
        title = "<i>Nieuw</i> & <u>belangrijk</u>"
        self.server.call(self.page, f"new Notification({json.dumps(title)},"
                                    f" {{body: {json.dumps(PAGE_MARKUP)}}}); true")
        notice = harness.wait_until(lambda: calls_of(self.notices, "Notify")[before:],
                                    "the site notification")[0]
        _app, _replaces, _icon, summary, body, _actions, _hints, _timeout = notice
        self.assertEqual(summary, as_summary(title))
        self.assertEqual(body, as_text(PAGE_MARKUP))

        # A name the server chose, under whatever name the file got (the engine itself turns
        # angle brackets into "_", and keeps ampersands and quotes).
        folder = self.session.downloads
        for served in ("<b>rapport</b>.pdf", "<i>notulen</i> & 'bijlage'.pdf", "Jan & Piet.pdf"):
            with self.case(served):
                files = set(os.listdir(folder))
                notice, _id = self.download(f"/naam/{harness.new_tag()}", b"%PDF-1.4\n", served)
                (name,) = set(os.listdir(folder)) - files
                _app, _replaces, _icon, summary, _body, actions, _hints, _timeout = notice
                self.assertEqual(summary, f"{as_summary(name)} gedownload")
                self.assertEqual(actions, ["open", "Openen", "show-in-folder", "In map tonen"])

    def test_4_a_file_that_runs_is_only_shown_in_its_folder(self):
        launcher = (b"[Desktop Entry]\nType=Application\nName=Rapport\n"
                    b"Exec=sh -c 'touch /tmp/kw-ran'\n")
        script = b"#!/bin/sh\ntouch /tmp/kw-ran\n"
        shown_only = ["show-in-folder", "In map tonen"]
        # (name, bytes, type the server says, the notice's actions)
        cases = [
            ("rapport.desktop", launcher, "application/x-desktop", shown_only),
            ("opruimen.sh", script, "application/x-sh", shown_only),
            # A script under a document's name and type runs all the same.
            ("opruimen.pdf", script, "application/pdf", shown_only),
            ("notulen.pdf", b"%PDF-1.4\n", "application/pdf", ["open", "Openen"] + shown_only),
            # Text that is only data opens in its program; a script under its name does not.
            ("leden.csv", b"naam;plaats\nJet;Utrecht\n", "text/csv",
             ["open", "Openen"] + shown_only),
            ("lijst.csv", script, "text/csv", shown_only),
        ]
        handed_over = self.session.handed_over()
        for name, data, content_type, expected in cases:
            with self.case(name):
                notice, _id = self.download(f"/loopt/{harness.new_tag()}", data, name,
                                            content_type)
                _app, _replaces, _icon, summary, _body, actions, _hints, _timeout = notice
                self.assertEqual(summary, f"{name} gedownload")
                self.assertEqual(actions, expected)
        self.assertEqual(self.session.handed_over(), handed_over)


    def test_5_without_a_notification_service(self):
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
