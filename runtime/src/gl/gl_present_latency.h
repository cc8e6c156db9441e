#pragma once
// The present-latency report: latency samples per stage, slow frames by
// render-ring operation, host VBlank phase histograms and refresh deltas,
// and the present hold (gl_present_latency.cpp). The GL presents add one
// sample per swap; the slow-frame and VBlank figures have no producer and
// read as zero.
//
// The present hold: a console frame with a deadline, handed to the present
// thread, is aimed at a steady lateness past it: the third largest of the
// last 240 latenesses plus 0.5 ms (at most 8 ms), so that an occasional
// late frame does not make the pace uneven. A frame more than 50 ms late
// (or early) is shown at once and not counted.
#include <cstdint>

extern "C" {
// Per-stage latencies of one present, microseconds; negative: absent.
struct PresentLat {
    int32_t emu, queue, replay, shown, gpu;
};
void gl_present_latency_add(const PresentLat* s);

// The deadline the host frame gives the present about to be recorded
// (rt_now_ns() nanoseconds, 0 none); it travels with the recorded present.
void gl_renderer_set_present_deadline(uint64_t deadline_ns);

// Zeroes the histograms, counters and samples.
void gl_renderer_present_latency_reset(void);
// The report as a JSON key list without braces; its length.
int gl_renderer_present_latency_json(char* out, int cap);
}

// The deadline for the next recorded present, taken (zeroed) as it is recorded.
uint64_t present_deadline_take();
// The deadline of the present being replayed (render thread; 0 none).
void present_deadline_replay_set(uint64_t deadline_ns);
uint64_t present_deadline_replay_take();
// The time to submit a frame due at `deadline` that is ready `now`; 0: at
// once. Counts the lateness into the hold.
uint64_t native_present_at(uint64_t deadline, uint64_t now);
uint32_t native_hold_us();
// Forgets the latenesses and the hold.
void native_hold_reset();
// The time the last console frame with a deadline was aimed at (or
// submitted); 0 before any.
void native_shown_set(uint64_t ns);
uint64_t native_shown_ns();
