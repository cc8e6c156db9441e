// Live internal-scale steps. With the switch on and the renderer eligible
// (no high-resolution window, no authoritative software raster, scale
// above 1) the scale in force becomes the ceiling, and a step may move the
// scale anywhere in 1..ceiling while the game runs:
// 1. drain the batches, uploads and packs;
// 2. keep at full detail at most two rectangles, the display area and the
//    drawing area (when not inside it), copied side by side into the
//    scratch strip at the old scale (one above the other when only that
//    fits the scratch as it is);
// 3. unless a kept rectangle covers all of VRAM, copy the target to a
//    native 1024 x 512 picture (each native pixel takes the top-left texel
//    of its block);
// 4. keep the surface when it was made for a scale between the new one and
//    the ceiling (its used corner shrinks or grows in place), else make it
//    at the new scale; seed it from the native picture (nearest), and
//    resample the kept rectangles into it: a target pixel at offset d from
//    the corner reads strip offset b*old + (r*old)/new with b = d / new and
//    r = d mod new, so each native pixel keeps its detail (when the surface
//    cannot be made while shrinking, the larger one stays and is used at
//    the smaller scale; while growing the step is refused);
// 5. switch the programs' scale and shift, mark the mask stencils stale,
//    forget the pass backup and mark the whole present grid dirty so the
//    next present draws.
// A step asked for while a render pass is open waits for the next present.
// Wide targets carry their margins (or, when their centre is not rebuilt
// from VRAM, their whole width) resampled the same way: in their own
// storage when it was made for a scale between the new one and the
// ceiling, else into storage made at the new scale; one that cannot be
// made is resampled in place when it holds the new scale, else dropped and
// rebuilt when needed. Only the rows the wide presents have shown are
// carried (all of them before any was shown).
// While the render thread owns the context a step is recorded into its
// ring (with the display area at the time) and applied there in order. Steps asked for with request_internal_scale wait for the
// next present, so a presented frame was drawn at one scale throughout.
#include "gl/gl_dynres.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_scale.h"
#include "gl/gl_wide.h"
#include "gpu/gpu.h"
#include "gpu/render_thread.h"
#include "machine/psx_clock.h"

namespace {

int s_dyn_on;
int s_alloc_scale;
int s_dyn_pending;
int s_dyn_timing = -1;
int s_dyn_rth_disp_valid;
int s_dyn_rth_disp[5];
GLuint s_dyn_tl_prog, s_dyn_seed_prog, s_dyn_rs_prog;
GLuint s_dyn_tl_tex, s_dyn_tl_fbo;
struct {
    GLint tl_hr, tl_s, seed_src, seed_s, rs_src, rs_old, rs_new, rs_off, rs_src_off;
} s_du;
GlDynresStats s_dyn_stats;
std::atomic_flag s_dyn_stats_lock = ATOMIC_FLAG_INIT;
GlHostLedger s_dyn_ledger;

// The wide surfaces are checked against the GPU at this scale too.
void set_alloc_scale(int scale)
{
    s_alloc_scale = scale;
    wide_note_alloc_scale(scale);
}

const char* const DYN_TL_FS =
    "#version 330\n"
    "uniform sampler2D u_hr;\nuniform int u_s;\n"
    "out vec4 frag;\n"
    "void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";

const char* const DYN_SEED_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\nuniform int u_s;\n"
    "out vec4 frag;\n"
    "void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";

const char* const DYN_RESCALE_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\nuniform int u_old;\nuniform int u_new;\n"
    "uniform ivec2 u_off;\nuniform ivec2 u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;\n"
    "  ivec2 b = d / u_new, r = d - b * u_new;\n"
    "  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
    "}\n";

void stats_lock()
{
    while (s_dyn_stats_lock.test_and_set(std::memory_order_acquire)) {
    }
}

void stats_unlock() { s_dyn_stats_lock.clear(std::memory_order_release); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A render pass is open: the renderer's own, or the guest's frozen-time
// pass on the main thread (the render thread sees only its replay's).
int pass_running() { return s_pass_active || (!rth_replaying() && g_psx_render_pass_active); }

int eligible()
{
    return s_ctx && s_raster_ok && !s_hiw && !gl_renderer_cpu_auth_dual() && s_hr_scale > 1;
}

void warm_programs();

int resources()
{
    if (s_dyn_tl_fbo)
        return 1;
    if (!s_dyn_tl_prog)
        s_dyn_tl_prog = build_program(PACK_VS, DYN_TL_FS);
    if (!s_dyn_seed_prog)
        s_dyn_seed_prog = build_program(PACK_VS, DYN_SEED_FS);
    if (!s_dyn_rs_prog)
        s_dyn_rs_prog = build_program(PACK_VS, DYN_RESCALE_FS);
    if (!s_dyn_tl_prog || !s_dyn_seed_prog || !s_dyn_rs_prog)
        return 0;
    s_du.tl_hr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
    s_du.tl_s = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
    s_du.seed_src = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
    s_du.seed_s = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
    s_du.rs_src = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
    s_du.rs_old = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
    s_du.rs_new = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
    s_du.rs_off = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
    s_du.rs_src_off = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    p_glGenTextures(1, &s_dyn_tl_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenFramebuffers(1, &s_dyn_tl_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_dyn_tl_tex, 0);
    const int ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        glcap_disable(GL_SCISSOR_TEST);
        p_glClearColor(0, 0, 0, 0);
        p_glClear(GL_COLOR_BUFFER_BIT);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        p_glDeleteFramebuffers(1, &s_dyn_tl_fbo);
        p_glDeleteTextures(1, &s_dyn_tl_tex);
        s_dyn_tl_fbo = s_dyn_tl_tex = 0;
        return 0;
    }
    warm_programs();
    return 1;
}

// One full-viewport triangle from `src` into `fbo` over the rectangle.
void pass_begin(GLuint fbo, int x, int y, int w, int h, GLuint prog, GLuint src)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(x, y, w, h);
    glcap_disable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, src);
}

void pass_end()
{
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Native rectangle (x, y, w, h) at the new scale in dst from the old-scale
// pixels of src whose corner is at (src_x, src_y): each new pixel takes the
// old pixel at the same place inside its native pixel's block.
void rescale_rect(GLuint src, GLuint dst, int x, int y, int w, int h, int src_x, int src_y, int sold, int snew)
{
    pass_begin(dst, x * snew, y * snew, w * snew, h * snew, s_dyn_rs_prog, src);
    p_glUniform1i(s_du.rs_src, 0);
    p_glUniform1i(s_du.rs_old, sold);
    p_glUniform1i(s_du.rs_new, snew);
    p_glUniform2i(s_du.rs_off, x * snew, y * snew);
    p_glUniform2i(s_du.rs_src_off, src_x, src_y);
    pass_end();
}

// Each step program drawn once into a throw-away pixel with the sources and
// formats a step uses: the GL builds the machine code for a shader at its
// first draw, which would otherwise land on the first step.
void warm_programs()
{
    GLuint tex = 0, rb = 0, fbo = 0;
    p_glGenTextures(1, &tex);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenRenderbuffers(1, &rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 4, 4);
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        pass_begin(fbo, 0, 0, 1, 1, s_dyn_tl_prog, s_hr_tex);
        p_glUniform1i(s_du.tl_hr, 0);
        p_glUniform1i(s_du.tl_s, s_hr_scale);
        pass_end();
        pass_begin(fbo, 0, 0, 1, 1, s_dyn_seed_prog, s_dyn_tl_tex);
        p_glUniform1i(s_du.seed_src, 0);
        p_glUniform1i(s_du.seed_s, 1);
        pass_end();
        rescale_rect(s_scratch_tex, fbo, 0, 0, 1, 1, 0, 0, 1, 1);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        p_glBlitFramebuffer(0, 0, 1, 1, 0, 0, 1, 1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteRenderbuffers(1, &rb);
    p_glDeleteTextures(1, &tex);
    while (p_glGetError() != GL_NO_ERROR) {
    }
}

double ms_between(uint64_t a, uint64_t b)
{
    const uint64_t f = host_sdl_performance_frequency();
    return f ? (double)(b - a) * 1000.0 / (double)f : 0.0;
}

uint64_t mark()
{
    if (s_dyn_timing > 0)
        p_glFinish();
    return host_sdl_performance_counter();
}

struct Rect {
    int x, y, w, h;
};

bool clip_rect(Rect* r)
{
    int x0 = r->x < 0 ? 0 : r->x, y0 = r->y < 0 ? 0 : r->y;
    int x1 = r->x + r->w > 1024 ? 1024 : r->x + r->w, y1 = r->y + r->h > 512 ? 512 : r->y + r->h;
    if (x1 <= x0 || y1 <= y0)
        return false;
    *r = Rect{x0, y0, x1 - x0, y1 - y0};
    return true;
}

// Columns of a surface resampled from sold to snew in its own storage, in
// bands of 64 VRAM rows through the scratch: shrinking from the top row
// down, growing from the bottom up, so no band is written at the new
// scale before it was read at the old one.
void dyn_rescale_in_place(GLuint fbo, int surf_w, const int (*cols)[2], int ncols, int ry0, int ry1, int sold,
                          int snew)
{
    if (ry1 <= ry0 || ncols < 1 || !scratch_ensure(surf_w * sold, 64 * sold))
        return;
    const int nb = (ry1 - ry0 + 63) / 64;
    for (int k = 0; k < nb; ++k) {
        const int band = snew < sold ? k : nb - 1 - k;
        const int y = ry0 + band * 64, bh = ry1 - y < 64 ? ry1 - y : 64;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        glcap_disable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(0, y * sold, surf_w * sold, (y + bh) * sold, 0, 0, surf_w * sold, bh * sold,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        for (int c = 0; c < ncols; ++c)
            rescale_rect(s_scratch_tex, fbo, cols[c][0], y, cols[c][1] - cols[c][0], bh, cols[c][0] * sold, 0, sold,
                         snew);
    }
    // The depth and stencil of the old scale mean nothing at the new one.
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glcap_disable(GL_SCISSOR_TEST);
    p_glStencilMask(0xFF);
    p_glDepthMask(GL_TRUE);
    p_glClearStencil(0);
    p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// While the render thread owns the context a step is recorded for it, in
// order with the drawing: 1 recorded (or already the recorded scale); 0
// when the caller must step itself (no render thread, or the context is
// held now).
int dyn_record_step(int scale)
{
    if (!rth_record_mode())
        return 0;
    if (scale == rth_mirror_scale())
        return 1;
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const int disp[5] = {di.disabled ? 1 : 0, (int)di.display_x, (int)di.display_y, (int)di.width, (int)di.height};
    return rth_record_dyn_step(scale, disp);
}

}  // namespace

int dyn_apply(int snew)
{
    if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw || !gl_make_ours_current()) {
        stats_lock();
        ++s_dyn_stats.refused;
        stats_unlock();
        return 0;
    }
    snew = clampi(snew, 1, s_alloc_scale);
    const int sold = s_hr_scale;
    if (snew == sold)
        return 1;
    // A pass restores its backup at the scale it was taken: the step waits
    // for the next present.
    if (pass_running()) {
        s_dyn_pending = snew;
        stats_lock();
        ++s_dyn_stats.deferred;
        stats_unlock();
        return 0;
    }
    if (s_dyn_timing < 0) {
        const char* v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = v && v[0] && v[0] != '0';
    }
    const uint64_t t0 = mark();
    flush_batches(33);
    flush_cpu_upload();
    pack_flush();
    hiw_flush_queue();
    const uint64_t t1 = mark();

    // The display area, and the drawing area unless it lies inside it.
    Rect keep[2];
    int nkeep = 0;
    GpuDisplayInfo di{};
    if (s_dyn_rth_disp_valid) {
        di.disabled = (uint32_t)s_dyn_rth_disp[0];
        di.display_x = (uint32_t)s_dyn_rth_disp[1], di.display_y = (uint32_t)s_dyn_rth_disp[2];
        di.width = (uint32_t)s_dyn_rth_disp[3], di.height = (uint32_t)s_dyn_rth_disp[4];
    } else if (rth_replaying()) {
        di.disabled = 1;  // a step without its record keeps no display area
    } else {
        gpu_get_display_info(&di);
    }
    Rect disp{(int)di.display_x, (int)di.display_y, (int)di.width, (int)di.height};
    const bool have_disp = !di.disabled && di.width > 0 && di.height > 0 && clip_rect(&disp);
    if (have_disp)
        keep[nkeep++] = disp;
    Rect area{s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1};
    if (clip_rect(&area)) {
        const bool inside = have_disp && area.x >= disp.x && area.y >= disp.y && area.x + area.w <= disp.x + disp.w &&
                            area.y + area.h <= disp.y + disp.h;
        if (!inside)
            keep[nkeep++] = area;
    }
    int strip_w = 0, strip_h = 0, kept = 0;
    for (int i = 0; i < nkeep; ++i) {
        const int w = strip_w + keep[i].w * sold, h = keep[i].h * sold > strip_h ? keep[i].h * sold : strip_h;
        if (s_gl_max_dim > 0 && (w > s_gl_max_dim || h > s_gl_max_dim))
            break;
        strip_w = w, strip_h = h, kept = i + 1;
    }
    // Two rectangles one above the other when only that fits the scratch
    // as it is (two 320 x 240 buffers at 4x): growing it costs more than
    // the copies, and it is shrunk again below.
    bool stacked = false;
    if (kept == 2 && (strip_w > s_scratch_w || strip_h > s_scratch_h)) {
        const int tw = keep[0].w > keep[1].w ? keep[0].w * sold : keep[1].w * sold;
        const int th = (keep[0].h + keep[1].h) * sold;
        if (tw <= s_scratch_w && th <= s_scratch_h)
            stacked = true, strip_w = tw, strip_h = th;
    }
    if (kept && !scratch_ensure(strip_w, strip_h))
        kept = 0;
    int strip_x[2] = {0, 0}, strip_y[2] = {0, 0};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glcap_disable(GL_SCISSOR_TEST);
    for (int i = 0, x = 0, y = 0; i < kept; ++i) {
        const Rect& r = keep[i];
        strip_x[i] = x, strip_y[i] = y;
        p_glBlitFramebuffer(r.x * sold, r.y * sold, (r.x + r.w) * sold, (r.y + r.h) * sold, x, y, x + r.w * sold,
                            y + r.h * sold, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (stacked)
            y += r.h * sold;
        else
            x += r.w * sold;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A kept rectangle over all of VRAM leaves nothing for the native copy.
    bool whole = false;
    for (int i = 0; i < kept; ++i)
        whole = whole || (keep[i].x == 0 && keep[i].y == 0 && keep[i].w == 1024 && keep[i].h == 512);
    if (!whole) {
        pass_begin(s_dyn_tl_fbo, 0, 0, 1024, 512, s_dyn_tl_prog, s_hr_tex);
        p_glUniform1i(s_du.tl_hr, 0);
        p_glUniform1i(s_du.tl_s, sold);
        pass_end();
    }
    const uint64_t t2 = mark();

    // A surface made for a scale up to the ceiling serves every level below
    // it: new storage costs more than all the passes of a step together
    // (it is faulted in and zeroed page by page, and freeing the old one
    // unmaps it), and the controllers come back up soon. Only a surface
    // too small, or larger than a lowered ceiling, is made again.
    // PSX_TEST_DYNRES_NO_SURFACE=1 stands for a surface the GPU refuses.
    const char* no_surface = std::getenv("PSX_TEST_DYNRES_NO_SURFACE");
    if (snew <= s_hr_alloc && s_hr_alloc <= s_alloc_scale) {
        hr_clear_depth_stencil(snew);
    } else if ((no_surface && no_surface[0] == '1') || !hr_replace_surface(snew)) {
        if (s_hr_alloc < snew) {
            stats_lock();
            ++s_dyn_stats.refused;
            stats_unlock();
            std::printf("tarnwheel: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n",
                        sold, snew);
            return 0;
        }
        // Shrinking: the larger surface stays, used at the smaller scale.
        hr_clear_depth_stencil(snew);
    } else {
        stats_lock();
        ++s_dyn_stats.hr_reallocs;
        stats_unlock();
    }

    if (!whole) {
        pass_begin(s_hr_fbo, 0, 0, 1024 * snew, 512 * snew, s_dyn_seed_prog, s_dyn_tl_tex);
        p_glUniform1i(s_du.seed_src, 0);
        p_glUniform1i(s_du.seed_s, snew);
        pass_end();
    }
    const uint64_t t3 = mark();

    for (int i = 0; i < kept; ++i) {
        const Rect& r = keep[i];
        rescale_rect(s_scratch_tex, s_hr_fbo, r.x, r.y, r.w, r.h, strip_x[i], strip_y[i], sold, snew);
    }
    const uint64_t t4 = mark();

    int wide_carried = 0;
    if (g_wide_w > 0) {
        int rows[kWideSlots][2];
        for (int i = 0; i < kWideSlots; ++i) {
            wide_rows_shown(i, &rows[i][0], &rows[i][1]);
            if (rows[i][0] >= rows[i][1])
                rows[i][0] = 0, rows[i][1] = 512;
        }
        struct Scales {
            int sold, snew;
        } sc{sold, snew};
        wide_carried = wide_carry_slots(
            sold, snew, s_alloc_scale, rows,
            [](GLuint src, GLuint dst, int x, int y, int w, int h, void* ctx) {
                const Scales& k = *static_cast<const Scales*>(ctx);
                rescale_rect(src, dst, x, y, w, h, x * k.sold, y * k.sold, k.sold, k.snew);
            },
            [](GLuint fbo, const int (*cols)[2], int ncols, int ry0, int ry1, int so, int sn, void*) {
                dyn_rescale_in_place(fbo, g_wide_w, cols, ncols, ry0, ry1, so, sn);
            },
            &sc);
    }
    // The scratch back to the size the raster start gives the surface's
    // scale (kept with the surface, like it).
    const int sa = s_hr_alloc > snew ? s_hr_alloc : snew;
    const int std_w = sa <= 2 ? 1024 * sa : (1024 * sa < 2048 ? 1024 * sa : 2048);
    const int std_h = sa <= 2 ? 512 * sa : (512 * sa < 2048 ? 512 * sa : 2048);
    if (s_scratch_w > std_w || s_scratch_h > std_h)
        (void)scratch_set_size(std_w, std_h);
    const uint64_t t5 = mark();

    s_out_scale = s_hr_scale = snew;
    raster_scale_uniforms();
    s_stencil_valid = 0;
    rect_add(&s_stencil_stale, 0, 0, 1023, 511);
    if (s_mask_check)
        rebuild_mask_stencils();
    pass_backup_forget();
    present_dirty_all();

    const uint64_t t6 = host_sdl_performance_counter();
    stats_lock();
    ++s_dyn_stats.steps;
    s_dyn_stats.wide_reallocs += (uint64_t)wide_carried;
    s_dyn_stats.last_from = sold;
    s_dyn_stats.last_to = snew;
    s_dyn_stats.last_ms = ms_between(t0, t6);
    s_dyn_stats.last_prep_ms = ms_between(t0, t1);
    s_dyn_stats.last_seed_ms = ms_between(t1, t3);
    s_dyn_stats.last_rects_ms = ms_between(t3, t4);
    s_dyn_stats.last_wide_ms = ms_between(t4, t5);
    s_dyn_stats.last_rects = kept;
    stats_unlock();
    if (s_dyn_timing > 0)
        std::printf("tarnwheel: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    sold, snew, ms_between(t0, t6), ms_between(t0, t1), ms_between(t1, t2), ms_between(t2, t3),
                    ms_between(t3, t4), ms_between(t4, t5));
    return 1;
}

void dyn_replay_step(const int* args)
{
    std::memcpy(s_dyn_rth_disp, args + 1, sizeof s_dyn_rth_disp);
    s_dyn_rth_disp_valid = 1;
    (void)dyn_apply(args[0]);
    s_dyn_rth_disp_valid = 0;
}

void dyn_after_present()
{
    if (rth_owns_context() || !s_dyn_pending)
        return;
    const int s = s_dyn_pending;
    s_dyn_pending = 0;
    (void)dyn_apply(s);
}

int dyn_allocated() { return s_alloc_scale != 0; }

void dyn_context_ready()
{
    // The names belonged to the old context.
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_dyn_pending = 0;
    set_alloc_scale(0);
    for (int i = 0; i < kWideSlots; ++i)
        wide_rows_forget(i);
    if (!s_dyn_on || !eligible())
        return;
    if (resources()) {
        set_alloc_scale(s_hr_scale);
        std::printf("tarnwheel: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s_alloc_scale, s_alloc_scale);
    } else {
        std::printf("tarnwheel: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
}

extern "C" {

void gl_renderer_set_dynamic_resolution(int on)
{
    s_dyn_on = on != 0;
    if (!s_ctx || !s_raster_ok)
        return;
    gl_renderer_render_thread_sync("set_dynamic_resolution");
    if (!gl_make_ours_current())
        return;
    if (s_dyn_on && !s_alloc_scale && eligible() && resources())
        set_alloc_scale(s_hr_scale);
    else if (!s_dyn_on && s_alloc_scale)
        s_dyn_pending = s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return s_dyn_on && s_raster_ok ? s_alloc_scale : 0; }

int gl_renderer_fit_wide_aspect(int disp_w, int* num, int* den)
{
    if (!s_raster_ok || s_gl_max_dim <= 0)
        return 0;
    // A step up to the allocation scale must still find room.
    int m = psx_gl_max_wide_width(s_alloc_scale > s_out_scale ? s_alloc_scale : s_out_scale, s_gl_max_dim);
    if (m == 0)
        m = 1;
    return psx_gl_fit_wide_aspect(disp_w, m, num, den);
}

int gl_renderer_internal_scale_live_capable(void)
{
    return s_ctx && s_raster_ok && !s_hiw && !gl_renderer_cpu_auth_dual();
}

int gl_renderer_set_internal_scale_live(int scale)
{
    if (!gl_renderer_internal_scale_live_capable())
        return 0;
    gl_renderer_render_thread_sync("set_internal_scale_live");
    if (!gl_make_ours_current() || pass_running())
        return 0;
    const int want = psx_gl_clamp_full_vram_scale(scale < 1 ? 1 : scale, 32, s_gl_max_dim, s_vram_budget, nullptr);
    if (!resources())
        return 0;
    const int prev = s_alloc_scale;
    set_alloc_scale(want);
    if (!dyn_apply(want) || s_hr_scale != want) {
        set_alloc_scale(prev);
        return 0;
    }
    s_dyn_pending = 0;
    s_req_scale = want;
    return want;
}

int gl_renderer_step_internal_scale_now(int scale)
{
    if (!s_alloc_scale || !s_raster_ok || !s_dyn_on)
        return 0;
    const int s = clampi(scale, 1, s_alloc_scale);
    if (dyn_record_step(s))
        return 1;
    s_dyn_pending = 0;
    return dyn_apply(s) && s_hr_scale == s;
}

int gl_renderer_request_internal_scale(int scale)
{
    if (!s_alloc_scale || !s_raster_ok)
        return 0;
    const int s = clampi(scale, 1, s_alloc_scale);
    if (!dyn_record_step(s))
        s_dyn_pending = s == s_hr_scale ? 0 : s;
    return 1;
}

void gl_renderer_dynres_stats(GlDynresStats* out)
{
    if (!out)
        return;
    stats_lock();
    *out = s_dyn_stats;
    stats_unlock();
    const int owned = rth_owns_context();
    out->level = !s_raster_ok ? 0 : owned ? rth_mirror_scale() : s_hr_scale;
    out->ceiling = gl_renderer_dynamic_resolution_ceiling();
    out->pending = owned ? 0 : s_dyn_pending;
}

void gl_renderer_host_ledger(GlHostLedger* out)
{
    if (!out)
        return;
    stats_lock();
    *out = s_dyn_ledger;
    stats_unlock();
}

void gl_dynres_note_swap(uint64_t ticks)
{
    if (!s_dyn_on)
        return;
    stats_lock();
    s_dyn_ledger.swap_ticks += ticks;
    ++s_dyn_ledger.swaps;
    stats_unlock();
}

}  // extern "C"
