#!/usr/bin/env python3
"""Writes the installer's program icon with images of 16, 32, 48 and 256
pixels: the small ones in 24-bit colour with a 1-bit transparency mask, the
256-pixel one as a PNG image with an alpha channel (as the shell expects
large icons), all in the colours of the installer's windows.

Usage: make_icon.py OUT.ico

The picture: a dark green tile with rounded corners, a light form sheet with
a folded corner and ruled lines, and a downward arrow (installing) at its
lower right. It is drawn on a 32-unit grid and sampled at the centre of each
pixel of every size, so the 32-pixel image is the original drawing and the
others are the same picture. Drawn from code, so the build needs no image
files.
"""

import struct
import sys
import zlib

GRID = 32
SIZES = (16, 32, 48, 256)
PNG_FROM = 256  # sizes from this on are stored as PNG

DARK = (0x26, 0x55, 0x27)     # window background and text
SHEET = (0xE4, 0xEC, 0xD0)    # panels
FOLD = (0xC5, 0xDA, 0x9E)     # header and bottom bars
LINE = (0x8A, 0xA8, 0x6E)
ARROW = (0xF2, 0xC0, 0x3A)
ARROW_EDGE = (0x8A, 0x5A, 0x10)


def inside_rounded(u, v, radius=5):
    """True inside the tile with rounded corners (grid cells 0..31)."""
    cx = min(max(u, radius), GRID - 1 - radius)
    cy = min(max(v, radius), GRID - 1 - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius * radius + radius


def sheet_colour(x, y):
    """The sheet with its folded corner and ruled lines, or None."""
    left, top, right, bottom, fold = 7, 4, 22, 27, 5
    if not (left <= x <= right and top <= y <= bottom) or x - (right - fold) > y - top:
        return None
    if x >= right - fold and y - top <= fold:
        return FOLD
    if y in (10, 14, 18, 22) and left + 3 <= x < (right - 3 if y < 20 else right - 8):
        return LINE
    return SHEET


def arrow_colour(x, y):
    """The arrow: a shaft and a head pointing down, with an edge; or None."""
    shaft_left, shaft_right, shaft_top, head_top, tip = 21, 24, 14, 22, 28
    if shaft_top <= y < head_top and shaft_left - 1 <= x <= shaft_right + 1:
        return ARROW_EDGE if x in (shaft_left - 1, shaft_right + 1) or y == shaft_top else ARROW
    centre = (shaft_left + shaft_right) // 2
    if head_top <= y <= tip:
        half = tip - y
        if centre - half - 1 <= x <= centre + half + 1:
            edge = x in (centre - half - 1, centre + half + 1) or y == head_top
            return ARROW_EDGE if edge else ARROW
    return None


def colour_at(u, v):
    """The colour at a point of the 32-unit grid, or None (transparent)."""
    x, y = int(u), int(v)
    if not (0 <= x < GRID and 0 <= y < GRID):
        return None
    return arrow_colour(x, y) or sheet_colour(x, y) or (DARK if inside_rounded(u - 0.5, v - 0.5) else None)


def picture(size):
    """Rows top to bottom of (r, g, b) or None for transparent pixels."""
    step = GRID / size
    return [[colour_at((x + 0.5) * step, (y + 0.5) * step) for x in range(size)] for y in range(size)]


def bmp_image(px):
    """A 24-bit icon image with its AND mask, as stored in an ICO file."""
    size = len(px)
    row_bytes = (size * 3 + 3) & ~3
    mask_bytes = ((size + 31) // 32) * 4
    xor_rows = []
    and_rows = []
    for row in reversed(px):  # bitmaps are stored bottom-up
        xor = bytearray()
        mask = bytearray(mask_bytes)
        for x, colour in enumerate(row):
            if colour is None:
                xor += b"\0\0\0"
                mask[x // 8] |= 0x80 >> (x % 8)
            else:
                r, g, b = colour
                xor += bytes((b, g, r))
        xor += bytes(row_bytes - len(xor))
        xor_rows.append(bytes(xor))
        and_rows.append(bytes(mask))
    image = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 24, 0, len(image), 0, 0, 0, 0)
    return header + image


def png_image(px):
    """An RGBA PNG image."""
    size = len(px)
    raw = bytearray()
    for row in px:
        raw.append(0)  # no filter
        for colour in row:
            raw += bytes(colour) + b"\xff" if colour else b"\0\0\0\0"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + \
        chunk(b"IEND", b"")


def ico():
    images = [(size, png_image(picture(size)) if size >= PNG_FROM else bmp_image(picture(size))) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = size if size < 256 else 0  # 0 stands for 256
        bits = 32 if size >= PNG_FROM else 24
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return directory + b"".join(data for _, data in images)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as f:
        f.write(ico())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
