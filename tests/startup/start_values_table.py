#!/usr/bin/env python3
"""Effective start-up video values from settings.toml, game.toml, the
command line and the environment, against a prediction made here: the
files read by Python's tomllib, then the precedence rule (environment over
settings.toml over the game description over the built-in default; the
internal resolution defaults to 4x whatever the game says unless the
player chose "default") and the documented scale rules, and the precision
corrections the environment arms.

  start_values_table.py TARNWHEEL DISC
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib

PRESETS = [("1x", "1x (Native)", -101)] + [("%dx" % n, "%dx" % n, -100 - n) for n in range(2, 33)] + [
    ("native", "Native", 1), ("720p", "720p", 720), ("1080p", "1080p", 1080), ("1440p", "1440p", 1440),
    ("4k", "4K", 2160), ("5k", "5K", 2880), ("8k", "8K", 4320), ("display", "Match display", -1), ("auto", "Auto", -2)]
LABEL = {v: label for _, label, v in PRESETS}
CHOICES = {pid for pid, _, _ in PRESETS} | {"default"}


def ir_parse(text, any_case):
    """The value of a resolution text, None when not understood."""
    for pid, _, v in PRESETS:
        if (text.lower() if any_case else text) == pid:
            return v
    if text.isdigit() and text.isascii() and 2 <= int(text) <= 8640:
        return int(text)
    return None


def ss_parse(text):
    m = re.fullmatch(r"(\d+)(?:\.(\d*))?[xX]?", text)
    if not m or int(m.group(1)) > 100:
        return None
    frac = (m.group(2) or "")[:3]
    milli = int(m.group(1)) * 1000 + (int(frac) * 10 ** (3 - len(frac)) if frac else 0)
    return milli if 1000 <= milli <= 4000 else None


def internal_scale(v, ref, s_max):
    if -132 <= v <= -101:
        scale = -(v + 100)
    else:
        ref = ref if ref > 0 else 240
        target = v if v >= 2 else 0  # no display in a headless run
        scale = -(-target // ref) if target > ref else 1
    return max(1, min(scale, s_max) if s_max > 0 else scale)


def render_scale(v, ref, s_max, ss, legacy, explicit):
    ss = min(max(ss, 1000), 4000)
    if not (explicit and (-132 <= v <= -101 or v in (0, 1))):
        if ss != 1000 and v >= 2:
            v = min(-(-v * ss // 1000), 34560)
        return internal_scale(v, ref, s_max)
    base = -(v + 100) if -132 <= v <= -101 else (legacy if v == 0 and legacy > 0 else 1)
    return max(1, min(-(-base * ss // 1000), s_max))


def predict(settings, game, args, env):
    sv, gv = settings.get("video", {}), game.get("video", {})
    lines = []
    # These runs stop at a frame (--exit-at-frame), which makes them
    # scripted runs: they ask for OpenGL whatever settings.toml and the game
    # say, unless --renderer names one.
    renderer = 1
    if "--renderer" in args:
        renderer = {"software": 0, "opengl": 1, "vulkan": 2}[args[args.index("--renderer") + 1]]
    # A headless run draws in software; a request for another renderer says so.
    lines.append("tarnwheel: renderer backend requested: software%s" % (" (headless)" if renderer else ""))
    ref = gv.get("resolution_reference_lines", 240)
    legacy = gv.get("supersampling", 1)
    game_ir = ir_parse(gv["internal_resolution"], True) if "internal_resolution" in gv else 0
    ss = int(gv["supersample"] * 1000 + 0.5) if "supersample" in gv else 1000
    explicit = False
    ir = -104
    choice = sv.get("internal_resolution")
    if choice == "default":
        ir = 0  # the game description's value; no line
    else:
        if choice in CHOICES:  # anything else fails validation and is skipped
            ir = ir_parse(choice, False)
        lines.append("tarnwheel: player settings: Internal resolution %s" % LABEL[ir])
    if "supersample" in sv:
        ss = math.trunc(float(sv["supersample"]) * 1000 + 0.5)
        explicit = True
    session_ir = ir if ir != 0 else game_ir
    env_ir = None
    if "PSX_INTERNAL_RESOLUTION" in env:
        env_ir = ir_parse(env["PSX_INTERNAL_RESOLUTION"], True)
        if env_ir is None:
            lines.append("tarnwheel: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, "
                         "8k, display, or lines)" % env["PSX_INTERNAL_RESOLUTION"])
    if "PSX_SUPERSAMPLE" in env:
        m = ss_parse(env["PSX_SUPERSAMPLE"])
        if m is None:
            lines.append("tarnwheel: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)" % env["PSX_SUPERSAMPLE"])
        else:
            ss = m
    if ss != 1000:
        lines.append("tarnwheel: supersample %sx on the internal-resolution target" % ("%.3g" % (ss / 1000)))
    value = env_ir or session_ir
    value = -1 if value == -2 else value
    ceiling = 32 if renderer == 1 else 4
    scale = render_scale(value, ref, ceiling, ss, legacy, explicit) if (value or explicit) else legacy
    if value:
        label = LABEL.get(value, "%d lines" % value)
        if value != -1 or scale >= 2:
            lines.append("tarnwheel: internal resolution %s (reference %d lines): %dx requested" % (label, ref, scale))
        else:
            lines.append("tarnwheel: internal resolution %s (reference %d lines): measured when the game window "
                         "opens" % (label, ref))
    screen = sv.get("crt_filter", gv.get("crt_filter", "raw"))
    if screen != "raw":
        lines.append("tarnwheel: screen-colour model %s" % screen)
    # The precision corrections, armed later in the start: a variable set is
    # on unless empty or starting with "0"; culling needs geometry.
    def flag(name):
        return env[name][:1] not in ("", "0") if name in env else None
    geometry, texture = bool(flag("PSX_GEOMETRY_CORRECTION")), bool(flag("PSX_PERSPECTIVE_TEXTURING"))
    culling = geometry and bool(flag("PSX_PGXP_CULLING"))
    if geometry or texture:
        lines.append("tarnwheel: geometry correction %s, perspective texturing %s%s%s"
                     % ("on" if geometry else "off", "on" if texture else "off", ", precise culling" if culling else "",
                        " (needs an internal resolution of 2x or more to be visible)" if geometry and scale < 2
                        else ""))
    return lines


# settings.toml, game.toml (None: no --game), command-line words, environment
CASES = [
    ("", None, [], {}),
    ("", '[video]\ninternal_resolution = "2x"\nsupersample = 1.5\ncrt_filter = "crt"\n', [], {}),
    ('[video]\ninternal_resolution = "default"\n', '[video]\ninternal_resolution = "2x"\n', [], {}),
    ('[video]\ninternal_resolution = "2x"\nsupersample = 1.5\n', "", [], {}),
    ('[video]\ninternal_resolution = "720p"\n', '[video]\nsupersample = 2.0\nresolution_reference_lines = 256\n',
     [], {}),
    ('[video]\ninternal_resolution = "3x"\ncrt_filter = "trinitron"\n', '[video]\ncrt_filter = "composite"\n',
     ["--renderer", "software"], {"PSX_INTERNAL_RESOLUTION": "1080P"}),
    ('[video]\ninternal_resolution = "8x"\n', None, ["--renderer", "software"], {"PSX_SUPERSAMPLE": "1.25x"}),
    ('[video]\ninternal_resolution = "8x"\nrenderer = "opengl"\n', None, [], {}),
    ("", '[video]\ncrt_filter = "composite"\n', [],
     {"PSX_INTERNAL_RESOLUTION": "4k2", "PSX_SUPERSAMPLE": "5", "PSX_SCREEN": "crt"}),
    ('[video]\ninternal_resolution = "display"\n', None, [], {}),
    ('[video]\ninternal_resolution = "600"\n', None, [], {"PSX_INTERNAL_RESOLUTION": "480"}),
    ("", None, [], {"PSX_GEOMETRY_CORRECTION": "1"}),
    ('[video]\ninternal_resolution = "native"\n', None, [], {"PSX_GEOMETRY_CORRECTION": "1", "PSX_PGXP_CULLING": "1"}),
    ("", None, [], {"PSX_PERSPECTIVE_TEXTURING": "yes"}),
    ('[video]\ninternal_resolution = "1x"\n', None, [], {"PSX_PERSPECTIVE_TEXTURING": "1", "PSX_PGXP_CULLING": "1"}),
    ("", None, [], {"PSX_GEOMETRY_CORRECTION": "0", "PSX_PERSPECTIVE_TEXTURING": "0"}),
]

# A game description with nothing but the blocks a description needs.
GAME_HEAD = ('[game]\nname = "table"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
             'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n'
             '[runtime]\nbios_hle = false\nfast_boot = false\n')

WATCHED = re.compile(r"^tarnwheel: (renderer backend requested: |player settings: Internal|PSX_INTERNAL_RESOLUTION="
                     r"|PSX_SUPERSAMPLE=|supersample |internal resolution |screen-colour model |geometry correction )")


def main():
    tw, disc = sys.argv[1], os.path.abspath(sys.argv[2])
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        exe = os.path.join(d, "tarnwheel")
        shutil.copy(tw, exe)
        # The bundled BIOS is looked for beside the program.
        bios = os.path.join(os.path.dirname(os.path.abspath(tw)), "bios")
        if os.path.isdir(bios):
            shutil.copytree(bios, os.path.join(d, "bios"))
        for n, (settings, game, args, env) in enumerate(CASES):
            with open(os.path.join(d, "settings.toml"), "w") as f:
                f.write(settings)
            cmd = [exe, "--no-launcher", "--headless", "--disc", disc, "--exit-at-frame", "2",
                   "--memcard-dir", os.path.join(d, "cards")] + args
            game_toml = {}
            if game is not None:
                with open(os.path.join(d, "case.game.toml"), "w") as f:
                    f.write(GAME_HEAD + game)
                cmd += ["--game", os.path.join(d, "case.game.toml")]
                game_toml = tomllib.loads(game)
            run_env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
            run_env.update(env, SDL_AUDIODRIVER="dummy")
            r = subprocess.run(cmd, cwd=d, env=run_env, capture_output=True, text=True, timeout=60)
            got = [l for l in r.stdout.splitlines() if WATCHED.match(l)]
            want = predict(tomllib.loads(settings), game_toml, args, env)
            ok = r.returncode == 0 and got == want
            bad += not ok
            print("case %d: %s" % (n, "ok" if ok else "FAIL"))
            if not ok:
                print("  status %d\n  want %s\n  got  %s\n%s" % (r.returncode, want, got, r.stderr[-2000:]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
