"""What the built-in plug-ins ask for at the session start, through the
real program.

  mod_session_run.py TARNWHEEL DISC EXE WORK

Each case puts the program beside a mods folder holding one package that
names a built-in plug-in (CD speed, fast loading, the bezel, playable
replays), records a replay from power-on and reads its settings text with replay_file.py: the
CD speed divisor the session applied, the turbo-load switch, the instant
budget and the mods fingerprint (64 hex digits of the plan; "none"
without mods). The start lines on stdout are checked as printed. One run
with the debug server asks for the launch timings: the mod commit is one
successful "runtime_commit" scope. A package naming the debug-server
plug-in opens the server on its own (PSX_DEBUG_SERVER unset, port from
--debug-port) and a ping is answered on 127.0.0.1.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "states"))
import replay_file as rf  # noqa: E402

TW, DISC, EXE, WORK = sys.argv[1:5]
PORT = 4387  # a port of its own: other runs hold 4370 to 4374
PLUGIN_PORT = 4388
FAILS = []


def fail(msg):
    FAILS.append(msg)
    print("FAIL: " + msg)


def place_program(app):
    os.makedirs(os.path.join(app, "bios"))
    for src, dst in ((TW, "tarnwheel"), (os.path.join(os.path.dirname(TW), "bios", "openbios.bin"),
                                        os.path.join("bios", "openbios.bin"))):
        try:
            os.link(src, os.path.join(app, dst))
        except OSError:
            shutil.copy2(src, os.path.join(app, dst))
    return os.path.join(app, "tarnwheel")


def option(feature, oid, value):
    return (f'\n[[option]]\nfeature = "{feature}"\nid = "{oid}"\nlabel = "O"\ntype = "choice"\n'
            f'default = "{value}"\nchoice = [{{ value = "{value}", label = "V" }}]\n')


def png(path):
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data +
                zlib.crc32(kind + data).to_bytes(4, "big"))
    raw = b"".join(b"\x00" + b"\x80\x40\x20" * 4 for _ in range(4))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", (4).to_bytes(4, "big") * 2 + b"\x08\x02\x00\x00\x00") +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def package(mods, pid, feature, plugin, body):
    d = os.path.join(mods, "installed", pid, "1.0.0")
    os.makedirs(d)
    if plugin == "psx.bezel":
        png(os.path.join(d, "frame.png"))
    with open(os.path.join(d, "manifest.toml"), "w") as f:
        f.write(f'format_version = 15\nid = "{pid}"\nversion = "1.0.0"\nname = "{pid}"\n'
                f'\n[[target]]\ngame_id = "*"\n'
                f'\n[[feature]]\nid = "{feature}"\nname = "F"\ndefault_enabled = true\n{body}'
                f'\n[[plugin]]\nfeature = "{feature}"\nid = "{plugin}"\n')


CD = ("psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed")
FAST = ("psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading")
BEZEL = ("my.bezel", "frame", "psx.bezel")
BEZEL_BODY = '\n[[resource]]\nfeature = "frame"\nid = "artwork"\nlabel = "Artwork"\ndefault = "frame.png"\n'


def environment(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env["SDL_AUDIODRIVER"] = "dummy"
    env.update(extra)
    return env


def prepare(name, pkg, runtime):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    exe = place_program(os.path.join(d, "app"))
    if pkg:
        package(os.path.join(d, "app", "mods"), *pkg)
    game = os.path.join(d, "game.toml")
    with open(game, "w") as f:
        f.write(f'[game]\nname = "mods"\nid = "SLUS-99001"\nexe = "{EXE}"\n[durureiler]\nseeds = "seeds.txt"\n'
                f'[runtime]\nbios_hle = false\nfast_boot = false\n{runtime}[video]\nrenderer = "software"\n')
    cmd = [exe, "--no-launcher", "--headless", "--disc", DISC, "--game", game, "--memcard-dir",
           os.path.join(d, "cards")]
    return d, cmd


def run(name, pkg, runtime="", boot=True):
    d, cmd = prepare(name, pkg, runtime)
    replay = os.path.join(d, "run.psxrpl")
    env = environment({"PSX_REPLAY_RECORD_FILE": replay, "PSX_REPLAY_RECORD_FRAMES": "30",
                       "PSX_REPLAY_EXIT_AT_END": "1"})
    if boot:
        env["PSX_REPLAY_RECORD_BOOT"] = "1"
    # The recording ends the run (a capture option such as --exit-at-frame
    # would choose OpenGL on the command line).
    r = subprocess.run(cmd, cwd=d, env=env, capture_output=True, text=True,
                       errors="replace", timeout=300)
    settings = {}
    try:
        text = rf.read(open(replay, "rb").read())["settings"]
        text = text.decode() if isinstance(text, bytes) else text
        settings = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    except (OSError, rf.Refused) as e:
        fail(f"{name}: no replay settings ({e})\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
    return r, settings


def check_case(name, pkg, runtime, lines, absent, want, boot=True):
    r, s = run(name, pkg, runtime, boot)
    problems = []
    if r.returncode != 0:
        problems.append(f"status {r.returncode}")
    for line in lines:
        if line not in r.stdout:
            problems.append(f"no line {line!r}")
    for line in absent:
        if line in r.stdout:
            problems.append(f"unexpected line {line!r}")
    for k, v in want.items():
        got = s.get(k)
        ok = re.fullmatch(v[1:], got or "") if v.startswith("~") else got == v
        if not ok:
            problems.append(f"settings {k}={got!r}, want {v!r}")
    for p in problems:
        fail(f"{name}: {p}")
    if problems:
        print(r.stdout[-4000:], r.stderr[-3000:])
    return s


def ask(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(line)
        buf = b""
        while not buf.endswith(b"\n"):
            c = s.recv(1 << 20)
            if not c:
                break
            buf += c
        return json.loads(buf.decode())


def timing_run():
    d, cmd = prepare("timing", (*CD, option("cd-speed", "multiplier", "2")), "")
    cmd += ["--debug-port", str(PORT)]
    out = open(os.path.join(d, "stdout.txt"), "w")
    p = subprocess.Popen(cmd, cwd=d, env=environment({"PSX_DEBUG_SERVER": "1"}),
                         stdout=out, stderr=subprocess.STDOUT)
    try:
        reply = None
        end = time.time() + 90
        while time.time() < end and reply is None:
            try:
                reply = ask(PORT, b'{"cmd":"host_launch_timings","id":1}\n')
            except (OSError, ValueError):
                time.sleep(0.2)
        if reply is None:
            fail("timing: the debug server did not answer")
            return
        commits = [e for e in reply.get("entries", []) if e["stage"] == "runtime_commit"]
        if len(commits) != 1 or commits[0]["ok"] != 1:
            fail(f"timing: runtime_commit scopes {commits} in {reply}")
        activations = [e for e in reply.get("entries", []) if e["stage"] == "plugin_activation"]
        if not activations or any(commits and a["parent_id"] == commits[0]["scope_id"] for a in activations):
            fail(f"timing: the activation is no scope of its own after the commit: {reply}")
        try:
            ask(PORT, b'{"cmd":"quit","id":2}\n')
        except (OSError, ValueError):
            pass
        p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        out.close()


def debug_plugin_run():
    d, cmd = prepare("debug_plugin", ("my.debug", "tools", "psx.debug-server", ""), "")
    cmd += ["--debug-port", str(PLUGIN_PORT)]
    path = os.path.join(d, "stdout.txt")
    out = open(path, "w")
    p = subprocess.Popen(cmd, cwd=d, env=environment({}), stdout=out, stderr=subprocess.STDOUT)
    want = f"tarnwheel: debug server LISTENING on 127.0.0.1:{PLUGIN_PORT}\n"
    try:
        end = time.time() + 90
        while time.time() < end and want not in open(path, errors="replace").read() and p.poll() is None:
            time.sleep(0.2)
        text = open(path, errors="replace").read()
        if want not in text:
            fail(f"debug_plugin: no line {want!r}\n{text[-3000:]}")
            return
        try:
            reply = ask(PLUGIN_PORT, b'{"cmd":"ping"}\n')
        except (OSError, ValueError) as e:
            fail(f"debug_plugin: ping not answered ({e})")
            return
        # The I/O thread answers a ping itself, with id 0.
        if reply != {"id": 0, "ok": True, "pong": True, "io_thread": True}:
            fail(f"debug_plugin: ping reply {reply}")
        try:
            ask(PLUGIN_PORT, b'{"cmd":"quit","id":8}\n')
        except (OSError, ValueError):
            pass
        p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        out.close()


def main():
    os.makedirs(WORK, exist_ok=True)
    hexfp = "~[0-9a-f]{64}"
    base = check_case("no_mods", None, "", ["tarnwheel: renderer backend requested: software\n"],
                      ["disc speed divisor=", "load acceleration"],
                      {"mods": "none", "cd_game_speed": "1", "turbo_loads": "0"})
    cd8 = check_case("cd_speed_8x", (*CD, option("cd-speed", "multiplier", "8")), "",
                     ["tarnwheel: disc speed divisor=8 (applied post-BIOS, instant budget "],
                     [], {"mods": hexfp, "cd_game_speed": "8"})
    check_case("cd_speed_instant", (*CD, option("cd-speed", "instant", "true") +
                                    option("cd-speed", "instant_budget", "48")), "",
               ["tarnwheel: disc speed divisor=0 (applied post-BIOS, instant budget 48/frame)\n"],
               [], {"cd_game_speed": "0", "cd_instant_rate": "48"})
    check_case("description_instant", None, 'disc_speed = "instant"\ninstant_max_per_frame = 20\n',
               ["tarnwheel: disc speed divisor=0 (applied post-BIOS, instant budget 20/frame)\n"],
               [], {"cd_game_speed": "0", "cd_instant_rate": "20", "mods": "none"})
    # A mod's divisor replaces the description's.
    check_case("mod_over_description", (*CD, option("cd-speed", "multiplier", "2")), 'disc_speed = "4x"\n',
               ["tarnwheel: disc speed divisor=2 (applied post-BIOS, instant budget "], [],
               {"cd_game_speed": "2"})
    fast = check_case("fast_6x", (*FAST, option("fast-loading", "multiplier", "6")), "",
                      ["tarnwheel: mod selected 6x load acceleration (0 release frames)\n"],
                      ["Fast Loading is off"], {"turbo_loads": "1", "mods": hexfp, "cd_game_speed": "1"})
    check_case("fast_uncapped", (*FAST, option("fast-loading", "uncapped", "true")), "",
               ["tarnwheel: mod selected uncapped load acceleration (0 release frames)\n"], [],
               {"turbo_loads": "1"})
    check_case("fast_optout", (*FAST, option("fast-loading", "multiplier", "6")), "fast_loading_optout = true\n",
               ["tarnwheel: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n"],
               ["load acceleration ("], {"turbo_loads": "0"})
    # The bezel's switch to OpenGL survives the session's own renderer value
    # (headless draws in software; the suffix says another was asked for).
    check_case("bezel", (*BEZEL, BEZEL_BODY), "",
               ["tarnwheel: mod selected bezel artwork ", "tarnwheel: renderer backend requested: software (headless)\n"],
               [], {"mods": hexfp})
    # Without PSX_REPLAY_RECORD_BOOT the plug-in is what asks for the
    # recording from power-on.
    check_case("playable_replays", ("my.replays", "record", "psx.playable-replays", ""), "",
               ["replay_recorded: path="], [], {"mods": hexfp}, boot=False)
    if cd8.get("mods") and cd8.get("mods") == fast.get("mods"):
        fail("two different plans gave one fingerprint")
    del base
    timing_run()
    debug_plugin_run()
    print("ok" if not FAILS else f"{len(FAILS)} failures")
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
