#!/usr/bin/env python3
"""Overlay capture of code loaded from a disc: the real program boots a
made disc whose program reads OVL/A.BIN by CD-ROM DMA to 0x80140000, runs
it, then reads OVL/B.BIN over it and runs that. The load over executed
code must leave a capture (read by json and base64) whose window at
0x80140000 holds exactly the bytes of A.BIN as isoinfo extracts it from
the disc (compared by hashlib's SHA-256), with A's executed words listed;
the snapshot taken at exit holds B.BIN there, and the store is one of the
history folder's files. The start-up worker also initialises the overlay
loader (its cache inventory line) with the description's blocklist.

usage: overlay_capture_run.py TARNWHEEL ISOINFO DISC.cue DISC.iso"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

TARNWHEEL, ISOINFO, CUE, ISO = sys.argv[1:5]


def extract(name):
    return subprocess.run([ISOINFO, "-i", ISO, "-x", name], check=True, capture_output=True).stdout


def place_program(app):
    """The program and its bundled BIOS in their own folder."""
    os.makedirs(os.path.join(app, "bios"))
    for rel in ("tarnwheel", os.path.join("bios", "openbios.bin")):
        to = os.path.join(app, rel)
        try:
            os.link(os.path.join(os.path.dirname(TARNWHEEL), rel), to)
        except OSError:
            shutil.copy2(os.path.join(os.path.dirname(TARNWHEEL), rel), to)
    return os.path.join(app, "tarnwheel")


def main():
    a, b = extract("/OVL/A.BIN;1"), extract("/OVL/B.BIN;1")
    if len(a) != 4096 or a == b:
        print(f"the overlays must be two different pages: {len(a)} and {len(b)} bytes")
        return 1
    bad = []
    with tempfile.TemporaryDirectory() as cwd:
        exe = place_program(os.path.join(cwd, "app"))
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write(f'[game]\nname = "overlay"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
                    f'text_size = "1000"\nstack_base = "801FFFF0"\ndiscs = ["{CUE}"]\n'
                    f'[durureiler]\nseeds = "seeds.txt"\n'
                    f"[runtime]\nbios_hle = false\nfast_boot = false\noverlay_cache = true\n"
                    f'overlay_native_block = ["80140000", "0x80140100"]\n')
        store = os.path.join(cwd, "caps", "overlay_captures.json")
        env = dict(os.environ, PSX_OVERLAY_CAPTURES=store, PSX_OVERLAY_CACHE_INVENTORY="1")
        env.pop("PSX_HEADLESS", None)
        env.pop("PSX_OVERLAY_CAPTURE_ROOT", None)
        r = subprocess.run([exe, "--no-launcher", "--headless", "--game", game, "--exit-at-frame", "400",
                            "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=env, capture_output=True,
                           text=True, errors="replace", timeout=300)
        out = (r.stdout + r.stderr).splitlines()
        got = [l[l.index("overlay_disc:"):] for l in out if "overlay_disc:" in l]
        want = ["overlay_disc: a returned a11a0005, b returned b22b000a", "overlay_disc: done"]
        if r.returncode != 0:
            bad.append(f"status {r.returncode}")
        if got != want:
            bad.append(f"guest lines {got}, want {want}")
        if f"tarnwheel: additive overlay capture store = {store} (+ .d history)" not in out:
            bad.append("the capture store is not the one named by PSX_OVERLAY_CAPTURES")
        # The start-up worker initialised the overlay loader on the empty
        # cache beside the program and gave it the description's blocklist.
        for text in ("overlay cache scan: 0 shared library file(s) indexed [arch=linux-x64]",
                     "tarnwheel: overlay native blocklist seeded with 2 entries"):
            if text not in out:
                bad.append(f"no line {text!r}")
        # The store holds the latest snapshot (the one taken at exit); every
        # snapshot is kept in the history folder under its content.
        history = store + ".d"
        snapshots = {}
        try:
            with open(store, "rb") as f:
                text = f.read()
            for n in sorted(os.listdir(history)):
                with open(os.path.join(history, n), "rb") as f:
                    snapshots[n] = f.read()
        except OSError as e:
            text = b""
            bad.append(f"capture store unreadable: {e}")
        if text and list(snapshots.values()).count(text) != 1:
            bad.append(f"history folder {sorted(snapshots)}: no single copy of the store")
        # Of each snapshot, the window at 0x80140000: the one the load of B
        # took holds A's bytes with A's executed words; the exit's holds B.
        found = {}
        for n, t in snapshots.items():
            try:
                windows = json.loads(t)
            except ValueError as e:
                bad.append(f"{n} does not parse: {e}")
                continue
            for w in windows:
                if int(w["load_addr"], 16) != 0x80140000:
                    continue
                data = base64.b64decode(w["bytes_b64"], validate=True)
                if len(data) != w["size"] or w["size"] - w["guard_bytes"] != len(a):
                    bad.append(f"{n}: window size {w['size']} guard {w['guard_bytes']} bytes {len(data)}")
                found[hashlib.sha256(data[:len(a)]).hexdigest()] = (n, w["executed_pcs"])
        sha_a, sha_b = hashlib.sha256(a).hexdigest(), hashlib.sha256(b).hexdigest()
        if set(found) != {sha_a, sha_b}:
            bad.append(f"windows at 0x80140000 hold {sorted(found)}, want A {sha_a} and B {sha_b}")
        elif found[sha_a][1] != ["0x80140000", "0x80140004", "0x80140008"]:
            bad.append(f"A's executed words {found[sha_a][1]}")
    for m in bad:
        print(f"overlay capture: {m}")
    if bad:
        print(r.stdout[-3000:], r.stderr[-3000:])
    print("ok" if not bad else f"{len(bad)} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
