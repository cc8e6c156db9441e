#!/usr/bin/env python3
"""Model of the wide surface after one raw textured rectangle: in the
backdrop it is stretched about the native centre (scale = wide / native
width, or pct / 100), rounding half away from zero in single precision,
each column taking texel u0 + du * col / width; otherwise it is moved by
the margin. Compares every pixel of every case in the file."""
import struct
import sys

import numpy as np


def rnd(v):
    v = np.float32(v)
    r = v - np.float32(0.5) if v < 0 else v + np.float32(0.5)
    return int(r)  # truncation toward zero, as the C++ cast


def stretch(x, scale, centre):
    return rnd((np.float32(x) - np.float32(centre)) * np.float32(scale) + np.float32(centre))


def model(stretched, pct, x, y, w, h, wide_w, off, n_tex, tex):
    pic = np.zeros((512, wide_w), dtype=np.uint16)
    native_w = wide_w - 2 * off
    dx = off  # base 0, no view shift
    if stretched:
        scale = np.float32(pct) / np.float32(100) if pct > 0 else np.float32(wide_w) / np.float32(native_w)
        centre = native_w // 2
        xl, xr = stretch(x, scale, centre), stretch(x + w, scale, centre)
        span = xr - xl
        for col in range(span):
            px = xl + dx + col
            if 0 <= px < wide_w:
                u = (w * col) // span
                pic[y:y + h, px] = tex[0:h, u]
    else:
        for col in range(w):
            px = x + dx + col
            if 0 <= px < wide_w:
                pic[y:y + h, px] = tex[0:h, col]
    return pic


def main():
    data = open(sys.argv[1], "rb").read()
    pos, n, bad = 0, 0, []
    while pos < len(data):
        stretched, pct, x, y, w, h, wide_w, off, n_tex, n_px = struct.unpack_from("<10i", data, pos)
        pos += 40
        tex = np.frombuffer(data, dtype="<u2", count=n_tex * n_tex, offset=pos).reshape(n_tex, n_tex)
        pos += n_tex * n_tex * 2
        wide = np.frombuffer(data, dtype="<u4", count=n_px, offset=pos).reshape(512, wide_w)
        pos += n_px * 4
        # The surface's ARGB (red high) back to 15 bits (red low).
        got = (((wide >> 3) & 31) << 10 | ((wide >> 11) & 31) << 5 | ((wide >> 19) & 31)).astype(np.uint16)
        want = model(stretched, pct, x, y, w, h, wide_w, off, n_tex, tex) & 0x7FFF
        diff = np.argwhere(got != want)
        if len(diff):
            r, c = diff[0]
            bad.append("case %d: %d pixels differ, first at (%d,%d): got %04x want %04x" %
                       (n, len(diff), c, r, got[r, c], want[r, c]))
        n += 1
    if bad:
        print("\n".join(bad))
        return 1
    print("cases %d ok" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
