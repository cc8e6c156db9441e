"""The host frame's input and latency stamps in runs of the real program,
read back through the debug server over a real socket on 127.0.0.1.

  frame_input_run.py TARNWHEEL DISC WORK

In a window on a private Xvfb, for each renderer (software, opengl,
vulkan on lavapipe):
- the latency ring names the renderer that presents ("backend");
- a client's port 1 and port 2 words (set_input) are what the ports hold
  between frames, after the pads were sampled again past the wall-clock
  wait;
- with fast forward at "max" (PSX_FAST_FORWARD_SPEED=max, the client's
  turbo switch), which never waits, the presented frames (one in 4) still
  stamp the pacing point in the ring's frames.
Headless, PSX_RUMBLE_TRACE=1 prints the motors ("tarnwheel rumble:"
lines, no host pad); without it nothing is printed.
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import debug_server_run as ds  # noqa: E402
from debug_server_run import check, cmd  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

ds.PORT = 4378
RENDERERS = ("software", "opengl", "vulkan")


def latency(window=120):
    return cmd("latency", window=window).get("summary", {})


def pad_checks(renderer):
    check(cmd("set_input", buttons=0xFFF7).get("ok") is True, "set_input port 1")
    check(cmd("set_input", buttons=0xFFBF, port=2).get("ok") is True, "set_input port 2")
    time.sleep(0.5)
    seen = []
    for _ in range(8):
        r = cmd("pad_status")
        seen.append((r.get("pad"), r.get("slot1", {}).get("buttons")))
        time.sleep(0.05)
    check(all(s == ("0xFFF7", "0xFFBF") for s in seen),
          "%s: the ports between frames with the client's words 0xFFF7 / 0xFFBF: %r" % (renderer, seen))
    cmd("clear_input")


def fast_forward_checks(renderer):
    check(cmd("turbo", enabled=1).get("enabled") == 1, "turbo on")
    start = latency().get("frames", 0)
    # The raw window below is the last 120 frames: all of them in fast
    # forward (a sanitizer build runs OpenGL slowly, so no more are asked).
    ds.wait_for(lambda: latency().get("frames", 0) > start + 140, "%s: frames in fast forward" % renderer, 180)
    frames = cmd("latency", raw=1, count=120).get("frames", [])
    cmd("turbo", enabled=0)
    # One frame in 4 is presented at "max"; each presented one is stamped
    # (an unstamped stage reads -1).
    n = sum(1 for f in frames if f.get("paced") != -1.0)
    check(len(frames) == 120 and 20 <= n <= 40,
          "%s: fast forward at max: %d of %d frames stamped paced" % (renderer, n, len(frames)))


def windowed(tw, disc, work, display, renderer):
    d = os.path.join(work, renderer)
    os.makedirs(d)
    env = ds.env_for({"PSX_DEBUG_SERVER": "1", "DISPLAY": display, "SDL_VIDEODRIVER": "x11",
                      "PSX_FAST_FORWARD_SPEED": "max", "LIBGL_ALWAYS_SOFTWARE": "1",
                      "VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                      "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", "/tmp")})
    out = os.path.join(d, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--disc", disc, "--renderer", renderer, "--memcard-dir",
                          os.path.join(d, "cards"), "--debug-port", str(ds.PORT)],
                         cwd=d, stdout=open(out, "w"), stderr=subprocess.STDOUT, env=env)
    try:
        if ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 60):
            ds.wait_for(lambda: latency().get("frames", 0) > 60, "%s: frames" % renderer, 60)
            s = latency()
            check(s.get("backend") == renderer, "%s session: latency backend %r" % (renderer, s.get("backend")))
            pad_checks(renderer)
            fast_forward_checks(renderer)
            cmd("quit")
            p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return out


def rumble_trace(tw, disc, work):
    for name, extra, want in (("trace", {"PSX_RUMBLE_TRACE": "1"}, True), ("plain", {}, False)):
        d = os.path.join(work, "rumble_" + name)
        os.makedirs(d)
        r = subprocess.run([tw, "--no-launcher", "--headless", "--disc", disc, "--exit-at-frame", "120",
                            "--memcard-dir", os.path.join(d, "cards")],
                           cwd=d, capture_output=True, text=True, errors="replace", env=ds.env_for(extra),
                           timeout=240)
        lines = [l for l in r.stdout.splitlines() if l.startswith("tarnwheel rumble:")]
        if want:
            check("tarnwheel rumble: slot=1 small=0 large=0 host=none" in lines,
                  "headless with PSX_RUMBLE_TRACE: no motor line for slot 1 (status %d): %r\n%s"
                  % (r.returncode, lines, r.stdout[-2000:]))
        else:
            check(not lines, "headless without PSX_RUMBLE_TRACE printed %r" % lines)


def main():
    tw, disc, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rumble_trace(tw, disc, work)
    xvfb, display = start_xvfb("1024x768x24")
    outs = []
    try:
        for renderer in RENDERERS:
            outs.append(windowed(tw, disc, work, display, renderer))
    finally:
        xvfb.terminate()
        xvfb.wait(10)
    if ds.FAILS:
        print("%d failures" % len(ds.FAILS))
        for out in outs:
            print(ds.read_text(out)[-1500:])
        return 1
    print("frame input: latency backend, client words through the late sample, paced stamps, rumble trace")
    return 0


if __name__ == "__main__":
    sys.exit(main())
