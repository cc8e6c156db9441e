#pragma once
// The tracking that keeps a 24-bit movie picture from showing stale or
// half-uploaded VRAM, driven by the GPU's uploads, resets and blanks.
#include <cstdint>

namespace gpu_core {

// Right edge (VRAM columns) of the widest 24-bit upload; 0 = none yet.
extern uint32_t s_d24_upload_x1;
extern int s_d24_present_hold, s_d24_present_skip;
extern uint32_t s_d24_prev_disp_h;
// One flag per VRAM row: written since the current movie stream started.
extern uint8_t s_d24_rows[512];
extern int s_d24_streaming;

}  // namespace gpu_core

extern "C" {
void depth24_reset_rows(void);
// 1 while the MDEC streams; a new stream clears the row marks.
int depth24_update_stream(void);
// An upload of w columns from x to a 24-bit display.
void depth24_note_upload(uint32_t x, uint32_t w);
// Clears span, hold, skip, previous height and row marks (GPU reset).
void depth24_reset_all(void);
// The per-VBlank skip flag from the hold, counting the hold down.
void depth24_vblank_tick(void);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
}
