// Wide targets. Native-wide drawing puts the picture beyond a displayed
// frame buffer's edges, where VRAM holds other data, so each displayed
// frame buffer (known by its VRAM column base_x) gets a surface of W
// native columns x 512 rows at the output scale; VRAM column x lands on
// wide column x + dx, dx = margin + view shift - base_x, rows unchanged.
//
// Every batch drawn into the VRAM surface while a target is current is
// drawn a second time into the target with the same program, vertices and
// GL state: the programs' x offset dx and half width W / 2 put native x on
// (x + dx) * S of the W * S wide viewport (the rounding stays far below the
// rasteriser's sub-pixel step, so edges snap where they do in VRAM), and
// the fragment programs get -dx * S as their fragment origin, so the exact
// walks, colour planes and dither see VRAM-surface pixels. The copy
// is cut only to the draw area's rows and the view's pads, not to the
// draw area's columns: that is how the margins fill.
//
// A batch the geometry layer classes as backdrop is stretched about the
// frame buffer's centre to the wide width (the programs scale x before the
// translation). While the fast centre refreshes the centre columns from
// VRAM, an unstretched batch that stays inside them is not drawn a second
// time: its copy would be overwritten, and no later draw outside the
// centre reads those pixels.
//
// Four slots at most, never evicted; a change of W frees them all. With
// the fast centre (the default), the centre columns are copied from VRAM
// before a target is presented or read, so they always show VRAM. The
// high-resolution window keeps VRAM at 1x: the wide target, at the output
// scale, is drawn from the batches as built at that scale (the tiles'
// copies), and its centre comes from the tiles.
//
// Mirrored batches wait in the wide replay (PSX_GL_WIDE_QUEUE=0 draws them
// at once) and are drawn after the batches at the next queue flush, so the
// framebuffer does not switch to the wide target and back for each one.
#include "gl/gl_wide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_scene.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide_debug.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "host_sdl.h"

int g_wide_w, g_wide_off;
int g_wide_view_enabled, g_wide_view_shift, g_wide_view_pad_left, g_wide_view_pad_right;
GLuint g_wide_cur;
int g_wide_cur_base;
int s_ws_ablate;

int g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh = 24, g_ws_bd_phase_mode = 1;
int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

namespace {

uint64_t s_wide_triangle_recovery_count;
// This frame's stretch record: mirror passes stretched, gated primitives.
int s_bdg_applied, s_bdg_prims;

// Per slot, the rows presents have shown (empty while y0 >= y1).
int s_rows_y0[kWideSlots], s_rows_y1[kWideSlots];
WideSlot s_slot[kWideSlots] = {{0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}, {0, 0, 0, -1, 0}};
int s_wide_fast = 1;
int s_wide_suppress;  // a full-width rectangle is being drawn into VRAM
int s_wide_refused_logged, s_wide_full_logged;
int s_wide_alloc_scale;
// The frame's wide work for the performance sample: milliseconds in
// configure, target and clear operations, and their counts.
double s_cw_wide_ms;
uint64_t s_cw_wide_cfgs, s_cw_wide_sets, s_cw_wide_clears, s_cw_fbo_creates;
// The split-screen half width taken at each configuration, and the
// geometry layer's queries as recorded for the render thread.
int s_direct_split_width;
int s_rths_vp_w, s_rths_split_width;

int ctx_split_width() { return s_direct_split_width; }
int ctx_vp_width() { return rth_replaying() ? s_rths_vp_w : gpu_ws_netplay_local_viewport_width(); }

// Mapping uniforms of the two raster programs, looked up again when a
// restarted raster built new programs.
struct MapUniforms {
    GLuint prog;
    GLint origin, xoff, xhalf, xscale, xcenter, fxscale, fxcenter, shift, hrscale;
};
MapUniforms s_map_geo, s_map_tex;

const MapUniforms& map_uniforms(int textured)
{
    MapUniforms& m = textured ? s_map_tex : s_map_geo;
    const GLuint prog = textured ? s_tex_prog : s_geo_prog;
    if (m.prog != prog) {
        m.prog = prog;
        m.origin = p_glGetUniformLocation(prog, "u_frag_origin");
        m.xoff = p_glGetUniformLocation(prog, "u_xoff");
        m.xhalf = p_glGetUniformLocation(prog, "u_xhalf");
        m.xscale = p_glGetUniformLocation(prog, "u_xscale");
        m.xcenter = p_glGetUniformLocation(prog, "u_xcenter");
        m.fxscale = p_glGetUniformLocation(prog, "u_fxscale");
        m.fxcenter = p_glGetUniformLocation(prog, "u_fxcenter");
        m.shift = p_glGetUniformLocation(prog, "u_shift");
        m.hrscale = p_glGetUniformLocation(prog, "u_hrscale");
    }
    return m;
}

// With the window on, VRAM is drawn at 1x and the wide target at the
// output scale: the programs' pixel shift and scale follow the target.
void map_scale(const MapUniforms& m, int wide)
{
    if (!s_hiw)
        return;
    p_glUniform1f(m.shift, wide ? s_shift_hi : s_shift_hr);
    p_glUniform1f(m.hrscale, (float)(wide ? s_out_scale : s_hr_scale));
}

void slot_delete(WideSlot& s)
{
    if (s.fbo)
        p_glDeleteFramebuffers(1, &s.fbo);
    if (s.tex)
        p_glDeleteTextures(1, &s.tex);
    if (s.rb)
        p_glDeleteRenderbuffers(1, &s.rb);
    s.fbo = s.tex = s.rb = 0;
    s.base = -1;
    s.as = s.us = 0;
}

int slot_alloc(WideSlot& s, int w, int h)
{
    while (p_glGetError() != GL_NO_ERROR) {
    }
    p_glGenTextures(1, &s.tex);
    p_glBindTexture(GL_TEXTURE_2D, s.tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenRenderbuffers(1, &s.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    p_glGenFramebuffers(1, &s.fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
    int ok = p_glGetError() == GL_NO_ERROR && p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    ++s_cw_fbo_creates;
    if (ok) {
        glcap_disable(GL_SCISSOR_TEST);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        p_glStencilMask(0xFF);
        p_glDepthMask(GL_TRUE);
        p_glClearColor(0, 0, 0, 0);
        p_glClearStencil(0);
        p_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        ok = p_glGetError() == GL_NO_ERROR;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok)
        slot_delete(s);
    return ok;
}

}  // namespace

// The centre of a target from VRAM: columns [base_x, base_x + n) onto
// wide columns [margin, margin + n), rows [r0, r1), colour only.
void wide_blit_center(GLuint fbo, int base_x, int r0, int r1)
{
    const int n = g_wide_w - 2 * g_wide_off;
    if (!wide_center_is_canonical() || n < 1)
        return;
    const int i = wide_index(fbo);
    if (i >= 0)
        wst_add(i, g_wide_off, r0, g_wide_off + n, r1);
    const int S = s_out_scale;
    const int x0 = std::max(base_x, 0), x1 = std::min(base_x + n, 1024);
    if (x0 >= x1)
        return;
    const int wx = g_wide_off + (x0 - base_x);
    glcap_disable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    if (s_hiw) {
        // The 1x surface first, then whatever the tiles hold at S.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(x0, r0, x1, r1, wx * S, r0 * S, (wx + x1 - x0) * S, r1 * S, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
        for (int t = 0; t < hiw_tile_count(); ++t) {
            const HiwTile* tile = hiw_tile(t);
            const int a = std::max(x0, tile->x0), b = std::min(x1, tile->x1);
            if (a >= b)
                continue;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tile->fbo);
            const int d = g_wide_off + (a - base_x);
            p_glBlitFramebuffer((a - tile->x0) * S, r0 * S, (b - tile->x0) * S, r1 * S, d * S, r0 * S,
                                (d + b - a) * S, r1 * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    } else {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBlitFramebuffer(x0 * S, r0 * S, x1 * S, r1 * S, wx * S, r0 * S, (wx + x1 - x0) * S, r1 * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

namespace {


// Reads rows [y0, y0 + rows) (target pixels) of a slot as 32-bit BGRA.
int read_rows(GLuint fbo, int y0, int w, int rows, uint32_t* out, int pitch_px)
{
    p_glFinish();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, pitch_px);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glReadPixels(0, y0, w, rows, s_gl_es ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE, out);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_gl_es)
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < w; ++i) {
                uint32_t& p = out[(size_t)r * pitch_px + i];
                p = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
            }
    return gl_check_errors("wide read");
}

}  // namespace

const WideSlot& wide_slot(int i) { return s_slot[i & 3]; }

int wide_index(GLuint fbo)
{
    if (!fbo)
        return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_slot[i].fbo == fbo)
            return i;
    return -1;
}

int wide_index_existing(int base_x)
{
    for (int i = 0; i < kWideSlots; ++i)
        if (s_slot[i].fbo && s_slot[i].base == base_x)
            return i;
    return -1;
}

void wide_note_alloc_scale(int scale) { s_wide_alloc_scale = scale; }

GLuint wide_fbo_for(int base_x)
{
    if (g_wide_w <= 0)
        return 0;
    const int S = s_out_scale < 1 ? 1 : s_out_scale;
    const int have = wide_index_existing(base_x);
    if (have >= 0) {
        if (s_slot[have].us == S)
            return s_slot[have].fbo;
        // Allocated before a scale change: its pixels are at the old scale.
        hiw_flush_queue();
        if (g_wide_cur == s_slot[have].fbo)
            g_wide_cur = 0;
        slot_delete(s_slot[have]);
        wst_clear(have);
    }
    const int A = s_wide_alloc_scale > S ? s_wide_alloc_scale : S;
    const long long ww = (long long)g_wide_w * A, wh = 512LL * A;
    if (s_gl_max_dim > 0 && (ww > s_gl_max_dim || wh > s_gl_max_dim)) {
        if (!s_wide_refused_logged) {
            std::printf("tarnwheel: GL native-wide surface %lldx%lld at %dx exceeds the GPU limit %d; presenting "
                        "4:3\n",
                        ww, wh, A, s_gl_max_dim);
            s_wide_refused_logged = 1;
        }
        return 0;
    }
    int i = 0;
    while (i < kWideSlots && s_slot[i].fbo)
        ++i;
    if (i == kWideSlots) {
        if (!s_wide_full_logged) {
            std::printf("tarnwheel: GL native-wide surface for frame buffer %d refused: all %d slots are taken; "
                        "presenting 4:3\n",
                        base_x, kWideSlots);
            s_wide_full_logged = 1;
        }
        return 0;
    }
    if (!slot_alloc(s_slot[i], (int)ww, (int)wh)) {
        if (!s_wide_full_logged) {
            std::printf("tarnwheel: GL native-wide surface %lldx%lld failed to allocate; presenting 4:3\n", ww, wh);
            s_wide_full_logged = 1;
        }
        return 0;
    }
    s_slot[i].as = s_slot[i].us = S;
    s_slot[i].base = base_x;
    wst_clear(i);
    wide_rows_forget(i);
    return s_slot[i].fbo;
}

int wide_carry_slots(int sold, int snew, int ceiling, const int (*rows)[2], WideCarryFn carry,
                     WideInPlaceFn in_place, void* ctx)
{
    if (g_wide_w <= 0)
        return 0;
    // With the centre rebuilt from VRAM at every present only the margins
    // hold anything of their own.
    const int centre = g_wide_w - 2 * g_wide_off;
    int cols[2][2] = {{0, g_wide_w}, {0, 0}};
    int ncols = 1;
    if (wide_center_is_canonical() && centre > 0 && g_wide_off > 0) {
        cols[0][1] = g_wide_off;
        cols[1][0] = g_wide_off + centre, cols[1][1] = g_wide_w;
        ncols = 2;
    }
    // PSX_TEST_DYNRES_NO_SURFACE=1 stands for storage the GPU refuses.
    const char* no_surface = std::getenv("PSX_TEST_DYNRES_NO_SURFACE");
    const bool refused = no_surface && no_surface[0] == '1';
    int carried = 0;
    for (int i = 0; i < kWideSlots; ++i) {
        WideSlot& old = s_slot[i];
        if (!old.fbo || old.us != sold)
            continue;
        const int ry0 = rows[i][0], ry1 = rows[i][1];
        // New storage costs more than the passes (about 20 ms for a 428
        // column slot at 4x): storage made for a level up to the ceiling
        // serves every level below it.
        if (snew <= old.as && old.as <= ceiling) {
            in_place(old.fbo, cols, ncols, ry0, ry1, sold, snew, ctx);
            old.us = snew;
            wst_all(i);
            continue;
        }
        WideSlot n{0, 0, 0, old.base, 0, 0};
        if (!refused && slot_alloc(n, g_wide_w * snew, 512 * snew)) {
            for (int c = 0; c < ncols; ++c)
                if (ry1 > ry0)
                    carry(old.tex, n.fbo, cols[c][0], ry0, cols[c][1] - cols[c][0], ry1 - ry0, ctx);
            if (g_wide_cur == old.fbo)
                g_wide_cur = n.fbo;
            const int base = old.base;
            slot_delete(old);
            old = n;
            old.base = base;
            old.as = old.us = snew;
            ++carried;
        } else if (old.as >= snew) {
            // Too large for a lowered ceiling, but it holds the new scale.
            in_place(old.fbo, cols, ncols, ry0, ry1, sold, snew, ctx);
            old.us = snew;
        } else {
            // Rebuilt at the new scale when next needed.
            if (g_wide_cur == old.fbo)
                g_wide_cur = 0;
            slot_delete(old);
        }
        wst_all(i);
    }
    return carried;
}

void wide_rows_note(int i, int y0, int y1)
{
    if (i < 0 || i >= kWideSlots || y0 >= y1)
        return;
    if (s_rows_y0[i] >= s_rows_y1[i]) {
        s_rows_y0[i] = y0, s_rows_y1[i] = y1;
        return;
    }
    if (y0 < s_rows_y0[i])
        s_rows_y0[i] = y0;
    if (y1 > s_rows_y1[i])
        s_rows_y1[i] = y1;
}

void wide_rows_shown(int i, int* y0, int* y1)
{
    const int ok = i >= 0 && i < kWideSlots;
    *y0 = ok ? s_rows_y0[i] : 0;
    *y1 = ok ? s_rows_y1[i] : 0;
}

void wide_rows_forget(int i)
{
    if (i >= 0 && i < kWideSlots)
        s_rows_y0[i] = s_rows_y1[i] = 0;
}

void wide_free_all()
{
    if (s_ctx)
        hiw_flush_queue();
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_ctx)
            slot_delete(s_slot[i]);
        s_slot[i] = WideSlot{0, 0, 0, -1, 0};
        wst_clear(i);
        wide_rows_forget(i);
    }
    g_wide_cur = 0;
    // Without a context nothing was drawn: what waited named these slots.
    wide_queue_drop();
}

void wide_set_recorded_context(int vp_w, int split_w)
{
    s_rths_vp_w = vp_w;
    s_rths_split_width = split_w;
}

// Two native views side by side, each widened into its own half of the
// target: the half being drawn is the one the draw area is.
int wide_split_layout(NativeWideSplit* out)
{
    const int half = ctx_split_width();
    return half > 0 && native_wide_split(half, g_wide_w, g_wide_cur_base, s_area_x1, s_area_x2, out);
}

int wide_dx()
{
    NativeWideSplit sp;
    if (wide_split_layout(&sp))
        return sp.shift + g_wide_view_shift;
    return g_wide_off + g_wide_view_shift - g_wide_cur_base;
}

// A backdrop that may be stretched over the centre keeps the centre drawn,
// as do a local viewport and the split layout, whose centres are not the
// frame buffer's columns.
int wide_fast_center_valid()
{
    return s_wide_fast && ctx_vp_width() <= 0 && ctx_split_width() <= 0 &&
           !(rth_replaying() ? rth_bg_full() : gpu_ws_background_requires_full_composite());
}
int wide_center_is_canonical() { return wide_fast_center_valid() && !g_wide_view_enabled; }

void wide_band_rows(int* sy, int* sh)
{
    int top = std::max(s_area_y1, 0);
    int h = s_area_y2 - top + 1;
    if (top + h > 512)
        h = 512 - top;
    *sy = top;
    *sh = std::max(h, 0);
}

namespace {

// Columns [x, x + w) by the band rows, in target pixels.
void wide_band_rect(int x, int w, int r[4])
{
    const int S = s_out_scale;
    int sy, sh;
    wide_band_rows(&sy, &sh);
    NativeWideSplit sp;
    if (wide_split_layout(&sp)) {
        const int x1 = std::min(x + w, sp.clip_right + 1);
        x = std::max(x, sp.clip_left);
        w = x1 - x;
    }
    r[0] = x * S, r[1] = sy * S, r[2] = std::max(w, 0) * S, r[3] = sh * S;
}

}  // namespace

void wide_rows_changed(int y0, int y1)
{
    y0 = std::max(y0, 0), y1 = std::min(y1, 512);
    if (y0 < y1)
        present_dirty_mark(0, y0, 1023, y1 - 1);
}

void wide_band_scissor_x(int x, int w)
{
    int r[4];
    wide_band_rect(x, w, r);
    glcap_enable(GL_SCISSOR_TEST);
    p_glScissor(r[0], r[1], r[2], r[3]);
}

// A batch whose x range lies inside the frame buffer's columns, while the
// centre is refreshed from VRAM: its mirror would be overwritten there.
int mirror_batch_center_only(const float* v, int n, int stride)
{
    const int fb_w = g_wide_w - 2 * g_wide_off;
    if (!wide_center_is_canonical() || fb_w <= 0 || n < 1)
        return 0;
    float lo = v[0], hi = v[0];
    for (int k = 1; k < n; ++k) {
        const float x = v[(size_t)k * stride];
        lo = std::min(lo, x), hi = std::max(hi, x);
    }
    return std::floor(lo) >= g_wide_cur_base && std::ceil(hi) < g_wide_cur_base + fb_w;
}

namespace {

std::vector<float> s_mirror_pack;

// The same test primitive by primitive (prim vertices each): those inside
// the refreshed centre are left out of the mirror, so a batch that only
// partly reaches the margins is not drawn over the whole centre again.
// Returns the vertices to mirror; when some were left out, the rest are
// packed in order into s_mirror_pack and *out points there.
int mirror_pack_outside(const float* v, int n, int stride, int prim, const float** out)
{
    *out = v;
    const int fb_w = g_wide_w - 2 * g_wide_off;
    if (!wide_center_is_canonical() || fb_w <= 0 || prim < 1 || n % prim)
        return n;
    const int lo_ok = g_wide_cur_base, hi_ok = g_wide_cur_base + fb_w;
    const size_t pfloats = (size_t)prim * stride;
    int kept = 0, packed = 0;
    for (int p = 0; p < n; p += prim) {
        const float* q = v + (size_t)p * stride;
        float lo = q[0], hi = q[0];
        for (int k = 1; k < prim; ++k) {
            const float x = q[(size_t)k * stride];
            lo = std::min(lo, x), hi = std::max(hi, x);
        }
        if (std::floor(lo) >= lo_ok && std::ceil(hi) < hi_ok) {
            if (!packed) {
                packed = 1;
                if (s_mirror_pack.size() < (size_t)n * stride)
                    s_mirror_pack.resize((size_t)n * stride);
                std::copy(v, q, s_mirror_pack.data());
            }
            continue;
        }
        if (packed)
            std::copy(q, q + pfloats, s_mirror_pack.data() + (size_t)kept * stride);
        kept += prim;
    }
    if (packed)
        *out = s_mirror_pack.data();
    return kept;
}

}  // namespace

int bd_prim_gate(int textured, int line)
{
    if (g_wide_w <= 0 || (!textured && line))
        return 0;
    // Replayed: the flat-backdrop switch as the stream had it at this record.
    if (rth_replaying()) {
        if (!s_rthx_prim)
            return 0;
        return !textured && rth_flat_backdrop() ? 1 : s_rthx_backdrop;
    }
    if (!textured && gpu_ws_nw_flat_backdrop_enabled())
        return 1;
    const int c = psx_ws_prim_in_backdrop() & 3;
    if (c)
        ++s_bdg_prims;
    return c;
}

int wide_bd_scale(int gate, float* scale, float* center)
{
    *scale = 1.0f;
    *center = 0.0f;
    int n = g_wide_w - 2 * g_wide_off, t = g_wide_w, base = g_wide_cur_base;
    if (!gate || !g_ws_bd_stretch_on || g_wide_w <= 0)
        return 0;
    NativeWideSplit sp;
    if (wide_split_layout(&sp))
        n = sp.source_width, t = sp.target_width, base = sp.source_x;
    if (n <= 0)
        return 0;
    float sc = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)t / (float)n;
    if (gate == 2)
        sc = -(g_ws_tex_edge_pct > 0 ? (float)g_ws_tex_edge_pct / 100.0f : sc);
    *scale = sc;
    *center = (float)base + (float)(n / 2);
    return sc != 1.0f;
}

void wide_bd_frame_snapshot()
{
    g_bdg_applied = s_bdg_applied;
    g_bdg_prims = s_bdg_prims;
    g_bdg_cur = g_wide_cur != 0;
    g_bdg_base = g_wide_cur_base;
    g_bdg_w = g_wide_w;
    g_bdg_off = g_wide_off;
    s_bdg_applied = s_bdg_prims = 0;
}

namespace {

// The wide replay: a mirrored batch waits, with what its draw needs, and
// is drawn at the end of the next queue flush, one framebuffer binding per
// run of commands for the same target, instead of switching between the
// VRAM surface and the wide target for every batch. Everything that
// changes what a waiting batch samples or draws over flushes the queue
// first, as it does for the window tiles.
struct WideCmd {
    int textured, semi, blends, mask, check;
    GLuint fbo, tex, palette, hd;
    int dx;
    float scale, centre;
    int sc[4];  // scissor, target pixels
    size_t vfirst;
    int vcount;
    int depth, b3d;  // depth mode and bloom class of the batch
};

std::vector<WideCmd> s_wq;
std::vector<float> s_wq_v;
int s_wide_queue = -1;  // PSX_GL_WIDE_QUEUE, read once per context
int s_wq_grow_logged;

int wide_queue_on()
{
    if (s_wide_queue < 0) {
        const char* e = std::getenv("PSX_GL_WIDE_QUEUE");
        s_wide_queue = !(e && e[0] == '0');
    }
    return s_wide_queue;
}

int wide_queue_live() { return wide_queue_on() && !s_hiw && g_wide_cur && s_ws_ablate == 0; }

int wide_enqueue(int textured, const float* v, int n, int stride, int dx, float scale, float centre,
                 const WideBatchState& st)
{
    const size_t before = s_wq_v.size();
    try {
        WideCmd c{};
        c.textured = textured;
        c.semi = st.semi, c.blends = st.blends, c.mask = st.mask, c.check = s_mask_check;
        c.fbo = g_wide_cur, c.tex = st.tex, c.palette = st.palette, c.hd = st.hd;
        c.dx = dx, c.scale = scale, c.centre = centre;
        wide_band_rect(g_wide_view_pad_left, g_wide_w - g_wide_view_pad_left - g_wide_view_pad_right, c.sc);
        c.vfirst = before;
        c.vcount = n;
        c.depth = st.depth;
        c.b3d = st.b3d;
        s_wq_v.insert(s_wq_v.end(), v, v + (size_t)n * stride);
        s_wq.push_back(c);
        return 1;
    } catch (const std::bad_alloc&) {
        s_wq_v.resize(before);
        return 0;
    }
}

void map_set(const MapUniforms& m, int dx, float half, int origin, float scale, float centre)
{
    p_glUniform1f(m.xoff, (float)dx);
    p_glUniform1f(m.xhalf, half);
    p_glUniform2i(m.origin, origin, 0);
    p_glUniform1f(m.xscale, scale);
    p_glUniform1f(m.xcenter, centre);
    p_glUniform1f(m.fxscale, scale);
    p_glUniform1f(m.fxcenter, centre);
}

}  // namespace

int wide_queue_pending() { return !s_wq.empty(); }

void wide_queue_drop()
{
    s_wq.clear();
    s_wq_v.clear();
}

void wide_queue_replay()
{
    if (s_wq.empty())
        return;
    gl_perf_mirror_begin();
    const int S = s_out_scale;
    GLuint bound = 0;
    int prog = -1, used[2] = {0, 0};
    for (const WideCmd& c : s_wq) {
        if (c.fbo != bound) {
            bound = c.fbo;
            p_glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
            p_glViewport(0, 0, g_wide_w * S, 512 * S);
            glcap_enable(GL_SCISSOR_TEST);
        }
        p_glScissor(c.sc[0], c.sc[1], c.sc[2], c.sc[3]);
        if (prog != c.textured) {
            prog = c.textured;
            used[prog] = 1;
            p_glUseProgram(prog ? s_tex_prog : s_geo_prog);
            p_glBindVertexArray(prog ? s_tex_vao : s_geo_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, prog ? s_tex_vbo : s_geo_vbo);
        }
        map_set(map_uniforms(prog), c.dx, (float)g_wide_w / 2.0f, -c.dx * S, c.scale, c.centre);
        map_scale(map_uniforms(prog), 1);
        const float* v = s_wq_v.data() + c.vfirst;
        if (c.textured) {
            p_glActiveTexture(GL_TEXTURE0);
            p_glBindTexture(GL_TEXTURE_2D, c.tex);
            p_glActiveTexture(GL_TEXTURE1);
            p_glBindTexture(GL_TEXTURE_2D, c.palette);
            p_glActiveTexture(GL_TEXTURE2);
            p_glBindTexture(GL_TEXTURE_2D, c.hd);
            p_glActiveTexture(GL_TEXTURE0);
            p_glUniform1i(s_u.tex_maskset, c.mask);
            p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)c.vcount * kTexFloats * 4, v, GL_STREAM_DRAW);
            depth_apply_ex(c.depth, 1, c.vcount);
            tex_draw_passes_ex(c.vcount, c.semi, c.mask, c.check, 0);
            bcls_draw_passes(1, GL_TRIANGLES, c.vcount, c.b3d);
            depth_restore_ex(c.depth, 1, c.vcount);
        } else {
            flat_batch_state(c.semi, c.blends, c.mask, c.check);
            p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)c.vcount * kGeoFloats * 4, v, GL_STREAM_DRAW);
            depth_apply_ex(c.depth, 0, c.vcount);
            if (c.depth == 2) {
                depth_clear_draw();
            } else {
                p_glDrawArrays(GL_TRIANGLES, 0, c.vcount);
                bcls_draw_passes(0, GL_TRIANGLES, c.vcount, c.b3d);
            }
            depth_restore_ex(c.depth, 0, c.vcount);
        }
    }
    for (int t = 0; t < 2; ++t)
        if (used[t]) {
            p_glUseProgram(t ? s_tex_prog : s_geo_prog);
            map_set(map_uniforms(t), 0, 512.0f, 0, 1.0f, 0.0f);
            map_scale(map_uniforms(t), 0);
        }
    gl_perf_mirror_end();
    s_wq.clear();
    s_wq_v.clear();
}

int wide_mirror_begin(int textured, const float* v, int n, int stride, int gate, int prim,
                      const WideBatchState& st)
{
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1 || n < 1)
        return 0;
    float scale = 1.0f, center = 0.0f;
    const int stretched = wide_bd_scale(gate, &scale, &center);
    // With the window on, v is the batch as built at the output scale, not
    // what the caller's buffer holds.
    int upload = s_hiw;
    // A stretched batch reaches the margins wherever it lies.
    if (!stretched) {
        if (mirror_batch_center_only(v, n, stride))
            return 0;
        const float* kept = v;
        n = mirror_pack_outside(v, n, stride, prim, &kept);
        if (n < 1)
            return 0;
        upload |= kept != v;
        v = kept;
    }
    const int S = s_out_scale, dx = wide_dx();
    {
        int sy, sh;
        wide_band_rows(&sy, &sh);
        wide_rows_changed(sy, sy + sh);
    }
    wst_note_draw(g_wide_cur, v, n, stride, dx, scale, center, s_mask_check);
    if (stretched && !rth_replaying())
        ++s_bdg_applied;
    // Lines are drawn at once (the queue replays triangles only); the
    // batch flush has replayed what waited before them.
    if (prim == 3 && wide_queue_live()) {
        if (!wide_enqueue(textured, v, n, stride, dx, scale, center, st)) {
            // Memory: what waits is drawn now, and the batch waits alone.
            hiw_flush_queue();
            if (!wide_enqueue(textured, v, n, stride, dx, scale, center, st) && !s_wq_grow_logged) {
                std::printf("tarnwheel: GL wide replay queue cannot grow; a batch is missing from the wide "
                            "target\n");
                s_wq_grow_logged = 1;
            }
        }
        return 0;
    }
    // The caller's vertex buffer is still bound: the mirror draws from its
    // start.
    if (upload)
        p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * stride * 4, v, GL_STREAM_DRAW);
    if (s_ws_ablate != 3)
        p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    p_glViewport(0, 0, g_wide_w * S, 512 * S);
    wide_band_scissor_x(g_wide_view_pad_left, g_wide_w - g_wide_view_pad_left - g_wide_view_pad_right);
    const MapUniforms& m = map_uniforms(textured);
    p_glUniform1f(m.xoff, (float)dx);
    p_glUniform1f(m.xhalf, (float)g_wide_w / 2.0f);
    p_glUniform2i(m.origin, -dx * S, 0);
    p_glUniform1f(m.xscale, scale);
    p_glUniform1f(m.xcenter, center);
    // Fragment walks, dither and mask tests find their VRAM pixel through
    // the inverse stretch.
    p_glUniform1f(m.fxscale, scale);
    p_glUniform1f(m.fxcenter, center);
    map_scale(m, 1);
    if (s_ws_ablate == 2) {
        wide_mirror_end(textured);
        return 0;
    }
    return n;
}

void wide_mirror_end(int textured)
{
    const MapUniforms& m = map_uniforms(textured);
    p_glUniform1f(m.xoff, 0.0f);
    p_glUniform1f(m.xhalf, 512.0f);
    p_glUniform2i(m.origin, 0, 0);
    p_glUniform1f(m.xscale, 1.0f);
    p_glUniform1f(m.xcenter, 0.0f);
    p_glUniform1f(m.fxscale, 1.0f);
    p_glUniform1f(m.fxcenter, 0.0f);
    map_scale(m, 0);
    hr_begin(1);
}

// A flat rectangle over the frame buffer's whole width is a backdrop: it
// is drawn over the whole wide width instead of being mirrored.
int wide_flat_cover_begin(int x, int w)
{
    const int n = g_wide_w - 2 * g_wide_off;
    if (!g_wide_cur || w <= 0 || n <= 0 || x > g_wide_cur_base || x + w < g_wide_cur_base + n)
        return 0;
    flush_batches(77);
    s_wide_suppress = 1;
    return 1;
}

void wide_flat_cover_end(int y, int h, uint16_t c, int semi)
{
    flush_flat_batch_impl();
    s_wide_suppress = 0;
    if (s_ws_ablate == 1 || !g_wide_cur || h <= 0)
        return;
    wide_stencil_ready();
    hiw_flush_queue();
    const int i = wide_index(g_wide_cur);
    if (!s_mask_check)
        wst_add(i, 0, y, g_wide_w, y + h);
    const int S = s_out_scale, W = g_wide_w;
    if (semi < 0 && !s_mask_check) {
        // Opaque and unchecked: a clear of the rows, over the margins only
        // while the centre is refreshed from VRAM.
        int sy, sh;
        wide_band_rows(&sy, &sh);
        const int r0 = std::max(y, sy), r1 = std::min(y + h, sy + sh);
        if (r1 <= r0)
            return;
        float r, g, b;
        c5_to_float(c, &r, &g, &b);
        p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
        glcap_enable(GL_SCISSOR_TEST);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        p_glClearColor(r, g, b, s_mask_set ? 1.0f : 0.0f);
        p_glStencilMask(0xFF);
        p_glClearStencil(s_mask_set ? 1 : 0);
        const int m = g_wide_off;
        const int spans[2][2] = {{0, m}, {W - m, W}};
        const int whole[1][2] = {{0, W}};
        const bool margins = wide_center_is_canonical() && m > 0 && 2 * m < W;
        for (int k = 0; k < (margins ? 2 : 1); ++k) {
            const int* sp = margins ? spans[k] : whole[0];
            p_glScissor(sp[0] * S, r0 * S, (sp[1] - sp[0]) * S, (r1 - r0) * S);
            p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        }
        glcap_disable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    const uint32_t c24 = (uint32_t)((c & 31) << 3) | (uint32_t)(((c >> 5) & 31) << 3) << 8 |
                         (uint32_t)(((c >> 10) & 31) << 3) << 16;
    const int xs[2][3] = {{0, W, 0}, {W, 0, W}}, ys[2][3] = {{y, y, y + h}, {y, y + h, y + h}};
    const uint32_t cs[3] = {c24, c24, c24};
    static float v[2 * kWalkShapeVerts * kGeoFloats];
    int nv = 0;
    for (int t = 0; t < 2; ++t)
        nv += gl_geo_build(xs[t], ys[t], cs, 0, S, s_mask_set ? 1.0f : 0.0f, v + (size_t)nv * kGeoFloats);
    p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    p_glViewport(0, 0, W * S, 512 * S);
    wide_band_scissor_x(0, W);
    p_glUseProgram(s_geo_prog);
    const MapUniforms& m = map_uniforms(0);
    p_glUniform1f(m.xoff, 0.0f);
    p_glUniform1f(m.xhalf, (float)W / 2.0f);
    p_glUniform2i(m.origin, 0, 0);
    map_scale(m, 1);
    p_glUniform1i(s_u.geo_semimode, semi < 0 ? -1 : semi & 3);
    if (semi < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(semi);
    mask_stencil(s_mask_set);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)nv * kGeoFloats * 4, v, GL_STREAM_DRAW);
    p_glDrawArrays(GL_TRIANGLES, 0, nv);
    p_glBindVertexArray(0);
    p_glUniform1f(m.xhalf, 512.0f);
    map_scale(m, 0);
    glcap_disable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_SCISSOR_TEST);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

double cw_ms()
{
    static double per_ms;
    if (per_ms == 0.0) {
        const uint64_t f = host_sdl_performance_frequency();
        per_ms = (double)(f ? f : 1) / 1000.0;
    }
    return (double)host_sdl_performance_counter() / per_ms;
}

void wide_cost_add(double ms, int clear)
{
    s_cw_wide_ms += ms;
    s_cw_wide_clears += clear != 0;
}

void wide_take_frame_cost(GlWideFrameCost* out)
{
    if (out) {
        out->wide_ms = s_cw_wide_ms;
        out->cfgs = s_cw_wide_cfgs;
        out->sets = s_cw_wide_sets;
        out->clears = s_cw_wide_clears;
        out->creates = s_cw_fbo_creates;
    }
    s_cw_wide_ms = 0.0;
    s_cw_wide_cfgs = s_cw_wide_sets = s_cw_wide_clears = s_cw_fbo_creates = 0;
}

void glb_wide_configure(int wide_w, int offset)
{
    if (!s_raster_ok)
        return;
    const double t0 = cw_ms();
    struct Timed {
        double t0;
        ~Timed() { s_cw_wide_ms += cw_ms() - t0; }
    } timed{t0};
    flush_batches(70);
    ++s_cw_wide_cfgs;
    s_direct_split_width = rth_replaying() ? s_rths_split_width : gpu_ws_local_split_source_width();
    if (wide_w > 0) {
        if (wide_w != g_wide_w) {
            wide_free_all();
            s_wide_refused_logged = 0;
        }
        g_wide_w = wide_w;
        g_wide_off = std::max(offset, 0);
    } else {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
    }
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right)
{
    if (!enabled)
        shift = pad_left = pad_right = 0;
    enabled = enabled != 0;
    if (enabled == g_wide_view_enabled && shift == g_wide_view_shift && pad_left == g_wide_view_pad_left &&
        pad_right == g_wide_view_pad_right)
        return;
    if (s_raster_ok)
        flush_batches(71);
    g_wide_view_enabled = enabled;
    g_wide_view_shift = shift;
    g_wide_view_pad_left = std::max(pad_left, 0);
    g_wide_view_pad_right = std::max(pad_right, 0);
}

void glb_wide_set_target(int base_x)
{
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return;
    }
    const double t0 = cw_ms();
    flush_batches(72);
    ++s_cw_wide_sets;
    g_wide_cur = gl_make_ours_current() ? wide_fbo_for(base_x) : 0;
    g_wide_cur_base = base_x;
    s_cw_wide_ms += cw_ms() - t0;
}

void glb_wide_disable_target()
{
    if (s_raster_ok)
        flush_batches(73);
    g_wide_cur = 0;
}

int glb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h)
{
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0 || !out || !gl_make_ours_current())
        return 0;
    const int i = wide_index_existing(base_x);
    const int S = s_out_scale, W = g_wide_w * S;
    if (i < 0 || pitch < 4 * W || pitch % 4 || disp_y < 0)
        return 0;
    const int y0 = disp_y * S, y1 = std::min((disp_y + disp_h) * S, 512 * S);
    if (y1 <= y0)
        return 0;
    flush_batches(74);
    flush_cpu_upload();
    hiw_flush_queue();
    // Only the rows read: the rest are refreshed when they are read.
    wide_blit_center(s_slot[i].fbo, base_x, disp_y, std::min(disp_y + disp_h, 512));
    const int rows = y1 - y0;
    if (!read_rows(s_slot[i].fbo, y0, W, rows, out, pitch / 4))
        return 0;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < W; ++k)
            out[(size_t)r * (pitch / 4) + k] |= 0xFF000000u;
    return W * rows;
}

int glb_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x)
{
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0 || !out || !gl_make_ours_current())
        return 0;
    const int i = wide_index_existing(base_x);
    if (i < 0)
        return 0;
    const int S = s_out_scale, W = g_wide_w * S;
    int rows = 512 * S;
    if (cap_pixels > 0 && (long long)cap_pixels < (long long)W * rows)
        rows = cap_pixels / W;
    if (rows <= 0)
        return 0;
    flush_tex_batch_impl();
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_slot[i].fbo, base_x, 0, 512);
    if (!read_rows(s_slot[i].fbo, 0, W, rows, out, W))
        return 0;
    if (ow)
        *ow = W;
    if (oh)
        *oh = rows;
    return W * rows;
}

void wide_release(int with_gl)
{
    for (int i = 0; i < kWideSlots; ++i) {
        if (with_gl)
            slot_delete(s_slot[i]);
        s_slot[i] = WideSlot{0, 0, 0, -1, 0};
        wst_clear(i);
        wide_rows_forget(i);
    }
    g_wide_cur = 0;
    g_wide_w = g_wide_off = 0;
    g_wide_view_enabled = g_wide_view_shift = g_wide_view_pad_left = g_wide_view_pad_right = 0;
    s_wide_refused_logged = s_wide_full_logged = 0;
    s_map_geo = s_map_tex = MapUniforms{0, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Waiting commands name framebuffers of the context going away.
    wide_queue_drop();
    s_wide_queue = -1;
    s_wq_grow_logged = 0;
    wide_stencil_release(with_gl);
}

extern "C" {

int gl_renderer_set_wide_fast(int on)
{
    gl_renderer_render_thread_sync("set_wide_fast");
    s_wide_fast = on != 0;
    return s_wide_fast;
}
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

int gl_renderer_set_ws_ablate(int mode)
{
    gl_renderer_render_thread_sync("set_ws_ablate");
    s_ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
    return s_ws_ablate;
}
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

int psx_gl_native_wide_width(int disp_w, int num, int den)
{
    if (disp_w <= 0 || num <= 0 || den <= 0)
        return disp_w;
    const long long n = num, d = den;
    if (4 * d >= 3 * n)
        return disp_w;
    return disp_w + 2 * (int)((4 * d + (3 * n - 4 * d) * disp_w) / (8 * d));
}

int psx_gl_max_wide_width(int s, int max_dim)
{
    if (s <= 0)
        s = 1;
    if (max_dim <= 0)
        return 0x40000000;
    if ((long long)max_dim < 512LL * s)
        return 0;
    return max_dim / s;
}

int psx_gl_fit_wide_aspect(int disp_w, int max_w, int* num, int* den)
{
    if (disp_w <= 0 || max_w <= 0 || !num || !den || *num <= 0 || *den <= 0)
        return 0;
    if (psx_gl_native_wide_width(disp_w, *num, *den) <= max_w)
        return 0;
    if (disp_w < max_w - 1) {
        long long a = 4LL * (max_w - 1), b = 3LL * disp_w;
        long long x = a, y = b;
        while (y) {
            const long long t = x % y;
            x = y;
            y = t;
        }
        *num = (int)(a / x);
        *den = (int)(b / x);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

// One per recovered triangle that reaches a wide target.
// Whether a wide target is current is the drawing thread's to tell: while
// recording, the note goes through the ring.
void gl_renderer_note_wide_triangle_recovery(int recovered)
{
    if (rth_record_mode() && rth_record_wide_recovery(recovered))
        return;
    if (recovered && s_raster_ok && g_wide_cur)
        ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count(void)
{
    gl_renderer_render_thread_sync("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}

}  // extern "C"
