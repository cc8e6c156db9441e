#!/usr/bin/env python3
"""The host frame of the real program in a game window on a private Xvfb,
driven by xdotool as a player's keyboard drives it.

usage: host_frame_run.py MODE TARNWHEEL DISC_DIR
MODE menu: F7 opens the save-state menu: the guest cycle count stands still
  while the window is presented about every 8 ms (PSX_TEST_PRESENT_LOG);
  F7 again closes it ("Save states closed") and the guest runs on.
MODE quick: F5 saves the quick slot 12 and Shift+F5 loads it: the machine
  the load puts back (PSX_TEST_STATE_OUT's .load12 dump) is the one the
  save took (.slot12): clock, pc, RAM and VRAM.
MODE turbo: holding Tab with PSX_FAST_FORWARD_SPEED=2 runs the guest twice
  as many cycles per host second as without it.
MODE relaunch: the in-game menu's exits (PSX_TEST_MENU_EXIT) back to the
  launcher and into the game replace the program with itself: the same
  PID, /proc/PID/cmdline the rebuilt arguments (one-shot and replaced
  switches gone, the extra ones added), the new image opening the launcher
  or running the game
  (so it took the single-instance lock the old one released) and holding
  the descriptors a fresh start holds, less one the old image held without
  close-on-exec; a relaunch the system refuses ends the run with status 1.
MODE rewind: with PSX_REWIND=1 on the turning cube, F8 opens the rewind
  strip over the held picture, Left held steps back, Return loads: the
  guest clock of the presents goes back and runs on from there.
MODE scanlines: F6 darkens rows of the window grab in a pattern across
  the picture's rows; F6 again gives the plain grab back.
MODE slots: F7, 3 and S save slot 3 through the menu (its file appears);
  F7, 3 and L load it: the machine put back is the one saved.
MODE turbo_toggle: F9 latches fast forward (PSX_FAST_FORWARD_SPEED=2): the
  guest runs twice as many cycles per host second with no key held, and
  F9 again brings it back to real time.
MODE keymap: a config.ini in the working directory binds Scanlines to F2:
  F2 lays the scanlines over the picture and F6, the default it replaced,
  no longer does.
MODE fullscreen: Alt+Enter and Ctrl+F each make the window cover the X
  screen, borderless, and the same key again puts it back where it was at
  the size it had.
MODE perf: F shows the speed readout over the picture's top left corner
  (and in the window title); F again takes it away.
MODE mark: Ctrl+M says on screen that capture marks need a debug-tools
  build, and the message goes.
MODE menu_keys: Ctrl+L (and F10, the other key of the same action) opens
  the game menu over the picture, holding the guest; the same key closes
  it and the guest runs on: the in-game menu over OpenGL and the runtime
  menu with the software renderer.
MODE volume: the dbg_audio guest's steady sine, written by SDL's disk
  audio driver: keypad minus ten times halves its level and shows the
  volume bar at the right of the picture; keypad plus ten times gives the
  full level back.
MODE ports: the port_watch guest polls controller port 1: F3 turns the
  keyboard's pad analog (id 73) and back (41); Ctrl+F6 moves it to console
  port 2 (port 1 reads all ff: no device) and back.
Window grabs are ImageMagick's import of the game window."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

# The sibling runs import this file for its window helpers.
MODE, TARNWHEEL, DISCS = sys.argv[1:4] if __name__ == "__main__" else ("", "", "")
DISC = os.path.join(DISCS, "gpu_scene_disc.cue")
RESULT = "tty: gpu_scene: quad 7e00 copy 7e00 fill 001f ok"
NTSC = 1000.0 / 59.94
failures = []


def fail(what):
    failures.append(what)


def game_toml(work, program_set=False, video=""):
    path = os.path.join(work, "game.toml")
    discs = f'discs = ["{DISC}"]\nprogram_discs = [1]\n' if program_set else ""
    video = f"[video]\n{video}" if video else ""
    with open(path, "w") as f:
        f.write('[game]\nname = "Host frame"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
                'text_size = "1000"\nstack_base = "801FFFF0"\n' + discs + video + '[durureiler]\nseeds = "seeds.txt"\n')
    return path


class Game:
    """tarnwheel in a window titled title; both pipes read as they fill."""

    def __init__(self, display, argv, env_extra, work, pass_fds=()):
        env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
        env.update(env_extra)
        env.pop("PSX_HEADLESS", None)
        self.display = display
        self.p = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, errors="replace", bufsize=1, pass_fds=pass_fds)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=lambda f=f, acc=acc: acc.extend(iter(f.readline, "")), daemon=True)
                        for f, acc in ((self.p.stdout, self.out), (self.p.stderr, self.err))]
        for t in self.readers:
            t.start()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True, timeout=30)

    def wait_for(self, pred, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline and self.p.poll() is None:
            if pred():
                return True
            time.sleep(0.05)
        return pred()

    def stderr_has(self, text, count=1):
        return sum(1 for l in list(self.err) if text in l) >= count

    def window(self, title, seconds=90):
        found = []

        def look():
            r = self.xdotool("search", "--name", f"^{re.escape(title)}$")
            ids = r.stdout.split()
            if ids:
                found[:] = ids
            return bool(ids)

        return found[0] if self.wait_for(look, seconds) else None

    def focus(self, window):
        for _ in range(50):
            if self.xdotool("windowfocus", "--sync", window).returncode == 0:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(30)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        for t in self.readers:
            t.join(10)

    def text(self):
        return "".join(self.out)[-3000:] + "\n" + "".join(l for l in self.err if not l.startswith("tty:"))[-3000:]


def presents(path, after_ns=0, before_ns=1 << 63):
    out = []
    with open(path) as f:
        for line in f:
            p = line.split()
            if len(p) == 4 and p[0] == "present" and after_ns <= int(p[1]) < before_ns:
                out.append((int(p[1]), int(p[3])))
    return out


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def start(display, work, title, env=None, extra=(), disc=DISC, result=RESULT, video=""):
    argv = [TARNWHEEL, "--no-launcher", "--disc", disc, "--game", game_toml(work, video=video), "--window-title",
            title, "--memcard-dir", os.path.join(work, "cards"), *extra]
    g = Game(display, argv, env or {}, work)
    w = g.window(title)
    if not w or not g.wait_for(lambda: g.stderr_has(result), 90) or not g.focus(w):
        fail(f"{title}: no focused window running the game (window {w})\n{g.text()}")
        g.stop()
        return None, None
    return g, w


def menu(display):
    work = tempfile.mkdtemp(prefix="tw_frame_menu_")
    log = os.path.join(work, "present.log")
    g, w = start(display, work, "tarnwheel frame menu", {"PSX_TEST_PRESENT_LOG": log})
    if not g:
        return
    try:
        pressed = now_ns()
        g.xdotool("key", "F7")
        # The hold starts at the first present after the press that repeats
        # its predecessor's guest cycles (while the guest runs each present
        # shows a new frame): on a loaded machine the key may take a while
        # to arrive, so it is found in the log, not assumed half a second on.
        hold_at = []

        def hold_seen():
            ps = presents(log, pressed, now_ns())
            hold_at[:] = [b[0] for a, b in zip(ps, ps[1:]) if a[1] == b[1]][:1]
            return bool(hold_at)

        if not g.wait_for(hold_seen, 30):
            fail("menu: the presents after F7 never showed a held guest\n" + g.text())
            return
        while now_ns() < hold_at[0] + 2_000_000_000:
            time.sleep(0.1)
        # Two seconds from the hold's start: the menu is up.
        held = presents(log, hold_at[0], hold_at[0] + 2_000_000_000)
        cycles = {c for _, c in held}
        gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(held, held[1:])]
        if len(held) < 150 or len(cycles) != 1:
            fail(f"menu: {len(held)} presents in 2 s with {len(cycles)} distinct cycle counts")
        elif not 6.0 <= statistics.median(gaps) <= 12.0 or max(gaps) > 100:
            fail(f"menu: presents {statistics.median(gaps):.2f} ms apart (median), {max(gaps):.1f} ms at most")
        g.xdotool("key", "F7")
        if not g.wait_for(lambda: g.stderr_has("tarnwheel: osd: Save states closed"), 10):
            fail("menu: F7 again did not close it\n" + g.text())
        time.sleep(1.0)
        after = presents(log, now_ns() - 800_000_000, now_ns())
        if held and (len(after) < 2 or after[-1][1] <= held[-1][1]):
            fail(f"menu: the guest did not run on after the menu closed: {after[-3:]}")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def dump(path):
    out = {}
    with open(path) as f:
        for line in f:
            k, _, v = line.strip().partition(" ")
            out[k] = v
    return out



def loaded_as_saved(g, mode, state, slot, what):
    """Waits for the load of slot (0-based) and its dump; the loaded
    machine is the saved one: clock, pc, RAM and VRAM."""
    if not g.wait_for(lambda: g.stderr_has(f"savestate: LOADED slot {slot} ") and
                      os.path.exists(state + f".load{slot:02d}"), 30):
        fail(f"{mode}: {what} loaded nothing\n" + g.text())
        return False
    g.wait_for(lambda: False, 0.5)
    saved, loaded = dump(state + f".slot{slot:02d}"), dump(state + f".load{slot:02d}")
    for k in ("cycles", "pc", "ram", "vram"):
        if not saved.get(k) or saved.get(k) != loaded.get(k):
            fail(f"{mode}: {k} saved {saved.get(k)}, loaded {loaded.get(k)}")
    return True

def quick(display):
    work = tempfile.mkdtemp(prefix="tw_frame_quick_")
    state = os.path.join(work, "state.txt")
    g, w = start(display, work, "tarnwheel frame quick", {"PSX_TEST_STATE_OUT": state})
    if not g:
        return
    try:
        g.xdotool("key", "F5")
        if not g.wait_for(lambda: g.stderr_has("savestate: SAVED slot 12 ") and os.path.exists(state + ".slot12"),
                          30):
            fail("quick: F5 saved no quick slot\n" + g.text())
            return
        time.sleep(1.0)  # the guest runs on, away from the saved moment
        g.xdotool("key", "shift+F5")
        if not loaded_as_saved(g, "quick", state, 12, "Shift+F5"):
            return
        files = [f for _, _, fs in os.walk(os.path.join(work, "cards")) for f in fs if f.endswith("_quick.pst")]
        if len(files) != 1:
            fail(f"quick: quick-slot files {files}")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def cycle_rate(entries):
    (t0, c0), (t1, c1) = entries[0], entries[-1]
    return (c1 - c0) / ((t1 - t0) / 1e9)


def turbo(display):
    work = tempfile.mkdtemp(prefix="tw_frame_turbo_")
    log = os.path.join(work, "present.log")
    g, w = start(display, work, "tarnwheel frame turbo", {"PSX_TEST_PRESENT_LOG": log, "PSX_FAST_FORWARD_SPEED": "2"})
    if not g:
        return
    try:
        t0 = now_ns()
        time.sleep(2.0)
        normal = presents(log, t0, now_ns())
        g.xdotool("keydown", "Tab")
        down = now_ns()
        time.sleep(3.0)
        held = presents(log, down + 500_000_000, now_ns())
        g.xdotool("keyup", "Tab")
        if len(normal) < 60 or len(held) < 30:
            fail(f"turbo: {len(normal)} presents without Tab, {len(held)} with it")
            return
        ratio = cycle_rate(held) / cycle_rate(normal)
        print(f"turbo: guest cycles per host second x{ratio:.2f} while Tab is held (speed 2)")
        if not 1.7 <= ratio <= 2.3:
            fail(f"turbo: guest ran x{ratio:.2f} faster with Tab held, want 2")
        # Two guest frames paced into one period, one of them presented.
        per_present = statistics.median([b[1] - a[1] for a, b in zip(held, held[1:])]) / \
            statistics.median([b[1] - a[1] for a, b in zip(normal, normal[1:])])
        if not 1.9 <= per_present <= 2.1:
            fail(f"turbo: x{per_present:.2f} guest cycles between presents with Tab, want one frame in two")
        if not g.stderr_has("tarnwheel: osd: Fast forward: 2.0x"):
            fail("turbo: no fast-forward message")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def fd_targets(pid):
    """What the process's descriptors name, with kernel object numbers and
    the pid taken out."""
    out = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            t = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        t = re.sub(r"^(socket|pipe|anon_inode:\[?[a-z_]*\]?):?\[\d+\]$", r"\1", t)
        t = re.sub(r"^/proc/\d+/", "/proc/PID/", t)
        out.append(t)
    return sorted(out)


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[:-1]]


def relaunch_case(display, how, origin_line, extra_want, to_launcher=False):
    work = tempfile.mkdtemp(prefix="tw_frame_relaunch_")
    title = f"tarnwheel frame relaunch {how}"
    cards = os.path.join(work, "cards dir")
    game = game_toml(work, program_set=True)
    argv = [TARNWHEEL, "--no-launcher", "--disc", DISC, "--game", game, "--window-title", title, "--memcard-dir",
            cards, "--replay-fast"]
    # A descriptor the program holds without close-on-exec (as it got it
    # from its parent): a fresh start has it, the relaunched image must not.
    marker_path = os.path.join(work, "inherited.marker")
    open(marker_path, "w").close()
    marker = os.open(marker_path, os.O_RDONLY)
    os.set_inheritable(marker, True)
    fresh = Game(display, argv, {}, work, (marker,))
    try:
        if not fresh.window(title) or not fresh.wait_for(lambda: fresh.stderr_has(RESULT), 90):
            fail(f"relaunch {how}: the fresh start did not run\n{fresh.text()}")
            return
        time.sleep(1.0)
        fresh_fds = fd_targets(fresh.p.pid)
    finally:
        fresh.stop()
    g = Game(display, argv, {"PSX_TEST_MENU_EXIT": f"{how}@30"}, work, (marker,))
    os.close(marker)
    if marker_path not in fresh_fds:
        fail(f"relaunch {how}: the fresh start does not hold the passed descriptor: {fresh_fds}")
    fresh_fds.remove(marker_path)
    try:
        pid = g.p.pid
        if to_launcher:
            # The new image opens the launcher window and waits for the
            # player there: same process, rebuilt arguments, and none of
            # the descriptors the old image should not have passed on.
            if not g.wait_for(lambda: g.stderr_has("tarnwheel: main() entered", 2) and g.stderr_has("[launcher]"),
                              120):
                fail(f"relaunch {how}: the program did not start again into the launcher\n{g.text()}")
                return
            if origin_line not in "".join(g.out):
                fail(f"relaunch {how}: no {origin_line!r}\n{g.text()}")
            time.sleep(1.0)
            if g.p.poll() is not None or not os.path.exists(f"/proc/{pid}"):
                fail(f"relaunch {how}: the process ended ({g.p.poll()})")
                return
            got = cmdline(pid)
            want = extra_want(argv, game, title, cards)
            if got != want:
                fail(f"relaunch {how}: cmdline {got}, want {want}")
            if marker_path in fd_targets(pid):
                fail(f"relaunch {how}: the new image holds the descriptor the old one got without close-on-exec")
            if g.stderr_has("relaunch failed"):
                fail(f"relaunch {how}: {g.text()}")
            return
        if not g.wait_for(lambda: g.stderr_has("tarnwheel: main() entered", 2) and g.stderr_has(RESULT, 2), 120):
            fail(f"relaunch {how}: the program did not start again and run the game\n{g.text()}")
            return
        if origin_line not in "".join(g.out):
            fail(f"relaunch {how}: no {origin_line!r}\n{g.text()}")
        if not g.window(title, 30):
            fail(f"relaunch {how}: no window after the relaunch")
        time.sleep(1.0)
        if g.p.poll() is not None or not os.path.exists(f"/proc/{pid}"):
            fail(f"relaunch {how}: the process ended ({g.p.poll()})")
            return
        got = cmdline(pid)
        want = extra_want(argv, game, title, cards)
        if got[:-1] != want[:-1] or (want[-1] == "DISC" and not os.path.samefile(got[-1], DISC)) \
                or (want[-1] != "DISC" and got[-1] != want[-1]):
            fail(f"relaunch {how}: cmdline {got}, want {want}")
        now = fd_targets(pid)
        if now != fresh_fds:
            extra = sorted(set(now) - set(fresh_fds)) or now
            fail(f"relaunch {how}: descriptors {now}\nfresh start {fresh_fds}\ndiffer in {extra}")
        locks = [t for t in now if t.endswith(".program-set.lock")]
        if len(locks) != 1:
            fail(f"relaunch {how}: the single-instance lock is held {len(locks)} times: {now}")
        if g.stderr_has("relaunch failed"):
            fail(f"relaunch {how}: {g.text()}")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def relaunch_refused(display):
    """A relaunch the system refuses (the program file no longer
    executable) says why and ends the run with a failure status."""
    work = tempfile.mkdtemp(prefix="tw_frame_refused_")
    exe = os.path.join(work, "tarnwheel")
    shutil.copy2(TARNWHEEL, exe)
    shutil.copytree(os.path.join(os.path.dirname(TARNWHEEL), "bios"), os.path.join(work, "bios"))
    title = "tarnwheel frame relaunch refused"
    g = Game(display, [exe, "--no-launcher", "--disc", DISC, "--game", game_toml(work), "--window-title", title,
                       "--memcard-dir", os.path.join(work, "cards")], {"PSX_TEST_MENU_EXIT": "2@240"}, work)
    try:
        if not g.wait_for(lambda: g.stderr_has("tarnwheel: main() entered"), 60):
            fail("relaunch refused: no start\n" + g.text())
            return
        os.chmod(exe, 0o644)
        try:
            g.p.wait(120)
        except subprocess.TimeoutExpired:
            fail("relaunch refused: still running\n" + g.text())
            return
        for t in g.readers:
            t.join(10)
        if g.p.returncode != 1 or not g.stderr_has("tarnwheel: relaunch failed (Permission denied)"):
            fail(f"relaunch refused: status {g.p.returncode}\n{g.text()}")
        if g.stderr_has("tarnwheel: main() entered", 2):
            fail("relaunch refused: a second image started")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def relaunch(display):
    # Back to the launcher: --launcher replaces --no-launcher; the one-shot
    # --replay-fast goes.
    relaunch_case(display, 2, "tarnwheel: in-game menu -> relaunch to the launcher",
                  lambda argv, game, title, cards: [TARNWHEEL, "--disc", DISC, "--game", game, "--window-title", title,
                                                    "--memcard-dir", cards, "--launcher"],
                  to_launcher=True)
    # Into the game: --no-launcher and the disc in the tray replace theirs.
    relaunch_case(display, 3, "tarnwheel: in-game menu -> relaunch into the game",
                  lambda argv, game, title, cards: [TARNWHEEL, "--game", game, "--window-title", title,
                                                    "--memcard-dir", cards, "--no-launcher", "--disc", "DISC"])
    relaunch_refused(display)


def grab(g, window):
    """The window as a player sees it: (width, height, RGB rows)."""
    r = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                       env=dict(os.environ, DISPLAY=g.display), capture_output=True, timeout=60)
    data = r.stdout
    if r.returncode != 0 or not data.startswith(b"P6"):
        fail(f"no window grab: {r.stderr.decode(errors='replace')[-500:]}")
        return 0, 0, []
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    w, h, _ = fields
    pixels = data[pos + 1:]
    return w, h, [pixels[y * w * 3:(y + 1) * w * 3] for y in range(h)]


def row_sums(img):
    return [sum(row) for row in img[2]]


def rows_differing(a, b, threshold=8):
    """How many rows of two same-size grabs have a pixel channel apart by
    more than threshold."""
    return sum(1 for ra, rb in zip(a[2], b[2]) if any(abs(x - y) > threshold for x, y in zip(ra, rb)))


def osd_gone(g, text, ms):
    """Waits for the message and then for its time on screen to pass, so a
    grab holds no message."""
    if not g.wait_for(lambda: g.stderr_has(f"tarnwheel: osd: {text}"), 10):
        fail(f"no {text!r} message\n" + g.text())
        return False
    time.sleep(ms / 1000.0 + 0.6)
    return True


def gte_cube_disc():
    return os.path.join(DISCS, "gte_cube_disc.cue")


def rewind(display):
    """F8 opens the rewind strip over the held picture, Left held steps back
    through the snapshots, Return loads the one picked: the guest clock the
    presents show goes back, and the guest runs on from there."""
    work = tempfile.mkdtemp(prefix="tw_frame_rewind_")
    log = os.path.join(work, "present.log")
    g, w = start(display, work, "tarnwheel frame rewind", {"PSX_TEST_PRESENT_LOG": log, "PSX_REWIND": "1"},
                 disc=gte_cube_disc(), result="gte_cube: frame 40 faces 3")
    if not g:
        return
    try:
        if not g.stderr_has("tarnwheel: rewind on (interval=15 "):
            fail("rewind: not turned on\n" + g.text())
            return
        time.sleep(3.0)  # a dozen snapshots, one every 15 frames
        # A loaded machine may hold the guest back a moment: a second of
        # it running is waited for.
        running = []

        def runs():
            running[:] = presents(log, now_ns() - 1_000_000_000, now_ns())
            return len({c for _, c in running}) >= 30

        if not g.wait_for(runs, 20):
            fail(f"rewind: the cube did not run before F8: {len(running)} presents")
            return
        before = grab(g, w)
        pressed = now_ns()
        g.xdotool("key", "F8")
        if not g.wait_for(lambda: g.stderr_has("tarnwheel: osd: Rewind\n"), 10):
            fail("rewind: F8 opened no rewind strip\n" + g.text())
            return
        time.sleep(1.8)  # the strip has slid in and the message gone
        opened = [c for t, c in presents(log, pressed, now_ns())]
        held_at = opened[-1] if opened else 0
        panel = grab(g, w)
        time.sleep(0.5)
        panel2 = grab(g, w)
        held = presents(log, now_ns() - 400_000_000, now_ns())
        if len(held) < 10 or {c for _, c in held} != {held_at}:
            fail(f"rewind: the guest did not hold with the strip open: {held[-5:]} (open at {held_at})")
        # The held picture does not move; the strip covers the bottom of it.
        if panel[0] != before[0] or rows_differing(panel, panel2) > 0:
            fail(f"rewind: the picture moved while held ({rows_differing(panel, panel2)} rows)")
        else:
            bottom = panel[1] // 4
            covered = rows_differing(before, panel)
            lower = sum(1 for ra, rb in zip(before[2][-bottom:], panel[2][-bottom:]) if ra != rb)
            print(f"rewind: the strip changed {covered} rows, {lower} of the bottom {bottom}")
            if lower < bottom * 3 // 4:
                fail(f"rewind: no strip over the bottom of the window: {lower} of {bottom} rows changed")
        g.xdotool("keydown", "Left")
        time.sleep(2.0)
        g.xdotool("keyup", "Left")
        time.sleep(0.3)
        back = grab(g, w)
        if rows_differing(panel2, back) == 0:
            fail("rewind: stepping back did not change the strip")
        chose = now_ns()
        # The strip reads the keys as they stand at each of its passes: held
        # as a player holds a key, not a tap a slow pass may fall between.
        g.xdotool("keydown", "Return")
        time.sleep(0.3)
        g.xdotool("keyup", "Return")
        if not g.wait_for(lambda: g.stderr_has("tarnwheel: osd: Rewind loaded"), 10):
            fail("rewind: Return loaded nothing\n" + g.text())
            return
        # The held picture goes on until the load; the first new frame is
        # the loaded machine's. A slow build takes longer to show twenty.
        def loaded_presents():
            return [p for p in presents(log, chose, now_ns()) if p[1] != held_at]

        g.wait_for(lambda: len(loaded_presents()) >= 20 and
                   loaded_presents()[-1][1] > loaded_presents()[0][1] + 33_868_800 // 2, 20)
        after = loaded_presents()
        if len(after) < 20:
            fail(f"rewind: {len(after)} presents after the load")
            return
        first = after[0][1]
        # Left held walked the strip to its oldest snapshots, seconds back
        # (the guest clock runs at 33.8688 MHz).
        print(f"rewind: the guest clock went from {held_at} back to {first}")
        if not first < held_at - 33_868_800:
            fail(f"rewind: the guest clock went from {held_at} to {first}, not back a second or more")
        if not after[-1][1] > first + 33_868_800 // 2:
            fail(f"rewind: the guest did not run on after the load: {after[-3:]}")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def scanlines(display):
    """F6 lays scanlines over the OpenGL picture at three window rows to a
    guest line: rows darkened unlike their neighbours, the pattern repeating
    every three rows, none brightened; F6 again gives back the picture as
    it was."""
    work = tempfile.mkdtemp(prefix="tw_frame_scanlines_")
    g, w = start(display, work, "tarnwheel frame scanlines", extra=("--renderer", "opengl"),
                 video="window_width = 960\n")
    if not g:
        return
    try:
        time.sleep(1.0)
        plain = grab(g, w)
        time.sleep(0.5)
        plain2 = grab(g, w)
        if not plain[2] or rows_differing(plain, plain2) > 0:
            fail(f"scanlines: the picture is not still without F6 ({rows_differing(plain, plain2)} rows)")
            return
        if plain[:2] != (960, 720):
            fail(f"scanlines: a {plain[0]}x{plain[1]} window, not 960x720")
            return
        g.xdotool("key", "F6")
        if not osd_gone(g, "Scanlines on", 1200):
            return
        lined = grab(g, w)
        g.xdotool("key", "F6")
        if not osd_gone(g, "Scanlines off", 1200):
            return
        again = grab(g, w)
        if lined[:2] != plain[:2] or again[:2] != plain[:2]:
            fail(f"scanlines: the window changed size {plain[:2]} {lined[:2]} {again[:2]}")
            return
        a, b = row_sums(plain), row_sums(lined)
        lit = [y for y in range(len(a)) if a[y] > 0]
        ratio = {y: b[y] / a[y] for y in lit}

        def like(y, d):
            return y + d in ratio and abs(a[y] - a[y + d]) <= a[y] * 0.02

        brighter = [y for y in lit if b[y] > a[y] * 1.02]
        dark = [y for y in lit if ratio[y] < 0.9]
        # Neighbouring rows alike in the plain picture darkened unlike: a
        # pattern across the rows, not a dimming of the whole picture...
        pairs = [y for y in lit if like(y, 1)]
        unlike = [y for y in pairs if abs(ratio[y] - ratio[y + 1]) > 0.1]
        # ...one guest line (three rows) long.
        period = [y for y in lit if like(y, 3)]
        repeats = [y for y in period if abs(ratio[y] - ratio[y + 3]) <= 0.05]
        print(f"scanlines: {len(dark)} of {len(lit)} rows darkened by 10% or more, {len(unlike)} of {len(pairs)} "
              f"like neighbours darkened unlike, {len(repeats)} of {len(period)} three rows on alike")
        if brighter:
            fail(f"scanlines: {len(brighter)} rows brighter with scanlines on, first {brighter[:5]}")
        if len(lit) < 600 or len(dark) < len(lit) // 3 or len(unlike) < len(pairs) // 2 or \
                len(repeats) < len(period) * 9 // 10:
            fail(f"scanlines: no scanline pattern: {len(dark)} of {len(lit)} rows darkened, {len(unlike)} of "
                 f"{len(pairs)} neighbours unlike, {len(repeats)} of {len(period)} repeating")
        if rows_differing(plain, again) > 0:
            fail(f"scanlines: F6 again left {rows_differing(plain, again)} rows unlike the plain picture")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def slots(display):
    """The save-state menu on F7: 3 picks slot 3, S saves it and closes the
    menu; the guest runs on; F7, 3, L loads it back: the machine the load
    puts back is the one the save took, from the slot's file."""
    work = tempfile.mkdtemp(prefix="tw_frame_slots_")
    state = os.path.join(work, "state.txt")
    g, w = start(display, work, "tarnwheel frame slots", {"PSX_TEST_STATE_OUT": state})
    if not g:
        return
    try:
        time.sleep(0.5)
        before = grab(g, w)
        g.xdotool("key", "F7")
        time.sleep(1.0)
        menu_grab = grab(g, w)
        changed = rows_differing(before, menu_grab)
        print(f"slots: the menu changed {changed} of {before[1]} rows")
        if changed < before[1] // 4:
            fail(f"slots: no menu panel in the window: {changed} rows changed")
        g.xdotool("key", "3")
        time.sleep(0.3)
        empty = grab(g, w)
        g.xdotool("key", "s")
        if not g.wait_for(lambda: g.stderr_has("savestate: SAVED slot 2 ") and os.path.exists(state + ".slot02"),
                          30):
            fail("slots: the menu saved nothing to slot 3\n" + g.text())
            return
        files = [f for _, _, fs in os.walk(os.path.join(work, "cards")) for f in fs if f.endswith("_slot02.pst")]
        if len(files) != 1:
            fail(f"slots: slot files {files}")
        time.sleep(1.0)  # the menu closed and the guest ran on
        if g.stderr_has("savestate: LOADED"):
            fail("slots: a load before any was asked for")
        g.xdotool("key", "F7")
        time.sleep(1.0)
        g.xdotool("key", "3")
        time.sleep(0.3)
        # Slot 3's card, in the middle of the menu, now shows the save.
        full = grab(g, w)
        h = full[1]
        card = sum(1 for ra, rb in zip(empty[2][h * 2 // 5:h * 3 // 5], full[2][h * 2 // 5:h * 3 // 5]) if ra != rb)
        print(f"slots: {card} of the middle {h * 3 // 5 - h * 2 // 5} rows changed with slot 3 saved")
        if card < (h * 3 // 5 - h * 2 // 5) // 2:
            fail(f"slots: slot 3's card looks as it did empty ({card} rows changed)")
        g.xdotool("key", "l")
        loaded_as_saved(g, "slots", state, 2, "the menu's slot 3")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def osd_lines(g):
    """The on-screen messages so far, in order."""
    return [l[len("tarnwheel: osd: "):].rstrip("\n") for l in list(g.err) if l.startswith("tarnwheel: osd: ")]


def osd_count(g, text):
    return sum(1 for m in osd_lines(g) if m == text)


def turbo_toggle(display):
    """F9 latches fast forward on and off: no key is held while it runs."""
    work = tempfile.mkdtemp(prefix="tw_frame_turbo_toggle_")
    log = os.path.join(work, "present.log")
    g, w = start(display, work, "tarnwheel frame turbo toggle",
                 {"PSX_TEST_PRESENT_LOG": log, "PSX_FAST_FORWARD_SPEED": "2"})
    if not g:
        return
    try:
        t0 = now_ns()
        time.sleep(2.0)
        normal = presents(log, t0, now_ns())
        rates = []
        for what, message, seconds in (("on", "Fast forward: 2.0x (locked)", 3.0), ("off", "Fast forward: off", 2.5)):
            g.xdotool("key", "F9")
            if not g.wait_for(lambda: osd_count(g, message) == 1, 10):
                fail(f"turbo_toggle: F9 did not turn fast forward {what}: {osd_lines(g)}\n" + g.text())
                return
            seen = now_ns()
            time.sleep(seconds)
            span = presents(log, seen + 500_000_000, now_ns())
            if len(normal) < 60 or len(span) < 30:
                fail(f"turbo_toggle: {len(normal)} presents before F9, {len(span)} with fast forward {what}")
                return
            rates.append(cycle_rate(span) / cycle_rate(normal))
        print(f"turbo_toggle: guest cycles per host second x{rates[0]:.2f} after F9, x{rates[1]:.2f} after F9 again")
        if not 1.7 <= rates[0] <= 2.3:
            fail(f"turbo_toggle: the guest ran x{rates[0]:.2f} as fast after F9, want 2")
        if not 0.85 <= rates[1] <= 1.15:
            fail(f"turbo_toggle: the guest ran x{rates[1]:.2f} as fast after F9 again, want 1")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def darkened_rows(plain, lined):
    a, b = row_sums(plain), row_sums(lined)
    return sum(1 for y in range(min(len(a), len(b))) if a[y] > 0 and b[y] < a[y] * 0.9)


def keymap(display):
    """The [KeyMap] section of config.ini (beside the program, else in the
    working directory) binds Scanlines to F2 instead of F6. Each key is
    followed by Ctrl+M, whose message shows the key before it was handled:
    F6 says nothing, F2 turns the scanlines on."""
    if os.path.exists(os.path.join(os.path.dirname(TARNWHEEL), "config.ini")):
        fail("keymap: a config.ini beside the program would hide the test's own")
        return
    work = tempfile.mkdtemp(prefix="tw_frame_keymap_")
    with open(os.path.join(work, "config.ini"), "w") as f:
        f.write("[KeyMap]\nScanlines = F2\n")
    g, w = start(display, work, "tarnwheel frame keymap", extra=("--renderer", "opengl"), video="window_width = 960\n")
    if not g:
        return
    try:
        time.sleep(1.0)
        plain = grab(g, w)
        for n, key, want in ((1, "F6", []), (2, "F2", ["Scanlines on"])):
            g.xdotool("key", key)
            g.xdotool("key", "ctrl+m")
            if not g.wait_for(lambda: osd_count(g, "Capture mark needs a debug-tools build") == n, 10):
                fail(f"keymap: {key} and Ctrl+M were not handled: {osd_lines(g)}\n" + g.text())
                return
            said = [m for m in osd_lines(g) if m.startswith("Scanlines")]
            if said != want:
                fail(f"keymap: after {key} the messages say {said}, want {want}")
        if g.stderr_has("host_keymap:"):
            fail("keymap: the key map was not read cleanly\n" + g.text())
        time.sleep(2.6)  # the message gone from the grab
        lined = grab(g, w)
        dark = darkened_rows(plain, lined)
        print(f"keymap: {dark} of {plain[1]} rows darkened after F6 and F2")
        if not plain[2] or dark < plain[1] // 4:
            fail(f"keymap: no scanlines over the picture after F2: {dark} rows darkened")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def geometry(g, window):
    """(width, height, x, y) of the window on the X screen."""
    r = g.xdotool("getwindowgeometry", "--shell", window)
    v = dict(l.split("=", 1) for l in r.stdout.split() if "=" in l)
    try:
        return int(v["WIDTH"]), int(v["HEIGHT"]), int(v["X"]), int(v["Y"])
    except (KeyError, ValueError):
        return None


def fullscreen(display):
    """Both default keys: the window takes the screen (borderless, one row
    taller than it, at its origin) with the picture in it; the key again
    gives back the window's own size and place."""
    work = tempfile.mkdtemp(prefix="tw_frame_fullscreen_")
    g, w = start(display, work, "tarnwheel frame fullscreen")
    if not g:
        return
    try:
        screen = tuple(int(v) for v in g.xdotool("getdisplaygeometry").stdout.split())
        windowed = geometry(g, w)
        if not windowed or windowed[:2] == screen:
            fail(f"fullscreen: the window {windowed} on a {screen} screen")
            return
        def covers(geo):
            return bool(geo) and geo[0] == screen[0] and geo[1] in (screen[1], screen[1] + 1) and geo[2:] == (0, 0)

        for n, key in enumerate(("alt+Return", "ctrl+f"), 1):
            g.focus(w)
            g.xdotool("key", key)
            full = []
            if not g.wait_for(lambda: osd_count(g, "Fullscreen") == n and not full.append(geometry(g, w)) and
                              covers(full[-1]), 20):
                fail(f"fullscreen: {key} left the window at {full[-1:]} on a {screen} screen: {osd_lines(g)}\n"
                     + g.text())
                return
            g.wait_for(lambda: False, 1.0)  # a few presents at the new size
            picture = grab(g, w)
            lit = sum(1 for s in row_sums(picture) if s > 0)
            print(f"fullscreen: {key} gave a {full[-1][0]}x{full[-1][1]} window at {full[-1][2:]}, {lit} of the "
                  f"{picture[1]} rows on screen lit")
            # The grab is what the screen shows of the window.
            if picture[:2] != screen or lit < screen[1] // 2:
                fail(f"fullscreen: {key}: a {picture[0]}x{picture[1]} grab with {lit} rows of picture")
            g.focus(w)
            g.xdotool("key", key)
            back = []
            if not g.wait_for(lambda: osd_count(g, "Windowed") == n and not back.append(geometry(g, w)) and
                              back[-1] == windowed, 20):
                fail(f"fullscreen: {key} again left the window at {back[-1:]}, not {windowed}: {osd_lines(g)}")
                return
    finally:
        g.stop()
        shutil.rmtree(work, True)


def still_grab(g, w, what):
    """A grab of the still picture, checked against a second one."""
    a = grab(g, w)
    time.sleep(0.3)
    b = grab(g, w)
    if not a[2] or rows_differing(a, b) > 0:
        fail(f"{what}: the picture is not still ({rows_differing(a, b)} rows)")
        return None
    return a


def grab_until(g, w, pred, seconds):
    """Grabs the window until pred holds of a grab or the time is up: the
    last grab taken."""
    shot = []
    g.wait_for(lambda: bool(shot.append(grab(g, w)) or pred(shot[-1])), seconds)
    return shot[-1] if shot else grab(g, w)


def over_top_left(plain, shot):
    """The rows a grab changed, all in the top eighth of the picture."""
    changed = [y for y, (ra, rb) in enumerate(zip(plain[2], shot[2])) if ra != rb]
    return changed, bool(changed) and max(changed) < plain[1] // 8


def perf(display):
    """F: the readout ("Game 60 FPS 1.00x") drawn over the top left of the
    picture once its message has gone, and the rates in the window title;
    F again: the plain picture and title back."""
    work = tempfile.mkdtemp(prefix="tw_frame_perf_")
    title = "tarnwheel frame perf"
    g, w = start(display, work, title)
    if not g:
        return
    try:
        time.sleep(0.5)
        plain = still_grab(g, w, "perf")
        if not plain:
            return
        g.xdotool("key", "f")
        if not osd_gone(g, "FPS readout on", 1500):
            return
        if not g.wait_for(lambda: g.stderr_has("[FPS] game: "), 10):
            fail("perf: no readout after F\n" + g.text())
            return
        shot = grab_until(g, w, lambda s: len(over_top_left(plain, s)[0]) >= 8, 10)
        changed, top = over_top_left(plain, shot)
        name = g.xdotool("getwindowname", w).stdout.strip()
        print(f"perf: the readout changed rows {changed[:1]}..{changed[-1:]} of {plain[1]}; title {name!r}")
        if len(changed) < 8 or not top:
            fail(f"perf: no readout over the top left of the picture: rows {changed[:3]}..{changed[-3:]} changed")
        if not name.startswith(title + "  [Game ") or " fps " not in name:
            fail(f"perf: the window title {name!r} has no rates")
        g.xdotool("key", "f")
        if not osd_gone(g, "FPS readout off", 1500):
            return
        after = grab_until(g, w, lambda s: rows_differing(plain, s) == 0, 10)
        if rows_differing(plain, after) > 0:
            fail(f"perf: F again left {rows_differing(plain, after)} rows unlike the plain picture")
        name = g.xdotool("getwindowname", w).stdout.strip()
        if name != title:
            fail(f"perf: the window title {name!r} after F again, want {title!r}")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def mark(display):
    """Ctrl+M: this build takes no capture marks, and says so on screen."""
    work = tempfile.mkdtemp(prefix="tw_frame_mark_")
    g, w = start(display, work, "tarnwheel frame mark")
    if not g:
        return
    try:
        time.sleep(0.5)
        plain = still_grab(g, w, "mark")
        if not plain:
            return
        g.xdotool("key", "ctrl+m")
        text = "Capture mark needs a debug-tools build"
        if not g.wait_for(lambda: osd_count(g, text) == 1, 10):
            fail(f"mark: Ctrl+M said nothing: {osd_lines(g)}\n" + g.text())
            return
        # Within the message's two seconds.
        shot = grab_until(g, w, lambda s: len(over_top_left(plain, s)[0]) >= 8, 1.5)
        changed, top = over_top_left(plain, shot)
        print(f"mark: the message changed {len(changed)} rows of {plain[1]}")
        if len(changed) < 8 or not top:
            fail(f"mark: no message over the top left of the picture: rows {changed[:3]}..{changed[-3:]}")
        time.sleep(2.0)
        after = grab_until(g, w, lambda s: rows_differing(plain, s) == 0, 10)
        if rows_differing(plain, after) > 0:
            fail(f"mark: the message stayed: {rows_differing(plain, after)} rows unlike the plain picture")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def held_since(log, since):
    """The first present after since that repeats its predecessor's guest
    cycles (the guest held), or None."""
    ps = presents(log, since, now_ns())
    return next((b for a, b in zip(ps, ps[1:]) if a[1] == b[1]), None)


def menu_keys(display):
    """Both keys of the menu action, each opening the game menu over the
    picture with the guest held and closing it again: the in-game menu
    over OpenGL, and the runtime menu the key map opens where that menu is
    not attached (the software renderer)."""
    for renderer in ("opengl", "software"):
        menu_keys_case(display, renderer)


def menu_keys_case(display, renderer):
    work = tempfile.mkdtemp(prefix="tw_frame_menu_keys_")
    log = os.path.join(work, "present.log")
    g, w = start(display, work, f"tarnwheel frame menu keys {renderer}", {"PSX_TEST_PRESENT_LOG": log},
                 extra=("--renderer", renderer))
    if not g:
        return
    try:
        time.sleep(0.5)
        plain = still_grab(g, w, "menu_keys")
        if not plain:
            return
        for key in ("ctrl+l", "F10"):
            pressed = now_ns()
            g.xdotool("key", key)
            hold = []
            if not g.wait_for(lambda: bool(hold.append(held_since(log, pressed)) or hold[-1]), 20):
                fail(f"menu_keys {renderer}: {key} did not hold the guest\n" + g.text())
                return
            shot = grab_until(g, w, lambda s: rows_differing(plain, s) > plain[1] // 4, 10)
            changed = rows_differing(plain, shot)
            print(f"menu_keys {renderer}: {key}: the menu changed {changed} of {plain[1]} rows")
            if changed <= plain[1] // 4:
                fail(f"menu_keys {renderer}: {key}: no menu over the picture ({changed} rows changed)")
            time.sleep(0.5)
            still = presents(log, hold[-1][0], now_ns())
            if len({c for _, c in still}) != 1:
                fail(f"menu_keys {renderer}: {key}: the guest ran with the menu open: {still[:2]}..{still[-2:]}")
            held_at = hold[-1][1]
            g.xdotool("key", key)
            if not g.wait_for(lambda: any(c > held_at for _, c in presents(log, hold[-1][0], now_ns())), 20):
                fail(f"menu_keys {renderer}: {key} again did not let the guest run on")
                return
            back = grab_until(g, w, lambda s: rows_differing(plain, s) == 0, 10)
            if rows_differing(plain, back):
                fail(f"menu_keys {renderer}: {key} again left {rows_differing(plain, back)} rows unlike the plain picture")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def level(path, seconds=0.2):
    """The RMS of the last seconds of S16 stereo at 44.1 kHz in path."""
    want = int(44100 * seconds) * 4
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell() // 4 * 4
            if size < want:
                return 0.0
            f.seek(size - want)
            data = f.read(want)
    except OSError:
        return 0.0
    samples = memoryview(data).cast("h")
    return (sum(v * v for v in samples) / len(samples)) ** 0.5


def volume(display):
    """The host volume keys on what the player hears: the guest's sine
    through SDL's disk driver (real-time paced) at half its level after
    ten presses of keypad minus, whole again after ten of keypad plus."""
    work = tempfile.mkdtemp(prefix="tw_frame_volume_")
    out = os.path.join(work, "out.raw")
    g, w = start(display, work, "tarnwheel frame volume", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out},
                 disc=os.path.join(DISCS, "dbg_audio_disc.cue"), result="tty: dbg_audio: keyed")
    if not g:
        return
    try:
        full = []
        # The sine has reached the file and holds its level.
        if not g.wait_for(lambda: not full.append(level(out)) and full[-1] > 500 and len(full) > 10 and
                          abs(full[-1] - full[-10]) < full[-1] * 0.05, 20):
            fail(f"volume: no steady sound before the keys: {full[-3:]}")
            return
        base = full[-1]
        plain = grab(g, w)
        h, cols = plain[1], plain[0] * 3

        def right_rows(shot):
            """Rows changed at the right of the picture halfway down, where
            the bar is drawn."""
            return sum(1 for ra, rb in zip(plain[2][h // 4:h * 3 // 4], shot[2][h // 4:h * 3 // 4])
                       if ra[cols * 3 // 4:] != rb[cols * 3 // 4:])

        for key, want in (("KP_Subtract", 0.5), ("KP_Add", 1.0)):
            for _ in range(10):
                g.xdotool("key", key)
            if key == "KP_Subtract":
                # The bar shows for two seconds from the last press handled.
                bar = grab_until(g, w, lambda shot: right_rows(shot) >= 8, 5)
                right = right_rows(bar)
                left = sum(1 for ra, rb in zip(plain[2], bar[2]) if ra[:cols // 2] != rb[:cols // 2])
                print(f"volume: the bar changed {right} of the middle {h // 2} rows at the right, {left} at the left")
                if right < 8 or left:
                    fail(f"volume: no volume bar at the right of the picture ({right} rows changed there, "
                         f"{left} at the left)")
            now = []
            if not g.wait_for(lambda: not now.append(level(out) / base) and abs(now[-1] - want) < 0.02, 15):
                fail(f"volume: ten presses of {key} left the sound at x{now[-1]:.2f} of its level, want x{want}")
                return
            print(f"volume: ten presses of {key}: the sound at x{now[-1]:.2f} of its level")
    finally:
        g.stop()
        shutil.rmtree(work, True)


def port1_replies(g):
    """What the guest read from port 1, each time it changed: (bytes
    answered, the reply bytes)."""
    out = []
    for l in list(g.err):
        m = re.match(r"tty: port_watch: (\d+)((?: [0-9a-f]{2}){8})$", l.rstrip("\n"))
        if m:
            out.append((int(m.group(1)), [int(b, 16) for b in m.group(2).split()]))
    return out


def ports(display):
    """The guest's own polls of console port 1 (port_watch): F3 switches the
    keyboard's pad to analog and back; Ctrl+F6 plugs it into port 2 and
    back, port 1 answering nothing meanwhile (all bytes ff)."""
    work = tempfile.mkdtemp(prefix="tw_frame_ports_")
    g, w = start(display, work, "tarnwheel frame ports", disc=os.path.join(DISCS, "port_watch_disc.cue"),
                 result="tty: port_watch: ")
    if not g:
        return
    try:
        def on_port1(pad_id):
            r = port1_replies(g)
            # With no device the line stays high: every byte reads ff.
            return bool(r) and (r[-1][1] == [0xFF] * 8 if pad_id is None else r[-1][0] >= 3 and r[-1][1][0] == pad_id)

        if not g.wait_for(lambda: on_port1(0x41), 10):
            fail(f"ports: no digital pad on port 1 at the start: {port1_replies(g)[-3:]}")
            return
        steps = (("F3", "Analog mode requested", 0x73, "analog"),
                 ("F3", "Digital mode requested", 0x41, "digital"),
                 ("ctrl+F6", "Controller 1 is in console port 2", None, "nothing"),
                 ("ctrl+F6", "Controller 1 is in console port 1", 0x41, "the digital pad"))
        for key, message, pad_id, what in steps:
            said = osd_count(g, message)
            g.xdotool("key", key)
            if not g.wait_for(lambda: osd_count(g, message) == said + 1, 10):
                fail(f"ports: {key} did not say {message!r}: {osd_lines(g)}\n" + g.text())
                return
            if not g.wait_for(lambda: on_port1(pad_id), 10):
                fail(f"ports: after {key} port 1 answered {port1_replies(g)[-1:]}, not {what}")
                return
            r = port1_replies(g)[-1]
            print(f"ports: {key}: port 1 answers {r[0]} bytes, {' '.join('%02x' % b for b in r[1])}")
    finally:
        g.stop()
        shutil.rmtree(work, True)



if __name__ == "__main__":
    xvfb = Xvfb()
    try:
        {"menu": menu, "quick": quick, "turbo": turbo, "relaunch": relaunch, "rewind": rewind,
         "scanlines": scanlines, "slots": slots, "turbo_toggle": turbo_toggle, "keymap": keymap,
         "fullscreen": fullscreen, "perf": perf, "mark": mark, "menu_keys": menu_keys, "volume": volume,
         "ports": ports}[MODE](xvfb.display)
    finally:
        xvfb.close()
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)
