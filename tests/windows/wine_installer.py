#!/usr/bin/python3
"""The per-user installer and uninstaller under Wine, all in one prefix:

1. fresh installs through the pages, whose Dutch texts are read from the window's controls (and
   a screenshot taken for a person when KW_SCREENSHOT_DIR is set), with and without the WebView2
   runtime's registry keys: the installer says the runtime is missing exactly when no key
   registers a version, and installs either way; a silent uninstall removes what was placed;
2. an older test build (a lower version, the WebView2 stand-in as its loader, one file more)
   installed, and its program started against the stand-in: the installer and the uninstaller,
   silent and through the pages, ask to close it or fail after their wait, and leave it as it
   was;
3. an upgrade whose moving of files fails midway leaves the old version complete and working;
4. the upgrade over the running program, closed while the installer waits: the new files, none
   of the old version's left, profile, shortcut and uninstall entry kept with the new version;
5. the uninstaller afterwards removes exactly what was placed, keeping the profile and a file of
   the user's in the program folder.
The Start-menu shortcut carries the app's identifier as its AppUserModelID after every install
and upgrade (Wine's shell link keeps no property store, so the installer writes the link's block
itself; its functions for the system's way are run against Wine's memory property store).
/START starts the program after a successful silent install, and after a failed one (still
open, files not placed) starts nothing."""
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
from harness import processes  # noqa: E402
from shell_link import APP_USER_MODEL_ID, link_properties  # noqa: E402
from wine_missing_runtime import VENDOR_PAGE  # noqa: E402
from winetest import Checks, Wine, arguments, require, wait_for  # noqa: E402

RUNTIME_CLIENT = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
PER_MACHINE = "HKLM\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT
PER_USER = "HKCU\\Software\\" + RUNTIME_CLIENT
# The installer names the download page that the app's own dialog opens.
RUNTIME_PAGE = VENDOR_PAGE
VERSION = "144.0.3719.77"

RUNTIME_CASES = [
    # what is registered: (key, pv or None for no value); whether the installer says the
    # runtime is missing
    ("nothing registered", [], True),
    ("per machine", [(PER_MACHINE, VERSION)], False),
    ("per user", [(PER_USER, VERSION)], False),
    ("per machine, pv empty", [(PER_MACHINE, "")], True),
    ("per user, pv 0.0.0.0; per machine, key without pv", [(PER_USER, "0.0.0.0"),
                                                           (PER_MACHINE, None)], True),
    ("per machine 0.0.0.0, per user a version", [(PER_MACHINE, "0.0.0.0"),
                                                 (PER_USER, VERSION)], False),
]

LIST_NAME = "geinstalleerde-bestanden.txt"
STILL_OPEN = 2  # the exit code after the wait
NOT_PLACED = 3  # the exit code when the files could not be placed
SILENT_WAIT = 10  # seconds
# How long a program that a failed installer might have started is given to show up.
START_GRACE = 3  # seconds


class Window:
    def __init__(self, line):
        self.handle, self.title, self.kind = line[1], line[7], line[6]
        self.controls = []

    def texts(self):
        return [c["text"] for c in self.controls if c["visible"] and c["text"]]

    def button(self, text):
        """The visible, enabled button showing `text` (its & marks left out)."""
        return next((c for c in self.controls if c["class"] == "Button" and c["visible"] and
                     c["enabled"] and c["text"].replace("&", "") == text), None)

    def holds(self, text):
        return any(text in each for each in self.texts())


class Screen:
    """The windows of the prefix's desktop, read by the window reader."""

    def __init__(self, wine, reader):
        self.wine, self.reader = wine, reader

    def windows(self):
        result = self.wine.run(["wine", str(self.reader), "list"], check=False)
        windows = []
        for line in result.stdout.decode().splitlines():
            fields = line.split(" ")
            if len(fields) != 8:
                continue
            fields[6:8] = ["" if f == "-" else bytes.fromhex(f).decode() for f in fields[6:8]]
            if fields[0] == "window":
                windows.append(Window(fields))
            elif windows:
                windows[-1].controls.append({
                    "handle": fields[1], "id": int(fields[3]), "visible": fields[4] == "1",
                    "enabled": fields[5] == "1", "class": fields[6], "text": fields[7]})
        return windows

    def wait(self, condition, what, timeout=60):
        """The first window that meets `condition`, or None after `timeout` seconds."""
        found = wait_for(lambda: next((w for w in self.windows() if condition(w)), None),
                         timeout=timeout, interval=0.3)
        if found is None:
            print(f"no window {what}; there are: "
                  f"{[(w.title, w.texts()) for w in self.windows()]}", flush=True)
        return found

    def click(self, window, text):
        """Clicks the button; its absence fails the test (each wait for a window asks for the
        button it will press, enabled: NSIS shows a page's title before it enables its buttons)."""
        button = window.button(text)
        if button is None:
            raise AssertionError(f"no enabled button {text!r} in {window.title!r}: "
                                 f"{window.texts()}")
        self.wine.run(["wine", str(self.reader), "click", button["handle"]])

    def close(self, window):
        self.wine.run(["wine", str(self.reader), "close", window.handle])


def wizard_page(title_text, *buttons):
    """A page of the wizard whose big title reads `title_text`, once one of `buttons` is
    enabled."""
    return lambda w: w.kind == "#32770" and any(w.button(b) for b in buttons) and any(
        c["id"] in (1037, 1201) and c["visible"] and c["text"] == title_text for c in w.controls)


def question(w):
    return w.button("Opnieuw") is not None and w.button("Annuleren") is not None


def runtime_message(w):
    return w.kind == "#32770" and w.holds("WebView2") and w.button("OK") is not None


class Setup:
    def __init__(self, args, wine, checks):
        app = args.app
        self.app, self.wine, self.checks = app, wine, checks
        build = args.build_dir
        self.installer = require(build / "installer" /
                                 f"{app['package_name']}-{app['version']}-setup.exe")
        olders = sorted((build / "tests" / "installer").glob(f"{app['package_name']}-*-setup.exe"))
        self.older = require(olders[0] if olders else build / "tests" / "installer" / "missing")
        self.older_version = self.older.name[len(app["package_name"]) + 1:-len("-setup.exe")]
        self.screen = Screen(wine, require(build / "tests" / "windows" / "kw_window_reader.exe"))
        self.store_check = require(build / "tests" / "installer" / "app-user-model-store.exe")
        self.files = {
            "kringwijzer.exe": require(build / "bin" / "kringwijzer.exe").read_bytes(),
            "WebView2Loader.dll": require(build / "bin" / "WebView2Loader.dll").read_bytes(),
        }
        self.standin = require(build / "tests" / "standin" / "WebView2Loader.dll").read_bytes()
        product, identifier = app["product_name"], app["identifier"]
        user = wine.user_folder()
        self.folder = user / "AppData" / "Local" / "Programs" / product
        self.windows_folder = f"C:\\users\\{wine.env['USER']}\\AppData\\Local\\Programs\\{product}"
        self.shortcut = (user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
                         "Programs" / f"{product}.lnk")
        self.profile = user / "AppData" / "Local" / identifier
        self.key = f"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{identifier}"
        self.app_process = None

    # --- what is on disk and in the registry -------------------------------------------------
    def snapshot(self):
        """{name: bytes} of the program folder, with the folders in it as None."""
        if not self.folder.is_dir():
            return {}
        return {p.name: p.read_bytes() if p.is_file() else None for p in self.folder.iterdir()}

    def entry(self):
        """The uninstall key's values, {} when there is none."""
        result = self.wine.run(["wine", "reg", "query", self.key], check=False)
        values = {}
        for line in result.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values if result.returncode == 0 else {}

    def check_installed(self, what, version, files):
        """The folder holds exactly `files` ({name: bytes or None for any content}) plus the
        uninstaller and the list naming them all; shortcut and uninstall entry in place."""
        c, found = self.checks, self.snapshot()
        names = list(files) + ["uninstall.exe", LIST_NAME]
        c.check(sorted(found) == sorted(names), f"{what}: the folder holds {sorted(found)}, "
                                                f"expected {sorted(names)}")
        for name, content in files.items():
            c.check(content is None or found.get(name) == content,
                    f"{what}: {name} is not the file of this build")
        listed = found.get(LIST_NAME, b"").decode(errors="replace").split()
        c.check(sorted(listed) == sorted(names), f"{what}: the list names {listed}")
        if c.check(self.shortcut.is_file(), f"{what}: no Start-menu shortcut at {self.shortcut}"):
            identifier = link_properties(self.shortcut.read_bytes()).get(APP_USER_MODEL_ID)
            c.check(identifier == self.app["identifier"],
                    f"{what}: the shortcut's AppUserModelID is {identifier!r}")
        entry, exe = self.entry(), f"{self.windows_folder}\\kringwijzer.exe"
        expected = {
            "DisplayName": self.app["product_name"], "DisplayVersion": version,
            "Publisher": self.app["maker"], "InstallLocation": self.windows_folder,
            "UninstallString": f'"{self.windows_folder}\\uninstall.exe"',
            "QuietUninstallString": f'"{self.windows_folder}\\uninstall.exe" /S',
            "DisplayIcon": f'"{exe}",0',
        }
        for value, wanted in expected.items():
            c.check(entry.get(value) == wanted,
                    f"{what}: uninstall entry {value} = {entry.get(value)!r}, expected {wanted!r}")

    def check_profile(self, what):
        cookies = self.profile / "Cookies"
        self.checks.check(cookies.is_file() and cookies.read_bytes() == b"the site's cookies",
                          f"{what}: the web profile or its content is gone")

    # --- running things ------------------------------------------------------------------------
    def run(self, command, timeout=180):
        start = time.monotonic()
        result = self.wine.run(command, check=False, timeout=timeout)
        return result.returncode, time.monotonic() - start

    def prefix_processes(self, named):
        """The pids of this prefix's running processes whose names meet `named`."""
        marker, found = f"WINEPREFIX={self.wine.prefix}".encode(), []
        for pid, _, name, state in processes():
            if not named(name) or state == "Z":
                continue
            try:
                if marker in Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                    found.append(pid)
            except OSError:
                continue  # ended meanwhile
        return found

    def uninstaller_running(self):
        """Whether the copy that an uninstaller hands over to (Un.exe in a temporary folder;
        older NSIS named it Un_A.exe or Au_.exe) still runs in this prefix."""
        return bool(self.prefix_processes(
            lambda name: name == "Un.exe" or name.startswith(("Un_", "Au_"))))

    def programs(self):
        """The pids of the installed program's processes."""
        return self.prefix_processes(lambda name: name == "kringwijzer.exe")

    def none_started(self, before):
        """True when, a moment after an installer ended, no program runs but those of `before`."""
        time.sleep(START_GRACE)
        return set(self.programs()) <= set(before)

    def uninstall_silently(self):
        """The plain silent uninstall, as the uninstall entry gives it: it hands over to a copy
        of itself and returns at once; True once that copy has ended."""
        self.run(["wine", str(self.folder / "uninstall.exe"), "/S"])
        return wait_for(lambda: not self.uninstaller_running(), timeout=90)

    def prepare_app(self):
        """The stand-in's scenario (keep the window open until it is closed) and a new log, for
        the program that runs next in this prefix, whoever starts it."""
        scenario = self.wine.root / "stays-open.txt"
        scenario.write_text("# the window stays open until it is closed\n")
        self.log = self.wine.root / f"app-{time.monotonic_ns()}.log"
        self.wine.env["KW_STANDIN_LOG"] = self.wine.windows_path(self.log)
        self.wine.env["KW_STANDIN_SCENARIO"] = self.wine.windows_path(scenario)

    def app_came_up(self, what):
        up = wait_for(lambda: self.log.exists() and "scenario done" in self.log.read_text(
            errors="replace"), timeout=120)
        return self.checks.check(up, f"{what}: the installed program did not come up: "
                                     f"{self.log.read_text() if self.log.exists() else 'no log'}")

    def start_app(self):
        """The installed program against the stand-in runtime, with a scenario that only keeps
        the window open; returns once its web view is up."""
        self.prepare_app()
        self.app_process = self.wine.start(["wine", f"{self.windows_folder}\\kringwijzer.exe"])
        return self.app_came_up("started")

    def close_app(self, what):
        """Closes the program's window; it must end well: the one this test started, or, when
        something else started it, every program process of the prefix."""
        window = self.screen.wait(lambda w: w.kind == "KringwijzerShellWindow", "of the app")
        if window is not None:
            self.screen.close(window)
        if self.app_process is not None:
            status, _, stderr = self.wine.finish(self.app_process, timeout=60)
        else:
            status = 0 if wait_for(lambda: not self.programs(), timeout=60) else "running"
            stderr = ""
        log = self.log.read_text(errors="replace") if self.log.exists() else ""
        self.checks.check(status == 0 and "end good" in log,
                          f"{what}: the program ended with {status}, stand-in log ends "
                          f"{log[-600:]!r}, {stderr[-600:]}")

    def app_running(self):
        return self.app_process is not None and self.app_process.poll() is None


def install_through_pages(setup, registered, says_missing, first):
    """One install through the pages; on the first, the welcome page's texts are checked."""
    c, screen, wine, product = setup.checks, setup.screen, setup.wine, setup.app["product_name"]
    what = f"install, {registered}"
    process = wine.start(["wine", str(setup.installer)])
    welcome = screen.wait(wizard_page(f"{product} installeren", "Volgende >"),
                          "with the welcome page")
    if not c.check(welcome, f"{what}: no welcome page"):
        wine.finish(process, timeout=0)
        return
    if first:
        if os.environ.get("KW_SCREENSHOT_DIR"):  # for a person to look at
            wine.screenshot(Path(os.environ["KW_SCREENSHOT_DIR"]) / "installer-welcome.png")
        texts = welcome.texts()
        wanted = [f"{product} installeren",
                  f"Hiermee installeer je {product} {setup.app['version']} "
                  f"van {setup.app['maker']}",
                  "Kies Volgende om verder te gaan."]
        for text in wanted:
            c.check(welcome.holds(text), f"welcome page: no text holds {text!r}: {texts}")
        c.check(welcome.title == f"{product} {setup.app['version']} installeren",
                f"welcome page: the window's title is {welcome.title!r}")
        c.check(welcome.button("Volgende >") and welcome.button("Annuleren"),
                f"welcome page: the buttons are not Volgende > and Annuleren: {texts}")
        english = [t for t in texts if any(w in t for w in ("Next", "Cancel", "Welcome", "Setup"))]
        c.check(not english, f"welcome page: English texts {english}")
    screen.click(welcome, "Volgende >")
    folder_page = screen.wait(lambda w: w.button("Installeren") is not None, "with Installeren")
    if not c.check(folder_page, f"{what}: no page with Installeren"):
        wine.finish(process, timeout=0)
        return
    c.check(folder_page.holds(setup.windows_folder),
            f"{what}: the folder page does not offer {setup.windows_folder}: {folder_page.texts()}")
    screen.click(folder_page, "Installeren")
    finished = wizard_page(f"{product} is geïnstalleerd", "Voltooien")
    seen = screen.wait(lambda w: runtime_message(w) or finished(w),
                       "with the runtime message or the last page", timeout=120)
    message = seen if seen is not None and runtime_message(seen) else None
    c.check((message is not None) == says_missing,
            f"{what}: the runtime message {'appeared' if message else 'did not appear'}")
    if message is not None:
        text = " ".join(message.texts())
        c.check(RUNTIME_PAGE in text and "WebView2 Runtime" in text and
                f"{product} is geïnstalleerd" in text, f"{what}: the runtime message: {text!r}")
        screen.click(message, "OK")
        seen = screen.wait(finished, "with the last page", timeout=60)
    if c.check(seen is not None and finished(seen), f"{what}: no last page"):
        screen.click(seen, "Voltooien")
    status, _, _ = wine.finish(process, timeout=60)
    c.check(status == 0, f"{what}: the installer ended with {status}")


def store_functions(setup):
    """The installer's functions that set and read System.AppUserModel.ID through a property
    store, against Wine's memory store: the right methods, the value's layout."""
    result = setup.wine.root / "store.txt"
    status, _ = setup.run(["wine", str(setup.store_check), setup.wine.windows_path(result)])
    said = result.read_text(errors="replace") if result.exists() else "nothing"
    wanted = f"create=0 set=0 get=0 value={setup.app['identifier']}"
    setup.checks.check(status == 0 and said == wanted,
                       f"the property store functions: exit code {status}, said {said!r}, "
                       f"expected {wanted!r}")


def set_runtime_keys(wine, registered):
    for key in (PER_MACHINE, PER_USER):
        wine.run(["wine", "reg", "delete", key, "/f"], check=False)
    for key, pv in registered:
        value = [] if pv is None else ["/v", "pv", "/d", pv]
        wine.run(["wine", "reg", "add", key, *value, "/f"])


def fresh_installs(setup):
    c = setup.checks
    for number, (what, registered, says_missing) in enumerate(RUNTIME_CASES):
        set_runtime_keys(setup.wine, registered)
        install_through_pages(setup, what, says_missing, first=number == 0)
        setup.check_installed(f"install, {what}", setup.app["version"], setup.files)
    set_runtime_keys(setup.wine, [])
    c.check(setup.uninstall_silently(), "silent uninstall: the uninstaller did not end")
    c.check(not setup.folder.exists(), f"silent uninstall: left {sorted(setup.snapshot())}")
    c.check(not setup.shortcut.exists() and not setup.entry(),
            "silent uninstall: the shortcut or the uninstall entry is still there")
    setup.check_profile("silent uninstall")


def ask_and_cancel(setup, what, command, start_page, start_button, aborted_title):
    """Through the pages while the program runs: the question appears, Opnieuw asks again while
    the program still runs, Annuleren ends the run with nothing changed."""
    c, screen, wine, product = setup.checks, setup.screen, setup.wine, setup.app["product_name"]
    process = wine.start(command)
    page = screen.wait(wizard_page(start_page, "Volgende >", start_button),
                       f"with the page {start_page!r}")
    if not c.check(page, f"{what}: no page {start_page!r}"):
        wine.finish(process, timeout=0)
        return None
    while page is not None and not page.button(start_button):  # the folder page, when installing
        screen.click(page, "Volgende >")
        page = screen.wait(lambda w: w.button(start_button) is not None, f"with {start_button}")
    screen.click(page, start_button)
    asked = screen.wait(question, "with the question")
    if not c.check(asked, f"{what}: the question did not appear"):
        wine.finish(process, timeout=0)
        return None
    text = f"{product} is nog geopend. Sluit {product} en kies Opnieuw."
    c.check(asked.holds(text), f"{what}: the question reads {asked.texts()}, expected {text!r}")
    screen.click(asked, "Opnieuw")
    again = screen.wait(lambda w: question(w) and w.handle != asked.handle, "asking again")
    c.check(again, f"{what}: Opnieuw while the program runs did not ask again")
    if again is not None:
        screen.click(again, "Annuleren")
    ended = screen.wait(wizard_page(aborted_title, "Annuleren"),
                        f"with the page {aborted_title!r}")
    if c.check(ended, f"{what}: no page {aborted_title!r} after Annuleren"):
        screen.click(ended, "Annuleren")
    return wine.finish(process, timeout=60)[0]


def while_running(setup):
    c, app = setup.checks, setup.app
    product = app["product_name"]
    before, entry = setup.snapshot(), setup.entry()
    uninstaller = str(setup.folder / "uninstall.exe")
    silent_cases = [
        # what, command; /START must start nothing when the installation did not happen
        ("silent install", ["wine", str(setup.installer), "/S", "/START"]),
        # _?= runs the uninstaller in place, so that its exit code is the outcome
        ("silent uninstall", ["wine", uninstaller, "/S", f"_?={setup.windows_folder}"]),
    ]
    running = setup.programs()
    for what, command in silent_cases:
        status, took = setup.run(command)
        c.check(setup.none_started(running), f"{what} while running: a program was started")
        c.check(status == STILL_OPEN, f"{what} while running: exit code {status}")
        c.check(took >= SILENT_WAIT - 1, f"{what} while running: gave up after {took:.1f} s, "
                                         f"before its wait of {SILENT_WAIT} s")
        c.check(setup.snapshot() == before and setup.entry() == entry,
                f"{what} while running: the installation changed")
        c.check(setup.app_running(), f"{what} while running: the program is gone")
    status = ask_and_cancel(setup, "install while running", ["wine", str(setup.installer)],
                            f"{product} installeren", "Installeren", "Installatie afgebroken")
    c.check(status == STILL_OPEN, f"install while running, Annuleren: exit code {status}")
    # The uninstaller hands over to a copy of itself at once, as from the uninstall entry.
    ask_and_cancel(setup, "uninstall while running", ["wine", uninstaller],
                   f"{product} verwijderen", "Verwijderen", "Verwijderen afgebroken")
    gone = wait_for(lambda: not any(w.kind == "#32770" for w in setup.screen.windows()), 30)
    c.check(gone, "uninstall while running: the uninstaller's window stayed")
    for what in ("install", "uninstall"):
        c.check(setup.snapshot() == before and setup.entry() == entry,
                f"{what} while running, Annuleren: the installation changed")
    c.check(setup.app_running(), "while running: the program is gone")


def failing_move(setup):
    """A placed file that cannot be moved stops the upgrade after the others were replaced. The
    list goes last, so every program file has been swapped by then; it is made immutable (as root,
    on a file system that has the attribute), as no Windows lock is enforced for moves under
    Wine."""
    c = setup.checks
    before, entry = setup.snapshot(), setup.entry()
    stuck = setup.folder / LIST_NAME
    made = subprocess.run(["chattr", "+i", str(stuck)], capture_output=True, text=True)
    if not c.check(made.returncode == 0, f"failing move: chattr +i {stuck}: {made.stderr}"):
        return
    try:
        status, _ = setup.run(["wine", str(setup.installer), "/S", "/START"])
    finally:
        subprocess.run(["chattr", "-i", str(stuck)], check=True)
    c.check(status == NOT_PLACED, f"failing move: exit code {status}")
    c.check(setup.none_started([]), "failing move: /START started the program")
    after = setup.snapshot()
    differing = sorted(name for name in set(after) | set(before)
                       if name not in after or name not in before or after[name] != before[name])
    c.check(after == before, f"failing move: the folder changed: {sorted(after)} "
                             f"(differing: {differing})")
    c.check(setup.entry() == entry, "failing move: the uninstall entry changed")


def restart_switch(setup):
    """What an updater does once it has closed the program: a silent upgrade (here the same
    older version again, whose program runs against the stand-in) with /START, which starts the
    program once the files are in place."""
    c = setup.checks
    setup.prepare_app()
    setup.app_process = None
    status, _ = setup.run(["wine", str(setup.older), "/S", "/START"])
    c.check(status == 0, f"/START: exit code {status}")
    if setup.app_came_up("/START after the silent upgrade"):
        c.check(setup.programs(), "/START: no program process")
        setup.close_app("/START: started by the installer")


def upgrade_over_running(setup):
    """The silent upgrade started while the program runs; the program is closed during the
    installer's wait, and the upgrade then goes through."""
    c, app = setup.checks, setup.app
    process = setup.wine.start(["wine", str(setup.installer), "/S"])
    setup.close_app("closed during the upgrade's wait")
    status, _, _ = setup.wine.finish(process, timeout=180)
    c.check(status == 0, f"upgrade: exit code {status}")
    setup.check_installed("upgrade", app["version"], setup.files)
    setup.check_profile("upgrade")


def uninstall_afterwards(setup):
    c = setup.checks
    (setup.folder / "notities.txt").write_bytes(b"the user's own")
    c.check(setup.uninstall_silently(), "uninstall: the uninstaller did not end")
    left = setup.snapshot()
    c.check(left == {"notities.txt": b"the user's own"},
            f"uninstall: the folder holds {sorted(left)}, expected only the user's file")
    c.check(not setup.shortcut.exists(), "uninstall: the Start-menu shortcut is still there")
    c.check(not setup.entry(), "uninstall: the uninstall entry is still there")
    setup.check_profile("uninstall")


def main():
    args = arguments()
    checks = Checks()
    started = time.monotonic()

    def phase(name):
        print(f"{time.monotonic() - started:6.1f} s: {name}", flush=True)

    with Wine() as wine:
        setup = Setup(args, wine, checks)
        setup.profile.mkdir(parents=True)
        (setup.profile / "Cookies").write_bytes(b"the site's cookies")
        phase("the AppUserModelID in a property store")
        store_functions(setup)
        phase("fresh installs through the pages, the runtime check")
        fresh_installs(setup)

        phase("the older version")
        status, _ = setup.run(["wine", str(setup.older), "/S"])
        checks.check(status == 0, f"older install: exit code {status}")
        older_files = {"kringwijzer.exe": setup.files["kringwijzer.exe"],
                       "WebView2Loader.dll": setup.standin, "LEESMIJ.txt": None}
        setup.check_installed("older install", setup.older_version, older_files)
        if setup.start_app():
            phase("installing and uninstalling while it runs")
            while_running(setup)
            setup.close_app("closed after the runs while it was open")
            phase("a move that fails")
            failing_move(setup)
            setup.check_installed("failing move", setup.older_version, older_files)
            phase("the restart switch")
            restart_switch(setup)
            setup.check_installed("/START", setup.older_version, older_files)
            # The old version still runs, and is running when the upgrade starts.
            phase("the upgrade")
            if setup.start_app():
                upgrade_over_running(setup)
        phase("uninstalling")
        uninstall_afterwards(setup)
        phase("done")
    checks.finish("installer")


if __name__ == "__main__":
    main()
