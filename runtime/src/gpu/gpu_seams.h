#pragma once
// Where the GPU core hands primitives to the widescreen layer, the GTE's
// precision records, the mod runtime and the text translation, and asks
// the MDEC whether a movie is decoding. The widescreen layer's HUD shifts,
// fixed-sprite squash, full-screen expansion and backdrop stretch
// (geometry/ws_hud.h, ws_masks.h), automatic UI and screen tags
// (ws_auto_ui.h, ws_screen_tags.h), projective drawing and projection
// correction (ws_projective.h) and its scene notes, framebuffer bases and
// wide target (ws_scene.h, declared below) are its own. The smooth and lit
// roles of a packet come from the tag tables (ws_tags.h).
#include <cstdint>

#include "geometry/gte.h"
#include "gl/gl_pgxp.h"
#include "geometry/ws_auto_ui.h"
#include "geometry/ws_hud.h"
#include "geometry/ws_masks.h"
#include "geometry/ws_projective.h"
#include "geometry/ws_screen_tags.h"
#include "geometry/ws_tags.h"
#include "media/mdec.h"
#include "texture/mod_texture_banks.h"

extern "C" {
// From the widescreen scene state (geometry/ws_scene.h).
int ws_native_wide_active(void);
int ws_active(void);
// Zero while widescreen is off: then every step below leaves a primitive as it is.
int ws_engaged(void);
int ws_vertical_split_active(void);
void ws_reset_scene_history(void);
void ws_note_primitive(uint32_t op, const uint32_t* words);
void ws_note_display_base(uint32_t x);
void ws_forget_display_bases(void);
void ws_nw_sync_target(void);
void ws_nw_target_forget(void);
int ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color, int semi_trans);
int ws_local_viewport_cfg(void);
int ws_local_viewport_draw_target(int* base_x);
int ws_display_viewport_draw_target(int* base_x);
int ws_is_fb_base(uint32_t x);
uint32_t ws_fb_base_holding(uint32_t x, uint32_t width);
// The displayed picture the widescreen steps work in: the local half of a
// split screen while its viewport is in force, else the whole display.
int ws_disp_x(void);
int ws_disp_w(void);
int ws_disp_h(void);
int32_t ws_xnum(void);
int32_t ws_xden(void);
int ws_clear_reveal_cfg(void);
int ws_mode(void);
// From the 2D background refill (geometry/ws_bg2d_refill.h).
void ws_clear_all_reveal_margins(void);
}

namespace gpu_seam {

// Precision records of the GTE: gte_geometry_correction_enabled and
// gte_precision_load_word come from geometry/gte.h.

// The OpenGL renderer's wish for precise vertices and per-vertex depth is
// its own gl_renderer_pgxp_render_wanted (gl/gl_pgxp.h).

// MDEC activity within about the last n frames.
inline int mdec_recently_active(int frames) { return ::mdec_recently_active((uint32_t)frames); }

// Mod runtime (its VBlank callbacks, registered by the session through
// gpu_set_mod_vblank_hook) and text translation.
extern void (*g_mod_vblank_hook)(void);
inline void mod_runtime_on_vblank()
{
    if (g_mod_vblank_hook)
        g_mod_vblank_hook();
}
// The bank a packet from a plug-in's packet memory names (0: none).
inline uint16_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count)
{
    return ::mod_texture_packet_bank(source, words, (uint32_t)count);
}
extern void (*g_text_xlate_vram_hook)(int x, int y, int w, int h);
inline void text_xlate_vram_upload(int x, int y, int w, int h)
{
    if (g_text_xlate_vram_hook)
        g_text_xlate_vram_hook(x, y, w, h);
}

}  // namespace gpu_seam
