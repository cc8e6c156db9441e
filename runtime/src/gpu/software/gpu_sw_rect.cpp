// Flat and textured rectangles of the software rasteriser. Textured ones
// take the reference span (every state per pixel; the only path for
// filtered texels), a scalar span with no divide per pixel, or the
// eight-pixel AVX2 row loops (gpu_sw_rect_avx2.cpp) picked here per
// primitive; native sprites keep their set-up across sprites of one page,
// palette and drawing state. Every path must give the reference's pixels.
#include "gpu_sw_rect_internal.h"

namespace sw {

// n pixels at p set to v, eight at a time (the compiler leaves a plain
// fill of 16-bit values one at a time).
void fill_row(uint16_t* p, int n, uint16_t v)
{
    const __m128i vv = _mm_set1_epi16((short)v);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), vv);
    for (; i < n; ++i)
        p[i] = v;
}

namespace {

// Rows of a flat rectangle that blends or checks the mask, eight pixels
// at a time: write_opaque on each.
[[gnu::target("avx2")]] void flat_rect_blended_avx2(const RTarget& t, int x0, int x1, int y0, int y1, uint16_t color)
{
    const Writes8 w = {_mm_set1_epi16((short)(g.mask_set ? 0x8000 : 0)), g.mask_check, g.semi_enabled, g.semi_mode};
    const __m128i c = _mm_set1_epi16((short)color);
    const int n = x1 - x0;
    const bool room_last = x0 + (n & ~7) + 8 <= t.w;
    for (int py = y0; py <= y1; ++py) {
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w + x0;
        bool any = false;
        for (int i = 0; i < n; i += 8)
            any |= write_opaque8<false>(p + i, n - i < 8 ? n - i : 8, i + 8 <= n || room_last, c, w);
        if (any)
            mark_if_vram(t, py);
    }
}

}  // namespace

void raster_flat_rect(const RTarget& t, int x, int y, int w, int h, uint16_t color)
{
    int x0, x1, y0, y1;
    if (!clip_rect(t, x, y, w, h, &x0, &x1, &y0, &y1))
        return;
    const bool plain = !g.semi_enabled && !g.mask_check;
    if (!plain && !g.general_spans && g.simd_wide && cpu_has_avx2()) {
        flat_rect_blended_avx2(t, x0, x1, y0, y1, color);
        return;
    }
    const uint16_t stored = g.mask_set ? (uint16_t)(color | 0x8000) : color;
    for (int py = y0; py <= y1; ++py) {
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        bool any = false;
        if (plain) {
            if (g.general_spans)
                std::fill(p + x0, p + x1, stored);
            else
                fill_row(p + x0, x1 - x0, stored);
            any = true;
        } else {
            for (int px = x0; px < x1; ++px)
                any |= write_opaque(p + px, color);
        }
        if (any)
            mark_if_vram(t, py);
    }
}

namespace {

// Texture coordinate of target column or row k: one texel per s pixels,
// stepping down when flipped.
inline int rect_coord(int base, int k, int s, int flip) { return (flip ? base - k / s : base + k / s) & 255; }

// The reference: every state looked at per pixel.
void textured_rect_general(const RTarget& t, int x, int y, int x0, int x1, int y0, int y1, int u, int v,
                           const TexPage& tp)
{
    const int s = t.s > 0 ? t.s : 1;
    const int mr = g.mod_r, mg = g.mod_g, mb = g.mod_b, raw = g.raw_texture;
    for (int py = y0; py <= y1; ++py) {
        const int tv = rect_coord(v, py - y, s, tp.flip_y);
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        bool any = false;
        for (int px = x0; px < x1; ++px)
            any |= write_textured(p + px, texel_fetch(rect_coord(u, px - x, s, tp.flip_x), tv, tp), mr, mg, mb, raw);
        if (any)
            mark_if_vram(t, py);
    }
}

// KIND 0 raw (rectangles never dither, so neutral modulation is raw too),
// 1 modulated; PLAIN: no blending, no mask check. No divide per pixel.
template <int DEPTH, int KIND, bool PLAIN>
void textured_rect_fast(const RTarget& t, const FastTex& ft, int x, int y, int x0, int x1, int y0, int y1, int u,
                        int v, const TexPage& tp)
{
    const int s = t.s > 0 ? t.s : 1;
    const int du = tp.flip_x ? -1 : 1;
    if constexpr (PLAIN) {
        if (s == 1) {
            // One texel a pixel: the texture row is found once per row and
            // every pixel in order reads its texel, then writes.
            for (int py = y0; py <= y1; ++py) {
                const int tv = (rect_coord(v, py - y, 1, tp.flip_y) & ft.and_v) | ft.or_v;
                const uint16_t* trow = ft.vram + (((ft.base_y + tv) & 511) << 10);
                uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
                int tu = u + du * (x0 - x);
                bool any = false;
                for (int px = x0; px < x1; ++px, tu += du) {
                    const int uu = (tu & ft.and_u) | ft.or_u;
                    uint16_t texel;
                    if constexpr (DEPTH == 0)
                        texel = ft.clut[(trow[(ft.base_x + (uu >> 2)) & 1023] >> ((uu & 3) * 4)) & 15];
                    else if constexpr (DEPTH == 1)
                        texel = ft.clut[(trow[(ft.base_x + (uu >> 1)) & 1023] >> ((uu & 1) * 8)) & 255];
                    else
                        texel = trow[(ft.base_x + uu) & 1023];
                    if (!texel)
                        continue;
                    const uint16_t color = KIND == 0 ? (uint16_t)(texel & 0x7FFF) : fast_modulate(ft, texel);
                    p[px] = (uint16_t)(color | (texel & 0x8000) | ft.force);
                    any = true;
                }
                if (any)
                    mark_if_vram(t, py);
            }
            return;
        }
    }
    for (int py = y0; py <= y1; ++py) {
        const int tv = rect_coord(v, py - y, s, tp.flip_y);
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        const int k = x0 - x;
        int tu = u + du * (k / s), sub = k % s;
        bool any = false;
        for (int px = x0; px < x1; ++px) {
            const uint16_t texel = fast_texel<DEPTH>(ft, tu & 255, tv);
            if (texel) {
                bool put = true;
                if constexpr (!PLAIN)
                    put = !(g.mask_check && (p[px] & 0x8000));
                if (put) {
                    uint16_t color;
                    if constexpr (KIND == 0) {
                        color = (uint16_t)(texel & 0x7FFF);
                    } else {
                        color = fast_modulate(ft, texel);
                    }
                    if constexpr (!PLAIN)
                        if (g.semi_enabled && (texel & 0x8000))
                            color = blend_pixels(p[px], color, ft.semi_mode);
                    p[px] = (uint16_t)(color | (texel & 0x8000) | ft.force);
                    any = true;
                }
            }
            if (++sub == s) {
                sub = 0;
                tu += du;
            }
        }
        if (any)
            mark_if_vram(t, py);
    }
}

// What the row loops read of a FastTex: fast_tex_setup without the tables.
[[gnu::always_inline]] inline void fast_tex_rows_setup(FastTex* ft, const TexPage& tp)
{
    ft->vram = g.vram;
    ft->base_x = tp.base_x, ft->base_y = tp.base_y;
    ft->and_u = ~(g.tw_mask_x << 3) & 255, ft->or_u = (g.tw_off_x & g.tw_mask_x) << 3;
    ft->and_v = ~(g.tw_mask_y << 3) & 255, ft->or_v = (g.tw_off_y & g.tw_mask_y) << 3;
    ft->force = g.mask_set ? 0x8000 : 0;
    ft->mr = g.mod_r, ft->mg = g.mod_g, ft->mb = g.mod_b;
    ft->semi_mode = g.semi_mode;
    ft->dither_tables = false;
    ft->clut = g.clut_cache;
}

// page_overlaps for columns [x0, x1] and rows [y0, y1] already inside VRAM.
[[gnu::always_inline]] inline bool page_overlaps_in_vram(const TexPage& tp, int x0, int y0, int x1, int y1)
{
    if (y1 < tp.base_y || y0 > tp.base_y + 255)
        return false;
    const int end = tp.base_x + (64 << (tp.depth < 2 ? tp.depth : 2)) - 1;
    return (x1 >= tp.base_x && x0 <= (end < 1023 ? end : 1023)) || (end > 1023 && x0 <= end - 1024);
}

// Asked once: the static in cpu_has_avx2 costs a guard test and a call a
// primitive.
const bool k_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The drawing state a native sprite's set-up is decided from, as it lies
// in the state record: semi_enabled up to raw_texture.
constexpr size_t kSpriteStateAt = offsetof(State, semi_enabled);
constexpr size_t kSpriteStateBytes = offsetof(State, raw_texture) + sizeof(int) - kSpriteStateAt;
static_assert(offsetof(State, semi_mode) > kSpriteStateAt && offsetof(State, mask_check) > kSpriteStateAt &&
                  offsetof(State, tw_off_y) > kSpriteStateAt && offsetof(State, mod_b) > kSpriteStateAt &&
                  kSpriteStateBytes <= 32,
              "the sprite set-up's state must lie in one short run of the record");

// The run above against its copy, a word at a time (memcmp of this length
// is a call).
[[gnu::always_inline]] inline bool same_sprite_state(const unsigned char* kept)
{
    static_assert(kSpriteStateBytes % 4 == 0, "whole words");
    const unsigned char* now = reinterpret_cast<const unsigned char*>(&g) + kSpriteStateAt;
    uint64_t diff = 0;
    size_t i = 0;
#pragma GCC unroll 4
    for (; i + 8 <= kSpriteStateBytes; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, kept + i, 8);
        std::memcpy(&b, now + i, 8);
        diff |= a ^ b;
    }
    if (i < kSpriteStateBytes) {
        uint32_t a, b;
        std::memcpy(&a, kept + i, 4);
        std::memcpy(&b, now + i, 4);
        diff |= a ^ b;
    }
    return diff == 0;
}

// A native sprite's set-up, kept while its inputs stay the same: the page
// and palette words, the state run above (compared as stored, so no setter
// has to invalidate it), VRAM and the span switches. Only the geometry is
// worked out again for the next sprite.
struct SpritePlan {
    bool valid = false, eligible = false;
    const uint16_t* vram = nullptr;
    uint16_t texpage = 0, clut_x = 0, clut_y = 0;
    int general_spans = 0, simd_wide = 0;
    unsigned char state[kSpriteStateBytes] = {};
    TexPage tp{};
    int ushift = 0;
    const NativeRows* rows = nullptr;  // by groups, X flip and plain
    FastTex ft;
};
SpritePlan s_plan;

[[gnu::noinline]] void sprite_plan_build(uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    SpritePlan& p = s_plan;
    p.valid = true;
    p.vram = g.vram;
    p.texpage = texpage, p.clut_x = clut_x, p.clut_y = clut_y;
    p.general_spans = g.general_spans, p.simd_wide = g.simd_wide;
    std::memcpy(p.state, reinterpret_cast<const unsigned char*>(&g) + kSpriteStateAt, kSpriteStateBytes);
    p.eligible = !g.general_spans && g.simd_wide && !g.tw_mask_x && k_avx2;
    p.tp = tex_page(texpage, clut_x, clut_y);
    p.ushift = p.tp.depth == 0 ? 2 : p.tp.depth == 1 ? 1 : 0;
    fast_tex_rows_setup(&p.ft, p.tp);
    const int kind = (g.raw_texture || (g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128)) ? 0 : 1;
    const bool plain = !g.semi_enabled && !g.mask_check;
    p.rows = &k_native_rows[p.tp.depth > 2 ? 2 : p.tp.depth][kind][0][0][plain];
}

// The common sprite or tile on VRAM alone (no hi-res, wide surface or
// filter): not over its own page, no U window, every row's texels side by
// side in one VRAM row. Drawn by the same row loop raster_textured_rect
// would pick, its palette cached as tex_page_for_draw does; false leaves
// the rectangle to the general route.
[[gnu::always_inline]] inline bool native_sprite(int x, int y, int w, int h, int u, int v, uint16_t texpage,
                                                 uint16_t clut_x, uint16_t clut_y)
{
    SpritePlan& p = s_plan;
    if (!p.valid || p.texpage != texpage || p.clut_x != clut_x || p.clut_y != clut_y || p.vram != g.vram ||
        p.general_spans != g.general_spans || p.simd_wide != g.simd_wide ||
        !same_sprite_state(p.state))
        sprite_plan_build(texpage, clut_x, clut_y);
    if (!p.eligible)
        return false;
    const TexPage& tp = p.tp;
    const int x0 = std::max(std::max(x, g.clip_x1), 0), x1 = std::min(std::min(x + w, g.clip_x2 + 1), 1024);
    const int y0 = std::max(std::max(y, g.clip_y1), 0), y1 = std::min(std::min(y + h - 1, g.clip_y2), 511);
    const int n = x1 - x0, flip = tp.flip_x;
    const int tu0 = (flip ? u - (x0 - x) : u + (x0 - x)) & 255;
    const int lowest = flip ? tu0 - n + 1 : tu0, highest = flip ? tu0 : tu0 + n - 1;
    if (n > 0 && h > 0 &&
        (lowest < 0 || highest > 255 || tp.base_x + (highest >> p.ushift) > 1023 ||
         page_overlaps_in_vram(tp, x0, y0 < 511 ? y0 : 511, x1 - 1, y1)))
        return false;
    if (tp.depth >= 2 ? g.clut_cached_x >= 0 : !clut_cache_holds(tp))
        clut_cache_use(tp);
    if (n <= 0 || h <= 0)
        return true;  // nothing left after the clip
    const int groups = n == 8 ? 1 : n == 16 ? 2 : 0;
    const int v_first = tp.flip_y ? v - (y0 - y) : v + (y0 - y);
    const RTarget t = {g.vram, 1024, 512, 1, g.clip_x1, g.clip_y1, g.clip_x2, g.clip_y2};
    p.rows[groups * 4 + flip * 2](t, p.ft, tu0, x0, x1, y0, y1, v_first, tp.flip_y ? -1 : 1, false, NoOwnRows{});
    return true;
}

template <int DEPTH>
void textured_rect_fast_pick(const RTarget& t, const FastTex& ft, int kind, bool plain, int x, int y, int x0, int x1,
                             int y0, int y1, int u, int v, const TexPage& tp)
{
    if (kind == 0)
        (plain ? textured_rect_fast<DEPTH, 0, true> : textured_rect_fast<DEPTH, 0, false>)(t, ft, x, y, x0, x1, y0,
                                                                                           y1, u, v, tp);
    else
        (plain ? textured_rect_fast<DEPTH, 1, true> : textured_rect_fast<DEPTH, 1, false>)(t, ft, x, y, x0, x1, y0,
                                                                                           y1, u, v, tp);
}

// What a row over its own texels needs for the scalar span.
struct OwnRowJob {
    const RTarget* t;
    const FastTex* ft;
    const TexPage* tp;
    int kind;
    bool plain;
    int x, y, x0, x1, u, v;
};

void own_row_scalar(const void* job, int py)
{
    const OwnRowJob& j = *static_cast<const OwnRowJob*>(job);
    if (j.tp->depth == 0)
        textured_rect_fast_pick<0>(*j.t, *j.ft, j.kind, j.plain, j.x, j.y, j.x0, j.x1, py, py, j.u, j.v, *j.tp);
    else if (j.tp->depth == 1)
        textured_rect_fast_pick<1>(*j.t, *j.ft, j.kind, j.plain, j.x, j.y, j.x0, j.x1, py, py, j.u, j.v, *j.tp);
    else
        textured_rect_fast_pick<2>(*j.t, *j.ft, j.kind, j.plain, j.x, j.y, j.x0, j.x1, py, py, j.u, j.v, *j.tp);
}

}  // namespace

// Each texel covers an s x s block of the target.
void raster_textured_rect(const RTarget& t, int x, int y, int w, int h, int u, int v, const TexPage& tp)
{
    int x0, x1, y0, y1;
    if (!clip_rect(t, x, y, w, h, &x0, &x1, &y0, &y1))
        return;
    if (!g.texture_filter) {
        if (g.general_spans) {
            textured_rect_general(t, x, y, x0, x1, y0, y1, u, v, tp);
            return;
        }
        FastTex ft;
        const bool neutral = g.mod_r == 128 && g.mod_g == 128 && g.mod_b == 128;
        const int kind = (g.raw_texture || neutral) ? 0 : 1;
        const bool plain = !g.semi_enabled && !g.mask_check;
        if (g.simd_wide && cpu_has_avx2()) {
            const bool over_page = t.buf == g.vram && page_overlaps(tp, x0, y0, x1 - 1, y1);
            {
                // Most sprites and tiles: native, not over their own page,
                // every row's texels side by side in one VRAM row.
                const int n = x1 - x0, flip = tp.flip_x;
                const int tu0 = (flip ? u - (x0 - x) : u + (x0 - x)) & 255;
                const int ushift = tp.depth == 0 ? 2 : tp.depth == 1 ? 1 : 0;
                // The columns' lowest and highest texels, in the page and the row.
                const int lowest = flip ? tu0 - n + 1 : tu0, highest = flip ? tu0 : tu0 + n - 1;
                if (!over_page && t.s <= 1 && !g.tw_mask_x && lowest >= 0 && highest <= 255 &&
                    tp.base_x + (highest >> ushift) <= 1023) {
                    fast_tex_setup(&ft, tp, g.mod_r, g.mod_g, g.mod_b, false);
                    const int groups = n == 8 ? 1 : n == 16 ? 2 : 0;
                    const int v_first = tp.flip_y ? v - (y0 - y) : v + (y0 - y);
                    k_native_rows[tp.depth > 2 ? 2 : tp.depth][kind][groups][flip][plain](
                        t, ft, tu0, x0, x1, y0, y1, v_first, tp.flip_y ? -1 : 1, false, NoOwnRows{});
                    return;
                }
            }
            fast_tex_setup(&ft, tp, g.mod_r, g.mod_g, g.mod_b, over_page);
            // A row over its own texels: the scalar spans, pixel by pixel.
            const OwnRowJob job{&t, &ft, &tp, kind, plain, x, y, x0, x1, u, v};
            const OwnRow one_by_one{own_row_scalar, &job};
            // Rows read straight off VRAM: native, no X flip or U window,
            // and the whole row inside the page and the VRAM row.
            // A row whose U wraps past 255 once is two such rows side by
            // side, unless the rectangle reads its own pixels.
            const int tu0 = (u + x0 - x) & 255, ushift = tp.depth == 0 ? 2 : tp.depth == 1 ? 1 : 0, n = x1 - x0;
            auto in_row = [&](int from, int count) { return tp.base_x + ((from + count - 1) >> ushift) <= 1023; };
            const bool straight = t.s <= 1 && !tp.flip_x && !g.tw_mask_x;
            const bool native_rows = straight && tu0 + n <= 256 && in_row(tu0, n);
            const int first = 256 - tu0;
            const bool split = straight && !native_rows && !over_page && n <= 256 && tu0 + n > 256 &&
                               in_row(tu0, first) && in_row(0, n - first);
            const int v_first = tp.flip_y ? v - (y0 - y) : v + (y0 - y), dv = tp.flip_y ? -1 : 1;
            // Scaled targets: the same rows a texel wide, when the texels of
            // the columns drawn lie side by side (or in two such runs).
            const int s = t.s, k0 = s > 1 ? (x0 - x) / s : 0, nt = s > 1 ? (x1 - 1 - x) / s - k0 + 1 : 0;
            const int su0 = (tp.flip_x ? u - k0 : u + k0) & 255, s_first = 256 - su0;
            const bool scaled = s > 1 && t.buf != g.vram && !g.tw_mask_x && nt <= 256;
            // Flipped: the texels from su0 down, with no wrap below 0.
            const bool scaled_flip = scaled && tp.flip_x && su0 - nt + 1 >= 0 && in_row(su0, 1);
            const bool scaled_one = scaled && !tp.flip_x && su0 + nt <= 256 && in_row(su0, nt);
            const bool scaled_two = scaled && !tp.flip_x && !scaled_one && su0 + nt > 256 &&
                                    in_row(su0, s_first) && in_row(0, nt - s_first);
            const int d = tp.depth == 0 ? 0 : tp.depth == 1 ? 1 : 2;
            if (scaled_flip) {
                k_scaled_rows[d][kind][plain][1](t, ft, x, y, x0, x1, y0, y1, u, v, tp.flip_y);
                return;
            }
            if (scaled_one || scaled_two) {
                const ScaledRows rows = k_scaled_rows[d][kind][plain][0];
                if (scaled_one) {
                    rows(t, ft, x, y, x0, x1, y0, y1, u, v, tp.flip_y);
                } else {
                    const int xm = x + s * (k0 + s_first);
                    rows(t, ft, x, y, x0, xm, y0, y1, u, v, tp.flip_y);
                    rows(t, ft, x, y, xm, x1, y0, y1, u, v, tp.flip_y);
                }
                return;
            }
            if (native_rows || split) {
                const OwnNativeRows rows = k_native_rows_own[d][kind][plain];
                if (native_rows) {
                    rows(t, ft, tu0, x0, x1, y0, y1, v_first, dv, over_page, one_by_one);
                } else {
                    rows(t, ft, tu0, x0, x0 + first, y0, y1, v_first, dv, false, one_by_one);
                    rows(t, ft, 0, x0 + first, x1, y0, y1, v_first, dv, false, one_by_one);
                }
                return;
            }
            k_rect_rows_own[d][kind][plain](t, ft, x, y, x0, x1, y0, y1, u, v, tp, over_page, one_by_one);
            return;
        }
        fast_tex_setup(&ft, tp, g.mod_r, g.mod_g, g.mod_b);
        if (tp.depth == 0)
            textured_rect_fast_pick<0>(t, ft, kind, plain, x, y, x0, x1, y0, y1, u, v, tp);
        else if (tp.depth == 1)
            textured_rect_fast_pick<1>(t, ft, kind, plain, x, y, x0, x1, y0, y1, u, v, tp);
        else
            textured_rect_fast_pick<2>(t, ft, kind, plain, x, y, x0, x1, y0, y1, u, v, tp);
        return;
    }
    const int s = t.s > 0 ? t.s : 1;
    const float sh = bilinear_center_shift_for_target(&t);
    const int mr = g.mod_r, mg = g.mod_g, mb = g.mod_b, raw = g.raw_texture;
    for (int py = y0; py <= y1; ++py) {
        const int row = py - y;
        const float fv = tp.flip_y ? (float)v + 1.0f - ((float)row / (float)s + sh) : (float)v + (float)row / (float)s + sh;
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        bool any = false;
        for (int px = x0; px < x1; ++px) {
            const int col = px - x;
            const float fu =
                tp.flip_x ? (float)u + 1.0f - ((float)col / (float)s + sh) : (float)u + (float)col / (float)s + sh;
            any |= write_textured(p + px, texel_fetch_bilinear(fu, fv, tp), mr, mg, mb, raw);
        }
        if (any)
            mark_if_vram(t, py);
    }
}

}  // namespace sw

using namespace sw;

extern "C" {

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color)
{
    if (!g.vram || !rect_ok(x, y, w, h))
        return;
    raster_flat_rect(rt_native(), x, y, w, h, color);
    const int s = g.scale;
    if (g.hr)
        raster_flat_rect(rt_hires(), x * s, y * s, w * s, h * s, color);
    if (g.wide_cur) {
        const int native_w = g.wide_w - 2 * g.wide_off;
        const int lx = x - g.wide_cur_base, rx = x + w - g.wide_cur_base;
        const int dx = wide_dx();
        const WideBd bd = wide_bd_get();
        if (native_w > 0 && lx <= 0 && rx >= native_w) {
            // Over the whole native picture: a backdrop, drawn over the full width.
            raster_flat_rect(rt_wide(), 0, y * s, g.wide_w * s, h * s, color);
        } else if (bd.on) {
            const int xl = wide_bd_x(bd, x), xr = wide_bd_x(bd, x + w);
            raster_flat_rect(rt_wide(), (xl + dx) * s, y * s, (xr - xl) * s, h * s, color);
        } else {
            raster_flat_rect(rt_wide(), (x + dx) * s, y * s, w * s, h * s, color);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage)
{
    if (!g.vram || !rect_ok(x, y, w, h) || !coord_ok(u) || !coord_ok(v))
        return;
    // X-flipped, the console's first pixel already shows u + 1.
    if (texpage & 0x1000)
        ++u;
    if (!(g.hr || g.wide_cur || g.texture_filter) && native_sprite(x, y, w, h, u, v, texpage, clut_x, clut_y))
        return;
    const TexPage tp = tex_page_for_draw(texpage, clut_x, clut_y);
    if (g.texture_filter)
        sw_rect_uv_limits(u, v, tp.flip_x ? u - w : u + w, tp.flip_y ? v - h : v + h);
    raster_textured_rect(rt_native(), x, y, w, h, u, v, tp);
    const int s = g.scale;
    if (g.hr)
        raster_textured_rect(rt_hires(), x * s, y * s, w * s, h * s, u, v, tp);
    if (g.wide_cur) {
        const int dx = wide_dx();
        const WideBd bd = wide_bd_get();
        if (bd.on) {
            const int xl = wide_bd_x(bd, x), xr = wide_bd_x(bd, x + w);
            raster_textured_rect_scaled(rt_wide(), (xl + dx) * s, y * s, (xr - xl) * s, h * s, u, v, u + w, v + h,
                                        tp);
        } else {
            raster_textured_rect(rt_wide(), (x + dx) * s, y * s, w * s, h * s, u, v, tp);
        }
    }
}

}  // extern "C"
