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
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from overlay_draw import begin, compare, glyph, outline, rect, text, thumb  # noqa: E402

W, H = 640, 480
font_src, image_path, selected, reason = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
slots = [s.split("|") for s in sys.argv[5:]]
assert len(slots) == 12
begin(font_src, W, H)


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
    pixels = read_thumb(thumb_path) if thumb_path else None
    if pixels:
        thumb(pixels, 146, y + 3, 136, 102, True)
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

sys.exit(0 if compare(image_path) else 1)
