#!/usr/bin/python3
"""Downloads land in the user's Downloads folder (from the XDG user-dirs setting), byte for byte,
never over an earlier file, and the page that started them stays."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class Downloads(harness.AppCase):

    def test_1_downloads_are_saved_in_the_downloads_folder(self):
        report_2024 = os.urandom(300_000)
        report_2025 = os.urandom(120_000)
        members = "naam;plaats\nJet;Utrecht\nAb;Zwolle\n".encode()
        members_new = "naam;plaats\nKees;Gouda\n".encode()
        outside = b"mag niet buiten de map komen\n"
        files = {
            "/2024/verslag.pdf": (report_2024, "application/pdf"),
            "/2025/verslag.pdf": (report_2025, "application/pdf"),
            "/export": (members, "text/csv"),
            "/export-nieuw": (members_new, "text/csv"),
            "/stiekem": (outside, "text/plain"),
        }
        self.server.files.update(files)
        # (how, address, file name expected in the Downloads folder, its bytes)
        cases = [
            ("<a download>", "/2024/verslag.pdf", "verslag.pdf", report_2024),
            ("<a download>", "/2025/verslag.pdf", "verslag (1).pdf", report_2025),
            ("attachment", "/export?attachment=leden.csv", "leden.csv", members),
            ("attachment", "/export-nieuw?attachment=leden.csv", "leden (1).csv", members_new),
            ("attachment", "/stiekem?attachment=../../../buiten.txt", "buiten.txt", outside),
        ]
        folder = self.session.downloads
        for how, address, name, data in cases:
            with self.case(how=how, address=address):
                reports = self.server.report_count()
                url = f"https://kringwijzer.nl{address}"
                if how == "attachment":
                    self.go("script", url)
                else:
                    self.server.call(self.page, f"kw.link({json.dumps(url)}, {{download: ''}})")
                    self.display.click_center(self.window)
                path = os.path.join(folder, name)
                harness.wait_until(lambda: harness.file_bytes(path) == data,  # noqa: B023
                                   f"{name} with the served bytes in the Downloads folder")
                self.assert_page_kept(reports)

        # Nothing else in the folder once the downloads are done (no partial or temporary files),
        # and the earlier files are unchanged.
        expected = {name: data for _, _, name, data in cases}
        harness.wait_until(lambda: sorted(os.listdir(folder)) == sorted(expected),
                           f"exactly {sorted(expected)} in the Downloads folder")
        for name, data in expected.items():
            self.assertEqual(harness.file_bytes(os.path.join(folder, name)), data, name)

        # No file landed anywhere else in the test's home or its folders.
        strays = []
        for root, _dirs, names in os.walk(self.session.root):
            for name in names:
                if name in ("buiten.txt", "verslag.pdf", "leden.csv") and root != folder:
                    strays.append(os.path.join(root, name))
        self.assertEqual(strays, [])
        self.assertEqual(self.session.handed_over(), [])


if __name__ == "__main__":
    harness.main()
