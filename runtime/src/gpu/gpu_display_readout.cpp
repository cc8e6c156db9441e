// Display read-out: the displayed VRAM rectangle as 8-bit RGB in 15-bit
// and 24-bit modes, cut to what the 24-bit movie tracking (gpu_depth24)
// says is filled.
#include "gpu_display_readout.h"

#include <cstdlib>
#include <cstring>

#include "color_lut.h"
#include "gpu.h"

using namespace gpu_core;

namespace {

int s_screen_kind_cfg;
int s_screen_lut_init;
// Null for a raw screen: the plain expansion is then used.
ColorLut* s_screen_lut;

// Byte k of a VRAM row: the low byte of pixel k / 2 when k is even.
inline uint8_t row_byte(const uint16_t* row, uint32_t k)
{
    const uint16_t p = row[k >> 1];
    return (uint8_t)((k & 1) ? p >> 8 : p & 0xFF);
}

}  // namespace

extern "C" {

int gpu_display_is_depth24(void)
{
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.depth24 & 1;
}

uint32_t gpu_depth24_rgb_limit(uint32_t display_x, uint32_t crtc_w)
{
    if (!gpu_display_is_depth24() || crtc_w == 0)
        return crtc_w;
    const uint32_t x = display_x & 0x3FF;
    if (s_d24_upload_x1 == 0 || x >= s_d24_upload_x1)
        return 0;
    const uint32_t n = ((s_d24_upload_x1 - x) * 2) / 3;
    if (n == 0)
        return 0;
    return n < crtc_w ? n : crtc_w;
}

int gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count)
{
    const uint32_t vy = (info->display_y + y) & 0x1FF;
    if (depth24_update_stream() && !s_d24_rows[vy]) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = 0xFF000000u;
        return (int)count;
    }
    const uint32_t base = (info->display_x & 0x3FF) * 2;
    const uint32_t valid = base > 2045 ? 0 : (2045 - base) / 3 + 1;
    const uint32_t n = count < valid ? count : valid;
    const uint16_t* row = gpu_get_vram_ptr() + (vy << 10);
    uint32_t i = 0;
    for (; i < n; ++i) {
        const uint32_t k = base + 3 * i;
        out[i] = 0xFF000000u | (uint32_t)row_byte(row, k) << 16 | (uint32_t)row_byte(row, k + 1) << 8 |
                 row_byte(row, k + 2);
    }
    for (; i < count; ++i)
        out[i] = 0xFF000000u;
    return (int)count;
}

int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buf, uint32_t w, uint32_t margin)
{
    if (!info || !buf || w == 0 || info->screen_height == 0)
        return 0;
    const uint32_t canvas_h = info->screen_height;
    for (uint32_t i = 0; i < w * canvas_h; ++i)
        buf[i] = 0xFF000000u;
    if (info->screen_origin_y >= canvas_h)
        return 0;
    const uint32_t room = canvas_h - info->screen_origin_y;
    const uint32_t rows = info->height < room ? info->height : room;
    for (uint32_t y = 0; y < rows; ++y)
        gpu_depth24_present_row(info, y + info->screen_source_skip_y, buf + (size_t)(info->screen_origin_y + y) * w,
                                w);
    // Cut the right edge: a fixed margin, or narrower where the upload ended.
    if (rows > 0 && w >= 8 && margin > 0 && margin < w) {
        uint32_t start = w - margin;
        const uint32_t lim = gpu_depth24_rgb_limit(info->display_x, w);
        if (lim != 0 && lim < w && lim < start)
            start = lim;
        for (uint32_t y = 0; y < rows; ++y) {
            uint32_t* row = buf + (size_t)(info->screen_origin_y + y) * w;
            for (uint32_t x = start; x < w; ++x)
                row[x] = 0xFF000000u;
        }
    }
    return (int)rows;
}

void screen_lut_ensure(void)
{
    if (s_screen_lut_init)
        return;
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    ScreenKind kind = (ScreenKind)s_screen_kind_cfg;
    screen_kind_from_name(std::getenv("PSX_SCREEN"), &kind);  // other text is ignored
    if (kind == SCREEN_RAW)
        return;
    const ColorSettings cs = {kind, -1.0, DISPLAY_SRGB};
    s_screen_lut = color_lut_create(&cs);
    if (color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

void gpu_set_screen_kind(int kind)
{
    if (kind < 0 || kind > 3)
        kind = SCREEN_RAW;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = 0;
    }
}

void gpu_rgb555_to_rgb888(uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b)
{
    screen_lut_ensure();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, pixel, r, g, b);
        return;
    }
    const uint32_t rv = pixel & 0x1F, gv = (pixel >> 5) & 0x1F, bv = (pixel >> 10) & 0x1F;
    *r = (uint8_t)(rv << 3 | rv >> 2);
    *g = (uint8_t)(gv << 3 | gv >> 2);
    *b = (uint8_t)(bv << 3 | bv >> 2);
}

void gpu_display_pixel_rgb_in(const uint16_t* image, const GpuDisplayInfo* info, uint32_t x, uint32_t y,
                              uint8_t* r, uint8_t* g, uint8_t* b)
{
    if (info->depth24) {
        const uint32_t bx = (info->display_x & 0x3FF) * 2 + 3 * x;
        const uint32_t vy = (info->display_y + y) & 0x1FF;
        if (bx + 2 < 2048) {
            const uint16_t* row = image + (vy << 10);
            *r = row_byte(row, bx);
            *g = row_byte(row, bx + 1);
            *b = row_byte(row, bx + 2);
        } else {
            *r = *g = *b = 0;
        }
        return;
    }
    const uint32_t vx = (info->display_x + x) & 0x3FF, vy = (info->display_y + y) & 0x1FF;
    gpu_rgb555_to_rgb888(image[(vy << 10) | vx], r, g, b);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b)
{
    gpu_display_pixel_rgb_in(gpu_get_vram_ptr(), info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y)
{
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void gpu_display_row_argb(const GpuDisplayInfo* info, uint32_t y, const uint32_t* xs, uint32_t n, uint32_t* out)
{
    const uint16_t* image = gpu_get_vram_ptr();
    uint8_t r, g, b;
    if (info->depth24) {
        for (uint32_t i = 0; i < n; ++i) {
            gpu_display_pixel_rgb_in(image, info, xs[i], y, &r, &g, &b);
            out[i] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
        }
        return;
    }
    // One row of VRAM: only the column wraps.
    const uint16_t* row = image + (((info->display_y + y) & 0x1FF) << 10);
    screen_lut_ensure();
    if (s_screen_lut) {
        for (uint32_t i = 0; i < n; ++i) {
            color_lut_map555(s_screen_lut, row[(info->display_x + xs[i]) & 0x3FF], &r, &g, &b);
            out[i] = 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
        }
        return;
    }
    // The plain expansion of gpu_rgb555_to_rgb888, without a call a pixel.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = row[(info->display_x + xs[i]) & 0x3FF];
        const uint32_t rv = p & 0x1F, gv = (p >> 5) & 0x1F, bv = (p >> 10) & 0x1F;
        out[i] = 0xFF000000u | (rv << 3 | rv >> 2) << 16 | (gv << 3 | gv >> 2) << 8 | (bv << 3 | bv >> 2);
    }
}

}  // extern "C"
