#!/usr/bin/python3
"""The real kringwijzer.exe under Wine with the WebView2 stand-in runtime beside a copy of it,
driven by the scenarios in tests/windows/scenarios/ (one file each), all in one Wine prefix.

A scenario file holds steps for the stand-in (see tests/windows/standin/README.md) and lines for
this runner:
    dpi N                    the display's DPI for this run (96 unless given)
    existing-file PATH       a file that exists before the run (PATH below the user's folder)
    keep-profile             the run starts on the profile the run before it left (a scenario
                             that continues the one before it in name order); else a fresh one
    expect TEXT              a log line holds TEXT, after the line of the previous `expect`
    expect-not TEXT          no log line holds TEXT
    expect-count N TEXT      exactly N log lines hold TEXT
    expect-handover URI      URI was handed to the default program; the run hands over exactly
                             what these lines list (none: nothing at all)
    expect-file PATH         PATH (below the user's folder) exists after the run
    expect-no-file PATH      PATH (below the user's folder) does not exist after the run
    expect-exit N            the exit status (0 unless given)
    expect-stderr TEXT       the standard error holds TEXT
    expect-body URI FILE     the local answer to URI carries the bytes of FILE (from the source
                             tree's root)
%USER% in an expectation stands for the user's name in the prefix.
Every run must also end with the stand-in's end checks passing ("end good").

Readings: where the runtime's documentation leaves a behaviour open, the stand-in plays each
plausible reading (a switch, KW_STANDIN_READINGS). Each scenario runs first with every switch at
its first reading; every switch that run reached (its "reading" log line) is then set, one at a
time, to each of its other readings for another run. The expectations hold under all of them.
The runner prints per scenario which readings ran."""
import argparse
import json
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
from harness import processes  # noqa: E402
from winetest import Checks, Wine, require, wait_for  # noqa: E402

SCENARIOS = HERE / "scenarios"
# Wine's programs that carry a hand-over to the logging handler.
HAND_OVER_PROGRAMS = {"winebrowser.exe", "xdg-open", "xdg-email", "start.exe"}


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--config", type=Path, required=True)
    parser.add_argument("--show-log", action="store_true", help="print every run's log")
    parser.add_argument("scenario", nargs="*", type=Path,
                        help="scenario files (default: every .txt in tests/windows/scenarios)")
    args = parser.parse_args()
    args.app = json.loads(args.config.read_text(encoding="utf-8"))
    return args


def log_lines(path):
    """The log's lines without the time and thread fields: "kind text"; the scenario's own step
    lines left out, as they quote what the expectations look for."""
    if not path.exists():
        return []
    lines = [line.split(" ", 2)[2] for line in path.read_text(encoding="utf-8",
                                                             errors="replace").splitlines()
             if line.count(" ") >= 2]
    return [line for line in lines if not line.startswith(("step ", "step-done "))]


class Scenario:
    def __init__(self, path):
        self.path = path
        self.name = path.stem
        self.dpi = 96
        self.existing = []
        self.keep_profile = False
        self.expectations = []  # (line number, verb, words, rest)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            verb, rest = words[0], line.strip()[len(words[0]):].strip()
            words = rest.split()
            if verb == "dpi":
                self.dpi = int(rest)
            elif verb == "existing-file":
                self.existing.append(rest)
            elif verb == "keep-profile":
                self.keep_profile = True
            elif verb.startswith("expect"):
                self.expectations.append((number, verb, words, rest))


def of_prefix(pid, wine):
    """Whether process `pid` runs in this test's Wine prefix (other tests may run Wine too)."""
    try:
        environment = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return False
    return f"WINEPREFIX={wine.prefix}".encode() in environment


def hand_overs_settled(wine):
    """Whether no program that carries a hand-over is still running in this prefix's session."""
    return not any(name in HAND_OVER_PROGRAMS and of_prefix(pid, wine)
                   for pid, _, name, _ in processes())


def answered_body(lines, uri):
    """The body bytes of the stand-in's record of the local answer to `uri`, or None."""
    head = f'result WebResourceRequested uri="{uri}" '
    for line in lines:
        if line.startswith(head) and " body=" in line:
            return bytes.fromhex(line.rsplit(" body=", 1)[1])
    return None


def check_expectations(checks, scenario, what, lines, wine, status, stderr):
    cursor = 0
    wanted_status = 0
    handovers = []
    for number, verb, words, rest in scenario.expectations:
        where = f"{what}:{number}"
        rest = rest.replace("%USER%", wine.env["USER"])
        if verb == "expect":
            found = next((i for i in range(cursor, len(lines)) if rest in lines[i]), None)
            if checks.check(found is not None, f"{where}: no line after line {cursor} of the log "
                                               f"holds {rest!r}"):
                cursor = found + 1
        elif verb == "expect-not":
            holding = [line for line in lines if rest in line]
            checks.check(not holding, f"{where}: {rest!r} is in the log: {holding[:3]}")
        elif verb == "expect-count":
            wanted, text = int(words[0]), rest[len(words[0]):].strip()
            count = sum(1 for line in lines if text in line)
            checks.check(count == wanted, f"{where}: {count} lines hold {text!r}, expected {wanted}")
        elif verb == "expect-handover":
            handovers.append(rest)
        elif verb == "expect-stderr":
            checks.check(rest in stderr, f"{where}: the standard error lacks {rest!r}: {stderr}")
        elif verb == "expect-body":
            uri, file = words
            body = answered_body(lines, uri)
            expected = (HERE.parent.parent / file).read_bytes()
            checks.check(body == expected, f"{where}: the answer to {uri} has "
                         f"{None if body is None else len(body)} bytes, not those of {file} "
                         f"({len(expected)} bytes)")
        elif verb == "expect-file":
            checks.check((wine.user_folder() / Path(*rest.split("\\"))).is_file(),
                         f"{where}: no file {rest}")
        elif verb == "expect-no-file":
            checks.check(not (wine.user_folder() / Path(*rest.split("\\"))).exists(),
                         f"{where}: {rest} is there")
        elif verb == "expect-exit":
            wanted_status = int(rest)
        else:
            checks.check(False, f"{where}: unknown expectation {verb}")
    checks.check(status == wanted_status, f"{what}: exit status {status}, expected {wanted_status}")
    handed = wine.handed_over()
    checks.check(sorted(handed) == sorted(handovers),
                 f"{what}: handed over {handed}, expected exactly {handovers}")


def readings_reached(lines):
    """{switch: (played, [every reading])} of the switches a run reached."""
    reached = {}
    for line in lines:
        if line.startswith("reading "):
            setting, _, choices = line[len("reading "):].partition(" of ")
            name, _, value = setting.partition("=")
            reached[name] = (value, choices.split(","))
    return reached


def run_scenario(checks, wine, app_dir, scenario, show_log, readings=None):
    """One run of `scenario` with the switches in `readings` ({name: value}) set, on a fresh
    profile; the switches the run reached."""
    label = ",".join(f"{name}={value}" for name, value in sorted((readings or {}).items()))
    run_name = scenario.name + (f" [{label}]" if label else "")
    print(f"--- {run_name}", flush=True)
    if scenario.dpi != wine.dpi:
        wine.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                  "REG_DWORD", "/d", str(scenario.dpi), "/f"])
        wine.restart()  # the display's DPI is read when the session starts
        wine.dpi = scenario.dpi
    # Downloads is a link to HOME here: only the files a run adds are removed afterwards.
    downloads = wine.user_folder() / "Downloads"
    before = set(downloads.iterdir()) if downloads.is_dir() else set()
    for path in scenario.existing:
        target = wine.user_folder() / Path(*path.split("\\"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(b"already here\n")
    # What an earlier run left in the profile (the application's remembered answers) goes.
    if not scenario.keep_profile:
        shutil.rmtree(wine.user_folder() / "AppData" / "Local" / wine.app_identifier,
                      ignore_errors=True)
    wine.handler_log.unlink(missing_ok=True)
    log = wine.root / (scenario.name + (f".{label.replace('=', '-').replace(',', '.')}"
                                         if label else "") + ".log")
    log.unlink(missing_ok=True)
    wine.env["KW_STANDIN_LOG"] = wine.windows_path(log)
    wine.env["KW_STANDIN_READINGS"] = label
    wine.env["KW_STANDIN_SCENARIO"] = wine.windows_path(scenario.path)
    process = wine.start(["wine", str(app_dir / "kringwijzer.exe")])
    status, _, stderr = wine.finish(process, timeout=180)
    # The hand-overs run on in winebrowser after the exe has gone.
    wait_for(lambda: hand_overs_settled(wine), timeout=60)
    lines = log_lines(log)
    failures_before = len(checks.failed)
    checks.check(lines, f"{run_name}: the stand-in wrote no log (exit {status}): {stderr}")
    for line in lines:
        if line.startswith("FAIL "):
            checks.check(False, f"{run_name}: stand-in: {line[5:]}")
    checks.check("end good" in lines, f"{run_name}: the stand-in's end checks did not pass")
    check_expectations(checks, scenario, run_name, lines, wine, status, stderr)
    for entry in set(downloads.iterdir()) - before if downloads.is_dir() else []:
        if entry.is_file():
            entry.unlink()
    if len(checks.failed) > failures_before or show_log:
        print(f"{run_name}: log follows\n" + log.read_text(errors="replace")[-20000:]
              if log.exists() else "", flush=True)
        if stderr.strip():
            print(f"{run_name}: standard error:\n{stderr[-4000:]}", flush=True)
    return readings_reached(lines)


def run_under_every_reading(checks, wine, app_dir, scenario, show_log):
    """The scenario with every switch at its first reading, then once more for each other reading
    of each switch that run reached."""
    reached = run_scenario(checks, wine, app_dir, scenario, show_log)
    ran = ["first readings (" + (", ".join(f"{name}={value}"
                                          for name, (value, _) in sorted(reached.items()))
                                 or "no switch reached") + ")"]
    for name, (played, values) in sorted(reached.items()):
        for value in values:
            if value != played:
                run_scenario(checks, wine, app_dir, scenario, show_log, {name: value})
                ran.append(f"{name}={value}")
    print(f"=== {scenario.name}: readings ran: {'; '.join(ran)}", flush=True)


# URL protocols the prefix gets a program for, as Windows programs register theirs (winebrowser
# carries the address to the logging handler): two that may be offered, one that never is. Every
# other scheme (kwgeenprogramma:, say) has no program.
REGISTERED_PROTOCOLS = (("webcal", "URL:Webcal-protocol"), ("sms", "URL:SMS-protocol"),
                        ("ms-msdt", "URL:ms-msdt"))


def register_programs(wine):
    for scheme, description in REGISTERED_PROTOCOLS:
        key = f"HKCR\\{scheme}"  # Wine reads no HKCU\Software\Classes into HKCR
        wine.run(["wine", "reg", "add", key, "/ve", "/d", description, "/f"])
        wine.run(["wine", "reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"])
        wine.run(["wine", "reg", "add", key + "\\shell\\open\\command", "/ve", "/d",
                  '"C:\\windows\\system32\\winebrowser.exe" "%1"', "/f"])


def main():
    args = arguments()
    exe = require(args.build_dir / "bin" / "kringwijzer.exe")
    standin = require(args.build_dir / "tests" / "standin" / "WebView2Loader.dll")
    paths = args.scenario or sorted(SCENARIOS.glob("*.txt"))
    if not paths:
        sys.exit(f"FAIL: no scenarios in {SCENARIOS}")
    checks = Checks()
    with Wine() as wine:
        wine.log_hand_overs()
        register_programs(wine)
        # A test copy of the executable with the stand-in beside it.
        app_dir = wine.root / "app"
        app_dir.mkdir()
        shutil.copy2(exe, app_dir / "kringwijzer.exe")
        shutil.copy2(standin, app_dir / "WebView2Loader.dll")
        wine.dpi = 96
        wine.app_identifier = args.app["identifier"]
        # The AppUserModelID the stand-in expects of the process: the application's identifier.
        wine.env["KW_STANDIN_APP_ID"] = args.app["identifier"]
        for path in paths:
            run_under_every_reading(checks, wine, app_dir, Scenario(path.resolve()), args.show_log)
    checks.finish(f"{len(paths)} WebView2 scenarios")


if __name__ == "__main__":
    main()
