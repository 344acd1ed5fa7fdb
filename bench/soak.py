#!/usr/bin/python3
"""A day's use: memory of Kringwijzer and of the bare WebKitGTK window while each walks through
the same few hundred pages of the local test site.

Run as root from anywhere, with the app and bare_webview built in the same build folder:

    cmake --build build/default --target kringwijzer kringwijzer_guard bare_webview
    /usr/bin/python3 bench/soak.py --build build/default [--pages 300] [--every 25] [--runs 1]

It uses the start-up benchmark's machinery (bench/startup.py): the end-to-end harness's private
namespaces with https://kringwijzer.nl on a local test server, a fresh HOME per run, and memory
counted over the whole process tree (distinct physical pages, and PSS beside it).

Both programs start on the site's control page and are walked by the same script, one step at a
time over the harness's command channel (the page runs `location.href = ...` or
`history.back()` / `history.forward()` when the server hands it over). The walk mixes text pages,
pages with large photos, a page whose script allocates and frees a lot (objects, DOM, canvas),
a page holding a frame from another host, and back and forward steps. A step is over when the
page shown reports that it has loaded (or was restored from the back-forward cache). After 10
steps and every `--every` steps the walk waits `--settle` seconds and reads the memory.
Programs alternate (the order rotates each round). It prints figures only; nothing passes or
fails.
"""

import argparse
import json
import os
import random
import statistics
import struct
import sys
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, HERE)
import startup  # noqa: E402
from startup import harness  # noqa: E402

PROGRAMS = ("kringwijzer", "bare_webview")
STEP_TIMEOUT = 60.0  # seconds for one step; a program that takes longer has failed
FIRST_SAMPLE = 10
PHOTOS = 6  # distinct photos on the site, reused across its pages
PHOTO_SIZE = (1600, 1066)
FRAME_HOST = "frames.example"  # a third-party host of the test site
CONTROL_PAGE = os.path.join(startup.ROOT, "tests", "e2e", "pages", "control.html")

# What a page does once the harness's control script has run: say when it is ready to be left,
# whether it loaded or came back from the back-forward cache.
READY_SCRIPT = """<script>
'use strict';
window.addEventListener('pageshow', (event) => {
  const ready = () => kw.report('soak-ready', { step: __STEP__, restored: event.persisted });
  if (typeof window.soak_work === 'function' && !event.persisted) {
    Promise.resolve(window.soak_work()).then(ready);
  } else {
    ready();
  }
});
</script>
"""

# The script-heavy page: builds and drops object graphs, DOM trees, typed arrays and a canvas.
WORK_SCRIPT = """<script>
'use strict';
window.soak_work = async () => {
  let kept = 0;
  for (let round = 0; round < 8; round++) {
    const objects = [];
    for (let i = 0; i < 60000; i++) objects.push({ i, name: 'lid ' + i, tags: [i % 7, i % 11] });
    kept += objects.filter((o) => o.i % 97 === 0).length;
    const list = document.createElement('ul');
    for (let i = 0; i < 1500; i++) {
      const item = document.createElement('li');
      item.textContent = 'Activiteit ' + round + '.' + i;
      list.append(item);
    }
    document.body.append(list);
    list.getBoundingClientRect();
    list.remove();
    const buffer = new Float64Array(1 << 20);
    for (let i = 0; i < buffer.length; i += 4096) buffer[i] = i;
    kept += buffer[4096];
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const canvas = document.createElement('canvas');
  canvas.width = 1200;
  canvas.height = 800;
  const context = canvas.getContext('2d');
  for (let i = 0; i < 200; i++) {
    context.fillStyle = `hsl(${i * 7 % 360} 60% 50%)`;
    context.fillRect((i * 37) % 1100, (i * 53) % 700, 100, 100);
  }
  document.getElementById('result').textContent = 'Berekend: ' + kept;
};
</script>
"""

WORDS = ("buurthuis vrijwilligers agenda wandeling molen vergadering contributie repair café "
         "penningmeester inloopavond bibliotheek moestuin fietstocht koor lezing kinderen "
         "activiteiten nieuwsbrief zomerfeest vlonders").split()


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    startup.add_program_options(parser, PROGRAMS)
    parser.add_argument("--pages", type=int, default=300, help="steps of the walk")
    parser.add_argument("--every", type=int, default=25, help="steps between memory samples")
    parser.add_argument("--settle", type=float, default=10.0,
                        help="seconds the walk rests before each memory sample")
    parser.add_argument("--runs", type=int, default=1, help="walks per program")
    parser.add_argument("--verbose", action="store_true", help="print every sample as it is read")
    args = parser.parse_args(argv)
    startup.resolve_program_options(parser, args, PROGRAMS)
    args.chromium = None
    args.profile = "fresh"
    if args.pages < FIRST_SAMPLE or args.every < 1 or args.runs < 1 or args.settle < 0:
        parser.error(f"--pages must be at least {FIRST_SAMPLE}, --every and --runs at least 1")
    return args


# --- The site ----------------------------------------------------------------------------------

def png(width, height, seed):
    """A photo-sized PNG: noisy bands, so that it neither compresses to nothing nor decodes
    to something the engine can keep small."""
    rng = random.Random(seed)
    band = [rng.randbytes(width * 3 // 8) * 8 for _ in range(16)]
    raw = b"".join(b"\0" + band[(y // 8 + seed) % len(band)] for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1))
            + chunk(b"IEND", b""))


def paragraphs(step, count):
    rng = random.Random(step)
    return "\n".join(f"<p>{' '.join(rng.choice(WORDS) for _ in range(60))}.</p>"
                     for _ in range(count))


def page_body(kind, step):
    """The content of a page of the walk, put in front of the control page's own."""
    title = f"<h1>{kind.capitalize()} {step}</h1>"
    if kind == "text":
        return title + paragraphs(step, 40)
    if kind == "photos":
        photos = "".join(f'<img src="/soak/photo/{(step + i) % PHOTOS}.png" width="800" '
                         f'height="533" alt="">' for i in range(3))
        return title + photos + paragraphs(step, 5)
    if kind == "script":
        return title + '<p id="result"></p>' + paragraphs(step, 5) + WORK_SCRIPT
    if kind == "frame":
        return (title + f'<iframe src="https://{FRAME_HOST}/soak/frame/{step}" width="900" '
                        'height="600"></iframe>' + paragraphs(step, 10))
    raise ValueError(kind)


def frame_page(step):
    return (f"<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>Kaart</title>"
            f"</head><body><h2>Ingesloten kaart {step}</h2>"
            f"<img src=\"/soak/photo/{step % PHOTOS}.png\" width=\"800\" height=\"533\" alt=\"\">"
            f"{paragraphs(step + 1000, 3)}</body></html>").encode()


def walk_plan(pages):
    """The steps: ("open", kind) for a new page of the site, or ("back",) / ("forward",)."""
    kinds = ("text", "photos", "text", "script", "frame", "photos", "text", "script")
    plan = []
    for step in range(pages):
        if step % 10 == 8:
            plan.append(("back",))
        elif step % 10 == 9:
            plan.append(("forward",))
        else:
            plan.append(("open", kinds[len(plan) % len(kinds)]))
    return plan


class Site:
    """The walk's pages on the test server: cacheable like a real site's."""

    def __init__(self, server, pages):
        with open(CONTROL_PAGE, encoding="utf-8") as f:
            self.control = f.read()
        self.server = server
        for number in range(PHOTOS):
            server.files[f"/soak/photo/{number}.png"] = (png(*PHOTO_SIZE, number), "image/png")
        for step, action in enumerate(walk_plan(pages)):
            if action[0] == "open":
                server.files[self.path(step)] = (self.page(action[1], step),
                                                 "text/html; charset=utf-8")
                server.files[f"/soak/frame/{step}"] = (frame_page(step),
                                                       "text/html; charset=utf-8")
        self._cacheable()

    @staticmethod
    def path(step):
        return f"/soak/page/{step}"

    def page(self, kind, step):
        marker = '<p id="where"></p>'
        assert marker in self.control and "</body>" in self.control
        text = self.control.replace(marker, page_body(kind, step) + marker)
        return text.replace("</body>", READY_SCRIPT.replace("__STEP__", str(step))
                            + "</body>").encode()

    def _cacheable(self):
        """The harness's server marks every answer no-store; a site's pages and photos are
        kept by browsers' caches, and whether the engine keeps them is what is measured here."""
        handler = self.server._servers[0].RequestHandlerClass
        send_header = handler.send_header

        def cacheable_header(request, name, value):
            path = urllib.parse.urlsplit(request.path).path
            if name == "Cache-Control" and path.startswith("/soak/"):
                value = "max-age=86400" if path.startswith("/soak/photo/") else "no-cache"
            send_header(request, name, value)

        handler.send_header = cacheable_header


def anonymous_of(pid):
    """Resident anonymous memory of a process: what the engine's memory-pressure check weighs."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


# --- The walk ----------------------------------------------------------------------------------

class Walk:
    """One program walking the plan; memory read at the sample points."""

    def __init__(self, bench, name, args):
        self.bench, self.name, self.args = bench, name, args
        self.server = bench.server
        self.known = bench.known_processes()
        self.since = self.server.report_count()
        self.process, self.base, _, _ = bench.spawn(name)
        self.pids = [self.process.pid]

    def wait_ready(self, since, step):
        """The ready report of the page of `step`, shown at the top since report `since`."""
        def ready():
            self.bench.check_alive(self.name, self.process, self.base)
            found = [r for r in self.server.find_reports(since, kind="soak-ready", top=True)
                     if r.get("step") == step]
            return found[0] if found else None

        return harness.wait_until(ready, f"{self.name} to show step {step}", STEP_TIMEOUT)

    def command(self, page, js, since, step):
        """Hands `js` to the page, waits for step `step` to be shown, and forgets the command:
        the page it left never answers it, and must not run it again when it is restored from
        the back-forward cache."""
        self.server.send(page, js)
        report = self.wait_ready(since, step)
        with self.server.lock:
            self.server._delivered.pop(page, None)
        return report

    def sample(self, pages):
        time.sleep(self.args.settle)
        self.pids = startup.program_processes(self.process.pid, self.known)
        pss, _rss, processes = startup.memory_of(self.pids)
        distinct = startup.distinct_memory_of(self.pids)
        entry = {"pages": pages, "pss": pss, "distinct": distinct, "processes": processes,
                 "cpu": startup.cpu_of(self.pids)}
        if self.args.verbose:
            names = {pid: name for pid, _, name, _ in harness.processes()}
            each = "  ".join(f"{names.get(pid, pid)} {startup.mib(startup.memory_of([pid])[0])}"
                             f" (anonymous {startup.mib(anonymous_of(pid))})" for pid in self.pids)
            print(f"  {self.name:14} after {pages:4} pages: distinct {startup.mib(distinct)}  "
                  f"PSS {startup.mib(pss)}  ({each})", flush=True)
        return entry

    def run(self):
        plan = walk_plan(self.args.pages)
        samples = []
        try:
            first = harness.wait_until(
                lambda: self.bench.check_alive(self.name, self.process, self.base)
                or (self.server.find_reports(self.since, kind="load", top=True) or [None])[-1],
                f"{self.name} to load the site", STEP_TIMEOUT)
            page = first["page"]
            history, index = [None], 0  # the step of each session-history entry
            for step, action in enumerate(plan):
                since = self.server.report_count()
                if action[0] == "open":
                    target = "https://kringwijzer.nl" + Site.path(step)
                    shown = self.command(page, f"location.href = {json.dumps(target)}", since,
                                         step)
                    del history[index + 1:]
                    history.append(step)
                    index += 1
                else:
                    index += -1 if action[0] == "back" else 1
                    js = "history.back()" if action[0] == "back" else "history.forward()"
                    shown = self.command(page, js, since, history[index])
                page = shown["page"]
                done = step + 1
                if done == FIRST_SAMPLE or done % self.args.every == 0 or done == len(plan):
                    samples.append(self.sample(done))
        finally:
            startup.end_program(self.process, self.pids, self.known)
        return samples


# --- Report ------------------------------------------------------------------------------------

def median_samples(walks):
    """Per sample point, the median over the walks of each figure."""
    points = [s["pages"] for s in walks[0]]
    medians = []
    for i, pages in enumerate(points):
        row = {"pages": pages}
        for key in ("pss", "distinct", "processes", "cpu"):
            values = [walk[i][key] for walk in walks if walk[i][key] is not None]
            row[key] = statistics.median(values) if values else None
        medians.append(row)
    return medians


def report(args, results):
    print()
    print(f"A day's use: memory while walking {args.pages} pages of the site "
          f"(median of {args.runs} walk(s) per program; {args.settle:g} s rest before each "
          f"sample; load average at the end {os.getloadavg()[0]:.2f})")
    medians = {name: median_samples(walks) for name, walks in results.items() if walks}
    names = [n for n in args.programs if n in medians]
    header = f"{'pages':>6}"
    for name in names:
        header += f" {name + ' distinct':>24} {'PSS':>11} {'procs':>5}"
    if len(names) == 2:
        header += f" {'distinct ratio':>15}"
    print(header)
    print("-" * len(header))
    rows = zip(*(medians[n] for n in names))
    for row in rows:
        line = f"{row[0]['pages']:>6}"
        for entry in row:
            line += (f" {startup.mib(entry['distinct']):>24} {startup.mib(entry['pss']):>11} "
                     f"{entry['processes']:>5g}")
        if len(names) == 2:
            line += f" {startup.ratio(row[0]['distinct'], row[1]['distinct']):>15}"
        print(line)
    print()
    for name in names:
        first, last = medians[name][0], medians[name][-1]
        print(f"{name}: after {last['pages']} pages / after {first['pages']} pages: distinct "
              f"{startup.ratio(last['distinct'], first['distinct'])}, PSS "
              f"{startup.ratio(last['pss'], first['pss'])} (goal for kringwijzer: at most 1.1)")
        if len(results[name]) > 1:
            # The median hides a walk that ended on a peak; the goal holds for every walk.
            each = ", ".join(startup.ratio(walk[-1]["distinct"], walk[0]["distinct"])
                             for walk in results[name])
            print(f"  each walk, distinct: {each}")
    if len(names) == 2 and names[0] == "kringwijzer":
        below = all(a["distinct"] is not None and b["distinct"] is not None
                    and a["distinct"] < b["distinct"]
                    for a, b in zip(medians["kringwijzer"], medians["bare_webview"]))
        print(f"kringwijzer below bare_webview (distinct) at every sample: "
              f"{'yes' if below else 'no'} (goal: yes)")


def main(argv):
    args = parse_args(argv)
    startup.isolate(args)

    bench = startup.Bench(args)
    Site(bench.server, args.pages)
    results = {name: [] for name in args.programs}
    try:
        for round_number in range(args.runs):
            for name in startup.rotated(args.programs, round_number):
                started = time.monotonic()
                try:
                    results[name].append(Walk(bench, name, args).run())
                except harness.HarnessError as failure:
                    print(f"failed  {name}: {str(failure)[:2000]}", flush=True)
                    continue
                print(f"walked  {name:14} {args.pages} pages in "
                      f"{time.monotonic() - started:5.0f} s", flush=True)
                time.sleep(0.5)  # let the ended processes' memory go back
    finally:
        bench.stop()
    report(args, results)


if __name__ == "__main__":
    main(sys.argv[1:])
