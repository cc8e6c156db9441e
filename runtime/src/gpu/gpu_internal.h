#pragma once
// State and helpers the GPU units share among themselves: the command
// buffer of the GP0 port, the drawing environment and the executors.
#include <cstdint>

namespace gpu_core {

// Where the GP0 port stands between words.
enum Gp0State {
    GP0_IDLE = 0,
    GP0_COLLECTING = 1,
    GP0_VRAM_WRITE = 2,
    GP0_POLYLINE_MONO = 3,
    GP0_POLYLINE_SHADED = 4,
};

// The command being executed, word 0 first.
extern uint32_t gp0_cmd_buf[16];
extern int32_t gp0_words_needed;
extern uint32_t gp0_cmd_source_addr;

// Drawing environment (GP0 E1-E6 and textured polygons).
extern uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
extern uint32_t dither_enabled, draw_to_display, vram_size_mode, texture_window_value;
// GP0(E1h) bits 12 and 13: textured rectangles step their texture
// coordinates down instead of up.
extern uint32_t rect_flip_x, rect_flip_y;
extern uint32_t texture_disable_allowed;
extern uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;
extern uint32_t set_mask_bit, check_mask_bit;
// Repacks the GPUSTAT bits the drawing mode, mask and display fields make;
// every writer of those fields calls it.
void gpustat_fixed_refresh();
// A textured polygon's texture-page half-word becomes the drawing
// environment's page, semi-transparency and colour depth; the page bits
// drawing uses come back.
uint16_t set_tpage_from_poly(uint32_t word);

struct GpuVerticalSplitTrace {
    uint8_t left_seen;
    uint8_t right_seen;
    uint16_t display_w;
    uint16_t display_h;
};
extern GpuVerticalSplitTrace split_trace_this;

inline int32_t sign_extend(uint32_t value, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    return (int32_t)((value ^ m) - m);
}

// X bits 0-10 and Y bits 16-26, each signed 11-bit.
inline void parse_vertex(uint32_t word, int32_t* x, int32_t* y)
{
    *x = sign_extend(word & 0x7FF, 11);
    *y = sign_extend((word >> 16) & 0x7FF, 11);
}

// Drops the low three bits of each channel; the mask bit stays clear.
inline uint16_t rgb888_to_rgb555(uint32_t c)
{
    return (uint16_t)(((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00));
}

// Each 5-bit channel back in the top bits of its byte.
inline uint32_t rgb555_to_rgb888(uint16_t c)
{
    return (uint32_t)(c & 0x1F) << 3 | (uint32_t)((c >> 5) & 0x1F) << 11 | (uint32_t)((c >> 10) & 0x1F) << 19;
}

void split_trace_reset();

}  // namespace gpu_core

extern "C" {
// Executors: no arguments, they read the command buffer.
void gp0_exec_mono_tri(void);
void gp0_exec_textured_tri(void);
void gp0_exec_mono_quad(void);
void gp0_exec_textured_quad(void);
void gp0_exec_shaded_tri(void);
void gp0_exec_shaded_textured_tri(void);
void gp0_exec_shaded_quad(void);
void gp0_exec_shaded_textured_quad(void);
void gp0_exec_mono_line(void);
void gp0_exec_shaded_line(void);
void gp0_exec_mono_rect(void);
void gp0_exec_textured_rect(void);
void gp0_exec_mono_dot(void);
void gp0_exec_textured_dot(void);
void gp0_exec_mono_8x8(void);
void gp0_exec_textured_8x8(void);
void gp0_exec_mono_16x16(void);
void gp0_exec_textured_16x16(void);

// Draw-area tests on final (offset) coordinates; bounds are inclusive.
int gpu_triangle_rejected(const int32_t* x, const int32_t* y, int a, int b, int c);
void draw_area_host_x_bounds(int32_t* left, int32_t* right);
int draw_area_out_bbox(const int32_t* vx, const int32_t* vy, int n);
int draw_area_out_rect(int32_t x, int32_t y, int32_t w, int32_t h);
int draw_area_out_point(int32_t x, int32_t y);
void split_trace_note_draw_area(void);
}
