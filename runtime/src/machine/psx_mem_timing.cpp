#include "psx_mem_timing.h"

#include <cstdlib>

#include "cpu_state.h"
#include "data_shards.h"
#include "diagnostics/diag_stamps.h"
#include "dma.h"
#include "psx_clock.h"
#include "psx_cycle_scale.h"
#include "psx_memory.h"
#include "psx_mmio.h"
#include "psx_shadow_view.h"

extern "C" {
int g_psx_load_delay = -1;
int g_psx_poll_proof = -1;
uint64_t psx_hr_runtime_fast_loads[3];
uint64_t psx_hr_bus_callbacks[2][3];
PSXMemoryWidthStats g_psx_memory_width_stats;
PSXDirectMemoryStats g_psx_direct_memory_stats;
}

namespace {

int s_mw = -1;

int mmio_waits_enabled()
{
    if (s_mw < 0) {
        const char* v = std::getenv("PSX_MMIO_WAIT");
        s_mw = (v && v[0] == '0') ? 0 : 1;
    }
    return s_mw;
}

int poll_proof_cycles()
{
    if (g_psx_poll_proof < 0) {
        const char* v = std::getenv("PSX_POLL_PROOF");
        g_psx_poll_proof = (v && *v) ? std::atoi(v) : 0;
    }
    return g_psx_poll_proof;
}

inline bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

inline uint32_t width_index(uint32_t width) { return width == 4 ? 2 : width == 2 ? 1 : 0; }

// A device register read with no recorder or replay looking: the bus read
// psx_read_byte/half would make (counted, then the register) without the
// layers between; nothing else lies in the I/O window.
inline bool io_direct(uint32_t addr)
{
    return addr < 0xC0000000u && !(g_ls_mode | g_ds_recording) &&
           (addr & PSX_PHYS_MASK) - PSX_IO_BASE <= PSX_IO_END - PSX_IO_BASE;
}

}  // namespace

extern "C" {

void psx_mem_timing_reset_switches(void)
{
    g_psx_load_delay = -1;
    s_mw = -1;
    g_psx_poll_proof = -1;
}

void psx_mem_timing_read_switches(void)
{
    (void)psx_load_delay_enabled();
    (void)poll_proof_cycles();
}

int psx_load_delay_enabled(void)
{
    if (g_psx_load_delay < 0) {
        const char* v = std::getenv("PSX_LOAD_DELAY");
        g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
    }
    return g_psx_load_delay;
}

uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size)
{
    // The registers polled most first: the interrupt controller, the GPU, the drive.
    if ((phys & ~7u) == 0x1F801070u || (phys & ~7u) == 0x1F801810u)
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

void psx_cyc_readmem(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t compl_cost, uint32_t arm_rt)
{
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    if (in(phys, 0x1F800000u, 0x1F8003FFu)) {
        cpu->ld_absorb = 0;
        cpu->ld_which_t = (uint8_t)arm_rt;
        return;
    }
    const uint32_t cost = compl_cost + psx_mmio_read_wait(phys, size);
    cpu->ld_absorb = cost;
    psx_cpu_charge(cost + (cpu->read_fudge >= 32 ? 2 : 0));
    cpu->ld_which_t = (uint8_t)arm_rt;
    if (phys < 0x800000u && poll_proof_cycles() > 0)
        psx_load_charge_cycles((uint32_t)poll_proof_cycles());
}

void psx_load_charge_cycles(uint32_t cycles)
{
    if (g_ls_replay_active || cycles == 0)
        return;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cpu_charge(cycles);
        return;
    }
    if (!g_event_step_conservative && g_psx_cycle_fast_limit) {
        const uint64_t next = psx_cycle_count + cycles;
        if (next >= psx_cycle_count && next <= g_psx_cycle_fast_limit) {
            psx_cycle_count = next;
            return;
        }
    }
    psx_advance_cycles(cycles);
}

namespace {

[[gnu::always_inline]] inline void load_timing_body(CPUState* cpu, uint32_t addr, uint32_t size, uint32_t rt,
                                                    uint32_t reg_mask)
{
    if (!psx_load_delay_on())
        return;
    psx_cyc_base(cpu);
    psx_cyc_deps(cpu, reg_mask);
    if (rt == cpu->ld_which_t)
        cpu->ld_which_t = 0;
    psx_cyc_lds(cpu);
    psx_cyc_readmem(cpu, addr & 0x1FFFFFFFu, size, 2, rt);
}

}  // namespace

void psx_cyc_load_timing(CPUState* cpu, uint32_t addr, uint32_t size, uint32_t rt, uint32_t reg_mask)
{
    load_timing_body(cpu, addr, size, rt, reg_mask);
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    psx_cyc_load_timing(cpu, addr, 4, rt, reg_mask);
    return psx_read_word(addr);
}

uint16_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    if (io_direct(addr)) {
        psx_cyc_io_load_timing(cpu, addr & PSX_PHYS_MASK, 2, rt, reg_mask);
        psx_memory_note_helper_width(addr, 0, 2);
        return mmio_read16(addr & PSX_PHYS_MASK);
    }
    load_timing_body(cpu, addr, 2, rt, reg_mask);
    return psx_read_half(addr);
}

uint8_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    if (io_direct(addr)) {
        psx_cyc_io_load_timing(cpu, addr & PSX_PHYS_MASK, 1, rt, reg_mask);
        psx_memory_note_helper_width(addr, 0, 1);
        return mmio_read8(addr & PSX_PHYS_MASK);
    }
    load_timing_body(cpu, addr, 1, rt, reg_mask);
    uint32_t phys;
    if (psx_cyc_main_ram_fast_addr(addr, 1, &phys)) {
        ++psx_hr_runtime_fast_loads[0];
        return g_psx_ram[phys];
    }
    return psx_read_byte(addr);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr)
{
    psx_cyc_readmem(cpu, addr & 0x1FFFFFFFu, 4, 1, 32);
    uint32_t phys;
    if (psx_cyc_main_ram_fast_addr(addr, 4, &phys)) {
        ++psx_hr_runtime_fast_loads[2];
        const uint8_t* p = g_psx_ram + phys;
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
    return psx_read_word(addr);
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    psx_cyc_load_timing(cpu, addr, 4, rt, reg_mask);
}

int psx_cyc_main_ram_fast_addr(uint32_t addr, uint32_t width, uint32_t* phys_out)
{
    if (g_ls_mode || g_ls_replay_active || g_ds_recording || g_ram_read_watch_active ||
        g_dma_exec_depth > 0 || addr > 0xBFFFFFFFu || (addr & 0x1FFFFFFFu) > 0x7FFFFFu)
        return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu & g_psx_ram_mask;
    if (phys + width - 1 > g_psx_ram_mask)
        return 0;
    if (phys_out)
        *phys_out = phys;
    return 1;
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
