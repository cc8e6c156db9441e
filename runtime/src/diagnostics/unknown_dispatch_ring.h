#pragma once
// Dispatches to addresses with no code, as the traps meet them.
#include <cstdint>

extern "C" {

struct UnknownDispatchEntry {
    uint64_t seq;
    uint32_t addr;
    uint32_t phys;
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame;
};
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void);
UnknownDispatchEntry crash_trace_unknown_get(uint64_t seq);
uint32_t psx_unknown_dispatch_count_for(uint32_t phys);
}
