#!/usr/bin/env python3
"""The telemetry switches, the live-command file and the boot reports in
runs of the real program.

Usage: telemetry_runs.py TARNWHEEL DISCS DEMO_DISC

- bench: PSX_RUNTIME_PERF_DIAG=1 PSX_BENCH_WINDOW=60:120 PSX_BENCH_EXIT=1
  on the demo disc exits 0 after one "[BENCH] window=60:120 frames=60"
  line, whose wall_ms agrees with the time this script saw pass between
  frames 60 and 120 (the per-frame hash lines of PSX_TEST_FRAME_HASHES,
  read from a FIFO as the program writes them), and the last-run report
  names the exit "finite_guest_frame_complete".
- live quit: "quit" appended to the PSX_LIVE_FILE of a headless run and of
  a scripted capture ends each with exit status 0 through the orderly
  shutdown (the capture's frames are on disc, the report says "live-quit").
- BIOS phase: a built-in BIOS boot of an integration disc whose game
  description names its entry prints one "bios phase: end=game_entry"
  line; without the entry the exit prints one "end=exit_no_game_entry".
  The last-run report of the first holds the interpreter report under
  "interp_detail", with its preload record closed at game entry.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

TARNWHEEL, DISCS, DEMO = sys.argv[1:4]
GAME = ('[game]\nname = "Telemetry"\nexe = "T.EXE"\nload_address = "80010000"\nentry_pc = "80010000"\n'
        'text_size = "1000"\nstack_base = "801FFFF0"\n[durureiler]\nseeds = "seeds.txt"\n')
failures = []


def env(extra):
    e = dict(os.environ)
    for k in list(e):
        if k.startswith("PSX_"):
            del e[k]
    e.update(extra)
    return e


def report(cwd):
    with open(os.path.join(cwd, "psx_last_run_report.json"), encoding="utf-8") as f:
        return json.load(f)


def bench():
    with tempfile.TemporaryDirectory(prefix="tw_bench_") as cwd:
        fifo = os.path.join(cwd, "hashes")
        os.mkfifo(fifo)
        argv = [TARNWHEEL, "--no-launcher", "--headless", "--disc", DEMO, "--exit-at-frame", "1000"]
        p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             env=env({"PSX_RUNTIME_PERF_DIAG": "1", "PSX_BENCH_WINDOW": "60:120",
                                      "PSX_BENCH_EXIT": "1", "PSX_TEST_FRAME_HASHES": fifo}))
        # Each frame's line was written after the read before the one that
        # brought it began, and before that one returned: a reader the
        # machine's load delays widens the window by just that delay.
        seen = {}
        fd = os.open(fifo, os.O_RDONLY)
        try:
            pending, prev_call = b"", time.monotonic()
            while True:
                call = time.monotonic()
                chunk = os.read(fd, 65536)
                back = time.monotonic()
                if not chunk:
                    break
                *lines, pending = (pending + chunk).split(b"\n")
                for line in lines:
                    m = re.match(rb"frame (\d+) ", line)
                    if m:
                        seen[int(m.group(1))] = (prev_call, back)
                prev_call = call
        finally:
            os.close(fd)
        out, _ = p.communicate(timeout=300)
        bench_lines = [l for l in out.splitlines() if l.startswith("[BENCH] window=")]
        if p.returncode != 0 or len(bench_lines) != 1:
            failures.append(f"bench: exit {p.returncode}, {len(bench_lines)} window lines\n{out[-2000:]}")
            return
        m = re.match(r"\[BENCH\] window=60:120 frames=60 wall_ms=([0-9.]+) ", bench_lines[0])
        if not m:
            failures.append(f"bench: {bench_lines[0]}")
            return
        if "[BENCH] self_exit=normal frame=120" not in out.splitlines():
            failures.append("bench: no self_exit line")
        if 60 not in seen or 120 not in seen or max(seen) != 120:
            failures.append(f"bench: hash lines up to {max(seen) if seen else None}, want through 120 and no more")
            return
        wall = float(m.group(1))
        least = (seen[120][0] - seen[60][1]) * 1000.0
        most = (seen[120][1] - seen[60][0]) * 1000.0
        ours = (least + most) / 2
        slack = max(5.0, 0.1 * ours)
        if not least - slack <= wall <= most + slack:
            failures.append(f"bench: wall_ms {wall:.3f} but {least:.3f} to {most:.3f} ms passed between frames 60 "
                            "and 120")
        origin = report(cwd).get("exit_origin")
        if origin != "finite_guest_frame_complete":
            failures.append(f"bench: exit origin {origin}")
        print(f"bench: wall_ms {wall:.3f}, seen {ours:.3f} ms")


def live_quit(name, extra_args):
    with tempfile.TemporaryDirectory(prefix="tw_live_") as cwd:
        live = os.path.join(cwd, "live.txt")
        open(live, "w").close()
        argv = [TARNWHEEL, "--no-launcher", "--headless", "--disc", DEMO, "--exit-at-frame", "10000000"] + [
            a.replace("{cwd}", cwd) for a in extra_args]
        p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             env=env({"PSX_LIVE_FILE": live}))
        lines = []
        ready = threading.Event()

        def drain():
            for line in p.stderr:
                lines.append(line)
                if line.startswith("[live] live-command file ON"):
                    ready.set()
        t = threading.Thread(target=drain)
        t.start()
        if not ready.wait(120):
            p.kill()
            failures.append(f"{name}: the live-command file never came on")
            return
        time.sleep(0.5)  # some frames in, so the run is well under way
        with open(live, "a") as f:
            f.write("mark=before\nquit\n")
        try:
            rc = p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            failures.append(f"{name}: still running 60 s after the quit")
            return
        t.join()
        err = "".join(lines)
        if rc != 0 or "quit: graceful exit requested\n" not in err or "mark before\n" not in err:
            failures.append(f"{name}: exit {rc}\n{err[-2000:]}")
        if report(cwd).get("exit_origin") != "live-quit":
            failures.append(f"{name}: exit origin {report(cwd).get('exit_origin')}")
        if name == "capture":
            frames = [f for f in os.listdir(os.path.join(cwd, "cap")) if f.endswith(".ppm")]
            if not frames:
                failures.append("capture: no frames written before the quit")


def bios_phase():
    disc = os.path.join(DISCS, "gpu_scene_disc.cue")
    for with_entry in (True, False):
        with tempfile.TemporaryDirectory(prefix="tw_phase_") as cwd:
            argv = [TARNWHEEL, "--no-launcher", "--headless", "--disc", disc, "--exit-at-frame", "120",
                    "--memcard-dir", os.path.join(cwd, "cards")]
            if with_entry:
                game = os.path.join(cwd, "game.toml")
                with open(game, "w") as f:
                    f.write(GAME)
                argv += ["--game", game]
            r = subprocess.run(argv, cwd=cwd, env=env({}), capture_output=True, text=True, timeout=300)
            phase = [l for l in r.stdout.splitlines() if "bios phase:" in l]
            want = "game_entry" if with_entry else "exit_no_game_entry"
            if r.returncode != 0 or len(phase) != 1 or not phase[0].startswith(
                    f"tarnwheel: bios phase: end={want} frame="):
                failures.append(f"bios phase ({want}): exit {r.returncode}, lines {phase}")
                continue
            m = re.search(r" disp_interp=(\d+) ", phase[0])
            if not m or int(m.group(1)) == 0:
                failures.append(f"bios phase ({want}): {phase[0]}")
                continue
            detail = report(cwd).get("interp_detail")
            if not isinstance(detail, dict) or "per_address" not in detail:
                failures.append(f"bios phase ({want}): interp_detail {str(detail)[:200]}")
                continue
            profile = report(cwd).get("stack_profile")
            if not isinstance(profile, dict) or profile.get("stride") != 128 or profile["now"]["f"] < 100:
                failures.append(f"bios phase ({want}): stack_profile {profile}")
            pre = detail["per_address"]["preload"]
            if pre["game_started"] != (1 if with_entry else 0):
                failures.append(f"bios phase ({want}): preload game_started {pre['game_started']}")
            # At game entry the line and the preload count the same table.
            hits = sum(p["hits"] for p in pre["by_place"].values())
            if with_entry and hits != int(m.group(1)):
                failures.append(f"bios phase: the preload holds {hits} entries, the line {m.group(1)}")


bench()
live_quit("headless", [])
live_quit("capture", ["--capture-out", "{cwd}/cap", "--capture-format", "ppm", "--capture-every", "30"])
bios_phase()
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
