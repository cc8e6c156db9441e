"""The in-game menu's rows and the player's display choices, through the
real program in an OpenGL window on a private Xvfb: keys typed with
xdotool, window grabs with ImageMagick's import, the debug server's answers
read with json. The program runs from a folder of its own, so the
settings.toml and mods beside it are the test's.

  ingame_menu_rows_run.py MODE TARNWHEEL WORK ARGS...

MODE disc DISC1.cue DISC2.cue FILE1 FILE2: a two-disc game whose guest
  reads DATA/DISC.BIN through the drive's ports, waits for the lid and
  reads it again. F10, the Disc section, the second disc and "Insert disc
  and resume": the guest's second read is the second disc's file (size and
  zlib's CRC-32), menu_host says disc 2 is mounted and the menu closed, the
  tray's log holds the menu's change and settings.toml names disc 2.
MODE antialiasing BARS.cue: F10, Graphics, Antialiasing to FXAA, Escape:
  post_aa answers FXAA with passes run; the grab after the menu closes
  differs from the one before only along the colour bars' edges, though
  the guest drew them once and the picture did not change since.
MODE widescreen CUBE.cue: the turning cube (a GTE scene, gameplay by the
  game description's [widescreen] block) and an installed mod package
  whose feature names the game's widescreen plug-in, off at first; F10,
  the Mods section, the feature switched on, the menu closed: the quick
  restart starts the program again, which fixes the display aspect at
  16:9; the window takes that aspect and the picture fills it, where it
  filled the 4:3 window before, and the re-layout is engaged (ws_nw).
MODE post_shader BARS.cue: settings.toml's [video] post_shader names a
  one-pass chain that inverts the picture: post_shader answers it loaded,
  and each bar in the grab is the inverse of the same bar without it.
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import tomllib
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import debug_server_run as ds  # noqa: E402
import ingame_menu_run as im  # noqa: E402
from debug_server_run import check, cmd  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

READY = im.READY


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def place_program(tw, app):
    """The program, its BIOS and assets in a folder of their own (hard links
    where the file system allows them, else copies)."""
    os.makedirs(os.path.join(app, "bios"))
    here = os.path.dirname(os.path.realpath(tw))
    for rel in ("tarnwheel", os.path.join("bios", "openbios.bin")):
        try:
            os.link(os.path.join(here, rel), os.path.join(app, rel))
        except OSError:
            shutil.copy2(os.path.join(here, rel), os.path.join(app, rel))
    if os.path.isdir(os.path.join(here, "assets")):
        os.symlink(os.path.join(here, "assets"), os.path.join(app, "assets"))
    return os.path.join(app, "tarnwheel")


def game_toml(work, discs, runtime=""):
    listed = ", ".join('"%s"' % d for d in discs)
    with open(os.path.join(work, "game.toml"), "w") as f:
        f.write('[game]\nname = "Menu rows"\nid = ""\nexe = "T.EXE"\nload_address = "80010000"\n'
                'entry_pc = "80010000"\ntext_size = "1000"\nstack_base = "801FFFF0"\n'
                f'discs = [{listed}]\n[durureiler]\nseeds = "seeds.txt"\n{runtime}')


class Run:
    """One start of the placed program in the OpenGL window with the debug
    server on a port of its own."""

    def __init__(self, exe, work, name, env, extra=()):
        ds.PORT = free_port()
        self.env = env
        self.p, self.out = im.start(exe, work, name, dict(env, PSX_DEBUG_SERVER="1"),
                                    ["--renderer", "opengl", "--debug-port", str(ds.PORT), *extra])
        self.win = None

    def text(self):
        return ds.read_text(self.out)

    def ready(self, count=1):
        ds.wait_for(lambda: self.text().count(READY) >= count or self.p.poll() is not None, "the menu's ready line",
                    90)
        if not check(self.text().count(READY) >= count, "no ready line\n" + self.text()[-3000:]):
            return False
        if not ds.wait_for(lambda: self.text().count("LISTENING on 127.0.0.1:%d" % ds.PORT) >= count,
                           "the LISTENING line", 30):
            return False
        self.win = im.window(self.env)
        return bool(self.win)

    def keys(self, *names):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.win], env=self.env, capture_output=True)
        for key in names:
            subprocess.run(["xdotool", "key", key], env=self.env, check=True)
            time.sleep(0.25)

    def open_menu(self):
        self.keys("F10")
        return check(bool(ds.wait_for(lambda: im.menu_host().get("open") == 1, "the menu open", 20)),
                     "F10 opened no menu\n" + self.text()[-2000:])

    def closed(self):
        q = ds.wait_for(lambda: (lambda r: r if r.get("open") == 0 and r.get("paused") == 0 else None)(
            im.menu_host()), "the menu closed and the game running", 30)
        return q or {}

    def still(self, limit=20, lit=False):
        """The window once two grabs in a row agree: the picture has
        settled (a menu drawn over it is gone, a restart has drawn); with
        lit, only a picture with something drawn in it (a window not yet
        presented to is black, and still too)."""
        last = [None]

        def settled():
            g = im.grab(self.env, self.win)
            same = g is not None and last[0] is not None and g == last[0] and (not lit or max(g[2]) > 6)
            last[0] = g
            return g if same else None

        got = ds.wait_for(settled, "a still picture", limit)
        return got

    def stop(self):
        im.stop(self.p)


def save_ppm(work, name, g):
    if g:
        with open(os.path.join(work, name + ".ppm"), "wb") as f:
            f.write(b"P6 %d %d 255\n" % g[:2] + g[2])


def px(g, x, y):
    i = (y * g[0] + x) * 3
    return tuple(g[2][i:i + 3])


def lit_box(g, floor=6):
    """The bounding box of the pixels brighter than floor: (x0, y0, x1, y1)."""
    w, h, data = g
    xs, ys = [], []
    for y in range(0, h, 2):
        row = data[y * w * 3:(y + 1) * w * 3]
        lit = [x for x in range(0, w, 2) if max(row[x * 3:x * 3 + 3]) > floor]
        if lit:
            xs += [lit[0], lit[-1]]
            ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 2, max(ys) + 2


# The colour bars (tests/integration/guest/colour_bars.c): eight bars 40
# guest pixels wide over the top two thirds of a 320x240 picture.
def bar_centres(box):
    x0, y0, x1, y1 = box
    return [(x0 + (x1 - x0) * (2 * i + 1) // 16, y0 + (y1 - y0) // 3) for i in range(8)]


# --- disc -------------------------------------------------------------------

def tray_line(when, volume, data):
    return f"tray_read: {when}: volume {volume} size {len(data)} crc {zlib.crc32(data):08x}"


def disc_mode(tw, work, env, args):
    cue1, cue2, file1, file2 = args
    d1, d2 = open(file1, "rb").read(), open(file2, "rb").read()
    if not check(d1 != d2, "the two discs' files must differ"):
        return
    exe = place_program(tw, os.path.join(work, "app"))
    game_toml(work, [cue1, cue2], "[runtime]\nbios_hle = false\nfast_boot = false\n")
    r = Run(exe, work, "disc", env)
    try:
        if not r.ready():
            return
        first = tray_line("first", "TRAY_READ1", d1)
        if not check(bool(ds.wait_for(lambda: first in r.text(), "the guest's first read", 60)),
                     "no %r\n%s" % (first, r.text()[-2000:])):
            return
        q = im.menu_host()
        check(q.get("disc_count") == 2 and q.get("disc_mounted") == 1, "menu_host before: %r" % q)
        if not r.open_menu():
            return
        # Display, Audio, System, Graphics, Disc: the fifth section; its
        # first row the disc to insert, the second the insert.
        r.keys("Down", "Down", "Down", "Down", "Return", "Right", "Down", "Return")
        after = tray_line("after the change", "TRAY_READ2", d2)
        ds.wait_for(lambda: "tray_read: done" in r.text() or "did not open" in r.text(), "the guest's second read",
                    60)
        got = [l[l.index("tray_read:"):] for l in r.text().splitlines() if "tray_read:" in l]
        check(got == [first, after, "tray_read: done"], "guest lines %r, want %r" % (got, [first, after,
                                                                                          "tray_read: done"]))
        q = r.closed()
        check(q.get("disc_mounted") == 2, "menu_host after: %r" % q)
        log = cmd("disc_tray_log").get("events", [])
        menu = [e for e in log if e.get("origin") == "menu"]
        check(len(menu) == 1 and menu[0].get("requested") == 2 and menu[0].get("from") == 1 and
              menu[0].get("to") == 2 and menu[0].get("result") == "ok", "disc tray log %r" % log)
        check("tarnwheel: osd: Disc 2 inserted" in r.text(), "no \"Disc 2 inserted\" message")
        settings = os.path.join(work, "app", "settings.toml")
        saved = {}
        if ds.wait_for(lambda: os.path.exists(settings), "settings.toml", 10):
            with open(settings, "rb") as f:
                saved = tomllib.load(f)
        disc = saved.get("disc", {})
        check(disc.get("selected") == 2 and os.path.normpath(disc.get("path", "")) == os.path.normpath(cue2),
              "settings.toml [disc] %r, want disc 2" % disc)
    finally:
        r.stop()


# --- antialiasing -------------------------------------------------------------

def aa_mode(tw, work, env, args):
    bars = args[0]
    exe = place_program(tw, os.path.join(work, "app"))
    game_toml(work, [bars, bars])
    r = Run(exe, work, "antialiasing", env)
    try:
        if not r.ready():
            return
        ds.wait_for(lambda: "colour_bars: drawn" in r.text(), "the bars", 60)
        before = r.still()
        aa = cmd("post_aa")
        check(aa.get("mode") == 0, "post_aa before: %r" % aa)
        if not before or not r.open_menu():
            return
        # Graphics is the fourth section; Antialiasing its seventh row.
        r.keys("Down", "Down", "Down", "Return", *["Down"] * 6, "Right", "Escape", "Escape")
        r.closed()
        # Passes run only in presents drawn with the game running, so once
        # there are some the window holds no menu.
        ds.wait_for(lambda: cmd("post_aa").get("passes", 0) > 0, "FXAA passes", 20)
        after = r.still()
        save_ppm(work, "aa_before", before)
        save_ppm(work, "aa_after", after)
        # The bars are drawn once: only the presents drawn for the new look
        # run the passes.
        aa = cmd("post_aa")
        check(aa.get("mode") == 1 and aa.get("passes", 0) > 0, "post_aa after: %r" % aa)
        if not check(bool(after) and after[:2] == before[:2], "grabs %r %r" % (before[:2], after and after[:2])):
            return
        w, h = before[:2]
        box = lit_box(before)
        x0, y0, x1, y1 = box
        # Columns of the bars' borders (and the ramp's steps below them),
        # and rows of the line between bars and ramp, in window pixels.
        edges_x = [x0 + (x1 - x0) * i // 16 for i in range(1, 16)]
        edge_y = y0 + (y1 - y0) * 2 // 3
        near, far = 0, 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                if px(before, x, y) == px(after, x, y):
                    continue
                if min(abs(x - e) for e in edges_x) <= 3 or abs(y - edge_y) <= 3:
                    near += 1
                else:
                    far += 1
        print("antialiasing: %d pixels changed along the edges, %d elsewhere" % (near, far))
        check(near > (y1 - y0) * 4, "FXAA changed only %d pixels along the edges" % near)
        check(far == 0, "FXAA changed %d pixels away from any edge" % far)
    finally:
        r.stop()


# --- widescreen ----------------------------------------------------------------

def wide_package(app):
    d = os.path.join(app, "mods", "installed", "test.wide", "1.0.0")
    os.makedirs(d)
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write('format_version = 15\nid = "test.wide"\nversion = "1.0.0"\nname = "Wide"\n'
                '\n[[target]]\ngame_id = "*"\n'
                '\n[[feature]]\nid = "wide"\nname = "Widescreen"\ndefault_enabled = false\n'
                '\n[[plugin]]\nfeature = "wide"\nid = "morvane.widescreen"\n')


def filled(r, want):
    """Grabs until the lit picture covers the whole window at the aspect
    want (width, height ratio), or 20 s have passed: the last grab."""
    last = [None]

    def full():
        g = im.grab(r.env, r.win)
        last[0] = g or last[0]
        box = g and lit_box(g)
        return bool(box) and box == (0, 0, g[0], g[1]) and abs(g[0] * want[1] - g[1] * want[0]) <= want[0]

    deadline = time.time() + 20
    while not full() and time.time() < deadline:
        time.sleep(0.2)
    return last[0]


def widescreen_mode(tw, work, env, args):
    cube = args[0]
    exe = place_program(tw, os.path.join(work, "app"))
    wide_package(os.path.join(work, "app"))
    # The game's description: its 3D scene is gameplay, shown squeezed
    # (not drawn wider) at a wide aspect.
    game_toml(work, [cube, cube], "[widescreen]\ngte_game_mode = true\nnative_wide = false\n")
    r = Run(exe, work, "widescreen", env)
    try:
        if not r.ready():
            return
        ds.wait_for(lambda: "gte_cube: frame 40" in r.text(), "the cube", 60)
        before = filled(r, (4, 3))
        save_ppm(work, "wide_before", before)
        if not check(bool(before) and lit_box(before) == (0, 0, *before[:2]) and before[0] * 3 == before[1] * 4,
                     "the picture before: %r in %r" % (before and lit_box(before), before and before[:2])):
            return
        if not r.open_menu():
            return
        # The Mods section comes last: Up from the first wraps to it; its
        # one row is the feature.
        r.keys("Up", "Return", "Return", "Escape", "Escape")
        if not check(bool(ds.wait_for(lambda: "in-game menu -> relaunch into the game" in r.text(),
                                      "the quick restart", 30)), "no quick restart\n" + r.text()[-2000:]):
            return
        if not r.ready(2):
            return
        check(bool(ds.wait_for(lambda: "mod selected fixed display aspect 16:9" in r.text(), "the aspect", 30)),
              "the restarted program did not fix the aspect at 16:9\n" + r.text()[-2000:])
        ds.wait_for(lambda: r.text().count("gte_cube: frame 40") >= 2, "the cube again", 60)
        after = filled(r, (16, 9))
        save_ppm(work, "wide_after", after)
        if not check(bool(after), "no grab after the restart"):
            return
        box = lit_box(after)
        print("widescreen: the picture was %r in a %dx%d window, now %r in %dx%d" %
              (lit_box(before), before[0], before[1], box, after[0], after[1]))
        ww, wh = after[:2]
        check(abs(ww * 9 - wh * 16) <= 16 and ww >= before[0] * 9 // 10,
              "the window after is %dx%d, not 16:9" % (ww, wh))
        check(box == (0, 0, ww, wh), "the picture after is %r in %dx%d, not the whole 16:9 window" % (box, ww, wh))
        q = cmd("ws_nw")
        check(q.get("mode") == 1, "ws_nw after: %r, want the squeezed mode" % q)
    finally:
        r.stop()


# --- post shader -----------------------------------------------------------------

def post_mode(tw, work, env, args):
    bars = args[0]
    app = os.path.join(work, "app")
    exe = place_program(tw, app)
    game_toml(work, [bars, bars])
    chain = os.path.join(work, "invert.pfx")
    with open(chain, "w") as f:
        f.write("pfx 1\npass invert\nshader invert.glsl\ninput u_in source\n")
    with open(os.path.join(work, "invert.glsl"), "w") as f:
        f.write("void main() { o = vec4(vec3(1.0) - textureLod(u_in, v_uv, 0.0).rgb, 1.0); }\n")

    def picture(name):
        r = Run(exe, work, name, env)
        try:
            if not r.ready():
                return None, {}
            ds.wait_for(lambda: "colour_bars: drawn" in r.text(), "the bars", 60)
            g = r.still(60, lit=True)
            save_ppm(work, name, g)
            return g, cmd("post_shader")
        finally:
            r.stop()

    plain, info = picture("plain")
    check(info.get("loaded") == 0, "post_shader without the setting: %r" % info)
    with open(os.path.join(app, "settings.toml"), "w") as f:
        f.write('[video]\npost_shader = "%s"\n' % chain)
    inverted, info = picture("inverted")
    check(info.get("loaded") == 1, "post_shader with the setting: %r" % info)
    if not check(bool(plain) and bool(inverted) and plain[:2] == inverted[:2], "grabs differ in size"):
        return
    box = lit_box(plain)
    for x, y in bar_centres(box):
        a, b = px(plain, x, y), px(inverted, x, y)
        check(all(abs(255 - u - v) <= 3 for u, v in zip(a, b)), "bar at %d,%d: %r, inverted %r" % (x, y, a, b))


MODES = {"disc": disc_mode, "antialiasing": aa_mode, "widescreen": widescreen_mode, "post_shader": post_mode}


def main():
    mode, tw, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    xvfb, display = start_xvfb("1280x1024x24")
    env = ds.env_for({"DISPLAY": display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1",
                      "PSX_NO_LAUNCHER": "1", "XDG_RUNTIME_DIR": os.environ.get("XDG_RUNTIME_DIR", "/tmp")})
    try:
        MODES[mode](os.path.abspath(tw), work, env, [os.path.abspath(a) for a in sys.argv[4:]])
    finally:
        xvfb.terminate()
        xvfb.wait(10)
    if ds.FAILS:
        print("%d failures" % len(ds.FAILS))
        return 1
    print("in-game menu %s: all checks passed" % mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
