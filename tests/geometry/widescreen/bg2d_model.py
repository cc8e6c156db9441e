#!/usr/bin/env python3
"""Reference model of the 2D background ring refill, written apart from the
runtime: it builds guest RAM scenarios (layer records, map, meta tiles, a
random ring), refills the ring as the engine's extra columns require and
writes, per scenario, the RAM regions to load, the ring expected after the
pass, the refill and validation counts and cells to plant mismatches in.

usage: bg2d_model.py OUT_FILE
"""
import random
import struct
import sys

LAYER_BASE = 0x80010000
RING_BASE = 0x80020000
MAP_SIZE_ADDR = 0x80030000
STRIDE_ADDR = 0x80030010
MAP_BASE = 0x80040000
META_BASE = 0x80050000
RING_COLS = 64
LAYERS = 3
REC = 84
DISP_W = 320
EXTRA = 53  # 16:9 at 320: (426 - 320) / 2


def cdiv(a, b):
    """C integer division (toward zero)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Ram:
    def __init__(self):
        self.mem = {}

    def w8(self, a, v):
        self.mem[a & 0x1FFFFFFF] = v & 0xFF

    def w16(self, a, v):
        for i, b in enumerate(struct.pack("<H", v & 0xFFFF)):
            self.w8(a + i, b)

    def w32(self, a, v):
        for i, b in enumerate(struct.pack("<I", v & 0xFFFFFFFF)):
            self.w8(a + i, b)

    def r8(self, a):
        return self.mem.get(a & 0x1FFFFFFF, 0)

    def r16(self, a):
        return self.r8(a) | self.r8(a + 1) << 8

    def s16(self, a):
        v = self.r16(a)
        return v - 0x10000 if v & 0x8000 else v

    def r32(self, a):
        return self.r16(a) | self.r16(a + 2) << 16


def rec(layer):
    return LAYER_BASE + layer * REC


def cell(layer, col, row):
    return RING_BASE + layer * RING_COLS * 64 + (col & (RING_COLS - 1)) * 2 + (row & 31) * RING_COLS * 2


def layer_view(ram, layer, base_view, enabled, mask):
    left, right, shift, pl, pr = base_view
    if not enabled or not (0 <= layer <= 7) or not (mask >> layer) & 1 or not ram.r8(rec(layer) + 82) & 0x80:
        return base_view
    sx = ram.s16(rec(layer) + 10)
    lo = ram.r8(rec(layer) + 77) * 256
    hi = (ram.r8(rec(layer) + 78) + 1) * 256
    fw = DISP_W + 2 * EXTRA
    if hi - lo >= fw and lo <= sx and sx + DISP_W <= hi:
        origin = min(EXTRA + shift, sx - lo)
        origin = max(origin, fw + sx - hi)
        return (origin, 2 * EXTRA - origin, origin - EXTRA, pl, pr)
    return base_view


def scroll(ram, layer, links):
    sx, sy = ram.s16(rec(layer) + 10), ram.s16(rec(layer) + 14)
    p = ram.r8(rec(layer) + 82)
    p = p - 256 if p & 0x80 else p
    if links and 0 <= p < LAYERS:
        sx += ram.s16(rec(p) + 10)
        sy += ram.s16(rec(p) + 14)
    return sx, sy


def fill(ram, layer, wx, wy, scroll_x, write, cmp=None):
    """0 nothing, 1 filled, 2 outside the map; cmp collects compared cells."""
    if wx < 0:
        return 0
    rows = 18
    if wy < 0:
        wy, rows = 0, 17
    meta_col, meta_row = wx >> 8, wy >> 8
    wrap_x = wx % (RING_COLS * 16)
    ringcol = (wrap_x >> 4) & (RING_COLS - 1)
    tcol = (wrap_x >> 4) & 15
    ringrow = (wy % 512) >> 4
    trow = ringrow & 15
    left, right = ram.r8(rec(layer) + 77), ram.r8(rec(layer) + 78)
    if wx < left * 256:
        return 2
    if meta_col > right:
        meta_col = meta_col - 1 - right + left
        if scroll_x >= (right + 1) * 256:
            return 2
    map_w = ram.r8(MAP_SIZE_ADDR)
    map_base, meta_base = ram.r32(0x1F800004), ram.r32(0x1F800008)
    if not map_w or not map_base or not meta_base:
        return 0
    stride = ram.r16(STRIDE_ADDR)
    idx_at = lambda: ram.r8(map_base + layer * stride + map_w * meta_row + meta_col)
    idx = idx_at()
    for _ in range(rows):
        tile = ram.r16(meta_base + idx * 512 + trow * 32 + tcol * 2)
        c = cell(layer, ringcol, ringrow)
        if write:
            ram.w16(c, tile)
        elif cmp is not None:
            cmp.append((c, tile))
        ringrow = (ringrow + 1) & 31
        trow += 1
        if trow == 16:
            trow = 0
            meta_row += 1
            idx = idx_at()
    return 1


def clear(ram, layer, ringcol, wy):
    rows = 18
    if wy < 0:
        wy, rows = 0, 17
    row = (wy % 512) >> 4
    for _ in range(rows):
        ram.w16(cell(layer, ringcol, row), 0)
        row = (row + 1) & 31


def refill(ram, base_view, enabled, mask, links, native_cols):
    count = 0
    for layer in range(LAYERS):
        sx, sy = scroll(ram, layer, links)
        v = layer_view(ram, layer, base_view, enabled, mask)
        for ci in range(-cdiv(v[0] + 15, 16), cdiv(v[1] + 15, 16) + native_cols):
            wy = sy - 16
            if sx + 16 * ci < 0:
                clear(ram, layer, cdiv(sx, 16) + ci, wy)
            elif fill(ram, layer, sx + 16 * ci, wy, sx, True):
                count += 1
    return count


def validate_cells(ram, links, native_cols):
    cells = []
    for layer in range(LAYERS):
        sx, sy = scroll(ram, layer, links)
        for ci in range(native_cols):
            fill(ram, layer, sx + 16 * ci, sy - 16, sx, False, cells)
    return cells


def scenario(rng, kind):
    ram = Ram()
    map_w, map_rows, nmeta = 12, 4, 24
    ram.w8(MAP_SIZE_ADDR, map_w)
    ram.w16(STRIDE_ADDR, map_w * map_rows)
    ram.w32(0x1F800004, MAP_BASE)
    ram.w32(0x1F800008, META_BASE)
    for i in range(LAYERS * map_w * map_rows):
        ram.w8(MAP_BASE + i, rng.randrange(nmeta))
    for i in range(nmeta * 256):
        ram.w16(META_BASE + 2 * i, rng.randrange(1, 0x10000))
    for i in range(LAYERS * RING_COLS * 32):
        ram.w16(RING_BASE + 2 * i, rng.randrange(0x10000))
    shift, enabled, mask, links, native_cols = 0, 0, 0, 1, 21
    # (scroll x, scroll y, first meta column, last meta column, parent byte)
    if kind == 0:  # plain: left edge of the map, negative rows, a follower
        layers = [(-40, 10, 0, 5, 0x80), (100, 300, 0, 6, 0), (700, 40, 1, 4, 0x80)]
    elif kind == 1:  # wrap past the last meta column, and scroll past the end
        layers = [(1100, 200, 0, 4, 0x80), (1024, 16, 1, 3, 0x80), (30, -100, 2, 5, 0x85)]
    elif kind == 2:  # independent views under a manual shift, clamped at a column edge
        shift, enabled, mask = -4, 1, 0b101
        layers = [(48, 120, 0, 5, 0x80), (260, 250, 0, 5, 0x80), (1700, 60, 2, 7, 0x80)]
    elif kind == 3:  # the view clamped at the map's edges, parents off
        shift, enabled, mask, links = -45, 1, 0b111, 0
        layers = [(5, 90, 0, 3, 0x80), (790, 30, 0, 3, 1), (512, 200, 2, 5, 0x80)]
    elif kind == 4:  # no map width: nothing is filled, only the columns left of 0 cleared
        ram.w8(MAP_SIZE_ADDR, 0)
        layers = [(-40, 10, 0, 5, 0x80), (100, 30, 0, 5, 0x80), (700, 40, 1, 4, 0x80)]
    else:  # random
        shift = rng.randrange(-53, 54)
        enabled = rng.randrange(2)
        mask = rng.randrange(8)
        links = rng.randrange(2)
        native_cols = rng.choice([19, 21, 22])
        layers = []
        for _ in range(LAYERS):
            first = rng.randrange(0, 4)
            last = first + rng.randrange(0, 7)
            parent = rng.choice([0x80, 0x80, 0, 1, 2, 0x7F, 0x81])
            layers.append((rng.randrange(-300, 2600), rng.randrange(-40, 500), first, last, parent))
    for layer, (sx, sy, first, last, parent) in enumerate(layers):
        r = rec(layer)
        for i in range(REC):
            ram.w8(r + i, rng.randrange(256))
        ram.w16(r + 10, sx)
        ram.w16(r + 14, sy)
        ram.w8(r + 77, first)
        ram.w8(r + 78, last)
        ram.w8(r + 82, parent)
    # 4 KiB pages of RAM; the scratchpad is only 1 KiB.
    regions = {}
    for a in sorted(ram.mem):
        size = 0x400 if a >= 0x1F800000 else 0x1000
        regions.setdefault(a & ~0xFFF, bytearray(size))[a & 0xFFF] = ram.mem[a]
    if enabled:
        s = max(-EXTRA, min(EXTRA, shift))
        base_view = (EXTRA + s, EXTRA - s, s, 0, 0)
    else:
        base_view = (EXTRA, EXTRA, 0, 0, 0)
    count = refill(ram, base_view, enabled, mask, links, native_cols)
    ring = bytes(ram.r8(RING_BASE + i) for i in range(LAYERS * RING_COLS * 64))
    cells = validate_cells(ram, links, native_cols)
    assert all(ram.r16(c) == t for c, t in cells)
    plants = rng.sample(cells, min(len(cells), rng.randrange(1, 40)))
    out = struct.pack("<7i", shift, enabled, mask, links, native_cols, count, len(cells))
    out += struct.pack("<I", len(regions))
    for base, data in sorted(regions.items()):
        out += struct.pack("<II", base | 0x80000000 if base < 0x1F800000 else base, len(data)) + bytes(data)
    out += struct.pack("<II", RING_BASE, len(ring)) + ring
    out += struct.pack("<I", len(plants))
    for c, t in plants:
        out += struct.pack("<IH2x", c, t ^ 0x5A5A)
    return out


def main():
    rng = random.Random(86133)
    scen = [scenario(rng, min(k, 5)) for k in range(12)]
    with open(sys.argv[1], "wb") as f:
        f.write(b"BG2D" + struct.pack("<I", len(scen)) + b"".join(scen))


if __name__ == "__main__":
    main()
