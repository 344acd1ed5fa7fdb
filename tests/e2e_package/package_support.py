"""What the package scenarios share: the end-to-end harness, the bridge calls, the window's
placement, and taking the site's address off the network."""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402

IDENTIFIER = "nl.kringwijzer.app"
SITE = "https://kringwijzer.nl"
# The channel pages post to; nothing else of the shell is reachable from a page.
BRIDGE = "window.webkit.messageHandlers.shell"
# The offline page's own colours: its background and its "Opnieuw proberen" button.
OFFLINE_BACKGROUND = (0xFB, 0xF8, 0xFA)
OFFLINE_BUTTON = (0x73, 0x20, 0x5F)
# The test site's control page.
SITE_GREEN = (0x1F, 0x7A, 0x5C)

# Calls that ask the shell to change the window, to listen to or emit events, to resolve a path,
# to read the app's name or version, or to open an address: each is refused by name.
REFUSED_CALLS = [
    ("window.set_title", {"title": "Overgenomen"}),
    ("window.set_size", {"value": {"Logical": {"width": 420, "height": 540}}}),
    ("window.set_position", {"value": {"Logical": {"x": 7, "y": 9}}}),
    ("window.maximize", {}),
    ("window.set_fullscreen", {"value": True}),
    ("window.close", {}),
    ("event.listen", {"event": "kw-test", "target": {"kind": "Any"}, "handler": 1}),
    ("event.emit", {"event": "kw-test", "payload": "hallo"}),
    ("path.resolve", {"paths": ["a", "b"]}),
    ("app.name", {}),
    ("app.version", {}),
    ("opener.open_url", {"url": "https://other.example/via-bridge"}),
]


def refused(command):
    return f"command {command} is not allowed by the permission set"


def not_found(command):
    return f"command {command} not found"


def post_all_js(messages):
    """A page script that posts each message in turn and returns what each promise gave:
    {"ok": value} or {"error": message, "is_error": whether it was an Error}."""
    return f"""(async () => {{
      const out = [];
      for (const m of {json.dumps(messages)}) {{
        const message = m.raw !== undefined ? m.raw
                      : m.repeat ? 'x'.repeat(m.repeat) : m.object;
        try {{
          out.push({{ ok: await {BRIDGE}.postMessage(message) }});
        }} catch (e) {{
          out.push({{ error: String(e && e.message), is_error: e instanceof Error }});
        }}
      }}
      return out;
    }})()"""


def placement(display, window):
    """The window's position on the screen and its size, as X reports them."""
    info = display.run("xwininfo", "-id", str(window))
    return tuple(int(re.search(pattern, info).group(1)) for pattern in (
        r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)",
        r"Width: (\d+)", r"Height: (\d+)"))


# --- Taking the site off the network ------------------------------------------------------------
# In the scenario's private network namespace the site's address is made unreachable by a routing
# rule placed before the loopback addresses' own table, so that new connections to it fail with
# "network unreachable", and the connections the engine keeps alive to it are destroyed (ss -K),
# as a dropped link would end them. The other test hosts stay reachable, and the harness's server
# keeps running; only the way to the site's address is cut.

SITE_ADDRESS = harness.HOSTS["kringwijzer.nl"]
_CUT_PREFERENCE = "10"


def _ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


def prepare_routing():
    """Moves the local table's rule behind room for the cut (once per scenario namespace)."""
    _ip("rule", "add", "pref", "100", "lookup", "local")
    _ip("rule", "del", "pref", "0", "lookup", "local")


def cut_site():
    _ip("rule", "add", "pref", _CUT_PREFERENCE, "to", f"{SITE_ADDRESS}/32", "unreachable")
    for end in ("dst", "src"):
        subprocess.run(["ss", "-K", end, SITE_ADDRESS], check=True, capture_output=True)


def restore_site():
    _ip("rule", "del", "pref", _CUT_PREFERENCE)


# The offline page's retries start at 5 s and double up to a minute: enough for a few rounds
# (and a wait that followed the wall clock would be far off after a jump).
RETURN_WAIT = 150


def site_back_by_itself(case, address):
    """Restores the site and waits until `case`'s window shows `address`, the page the user asked
    for, again by itself, as the offline page's retries bring it (as a browser does: not the
    start page); that page is then the one shown."""
    mark = case.server.report_count()
    restore_site()
    report = case.app.wait_site(mark, timeout=RETURN_WAIT)
    case.assertEqual(report["href"], address)
    case.shown(report)


def site_is_cut():
    return f"to {SITE_ADDRESS}" in subprocess.run(["ip", "rule", "show"], capture_output=True,
                                                   text=True, check=True).stdout


# --- Reading the window ---------------------------------------------------------------------------

def visible_text(display, window):
    """The text of the page the window shows, selected and copied as a user would."""
    display.focus(window)
    display.key("ctrl+a")
    display.key("ctrl+c")
    return display.run("xclip", "-o", "-selection", "clipboard", check=False)


def colour_centre(pixels, rgb, tolerance=6, solid=4):
    """The centre of the area filled with colour `rgb`, or None when there is none. Text in that
    colour is left out (a pixel counts when the ones `solid` pixels around it match too): the
    offline page's heading shares its button's colour, and the centre of both fell between."""
    width, _height, data = pixels
    matching = set()
    for i in range(0, len(data) - 2, 3):
        if all(abs(data[i + k] - rgb[k]) <= tolerance for k in range(3)):
            matching.add(divmod(i // 3, width))
    filled = [(y, x) for y, x in matching
              if all(near in matching for near in ((y - solid, x), (y + solid, x),
                                                   (y, x - solid), (y, x + solid)))]
    if not filled:
        return None
    ys = [y for y, _ in filled]
    xs = [x for _, x in filled]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
