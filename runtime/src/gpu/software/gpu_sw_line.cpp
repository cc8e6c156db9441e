// Lines of the software rasteriser: the console's points (one a step along
// the major axis, ties toward the end on X-major lines and toward the start
// on Y-major ones, kept as an error term), shaded channels stepped in
// 12-bit fixed point from one half, and each point an s x s block on the
// hi-res and wide targets. The native loop keeps everything in locals; it
// must put the same points and colours as the reference walk.
#include "gpu/gpu_line_steps.h"
#include "gpu_sw_rect_internal.h"

namespace sw {
namespace {

using LineSteps = PsxLineSteps;
using ChannelStep = PsxChannelStep;

template <class PerPoint>
void line_walk(int x0, int y0, int x1, int y1, PerPoint&& point)
{
    LineSteps st(x0, y0, x1, y1);
    int x = x0, y = y0;
    for (int i = 0;; ++i) {
        point(x, y);
        if (i == st.k)
            return;
        int ox, oy;
        st.next(&ox, &oy);
        x += ox, y += oy;
    }
}

// Lines are dithered whenever dithering is on, by the point's VRAM position.
void line_put(const RTarget& native, int x, int y, uint16_t color)
{
    put_opaque(native, x, y, color);
    if (g.hr)
        hr_put_block_opaque(x, y, color);
    if (g.wide_cur)
        wide_put_block_opaque(x, y, color);
}

void line_point(const RTarget& native, int x, int y, int r, int gg, int b, bool dither)
{
    line_put(native, x, y, reduce8(r, gg, b, dither, kDither[y & 3][x & 3]));
}

// One target of a line's points, its clip and write mode taken once: each
// point covers an s x s block at ((x + dx) * s, y * s), as line_put does.
struct LineTarget {
    uint16_t* buf = nullptr;
    int w = 0, s = 1, dx = 0;
    int x_lo = 0, x_hi = -1, y_lo = 0, y_hi = -1;
    bool plain = true, vram = false;
    uint16_t force = 0;
    int marked_y = -1;
    LineTarget() = default;
    LineTarget(const RTarget& t, int scale, int shift) : buf(t.buf), w(t.w), s(scale), dx(shift)
    {
        x_lo = t.cx1 > 0 ? t.cx1 : 0, x_hi = t.cx2 < t.w - 1 ? t.cx2 : t.w - 1;
        y_lo = row_lo(t), y_hi = row_hi(t);
        plain = !g.semi_enabled && !g.mask_check;
        force = g.mask_set ? 0x8000 : 0;
        vram = t.buf == g.vram;
        if (!buf)
            x_hi = -1;
    }
    [[gnu::always_inline]] void put1(int x, int y, uint16_t color)
    {
        if (x < x_lo || x > x_hi || y < y_lo || y > y_hi)
            return;
        uint16_t* p = buf + (size_t)y * (size_t)w + x;
        if (plain)
            *p = (uint16_t)(color | force);
        else if (!write_opaque(p, color))
            return;
        if (vram && y != marked_y) {
            marked_y = y;
            gpu_vram_dirty_mark_row((uint32_t)y);
        }
    }
    void put_block(int nx, int ny, uint16_t color)
    {
        const int bx = (nx + dx) * s, by = ny * s;
        if (plain && !vram && bx >= x_lo && bx + s - 1 <= x_hi && by >= y_lo && by + s - 1 <= y_hi) {
            // The whole block inside the clip: no test a pixel.
            uint16_t* p = buf + (size_t)by * (size_t)w + bx;
            const uint16_t c = (uint16_t)(color | force);
            for (int j = 0; j < s; ++j, p += w)
                for (int i = 0; i < s; ++i)
                    p[i] = c;
            return;
        }
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i)
                put1((nx + dx) * s + i, ny * s + j, color);
    }
};

// The native target and, where present, the hi-res and wide ones.
struct LineTargets {
    LineTarget native, hr, wide;
    bool has_hr, has_wide;
    explicit LineTargets(const RTarget& t) : native(t, 1, 0), has_hr(g.hr != nullptr), has_wide(g.wide_cur != nullptr)
    {
        if (has_hr)
            hr = LineTarget(rt_hires(), g.scale, 0);
        if (has_wide)
            wide = LineTarget(rt_wide(), g.scale, wide_dx());
    }
    [[gnu::always_inline]] void put(int x, int y, uint16_t color)
    {
        native.put1(x, y, color);
        if (has_hr)
            hr.put_block(x, y, color);
        if (has_wide)
            wide.put_block(x, y, color);
    }
};

// A line's points on the native target alone, with everything in locals
// and the written rows gathered in a mask and marked at the end.
// `colour_at(x, y)` is called at every point in order, clipped or not.
// INSIDE: both ends (so every point) lie inside the clip.
template <bool PLAIN, bool INSIDE, class ColourAt>
void line_native_points(const LineTarget& t, int x0, int y0, int x1, int y1, ColourAt&& colour_at)
{
    uint16_t* const buf = t.buf;
    const size_t w = (size_t)t.w;
    const int xl = t.x_lo, yl = t.y_lo;
    const unsigned xn = (unsigned)(t.x_hi - t.x_lo), yn = (unsigned)(t.y_hi - t.y_lo);
    const bool none = t.x_hi < t.x_lo || t.y_hi < t.y_lo;
    const uint16_t force = t.force;
    uint64_t rows[8] = {};
    if constexpr (INSIDE) {
        // line_walk's steps, the pixel's address stepped with them.
        LineSteps st(x0, y0, x1, y1);
        int x = x0, y = y0;
        uint16_t* p = buf + (size_t)y0 * w + (size_t)x0;
        for (int i = 0;; ++i) {
            const uint16_t c = colour_at(x, y);
            if constexpr (PLAIN)
                *p = (uint16_t)(c | force);  // every row from y0 to y1, marked below
            else if (write_opaque(p, c))
                rows[(y >> 6) & 7] |= 1ull << (y & 63);
            if (i == st.k)
                break;
            int ox, oy;
            st.next(&ox, &oy);
            x += ox, y += oy;
            p += ox + oy * (ptrdiff_t)w;
        }
    } else {
        line_walk(x0, y0, x1, y1, [&](int x, int y) {
            const uint16_t c = colour_at(x, y);
            if (none || (unsigned)(x - xl) > xn || (unsigned)(y - yl) > yn)
                return;
            uint16_t* p = buf + (size_t)y * w + (size_t)x;
            if constexpr (PLAIN)
                *p = (uint16_t)(c | force);
            else if (!write_opaque(p, c))
                return;
            rows[(y >> 6) & 7] |= 1ull << (y & 63);
        });
    }
    if (!t.vram)
        return;
    if (PLAIN && INSIDE) {
        // Rows lo..hi, whole words at a time (all 512 would mark VRAM whole).
        const int lo = std::min(y0, y1), n = std::max(y0, y1) - lo + 1;
        if (n < 512) {
            gpu_vram_dirty_mark_rows((uint32_t)lo, (uint32_t)n);
            return;
        }
        for (int y = lo; y < lo + n; ++y)
            rows[(y >> 6) & 7] |= 1ull << (y & 63);
    }
    gpu_vram_dirty_mark_mask(rows);
}

// The line's points on every target; native alone takes the loop above.
template <class ColourAt>
void line_points(const RTarget& native, int x0, int y0, int x1, int y1, ColourAt&& colour_at)
{
    LineTargets to(native);
    if (!to.has_hr && !to.has_wide) {
        const LineTarget& n = to.native;
        auto in = [&](int x, int y) { return x >= n.x_lo && x <= n.x_hi && y >= n.y_lo && y <= n.y_hi; };
        const bool inside = in(x0, y0) && in(x1, y1);
        if (n.plain)
            (inside ? line_native_points<true, true, ColourAt&> : line_native_points<true, false, ColourAt&>)(
                n, x0, y0, x1, y1, colour_at);
        else
            (inside ? line_native_points<false, true, ColourAt&> : line_native_points<false, false, ColourAt&>)(
                n, x0, y0, x1, y1, colour_at);
        return;
    }
    line_walk(x0, y0, x1, y1, [&](int x, int y) { to.put(x, y, colour_at(x, y)); });
}

}  // namespace
}  // namespace sw

using namespace sw;

extern "C" {

void sw_draw_line(int x0, int y0, int x1, int y1, uint32_t color)
{
    if (!g.vram || !rect_ok(x0, y0, x1, y1))
        return;
    const RTarget native = rt_native();
    const bool dither = dither_active();
    const int r = (int)(color & 255), gg = (int)((color >> 8) & 255), b = (int)((color >> 16) & 255);
    // One colour, so a point's colour hangs only on its place in the 4 x 4
    // dither matrix: reduce the sixteen once.
    uint16_t colour[4][4];
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx)
            colour[dy][dx] = reduce8(r, gg, b, dither, kDither[dy][dx]);
    if (g.general_spans) {
        line_walk(x0, y0, x1, y1, [&](int x, int y) { line_put(native, x, y, colour[y & 3][x & 3]); });
        return;
    }
    line_points(native, x0, y0, x1, y1, [&](int x, int y) { return colour[y & 3][x & 3]; });
}

// Channels step in 8 bits from c0 to c1 at the last point as ChannelStep
// steps them.
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    if (!g.vram || !rect_ok(x0, y0, x1, y1))
        return;
    const RTarget native = rt_native();
    const bool dither = dither_active();
    int total = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    if (total == 0)
        total = 1;
    const int r0 = (int)(c0 & 255), g0 = (int)((c0 >> 8) & 255), b0 = (int)((c0 >> 16) & 255);
    const int r1 = (int)(c1 & 255), g1 = (int)((c1 >> 8) & 255), b1 = (int)((c1 >> 16) & 255);
    if (!g.general_spans) {
        ChannelStep r(r0, r1, total), gg(g0, g1, total), b(b0, b1, total);
        line_points(native, x0, y0, x1, y1, [&](int x, int y) {
            const uint16_t c = reduce8(r.now(), gg.now(), b.now(), dither, kDither[y & 3][x & 3]);
            r.next(), gg.next(), b.next();
            return c;
        });
        return;
    }
    int step = 0;
    line_walk(x0, y0, x1, y1, [&](int x, int y) {
        const int r = ChannelStep::at(r0, r1, total, step), gg = ChannelStep::at(g0, g1, total, step);
        const int b = ChannelStep::at(b0, b1, total, step);
        line_point(native, x, y, r, gg, b, dither);
        ++step;
    });
}

}  // extern "C"
