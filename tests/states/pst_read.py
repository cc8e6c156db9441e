#!/usr/bin/env python3
"""Reads a save-state file with struct and zlib alone, as a program that
shares no code with the writer would, and checks it.

Usage: pst_read.py STATE.pst RAM.bin VRAM.bin

The header: magic, version 15, ABI tag 41, codegen version 18, and a
section count equal to the records that follow and to the count rule (22,
one more each for the mod memory and cycle-scale sections). Every record:
flags 0 or 1; a compressed one inflates to exactly its stated raw length,
and sections are compressed exactly when their raw length is 256 or more;
no tag twice. The RAM and VRAM sections must equal the two dumps.
Prints "ram ok" and "vram ok"; exit status 1 on the first fault.
"""
import struct
import sys
import zlib

MAGIC = 0x50535842
ALWAYS = set(range(1, 17)) | {18, 20, 21, 23, 32, 33}
OPTIONAL = {17, 19}


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def main(argv):
    if len(argv) != 4:
        fail("usage: pst_read.py STATE.pst RAM.bin VRAM.bin")
    data = open(argv[1], "rb").read()
    ram = open(argv[2], "rb").read()
    vram = open(argv[3], "rb").read()
    if len(data) < 36:
        fail("shorter than its header")
    magic, version, _bios, _entry, _codegen, abi, codegen_ver, count, _cookie = struct.unpack_from("<IIIIIiIII", data)
    if magic != MAGIC:
        fail("magic %08x" % magic)
    if (version, abi, codegen_ver) != (15, 41, 18):
        fail("version %d abi %d codegen %d" % (version, abi, codegen_ver))
    at = 36
    sections = {}
    for i in range(count):
        if len(data) - at < 16:
            fail("record %d cut off" % i)
        tag, flags, length = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = data[at:at + length]
        if len(payload) != length:
            fail("record %d (tag %d) runs past the end" % (i, tag))
        at += length
        if tag in sections:
            fail("tag %d twice" % tag)
        if flags == 1:
            (raw_len,) = struct.unpack_from("<I", payload)
            raw = zlib.decompress(payload[4:])
            if len(raw) != raw_len:
                fail("tag %d inflates to %d, not %d" % (tag, len(raw), raw_len))
            if raw_len < 256:
                fail("tag %d compressed at %d bytes" % (tag, raw_len))
        elif flags == 0:
            raw = payload
            if len(raw) >= 256:
                fail("tag %d raw at %d bytes" % (tag, len(raw)))
        else:
            fail("tag %d flags %d" % (tag, flags))
        sections[tag] = raw
    if at != len(data):
        fail("%d bytes after the last record" % (len(data) - at))
    tags = set(sections)
    if not ALWAYS <= tags or tags - ALWAYS - OPTIONAL:
        fail("tags %s" % sorted(tags))
    if count != 22 + len(tags & OPTIONAL):
        fail("count %d for tags %s" % (count, sorted(tags)))
    if len(sections[1]) != 524:
        fail("CPU section of %d bytes" % len(sections[1]))
    if len(sections[32]) != 8:
        fail("GPU busy section of %d bytes" % len(sections[32]))
    if len(sections[33]) != 4:
        fail("VBlank edge section of %d bytes" % len(sections[33]))
    if sections[2] != ram:
        fail("RAM differs from the dump")
    print("ram ok (%d bytes)" % len(ram))
    if sections[8] != vram:
        fail("VRAM differs from the dump")
    print("vram ok (%d bytes)" % len(vram))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
