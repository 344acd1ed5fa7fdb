#!/usr/bin/python3
"""Signing the Windows files, with a throwaway code-signing certificate made here by openssl (its
PKCS#12 password random, in a file) and a local RFC 3161 timestamp server, all in a temporary
folder whose path has spaces:

1. a separate build of the executable and the installer, signed: osslsigncode verify accepts the
   executable, the installer and the uninstaller that the installer writes under Wine, each
   signed by the test's certificate alone and timestamped by the test's server; the signed
   installer and uninstaller still run;
2. a signature that fails (a wrong password, a timestamp server that refuses) fails the build
   and leaves no file behind: neither the installer, whichever of its two signatures fails,
   nor, when its signature fails, the executable;
3. without a certificate the build says once that it is unsigned, and the default Windows
   build's executable carries no signature."""
import argparse
import http.server
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from winetest import Checks, Wine  # noqa: E402

UNSIGNED_MESSAGE = "The Windows files are built unsigned"
SIGNING_MESSAGE = "Signing the Windows files with"


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--build-dir", type=Path, required=True,
                        help="the default Windows build, which is unsigned")
    parser.add_argument("--config", type=Path, required=True)
    return parser.parse_args()


def run(command, env=None, check=True):
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True)
    if check and result.returncode != 0:
        sys.exit(f"FAIL: {command} ended with {result.returncode}: "
                 f"{(result.stdout + result.stderr)[-3000:]}")
    return result


class Certificates:
    """A self-signed code-signing certificate in a PKCS#12 file with a random password, and a
    timestamp authority's key and certificate with the openssl configuration that serves it."""

    def __init__(self, folder):
        folder.mkdir()
        self.folder = folder
        self.subject = f"Kringwijzer test {secrets.token_hex(6)}"
        self.key, self.cert = folder / "code key.pem", folder / "code cert.pem"
        self.make(self.key, self.cert, self.subject, "codeSigning")
        self.password_file = folder / "pkcs12 password"
        self.password_file.write_text(secrets.token_urlsafe(24))
        self.pkcs12 = folder / "code signing.p12"
        run(["openssl", "pkcs12", "-export", "-inkey", str(self.key), "-in", str(self.cert),
             "-out", str(self.pkcs12), "-passout", f"file:{self.password_file}"])
        self.tsa_key, self.tsa_cert = folder / "tsa key.pem", folder / "tsa cert.pem"
        self.make(self.tsa_key, self.tsa_cert, "Kringwijzer test timestamps",
                  "critical,timeStamping")
        (folder / "tsa serial").write_text("01\n")
        self.tsa_config = folder / "tsa.cnf"
        self.tsa_config.write_text(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder / "tsa serial"}
signer_cert = {self.tsa_cert}
certs = {self.tsa_cert}
signer_key = {self.tsa_key}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")

    @staticmethod
    def make(key, cert, subject, usage):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-keyout", str(key), "-out", str(cert), "-subj", f"/CN={subject}",
             "-addext", f"extendedKeyUsage={usage}",
             "-addext", "keyUsage=critical,digitalSignature"])


def timestamp_server(certificates):
    """An RFC 3161 timestamp server on the loopback address, answering through openssl ts."""
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if server.refuse_after is not None and server.answered >= server.refuse_after:
                self.send_error(503)
                return
            with lock, tempfile.TemporaryDirectory() as folder:
                query_file, reply_file = Path(folder) / "query", Path(folder) / "reply"
                query_file.write_bytes(query)
                made = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", str(certificates.tsa_config),
                     "-queryfile", str(query_file), "-out", str(reply_file)],
                    stdin=subprocess.DEVNULL, capture_output=True)
                reply = reply_file.read_bytes() if made.returncode == 0 else b""
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            server.answered += 1

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.answered, server.refuse_after = 0, None
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def verify(file, certificates):
    """(accepted, what osslsigncode said): the signature verified against the test's
    certificate alone, its timestamp against the test's server's certificate."""
    result = run(["osslsigncode", "verify", "-CAfile", str(certificates.cert),
                  "-TSA-CAfile", str(certificates.tsa_cert), "-in", str(file)], check=False)
    said = result.stdout + result.stderr
    return result.returncode == 0 and "Signature verification: ok" in said, said


def signers(file, folder):
    """The certificates (PEM) that the file's signature carries, outside its timestamp."""
    signature = folder / f"{file.name}.signature.pem"
    run(["osslsigncode", "extract-signature", "-pem", "-in", str(file), "-out", str(signature)])
    text = run(["openssl", "pkcs7", "-in", str(signature), "-print_certs"]).stdout
    blocks = text.split("-----BEGIN CERTIFICATE-----")[1:]
    return ["-----BEGIN CERTIFICATE-----" + b.split("-----END CERTIFICATE-----")[0] +
            "-----END CERTIFICATE-----" for b in blocks]


def check_signed(checks, what, file, certificates, folder):
    if not checks.check(file.is_file(), f"{what}: {file} was not built"):
        return
    accepted, said = verify(file, certificates)
    if not checks.check(accepted, f"{what}: osslsigncode verify did not accept it: "
                                  f"{said[-2000:]}"):
        return
    checks.check("Timestamp Server Signature verification: ok" in said,
                 f"{what}: no timestamp of the test's server verified: {said[-2000:]}")
    ours = certificates.cert.read_text().strip()
    carried = [c.strip() for c in signers(file, folder)]
    checks.check(carried == [ours], f"{what}: signed with {len(carried)} certificates, "
                                    f"not the test's alone: {carried}")
    checks.check(f"Subject: /CN={certificates.subject}" in said,
                 f"{what}: the signer is not /CN={certificates.subject}")


def signing_environment(certificates, timestamp_url):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KW_SIGN_")}
    if certificates is not None:
        env.update(KW_SIGN_PKCS12=str(certificates.pkcs12),
                   KW_SIGN_PASSWORD_FILE=str(certificates.password_file),
                   KW_SIGN_TIMESTAMP_URL=timestamp_url)
    env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1"
    return env


def configure(source, build, env):
    # Only the executable and the installers: no probe, no stand-in runtime.
    return run(["cmake", "--preset", "windows", "-S", str(source), "-B", str(build),
                "-DKW_BUILD_WINDOWS_PROBE=OFF", "-DKW_BUILD_WEBVIEW2_STANDIN=OFF"], env=env,
               check=False)


def build(folder, env, check=True):
    return run(["cmake", "--build", str(folder), "--target", "installer", "-j6"], env=env,
               check=check)


def installed_uninstaller(checks, installer, certificates, folder, app):
    """The signed installer run silently under Wine; the uninstaller it wrote is verified, and
    run."""
    with Wine(display=False) as wine:
        status = wine.run(["wine", str(installer), "/S"], check=False, timeout=180).returncode
        checks.check(status == 0, f"signed installer under Wine: exit code {status}")
        program = wine.user_folder() / "AppData" / "Local" / "Programs" / app["product_name"]
        uninstaller = program / "uninstall.exe"
        check_signed(checks, "the uninstaller the installer wrote", uninstaller, certificates,
                     folder)
        checks.check(verify(program / "kringwijzer.exe", certificates)[0],
                     "the installed executable's signature is not accepted")
        windows_folder = (f"C:\\users\\{wine.env['USER']}\\AppData\\Local\\Programs\\"
                          f"{app['product_name']}")
        status = wine.run(["wine", str(uninstaller), "/S", f"_?={windows_folder}"], check=False,
                          timeout=180).returncode
        checks.check(status == 0 and not (program / "kringwijzer.exe").exists(),
                     f"signed uninstaller under Wine: exit code {status}, the program "
                     f"{'stayed' if (program / 'kringwijzer.exe').exists() else 'went'}")


def failing_signatures(checks, folder, env, certificates, server, exe, installer):
    """A signature that fails, at each of the three signing steps: the build fails, says so, and
    leaves neither the file it could not sign nor a half-signed one."""
    password = certificates.password_file.read_text()

    def timestamps_refused_after_uninstaller():
        server.refuse_after = server.answered + 1  # the uninstaller's is the first of two

    def wrong_password():
        server.refuse_after = None
        certificates.password_file.write_text("not the password")

    cases = [
        # what fails, how, the files removed to have them built again, that must be absent after
        ("the installer's own", timestamps_refused_after_uninstaller, [installer], [installer]),
        ("the uninstaller's", wrong_password, [installer], [installer]),
        ("the executable's", wrong_password, [exe, installer], [exe, installer]),
    ]
    for what, make_it_fail, removed, absent in cases:
        make_it_fail()
        for file in removed:
            file.unlink(missing_ok=True)
        result = build(folder, env, check=False)
        said = result.stdout + result.stderr
        checks.check(result.returncode != 0, f"{what} signature failing: the build succeeded")
        checks.check("failed (osslsigncode failed); the file was removed" in said,
                     f"{what} signature failing: the build did not say so: {said[-1500:]}")
        left = [f.name for f in absent if f.exists()]
        left += [f.name for d in (exe.parent, installer.parent) for f in d.glob("*.signing")]
        checks.check(not left, f"{what} signature failing: left behind {left}")
    server.refuse_after = None
    certificates.password_file.write_text(password)


def main():
    args = arguments()
    app = json.loads(args.config.read_text(encoding="utf-8"))
    checks = Checks()
    started = time.monotonic()

    def phase(name):
        print(f"{time.monotonic() - started:6.1f} s: {name}", flush=True)

    for tool in ("openssl", "osslsigncode", "cmake"):
        if shutil.which(tool) is None:
            sys.exit(f"FAIL: {tool} is missing (scripts/install-deps.sh test windows)")
    root = Path(tempfile.mkdtemp(prefix="kw signing "))
    try:
        certificates = Certificates(root / "test certificate")
        server = timestamp_server(certificates)
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        env = signing_environment(certificates, url)
        signed = root / "signed build"

        phase("the signed build")
        configured = configure(args.source_dir, signed, env)
        said = configured.stdout + configured.stderr
        if not checks.check(configured.returncode == 0, f"signed configure failed: {said}"):
            checks.finish("signing")
        checks.check(SIGNING_MESSAGE in said and UNSIGNED_MESSAGE not in said,
                     f"the signed configure does not say it signs: {said[-1500:]}")
        password = certificates.password_file.read_text()
        built = build(signed, env)
        checks.check(password not in said + built.stdout + built.stderr,
                     "the password appears in the build's output")
        checks.check(password not in (signed / "CMakeCache.txt").read_text() and
                     password not in (signed / "build.ninja").read_text(),
                     "the password is in the build's files")
        exe = signed / "bin" / "kringwijzer.exe"
        installer = signed / "installer" / f"{app['package_name']}-{app['version']}-setup.exe"
        check_signed(checks, "the executable", exe, certificates, root)
        check_signed(checks, "the installer", installer, certificates, root)
        checks.check(server.answered >= 3, f"the timestamp server answered {server.answered} "
                                           "times, fewer than the three files")

        phase("the uninstaller the signed installer writes, under Wine")
        installed_uninstaller(checks, installer, certificates, root, app)

        phase("failing signatures")
        failing_signatures(checks, signed, env, certificates, server, exe, installer)

        phase("unsigned")
        configured = configure(args.source_dir, root / "unsigned build",
                               signing_environment(None, ""))
        said = configured.stdout + configured.stderr
        checks.check(configured.returncode == 0 and said.count(UNSIGNED_MESSAGE) == 1 and
                     SIGNING_MESSAGE not in said,
                     f"the unsigned configure does not say once that it is unsigned: "
                     f"{said[-1500:]}")
        cache = args.build_dir / "CMakeCache.txt"
        default_exe = args.build_dir / "bin" / "kringwijzer.exe"
        if cache.is_file() and "KW_SIGN_PKCS12:FILEPATH=\n" in cache.read_text():
            accepted, said = verify(default_exe, certificates)
            checks.check(default_exe.is_file() and not accepted and
                         "No signature found" in said,
                         f"the unsigned default build's executable: {said[-800:]}")
        else:
            checks.check(False, f"{args.build_dir} is not an unsigned Windows build")
        server.shutdown()
        phase("done")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    checks.finish("signing")


if __name__ == "__main__":
    main()
