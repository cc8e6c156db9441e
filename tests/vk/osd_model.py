"""Checks a grabbed window against a numpy model of the overlay placement.

usage: osd_model.py SHOT.ppm SPEC
SPEC lines: "bg R G B", then per overlay "ov SLOT W H RGB_HEX SLIDE": a
solid overlay of that size and colour. The model places each overlay as
the presenter's rules say (text at (8, 8), volume bar at the right edge,
rewind panel from the bottom by SLIDE, host menu centred), clips it to the
window with numpy slicing and compares every pixel. Prints the first
difference and exits 1, else exits 0.
"""
import sys

import numpy as np


def read_ppm(path):
    data = open(path, "rb").read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    assert parts[0] == b"P6", parts[0]
    w, h, mx = int(parts[1]), int(parts[2]), int(parts[3])
    assert mx == 255
    return np.frombuffer(data[pos:pos + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def place(slot, w, h, W, H, slide):
    if slot == 0:
        return 8, 8
    if slot == 1:
        return (W - w - 8 if w + 8 < W else 8), ((H - h) // 2 if h < H else 8)
    if slot == 2:
        return ((W - w) // 2 if w < W else 0), H - int(h * slide + 0.5)
    return ((W - w) // 2 if w < W else 0), ((H - h) // 2 if h < H else 0)


def main():
    shot = read_ppm(sys.argv[1])
    H, W = shot.shape[:2]
    model = np.zeros_like(shot)
    for line in open(sys.argv[2]):
        f = line.split()
        if not f:
            continue
        if f[0] == "bg":
            model[:, :] = [int(f[1]), int(f[2]), int(f[3])]
            continue
        slot, w, h, rgb, slide = int(f[1]), int(f[2]), int(f[3]), int(f[4], 16), float(f[5])
        x, y = place(slot, w, h, W, H, slide)
        img = np.zeros((h, w, 3), dtype=np.uint8)
        img[:, :] = [(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255]
        # The part of the image inside the window.
        x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
        if x1 > x0 and y1 > y0:
            model[y0:y1, x0:x1] = img[y0 - y:y1 - y, x0 - x:x1 - x]
    diff = np.argwhere(np.any(model != shot, axis=2))
    if len(diff):
        y, x = diff[0]
        print(f"{len(diff)} pixels differ; first ({x},{y}) shot {shot[y, x].tolist()} model {model[y, x].tolist()}")
        return 1
    print(f"{W}x{H} match")
    return 0


sys.exit(main())
