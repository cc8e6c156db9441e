"""The in-game menu over the OpenGL game window, with the real program on a
private Xvfb (Mesa llvmpipe) and its debug server on 127.0.0.1.

  ingame_menu_run.py TARNWHEEL DISC WORK

A game of two discs (the disc twice): the launcher library's menu, which the
game registers itself (so the host did not pick it: default_selection 0), attaches
and says so; the debug server's menu_host view (read with json) reports it
attached and closed; F10 through the X server opens it, the window grab then
differs from the game's picture over a large area, the menu holds the game
paused and takes the input; Escape closes it. PSX_OVERLAY=0, and the software
renderer, leave it detached. The
menu's Restart game replaces the program with itself: /proc shows the same
PID with "--no-launcher --disc DISC", no state slot asked for in its
environment, and the new image attaches the menu again.
"""
import os
import re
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

ds.PORT = 4373
TITLE = "tw-ingame-menu"
READY = "tarnwheel: in-game menu ready (ostrel-ui)"


def game_toml(work, disc):
    path = os.path.join(work, "game.toml")
    with open(path, "w") as f:
        f.write('[game]\nname = "Menu test"\nid = ""\nexe = "T.EXE"\nload_address = "80010000"\n'
                'entry_pc = "80010000"\ntext_size = "1000"\nstack_base = "801FFFF0"\n'
                f'discs = ["{disc}", "{disc}"]\n[durureiler]\nseeds = "seeds.txt"\n')
    return path


def start(tw, work, name, env, extra):
    out = os.path.join(work, name + ".txt")
    p = subprocess.Popen([tw, "--no-launcher", "--game", os.path.join(work, "game.toml"), "--window-title", TITLE,
                          "--memcard-dir", os.path.join(work, "cards"), *extra],
                         cwd=work, stdout=open(out, "w"), stderr=subprocess.STDOUT, env=env)
    return p, out


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def window(env):
    def find():
        q = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env, capture_output=True,
                           text=True)
        return q.stdout.split()[0] if q.stdout.split() else None
    return ds.wait_for(find, "the game window", 60)


def grab(env, win):
    ppm = subprocess.run(["import", "-window", win, "-depth", "8", "ppm:-"], env=env, capture_output=True, timeout=60)
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+255\s", ppm.stdout)
    if ppm.returncode or not m:
        return None
    return int(m.group(1)), int(m.group(2)), ppm.stdout[m.end():]


def menu_host():
    r = cmd("menu_host")
    return r if r.get("ok") is True else {}


def attached_case(tw, work, env):
    p, out = start(tw, work, "attached", dict(env, PSX_DEBUG_SERVER="1"),
                   ["--renderer", "opengl", "--debug-port", str(ds.PORT)])
    try:
        if not ds.wait_for(lambda: READY in ds.read_text(out), "the ready line", 90):
            print(ds.read_text(out)[-3000:])
            return
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 30)
        r = menu_host()
        check(r.get("provider") == "ostrel-ui" and r.get("attached") == 1 and r.get("default_selection") == 0
              and r.get("open") == 0 and r.get("disc_count") == 2 and r.get("ui_capture") == 0,
              "menu_host before: %r" % r)
        win = window(env)
        if not win:
            return
        time.sleep(1.5)  # the bars are drawn and stay
        before = grab(env, win)
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, capture_output=True)
        subprocess.run(["xdotool", "key", "F10"], env=env, check=True)
        opened = ds.wait_for(lambda: (lambda q: q if q.get("open") == 1 else None)(menu_host()), "the menu open", 20)
        check(bool(opened) and opened.get("ui_capture") == 1, "menu_host open: %r" % opened)
        paused = ds.wait_for(lambda: (lambda q: q if q.get("paused") == 1 else None)(menu_host()), "the pause", 20)
        check(bool(paused) and paused.get("pause_depth", 0) >= 1, "menu_host paused: %r" % paused)
        # The menu reaches the window when the program next presents: on a
        # loaded machine that may take a while, so grab until it shows or
        # 20 s have passed, and judge the last grab.
        deadline = time.time() + 20
        while True:
            time.sleep(0.5)
            after = grab(env, win)
            changed = -1
            if before is not None and after is not None and before[:2] == after[:2]:
                w, h = before[:2]
                changed = sum(1 for i in range(0, w * h * 3, 3) if before[2][i:i + 3] != after[2][i:i + 3])
            if (changed >= 0 and changed > w * h // 10) or time.time() > deadline:
                break
        if after:  # kept for a look when a check fails
            with open(os.path.join(work, "menu_open.ppm"), "wb") as f:
                f.write(b"P6 %d %d 255\n" % after[:2] + after[2])
        if check(changed >= 0, "grabs %r %r" % (before and before[:2], after and after[:2])):
            check(changed > w * h // 10, "the menu changed only %d of %d pixels" % (changed, w * h))
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
        closed = ds.wait_for(lambda: (lambda q: q if q.get("open") == 0 and q.get("paused") == 0 else None)(
            menu_host()), "the menu closed", 20)
        check(bool(closed) and closed.get("ui_capture") == 0, "menu_host closed: %r" % closed)
        cmd("quit")
        p.wait(timeout=30)
    finally:
        stop(p)


def detached_case(tw, work, env, name, extra, env_extra):
    e = dict(env, **env_extra)
    p, out = start(tw, work, name, e, extra + ["--exit-at-frame", "240"])
    try:
        p.wait(timeout=120)
    finally:
        stop(p)
    text = ds.read_text(out)
    check(p.returncode == 0, "%s: ended %r\n%s" % (name, p.returncode, text[-2000:]))
    check("in-game menu ready" not in text, "%s: the menu attached" % name)


def relaunch_case(tw, work, env, disc):
    # The menu's own Restart game (System, fifth row, pressed twice) from a
    # start that asked for a state slot: the new image starts from power-on.
    e = dict(env, PSX_LOAD_SLOT="3")
    p, out = start(tw, work, "relaunch", e, ["--renderer", "opengl", "--disc", disc])
    try:
        if not ds.wait_for(lambda: READY in ds.read_text(out), "the ready line", 90):
            return
        win = window(env)
        if not win:
            return
        time.sleep(1.0)
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, capture_output=True)
        for key in ["F10", "Down", "Down", "Return", "Down", "Down", "Down", "Down", "Return", "Return"]:
            subprocess.run(["xdotool", "key", key], env=env, check=True)
            time.sleep(0.4)
        said = ds.wait_for(lambda: "in-game menu -> relaunch into the game" in ds.read_text(out), "the relaunch", 60)
        again = said and ds.wait_for(lambda: ds.read_text(out).count(READY) >= 2, "the menu again", 90)
        alive = p.poll() is None
        argv = open("/proc/%d/cmdline" % p.pid, "rb").read().split(b"\0")[:-1] if alive else []
        environ = open("/proc/%d/environ" % p.pid, "rb").read().split(b"\0") if alive else []
        words = [a.decode() for a in argv]
        check(bool(again) and alive, "relaunch: not running again\n%s" % ds.read_text(out)[-2000:])
        check(words[-3:] == ["--no-launcher", "--disc", disc] and words.count("--disc") == 1,
              "relaunch: cmdline %r" % words)
        check(b"PSX_LOAD_SLOT=3" not in environ, "relaunch: the state slot is asked for again")
    finally:
        stop(p)


def main():
    tw, disc, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    game_toml(work, disc)
    xvfb, display = start_xvfb("1280x1024x24")
    env = ds.env_for({"DISPLAY": display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1",
                      "PSX_NO_LAUNCHER": "1", "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", "/tmp")})
    try:
        attached_case(tw, work, env)
        detached_case(tw, work, env, "overlay_off", ["--renderer", "opengl"], {"PSX_OVERLAY": "0"})
        detached_case(tw, work, env, "software", ["--renderer", "software"], {})
        relaunch_case(tw, work, env, disc)
    finally:
        xvfb.terminate()
        xvfb.wait(10)
    if ds.FAILS:
        print("%d failures" % len(ds.FAILS))
        return 1
    print("in-game menu: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
