#!/usr/bin/python3
"""Checks the cross-built executable from the PE file itself: image kind, imports, and every
resource (icon group, icons, version record, manifest) against app.json, the PNG files and
app.manifest."""
import argparse
import json
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANGUAGE = 1033
ICON_SIZES = [16, 24, 32, 48, 64, 256]
ASM = "{urn:schemas-microsoft-com:asm.v1}"
# DLLs that every Windows installation has. Anything else (the mingw runtime's
# libwinpthread-1.dll, libstdc++-6.dll, libgcc_s_seh-1.dll, or WebView2Loader.dll, which is
# loaded at run time so that its absence can be told to the user) must not be imported.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll",
    "advapi32.dll", "comctl32.dll", "msvcrt.dll", "ucrtbase.dll", "normaliz.dll", "shlwapi.dll",
    "uxtheme.dll", "dwmapi.dll", "version.dll", "ws2_32.dll", "bcrypt.dll", "crypt32.dll",
    "winhttp.dll", "wintrust.dll",
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def resources(pe):
    """{(type, id, language): bytes} of the whole resource tree; named entries keep their name."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in directory.entries if directory is not None else []:
        type_key = type_entry.id if type_entry.name is None else str(type_entry.name)
        for id_entry in type_entry.directory.entries:
            id_key = id_entry.id if id_entry.name is None else str(id_entry.name)
            for language_entry in id_entry.directory.entries:
                data = language_entry.data.struct
                found[(type_key, id_key, language_entry.id)] = pe.get_data(
                    data.OffsetToData, data.Size)
    return found


def png_header(data):
    """(width, height, bit depth, colour type, interlace) of a PNG file, or None."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return width, height, depth, colour, interlace


def check_image(pe):
    check(pe.FILE_HEADER.Machine == 0x8664, f"machine {pe.FILE_HEADER.Machine:#x}, not x86-64")
    check(pe.OPTIONAL_HEADER.Magic == 0x20B, f"optional header magic {pe.OPTIONAL_HEADER.Magic:#x}")
    check(pe.OPTIONAL_HEADER.Subsystem == 2,
          f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not the graphical one (2)")


def check_imports(pe):
    imported = [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    check(imported, "no imports at all: not a linked executable")
    for dll in imported:
        check(dll in SYSTEM_DLLS or dll.startswith("api-ms-win-"),
              f"imports {dll}, which is not a system DLL")


def check_resource_set(found):
    expected = {(RT_ICON, n, LANGUAGE) for n in range(1, 7)}
    expected |= {(RT_GROUP_ICON, 32512, LANGUAGE), (RT_VERSION, 1, LANGUAGE),
                 (RT_MANIFEST, 1, LANGUAGE)}
    check(set(found) == expected,
          f"resources {sorted(map(str, found))}, expected exactly {sorted(map(str, expected))}")


def check_icons(found, icon_dir):
    group = found.get((RT_GROUP_ICON, 32512, LANGUAGE))
    if not check(group is not None, "no icon group 32512"):
        return
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind, count) == (0, 1, 6), f"group header {reserved, kind, count}")
    check(len(group) == 6 + 14 * count, f"group of {len(group)} bytes for {count} entries")
    for index in range(min(count, len(ICON_SIZES))):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        pixels = ICON_SIZES[index]
        where = f"icon entry {index + 1} ({pixels} px)"
        png = (icon_dir / f"{pixels}x{pixels}.png").read_bytes()
        check((width, height) == (pixels % 256, pixels % 256), f"{where}: size {width}x{height}")
        check((colours, planes, bits) == (0, 1, 32),
              f"{where}: colours {colours}, planes {planes}, bit count {bits}")
        check(icon_id == index + 1, f"{where}: icon id {icon_id}")
        check(size == len(png), f"{where}: {size} bytes declared, the PNG has {len(png)}")
        stored = found.get((RT_ICON, icon_id, LANGUAGE))
        check(stored == png, f"{where}: the stored image differs from {pixels}x{pixels}.png")
        check(png_header(png) == (pixels, pixels, 8, 6, 0),
              f"{where}: {pixels}x{pixels}.png is not an 8-bit RGBA non-interlaced PNG "
              f"of that size: {png_header(png)}")


def check_version(pe, config):
    if not check(hasattr(pe, "VS_FIXEDFILEINFO"), "no version record"):
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(part) for part in
                           re.match(r"(\d+)\.(\d+)\.(\d+)", config["version"]).groups())
    version_ms, version_ls = (major << 16) | minor, patch << 16
    got = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
           fixed.ProductVersionLS, fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS,
           fixed.FileType, fixed.FileSubtype, fixed.FileDateMS, fixed.FileDateLS)
    want = (version_ms, version_ls, version_ms, version_ls, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    check(got == want, f"fixed part {[hex(v) for v in got]}, expected {[hex(v) for v in want]}")

    tables, translations = [], []
    for info in pe.FileInfo[0]:
        key = info.Key.decode() if isinstance(info.Key, bytes) else info.Key
        if key == "StringFileInfo":
            tables += info.StringTable
        elif key == "VarFileInfo":
            translations += [var.entry for var in info.Var]
    if check(len(tables) == 1, f"{len(tables)} string tables, expected one"):
        table = tables[0]
        check(table.LangID.lower() == b"000004b0", f"string table {table.LangID!r}")
        entries = [(k.decode(), v.decode()) for k, v in table.entries.items()]
        want_entries = [("CompanyName", config["maker"]),
                        ("FileDescription", config["product_name"]),
                        ("FileVersion", config["version"]),
                        ("ProductName", config["product_name"]),
                        ("ProductVersion", config["version"])]
        check(entries == want_entries, f"string table {entries}, expected {want_entries}")
    check(translations == [{b"Translation": "0x0000 0x04b0"}],
          f"translations {translations}, expected language 0x0000 with code page 0x04b0")


def check_manifest(found, manifest_file):
    stored = found.get((RT_MANIFEST, 1, LANGUAGE))
    if not check(stored is not None, "no manifest"):
        return
    check(stored == manifest_file.read_bytes(), "the stored manifest differs from app.manifest")
    root = ElementTree.fromstring(stored)
    check(root.tag == f"{ASM}assembly" and root.attrib == {"manifestVersion": "1.0"},
          f"root {root.tag} {root.attrib}")
    children = list(root)
    if not check([c.tag for c in children] == [f"{ASM}dependency"],
                 f"assembly holds {[c.tag for c in children]}, expected one dependency"):
        return
    assemblies = list(children[0])
    if not check([a.tag for a in assemblies] == [f"{ASM}dependentAssembly"],
                 f"dependency holds {[a.tag for a in assemblies]}"):
        return
    identities = list(assemblies[0])
    if not check([i.tag for i in identities] == [f"{ASM}assemblyIdentity"],
                 f"dependentAssembly holds {[i.tag for i in identities]}"):
        return
    check(identities[0].attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*",
    }, f"assembly identity {identities[0].attrib}")
    check(len(list(identities[0])) == 0, "the assembly identity has children")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", type=Path, required=True)
    parser.add_argument("--config", type=Path, required=True)
    parser.add_argument("--manifest", type=Path, required=True)
    args = parser.parse_args()
    if not args.exe.is_file():
        sys.exit(f"{args.exe} does not exist: build the Windows executable first "
                 "(cmake --preset windows && cmake --build --preset windows)")
    config = json.loads(args.config.read_text(encoding="utf-8"))
    ico = next(name for name in config["bundle"]["icon_files"] if name.endswith(".ico"))
    icon_dir = (args.config.parent / ico).parent

    data = args.exe.read_bytes()
    pe = pefile.PE(data=data)
    found = resources(pe)
    check_image(pe)
    check_imports(pe)
    check_resource_set(found)
    check_icons(found, icon_dir)
    check_version(pe, config)
    check_manifest(found, args.manifest)
    check(re.search(rb"RIFF....WEBPVP8", data, re.DOTALL) is None, "a WebP image in the file")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{args.exe.name}: {'bad' if failures else 'good'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
