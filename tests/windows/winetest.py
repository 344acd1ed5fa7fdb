"""A fresh Wine prefix with its own HOME and X display (Xvfb), and a logging default handler,
for the tests that run the cross-built Windows files."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The handler that Wine's winebrowser starts for web and mail addresses: it only writes the
# address it was given to a log.
LOGGER = """#!/bin/sh
printf '%s\\n' "$*" >> '{log}'
"""


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--config", type=Path, required=True)
    args = parser.parse_args()
    args.app = json.loads(args.config.read_text(encoding="utf-8"))
    return args


def require(path):
    """A cross-built file the test needs; its absence is a failure, not a skip."""
    if not path.is_file():
        sys.exit(f"FAIL: {path} does not exist: build it first "
                 "(cmake --preset windows && cmake --build --preset windows)")
    return path


def wait_for(condition, timeout, interval=0.25):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(interval)


class Wine:
    def __init__(self, display=True):
        for tool in ["wine", "wineserver", "wineboot"] + (["Xvfb", "xdotool"] if display else []):
            if shutil.which(tool) is None:
                sys.exit(f"FAIL: {tool} is missing (scripts/install-deps.sh windows)")
        self.root = Path(tempfile.mkdtemp(prefix="kw-wine-"))
        self.home = self.root / "home"
        self.prefix = self.root / "prefix"
        self.bin = self.root / "bin"
        self.handler_log = self.root / "handler.log"
        for folder in (self.home, self.bin):
            folder.mkdir()
        for name in ("xdg-open", "xdg-email"):
            logger = self.bin / name
            logger.write_text(LOGGER.format(log=self.handler_log))
            logger.chmod(0o755)
        self.xvfb = None
        self.env = {
            "PATH": f"{self.bin}:/usr/bin:/bin",
            "HOME": str(self.home),
            "USER": os.environ.get("USER", "root"),
            "LANG": "C.UTF-8",
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }
        if display:
            self.start_display()
        # A persistent server, started without our pipes: a server that a wine command starts
        # itself keeps that command's output pipes open until it exits, seconds later.
        self.prefix.mkdir()
        self.start_server()
        # The prefix's Downloads, Documents, ... link into HOME, which is why HOME comes first.
        subprocess.run(["wineboot", "--init"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240,
                       check=True)

    def start_server(self):
        subprocess.run(["wineserver", "--persistent"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def restart(self):
        """Ends every Windows process of the prefix and starts a new session."""
        subprocess.run(["wineserver", "--kill"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "--wait"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        self.start_server()

    def start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            # Large enough for a 1200 by 860 window at 200 %: the system keeps windows within
            # the screen.
            # -noreset: otherwise the server starts over whenever its last client leaves, and a
            # client that connects meanwhile waits for ever.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2600x1900x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            sys.exit("FAIL: Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

    def run(self, command, timeout=120, check=True):
        """Runs a command to its end. Its output goes through files, not pipes: processes that
        Wine starts on the side (explorer, services) inherit them and outlive the command."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(command, status, out.read(), err.read())
        if check and result.returncode != 0:
            sys.exit(f"FAIL: {command} ended with {result.returncode}: "
                     f"{result.stderr.decode(errors='replace')}")
        return result

    def start(self, command):
        """Starts a command; `finish` waits for it and returns (status, stdout, stderr)."""
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err)
        process.output_files = (out, err)
        return process

    @staticmethod
    def finish(process, timeout):
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
        texts = []
        for file in process.output_files:
            file.seek(0)
            texts.append(file.read().decode(errors="replace"))
            file.close()
        return status, texts[0], texts[1]

    def user_folder(self):
        return self.prefix / "drive_c" / "users" / self.env["USER"]

    def unix_path(self, windows_path):
        """C:\\users\\... as the file inside the prefix."""
        drive, _, rest = windows_path.partition(":\\")
        if drive.upper() != "C":
            raise ValueError(f"not on drive C: {windows_path}")
        return self.prefix / "drive_c" / Path(*rest.split("\\"))

    def log_hand_overs(self):
        """Makes winebrowser hand web, mail and phone addresses to the logging handlers. Wine
        has no program for tel:, so it gets one registered as Windows phone programs register
        theirs (a URL protocol whose command line takes the address as "%1"); winebrowser, as
        for mailto:, receives it through that command line."""
        for value, program in (("Browsers", self.bin / "xdg-open"),
                               ("Mailers", self.bin / "xdg-email")):
            self.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\WineBrowser", "/v", value,
                      "/d", str(program), "/f"])
        tel = "HKCR\\tel"  # Wine reads no HKCU\Software\Classes into HKCR
        self.run(["wine", "reg", "add", tel, "/v", "URL Protocol", "/d", "", "/f"])
        self.run(["wine", "reg", "add", tel + "\\shell\\open\\command", "/ve", "/d",
                  '"C:\\windows\\system32\\winebrowser.exe" "%1"', "/f"])

    def windows_path(self, path):
        """A file outside the prefix as Windows programs see it (drive Z: is the root)."""
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    def handed_over(self):
        return self.handler_log.read_text().splitlines() if self.handler_log.exists() else []

    def x_windows(self, name_pattern):
        """The mapped X windows whose name matches."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name_pattern],
                                env=self.env, capture_output=True, text=True)
        return result.stdout.split()

    def keys(self, window, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", *keys], env=self.env,
                       check=True, timeout=30)

    def screenshot(self, target):
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                        str(target)], env=self.env, check=True, timeout=30)

    def close(self):
        subprocess.run(["wineserver", "--kill"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Checks:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.failed = []

    def check(self, condition, message):
        if not condition:
            self.failed.append(message)
            print("FAIL:", message, flush=True)
        return condition

    def finish(self, what):
        print(f"{what}: {'failed' if self.failed else 'good'}")
        sys.exit(1 if self.failed else 0)
