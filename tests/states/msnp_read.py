#!/usr/bin/env python3
"""Reads the plug-in state out of a save-state file with struct and zlib
alone, sharing no code with the writer.

Usage: msnp_read.py STATE.pst

The file must be version 16, its section count must match its records,
and tag 22 must be the last section. Its "MSNP" container is checked
(magic, format 1, reserved 0, record count, strictly ascending ids, no
byte after the last record). Prints one line per record:
"record ID VERSION PAYLOAD-HEX"; exit status 1 on the first fault.
"""
import struct
import sys
import zlib


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def sections(data):
    if len(data) < 36:
        fail("shorter than its header")
    magic, version = struct.unpack_from("<II", data)
    (count,) = struct.unpack_from("<I", data, 28)
    if magic != 0x50535842 or version != 16:
        fail("magic %08x version %d" % (magic, version))
    at = 36
    out = []
    for i in range(count):
        if len(data) - at < 16:
            fail("record %d cut off" % i)
        tag, flags, length = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = data[at:at + length]
        if len(payload) != length:
            fail("record %d runs past the end" % i)
        at += length
        if flags == 1:
            payload = zlib.decompress(payload[4:])
        out.append((tag, payload))
    if at != len(data):
        fail("bytes after the last record")
    return out


def main(argv):
    if len(argv) != 2:
        fail("usage: msnp_read.py STATE.pst")
    with open(argv[1], "rb") as f:
        secs = sections(f.read())
    if not secs or secs[-1][0] != 22 or [t for t, _ in secs].count(22) != 1:
        fail("tag 22 is not the one last section")
    blob = secs[-1][1]
    if len(blob) < 16:
        fail("container shorter than its header")
    magic, fmt, count, reserved = struct.unpack_from("<4sIII", blob)
    if magic != b"MSNP" or fmt != 1 or reserved != 0 or not 1 <= count <= 64:
        fail("container header %r %d %d %d" % (magic, fmt, count, reserved))
    at = 16
    prev = None
    for _ in range(count):
        version, id_len, length = struct.unpack_from("<III", blob, at)
        at += 12
        ident = blob[at:at + id_len]
        at += id_len
        payload = blob[at:at + length]
        at += length
        if len(ident) != id_len or len(payload) != length or not 1 <= id_len <= 96:
            fail("record cut off")
        if prev is not None and not prev < ident:
            fail("ids out of order")
        prev = ident
        print("record %s %d %s" % (ident.decode("ascii"), version, payload.hex()))
    if at != len(blob):
        fail("bytes after the last record")


if __name__ == "__main__":
    main(sys.argv)
