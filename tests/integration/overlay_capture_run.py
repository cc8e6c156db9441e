#!/usr/bin/env python3
"""Overlay capture of code loaded from a disc: the real program boots a
made disc whose program reads OVL/A.BIN by CD-ROM DMA to 0x80140000, runs
it, then reads OVL/B.BIN over it and runs that.

Interpreted run: the load over executed code must leave a capture (read
by json and base64) whose window at 0x80140000 holds exactly the bytes of
A.BIN as isoinfo extracts it from the disc (compared by hashlib's
SHA-256), with A's executed words listed; the snapshot taken at exit holds
B.BIN there, and the store is one of the history folder's files. The
start-up worker initialises the overlay loader on the cache beside the
program (its inventory line) with the description's blocklist.

Native run: the cache beside the program holds A's routine as a host-built
library under this description's folder (its configuration hash computed
by tools/config_hash.py) with a manifest of A's CRC (zlib); the routine
runs natively (three native instructions counted), so nothing of A is
captured, and B is.

Both runs keep the description's durable history: the interpreted one in
a folder of the project that start-up makes, each addendum line (read by
json) naming a copy there that equals one of the store's snapshots; the
native one with a plain file where that folder would go, which start-up
reports and then keeps the history inline, without a folder.

usage: overlay_capture_run.py TARNWHEEL ISOINFO DISC.cue DISC.iso NATIVE_LIB CONFIG_HASH_PY"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

TARNWHEEL, ISOINFO, CUE, ISO, NATIVE_LIB, CONFIG_HASH_PY = sys.argv[1:7]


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


def place_library(app, game, a):
    """A's routine in the cache folder the loader reads for this game."""
    h = subprocess.run([sys.executable, CONFIG_HASH_PY, game], check=True, capture_output=True, text=True)
    tag = "cg18_729ed52c_gc%08x_f0" % int(h.stdout.strip(), 16)
    folder = os.path.join(app, "cache", "gcc", "linux-x64", tag)  # the game has no id
    os.makedirs(folder)
    crc = "%08x" % zlib.crc32(a[:12])
    stem = os.path.join(folder, "00140000_" + crc)
    shutil.copy(NATIVE_LIB, stem + ".so")
    os.chmod(stem + ".so", 0o755)
    with open(stem + ".ranges", "w") as f:
        f.write(f"F 80140000 {crc}\nR 80140000 C\n")


def snapshots_at(store, a, bad):
    """Per snapshot in the history folder, the SHA-256 of the window at
    0x80140000 (A's length) and its executed words."""
    history = store + ".d"
    snapshots = {}
    text = b""
    try:
        with open(store, "rb") as f:
            text = f.read()
        for n in sorted(os.listdir(history)):
            with open(os.path.join(history, n), "rb") as f:
                snapshots[n] = f.read()
    except OSError as e:
        bad.append(f"capture store unreadable: {e}")
    if text and list(snapshots.values()).count(text) != 1:
        bad.append(f"history folder {sorted(snapshots)}: no single copy of the store")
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
            found[hashlib.sha256(data[:len(a)]).hexdigest()] = w["executed_pcs"]
    return found


def history_lines(native, out, store, hist, bad):
    """The durable history the description asks for: its line, then each
    addendum record and, with the folder, the copy it names."""
    addendum = os.path.join(os.path.dirname(store), "overlay_captures.addendum.jsonl")
    on = f"tarnwheel: durable overlay capture history enabled ({addendum}"
    on += ")" if native else f"; immutable dir={hist})"
    if on not in out:
        bad.append(f"no line {on!r}")
    refused = f"tarnwheel: cannot create overlay capture history {hist}: "
    if native != any(l.startswith(refused) for l in out):
        bad.append("the refusal of the history folder " + ("missing" if native else "printed"))
    try:
        with open(addendum, "rb") as f:
            records = [json.loads(l) for l in f.read().splitlines()]
        stored = set()
        for n in os.listdir(store + ".d"):
            with open(os.path.join(store + ".d", n), "rb") as f:
                stored.add(f.read())
    except (OSError, ValueError) as e:
        bad.append(f"history unreadable: {e}")
        return
    if not records:
        bad.append("the addendum holds no record")
    for r in records:
        if native:
            if r["schema"] != "tarnwheel overlay capture addendum v1" or "captures" not in r:
                bad.append(f"record without its capture inline: {sorted(r)}")
            continue
        path = r.get("snapshot", "")
        if r["schema"] != "tarnwheel overlay capture addendum v2" or os.path.dirname(path) != hist:
            bad.append(f"record {r['schema']} names {path!r}, not a copy in {hist}")
            continue
        with open(path, "rb") as f:
            if f.read() not in stored:
                bad.append(f"{path} is none of the store's snapshots")


def run_case(native, a, b):
    bad = []
    with tempfile.TemporaryDirectory() as cwd:
        app = os.path.join(cwd, "app")
        exe = place_program(app)
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write(f'[game]\nname = "overlay"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
                    f'text_size = "1000"\nstack_base = "801FFFF0"\ndiscs = ["{CUE}"]\n'
                    f'[durureiler]\nseeds = "seeds.txt"\n'
                    f"[runtime]\nbios_hle = false\nfast_boot = false\noverlay_cache = true\n"
                    f'overlay_native_block = ["80150000", "0x80150100"]\n'
                    f'overlay_capture_history = true\noverlay_capture_persist_dir = "hist/run1"\n')
        hist = os.path.join(cwd, "hist", "run1")
        if native:
            os.makedirs(os.path.dirname(hist))
            open(hist, "w").close()
        if native:
            place_library(app, game, a)
        store = os.path.join(cwd, "caps", "overlay_captures.json")
        env = dict(os.environ, PSX_OVERLAY_CAPTURES=store, PSX_OVERLAY_CACHE_INVENTORY="1")
        for name in ("PSX_HEADLESS", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_NATIVE_OFF", "PSX_OVERLAY_DIFF"):
            env.pop(name, None)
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
        indexed = 1 if native else 0
        for text in (f"overlay cache scan: {indexed} shared library file(s) indexed [arch=linux-x64]",
                     "tarnwheel: overlay native blocklist seeded with 2 entries"):
            if text not in out:
                bad.append(f"no line {text!r}")
        counted = [l for l in out if l.startswith("tarnwheel: guest instructions native=")]
        if not counted or counted[-1].split()[3] != ("native=3" if native else "native=0"):
            bad.append(f"native instruction count {counted}")
        found = snapshots_at(store, a, bad)
        history_lines(native, out, store, hist, bad)
        sha_a, sha_b = hashlib.sha256(a).hexdigest(), hashlib.sha256(b).hexdigest()
        want_found = {sha_b} if native else {sha_a, sha_b}
        if set(found) != want_found:
            bad.append(f"windows at 0x80140000 hold {sorted(found)}, want {sorted(want_found)} (A {sha_a})")
        elif not native and found[sha_a] != ["0x80140000", "0x80140004", "0x80140008"]:
            bad.append(f"A's executed words {found[sha_a]}")
    what = "native" if native else "interpreted"
    for m in bad:
        print(f"overlay capture, {what}: {m}")
    if bad:
        print(r.stdout[-3000:], r.stderr[-3000:])
    return len(bad)


def main():
    a, b = extract("/OVL/A.BIN;1"), extract("/OVL/B.BIN;1")
    if len(a) != 4096 or a == b:
        print(f"the overlays must be two different pages: {len(a)} and {len(b)} bytes")
        return 1
    bad = run_case(False, a, b) + run_case(True, a, b)
    print("ok" if not bad else f"{bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
