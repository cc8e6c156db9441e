"""The determinism self-check and the parity and device traces through the
real program, headless.

  selfcheck_run.py check TARNWHEEL DISC GAME WORK
    replay_walk to frame 1400 plainly and with the self-check (windows of
    32 frames every 120); every window must PASS with no restore drift (the
    first re-simulation from the snapshot repeats the recorded frames, the
    processor's registers included), and the RAM the run
    leaves (PSX_TEST_RAM_OUT, hashed by hashlib) and the clock and pc
    (PSX_TEST_STATE_OUT) must equal the plain run's. With the fault switch
    each window has exactly one cold mismatch, naming "ram" at frame 16;
    a run that ends after the first window has exactly one. With the
    masher every window passes and the walker ends elsewhere than without
    input.

  selfcheck_run.py trace TARNWHEEL DISC GAME ELF WORK
    trace_marks with PSX_PARITY_TRACE (every thread, no trigger, the
    program's watched word): the dump (PSX_TEST_TRACE_OUT) parsed by json
    holds a dispatch of the program's entry, the two switches to the
    worker's TCB and back to main's as the program prints them, and the
    watched word as stored by the labelled instruction; the device trace
    holds one VBlank a frame, evenly spaced in guest cycles.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import elf32  # noqa: E402

FRAMES = 1400
SPAN = 32


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run(tw, disc, game, work, name, frames, env_extra):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_TEST_RAM_OUT=os.path.join(d, "ram.bin"),
               PSX_TEST_STATE_OUT=os.path.join(d, "state.txt"))
    for k in list(env):
        if k.startswith(("PSX_RB_SELFCHECK", "PSX_PARITY", "PSX_DEVTRACE")):
            del env[k]
    env.update(env_extra)
    args = [tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir",
            os.path.join(d, "cards"), "--exit-at-frame", str(frames)]
    p = subprocess.run(args, cwd=d, env=env, capture_output=True, text=True, timeout=600)
    with open(os.path.join(d, "stderr.txt"), "w") as f:
        f.write(p.stderr)
    if p.returncode != 0:
        fail(f"{name}: status {p.returncode}\n{p.stdout[-2000:]}\n{p.stderr[-3000:]}")
    return d, p


def machine(d):
    with open(os.path.join(d, "ram.bin"), "rb") as f:
        ram = hashlib.sha256(f.read()).hexdigest()
    out = {"ram": ram}
    with open(os.path.join(d, "state.txt")) as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            if key in ("cycles", "pc"):
                out[key] = value
    return out


def verdicts(stderr):
    return re.findall(r"tarnwheel: selfcheck win#(\d+) (PASS|FAIL) ", stderr)


def no_drift(name, stderr):
    """Fails when a window's first re-simulation left the recorded frames."""
    lines = re.findall(r"tarnwheel: selfcheck win#(\d+) (?:PASS|FAIL) .*?restore-drift (\d+)/\d+(.*)", stderr)
    drifted = [(win, int(n), rest.strip()) for win, n, rest in lines if int(n)]
    if not lines or drifted:
        fail(f"{name}: a re-simulation from the snapshot left the recorded run: {drifted or 'no drift counts'}")


def check(tw, disc, game, work):
    base = {"PSX_RB_SELFCHECK": "1", "PSX_RB_SELFCHECK_INTERVAL": "120"}
    plain, _ = run(tw, disc, game, work, "plain", FRAMES, {})
    checked, p = run(tw, disc, game, work, "checked", FRAMES, base)
    v = verdicts(p.stderr)
    if len(v) < 3 or any(r != "PASS" for _, r in v):
        fail(f"windows {v}\n{p.stderr[-4000:]}")
    if "DIVERGE" in p.stderr or "aborted" in p.stderr:
        fail("a window diverged or was aborted:\n" + p.stderr[-4000:])
    no_drift("checked", p.stderr)
    if machine(plain) != machine(checked):
        fail(f"the check changed the run: {machine(plain)} != {machine(checked)}")

    faulty, p = run(tw, disc, game, work, "fault", FRAMES, dict(base, PSX_RB_SELFCHECK_FAULT="1"))
    v = verdicts(p.stderr)
    cold = re.findall(r"selfcheck win#(\d+) COLD idx=(\d+) parts=(\S+) ", p.stderr)
    if not v or len(cold) != len(v):
        fail(f"{len(v)} windows but {len(cold)} cold mismatches:\n{p.stderr[-4000:]}")
    no_drift("fault", p.stderr)
    for (win, idx, parts), (vwin, _) in zip(cold, v):
        if win != vwin or int(idx) != SPAN // 2 or parts != "ram":
            fail(f"window {win}: cold mismatch at {idx} in {parts}, not ram at {SPAN // 2}")
    if len(re.findall(r"cold\(#1vs#2\) mismatched=1/32", p.stderr)) != len(v):
        fail("a window does not count exactly one cold mismatch:\n" + p.stderr[-3000:])
    if machine(plain) != machine(faulty):
        fail("the fault switch changed the run")

    # The first window ends at boundary 900 + 32 x 5 = 1060 host frames,
    # 932 of the run: a run to 1000 holds it and no other.
    _, p = run(tw, disc, game, work, "one", 1000, dict(base, PSX_RB_SELFCHECK_FAULT="1"))
    if len(re.findall(r" COLD idx=16 parts=ram ", p.stderr)) != 1 or len(verdicts(p.stderr)) != 1:
        fail("a run with one window does not show exactly one fault:\n" + p.stderr[-3000:])

    mashed, p = run(tw, disc, game, work, "mash", FRAMES, dict(base, PSX_RB_SELFCHECK_MASH="1"))
    v = verdicts(p.stderr)
    edges = [int(e) for e in re.findall(r" mash_edges=(\d+)\n", p.stderr)]
    if len(v) < 3 or any(r != "PASS" for _, r in v) or len(edges) != len(v) or not edges[0]:
        fail(f"masher: windows {v}, edges {edges}\n{p.stderr[-3000:]}")
    no_drift("masher", p.stderr)
    if machine(mashed)["ram"] == machine(plain)["ram"]:
        fail("the masher pressed nothing the walker saw")
    print(f"ok: {len(v)} windows pass, the run ends as without the check, each fault shows once")


def trace(tw, disc, game, elf_path, work):
    elf = elf32.Elf32(elf_path)
    word, quiet, store = elf.symbols["trace_word"], elf.symbols["trace_quiet"], elf.symbols["trace_store"]
    frames = 120
    d, p = run(tw, disc, game, work, "trace", frames,
               {"PSX_PARITY_TRACE": "1", "PSX_PARITY_TCB": "0", "PSX_PARITY_TRIGGER": "0",
                "PSX_PARITY_WATCH": f"0x{word:08X},,{quiet}", "PSX_TEST_TRACE_OUT": "trace.json"})
    if "tarnwheel: parity trace ARMED tcb=0x00000000 trigger=0x00000000 (2 watch)" not in p.stdout:
        fail("no ARMED line:\n" + p.stdout[-2000:])
    if "tarnwheel: device-event trace ARMED" not in p.stdout:
        fail("the device trace was not armed")
    m = re.search(r"trace_marks: main tcb ([0-9a-f]{8}) worker tcb ([0-9a-f]{8})", p.stderr)
    if not m or "trace_marks: steps 2 word 22222222" not in p.stderr:
        fail("the program did not run as written:\n" + p.stderr[-2000:])
    main_tcb, worker_tcb = (int(x, 16) for x in m.groups())
    with open(os.path.join(d, "trace.json")) as f:
        dump = json.load(f)
    par = dump["parity"]
    entries = par["entries"]
    if not par["ok"] or par["armed"] != 1 or par["frozen"] != 0 or par["emitted"] != len(entries):
        fail(f"parity header {dict((k, v) for k, v in par.items() if k != 'entries')}")
    if [e["seq"] for e in entries] != list(range(par["total"] - len(entries), par["total"])):
        fail("the entries are not the newest, oldest first")
    entry_pc = elf.entry
    if not any(e["kind"] == "dispatch" and int(e["target"], 16) == entry_pc for e in entries):
        fail(f"no dispatch of the entry 0x{entry_pc:08X}")
    yields = [(int(e["cur_tcb"], 16), int(e["target"], 16)) for e in entries if e["kind"] == "yield"]
    # The switch is recorded once the target is current.
    want = [(worker_tcb, worker_tcb), (main_tcb, main_tcb)] * 2
    if yields[:4] != want:
        fail(f"switches {[(hex(a), hex(b)) for a, b in yields]}, want {[(hex(a), hex(b)) for a, b in want]}")
    last = entries[-1]
    w = [int(x, 16) for x in last["w"]]
    if w[0] != 0x22222222 or w[1] != 0x5A5A5A5A or any(w[2:]):
        fail(f"watched values {last['w']}")
    wpc = [int(x, 16) for x in last["wwpc"]]
    # The quiet word was last stored by the kernel's program load.
    if wpc[0] != store or wpc[1] in (0, store) or any(wpc[2:]):
        fail(f"last writers {last['wwpc']}, the store is at 0x{store:08X}")
    if int(last["wwt"][0], 16) != main_tcb or last["wwf"][0] > frames or last["wwcy"][0] == 0:
        fail(f"last store's thread/frame/cycle {last['wwt'][0]} {last['wwf'][0]} {last['wwcy'][0]}")
    # The worker's stores happened on the worker's thread.
    seen_worker_store = any(int(e["wwt"][0], 16) == worker_tcb and int(e["w"][0], 16) >> 24 == 0x57
                            for e in entries)
    if not seen_worker_store:
        fail("no entry shows the worker's store")
    dev = dump["devtrace"]
    # The blank's edge and the GPU's VBlank step both raise the bit, at the
    # same cycle: one VBlank a frame is one cycle a frame.
    vbl = sorted({e["cycle"] for e in dev["events"] if e["src"] == "vblank"})
    if dev["emitted"] != len(dev["events"]) or not frames - 2 <= len(vbl) <= frames + 2:
        fail(f"VBlanks at {len(vbl)} cycles in {frames} frames")
    gaps = {b - a for a, b in zip(vbl[10:], vbl[11:])}
    if len(gaps) != 1:
        fail(f"VBlanks not evenly spaced: {sorted(gaps)[:8]}")
    if any(b["cycle"] < a["cycle"] for a, b in zip(dev["events"], dev["events"][1:])):
        fail("device events out of cycle order")
    print(f"ok: {len(entries)} parity entries, {len(yields)} switches, {len(vbl)} VBlanks")


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "check":
        check(*sys.argv[2:6])
    elif len(sys.argv) >= 7 and sys.argv[1] == "trace":
        trace(*sys.argv[2:7])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main()
