#!/usr/bin/env python3
"""A replaced disc file as the guest sees it, through the real program.

  file_replace_run.py TEST_TARNWHEEL TARNWHEEL EXE CUE CHD ISO STOCK WORK

TEST_TARNWHEEL is the program with a plug-in, test.replace-data, that
replaces DATA.BIN by its feature's "data" resource at activation. The
guest reads DATA.BIN through the BIOS and prints how many bytes it read
and their CRC-32; Python's zlib.crc32 of the
stock file and of the replacement is the oracle, on BIN/CUE, CHD and the
cooked ISO.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

TEST_TARNWHEEL, TARNWHEEL, EXE, CUE, CHD, ISO, STOCK, WORK = sys.argv[1:9]


def place_program(app):
    os.makedirs(os.path.join(app, "bios"))
    shutil.copy2(TEST_TARNWHEEL, os.path.join(app, "tarnwheel"))
    src = os.path.join(os.path.dirname(TARNWHEEL), "bios", "openbios.bin")
    try:
        os.link(src, os.path.join(app, "bios", "openbios.bin"))
    except OSError:
        shutil.copy2(src, os.path.join(app, "bios", "openbios.bin"))
    return os.path.join(app, "tarnwheel")


def replacement(sectors):
    n = sectors * 2048
    return struct.pack("<I", n) + bytes((i * 29 + 11) & 255 for i in range(n - 4))


def package(mods, data):
    d = os.path.join(mods, "installed", "test.replace", "1.0.0")
    os.makedirs(d)
    open(os.path.join(d, "new.bin"), "wb").write(data)
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write('format_version = 15\nid = "test.replace"\nversion = "1.0.0"\nname = "Replace"\n'
                '\n[[target]]\ngame_id = "*"\n'
                '\n[[feature]]\nid = "data"\nname = "Data"\ndefault_enabled = true\n'
                '\n[[plugin]]\nfeature = "data"\nid = "test.replace-data"\n'
                '\n[[resource]]\nfeature = "data"\nid = "data"\nlabel = "Data"\ndefault = "new.bin"\n')


def run(name, disc, data):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    exe = place_program(os.path.join(d, "app"))
    if data is not None:
        package(os.path.join(d, "app", "mods"), data)
    game = os.path.join(d, "game.toml")
    with open(game, "w") as f:
        f.write(f'[game]\nname = "crc"\nid = "SLUS-99003"\nexe = "{EXE}"\n[durureiler]\nseeds = "seeds.txt"\n'
                f'[runtime]\nbios_hle = false\nfast_boot = false\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env["SDL_AUDIODRIVER"] = "dummy"
    return subprocess.run([exe, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir",
                           os.path.join(d, "cards"), "--exit-at-frame", "600"], cwd=d, env=env,
                          capture_output=True, text=True, errors="replace", timeout=300)


def crc_line(r):
    m = re.search(r"file_crc: read (-?\d+) crc ([0-9a-f]{8})", r.stdout + r.stderr)
    return (int(m.group(1)), int(m.group(2), 16)) if m else None


def main():
    stock = open(STOCK, "rb").read()
    fresh = replacement(6)
    if zlib.crc32(fresh) == zlib.crc32(stock) or len(fresh) == len(stock):
        print("FAIL: the replacement must differ from the stock file")
        return 1
    cases = [
        ("stock_cue", CUE, None, stock),
        ("replaced_cue", CUE, fresh, fresh),
        ("replaced_chd", CHD, fresh, fresh),
        ("replaced_iso", ISO, fresh, fresh),
    ]
    bad = 0
    for name, disc, data, want in cases:
        r = run(name, disc, data)
        got = crc_line(r)
        expect = (len(want), zlib.crc32(want))
        problems = []
        if r.returncode != 0:
            problems.append(f"status {r.returncode}")
        if got != expect:
            problems.append(f"guest printed {got}, want read/crc {expect}")
        if data is not None and "file_replace_plugin: DATA.BIN replaced at LBA " not in r.stdout:
            problems.append("the plug-in did not replace the file")
        for p in problems:
            print(f"{name}: {p}")
        if problems:
            bad += 1
            print(r.stdout[-3000:], r.stderr[-3000:])
    print("ok" if not bad else f"{bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
