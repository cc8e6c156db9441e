#!/usr/bin/env python3
"""Rewind through the real program on an integration disc.

Usage: rewind_run.py TARNWHEEL DISCS

PSX_REWIND=1 turns rewind on with the settings it reports in one line; a
depth of 200 raw snapshots would pass the ring's 512 MiB cap, so the first
capture lowers it and says so once, with the snapshot's size; the interval
and depth from the environment are snapped; PSX_REWIND=0 keeps it off.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TARNWHEEL, DISCS = sys.argv[1:3]
DISC = os.path.join(DISCS, "gpu_scene_disc.cue")
GAME = ('[game]\nname = "Rewind"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
        'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n')
CAP = 512 << 20

failures = []


def run(env):
    cwd = tempfile.mkdtemp(prefix="tw_rewind_")
    try:
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write(GAME)
        e = dict(os.environ)
        for k in [k for k in e if k.startswith("PSX_REWIND") or k == "PSX_HEADLESS"]:
            del e[k]
        e.update(env)
        argv = [TARNWHEEL, "--no-launcher", "--headless", "--disc", DISC, "--exit-at-frame", "90",
                "--memcard-dir", os.path.join(cwd, "cards"), "--game", game]
        return subprocess.run(argv, cwd=cwd, env=e, capture_output=True, text=True, errors="replace", timeout=240)
    finally:
        shutil.rmtree(cwd, True)


def rewind_lines(stderr):
    return [l for l in stderr.splitlines() if l.startswith("tarnwheel: rewind")]


r = run({"PSX_REWIND": "1", "PSX_REWIND_DEPTH": "200"})
lines = rewind_lines(r.stderr)
if r.returncode != 0:
    failures.append(f"depth 200: exit {r.returncode}\n{r.stderr[-2000:]}")
elif len(lines) != 2 or lines[0] != "tarnwheel: rewind on (interval=15 fmv=4 depth=200 ~50.0s) — F8 / View / L3":
    failures.append(f"depth 200: rewind lines {lines}")
else:
    m = re.fullmatch(r"tarnwheel: rewind depth 200 lowered to (\d+): (\d+)-byte snapshots within the 512 MiB cap",
                     lines[1])
    if not m:
        failures.append(f"depth 200: no lowering line: {lines[1]!r}")
    else:
        depth, size = int(m.group(1)), int(m.group(2))
        # The RAM, VRAM and sound RAM alone are 3.5 MiB.
        if size < (2 << 20) + (1 << 20) + (512 << 10) or depth != CAP // size - 2:
            failures.append(f"depth 200: lowered to {depth} for {size}-byte snapshots")

r = run({"PSX_REWIND": "1", "PSX_REWIND_INTERVAL": "10", "PSX_REWIND_DEPTH": "125"})
if rewind_lines(r.stderr) != ["tarnwheel: rewind on (interval=8 fmv=4 depth=100 ~13.3s) — F8 / View / L3"]:
    failures.append(f"snapped settings: {rewind_lines(r.stderr)} (exit {r.returncode})")

r = run({"PSX_REWIND": "0"})
if r.returncode != 0 or rewind_lines(r.stderr):
    failures.append(f"PSX_REWIND=0: exit {r.returncode}, lines {rewind_lines(r.stderr)}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
