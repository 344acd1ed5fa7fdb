"""The web profile is private to the user: its data and cache folders are 0700 under the usual
umask 022, whether the app makes them or finds them from an earlier version, so that another local
user cannot read the session cookies the engine writes there (its files are 0644)."""

import os
import stat
import subprocess
import unittest

from package_support import IDENTIFIER, harness

NOBODY = 65534


def readable_by_another_user(path):
    """Whether a process of another user can open `path` for reading."""
    def become_nobody():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)

    result = subprocess.run([harness.PYTHON, "-c", "import sys; open(sys.argv[1], 'rb').read(1)",
                             path], preexec_fn=become_nobody, capture_output=True, text=True,
                            check=False)
    if result.returncode != 0 and "PermissionError" not in result.stderr:
        raise harness.HarnessError(f"the check as another user failed: {result.stderr}")
    return result.returncode == 0


def mode(path):
    return oct(stat.S_IMODE(os.stat(path).st_mode))


@unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
class PrivateProfile(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls)
        # Another user can walk down to the home folder, as on many systems.
        os.chmod(cls.session.root, 0o755)
        cls.data = os.path.join(cls.session.data_home, IDENTIFIER)
        cls.cache = os.path.join(cls.session.cache_home, IDENTIFIER)
        cls.cookies = os.path.join(cls.data, "cookies.sqlite")

    def run_app_and_store_a_cookie(self):
        app, window, page = harness.launch_on_site(self, preexec_fn=lambda: os.umask(0o022))
        self.server.call(page, "document.cookie = 'sessie=geheim; Max-Age=600; Path=/; Secure'")
        self.display.send_close_request(window)
        self.assertEqual(app.wait_exit(), 0, app.stderr())

    def check_private(self):
        self.assertEqual(mode(self.data), "0o700")
        self.assertEqual(mode(self.cache), "0o700")
        self.assertTrue(os.path.isfile(self.cookies), "the engine wrote no cookie file")
        self.assertFalse(readable_by_another_user(self.cookies))

    def test_1_a_new_profile_is_made_private(self):
        self.assertFalse(os.path.exists(self.data))
        self.run_app_and_store_a_cookie()
        self.check_private()

    def test_2_an_open_profile_of_an_earlier_version_is_tightened(self):
        os.chmod(self.data, 0o755)
        os.chmod(self.cache, 0o755)
        os.chmod(self.cookies, 0o644)
        # The check as another user can see an open profile.
        self.assertTrue(readable_by_another_user(self.cookies))
        self.run_app_and_store_a_cookie()
        self.check_private()


if __name__ == "__main__":
    harness.main()
