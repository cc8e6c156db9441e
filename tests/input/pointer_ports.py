#!/usr/bin/env python3
"""The light gun and the console mouse in real game windows.

usage: pointer_ports.py MODE TARNWHEEL DISC_DIR
MODE guncon: under a private Xvfb, a light-gun seat on port 1; xdotool moves
  the pointer to the left edge, the centre and the right edge of the
  picture, and into a letterbox bar, for NTSC and PAL guest displays and a
  table of window sizes (the picture letterboxed or pillarboxed in them).
  The guest (port_watch) reads the gun through the controller protocol; its
  x and y must equal what the documented dot clock (53.693175 MHz NTSC,
  53.203425 MHz PAL, counted by the gun at 8 MHz, less 11) and the display's
  lines give for the guest's own display range; off the picture the gun
  must see no light (x 1, y 10).
MODE mouse: a mouse seat at sensitivity 0.5 (settings.toml); xdotool moves
  the captured mouse 3 pixels twice and the guest must read motion 1 then
  2 (the half pixel carried), once a 2-pixel probe shows capture is on.
MODE capture: a mouse seat, captured as the game starts, three rounds:
  Ctrl+F10 releases the mouse; pointer moves sent with Ctrl+F10 again
  reach the guest as no motion at all, and once captured again the next
  moves do reach it; over the software renderer and over OpenGL, where
  the in-game menu also reads F10."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

MODE, TARNWHEEL, DISCS = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
BIOS = os.path.join(os.path.dirname(TARNWHEEL), "bios", "openbios.bin")
FAILURES = []

# The guest's display: GP1(06) 608..3168; lines 16..256 NTSC, 20..308 PAL.
X1, X2 = 608, 3168
STANDARDS = {"ntsc": (53.693175, 16, 256, "port_watch_disc.cue"),
             "pal": (53.203425, 20, 308, "port_watch_pal_disc.cue")}
# Window sizes: the 4:3 picture fills, is pillarboxed, is letterboxed.
WINDOWS = [(640, 480), (800, 480), (640, 600)]


def fail(case, what):
    FAILURES.append(f"{case}: {what}")
    print(f"FAIL {case}: {what}", flush=True)


def round_half_away(v):
    return int(v + 0.5) if v >= 0 else -int(-v + 0.5)


def expected_gun(standard, fx, fy):
    clock, top, bottom, _ = STANDARDS[standard]
    if not (0 <= fx <= 1 and 0 <= fy <= 1):
        return 1, 10
    x = round_half_away((X1 + fx * (X2 - X1)) * 8 / clock) - 11
    height = bottom - top
    row = min(int(fy * height), height - 1)
    return max(2, min(65535, x)), top + row


def picture(w, h):
    """The 4:3 picture rectangle centred in a w x h window."""
    ph = w * 3 // 4
    pw = w
    if ph > h:
        ph = h
        pw = h * 4 // 3
    return (w - pw) // 2, (h - ph) // 2, pw, ph


class Game:
    """One windowed run with its guest console lines read as they come."""

    def __init__(self, display, disc, title, bin_dir, work, device, extra_settings="", extra_args=()):
        self.display, self.title = display, title
        exe = os.path.join(bin_dir, "tarnwheel")
        with open(os.path.join(bin_dir, "settings.toml"), "w") as f:
            f.write(f"[controller]\np1_device = \"{device}\"\n{extra_settings}")
        self.env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
        self.env.pop("PSX_HEADLESS", None)
        self.proc = subprocess.Popen([exe, "--no-launcher", "--bios", BIOS, "--disc", os.path.join(DISCS, disc),
                                      "--window-title", title, "--memcard-dir", os.path.join(work, "cards"),
                                      *extra_args],
                                     cwd=work, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True, errors="replace", bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.window = None

    def _read(self):
        for line in iter(self.proc.stderr.readline, ""):
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def xdo(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout.strip()

    def find_window(self, seconds=90):
        deadline = time.time() + seconds
        while time.time() < deadline and self.proc.poll() is None:
            out = self.xdo("search", "--name", self.title, check=False)
            if out:
                self.window = out.split()[0]
                return True
            time.sleep(0.2)
        return False

    def watch_lines(self):
        with self.lock:
            return [l for l in self.lines if "tty: port_watch: " in l]

    def wait_index(self, pred, seconds, since=0):
        """The index in watch_lines() of the first line from since on that
        pred accepts, or None."""
        deadline = time.time() + seconds
        while time.time() < deadline and self.proc.poll() is None:
            lines = self.watch_lines()
            for i in range(since, len(lines)):
                if pred(lines[i]):
                    return i
            time.sleep(0.03)
        return None

    def wait_line(self, pred, seconds, since=0):
        i = self.wait_index(pred, seconds, since)
        return None if i is None else self.watch_lines()[i]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(10)


def reply(line):
    f = line.split("port_watch: ", 1)[1].split()
    return [int(v, 16) for v in f[1:]]


def program_dir():
    root = tempfile.mkdtemp(prefix="tw_pointer_")
    bin_dir, work = os.path.join(root, "bin"), os.path.join(root, "work")
    os.makedirs(bin_dir)
    os.makedirs(work)
    try:
        os.link(TARNWHEEL, os.path.join(bin_dir, "tarnwheel"))
    except OSError:
        shutil.copy2(TARNWHEEL, os.path.join(bin_dir, "tarnwheel"))
    return root, bin_dir, work


def gun_run(display, standard):
    root, bin_dir, work = program_dir()
    title = f"tarnwheel gun {standard}"
    g = Game(display, STANDARDS[standard][3], title, bin_dir, work, "guncon")
    try:
        if not g.find_window():
            fail(f"guncon {standard}", "no game window")
            return
        if not g.wait_line(lambda l: reply(l)[0] == 0x63, 90):
            fail(f"guncon {standard}", f"the guest never read a gun: {g.watch_lines()[-5:]}")
            return
        for w, h in WINDOWS:
            g.xdo("windowsize", "--sync", g.window, str(w), str(h))
            g.xdo("windowmove", "--sync", g.window, "100", "100")
            g.xdo("windowfocus", "--sync", g.window, check=False)
            time.sleep(0.3)
            rx, ry, rw, rh = picture(w, h)
            points = [("left edge", rx, ry + rh // 2), ("centre", rx + rw // 2, ry + rh // 2),
                      ("right edge", rx + rw - 1, ry + rh // 2), ("top left", rx, ry),
                      ("bottom right", rx + rw - 1, ry + rh - 1)]
            if rx > 0:
                points.append(("pillar bar", rx // 2, h // 2))
            if ry > 0:
                points.append(("letterbox bar", w // 2, ry // 2))
            for name, px, py in points:
                want = expected_gun(standard, (px - rx) / rw, (py - ry) / rh)
                case = f"guncon {standard} {w}x{h} {name} ({px},{py})"
                since = len(g.watch_lines())
                got = None
                for _ in range(3):
                    g.xdo("mousemove", "--window", g.window, "--sync", str(px), str(py), check=False)
                    got = g.wait_line(lambda l: reply(l)[0] == 0x63 and
                                      (reply(l)[4] | reply(l)[5] << 8, reply(l)[6] | reply(l)[7] << 8) == want, 4,
                                      since)
                    if got:
                        break
                if not got:
                    last = [reply(l) for l in g.watch_lines()[-3:]]
                    seen = [(r[4] | r[5] << 8, r[6] | r[7] << 8) for r in last if r[0] == 0x63]
                    fail(case, f"want x {want[0]} y {want[1]}, the guest read {seen}")
    finally:
        g.close()
        shutil.rmtree(root, True)


def moved(line):
    return reply(line)[0] == 0x12 and bool(reply(line)[4] or reply(line)[5])


def probe_motion(g, case):
    """Capture follows the focus a frame or more later, and a slow build
    may take seconds: probes with 2-pixel moves (whole counts at 0.5 and
    1, so nothing is carried) until the guest sees one, then lets it
    settle."""
    deadline = time.time() + 60
    probed = None
    while probed is None and time.time() < deadline and g.proc.poll() is None:
        since = len(g.watch_lines())
        g.xdo("mousemove_relative", "--sync", "2", "0", check=False)
        probed = g.wait_index(moved, 2, since)
    if probed is None:
        fail(case, f"the guest never saw motion; last lines {g.watch_lines()[-3:]} {g.lines[-5:]}")
        return False
    # The guest prints only changes: the still line may already follow
    # the probe's by the time this looks, so look from there.
    if g.wait_index(lambda l: reply(l)[0] == 0x12 and not moved(l), 10, probed + 1) is None:
        fail(case, "motion never stopped after the probe")
        return False
    return True


def osd_count(g, text):
    with g.lock:
        return sum(1 for l in g.lines if l == "tarnwheel: osd: " + text)


def capture_round(g, case, n):
    """Ctrl+F10 releases the mouse; moves and Ctrl+F10 again in one go, as
    a hand that moves the mouse and takes it back: once the key is handled,
    so were the moves, and the guest has had frames to read any of them;
    none reached it. The next probe does."""
    released, captured = "Mouse released (Ctrl+F10 captures)", "Mouse captured (Ctrl+F10 releases)"
    g.xdo("key", "ctrl+F10")
    deadline = time.time() + 20
    while osd_count(g, released) < n and time.time() < deadline:
        time.sleep(0.05)
    if osd_count(g, released) < n:
        fail(case, f"Ctrl+F10 did not release the mouse: {g.lines[-5:]}")
        return False
    since = len(g.watch_lines())
    g.xdo("mousemove_relative", "6", "0", "mousemove_relative", "6", "0", "mousemove_relative", "6", "0",
          "key", "ctrl+F10", check=False)
    deadline = time.time() + 20
    while osd_count(g, captured) < n and time.time() < deadline:
        time.sleep(0.05)
    if osd_count(g, captured) < n:
        fail(case, f"Ctrl+F10 again did not capture the mouse: {g.lines[-5:]}")
        return False
    time.sleep(0.5)
    leaked = [l for l in g.watch_lines()[since:] if moved(l)]
    if leaked:
        fail(case, f"round {n}: the released mouse still moved the guest's: {leaked[:3]}")
        return False
    return probe_motion(g, f"{case} round {n} after Ctrl+F10 again")


def capture_run(display, renderer):
    case = f"capture {renderer}"
    root, bin_dir, work = program_dir()
    title = f"tarnwheel mouse capture {renderer}"
    g = Game(display, "port_watch_disc.cue", title, bin_dir, work, "mouse", extra_args=("--renderer", renderer))
    try:
        if not g.find_window():
            fail(case, "no game window")
            return
        if not g.wait_line(lambda l: reply(l)[0] == 0x12, 90):
            fail(case, f"the guest never read a mouse: {g.watch_lines()[-5:]}")
            return
        g.xdo("windowfocus", "--sync", g.window, check=False)
        g.xdo("mousemove", "--window", g.window, "--sync", "320", "240", check=False)
        if not probe_motion(g, case):
            return
        # Whether the moves fall in the frame that captures again is up to
        # timing: a few rounds.
        for n in range(1, 4):
            if not capture_round(g, case, n):
                return
    finally:
        g.close()
        shutil.rmtree(root, True)


def mouse_run(display):
    root, bin_dir, work = program_dir()
    title = "tarnwheel mouse"
    g = Game(display, "port_watch_disc.cue", title, bin_dir, work, "mouse", "mouse_sensitivity = 0.5\n")
    try:
        if not g.find_window():
            fail("mouse", "no game window")
            return
        if not g.wait_line(lambda l: reply(l)[0] == 0x12, 90):
            fail("mouse", f"the guest never read a mouse: {g.watch_lines()[-5:]}")
            return
        g.xdo("windowfocus", "--sync", g.window, check=False)
        g.xdo("mousemove", "--window", g.window, "--sync", "320", "240", check=False)
        if not probe_motion(g, "mouse"):
            return
        got = []
        for _ in range(2):
            since = len(g.watch_lines())
            g.xdo("mousemove_relative", "--sync", "3", "0", check=False)
            line = g.wait_line(lambda l: reply(l)[0] == 0x12 and (reply(l)[4] or reply(l)[5]), 20, since)
            if not line:
                break
            r = reply(line)
            got.append(r[4] - 256 if r[4] > 127 else r[4])
            time.sleep(0.3)
        if got != [1, 2]:
            fail("mouse", f"two moves of 3 pixels at sensitivity 0.5 read as {got}, want [1, 2]; "
                          f"last lines {g.watch_lines()[-3:]} {g.lines[-5:]}")
    finally:
        g.close()
        shutil.rmtree(root, True)


def main():
    x = Xvfb()
    try:
        if MODE == "guncon":
            for standard in ("ntsc", "pal"):
                gun_run(x.display, standard)
        elif MODE == "mouse":
            mouse_run(x.display)
        elif MODE == "capture":
            for renderer in ("software", "opengl"):
                capture_run(x.display, renderer)
        else:
            fail("usage", f"unknown mode {MODE}")
    finally:
        x.close()
    if FAILURES:
        print(f"0 passed, {len(FAILURES)} failed")
        sys.exit(1)
    print("all cases passed")


main()
