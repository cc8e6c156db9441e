#pragma once
// The RAM-entry watches (dirty-RAM break range, cycle watch, PC probes)
// and the MMIO and read traces of the debug server.
#include <cstdint>

struct CPUState;

extern "C" {
// Code about to run from modified RAM; 1 on a hit of the armed range.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
// Installs or removes the dispatcher's RAM-entry watch as the break range,
// the cycle watch and the PC probes are armed.
void debug_ram_entry_watch_update(void);
void cyc_watch_arm(uint32_t raw, uint32_t end_raw, int n);
void cyc_watch_observe(uint32_t block_leader_phys);
int debug_cyc_watch_armed(void);
// A PC probe at a block leader the guest reached (physical address).
void pc_probe_observe(uint32_t phys);
int debug_pc_probe_armed(void);
void pc_probe_clear_state(void);
int pc_probe_add_pc(uint32_t raw);
int pc_probe_parse_list(const char* list);
// PSX_CYC_WATCH, PSX_ND_INTRO_PROBE, PSX_PC_PROBE and PSX_READ_WATCH.
void debug_probes_arm_from_env(void);

void debug_mmio_history_init(void);
void mmio_trace_write(uint32_t addr, uint32_t val, uint8_t width);
void mmio_trace_read(uint32_t addr, uint32_t val, uint8_t width);
// The span the read trace's ranges lie in (empty while none): the reads
// outside it, most of a polling guest's, are recorded by none.
extern uint32_t g_mmio_rtrace_lo, g_mmio_rtrace_hi;
inline int mmio_trace_read_may(uint32_t addr, uint8_t width)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return g_mmio_rtrace_lo < p + width && p < g_mmio_rtrace_hi;
}
// The RAM read watch's range test.
int debug_rwatch_hit(uint32_t phys);
}
