#!/usr/bin/env python3
"""Writes game-image patch cases made by an encoder written from the
published IPS, IPS32 and BPS formats, and a manifest of them.

usage: patch_cases.py OUTDIR

Each manifest line: name source target patch ok (ok 1: the patch must apply
and give target; 0: it must be refused). Paths are relative to OUTDIR."""
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
lines = []


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    return name


def case(name, src, tgt, patch, ok=True):
    s = put(name + ".src", src)
    t = put(name + ".tgt", tgt)
    p = put(name + ".patch", patch)
    lines.append("%s %s %s %s %d" % (name, s, t, p, 1 if ok else 0))


# IPS / IPS32: runs of differing bytes become records; long runs of one
# value become RLE records. Offsets that spell the footer are avoided by
# starting such a record one byte earlier.
def ips(src, tgt, width=3):
    footer = b"EEOF" if width == 4 else b"EOF"
    rec = bytearray(b"IPS32" if width == 4 else b"PATCH")
    limit = 1 << (8 * width)
    i, n = 0, len(tgt)

    def same(k):
        return k < len(src) and src[k] == tgt[k]

    while i < n:
        if same(i):
            i += 1
            continue
        j = i
        while j < n and j - i < 0xFFFF and not (same(j) and (j + 1 >= n or same(j + 1))):
            j += 1
        start = i
        if tgt_off_bytes(start, width) == footer[:width] and start > 0:
            start -= 1
        assert start < limit
        chunk = tgt[start:j]
        if len(chunk) >= 8 and chunk == bytes([chunk[0]]) * len(chunk):
            rec += start.to_bytes(width, "big") + b"\0\0" + len(chunk).to_bytes(2, "big") + chunk[:1]
        else:
            rec += start.to_bytes(width, "big") + len(chunk).to_bytes(2, "big") + chunk
        i = j
    return bytes(rec) + footer


def tgt_off_bytes(off, width):
    return off.to_bytes(width, "big")


# BPS: variable-length numbers, and four actions chosen greedily: source
# read where target and source agree in place, source copy from an
# 8-byte seed found in the source, target copy from a seed earlier in the
# target, target read otherwise.
def vnum(v):
    b = bytearray()
    while True:
        x = v & 0x7F
        v >>= 7
        if v == 0:
            b.append(0x80 | x)
            return bytes(b)
        b.append(x)
        v -= 1


def bps(src, tgt, meta=b"", tamper=None):
    seed = 8
    index = {}
    for k in range(0, max(0, len(src) - seed + 1)):
        index.setdefault(src[k:k + seed], k)
    body = bytearray(b"BPS1")
    body += vnum(len(src)) + vnum(len(tgt)) + vnum(len(meta)) + meta
    srel = trel = 0
    pending = bytearray()
    tindex = {}

    def flush():
        nonlocal pending
        if pending:
            body.extend(vnum(((len(pending) - 1) << 2) | 1))
            body.extend(pending)
            pending = bytearray()

    def signed(d):
        return vnum((abs(d) << 1) | (1 if d < 0 else 0))

    i = 0
    while i < len(tgt):
        # source read
        n = 0
        while i + n < len(tgt) and i + n < len(src) and src[i + n] == tgt[i + n]:
            n += 1
        if n >= 4:
            flush()
            body += vnum(((n - 1) << 2) | 0)
            i += n
            continue
        key = tgt[i:i + seed]
        k = index.get(key) if len(key) == seed else None
        if k is not None:
            n = 0
            while i + n < len(tgt) and k + n < len(src) and src[k + n] == tgt[i + n]:
                n += 1
            flush()
            body += vnum(((n - 1) << 2) | 2) + signed(k - srel)
            srel = k + n
            i += n
            continue
        # target copy, distance 1 runs included (overlapping copy)
        if i >= 1 and i + 4 <= len(tgt) and tgt[i:i + 4] == bytes([tgt[i - 1]]) * 4:
            n = 0
            while i + n < len(tgt) and tgt[i + n] == tgt[i - 1]:
                n += 1
            flush()
            body += vnum(((n - 1) << 2) | 3) + signed((i - 1) - trel)
            trel = i - 1 + n
            i += n
            continue
        k = tindex.get(key) if len(key) == seed else None
        if k is not None and k < i:
            n = 0
            while i + n < len(tgt) and tgt[k + n] == tgt[i + n]:
                n += 1
            flush()
            body += vnum(((n - 1) << 2) | 3) + signed(k - trel)
            trel = k + n
            i += n
            continue
        if len(key) == seed:
            tindex.setdefault(key, i)
        pending.append(tgt[i])
        i += 1
    flush()
    if tamper == "extra":
        body += vnum(0)  # one more source read the target has no room for
    body += struct.pack("<II", zlib.crc32(src), zlib.crc32(tgt))
    crc = zlib.crc32(bytes(body))
    if tamper == "patchcrc":
        crc ^= 1
    return bytes(body) + struct.pack("<I", crc)


rng = random.Random(1234)
base = bytes(rng.getrandbits(8) for _ in range(65536))


def edited(src, edits, grow=0):
    t = bytearray(src) + bytes(rng.getrandbits(8) for _ in range(grow))
    for _ in range(edits):
        at = rng.randrange(len(t))
        n = rng.randrange(1, 40)
        t[at:at + n] = bytes(rng.getrandbits(8) for _ in range(len(t[at:at + n])))
    return bytes(t)


t1 = edited(base, 60)
case("ips_edits", base, t1, ips(base, t1))
case("ips32_edits", base, t1, ips(base, t1, 4))
case("bps_edits", base, t1, bps(base, t1))

# Runs of one value: RLE records in IPS, distance-1 target copies in BPS.
t2 = bytearray(base)
t2[1000:5000] = b"\x55" * 4000
t2[20000:20300] = b"\x00" * 300
t2 = bytes(t2)
case("ips_rle", base, t2, ips(base, t2))
case("bps_runs", base, t2, bps(base, t2))

# A longer target: records past the source's end (zeros in between).
t3 = base + bytes(5000) + b"tail" * 100
case("ips_grow", base, t3, ips(base, t3))
case("bps_grow", base, t3, bps(base, t3, meta=b"<metadata/>"))

# Blocks moved about: source copies with negative and positive deltas.
blocks = [base[k:k + 4096] for k in range(0, len(base), 4096)]
rng.shuffle(blocks)
t4 = b"".join(blocks)
case("bps_shuffle", base, t4, bps(base, t4))

# IPS32 reaches past 16 MiB, which 24-bit offsets cannot.
far = 0x01000000
t5 = bytes(far) + b"far away"
p5 = b"IPS32" + far.to_bytes(4, "big") + (8).to_bytes(2, "big") + b"far away" + b"EEOF"
case("ips32_far", b"", t5, p5)

# An empty patch body copies the source; no footer after the last whole
# record is accepted; a record cut short is refused.
case("ips_empty", base, base, b"PATCHEOF")
p6 = b"PATCH" + (10).to_bytes(3, "big") + (3).to_bytes(2, "big") + b"abc"
t6 = base[:10] + b"abc" + base[13:]
case("ips_no_footer", base, t6, p6)
case("ips_cut_record", base, base, b"PATCH" + (10).to_bytes(3, "big") + (9).to_bytes(2, "big") + b"abc", ok=False)
# An empty source, and an empty target.
case("bps_from_empty", b"", t1[:3000], bps(b"", t1[:3000]))
case("bps_to_empty", base[:100], b"", bps(base[:100], b""))

# Refusals.
case("bps_patch_crc", base, t1, bps(base, t1, tamper="patchcrc"), ok=False)
case("bps_wrong_source", t1, t1, bps(base, t1), ok=False)
case("bps_extra_command", base, t1, bps(base, t1, tamper="extra"), ok=False)

# A target beyond what any image may be, with every CRC right: refused
# from its header.
huge = bytearray(b"BPS1" + vnum(len(base)) + vnum(1 << 31) + vnum(0) + vnum(0))
huge += struct.pack("<II", zlib.crc32(base), 0)
huge += struct.pack("<I", zlib.crc32(bytes(huge)))
case("bps_over_cap", base, b"", bytes(huge), ok=False)

with open(os.path.join(out, "cases.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
