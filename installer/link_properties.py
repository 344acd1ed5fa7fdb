#!/usr/bin/python3
"""Writes an NSIS include whose macro KW_WRITE_LINK_PROPERTIES HANDLE writes a shell link's
PropertyStoreDataBlock ([MS-SHLLINK] 2.5.7) holding System.AppUserModel.ID = the identifier, as
serialized property storage ([MS-PROPSTORE] 2.2): for a system whose shell link keeps no property
store itself. Usage: link_properties.py IDENTIFIER OUTPUT"""
import struct
import sys
import uuid

APP_USER_MODEL = uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3")  # its format id
APP_USER_MODEL_ID = 5  # the property id of System.AppUserModel.ID
VT_LPWSTR = 0x1F
PROPERTY_STORE_SIGNATURE = 0xA0000009


def string_value(text):
    """A VT_LPWSTR typed value: length in characters with the null, the characters padded to a
    multiple of 4 bytes."""
    characters = (text + "\0").encode("utf-16-le")
    characters += b"\0" * (-len(characters) % 4)
    return struct.pack("<HHI", VT_LPWSTR, 0, len(text) + 1) + characters


def block(identifier):
    value = struct.pack("<IB", APP_USER_MODEL_ID, 0) + string_value(identifier)
    values = struct.pack("<I", 4 + len(value)) + value + struct.pack("<I", 0)
    storage = b"1SPS" + APP_USER_MODEL.bytes_le + values
    store = struct.pack("<I", 4 + len(storage)) + storage + struct.pack("<I", 0)
    return struct.pack("<II", 8 + len(store), PROPERTY_STORE_SIGNATURE) + store


def main():
    identifier, output = sys.argv[1:]
    lines = ["!macro KW_WRITE_LINK_PROPERTIES HANDLE"]
    lines += [f"  FileWriteByte ${{HANDLE}} {byte}" for byte in block(identifier)]
    lines.append("!macroend")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
