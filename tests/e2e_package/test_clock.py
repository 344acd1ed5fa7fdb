"""The wall clock jumping an hour forward and back (a laptop waking, a time zone or NTP fix) while
hand-overs are throttled and while the offline page waits: both follow the time that passes, not
the clock. The app alone sees the jumps: libfaketime moves its wall clock and leaves its monotonic
clock alone; the machine's clock is not touched."""

import json
import os

from package_support import (SITE, cut_site, harness, prepare_routing, restore_site,
                             site_back_by_itself, site_is_cut, visible_text)

FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


class ClockJumps(harness.AppCase):
    window_manager = True  # focus and key input for reading the page's text

    @classmethod
    def setUpClass(cls):
        harness.start_session(cls, window_manager=True)
        prepare_routing()
        cls.clock = os.path.join(cls.session.root, "klok")
        cls.set_clock("+0")
        cls.app_environment = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": cls.clock,
                               "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
        cls.start_app()

    @classmethod
    def set_clock(cls, offset):
        """Moves the app's wall clock to `offset` ("+3600": an hour ahead) from the real one."""
        with open(cls.clock, "w") as f:
            f.write(offset + "\n")

    def tearDown(self):
        if site_is_cut():
            restore_site()
        self.set_clock("+0")

    def click_address(self, address):
        self.server.call(self.page, f"kw.link({json.dumps(address)}, {{}})")
        self.display.click_center(self.window)

    def test_1_the_throttle_follows_the_time_that_passed(self):
        with open(f"/proc/{self.app.pid}/maps") as maps:
            self.assertIn("libfaketime", maps.read(), "the app's clock cannot be moved")
        # The clock jumps an hour ahead between two clicks on one address: still the same moment.
        address = f"https://other.example/{harness.new_tag()}"
        start = len(self.session.handed_over())
        self.session.make_room_for_handover(2)
        self.click_address(address)
        self.session.wait_handed_over(address)
        self.set_clock("+3600")
        self.click_address(address)
        fence = self.session.fence(self.page, "vooruit")
        self.assertEqual(self.session.handed_over()[start:], [address, fence])

        # And back an hour: once 2 s have really passed, the address goes out again.
        self.set_clock("+0")
        again = self.session.handed_over()
        self.session.make_room_for_handover(1)
        self.server.call(self.page, "new Promise(r => setTimeout(() => r(true), 2500))")
        self.click_address(address)
        self.session.wait_handed_over(address, timeout=10)
        self.assertEqual(self.session.handed_over()[len(again):], [address])

    def test_2_the_offline_page_retries_after_the_time_that_passed(self):
        # The offline page shows with the clock an hour ahead; it is set back while it waits.
        self.set_clock("+3600")
        self.server.call(self.page,
                         f"setTimeout(() => {{ location.href = {json.dumps(SITE + '/weg')}; }},"
                         " 1000); true")
        cut_site()
        harness.wait_until(lambda: "Geen verbinding" in visible_text(self.display, self.window),
                           "the offline page", interval=1.0)
        self.set_clock("+0")
        site_back_by_itself(self, SITE + "/weg")


if __name__ == "__main__":
    harness.main()
