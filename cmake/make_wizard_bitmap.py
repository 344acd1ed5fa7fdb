#!/usr/bin/python3
"""The picture on the installer's first and last pages: the app's icon on a light tint of its own
colour, as the 24-bit BMP that NSIS's Modern UI takes (164 by 314 pixels).

    make_wizard_bitmap.py ICON.png OUTPUT.bmp"""
import struct
import sys

from png_pixels import png_rgba

WIDTH, HEIGHT, TOP = 164, 314, 48


def main():
    icon_path, output = sys.argv[1:3]
    width, height, pixels = png_rgba(open(icon_path, "rb").read())
    rows = [pixels[y * width * 4:(y + 1) * width * 4] for y in range(height)]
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
