#pragma once
// Frame presentation of the OpenGL renderer: the display area, CPU pixels,
// a black frame or the held image drawn into the window through the one
// present program (sampling filter, chroma smoothing, scanlines, gamma),
// letterboxed at the display aspect; then the overlays and the swap
// (gl_swap_with_osd). The present event ring records every drawn present.
#include <cstdint>

#include "host_sdl.h"

extern "C" {

struct GlPresEvent {
    uint32_t frame, t_ms;
    uint8_t path, px_r, px_g, px_b;
    uint16_t glerr;
    int16_t dx, dy, w, h;
    int16_t lx, ly, lw, lh;
    uint8_t src_r, src_g, src_b, src_valid;
};

// The display rectangle (VRAM units) from the upscaled target.
void gl_renderer_present_vram(int disp_x, int disp_y, int w, int h, int linear, int force_4_3);
// The native-wide surface of the frame buffer at VRAM column disp_x, rows
// disp_y.. (disp_h of them), at the display aspect: 1 when presented (or
// skipped as unchanged), 0 when that frame buffer has no wide surface (the
// caller then shows the read-back picture).
int gl_renderer_present_wide_fbo(int disp_x, int disp_y, int disp_h, int linear);
// 32-bit BGRA pixels, rows top to bottom (24-bit displays, read-back frames),
// with the movie timeline of the frame: a 24-bit frame is first offered to
// the HD video packs (gl_fmv_hd), whose image is then shown instead.
void gl_renderer_present(const uint32_t* pixels, int src_w, int src_h, int linear, int force_4_3, int content_w,
                         uint64_t guest_cycle, uint64_t guest_frame, uint64_t guest_epoch,
                         uint64_t stream_generation, int32_t stream_lba, int32_t delivered_lba,
                         uint32_t decode_serial);
void gl_renderer_present_blank(void);
// 1 when the held image was shown again, 0 when nothing is held.
int gl_renderer_present_hold_last(void);
void gl_renderer_invalidate_present(void);
// The frame about to be presented comes from a 24-bit display.
void gl_renderer_note_present_depth24(int d24);

void gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float* strength);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
void gl_renderer_set_fmv_filter(int cfg_value);
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel(void);

uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, GlPresEvent* out);
// Presents skipped as unchanged, and presents that swapped.
void gl_renderer_present_counts(uint64_t* swapped, uint64_t* skipped);

// An ow x oh ARGB image scaled to dw x dh with its top-left corner at
// (vx, vy) of a ww x wh window (top-left origin); clipped at the window.
void gl_draw_osd_image(const uint32_t* px, int ow, int oh, int dw, int dh, int vx, int vy, int ww, int wh);
// Swaps the window now (counted).
void gl_swap_now(int generated);
// The swap: with the present thread, the slot is queued, a console frame
// with a replayed deadline aimed at the steady lateness past it.
void gl_present_swap(void);
// Without the present thread the window swap; with it the current slot is
// queued for at_ns, dropped past expire_ns (rt_now_ns; 0 none).
void gl_present_swap_at(uint64_t at_ns, uint64_t expire_ns);
uint64_t gl_renderer_swaps_total(void);
// 0 off, 1 vsync, negative adaptive (1 when the driver refuses adaptive).
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_get_swap_interval(void);
// "measured":m,"gap_ms":[64 counts] (PSX_PRESENT_TIMING=1 measures).
int gl_renderer_swap_timing_json(char* out, int cap);

// Letterbox of a ww x wh window at num:den (x, y from the bottom left).
void letterbox_rect_aspect(int ww, int wh, int num, int den, int* x, int* y, int* w, int* h);
void letterbox_rect(int ww, int wh, int* x, int* y, int* w, int* h);
// The game picture's rectangle in the window (x, y from the bottom left)
// and the drawable's size at the last present that drew one; 1 while it is
// new since the last clear (the headset's native surface takes it).
int gl_present_picture_rect(int rect[4], int drawable[2]);
void gl_present_picture_note(int x, int y, int w, int h, int ww, int wh);
void gl_present_picture_clear(void);
// The window the renderer presents into moves to `win` (same GL attributes
// as the one the context was made on); 1 when its context is current there.
int gl_renderer_present_to_window(HostSdlWindow* win);
}
