#!/usr/bin/env python3
"""What text translation costs a call-heavy guest run.

Usage: xlate_guest_cost.py TARNWHEEL DISC WORK [FRAMES [RUNS]]

Runs DISC headless for FRAMES frames (default 1200) RUNS times (default 5)
in rotating order, from a game folder without translations and from one
whose translations/ holds 60,000 entries (none of them the guest's text,
so every call pays the lookup and none is redirected). Prints the median
CPU time of each and their ratio, with the goal of under 1.10.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

tw, disc, work = sys.argv[1:4]
frames = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5

GAME = ('[game]\nname = "xlate_bench"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
        'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n'
        '[runtime]\nbios_hle = false\nfast_boot = false\n')


def folder(name, entries):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "translations"))
    open(os.path.join(d, ".gitignore"), "w").close()
    with open(os.path.join(d, "game.toml"), "w") as f:
        f.write(GAME)
    if entries:
        rnd = random.Random(7)
        with open(os.path.join(d, "translations", "big.toml"), "w") as f:
            for _ in range(entries):
                text = "".join("%02x%02x" % (0x83, rnd.randrange(0x40, 0x97)) for _ in range(rnd.randrange(2, 9)))
                f.write('[[entry]]\nsrc_hex = "%s"\nen = "X"\n' % text)
    return os.path.join(d, "game.toml")


def one(game):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    cards = os.path.join(work, "cards")
    t0 = os.times()
    subprocess.run([tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir", cards,
                    "--exit-at-frame", str(frames)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=600)
    t1 = os.times()
    return (t1.children_user - t0.children_user) + (t1.children_system - t0.children_system)


os.makedirs(work, exist_ok=True)
plain, big = folder("plain", 0), folder("big", 60000)
times = {"plain": [], "big": []}
for r in range(runs):
    for name, game in ((("plain", plain), ("big", big)) if r % 2 == 0 else (("big", big), ("plain", plain))):
        times[name].append(one(game))
p, b = statistics.median(times["plain"]), statistics.median(times["big"])
print("call-heavy guest, %d frames: no translations %.3f s CPU, 60,000 entries %.3f s CPU, ratio %.3f (goal < 1.10)"
      % (frames, p, b, b / p))
