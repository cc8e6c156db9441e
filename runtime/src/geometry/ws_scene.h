#pragma once
// Widescreen configuration and scene state: mode and aspect, the squeezed
// x ratio, the cull margin every widening site is keyed to, the scroll view
// anchor, the per-frame native 4:3 decision, the evidence it is made from,
// and the native-wide geometry (extra columns per side, local viewport
// split, framebuffer bases, the renderer's wide target).
#include <cstdint>

typedef int (*TarnModWorldScenePredicate)(void);
typedef int (*TarnModRetainedScenePredicate)(void);
enum { PSX_MOD_SCENE_RELEASE = 0, PSX_MOD_SCENE_HOLD = 1, PSX_MOD_SCENE_UNTIL_FLIP = 2 };

struct WsViewAnchor {
    int left, right, shift, pad_left, pad_right;
};

struct GpuWsDebug {
    int configured, active, game_mode, present_native_43;
    int x_margin, activation_margin;
    int32_t xnum, xden;
    int mode, nw_extra;
    int view_anchor, view_left, view_right, view_shift, view_pad_left, view_pad_right;
    uint64_t cur_frame;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    int auto_ui_squash, auto_ui_in_place;
    uint64_t aspect_cone_calls, aspect_cone_43_identity, aspect_cone_vanilla_keep, aspect_cone_visible_keep,
        aspect_cone_guard_keep, aspect_cone_hysteresis_keep, aspect_cone_outside_reject, aspect_cone_queue_reject;
    uint32_t aspect_cone_queue_highwater[3];
    uint64_t angle_calls, angle_43_identity;
    uint32_t angle_max_vanilla, angle_max_widened;
    // 2D-layer generations, the automatic UI's rank and counts, and the
    // backdrop decision's last evaluation; 0 where nothing feeds them yet.
    uint32_t bg2d_generations;
    int auto_ui_dense;
    uint32_t auto_ui_ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    int bd_veto;
    uint32_t bd_eval_frame, bd_rects;
    int bd_full, bd_short, bd_min_x, bd_max_x, bd_reveal;
    uint32_t bd_canon_pct, bd_left_pct, bd_right_pct, bd_last_short;
    uint64_t bd_evaluations, bd_short_frames;
};

extern "C" {
// Side-effect-free reads of guest RAM and scratchpad at addresses the game
// description or the game's data names; anything else reads as 0, so no
// device register is ever touched.
uint32_t ws_peek_word(uint32_t addr);
uint16_t ws_peek_half(uint32_t addr);
uint8_t ws_peek_byte(uint32_t addr);

// Setters.
void gpu_ws_configure(int aspect_num, int aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash, int mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
// Precise NCLIP under widescreen; PGXP runs while it is on.
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int nvalues);
void gpu_ws_set_margin_override(int v);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_local_view_only(int on);
int gpu_ws_local_view_only(void);
void gpu_ws_set_local_view_scope(int on);
void psx_mod_set_world_scene_predicate(TarnModWorldScenePredicate p);
void psx_mod_set_retained_scene_predicate(TarnModRetainedScenePredicate p);
void gpu_ws_set_native_scene_predicate(int (*p)(void));
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
void gpu_ws_set_view_bounds_override(int enabled, int minimum, int maximum);
void gpu_ws_set_manual_view_anchor(int enabled, int shift);

// Queries.
int ws_engaged(void);
// The configured mode: 0 off, 1 squeezed, 2 native-wide.
int ws_mode(void);
int ws_gte_game_mode_cfg(void);
// A local viewport (split-screen netplay) is configured.
int ws_local_viewport_cfg(void);
int ws_configured(void);
int gpu_ws_present_native_43(void);
int ws_active(void);
int ws_native_wide_active(void);
int ws_game_mode(void);
int ws_2d_only_scene(void);
uint32_t ws_display_origin(void);
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
int ws_cull_half_width(void);
int psx_ws_x_margin_320(void);
int gpu_ws_precise_nclip_enabled(void);
int ws_view_enabled(void);
WsViewAnchor ws_view_current(void);
void ws_view_sample(void);
WsViewAnchor ws_view_anchor(int extra, int camera, int camera_min, int camera_max);
int ws_cfg_num(void);
int ws_cfg_den(void);
int32_t ws_xnum(void);
int32_t ws_xden(void);
int ws_auto_ui_squash(void);
uint32_t ws_auto_ui_switch_serial(void);
// Counts the auto-UI switch's settings: the prepass drops its result when
// it moves (and reads it at every node check).
extern uint32_t g_ws_auto_ui_serial;
int ws_auto_ui_in_place(void);
int ws_auto_ui_proportional(void);
uint32_t ws_anchor_addr(void);
int ws_hud_sprt(void);
// The reveal-margin clearing switch of the game description.
int ws_clear_reveal_cfg(void);
// The scene's part of the debug snapshot; gpu_ws_get_debug (ws_debug) adds
// the cull-site and aspect-cone counters.
void ws_scene_debug_fill(GpuWsDebug* out);
int ws_cull_guard_pixels_value(void);

// Evidence from the GTE and the GPU.
void psx_ws_note_gte_project(int nverts);
void ws_note_tagged_sprite(void);
void ws_note_shaded_polygon(void);
// Every executed drawing command (op 0x20..0x7F, its words): a shaded
// polygon stamps the frame as 3D, an untagged polygon reaching more than 24
// pixels beyond either display edge counts as overhang evidence.
void ws_note_primitive(uint32_t op, const uint32_t* words);
// The x extent of a drawing command's vertices (before the offset).
void prim_sx_extent(uint32_t op, const uint32_t* words, int32_t* xmin, int32_t* xmax);
void ws_reset_scene_history(void);

// Native-wide geometry.
int ws_native_wide_configured(void);
int ws_nw_configured_offset(void);
int gpu_ws_configured_x_reveal(void);
int ws_nw_offset(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
int ws_disp_w(void);
int ws_disp_x(void);
// The display height (240 when unknown).
int ws_disp_h(void);
int ws_local_viewport_layout(int* base_x, int* source_w, int* wide_w, int* offset);
// One half of a w-wide split display presented at num:den and full height:
// its source width, wide width and extra columns per side; 1 when wider.
int ws_local_viewport_dims(int w, int num, int den, int* source_w, int* wide_w, int* offset);
int gpu_ws_netplay_local_viewport_base_x(void);
int gpu_ws_netplay_local_viewport_width(void);
int ws_vertical_split_active(void);
int ws_local_viewport_state_ok(void);
int ws_local_split_layout_active(void);
int ws_local_native_split(void);
int gpu_ws_local_split_source_width(void);
void gpu_ws_set_local_viewport_native_wide(int enabled);
int gpu_ws_local_viewport_native_wide(void);
void gpu_ws_set_local_split_native_wide(int enabled, uint32_t layout_addr, uint32_t layout_value);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int nvalues);
// At a local-viewport width load (ws_cull_sites) the interpreter uses this
// value in place of the loaded one.
uint32_t psx_ws_local_viewport_width(uint32_t vanilla);

// Framebuffer bases seen as display starts (at most 4, oldest dropped).
void ws_note_display_base(uint32_t x);
// Power-on: a new session knows none of the framebuffers an earlier one showed.
void ws_forget_display_bases(void);
int ws_is_fb_base(uint32_t x);
// Copies up to max known bases, oldest first; returns the count.
int ws_fb_bases(uint32_t* out, int max);
uint32_t ws_fb_base_holding(uint32_t x, uint32_t width);

// The renderer's wide target after a draw-area, display or mode change.
void ws_nw_sync_target(void);
// The renderer's wide state is unknown again (after a GPU reset or a
// snapshot): the next synchronisation sends everything.
void ws_nw_target_forget(void);
int draw_area_intersects_rect(int32_t x, int32_t y, int32_t w, int32_t h);
int ws_local_viewport_draw_target(int* base_x);
int ws_display_viewport_draw_target(int* base_x);
// An opaque black bar over the seam of the local viewport's split screen,
// from the top to the bottom of the display (x1, y1 exclusive, before the
// drawing offset): drawn without the wide target, it stays a thin line.
int ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color, int semi_trans);
}
