#!/usr/bin/env python3
"""The two presentation outputs on the same frame: the probe draws one
table's presentation triangles through the OpenGL output (llvmpipe) and
through the Vulkan geometry output (lavapipe), whole and moved by a
fraction of a pixel, at scale 1. Read with numpy, every pixel of the two
outputs must agree within two 5-bit steps per channel (the two shading
programs round a gradient apart by that much at a few pixels), so neither
draws its edges half a pixel from the other; the moved picture must differ
from the whole one (the fraction reached the rasterisers).

Usage: outputs_check.py PROBE
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

W, H = 320, 240


def main():
    probe = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for scale in (1,):
            pics = {}
            for out in ("gl", "vk"):
                whole, moved = (os.path.join(tmp, "%s%d_%s.rgba" % (out, scale, k)) for k in ("whole", "moved"))
                r = subprocess.run([probe, out, str(scale), whole, moved], capture_output=True, text=True,
                                   timeout=120)
                if r.returncode == 3:
                    print("skip: no display for %s: %s" % (out, r.stderr.strip()[-300:]))
                    return 0
                if r.returncode != 0:
                    print("probe %s %d failed (%d): %s" % (out, scale, r.returncode, r.stderr[-2000:]))
                    return 1
                pics[out] = [np.fromfile(p, dtype=np.uint8).reshape(H, W, 4)[:, :, :3] for p in (whole, moved)]
            for i, what in enumerate(("whole", "moved")):
                a = pics["gl"][i].astype(int) >> 3
                b = pics["vk"][i].astype(int) >> 3
                bad = np.argwhere((np.abs(a - b) > 2).any(axis=2))
                if len(bad):
                    y, x = bad[0]
                    print("scale %d, %s: %d pixels differ, first (%d, %d): gl %s vk %s"
                          % (scale, what, len(bad), x, y, pics["gl"][i][y, x], pics["vk"][i][y, x]))
                    failures += 1
            if (pics["gl"][0] == pics["gl"][1]).all():
                print("scale %d: the moved picture equals the whole one" % scale)
                failures += 1
            drawn = int((pics["gl"][0] != pics["gl"][0][0, 0]).any(axis=2).sum())
            if drawn < 15000:
                print("scale %d: only %d pixels differ from the fill" % (scale, drawn))
                failures += 1
    print("ok" if not failures else "FAIL")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
