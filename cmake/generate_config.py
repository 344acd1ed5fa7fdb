#!/usr/bin/env python3
"""Turns app.json into the generated configuration header."""
import json
import re
import sys
from pathlib import Path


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
    out_dir.mkdir(parents=True, exist_ok=True)
    target = out_dir / "app_config.h"
    text = "\n".join(lines)
    if not target.exists() or target.read_text(encoding="utf-8") != text:
        target.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
