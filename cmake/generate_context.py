#!/usr/bin/env python3
"""Turns app.json, the content folder and the artwork into the generated application context.

Writes app_context.h (the two entry points), app_context.cpp (configuration, package identity,
permission set, default window icon) and builtin_pages.cpp (the content folder's files as Brotli
streams), plus a depfile naming every input that was read.

Paths in app.json: `icon_files` are relative to app.json's own folder. `content_folder` keeps the
shell's convention of naming the content folder from the shell's package folder, which sits one
level below the configuration; its value "../www" therefore names the www/ folder beside app.json,
and that is where the build takes the built-in pages from. The record keeps the value as written.
"""
import json
import os
import re
import struct
import subprocess
import sys
import zlib
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of the build lands in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from generate_config import read_config, read_updates  # noqa: E402

BROTLI_QUALITY = 11
BROTLI_WINDOW_BITS = 22
PLATFORMS = {"linux", "windows", "macos", "android", "ios"}

# SemVer 2.0.0, written with [0-9] rather than \d so that no other digits slip through.
_NUMBER = r"(?:0|[1-9][0-9]*)"
_PRE_IDENTIFIER = r"(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)"
_BUILD_IDENTIFIER = r"[0-9A-Za-z-]+"
SEMVER = re.compile(
    rf"({_NUMBER})\.({_NUMBER})\.({_NUMBER})"
    rf"(?:-({_PRE_IDENTIFIER}(?:\.{_PRE_IDENTIFIER})*))?"
    rf"(?:\+({_BUILD_IDENTIFIER}(?:\.{_BUILD_IDENTIFIER})*))?"
)


class ConfigError(Exception):
    pass


def parse_semantic_version(text):
    """(major, minor, patch, pre_release, build_metadata), or None when `text` is no version."""
    if not isinstance(text, str):
        return None
    match = SEMVER.fullmatch(text)
    if match is None:
        return None
    major, minor, patch, pre, build = match.groups()
    numbers = int(major), int(minor), int(patch)
    if any(n >= 2**64 for n in numbers):  # the shell keeps them as 64-bit numbers
        return None
    return (*numbers, pre or "", build or "")


def cpp_string(text):
    """A C++ string literal with the UTF-8 bytes of `text`; anything but printable ASCII escaped."""
    out = []
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '\\"':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F and char != "?":  # "?" escaped: no trigraphs
            out.append(char)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def cpp_bool(value):
    return "true" if value else "false"


def byte_rows(data, indent="    ", per_row=16):
    rows = []
    for start in range(0, len(data), per_row):
        rows.append(indent + ", ".join(f"0x{b:02x}" for b in data[start : start + per_row]) + ",")
    return "\n".join(rows)


def expect(condition, message):
    if not condition:
        raise ConfigError(message)


def text_list(value, what):
    expect(isinstance(value, list) and all(isinstance(v, str) for v in value),
           f"{what} must be a list of texts")
    return value


def optional_text(value, what):
    expect(value is None or isinstance(value, str), f"{what} must be a text or null")
    return value


def boolean(value, what):
    expect(isinstance(value, bool), f"{what} must be true or false")
    return value


# ---- PNG ------------------------------------------------------------------------------------------


def decode_png_rgba(data, path):
    """Width, height and RGBA bytes (rows from the top) of an 8-bit RGB or RGBA PNG."""
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file")
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at : at + 8])
        body = data[at + 8 : at + 8 + length]
        expect(len(body) == length, f"{path} is cut short")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        at += 12 + length
    expect(header is not None, f"{path} has no header")
    width, height, depth, colour, _, _, interlace = header
    expect(depth == 8 and colour in (2, 6) and interlace == 0,
           f"{path} must be an 8-bit RGB or RGBA PNG without interlacing")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(b"".join(idat))
    expect(len(raw) == (stride + 1) * height, f"{path} has the wrong amount of image data")

    pixels = bytearray()
    prior = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = prior[i]
            up_left = prior[i - channels] if i >= channels else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = left
            elif kind == 2:
                predictor = up
            elif kind == 3:
                predictor = (left + up) >> 1
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
            else:
                raise ConfigError(f"{path} uses an unknown PNG filter")
            row[i] = (row[i] + predictor) & 0xFF
        prior = row
        if channels == 4:
            pixels += row
        else:
            for x in range(width):
                pixels += row[x * 3 : x * 3 + 3] + b"\xff"
    return width, height, bytes(pixels)


# ---- The pieces of the context ----------------------------------------------------------------------


def content_files(config, config_dir):
    build = config.get("build", {})
    folder_value = build.get("content_folder")
    expect(isinstance(folder_value, str) and folder_value, "build.content_folder must be a text")
    # Read from the shell's package folder, one level below app.json (see the module text).
    folder = Path(os.path.normpath(config_dir / "package" / folder_value))
    expect(folder.is_dir(), f"build.content_folder {folder_value!r} names {folder}, which is no folder")

    names = text_list(build.get("content_files"), "build.content_files")
    expect(len(set(names)) == len(names), "build.content_files lists a file twice")
    present = sorted(
        p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()
    )
    missing = sorted(set(names) - set(present))
    unlisted = sorted(set(present) - set(names))
    expect(not missing, f"build.content_files names files that {folder} lacks: {missing}")
    expect(not unlisted,
           f"{folder} holds files that build.content_files does not list: {unlisted}")
    expect("index.html" in names, "the content folder needs index.html, the offline page")
    return folder_value, [(name, folder / name) for name in names]


def check_offline_page(text, config, path):
    """The offline page's title, host and link come from app.json; the file must agree."""
    site_host = config["site_host"]
    titles = re.findall(r"<title>(.*?)</title>", text, re.S)
    expect(titles == [config["product_name"]],
           f"{path}: the title must be the product name {config['product_name']!r} from app.json, "
           f"found {titles}")
    links = re.findall(r'<a href="([^"]*)"', text)
    expect(links == [f"https://{site_host}"],
           f"{path}: the link must lead to https://{site_host} (site_host in app.json), found {links}")
    paragraphs = re.findall(r"<p>(.*?)</p>", text, re.S)
    expect(len(paragraphs) == 1 and re.search(rf"(?<![\w.-]){re.escape(site_host)}(?![\w-])",
                                              paragraphs[0]) is not None,
           f"{path}: the paragraph must name site_host {site_host!r} from app.json")
    other_hosts = set(re.findall(r"\b(?:[a-z0-9-]+\.)+[a-z]{2,}\b", paragraphs[0])) - {site_host}
    expect(not other_hosts, f"{path}: the paragraph names other hosts: {sorted(other_hosts)}")


def compress(brotli, path):
    result = subprocess.run(
        [brotli, "--stdout", f"--quality={BROTLI_QUALITY}", f"--lgwin={BROTLI_WINDOW_BITS}",
         "--", str(path)],
        check=False, capture_output=True)
    expect(result.returncode == 0,
           f"{brotli} failed on {path}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def default_icon(config, config_dir):
    icon_files = text_list(config.get("bundle", {}).get("icon_files"), "bundle.icon_files")
    for name in icon_files:
        path = config_dir / name
        if path.suffix != ".png":
            continue
        expect(path.is_file(), f"bundle.icon_files names {name}, which does not exist")
        width, height = struct.unpack(">II", path.read_bytes()[16:24])
        if (width, height) == (32, 32):
            return path, decode_png_rgba(path.read_bytes(), path)
    raise ConfigError("bundle.icon_files names no 32 by 32 PNG for the default window icon")


def capabilities(config):
    result = []
    keys = {"identifier", "windows", "webviews", "local", "remote_urls", "permissions", "platforms"}
    for index, capability in enumerate(config.get("capabilities", [])):
        what = f"capabilities[{index}]"
        expect(isinstance(capability, dict), f"{what} must be an object")
        expect(set(capability) <= keys, f"{what} has unknown keys: {sorted(set(capability) - keys)}")
        identifier = capability.get("identifier")
        expect(isinstance(identifier, str) and identifier, f"{what}.identifier must be a text")
        platforms = text_list(capability.get("platforms", []), f"{what}.platforms")
        expect(set(platforms) <= PLATFORMS, f"{what}.platforms: unknown platform")
        result.append({
            "identifier": identifier,
            "windows": text_list(capability.get("windows", []), f"{what}.windows"),
            "webviews": text_list(capability.get("webviews", []), f"{what}.webviews"),
            "local": boolean(capability.get("local", True), f"{what}.local"),
            "remote_urls": text_list(capability.get("remote_urls", []), f"{what}.remote_urls"),
            "permissions": text_list(capability.get("permissions", []), f"{what}.permissions"),
            "platforms": platforms,
        })
    return result


def cpp_text_vector(values):
    return "{" + ", ".join(cpp_string(v) for v in values) + "}"


# ---- Output ------------------------------------------------------------------------------------------


HEADER = """\
// Generated from app.json by cmake/generate_context.py. Do not edit.
#pragma once

#include "shell/context.h"
#include "shell/pages.h"

// The content folder's files, compressed at build time; a constant table.
shell::BuiltinPages builtin_pages();

// Assembles the application context once at start-up; `pages` is moved in.
shell::ApplicationContext build_application_context(shell::BuiltinPages pages);
"""


def pages_source(entries):
    parts = [
        "// Generated from app.json and its content folder by cmake/generate_context.py. Do not edit.",
        '#include <cstdint>',
        '#include <span>',
        "",
        '#include "app_context.h"',
        "",
        "namespace {",
        "",
    ]
    table = []
    for index, (key, compressed, size) in enumerate(entries):
        parts.append(f"// {key}: {size} bytes, Brotli quality {BROTLI_QUALITY}, "
                     f"window {BROTLI_WINDOW_BITS} bits")
        parts.append(f"constexpr std::uint8_t page_{index}[] = {{")
        parts.append(byte_rows(compressed))
        parts.append("};")
        parts.append("")
        table.append(f"    {{{cpp_string(key)}, std::span<const std::uint8_t>(page_{index}), {size}}},")
    parts.append("constexpr shell::BuiltinPage page_table[] = {")
    parts.extend(table)
    parts.append("};")
    parts.append("")
    parts.append("}  // namespace")
    parts.append("")
    parts.append("shell::BuiltinPages builtin_pages() { return shell::BuiltinPages(page_table); }")
    parts.append("")
    return "\n".join(parts)


def cpp_bytes(data):
    """A std::string expression holding exactly `data`."""
    if not data:
        return "std::string()"
    literal = "".join(f'"\\x{byte:02x}"' for byte in data)
    return f"std::string({literal}, {len(data)})"


def context_source(config, content_folder, icon, capability_list):
    app = config.get("app", {})
    expect(set(app) <= {"windows", "security", "global_api"}, "app: unknown keys")
    windows = app.get("windows", [])
    expect(windows == [],
           "app.windows must be empty: the application creates its window in its setup step")
    security = app.get("security", {})
    expect(set(security) <= {"csp", "dev_csp", "freeze_prototype", "asset_protocol", "pattern"},
           "app.security: unknown keys")
    csp = optional_text(security.get("csp"), "app.security.csp")
    dev_csp = optional_text(security.get("dev_csp"), "app.security.dev_csp")
    freeze = boolean(security.get("freeze_prototype", False), "app.security.freeze_prototype")
    asset = security.get("asset_protocol", {})
    asset_enabled = boolean(asset.get("enable", False), "app.security.asset_protocol.enable")
    asset_scope = text_list(asset.get("scope", []), "app.security.asset_protocol.scope")
    expect(security.get("pattern", "direct") == "direct",
           "app.security.pattern: this shell supports only the direct IPC pattern")
    global_api = boolean(app.get("global_api", False), "app.global_api")
    expect(not global_api, "app.global_api: this shell has no global script API to inject")
    plugins = config.get("plugins", {})
    expect(isinstance(plugins, dict), "plugins must be an object of facility settings")
    icon_files = config["bundle"]["icon_files"]

    version = config["version"]
    description_template = config.get("description")
    expect(isinstance(description_template, str), "description must be a text")
    try:
        description = description_template.format(product_name=config["product_name"],
                                                  site_host=config["site_host"])
    except (KeyError, IndexError, ValueError) as error:
        raise ConfigError(f"description: {error}") from None

    icon_path, (width, height, rgba) = icon

    def optional_cpp(value):
        return "std::nullopt" if value is None else cpp_string(value)

    capability_rows = []
    for c in capability_list:
        capability_rows.append(
            "      shell::Capability{" + ", ".join([
                cpp_string(c["identifier"]), cpp_text_vector(c["windows"]),
                cpp_text_vector(c["webviews"]), cpp_bool(c["local"]),
                cpp_text_vector(c["remote_urls"]), cpp_text_vector(c["permissions"]),
                cpp_text_vector(c["platforms"])]) + "},")
    plugin_rows = [
        f"      {{{cpp_string(name)}, {cpp_string(json.dumps(value, separators=(',', ':')))}}},"
        for name, value in plugins.items()
    ]

    return f"""\
// Generated from app.json by cmake/generate_context.py. Do not edit.
#include <cstdint>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context.h"
#include "shell/permissions.h"
#include "shell/semver.h"
#if defined(_WIN32)
#include "shell/platform_icon.h"
#endif

namespace {{

constexpr std::string_view product_name = {cpp_string(config["product_name"])};
constexpr std::string_view version = {cpp_string(version)};
constexpr std::string_view identifier = {cpp_string(config["identifier"])};
constexpr std::string_view maker = {cpp_string(config["maker"])};
constexpr std::string_view description = {cpp_string(description)};
constexpr std::string_view package_name = {cpp_string(config["package_name"])};

#if defined(_WIN32)
constexpr std::string_view platform = "windows";
#elif defined(__APPLE__)
constexpr std::string_view platform = "macos";
#else
constexpr std::string_view platform = "linux";
// {Path(icon_path).name}: {width} by {height} pixels, RGBA, rows from the top.
constexpr std::uint32_t icon_width = {width};
constexpr std::uint32_t icon_height = {height};
constexpr std::uint8_t icon_rgba[] = {{
{byte_rows(rgba)}
}};
#endif

shell::ApplicationConfig make_config() {{
  shell::ApplicationConfig config;
  config.product_name = product_name;
  config.version = version;
  config.identifier = identifier;
  config.windows = {{}};
  config.content_security_policy = {optional_cpp(csp)};
  config.dev_content_security_policy = {optional_cpp(dev_csp)};
  config.freeze_prototype = {cpp_bool(freeze)};
  config.asset_protocol_enabled = {cpp_bool(asset_enabled)};
  config.asset_protocol_scope = {cpp_text_vector(asset_scope)};
  config.ipc_pattern = shell::IpcPattern::direct;
  config.global_api = false;
  config.content_folder = std::filesystem::path({cpp_string(content_folder)});
  config.icon_files = {cpp_text_vector(icon_files)};
  config.plugin_settings = {{
{chr(10).join(plugin_rows)}
  }};
  config.site_host = {cpp_string(config["site_host"])};
  config.update_feed = {cpp_string(config["updates"]["feed"])};
  config.update_public_key = {cpp_bytes(config["updates"]["public_key"])};
  return config;
}}

// The executable's own application icon; nothing when it cannot be had.
std::optional<shell::Image> default_window_icon() {{
#if defined(_WIN32)
  return shell::load_default_window_icon();
#else
  return shell::Image{{icon_width, icon_height,
                      std::vector<std::uint8_t>(std::begin(icon_rgba), std::end(icon_rgba))}};
#endif
}}

std::vector<shell::Capability> capabilities() {{
  return {{
{chr(10).join(capability_rows)}
  }};
}}

}}  // namespace

shell::ApplicationContext build_application_context(shell::BuiltinPages pages) {{
  shell::ApplicationContext context;
  context.config = make_config();
  context.pages = std::move(pages);
  context.default_window_icon = default_window_icon();

  // Checked when the build generated this file; a failure here is a defect of the build.
  auto parsed_version = shell::parse_semantic_version(context.config.version);
  if (!parsed_version) throw std::runtime_error("app.json: " + parsed_version.error());
  context.package_info = shell::PackageIdentity{{context.config.product_name,
                                                std::move(*parsed_version), maker, description,
                                                package_name}};

  context.permissions.capabilities = capabilities();
  auto grant = shell::resolve_grant(context.permissions.capabilities, platform);
  if (!grant) throw std::runtime_error("app.json: " + grant.error());
  context.permissions.grant = std::move(*grant);

  context.ipc_pattern = shell::IpcPattern::direct;
  context.global_api_scripts = std::nullopt;
  return context;
}}
"""


def write_if_changed(path, text):
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def depfile_path(path):
    return str(path).replace("\\", "/").replace(" ", "\\ ")


def generate(config_path, out_dir, brotli):
    config_dir = config_path.resolve().parent
    inputs = [config_path.resolve()]

    config = read_config(config_path)
    for key in ("product_name", "identifier", "maker", "package_name", "site_host"):
        expect(isinstance(config.get(key), str) and config[key], f"{key} must be a text")
    expect(parse_semantic_version(config["version"]) is not None,
           f"version {config['version']!r} is not a semantic version (SemVer 2.0.0: "
           "MAJOR.MINOR.PATCH without leading zeros, optional -pre.release and +build.metadata)")

    content_folder, files = content_files(config, config_dir)
    entries = []
    for name, path in files:
        data = path.read_bytes()
        inputs.append(path.resolve())
        if name == "index.html":
            check_offline_page(data.decode("utf-8"), config, path)
        entries.append(("/" + name, compress(brotli, path), len(data)))

    config["updates"] = read_updates(config)
    icon = default_icon(config, config_dir)
    inputs.append(icon[0].resolve())
    capability_list = capabilities(config)

    out_dir.mkdir(parents=True, exist_ok=True)
    write_if_changed(out_dir / "app_context.h", HEADER)
    write_if_changed(out_dir / "builtin_pages.cpp", pages_source(entries))
    write_if_changed(out_dir / "app_context.cpp",
                     context_source(config, content_folder, icon, capability_list))
    outputs = [out_dir / "app_context.h", out_dir / "app_context.cpp", out_dir / "builtin_pages.cpp"]
    (out_dir / "app_context.d").write_text(
        depfile_path(outputs[0].resolve()) + ": " +
        " ".join(depfile_path(p) for p in inputs) + "\n", encoding="utf-8")


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: generate_context.py APP_JSON OUTPUT_FOLDER BROTLI_PROGRAM")
    config_path, out_dir, brotli = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    try:
        generate(config_path, out_dir, brotli)
    except ConfigError as error:
        sys.exit(f"{config_path}: {error}")
    except (KeyError, TypeError, json.JSONDecodeError) as error:
        sys.exit(f"{config_path}: missing or malformed value: {error}")


if __name__ == "__main__":
    main()
