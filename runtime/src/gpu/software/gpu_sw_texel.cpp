// Bilinear texel fetch, UV limits and colour conversions of the software
// rasteriser; the nearest fetch and the pixel writers are inline.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gpu_sw_internal.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_uv.h"

namespace sw {

void clut_cache_use(const TexPage& tp)
{
    if (tp.depth >= 2) {
        // A direct-colour draw leaves the cache unusable for the next
        // paletted one.
        clut_cache_invalidate();
        return;
    }
    if (!g.vram || clut_cache_holds(tp))
        return;
    const int cx = tp.clut_x & 1023, cy = tp.clut_y & 511;
    const int n = tp.depth == 0 ? 16 : 256;
    const uint16_t* row = g.vram + ((size_t)cy << 10);
    for (int k = 0; k < n; ++k)
        g.clut_cache[k] = row[(cx + k) & 1023];
    g.clut_cached_x = cx, g.clut_cached_y = cy, g.clut_cached_depth = tp.depth;
}

// Without a texture window a tap stays inside the primitive's own texels,
// so filtering never bleeds a neighbouring texture in.
uint16_t bl_fetch(int bu, int bv, int u, int v, const TexPage& tp)
{
    if (!g.tw_mask_x && !g.tw_mask_y) {
        const int block_u = bu & ~255, block_v = bv & ~255;
        if (u < block_u + g.uv_lim[0])
            u = block_u + g.uv_lim[0];
        else if (u > block_u + g.uv_lim[2])
            u = block_u + g.uv_lim[2];
        if (v < block_v + g.uv_lim[1])
            v = block_v + g.uv_lim[1];
        else if (v > block_v + g.uv_lim[3])
            v = block_v + g.uv_lim[3];
    }
    return texel_fetch(u & 255, v & 255, tp);
}

// Texel centres sit at +0.5; the second tap lies on the side of the sample
// and a transparent tap weighs nothing.
uint16_t texel_fetch_bilinear(float fu, float fv, const TexPage& tp)
{
    const float flu = std::floor(fu), flv = std::floor(fv);
    if (!(flu > -1e9f && flu < 1e9f && flv > -1e9f && flv < 1e9f))
        return 0;
    const int iu = (int)flu, iv = (int)flv;
    const int fx = (int)((fu - (float)iu) * 256.0f) - 128, fy = (int)((fv - (float)iv) * 256.0f) - 128;
    const int su = fx < 0 ? -1 : 1, sv = fy < 0 ? -1 : 1;
    const int ax = std::min(std::abs(fx), 128), ay = std::min(std::abs(fy), 128);
    const uint16_t t00 = bl_fetch(iu, iv, iu, iv, tp);
    if (!t00)
        return 0;
    const uint16_t t10 = bl_fetch(iu, iv, iu + su, iv, tp);
    const uint16_t t01 = bl_fetch(iu, iv, iu, iv + sv, tp);
    const uint16_t t11 = bl_fetch(iu, iv, iu + su, iv + sv, tp);
    const uint16_t tap[4] = {t00, t10, t01, t11};
    const int w[4] = {(256 - ax) * (256 - ay), t10 ? ax * (256 - ay) : 0, t01 ? (256 - ax) * ay : 0,
                      t11 ? ax * ay : 0};
    const int opac = w[0] + w[1] + w[2] + w[3];
    int r = 0, gg = 0, b = 0, masked = 0;
    for (int k = 0; k < 4; ++k) {
        r += w[k] * (tap[k] & 31);
        gg += w[k] * ((tap[k] >> 5) & 31);
        b += w[k] * ((tap[k] >> 10) & 31);
        if (tap[k] & 0x8000)
            masked += w[k];
    }
    uint16_t out = (uint16_t)(r / opac | (gg / opac) << 5 | (b / opac) << 10);
    if (2 * masked >= opac)
        out |= 0x8000;
    return out;
}

float bilinear_center_shift_for_target(const RTarget* t)
{
    const int s = (t && t->s > 0) ? t->s : 1;
    return 0.5f / (float)s - 0.015625f;
}

// The console modulates and shades in 8 bits a channel until the write.
void color24_to_mod(uint32_t color, int* r, int* g_, int* b)
{
    *r = (int)(color & 255);
    *g_ = (int)((color >> 8) & 255);
    *b = (int)((color >> 16) & 255);
}

// Shown pixels only: through the screen's colour table like the 1x read-out.
uint32_t rgb555_to_argb(uint16_t pix)
{
    uint8_t r, gg, b;
    gpu_rgb555_to_rgb888(pix, &r, &gg, &b);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)gg << 8 | b;
}

void sw_tri_uv_limits(const int* xs, const int* ys, const int* us, const int* vs)
{
    if (g.perspective_valid)
        psx_uv_tri_world_limits(us, vs, g.uv_lim);
    else
        psx_uv_tri_limits(xs, ys, us, vs, g.uv_lim);
}

void sw_rect_uv_limits(int u0, int v0, int u1, int v1) { psx_uv_rect_limits(u0, v0, u1, v1, g.uv_lim); }

}  // namespace sw
