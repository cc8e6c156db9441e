#!/usr/bin/env python3
"""Runs the real tarnwheel program through whole sessions.

usage: session_runs.py MODE TARNWHEEL DISC_DIR [GOLDEN_DIR [CASE]]
CASE limits headless and window to one disc ("quit": the window close).
MODE headless: every integration disc booted by tarnwheel --headless prints
  the same guest console lines as a headless run with every instruction
  through the interpreter's exact step (PSX_TEST_PLAIN_STEP) at that frame.
MODE window: under a private Xvfb with a game window, the same lines as a
  headless run, and a visible window closed through the X server
  (WM_DELETE_WINDOW, as a window manager's close button sends it) ends the
  run cleanly.
MODE refusals: starts provoked to fail leave a last-run report that
  json.loads reads and that names the refusal; a game description's disc
  speed, warm CD routes and idle skip reach the session, and so do its
  required disc digest (checked against Python's hashlib), its built-in
  BIOS permission, thread scheduler and guest cycle scale; the text image
  guard is armed with the disc's boot executable.
MODE unbootable: discs the BIOS cannot boot end the run with status 3 and
  a line saying so, headless and capturing.
MODE capture: a headless scripted capture writes the frame of each disc
  byte-identical to its golden image (tests/integration/golden), PNGs pngcheck
  accepts and a WAV that soxi reads with the figures the program printed;
  two runs give the same bytes. GOLDEN_DIR is a fifth argument.
MODE pads: under a private Xvfb, keys held through the X server's test
  extension (as xdotool holds them) reach the pads the guest reads in a
  game window; started through PATH, input.ini and keybinds.ini live beside
  the program; a FIFO in place of either does not hold the start.
MODE osd: under a private Xvfb, a message pushed in a running game window
  (PSX_TEST_OSD_MESSAGE) shows in an xwd grab of the window, converted by
  ImageMagick, pixel for pixel as the text image the overlay unit made of it
  (PSX_TEST_OSD_IMAGE) at (8, 8), and the game picture elsewhere is the one
  a run without the message shows.
MODE edges: SIGHUP ends a run as SIGTERM does; a closed standard output
  and frames over RLIMIT_FSIZE fail their writes instead of killing the
  run; no display makes a headless run that says so; --capture-size sizes
  headless frames; the hidden-OpenGL mode runs on OpenGL or ends with the
  line of the stage that failed; --launcher-disc-check answers with its verdict line,
  and a verdict that cannot be written (a full disk) fails the check."""
import ctypes
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xvfb import Xvfb  # noqa: E402

MODE, TARNWHEEL, DISCS = sys.argv[1:4]
GOLDEN = sys.argv[4] if len(sys.argv) > 4 else ""
ONLY = sys.argv[5] if len(sys.argv) > 5 else ""
BIOS = os.path.join(os.path.dirname(TARNWHEEL), "bios", "openbios.bin")

# disc, frame (the program's default seat is a keyboard pad on port 1 with
# nothing pressed)
CASES = [
    ("gpu_scene", 60),
    ("gpu_fidelity", 60),
    ("gte_cube", 100),
    ("hle_events", 120),
    ("pad_word", 60),
    ("pad_read", 60),
    ("card_save", 300),
    ("tarnwheel_demo", 120),  # the demo disc scripts/run.sh boots
]
DEMO = os.path.join(os.path.dirname(TARNWHEEL), "demo", "tarnwheel_demo_disc.cue")

failures = []


def fail(case, what):
    failures.append(f"{case}: {what}")


def tty_lines(text):
    return [l for l in text.splitlines() if l.startswith("tty: ")]


def workdir():
    d = tempfile.mkdtemp(prefix="tw_session_")
    return d


def run(argv, cwd, env=None, timeout=240):
    e = dict(os.environ)
    e.pop("PSX_HEADLESS", None)
    if env:
        e.update(env)
    return subprocess.run(argv, cwd=cwd, env=e, capture_output=True, text=True, errors="replace", timeout=timeout)


def report(cwd):
    with open(os.path.join(cwd, "psx_last_run_report.json"), encoding="utf-8") as f:
        return json.loads(f.read())


def compare_with_reference(headless, env=None):
    """headless: against the exact step; window: against a headless run."""
    for name, frame in CASES:
        if ONLY and name != ONLY:
            continue
        disc = DEMO if name == "tarnwheel_demo" else os.path.join(DISCS, f"{name}_disc.cue")
        cwd = workdir()
        ref_dir = os.path.join(cwd, "reference")
        os.makedirs(ref_dir)
        ref_env = {"PSX_TEST_PLAIN_STEP": "1"} if headless else {}
        r = run([TARNWHEEL, "--no-launcher", "--headless", "--disc", disc, "--exit-at-frame", str(frame),
                 "--memcard-dir", os.path.join(ref_dir, "cards")], ref_dir, ref_env)
        if r.returncode != 0:
            fail(name, f"reference run failed ({r.returncode}): {r.stderr[-2000:]}")
            continue
        if headless and "test switch PSX_TEST_PLAIN_STEP" not in r.stdout:
            fail(name, f"the reference run did not take the exact step:\n{r.stdout}")
        mode = ["--headless"] if headless else []
        t = run([TARNWHEEL, "--no-launcher", *mode, "--disc", disc, "--exit-at-frame", str(frame),
                 "--memcard-dir", os.path.join(cwd, "cards_t")], cwd, env)
        if t.returncode != 0:
            fail(name, f"tarnwheel exit {t.returncode}:\n{t.stdout[-2000:]}\n{t.stderr[-3000:]}")
            continue
        want, got = tty_lines(r.stderr), tty_lines(t.stderr)
        tag = "demo" if name == "tarnwheel_demo" else name
        if not any(l.startswith(f"tty: {tag}: ") for l in want):
            fail(name, "the reference printed none of the program's console lines:\n" + "\n".join(want))
        if got != want:
            fail(name, "console differs:\nreference:\n" + "\n".join(want) + "\ntarnwheel:\n" + "\n".join(got))
        for line in ["tarnwheel runtime: executing from PC=0xBFC00000",
                     "tarnwheel runtime: execution completed, PC=0x"]:
            if line not in t.stdout:
                fail(name, f"stdout lacks {line!r}:\n{t.stdout}")
        # The slice counters follow; slicing is off unless asked for.
        m = re.search(r"tarnwheel runtime: execution completed, PC=0x[0-9A-F]{8}\n"
                      r"tarnwheel runtime: \[slice diag\] slice_fired=(\d+) slice_irq_taken=(\d+) dirty_insns=(\d+) "
                      r"exit_pc=0x[0-9A-F]{8} reason=\d+ iter=\d+ dispatchable=\d+ dirty=\d+ in_text=\d+ want=\d+\n",
                      t.stdout)
        if not m or m.group(1) != "0" or m.group(2) != "0":
            fail(name, f"no slice line after the completion line, or slices without slicing:\n{t.stdout}")
        if headless and "tarnwheel: headless frontend enabled" not in t.stdout:
            fail(name, "no headless line")
        rep = report(cwd)
        if rep.get("start_refused") is not None or rep.get("exit_code") != 0 \
                or rep.get("exit_origin") != "capture-complete":
            fail(name, f"report: refused {rep.get('start_refused')} exit {rep.get('exit_code')} "
                       f"origin {rep.get('exit_origin')}")
        # The exit trace is JSON too, with the stack words around sp.
        with open(os.path.join(cwd, "psx_cps_exit_trace.json"), encoding="utf-8") as f:
            trace = json.loads(f.read())
        if len(trace.get("stack", [])) != 40 or not trace.get("final_pc", "").startswith("0x"):
            fail(name, f"exit trace: {trace}")
        shutil.rmtree(cwd, True)


class X11:
    """The few Xlib calls a window manager's close button needs."""

    # Errors are ignored, not fatal: a window can go between the tree walk
    # and the next call on it (BadWindow), and one not mapped yet refuses
    # the focus (BadMatch); both are tried again.
    _ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler(ctypes.cast(X11._ignore, ctypes.c_void_p))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)

    def find(self, title, window=None):
        x = self.x
        window = window or x.XDefaultRootWindow(self.dpy)
        name = ctypes.c_char_p()
        if x.XFetchName(self.dpy, window, ctypes.byref(name)) and name.value:
            found = name.value.decode(errors="replace") == title
            x.XFree(name)
            if found:
                return window
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                            ctypes.byref(n)):
            return 0
        children = [kids[i] for i in range(n.value)]
        if kids:
            x.XFree(kids)
        for c in children:
            w = self.find(title, c)
            if w:
                return w
        return 0

    def close_window(self, window):
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

        class XEvent(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.dpy)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


class Keyboard:
    """Input focus and key presses through the X server (XTEST), as a window
    manager and a real keyboard give them."""

    def __init__(self, x11):
        x = x11.x
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x, self.dpy = x, x11.dpy

    def focus(self, window, seconds):
        got, revert = ctypes.c_ulong(), ctypes.c_int()
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.x.XSetInputFocus(self.dpy, window, 2, 0)  # RevertToParent, CurrentTime
            self.x.XSync(self.dpy, 0)
            self.x.XGetInputFocus(self.dpy, ctypes.byref(got), ctypes.byref(revert))
            if got.value == window:
                return True
            time.sleep(0.005)
        return False

    def keys(self, names, down):
        for n in names:
            code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(n.encode()))
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.x.XSync(self.dpy, 0)


def window_quit(display):
    title = "tarnwheel quit test"
    cwd = workdir()
    disc = os.path.join(DISCS, "gpu_scene_disc.cue")
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    env.pop("PSX_HEADLESS", None)
    p = subprocess.Popen([TARNWHEEL, "--no-launcher", "--disc", disc, "--window-title", title, "--memcard-dir",
                          os.path.join(cwd, "cards")], cwd=cwd, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, errors="replace", bufsize=1)
    # Both pipes are read as the program writes, so it never blocks on them.
    out_lines, err_lines = [], []
    readers = [threading.Thread(target=lambda f=f, acc=acc: acc.extend(iter(f.readline, "")), daemon=True)
               for f, acc in ((p.stdout, out_lines), (p.stderr, err_lines))]
    for t in readers:
        t.start()
    result = "tty: gpu_scene: quad 7e00 copy 7e00 fill 001f ok\n"
    x = X11(display)
    window, deadline = 0, time.time() + 90
    while time.time() < deadline and p.poll() is None and not (window and result in err_lines):
        time.sleep(0.2)
        window = window or x.find(title)
    if not window or result not in err_lines:
        p.kill()
        p.wait()
        x.close()
        fail("window quit", f"no window titled {title!r} with the guest's result:\n{''.join(err_lines)}")
        return
    x.close_window(window)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        x.close()
        fail("window quit", "still running 60 s after the close request")
        return
    for t in readers:
        t.join(10)
    out, err = "".join(out_lines), "".join(err_lines)
    x.close()
    if p.returncode != 0:
        fail("window quit", f"exit {p.returncode}:\n{out}\n{err}")
    if "tarnwheel runtime: execution completed" not in out:
        fail("window quit", f"the run did not end through the scheduler:\n{out}")
    rep = report(cwd)
    if rep.get("exit_code") != 0 or rep.get("start_refused") is not None or rep.get("reason") != "atexit":
        fail("window quit", f"report {rep.get('reason')} exit {rep.get('exit_code')}")
    shutil.rmtree(cwd, True)


def parse_ppm(data):
    """(width, height, rgb bytes) of a binary PPM, comments allowed."""
    fields, pos = [], 2
    if data[:2] != b"P6":
        raise ValueError("not a binary PPM")
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    w, h, depth = fields
    rgb = data[pos + 1:pos + 1 + w * h * 3]
    if depth != 255 or len(rgb) != w * h * 3:
        raise ValueError(f"PPM {w}x{h} depth {depth} with {len(rgb)} bytes")
    return w, h, rgb


def grab_window(display, env_extra, wait_for, title):
    """Runs gpu_scene in a window until every line of wait_for is on its
    stderr, waits a moment for the next presents, and grabs the window
    with xwd through ImageMagick: (width, height, rgb) or None."""
    cwd = workdir()
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", **env_extra)
    env.pop("PSX_HEADLESS", None)
    p = subprocess.Popen([TARNWHEEL, "--no-launcher", "--disc", os.path.join(DISCS, "gpu_scene_disc.cue"),
                          "--window-title", title, "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace", bufsize=1)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(iter(p.stderr.readline, "")), daemon=True)
    reader.start()
    x = X11(display)
    window, deadline, grabbed = 0, time.time() + 90, None
    try:
        while time.time() < deadline and p.poll() is None:
            window = window or x.find(title)
            if window and all(any(w in l for l in lines) for w in wait_for):
                break
            time.sleep(0.1)
        if window and p.poll() is None and all(any(w in l for l in lines) for w in wait_for):
            time.sleep(1.0)
            xwd = subprocess.run(["xwd", "-silent", "-display", display, "-id", str(window)], capture_output=True,
                                 timeout=60)
            ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd.stdout, capture_output=True, timeout=60)
            if xwd.returncode == 0 and ppm.returncode == 0:
                grabbed = parse_ppm(ppm.stdout)
            else:
                fail("osd", f"grab failed: {xwd.stderr[-500:]} {ppm.stderr[-500:]}")
        else:
            fail("osd", f"window {window}, exit {p.poll()}, waiting for {wait_for}:\n" + "".join(lines)[-3000:])
        if window:
            x.close_window(window)
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    finally:
        x.close()
        reader.join(10)
        shutil.rmtree(cwd, True)
    return grabbed


def osd_window(display):
    work = workdir()
    image = os.path.join(work, "osd.ppm")
    text = "Tarnwheel: a message over the game picture"
    scene = "tty: gpu_scene: quad 7e00 copy 7e00 fill 001f ok"
    plain = grab_window(display, {}, [scene], "tarnwheel osd plain")
    shown = grab_window(display, {"PSX_TEST_OSD_MESSAGE": f"90@600000:{text}", "PSX_TEST_OSD_IMAGE": image},
                        [scene, f"tarnwheel: osd: {text}"], "tarnwheel osd message")
    if not plain or not shown:
        shutil.rmtree(work, True)
        return
    try:
        with open(image, "rb") as f:
            iw, ih, irgb = parse_ppm(f.read())
    except (OSError, ValueError) as e:
        fail("osd", f"no text image from the unit: {e}")
        shutil.rmtree(work, True)
        return
    shutil.rmtree(work, True)
    # A heading and one line of the rest: two lines, 44 high, 31 characters
    # wide, dark grey behind white.
    if (iw, ih) != (31 * 16 + 8, 44) or irgb[:3] != bytes([0x20, 0x20, 0x20]) or bytes([255] * 3) not in irgb:
        fail("osd", f"text image {iw}x{ih} starting {irgb[:3].hex()}")
    (pw, ph, prgb), (sw, sh, srgb) = plain, shown
    if (pw, ph) != (640, 480) or (sw, sh) != (640, 480):
        fail("osd", f"windows {pw}x{ph} and {sw}x{sh}, not 640x480")
        return
    ox, oy = 8, 8
    inside = bad_inside = bad_outside = 0
    first = None
    for y in range(sh):
        for x in range(sw):
            at = 3 * (y * sw + x)
            got = srgb[at:at + 3]
            if ox <= x < ox + iw and oy <= y < oy + ih:
                inside += 1
                j = 3 * ((y - oy) * iw + (x - ox))
                want = irgb[j:j + 3]
            else:
                want = prgb[at:at + 3]
            if got != want:
                if ox <= x < ox + iw and oy <= y < oy + ih:
                    bad_inside += 1
                else:
                    bad_outside += 1
                first = first or (x, y, got.hex(), want.hex())
    if bad_inside or bad_outside:
        fail("osd", f"{bad_inside} of {inside} message pixels and {bad_outside} picture pixels differ; "
                    f"first at {first}")
    # The message covers part of the picture that has something else there.
    if all(prgb[3 * (y * pw + x):3 * (y * pw + x) + 3] == srgb[3 * (y * sw + x):3 * (y * sw + x) + 3]
           for y in range(oy, oy + ih) for x in range(ox, ox + iw)):
        fail("osd", "the window with the message looks as the one without")


def held_keys_once(display):
    """One windowed run of pad_read with X and Return held from the moment
    the window has focus: None when the keys may have come too late to
    tell, [] after a failure already recorded, else the guest's console
    lines."""
    title = "tarnwheel pad test"
    cwd = workdir()
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    env.pop("PSX_HEADLESS", None)
    p = subprocess.Popen([TARNWHEEL, "--no-launcher", "--disc", os.path.join(DISCS, "pad_read_disc.cue"),
                          "--window-title", title, "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace", bufsize=1)
    lines = []  # (time read, line)
    reader = threading.Thread(target=lambda: lines.extend((time.time(), l) for l in iter(p.stderr.readline, "")),
                              daemon=True)
    reader.start()
    x = X11(display)
    kb = Keyboard(x)
    window, pressed, deadline = 0, 0.0, time.time() + 90
    done = "tty: pad_read: kernel and sio"
    # The window is looked up on every try (a window the program replaces
    # never takes the focus), and the keys are pressed again and again
    # without a release: a press that comes before SDL has seen the focus
    # change is lost, and X repeats only the last key pressed.
    while time.time() < deadline and p.poll() is None and not any(done in l for _, l in lines):
        window = x.find(title) or window
        if window and kb.focus(window, 0.05):
            kb.keys(["x", "Return"], True)
            pressed = pressed or time.time()
        time.sleep(0.02)
    if window:
        x.close_window(window)
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    reader.join(10)
    kb.keys(["x", "Return"], False)
    x.close()
    shutil.rmtree(cwd, True)
    if not pressed:
        what = "took the focus" if window else "appeared"
        fail("held keys", f"the game window never {what} (exit {p.returncode}):\n" + "".join(l for _, l in lines))
        return []
    read_at = [t for t, l in lines if "tty: pad_read: kernel port 1:" in l]
    if not read_at:
        fail("held keys", f"exit {p.returncode}, no pad line:\n" + "".join(l for _, l in lines))
        return []
    # The guest reads its pads over four VBlanks before it prints; keys that
    # came less than a few frames before the line prove nothing either way.
    if read_at[0] - pressed < 0.25:
        return None
    if p.returncode != 0:
        fail("held keys", f"exit {p.returncode}")
    return [l.strip() for _, l in lines]


def held_keys(display):
    # With the default keys cross is X and start is Return, on port 1.
    want = ["tty: pad_read: kernel port 1: id 41 buttons 4008", "tty: pad_read: sio port 1: id 41 buttons 4008",
            "tty: pad_read: kernel and sio agree"]
    for _ in range(4):
        got = held_keys_once(display)
        if got is None:
            continue
        for line in (want if got else []):
            if line not in got:
                fail("held keys", f"no {line!r}:\n" + "\n".join(got))
        return
    fail("held keys", "the keys came too late in every run")


def binding_files(display):
    """Started by name through PATH from another folder: both binding files
    are made beside the program; a FIFO in place of either is refused at
    once and the defaults play."""
    root = workdir()
    bin_dir, work = os.path.join(root, "bin"), os.path.join(root, "work")
    os.makedirs(bin_dir)
    os.makedirs(work)
    try:
        os.link(TARNWHEEL, os.path.join(bin_dir, "tarnwheel"))
    except OSError:
        shutil.copy2(TARNWHEEL, os.path.join(bin_dir, "tarnwheel"))
    env = {"DISPLAY": display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
           "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}
    argv = ["tarnwheel", "--no-launcher", "--hidden-window", "--bios", BIOS, "--disc",
            os.path.join(DISCS, "pad_read_disc.cue"), "--exit-at-frame", "5", "--memcard-dir",
            os.path.join(work, "cards")]

    def start(case):
        try:
            r = run(argv, work, env, timeout=60)
        except subprocess.TimeoutExpired:
            fail(case, "the start hung")
            return None
        if r.returncode != 0:
            fail(case, f"exit {r.returncode}:\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
        return r

    start("started through PATH")
    for name in ("input.ini", "keybinds.ini"):
        if not os.path.isfile(os.path.join(bin_dir, name)):
            fail("started through PATH", f"no {name} beside the program: {os.listdir(bin_dir)}")
        if os.path.exists(os.path.join(work, name)):
            fail("started through PATH", f"{name} written in the working folder")
    for name, tag, rest in (("input.ini", "input.ini", "using the default mapping"),
                            ("keybinds.ini", "keybinds", "using the default keys")):
        path = os.path.join(bin_dir, name)
        if os.path.lexists(path):
            os.remove(path)
        os.mkfifo(path)
        r = start(f"FIFO as {name}")
        line = f"tarnwheel: {tag}: {path} is not a regular file (a FIFO); {rest}"
        if r is not None and line not in r.stderr.splitlines():
            fail(f"FIFO as {name}", f"stderr lacks {line!r}:\n{r.stderr[-2000:]}")
        if not stat.S_ISFIFO(os.lstat(path).st_mode):
            fail(f"FIFO as {name}", "the FIFO was replaced")
        os.remove(path)
    shutil.rmtree(root, True)


def refusals():
    gpu_scene = os.path.join(DISCS, "gpu_scene_disc.cue")
    # A program folder without the built-in BIOS beside the program.
    bare = workdir()
    os.makedirs(os.path.join(bare, "bin"))
    lone = os.path.join(bare, "bin", "tarnwheel")
    try:
        os.link(TARNWHEEL, lone)
    except OSError:
        shutil.copy2(TARNWHEEL, lone)
    junk = os.path.join(bare, "junk.bin")
    with open(junk, "wb") as f:
        f.write(bytes(range(256)) * 64)
    # A cue sheet whose data file is not there.
    broken_cue = os.path.join(bare, "broken.cue")
    with open(broken_cue, "w") as f:
        f.write('FILE "gone.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    cases = [
        ("no BIOS", [lone, "--no-launcher", "--headless", "--disc", gpu_scene], {},
         "no_bios", "tarnwheel: no BIOS selected; exiting."),
        ("BIOS of the wrong size", [TARNWHEEL, "--no-launcher", "--headless", "--bios", junk, "--disc", gpu_scene],
         {}, "no_bios", "tarnwheel: start refused (no_bios)"),
        ("cue sheet without its data", [TARNWHEEL, "--no-launcher", "--headless", "--disc", broken_cue], {},
         "disc_not_mounted", "tarnwheel: start refused (disc_not_mounted)"),
        ("missing disc", [TARNWHEEL, "--no-launcher", "--headless", "--disc", os.path.join(bare, "none.cue")], {},
         "no_disc", "tarnwheel: no disc image selected; exiting."),
        # SDL's own driver variable naming a driver that does not exist.
        ("video start", [TARNWHEEL, "--no-launcher", "--disc", gpu_scene], {"SDL_VIDEODRIVER": "no-such-driver"},
         "video_init", "SDL_Init failed: "),
    ]
    for name, argv, env, kind, line in cases:
        cwd = workdir()
        # A frame limit, so a start that is not refused still ends.
        argv = argv + ["--memcard-dir", os.path.join(cwd, "cards"), "--exit-at-frame", "30"]
        r = run(argv, cwd, env, timeout=120)
        if r.returncode != 1:
            fail(name, f"exit {r.returncode}, not 1:\n{r.stdout}\n{r.stderr}")
        if line not in r.stderr:
            fail(name, f"stderr lacks {line!r}:\n{r.stderr}")
        if f"tarnwheel: start refused ({kind})" not in r.stderr:
            fail(name, f"no refusal line for {kind}:\n{r.stderr}")
        if "executing from PC" in r.stdout:
            fail(name, "the guest ran")
        rep = report(cwd)
        refused = rep.get("start_refused") or {}
        if refused.get("kind") != kind or not refused.get("title"):
            fail(name, f"report names {refused}, not {kind}")
        if rep.get("exit_origin") != "start_refused" or rep.get("exit_code") != 1:
            fail(name, f"report exit {rep.get('exit_code')} origin {rep.get('exit_origin')}")
        shutil.rmtree(cwd, True)
    shutil.rmtree(bare, True)

    # A fatal halt after the run: headless, nobody can attach, so the
    # process ends (exit 1) after the trace and the report are written.
    cwd = workdir()
    r = run([TARNWHEEL, "--no-launcher", "--headless", "--disc", gpu_scene, "--exit-at-frame", "10", "--memcard-dir",
             os.path.join(cwd, "cards")], cwd, {"PSX_EXIT_HALT": "1"}, timeout=120)
    halt = "top-level dispatch returned PC=0 (abnormal boot exit — inspect live)"
    if r.returncode != 1 or f"tarnwheel: fatal: {halt}" not in r.stderr:
        fail("fatal halt", f"exit {r.returncode}:\n{r.stderr[-2000:]}")
    if report(cwd).get("reason") != halt:
        fail("fatal halt", f"report reason {report(cwd).get('reason')!r}")
    if not os.path.exists(os.path.join(cwd, "psx_cps_exit_trace.json")):
        fail("fatal halt", "no exit trace before the halt")
    shutil.rmtree(cwd, True)


def described_start():
    """A game description's disc speed, instant rate, warm CD routes and idle
    skip reach the session: each announces itself on stdout."""
    cwd = workdir()
    game = os.path.join(cwd, "game.toml")
    with open(game, "w") as f:
        f.write('[game]\nname = "Speed"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
                'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n'
                '[runtime]\ndisc_speed = "2x"\ninstant_max_per_frame = 8\n'
                '[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [101, 102]\ninstant_max_per_frame = 4\n')
    r = run([TARNWHEEL, "--no-launcher", "--headless", "--game", game, "--disc",
             os.path.join(DISCS, "gpu_scene_disc.cue"), "--exit-at-frame", "5", "--memcard-dir",
             os.path.join(cwd, "cards")], cwd, {"PSX_IDLE_SKIP": "1"}, timeout=240)
    if r.returncode != 0:
        fail("described start", f"exit {r.returncode}:\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
    for line in ["tarnwheel: idle_skip enabled (environment override)",
                 "tarnwheel: warm CD route armed at LBA 100 (2 entries, 4 sectors/frame)",
                 "tarnwheel: disc speed divisor=2 (applied post-BIOS, instant budget 8/frame)"]:
        if line not in r.stdout.splitlines():
            fail("described start", f"stdout lacks {line!r}:\n{r.stdout}")
    shutil.rmtree(cwd, True)


def described_values():
    """Values of the game description that decide whether and how the
    session starts, each seen in the real program's output."""
    cue = os.path.join(DISCS, "gpu_scene_disc.cue")
    with open(os.path.join(DISCS, "gpu_scene_disc.bin"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    zeros = "0" * 64
    scale_line = ("[timing] guest_cycle_scale %d (instructions charge 1/%d of their guest cycles; "
                  "VBlank/timers/CD/SPU/DMA unchanged)")
    # The disc's boot executable without its 2048-byte header.
    text_end = 0x80010000 + os.path.getsize(os.path.join(DISCS, "gpu_scene.exe")) - 2048
    guard = "tarnwheel: text image guard armed (0x80010000..0x%08X, disc PSX.EXE)" % text_end
    unsupported = ("tarnwheel: Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                   "Disc SHA-256: " + digest)
    # name, [game] lines, further tables, environment, exit code, stderr
    # lines, stdout lines, lines in neither
    cases = [
        ("another disc than the required one", f'required_disc_sha256 = ["{zeros}"]\n', "", {}, 1,
         [unsupported], [], []),
        ("the required disc", f'required_disc_sha256 = ["{zeros}", "{digest.upper()}"]\n', "", {}, 0,
         [], ["tarnwheel runtime: executing from PC=0xBFC00000"], [unsupported]),
        ("built-in BIOS not allowed", "", "[runtime]\nopenbios = false\n", {}, 1,
         ["tarnwheel: no BIOS selected; exiting.", "tarnwheel: start refused (no_bios)"], [], []),
        ("threads on host fibers", "", "[runtime]\nhle_scheduler = false\n", {}, 0, [],
         ["tarnwheel: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)"], []),
        ("guest cycle scale", "", "[timing]\nguest_cycle_scale = 2\n", {}, 0, [scale_line % (2, 2)],
         ["tarnwheel: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)"], []),
        ("guest cycle scale from the environment", "", "", {"PSX_GUEST_CYCLE_SCALE": "3"}, 0,
         [scale_line % (3, 3)], [guard], []),
    ]
    for name, game_lines, tables, env, code, err_lines, out_lines, absent in cases:
        cwd = workdir()
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write('[game]\nname = "Values"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
                    'text_size = "1000"\nstack_base = "801FFFF0"\n' + game_lines +
                    '[durureiler]\nseeds = "seeds.txt"\n' + tables)
        r = run([TARNWHEEL, "--no-launcher", "--headless", "--game", game, "--disc", cue, "--exit-at-frame", "5",
                 "--memcard-dir", os.path.join(cwd, "cards")],
                cwd, env, timeout=120)
        if r.returncode != code:
            fail(name, f"exit {r.returncode}, not {code}:\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
        for line in err_lines:
            if line not in r.stderr.splitlines():
                fail(name, f"stderr lacks {line!r}:\n{r.stderr[-3000:]}")
        for line in out_lines:
            if line not in r.stdout.splitlines():
                fail(name, f"stdout lacks {line!r}:\n{r.stdout[-3000:]}")
        for line in absent:
            if line in r.stdout.splitlines() + r.stderr.splitlines():
                fail(name, f"{line!r} was printed")
        if code and "executing from PC" in r.stdout:
            fail(name, "the guest ran")
        shutil.rmtree(cwd, True)


# disc, the frame of the golden image (counted as the integration tests do,
# see capture_run), input script (the held pads of integration.pad_read:
# cross+start on port 1, triangle+select on port 2)
CAPTURES = [
    ("gpu_scene", 60, ""),
    ("gpu_fidelity", 60, ""),
    ("gte_cube", 100, ""),
    ("pad_read", 60, "0 cross start\n0 2: triangle select\n"),
]


def developer_pad():
    """Developer input is a pad on port 1 at boot, even when the game puts
    no controller there; it never stands on port 2."""
    cue = os.path.join(DISCS, "pad_read_disc.cue")
    # environment, port 1 line, port 2 line
    cases = [
        ({}, "no pad", "no pad"),
        ({"PSX_DEV_INPUT": "1"}, "id 41 buttons 0000", "no pad"),
        ({"PSX_DEV_INPUT": "off"}, "no pad", "no pad"),
    ]
    for env, port1, port2 in cases:
        name = f"developer pad {env}"
        cwd = workdir()
        game = os.path.join(cwd, "game.toml")
        with open(game, "w") as f:
            f.write('[game]\nname = "Pads"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
                    'text_size = "1000"\nstack_base = "801FFFF0"\n[controller]\np1_device = "none"\n'
                    'p2_device = "none"\n[durureiler]\nseeds = "seeds.txt"\n')
        r = run([TARNWHEEL, "--no-launcher", "--headless", "--game", game, "--disc", cue, "--exit-at-frame", "60",
                 "--memcard-dir", os.path.join(cwd, "cards")], cwd, dict(env, SDL_AUDIODRIVER="dummy"), timeout=120)
        if r.returncode != 0:
            fail(name, f"exit {r.returncode}:\n{r.stderr[-2000:]}")
            continue
        lines = tty_lines(r.stdout + "\n" + r.stderr)
        for port, want in ((1, port1), (2, port2)):
            for source in ("kernel", "sio"):
                line = f"tty: pad_read: {source} port {port}: {want}"
                if not any(l.startswith(line) for l in lines):
                    fail(name, f"no line {line!r} in {lines}")
        shutil.rmtree(cwd, True)


def capture_run(name, frame, script, cwd, out):
    disc = os.path.join(DISCS, f"{name}_disc.cue")
    # The golden images name a picture by the VBlanks before it (1 for the
    # first), the capture counts frames from 0: golden frame N is frame N-1.
    argv = [TARNWHEEL, "--no-launcher", "--headless", "--disc", disc, "--capture-out", out, "--capture-format",
            "png", "--capture-from", str(frame - 3), "--exit-at-frame", str(frame - 1), "--capture-wav",
            os.path.join(out, "audio.wav"), "--memcard-dir", os.path.join(cwd, "cards")]
    if script:
        path = os.path.join(cwd, "pads.txt")
        with open(path, "w") as f:
            f.write(script)
        argv += ["--input-script", path]
    return run(argv, cwd)


def captures():
    for name, frame, script in CAPTURES:
        cwd = workdir()
        outs = []
        for k in range(2):
            out = os.path.join(cwd, f"run{k}")
            r = capture_run(name, frame, script, cwd, out)
            if r.returncode != 0:
                fail(name, f"exit {r.returncode}:\n{r.stdout}\n{r.stderr[-3000:]}")
                break
            outs.append((out, r))
        if len(outs) < 2:
            continue
        (out, r), (out2, _) = outs
        want = [f"frame_{f:06d}.png" for f in range(frame - 3, frame)] + ["audio.wav"]
        got = sorted(os.listdir(out))
        if got != sorted(want):
            fail(name, f"files {got}, not {want}")
            continue
        with open(os.path.join(out, f"frame_{frame - 1:06d}.png"), "rb") as f, \
                open(os.path.join(GOLDEN, f"{name}.png"), "rb") as g:
            if f.read() != g.read():
                fail(name, f"frame {frame - 1} differs from golden/{name}.png")
        for png in want[:-1]:
            c = subprocess.run(["pngcheck", "-q", os.path.join(out, png)], capture_output=True, text=True)
            if c.returncode != 0:
                fail(name, f"pngcheck refuses {png}: {c.stdout}{c.stderr}")
        done = [l for l in r.stdout.splitlines() if l.startswith("tarnwheel capture: done ")]
        samples = done[0].split("audio_samples=")[1].split()[0] if done else "?"
        if done and not done[0].startswith("tarnwheel capture: done frames_written=3 "):
            fail(name, done[0])
        info = {}
        for key, opt in (("rate", "-r"), ("channels", "-c"), ("samples", "-s")):
            c = subprocess.run(["soxi", opt, os.path.join(out, "audio.wav")], capture_output=True, text=True)
            info[key] = c.stdout.strip()
        if info != {"rate": "44100", "channels": "2", "samples": samples} or samples in ("?", "0"):
            fail(name, f"soxi reads {info}; the program printed {done}")
        for f in want:
            with open(os.path.join(out, f), "rb") as a, open(os.path.join(out2, f), "rb") as b:
                if a.read() != b.read():
                    fail(name, f"two runs differ in {f}")
        shutil.rmtree(cwd, True)


def unbootable():
    """Discs the BIOS cannot boot end a headless or capture run at once, with
    the reason on stderr and status 3, not at the frame limit."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
    import mkdisc
    work = workdir()

    def cnf(stack="801FFFF0"):
        return f"BOOT = cdrom:\\GAME.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = {stack}\r\n".encode()

    def header(t_addr, t_size, text_bytes):
        h = b"PS-X EXE" + bytes(8) + (0x80010000).to_bytes(4, "little") + bytes(4) + \
            t_addr.to_bytes(4, "little") + t_size.to_bytes(4, "little")
        return h + bytes(2048 - len(h)) + bytes(text_bytes)

    garbage = bytes((i * 131 + 7) % 251 for i in range(8192))
    # Each boot file is there and longer than a header (a disc without one is
    # refused before the start): the BIOS itself finds it unusable.
    discs = [
        ("no SYSTEM.CNF, PSX.EXE garbage", {"PSX.EXE": garbage}),
        ("boot file garbage", {"SYSTEM.CNF": cnf(), "GAME.EXE": garbage}),
        ("text outside RAM", {"SYSTEM.CNF": cnf(), "GAME.EXE": header(0, 2048, 2048)}),
        ("text longer than the file", {"SYSTEM.CNF": cnf(), "GAME.EXE": header(0x80010000, 0x10000, 2048)}),
        ("stack outside user RAM", {"SYSTEM.CNF": cnf("00001000"), "GAME.EXE": header(0x80010000, 2048, 2048)}),
    ]
    line = "tarnwheel: the BIOS found nothing it can boot on this disc; ending the run"
    for k, (name, files) in enumerate(discs):
        d = os.path.join(work, f"disc{k}")
        os.makedirs(d)
        grafts = []
        for fname, data in files.items():
            with open(os.path.join(d, fname), "wb") as f:
                f.write(data)
            grafts.append(f"{fname}={os.path.join(d, fname)}")
        iso_path = os.path.join(d, "disc.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-iso-level", "1", "--norock", "-V", "NOBOOT", "-sysid",
                        "PLAYSTATION", "-graft-points", "-o", iso_path, *grafts], check=True, capture_output=True)
        with open(iso_path, "rb") as f:
            iso = f.read()
        cue = os.path.join(d, "disc.cue")
        mkdisc.write_cue_bin(iso, None, cue)
        for how, extra in (("headless", []), ("capture", ["--capture-out", os.path.join(d, "frames")])):
            cwd = os.path.join(d, how)
            os.makedirs(cwd)
            case = f"{name} ({how})"
            # The BIOS gives up within a few frames, long before the limit.
            r = run([TARNWHEEL, "--no-launcher", "--headless", "--disc", cue, "--exit-at-frame", "600",
                     "--memcard-dir", os.path.join(cwd, "cards"), *extra], cwd, timeout=120)
            if r.returncode != 3:
                fail(case, f"exit {r.returncode}, not 3:\n{r.stdout[-2000:]}\n{r.stderr[-3000:]}")
            errs = r.stderr.splitlines()
            if line not in errs:
                fail(case, f"stderr lacks {line!r}:\n{r.stderr[-3000:]}")
            if "tty: openbios: no executable to boot on this disc; waiting for another disc" not in errs:
                fail(case, f"the BIOS did not say why:\n{r.stderr[-3000:]}")
            rep = report(cwd)
            if rep.get("exit_origin") != "boot-failed" or rep.get("exit_code") != 3 or rep.get("frame", 600) >= 600:
                fail(case, f"report exit {rep.get('exit_code')} origin {rep.get('exit_origin')} "
                           f"frame {rep.get('frame')}")
    shutil.rmtree(work, True)


def read_ppm(path):
    with open(path, "rb") as f:
        magic, size, depth, rgb = f.read().split(b"\n", 3)
    w, h = map(int, size.split())
    return w, h, rgb


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def report_if_any(cwd):
    try:
        return report(cwd)
    except (OSError, ValueError) as e:
        return {"missing": str(e)}


def edges():
    gpu_scene = os.path.join(DISCS, "gpu_scene_disc.cue")
    base = [TARNWHEEL, "--no-launcher", "--headless", "--disc", gpu_scene]

    # SIGHUP (the terminal closed) ends the run as SIGTERM does: the report
    # names the signal, the process ends by it.
    for sig, name in ((signal.SIGTERM, "sigterm"), (signal.SIGHUP, "sighup")):
        cwd = workdir()
        e = dict(os.environ)
        e.pop("PSX_HEADLESS", None)
        p = subprocess.Popen(base + ["--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=e,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
        started = False
        for line in p.stdout:
            if line.startswith("tarnwheel runtime: executing from PC="):
                started = True
                break
        if started:
            time.sleep(0.5)
            p.send_signal(sig)
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            fail(name, "still running 60 s after the signal")
            continue
        p.stdout.close()
        if not started or p.returncode != -sig:
            fail(name, f"started {started}, status {p.returncode}, not killed by {sig}")
        rep = report_if_any(cwd)
        want = {"reason": f"signal_{int(sig)}", "exit_origin": f"signal_{name}", "exit_code": 128 + int(sig)}
        got = {k: rep.get(k) for k in want}
        if got != want:
            fail(name, f"report {got}, want {want}")
        shutil.rmtree(cwd, True)

    # Standard output is a pipe nobody reads any more: its writes fail, the
    # run goes on to its end and says so in its status and report.
    cwd = workdir()
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run(base + ["--exit-at-frame", "20", "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd,
                       stdout=w, stderr=subprocess.DEVNULL, timeout=120)
    os.close(w)
    rep = report_if_any(cwd)
    if p.returncode != 0 or rep.get("exit_code") != 0 or rep.get("exit_origin") != "capture-complete":
        fail("closed stdout", f"status {p.returncode}, report exit {rep.get('exit_code')} "
                              f"origin {rep.get('exit_origin')}")
    shutil.rmtree(cwd, True)

    # Frames over the file size limit: the frame's write fails and the
    # capture reports it (status 2), rather than SIGXFSZ killing the run.
    cwd = workdir()
    out = os.path.join(cwd, "frames")
    limit = 100000  # below one 320x240 frame

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    r = subprocess.run(base + ["--capture-out", out, "--capture-format", "ppm", "--capture-from", "5",
                               "--exit-at-frame", "8", "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd,
                       capture_output=True, text=True, errors="replace", timeout=120, preexec_fn=small_files)
    if r.returncode != 2 or f"tarnwheel capture: cannot write '{out}/frame_000005.ppm'" not in r.stderr:
        fail("file size limit", f"status {r.returncode}:\n{r.stderr[-2000:]}")
    shutil.rmtree(cwd, True)

    # The hidden-OpenGL mode proves the OpenGL back end on a hidden window;
    # SDL, the window or the context failing ends the run with its line
    # instead of a software picture. (Mesa refuses a 3.3 core context when
    # told it has only 3.0.)
    enabled = "tarnwheel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)"
    hidden_cases = [
        ("offscreen", {}, 0, enabled),
        ("nonexistent", {}, 1, "tarnwheel: hidden OpenGL SDL init failed: nonexistent not available"),
        ("dummy", {}, 1, "tarnwheel: hidden OpenGL window failed: "),
        ("offscreen", {"MESA_GL_VERSION_OVERRIDE": "3.0"}, 1,
         "tarnwheel: hidden OpenGL validation unavailable; refusing fallback"),
    ]
    for driver, extra, status, want in hidden_cases:
        name = f"hidden OpenGL on {driver} {extra}"
        cwd = workdir()
        e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PSX_HEADLESS")}
        e.update({"SDL_VIDEODRIVER": driver, "SDL_AUDIODRIVER": "dummy", **extra})
        r = subprocess.run([TARNWHEEL, "--no-launcher", "--headless-opengl", "--disc", gpu_scene, "--exit-at-frame",
                            "10", "--memcard-dir", os.path.join(cwd, "cards")], cwd=cwd, env=e, capture_output=True,
                           text=True, errors="replace", timeout=120)
        lines = (r.stdout if status == 0 else r.stderr).splitlines()
        said = [l for l in lines if l.startswith(want)]
        ran = "tarnwheel runtime: execution completed" in r.stdout
        if r.returncode != status or len(said) != 1 or ran != (status == 0) or \
                "tarnwheel: headless frontend enabled" in r.stdout:
            fail(name, f"status {r.returncode}, guest ran {ran}:\n{r.stdout[-1500:]}\n{r.stderr[-1500:]}")
        shutil.rmtree(cwd, True)

    # No display server and no SDL driver named: said on stderr, and the
    # run is a headless one.
    cwd = workdir()
    e = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    e.pop("PSX_HEADLESS", None)
    r = subprocess.run([TARNWHEEL, "--no-launcher", "--disc", gpu_scene, "--exit-at-frame", "10", "--memcard-dir",
                        os.path.join(cwd, "cards")], cwd=cwd, env=e, capture_output=True, text=True,
                       errors="replace", timeout=120)
    line = ("tarnwheel: no display found (DISPLAY and WAYLAND_DISPLAY are unset); running headless, with no window "
            "and no sound")
    if r.returncode != 0 or line not in r.stderr.splitlines() or \
            "tarnwheel: headless frontend enabled" not in r.stdout.splitlines():
        fail("no display", f"status {r.returncode}:\n{r.stdout[-1500:]}\n{r.stderr[-1500:]}")
    shutil.rmtree(cwd, True)

    # The scripted disc check: one verdict line on stdout, the status says
    # whether the disc would be played; no session starts.
    cwd = workdir()
    junk = os.path.join(cwd, "junk.bin")
    with open(junk, "wb") as f:
        f.write(bytes(range(256)) * 400)
    game = os.path.join(cwd, "game.toml")
    with open(game, "w") as f:
        f.write('[game]\nname = "Other"\nid = "SLUS-00001"\nexe = "T.EXE"\nload_address = "80010000"\n'
                'entry_pc = "80010000"\ntext_size = "1000"\nstack_base = "801FFFF0"\n'
                '[durureiler]\nseeds = "seeds.txt"\n')
    # A CRC to match makes the check hash the whole image on a worker: the
    # answer waits for it (a verdict while it runs would say "checking").
    with open(os.path.join(DISCS, "gpu_scene_disc.bin"), "rb") as f:
        crc = zlib.crc32(f.read())
    crc_games = {}
    for name, value in (("right", crc), ("wrong", crc ^ 1)):
        crc_games[name] = os.path.join(cwd, f"crc_{name}.toml")
        with open(crc_games[name], "w") as f:
            f.write(f'[game]\nname = "Crc"\nid = ""\ndisc_crc = "{value:08X}"\nexe = "T.EXE"\n'
                    'load_address = "80010000"\nentry_pc = "80010000"\ntext_size = "1000"\n'
                    'stack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n')
    checks = [
        ("the disc", ["--disc", gpu_scene], 0, "expected= serial= verdict=1 iso=1 handoff=0 crc_required=0 config="),
        ("its CRC", ["--game", crc_games["right"], "--disc", gpu_scene], 0,
         f"expected= serial= verdict=1 iso=1 handoff=0 crc_required=1 config={crc_games['right']}"),
        ("another CRC", ["--game", crc_games["wrong"], "--disc", gpu_scene], 1,
         f"expected= serial= verdict=2 iso=1 handoff=0 crc_required=1 config={crc_games['wrong']}"),
        ("not a disc", ["--disc", junk], 1, "expected= serial= verdict=3 iso=0 handoff=0 crc_required=0 config="),
        ("no disc", [], 1, "expected= serial= verdict=0 iso=0 handoff=0 crc_required=0 config="),
        ("another game's", ["--game", game, "--disc", gpu_scene], 1,
         f"expected=SLUS-00001 serial= verdict=3 iso=1 handoff=0 crc_required=0 config={game}"),
    ]
    for name, args, status, fields in checks:
        # A frame limit, so a run that ignores the check still ends.
        r = run([TARNWHEEL, "--headless", "--launcher-disc-check", *args, "--exit-at-frame", "5"], cwd, timeout=60)
        lines = [l for l in r.stdout.splitlines() if l.startswith("launcher-disc-check ")]
        if r.returncode != status or lines != ["launcher-disc-check " + fields]:
            fail("disc check: " + name, f"status {r.returncode}, lines {lines}")
        if "executing from PC" in r.stdout:
            fail("disc check: " + name, "the guest ran")
    # The verdict line is the answer: a playable disc whose verdict the disk
    # had no room for is no success.
    with open("/dev/full", "wb") as full:
        e = dict(os.environ)
        e.pop("PSX_HEADLESS", None)
        r = subprocess.run([TARNWHEEL, "--headless", "--launcher-disc-check", "--disc", gpu_scene, "--exit-at-frame",
                            "5"], cwd=cwd, env=e, stdout=full, stderr=subprocess.PIPE, text=True, errors="replace",
                           timeout=60)
    if r.returncode != 1 or ("tarnwheel: cannot write the answer to standard output: No space left on device"
                             not in r.stderr.splitlines()):
        fail("disc check: a full disk", f"status {r.returncode}:\n{r.stderr[-2000:]}")
    shutil.rmtree(cwd, True)

    # --capture-size in a headless run: the frames have that size, the
    # picture fitted in at 4:3 with black bars, as a window of that size.
    cwd = workdir()
    out = os.path.join(cwd, "frames")
    r = run(base + ["--capture-out", out, "--capture-size", "400x150", "--capture-format", "ppm", "--capture-from",
                    "59", "--exit-at-frame", "59", "--memcard-dir", os.path.join(cwd, "cards")], cwd)
    frame = os.path.join(out, "frame_000059.ppm")
    if r.returncode != 0 or not os.path.exists(frame):
        fail("capture size", f"status {r.returncode}:\n{r.stderr[-2000:]}")
    else:
        w, h, rgb = read_ppm(frame)
        # 150 high at 4:3 is 200 wide, from x 100 to 299.

        def lit(x0, x1):
            return sum(1 for y in range(h) for x in range(x0, x1) if any(rgb[3 * (y * w + x):3 * (y * w + x) + 3]))

        if (w, h, len(rgb)) != (400, 150, 400 * 150 * 3):
            fail("capture size", f"frame is {w}x{h} with {len(rgb)} bytes")
        elif lit(0, 100) or lit(300, 400) or not lit(100, 300):
            fail("capture size", f"bars lit {lit(0, 100)}/{lit(300, 400)}, picture lit {lit(100, 300)}")
    r = run(base + ["--capture-out", out, "--capture-size", "200x100", "--capture-from", "3", "--exit-at-frame", "3",
                    "--memcard-dir", os.path.join(cwd, "cards")], cwd)
    png = os.path.join(out, "frame_000003.png")
    if r.returncode != 0 or png_size(png) != (200, 100):
        fail("capture size png", f"status {r.returncode}, size {png_size(png) if os.path.exists(png) else None}")
    elif subprocess.run(["pngcheck", "-q", png], capture_output=True).returncode != 0:
        fail("capture size png", "pngcheck refuses it")
    shutil.rmtree(cwd, True)


if MODE == "headless":
    compare_with_reference(True)
elif MODE == "window":
    xvfb = Xvfb()
    try:
        env = {"DISPLAY": xvfb.display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy"}
        if ONLY != "quit":
            compare_with_reference(False, env)
        if not ONLY or ONLY == "quit":
            window_quit(xvfb.display)
    finally:
        xvfb.close()
elif MODE == "refusals":
    refusals()
    described_start()
    described_values()
elif MODE == "capture":
    captures()
elif MODE == "pads":
    xvfb = Xvfb()
    try:
        held_keys(xvfb.display)
        binding_files(xvfb.display)
    finally:
        xvfb.close()
elif MODE == "osd":
    xvfb = Xvfb()
    try:
        osd_window(xvfb.display)
    finally:
        xvfb.close()
elif MODE == "unbootable":
    unbootable()
elif MODE == "edges":
    edges()
    developer_pad()
else:
    sys.exit(f"unknown mode {MODE}")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
