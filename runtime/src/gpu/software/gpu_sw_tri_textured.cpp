// Textured and shaded-textured triangles: each row's ends (u and v from the
// texture plane, shades from the colour planes, perspective along the
// edges), then the span: the reference (texel fetch, window, modulation,
// dither, blending and mask through the per-pixel helpers, and the only
// path for filtered texels), or four pixels at a time in SSE2 with the same
// IEEE single operations in the same order, or the eight-pixel AVX2
// triangle (gpu_sw_tri_textured_avx2.cpp), chosen once per primitive state.
// Every path must give the reference's pixels.
#include "gpu_sw_tri_internal.h"

namespace sw {
namespace {

// The two ends of every interpolated value of one textured row, and its
// columns [x0, x1) after the clip; false when none is left.
template <bool SHADED, bool PERSP>
[[gnu::always_inline]] inline bool tex_row(const RTarget& t, int xa, int xb, float alpha, float beta, const Vert& la,
                                           const Vert& lb, const Vert& sa, const Vert& sb, TexRow* out, int* x0,
                                           int* x1)
{
    TexRow r{};
    r.ua = lerp((float)la.u, (float)lb.u, alpha), r.va = lerp((float)la.v, (float)lb.v, alpha);
    r.ub = lerp((float)sa.u, (float)sb.u, beta), r.vb = lerp((float)sa.v, (float)sb.v, beta);
    if constexpr (PERSP) {
        r.qa = lerp(la.q, lb.q, alpha);
        r.qb = lerp(sa.q, sb.q, beta);
        r.uqa = lerp((float)la.u * la.q, (float)lb.u * lb.q, alpha);
        r.vqa = lerp((float)la.v * la.q, (float)lb.v * lb.q, alpha);
        r.uqb = lerp((float)sa.u * sa.q, (float)sb.u * sb.q, beta);
        r.vqb = lerp((float)sa.v * sa.q, (float)sb.v * sb.q, beta);
    }
    if constexpr (SHADED) {
        r.ra = lerp((float)la.r, (float)lb.r, alpha);
        r.ga = lerp((float)la.g, (float)lb.g, alpha);
        r.ba = lerp((float)la.b, (float)lb.b, alpha);
        r.rb = lerp((float)sa.r, (float)sb.r, beta);
        r.gb = lerp((float)sa.g, (float)sb.g, beta);
        r.bb = lerp((float)sa.b, (float)sb.b, beta);
    }
    if (xa > xb) {
        std::swap(xa, xb);
        std::swap(r.ua, r.ub), std::swap(r.va, r.vb);
        std::swap(r.qa, r.qb), std::swap(r.uqa, r.uqb), std::swap(r.vqa, r.vqb);
        std::swap(r.ra, r.rb), std::swap(r.ga, r.gb), std::swap(r.ba, r.bb);
    }
    clip_span(t, xa, xb, x0, x1);
    if (*x0 >= *x1)
        return false;
    r.xa = xa;
    r.fspan = (float)(xb - xa ? xb - xa : 1);
    *out = r;
    return true;
}

// A row's u and v ends taken from the plane at its first and end pixel.
[[gnu::always_inline]] inline void uv_row_ends(const PsxUvPlane& pl, int y, TexRow* r)
{
    if (!pl.valid)
        return;
    psx_uv_plane_at(pl, r->xa, y, &r->ua, &r->va);
    psx_uv_plane_at(pl, r->xa + (int)r->fspan, y, &r->ub, &r->vb);
}

// A shaded row's channel ends taken from the planes at its first and end
// pixel, where the planes have area.
[[gnu::always_inline]] inline void shade_row_ends(const ShadePlanes& pl, int y, TexRow* r)
{
    if (!pl.valid)
        return;
    float a[3], b[3];
    shade_plane_ends(pl, y, r->xa, r->xa + (int)r->fspan, a, b);
    r->ra = a[0], r->ga = a[1], r->ba = a[2];
    r->rb = b[0], r->gb = b[1], r->bb = b[2];
}

// The plane's coefficients in register pairs (u, v): a row's two ends in
// two double lanes each, the operations of psx_uv_plane_at in its order
// (no fused multiply-add), so the same bits.
struct UvPairs {
    __m128d base, ddx, ddy;
    int x0, y0;
    bool valid;
    explicit UvPairs(const PsxUvPlane& pl)
        : base(_mm_setr_pd(pl.u0, pl.v0)), ddx(_mm_setr_pd(pl.dudx, pl.dvdx)), ddy(_mm_setr_pd(pl.dudy, pl.dvdy)),
          x0(pl.x0), y0(pl.y0), valid(pl.valid)
    {
    }
};

// uv_row_ends for the row's columns xa..xb (xb = xa + fspan).
[[gnu::always_inline]] inline void uv_row_ends_pairs(const UvPairs& p, int y, int xb, TexRow* r)
{
    const __m128d lift = _mm_set1_pd(kPsxUvSpanLift);
    const __m128d dy = _mm_mul_pd(p.ddy, _mm_set1_pd((double)(y - p.y0)));
    const __m128d a = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(p.base, _mm_mul_pd(p.ddx, _mm_set1_pd((double)(r->xa - p.x0)))), dy), lift);
    const __m128d b =
        _mm_add_pd(_mm_add_pd(_mm_add_pd(p.base, _mm_mul_pd(p.ddx, _mm_set1_pd((double)(xb - p.x0)))), dy), lift);
    alignas(16) float f[4];
    _mm_store_ps(f, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
    r->ua = f[0], r->va = f[1], r->ub = f[2], r->vb = f[3];
}

template <bool PERSP>
[[gnu::always_inline]] inline void tex_uv_at(const TexRow& r, float f, float* fu, float* fv)
{
    *fu = r.ua + (r.ub - r.ua) * f;
    *fv = r.va + (r.vb - r.va) * f;
    if constexpr (PERSP) {
        const float q = r.qa + (r.qb - r.qa) * f;
        if (q > 1e-12f) {
            *fu = (r.uqa + (r.uqb - r.uqa) * f) / q;
            *fv = (r.vqa + (r.vqb - r.vqa) * f) / q;
        }
    }
}

template <bool PERSP>
[[gnu::always_inline]] inline int tex_coord(float f)
{
    if constexpr (PERSP)
        return trunc_safe(f) & 255;
    else
        return (int)f & 255;
}

[[gnu::always_inline]] inline void shade_at(const TexRow& r, float f, int* mr, int* mg, int* mb)
{
    *mr = clamp255((int)(r.ra + (r.rb - r.ra) * f));
    *mg = clamp255((int)(r.ga + (r.gb - r.ga) * f));
    *mb = clamp255((int)(r.ba + (r.bb - r.ba) * f));
}

// The reference span: texel fetch, window, modulation, dither, blending and
// mask through the per-pixel helpers.
template <bool SHADED, bool PERSP, bool BILINEAR>
bool tex_span_general(const TexJob& j, uint16_t* p, int y, int x0, int x1, const TexRow& r)
{
    const RTarget& t = *j.t;
    const bool dither = dither_active() && !j.raw;
    const int8_t* drow = dither_row(t, y);
    bool any = false;
    for (int x = x0; x < x1; ++x) {
        const float f = (float)(x - r.xa) / r.fspan;
        float fu, fv;
        tex_uv_at<PERSP>(r, f, &fu, &fv);
        uint16_t texel;
        if constexpr (BILINEAR)
            texel = texel_fetch_bilinear(fu + j.sh, fv + j.sh, j.tp);
        else
            texel = texel_fetch(tex_coord<PERSP>(fu), tex_coord<PERSP>(fv), j.tp);
        int mr = g.mod_r, mg = g.mod_g, mb = g.mod_b;
        if constexpr (SHADED)
            shade_at(r, f, &mr, &mg, &mb);
        any |= write_textured(p + x, texel, mr, mg, mb, j.raw, dither, drow[dither_col(t, x)]);
    }
    return any;
}

// KIND 0 raw (or neutral modulation without dither), 1 one modulation for
// the primitive, 2 shaded per pixel. PLAIN: no blending, no mask check.
template <int KIND, bool DITHER, bool PLAIN>
[[gnu::always_inline]] inline bool fast_write(const FastTex& ft, uint16_t* p, uint16_t texel, int mr, int mg, int mb,
                                              int d)
{
    if (!texel)
        return false;
    if constexpr (!PLAIN)
        if (g.mask_check && (*p & 0x8000))
            return false;
    uint16_t color;
    if constexpr (KIND == 0) {
        color = (uint16_t)(texel & 0x7FFF);
    } else if constexpr (KIND == 1 && !DITHER) {
        color = fast_modulate(ft, texel);
    } else if (KIND == 1 && ft.dither_tables) {
        const auto& tab = ft.dmod[d + 4];
        color = (uint16_t)(tab[0][texel & 31] | tab[1][(texel >> 5) & 31] | tab[2][(texel >> 10) & 31]);
    } else {
        int r, gg, b;
        modulate8(texel, mr, mg, mb, &r, &gg, &b);
        color = reduce8<DITHER>(r, gg, b, d);
    }
    if constexpr (!PLAIN)
        if (g.semi_enabled && (texel & 0x8000))
            color = blend_pixels(*p, color, ft.semi_mode);
    *p = (uint16_t)(color | (texel & 0x8000) | ft.force);
    return true;
}

// Four pixels' factors, coordinates and shades at a time in SSE2: the same
// IEEE single operations in the same order as the scalar formulas (a real
// division, no reciprocal, no fused multiply-add), so the same bits.
struct Quad {
    alignas(16) int u[4], v[4], r[4], g[4], b[4];
};

// trunc toward zero; values outside int range (and NaN) become 0, as trunc_safe.
inline __m128i trunc_safe4(__m128 f)
{
    const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(f, _mm_set1_ps(-2147483520.0f)), _mm_cmplt_ps(f, _mm_set1_ps(2147483520.0f)));
    return _mm_and_si128(_mm_cvttps_epi32(f), _mm_castps_si128(ok));
}

template <int KIND, bool PERSP>
[[gnu::always_inline]] inline void quad_at(const TexRow& r, int x, Quad* q)
{
    const __m128i k = _mm_add_epi32(_mm_set1_epi32(x - r.xa), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(k), _mm_set1_ps(r.fspan));
    __m128 fu = _mm_add_ps(_mm_set1_ps(r.ua), _mm_mul_ps(_mm_set1_ps(r.ub - r.ua), f));
    __m128 fv = _mm_add_ps(_mm_set1_ps(r.va), _mm_mul_ps(_mm_set1_ps(r.vb - r.va), f));
    const __m128i m255 = _mm_set1_epi32(255);
    if constexpr (PERSP) {
        const __m128 qq = _mm_add_ps(_mm_set1_ps(r.qa), _mm_mul_ps(_mm_set1_ps(r.qb - r.qa), f));
        const __m128 use = _mm_cmpgt_ps(qq, _mm_set1_ps(1e-12f));
        const __m128 pu = _mm_div_ps(_mm_add_ps(_mm_set1_ps(r.uqa), _mm_mul_ps(_mm_set1_ps(r.uqb - r.uqa), f)), qq);
        const __m128 pv = _mm_div_ps(_mm_add_ps(_mm_set1_ps(r.vqa), _mm_mul_ps(_mm_set1_ps(r.vqb - r.vqa), f)), qq);
        fu = _mm_or_ps(_mm_and_ps(use, pu), _mm_andnot_ps(use, fu));
        fv = _mm_or_ps(_mm_and_ps(use, pv), _mm_andnot_ps(use, fv));
        _mm_store_si128(reinterpret_cast<__m128i*>(q->u), _mm_and_si128(trunc_safe4(fu), m255));
        _mm_store_si128(reinterpret_cast<__m128i*>(q->v), _mm_and_si128(trunc_safe4(fv), m255));
    } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(q->u), _mm_and_si128(_mm_cvttps_epi32(fu), m255));
        _mm_store_si128(reinterpret_cast<__m128i*>(q->v), _mm_and_si128(_mm_cvttps_epi32(fv), m255));
    }
    if constexpr (KIND == 2) {
        auto chan = [&](float a, float b, int* out) {
            __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(a), _mm_mul_ps(_mm_set1_ps(b - a), f)));
            c = _mm_max_epi16(_mm_min_epi16(c, m255), _mm_setzero_si128());  // values stay within 16 bits
            _mm_store_si128(reinterpret_cast<__m128i*>(out), c);
        };
        chan(r.ra, r.rb, q->r);
        chan(r.ga, r.gb, q->g);
        chan(r.ba, r.bb, q->b);
    }
}

template <int DEPTH, int KIND, bool DITHER, bool PLAIN, bool PERSP>
bool tex_span_fast(const TexJob& j, const FastTex& ft, uint16_t* p, int y, int x0, int x1, const TexRow& r)
{
    DitherWalk dw(*j.t, y, x0);
    bool any = false;
    Quad q;
    for (int x = x0; x < x1; x += 4) {
        quad_at<KIND, PERSP>(r, x, &q);
        const int n = x1 - x < 4 ? x1 - x : 4;
        for (int i = 0; i < n; ++i) {
            const uint16_t texel = fast_texel<DEPTH>(ft, q.u[i], q.v[i]);
            int mr = ft.mr, mg = ft.mg, mb = ft.mb;
            if constexpr (KIND == 2)
                mr = q.r[i], mg = q.g[i], mb = q.b[i];
            const int d = DITHER ? dw.next() : 0;
            any |= fast_write<KIND, DITHER, PLAIN>(ft, p + x + i, texel, mr, mg, mb, d);
        }
    }
    return any;
}

using TexSpan = bool (*)(const TexJob&, const FastTex&, uint16_t*, int, int, int, const TexRow&);

template <int DEPTH, int KIND, bool DITHER, bool PLAIN>
TexSpan pick_persp(bool persp)
{
    return persp ? &tex_span_fast<DEPTH, KIND, DITHER, PLAIN, true> : &tex_span_fast<DEPTH, KIND, DITHER, PLAIN, false>;
}

template <int DEPTH, int KIND>
TexSpan pick_writes(bool dither, bool plain, bool persp)
{
    if constexpr (KIND == 0) {
        return plain ? pick_persp<DEPTH, 0, false, true>(persp) : pick_persp<DEPTH, 0, false, false>(persp);
    } else {
        if (dither)
            return plain ? pick_persp<DEPTH, KIND, true, true>(persp) : pick_persp<DEPTH, KIND, true, false>(persp);
        return plain ? pick_persp<DEPTH, KIND, false, true>(persp) : pick_persp<DEPTH, KIND, false, false>(persp);
    }
}

template <int DEPTH>
TexSpan pick_kind(int kind, bool dither, bool plain, bool persp)
{
    switch (kind) {
    case 0:
        return pick_writes<DEPTH, 0>(dither, plain, persp);
    case 1:
        return pick_writes<DEPTH, 1>(dither, plain, persp);
    default:
        return pick_writes<DEPTH, 2>(dither, plain, persp);
    }
}

// What the eight-pixel path decides per primitive from the drawing state,
// the page and the raw flag, kept while all of them stay the same (a
// quad's halves, runs of primitives of one page and colour). It is looked
// up by the state's stored bytes, so no setter has to invalidate it (a
// padding byte read with them can only cause a needless refill).
struct WidePick {
    __m128i writes;  // semi_enabled, semi_mode, mask_set, mask_check
    uint64_t looks;  // the texture window and modulation bytes
    uint32_t page;   // depth, page position, raw flag, dither
    const uint16_t* vram;
    bool set;
    FastTex ft;  // without the scalar spans' tables
    TexTriangle whole;
};
static_assert(offsetof(State, semi_mode) == offsetof(State, semi_enabled) + 4 &&
              offsetof(State, mask_set) == offsetof(State, semi_enabled) + 8 &&
              offsetof(State, mask_check) == offsetof(State, semi_enabled) + 12);
static_assert(offsetof(State, mod_b) == offsetof(State, tw_mask_x) + 6 &&
              offsetof(State, raw_texture) >= offsetof(State, tw_mask_x) + 8);

template <bool SHADED, bool PERSP>
const WidePick& wide_pick(const TexPage& tp, int raw)
{
    static WidePick pk;  // trivial, so zeroed without a guard
    const bool dither = dither_active() && !raw;
    const __m128i writes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&g.semi_enabled));
    uint64_t looks;
    std::memcpy(&looks, &g.tw_mask_x, 8);
    const uint32_t page = (uint32_t)(tp.depth & 3) | (uint32_t)(tp.base_x >> 6 & 15) << 2 |
                          (uint32_t)(tp.base_y != 0) << 6 | (uint32_t)(raw != 0) << 7 | (uint32_t)dither << 8;
    if (pk.set && looks == pk.looks && page == pk.page && pk.vram == g.vram &&
        _mm_movemask_epi8(_mm_cmpeq_epi32(writes, pk.writes)) == 0xFFFF)
        return pk;
    const bool neutral = g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128;
    const int kind = raw ? 0 : SHADED ? 2 : (neutral && !dither) ? 0 : 1;
    const bool plain = plain_writes();
    fast_tex_setup(&pk.ft, tp, g.mod_r, g.mod_g, g.mod_b, false);
    pk.whole = tex_triangle_avx2_pick(tp.depth, kind, dither, plain, PERSP);
    pk.writes = writes, pk.looks = looks, pk.page = page, pk.vram = g.vram, pk.set = true;
    return pk;
}

// Textured and shaded-textured triangles share one worker; SHADED takes the
// modulation per pixel from the interpolated vertex colours.
template <bool SHADED, bool PERSP, bool BILINEAR>
void raster_textured(const RTarget& t, Vert v[3], const TexPage& tp, int raw)
{
    TexJob job{&t, tp, raw, BILINEAR ? bilinear_center_shift_for_target(&t) : 0.0f, false};
    FastTex ft;
    TexSpan fast = nullptr;
    if (!BILINEAR && !g.general_spans) {
        int bx0 = v[0].x, bx1 = v[0].x, by0 = v[0].y, by1 = v[0].y;
        for (int k = 1; k < 3; ++k)
            bx0 = std::min(bx0, v[k].x), bx1 = std::max(bx1, v[k].x), by0 = std::min(by0, v[k].y),
            by1 = std::max(by1, v[k].y);
        {
            job.over_page = t.buf == g.vram && page_overlaps(tp, bx0, by0, bx1, by1);
            if (g.simd_wide && cpu_has_avx2()) {
                const WidePick& pk = wide_pick<SHADED, PERSP>(tp, raw);
                pk.whole(job, pk.ft, v);
                return;
            }
            const bool dither = dither_active() && !raw;
            const bool neutral = g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128;
            // Neutral modulation is the texel itself unless dithering moves it.
            const int kind = raw ? 0 : SHADED ? 2 : (neutral && !dither) ? 0 : 1;
            const bool plain = plain_writes();
            fast_tex_setup(&ft, tp, g.mod_r, g.mod_g, g.mod_b);
            if (kind == 1 && dither && (int64_t)(bx1 - bx0) * (by1 - by0) / 2 > 192)
                fast_dither_tables(&ft);
            fast = tp.depth == 0   ? pick_kind<0>(kind, dither, plain, PERSP)
                   : tp.depth == 1 ? pick_kind<1>(kind, dither, plain, PERSP)
                                   : pick_kind<2>(kind, dither, plain, PERSP);
        }
    }
    const PsxUvPlane pl = uv_plane(v, t, BILINEAR);
    const UvPairs uvp(pl);
    const ShadePlanes spl = SHADED ? shade_planes(v, t) : ShadePlanes{};
    walk(t, v,
         [&](int y, int xa, int xb, float alpha, float beta, const Vert& la, const Vert& lb, const Vert& sa,
             const Vert& sb) {
             TexRow r;
             int x0, x1;
             if (!tex_row<SHADED, PERSP>(t, xa, xb, alpha, beta, la, lb, sa, sb, &r, &x0, &x1))
                 return;
             // The reference keeps the scalar plane.
             if (fast && uvp.valid)
                 uv_row_ends_pairs(uvp, y, r.xa + (int)r.fspan, &r);
             else
                 uv_row_ends(pl, y, &r);
             if constexpr (SHADED)
                 shade_row_ends(spl, y, &r);
             uint16_t* p = t.buf + (size_t)y * (size_t)t.w;
             const bool any = fast ? fast(job, ft, p, y, x0, x1, r)
                                   : tex_span_general<SHADED, PERSP, BILINEAR>(job, p, y, x0, x1, r);
             if (any)
                 mark_if_vram(t, y);
         });
}

template <bool SHADED, bool PERSP>
void raster_textured_depth(const RTarget& t, Vert v[3], const TexPage& tp, int raw)
{
    if (g.texture_filter)
        raster_textured<SHADED, PERSP, true>(t, v, tp, raw);
    else
        raster_textured<SHADED, PERSP, false>(t, v, tp, raw);
}

template <bool SHADED>
void raster_textured_any(const RTarget& t, Vert v[3], const TexPage& tp, int raw, bool persp)
{
    if (persp)
        raster_textured_depth<SHADED, true>(t, v, tp, raw);
    else
        raster_textured_depth<SHADED, false>(t, v, tp, raw);
}

}  // namespace

void raster_textured_triangle(const RTarget& t, Vert v[3], const TexPage& tp, int raw, bool persp, bool shaded)
{
    if (shaded)
        raster_textured_any<true>(t, v, tp, raw, persp);
    else
        raster_textured_any<false>(t, v, tp, raw, persp);
}

}  // namespace sw
