// Gouraud triangles eight pixels at a time in AVX2: the edges stepped eight
// rows at a time, the rows' channel ends from the planes (or along the
// edges) eight rows at once, the shades with the same single operations as
// the scalar gouraud_at and reduced in 16-bit lanes. The pixels must be
// the reference span's (gpu_sw_tri_gouraud.cpp), bit for bit.
#include "gpu_sw_tri_internal.h"

namespace sw {
namespace {

// The integer channel ends of eight Gouraud rows at a time: each lane takes
// the scalar formulas of EdgeWalk::at and gouraud_row for its row (the same
// single operations), so the ends are the same values.
struct GouraudEnds8 {
    alignas(32) int a[3][8], b[3][8];
};

struct GouraudPlan8 {
    int y0, y1;
    float fdy, fseg_top, fseg_bot;
    // Per channel: the long edge's start and difference, the short edges'.
    int la[3], ta[3], ba[3];
    float ld[3], td[3], bd[3];
    GouraudPlan8(const EdgeWalk& w, const Vert* v)
    {
        y0 = v[0].y, y1 = v[1].y;
        fdy = (float)w.dy_total, fseg_top = (float)w.seg_top, fseg_bot = (float)w.seg_bot;
        const int c[3][3] = {{v[0].r, v[0].g, v[0].b}, {v[1].r, v[1].g, v[1].b}, {v[2].r, v[2].g, v[2].b}};
        for (int k = 0; k < 3; ++k) {
            la[k] = c[0][k], ld[k] = (float)(c[2][k] - c[0][k]);
            ta[k] = c[0][k], td[k] = (float)(c[1][k] - c[0][k]);
            ba[k] = c[1][k], bd[k] = (float)(c[2][k] - c[1][k]);
        }
    }
    // Rows y..y+7 (those past the triangle are computed and not used).
    [[gnu::target("avx2")]] void fill(int y, GouraudEnds8* out) const
    {
        __m256 alpha, beta, lowf;
        row_weights8(y, y0, y1, fdy, fseg_top, fseg_bot, &alpha, &beta, &lowf);
        for (int k = 0; k < 3; ++k) {
            const __m256i a = _mm256_add_epi32(_mm256_set1_epi32(la[k]),
                                               _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_set1_ps(ld[k]), alpha)));
            const __m256i sa = _mm256_blendv_epi8(_mm256_set1_epi32(ta[k]), _mm256_set1_epi32(ba[k]), _mm256_castps_si256(lowf));
            const __m256 sd = _mm256_blendv_ps(_mm256_set1_ps(td[k]), _mm256_set1_ps(bd[k]), lowf);
            const __m256i b = _mm256_add_epi32(sa, _mm256_cvttps_epi32(_mm256_mul_ps(sd, beta)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(out->a[k]), a);
            _mm256_store_si256(reinterpret_cast<__m256i*>(out->b[k]), b);
        }
    }
};

// (int)(a + d * f) clamped to 0..255, in eight lanes.
[[gnu::target("avx2")]] inline __m128i gouraud_chan8(__m256 a, __m256 d, __m256 f)
{
    const __m128i c = pack8(_mm256_cvttps_epi32(_mm256_add_ps(a, _mm256_mul_ps(d, f))));
    return _mm_max_epi16(_mm_min_epi16(c, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// A whole Gouraud triangle eight pixels at a time in AVX2: the shades with
// the same single operations as gouraud_at, reduced in 16-bit lanes.
template <bool DITHER, bool PLAIN>
[[gnu::target("avx2")]] void gouraud_triangle_avx2(const RTarget& t, Vert v[3])
{
    EdgeWalk w;
    if (!w.init(t, v))
        return;
    const Writes8 wr{_mm_set1_epi16((short)(g.mask_set ? 0x8000 : 0)), g.mask_check, g.semi_enabled, g.semi_mode};
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i zero = _mm_setzero_si128();
    const GouraudPlan8 plan(w, v);
    const ShadePlanes spl = shade_planes(v, t);
    GouraudEnds8 ends;
    ShadeEnds8 sends;
    RowBlock8 rb;
    rb.rows = rb.swap = 0;  // set at the first row
    EdgeCols8 ec(w, w.y_lo);
    // clip_span's bounds, taken once.
    const __m256i clip_lo = _mm256_set1_epi32(std::max(t.cx1, 0)), clip_hi = _mm256_set1_epi32(std::min(t.cx2 + 1, t.w));
    for (int y = w.y_lo; y <= w.y_hi; ++y) {
        const int i = (y - w.y_lo) & 7;
        if (i == 0) {
            if (!spl.valid)
                plan.fill(y, &ends);
            __m256i cols_lo, cols_hi;
            row_cols8(ec, y, std::min(8, w.y_hi - y + 1), clip_lo, clip_hi, &rb, &cols_lo, &cols_hi);
            if (spl.valid)
                shade_plane_ends8(spl, y, rb.xa, rb.xb, &sends);
        }
        if (!(rb.rows >> i & 1))
            continue;
        const int xa = rb.xa[i], xb = rb.xb[i], x0 = rb.x0[i], x1 = rb.x1[i];
        // The row's ends in order of column, as gouraud_row swaps them.
        const bool swap = rb.swap >> i & 1;
        const int(*lo)[8] = swap ? ends.b : ends.a, (*hi)[8] = swap ? ends.a : ends.b;
        GouraudRow r;
        r.xa = xa, r.span = xb - xa, r.fspan = (float)(xb - xa), r.quot = span_quotients(xb - xa);
        if (spl.valid) {
            r.ar = sends.a[0][i], r.ag = sends.a[1][i], r.ab = sends.a[2][i];
            r.dr = sends.b[0][i] - r.ar, r.dg = sends.b[1][i] - r.ag, r.db = sends.b[2][i] - r.ab;
        } else {
            r.ar = (float)lo[0][i], r.ag = (float)lo[1][i], r.ab = (float)lo[2][i];
            r.dr = (float)(hi[0][i] - lo[0][i]), r.dg = (float)(hi[1][i] - lo[1][i]), r.db = (float)(hi[2][i] - lo[2][i]);
        }
        uint16_t* p = t.buf + (size_t)y * (size_t)t.w;
        DitherRow8 dw(t, y, x0, DITHER);
        const __m256 fspan = _mm256_set1_ps(r.fspan);
        const __m256 dr = _mm256_set1_ps(r.dr), dg = _mm256_set1_ps(r.dg), db = _mm256_set1_ps(r.db);
        const __m256 ar = _mm256_set1_ps(r.ar), ag = _mm256_set1_ps(r.ag), ab = _mm256_set1_ps(r.ab);
        bool any = false;
        for (int x = x0; x < x1; x += 8) {
            const int n = x1 - x < 8 ? x1 - x : 8;
            __m128i cr, cg, cb;
            if (r.span > 0) {
                const __m256 f =
                    r.quot ? _mm256_loadu_ps(r.quot + (x - r.xa))
                           : _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x - r.xa), lanes)),
                                           fspan);
                cr = gouraud_chan8(ar, dr, f), cg = gouraud_chan8(ag, dg, f), cb = gouraud_chan8(ab, db, f);
            } else {
                cr = _mm_set1_epi16((short)clamp255((int)r.ar)), cg = _mm_set1_epi16((short)clamp255((int)r.ag));
                cb = _mm_set1_epi16((short)clamp255((int)r.ab));
            }
            const __m128i d = DITHER ? dw.next() : zero;
            any |= write_opaque8<PLAIN>(p + x, n, x + 8 <= t.w, reduce8x8<DITHER>(cr, cg, cb, d), wr);
        }
        if (any)
            mark_if_vram(t, y);
    }
}

}  // namespace

void gouraud_triangle_avx2_draw(const RTarget& t, Vert v[3], bool dither, bool plain)
{
    if (plain)
        (dither ? gouraud_triangle_avx2<true, true> : gouraud_triangle_avx2<false, true>)(t, v);
    else
        (dither ? gouraud_triangle_avx2<true, false> : gouraud_triangle_avx2<false, false>)(t, v);
}

}  // namespace sw
