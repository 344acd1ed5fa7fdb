"""Reads a shell link's (.lnk) property store: the PropertyStoreDataBlock of its extra data
([MS-SHLLINK] 2.5.7) as serialized property storage ([MS-PROPSTORE] 2.2)."""
import struct
import uuid

# System.AppUserModel.ID: its format id and property id.
APP_USER_MODEL_ID = (uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3"), 5)
VT_LPWSTR = 0x1F
PROPERTY_STORE_SIGNATURE = 0xA0000009
# The one storage whose values are named by strings, not by integers.
STRING_NAMED = uuid.UUID("D5CDD505-2E9C-101B-9397-08002B2CF9AE")


def link_properties(data):
    """{(format id, property id): text} of the string values with integer names in the link's
    property store blocks; {} when it has none."""
    header_size, = struct.unpack_from("<I", data, 0)
    flags, = struct.unpack_from("<I", data, 0x14)
    at = header_size
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x2:  # HasLinkInfo
        at += struct.unpack_from("<I", data, at)[0]
    unit = 2 if flags & 0x80 else 1  # IsUnicode
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):  # name, relative path, working dir, arguments, icon
        if flags & bit:
            at += 2 + unit * struct.unpack_from("<H", data, at)[0]
    found = {}
    while at + 4 <= len(data):
        size, = struct.unpack_from("<I", data, at)
        if size < 4:  # the terminal block
            break
        signature, = struct.unpack_from("<I", data, at + 4)
        if signature == PROPERTY_STORE_SIGNATURE:
            found.update(property_storage(data[at + 8:at + size]))
        at += size
    return found


def property_storage(data):
    """The string values of a sequence of serialized property storages, ended by a zero size."""
    found, at = {}, 0
    while at + 4 <= len(data):
        size, = struct.unpack_from("<I", data, at)
        if size == 0:
            break
        version, fmtid = data[at + 4:at + 8], uuid.UUID(bytes_le=data[at + 8:at + 24])
        value_at = at + 24
        while version == b"1SPS" and fmtid != STRING_NAMED and value_at + 4 <= at + size:
            value_size, = struct.unpack_from("<I", data, value_at)
            if value_size == 0:
                break
            pid, = struct.unpack_from("<I", data, value_at + 4)
            vt, = struct.unpack_from("<H", data, value_at + 9)
            if vt == VT_LPWSTR:
                length, = struct.unpack_from("<I", data, value_at + 13)
                text = data[value_at + 17:value_at + 17 + 2 * length].decode("utf-16-le")
                found[(fmtid, pid)] = text.rstrip("\0")
            value_at += value_size
        at += size
    return found
