#!/usr/bin/python3
"""The Windows backend's platform pieces under Wine, through the probe built from the same
sources: the default window icon read back from the resources, the user's folders and the web
profile folder, the 8 MiB thread, IDN hosts, and the hand-over to the default handler."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
from png_pixels import png_rgba  # noqa: E402
from winetest import Checks, Wine, arguments, require, wait_for  # noqa: E402


class Probe:
    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def run(self, *args):
        """{key: value} of the probe's lines, and its exit status."""
        result = self.wine.run(["wine", str(self.exe), *args], check=False)
        lines = result.stdout.decode("utf-8", errors="replace").splitlines()
        values = dict(line.split(" ", 1) for line in lines if " " in line)
        return values, result.returncode


def check_icon(checks, probe, icon_dir):
    values, status = probe.run("icon")
    width, height, pixels = png_rgba((icon_dir / "32x32.png").read_bytes())
    checks.check(status == 0 and values.get("icon_size") == "32 32",
                 f"icon: read back as {values.get('icon_size', values)} (status {status}), "
                 "expected 32 by 32 at Wine's icon metrics")
    got = bytes.fromhex(values.get("icon_rgba", ""))
    if checks.check(len(got) == len(pixels), f"icon: {len(got)} bytes, expected {len(pixels)}"):
        differing = sum(1 for i in range(0, len(got), 4) if got[i:i + 4] != pixels[i:i + 4])
        checks.check(differing == 0,
                     f"icon: {differing} of {width * height} pixels differ from 32x32.png")


def check_folders(checks, wine, probe, identifier):
    user = wine.env["USER"]
    local = wine.user_folder() / "AppData" / "Local"
    # A folder there already whose content must survive, and a file where a parent should be.
    (local / "kw-existing").mkdir(parents=True)
    (local / "kw-existing" / "Cookies").write_bytes(b"kept")
    (local / "kw-blocker").write_bytes(b"a file, not a folder")
    cases = [
        # identifier, expected profile line or None for an error, what is checked
        (identifier, f"C:\\users\\{user}\\AppData\\Local\\{identifier}", "created on first use"),
        (identifier, f"C:\\users\\{user}\\AppData\\Local\\{identifier}", "reused"),
        ("kw-existing", f"C:\\users\\{user}\\AppData\\Local\\kw-existing", "existing, kept"),
        ("nested.example\\deeper\\profile",
         f"C:\\users\\{user}\\AppData\\Local\\nested.example\\deeper\\profile",
         "created with its parents"),
        ("kw-blocker\\profile", None, "parent is a file"),
    ]
    for name, expected, what in cases:
        values, status = probe.run("folders", name)
        checks.check(values.get("downloads") == f"C:\\users\\{user}\\Downloads",
                     f"downloads folder: {values.get('downloads')}")
        if expected is None:
            checks.check(status != 0 and "profile_error" in values and "profile" not in values,
                         f"profile folder {name} ({what}): no error reported: {values}")
            continue
        checks.check(values.get("profile") == expected,
                     f"profile folder {name} ({what}): {values}, expected {expected}")
        checks.check(wine.unix_path(expected).is_dir(),
                     f"profile folder {name} ({what}): no folder at {wine.unix_path(expected)}")
    checks.check((local / "kw-existing" / "Cookies").read_bytes() == b"kept",
                 "the existing profile folder lost its content")
    checks.check(wine.unix_path(f"C:\\users\\{user}\\Downloads").is_dir(),
                 "the Downloads folder does not exist where the probe found it")


def check_thread(checks, probe):
    values, status = probe.run("thread")
    checks.check(status == 0 and values.get("stack") == str(8 * 1024 * 1024),
                 f"thread: stack reservation {values.get('stack')}, expected 8388608 ({values})")
    checks.check(values.get("name") == "context-builder", f"thread: named {values.get('name')}")


IDN_CASES = [
    # domain, its ASCII form (None: conversion fails)
    ("bücher.de", "xn--bcher-kva.de"),
    ("ÖBB.at", "xn--bb-eka.at"),
    ("日本語.jp", "xn--wgv71a119e.jp"),
    ("XN--BCHER-KVA.de", "xn--bcher-kva.de"),  # an ASCII form comes back in lower case
    ("bücher.de.", "xn--bcher-kva.de."),
    ("Faß.de", "fass.de"),  # IDNA 2003 maps the sharp s; UTS 46 would keep it
    ("ü" * 64 + ".de", None),  # label longer than 63 bytes
]

URL_CASES = [
    # input, href after parsing on Windows (None: the parse fails)
    ("https://B%C3%BCcher.DE/a?b#c", "https://xn--bcher-kva.de/a?b#c"),
    ("https://www.kringwijzer.nl./", "https://www.kringwijzer.nl./"),
    ("https://%E2%98%83.net/", "https://xn--n3h.net/"),
    # "xn--" labels are Punycode to check, as on Linux (tests/url/url_test.cpp), also where
    # IdnToAscii, which passes them through, does the conversion (plain Wine has no icu.dll).
    ("https://xn--a.nl/", None),  # "a" is not Punycode of anything
    ("https://XN--BCHER-KVA.DE/", "https://xn--bcher-kva.de/"),
    ("https://Xn--Zca.nl/", "https://xn--zca.nl/"),  # "ß" stays valid in a given label
    ("https://www.xn--a.nl/", None),
    ("https://xn--bcher-kva.xn--a/", None),
    ("https://xn--ls8h.nl/", "https://xn--ls8h.nl/"),  # U+1F4A9
    ("https://xn--zn7c.nl/", None),  # U+FFFD: disallowed
    ("https://xn--a-yoc.nl/", None),  # "a" then an Arabic letter: the bidi rule
    ("https://xn--4dbc.example/", "https://xn--4dbc.example/"),  # Hebrew only
    ("https://xn--mgbh0fb.example/", "https://xn--mgbh0fb.example/"),  # Arabic only
    ("https://xn--.nl/", None),  # decodes to nothing
    ("https://xn--ascii-.nl/", None),  # decodes to ASCII
    ("https://xn--xn--a--gua.pt/", None),  # decodes to "xn--a-ä"
    ("https://xn--ab--c.nl/", None),  # "ab--c" is not Punycode
    ("https://xn--wgv71a119e.jp/", "https://xn--wgv71a119e.jp/"),
]


def check_idna(checks, probe):
    for domain, expected in IDN_CASES:
        values, _ = probe.run("idna", domain.encode().hex())
        checks.check(values.get("ascii") == (expected or "failure"),
                     f"IDN {domain!r}: {values.get('ascii')}, expected {expected or 'failure'}")
    for text, expected in URL_CASES:
        values, _ = probe.run("url", text)
        if expected is None:
            checks.check("failure" in values, f"URL {text}: {values}, expected a failure")
        else:
            checks.check(values.get("href") == expected,
                         f"URL {text}: {values}, expected {expected}")


def check_hand_over(checks, wine, probe):
    # winebrowser hands web and mail addresses to these programs; a scheme of our own goes to
    # winebrowser too, so that a hand-over that should not happen would show in the log.
    wine.log_hand_overs()
    wine.run(["wine", "reg", "add", "HKCR\\kwprobe", "/v", "URL Protocol", "/d", "", "/f"])
    wine.run(["wine", "reg", "add", "HKCR\\kwprobe\\shell\\open\\command", "/ve", "/d",
              '"C:\\windows\\system32\\winebrowser.exe" "%1"', "/f"])
    wine.handler_log.unlink(missing_ok=True)

    handed = [
        "https://kringwijzer.nl/pad?q=1#deel",
        "http://other.example/",
        "mailto:info@kringwijzer.nl?subject=Hoi",
    ]
    dropped = [
        "kwprobe:dropped",  # a registered protocol handler: could start any program
        "file:///C:/windows/win.ini",
        "javascript:alert(1)",
    ]
    for url in dropped + handed:
        values, status = probe.run("open", url)
        checks.check(status == 0 and values.get("open") == "returned", f"open {url}: {values}")
    # The hand-over path itself works for the scheme of our own when the filter is bypassed.
    probe.run("shell-execute", "kwprobe:control")
    expected = handed + ["kwprobe:control"]
    arrived = wait_for(lambda: sorted(wine.handed_over()) == sorted(expected), timeout=60)
    checks.check(arrived, f"handed over {wine.handed_over()}, expected {expected}")


WINDOW_CASES = [
    # the display's DPI, the main window's client area, its smallest client area
    (96, "1200 860", "380 500"),
    (144, "1800 1290", "570 750"),  # 150 %
    (120, "1500 1075", "475 625"),  # 125 %
]


def check_window(checks, wine, probe):
    for dpi, client, smallest in WINDOW_CASES:
        wine.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                  "REG_DWORD", "/d", str(dpi), "/f"])
        wine.restart()  # the display's DPI is read when the session starts
        values, status = probe.run("window")
        what = f"window at {dpi} dpi"
        checks.check(values.get("dpi") == str(dpi), f"{what}: the window has {values.get('dpi')}")
        checks.check(values.get("client") == client,
                     f"{what}: client area {values.get('client')}, expected {client}")
        checks.check(values.get("smallest_client") == smallest,
                     f"{what}: shrinks to {values.get('smallest_client')}, expected {smallest}")
        checks.check(values.get("visible") == "yes" and values.get("icon") == "set" and
                     values.get("found") == "yes", f"{what}: {values}")
        checks.check(values.get("duplicate") == 'a window labelled "main" already exists',
                     f"{what}: a second window \"main\": {values.get('duplicate')}")
        checks.check(status == 0, f"{what}: exit status {status} after the last window closed")


def main():
    args = arguments()
    probe_exe = require(args.build_dir / "bin" / "kw_win32_probe.exe")
    ico = next(name for name in args.app["bundle"]["icon_files"] if name.endswith(".ico"))
    icon_dir = (args.config.parent / ico).parent
    checks = Checks()
    with Wine() as wine:
        probe = Probe(wine, probe_exe)
        check_icon(checks, probe, icon_dir)
        check_folders(checks, wine, probe, args.app["identifier"])
        check_thread(checks, probe)
        check_window(checks, wine, probe)
        check_idna(checks, probe)
        check_hand_over(checks, wine, probe)
    checks.finish("Windows platform pieces")


if __name__ == "__main__":
    main()
