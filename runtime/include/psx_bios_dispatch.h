#pragma once
// The dispatch trampoline and the BIOS function table. Translated code
// never nests host calls for guest calls: it stores the next guest address
// in cpu->pc and returns here.
#include <cstdint>

#include "psx_memory.h"

struct CPUState;

extern "C" {

typedef void (*PsxOstrelFunc)(CPUState* cpu);

struct DispatchEntry {
    uint32_t addr;  // dispatch key
    PsxOstrelFunc func;
};

// Emitted with the translated BIOS: sorted ascending by key, keys unique.
extern const DispatchEntry* const OpenBIOS_dispatch_table;
extern const uint32_t OpenBIOS_dispatch_table_count;

extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
// Calls taken by a static table body.
extern uint64_t g_dispatch_static_hits;
// Told of each static table body before it runs; the session registers the
// debugger's trace. Null restores the no-op.
extern void (*g_dispatch_trace)(uint32_t func_addr);
void psx_dispatch_set_trace(void (*trace)(uint32_t func_addr));
// Told of each target handed to the RAM interpreter while the debugger
// watches such entries (a break range, a cycle watch); null otherwise.
extern void (*g_psx_ram_entry_watch)(CPUState* cpu, uint32_t target);

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t addr);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t return_addr);
void psx_dispatch_impl(CPUState* cpu, uint32_t addr, uint32_t stop_addr);
int psx_bios_try_native_call_stub(CPUState* cpu, uint32_t addr);
uint32_t psx_bios_key_home_pc(uint32_t key);
PsxOstrelFunc psx_bios_hit_body(CPUState* cpu, uint32_t addr, uint32_t key, PsxOstrelFunc home);
void psx_dispatch_check_return_boundary(CPUState* cpu, uint32_t stop_addr);
const DispatchEntry* psx_bios_table_find(uint32_t key);
void psx_cps_mark_bios(void);
// 0 when a callee returned with the caller's sp and ra; otherwise raises
// the call bail and continues at the callee's real return address.
int psx_call_contract(CPUState* cpu, uint32_t site_ra, uint32_t site_sp);

}

// The dispatch key of a guest address: RAM mirrors folded, the kernel's
// ROM image folded onto its RAM keys and the shell's RAM window onto its
// ROM keys, so each routine has one key wherever it is reached.
inline uint32_t normalize(uint32_t addr)
{
    uint32_t p = addr & PSX_PHYS_MASK;
    if (p < PSX_RAM_REGION)
        p &= g_psx_ram_mask;
    if (p >= 0x1FC1E4D4u && p <= 0x1FC22B73u)
        p = p - 0x1FC1E4D4u + 0x500u;
    if (p >= 0x30000u && p <= 0x43D43u)
        p = p - 0x30000u + 0x1FC0A500u;
    return p;
}
