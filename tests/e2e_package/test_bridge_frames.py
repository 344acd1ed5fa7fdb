"""The command bridge is not offered to frames: the shell cannot tell which frame posted a call,
and would judge a frame of any origin by the site page around it."""

import json
import unittest

from package_support import BRIDGE, harness, post_all_js, refused

# What a frame's script can find of the engine's channel, by every way round.
REACH_JS = """(() => {
  const found = {};
  const channel = (w) => { try { return typeof w.webkit.messageHandlers.shell.postMessage; }
                           catch (e) { return 'none'; } };
  found.own = channel(window);
  let getter = 'none';
  for (let o = window.webkit; o; o = Object.getPrototypeOf(o)) {
    const d = Object.getOwnPropertyDescriptor(o, 'messageHandlers');
    if (d) {
      try { getter = typeof (d.get ? d.get.call(window.webkit) : d.value).shell.postMessage; }
      catch (e) { getter = 'throws'; }
    }
  }
  found.getter = getter;
  const child = document.createElement('iframe');
  document.body.append(child);
  found.blank = channel(child.contentWindow);
  return found;
})()"""

# A child frame with srcdoc, reached before its document loads.
SRCDOC_CHILD_JS = """(() => {
  const f = document.createElement('iframe');
  f.srcdoc = '<p>x</p>';
  document.body.append(f);
  try { return typeof window[window.length - 1].webkit.messageHandlers.shell.postMessage; }
  catch (e) { return 'none'; }
})()"""


def framed(case, origin):
    """Puts a frame of `origin` over the page; returns its load report."""
    reports = case.server.report_count()
    case.server.call(case.page, f"kw.frame({json.dumps(origin + '/frame')})")
    return case.server.wait_report(reports, kind="load", top=False, href=origin + "/frame")


class BridgeInFrames(harness.AppCase):

    def test_1_frames_of_any_origin_find_no_channel(self):
        for origin in ("https://frames.example", "https://kringwijzer.nl"):
            with self.case(origin=origin):
                frame = framed(self, origin)
                found = self.server.call(frame["page"], REACH_JS)
                self.assertEqual(found, {"own": "none", "getter": "none", "blank": "none"})
        self.server.call(self.page, "document.getElementById('kw-cover').remove()")

    def test_2_a_frames_srcdoc_child_finds_no_channel(self):
        frame = framed(self, "https://frames.example")
        try:
            self.assertEqual(self.server.call(frame["page"], SRCDOC_CHILD_JS), "none")
        finally:
            self.server.call(self.page, "document.getElementById('kw-cover').remove()")

    def test_3_the_top_page_keeps_its_channel_and_calls_are_refused_by_name(self):
        answers = self.server.call(self.page, post_all_js([{"raw": json.dumps(
            {"command": "window.set_title", "args": {"title": "x"}})}]))
        self.assertEqual(answers[0].get("error"), refused("window.set_title"))
        self.assertEqual(self.server.call(self.page, f"typeof {BRIDGE}.postMessage"), "function")


if __name__ == "__main__":
    harness.main()
