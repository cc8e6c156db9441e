#!/usr/bin/env python3
"""Texture dumps of the named layout against what Python makes of the same
VRAM: for a 4-bit, an 8-bit and a 16-bit texture, the one dump written
passes pngcheck, its name's fields and palette hash (xxhsum -H3, Debian
xxhash) are those of the sampled words and the palette entries used, and
its pixels are the texels decoded here from the VRAM and palette. Two
processes dumping into one folder at once leave one complete file and no
temporary, and a file already there is never replaced."""
import glob
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

tool = sys.argv[1]
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what} {detail}")


def xxh3(words):
    with tempfile.NamedTemporaryFile() as f:
        f.write(struct.pack(f"<{len(words)}H", *words))
        f.flush()
        out = subprocess.run(["xxhsum", "-H3", f.name], capture_output=True, text=True, timeout=60, check=True)
    return out.stdout.split("=")[-1].strip().upper()


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, w = 8, b"", 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, bits, colour = struct.unpack(">IIBB", body[:10])
            assert bits == 8 and colour == 6
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    rows, prev, stride = [], bytearray(w * 4), w * 4
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, b"".join(rows)


def channel(c):
    return (c * 255 + 15) // 31


rng = random.Random(116)
vram = [rng.randrange(65536) for _ in range(1024 * 512)]
# Palettes: entry 0 transparent black, a few with the STP bit.
for i in range(256):
    vram[480 * 1024 + i] = 0 if i == 0 else (rng.randrange(1, 0x8000) | (0x8000 if i % 5 == 0 else 0))
    vram[500 * 1024 + i] = rng.randrange(1, 0x10000)
# The 4-bit texture uses indices 3..9 only, so the palette range shrinks.
for y in range(64):
    for x in range(16):
        vram[y * 1024 + 640 + x] = sum(rng.randrange(3, 10) << (4 * n) for n in range(4))

CASES = [
    # name, upload (x, y, w, h), page, depth, clut, box (u0, v0, u1, v1), semi
    ("4-bit", (640, 0, 16, 64), (640, 0), 0, (0, 480), (4, 2, 59, 40), True),
    ("8-bit", (512, 256, 32, 32), (512, 256), 1, (0, 500), (0, 0, 63, 31), False),
    ("16-bit", (100, 300, 40, 20), (64, 256), 2, (0, 0), (36, 44, 75, 63), False),
]


def run(root, case, vram_path):
    name, (x, y, w, h), (px, py), depth, (cx, cy), (u0, v0, u1, v1), semi = case
    args = [tool, "dump", root, vram_path, x, y, w, h, px, py, depth, cx, cy, u0, v0, u1, v1] + (["semi"] if semi else [])
    return subprocess.run(list(map(str, args)), capture_output=True, text=True, timeout=120)


with tempfile.TemporaryDirectory() as tmp:
    vram_path = os.path.join(tmp, "vram.bin")
    with open(vram_path, "wb") as f:
        f.write(struct.pack(f"<{len(vram)}H", *vram))
    for case in CASES:
        label, (x, y, w, h), (px, py), depth, (cx, cy), (u0, v0, u1, v1), semi = case
        root = os.path.join(tmp, label)
        os.makedirs(root)
        with open(os.path.join(root, "config.yaml"), "w") as f:
            f.write("DumpC16Textures: true\n")
        r = run(root, case, vram_path)
        check(label, r.stdout.strip() == "ok", r.stdout + r.stderr)
        files = glob.glob(os.path.join(root, "dumps", "*"))
        check(label, len(files) == 1, f"files {files}")
        if len(files) != 1:
            continue
        path = files[0]
        pc = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True, timeout=60)
        check(label, pc.returncode == 0, "pngcheck: " + pc.stdout + pc.stderr)
        p = 4 >> depth
        # The sampled words: the box's words within the upload.
        wx0, wx1 = max(px + u0 // p, x), min(px + u1 // p, x + w - 1)
        wy0, wy1 = max(py + v0, y), min(py + v1, y + h - 1)
        words = [vram[r * 1024 + c] for r in range(y, y + h) for c in range(x, x + w)]
        fmt = ("ST" if semi else "") + ["P4", "P8", "C16"][depth]
        texels = []
        for ty in range(wy0, wy1 + 1):
            row = []
            for tx in range((wx1 - wx0 + 1) * p):
                word = vram[ty * 1024 + wx0 + tx // p]
                row.append(word if depth == 2 else (word >> ((tx % p) * (4 << depth))) & ((1 << (4 << depth)) - 1))
            texels.append(row)
        size = f"{(wx1 - wx0 + 1) * p}x{wy1 - wy0 + 1}"
        origin = f"{(wx0 - x) * p}-{wy0 - y}"
        if depth < 2:
            lo = min(min(r) for r in texels)
            hi = max(max(r) for r in texels)
            pal = [vram[cy * 1024 + cx + i] for i in range(hi - lo + 1)]
            want = f"texupload-{fmt}-{xxh3(words)}-{xxh3(pal)}-{w}x{h}-{origin}-{size}-P{lo}-{hi}.png"
        else:
            want = f"texupload-{fmt}-{xxh3(words)}-{w}x{h}-{origin}-{size}.png"
        check(label, os.path.basename(path) == want, f"name {os.path.basename(path)}, want {want}")
        iw, ih, px_bytes = read_png(path)
        bad = 0
        for ty, row in enumerate(texels):
            for tx, t in enumerate(row):
                colour = t if depth == 2 else vram[cy * 1024 + cx + t]
                alpha = 0 if colour == 0 else 143 if semi and colour & 0x8000 else 255
                wantpx = bytes([channel(colour & 31), channel((colour >> 5) & 31), channel((colour >> 10) & 31), alpha])
                at = (ty * iw + tx) * 4
                bad += px_bytes[at:at + 4] != wantpx
        check(label, (iw, ih) == (len(texels[0]), len(texels)) and bad == 0, f"{bad} pixels differ")
        print(f"{label}: {os.path.basename(path)}, {iw}x{ih}, {bad} pixels differ")

    # Two processes at once into one folder, twenty times over.
    case = CASES[0]
    for n in range(20):
        root = os.path.join(tmp, f"race{n}")
        os.makedirs(root)
        procs = [subprocess.Popen(list(map(str, [tool, "dump", root, vram_path, 640, 0, 16, 64, 640, 0, 0, 0, 480,
                                                  4, 2, 59, 40, "semi"])), stdout=subprocess.PIPE, text=True)
                 for _ in range(2)]
        outs = [pr.communicate(timeout=120)[0].strip() for pr in procs]
        left = sorted(os.listdir(os.path.join(root, "dumps")))
        check(f"race {n}", outs == ["ok", "ok"] and len(left) == 1 and ".partial" not in left[0], f"{outs} {left}")
        if len(left) == 1:
            w, h, _ = read_png(os.path.join(root, "dumps", left[0]))
            check(f"race {n}", (w, h) == (56, 39), f"{w}x{h}")
    # A file already there stays as it is.
    root = os.path.join(tmp, "race0")
    name = os.listdir(os.path.join(root, "dumps"))[0]
    with open(os.path.join(root, "dumps", name), "wb") as f:
        f.write(b"SENTINEL")
    r = run(root, CASES[0], vram_path)
    check("existing file", r.stdout.strip() == "ok", r.stdout)
    check("existing file", open(os.path.join(root, "dumps", name), "rb").read() == b"SENTINEL")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
