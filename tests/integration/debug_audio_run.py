"""The debug server's SPU and audio views of a real program playing a
tone, over real sockets on 127.0.0.1.

  debug_audio_run.py TARNWHEEL DISC WORK SINE_ADPCM

The guest (guest/dbg_audio.c) keys voice 0 on with a looping 1 kHz sine
at 44,100 Hz. audio_wav's file is read with Python's wave, soxi and
sox's stat (which must find the tone); the sound-RAM and voice views are
compared with what the guest wrote (SINE_ADPCM is the uploaded sound).
The WAVs are asked for by names relative to the diagnostics folder beside
the program, where the server writes them.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402

from debug_server_run import check, cmd  # noqa: E402

ds.PORT = 4371
SINE = b""


def wav_checks(work, sub, folder):
    path = os.path.join(folder, "tone.wav")
    r = cmd("audio_wav", path=os.path.join(sub, "tone.wav"), tap=0, start=-1, count=1000)
    if not check(r.get("ok") is True and r.get("frames") == 1000 and r.get("rate") == 44100, "audio_wav: %r" % r):
        return
    check(os.path.getsize(path) == 4044 and not os.path.exists(path + ".tmp"), "the WAV is %d bytes" % os.path.getsize(path))
    with open(path, "rb") as f:
        head = f.read(44)
    check(head[:4] == b"RIFF" and struct.unpack("<I", head[4:8])[0] == 4036 and head[8:16] == b"WAVEfmt ",
          "RIFF header %r" % head[:16])
    with wave.open(path) as w:
        check((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (2, 2, 44100, 1000),
              "wave reads %r" % (w.getparams(),))
    soxi = subprocess.run(["soxi", path], capture_output=True, text=True, timeout=30).stdout
    check(re.search(r"Channels\s*:\s*2", soxi) and re.search(r"Sample Rate\s*:\s*44100", soxi)
          and re.search(r"Precision\s*:\s*16-bit", soxi), "soxi: %r" % soxi)
    # A longer stretch for the frequency estimate: sox's rough frequency of
    # a 1 kHz sine.
    long_path = os.path.join(folder, "long.wav")
    check(cmd("audio_wav", path=os.path.join(sub, "long.wav"), tap=0, count=22050).get("frames") == 22050,
          "a half-second WAV")
    # (stat of a stereo file takes the interleaved samples as one signal.)
    stat = subprocess.run(["sox", long_path, "-n", "remix", "1", "stat"], capture_output=True, text=True,
                          timeout=30).stderr
    m = re.search(r"Rough\s+frequency:\s*(-?\d+)", stat)
    amp = re.search(r"Maximum amplitude:\s*([0-9.]+)", stat)
    check(m and 950 <= int(m.group(1)) <= 1050 and amp and float(amp.group(1)) > 0.05, "sox stat: %r" % stat)
    # Refusals: no path, a bad tap, start at the tap's total, a path with
    # "..", an absolute path outside the diagnostics folder, a name past 511
    # bytes (refused whole, not cut to one that would be written).
    total = r.get("tap_total", 0)
    check(cmd("audio_wav").get("err") == "missing path", "audio_wav without a path")
    bad = "dump failed (bad tap/path or empty ring)"
    name = os.path.join(sub, "tone.wav")
    check(cmd("audio_wav", path=name, tap=4).get("err") == bad, "audio_wav tap 4")
    check(cmd("audio_wav", path=name, start=str(1 << 40)).get("err") == bad, "audio_wav start past the total")
    check(cmd("audio_wav", path=os.path.join(sub, "..", "..", "escape.wav")).get("err") == bad, "a path with ..")
    outside = os.path.join(work, "outside.wav")
    check(cmd("audio_wav", path=outside).get("err") == bad and not os.path.exists(outside)
          and not os.path.exists(outside + ".tmp"), "an absolute path outside")
    long_dir = os.path.join(folder, "d" * 200)
    os.makedirs(os.path.join(long_dir, "e" * 200))
    long_name = os.path.join(sub, "d" * 200, "e" * 200, "f" * (520 - len(sub) - 402))
    check(len(long_name) > 511 and cmd("audio_wav", path=long_name).get("err") == bad, "a name past 511 bytes")
    check(not any(f.startswith("f") for f in os.listdir(os.path.join(long_dir, "e" * 200))),
          "a name past 511 bytes was cut and written")
    check(os.path.getsize(path) == 4044, "a refused dump left the earlier file whole")
    check(total >= 1000, "tap total %r" % total)


def spu_checks():
    st = cmd("spu_status")
    check(st.get("ok") is True and int(st["active_mask"], 16) & 1 and st["ctrl"] == "0x8000" and st["key_on_count"] >= 1
          and st["render_frames"] > 0, "spu_status: %r" % st)
    v = cmd("spu_voices")
    v0 = v.get("voices", [{}])[0]
    check(len(v.get("voices", [])) == 24 and v0.get("active") == 1 and v0.get("pitch") == "0x1000"
          and v0.get("start") == "0x01000" and v0.get("adsr_lo") == "0x%04X" % ((44 << 8) | (10 << 4) | 8)
          and v0.get("adsr_hi") == "0x1FC0" and v.get("main_l") == "0x3FFF", "spu_voices voice 0: %r" % v0)
    # The sine's first ADPCM block as uploaded, and the edges of sound RAM.
    r = cmd("spu_ram", addr=0x1000, len=16)
    check(r.get("len") == 16 and r.get("hex") == SINE[:16].hex().upper(), "spu_ram at 0x1000: %r" % r)
    for addr, ln, want in ((0x7FFF0, 100, 16), (0x80000, 16, 0), (0, 0, 1), (-1, 4, 0), (0, 10000, 4096)):
        r = cmd("spu_ram", addr=addr, len=ln)
        check(r.get("len") == want and len(r.get("hex", "")) == 2 * want, "spu_ram addr %d len %d: len %r" % (addr, ln, r.get("len")))
    ev = cmd("spu_events", count=4096)
    kinds = [e["kind"] for e in ev.get("events", [])]
    check("KEYON" in kinds and ev.get("count") == len(kinds) and ev.get("total", 0) >= len(kinds), "spu_events: %r" % kinds[:8])
    check(cmd("spu_events_reset").get("ok") is True, "spu_events_reset")
    # The tone keeps looping, so events go on arriving (how many depends on
    # how fast the machine runs between the two requests); what the reset
    # shows is a fresh count from 0 holding none of the earlier key-on.
    after = cmd("spu_events", count=4096)
    evs = after.get("events", [])
    fresh = after.get("total", 1 << 30) == len(evs) and [e["seq"] for e in evs] == list(range(len(evs)))
    check(fresh and after.get("count") == len(evs) and all(e["kind"] == "END_LOOP" and e["v"] == 0 for e in evs),
          "after the reset: total %r count %r kinds %r" % (after.get("total"), after.get("count"), [e["kind"] for e in evs[:8]]))
    a = cmd("audio_stats")
    taps = a.get("taps", [])
    check([t["name"] for t in taps] == ["spu_out", "cd_in", "host"] and taps[0]["frames"] > 0 and taps[0]["nonzero"] > 0
          and a["out"]["mode"] in ("legacy-push", "bridge-pull") and "queued" in a["spu_out"], "audio_stats: %r" % a)
    e = cmd("audio_events", count=100000)
    check(e.get("count") == len(e.get("events", [])) <= 8192 and e.get("total", 0) >= e.get("count", 0), "audio_events count")
    check("DMA" in {x["kind"] for x in e.get("events", [])} or e.get("total", 0) > 8192, "audio_events shows the upload")


def main():
    global SINE
    tw, disc, work, sine = sys.argv[1:5]
    with open(sine, "rb") as f:
        SINE = f.read()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sub, folder = ds.client_folder(tw, "debug_audio")
    out = os.path.join(work, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", os.path.join(work, "cards"),
                          "--debug-port", str(ds.PORT)], cwd=work, stdout=open(out, "w"), stderr=subprocess.STDOUT,
                         env=ds.env_for({"PSX_DEBUG_SERVER": "1"}))
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90)
        keyed = ds.wait_for(lambda: struct.unpack("<I", ds.read_bytes(0x800F0400, 4) or b"\0\0\0\0")[0] == 0xC0DEC0DE,
                            "the guest's key-on", 60)
        # Enough output for a half-second dump.
        if keyed and ds.wait_for(lambda: cmd("audio_stats").get("taps", [{}])[0].get("frames", 0) > 60000, "SPU output", 60):
            spu_checks()
            wav_checks(work, sub, folder)
        r = cmd("quit")
        check(r.get("ok") is True, "quit: %r" % r)
        p.wait(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return ds.outcome(out, "debug audio views")


if __name__ == "__main__":
    sys.exit(main())
