"""The updater's test site for the Wine tests: https://kringwijzer.nl (and the other test names of
tests/e2e/harness.py) served from this process, trusted by Wine.

`isolate()` re-runs the calling script in private mount and network namespaces (as root: the
scripts run as root here, or under --map-root-user), where loopback is the only interface, a hosts
file sends the test names to loopback addresses and the host's CA bundle, with a throwaway test CA
added, is bind-mounted over /etc/ssl/certs/ca-certificates.crt. Wine's crypt32 builds its root
store from that bundle (it reads the host's CA files when a prefix's process first asks), so
WinHTTP trusts the site's certificate like a real one; nothing outside the namespaces changes.

Each route answers with one of the behaviours a hostile or broken site can show: a body, a
redirect, a body cut off before its announced length, a body without a length."""
import http.server
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from harness import HOSTS, bind_over, bring_loopback_up, make_certificates  # noqa: E402

SITE = "https://kringwijzer.nl"


def isolate():
    """Re-runs the calling script inside private mount and network namespaces."""
    if os.environ.get("KW_UPDATE_SITE_ISOLATED") == "1":
        return
    for tool in ("unshare", "mount", "openssl"):
        if shutil.which(tool) is None:
            sys.exit(f"FAIL: {tool} is missing")
    command = ["unshare", "--mount", "--net", "--fork"]
    if os.geteuid() != 0:
        command.insert(1, "--map-root-user")
    env = dict(os.environ, KW_UPDATE_SITE_ISOLATED="1")
    sys.exit(subprocess.run(command + ["/usr/bin/python3"] + sys.argv, env=env).returncode)


def body(data, status=200, headers=()):
    return {"kind": "body", "data": data, "status": status, "headers": list(headers)}


def redirect(location, status=302):
    return {"kind": "body", "data": b"", "status": status, "headers": [("Location", location)]}


def cut_off(data, sent):
    """Announces the whole length, sends `sent` bytes and closes the connection."""
    return {"kind": "cut", "data": data, "sent": sent, "status": 200}


def unannounced(data):
    """No Content-Length: the body ends when the connection closes."""
    return {"kind": "unannounced", "data": data}


class Site:
    """The HTTPS server on port 443 of every loopback address; `routes` maps a path to what it
    answers, `requests` lists (host, path) of every request received."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="kw-update-site-"))
        bring_loopback_up()
        pki = self.root / "pki"
        pki.mkdir()
        ca, cert, key = make_certificates(str(pki))
        self.ca = Path(ca)
        self._trust(ca)
        self.routes = {}
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):  # noqa: N802 (the standard library's name)
                host = (self.headers.get("Host") or "").split(":")[0]
                site.requests.append((host, self.path))
                route = site.routes.get(self.path) if host == "kringwijzer.nl" else None
                if route is None:
                    route = body(b"not here", status=404)
                data = route["data"]
                if route["kind"] == "unannounced":
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(data)
                    self.close_connection = True
                    return
                self.send_response(route["status"])
                for name, value in route.get("headers", []):
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if route["kind"] == "cut":
                    self.wfile.write(data[:route["sent"]])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(data)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                # A client that stops reading (past its limit) ends the connection: expected.
                if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
                    super().handle_error(request, client_address)

        self.server = Server(("0.0.0.0", 443), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def _trust(self, ca):
        bundle = "/etc/ssl/certs/ca-certificates.crt"
        trusted = self.root / "ca-certificates.crt"
        parts = [Path(bundle).read_bytes() if Path(bundle).exists() else b"",
                 Path(ca).read_bytes()]
        trusted.write_bytes(b"\n".join(p.rstrip(b"\n") for p in parts if p) + b"\n")
        if not Path(bundle).exists():
            Path(bundle).parent.mkdir(parents=True, exist_ok=True)
            Path(bundle).touch()
        bind_over(str(trusted), bundle)
        hosts = self.root / "hosts"
        hosts.write_text("127.0.0.1 localhost\n" +
                         "".join(f"{a} {n}\n" for n, a in HOSTS.items() if not n.endswith(".")))
        bind_over(str(hosts), "/etc/hosts")

    def requested(self, host):
        return [path for h, path in self.requests if h == host]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)
