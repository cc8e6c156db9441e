// Gouraud triangles: each row's channel ends from the colour planes (or,
// without area, along the edges), then the span: the reference that looks
// at every state per pixel, or four pixels at a time in SSE2 with the same
// single operations, or the eight-pixel AVX2 triangle
// (gpu_sw_tri_gouraud_avx2.cpp). Every path must give the reference's
// pixels.
#include "gpu_sw_tri_internal.h"

namespace sw {
namespace {

[[gnu::always_inline]] inline void gouraud_at(const GouraudRow& r, int x, int* cr, int* cg, int* cb)
{
    *cr = clamp255((int)r.ar), *cg = clamp255((int)r.ag), *cb = clamp255((int)r.ab);
    if (r.span > 0) {
        const float f = (float)(x - r.xa) / r.fspan;
        *cr = clamp255((int)(r.ar + r.dr * f));
        *cg = clamp255((int)(r.ag + r.dg * f));
        *cb = clamp255((int)(r.ab + r.db * f));
    }
}

// The reference: every state looked at per pixel.
bool gouraud_span_general(const RTarget& t, uint16_t* p, int y, int x0, int x1, const GouraudRow& r)
{
    const bool dither = dither_active();
    const int8_t* drow = dither_row(t, y);
    bool any = false;
    for (int x = x0; x < x1; ++x) {
        int cr, cg, cb;
        gouraud_at(r, x, &cr, &cg, &cb);
        any |= write_opaque(p + x, reduce8(cr, cg, cb, dither, drow[dither_col(t, x)]));
    }
    return any;
}

// Four pixels at a time in SSE2, the same single operations as gouraud_at.
template <bool DITHER>
bool gouraud_span_plain(const RTarget& t, uint16_t* p, int y, int x0, int x1, const GouraudRow& r)
{
    DitherWalk dw(t, y, x0);
    const uint16_t force = g.mask_set ? 0x8000 : 0;
    if (r.span <= 0) {
        const int cr = clamp255((int)r.ar), cg = clamp255((int)r.ag), cb = clamp255((int)r.ab);
        for (int x = x0; x < x1; ++x)
            p[x] = (uint16_t)(reduce8<DITHER>(cr, cg, cb, DITHER ? dw.next() : 0) | force);
        return true;
    }
    const __m128i m255 = _mm_set1_epi32(255), zero = _mm_setzero_si128();
    const __m128 span = _mm_set1_ps(r.fspan);
    alignas(16) int cr[4], cg[4], cb[4];
    for (int x = x0; x < x1; x += 4) {
        const __m128i k = _mm_add_epi32(_mm_set1_epi32(x - r.xa), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(k), span);
        auto chan = [&](float a, float d, int* out) {
            __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(a), _mm_mul_ps(_mm_set1_ps(d), f)));
            c = _mm_max_epi16(_mm_min_epi16(c, m255), zero);  // values stay within 16 bits
            _mm_store_si128(reinterpret_cast<__m128i*>(out), c);
        };
        chan(r.ar, r.dr, cr);
        chan(r.ag, r.dg, cg);
        chan(r.ab, r.db, cb);
        const int n = x1 - x < 4 ? x1 - x : 4;
        for (int i = 0; i < n; ++i) {
            const int d = DITHER ? dw.next() : 0;
            p[x + i] = (uint16_t)(reduce8<DITHER>(cr[i], cg[i], cb[i], d) | force);
        }
    }
    return true;
}

// The ends of one Gouraud row and its columns [x0, x1) after the clip;
// false when none is left. The ends come from the planes, or without area
// from the edges.
[[gnu::always_inline]] inline bool gouraud_row(const RTarget& t, const ShadePlanes& pl, int y, int xa, int xb,
                                               float alpha, float beta, const Vert& la, const Vert& lb,
                                               const Vert& sa, const Vert& sb, GouraudRow* out, int* x0, int* x1)
{
    if (pl.valid) {
        if (xa > xb)
            std::swap(xa, xb);
        clip_span(t, xa, xb, x0, x1);
        if (*x0 >= *x1)
            return false;
        float a[3], b[3];
        shade_plane_ends(pl, y, xa, xb, a, b);
        *out = GouraudRow{xa,   xb - xa, (float)(xb - xa), span_quotients(xb - xa), a[0], a[1], a[2], b[0] - a[0],
                          b[1] - a[1], b[2] - a[2]};
        return true;
    }
    int ar = la.r + (int)((float)(lb.r - la.r) * alpha);
    int ag = la.g + (int)((float)(lb.g - la.g) * alpha);
    int ab = la.b + (int)((float)(lb.b - la.b) * alpha);
    int br = sa.r + (int)((float)(sb.r - sa.r) * beta);
    int bg = sa.g + (int)((float)(sb.g - sa.g) * beta);
    int bb = sa.b + (int)((float)(sb.b - sa.b) * beta);
    if (xa > xb) {
        std::swap(xa, xb);
        std::swap(ar, br), std::swap(ag, bg), std::swap(ab, bb);
    }
    clip_span(t, xa, xb, x0, x1);
    if (*x0 >= *x1)
        return false;
    *out = GouraudRow{xa, xb - xa, (float)(xb - xa), span_quotients(xb - xa), (float)ar, (float)ag, (float)ab,
                      (float)(br - ar), (float)(bg - ag), (float)(bb - ab)};
    return true;
}

}  // namespace

void raster_gouraud_triangle(const RTarget& t, Vert v[3])
{
    auto span = &gouraud_span_general;
    if (!g.general_spans && g.simd_wide && cpu_has_avx2()) {
        gouraud_triangle_avx2_draw(t, v, dither_active(), plain_writes());
        return;
    }
    if (!g.general_spans && plain_writes()) {
        span = dither_active() ? &gouraud_span_plain<true> : &gouraud_span_plain<false>;
    }
    const ShadePlanes spl = shade_planes(v, t);
    walk(t, v,
         [&](int y, int xa, int xb, float alpha, float beta, const Vert& la, const Vert& lb, const Vert& sa,
             const Vert& sb) {
             GouraudRow r;
             int x0, x1;
             if (!gouraud_row(t, spl, y, xa, xb, alpha, beta, la, lb, sa, sb, &r, &x0, &x1))
                 return;
             if (span(t, t.buf + (size_t)y * (size_t)t.w, y, x0, x1, r))
                 mark_if_vram(t, y);
         });
}

}  // namespace sw
