"""Freeze dumps of the real program, read by Python's json and checked
against gdb.

  freeze_run.py TARNWHEEL DISC WORK

- PSX_TEST_WEDGE_IN stops the main thread in a named function, busy or
  sleeping: within about 3 s the heartbeat file counts a "hard_freeze"
  dump (after at most one "slow_frames" dump of the same episode), the
  dump parses, and its "main_stack" names the
  function and its caller as `gdb -batch -p PID -ex bt` does.
- PSX_DUMP_AT_FRAME=300 leaves exactly one dump, of kind 6, at a frame of
  300 or more; "abc" prints the refusal once and leaves none.
- A fatal halt (PSX_EXIT_HALT) and a fatal signal (SIGSEGV sent to the
  process) each leave one dump of kind 4 with empty stacks.
- Every heartbeat file read on the way parses: it is replaced, never
  rewritten in place.
"""

import glob
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

FAILS = []


def fail(msg):
    FAILS.append(msg)
    print("FAIL: " + msg)


def env_for(extra):
    e = dict(os.environ, SDL_AUDIODRIVER="dummy")
    for k in list(e):
        if k.startswith("PSX_"):
            del e[k]
    e.update(extra)
    return e


def fresh(work, name):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def cmd(tw, disc, d, *args):
    return [tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", os.path.join(d, "cards"), *args]


def dumps(d, strict=True):
    out = []
    for p in sorted(glob.glob(os.path.join(d, "psx_freeze_dump_*.json"))):
        try:
            with open(p) as f:
                out.append((p, json.load(f)))
        except ValueError as e:
            # A dump is written in place: while polling, one may be half written.
            if strict:
                fail(f"{p} is not JSON: {e}")
    return out


def status(d):
    p = os.path.join(d, "psx_freeze_heartbeat.json")
    if not os.path.exists(p):
        return None
    with open(p) as f:
        text = f.read()
    try:
        return json.loads(text)
    except ValueError as e:
        fail(f"the heartbeat file did not parse ({e}): {text[-200:]!r}")
        return None


def plain(name):
    """A function's name without namespace noise or parameters."""
    name = name.replace("(anonymous namespace)::", "")
    return name.split("(")[0].strip()


def gdb_names(pid):
    r = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "bt"], capture_output=True, text=True,
                       timeout=120)
    names = []
    for line in r.stdout.splitlines():
        m = re.match(r"^#(\d+)\s+(?:0x[0-9a-fA-F]+ in )?(\S.*?) \(", line)
        if m:
            names.append(plain(m.group(2)))
    return names, r.stdout + r.stderr


def wedge(tw, disc, work, name, switch, fn):
    d = fresh(work, name)
    p = subprocess.Popen(cmd(tw, disc, d), cwd=d, env=env_for({"PSX_TEST_WEDGE_IN": switch}),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        want = f"the main thread stops in {fn}"
        deadline = time.time() + 120
        seen = ""
        while want not in seen and time.time() < deadline:
            ready, _, _ = select.select([p.stdout], [], [], 1.0)
            if ready:
                line = p.stdout.readline()
                if not line:
                    break
                seen += line
        if want not in seen:
            fail(f"{name}: no '{want}' line\n{seen[-2000:]}")
            return
        # A guest slower than ~5 frames a tick shows the window's last frames
        # as "slow_frames" first; that episode then escalates to the hard dump.
        t0 = time.time()
        counted = None
        while time.time() - t0 < 4.0:
            s = status(d)
            if s and s["automatic_freeze_dumps"] >= 1 and any(x["wedge_kind"] == 1 for _, x in dumps(d, False)):
                counted = time.time() - t0
                break
            time.sleep(0.05)
        if counted is None:
            fail(f"{name}: no hard freeze dump within 4 s of the wedge: {[x['wedge_kind'] for _, x in dumps(d)]}")
            return
        print(f"{name}: dump counted {counted:.2f} s after the wedge")
        ds = dumps(d)
        kinds = sorted(x["wedge_kind"] for _, x in ds)
        t1 = time.time()
        while s["automatic_freeze_dumps"] < len(ds) and time.time() - t1 < 1.0:
            time.sleep(0.05)
            s = status(d) or s
        if kinds not in ([1], [1, 3]) or s["automatic_freeze_dumps"] != len(ds):
            fail(f"{name}: dump kinds {kinds}, counted {s['automatic_freeze_dumps']}, want one hard freeze")
            return
        path, dump = next(x for x in ds if x[1]["wedge_kind"] == 1)
        if dump["wedge_kind_name"] != "hard_freeze" or dump["main_stack_samples"] != []:
            fail(f"{name}: kind {dump['wedge_kind']} {dump['wedge_kind_name']}")
        ours = [plain(f.get("symbol", "?")) for f in dump["main_stack"]]
        if [f["depth"] for f in dump["main_stack"]] != list(range(len(ours))):
            fail(f"{name}: depths out of order")
        theirs, text = gdb_names(p.pid)
        if fn not in theirs:
            fail(f"{name}: gdb does not see {fn}:\n{text[-3000:]}")
            return
        if fn not in ours:
            fail(f"{name}: the dump's stack does not name {fn}: {ours[:12]}")
            return
        if switch.endswith(":sleep"):
            # Above it only the C library's sleep, as gdb shows too.
            if ours.index(fn) > 4:
                fail(f"{name}: {fn} at depth {ours.index(fn)}: {ours[:8]}")
        elif ours[0] != fn or theirs[0] != fn:
            fail(f"{name}: innermost frame: dump {ours[0]}, gdb {theirs[0]}")
        caller = ours[ours.index(fn) + 1] if ours.index(fn) + 1 < len(ours) else None
        if caller not in theirs[theirs.index(fn) + 1:]:
            fail(f"{name}: the dump's caller {caller} is not above {fn} in gdb's {theirs}")
        print(f"{name}: dump {ours[:6]}, gdb {theirs[:6]}")
    finally:
        p.kill()
        p.wait(timeout=60)


def requested(tw, disc, work):
    d = fresh(work, "dump_at_frame")
    r = subprocess.run(cmd(tw, disc, d, "--exit-at-frame", "20000"), cwd=d,
                       env=env_for({"PSX_DUMP_AT_FRAME": "300"}), capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        fail(f"dump_at_frame: status {r.returncode}\n{r.stderr[-2000:]}")
    ds = dumps(d)
    kinds = [x["wedge_kind"] for _, x in ds]
    if kinds != [6]:
        fail(f"dump_at_frame: dump kinds {kinds}, want exactly [6]")
    elif ds[0][1]["frame_count"] < 300 or ds[0][1]["wedge_kind_name"] != "requested":
        fail(f"dump_at_frame: frame {ds[0][1]['frame_count']} {ds[0][1]['wedge_kind_name']}")
    s = status(d)
    if not s or s["requested_dump_frame"] != 300 or s["requested_dumps"] != 1:
        fail(f"dump_at_frame: status {s and (s['requested_dump_frame'], s['requested_dumps'])}")

    d = fresh(work, "dump_at_frame_bad")
    r = subprocess.run(cmd(tw, disc, d, "--exit-at-frame", "30"), cwd=d, env=env_for({"PSX_DUMP_AT_FRAME": "abc"}),
                       capture_output=True, text=True, timeout=600)
    msg = "[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested"
    if r.stderr.count(msg) != 1 or dumps(d):
        fail(f"dump_at_frame_bad: message {r.stderr.count(msg)} times, {len(dumps(d))} dumps")


def fatal(tw, disc, work):
    d = fresh(work, "fatal_halt")
    r = subprocess.run(cmd(tw, disc, d, "--exit-at-frame", "30"), cwd=d, env=env_for({"PSX_EXIT_HALT": "1"}),
                       capture_output=True, text=True, timeout=600)
    check_fatal("fatal_halt", d, r.returncode, 1)

    d = fresh(work, "fatal_signal")
    p = subprocess.Popen(cmd(tw, disc, d, "--exit-at-frame", "100000000"), cwd=d, env=env_for({}),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 120
    while status(d) is None and time.time() < deadline:
        time.sleep(0.05)
    os.kill(p.pid, signal.SIGSEGV)
    check_fatal("fatal_signal", d, p.wait(timeout=60), -signal.SIGSEGV)


def check_fatal(name, d, rc, want_rc):
    if rc != want_rc:
        fail(f"{name}: status {rc}, want {want_rc}")
    ds = dumps(d)
    if len(ds) != 1:
        fail(f"{name}: {len(ds)} dumps, want 1")
        return
    x = ds[0][1]
    if (x["wedge_kind"], x["wedge_kind_name"], x["main_stack"], x["main_stack_samples"]) != (4, "fatal", [], []):
        fail(f"{name}: {x['wedge_kind']} {x['wedge_kind_name']} {x['main_stack']} {x['main_stack_samples']}")


def main():
    tw, disc, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    wedge(tw, disc, work, "wedge_spin", "60", "run_checks_wedge_spin")
    wedge(tw, disc, work, "wedge_sleep", "60:sleep", "run_checks_wedge_sleep")
    requested(tw, disc, work)
    fatal(tw, disc, work)
    if FAILS:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
