#!/usr/bin/env python3
"""ECMA-130 check of raw 2352-byte data sectors: sync, EDC and the P and Q
parity of Mode 1 and Mode 2 Form 1 sectors (the Mode 2 header counted as
zero), written from the standard's RSPC definition.

  ecma130_check.py SECTOR_FILE...

Prints one line per file: "<file>: ok" or "<file>: <what is wrong>";
exits 1 when any file fails."""
import struct
import sys

SYNC = b"\x00" + b"\xff" * 10 + b"\x00"

F = [((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF for i in range(256)]
B = [0] * 256
for i in range(256):
    B[i ^ F[i]] = i


def edc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
    return crc


def parity_block(src, major_count, minor_count, major_mult, minor_inc):
    size = major_count * minor_count
    out = bytearray(2 * major_count)
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = src[index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = F[a]
        a = B[F[a] ^ b]
        out[major] = a
        out[major + major_count] = a ^ b
    return bytes(out)


def check(sector):
    if len(sector) != 2352:
        return f"{len(sector)} bytes"
    if sector[:12] != SYNC:
        return "no sync"
    mode = sector[15]
    if mode == 1:
        if struct.unpack_from("<I", sector, 2064)[0] != edc(sector[:2064]):
            return "Mode 1 EDC differs"
        body = bytearray(sector)
    elif mode == 2:
        if sector[18] & 0x20:
            return "Form 2 (no parity to check)"
        if sector[16:20] != sector[20:24]:
            return "subheader copies differ"
        if struct.unpack_from("<I", sector, 2072)[0] != edc(sector[16:2072]):
            return "Mode 2 Form 1 EDC differs"
        body = bytearray(sector)
        body[12:16] = b"\0\0\0\0"
    else:
        return f"mode {mode}"
    p = parity_block(body[12:12 + 2064], 86, 24, 2, 86)
    if p != bytes(sector[2076:2248]):
        return "P parity differs"
    q = parity_block(body[12:12 + 2236], 52, 43, 86, 88)
    if q != bytes(sector[2248:2352]):
        return "Q parity differs"
    return "ok"


def main():
    bad = 0
    for name in sys.argv[1:]:
        verdict = check(open(name, "rb").read())
        print(f"{name}: {verdict}")
        bad += verdict != "ok"
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
