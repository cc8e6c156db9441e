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

namespace {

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
    if (phys < 0x800000u && psx_poll_proof_cycles() > 0)
        psx_load_charge_cycles((uint32_t)psx_poll_proof_cycles());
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

uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    if ((addr & 0x1F800003u) != 0 || addr > 0xBFFFFFFFu || g_ls_mode || g_ds_recording) {
        if (addr <= 0xBFFFFFFFu && !g_ls_mode && !g_ds_recording && !(addr & 3u) &&
            (addr & PSX_PHYS_MASK) - PSX_IO_BASE <= PSX_IO_END - PSX_IO_BASE)
            return psx_cyc_io_load_word(cpu, addr, rt, reg_mask);
        return psx_cyc_load_word_slow(cpu, addr, rt, reg_mask);
    }
    if (psx_load_delay_on()) {
        psx_cyc_base(cpu);
        psx_cyc_deps(cpu, reg_mask);
        if (rt == cpu->ld_which_t)
            cpu->ld_which_t = 0;
        psx_cyc_lds(cpu);
        cpu->read_absorb[cpu->read_absorb_which] = 0;
        cpu->read_absorb_which = 0;
        cpu->ld_absorb = 5;
        psx_cyc_charge(5u | ((cpu->read_fudge >> 4) & 2u));
        cpu->ld_which_t = (uint8_t)rt;
    }
    ++psx_hr_runtime_fast_loads[2];
    const uint32_t off = addr & 0x1FFFFFFFu & g_psx_ram_mask;
    const uint8_t* p = g_psx_ram + off;
    return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    if (io_direct(addr)) {
        psx_cyc_io_load_timing(cpu, addr & PSX_PHYS_MASK, 2, rt, reg_mask);
        psx_memory_note_helper_width(addr, 0, 2);
        return g_psx_io_port.read16(addr & PSX_PHYS_MASK);
    }
    load_timing_body(cpu, addr, 2, rt, reg_mask);
    return psx_read_half(addr);
}

uint8_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask)
{
    if (io_direct(addr)) {
        psx_cyc_io_load_timing(cpu, addr & PSX_PHYS_MASK, 1, rt, reg_mask);
        psx_memory_note_helper_width(addr, 0, 1);
        return g_psx_io_port.read8(addr & PSX_PHYS_MASK);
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

}  // extern "C"
