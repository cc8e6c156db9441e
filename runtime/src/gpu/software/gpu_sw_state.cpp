// The rasteriser's self-contained snapshot: a 152-byte little-endian header
// of drawing state, native VRAM and, at scale 2 to 4, the hi-res surface.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gpu_sw_internal.h"

namespace sw {
namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'S', 'W', 'S', '1', 0};
constexpr size_t kHeader = 152;
constexpr size_t kVramBytes = (size_t)1024 * 512 * 2;

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void puti(uint8_t* p, int32_t v) { put32(p, (uint32_t)v); }
int32_t geti(const uint8_t* p) { return (int32_t)get32(p); }
void putf(uint8_t* p, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(p, v);
}
float getf(const uint8_t* p)
{
    const uint32_t v = get32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

void put_pixels(uint8_t* out, const uint16_t* px, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = (uint8_t)px[i];
        out[2 * i + 1] = (uint8_t)(px[i] >> 8);
    }
}
void get_pixels(uint16_t* px, const uint8_t* in, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        px[i] = (uint16_t)(in[2 * i] | in[2 * i + 1] << 8);
}

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The blob comes from outside: fields that no setter can produce mark it
// as damaged, and it is refused before anything changes.
bool header_sound(const uint8_t* in)
{
    for (int k = 0; k < 4; ++k)
        if (!in_range(geti(in + 12 + 4 * k), 0, (k & 1) ? 511 : 1023))
            return false;
    if (!in_range(geti(in + 40), 0, 3))
        return false;
    for (int k = 0; k < 7; ++k)
        if (in[52 + k] > 31)  // texture window and modulation, 5 bits each
            return false;
    for (int off : {64, 68, 72, 76, 104})
        if (!in_range(geti(in + off), 0, 1))
            return false;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(getf(in + 108 + 4 * k)))
            return false;
    for (int k = 0; k < 4; ++k)
        if (!in_range(geti(in + 120 + 4 * k), 0, 255))
            return false;
    for (int k = 0; k < 4; ++k)
        if (!in_range(geti(in + 136 + 4 * k), -(1 << 16), 1 << 16))
            return false;
    return true;
}

}  // namespace
}  // namespace sw

using namespace sw;

extern "C" {

size_t sw_state_size(void)
{
    return kHeader + kVramBytes + (g.hr ? (size_t)g.hr_w * (size_t)g.hr_h * 2 : 0);
}

int sw_state_save(uint8_t* out, size_t capacity)
{
    if (g.wide_w != 0 || !out || !g.vram || capacity < sw_state_size())
        return 0;
    uint8_t h[kHeader] = {};
    std::memcpy(h, kMagic, 8);
    puti(h + 8, g.scale);
    puti(h + 12, g.clip_x1), puti(h + 16, g.clip_y1), puti(h + 20, g.clip_x2), puti(h + 24, g.clip_y2);
    puti(h + 28, g.offset_x), puti(h + 32, g.offset_y);
    puti(h + 36, g.semi_enabled), puti(h + 40, g.semi_mode);
    puti(h + 44, g.mask_set), puti(h + 48, g.mask_check);
    h[52] = g.tw_mask_x, h[53] = g.tw_mask_y, h[54] = g.tw_off_x, h[55] = g.tw_off_y;
    // The blob keeps modulation in 5-bit units (16 neutral).
    h[56] = (uint8_t)(g.mod_r >> 3), h[57] = (uint8_t)(g.mod_g >> 3), h[58] = (uint8_t)(g.mod_b >> 3);
    puti(h + 60, g.raw_texture);
    puti(h + 64, g.texture_filter), puti(h + 68, g.texture_filter_req);
    puti(h + 72, g.faithful), puti(h + 76, g.precise_valid);
    for (int k = 0; k < 3; ++k) {
        puti(h + 80 + 4 * k, g.precise_x16[k]);
        puti(h + 92 + 4 * k, g.precise_y16[k]);
        putf(h + 108 + 4 * k, g.perspective_q[k]);
    }
    puti(h + 104, g.perspective_valid);
    for (int k = 0; k < 4; ++k)
        puti(h + 120 + 4 * k, g.uv_lim[k]);
    puti(h + 136, g.view_enabled), puti(h + 140, g.view_shift);
    puti(h + 144, g.view_pad_left), puti(h + 148, g.view_pad_right);
    std::memcpy(out, h, kHeader);
    put_pixels(out + kHeader, g.vram, kVramBytes / 2);
    if (g.hr)
        put_pixels(out + kHeader + kVramBytes, g.hr, (size_t)g.hr_w * (size_t)g.hr_h);
    return 1;
}

int sw_state_load(const uint8_t* in, size_t size)
{
    if (!in || size < kHeader || std::memcmp(in, kMagic, 8) != 0 || !header_sound(in) || !g.vram)
        return 0;
    // Every check comes before the first change: a refused blob leaves the
    // scale, the hi-res surface and the wide surfaces as they were.
    const int32_t scale = geti(in + 8);
    if (scale < 1 || scale > 4)
        return 0;
    const size_t hr_pixels = scale > 1 ? (size_t)1024 * scale * 512 * scale : 0;
    if (size != kHeader + kVramBytes + hr_pixels * 2)
        return 0;
    sw_renderer_set_scale(scale);
    if (g.scale != scale)
        return 0;  // no memory for the hi-res surface: only native drawing is left
    g.clip_x1 = geti(in + 12), g.clip_y1 = geti(in + 16), g.clip_x2 = geti(in + 20), g.clip_y2 = geti(in + 24);
    g.offset_x = geti(in + 28), g.offset_y = geti(in + 32);
    g.semi_enabled = geti(in + 36), g.semi_mode = geti(in + 40);
    g.mask_set = geti(in + 44), g.mask_check = geti(in + 48);
    g.tw_mask_x = in[52], g.tw_mask_y = in[53], g.tw_off_x = in[54], g.tw_off_y = in[55];
    g.mod_r = (uint8_t)(in[56] << 3), g.mod_g = (uint8_t)(in[57] << 3), g.mod_b = (uint8_t)(in[58] << 3);
    g.raw_texture = geti(in + 60);
    g.texture_filter = geti(in + 64), g.texture_filter_req = geti(in + 68);
    g.faithful = geti(in + 72), g.precise_valid = geti(in + 76);
    for (int k = 0; k < 3; ++k) {
        g.precise_x16[k] = geti(in + 80 + 4 * k);
        g.precise_y16[k] = geti(in + 92 + 4 * k);
        g.perspective_q[k] = getf(in + 108 + 4 * k);
    }
    g.perspective_valid = geti(in + 104);
    for (int k = 0; k < 4; ++k)
        g.uv_lim[k] = geti(in + 120 + 4 * k);
    g.view_enabled = geti(in + 136), g.view_shift = geti(in + 140);
    g.view_pad_left = geti(in + 144), g.view_pad_right = geti(in + 148);
    get_pixels(g.vram, in + kHeader, kVramBytes / 2);
    gpu_vram_dirty_mark_all();
    // The blob has no room for the palette cache: it reloads at the next use.
    clut_cache_invalidate();
    if (g.hr)
        get_pixels(g.hr, in + kHeader + kVramBytes, (size_t)g.hr_w * (size_t)g.hr_h);
    return 1;
}

}  // extern "C"
