#!/usr/bin/env python3
"""The Start-button traces through a probe that makes one call per line.

usage: start_trace.py PROBE

The stderr lines are parsed and compared field by field with a model of
the documented rules written here: the switches are on only for the exact
value "1" and say so once; a bisect line numbers itself from 1, prints a
negative sample as "na", a null path as "?", and the mode "online" only
while netplay runs; a consumer note prints only when the slot's Start bit
changed or the tick moved, with the edge of the change, for slots 0 to 2;
wall_ms is the host's CLOCK_MONOTONIC in milliseconds, checked against
Python's reading of the same clock around the run. The last case runs the
host's own offline pad sampling with a held Start on the virtual host
pad."""
import os
import re
import subprocess
import sys
import time

PROBE = sys.argv[1]
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def mono_ms():
    return int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000) & 0xFFFFFFFF


def run(lines, env_extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_START_")}
    env.update(env_extra)
    before = mono_ms()
    p = subprocess.run([PROBE], input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=30, env=env)
    after = mono_ms()
    check("probe exit", p.returncode == 0, p.stderr)
    return p.stdout.splitlines(), p.stderr.splitlines(), before, after


BISECT = re.compile(r"^tarnwheel: start-bisect n=(\d+) mode=(\w+) path=(\S+) wall_ms=(\d+) sim=(\d+) sdl=(\w+) "
                    r"cap=(\w+) deb=(\w+) sio=(\w+) latch=(-?\d+) tip_hold=(-?\d+) resim=(-?\d+)$")
CONSUMER = re.compile(r"^tarnwheel: start-consumer n=(\d+) mode=(\w+) sim=(\d+) slot=(-?\d+) start=(\d) edge=(\S+) "
                      r"buttons=([0-9a-f]{4}) wall_ms=(\d+) resim=(\d+)$")
ON_LINES = [
    "tarnwheel: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s offline + "
    "online; compare streams)",
    "tarnwheel: start-bisect NO GameControllerUpdate in admit spin",
    "tarnwheel: start-bisect NO TipHold capture refresh",
    "tarnwheel: start-bisect NO catch-up budget",
    "tarnwheel: start-bisect NO Replay tip produce",
    "tarnwheel: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start offline + "
    "online; compare game-visible timelines)",
]


def sample(v):
    return "na" if v < 0 else ("1" if v else "0")


# 1. Every switch on; the bisect lines, offline then online.
all_on = {n: "1" for n in ("PSX_START_BISECT", "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                           "PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "PSX_START_BISECT_NO_CATCHUP",
                           "PSX_START_BISECT_NO_REPLAY_PRODUCE", "PSX_START_BISECT_SPIN", "PSX_START_CONSUMER")}
calls = [("cap", 5, 1, 0, -1, -1, 0, 7, 0), ("-", 6, -3, 1, 1, 0, 1, 0, 2), ("online", None),
         ("stage", 4294967295, 0, 0, 0, 1, 0, 0, 1)]
lines = ["switches", "switches"]
want_bisect = []
online = 0
for c in calls:
    if c[0] == "online":
        lines.append("online 1")
        online = 1
        continue
    lines.append("bisect " + " ".join(str(x) for x in c))
    path = "?" if c[0] == "-" else c[0]
    want_bisect.append(dict(mode="online" if online else "offline", path=path, sim=c[1],
                            samples=[sample(x) for x in c[2:6]], flags=[1 if x else 0 for x in c[6:9]]))
out, err, before, after = run(lines, all_on)
check("switch answers", out[:2] == ["switches 1 1 1 1 1 1 1"] * 2, out)
check("each ON line once, in order of first use", err[:len(ON_LINES)] == ON_LINES, err[:8])
got = [BISECT.match(e) for e in err[len(ON_LINES):]]
check("only bisect lines follow", all(got) and len(got) == len(want_bisect), err)
for i, (m, w) in enumerate(zip(got, want_bisect)):
    if not m:
        continue
    n, mode, path, wall, sim = int(m[1]), m[2], m[3], int(m[4]), int(m[5])
    check(f"bisect {i} count", n == i + 1, m[0])
    check(f"bisect {i} mode", mode == w["mode"], m[0])
    check(f"bisect {i} path", path == w["path"], m[0])
    check(f"bisect {i} sim", sim == w["sim"], m[0])
    check(f"bisect {i} samples", [m[6], m[7], m[8], m[9]] == w["samples"], m[0])
    check(f"bisect {i} flags", [int(m[10]), int(m[11]), int(m[12])] == w["flags"], m[0])
    check(f"bisect {i} wall_ms on the monotonic clock", before <= wall <= after, f"{before} {wall} {after}")

# 2. The consumer notes against the model.
notes = [(0, 1, 0xFFFF), (0, 1, 0xFFFF), (0, 2, 0xFFFF), (0, 2, 0xFFF7), (0, 2, 0xFFF7), (0, 3, 0xFFF7),
         (0, 3, 0xFFFF), (1, 3, 0xFFF7), (3, 3, 0xFFF7), (-1, 3, 0xFFF7), (2, 9, 0x0000), (1, 3, 0xFFFF)]
want = []
state = {}
for slot, sim, buttons in notes:
    if not 0 <= slot <= 2:
        continue
    start = 0 if buttons & 8 else 1
    prev = state.get(slot)
    if prev and prev == (sim, start):
        continue
    edge = "-" if not prev or prev[1] == start else ("↓" if start else "↑")
    want.append((len(want) + 1, sim, slot, start, edge, f"{buttons:04x}"))
    state[slot] = (sim, start)
lines = ["frame", "frame"] + [f"note {s} {t} {b:x}" for s, t, b in notes] + ["frame"]
out, err, before, after = run(lines, {"PSX_START_CONSUMER": "1"})
check("offline frame numbers", out == ["frame 1", "frame 2", "frame 3"], out)
check("consumer ON line", err[:1] == [ON_LINES[5]], err[:1])
got = [CONSUMER.match(e) for e in err[1:]]
check("only consumer lines follow", all(got), err)
rows = [(int(m[1]), int(m[3]), int(m[4]), int(m[5]), m[6], m[7]) for m in got if m]
check("consumer notes", rows == want, f"\n got {rows}\nwant {want}")
for m in got:
    if m:
        check("consumer mode offline, no resim", m[2] == "offline" and m[9] == "0", m[0])
        check("consumer wall_ms", before <= int(m[8]) <= after, m[0])

# 3. Only the exact value "1" switches a trace on; off, nothing is said.
off = {"PSX_START_BISECT": "true", "PSX_START_CONSUMER": "yes", "PSX_START_BISECT_NO_CATCHUP": "01",
       "PSX_START_BISECT_SPIN": " 1"}
out, err, _, _ = run(["switches", "frame", "note 0 1 fff7", "bisect cap 1 1 1 1 1 0 0 0"], off)
check("switches off", out == ["switches 0 0 0 0 0 0 0", "frame 0"], out)
check("silent when off", err == [], err)

# 4. The host's offline sampling: Start held on the virtual host pad
# reaches port 0, the consumer sees it go down then up, and the bisect
# line shows it captured and in the port.
out, err, _, _ = run(["sample fff7", "sample fff7", "sample ffff"],
                     {"PSX_START_CONSUMER": "1", "PSX_START_BISECT": "1"})
check("ports", out == ["port fff7", "port fff7", "port ffff"], out)
cons = [m for m in (CONSUMER.match(e) for e in err) if m and m[4] == "0"]
check("consumer at the port", [(int(m[3]), m[5], m[6], m[7]) for m in cons] ==
      [(1, "1", "-", "fff7"), (2, "1", "-", "fff7"), (3, "0", "↑", "ffff")], err)
bis = [m for m in (BISECT.match(e) for e in err) if m]
check("bisect offline lines", [(m[3], int(m[5]), m[7], m[8], m[9], m[10]) for m in bis] ==
      [("offline", 1, "1", "1", "1", "1"), ("offline", 2, "1", "1", "1", "1"), ("offline", 3, "0", "0", "0", "1")],
      err)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("start traces ok")
