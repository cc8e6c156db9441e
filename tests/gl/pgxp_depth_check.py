#!/usr/bin/env python3
"""PGXP depth buffering of the GL renderer against a numpy z-buffer.

Random overlapping and interpenetrating precise triangles, untextured and
textured, each a colour of its own and with a depth per vertex, are drawn
by the probe on llvmpipe with PGXP depth on. The model here predicts the
visible triangle of every pixel: window depth 1 - 512 / (sz + 256) per
vertex, interpolated across the screen; a triangle's colour shows where
its depth moved nearer by the tolerance (sz * 0.98 - 48) is not behind
the nearest depth there, the last such triangle winning; the depth buffer
starts again before a triangle whose average depth is 4096 or more behind
the previous one's; a triangle with a vertex nearer than 1024 is drawn
without depth and leaves the depth buffer as it was. Pixels whose centre lies within 0.6 native pixels of
an edge, or whose decision hangs on a hair of depth, are left out; the
rest (most of the picture) must match exactly, at 1x (VRAM words) and at
2x (the high-resolution read-out), also through the high-resolution
window's tile. With perspective-correct colour on, a gouraud triangle's
colour and a textured one's texture coordinates must be the
perspective-correct blends.

Usage: pgxp_depth_check.py PROBE
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

W, H = 320, 240
TOL = 0.02
THRESHOLD = 4096.0


def zn(sz, bias):
    sz = np.asarray(sz, dtype=np.float64)
    d = sz * (1.0 - bias) - (48.0 if bias > 0 else 0.0)
    return 1.0 - 512.0 / (np.maximum(d, 1.0) + 256.0)


def scene(seed):
    rng = np.random.default_rng(seed)
    tris = []
    n = 72
    # 30 untextured in one batch, 30 textured in one batch, then alternating.
    kinds = [0] * 30 + [1] * 30 + [k & 1 for k in range(n - 60)]
    colours = rng.choice(np.arange(1, 0x7FFF), size=n, replace=False)
    for k in range(n):
        cx, cy = rng.uniform(30, W - 30), rng.uniform(30, H - 30)
        # In random depth order inside 3500 units (no clear between them),
        # then six far ones past 65535 (the far code; the jump clears),
        # then six near ones again, in front of them.
        far = 60 <= k < 66
        base = rng.uniform(70000, 120000) if far else rng.uniform(1500, 4000)
        pts = []
        for _ in range(3):
            # Precise vertices near whole pixels (within the renderer's
            # one-pixel jump limit).
            x = np.clip(cx + rng.uniform(-90, 90), 0, W - 1)
            y = np.clip(cy + rng.uniform(-80, 80), 0, H - 1)
            x = round(x) + rng.uniform(-0.45, 0.45)
            y = round(y) + rng.uniform(-0.45, 0.45)
            pts.append((x, y, base + rng.uniform(-500, 500)))
        # A few with a vertex nearer than 1024: never depth-tested, drawn
        # over whatever is there, in the middle of the two batches.
        if k in (7, 19, 38, 51):
            pts[1] = (pts[1][0], pts[1][1], 800.0)
        tris.append((kinds[k], int(colours[k]), pts))
    return tris


def carried(kind, z):
    """The depth a vertex arrives with in its program: a float; a whole
    number in an untextured vertex's code; past 65535 the float sz + 2
    with the low three bits of its pattern taken for flags."""
    z = float(np.float32(z))
    if z > 65535.0:
        bits = struct.unpack("<I", struct.pack("<f", z + 2.0))[0] & ~7
        return struct.unpack("<f", struct.pack("<I", bits))[0] - 2.0
    return max(1.0, np.floor(z)) if kind in (0, 2) else z


def tested(t):
    return min(p[2] for p in t[2]) >= 1024.0


def edge_fn(ax, ay, bx, by, px, py):
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax)


def model(tris, S):
    """The visible colour per pixel (0 background) and a mask of the
    pixels the model is sure of."""
    gw, gh = W * S, H * S
    ii, jj = np.meshgrid(np.arange(gw), np.arange(gh))
    # Pixel centres in native coordinates (the programs shift positions
    # by 0.5 / S - 1/64).
    px = ii / S + 1.0 / 64.0
    py = jj / S + 1.0 / 64.0
    colour = np.zeros((gh, gw), dtype=np.int64)
    sure = np.ones((gh, gw), dtype=bool)
    segments = [[]]
    last_avg = None
    for t in tris:
        z = [p[2] for p in t[2]]
        if not tested(t):
            segments[-1].append(t)
            continue
        avg = np.float32(np.float32(z[0] + z[1] + z[2]) * np.float32(0.33333334))
        if last_avg is not None and avg - last_avg >= THRESHOLD:
            segments.append([])
        last_avg = avg
        segments[-1].append(t)
    for seg in segments:
        cov, ztrue, zbias, amb = [], [], [], np.zeros((gh, gw), dtype=bool)
        for kind, c, pts in seg:
            (x0, y0, z0), (x1, y1, z1), (x2, y2, z2) = pts
            area = edge_fn(x0, y0, x1, y1, x2, y2)
            e0 = edge_fn(x1, y1, x2, y2, px, py) / area
            e1 = edge_fn(x2, y2, x0, y0, px, py) / area
            e2 = 1.0 - e0 - e1
            # Distance to each edge in native pixels.
            def dist(ax, ay, bx, by, lam):
                length = np.hypot(bx - ax, by - ay)
                return lam * abs(area) / length
            d = np.minimum(np.minimum(dist(x1, y1, x2, y2, e0), dist(x2, y2, x0, y0, e1)), dist(x0, y0, x1, y1, e2))
            inside = d > 0
            amb |= np.abs(d) < 0.6
            cov.append(inside)
            zc = [carried(kind, z) for z in (z0, z1, z2)]
            zt = zn(zc, 0.0)
            zb = zn(zc, TOL)
            ztrue.append(e0 * zt[0] + e1 * zt[1] + e2 * zt[2])
            zbias.append(e0 * zb[0] + e1 * zb[1] + e2 * zb[2])
        nearest = np.ones((gh, gw))
        for k in range(len(seg)):
            if tested(seg[k]):
                nearest = np.where(cov[k], np.minimum(nearest, ztrue[k]), nearest)
        for k, (kind, c, pts) in enumerate(seg):
            if not tested(seg[k]):
                colour = np.where(cov[k], c, colour)
                continue
            margin = zbias[k] - nearest
            passed = cov[k] & (margin <= 0)
            amb |= cov[k] & (np.abs(margin) < 2e-5)
            colour = np.where(passed, c, colour)
        sure &= ~amb
    return colour, sure


def model_painter(tris, S):
    """Drawing order alone: every triangle far enough away that it always
    passes (the picture without depth buffering)."""
    flat = [(k, c, [(x, y, 2000.0) for x, y, _ in pts]) for k, c, pts in tris]
    return model(flat, S)


def run(probe, tmp, tris, S, env=None, cpersp=0):
    src = os.path.join(tmp, "depth_in.bin")
    dst = os.path.join(tmp, "depth_out.bin")
    with open(src, "wb") as f:
        f.write(struct.pack("<iii", S, len(tris), cpersp))
        for t in tris:
            kind, c, pts = t[0], t[1], t[2]
            # A gouraud triangle carries a colour per vertex.
            cs = t[3] if len(t) > 3 else (c, 0, 0)
            f.write(struct.pack("<iiii", kind, *cs))
            for p in pts:
                f.write(struct.pack("<3d", *p))
    r = subprocess.run([probe, "depth", src, dst], capture_output=True, text=True,
                       env=dict(os.environ, **(env or {})))
    if r.returncode == 77:
        print("skipped: no display")
        sys.exit(0)
    if r.returncode != 0:
        sys.exit("probe depth failed (%d): %s" % (r.returncode, r.stderr))
    data = open(dst, "rb").read()
    if S == 1:
        v = np.frombuffer(data, dtype="<u2").reshape(512, 1024)
        return v[:H, :W].astype(np.int64) & 0x7FFF
    ow, oh = struct.unpack("<ii", data[:8])
    px = np.frombuffer(data[8:], dtype="<u4")[: ow * oh].reshape(oh, ow).astype(np.int64)
    if (ow, oh) != (W * S, H * S):
        sys.exit("read-out is %dx%d, not %dx%d" % (ow, oh, W * S, H * S))
    r8, g8, b8 = (px >> 16) & 255, (px >> 8) & 255, px & 255
    return (r8 >> 3) | (g8 >> 3) << 5 | (b8 >> 3) << 10


def perspective_colour(probe, tmp, kind):
    """Perspective-correct colour: with it on, each vertex goes out with
    w = sz / 1024, so an attribute interpolates as a/w over 1/w in screen
    space. Red falls from 31 at a near vertex (depth 1100) to 0 at two far
    ones (9000): a gouraud colour from 255 to 0, or (kind 3) a texture
    coordinate from 255 to 0 over a page whose red is u / 8. The 5-bit red
    of every interior pixel must be the perspective one within a step, and
    far from the plain screen-space blend over much of the triangle."""
    pts = [(20.2, 20.3, 1100.0), (300.1, 30.2, 9000.0), (40.3, 220.2, 9000.0)]
    if kind == 2:
        tri = (2, 0x0000FF, pts, (0x0000FF, 0x000000, 0x000000))
    else:
        tri = (3, 255, pts, (255, 0, 0))
    got = run(probe, tmp, [tri], 1, None, 1)
    ii, jj = np.meshgrid(np.arange(W), np.arange(H))
    px, py = ii + 1.0 / 64.0, jj + 1.0 / 64.0
    (x0, y0, z0), (x1, y1, z1), (x2, y2, z2) = pts
    area = edge_fn(x0, y0, x1, y1, x2, y2)
    l0 = edge_fn(x1, y1, x2, y2, px, py) / area
    l1 = edge_fn(x2, y2, x0, y0, px, py) / area
    l2 = 1.0 - l0 - l1
    inside = (l0 > 0.02) & (l1 > 0.02) & (l2 > 0.02)
    w = [carried(kind, z) / 1024.0 for z in (z0, z1, z2)]
    persp = (l0 * 1.0 / w[0]) / (l0 / w[0] + l1 / w[1] + l2 / w[2])
    if kind == 2:
        want = np.floor(persp * 255.0 + 0.002).astype(np.int64) >> 3
        plain = np.floor(l0 * 255.0 + 0.002).astype(np.int64) >> 3
    else:
        want = np.floor(persp * 255.0).astype(np.int64) >> 3
        plain = np.floor(l0 * 255.0).astype(np.int64) >> 3
    red = got & 31
    bad = inside & (np.abs(red - want) > 1)
    apart = int((inside & (np.abs(plain - want) >= 4)).sum())
    print("perspective %s: %d interior pixels, %d far from the plain blend, %d off"
          % ("colour" if kind == 2 else "texture", int(inside.sum()), apart, int(bad.sum())))
    if bad.any():
        ys, xs = np.nonzero(bad)
        for y, x in list(zip(ys, xs))[:5]:
            print("  pixel (%d, %d): model %d, renderer %d" % (x, y, want[y, x], red[y, x]))
        return 1
    return 0 if apart > 2000 else 1


def main():
    probe = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        # The last run draws through the high-resolution window's tile.
        for seed, S, env in ((66001, 1, None), (66002, 1, None), (66003, 2, None),
                             (66004, 2, {"PSX_GL_HIRES_WINDOW": "1"})):
            tris = scene(seed)
            want, sure = model(tris, S)
            got = run(probe, tmp, tris, S, env)
            checked = int(sure.sum())
            bad = sure & (want != got)
            # Where depth, not drawing order, decides: the last triangle
            # drawn over a pixel does not win it.
            painter, _ = model_painter(tris, S)
            decided = int((sure & (want != painter)).sum())
            nbad = int(bad.sum())
            covered = int((sure & (want != 0)).sum())
            print("seed %d at %dx: %d pixels checked (%d covered, %d decided by depth), %d differ"
                  % (seed, S, checked, covered, decided, nbad))
            if checked < 0.5 * W * H * S * S or covered < 0.3 * W * H * S * S or decided < 0.03 * W * H * S * S:
                print("  too few pixels to check")
                failures += 1
            if nbad:
                ys, xs = np.nonzero(bad)
                for y, x in list(zip(ys, xs))[:5]:
                    print("  pixel (%d, %d): model 0x%04X, renderer 0x%04X" % (x, y, want[y, x], got[y, x]))
                failures += 1
        failures += perspective_colour(probe, tmp, 2)
        failures += perspective_colour(probe, tmp, 3)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
