#!/usr/bin/env python3
"""A cross-built guest program's textures replaced on the OpenGL renderer.

usage: texture_guest_check.py TARNWHEEL DRAW_TOOL DISC WORKDIR

The gpu_record guest program uploads a 4-bit texture of 4 x 16 words at
(704, 0) and its palette at (0, 480), then draws it as a triangle at
(10, 80), (60, 80), (10, 130) with texels (0, 0), (15, 0), (0, 15). The
run is recorded headless (PSX_TEST_GPU_RECORD); the recording is replayed
onto the GL renderer (llvmpipe under Xvfb, 4x) with a pack holding a 4x PNG
named by the texture's and the palette's CRC-32, computed here with zlib
from the words the guest sent. Inside the triangle every pixel must be one
of the PNG's colours (none of the palette's), that of a texel at most one
from the texel the triangle's affine mapping gives it (the console's
rounding of texture coordinates moves edges by one), so the image is
placed, not just present."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np

tarnwheel, tool, disc, work = map(os.path.abspath, sys.argv[1:5])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def px(seed, i):  # the guest's upload pixels
    return (seed * 31 + i * 97) & 0x7FFF


tex = np.array([px(2, i) for i in range(4 * 16)], "<u2")
pal = np.array([px(3, i) for i in range(16)], "<u2")
th = zlib.crc32(tex.tobytes()) & 0xFFFFFFFF
ph = zlib.crc32(pal.tobytes()) & 0xFFFFFFFF

# Texel (u, v) of the replacement: a 4 x 4 block of its own colour, blue
# always full, so that no colour of the palette can pass for it.
hd = np.zeros((64, 64, 4), np.uint8)
for v in range(16):
    for u in range(16):
        hd[v * 4:(v + 1) * 4, u * 4:(u + 1) * 4] = (u * 16 + 8, v * 16 + 8, 255, 255)


def png(path, rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\0" + rgba[y].tobytes() for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


pack = os.path.join(work, "pack")
os.makedirs(pack)
png(os.path.join(pack, f"{th:08x}-{ph:08x}.png"), hd)

env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_TEST_GPU_RECORD="scene.psxgrr")
env.pop("PSX_HEADLESS", None)
run = subprocess.run([tarnwheel, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir",
                      os.path.join(work, "cards"), "--exit-at-frame", "59"],
                     cwd=work, env=env, capture_output=True, text=True, timeout=300)
if run.returncode != 0 or "gpu_record: drawn" not in run.stdout + run.stderr:
    print(run.stdout[-2000:], run.stderr[-2000:])
    print("FAIL: the guest run")
    sys.exit(1)
out = os.path.join(work, "shown.raw")
r = subprocess.run([tool, "replay", pack, os.path.join(work, "gpu_recordings", "scene.psxgrr"), out],
                   capture_output=True, text=True, timeout=150)
print("\n".join(l for l in r.stdout.splitlines() if not l.startswith("tarnwheel")))
if r.returncode == 77:
    print("skipped")
    sys.exit(0)
if r.returncode != 0:
    print(r.stderr[-2000:])
    sys.exit(1)
shown = np.fromfile(out, "<u4").reshape(960, 1280)
rgb = np.stack([(shown >> 16) & 255, (shown >> 8) & 255, shown & 255], -1).astype(int)

q = lambda c: (int(c * 31 / 255 + 0.5)) << 3  # the renderer's 5-bit colour
hd_colours = {(q(u * 16 + 8), q(v * 16 + 8), q(255)) for u in range(16) for v in range(16)}
native = {((w & 31) << 3, ((w >> 5) & 31) << 3, ((w >> 10) & 31) << 3) for w in pal.tolist()}
assert not hd_colours & native

texel_of = {q(t * 16 + 8): t for t in range(16)}
assert len(texel_of) == 16

# Native pixels well inside the triangle (x + y < 115 with x >= 12, y >= 82).
inside = in_png = placed = 0
for Y in range(82 * 4, 128 * 4):
    for X in range(12 * 4, 58 * 4):
        x, y = (X + 0.5) / 4, (Y + 0.5) / 4
        if (x - 10) + (y - 80) > 48:
            continue
        inside += 1
        c = tuple(rgb[Y, X])
        if c not in hd_colours:
            continue
        in_png += 1
        u, v = (x - 10) * 15 / 50, (y - 80) * 15 / 50
        placed += abs(texel_of[c[0]] - u) <= 1.5 and abs(texel_of[c[1]] - v) <= 1.5
print(f"{inside} pixels inside the triangle: {in_png} of the PNG's colours, {placed} at their texel")
sys.exit(0 if inside and in_png == inside and placed == inside else 1)
