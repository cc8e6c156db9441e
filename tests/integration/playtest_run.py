"""The playtest recorder and its replay through the real program.

  playtest_run.py TARNWHEEL DISC GAME WORK

The walker, steered by an input script, runs 300 frames with the playtest
plug-ins on (PSX_TEST_PLAYTEST), a slot save at frame 100 and a load of it
at frame 200, so the run leaves two session folders. Python's csv module
reads inputs.csv (four header lines, then rows of 16 values) and
telemetry.csv (a title line, then rows of 36 values); the two folders
together hold one row per guest VBlank (PSX_TEST_FRAME_HASHES counts
them). filecmp compares card1.mcd, the copied settings and mod choices with
their sources, and the second folder's baseline.pst with the slot file;
json reads session.json. A run that holds L3+R3 twice marks two
incidents, each leaving a PNG that zlib and struct decode to the walker's
320x240 display: black with its one 12x12 square. Then replays: the first folder as recorded ends
"input replay complete"; with the RAM digest of one row changed it stops
at that row's sequence; the second folder replays from its baseline once
the slot is loaded, and a baseline that is not the loaded state, a header
from another build and a malformed row stop it with their reasons.
"""

import csv
import filecmp
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

FRAMES = 300
SCRIPT = [(0, "-"), (40, "RIGHT"), (90, "RIGHT+CROSS"), (150, "DOWN"), (230, "LEFT+UP"), (280, "-")]
SLOT = 2
SLOT_FILE = "cards/openbios/state_80010000_slot02.pst"


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def run(tw, disc, game, work, name, env, args=(), setup=None):
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "app", "mods"))
    if setup:
        setup(d)
    e = dict(os.environ, SDL_AUDIODRIVER="dummy")
    for k in list(e):
        if k.startswith("PSX_"):
            del e[k]
    e.update(env)
    e["PSX_TEST_PLAYTEST"] = os.path.join(d, "app", "mods")
    cmd = [tw, "--no-launcher", "--headless", "--disc", disc, "--game", game, "--memcard-dir",
           os.path.join(d, "cards"), "--exit-at-frame", str(FRAMES), *args]
    p = subprocess.run(cmd, cwd=d, env=e, capture_output=True, text=True, timeout=600)
    with open(os.path.join(d, "stderr.txt"), "w") as f:
        f.write(p.stderr)
    if p.returncode != 0:
        fail(f"{name}: status {p.returncode}\n{p.stdout[-3000:]}\n{p.stderr[-3000:]}")
    return d, p.stderr


def read_inputs(path):
    with open(path, newline="") as f:
        lines = f.read().split("\n")
    if lines[-1] != "":
        fail(f"{path} does not end with a line end")
    head, body = lines[:4], lines[4:-1]
    if head[0] != "# tarnwheel-input-v2" or not head[1].startswith("# execution ") or head[2] != "# plan " or \
            not re.fullmatch(r"# build SLUS-09173/[^/]+/[^/]+/sha256-[0-9a-f]{64}", head[3]):
        fail(f"{path}: header {head}")
    rows = []
    for r in csv.reader(body):
        if len(r) != 16 or not r[0].startswith("N "):
            fail(f"{path}: row {r}")
        rows.append([int(r[0][2:])] + [int(v) for v in r[1:]])
    return head, rows


def read_telemetry(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    if len(rows[0]) != 36 or rows[0][0] != "sequence" or rows[0][34] != "incident_capture_request":
        fail(f"{path}: titles {rows[0]}")
    for r in rows[1:]:
        if len(r) != 36:
            fail(f"{path}: row of {len(r)} values")
    return [[int(v) for v in r] for r in rows[1:]]


def write_rows(path, head, rows):
    with open(path, "w", newline="") as f:
        f.write("\n".join(head) + "\n")
        for r in rows:
            f.write("N " + ",".join(str(v) for v in r) + "\n")


def expect(stderr, text, what):
    if text not in stderr:
        fail(f"{what}: no {text!r} in\n{stderr[-3000:]}")


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB PNG with
    unfiltered or filter-0 rows, as the program writes them."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path}: not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0] != zlib.crc32(kind + body):
            fail(f"{path}: bad CRC in {kind}")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    if kind != b"IEND" or not ihdr or ihdr[2:] != (8, 2, 0, 0, 0):
        fail(f"{path}: header {ihdr}, last chunk {kind}")
    w, h = ihdr[:2]
    raw = zlib.decompress(idat)
    if len(raw) != h * (3 * w + 1) or any(raw[y * (3 * w + 1)] != 0 for y in range(h)):
        fail(f"{path}: {len(raw)} bytes of image data for {w}x{h}")
    return w, h, [raw[y * (3 * w + 1) + 1:(y + 1) * (3 * w + 1)] for y in range(h)]


def check_incidents(tw, disc, game, work):
    """L3+R3 held for frames 60-69 and 120-124: two incidents, each marked
    in the first row of its hold, each with its screenshot."""
    script = os.path.join(work, "incident_script.txt")
    with open(script, "w") as f:
        f.write("0 -\n60 L3+R3\n70 -\n120 L3+R3\n125 -\n")
    d, err = run(tw, disc, game, work, "incident", {}, ["--input-script", script])
    folders = glob.glob(os.path.join(d, "app", "saves", "diagnostics", "session-*"))
    if len(folders) != 1:
        fail(f"incident: session folders {folders}")
    folder = folders[0]
    tele = read_telemetry(os.path.join(folder, "telemetry.csv"))
    marked = [t[0] for t in tele if t[34] != -1]
    if len(marked) != 2 or any(t[34] != 1 for t in tele if t[34] != -1):
        fail(f"incident: rows {marked} with capture values {[t[34] for t in tele if t[34] != -1]}")
    for t in tele:
        want = (t[0] >= marked[0]) + (t[0] >= marked[1])
        if t[3] != want:
            fail(f"incident: row {t[0]} counts {t[3]} incidents, want {want}")
    for n in (1, 2):
        expect(err, f"tarnwheel: osd: Playtest incident {n} marked", "incident")
        w, h, rows = read_png(os.path.join(folder, f"incident-{n}.png"))
        if (w, h) != (320, 240):
            fail(f"incident-{n}.png is {w}x{h}, the display 320x240")
        lit = [(x, y) for y in range(h) for x in range(w) if rows[y][3 * x:3 * x + 3] != b"\0\0\0"]
        xs, ys = {x for x, _ in lit}, {y for _, y in lit}
        colours = {rows[y][3 * x:3 * x + 3] for x, y in lit}
        if len(lit) != 144 or len(xs) != 12 or len(ys) != 12 or len(colours) != 1:
            fail(f"incident-{n}.png: {len(lit)} lit pixels over {len(xs)}x{len(ys)} in {len(colours)} colours, "
                 f"want the walker's one 12x12 square")
    left = [f for f in os.listdir(folder) if f.endswith(".tmp")]
    if left:
        fail(f"incident: temporary files left {left}")


def main():
    tw, disc, game, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "script.txt")
    with open(script, "w") as f:
        for frame, names in SCRIPT:
            f.write(f"{frame} {names}\n")

    def user_files(d):
        with open(os.path.join(d, "app", "settings.toml"), "w") as f:
            f.write("[video]\nscale = 3\n")
        with open(os.path.join(d, "app", "mods", "state.toml"), "w") as f:
            f.write("format_version = 2\n[enabled]\nsample = true\n")

    hashes = os.path.join(work, "hashes.txt")
    rec, err = run(tw, disc, game, work, "record",
                   {"PSX_TEST_SAVE_SLOT": f"{SLOT}@100", "PSX_TEST_LOAD_SLOT": f"{SLOT}@200",
                    "PSX_TEST_FRAME_HASHES": hashes}, ["--input-script", script], user_files)
    vblanks = sum(1 for _ in open(hashes))
    folders = sorted(glob.glob(os.path.join(rec, "app", "saves", "diagnostics", "session-*")))
    if len(folders) != 2:
        fail(f"session folders {folders}\n{err[-3000:]}")
    expect(err, "listed in " + os.path.join(os.path.abspath(folders[0]), "manifest.txt"), "record")
    segments = []
    for n, folder in enumerate(folders):
        head, rows = read_inputs(os.path.join(folder, "inputs.csv"))
        tele = read_telemetry(os.path.join(folder, "telemetry.csv"))
        if [r[0] for r in rows] != list(range(len(rows))) or [t[0] for t in tele] != [r[0] for r in rows]:
            fail(f"segment {n}: sequences of the input and telemetry rows")
        if any(t[34] != -1 or t[3] != 0 for t in tele):
            fail(f"segment {n}: an incident nobody marked")
        if not filecmp.cmp(os.path.join(folder, "card1.mcd"), os.path.join(rec, "cards", "card1.mcd"), shallow=False):
            fail(f"segment {n}: card1.mcd differs from the card file")
        if not filecmp.cmp(os.path.join(folder, "settings.toml"), os.path.join(rec, "app", "settings.toml"),
                           shallow=False) or \
                not filecmp.cmp(os.path.join(folder, "mods-state.toml"), os.path.join(rec, "app", "mods", "state.toml"),
                                shallow=False):
            fail(f"segment {n}: the copied settings or mod choices differ from their sources")
        manifest = open(os.path.join(folder, "manifest.txt")).read().split("\n")
        names = sorted(line.split(" ")[0] for line in manifest[1:] if line)
        want = ["card1.mcd", "card2.mcd", "mods-state.toml", "settings.toml"] + (["baseline.pst"] if n else [])
        if names != sorted(want):
            fail(f"segment {n}: manifest lists {names}")
        meta = json.load(open(os.path.join(folder, "session.json")))
        if meta["input_format"] != "tarnwheel-input-v2" or meta["netplay"] is not False or \
                meta["build"] != head[3][len("# build "):] or ("baseline" in meta) != (n == 1) or \
                "baseline_unavailable" in meta:
            fail(f"segment {n}: session.json {meta}")
        segments.append((head, rows))
    if len(segments[0][1]) + len(segments[1][1]) != vblanks:
        fail(f"{len(segments[0][1])} + {len(segments[1][1])} rows for {vblanks} VBlanks")
    baseline = os.path.join(folders[1], "baseline.pst")
    if not filecmp.cmp(baseline, os.path.join(rec, SLOT_FILE), shallow=False):
        fail("baseline.pst differs from the slot file it was loaded from")
    scripted = {r[1] for r in segments[0][1]}
    if len(scripted) < 3:
        fail(f"the recorded pad words {scripted} miss the script")

    first = os.path.join(folders[0], "inputs.csv")
    n0 = len(segments[0][1])
    _, err = run(tw, disc, game, work, "replay", {"PSX_DIAGNOSTIC_REPLAY": first})
    expect(err, f"tarnwheel.diagnostics: input replay complete ({n0} inputs verified)", "replay")

    k = 137
    head, rows = segments[0]
    edited = [list(r) for r in rows]
    edited[k][13] = (edited[k][13] + 1) & 0xFFFFFFFF
    path = os.path.join(work, "edited.csv")
    write_rows(path, head, edited)
    _, err = run(tw, disc, game, work, "edited", {"PSX_DIAGNOSTIC_REPLAY": path})
    expect(err, f"tarnwheel.diagnostics: first divergence at sequence {k}: RAM digest expected {edited[k][13]} "
                f"got {rows[k][13]} (guest state diverged; replay is not a successful reproduction)", "edited")
    expect(err, f"replay stopped at sequence {k}: first divergence", "edited")
    if "input replay complete" in err:
        fail("edited: the replay also reports completion")

    def with_slot(d):
        os.makedirs(os.path.dirname(os.path.join(d, SLOT_FILE)))
        shutil.copyfile(os.path.join(rec, SLOT_FILE), os.path.join(d, SLOT_FILE))

    second = os.path.join(folders[1], "inputs.csv")
    n1 = len(segments[1][1])
    _, err = run(tw, disc, game, work, "baseline",
                 {"PSX_DIAGNOSTIC_REPLAY": second, "PSX_DIAGNOSTIC_BASELINE": baseline,
                  "PSX_TEST_LOAD_SLOT": f"{SLOT}@200"}, setup=with_slot)
    expect(err, "tarnwheel.diagnostics: replay baseline restored", "baseline")
    expect(err, f"tarnwheel.diagnostics: input replay complete ({n1} inputs verified)", "baseline")

    other = os.path.join(work, "other.pst")
    data = open(baseline, "rb").read()
    with open(other, "wb") as f:
        f.write(data[:-1] + bytes([data[-1] ^ 1]))
    head1, rows1 = segments[1]
    foreign = os.path.join(work, "foreign.csv")
    write_rows(foreign, head1[:3] + ["# build SLUS-09173/9.9.9/dev/sha256-" + "0" * 64], rows1)
    malformed = os.path.join(work, "malformed.csv")
    bad = [list(r) for r in rows1]
    bad[0][4] = 256
    write_rows(malformed, head1, bad)
    cases = [
        ("other_baseline", {"PSX_DIAGNOSTIC_BASELINE": other, "PSX_DIAGNOSTIC_REPLAY": second},
         ["restored image does not match required diagnostic baseline"]),
        ("foreign", {"PSX_DIAGNOSTIC_BASELINE": baseline, "PSX_DIAGNOSTIC_REPLAY": foreign},
         ["replay header mismatches: format=0 execution=0 plan=0 build=1",
          "recording version/build/mod settings do not match"]),
        ("malformed", {"PSX_DIAGNOSTIC_BASELINE": baseline, "PSX_DIAGNOSTIC_REPLAY": malformed},
         ["replay stopped at sequence 0: malformed input row"]),
    ]
    for name, env, texts in cases:
        _, err = run(tw, disc, game, work, name, dict(env, PSX_TEST_LOAD_SLOT=f"{SLOT}@200"), setup=with_slot)
        for t in texts:
            expect(err, t, name)
        if "input replay complete" in err:
            fail(f"{name}: the replay also reports completion")
    check_incidents(tw, disc, game, work)
    print(f"playtest: {vblanks} VBlanks in two folders ({n0} + {n1} rows), copies equal their sources, "
          f"replays complete, a changed digest stops at sequence {k}")


if __name__ == "__main__":
    main()
