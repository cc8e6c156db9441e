"""Dynamic resolution in the real program on a private Xvfb (llvmpipe).

The colour bars through --renderer opengl at 4x with dynamic resolution on,
a floor of 1x and PSX_DYNRES_FORCE=2: the start says the range, the
renderer steps to 2x, and the PSX_DYNRES_TRACE file is CSV that
Python's csv module reads: the present-bound header, then the step row
"step 4->2" with empty load, late and vblank columns. Without the switch
no trace is written and nothing is said about dynamic resolution.
usage: dynres_runs.py TARNWHEEL DISC WORKDIR
"""
import csv
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import start_xvfb  # noqa: E402
tw, disc, work = sys.argv[1:4]
HEADER = ["t_s", "level", "load", "late", "vblank_hz", "decision"]




def run(env, trace):
    e = dict(env, PSX_DYNRES_TRACE=trace)
    return subprocess.run([tw, "--no-launcher", "--disc", disc, "--renderer", "opengl", "--exit-at-frame", "180"],
                          env=e, cwd=work, capture_output=True, text=True, timeout=240)


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, disp = start_xvfb("1280x1024x24")
    fails = []
    try:
        env = dict(os.environ, DISPLAY=disp, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11",
                   PSX_INTERNAL_RESOLUTION="4x", PSX_DYNRES_MIN="1x")
        trace = os.path.join(work, "dynres.csv")
        p = run(dict(env, PSX_DYNRES="1", PSX_DYNRES_FORCE="2"), trace)
        out = p.stdout + p.stderr
        for want in ("tarnwheel: dynamic resolution on: 1x..4x (240..960 lines)",):
            if want not in out:
                fails.append(f"forced run: no line {want!r}")
        if p.returncode != 0:
            fails.append(f"forced run ended {p.returncode}")
        rows = []
        if os.path.exists(trace):
            with open(trace, newline="") as f:
                rows = list(csv.reader(f))
        if not rows or rows[0] != HEADER:
            fails.append(f"trace header {rows[:1]}")
        steps = [r for r in rows[1:] if len(r) == 6 and r[5].startswith("step 4->2 ")]
        if len(steps) != 1 or steps[0][1] != "2" or steps[0][2:5] != ["", "", ""]:
            fails.append(f"trace step rows {steps} in {rows}")
        bad = [r for r in rows[1:] if len(r) != 6 or not r[1].isdigit()]
        if bad:
            fails.append(f"trace rows not of six columns with a level: {bad}")
        try:
            float(steps[0][0]) if steps else None
        except ValueError:
            fails.append(f"step row time {steps[0][0]!r}")

        off_trace = os.path.join(work, "off.csv")
        q = run(env, off_trace)
        if "dynamic resolution" in q.stdout + q.stderr or os.path.exists(off_trace):
            fails.append("the run without the switch spoke of dynamic resolution or wrote a trace")
        if fails:
            print(out[-3000:])
    finally:
        xvfb.terminate()
        xvfb.wait()
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print(f"dynres runs: forced 2x at a 4x ceiling, trace of {len(rows)} CSV rows read by csv")


main()
