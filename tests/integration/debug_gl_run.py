"""The debug server's OpenGL views against a real program in a window on a
private Xvfb (Mesa llvmpipe), at twice the console's resolution, over real
sockets on 127.0.0.1.

  debug_gl_run.py TARNWHEEL DISC WORK

The guest (guest/dbg_shots.c) fills VRAM with a known picture. At 2x:
gl_vram_diff finds the OpenGL VRAM image equal to the CPU copy;
gl_fbo_peek gives the words this script models; a present_shot PNG equals
the window as ImageMagick's import grabs it from the X server; the
renderer inspection and option commands answer as the renderer is.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import debug_server_run as ds  # noqa: E402
from debug_server_run import check, cmd  # noqa: E402
from debug_shots_run import decode_png, model_vram  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

ds.PORT = 4372
TITLE = "tw-debug-gl"


def peek_checks(sub, v):
    for x, y, w, h in ((200, 150, 64, 2), (600, 300, 16, 8), (30, 126, 8, 4), (1020, 511, 4, 1)):
        r = cmd("gl_fbo_peek", x=x, y=y, w=w, h=h)
        want = "".join("%04x" % v[(y + j) * 1024 + x + i] for j in range(h) for i in range(w))
        check(r.get("ok") is True and r.get("hex") == want and (r.get("w"), r.get("h")) == (w, h),
              "gl_fbo_peek %r: %r" % ((x, y, w, h), {k: r.get(k) for k in ("ok", "error", "w", "h")}))
    r = cmd("gl_fbo_peek", w=500)
    check(r.get("w") == 128 and len(r.get("hex", "")) == 128 * 4, "gl_fbo_peek w 500: %r" % r.get("w"))
    # The CPU copy is the renderer's to keep current: before anything reads
    # it the 1x image is drawn as the GPU holds it; a screenshot makes it
    # current, after which the two agree everywhere.
    r = cmd("gl_vram_diff")
    check(r.get("ok") is True and r.get("gpu_dirty") == 1, "gl_vram_diff before a read: %r" % {
        k: r.get(k) for k in ("ok", "gpu_dirty", "mismatches")})
    cmd("screenshot_file", path=os.path.join(sub, "sync.png"))
    r = cmd("gl_vram_diff")
    check(r.get("ok") is True and r.get("mismatches") == 0 and r.get("bbox") == [1024, 512, -1, -1]
          and r.get("samples_xy_fbo_cpu") == [] and r.get("gpu_dirty") == 0, "gl_vram_diff: %r" % r)


def grab_window(env):
    win = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env, capture_output=True,
                         text=True).stdout.split()
    if not win:
        return None
    ppm = subprocess.run(["import", "-window", win[0], "-depth", "8", "ppm:-"], env=env, capture_output=True, timeout=60)
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", ppm.stdout)
    if ppm.returncode or not m:
        return None
    return int(m.group(1)), int(m.group(2)), ppm.stdout[m.end():]


def shot_checks(work, env):
    seq = cmd("present_shot_seq").get("seq", 0)
    r = cmd("present_shot", path="dbg_gl_shot.png")
    check(r.get("ok") is True and r.get("staged") is True and r.get("seq") == seq, "present_shot: %r" % r)
    done = ds.wait_for(lambda: (lambda q: q if q.get("seq", 0) > seq else None)(cmd("present_shot_seq")),
                       "the present shot", 30)
    check(bool(done) and done.get("wrote") == 1, "present_shot_seq: %r" % done)
    png = os.path.join(work, "screenshots", "dbg_gl_shot.png")
    shot = decode_png(png) if os.path.isfile(png) else None
    grab = grab_window(env)
    if not check(shot is not None and grab is not None, "shot %r, grab %r" % (shot and shot[:2], grab and grab[:2])):
        return
    check(shot[:2] == grab[:2], "shot %r, window %r" % (shot[:2], grab[:2]))
    diff = sum(1 for i in range(0, min(len(shot[2]), len(grab[2])), 3) if shot[2][i:i + 3] != grab[2][i:i + 3])
    check(diff == 0, "present_shot and the window grab differ at %d pixels" % diff)


def inspection_checks():
    info = cmd("video_info")
    check(info.get("backend") == "opengl" and info.get("effective_scale") == 2 and info.get("gl") == 1,
          "video_info: %r" % {k: info.get(k) for k in ("backend", "effective_scale", "gl")})
    r = cmd("gl_coh_ring", n=0)
    check(r.get("ok") is True and len(r.get("events", [])) <= 1 and r.get("total", 0) > 0, "gl_coh_ring n=0: %r" % r)
    r = cmd("gl_coh_ring", frame_min=1 << 30)
    check(r.get("events") == [] and r.get("total", 0) > 0, "gl_coh_ring past the newest frame: %r" % r)
    r = cmd("gl_present_ring", n=3)
    check(r.get("ok") is True and 0 < len(r.get("events", [])) <= 3 and "now_ms" in r, "gl_present_ring: %r" % r)
    r = cmd("gpu_timeline", to=5, **{"from": 9})
    check(r.get("error") == "to < from", "gpu_timeline to < from: %r" % r)
    r = cmd("presentation_peek", w=1025)
    check(r.get("error") == "bad rect", "presentation_peek w 1025: %r" % r)
    r = cmd("gl_interp")
    check(r.get("source") == "vblank" and r.get("swaps") == 0, "gl_interp: %r" % r)
    r = cmd("texture_filter", mode=2)
    check(r.get("mode") == 2, "texture_filter 2 on OpenGL: %r" % r)
    cmd("texture_filter", mode=0)
    r = cmd("batch_sites")
    check(r.get("ok") is True and "tex" in r and "flat" in r, "batch_sites: %r" % r)


def main():
    tw, disc, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sub, folder = ds.client_folder(tw, "debug_gl")
    xvfb, display = start_xvfb("1280x1024x24")
    env = ds.env_for({"PSX_DEBUG_SERVER": "1", "DISPLAY": display, "PSX_INTERNAL_RESOLUTION": "480",
                      "LIBGL_ALWAYS_SOFTWARE": "1", "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", "/tmp")})
    out = os.path.join(work, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--disc", disc, "--renderer", "opengl", "--window-title", TITLE,
                          "--memcard-dir", os.path.join(work, "cards"), "--debug-port", str(ds.PORT)],
                         cwd=work, stdout=open(out, "w"), stderr=subprocess.STDOUT, env=env)
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 60)
        drawn = ds.wait_for(lambda: struct.unpack("<I", ds.read_bytes(0x800F0400, 4) or b"\0\0\0\0")[0] == 0xC0DEC0DE,
                            "the guest's picture", 90)
        if drawn:
            time.sleep(1.0)  # a few presents of the finished picture
            v = model_vram()
            peek_checks(sub, v)
            inspection_checks()
            shot_checks(work, env)
        cmd("quit")
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(folder, ignore_errors=True)
    return ds.outcome(out, "debug OpenGL views")


if __name__ == "__main__":
    sys.exit(main())
