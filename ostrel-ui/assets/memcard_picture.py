#!/usr/bin/env python3
"""Writes the save panel's memory-card picture: a 148 x 164 (37:41) picture
of a grey card with its connector edge, cut corner and label, as an
uncompressed 32-bit TGA with a transparent surround.

usage: memcard_picture.py OUT.tga"""
import os
import struct
import sys

W, H = 148, 164


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    """Whether pixel centre (x, y) lies in the rectangle [x0, x1) x [y0, y1)
    with corners rounded by r."""
    px, py = x + 0.5, y + 0.5
    if not (x0 <= px < x1 and y0 <= py < y1):
        return False
    cx = min(max(px, x0 + r), x1 - r)
    cy = min(max(py, y0 + r), y1 - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def pixel(x, y):
    """RGBA of pixel (x, y), y from the top."""
    if not inside_round_rect(x, y, 4, 4, W - 4, H - 4, 9):
        return (0, 0, 0, 0)
    if x + y < 4 + 4 + 22:  # the cut corner at the top left
        return (0, 0, 0, 0)
    # The body darkens a little towards the bottom.
    shade = 152 - (y * 24) // H
    body = (shade, shade + 2, shade + 8, 255)
    # The connector edge: a dark band with eight pin slots.
    if 10 <= y < 26 and 22 <= x < W - 14:
        slot = (x - 22) % 14
        return (48, 50, 56, 255) if slot < 9 else (96, 98, 106, 255)
    # The label, a light recess with two printed stripes.
    if inside_round_rect(x, y, 20, 42, W - 20, H - 20, 6):
        if 58 <= y < 66 or 74 <= y < 78:
            return (70, 74, 160, 255)
        return (214, 216, 222, 255)
    # A thin highlight along the body's left and top edges.
    if x < 7 or y < 7:
        return (min(shade + 40, 255), min(shade + 42, 255), min(shade + 48, 255), 255)
    return body


def main():
    out = sys.argv[1]
    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    # Type 2 (true colour, uncompressed), 32 bits, 8 alpha bits, origin top
    # left: readers disagree on the bottom-left default, not on this.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, 32, 8 | 1 << 5)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(header)
        f.write(b"".join(rows))
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
