#!/usr/bin/python3
"""Checks the Debian package: contents, desktop entry and metainfo, then installs it with apt-get,
starts the installed program from its desktop entry under Xvfb, and removes it again."""
import glob
import os
import shlex
import subprocess
import sys
import tempfile
import time

package_dir, identifier, package_name, product_name = sys.argv[1:5]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


debs = glob.glob(os.path.join(package_dir, f"{package_name}_*.deb"))
if len(debs) != 1:
    sys.exit(f"expected one {package_name}_*.deb in {package_dir}, found {debs}")
deb = os.path.abspath(debs[0])  # apt-get takes a local file only as a path

# Contents.
listing = run("dpkg-deb", "--contents", deb).stdout
files = {line.split()[-1].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
expected = {
    f"/usr/bin/{package_name}",
    "/usr/lib/kringwijzer/web-extensions/kringwijzer-guard.so",
    f"/usr/share/applications/{identifier}.desktop",
    f"/usr/share/metainfo/{identifier}.metainfo.xml",
    f"/usr/share/icons/hicolor/scalable/apps/{identifier}.svg",
} | {f"/usr/share/icons/hicolor/{s}x{s}/apps/{identifier}.png" for s in (16, 24, 32, 48, 64, 128, 256)}
check(files == expected, f"package files differ: extra {sorted(files - expected)}, missing {sorted(expected - files)}")
depends = run("dpkg-deb", "--field", deb, "Depends").stdout
# The engine checks spelling through enchant (its hunspell provider is in libenchant-2-2), with
# the Dutch dictionary that text fields always get; the update check fetches with libsoup and
# verifies with libcrypto.
for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "glib-networking", "bubblewrap",
               "xdg-dbus-proxy", "libenchant-2-2", "hunspell-nl", "libssl3", "libsoup-3.0-0"):
    check(needed in depends, f"Depends lacks {needed}: {depends}")

with tempfile.TemporaryDirectory() as root:
    run("dpkg-deb", "-x", deb, root)
    desktop = os.path.join(root, f"usr/share/applications/{identifier}.desktop")
    result = run("desktop-file-validate", desktop)
    check(result.returncode == 0 and not result.stdout.strip(), f"desktop-file-validate: {result.stdout}{result.stderr}")
    metainfo = os.path.join(root, f"usr/share/metainfo/{identifier}.metainfo.xml")
    result = run("appstreamcli", "validate", "--no-net", "--explain", metainfo)
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")
    entry = dict(line.split("=", 1) for line in open(desktop) if "=" in line)
    check(entry.get("Name", "").strip() == product_name, f"desktop Name {entry.get('Name')!r}")
    check(entry.get("Icon", "").strip() == identifier, f"desktop Icon {entry.get('Icon')!r}")
    check(entry.get("StartupWMClass", "").strip() == product_name, f"StartupWMClass {entry.get('StartupWMClass')!r}")

# A real install, a start from the desktop entry's command, and a removal.
if run("dpkg-query", "-W", package_name).returncode == 0:
    sys.exit(f"{package_name} is already installed on this machine; not touching it")
result = run("apt-get", "install", "-y", "-qq", "--no-install-recommends", deb,
             env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
if result.returncode != 0:
    sys.exit(f"apt-get install failed: {result.stdout}{result.stderr}")
try:
    exec_line = next(line.split("=", 1)[1].strip() for line in
                     open(f"/usr/share/applications/{identifier}.desktop") if line.startswith("Exec="))
    with tempfile.TemporaryDirectory() as home:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp",
                                 "-noreset"],  # no start-over between clients
                                stdout=subprocess.PIPE, text=True)
        display = ":" + xvfb.stdout.readline().strip()
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "DISPLAY": display}
        app = subprocess.Popen(shlex.split(exec_line), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found = b""
        for _ in range(60):
            time.sleep(0.5)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", identifier],
                                   capture_output=True, env=env).stdout.strip() or \
                    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", product_name],
                                   capture_output=True, env=env).stdout.strip()
            if found or app.poll() is not None:
                break
        check(bool(found), "the installed program opened no window")
        if found:
            window = found.split()[0].decode()
            wm_class = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True, env=env).stdout
            check(f'"{product_name}"' in wm_class, f"WM_CLASS does not name {product_name}: {wm_class}")
        app.terminate()
        output = app.communicate(timeout=10)[0]
        check("not found" not in output, f"program output: {output}")
        xvfb.terminate()
        xvfb.wait()
finally:
    result = run("apt-get", "purge", "-y", "-qq", package_name, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    check(result.returncode == 0, f"apt-get purge: {result.stdout}{result.stderr}")
    left = [path for path in expected if os.path.exists(path)] + \
           [d for d in ("/usr/lib/kringwijzer",) if os.path.exists(d)]
    check(not left, f"left behind after removal: {left}")

print(f"{len(failures)} failed" if failures else "package checks passed")
sys.exit(1 if failures else 0)
