#pragma once
// What the triangle units share: the vertex, the edge walk (row by row, and
// eight rows at a time with the same 32.32 sums), the colour and texture
// planes, the row records, and the entry each unit offers the others. All
// of it is inline: the walks and row set-ups run in the units' inner loops,
// and every path takes its edges and ends from here, so the paths agree to
// the bit.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "gpu/gpu_uv.h"
#include "gpu_sw_edges.h"
#include "gpu_sw_internal.h"
#include "gpu_sw_simd.h"

namespace sw {

struct Vert {
    int x, y;
    int u, v;
    float q;
    int r, g, b;  // 8-bit channels
};

// Float to int truncating toward zero; values out of int range (only a
// degenerate perspective divide yields them) become 0.
inline int trunc_safe(float f) { return (f > -2147483520.0f && f < 2147483520.0f) ? (int)f : 0; }

// The edge walk of one triangle: the vertices sorted by y, the rows
// y_lo..y_hi inside the target, and for each row the edge columns and the
// factors along the long edge (v[0] to v[2]) and the short one.
struct EdgeWalk {
    Vert* v;
    int y_lo, y_hi;
    int dy_total, seg_top, seg_bot;
    int64_t step_long, step_top, step_bot, fp0, fp1;
    struct Row {
        int xa, xb;
        float alpha, beta;
        const Vert *sa, *sb;  // the short edge's ends
    };
    // False when no row is drawn.
    bool init(const RTarget& t, Vert vv[3])
    {
        v = vv;
        if (v[0].y > v[1].y)
            std::swap(v[0], v[1]);
        if (v[0].y > v[2].y)
            std::swap(v[0], v[2]);
        if (v[1].y > v[2].y)
            std::swap(v[1], v[2]);
        dy_total = v[2].y - v[0].y;
        if (dy_total == 0 || !t.buf)
            return false;
        y_lo = std::max(v[0].y, row_lo(t)), y_hi = std::min(v[2].y - 1, row_hi(t));
        // The steps of psx_triangle_edges_at_y, taken once per triangle.
        step_long = psx_edge_step(v[2].x - v[0].x, dy_total);
        step_top = v[1].y > v[0].y ? psx_edge_step(v[1].x - v[0].x, v[1].y - v[0].y) : 0;
        step_bot = v[2].y > v[1].y ? psx_edge_step(v[2].x - v[1].x, v[2].y - v[1].y) : 0;
        fp0 = psx_edge_fp(v[0].x), fp1 = psx_edge_fp(v[1].x);
        seg_top = v[1].y - v[0].y ? v[1].y - v[0].y : 1;
        seg_bot = v[2].y - v[1].y ? v[2].y - v[1].y : 1;
        return y_lo <= y_hi;
    }
    // The edge columns (the long edge's in xa) row after row from y on,
    // the 32.32 positions stepped by addition: exact, the sums equal the
    // products.
    int64_t run_long, run_short, run_step;
    void start(int y)
    {
        run_long = fp0 + step_long * (int64_t)(y - v[0].y);
        if (y >= v[1].y)
            run_short = fp1 + step_bot * (int64_t)(y - v[1].y), run_step = step_bot;
        else
            run_short = fp0 + step_top * (int64_t)(y - v[0].y), run_step = step_top;
    }
    // Row y's columns (rows in order from start's), then on to y + 1.
    [[gnu::always_inline]] void next_cols(int y, int* xa, int* xb)
    {
        *xa = psx_edge_unfp(run_long), *xb = psx_edge_unfp(run_short);
        run_long += step_long;
        if (y + 1 == v[1].y)
            run_short = fp1, run_step = step_bot;
        else
            run_short += run_step;
    }
    [[gnu::always_inline]] Row at(int y) const
    {
        Row r;
        r.alpha = (float)(y - v[0].y) / (float)dy_total;
        r.xa = psx_edge_unfp(fp0 + step_long * (int64_t)(y - v[0].y));
        if (y >= v[1].y) {
            r.beta = (float)(y - v[1].y) / (float)seg_bot;
            r.xb = psx_edge_unfp(fp1 + step_bot * (int64_t)(y - v[1].y));
            r.sa = &v[1], r.sb = &v[2];
        } else {
            r.beta = (float)(y - v[0].y) / (float)seg_top;
            r.xb = psx_edge_unfp(fp0 + step_top * (int64_t)(y - v[0].y));
            r.sa = &v[0], r.sb = &v[1];
        }
        return r;
    }
};

// Rows y0..y2-1 inside the target: row(y, xa, xb, alpha, beta, long_a,
// long_b, short_a, short_b) with the long edge from v[0] to v[2].
template <class Row>
void walk(const RTarget& t, Vert v[3], Row&& row)
{
    EdgeWalk w;
    if (!w.init(t, v))
        return;
    for (int y = w.y_lo; y <= w.y_hi; ++y) {
        const EdgeWalk::Row r = w.at(y);
        row(y, r.xa, r.xb, r.alpha, r.beta, v[0], v[2], *r.sa, *r.sb);
    }
}

inline float lerp(float a, float b, float f) { return a + (b - a) * f; }

// The factors k / span of the spans up to kShortSpan pixels, k up to
// span + 7 (an eight-pixel group runs past the span's end): each the same
// correctly rounded single-precision division the span would do, done once
// by the compiler, so short rows load their factors instead of waiting on
// a division.
constexpr int kShortSpan = 64, kQuotStride = kShortSpan + 8;
struct SpanQuotients {
    alignas(32) float q[kShortSpan + 1][kQuotStride];
    constexpr SpanQuotients() : q{}
    {
        for (int s = 1; s <= kShortSpan; ++s)
            for (int k = 0; k < kQuotStride; ++k)
                q[s][k] = (float)k / (float)s;
    }
};
inline constexpr SpanQuotients kSpanQuot{};
// Null for spans the table does not hold.
inline const float* span_quotients(int span) { return span >= 1 && span <= kShortSpan ? kSpanQuot.q[span] : nullptr; }

inline int clamp255(int c) { return c < 0 ? 0 : c > 255 ? 255 : c; }

// The vertex colours' planes, stepped as the console steps them: the same
// plane as the texture coordinates' (12-bit fixed-point gradients truncated
// toward zero, half a step, from the leftmost vertex), held as register
// pairs (red, green) and (blue, -). Invalid without area.
struct ShadePlanes {
    __m128d base_rg, base_b, ddx_rg, ddx_b, ddy_rg, ddy_b;
    double base[3], ddx[3], ddy[3];  // the same, a channel each
    int x0, y0;
    bool valid;
};

[[gnu::always_inline]] inline ShadePlanes shade_planes(const Vert v[3], const RTarget& t)
{
    const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    const int rs[3] = {v[0].r, v[1].r, v[2].r}, gs[3] = {v[0].g, v[1].g, v[2].g}, bs[3] = {v[0].b, v[1].b, v[2].b};
    const PsxUvPlane rg = psx_uv_plane(xs, ys, rs, gs, true, t.s), b = psx_uv_plane(xs, ys, bs, bs, true, t.s);
    ShadePlanes p;
    const double lift = kPsxUvSpanLift;
    p.base_rg = _mm_setr_pd(rg.u0 + lift, rg.v0 + lift), p.base_b = _mm_setr_pd(b.u0 + lift, 0.0);
    p.ddx_rg = _mm_setr_pd(rg.dudx, rg.dvdx), p.ddx_b = _mm_setr_pd(b.dudx, 0.0);
    p.ddy_rg = _mm_setr_pd(rg.dudy, rg.dvdy), p.ddy_b = _mm_setr_pd(b.dudy, 0.0);
    const double c_base[3] = {rg.u0 + lift, rg.v0 + lift, b.u0 + lift};
    const double c_ddx[3] = {rg.dudx, rg.dvdx, b.dudx}, c_ddy[3] = {rg.dudy, rg.dvdy, b.dudy};
    for (int c = 0; c < 3; ++c)
        p.base[c] = c_base[c], p.ddx[c] = c_ddx[c], p.ddy[c] = c_ddy[c];
    p.x0 = rg.x0, p.y0 = rg.y0;
    p.valid = rg.valid;
    return p;
}

// The three channels of row y at columns xa and xb, lifted as the texture
// spans are: every path takes its shade ends here, so the same bits.
[[gnu::always_inline]] inline void shade_plane_ends(const ShadePlanes& p, int y, int xa, int xb, float* a, float* b)
{
    const __m128d dy = _mm_set1_pd((double)(y - p.y0));
    const __m128d row_rg = _mm_add_pd(p.base_rg, _mm_mul_pd(p.ddy_rg, dy));
    const __m128d row_b = _mm_add_pd(p.base_b, _mm_mul_pd(p.ddy_b, dy));
    const __m128d da = _mm_set1_pd((double)(xa - p.x0)), db = _mm_set1_pd((double)(xb - p.x0));
    const __m128 lo = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(row_rg, _mm_mul_pd(p.ddx_rg, da))),
                                    _mm_cvtpd_ps(_mm_add_pd(row_b, _mm_mul_pd(p.ddx_b, da))));
    const __m128 hi = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(row_rg, _mm_mul_pd(p.ddx_rg, db))),
                                    _mm_cvtpd_ps(_mm_add_pd(row_b, _mm_mul_pd(p.ddx_b, db))));
    alignas(16) float fa[4], fb[4];
    _mm_store_ps(fa, lo);
    _mm_store_ps(fb, hi);
    a[0] = fa[0], a[1] = fa[1], a[2] = fa[2];
    b[0] = fb[0], b[1] = fb[1], b[2] = fb[2];
}

// shade_plane_ends for eight rows from yb at once, four rows to a register
// with its double operations in its order, so the same bits.
struct ShadeEnds8 {
    alignas(32) float a[3][8], b[3][8];
};

[[gnu::target("avx2")]] inline void shade_plane_ends8(const ShadePlanes& p, int yb, const int* xa, const int* xb,
                                                     ShadeEnds8* out)
{
    for (int h = 0; h < 2; ++h) {
        const __m256d dy =
            _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(yb + 4 * h - p.y0), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128i x0 = _mm_set1_epi32(p.x0);
        const __m256d da = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(xa + 4 * h)), x0));
        const __m256d db = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(xb + 4 * h)), x0));
        for (int c = 0; c < 3; ++c) {
            const __m256d row = _mm256_add_pd(_mm256_set1_pd(p.base[c]), _mm256_mul_pd(_mm256_set1_pd(p.ddy[c]), dy));
            const __m256d ddx = _mm256_set1_pd(p.ddx[c]);
            _mm_store_ps(out->a[c] + 4 * h, _mm256_cvtpd_ps(_mm256_add_pd(row, _mm256_mul_pd(ddx, da))));
            _mm_store_ps(out->b[c] + 4 * h, _mm256_cvtpd_ps(_mm256_add_pd(row, _mm256_mul_pd(ddx, db))));
        }
    }
}

// True when the span paths may take the target's pixel writes without a
// per-pixel look at the semi-transparency and mask state.
inline bool plain_writes() { return !g.semi_enabled && !g.mask_check; }

// One Gouraud row: the channels at its first pixel and their change to
// its end, truncated to 8 bits and reduced at each pixel.
struct GouraudRow {
    int xa, span;
    float fspan;
    const float* quot;  // span_quotients(span)
    float ar, ag, ab;
    float dr, dg, db;
};

// The edge columns of eight rows at a time: EdgeWalk::next_cols's 32.32
// sums in 64-bit lanes (row y's value is the same sum, so the same bits),
// the long edge and both short ones on every row; each row then takes the
// short edge it crosses.
struct EdgeCols8 {
    __m256i lng[2], top[2], bot[2];  // rows yb..yb+3, yb+4..yb+7
    __m256i step_l, step_t, step_b;   // eight rows on
    int y1;
    // The four rows from y on of an edge at fp + step * (y - from), in
    // unsigned arithmetic: rows outside the edge's own wrap and are unused.
    [[gnu::target("avx2")]] static void runs(int64_t fp, int64_t step, int y, int from, __m256i* r, __m256i* step8)
    {
        const uint64_t st = (uint64_t)step, b = (uint64_t)fp + st * (uint64_t)(int64_t)(y - from);
        r[0] = _mm256_setr_epi64x((int64_t)b, (int64_t)(b + st), (int64_t)(b + 2 * st), (int64_t)(b + 3 * st));
        r[1] = _mm256_add_epi64(r[0], _mm256_set1_epi64x((int64_t)(4 * st)));
        *step8 = _mm256_set1_epi64x((int64_t)(8 * st));
    }
    [[gnu::target("avx2")]] EdgeCols8(const EdgeWalk& w, int y)
    {
        const Vert* v = w.v;
        y1 = v[1].y;
        runs(w.fp0, w.step_long, y, v[0].y, lng, &step_l);
        runs(w.fp0, w.step_top, y, v[0].y, top, &step_t);
        runs(w.fp1, w.step_bot, y, v[1].y, bot, &step_b);
    }
    // The integer parts (the high words) of two four-row runs.
    [[gnu::target("avx2"), gnu::always_inline]] static __m256i high8(const __m256i* r)
    {
        const __m256i odd = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
        return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(r[0], odd),
                                         _mm256_permutevar8x32_epi32(r[1], odd), 0x20);
    }
    // Rows yb..yb+7's long and short edge columns, then on eight rows.
    [[gnu::target("avx2"), gnu::always_inline]] void next(int yb, __m256i* xl, __m256i* xs)
    {
        const __m256i rows = _mm256_add_epi32(_mm256_set1_epi32(yb), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i low = _mm256_cmpgt_epi32(rows, _mm256_set1_epi32(y1 - 1));
        *xl = high8(lng);
        *xs = _mm256_blendv_epi8(high8(top), high8(bot), low);
        for (int k = 0; k < 2; ++k) {
            lng[k] = _mm256_add_epi64(lng[k], step_l);
            top[k] = _mm256_add_epi64(top[k], step_t);
            bot[k] = _mm256_add_epi64(bot[k], step_b);
        }
    }
};

// The rows of one block of eight, set up together: each row's columns in
// order and after the clip, and u and v at its first and end pixel from
// the plane, four rows to a register with the operations of
// psx_uv_plane_at in its order (no fused multiply-add), so the same bits
// as uv_row_ends_pairs.
struct RowBlock8 {
    alignas(32) int xa[8], xb[8], x0[8], x1[8];
    alignas(32) float ua[8], va[8], ub[8], vb[8];
    int swap;  // a bit per row whose long edge is on the right
    int rows;  // a bit per row with columns left after the clip
    int groups;  // the eight-pixel groups of those rows
};

[[gnu::target("avx2"), gnu::always_inline]] inline void uv_ends4(const PsxUvPlane& pl, __m128i xs, __m256d uy,
                                                                 __m256d vy, float* us, float* vs)
{
    const __m256d lift = _mm256_set1_pd(kPsxUvSpanLift);
    const __m256d dx = _mm256_cvtepi32_pd(_mm_sub_epi32(xs, _mm_set1_epi32(pl.x0)));
    const __m256d u = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(pl.u0), _mm256_mul_pd(_mm256_set1_pd(pl.dudx), dx)), uy);
    const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(pl.v0), _mm256_mul_pd(_mm256_set1_pd(pl.dvdx), dx)), vy);
    _mm_store_ps(us, _mm256_cvtpd_ps(_mm256_add_pd(u, lift)));
    _mm_store_ps(vs, _mm256_cvtpd_ps(_mm256_add_pd(v, lift)));
}

// Rows yb..yb+n-1 (n up to 8): their columns from the walk in order and
// the clip to [clip_lo, clip_hi); lo and hi are the columns in order.
[[gnu::target("avx2"), gnu::always_inline]] inline void row_cols8(EdgeCols8& ec, int yb, int n, __m256i clip_lo,
                                                                  __m256i clip_hi, RowBlock8* b, __m256i* lo_out,
                                                                  __m256i* hi_out)
{
    __m256i xl, xs;
    ec.next(yb, &xl, &xs);
    const __m256i lo = _mm256_min_epi32(xl, xs), hi = _mm256_max_epi32(xl, xs);
    const __m256i x0 = _mm256_max_epi32(lo, clip_lo), x1 = _mm256_min_epi32(hi, clip_hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b->xa), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b->xb), hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b->x0), x0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b->x1), x1);
    const int in = (1 << n) - 1;
    b->swap = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(xl, xs))) & in;
    const __m256i some = _mm256_cmpgt_epi32(x1, x0);
    b->rows = _mm256_movemask_ps(_mm256_castsi256_ps(some)) & in;
    // (x1 - x0 + 7) / 8 of the rows drawn, summed.
    const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i take = _mm256_and_si256(some, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(in), lanes), lanes));
    const __m256i g = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(x1, x0), _mm256_set1_epi32(7)), 3), take);
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(g), _mm256_extracti128_si256(g, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    b->groups = _mm_cvtsi128_si32(sum);
    *lo_out = lo, *hi_out = hi;
}

// row_cols8, and with a plane the rows' u and v ends.
[[gnu::target("avx2"), gnu::always_inline]] inline void row_block8(EdgeCols8& ec, const PsxUvPlane& pl, int yb, int n,
                                                                   __m256i clip_lo, __m256i clip_hi, RowBlock8* b)
{
    __m256i lo, hi;
    row_cols8(ec, yb, n, clip_lo, clip_hi, b, &lo, &hi);
    if (!pl.valid)
        return;
    for (int h = 0; h < 2; ++h) {
        const __m256d dy =
            _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(yb + 4 * h - pl.y0), _mm_setr_epi32(0, 1, 2, 3)));
        const __m256d uy = _mm256_mul_pd(_mm256_set1_pd(pl.dudy), dy), vy = _mm256_mul_pd(_mm256_set1_pd(pl.dvdy), dy);
        const __m128i a = h ? _mm256_extracti128_si256(lo, 1) : _mm256_castsi256_si128(lo);
        const __m128i e = h ? _mm256_extracti128_si256(hi, 1) : _mm256_castsi256_si128(hi);
        uv_ends4(pl, a, uy, vy, b->ua + 4 * h, b->va + 4 * h);
        uv_ends4(pl, e, uy, vy, b->ub + 4 * h, b->vb + 4 * h);
    }
}

// The edge weights of rows y..y+7: alpha along the long edge from y0 over
// fdy rows, beta along the short edge the row crosses (the upper one from
// y0 over fseg_top rows, the lower one, lanes at or below y1, from y1 over
// fseg_bot), and which lanes take the lower edge.
[[gnu::target("avx2")]] inline void row_weights8(int y, int y0, int y1, float fdy, float fseg_top, float fseg_bot,
                                                 __m256* alpha, __m256* beta, __m256* lowf)
{
    const __m256i rows = _mm256_add_epi32(_mm256_set1_epi32(y), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    *alpha = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(rows, _mm256_set1_epi32(y0))), _mm256_set1_ps(fdy));
    const __m256i low = _mm256_cmpgt_epi32(rows, _mm256_set1_epi32(y1 - 1));
    *lowf = _mm256_castsi256_ps(low);
    const __m256i from = _mm256_blendv_epi8(_mm256_set1_epi32(y0), _mm256_set1_epi32(y1), low);
    *beta = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(rows, from)),
                          _mm256_blendv_ps(_mm256_set1_ps(fseg_top), _mm256_set1_ps(fseg_bot), *lowf));
}

// One textured row: the two ends of every interpolated value.
struct TexRow {
    int xa;
    float fspan;
    const float* quot;  // span_quotients of the span, for the eight-pixel spans
    float ua, ub, va, vb;
    float qa, qb, uqa, uqb, vqa, vqb;
    float ra, rb, ga, gb, ba, bb;
};

// The triangle's texture plane, or none when it has no area; stepped as
// the console steps unless filtered.
inline PsxUvPlane uv_plane(const Vert v[3], const RTarget& t, bool filtered)
{
    const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    const int us[3] = {v[0].u, v[1].u, v[2].u}, vs[3] = {v[0].v, v[1].v, v[2].v};
    return psx_uv_plane(xs, ys, us, vs, !filtered, t.s);
}

struct TexJob {
    const RTarget* t;
    TexPage tp;
    int raw;
    float sh;
    // Drawing into VRAM over the primitive's own texture page.
    bool over_page;
};

using TexTriangle = void (*)(const TexJob&, const FastTex&, Vert*);

// Gouraud triangles (gpu_sw_tri_gouraud.cpp).
void raster_gouraud_triangle(const RTarget& t, Vert v[3]);
// A Gouraud triangle eight pixels at a time, AVX2 (gpu_sw_tri_gouraud_avx2.cpp).
void gouraud_triangle_avx2_draw(const RTarget& t, Vert v[3], bool dither, bool plain);
// Textured and shaded-textured triangles (gpu_sw_tri_textured.cpp).
void raster_textured_triangle(const RTarget& t, Vert v[3], const TexPage& tp, int raw, bool persp, bool shaded);
// The eight-pixel textured worker for a page depth, a colour kind (0 raw, 1
// one modulation, 2 shaded) and the write state (gpu_sw_tri_textured_avx2.cpp).
TexTriangle tex_triangle_avx2_pick(int depth, int kind, bool dither, bool plain, bool persp);

}  // namespace sw
