#pragma once
// The interrupt check's quiet outcome at an interpreted control transfer,
// inline: nothing deliverable, no maintenance, poll or idle note due. The
// state is the check's own (psx_irq_check.cpp), kept here so the
// dispatcher can read it without a call.
#include <cstdint>

#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_run_flags.h"
#include "machine/psx_shadow_view.h"

struct PsxIrqQuietState {
    uint64_t last_check_cycle;
    uint32_t last_check_pc;
    uint32_t fast_maintenance;
    int in_exception;
    uint64_t path_entry, path_fast_sr, path_fast_none;
};
extern PsxIrqQuietState g_psx_irq_quiet;

constexpr uint32_t PSX_IRQ_MAINTENANCE_PERIOD = 16384;

// The part of the quiet outcome that only a call out of the guest's code
// can change: 0 when the full check has work, else the fast path it takes
// (a request that the SR holds back, or none).
enum { PSX_IRQ_QUIET_MASKED = 1, PSX_IRQ_QUIET_NONE = 2 };
inline __attribute__((always_inline)) int psx_irq_quiet_kind(const CPUState* cpu)
{
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    if (g_psx_guest_time_frozen | g_psx_cyc_batch | q.in_exception | psx_defer_switch_pending |
            g_psx_savestate_pending ||
        g_ls_suppress_record > 0)
        return 0;
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (i_stat & i_mask & 0x7FFu)
        return ((sr & 0x401u) == 0x401u || g_psx_netplay_running) ? 0 : PSX_IRQ_QUIET_MASKED;
    if ((cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u) || g_psx_netplay_running ||
        (g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled()))
        return 0;
    return PSX_IRQ_QUIET_NONE;
}

// The quiet outcome of that kind, with its counters: 0, with nothing done,
// when maintenance is due.
inline __attribute__((always_inline)) int psx_irq_quiet_count(int kind)
{
    PsxIrqQuietState& q = g_psx_irq_quiet;
    if (((q.fast_maintenance + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0)
        return 0;
    g_psx_cyc_batch_limit = 0;
    ++q.path_entry;
    ++(kind == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none);
    ++q.fast_maintenance;
    return 1;
}

// psx_check_interrupts on its two fast paths, with their counters: 1 when
// it would do nothing else; 0, with nothing done, when the full check has work.
inline __attribute__((always_inline)) int psx_irq_quiet_check(CPUState* cpu)
{
    const int kind = psx_irq_quiet_kind(cpu);
    return kind && psx_irq_quiet_count(kind);
}

// With the idle skip on, the check at a transfer to resume_pc at cycle now
// when nothing is pending and the idle note can only restart its watch: the
// note, the check's record and its counters as the full check leaves them.
// 1 when done; 0, with nothing done, when the full check has work.
inline int psx_irq_quiet_idle_restart(const CPUState* cpu, uint64_t now, uint32_t resume_pc)
{
    PsxIrqQuietState& q = g_psx_irq_quiet;
    if (g_psx_guest_time_frozen | g_psx_cyc_batch | q.in_exception | psx_defer_switch_pending |
            g_psx_savestate_pending ||
        g_ls_suppress_record > 0 || (i_stat & i_mask & 0x7FFu) ||
        (cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & 0x300u) || g_psx_netplay_running ||
        ((q.fast_maintenance + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0 ||
        !psx_idle_note_restart_only(resume_pc, now))
        return 0;
    q.last_check_pc = resume_pc;
    q.last_check_cycle = now;
    return psx_irq_quiet_count(PSX_IRQ_QUIET_NONE);
}

// With the idle skip on, whether psx_irq_quiet_idle_restart would do its
// work at every transfer from here to the next call out where the clock's
// batch is empty, no check ran at that cycle and pc, maintenance is not
// due and the guest stored since the last check: what only a call out changes.
inline bool psx_irq_quiet_idle_restarts(const CPUState* cpu)
{
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    return !(g_psx_guest_time_frozen | q.in_exception | psx_defer_switch_pending | g_psx_savestate_pending) &&
           g_ls_suppress_record <= 0 && !(i_stat & i_mask & 0x7FFu) &&
           !(cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & 0x300u) && !g_psx_netplay_running &&
           psx_idle_note_restarts_after_store();
}

// The cycle the check compares with the last one's.
inline __attribute__((always_inline)) uint64_t psx_irq_check_now(uint64_t cycles)
{
    return cycles + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

// Whether a check already ran at this cycle and pc.
inline __attribute__((always_inline)) bool psx_irq_checked_at(uint64_t now, uint32_t resume_pc)
{
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    return q.last_check_cycle == now && ((q.last_check_pc ^ resume_pc) & 0x1FFFFFFFu) == 0;
}

// The check at a transfer to resume_pc: 1 when one already ran at this
// cycle and pc, or on the quiet outcome.
inline __attribute__((always_inline)) int psx_irq_transfer_quiet(CPUState* cpu, uint32_t resume_pc)
{
    if (psx_irq_checked_at(psx_irq_check_now(psx_cycle_count), resume_pc))
        return 1;
    return psx_irq_quiet_check(cpu);
}
