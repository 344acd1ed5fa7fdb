#!/usr/bin/python3
"""Pieces of the Windows backend that need no web view, under Wine, through the probe built from
its sources.

The event loop's end: a task of the loop that fails ends the process with the loop's status, 101.

Host names: which conversion the Windows build picks: IdnToAscii (IDNA 2003)
while the system has no icu.dll (Wine has none), the system's ICU through its UTS 46 API once an
icu.dll is in the system folder, and never an icu.dll that lies beside the executable. The
icu.dll here is a stand-in that names the options it was opened with, so the test also sees the
options, the error bits that are let through and the second call with a larger buffer."""
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "windows"))
from winetest import Checks, Wine, arguments, require  # noqa: E402

# UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, as on Linux
LENIENT_OPTIONS = "1c"


def ascii_of(wine, probe, domain):
    result = wine.run(["wine", str(probe), "idna", domain.encode().hex()], check=False)
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        if line.startswith("ascii "):
            return line[len("ascii "):]
    return f"no answer (status {result.returncode})"


def main():
    args = arguments()
    bin_dir = args.build_dir / "bin"
    fake_icu = require(args.build_dir / "tests" / "fake_icu" / "icu.dll")
    with Wine(display=False) as wine:
        return run_checks(wine, bin_dir, fake_icu)


def run_checks(wine, bin_dir, fake_icu):
    checks = Checks()
    failing = wine.run(["wine", str(bin_dir / "kw_win32_probe.exe"), "failing-task"], check=False)
    output = failing.stdout.decode(errors="replace")
    checks.check("posted yes" in output, f"the failing task was not posted: {output!r}")
    checks.check(failing.returncode == 101,
                 f"a failed task of the loop: exit status {failing.returncode}, expected 101")
    # The probe runs from a folder of its own, so that a DLL can be put beside it.
    folder = wine.root / "app"
    folder.mkdir()
    probe = folder / "kw_win32_probe.exe"
    shutil.copy(require(bin_dir / "kw_win32_probe.exe"), probe)
    system_icu = wine.prefix / "drive_c" / "windows" / "system32" / "icu.dll"

    checks.check(not system_icu.exists(), "Wine now carries an icu.dll: test against it")
    idna2003 = ascii_of(wine, probe, "Faß.de")
    checks.check(idna2003 == "fass.de", f"without icu.dll: IdnToAscii gives {idna2003!r}")

    shutil.copy(fake_icu, folder / "icu.dll")
    beside = ascii_of(wine, probe, "Faß.de")
    checks.check(beside == "fass.de", f"an icu.dll beside the executable was used: {beside!r}")
    (folder / "icu.dll").unlink()

    shutil.copy(fake_icu, system_icu)
    cases = [
        # domain, answer ("failure": refused)
        ("faß.de", f"uts46-{LENIENT_OPTIONS}.faß.de"),
        ("err-38.x", "err-38.x"),    # hyphen errors: not checked without be_strict
        ("err-7.x", "err-7.x"),      # empty label, label and domain length: likewise
        ("err-40.x", "failure"),     # a leading combining mark
        ("err-800.x", "failure"),    # bidi
        ("err-1000.x", "failure"),   # contextj
        ("len-300", "a" * 300),      # longer than the first buffer: asked again
    ]
    for domain, expected in cases:
        got = ascii_of(wine, probe, domain)
        checks.check(got == expected, f"with icu.dll, {domain!r}: {got!r}, expected {expected!r}")
    return checks.finish("wine_backend")


if __name__ == "__main__":
    sys.exit(main())
