// The dispatcher between the GPU core and the active renderer table. Around
// the draws it keeps the bookkeeping texture replacement needs from every
// renderer alike; with replacement inactive that costs one test per call.
#include <algorithm>
#include <cstdio>

#include "gpu_render_backend.h"
#include "texture/gpu_hd_textures.h"

namespace {

// The active table is never null while nobody installs a null one, because the required entries
// below are called through it without a test. It starts on the software table, so calls made
// before gr_set_backend still reach a renderer.
const GpuRenderBackend* g_b = &SW_BACKEND;
// Kind of renderer actually in use, kept beside g_b. It decides the Vulkan readbacks and the
// OpenGL refresh, so it has to keep matching the table that g_b points to.
GrBackend g_effective = GR_BACKEND_SOFTWARE;
int (*g_record_stop)(void);
uint32_t g_hd_texture_window;
int g_hd_semi;
int g_hd_perspective;

int hd_textures_active() { return gpu_hd_textures_active(); }
int hd_textures_dump_enabled() { return gpu_hd_textures_dump_enabled(); }
void hd_textures_set_vram(uint16_t* vram) { gpu_hd_textures_set_vram(vram); }
void hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* words)
{
    gpu_hd_textures_track_upload(x, y, w, h, words);
}
void hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_begin_upload(x, y, w, h); }
void hd_textures_invalidate(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }
void hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
}
void hd_textures_end_copy() { gpu_hd_textures_end_copy(); }

// Routes one VRAM change to texture replacement. The op codes are 0 for invalidate, 1 for an
// upload with its pixels, 2 for an upload about to start; gr_copy_rect also sends 3 and 4 around a
// copy, straight to the hook.
void hd_note(int op, int x, int y, int w, int h, const uint16_t* pixels)
{
    if (!hd_textures_active())
        return;
    // A table with its own hook takes over the bookkeeping completely, so the shared tracker must
    // not be told as well. The hook gets no pixel pointer, only the rectangle; the last two
    // arguments carry a source position and are used by op 3 alone.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(op, x, y, w, h, 0, 0);
        return;
    }
    if (op == 1)
        hd_textures_track_upload(x, y, w, h, pixels);
    else if (op == 2)
        hd_textures_begin_upload(x, y, w, h);
    else
        hd_textures_invalidate(x, y, w, h);
}

// Takes inclusive corners, clips them to the draw area and reports what remains as changed. With a
// draw area of 0 to 319, a span from -10 to 50 becomes 0 to 50 and is reported with width 51.
void hd_invalidate_draw(int x0, int y0, int x1, int y1)
{
    if (!hd_textures_active())
        return;
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    g_b->get_draw_area(&ax1, &ay1, &ax2, &ay2);
    x0 = std::max(x0, ax1);
    x1 = std::min(x1, ax2);
    y0 = std::max(y0, ay1);
    y1 = std::min(y1, ay2);
    // Nothing is left after clipping when the shape lies outside the draw area. Equal corners
    // still count, as they describe one pixel column or row.
    if (x0 > x1 || y0 > y1)
        return;
    hd_note(0, x0, y0, x1 - x0 + 1, y1 - y0 + 1, nullptr);
}

// Uses the bounding box, so pixels in the box but outside the triangle are reported as changed
// too. That can invalidate more than was drawn, but never less of the clipped triangle.
void hd_invalidate_triangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    if (!hd_textures_active())
        return;
    hd_invalidate_draw(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                       std::max({y0, y1, y2}));
}

void hd_invalidate_rect(int x, int y, int w, int h)
{
    // Converts origin and size to inclusive corners: x 100 with w 16 gives 100 to 115, and
    // hd_invalidate_draw turns that back into 16. Empty or negative sizes stop here.
    if (w > 0 && h > 0)
        hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

// A dump must see VRAM as the draw read it, so the report comes first. The
// texel limits and the dump itself belong to texture replacement.
bool hd_observe_wanted()
{
    if (g_effective == GR_BACKEND_OPENGL || !hd_textures_dump_enabled())
        return false;
    if (g_effective == GR_BACKEND_VULKAN)
        (void)g_b->vram_read(0, 0);  // brings the Vulkan CPU copy up to date
    return true;
}

void hd_observe_triangle() { (void)hd_observe_wanted(); }
void hd_observe_rect() { (void)hd_observe_wanted(); }

// Every value other than OpenGL selects Vulkan here, so the caller must rule out software first. A
// null result means the renderer is unavailable.
const GpuRenderBackend* provider_table(GrBackend backend)
{
    return backend == GR_BACKEND_OPENGL ? gl_backend_get() : vk_backend_get();
}

}  // namespace

extern "C" {

// Switches the table and the effective kind together. A hardware renderer that yields no table
// falls through to the software assignment at the end, so g_b is valid on every path.
void gr_set_backend(GrBackend backend)
{
    // The stop hook runs while g_b still holds the old table, before the assignments below
    // overwrite it. It runs on every call, even when the same backend is chosen again.
    if (g_record_stop)
        g_record_stop();
    if (backend == GR_BACKEND_OPENGL || backend == GR_BACKEND_VULKAN) {
        const char* label = backend == GR_BACKEND_OPENGL ? "opengl" : "vulkan";
        if (const GpuRenderBackend* t = provider_table(backend)) {
            g_b = t;
            g_effective = backend;
            std::printf("tarnwheel: renderer = %s (%s)\n", label, t->name ? t->name : "");
            std::fflush(stdout);
            return;
        }
        std::printf("tarnwheel: renderer = %s requested but unavailable — falling back to software\n", label);
        std::fflush(stdout);
    }
    g_b = &SW_BACKEND;
    g_effective = GR_BACKEND_SOFTWARE;
}

// Reports the renderer in use, not the one asked for: after a failed Vulkan request this returns
// software.
GrBackend gr_backend(void) { return g_effective; }
int gr_backend_is_software(void) { return g_effective == GR_BACKEND_SOFTWARE; }

// Fetches the OpenGL table again and keeps the current one if none is returned. Since it assigns
// g_b, it also displaces a table put in place by gr_backend_table_replace.
void gr_refresh_backend(void)
{
    if (g_effective != GR_BACKEND_OPENGL)
        return;
    if (const GpuRenderBackend* t = gl_backend_get())
        g_b = t;
}

const GpuRenderBackend* gr_backend_table(void) { return g_b; }
// Changes only the table, so gr_backend and the Vulkan and OpenGL checks go on using the earlier
// kind. The pointer is stored, not copied: the table must outlive its use here and must not be
// null.
void gr_backend_table_replace(const GpuRenderBackend* table) { g_b = table; }
void gr_record_set_stop_hook(int (*stop)(void)) { g_record_stop = stop; }

// Hands the same VRAM pointer to texture replacement and to the renderer, then resets the draw
// state mirrored here. Only the current table is initialised.
void gr_init(uint16_t* vram)
{
    hd_textures_set_vram(vram);
    g_b->init(vram);
    g_hd_texture_window = 0;
    g_hd_semi = 0;
    g_hd_perspective = 0;
}

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int bilinear) { g_b->set_texture_filter(bilinear); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }
void gr_set_color_modulation(int r, int g, int b, int raw_texture) { g_b->set_color_modulation(r, g, b, raw_texture); }

void gr_set_semi_transparency(int enabled, int mode)
{
    g_b->set_semi_transparency(enabled, mode);
    g_hd_semi = enabled;
}

void gr_set_texture_window(uint32_t raw)
{
    g_b->set_texture_window(raw);
    g_hd_texture_window = raw;
}

void gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (g_b->set_precise_triangle)
        g_b->set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int enabled, float q0, float q1, float q2)
{
    // The mirrored flag needs all three q values above zero: 1, 1, 0 with enabled set gives 0. The
    // renderer below still receives the raw arguments and applies its own rule.
    g_hd_perspective = enabled && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    if (g_b->set_perspective_triangle)
        g_b->set_perspective_triangle(enabled, q0, q1, q2);
}

void gr_set_dither(int enabled)
{
    // This entry is optional, like the others tested before use in this file. A table that leaves
    // it null makes the call do nothing; entries called without a test must be filled in by every
    // table.
    if (g_b->set_dither)
        g_b->set_dither(enabled);
}

void gr_set_depth_triangle(int enabled, float z0, float z1, float z2)
{
    if (g_b->set_depth_triangle)
        g_b->set_depth_triangle(enabled, z0, z1, z2);
}

void gr_set_prim_smooth(int on)
{
    if (g_b->set_prim_smooth)
        g_b->set_prim_smooth(on);
}

void gr_clear_cache(void)
{
    if (g_b->clear_cache)
        g_b->clear_cache();
}

int gr_select_texture_bank(uint16_t id)
{
    // Returns 0 when the table has no bank support.
    return g_b->select_texture_bank ? g_b->select_texture_bank(id) : 0;
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t color)
{
    g_b->fill_rect(x, y, w, h, color);
    // Reported without clipping to the draw area, unlike the draw calls, which go through
    // hd_invalidate_draw.
    hd_note(0, x, y, w, h, nullptr);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (!hd_textures_active()) {
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    // The hook is told before the copy, with destination and source, and again afterwards, so it
    // can bracket the change. Op 4 carries no rectangle and relies on the op 3 just before it.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(3, dx, dy, w, h, sx, sy);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
        return;
    }
    const bool vk = g_effective == GR_BACKEND_VULKAN;
    // On Vulkan the CPU copy is refreshed on both sides of the copy: first so that tracking starts
    // from current pixels, then so that it ends with the copied ones. The begin and end calls must
    // stay paired around copy_rect.
    if (vk)
        (void)g_b->vram_read(0, 0);
    hd_textures_begin_copy(sx, sy, dx, dy, w, h);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    if (vk)
        (void)g_b->vram_read(0, 0);
    hd_textures_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color)
{
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    // The perspective flag lasts for one triangle, so each triangle call clears it and it must be
    // set again before the next. Rectangles and lines leave it alone.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    hd_observe_triangle();
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    // Invalidation follows the draw, because the draw may still sample texels from the area it is
    // about to overwrite.
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t color0, int x1, int y1, int u1,
                                      int v1, uint32_t color1, int x2, int y2, int u2, int v2, uint32_t color2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw_texture)
{
    hd_observe_triangle();
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, color0, x1, y1, u1, v1, color1, x2, y2, u2, v2, color2,
                                       clut_x, clut_y, texpage, raw_texture);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color)
{
    g_b->draw_flat_rect(x, y, w, h, color);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage)
{
    hd_observe_rect();
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage)
{
    hd_observe_rect();
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    hd_invalidate_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t color)
{
    g_b->draw_line(x0, y0, x1, y1, color);
    // Tested here as well, to skip the corner sorting when replacement is inactive. A line from
    // (5, 9) to (2, 9) gives x 2 to 5 and is reported as 4 by 1.
    if (hd_textures_active())
        hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (hd_textures_active())
        hd_invalidate_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    return g_b->render_display(out, pitch, x, y, w, h);
}

int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h)
{
    return g_b->render_display_hires(out, pitch, x, y, w, h);
}

void gr_vram_write(int x, int y, uint16_t pixel)
{
    g_b->vram_write(x, y, pixel);
    // Each single write is reported as its own 1 by 1 change, so gr_vram_transfer_in suits blocks
    // better.
    hd_note(0, x, y, 1, 1, nullptr);
}

uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data)
{
    g_b->vram_transfer_in(x, y, w, h, data);
    // The pixels are passed on so that the shared tracker can record the upload, where a plain
    // invalidate would only discard.
    hd_note(1, x, y, w, h, data);
}

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* data) { g_b->vram_transfer_out(x, y, w, h, data); }

namespace {
// Optional callback run at the start of each upload; null turns it off.
void (*s_upload_guard)(int x, int y, int w, int h);
}

void gr_set_upload_guard(void (*guard)(int x, int y, int w, int h)) { s_upload_guard = guard; }

// Starts an upload whose data arrives later through gr_vram_upload_commit. The guard runs first,
// before the renderer is told that an upload is open, and regardless of whether replacement is
// active.
void gr_vram_upload_begin(int x, int y, int w, int h)
{
    if (s_upload_guard)
        s_upload_guard(x, y, w, h);
    if (g_b->vram_upload_open)
        g_b->vram_upload_open(1);
    hd_note(2, x, y, w, h, nullptr);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* data)
{
    // The data goes in while the upload is still marked open, and only then is it closed. This
    // call also sends the op 1 note that follows the op 2 from the start.
    gr_vram_transfer_in(x, y, w, h, data);
    if (g_b->vram_upload_open)
        g_b->vram_upload_open(0);
}

// Changes only the renderer's open state, with no guard call and no note. Any nonzero value is
// passed on as 1.
void gr_vram_upload_set_open(int open)
{
    if (g_b->vram_upload_open)
        g_b->vram_upload_open(open ? 1 : 0);
}

void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// Wide support is judged by the display entry alone. The other wide entries are tested one by one,
// so a table may supply just some of them.
int gr_wide_supported(void) { return g_b->render_wide_display != nullptr; }

void gr_wide_configure(int wide_w, int offset)
{
    if (g_b->wide_configure)
        g_b->wide_configure(wide_w, offset);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (g_b->wide_set_view)
        g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

void gr_wide_set_target(int base_x)
{
    if (g_b->wide_set_target)
        g_b->wide_set_target(base_x);
}

void gr_wide_disable_target(void)
{
    if (g_b->wide_disable_target)
        g_b->wide_disable_target();
}

void gr_wide_clear(int base_x, int y, int h, uint16_t color)
{
    if (g_b->wide_clear)
        g_b->wide_clear(base_x, y, h, color);
}

void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides)
{
    if (g_b->wide_clear_margins)
        g_b->wide_clear_margins(base_x, y, h, color, sides);
}

void gr_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                           int b, int raw, int semi)
{
    if (g_b->wide_feedback_rect)
        g_b->wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi);
}

int gr_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h)
{
    // Without a wide display entry the result is 0 and the output buffer is left untouched.
    return g_b->render_wide_display ? g_b->render_wide_display(out, pitch, base_x, disp_y, disp_h) : 0;
}

int gr_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x)
{
    // On the 0 path nothing is written to ow and oh, so the caller must check the result before
    // reading them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, cap_pixels, ow, oh, base_x) : 0;
}

void gr_display_mode_changed(void)
{
    if (g_b->display_mode_changed)
        g_b->display_mode_changed();
}

}  // extern "C"
