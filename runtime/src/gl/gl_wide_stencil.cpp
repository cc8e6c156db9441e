// Wide-target stencils, clears and feedback copies. Every surface keeps
// the mask bit in its alpha (>= 0.5 set) and mirrors it into stencil bit
// 0 for the mask-check passes. Draws into a wide target that do not check
// the mask let its stencil go stale; the stale part is one rectangle per
// slot, grown by each such draw's bounding box (2 pixels more on the left
// and top, 3 on the right and bottom, for the edge rules and the raster
// programs' shift), and rebuilt from the colour only when a mask-checked
// draw is about to hit the target. With the fast centre the centre of a
// wide stencil may stay stale: presentation overwrites those columns from
// VRAM anyway, so a deferred rebuild does the margins only.
//
// A rebuild copies the colour through the copy scratch, in tiles of at
// most 2048 x 2048 so the scratch stays small, and draws one full-screen
// triangle whose fragments keep only mask-set texels. The scratch grows
// here within the GPU's size limit.
//
// A feedback copy draws a rectangle of another frame buffer's wide target
// into the current one at the output scale, quantised to 5 bits a channel
// the way the VRAM packer does so that repeated feedback does not drift.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl/gl_hiw.h"
#include "gl/gl_hold.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"

namespace {

int s_wst[kWideSlots][4];  // x0, y0, x1, y1
uint64_t s_wst_rebuilds, s_wst_px, s_wst_deferred;
int s_wst_full = -1;
int s_scratch_refused_logged;

const char* const FB_VS =
    "#version 330\n"
    "uniform vec4 u_rect;\nuniform vec2 u_size;\n"
    "void main() {\n"
    "  vec2 p = vec2((gl_VertexID & 1) != 0 ? u_rect.z : u_rect.x, (gl_VertexID & 2) != 0 ? u_rect.w : u_rect.y);\n"
    "  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const FB_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\nuniform float u_dst_scale;\nuniform vec2 u_src_delta;\nuniform vec3 u_mod;\n"
    "uniform int u_raw;\nuniform int u_accurate;\nuniform int u_semimode;\n"
    "uniform float u_src_scale;\nuniform ivec2 u_src_size;\n"
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    "void main() {\n"
    "  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;\n"
    "  vec4 s = texelFetch(u_src, clamp(ivec2(floor(n * u_src_scale)), ivec2(0), u_src_size - 1), 0);\n"
    "  if (s.a < 0.5 && s.rgb == vec3(0.0)) discard;\n"
    "  vec3 k = floor(floor(s.rgb * 255.0 + 0.5) / 8.0);\n"
    "  vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "  if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);\n"
    "  float f = 1.0;\n"
    "  if (u_semimode == 0) { c *= 0.5; f = u_accurate != 0 ? 127.0 / 255.0 : 0.5; }\n"
    "  else if (u_semimode == 3) c *= 0.25;\n"
    "  frag = vec4(c, 1.0);\n"
    "  blend_factor = vec4(f);\n"
    "}\n";

GLuint s_fb_prog;
int s_fb_failed;
GLint u_rect, u_size, u_src, u_dst_scale, u_src_delta, u_mod, u_raw, u_accurate, u_semimode, u_src_scale, u_src_size;

int fb_prog_ready()
{
    if (s_fb_prog)
        return 1;
    if (s_fb_failed)
        return 0;
    char *ov = nullptr, *of = nullptr;
    const char* vs = gl_es_source(GL_VERTEX_SHADER, FB_VS, &ov);
    const char* fs = gl_es_source(GL_FRAGMENT_SHADER, FB_FS, &of);
    s_fb_prog = build_program_ex(vs, fs, 1);
    std::free(ov);
    std::free(of);
    if (!s_fb_prog) {
        s_fb_failed = 1;
        return 0;
    }
    u_rect = p_glGetUniformLocation(s_fb_prog, "u_rect");
    u_size = p_glGetUniformLocation(s_fb_prog, "u_size");
    u_src_scale = p_glGetUniformLocation(s_fb_prog, "u_src_scale");
    u_src_size = p_glGetUniformLocation(s_fb_prog, "u_src_size");
    u_src = p_glGetUniformLocation(s_fb_prog, "u_src");
    u_dst_scale = p_glGetUniformLocation(s_fb_prog, "u_dst_scale");
    u_src_delta = p_glGetUniformLocation(s_fb_prog, "u_src_delta");
    u_mod = p_glGetUniformLocation(s_fb_prog, "u_mod");
    u_raw = p_glGetUniformLocation(s_fb_prog, "u_raw");
    u_accurate = p_glGetUniformLocation(s_fb_prog, "u_accurate");
    u_semimode = p_glGetUniformLocation(s_fb_prog, "u_semimode");
    return 1;
}

// Grows a staging texture to at least w x h within the GPU limit; 1 when
// it is that large afterwards.
int stage_tex_grow(GLuint tex, int* cur_w, int* cur_h, int w, int h, const char* what, int* logged)
{
    if (*cur_w >= w && *cur_h >= h)
        return 1;
    const int nw = std::max(*cur_w, w), nh = std::max(*cur_h, h);
    int allowed = nw > 0 && nh > 0 && (s_gl_max_dim <= 0 || (nw <= s_gl_max_dim && nh <= s_gl_max_dim));
    if (allowed && tex) {
        // Queued draws may still sample the old storage (see scratch_set_size).
        p_glFinish();
        while (p_glGetError() != GL_NO_ERROR) {
        }
        p_glBindTexture(GL_TEXTURE_2D, tex);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (p_glGetError() != GL_NO_ERROR) {
            if (*cur_w > 0 && *cur_h > 0)
                p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *cur_w, *cur_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            while (p_glGetError() != GL_NO_ERROR) {
            }
            allowed = 0;
        }
        p_glBindTexture(GL_TEXTURE_2D, 0);
    } else if (!tex) {
        allowed = 0;
    }
    if (!allowed) {
        if (!*logged) {
            std::printf("tarnwheel: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", what, nw, nh, s_gl_max_dim,
                        *cur_w, *cur_h);
            *logged = 1;
        }
        return 0;
    }
    *cur_w = nw;
    *cur_h = nh;
    return 1;
}

// The stencil of target pixels (x, y, w, h) from the scratch copy of the
// same pixels at the scratch's origin.
void stencil_from_scratch(GLuint fbo, int tw, int th, int x, int y, int w, int h)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glcap_disable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, tw, th);
    glcap_enable(GL_SCISSOR_TEST);
    p_glScissor(x, y, w, h);
    glcap_disable(GL_BLEND);
    glcap_enable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    p_glStencilFunc(GL_ALWAYS, 1, 1);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glUseProgram(s_stencil_prog);
    p_glUniform2i(s_u.stencil_off, x, y);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void stencil_done()
{
    p_glUniform2i(s_u.stencil_off, 0, 0);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A 15-bit colour filled over target pixels, stencil from bit 15.
void wide_fill(GLuint fbo, int x, int y, int w, int h, uint16_t color)
{
    const int S = s_out_scale;
    float r, g, b;
    c5_to_float(color, &r, &g, &b);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, g_wide_w * S, 512 * S);
    glcap_enable(GL_SCISSOR_TEST);
    p_glScissor(x, y, w, h);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glClearColor(r, g, b, (color & 0x8000) ? 1.0f : 0.0f);
    p_glStencilMask(0xFF);
    p_glClearStencil((color & 0x8000) ? 1 : 0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

int scratch_ensure(int w, int h)
{
    return stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                          &s_scratch_refused_logged);
}

int wst_full_mode()
{
    if (s_wst_full < 0) {
        const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        s_wst_full = v && v[0] == '1';
    }
    return s_wst_full;
}

void wst_add(int i, int x0, int y0, int x1, int y1)
{
    if (i < 0 || i >= kWideSlots)
        return;
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, g_wide_w), y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1)
        return;
    int* r = s_wst[i];
    if (r[0] >= r[2] || r[1] >= r[3]) {
        r[0] = x0, r[1] = y0, r[2] = x1, r[3] = y1;
        return;
    }
    r[0] = std::min(r[0], x0), r[1] = std::min(r[1], y0);
    r[2] = std::max(r[2], x1), r[3] = std::max(r[3], y1);
}

void wst_clear(int i)
{
    if (i >= 0 && i < kWideSlots)
        s_wst[i][0] = s_wst[i][1] = s_wst[i][2] = s_wst[i][3] = 0;
}

void wst_all(int i) { wst_add(i, 0, 0, g_wide_w, 512); }

void wst_get(int i, int out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = (i >= 0 && i < kWideSlots) ? s_wst[i][k] : 0;
}

uint64_t wst_rebuilds() { return s_wst_rebuilds; }
uint64_t wst_pixels() { return s_wst_px; }
uint64_t wst_deferred() { return s_wst_deferred; }

void wst_note_draw(GLuint fbo, const float* v, int n, int stride, int dx, float scale, float centre, int check)
{
    const int i = wide_index(fbo);
    if (check || n < 1 || i < 0)
        return;
    float xmin = v[0], xmax = v[0], ymin = v[1], ymax = v[1];
    for (int k = 1; k < n; ++k) {
        const float x = v[(size_t)k * stride], y = v[(size_t)k * stride + 1];
        xmin = std::min(xmin, x), xmax = std::max(xmax, x);
        ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    if (scale != 1.0f) {
        auto stretch = [&](float x) {
            if (scale > 0.0f)
                return (x - centre) * scale + centre;
            const float s = -scale, half = ((float)g_wide_w / 2.0f) / s, l = centre - half, r = centre + half;
            if (x < l)
                return l + (x - l) * s;
            if (x > r)
                return r + (x - r) * s;
            return x;
        };
        xmin = stretch(xmin), xmax = stretch(xmax);
    }
    wst_add(i, dx + (int)std::floor(xmin) - 2, (int)std::floor(ymin) - 2, dx + (int)std::ceil(xmax) + 3,
            (int)std::ceil(ymax) + 3);
}

void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h)
{
    if (x < 0)
        w += x, x = 0;
    if (y < 0)
        h += y, y = 0;
    w = std::min(w, tw - x), h = std::min(h, th - y);
    if (w <= 0 || h <= 0)
        return;
    const int T = 2048;
    if (!scratch_ensure(std::min(w, T), std::min(h, T)))
        return;
    for (int ty = y; ty < y + h; ty += T)
        for (int tx = x; tx < x + w; tx += T)
            stencil_from_scratch(fbo, tw, th, tx, ty, std::min(T, x + w - tx), std::min(T, y + h - ty));
    stencil_done();
}

void wst_rebuild_rect(int i, int x0, int x1, int y0, int y1)
{
    if (x0 >= x1 || y0 >= y1)
        return;
    const int S = s_out_scale;
    rebuild_target_stencil_tiled(wide_slot(i).fbo, g_wide_w * S, 512 * S, x0 * S, y0 * S, (x1 - x0) * S,
                                 (y1 - y0) * S);
    ++s_wst_rebuilds;
    s_wst_px += (uint64_t)(x1 - x0) * (uint64_t)(y1 - y0);
}

void wst_rebuild(int i, int defer)
{
    if (i < 0 || i >= kWideSlots)
        return;
    int* r = s_wst[i];
    if (r[0] >= r[2] || r[1] >= r[3])
        return;
    const int m = g_wide_off, W = g_wide_w;
    if (defer && m > 0 && m < W - m) {
        wst_rebuild_rect(i, r[0], std::min(r[2], m), r[1], r[3]);
        wst_rebuild_rect(i, std::max(W - m, r[0]), r[2], r[1], r[3]);
        const int c0 = std::max(r[0], m), c1 = std::min(r[2], W - m);
        if (c0 < c1) {
            r[0] = c0, r[2] = c1;
            ++s_wst_deferred;
            return;
        }
    } else {
        wst_rebuild_rect(i, r[0], r[2], r[1], r[3]);
    }
    wst_clear(i);
}

void wide_stencil_ready()
{
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || wst_full_mode())
        return;
    const int i = wide_index(g_wide_cur);
    if (i < 0 || s_wst[i][0] >= s_wst[i][2] || s_wst[i][1] >= s_wst[i][3])
        return;
    if (wide_fast_center_valid() && !g_wide_view_enabled)
        return;
    hiw_flush_queue();
    wst_rebuild(i, 0);
}

void wide_rebuild_mask_stencils()
{
    hiw_flush_queue();
    const int full = wst_full_mode();
    const int defer = wide_center_is_canonical() && !full;
    for (int i = 0; i < kWideSlots; ++i) {
        if (!wide_slot(i).fbo)
            continue;
        if (full)
            wst_all(i);
        wst_rebuild(i, defer);
    }
}

void wide_rebuild_mask_stencils_whole()
{
    hiw_flush_queue();
    const int S = s_out_scale;
    for (int i = 0; i < kWideSlots; ++i) {
        if (wide_slot(i).fbo)
            rebuild_target_stencil_tiled(wide_slot(i).fbo, g_wide_w * S, 512 * S, 0, 0, g_wide_w * S, 512 * S);
        wst_clear(i);
    }
}

void wide_stencil_release(int with_gl)
{
    if (with_gl && s_fb_prog && p_glDeleteProgram)
        p_glDeleteProgram(s_fb_prog);
    s_fb_prog = 0;
    s_fb_failed = 0;
    for (int i = 0; i < kWideSlots; ++i)
        wst_clear(i);
}

namespace {

// A clear's elapsed time goes to the frame's wide work once it has a
// surface (also when its rows are empty).
struct ClearTimer {
    double t0 = cw_ms();
    int counted = 0;
    ~ClearTimer()
    {
        if (counted)
            wide_cost_add(cw_ms() - t0, 1);
    }
};

}  // namespace

void glb_wide_clear(int base_x, int y, int h, uint16_t color)
{
    hold_guard(0, 0, 1023, 511);
    if (!s_raster_ok || s_ws_ablate == 1 || !gl_make_ours_current())
        return;
    ClearTimer timer;
    flush_tex_batch_impl();
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base_x);
    if (!fbo)
        return;
    timer.counted = 1;
    const int S = s_out_scale;
    const int r0 = std::max(y * S, 0), r1 = std::min((y + h) * S, 512 * S);
    if (r1 <= r0)
        return;
    wide_rows_changed(y, y + h);
    wide_fill(fbo, 0, r0, g_wide_w * S, r1 - r0, color);
}

void glb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides)
{
    hold_guard(0, 0, 1023, 511);
    if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off < 1 || !gl_make_ours_current())
        return;
    ClearTimer timer;
    flush_batches(75);
    const GLuint fbo = wide_fbo_for(base_x);
    if (!fbo)
        return;
    timer.counted = 1;
    const int S = s_out_scale, margin = g_wide_off * S, W = g_wide_w * S;
    const int r0 = std::max(y * S, 0), r1 = std::min((y + h) * S, 512 * S);
    if (r1 <= r0 || 2 * margin >= W)
        return;
    wide_rows_changed(y, y + h);
    if (sides & 1)
        wide_fill(fbo, 0, r0, margin, r1 - r0, color);
    if (sides & 2)
        wide_fill(fbo, W - margin, r0, margin, r1 - r0, color);
}

void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi)
{
    hold_guard(0, 0, 1023, 511);
    if (!s_raster_ok || !g_wide_cur || w <= 0 || h <= 0 || g_wide_w <= 0 || !gl_make_ours_current())
        return;
    flush_batches(76);
    const int si = wide_index_existing(src_base);
    if (si < 0 || wide_slot(si).fbo == g_wide_cur || !fb_prog_ready())
        return;
    const int S = s_out_scale, dx = wide_dx();
    wide_rows_changed(dst_y, dst_y + h);
    p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    p_glViewport(0, 0, g_wide_w * S, 512 * S);
    wide_band_scissor_x(g_wide_view_pad_left, g_wide_w - g_wide_view_pad_left - g_wide_view_pad_right);
    glcap_disable(GL_STENCIL_TEST);
    const int x = dst_x + dx, y = dst_y;
    const int scol = src_x + g_wide_off + g_wide_view_shift - src_base, srow = src_y;
    p_glUseProgram(s_fb_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, wide_slot(si).tex);
    p_glUniform1i(u_src, 0);
    p_glUniform4f(u_rect, (float)x, (float)y, (float)(x + w), (float)(y + h));
    p_glUniform2f(u_size, (float)g_wide_w, 512.0f);
    p_glUniform1f(u_dst_scale, (float)S);
    // The source is drawn at its own scale, in a corner of its storage.
    const int ss = wide_slot(si).us;
    p_glUniform1f(u_src_scale, (float)ss);
    p_glUniform2i(u_src_size, g_wide_w * ss, 512 * ss);
    p_glUniform2f(u_src_delta, (float)(scol - x), (float)(srow - y));
    p_glUniform3f(u_mod, (float)r, (float)g, (float)b);
    p_glUniform1i(u_raw, raw != 0);
    p_glUniform1i(u_accurate, s_accurate_blend);
    p_glUniform1i(u_semimode, semi < 0 ? -1 : semi & 3);
    if (semi < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(semi);
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    glcap_disable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    wst_add(wide_index(g_wide_cur), x, y, x + w, y + h);
}
