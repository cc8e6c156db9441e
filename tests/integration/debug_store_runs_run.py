"""The store hook's view of runs of guest stores, compared between two
sessions of one guest over real sockets on 127.0.0.1:

  debug_store_runs_run.py TARNWHEEL DISC GUEST_ELF WORK

Session A listens with nothing armed, so the interpreter tells the hook of
its looping stores as runs; session B arms the frame event record for a
frame it never reaches (PSX_RECORD_FRAME), so every store goes through the
hook one by one. Both are held at the same VBlank (pause, then step the
one behind), then the replies of the fingerprint, write-all and dirty-RAM
commands must be byte for byte the same, and guest memory too; again
after a range armed over one buffer in both, three frames on, with the
range write trace; then one frame with the event record armed, whose
RAM and scratchpad events must be the write-all ring's records of that
frame in order and step a Python model of the fingerprint from one
snapshot to the next, after the write-all ring was emptied in both (the
fingerprint runs on through it, its earlier snapshots unchanged); a watchpoint
armed over a page of session A's runs must then see the same stores as in B. Session A's
write-all records are also checked against the guest's own stores
(guest/dbg_store_runs.c): the fill span holds the fill values at the fill
routine's store pcs, and every pass's stores were counted.

The two ports are free ones asked of the system, and no request goes out
before each session's own output says it listens on its port: a session
that cannot bind runs on without a server, so with fixed ports a second
run of this test on the machine (another build tree's suite) would step
and read the first run's sessions, and both would time out waiting for
frames the other moved past. The sessions end with this script.
"""

import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402

PORTS = ()  # set by open_sessions
FAILS = []


def fail(msg):
    FAILS.append(msg)
    print("FAIL: " + msg)


def check(cond, msg):
    if not cond:
        fail(msg)
    return cond


def raw(port, line, timeout=20.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(line.encode() + b"\n")
    out = b""
    while True:
        try:
            c = s.recv(1 << 20)
        except socket.timeout:
            break
        if not c:
            break
        out += c
    s.close()
    return out.decode("utf-8", "replace")


def cmd(port, name, **kw):
    text = raw(port, json.dumps(dict({"cmd": name, "id": 5}, **kw)))
    try:
        return json.loads(text), text
    except ValueError:
        fail("reply to %s does not parse: %r" % (name, text[:200]))
        return {}, text


def frame(port):
    return cmd(port, "frame")[0].get("frame", -1)


def wait_for(pred, what, limit=60.0):
    end = time.time() + limit
    while time.time() < end:
        try:
            v = pred()
        except OSError:
            v = None
        if v:
            return v
        time.sleep(0.05)
    fail("timed out waiting for " + what)
    return None


def die_with_parent():
    # A session held at a VBlank would otherwise wait on forever once this
    # script is killed (the suite's time limit).
    ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG


def start(tw, disc, d, port, extra):
    os.makedirs(d, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update({"SDL_AUDIODRIVER": "dummy", "PSX_DEBUG_SERVER": "1", "PSX_X_DEBUG_PAUSE": "1"}, **extra)
    out = open(os.path.join(d, "stdout.txt"), "w")
    return subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir",
                             os.path.join(d, "cards"), "--debug-port", str(port)], cwd=d, env=env, stdout=out,
                            stderr=subprocess.STDOUT, preexec_fn=die_with_parent)


def free_ports(n):
    """n distinct ports of 127.0.0.1 free at this moment."""
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        socks.append(s)
    ports = tuple(s.getsockname()[1] for s in socks)
    for s in socks:
        s.close()
    return ports


def listen_state(d, port):
    """True once the session in d listens on port, False if its bind failed
    (or it ended), None while neither is known."""
    try:
        text = open(os.path.join(d, "stdout.txt"), errors="replace").read()
    except OSError:
        return None
    if "LISTENING on 127.0.0.1:%d\n" % port in text:
        return True
    if "bind(%d) FAILED" % port in text:
        return False
    return None


def stop(procs):
    for p in procs:
        if p.poll() is None:
            p.kill()
        p.wait()


def open_sessions(tw, disc, work, sessions, tries=5):
    """Starts the sessions, each (folder name, environment), on free ports;
    again on other ports while one of them finds its port taken between the
    asking and its bind. Sets PORTS; the processes, or None."""
    global PORTS
    for _ in range(tries):
        ports = free_ports(len(sessions))
        dirs = [os.path.join(work, name) for name, _ in sessions]
        for d in dirs:
            shutil.rmtree(d, ignore_errors=True)
        procs = [start(tw, disc, d, port, extra) for d, port, (_, extra) in zip(dirs, ports, sessions)]
        states = [None] * len(procs)
        end = time.time() + 60
        while None in states and time.time() < end:
            for i, (p, d, port) in enumerate(zip(procs, dirs, ports)):
                if states[i] is None:
                    states[i] = listen_state(d, port)
                    if states[i] is None and p.poll() is not None:
                        states[i] = listen_state(d, port) or False
            time.sleep(0.02)
        if all(states):
            PORTS = ports
            return procs
        stop(procs)
        if None in states:
            break
        print("a port was taken before its session bound it: %r %r" % (ports, states))
    fail("no session pair listening on its own ports")
    return None


def word(port, addr):
    r, _ = cmd(port, "read_ram", addr="%08X" % addr, len=4)
    h = r.get("hex", "")
    return int.from_bytes(bytes.fromhex(h), "little") if len(h) == 8 else None


def symbols(elf):
    out = subprocess.run(["mipsel-linux-gnu-nm", elf], capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return syms


# The replies compared, each as (command, arguments).
COMPARED = [
    ("frame", {}),
    ("frame_fingerprint", {"count": 32768}),
    ("wtrace_all_stats", {}),
    ("wtrace_all_dump", {"count": 2048, "newest": 1}),
    ("wtrace_all_dump", {"count": 2048}),
    ("wtrace_stats", {}),
    ("wtrace_trans_stats", {}),
    ("wtrace_boot_stats", {}),
    ("dirty_ram_stats", {}),
    ("dirty_block_log", {"count": 64}),
    ("dirty_flow_log", {"count": 64}),
    ("dirty_insn_log", {"count": 64}),
    ("dirty_ram_unsupported", {}),
]


def record_checks(port, f):
    """One more frame with the event record armed: the write-all ring's
    records of that frame are its RAM and scratchpad events, in order, and
    the next fingerprint is the model's step over them."""
    # Held at a VBlank short of its count: the stepped frame's stores
    # carry f + 1, and its snapshot is taken at the VBlank after.
    f += 1
    cmd(port, "record_frame", frame=f)
    cmd(port, "step", frames=1)
    wait_for(lambda: frame(port) == f, "the recorded frame on port %d" % port, 30)
    time.sleep(0.3)
    events, off = [], 0
    while True:
        r, _ = cmd(port, "record_frame_dump", offset=off, count=4000)
        events += r.get("entries", [])
        off += 4000
        if off >= r.get("total", 0):
            break
    check(r.get("overflow") == 0 and len(events) == r.get("total", -1), "event record: %r" % str(r)[:200])
    stores = [(int(e["addr"], 16), int(e["val"], 16), int(e["pc"], 16), int(e["ra"], 16)) for e in events
              if e["kind"] in ("ramw", "spw")]
    ring = cmd(port, "wtrace_all_dump", count=2048, newest=1)[0].get("entries", [])
    mine = [(int(e["addr"], 16), int(e["new"], 16), int(e["pc"], 16), int(e["ra"], 16)) for e in ring
            if e["frame"] == f][::-1]
    check(len(mine) > 100 and len(stores) >= len(mine), "ring %d / events %d of frame %d" % (len(mine), len(stores), f))
    check(mine == stores[len(stores) - len(mine):], "write-all records of frame %d differ from its events" % f)
    cmd(port, "step", frames=1)
    wait_for(lambda: frame(port) == f + 1, "the frame after on port %d" % port, 30)
    time.sleep(0.3)
    r, _ = cmd(port, "frame_fingerprint", frame_lo=f, frame_hi=f + 1, count=8)
    ents = {e["frame"]: e for e in r.get("entries", [])}
    if check(f in ents and f + 1 in ents, "fingerprints of frames %d, %d: %r" % (f, f + 1, list(ents))):
        got = ds.model_step(ents[f], events)
        for k in ("wr", "pc", "ws", "mmio", "sp"):
            check(got[k] == int(ents[f + 1][k], 16), "fingerprint %s: model %016x, server %s" % (k, got[k],
                                                                                             ents[f + 1][k]))
        for k in ("wc", "mc", "sc"):
            check(got[k] == ents[f + 1][k], "fingerprint %s: model %d, server %d" % (k, got[k], ents[f + 1][k]))


def watch_checks(syms):
    """A watchpoint armed at a VBlank over a page session A's runs have been
    storing to (its answer asked and kept): from then on the page's stores
    must reach the watch there as they do one by one in session B."""
    cmd(PORTS[0], "record_frame", frame=-1)
    fa, fb = frame(PORTS[0]), frame(PORTS[1])
    if fa != fb:
        cmd(PORTS[0] if fa < fb else PORTS[1], "step", frames=abs(fa - fb))
    f = max(fa, fb)
    for port in PORTS:
        wait_for(lambda: frame(port) == f, "frame %d on port %d" % (f, port), 30)
    # A frame of runs with nothing armed in either, then the watch.
    for port in PORTS:
        cmd(port, "step", frames=1)
    for port in PORTS:
        wait_for(lambda: frame(port) == f + 1, "frame %d on port %d" % (f + 1, port), 30)
    time.sleep(0.3)
    # Word 1124 of s_words: a page the range over s_mixed does not reach.
    addr = "%08X" % (syms["s_words"] + 4496)
    for port in PORTS:
        check(cmd(port, "watch", addr=addr)[0].get("ok") is True, "watch on %d" % port)
        cmd(port, "step", frames=2)
    for port in PORTS:
        wait_for(lambda: frame(port) == f + 3, "frame %d on port %d" % (f + 3, port), 30)
    time.sleep(0.3)
    (ra, ta), (rb, tb) = [cmd(port, "unwatch", addr=addr) for port in PORTS]
    ev = ra.get("events", [])
    check(ta == tb, "watch hits differ: runs %r, one by one %r" % (ta[:300], tb[:300]))
    check(len(ev) >= 2 and all(e.get("frame", 0) >= f + 1 for e in ev), "watch hits over the run page: %r" % ta[:300])
    # The word's low byte, one more each pass.
    check(all((int(b["new"], 16) - int(a["new"], 16)) % 256 == 1 for a, b in zip(ev, ev[1:])),
          "watch values: %r" % ta[:300])


def compare(commands):
    for name, args in commands:
        ra, ta = cmd(PORTS[0], name, **args)
        rb, tb = cmd(PORTS[1], name, **args)
        if ta != tb:
            n = next((i for i in range(min(len(ta), len(tb))) if ta[i] != tb[i]), min(len(ta), len(tb)))
            fail("%s %r differs at byte %d: runs %r, one by one %r" % (name, args, n, ta[max(0, n - 120):n + 120],
                                                                       tb[max(0, n - 120):n + 120]))
        check(ra.get("ok") is True, "%s: %r" % (name, ta[:200]))


def main():
    tw, disc, elf, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    syms = symbols(elf)
    need = ["s_words", "s_mixed", "s_fill", "s_same", "s_code", "fill_one", "fill_four"]
    if not check(all(n in syms for n in need), "guest symbols missing: %r" % sorted(syms)[:20]):
        return 1
    procs = open_sessions(tw, disc, work, [("runs", {}), ("one_by_one", {"PSX_RECORD_FRAME": "0x7FFFFFFF"})])
    if not procs:
        return 1
    try:
        for port in PORTS:
            wait_for(lambda: (word(port, 0x800F8000) or 0) >= 4 and frame(port) >= 40, "passes on port %d" % port)
        for port in PORTS:
            r, _ = cmd(port, "pause")
            check(r.get("paused") is True, "pause on %d: %r" % (port, r))
        time.sleep(0.5)
        fa, fb = frame(PORTS[0]), frame(PORTS[1])
        behind, by = (PORTS[0], fb - fa) if fa < fb else (PORTS[1], fa - fb)
        if by:
            cmd(behind, "step", frames=by)
        target = max(fa, fb)
        for port in PORTS:
            wait_for(lambda: frame(port) == target, "frame %d on port %d" % (target, port), 30)
        time.sleep(0.5)
        check(frame(PORTS[0]) == frame(PORTS[1]) == target, "sessions not held at one frame")
        compare(COMPARED)
        # A range over one buffer's page: there the stores must reach the
        # hook one by one in session A too. Armed in both at the same
        # VBlank, then three frames more.
        lo = syms["s_mixed"] & 0x1FFFFFFF
        for port in PORTS:
            r, _ = cmd(port, "wtrace_arm", lo="%08X" % lo, hi="%08X" % (lo + 4096))
            check(r.get("ok") is True, "wtrace_arm: %r" % r)
            cmd(port, "step", frames=3)
        for port in PORTS:
            wait_for(lambda: frame(port) == target + 3, "frame %d on port %d" % (target + 3, port), 30)
        time.sleep(0.5)
        compare(COMPARED + [("wtrace_dump", {"count": 2048, "newest": 1}), ("wtrace_ranges", {})])
        r, _ = cmd(PORTS[0], "wtrace_dump", count=2048, newest=1, addr_lo="%08X" % lo, addr_hi="%08X" % (lo + 4096))
        check(r.get("emitted") == 2048, "range write trace over the armed buffer: %r" % str(r)[:200])
        # Guest memory: the buffers and the code page.
        for n, size in (("s_words", 8192), ("s_mixed", 4096), ("s_fill", 4096), ("s_same", 4), ("s_code", 4096)):
            for off in range(0, size, 128):
                ln = min(128, size - off)
                a = cmd(PORTS[0], "read_ram", addr="%08X" % (syms[n] + off), len=ln)[1]
                b = cmd(PORTS[1], "read_ram", addr="%08X" % (syms[n] + off), len=ln)[1]
                if a != b:
                    fail("%s+%d differs: %r / %r" % (n, off, a, b))
                    break
        # Session A against the guest: its passes' stores all counted, and
        # the fill span's records as the fill routines store them.
        passes = word(PORTS[0], 0x800F8000) or 0
        total = cmd(PORTS[0], "wtrace_all_stats")[0].get("total", 0)
        per_pass = 2048 + 1024 + 1024 + 2048 + 1024 + 200 + 600 + 1024 + 512 + 64 + 3 + 1008 + 1
        check(passes >= 4 and total >= passes * per_pass, "write-all total %d for %d passes" % (total, passes))
        lo = syms["s_fill"] & 0x1FFFFFFF
        r, _ = cmd(PORTS[0], "wtrace_all_dump", addr_lo="%08X" % lo, addr_hi="%08X" % (lo + 4096), count=2048,
                   newest=1)
        ents = r.get("entries", [])
        check(len(ents) == 2048, "fill records: %d" % len(ents))
        one = {syms["fill_one"] + 4 * k for k in range(1, 5)}
        four = {syms["fill_four"] + 4 * k for k in range(4, 8)}
        seqs = [e["seq"] for e in ents]
        check(seqs == sorted(seqs, reverse=True) and len(set(seqs)) == len(seqs), "fill records out of order")
        for e in ents:
            pc = int(e["pc"], 16)
            addr = int(e["addr"], 16)
            if not check(e["w"] == 4 and (pc in one if addr < lo + 2048 else pc in one | four),
                         "fill record %r (fill_one %08X fill_four %08X)" % (e, syms["fill_one"], syms["fill_four"])):
                break
        # One turn of fill_four: four stores, offsets 8, 0, 12, 4, values v, v+1, v+2, v+3 ascending by pc.
        turn = sorted((e for e in ents if int(e["pc"], 16) in four), key=lambda e: e["seq"])[:4]
        if check(len(turn) == 4, "a fill_four turn"):
            base = int(turn[1]["addr"], 16)
            v = int(turn[0]["new"], 16)
            want = [(base + 8, v), (base, v + 1), (base + 12, v + 2), (base + 4, v + 3)]
            got = [(int(e["addr"], 16), int(e["new"], 16)) for e in turn]
            check(got == [(a, x & 0xFFFFFFFF) for a, x in want], "fill_four turn %r, want %r" % (got, want))
            check(len({e["ra"] for e in turn}) == 1 and len({e["frame"] for e in turn}) == 1, "fill_four ra/frame")
        # The write-all ring emptied in both at one VBlank: it starts again
        # from 0 while the fingerprint runs on through it, the snapshots
        # taken before staying as they were.
        before = [cmd(port, "frame_fingerprint", count=32768)[0].get("entries", []) for port in PORTS]
        for port in PORTS:
            check(cmd(port, "wtrace_all_reset")[0].get("ok") is True, "wtrace_all_reset on %d" % port)
            check(cmd(port, "wtrace_all_stats")[0].get("total") == 0, "write-all total after its reset")
            cmd(port, "step", frames=2)
        for port in PORTS:
            wait_for(lambda: frame(port) == target + 5, "frame %d on port %d" % (target + 5, port), 30)
        time.sleep(0.5)
        compare(COMPARED)
        for port, old in zip(PORTS, before):
            new = cmd(port, "frame_fingerprint", count=32768)[0].get("entries", [])
            check(len(old) > 40 and new[:len(old)] == old and len(new) == len(old) + 2,
                  "fingerprints before the write-all reset changed on %d (%d then %d)" % (port, len(old), len(new)))
        record_checks(PORTS[0], target + 5)
        watch_checks(syms)
    finally:
        for port in PORTS:
            try:
                raw(port, '{"cmd":"quit"}', timeout=5)
            except OSError:
                pass
        for p in procs:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
    if FAILS:
        print("%d failure(s)" % len(FAILS))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
