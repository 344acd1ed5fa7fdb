#!/usr/bin/python3
"""The picture on the installer's first and last pages: the app's icon on a light tint of its own
colour, as the 24-bit BMP that NSIS's Modern UI takes (164 by 314 pixels).

    make_wizard_bitmap.py ICON.png OUTPUT.bmp"""
import struct
import sys
import zlib

WIDTH, HEIGHT, TOP = 164, 314, 48


def png_rgba(data):
    """The pixels of an 8-bit RGBA, non-interlaced PNG: (width, height, rows of bytes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("make_wizard_bitmap: not a PNG")
    position, compressed, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"make_wizard_bitmap: not 8-bit RGBA non-interlaced: {header}")
    raw, stride, rows, previous = zlib.decompress(compressed), width * 4, [], bytes(width * 4)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up, up_left = previous[x], previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else
                                      up if pb <= pc else up_left)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def main():
    icon_path, output = sys.argv[1:3]
    width, height, rows = png_rgba(open(icon_path, "rb").read())
    opaque = [row[x:x + 3] for row in rows for x in range(0, len(row), 4) if row[x + 3] > 200]
    mean = [sum(pixel[c] for pixel in opaque) // max(len(opaque), 1) for c in range(3)]
    # One part of the icon's colour to six of white.
    background = [(channel + 6 * 255) // 7 for channel in mean]
    canvas = [[list(background) for _ in range(WIDTH)] for _ in range(HEIGHT)]
    left = (WIDTH - width) // 2
    for y, row in enumerate(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            target = canvas[TOP + y][left + x]
            for c, value in enumerate((r, g, b)):
                target[c] = (value * a + target[c] * (255 - a) + 127) // 255
    stride = (WIDTH * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(HEIGHT)):  # BMP rows run from the bottom
        line = bytearray()
        for r, g, b in canvas[y]:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(output, "wb") as file:
        file.write(header + info + pixels)


if __name__ == "__main__":
    main()
