// 24-bit display uploads of the OpenGL renderer.
//
// A movie decoded into VRAM fills the displayed frame buffer with packed
// 24-bit pixels every frame; the 16-bit upscaled surfaces cannot show them
// and presentation reads the CPU copy instead, so uploading them would be
// work for nothing. Entering 24-bit mode reads back what the GPU drew and
// drops queued uploads; frame-buffer transfers are then kept out of the
// upload queue (a whole-VRAM one still goes) and the displayed band is
// remembered. Leaving it clears that band to zero on the VRAM surface and
// the raw 1x framebuffer, so no stale movie frame lingers, and marks it for
// the next read-back and present. The render thread never decides the
// mode: while it replays, the mode reads as off.
#include "gl/gl_depth24.h"

#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_depth24.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_display_readout.h"

int s_depth24_skip_up;

namespace {

DirtyRect s_d24_skip_fb;

struct Fb {
    int x, y, w, h;
};

Fb displayed_fb()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    Fb f{(int)(d.display_x & 0x3FF), (int)(d.display_y & 0x1FF), (int)((d.width * 3 + 1) >> 1), (int)d.height};
    if (f.w < 8)
        f.w = 8;
    if (f.h < 1)
        f.h = 1;
    return f;
}

void clear_band(GLuint fbo, int scale, int x0, int y0, int x1, int y1, GLbitfield bits)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, 1024 * scale, 512 * scale);
    p_glScissor(x0 * scale, y0 * scale, (x1 - x0 + 1) * scale, (y1 - y0 + 1) * scale);
    p_glClear(bits);
}

}  // namespace

int ctx_depth24() { return rth_replaying() ? 0 : gpu_display_is_depth24(); }

void depth24_upload_policy()
{
    if (!s_raster_ok)
        return;
    const int d24 = ctx_depth24() ? 1 : 0;
    if (d24 && !s_depth24_skip_up) {
        ensure_cpu();
        up_drop_all();
        rect_clear(&s_d24_skip_fb);
    } else if (!d24 && s_depth24_skip_up) {
        s_depth24_skip_up = 0;
        depth24_clear_skipped_fb();
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
    s_depth24_skip_up = d24;
}

int depth24_is_fb_transfer(int x, int y, int w, int h)
{
    if (!s_depth24_skip_up || w <= 0 || h <= 0 || (w <= 256 && h <= 256))
        return 0;
    const Fb f = displayed_fb();
    x &= 0x3FF;
    y &= 0x1FF;
    if (x >= f.x + f.w || f.x >= x + w || y >= f.y + f.h || f.y >= y + h)
        return 0;
    if (h >= f.h - 8 && h <= f.h + 16 && w >= f.w * 3 / 4)
        return 1;
    return (long long)w * h >= (long long)f.w * f.h / 2;
}

void depth24_mark_scanout_band()
{
    if (!s_depth24_skip_up)
        return;
    const Fb f = displayed_fb();
    const int x1 = f.x + f.w - 1 > 1023 ? 1023 : f.x + f.w - 1;
    const int y1 = f.y + f.h - 1 > 511 ? 511 : f.y + f.h - 1;
    rect_add(&s_d24_skip_fb, f.x, f.y, x1, y1);
}

void depth24_clear_skipped_fb()
{
    if (!s_raster_ok || !s_d24_skip_fb.set)
        return;
    const DirtyRect b = s_d24_skip_fb;
    flush_batches(40);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    p_glEnable(GL_SCISSOR_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    clear_band(s_hr_fbo, s_hr_scale > 0 ? s_hr_scale : 1, b.x0, b.y0, b.x1, b.y1,
               GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (s_raw_fbo)
        clear_band(s_raw_fbo, 1, b.x0, b.y0, b.x1, b.y1, GL_COLOR_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    rect_add(&s_pack_dirty, b.x0, b.y0, b.x1, b.y1);
    if (!cpu_vram_authoritative()) {
        rect_add(&s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
        s_gpu_dirty = 1;
    }
    present_dirty_mark(b.x0, b.y0, b.x1, b.y1);
    rect_clear(&s_d24_skip_fb);
}

int depth24_transfer_uploads(int x, int y, int w, int h)
{
    if (!s_depth24_skip_up || !depth24_is_fb_transfer(x, y, w, h))
        return 1;
    const int whole = w >= 1024 && h >= 512;
    if (whole)
        rect_clear(&s_d24_skip_fb);
    depth24_mark_scanout_band();
    return whole;
}

void depth24_hold_drop()
{
    s_depth24_skip_up = 0;
    rect_clear(&s_d24_skip_fb);
}

void depth24_hold_resume()
{
    if (!s_raster_ok || !ctx_depth24())
        return;
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
}
