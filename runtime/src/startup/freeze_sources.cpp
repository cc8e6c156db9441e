// The freeze heartbeat's sources. Every read is a plain load of a counter
// the main thread keeps anyway, taken on the heartbeat thread without a
// lock; the heartbeat tolerates a torn or stale value. Nothing here may
// change machine state (no catch-up of a device to the clock): that would
// race with the guest and make runs differ.
#include "startup/freeze_sources.h"

#include "controllers/sio_diag.h"
#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/freeze_hb_ring.h"
#include "dirty_ram_interp.h"
#include "frame/present_cadence.h"
#include "machine/psx_clock.h"
#include "machine/psx_crash.h"
#include "machine/psx_guest_cycle_profile.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "media/mdec.h"
#include "media/timers.h"
#include "psx_bios_dispatch.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

// Gathers one heartbeat record from getters and globals, one after another. There is no common
// snapshot, so related counters, such as the VBlank raise and deliver counts, can differ by
// whatever happened between their two reads.
void sample(FreezeHbSample* s)
{
    s->cycles = psx_get_cycle_count();
    psx_get_freeze_diag(&s->total_checks, &s->dispatch_count, &s->in_exception, &s->post_exc_cooldown,
                        &s->exc_entries, &s->exc_reentry);
    sio_get_freeze_diag(&s->sio_irq_pending, &s->sio_irq_countdown, &s->sio_stat, &s->sio_ctrl, &s->sio_card_active);
    s->mc_max_state = sio_get_mc_max_state();
    s->tx_writes = sio_get_tx_writes();
    s->dirty_ram_insns = g_dirty_ram_insns_run;
    s->dirty_ram_blocks = g_dirty_ram_blocks_run;
    s->dirty_pump_max_gap_insns = g_dirty_pump_max_gap_insns;
    s->dirty_pump_count = g_dirty_pump_count;
    s->i_stat = i_stat;
    s->i_mask = i_mask;
    // Starts at 0 and is passed by address, then assigned, so the field's type need not match the
    // pointer the call takes.
    uint32_t counter = 0;
    timers_peek_debug(1, &counter, &s->t1_target, &s->t1_mode, &s->t1_irq_fired);
    s->t1_count = counter;
    s->gcp_seq = guest_cycle_profile_total();
    psx_bail_ledger_top(&s->bail_top_site_ra, &s->bail_top_wild_pc, &s->bail_top_site_sp, &s->bail_top_guest_sp,
                        &s->bail_top_count, &s->bail_unique_keys);
    s->bail_first_site_ra = g_bail_first_site_ra;
    s->bail_first_wild_pc = g_bail_first_wild_pc;
    s->bail_first_frame = g_bail_first_frame;
    s->bail_first_in_exc = g_bail_first_in_exc;
    s->vblank_raise_count = g_vblank_raise_count;
    s->vblank_deliver_count = g_vblank_deliver_count;
    s->vblank_ack_count = g_vblank_ack_count;
    s->irq_deliver_count = g_irq_deliver_count;
    s->bail_first = g_psx_bail_first;
    s->bail_resolved = g_psx_bail_resolved;
    s->bail_flattened = g_psx_bail_flattened;
    s->present_vsync_disabled = psx_present_vsync_disabled();
}

// Returns 0 and leaves *r untouched while no CPU state has been published; the caller may use the
// registers only after a 1.
int cpu_regs(FreezeCpuRegs* r)
{
    // The pointer goes into a local once, so the null test and all the copies below use the same
    // CPU state.
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu)
        return 0;
    r->pc = cpu->pc;
    r->hi = cpu->hi;
    r->lo = cpu->lo;
    r->sr = cpu->cop0[PSX_COP0_SR];
    r->cause = cpu->cop0[PSX_COP0_CAUSE];
    r->epc = cpu->cop0[PSX_COP0_EPC];
    for (int i = 0; i < 32; ++i)
        r->gpr[i] = cpu->gpr[i];
    return 1;
}

const uint8_t* scratchpad() { return memory_get_scratchpad_ptr(); }

// Gives a host pointer for a guest physical address, and in *avail the bytes left up to the end of
// live RAM: with 0x200000 live bytes, offset 0x1FFFF0 leaves 16. On null *avail is not written, so
// the pointer must be tested first.
const uint8_t* ram_at(uint32_t phys, uint32_t* avail)
{
    if (!g_psx_ram)
        return nullptr;
    const uint32_t off = psx_ram_canonical_offset(phys);
    const uint32_t live = psx_ram_live_bytes();
    // An offset equal to the live size is refused too, which keeps *avail at 1 or more whenever a
    // pointer is returned.
    if (off >= live)
        return nullptr;
    *avail = live - off;
    return g_psx_ram + off;
}

// Reduces a profile sample to its function and bit 0 of its flags. When the profile has no sample
// to give for seq, it returns 0 and writes neither output.
int gcp_fn(uint64_t seq, uint32_t* fn, int* in_exception)
{
    GcpSample s;
    if (!guest_cycle_profile_get(seq, &s))
        return 0;
    *fn = s.fn;
    *in_exception = s.flags & 1;
    return 1;
}

const char* fatal_reason() { return g_psx_fatal_reason; }

}  // namespace

void freeze_sources_register(void)
{
    // Value-initialised, so a source that is not assigned below is null rather than stack garbage.
    FreezeHbSources s{};
    s.sample = sample;
    s.cpu = cpu_regs;
    s.scratchpad = scratchpad;
    s.ram_at = ram_at;
    s.mdec_recently_active = mdec_recently_active;
    s.gcp_oldest = guest_cycle_profile_oldest;
    s.gcp_sample_fn = gcp_fn;
    s.fatal_reason = fatal_reason;
    freeze_hb_set_sources(&s);
}
