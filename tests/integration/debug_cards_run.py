"""The debug server's serial-port and memory-card views of a real program
that saves through the kernel's card calls, over real sockets on
127.0.0.1.

  debug_cards_run.py TARNWHEEL DISC WORK MODEL

The guest (guest/card_save.c) formats card 1, writes and reads files.
card_buffer_dump of the whole card is compared with card1.mcd as Python
reads it once the program has quit (and with MODEL's expected image); the
transaction log, traces and refusals are checked against their rules.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402

from debug_server_run import check, cmd  # noqa: E402

ds.PORT = 4371
CARD = 131072


def dump_card():
    data = b""
    for off in range(0, CARD, 32768):
        r = cmd("card_buffer_dump", slot=0, offset=off, len=32768)
        if not check(r.get("ok") is True and r.get("len") == 32768, "card_buffer_dump at %d: %r" % (off, r.get("error"))):
            return None
        data += bytes.fromhex(r["hex"])
    return data


def view_checks():
    st = cmd("mc_status")
    s0 = st.get("slot0", {})
    check(s0.get("present") is True and s0.get("magic") == "MC" and s0.get("magic_hex") == "4D43"
          and s0.get("path", "").endswith("card1.mcd"), "mc_status: %r" % st)
    for args, err in (({"slot": 2, "offset": -1}, "bad slot"), ({"offset": CARD + 1}, "bad offset"),
                      ({"len": 0}, "bad len"), ({"offset": CARD}, "slot empty or read failed")):
        check(cmd("card_buffer_dump", **args).get("error") == err, "card_buffer_dump %r" % args)
    r = cmd("card_buffer_dump", offset=CARD - 1, len=100)
    check(r.get("len") == 1 and len(r.get("hex", "")) == 2, "the card's last byte: %r" % r)
    t = cmd("card_txn_dump", count=65536)
    es = t.get("entries", [])
    check(t.get("total_closed", 0) > 0 and t.get("emitted") == len(es) > 0
          and any(e["end_reason"] == "success" and e["cmd"] in ("0x52", "0x57") and not e["live"] for e in es)
          and all(len(e["tx"]) == len(e["rx"]) == min(e["bytes"], 256) for e in es), "card_txn_dump: %d" % len(es))
    only1 = cmd("card_txn_dump", count=65536, slot=1)
    check(only1.get("emitted") == 0, "no transactions on slot 1: %r" % only1.get("emitted"))
    tr = cmd("sio_trace", count=5)
    seqs = [e["seq"] for e in tr.get("entries", [])]
    check(tr.get("count") == 5 and seqs == list(range(tr["total"] - 5, tr["total"])), "sio_trace count 5: %r" % seqs)
    check(cmd("sio_trace_window").get("error") == "missing seq", "sio_trace_window without seq")
    check(cmd("sio_irq_window").get("error") == "missing byte_seq", "sio_irq_window without byte_seq")
    w = cmd("sio_trace_window", seq=100, before=200, after=0)
    check(w.get("oldest") == 0 and [e["seq"] for e in w.get("entries", [])] == list(range(0, 101)), "a window from the oldest")
    irq = cmd("sio_irq_dump", count=10, src=1)
    check(irq.get("shown") == min(10, irq.get("total", 0)) and all(e["src"] == "card" for e in irq.get("entries", []))
          and irq.get("emitted") == len(irq.get("entries", [])), "sio_irq_dump src 1: %r" % irq.get("entries", [])[:2])
    p = cmd("pace_state")
    check(p.get("sio_model") == "cycle_paced" and p.get("bus_owner") in ("none", "card", "pad"), "pace_state: %r" % p)
    b = cmd("sio_burst_stats")
    check(b.get("calls") == 0 and b.get("last_break_reason") == "n/a", "sio_burst_stats: %r" % b)
    check(cmd("card_handoff", count=-5).get("entries") == [], "card_handoff count -5")
    a = cmd("sio_arm_audit")
    check(list(a.get("by_device", {})) == ["card", "pad", "none"] and all(
        d["armed"] + d["no_ack"] + d["no_ackirqen"] <= d["tx_total"] for d in a["by_device"].values()),
          "sio_arm_audit: %r" % a)
    s = cmd("sio_state")
    check(s.get("ok") is True and s.get("mc_cmds", 0) > 0, "sio_state: %r" % s)
    rs = cmd("card_read_summary")
    check(rs.get("cap") == 32 and rs.get("count") == len(rs.get("entries", [])) <= 32
          and all(len(e["data_peek"]) == 32 for e in rs.get("entries", [])), "card_read_summary: %r" % rs.get("count"))
    check(cmd("card_read_summary_reset").get("ok") is True and cmd("card_read_summary").get("count") == 0,
          "the read summary after its reset")
    dw = cmd("card_data_writes", count=4096)
    # The reply stops short of 64 KiB; count says how many were asked for.
    check(0 < len(dw.get("entries", [])) <= dw.get("count", 0) == min(4096, dw.get("avail", -1)),
          "card_data_writes: %r of %r" % (len(dw.get("entries", [])), dw.get("count")))
    check(cmd("card_data_writes_reset").get("ok") is True and cmd("card_data_writes").get("avail") == 0,
          "the data-write log after its reset")


def main():
    tw, disc, work, model = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    cards = os.path.join(work, "cards")
    os.makedirs(cards)
    subprocess.run([sys.executable, model, os.path.join(cards, "card1.mcd"), os.path.join(work, "expected.img")],
                   check=True, timeout=60)
    out = os.path.join(work, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", cards,
                          "--debug-port", str(ds.PORT)], cwd=work, stdout=open(out, "w"), stderr=subprocess.STDOUT,
                         env=ds.env_for({"PSX_DEBUG_SERVER": "1"}))
    dumped = None
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90)
        if ds.wait_for(lambda: "card_save: 20 checks" in ds.read_text(out), "the program's checks", 120):
            check("card_save: 20 checks, 0 failed" in ds.read_text(out), "the program's own checks failed")
            dumped = dump_card()
            view_checks()
        r = cmd("quit")
        check(r.get("ok") is True, "quit: %r" % r)
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    if dumped is not None:
        with open(os.path.join(cards, "card1.mcd"), "rb") as f:
            on_disk = f.read()
        with open(os.path.join(work, "expected.img"), "rb") as f:
            expected = f.read()
        first = next((i for i in range(CARD) if dumped[i] != on_disk[i]), -1) if len(on_disk) == CARD else 0
        check(dumped == on_disk, "card_buffer_dump differs from card1.mcd (first at byte %d)" % first)
        check(dumped == expected, "card_buffer_dump differs from the modelled image")
    return ds.outcome(out, "debug card views")


if __name__ == "__main__":
    sys.exit(main())
