#!/usr/bin/env python3
"""Runs the real tarnwheel binary over a table of argv/environment cases.

Each case gets its own folder tree with a copy of the binary (the binary
looks for game.toml and settings.toml from its own folder), runs it in a
working folder inside the tree, and compares the exit code, the stderr
lines after the fixed preamble, and the refusal record of the last-run
report parsed with json.loads (strict)."""
import atexit
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

BINARY = sys.argv[1]
IDENTITY = re.compile(r"^tarnwheel: execution=ENHANCED identity=[0-9a-f]{64}$")
PREAMBLE = [
    "tarnwheel: main() entered",
    "[x] PSX_X_LOG_ASYNC=OFF (stderr written by the calling thread)",
]
# The trees hold no BIOS and no disc, so every start that reaches the
# session is refused there: no_disc with a game description, else no_bios.
LAYOUT = ('exe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
          'text_size = "1000"\nstack_base = "801FFFF0"\n')
DEPRECATED = (" is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with regenerated, qualified "
              "ENHANCED sources, or leave the deprecated options OFF for full precision tracking and REFERENCE "
              "builds.")
# Every switch of the command-line pass, written out here (not read from the
# program) so a switch dropped from --help is caught.
SWITCHES = ["--replay", "--replay-verdict", "--replay-fast", "--bios", "--game", "--disc", "--debug-port",
            "--memcard-dir", "--renderer", "--window-title", "--netplay-query", "--launcher-disc-check",
            "--launcher", "--no-launcher", "--game-mode", "--no-game-mode", "--headless-opengl", "--headless",
            "--hidden-window", "--netplay", "--net-slot", "--net-input-player", "--net-bind", "--net-peer",
            "--net-delay", "--net-session-id", "--capture-out", "--capture-format", "--capture-size",
            "--capture-from", "--capture-to", "--capture-every", "--capture-wav", "--input-script", "--load-state",
            "--exit-at-frame", "--help"]
HOSTILE = b'b"q\t\xff\x01\nz.toml'

failures = []


def game_toml(name, extra=""):
    # A game description without a board names its translation seeds.
    return f'[game]\nname = "{name}"\nid = "SLUS-09173"\n{LAYOUT}[durureiler]\nseeds = "seeds.txt"\n{extra}'


class Tree:
    """root/ (HOME unless a case says otherwise), root/a/bin/tarnwheel, root/work (cwd)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tw_entry_")
        atexit.register(shutil.rmtree, self.root, True)
        self.bin = os.path.join(self.root, "a", "bin")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.bin)
        os.makedirs(self.work)
        self.exe = os.path.join(self.bin, "tarnwheel")
        try:
            os.link(BINARY, self.exe)
        except OSError:
            shutil.copy2(BINARY, self.exe)

    def write(self, rel, data):
        path = os.path.join(self.root.encode(), rel if isinstance(rel, bytes) else rel.encode())
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return path

    def read(self, rel):
        with open(os.path.join(self.root, rel), "rb") as f:
            return f.read()


def run(tree, args, env=None, home=None, timeout=60, stdout=subprocess.PIPE):
    e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home or tree.root}
    for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if k in os.environ:
            e[k] = os.environ[k]
    e.update(env or {})
    argv = [tree.exe.encode()] + [a if isinstance(a, bytes) else a.encode() for a in args]
    p = subprocess.run(argv, cwd=tree.work, env=e, stdout=stdout, stderr=subprocess.PIPE, timeout=timeout)
    lines = p.stderr.decode("utf-8", "strict").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return p.returncode, lines, (p.stdout or b"").decode("utf-8", "strict")


def body(lines):
    """stderr after the preamble and before the exit report line."""
    if lines[:2] != PREAMBLE or len(lines) < 3 or not IDENTITY.match(lines[2]):
        raise AssertionError(f"preamble: {lines[:3]}")
    rest = lines[3:]
    if rest and rest[-1].startswith("tarnwheel: guest instructions "):
        rest = rest[:-1]
    return rest


def expect_session(name, lines, before, kind, tree):
    """stderr holds the lines before the session, then ends with the
    session's refusal of kind, which the last-run report names."""
    b = body(lines)
    expect(name + " before the session", b[:len(before)], before)
    check(name + " session refusal", b and b[-1] == f"tarnwheel: start refused ({kind})", b)
    refused = report(tree)["start_refused"] or {}
    expect(name + " session refusal kind", refused.get("kind"), kind)


def report(tree):
    with open(os.path.join(tree.work, "psx_last_run_report.json"), "rb") as f:
        text = f.read().decode("utf-8", "strict")
    return json.loads(text, strict=True)


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")


def expect(name, got, want):
    check(name, got == want, f"\n  got  {got!r}\n  want {want!r}")


# -- cases -----------------------------------------------------------------

def case_help():
    t = Tree()
    rc, lines, out = run(t, ["--help"])
    expect("help rc", rc, 0)
    for s in SWITCHES:
        check("help lists " + s, re.search(r"^\s+" + re.escape(s) + r"[ ,]", out, re.M), out)
    # The list is the answer: one the disk had no room for is a failure.
    with open("/dev/full", "wb") as full:
        rc, lines, _ = run(t, ["--help"], stdout=full)
    expect("help to a full disk rc", rc, 1)
    expect("help to a full disk says so", body(lines),
           ["tarnwheel: cannot write the answer to standard output: No space left on device"])


def case_unknown_switch_and_missing_value():
    t = Tree()
    rc, lines, out = run(t, ["--frobnicate", "--headless", "--memcard-dir"])
    expect("unknown rc", rc, 1)
    expect_session("unknown stderr", lines, [], "no_bios", t)
    check("missing value ignored", "writable-state" not in out, out)


def case_capture_words():
    t = Tree()
    rc, lines, _ = run(t, ["--renderer", "vulkan", "--capture-out", "frames"])
    expect("vulkan capture rc", rc, 2)
    check("vulkan capture message",
          "tarnwheel: unattended Vulkan capture is unavailable; select software or OpenGL" in lines, lines)
    rc, lines, _ = run(t, ["--headless", "--capture-fps", "30", "--capture-size", "10x10"])
    check("unknown capture option named", "tarnwheel capture: unknown option --capture-fps" in lines, lines)
    check("bad size named", "tarnwheel capture: bad --capture-size '10x10' (want WxH)" in lines, lines)


def frames(switch, got):
    return f"tarnwheel capture: {switch} wants a whole number from 0 to 4294967295, got '{got}'"


# (words, the line naming the switch and the value): each ends the start
# with status 2 before any session, and the report names the refusal.
NUMBER_REFUSALS = [
    (["--exit-at-frame"], "tarnwheel capture: --exit-at-frame needs a value"),
    (["--exit-at-frame", "-1"], frames("--exit-at-frame", "-1")),
    (["--exit-at-frame", "99999999999999999999"], frames("--exit-at-frame", "99999999999999999999")),
    (["--exit-at-frame", "4294967296"], frames("--exit-at-frame", "4294967296")),
    (["--exit-at-frame", "30x"], frames("--exit-at-frame", "30x")),
    (["--exit-at-frame", " 30"], frames("--exit-at-frame", " 30")),
    (["--exit-at-frame", "+30"], frames("--exit-at-frame", "+30")),
    (["--capture-to", ""], frames("--capture-to", "")),
    (["--capture-from", "ten"], frames("--capture-from", "ten")),
    (["--capture-every", "-2"], frames("--capture-every", "-2")),
    (["--capture-size"], "tarnwheel capture: --capture-size needs a value"),
    (["--capture-size", "640x48"], "tarnwheel capture: bad --capture-size '640x48' (want WxH)"),
    (["--capture-size", "640x480x2"], "tarnwheel capture: bad --capture-size '640x480x2' (want WxH)"),
    (["--capture-size", "-640x480"], "tarnwheel capture: bad --capture-size '-640x480' (want WxH)"),
    (["--capture-format", "jpg"], "tarnwheel capture: unknown --capture-format 'jpg' (want png or ppm)"),
    (["--debug-port"], "tarnwheel: --debug-port needs a value"),
    (["--debug-port", "65536"], "tarnwheel: --debug-port wants a whole number from 0 to 65535, got '65536'"),
    (["--debug-port", "--headless"], "tarnwheel: --debug-port wants a whole number from 0 to 65535, got '--headless'"),
    (["--net-slot", "9"], "tarnwheel: --net-slot wants a whole number from 0 to 8, got '9'"),
    (["--net-input-player", "-2"], "tarnwheel: --net-input-player wants a whole number from -1 to 8, got '-2'"),
    (["--net-delay", "1e3"], "tarnwheel: --net-delay wants a whole number from 0 to 60, got '1e3'"),
    (["--net-session-id", "4294967296"],
     "tarnwheel: --net-session-id wants a whole number from 0 to 4294967295, got '4294967296'"),
    (["--net-session-id", "-1"], "tarnwheel: --net-session-id wants a whole number from 0 to 4294967295, got '-1'"),
]


def case_numeric_switches():
    for words, line in NUMBER_REFUSALS:
        t = Tree()
        rc, lines, out = run(t, ["--headless"] + words)
        name = "switch " + " ".join(repr(w) for w in words)
        expect(name + " rc", rc, 2)
        expect(name + " stderr", body(lines), [line, "tarnwheel: start refused (command_line)"])
        r = report(t)
        expect(name + " origin", r["exit_origin"], "start_refused")
        refused = r["start_refused"] or {}
        expect(name + " kind", refused.get("kind"), "command_line")
        expect(name + " message", refused.get("message"), line.split(": ", 1)[1])
    # The edges of each range are taken: the start goes on to the session.
    t = Tree()
    rc, lines, _ = run(t, ["--headless", "--exit-at-frame", "4294967295", "--capture-from", "0", "--capture-every",
                           "0", "--debug-port", "65535", "--net-slot", "8", "--net-input-player", "-1",
                           "--net-delay", "60", "--net-session-id", "4294967295", "--capture-size", "16384x64",
                           "--capture-format", "ppm"])
    expect("range edges rc", rc, 1)
    expect_session("range edges stderr", lines, [], "no_bios", t)


def case_unknown_renderer_named():
    t = Tree()
    rc, lines, _ = run(t, ["--headless", "--renderer", "bogus"])
    expect("renderer rc", rc, 1)
    expect_session("renderer stderr", lines, [
        "tarnwheel: unknown renderer 'bogus' for --renderer (software, opengl or vulkan); keeping the renderer "
        "setting"], "no_bios", t)


# A FIFO with no writer where the start-up reads a file: one line naming
# it, and the start goes on (or stops) at once instead of waiting.
def case_fifo_as_the_exe():
    t = Tree()
    os.mkfifo(os.path.join(t.work, "T.EXE"))
    game = t.write("work/game.toml", '[game]\nname = "F"\nid = "SLUS-09173"\nexe = "T.EXE"\n'
                   '[durureiler]\nseeds = "seeds.txt"\n').decode()
    rc, lines, _ = run(t, ["--headless", "--game", game], timeout=20)
    expect("fifo exe rc", rc, 1)
    expect("fifo exe stderr", body(lines), [
        f"tarnwheel: failed to load --game {game}: game.toml: missing 'load_address' in [game] and could not "
        f"auto-detect from EXE header ({t.work}/T.EXE is not a regular file (a FIFO))"])


def case_fifo_as_bios_cfg():
    t = Tree()
    os.mkfifo(os.path.join(t.bin, "bios.cfg"))
    rc, lines, _ = run(t, ["--headless"], timeout=20)
    expect("fifo bios.cfg rc", rc, 1)
    expect_session("fifo bios.cfg stderr", lines, [
        f"tarnwheel: {t.bin}/bios.cfg is not a regular file (a FIFO); ignoring it"], "no_bios", t)


def case_positional_words():
    t = Tree()
    rc, lines, _ = run(t, ["--headless", "first.bin", "second.bin"])
    expect("positional rc", rc, 1)
    expect_session("positional stderr", lines,
                   ["tarnwheel: ignoring unexpected positional argument after BIOS selection: second.bin"],
                   "no_bios", t)


def case_path_with_spaces_is_joined():
    t = Tree()
    os.makedirs(os.path.join(t.work, "my saved cards"))
    rc, lines, out = run(t, ["--memcard-dir", "my", "saved", "cards", "--headless"])
    expect("joined rc", rc, 1)
    expect_session("joined stderr", lines, [], "no_bios", t)
    # Relative to the executable's folder, not the working folder.
    check("joined dir", f"tarnwheel: CLI writable-state directory = {t.bin}/my saved cards\n" in out, out)
    check("joined created", os.path.isdir(os.path.join(t.bin, "my saved cards")))


def case_disc_and_game_both_given():
    t = Tree()
    t.write("a/game.toml", game_toml("Found"))
    alt = t.write("work/alt.toml", game_toml("Chosen")).decode()
    os.makedirs(os.path.join(t.work, "disc folder"))
    t.write("work/disc folder/my disc.cue", "FILE x\n")
    rc, lines, out = run(t, ["--disc", "disc", "folder/my", "disc.cue", "--game", alt, "--headless"])
    expect("disc+game rc", rc, 1)
    # The disc named is taken (with its warning); the tree has no BIOS.
    expect_session("disc+game stderr", lines, [], "no_bios", t)
    check("--game wins over the search", f"tarnwheel: loaded game config {alt} (Chosen, SLUS-09173)" in out, out)


def case_missing_game_file():
    t = Tree()
    missing = os.path.join(t.root, "nowhere", "game.toml")
    rc, lines, _ = run(t, ["--headless", "--game", missing])
    expect("missing game rc", rc, 1)
    b = body(lines)
    check("missing game line", len(b) == 1 and b[0].startswith(f"tarnwheel: failed to load --game {missing}: "), b)
    r = report(t)
    expect("missing game origin", r["exit_origin"], "start_refused")
    expect("missing game kind", r["start_refused"]["kind"], "config_unreadable")
    msg = r["start_refused"]["message"]
    check("missing game message", msg.startswith(
        "This program could not read its configuration file and cannot start.\n\ngame.toml\n\n"), msg)
    check("missing game: no folders", t.root not in msg, msg)


def case_hostile_bytes_in_path():
    t = Tree()
    path = t.write(b"work/" + HOSTILE, game_toml("X", '[board]\nid = "x"\nmanifest = "board.toml"\n'))
    rc, lines, _ = run(t, ["--headless", "--game", path])
    expect("hostile rc", rc, 1)
    expect("hostile stderr", body(lines), [
        f"tarnwheel: failed to load --game {t.work}/b\"q\\x09\\xff\\x01\\x0az.toml: "
        "The game config requires a different compiled board"])
    r = report(t)
    expect("hostile refusal", r["start_refused"], {
        "kind": "config_unreadable",
        "title": "Configuration could not be read",
        # Tab and control bytes become spaces, the stray byte 0xff its \u
        # escape; the line feed inside the name splits it into two lines.
        "message": "This program could not read its configuration file and cannot start.\n\n"
                   "b\"q \u00ff \nz.toml\n\nThe game config requires a different compiled board"})


def case_memcard_dir_cannot_be_created():
    t = Tree()
    t.write("a/bin/plain", "not a folder")
    rc, lines, _ = run(t, ["--headless", "--memcard-dir", "plain/cards"])
    expect("memcard rc", rc, 1)
    expect("memcard stderr", body(lines), [
        f"tarnwheel: cannot create --memcard-dir {t.bin}/plain/cards: Not a directory",
        "tarnwheel: start refused (memcard_dir)"])
    expect("memcard refusal", report(t)["start_refused"], {
        "kind": "memcard_dir", "title": "Save folder could not be created",
        "message": "The folder for memory cards could not be created, so the game cannot start.\n\n"
                   "cards\n\nNot a directory"})


def case_broken_settings_set_aside():
    t = Tree()
    t.write("a/bin/settings.toml", "[video\nrenderer = 1\n")
    t.write("a/bin/settings.toml.bad", "older broken copy")
    rc, lines, _ = run(t, ["--headless"])
    expect("settings rc", rc, 1)
    bad = f"{t.bin}/settings.toml.bad"
    # The legacy migration cannot read the file either: one line for it,
    # the reader's multi-line text folded into it.
    b = body(lines)
    check("legacy line", b and b[0].startswith(
        "tarnwheel: legacy player settings were not preserved: ") and f"\\x0a --> {t.bin}/settings.toml" in b[0],
        b[:1])
    expect_session("settings stderr", lines, b[:1] + [
        "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were ignored this "
        "run (renderer, BIOS/disc paths, everything).", "", "The broken file was preserved as:", bad, "",
        "Fix the syntax error and restore the file, or set your options again from the launcher (a fresh "
        "settings.toml will be written)."], "no_bios", t)
    expect("settings moved", t.read("a/bin/settings.toml.bad"), b"[video\nrenderer = 1\n")
    expect("older copy kept", t.read("a/bin/settings.toml.bad.1"), b"older broken copy")
    check("settings gone", not os.path.exists(os.path.join(t.bin, "settings.toml")))


DEEP = "v = " + "[" * 8000 + "]" * 8000 + "\n"
NEST = ": arrays and inline tables nest deeper than 32 levels (line 1)"


def case_deep_settings_set_aside():
    # The TOML library would recurse once per bracket: the file is refused
    # before it, set aside, and the next start does not meet it again.
    t = Tree()
    settings = f"{t.bin}/settings.toml"
    t.write("a/bin/settings.toml", DEEP)
    for attempt in ("first", "second"):
        rc, lines, _ = run(t, ["--headless"])
        expect(f"deep settings {attempt} rc", rc, 1)
        before = [] if attempt == "second" else [
            "tarnwheel: legacy player settings were not preserved: " + settings + NEST,
            "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were ignored "
            "this run (renderer, BIOS/disc paths, everything).", "", "The broken file was preserved as:",
            settings + ".bad", "", "Fix the syntax error and restore the file, or set your options again from "
            "the launcher (a fresh settings.toml will be written)."]
        expect_session(f"deep settings {attempt} stderr", lines, before, "no_bios", t)
    expect("deep settings moved", t.read("a/bin/settings.toml.bad"), DEEP.encode())
    check("deep settings gone", not os.path.exists(settings))


def case_deep_game_toml_refused():
    t = Tree()
    game = f"{t.bin}/game.toml"
    t.write("a/bin/game.toml", DEEP + game_toml("Deep"))
    for attempt in ("first", "second"):
        rc, lines, _ = run(t, ["--headless"])
        expect(f"deep game {attempt} rc", rc, 1)
        expect(f"deep game {attempt} stderr", body(lines), [f"tarnwheel: failed to load --game {game}: {game}{NEST}"])
        expect(f"deep game {attempt} kind", report(t)["start_refused"]["kind"], "config_unreadable")


def case_settings_not_a_file_left_in_place():
    # A FIFO or a folder named settings.toml: no wait, one line, left as it is.
    for kind in ("FIFO", "directory"):
        t = Tree()
        settings = f"{t.bin}/settings.toml"
        if kind == "FIFO":
            os.mkfifo(settings)
        else:
            os.makedirs(os.path.join(settings, "inner"))
        rc, lines, _ = run(t, ["--headless"], timeout=20)
        expect(f"settings {kind} rc", rc, 1)
        why = "is not a regular file (a FIFO)" if kind == "FIFO" else "is a directory"
        expect_session(f"settings {kind} stderr", lines, [f"tarnwheel: settings ignored this run: {settings} {why}"],
                       "no_bios", t)
        mode = os.lstat(settings).st_mode
        check(f"settings {kind} kept", stat.S_ISFIFO(mode) if kind == "FIFO" else stat.S_ISDIR(mode))
        check(f"settings {kind} not set aside", not os.path.exists(settings + ".bad"))


def case_game_toml_fifo_refused():
    t = Tree()
    game = f"{t.bin}/game.toml"
    os.mkfifo(game)
    rc, lines, _ = run(t, ["--headless"], timeout=20)
    expect("game FIFO rc", rc, 1)
    expect("game FIFO stderr", body(lines),
           [f"tarnwheel: failed to load --game {game}: {game} is not a regular file (a FIFO)"])
    expect("game FIFO kind", report(t)["start_refused"]["kind"], "config_unreadable")


def case_game_toml_search():
    # (files, home, expected loaded path or None)
    table = [
        ("beside", {"a/bin/game.toml": "Beside", "a/game.toml": "Parent"}, None, "a/bin/game.toml"),
        ("exe stem wins", {"a/bin/tarnwheel.game.toml": "Stem", "a/bin/game.toml": "Beside"}, None,
         "a/bin/tarnwheel.game.toml"),
        ("ancestor", {"a/game.toml": "Parent"}, None, "a/game.toml"),
        ("not above home", {"a/game.toml": "Parent"}, "a/bin", None),
        ("home itself", {"a/game.toml": "Parent"}, "a", "a/game.toml"),
    ]
    for name, files, home, want in table:
        t = Tree()
        for rel, title in files.items():
            t.write(rel, game_toml(title))
        rc, lines, out = run(t, ["--headless"], home=os.path.join(t.root, home) if home else None)
        expect(f"search {name} rc", rc, 1)
        expect_session(f"search {name} stderr", lines, [], "no_disc" if want else "no_bios", t)
        loaded = re.findall(r"^tarnwheel: loaded game config (.*) \(", out, re.M)
        expect(f"search {name}", loaded, [os.path.join(t.root, want)] if want else [])


def case_legacy_environment():
    table = [("PSX_PGXP_DATAFLOW", "OFF", 0), ("PSX_PGXP_DATAFLOW", "disabled", 1),
             ("PSX_NATIVE_PRECISION_SLICES", "1", 1), ("PSX_PGXP_OPERATIONS", "no", 0),
             ("PSX_PGXP_OPERATIONS", "YES", 1)]
    for var, value, want in table:
        t = Tree()
        rc, lines, _ = run(t, ["--headless"], env={var: value})
        expect(f"legacy {var}={value} rc", rc, 1)
        if want:
            expect(f"legacy {var}={value} stderr", lines,
                   ["Deprecated PGXP method: " + var + DEPRECATED])
        else:
            expect_session(f"legacy {var}={value} stderr", lines, [], "no_bios", t)


def case_frame_generation_method():
    # Only the two method words are taken; any other says so on stderr and
    # the start goes on.
    bad = "tarnwheel: PSX_FRAME_GEN_METHOD={} ignored (redraw|reprojection)"
    for value, named in [("warp", True), ("Redraw", True), ("reprojection", False), ("redraw", False),
                         ("", False)]:
        t = Tree()
        rc, lines, _ = run(t, ["--headless"], env={"PSX_FRAME_GEN_METHOD": value, "PSX_FRAME_GEN": "1"})
        expect(f"frame gen method {value!r} rc", rc, 1)
        b = body(lines)
        check(f"frame gen method {value!r} session refusal", b and b[-1] == "tarnwheel: start refused (no_bios)", b)
        said = [l for l in b if "PSX_FRAME_GEN_METHOD" in l]
        expect(f"frame gen method {value!r} stderr", said, [bad.format(value)] if named else [])


def case_boot_timing_marks():
    t = Tree()
    started = time.monotonic()
    rc, lines, _ = run(t, ["--headless"], env={"PSX_LAUNCHER_BOOT_TIMING": "1"})
    wall_ms = (time.monotonic() - started) * 1000.0
    expect("timing rc", rc, 1)
    form = re.compile(r"^\[boot-timing\] \+ *([0-9.]+) ms  total +([0-9.]+) ms  (.*)$")
    found = [form.match(l) for l in lines if l.startswith("[boot-timing]")]
    expect("timing lines", all(found), True)
    marks = [m.group(3) for m in found if m]
    expect("timing marks", marks,
           ["host:main_enter", "host:crash_handlers", "host:game_config_done", "host:pre_overlay_worker"])
    # The numbers: the first mark starts the clock, each total is the sum of
    # the steps so far (each rounded to 0.1 ms), and all of it fits in the
    # run as this script timed it.
    steps = [float(m.group(1)) for m in found if m]
    totals = [float(m.group(2)) for m in found if m]
    expect("first mark", (steps[:1], totals[:1]), ([0.0], [0.0]))
    for i in range(1, len(totals)):
        if abs(totals[i] - sum(steps[1:i + 1])) > 0.05 * (i + 1):
            failures.append(f"timing total {i}: {totals[i]} is not the sum of {steps[1:i + 1]}")
    if not totals or totals[-1] > wall_ms:
        failures.append(f"timing total {totals[-1:]} ms beyond the run's {wall_ms:.1f} ms")


for fn in [case_help, case_unknown_switch_and_missing_value, case_capture_words, case_numeric_switches,
           case_unknown_renderer_named, case_fifo_as_the_exe, case_fifo_as_bios_cfg, case_positional_words,
           case_path_with_spaces_is_joined, case_disc_and_game_both_given, case_missing_game_file,
           case_hostile_bytes_in_path, case_memcard_dir_cannot_be_created, case_broken_settings_set_aside,
           case_game_toml_search, case_legacy_environment, case_boot_timing_marks, case_deep_settings_set_aside,
           case_deep_game_toml_refused, case_settings_not_a_file_left_in_place, case_game_toml_fifo_refused,
           case_frame_generation_method]:
    try:
        fn()
    except Exception as e:  # a crash of one case must not hide the others
        failures.append(f"{fn.__name__}: {type(e).__name__}: {e}")

for f in failures:
    print("FAIL", f)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
