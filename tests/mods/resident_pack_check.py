#!/usr/bin/env python3
"""Reads a "PSXRES01" resident pack from its published layout with struct
and hashlib, and checks each file's blob against isoinfo -x of the ISO.
Usage: resident_pack_check.py PACK ISO ISO_NAME..."""
import hashlib, struct, subprocess, sys

pack, iso, names = sys.argv[1], sys.argv[2], sys.argv[3:]
data = open(pack, "rb").read()
magic, version, nf, nd, nb = struct.unpack_from("<8sIIII", data, 0)
payload_size, = struct.unpack_from("<Q", data, 56)
assert magic == b"PSXRES01" and version == 1, (magic, version)
assert nf == len(names), (nf, names)
t = 64 + 20 * nf + 28 * nd + 48 * nb
assert len(data) == t + 32 + payload_size, (len(data), t, payload_size)
assert hashlib.sha256(data[:t]).digest() == data[t:t + 32], "table digest"
payload = data[t + 32:]
files = [struct.unpack_from("<5I", data, 64 + 20 * i) for i in range(nf)]
blobs = []
for i in range(nb):
    off, size, reserved = struct.unpack_from("<QII", data, 64 + 20 * nf + 28 * nd + 48 * i)
    sha = data[64 + 20 * nf + 28 * nd + 48 * i + 16:][:32]
    assert off % 16 == 0 and reserved == 0
    assert hashlib.sha256(payload[off:off + size]).digest() == sha, "blob %d digest" % i
    blobs.append((off, size))
for (lba, size, padded, stock, blob), name in zip(files, names):
    want = subprocess.run(["isoinfo", "-i", iso, "-x", name], check=True, capture_output=True).stdout
    off, bsize = blobs[blob]
    assert bsize == padded and padded % 2048 == 0 and size <= padded < size + 2048
    got = payload[off:off + padded]
    assert got[:size] == want, name
    assert got[size:] == bytes(padded - size), name + " padding"
print("ok")
