#!/usr/bin/env python3
"""Builds the HD video packs the replacement tests read, from the format
alone: PNG frames written with zlib, index.bin with struct, liste.txt by
hand, a JPEG frame by ImageMagick. The source frames a test presents are
written beside them as raw 320x240 BGRA, so the signatures here are
computed independently of the reader (mean luma of 8x6 cells,
(77R + 150G + 29B) >> 8 per pixel).

    fmv_pack.py OUT    writes OUT/pack (the pack root) and OUT/src
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

W, H = 320, 240
GW, GH = 8, 6


def png(path, w, h, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def solid(w, h, r, g, b):
    return bytes([r, g, b, 255]) * (w * h)


def cells_for(seed, frames):
    rnd = random.Random(seed)
    return [[rnd.randrange(20, 231) for _ in range(GW * GH)] for _ in range(frames)]


def frame_bgra(cells):
    """A frame of uniform grey cells; grey v has luma exactly v."""
    rows = []
    for y in range(H):
        gy = y * GH // H
        rows.append(b"".join(bytes([v, v, v, 255]) * (W * (gx + 1) // GW - W * gx // GW)
                             for gx, v in enumerate(cells[gy * GW:(gy + 1) * GW])))
    return b"".join(rows)


def signature(bgra):
    sig = []
    for gy in range(GH):
        for gx in range(GW):
            y0, y1 = H * gy // GH, H * (gy + 1) // GH
            x0, x1 = W * gx // GW, W * (gx + 1) // GW
            total = n = 0
            for y in range(y0, y1):
                for x in range(x0, x1):
                    i = (y * W + x) * 4
                    b, g, r = bgra[i], bgra[i + 1], bgra[i + 2]
                    total += (77 * r + 150 * g + 29 * b) >> 8
                    n += 1
            sig.append(total // n if n else 0)
    return bytes(sig)


def index(version, frames_sigs, sub=1, fps=(0, 0), lba_range=(0, 0), lbas=None):
    magic = b"FMVHD003" if version == 3 else b"FMVHD002"
    head = magic + struct.pack("<IIIIII", len(frames_sigs), GW, GH, sub, fps[0], fps[1])
    head += struct.pack("<IIIIii", W, H, 0, 0, -1, -1)
    if version == 3:
        head += struct.pack("<ii", *lba_range)
    body = b"".join(frames_sigs)
    if version == 3:
        body += struct.pack("<%di" % len(lbas), *lbas)
    return head + body


def movie(root, src, name, code, version, frames, sub=1, fps=(0, 0), lba_range=(0, 100000), lba0=1000,
          lba_step=10, image=(32, 18), seed=None):
    d = os.path.join(root, name)
    os.makedirs(os.path.join(d, "frames"), exist_ok=True)
    cells = cells_for(seed if seed is not None else code, frames)
    sigs = []
    for f, c in enumerate(cells):
        px = frame_bgra(c)
        with open(os.path.join(src, "%s_%d.bgra" % (name, f)), "wb") as fh:
            fh.write(px)
        sigs.append(signature(px))
    lbas = [lba0 + lba_step * f for f in range(frames)]
    with open(os.path.join(d, "index.bin"), "wb") as fh:
        fh.write(index(version, sigs, sub, fps, lba_range, lbas))
    for i in range(frames * sub):
        png(os.path.join(d, "frames", "%06d.png" % i), image[0], image[1], solid(image[0], image[1], i, code, 200))
    return cells


def main():
    out = sys.argv[1]
    root, src = os.path.join(out, "pack"), os.path.join(out, "src")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(root)
    os.makedirs(src)
    with open(os.path.join(root, "liste.txt"), "w", newline="") as fh:
        fh.write("# HD movies\r\n../alpha\nalpha/x\nbeta\\x\nc:beta\n.\n..\n\n#gamma\n"
                 "alpha\r\ntwin\nbeta\ngamma\ndelta\nhuge\n")
    alpha = movie(root, src, "alpha", 1, 3, 6)
    # The same source frames as alpha, listed after it: alpha wins ties.
    movie(root, src, "twin", 5, 3, 6, seed=1)
    movie(root, src, "beta", 2, 3, 4, sub=2, fps=(15, 1), image=(64, 36))
    movie(root, src, "gamma", 3, 3, 4, lba_range=(5000, 6000), lba0=5000, lba_step=100)
    movie(root, src, "delta", 4, 2, 3)
    movie(root, src, "huge", 6, 3, 2)
    # huge's first image is wider than 8192: refused before decoding.
    png(os.path.join(root, "huge", "frames", "000000.png"), 9000, 1, solid(9000, 1, 0, 6, 200))
    # alpha's image 3 also exists as a JPEG, which is preferred.
    ppm = os.path.join(out, "a3.ppm")
    with open(ppm, "wb") as fh:
        fh.write(b"P6 32 18 255\n" + bytes([250, 40, 40]) * (32 * 18))
    subprocess.run(["convert", ppm, "-quality", "95", os.path.join(root, "alpha", "frames", "000003.jpg")],
                   check=True)
    # alpha frame 2 brightened by 12 in every cell: distance 12.
    with open(os.path.join(src, "alpha_2_plus12.bgra"), "wb") as fh:
        fh.write(frame_bgra([v + 12 for v in alpha[2]]))
    with open(os.path.join(src, "noise.bgra"), "wb") as fh:
        fh.write(frame_bgra(cells_for(99, 1)[0]))


if __name__ == "__main__":
    main()
