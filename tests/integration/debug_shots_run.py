"""The debug server's pictures and display ring against a real program,
over real sockets on 127.0.0.1.

  debug_shots_run.py TARNWHEEL DISC WORK

The guest (guest/dbg_shots.c) fills the whole of VRAM, fills three
rectangles and uploads two blocks of pseudo-random words. This script
builds the same VRAM image itself; the PNGs must pass pngcheck and decode
(with zlib and struct) pixel-exact to that image expanded from 15 bits,
and the ring's raw copy must be those 1,048,576 bytes. Files are asked
for by names relative to the diagnostics folder beside the program, where
the server writes them; an absolute path outside it is refused.
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402

from debug_server_run import check, cmd  # noqa: E402

ds.PORT = 4371
VRAM_BYTES = 1024 * 512 * 2


def c15(r, g, b):
    return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10


def model_vram():
    v = [c15(0x10, 0x20, 0x30)] * (1024 * 512)

    def fill(colour, x, y, w, h):
        for row in range(y, y + h):
            v[row * 1024 + x:row * 1024 + x + w] = [colour] * w

    fill(c15(0xF8, 0, 0), 32, 128, 64, 48)
    fill(c15(0, 0xF8, 0), 160, 32, 96, 64)
    fill(c15(0x08, 0x40, 0xF8), 0, 200, 320, 40)
    seed = [0x1234567]

    def word():
        seed[0] = (seed[0] * 1103515245 + 12345) & 0xFFFFFFFF
        return seed[0] >> 16

    for x0, y0, w, h in ((200, 150, 64, 40), (600, 300, 16, 8)):
        for i in range(w * h):
            v[(y0 + i // w) * 1024 + x0 + i % w] = word()
    return v


def expand(p):
    out = []
    for s in (0, 5, 10):
        c = (p >> s) & 0x1F
        out.append(c << 3 | c >> 2)
    return bytes(out)


def area_rgb(v, x0, y0, w, h):
    return b"".join(expand(v[((y0 + y) & 511) * 1024 + ((x0 + x) & 1023)]) for y in range(h) for x in range(w))


def decode_png(path):
    """(width, height, RGB bytes) of an 8-bit RGB PNG; None when not one."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, idat, hdr = 8, b"", None
    while pos + 8 <= len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    if not hdr or hdr[2:5] != (8, 2, 0):
        return None
    w, h = hdr[0], hdr[1]
    raw = zlib.decompress(idat)
    stride = w * 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, b"".join(rows)


def png_checks(path, want_w, want_h, want_rgb, what):
    r = subprocess.run(["pngcheck", path], capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, "%s: pngcheck says %r" % (what, r.stdout + r.stderr))
    got = decode_png(path) if os.path.isfile(path) else None
    if not check(got is not None and got[:2] == (want_w, want_h), "%s: decodes as %r" % (what, got and got[:2])):
        return
    diff = [i // 3 for i in range(len(want_rgb)) if got[2][i] != want_rgb[i]]
    check(not diff, "%s: %d channel mismatches, first at pixel (%d, %d)" % (
        what, len(diff), diff[0] % want_w if diff else 0, diff[0] // want_w if diff else 0))
    check(not os.path.exists(path + ".tmp"), "%s: no temporary left" % what)


def shot_checks(work, sub, folder, v):
    display = area_rgb(v, 0, 0, 320, 240)
    name = os.path.join(sub, "shot.png")
    path = os.path.join(folder, "shot.png")
    r = cmd("screenshot_file", path=name)
    check(r.get("ok") is True and r.get("path") == name and (r.get("width"), r.get("height")) == (320, 240),
          "screenshot_file: %r" % r)
    png_checks(path, 320, 240, display, "screenshot_file")

    for y in (0, 300):
        r = cmd("dump_buffer", path=os.path.join(sub, "buffer.png"), y=y)
        check(r.get("ok") is True and r.get("y") == y, "dump_buffer y=%d: %r" % (y, r))
        png_checks(os.path.join(folder, "buffer.png"), 512, 240, area_rgb(v, 0, y, 512, 240), "dump_buffer y=%d" % y)

    # Refused names, a folder that is not there, and a target that cannot
    # be replaced: each an error, and the earlier file stays whole.
    before = open(path, "rb").read()
    outside = os.path.join(work, "shot.png")
    for args, err in (({"path": os.path.join(sub, "..", "..", "shot.png")}, "bad path"),
                      ({"path": ""}, "bad path"),
                      ({"path": outside}, "bad path"),
                      ({"path": os.path.join(sub, "no_such_dir", "x.png")}, "cannot open file")):
        r = cmd("screenshot_file", **args)
        check(r.get("ok") is False and r.get("error") == err, "screenshot_file %r: %r" % (args, r))
    check(not os.path.exists(outside) and not os.path.exists(outside + ".tmp"),
          "a screenshot was written outside the diagnostics folder")
    in_the_way = os.path.join(folder, "a_folder")
    os.makedirs(in_the_way)
    for name, args in (("screenshot_file", {}), ("dump_buffer", {"y": 0})):
        r = cmd(name, path=os.path.join(sub, "a_folder"), **args)
        check(r.get("ok") is False and r.get("error") == "cannot rename file" and os.path.isdir(in_the_way)
              and not os.path.exists(in_the_way + ".tmp"), "%s over a folder: %r" % (name, r))
    check(open(path, "rb").read() == before, "the refused screenshots left the earlier file whole")
    return display


def picture_checks(sub, folder, display):
    # Without native-wide the screenshot is the display area at 1x; the
    # software renderer's scale-1 readout is the same picture.
    r = cmd("screenshot", path=os.path.join(sub, "any.png"))
    check(r.get("ok") is True and (r.get("width"), r.get("height")) == (320, 240) and "scale" not in r,
          "screenshot: %r" % r)
    png_checks(os.path.join(folder, "any.png"), 320, 240, display, "screenshot")
    # At the internal scale S the flat fills and the upload are each
    # display pixel repeated S x S times.
    hires = os.path.join(folder, "hires.png")
    r = cmd("screenshot_hires", path=os.path.join(sub, "hires.png"))
    scale = r.get("scale", 0)
    check(r.get("ok") is True and scale >= 1 and (r.get("width"), r.get("height")) == (320 * scale, 240 * scale),
          "screenshot_hires: %r" % r)
    if scale >= 1:
        rows = [display[y * 960:(y + 1) * 960] for y in range(240)]
        up = b"".join(b"".join(row[x * 3:x * 3 + 3] * scale for x in range(320)) * scale for row in rows)
        png_checks(hires, 320 * scale, 240 * scale, up, "screenshot_hires")
    for name, err in (("wide_shot", "native-wide not engaged (extra=0; need a wide game frame)"),
                      ("wide_full", "no wide surface (SW backend? native-wide engaged?)"),
                      ("screenshot_wide_hires", "no wide surface (native-wide not engaged?)"),
                      ("present_shot", "present_shot unavailable (headless, or the Vulkan backend which has no "
                                       "present readback)"),
                      ("host_osd_shot", "need path")):
        r = cmd(name)
        check(r.get("ok") is False and r.get("error") == err, "%s: %r" % (name, r))
    r = cmd("present_shot_seq")
    check(r.get("ok") is True and r.get("seq") == 0 and r.get("wrote") == 0, "present_shot_seq: %r" % r)



def presentation_checks():
    r = cmd("capture_mark", op="release")
    check(r.get("ok") is True and r.get("frozen") == 0 and r.get("count") == 0, "release while free: %r" % r)
    r = cmd("capture_mark", op="freeze")
    check(r.get("ok") is False and r.get("error") == "op must be status|mark|release", "capture_mark freeze: %r" % r)
    ring = cmd("display_ring_stats")
    first = cmd("capture_mark", op="mark")
    again = cmd("capture_mark", op="mark")
    check(first.get("frozen") == 1 and first.get("count") == 1 and again.get("count") == 1 and
          first.get("display_ring") == [ring.get("oldest_frame"), ring.get("newest_frame")] and
          first.get("gp0_ring") == [0, 0] and first.get("wide_ok") == 0 and
          first.get("wide_path") == "capture_mark_%d_wide.png" % first.get("mark_frame", -1),
          "capture_mark: %r then %r (ring %r)" % (first, again, ring))
    r = cmd("capture_mark", op="release")
    check(r.get("frozen") == 0 and r.get("count") == 1, "release: %r" % r)
    r = cmd("present_image_ring_stats")
    check(r.get("ok") is True and r.get("capacity") == 600 and r.get("height") == 120, "present_image_ring_stats: %r" % r)
    r = cmd("present_image_ring_get", frame=5)
    check(r.get("error") == "need frame or sequence and path", "present_image_ring_get without a path: %r" % r)
    r = cmd("pacer_stats", reset=1)
    check(r.get("ok") is True and r.get("frames") == 0 and r.get("events") == [], "pacer_stats: %r" % r)
    r = cmd("vblank_lock")
    check(r.get("ok") is True and "engaged" in r and "nudges" in r, "vblank_lock: %r" % r)
    r = cmd("hd_uploads", x=3, y=4)
    check(r.get("ok") is True and r.get("count") == 0 and r.get("uploads") == [], "hd_uploads: %r" % r)
    r = cmd("frame_gen")
    check(r.get("ok") is True and r.get("retired") is True and r.get("enabled") == 0, "frame_gen: %r" % r)
    for name in ("render_thread", "fmv_hd"):
        r = cmd(name)
        check(r.get("ok") is True and len(r) > 2, "%s: %r" % (name, r))


def ring_checks(sub, folder, v, display):
    st = cmd("display_ring_stats")
    newest = st.get("newest_frame", 0)
    check(st.get("ok") is True and st.get("capacity") == 64 and st.get("valid") == 64
          and newest - st.get("oldest_frame", 0) == 63, "display_ring_stats after 64 frames: %r" % st)
    aux = os.path.join(folder, "vram.bin")
    r = cmd("display_ring_aux", frame=newest, path=os.path.join(sub, "vram.bin"))
    check(r.get("ok") is True and r.get("frame") == newest and r.get("vram_words") == 524288 and r.get("stale") is False,
          "display_ring_aux: %r" % r)
    data = open(aux, "rb").read() if os.path.exists(aux) else b""
    check(len(data) == VRAM_BYTES, "the raw copy is %d bytes" % len(data))
    if len(data) == VRAM_BYTES:
        got = struct.unpack("<524288H", data)
        bad = [i for i in range(len(got)) if got[i] != v[i]]
        check(not bad, "raw copy: %d words differ, first at (%d, %d)" % (
            len(bad), bad[0] % 1024 if bad else 0, bad[0] // 1024 if bad else 0))
    png = os.path.join(sub, "ring.png")
    r = cmd("display_ring_get", frame=newest, path=png)
    check(r.get("ok") is True and (r.get("width"), r.get("height"), r.get("depth24")) == (320, 240, 0),
          "display_ring_get: %r" % r)
    png_checks(os.path.join(folder, "ring.png"), 320, 240, display, "display_ring_get")

    for args, err in (({"frame": -1, "path": png}, "missing frame"),
                      ({"path": png}, "missing frame"),
                      ({"frame": newest}, "missing path"),
                      ({"frame": newest, "path": "../ring.png"}, "bad path"),
                      ({"frame": newest - 64, "path": png}, "frame not in display ring"),
                      ({"frame": newest + 64, "path": png}, "frame not in display ring")):
        for name in ("display_ring_get", "display_ring_aux"):
            r = cmd(name, **args)
            check(r.get("ok") is False and r.get("error") == err, "%s %r: %r" % (name, args, r))
    r = cmd("display_ring_aux", frame=newest, path=os.path.join(sub, "no_such_dir", "v.bin"))
    check(r.get("error") == "cannot open file", "display_ring_aux into a missing folder: %r" % r)


def mode_checks(tw, disc, work):
    """Only the first character of PSX_DISPLAY_RING counts: "0..." is off,
    anything else on. Off, nothing is captured and readers say so."""
    for value, on in (("0", False), ("00", False), ("false", True)):
        d = os.path.join(work, "ring_" + value)
        os.makedirs(d)
        out = os.path.join(d, "stdout.txt")
        p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir",
                              os.path.join(d, "cards"), "--debug-port", str(ds.PORT)], cwd=d,
                             stdout=open(out, "w"), stderr=subprocess.STDOUT,
                             env=ds.env_for({"PSX_DEBUG_SERVER": "1", "PSX_DISPLAY_RING": value}))
        try:
            ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90)
            # Frames are captured once the guest's display is on: wait for
            # its picture, then (when on) for a captured frame.
            ds.wait_for(lambda: struct.unpack("<I", ds.read_bytes(0x800F0400, 4) or b"\0\0\0\0")[0] == 0xC0DEC0DE,
                        "the guest's picture", 60)
            if on:
                st = ds.wait_for(lambda: (lambda r: r if r.get("valid", 0) > 0 else None)(cmd("display_ring_stats")),
                                 "a captured frame", 60) or {}
                check(st.get("capacity") == 64 and st.get("valid", 0) > 0, "PSX_DISPLAY_RING=%s stats: %r" % (value, st))
            else:
                ds.wait_for(lambda: cmd("frame").get("frame", 0) > 10, "ten frames", 30)
                st = cmd("display_ring_stats")
                check((st.get("capacity"), st.get("valid"), st.get("oldest_frame"), st.get("newest_frame"))
                      == (64, 0, 0, 0), "PSX_DISPLAY_RING=%s stats: %r" % (value, st))
                r = cmd("display_ring_get", frame=5, path="x.png")
                check(r.get("error") == "display ring not started", "PSX_DISPLAY_RING=%s get: %r" % (value, r))
            cmd("quit")
            p.wait(timeout=15)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()


def main():
    tw, disc, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sub, folder = ds.client_folder(tw, "debug_shots")
    v = model_vram()
    out = os.path.join(work, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", os.path.join(work, "cards"),
                          "--debug-port", str(ds.PORT)], cwd=work, stdout=open(out, "w"), stderr=subprocess.STDOUT,
                         env=ds.env_for({"PSX_DEBUG_SERVER": "1", "PSX_X_DEBUG_PAUSE": "1"}))
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90)
        drawn = ds.wait_for(lambda: struct.unpack("<I", ds.read_bytes(0x800F0400, 4) or b"\0\0\0\0")[0] == 0xC0DEC0DE,
                            "the guest's picture", 60)
        if drawn:
            # A full ring of frames captured after the picture was done.
            first = cmd("frame").get("frame", 0)
            if ds.wait_for(lambda: cmd("display_ring_stats").get("oldest_frame", 0) > first, "64 more frames", 60):
                # Held, so the ring stops turning under the readers.
                check(ds.hold().get("ok") is True, "pause")
                display = shot_checks(work, sub, folder, v)
                picture_checks(sub, folder, display)
                presentation_checks()
                ring_checks(sub, folder, v, display)
        r = cmd("quit")
        check(r.get("ok") is True, "quit: %r" % r)
        p.wait(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        shutil.rmtree(folder, ignore_errors=True)
    mode_checks(tw, disc, work)
    return ds.outcome(out, "debug picture views")


if __name__ == "__main__":
    sys.exit(main())
