#!/usr/bin/env python3
"""Whether the real program opens the launcher, and what it does when the
launcher window cannot open.

usage: launcher_start.py TARNWHEEL DISC_DIR"""
import os
import subprocess
import sys

TARNWHEEL, DISCS = sys.argv[1], sys.argv[2]
DISC = os.path.join(DISCS, "colour_bars_disc.cue")
FOLDER = os.path.dirname(os.path.abspath(TARNWHEEL))
SIDE_FILES = ("settings.toml", "bios.cfg", "disc.cfg")


def snapshot():
    out = {}
    for name in SIDE_FILES:
        p = os.path.join(FOLDER, name)
        out[name] = open(p, "rb").read() if os.path.isfile(p) else None
    return out


def run(args, **env_changes):
    env = dict(os.environ)
    env.pop("PSX_NO_LAUNCHER", None)
    env.update({"SDL_AUDIODRIVER": "dummy", "SDL_VIDEODRIVER": "no-such-driver"})
    env.update(env_changes)
    return subprocess.run([TARNWHEEL, *args], env=env, capture_output=True, text=True, timeout=240)


failures = []


def check(cond, what, r):
    if not cond:
        failures.append(what)
        print(f"FAIL: {what}\n--- stdout\n{r.stdout[-1500:]}\n--- stderr\n{r.stderr[-1500:]}")


before = snapshot()
headless = ["--headless", "--disc", DISC, "--exit-at-frame", "5"]

# --launcher wins over headless and the variable; the window cannot open,
# so the session starts with the values it had, and nothing is written.
for env in ({}, {"PSX_NO_LAUNCHER": "1"}):
    r = run(["--launcher", *headless], **env)
    check(r.returncode == 0, f"--launcher {env}: exit {r.returncode}", r)
    check("launcher skipped" in r.stderr, f"--launcher {env}: no skip line", r)
    check("[launcher]" in r.stderr, f"--launcher {env}: the launcher was not tried", r)
    check("execution completed" in r.stdout, f"--launcher {env}: the session did not run", r)
check(snapshot() == before, "a launcher that did not open changed the files beside the program", r)

# A plain start tries the launcher; "PSX_NO_LAUNCHER" with any value, even
# "0", and --no-launcher keep it away (the session then fails on video,
# which is not what is checked here).
plain = ["--disc", DISC]  # a frame limit alone would mean an unattended run
r = run(plain)
check("[launcher]" in r.stderr, "a plain start did not try the launcher", r)
for args, env in ((plain, {"PSX_NO_LAUNCHER": "0"}), (["--no-launcher", *plain], {})):
    r = run(args, **env)
    check("[launcher]" not in r.stderr and "launcher skipped" not in r.stderr,
          f"{args[0]} {env}: the launcher was tried", r)

if failures:
    sys.exit(1)
print("ok")
