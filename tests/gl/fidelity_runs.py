"""The GPU's documented drawing rules (the gpu_fidelity guest program, which
reads every pixel back through GPUREAD) through --renderer opengl in a
window on a private Xvfb, at internal scales 1x, 2x and 4x: the read-back
VRAM is the console's at every scale, so each run's console says no pixel
is bad.
usage: fidelity_runs.py TARNWHEEL DISC WORKDIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import start_xvfb  # noqa: E402

tw, disc, work = sys.argv[1:4]
WANT = "tty: gpu_fidelity: dither 0 bad, shading 0 bad, flips 0 bad"

failures = []
shutil.rmtree(work, True)
os.makedirs(work)
xvfb, display = start_xvfb("1280x1024x24")
try:
    for lines, scale in (("native", 1), ("480", 2), ("960", 4)):
        cwd = os.path.join(work, f"{scale}x")
        os.makedirs(cwd)
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", PSX_INTERNAL_RESOLUTION=lines,
                   XDG_RUNTIME_DIR=os.environ.get("XDG_RUNTIME_DIR", "/tmp/xdg"))
        env.pop("PSX_HEADLESS", None)
        r = subprocess.run([tw, "--no-launcher", "--renderer", "opengl", "--disc", disc, "--exit-at-frame", "60",
                            "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=env, capture_output=True,
                           text=True, errors="replace", timeout=180)
        out = (r.stdout + r.stderr).splitlines()  # the guest console goes to stderr
        if r.returncode != 0:
            failures.append(f"{scale}x: exit {r.returncode}:\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
            continue
        if "tarnwheel: GL GPU pipeline ready" not in r.stdout:
            failures.append(f"{scale}x: not drawn by OpenGL:\n{r.stdout[-2000:]}")
            continue
        if scale > 1 and f"{scale}x requested" not in r.stdout:
            failures.append(f"{scale}x: the scale was not asked for:\n{r.stdout[-2000:]}")
            continue
        if WANT not in out:
            got = [line for line in out if "gpu_fidelity" in line]
            failures.append(f"{scale}x: {got}")
finally:
    xvfb.terminate()
    xvfb.wait(10)

for f in failures:
    print("FAIL", f)
if failures:
    sys.exit(1)
shutil.rmtree(work, True)
print("ok")
