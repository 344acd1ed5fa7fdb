#!/usr/bin/env python3
"""Turns app.json into the generated configuration header."""
import base64
import json
import re
import sys
import urllib.parse
from pathlib import Path

# The DER SubjectPublicKeyInfo of every P-256 key with its point uncompressed: this header
# (id-ecPublicKey, prime256v1, a 66-byte BIT STRING), then 0x04 and the 64 bytes of the point.
P256_KEY_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")
P256_KEY_SIZE = len(P256_KEY_HEADER) + 65


def fail(message):
    sys.exit(f"app.json: {message}")


def cpp_string(text):
    if not isinstance(text, str):
        fail(f"expected a text, got {text!r}")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def read_config(config_path):
    """app.json, with the values every generator relies on checked."""
    config = json.loads(config_path.read_text(encoding="utf-8"))
    site_host = config["site_host"]
    if not re.fullmatch(r"[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+", site_host):
        fail(f"site_host {site_host!r} must be a lower-case ASCII host name without port or trailing dot")
    return config


def read_updates(config):
    """The updates section as {"feed": address or "", "public_key": DER bytes or b""}."""
    updates, site_host = config.get("updates", {}), config["site_host"]
    if not isinstance(updates, dict) or not set(updates) <= {"feed", "public_key"}:
        fail('updates must be an object with "feed" and "public_key" only')
    feed = updates.get("feed", "")
    key_text = updates.get("public_key", "")
    if not isinstance(feed, str) or not isinstance(key_text, str):
        fail("updates.feed and updates.public_key must be texts")
    if feed:
        parts = urllib.parse.urlsplit(feed)
        if (parts.scheme != "https" or parts.hostname not in (site_host, "www." + site_host)
                or parts.netloc != parts.hostname
                or not re.fullmatch(r"https://[a-z0-9.-]+/[A-Za-z0-9._~/-]*", feed)):
            fail(f"updates.feed {feed!r} must be an https address on {site_host} or "
                 f"www.{site_host}, with no port, user, query or fragment")
    key = b""
    if key_text:
        if not feed:
            fail("updates.public_key is set but updates.feed is not")
        try:
            key = base64.b64decode(key_text, validate=True)
        except ValueError:
            fail("updates.public_key must be base64 (the DER SubjectPublicKeyInfo)")
        if len(key) != P256_KEY_SIZE or not key.startswith(P256_KEY_HEADER) or \
                key[len(P256_KEY_HEADER)] != 0x04:
            fail("updates.public_key must be the DER SubjectPublicKeyInfo of an ECDSA P-256 key "
                 "(91 bytes, the point uncompressed), as scripts/update-keys.sh prints it")
    return {"feed": feed, "public_key": key}


def main():
    config_path, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    config = read_config(config_path)
    site_host = config["site_host"]

    window = config["main_window"]
    lines = [
        "// Generated from app.json by cmake/generate_config.py. Do not edit.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace app_config {",
        "",
        f"inline constexpr std::string_view product_name = {cpp_string(config['product_name'])};",
        f"inline constexpr std::string_view version = {cpp_string(config['version'])};",
        f"inline constexpr std::string_view identifier = {cpp_string(config['identifier'])};",
        f"inline constexpr std::string_view maker = {cpp_string(config['maker'])};",
        f"inline constexpr std::string_view package_name = {cpp_string(config['package_name'])};",
        f"inline constexpr std::string_view site_host = {cpp_string(site_host)};",
        f"inline constexpr std::string_view site_url = {cpp_string('https://' + site_host)};",
        f"inline constexpr std::string_view main_window_label = {cpp_string(window['label'])};",
        f"inline constexpr double main_window_width = {float(window['width'])!r};",
        f"inline constexpr double main_window_height = {float(window['height'])!r};",
        f"inline constexpr double main_window_min_width = {float(window['min_width'])!r};",
        f"inline constexpr double main_window_min_height = {float(window['min_height'])!r};",
        "",
        "}  // namespace app_config",
        "",
    ]
    if not read_updates(config)["public_key"]:
        print("app.json: updates.public_key is not set: this build never checks for updates")
    out_dir.mkdir(parents=True, exist_ok=True)
    target = out_dir / "app_config.h"
    text = "\n".join(lines)
    if not target.exists() or target.read_text(encoding="utf-8") != text:
        target.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
