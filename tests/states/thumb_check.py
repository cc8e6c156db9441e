#!/usr/bin/env python3
"""A slot thumbnail against the frame it was taken from.

usage: thumb_check.py FRAME.ppm STATE.thumb

FRAME is the display area at its own size, as the capture writes it. The
.thumb must be "PSTH", 128, 96 and then 128 x 96 little-endian words
0xAARRGGBB, each the frame's pixel at (x * w // 128, y * h // 96) with alpha
0xFF. Prints ok or the first difference; exits 1 on a difference.
"""
import struct
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6" or int(parts[3]) != 255:
        raise SystemExit(f"FAIL: {path} is not an 8-bit P6 file")
    w, h = int(parts[1]), int(parts[2])
    pixels = parts[4]
    if len(pixels) != w * h * 3:
        raise SystemExit(f"FAIL: {path} holds {len(pixels)} bytes for {w}x{h}")
    return w, h, pixels


def main():
    w, h, rgb = read_ppm(sys.argv[1])
    thumb = open(sys.argv[2], "rb").read()
    magic, tw, th = struct.unpack_from("<4sII", thumb, 0)
    if magic != b"PSTH" or (tw, th) != (128, 96) or len(thumb) != 12 + 4 * tw * th:
        print(f"FAIL: header {magic!r} {tw}x{th}, {len(thumb)} bytes")
        return 1
    words = struct.unpack_from(f"<{tw * th}I", thumb, 12)
    colours = set()
    for y in range(th):
        for x in range(tw):
            sx, sy = x * w // tw, y * h // th
            r, g, b = rgb[3 * (sy * w + sx): 3 * (sy * w + sx) + 3]
            want = 0xFF000000 | r << 16 | g << 8 | b
            colours.add(want)
            if words[y * tw + x] != want:
                print(f"FAIL: ({x},{y}) is {words[y * tw + x]:08X}, the frame's ({sx},{sy}) {want:08X}")
                return 1
    if len(colours) < 2:
        print("FAIL: the frame is one colour; nothing was compared")
        return 1
    print(f"ok: 128x96 from {w}x{h}, {len(colours)} colours")
    return 0


if __name__ == "__main__":
    sys.exit(main())
