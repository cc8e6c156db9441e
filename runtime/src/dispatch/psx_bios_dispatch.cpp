// The dispatch trampoline: turns each guest address into the next host
// call, in a fixed order (mod guest functions, BIOS HLE, call vectors,
// function overrides, the dynamic-code layer, the BIOS table), until pc is
// 0 or a nested call returns to its caller's frame.
#include "psx_bios_dispatch.h"

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "machine/dirty_ram.h"
#include "machine/dirty_ram_dispatch.h"
#include "dynamic/func_override.h"
#include "machine/psx_mod_state.h"
#include "dynamic/overlay_loader.h"
#include "psx_bios_hle.h"
#include "psx_bios_interp.h"
#include "psx_bios_registry.h"
#include "machine/psx_clock.h"
#include "psx_fntrace.h"
#include "psx_game_dispatch.h"
#include "machine/psx_vsync_query_hle.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "psx_scheduler.h"
#include "machine/psx_traps.h"
#include "psx_translated.h"

extern "C" {

int g_psx_call_bail;
uint64_t g_psx_bail_first;
uint64_t g_psx_bail_resolved;
uint64_t g_psx_bail_flattened;
uint64_t g_dispatch_static_hits;

}  // extern "C"

namespace {

void no_dispatch_trace(uint32_t) {}

inline bool in_scratch(uint32_t x) { return x >= 0x1F800000u && x <= 0x1F8003FFu; }
inline bool in_shell_window(uint32_t phys) { return phys >= 0x30000u && phys <= 0x43D43u; }

inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

}  // namespace

extern "C" {

void (*g_dispatch_trace)(uint32_t func_addr) = no_dispatch_trace;
void (*g_psx_ram_entry_watch)(CPUState* cpu, uint32_t target);
void psx_dispatch_set_trace(void (*trace)(uint32_t func_addr)) { g_dispatch_trace = trace ? trace : no_dispatch_trace; }

const DispatchEntry* psx_bios_table_find(uint32_t key)
{
    // Translated BIOS code at a key is code of the image it was made from.
    if (OpenBIOS_dispatch_table_count == 0 || (psx_bios_active && psx_bios_interp_owns(psx_bios_active)))
        return nullptr;
    int lo = 0, hi = (int)OpenBIOS_dispatch_table_count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const uint32_t k = OpenBIOS_dispatch_table[mid].addr;
        if (k == key)
            return &OpenBIOS_dispatch_table[mid];
        if (k < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

uint32_t psx_bios_key_home_pc(uint32_t key)
{
    if (key >= 0x500u && key <= 0x4B9Fu)
        return key;
    if (key >= 0x1FC0A500u && key <= 0x1FC1E243u)
        return key - 0x1FC0A500u + 0x80030000u;
    if (key >= 0x1FC00000u && key <= 0x1FC7FFFFu)
        return key | 0xA0000000u;
    return 0;
}

PsxOstrelFunc psx_bios_hit_body(CPUState* cpu, uint32_t addr, uint32_t key, PsxOstrelFunc home)
{
    const uint32_t home_pc = psx_bios_key_home_pc(key);
    if (home_pc && (addr >> 29) != (home_pc >> 29))
        psx_segment_miss_record_kind(addr, home_pc, cpu->gpr[31], cpu->gpr[29], (uint32_t)s_frame_count, 1);
    return home;
}

int psx_bios_try_native_call_stub(CPUState* cpu, uint32_t addr)
{
    const uint32_t phys = addr & PSX_PHYS_MASK;
    if (phys != 0xA0u && phys != 0xB0u && phys != 0xC0u)
        return 0;
    uint32_t w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = cpu->read_word(phys + 4 * i);
    uint32_t target;
    if ((w[0] >> 16) == 0x3C08u && (w[1] >> 16) == 0x2508u && w[2] == 0x01000008u && w[3] == 0) {
        target = ((w[0] & 0xFFFFu) << 16) + sext16(w[1]);
        static const uint32_t masks[4] = {0x100u, 0x100u, 0x101u, 0x001u};
        for (int i = 0; i < 4; ++i) {
            psx_icache_fetch(cpu, addr + 4 * i);
            psx_cyc_step(cpu, masks[i]);
        }
    } else if ((w[0] >> 16) == 0x2408u && w[1] == 0x01000008u && w[2] == 0 && w[3] == 0) {
        target = sext16(w[0]);
        static const uint32_t masks[3] = {0x101u, 0x101u, 0x001u};
        for (int i = 0; i < 3; ++i) {
            psx_icache_fetch(cpu, addr + 4 * i);
            psx_cyc_step(cpu, masks[i]);
        }
    } else {
        return 0;
    }
    cpu->gpr[8] = target;
    cpu->pc = target;
    return 1;
}

void psx_dispatch_check_return_boundary(CPUState* cpu, uint32_t stop_addr)
{
    if (stop_addr == 0) {
        psx_check_interrupts(cpu);
        return;
    }
    psx_cyc_bb_defer_flush();
    psx_check_interrupts_at(cpu, stop_addr);
    if (cpu->pc == stop_addr)
        cpu->pc = 0;
}

void psx_dispatch_impl(CPUState* cpu, uint32_t addr, uint32_t stop_addr)
{
    const bool outermost = g_psx_dispatch_depth == 0;
    ++g_psx_dispatch_depth;
    const uint32_t sp_at_call = cpu->gpr[29];

    for (;;) {
        int handled = 0;
        const uint32_t phys = addr & PSX_PHYS_MASK;
        psx_devices_quiet_forget();  // native calls and hooks may reach the devices
        fntrace_record(cpu, addr);
        // A function's entry, not the interpreter handing back the pc it
        // stopped at (its calls take the hook's turn themselves).
        if (__builtin_expect(g_psx_dispatch_entry_hook != nullptr, 0) &&
            (addr != g_dirty_interp_chain_target || addr == 0))
            g_psx_dispatch_entry_hook(cpu, addr);
        cpu->pc = 0;

        if (g_psx_mod_guest_functions)
            handled = psx_mod_dispatch_guest_function(cpu, addr);
        if (!handled && g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, phys)) {
            cpu->pc = cpu->gpr[31];
            handled = 1;
        }
        if (!handled && psx_bios_try_native_call_stub(cpu, addr))
            handled = 1;
        if (!handled && g_psx_func_override_hook && g_psx_func_override_hook(cpu, phys)) {
            cpu->pc = cpu->gpr[31];
            handled = 1;
        }
        if (!handled) {
            const bool in_text = psx_game_address_in_text(addr);
            const bool shell = in_shell_window(phys);
            if ((fntrace_is_game_started() && shell) || (shell && in_text && dirty_ram_text_native_ok(phys)) ||
                (in_text && dirty_ram_is_dirty(phys))) {
                if (g_psx_ram_entry_watch)
                    g_psx_ram_entry_watch(cpu, addr);
                handled = dirty_ram_dispatch(cpu, addr, stop_addr);
            }
        }
        const uint32_t key = normalize(addr);
        if (!handled) {
            if (const DispatchEntry* row = psx_bios_table_find(key)) {
                if (!(key >= 0x500u && key <= 0x4B9Fu) || psx_kernel_bless_dispatchable(key)) {
                    g_debug_current_func_addr = key;
                    g_dispatch_trace(key);
                    psx_bios_hit_body(cpu, addr, key, row->func)(cpu);
                    ++g_dispatch_static_hits;
                    handled = 1;
                }
            }
        }
        if (!handled)
            handled = psx_vsync_query_hle_try(cpu, addr);
        if (!handled) {
            if (g_psx_ram_entry_watch)
                g_psx_ram_entry_watch(cpu, addr);
            handled = dirty_ram_dispatch(cpu, addr, stop_addr);
            if (!handled)
                psx_unknown_dispatch(cpu, addr, key);
        }
        psx_rfe_escape_check(cpu);

        // Stop, continue or unwind.
        if (g_psx_call_bail) {
            if (stop_addr != 0 && cpu->pc == stop_addr && cpu->gpr[29] == sp_at_call) {
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                cpu->pc = 0;
                break;
            }
            if (!outermost) {
                --g_psx_dispatch_depth;
                return;  // the bail propagates to the caller
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            addr = cpu->pc;
            continue;
        }
        if (cpu->pc == 0) {
            if (stop_addr == 0 || (cpu->gpr[29] == sp_at_call && cpu->gpr[31] == stop_addr))
                break;
            g_psx_call_bail = 1;
            ++g_psx_bail_first;
            cpu->pc = cpu->gpr[31];
            if (!outermost) {
                --g_psx_dispatch_depth;
                return;
            }
            g_psx_call_bail = 0;
            ++g_psx_bail_flattened;
            addr = cpu->pc;
            continue;
        }
        if (stop_addr != 0 && cpu->pc == stop_addr) {
            const uint32_t sp = cpu->gpr[29];
            if (sp == sp_at_call || (cpu->gpr[31] == stop_addr && in_scratch(sp_at_call) != in_scratch(sp))) {
                cpu->pc = 0;
                break;
            }
        }
        addr = cpu->pc;
    }

    --g_psx_dispatch_depth;
    if (outermost)
        psx_dispatch_check_return_boundary(cpu, stop_addr);
}

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t addr) { psx_dispatch_impl(cpu, addr, 0); }

void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t return_addr)
{
    psx_dispatch_impl(cpu, addr, return_addr);
}

void psx_cps_mark_bios(void) { g_psx_cps_mode = 1; }

int psx_call_contract(CPUState* cpu, uint32_t site_ra, uint32_t site_sp)
{
    if (cpu->gpr[29] == site_sp && cpu->gpr[31] == site_ra)
        return 0;
    if (g_psx_call_bail && cpu->pc == site_ra) {
        g_psx_call_bail = 0;
        ++g_psx_bail_resolved;
        cpu->pc = 0;
        return 0;
    }
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(site_ra, site_sp, cpu->gpr[31], cpu->gpr[29]);
    cpu->pc = cpu->gpr[31];
    return 1;
}

}  // extern "C"
