#!/usr/bin/python3
"""Idle cost: the CPU time and wake-ups of Kringwijzer and of the bare WebKitGTK window while
nobody uses them: on a static site page shown and minimized, and on a page with a running CSS
animation shown and minimized.

Run as root from anywhere, with the app and bare_webview built in the same build folder:

    cmake --build build/default --target kringwijzer kringwijzer_guard bare_webview
    /usr/bin/python3 bench/idle.py --build build/default [--phase 60] [--runs 1]

It uses the start-up benchmark's machinery (bench/startup.py) under openbox, as the end-to-end
tests do, so that minimizing (xdotool windowminimize) iconifies and unmaps the window. Each
program is started twice per run: once with the site's start page static, once with it
animated; each start is measured for `--phase` seconds shown, then minimized for as long. For
each phase it reads, over every process of the program's tree:
- CPU: user plus system time, from /proc/<pid>/stat (dead threads included);
- wake-ups: voluntary plus involuntary context switches of every thread
  (/proc/<pid>/task/<tid>/status), per second.
The pages report their visibility changes, so the table also says whether the engine learnt
that the window was hidden. Programs alternate (the order rotates each round). It prints figures
only; nothing passes or fails.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, HERE)
import startup  # noqa: E402
from startup import harness  # noqa: E402

PROGRAMS = ("kringwijzer", "bare_webview")
PAGE_TIMEOUT = 60.0  # seconds to load the page; a program that takes longer has failed
HIDDEN_TIMEOUT = 10.0  # seconds for the page to learn that its window was minimized
SETTLE = 5.0  # seconds after the load (and after minimizing) before a phase is measured

# The two start pages: the start-up benchmark's static one, and the same with an animation.
ANIMATION = b"""<style>
  .spinner { width: 48px; height: 48px; margin: 1rem auto; border-radius: 50%;
             border: 6px solid #cfe3da; border-top-color: #1f7a5c;
             animation: spin 1s linear infinite; }
  @keyframes spin { to { transform: rotate(360deg); } }
</style>
<div class="spinner"></div>
"""
VISIBILITY_SCRIPT = b"""<script>
document.addEventListener('visibilitychange', () => {
  navigator.sendBeacon('/report', JSON.stringify({ kind: 'visibility', run: '__RUN__',
                                                   state: document.visibilityState }));
});
</script>
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    startup.add_program_options(parser, PROGRAMS)
    parser.add_argument("--phase", type=float, default=60.0, help="seconds each phase lasts")
    parser.add_argument("--runs", type=int, default=1, help="measured starts per program and page")
    parser.add_argument("--verbose", action="store_true",
                        help="name the threads that woke most in each phase")
    args = parser.parse_args(argv)
    startup.resolve_program_options(parser, args, PROGRAMS)
    args.chromium = None
    args.profile = "fresh"
    if args.phase <= 0 or args.runs < 1:
        parser.error("--phase must be positive, --runs at least 1")
    return args


def start_page(static_page, animated):
    """The start page: the static one, animated or not, telling the server its visibility."""
    page = static_page
    if animated:
        page = page.replace(b"</main>", ANIMATION + b"</main>")
    return page.replace(b"</body>", VISIBILITY_SCRIPT + b"</body>")


def activity_of(pids):
    """(CPU seconds, context switches) of `pids`: CPU of each whole process, and the switches of
    each live thread keyed by (thread id, "pid/name"), so that a phase counts threads started
    meanwhile and can name the busiest."""
    switches = {}
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in threads:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    lines = f.read().splitlines()
            except OSError:
                continue
            name = next((line.split(maxsplit=1)[1] for line in lines
                         if line.startswith("Name:")), "?")
            switches[(int(tid), f"{pid}/{name}")] = sum(int(line.split()[1]) for line in lines
                                     if line.startswith(("voluntary_ctxt_switches",
                                                         "nonvoluntary_ctxt_switches")))
    return startup.cpu_of(pids), switches


def measure(program_pids, seconds):
    """CPU seconds and context switches per second over the next `seconds`."""
    cpu_before, switches_before = activity_of(program_pids())
    started = time.monotonic()
    time.sleep(seconds)
    cpu_after, switches_after = activity_of(program_pids())
    elapsed = time.monotonic() - started
    woken = {tid: count - switches_before.get(tid, 0) for tid, count in switches_after.items()}
    busiest = sorted(((n, thread[1]) for thread, n in woken.items() if n), reverse=True)[:6]
    return {"cpu": cpu_after - cpu_before, "wakeups": sum(woken.values()) / elapsed,
            "threads": [f"{name} {n / elapsed:.2f}/s" for n, name in busiest]}


class Idle:
    def __init__(self, args):
        self.args = args
        self.bench = startup.Bench(args, window_manager=True)
        self.server = self.bench.server
        self.display = self.bench.session.display

    def run_once(self, name, animated):
        """The shown and minimized phases of one start: {phase: figures, "hidden": bool}."""
        token = f"{name}-{self.bench.count + 1}"
        page = start_page(self.bench.page, animated).replace(b"__RUN__", token.encode())
        self.server.files["/"] = (page, "text/html; charset=utf-8")
        known = self.bench.known_processes()
        process, base, _, _ = self.bench.spawn(name)
        pids = [process.pid]

        def program_pids():
            nonlocal pids
            pids = startup.program_processes(process.pid, known)
            return pids

        try:
            def loaded():
                self.bench.check_alive(name, process, base)
                return self.server.find_reports(kind="load", run=token)

            harness.wait_until(loaded, f"{name} to load the page", PAGE_TIMEOUT)
            window = harness.wait_until(lambda: self.display.visible_windows(pid=process.pid),
                                        f"{name}'s window")[0]
            time.sleep(SETTLE)
            shown = measure(program_pids, self.args.phase)
            self.display.run("xdotool", "windowminimize", "--sync", str(window))
            try:
                harness.wait_until(lambda: self.server.find_reports(kind="visibility", run=token,
                                                                    state="hidden"),
                                   "the page to learn it is hidden", HIDDEN_TIMEOUT)
                hidden = True
            except harness.HarnessError:
                hidden = False
            time.sleep(SETTLE)
            minimized = measure(program_pids, self.args.phase)
        finally:
            startup.end_program(process, pids, known)
        return {"shown": shown, "minimized": minimized, "hidden": hidden}


PHASES = (("static page, shown", False, "shown"), ("static page, minimized", False, "minimized"),
          ("animation, shown", True, "shown"), ("animation, minimized", True, "minimized"))


def report(args, results):
    print()
    print(f"Idle cost: {args.phase:g} s per phase, median of {args.runs} run(s); CPU time and "
          f"context switches of all the program's processes and threads; load average at the "
          f"end {os.getloadavg()[0]:.2f}")
    names = [n for n in args.programs if all(results[(n, a)] for a in (False, True))]
    header = f"{'phase':24}"
    for name in names:
        header += f" {name + ' CPU':>20} {'wake-ups/s':>11} {'hidden':>6}"
    if len(names) == 2:
        header += f" {'CPU ratio':>10} {'wake-up ratio':>14}"
    print(header)
    print("-" * len(header))
    for label, animated, phase in PHASES:
        line = f"{label:24}"
        medians = []
        for name in names:
            runs = results[(name, animated)]
            cpu = statistics.median(r[phase]["cpu"] for r in runs)
            wakeups = statistics.median(r[phase]["wakeups"] for r in runs)
            hidden = "" if phase == "shown" else \
                ("yes" if all(r["hidden"] for r in runs) else "no")
            medians.append((cpu, wakeups))
            line += f" {cpu * 1000:17.0f} ms {wakeups:11.1f} {hidden:>6}"
        if len(names) == 2:
            (cpu_a, wake_a), (cpu_b, wake_b) = medians
            line += f" {startup.ratio(cpu_a, cpu_b or None):>10} "
            line += f"{startup.ratio(wake_a, wake_b or None):>14}"
        print(line)
    print()
    print("Goal: kringwijzer at most the bare window's figures, and close to zero while minimized; "
          "'hidden' says whether the page saw document.visibilityState turn 'hidden'.")


def main(argv):
    args = parse_args(argv)
    startup.isolate(args)

    idle = Idle(args)
    results = {(name, animated): [] for name in args.programs for animated in (False, True)}
    try:
        for round_number in range(args.runs):
            for name in startup.rotated(args.programs, round_number):
                for animated in (False, True):
                    try:
                        result = idle.run_once(name, animated)
                    except harness.HarnessError as failure:
                        print(f"failed  {name}: {str(failure)[:2000]}", flush=True)
                        continue
                    results[(name, animated)].append(result)
                    page = "animation" if animated else "static page"
                    print(f"measured {name:14} {page:12} shown: "
                          f"{result['shown']['cpu'] * 1000:6.0f} ms CPU "
                          f"{result['shown']['wakeups']:7.1f} wake-ups/s; minimized: "
                          f"{result['minimized']['cpu'] * 1000:6.0f} ms CPU "
                          f"{result['minimized']['wakeups']:7.1f} wake-ups/s; "
                          f"hidden seen: {result['hidden']}", flush=True)
                    if args.verbose:
                        for phase in ("shown", "minimized"):
                            print(f"  {phase}: {', '.join(result[phase]['threads'])}")
                    time.sleep(0.5)
    finally:
        idle.bench.stop()
    report(args, results)


if __name__ == "__main__":
    main(sys.argv[1:])
