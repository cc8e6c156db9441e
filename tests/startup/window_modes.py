#!/usr/bin/env python3
"""The game window as the X server sees it, under a private Xvfb.

  window_modes.py TARNWHEEL COLOUR_BARS_DISC

- settings.toml fullscreen = 1 (borderless): xwininfo shows the window at
  the screen's origin covering the 1280x1024 screen (one line taller, so
  compositors do not take it for exclusive fullscreen), and xprop shows it
  undecorated (_MOTIF_WM_HINTS decorations 0) with a fixed size. Xvfb runs
  no window manager, and SDL asks for the EWMH fullscreen state only
  through a root-window message that a window manager answers: with none,
  _NET_WM_STATE never appears, so the test reads the properties the
  program itself sets. SDL writes _MOTIF_WM_HINTS only when the atom
  exists, as it does wherever a window manager runs: the test makes it.
- fullscreen = 0 with window_width = 800: a decorated, resizable window
  800 wide, not at the origin; the game mode switch (--game-mode with a
  disc) makes the same start borderless and says so.
- game.toml renderer = "vulkan" is kept: the back end falls back to
  software with its line, and Vulkan's scale ceiling (4) holds 8x to 4x.
- --renderer opengl presents through OpenGL in the game window and tells
  the host's vblank timing as the software picture does, and so does the
  player's choice of renderer = "opengl" in settings.toml; a display-matched
  internal resolution is measured on the window's display and said.
- the host's vblank timing is "unknown" here (no DRM display, no
  GLX_OML_sync_control on Xvfb's software OpenGL).
- flat rectangles (the colour_bars disc) captured at 2x, sampled down by
  ImageMagick, equal the 1x capture pixel for pixel."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

TW, DISC = sys.argv[1], os.path.abspath(sys.argv[2])
TITLE = "tw_window_modes"
GAME_HEAD = ('[game]\nname = "modes"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
             'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n'
             '[runtime]\nbios_hle = false\nfast_boot = false\n')
failures = []


def tool(env, *argv):
    return subprocess.run(list(argv), env=env, capture_output=True, text=True, timeout=30).stdout


def window_id(env):
    for line in tool(env, "xwininfo", "-root", "-tree").splitlines():
        if '"%s"' % TITLE in line:
            return line.split()[0]
    return None


def geometry(info):
    keys = {"Absolute upper-left X": "x", "Absolute upper-left Y": "y", "Width": "w", "Height": "h",
            "Map State": "map"}
    g = {}
    for line in info.splitlines():
        k, _, v = line.strip().partition(": ")
        if k in keys:
            g[keys[k]] = v.strip() if k == "Map State" else int(v)
    return g


def session(env, d, settings, args=(), game=None):
    """Starts a windowed run, waits for its window to be shown and settled,
    returns (xwininfo, xprop, stdout) once it is stopped."""
    with open(os.path.join(d, "settings.toml"), "w") as f:
        f.write(settings)
    cmd = [os.path.join(d, "tarnwheel"), "--no-launcher", "--window-title", TITLE, "--disc", DISC, *args]
    if game is not None:
        with open(os.path.join(d, "modes.game.toml"), "w") as f:
            f.write(GAME_HEAD + game)
        cmd += ["--game", os.path.join(d, "modes.game.toml")]
    p = subprocess.Popen(cmd, cwd=d, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    info = prop = ""
    deadline = time.time() + 60
    while time.time() < deadline and p.poll() is None:
        wid = window_id(env)
        if wid:
            info = tool(env, "xwininfo", "-id", wid)
            if geometry(info).get("map") == "IsViewable":
                time.sleep(1.0)  # the mode is set before the first frame; let it settle
                info, prop = tool(env, "xwininfo", "-id", wid), tool(env, "xprop", "-id", wid)
                break
        time.sleep(0.1)
    p.terminate()
    out, _ = p.communicate(timeout=60)
    return info, prop, out


def check(case, cond, what):
    print("%s: %s %s" % (case, "ok" if cond else "FAIL", what))
    if not cond:
        failures.append(case)


def main():
    x = Xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update(DISPLAY=x.display, SDL_AUDIODRIVER="dummy")
    # A client stays connected so the server keeps its atoms between runs.
    keeper = subprocess.Popen(["xprop", "-root", "-spy"], env=env, stdout=subprocess.DEVNULL)
    d = tempfile.mkdtemp(prefix="tw_modes_")
    try:
        time.sleep(0.3)
        subprocess.run(["xprop", "-root", "-f", "_MOTIF_WM_HINTS", "32c", "-set", "_MOTIF_WM_HINTS", "0"], env=env,
                       check=True)
        shutil.copy(TW, os.path.join(d, "tarnwheel"))
        bios = os.path.join(os.path.dirname(os.path.abspath(TW)), "bios")
        if os.path.isdir(bios):
            shutil.copytree(bios, os.path.join(d, "bios"))

        info, prop, out = session(env, d, "[video]\nfullscreen = 1\n")
        g = geometry(info)
        check("borderless", (g.get("x"), g.get("y"), g.get("w"), g.get("h")) == (0, 0, 1280, 1025),
              "geometry %s covers the 1280x1024 screen from its origin" % g)
        check("borderless", "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0" in prop,
              "no decorations: %s" % [l for l in prop.splitlines() if "MOTIF" in l])
        check("borderless", "minimum size: 1280 by 1025" in prop and "maximum size: 1280 by 1025" in prop,
              "a fixed size")
        check("vblank", "tarnwheel: host vblank timing: unknown" in out.splitlines(), "no display timing on Xvfb")

        info, prop, out = session(env, d, "[video]\nfullscreen = 0\n", ["--renderer", "opengl"])
        lines = out.splitlines()
        check("opengl", "tarnwheel: renderer = opengl (opengl)" in lines and
              "tarnwheel: OpenGL presents in the game window" in lines and
              "tarnwheel: host vblank timing: unknown" in lines,
              "OpenGL: %s" % [l for l in lines if "render" in l or "OpenGL" in l or "vblank" in l])

        # The player's choice in settings.toml starts OpenGL as the command
        # line does.
        info, prop, out = session(env, d, '[video]\nfullscreen = 0\nrenderer = "opengl"\n')
        lines = out.splitlines()
        check("opengl chosen", "tarnwheel: renderer = opengl (opengl)" in lines and
              "tarnwheel: OpenGL presents in the game window" in lines,
              "OpenGL: %s" % [l for l in lines if "render" in l or "OpenGL" in l])

        # A display-matched resolution is measured again on the display the
        # window is on: ceil(1024 / 240) = 5. A fixed one is not.
        measured = [l for l in out.splitlines() if " px -> " in l]
        check("window measure", measured == [], "a 4x start measures nothing: %s" % measured)
        info, prop, out = session(env, d, '[video]\nfullscreen = 0\ninternal_resolution = "display"\n',
                                  ["--renderer", "opengl"])
        measured = [l for l in out.splitlines() if " px -> " in l]
        check("window measure",
              measured == ["tarnwheel: internal resolution Match display: 1024 px -> 5x requested (supersample 1x)"],
              "display match: %s" % measured)

        info, prop, out = session(env, d, "[video]\nfullscreen = 0\nwindow_width = 800\n")
        g = geometry(info)
        check("windowed", g.get("w") == 800 and (g.get("x"), g.get("y")) != (0, 0), "geometry %s" % g)
        check("windowed", "0x2, 0x0, 0x0" not in prop and "maximum size" not in prop, "decorated and resizable")

        info, prop, out = session(env, d, "[video]\nfullscreen = 0\n", ["--game-mode"])
        g = geometry(info)
        check("game mode", (g.get("x"), g.get("y"), g.get("w"), g.get("h")) == (0, 0, 1280, 1025),
              "borderless: %s" % g)
        check("game mode", "tarnwheel: game mode (--game-mode): fullscreen, no launcher" in out.splitlines(),
              "the line says why")

        info, prop, out = session(env, d, '[video]\ninternal_resolution = "8x"\n',
                                  game='[video]\nrenderer = "vulkan"\n')
        lines = out.splitlines()
        check("game renderer", "tarnwheel: renderer backend requested: vulkan" in lines and
              "tarnwheel: Vulkan presents in the game window" in lines and
              "tarnwheel: internal resolution 8x (reference 240 lines): 4x requested" in lines,
              "kept: %s" % [l for l in lines if "render" in l or "requested" in l or "ulkan" in l])

        frames = {}
        for scale, size in ((1, "640x480"), (2, "1280x960")):
            with open(os.path.join(d, "settings.toml"), "w") as f:
                f.write('[video]\ninternal_resolution = "%dx"\nantialiasing = false\n' % scale)
            out_dir = os.path.join(d, "cap%d" % scale)
            r = subprocess.run([os.path.join(d, "tarnwheel"), "--no-launcher", "--disc", DISC, "--capture-out", out_dir,
                                "--capture-size", size, "--capture-format", "png", "--capture-from", "60",
                                "--exit-at-frame", "60"], cwd=d, env=env, capture_output=True, text=True, timeout=240)
            frames[scale] = os.path.join(out_dir, "frame_000060.png")
            check("capture %dx" % scale, r.returncode == 0 and os.path.exists(frames[scale]) and
                  "%dx requested" % scale in r.stdout, "status %d" % r.returncode)
        if all(os.path.exists(f) for f in frames.values()):
            down = os.path.join(d, "down.png")
            subprocess.run(["convert", frames[2], "-sample", "50%", down], check=True)
            ae = subprocess.run(["compare", "-metric", "AE", frames[1], down, "null:"], capture_output=True,
                                text=True)
            colours = tool(env, "identify", "-format", "%k", frames[1])
            check("2x against 1x", ae.stderr.strip() == "0" and colours == "24",
                  "%s pixels differ; %s colours in the 1x frame" % (ae.stderr.strip(), colours))
    finally:
        keeper.terminate()
        keeper.wait(10)
        x.close()
        shutil.rmtree(d, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
