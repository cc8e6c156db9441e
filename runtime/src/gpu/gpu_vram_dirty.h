#pragma once
// Which of the 512 VRAM rows changed since the last clear. Tracking is off
// unless switched on; while off every query answers "all rows dirty".
#include <cstdint>

extern "C" {
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(uint32_t y);
void gpu_vram_dirty_mark_rows(uint32_t y0, uint32_t h);
// Every row whose bit is set in rows[8] (row y: bit y & 63 of word y >> 6).
void gpu_vram_dirty_mark_mask(const uint64_t* rows);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
uint32_t gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);
// Row stamps, kept while tracking is on: a reader's point is the value
// stamp_next returns; a row whose stamp is above a point changed after it
// (switching tracking on stamps every row).
uint32_t gpu_vram_dirty_stamp_next(void);
const uint32_t* gpu_vram_dirty_row_stamps(void);
}

// On the pixel-write paths: one test while tracking is off.
inline void gpu_vram_dirty_mark_row(uint32_t y)
{
    if (g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(y);
}
