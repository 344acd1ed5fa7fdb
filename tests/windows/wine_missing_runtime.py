#!/usr/bin/python3
"""kringwijzer.exe under Wine, where no WebView2 runtime exists: the task dialog appears, its link
goes to the system's default handler, and after OK the process ends with status 101. Once with
the real WebView2 loader beside the executable (it finds no runtime) and once without it."""
import os
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from winetest import Checks, Wine, arguments, require, wait_for  # noqa: E402

VENDOR_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
CASES = [
    # what, whether WebView2Loader.dll lies beside the executable
    ("loader present, no runtime", True),
    ("loader missing", False),
]


def main():
    args = arguments()
    exe = require(args.build_dir / "bin" / "kringwijzer.exe")
    loader = require(args.build_dir / "bin" / "WebView2Loader.dll")
    product = args.app["product_name"]
    # The fatal report: the message, then the thread and the place that raised it.
    report = re.compile(r"(?m)^the setup step failed: Could not find the WebView2 Runtime\. "
                        r"\(thread main, shell/src/win32/app\.cpp:\d+\)\r?$")
    checks = Checks()
    with Wine() as wine:
        for number, (what, with_loader) in enumerate(CASES):
            folder = wine.root / f"app{number}"
            folder.mkdir()
            shutil.copy(exe, folder)
            if with_loader:
                shutil.copy(loader, folder)
            wine.handler_log.unlink(missing_ok=True)

            process = wine.start(["wine", str(folder / exe.name)])
            dialogs = wait_for(lambda: wine.x_windows("^Error$"), timeout=120)
            if not checks.check(dialogs, f"{what}: no window named \"Error\" appeared"):
                wine.finish(process, timeout=0)
                continue
            dialog = dialogs[0]
            if os.environ.get("KW_SCREENSHOT_DIR"):  # for a person to look at
                shots = Path(os.environ["KW_SCREENSHOT_DIR"])
                wine.screenshot(shots / f"missing-runtime-{number}.png")
            checks.check(process.poll() is None, f"{what}: the process ended under the open dialog")
            checks.check(not wine.x_windows(f"^{product}$"),
                         f"{what}: a window \"{product}\" exists beside the dialog")

            # Tab moves to the link, Return opens it; the dialog stays.
            wine.keys(dialog, "Tab", "Return")
            opened = wait_for(lambda: VENDOR_PAGE in wine.handed_over(), timeout=60)
            checks.check(opened, f"{what}: the link did not reach the default handler: "
                                 f"{wine.handed_over()}")
            checks.check(wine.handed_over() == [VENDOR_PAGE] if opened else True,
                         f"{what}: handed over {wine.handed_over()}")
            checks.check(dialog in wine.x_windows("^Error$"), f"{what}: the link closed the dialog")

            # Tab moves on to OK, Return closes the dialog.
            wine.keys(dialog, "Tab", "Return")
            status, _, stderr = wine.finish(process, timeout=60)
            checks.check(status == 101, f"{what}: exit status {status}, expected 101 ({stderr})")
            checks.check(report.search(stderr),
                         f"{what}: no fatal report that names the missing runtime: {stderr!r}")
    checks.finish("missing WebView2 runtime")


if __name__ == "__main__":
    main()
