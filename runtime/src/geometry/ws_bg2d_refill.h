#pragma once
// Scrolling 2D backgrounds kept as a ring of tile columns per layer in guest
// RAM (the qvx6 engine's layout, its addresses from the game description):
// hooks its translated code calls so that the column loop draws the extra
// columns native-wide shows, a once-per-frame refill of those columns from
// the engine's map and meta tiles, the per-layer scroll views, and the
// host-drawn background arena that turns all of this off.
#include <cstdint>

#include "ws_scene.h"

struct WsViewLayer {
    uint32_t begin, end, frame;
    WsViewAnchor view;
};

extern "C" {
// Engine description.
extern uint32_t g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr;
extern uint32_t g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap;
extern int g_bg2d_native_cols, g_bg2d_parent_links;
// Host-drawn background arena (physical base; size 0 = none).
extern uint32_t g_bg2d_host_base, g_bg2d_host_size, g_bg2d_host_generation;
// Refill state.
extern int g_qvx6_freshfix;
extern int32_t g_qvx6_refill_cols;
extern uint32_t g_qvx6_refill_frame;
// The layer being drawn (-1 none), the layers computing their own view,
// and each layer's packet range and view in the current frame.
extern int ws_view_layer;
extern uint32_t ws_view_independent_mask;
extern WsViewLayer ws_view_layers[8];

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_bg2d_set_parent_links(int on);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);

// Extra columns on each side of the layer being drawn.
int ws_bg2d_left_cols(void);
int ws_bg2d_right_cols(void);
WsViewAnchor ws_bg2d_layer_view(int layer);

// Column hooks.
int psx_ws_bg2d_cols(int base);
int psx_ws_bg2d_startcol(int col, int mask);
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_undercap(int counter, int native_cap);

// The same with the qvx6 engine's constants.
int psx_ws_qvx6_bg_cols(int base);
int psx_ws_qvx6_bg_startcol(int col);
int psx_ws_qvx6_bg_startx(int x);
int psx_ws_qvx6_bg_stream_left(int x);
int psx_ws_qvx6_bg_stream_right(int x);
int psx_ws_qvx6_bg_undercap(int counter);
uint32_t psx_ws_qvx6_bg_bufbase(uint32_t addr);
void psx_ws_qvx6_bg_stage_init(void);

// Refills the extra ring columns of every layer (once per frame from the
// hooks; callable directly).
void psx_ws_qvx6_bg_refill_all(void);
// Clears the reveal margins of every known framebuffer.
void ws_clear_all_reveal_margins(void);

// View layers.
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet);
int gpu_ws_bg2d_get_view(int layer, WsViewAnchor* view);

// Debug.
void gpu_ws_qvx6_set_freshfix(int on);
int gpu_ws_qvx6_freshfix_get(void);
long gpu_ws_qvx6_refill_cols(void);
// Compares the native columns of every layer with the map; returns the
// cells compared and stores the mismatches in bad_out (when given).
int gpu_ws_qvx6_validate(int* bad_out);
}
