// State, scale and setters of the software rasteriser, its render targets
// and its renderer table.
#include <cstdlib>

#include "gpu_sw_internal.h"

namespace sw {

State g;

RTarget rt_native()
{
    return {g.vram, 1024, 512, 1, g.clip_x1, g.clip_y1, g.clip_x2, g.clip_y2};
}

// Every native pixel of the draw area maps to a whole s x s block.
RTarget rt_hires()
{
    const int s = g.scale;
    return {g.hr, g.hr_w, g.hr_h, s, s * g.clip_x1, s * g.clip_y1, s * g.clip_x2 + s - 1, s * g.clip_y2 + s - 1};
}

int precise_scaled(int axis, int vertex, int fallback, int scale)
{
    if (!g.precise_valid)
        return fallback * scale;
    const int64_t v = (int64_t)(axis == 1 ? g.precise_y16[vertex] : g.precise_x16[vertex]) * scale;
    return v >= 0 ? (int)((v + 0x8000) >> 16) : -(int)((-v + 0x8000) >> 16);
}

void precise_consumed()
{
    g.precise_valid = 0;
    g.perspective_valid = 0;
}

}  // namespace sw

using namespace sw;

extern "C" {

void sw_renderer_init(uint16_t* vram)
{
    g.vram = vram;
    g.clip_x1 = 0, g.clip_y1 = 0, g.clip_x2 = 1023, g.clip_y2 = 511;
    g.offset_x = g.offset_y = 0;
    g.semi_enabled = 0, g.semi_mode = 0;
    g.mask_set = g.mask_check = 0;
    g.tw_mask_x = g.tw_mask_y = g.tw_off_x = g.tw_off_y = 0;
    g.mod_r = g.mod_g = g.mod_b = 128;
    g.raw_texture = 0;
    g.texture_filter = g.texture_filter_req = 0;
    clut_cache_invalidate();
}

void sw_renderer_rebind_vram(uint16_t* vram) { g.vram = vram; }

void sw_clear_cache(void) { clut_cache_invalidate(); }

void sw_renderer_set_scale(int scale)
{
    scale = clamp_i(scale, 1, 4);
    std::free(g.hr);
    g.hr = nullptr;
    wide_free_all();
    g.scale = scale;
    g.hr_w = 1024;
    g.hr_h = 512;
    if (scale == 1)
        return;
    uint16_t* hr = static_cast<uint16_t*>(std::calloc((size_t)1024 * scale * 512 * scale, sizeof(uint16_t)));
    if (!hr) {
        g.scale = 1;  // without the surface only native drawing remains
        return;
    }
    g.hr = hr;
    g.hr_w = 1024 * scale;
    g.hr_h = 512 * scale;
}

int sw_renderer_scale(void) { return g.scale; }

void sw_set_faithful_authority(int on)
{
    g.faithful = on != 0;
    if (g.faithful) {
        g.texture_filter = 0;
        g.precise_valid = 0;
        g.perspective_valid = 0;
    } else {
        g.texture_filter = g.texture_filter_req;
    }
}

int sw_faithful_authority(void) { return g.faithful; }

void sw_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    g.precise_x16[0] = x0, g.precise_y16[0] = y0;
    g.precise_x16[1] = x1, g.precise_y16[1] = y1;
    g.precise_x16[2] = x2, g.precise_y16[2] = y2;
    g.precise_valid = enabled != 0 && !g.faithful;
}

void sw_set_perspective_triangle(int enabled, float q0, float q1, float q2)
{
    const bool request = enabled != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    g.perspective_q[0] = q0, g.perspective_q[1] = q1, g.perspective_q[2] = q2;
    g.perspective_valid = request && !g.faithful;
    if (request)
        ++g.perspective_triangles;
}

uint32_t sw_perspective_triangle_count(void) { return g.perspective_triangles; }

void sw_set_texture_filter(int bilinear)
{
    g.texture_filter_req = bilinear != 0;
    g.texture_filter = g.faithful ? 0 : g.texture_filter_req;
}

int sw_texture_filter(void) { return g.texture_filter; }

void sw_set_semi_transparency(int enabled, int mode)
{
    g.semi_enabled = enabled;
    g.semi_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit)
{
    g.mask_set = set_bit;
    g.mask_check = check_bit;
}

void sw_set_texture_window(uint32_t raw)
{
    g.tw_mask_x = (uint8_t)(raw & 31);
    g.tw_mask_y = (uint8_t)((raw >> 5) & 31);
    g.tw_off_x = (uint8_t)((raw >> 10) & 31);
    g.tw_off_y = (uint8_t)((raw >> 15) & 31);
}

void sw_set_color_modulation(int r, int g_, int b, int raw_texture)
{
    g.mod_r = (uint8_t)r;
    g.mod_g = (uint8_t)g_;
    g.mod_b = (uint8_t)b;
    g.raw_texture = raw_texture;
}

void sw_set_draw_area(int x1, int y1, int x2, int y2)
{
    g.clip_x1 = clamp_i(x1, 0, 1023);
    g.clip_y1 = clamp_i(y1, 0, 511);
    g.clip_x2 = clamp_i(x2, 0, 1023);
    g.clip_y2 = clamp_i(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    *x1 = g.clip_x1;
    *y1 = g.clip_y1;
    *x2 = g.clip_x2;
    *y2 = g.clip_y2;
}

void sw_set_dither(int enabled) { g.dither = enabled != 0; }

void sw_set_video_dithering(int on) { g.dither_setting = on != 0; }

int sw_video_dithering(void) { return g.dither_setting; }

void sw_set_draw_offset(int x, int y)
{
    g.offset_x = x;
    g.offset_y = y;
}

const GpuRenderBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_set_dither,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
    nullptr,  // set_prim_smooth
    sw_clear_cache,
    nullptr,  // select_texture_bank
};

}  // extern "C"
