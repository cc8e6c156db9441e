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
// Zeroes the present-side state (display-off, forced present, cut-over).
void present_step_reset(void);
// After a restored state or snapshot: no cut-over blank is left pending.
// With whole set the movie gap seen so far is forgotten, prev_mdec is
// taken as the MDEC state of the last frame, and the next frame is
// presented even when the display is switched off.
void present_step_after_restore(int whole, int prev_mdec);
}
