#!/usr/bin/env python3
"""A disc change while the game runs: the real program boots disc 1 of a
two-disc set named by a game description, changes to disc 2 at a frame
(PSX_TEST_DISC_CHANGE, through the disc tray), and the guest program reads
DATA/DISC.BIN before and after through the drive's ports. Both reads must
match the file isoinfo extracts from that disc (size and CRC-32 by zlib).
The program runs from its own folder, so the settings.toml beside it is the
test's: after the change it names disc 2 (read back by tomllib) and keeps
the player's other values; a settings.toml that cannot be read (a folder)
is left as it was while the disc still changes. Both runs show "Disc 2
inserted".

usage: tray_run.py TARNWHEEL ISOINFO DISC1.cue DISC1.iso DISC2.cue DISC2.iso"""
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib
import zlib

TARNWHEEL, ISOINFO, CUE1, ISO1, CUE2, ISO2 = sys.argv[1:7]


def extract(iso):
    return subprocess.run([ISOINFO, "-i", iso, "-x", "/DATA/DISC.BIN;1"], check=True, capture_output=True).stdout


def line(when, volume, data):
    return f"tray_read: {when}: volume {volume} size {len(data)} crc {zlib.crc32(data):08x}"


def place_program(app):
    """The program and its bundled BIOS in their own folder: hard links
    where the file system allows them, else copies."""
    os.makedirs(os.path.join(app, "bios"))
    placed = []
    for rel in ("tarnwheel", os.path.join("bios", "openbios.bin")):
        to = os.path.join(app, rel)
        try:
            os.link(os.path.join(os.path.dirname(TARNWHEEL), rel), to)
        except OSError:
            shutil.copy2(os.path.join(os.path.dirname(TARNWHEEL), rel), to)
        placed.append(to)
    return placed[0]


def run_case(name, d1, d2, settings_kind):
    """One run; returns the number of failures."""
    with tempfile.TemporaryDirectory() as cwd:
        exe = place_program(os.path.join(cwd, "app"))
        settings = os.path.join(cwd, "app", "settings.toml")
        if settings_kind == "file":
            with open(settings, "w") as f:
                f.write("[video]\nwindow_width = 1600\n")
        else:
            os.mkdir(settings)
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write(f'[game]\nname = "tray"\nexe = ""\nload_address = "80010000"\nentry_pc = "80010000"\n'
                    f'text_size = "1000"\nstack_base = "801FFFF0"\ndiscs = ["{CUE1}", "{CUE2}"]\n'
                    f"[durureiler]\nseeds = \"seeds.txt\"\n[runtime]\nbios_hle = false\nfast_boot = false\n")
        env = dict(os.environ, PSX_TEST_DISC_CHANGE="2@40")
        env.pop("PSX_HEADLESS", None)
        r = subprocess.run([exe, "--no-launcher", "--headless", "--game", game, "--exit-at-frame", "400",
                            "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=env, capture_output=True,
                           text=True, errors="replace", timeout=300)
        bad = []
        if settings_kind == "file":
            try:
                with open(settings, "rb") as f:
                    saved = tomllib.load(f)
            except (OSError, tomllib.TOMLDecodeError) as e:
                saved = {}
                bad.append(f"settings.toml unreadable after the change: {e}")
            disc = saved.get("disc", {})
            if disc.get("selected") != 2 or os.path.normpath(disc.get("path", "")) != os.path.normpath(CUE2):
                bad.append(f"settings.toml [disc] {disc}, want selected 2 and path {CUE2}")
            if saved.get("video", {}).get("window_width") != 1600:
                bad.append(f"settings.toml lost the player's [video] window_width: {saved}")
        elif not os.path.isdir(settings) or os.listdir(settings):
            bad.append("the unreadable settings.toml was touched")
    out = (r.stdout + r.stderr).splitlines()
    got = [l[l.index("tray_read:"):] for l in out if "tray_read:" in l]
    want = [line("first", "TRAY_READ1", d1), line("after the change", "TRAY_READ2", d2), "tray_read: done"]
    if r.returncode != 0:
        bad.append(f"status {r.returncode}")
    if got != want:
        bad.append(f"guest lines {got}, want {want}")
    for text in ("tarnwheel: test switch PSX_TEST_DISC_CHANGE: disc 2 at frame 40: ok",
                 "tarnwheel: osd: Disc 2 inserted"):
        if text not in out:
            bad.append(f"no line {text!r}")
    for b in bad:
        print(f"{name}: {b}")
    if bad:
        print(r.stdout[-3000:], r.stderr[-3000:])
    return len(bad)


def main():
    d1, d2 = extract(ISO1), extract(ISO2)
    if not d1 or d1 == d2:
        print("the two discs' files must differ")
        return 1
    bad = sum(run_case(name, d1, d2, kind) for name, kind in (("settings file", "file"), ("settings folder", "dir")))
    print("ok" if not bad else f"{bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
