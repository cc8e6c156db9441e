#pragma once
// The high-resolution window: with VRAM kept at 1x, up to four tiles hold
// the displayed columns at the output scale, fed by a replay queue of the
// batches drawn into the 1x surface (gl_hiw.cpp).
#include <cstdint>

#include "gl/gl_api.h"

struct DirtyRect;

struct HiwTile {
    int x0, x1;  // VRAM columns [x0, x1), multiples of 64
    GLuint tex, fbo, rb;
};

// Window mode for a requested scale: PSX_GL_HIRES_WINDOW '1' forces it,
// '0' forbids it, otherwise it is taken when the window reaches a scale
// above 1 and above the scale at which full VRAM fits. Returns the
// output scale with the window on, 0 with it off.
int hiw_decide(int req, int full_scale, int max_dim, uint64_t budget);
void hiw_start();    // at raster start, after the programs exist
// At shutdown; with_gl when the context is current (names deleted).
void hiw_release(int with_gl);

int hiw_on();
HiwTile* hiw_ensure(int x0, int x1);
HiwTile* hiw_tile_holding(int x0, int x1);
uint64_t hiw_tile_bytes(int x0, int x1);
int hiw_tile_count();
int hiw_grows();
const HiwTile* hiw_tile(int i);
int hiw_area_touches();

// Textured batch (kTexFloats a vertex) after it was drawn at 1x, with its
// depth mode and bloom class.
void hiw_enqueue_tex(const float* verts, int nverts, int semi, int mask, GLuint bank_tex, GLuint hd_tex,
                     int bank_live_clut, int depth, int b3d);
// One untextured primitive (2 line or 3 triangle vertices, 24-bit
// colours); the tiles rebuild its exact walk at their own scale.
void hiw_enqueue_prim(int line, const int* xs, const int* ys, const uint32_t* cs, int walked, float code, int semi,
                      int mask, int b3d);
// An untextured triangle at sub-pixel positions, drawn with plain coverage,
// each vertex with its code (depth), in a batch of its depth mode.
void hiw_enqueue_precise_tri(const float* xs, const float* ys, const uint32_t* cs, const float* codes, int semi,
                             int mask, int depth, int b3d);
// The depth clear of the draw area, in order with the queued draws.
void hiw_enqueue_depth_clear();
void hiw_flush_queue();
uint64_t hiw_commands_total();
uint64_t hiw_flushes_total();

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b, float a, int stencil);
void hiw_mirror_uploads(const DirtyRect* rects, int n);
// After a 1x copy whose source sits at the origin of the copy scratch.
void hiw_mirror_copy(int sx, int sy, int dx, int dy, int w, int h);
void hiw_rebuild_stencils();
