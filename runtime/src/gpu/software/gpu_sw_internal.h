#pragma once
// What the software rasteriser's units share: the one state record, render
// targets and the per-pixel paths every drawn pixel goes through.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_scene.h"
#include "gl/gl_wide_debug.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/render_thread.h"
#include "gpu_sw_renderer.h"

namespace sw {

struct State {
    uint16_t* vram = nullptr;
    int scale = 1;
    uint16_t* hr = nullptr;
    int hr_w = 1024, hr_h = 512;
    int clip_x1 = 0, clip_y1 = 0, clip_x2 = 1023, clip_y2 = 511;
    int offset_x = 0, offset_y = 0;
    int semi_enabled = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    uint8_t tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    // Texture modulation, 8 bits a channel; 128 leaves a texel unchanged.
    uint8_t mod_r = 128, mod_g = 128, mod_b = 128;
    int raw_texture = 0;
    int texture_filter = 0, texture_filter_req = 0;
    int faithful = 0;
    int precise_valid = 0;
    int32_t precise_x16[3] = {}, precise_y16[3] = {};
    int perspective_valid = 0;
    float perspective_q[3] = {};
    uint32_t perspective_triangles = 0;
    int32_t uv_lim[4] = {0, 0, 255, 255};
    // Wide surfaces, one per framebuffer base.
    uint16_t* wide_surf[4] = {};
    int wide_base[4] = {-1, -1, -1, -1};
    int wide_w = 0, wide_off = 0;
    uint16_t* wide_cur = nullptr;
    int wide_cur_base = 0;
    int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
    int wide_split_width = 0;
    // GP0(E1h) bit 9, and the player's dithering setting (on unless turned off).
    int dither = 0, dither_setting = 1;
    // Every span through the general per-pixel path (the reference the
    // specialised spans are tested against).
    int general_spans = 0;
    // The eight-pixel spans where the CPU has them (off: the four-pixel
    // spans, which the eight-pixel ones are tested against).
    int simd_wide = 1;
    // The GPU's palette cache and the palette position and depth it holds
    // (x -1: empty).
    uint16_t clut_cache[256] = {};
    int clut_cached_x = -1, clut_cached_y = 0, clut_cached_depth = 0;
};
extern State g;

// Draws whose coordinates lie beyond this are dropped: nothing the GPU can
// produce comes near it, and it keeps every product in range.
constexpr int kCoordLimit = 1 << 16;
inline bool coord_ok(int v) { return v >= -kCoordLimit && v <= kCoordLimit; }

struct RTarget {
    uint16_t* buf;
    int w, h, s;
    int cx1, cy1, cx2, cy2;
};

// Backdrop stretch of one primitive.
struct WideBd {
    int on;
    float scale;
    float center;
};

// Where the geometry layer and the OpenGL renderer's stretch settings reach
// the wide surfaces. The class is the main thread's: a render thread
// replaying commands has no current command.
namespace seam {
inline int ws_local_split_source_width() { return gpu_ws_local_split_source_width(); }
inline int ws_bd_stretch_on() { return g_ws_bd_stretch_on; }
inline int ws_bd_stretch_pct() { return g_ws_bd_stretch_pct; }
inline int ws_prim_in_backdrop() { return rt_on_render_thread() ? 0 : psx_ws_prim_in_backdrop() & 3; }
}  // namespace seam

inline int clamp_i(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Targets.
RTarget rt_native();
RTarget rt_hires();
RTarget rt_wide();

// Precise vertices: 16.16 positions scaled and rounded half away from zero.
int precise_scaled(int axis, int vertex, int fallback, int scale);
void precise_consumed();

// Wide mapping.
int wide_dx();
WideBd wide_bd_get();
int wide_bd_x(const WideBd& bd, int x);
int precise_wide_x(int vertex, int x, int s, int dx, const WideBd& bd);
void wide_put_block_opaque(int nx, int ny, uint16_t color);
void wide_free_all();
int wide_split_layout(NativeWideSplit* out);

// Hi-res surface.
void hr_fill_block(int x, int y, int w, int h, uint16_t color);
void hr_put_block_opaque(int nx, int ny, uint16_t color);
void hr_rebuild_from_vram();

// Texel fetch. The texture page decoded once per primitive; bits 12 and 13
// (the rectangle flips of GP0(E1h)) are read by rectangles only.
struct TexPage {
    int base_x, base_y, depth;
    int clut_x, clut_y;
    int flip_x, flip_y;
};
inline TexPage tex_page(uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    return {(texpage & 15) * 64, (texpage & 16) ? 256 : 0, (texpage >> 7) & 3, clut_x, clut_y,
            (texpage >> 12) & 1, (texpage >> 13) & 1};
}

inline uint16_t vram_get(int x, int y) { return g.vram[((y & 511) << 10) | (x & 1023)]; }

// Paletted primitives read their colours from the GPU's palette cache,
// which reloads only when a primitive names another palette position, needs
// more entries than it holds (4-bit to 8-bit) or follows a 15-bit draw, or
// after GP0(01h): a palette rewritten in VRAM under the same position is not
// seen until then, as on the console. A 4-bit draw is served by the first
// sixteen entries of a cached 8-bit palette.
inline bool clut_cache_holds(const TexPage& tp)
{
    return g.clut_cached_x == (tp.clut_x & 1023) && g.clut_cached_y == (tp.clut_y & 511) &&
           g.clut_cached_depth >= tp.depth;
}
void clut_cache_use(const TexPage& tp);
inline void clut_cache_invalidate() { g.clut_cached_x = -1; }
// The page of a textured primitive about to be drawn, its palette cached.
inline TexPage tex_page_for_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    const TexPage tp = tex_page(texpage, clut_x, clut_y);
    clut_cache_use(tp);
    return tp;
}

// DEPTH 0 4-bit, 1 8-bit paletted, 2 direct; the hot loops pick it once
// per primitive.
template <int DEPTH>
[[gnu::always_inline]] inline uint16_t texel_fetch_d(int u, int v, const TexPage& tp)
{
    if (g.tw_mask_x | g.tw_mask_y) {
        u = (u & ~(g.tw_mask_x << 3)) | ((g.tw_off_x & g.tw_mask_x) << 3);
        v = (v & ~(g.tw_mask_y << 3)) | ((g.tw_off_y & g.tw_mask_y) << 3);
    }
    if constexpr (DEPTH == 0) {
        const uint16_t word = vram_get(tp.base_x + u / 4, tp.base_y + v);
        return g.clut_cache[(word >> ((u & 3) * 4)) & 15];
    } else if constexpr (DEPTH == 1) {
        const uint16_t word = vram_get(tp.base_x + u / 2, tp.base_y + v);
        return g.clut_cache[(word >> ((u & 1) * 8)) & 255];
    } else {
        return vram_get(tp.base_x + u, tp.base_y + v);
    }
}

inline uint16_t texel_fetch(int u, int v, const TexPage& tp)
{
    switch (tp.depth) {
    case 0:
        return texel_fetch_d<0>(u, v, tp);
    case 1:
        return texel_fetch_d<1>(u, v, tp);
    default:
        return texel_fetch_d<2>(u, v, tp);
    }
}

inline uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y)
{
    return texel_fetch(u, v, tex_page(texpage, clut_x, clut_y));
}

uint16_t bl_fetch(int bu, int bv, int u, int v, const TexPage& tp);
uint16_t texel_fetch_bilinear(float fu, float fv, const TexPage& tp);
float bilinear_center_shift_for_target(const RTarget* t);

// The three 8-bit channels of 0xBBGGRR.
void color24_to_mod(uint32_t color, int* r, int* g, int* b);
uint32_t rgb555_to_argb(uint16_t pix);
void sw_tri_uv_limits(const int* xs, const int* ys, const int* us, const int* vs);
void sw_rect_uv_limits(int u0, int v0, int u1, int v1);

inline uint16_t blend_pixels(uint16_t back, uint16_t front, int mode)
{
    const int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
    const int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
    int r, gg, b;
    switch (mode) {
    case 0:
        r = (br + fr) >> 1, gg = (bg + fg) >> 1, b = (bb + fb) >> 1;
        break;
    case 1:
        r = br + fr, gg = bg + fg, b = bb + fb;
        r = r > 31 ? 31 : r, gg = gg > 31 ? 31 : gg, b = b > 31 ? 31 : b;
        break;
    case 2:
        r = br - fr, gg = bg - fg, b = bb - fb;
        r = r < 0 ? 0 : r, gg = gg < 0 ? 0 : gg, b = b < 0 ? 0 : b;
        break;
    case 3:
        r = br + (fr >> 2), gg = bg + (fg >> 2), b = bb + (fb >> 2);
        r = r > 31 ? 31 : r, gg = gg > 31 ? 31 : gg, b = b > 31 ? 31 : b;
        break;
    default:
        return (uint16_t)(front & 0x7FFF);
    }
    return (uint16_t)(r | gg << 5 | b << 10);
}

inline bool in_target(const RTarget& t, int x, int y)
{
    return x >= 0 && y >= 0 && x < t.w && y < t.h && x >= t.cx1 && x <= t.cx2 && y >= t.cy1 && y <= t.cy2;
}

// Write paths of one pixel already known to be inside the target; true
// when the pixel was written.
inline bool write_opaque(uint16_t* p, uint16_t color)
{
    if (g.mask_check && (*p & 0x8000))
        return false;
    if (g.semi_enabled)
        color = blend_pixels(*p, color, g.semi_mode);
    *p = g.mask_set ? (uint16_t)(color | 0x8000) : color;
    return true;
}

// The console's 4 x 4 dither offsets, indexed by VRAM row and column & 3.
constexpr int8_t kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

inline bool dither_active() { return g.dither && g.dither_setting; }

// Offsets of the target row y; a hi-res pixel takes its VRAM pixel's.
inline const int8_t* dither_row(const RTarget& t, int y) { return kDither[(t.s > 1 ? y / t.s : y) & 3]; }
inline int dither_col(const RTarget& t, int x) { return (t.s > 1 ? x / t.s : x) & 3; }

// The offsets along one target row from column x0 on, without a divide per
// pixel: at scale s the row's four offsets repeat every 4 * s pixels.
struct DitherWalk {
    int8_t pat[16];
    int period, k;
    DitherWalk(const RTarget& t, int y, int x0)
    {
        const int s = t.s > 1 ? t.s : 1;
        const int8_t* row = dither_row(t, y);
        if (s == 1) {  // native spans: no divide at all
            std::memcpy(pat, row, 4);
            period = 4;
            k = x0 & 3;
            return;
        }
        period = 4 * s;
        for (int i = 0; i < period; ++i)
            pat[i] = row[(i / s) & 3];
        k = x0 % period;
        if (k < 0)
            k += period;
    }
    [[gnu::always_inline]] int next()
    {
        const int d = pat[k];
        k = k + 1 == period ? 0 : k + 1;
        return d;
    }
};

// 8-bit channels (not negative) reduced to 15 bits at the write: with the
// dither offset d added and saturated, or truncated.
template <bool DITHER>
[[gnu::always_inline]] inline uint16_t reduce8(int r, int g_, int b, int d)
{
    if constexpr (DITHER) {
        r += d, g_ += d, b += d;
        r = r < 0 ? 0 : r, g_ = g_ < 0 ? 0 : g_, b = b < 0 ? 0 : b;
    }
    r = r > 255 ? 255 : r, g_ = g_ > 255 ? 255 : g_, b = b > 255 ? 255 : b;
    return (uint16_t)(r >> 3 | (g_ >> 3) << 5 | (b >> 3) << 10);
}
inline uint16_t reduce8(int r, int g_, int b, bool dither, int d)
{
    return dither ? reduce8<true>(r, g_, b, d) : reduce8<false>(r, g_, b, 0);
}

// A texel's 5-bit channels times 8-bit factors, in 8 bits (128 = unchanged).
[[gnu::always_inline]] inline void modulate8(uint16_t texel, int mr, int mg, int mb, int* r, int* g_, int* b)
{
    *r = ((texel & 31) * mr) >> 4;
    *g_ = (((texel >> 5) & 31) * mg) >> 4;
    *b = (((texel >> 10) & 31) * mb) >> 4;
}

inline uint16_t modulate(uint16_t texel, int mr, int mg, int mb, bool dither, int d)
{
    int r, gg, b;
    modulate8(texel, mr, mg, mb, &r, &gg, &b);
    return reduce8(r, gg, b, dither, d);
}

// Modulation factors are 8-bit; d is the dither offset when `dither`.
inline bool write_textured(uint16_t* p, uint16_t texel, int mr, int mg, int mb, int raw, bool dither = false,
                           int d = 0)
{
    if (!texel)
        return false;
    if (g.mask_check && (*p & 0x8000))
        return false;
    uint16_t color = raw ? (uint16_t)(texel & 0x7FFF) : modulate(texel, mr, mg, mb, dither, d);
    if (g.semi_enabled && (texel & 0x8000))
        color = blend_pixels(*p, color, g.semi_mode);
    color |= (uint16_t)(texel & 0x8000);
    *p = g.mask_set ? (uint16_t)(color | 0x8000) : color;
    return true;
}

inline void mark_if_vram(const RTarget& t, int y)
{
    if (t.buf == g.vram)
        gpu_vram_dirty_mark_row((uint32_t)y);
}

inline void put_opaque(const RTarget& t, int x, int y, uint16_t color)
{
    if (!t.buf || !in_target(t, x, y))
        return;
    if (write_opaque(t.buf + (size_t)y * (size_t)t.w + x, color))
        mark_if_vram(t, y);
}

inline void put_textured(const RTarget& t, int x, int y, uint16_t texel, int mr, int mg, int mb, int raw)
{
    if (!t.buf || !in_target(t, x, y))
        return;
    if (write_textured(t.buf + (size_t)y * (size_t)t.w + x, texel, mr, mg, mb, raw))
        mark_if_vram(t, y);
}

// Column range [x0, x1) of a span after the target's clip and bounds.
inline void clip_span(const RTarget& t, int xa, int xb, int* x0, int* x1)
{
    int lo = xa > t.cx1 ? xa : t.cx1;
    int hi = xb < t.cx2 + 1 ? xb : t.cx2 + 1;
    if (lo < 0)
        lo = 0;
    if (hi > t.w)
        hi = t.w;
    *x0 = lo;
    *x1 = hi;
}
inline int row_lo(const RTarget& t) { return t.cy1 > 0 ? t.cy1 : 0; }
inline int row_hi(const RTarget& t) { return t.cy2 < t.h - 1 ? t.cy2 : t.h - 1; }

// Columns [x0, x1) and rows [y0, y1] of a w x h rectangle at (x, y) after
// the target's clip; false when nothing of it is left.
inline bool clip_rect(const RTarget& t, int x, int y, int w, int h, int* x0, int* x1, int* y0, int* y1)
{
    if (!t.buf || w <= 0 || h <= 0)
        return false;
    clip_span(t, x, x + w, x0, x1);
    *y0 = y > row_lo(t) ? y : row_lo(t);
    *y1 = y + h - 1 < row_hi(t) ? y + h - 1 : row_hi(t);
    return *x0 < *x1;
}

// Everything a specialised span needs, decided once per primitive.
struct FastTex {
    const uint16_t* vram;
    int base_x, base_y;
    int and_u, or_u, and_v, or_v;
    uint16_t force;
    int mr, mg, mb;
    int semi_mode;
    const uint16_t* clut;
    // The undithered modulation of each 5-bit channel value, in place.
    uint16_t mod_r5[32], mod_g5[32], mod_b5[32];
    // The same for each dither offset -4..3, built for larger primitives.
    bool dither_tables;
    uint16_t dmod[8][3][32];
};

// Fills the dithered tables (768 entries): worth it once a primitive
// covers a few hundred pixels.
inline void fast_dither_tables(FastTex* ft)
{
    const int m[3] = {ft->mr, ft->mg, ft->mb};
    for (int d = 0; d < 8; ++d)
        for (int ch = 0; ch < 3; ++ch)
            for (int c = 0; c < 32; ++c) {
                int v = ((c * m[ch]) >> 4) + d - 4;
                v = v < 0 ? 0 : v > 255 ? 255 : v;
                ft->dmod[d][ch][c] = (uint16_t)((v >> 3) << (5 * ch));
            }
    ft->dither_tables = true;
}

// The modulated texel without dither, through the per-primitive tables.
[[gnu::always_inline]] inline uint16_t fast_modulate(const FastTex& ft, uint16_t texel)
{
    return (uint16_t)(ft.mod_r5[texel & 31] | ft.mod_g5[(texel >> 5) & 31] | ft.mod_b5[(texel >> 10) & 31]);
}

template <int DEPTH>
[[gnu::always_inline]] inline uint16_t fast_texel(const FastTex& ft, int u, int v)
{
    u = (u & ft.and_u) | ft.or_u;
    v = (v & ft.and_v) | ft.or_v;
    const uint16_t* row = ft.vram + (((ft.base_y + v) & 511) << 10);
    if constexpr (DEPTH == 0)
        return ft.clut[(row[(ft.base_x + (u >> 2)) & 1023] >> ((u & 3) * 4)) & 15];
    else if constexpr (DEPTH == 1)
        return ft.clut[(row[(ft.base_x + (u >> 1)) & 1023] >> ((u & 1) * 8)) & 255];
    else
        return row[(ft.base_x + u) & 1023];
}

// `tables`: the modulation tables of the scalar spans (the eight-pixel
// spans modulate without them).
inline void fast_tex_setup(FastTex* ft, const TexPage& tp, int mr, int mg, int mb, bool tables = true)
{
    ft->vram = g.vram;
    ft->base_x = tp.base_x, ft->base_y = tp.base_y;
    ft->and_u = ~(g.tw_mask_x << 3) & 255, ft->or_u = (g.tw_off_x & g.tw_mask_x) << 3;
    ft->and_v = ~(g.tw_mask_y << 3) & 255, ft->or_v = (g.tw_off_y & g.tw_mask_y) << 3;
    ft->force = g.mask_set ? 0x8000 : 0;
    ft->mr = mr, ft->mg = mg, ft->mb = mb;
    ft->semi_mode = g.semi_mode;
    ft->dither_tables = false;
    ft->clut = g.clut_cache;
    (void)tp;
    if (!tables)
        return;
    for (int c = 0; c < 32; ++c) {
        ft->mod_r5[c] = reduce8<false>((c * mr) >> 4, 0, 0, 0);
        ft->mod_g5[c] = reduce8<false>(0, (c * mg) >> 4, 0, 0);
        ft->mod_b5[c] = reduce8<false>(0, 0, (c * mb) >> 4, 0);
    }
}

// True when the columns [bx0, bx1] and rows [by0, by1] of VRAM meet the
// texture page's texels.
inline bool page_overlaps(const TexPage& tp, int bx0, int by0, int bx1, int by1)
{
    bx0 = clamp_i(bx0, 0, 1023), bx1 = clamp_i(bx1, 0, 1023);
    by0 = clamp_i(by0, 0, 511), by1 = clamp_i(by1, 0, 511);
    if (by1 < tp.base_y || by0 > tp.base_y + 255)
        return false;
    const int pw = tp.depth == 0 ? 64 : tp.depth == 1 ? 128 : 256;
    const int end = tp.base_x + pw - 1;
    if (bx1 >= tp.base_x && bx0 <= (end < 1023 ? end : 1023))
        return true;
    return end > 1023 && bx0 <= end - 1024;
}

// Rectangle workers (also used by the wide tile).
void fill_row(uint16_t* p, int n, uint16_t v);
void raster_flat_rect(const RTarget& t, int x, int y, int w, int h, uint16_t color);
void raster_textured_rect(const RTarget& t, int x, int y, int w, int h, int u, int v, const TexPage& tp);
void raster_textured_rect_scaled(const RTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 const TexPage& tp);

}  // namespace sw
