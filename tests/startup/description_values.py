#!/usr/bin/env python3
"""Game-description values that start-up hands on, through the real
program, against a prediction made here from the files as Python's tomllib
reads them: the overlay region (the boot image's end, the description's
floor, PSX_OVERLAY_REGION_FLOOR), the retired load-acceleration keys, the
program's share of a disc set (a remembered disc of another program of the
set gives way to this program's own; of a disc roster the settings' chosen
disc is the one mounted), and whether Vulkan is offered (a settings choice
of Vulkan is refused only when it is not).

  description_values.py TARNWHEEL DISC
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib

# game.toml's [game] extras, its [runtime] lines, settings.toml, environment.
CASES = [
    ('load_address = "80010000"\ntext_size = "1000"\n', "", "", {}),
    ('load_address = "80010000"\ntext_size = "88000"\n', 'overlay_region_floor = "80120000"\n', "", {}),
    # The environment wins over both; under 0x10000 or not a number, it is no floor.
    ('load_address = "80010000"\ntext_size = "20000"\n', 'overlay_region_floor = "80120000"\n', "",
     {"PSX_OVERLAY_REGION_FLOOR": "0x150000"}),
    ('load_address = "80010000"\ntext_size = "20000"\n', "", "", {"PSX_OVERLAY_REGION_FLOOR": "0xF000"}),
    ('load_address = "80010000"\ntext_size = "20000"\n', "", "", {"PSX_OVERLAY_REGION_FLOOR": "0100000"}),
    ('load_address = "80010000"\ntext_size = "20000"\n', "", "", {"PSX_OVERLAY_REGION_FLOOR": "x9"}),
    # An image at the bottom of RAM leaves the text start where it was.
    ('load_address = "80000000"\ntext_size = "8000"\n', "", "", {}),
    ('load_address = "80010000"\ntext_size = "1000"\n', "turbo_loads = true\noffer_turbo_loads = false\n", "", {}),
    ('load_address = "80010000"\ntext_size = "1000"\n', "offer_turbo_loads = true\n", "", {}),
    ('load_address = "80010000"\ntext_size = "1000"\ndiscs = ["a.cue", "b.cue", "c.cue"]\n'
     'program_discs = [2, 3]\n', "", "", {}),
    ('load_address = "80010000"\ntext_size = "1000"\n', "", '[video]\nrenderer = "vulkan"\n', {},
     "[video]\noffer_vulkan = true\n"),
    ('load_address = "80010000"\ntext_size = "1000"\n', "", '[video]\nrenderer = "vulkan"\n', {}),
    # No --disc: the disc the settings remember is the set's first, which
    # another program boots; this one mounts its own (the test's disc).
    ('load_address = "80010000"\ntext_size = "1000"\ndiscs = ["other.cue", "{disc}"]\nprogram_discs = [2]\n', "",
     '[disc]\npath = "other.cue"\n', {}, "", False),
    # No --disc, a two-disc game: the settings remember the first disc (one
    # that cannot boot) and chose the second, which is the one mounted.
    ('load_address = "80010000"\ntext_size = "1000"\ndiscs = ["{unbootable}", "{disc}"]\n', "",
     '[disc]\npath = "{unbootable}"\nselected = 2\n', {}, "", False),
]

WATCHED = re.compile(r"^tarnwheel: (overlay_region_floor|game\.toml \[runtime\]|program of a|settings requested Vulkan|"
                     r"the remembered disc)")


def number(text):
    """A number as the environment gives it: decimal, 0x hex, 0 octal."""
    try:
        return int(text, 0) if not re.fullmatch(r"0[0-7]+", text) else int(text, 8)
    except ValueError:
        return None


def predict(game, settings, env):
    g, rc = game["game"], game.get("runtime", {})
    load, size = int(g["load_address"], 16), int(g["text_size"], 16)
    floor, lo = 0x98000, 0x10000
    if ((load + size) & 0x1FFFFFFF) > 0x10000:
        floor = (load + size) & 0x1FFFFFFF
    if 0x10000 < (load & 0x1FFFFFFF) < floor:
        lo = load & 0x1FFFFFFF
    if "overlay_region_floor" in rc and (int(rc["overlay_region_floor"], 16) & 0x1FFFFFFF) >= 0x10000:
        floor = int(rc["overlay_region_floor"], 16) & 0x1FFFFFFF
    e = env.get("PSX_OVERLAY_REGION_FLOOR")
    if e and number(e) is not None and (number(e) & 0x1FFFFFFF) >= 0x10000:
        floor = number(e) & 0x1FFFFFFF
    out = []
    keys = [k for k in ("turbo_loads", "offer_turbo_loads") if k in rc]
    if keys:
        out.append("tarnwheel: game.toml [runtime] %s is DEPRECATED and ignored; load acceleration is off unless "
                   "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml."
                   % " / ".join(keys))
    if g.get("program_discs"):
        out.append("tarnwheel: program of a %d-disc set; this build boots %d of them (first: set disc %d)"
                   % (len(g["discs"]), len(g["program_discs"]), g["program_discs"][0]))
    remembered = settings.get("disc", {}).get("path")
    if remembered in g.get("discs", []) and g.get("program_discs") and \
            g["discs"].index(remembered) + 1 not in g["program_discs"]:
        out.append("tarnwheel: the remembered disc belongs to another program of this set; mounting this program's "
                   "own disc instead")
    if settings.get("video", {}).get("renderer") == "vulkan" and not game.get("video", {}).get("offer_vulkan"):
        out.append("settings requested Vulkan")
    out.append("tarnwheel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X" % (floor, lo))
    return sorted(out)


def main():
    tw, disc = sys.argv[1], os.path.abspath(sys.argv[2])
    bad = 0
    with tempfile.TemporaryDirectory() as d:
        exe = os.path.join(d, "tarnwheel")
        shutil.copy(tw, exe)
        bios = os.path.join(os.path.dirname(os.path.abspath(tw)), "bios")
        if os.path.isdir(bios):
            shutil.copytree(bios, os.path.join(d, "bios"))
        for n, case in enumerate(CASES):
            extra, runtime, settings, env = case[:4]
            video = case[4] if len(case) > 4 else ""
            own_disc = case[5] if len(case) > 5 else True
            unbootable = os.path.join(os.path.dirname(disc), "missing_boot_disc.cue")
            extra = extra.replace("{disc}", disc).replace("{unbootable}", unbootable)
            settings = settings.replace("{unbootable}", unbootable)
            text = ('[game]\nname = "values"\nexe = ""\nentry_pc = "80010000"\nstack_base = "801FFFF0"\n' + extra +
                    '[durureiler]\nseeds = "seeds.txt"\n' + video +
                    "[runtime]\nbios_hle = false\nfast_boot = false\n" + runtime)
            with open(os.path.join(d, "case.game.toml"), "w") as f:
                f.write(text)
            with open(os.path.join(d, "settings.toml"), "w") as f:
                f.write(settings)
            cmd = [exe, "--no-launcher", "--headless", *(["--disc", disc] if own_disc else []), "--exit-at-frame",
                   "2", "--memcard-dir", os.path.join(d, "cards"), "--game", os.path.join(d, "case.game.toml")]
            run_env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
            run_env.update(env, SDL_AUDIODRIVER="dummy")
            r = subprocess.run(cmd, cwd=d, env=run_env, capture_output=True, text=True, errors="replace",
                               timeout=60)
            got = sorted("settings requested Vulkan" if "settings requested Vulkan" in l else l
                         for l in r.stdout.splitlines() if WATCHED.match(l))
            want = predict(tomllib.loads(text), tomllib.loads(settings), env)
            ok = r.returncode == 0 and got == want
            bad += not ok
            print("case %d: %s" % (n, "ok" if ok else "FAIL"))
            if not ok:
                print("  status %d\n  want %s\n  got  %s\n%s" % (r.returncode, want, got, r.stderr[-2000:]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
