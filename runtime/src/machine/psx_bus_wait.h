#pragma once
// The bus's side of a guest load's cost: the wait states of each region,
// the load-delay and poll-proof switches, and the access counters by width
// and region. Nothing here moves the clock; the timed loads that charge
// these costs are psx_mem_timing's and the clock's.
#include <cstdint>

#include "psx_translated.h"  // the stats records

extern "C" {

extern int g_psx_load_delay;  // -1 until the switch is read, then 0 or 1
extern int g_psx_poll_proof;  // -1 until read, then the extra cycles of a RAM read
extern uint64_t psx_hr_runtime_fast_loads[3];
extern uint64_t psx_hr_bus_callbacks[2][3];
extern PSXMemoryWidthStats g_psx_memory_width_stats;
extern PSXDirectMemoryStats g_psx_direct_memory_stats;

int psx_load_delay_enabled(void);
// The switch as a flag test once it has been read.
inline int psx_load_delay_on(void) { return g_psx_load_delay >= 0 ? g_psx_load_delay : psx_load_delay_enabled(); }
// The extra cycles of a RAM read (PSX_POLL_PROOF), read once.
int psx_poll_proof_read(void);
inline int psx_poll_proof_cycles(void) { return g_psx_poll_proof >= 0 ? g_psx_poll_proof : psx_poll_proof_read(); }
// Reads the load delay and poll proof switches now (each is read once).
void psx_mem_timing_read_switches(void);
// Re-reads the environment switches (tests change them between cases).
void psx_mem_timing_reset_switches(void);
// Wait cycles of a read of size bytes at phys beyond the base cost; the
// registers polled most (the interrupt controller, the GPU, the root
// counters) inline once the switch is read.
extern int g_psx_mmio_wait;  // PSX_MMIO_WAIT: -1 until read, then 0 or 1
uint32_t psx_mmio_read_wait_slow(uint32_t phys, uint32_t size);
inline uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size)
{
    if (g_psx_mmio_wait >= 0 &&
        ((phys & ~7u) == 0x1F801070u || (phys & ~7u) == 0x1F801810u || phys - 0x1F801100u < 0x40u))
        return (uint32_t)g_psx_mmio_wait;
    return psx_mmio_read_wait_slow(phys, size);
}

// Every bus access counts here: inline, it folds to one increment.
inline void psx_memory_note_helper_width(uint32_t address, uint32_t store, uint32_t width)
{
    uint32_t region = 3;
    if (address <= 0xBFFFFFFFu) {
        const uint32_t p = address & 0x1FFFFFFFu;
        if (p <= 0x7FFFFFu)
            region = 0;
        else if (p >= 0x1F800000u && p <= 0x1F8003FFu)
            region = 1;
        else if (p >= 0x1F801000u && p <= 0x1F803FFFu)
            region = 2;
    }
    ++g_psx_memory_width_stats.helper_access[store ? 1 : 0][region][width == 4 ? 2 : width == 2 ? 1 : 0];
}
void psx_memory_get_width_stats(PSXMemoryWidthStats* out);
void psx_direct_memory_get_stats(PSXDirectMemoryStats* out);

}
