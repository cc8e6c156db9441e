"""The overlay images' drawing, written from the layout rules alone: fills,
outlines, discs, thick Bresenham lines, 8 x 8 text from the font table,
the button glyphs and nearest-sampled 128 x 96 thumbnails; and the
comparison with a program's image."""
import re
import struct

FONT = []
W = H = 0
px = []


def begin(font_source, w, h):
    """Reads the glyph bytes of the C++ font table; a w x h image of 0."""
    global W, H, px
    rows = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{2})", open(font_source).read().split("= {", 1)[1])]
    FONT[:] = [rows[i * 8:(i + 1) * 8] for i in range(len(rows) // 8)]
    W, H = w, h
    px = [0] * (w * h)


def plot(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        px[y * W + x] = c


def rect(x, y, w, h, c):
    for yy in range(y, y + h):
        for xx in range(x, x + w):
            plot(xx, yy, c)


def outline(x, y, w, h, c):
    for xx in range(x, x + w):
        plot(xx, y, c)
        plot(xx, y + h - 1, c)
    for yy in range(y, y + h):
        plot(x, yy, c)
        plot(x + w - 1, yy, c)


def disc(cx, cy, r, c):
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            if dx * dx + dy * dy <= r * r:
                plot(cx + dx, cy + dy, c)


def line(x0, y0, x1, y1, t, c):
    # Bresenham; a t x t pen whose centre is the step (t // 2 before it).
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err = dx + dy
    while True:
        rect(x0 - t // 2, y0 - t // 2, t, t, c)
        if (x0, y0) == (x1, y1):
            break
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def text(x, y, s, c, scale=1):
    for ch in s.upper():
        o = ord(ch)
        if o < 0x20 or o > 0x5A:
            o = ord("?")
        for r, bits in enumerate(FONT[o - 0x20]):
            for col in range(8):
                if bits >> col & 1:
                    rect(x + col * scale, y + r * scale, scale, scale, c)
        x += 8 * scale


def glyph(kind, x, y, bg):
    if kind == "circle":
        disc(x + 9, y + 9, 8, 0xFFFF6B6B)
        disc(x + 9, y + 9, 5, bg)
    elif kind == "cross":
        line(x + 4, y + 4, x + 14, y + 14, 2, 0xFF5FA8FF)
        line(x + 14, y + 4, x + 4, y + 14, 2, 0xFF5FA8FF)
    elif kind == "square":
        outline(x + 3, y + 3, 13, 13, 0xFFFF7EB6)
        outline(x + 4, y + 4, 11, 11, 0xFFFF7EB6)
    else:
        rect(x + 7, y + 2, 5, 15, 0xFFD7DCE6)
        rect(x + 2, y + 7, 15, 5, 0xFFD7DCE6)




def thumb(pixels, x, y, w, h, force_alpha):
    for yy in range(h):
        for xx in range(w):
            p = pixels[(yy * 96 // h) * 128 + xx * 128 // w]
            plot(x + xx, y + yy, p | 0xFF000000 if force_alpha else p)


def compare(image_path):
    """The differing pixels reported on stdout; True when all match."""
    raw = open(image_path, "rb").read()
    if len(raw) != W * H * 4:
        print("image has %d bytes, want %d" % (len(raw), W * H * 4))
        return False
    got = struct.unpack("<%dI" % (W * H), raw)
    bad = [(i % W, i // W, got[i], px[i]) for i in range(W * H) if got[i] != px[i]]
    for x, y, g, w in bad[:10]:
        print("(%d, %d): 0x%08X, drawn 0x%08X" % (x, y, g, w))
    if bad:
        print("%d pixels differ" % len(bad))
    return not bad
