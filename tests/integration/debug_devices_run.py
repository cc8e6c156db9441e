"""The debug server's device views of the real program, over real sockets
on 127.0.0.1, every reply read with Python's json.

  debug_devices_run.py TARNWHEEL DISC WORK RAW_IMAGE

DISC is the cue sheet or its CHD; RAW_IMAGE the 2352-byte-sector image
the cue names, which Python reads for the sector the drive delivered last.

The guest (guest/dbg_devices.c) turns interrupts off in the CPU, clears an
ordering table through DMA channel 6 and times root counter 2 with root
counter 1, leaving what it wrote and saw at fixed addresses. One table of
command -> check; the registers shown are compared with what the guest
wrote, and the cycles to the timer IRQ, added to root counter 1 at the
same held moment, with root counter 1 as the guest read it at its IRQs.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402

from debug_server_run import check, cmd, fail  # noqa: E402

# Its own port, so it may run beside the main debug server test.
ds.PORT = 4371
T2_TARGET = 5000
T2_MODE = 0x0258
OT_BASE = 0x800F1000


def words(addr, n):
    return struct.unpack("<%dI" % n, ds.read_bytes(addr, 4 * n))


def guest_state():
    irq_at, seen, dpcr, mark = words(0x800F0400, 4)
    return {"irq_at": irq_at, "seen": seen, "dpcr": dpcr, "mark": mark}


def ch6_records(r):
    return [e for e in r.get("entries", []) if e.get("ch") == 6]


def ot_model():
    # Entry i links to entry i - 1; the first holds the end marker.
    return tuple(0x00FFFFFF if i == 0 else (OT_BASE + 4 * (i - 1)) & 0xFFFFFF for i in range(16))


def device_table(g):
    return [
        ("irq_state", {}, lambda r: r["i_mask"] == "0x00000040" and r["IEc"] == 0
         and int(r["pending"], 16) == int(r["i_stat"], 16) & int(r["i_mask"], 16)
         and r["dpcr"] == "0x%08X" % g["dpcr"]),
        ("vblank_rate", {}, lambda r: r["video_standard"] == "NTSC" and r["vblank_cycles"] == 564480
         and r["hblank_cycles"] == 2146 and r["lines_per_frame"] == 263 and r["cycle_paced_raise"] > 10
         and r["doff_min"] == 0 and r["doff_max"] == 0),
        ("timers_state", {}, lambda r: r["timers"][2]["target"] == T2_TARGET
         and int(r["timers"][2]["mode"], 16) & 0x3FF == T2_MODE and int(r["timers"][2]["mode"], 16) <= 0x1FFF
         and [t["ch"] for t in r["timers"]] == [0, 1, 2]),
        ("cycles_to_next_event", {}, lambda r: r["i_mask"] == "0x00000040" and r["timers"] <= T2_TARGET * 8
         and r["cdrom"] == r["dma"] == r["sio"] == 0xFFFFFFFF and r["cycles_to_next_event"] <= r["timers"]),
        ("dma_state", {}, lambda r: r["dpcr"] == "0x%08X" % g["dpcr"] and len(r["channels"]) == 7
         and r["channels"][6]["bcr"] == "0x00000010"
         and int(r["channels"][6]["chcr"], 16) & 0x01000000 == 0 and isinstance(r["gpu_ot_cancels"], list)),
        ("dma_trace_dump", {"count": 16384}, lambda r: r["total"] >= len(r["entries"]) == r["emitted"]
         and [e["kind"] for e in ch6_records(r)][:2] == ["start", "complete"]
         and ch6_records(r)[0]["words"] == 16 and ch6_records(r)[0]["dpcr"] == "0x%08X" % g["dpcr"]
         and [e["seq"] for e in r["entries"]] == list(range(r["total"] - r["emitted"], r["total"]))),
        ("dma_trace_dump", {"count": 0}, lambda r: r["emitted"] == min(1, r["total"])
         and all(e["seq"] == r["total"] - 1 for e in r["entries"])),
        ("dma_cdrom_history", {"frame_lo": 50, "frame_hi": 40}, lambda r: r["emitted"] == 0 and r["entries"] == []),
        ("dma_cdrom_history", {"count": 5, "newest": 1}, lambda r: r["emitted"] == min(5, r["total"])
         and r["oldest"] == max(0, r["total"] - 8192)),
    ]


def cdrom_checks(raw_image):
    # The drive's last delivered sector (the BIOS read the program from the
    # disc) against the image read at that LBA; the user data starts 24
    # bytes into a raw form-1 sector (sync, header, subheader), 12 bytes in
    # for a 2340-byte read.
    st = cmd("cdrom_state")
    check(st.get("ok") is True and st.get("has_disc") == 1, "cdrom_state: %r" % st)
    last = st.get("last_sector", {})
    lba, size = last.get("lba", -1), last.get("size", 0)
    if not check(lba >= 0 and size in (2048, 2328, 2340), "last sector: %r" % last):
        return
    r = cmd("cdrom_sector_dump", offset=0, len=5000)
    check(r.get("len") == size and r.get("last", {}).get("lba") == lba, "sector dump head: %r" % {k: r.get(k) for k in ("len", "last", "offset")})
    with open(raw_image, "rb") as f:
        f.seek(lba * 2352 + (12 if size == 2340 else 24))
        want = f.read(size)
    check(bytes.fromhex(r.get("hex", "")) == want, "sector %d as dumped differs from the image" % lba)
    r = cmd("cdrom_sector_dump", offset=100, len=16)
    check(r.get("offset") == 100 and bytes.fromhex(r.get("hex", "")) == want[100:116], "a dump at offset 100: %r" % r)
    r = cmd("cdrom_sector_dump", offset=size, len=16)
    check(r.get("len") == 0 and r.get("hex") == "", "a dump past the sector: %r" % r)
    r = cmd("cdrom_sector_dump", offset=-5, len=0)
    check(r.get("offset") == 0 and r.get("len") == 1 and bytes.fromhex(r["hex"]) == want[:1], "offset -5 len 0: %r" % r)
    # The sector history holds the same delivery, newest first.
    h = cmd("cdrom_sector_history", count=8192)
    seqs = [e["seq"] for e in h.get("entries", [])]
    check(seqs == sorted(seqs, reverse=True) and h.get("emitted") == len(seqs) > 0, "sector history order: %r" % seqs[:8])
    mine = [e for e in h.get("entries", []) if e["lba"] == lba]
    check(mine and bytes.fromhex(mine[0]["hex"]) == want[:mine[0]["bytes_len"]] if size == 2048 else bool(mine),
          "the history's copy of sector %d: %r" % (lba, mine[:1]))
    f = cmd("cdrom_sector_history", lba=lba, count=8192)
    check(f.get("emitted", 0) >= 1 and all(e["lba"] == lba for e in f["entries"]), "history filtered on lba %d: %r" % (lba, f.get("emitted")))
    c = cmd("cdrom_command_history", count=8192)
    kinds = {e["kind"] for e in c.get("entries", [])}
    cmds = {e["cmd"] for e in c.get("entries", [])}
    check(c.get("emitted", 0) > 0 and kinds <= {"exec", "queued"} and ("0x06" in cmds or "0x1B" in cmds),
          "command history: %d entries, kinds %r, commands %r" % (c.get("emitted", 0), kinds, sorted(cmds)))
    t = cmd("cdrom_trace_dump", count=65536)
    ts = [e["seq"] for e in t.get("entries", [])]
    check(ts == list(range(t.get("total", 0) - len(ts), t.get("total", 0))) and "sector" in {e["kind"] for e in t.get("entries", [])},
          "trace dump: %d records" % len(ts))
    check(cmd("cdrom_trace_dump", count=10, frame_lo=1 << 30).get("emitted") == 0, "a frame filter matching nothing")
    log = cmd("cd_read_log", tail=-1)
    delivered = {e["lba"] for e in h.get("entries", [])}
    moved = {e["lba"] for e in log.get("entries", [])}
    check(log.get("count") == min(log.get("total", 0), 65536) == len(log.get("entries", [])) > 0 and moved <= delivered,
          "cd_read_log: transfers of sectors %r, delivered %r" % (sorted(moved), sorted(delivered)))
    r = cmd("cd_read_log", tail=-1, lba_lo=lba - 1, lba_hi=lba - 1)
    check(all(e["lba"] == lba - 1 for e in r.get("entries", [])), "cd_read_log filtered: %r" % r.get("entries"))
    o = cmd("cd_overwrite")
    check(o.get("ok") is True and o["overwrites"] >= 0 and set(o["first"]) == {"prev_int", "new_int", "frame"}, "cd_overwrite: %r" % o)
    tm = cmd("cdrom_timing", reset=2)
    check(tm.get("ok") is True, "cdrom_timing: %r" % tm)
    td = cmd("cdrom_timing_dump", tail=4096)
    check(td.get("ok") is True and all(set(e) >= {"seq", "lba", "due", "intc_seen"} for e in td.get("entries", [])), "timing dump")
    check(cmd("cdrom_trace_clear").get("ok") is True, "cdrom_trace_clear")
    check(cmd("cdrom_state").get("seq", -1) < 16, "the trace counter after a clear")
    check(cmd("cdrom_command_history_clear").get("ok") is True and cmd("cdrom_command_history").get("total") == 0,
          "command history after its clear")
    check(cmd("cdrom_sector_history_clear").get("ok") is True and cmd("cdrom_sector_history").get("entries") == [],
          "sector history after its clear")


def card_trace_checks():
    # The guest's unchanged byte store at 0x9F3F is in a card window and
    # recorded with old == new; its word store at 0x9F40 lies outside.
    byte = ds.read_bytes(0x80009F3F, 1)[0]
    r = cmd("card_trace_dump", count=65536, addr_lo="0x9F3F", addr_hi="0x9F40")
    es = r.get("entries", [])
    check(r.get("filtered") == 1 and es and all(e["phys"] == "0x09F3F" and e["w"] == 1 and e["old"] == e["new"]
                                                == "0x%08X" % byte for e in es), "card trace at 0x9F3F: %r" % es[:3])
    r = cmd("card_trace_dump", count=65536, addr_lo="0x9F40", addr_hi="0x9F44")
    check(r.get("entries") == [], "a store at 0x9F40 was recorded: %r" % r.get("entries", [])[:2])
    r = cmd("card_trace_dump", count=0)
    check(r.get("count") == 0 and r.get("entries") == [] and r.get("total", 0) > 0, "card_trace_dump count 0: %r" % r)
    for name in ("card_mgr_trace", "sio_pc_trace", "sio_ctrl_reg_trace", "chain_trace"):
        r = cmd(name)
        check(r.get("total") == 0 and r.get("entries") == [], "%s: %r" % (name, r))
    for name in ("sio_pc_window", "sio_ctrl_reg_window"):
        check(cmd(name).get("error") == "missing byte_seq", "%s without byte_seq" % name)
        check(cmd(name, byte_seq=5).get("emitted") == 0, "%s on an empty ring" % name)
    check(cmd("card_mgr_clear").get("ok") is True and cmd("sio_ctrl_reg_clear").get("ok") is True, "the ring clears")


def tray_checks():
    # A single-disc game: no roster to select from; a reinsert opens the
    # lid over the same disc and is logged.
    check(cmd("disc_select", n=1).get("error") == "no multi-disc roster registered", "disc_select without a roster")
    before = cmd("disc_tray_log").get("total", -1)
    r = cmd("cd_reinsert")
    check(r.get("ok") is True and r.get("has_disc") is False, "cd_reinsert: %r" % r)
    log = cmd("disc_tray_log")
    ev = log.get("events", [])
    check(log.get("total") == before + 1 and ev and ev[-1]["origin"] == "debug_reinsert" and ev[-1]["result"] == "ok"
          and ev[-1]["requested"] == 0, "tray log after the reinsert: %r" % log)
    for n, want in ((10000, 4096), (7, 7), (None, 7), (0, "n must be 1..4096"), (-5, "n must be 1..4096")):
        r = cmd("cdrom_instant_rate", **({} if n is None else {"n": n}))
        got = r.get("instant_max_per_frame", r.get("error"))
        check(got == want, "cdrom_instant_rate n=%r: %r" % (n, r))
    for n, want in ((1, 1), (2, 1), (0, 0), (-1, 0)):
        check(cmd("turbo_audio_sink", n=n).get("enabled") == want, "turbo_audio_sink n=%d" % n)
    b = cmd("cdrom_bursts", count=1000)
    check(b.get("instant_max_per_frame") == 7 and len(b.get("bursts", [])) <= min(128, b.get("total", 0)), "cdrom_bursts: %r" % b)
    t = cmd("load_transitions", count=1000)
    seqs = [e["seq"] for e in t.get("edges", [])]
    check(len(seqs) <= 512 and seqs == sorted(seqs) and (not seqs or seqs[-1] == t["total"] - 1), "load_transitions: %r" % seqs[-4:])


def bios_view_checks():
    # The kernel's event blocks as guest RAM holds them (table address at
    # 0x120, its size in bytes at 0x124, 28-byte blocks, at most 32 shown).
    base, size = words(0x80000120, 2)
    r = cmd("evcb_snapshot")
    snap = r.get("snapshot", {})
    n = min(size // 28, 32)
    blocks = [words(0x80000000 | (base & 0x1FFFFF) + 28 * i, 5) for i in range(n)]
    want = [{"i": i, "class": "0x%08X" % b[0], "status": "0x%08X" % b[1], "spec": "0x%08X" % b[2],
             "mode": "0x%08X" % b[3], "fhandler": "0x%08X" % b[4]} for i, b in enumerate(blocks)]
    check(r.get("ok") is True and snap.get("evcb_base") == "0x%08X" % base and snap.get("evcb_total_bytes") == size
          and snap.get("entry_count") == n > 0 and snap.get("entries") == want and snap.get("seq") == (1 << 64) - 1
          and snap.get("tag") == "entry", "evcb_snapshot: %r" % {k: snap.get(k) for k in ("evcb_base", "entry_count")})
    st = cmd("evcb_walk_stats")
    check(st.get("ring_cap") == 4096 and st.get("max_entries") == 32 and st.get("total") == 0, "evcb_walk_stats: %r" % st)
    d = cmd("evcb_walk_dump", count=100)
    check(d.get("shown") == 0 and d.get("snapshots") == [], "evcb_walk_dump: %r" % d)
    # The guest's I_MASK = 0x40 is among the traced mask writes; none of
    # its own turned bit 7 off.
    t = cmd("imask_trace", count=4096)
    es = t.get("entries", [])
    check(t.get("count") == len(es) == min(t.get("total", 0), 4096) and any(e["new"] == "0x040" and e["w"] == 32
                                                             and int(e["pc"], 16) >> 16 == 0x8001 for e in es),
          "imask_trace: %r" % es[-4:])
    b7 = cmd("imask_trace", count=4096, only_b7c=1)
    check(all(e["b7c"] == 1 for e in b7.get("entries", [])) and b7.get("count") == t.get("count")
          and len(b7.get("entries", [])) == t.get("bit7_clears", -1) if t.get("total", 0) <= 4096 else True,
          "imask_trace only_b7c: %r" % b7.get("entries", [])[:4])
    # No movie: an empty MDEC ring and no game description.
    m = cmd("mdec_trace")
    check(m.get("total") == 0 and m.get("oldest") == 0 and m.get("seq_lo") == 0 and m.get("seq_hi") == 0
          and m.get("entries") == [] and m.get("emitted") == 0, "mdec_trace on an empty ring: %r" % m)
    check(cmd("mdec_trace_clear").get("ok") is True and cmd("mdec_state").get("trace_total") == 0, "mdec_state after a clear")
    f = cmd("fmv_state")
    check(f.get("config_path") == "(null)" and f.get("mdec_decode_count") == 0 and f.get("xa_stream_active") == 0
          and re.fullmatch(r"0x[0-9A-F]{4}", f.get("pad1", "")), "fmv_state: %r" % f)


def bios_call_checks(tw):
    # The calls through the vectors since the start: the guest's printf
    # goes through A0, the kernel's own start-up through B0 among others.
    c = cmd("bioscall_dump")
    counts = {(int(e["table"], 16), e["index"]): e["count"] for e in c.get("counts", [])}
    check(c.get("total", 0) == sum(counts.values()) > 0 and c.get("unique") == len(counts)
          and (0xA0, 0x3F) in counts, "bioscall_dump counts: %r" % sorted(counts)[:12])
    only = cmd("bioscall_dump", table="0xA0")
    check(only.get("counts") and all(e["table"] == "0x000000A0" for e in only["counts"]), "bioscall_dump table 0xA0")
    t = cmd("bioscall_dump", tail=64, index=0x3F)
    es = t.get("entries", [])
    check(es and all(e["index"] == 0x3F and e["table"] == "0x000000A0" and e["func"] != "0x00000000" for e in es)
          and [e["seq"] for e in es] == sorted(e["seq"] for e in es) and es[-1]["seq"] < t["total"],
          "bioscall_dump tail: %r" % es[-2:])
    # What the guest printed, as the TTY ring holds it.
    whole = cmd("guest_tty_dump", tail=65536)
    text = bytes.fromhex(whole.get("hex", ""))
    check(b"dbg_devices: start\n" in text and whole.get("tail") == len(text) <= whole.get("total", -1),
          "guest_tty_dump: %r" % text[-80:])
    last = cmd("guest_tty_dump", tail=4)
    check(last.get("tail") == 4 and bytes.fromhex(last["hex"]) == text[-4:] and last.get("total") == whole.get("total"),
          "guest_tty_dump tail 4: %r" % last)
    check(cmd("guest_tty_dump", tail=0).get("hex") == "", "guest_tty_dump tail 0")
    # The built-in image, and the ROM as loaded.
    import hashlib
    with open(os.path.join(os.path.dirname(tw), "bios", "openbios.bin"), "rb") as f:
        rom = f.read()
    b = cmd("bios_info")
    check(b.get("match") == 1 and b.get("bundled") == 1 and b.get("size") == len(rom) == 0x80000
          and b.get("sha256") == hashlib.sha256(rom).hexdigest()
          and b.get("loaded_wordsum") == "%08X" % (sum(struct.unpack("<131072I", rom)) & 0xFFFFFFFF),
          "bios_info: %r" % b)
    h = cmd("hle_dump")
    check(h.get("ok") is True and h.get("backend") and h.get("total") == 0, "hle_dump: %r" % h)
    # The runtime menu of a one-disc game.
    m = cmd("runtime_menu", op="bogus")
    check(m.get("ok") is False and m.get("open") is False, "runtime_menu bogus: %r" % m)
    check(cmd("runtime_menu", op="select", n=1).get("ok") is False, "runtime_menu select while closed")
    st = cmd("runtime_menu")
    log = cmd("disc_tray_log")
    check(st.get("ok") is True and st.get("tray_events") == log.get("total") and st.get("last_result") == 0,
          "runtime_menu status: %r" % st)


def switch_checks():
    # A switch moves only on exactly 0 or 1, and every report parses.
    first = cmd("data_shards")
    was = first.get("enabled")
    check(cmd("data_shards", enable=2).get("enabled") == was, "data_shards enable 2 changed the switch")
    check(cmd("data_shards", enable=0).get("enabled") == 0, "data_shards enable 0")
    cmd("data_shards", enable=1 if was else 0)
    v = cmd("vsync_query_hle", enable=1, horizon=0)
    check(v.get("enabled") == 1 and v.get("horizon_enabled") == 0, "vsync_query_hle: %r" % v)
    check(cmd("warm_cd_route").get("ok") is True, "warm_cd_route")
    i = cmd("idle_skip", enable=7)
    check(i.get("ok") is True and set(i) >= {"enabled", "skips", "cycles_skipped", "last_pc", "last_quantum"}, "idle_skip: %r" % i)
    check(isinstance(cmd("vk_perf").get("vk_perf"), list), "vk_perf")
    check(isinstance(cmd("game_options").get("go"), dict), "game_options")
    check(isinstance(cmd("stack_profile").get("sp"), (dict, list)), "stack_profile")


def host_checks():
    n = cmd("netplay_status")
    check(n.get("active") == 0 and n.get("stall") == "off" and n.get("desync") == 0, "netplay_status: %r" % n)
    k = cmd("kernel_bless")
    check(set(k) >= {"entries", "clean", "mismatch", "native_hits", "verifies", "invalidations", "patch_ranges",
                     "patch_skips"}, "kernel_bless: %r" % k)
    base = cmd("host_pause").get("depth")
    got = [cmd("host_pause", on=1) for _ in range(9 - base)]
    check(all(r.get("ok") is True for r in got[:-1]) and got[-1].get("ok") is False and got[-1].get("depth") == 8,
          "nine pushes of the host pause: %r" % got[-2:])
    for _ in range(8 - base):
        cmd("host_pause", on=0)
    check(cmd("host_pause").get("depth") == base, "the pause stack back to %d" % base)
    check(cmd("debug_key", key=3) == {"id": 0, "ok": False, "state": "unavailable (debug tools not built)"}, "debug_key")
    s0 = cmd("scanline", on=1, pct=40)
    check(s0.get("scanlines") == 1 and s0.get("strength_pct") == 40, "scanline on at 40: %r" % s0)
    check(cmd("scanline", pct=150).get("strength_pct") == 40, "scanline pct 150 keeps the strength")
    off = cmd("scanline", on=0)
    check(off.get("scanlines") == 0 and off.get("strength_pct") == 40, "scanline off keeps the strength: %r" % off)
    check(ds.req(json.dumps({"cmd": "host_key", "name": "NoSuchKey"})).get("ok") is False, "host_key of an unknown key")
    # A headless run has no window to size.
    check(cmd("window_size", w=32, h=480).get("error") == "need a window and 64<=w,h<=16384", "window_size 32")
    check(cmd("window_size", w=640, h=480).get("error") == "need a window and 64<=w,h<=16384", "window_size headless")
    check(cmd("host_mouse", x=10, y=10).get("ok") is False, "host_mouse without a game window")


def ring_checks():
    def ascending(r, key="seq"):
        xs = [e[key] for e in r.get("entries", [])]
        return xs == sorted(xs) and (not xs or xs[-1] == r["total"] - 1)
    e = cmd("irq_exc_stats")
    check(list(e.get("src", {})) == ["vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1", "spu",
                                     "lightpen", "sw"] and e.get("cycle", 0) > 0, "irq_exc_stats: %r" % e)
    d = cmd("d44_ring")
    check(len(d.get("entries", [])) == min(32, d.get("total", -1)) and ascending(d), "d44_ring: %r" % d.get("total"))
    i = cmd("irqctx_ring", count=4096)
    check(len(i.get("entries", [])) == i.get("emitted") == min(4096, i.get("total", -1)) and ascending(i),
          "irqctx_ring: %r" % i.get("emitted"))
    check(cmd("irqctx_ring", frame_lo=10, frame_hi=5).get("emitted") == 0, "irqctx_ring with an empty frame window")
    h = cmd("dma_hold_stats")
    r = cmd("dma_hold_ring", count=4096)
    check(r.get("total") == h.get("count") and r.get("emitted") == len(r.get("entries", [])) and ascending(r),
          "dma_hold_ring: %r against %r" % (r.get("total"), h.get("count")))
    sp = cmd("sp_ring", count=1000)
    check(len(sp.get("entries", [])) == min(512, sp.get("total", -1)) and ascending(sp), "sp_ring")
    dp = cmd("disp_ring", count=1000)
    check(len(dp.get("entries", [])) == min(128, dp.get("total", -1)) and ascending(dp), "disp_ring")
    # The freeze stops the MMIO traces from its frame on; 0 lets them go on.
    f = cmd("capture_freeze")
    check(f.get("freeze_frame") == 0 and f.get("frozen") == 0, "capture_freeze at start: %r" % f)
    f = cmd("capture_freeze", frame=1)
    check(f.get("frozen") == 1 and f.get("freeze_frame") == 1, "capture_freeze frame 1: %r" % f)
    before = cmd("rtrace_stats").get("total")
    time.sleep(0.3)
    check(cmd("rtrace_stats").get("total") == before, "the read trace moved while frozen")
    check(cmd("capture_freeze", frame=0).get("frozen") == 0, "capture_freeze off")
    ds.wait_for(lambda: cmd("rtrace_stats").get("total") != before, "the read trace after the freeze", 10)


def timer_prediction_checks():
    # At one held moment: root counter 1 plus the cycles to the timer IRQ
    # is where counter 1 stands at that IRQ; the guest read counter 1 just
    # after each IRQ it saw. A moment after the IRQ (before the guest
    # restarts both counters) has counter 1 past the guest's reading.
    matched = 0
    for _ in range(6):
        check(ds.hold().get("paused") is True, "pause")
        g = guest_state()
        t = cmd("timers_state")["timers"]
        c = cmd("cycles_to_next_event")
        cmd("continue")
        time.sleep(0.05)
        c1, c2, frac2, d = t[1]["counter"], t[2]["counter"], t[2]["frac"], c["timers"]
        if c1 >= g["irq_at"] or int(c["i_stat"], 16) & 0x40:
            continue
        matched += 1
        check(0 <= g["irq_at"] - (c1 + d) <= 64,
              "counter 1 %d + %d cycles to the IRQ, the guest saw %d at its IRQ" % (c1, d, g["irq_at"]))
        check(abs((T2_TARGET - c2) * 8 - frac2 - d) <= 8,
              "counter 2 at %d (frac %d) but %d cycles to its target IRQ" % (c2, frac2, d))
    check(matched >= 3, "only %d held moments fell before the timer IRQ" % matched)


def main():
    tw, disc, work, raw_image = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    d = os.path.join(work, "main")
    os.makedirs(d)
    out = os.path.join(d, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", os.path.join(d, "cards"),
                          "--debug-port", str(ds.PORT)], cwd=d, stdout=open(out, "w"), stderr=subprocess.STDOUT,
                         env=ds.env_for({"PSX_DEBUG_SERVER": "1", "PSX_X_DEBUG_PAUSE": "1"}))
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90)
        g = ds.wait_for(lambda: (lambda s: s if s["mark"] == 0xC0DEC0DE and s["seen"] > 20 else None)(guest_state()),
                        "the guest's timer IRQs", 30)
        if g:
            check(abs(g["irq_at"] - T2_TARGET * 8) <= 64, "the guest timed %d cycles to its IRQ" % g["irq_at"])
            check(words(OT_BASE, 16) == ot_model(), "the ordering table channel 6 cleared: %r" % (words(OT_BASE, 16),))
            for name, args, pred in device_table(g):
                r = cmd(name, **args)
                try:
                    ok = r.get("ok") is True and pred(r)
                except (KeyError, IndexError, TypeError, ValueError) as e:
                    ok = False
                    fail("%s: %r" % (name, e))
                check(ok, "%s %r: %s" % (name, args, json.dumps(r)[:600]))
            timer_prediction_checks()
            cdrom_checks(raw_image)
            card_trace_checks()
            tray_checks()
            bios_view_checks()
            bios_call_checks(tw)
            switch_checks()
            host_checks()
            ring_checks()
            check(cmd("dma_trace_clear").get("ok") is True, "dma_trace_clear")
            r = cmd("dma_trace_dump", count=16)
            check(r.get("oldest") == 0 and r.get("total", 99) < 16, "after dma_trace_clear: %r" % r)
        r = cmd("quit")
        check(r.get("ok") is True, "quit: %r" % r)
        p.wait(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return ds.outcome(out, "debug device views")


if __name__ == "__main__":
    sys.exit(main())
