#!/usr/bin/env python3
"""Checks a sampler frame dump of the 60 fps feature's in-between pictures.

usage: vk_sampler_dump_check.py DIR NUMBER STEP_MS X0 DX NATIVE_W NATIVE_H ROW [PHASES]

The CSV "utNN.csv" is read with Python's csv module: every sample time lies
on the grid of STEP_MS from the first one, targets equal the sample time
(no lag) and increase, alpha is the sample's place in its pair's two guest
periods and lies in the half the feature interpolates (0.5 to 1). Each row
names a PPM whose size ImageMagick's identify reports as the row's w x h;
ImageMagick converts it to plain text pixels, and on native row ROW (the
dump is the NATIVE_W x NATIVE_H picture scaled to w x h) the red quad's
first column is where a quad whose left edge e moves from X0 + DX / 2 at
alpha 0.5 to X0 + DX at alpha 1 starts: native column ceil(e) (the
geometry output draws with the VRAM renderer's half-pixel offset), scaled,
with one native column of slack for the scaling filter. With PHASES, the
rows hold at least that many different alphas (two: a guest frame's
in-between pictures at more than one display refresh were presented).
Prints one line per failure; exit status 1 when any.
"""
import csv
import math
import os
import subprocess
import sys


def red_left(ppm, y):
    txt = subprocess.run(["convert", ppm, "-crop", "x1+0+%d" % y, "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=60).stdout
    cols = []
    for line in txt.splitlines()[1:]:
        at, rest = line.split(":", 1)
        x = int(at.split(",")[0])
        r, g, b = (int(v) for v in rest.split("(")[1].split(")")[0].split(",")[:3])
        if r > 200 and g < 50 and b < 50:
            cols.append(x)
    return min(cols) if cols else -1


def main():
    folder, number, step_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    x0, dx = float(sys.argv[4]), float(sys.argv[5])
    native_w, native_h, row = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
    phases = int(sys.argv[9]) if len(sys.argv) > 9 else 0
    bad = []
    path = os.path.join(folder, "ut%02d.csv" % number)
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        bad.append("no rows")
    first_tau, last_target = None, None
    for i, r in enumerate(rows):
        tau, target, d0, period = (float(r[k]) for k in ("tau_ms", "target_ms", "d0_ms", "period_ms"))
        if first_tau is None:
            first_tau = tau
        steps = (tau - first_tau) / step_ms
        if abs(steps - round(steps)) * step_ms > 0.002:
            bad.append("row %d: tau %.3f ms is off the %.3f ms grid" % (i, tau, step_ms))
        if abs(target - tau) > 0.002:
            bad.append("row %d: target %.3f is not tau %.3f" % (i, target, tau))
        if last_target is not None and target <= last_target:
            bad.append("row %d: target %.3f does not increase" % (i, target))
        last_target = target
        alpha = (tau - d0) / (2 * period)
        if not (0.5 < alpha < 1) or abs(alpha - float(r["alpha"])) > 0.0002:
            bad.append("row %d: alpha %s, expected %.4f in (0.5, 1)" % (i, r["alpha"], alpha))
        ppm = os.path.join(folder, "ut%02d_%03d.ppm" % (number, i))
        size = subprocess.run(["identify", "-format", "%w %h", ppm], capture_output=True, text=True, timeout=60)
        if size.stdout.strip() != "%s %s" % (r["w"], r["h"]):
            bad.append("%s: identify says %r, the row %sx%s" % (ppm, size.stdout.strip(), r["w"], r["h"]))
        sx, sy = int(r["w"]) / native_w, int(r["h"]) / native_h
        want = math.ceil(x0 + dx * alpha) * sx
        got = red_left(ppm, int((row + 0.5) * sy))
        if abs(got - want) > sx:
            bad.append("%s: quad starts at column %d, alpha %.4f puts it at %.1f" % (ppm, got, alpha, want))
    seen = sorted({round(float(r["alpha"]), 2) for r in rows})
    if len(seen) < phases:
        bad.append("alphas %s: fewer than %d phases" % (seen, phases))
    for b in bad:
        print(b)
    print("%d rows checked" % len(rows))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
