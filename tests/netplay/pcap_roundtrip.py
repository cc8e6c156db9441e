#!/usr/bin/env python3
"""The PCAP record against an encoder and a decoder written here from its
byte table (little endian: "PCAP", version 1, architecture, features
known, offer count, features low and high, compiled and available back
ends, the 32-byte build digest, then 72 bytes per offer: name, revision,
back end, qualification).

For a table of capability sets: the program's encoding is byte for byte
this encoder's, this decoder reads it back to the same set, and the
program decodes this encoder's bytes to the same set. Sets the rules make
invalid are refused by the program's encoder, and records this encoder
makes malformed are refused by its decoder.

usage: pcap_roundtrip.py NETPLAY_PROBE"""
import struct
import subprocess
import sys

PROBE = sys.argv[1]
FAILS = []

ARCH_FEATURES = {0: 0, 1: 0x7F, 2: 0x7F, 3: 0x80, 4: 0x80, 5: 0x100, 6: 0x600, 7: 0}


def encode(caps, version=1, count=None):
    offers = caps["offers"]
    n = len(offers) if count is None else count
    out = struct.pack("<4sBBBBIIII32s", b"PCAP", version, caps["arch"], caps["known"], n,
                      caps["features"] & 0xFFFFFFFF, caps["features"] >> 32, caps["compiled"], caps["available"],
                      bytes.fromhex(caps["build"]))
    for name, rev, backend, qual in offers:
        out += struct.pack("<32sII32s", name.encode(), rev, backend, bytes.fromhex(qual))
    return out


def decode(data):
    magic, version, arch, known, n, lo, hi, compiled, available, build = struct.unpack_from("<4sBBBBIIII32s", data)
    if magic != b"PCAP" or version != 1 or len(data) != 56 + 72 * n:
        return None
    offers = []
    for i in range(n):
        name, rev, backend, qual = struct.unpack_from("<32sII32s", data, 56 + 72 * i)
        offers.append((name.rstrip(b"\0").decode(), rev, backend, qual.hex()))
    return {"arch": arch, "known": known, "features": lo | hi << 32, "compiled": compiled, "available": available,
            "build": build.hex(), "offers": offers}


def lines(caps):
    out = [f"cpu {caps['arch']} {caps['known']} {caps['features']}",
           f"backends {caps['compiled']} {caps['available']}", f"build {caps['build']}"]
    out += [f"offer {n} {r} {b} {q}" for n, r, b, q in caps["offers"]]
    return "\n".join(out) + "\n"


def parse_lines(text):
    caps = {"offers": []}
    for line in text.splitlines():
        w = line.split()
        if w[0] == "cpu":
            caps["arch"], caps["known"], caps["features"] = int(w[1]), int(w[2]), int(w[3])
        elif w[0] == "backends":
            caps["compiled"], caps["available"] = int(w[1]), int(w[2])
        elif w[0] == "build":
            caps["build"] = w[1]
        elif w[0] == "offer":
            caps["offers"].append((w[1], int(w[2]), int(w[3]), w[4]))
    return caps


def probe(cmd, text):
    r = subprocess.run([PROBE, cmd], input=text, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        FAILS.append(f"{cmd}: exit {r.returncode}: {r.stderr}")
    return r.stdout


def fail(name, why):
    FAILS.append(f"{name}: {why}")


def offer(name, rev=1, backend=2, qual="ab"):
    return (name, rev, backend, (qual * 32)[:64])


BUILD = "5a" * 32
VALID = [
    ("no offers", dict(arch=2, known=1, features=0x21, compiled=2, available=2, build=BUILD, offers=[])),
    ("one offer", dict(arch=2, known=1, features=0x7F, compiled=3, available=2, build=BUILD, offers=[offer("core")])),
    ("eight offers, 31-character name", dict(arch=4, known=1, features=0x80, compiled=3, available=3, build="01" * 32,
                                             offers=[offer("a" * 31, 0xFFFFFFFF, 1, "11")] +
                                             [offer(f"p{i}", i + 1, 2, f"{i + 2:02x}") for i in range(7)])),
    ("features unknown", dict(arch=0, known=0, features=0, compiled=1, available=0, build="ff" * 32, offers=[])),
    ("loongarch", dict(arch=6, known=1, features=0x600, compiled=2, available=2, build=BUILD,
                       offers=[offer("x.y-z_1")])),
]
INVALID = [
    ("arm64 with avx2", dict(arch=4, known=1, features=0x20, compiled=2, available=2, build=BUILD, offers=[])),
    ("features while unknown", dict(arch=2, known=0, features=0x20, compiled=2, available=2, build=BUILD, offers=[])),
    ("architecture 8", dict(arch=8, known=0, features=0, compiled=2, available=2, build=BUILD, offers=[])),
    ("no build digest", dict(arch=2, known=1, features=1, compiled=2, available=2, build="00" * 32, offers=[])),
    ("offer on a back end not available", dict(arch=2, known=1, features=1, compiled=3, available=2, build=BUILD,
                                               offers=[offer("core", 1, 1)])),
    ("uppercase name", dict(arch=2, known=1, features=1, compiled=2, available=2, build=BUILD,
                            offers=[offer("Core")])),
    ("revision 0", dict(arch=2, known=1, features=1, compiled=2, available=2, build=BUILD, offers=[offer("c", 0)])),
    ("two offers of one name", dict(arch=2, known=1, features=1, compiled=2, available=2, build=BUILD,
                                    offers=[offer("c"), offer("c", 2)])),
    ("qualification absent", dict(arch=2, known=1, features=1, compiled=2, available=2, build=BUILD,
                                  offers=[offer("c", 1, 2, "00")])),
]

for name, caps in VALID:
    # Features within the architecture's set, as the record requires.
    assert caps["features"] & ~ARCH_FEATURES[caps["arch"]] == 0, name
    mine = encode(caps)
    out = probe("pcap-encode", lines(caps)).split()
    if out[:1] != ["pcap"] or bytes.fromhex(out[1]) != mine:
        fail(name, f"program's record {out} is not\n{mine.hex()}")
        continue
    if decode(bytes.fromhex(out[1])) != caps:
        fail(name, f"this decoder reads {decode(bytes.fromhex(out[1]))}")
    back = probe("pcap-decode", f"hex {mine.hex()}\n")
    if back.strip() == "invalid" or parse_lines(back) != caps:
        fail(name, f"program decodes this encoder's record as\n{back}")

for name, caps in INVALID:
    if probe("pcap-encode", lines(caps)).strip() != "invalid":
        fail(name, "the program encoded an invalid set")
    if probe("pcap-decode", f"hex {encode(caps).hex()}\n").strip() != "invalid":
        fail(name, "the program decoded an invalid record")

base = VALID[1][1]
good = encode(base)
MALFORMED = [
    ("55 bytes", good[:55]),
    ("633 bytes", (good + bytes(633))[:633]),
    ("length not 56 + 72 n", good + b"\0"),
    ("count says two", encode(base, count=2)),
    ("version 2", encode(base, version=2)),
    ("back end 3", encode(dict(base, offers=[offer("core", 1, 3)]))),
    ("magic", b"QCAP" + good[4:]),
    ("nine offers", encode(dict(base, offers=[offer(f"o{i}") for i in range(9)]))),
]
for name, data in MALFORMED:
    if probe("pcap-decode", f"hex {data.hex()}\n").strip() != "invalid":
        fail(name, "the program decoded it")

if FAILS:
    print("\n".join(FAILS))
    sys.exit(1)
print(f"pcap: {len(VALID)} sets round-trip, {len(INVALID)} invalid sets and {len(MALFORMED)} malformed records refused")
