"""Session set-up choices of the real program that only its output shows.

  session_config_run.py TARNWHEEL DISC

The program is copied into a fresh folder with the bundled BIOS, so that
the settings.toml written there is the one it reads.

- settings.toml [audio] spu_hq = true reaches the SPU: the start-up says so
  and the debug server's display_timing reports spu_hq_enabled 1; the same
  file's render_thread = true asks for the render thread in a plain run.
- A scripted capture (--exit-at-frame) runs without the render thread
  whatever settings.toml says.
- --load-state with a replay (--replay or PSX_REPLAY_FILE) ends with
  status 2 and the line saying the replay brings its own state.
- PSX_LOAD_SLOT: a slot outside 0..11 is ignored with a line naming the
  range, an accepted one is staged, a refused one (the legacy thread
  scheduler cannot restore) says so, and the XR readiness receipt records
  the refusal.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402

from debug_server_run import check, cmd  # noqa: E402

ds.PORT = 4386
GAME = ('[game]\nname = "Config"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
        'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n')
SPU_LINE = "tarnwheel: SPU float-shadow enabled (verified-enhancement)"
REPLAY_LINE = "tarnwheel capture: the replay supplies its own initial state"


def lines(text, prefix):
    return [l for l in text.splitlines() if l.startswith(prefix)]


class Folder:
    def __init__(self, tw, disc):
        self.d = tempfile.mkdtemp(prefix="tw_session_config_")
        self.exe = os.path.join(self.d, "tarnwheel")
        shutil.copy(tw, self.exe)
        bios = os.path.join(os.path.dirname(os.path.abspath(tw)), "bios")
        if os.path.isdir(bios):
            shutil.copytree(bios, os.path.join(self.d, "bios"))
        self.disc = os.path.abspath(disc)
        self.game = os.path.join(self.d, "config.game.toml")
        with open(self.game, "w") as f:
            f.write(GAME)

    def settings(self, text):
        with open(os.path.join(self.d, "settings.toml"), "w") as f:
            f.write(text)

    def argv(self, extra):
        return [self.exe, "--no-launcher", "--headless", "--disc", self.disc, "--memcard-dir",
                os.path.join(self.d, "cards")] + extra

    def run(self, extra, env=None):
        return subprocess.run(self.argv(extra), cwd=self.d, env=ds.env_for(env or {}), capture_output=True,
                              text=True, errors="replace", timeout=120)


def spu_and_threads(f):
    """A plain run (not a capture) over the debug server."""
    f.settings("[video]\nrender_thread = true\n[audio]\nspu_hq = true\n")
    out = os.path.join(f.d, "plain.txt")
    p = subprocess.Popen(f.argv(["--debug-port", str(ds.PORT)]), cwd=f.d, stdout=open(out, "w"),
                         stderr=subprocess.STDOUT, env=ds.env_for({"PSX_DEBUG_SERVER": "1"}))
    try:
        if ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90):
            ds.wait_for(lambda: cmd("frame").get("frame", 0) >= 3, "three frames", 60)
            t = cmd("display_timing")
            check(t.get("ok") is True and t.get("spu_hq_enabled") == 1, "display_timing: %r" % t)
            check(cmd("quit").get("ok") is True, "quit")
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    text = ds.read_text(out)
    check(text.splitlines().count(SPU_LINE) == 1, "the SPU line in a plain run")
    check(len(lines(text, "tarnwheel: render thread")) == 1, "the render thread asked for in a plain run: %r"
          % lines(text, "tarnwheel: render thread"))


def capture_threads(f):
    f.settings("[video]\nrender_thread = true\npresent_thread = true\n")
    r = f.run(["--exit-at-frame", "5"])
    check(r.returncode == 0, "capture status %d" % r.returncode)
    check(lines(r.stdout, "tarnwheel: render thread") == [], "a capture asked for the render thread: %r"
          % lines(r.stdout, "tarnwheel: render thread"))
    check(SPU_LINE not in r.stdout.splitlines(), "the SPU line without spu_hq")


def replay_with_state(f):
    f.settings("")
    state = os.path.join(f.d, "start.pst")
    replay = os.path.join(f.d, "walk.rpl")
    for extra, env in (([], {"PSX_REPLAY_FILE": replay}), (["--replay", replay], {})):
        r = f.run(["--game", f.game, "--exit-at-frame", "5", "--load-state", state] + extra, env)
        check(r.returncode == 2 and REPLAY_LINE in r.stderr.splitlines(),
              "--load-state with a replay %r %r: status %d\n%s" % (extra, env, r.returncode, r.stderr[-1500:]))


def load_slot(f):
    f.settings("")
    for value in ("12", "-1", "3x"):
        r = f.run(["--game", f.game, "--exit-at-frame", "5"], {"PSX_LOAD_SLOT": value})
        want = "tarnwheel: PSX_LOAD_SLOT=%s ignored (expected 0..11)" % value
        check(r.returncode == 0 and want in r.stderr.splitlines(), "PSX_LOAD_SLOT=%s: %r" % (
            value, lines(r.stderr, "tarnwheel: PSX_LOAD_SLOT")))
    r = f.run(["--game", f.game, "--exit-at-frame", "5"], {"PSX_LOAD_SLOT": "4"})
    check(r.returncode == 0 and lines(r.stdout, "tarnwheel: PSX_LOAD_SLOT") == ["tarnwheel: PSX_LOAD_SLOT=4 staged"],
          "PSX_LOAD_SLOT=4: %r" % lines(r.stdout + r.stderr, "tarnwheel: PSX_LOAD_SLOT"))
    receipt = os.path.join(f.d, "ready.json")
    r = f.run(["--game", f.game, "--exit-at-frame", "5"],
              {"PSX_LOAD_SLOT": "4", "PSX_HLE_SCHEDULER": "0", "PSX_OPENXR_READY_FILE": receipt})
    check(r.returncode == 0 and "tarnwheel: PSX_LOAD_SLOT=4 could not be staged" in r.stderr.splitlines(),
          "a refused PSX_LOAD_SLOT: %r" % lines(r.stdout + r.stderr, "tarnwheel: PSX_LOAD_SLOT"))
    try:
        with open(receipt) as fp:
            got = json.load(fp)
        check(got.get("ready") == 0 and got.get("error") == "state_load_request_refused", "receipt %r" % got)
    except (OSError, ValueError) as e:
        check(False, "the receipt: %s" % e)


def main():
    tw, disc = sys.argv[1:3]
    f = Folder(tw, disc)
    try:
        spu_and_threads(f)
        capture_threads(f)
        replay_with_state(f)
        load_slot(f)
    finally:
        shutil.rmtree(f.d, ignore_errors=True)
    if ds.FAILS:
        print("%d failures" % len(ds.FAILS))
        return 1
    print("session configuration: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
