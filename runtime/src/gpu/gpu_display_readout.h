#pragma once
// Pixels of the displayed picture as 8-bit RGB, cut so that a 24-bit movie
// picture shows no stale or half-uploaded VRAM (the tracking: gpu_depth24.h).
#include <cstdint>

#include "color_lut.h"
#include "gpu_depth24.h"
#include "gpu_display.h"


extern "C" {
int gpu_display_is_depth24(void);
uint32_t gpu_depth24_rgb_limit(uint32_t display_x, uint32_t crtc_w);
int gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count);
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buf, uint32_t w, uint32_t margin);

void gpu_display_pixel_rgb_in(const uint16_t* image, const GpuDisplayInfo* info, uint32_t x, uint32_t y,
                              uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
// gpu_display_pixel_argb of columns xs[0..n) of display row y, into out.
void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, const uint32_t* xs, uint32_t n, uint32_t* out);
void gpu_rgb555_to_rgb888(uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);

void gpu_set_screen_kind(int kind);
void screen_lut_ensure(void);
}
