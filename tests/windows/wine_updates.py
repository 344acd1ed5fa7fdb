#!/usr/bin/python3
"""The updater on Windows, under Wine, against a local https site reached as https://kringwijzer.nl
(tests/windows/update_site.py), with keys and certificates made by this test:

1. the primitives, through kw_updates_probe.exe: fetching (redirects followed only on the site's
   host, https only, the size limit, a cut-off body, a refused status), the installer's download
   (size, SHA-256, the signer; nothing left behind after any failure, a full disk included), the
   feed's ECDSA signature by CNG, and the Authenticode signer comparison;
2. the whole flow, with a Windows build of its own whose app.json carries the test's public key:
   see check_flow."""
import argparse
import base64
import hashlib
import json
import os
import secrets
import subprocess
import sys
import shutil
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import update_site  # noqa: E402
from update_site import body, cut_off, redirect, unannounced  # noqa: E402
from wine_installer import Screen  # noqa: E402
from winetest import Checks, Wine, require, wait_for  # noqa: E402

SITE = update_site.SITE
HOST = "kringwijzer.nl"
INSTALLER_NAME = "kringwijzer-setup.exe"


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class Keys:
    """Throwaway feed keys (P-256 twice, P-384 once) and Authenticode certificates (two RSA
    signers, one ECDSA), made in a temporary folder."""

    def __init__(self, folder, make=True):
        self.folder = folder
        if not make:
            return
        for name, curve in (("feed", "prime256v1"), ("other", "prime256v1"), ("p384", "secp384r1")):
            openssl(folder, "ecparam", "-name", curve, "-genkey", "-noout", "-out", f"{name}.pem")
        for name, key in (("signer", ["rsa:2048"]), ("stranger", ["rsa:2048"]),
                          ("ec_signer", ["ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"])):
            openssl(folder, "req", "-x509", "-newkey", *key, "-nodes", "-keyout",
                    f"{name}.key", "-out", f"{name}.crt", "-days", "2",
                    "-subj", f"/CN=Kringwijzer test {name}",
                    "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning")

    def public_key(self, name):
        """The key's DER SubjectPublicKeyInfo in base64, as app.json carries it."""
        der = subprocess.run(["openssl", "pkey", "-in", self.folder / f"{name}.pem", "-pubout",
                              "-outform", "DER"], check=True, capture_output=True).stdout
        return base64.b64encode(der).decode()

    def sign(self, name, data):
        """A DER ECDSA signature with SHA-256 of `data`."""
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.folder / f"{name}.pem"],
                              input=data, check=True, capture_output=True).stdout

    def authenticode(self, name, source, target):
        """`source` signed as `target` with the certificate `name`, by osslsigncode."""
        Path(target).unlink(missing_ok=True)
        subprocess.run(["osslsigncode", "sign", "-certs", self.folder / f"{name}.crt", "-key",
                        self.folder / f"{name}.key", "-h", "sha256", "-n", "Kringwijzer",
                        "-in", source, "-out", target], check=True, capture_output=True)
        return target

    def thumbprint(self, name):
        text = subprocess.run(["openssl", "x509", "-in", self.folder / f"{name}.crt", "-noout",
                               "-fingerprint", "-sha256"], check=True, capture_output=True,
                              text=True).stdout
        return text.strip().split("=", 1)[1].replace(":", "").lower()


class Probe:
    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def run(self, *args, exe=None):
        result = self.wine.run(["wine", str(exe or self.exe), *map(str, args)], check=False)
        values = {}
        for line in result.stdout.decode(errors="replace").splitlines():
            key, _, value = line.partition(" ")
            values[key] = value
        return values


def check_fetch(checks, site, probe):
    feed = secrets.token_bytes(3000)
    big = secrets.token_bytes(70_000)
    site.routes.update({
        "/feed": body(feed),
        "/moved": redirect("/feed"),
        "/moved-twice": redirect(f"{SITE}/moved", 301),
        "/off-host": redirect("https://other.example/feed"),
        "/lookalike": redirect("https://kringwijzer.nl.evil.example/feed", 307),
        "/plain": redirect("http://kringwijzer.nl/feed", 308),
        "/other-port": redirect("https://kringwijzer.nl:8443/feed"),
        "/loop": redirect("/loop"),
        "/big": body(big),
        "/big-unannounced": unannounced(big),
        "/cut": cut_off(feed, 1000),
        "/fine-unannounced": unannounced(feed),
    })
    good = hashlib.sha256(feed).hexdigest()
    # One hop of the Windows primitive: statuses as they came, no redirect followed.
    hops = [
        # (what, address, limit, status, the body's hash or the redirect's location)
        ("a plain fetch", f"{SITE}/feed", 65536, "complete", good),
        ("a body exactly at the limit", f"{SITE}/feed", len(feed), "complete", good),
        ("a body without a length", f"{SITE}/fine-unannounced", 65536, "complete", good),
        ("a redirect", f"{SITE}/off-host", 65536, "redirect", "https://other.example/feed"),
        ("a refused status", f"{SITE}/missing", 65536, "refused", None),
        ("a body one byte past the limit", f"{SITE}/feed", len(feed) - 1, "too_large", None),
        ("an announced length past the limit", f"{SITE}/big", 65536, "too_large", None),
        ("an unannounced body past the limit", f"{SITE}/big-unannounced", 65536, "too_large",
         None),
        ("a body cut off", f"{SITE}/cut", 65536, "failed", None),
        ("an http address", "http://kringwijzer.nl/feed", 65536, "failed", None),
    ]
    for what, address, limit, status, expected in hops:
        site.requests.clear()
        values = probe.run("fetch", address, limit)
        checks.check(values.get("status") == status, f"fetch, {what}: {values}, expected {status}")
        if status == "complete":
            checks.check(values.get("sha256") == expected, f"fetch, {what}: got {values}")
        if status == "redirect":
            checks.check(values.get("location") == expected and
                         site.requests == [(HOST, "/off-host")],
                         f"fetch, {what}: {values}, requests {site.requests}")
    # The portable site fetch over the primitive: redirects only on the site's host.
    cases = [
        # (what, address, the body's hash or None for a refusal)
        ("a redirect on the host", f"{SITE}/moved", good),
        ("two redirects on the host", f"{SITE}/moved-twice", good),
        ("a redirect off the host", f"{SITE}/off-host", None),
        ("a redirect to a look-alike host", f"{SITE}/lookalike", None),
        ("a redirect to http", f"{SITE}/plain", None),
        ("a redirect to another port", f"{SITE}/other-port", None),
        ("a redirect loop", f"{SITE}/loop", None),
        ("an address off the host", "https://other.example/feed", None),
    ]
    for what, address, expected in cases:
        site.requests.clear()
        values = probe.run("site-fetch", address, HOST, 65536)
        if expected is None:
            checks.check(values.get("status") != "complete" and "error" in values,
                         f"site fetch, {what}: not refused: {values}")
        else:
            checks.check(values.get("sha256") == expected, f"site fetch, {what}: got {values}")
        for host in ("other.example", "kringwijzer.nl.evil.example"):
            checks.check(site.requested(host) == [], f"site fetch, {what}: {host} was asked for "
                                                     f"{site.requested(host)}")


def folder_names(folder):
    return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def check_download(checks, wine, site, probe, keys, work):
    installer = secrets.token_bytes(200_000)
    digest = hashlib.sha256(installer).hexdigest()
    site.routes.update({
        "/setup.exe": body(installer),
        "/setup-moved.exe": redirect("/setup.exe"),
        "/setup-away.exe": redirect("https://other.example/setup.exe"),
        "/setup-cut.exe": cut_off(installer, 150_000),
        "/setup-long.exe": body(installer + b"more"),
    })
    folder = work / "updates"
    folder.mkdir()
    target = wine.windows_path(folder)
    cases = [
        # (what, path, size in the feed, hash in the feed, whether it is taken)
        ("the installer", "/setup.exe", len(installer), digest, True),
        ("through a redirect on the host", "/setup-moved.exe", len(installer), digest, True),
        ("a size one byte more than the file", "/setup.exe", len(installer) + 1, digest, False),
        ("a size one byte less than the file", "/setup.exe", len(installer) - 1, digest, False),
        ("another hash", "/setup.exe", len(installer), hashlib.sha256(b"x").hexdigest(), False),
        ("a download cut off", "/setup-cut.exe", len(installer), digest, False),
        ("more bytes than the feed says", "/setup-long.exe", len(installer), digest, False),
        ("a redirect off the host", "/setup-away.exe", len(installer), digest, False),
    ]
    for what, path, size, sha, taken in cases:
        # Left from an earlier run: both go before the download starts.
        (folder / (INSTALLER_NAME + ".partial")).write_bytes(b"half")
        (folder / INSTALLER_NAME).write_bytes(b"old")
        values = probe.run("download", f"{SITE}{path}", HOST, size, sha, target)
        names = folder_names(folder)
        if taken:
            checks.check("downloaded" in values, f"download, {what}: refused: {values}")
            checks.check(names == [INSTALLER_NAME], f"download, {what}: the folder holds {names}")
            checks.check((folder / INSTALLER_NAME).read_bytes() == installer,
                         f"download, {what}: the file is not the installer")
        else:
            checks.check("error" in values and "downloaded" not in values,
                         f"download, {what}: not refused: {values}")
            checks.check(names == [], f"download, {what}: left behind {names}")
        for name in names:
            (folder / name).unlink()

    # A full disk: the folder is a tmpfs of 64 KiB (in this test's own mount namespace).
    small = work / "full"
    small.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)], check=True)
    try:
        values = probe.run("download", f"{SITE}/setup.exe", HOST, len(installer), digest,
                           wine.windows_path(small))
        checks.check("error" in values, f"download, a full disk: not refused: {values}")
        checks.check(folder_names(small) == [], f"download, a full disk: left behind "
                                                f"{folder_names(small)}")
    finally:
        subprocess.run(["umount", str(small)], check=True)

    # A signed program takes only an installer by its own signer.
    signed_probe = keys.authenticode("signer", probe.exe, work / "signed_probe.exe")
    for what, signer, taken in (("by the program's signer", "signer", True),
                                ("by another signer", "stranger", False),
                                ("unsigned", None, False)):
        source = work / "installer.exe"
        source.write_bytes(probe.exe.read_bytes())  # a PE file that Authenticode can carry
        served = keys.authenticode(signer, source, work / "served.exe") if signer else source
        data = served.read_bytes()
        site.routes["/signed.exe"] = body(data)
        values = probe.run("download", f"{SITE}/signed.exe", HOST, len(data),
                           hashlib.sha256(data).hexdigest(), target, exe=signed_probe)
        names = folder_names(folder)
        if taken:
            checks.check("downloaded" in values and names == [INSTALLER_NAME],
                         f"download by a signed program, an installer {what}: {values}, {names}")
        else:
            checks.check("error" in values and names == [],
                         f"download by a signed program, an installer {what}: {values}, {names}")
        for name in names:
            (folder / name).unlink()


def check_signatures(checks, probe, keys, work):
    feed = b'{"format": 1, "version": "1.1.0"}'
    good = keys.sign("feed", feed)
    message = work / "message"
    signature = work / "signature"
    cases = [
        # (what, key, message, signature, expected: "valid", "invalid" or "error")
        ("a good signature", "feed", feed, good, "valid"),
        ("a changed message", "feed", feed + b" ", good, "invalid"),
        ("another key's signature", "feed", feed, keys.sign("other", feed), "invalid"),
        ("the signature checked with another key", "other", feed, good, "invalid"),
        ("a signature cut short", "feed", feed, good[:-3], "error"),
        ("no signature", "feed", feed, b"", "error"),
        ("a signature that is not DER", "feed", feed, secrets.token_bytes(64), "error"),
        ("a P-384 key", "p384", feed, keys.sign("p384", feed), "error"),
    ]
    for what, key, data, sig, expected in cases:
        message.write_bytes(data)
        signature.write_bytes(sig)
        values = probe.run("verify", keys.public_key(key), probe.wine.windows_path(message),
                           probe.wine.windows_path(signature))
        outcome = values.get("signature", "error" if "error" in values else "nothing")
        checks.check(outcome == expected, f"signature, {what}: {values}, expected {expected}")
    values = probe.run("sha256", probe.wine.windows_path(message))
    checks.check(values.get("sha256") == hashlib.sha256(message.read_bytes()).hexdigest(),
                 f"sha256: {values}")


def check_signers(checks, probe, keys, work):
    """Wine's WinVerifyTrust accepts a self-signed RSA code-signing certificate that no store
    trusts (it answers 0), and refuses one with an ECDSA key (TRUST_E_CERT_SIGNATURE): a refused
    chain can be shown only on Windows; the comparison of the signers can be shown here."""
    source = work / "plain.exe"
    source.write_bytes(probe.exe.read_bytes())
    signed = {name: keys.authenticode(name, source, work / f"{name}.exe")
              for name in ("signer", "stranger", "ec_signer")}
    again = keys.authenticode("signer", source, work / "signer-again.exe")
    tampered = work / "tampered.exe"
    data = bytearray(signed["signer"].read_bytes())
    data[len(data) // 3] ^= 0xFF
    tampered.write_bytes(bytes(data))
    values = probe.run("authenticode", probe.wine.windows_path(signed["signer"]))
    print(f"WinVerifyTrust of a self-signed RSA signature: {values.get('trust_result')}")
    checks.check(values.get("thumbprint") == keys.thumbprint("signer"),
                 f"the signer's thumbprint {values.get('thumbprint')} is not the certificate's "
                 f"{keys.thumbprint('signer')}")
    values = probe.run("authenticode", probe.wine.windows_path(source))
    checks.check(values.get("state") == "unsigned", f"an unsigned file reads as {values}")
    ec = probe.run("authenticode", probe.wine.windows_path(signed["ec_signer"]))
    print(f"WinVerifyTrust of a self-signed ECDSA signature: {ec.get('trust_result')} "
          f"({ec.get('state')})")
    cases = [
        # (what, running, installer, whether it may run)
        ("both unsigned", source, source, True),
        ("an unsigned program, a signed installer", source, signed["stranger"], True),
        ("the same signer", signed["signer"], again, True),
        ("another signer", signed["signer"], signed["stranger"], False),
        ("an unsigned installer", signed["signer"], source, False),
        ("the same signer, the installer changed after signing", signed["signer"], tampered,
         False),
        ("a program whose own signature the system refuses", signed["ec_signer"],
         signed["ec_signer"], ec.get("state") == "trusted"),
    ]
    for what, running, installer, allowed in cases:
        values = probe.run("same-signer", probe.wine.windows_path(running),
                           probe.wine.windows_path(installer))
        verdict = values.get("same_signer", "")
        checks.check((verdict == "yes") == allowed,
                     f"signer, {what}: {verdict!r} (installer {values.get('installer_state')} "
                     f"{values.get('installer_trust_result')})")


# --- The whole flow: the installed older app, the signed feed, the newer installer ---------------

FEED_PATH = "/app/updates.json"
INSTALLER_PATH = "/app/kringwijzer-setup.exe"
STRIP_CLASS = "KringwijzerUpdateStrip"
REPORT_PREFIX = "kringwijzer: updates: "
PRESERVED = "bewaard.txt"  # a file of the member's in the profile


def build_app(source, work, keys, config_path):
    """A Windows build of its own whose app.json carries the test's public key: the executable,
    the stand-in runtime, the older and the newer test installers. Outside the namespaces: the
    build restores the WebView2 SDK through dotnet."""
    config = json.loads(config_path.read_text(encoding="utf-8"))
    config["updates"] = {"feed": SITE + FEED_PATH, "public_key": keys.public_key("feed")}
    folder = work / "config"
    folder.mkdir()
    (folder / "app.json").write_text(json.dumps(config, indent=2), encoding="utf-8")
    # The paths app.json names, relative to it.
    (folder / "icons").symlink_to(source / "icons")
    (folder / "www").symlink_to(source / "www")
    build = work / "build"
    env = {k: v for k, v in os.environ.items() if not k.startswith("KW_SIGN_")}
    for command in (["cmake", "--preset", "windows", "-S", str(source), "-B", str(build),
                     f"-DKW_APP_CONFIG={folder / 'app.json'}", "-DKW_BUILD_WINDOWS_PROBE=OFF"],
                    ["cmake", "--build", str(build), "--target", "older_test_installer",
                     "newer_test_installer", "-j6"]):
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True)
        if result.returncode != 0:
            sys.exit(f"FAIL: {command}: {(result.stdout + result.stderr)[-3000:]}")
    return build


def envelope(keys, key, feed):
    """The published file: the feed's bytes and their signature, both in base64."""
    return json.dumps({"feed": base64.b64encode(feed).decode(),
                       "signature": base64.b64encode(keys.sign(key, feed)).decode()}).encode()


def feed_bytes(version, installer, published=1000, size=None, sha=None,
               address=SITE + INSTALLER_PATH):
    return json.dumps({
        "format": 1, "published": published, "version": version,
        "notes": "Een nieuwe versie met verbeteringen.",
        "windows": {"installer": address,
                    "size": len(installer) if size is None else size,
                    "sha256": sha or hashlib.sha256(installer).hexdigest()},
        "linux": {"download_page": SITE + "/app/download"},
    }).encode()


class Installed:
    """The app as the older test installer placed it, run against the stand-in."""

    def __init__(self, wine, checks, build, app, reader):
        self.wine, self.checks, self.app = wine, checks, app
        self.screen = Screen(wine, reader)
        olders = sorted((build / "tests" / "installer").glob(f"{app['package_name']}-*-setup.exe"))
        newers = sorted((build / "tests" / "installer-newer").glob(
            f"{app['package_name']}-*-setup.exe"))
        self.older = require(olders[0] if olders else build / "missing-older-installer")
        self.newer = require(newers[0] if newers else build / "missing-newer-installer")
        self.older_version = self.older.name[len(app["package_name"]) + 1:-len("-setup.exe")]
        self.newer_version = self.newer.name[len(app["package_name"]) + 1:-len("-setup.exe")]
        user = wine.user_folder()
        product = app["product_name"]
        self.folder = user / "AppData" / "Local" / "Programs" / product
        self.exe = (f"C:\\users\\{wine.env['USER']}\\AppData\\Local\\Programs\\{product}\\"
                    "kringwijzer.exe")
        self.profile = user / "AppData" / "Local" / app["identifier"]
        self.key = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                    app["identifier"])
        self.process = None
        self.log = None

    def install_older(self):
        status = self.wine.run(["wine", str(self.older), "/S"], check=False,
                               timeout=180).returncode
        if status != 0:
            sys.exit(f"FAIL: the older installer ended with {status}")

    def version(self):
        result = self.wine.run(["wine", "reg", "query", self.key, "/v", "DisplayVersion"],
                               check=False)
        for line in result.stdout.decode(errors="replace").splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[0] == "DisplayVersion":
                return parts[2]
        return None

    def files(self):
        return sorted(p.name for p in self.folder.iterdir()) if self.folder.is_dir() else []

    def start(self, scenario_text=""):
        scenario = self.wine.root / f"scenario-{time.monotonic_ns()}.txt"
        scenario.write_text("# the window stays open until it is closed\n" + scenario_text)
        self.scenario = scenario
        self.log = self.wine.root / f"app-{time.monotonic_ns()}.log"
        self.wine.env["KW_STANDIN_LOG"] = self.wine.windows_path(self.log)
        self.wine.env["KW_STANDIN_SCENARIO"] = self.wine.windows_path(scenario)
        self.process = self.wine.start(["wine", self.exe])

    def log_text(self):
        return self.log.read_text(errors="replace") if self.log and self.log.exists() else ""

    def stderr(self):
        """What the app wrote to standard error so far (read without moving its offset)."""
        return os.pread(self.process.output_files[1].fileno(), 1 << 20, 0).decode(
            errors="replace")

    def reports(self):
        return [line for line in self.stderr().splitlines() if line.startswith(REPORT_PREFIX)]

    def app_window(self):
        return next((w for w in self.screen.windows() if w.kind == "KringwijzerShellWindow"),
                    None)

    def strip(self):
        """The strip's control and its buttons, or None while there is none."""
        window = self.app_window()
        if window is None:
            return None
        strip = next((c for c in window.controls if c["class"] == STRIP_CLASS), None)
        if strip is None:
            return None
        # The window's only buttons are the strip's (the page has no windows of its own).
        buttons = [c for c in window.controls if c["class"] == "Button"]
        return strip, buttons, window

    def close(self, what):
        window = self.app_window()
        if window is not None:
            self.screen.close(window)
        status, _, stderr = self.wine.finish(self.process, timeout=60)
        log = self.log_text()
        self.checks.check(status == 0 and "end good" in log,
                          f"{what}: the app ended with {status}, stand-in log ends "
                          f"{log[-600:]!r}, {stderr[-600:]}")


def check_flow(checks, wine, site, keys, build, app, reader):
    """The older app, installed, checks once its first page has loaded. Each bad input leaves
    the installed version as it was, shows no strip and says so in one line; a good feed with a
    real newer installer shows the strip, and "Nu bijwerken" ends with the newer version installed
    and started, the profile kept."""
    installed = Installed(wine, checks, build, app, reader)
    installed.install_older()
    before = installed.files()
    checks.check(installed.version() == installed.older_version,
                 f"the older version is not installed: {installed.version()}")
    installer = installed.newer.read_bytes()
    updates = installed.profile / "updates"
    state_file = installed.profile / "update-check"
    newer = installed.newer_version
    big_feed = b" " * (2 << 20)

    def signed(feed, key="feed"):
        return body(envelope(keys, key, feed))

    cases = [
        # (what, the feed's route, the installer's route, the state file before, or None)
        ("no signature", body(json.dumps({"feed": base64.b64encode(
            feed_bytes(newer, installer)).decode()}).encode()), body(installer), None),
        ("a wrong signature", body(json.dumps({
            "feed": base64.b64encode(feed_bytes(newer, installer)).decode(),
            "signature": base64.b64encode(keys.sign("feed", b"another feed")).decode()}).encode()),
         body(installer), None),
        ("a feed signed by another key", signed(feed_bytes(newer, installer), "other"),
         body(installer), None),
        ("malformed JSON", body(b'{"feed": "not base64'), body(installer), None),
        ("an equal version", signed(feed_bytes(app["version"], installer)), body(installer),
         None),
        ("an older version", signed(feed_bytes("0.9.5", installer)), body(installer), None),
        ("an installer of another size", signed(feed_bytes(newer, installer,
                                                           size=len(installer) + 1)),
         body(installer), None),
        ("an installer of another hash", signed(feed_bytes(newer, installer,
                                                           sha=hashlib.sha256(b"x").hexdigest())),
         body(installer), None),
        ("an installer off the site's host", signed(feed_bytes(
            newer, installer, address="https://other.example/app/kringwijzer-setup.exe")),
         body(installer), None),
        ("a redirect off the site's host", signed(feed_bytes(newer, installer)),
         redirect("https://other.example/app/kringwijzer-setup.exe"), None),
        ("a download cut off", signed(feed_bytes(newer, installer)),
         cut_off(installer, len(installer) // 2), None),
        ("a feed larger than any real one", body(big_feed), body(installer), None),
        ("an installer larger than any real one", signed(feed_bytes(newer, installer,
                                                                    size=600 << 20)),
         body(installer), None),
        ("an old feed replayed", signed(feed_bytes(newer, installer, published=1000)),
         body(installer), "kringwijzer-updates 1\nnewest-feed 2000\n"),
        ("a full disk", signed(feed_bytes(newer, installer)), body(installer), "full"),
    ]
    for what, feed_route, installer_route, state in cases:
        site.routes[FEED_PATH] = feed_route
        site.routes[INSTALLER_PATH] = installer_route
        site.routes["/app/kringwijzer-setup-moved.exe"] = installer_route
        state_file.unlink(missing_ok=True)
        full = None
        if state == "full":
            updates.mkdir(parents=True, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", str(updates)],
                           check=True)
            full = updates
        elif state is not None:
            state_file.parent.mkdir(parents=True, exist_ok=True)
            state_file.write_text(state)
        site.requests.clear()
        installed.start()
        try:
            came = wait_for(lambda: installed.reports(), timeout=60)
            checks.check(came and len(installed.reports()) == 1,
                         f"flow, {what}: reports {installed.reports()}, stderr "
                         f"{installed.stderr()[-800:]!r}")
            print(f"flow, {what}: {came[0] if came else 'nothing'}", flush=True)
            checks.check(installed.strip() is None, f"flow, {what}: a strip is shown")
            leftovers = sorted(p.name for p in updates.iterdir()) if updates.is_dir() else []
            checks.check(leftovers == [], f"flow, {what}: left in the profile: {leftovers}")
        finally:
            installed.close(what)
            if full is not None:
                subprocess.run(["umount", str(full)], check=True)
        checks.check(installed.version() == installed.older_version and
                     installed.files() == before,
                     f"flow, {what}: the installed version is {installed.version()}, files "
                     f"{installed.files()}")
        checks.check(site.requested("other.example") == [],
                     f"flow, {what}: other.example was asked for {site.requested('other.example')}")

    # The good feed: a real newer installer, through a redirect on the site. "Nu bijwerken"
    # while a download runs asks first: "Wachten" keeps the app as it is, "Afsluiten" updates.
    site.routes[FEED_PATH] = signed(feed_bytes(newer, installer,
                                               address=SITE + "/app/kringwijzer-setup-moved.exe"))
    site.routes["/app/kringwijzer-setup-moved.exe"] = redirect(INSTALLER_PATH)
    site.routes[INSTALLER_PATH] = body(installer)
    (installed.profile / PRESERVED).write_text("van het lid\n")
    text = f"Er is een nieuwe versie van {app['product_name']} ({newer})."
    download = "download-held https://kringwijzer.nl/groot.zip %DOWNLOADS%\\groot.zip\n"

    def offered(what, more=""):
        """Starts the app, the scenario's steps `more` after the strip's; the strip's buttons,
        once the strip is checked, or None."""
        state_file.unlink(missing_ok=True)
        installed.start(f"window-text {text}\n" + more)
        shown = wait_for(installed.strip, timeout=90)
        if not checks.check(shown, f"flow, {what}: no strip; stderr "
                                   f"{installed.stderr()[-800:]!r}"):
            installed.close(what)
            return None
        strip, buttons, _ = shown
        checks.check(strip["text"] == text and strip["visible"],
                     f"flow, {what}: the strip reads {strip['text']!r}")
        checks.check([b["text"] for b in buttons] == ["Nu bijwerken", "Later"] and
                     all(b["visible"] and b["enabled"] for b in buttons),
                     f"flow, {what}: the strip's buttons {buttons}")
        line = wait_for(lambda: next((l for l in installed.log_text().splitlines()
                                      if "window-text shown" in l), None), timeout=30)
        checks.check(line and "top=0 left=0 full-width=1 on-top=1" in line,
                     f"flow, {what}: the strip is not across the top: {line!r}")
        checks.check((updates / "setup.exe").is_file() and
                     (updates / "setup.exe").read_bytes() == installer,
                     f"flow, {what}: the checked installer is not in the profile")
        checks.check(installed.reports() == [], f"flow, {what}: {installed.reports()}")
        if more:
            checks.check(wait_for(lambda: "step-done 3" in installed.log_text(), timeout=30),
                         f"flow, {what}: the download did not start")
        return buttons

    def press(buttons, text):
        installed.screen.wine.run(["wine", str(reader), "click",
                                   next(b["handle"] for b in buttons if b["text"] == text)])

    what = "Later"
    buttons = offered(what)
    if buttons:
        press(buttons, "Later")
        gone = wait_for(lambda: installed.strip() is None, timeout=30)
        checks.check(gone and installed.process.poll() is None,
                     f"flow, {what}: the strip stayed, or the app went")
        saved = wait_for(lambda: state_file.is_file() and "later " in state_file.read_text(),
                         timeout=30)
        checks.check(saved, f"flow, {what}: the answer is not kept in the profile")
        installed.close(what)
        checks.check(installed.version() == installed.older_version and
                     installed.files() == before,
                     f"flow, {what}: the installed version is {installed.version()}")
    what = "Nu bijwerken, Wachten"
    buttons = offered(what, download + "dialog-press Wachten\ndownload-end completed\n")
    if buttons:
        press(buttons, "Nu bijwerken")
        kept = wait_for(lambda: installed.reports(), timeout=30)
        checks.check(kept and "kept open" in kept[0], f"flow, {what}: reports {kept}")
        checks.check(wait_for(lambda: "step-done 5" in installed.log_text(), timeout=30) and
                     installed.process.poll() is None and installed.strip() is None,
                     f"flow, {what}: the app did not stay as it was")
        installed.close(what)
        checks.check(installed.version() == installed.older_version and
                     installed.files() == before,
                     f"flow, {what}: the installed version is {installed.version()}")
    what = "Nu bijwerken, Afsluiten"
    buttons = offered(what, download + "dialog-press Afsluiten\n")
    if not buttons:
        return
    first = installed.process
    window = installed.app_window()
    # The app the installer starts again inherits the scenario's path: for it, nothing to wait for.
    installed.scenario.write_text("# the window stays open until it is closed\n")
    press(buttons, "Nu bijwerken")
    status, _, stderr = wine.finish(first, timeout=60)
    checks.check(status == 0, f"flow, Nu bijwerken: the app ended with {status}: {stderr[-600:]}")
    checks.check('pressed "Afsluiten"' in installed.log_text() and
                 installed.log_text().count("end good") == 1,
                 f"flow, Nu bijwerken: the download question was not asked, or the app did not "
                 f"end well: {installed.log_text()[-600:]!r}")
    updated = wait_for(lambda: installed.version() == newer, timeout=120, interval=1)
    checks.check(updated, f"flow, Nu bijwerken: the installed version is {installed.version()}")
    again = wait_for(lambda: (w := installed.app_window()) is not None and
                     w.handle != window.handle and w, timeout=120, interval=1)
    checks.check(again, "flow, Nu bijwerken: the app did not start again")
    files = installed.files()
    checks.check("LEESMIJ.txt" not in files and "kringwijzer.exe" in files and
                 "WebView2Loader.dll" in files,
                 f"flow, Nu bijwerken: the program folder holds {files}")
    checks.check((installed.profile / PRESERVED).is_file() and state_file.is_file(),
                 "flow, Nu bijwerken: the profile was not kept")
    if again:
        installed.screen.close(again)
        gone = wait_for(lambda: installed.app_window() is None, timeout=60)
        checks.check(gone, "flow, Nu bijwerken: the started app did not close")
        ended = wait_for(lambda: installed.log_text().count("end good") == 2, timeout=30)
        checks.check(ended, f"flow, Nu bijwerken: the stand-in log of both runs ends "
                            f"{installed.log_text()[-600:]!r}")


def flow_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--config", type=Path, required=True)
    args = parser.parse_args()
    args.app = json.loads(args.config.read_text(encoding="utf-8"))
    return args


def main():
    args = flow_arguments()
    if os.environ.get("KW_UPDATE_SITE_ISOLATED") != "1":
        # Outside the namespaces: the keys and the app's own build, then the rest inside.
        work = Path(tempfile.mkdtemp(prefix="kw-updates-"))
        try:
            (work / "keys").mkdir()
            keys = Keys(work / "keys")
            build_app(args.source_dir.resolve(), work, keys, args.config)
            os.environ["KW_UPDATES_WORK"] = str(work)
            update_site.isolate()
        finally:
            shutil.rmtree(work, ignore_errors=True)
    work = Path(os.environ["KW_UPDATES_WORK"])
    keys = Keys(work / "keys", make=False)
    probe_exe = require(args.build_dir / "bin" / "kw_updates_probe.exe")
    reader = require(args.build_dir / "tests" / "windows" / "kw_window_reader.exe")
    checks = Checks()
    site = update_site.Site()
    try:
        with Wine(display=False) as wine:
            probe = Probe(wine, probe_exe)
            check_signatures(checks, probe, keys, work)
            check_fetch(checks, site, probe)
            check_download(checks, wine, site, probe, keys, work)
            check_signers(checks, probe, keys, work)
        with Wine() as wine:
            check_flow(checks, wine, site, keys, work / "build", args.app, reader)
    finally:
        site.close()
    checks.finish("windows updates")


if __name__ == "__main__":
    main()
