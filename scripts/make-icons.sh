#!/usr/bin/env bash
# Makes the raster icons from icons/icon.svg: the PNG files the configuration and the Windows icon
# group name, icons/icon.ico and icons/icon.icns. The output is byte for byte the same on every
# run (no timestamps, no metadata), so the committed files can be checked against the drawing.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
# Usage: scripts/make-icons.sh [output folder]   (default: icons/)
set -euo pipefail
cd "$(dirname "$0")/.."

source_svg=icons/icon.svg
out=${1:-icons}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size, target
  rsvg-convert --width "$1" --height "$1" --format png "$source_svg" --output "$work/raw.png"
  # 8-bit RGBA, no gamma, date or time chunks.
  /usr/bin/convert "$work/raw.png" -strip -define png:exclude-chunks=date,time PNG32:"$2"
}

for size in 16 24 32 48 64 128 256; do
  render "$size" "$out/${size}x${size}.png"
done
cp "$out/256x256.png" "$out/128x128@2x.png"
render 512 "$work/512x512.png"

python3 - "$out" "$work" <<'PY'
import struct
import sys
from pathlib import Path

out, work = Path(sys.argv[1]), Path(sys.argv[2])

def png(size):
    path = work / "512x512.png" if size == 512 else out / f"{size}x{size}.png"
    data = path.read_bytes()
    width, height = struct.unpack(">II", data[16:24])
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and (width, height) == (size, size), path
    return data

# Windows icon: a header, one 16-byte entry per image (planes 1, 32 bits, 0 for 256 pixels),
# then the PNG files as they are.
sizes = [16, 24, 32, 48, 64, 256]
images = [png(s) for s in sizes]
ico = bytearray(struct.pack("<HHH", 0, 1, len(images)))
offset = 6 + 16 * len(images)
for size, image in zip(sizes, images):
    side = 0 if size >= 256 else size
    ico += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
for image in images:
    ico += image
(out / "icon.ico").write_bytes(bytes(ico))

# Apple icon: "icns", the total length, then entries of type, length and PNG data.
kinds = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512)]
body = b"".join(kind.encode() + struct.pack(">I", 8 + len(png(s))) + png(s) for kind, s in kinds)
(out / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
