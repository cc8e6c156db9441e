#!/usr/bin/env python3
"""The real program reads the host key map from config.ini in its working
directory: an entry that gives no key is said in one line naming the file
and the key, and a FIFO in place of the file neither holds the start nor
goes unsaid.

usage: keymap_run.py TARNWHEEL DISC_DIR"""
import os
import subprocess
import sys
import tempfile

TARNWHEEL, DISCS = sys.argv[1:3]
DISC = os.path.join(DISCS, "gpu_scene_disc.cue")


def run(cwd):
    e = dict(os.environ)
    e.pop("PSX_HEADLESS", None)
    return subprocess.run([TARNWHEEL, "--no-launcher", "--headless", "--disc", DISC, "--exit-at-frame", "5",
                           "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=e, capture_output=True,
                          text=True, errors="replace", timeout=120)


def main():
    bad = 0
    with tempfile.TemporaryDirectory() as cwd:
        with open(os.path.join(cwd, "config.ini"), "w") as f:
            f.write("[Window]\nWidth=640\n[KeyMap]\nRewind = Nosuchkey\nQuickSave = Shift+F4\n")
        r = run(cwd)
        want = "host_keymap: config.ini: Rewind: unknown key 'Nosuchkey'; keeping the default\n"
        lines = [l for l in r.stderr.splitlines(True) if l.startswith("host_keymap:")]
        if r.returncode != 0 or lines != [want]:
            print(f"bad entry: status {r.returncode}, key map lines {lines}\n{r.stderr[-1500:]}")
            bad += 1
        os.remove(os.path.join(cwd, "config.ini"))
        os.mkfifo(os.path.join(cwd, "config.ini"))
        r = run(cwd)
        lines = [l for l in r.stderr.splitlines() if l.startswith("host_keymap:")]
        if r.returncode != 0 or len(lines) != 1 or "config.ini is not a regular file" not in lines[0]:
            print(f"fifo: status {r.returncode}, key map lines {lines}\n{r.stderr[-1500:]}")
            bad += 1
    print("ok" if not bad else f"{bad} failures")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
