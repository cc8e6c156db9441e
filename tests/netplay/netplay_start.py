#!/usr/bin/env python3
"""--netplay through the real program: without a verified disc or without
an address to listen on the start is refused (netplay_disc or
netplay_address, exit 1, named in the last-run report); with both it ends
at the engine start with the sentence that the build has no netplay, and
the guest never runs. The default listen address is the loopback one.
Without content negotiation the match clears the mods; with it the
player's own plan is committed.
In a window with OpenGL (a private Xvfb) the match's software authority
stays at 1x while the OpenGL picture takes the player's supersampling.

usage: netplay_start.py TARNWHEEL DISC_DIR"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

TARNWHEEL, DISCS = (os.path.abspath(a) for a in sys.argv[1:3])
CUE = os.path.join(DISCS, "gpu_scene_disc.cue")
BIN = os.path.join(DISCS, "gpu_scene_disc.bin")
FAILS = []
NO_NETPLAY = "This build has no netplay: it was built without the netplay library."

GAME = ('[game]\nname = "Net"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
        'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n[netplay]\n')


def run(args, cwd, env=None, headless=True):
    e = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    e.update(env or {})
    argv = [TARNWHEEL, "--no-launcher"] + (["--headless"] if headless else []) + [
        "--memcard-dir", os.path.join(cwd, "cards"), "--exit-at-frame", "30"] + args
    return subprocess.run(argv, cwd=cwd, env=e, capture_output=True, text=True, errors="replace", timeout=120)


def report(cwd):
    with open(os.path.join(cwd, "psx_last_run_report.json"), encoding="utf-8") as f:
        return json.loads(f.read())


def game(cwd, netplay):
    path = os.path.join(cwd, "game.toml")
    with open(path, "w") as f:
        f.write(GAME + netplay)
    return path


def case(name, args, want_kind, want_lines, env=None, netplay=None, headless=True):
    cwd = tempfile.mkdtemp(prefix="tw_netplay_")
    if netplay is not None:
        args = ["--game", game(cwd, netplay)] + args
    r = run(args, cwd, env, headless)
    out = r.stdout + r.stderr
    if r.returncode != 1:
        FAILS.append(f"{name}: exit {r.returncode}, not 1:\n{out[-3000:]}")
    for line in want_lines:
        if line not in out:
            FAILS.append(f"{name}: no {line!r}:\n{out[-3000:]}")
    if "executing from PC" in r.stdout:
        FAILS.append(f"{name}: the guest ran")
    rep = report(cwd)
    refused = rep.get("start_refused") or {}
    if want_kind:
        if refused.get("kind") != want_kind or not refused.get("title") or rep.get("exit_code") != 1:
            FAILS.append(f"{name}: report {rep}")
    elif refused:
        FAILS.append(f"{name}: a refusal where the engine start should fail: {refused}")
    shutil.rmtree(cwd, True)
    return out


case("no disc", ["--netplay"], "netplay_disc",
     ["tarnwheel: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)",
      "tarnwheel: start refused (netplay_disc)"])
# A copy of the image alone: beside its cue sheet the sheet would be found.
BARE_DIR = tempfile.mkdtemp(prefix="tw_netplay_bare_")
BARE = os.path.join(BARE_DIR, "bare.bin")
shutil.copyfile(BIN, BARE)
case("a bare image where the cue sheet is required", ["--netplay", "--disc", BARE], "netplay_disc",
     ["tarnwheel: netplay refused — disc mount not valid for online (Netplay requires the full .cue (with all track "
      "files), not a bare .bin / incomplete dump.)"], netplay="require_cue = true\n")
case("a track count this build does not need", ["--netplay", "--disc", CUE], "netplay_disc",
     ["Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."],
     netplay="required_tracks = 3\n")
case("an empty listen address", ["--netplay", "--disc", CUE, "--net-bind", ""], "netplay_address",
     ["tarnwheel: netplay refused — empty bind (bind='' peer='' session=1)",
      "tarnwheel: start refused (netplay_address)"])
case("netplay from the environment, an empty PSX_NET_BIND keeping the default", ["--disc", CUE], None,
     ["(slot=0 bind=127.0.0.1:7777 peer=10.1.2.3:7777)", "tarnwheel: netplay refused: " + NO_NETPLAY],
     env={"PSX_NETPLAY": "1", "PSX_NET_BIND": "", "PSX_NET_PEER": "10.1.2.3:7777"})
# Headless, no OpenGL context stands beside the software authority: the
# match's raster is held at 1x and the player's 4x is kept for offline.
out = case("a verified disc and an address", ["--netplay", "--disc", CUE], None,
           ["tarnwheel: netplay start failed (-1) — " + NO_NETPLAY + " (slot=0 bind=127.0.0.1:7777 peer=)",
            "tarnwheel: netplay refused: " + NO_NETPLAY,
            "tarnwheel: renderer backend requested: software (netplay sim)",
            "tarnwheel: netplay sim supersampling clamped to 1x (settings 4x kept for offline)",
            "tarnwheel: mods cleared for netplay (vanilla session)"])
if "dual-raster" in out or "netplay GL present" in out:
    FAILS.append("a headless match claims an OpenGL picture:\n" + out[-3000:])
# Peers that negotiate content commit the player's own plan (directly,
# the lobby publishing no offer) instead of clearing it.
out = case("a match that negotiates content", ["--netplay", "--disc", CUE], None,
           ["tarnwheel: netplay refused: " + NO_NETPLAY], netplay="content_negotiation = true\n")
if "mods cleared for netplay" in out or "netplay mods" in out:
    FAILS.append("a negotiated match cleared or refused the mods:\n" + out[-3000:])
# In a window with a real OpenGL context the picture is drawn beside the
# software authority, so the player's 4x applies to it alone.
X = Xvfb()
try:
    out = case("a window with OpenGL", ["--renderer", "opengl", "--netplay", "--disc", CUE], None,
               ["tarnwheel: renderer backend requested: opengl (netplay dual-raster)",
                "tarnwheel: OpenGL context created",
                "tarnwheel: netplay GL present supersampling 4x (SW authority stays 1x)",
                "tarnwheel: netplay refused: " + NO_NETPLAY],
               env={"DISPLAY": X.display}, headless=False)
    if "netplay sim supersampling clamped" in out:
        FAILS.append("the OpenGL picture was held at 1x:\n" + out[-3000:])
finally:
    X.close()
case("a cue sheet the description accepts", ["--netplay", "--disc", CUE, "--net-bind", "0.0.0.0:9000",
                                            "--net-slot", "1"], None,
     ["(slot=1 bind=0.0.0.0:9000 peer=)", "tarnwheel: netplay refused: " + NO_NETPLAY],
     netplay="require_cue = true\nrequired_tracks = 1\n")

shutil.rmtree(BARE_DIR, True)
if FAILS:
    print("\n".join(FAILS))
    sys.exit(1)
print("netplay start: refusals and the engine start's sentence as the real program gives them")
