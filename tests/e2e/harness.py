"""End-to-end harness: the shipped Kringwijzer binary under Xvfb against a local HTTPS test site.

Each scenario file runs in private mount, network and process namespaces (entered by
`isolate()`), so that nothing on the machine changes and every process it started ends with it:

- the network namespace has only loopback; the test site listens on port 443 (and plain http on
  port 80) of every loopback address, and the hosts file sends each test name to an address of
  its own, so the server can tell which host a connection was meant for;
- a hosts file and a CA bundle (the system's plus a throwaway test CA) are bind-mounted over
  /etc/hosts and /etc/ssl/certs/ca-certificates.crt;
- HOME and the XDG folders live in a temporary folder, with a logging default handler for
  http, https, mailto, tel and a made-up scheme, and a Downloads folder of its own.

Test pages report to the server (POST /report) and take commands from it (GET /command), so one
run of the app can go through many cases.
"""

import contextlib
import ctypes
import fcntl
import http.server
import json
import os
import re
import secrets
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))

# Every test name has a loopback address of its own.
HOSTS = {
    "kringwijzer.nl": "127.0.0.2",
    "www.kringwijzer.nl": "127.0.0.3",
    "other.example": "127.0.0.4",
    "evil.example": "127.0.0.5",
    "kringwijzer.nl.evil.example": "127.0.0.6",
    "www.www.kringwijzer.nl": "127.0.0.7",
    "frames.example": "127.0.0.8",
    "kringwijzer.nl.": "127.0.0.10",
    "fence.example": "127.0.0.11",
}
# An address that is reached by number, without a name.
BARE_IP = "127.0.0.9"

WINDOW_TITLE = "Kringwijzer"
# Schemes the logging handler is registered for; "kwtest" is a made-up one.
HANDLER_SCHEMES = ("http", "https", "mailto", "tel", "kwtest")

REQUIRED_TOOLS = ("unshare", "mount", "umount", "openssl", "Xvfb", "xdotool", "xwininfo", "xprop",
                  "import")

WAIT = 30.0  # seconds to wait for anything that should happen

# The app hands over at most this many addresses in this many seconds (and drops the rest).
HANDOVER_BURST = 5
HANDOVER_WINDOW = 10.0


class HarnessError(AssertionError):
    pass


def processes():
    """(pid, parent pid, command name, state letter) of every process visible in /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # The command name may hold spaces and parentheses: the fields follow the last ')'.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        found.append((int(entry), int(fields[1]), name, fields[0]))
    return found


def engine_processes_left():
    """The engine's network and web processes still running: they end a moment after the app,
    and may still write to its profile until then."""
    return [p for p in processes()
            if p[2].startswith(("WebKitNetwork", "WebKitWebProces")) and p[3] != "Z"]


def descendants(ancestor):
    """The processes below `ancestor` at any depth, as `processes()` gives them: the engine's
    sandbox puts bubblewrap between the app and its web processes."""
    children = {}
    for process in processes():
        children.setdefault(process[1], []).append(process)
    found, waiting = [], [ancestor]
    while waiting:
        for process in children.get(waiting.pop(), []):
            found.append(process)
            waiting.append(process[0])
    return found


def wait_until(condition, what, timeout=WAIT, interval=0.05):
    """Polls `condition` until it returns something true, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --- Isolation ---------------------------------------------------------------------------------

def isolate():
    """Re-runs the calling script inside private mount, network and process namespaces."""
    if os.environ.get("KW_E2E_ISOLATED") == "1":
        return
    missing = [tool for tool in REQUIRED_TOOLS if shutil.which(tool) is None]
    if missing:
        raise SystemExit(f"end-to-end tests need these tools, which are missing: {missing}")
    app = os.environ.get("KW_APP")
    if not app or not os.access(app, os.X_OK):
        raise SystemExit(f"KW_APP must name the built kringwijzer executable (got {app!r})")
    command = ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        command.insert(1, "--map-root-user")
    env = dict(os.environ, KW_E2E_ISOLATED="1")
    result = subprocess.run(command + [PYTHON] + sys.argv, env=env, check=False)
    sys.exit(result.returncode)


def bring_loopback_up():
    """Brings up loopback, the only interface of the private network namespace.

    It also gets a second address: with only 127.0.0.1, glibc's getaddrinfo with AI_ADDRCONFIG
    (which GLib's resolver uses per address family) sees no IPv4 address and resolves nothing.
    """
    siocgifflags, siocsifflags, siocsifaddr, iff_up = 0x8913, 0x8914, 0x8916, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH14x", b"lo", flags | iff_up))
        address = struct.pack("16sH2s4s8x", b"lo:kw", socket.AF_INET, b"\0\0",
                              socket.inet_aton(HOSTS["kringwijzer.nl"]))
        fcntl.ioctl(s, siocsifaddr, address)


def bind_over(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def unbind(target):
    subprocess.run(["umount", target], check=True)


# --- Certificates ------------------------------------------------------------------------------

def make_certificates(folder):
    """A throwaway CA and one server certificate for every test name and the bare address."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Kringwijzer end-to-end test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *key, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=kringwijzer.nl")
    names = [f"DNS:{name}" for name in HOSTS if not name.endswith(".")]
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  f"subjectAltName={','.join(names)},IP:{BARE_IP}\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return (os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"),
            os.path.join(folder, "server.key"))


# --- The test site -----------------------------------------------------------------------------

def _read_page(name):
    with open(os.path.join(HERE, "pages", name), "rb") as f:
        return f.read()


class Server:
    """The test site for every host, on https port 443 and http port 80 of all loopback addresses.

    Records every request (scheme, Host, the address it was made to, method, path, body), and
    relays page reports and commands.
    """

    def __init__(self, cert, key):
        self.lock = threading.Condition()
        self.requests = []  # dicts: scheme, host, local, method, path, body
        self.reports = []  # dicts from pages, plus "host"
        self.files = {}  # path -> (bytes, content type)
        self.redirects = {}  # path -> address: answered with a 302 from then on
        # path -> threading.Event: a file served only in half, its connection closed once set
        self.cut_off = {}
        # path -> threading.Event: a file served but its last byte, which follows once set
        self.held_end = {}
        # paths of files served without a length, their end the connection's close
        self.unsized = set()
        self._commands = {}  # page id -> list of {"id", "js"} not yet delivered
        self._delivered = {}  # page id -> the command it has but has not answered yet
        self._next_command = 0
        self._control_page = _read_page("control.html")
        self._servers = []
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(cert, key)

    # Recording.
    def _record(self, kind, entry):
        with self.lock:
            getattr(self, kind).append(entry)
            if kind == "reports" and entry.get("kind") == "result":
                delivered = self._delivered.get(entry.get("page"))
                if delivered and delivered["id"] == entry.get("id"):
                    del self._delivered[entry["page"]]
            self.lock.notify_all()

    def mark(self):
        """A point in the records, for `reached` and `requests_to`."""
        with self.lock:
            return len(self.requests)

    def requests_since(self, since):
        with self.lock:
            return self.requests[since:]

    def requests_to(self, host, since=0, scheme=None):
        """Requests since `since` whose Host was `host`, or that were made to its address."""
        address = HOSTS.get(host, host)
        with self.lock:
            return [r for r in self.requests[since:]
                    if (r["host"] == host or r["local"] == address)
                    and scheme in (None, r["scheme"])]

    def reached(self, host, since=0, scheme=None):
        """Whether a request reached `host` since `since`.

        Connections alone do not count: on a clicked link the engine opens a connection to the
        link's host while the navigation is still being decided (and sends nothing over it when
        the navigation is refused).
        """
        return bool(self.requests_to(host, since, scheme))

    # Reports.
    def report_count(self):
        with self.lock:
            return len(self.reports)

    def find_reports(self, since=0, **fields):
        with self.lock:
            return [r for r in self.reports[since:]
                    if all(r.get(k) == v for k, v in fields.items())]

    def wait_report(self, since=0, timeout=WAIT, **fields):
        return wait_until(lambda: (self.find_reports(since, **fields) or [None])[0],
                          f"a page report with {fields}", timeout)

    # Commands.
    def send(self, page, js):
        """Queues a script for the page with id `page`; returns the command id."""
        with self.lock:
            self._next_command += 1
            command_id = self._next_command
            self._commands.setdefault(page, []).append({"id": command_id, "js": js})
            self.lock.notify_all()
        return command_id

    def call(self, page, js, timeout=WAIT):
        """Runs a script in the page and returns its (JSON) result."""
        command_id = self.send(page, js)
        result = self.wait_report(kind="result", id=command_id, timeout=timeout)
        if "error" in result:
            raise HarnessError(f"script failed in the page: {result['error']}")
        return result.get("value")

    def _take_command(self, page, timeout):
        """The next command for the page, or None after `timeout` seconds.

        A page asks again only after it has answered its last command, so a command that is still
        unanswered when its page asks again was lost on the way (the engine may abort a page's
        requests while it decides on a navigation) and is delivered once more.
        """
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                if page in self._delivered:
                    return self._delivered[page]
                commands = self._commands.get(page)
                if commands:
                    self._delivered[page] = commands.pop(0)
                    return self._delivered[page]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.lock.wait(remaining)

    # Serving.
    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                self.kw_local = self.connection.getsockname()[0]
                is_tls = isinstance(self.connection, ssl.SSLSocket)
                self.kw_scheme = "https" if is_tls else "http"

            def log_message(self, *args):
                pass

            def _answer(self, status, body=b"", content_type="text/plain", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _answer_held(self, data, content_type, headers, release, part, then_cut):
                """Sends `part` bytes of `data` and waits for `release`; then the rest, or, when
                `then_cut`, nothing more: the connection is closed."""
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(data[:part])
                self.wfile.flush()
                release.wait(WAIT)
                if then_cut:
                    self.close_connection = True
                else:
                    self.wfile.write(data[part:])
                    self.wfile.flush()

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                host = (self.headers.get("Host") or "").lower()
                host = re.sub(r":\d+$", "", host) if not host.startswith("[") else host
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                if url.path not in ("/report", "/command"):
                    server._record("requests", {"scheme": self.kw_scheme, "host": host,
                                                "local": self.kw_local, "method": self.command,
                                                "path": self.path, "body": body,
                                                "cache_control": self.headers.get("Cache-Control")})
                if url.path == "/report" and self.command == "POST":
                    report = json.loads(body or b"{}")
                    report["host"] = host
                    server._record("reports", report)
                    return self._answer(204)
                if url.path == "/command":
                    command = server._take_command(query.get("page", [""])[0], 4)
                    if command is None:
                        return self._answer(204)
                    return self._answer(200, json.dumps(command).encode(), "application/json")
                if url.path == "/redirect":
                    target = query["to"][0]
                    return self._answer(int(query.get("status", ["302"])[0]),
                                        headers=[("Location", target)])
                if url.path in server.redirects:
                    return self._answer(302, headers=[("Location", server.redirects[url.path])])
                if url.path in server.files:
                    data, content_type = server.files[url.path]
                    headers = []
                    if "attachment" in query:
                        headers.append(("Content-Disposition",
                                        f'attachment; filename="{query["attachment"][0]}"'))
                    if url.path in server.cut_off:
                        return self._answer_held(data, content_type, headers,
                                                 server.cut_off[url.path], len(data) // 2, True)
                    if url.path in server.unsized:
                        self.send_response(200)
                        self.send_header("Content-Type", content_type)
                        self.end_headers()
                        self.close_connection = True
                        return self.wfile.write(data)
                    if url.path in server.held_end:
                        return self._answer_held(data, content_type, headers,
                                                 server.held_end[url.path], len(data) - 1, False)
                    return self._answer(200, data, content_type, headers)
                if url.path == "/favicon.ico":
                    return self._answer(404)
                return self._answer(200, server._control_page, "text/html; charset=utf-8")

            do_GET = do_POST = do_HEAD = _handle

        class TlsServer(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def get_request(self):
                sock, peer = self.socket.accept()
                return server._tls.wrap_socket(sock, server_side=True,
                                               do_handshake_on_connect=False), peer

            def finish_request(self, request, client_address):
                # The handshake runs on the request's own thread, not in the accepting one.
                try:
                    request.do_handshake()
                except (ssl.SSLError, OSError):
                    return
                super().finish_request(request, client_address)

            def handle_error(self, request, client_address):
                pass  # pages abort requests when they navigate; nothing to report

        class PlainServer(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass

        for cls, port in ((TlsServer, 443), (PlainServer, 80)):
            httpd = cls(("0.0.0.0", port), Handler)
            self._servers.append(httpd)
            threading.Thread(target=httpd.serve_forever, daemon=True).start()

    def stop(self):
        for httpd in self._servers:
            httpd.shutdown()
            httpd.server_close()


# --- The desktop -------------------------------------------------------------------------------

class Display:
    """A private Xvfb display, with openbox when a window manager is wanted."""

    def __init__(self, window_manager=False):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise HarnessError("Xvfb did not start")
        self.name = f":{number}"
        self.wm = None
        if window_manager:
            if shutil.which("openbox") is None:
                raise HarnessError("openbox is needed for this test but is missing")
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: "window id #" in self.run("xprop", "-root",
                                                         "_NET_SUPPORTING_WM_CHECK", check=False),
                       "openbox to manage the display")

    def env(self, **extra):
        return {"DISPLAY": self.name, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), **extra}

    def popen(self, *command):
        """Starts `command` on the display with a pipe to its input; its output is dropped (a
        program that leaves a child behind, as xclip does to serve the selection, must not hold
        a pipe open)."""
        return subprocess.Popen(command, env=self.env(), stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, *command, check=True):
        result = subprocess.run(command, env=self.env(), capture_output=True, text=True,
                                check=False)
        if check and result.returncode != 0:
            raise HarnessError(f"{command} failed: {result.stderr.strip()}")
        return result.stdout

    def visible_windows(self, pid=None, name=None):
        """Mapped windows of process `pid` and/or with a name matching `name`."""
        args = ["xdotool", "search", "--onlyvisible"]
        if pid is not None and name is not None:
            args.append("--all")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", name]
        return [int(w) for w in self.run(*args, check=False).split()]

    def window_type(self, window):
        text = self.run("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE", check=False)
        match = re.search(r"_NET_WM_WINDOW_TYPE_(\w+)", text)
        return match.group(1) if match else None

    def geometry(self, window):
        """The client area's size (width, height)."""
        info = self.run("xwininfo", "-id", str(window))
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        return width, height

    def title(self, window):
        text = self.run("xprop", "-id", str(window), "_NET_WM_NAME")
        match = re.search(r'= "(.*)"$', text.strip())
        return match.group(1) if match else None

    def click(self, window, x, y, button=1):
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click",
                 str(button))

    def click_center(self, window, button=1):
        width, height = self.geometry(window)
        self.click(window, width // 2, height // 2, button)

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window))

    def activate(self, window):
        """Asks the window manager to activate the window and waits until it has."""
        self.run("xdotool", "windowactivate", "--sync", str(window))
        wait_until(lambda: self.run("xdotool", "getactivewindow", check=False).strip()
                   == str(window), "the window manager to activate the window")

    def key(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def chord(self, modifier, key):
        """Holds `modifier`, presses `key`, lets go, at a person's pace: openbox missed some of
        its own shortcuts when the presses came all at once."""
        self.run("xdotool", "keydown", modifier)
        time.sleep(0.1)
        self.run("xdotool", "key", key)
        time.sleep(0.1)
        self.run("xdotool", "keyup", modifier)

    def screenshot(self, window):
        """The window's pixels as (width, height, rgb bytes)."""
        width, height = self.geometry(window)
        data = subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8",
                               "rgb:-"], env=self.env(), capture_output=True, check=True).stdout
        if len(data) != width * height * 3:
            raise HarnessError(f"screenshot has {len(data)} bytes for {width}x{height}")
        return width, height, data

    def send_close_request(self, window):
        """What a window manager's close button does: a WM_DELETE_WINDOW client message."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]  # an XEvent is 24 longs

        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise HarnessError("cannot open the display")
        try:
            event = ClientMessage()
            event.type = 33  # ClientMessage
            event.window = window
            event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.format = 32
            event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
                raise HarnessError("XSendEvent failed")
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def stop(self):
        for process in (self.wm, self.xvfb):
            if process and process.poll() is None:
                process.terminate()
                with contextlib.suppress(subprocess.TimeoutExpired):
                    process.wait(5)


# --- A session bus (dbus-daemon) with python3-dbusmock services ----------------------------

class SessionBus:
    """A private session bus and the mock services on it."""

    def __init__(self):
        # The services it starts get a runtime folder of their own: without one the
        # accessibility bus's launcher puts its socket at ~/.cache/at-spi/bus, shared by every
        # scenario running at the time, and one that ends takes the others' socket with it.
        self.runtime_dir = tempfile.mkdtemp(prefix="kw-bus-")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise HarnessError("dbus-daemon did not start")
        import dbus  # python3-dbus, which python3-dbusmock brings; only the bus tests need it
        self.dbus = dbus
        self.connection = dbus.bus.BusConnection(self.address)
        self.mocks = {}

    def start_mock(self, name, path, *args):
        """Starts python3-dbusmock owning `name` and waits until it is on the bus."""
        process = subprocess.Popen([PYTHON, "-m", "dbusmock", "--session", *args],
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.connection.name_has_owner(name), f"{name} on the bus")
        self.mocks[name] = process
        return self.dbus.Interface(self.connection.get_object(name, path),
                                   "org.freedesktop.DBus.Mock")

    def stop_mock(self, name):
        process = self.mocks.pop(name)
        process.terminate()
        process.wait(10)
        wait_until(lambda: not self.connection.name_has_owner(name), f"{name} to leave the bus")

    def stop(self):
        for name in list(self.mocks):
            self.stop_mock(name)
        self.connection.close()
        self.daemon.terminate()
        self.daemon.wait(10)
        self.daemon.stdout.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


# --- The session: folders, site, handler, display ----------------------------------------------

class Session:
    """Everything a scenario needs around the app; `start()` once, `stop()` at the end."""

    def __init__(self, window_manager=False, display=True):
        self.window_manager = window_manager
        self.with_display = display
        self.app_path = os.environ["KW_APP"]
        self.root = None
        self.server = None
        self.display = None
        self._bound = []

    def start(self):
        if os.environ.get("KW_E2E_ISOLATED") != "1":
            raise HarnessError("run the scenario through isolate()")
        self.root = tempfile.mkdtemp(prefix="kw-e2e-")
        bring_loopback_up()
        ca, cert, key = make_certificates(self._folder("pki"))
        self._install_trust_and_names(ca)
        self._make_home()
        self.server = Server(cert, key)
        self.server.start()
        if self.with_display:
            self._private_x_sockets()
            self.display = Display(self.window_manager)
        return self

    def _private_x_sockets(self):
        """A folder of X sockets of the scenario's own. Xvfb in a private process namespace takes
        other scenarios' lock files for stale and replaces their socket files in the shared one;
        the app reaches its display through the abstract socket of its network namespace, but the
        sandboxed web processes (a network namespace of their own) only through the file."""
        sockets = "/tmp/.X11-unix"
        os.makedirs(sockets, mode=0o1777, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", sockets], check=True)
        self._bound.append(sockets)

    def stop(self):
        if self.display:
            self.display.stop()
        if self.server:
            self.server.stop()
        for target in reversed(self._bound):
            unbind(target)
        self._bound.clear()
        if self.root and os.environ.get("KW_E2E_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)

    def _folder(self, *parts, mode=0o755):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, mode=mode, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _install_trust_and_names(self, ca):
        bundle = "/etc/ssl/certs/ca-certificates.crt"
        if not os.path.exists(bundle):
            raise HarnessError(f"{bundle} is missing (package ca-certificates)")
        trusted = os.path.join(self.root, "ca-certificates.crt")
        with open(trusted, "wb") as out:
            for part in (bundle, ca):
                with open(part, "rb") as f:
                    out.write(f.read().rstrip(b"\n") + b"\n")
        bind_over(trusted, bundle)
        self._bound.append(bundle)
        hosts = os.path.join(self.root, "hosts")
        with open(hosts, "w") as out:
            out.write("127.0.0.1 localhost\n::1 localhost\n")
            for name, address in HOSTS.items():
                out.write(f"{address} {name}\n")
        bind_over(hosts, "/etc/hosts")
        self._bound.append("/etc/hosts")

    def _make_home(self):
        self.home = self._folder("home")
        self.data_home = self._folder("home", ".local", "share")
        self.config_home = self._folder("home", ".config")
        self.cache_home = self._folder("home", ".cache")
        self.runtime_dir = self._folder("run", mode=0o700)
        # A Downloads folder under a name of its own, so that only the XDG setting leads there.
        self.downloads = self._folder("home", "Ontvangen")
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Ontvangen"\n')
        # The logging default handler.
        self.handler_log = os.path.join(self.root, "handler.log")
        open(self.handler_log, "w").close()
        self.handler_times = os.path.join(self.root, "handler-times.log")
        open(self.handler_times, "w").close()
        self.handler_environment_folder = self._folder("handler-environments")
        logger = os.path.join(self.root, "handler")
        with open(logger, "w") as f:
            f.write("#!/bin/sh\n"
                    "# Its environment, a file per start.\n"
                    f"env > '{self.handler_environment_folder}/'\"$$\"\n"
                    f"date +%s.%N >> '{self.handler_times}'\n"
                    "# One line per start: the argument count, then each argument, tab-separated.\n"
                    'line="$#"\n'
                    'for argument in "$@"; do line="$line\t$argument"; done\n'
                    f"printf '%s\\n' \"$line\" >> '{self.handler_log}'\n")
        os.chmod(logger, 0o755)
        applications = self._folder("home", ".local", "share", "applications")
        mime_types = "".join(f"x-scheme-handler/{s};" for s in HANDLER_SCHEMES)
        with open(os.path.join(applications, "kw-test-handler.desktop"), "w") as f:
            # Like a browser's entry, it asks for startup notification (the activation token).
            f.write("[Desktop Entry]\nType=Application\nName=Kringwijzer test handler\n"
                    f"Exec={logger} %u\nMimeType={mime_types}\nNoDisplay=true\n"
                    "StartupNotify=true\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in HANDLER_SCHEMES:
                f.write(f"x-scheme-handler/{scheme}=kw-test-handler.desktop\n")

    def hand_files_to_handler(self, *mime_types):
        """Makes the logging handler the default program for these file types too."""
        applications = os.path.join(self.data_home, "applications")
        logger = os.path.join(self.root, "handler")
        with open(os.path.join(applications, "kw-test-file-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Kringwijzer test file handler\n"
                    f"Exec={logger} %u\nMimeType={''.join(t + ';' for t in mime_types)}\n"
                    "NoDisplay=true\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "a") as f:
            for mime_type in mime_types:
                f.write(f"{mime_type}=kw-test-file-handler.desktop\n")

    def add_program(self, name, schemes):
        """A program named `name` that logs what it gets, as the default for `schemes`."""
        logger = os.path.join(self.root, "handler")
        entry = f"kw-test-{name.lower().replace(' ', '-')}.desktop"
        with open(os.path.join(self.data_home, "applications", entry), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={logger} %u\n"
                    f"MimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}\n"
                    "NoDisplay=true\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "a") as f:
            for scheme in schemes:
                f.write(f"x-scheme-handler/{scheme}={entry}\n")

    def app_env(self, display=True, **extra):
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "LC_ALL": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            # No session bus in the test: GIO must not try to start one.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        }
        if display and self.display:
            env["DISPLAY"] = self.display.name
        env.update(extra)
        return env

    # The handler log.
    def handler_entries(self):
        """Each start of the handler: the list of arguments it received."""
        with open(self.handler_log) as f:
            lines = f.read().splitlines()
        entries = []
        for line in lines:
            count, *arguments = line.split("\t")
            if int(count) != len(arguments):
                raise HarnessError(f"handler log line is damaged: {line!r}")
            entries.append(arguments)
        return entries

    def handler_environments(self):
        """The environment of each start of the handler so far, as a dict."""
        starts = []
        for name in os.listdir(self.handler_environment_folder):
            with open(os.path.join(self.handler_environment_folder, name)) as f:
                starts.append({line.split("=", 1)[0]: line.partition("=")[2]
                               for line in f.read().splitlines() if "=" in line})
        return starts

    def handed_over(self):
        """Every address handed to the handler, in order (one argument per start)."""
        entries = self.handler_entries()
        for entry in entries:
            if len(entry) != 1:
                raise HarnessError(f"the handler got {entry!r} instead of one address")
        return [entry[0] for entry in entries]

    def wait_handed_over(self, address, timeout=WAIT):
        wait_until(lambda: address in self.handed_over(), f"{address} in the handler log", timeout)

    def make_room_for_handover(self, count=1):
        """Waits until the app's throttle would admit `count` more hand-overs.

        The handler notes each start after the app admitted its address, so the notes are late,
        never early: once a note is a window old, so is the admission it stands for.
        """
        with open(self.handler_times) as f:
            starts = [float(line) for line in f.read().split()]
        keep = HANDOVER_BURST - count  # hand-overs that may still be in the window
        if len(starts) > keep:
            oldest = starts[-(keep + 1)]
            time.sleep(max(0.0, oldest + HANDOVER_WINDOW + 0.1 - time.time()))

    def fence(self, page, tag):
        """Hands over a fresh address from `page` and waits for it in the handler log.

        The app decides navigations one after another on its event-loop thread, so once the
        fence's address is in the log, every earlier navigation has been decided, and a handler
        started for one of them has had as long to write as the fence's.
        """
        address = f"https://fence.example/{tag}"
        self.make_room_for_handover()
        self.server.send(page, f"location.href = {json.dumps(address)}")
        self.wait_handed_over(address)
        return address

    # The app.
    def launch(self, *args, env=None, **kwargs):
        return App(self, list(args), env if env is not None else self.app_env(), **kwargs)


class App:
    """One run of the shipped executable."""

    def __init__(self, session, args, env, preexec_fn=None):
        self.session = session
        tag = secrets.token_hex(3)
        self.stdout_path = os.path.join(session.root, f"app-{tag}.out")
        self.stderr_path = os.path.join(session.root, f"app-{tag}.err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([session.app_path, *args], env=env, stdout=out,
                                            stderr=err, stdin=subprocess.DEVNULL,
                                            cwd=session.home, preexec_fn=preexec_fn)
        self.window = None

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=WAIT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the app did not exit within {timeout:.0f} s") from None

    def _alive(self):
        if self.process.poll() is not None:
            raise HarnessError(f"the app ended with status {self.process.returncode}; "
                               f"stderr:\n{self.stderr()}")
        return True

    def wait_window(self, timeout=WAIT):
        display = self.session.display

        def found():
            self._alive()
            windows = display.visible_windows(pid=self.pid, name=f"^{WINDOW_TITLE}$")
            return windows[0] if windows else None

        self.window = wait_until(found, "the app's window", timeout)
        return self.window

    def wait_site(self, since=0, timeout=WAIT):
        """Waits for a top-level page of the site to report its load; returns that report."""
        def loaded():
            self._alive()
            reports = [r for r in self.session.server.find_reports(since, kind="load", top=True)
                       if r["host"] in ("kringwijzer.nl", "www.kringwijzer.nl")]
            return reports[-1] if reports else None

        return wait_until(loaded, "a site page to load in the window", timeout)

    def visible_windows(self):
        return self.session.display.visible_windows(pid=self.pid)

    def popup_menus(self):
        display = self.session.display
        return [w for w in self.visible_windows() if display.window_type(w) == "POPUP_MENU"]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def file_bytes(path):
    """The bytes of file `path`, or None while there is no such file."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def page_is_kept(server, page, since, href):
    """True when page `page` still answers with `href` and no other top-level page loaded."""
    still_there = server.call(page, "location.href")
    loads = server.find_reports(since, kind="load", top=True)
    return still_there == href and not loads


def fraction_of_colour(pixels, rgb, tolerance=8, stride=7):
    """The share of sampled pixels within `tolerance` of colour `rgb`."""
    _width, _height, data = pixels
    total = matching = 0
    for i in range(0, len(data) - 2, 3 * stride):
        total += 1
        if all(abs(data[i + k] - rgb[k]) <= tolerance for k in range(3)):
            matching += 1
    return matching / total


def new_tag():
    return secrets.token_hex(4)


def accessibles(application_name):
    """(node, role, name, text) of every accessible of the application on screen, depth first,
    read over the accessibility bus (AT-SPI) of this process's session bus. The page itself is
    left out: it is read through its scripts."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    found = []

    def walk(node, depth):
        if node is None or depth > 20:
            return
        role = node.get_role_name()
        if role != "application" and not node.get_state_set().contains(Atspi.StateType.SHOWING):
            return
        text = ""
        if role in ("text", "label"):
            text = Atspi.Text.get_text(node, 0, -1)
        found.append((node, role, node.get_name(), text))
        if role == "document web":
            return
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)

    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is not None and application.get_name() == application_name:
            walk(application, 0)
    return found


def click_accessible(display, node):
    """A real click at the middle of accessible `node` (a button, say)."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    display.run("xdotool", "mousemove", str(box.x + box.width // 2),
                str(box.y + box.height // 2), "click", "1")


# --- Scenario files ----------------------------------------------------------------------------

def start_session(case, **options):
    """Starts a Session (`options` as Session takes them) for test class `case`, stopped after
    its last test; sets case.session, case.server and case.display."""
    case.session = Session(**options).start()
    case.addClassCleanup(case.session.stop)
    case.server = case.session.server
    case.display = case.session.display


def share_accessibility_bus(case):
    """Starts a private session bus for test class `case`, shared by this process and the app, so
    that the app's widgets can be read over AT-SPI; sets case.bus and case.app_environment."""
    case.bus = SessionBus()
    case.addClassCleanup(case.bus.stop)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = case.bus.address
    case.app_environment = {"DBUS_SESSION_BUS_ADDRESS": case.bus.address, "NO_AT_BRIDGE": "0"}


def launch_on_site(test, *args, **options):
    """Starts the app of `test`'s session (`args` and `options` as Session.launch takes them),
    stopped after the test, and waits for its window and the site; returns (app, window, page)."""
    app = test.session.launch(*args, **options)
    test.addCleanup(app.stop)
    window = app.wait_window()
    return app, window, app.wait_site(test.session.server.report_count())["page"]


class AppCase(unittest.TestCase):
    """One app for all tests of a class, started on the site; tests run in name order."""

    window_manager = False
    app_args = ()
    app_environment = {}  # added to the session's environment for the app

    @classmethod
    def setUpClass(cls):
        start_session(cls, window_manager=cls.window_manager)
        cls.start_app()

    @classmethod
    def start_app(cls):
        """Starts the class's app in its session and waits for its window and the site."""
        cls.app = cls.session.launch(*cls.app_args,
                                     env=cls.session.app_env(**cls.app_environment))
        cls.addClassCleanup(cls.app.stop)
        cls.window = cls.app.wait_window()
        cls.current = cls.app.wait_site()  # the load report of the page now shown

    def setUp(self):
        self.adopt_latest_page()
        # Take away whatever an earlier test left over the page.
        with contextlib.suppress(HarnessError):
            self.server.call(self.page, "document.getElementById('kw-cover')?.remove()", 10)

    def adopt_latest_page(self):
        """After a failure the window may show another page than the test expected: go on from
        the page that loaded last, so that one failure does not fail every case after it."""
        loads = self.server.find_reports(kind="load", top=True)
        if loads and loads[-1] is not type(self).current:
            type(self).current = loads[-1]

    @contextlib.contextmanager
    def case(self, *args, **params):
        """A case of a table: a subtest that starts from the page the window shows."""
        with self.subTest(*args, **params):
            self.adopt_latest_page()
            yield

    # The page now shown.
    @property
    def page(self):
        return type(self).current["page"]

    def shown(self, report):
        type(self).current = report

    def go(self, how, address, page=None):
        """Starts a navigation to `address` from the page: by script, or by a real click on a
        link that covers the window (`target` set for "blank")."""
        page = page or self.page
        self.session.make_room_for_handover()
        if how == "script":
            self.server.send(page, f"location.href = {json.dumps(address)}")
        elif how in ("link", "blank"):
            attributes = {"target": "_blank"} if how == "blank" else {}
            self.server.call(page, f"kw.link({json.dumps(address)}, {json.dumps(attributes)})")
            self.display.click_center(self.window)
        else:
            raise ValueError(how)

    def click_to_run(self, js, page=None):
        """Runs `js` in a real click's handler, where the engine sees a user gesture."""
        page = page or self.page
        self.session.make_room_for_handover()
        mark = self.server.report_count()
        self.server.call(page, f"kw.on_click({json.dumps(js)})")
        self.display.click_center(self.window)
        self.server.wait_report(mark, kind="clicked", page=page)

    def assert_page_kept(self, since):
        self.assertTrue(page_is_kept(self.server, self.page, since, self.current["href"]),
                        "the window no longer shows the page it had")


def main():
    """Entry of a scenario file: isolates it, then runs its tests."""
    isolate()
    unittest.main(verbosity=2)
