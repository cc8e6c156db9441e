"""Writes damaged copies of a TrueType font and says why each is no font.

usage: damaged_fonts.py SOURCE.ttf OUTDIR
Prints one line per copy: NAME|REASON, the file being OUTDIR/NAME.ttf.
"""
import struct
import sys


def tables(data):
    count = struct.unpack_from(">H", data, 4)[0]
    found = {}
    for i in range(count):
        at = 12 + 16 * i
        tag = data[at:at + 4].decode("latin-1")
        off, length = struct.unpack_from(">II", data, at + 8)
        found.setdefault(tag, (at, off, length))
    return count, found


def glyphs(data, t):
    _, head, _ = t["head"]
    _, maxp, _ = t["maxp"]
    _, loca, _ = t["loca"]
    _, glyf, _ = t["glyf"]
    long_loca = struct.unpack_from(">H", data, head + 50)[0]
    n = struct.unpack_from(">H", data, maxp + 4)[0]
    fmt, size = (">I", 4) if long_loca else (">H", 2)
    scale = 1 if long_loca else 2
    out = []
    for g in range(n):
        a = struct.unpack_from(fmt, data, loca + g * size)[0] * scale
        b = struct.unpack_from(fmt, data, loca + (g + 1) * size)[0] * scale
        contours = struct.unpack_from(">h", data, glyf + a)[0] if b > a else 0
        out.append((g, glyf + a, contours))
    return n, out


def picked_cmap(data, t):
    _, cmap, _ = t["cmap"]
    count = struct.unpack_from(">H", data, cmap + 2)[0]
    im = None
    for i in range(count):
        platform, encoding, off = struct.unpack_from(">HHI", data, cmap + 4 + 8 * i)
        if platform == 0 or (platform == 3 and encoding in (1, 10)):
            im = cmap + off
    return im


def main():
    src, out = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    count, t = tables(data)
    n, gl = glyphs(data, t)
    simple = next(g for g in gl if g[2] > 0)
    composite = next(g for g in gl if g[2] == -1)
    cases = []

    def case(name, body, why):
        open("%s/%s.ttf" % (out, name), "wb").write(bytes(body))
        cases.append("%s|%s" % (name, why))

    cut = len(data) // 2
    first = next((tag, off, length) for tag, (_, off, length) in sorted(t.items(), key=lambda kv: kv[1][0])
                 if off + length > cut)
    case("truncated", data[:cut], "table %s (offset %d, %d bytes) runs past the end of the file (%d bytes)"
         % (first[0], first[1], first[2], cut))

    body = bytearray(data)
    struct.pack_into(">I", body, t["loca"][0] + 12, 2)
    case("short_loca", body, "loca table of 2 bytes is short of its %d glyphs" % n)

    body = bytearray(data)
    struct.pack_into(">H", body, t["hhea"][1] + 34, 0)
    case("no_metrics", body, "no horizontal metrics (hhea counts 0)")

    # The instructions' length: the flags would start 64 KiB on.
    g, at, contours = simple
    body = bytearray(data)
    struct.pack_into(">H", body, at + 10 + 2 * contours, 0xFFFF)
    case("points_past_glyph", body, "glyph %d: its point flags run past its bytes" % g)

    # The first composite made a part of itself.
    g, at, _ = composite
    body = bytearray(data)
    struct.pack_into(">H", body, at + 12, g)
    case("composite_cycle", body, "glyph %d: its components nest deeper than 16 or hold the glyph itself" % g)

    body = bytearray(data)
    struct.pack_into(">H", body, at + 10, struct.unpack_from(">H", data, at + 10)[0] & ~2)
    case("matched_points", body, "glyph %d: a component placed by matched points" % g)

    im = picked_cmap(data, t)
    cmap_end = t["cmap"][1] + t["cmap"][2]
    fmt = struct.unpack_from(">H", data, im)[0]
    body = bytearray(data)
    if fmt == 4:
        assert im + 14 + 0xFFFE + 2 > cmap_end, "the cmap is too large for this case"
        struct.pack_into(">H", body, im + 6, 0xFFFE)
        case("cmap_segments", body, "cmap lookup of U+0000 reads past the cmap table")
    else:
        struct.pack_into(">I", body, im + 12, 0x10000000)
        case("cmap_segments", body, "cmap's 268435456 groups run past the cmap table")

    body = bytearray(data)
    body[0:4] = b"OTTO"
    case("cff", body, "a font without TrueType outlines (CFF), which the atlas does not read")

    print("\n".join(cases))


main()
