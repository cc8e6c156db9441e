"""GP0 command sizes of the console GPU, written from its public command
list (the "GPU Command Summary" of the nocash PSX hardware documentation), against
what the frame decoder's probe reports for all 256 opcodes.

  gp0_words_check.py PROBE

Sizes count the command word and its parameters; CPU-to-VRAM transfers
count their three command words without the data that follows; polylines
are variable (None). The decoder must give every opcode its documented
size, and for every command it draws or sets it must also advance by that
size; it draws or sets exactly the documented drawing, fill, no-op,
self-copy and environment commands (E1h..E6h) and refuses the rest.
"""
import subprocess
import sys

# (first, last, words, what): the documented command list. Polygon, line and
# rectangle sizes follow from their option bits in the rows below them.
RANGES = [
    (0x00, 0x00, 1, "nop"),
    (0x01, 0x01, 1, "clear cache"),
    (0x02, 0x02, 3, "fill rectangle in VRAM"),
    (0x03, 0x1E, 1, "nop"),
    (0x1F, 0x1F, 1, "interrupt request"),
    (0x80, 0x9F, 4, "copy rectangle VRAM to VRAM"),
    (0xA0, 0xBF, 3, "copy rectangle CPU to VRAM (plus data)"),
    (0xC0, 0xDF, 3, "copy rectangle VRAM to CPU"),
    (0xE0, 0xE0, 1, "nop"),
    (0xE1, 0xE1, 1, "draw mode setting"),
    (0xE2, 0xE2, 1, "texture window setting"),
    (0xE3, 0xE3, 1, "set drawing area top left"),
    (0xE4, 0xE4, 1, "set drawing area bottom right"),
    (0xE5, 0xE5, 1, "set drawing offset"),
    (0xE6, 0xE6, 1, "mask bit setting"),
    (0xE7, 0xEF, 1, "nop"),
    (0xF0, 0xFF, 1, "nop"),
]

# Polygons 20h..3Fh by (gouraud, four points, textured): the documented
# sizes of monochrome / textured / shaded / shaded textured, three and
# four points. Bits 0 and 1 (raw texture, semi-transparency) do not change
# the size.
POLYGON = {
    (False, False, False): 4,   # 20h monochrome three-point
    (False, True, False): 5,    # 28h monochrome four-point
    (False, False, True): 7,    # 24h textured three-point
    (False, True, True): 9,     # 2Ch textured four-point
    (True, False, False): 6,    # 30h shaded three-point
    (True, True, False): 8,     # 38h shaded four-point
    (True, False, True): 9,     # 34h shaded textured three-point
    (True, True, True): 12,     # 3Ch shaded textured four-point
}
# Lines 40h..5Fh by (gouraud, polyline).
LINE = {(False, False): 3, (True, False): 4, (False, True): None, (True, True): None}
# Rectangles 60h..7Fh by (size: variable, 1x1, 8x8, 16x16; textured).
RECT = {("var", False): 3, ("var", True): 4, ("1", False): 2, ("1", True): 3,
        ("8", False): 2, ("8", True): 3, ("16", False): 2, ("16", True): 3}

# What the decoder of a frame draws or sets: everything else is refused.
ACCEPTED = set(range(0x00, 0x20)) | set(range(0x20, 0x80)) | {0x80} | set(range(0xE1, 0xE7))


def reference():
    size = {}
    for first, last, words, _ in RANGES:
        for op in range(first, last + 1):
            size[op] = words
    for op in range(0x20, 0x40):
        size[op] = POLYGON[(bool(op & 0x10), bool(op & 0x08), bool(op & 0x04))]
    for op in range(0x40, 0x60):
        size[op] = LINE[(bool(op & 0x10), bool(op & 0x08))]
    for op in range(0x60, 0x80):
        kind = ("var", "1", "8", "16")[(op >> 3) & 3]
        size[op] = RECT[(kind, bool(op & 0x04))]
    assert sorted(size) == list(range(256))
    return size


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        print("probe failed:", out.returncode, out.stderr)
        return 1
    ref = reference()
    seen = {}
    for line in out.stdout.split("\n"):
        if not line:
            continue
        f = line.split()
        seen[int(f[0], 16)] = (int(f[1]), f[2])
    bad = []
    if sorted(seen) != list(range(256)):
        bad.append("the probe did not report all 256 opcodes")
    for op in range(256):
        if op not in seen:
            continue
        length, consumed = seen[op]
        want = -1 if ref[op] is None else ref[op]
        if length != want:
            bad.append("%02X: length %d, documented %s" % (op, length, ref[op]))
        if op in ACCEPTED:
            if consumed == "refused":
                bad.append("%02X: refused, but it is drawn or set" % op)
            elif int(consumed) != want:
                bad.append("%02X: advanced by %s words, documented %s" % (op, consumed, ref[op]))
        elif consumed != "refused":
            bad.append("%02X: accepted, but a frame cannot reproduce it" % op)
    for b in bad:
        print(b)
    print("%d opcodes checked, %d mismatches" % (len(seen), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
