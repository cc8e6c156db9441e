#!/usr/bin/env python3
"""The GPU call recording and the transfer histories of a whole run.

usage: gpu_record_run.py TARNWHEEL REPLAY DISC WORKDIR

Runs the gpu_record guest program headless with a recording from boot
(PSX_TEST_GPU_RECORD), the final VRAM (PSX_TEST_VRAM_OUT) and the
histories (PSX_TEST_GPU_HISTORY). The recording is walked here with
struct from the documented layout: magic, version, start state, records,
end record and final state, nothing after. Its per-code counts must equal
the counts the run printed; the uploads must carry the pixels the guest
sent; the replay tool, fed the file, must end with the VRAM the run left
(hashlib), as must the final state. The histories must hold the guest's
uploads and read-backs with their rectangles, word counts and first
words, and the captured shaded quads as sent.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys

FRAMES = 60
ARGS = [0, 1, 1, 2, 2, 1, 4, 7, 4, 5, 6, 7, 9, 15, 19, 5, 9,
        11, 5, 6, 6, 6, 3, 3, 4, 4, 4, 4, 2, 0, 2, 4, 1, 0]
SW_HEADER = 152
VRAM_BYTES = 1024 * 512 * 2
# The guest's uploads in order: x, y, w, h, seed.
UPLOADS = [(640, 0, 16, 16, 1), (704, 0, 4, 16, 2), (0, 480, 16, 1, 3), (512, 256, 7, 3, 4),
           (1020, 500, 8, 20, 5), (600, 300, 8, 2, 6), (600, 300, 8, 2, 7)]
READS = [(408, 304, 4, 2), (512, 256, 7, 3), (600, 300, 8, 2)]
QUADS = [((130, 10, 180, 10, 130, 60, 180, 60), (0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000)),
         ((150, 30, 200, 30, 150, 80, 200, 80), (0x102030, 0x405060, 0x708090, 0xA0B0C0))]

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def px(seed, i):
    return (seed * 31 + i * 97) & 0x7FFF


def walk(data):
    """(counts, uploads as (x, y, w, h, pixels), start blob, end blob)."""
    assert data[:8] == b"PSXGRR1\0", "magic"
    version, n = struct.unpack_from("<II", data, 8)
    assert version == 1, "version %d" % version
    start = data[16:16 + n]
    assert len(start) == n and start[:8] == b"PSXSWS1\0", "start state"
    at = 16 + n
    counts = [0] * 34
    uploads = []
    while True:
        assert at < len(data), "no end record"
        code = data[at]
        at += 1
        assert code < 34, "code %d" % code
        counts[code] += 1
        if code == 0:
            break
        args = struct.unpack_from("<%di" % ARGS[code], data, at)
        at += 4 * ARGS[code]
        if code in (24, 25):
            w, h = args[2], args[3]
            count = w * h if w > 0 and h > 0 else 0
            pixels = struct.unpack_from("<%dH" % count, data, at)
            at += 2 * count
            if code == 24:
                uploads.append((args[0], args[1], w, h, list(pixels)))
    (m,) = struct.unpack_from("<I", data, at)
    end = data[at + 4:at + 4 + m]
    assert len(end) == m and end[:8] == b"PSXSWS1\0", "final state"
    assert at + 4 + m == len(data), "bytes after the final state"
    return counts, uploads, start, end


def history(path):
    a0, c0, quads = [], [], []
    with open(path) as f:
        for line in f:
            words = line.split()
            fields = dict(zip(words[2::2], words[3::2]))
            if words[0] == "a0":
                a0.append(fields)
            elif words[0] == "c0":
                c0.append(fields)
            elif words[0] == "quad":
                v = tuple(int(x) for x in words[3:11])
                c = tuple(int(x, 16) for x in words[12:16])
                quads.append((v, c))
    return a0, c0, quads


def main():
    tarnwheel, replay, disc, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_TEST_GPU_RECORD="scene.psxgrr",
               PSX_TEST_VRAM_OUT=os.path.join(work, "vram.bin"),
               PSX_TEST_GPU_HISTORY=os.path.join(work, "history.txt"))
    env.pop("PSX_HEADLESS", None)
    run = subprocess.run([tarnwheel, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir",
                          os.path.join(work, "cards"), "--exit-at-frame", str(FRAMES - 1)],
                         cwd=work, env=env, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        print("FAIL: tarnwheel exited with", run.returncode)
        return 1
    check("tty: gpu_record: drawn" in run.stdout + run.stderr, "the guest finished drawing")
    m = re.search(r"PSX_TEST_GPU_RECORD: counts ([0-9,]+) end (\d+) stopped", run.stdout)
    if not m:
        print(run.stdout, run.stderr)
        print("FAIL: no counts line")
        return 1
    printed = [int(x) for x in m.group(1).split(",")]
    printed[0] = int(m.group(2))

    with open(os.path.join(work, "gpu_recordings", "scene.psxgrr"), "rb") as f:
        data = f.read()
    counts, uploads, start, end = walk(data)
    check(counts == printed, "per-code counts %s equal the run's %s" % (counts, printed))
    for code, name in ((9, "fill"), (10, "copy"), (13, "textured triangle"), (14, "shaded textured triangle"),
                       (12, "gouraud triangle"), (24, "upload"), (23, "pixel read")):
        check(counts[code] > 0, "the recording holds a %s" % name)
    check(counts[0] == 1, "one end record")

    # The guest's uploads, last in the file's order, with the pixels it sent.
    mine = uploads[-len(UPLOADS):]
    check([u[:4] for u in mine] == [u[:4] for u in UPLOADS], "upload rectangles %s" % [u[:4] for u in mine])
    for (x, y, w, h, seed), got in zip(UPLOADS[:6], mine):
        check(got[4] == [px(seed, i) | (0x8000 if seed == 6 else 0) for i in range(w * h)],
              "pixels of the upload at %d,%d" % (x, y))
    # Kept by the mask test: what the upload before it left.
    check(mine[6][4] == [px(6, i) | 0x8000 for i in range(16)], "the masked upload keeps the old pixels")

    with open(os.path.join(work, "vram.bin"), "rb") as f:
        vram = f.read()
    check(len(vram) == VRAM_BYTES, "VRAM dump size")
    want = hashlib.sha256(vram).hexdigest()
    check(hashlib.sha256(end[SW_HEADER:SW_HEADER + VRAM_BYTES]).hexdigest() == want,
          "the final state holds the run's VRAM")
    out = os.path.join(work, "replayed.bin")
    rp = subprocess.run([replay, os.path.join(work, "gpu_recordings", "scene.psxgrr"), out],
                        capture_output=True, text=True, timeout=120)
    print(rp.stdout.strip(), rp.stderr.strip())
    check(rp.returncode == 0, "the replay tool takes the file")
    if rp.returncode == 0:
        with open(out, "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == want, "the replay ends with the run's VRAM")
        check("block reads differing 0," in rp.stdout, "every block read finds what the run read")
        check("end state matches" in rp.stdout, "the replay ends in the recorded final state")

    a0, c0, quads = history(os.path.join(work, "history.txt"))
    a0_mine = a0[-len(UPLOADS):]
    for (x, y, w, h, seed), e in zip(UPLOADS, a0_mine):
        got = (int(e["x"]), int(e["y"]), int(e["w"]), int(e["h"]), int(e["words"]), int(e["fw0"], 16))
        check(got == (x, y, w, h, (w * h + 1) // 2, px(seed, 0) | px(seed, 1) << 16),
              "upload history %s for %s" % (got, (x, y, w, h)))
        sp = int(e["sp"], 16)
        check(0x80000000 <= sp < 0x80200000, "upload at %d,%d stamped with the guest sp %08X" % (x, y, sp))
    c0_mine = c0[-len(READS):]

    def pixel(x, y):
        return struct.unpack_from("<H", vram, 2 * ((y & 511) * 1024 + (x & 1023)))[0]

    for (x, y, w, h), e in zip(READS, c0_mine):
        got = (int(e["x"]), int(e["y"]), int(e["w"]), int(e["h"]), int(e["reads"]), int(e["fw0"], 16))
        check(got == (x, y, w, h, (w * h + 1) // 2, pixel(x, y) | pixel(x + 1, y) << 16),
              "read-back history %s for %s" % (got, (x, y, w, h)))
    check(quads[-len(QUADS):] == QUADS, "captured shaded quads %s" % quads)
    print("%d records, %d bytes; %d failures" % (sum(counts), len(data), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
