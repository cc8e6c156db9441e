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
  close-on-exec; a relaunch the system refuses ends the run with status 1."""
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

MODE, TARNWHEEL, DISCS = sys.argv[1:4]
DISC = os.path.join(DISCS, "gpu_scene_disc.cue")
RESULT = "tty: gpu_scene: quad 7e00 copy 7e00 fill 001f ok"
NTSC = 1000.0 / 59.94
failures = []


def fail(what):
    failures.append(what)


def game_toml(work, program_set=False):
    path = os.path.join(work, "game.toml")
    discs = f'discs = ["{DISC}"]\nprogram_discs = [1]\n' if program_set else ""
    with open(path, "w") as f:
        f.write('[game]\nname = "Host frame"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
                'text_size = "1000"\nstack_base = "801FFFF0"\n' + discs + '[durureiler]\nseeds = "seeds.txt"\n')
    return path


class Game:
    """tarnwheel in a window titled title; both pipes read as they fill."""

    def __init__(self, display, argv, env_extra, work, pass_fds=()):
        env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", **env_extra)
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


def start(display, work, title, env=None, extra=()):
    argv = [TARNWHEEL, "--no-launcher", "--disc", DISC, "--game", game_toml(work), "--window-title", title,
            "--memcard-dir", os.path.join(work, "cards"), *extra]
    g = Game(display, argv, env or {}, work)
    w = g.window(title)
    if not w or not g.wait_for(lambda: g.stderr_has(RESULT), 90) or not g.focus(w):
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
        if not g.wait_for(lambda: g.stderr_has("savestate: LOADED slot 12 ") and os.path.exists(state + ".load12"),
                          30):
            fail("quick: Shift+F5 loaded nothing\n" + g.text())
            return
        g.wait_for(lambda: False, 0.5)
        saved, loaded = dump(state + ".slot12"), dump(state + ".load12")
        for k in ("cycles", "pc", "ram", "vram"):
            if not saved.get(k) or saved.get(k) != loaded.get(k):
                fail(f"quick: {k} saved {saved.get(k)}, loaded {loaded.get(k)}")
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


xvfb = Xvfb()
try:
    {"menu": menu, "quick": quick, "turbo": turbo, "relaunch": relaunch}[MODE](xvfb.display)
finally:
    xvfb.close()
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
