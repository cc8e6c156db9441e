#!/usr/bin/env python3
"""End to end on the OpenGL renderer: a 4-bit texture and its palette, a
pack holding a 4x PNG named by the texture and palette CRC-32 computed
here with zlib, and the picture drawn at 4x read back: the replaced draw
shows the PNG's pixels (in the renderer's 5-bit colour), the draw after
the session ended the native texels. Once with the GPU work on the
calling thread, once on the renderer's render thread; then with an index
replacement ("-index"), whose red channel picks palette entries; and
with a named-layout pack whose file name carries the XXH3 hashes that
xxhsum (Debian xxhash) gives for the same texture and palette."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

prog = sys.argv[1]


def png(path, rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\0" + rgba[y].tobytes() for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rgb5(word):
    return np.stack([(word & 31) << 3, ((word >> 5) & 31) << 3, ((word >> 10) & 31) << 3], -1)


# 16 x 16 texels of 4 bits: index = (x + 2y) mod 16; palette entries never 0.
idx = np.array([[(x + 2 * y) % 16 for x in range(16)] for y in range(16)], np.uint16)
tex = (idx[:, 0::4] | idx[:, 1::4] << 4 | idx[:, 2::4] << 8 | idx[:, 3::4] << 12).astype("<u2")
pal = np.array([((i * 2 + 1) & 31) | ((31 - i) << 5) | ((i * 3 % 32) << 10) for i in range(16)], "<u2")
th = zlib.crc32(tex.tobytes()) & 0xFFFFFFFF
ph = zlib.crc32(pal.tobytes()) & 0xFFFFFFFF

yy, xx = np.mgrid[0:64, 0:64]
hd = np.stack([xx * 4, yy * 4, (xx ^ yy) * 4, np.full_like(xx, 255)], -1).astype(np.uint8)

def run(mode, name=None, image=None):
    with tempfile.TemporaryDirectory() as t:
        pack = os.path.join(t, "pack")
        os.mkdir(pack)
        target = os.path.join(pack, name or f"{th:08X}-{ph:08X}.png")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        png(target, hd if image is None else image)
        open(os.path.join(t, "tex.raw"), "wb").write(tex.tobytes())
        open(os.path.join(t, "pal.raw"), "wb").write(pal.tobytes())
        out_hd, out_native = os.path.join(t, "hd.raw"), os.path.join(t, "native.raw")
        args = [prog, pack, os.path.join(t, "tex.raw"), os.path.join(t, "pal.raw"), out_hd, out_native] + mode
        r = subprocess.run(args, capture_output=True, text=True, timeout=150)
        print(r.stdout, end="")
        if r.returncode == 77:
            print("skipped")
            sys.exit(0)
        if r.returncode != 0:
            print(r.stderr)
            sys.exit(1)
        return np.fromfile(out_hd, "<u4").reshape(64, 64), np.fromfile(out_native, "<u4").reshape(64, 64)


def channels(px):
    return np.stack([(px >> 16) & 255, (px >> 8) & 255, px & 255], -1)

want_hd = (np.floor(hd[..., :3].astype(float) * 31 / 255 + 0.5).astype(int) << 3)
want_native = rgb5(pal[idx].astype(int)).repeat(4, 0).repeat(4, 1)
ok = True
for mode in ([], ["thread"]):
    got, native = run(mode)
    hd_ok = (channels(got) == want_hd).all(-1).mean()
    native_ok = (channels(native) == want_native).all(-1).mean()
    print(f"{mode or ['direct']}: replaced draw {hd_ok * 100:.1f}% the PNG's pixels; native draw {native_ok * 100:.1f}% native")
    ok = ok and hd_ok == 1.0 and native_ok == 1.0
# An index replacement: texel (u, v) holds palette index (u + 3v) mod 16.
index = np.zeros((64, 64, 4), np.uint8)
for v in range(16):
    for u in range(16):
        index[v * 4:(v + 1) * 4, u * 4:(u + 1) * 4] = ((u + 3 * v) % 16, 0, 0, 255)
got, _ = run([], f"{th:08X}-index.png", index)
want_index = rgb5(pal[index[..., 0].astype(int)].astype(int))
index_ok = (channels(got) == want_index).all(-1).mean()
print(f"index replacement: {index_ok * 100:.1f}% of pixels the palette entries it names")
ok = ok and index_ok == 1.0


def xxh3(data):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["xxhsum", "-H3", f.name], capture_output=True, text=True, timeout=60, check=True)
    return out.stdout.split("=")[-1].strip().upper()


# The named layout: the upload's 4 x 16 words, the palette's 16 entries.
named = f"replacements/texupload-P4-{xxh3(tex.tobytes())}-{xxh3(pal.tobytes())}-4x16-0-0-16x16-P0-15.png"
for mode in ([], ["thread"]):
    got, _ = run(mode, named)
    named_ok = (channels(got) == want_hd).all(-1).mean()
    print(f"named layout {mode or ['direct']}: replaced draw {named_ok * 100:.1f}% the PNG's pixels")
    ok = ok and named_ok == 1.0
sys.exit(0 if ok else 1)
