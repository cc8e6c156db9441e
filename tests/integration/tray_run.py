#!/usr/bin/env python3
"""A disc change while the game runs: the real program boots disc 1 of a
two-disc set named by a game description, changes to disc 2 at a frame
(PSX_TEST_DISC_CHANGE, through the disc tray), and the guest program reads
DATA/DISC.BIN before and after through the drive's ports. Both reads must
match the file isoinfo extracts from that disc (size and CRC-32 by zlib).

usage: tray_run.py TARNWHEEL ISOINFO DISC1.cue DISC1.iso DISC2.cue DISC2.iso"""
import os
import subprocess
import sys
import tempfile
import zlib

TARNWHEEL, ISOINFO, CUE1, ISO1, CUE2, ISO2 = sys.argv[1:7]


def extract(iso):
    return subprocess.run([ISOINFO, "-i", iso, "-x", "/DATA/DISC.BIN;1"], check=True, capture_output=True).stdout


def line(when, volume, data):
    return f"tray_read: {when}: volume {volume} size {len(data)} crc {zlib.crc32(data):08x}"


def main():
    d1, d2 = extract(ISO1), extract(ISO2)
    if not d1 or d1 == d2:
        print("the two discs' files must differ")
        return 1
    with tempfile.TemporaryDirectory() as cwd:
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write(f'[game]\nname = "tray"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
                    f'text_size = "1000"\nstack_base = "801FFFF0"\ndiscs = ["{CUE1}", "{CUE2}"]\n'
                    f"[durureiler]\nseeds = \"seeds.txt\"\n[runtime]\nbios_hle = false\nfast_boot = false\n")
        env = dict(os.environ, PSX_TEST_DISC_CHANGE="2@40")
        env.pop("PSX_HEADLESS", None)
        r = subprocess.run([TARNWHEEL, "--no-launcher", "--headless", "--game", game, "--exit-at-frame", "400",
                            "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=env, capture_output=True,
                           text=True, errors="replace", timeout=300)
    out = (r.stdout + r.stderr).splitlines()
    got = [l[l.index("tray_read:"):] for l in out if "tray_read:" in l]
    want = [line("first", "TRAY_READ1", d1), line("after the change", "TRAY_READ2", d2), "tray_read: done"]
    switch = "tarnwheel: test switch PSX_TEST_DISC_CHANGE: disc 2 at frame 40: ok"
    bad = 0
    if r.returncode != 0:
        print(f"status {r.returncode}")
        bad += 1
    if got != want:
        print(f"guest lines {got}, want {want}")
        bad += 1
    if switch not in out:
        print(f"no line {switch!r}")
        bad += 1
    if bad:
        print(r.stdout[-3000:], r.stderr[-3000:])
    print("ok" if not bad else f"{bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
