"""The OpenGL renderer presenting in the game window on a private Xvfb.

1. A capture of the colour bars through --renderer opengl: every PNG passes
   pngcheck, there is one per VBlank (also while the picture is static) and
   each equals the software renderer's PNG of the same frame.
2. A 1920x1080 window's finished image (the capture read-back): the 4:3
   picture sits at x=240, width 1440, with the bars' colours (5-bit values
   widened as the console's DAC does) and black bars beside it.
3. The same in a visible game window resized to 1920x1080 with xdotool and
   grabbed from the X server with xwd, read by ImageMagick, with the render
   thread off and on, and on with the present thread swapping (its slots
   made again at the new size), and with the debug server on and the render
   thread off: a static picture is drawn again at the new size.
   While a window with the render thread runs, the debug server's
   "render_thread" reply (over a real socket on 127.0.0.1) says that it and
   the present thread (when asked for) run, and its ring counts hold
   together and keep moving.
4. A 24-bit image uploaded by a guest over a 15-bit drawing: the OpenGL
   capture equals the software read-out's and the image modelled here.
usage: present_runs.py TARNWHEEL DISC WORKDIR DISC24
"""
import json
import os
import re
import socket
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from bars import BARS, bars_at_1920, dac, load_png  # noqa: E402,F401
from xvfb import start_xvfb  # noqa: E402
tw, disc, work, disc24 = sys.argv[1:5]
DEBUG_PORT = 4377






def run(env, args, timeout=120, image=None):
    return subprocess.run([tw, "--disc", image or disc] + args, env=env, cwd=work, capture_output=True, text=True,
                          timeout=timeout)




def debug_cmd(name):
    """One request to the debug server; the parsed reply, or a reason."""
    try:
        s = socket.create_connection(("127.0.0.1", DEBUG_PORT), timeout=10)
    except OSError as e:
        return f"no debug server on {DEBUG_PORT}: {e}"
    try:
        s.sendall((json.dumps({"cmd": name}) + "\n").encode())
        data = b""
        while b"\n" not in data:
            c = s.recv(1 << 16)
            if not c:
                break
            data += c
    except OSError as e:
        return f"{name}: {e}"
    finally:
        s.close()
    try:
        return json.loads(data.split(b"\n")[0])
    except ValueError:
        return f"{name}: reply does not parse: {data[:200]!r}"


def thread_report_checks(rt, pt):
    """The "render_thread" reply twice, a second or more apart (until the
    ring has moved, 20 s at most: a loaded machine may starve the program
    for a while), while the bars run with the render thread on."""
    first = debug_cmd("render_thread")
    deadline = time.monotonic() + 20.0
    while True:
        time.sleep(1.0)
        again = debug_cmd("render_thread")
        if isinstance(first, str) or isinstance(again, str) or time.monotonic() > deadline or (
                again.get("frames_consumed", 0) > first.get("frames_consumed", 0)
                and again.get("records", 0) > first.get("records", 0)):
            break
    for r in (first, again):
        if isinstance(r, str):
            return [r]
        if r.get("ok") is not True:
            return [f"render_thread: {r}"]
    fails = []
    if again.get("active") != 1:
        fails.append(f"render_thread active {again.get('active')}, want 1")
    pres = again.get("present_thread", {})
    if pres.get("active") != int(pt):
        fails.append(f"present_thread active {pres.get('active')}, want {pt}")
    records, size = again.get("records", 0), again.get("bytes", 0)
    made, ran = again.get("frames_produced", 0), again.get("frames_consumed", 0)
    if records <= 0 or size < 16 * records or size % 16:
        fails.append(f"ring counts: {records} records in {size} bytes")
    if not 0 < ran <= made <= ran + again.get("max_frames", 0):
        fails.append(f"frames produced {made}, consumed {ran}, max_frames {again.get('max_frames')}")
    if ran <= first.get("frames_consumed", 0) or records <= first.get("records", 0):
        fails.append(f"the ring did not move in 20 s: {first.get('frames_consumed')} -> {ran} frames, "
                     f"{first.get('records')} -> {records} records")
    if again.get("ring_high_water", 0) > 32 << 20:
        fails.append(f"ring high water {again.get('ring_high_water')} over the 32 MiB ring")
    return fails


def grab_resized(env, title, rt="0", pt="0", debug=False):
    """Runs the bars in a visible window, with the render thread on checks
    the debug server's report of it, resizes the window to 1920x1080 and
    grabs it with xwd through ImageMagick: (w, h, pixel function, report
    faults) or a reason."""
    args = [tw, "--no-launcher", "--disc", disc, "--renderer", "opengl", "--window-title", title]
    if rt == "1" or debug:
        args += ["--debug-port", str(DEBUG_PORT)]
        env = dict(env, PSX_DEBUG_SERVER="1")
    p = subprocess.Popen(args, env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        win = ""
        for _ in range(300):
            q = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               capture_output=True, text=True)
            win = q.stdout.split()[0] if q.stdout.split() else ""
            if win or p.poll() is not None:
                break
            time.sleep(0.1)
        if not win:
            return f"no visible window {title}"
        time.sleep(2.0)  # the bars are drawn, then the picture stays static
        report = thread_report_checks(rt, pt) if rt == "1" else []
        subprocess.run(["xdotool", "windowsize", win, "1920", "1080"], env=env, check=True)
        subprocess.run(["xdotool", "windowmove", win, "0", "0"], env=env, check=True)
        # The program redraws after the resize when it gets to it: on a
        # loaded machine that can take a while, so grab until the picture
        # is right or 20 s have passed, and judge the last grab.
        deadline = time.monotonic() + 20.0
        while True:
            time.sleep(0.5)
            xwd = subprocess.run(["xwd", "-silent", "-id", win], env=env, capture_output=True, timeout=60)
            ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd.stdout, capture_output=True, timeout=60)
            if xwd.returncode or ppm.returncode:
                return f"grab failed: {xwd.stderr[-300:]} {ppm.stderr[-300:]}"
            m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", ppm.stdout)
            if not m:
                return "ImageMagick gave no binary PPM"
            w, h, data = int(m.group(1)), int(m.group(2)), ppm.stdout[m.end():]
            grab = (w, h, lambda y, x, w=w, data=data: tuple(data[3 * (y * w + x):3 * (y * w + x) + 3]))
            if not bars_at_1920(grab[2], w, h) or time.monotonic() > deadline:
                return grab + (report,)
    finally:
        p.terminate()
        try:
            out = p.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:
            p.kill()
            out = p.communicate()[0]
        # The program's own lines (not the audio diagnostics that fill a
        # loaded run) say why a thread did not start.
        said = "\n".join(ln for ln in out.splitlines() if ln.startswith("tarnwheel:"))[-4000:]
        if env.get("PSX_RENDER_THREAD") == "1" and "render thread on (OpenGL" not in out:
            print(said)
            sys.exit(f"{title}: the render thread did not start in the windowed run")
        if env.get("PSX_RENDER_THREAD") == "1":
            lines = out.splitlines()
            on = next(i for i, ln in enumerate(lines) if ln.startswith("tarnwheel: render thread on (OpenGL"))
            if not any(ln.startswith("tarnwheel: present cadence: ") for ln in lines[max(0, on - 3):on]):
                print(said)
                sys.exit(f"{title}: no present cadence line as the render thread started")
        if env.get("PSX_PRESENT_THREAD") == "1" and "present thread on (" not in out:
            print(said)
            sys.exit(f"{title}: the present thread did not start in the windowed run")


def rgb24_model(x, y, k):
    return ((x * 4 // 5 + k) & 0xFF, y & 0xFF, ((x + y) ^ (k * 85)) & 0xFF)


def rgb24_check(env):
    caps = {}
    for r in ("opengl", "software"):
        d = os.path.join(work, "rgb24_" + r)
        os.makedirs(d)
        p = run(env, ["--renderer", r, "--capture-out", d, "--capture-format", "png", "--capture-from", "200",
                      "--exit-at-frame", "200"], image=disc24)
        if p.returncode != 0 or "rgb24_image: uploaded" not in p.stdout + p.stderr:
            return [f"24-bit {r} run ended {p.returncode}:\n{(p.stdout + p.stderr)[-2000:]}"]
        caps[r] = load_png(os.path.join(d, "frame_000200.png"))
    (w, h, gl), (sw_w, sw_h, sw) = caps["opengl"], caps["software"]
    fails = []
    if (w, h) != (sw_w, sw_h) or gl != sw:
        bad = next((y for y in range(min(h, sw_h)) if gl[y] != sw[y]), None)
        fails.append(f"24-bit frame: opengl {w}x{h} differs from software {sw_w}x{sw_h}, first row {bad}")
    # The picture's pixels, sampled at the centre of each source pixel.
    sx, sy = w / 320, h / 240
    wrong = [(x, y) for y in range(4, 240, 29) for x in range(3, 320, 37)
             if tuple(sw[int((y + 0.5) * sy)][3 * int((x + 0.5) * sx):3 * int((x + 0.5) * sx) + 3])
             != rgb24_model(x, y, 2)]
    if wrong:
        x, y = wrong[0]
        px = int((x + 0.5) * sx)
        fails.append(f"24-bit frame: {len(wrong)} sampled pixels differ from the model, first ({x},{y}) "
                     f"{tuple(sw[int((y + 0.5) * sy)][3 * px:3 * px + 3])} want {rgb24_model(x, y, 2)}")
    return fails


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, disp = start_xvfb("1920x1080x24")
    env = dict(os.environ, DISPLAY=disp, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11")
    fails = []
    try:
        outs = {}
        for r in ("opengl", "software"):
            d = os.path.join(work, r)
            os.makedirs(d)
            p = run(env, ["--renderer", r, "--capture-out", d, "--capture-format", "png", "--exit-at-frame", "120"])
            if p.returncode != 0:
                sys.exit(f"{r} capture ended {p.returncode}:\n{p.stdout}{p.stderr}")
            if r == "opengl" and "OpenGL presents in the game window" not in p.stdout:
                sys.exit("the OpenGL renderer did not take the game window:\n" + p.stdout)
            outs[r] = sorted(os.listdir(d))
        gl, sw = outs["opengl"], outs["software"]
        want = [f"frame_{i:06d}.png" for i in range(121)]
        if gl != want:
            fails.append(f"opengl capture frames: {len(gl)} files, want frame_000000..frame_000120")
        if gl != sw:
            fails.append("the two captures hold different frame files")
        check = subprocess.run(["pngcheck", "-q"] + [os.path.join(work, "opengl", f) for f in gl],
                               capture_output=True, text=True)
        if check.returncode != 0:
            fails.append("pngcheck: " + check.stdout + check.stderr)
        differ = [f for f in gl if f in sw and open(os.path.join(work, "opengl", f), "rb").read()
                  != open(os.path.join(work, "software", f), "rb").read()]
        if differ:
            fails.append(f"{len(differ)} frames differ from the software capture, first {differ[0]}")

        # A 1920x1080 window: the finished window image of the capture.
        big = os.path.join(work, "big")
        os.makedirs(big)
        p = run(env, ["--renderer", "opengl", "--capture-size", "1920x1080", "--capture-out", big,
                      "--capture-format", "png", "--capture-from", "60", "--exit-at-frame", "60"])
        w, h, rows = load_png(os.path.join(big, "frame_000060.png"))
        fails += ["1920x1080 capture " + f for f in bars_at_1920(lambda y, x: tuple(rows[y][3 * x:3 * x + 3]), w, h)]

        # A visible window, resized, as the X server holds it.
        for rt, pt, debug in (("0", "0", False), ("0", "0", True), ("1", "0", True), ("1", "1", True)):
            g = grab_resized(dict(env, PSX_RENDER_THREAD=rt, PSX_PRESENT_THREAD=pt),
                             f"tarnwheel-bars-rt{rt}-pt{pt}-d{int(debug)}", rt, pt, debug)
            what = f"render thread {rt}, present thread {pt}, debug server {'on' if debug else 'off'}"
            if isinstance(g, str):
                fails.append(f"{what}: {g}")
            else:
                fails += [f"xwd of the window, {what}: " + f for f in bars_at_1920(g[2], g[0], g[1])]
                fails += [f"debug report, {what}: " + f for f in g[3]]

        fails += rgb24_check(env)
    finally:
        xvfb.terminate()
        xvfb.wait()
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print("present runs: 121 opengl frames equal software, pngcheck clean; 1920x1080 bars at x=240 w=1440 "
          "in the capture and in xwd grabs of the resized window, render thread off and on, present thread on, "
          "each reported by the debug server with its ring moving; "
          "a 24-bit upload presents as the software read-out and the model")


main()
