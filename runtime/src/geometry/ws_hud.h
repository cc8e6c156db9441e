#pragma once
// HUD re-layout of executed primitives: narrowing HUD elements about the
// screen edge they belong to in the squeezed mode, shifting them by the
// extra columns in the native-wide mode. Coordinates do not include the
// drawing offset.
#include <cstdint>

extern "C" {
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);

int32_t ws_scale_about(int32_t x, int32_t ax);
int32_t ws_scale_len(int32_t w);
int32_t ws_hud_pivot(int32_t x, int32_t w);
// Textured rectangles: HUD squash in the squeezed mode. 1 when x or w changed.
int ws_hud_rect_transform(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int ws_nw_left_hud_packet(void);
// The command at source lies in the configured left-HUD packet range.
int ws_nw_left_hud_packet_at(uint32_t source);
int ws_nw_hud_corners_on(void);
int ws_nw_hud_tag_rects_on(void);
// A HUD anchor tag's shift in native-wide: the offset towards the anchor's
// side (0 for the centre), nothing when inactive or without an offset.
int32_t ws_hud_anchor_native_delta(int native_active, int offset, int anchor);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* vx, int n);
}
