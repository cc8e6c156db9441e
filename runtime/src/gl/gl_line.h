#pragma once
// A line as the software rasteriser puts it, for the geometry program: the
// console's points and stepped colours, each run of points on one row
// (X-major) or column (Y-major) with one colour a quad over those native
// pixels, its colour flat. The target at scale s then takes s x s blocks,
// and the program dithers, blends and masks them as any other primitive.
// The vertices do not depend on the scale.
#include <cstdint>

#include "gpu/gpu_line_steps.h"

struct GlLineWalk {
    PsxLineSteps st;
    PsxChannelStep r, g, b;
    int x, y, i;
    bool xmajor;
    float code;  // the vertices' code (mask, dither)
};

// Vertices of one run: a quad as two triangles.
constexpr int kGlLineRunVerts = 6;

GlLineWalk gl_line_begin(const int* xs, const int* ys, const uint32_t* cs, float code);
// The next runs' vertices (kGeoFloats each), at most max_verts of them
// (at least kGlLineRunVerts); 0 once the line is done. Rows outside VRAM,
// which no target holds, are left out.
int gl_line_next(GlLineWalk* w, float* out, int max_verts);
