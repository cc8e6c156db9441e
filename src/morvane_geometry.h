#pragma once
// The presentation geometry of a generated frame: the game's submitted
// ordering table decoded the way the console GPU reads it (drawing-mode,
// texture-window, area, offset and mask commands; fills, polygons, lines,
// rectangles) and turned into presentation triangles with shared
// materials in output coordinates. The collect walk only records the
// world primitives; the build walk emits, moving each world primitive
// back by half its matched motion and shifting anchored HUD commands to
// the edges of a native-wide output. Fixed arrays, no allocation.
#include <cstdint>

#include "psx_presentation.h"

constexpr int QZ_MAX_TRIS = 16384;
constexpr int QZ_MAX_MATS = 4096;

struct QzView {
    int base_x, base_y;               // drawing-area origin in VRAM
    int out_x, out_y, out_w, out_h;   // output rectangle, VRAM-sized coordinates
    int wide_off;                     // extra columns each side in native-wide output
    int native_w;                     // 320
    uint32_t world_lo, world_hi;      // tag range of the world table
    uint64_t texture;                 // snapshot textured materials sample
    int filter;                       // 0..3
};

struct QzState {
    uint32_t texpage;  // drawing-mode word
    uint32_t twin;     // texture-window word
    int area[4];       // left, top, right, bottom
    int ofs_x, ofs_y;
    int mask_set, mask_check;
};

extern PsxPresentationTriangle s_tris[QZ_MAX_TRIS];
extern PsxPresentationMaterial s_mats[QZ_MAX_MATS];
extern float s_tri_m[QZ_MAX_TRIS][2];
extern uint32_t s_ntri, s_nmat;

// The GP0 command's length in words, header included, as the console
// reads it: polylines (terminated) give -1; CPU-VRAM transfers give their
// three command words without the data.
int qz_gp0_words(uint32_t op);

// Walks ot's node list (collect walk while s_collect is set); 1 when the
// list's end was reached, 0 on any failure.
int qz_build(const QzView* v, QzState* st, uint32_t ot);
// The packet of `words` command words at guest address a; 0 refuses the frame.
int qz_packet(const QzView* v, QzState* st, uint32_t a, uint32_t words, int world);
int qz_polygon(const QzView* v, QzState* st, uint32_t a, int world);
int qz_line(const QzView* v, QzState* st, uint32_t a, uint32_t words, int world);
int qz_rect(const QzView* v, QzState* st, uint32_t a, int world);
void qz_fill(const QzView* v, uint32_t a);
void qz_emit(const QzView* v, const PsxPresentationMaterial* m, const double* xs, const double* ys, const float* us,
             const float* vs, const uint32_t* cs);
uint32_t qz_material(const PsxPresentationMaterial* m);
int qz_vertex(uint32_t addr, double* x, double* y);
double qz_x(const QzView* v, const QzState* st, double x);
double qz_y(const QzView* v, const QzState* st, double y);
void qz_base_material(const QzView* v, const QzState* st, PsxPresentationMaterial* m);
void qz_clip(const QzView* v, const QzState* st, int16_t* clip);
int qz_is_backdrop(const QzView* v, const QzState* st, const double* xs, const double* ys, int n);
