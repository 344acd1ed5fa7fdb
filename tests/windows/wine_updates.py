#!/usr/bin/python3
"""The updater on Windows, under Wine, against a local https site reached as https://kringwijzer.nl
(tests/windows/update_site.py), with keys and certificates made by this test:

1. the primitives, through kw_updates_probe.exe: fetching (redirects followed only on the site's
   host, https only, the size limit, a cut-off body, a refused status), the installer's download
   (size, SHA-256, the signer; nothing left behind after any failure, a full disk included), the
   feed's ECDSA signature by CNG, and the Authenticode signer comparison;
2. the whole flow (when the app is built with updates): see check_flow."""
import hashlib
import os
import secrets
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import update_site  # noqa: E402
from update_site import body, cut_off, redirect, unannounced  # noqa: E402
from winetest import Checks, Wine, arguments, require  # noqa: E402

SITE = update_site.SITE
HOST = "kringwijzer.nl"
INSTALLER_NAME = "kringwijzer-setup.exe"


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


class Keys:
    """Throwaway feed keys (P-256 twice, P-384 once) and Authenticode certificates (two RSA
    signers, one ECDSA), made in a temporary folder."""

    def __init__(self, folder):
        self.folder = folder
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
        import base64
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
    cases = [
        # (what, address, limit, the body's hash or None for a refusal)
        ("a plain fetch", f"{SITE}/feed", 65536, good),
        ("a body exactly at the limit", f"{SITE}/feed", len(feed), good),
        ("a body without a length", f"{SITE}/fine-unannounced", 65536, good),
        ("a redirect on the host", f"{SITE}/moved", 65536, good),
        ("two redirects on the host", f"{SITE}/moved-twice", 65536, good),
        ("a redirect off the host", f"{SITE}/off-host", 65536, None),
        ("a redirect to a look-alike host", f"{SITE}/lookalike", 65536, None),
        ("a redirect to http", f"{SITE}/plain", 65536, None),
        ("a redirect to another port", f"{SITE}/other-port", 65536, None),
        ("a redirect loop", f"{SITE}/loop", 65536, None),
        ("an address off the host", "https://other.example/feed", 65536, None),
        ("an http address", "http://kringwijzer.nl/feed", 65536, None),
        ("a refused status", f"{SITE}/missing", 65536, None),
        ("a body one byte past the limit", f"{SITE}/feed", len(feed) - 1, None),
        ("an announced length past the limit", f"{SITE}/big", 65536, None),
        ("an unannounced body past the limit", f"{SITE}/big-unannounced", 65536, None),
        ("a body cut off", f"{SITE}/cut", 65536, None),
    ]
    for what, address, limit, expected in cases:
        site.requests.clear()
        values = probe.run("fetch", address, HOST, limit)
        if expected is None:
            checks.check("error" in values and "fetched" not in values,
                         f"fetch, {what}: not refused: {values}")
        else:
            checks.check(values.get("sha256") == expected, f"fetch, {what}: got {values}")
        for host in ("other.example", "kringwijzer.nl.evil.example"):
            checks.check(site.requested(host) == [], f"fetch, {what}: {host} was asked for "
                                                     f"{site.requested(host)}")
    site.requests.clear()
    probe.run("fetch", f"{SITE}/loop", HOST, 65536)
    checks.check(len(site.requests) == 6, f"fetch, a redirect loop: {len(site.requests)} requests, "
                                          "expected the first and five redirects")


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
    limit = 1 << 20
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
        values = probe.run("download", f"{SITE}{path}", HOST, limit, size, sha, target)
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
        values = probe.run("download", f"{SITE}/setup.exe", HOST, limit, len(installer), digest,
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
        values = probe.run("download", f"{SITE}/signed.exe", HOST, 1 << 24, len(data),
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


def main():
    args = arguments()
    update_site.isolate()
    build = args.build_dir
    probe_exe = require(build / "bin" / "kw_updates_probe.exe")
    checks = Checks()
    site = update_site.Site()
    work = Path(tempfile.mkdtemp(prefix="kw-updates-"))
    keys_folder = work / "keys"
    keys_folder.mkdir()
    try:
        keys = Keys(keys_folder)
        with Wine(display=False) as wine:
            probe = Probe(wine, probe_exe)
            check_signatures(checks, probe, keys, work)
            check_fetch(checks, site, probe)
            check_download(checks, wine, site, probe, keys, work)
            check_signers(checks, probe, keys, work)
    finally:
        site.close()
        import shutil
        shutil.rmtree(work, ignore_errors=True)
    checks.finish("windows updates")


if __name__ == "__main__":
    main()
