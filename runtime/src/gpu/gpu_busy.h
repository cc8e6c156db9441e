#pragma once
// The GPU's drawing time: each command, as it is taken, moves the cycle at
// which the GPU is ready again by the time the console needs to draw it, so
// GPUSTAT's ready bits read busy meanwhile. Pixels are drawn at once; only
// the status tells the time.
#include <cstdint>

// How far the GPU may fall behind (about half a second) before what feeds
// GP0, a DMA or a CPU store, waits for it. The console's DMA waits at once,
// when the 16-word FIFO fills; drawing here is done when a command is taken,
// so the wait comes only this late, far past what a game draws in a frame,
// which keeps its timing. It bounds the drawing the host does per guest
// cycle: a looping list of VRAM copies can't draw hours of guest time at once.
constexpr uint32_t GPU_BUSY_BACKLOG_CYCLES = 1u << 24;

extern "C" {

// Cycles the console takes to run the whole command in `words` (the
// command word first, n words); 0 for what takes no drawing time. The draw
// area, draw_w x draw_h, bounds the pixels of rectangles and polygons.
uint32_t gpu_busy_command_cycles(const uint32_t* words, int n, int draw_w, int draw_h);
// One line segment of a polyline.
uint32_t gpu_busy_line_cycles(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int shaded);

// Charges `cycles` after whatever the GPU is still drawing.
void gpu_busy_charge(uint32_t cycles);
// 1 while the GPU is still drawing at the current guest cycle.
int gpu_busy_drawing(void);
// The guest cycle at which the GPU is ready again.
uint64_t gpu_busy_ready_cycle(void);
// Cycles what feeds GP0 waits before its next word: 0 while the GPU is at
// most GPU_BUSY_BACKLOG_CYCLES behind the clock, else until it is again.
uint32_t gpu_busy_backlog_wait(void);
// Reset, power-on and a restored GPU record: ready now.
void gpu_busy_reset(void);
// A restored state that kept the drawing time: ready at `ready_cycle`.
void gpu_busy_restore(uint64_t ready_cycle);

}
