#pragma once
// Latency ring: per host frame, performance-counter stamps of input
// sampled, pacing wait over, swap begun and swap ended; 4096 frames. The
// host frame stamps input and pacing, the present paths (possibly on a
// render thread, for a frame prepared earlier) stamp the swap.
#include <cstddef>
#include <cstdint>

extern "C" {

enum LatencyStage { LAT_INPUT = 0, LAT_PACED = 1, LAT_SWAP_BEGIN = 2, LAT_SWAP_END = 3, LAT_STAGE_COUNT = 4 };
enum { LATENCY_RING_FRAMES = 4096 };

// After input has been sampled: claims the next frame's slot and stamps its input.
void latency_ring_frame_begin(void);
// This thread's replay frame when set, else the current frame.
void latency_ring_mark(int stage);
// 1 stamped; 0 refused (LAT_INPUT, a stage >= 4, a frame not begun or more
// than 4096 behind) or lost (the slot was claimed again meanwhile).
int latency_ring_mark_frame(uint64_t frame, int stage);
uint64_t latency_ring_current_frame(void);
// Microseconds from the input stamp of this thread's frame (as for
// latency_ring_mark) to now; -1 when that frame is gone or not begun.
int64_t latency_ring_since_input_us(void);
// Marks of this thread go to frame (all ones: back to the current frame).
void latency_ring_replay_frame(uint64_t frame);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
// Statistics over the last window frames (240 when <= 0); characters written.
int latency_ring_summary_json(char* buf, size_t buf_size, int window);
// The last max_frames frames (120 when <= 0) as a JSON array; *left, when
// given, gets how many of them the buffer had no room for.
int latency_ring_dump_json(char* buf, size_t buf_size, int max_frames, int* left = nullptr);
// Empty ring, "?" backend, mode 1 (tests).
void latency_ring_reset(void);
}
