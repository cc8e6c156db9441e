#pragma once
// Texel limits of a primitive inside its 256-texel block: bilinear taps are
// held inside them so filtering never reads a neighbouring texture, and
// texture replacement uses them to know which texels a draw reads.
#include <algorithm>
#include <cstdint>

// The texel at the far end of the increasing direction is never sampled
// natively, so it is excluded. A span across a block edge gets the block.
inline void psx_uv_axis_limits(int lo, int hi, int dir, int* lim_lo, int* lim_hi)
{
    if (dir > 0 && hi > lo)
        hi -= 1;
    else if (dir < 0 && hi > lo)
        lo += 1;
    if ((lo >> 8) == (hi >> 8)) {
        *lim_lo = lo & 255;
        *lim_hi = hi & 255;
    } else {
        *lim_lo = 0;
        *lim_hi = 255;
    }
}

inline void psx_uv_rect_limits(int u0, int v0, int u1, int v1, int32_t* lim)
{
    int a, b;
    psx_uv_axis_limits(std::min(u0, u1), std::max(u0, u1), u1 - u0, &a, &b);
    lim[0] = a;
    lim[2] = b;
    psx_uv_axis_limits(std::min(v0, v1), std::max(v0, v1), v1 - v0, &a, &b);
    lim[1] = a;
    lim[3] = b;
}

// The offset a sprite's texture coordinates take along one axis of a span
// len pixels long drawn at scale (the largest it is drawn at), sampled at
// each pixel's left edge: pixel k takes a0 + (a1 - a0) * k / len,
// truncated toward zero, whose fraction is a multiple of 1 / (len * scale),
// so half of that keeps floor() on the console's texel, taken from the
// texel above when the span decreases. Filtered, the taps want the
// coordinates as they are (a decreasing axis one texel on).
inline float psx_uv_span_nudge(int a0, int a1, int len, int scale, bool filtered)
{
    const float half = filtered ? 0.0f : 0.5f / (float)((int64_t)len * (scale > 1 ? scale : 1));
    return a1 < a0 ? 1.0f - half : half;
}

// A scaled sprite's span as a renderer samples it when the texture page's
// bits flip it (0x1000 across, 0x2000 down): from its first texel the
// other way, across X from u0 + 1 as an unscaled sprite's.
inline void psx_uv_sprite_flip(uint32_t texpage, int* u0, int* v0, int* u1, int* v1)
{
    if (texpage & 0x1000) {
        const int du = *u1 - *u0;
        ++*u0;
        *u1 = *u0 - du;
    }
    if (texpage & 0x2000)
        *v1 = 2 * *v0 - *v1;
}

// Sign of the direction in which u and v grow on screen; 0 when a
// coordinate changes along both axes. Arithmetic wraps at 32 bits.
inline void psx_uv_tri_dirs(const int* xs, const int* ys, const int* us, const int* vs, int* du, int* dv)
{
    // Unsigned so that wrapping is defined; read back as signed 32-bit.
    const uint32_t x0 = (uint32_t)xs[0], x1 = (uint32_t)xs[1], x2 = (uint32_t)xs[2];
    const uint32_t y0 = (uint32_t)ys[0], y1 = (uint32_t)ys[1], y2 = (uint32_t)ys[2];
    auto along_x = [&](const int* c) {
        return (int32_t)((uint32_t)c[0] * (y1 - y2) + (uint32_t)c[1] * (y2 - y0) + (uint32_t)c[2] * (y0 - y1));
    };
    auto along_y = [&](const int* c) {
        return (int32_t)((uint32_t)c[2] * (x1 - x0) + (uint32_t)c[0] * (x2 - x1) + (uint32_t)c[1] * (x0 - x2));
    };
    const int32_t area = (int32_t)((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0));
    if (area == 0) {
        *du = *dv = 0;
        return;
    }
    auto pick = [](int32_t dx, int32_t dy) { return dx == 0 ? dy : dy == 0 ? dx : 0; };
    int a = pick(along_x(us), along_y(us)), b = pick(along_x(vs), along_y(vs));
    if (area < 0) {
        a = a == INT32_MIN ? INT32_MAX : -a;
        b = b == INT32_MIN ? INT32_MAX : -b;
    }
    *du = a;
    *dv = b;
}

inline void psx_uv_tri_limits(const int* xs, const int* ys, const int* us, const int* vs, int32_t* lim)
{
    int du, dv, a, b;
    psx_uv_tri_dirs(xs, ys, us, vs, &du, &dv);
    psx_uv_axis_limits(std::min({us[0], us[1], us[2]}), std::max({us[0], us[1], us[2]}), du, &a, &b);
    lim[0] = a;
    lim[2] = b;
    psx_uv_axis_limits(std::min({vs[0], vs[1], vs[2]}), std::max({vs[0], vs[1], vs[2]}), dv, &a, &b);
    lim[1] = a;
    lim[3] = b;
}

// Perspective-correct triangles can sample the far texel: no exclusion.
inline void psx_uv_tri_world_limits(const int* us, const int* vs, int32_t* lim)
{
    int a, b;
    psx_uv_axis_limits(std::min({us[0], us[1], us[2]}), std::max({us[0], us[1], us[2]}), 0, &a, &b);
    lim[0] = a;
    lim[2] = b;
    psx_uv_axis_limits(std::min({vs[0], vs[1], vs[2]}), std::max({vs[0], vs[1], vs[2]}), 0, &a, &b);
    lim[1] = a;
    lim[3] = b;
}

// A flipped rectangle samples from one texel further on in that axis.
inline void psx_uv_rect_mirror_offset(int* u0, int* v0, int* u1, int* v1)
{
    if (*u1 < *u0) {
        *u0 += 1;
        *u1 += 1;
    }
    if (*v1 < *v0) {
        *v0 += 1;
        *v1 += 1;
    }
}

// A triangle's texture coordinates as the linear functions of the screen
// position the console interpolates, so that a row's span takes its ends
// at its first and end pixel rather than at the edge crossings the walk
// rounds to them (those put a span's texels up to one late).
struct PsxUvPlane {
    double u0, v0, dudx, dudy, dvdx, dvdy;
    int x0, y0;
    bool valid;
};

// `stepped`: as the console steps, the gradients in 12-bit fixed point
// truncated toward zero and half a step added, from the leftmost vertex
// (the upper of two), so both halves of a quad agree on every row. On a
// target `scale` times native the gradients are the native ones over the
// scale and the samples sit where the native pixels' would. Without it the
// exact plane (bilinear filtering centres its own taps).
inline PsxUvPlane psx_uv_plane(const int* xs, const int* ys, const int* us, const int* vs, bool stepped = false,
                               int scale = 1)
{
    PsxUvPlane p{};
    int b = 0;
    if (stepped)
        for (int k = 1; k < 3; ++k)
            if (xs[k] < xs[b] || (xs[k] == xs[b] && ys[k] < ys[b]))
                b = k;
    const int i1 = (b + 1) % 3, i2 = (b + 2) % 3;
    const int64_t ax = xs[i1] - xs[b], ay = ys[i1] - ys[b], bx = xs[i2] - xs[b], by = ys[i2] - ys[b];
    const int64_t area = ax * by - bx * ay;
    if (area == 0)
        return p;
    const int s = scale > 0 ? scale : 1;
    auto grad = [&](const int* c, double* ddx, double* ddy) {
        const int64_t c1 = c[i1] - c[b], c2 = c[i2] - c[b];
        const int64_t nx = c1 * by - c2 * ay, ny = c2 * ax - c1 * bx;
        if (stepped) {
            // Native gradient n * scale / area, in 1/4096 and truncated. The
            // numerators stay below 2^53, so the double quotient truncates
            // as the integer one would (it never rounds across an integer)
            // and costs less.
            const double a = (double)area;
            *ddx = (double)(int64_t)((double)(nx * 4096 * s) / a) / (4096.0 * s);
            *ddy = (double)(int64_t)((double)(ny * 4096 * s) / a) / (4096.0 * s);
        } else {
            *ddx = (double)nx / (double)area;
            *ddy = (double)ny / (double)area;
        }
    };
    grad(us, &p.dudx, &p.dudy);
    grad(vs, &p.dvdx, &p.dvdy);
    p.u0 = us[b], p.v0 = vs[b];
    p.x0 = xs[b], p.y0 = ys[b];
    if (stepped) {
        // Half a step, and the sample of a pixel a scale's fraction of the
        // native pixel it lies in.
        const double off = 0.5 - 0.5 * s;
        p.u0 += 0.5 + (p.dudx + p.dudy) * off;
        p.v0 += 0.5 + (p.dvdx + p.dvdy) * off;
    }
    p.valid = true;
    return p;
}

// Single-precision spans lose a few units in 2^-16 between their ends; the
// lift, half the console's step, keeps a whole texel from truncating to
// the one before and never reaches the next one.
constexpr double kPsxUvSpanLift = 1.0 / 8192;

inline void psx_uv_plane_at(const PsxUvPlane& p, int x, int y, float* u, float* v)
{
    const double dx = x - p.x0, dy = y - p.y0;
    *u = (float)(p.u0 + p.dudx * dx + p.dudy * dy + kPsxUvSpanLift);
    *v = (float)(p.v0 + p.dvdx * dx + p.dvdy * dy + kPsxUvSpanLift);
}
