#!/usr/bin/python3
"""Display colour tables worked out with numpy from the screen models, to
check the runtime's tables and its captures against.

  colour_reference.py tables DIR      DIR holds <screen>_<target>.rgb
                                      (32768 x 3 bytes) from the runtime
  colour_reference.py capture PLAIN MAPPED SCREEN
                                      PLAIN: a capture with the raw screen;
                                      MAPPED: the same frame with PSX_SCREEN
Prints one line per check and exits 1 when any fails.
"""
import os
import subprocess
import sys

import numpy as np

PRIMARIES = {
    "smpte_c": [(0.63, 0.34), (0.31, 0.595), (0.155, 0.07), (0.3127, 0.329)],
    "trinitron": [(0.625, 0.34), (0.28, 0.595), (0.155, 0.07), (0.3127, 0.329)],
    "p3": [(0.68, 0.32), (0.265, 0.69), (0.15, 0.06), (0.3127, 0.329)],
    "srgb": [(0.64, 0.33), (0.3, 0.6), (0.15, 0.06), (0.3127, 0.329)],
}
# screen: primaries, gamma at the default darkening, luminance, black floor
SCREENS = {
    "crt": ("smpte_c", 2.4, 0.92, 0.004),
    "composite": ("smpte_c", 2.5, 0.9, 0.012),
    "trinitron": ("trinitron", 2.35, 0.95, 0.002),
}
BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])


def xyz(c):
    x, y = c
    return np.array([x / y, 1.0, (1 - x - y) / y])


def rgb_to_xyz(name):
    r, g, b, w = PRIMARIES[name]
    p = np.column_stack([xyz(r), xyz(g), xyz(b)])
    return p * np.linalg.solve(p, xyz(w))


def adaptation(src, dst):
    ws, wd = PRIMARIES[src][3], PRIMARIES[dst][3]
    if ws == wd:
        return np.eye(3)
    d = np.diag((BRADFORD @ xyz(wd)) / (BRADFORD @ xyz(ws)))
    return np.linalg.inv(BRADFORD) @ d @ BRADFORD


def table(screen, target):
    prim, gamma, lum, floor = SCREENS[screen]
    m = np.linalg.inv(rgb_to_xyz(target)) @ adaptation(prim, target) @ rgb_to_xyz(prim)
    c = np.arange(32768)
    ch = np.stack([c & 31, (c >> 5) & 31, (c >> 10) & 31], axis=1) / 31.0
    lin = np.minimum(ch**gamma * lum, 1.0)
    v = np.clip(lin @ m.T, 0.0, 1.0)
    v = floor + (1 - floor) * v
    enc = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1 / 2.4) - 0.055)
    return np.floor(np.clip(enc, 0, 1) * 255 + 0.5).astype(np.int64)


def read_rgb(png):
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True).stdout
    w, h = map(int, size.split())
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 3).astype(np.int64)


def main():
    bad = 0
    if sys.argv[1] == "tables":
        for screen in SCREENS:
            for target in ("srgb", "p3"):
                path = os.path.join(sys.argv[2], "%s_%s.rgb" % (screen, target))
                got = np.frombuffer(open(path, "rb").read(), dtype=np.uint8).reshape(32768, 3).astype(np.int64)
                diff = int(np.abs(got - table(screen, target)).max())
                ok = diff <= 1
                bad += not ok
                print("%s %s: largest difference %d %s" % (screen, target, diff, "ok" if ok else "FAIL"))
    else:
        plain, mapped = read_rgb(sys.argv[2]), read_rgb(sys.argv[3])
        # A raw capture is the plain expansion, whose top five bits are the
        # console's channel.
        c5 = plain >> 3
        want = table(sys.argv[4], "srgb")[c5[..., 0] | c5[..., 1] << 5 | c5[..., 2] << 10]
        colours = len(np.unique(c5.reshape(-1, 3), axis=0))
        same = plain.shape == mapped.shape and bool((want == mapped).all())
        bad += not same or colours < 8
        print("%s capture: %d colours, %s" % (sys.argv[4], colours, "equal" if same else "FAIL: differs"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
