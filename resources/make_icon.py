#!/usr/bin/env python3
"""Writes the installer's program icon: one 32 x 32 image, 24-bit colour with
a 1-bit transparency mask, in the colours of the installer's windows.

Usage: make_icon.py OUT.ico

The picture: a dark green tile with rounded corners, a light form sheet with
a folded corner and ruled lines, and a downward arrow (installing) at its
lower right. Drawn from code, so the build needs no image files.
"""

import struct
import sys

SIZE = 32

DARK = (0x26, 0x55, 0x27)     # window background and text
SHEET = (0xE4, 0xEC, 0xD0)    # panels
FOLD = (0xC5, 0xDA, 0x9E)     # header and bottom bars
LINE = (0x8A, 0xA8, 0x6E)
ARROW = (0xF2, 0xC0, 0x3A)
ARROW_EDGE = (0x8A, 0x5A, 0x10)


def inside_rounded(x, y, radius=5):
    """True for pixels of the 32 x 32 tile with rounded corners."""
    cx = min(max(x, radius), SIZE - 1 - radius)
    cy = min(max(y, radius), SIZE - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius + radius


def picture():
    """Rows top to bottom of (r, g, b) or None for transparent pixels."""
    px = [[DARK if inside_rounded(x, y) else None for x in range(SIZE)] for y in range(SIZE)]

    # The sheet with its folded upper right corner.
    left, top, right, bottom, fold = 7, 4, 22, 27, 5
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - (right - fold) > y - top:
                continue  # cut off by the fold
            px[y][x] = SHEET
    for i in range(fold + 1):
        for x in range(right - fold, right - fold + i + 1):
            px[top + i][x] = FOLD
    for y in (10, 14, 18, 22):
        for x in range(left + 3, right - 3 if y < 20 else right - 8):
            px[y][x] = LINE

    # The arrow: a shaft and a head pointing down, with an edge.
    shaft_left, shaft_right, shaft_top, head_top, tip = 21, 24, 14, 22, 28
    for y in range(shaft_top, head_top):
        for x in range(shaft_left - 1, shaft_right + 2):
            px[y][x] = ARROW_EDGE if x in (shaft_left - 1, shaft_right + 1) or y == shaft_top else ARROW
    centre = (shaft_left + shaft_right) // 2
    for y in range(head_top, tip + 1):
        half = tip - y
        for x in range(centre - half - 1, centre + half + 2):
            if 0 <= x < SIZE:
                edge = x in (centre - half - 1, centre + half + 1) or y == head_top
                px[y][x] = ARROW_EDGE if edge else ARROW
    return px


def ico(px):
    xor_rows = []
    and_rows = []
    for row in reversed(px):  # bitmaps are stored bottom-up
        xor = bytearray()
        mask = 0
        for x, colour in enumerate(row):
            if colour is None:
                xor += b"\0\0\0"
                mask |= 1 << (SIZE - 1 - x)
            else:
                r, g, b = colour
                xor += bytes((b, g, r))
        xor_rows.append(bytes(xor))  # 96 bytes: already a multiple of 4
        and_rows.append(struct.pack(">I", mask))
    image = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 24, 0, len(image), 0, 0, 0, 0)
    data = header + image
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(data), 6 + 16)
    return directory + data


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as f:
        f.write(ico(picture()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
