// Textured rectangles eight pixels at a time in AVX2, by page depth,
// colour kind and write state: each row's texels read (in runs) before its
// pixels are written; native rows straight off one VRAM row (sprites of 8
// and 16 with their row loop unrolled, X flip turning the texels round);
// hi-res and wide rows reading and colouring each texture row once and
// widening it. A row over its own texels goes to the caller's scalar span.
// The pixels must be the scalar spans' (gpu_sw_rect.cpp), bit for bit.
#include "gpu_sw_rect_internal.h"

namespace sw {
namespace {

// Eight palette entries for the eight 8-bit texels at b, in one register.
[[gnu::always_inline]] inline __m128i clut8_row8(const uint16_t* pal, const uint8_t* b)
{
    __m128i tx = _mm_cvtsi32_si128(pal[b[0]]);
    tx = _mm_insert_epi16(tx, pal[b[1]], 1);
    tx = _mm_insert_epi16(tx, pal[b[2]], 2);
    tx = _mm_insert_epi16(tx, pal[b[3]], 3);
    tx = _mm_insert_epi16(tx, pal[b[4]], 4);
    tx = _mm_insert_epi16(tx, pal[b[5]], 5);
    tx = _mm_insert_epi16(tx, pal[b[6]], 6);
    return _mm_insert_epi16(tx, pal[b[7]], 7);
}

// Sixteen 4-bit texels from the eight bytes at b through a 16-entry
// palette split into its low and high bytes.
[[gnu::target("avx2")]] inline void nibbles16(const uint8_t* b, __m128i lo_tab, __m128i hi_tab, uint16_t* out)
{
    const __m128i m15 = _mm_set1_epi8(15);
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    const __m128i idx = _mm_unpacklo_epi8(_mm_and_si128(bytes, m15), _mm_and_si128(_mm_srli_epi16(bytes, 4), m15));
    const __m128i lo = _mm_shuffle_epi8(lo_tab, idx), hi = _mm_shuffle_epi8(hi_tab, idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(lo, hi));
}

// A 4-bit page's sixteen palette entries as two byte tables (low and high
// bytes) for byte shuffles.
[[gnu::target("avx2")]] inline void clut4_tables(const FastTex& ft, __m128i* lo, __m128i* hi)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ft.clut));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ft.clut + 8));
    const __m128i m255 = _mm_set1_epi16(255);
    *lo = _mm_packus_epi16(_mm_and_si128(a, m255), _mm_and_si128(b, m255));
    *hi = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}
// Eight pixels at a time in AVX2: each row's texels are read (in runs of
// at most kRun) before its pixels are written. Where the row's texels lie
// in the VRAM row it draws (a rectangle over its own texture page), the
// row goes pixel by pixel through `one_by_one` instead. Without a window or
// X flip, a native row's texels lie side by side in VRAM and are read
// straight off it; a scaled row takes each texel once for its s pixels, and
// the s rows of one texture row share their texels.
template <int DEPTH, int KIND, bool PLAIN, class OneByOne>
[[gnu::target("avx2")]] void textured_rect_avx2(const RTarget& t, const FastTex& ft, int x, int y, int x0, int x1,
                                                int y0, int y1, int u, int v, const TexPage& tp, bool over_page,
                                                OneByOne&& one_by_one)
{
    constexpr int kRun = 256;
    constexpr int ushift = DEPTH == 0 ? 2 : DEPTH == 1 ? 1 : 0;
    const int s = t.s > 0 ? t.s : 1;
    const int du = tp.flip_x ? -1 : 1;
    const bool side_by_side = s == 1 && !tp.flip_x && ft.and_u == 255 && ft.or_u == 0;
    const Writes8 w = writes8_now(ft);
    const __m128i mr = _mm_set1_epi16((short)ft.mr), mg = _mm_set1_epi16((short)ft.mg);
    const __m128i mb = _mm_set1_epi16((short)ft.mb), zero = _mm_setzero_si128();
    __m128i lo_tab = zero, hi_tab = zero;
    if constexpr (DEPTH == 0)
        clut4_tables(ft, &lo_tab, &hi_tab);
    // tex + 8 holds the run's first texel; room before it for an odd start
    // and after it for a last group of sixteen.
    alignas(16) uint16_t buf[8 + kRun + 24];
    uint16_t* const tex = buf + 8;
    const bool in_vram = t.buf == ft.vram;
    const bool one_run = x1 - x0 <= kRun && !in_vram;
    int held_tv = -1;
    // The texture row of each target row, stepped without a divide a row.
    int row_q = (y0 - y) / s, row_r = (y0 - y) % s;
    for (int py = y0; py <= y1; ++py, row_r = row_r + 1 == s ? 0 : row_r + 1, row_q += row_r == 0) {
        const int tv = (tp.flip_y ? v - row_q : v + row_q) & 255;
        const int texel_row = (ft.base_y + ((tv & ft.and_v) | ft.or_v)) & 511;
        if (over_page && texel_row == py) {
            one_by_one(py);
            continue;
        }
        const uint16_t* trow = ft.vram + (texel_row << 10);
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        bool any = false;
        for (int cx = x0; cx < x1; cx += kRun) {
            const int n = x1 - cx < kRun ? x1 - cx : kRun;
            const int k = cx - x;
            const int tu0 = (u + k) & 255;
            const uint8_t* palette_row = nullptr;  // 8-bit texels read in the write
            if (one_run && tv == held_tv) {
                // the texels of the row above
            } else if (side_by_side && tu0 + n <= 256 && ft.base_x + ((tu0 + n - 1) >> ushift) <= 1023) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(trow + ft.base_x);
                if constexpr (DEPTH == 0) {
                    const int e = tu0 & 1, need = n + e;
                    const uint8_t* b = bytes + (tu0 >> 1);
                    uint16_t* o = tex - e;
                    // Bytes left in the VRAM row from b: no load reads past it.
                    const int left = 2048 - 2 * ft.base_x - (tu0 >> 1);
                    int j = 0;
                    for (; j < need && j / 2 + 8 <= left; j += 16)
                        nibbles16(b + j / 2, lo_tab, hi_tab, o + j);
                    for (; j < need; ++j)
                        o[j] = ft.clut[(b[j >> 1] >> ((j & 1) * 4)) & 15];
                } else if constexpr (DEPTH == 1) {
                    // Whole groups of eight go straight into the write below.
                    palette_row = bytes + tu0;
                    for (int i = n & ~7; i < n; ++i)
                        tex[i] = ft.clut[bytes[tu0 + i]];
                } else {
                    std::memcpy(tex, trow + ft.base_x + tu0, (size_t)n * 2);
                }
            } else {
                int tu = u + du * (k / s), sub = k % s;
                for (int i = 0; i < n; sub = 0, tu += du) {
                    const uint16_t texel = fast_texel<DEPTH>(ft, tu & 255, tv);
                    const int run = s - sub < n - i ? s - sub : n - i;
                    for (int r = 0; r < run; ++r)
                        tex[i++] = texel;
                }
            }
            held_tv = one_run && !palette_row ? tv : -1;
            for (int i = 0; i < n; i += 8) {
                __m128i tx;
                if (palette_row && i + 8 <= n) {
                    tx = clut8_row8(ft.clut, palette_row + i);
                } else {
                    tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i));
                }
                any |= write_textured8<PLAIN>(p + cx + i, n - i < 8 ? n - i : 8, cx + i + 8 <= t.w, tx,
                                              texel_colour8<KIND, false>(tx, mr, mg, mb, zero), w);
            }
        }
        if (any)
            mark_if_vram(t, py);
    }
}

// The eight 16-bit lanes in the other order.
[[gnu::target("avx2")]] inline __m128i reverse8(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

// Eight texels of a VRAM row from texel j on (4-bit: `odd` when j is).
template <int DEPTH>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i eight_texels(const uint16_t* trow, int j, int odd,
                                                                       const uint16_t* pal, __m128i lo_tab,
                                                                       __m128i hi_tab)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(trow);
    if constexpr (DEPTH == 0) {
        const uint8_t* b = bytes + (j >> 1);
        uint32_t nib;
        std::memcpy(&nib, b, 4);
        if (odd)
            nib = (uint32_t)((((uint64_t)b[4] << 32) | nib) >> 4);
        const __m128i m15 = _mm_set1_epi8(15), by = _mm_cvtsi32_si128((int)nib);
        const __m128i idx = _mm_unpacklo_epi8(_mm_and_si128(by, m15), _mm_and_si128(_mm_srli_epi16(by, 4), m15));
        return _mm_unpacklo_epi8(_mm_shuffle_epi8(lo_tab, idx), _mm_shuffle_epi8(hi_tab, idx));
    } else if constexpr (DEPTH == 1) {
        return clut8_row8(pal, bytes + j);
    } else {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(trow + j));
    }
}

// A native rectangle whose rows read their texels side by side off one
// VRAM row each (no X flip, no window across U, no row leaving the page):
// backdrop tiles and sprites. Eight texels go from VRAM into a register
// and out again with no buffer between; `tu0` is the first column's U,
// rows step V by `dv` from `v_first`. Rows over their own texels go
// through `one_by_one`, as in textured_rect_avx2. GROUPS above 0: each row
// is that many groups of eight and none is over its own texels (sprites of
// 8 and 16, with the row loop unrolled). FLIP: U steps down from tu0, the
// texels read side by side below it and turned round.
template <int DEPTH, int KIND, bool PLAIN, class OneByOne, int GROUPS = 0, bool FLIP = false>
[[gnu::target("avx2")]] void textured_rect_native_rows(const RTarget& t, const FastTex& ft, int tu0, int x0, int x1,
                                                       int y0, int y1, int v_first, int dv, bool over_page,
                                                       OneByOne&& one_by_one)
{
    const int n = x1 - x0;
    const Writes8 w = writes8_now(ft);
    const __m128i mr = _mm_set1_epi16((short)ft.mr), mg = _mm_set1_epi16((short)ft.mg);
    const __m128i mb = _mm_set1_epi16((short)ft.mb), zero = _mm_setzero_si128();
    __m128i lo_tab = zero, hi_tab = zero;
    if constexpr (DEPTH == 0)
        clut4_tables(ft, &lo_tab, &hi_tab);
    const uint16_t* pal = ft.clut;
    // 4-bit: the first texel read is a byte's high nibble.
    const int odd = (FLIP ? tu0 + 1 : tu0) & 1;
    const int whole = GROUPS ? 8 * GROUPS : n & ~7;
    const bool room_last = x0 + whole + 8 <= t.w;
    // Locals, so the row loop keeps them in registers; the rows written
    // are gathered in a mask and marked at the end.
    const uint16_t* const page = ft.vram + ft.base_x;
    const int base_y = ft.base_y, and_v = ft.and_v & 255, or_v = ft.or_v;
    // Rows are gathered only while anything records them.
    const bool vram_target = t.buf == g.vram && g_psx_vram_dirty_tracking;
    const size_t pitch = (size_t)t.w;
    uint64_t rows[8] = {};
    int tv = v_first;
    uint16_t* p = t.buf + (size_t)y0 * pitch + x0;
    for (int py = y0; py <= y1; ++py, tv += dv, p += pitch) {
        const int texel_row = (base_y + ((tv & and_v) | or_v)) & 511;
        if (GROUPS == 0 && over_page && texel_row == py) {
            one_by_one(py);
            continue;
        }
        const uint16_t* trow = page + (texel_row << 10);
        const auto* bytes = reinterpret_cast<const uint8_t*>(trow);
        bool any = false;
        for (int i = 0; i < whole; i += 8) {
            __m128i tx;
            if constexpr (FLIP)
                tx = reverse8(eight_texels<DEPTH>(trow, tu0 - i - 7, odd, pal, lo_tab, hi_tab));
            else
                tx = eight_texels<DEPTH>(trow, tu0 + i, odd, pal, lo_tab, hi_tab);
            any |= write_textured8<PLAIN>(p + i, 8, true, tx, texel_colour8<KIND, false>(tx, mr, mg, mb, zero), w);
        }
        if (GROUPS == 0 && whole < n) {
            // The last few texels one at a time: no read past the row's end.
            alignas(16) uint16_t tail[8] = {};
            for (int i = whole; i < n; ++i) {
                const int j = FLIP ? tu0 - i : tu0 + i;
                if constexpr (DEPTH == 0)
                    tail[i - whole] = pal[(bytes[j >> 1] >> ((j & 1) * 4)) & 15];
                else if constexpr (DEPTH == 1)
                    tail[i - whole] = pal[bytes[j]];
                else
                    tail[i - whole] = trow[j];
            }
            const __m128i tx = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            any |= write_textured8<PLAIN>(p + whole, n - whole, room_last, tx,
                                          texel_colour8<KIND, false>(tx, mr, mg, mb, zero), w);
        }
        if (any && vram_target)
            rows[(py >> 6) & 7] |= 1ull << (py & 63);
    }
    if (vram_target)
        gpu_vram_dirty_mark_mask(rows);
}

// One texel row's texels (n of them from U tu0 up, or down when FLIP, side
// by side in `trow`) and their unblended colours, eight at a time; the
// lanes after n are 0.
template <int DEPTH, int KIND, bool FLIP>
[[gnu::target("avx2"), gnu::always_inline]] inline void texel_row_colours(const uint16_t* trow, int tu0, int n,
                                                                          const FastTex& ft, __m128i lo_tab,
                                                                          __m128i hi_tab, uint16_t* tex, uint16_t* col)
{
    const __m128i mr = _mm_set1_epi16((short)ft.mr), mg = _mm_set1_epi16((short)ft.mg);
    const __m128i mb = _mm_set1_epi16((short)ft.mb), zero = _mm_setzero_si128();
    const uint16_t* pal = ft.clut;
    const auto* bytes = reinterpret_cast<const uint8_t*>(trow);
    const int whole = n & ~7;
    for (int i = 0; i < whole; i += 8) {
        __m128i tx;
        if constexpr (FLIP)
            tx = reverse8(eight_texels<DEPTH>(trow, tu0 - i - 7, (tu0 + 1) & 1, pal, lo_tab, hi_tab));
        else
            tx = eight_texels<DEPTH>(trow, tu0 + i, tu0 & 1, pal, lo_tab, hi_tab);
        _mm_store_si128(reinterpret_cast<__m128i*>(tex + i), tx);
    }
    if (whole < n) {
        // The last few one at a time: no read past the row's end.
        for (int i = whole; i < whole + 8; ++i) {
            const int j = FLIP ? tu0 - i : tu0 + i;
            if (i >= n)
                tex[i] = 0;
            else if constexpr (DEPTH == 0)
                tex[i] = pal[(bytes[j >> 1] >> ((j & 1) * 4)) & 15];
            else if constexpr (DEPTH == 1)
                tex[i] = pal[bytes[j]];
            else
                tex[i] = trow[j];
        }
    }
    for (int i = 0; i < n; i += 8) {
        const __m128i tx = _mm_load_si128(reinterpret_cast<const __m128i*>(tex + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(col + i), texel_colour8<KIND, false>(tx, mr, mg, mb, zero));
    }
}

// Each of the n values at `in` S times over at `out` (n rounded up to 8).
template <int S>
[[gnu::target("avx2"), gnu::always_inline]] inline void widen_texels(const uint16_t* in, int n, uint16_t* out)
{
    for (int i = 0; i < n; i += 8, out += 8 * S) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_unpacklo_epi16(a, a), hi = _mm_unpackhi_epi16(a, a);
        if constexpr (S == 2) {
            _mm_store_si128(reinterpret_cast<__m128i*>(out), lo);
            _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), hi);
        } else if constexpr (S == 4) {
            _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(lo, lo));
            _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi32(lo, lo));
            _mm_store_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpacklo_epi32(hi, hi));
            _mm_store_si128(reinterpret_cast<__m128i*>(out + 24), _mm_unpackhi_epi32(hi, hi));
        } else {
            for (int k = 0; k < 8 * S; ++k)
                out[k] = in[i + k / S];
        }
    }
}

// A scaled (hi-res or wide) rectangle whose rows read their texels side by
// side off one VRAM row (no U window, the row inside the page; FLIP: U
// steps down): each texture row's texels are read and coloured once,
// widened S times, and written to the S target rows that show them. Never
// VRAM itself.
template <int DEPTH, int KIND, bool PLAIN, int S, bool FLIP>
[[gnu::target("avx2")]] void textured_rect_scaled_rows(const RTarget& t, const FastTex& ft, int x, int y, int x0,
                                                       int x1, int y0, int y1, int u, int v, int flip_y)
{
    constexpr int kMaxTexels = 256;
    const int k0 = (x0 - x) / S, nt = (x1 - 1 - x) / S - k0 + 1, e = x0 - x - k0 * S, n = x1 - x0;
    const int tu0 = (FLIP ? u - k0 : u + k0) & 255;
    const Writes8 w = writes8_now(ft);
    __m128i lo_tab = _mm_setzero_si128(), hi_tab = lo_tab;
    if constexpr (DEPTH == 0)
        clut4_tables(ft, &lo_tab, &hi_tab);
    alignas(16) uint16_t tex[kMaxTexels + 8], col[kMaxTexels + 8];
    alignas(16) uint16_t wide_tex[(kMaxTexels + 8) * S], wide_col[(kMaxTexels + 8) * S];
    const uint16_t* const page = ft.vram + ft.base_x;
    const bool room_last = x0 + (n & ~7) + 8 <= t.w;
    int row_q = (y0 - y) / S, row_r = (y0 - y) % S;
    for (int py = y0; py <= y1; ++py) {
        if (py == y0 || row_r == 0) {
            const int tv = (flip_y ? v - row_q : v + row_q) & 255;
            const int texel_row = (ft.base_y + ((tv & ft.and_v) | ft.or_v)) & 511;
            texel_row_colours<DEPTH, KIND, FLIP>(page + (texel_row << 10), tu0, nt, ft, lo_tab, hi_tab, tex, col);
            widen_texels<S>(tex, nt, wide_tex);
            widen_texels<S>(col, nt, wide_col);
        }
        if (++row_r == S)
            row_r = 0, ++row_q;
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w + x0;
        for (int i = 0; i < n; i += 8) {
            const __m128i tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide_tex + e + i));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide_col + e + i));
            write_textured8<PLAIN>(p + i, n - i < 8 ? n - i : 8, i + 8 <= n || room_last, tx, c, w);
        }
    }
}

template <int DEPTH, int KIND, bool PLAIN, bool FLIP>
void textured_rect_scaled_rows_s(const RTarget& t, const FastTex& ft, int x, int y, int x0, int x1, int y0, int y1,
                                 int u, int v, int flip_y)
{
    if (t.s == 2)
        textured_rect_scaled_rows<DEPTH, KIND, PLAIN, 2, FLIP>(t, ft, x, y, x0, x1, y0, y1, u, v, flip_y);
    else if (t.s == 3)
        textured_rect_scaled_rows<DEPTH, KIND, PLAIN, 3, FLIP>(t, ft, x, y, x0, x1, y0, y1, u, v, flip_y);
    else
        textured_rect_scaled_rows<DEPTH, KIND, PLAIN, 4, FLIP>(t, ft, x, y, x0, x1, y0, y1, u, v, flip_y);
}

}  // namespace

#define ROWS_F(D, K, G, F) \
    {textured_rect_native_rows<D, K, false, NoOwnRows, G, F>, textured_rect_native_rows<D, K, true, NoOwnRows, G, F>}
#define ROWS_P(D, K, G) {ROWS_F(D, K, G, false), ROWS_F(D, K, G, true)}
#define ROWS(D, K) {ROWS_P(D, K, 0), ROWS_P(D, K, 1), ROWS_P(D, K, 2)}
// By depth, kind, groups of eight (0 any width), X flip and plain writes.
const NativeRows k_native_rows[3][2][3][2][2] = {
    {ROWS(0, 0), ROWS(0, 1)}, {ROWS(1, 0), ROWS(1, 1)}, {ROWS(2, 0), ROWS(2, 1)}};
#undef ROWS
#undef ROWS_P
#undef ROWS_F

#define OWN_P(D, K, FN) {FN<D, K, false, const OwnRow&>, FN<D, K, true, const OwnRow&>}
#define OWN(FN) {{OWN_P(0, 0, FN), OWN_P(0, 1, FN)}, {OWN_P(1, 0, FN), OWN_P(1, 1, FN)}, {OWN_P(2, 0, FN), OWN_P(2, 1, FN)}}
const OwnNativeRows k_native_rows_own[3][2][2] = OWN(textured_rect_native_rows);
const OwnRectRows k_rect_rows_own[3][2][2] = OWN(textured_rect_avx2);
#undef OWN
#undef OWN_P

#define SCALED_F(D, K, P) {textured_rect_scaled_rows_s<D, K, P, false>, textured_rect_scaled_rows_s<D, K, P, true>}
#define SCALED_P(D, K) {SCALED_F(D, K, false), SCALED_F(D, K, true)}
#define SCALED(D) {SCALED_P(D, 0), SCALED_P(D, 1)}
const ScaledRows k_scaled_rows[3][2][2][2] = {SCALED(0), SCALED(1), SCALED(2)};
#undef SCALED
#undef SCALED_P
#undef SCALED_F

}  // namespace sw
