#!/usr/bin/env python3
"""Lists the saves of a 128 KiB PS1 memory-card image from its directory
frames, following each save's block chain and checking frame checksums.

usage: card_dir.py CARD  ->  one line per save: NAME BLOCKS SIZE"""
import sys

img = open(sys.argv[1], "rb").read()
assert len(img) == 131072, "not a 128 KiB card"
assert img[0:2] == b"MC", "no card header"
frames = [img[n * 128:(n + 1) * 128] for n in range(16)]
for n in range(1, 16):
    f = frames[n]
    x = 0
    for b in f[:127]:
        x ^= b
    assert x == f[127], "bad checksum in frame %d" % n
for n in range(1, 16):
    f = frames[n]
    if f[0] != 0x51:
        continue
    name = f[10:30].split(b"\0")[0].decode("ascii")
    size = int.from_bytes(f[4:8], "little")
    blocks, k = 0, n
    while True:
        blocks += 1
        nxt = int.from_bytes(frames[k][8:10], "little")
        if nxt == 0xFFFF:
            assert frames[k][0] in (0x51, 0x53), "chain ends on a middle block"
            break
        k = nxt + 1
        assert frames[k][0] == 0x52 or frames[k][0] == 0x53, "broken chain"
        assert blocks < 15
    print(name, blocks, size)
