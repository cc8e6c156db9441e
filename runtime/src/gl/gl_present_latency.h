#pragma once
// The present-latency report: latency samples per stage, slow frames by
// render-ring operation, host VBlank phase histograms and refresh deltas,
// and the present hold (gl_present_latency.cpp). The GL presents add one
// sample per swap; the slow-frame, VBlank and hold figures have no
// producer and read as zero.
#include <cstdint>

extern "C" {
// Per-stage latencies of one present, microseconds; negative: absent.
struct PresentLat {
    int32_t emu, queue, replay, shown, gpu;
};
void gl_present_latency_add(const PresentLat* s);

// Zeroes the histograms, counters and samples.
void gl_renderer_present_latency_reset(void);
// The report as a JSON key list without braces; its length.
int gl_renderer_present_latency_json(char* out, int cap);
}
