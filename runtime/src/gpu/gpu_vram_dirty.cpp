// VRAM dirty rows: 512 bits plus an everything-dirty flag, so a save-state
// mirror can copy only the rows that changed; and for readers that keep
// copies of their own, each row's stamp: the mark count current when it
// last changed (gpu_vram_dirty_stamp_next).
#include "gpu_vram_dirty.h"

#include <bit>
#include <cstdlib>

namespace {
uint64_t s_mask[8];
int s_all = 1;
int s_verify = -1;
uint32_t s_stamp = 1;
uint32_t s_row_stamp[512];

void stamp_all()
{
    for (uint32_t& v : s_row_stamp)
        v = s_stamp;
}

void set_all_bits(uint64_t v)
{
    for (uint64_t& w : s_mask)
        w = v;
}
}  // namespace

extern "C" {

int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on)
{
    g_psx_vram_dirty_tracking = on != 0;
    set_all_bits(g_psx_vram_dirty_tracking ? ~0ull : 0);
    s_all = g_psx_vram_dirty_tracking;
    // Rows may have changed unmarked while it was off.
    stamp_all();
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }

void gpu_vram_dirty_mark_row_impl(uint32_t y)
{
    s_mask[(y >> 6) & 7] |= 1ull << (y & 63);
    s_row_stamp[y & 511] = s_stamp;
}

void gpu_vram_dirty_mark_rows(uint32_t y0, uint32_t h)
{
    if (!g_psx_vram_dirty_tracking || h == 0)
        return;
    if (h >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    // Whole words: the rows from y0 & 511 on, wrapping past row 511.
    uint32_t y = y0 & 511;
    while (h > 0) {
        const uint32_t bit = y & 63, n = h < 64 - bit ? h : 64 - bit;
        s_mask[y >> 6] |= (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
        for (uint32_t i = 0; i < n; ++i)
            s_row_stamp[y + i] = s_stamp;
        h -= n;
        y = (y + n) & 511;
    }
}

void gpu_vram_dirty_mark_mask(const uint64_t* rows)
{
    if (!g_psx_vram_dirty_tracking)
        return;
    for (int k = 0; k < 8; ++k) {
        s_mask[k] |= rows[k];
        for (uint64_t m = rows[k]; m; m &= m - 1)
            s_row_stamp[k * 64 + std::countr_zero(m)] = s_stamp;
    }
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h)
{
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0)
        return;
    gpu_vram_dirty_mark_rows((uint32_t)y, (uint32_t)h);
}

void gpu_vram_dirty_mark_all(void)
{
    if (!g_psx_vram_dirty_tracking)
        return;
    set_all_bits(~0ull);
    s_all = 1;
    stamp_all();
}

void gpu_vram_dirty_clear(void)
{
    if (!g_psx_vram_dirty_tracking)
        return;
    set_all_bits(0);
    s_all = 0;
}

int gpu_vram_dirty_any(void)
{
    if (!g_psx_vram_dirty_tracking || s_all)
        return 1;
    for (uint64_t w : s_mask)
        if (w)
            return 1;
    return 0;
}

uint32_t gpu_vram_dirty_row_count(void)
{
    if (!g_psx_vram_dirty_tracking || s_all)
        return 512;
    uint32_t n = 0;
    for (uint64_t w : s_mask)
        n += (uint32_t)std::popcount(w);
    return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

uint32_t gpu_vram_dirty_stamp_next(void) { return s_stamp++; }

const uint32_t* gpu_vram_dirty_row_stamps(void) { return s_row_stamp; }

int gpu_vram_dirty_verify_enabled(void)
{
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = v && v[0] && v[0] != '0';
    }
    return s_verify;
}

}  // extern "C"
