// Scaled rectangles (a texture span stretched over another size) of the
// software rasteriser: each column's texel worked out once by stepping
// u0 + du * col / w without a division, then the reference span or eight
// pixels at a time in AVX2 (a row over its own texels through the
// reference). Both must give the same pixels.
#include "gpu_sw_rect_internal.h"

namespace sw {
namespace {

// The texture coordinates u0 + du * col / w (the division truncating toward
// zero) of columns col, col + 1, ..., stepped without a division.
struct ScaledStep {
    int64_t q, rem, qs, rs, w;
    int sign;
    ScaledStep(int64_t du, int64_t col, int64_t w_) : w(w_)
    {
        sign = du < 0 ? -1 : 1;
        const int64_t a = du < 0 ? -du : du;
        q = a * col / w, rem = a * col % w, qs = a / w, rs = a % w;
    }
    int64_t now() const { return sign * q; }
    void next()
    {
        q += qs, rem += rs;
        if (rem >= w)
            rem -= w, ++q;
    }
};

// The texel at `at` of a VRAM row, as the column table gives it (4-bit:
// word * 4 + nibble; 8-bit: byte; 15-bit: word).
template <int DEPTH>
[[gnu::always_inline]] inline uint16_t texel_at(const uint16_t* trow, uint16_t at, const uint16_t* clut)
{
    if constexpr (DEPTH == 0)
        return clut[(trow[at >> 2] >> ((at & 3) * 4)) & 15];
    else if constexpr (DEPTH == 1)
        return clut[reinterpret_cast<const uint8_t*>(trow)[at]];
    else
        return trow[at];
}

// Eight such texels in one register.
template <int DEPTH>
[[gnu::target("avx2")]] inline __m128i texels_at8(const uint16_t* trow, const uint16_t* at, const uint16_t* clut)
{
    __m128i v = _mm_cvtsi32_si128(texel_at<DEPTH>(trow, at[0], clut));
    v = _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[1], clut), 1);
    v = _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[2], clut), 2);
    v = _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[3], clut), 3);
    v = _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[4], clut), 4);
    v = _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[5], clut), 5);
    v = _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[6], clut), 6);
    return _mm_insert_epi16(v, texel_at<DEPTH>(trow, at[7], clut), 7);
}

// Eight pixels at a time in AVX2, each row's texels read before its pixels
// are written; a row whose texels lie in the VRAM row it draws goes through
// `general_row`, pixel by pixel.
template <int DEPTH, int KIND, bool PLAIN, class GeneralRow>
[[gnu::target("avx2")]] void scaled_rect_avx2(const RTarget& t, const FastTex& ft, int x, int y, int w, int h, int x0,
                                              int x1, int y0, int y1, int u0, int v0, int64_t du, int64_t dv,
                                              GeneralRow&& general_row)
{
    constexpr int kRun = 256;
    const Writes8 w8 = writes8_now(ft);
    const __m128i mr = _mm_set1_epi16((short)ft.mr), mg = _mm_set1_epi16((short)ft.mg);
    const __m128i mb = _mm_set1_epi16((short)ft.mb), zero = _mm_setzero_si128();
    alignas(16) uint16_t tex[kRun + 8];
    const bool in_vram = t.buf == ft.vram;
    // Every row reads the same columns of its texture row: where they are
    // (4-bit: word * 4 + nibble; 8-bit: byte; 15-bit: word) is worked out
    // once for a rectangle up to kCols wide.
    constexpr int kCols = 1024;
    uint16_t col_at[kCols];
    const bool cols = x1 - x0 <= kCols;
    if (cols) {
        ScaledStep su(du, x0 - x, w);
        for (int i = 0; i < x1 - x0; ++i, su.next()) {
            const int uu = ((int)((u0 + su.now()) & 255) & ft.and_u) | ft.or_u;
            if constexpr (DEPTH == 0)
                col_at[i] = (uint16_t)(((ft.base_x + (uu >> 2)) & 1023) << 2 | (uu & 3));
            else if constexpr (DEPTH == 1)
                col_at[i] = (uint16_t)(((ft.base_x + (uu >> 1)) & 1023) << 1 | (uu & 1));
            else
                col_at[i] = (uint16_t)((ft.base_x + uu) & 1023);
        }
    }
    for (int py = y0; py <= y1; ++py) {
        const int tv = (int)((v0 + dv * (py - y) / h) & 255);
        if (in_vram && ((ft.base_y + ((tv & ft.and_v) | ft.or_v)) & 511) == py) {
            general_row(py);
            continue;
        }
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        bool any = false;
        ScaledStep su(du, x0 - x, w);
        const uint16_t* trow = ft.vram + (((ft.base_y + ((tv & ft.and_v) | ft.or_v)) & 511) << 10);
        for (int cx = x0; cx < x1; cx += kRun) {
            const int n = x1 - cx < kRun ? x1 - cx : kRun;
            int done = 0;  // pixels already written straight from their texels
            if (cols) {
                const uint16_t* at = col_at + (cx - x0);
                // Whole groups of eight: the texels go into a register, no buffer between.
                for (; done + 8 <= n; done += 8) {
                    const __m128i tx = texels_at8<DEPTH>(trow, at + done, ft.clut);
                    any |= write_textured8<PLAIN>(p + cx + done, 8, true, tx,
                                                  texel_colour8<KIND, false>(tx, mr, mg, mb, zero), w8);
                }
                for (int i = done; i < n; ++i)
                    tex[i] = texel_at<DEPTH>(trow, at[i], ft.clut);
            } else {
                for (int i = 0; i < n; ++i, su.next())
                    tex[i] = fast_texel<DEPTH>(ft, (int)((u0 + su.now()) & 255), tv);
            }
            for (int i = done; i < n; i += 8) {
                const __m128i tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i));
                any |= write_textured8<PLAIN>(p + cx + i, n - i < 8 ? n - i : 8, cx + i + 8 <= t.w, tx,
                                              texel_colour8<KIND, false>(tx, mr, mg, mb, zero), w8);
            }
        }
        if (any)
            mark_if_vram(t, py);
    }
}

}  // namespace

// A flipped span steps from u0 the other way: u0 - du * col / w.
void raster_textured_rect_scaled(const RTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 const TexPage& tp)
{
    int x0, x1, y0, y1;
    if (!clip_rect(t, x, y, w, h, &x0, &x1, &y0, &y1))
        return;
    int64_t du = (int64_t)u1 - u0, dv = (int64_t)v1 - v0;
    const bool bilinear = g.texture_filter != 0;
    float bu = (float)u0, bv = (float)v0, sh = bilinear ? bilinear_center_shift_for_target(&t) : 0.0f;
    float shu = sh, shv = sh;
    if (tp.flip_x)
        du = -du, bu += 1.0f, shu = -sh;
    if (tp.flip_y)
        dv = -dv, bv += 1.0f, shv = -sh;
    const int mr = g.mod_r, mg = g.mod_g, mb = g.mod_b, raw = g.raw_texture;
    auto general_row = [&](int py) {
        const int row = py - y;
        uint16_t* p = t.buf + (size_t)py * (size_t)t.w;
        bool any = false;
        for (int px = x0; px < x1; ++px) {
            const int col = px - x;
            uint16_t texel;
            if (bilinear)
                texel = texel_fetch_bilinear(bu + (float)du * (float)col / (float)w + shu,
                                             bv + (float)dv * (float)row / (float)h + shv, tp);
            else
                texel = texel_fetch((int)((u0 + du * col / w) & 255), (int)((v0 + dv * row / h) & 255), tp);
            any |= write_textured(p + px, texel, mr, mg, mb, raw);
        }
        if (any)
            mark_if_vram(t, py);
    };
    if (!bilinear && !g.general_spans && g.simd_wide && cpu_has_avx2()) {
        FastTex ft;
        fast_tex_setup(&ft, tp, mr, mg, mb, false);
        const int kind = (raw || (mr == 128 && mg == 128 && mb == 128)) ? 0 : 1;
        const bool plain = !g.semi_enabled && !g.mask_check;
        auto pick = [&](auto depth) {
            constexpr int D = decltype(depth)::value;
            if (kind == 0)
                (plain ? scaled_rect_avx2<D, 0, true, decltype(general_row)&>
                       : scaled_rect_avx2<D, 0, false, decltype(general_row)&>)(t, ft, x, y, w, h, x0, x1, y0, y1, u0,
                                                                               v0, du, dv, general_row);
            else
                (plain ? scaled_rect_avx2<D, 1, true, decltype(general_row)&>
                       : scaled_rect_avx2<D, 1, false, decltype(general_row)&>)(t, ft, x, y, w, h, x0, x1, y0, y1, u0,
                                                                               v0, du, dv, general_row);
        };
        if (tp.depth == 0)
            pick(std::integral_constant<int, 0>{});
        else if (tp.depth == 1)
            pick(std::integral_constant<int, 1>{});
        else
            pick(std::integral_constant<int, 2>{});
        return;
    }
    for (int py = y0; py <= y1; ++py)
        general_row(py);
}

}  // namespace sw

using namespace sw;

extern "C" {

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage)
{
    if (!g.vram || w <= 0 || h <= 0 || !rect_ok(x, y, w, h))
        return;
    if (!coord_ok(u0) || !coord_ok(v0) || !coord_ok(u1) || !coord_ok(v1))
        return;
    if (texpage & 0x1000)
        ++u0, ++u1;
    const TexPage tp = tex_page_for_draw(texpage, clut_x, clut_y);
    if (g.texture_filter)
        sw_rect_uv_limits(u0, v0, tp.flip_x ? 2 * u0 - u1 : u1, tp.flip_y ? 2 * v0 - v1 : v1);
    raster_textured_rect_scaled(rt_native(), x, y, w, h, u0, v0, u1, v1, tp);
    const int s = g.scale;
    if (g.hr)
        raster_textured_rect_scaled(rt_hires(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, tp);
    if (g.wide_cur) {
        const int dx = wide_dx();
        const WideBd bd = wide_bd_get();
        const int xl = wide_bd_x(bd, x), xr = wide_bd_x(bd, x + w);
        raster_textured_rect_scaled(rt_wide(), (xl + dx) * s, y * s, (xr - xl) * s, h * s, u0, v0, u1, v1, tp);
    }
}

}  // extern "C"
