#!/usr/bin/python3
"""Start-up time and memory at rest: Kringwijzer against a bare WebKitGTK window and Chromium's
app mode, all three on the same small local HTTPS page under Xvfb.

Run as root from anywhere, with the app and bare_webview built in the same build folder:

    cmake --build build/default --target kringwijzer bare_webview
    /usr/bin/python3 bench/startup.py --build build/default [--runs 5] [--settle 5]

It enters the end-to-end harness's private namespaces (tests/e2e/harness.py), where
https://kringwijzer.nl reaches a local test server with a test CA. For each program it measures,
per run, with a fresh profile every time (or, with --profile kept, one profile per program that
its first run makes, as on a user's machine, where the engine's caches are then warm):
- start to load: from just before the process was spawned to the page's load event (the page
  beacons Date.now() from its onload, on the wall clock the spawn time was read from);
- start to navigation: the same, to the page's performance.timeOrigin (when the engine started
  the navigation), which splits start-up into "engine and window up" and "page loaded";
- memory at rest: proportional set size summed over the process and all its descendants (the
  engine's processes included, and with the engine's sandbox on its bubblewrap and D-Bus proxy
  processes; --verbose shows each kind, and each process's resident and private memory by
  mapping: heap, anonymous, shared memory, files), `--settle` seconds after the load event;
- distinct: the physical pages mapped by those processes, each counted once; PSS also divides
  the pages they share with programs outside the tree (other WebKit programs, Xvfb), so it moves
  with whatever else runs, while this figure does not;
- CPU at rest: user plus system time those processes had used by then, a figure that shifts far
  less than the wall-clock ones when other work shares the machine.
Without a GPU device Kringwijzer starts without GL (see docs/linux.md, Graphics) while the others
keep their defaults; the report says which case the machine is.
Runs are interleaved (the order changes each round) so that drift hits all programs alike, and
the table shows medians with the ranges; the ratios beside the goals come from those medians, and
"within a round" is the median of the ratios of runs in the same round. `--variant` adds the app
with some environment variables set as one more program, to try a setting side by side. It
prints figures only; nothing passes or fails.
"""

import argparse
import base64
import contextlib
import hashlib
import os
import signal
import stat
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

PAGE_URL = "https://kringwijzer.nl/"
PAGE_FILE = os.path.join(HERE, "startup_page.html")
LOAD_TIMEOUT = 60.0  # seconds; a program that takes longer has failed
MIB = 1024 * 1024
PFN_MASK = (1 << 55) - 1  # page frame number bits of a /proc/<pid>/pagemap entry
# The app's targets against the others, by path: (other program, figure) -> highest ratio.
GOALS = {
    "no-gpu": {("bare_webview", "distinct"): 0.6, ("bare_webview", "load"): 0.8,
               ("chromium", "distinct"): 0.5, ("chromium", "load"): 0.5},
    "gpu": {("bare_webview", "distinct"): 0.9, ("bare_webview", "load"): 0.95},
}


def add_program_options(parser, programs):
    """--build, --app, --bare and --programs (a comma-separated subset of `programs`)."""
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"),
                        help="build folder with bin/kringwijzer and bench/bare_webview")
    parser.add_argument("--app", help="the kringwijzer executable (default: BUILD/bin/kringwijzer)")
    parser.add_argument("--bare", help="the bare window (default: BUILD/bench/bare_webview)")
    parser.add_argument("--programs", default=",".join(programs),
                        help=f"comma-separated subset of {', '.join(programs)}")


def resolve_program_options(parser, args, programs):
    """Makes the paths of add_program_options absolute and --programs a list."""
    args.build = os.path.abspath(args.build)
    args.app = os.path.abspath(args.app or os.path.join(args.build, "bin", "kringwijzer"))
    args.bare = os.path.abspath(args.bare or os.path.join(args.build, "bench", "bare_webview"))
    args.programs = [p for p in args.programs.split(",") if p]
    args.variants = {}  # program name -> environment, for the variants of the start-up benchmark
    unknown = set(args.programs) - set(programs)
    if unknown or not args.programs:
        parser.error(f"--programs takes a comma-separated subset of {', '.join(programs)} "
                     f"(unknown: {sorted(unknown)})")


def isolate(args):
    """Checks that the programs to measure are executables, then enters the harness's private
    namespaces. The harness's isolation asks for the app under test; any program measured here
    will do."""
    paths = {"kringwijzer": args.app, "bare_webview": args.bare, "chromium": args.chromium}
    paths.update({name: args.app for name in args.variants})
    for name, path in paths.items():
        if name in args.programs and not os.access(path, os.X_OK):
            raise SystemExit(f"{name} is not an executable at {path}")
    os.environ["KW_APP"] = paths[args.programs[0]]
    harness.isolate()


def parse_args(argv):
    programs = ("kringwijzer", "bare_webview", "chromium")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_program_options(parser, programs)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build", "windows"),
                        help="Windows build folder, for the executable sizes")
    parser.add_argument("--runs", type=int, default=5, help="measured runs per program")
    parser.add_argument("--warmup", type=int, default=1,
                        help="rounds run first and not counted (disk cache, fontconfig cache)")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds after the load event before memory is read")
    parser.add_argument("--profile", choices=("fresh", "kept"), default="fresh",
                        help="fresh: a new HOME (and Chromium profile) every run; kept: one per "
                             "program, made by its first run and reused, as on a user's machine")
    parser.add_argument("--simulated-render-node", action="store_true",
                        help="show the programs a DRM render node that no driver answers (in the "
                             "private mount namespace only), so that they take their GPU path; "
                             "GL still ends on the CPU")
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL:NAME=VALUE,...",
                        help="also measure the app with these environment variables set, as "
                             "program kringwijzer+LABEL, interleaved with the others (repeatable); "
                             "for trying engine and library settings side by side")
    parser.add_argument("--verbose", action="store_true", help="print every run")
    args = parser.parse_args(argv)
    resolve_program_options(parser, args, programs)
    for text in args.variant:
        label, _, settings = text.partition(":")
        pairs = [item.partition("=") for item in settings.split(",") if item]
        if not label or not pairs or any(not name or not equals for name, equals, _ in pairs):
            parser.error(f"--variant takes LABEL:NAME=VALUE[,NAME=VALUE...] (got {text!r})")
        args.variants[f"kringwijzer+{label}"] = {name: value for name, _, value in pairs}
    args.programs += list(args.variants)
    if args.runs < 1 or args.warmup < 0 or args.settle < 0:
        parser.error("--runs must be at least 1, --warmup and --settle not negative")
    return args


# --- Processes and memory ----------------------------------------------------------------------

def parent_table():
    """pid -> parent pid for every process visible in /proc."""
    return {pid: parent for pid, parent, _, _ in harness.processes()}


def process_tree(roots, parents):
    """The roots and all their descendants."""
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    found, pending = [], [r for r in roots if r in parents]
    while pending:
        pid = pending.pop()
        found.append(pid)
        pending.extend(children.get(pid, ()))
    return found


def program_processes(root, known_children):
    """Every process of the program: the tree under `root`, and processes it left behind that were
    adopted by this script (it is the first process of its pid namespace, so orphans come here)."""
    parents = parent_table()
    adopted = [pid for pid, parent in parents.items()
               if parent == os.getpid() and pid != root and pid not in known_children]
    return process_tree([root, *adopted], parents)


def memory_of(pids):
    """(PSS, RSS) in bytes summed over `pids`, and the number of processes that had memory."""
    pss = rss = counted = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        values = {}
        for line in text.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                values[parts[0].rstrip(":")] = int(parts[1]) * 1024
        if "Pss" in values:
            pss += values["Pss"]
            rss += values.get("Rss", 0)
            counted += 1
    return pss, rss, counted


# Kinds of mapped memory, for the floor under a program's distinct pages: software GL (Mesa's
# driver and the libLLVM it links, which the web process must load to start EGL), the other
# libraries and files, and the rest (heaps, stacks, shared memory).
SOFTWARE_GL = ("/libLLVM", "_dri.so", "/libgallium", "/libz3.so", "/libEGL_mesa", "/libGLX_mesa")
MEMORY_KINDS = ("software GL", "other files", "heap and other")


def memory_kind(path):
    if any(part in path for part in SOFTWARE_GL):
        return "software GL"
    if path.startswith("/") and not path.startswith(("/memfd:", "/SYSV", "/dev/")):
        return "other files"
    return "heap and other"


def distinct_memory_by_kind(pids):
    """Bytes of physical memory mapped by any of `pids`, each page counted once however many of
    them map it, split by memory_kind (a page mapped as two kinds counts in the first of
    MEMORY_KINDS). Unlike PSS it does not change with what other programs on the machine share.
    None where page frame numbers cannot be read (they need CAP_SYS_ADMIN in the first user
    namespace; elsewhere /proc/<pid>/pagemap shows them as 0)."""
    page = os.sysconf("SC_PAGE_SIZE")
    frames = {kind: set() for kind in MEMORY_KINDS}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps") as f:
                smaps = f.read().splitlines()
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                start = end = 0
                kind = MEMORY_KINDS[-1]
                for line in smaps:
                    head = line.split(maxsplit=1)[0]
                    if "-" in head and not head.endswith(":"):
                        start, end = (int(x, 16) for x in head.split("-"))
                        fields = line.split(maxsplit=5)
                        kind = memory_kind(fields[5] if len(fields) > 5 else "")
                    elif head == "Rss:" and line.split()[1] != "0":
                        pagemap.seek(start // page * 8)
                        entries = memoryview(pagemap.read((end - start) // page * 8)).cast("Q")
                        frames[kind].update(e & PFN_MASK for e in entries if e >> 63)
        except OSError:
            continue  # ended meanwhile
    if any(0 in found for found in frames.values()):
        return None
    counted, sizes = set(), {}
    for kind in MEMORY_KINDS:
        sizes[kind] = len(frames[kind] - counted) * page
        counted |= frames[kind]
    return sizes


def distinct_memory_of(pids):
    """The distinct pages of distinct_memory_by_kind, all kinds together, in bytes (or None)."""
    sizes = distinct_memory_by_kind(pids)
    return None if sizes is None else sum(sizes.values())


def kinds_of(pids):
    """"name xN PSS" for each command name among `pids` (the app, the engine's processes, the
    sandbox's bwrap and D-Bus proxy), to show where the memory of a tree is."""
    names = {pid: name for pid, _, name, _ in harness.processes()}
    kinds = {}
    for pid in pids:
        pss, _, counted = memory_of([pid])
        if counted and pid in names:
            count, total = kinds.get(names[pid], (0, 0))
            kinds[names[pid]] = (count + 1, total + pss)
    return ", ".join(f"{name} x{count} {total / MIB:.1f}"
                     for name, (count, total) in sorted(kinds.items()))


# Finer kinds of the "heap and other" memory, by the name of the mapping, to tell which process
# holds a difference: the C heap, anonymous mappings (the engine's allocators, script heaps),
# shared-memory files (buffers shared between processes), device mappings and the rest.
def mapping_name_kind(path):
    if path == "[heap]":
        return "heap"
    if not path:
        return "anonymous"
    if path.startswith(("/memfd:", "/SYSV", "/dev/shm/")):
        return "shared memory"
    if path.startswith("/dev/"):
        return "device"
    if path.startswith("/"):
        return "files"
    return "other"


def mappings_of(pids):
    """"name: kind Rss/private ..." in MiB for each command name among `pids`, summing the
    resident and the private (dirty and clean) parts of their mappings by mapping_name_kind."""
    names = {pid: name for pid, _, name, _ in harness.processes()}
    totals = {}
    for pid in pids:
        if pid not in names:
            continue
        try:
            with open(f"/proc/{pid}/smaps") as f:
                smaps = f.read().splitlines()
        except OSError:
            continue
        kinds = totals.setdefault(names[pid], {})
        kind = "other"
        for line in smaps:
            parts = line.split()
            if "-" in parts[0] and not parts[0].endswith(":"):
                kind = mapping_name_kind(parts[5] if len(parts) > 5 else "")
            elif parts[0] in ("Rss:", "Private_Clean:", "Private_Dirty:"):
                rss, private = kinds.get(kind, (0, 0))
                size = int(parts[1]) * 1024
                kinds[kind] = (rss + size, private) if parts[0] == "Rss:" else (rss, private + size)
    return "; ".join(
        f"{name}: " + " ".join(f"{kind} {rss / MIB:.1f}/{private / MIB:.1f}"
                              for kind, (rss, private) in sorted(kinds.items()))
        for name, kinds in sorted(totals.items()))


def cpu_of(pids):
    """User plus system CPU seconds spent so far by the live processes among `pids`."""
    ticks = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def end_program(process, seen, known_children):
    """Ends the program started as `process`: the processes `seen` in its tree while it ran
    (some may have left the tree since) and those in its tree now."""
    now = program_processes(process.pid, known_children)
    end_processes(process, sorted(set(seen) | set(now)))


def end_processes(process, pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()
    # Reap the adopted ones, which are our children now.
    for pid in pids:
        if pid == process.pid:
            continue
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass  # not ours: its own parent reaps it


def gpu_device():
    """The device that makes Kringwijzer keep the engine's GL defaults (a DRM render node or the
    NVIDIA driver's control device), or None."""
    candidates = ["/dev/nvidiactl"]
    with contextlib.suppress(OSError):
        candidates += [os.path.join("/dev/dri", name) for name in sorted(os.listdir("/dev/dri"))
                       if name.startswith("renderD")]
    for path in candidates:
        with contextlib.suppress(OSError):
            if stat.S_ISCHR(os.stat(path).st_mode):
                return path
    return None


def simulate_render_node():
    """Puts a copy of /dev with a render node (major 226, minor 128) over /dev. Call inside the
    harness's private mount namespace: the machine's own /dev stays as it is. Entries are
    bind-mounted from the real /dev, so every other device works as before."""
    copy = tempfile.mkdtemp(prefix="kw-dev-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", copy], check=True)
    for name in os.listdir("/dev"):
        source, target = os.path.join("/dev", name), os.path.join(copy, name)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
            continue
        if os.path.isdir(source):
            os.mkdir(target)
        else:
            open(target, "w").close()
        subprocess.run(["mount", "--rbind", source, target], check=True)
    os.mkdir(os.path.join(copy, "dri"))
    os.mknod(os.path.join(copy, "dri", "renderD128"), 0o666 | stat.S_IFCHR, os.makedev(226, 128))
    subprocess.run(["mount", "--rbind", copy, "/dev"], check=True)


# --- Executable sizes --------------------------------------------------------------------------

def elf_loaded_size(path):
    """Bytes of the file that are mapped when it runs (PT_LOAD segments): debug info excluded."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return None
    phoff = struct.unpack_from("<Q", data, 0x20)[0]
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    total = 0
    for i in range(phnum):
        p_type = struct.unpack_from("<I", data, phoff + i * phentsize)[0]
        if p_type == 1:  # PT_LOAD
            total += struct.unpack_from("<Q", data, phoff + i * phentsize + 0x20)[0]  # p_filesz
    return total


def pe_size_without_debug(path):
    """Bytes of the PE file's sections other than debug information."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional_size
    headers = table + 40 * sections
    total = headers
    for i in range(sections):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0")
        raw_size = struct.unpack_from("<I", data, entry + 16)[0]
        # Long section names are "/offset" into the string table; mingw's debug sections use them.
        if not name.startswith(b".debug") and not name.startswith(b"/"):
            total += raw_size
    return total


def size_lines(args):
    linux = [("bin/kringwijzer", args.app, elf_loaded_size),
             ("web-process extension", os.path.join(os.path.dirname(os.path.dirname(args.app)),
                                                    "lib", "kringwijzer", "web-extensions",
                                                    "kringwijzer-guard.so"), elf_loaded_size),
             ("bare_webview", args.bare, elf_loaded_size)]
    windows = [("kringwijzer.exe", os.path.join(args.windows_build, "bin", "kringwijzer.exe"),
                pe_size_without_debug),
               ("WebView2Loader.dll", os.path.join(args.windows_build, "bin",
                                                   "WebView2Loader.dll"), pe_size_without_debug)]
    lines = []
    for platform, entries, what in (("Linux", linux, "mapped"),
                                    ("Windows", windows, "without debug")):
        for name, path, measure in entries:
            if not os.path.isfile(path):
                lines.append(f"  {platform:8} {name:24} (not built: {path})")
                continue
            size = os.path.getsize(path)
            stripped = measure(path)
            extra = f", {stripped / 1024:9.1f} KiB {what}" if stripped else ""
            lines.append(f"  {platform:8} {name:24} {size / 1024:9.1f} KiB file{extra}")
    return lines


# --- Runs --------------------------------------------------------------------------------------

def spki_hash(certificate):
    """Base64 SHA-256 of the certificate's public key, for Chromium's per-key trust switch."""
    key = subprocess.run(["openssl", "x509", "-in", certificate, "-noout", "-pubkey"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                         check=True, capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class Bench:
    def __init__(self, args, window_manager=False):
        self.args = args
        self.session = harness.Session(window_manager=window_manager).start()
        self.server = self.session.server
        with open(PAGE_FILE, "rb") as f:
            self.page = f.read()
        self.spki = spki_hash(os.path.join(self.session.root, "pki", "server.pem"))
        self.count = 0
        self._stamp_reports()

    def _stamp_reports(self):
        """Notes when each report reached the server (monotonic), beside what the page sent."""
        record = self.server._record

        def stamped(kind, entry):
            if kind == "reports":
                entry["received"] = time.monotonic()
            record(kind, entry)

        self.server._record = stamped

    def stop(self):
        self.session.stop()

    def home_for(self, name):
        """A HOME with XDG folders: new for every run, or one per program with --profile kept."""
        self.count += 1
        folder = f"{self.count:03}-{name}" if self.args.profile == "fresh" else f"kept-{name}"
        base = os.path.join(self.session.root, "runs", folder)
        folders = {key: os.path.join(base, *parts) for key, parts in {
            "HOME": ("home",), "XDG_DATA_HOME": ("home", ".local", "share"),
            "XDG_CONFIG_HOME": ("home", ".config"), "XDG_CACHE_HOME": ("home", ".cache"),
            "XDG_RUNTIME_DIR": ("run",)}.items()}
        for path in folders.values():
            os.makedirs(path, exist_ok=True)
        os.chmod(folders["XDG_RUNTIME_DIR"], 0o700)
        return base, folders

    def command(self, name, base):
        if name == "kringwijzer" or name in self.args.variants:
            return [self.args.app]  # it reads no arguments: it opens the site itself
        if name == "bare_webview":
            return [self.args.bare, PAGE_URL]
        return [self.args.chromium, f"--app={PAGE_URL}",
                f"--user-data-dir={os.path.join(base, 'chromium-profile')}",
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-sandbox", "--disable-gpu",
                "--password-store=basic", "--ozone-platform=x11", "--window-size=1200,860",
                # Trusts the test server's key alone (honoured only with --user-data-dir).
                f"--ignore-certificate-errors-spki-list={self.spki}"]

    def known_processes(self):
        """Processes of this script that are no program's: the display and its window manager."""
        display = self.session.display
        return {p.pid for p in (display.xvfb, display.wm) if p is not None}

    def spawn(self, name):
        """Starts program `name` on PAGE_URL with a HOME of its own; returns the process, its
        folder, and the wall-clock and monotonic times just before the spawn."""
        base, folders = self.home_for(name)
        env = self.session.app_env(**folders)
        env.update(self.args.variants.get(name, {}))
        with open(os.path.join(base, "stdout"), "wb") as out, \
                open(os.path.join(base, "stderr"), "wb") as err:
            started_wall = time.time()
            started = time.monotonic()
            process = subprocess.Popen(self.command(name, base), env=env, stdout=out, stderr=err,
                                       stdin=subprocess.DEVNULL, cwd=folders["HOME"])
        return process, base, started_wall, started

    def check_alive(self, name, process, base):
        """Raises HarnessError with the end of the program's stderr when it has ended."""
        if process.poll() is not None:
            with open(os.path.join(base, "stderr"), errors="replace") as f:
                raise harness.HarnessError(
                    f"{name} ended with status {process.returncode}:\n{f.read()[-3000:]}")

    def run_once(self, name):
        token = f"{name}-{self.count + 1}"
        self.server.files["/"] = (self.page.replace(b"__RUN__", token.encode()),
                                  "text/html; charset=utf-8")
        known = self.known_processes()
        process, base, started_wall, started = self.spawn(name)
        pids = [process.pid]
        try:
            def loaded():
                self.check_alive(name, process, base)
                return (self.server.find_reports(kind="load", run=token) or [None])[0]

            report = harness.wait_until(loaded, f"{name} to load the page", LOAD_TIMEOUT)
            time.sleep(self.args.settle)
            pids = program_processes(process.pid, known)
            pss, rss, processes = memory_of(pids)
            cpu = cpu_of(pids)
            by_kind = distinct_memory_by_kind(pids)
            distinct = None if by_kind is None else sum(by_kind.values())
            kinds = kinds_of(pids)
            mappings = mappings_of(pids) if self.args.verbose else ""
        finally:
            end_program(process, pids, known)
        return {
            "load": report["loaded_at"] / 1000.0 - started_wall,
            "navigation": report["time_origin"] / 1000.0 - started_wall,
            "received": report["received"] - started,
            "pss": pss, "rss": rss, "processes": processes, "cpu": cpu, "distinct": distinct,
            "kinds": kinds, "by_kind": by_kind, "mappings": mappings,
        }


def rotated(items, by):
    by %= len(items)
    return items[by:] + items[:by]


def round_order(items, round_number):
    """The order of a round: rotated each round, and reversed every other one, so that no program
    always starts right after the same other one (a program that is slow to end, like Chromium,
    would otherwise always slow down the same next one)."""
    order = rotated(items, round_number)
    return order[::-1] if round_number % 2 else order


def ms(seconds):
    return f"{seconds * 1000:7.0f} ms"


def mib(size):
    return "n/a" if size is None else f"{size / MIB:7.1f} MiB"


def spread(values, unit):
    return f"{unit(min(values)).strip()}..{unit(max(values)).strip()}"


def ratio(a, b):
    return "n/a" if a is None or b is None else f"{a / b:.3f}"


def paired_ratio(runs, others, key):
    """Median over the rounds both programs completed of the ratio of their figures in that
    round: programs of one round ran back to back, so slow spells of a shared machine hit both."""
    by_round = {r["round"]: r[key] for r in others if r[key] is not None}
    ratios = [r[key] / by_round[r["round"]] for r in runs
              if r[key] is not None and r["round"] in by_round]
    return statistics.median(ratios) if ratios else None


def report(args, results, failures, load_before):
    print()
    print("load average (1, 5, 15 min) before: " + " ".join(f"{x:.2f}" for x in load_before)
          + ", after: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    profile = "fresh profile each run" if args.profile == "fresh" else "profile kept across runs"
    print(f"Start-up and memory at rest, median of {args.runs} run(s); same page {PAGE_URL} "
          f"under Xvfb, {profile}, memory {args.settle:g} s after the load event")
    width = max(14, *(len(name) for name in args.programs))
    header = (f"{'program':{width}} {'start->navigation':>18} {'start->load':>12} {'range':>17}  "
              f"{'PSS at rest':>12} {'range':>19} {'distinct':>12} {'processes':>9} "
              f"{'CPU at rest':>12}")
    print(header)
    print("-" * len(header))
    medians = {}
    for name in args.programs:
        runs = results[name]
        if not runs:
            print(f"{name:{width}} never loaded the page")
            continue
        median = {key: statistics.median(r[key] for r in runs)
                  for key in ("load", "navigation", "pss", "rss", "processes", "cpu")}
        distinct = [r["distinct"] for r in runs if r["distinct"] is not None]
        median["distinct"] = statistics.median(distinct) if distinct else None
        medians[name] = median
        print(f"{name:{width}} {ms(median['navigation']):>18} {ms(median['load']):>12} "
              f"{spread([r['load'] for r in runs], ms):>17}  {mib(median['pss']):>12} "
              f"{spread([r['pss'] for r in runs], mib):>19} {mib(median['distinct']):>12} "
              f"{median['processes']:>9g} "
              f"{ms(median['cpu']):>12}")
    print()
    print("distinct pages by kind (medians): " + ", ".join(MEMORY_KINDS))
    for name in args.programs:
        runs = [r["by_kind"] for r in results[name] if r["by_kind"] is not None]
        if runs:
            print(f"{name:{width}} " + "  ".join(
                f"{mib(statistics.median(r[kind] for r in runs)):>12}" for kind in MEMORY_KINDS))
    if "kringwijzer" in medians:
        files = [r["by_kind"]["software GL"] + r["by_kind"]["other files"]
                 for r in results["kringwijzer"] if r["by_kind"] is not None]
        if files:
            floor = statistics.median(files)
            print(f"kringwijzer's mapped files alone (a floor: libraries its processes must load) "
                  f"{mib(floor).strip()}, "
                  + ", ".join(f"{ratio(floor, medians[o]['distinct'])} of {o}'s distinct pages"
                              for o in ("bare_webview", "chromium") if o in medians))
    for name in args.programs:
        if failures[name]:
            print(f"{name}: {failures[name]} start(s) did not load the page within "
                  f"{LOAD_TIMEOUT:.0f} s and are left out of its figures")
    goals = GOALS["gpu" if gpu_device() else "no-gpu"]
    print()
    for name in [p for p in args.programs if p.startswith("kringwijzer")]:
        if name not in medians:
            continue
        app = medians[name]
        others = ["bare_webview", "chromium"] + (["kringwijzer"] if name != "kringwijzer" else [])
        for other in others:
            if other not in medians:
                continue
            base = medians[other]
            figures = []
            for label, key in (("distinct", "distinct"), ("start->load", "load"),
                               ("PSS at rest", "pss"), ("CPU at rest", "cpu")):
                goal = goals.get((other, key)) if name == "kringwijzer" else None
                figures.append(f"{label} {ratio(app[key], base[key])}"
                               + (f" (goal <= {goal})" if goal else ""))
            paired = paired_ratio(results[name], results[other], "load")
            if paired is not None:
                figures.append(f"start->load within a round {paired:.3f}")
            print(f"{name + '/' + other:{width + 13}}  " + "   ".join(figures))
    print()
    print(f"GPU device for GL on this machine: {gpu_device() or 'none'}"
          + ("" if gpu_device() else " (Kringwijzer starts without GL and paints on the CPU; "
             "the others use their defaults, which run GL on the CPU here)"))
    print()
    print("Executable sizes")
    for line in size_lines(args):
        print(line)


def main(argv):
    args = parse_args(argv)
    isolate(args)
    if args.simulated_render_node:
        simulate_render_node()

    load_before = os.getloadavg()
    bench = Bench(args)
    results = {name: [] for name in args.programs}
    failures = {name: 0 for name in args.programs}
    try:
        for round_number in range(args.warmup + args.runs):
            counted = round_number >= args.warmup
            for name in round_order(args.programs, round_number):
                try:
                    result = bench.run_once(name)
                except harness.HarnessError as failure:
                    # One stuck or crashed start is a figure too: count it, go on with the rest.
                    failures[name] += 1
                    print(f"failed  {name}: {str(failure)[:2000]}", flush=True)
                    continue
                if counted:
                    result["round"] = round_number
                    results[name].append(result)
                if args.verbose or not counted:
                    label = "run" if counted else "warm-up"
                    print(f"{label:7} {name:14} navigation {ms(result['navigation'])}  "
                          f"load {ms(result['load'])}  received {ms(result['received'])}  "
                          f"PSS {mib(result['pss'])}  RSS {mib(result['rss'])}  "
                          f"distinct {mib(result['distinct'])}  CPU {ms(result['cpu'])}  "
                          f"{result['processes']} processes ({result['kinds']})", flush=True)
                if args.verbose:
                    print(f"        mappings, resident/private MiB: {result['mappings']}",
                          flush=True)
                time.sleep(0.5)  # let the ended processes' memory go back
    finally:
        bench.stop()
    report(args, results, failures, load_before)


if __name__ == "__main__":
    main(sys.argv[1:])
