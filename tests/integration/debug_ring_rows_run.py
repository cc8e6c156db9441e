"""The display ring against a guest whose VRAM changes a few rows a frame
and stays the same for a few frames now and then (guest/dbg_ring_rows.c),
over a real socket on 127.0.0.1:

  debug_ring_rows_run.py TARNWHEEL DISC WORK

Each entry takes again only the rows that changed since it last held a
frame, so after the ring has gone round several times every entry's raw
copy must still be VRAM as the guest left it at that frame: the guest
writes its draw count into a block of VRAM, and a model of its fills
after that many draws must equal the copy word for word. Checked for all
64 entries while held, and again after stepping on past a full lap.
"""

import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_server_run as ds  # noqa: E402
from debug_server_run import check, cmd  # noqa: E402

ds.PORT = 4374
BACKGROUND = (0x10 >> 3) | (0x20 >> 3) << 5 | (0x30 >> 3) << 10


def band(k):
    colour = (((k * 2654435761) & 0xFFFFFFFF) >> 17) & 0x7FFF
    return colour, 16 * ((k * 7) % 56), (k * 37) % 500, 64, k % 5 + 1


def held_for(k):
    """Frames draw k stays up: the guest waits that many VBlanks before draw k + 1."""
    k += 1
    return 1 + (5 if k % 7 == 3 else 1 if k % 3 == 0 else 0)


class Model:
    """VRAM after the guest's first n draws, stepped on as n grows."""

    def __init__(self):
        self.v = [BACKGROUND] * (1024 * 512)
        self.n = 0

    def fill(self, colour, x, y, w, h):
        for row in range(y, y + h):
            self.v[row * 1024 + x:row * 1024 + x + w] = [colour] * w

    def at(self, n):
        if n < self.n:
            self.__init__()
        while self.n < n:
            self.n += 1
            self.fill(*band(self.n))
            x, y = 16 * ((self.n * 5) % 60), (self.n * 11) % 510
            for i in range(32):
                self.v[(y + i // 16) * 1024 + x + i % 16] = (self.n * 40503 + i * 257) & 0x7FFF
            self.fill(self.n & 0x7FFF, 1008, 504, 16, 8)
        return self.v


def entries_agree(sub, folder, model, tag):
    st = cmd("display_ring_stats")
    lo, hi = st.get("oldest_frame", 0), st.get("newest_frame", 0)
    if not check(st.get("valid") == 64 and hi - lo == 63, "%s: display_ring_stats %r" % (tag, st)):
        return
    copies = []
    for f in range(lo, hi + 1):
        name = "%s_%d.bin" % (tag, f)
        path = os.path.join(folder, name)
        r = cmd("display_ring_aux", frame=f, path=os.path.join(sub, name))
        if not check(r.get("ok") is True and r.get("stale") is False, "%s: display_ring_aux %d: %r" % (tag, f, r)):
            return
        got = struct.unpack("<524288H", open(path, "rb").read())
        os.remove(path)
        copies.append((got[504 * 1024 + 1008], f, got))
    counts = [c[0] for c in copies]
    check(counts == sorted(counts) and counts[0] > 64, "%s: draw counts of the entries %r" % (tag, counts))
    # Frame by frame, each draw the window holds whole is up for as many
    # frames as the guest waits before the next one.
    runs = []
    for n in counts:
        if runs and runs[-1][0] == n:
            runs[-1][1] += 1
        else:
            runs.append([n, 1])
    if not check(len(runs) >= 8 and runs[-1][0] - runs[0][0] == len(runs) - 1,
                 "%s: the entries show %d draws, not one after another: %r" % (tag, len(runs), counts)):
        return
    for (n, frames), (m, _) in zip(runs[1:-1], runs[2:]):
        if not check(m == n + 1 and frames == held_for(n), "%s: draw %d held %d frames, then draw %d: %r" % (
                tag, n, frames, m, counts)):
            return
    for n, f, got in sorted(copies):
        want = model.at(n)
        if got != tuple(want):
            bad = [i for i in range(len(got)) if got[i] != want[i]]
            check(False, "%s: frame %d (draw %d): %d words differ, first at (%d, %d)" % (
                tag, f, n, len(bad), bad[0] % 1024, bad[0] // 1024))
            return


def main():
    tw, disc, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The copies go to a folder of this run's in the diagnostics folder.
    sub, folder = ds.client_folder(tw, "debug_ring_rows")
    out = os.path.join(work, "stdout.txt")
    p = subprocess.Popen([tw, "--no-launcher", "--headless", "--disc", disc, "--memcard-dir", os.path.join(work, "cards"),
                          "--debug-port", str(ds.PORT)], cwd=work, stdout=open(out, "w"), stderr=subprocess.STDOUT,
                         env=ds.env_for({"PSX_DEBUG_SERVER": "1", "PSX_X_DEBUG_PAUSE": "1"}))
    try:
        ds.wait_for(lambda: "LISTENING on 127.0.0.1:%d" % ds.PORT in ds.read_text(out), "the LISTENING line", 90)
        drawn = lambda: struct.unpack("<I", ds.read_bytes(0x800F0400, 4) or b"\0\0\0\0")[0]
        if ds.wait_for(lambda: drawn() >= 200, "200 draws", 90):
            model = Model()
            check(ds.hold().get("ok") is True, "pause")
            entries_agree(sub, folder, model, "held")
            frame = cmd("frame").get("frame", 0)
            cmd("step", frames=70)
            ds.wait_for(lambda: cmd("frame").get("frame", 0) >= frame + 70, "70 frames stepped", 60)
            entries_agree(sub, folder, model, "stepped")
        r = cmd("quit")
        check(r.get("ok") is True, "quit: %r" % r)
        p.wait(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return ds.outcome(out, "display ring rows")


if __name__ == "__main__":
    sys.exit(main())
