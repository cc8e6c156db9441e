#!/usr/bin/env python3
"""The player's messages of save-state operations, through the real program.

Usage: state_messages.py TARNWHEEL DISCS

A slot save requested by PSX_TEST_SAVE_SLOT shows its message on the
on-screen queue (written to stderr as "tarnwheel: osd: ..."): "Quick saved"
or "Quick save failed" for the quick slot 12, "Saved slot N" or "Save failed
slot N" with the slot number plus 1 for the others, matching what the
save-state unit reports for the same save. A run without a game
description has no save states, and the refusal's reason is shown instead.
A state loaded with --load-state is quiet (no message) but still reaches
the session's load resets: with PSX_POST_LOAD_PROBE=1 the probe says it is
armed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TARNWHEEL, DISCS = sys.argv[1:3]
DISC = os.path.join(DISCS, "gpu_scene_disc.cue")
GAME = ('[game]\nname = "Messages"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
        'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n')

failures = []


def run(cwd, extra, env):
    e = dict(os.environ)
    e.pop("PSX_HEADLESS", None)
    e.update(env)
    argv = [TARNWHEEL, "--no-launcher", "--headless", "--disc", DISC, "--exit-at-frame", "30",
            "--memcard-dir", os.path.join(cwd, "cards")] + extra
    return subprocess.run(argv, cwd=cwd, env=e, capture_output=True, text=True, errors="replace", timeout=240)


def osd_lines(stderr):
    return [l[len("tarnwheel: osd: "):] for l in stderr.splitlines() if l.startswith("tarnwheel: osd: ")]


def saves(slot, frame):
    cwd = tempfile.mkdtemp(prefix="tw_state_msg_")
    try:
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write(GAME)
        r = run(cwd, ["--game", game], {"PSX_TEST_SAVE_SLOT": f"{slot}@{frame}"})
        if r.returncode != 0:
            failures.append(f"slot {slot}: exit {r.returncode}\n{r.stderr[-2000:]}")
            return
        done = re.findall(rf"^savestate: (SAVED|SAVE FAILED) slot {slot} ", r.stderr, re.M)
        if len(done) != 1:
            failures.append(f"slot {slot}: {len(done)} finished saves reported\n{r.stderr[-2000:]}")
            return
        ok = done[0] == "SAVED"
        if slot == 12:
            want = "Quick saved" if ok else "Quick save failed"
        else:
            want = (f"Saved slot {slot + 1}" if ok else f"Save failed slot {slot + 1}")
        got = osd_lines(r.stderr)
        if got != [want]:
            failures.append(f"slot {slot}: messages {got}, want [{want!r}]")
        if ok and slot == 12:
            load(cwd, game)
    finally:
        shutil.rmtree(cwd, True)


def load(cwd, game):
    states = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(cwd, "cards")) for f in files
              if f.endswith("_quick.pst")]
    if len(states) != 1:
        failures.append(f"load: {len(states)} quick-slot files")
        return
    r = run(cwd, ["--game", game, "--load-state", states[0]], {"PSX_POST_LOAD_PROBE": "1"})
    probe = "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)"
    if r.returncode != 0 or probe not in r.stderr.splitlines() or osd_lines(r.stderr):
        failures.append(f"load: exit {r.returncode}, messages {osd_lines(r.stderr)}\n{r.stderr[-2000:]}")


def refused():
    cwd = tempfile.mkdtemp(prefix="tw_state_msg_")
    try:
        r = run(cwd, [], {"PSX_TEST_SAVE_SLOT": "3@10"})
        got = osd_lines(r.stderr)
        if r.returncode != 0 or got != ["Save states are not available yet"]:
            failures.append(f"no game description: exit {r.returncode}, messages {got}")
    finally:
        shutil.rmtree(cwd, True)


saves(12, 10)
saves(0, 10)
saves(7, 12)
refused()
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
