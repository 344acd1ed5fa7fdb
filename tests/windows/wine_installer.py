#!/usr/bin/python3
"""The per-user installer under Wine: a silent install puts the executable, the WebView2 loader,
the uninstaller, a Start-menu shortcut and the uninstall key in place; the silent uninstall
removes exactly those and leaves the web profile folder with its content."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from winetest import Checks, Wine, arguments, require, wait_for  # noqa: E402


def main():
    args = arguments()
    app = args.app
    installer = require(args.build_dir / "installer" /
                        f"{app['package_name']}-{app['version']}-setup.exe")
    exe = require(args.build_dir / "bin" / "kringwijzer.exe")
    loader = require(args.build_dir / "bin" / "WebView2Loader.dll")
    product, identifier = app["product_name"], app["identifier"]
    key = f"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{identifier}"
    checks = Checks()
    with Wine() as wine:
        user = wine.user_folder()
        install_dir = user / "AppData" / "Local" / "Programs" / product
        shortcut = (user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
                    "Programs" / f"{product}.lnk")
        profile = user / "AppData" / "Local" / identifier
        profile.mkdir(parents=True)
        (profile / "Cookies").write_bytes(b"the site's cookies")

        result = wine.run(["wine", str(installer), "/S"], check=False, timeout=180)
        checks.check(result.returncode == 0, f"install ended with {result.returncode}")
        installed = {
            "kringwijzer.exe": exe.read_bytes(),
            "WebView2Loader.dll": loader.read_bytes(),
        }
        for name, content in installed.items():
            path = install_dir / name
            checks.check(path.is_file() and path.read_bytes() == content,
                         f"install: {path} missing or not the built file")
        checks.check((install_dir / "uninstall.exe").is_file(), "install: no uninstaller")
        checks.check(shortcut.is_file(), f"install: no Start-menu shortcut at {shortcut}")

        query = wine.run(["wine", "reg", "query", key], check=False)
        entries = query.stdout.decode(errors="replace")
        windows_dir = f"C:\\users\\{wine.env['USER']}\\AppData\\Local\\Programs\\{product}"
        for value, expected in [("DisplayName", product), ("DisplayVersion", app["version"]),
                                ("Publisher", app["maker"]),
                                ("UninstallString", f'"{windows_dir}\\uninstall.exe"')]:
            checks.check(any(line.split()[:1] == [value] and line.rstrip().endswith(expected)
                             for line in entries.splitlines()),
                         f"install: uninstall key lacks {value} = {expected}: {entries!r}")

        # The uninstaller starts a copy of itself from a temporary folder and returns at once.
        wine.run(["wine", str(install_dir / "uninstall.exe"), "/S"], check=False, timeout=180)
        removed = wait_for(lambda: not install_dir.exists() and not shortcut.exists(), timeout=90)
        checks.check(removed, f"uninstall: left {sorted(p.name for p in install_dir.glob('*'))} "
                              f"in {install_dir}, shortcut there: {shortcut.exists()}")
        gone = wine.run(["wine", "reg", "query", key], check=False)
        checks.check(gone.returncode != 0, "uninstall: the uninstall key is still there")
        checks.check((profile / "Cookies").is_file() and
                     (profile / "Cookies").read_bytes() == b"the site's cookies",
                     "uninstall: the web profile folder or its content is gone")
    checks.finish("installer")


if __name__ == "__main__":
    main()
