"""The program's replay reader and writer against replay_file.py, a reader
and writer made from the byte tables alone.

  replay_file_check.py DUMP WORK

DUMP is replay_file_dump (read FILE | copy IN OUT). A file with every
entry, written here, must read in the program with the same fields; the
program's copy of it must read here with the same fields again; and a table
of damaged or unusual files must be accepted or refused by both readers
alike, with the documented message.
"""

import hashlib
import json
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import replay_file as rf  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def dump(tool, path):
    p = subprocess.run([tool, "read", path], capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        raise SystemExit(f"{tool} read {path}: status {p.returncode}\n{p.stderr}")
    return json.loads(p.stdout)


def sample(frames=7, anchor=True):
    pages = [(0xCBF29CE484222325 * (i + 1)) & 0xFFFFFFFFFFFFFFFF for i in range(512)]
    records = []
    for i in range(frames):
        b = 0xFFFF if i < 3 else 0xFFBF
        records.append((b, 128, 128 + (i >= 5), 0 if i == 6 else 128, 200, 0))
    f = {"frames": frames, "build": "0123456789abcdef0123456789abcdef01234567", "disc_serial": "SLUS-99001",
         "bios_stem": "openbios", "boot_mode": "hle-calls", "disc_digest_kind": 2,
         "disc_digest": hashlib.sha256(b"disc").digest(),
         "end": {"frame": frames, "cycle": 0x123456789A, "ram_sha256": hashlib.sha256(b"ram").digest(),
                 "pages": pages},
         "records": records, "settings": "cd_speed=1\nmods=none\n", "product": "codegen=1234abcd\nplatform=linux-x64\n",
         "code_set": "count=0\ndigest=" + hashlib.sha256(b"").hexdigest() + "\n", "code_log": "0 A -\n0 K -\n",
         "digests": [[0, 1, 2, 3, 4], [frames, 5, 6, 7, 8]], "thumb": (3, 2, [0xFF000000 + i for i in range(6)]),
         "name": "caf\u00e9 run"}
    if anchor:
        f["anchor"] = bytes(range(256)) * 3 + b"\x01"
        f["cards"] = bytes([0xA5]) * rf.CARD
        f["cards_mask"] = 2
    else:
        f["power_on"] = True
        f["cards_mask"] = 0
        f["cards"] = b""
    return f


def payload_at(data, offset, n):
    return data[offset:offset + n]


def compare_program_fields(tool, path, f, what):
    """The program's reading of path against the fields f."""
    data = open(path, "rb").read()
    d = dump(tool, path)
    check("error" not in d, f"{what}: the program refused it: {d.get('error')}")
    if "error" in d:
        return
    for k in ("frames", "build", "disc_serial", "bios_stem", "boot_mode", "disc_digest_kind", "settings", "product",
              "code_set", "name"):
        check(d[k] == f.get(k, ""), f"{what}: {k} {d[k]!r} != {f.get(k, '')!r}")
    check(bytes.fromhex(d["disc_digest"]) == f["disc_digest"], f"{what}: disc digest")
    e = d["end"]
    check(e["frame"] == f["end"]["frame"] and e["cycle"] == f["end"]["cycle"], f"{what}: END frame or cycle")
    check(bytes.fromhex(e["ram_sha256"]) == f["end"]["ram_sha256"], f"{what}: END RAM SHA-256")
    check(e["pages"] == f["end"]["pages"], f"{what}: END page hashes")
    check([tuple(s) for s in d["steps"]] == rf.steps(f["records"]), f"{what}: steps {d['steps']}")
    if f.get("anchor") is not None:
        check(d["has_anchor"] == 1 and payload_at(data, d["anchor_offset"], d["anchor_length"]) == f["anchor"],
              f"{what}: anchor bytes at its offset")
    check(bool(d["power_on"]) == bool(f.get("power_on")), f"{what}: power-on")
    check(d["cards_mask"] == f["cards_mask"] and
          payload_at(data, d["cards_offset"], len(f["cards"])) == f["cards"], f"{what}: cards at their offset")
    got = [list(struct.unpack_from("<5I", data, d["digest_offset"] + 20 * i)) for i in range(d["digest_count"])]
    check(got == f["digests"], f"{what}: digests {got}")
    w, h, px = f["thumb"]
    check((d["thumb_w"], d["thumb_h"]) == (w, h) and
          list(struct.unpack_from("<%dI" % (w * h), data, d["thumb_offset"])) == px, f"{what}: thumbnail")
    check(payload_at(data, d["code_log_offset"], d["code_log_length"]).decode() == f["code_log"], f"{what}: code log")


def same_python_fields(a, b, what):
    for k in ("frames", "build", "disc_serial", "bios_stem", "boot_mode", "disc_digest_kind", "disc_digest", "anchor",
              "power_on", "cards_mask", "cards", "settings", "product", "code_set", "code_log", "digests", "thumb",
              "name", "end"):
        same = bool(a.get(k)) == bool(b.get(k)) if k == "power_on" else a.get(k) == b.get(k)
        check(same, f"{what}: {k} differs")
    check(rf.steps(a["records"]) == rf.steps(b["records"]), f"{what}: records differ")


def refusals(tool, work):
    base = sample()
    ent = rf.entries_of(base)

    def with_entries(mutate, records=None, frames=None, tail=b""):
        e = [list(x) for x in ent]
        e = mutate(e) or e
        f = dict(base)
        if frames is not None:
            f["frames"] = frames
        return rf.write(f, [tuple(x) for x in e], records) + tail

    def replace_tag(tag, payload):
        return lambda e: [[t, payload if t == tag else p] for t, p in e]

    def drop(tag):
        return lambda e: [[t, p] for t, p in e if t != tag]

    def insert_before(tag, new):
        def m(e):
            i = [t for t, _ in e].index(tag)
            return e[:i] + [list(new)] + e[i:]
        return m

    cp = rf.checkpoint_payload(base["end"])
    marker = lambda frame, kind=3: struct.pack("<IB3x", frame, kind)  # noqa: E731
    big_frames = 1000000
    big_records = [(0xFFFF, 128, 128, 128, 128, 0)] * big_frames

    def big_entries(e):
        return [[t, marker(big_frames) if t == rf.TAG_MARKER else
                 (struct.pack("<I", big_frames) + cp[4:] if t == rf.TAG_CHECKPOINT else p)] for t, p in e]

    cases = [
        ("whole", lambda: with_entries(lambda e: None), None),
        ("one frame", lambda: rf.write(dict(base, frames=1, end=dict(base["end"], frame=1), digests=[[0, 1, 2, 3, 4]],
                                            records=[(0xFFFF, 128, 128, 128, 128)])), None),
        ("1000000 frames", lambda: with_entries(big_entries, big_records, big_frames), None),
        ("1000001 frames", lambda: with_entries(lambda e: None, [], 1000001), "frame count"),
        ("analog button starts a step", lambda: with_entries(lambda e: None, base["records"][:6] +
                                                              [base["records"][5][:5] + (1,)]), None),
        ("optional tag skipped", lambda: with_entries(insert_before(rf.TAG_MARKER, (0x80000999, b"xyzzy"))), None),
        ("identity group tag", lambda: with_entries(insert_before(rf.TAG_MARKER, (0x800001FF, b""))),
         "unsupported identity or marker tag"),
        ("mandatory tag", lambda: with_entries(insert_before(rf.TAG_MARKER, (0x00000308, b"x\n"))),
         "unsupported mandatory extension tag"),
        ("checkpoint off its marker", lambda: with_entries(replace_tag(rf.TAG_MARKER, marker(6))),
         "checkpoint without marker"),
        ("digests frames + 1", lambda: with_entries(replace_tag(
            rf.TAG_DIGESTS, struct.pack("<I", 8) + b"".join(struct.pack("<5I", i, 0, 0, 0, 0) for i in range(8)))),
         None),
        ("digests frames + 2", lambda: with_entries(replace_tag(
            rf.TAG_DIGESTS, struct.pack("<I", 9) + b"".join(struct.pack("<5I", i, 0, 0, 0, 0) for i in range(9)))),
         "replay digests length"),
        ("power-on, mask 0", lambda: rf.write(sample(anchor=False)), None),
        ("one byte more", lambda: with_entries(lambda e: None, tail=b"\0"), "file size"),
        ("thumbnail 256 x 256", lambda: with_entries(replace_tag(
            rf.TAG_THUMB, struct.pack("<HH", 256, 256) + b"\0" * (65536 * 4))), None),
        ("thumbnail 257 x 256", lambda: with_entries(replace_tag(
            rf.TAG_THUMB, struct.pack("<HH", 257, 256) + b"\0" * (257 * 256 * 4))), "replay thumbnail length"),
        ("second serial", lambda: with_entries(insert_before(rf.TAG_MARKER, (rf.TAG_SERIAL, b"SLUS-00002"))),
         "duplicate identity tag"),
        ("build not hex", lambda: with_entries(replace_tag(rf.TAG_BUILD, b"G" * 40)), "build hex"),
        ("build short", lambda: with_entries(replace_tag(rf.TAG_BUILD, b"a" * 39)), "build length"),
        ("boot mode case", lambda: with_entries(replace_tag(rf.TAG_BOOT, b"HLE")), "boot mode"),
        ("no identity", lambda: with_entries(lambda e: [x for x in e if x[0] not in (
            rf.TAG_BUILD, rf.TAG_SERIAL, rf.TAG_BIOS, rf.TAG_BOOT, rf.TAG_DIGEST)]), "replay identity missing"),
        ("no BIOS stem", lambda: with_entries(drop(rf.TAG_BIOS)), "partial identity"),
        ("anchor and power-on", lambda: with_entries(insert_before(rf.TAG_MARKER, (rf.TAG_POWER_ON, b"\0" * 4))),
         "replay has an anchor and a power-on start"),
        ("no start", lambda: with_entries(drop(rf.TAG_ANCHOR)), "replay anchor missing"),
        ("power-on without cards", lambda: rf.write(sample(anchor=False), [
            x for x in rf.entries_of(sample(anchor=False)) if x[0] != rf.TAG_CARDS]), "replay cards missing"),
        ("marker not END", lambda: with_entries(replace_tag(rf.TAG_MARKER, marker(7, 2))),
         "replay END marker missing"),
        ("padding", lambda: bad_padding(with_entries(lambda e: None)), "extension padding"),
        ("record sequence", lambda: bad_sequence(with_entries(lambda e: None)), "record sequence/button/reserved"),
        ("name control byte", lambda: with_entries(replace_tag(rf.TAG_NAME, b"a\tb")), "replay name byte"),
        ("settings tab", lambda: with_entries(replace_tag(rf.TAG_SETTINGS, b"cd_speed=\t1\n")), "replay settings"),
        ("marker order", lambda: with_entries(insert_before(rf.TAG_MARKER, (rf.TAG_MARKER, marker(7, 1)))),
         "marker order"),
        ("entry past the area", lambda: long_entry(with_entries(lambda e: None)), "extension length"),
        ("power-on vblank", lambda: rf.write(sample(anchor=False), [
            [t, struct.pack("<I", 1) if t == rf.TAG_POWER_ON else p] for t, p in rf.entries_of(sample(anchor=False))]),
         "replay power-on vblank"),
        ("second code log", lambda: with_entries(insert_before(rf.TAG_MARKER, (rf.TAG_CODE_LOG, b"0 A -\n"))),
         "duplicate replay code log"),
    ]
    for name, make, want in cases:
        data = make()
        path = os.path.join(work, "case.psxrpl")
        with open(path, "wb") as fh:
            fh.write(data)
        try:
            rf.read(data)
            py = None
        except rf.Refused as e:
            py = str(e)
        got = dump(tool, path).get("error")
        check(py == want, f"{name}: the Python reader says {py!r}, want {want!r}")
        check(got == want, f"{name}: the program says {got!r}, want {want!r}")
        if name == "analog button starts a step" and got is None:
            steps = dump(tool, path)["steps"]
            check(len(steps) == 4 and steps[-1][1:6] == steps[-2][1:6] and steps[-1][0] == 1 and steps[-1][6] == 1,
                  f"{name}: steps {steps}")
        if name == "one frame" and got is None:
            steps = dump(tool, path)["steps"]
            check(steps == [[1, 0xFFFF, 128, 128, 128, 128, 0]], f"{name}: steps {steps}")


def first_entry_with_padding(data):
    pos, end = 28, 28 + struct.unpack_from("<I", data, 24)[0]
    while pos < end:
        tag, n = struct.unpack_from("<II", data, pos)
        if n % 4:
            return pos, n
        pos += 8 + rf.pad4(n)
    raise SystemExit("no padded entry")


def bad_padding(data):
    pos, n = first_entry_with_padding(data)
    b = bytearray(data)
    b[pos + 8 + n] = 1
    return bytes(b)


def long_entry(data):
    b = bytearray(data)
    struct.pack_into("<I", b, 32, 0x7FFFFFF0)
    return bytes(b)


def bad_sequence(data):
    b = bytearray(data)
    ext = struct.unpack_from("<I", data, 24)[0]
    struct.pack_into("<I", b, 28 + ext + 12, 7)
    return bytes(b)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    for anchor in (True, False):
        f = sample(anchor=anchor)
        what = "anchored" if anchor else "power-on"
        src = os.path.join(work, f"python_{what}.psxrpl")
        with open(src, "wb") as fh:
            fh.write(rf.write(f))
        compare_program_fields(tool, src, f, f"Python-written {what} file")
        copy = os.path.join(work, f"program_{what}.psxrpl")
        p = subprocess.run([tool, "copy", src, copy], capture_output=True, text=True, timeout=120)
        check(p.returncode == 0, f"{what}: the program's copy failed: {p.stderr}")
        if p.returncode == 0:
            same_python_fields(f, rf.read(open(copy, "rb").read()), f"program-written {what} file")
            # Same order of entries, same bytes.
            check(open(copy, "rb").read() == open(src, "rb").read(), f"{what}: the program's file has other bytes")
    refusals(tool, work)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("replay files: program and Python agree")


if __name__ == "__main__":
    main()
