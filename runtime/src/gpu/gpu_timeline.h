#pragma once
// A ring of GPU events stamped with the guest cycle and the frame counter,
// read by the debug server.
#include <cstdint>

struct GpuTimelineEntry {
    uint64_t cyc;
    uint32_t frame;
    uint32_t a;
    uint32_t b;
    uint8_t kind;
    uint8_t pad[3];
};

constexpr uint32_t GPU_TIMELINE_CAPACITY = 32768;

extern "C" {
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);
// The same with the guest cycle and frame counter given: a note made on
// another thread for something the emulation thread did earlier.
void gpu_timeline_note_at(uint8_t kind, uint32_t a, uint32_t b, uint64_t cyc, uint32_t frame);
void gpu_timeline_set_frozen(int frozen);
uint64_t gpu_timeline_total(void);
int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out);
const char* gpu_timeline_kind_name(uint32_t kind);
}
