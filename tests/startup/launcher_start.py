#!/usr/bin/env python3
"""Whether the real program opens the launcher, what it does when SDL
cannot start for it, and the boot-timing marks of a launcher that opens on
a private Xvfb.

usage: launcher_start.py TARNWHEEL DISC_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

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


def run(args, exe=None, **env_changes):
    env = dict(os.environ)
    env.pop("PSX_NO_LAUNCHER", None)
    env.update({"SDL_AUDIODRIVER": "dummy", "SDL_VIDEODRIVER": "no-such-driver", "PSX_LAUNCHER_BOOT_TIMING": "1"})
    env.update(env_changes)
    return subprocess.run([exe or TARNWHEEL, *args], env=env, capture_output=True, text=True, timeout=240)


def marks(text):
    return re.findall(r"^\[boot-timing\] .*  (host:\S+)$", text, re.M)


failures = []


def check(cond, what, r):
    if not cond:
        failures.append(what)
        print(f"FAIL: {what}\n--- stdout\n{r.stdout[-1500:]}\n--- stderr\n{r.stderr[-1500:]}")


before = snapshot()
headless = ["--headless", "--disc", DISC, "--exit-at-frame", "5"]

# --launcher wins over headless and the variable; SDL cannot start, so the
# launcher is left out without a word and the session starts with the
# values it had; nothing is written.
for env in ({}, {"PSX_NO_LAUNCHER": "1"}):
    r = run(["--launcher", *headless], **env)
    check(r.returncode == 0, f"--launcher {env}: exit {r.returncode}", r)
    check("host:before_sdl_init" in marks(r.stderr), f"--launcher {env}: the launcher was not wanted", r)
    check("host:after_sdl_init" not in marks(r.stderr), f"--launcher {env}: SDL started on no driver", r)
    check("launcher skipped" not in r.stderr and "[launcher]" not in r.stderr,
          f"--launcher {env}: the launcher ran or spoke without SDL", r)
    check("execution completed" in r.stdout, f"--launcher {env}: the session did not run", r)
check(snapshot() == before, "a launcher that did not open changed the files beside the program", r)

# A plain start tries the launcher; "PSX_NO_LAUNCHER" with any value, even
# "0", and --no-launcher keep it away (the session then fails on video,
# which is not what is checked here).
plain = ["--disc", DISC]  # a frame limit alone would mean an unattended run
r = run(plain)
check("host:before_sdl_init" in marks(r.stderr), "a plain start did not try the launcher", r)
for args, env in ((plain, {"PSX_NO_LAUNCHER": "0"}), (["--no-launcher", *plain], {})):
    r = run(args, **env)
    check("host:before_sdl_init" not in marks(r.stderr) and "[launcher]" not in r.stderr and
          "launcher skipped" not in r.stderr, f"{args[0]} {env}: the launcher was tried", r)

# On a real display the launcher opens; LNG_SMOKE_FRAMES ends it after one
# frame as a close would. The program sits in a folder of its own (the
# close saves settings.toml beside it) with the build's assets and BIOS.
HOST_MARKS = ["host:main_enter", "host:crash_handlers", "host:game_config_done", "host:pre_overlay_worker",
              "host:before_sdl_init", "host:after_sdl_init", "host:setup_checks_done", "host:before_run_window",
              "host:after_run_window"]
app = tempfile.mkdtemp(prefix="launcher-start-")
xvfb = None
try:
    exe = os.path.join(app, "tarnwheel")
    try:
        os.link(TARNWHEEL, exe)
    except OSError:
        shutil.copy2(TARNWHEEL, exe)
    for name in ("assets", "bios"):
        if os.path.isdir(os.path.join(FOLDER, name)):
            os.symlink(os.path.join(FOLDER, name), os.path.join(app, name))
    xvfb = Xvfb()
    r = run(plain, exe=exe, DISPLAY=xvfb.display, SDL_VIDEODRIVER="x11", LNG_SMOKE_FRAMES="1")
    check(r.returncode == 0, f"launcher on Xvfb: exit {r.returncode}", r)
    check("tarnwheel: launcher closed; exiting." in r.stdout, "launcher on Xvfb: not closed by the smoke frame", r)
    check(marks(r.stderr) == HOST_MARKS, f"launcher on Xvfb: host marks {marks(r.stderr)}", r)
finally:
    if xvfb:
        xvfb.close()
    shutil.rmtree(app, ignore_errors=True)

if failures:
    sys.exit(1)
print("ok")
