#pragma once
// Automatic UI re-layout, second half: each executed packet that the
// prepass kept is narrowed about its group's anchor in the squeezed mode
// (and, with proportional size, shortened about its group's top or bottom
// edge). HUD anchor tags take precedence; split-screen shared UI is drawn
// once per half. Coordinates do not include the drawing offset.
#include <cstdint>

struct WsUiPrepassItem;

extern "C" {
// The prepass item of the current command (a changed packet drops the
// whole result), or null.
const WsUiPrepassItem* ws_auto_ui_item(void);
double ws_auto_ui_size(void);
int32_t ws_ui_x(int32_t x, int32_t ax, double s);
int32_t ws_ui_y(int32_t y, int32_t ay, double s);
int32_t ws_shared_ui_delta(void);
void ws_set_shared_ui_copy(int copy);
// HUD anchor tags in the squeezed mode: the anchor's x and whether the GTE
// already narrowed the element about the centre.
int ws_projection_hud_anchor_ex(int32_t* anchor, int* projected);
int32_t ws_projected_hud_shift(int32_t anchor);
int ws_projection_hud_transform(int32_t* x, int n);
int ws_auto_ui_transform_part(int32_t* vx, int32_t* vy, int n);
int ws_auto_ui_transform_quad(int32_t* vx, int32_t* vy);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Fixed-size sprites in the squeezed mode: a sprite tag's anchor, else the
// automatic transform, else HUD squash. The new width, 0 when unchanged.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h);
int ws_shared_ui_packet(void);
void ws_auto_ui_counts(uint64_t* candidates, uint64_t* transforms);
}
