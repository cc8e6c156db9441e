#!/usr/bin/env python3
"""Draws the rewind panel from its layout numbers and compares it with the
program's image.

Usage: render_rewind.py FONT_SOURCE IMAGE THUMBS SELECTED TICK...

IMAGE is the program's 640 x 176 image and THUMBS the listed entries'
128 x 96 thumbnails one after another, both as little-endian 32-bit
0xAARRGGBB words; SELECTED is the selection's index and each TICK the
frame of an entry, oldest first. Exit status 0 when every pixel matches.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from overlay_draw import begin, compare, glyph, rect, text, thumb  # noqa: E402

W, H = 640, 176
font_src, image_path, thumbs_path, sel = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ticks = [int(t) for t in sys.argv[5:]]
begin(font_src, W, H)
raw = open(thumbs_path, "rb").read()
n = 128 * 96
assert len(raw) == len(ticks) * n * 4
thumbs = [struct.unpack("<%dI" % n, raw[i * n * 4:(i + 1) * n * 4]) for i in range(len(ticks))]

BG = 0xE0101218
rect(0, 0, W, H, BG)
text(12, 8, "REWIND", 0xFFFFD24D)
if ticks:
    text(120, 8, "%d / %d   F%d" % (sel + 1, len(ticks), ticks[sel]), 0xFFE8E8E8)
else:
    text(120, 8, "NO SNAPSHOTS YET", 0xFF888888)
glyph("dpad", 12, 154, BG)
text(36, 159, "SEEK", 0xFFE2E5EB)
glyph("cross", 116, 154, BG)
text(140, 159, "LOAD", 0xFFE2E5EB)
glyph("circle", 216, 154, BG)
text(240, 159, "CLOSE", 0xFFE2E5EB)
text(512, 159, "F8 MENU", 0xFFAAAAAA)
for i in range(len(ticks)):
    big = i == sel
    w, h = (120, 90) if big else (96, 72)
    x = 320 - sel * 106 - 60 + i * 106 + (24 if i > sel else 0)
    y = 20 if big else 28
    if x + w <= 0 or x >= W:
        continue
    frame, colour = (3, 0xFFFFD24D) if big else (1, 0xFF3A3A3A)
    # The frame: rings around the card, outside it.
    rect(x - frame, y - frame, w + 2 * frame, frame, colour)
    rect(x - frame, y + h, w + 2 * frame, frame, colour)
    rect(x - frame, y, frame, h, colour)
    rect(x + w, y, frame, h, colour)
    thumb(thumbs[i], x, y, w, h, False)
sys.exit(0 if compare(image_path) else 1)
