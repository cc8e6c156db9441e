#pragma once
// Precise and projected triangles of the OpenGL renderer (gl_pgxp.cpp):
// the next triangle's sub-pixel positions, perspective weights, fractional
// texture coordinates and depths; the PGXP switches and depth bookkeeping;
// the vertex depth codes; the homogeneous clipper and the projected draw.
#include <cstdint>
#include <cstdio>

struct PSXProjectedVertex {
    double x, y, z;  // homogeneous screen position: (x/z, y/z) in VRAM pixels
    double u, v;     // texel coordinates with fractions
    double r, g, b;  // 0..1
};

extern "C" {
void gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth(void);
void gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
void gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float sz);
int gl_renderer_pgxp_render_wanted(void);
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
int gl_renderer_projective_supported(void);
void gl_renderer_draw_projected_triangle(const PSXProjectedVertex v[3], uint16_t texpage, uint16_t cx, uint16_t cy,
                                         int raw, int semi, int perspective);
}

// Recomputes whether precise vertex data is wanted (the switches above, or
// the lit mask of post-processing, whose wish the stages set).
void pgxp_render_wanted_update();
void pgxp_set_mask_wish(int on);

// Clipping in homogeneous space against near (z >= 1) and the four sides
// of [left, right] x [top, bottom]; out holds 12, at most 8 come back.
int psx_projective_clip_triangle(const PSXProjectedVertex in[3], PSXProjectedVertex* out, double left, double right,
                                 double top, double bottom);
double psx_projective_distance(PSXProjectedVertex p, int plane, double left, double right, double top, double bottom);
PSXProjectedVertex psx_projective_lerp(PSXProjectedVertex a, PSXProjectedVertex b, double t);

// Backend slots for the next triangle.
void glb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void glb_set_perspective_triangle(int enabled, float q0, float q1, float q2);
void glb_set_depth_triangle(int enabled, float z0, float z1, float z2);
void precise_consumed();

int pgxp_tri_is_3d();
int pgxp_tri_depth_mode(int semi);
void depth_before_tri();
// Queues and flushes the depth clear of the draw area (mode-2 batch).
void depth_clear_now();
// Marks a depth clear for the next depth-tested triangle (reasons 1, 2, 4).
void pgxp_depth_mark_clear(int reason);
float pgxp_depth_tol();
float pgxp_vertex_code(float sz);
float pgxp_far_vertex_code(float sz, int mask, int dither);
// The depth a code carries: a far code (negative) back to its depth.
float pgxp_far_code_depth(float code);
// The triangle log (PSX_PGXP_TRI_LOG, written while its ".on" file
// exists): the open file or null, checked at every call; one line per
// triangle (kind 'G' untextured, 'T' textured) with its depth mode, blend
// mode, depth flag, the three final positions and depths and the draw
// area; closed and forgotten at renderer shutdown.
FILE* pgxp_tri_log();
void pgxp_tri_log_tri(char kind, int dmode, int semi, const float* v, int stride);
void pgxp_tri_log_close();

// The precise parts of a textured triangle's three vertices (kTexFloats
// each): positions, fractional texture coordinates, perspective weights,
// then seam expansion for a depth-tested triangle. Skipped for sprites.
// 1 when it changed positions, texture coordinates or weights.
// dmode: the triangle's depth mode (0 or 1), which keys its batch.
int pgxp_textured_vertices(float* v, int semi, int* dmode);
// An untextured triangle with precise positions, queued with plain GL
// coverage and interpolated colour; 0 when the triangle has none.
int pgxp_geometry_triangle(const int* xs, const int* ys, const uint32_t* cs, int semi, float code);
