#!/usr/bin/env python3
"""The vsync choice reaches the OpenGL renderer drawing the game window:
the real program on a private Xvfb with a 60 Hz panel (PSX_HOST_REFRESH_HZ),
its debug server's "video_info" read over a socket on 127.0.0.1. With the
present thread, whose context applies the choice, vsync on gives swap
interval 1 and off gives 0. Without it the interval is the driver's: off
gives 0, on gives 1 where the driver takes an interval and 0 where it takes
none (Xvfb's GLX has no swap control).

usage: vsync_runs.py TARNWHEEL DISC WORKDIR
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import start_xvfb  # noqa: E402

tw, disc, work = sys.argv[1:4]
PORT = 4391


def debug_cmd(cmd):
    try:
        s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    except OSError:
        return None
    try:
        s.sendall(('{"cmd":"%s"}\n' % cmd).encode())
        data = b""
        while b"\n" not in data:
            c = s.recv(1 << 16)
            if not c:
                break
            data += c
    except OSError:
        return None
    finally:
        s.close()
    try:
        return json.loads(data.split(b"\n")[0])
    except ValueError:
        return None


def swap_interval(env, vsync, threads):
    args = [tw, "--no-launcher", "--disc", disc, "--renderer", "opengl", "--debug-port", str(PORT)]
    env = dict(env, PSX_VSYNC=vsync, PSX_HOST_REFRESH_HZ="60", PSX_DEBUG_SERVER="1",
               PSX_RENDER_THREAD=threads, PSX_PRESENT_THREAD=threads)
    p = subprocess.Popen(args, env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    got, info = None, None
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None:
            # With the threads asked for, the interval is read once the
            # present thread runs: before it starts, the driver's answers.
            if threads == "1":
                rt = debug_cmd("render_thread")
                if not rt or (rt.get("present_thread") or {}).get("active") != 1:
                    time.sleep(0.3)
                    continue
            info = debug_cmd("video_info")
            # -2: no OpenGL context yet (the window is still being set up).
            if info and info.get("gl") and info.get("gl_swap_interval", -2) != -2:
                got = info["gl_swap_interval"]
                break
            time.sleep(0.3)
    finally:
        p.terminate()
        try:
            out = p.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:
            p.kill()
            out = p.communicate()[0]
    if "OpenGL presents in the game window" not in out:
        sys.exit("the OpenGL renderer did not take the game window:\n" + out[-3000:])
    if got is None:
        sys.exit(f"no video_info reply with PSX_VSYNC={vsync}: {info}\n" + out[-3000:])
    return got


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, disp = start_xvfb("1280x1024x24")
    env = dict(os.environ, DISPLAY=disp, SDL_AUDIODRIVER="dummy", SDL_VIDEODRIVER="x11")
    fails = []
    try:
        for threads in ("1", "0"):
            for vsync, want in (("1", (1,) if threads == "1" else (1, 0)), ("0", (0,))):
                got = swap_interval(env, vsync, threads)
                print(f"PSX_VSYNC={vsync} present thread {threads}: gl_swap_interval {got}")
                if got not in want:
                    fails.append(f"PSX_VSYNC={vsync} present thread {threads}: swap interval {got}, want {want}")
    finally:
        xvfb.terminate()
        xvfb.wait()
    if fails:
        print("\n".join(fails))
        sys.exit(1)


main()
