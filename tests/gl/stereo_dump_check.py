#!/usr/bin/env python3
"""Reads a stereo dump's three PNG files with zlib and checks them: each a
valid PNG (CRCs, IHDR 8-bit RGB), the side-by-side image twice the width
with every row the left row then the right row, and the two eyes not equal.
Usage: stereo_dump_check.py DIR PAIR_ID WIDTH HEIGHT; prints "ok"."""
import os
import struct
import sys
import zlib


def read_png(path):
    if not os.path.isfile(path):
        sys.exit("not a regular file: " + path)
    if os.path.getsize(path) > 64 << 20:
        sys.exit("too large: " + path)
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("no PNG signature: " + path)
    pos, idat, w = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            sys.exit("bad CRC in %s chunk of %s" % (kind, path))
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2:
                sys.exit("not 8-bit RGB: " + path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3 + 1
    if len(raw) != stride * h:
        sys.exit("pixel data size: " + path)
    rows = []
    for y in range(h):
        row = raw[y * stride:(y + 1) * stride]
        if row[0] != 0:
            sys.exit("unexpected row filter: " + path)
        rows.append(row[1:])
    return w, h, rows


def main():
    folder, pair, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    base = os.path.join(folder, "p%06d_" % pair)
    lw, lh, left = read_png(base + "left.png")
    rw, rh, right = read_png(base + "right.png")
    sw, sh, sbs = read_png(base + "sbs.png")
    if (lw, lh) != (w, h) or (rw, rh) != (w, h) or (sw, sh) != (2 * w, h):
        sys.exit("sizes %s %s %s" % ((lw, lh), (rw, rh), (sw, sh)))
    for y in range(h):
        if sbs[y] != left[y] + right[y]:
            sys.exit("side-by-side row %d is not left then right" % y)
    if left == right:
        sys.exit("the eyes are equal")
    print("ok")


main()
