#pragma once
// What the game did with the GPU, kept for the debugger: the CPU-to-VRAM
// transfers (the first 128 of the process), the VRAM-to-CPU transfers (a
// ring of the last 256), each with the guest call site and registers that
// started it; a capture of shaded quads armed on request; and the GP0
// packet ring's interface, which this build does not record (it answers
// as an empty ring). None of it changes what the GPU draws; nothing resets
// it but the process end.
#include <cstdint>

struct A0HistEntry {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    int word_count;
    uint32_t func_addr;
    uint32_t sp_val, ra_val, s1_val, s2_val, a0_val, a1_val;
    uint32_t frame_stamp;
    uint32_t stack[10];
};

struct C0HistEntry {
    uint16_t x, y, w, h;
    uint32_t func_addr, sp_val, s1_val;
    uint32_t first_words[4];
    int read_count;
    uint32_t frame;
};

struct GpuSqCapEntry {
    int32_t vx[4];
    int32_t vy[4];
    uint32_t color[4];  // 24-bit
};

struct GpuGp0RingEntry {
    uint32_t frame, seq, src_addr, pc, func, ra;
    uint8_t opcode;
    uint8_t n_words;
    uint16_t ot_rank;
    uint32_t cmd[12];
    uint32_t bld[6];
    uint32_t csp;
};

constexpr int GPU_A0_HISTORY = 128;
constexpr int GPU_C0_HISTORY = 256;
constexpr int GPU_SQ_CAPTURE = 32;

extern "C" {

// Fed by the GP0 port and GPUREAD.
void gpu_a0_history_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_a0_history_word(uint32_t word);
void gpu_a0_history_end(void);
void gpu_c0_history_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
// One GPUREAD word of the open transfer; last when the transfer ended with it.
void gpu_c0_history_word(uint32_t word, int last);
void gpu_sq_capture_note(const int32_t* vx, const int32_t* vy, const uint32_t* color);

int gpu_get_a0_count(void);
int gpu_get_a0_history(int index, int* x, int* y, int* w, int* h, uint32_t* fw0, uint32_t* fw1, int* wcount);
int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack10);
int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);

uint64_t gpu_get_c0_total(void);
int gpu_get_c0_count(void);
// Index 0 is the oldest entry held.
int gpu_get_c0_history(int index, int* x, int* y, int* w, int* h, uint32_t* func, uint32_t* sp, uint32_t* s1,
                       uint32_t* fw0, uint32_t* fw1, int* rcount);
uint32_t gpu_get_c0_frame(int index);

void gpu_arm_shaded_quad_capture(void);
// Disarms; out points at the captured quads; the result is their count.
int gpu_get_shaded_quad_capture(const GpuSqCapEntry** out);

void gp0_ring_record(const uint32_t* words, int count);
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
int gpu_gp0_ring_dump_frame(uint32_t frame, GpuGp0RingEntry* out, int max_out);
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
}
