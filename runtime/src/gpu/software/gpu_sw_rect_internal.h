#pragma once
// What the rectangle, line and VRAM block units share: the coordinate
// check of the entries, and the eight-pixel AVX2 row loops of textured rectangles
// (gpu_sw_rect_avx2.cpp) by page depth (0 4-bit, 1 8-bit, 2 15-bit),
// colour kind (0 raw, 1 modulated) and write state, which the textured
// rectangles (gpu_sw_rect.cpp) pick per primitive.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "gpu_sw_internal.h"
#include "gpu_sw_simd.h"

namespace sw {

inline bool rect_ok(int x, int y, int w, int h) { return coord_ok(x) && coord_ok(y) && coord_ok(w) && coord_ok(h); }

// The rows of a rectangle that does not draw over its own texels: none
// goes pixel by pixel.
struct NoOwnRows {
    void operator()(int) const {}
};

// A row over its own texels, drawn pixel by pixel by the caller's scalar
// span: draw(job, py).
struct OwnRow {
    void (*draw)(const void* job, int py);
    const void* job;
    void operator()(int py) const { draw(job, py); }
};

// Rows whose texels lie side by side in one VRAM row: (t, ft, tu0, x0, x1,
// y0, y1, v_first, dv, over_page, rows over their own texels).
using NativeRows = void (*)(const RTarget&, const FastTex&, int, int, int, int, int, int, int, bool, NoOwnRows&&);
using OwnNativeRows = void (*)(const RTarget&, const FastTex&, int, int, int, int, int, int, int, bool,
                               const OwnRow&);
// Any native rows: (t, ft, x, y, x0, x1, y0, y1, u, v, tp, over_page, rows
// over their own texels).
using OwnRectRows = void (*)(const RTarget&, const FastTex&, int, int, int, int, int, int, int, int, const TexPage&,
                             bool, const OwnRow&);
// Hi-res and wide rows, each texture row read and coloured once: (t, ft,
// x, y, x0, x1, y0, y1, u, v, flip_y).
using ScaledRows = void (*)(const RTarget&, const FastTex&, int, int, int, int, int, int, int, int, int);

// By depth, kind, groups of eight (0 any width), X flip and plain writes.
extern const NativeRows k_native_rows[3][2][3][2][2];
// By depth, kind and plain writes.
extern const OwnNativeRows k_native_rows_own[3][2][2];
extern const OwnRectRows k_rect_rows_own[3][2][2];
// By depth, kind, plain writes and X flip.
extern const ScaledRows k_scaled_rows[3][2][2][2];

}  // namespace sw
