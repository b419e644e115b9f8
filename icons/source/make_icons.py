#!/usr/bin/env python3
"""Renders the emblem into every icon file the launcher ships (run from anywhere).

Needs rsvg-convert (librsvg2-bin). The PNGs are rendered straight from the SVG at each size;
icon.ico and icon.icns are assembled here from those PNGs, so every image in them is a
32-bit PNG.
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ICONS = HERE.parent
SOURCE = HERE / "emblem.svg"

# The icon group of the Windows executable, in this order.
ICO_SIZES = [32, 16, 24, 48, 64, 256]
# ICNS entry types for PNG images by pixel size.
ICNS_TYPES = [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic08", 256), (b"ic13", 256), (b"ic09", 512)]


def render(size: int, target: pathlib.Path) -> bytes:
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", str(target), str(SOURCE)], check=True)
    return target.read_bytes()


def ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def icns(images: list[tuple[bytes, bytes]]) -> bytes:
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main() -> None:
    render(32, ICONS / "32x32.png")
    render(128, ICONS / "128x128.png")
    render(256, ICONS / "128x128@2x.png")
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        pngs = {size: render(size, work / f"{size}.png") for size in {*ICO_SIZES, *(s for _, s in ICNS_TYPES)}}
    (ICONS / "icon.ico").write_bytes(ico([(size, pngs[size]) for size in ICO_SIZES]))
    (ICONS / "icon.icns").write_bytes(icns([(kind, pngs[size]) for kind, size in ICNS_TYPES]))


if __name__ == "__main__":
    main()
