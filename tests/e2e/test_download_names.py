#!/usr/bin/python3
"""Download names under pressure: downloads of one name at the same moment each land under a
name of their own, and a download that fails leaves nothing behind in the Downloads folder.

One run of the app goes through all cases, in name order.
"""

import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def contents(folder):
    """The files in `folder` and their bytes; a file renamed away between listing and reading
    (the engine's partial file becoming the download) is left out."""
    found = {name: harness.file_bytes(os.path.join(folder, name)) for name in os.listdir(folder)}
    return {name: data for name, data in found.items() if data is not None}


class DownloadNames(harness.AppCase):

    def test_1_downloads_of_one_name_at_once_both_land(self):
        first, second = os.urandom(200_000), os.urandom(150_000)
        self.server.files.update({"/a/notulen.pdf": (first, "application/pdf"),
                                  "/b/notulen.pdf": (second, "application/pdf")})
        reports = self.server.report_count()
        # Two frames start them in one go: the engine asks for both destinations together.
        self.server.call(self.page, "for (const path of ['/a/notulen.pdf', '/b/notulen.pdf']) {"
                                    " const frame = document.createElement('iframe');"
                                    " frame.src = path + '?attachment=notulen.pdf';"
                                    " document.body.append(frame); }")
        folder = self.session.downloads
        harness.wait_until(lambda: sorted(contents(folder).values()) == sorted([first, second]),
                           "both downloads complete in the Downloads folder")
        self.assertEqual(sorted(os.listdir(folder)), ["notulen (1).pdf", "notulen.pdf"])
        self.assert_page_kept(reports)

    def test_2_a_failed_download_leaves_nothing_behind(self):
        folder = self.session.downloads
        before = contents(folder)
        data = os.urandom(400_000)
        release = threading.Event()
        self.addCleanup(release.set)
        self.server.files["/kapot"] = (data, "application/pdf")
        self.server.cut_off["/kapot"] = release
        reports = self.server.report_count()
        self.go("script", "https://kringwijzer.nl/kapot?attachment=kapot.pdf")
        path = os.path.join(folder, "kapot.pdf")
        # Half is written under its name; then the connection drops.
        harness.wait_until(lambda: os.path.exists(path), "kapot.pdf in the Downloads folder")
        release.set()
        harness.wait_until(lambda: contents(folder) == before,
                           "the Downloads folder as it was before the failed download")
        self.assert_page_kept(reports)

        # The name is free again for the next download.
        del self.server.cut_off["/kapot"]
        self.go("script", "https://kringwijzer.nl/kapot?attachment=kapot.pdf")
        harness.wait_until(lambda: harness.file_bytes(path) == data, "kapot.pdf downloaded whole")
        self.assertEqual(sorted(os.listdir(folder)), sorted(list(before) + ["kapot.pdf"]))
        self.assertEqual(self.session.handed_over(), [])


if __name__ == "__main__":
    harness.main()
