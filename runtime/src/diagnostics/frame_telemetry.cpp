/*
 * Gives each frame mark an empty body; the cadence query zeroes its output when given one and
 * returns 0.
 */
#include "diagnostics/frame_telemetry.h"

extern "C" {

void latency_ring_frame_begin(void) {}
void latency_mark(int) {}
void latency_ring_restamp_input(void) {}
void runtime_perf_frame_begin(void) {}
void runtime_perf_add_pacer_ticks(uint64_t) {}

int psx_video_telemetry_cadence(uint32_t, int, PsxPresentCadence* out)
{
    if (out)
        *out = PsxPresentCadence{};
    return 0;
}
}
