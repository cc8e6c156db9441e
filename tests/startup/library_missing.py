#!/usr/bin/env python3
"""SDL2 opens on first use; when it cannot be loaded the program must stop
as the dynamic loader stops a program linked against it at exec: the same
stderr line (program path aside) and status 127. The reference is a probe
linked against SDL2 the usual way, run with the same library path.

  library_missing.py <tarnwheel> <probe> <stand-in library folder>"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TARNWHEEL, PROBE, STAND_IN = sys.argv[1:4]
NAME = "libSDL2-2.0.so.0"
SYMBOL = re.compile(r"undefined symbol: (\S+)$")
failures = []


def run(argv, libdir, cwd):
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = libdir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env["SDL_AUDIODRIVER"] = "dummy"
    env.pop("PSX_HEADLESS", None)
    p = subprocess.run(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=240)
    lines = p.stderr.decode("utf-8", "replace").splitlines()
    return p.returncode, lines[-1] if lines else ""


def normal(line, program):
    line = line.replace(program, "<program>")
    m = SYMBOL.search(line)
    return (SYMBOL.sub("undefined symbol: <name>", line), m.group(1) if m else None)


def check(case, libdir, work):
    want_rc, want_line = run([PROBE], libdir, work)
    if want_rc != 127 or "<program>: " not in want_line.replace(PROBE, "<program>"):
        failures.append(f"{case}: the probe did not fail to load: {want_rc} {want_line!r}")
        return
    want, _ = normal(want_line, PROBE)
    cards = os.path.join(work, "cards")
    for mode in (["--headless", "--exit-at-frame", "2"], ["--exit-at-frame", "2"]):
        rc, line = run([TARNWHEEL, "--no-launcher", "--memcard-dir", cards] + mode, libdir, work)
        got, symbol = normal(line, TARNWHEEL)
        label = f"{case} {' '.join(mode)}"
        if rc != 127:
            failures.append(f"{label}: status {rc}, want 127 (last line {line!r})")
        if got != want:
            failures.append(f"{label}: {got!r}, want {want!r}")
        if symbol is not None and not symbol.startswith("SDL_"):
            failures.append(f"{label}: the missing function {symbol!r} is not one of SDL's")


def main():
    root = tempfile.mkdtemp(prefix="tw-libmissing-")
    try:
        cases = {"empty file": b"", "not a library": b"not an ELF file\n" * 64}
        for case, data in cases.items():
            d = os.path.join(root, case.replace(" ", "_"))
            os.makedirs(d)
            with open(os.path.join(d, NAME), "wb") as f:
                f.write(data)
            check(case, d, root)
        check("library without SDL's functions", STAND_IN, root)
        # With nothing in the way the same runs start and end normally.
        empty = os.path.join(root, "nothing")
        os.makedirs(empty)
        rc, line = run([TARNWHEEL, "--no-launcher", "--memcard-dir", os.path.join(root, "cards"), "--headless",
                        "--exit-at-frame", "2"], empty, root)
        if rc != 0:
            failures.append(f"control run: status {rc} ({line!r})")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
