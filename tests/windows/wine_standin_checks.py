#!/usr/bin/python3
"""The WebView2 stand-in's own checks under Wine: a small client (tests/windows/standin/client.cpp)
that uses it rightly passes them, and each client that breaks one rule is reported for it. Also:
completions arrive from the message loop, never inside the call that asked for them."""
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_scenarios import log_lines  # noqa: E402
from winetest import Checks, Wine, arguments, require  # noqa: E402

SCENARIO = "wait call ICoreWebView2::Navigate\nnew-window https://kringwijzer.nl/nieuw user\n"

CASES = [
    # the client's mode, the failure the stand-in must report (None: the checks pass)
    ("clean", None),
    ("leak", "still held at exit: ICoreWebView2Controller (1 references)"),
    ("registration", "registration not removed: ICoreWebView2::NewWindowRequested (1)"),
    ("deferral", "deferral of NewWindowRequested https://kringwijzer.nl/nieuw completed 0 times"),
    ("thread", "call of ICoreWebView2::Navigate from thread"),
    ("unimplemented", "unimplemented ICoreWebView2::GoBack"),
    ("no-app-id", "the process has no AppUserModelID"),
    ("other-app-id",
     "the process's AppUserModelID is \"nl.elders.app\", not \"nl.kringwijzer.app\""),
    ("late-app-id", "the AppUserModelID is set after a window of the process exists"),
]


def main():
    args = arguments()
    folder = args.build_dir / "tests" / "standin"
    client = require(folder / "kw_standin_client.exe")
    standin = require(folder / "WebView2Loader.dll")
    checks = Checks()
    with Wine() as wine:
        app_dir = wine.root / "client"
        app_dir.mkdir()
        shutil.copy2(client, app_dir / "client.exe")
        shutil.copy2(standin, app_dir / "WebView2Loader.dll")
        scenario = wine.root / "scenario.txt"
        scenario.write_text(SCENARIO)
        wine.env["KW_STANDIN_SCENARIO"] = wine.windows_path(scenario)
        wine.env["KW_STANDIN_APP_ID"] = "nl.kringwijzer.app"
        for mode, reported in CASES:
            log = wine.root / f"{mode}.log"
            wine.env["KW_STANDIN_LOG"] = wine.windows_path(log)
            status, stdout, stderr = wine.finish(
                wine.start(["wine", str(app_dir / "client.exe"), mode]), timeout=120)
            lines = log_lines(log)
            failures = [line[5:] for line in lines if line.startswith("FAIL ")]
            checks.check(status == 0, f"{mode}: exit status {status}: {stderr[-2000:]}")
            checks.check("completed-inside-the-call no" in stdout,
                         f"{mode}: the environment was not completed later: {stdout!r}")
            checks.check("result NewWindowRequested uri=\"https://kringwijzer.nl/nieuw\" handled"
                         in lines or mode == "deferral", f"{mode}: the request was not answered")
            if reported is None:
                checks.check(not failures and "end good" in lines,
                             f"{mode}: the checks did not pass: {failures}")
            else:
                checks.check(any(reported in failure for failure in failures),
                             f"{mode}: {reported!r} not reported; reported: {failures}")
                checks.check("end failed" in lines, f"{mode}: the verdict is not \"failed\"")
    checks.finish("WebView2 stand-in checks")


if __name__ == "__main__":
    main()
