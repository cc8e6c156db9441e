#pragma once
// The last step of the host frame: reads what the GPU displays and hands
// the picture to the presenter.
#include <cstdint>

#include "gpu/gpu_display.h"

extern "C" {

extern bool s_disabled_frame_presented;
extern bool s_force_present_after_load;
extern int g_video_depth24_trailing_margin;

uint32_t psx_display_present_height(int depth24, uint32_t source_height, uint32_t canvas_height);
void depth24_cutover_tick(int depth24);
void depth24_stage_scanout(const GpuDisplayInfo* di, uint32_t* buf, uint32_t w);
// The scale of the CPU-built image: the renderer's own scale when it
// renders above native, else 1.
int present_active_scale(int depth24_frame);
void present_step(void);
// The host frame says whether manual fast forward or turbo-load pacing
// ran this frame (then no present deadline is handed on).
void present_step_set_fast_paced(int on);
// Whether a native-wide picture shown at 4:3 keeps a 4:3 rectangle: the
// widescreen services answer (local_native_wide: for a native-wide local
// viewport). Without a query it does not.
void present_step_set_nw_pin_query(int (*query)(int local_native_wide));
bool netplay_local_viewport_native_wide(void);

// Netplay's own views of the picture. The shell of this build answers
// that netplay never runs, so no crop applies; the rules are kept for it.
// The local viewport mode (1: each side shows its half of a vertical split
// screen) and whether that half is projected (0: native-wide).
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_projection;
// -1, or the local player's half (0 left, 1 right) of a split screen.
int netplay_local_viewport_slot(void);
// Moves the (x, y, w, h) rectangle, scaled by scale, of an image src_w
// wide to the top left: a packed image scale x w by scale x h.
void crop_present_to_game_local_view(uint32_t* pixels, int src_w, int scale, uint32_t x, uint32_t y, uint32_t w,
                                     uint32_t h);
// Packs the local half of each row into rows width / 2 wide; 1 when done
// (then *width is halved), 0 for nothing to crop.
int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* width, int height);
// PSX_NET_FMV_PRESENT_DIV: 1 to 8, else 2.
int netplay_fmv_present_div_parse(const char* text);
// Zeroes the present-side state (display-off, forced present, cut-over).
void present_step_reset(void);
// After a restored state or snapshot: no cut-over blank is left pending.
// With whole set the movie gap seen so far is forgotten, prev_mdec is
// taken as the MDEC state of the last frame, and the next frame is
// presented even when the display is switched off.
void present_step_after_restore(int whole, int prev_mdec);
}
