// Precise and projected triangles. The GPU command processor may hand the
// next triangle sub-pixel positions (16.16), perspective weights (q = 1/w)
// and per-vertex view depths; the triangle operations take them in place
// of the integer vertices and clear them after the triangle. A precise
// vertex that is not finite or lies more than one pixel from its integer
// vertex is stale or broken data: the triangle keeps its integer vertices.
//
// Depth: an opaque 3D triangle whose nearest vertex is at least
// PSX_PGXP_DEPTH_NEAR (1024) away is depth-tested (mode 1) when PGXP depth
// is on; such triangles are seam-expanded (gl_seam.cpp). Clears are lazy:
// every reason only marks one, run before the next depth-tested triangle,
// as a flat batch of depth mode 2 whose draws clear depth in their
// scissor. A depth-tested batch writes its depths first and then draws its
// colour at a depth nearer by the tolerance, tested and not written, so
// occlusion holds inside a batch too.
// Depth travels in one float per vertex: sz (+65536 with perspective
// colour) up to 65535, above that the bit pattern of sz + 2 with its three
// low bits carrying mask, perspective colour and dither.
//
// Projected triangles come in homogeneous coordinates, are clipped
// (Sutherland-Hodgman, no epsilon) against z >= 1 and the draw area
// widened to the current wide target, with a pixel of guard, and drawn
// as a fan of ordinary textured triangles with precise positions,
// fractional texture coordinates and, when asked, perspective weights;
// every fan triangle keeps the input's texel limits. While operations are
// recorded for the render thread they go through its ring whole.
#include "gl/gl_pgxp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthmirror.h"
#include "gl/gl_seam.h"
#include "gl/gl_wide.h"
#include "gpu/software/gpu_sw_renderer.h"

namespace {

int s_pc_valid;
float s_pc_x[3], s_pc_y[3];
int s_pq_valid;
float s_pq[3];
int s_projected_uv_valid;
float s_projected_u[3], s_projected_v[3];
int s_pz_valid;
float s_pz[3];

int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam;
float s_pgxp_depth_threshold = 4096.0f;
int s_pgxp_render_wanted;
int s_depth_need_clear = 1, s_depth_need_reason;
int s_depth_used;
float s_depth_last_avg;
float s_pgxp_depth_near = -1.0f, s_pgxp_depth_tol = -1.0f;
uint64_t s_depth_tris, s_depth_clears;
uint64_t s_depth_clear_reason[5];

constexpr float kPreciseJumpPx = 1.0f;

float env_float(const char* name, float fallback)
{
    const char* e = std::getenv(name);
    if (!e || !*e)
        return fallback;
    return std::strtof(e, nullptr);
}

// The precise positions, when they may replace the integer vertices.
bool precise_usable(const float* ix, const float* iy)
{
    if (!s_pc_valid)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(s_pc_x[i]) || !std::isfinite(s_pc_y[i]))
            return false;
        if (std::fabs(s_pc_x[i] - ix[i]) > kPreciseJumpPx || std::fabs(s_pc_y[i] - iy[i]) > kPreciseJumpPx)
            return false;
    }
    return true;
}

// The rectangle a triangle with float vertices may touch.
void mark_float_tri(const float* v, int stride)
{
    int xs[2], ys[2];
    float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
    for (int i = 1; i < 3; ++i) {
        x0 = std::min(x0, v[i * stride]), x1 = std::max(x1, v[i * stride]);
        y0 = std::min(y0, v[i * stride + 1]), y1 = std::max(y1, v[i * stride + 1]);
    }
    xs[0] = (int)std::floor(x0), xs[1] = (int)std::ceil(x1) + 1;
    ys[0] = (int)std::floor(y0), ys[1] = (int)std::ceil(y1) + 1;
    mark_prim_dirty(xs, ys, 2, 1);
}

// The triangle log: PSX_PGXP_TRI_LOG names the file, written while a
// file of that name plus ".on" exists, so it can be switched at run time.
char s_tri_log_path[400];
int s_tri_log_read;
FILE* s_tri_log;

}  // namespace

// Two triangles over the draw area widened by 1024 columns each side, so a
// mirrored batch's extent covers a wide target's margins; each flush that
// draws the batch clears depth inside its scissor instead.
void depth_clear_now()
{
    flush_batches(90);
    const float x0 = (float)(s_area_x1 - 1024), x1 = (float)(s_area_x2 + 1 + 1024);
    const float y0 = (float)s_area_y1, y1 = (float)(s_area_y2 + 1);
    const float pos[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    float v[6 * kGeoFloats] = {};
    for (int i = 0; i < 6; ++i) {
        v[i * kGeoFloats + 0] = pos[i][0];
        v[i * kGeoFloats + 1] = pos[i][1];
        v[i * kGeoFloats + 5] = -1.0f;
    }
    hiw_enqueue_depth_clear();
    batch_queue_flat(GL_TRIANGLES, v, 6, -1, s_mask_set, 0, nullptr, 0, 2);
    flush_batches(91);
    ++s_depth_clears;
    ++s_depth_clear_reason[s_depth_need_reason];
    if (FILE* f = pgxp_tri_log())
        std::fputs("C\n", f);
}

namespace {

void set_zbias(int tex, float b) { p_glUniform1f(tex ? s_u.tex_zbias : s_u.geo_zbias, b); }

}  // namespace

// A mode-1 draw writes its true depths first, with colour, blending and
// stencil off, then draws its colour tested less-or-equal at a depth moved
// nearer by the tolerance, without writing depth: the nearest surface of
// every pixel wins, inside the batch as well as against earlier ones, and
// a surface within the tolerance behind it still shows when drawn later.
void depth_apply_ex(int mode, int tex, int nverts)
{
    if (mode == 0)
        return;
    glcap_enable(GL_DEPTH_TEST);
    p_glDepthMask(GL_TRUE);
    if (mode == 2) {
        p_glDepthFunc(GL_ALWAYS);
        glcap_disable(GL_STENCIL_TEST);
        p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    const GLboolean stencil = p_glIsEnabled(GL_STENCIL_TEST), blend = p_glIsEnabled(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_BLEND);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDepthFunc(GL_LEQUAL);
    set_zbias(tex, 0.0f);
    if (tex)
        p_glUniform1i(s_u.tex_semipass, 0);
    if (nverts > 0)
        p_glDrawArrays(GL_TRIANGLES, 0, nverts);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil)
        glcap_enable(GL_STENCIL_TEST);
    if (blend)
        glcap_enable(GL_BLEND);
    p_glDepthMask(GL_FALSE);
    set_zbias(tex, pgxp_depth_tol());
}

void depth_restore_ex(int mode, int tex, int nverts)
{
    (void)nverts;
    if (mode == 0)
        return;
    if (mode == 1)
        set_zbias(tex, 0.0f);
    p_glDepthMask(GL_TRUE);
    p_glDepthFunc(GL_LEQUAL);
    glcap_disable(GL_DEPTH_TEST);
    if (mode == 2)
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// A mode-2 draw: depth 1.0 (the clear value, never changed) inside the
// bound scissor in place of its triangles.
void depth_clear_draw() { p_glClear(GL_DEPTH_BUFFER_BIT); }

// The lit mask of post-processing classifies by precise depths too.
int s_pgxp_mask_wish;

void pgxp_render_wanted_update()
{
    s_pgxp_render_wanted = s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam != 0 || s_pgxp_mask_wish;
}

void pgxp_set_mask_wish(int on)
{
    s_pgxp_mask_wish = on != 0;
    pgxp_render_wanted_update();
}

void glb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    s_pc_valid = enabled != 0;
    if (s_pc_valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = (float)(xs[i] / 65536.0);
            s_pc_y[i] = (float)(ys[i] / 65536.0);
        }
    }
    sw_set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int enabled, float q0, float q1, float q2)
{
    s_pq_valid = enabled && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0, s_pq[1] = q1, s_pq[2] = q2;
    sw_set_perspective_triangle(enabled, q0, q1, q2);
}

void glb_set_depth_triangle(int enabled, float z0, float z1, float z2)
{
    s_pz_valid = enabled && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    s_pz[0] = z0, s_pz[1] = z1, s_pz[2] = z2;
}

FILE* pgxp_tri_log()
{
    if (!s_tri_log_read) {
        s_tri_log_read = 1;
        const char* e = std::getenv("PSX_PGXP_TRI_LOG");
        std::snprintf(s_tri_log_path, sizeof s_tri_log_path, "%s", e ? e : "");
    }
    if (!s_tri_log_path[0])
        return nullptr;
    char on[sizeof s_tri_log_path + 4];
    std::snprintf(on, sizeof on, "%s.on", s_tri_log_path);
    struct stat st;
    if (::stat(on, &st) == 0) {
        if (!s_tri_log)
            s_tri_log = std::fopen(s_tri_log_path, "ae");
        return s_tri_log;
    }
    if (s_tri_log) {
        std::fclose(s_tri_log);
        s_tri_log = nullptr;
    }
    return nullptr;
}

void pgxp_tri_log_tri(char kind, int dmode, int semi, const float* v, int stride)
{
    FILE* f = pgxp_tri_log();
    if (!f)
        return;
    std::fprintf(f, "%c %d %d %d", kind, dmode, semi, s_pz_valid);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", v[i * stride], v[i * stride + 1], s_pz_valid ? s_pz[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}

void pgxp_tri_log_close()
{
    if (s_tri_log)
        std::fclose(s_tri_log);
    s_tri_log = nullptr;
    s_tri_log_read = 0;
    s_tri_log_path[0] = 0;
}

void precise_consumed() { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

int pgxp_tri_is_3d() { return s_pc_valid && s_pz_valid; }

int pgxp_tri_depth_mode(int semi)
{
    if (!s_pgxp_depth || semi >= 0 || !pgxp_tri_is_3d())
        return 0;
    if (s_pgxp_depth_near < 0.0f)
        s_pgxp_depth_near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= s_pgxp_depth_near ? 1 : 0;
}

void depth_before_tri()
{
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 3;
    }
    s_depth_last_avg = avg;
    if (s_depth_need_clear) {
        s_depth_need_clear = 0;
        depth_clear_now();
    }
    s_depth_used = 1;
    ++s_depth_tris;
}

void pgxp_depth_mark_clear(int reason)
{
    if (reason < 0 || reason > 4 || (reason != 0 && !s_depth_used))
        return;
    s_depth_need_clear = 1;
    s_depth_need_reason = reason;
}

float pgxp_depth_tol()
{
    if (s_pgxp_depth_tol < 0.0f) {
        float v = env_float("PSX_PGXP_DEPTH_TOL", 0.02f);
        if (!(v >= 0.0f))
            v = 0.0f;
        s_pgxp_depth_tol = v > 0.5f ? 0.5f : v;
    }
    return s_pgxp_depth_tol;
}

float pgxp_vertex_code(float sz)
{
    if (!s_pz_valid || !(sz > 0.0f))
        return 0.0f;
    return s_pgxp_cpersp ? sz + 65536.0f : sz;
}

float pgxp_far_vertex_code(float sz, int mask, int dither)
{
    const float f = sz + 2.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    bits &= ~7u;
    bits |= (mask != 0 ? 1u : 0u) | (s_pgxp_cpersp != 0 ? 2u : 0u) | (dither != 0 ? 4u : 0u);
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

float pgxp_far_code_depth(float code)
{
    const float f = std::fabs(code);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    bits &= ~7u;
    float out;
    std::memcpy(&out, &bits, 4);
    return out - 2.0f;
}

// The sixth float of an untextured vertex: mask and dither (code) plus
// twice the whole depth code, the negated far code above 65535 (the code
// must stay an integer: its low bit is the mask).
static float geo_depth_code(float code, float sz)
{
    const float c = pgxp_vertex_code(sz);
    if (c <= 0.0f)
        return code;
    if (sz > 65535.0f) {
        const int mask = ((int)code & 1) != 0, dither = ((int)code >> 18 & 1) != 0;
        return -pgxp_far_vertex_code(sz, mask, dither);
    }
    return code + 2.0f * std::max(1.0f, std::floor(c));
}

int pgxp_textured_vertices(float* v, int semi, int* dmode)
{
    constexpr int F = kTexFloats;
    *dmode = 0;
    if (s_prim_rect)
        return 0;
    const float ix[3] = {v[0], v[F], v[2 * F]}, iy[3] = {v[1], v[F + 1], v[2 * F + 1]};
    const bool precise = precise_usable(ix, iy);
    // Changed only where the values differ from the integer ones, or the
    // weights from each other: a projected triangle that is a plain one
    // (every w 1, whole coordinates) is drawn as the plain one is.
    int changed = s_pq_valid && !(s_pq[0] == s_pq[1] && s_pq[1] == s_pq[2]) ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        float* p = v + i * F;
        if (precise) {
            changed |= p[0] != s_pc_x[i] || p[1] != s_pc_y[i];
            p[0] = s_pc_x[i], p[1] = s_pc_y[i];
        }
        if (s_projected_uv_valid) {
            changed |= p[2] != s_projected_u[i] || p[3] != s_projected_v[i];
            p[2] = s_projected_u[i], p[3] = s_projected_v[i];
        }
        if (s_pq_valid)
            p[19] = s_pq[i];
    }
    if (!precise) {
        pgxp_tri_log_tri('T', 0, semi, v, F);
        return changed;
    }
    const int mode = pgxp_tri_depth_mode(semi);
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    if (mode == 1) {
        float x[3] = {v[0], v[F], v[2 * F]}, y[3] = {v[1], v[F + 1], v[2 * F + 1]}, B[9];
        if (seam_expand(x, y, pgxp_seam_width(), B)) {
            float q[3] = {v[19], v[F + 19], v[2 * F + 19]};
            float iz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr(B, v + 2, F, 2, s_pq_valid ? q : nullptr);
            seam_attr(B, v + 4, F, 3, s_pgxp_cpersp ? (s_pq_valid ? q : iz) : nullptr);
            if (s_pq_valid) {
                seam_q(B, q);
                for (int i = 0; i < 3; ++i)
                    v[i * F + 19] = q[i];
            }
            seam_sz(B, z);
            for (int i = 0; i < 3; ++i)
                v[i * F] = x[i], v[i * F + 1] = y[i];
            changed = 1;
        }
        depth_before_tri();
        // Depth is interpolated between the vertices: GL's coverage, not
        // the walk, whose corners carry one vertex's values.
        changed = 1;
        *dmode = 1;
    }
    if (s_pz_valid)
        for (int i = 0; i < 3; ++i) {
            const float c = pgxp_vertex_code(z[i]);
            v[i * F + 7] = z[i] > 65535.0f ? pgxp_far_vertex_code(z[i], 0, 0) : c > 0.0f ? -c : 1.0f;
        }
    pgxp_tri_log_tri('T', mode, semi, v, F);
    mark_float_tri(v, F);
    return changed;
}

int pgxp_geometry_triangle(const int* xs, const int* ys, const uint32_t* cs, int semi, float code)
{
    constexpr int F = kGeoFloats;
    if (!s_pc_valid)
        return 0;
    const float ix[3] = {(float)xs[0], (float)xs[1], (float)xs[2]}, iy[3] = {(float)ys[0], (float)ys[1], (float)ys[2]};
    if (!precise_usable(ix, iy))
        return 0;
    float v[3 * F] = {};
    for (int i = 0; i < 3; ++i) {
        float* p = v + i * F;
        p[0] = s_pc_x[i];
        p[1] = s_pc_y[i];
        p[2] = (float)(cs[i] & 0xFF) / 255.0f;
        p[3] = (float)((cs[i] >> 8) & 0xFF) / 255.0f;
        p[4] = (float)((cs[i] >> 16) & 0xFF) / 255.0f;
    }
    const int mode = pgxp_tri_depth_mode(semi);
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    if (mode == 1) {
        float x[3] = {v[0], v[F], v[2 * F]}, y[3] = {v[1], v[F + 1], v[2 * F + 1]}, B[9];
        if (seam_expand(x, y, pgxp_seam_width(), B)) {
            const float iz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr(B, v + 2, F, 3, s_pgxp_cpersp ? iz : nullptr);
            seam_sz(B, z);
            for (int i = 0; i < 3; ++i)
                v[i * F] = x[i], v[i * F + 1] = y[i];
        }
        depth_before_tri();
    }
    for (int i = 0; i < 3; ++i)
        v[i * F + 5] = geo_depth_code(code, z[i]);
    pgxp_tri_log_tri('G', mode, semi, v, F);
    mark_float_tri(v, F);
    batch_queue_flat(GL_TRIANGLES, v, 3, semi, s_mask_set, 0, nullptr, 0, mode);
    const float px[3] = {v[0], v[F], v[2 * F]}, py[3] = {v[1], v[F + 1], v[2 * F + 1]};
    uint32_t pc[3];  // the colours after seam expansion
    for (int i = 0; i < 3; ++i) {
        const float* q = v + i * F + 2;
        pc[i] = (uint32_t)std::lround(q[0] * 255.0f) | (uint32_t)std::lround(q[1] * 255.0f) << 8 |
                (uint32_t)std::lround(q[2] * 255.0f) << 16;
    }
    const float codes[3] = {v[5], v[F + 5], v[2 * F + 5]};
    hiw_enqueue_precise_tri(px, py, pc, codes, semi, s_mask_set, mode, gl_bloom_class());
    return 1;
}

double psx_projective_distance(PSXProjectedVertex p, int plane, double left, double right, double top, double bottom)
{
    switch (plane) {
    case 0:
        return p.z - 1.0;
    case 1:
        return p.x - left * p.z;
    case 2:
        return right * p.z - p.x;
    case 3:
        return p.y - top * p.z;
    default:
        return bottom * p.z - p.y;
    }
}

PSXProjectedVertex psx_projective_lerp(PSXProjectedVertex a, PSXProjectedVertex b, double t)
{
    PSXProjectedVertex o;
    o.x = a.x + (b.x - a.x) * t;
    o.y = a.y + (b.y - a.y) * t;
    o.z = a.z + (b.z - a.z) * t;
    o.u = a.u + (b.u - a.u) * t;
    o.v = a.v + (b.v - a.v) * t;
    o.r = a.r + (b.r - a.r) * t;
    o.g = a.g + (b.g - a.g) * t;
    o.b = a.b + (b.b - a.b) * t;
    return o;
}

int psx_projective_clip_triangle(const PSXProjectedVertex in[3], PSXProjectedVertex* out, double left, double right,
                                 double top, double bottom)
{
    PSXProjectedVertex a[12], b[12];
    int n = 3;
    std::copy(in, in + 3, a);
    for (int plane = 0; plane < 5 && n > 0; ++plane) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const PSXProjectedVertex& prev = a[(i + n - 1) % n];
            const PSXProjectedVertex& cur = a[i];
            const double dp = psx_projective_distance(prev, plane, left, right, top, bottom);
            const double dc = psx_projective_distance(cur, plane, left, right, top, bottom);
            if ((dp >= 0) != (dc >= 0) && m < 12)
                b[m++] = psx_projective_lerp(prev, cur, dp / (dp - dc));
            if (dc >= 0 && m < 12)
                b[m++] = cur;
        }
        n = m;
        std::copy(b, b + n, a);
    }
    std::copy(a, a + n, out);
    return n;
}

extern "C" {

void gl_renderer_set_pgxp_depth(int on)
{
    gl_renderer_render_thread_sync("set_pgxp_depth");
    s_pgxp_depth = on != 0;
    s_depth_need_clear = 1;
    s_depth_need_reason = 0;
    s_pz_valid = 0;
    pgxp_render_wanted_update();
}

int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth; }

void gl_renderer_set_pgxp_color_perspective(int on)
{
    gl_renderer_render_thread_sync("set_pgxp_color_perspective");
    s_pgxp_cpersp = on != 0;
    pgxp_render_wanted_update();
}

int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }

void gl_renderer_set_pgxp_seam(int mode)
{
    gl_renderer_render_thread_sync("set_pgxp_seam");
    s_pgxp_seam = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    pgxp_render_wanted_update();
}

int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }
void gl_renderer_set_pgxp_depth_threshold(float sz)
{
    gl_renderer_render_thread_sync("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = sz;
}
int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5])
{
    gl_renderer_render_thread_sync("pgxp_depth_clear_reasons");
    if (out)
        std::memcpy(out, s_depth_clear_reason, sizeof s_depth_clear_reason);
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris)
{
    gl_renderer_render_thread_sync("pgxp_render_stats");
    if (depth_tris)
        *depth_tris = s_depth_tris;
    if (depth_clears)
        *depth_clears = s_depth_clears;
    if (seam_tris)
        *seam_tris = seam_tris_total();
}

// The geometry layer routes polygons here only beside a wide target.
// While operations are recorded for the render thread the target lives
// there: the main thread's copy of it answers.
int gl_renderer_projective_supported(void)
{
    if (s_pass_active)
        return s_raster_ok;
    if (!s_raster_ok)
        return 0;
    const int current = rth_record_mode() ? rthm_wide_current() : g_wide_cur != 0;
    return current && !cpu_vram_authoritative();
}

void gl_renderer_draw_projected_triangle(const PSXProjectedVertex v[3], uint16_t texpage, uint16_t cx, uint16_t cy,
                                         int raw, int semi, int perspective)
{
    // Recorded, the render thread draws it through this function; a record
    // the ring refuses leaves the context taken, and it is drawn here.
    if (v && rth_record_mode() && rth_record_projected(v, texpage, cx, cy, raw, semi, perspective))
        return;
    gl_renderer_render_thread_sync("projected_triangle");
    if (!v || !s_raster_ok || !gl_make_ours_current()) {
        precise_consumed();
        return;
    }
    // The draw area widened to every column of the wide target, with a
    // pixel of guard: the mirror draws the margins from these triangles.
    const int dx = g_wide_cur ? wide_dx() : 0, W = g_wide_cur ? g_wide_w : 0;
    const double left = std::min(s_area_x1, -dx) - 1.0, right = std::max(s_area_x2 + 1, W - dx) + 1.0;
    const double top = s_area_y1 - 1.0, bottom = s_area_y2 + 1.0;
    PSXProjectedVertex out[12];
    const int n = psx_projective_clip_triangle(v, out, left, right, top, bottom);
    int lim[4] = {(int)v[0].u, (int)v[0].v, (int)v[0].u, (int)v[0].v};
    for (int i = 1; i < 3; ++i) {
        lim[0] = std::min(lim[0], (int)v[i].u), lim[1] = std::min(lim[1], (int)v[i].v);
        lim[2] = std::max(lim[2], (int)v[i].u), lim[3] = std::max(lim[3], (int)v[i].v);
    }
    for (int k = 1; k + 1 < n; ++k) {
        const PSXProjectedVertex* t[3] = {&out[0], &out[k], &out[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float col[9];
        for (int i = 0; i < 3; ++i) {
            const PSXProjectedVertex& p = *t[i];
            s_pc_x[i] = (float)(p.x / p.z);
            s_pc_y[i] = (float)(p.y / p.z);
            xs[i] = (int)std::floor(s_pc_x[i]);
            ys[i] = (int)std::floor(s_pc_y[i]);
            s_pq[i] = (float)(1.0 / p.z);
            s_projected_u[i] = (float)p.u;
            s_projected_v[i] = (float)p.v;
            us[i] = (int)p.u;
            vs[i] = (int)p.v;
            col[i * 3 + 0] = (float)p.r;
            col[i * 3 + 1] = (float)p.g;
            col[i * 3 + 2] = (float)p.b;
        }
        s_pc_valid = 1;
        s_pq_valid = perspective != 0;
        s_projected_uv_valid = 1;
        gpu_textured_triangle(xs, ys, us, vs, col, texpage, cx, cy, raw, semi, lim);
        precise_consumed();
    }
    precise_consumed();
}

}  // extern "C"
