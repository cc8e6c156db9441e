#pragma once
// The host frame's performance and latency marks. This build records
// none: the forms exist so the frame makes its marks where they belong,
// and each answers as an empty record would.
#include <cstdint>

extern "C" {

enum PsxLatencyStage { LAT_INPUT = 0, LAT_PACED = 1, LAT_SWAP_BEGIN = 2, LAT_SWAP_END = 3 };

struct PsxPresentCadence {
    double fps;
    uint32_t hitches;
    uint32_t max_us;
};

void latency_ring_frame_begin(void);
void latency_mark(int stage);
void latency_ring_restamp_input(void);
void runtime_perf_frame_begin(void);
// A pacer wait of this many counter ticks.
void runtime_perf_add_pacer_ticks(uint64_t ticks);
// The present cadence over the last window_ms; all zero here. 1 when filled.
int psx_video_telemetry_cadence(uint32_t window_ms, int reset, PsxPresentCadence* out);
}
