#!/usr/bin/python3
"""A refused link leaves the page untouched: with real clicks, on a page that guards unsaved work
(a beforeunload handler) while a save is under way, a link to another site is handed over once,
the page's save completes and no "leave this page?" prompt holds the hand-over back. The same for
a framed page's link to the top document, and for a link that a click tracker rewrites to another
host as the click passes; a tracker's rewrite to a page of the site loads that page."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# A request the server holds for 4 s: a command question for a page that never gets one.
START_SAVE = """
  window.unsaved = true;
  addEventListener('beforeunload', (event) => {
    if (!window.unsaved) return;
    event.preventDefault();
    event.returnValue = 'niet opgeslagen';
  });
  fetch('/command?page=opslag-' + Math.random(), { method: 'POST', body: 'concept' }).then(
    (response) => kw.report('save', { status: response.status }),
    (error) => kw.report('save', { error: error.name }));
  true
"""

# A click tracker: a capture listener of the page that rewrites the clicked link's address.
TRACK_CLICKS = """
  window.kw_tracker = (event) => {
    const link = event.target.closest && event.target.closest('a');
    if (link) link.href = %s;
  };
  document.addEventListener('click', window.kw_tracker, true);
  true
"""


class Leaving(harness.AppCase):

    def framed_page(self, host):
        """Covers the page with a frame of the control page from `host`; returns its page id."""
        reports = self.server.report_count()
        self.server.call(self.page, f"kw.frame('https://{host}/omlijst'); true")
        return self.server.wait_report(reports, kind="load", top=False)["page"]

    def test_refused_links_leave_the_page_untouched(self):
        # (case, where the link is, its target, whether a tracker rewrites it to the refused
        # address from a page of the site)
        cases = [
            ("link in the page", None, {}, False),
            ("a frame's link to the top", "other.example", {"target": "_top"}, False),
            ("a link rewritten by a click tracker", None, {}, True),
        ]
        start = len(self.session.handed_over())
        handed = []
        for name, frame_host, attributes, tracked in cases:
            with self.case(name):
                address = f"https://evil.example/weg-{len(handed)}"
                link_page = self.framed_page(frame_host) if frame_host else self.page
                records = self.server.mark()
                reports = self.server.report_count()
                self.server.call(self.page, START_SAVE)
                link = "https://kringwijzer.nl/artikel" if tracked else address
                if tracked:
                    self.server.call(self.page, TRACK_CLICKS % json.dumps(address))
                self.server.call(link_page,
                                 f"kw.link({json.dumps(link)}, {json.dumps(attributes)}); true")
                self.display.click_center(self.window)
                self.session.wait_handed_over(address)
                handed.append(address)
                save = self.server.wait_report(reports, kind="save", page=self.page)
                self.assertEqual(save.get("status"), 204, save)
                self.assert_page_kept(reports)
                self.assertFalse(self.server.reached("evil.example", records))
                self.server.call(self.page, "document.getElementById('kw-cover')?.remove();"
                                            " document.removeEventListener('click',"
                                            " window.kw_tracker, true); true")

        # A tracker's rewrite of a refused link to a page of the site: that page loads.
        with self.case("a link rewritten to the site"):
            followed = f"https://kringwijzer.nl/gevolgd-{harness.new_tag()}"
            records = self.server.mark()
            reports = self.server.report_count()
            self.server.call(self.page, START_SAVE + "; window.unsaved = false; true")
            self.server.call(self.page, TRACK_CLICKS % json.dumps(followed))
            self.server.call(self.page, "kw.link('https://evil.example/niet', {}); true")
            self.display.click_center(self.window)
            self.shown(self.server.wait_report(reports, kind="load", top=True, href=followed))
            self.assertFalse(self.server.reached("evil.example", records))

        # The fence leaves by script, which is decided only as its request goes out.
        self.server.call(self.page, "window.unsaved = false; true")
        fence = self.session.fence(self.page, "vertrokken")
        self.assertEqual(self.session.handed_over()[start:], handed + [fence])


if __name__ == "__main__":
    harness.main()
