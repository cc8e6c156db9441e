#!/usr/bin/env python3
"""The named layout's XXH3-64 hashes against xxhsum -H3 (Debian xxhash):
word strings, VRAM rectangles and palettes, each written little-endian to
a file that xxhsum reads."""
import os
import random
import struct
import subprocess
import sys
import tempfile

tool = sys.argv[1]
failures = []


def run(*args):
    return subprocess.run([tool, *map(str, args)], capture_output=True, text=True, timeout=60).stdout.strip()


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got}, want {want}")


def xxh3(words, tmp):
    path = os.path.join(tmp, "words.bin")
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(words)}H", *words))
    out = subprocess.run(["xxhsum", "-H3", path], capture_output=True, text=True, timeout=60, check=True).stdout
    return out.split("=")[-1].strip().lower()


rng = random.Random(112)
with tempfile.TemporaryDirectory() as tmp:
    check("empty input", run("words"), "2d06800538d394c2")
    check("empty input by xxhsum", xxh3([], tmp), "2d06800538d394c2")
    # Lengths around XXH3's internal block sizes and the 1,024-word chunks.
    for n in (1, 2, 8, 64, 65, 120, 512, 1023, 1024, 1025, 3000):
        words = [rng.randrange(65536) for _ in range(n)]
        check(f"{n} words", run("words", *[f"{w:x}" for w in words]), xxh3(words, tmp))

    vram = [rng.randrange(65536) for _ in range(1024 * 512)]
    path = os.path.join(tmp, "vram.bin")
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(vram)}H", *vram))

    def rect_words(x, y, w, h):
        return [vram[(y + r) * 1024 + x + c] for r in range(h) for c in range(w)]

    for x, y, w, h in ((0, 0, 1, 1), (3, 7, 64, 256), (960, 500, 64, 12), (0, 0, 1024, 4), (100, 0, 1000, 1)):
        want = "invalid" if x + w > 1024 or y + h > 512 else xxh3(rect_words(x, y, w, h), tmp)
        check(f"rect {x},{y} {w}x{h}", run("rect", path, x, y, w, h), want)
    check("whole VRAM", run("rect", path, 0, 0, 1024, 512), xxh3(vram, tmp))
    check("rect of no width", run("rect", path, 0, 0, 0, 4), "invalid")

    def clut(x, y, n):
        return vram[y * 1024 + x:y * 1024 + x + n]

    # (depth, clut x, clut y, first, last, words hashed from entry 0 or None)
    cases = (
        (0, 0, 480, 0, 15, 16),
        (0, 1008, 0, 0, 15, 16),
        (1, 512, 3, 0, 255, 256),
        (1, 896, 511, 0, 255, 128),  # the full range clipped at the right edge
        (0, 32, 9, 3, 7, 5),         # a reduced range hashes entries 0 to 4
        (1, 64, 9, 10, 10, 1),
        (1, 768, 9, 0, 200, 201),
        (1, 896, 9, 3, 130, None),   # a partial range past the right edge
        (0, 8, 0, 0, 15, None),      # CLUT x not a multiple of 16
        (0, 0, 0, 5, 3, None),
        (0, 0, 0, 0, 16, None),
    )
    for depth, cx, cy, first, last, n in cases:
        want = "invalid" if n is None else xxh3(clut(cx, cy, n), tmp)
        check(f"palette depth {depth} at {cx},{cy} P{first}-{last}", run("palette", path, depth, cx, cy, first, last),
              want)
    check("palette of a 16-bit key", run("palette", path, 2, 0, 0, 0, 0), "0000000000000000")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all hashes agree with xxhsum")
