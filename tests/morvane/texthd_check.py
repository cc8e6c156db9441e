#!/usr/bin/env python3
"""Runs texthd_probe and checks the glyph store's overlay of a 4-bit page
against a model written from the HD text rules alone: the native bitmap
from the font's nibbles (12-pixel: 15 ink, 10 shadow; 8-pixel: 2, 3, 1),
the HD bitmap unpacked from the built-in art (2 bits a pixel, lowest
first), the page enlarged 4 times, each glyph's native texels erased with
palette entry 0 and its HD values 3, 2, 1 painted in the placed colours.

  texthd_check.py PROBE ASSETS_SCRIPT
"""
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile


def load_assets(path):
    found = importlib.util.spec_from_file_location("assets", path)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def rgba(w):
    return (((w & 31) * 255 + 15) // 31, (((w >> 5) & 31) * 255 + 15) // 31,
            (((w >> 10) & 31) * 255 + 15) // 31, 0 if w == 0 else 128 if w & 0x8000 else 255)


def native(font, mapping):
    out = []
    for b in font:
        out.append(mapping.get(b & 15, 0))
        out.append(mapping.get(b >> 4, 0))
    return out


def unpack(packed, n):
    return [(packed[i // 4] >> ((i & 3) * 2)) & 3 for i in range(n)]


def model(page, palette, glyphs):
    w, h, s, qx0 = 256, 128, 4, 640 * 4
    img = [[rgba(palette[(page[y // s][(x // s) // 4] >> (4 * ((x // s) & 3))) & 15]) for x in range(w)]
           for y in range(h)]

    def paint(x, y, c):
        if 0 <= x < w and 0 <= y < h:
            img[y][x] = c

    glyphs = sorted(glyphs, key=lambda g: (g["y"], g["x"]))
    for g in glyphs:
        for cy in range(g["h"]):
            for cx in range(8):
                if g["native"][cy * 8 + cx]:
                    for j in range(s):
                        for i in range(s):
                            paint((g["x"] + cx - qx0) * s + i, (g["y"] + cy) * s + j, rgba(palette[0]))
    for value in (3, 2, 1):
        for g in glyphs:
            c = rgba(palette[g["index"][value - 1]])
            for hy in range(g["draw_h"] * s):
                for hx in range(8 * s):
                    if g["hd"][hy * 8 * s + hx] == value:
                        paint((g["x"] - qx0) * s + hx, g["y"] * s + hy, c)
    return img


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    assets = load_assets(argv[2])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "overlay.bin")
        r = subprocess.run([argv[1], out], timeout=60)
        if r.returncode != 0:
            print("probe failed with", r.returncode)
            return 1
        data = open(out, "rb").read()
    f12, f8 = data[0:48], data[48:80]
    at = 80
    page = [struct.unpack_from("<16H", data, at + 32 * y) for y in range(32)]
    at += 32 * 32
    palette = struct.unpack_from("<16H", data, at)
    at += 32
    size = 256 * 128 * 4
    if len(data) != at + 2 * size:
        print("probe output of", len(data), "bytes, expected", at + 2 * size)
        return 1
    hd12 = unpack(assets.glyph(33, 12, 13, False), 32 * 52)
    hd8 = unpack(assets.glyph(40, 8, 8, 40 in assets.NO_HD8), 32 * 32)
    glyphs = [
        {"x": 2568, "y": 4, "h": 12, "draw_h": 13, "native": native(f12, {15: 1, 10: 2}), "hd": hd12,
         "index": (13, 8, 0)},
        {"x": 2596, "y": 14, "h": 8, "draw_h": 8, "native": native(f8, {2: 1, 3: 2, 1: 3}), "hd": hd8,
         "index": (6, 7, 1)},
    ]
    if sum(glyphs[0]["native"]) == 0 or not any(v == 1 for v in glyphs[1]["native"]):
        print("the made-up font has no ink")
        return 1
    want = model(page, palette, glyphs)
    hd_pixels = 0
    for n, what in enumerate(("first placement", "after a reset with the font cleared")):
        got = data[at + n * size:at + (n + 1) * size]
        bad = []
        for y in range(128):
            for x in range(256):
                g = tuple(got[(y * 256 + x) * 4:(y * 256 + x) * 4 + 4])
                if g != want[y][x]:
                    bad.append((x, y, g, want[y][x]))
        if bad:
            print(what + ":", len(bad), "pixels differ, first", bad[:4])
            return 1
    hd_pixels = sum(1 for g in glyphs for v in g["hd"] if v)
    if hd_pixels < 200:
        print("too few HD pixels to tell:", hd_pixels)
        return 1
    print("overlay matches the model;", hd_pixels, "HD pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
