#!/usr/bin/env python3
"""Checks one sampler frame dump against what the test expects.

usage: sampler_dump_check.py DIR NUMBER EXPECTED.ppm STEP_MS LAG_MS

The CSV "utNN.csv" is read with Python's csv module: every sample time lies
on the grid of STEP_MS from the first one, targets are the sample time plus
LAG_MS and increase, alpha is the sample's place in its pair's two guest
periods, and each row names a PPM whose size ImageMagick's identify reports
as the row's w x h. Each PPM's pixels equal EXPECTED.ppm (ImageMagick
compare, absolute error 0, and a byte comparison of the pixel data).
Prints one line per failure; exit status 1 when any.
"""
import csv
import os
import subprocess
import sys


def ppm_pixels(path):
    with open(path, "rb") as f:
        data = f.read(64 << 20)
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    folder, number, expected, step_ms, lag_ms = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(
        sys.argv[4]), float(sys.argv[5])
    bad = []
    path = os.path.join(folder, "ut%02d.csv" % number)
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    with open(path) as f:
        header = f.readline().strip()
    if header != "k,tau_ms,target_ms,d0_ms,period_ms,seq,alpha,w,h,crop_x,crop_y":
        bad.append("header " + header)
    if not rows:
        bad.append("no rows")
    ew, eh, epx = ppm_pixels(expected)
    last_target = None
    for i, r in enumerate(rows):
        tau, target, d0, period = (float(r[k]) for k in ("tau_ms", "target_ms", "d0_ms", "period_ms"))
        if int(r["k"]) != i:
            bad.append("row %d numbered %s" % (i, r["k"]))
        steps = tau / step_ms
        if abs(steps - round(steps)) * step_ms > 0.002:
            bad.append("row %d: tau %.3f ms is off the %.3f ms grid" % (i, tau, step_ms))
        if abs(target - tau - lag_ms) > 0.002:
            bad.append("row %d: target %.3f is not tau %.3f + lag %.3f" % (i, target, tau, lag_ms))
        if last_target is not None and target <= last_target:
            bad.append("row %d: target %.3f does not increase" % (i, target))
        last_target = target
        alpha = (tau - d0) / (2 * period) if tau > d0 else 0.0
        if not (0 <= alpha < 1) or abs(alpha - float(r["alpha"])) > 0.0002:
            bad.append("row %d: alpha %s, expected %.4f" % (i, r["alpha"], alpha))
        ppm = os.path.join(folder, "ut%02d_%03d.ppm" % (number, i))
        size = subprocess.run(["identify", "-format", "%w %h", ppm], capture_output=True, text=True, timeout=60)
        if size.stdout.strip() != "%s %s" % (r["w"], r["h"]):
            bad.append("%s: identify says %r, the row %sx%s" % (ppm, size.stdout.strip(), r["w"], r["h"]))
        cmp = subprocess.run(["compare", "-metric", "AE", ppm, expected, "null:"], capture_output=True, text=True,
                             timeout=60)
        if cmp.stderr.strip().split(" ")[0] != "0":
            bad.append("%s: %s pixels differ from %s" % (ppm, cmp.stderr.strip(), expected))
        w, h, px = ppm_pixels(ppm)
        if (w, h) != (ew, eh) or px != epx:
            bad.append("%s: pixel data differ from %s" % (ppm, expected))
    for b in bad:
        print(b)
    print("%d rows checked" % len(rows))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
