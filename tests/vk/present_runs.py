"""The Vulkan renderer presenting the real program's game window on a
private Xvfb with lavapipe (a capture run cannot have Vulkan, so the
window is grabbed from the X server with xwd and read by ImageMagick).

With the present thread off, on, and on with fence pacing: the window at its start size, and
again after xdotool resized it to 1920x1080, equals pixel for pixel the
software renderer's capture PNG of the colour bars at that size; at
1920x1080 the 4:3 bars sit at x=240..1679 (5-bit values widened as the
console's DAC does) with black beside them.
usage: present_runs.py TARNWHEEL DISC WORKDIR
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bars import BARS, bars_at_1920, dac, load_png  # noqa: E402,F401
from xvfb import start_xvfb  # noqa: E402
tw, disc, work = sys.argv[1:4]
LVP = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"






def run(env, args, timeout=180):
    return subprocess.run([tw, "--disc", disc] + args, env=env, cwd=work, capture_output=True, text=True,
                          timeout=timeout)




def grab(env, win):
    """The window's image through xwd and ImageMagick: (w, h, rgb bytes) or a reason."""
    xwd = subprocess.run(["xwd", "-silent", "-id", win], env=env, capture_output=True, timeout=60)
    ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd.stdout, capture_output=True, timeout=60)
    if xwd.returncode or ppm.returncode:
        return f"grab failed: {xwd.stderr[-300:]} {ppm.stderr[-300:]}"
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", ppm.stdout)
    if not m:
        return "ImageMagick gave no binary PPM"
    return int(m.group(1)), int(m.group(2)), ppm.stdout[m.end():]


def differs(g, png):
    """Why the grab g is not the PNG's picture, "" when it is."""
    w, h, rows = png
    if isinstance(g, str):
        return g
    gw, gh, data = g
    if (gw, gh) != (w, h):
        return f"grab {gw}x{gh}, software {w}x{h}"
    for y in range(h):
        if data[3 * w * y:3 * w * (y + 1)] != rows[y]:
            x = next(x for x in range(w) if data[3 * (w * y + x):3 * (w * y + x) + 3] != rows[y][3 * x:3 * x + 3])
            return (f"first difference at ({x},{y}): vulkan {tuple(data[3 * (w * y + x):3 * (w * y + x) + 3])} "
                    f"software {tuple(rows[y][3 * x:3 * x + 3])}")
    return ""


def until_equal(env, win, png, seconds):
    """Grabs until the window equals png or the time is up: "" or the last reason."""
    deadline = time.monotonic() + seconds
    while True:
        why = differs(grab(env, win), png)
        if not why or time.monotonic() > deadline:
            return why
        time.sleep(0.5)


def window_run(env, title, small, big):
    """A visible Vulkan window of the bars, at its start size and resized
    to 1920x1080, against the software pictures: (problems, stdout)."""
    p = subprocess.Popen([tw, "--no-launcher", "--disc", disc, "--renderer", "vulkan", "--window-title", title],
                         env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    fails = []
    try:
        win = ""
        for _ in range(600):
            q = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               capture_output=True, text=True)
            win = q.stdout.split()[0] if q.stdout.split() else ""
            if win or p.poll() is not None:
                break
            time.sleep(0.1)
        if not win:
            return [f"no visible window {title}"], ""
        # The bars are drawn after the BIOS start; on a loaded machine that
        # can take a while.
        why = until_equal(env, win, small, 60.0)
        if why:
            fails.append(f"{small[0]}x{small[1]} window: {why}")
        subprocess.run(["xdotool", "windowsize", win, "1920", "1080"], env=env, check=True)
        subprocess.run(["xdotool", "windowmove", win, "0", "0"], env=env, check=True)
        # The swapchain is made again at the new size when the program gets to it.
        why = until_equal(env, win, big, 30.0)
        if why:
            fails.append(f"1920x1080 window: {why}")
        g = grab(env, win)
        if not isinstance(g, str):
            gw, gh, data = g
            fails += ["1920x1080 window: " + f for f in
                      bars_at_1920(lambda y, x: tuple(data[3 * (y * gw + x):3 * (y * gw + x) + 3]), gw, gh)]
    finally:
        p.terminate()
        try:
            out = p.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:
            p.kill()
            out = p.communicate()[0]
    return fails, out


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A copy of the program beside its own settings: nearest scaling, so
    # the two renderers' pictures can be equal pixel for pixel.
    global tw
    shutil.copy(tw, os.path.join(work, "tarnwheel"))
    bios = os.path.join(os.path.dirname(os.path.abspath(tw)), "bios")
    if os.path.isdir(bios):
        shutil.copytree(bios, os.path.join(work, "bios"))
    tw = os.path.join(work, "tarnwheel")
    with open(os.path.join(work, "settings.toml"), "w") as f:
        f.write("[video]\nantialiasing = false\nfullscreen = 0\n")
    xvfb, disp = start_xvfb("1920x1080x24")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update(DISPLAY=disp, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11", VK_ICD_FILENAMES=LVP)
    fails = []
    try:
        pngs = {}
        for size in ("640x480", "1920x1080"):
            d = os.path.join(work, "software" + size)
            os.makedirs(d)
            p = run(env, ["--renderer", "software", "--capture-out", d, "--capture-format", "png", "--capture-size",
                          size, "--capture-from", "60", "--exit-at-frame", "60"])
            if p.returncode != 0:
                sys.exit(f"software capture {size} ended {p.returncode}:\n{p.stdout}{p.stderr}")
            pngs[size] = load_png(os.path.join(d, "frame_000060.png"))
        w, h, rows = pngs["1920x1080"]
        sw_bars = bars_at_1920(lambda y, x: tuple(rows[y][3 * x:3 * x + 3]), w, h)
        if sw_bars:
            sys.exit("the software capture itself is not the bars: " + sw_bars[0])

        for pt, fp in (("0", "0"), ("1", "0"), ("1", "1")):
            what = f"present thread {pt}, fence pacing {fp}"
            got, out = window_run(dict(env, PSX_X_VK_PRESENT_THREAD=pt, PSX_X_VK_FENCE_PACE=fp),
                                  f"tarnwheel-vk-bars-pt{pt}-fp{fp}", pngs["640x480"], pngs["1920x1080"])
            if "tarnwheel: Vulkan presents in the game window" not in out:
                fails.append(f"{what}: the Vulkan renderer did not take the window:\n" + out[-3000:])
            fails += [f"{what}: " + f for f in got]
            if pt == "1" and "[x] PSX_X_VK_PRESENT_THREAD=ON" not in out:
                fails.append(f"{what}: the present thread was not on:\n" + out[-3000:])
            if fp == "1" and "[x] PSX_X_VK_FENCE_PACE=ON" not in out:
                fails.append(f"{what}: fence pacing was not on:\n" + out[-3000:])
    finally:
        xvfb.terminate()
        xvfb.wait()
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print("vulkan present runs: the window equals the software capture at 640x480 and resized to 1920x1080 "
          "(bars at x=240 w=1440), present thread off, on, and on with fence pacing")


main()
