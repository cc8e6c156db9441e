// Triangles of the software rasteriser: the entry points, the vertex check,
// the fan-out of each triangle to native VRAM, the hi-res surface and the
// wide target, and flat triangles. The fixed-point edge walk decides
// coverage (gpu_sw_tri_internal.h); Gouraud and textured triangles have
// units of their own.
#include "gpu_sw_tri_internal.h"

namespace sw {
namespace {

void raster_flat_triangle(const RTarget& t, Vert v[3], uint16_t color)
{
    const bool plain = plain_writes() && !g.general_spans;
    const uint16_t stored = g.mask_set ? (uint16_t)(color | 0x8000) : color;
    walk(t, v, [&](int y, int xa, int xb, float, float, const Vert&, const Vert&, const Vert&, const Vert&) {
        if (xa > xb)
            std::swap(xa, xb);
        int x0, x1;
        clip_span(t, xa, xb, &x0, &x1);
        if (x0 >= x1)
            return;
        uint16_t* p = t.buf + (size_t)y * (size_t)t.w;
        bool any = false;
        if (plain) {
            for (int x = x0; x < x1; ++x)
                p[x] = stored;
            any = true;
        } else {
            for (int x = x0; x < x1; ++x)
                any |= write_opaque(p + x, color);
        }
        if (any)
            mark_if_vram(t, y);
    });
}

// coord_ok of every vertex's x, y, u and v (the first four fields), four
// at a time.
bool coords_ok(const Vert in[3])
{
    static_assert(offsetof(Vert, x) == 0 && offsetof(Vert, y) == 4 && offsetof(Vert, u) == 8 && offsetof(Vert, v) == 12);
    const __m128i lo = _mm_set1_epi32(-kCoordLimit), hi = _mm_set1_epi32(kCoordLimit);
    __m128i bad = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&in[k].x));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi32(c, lo), _mm_cmpgt_epi32(c, hi)));
    }
    return _mm_movemask_epi8(bad) == 0;
}

// Native with the integer vertices, hi-res and wide with precise positions
// when the triangle has them.
template <class Draw>
void fan_out(const Vert in[3], Draw&& draw)
{
    Vert v[3] = {in[0], in[1], in[2]};
    draw(rt_native(), v);
    const int s = g.scale;
    if (g.hr) {
        for (int k = 0; k < 3; ++k) {
            v[k] = in[k];
            v[k].x = precise_scaled(0, k, in[k].x, s);
            v[k].y = precise_scaled(1, k, in[k].y, s);
        }
        draw(rt_hires(), v);
    }
    if (g.wide_cur) {
        const int dx = wide_dx();
        const WideBd bd = wide_bd_get();
        for (int k = 0; k < 3; ++k) {
            v[k] = in[k];
            v[k].x = precise_wide_x(k, in[k].x, s, dx, bd);
            v[k].y = precise_scaled(1, k, in[k].y, s);
        }
        draw(rt_wide(), v);
    }
}

void draw_textured_kind(Vert in[3], const TexPage& tp, int raw, bool shaded)
{
    const int64_t area2 = (int64_t)(in[1].x - in[0].x) * (in[2].y - in[0].y) -
                          (int64_t)(in[2].x - in[0].x) * (in[1].y - in[0].y);
    if (area2 == 0)
        return;
    if (g.texture_filter) {
        const int xs[3] = {in[0].x, in[1].x, in[2].x}, ys[3] = {in[0].y, in[1].y, in[2].y};
        const int us[3] = {in[0].u, in[1].u, in[2].u}, vs[3] = {in[0].v, in[1].v, in[2].v};
        sw_tri_uv_limits(xs, ys, us, vs);
    }
    const bool persp = g.perspective_valid != 0;
    fan_out(in, [&](const RTarget& t, Vert v[3]) { raster_textured_triangle(t, v, tp, raw, persp, shaded); });
}

}  // namespace
}  // namespace sw

using namespace sw;

extern "C" {

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color)
{
    const Vert in[3] = {{x0, y0, 0, 0, 0, 0, 0, 0}, {x1, y1, 0, 0, 0, 0, 0, 0}, {x2, y2, 0, 0, 0, 0, 0, 0}};
    if (g.vram && coords_ok(in))
        fan_out(in, [&](const RTarget& t, Vert v[3]) { raster_flat_triangle(t, v, color); });
    precise_consumed();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2)
{
    auto vert = [](int x, int y, uint32_t c) {
        return Vert{x, y, 0, 0, 0, (int)(c & 255), (int)((c >> 8) & 255), (int)((c >> 16) & 255)};
    };
    const Vert in[3] = {vert(x0, y0, c0), vert(x1, y1, c1), vert(x2, y2, c2)};
    if (g.vram && coords_ok(in))
        fan_out(in, [&](const RTarget& t, Vert v[3]) { raster_gouraud_triangle(t, v); });
    precise_consumed();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    // The weights go in with the rest: a field rewritten just before the
    // vertices are copied whole would stall the copy.
    const float* q = g.perspective_q;
    Vert in[3] = {{x0, y0, u0, v0, q[0], 0, 0, 0}, {x1, y1, u1, v1, q[1], 0, 0, 0}, {x2, y2, u2, v2, q[2], 0, 0, 0}};
    if (g.vram && coords_ok(in))
        draw_textured_kind(in, tex_page_for_draw(texpage, clut_x, clut_y), g.raw_texture, false);
    precise_consumed();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t color0, int x1, int y1, int u1, int v1,
                                      uint32_t color1, int x2, int y2, int u2, int v2, uint32_t color2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw_texture)
{
    auto vert = [](int x, int y, int u, int v, uint32_t c, float q) {
        Vert r{x, y, u, v, q, 0, 0, 0};
        color24_to_mod(c, &r.r, &r.g, &r.b);
        return r;
    };
    const float* q = g.perspective_q;
    Vert in[3] = {vert(x0, y0, u0, v0, color0, q[0]), vert(x1, y1, u1, v1, color1, q[1]),
                  vert(x2, y2, u2, v2, color2, q[2])};
    if (g.vram && coords_ok(in))
        draw_textured_kind(in, tex_page_for_draw(texpage, clut_x, clut_y), raw_texture, true);
    precise_consumed();
}

}  // extern "C"

