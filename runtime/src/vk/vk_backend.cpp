// VK_BACKEND, the Vulkan renderer's operation table, and the draw state its
// setters keep.
//
// The CPU copy of VRAM stays bound to the software rasteriser: fills,
// single pixels and CPU-to-VRAM transfers are done there and reach the GPU
// image as queued upload rectangles; triangles, rectangles and lines are
// drawn on the GPU image only; copies are done on the GPU image and
// repeated on the CPU copy; every read first brings the CPU copy up to date
// from the GPU image (the only wait for the GPU on behalf of a reader).
//
// While the display is 24-bit (vk_wide) the software rasteriser draws every
// primitive as well, in its faithful mode, and the CPU copy stays the
// picture.
//
// Copies wrap at the 1024 x 512 edges and read each source row whole
// before writing it, rows top to bottom, as the console does: a copy onto
// an overlapping region below its source re-reads rows it has just written.
// On the GPU that is a copy in bands of (dy - sy) rows, each band through
// the scratch image; on the CPU it is the software rasteriser's copy, which
// goes through a row buffer and honours the mask bits.
#include <algorithm>
#include <cstring>

#include "gpu/gpu_render_backend.h"
#include "gpu/gpu_uv.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"

namespace vkr {

namespace {

// The software rasteriser draws too only on the 24-bit display path.
template <typename F>
void cpu_draw(F draw)
{
    const int previous = depth24_cpu_draw_begin();
    if (previous < 0)
        return;
    draw();
    depth24_cpu_draw_end(previous);
}

void precise_consumed()
{
    s_pc_valid = 0;
    s_pq_valid = 0;
}

// One band of rows copied on the GPU: sources into the scratch image at
// their own place, then masked blits out of it, one per piece that crosses
// no edge of VRAM on either side.
void gpu_copy_band(int sx, int sy, int dx, int dy, int w, int h)
{
    const int S = s_scale;
    int xs[4] = {0}, nx = 1, ys[4] = {0}, ny = 1;
    auto cut = [](int* at, int* n, int a, int b, int size, int len) {
        const int ca = size - a, cb = size - b;
        if (ca > 0 && ca < len)
            at[(*n)++] = ca;
        if (cb > 0 && cb < len && cb != ca)
            at[(*n)++] = cb;
        std::sort(at, at + *n);
        at[*n] = len;
    };
    cut(xs, &nx, sx, dx, 1024, w);
    cut(ys, &ny, sy, dy, 512, h);
    VkImageCopy regions[9]{};
    int n = 0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            VkImageCopy& c = regions[n++];
            c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            const int px = (sx + xs[i]) & 1023, py = (sy + ys[j]) & 511;
            c.srcOffset = c.dstOffset = {px * S, py * S, 0};
            c.extent = {(uint32_t)((xs[i + 1] - xs[i]) * S), (uint32_t)((ys[j + 1] - ys[j]) * S), 1};
        }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb)
        return;
    vram_pass_close();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, regions);
    end_oneshot(cb);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int psx = (sx + xs[i]) & 1023, psy = (sy + ys[j]) & 511;
            const int pdx = (dx + xs[i]) & 1023, pdy = (dy + ys[j]) & 511;
            blit_region(pdx, pdy, xs[i + 1] - xs[i], ys[j + 1] - ys[j], s_scratch_view, s_scratch_img,
                        &s_scratch_layout, 1, (psx - pdx) * S, (psy - pdy) * S, 0, 1);
        }
}

void vkb_init(uint16_t* vram)
{
    s_vram = vram;
    sw_renderer_init(vram);
}

void vkb_set_scale(int scale)
{
    if (scale >= 1 && scale <= 4)
        s_scale = scale;
}

int vkb_scale() { return s_scale; }

void vkb_set_texture_filter(int on) { s_texfilter = on ? 1 : 0; }

int vkb_texture_filter() { return s_texfilter; }

void vkb_set_semi_transparency(int enabled, int mode)
{
    s_semi_en = enabled ? 1 : 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void vkb_set_mask_bits(int set, int check)
{
    s_mask_set = set ? 1 : 0;
    s_mask_check = check ? 1 : 0;
    sw_set_mask_bits(set, check);
}

void vkb_set_texture_window(uint32_t raw)
{
    sw_set_texture_window(raw);
    s_tw_mask_x = (int)(raw & 31);
    s_tw_mask_y = (int)((raw >> 5) & 31);
    s_tw_off_x = (int)((raw >> 10) & 31);
    s_tw_off_y = (int)((raw >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw)
{
    sw_set_color_modulation(r, g, b, raw);
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw ? 1 : 0;
}

void vkb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    s_pc_valid = enabled ? 1 : 0;
    if (!enabled)
        return;
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
        s_pc_x[i] = (float)xs[i] / 65536.0f;
        s_pc_y[i] = (float)ys[i] / 65536.0f;
    }
}

void vkb_set_perspective_triangle(int enabled, float q0, float q1, float q2)
{
    s_pq_valid = enabled && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(enabled, q0, q1, q2);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t color)
{
    depth24_upload_policy();
    sw_fill_rect(x, y, w, h, color);
    if (!s_ctx_ok || w <= 0 || h <= 0)
        return;
    // The software fill wraps at the edges; the upload follows it.
    up_add_transfer(x, y, std::min(w, 1024), std::min(h, 512));
}

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!s_ctx_ok || w < 1 || h < 1)
        return;
    depth24_upload_policy();
    flush_cpu_upload();
    flush_tex_batch_at(5193);
    flush_geometry();
    w = std::min(w, 1024);
    h = std::min(h, 512);
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    if (s_ready) {
        s_perf_cur.copy_rects += 1;
        const int rows_back = (dy - sy) & 511;
        const bool cols_meet = ((dx - sx) & 1023) < w || ((sx - dx) & 1023) < w;
        const int band = cols_meet && rows_back > 0 && rows_back < h ? rows_back : h;
        for (int r = 0; r < h; r += band)
            gpu_copy_band(sx, (sy + r) & 511, dx, (dy + r) & 511, w, std::min(band, h - r));
    }
    if (s_vram)
        sw_copy_rect(sx, sy, dx, dy, w, h);
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c)
{
    cpu_draw([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); });
    geo_prim_begin();
    float col[3];
    col555(c, col);
    if (s_pc_valid)
        tri3(s_pc_x[0], s_pc_y[0], col, s_pc_x[1], s_pc_y[1], col, s_pc_x[2], s_pc_y[2], col);
    else
        tri3((float)x0, (float)y0, col, (float)x1, (float)y1, col, (float)x2, (float)y2, col);
    precise_consumed();
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    cpu_draw([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
    geo_prim_begin();
    float a[3], b[3], c[3];
    col888(c0, a);
    col888(c1, b);
    col888(c2, c);
    if (s_pc_valid)
        tri3(s_pc_x[0], s_pc_y[0], a, s_pc_x[1], s_pc_y[1], b, s_pc_x[2], s_pc_y[2], c);
    else
        tri3((float)x0, (float)y0, a, (float)x1, (float)y1, b, (float)x2, (float)y2, c);
    precise_consumed();
}

void textured_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                  const float* col, uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, semi_value(), nullptr);
    precise_consumed();
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    cpu_draw([&] {
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    });
    const float m[3] = {s_mod_r / 255.0f, s_mod_g / 255.0f, s_mod_b / 255.0f};
    const float col[9] = {m[0], m[1], m[2], m[0], m[1], m[2], m[0], m[1], m[2]};
    textured_tri(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, col, clut_x, clut_y, texpage, s_mod_raw);
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw)
{
    cpu_draw([&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         texpage, raw);
    });
    float col[9];
    col888(c0, col);
    col888(c1, col + 3);
    col888(c2, col + 6);
    textured_tri(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, col, clut_x, clut_y, texpage, raw);
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c)
{
    cpu_draw([&] { sw_draw_flat_rect(x, y, w, h, c); });
    // A rectangle over the whole native frame of the wide target (a fade
    // or a fill) covers the margins too: drawn once into VRAM, then as a
    // band across the whole wide surface.
    const int overlay = wide_overlay_covers(x, w);
    if (overlay) {
        flush_tex_batch_at(4690);
        flush_geometry();
        geo_prim_begin_ex(0);
        s_geo_mirror_suppress = 1;
    } else {
        geo_prim_begin();
    }
    float col[3];
    col555(c, col);
    const float x0 = (float)x, y0 = (float)y, x1 = (float)(x + w), y1 = (float)(y + h);
    quad(x0, y0, x1, y0, x1, y1, x0, y1, col);
    if (overlay) {
        flush_geometry();
        wide_overlay_rect(y, h, c, semi_value());
    }
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage)
{
    cpu_draw([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); });
    // GP0(E1h) bits 12 and 13 flip a sprite's texture; X-flipped, the
    // console's first pixel already shows u + 1.
    if (texpage & 0x1000)
        ++u;
    const int u1 = (texpage & 0x1000) ? u - w : u + w, v1 = (texpage & 0x2000) ? v - h : v + h;
    gpu_textured_rect(x, y, w, h, u, v, u1, v1, clut_x, clut_y, texpage, semi_value());
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage)
{
    cpu_draw([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); });
    psx_uv_sprite_flip(texpage, &u0, &v0, &u1, &v1);
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, semi_value());
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint32_t c)
{
    cpu_draw([&] { sw_draw_line(x0, y0, x1, y1, c); });
    geo_prim_begin();
    float col[3];
    col555((uint16_t)(((c >> 3) & 31) | (((c >> 11) & 31) << 5) | (((c >> 19) & 31) << 10)), col);
    line_quad((float)x0, (float)y0, (float)x1, (float)y1, col, col);
}

void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    cpu_draw([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); });
    geo_prim_begin();
    auto to555 = [](uint32_t c) {
        return (uint16_t)(((c >> 3) & 31) | (((c >> 11) & 31) << 5) | (((c >> 19) & 31) << 10));
    };
    float a[3], b[3];
    col555(to555(c0), a);
    col555(to555(c1), b);
    line_quad((float)x0, (float)y0, (float)x1, (float)y1, a, b);
}

int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t pixel)
{
    depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    if (s_ctx_ok)
        up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t vkb_vram_read(int x, int y)
{
    depth24_upload_policy();
    ensure_cpu();
    return s_vram ? s_vram[(size_t)x + (size_t)y * 1024] : 0;
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data)
{
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, data);
    if (!s_ctx_ok)
        return;
    if (s_depth24_skip_up && depth24_is_fb_transfer(x, y, w, h)) {
        // A movie frame: the CPU copy shows it; only a whole-VRAM load goes up.
        if (w >= 1024 && h >= 512) {
            up_add_transfer(x, y, w, h);
            depth24_clear_skipped_fb();
        }
        depth24_mark_scanout_band();
        return;
    }
    up_add_transfer(x, y, w, h);
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out)
{
    depth24_upload_policy();
    ensure_cpu();
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            out[c + (size_t)w * r] = s_vram ? s_vram[(size_t)(y + r) * 1024 + x + c] : 0;
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2)
{
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) {
        flush_tex_batch_at(3876);
        flush_geometry();
    }
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    if (x1)
        *x1 = s_da_x1;
    if (y1)
        *y1 = s_da_y1;
    if (x2)
        *x2 = s_da_x2;
    if (y2)
        *y2 = s_da_y2;
}

void vkb_set_draw_offset(int x, int y) { sw_set_draw_offset(x, y); }

}  // namespace

}  // namespace vkr

extern "C" {

using namespace vkr;

const GpuRenderBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // set_dither
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,  // wide_dump_full
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    nullptr,  // wide_feedback_rect
    depth24_upload_policy,
    nullptr,  // set_prim_smooth
    sw_clear_cache,
    nullptr,  // select_texture_bank
};

const GpuRenderBackend* vk_backend_get(void) { return &VK_BACKEND; }

}  // extern "C"
