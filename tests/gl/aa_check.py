#!/usr/bin/env python3
"""The built-in anti-aliasing stages against a numpy rendering of the same
method in exact arithmetic: luma (0.299, 0.587, 0.114); a pixel whose
cross of five lumas spans less than max(threshold, lmax / 8) is kept;
otherwise the edge direction from the weighted second differences, the
steeper side, a walk both ways along the edge half a texel towards that
side (steps 1, 1, 1.5, 1.5, 1.5, 2, 2, 2, then 4; 8 steps or 12 for the
high-quality mode) on bilinear lumas, and a resample across the edge at
the larger of the edge offset and the sub-pixel offset.

The driver filters in fixed point, so a decision within its rounding of
a threshold (a walk end, the edge direction, the steeper side) may go
either way: such pixels are left out, every other one must match within
one step of 1/255, and a kept pixel must be the source exactly.

Usage: aa_check.py PROBE
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

W, H = 64, 64
STEP = [1.0, 1.0, 1.5, 1.5, 1.5, 2.0, 2.0, 2.0, 4.0, 4.0, 4.0, 4.0]
LUMA = np.array([0.299, 0.587, 0.114])


def pictures(rng):
    """Pictures with edges in every direction, a smooth ramp and noise;
    rows bottom first, as the window holds them."""
    y, x = np.mgrid[0:H, 0:W]
    pics = []
    # Discs and stripes of several slopes.
    for slope, period in ((1, 9), (2, 13), (5, 17)):
        img = np.zeros((H, W, 3))
        stripe = ((x + slope * y) // period) & 1
        img[stripe == 1] = (200, 180, 90)
        img[stripe == 0] = (30, 40, 120)
        disc = (x - 40) ** 2 + (y - 24) ** 2 < 15 ** 2
        img[disc] = (240, 60, 30)
        pics.append(img)
    # Random rectangles of random colours.
    img = np.zeros((H, W, 3))
    for _ in range(30):
        x0, y0 = rng.integers(-8, W, 2)
        w, h = rng.integers(2, 30, 2)
        img[max(y0, 0):y0 + h, max(x0, 0):x0 + w] = rng.integers(0, 256, 3)
    pics.append(img)
    # A shallow ramp: no contrast above the threshold anywhere.
    pics.append(np.stack([x * 0.5 + 60, y * 0.5 + 60, np.full(x.shape, 100.0)], axis=-1))
    # Noise: an edge at nearly every pixel.
    pics.append(rng.integers(0, 256, (H, W, 3)).astype(np.float64))
    # Regions of one colour put many walk ends exactly on the stop
    # threshold (a quarter of the step between two lumas); a little grain
    # moves nearly all of them clear of it.
    for i in range(4):
        pics[i] = pics[i] + rng.integers(-4, 5, (H, W, 3))
    out = np.zeros((len(pics), H, W, 4), dtype=np.uint8)
    for i, p in enumerate(pics):
        out[i, ..., :3] = np.clip(np.rint(p), 0, 255)
        out[i, ..., 3] = 255
    return out


def fxaa(img, hq):
    c = img[..., :3].astype(np.float64) / 255.0
    lum = c @ LUMA

    def at(a, dx, dy):
        yy = np.clip(np.arange(H)[:, None] + dy, 0, H - 1)
        xx = np.clip(np.arange(W)[None, :] + dx, 0, W - 1)
        return a[yy, xx]

    def bilinear_luma(px, py):
        # Texel coordinates with centres at integers, clamp to edge.
        x0 = np.floor(px)
        y0 = np.floor(py)
        fx, fy = px - x0, py - y0
        x0 = x0.astype(int)
        y0 = y0.astype(int)

        def t(xi, yi):
            return lum[np.clip(yi, 0, H - 1), np.clip(xi, 0, W - 1)]

        return ((1 - fx) * (1 - fy) * t(x0, y0) + fx * (1 - fy) * t(x0 + 1, y0) +
                (1 - fx) * fy * t(x0, y0 + 1) + fx * fy * t(x0 + 1, y0 + 1))

    lm = lum
    ln, ls, le, lw = at(lum, 0, 1), at(lum, 0, -1), at(lum, 1, 0), at(lum, -1, 0)
    lne, lsw, lnw, lse = at(lum, 1, 1), at(lum, -1, -1), at(lum, -1, 1), at(lum, 1, -1)
    lmax = np.maximum.reduce([lm, ln, ls, le, lw])
    lmin = np.minimum.reduce([lm, ln, ls, le, lw])
    rng_ = lmax - lmin
    keep = rng_ < np.maximum(0.0417 if hq else 0.0625, 0.125 * lmax)
    eh = np.abs(lnw - 2 * lw + lsw) + 2 * np.abs(ln - 2 * lm + ls) + np.abs(lne - 2 * le + lse)
    ev = np.abs(lnw - 2 * ln + lne) + 2 * np.abs(lw - 2 * lm + le) + np.abs(lsw - 2 * ls + lse)
    horiz = eh >= ev
    l1 = np.where(horiz, ls, lw)
    l2 = np.where(horiz, ln, le)
    g1, g2 = l1 - lm, l2 - lm
    steep1 = np.abs(g1) >= np.abs(g2)
    gscaled = 0.25 * np.maximum(np.abs(g1), np.abs(g2))
    lavg = np.where(steep1, 0.5 * (l1 + lm), 0.5 * (l2 + lm))
    side = np.where(steep1, -1.0, 1.0)  # towards S/W or N/E
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    pos = [np.zeros((H, W)), np.zeros((H, W))]
    e = [np.zeros((H, W)), np.zeros((H, W))]
    done = [keep.copy(), keep.copy()]
    # How near a decision came to its threshold, in steps of 1/255: the
    # driver's fixed-point filtering may take a decision on filtered reads
    # either way when it is that near; those on texel values only single
    # precision can turn, and only at an exact tie.
    tie = np.full((H, W), np.inf)
    thr = np.maximum(0.0417 if hq else 0.0625, 0.125 * lmax)
    tie = np.where(np.abs(rng_ - thr) < 1e-5, 0.0, tie)
    for a, b in ((eh, ev), (np.abs(g1), np.abs(g2))):
        tie = np.where(~keep & (np.abs(a - b) < 1e-5), 0.0, tie)
    for i in range(12 if hq else 8):
        for k, sgn in ((0, -1.0), (1, 1.0)):
            live = ~done[k]
            p = pos[k] + sgn * STEP[i]
            px = np.where(horiz, xx + p, xx + 0.5 * side)
            py = np.where(horiz, yy + 0.5 * side, yy + p)
            ek = bilinear_luma(px, py) - lavg
            pos[k] = np.where(live, p, pos[k])
            e[k] = np.where(live, ek, e[k])
            tie = np.where(live, np.minimum(tie, np.abs(np.abs(ek) - gscaled) * 255.0), tie)
            done[k] = done[k] | (live & (np.abs(ek) >= gscaled))
    d1, d2 = -pos[0], pos[1]
    near1 = d1 < d2
    dnear = np.minimum(d1, d2)
    length = np.maximum(d1 + d2, 1e-8)
    crosses = (np.where(near1, e[0], e[1]) < 0) != (lm < lavg)
    tie = np.where(keep, tie, np.minimum(tie, np.abs(np.where(near1, e[0], e[1])) * 255.0))
    eoff = np.where(crosses, 0.5 - dnear / length, 0.0)
    lav = (2 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0
    s1 = np.clip(np.abs(lav - lm) / np.maximum(rng_, 1e-6), 0, 1)
    s2 = (-2 * s1 + 3) * s1 * s1
    fin = np.maximum(eoff, s2 * s2 * 0.75)
    cside = np.where(horiz[..., None], np.where(steep1[..., None], at(c, 0, -1), at(c, 0, 1)),
                     np.where(steep1[..., None], at(c, -1, 0), at(c, 1, 0)))
    res = np.where(keep[..., None], c, c + (cside - c) * fin[..., None])
    # Within one step of 1/255 of a threshold counts as a tie.
    return np.clip(np.rint(res * 255.0), 0, 255).astype(np.int64), keep, tie < 1.0


def main():
    probe = sys.argv[1]
    rng = np.random.default_rng(20261230)
    src = pictures(rng)
    with tempfile.TemporaryDirectory() as tmp:
        ins = os.path.join(tmp, "in.bin")
        src.tofile(ins)
        for mode in (1, 2):
            outs = os.path.join(tmp, "out%d.bin" % mode)
            r = subprocess.run([probe, "aa", str(mode), ins, outs, str(len(src))], timeout=120)
            if r.returncode == 77:
                print("no display, skipped")
                return 0
            assert r.returncode == 0, "probe failed (%d)" % r.returncode
            got = np.fromfile(outs, dtype=np.uint8).reshape(src.shape).astype(np.int64)
            assert (got[..., 3] == 255).all(), "mode %d: alpha is not opaque" % mode
            for i in range(len(src)):
                want, keep, tie = fxaa(src[i], mode == 2)
                d = np.abs(got[i, ..., :3] - want).max(axis=2)
                # Kept pixels are the source itself, exactly.
                sure_keep = keep & ~tie
                assert (got[i][sure_keep][:, :3] == src[i][sure_keep][:, :3]).all(), (
                    "mode %d picture %d: kept pixel moved" % (mode, i))
                smoothed = int((~keep).sum())
                ties = int((tie & ~keep).sum())
                off = int((d[~tie] > 1).sum())
                print("mode %d picture %d: %d pixels smoothed (%d near a threshold), %d others off by more than 1, "
                      "worst %d" % (mode, i, smoothed, ties, off, int(d[~tie].max())))
                assert off == 0, "mode %d picture %d: %d pixels off" % (mode, i, off)
                # The ties are few, so the comparison holds for most edges.
                assert ties <= smoothed // 2, "mode %d picture %d: %d of %d near a threshold" % (
                    mode, i, ties, smoothed)
            if mode == 1:
                assert (got[..., :3] != src[..., :3]).any(), "nothing was smoothed"
    return 0


if __name__ == "__main__":
    sys.exit(main())
