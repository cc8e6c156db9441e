#!/usr/bin/env python3
"""Draws the save-state menu from its layout numbers and compares it with
the program's image.

Usage: render_menu.py FONT_SOURCE IMAGE SELECTED REASON SLOT...

FONT_SOURCE is the C++ font table (host_font8x8.cpp), read for its glyph
bytes; IMAGE is the program's 640 x 480 image as little-endian 32-bit
0xAARRGGBB words; REASON is the unavailable text ("" for none). Each SLOT,
one for each of the twelve, is "THUMB|MTIME|DISC": the .thumb file to show
("" for none), the save time in seconds since 1970 shown in UTC ("" for no
state), and the slot's disc when it differs from the inserted one (0 for
none). Exit status 0 when every pixel matches.
"""
import re
import struct
import sys
import time

W, H = 640, 480
font_src, image_path, selected, reason = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
slots = [s.split("|") for s in sys.argv[5:]]
assert len(slots) == 12

rows = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{2})", open(font_src).read().split("= {", 1)[1])]
FONT = [rows[i * 8:(i + 1) * 8] for i in range(len(rows) // 8)]

px = [0] * (W * H)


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


def read_thumb(path):
    data = open(path, "rb").read()
    if len(data) != 12 + 128 * 96 * 4 or data[:4] != b"PSTH" or struct.unpack("<II", data[4:12]) != (128, 96):
        return None
    return struct.unpack("<%dI" % (128 * 96), data[12:])


rect(0, 0, W, H, 0xFF0F1118)
rect(0, 0, 640, 46, 0xFF171B25)
text(24, 14, "SAVE STATES", 0xFFFFD24D, 2)
text(432, 18, "F7 MENU", 0xFFB8BDC8)
first = min(max(selected - 1, 0), 9)
text(24, 42, "%02d-%02d / %02d" % (first + 1, first + 3, 12), 0xFF7F8796)
for i in range(first, first + 3):
    sel = i == selected
    y = (i - first) * 114 + 58
    thumb_path, mtime, disc_no = slots[i]
    rect(28, y, 584, 108, 0xFF2B2830 if sel else 0xFF191D27)
    outline(28, y, 584, 108, 0xFFFFD24D if sel else 0xFF303746)
    text(46, y + 18, "SLOT %02d" % (i + 1), 0xFFFFD24D if sel else 0xFFE2E5EB)
    thumb = read_thumb(thumb_path) if thumb_path else None
    if thumb:
        for yy in range(102):
            for xx in range(136):
                plot(146 + xx, y + 3 + yy, thumb[(yy * 96 // 102) * 128 + xx * 128 // 136] | 0xFF000000)
    else:
        rect(146, y + 3, 136, 102, 0xFF242A35)
        outline(146, y + 3, 136, 102, 0xFF3A4352)
        text(197, y + 46, "NEW", 0xFF707887)
    colour = 0xFFFFFFFF if sel else 0xFFB2B8C2
    when = time.strftime("%Y-%m-%d %H:%M", time.gmtime(int(mtime))) if mtime else "NEW SLOT"
    text(306, y + 42, when, colour)
    if int(disc_no):
        text(306, y + 62, "DISC %d" % int(disc_no), colour)
    if sel:
        text(524, y + 82, "SELECT", 0xFFFFD24D)
rect(0, 410, 640, 70, 0xFF171B25)
glyph("dpad", 32, 424, 0xFF171B25)
text(56, 428, "SLOT", 0xFFE2E5EB)
glyph("cross", 132, 424, 0xFF171B25)
text(156, 428, "LOAD", 0xFF707887 if reason else 0xFFE2E5EB)
glyph("square", 230, 424, 0xFF171B25)
text(254, 428, "SAVE", 0xFF707887 if reason else 0xFFE2E5EB)
glyph("circle", 328, 424, 0xFF171B25)
text(352, 428, "BACK", 0xFFE2E5EB)
if reason:
    text(32, 454, reason, 0xFFFFD24D)
else:
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8)

raw = open(image_path, "rb").read()
if len(raw) != W * H * 4:
    sys.exit("image has %d bytes, want %d" % (len(raw), W * H * 4))
got = struct.unpack("<%dI" % (W * H), raw)
bad = [(i % W, i // W, got[i], px[i]) for i in range(W * H) if got[i] != px[i]]
for x, y, g, w in bad[:10]:
    print("(%d, %d): 0x%08X, drawn 0x%08X" % (x, y, g, w))
if bad:
    print("%d pixels differ" % len(bad))
    sys.exit(1)
