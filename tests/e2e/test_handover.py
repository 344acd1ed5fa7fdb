#!/usr/bin/python3
"""What reaches the system's default handler: mail and phone addresses in a safe form, and no
flood of hand-overs from a page that asks again and again.

One run of the app goes through all cases, in name order.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def repeatedly(addresses, every_ms=100):
    """Script that sends the page to each address in turn, one every `every_ms` ms."""
    return (f"(() => {{ const all = {json.dumps(addresses)}; let i = 0;"
            " const timer = setInterval(() => { location.href = all[i++];"
            f" if (i === all.length) clearInterval(timer); }}, {every_ms}); }})()")


class Handover(harness.AppCase):

    def test_1_mail_and_phone_addresses_are_handed_over_safely(self):
        # (address in the link, as the handler receives it)
        cases = [
            ("mailto:info@kringwijzer.nl?subject=Vraag&attach=/etc/passwd&body=Hoi",
             "mailto:info@kringwijzer.nl?subject=Vraag&body=Hoi"),
            ('mailto:"a b"@kringwijzer.nl?subject=" --x', "mailto:%22a%20b%22@kringwijzer.nl"
                                                         "?subject=%22%20--x"),
            ("tel:+31 20 123 4567", "tel:+31%2020%20123%204567"),
        ]
        start = len(self.session.handed_over())
        for address, handed in cases:
            with self.case(address=address):
                reports = self.server.report_count()
                self.go("link", address)
                self.session.wait_handed_over(handed)
                self.assert_page_kept(reports)
        fence = self.session.fence(self.page, "mail")
        self.assertEqual(self.session.handed_over()[start:],
                         [handed for _, handed in cases] + [fence])

    def test_2_a_page_asking_again_and_again_hands_over_once(self):
        address = f"https://other.example/{harness.new_tag()}"
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        # Eight new windows from one click, all within a moment.
        self.click_to_run(f"for (let i = 0; i < 8; i++) window.open({json.dumps(address)})")
        self.session.wait_handed_over(address)
        fence = self.session.fence(self.page, "repeat")
        self.assertEqual(self.session.handed_over()[start:], [address, fence])
        self.assert_page_kept(reports)

    def test_3_no_more_than_five_hand_overs_in_ten_seconds(self):
        addresses = [f"https://other.example/reeks-{n}-{harness.new_tag()}" for n in range(8)]
        start = len(self.session.handed_over())
        reports = self.server.report_count()
        self.session.make_room_for_handover(harness.HANDOVER_BURST)
        self.server.call(self.page, repeatedly(addresses))
        self.session.wait_handed_over(addresses[4])
        # The fence waits until the app has room again, so the three dropped ones had their
        # chance to come through before it.
        fence = self.session.fence(self.page, "burst")
        self.assertEqual(self.session.handed_over()[start:], addresses[:5] + [fence])
        self.assert_page_kept(reports)


if __name__ == "__main__":
    harness.main()
