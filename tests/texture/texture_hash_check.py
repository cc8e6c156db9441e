#!/usr/bin/env python3
"""The pack's hashes against Python: the texture and palette hashes
against zlib.crc32 of the words stored little-endian, and the pack
identity against FNV-1a over the sorted keys."""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

tool = sys.argv[1]
failures = []


def run(*args):
    return subprocess.run([tool, *map(str, args)], capture_output=True, text=True, timeout=60).stdout.strip()


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got}, want {want}")


def crc_words(words):
    return zlib.crc32(struct.pack(f"<{len(words)}H", *words)) & 0xFFFFFFFF


rng = random.Random(77)
check("word 0x3231", run("crc", "3231"), "4f5344cd")
check("no words", run("crc"), "00000000")
for n in (1, 2, 3, 16, 255, 256, 1000):
    words = [rng.randrange(65536) for _ in range(n)]
    check(f"{n} random words", run("crc", *[f"{w:x}" for w in words]), f"{crc_words(words):08x}")

with tempfile.TemporaryDirectory() as tmp:
    vram = [rng.randrange(65536) for _ in range(1024 * 512)]
    path = os.path.join(tmp, "vram.bin")
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(vram)}H", *vram))
    for x, y, depth, n in ((1020, 100, 0, 16), (0, 511, 0, 16), (900, 3, 1, 256), (5, 600, 1, 256)):
        row = (y & 511) * 1024
        pal = [vram[row + ((x + i) & 1023)] for i in range(n)]
        check(f"palette at {x},{y} depth {depth}", run("clut", path, x, y, depth), f"{crc_words(pal):08x}")
    check("palette of a 16-bit texture", run("clut", path, 0, 0, 2), "00000000")

    keys = set()
    pack = os.path.join(tmp, "pack")
    os.mkdir(pack)
    for i in range(300):
        t, p = rng.randrange(1 << 32), rng.choice([0, 0xFFFFFFFF, rng.randrange(1 << 32)])
        keys.add((t << 32) | p)
        pal = "index" if p == 0xFFFFFFFF and i % 2 else f"{p:08X}"
        open(os.path.join(pack, f"{t:08x}-{pal}.png"), "wb").close()
        if i % 50 == 0:  # the same key again, spelt shorter: ambiguous, still one key
            short = "INDEX" if p == 0xFFFFFFFF else f"{p:x}"
            open(os.path.join(pack, f"{t:X}-{short}.PNG"), "wb").close()
    h = 0x811C9DC5
    for k in sorted(keys):
        for b in struct.pack("<Q", k):
            h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    check("pack identity", run("identity", pack), f"{h or 1:08x}")

for f in failures:
    print("FAIL", f)
print("ok" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
