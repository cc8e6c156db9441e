#!/usr/bin/env python3
"""Checks the headset colour conversion read back from GL: each input line
is "GAMMA LINEAR CODE VALUE" (CODE the 8-bit source channel, VALUE the
float read back). The model: c = CODE / 255; raised to 1/GAMMA when GAMMA
is not 1; then, with LINEAR, decoded by the sRGB transfer function of
IEC 61966-2-1. Prints the largest error and "ok" when all are within 5e-5."""
import sys


def srgb_to_linear(c):
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


worst, n = 0.0, 0
for line in sys.stdin:
    gamma, linear, code, value = line.split()
    c = int(code) / 255.0
    g = float(gamma)
    if g != 1.0:
        c = max(c, 0.0) ** (1.0 / g)
    if int(linear):
        c = srgb_to_linear(c)
    worst = max(worst, abs(c - float(value)))
    n += 1
print("checked %d worst %.6f" % (n, worst))
print("ok" if n >= 512 and worst <= 5e-5 else "bad")
