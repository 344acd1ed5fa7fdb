#!/usr/bin/python3
"""Start-up of the Windows executable under Wine with the WebView2 stand-in runtime: the time
from process start to the environment's creation (CreateCoreWebView2EnvironmentWithOptions) and
to the first Navigate, as the stand-in records them. With several --exe, the runs are
interleaved (A B A B ...) and each figure is also given as a ratio to the first executable.

The stand-in completes the environment after --runtime-start-ms (0: at once), the loop running
meanwhile, as a stand-in for the real runtime's start; so this measures the application's own
path to those calls under Wine, not the real runtime. Build first: cmake --preset windows && cmake --build --preset
windows."""
import argparse
import os
import shutil
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "windows"))
from winetest import Wine, require  # noqa: E402

SCENARIO = "wait call ICoreWebView2::Navigate\nclose\n"
MARKS = {
    "environment": "call CreateCoreWebView2EnvironmentWithOptions",
    "navigate": "call ICoreWebView2::Navigate",
}


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", type=Path, action="append",
                        help="an executable to measure (repeat to compare; default: "
                             "build/windows/bin/kringwijzer.exe)")
    parser.add_argument("--standin", type=Path,
                        default=ROOT / "build/windows/tests/standin/WebView2Loader.dll")
    parser.add_argument("--runs", type=int, default=10, help="runs of each executable")
    parser.add_argument("--runtime-start-ms", type=int, default=0,
                        help="how long the stand-in's environment takes to start")
    args = parser.parse_args()
    args.exe = args.exe or [ROOT / "build/windows/bin/kringwijzer.exe"]
    return args


def marks_of(log):
    """{mark: milliseconds since process start} of the first line of each mark."""
    found = {}
    for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
        fields = line.split(" ", 2)
        if len(fields) < 3:
            continue
        for mark, text in MARKS.items():
            if mark not in found and fields[2].startswith(text):
                found[mark] = float(fields[0])
    return found


def run_once(wine, app_dir, scenario, log):
    log.unlink(missing_ok=True)
    wine.env["KW_STANDIN_LOG"] = wine.windows_path(log)
    wine.env["KW_STANDIN_SCENARIO"] = wine.windows_path(scenario)
    status, _, stderr = wine.finish(wine.start(["wine", str(app_dir / "kringwijzer.exe")]),
                                    timeout=180)
    marks = marks_of(log) if log.exists() else {}
    if status != 0 or len(marks) != len(MARKS):
        sys.exit(f"FAIL: {app_dir.name}: exit status {status}, marks {marks}: {stderr[-2000:]}")
    return marks


def main():
    args = arguments()
    standin = require(args.standin)
    exes = [require(exe) for exe in args.exe]
    figures = {index: {mark: [] for mark in MARKS} for index in range(len(exes))}
    with Wine() as wine:
        wine.env["KW_STANDIN_RUNTIME_START_MS"] = str(args.runtime_start_ms)
        scenario = wine.root / "startup.txt"
        scenario.write_text(SCENARIO)
        app_dirs = []
        for index, exe in enumerate(exes):
            app_dir = wine.root / f"app{index}"
            app_dir.mkdir()
            shutil.copy2(exe, app_dir / "kringwijzer.exe")
            shutil.copy2(standin, app_dir / "WebView2Loader.dll")
            app_dirs.append(app_dir)
        # One run of each first, not counted: the prefix's first start of a program is slower.
        for app_dir in app_dirs:
            run_once(wine, app_dir, scenario, wine.root / "warm.log")
        for _ in range(args.runs):
            for index, app_dir in enumerate(app_dirs):
                marks = run_once(wine, app_dir, scenario, wine.root / f"run{index}.log")
                for mark, value in marks.items():
                    figures[index][mark].append(value)
    load = os.getloadavg()
    print(f"{args.runs} interleaved runs each under Wine with the stand-in runtime "
          f"(its start: {args.runtime_start_ms} ms); "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")
    print(f"{'executable':<48} {'mark':<12} {'median ms':>10} {'min ms':>8} {'max ms':>8} "
          f"{'ratio':>7}")
    for index, exe in enumerate(exes):
        for mark in MARKS:
            values = figures[index][mark]
            median = statistics.median(values)
            base = statistics.median(figures[0][mark])
            print(f"{str(exe)[-48:]:<48} {mark:<12} {median:>10.1f} {min(values):>8.1f} "
                  f"{max(values):>8.1f} {median / base:>7.2f}")


if __name__ == "__main__":
    main()
