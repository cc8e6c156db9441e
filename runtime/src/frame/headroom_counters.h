#pragma once
// Headroom counters: 120 cumulative counters of the emulation core
// (dispatches, interrupt-check paths, device service and its deadlines,
// memory accesses by path and width, GPU DMA holds and the native list
// walker, ...) gathered once per presented frame into per-frame
// differences; the last 4096 frames are kept. Always on; main thread.
#include <cstdint>

extern "C" {

enum { PSX_HEADROOM_FIELDS = 120, PSX_HEADROOM_RING = 4096 };

struct PsxHeadroomFrame {
    uint64_t seq;
    uint64_t frame;
    uint64_t cycles;
    uint64_t resets[2];  // bit i: counter i went backwards since the previous record
    uint64_t values[PSX_HEADROOM_FIELDS];
};

extern const char* const psx_headroom_field_names[PSX_HEADROOM_FIELDS];

void psx_headroom_totals(PsxHeadroomFrame* out);
// Once per guest VBlank, before the frame counter advances.
void psx_headroom_record_frame(void);
uint64_t psx_headroom_sequence(void);
int psx_headroom_get(uint64_t seq, PsxHeadroomFrame* out);
int psx_headroom_enabled(void);
}
