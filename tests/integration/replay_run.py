"""A replay recorded and played back through the real program.

  replay_run.py TARNWHEEL DISC GAME WORK

The walker program (guest/replay_walk.c), steered by an input script, is
recorded from power-on for 1,800 frames (PSX_REPLAY_RECORD_FRAMES, the run
ends with the recording). The file is read by replay_file.py, a reader made
from the byte tables: its END checkpoint must hold hashlib's SHA-256 of the
first 2 MiB of the RAM the run left (PSX_TEST_RAM_OUT) and the FNV-1a of
each 4 KiB page, and its input the script's buttons. Then it is played
headless: as recorded it ends "in_sync" with status 0; with one RAM byte
changed at frame 900 (PSX_TEST_POKE_RAM) it ends "diverged" with one
differing page and status 3; with its verdict file unwritable it ends
with status 4 and a line naming the file; rewritten by replay_file.py
(another entry order, a name and an optional entry the program does not
know) it plays "in_sync" again. Every verdict must pass python3 -m json.tool.
"""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "states"))
import replay_file as rf  # noqa: E402

FRAMES = 1800
SCRIPT = [(0, "-"), (120, "RIGHT"), (300, "RIGHT+CROSS"), (420, "DOWN"), (600, "LEFT+UP"), (780, "-"),
          (900, "RIGHT+DOWN"), (1100, "UP"), (1300, "LEFT"), (1500, "START"), (1600, "DOWN+CROSS"), (1750, "-")]
BITS = {"START": 0x0008, "UP": 0x0010, "RIGHT": 0x0020, "DOWN": 0x0040, "LEFT": 0x0080, "CROSS": 0x4000}


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def word(names):
    w = 0xFFFF
    for n in names.split("+"):
        if n != "-":
            w &= ~BITS[n] & 0xFFFF
    return w


def fnv1a(b):
    h = 0xCBF29CE484222325
    for c in b:
        h = ((h ^ c) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def run(tw, disc, game, work, name, env, args, want_status):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    e = dict(os.environ, SDL_AUDIODRIVER="dummy")
    for k in list(e):
        if k.startswith("PSX_"):
            del e[k]
    e.update(env)
    cmd = [tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir",
           os.path.join(d, "cards"), *args]
    p = subprocess.run(cmd, cwd=d, env=e, capture_output=True, text=True, timeout=1200)
    with open(os.path.join(d, "stdout.txt"), "w") as f:
        f.write(p.stdout)
    with open(os.path.join(d, "stderr.txt"), "w") as f:
        f.write(p.stderr)
    if p.returncode != want_status:
        fail(f"{name}: status {p.returncode}, want {want_status}\n{p.stdout[-3000:]}\n{p.stderr[-3000:]}")
    return d, p


def verdict(path, what):
    t = subprocess.run([sys.executable, "-m", "json.tool", path], capture_output=True, text=True, timeout=60)
    if t.returncode != 0:
        fail(f"{what}: the verdict is not JSON: {t.stderr}\n{open(path, 'rb').read()[:2000]!r}")
    v = json.load(open(path))
    if v.get("schema") != "tarnwheel-replay-verdict/1":
        fail(f"{what}: schema {v.get('schema')}")
    return v


def play(tw, disc, game, work, name, replay, env, want_status):
    out = os.path.join(work, name + ".verdict.json")
    env = dict(env, PSX_REPLAY_EXIT_AT_END="1")
    run(tw, disc, game, work, name, env, ["--replay", replay, "--replay-verdict", out], want_status)
    return verdict(out, name)


def main():
    tw, disc, game, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "walk_script.txt")
    with open(script, "w") as f:
        for frame, names in SCRIPT:
            f.write(f"{frame} {names}\n")
    replay = os.path.join(work, "walk.psxrpl")
    if os.path.exists(replay):
        os.remove(replay)
    ram = os.path.join(work, "recorded_ram.bin")
    d, p = run(tw, disc, game, work, "record",
               {"PSX_REPLAY_RECORD_FILE": replay, "PSX_REPLAY_RECORD_BOOT": "1",
                "PSX_REPLAY_RECORD_FRAMES": str(FRAMES), "PSX_REPLAY_EXIT_AT_END": "1", "PSX_TEST_RAM_OUT": ram},
               ["--input-script", script], 0)
    if f"replay_recorded: path={replay} frames={FRAMES}" not in p.stdout:
        fail("record: no replay_recorded line\n" + p.stdout[-3000:])

    data = open(replay, "rb").read()
    try:
        f = rf.read(data)
    except rf.Refused as e:
        fail(f"the recorded file is refused by replay_file.py: {e}")
    if f["frames"] != FRAMES or not f["power_on"] or f["disc_serial"] != "SLUS-99001" or f["boot_mode"] != "lle":
        fail(f"recorded fields: frames {f['frames']} power_on {f['power_on']} serial {f['disc_serial']} "
             f"boot {f['boot_mode']}")
    # The build line names the overlay code generator the launcher compares.
    if "codegen=729ed52c" not in f["product"].splitlines():
        fail(f"product text {f['product']!r}: no codegen=729ed52c line")
    if [d_[0] for d_ in f["digests"]] != list(range(0, FRAMES + 1, 60)):
        fail(f"digest frames {[d_[0] for d_ in f['digests']]}")
    mem = open(ram, "rb").read()[:2 * 1024 * 1024]
    if len(mem) != 2 * 1024 * 1024:
        fail(f"the RAM file holds {len(mem)} bytes")
    end = f["end"]
    if end["ram_sha256"] != hashlib.sha256(mem).digest():
        fail("the END checkpoint's SHA-256 is not hashlib's over the RAM the run left")
    pages = [fnv1a(mem[i * 4096:(i + 1) * 4096]) for i in range(512)]
    if end["pages"] != pages:
        bad = [i for i in range(512) if end["pages"][i] != pages[i]]
        fail(f"END page hashes differ from FNV-1a at pages {bad[:8]}")
    runs = []
    for r in f["records"]:
        if not runs or runs[-1] != r[0]:
            runs.append(r[0])
    want = []
    for _, names in SCRIPT:
        w = word(names)
        if not want or want[-1] != w:
            want.append(w)
    if runs != want:
        fail(f"recorded button runs {[hex(x) for x in runs]} are not the script's {[hex(x) for x in want]}")

    v = play(tw, disc, game, work, "play", replay, {}, 0)
    if v["result"] != "in_sync" or v["frames_played"] != FRAMES or v["differing_ram_pages"] != 0 or \
            v["digests_checked"] != len(f["digests"]) or v["first_divergence_frame"] is not None:
        fail(f"play: {v}")

    v = play(tw, disc, game, work, "poked", replay, {"PSX_TEST_POKE_RAM": "900@1F0000:5A"}, 3)
    if v["result"] != "diverged" or v["differing_ram_pages"] != 1 or v["first_divergence_frame"] != 900 or \
            v["divergence_parts"] != "core" or v["end_cycle"] != v["recorded_end_cycle"]:
        fail(f"poked: {v}")

    # The verdict is the answer a caller reads: an in-sync run that could
    # not write it ends with 4 and says which file and why.
    blocker = os.path.join(work, "not_a_folder")
    with open(blocker, "w") as fh:
        fh.write("x")
    lost = os.path.join(blocker, "v.json")
    _, p = run(tw, disc, game, work, "verdict_lost", {"PSX_REPLAY_EXIT_AT_END": "1"},
               ["--replay", replay, "--replay-verdict", lost], 4)
    if f"replay: cannot write the verdict '{lost}': Not a directory" not in p.stderr.splitlines():
        fail(f"verdict_lost: no line names the verdict file\n{p.stderr[-3000:]}")

    # Written from the fields by replay_file.py: the entries in another
    # order, a name, and an optional entry this program does not know.
    f["name"] = "walk \u00e0 la python"
    entries = rf.entries_of(f)
    entries = entries[5:-2] + [(0x80000777, b"future")] + entries[:5] + entries[-2:]
    again = os.path.join(work, "walk_python.psxrpl")
    with open(again, "wb") as fh:
        fh.write(rf.write(f, entries))
    v = play(tw, disc, game, work, "python_written", again, {}, 0)
    if v["result"] != "in_sync" or v["frames_played"] != FRAMES:
        fail(f"python-written: {v}")
    print("replay: recorded, played in sync, diverged when poked, and the Python-written file plays in sync")


if __name__ == "__main__":
    main()
