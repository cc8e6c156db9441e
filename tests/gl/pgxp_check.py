#!/usr/bin/env python3
"""The projected-triangle clipper and perspective texturing of the GL
renderer against numpy: random triangles clipped by the probe must come
back with every vertex inside the five planes, never more than 8 of them,
and as many as a plain Sutherland-Hodgman here gives; a projected
triangle's texels must be the perspective-correct ones.

Usage: pgxp_check.py PROBE
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

WINDOW = (-1.0, 321.0, -1.0, 241.0)  # left, right, top, bottom


def distance(p, plane, win):
    left, right, top, bottom = win
    x, y, z = p[0], p[1], p[2]
    return [z - 1.0, x - left * z, right * z - x, y - top * z, bottom * z - y][plane]


def reference_clip(tri, win):
    poly = [np.array(v) for v in tri]
    for plane in range(5):
        if not poly:
            break
        out = []
        for i in range(len(poly)):
            prev, cur = poly[i - 1], poly[i]
            dp, dc = distance(prev, plane, win), distance(cur, plane, win)
            if (dp >= 0) != (dc >= 0):
                out.append(prev + (cur - prev) * (dp / (dp - dc)))
            if dc >= 0:
                out.append(cur)
        poly = out
    return poly


def check_clip(probe, tmp):
    rng = np.random.default_rng(20261229)
    n = 4000
    tris = np.zeros((n, 3, 8))
    # Screen points well around the window, depths from behind the near
    # plane to far away, texture coordinates and colours at random.
    sx = rng.uniform(-400, 700, (n, 3))
    sy = rng.uniform(-300, 550, (n, 3))
    z = np.where(rng.random((n, 3)) < 0.2, rng.uniform(-2, 1.5, (n, 3)), rng.uniform(1, 50, (n, 3)))
    tris[:, :, 0] = sx * z
    tris[:, :, 1] = sy * z
    tris[:, :, 2] = z
    tris[:, :, 3:5] = rng.uniform(0, 255, (n, 3, 2))
    tris[:, :, 5:8] = rng.uniform(0, 1, (n, 3, 3))
    src = os.path.join(tmp, "tris.bin")
    dst = os.path.join(tmp, "clipped.bin")
    with open(src, "wb") as f:
        f.write(struct.pack("<i", n))
        f.write(struct.pack("<4d", *WINDOW))
        f.write(tris.astype("<f8").tobytes())
    subprocess.run([probe, "clip", src, dst], check=True, timeout=60)
    data = open(dst, "rb").read()
    rec = 4 + 12 * 8 * 8
    assert len(data) == n * rec, "clipped output has %d bytes" % len(data)
    worst = 0
    for i in range(n):
        (count,) = struct.unpack_from("<i", data, i * rec)
        verts = np.frombuffer(data, dtype="<f8", count=96, offset=i * rec + 4).reshape(12, 8)[:count]
        assert count <= 8, "triangle %d: %d vertices" % (i, count)
        ref = reference_clip(tris[i], WINDOW)
        assert count == len(ref), "triangle %d: %d vertices, numpy %d" % (i, count, len(ref))
        if count:
            assert np.allclose(verts, np.array(ref), rtol=1e-9, atol=1e-7), "triangle %d differs" % i
        for v in verts:
            scale = max(1.0, abs(v[0]), abs(v[1]), abs(v[2]) * 700)
            for plane in range(5):
                d = distance(v, plane, WINDOW)
                worst = min(worst, d / scale)
                assert d >= -1e-9 * scale, "triangle %d: vertex outside plane %d by %g" % (i, plane, d)
    print("clip: %d triangles, all inside, at most 8 vertices" % n)


def check_perspective(probe, tmp):
    out = os.path.join(tmp, "vram.bin")
    r = subprocess.run([probe, "persp", out], timeout=120)
    if r.returncode == 77:
        print("perspective: no display, skipped")
        return
    assert r.returncode == 0, "probe failed (%d)" % r.returncode
    vram = np.frombuffer(open(out, "rb").read(), dtype="<u2").reshape(512, 1024)
    sx = np.array([10.0, 250.0, 60.0])
    sy = np.array([300.0, 320.0, 500.0])
    z = np.array([1.0, 4.0, 2.0])
    u = np.array([0.0, 250.0, 20.0])
    v = np.array([0.0, 40.0, 60.0])
    q = 1.0 / z
    # The renderer's pixel (i, j) samples the point (i + 1/64, j + 1/64).
    jj, ii = np.mgrid[0:512, 0:1024]
    px = ii + 1.0 / 64
    py = jj + 1.0 / 64
    area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0])
    b0 = ((sx[1] - px) * (sy[2] - py) - (sy[1] - py) * (sx[2] - px)) / area
    b1 = ((sx[2] - px) * (sy[0] - py) - (sy[2] - py) * (sx[0] - px)) / area
    b2 = 1.0 - b0 - b1
    # Pixels at least a pixel inside every edge.
    edge = np.array([np.hypot(sx[2] - sx[1], sy[2] - sy[1]), np.hypot(sx[0] - sx[2], sy[0] - sy[2]),
                     np.hypot(sx[1] - sx[0], sy[1] - sy[0])])
    inner = (b0 * abs(area) / edge[0] > 1) & (b1 * abs(area) / edge[1] > 1) & (b2 * abs(area) / edge[2] > 1)
    w = b0 * q[0] + b1 * q[1] + b2 * q[2]
    eu = np.floor((b0 * q[0] * u[0] + b1 * q[1] * u[1] + b2 * q[2] * u[2]) / w)
    ev = np.floor((b0 * q[0] * v[0] + b1 * q[1] * v[1] + b2 * q[2] * v[2]) / w)
    words = vram[inner].astype(np.int64)
    assert (words & 0x4000).all(), "%d inner pixels not drawn" % int((~(words & 0x4000).astype(bool)).sum())
    gu = words & 0xFF
    gv = (words >> 8) & 63
    du = np.abs(gu - eu[inner])
    dv = np.abs(gv - (ev[inner] % 64))
    exact = ((du == 0) & (dv == 0)).mean()
    # Linear (affine) interpolation for comparison: far from these texels.
    lu = np.floor(b0 * u[0] + b1 * u[1] + b2 * u[2])[inner]
    affine_exact = (gu == lu).mean()
    print("perspective: %d pixels, %.4f exact, worst u %d v %d; affine would match %.3f" %
          (inner.sum(), exact, du.max(), dv.max(), affine_exact))
    assert du.max() <= 1 and dv.max() <= 1, "a texel off by more than one"
    assert exact >= 0.98, "only %.4f of the pixels sample the perspective-correct texel" % exact
    assert affine_exact < 0.5, "the picture looks affine"


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        check_clip(probe, tmp)
        check_perspective(probe, tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
