#!/usr/bin/env python3
"""An independent numpy model of a headset surface's clip-space corners.
Each input line: flags, position (3), orientation xyzw (4), size (2), eye
position (3), eye orientation xyzw (4), fov left right up down (4), head
(3), then the result flag and 36 floats. Rotations go through rotation
matrices built from the quaternions (not the product formula). Prints the
largest difference and "ok" when every case agrees to 1e-4 (clip units)."""
import sys

import numpy as np


def matrix(q):
    x, y, z, w = q
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
    ])


def model(v):
    flags = int(v[0])
    pos, ori, size = v[1:4], v[4:8], v[8:10]
    eye_p, eye_q, fov, head = v[10:13], v[13:17], v[17:21], v[21:24]
    tl, tr, tu, td = np.tan(fov)
    if not (tr > tl and tu > td):
        return None
    right, up = np.array([1.0, 0, 0]), np.array([0, 1.0, 0])
    if flags & 1:
        d = head - pos
        n2 = d @ d
        if not np.isfinite(n2) or n2 < 0.0004:
            return None
        d = d / np.sqrt(n2)
        c = np.hypot(d[0], d[2])
        if c > 0.0001:
            right = np.array([d[2] / c, 0, -d[0] / c])
        up = np.cross(d, right)
    to_view = matrix(eye_q).T
    out = []
    for u, vv in ((0, 0), (1, 0), (1, 1), (0, 0), (1, 1), (0, 1)):
        local = np.array([(u - 0.5) * size[0], (vv - 0.5) * size[1], 0.0])
        off = local[0] * right + local[1] * up if flags & 1 else matrix(ori) @ local
        view = to_view @ (pos + off - eye_p)
        if not np.isfinite(view[2]) or view[2] >= -0.02:
            return None
        x = 2 * view[0] / (tr - tl) + (tr + tl) * view[2] / (tr - tl)
        y = 2 * view[1] / (tu - td) + (tu + td) * view[2] / (tu - td)
        out += [x, y, 0.0, -view[2], u, vv]
    return np.array(out)


worst, n, agree_flags = 0.0, 0, 0
for line in sys.stdin:
    v = np.array([float(t) for t in line.split()])
    want = model(v[:24])
    ok = int(v[24])
    n += 1
    if (want is None) != (ok == 0):
        print("flag differs on case %d" % n)
        continue
    agree_flags += 1
    if want is not None:
        worst = max(worst, float(np.max(np.abs(want - v[25:61]))))
print("cases %d flags agree %d worst %.3g" % (n, agree_flags, worst))
print("ok" if n >= 200 and agree_flags == n and worst <= 1e-4 else "bad")
