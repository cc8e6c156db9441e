// Textured triangles eight pixels at a time in AVX2. Where no texel lies
// under the triangle, its spans go in two passes (the texel addresses and
// shades of many rows, then the fetches and writes, sixteen pixels to a
// register); over its own texture page each row goes in one pass, a group
// of eight one pixel at a time where a texel lies under it. The rows' ends
// come eight rows at a time with the scalar formulas' single operations,
// and 4-bit palettes are looked up by byte shuffles. The pixels must be the
// reference span's (gpu_sw_tri_textured.cpp), bit for bit.
#include "gpu_sw_tri_internal.h"

namespace sw {
namespace {

// Eight pixels at a time in AVX2: all eight texels are read before the
// eight pixels are written, except where a texel lies under one of the
// eight pixels (a primitive drawing over its own texture page): those
// eight go one by one, each texel read after the pixels before it are
// written, as the console does. The palette is the GPU's cached copy, so a
// primitive drawing over its palette changes nothing. The factors,
// coordinates and shades use the same single operations in the same order
// as the scalar formulas (no FMA is enabled here); the texel fetches are
// scalar loads, which beat the gathers on these processors; the colour
// stage works in 16-bit lanes with the integer steps of the scalar
// helpers, so the pixels are the same bits.
[[gnu::target("avx2")]] inline __m256i trunc_safe8(__m256 f)
{
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(f, _mm256_set1_ps(-2147483520.0f), _CMP_GT_OQ),
                                    _mm256_cmp_ps(f, _mm256_set1_ps(2147483520.0f), _CMP_LT_OQ));
    return _mm256_and_si256(_mm256_cvttps_epi32(f), _mm256_castps_si256(ok));
}

// One interpolated 8-bit shade per lane, clamped as shade_at clamps.
[[gnu::target("avx2")]] inline __m128i shade8(float a, float b, __m256 f)
{
    const __m256i c = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_set1_ps(a), _mm256_mul_ps(_mm256_set1_ps(b - a), f)));
    return _mm_max_epi16(_mm_min_epi16(pack8(c), _mm_set1_epi16(255)), _mm_setzero_si128());
}

// Where a primitive's texels come from. The pixel loops keep a copy of
// their own: the pixel stores may alias any memory, so fields read through
// a reference would be loaded again after each store.
struct TexFetch {
    __m128i clut_lo, clut_hi;  // a 4-bit page's sixteen palette entries, low and high bytes
    const uint16_t* vram;
    const uint8_t* vram_bytes;
    const uint16_t* clut;
};

// What the eight-pixel spans of one primitive share, set up once.
struct Span8 : TexFetch {
    __m256i lanes, and_u, or_u, and_v, or_v, base_x, base_y;
    __m128i mr, mg, mb;
    Writes8 w;
    int row_end;
    bool over_page;
    [[gnu::target("avx2")]] Span8(const TexJob& j, const FastTex& ft)
        : lanes(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
          and_u(_mm256_set1_epi32(ft.and_u)), or_u(_mm256_set1_epi32(ft.or_u)), and_v(_mm256_set1_epi32(ft.and_v)),
          or_v(_mm256_set1_epi32(ft.or_v)), base_x(_mm256_set1_epi32(ft.base_x)),
          base_y(_mm256_set1_epi32(ft.base_y)), mr(_mm_set1_epi16((short)ft.mr)), mg(_mm_set1_epi16((short)ft.mg)),
          mb(_mm_set1_epi16((short)ft.mb)), w(writes8_now(ft)), row_end(j.t->w), over_page(j.over_page)
    {
        vram = ft.vram, vram_bytes = reinterpret_cast<const uint8_t*>(ft.vram), clut = ft.clut;
        if (j.tp.depth == 0) {
            const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clut));
            const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clut + 8));
            const __m128i low = _mm_set1_epi16(0xFF);
            clut_lo = _mm_packus_epi16(_mm_and_si128(e0, low), _mm_and_si128(e1, low));
            clut_hi = _mm_packus_epi16(_mm_srli_epi16(e0, 8), _mm_srli_epi16(e1, 8));
        } else {
            clut_lo = clut_hi = _mm_setzero_si128();
        }
    }
};

// The VRAM words of the texels of the eight pixels from column x on (and
// for 4-bit texels the nibble's shift, for 8-bit ones the byte's offset in
// VRAM), and the pixels' factors along the row.
template <int DEPTH, bool PERSP>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 group_addr(const Span8& c, const TexRow& r, int x,
                                                                     uint32_t* idx, uint32_t* sh)
{
    const __m256 fspan = _mm256_set1_ps(r.fspan);
    const __m256 ua = _mm256_set1_ps(r.ua), du = _mm256_set1_ps(r.ub - r.ua);
    const __m256 va = _mm256_set1_ps(r.va), dv = _mm256_set1_ps(r.vb - r.va);
    const __m256i lanes = c.lanes;
    const __m256i and_u = c.and_u, or_u = c.or_u, and_v = c.and_v, or_v = c.or_v;
    const __m256i base_x = c.base_x, base_y = c.base_y;
    const __m256 f = r.quot ? _mm256_loadu_ps(r.quot + (x - r.xa))
                            : _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x - r.xa), lanes)),
                                            fspan);
    __m256 fu = _mm256_add_ps(ua, _mm256_mul_ps(du, f));
    __m256 fv = _mm256_add_ps(va, _mm256_mul_ps(dv, f));
    __m256i u, v;
    if constexpr (PERSP) {
        const __m256 qq = _mm256_add_ps(_mm256_set1_ps(r.qa), _mm256_mul_ps(_mm256_set1_ps(r.qb - r.qa), f));
        const __m256 use = _mm256_cmp_ps(qq, _mm256_set1_ps(1e-12f), _CMP_GT_OQ);
        const __m256 pu = _mm256_div_ps(
            _mm256_add_ps(_mm256_set1_ps(r.uqa), _mm256_mul_ps(_mm256_set1_ps(r.uqb - r.uqa), f)), qq);
        const __m256 pv = _mm256_div_ps(
            _mm256_add_ps(_mm256_set1_ps(r.vqa), _mm256_mul_ps(_mm256_set1_ps(r.vqb - r.vqa), f)), qq);
        fu = _mm256_blendv_ps(fu, pu, use);
        fv = _mm256_blendv_ps(fv, pv, use);
        u = trunc_safe8(fu);
        v = trunc_safe8(fv);
    } else {
        u = _mm256_cvttps_epi32(fu);
        v = _mm256_cvttps_epi32(fv);
    }
    // The window masks hold no bit above 7, so they take the & 255 too;
    // the page row (0 or 256) plus a texel row stays below 512.
    u = _mm256_or_si256(_mm256_and_si256(u, and_u), or_u);
    v = _mm256_or_si256(_mm256_and_si256(v, and_v), or_v);
    const __m256i row = _mm256_slli_epi32(_mm256_add_epi32(base_y, v), 10);
    constexpr int ushift = DEPTH == 0 ? 2 : DEPTH == 1 ? 1 : 0;
    const __m256i col =
        _mm256_and_si256(_mm256_add_epi32(base_x, _mm256_srli_epi32(u, ushift)), _mm256_set1_epi32(1023));
    const __m256i word = _mm256_add_epi32(row, col);
    _mm256_store_si256(reinterpret_cast<__m256i*>(idx), word);
    // 8-bit texels by their byte in VRAM (little-endian: the low byte
    // holds the even texel).
    if constexpr (DEPTH == 0)
        _mm256_store_si256(reinterpret_cast<__m256i*>(sh),
                           _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(3)), 2));
    else if constexpr (DEPTH == 1)
        _mm256_store_si256(reinterpret_cast<__m256i*>(sh),
                           _mm256_add_epi32(_mm256_add_epi32(word, word), _mm256_and_si256(u, _mm256_set1_epi32(1))));
    return f;
}

// Texel i of a group whose words group_addr gave.
template <int DEPTH>
[[gnu::always_inline]] inline int group_texel(const TexFetch& c, const uint32_t* idx, const uint32_t* sh, int i)
{
    if constexpr (DEPTH == 0)
        return c.clut[(c.vram[idx[i]] >> sh[i]) & 15];
    else if constexpr (DEPTH == 1)
        return c.clut[c.vram_bytes[sh[i]]];
    else
        return c.vram[idx[i]];
}

// A 4-bit group's eight texels: the VRAM words inserted lane by lane, the
// nibbles cut out in vector lanes and the palette looked up sixteen
// entries at a time by byte shuffles, low bytes and high bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i group_texels4(const TexFetch& c, const uint32_t* idx,
                                                                         const uint32_t* sh)
{
    const uint16_t* vram = c.vram;
    __m128i w = _mm_cvtsi32_si128(vram[idx[0]]);
    w = _mm_insert_epi16(w, vram[idx[1]], 1);
    w = _mm_insert_epi16(w, vram[idx[2]], 2);
    w = _mm_insert_epi16(w, vram[idx[3]], 3);
    w = _mm_insert_epi16(w, vram[idx[4]], 4);
    w = _mm_insert_epi16(w, vram[idx[5]], 5);
    w = _mm_insert_epi16(w, vram[idx[6]], 6);
    w = _mm_insert_epi16(w, vram[idx[7]], 7);
    const __m256i nib = _mm256_srlv_epi32(_mm256_cvtepu16_epi32(w), _mm256_load_si256(reinterpret_cast<const __m256i*>(sh)));
    // The low byte of each 32-bit lane, four to a half, then both halves side by side.
    const __m256i low = _mm256_shuffle_epi8(nib, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                   -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1,
                                                                   -1, -1, -1, -1, -1));
    const __m128i k = _mm_and_si128(
        _mm_unpacklo_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)), _mm_set1_epi8(15));
    return _mm_unpacklo_epi8(_mm_shuffle_epi8(c.clut_lo, k), _mm_shuffle_epi8(c.clut_hi, k));
}

// The group's eight texels, inserted lane by lane: eight narrow stores
// read back as one wide load would stall the store forwarding.
template <int DEPTH>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i group_texels(const TexFetch& c, const uint32_t* idx,
                                                                        const uint32_t* sh)
{
    if constexpr (DEPTH == 0)
        return group_texels4(c, idx, sh);
    __m128i t = _mm_cvtsi32_si128(group_texel<DEPTH>(c, idx, sh, 0));
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 1), 1);
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 2), 2);
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 3), 3);
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 4), 4);
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 5), 5);
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 6), 6);
    t = _mm_insert_epi16(t, group_texel<DEPTH>(c, idx, sh, 7), 7);
    return t;
}

template <int DEPTH, int KIND, bool DITHER, bool PLAIN, bool PERSP>
[[gnu::target("avx2"), gnu::always_inline]] inline bool tex_span_avx2(const TexJob& j, const Span8& c, uint16_t* p,
                                                                     int y, int x0, int x1, const TexRow& r)
{
    DitherRow8 dw(*j.t, y, x0, DITHER);
    const TexFetch src = c;
    __m128i mr = c.mr, mg = c.mg, mb = c.mb;
    const Writes8& w = c.w;
    alignas(32) uint32_t idx[8], sh[8];
    const int row_end = c.row_end;
    bool any = false;
    for (int x = x0; x < x1; x += 8) {
        const int n = x1 - x < 8 ? x1 - x : 8;
        const __m256 f = group_addr<DEPTH, PERSP>(c, r, x, idx, sh);
        auto texel = [&](int i) -> int { return group_texel<DEPTH>(src, idx, sh, i); };
        __m128i t = group_texels<DEPTH>(src, idx, sh);
        const bool room = x + 8 <= row_end;
        if constexpr (KIND == 2) {
            mr = shade8(r.ra, r.rb, f), mg = shade8(r.ga, r.gb, f), mb = shade8(r.ba, r.bb, f);
        }
        const __m128i d = DITHER ? dw.next() : _mm_setzero_si128();
        if (c.over_page) {
            // Any of the eight texels in the VRAM words of the eight pixels?
            const __m256i off = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(idx)),
                                                 _mm256_set1_epi32(y * 1024 + x));
            const __m256i under = _mm256_cmpeq_epi32(_mm256_min_epu32(off, _mm256_set1_epi32(7)), off);
            if (!_mm256_testz_si256(under, under)) {
                for (int i = 0; i < n; ++i) {
                    alignas(16) uint16_t tex[8];
                    _mm_store_si128(reinterpret_cast<__m128i*>(tex), t);
                    tex[i] = (uint16_t)texel(i);
                    t = _mm_load_si128(reinterpret_cast<const __m128i*>(tex));
                    any |= write_textured8<PLAIN>(p + x, n, room, t, texel_colour8<KIND, DITHER>(t, mr, mg, mb, d),
                                                  w, lane8(i));
                }
                continue;
            }
        }
        any |= write_textured8<PLAIN>(p + x, n, room, t, texel_colour8<KIND, DITHER>(t, mr, mg, mb, d), w);
    }
    return any;
}

// The row ends of eight rows at a time: each lane takes the scalar
// formulas of EdgeWalk::at and tex_row for its row (the same single
// operations in the same order), so the values are the same bits.
// Attributes: u, v, then q, u*q, v*q, then r, g, b.
struct RowEnds8 {
    enum { kU, kV, kQ, kUQ, kVQ, kR, kG, kB, kCount };
    alignas(32) float a[kCount][8], b[kCount][8];
};

struct RowPlan8 {
    int y0, y1;
    float fdy, fseg_top, fseg_bot;
    // Per attribute: the long edge's start and difference, the short
    // edges' (v[0] to v[1] and v[1] to v[2]).
    float la[RowEnds8::kCount], ld[RowEnds8::kCount];
    float ta[RowEnds8::kCount], td[RowEnds8::kCount], ba[RowEnds8::kCount], bd[RowEnds8::kCount];
    RowPlan8() {}  // left unset: nothing to interpolate along the edges
    RowPlan8(const EdgeWalk& w, const Vert* v, bool uv, bool shaded, bool persp)
    {
        y0 = v[0].y, y1 = v[1].y;
        fdy = (float)w.dy_total, fseg_top = (float)w.seg_top, fseg_bot = (float)w.seg_bot;
        // Only the attributes the triangle interpolates.
        auto set = [&](int c, float a0, float a1, float a2) {
            la[c] = a0, ld[c] = a2 - a0;
            ta[c] = a0, td[c] = a1 - a0;
            ba[c] = a1, bd[c] = a2 - a1;
        };
        if (uv) {
            set(RowEnds8::kU, (float)v[0].u, (float)v[1].u, (float)v[2].u);
            set(RowEnds8::kV, (float)v[0].v, (float)v[1].v, (float)v[2].v);
        }
        if (persp) {
            set(RowEnds8::kQ, v[0].q, v[1].q, v[2].q);
            set(RowEnds8::kUQ, (float)v[0].u * v[0].q, (float)v[1].u * v[1].q, (float)v[2].u * v[2].q);
            set(RowEnds8::kVQ, (float)v[0].v * v[0].q, (float)v[1].v * v[1].q, (float)v[2].v * v[2].q);
        }
        if (shaded) {
            set(RowEnds8::kR, (float)v[0].r, (float)v[1].r, (float)v[2].r);
            set(RowEnds8::kG, (float)v[0].g, (float)v[1].g, (float)v[2].g);
            set(RowEnds8::kB, (float)v[0].b, (float)v[1].b, (float)v[2].b);
        }
    }
    // Rows y..y+7 (those past the triangle are computed and not used).
    [[gnu::target("avx2")]] void fill(int y, bool uv, bool shaded, bool persp, RowEnds8* out) const
    {
        __m256 alpha, beta, lowf;
        row_weights8(y, y0, y1, fdy, fseg_top, fseg_bot, &alpha, &beta, &lowf);
        if (uv)
            one(RowEnds8::kU, alpha, beta, lowf, out), one(RowEnds8::kV, alpha, beta, lowf, out);
        if (persp)
            for (int c = RowEnds8::kQ; c <= RowEnds8::kVQ; ++c)
                one(c, alpha, beta, lowf, out);
        if (shaded)
            for (int c = RowEnds8::kR; c <= RowEnds8::kB; ++c)
                one(c, alpha, beta, lowf, out);
    }
    // lerp of tex_row along the long edge (a) and the short one (b).
    [[gnu::target("avx2"), gnu::always_inline]] void one(int c, __m256 alpha, __m256 beta, __m256 lowf,
                                                         RowEnds8* out) const
    {
        _mm256_store_ps(out->a[c], _mm256_add_ps(_mm256_set1_ps(la[c]), _mm256_mul_ps(_mm256_set1_ps(ld[c]), alpha)));
        const __m256 sa = _mm256_blendv_ps(_mm256_set1_ps(ta[c]), _mm256_set1_ps(ba[c]), lowf);
        const __m256 sd = _mm256_blendv_ps(_mm256_set1_ps(td[c]), _mm256_set1_ps(bd[c]), lowf);
        _mm256_store_ps(out->b[c], _mm256_add_ps(sa, _mm256_mul_ps(sd, beta)));
    }
};

// Where no texel lies under the triangle, its spans go in two passes: the
// texel addresses (and shades) of many rows first, then the fetches and
// writes, so no row waits for its own divisions before its loads.
template <bool SHADED>
struct TexGroups {
    static constexpr int kGroups = 128;
    struct Seg {
        int y, x0, x1, g;
    };
    alignas(32) uint32_t idx[kGroups][8];
    alignas(32) uint32_t sh[kGroups][8];
    __m128i shade[SHADED ? kGroups : 1][3];
    Seg seg[kGroups];
    int ng = 0, nseg = 0;
};

template <int DEPTH, int KIND, bool DITHER, bool PLAIN, bool SHADED>
[[gnu::target("avx2")]] void tex_groups_write(const Span8& c, const RTarget& t, TexGroups<SHADED>* gs)
{
    __m128i mr = c.mr, mg = c.mg, mb = c.mb;
    const __m256i mr16 = _mm256_broadcastsi128_si256(c.mr), mg16 = _mm256_broadcastsi128_si256(c.mg),
                  mb16 = _mm256_broadcastsi128_si256(c.mb), force16 = _mm256_broadcastsi128_si256(c.w.force);
    const TexFetch src = c;
    const int nseg = gs->nseg;
    for (int k = 0; k < nseg; ++k) {
        const int y = gs->seg[k].y, x0 = gs->seg[k].x0, x1 = gs->seg[k].x1;
        uint16_t* p = t.buf + (size_t)y * (size_t)t.w;
        DitherRow8 dw(t, y, x0, DITHER);
        bool any = false;
        // Sixteen pixels (two groups) to a register; the last few pixels
        // of a target row, with no room for a whole register, eight at a time.
        for (int x = x0, gi = gs->seg[k].g; x < x1; x += 16, gi += 2) {
            if (x + 16 > c.row_end) {
                for (; x < x1; x += 8, ++gi) {
                    const int n = x1 - x < 8 ? x1 - x : 8;
                    const __m128i tx = group_texels<DEPTH>(src, gs->idx[gi], gs->sh[gi]);
                    if constexpr (KIND == 2)
                        mr = gs->shade[gi][0], mg = gs->shade[gi][1], mb = gs->shade[gi][2];
                    const __m128i d = DITHER ? dw.next() : _mm_setzero_si128();
                    any |= write_textured8<PLAIN>(p + x, n, x + 8 <= c.row_end, tx,
                                                  texel_colour8<KIND, DITHER>(tx, mr, mg, mb, d), c.w);
                }
                break;
            }
            const int n = x1 - x < 16 ? x1 - x : 16;
            const bool two = n > 8;  // else the second group was never staged
            const __m128i t0 = group_texels<DEPTH>(src, gs->idx[gi], gs->sh[gi]);
            const __m256i tx = _mm256_set_m128i(
                two ? group_texels<DEPTH>(src, gs->idx[gi + 1], gs->sh[gi + 1]) : _mm_setzero_si128(), t0);
            __m256i r16 = mr16, g16 = mg16, b16 = mb16;
            if constexpr (KIND == 2) {
                const int g1 = two ? gi + 1 : gi;
                r16 = _mm256_set_m128i(gs->shade[g1][0], gs->shade[gi][0]);
                g16 = _mm256_set_m128i(gs->shade[g1][1], gs->shade[gi][1]);
                b16 = _mm256_set_m128i(gs->shade[g1][2], gs->shade[gi][2]);
            }
            __m256i d = _mm256_setzero_si256();
            if constexpr (DITHER) {
                const __m128i d0 = dw.next();
                d = _mm256_set_m128i(dw.next(), d0);
            }
            any |= write_textured16<PLAIN>(p + x, n, tx, texel_colour16<KIND, DITHER>(tx, r16, g16, b16, d), c.w,
                                           force16);
        }
        if (any)
            mark_if_vram(t, y);
    }
    gs->ng = gs->nseg = 0;
}

// A whole triangle through the eight-pixel spans: the walk and the row
// set-up inlined, so what the primitive fixes is set up once, and the
// rows' interpolated ends eight rows at a time.
// OVER: over its own texture page, each row in one pass (see tex_span_avx2).
template <int DEPTH, int KIND, bool DITHER, bool PLAIN, bool PERSP, bool OVER>
[[gnu::target("avx2")]] void tex_rows_avx2(const TexJob& job, const Span8& c, EdgeWalk& w, const Vert* v)
{
    const RTarget& t = *job.t;
    // The plane gives u and v (the row plan only where it has no area);
    // unshaded triangles without perspective need no row plan at all.
    const PsxUvPlane pl = uv_plane(v, t, false);
    // Shades likewise from their planes, along the edges only without area.
    const ShadePlanes spl = KIND == 2 ? shade_planes(v, t) : ShadePlanes{};
    const bool plan_shade = KIND == 2 && !spl.valid;
    const bool plan_uv = !pl.valid, planned = plan_shade || PERSP || plan_uv;
    const RowPlan8 plan = planned ? RowPlan8(w, v, plan_uv, plan_shade, PERSP) : RowPlan8();
    RowEnds8 ends;
    RowBlock8 rb;
    TexGroups<KIND == 2> gs;
    int ng = 0, nseg = 0;  // gs's counts, kept out of memory while staging
    ShadeEnds8 sends;      // the block's shade ends from the planes
    // Row i of the block at yb, its ends in order of column as tex_row
    // swaps them.
    auto row_at = [&](int i, TexRow* r) __attribute__((always_inline, target("avx2"))) {
        const bool swap = rb.swap >> i & 1;
        const float(*lo)[8] = swap ? ends.b : ends.a;
        const float(*hi)[8] = swap ? ends.a : ends.b;
        const int xa = rb.xa[i], span = rb.xb[i] - xa;
        r->xa = xa;
        r->fspan = (float)(span ? span : 1);
        r->quot = span_quotients(span);
        if (pl.valid) {
            r->ua = rb.ua[i], r->va = rb.va[i], r->ub = rb.ub[i], r->vb = rb.vb[i];
        } else {
            r->ua = lo[RowEnds8::kU][i], r->ub = hi[RowEnds8::kU][i];
            r->va = lo[RowEnds8::kV][i], r->vb = hi[RowEnds8::kV][i];
        }
        if constexpr (PERSP) {
            r->qa = lo[RowEnds8::kQ][i], r->qb = hi[RowEnds8::kQ][i];
            r->uqa = lo[RowEnds8::kUQ][i], r->uqb = hi[RowEnds8::kUQ][i];
            r->vqa = lo[RowEnds8::kVQ][i], r->vqb = hi[RowEnds8::kVQ][i];
        }
        if constexpr (KIND == 2) {
            if (spl.valid) {
                r->ra = sends.a[0][i], r->ga = sends.a[1][i], r->ba = sends.a[2][i];
                r->rb = sends.b[0][i], r->gb = sends.b[1][i], r->bb = sends.b[2][i];
            } else {
                r->ra = lo[RowEnds8::kR][i], r->rb = hi[RowEnds8::kR][i];
                r->ga = lo[RowEnds8::kG][i], r->gb = hi[RowEnds8::kG][i];
                r->ba = lo[RowEnds8::kB][i], r->bb = hi[RowEnds8::kB][i];
            }
        }
    };
    // A copy whose address does not escape, so its registers stay loaded
    // across rows.
    const Span8 cc = c;
    auto stage = [&](const TexRow& r, int x) __attribute__((always_inline, target("avx2"))) {
        const __m256 f = group_addr<DEPTH, PERSP>(cc, r, x, gs.idx[ng], gs.sh[ng]);
        if constexpr (KIND == 2) {
            gs.shade[ng][0] = shade8(r.ra, r.rb, f);
            gs.shade[ng][1] = shade8(r.ga, r.gb, f);
            gs.shade[ng][2] = shade8(r.ba, r.bb, f);
        }
    };
    auto flush = [&]() __attribute__((target("avx2"))) {
        gs.ng = ng, gs.nseg = nseg;
        tex_groups_write<DEPTH, KIND, DITHER, PLAIN>(c, t, &gs);
        ng = nseg = 0;
    };
    // clip_span's bounds, taken once.
    const __m256i clip_lo = _mm256_set1_epi32(std::max(t.cx1, 0)), clip_hi = _mm256_set1_epi32(std::min(t.cx2 + 1, t.w));
    EdgeCols8 ec(w, w.y_lo);
    for (int yb = w.y_lo; yb <= w.y_hi; yb += 8) {
        if (planned)
            plan.fill(yb, plan_uv, plan_shade, PERSP, &ends);
        row_block8(ec, pl, yb, std::min(8, w.y_hi - yb + 1), clip_lo, clip_hi, &rb);
        if (KIND == 2 && spl.valid)
            shade_plane_ends8(spl, yb, rb.xa, rb.xb, &sends);
        if constexpr (OVER) {
            for (int m = rb.rows; m; m &= m - 1) {
                const int i = __builtin_ctz(m), y = yb + i;
                TexRow r;
                row_at(i, &r);
                if (tex_span_avx2<DEPTH, KIND, DITHER, PLAIN, PERSP>(job, c, t.buf + (size_t)y * (size_t)t.w, y,
                                                                     rb.x0[i], rb.x1[i], r))
                    mark_if_vram(t, y);
            }
            continue;
        }
        if (ng + rb.groups > gs.kGroups || nseg + 8 > gs.kGroups)
            flush();
        if (rb.groups <= gs.kGroups) {
            // The whole block fits: no write pass between its rows.
            for (int m = rb.rows; m; m &= m - 1) {
                const int i = __builtin_ctz(m), x0 = rb.x0[i], x1 = rb.x1[i];
                TexRow r;
                row_at(i, &r);
                auto& sg = gs.seg[nseg++];
                sg.y = yb + i, sg.x0 = x0, sg.x1 = x1, sg.g = ng;
                for (int x = x0; x < x1; x += 8, ++ng)
                    stage(r, x);
            }
            continue;
        }
        // Rows too long for one staging: a write pass whenever it is full.
        for (int m = rb.rows; m; m &= m - 1) {
            const int i = __builtin_ctz(m), x1 = rb.x1[i];
            TexRow r;
            row_at(i, &r);
            for (int x = rb.x0[i]; x < x1;) {
                if (ng == gs.kGroups || nseg == gs.kGroups)
                    flush();
                const int xe = std::min(x1, x + (gs.kGroups - ng) * 8);
                auto& sg = gs.seg[nseg++];
                sg.y = yb + i, sg.x0 = x, sg.x1 = xe, sg.g = ng;
                for (; x < xe; x += 8, ++ng)
                    stage(r, x);
            }
        }
    }
    if constexpr (!OVER)
        flush();
}

template <int DEPTH, int KIND, bool DITHER, bool PLAIN, bool PERSP>
[[gnu::target("avx2")]] void tex_triangle_avx2(const TexJob& job, const FastTex& ft, Vert v[3])
{
    EdgeWalk w;
    if (!w.init(*job.t, v))
        return;
    const Span8 c(job, ft);
    if (c.over_page)
        tex_rows_avx2<DEPTH, KIND, DITHER, PLAIN, PERSP, true>(job, c, w, v);
    else
        tex_rows_avx2<DEPTH, KIND, DITHER, PLAIN, PERSP, false>(job, c, w, v);
}

template <int DEPTH, int KIND, bool DITHER, bool PLAIN>
TexTriangle pick_avx2_persp(bool persp)
{
    return persp ? &tex_triangle_avx2<DEPTH, KIND, DITHER, PLAIN, true>
                 : &tex_triangle_avx2<DEPTH, KIND, DITHER, PLAIN, false>;
}

template <int DEPTH, int KIND>
TexTriangle pick_avx2_writes(bool dither, bool plain, bool persp)
{
    if constexpr (KIND == 0) {
        return plain ? pick_avx2_persp<DEPTH, 0, false, true>(persp) : pick_avx2_persp<DEPTH, 0, false, false>(persp);
    } else {
        if (dither)
            return plain ? pick_avx2_persp<DEPTH, KIND, true, true>(persp)
                         : pick_avx2_persp<DEPTH, KIND, true, false>(persp);
        return plain ? pick_avx2_persp<DEPTH, KIND, false, true>(persp)
                     : pick_avx2_persp<DEPTH, KIND, false, false>(persp);
    }
}

template <int DEPTH>
TexTriangle pick_avx2(int kind, bool dither, bool plain, bool persp)
{
    switch (kind) {
    case 0:
        return pick_avx2_writes<DEPTH, 0>(dither, plain, persp);
    case 1:
        return pick_avx2_writes<DEPTH, 1>(dither, plain, persp);
    default:
        return pick_avx2_writes<DEPTH, 2>(dither, plain, persp);
    }
}

}  // namespace

TexTriangle tex_triangle_avx2_pick(int depth, int kind, bool dither, bool plain, bool persp)
{
    return depth == 0   ? pick_avx2<0>(kind, dither, plain, persp)
           : depth == 1 ? pick_avx2<1>(kind, dither, plain, persp)
                        : pick_avx2<2>(kind, dither, plain, persp);
}

}  // namespace sw
