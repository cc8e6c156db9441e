#!/usr/bin/env python3
"""Cover pictures for the cover check, written from the PNG and JPEG
formats with zlib and struct: a tiny PNG under 1 KiB, a 63-pixel-wide PNG
of noise, an 8 MiB + 1 byte file with a valid PNG header, and from a
progressive JPEG made by ImageMagick a 10 MB copy padded with comment
segments (still a valid JPEG of the same size).

Usage: cover_fixtures.py OUTDIR PROGRESSIVE_JPEG
"""
import os
import random
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(w, h, noise):
    rnd = random.Random(7)
    rows = b""
    for _ in range(h):
        px = bytes(rnd.randrange(256) for _ in range(w * 3)) if noise else bytes(w * 3)
        rows += b"\0" + px
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    out, jpeg = sys.argv[1], sys.argv[2]
    small = png(64, 64, False)
    assert len(small) < 1024
    open(os.path.join(out, "small.png"), "wb").write(small)
    narrow = png(63, 200, True)
    assert len(narrow) > 1024
    open(os.path.join(out, "narrow.png"), "wb").write(narrow)
    ok = png(100, 100, True)
    open(os.path.join(out, "ok.png"), "wb").write(ok)
    big = ok + bytes(8 * 1024 * 1024 + 1 - len(ok))
    open(os.path.join(out, "big.png"), "wb").write(big)
    data = open(jpeg, "rb").read()
    assert data[:2] == b"\xff\xd8"
    pad = b""
    seg = b"\xff\xfe" + struct.pack(">H", 65535) + bytes(65533)
    while len(data) + len(pad) < 10 * 1000 * 1000:
        pad += seg
    open(os.path.join(out, "huge.jpg"), "wb").write(data[:2] + pad + data[2:])


if __name__ == "__main__":
    main()
