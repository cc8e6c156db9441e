// Draw batching: untextured primitives gather in the flat batch, textured
// ones in the textured batch, so runs with the same GL state go out as one
// draw. Queueing into one batch flushes the other first, so primitives are
// drawn in the order the game sent them; every operation on VRAM outside
// the batches (fills, copies, uploads, read-backs, mask-check changes,
// settings) flushes both first.
//
// Textured primitives are classed by the HLE policy: opaque ones and blend
// modes 0, 1 and 3 share the mixed class 4 (one dual-source pass, each
// vertex carrying its mode); subtractive blending and everything under mask
// checking take the two-pass method, semi-transparent ones alone.
// Untextured primitives have no STP bit, so every one of them blends:
// opaque ones and modes 0, 1 and 3 share one dual-source pass as well,
// and only a change to or from subtraction splits the flat batch. The
// arrays are static and reused: nothing is allocated per primitive.
#include <cstring>

#include "gl/gl_hd.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "gl/gl_variant.h"
#include "gl/gl_wide.h"

int s_twin_batching;

namespace {

constexpr int kMaxVerts = 8190;

float s_fb[kMaxVerts * kGeoFloats];
int s_fb_n;
// With the window on and a wide target current: the flat batch built at
// the output scale, which the wide target is drawn at.
float s_fbh[kMaxVerts * kGeoFloats];
int s_fbh_n;
GLenum s_fb_mode = GL_TRIANGLES;
int s_fb_semi = -2, s_fb_mask = -1, s_fb_gate, s_fb_depth, s_fb_b3d;
int s_fb_blends;  // a class-4 batch holds a blended primitive

float s_tb[kMaxVerts * kTexFloats];
// What the window tiles replay: s_tb, with walked triangles' records made
// at the tiles' scale.
float s_tbh[kMaxVerts * kTexFloats];
int s_tb_n;
int s_tb_semi = -2, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_depth, s_tb_b3d;
GLuint s_tb_bank_tex, s_tb_hd_tex;
int s_tb_bank_live_clut;
int s_tb_twin[4];

uint64_t s_batch_total;
// Milliseconds of the frame in textured batch flushes (the outermost one
// timed), for the performance sample.
double s_cw_flush_ms;
int s_flush_depth;
uint64_t s_batch_reason[8];

struct BatchSite {
    int line;
    uint64_t count;
};
BatchSite s_batch_sites[2][128];

int tb_count() { return s_tb_n; }

}  // namespace

int gl_bloom_class()
{
    if (!s_bcls_on)
        return 0;
    return s_prim_lit ? 2 : pgxp_tri_is_3d() ? 1 : 0;
}

GlBatchClass gl_batch_policy_lle(int semi, int mask_check, int bank_batch)
{
    GlBatchClass c;
    c.key = semi < 0 ? -1 : (mask_check || semi == 2) ? semi : 4;
    c.isolate = semi >= 0 && !bank_batch;
    return c;
}

GlBatchClass gl_batch_policy_hle(int semi, int mask_check, int bank_batch)
{
    if (mask_check || semi == 2)
        return gl_batch_policy_lle(semi, mask_check, bank_batch);
    return GlBatchClass{4, 0};
}

GlBatchClass gl_batch_classify(int semi, int mask_check, int bank_batch)
{
    return gl_batch_policy_hle(semi, mask_check, bank_batch);
}

void batch_site_note(int kind, int site)
{
    if (kind == 1 ? s_fb_n == 0 : tb_count() == 0)
        return;
    BatchSite* t = s_batch_sites[kind == 1 ? 1 : 0];
    for (int i = 0, slot = site & 127; i < 128; ++i, slot = (slot + 1) & 127) {
        if (t[slot].line == site) {
            ++t[slot].count;
            return;
        }
        if (t[slot].line == 0) {
            t[slot].line = site;
            t[slot].count = 1;
            return;
        }
    }
}

// The geometry program bound with the blend, mask and mode state of an
// untextured batch of class `semi` (4: opaque and blend modes 0, 1 and 3
// sharing one pass, `blends` when one of them blends).
void flat_batch_state(int semi, int blends, int mask, int check)
{
    int semimode = semi;
    if (semi == 4 && !blends) {
        glcap_disable(GL_BLEND);
        semimode = -1;
    } else if (semi == 4) {
        // Each vertex carries its mode; the second output its factor.
        glcap_enable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    } else if (semi < 0) {
        glcap_disable(GL_BLEND);
    } else {
        apply_psx_blend(semi);
    }
    mask_stencil_ex(mask, check);
    p_glUseProgram(s_geo_prog);
    p_glUniform1i(s_u.geo_semimode, semimode);
}

void flush_flat_batch_impl()
{
    if (!gl_make_ours_current())
        return;
    if (s_fb_n == 0)
        return;
    const int n = s_fb_n, nh = s_fbh_n, depth = s_fb_depth, b3d = s_fb_b3d;
    s_fb_n = s_fbh_n = 0;
    wide_stencil_ready();
    // Lines are mirrored at once: the mirrored batches before them first.
    if (s_fb_mode == GL_LINES)
        hiw_flush_queue();
    hr_begin(1);
    if (s_fb_mode == GL_LINES)
        p_glLineWidth((float)s_hr_scale);
    flat_batch_state(s_fb_semi, s_fb_blends, s_fb_mask, s_mask_check);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kGeoFloats * 4, s_fb, GL_STREAM_DRAW);
    depth_apply_ex(depth, 0, n);
    if (depth == 2) {
        depth_clear_draw();
    } else {
        const int tailored = !s_hiw && !depth &&
                             glv_geo_begin(glv_geo_key(s_fb, n), s_fb_semi == 4 && !s_fb_blends ? -1 : s_fb_semi);
        p_glDrawArrays(s_fb_mode, 0, n);
        if (tailored)
            glv_geo_end();
        if (s_bcls_on) {
            bcls_draw_passes(0, s_fb_mode, n, b3d);
            flat_batch_state(s_fb_semi, s_fb_blends, s_fb_mask, s_mask_check);
        }
    }
    depth_restore_ex(depth, 0, n);
    const WideBatchState st{s_fb_semi, s_fb_blends, s_fb_mask, 0, 0, 0, depth, b3d};
    // With the window the wide target takes the batch as built at its scale.
    const float* mv = s_hiw ? s_fbh : s_fb;
    if (const int m = wide_mirror_begin(0, mv, s_hiw ? nh : n, kGeoFloats, s_fb_gate, s_fb_mode == GL_LINES ? 2 : 3,
                                        st)) {
        depth_apply_ex(depth, 0, m);
        if (depth == 2) {
            depth_clear_draw();
        } else {
            p_glDrawArrays(s_fb_mode, 0, m);
            bcls_draw_passes(0, s_fb_mode, m, b3d);
        }
        depth_restore_ex(depth, 0, m);
        wide_mirror_end(0);
    }
    p_glBindVertexArray(0);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    hr_end();
}

void flush_tex_batch_impl()
{
    if (!gl_make_ours_current())
        return;
    if (s_tb_n == 0)
        return;
    const int n = s_tb_n, depth = s_tb_depth, b3d = s_tb_b3d;
    s_tb_n = 0;
    struct Timed {
        double t0;
        Timed() : t0(s_flush_depth++ == 0 ? cw_ms() : -1.0) {}
        ~Timed()
        {
            if (--s_flush_depth == 0 && t0 >= 0.0)
                s_cw_flush_ms += cw_ms() - t0;
        }
    } timed;
    ++s_batch_total;
    gl_perf_count_batch();
    wide_stencil_ready();
    hr_begin(1);
    p_glUseProgram(s_tex_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, (s_tb_bank_tex && !s_tb_bank_live_clut) ? s_tb_bank_tex : s_raw_tex);
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s_u.tex_maskset, s_tb_mask);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kTexFloats * 4, s_tb, GL_STREAM_DRAW);
    depth_apply_ex(depth, 1, n);
    const int tailored = !s_hiw && !depth && !s_tb_bank_tex && !s_tb_hd_tex &&
                         glv_tex_begin(glv_tex_key(s_tb, n), s_tb_mask);
    tex_batch_draw_passes(n, s_tb_semi);
    if (tailored)
        glv_tex_end();
    bcls_draw_passes(1, GL_TRIANGLES, n, b3d);
    depth_restore_ex(depth, 1, n);
    const WideBatchState st{s_tb_semi,
                            0,
                            s_tb_mask,
                            s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex,
                            (s_tb_bank_tex && !s_tb_bank_live_clut) ? s_tb_bank_tex : s_raw_tex,
                            s_tb_hd_tex ? s_tb_hd_tex : s_up_tex,
                            depth,
                            b3d};
    if (const int m = wide_mirror_begin(1, s_hiw ? s_tbh : s_tb, n, kTexFloats, s_tb_gate, 3, st)) {
        depth_apply_ex(depth, 1, m);
        tex_draw_passes_ex(m, s_tb_semi, s_tb_mask, s_mask_check, 0);
        bcls_draw_passes(1, GL_TRIANGLES, m, b3d);
        depth_restore_ex(depth, 1, m);
        wide_mirror_end(1);
    }
    p_glBindVertexArray(0);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    hr_end();
    hiw_enqueue_tex(s_tbh, n, s_tb_semi, s_tb_mask, s_tb_bank_tex, s_tb_hd_tex, s_tb_bank_live_clut, depth, b3d);
}

void tex_batch_draw_passes(int nverts, int semi) { tex_draw_passes_ex(nverts, semi, s_tb_mask, s_mask_check, 1); }

void flush_batches(int site)
{
    batch_site_note(1, site);
    flush_flat_batch_impl();
    batch_site_note(0, site);
    flush_tex_batch_impl();
    hiw_flush_queue();
}

// Untextured vertices (kGeoFloats each), as triangles; a line comes as the
// quads of its runs (gl_line.h). Opaque ones and blend modes 0, 1 and 3
// share one pass (class 4), each vertex's code carrying its mode + 1 from
// bit 21; subtractive ones go alone.
void batch_queue_flat(GLenum mode, const float* v, int n, int semi, int mask, int line, const float* tile, int tile_n,
                      int depth)
{
    const int gate = bd_prim_gate(0, line || mode == GL_LINES);
    // Lines keep the batch's class: both passes decide per fragment.
    const int b3d = line || mode == GL_LINES ? (s_fb_n ? s_fb_b3d : 0) : gl_bloom_class();
    if (s_tb_n) {
        batch_site_note(0, 1);
        flush_tex_batch_impl();
    }
    const int own = semi, blends = semi >= 0 && semi != 2;
    if (semi != 2)
        semi = 4;
    const int tn = tile ? tile_n : n;
    if (s_fb_n && (s_fb_mode != mode || s_fb_semi != semi || s_fb_mask != mask || s_fb_gate || gate || s_fb_depth != depth || s_fb_b3d != b3d ||
                   n + s_fb_n > kMaxVerts || tn + s_fbh_n > kMaxVerts)) {
        batch_site_note(1, 2);
        flush_flat_batch_impl();
    }
    if (s_fb_n == 0) {
        s_fb_mode = mode;
        s_fb_semi = semi;
        s_fb_mask = mask;
        s_fb_gate = gate;
        s_fb_depth = depth;
        s_fb_b3d = b3d;
        s_fb_blends = 0;
    }
    float* dst = s_fb + (size_t)s_fb_n * kGeoFloats;
    std::memcpy(dst, v, (size_t)n * kGeoFloats * sizeof(float));
    if (blends) {
        s_fb_blends = 1;
        const float code = (float)((own + 1) << 21);
        for (int i = 0; i < n; ++i)
            dst[(size_t)i * kGeoFloats + 5] += code;
    }
    s_fb_n += n;
    if (s_hiw && g_wide_cur) {
        float* h = s_fbh + (size_t)s_fbh_n * kGeoFloats;
        std::memcpy(h, tile ? tile : v, (size_t)tn * kGeoFloats * sizeof(float));
        if (blends) {
            const float code = (float)((own + 1) << 21);
            for (int i = 0; i < tn; ++i)
                h[(size_t)i * kGeoFloats + 5] += code;
        }
        s_fbh_n += tn;
    }
}

// The textured vertices of one triangle: its three corners, or the six of
// the bounding box of a walked one.
void batch_queue_tex(const float* v, int nverts, int semi, const float* tile, int depth)
{
    if (s_fb_n) {
        batch_site_note(1, 3);
        flush_flat_batch_impl();
    }
    const GlBatchClass cls = gl_batch_classify(semi, s_mask_check, 0);
    const int gate = bd_prim_gate(1, 0);
    const int filter = (int)v[26];
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    int bank_live = 0;
    const GLuint bank = hd_selected_bank(&bank_live), hd = hd_pending_draw_tex();
    const int b3d = gl_bloom_class();
    if (s_tb_n) {
        int reason = -1;
        if (s_tb_bank_tex != 0 || bank != 0 || s_tb_hd_tex != hd || s_tb_bank_live_clut != 0 || cls.isolate)
            reason = 0;
        else if (s_tb_semi != cls.key)
            reason = 1;
        else if (s_tb_mask != s_mask_set)
            reason = 2;
        else if (s_mask_check && s_tb_filter != filter)
            reason = 3;
        else if (s_tb_gate != 0 || gate != 0)
            reason = 4;
        else if (std::memcmp(s_tb_twin, twin, sizeof twin) != 0 && !(s_twin_batching && !s_mask_check))
            reason = 5;
        else if (s_tb_depth != depth || (s_bcls_on && s_tb_b3d != b3d))
            reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            batch_site_note(0, 4);
            flush_tex_batch_impl();
        }
    }
    if (s_tb_n > kMaxVerts - nverts) {
        ++s_batch_reason[6];
        batch_site_note(0, 5);
        flush_tex_batch_impl();
    }
    if (s_tb_n == 0) {
        s_tb_semi = cls.key;
        s_tb_mask = s_mask_set;
        s_tb_filter = filter;
        s_tb_gate = gate;
        s_tb_depth = depth;
        s_tb_b3d = b3d;
        s_tb_bank_tex = bank;
        s_tb_hd_tex = hd;
        s_tb_bank_live_clut = bank_live;
        std::memcpy(s_tb_twin, twin, sizeof twin);
    }
    std::memcpy(s_tb + (size_t)s_tb_n * kTexFloats, v, (size_t)nverts * kTexFloats * sizeof(float));
    if (s_hiw)
        std::memcpy(s_tbh + (size_t)s_tb_n * kTexFloats, tile ? tile : v, (size_t)nverts * kTexFloats * sizeof(float));
    s_tb_n += nverts;
    if (cls.isolate) {
        batch_site_note(0, 6);
        flush_tex_batch_impl();
    }
}

double gl_batch_take_flush_ms()
{
    const double ms = s_cw_flush_ms;
    s_cw_flush_ms = 0.0;
    return ms;
}

void gl_batch_reset()
{
    s_fb_n = s_fbh_n = s_tb_n = 0;
    s_fb_semi = s_tb_semi = -2;
    s_fb_mask = -1;
}

extern "C" {

void gl_renderer_set_texture_window_batching(int on)
{
    gl_renderer_render_thread_sync("texwin_batching");
    s_twin_batching = on != 0;
}
int gl_renderer_get_texture_window_batching(void) { return s_twin_batching; }
const char* gl_batch_policy_name(void) { return "HLE"; }

void gl_renderer_batch_diag(uint64_t out[9])
{
    out[0] = s_batch_total;
    for (int i = 0; i < 8; ++i)
        out[i + 1] = s_batch_reason[i];
}

int gl_renderer_batch_sites(int kind, int* lines, uint64_t* counts, int cap)
{
    int n = 0;
    const BatchSite* t = s_batch_sites[kind == 1 ? 1 : 0];
    for (int i = 0; i < 128 && n < cap; ++i) {
        if (!t[i].line)
            continue;
        if (lines)
            lines[n] = t[i].line;
        if (counts)
            counts[n] = t[i].count;
        ++n;
    }
    return n;
}

}  // extern "C"
