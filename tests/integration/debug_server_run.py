"""The debug server of the real program, driven over real sockets on
127.0.0.1 and read with Python's json.

  debug_server_run.py TARNWHEEL DISC WORK COMMAND_TABLE_SOURCE

The guest (guest/dbg_target.c) lays a known pattern at fixed addresses,
answers a word the client writes, and counts the pad words it sees per
VBlank. Checked:
- line framing: a bare word, "\\r\\n", a line of 8191 bytes (served) and of
  8192 (refused),
  a close without newline (no reply), a client that never ends its line
  (dropped after the read deadline, the server serves the next one);
- ids: 0x10 quoted and unquoted echo 16; {"cmd":"ping","id":7} is the I/O
  thread's answer even while the guest is held; a value holding "cmd" is
  not a key; every reply parses with json.loads;
- dirty-RAM dumps write the file a client names into the diagnostics
  folder beside the program (never above it, never at an absolute path
  outside it) and name it in valid JSON;
- read_ram equals the pattern; write_bulk reaches the guest, which answers
  with a byte the watchpoint reports; writes outside RAM are refused;
- the write traces hold the guest's counter stores, old and new values;
  the guest cycle profile samples at its default period;
- press 0xFFBF for 2 frames is seen on exactly 2 VBlanks;
- the frame fingerprints of a recorded frame equal a Python model of the
  FNV-style mixes and SplitMix64 sum over that frame's recorded stores;
- a second process on the port prints "bind(4370) FAILED" and runs on;
  `ss -ltn` shows the port only on 127.0.0.1;
- the MMIO write and read traces hold the kernel's interrupt acknowledges;
- a dirty-RAM break range, a cycle watch and a PC probe fire once at a RAM entry and holds the guest;
- the event ring's tail, file and clear; overlay_dump's region files
  against zlib's CRC-32 and read_ram;
- the function-entry ring holds the dispatch tail's entries; freeze_check's
  histogram over its window equals a model of its 16 slots; the filter;
- the interpreter's freeze counts that entry's dispatches as the PC probe
  does and freezes at the n-th; the call-trace window's spellings;
- every name of the command table answers with a reply that parses;
- quit answers ok, then the process exits with status 0.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time

PORT = 4370
FAILS = []
M64 = (1 << 64) - 1
BASIS = 0x14650FB0739D0383
PRIME = 0x100000001B3


def fail(msg):
    FAILS.append(msg)
    print("FAIL: " + msg)


def check(cond, msg):
    if not cond:
        fail(msg)
    return cond


def raw(data, close_write=False, timeout=15.0):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.sendall(data)
    if close_write:
        s.shutdown(socket.SHUT_WR)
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


def req(line):
    text = raw(line.encode() + b"\n")
    try:
        return json.loads(text)
    except ValueError as e:
        fail("reply to %r does not parse (%s): %r" % (line[:80], e, text[:200]))
        return {}


def cmd(name, **kw):
    kw = dict({"cmd": name}, **kw)
    return req(json.dumps(kw))


def wait_for(pred, what, limit=30.0):
    end = time.time() + limit
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    fail("timed out waiting for " + what)
    return None


def hold():
    """Pause, and return once the guest is held: the hold takes effect at
    the next VBlank, and until then commands are served between the
    guest's instructions (a loaded machine or a busy guest may take a
    while to get there). Held when two answers a moment apart stand at
    the same guest cycle."""
    r = cmd("pause")
    if r.get("paused") is not True:
        return r
    last = [None]

    def stood():
        c = cmd("freeze_check", window=1).get("psx_cycle_count")
        same, last[0] = c is not None and c == last[0], c
        return same

    wait_for(stood, "the guest held at a VBlank", 60)
    return r


def read_bytes(addr, n):
    r = cmd("read_ram", addr="%08X" % addr, len=n)
    return bytes.fromhex(r.get("hex", ""))


def mix(h, x):
    return ((h ^ (x & 0xFFFFFFFF)) * PRIME) & M64


def term(phys, val):
    x = (((phys << 32) | val) + 0x9E3779B97F4A7C15) & M64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & M64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & M64
    return x ^ (x >> 31)


def model_step(fp, events):
    wr, pc, wc, ws = int(fp["wr"], 16), int(fp["pc"], 16), fp["wc"], int(fp["ws"], 16)
    mm, mc, sp, sc = int(fp["mmio"], 16), fp["mc"], int(fp["sp"], 16), fp["sc"]
    for e in events:
        a, v, p = int(e["addr"], 16), int(e["val"], 16), int(e["pc"], 16)
        if e["kind"] == "ramw":
            wr = mix(mix(wr, a), v)
            pc = mix(pc, p)
            wc += 1
            ws = (ws + term(a, v)) & M64
        elif e["kind"] == "spw":
            sp = mix(mix(mix(sp, a), v), p)
            sc += 1
        elif e["kind"] == "mmiow":
            mm = mix(mix(mix(mm, a), v), p)
            mc += 1
    return {"wr": wr, "pc": pc, "wc": wc, "ws": ws, "mmio": mm, "mc": mc, "sp": sp, "sc": sc}


def diagnostics_folder(tw):
    """Where the server writes every file a client names: beside the
    program, in saves/diagnostics."""
    return os.path.join(os.path.dirname(os.path.realpath(tw)), "saves", "diagnostics")


def client_folder(tw, tag):
    """A folder of this run's in the diagnostics folder (scripts run in
    parallel and share it): its name relative to that folder, and its full
    path. The caller removes it."""
    sub = "%s_%d" % (tag, os.getpid())
    # Private, as the server makes it when it is missing.
    os.makedirs(diagnostics_folder(tw), mode=0o700, exist_ok=True)
    folder = os.path.join(diagnostics_folder(tw), sub)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return sub, folder


def env_for(extra):
    e = dict(os.environ, SDL_AUDIODRIVER="dummy")
    for k in list(e):
        if k.startswith("PSX_"):
            del e[k]
    e.update(extra)
    return e


def start(tw, disc, d, extra):
    os.makedirs(d, exist_ok=True)
    out = open(os.path.join(d, "stdout.txt"), "w")
    p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir",
                          os.path.join(d, "cards")], cwd=d, env=env_for(extra), stdout=out,
                         stderr=subprocess.STDOUT)
    return p, os.path.join(d, "stdout.txt")


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def outcome(out, passed):
    """The end of a script's run: the failures and the log's tail (1), or
    what passed (0)."""
    if FAILS:
        print("%d failures" % len(FAILS))
        print(read_text(out)[-3000:])
        return 1
    print(passed + ": all checks passed")
    return 0


def framing_checks():
    r = json.loads(raw(b"frame\n"))
    check(r.get("ok") is True and r.get("id") == 0 and "frame" in r, "bare word frame: %r" % r)
    r = json.loads(raw(b"frame \r\n"))
    check(r.get("ok") is True and "frame" in r, "frame with \\r\\n: %r" % r)
    check(raw(b'{"cmd":"frame"}', close_write=True) == "", "a close without newline got a reply")
    for idtext in ('"0x10"', "0x10"):
        r = req('{"cmd":"frame","id":%s}' % idtext)
        check(r.get("id") == 16, "id %s echoed as %r" % (idtext, r.get("id")))
    r = req('{"cmd":"frame","id":-3}')
    check(r.get("id") == -3, "id -3 echoed as %r" % r.get("id"))
    r = req('{"cmd":"FRAME"}')
    check(r.get("error") == "unknown command", "FRAME in capitals: %r" % r)
    # A value that holds "cmd" or "ping" is not a key.
    r = req('{"cmd":"frame","note":"\\"cmd\\":\\"ping\\"","id":4}')
    check(r.get("id") == 4 and "frame" in r and "pong" not in r, "a quoted key inside a value was taken: %r" % r)
    # 8191 bytes of text with the newline is served; 8192 is refused whole,
    # not run cut short.
    for total in (8191, 8192):
        head = '{"cmd":"frame","id":5,"pad":"'
        line = head + "x" * (total - len(head) - 2) + '"}'
        assert len(line) == total
        r = json.loads(raw(line.encode() + b"\n"))
        if total == 8191:
            check(r.get("id") == 5 and "frame" in r, "%d-byte line: %r" % (total, r))
        else:
            check(r == {"ok": False, "err": "request line over 8191 bytes or holding a NUL"},
                  "%d-byte line: %r" % (total, r))
    # A client that never ends its line is dropped; the next one is served.
    s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
    s.sendall(b'{"cmd":"fra')
    t0 = time.time()
    got = s.recv(100)
    waited = time.time() - t0
    s.close()
    check(got == b"" and 8.0 < waited < 14.0, "half line: %r after %.1f s" % (got, waited))
    check("frame" in req("frame"), "no service after a dropped client")
    # Every reply parses, error texts and names with quotes included.
    for line in ('{"cmd":"a\\"b"}', '{"cmd":"gpu_state"}', '{"cmd":"write_bulk","addr":"0x80000000","hex":"zz"}',
                 '{"cmd":"get_frame","frame":999999}', '{"cmd":"pad_status"}', '{"cmd":"history"}',
                 '{"cmd":"get_registers"}', '{"cmd":"dirty_break_state"}', '{"cmd":"input_route_status"}'):
        req(line)


def file_checks(work, diag, sub):
    path = os.path.join(sub, 'q"uote\\d.json')
    r = req(json.dumps({"cmd": "dirty_block_dump_file", "path": path.replace('"', '\\"')}))
    # The reader cuts a string at an escaped quote, so ask with a plain name
    # too; either way the reply names the file in valid JSON.
    plain = os.path.join(sub, "blocks.json")
    r = cmd("dirty_block_dump_file", path=plain)
    check(r.get("ok") is True and r.get("file") == plain, "dirty_block_dump_file: %r" % r)
    with open(os.path.join(diag, plain)) as f:
        check(isinstance(json.load(f), list), "the block log file is not a JSON list")
    r = cmd("dirty_block_dump_file", path=os.path.join(sub, "..", "..", "escape.json"))
    check(r.get("ok") is False and not os.path.exists(os.path.join(diag, "..", "escape.json")),
          "a path with .. was written: %r" % r)
    # An absolute path outside the diagnostics folder is refused.
    outside = os.path.join(work, "outside.json")
    for name in ("dirty_block_dump_file", "dirty_insn_dump_file", "event_ring_dump"):
        r = cmd(name, path=outside)
        check(r.get("ok") is False and r.get("error") == "bad path" and not os.path.exists(outside) and
              not os.path.exists(outside + ".tmp"), "%s wrote outside the diagnostics folder: %r" % (name, r))
    r = cmd("dirty_ram_stats", skip=1000000)
    check(r.get("per_pc") == [] and r.get("per_pc_skipped") == r.get("per_pc_matching"), "dirty_ram_stats skip: %r" %
          {k: r.get(k) for k in ("per_pc_matching", "per_pc_skipped")})
    r = cmd("dirty_ram_stats", lo="80010000", hi="80020000")
    check(all(0x10000 <= int(e["pc"], 16) & 0x1FFFFFFF < 0x20000 for e in r.get("per_pc", [])), "dirty_ram_stats window")
    r = cmd("dirty_insn_log", count=0)
    check(r.get("entries") == [] and r.get("emitted") == 0, "dirty_insn_log: %r" % r)


def memory_checks():
    mark = wait_for(lambda: read_bytes(0x800F00FC, 4) == bytes.fromhex("dec0dec0"), "the pattern mark")
    if not mark:
        return
    want = bytes((i * 7 + 3) & 0xFF for i in range(64))
    check(read_bytes(0x800F0000, 64) == want, "read_ram does not show the pattern")
    # The same byte through an unquoted decimal address.
    r = req('{"cmd":"read_ram","addr":%d,"len":1}' % 0x800F0001)
    check(r.get("hex") == "%02x" % want[1], "decimal addr: %r" % r)
    r = cmd("watch", addr="800F0200")
    check(r.get("ok") is True, "watch: %r" % r)
    r = cmd("write_bulk", addr="0x800F0100", hex="78563412")
    check(r.get("ok") is True, "write_bulk: %r" % r)
    wait_for(lambda: read_bytes(0x800F0200, 1) == b"\xa5", "the guest's answer byte")
    r = cmd("unwatch", addr="800F0200")
    ev = r.get("events", [])
    check(len(ev) == 1 and ev[0].get("old") == "0x00" and ev[0].get("new") == "0xA5",
          "watchpoint events: %r" % r)
    for bad in ({"addr": "0x1FFFFF", "hex": "0102"}, {"addr": "0x80800000", "hex": "01"},
                {"addr": "0x80000000", "hex": "0g"}, {"addr": "0x80000000", "hex": "012"}):
        r = cmd("write_bulk", **bad)
        check(r.get("ok") is False, "write_bulk %r accepted" % bad)
    r = cmd("write_ram", addr="1F801070", val="FF")
    check(r.get("ok") is False, "write_ram reached the I/O window: %r" % r)
    r = cmd("read_ram", addr="1F801814", len=4)
    check(r.get("hex") == "00000000", "read_ram touched a device without the flag: %r" % r)


def wtrace_checks():
    # The guest's VBlank counter at 0x800F0300 goes up by one each frame.
    r = cmd("wtrace_range", lo="800F0300", hi="800F0304")
    check(r.get("lo") == "0x000F0300", "wtrace_range: %r" % r)
    check(cmd("wtrace_ranges").get("count") == 1, "the range list is not the one range")
    f0 = cmd("frame").get("frame", 0)
    wait_for(lambda: cmd("frame").get("frame", 0) > f0 + 5, "frames for the write trace")
    r = cmd("wtrace_dump", newest=1, count=3)
    ents = r.get("entries", [])
    news = [int(e["new"], 16) for e in ents]
    check(len(ents) == 3 and all(e["addr"] == "0x000F0300" and e["w"] == 4 for e in ents) and
          news[0] == news[1] + 1 == news[2] + 2 and all(int(e["old"], 16) + 1 == int(e["new"], 16) for e in ents),
          "wtrace_dump of the counter: %r" % ents)
    # The guest cycle profile samples every 4,096 cycles from the start.
    r = cmd("gcp_ring", count=4)
    check(r.get("period") == 4096 and r.get("total", 0) > 1000, "gcp_ring: %r" % r)
    r = cmd("wtrace_dump", pc_lo="80010000", count=0)
    check(len(r.get("entries", [])) <= 1 and r.get("pc_hi") == "0xFFFFFFFF", "wtrace_dump count 0: %r" % r)
    r = cmd("wtrace_all_dump", addr_lo="800F0300", addr_hi="800F0304", newest=1, count=2)
    a = [int(e["new"], 16) for e in r.get("entries", [])]
    check(len(a) == 2 and a[0] == a[1] + 1, "wtrace_all_dump: %r" % r)
    st = cmd("wtrace_boot_stats")
    check(st.get("env_ranges") == 1 and st.get("ranges") == 2, "boot ranges from the environment: %r" % st)
    r = cmd("wtrace_boot_summary", addr_lo="800F0300", addr_hi="800F0304")
    e = (r.get("entries") or [{}])[0]
    # The BIOS's clear of RAM at reset is the first store seen (the
    # debugger sees every store, fill loops included); the guest's own
    # first store puts 0 over that 0, the one write that is no transition.
    check(e.get("addr") == "0x000F0300" and e.get("writes", 0) >= 3 and int(e.get("first_pc", "0"), 16) >> 20 in (0x9FC, 0xBFC)
          and e.get("first_new") == "0x00000000" and e.get("transition_count") == e.get("writes", 0) - 1,
          "boot summary of the counter: %r" % e)
    r = cmd("wtrace_trans_dump", addr_lo="800F0300", addr_hi="800F0304", count=2)
    check(len(r.get("entries", [])) == 2, "transition trace: %r" % r)
    check(cmd("wtrace_disarm", slot=1).get("error") == "invalid slot", "wtrace_disarm past the count")


def mmio_checks():
    # The kernel acknowledges the VBlank interrupt every frame.
    r = cmd("mmio_dump", addr="1F801070", newest=1, count=3)
    fr = [e["frame"] for e in r.get("entries", [])]
    check(len(fr) == 3 and fr == sorted(fr, reverse=True), "mmio_dump of I_STAT writes: %r" % fr)
    st = cmd("rtrace_stats")
    check(st.get("total", 0) > 0 and st.get("ranges") == 2, "rtrace_stats: %r" % st)
    r = cmd("rtrace_dump", newest=1, count=2)
    check(all(0x1F801070 <= int(e["addr"], 16) < 0x1F801078 or 0x1F801800 <= int(e["addr"], 16) < 0x1F801804
              for e in r.get("entries", [])) and len(r.get("entries", [])) == 2, "rtrace_dump: %r" % r)
    for i in range(6):
        cmd("rtrace_arm", lo="1F802000", hi="1F802004")
    check(cmd("rtrace_arm", lo="1F802000", hi="1F802004").get("error") == "max ranges reached", "a ninth read range")
    req('{"cmd":"rtrace_ranges"}')
    r = cmd("unknown_dispatch_log")
    check(r.get("summary") == [] and r.get("total") == 0, "unknown_dispatch_log: %r" % r)
    r = cmd("dispatch_check", addr="0x80010000")
    check(r.get("found") is False, "dispatch_check: %r" % r)
    for line in ('{"cmd":"dispatch_stats"}', '{"cmd":"segment_misses"}', '{"cmd":"segment_misses","tail":5}',
                 '{"cmd":"dispatch_tail","count":5}', '{"cmd":"unknown_dispatch_log","tail":3}'):
        req(line)


def press_checks():
    before = read_bytes(0x800F0300, 8)
    r = cmd("press", buttons=0xFFBF, frames=2)
    check(r.get("ok") is True, "press: %r" % r)
    base = int.from_bytes(before[:4], "little")
    wait_for(lambda: int.from_bytes(read_bytes(0x800F0300, 4), "little") > base + 10, "VBlanks after press")
    seen = int.from_bytes(read_bytes(0x800F0304, 4), "little") - int.from_bytes(before[4:8], "little")
    check(seen == 2, "press 0xFFBF for 2 frames was seen on %d VBlanks" % seen)


def fingerprint_checks():
    # The guest runs unthrottled, so a frame armed some frames ahead may be
    # past before the arm is served on a loaded machine: arm the next frame
    # while the guest is held at a VBlank.
    check(hold().get("paused") is True, "pause for the record")
    f = cmd("frame").get("frame", 0) + 1
    r = cmd("record_frame", frame=f)
    check(r.get("armed_frame") == f and r.get("cur_frame") == f - 1, "record_frame while held: %r" % r)
    cmd("continue")
    wait_for(lambda: cmd("frame").get("frame", 0) > f + 2, "the recorded frame to pass")
    events, off = [], 0
    while True:
        r = cmd("record_frame_dump", offset=off, count=4000)
        events += r.get("entries", [])
        off += 4000
        if off >= r.get("total", 0):
            break
    check(r.get("overflow") == 0 and len(events) == r.get("total"), "event record: %r" % {k: r.get(k) for k in ("total", "overflow")})
    check(any(e["kind"] == "spw" for e in events) and any(e["kind"] == "ramw" for e in events),
          "the recorded frame lacks RAM or scratchpad stores")
    r = cmd("frame_fingerprint", frame_lo=f, frame_hi=f + 1, count=8)
    ents = {e["frame"]: e for e in r.get("entries", [])}
    if not check(f in ents and f + 1 in ents, "fingerprints of frames %d, %d: %r" % (f, f + 1, list(ents))):
        return
    got = model_step(ents[f], events)
    nxt = ents[f + 1]
    for k in ("wr", "pc", "ws", "mmio", "sp"):
        check(got[k] == int(nxt[k], 16), "fingerprint %s: model %016x, server %s" % (k, got[k], nxt[k]))
    for k in ("wc", "mc", "sc"):
        check(got[k] == nxt[k], "fingerprint %s: model %d, server %d" % (k, got[k], nxt[k]))


def pause_checks():
    r = hold()
    check(r.get("paused") is True, "pause: %r" % r)
    f1 = cmd("frame").get("frame")
    r = req('{"cmd":"ping","id":7}')
    check(r == {"id": 0, "ok": True, "pong": True, "io_thread": True}, "ping while held: %r" % r)
    time.sleep(0.2)
    check(cmd("frame").get("frame") == f1, "the guest ran on while held")
    r = cmd("step", frames=3)
    wait_for(lambda: cmd("frame").get("frame") == f1 + 3, "three stepped frames", 10)
    time.sleep(0.2)
    check(cmd("frame").get("frame") == f1 + 3, "step 3 let more than 3 frames pass")
    check(cmd("continue").get("ok") is True, "continue")
    wait_for(lambda: cmd("frame").get("frame") > f1 + 10, "frames after continue", 10)


def dirty_break_checks():
    check(cmd("dirty_break_range", lo="80000000", hi="80000000").get("error") == "invalid range", "lo == hi accepted")
    before = cmd("dirty_break_state").get("hits", 0)
    r = cmd("dirty_break_range", lo="80000000", hi="80800000")
    check(r.get("active") is True, "dirty_break_range: %r" % r)
    st = wait_for(lambda: (lambda x: x if x.get("hits", 0) > before else None)(cmd("dirty_break_state")),
                  "a dirty-break hit", 10)
    if st:
        check(st.get("active") is False and 0x80000000 <= int(st["target"], 16) < 0x80800000,
              "dirty break after its hit: %r" % st)
        time.sleep(0.2)
        f1 = cmd("frame").get("frame")
        time.sleep(0.2)
        check(cmd("frame").get("frame") == f1 and cmd("dirty_break_state").get("paused") is True,
              "a hit did not hold the guest")
    cmd("continue")
    f1 = cmd("frame").get("frame")
    wait_for(lambda: cmd("frame").get("frame") > f1 + 5, "frames after the break", 10)
    if not st:
        return None
    # The same entry through the cycle watch and a PC probe.
    target = st["target"]
    r = cmd("cyc_watch", pc=target[2:], n=3)
    check(r.get("region") == 0 and r.get("max_hits") == 3, "cyc_watch: %r" % r)
    r = cmd("pc_probe_arm", pcs="%s,%s,0" % (target, target))
    check(r.get("n_pcs") == 1, "pc_probe_arm: %r" % r)
    d = wait_for(lambda: (lambda x: x if x.get("hits") == 3 else None)(cmd("cyc_watch_dump")), "three cycle-watch hits", 10)
    if d:
        cyc = [e["cycles"] for e in d["entries"]]
        check(d.get("armed") == 0 and cyc == sorted(cyc) and len(set(cyc)) == 3, "cycle watch hits: %r" % d)
    p = cmd("pc_probe_dump")
    check(p.get("slots") and p["slots"][0]["count"] > 0 and p.get("samples_n", 0) > 0, "pc probe: %r" % p)
    check(cmd("pc_probe_arm").get("ok") is False, "pc_probe_arm without addresses accepted")
    return target


def profile_checks():
    # The phase sampler has run since the server started: the guest runs
    # interpreted, so the interpreter holds samples of the last seconds.
    def sampled():
        r = cmd("phase_profile", window=62)
        return r.get("samples", 0) > 100 and r.get("interp_samples", 0) > 0
    wait_for(sampled, "phase samples of the interpreter", 30)
    r = cmd("host_profile", top=5)
    check(r.get("ok") is True and r.get("supported") == 1 and r.get("samples", 0) > 0, "host_profile: %r" % r)
    check(any(m[0] == "(exe)" and m[1] > 0 for m in r.get("modules", [])), "no samples in the program: %r" % r)
    h = cmd("hr_counters", frames=3)
    check(len(h.get("history", [])) == 3 and len(h.get("fields", [])) == 120, "hr_counters: %r" % str(h)[:300])


def hist_model(funcs):
    """The freeze check's histogram of at most 16 functions, as documented:
    a seventeenth address replaces the first entry of lowest count when
    that count is 1, ties keep their order in the stable sort."""
    h = []
    for f in funcs:
        for e in h:
            if e[0] == f:
                e[1] += 1
                break
        else:
            if len(h) < 16:
                h.append([f, 1])
            else:
                low = min(range(16), key=lambda i: (h[i][1], i))
                if h[low][1] <= 1:
                    h[low] = [f, 1]
    return [{"func": "0x%08X" % f, "count": c} for f, c in sorted(h, key=lambda e: -e[1])]


def function_ring_checks():
    """The function-entry ring holds every dispatch, as the dispatch tail
    does; the freeze check's histogram is the model's over its window."""
    hold()
    st = cmd("fn_stats")
    check(st.get("entry_total", 0) >= 300 and st.get("direct_seen", 0) == st.get("entry_total", 0),
          "fn_stats while listening: %r" % st)
    tail = cmd("fn_entry_tail", count=32).get("entries", [])
    disp = cmd("disp_ring", count=32).get("entries", [])
    check(len(tail) == 32 and [e["func"] for e in tail] == [e["target"] for e in disp]
          and [e["ra"] for e in tail] == [e["ra"] for e in disp],
          "the function-entry tail against the dispatch tail: %r / %r" % (tail[-3:], disp[-3:]))
    total = st["entry_total"]
    fc = cmd("freeze_check", window=256)
    dump = cmd("fn_entry_dump", seq_lo=total - 256, count=2048).get("entries", [])
    funcs = [int(e["func"], 16) for e in dump]
    check(fc.get("fn_entry_total") == total and fc.get("recent_total") == 256 and len(dump) == 256
          and fc.get("hist") == hist_model(funcs) and fc.get("recent_func_min") == "0x%08X" % min(funcs)
          and fc.get("recent_func_max") == "0x%08X" % max(funcs),
          "freeze_check's window against the ring: %r" % {k: fc.get(k) for k in ("fn_entry_total", "recent_total",
                                                                                  "hist", "recent_func_min")})
    check(fc.get("paused") == 1 and fc.get("client_connected") == 1 and fc.get("frame_count") == cmd("frame")["frame"],
          "freeze_check's hold and client: %r" % {k: fc.get(k) for k in ("paused", "client_connected", "frame_count")})
    check(cmd("freeze_check", window=0).get("window") == 1 and cmd("freeze_check", window=100000).get("window") == 65536,
          "freeze_check window limits")
    # The filter keeps the ring to one function.
    target = tail[-1]["func"]
    cmd("fn_clear")
    cmd("fn_filter", lo=target, hi="0x%08X" % (int(target, 16) + 1))
    cmd("continue")
    wait_for(lambda: cmd("fn_stats").get("entry_total", 0) >= 3, "filtered function entries", 20)
    st = cmd("fn_stats")
    got = {e["func"] for e in cmd("fn_entry_dump").get("entries", [])}
    check(got == {target} and st.get("direct_filtered") == st.get("direct_seen", 0) - st.get("entry_total", 0),
          "the filtered ring: %r %r" % (got, st))
    cmd("fn_disable")


def interp_watch_checks(target):
    """The freeze counts the dispatches of one address into the
    interpreter: the same count as a PC probe at that entry, taken while
    the guest is held at both ends."""
    hold()
    r = cmd("insn_freeze", addr=target, nth=3)
    phys = "0x%08X" % (int(target, 16) & 0x1FFFFFFF)
    check(r.get("freeze_addr") == phys and r.get("nth") == 3, "insn_freeze: %r" % r)
    check(cmd("pc_probe_arm", pcs=target).get("n_pcs") == 1, "pc_probe_arm for the freeze")
    cmd("continue")
    wait_for(lambda: cmd("insn_freeze_status").get("count", 0) >= 5, "five dispatches of the freeze address", 20)
    hold()
    st = cmd("insn_freeze_status")
    probe = cmd("pc_probe_dump").get("slots") or [{}]
    check(st.get("frozen") == 1 and st.get("count") == probe[0].get("count"),
          "freeze status %r against the probe's count %r" % (st, probe[0].get("count")))
    r = cmd("insn_freeze_target", target="80012345")
    st2 = cmd("insn_freeze_status")
    check(r.get("freeze_on_target") == "0x80012345" and st2.get("frozen") == 0 and st2.get("count") == st.get("count")
          and st2.get("freeze_addr") == phys, "insn_freeze_target: %r then %r" % (r, st2))
    snap = cmd("insn_freeze_snapshot")
    check(snap.get("valid") == 0 and snap.get("target") == "0x80012345" and len(snap.get("regs", {})) == 32
          and snap["regs"].get("ra") == "0x00000000", "insn_freeze_snapshot: %r" % snap)
    cmd("insn_freeze", addr="0", nth=1)
    cmd("continue")
    # The call-trace window's three spellings.
    r = cmd("callret_watch", lo="80010000")
    check(r.get("ok") is False and r.get("error") == "lo without hi" and r.get("armed") is False,
          "callret_watch lo alone: %r" % r)
    r = cmd("callret_watch", lo="80020000", hi="80010000")
    check(r.get("armed") is False and "NOT recording" in r.get("note", ""), "an empty window: %r" % r)
    r = cmd("callret_watch", lo="80010000", hi="80020000")
    check(r.get("armed") is True and r.get("lo") == "0x80010000", "arming the window: %r" % r)
    r = cmd("callret_watch")
    check(r.get("armed") is True and r.get("total") == 0 and r.get("entries") == [], "the call list: %r" % r)
    r = cmd("callret_watch", disarm=True)
    check(r.get("armed") is False and r.get("hi") == "0x00000000", "disarm: %r" % r)
    r = cmd("s3_smear_watch", lo="80030000", hi="80040000")
    r2 = cmd("s3_smear_watch")
    check(r.get("armed") is True and r2.get("lo") == "0x80030000" and r2.get("valid") == 0,
          "s3_smear_watch kept %r" % r2)
    r = cmd("ra_load_watch", value="80015678")
    check(r.get("watch") == "0x80015678" and r.get("valid") == 0 and len(r.get("regs", {})) == 32,
          "ra_load_watch: %r" % r)


def overlay_checks(diag, sub):
    """Event ring and RAM-region commands against files read back here."""
    import zlib
    r = cmd("overlay_native_event_granularity", mode="fast")
    check(r.get("event_granularity") == "normal", "granularity fast: %r" % r)
    check(cmd("overlay_native_event_granularity").get("error") == "missing mode (conservative|normal)",
          "granularity without a mode")
    check(cmd("overlay_static_entries").get("ok") is False, "overlay_static_entries answered ok")
    r = cmd("event_ring_tail", n=10000)
    check(len(r.get("ring", {}).get("events", [])) <= 4000, "event_ring_tail past 4000")
    r = cmd("event_ring_dump", path=os.path.join(sub, "events.json"))
    path = os.path.join(diag, sub, "events.json")
    try:
        events = json.load(open(path))
        check(r.get("entries") == len(events), "event_ring_dump says %r, the file holds %d" % (r, len(events)))
    except (OSError, ValueError) as e:
        fail("event_ring_dump file: %s (%r)" % (e, r))
    check(cmd("event_ring_dump", path="../events.json").get("ok") is False, "a path above the folder accepted")
    check(cmd("event_ring_clear").get("cleared") is True, "event_ring_clear")
    cmd("overlay_native_block", clear=1, addr="80010000")
    r = cmd("overlay_native_block", addr="0x80010000")
    check(r.get("count") == 1 and r.get("blocked") == ["0x00010000"], "overlay_native_block twice: %r" % r)
    check(cmd("overlay_native_block", clear=1).get("count") == 0, "overlay_native_block clear")
    # No compiler was configured for this session: a client starts none.
    r = cmd("autocompile_run")
    check(r.get("started") == 0 and cmd("autocompile_status").get("compile", {}).get("configured") == 0,
          "autocompile without a configured compiler: %r" % r)
    # Start-up switches autocapture off: each frame's check stops at its first
    # gate, and nothing was written or asked for.
    r = cmd("autocompile_status")
    a = r.get("autocapture", {})
    check(r.get("autocapture_enabled") == 0 and r.get("triggers") == 0 and r.get("backoff_mult") == 1 and
          a.get("gate") == "disabled" and a.get("wedged") == 0 and a.get("write_state") == 0 and
          a.get("provider_pending") == 0, "autocapture off at start-up: %r" % r)
    r = cmd("overlay_dump", lo="0", dir=os.path.join(sub, "regions"))
    regions = r.get("regions")
    check(isinstance(regions, list), "overlay_dump: %r" % r)
    ends = set()
    for g in regions or []:
        addr, size = int(g["addr"], 16), g["size"]
        data = open(os.path.join(diag, sub, "regions", g["file"]), "rb").read()
        check(len(data) == size and "0x%08X" % zlib.crc32(data) == g["crc32"] and g["file"] == g["crc32"][2:] + ".bin",
              "region %r: %d bytes, crc 0x%08X" % (g, len(data), zlib.crc32(data)))
        check(data[:16] == read_bytes(0x80000000 + addr, 16), "region %r: the file's first bytes are not RAM's" % g)
        check(addr not in ends, "regions %r not maximal" % g)
        ends.add(addr + size)


def sweep_checks(table_source, diag):
    # Every name of the command table, without arguments: a reply that
    # parses (or none), never a crash; names of later work say "not built".
    import re
    with open(table_source) as f:
        names = re.findall(r'\{"([a-z0-9_]+)", (?:cmd_|handle_|nullptr)', f.read())
    check(len(names) == 389, "the table lists %d names" % len(names))
    skip = {"quit", "pause", "step"}
    before = set(os.listdir(diag))
    for n in names:
        if n in skip:
            continue
        text = raw(json.dumps({"cmd": n, "id": 9}).encode() + b"\n")
        if not text.strip():
            continue
        try:
            r = json.loads(text)
        except ValueError as e:
            fail("reply to %s does not parse (%s): %r" % (n, e, text[:200]))
            continue
        # A quoted "ping" is the I/O thread's own answer, with id 0.
        check(r.get("id") == (0 if n == "ping" else 9) and "ok" in r, "reply to %s: %r" % (n, text[:120]))
    cmd("continue")
    cmd("clear_input")
    check("frame" in cmd("frame"), "the server stopped answering after the sweep")
    # The commands' default names land in the diagnostics folder; this
    # test runs alone, so what is new there is the sweep's.
    for name in set(os.listdir(diag)) - before:
        target = os.path.join(diag, name)
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target, ignore_errors=True)
        else:
            os.remove(target)


def port_checks(tw, disc, work):
    p2, out2 = start(tw, disc, os.path.join(work, "second"), {"PSX_DEBUG_SERVER": "1"})
    wait_for(lambda: "bind(4370) FAILED" in read_text(out2), "the second process's bind failure", 90)
    time.sleep(1.0)
    check(p2.poll() is None, "the second process did not run on")
    p2.kill()
    p2.wait()
    if shutil.which("ss"):
        ss = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
        locs = [l.split()[3] for l in ss.splitlines() if l.split() and l.split()[3].endswith(":%d" % PORT)]
        check(locs == ["127.0.0.1:%d" % PORT], "listeners on the port: %r" % locs)


def main():
    tw, disc, work, table_source = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    diag = diagnostics_folder(tw)
    sub, folder = client_folder(tw, "debug_server")
    p, out = start(tw, disc, os.path.join(work, "main"), {"PSX_DEBUG_SERVER": "1", "PSX_X_DEBUG_PAUSE": "1",
                                                      "PSX_WTRACE_BOOT_RANGES": "800F0300-800F0310"})
    try:
        wait_for(lambda: "LISTENING on 127.0.0.1:%d" % PORT in read_text(out), "the LISTENING line", 90)
        framing_checks()
        memory_checks()
        file_checks(work, diag, sub)
        press_checks()
        wtrace_checks()
        mmio_checks()
        fingerprint_checks()
        pause_checks()
        function_ring_checks()
        profile_checks()
        target = dirty_break_checks()
        if target:
            interp_watch_checks(target)
        overlay_checks(diag, sub)
        sweep_checks(table_source, diag)
        port_checks(tw, disc, work)
        r = cmd("quit")
        check(r.get("ok") is True, "quit: %r" % r)
        try:
            rc = p.wait(timeout=15)
            check(rc == 0, "exit status after quit: %d" % rc)
        except subprocess.TimeoutExpired:
            fail("the process did not end after quit")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        shutil.rmtree(folder, ignore_errors=True)
    if FAILS:
        print("%d failures" % len(FAILS))
        print(read_text(out)[-3000:])
        return 1
    print("debug server: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
