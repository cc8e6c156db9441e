#!/usr/bin/env python3
"""The presentation GPU against a CPU rendering by numpy: textured quads
from 15-, 8- and 4-bit pages (with palettes, modulation, a raw quad, a
texture window and limits, transparent texel 0), sampling a snapshot taken
before VRAM was overwritten and one taken after, an untextured quad with
the mask bit and an additive one over it. The read-back must equal the
reference pixel for pixel; the PNG export must pass pngcheck and hold the
same picture at the output scale.

Usage: pgpu_check.py PROBE PNGCHECK
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

rng = np.random.default_rng(20261229)


def vram_images():
    a = rng.integers(0, 0x10000, (512, 1024), dtype=np.uint16)
    # Some texel-0 (transparent) words in the 15-bit page.
    a[0:64:7, 640:704:5] = 0
    b = rng.integers(0, 0x10000, (512, 1024), dtype=np.uint16)
    return a, b


# x0, y0, x1, y1, u0, v0, r, g, b, flags, texpage, clut_x, clut_y, semi,
# window, lim(4), snapshot (1 = A, 2 = B, 0 none), affine
QUADS = [
    # 15-bit page at x 640 (page 10), modulated unchanged, from A.
    (0, 0, 64, 64, 0, 0, 128, 128, 128, 1, 10 | (2 << 7), 0, 0, -1, 0, (0, 0, 255, 255), 1, 0),
    # The same page from B, halved in red, perspective weights.
    (64, 0, 128, 64, 0, 0, 64, 128, 255, 1, 10 | (2 << 7), 0, 0, -1, 0, (0, 0, 255, 255), 2, 1),
    # 8-bit page at x 768 (page 12) with the palette at (0, 480), raw.
    (128, 0, 192, 64, 0, 0, 10, 10, 10, 1 | 2, 12 | (1 << 7), 0, 480, -1, 0, (0, 0, 255, 255), 1, 0),
    # 4-bit page at x 832, y 256 (page 13 + bit 4), palette at (16, 481).
    (192, 0, 256, 64, 0, 0, 128, 128, 128, 1, 13 | 16, 16, 481, -1, 0, (0, 0, 255, 255), 1, 0),
    # A texture window (mask 8 texels on x, offset 16) and limits on v.
    (0, 64, 64, 128, 0, 0, 200, 100, 128, 1, 10 | (2 << 7), 0, 0, -1, 1 | (2 << 10), (0, 4, 255, 40), 1, 0),
    # Untextured, setting the mask bit.
    (64, 64, 128, 128, 0, 0, 200, 16, 90, 4, 0, 0, 0, -1, 0, (0, 0, 255, 255), 0, 0),
    # Additive (mode 1) over the left half of the previous quad.
    (64, 64, 96, 128, 0, 0, 40, 255, 8, 0, 0, 0, 0, 1, 0, (0, 0, 255, 255), 0, 0),
]


def reference(a, b):
    out = np.zeros((512, 1024, 4), dtype=np.int64)
    for q in QUADS:
        x0, y0, x1, y1, u0, v0, r, g, bl, flags, tp, cx, cy, semi, win, lim, snap, _ = q
        vram = a if snap == 1 else b
        mod = np.array([r, g, bl])
        for y in range(y0, y1):
            for x in range(x0, x1):
                if flags & 1:
                    u, v = u0 + x - x0, v0 + y - y0
                    u = min(max(u, lim[0]), lim[2]) & 255
                    v = min(max(v, lim[1]), lim[3]) & 255
                    mx, my = (win & 31) * 8, ((win >> 5) & 31) * 8
                    ox, oy = ((win >> 10) & 31) * 8, ((win >> 15) & 31) * 8
                    u, v = (u & ~mx) | (ox & mx), (v & ~my) | (oy & my)
                    px, py, depth = 64 * (tp & 15), 256 if tp & 16 else 0, (tp >> 7) & 3
                    if depth == 2:
                        t = int(vram[(py + v) & 511, (px + u) & 1023])
                    elif depth == 1:
                        w = int(vram[(py + v) & 511, (px + u // 2) & 1023])
                        t = int(vram[cy, cx + ((w >> ((u & 1) * 8)) & 255)])
                    else:
                        w = int(vram[(py + v) & 511, (px + u // 4) & 1023])
                        t = int(vram[cy, cx + ((w >> ((u & 3) * 4)) & 15)])
                    if t == 0:
                        continue
                    c5 = np.array([t & 31, (t >> 5) & 31, (t >> 10) & 31])
                    if not flags & 2:
                        c5 = np.minimum((c5 * mod) >> 7, 31)
                    alpha = 255 if (flags & 4) or (t & 0x8000) else 0
                else:
                    c5 = mod >> 3
                    alpha = 255 if flags & 4 else 0
                src = c5 * 8
                if semi == 1:
                    out[y, x, :3] = np.minimum(out[y, x, :3] + src, 255)
                    out[y, x, 3] = alpha
                else:
                    out[y, x, :3] = src
                    out[y, x, 3] = alpha
    return out.astype(np.uint8)


def png_pixels(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    w = h = 0
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype == 2, (depth, ctype)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows = np.frombuffer(raw, dtype=np.uint8).reshape(h, 1 + w * 3)
    assert (rows[:, 0] == 0).all()
    return rows[:, 1:].reshape(h, w, 3)


def main():
    probe, pngcheck = sys.argv[1], sys.argv[2]
    a, b = vram_images()
    ref = reference(a, b)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        pa, pb, pq = (os.path.join(tmp, n) for n in ("a.bin", "b.bin", "quads.bin"))
        a.tofile(pa)
        b.tofile(pb)
        with open(pq, "wb") as f:
            for q in QUADS:
                f.write(struct.pack("<19i", *q[:15], *q[15]) + struct.pack("<3i", q[16], q[17], 0))
        for scale in (1, 2):
            out, png = os.path.join(tmp, "out%d.rgba" % scale), os.path.join(tmp, "out%d.png" % scale)
            r = subprocess.run([probe, str(scale), pa, pb, pq, out, png], capture_output=True, text=True)
            if r.returncode == 3:
                print("skip: no GL display:", r.stderr.strip())
                return 0
            if r.returncode != 0:
                print("probe failed (%d): %s %s" % (r.returncode, r.stdout[-2000:], r.stderr[-2000:]))
                return 1
            got = np.fromfile(out, dtype=np.uint8).reshape(512, 1024, 4)
            bad = np.argwhere((got != ref).any(axis=2))
            if len(bad):
                y, x = bad[0]
                print("scale %d: %d pixels differ, first (%d, %d): got %s want %s"
                      % (scale, len(bad), x, y, got[y, x], ref[y, x]))
                failures += 1
            chk = subprocess.run([pngcheck, png], capture_output=True, text=True)
            if chk.returncode != 0:
                print("pngcheck:", chk.stdout, chk.stderr)
                failures += 1
            if os.path.exists(png + ".tmp"):
                print("scale %d: the PNG's temporary file was left behind" % scale)
                failures += 1
            pic = png_pixels(png)
            want = np.repeat(np.repeat(ref[:240, :320, :3], scale, axis=0), scale, axis=1)
            if pic.shape != want.shape or (pic != want).any():
                print("scale %d: PNG picture differs from the reference" % scale)
                failures += 1
    print("ok" if not failures else "FAIL")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
