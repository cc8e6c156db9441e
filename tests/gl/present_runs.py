"""The OpenGL renderer presenting in the game window on a private Xvfb.

1. A capture of the colour bars through --renderer opengl: every PNG passes
   pngcheck, there is one per VBlank (also while the picture is static) and
   each equals the software renderer's PNG of the same frame.
2. A 1920x1080 window's finished image (the capture read-back): the 4:3
   picture sits at x=240, width 1440, with the bars' colours (5-bit values
   widened as the console's DAC does) and black bars beside it.
usage: present_runs.py TARNWHEEL DISC WORKDIR
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

tw, disc, work = sys.argv[1:4]
BARS = [0xC0C0C0, 0x00C0C0, 0xC0C000, 0x00C000, 0xC000C0, 0x0000C0, 0xC00000, 0x101010]


def dac(v8):
    k = v8 >> 3
    return k << 3 | k >> 2


def load_png(path):
    data = open(path, "rb").read()
    i, idat = 8, b""
    while i < len(data):
        n, t = struct.unpack(">I4s", data[i:i + 8])
        c = data[i + 8:i + 8 + n]
        if t == b"IHDR":
            w, h = struct.unpack(">II", c[:8])
        elif t == b"IDAT":
            idat += c
        i += 12 + n
    raw = zlib.decompress(idat)
    st = w * 3 + 1
    return w, h, [raw[y * st + 1:(y + 1) * st] for y in range(h)]


def start_xvfb():
    for n in range(120, 160):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        p = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return p, f":{n}"
            time.sleep(0.1)
        p.kill()
    sys.exit("no Xvfb display")


def run(env, args, timeout=120):
    return subprocess.run([tw, "--disc", disc] + args, env=env, cwd=work, capture_output=True, text=True,
                          timeout=timeout)


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, disp = start_xvfb()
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
        bars = [tuple(dac((c >> s) & 0xFF) for s in (0, 8, 16)) for c in BARS]
        row = rows[300]
        px = lambda x: tuple(row[3 * x:3 * x + 3])
        got = [px(240 + 90 + 180 * i) for i in range(8)]
        if (w, h) != (1920, 1080) or got != bars or px(239) != (0, 0, 0) or px(1680) != (0, 0, 0) or \
                px(240) != bars[0] or px(1679) != bars[7]:
            fails.append(f"1920x1080 window {w}x{h}: want bars {bars} at x=240..1679, got {got}, "
                         f"x239 {px(239)} x240 {px(240)} x1679 {px(1679)} x1680 {px(1680)}")
    finally:
        xvfb.terminate()
        xvfb.wait()
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print("present runs: 121 opengl frames equal software, pngcheck clean; 1920x1080 bars at x=240 w=1440")


main()
