#!/usr/bin/env python3
"""What the telemetry and the host PC sampler cost a 3D guest program.

Usage: telemetry_cost.py BASE NEW DISC [FRAMES [RUNS]] [--callgrind]

Runs DISC headless for FRAMES frames (default 3000) with three programs,
interleaved RUNS times (default 7) in rotating order: BASE (a build without these
instruments), NEW with every switch off (the always-on instruments and the
1 kHz sampler, which has no switch, run) and NEW with PSX_RUNTIME_PERF_DIAG=1
(telemetry, the frame-time window and the cadence line too). Each run's
host time is its wall time and its CPU time (user + system, every thread);
the medians and their ratios to BASE are printed with the goals: within 1 %
switches off, within 3 % telemetry on.

On a machine others share, wall and CPU times move by several percent from
run to run; --callgrind instead runs each program once under valgrind's
callgrind and compares the user-space instructions it executed, which do
not move (the kernel's side of the sampler's signals is not in them).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

callgrind = "--callgrind" in sys.argv
args = [a for a in sys.argv[1:] if a != "--callgrind"]
base, new, disc = args[0:3]
frames = int(args[3]) if len(args) > 3 else 3000
runs = int(args[4]) if len(args) > 4 else 7
configs = [("base", base, {}), ("off", new, {}), ("telemetry", new, {"PSX_RUNTIME_PERF_DIAG": "1"})]


def environment(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update(extra)
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    return env


def instructions(program, extra):
    with tempfile.TemporaryDirectory(prefix="tw_cost_") as cwd:
        out = os.path.join(cwd, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program, "--no-launcher",
                        "--headless", "--disc", disc, "--exit-at-frame", str(frames)], cwd=cwd,
                       env=environment(extra), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    sys.exit(f"no instruction total from {program}")


if callgrind:
    ir = {name: instructions(program, extra) for name, program, extra in configs}
    print(f"{frames} frames of {os.path.basename(disc)} under callgrind")
    for name, n in ir.items():
        print(f"  {name:9s} {n:15,d} instructions")
    for name, goal in (("off", 1.01), ("telemetry", 1.03)):
        print(f"ratio {name}/base: instructions {ir[name] / ir['base']:.4f} (goal <= {goal:.2f})")
    sys.exit(0)


def one(program, extra):
    env = environment(extra)
    with tempfile.TemporaryDirectory(prefix="tw_cost_") as cwd:
        t0 = time.monotonic()
        p = subprocess.Popen([program, "--no-launcher", "--headless", "--disc", disc, "--exit-at-frame",
                              str(frames)], cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} ended with {os.waitstatus_to_exitcode(status)}")
    return wall, ru.ru_utime + ru.ru_stime


results = {name: ([], []) for name, _, _ in configs}
# Each round starts with another program, so that none always runs right
# after the same one (the order showed in the figures otherwise).
for i in range(runs):
    for name, program, extra in configs[i % 3:] + configs[:i % 3]:
        wall, cpu = one(program, extra)
        results[name][0].append(wall)
        results[name][1].append(cpu)
med = {name: (statistics.median(w), statistics.median(c)) for name, (w, c) in results.items()}
print(f"{frames} frames of {os.path.basename(disc)}, median of {runs} runs each")
for name, (w, c) in med.items():
    print(f"  {name:9s} wall {w * 1000:8.1f} ms  cpu {c * 1000:8.1f} ms")
for name, goal in (("off", 1.01), ("telemetry", 1.03)):
    rw, rc = med[name][0] / med["base"][0], med[name][1] / med["base"][1]
    print(f"ratio {name}/base: wall {rw:.4f} cpu {rc:.4f} (goal <= {goal:.2f})")
