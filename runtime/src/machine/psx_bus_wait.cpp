#include "psx_bus_wait.h"

#include <cstdlib>

extern "C" {
int g_psx_load_delay = -1;
int g_psx_poll_proof = -1;
uint64_t psx_hr_runtime_fast_loads[3];
uint64_t psx_hr_bus_callbacks[2][3];
PSXMemoryWidthStats g_psx_memory_width_stats;
PSXDirectMemoryStats g_psx_direct_memory_stats;
int g_psx_mmio_wait = -1;
}

namespace {

int mmio_waits_enabled()
{
    if (g_psx_mmio_wait < 0) {
        const char* v = std::getenv("PSX_MMIO_WAIT");
        g_psx_mmio_wait = (v && v[0] == '0') ? 0 : 1;
    }
    return g_psx_mmio_wait;
}

inline bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

}  // namespace

extern "C" {

int psx_poll_proof_read(void)
{
    if (g_psx_poll_proof < 0) {
        const char* v = std::getenv("PSX_POLL_PROOF");
        g_psx_poll_proof = (v && *v) ? std::atoi(v) : 0;
    }
    return g_psx_poll_proof;
}

void psx_mem_timing_reset_switches(void)
{
    g_psx_load_delay = -1;
    g_psx_mmio_wait = -1;
    g_psx_poll_proof = -1;
}

void psx_mem_timing_read_switches(void)
{
    (void)psx_load_delay_enabled();
    (void)psx_poll_proof_cycles();
}

int psx_load_delay_enabled(void)
{
    if (g_psx_load_delay < 0) {
        const char* v = std::getenv("PSX_LOAD_DELAY");
        g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
    }
    return g_psx_load_delay;
}

uint32_t psx_mmio_read_wait_slow(uint32_t phys, uint32_t size)
{
    // The registers polled most first: the interrupt controller, the GPU,
    // the root counters, the drive.
    if ((phys & ~7u) == 0x1F801070u || (phys & ~7u) == 0x1F801810u || phys - 0x1F801100u < 0x40u)
        return mmio_waits_enabled();
    if ((phys & ~0xFu) == 0x1F801800u)
        return mmio_waits_enabled() ? size * 6 : 0;
    if (phys < 0x800000u)
        return 3;
    if (in(phys, 0x1FC00000u, 0x1FC7FFFFu) || in(phys, 0x1F000000u, 0x1F7FFFFFu))
        return 0;
    if (!in(phys, 0x1F801000u, 0x1F802FFFu))
        return 0;
    if (!mmio_waits_enabled())
        return 0;
    if (in(phys, 0x1F801C00u, 0x1F801FFFu))
        return size == 4 ? 36 : 16;
    if (in(phys, 0x1F801800u, 0x1F80180Fu))
        return size * 6;
    if (in(phys, 0x1F801810u, 0x1F801817u) || in(phys, 0x1F801820u, 0x1F801827u) ||
        in(phys, 0x1F801000u, 0x1F801023u) || in(phys, 0x1F801040u, 0x1F80105Fu) ||
        in(phys, 0x1F801070u, 0x1F801077u) || in(phys, 0x1F801080u, 0x1F8010FFu) ||
        in(phys, 0x1F801100u, 0x1F80113Fu))
        return 1;
    return 0;
}

void psx_memory_get_width_stats(PSXMemoryWidthStats* out)
{
    if (out)
        *out = g_psx_memory_width_stats;
}

void psx_direct_memory_get_stats(PSXDirectMemoryStats* out)
{
    if (out)
        *out = g_psx_direct_memory_stats;
}

}  // extern "C"
