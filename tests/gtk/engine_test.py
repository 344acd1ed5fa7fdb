#!/usr/bin/python3
"""The GTK backend against the real WebKitGTK engine under Xvfb.

Runs backend_probe (the backend with hooks that print each call) on pages of two local HTTP
servers, "site" on 127.0.0.1 and "other" on 127.0.0.2 (both loopback, so the engine treats them
as trustworthy and marks requests with Sec-Fetch-Dest), and checks what reached the hooks and
what reached each server.
"""
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

PROBE = None  # set from the command line


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []  # (server, method, path, body)
        self.cookies = []  # the Cookie header of each /echo-cookie request

    def add(self, entry):
        with self.lock:
            self.requests.append(entry)

    def paths(self, server):
        with self.lock:
            return [path for name, _, path, _ in self.requests if name == server]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.answer(self.rfile.read(length))

    def answer(self, body):
        server = self.server
        if self.path == "/step":  # polled by pages that go step by step; not a visit
            self.send(200, "text/plain", str(server.site.step))
            return
        server.recorder.add((server.name, self.command, self.path, body))
        if self.path == "/echo-cookie":
            server.recorder.cookies.append(self.headers.get("Cookie") or "")
        path = urllib.parse.urlsplit(self.path).path
        route = server.routes.get(path)
        if route is None:
            self.send(404, "text/plain", b"not found")
            return
        status, headers, content = route(server.site)
        self.send(status, headers.pop("Content-Type", "text/html"), content, headers)

    def send(self, status, content_type, content, headers=None):
        if isinstance(content, str):
            content = content.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(content)))
        self.send_header("Cache-Control", "no-store")
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(content)


def page(body):
    return lambda site: (200, {}, "<!doctype html><html><body>%s</body></html>" % body(site))


def stepper(site):
    """A page script that runs steps[i] once the test has moved the site's step past i."""
    return """<script>
        function runSteps(steps) {
          let done = 0;
          setInterval(() => fetch('%s/step').then(response => response.text()).then(step => {
            while (done < Number(step) && done < steps.length) steps[done++]();
          }, () => {}), 100);
        }
        </script>""" % site.site


def redirect(target):
    return lambda site: (302, {"Location": target(site), "Content-Type": "text/plain"}, "")


class Site:
    """The two servers, with their pages."""

    def __init__(self):
        self.recorder = Recorder()
        self.step = 0  # how many of a page's steps the test has let run
        self.servers = {}
        for name, address in (("site", "127.0.0.1"), ("other", "127.0.0.2")):
            server = http.server.ThreadingHTTPServer((address, 0), Handler)
            server.daemon_threads = True
            server.name, server.recorder, server.site, server.routes = name, self.recorder, self, {}
            self.servers[name] = server
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.site = "http://127.0.0.1:%d" % self.servers["site"].server_address[1]
        self.other = "http://127.0.0.2:%d" % self.servers["other"].server_address[1]
        self.add_routes()

    def close(self):
        for server in self.servers.values():
            server.shutdown()
            server.server_close()

    def route(self, server, path, handler):
        self.servers[server].routes[path] = handler

    def add_routes(self):
        s = self
        # Frames: one from the other host navigates and redirects inside itself and ends on a page
        # whose link (a click gives the user activation the engine demands from a cross-origin
        # frame) targets the top document; one from the site moves the top document by script.
        s.route("site", "/frames.html", page(lambda site: """
            <iframe src="%(other)s/frame1.html" style="position:fixed;left:0;top:0;width:600px;height:300px"></iframe>
            <iframe src="%(site)s/site-frame.html" style="position:fixed;left:0;top:320px"></iframe>
            """ % {"site": site.site, "other": site.other}))
        s.route("other", "/frame1.html", page(lambda site: """
            <script>setTimeout(() => location.href = '%s/frame-redirect', 200)</script>""" % site.other))
        s.route("other", "/frame-redirect", redirect(lambda site: site.other + "/frame2.html"))
        s.route("other", "/frame2.html", page(lambda site: """
            <a target=_top href="%(other)s/top-link" style="display:block;width:100%%;height:280px">top</a>
            <script>onload = () => fetch('%(other)s/frame2-ready')</script>
            """ % {"other": site.other}))
        s.route("other", "/frame2-ready", lambda site: (200, {"Content-Type": "text/plain"}, ""))
        s.route("site", "/site-frame.html", page(lambda site: stepper(site) + """
            <script>runSteps([() => top.location = '%s/top-script'])</script>""" % site.other))
        s.route("other", "/top-link", page(lambda site: "must not be fetched"))
        s.route("other", "/top-script", page(lambda site: "must not be fetched"))
        # Refused main-frame navigations of every kind, one after another; the page stays and
        # reports at the end.
        s.route("site", "/actions.html", page(lambda site: stepper(site) + """
            <form id=f method=post action="%(other)s/post"><input name=secret value=s3cret></form>
            <script>
            runSteps([
              () => document.getElementById('f').submit(),
              () => location.href = '%(site)s/redirect-out',
              () => location.href = 'mailto:someone@other.example',
              () => location.href = 'nosuchscheme:thing',
              () => fetch('%(site)s/still-here', {method: 'POST', body: location.href}),
            ]);
            </script>""" % {"site": site.site, "other": site.other}))
        s.route("site", "/redirect-out", redirect(lambda site: site.other + "/landing"))
        s.route("other", "/landing", page(lambda site: "must not be fetched"))
        s.route("site", "/still-here", lambda site: (200, {"Content-Type": "text/plain"}, "ok"))
        s.route("site", "/allowed-redirect", redirect(lambda site: site.site + "/plain.html"))
        s.route("site", "/plain.html", page(lambda site: "<p>plain</p>"))
        # New windows: one big button (a real click gives the user gesture) and a _blank link.
        s.route("site", "/opener.html", page(lambda site: """
            <button id=b style="position:fixed;left:0;top:0;width:100%%;height:50%%"
              onclick="window.open('%(other)s/popup.html')">open</button>
            <a id=l target=_blank href="%(site)s/blank-target.html"
              style="position:fixed;left:0;top:60%%;width:100%%;height:20%%;display:block">link</a>
            <a id=p href="%(site)s/plain.html"
              style="position:fixed;left:0;top:80%%;width:100%%;height:20%%;display:block">plain</a>
            """ % {"site": site.site, "other": site.other}))
        s.route("other", "/popup.html", page(lambda site: "<p>popup</p>"))
        # It asks for the location (no user gesture needed), which the window's hook hears of.
        s.route("site", "/blank-target.html", page(lambda site: "<p>blank target</p><script>"
                                                    "navigator.geolocation.getCurrentPosition("
                                                    "() => {}, () => {});</script>"))
        # Downloads.
        s.route("site", "/downloads.html", page(lambda site: stepper(site) + """
            <a id=a download href="%(site)s/file.txt">file</a>
            <script>
            runSteps([() => document.getElementById('a').click(),
                      () => location.href = '%(site)s/attachment']);
            </script>""" % {"site": site.site}))
        s.route("site", "/file.txt",
                lambda site: (200, {"Content-Type": "text/plain"}, "the file's bytes\n"))
        s.route("site", "/attachment", lambda site: (
            200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": 'attachment; filename="report.bin"'}, b"\x00\x01binary"))
        # Cookies.
        s.route("site", "/set-cookie", lambda site: (
            200, {"Set-Cookie": "kept=yes; Max-Age=3600; Path=/"}, "<p>cookie set</p>"))
        s.route("site", "/echo-cookie", page(lambda site: "<p>echo</p>"))
        # A page that guards unsaved work and saves slowly: a press of the mouse starts a save
        # that the server holds for a second; the page reports whether it completed.
        unload_guard = """
            <script>
            addEventListener('beforeunload', event => { event.preventDefault(); event.returnValue = 'unsaved'; });
            addEventListener('mousedown', () => fetch('%(site)s/slow-save', {method: 'POST', body: 'draft'})
              .then(response => response.text())
              .then(text => fetch('%(site)s/saved?' + text), error => fetch('%(site)s/lost?' + error.name)));
            </script>"""
        s.route("site", "/unload.html", page(lambda site: unload_guard % {"site": site.site} + """
            <a href="%s/handed" style="position:fixed;left:0;top:0;width:100%%;height:50%%;display:block">out</a>
            """ % site.other))
        s.route("site", "/slow-save", lambda site: (time.sleep(1), (
            200, {"Content-Type": "text/plain"}, "done"))[1])
        s.route("site", "/saved", lambda site: (200, {"Content-Type": "text/plain"}, ""))
        s.route("other", "/handed", page(lambda site: "must not be fetched"))
        # The same page framing another host's page: a link to the top document, one of its own.
        s.route("site", "/unload-frames.html", page(lambda site: unload_guard % {"site": site.site} + """
            <iframe src="%s/frame-links.html" style="position:fixed;left:0;top:0;width:600px;height:300px;border:0"></iframe>
            """ % site.other))
        s.route("other", "/frame-links.html", page(lambda site: """
            <a target=_top href="%(other)s/top-link" style="position:fixed;left:0;top:0;width:50%%;height:100%%;display:block">top</a>
            <a href="%(other)s/frame-own.html" style="position:fixed;left:50%%;top:0;width:50%%;height:100%%;display:block">own</a>
            <script>onload = () => fetch('%(other)s/frame2-ready')</script>
            """ % {"other": site.other}))
        s.route("other", "/frame-own.html", page(lambda site: "<p>the frame's own page</p>"))
        # The page moves itself to another address of the site, while the test holds the UI back.
        s.route("site", "/late-start.html", page(lambda site: """
            <script>setTimeout(() => location.href = '%s/late-target', 300)</script>""" % site.site))
        s.route("site", "/late-target", page(lambda site: "must not be fetched"))
        # A page with a frame of its own origin, for asking from both.
        s.route("site", "/asking.html", page(lambda site: """
            <iframe src="%s/plain.html"></iframe>""" % site.site))
        # The page closes its own window; another page closes its own window, then opens one.
        s.route("site", "/close.html", page(lambda site: "<script>setTimeout(() => window.close(), 500)</script>"))
        s.route("site", "/close-opener.html", page(lambda site: """
            <button style="position:fixed;left:0;top:0;width:100%%;height:100%%"
              onclick="window.open('%(site)s/close.html')">open</button>
            <script>window.close(); fetch('%(site)s/main-close-called')</script>
            """ % {"site": site.site}))
        s.route("site", "/main-close-called", lambda site: (200, {"Content-Type": "text/plain"}, ""))


class Display:
    def __init__(self):
        read, write = os.pipe()
        # -noreset: by default the server starts over when its last client leaves, as it does
        # between two probes; a client that connects meanwhile (the next probe, or a web process
        # of a probe that has just ended) waits for ever for its connection to be set up.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x1000x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)


class Probe:
    """One run of backend_probe; collects its lines."""

    def __init__(self, display, root, scenario, *arguments, env=None):
        self.root = root
        self.downloads = os.path.join(root, "Binnengehaald")
        environment = dict(os.environ)
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                    "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "WAYLAND_DISPLAY"):
            environment.pop(key, None)
        runtime = os.path.join(root, "runtime")
        config = os.path.join(root, "config")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.downloads)
        # No session bus: without one, the first web process's start would autolaunch a bus for
        # the display and the accessibility bus (five processes, started while the probe waits,
        # that outlive it), and the sandbox's D-Bus proxy would then need an accessibility bus
        # that is not there, which ends the engine.
        environment.update(HOME=os.path.join(root, "home"), XDG_CONFIG_HOME=config,
                           XDG_RUNTIME_DIR=runtime, DISPLAY=display.name, NO_AT_BRIDGE="1",
                           GIO_USE_VFS="local", DBUS_SESSION_BUS_ADDRESS="disabled:")
        environment.update(env or {})
        self.lines = []
        self.condition = threading.Condition()
        self.process = subprocess.Popen([PROBE, scenario, *arguments], env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.stderr = ""
        self.readers = [threading.Thread(target=self.read, daemon=True),
                        threading.Thread(target=self.read_errors, daemon=True)]
        for reader in self.readers:
            reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.condition:
                self.lines.append(line.rstrip("\n"))
                self.condition.notify_all()

    def read_errors(self):
        self.stderr = self.process.stderr.read()

    def wait_for(self, predicate, what, timeout=30):
        """Waits until one line satisfies `predicate`; returns it."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    status = self.process.poll()
                    state = "still running" if status is None else "ended with %d, stderr:\n%s" % (
                        status, self.stderr)
                    raise AssertionError("no line %s; the probe is %s; got:\n%s" % (
                        what, state, "\n".join(self.lines)))
                self.condition.wait(left)

    def wait_line(self, text, timeout=30):
        return self.wait_for(lambda line: line == text, repr(text), timeout)

    def matching(self, prefix):
        with self.condition:
            return [line for line in self.lines if line.startswith(prefix)]

    def settle(self, seconds):
        """Lets the engine finish whatever is in flight before checking that nothing else came."""
        time.sleep(seconds)

    def finish(self, timeout=30):
        """Waits for the probe to end by itself; returns its exit status."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            with self.condition:
                raise AssertionError("the probe did not end; got:\n%s" % "\n".join(self.lines))
        for reader in self.readers:
            reader.join(10)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(20)
        for reader in self.readers:
            reader.join(10)
        # Closing a pipe that a reader still waits on would wait with it.
        if any(reader.is_alive() for reader in self.readers):
            raise AssertionError("a process the probe started outlived it and holds its output")
        self.process.stdout.close()
        self.process.stderr.close()
        return status


def window_ids(display, name):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                            env=dict(os.environ, DISPLAY=display.name), capture_output=True, text=True)
    return result.stdout.split()


def click(display, window, x, y, button=1, modifiers=None):
    env = dict(os.environ, DISPLAY=display.name)
    subprocess.run(["xdotool", "windowraise", window], env=env, check=True)
    subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y)], env=env, check=True)
    time.sleep(0.2)
    if modifiers:
        subprocess.run(["xdotool", "keydown", modifiers], env=env, check=True)
    subprocess.run(["xdotool", "click", str(button)], env=env, check=True)
    if modifiers:
        subprocess.run(["xdotool", "keyup", modifiers], env=env, check=True)


class EngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.site = Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        cls.display.close()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kw-engine-")
        with self.site.recorder.lock:
            self.site.recorder.requests.clear()
            self.site.recorder.cookies.clear()
        self.site.step = 0
        self.probes = []

    def tearDown(self):
        for probe in self.probes:
            probe.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def probe(self, scenario, *arguments, env=None):
        probe = Probe(self.display, self.root, scenario, *arguments, env=env)
        self.probes.append(probe)
        return probe

    def wait_fetched(self, server, path, what):
        deadline = time.monotonic() + 30
        while path not in self.site.recorder.paths(server):
            self.assertLess(time.monotonic(), deadline, what)
            time.sleep(0.1)

    def allow_site(self):
        return "allow=" + self.site.site + "/"

    def test_frames_never_reach_the_hook_and_their_top_navigations_do(self):
        site, other = self.site.site, self.site.other
        p = self.probe("window", "url=%s/frames.html" % site, self.allow_site())
        p.wait_line("NAV main %s/frames.html allow" % site)
        # A main-frame load that starts stops the frames' loads: first the frame's last page.
        self.wait_fetched("other", "/frame2-ready", "the frame did not reach its last page")
        self.site.step = 1
        p.wait_line("NAV main %s/top-script refuse" % other)
        click(self.display, window_ids(self.display, "Probe main")[0], 200, 100)
        p.wait_line("NAV main %s/top-link refuse" % other)
        p.settle(1)
        # Everything the frames did inside themselves reached their hosts and not the hook.
        self.assertEqual(p.matching("NAV "), ["NAV main %s/frames.html allow" % site,
                                              "NAV main %s/top-script refuse" % other,
                                              "NAV main %s/top-link refuse" % other])
        fetched = self.site.recorder.paths("other")
        for path in ("/frame1.html", "/frame-redirect", "/frame2.html"):
            self.assertIn(path, fetched)
        self.assertNotIn("/top-link", fetched)
        self.assertNotIn("/top-script", fetched)
        # The page stayed: every load that finished was still the framing page.
        self.assertEqual(set(p.matching("LOADED ")), {"LOADED main %s/frames.html" % site})

    def test_a_refused_link_leaves_the_page_untouched(self):
        # A real click: the engine shows a beforeunload prompt only after a user's gesture.
        site, other = self.site.site, self.site.other
        p = self.probe("window", "url=%s/unload.html" % site, self.allow_site())
        p.wait_line("LOADED main %s/unload.html" % site)
        click(self.display, window_ids(self.display, "Probe main")[0], 300, 100)
        p.wait_line("NAV main %s/handed refuse" % other)
        # The save that was under way when the link was clicked completed.
        deadline = time.monotonic() + 30
        while not any(path.startswith(("/saved", "/lost")) for path in self.site.recorder.paths("site")):
            self.assertLess(time.monotonic(), deadline, "the page did not report its save")
            time.sleep(0.1)
        p.settle(1)
        self.assertEqual([path for path in self.site.recorder.paths("site")
                          if path.startswith(("/saved", "/lost"))], ["/saved?done"])
        self.assertEqual(p.matching("DIALOG "), [])
        self.assertEqual(p.matching("NAV "), ["NAV main %s/unload.html allow" % site,
                                              "NAV main %s/handed refuse" % other])
        self.assertEqual(self.site.recorder.paths("other"), [])

    def test_a_frames_link_to_the_top_is_refused_before_the_page_is_touched(self):
        site, other = self.site.site, self.site.other
        p = self.probe("window", "url=%s/unload-frames.html" % site, self.allow_site())
        p.wait_line("LOADED main %s/unload-frames.html" % site)
        self.wait_fetched("other", "/frame2-ready", "the frame did not load")
        window = window_ids(self.display, "Probe main")[0]
        click(self.display, window, 150, 100)
        p.wait_line("NAV main %s/top-link refuse" % other)
        # The frame's own link still loads in the frame, without asking the hook.
        click(self.display, window, 450, 100)
        self.wait_fetched("other", "/frame-own.html", "the frame's own link did not load")
        p.settle(1)
        self.assertEqual(p.matching("DIALOG "), [])
        self.assertEqual(p.matching("NAV "), ["NAV main %s/unload-frames.html allow" % site,
                                              "NAV main %s/top-link refuse" % other])
        self.assertNotIn("/top-link", self.site.recorder.paths("other"))
        self.assertEqual(set(p.matching("LOADED ")), {"LOADED main %s/unload-frames.html" % site})

    def test_an_allowed_link_asks_the_hook_once_and_loads(self):
        p, window, site, other = self.new_window_run("deny")
        click(self.display, window, 300, 440)
        p.wait_line("LOADED main %s/plain.html" % site)
        p.settle(1)
        self.assertEqual(p.matching("NAV "), ["NAV main %s/opener.html allow" % site,
                                              "NAV main %s/plain.html allow" % site])
        self.assertEqual(self.site.recorder.paths("site").count("/plain.html"), 1)

    def test_without_its_start_up_data_the_guard_refuses_every_page(self):
        site = self.site.site
        p = self.probe("window", "url=%s/plain.html" % site, self.allow_site(), "nodata=1")
        # A refused load ends without committing anything.
        p.wait_for(lambda line: line.startswith("LOADED main "), "with the end of the first load")
        p.settle(1)
        self.assertEqual(p.matching("LOADED main %s/plain.html" % site), [])
        self.assertNotIn("/plain.html", self.site.recorder.paths("site"))
        p.stop()
        self.assertIn("the navigation guard got no start-up data", p.stderr)

    def test_a_question_read_after_its_deadline_is_refused_without_the_hook(self):
        site = self.site.site
        p = self.probe("window", "url=%s/late-start.html" % site, self.allow_site(),
                       "stall=/late-target")
        p.wait_line("STALLED past-deadline", timeout=60)
        # The web process refused on its own; its rewritten request ends once the loop runs
        # again, after the late question was read.
        late_start = "LOADED main %s/late-start.html" % site
        p.wait_for(lambda line: p.matching(late_start).count(late_start) == 2,
                   "with the end of the refused load")
        p.settle(1)
        self.assertEqual(p.matching("NAV "), ["NAV main %s/late-start.html allow" % site])
        self.assertNotIn("/late-target", self.site.recorder.paths("site"))

    def test_refused_navigations_send_nothing_and_keep_the_page(self):
        site, other = self.site.site, self.site.other
        p = self.probe("window", "url=%s/actions.html" % site, self.allow_site())
        p.wait_line("LOADED main %s/actions.html" % site)
        # One step at a time: a navigation that starts cuts short the one still under way.
        expected = [["NAV main %s/actions.html allow" % site],
                    ["NAV main %s/post refuse" % other],
                    ["NAV main %s/redirect-out allow" % site, "NAV main %s/landing refuse" % other],
                    ["NAV main mailto:someone@other.example refuse"],
                    ["NAV main nosuchscheme:thing refuse"]]
        for step, lines in enumerate(expected):
            self.site.step = step
            for line in lines:
                p.wait_line(line)
        # The last step reports from the page that is still shown.
        self.site.step = len(expected)
        self.wait_fetched("site", "/still-here", "the page did not survive its steps")
        p.settle(1)
        self.assertEqual(p.matching("NAV "), [line for lines in expected for line in lines])
        self.assertEqual(self.site.recorder.paths("other"), [])
        bodies = [body for name, method, path, body in self.site.recorder.requests
                  if path == "/still-here"]
        self.assertEqual(bodies, [("%s/actions.html" % site).encode()])

    def test_an_allowed_redirect_asks_once_per_step(self):
        site = self.site.site
        p = self.probe("window", "url=%s/allowed-redirect" % site, self.allow_site())
        p.wait_line("LOADED main %s/plain.html" % site)
        p.settle(1)
        self.assertEqual(p.matching("NAV "), ["NAV main %s/allowed-redirect allow" % site,
                                              "NAV main %s/plain.html allow" % site])

    def new_window_run(self, mode):
        site, other = self.site.site, self.site.other
        p = self.probe("window", "url=%s/opener.html" % site, self.allow_site(), "newwin=" + mode)
        p.wait_line("LOADED main %s/opener.html" % site)
        window = window_ids(self.display, "Probe main")[0]
        return p, window, site, other

    def test_denied_new_windows_open_nothing(self):
        p, window, site, other = self.new_window_run("deny")
        # A middle click or Ctrl+click asks for a new window, also on a link without a target.
        clicks = [((300, 100), {}, "NEWWIN main %s/popup.html" % other),
                  ((300, 330), {}, "NEWWIN main %s/blank-target.html" % site),
                  ((300, 330), {"button": 2}, "NEWWIN main %s/blank-target.html" % site),
                  ((300, 330), {"modifiers": "ctrl"}, "NEWWIN main %s/blank-target.html" % site),
                  ((300, 440), {"button": 2}, "NEWWIN main %s/plain.html" % site),
                  ((300, 440), {"modifiers": "ctrl"}, "NEWWIN main %s/plain.html" % site)]
        for count, ((x, y), how, line) in enumerate(clicks, 1):
            click(self.display, window, x, y, **how)
            p.wait_for(lambda _: len(p.matching("NEWWIN ")) == count, "after click %d" % count)
        p.settle(1)
        self.assertEqual(p.matching("NEWWIN "), [line for _, _, line in clicks])
        self.assertEqual(p.matching("WINDOWS "), ["WINDOWS 1"])
        self.assertEqual(p.matching("NAV "), ["NAV main %s/opener.html allow" % site])
        self.assertNotIn("/popup.html", self.site.recorder.paths("other"))

    def test_a_new_window_can_be_folded_into_the_asking_window(self):
        p, window, site, other = self.new_window_run("navigate")
        click(self.display, window, 300, 330)
        p.wait_line("NEWWIN main %s/blank-target.html" % site)
        p.wait_line("LOADED main %s/blank-target.html" % site)
        p.settle(1)
        self.assertEqual(p.matching("FOLDED "), ["FOLDED queued"])
        self.assertEqual(p.matching("NAV "), ["NAV main %s/opener.html allow" % site,
                                              "NAV main %s/blank-target.html allow" % site])
        self.assertEqual(p.matching("WINDOWS "), ["WINDOWS 1"])

    def test_allowed_new_windows_open_under_the_openers_hooks(self):
        p, window, site, other = self.new_window_run("allow")
        click(self.display, window, 300, 100)
        p.wait_line("NEWWIN main %s/popup.html" % other)
        p.wait_line("WINDOWS 2")
        # The page's window asks the same navigation hook, which refuses the other host.
        p.wait_line("NAV main %s/popup.html refuse" % other)
        click(self.display, window, 300, 330)
        p.wait_line("NAV main %s/blank-target.html allow" % site)
        p.wait_line("WINDOWS 3")
        # Its web permissions go to the opener's hook too (which reports the opener's label; only
        # the page in the new window asks).
        p.wait_line("PERM main geolocation %s" % site)
        p.settle(1)
        self.assertEqual(len(p.matching("NEWWIN ")), 2)

    def test_created_new_windows_load_the_pages_request(self):
        p, window, site, other = self.new_window_run("create")
        click(self.display, window, 300, 330)
        p.wait_line("NEWWIN main %s/blank-target.html" % site)
        p.wait_line("NAV created %s/blank-target.html allow" % site)
        p.wait_line("WINDOWS 2")
        p.wait_line("LOADED created %s/blank-target.html" % site)
        self.assertTrue(window_ids(self.display, "created by the probe"))

    def test_downloads_land_where_the_hook_says_and_end_once(self):
        site = self.site.site
        p = self.probe("window", "url=%s/downloads.html" % site, self.allow_site())
        downloads = p.downloads
        p.wait_line("LOADED main %s/downloads.html" % site)
        self.site.step = 1
        p.wait_line("DLEND main %s/file.txt %s/file.txt 1" % (site, downloads))
        self.site.step = 2
        p.wait_line("DLEND main %s/attachment %s/report.bin 1" % (site, downloads))
        p.settle(1)
        self.assertEqual(p.matching("DLREQ "), [
            "DLREQ main %s/file.txt %s/file.txt" % (site, downloads),
            "DLREQ main %s/attachment %s/report.bin" % (site, downloads)])
        self.assertEqual(len(p.matching("DLEND ")), 2)
        with open(os.path.join(downloads, "file.txt"), "rb") as f:
            self.assertEqual(f.read(), b"the file's bytes\n")
        with open(os.path.join(downloads, "report.bin"), "rb") as f:
            self.assertEqual(f.read(), b"\x00\x01binary")

    def test_only_requests_the_main_frame_announced_reach_the_hook(self):
        # The engine's own calls, from a script world without the page's wrappers: the main
        # frame's and its frame's requests reach the UI process unannounced.
        position = """const position = (geolocation) => new Promise((done) =>
                        geolocation.getCurrentPosition(() => done('position'), (e) => done(e.code)));"""
        asks = position + """
            const frame = document.querySelector('iframe').contentWindow;
            return [await position(frame.navigator.geolocation), await position(navigator.geolocation)];"""
        page_asks = "return [await Notification.requestPermission()];"
        p = self.probe("window", "url=%s/asking.html" % self.site.site, self.allow_site(),
                       "asks=" + asks, "pageasks=" + page_asks)
        p.wait_for(lambda line: line.startswith("ASKED page "), "with the page's own request")
        p.settle(1)
        self.assertEqual(p.matching("ASKED "), ["ASKED probe [1,1]", 'ASKED page ["denied"]'])
        # Refused without the hook; the page's own (wrapped) request reached it.
        self.assertEqual(p.matching("PERM "), ["PERM main notifications %s" % self.site.site])

    def test_the_local_origin_serves_the_built_in_pages(self):
        p = self.probe("window", "url=app://localhost/index.html", "allow=app://localhost/")
        p.wait_line("NAV main app://localhost/index.html allow")
        p.wait_line("LOADED main app://localhost/index.html")
        # The offline page of the built-in pages, whose title is the product name.
        p.wait_line("TITLE main Kringwijzer")
        self.assertEqual(p.matching("FAILED "), [])
        # The window's client area has the description's size in logical pixels (scale 1 here).
        window = window_ids(self.display, "Probe main")[0]
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                                  text=True, env=dict(os.environ, DISPLAY=self.display.name))
        self.assertIn("Geometry: 640x480", geometry.stdout)

    def test_page_calls_are_refused_on_the_local_origin_and_on_the_offline_page(self):
        # A port nothing listens on: the load fails with "connection refused" and the built-in
        # offline page takes its place at that address.
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]
        unreachable = "http://127.0.0.1:%d/weg" % port
        refused = "command %s is not allowed by the permission set"
        expected = [{"error": refused % "window.set_title"}, {"error": refused % "window.set_size"},
                    {"error": refused % "event.listen"}, {"error": refused % "path.resolve"},
                    {"error": refused % "app.version"}, {"error": refused % "opener.open_url"},
                    {"error": "command own_command not found"}]
        for url, allow in (("app://localhost/index.html", "allow=app://localhost/"),
                           (unreachable, "allow=http://127.0.0.1:%d/" % port)):
            with self.subTest(url=url):
                p = self.probe("bridge", "url=" + url, allow)
                line = p.wait_for(lambda line: line.startswith("BRIDGE main Kringwijzer "),
                                  "with the answers of the built-in page", timeout=60)
                answers = json.loads(line[len("BRIDGE main Kringwijzer "):])
                self.assertEqual(answers[:-1], expected)
                self.assertTrue(answers[-1]["error"].startswith("malformed message"))
                # The window kept its own title, and the view its address.
                self.assertTrue(window_ids(self.display, "^Probe main$"))
                self.assertEqual(p.matching("NAV main https://example.org"), [])
                p.stop()

    def visit(self, path, *arguments):
        p = self.probe("window", "url=%s%s" % (self.site.site, path), self.allow_site(), *arguments)
        p.wait_line("LOADED main %s%s" % (self.site.site, path))
        p.settle(1)
        p.stop()

    def test_cookies_persist_per_profile_and_private_windows_keep_none(self):
        own = os.path.join(self.root, "own-profile")
        self.visit("/set-cookie")
        self.visit("/echo-cookie")
        self.visit("/echo-cookie", "incognito=1")
        self.visit("/echo-cookie", "data=" + own)
        self.assertEqual(self.site.recorder.cookies, ["kept=yes", "", ""])
        # The default profile lives under the user's data and cache folders, named after the
        # identifier; a window's own data folder gets a profile of its own.
        home = os.path.join(self.root, "home")
        self.assertTrue(os.path.isfile(
            os.path.join(home, ".local/share/nl.kringwijzer.probe/cookies.sqlite")))
        self.assertTrue(os.path.isdir(os.path.join(home, ".cache/nl.kringwijzer.probe")))
        self.assertTrue(os.path.isfile(os.path.join(own, "cookies.sqlite")))

    def test_the_handle_api(self):
        site = self.site.site
        p = self.probe("api", "url=%s/plain.html" % site, self.allow_site())
        self.assertEqual(p.finish(), 0)
        p.wait_line("NAV main %s/plain.html?from-thread allow" % site)
        self.assertEqual(p.matching("DUPLICATE "),
                         ["DUPLICATE a window labelled 'main' already exists"])
        self.assertEqual(p.matching("KEEPER "), ["KEEPER created"])
        self.assertEqual(p.matching("THREAD-NAVIGATE "), ["THREAD-NAVIGATE queued"])
        self.assertEqual(p.matching("FOUND-AFTER-CLOSE "), ["FOUND-AFTER-CLOSE no"])
        self.assertEqual(p.matching("NAVIGATE-AFTER-CLOSE "),
                         ["NAVIGATE-AFTER-CLOSE the window 'main' has been closed"])

    def test_a_page_closes_only_a_window_that_a_page_opened(self):
        site = self.site.site
        p = self.probe("window", "url=%s/close-opener.html" % site, self.allow_site(),
                       "newwin=allow")
        # The main window's first page, the one the engine lets close its window, asks to.
        self.wait_fetched("site", "/main-close-called", "the page did not close its window")
        p.wait_line("LOADED main %s/close-opener.html" % site)
        click(self.display, window_ids(self.display, "Probe main")[0], 300, 200)
        p.wait_line("NAV main %s/close.html allow" % site)
        p.wait_for(lambda _: p.matching("WINDOWS ") == ["WINDOWS 1", "WINDOWS 2", "WINDOWS 1"],
                   "with the page's window closed by its page")
        self.assertIsNone(p.process.poll())
        self.assertTrue(window_ids(self.display, "^Probe main$"))
        self.assertEqual(p.stop(), 0)

    def test_a_failing_setup_step_closes_its_windows_and_is_fatal(self):
        p = self.probe("fail-setup", "url=%s/plain.html" % self.site.site, self.allow_site())
        self.assertEqual(p.finish(), 101)
        self.assertRegex(p.stderr, r"(?m)^the setup step failed: the probe says no "
                                   r"\(thread main, shell/src/gtk/app\.cpp:\d+\)$")
        self.assertEqual(window_ids(self.display, "Probe main"), [])

    def test_the_guard_channel_is_private_and_answers_only_its_web_processes(self):
        p = self.probe("window", "url=%s/plain.html" % self.site.site, self.allow_site())
        p.wait_line("LOADED main %s/plain.html" % self.site.site)
        runtime = os.path.join(self.root, "runtime")
        folders = [name for name in os.listdir(runtime) if name.startswith("kringwijzer-")]
        self.assertEqual(len(folders), 1)
        folder = os.path.join(runtime, folders[0])
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)

        def frame(payload):
            return struct.pack("<I", len(payload)) + payload

        uri = b"http://x.example/q"
        question = frame(b"\x02" + struct.pack("<QQBQ", 1, 1, 0, 0) + struct.pack("<I", len(uri)) + uri)
        attempts = {
            "no greeting": question,
            "a wrong token": frame(b"\x01" + struct.pack("<I", 64) + b"0" * 64) + question,
            "a malformed frame": struct.pack("<I", 0xFFFFFFF0),
        }
        for name, data in attempts.items():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
                peer.settimeout(10)
                peer.connect(os.path.join(folder, "guard"))
                peer.sendall(data)
                self.assertEqual(peer.recv(100), b"", name)  # closed without an answer
        self.assertEqual(p.matching("NAV "), ["NAV main %s/plain.html allow" % self.site.site])
        # Still running after all that; SIGTERM then ends it the normal way.
        self.assertIsNone(p.process.poll())
        self.assertEqual(p.stop(), 0)

    def test_without_a_display_building_fails_with_a_description(self):
        p = self.probe("window", "url=%s/plain.html" % self.site.site, env={"DISPLAY": ""})
        self.assertEqual(p.finish(), 101)
        self.assertIn("build failed: GTK could not be initialised", p.stderr)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
