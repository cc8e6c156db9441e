"""The real program with --renderer vulkan on a private Xvfb.

1. On lavapipe with the Khronos validation layer forced on by the loader:
   the renderer comes up on the game window, draws and presents it, and at
   the session's end tears down with "[vkshutdown] done"; the layer prints
   nothing.
2. With no usable Vulkan driver: one "tarnwheel: vulkan: " reason, and the
   session goes on with the software renderer.
usage: session_runs.py TARNWHEEL DISC WORKDIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import start_xvfb  # noqa: E402
tw, disc, work = sys.argv[1:4]




def run_until(env, marker, seconds=60):
    """Runs the program until stdout shows marker and then 2 s more (the
    session must still be running), then stops it: with a quit through
    env's PSX_LIVE_FILE when it names one, else SIGTERM. stdout, stderr,
    alive."""
    out_path, err_path = os.path.join(work, "out.txt"), os.path.join(work, "err.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        p = subprocess.Popen([tw, "--disc", disc, "--renderer", "vulkan"], env=env, cwd=work, stdout=out,
                             stderr=err)
        end = time.time() + seconds
        seen = False
        while time.time() < end and p.poll() is None:
            if marker in open(out_path).read():
                seen = True
                break
            time.sleep(0.2)
        if seen:
            time.sleep(2)
        alive = p.poll() is None
        live = env.get("PSX_LIVE_FILE")
        if alive and live:
            # A quit through the live-command file ends the session as
            # closing the window does, through its teardown.
            with open(live, "a") as f:
                f.write("quit\n")
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                pass
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    return open(out_path).read(), open(err_path).read(), alive


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, disp = start_xvfb("1024x768x24")
    base = dict(os.environ, DISPLAY=disp, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11")
    fails = []
    try:
        live = os.path.join(work, "live.txt")
        open(live, "w").close()
        env = dict(base, VK_ICD_FILENAMES="/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                   VK_INSTANCE_LAYERS="VK_LAYER_KHRONOS_validation", PSX_LIVE_FILE=live)
        out, err, alive = run_until(env, "Vulkan presents in the game window")
        for want in ("tarnwheel: vulkan: device = ", "instance/device/swapchain/VRAM + raw mirror/pipelines ready",
                     "tarnwheel: renderer = vulkan (", "tarnwheel: Vulkan presents in the game window"):
            if want not in out:
                fails.append(f"lavapipe run: no '{want}' on stdout")
        if "[vkshutdown] done after" not in err:
            fails.append("lavapipe run: no '[vkshutdown] done' on stderr")
        if "Validation" in out or "Validation" in err:
            fails.append("lavapipe run: the validation layer reported:\n" +
                         "\n".join(l for l in (out + err).splitlines() if "Validation" in l)[:2000])
        if not alive:
            fails.append("lavapipe run: the session ended instead of going on with Vulkan")
        if fails:
            fails.append("stdout:\n" + out + "\nstderr:\n" + err[-3000:])

        env = dict(base, VK_ICD_FILENAMES=os.path.join(work, "no_such_icd.json"))
        out, err, alive = run_until(env, "using the software renderer")
        reasons = [l for l in out.splitlines() if l.startswith("tarnwheel: vulkan: ")]
        # SDL may refuse the Vulkan window already, or the bring-up fails.
        if not reasons or not any(l.endswith("using the software renderer") for l in reasons):
            fails.append("no-driver run: no failure reason and fall-back line:\n" + out)
        if not alive:
            fails.append("no-driver run: the session ended instead of going on in software\n" + out + err[-2000:])
    finally:
        xvfb.terminate()
        xvfb.wait()
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print("vulkan session runs: lavapipe up, presenting the session and down at its end with no validation "
          "message; no driver falls back to software")


main()
