#pragma once
// Wide targets: a surface per displayed frame buffer, wider than VRAM's
// columns beside it, into which every drawn batch is drawn a second time
// (gl_wide.cpp); their stencils, clears and feedback copies
// (gl_wide_stencil.cpp).
#include <cstdint>

#include "gl/gl_api.h"

// Configuration and the current target, shared by the two units.
extern int g_wide_w, g_wide_off;
extern int g_wide_view_enabled, g_wide_view_shift, g_wide_view_pad_left, g_wide_view_pad_right;
extern GLuint g_wide_cur;
extern int g_wide_cur_base;
extern int s_ws_ablate;

constexpr int kWideSlots = 4;
// `as` is the scale the storage was made for, `us` the scale drawn at: a
// slot made for a larger scale serves the smaller ones in its corner.
struct WideSlot {
    GLuint fbo, tex, rb;
    int base, as, us;
};
const WideSlot& wide_slot(int i);
int wide_index(GLuint fbo);              // slot of a framebuffer, or -1
int wide_index_existing(int base_x);     // slot of a frame buffer, or -1
GLuint wide_fbo_for(int base_x);         // allocates; 0 when none can be had
// The dynamic-resolution allocation scale (0 while off): a surface must
// also fit the GPU at that scale, as a step up to it makes one there.
void wide_note_alloc_scale(int scale);
void wide_free_all();
// The VRAM rows [y0, y1) of slot i that presents have shown since the slot
// was made (none while y0 >= y1): a live scale step carries only those.
void wide_rows_note(int i, int y0, int y1);
void wide_rows_shown(int i, int* y0, int* y1);
void wide_rows_forget(int i);
// A live scale step: each slot at sold is made again at snew and its
// columns that hold their own pixels (the margins when the centre comes
// from VRAM, else all) are carried by `carry` (native columns and rows of
// the old texture into the new framebuffer); a slot that cannot be made is
// dropped. The slots' stencils are all stale afterwards. Slots carried.
typedef void (*WideCarryFn)(GLuint src_tex, GLuint dst_fbo, int x, int y, int w, int h, void* ctx);
// The column ranges [cols[i][0], cols[i][1]) of a slot's surface over rows
// [ry0, ry1) resampled from sold to snew inside the same storage.
typedef void (*WideInPlaceFn)(GLuint fbo, const int (*cols)[2], int ncols, int ry0, int ry1, int sold, int snew,
                              void* ctx);
// A slot whose storage was made for a scale from snew up to the ceiling is
// resampled in place (as is one too large for a lowered ceiling when new
// storage cannot be had). Only rows [rows[i][0], rows[i][1]) of slot i are
// carried.
int wide_carry_slots(int sold, int snew, int ceiling, const int (*rows)[2], WideCarryFn carry,
                     WideInPlaceFn in_place, void* ctx);
void wide_release(int with_gl);  // at shutdown; with_gl when the context is current
int wide_dx();                           // VRAM column x lands on wide column x + dx
// The geometry layer's local-viewport width and split half width as the
// render thread's state record carries them (its replay calls this).
void wide_set_recorded_context(int vp_w, int split_w);
int wide_fast_center_valid();
int wide_center_is_canonical();
// The centre of a target from VRAM: the frame buffer's columns onto wide
// columns [margin, margin + n), rows [r0, r1) (VRAM rows), colour only;
// nothing unless the centre is canonical.
void wide_blit_center(GLuint fbo, int base_x, int r0, int r1);
void wide_band_rows(int* sy, int* sh);
void wide_band_scissor_x(int x, int w);  // binds nothing; scissor test on
// A wide surface changes over VRAM rows [y0, y1): those rows are due to be
// presented again, even when nothing changed in VRAM (a margin drawing).
void wide_rows_changed(int y0, int y1);

// What the second draw of a batch needs when it is replayed later: the
// batch's blend class, whether an untextured one holds a blended
// primitive, its mask-set bit, textured, the textures of units 0..2, and
// its depth mode (2: a depth clear inside the band) and bloom class.
struct WideBatchState {
    int semi, blends, mask;
    GLuint tex, palette, hd;
    int depth, b3d;
};

// Around the second draw of a batch just drawn into the VRAM surface with
// the same program and state: the number of vertices to draw again into
// the wide target now (it is then bound, with its viewport, scissor and
// mapping), 0 when none or when the batch was queued for the wide replay.
// v: the batch's vertices, x and y first, `stride` floats apart,
// primitives of `prim` vertices each (2: lines, never queued); those that
// stay inside a centre refreshed from VRAM are left out, and when some
// were, the rest have been loaded in order into the bound vertex buffer
// from its start. gate: the batch's backdrop class (bd_prim_gate), which
// stretches it.
int wide_mirror_begin(int textured, const float* v, int n, int stride, int gate, int prim,
                      const WideBatchState& st);
void wide_mirror_end(int textured);

// The backdrop class of the primitive being queued: 0 without a wide width
// and for untextured lines, 1 for untextured primitives in the flat
// backdrop mode, else the geometry layer's class (0, 1 backdrop, 2 textured
// edge). The render thread replays the class recorded with the record.
int bd_prim_gate(int textured, int line);
// The stretch of a batch of that gate: 1 with scale and centre when it
// applies, else 0 with 1 and 0.
int wide_bd_scale(int gate, float* scale, float* center);
// At each present on the drawing thread: the frame's stretch record goes
// to the reported g_bdg_* values and starts again.
void wide_bd_frame_snapshot();

// A flat rectangle: 1 when it covers the frame buffer's whole width (it
// is then not mirrored); the end draws it over the whole wide width.
int wide_flat_cover_begin(int x, int w);
void wide_flat_cover_end(int y, int h, uint16_t c, int semi);

// Stencil tracking (gl_wide_stencil.cpp). Rectangles are native wide
// columns and rows, end-exclusive.
void wst_add(int i, int x0, int y0, int x1, int y1);
void wst_clear(int i);
void wst_all(int i);
void wst_get(int i, int out[4]);
void wst_note_draw(GLuint fbo, const float* v, int n, int stride, int dx, float scale, float centre, int check);
void wide_stencil_ready();
void wst_rebuild(int i, int defer);
void wst_rebuild_rect(int i, int x0, int x1, int y0, int y1);
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h);
uint64_t wst_rebuilds();
uint64_t wst_pixels();
uint64_t wst_deferred();
int wst_full_mode();
// With the VRAM surface's: every slot from its colour (the centre left
// stale when presentation refreshes it from VRAM).
void wide_rebuild_mask_stencils();
// At 1x: every slot's stencil whole, its bookkeeping cleared.
void wide_rebuild_mask_stencils_whole();
void wide_stencil_release(int with_gl);

// The frame's wide work, for the performance sample: milliseconds spent
// in configure, target and clear operations, their counts and the
// surfaces made; taking it starts the next frame's at zero.
struct GlWideFrameCost {
    double wide_ms;
    uint64_t cfgs, sets, clears, creates;
};
void wide_take_frame_cost(GlWideFrameCost* out);
// The performance counter in milliseconds.
double cw_ms();
// A clear operation's time (gl_wide_stencil.cpp); clear: count it.
void wide_cost_add(double ms, int clear);

// Backend slots.
void glb_wide_configure(int wide_w, int offset);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base_x);
void glb_wide_disable_target();
int glb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h);
int glb_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);
void glb_wide_clear(int base_x, int y, int h, uint16_t color);
void glb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi);

extern "C" {
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
// Pure aspect fitting.
int psx_gl_native_wide_width(int disp_w, int num, int den);
int psx_gl_max_wide_width(int s, int max_dim);
int psx_gl_fit_wide_aspect(int disp_w, int max_w, int* num, int* den);
}
