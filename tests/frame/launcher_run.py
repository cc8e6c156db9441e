#!/usr/bin/env python3
"""The launcher of the real program as a player meets it, on a private Xvfb:
the program is started with no arguments from a folder holding it, its
built-in BIOS and a game.toml naming the disc, so the launcher opens first.
Keys typed through xdotool move ImGui's keyboard cursor, whose ring is
found in window grabs after each key, so each key waits for what it did.

usage: launcher_run.py MODE TARNWHEEL DISC_DIR
MODE play: the launcher window, titled after the game, draws its
  dashboard with the cursor on Play; Up, Up and Space open Settings (its
  tab row in place of the dashboard's panels), Up and Space go back to
  the same dashboard, Up, Up, Right and Space open Mods (another page),
  Up and Space come back, Down and Space press Play: the launcher window
  goes, the game window opens and the game runs (its result line, the
  guest clock of the presents going on).
MODE setting: on the Display tab of Settings the Renderer combo picks
  Software and Space on Window size steps it from 960 to 1280 wide; Play
  writes both to settings.toml beside the program, and the game starts in
  a 1280 x 960 window on the renderer asked for.
MODE fullscreen: the Fullscreen combo of the same tab picks Borderless;
  Play writes it, and the game window covers the 1280 x 1024 screen from
  its corner (one row taller, as borderless windows are here).
MODE mods: a package installed in the mods folder beside the program
  offers a bezel feature left off; on the Mods page the player ticks its
  box and presses Play: mods/state.toml keeps it on, the session loads the
  package's artwork and, the game borderless on the screen from an
  earlier session, the bands above and below the 4:3 picture show it."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import host_frame_run as hf  # noqa: E402
from xvfb import Xvfb  # noqa: E402

MODE = sys.argv[1]
TARNWHEEL, DISCS = (os.path.abspath(a) for a in sys.argv[2:4])
DISC = os.path.join(DISCS, "gpu_scene_disc.cue")
LAUNCHER = "Launcher run - Launcher"
GAME = "Launcher run game"
RING = bytes((56, 225, 230))  # the theme's focus ring around the cursor
fail = hf.fail


def place_program(app):
    """The program as a player keeps it: the executable (a hard link, so its
    own folder is app), the built-in BIOS, the assets and game.toml."""
    src = os.path.dirname(TARNWHEEL)
    files = [(TARNWHEEL, "tarnwheel"), (os.path.join(src, "bios", "openbios.bin"), "bios/openbios.bin")]
    for root, _, names in os.walk(os.path.join(src, "assets")):
        files += [(os.path.join(root, n), os.path.relpath(os.path.join(root, n), src)) for n in names]
    for a, b in files:
        os.makedirs(os.path.dirname(os.path.join(app, b)), exist_ok=True)
        try:
            os.link(a, os.path.join(app, b))
        except OSError:
            shutil.copy2(a, os.path.join(app, b))
    with open(os.path.join(app, "game.toml"), "w") as f:
        f.write('[game]\nname = "Launcher run"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
                f'text_size = "1000"\nstack_base = "801FFFF0"\ndiscs = ["{DISC}"]\n'
                f'[runtime]\nwindow_title = "{GAME}"\n[durureiler]\nseeds = "seeds.txt"\n')
    return os.path.join(app, "tarnwheel")


def ring(img):
    """The cursor ring's bounding box (x0, y0, x1, y1), None when hidden."""
    xs, ys = [], []
    for y, row in enumerate(img[2]):
        i = row.find(RING)
        while i >= 0 and i % 3:
            i = row.find(RING, i + 1)
        if i < 0:
            continue
        j = row.rfind(RING)
        while j % 3:
            j = row.rfind(RING, 0, j + 2)
        xs += [i // 3, j // 3]
        ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def where(box, img):
    """Where on the launcher the ring is."""
    if not box:
        return "hidden"
    w, h = img[0], img[1]
    x0, y0, x1, y1 = box
    if y1 < h // 10:
        return "header-right" if x1 > w - 30 else "header"
    if x0 > w // 2 and y0 > h * 85 // 100:
        return "play"
    if x1 - x0 > w * 8 // 10 and y1 - y0 > h // 2:
        return "body"
    return "left" if x1 < w // 2 else "right"


def body_rows(img, boxes):
    """The rows between the header and the footer with the outlines of the
    rings in boxes painted out."""
    h = img[1]
    out = []
    for y in range(h // 8, h * 86 // 100):
        row = bytearray(img[2][y])
        for box in boxes:
            if not box or not box[1] - 5 <= y <= box[3] + 5:
                continue
            x0 = max(0, box[0] - 5)
            spans = [(x0, box[2] + 6)] if y <= box[1] + 5 or y >= box[3] - 5 else [(x0, box[0] + 6),
                                                                                   (box[2] - 5, box[2] + 6)]
            for a, b in spans:
                row[a * 3:b * 3] = bytes(len(row[a * 3:b * 3]))
        out.append(bytes(row))
    return out


def unlike(a, b):
    """How many body rows of two grabs differ, wherever their cursors are."""
    boxes = (ring(a), ring(b))
    return sum(1 for x, y in zip(body_rows(a, boxes), body_rows(b, boxes)) if x != y)


class Launcher:
    """The launcher window of one run, driven key by key."""

    def __init__(self, display, app, env=None):
        env = dict(env or {})
        self.app = app
        # Nothing of a test's own: no launcher switches, scripts or
        # language but the ones the game ships with.
        for k in list(os.environ):
            if k in ("PSX_NO_LAUNCHER", "PSX_HIDDEN_WINDOW", "PSX_HEADLESS", "OSTREL_UI_LANGUAGE") or \
                    k.startswith("LNG_"):
                os.environ.pop(k)
        self.g = hf.Game(display, [os.path.join(app, "tarnwheel")], env, app)
        self.w = self.g.window(LAUNCHER)
        self.img = None
        self.trail = []

    def grab(self):
        self.img = hf.grab(self.g, self.w)
        return self.img

    def settle(self, pred, what, seconds=30):
        """Grabs until pred holds for a grab; False (and a failure) when it
        never does."""
        deadline = time.time() + seconds
        while time.time() < deadline and self.g.p.poll() is None:
            img = self.grab()
            try:
                if img[2] and pred(img):
                    return True
            except TypeError:
                pass  # a frame between two states, the ring not drawn in it
            time.sleep(0.1)
        fail(f"{what}: not seen (cursor {where(ring(self.img), self.img) if self.img and self.img[2] else '?'} "
             f"{ring(self.img) if self.img and self.img[2] else ''}; keys {' '.join(self.trail)})\n" + self.g.text())
        return False

    def key(self, name, pred, what):
        self.trail.append(name)
        self.g.xdotool("key", name)
        return self.settle(pred, what)

    def move(self, name, to, what):
        """A cursor key: the ring leaves its place and lands on to."""
        before = ring(self.img)
        return self.key(name, lambda img: ring(img) != before and where(ring(img), img) == to, what)

    def stop(self):
        self.g.stop()


def opened(display, work, env=None):
    """The launcher of a fresh run, drawn with the cursor on Play."""
    app = os.path.join(work, "app")
    place_program(app)
    lw = Launcher(display, app, env)
    if not lw.w:
        fail("no launcher window titled " + repr(LAUNCHER) + "\n" + lw.g.text())
        lw.stop()
        return None
    if not lw.g.focus(lw.w) or not lw.settle(lambda img: where(ring(img), img) == "play", "the dashboard with Play"):
        lw.stop()
        return None
    return lw


def page(lw, to, what):
    """Space on the cursor's button: the page it opens is drawn, its body
    unlike before. The button is gone with the old page, and the cursor
    hidden; Down shows it again, on the new page's body."""
    before = lw.img
    rows = len(body_rows(before, ()))
    if not lw.key("space", lambda img: unlike(img, before) > rows // 4, what):
        return False
    # The page as it stays: two grabs alike.
    last = []

    def still(img):
        same = last and last[0][2] == img[2]
        last[:] = [img]
        return same

    if not lw.settle(still, f"{to} drawn"):
        return False
    return ring(lw.img) is not None or lw.key("Down", lambda img: ring(img) is not None, f"the cursor on {to}")


def open_settings(lw):
    return (lw.move("Up", "body", "Up from Play to the page") and lw.move("Up", "header", "Up to Settings") and
            page(lw, "settings", "Settings opened"))


def play(lw):
    """Play from any page: out of the page's body, down to Play, Space."""
    while where(ring(lw.img), lw.img) not in ("body", "play"):
        before = ring(lw.img)
        lw.trail.append("Escape")
        lw.g.xdotool("key", "Escape")
        if not lw.settle(lambda img: ring(img) != before, "Escape out of the page"):
            return None
        if len(lw.trail) > 60:
            fail("no way out of the page")
            return None
    if where(ring(lw.img), lw.img) == "body" and not lw.move("Down", "play", "Down to Play"):
        return None
    lw.trail.append("space")
    lw.g.xdotool("key", "space")
    g = lw.g

    def launcher_gone():
        return not g.xdotool("search", "--name", f"^{re.escape(LAUNCHER)}$").stdout.split()

    if not g.wait_for(launcher_gone, 60):
        fail("Play: the launcher window stayed\n" + g.text())
        return None
    game = g.window(GAME, 60)
    if not game:
        fail("Play: no game window\n" + g.text())
        return None
    if not g.wait_for(lambda: g.stderr_has(hf.RESULT), 90):
        fail("Play: the game did not run\n" + g.text())
        return None
    return game


def blank(img):
    """A grab of one colour (or none at all)."""
    return not img[2] or len({bytes(row[i:i + 3]) for row in img[2][::16] for i in range(0, len(row), 48)}) < 4


def play_mode(display):
    work = tempfile.mkdtemp(prefix="tw_launcher_play_")
    log = os.path.join(work, "present.log")
    lw = opened(display, work, {"PSX_TEST_PRESENT_LOG": log})
    if not lw:
        return
    try:
        img = lw.img
        dashboard = img
        if img[:2] != (1100, 880) or blank(img):
            fail(f"the launcher window is {img[0]}x{img[1]}, {'blank' if blank(img) else 'drawn'}")
        # The header shows the game's name: light text at its top left.
        lit = sum(1 for row in img[2][20:64] for i in range(60, 900, 3) if min(row[i:i + 3]) > 180)
        if lit < 200:
            fail(f"no title in the launcher's header ({lit} light pixels)")
        if not open_settings(lw):
            return
        settings = lw.img
        if not lw.move("Up", "header-right", "Up to Back on Settings") or \
                not page(lw, "dashboard", "Back to the dashboard"):
            return
        back = lw.img
        if unlike(back, dashboard) > 0:
            fail(f"Back did not bring the dashboard back: {unlike(back, dashboard)} rows unlike it")
        if not lw.move("Up", "header", "Up to Settings again") or \
                not lw.move("Right", "header-right", "Right to Mods") or not page(lw, "mods", "Mods opened"):
            return
        mods = lw.img
        rows = len(body_rows(mods, ()))
        print(f"play: Settings changed {unlike(settings, dashboard)} of {rows} body rows, Mods "
              f"{unlike(mods, dashboard)}, {unlike(mods, settings)} unlike Settings")
        if unlike(mods, settings) < rows // 4:
            fail("Mods looks like Settings")
        if not lw.move("Up", "header-right", "Up to Back on Mods") or not page(lw, "dashboard", "Back from Mods"):
            return
        started = hf.now_ns()
        game = play(lw)
        if not game:
            return
        g = lw.g
        if not g.wait_for(lambda: len(hf.presents(log, started, hf.now_ns())) >= 30, 30):
            fail(f"Play: {len(hf.presents(log, started, hf.now_ns()))} presents after the game started")
            return
        ps = hf.presents(log, started, hf.now_ns())
        if ps[-1][1] <= ps[0][1]:
            fail(f"Play: the guest clock stood still: {ps[0]} {ps[-1]}")
        shot = hf.grab_until(g, game, lambda img: not blank(img), 30)
        if blank(shot):
            fail("Play: the game window is blank")
        print(f"play: the game window is {shot[0]}x{shot[1]}, {len(ps)} presents after Play")
    finally:
        lw.stop()
        shutil.rmtree(work, True)


def display_tab(lw):
    """From the dashboard to the Display tab of Settings, the cursor on its
    Renderer combo; that combo's box, None when not reached."""
    if not open_settings(lw):
        return None
    # Into the page: the cursor on its first tab, Right to Display.
    if not lw.key("space", lambda img: where(ring(img), img) == "left", "into the Settings page"):
        return None
    first = ring(lw.img)
    if not lw.key("Right", lambda img: ring(img) and ring(img)[0] > first[2] - 4 and ring(img)[1] == first[1],
                  "Right to the Display tab") or not page(lw, "display", "the Display tab"):
        return None
    # Down the picture presets and the right column, then Up across to the
    # left one: Renderer.
    for _ in range(6):
        before = ring(lw.img)
        if not lw.key("Down", lambda img: ring(img) != before and ring(img)[1] > before[1], "Down the tab"):
            return None
    if not lw.move("Up", "left", "Up to Renderer"):
        return None
    return ring(lw.img)


def choose(lw, combo, steps, what):
    """Space opens the combo's list with the cursor on its first choice;
    steps Downs, then Space takes the choice and closes the list."""
    if not lw.key("space", lambda img: ring(img) and ring(img)[1] > combo[3], f"the {what} list"):
        return False
    for _ in range(steps):
        before = ring(lw.img)
        if not lw.key("Down", lambda img: ring(img) and ring(img)[1] > before[1], f"Down the {what} list"):
            return False
    return lw.key("space", lambda img: ring(img) == combo, f"the {what} taken")


def setting_mode(display):
    work = tempfile.mkdtemp(prefix="tw_launcher_setting_")
    lw = opened(display, work)
    if not lw:
        return
    try:
        combo = display_tab(lw)
        if not combo or not choose(lw, combo, 0, "Software renderer"):
            return
        # Up to Window size above it: Space steps it on.
        if not lw.key("Up", lambda img: where(ring(img), img) == "left" and ring(img)[3] < combo[1],
                      "Up to Window size"):
            return
        size = ring(lw.img)
        before = lw.img[2][size[1]:size[3]]
        if not lw.key("space", lambda img: img[2][size[1]:size[3]] != before, "Window size stepped"):
            return
        game = play(lw)
        if not game:
            return
        g = lw.g
        video = video_settings(lw.app)
        for want in (r'renderer\s*=\s*"software"', r"window_width\s*=\s*1280\b"):
            if not re.search(want, video):
                fail(f"setting: settings.toml has no {want}:\n{video}")
        if not g.wait_for(lambda: "tarnwheel: renderer backend requested: software\n" in g.out, 10):
            fail("setting: the session did not ask for the software renderer\n" + g.text())
        shot = hf.grab(g, game)
        print(f"setting: the game window is {shot[0]}x{shot[1]}")
        if shot[:2] != (1280, 960):
            fail(f"setting: a {shot[0]}x{shot[1]} game window, not the 1280x960 chosen")
    finally:
        lw.stop()
        shutil.rmtree(work, True)


def video_settings(app):
    """The [video] table of settings.toml beside the program, as text."""
    try:
        with open(os.path.join(app, "settings.toml")) as f:
            text = f.read()
    except OSError as e:
        return str(e)
    return text.split("[video]", 1)[-1].split("\n[", 1)[0]


def geometry(g, window):
    """The window's place and size on the screen: (x, y, w, h)."""
    r = g.xdotool("getwindowgeometry", window).stdout
    m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", r, re.S)
    return tuple(int(v) for v in m.groups()) if m else None


def fullscreen_mode(display):
    work = tempfile.mkdtemp(prefix="tw_launcher_fullscreen_")
    lw = opened(display, work)
    if not lw:
        return
    try:
        # Fullscreen is the combo under Renderer, as wide: Off, Borderless,
        # Exclusive. Down reaches the next combo of that column by way of
        # the other column, and the one under it first: Up takes it back.
        combo = display_tab(lw)
        if not combo or not choose(lw, combo, 0, "Software renderer"):
            return
        while True:
            box = ring(lw.img)
            if box != combo and (box[0], box[2]) == (combo[0], combo[2]):
                break
            if len(lw.trail) > 40 or not lw.key("Down", lambda img: ring(img) != box and ring(img)[1] > box[1],
                                                "Down the left column"):
                return
        if not lw.key("Up", lambda img: ring(img) != box and (ring(img)[0], ring(img)[2]) == (combo[0], combo[2]),
                      "Up to the combo above"):
            return
        if ring(lw.img) == combo and not lw.key("Down", lambda img: ring(img) == box, "back to Fullscreen"):
            return
        if not choose(lw, ring(lw.img), 1, "Borderless fullscreen"):
            return
        game = play(lw)
        if not game:
            return
        g = lw.g
        video = video_settings(lw.app)
        if not re.search(r"fullscreen\s*=\s*1\b", video):
            fail(f"fullscreen: settings.toml has no fullscreen = 1:\n{video}")
        # Borderless is the whole screen, a row taller (see the window
        # modes), and the game's picture fills its width.
        g.wait_for(lambda: geometry(g, game) == (0, 0, 1280, 1025), 10)
        where_ = geometry(g, game)
        print(f"fullscreen: the game window at {where_}")
        if where_ != (0, 0, 1280, 1025):
            fail(f"fullscreen: the game window is at {where_}, not over the 1280x1024 screen")
        # The first present over the new window may come a while after it
        # moved (a sanitizer build under load).
        shot = hf.grab_until(g, game, lambda img: not blank(img), 30)
        if blank(shot) or shot[:2] != (1280, 1024):
            fail(f"fullscreen: a {shot[0]}x{shot[1]} grab of the game, {'blank' if blank(shot) else 'drawn'}")
    finally:
        lw.stop()
        shutil.rmtree(work, True)


def png(path, rgb):
    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    raw = b"".join(b"\x00" + bytes(rgb) * 4 for _ in range(4))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", (4).to_bytes(4, "big") * 2 + b"\x08\x02\x00\x00\x00") +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def mods_mode(display):
    work = tempfile.mkdtemp(prefix="tw_launcher_mods_")
    pkg = os.path.join(work, "app", "mods", "installed", "test.frame", "1.0.0")
    os.makedirs(pkg)
    png(os.path.join(pkg, "frame.png"), (255, 0, 255))
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 15\nid = "test.frame"\nversion = "1.0.0"\nname = "Magenta Frame"\n'
                '\n[[target]]\ngame_id = "*"\n'
                '\n[[feature]]\nid = "frame"\nname = "Frame"\ndefault_enabled = false\n'
                '\n[[resource]]\nfeature = "frame"\nid = "artwork"\nlabel = "Artwork"\ndefault = "frame.png"\n'
                '\n[[plugin]]\nfeature = "frame"\nid = "psx.bezel"\n')
    # An earlier session left the game borderless fullscreen.
    with open(os.path.join(work, "app", "settings.toml"), "w") as f:
        f.write("settings_format = 2\n[video]\nfullscreen = 1\n")
    lw = opened(display, work)
    if not lw:
        return
    try:
        if not lw.move("Up", "body", "Up from Play") or not lw.move("Up", "header", "Up to Settings") or \
                not lw.move("Right", "header-right", "Right to Mods") or not page(lw, "mods", "Mods opened"):
            return
        # Into the page, down to the feature list, into it and onto the
        # one feature's box.
        if not lw.key("space", lambda img: where(ring(img), img) == "left", "into the Mods page"):
            return
        while True:
            box = ring(lw.img)
            if box[3] - box[1] > lw.img[1] // 3:
                break  # the feature list
            if not lw.key("Down", lambda img: ring(img) != box, "Down to the feature list") or len(lw.trail) > 20:
                return
        if not lw.key("space", lambda img: ring(img)[3] - ring(img)[1] < 60, "into the feature list"):
            return
        header = ring(lw.img)
        if not lw.key("Down", lambda img: ring(img)[1] > header[3], "Down to the feature's box"):
            return
        tick = ring(lw.img)
        before = [row[tick[0] * 3:tick[2] * 3] for row in lw.img[2][tick[1]:tick[3]]]
        if not lw.key("space", lambda img: [row[tick[0] * 3:tick[2] * 3] for row in img[2][tick[1]:tick[3]]] != before,
                      "the feature ticked"):
            return
        game = play(lw)
        if not game:
            return
        g = lw.g
        chosen = "tarnwheel: mod selected bezel artwork "
        art = os.path.join(lw.app, "mods", "installed", "test.frame", "1.0.0", "frame.png")
        if not g.wait_for(lambda: any(l.startswith(chosen) and os.path.normpath(l[len(chosen):].strip()) == art
                                      for l in g.out), 10):
            fail(f"mods: no {chosen + art!r}\n" + g.text())
        # Borderless on the 1280 x 1024 screen: the 4:3 picture leaves bands
        # above and below it, where the bezel shows.
        if not g.wait_for(lambda: "tarnwheel: bezel artwork 4x4 from " in "".join(g.out), 20):
            fail("mods: the session did not load the bezel\n" + g.text())
        seen = []

        def framed():
            shot = hf.grab(g, game)
            band = shot[2][2:24] + shot[2][-24:-2]
            magenta = sum(1 for row in band for i in range(0, len(row), 3) if row[i:i + 3] == b"\xff\x00\xff")
            middle = sum(1 for row in shot[2][shot[1] // 2 - 10:shot[1] // 2 + 10] for i in range(0, len(row), 3)
                         if row[i:i + 3] == b"\xff\x00\xff")
            seen[:] = [shot[0], shot[1], magenta, len(band) * shot[0], middle]
            return band and magenta >= len(band) * shot[0] * 9 // 10 and middle <= shot[0]

        # The first presents may come before the bezel's.
        ok = g.wait_for(framed, 20)
        print("mods: a %dx%d game window, %d of %d band pixels the bezel's magenta, %d in its middle rows" %
              tuple(seen))
        if not ok:
            fail("mods: no bezel around the game's picture\n" + g.text())
        try:
            with open(os.path.join(lw.app, "mods", "state.toml")) as f:
                state = f.read()
        except OSError as e:
            state = str(e)
        if not re.search(r'package_id = "test.frame"\nid = "frame"\nenabled = true', state):
            fail("mods: mods/state.toml does not keep the feature on:\n" + state)
    finally:
        lw.stop()
        shutil.rmtree(work, True)


xvfb = Xvfb()
try:
    {"play": play_mode, "setting": setting_mode, "fullscreen": fullscreen_mode, "mods": mods_mode}[MODE](
        xvfb.display)
finally:
    xvfb.close()
for f in hf.failures:
    print("FAIL", f)
sys.exit(1 if hf.failures else 0)
