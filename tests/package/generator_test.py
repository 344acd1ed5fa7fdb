#!/usr/bin/env python3
"""The generator's build-time checks: the version grammar (the same table as the run-time parser)
and a configuration that must stop the build, run on temporary copies of the tree's package."""
import base64
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(sys.argv[1])
CASES = Path(sys.argv[2])
BROTLI = sys.argv[3]
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, str(SOURCE / "cmake"))
import generate_context  # noqa: E402


def read_cases():
    cases = []
    for line in CASES.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            continue
        fields = line.split("\t")
        if fields[0] == "valid":
            major, minor, patch = (int(f) for f in fields[2:5])
            cases.append((fields[1], (major, minor, patch, fields[5], fields[6])))
        else:
            cases.append((fields[1], None))
    return cases


def throwaway_public_key(folder, curve="prime256v1"):
    """The base64 DER public key of a key pair made for the test and dropped."""
    private = folder / f"{curve}.key"
    subprocess.run(["openssl", "ecparam", "-name", curve, "-genkey", "-noout", "-out",
                    str(private)], check=True, capture_output=True)
    der = subprocess.run(["openssl", "ec", "-in", str(private), "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    private.unlink()
    return base64.b64encode(der).decode()


class Package:
    """A copy of app.json, www/ and icons/ in a temporary folder."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp())
        shutil.copy(SOURCE / "app.json", self.folder / "app.json")
        shutil.copytree(SOURCE / "www", self.folder / "www")
        shutil.copytree(SOURCE / "icons", self.folder / "icons")
        self.config = json.loads((self.folder / "app.json").read_text(encoding="utf-8"))

    def generate(self):
        (self.folder / "app.json").write_text(json.dumps(self.config), encoding="utf-8")
        return subprocess.run(
            [sys.executable, str(SOURCE / "cmake" / "generate_context.py"),
             str(self.folder / "app.json"), str(self.folder / "out"), BROTLI],
            capture_output=True, text=True, check=False)

    def close(self):
        shutil.rmtree(self.folder)


class VersionGrammar(unittest.TestCase):
    def test_shared_table(self):
        cases = read_cases()
        self.assertTrue(cases)
        for text, expected in cases:
            with self.subTest(version=text):
                self.assertEqual(generate_context.parse_semantic_version(text), expected)


class BuildChecks(unittest.TestCase):
    def setUp(self):
        self.package = Package()

    def tearDown(self):
        self.package.close()

    def expect_failure(self, *fragments):
        result = self.package.generate()
        self.assertNotEqual(result.returncode, 0, result.stdout)
        for fragment in fragments:
            self.assertIn(fragment, result.stderr)
        self.assertFalse((self.package.folder / "out" / "app_context.cpp").exists())

    def test_the_tree_as_it_is_generates(self):
        result = self.package.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        depfile = (self.package.folder / "out" / "app_context.d").read_text()
        for name in ("app.json", "www/index.html", "www/manifest.json", "icons/32x32.png"):
            self.assertIn(str(self.package.folder / name), depfile)

    def test_bad_versions_stop_the_build(self):
        for bad in ("1.0", "01.0.0", "1.0.0-", "v1.0.0", ""):
            with self.subTest(version=bad):
                self.package.config["version"] = bad
                self.expect_failure("app.json", f"version {bad!r} is not a semantic version")

    def test_offline_page_must_agree_with_app_json(self):
        for key, value in (("product_name", "Andere naam"), ("site_host", "example.org")):
            with self.subTest(key=key):
                original = self.package.config[key]
                self.package.config[key] = value
                self.expect_failure("app.json", "index.html")
                self.package.config[key] = original

    def test_content_folder_must_hold_exactly_the_listed_files(self):
        (self.package.folder / "www" / "extra.css").write_text("p {}\n")
        self.expect_failure("extra.css")
        (self.package.folder / "www" / "extra.css").unlink()
        (self.package.folder / "www" / "manifest.json").unlink()
        self.expect_failure("manifest.json")

    def test_content_folder_is_read_beside_app_json(self):
        self.package.config["build"]["content_folder"] = "../elsewhere"
        self.expect_failure("build.content_folder", "elsewhere")

    def test_unsupported_settings_stop_the_build(self):
        cases = (
            (("app", "windows"), [{"label": "second"}], "app.windows"),
            (("app", "global_api"), True, "app.global_api"),
            (("app", "security", "pattern"), "isolation", "app.security.pattern"),
            (("app", "security", "freeze_prototype"), "no", "freeze_prototype"),
        )
        for path, value, message in cases:
            with self.subTest(setting=".".join(path)):
                saved = json.loads(json.dumps(self.package.config))
                target = self.package.config
                for key in path[:-1]:
                    target = target[key]
                target[path[-1]] = value
                self.expect_failure(message)
                self.package.config = saved

    def test_update_settings_are_checked(self):
        key = throwaway_public_key(self.package.folder)
        other_curve = throwaway_public_key(self.package.folder, "secp384r1")
        cases = (
            ({"feed": "http://kringwijzer.nl/app/updates.json"}, "updates.feed"),
            ({"feed": "https://evil.example/updates.json"}, "updates.feed"),
            ({"feed": "https://kringwijzer.nl.evil.example/u.json"}, "updates.feed"),
            ({"feed": "https://www.www.kringwijzer.nl/u.json"}, "updates.feed"),
            ({"feed": "https://kringwijzer.nl:8443/u.json"}, "updates.feed"),
            ({"feed": "https://user@kringwijzer.nl/u.json"}, "updates.feed"),
            ({"feed": "https://kringwijzer.nl/u.json?x=1"}, "updates.feed"),
            ({"feed": "https://kringwijzer.nl/u.json", "public_key": "not base64!"},
             "updates.public_key"),
            ({"feed": "https://kringwijzer.nl/u.json", "public_key": key[:-8]},
             "updates.public_key"),
            ({"feed": "https://kringwijzer.nl/u.json", "public_key": other_curve},
             "updates.public_key"),
            ({"public_key": key}, "updates.feed is not"),
            ({"feed": "https://kringwijzer.nl/u.json", "signer": "x"}, "updates must be"),
        )
        for updates, message in cases:
            with self.subTest(updates=updates):
                self.package.config["updates"] = updates
                self.expect_failure(message)

    def test_update_key_reaches_the_configuration(self):
        key = throwaway_public_key(self.package.folder)
        self.package.config["updates"] = {"feed": "https://www.kringwijzer.nl/u.json",
                                          "public_key": key}
        result = self.package.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        source = (self.package.folder / "out" / "app_context.cpp").read_text()
        der = base64.b64decode(key)
        self.assertIn('config.update_feed = "https://www.kringwijzer.nl/u.json";', source)
        self.assertIn("".join(f'"\\x{b:02x}"' for b in der) + f", {len(der)})", source)

    def test_the_icon_must_be_a_32_pixel_png(self):
        self.package.config["bundle"]["icon_files"] = ["icons/128x128.png", "icons/icon.ico"]
        self.expect_failure("32 by 32")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
