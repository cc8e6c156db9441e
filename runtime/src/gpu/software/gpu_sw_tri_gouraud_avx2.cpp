// Gouraud triangles eight pixels at a time in AVX2: the edges stepped eight
// rows at a time, the rows' channel ends from the planes (or along the
// edges) eight rows at once, the shades with the same single operations as
// the scalar gouraud_at and reduced in 16-bit lanes. The pixels must be
// the reference span's (gpu_sw_tri_gouraud.cpp), bit for bit.
#include <cmath>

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

// Undithered rows of a slow gradient, eight pixels of one colour at a
// time. Each channel's 8-bit value, clamp255((int)(a + d * (k / span))),
// follows k monotonically (each step a correctly rounded operation, a
// monotone function), so two columns of one colour have it on every column
// between them: the row's colours at every eighth column, eight at a time,
// mark the groups of eight that are stored without being shaded one by one.
// The samples take the eight-pixel loop's own operations.
struct GouraudSamples8 {
    __m256 ar, ag, ab, dr, dg, db, fspan;
    int xa;
    // The colours (unmasked) at columns pos.
    [[gnu::target("avx2")]] __m128i at(__m256i pos) const
    {
        const __m256 f = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(pos, _mm256_set1_epi32(xa))), fspan);
        return reduce8x8<false>(gouraud_chan8(ar, dr, f), gouraud_chan8(ag, dg, f), gouraud_chan8(ab, db, f),
                                _mm_setzero_si128());
    }
};

// Rows whose colour changes seldom enough for the samples (an eighth of
// the work of shading every pixel) to spare more than they cost: the
// channels' changes, about one a channel's 8 steps, well below the groups.
inline bool gouraud_row_sampled(const GouraudRow& r, int n)
{
    const float spread = std::fabs(r.dr) + std::fabs(r.dg) + std::fabs(r.db);
    const bool tame = std::fabs(r.ar) < 1048576.0f && std::fabs(r.ag) < 1048576.0f && std::fabs(r.ab) < 1048576.0f &&
                      spread < 1048576.0f;  // no conversion leaves the int range (NaN fails too)
    return r.span > 0 && n >= 32 && tame && spread < 0.5f * (float)r.span;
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
        // One group of n pixels from x, shaded.
        auto shade8 = [&](int x, int n) __attribute__((target("avx2"), always_inline)) {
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
        };
        if (PLAIN && !DITHER && gouraud_row_sampled(r, x1 - x0)) {
            const GouraudSamples8 gs{ar, ag, ab, dr, dg, db, fspan, r.xa};
            for (int cx = x0; cx < x1; cx += 512) {
                // Sample j: the colour at cx + 8 j, those from the chunk's
                // last column on at that column.
                const int ce = std::min(cx + 512, x1), groups = (ce - cx + 7) >> 3;
                alignas(16) uint16_t smp[80];
                const __m256i last = _mm256_set1_epi32(ce - 1);
                for (int j = 0; j <= groups; j += 8) {
                    const __m256i col = _mm256_add_epi32(_mm256_set1_epi32(cx + 8 * j), _mm256_slli_epi32(lanes, 3));
                    _mm_store_si128(reinterpret_cast<__m128i*>(smp + j), gs.at(_mm256_min_epi32(col, last)));
                }
                // Eight groups at a time; group k is one colour where samples k and k + 1 agree.
                for (int k = 0; k < groups; k += 8) {
                    const __m128i here = _mm_load_si128(reinterpret_cast<const __m128i*>(smp + k));
                    // Lanes past sample `groups` are not set; only a whole block of eight reads them all.
                    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(smp + k + 1));
                    uint32_t same = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi16(here, next));
                    const int xk = cx + 8 * k;
                    if (xk + 64 <= ce && same == 0xFFFFu) {
                        const __m256i v = _mm256_set1_epi16((short)(smp[k] | _mm_extract_epi16(wr.force, 0)));
                        for (int q = 0; q < 64; q += 16)
                            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + xk + q), v);
                        continue;
                    }
                    for (int g8 = k; g8 < k + 8 && g8 < groups; ++g8, same >>= 2) {
                        const int x = cx + 8 * g8, n = std::min(8, ce - x);
                        if (same & 1)
                            store_n(p + x, n, _mm_or_si128(_mm_set1_epi16((short)smp[g8]), wr.force));
                        else
                            shade8(x, n);
                    }
                }
            }
            any = true;
        } else {
            for (int x = x0; x < x1; x += 8)
                shade8(x, x1 - x < 8 ? x1 - x : 8);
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
