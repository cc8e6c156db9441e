#pragma once
// HUD re-layout of executed primitives: narrowing HUD elements about the
// screen edge they belong to in the squeezed mode, shifting them by the
// extra columns in the native-wide mode, and telling the renderer where
// the wide target lies. Coordinates do not include the drawing offset.
#include <cstdint>

extern "C" {
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);

// Framebuffer bases seen as display starts (at most 4, oldest dropped).
void ws_note_display_base(uint32_t x);
int ws_is_fb_base(uint32_t x);
uint32_t ws_fb_base_holding(uint32_t x, uint32_t width);

int32_t ws_scale_about(int32_t x, int32_t ax);
int32_t ws_scale_len(int32_t w);
int32_t ws_hud_pivot(int32_t x, int32_t w);
// Textured rectangles: HUD squash in the squeezed mode. 1 when x or w changed.
int ws_hud_rect_transform(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Fixed-size sprites: the new width, 0 when unchanged.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h);
int ws_nw_left_hud_packet(void);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* vx, int n);

// The renderer's wide target after a draw-area, display or mode change.
void ws_nw_sync_target(void);
// The renderer's wide state is unknown again (after a GPU reset or a
// snapshot): the next synchronisation sends everything.
void ws_nw_target_forget(void);
int draw_area_intersects_rect(int32_t x, int32_t y, int32_t w, int32_t h);
int ws_local_viewport_draw_target(int* base_x);
int ws_display_viewport_draw_target(int* base_x);
}
