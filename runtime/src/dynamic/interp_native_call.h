#pragma once
// A page chain's call to a ready native overlay function, made inline in
// the chain (chain_call_native) so that the chain's state reaches it
// without a call's passing and saving: the call straight at a kept site,
// or through the run's call path (native_call_in_run, interp_native_call.cpp).
#include "interp_decoded.h"
#include "interp_precise.h"
#include "overlay_loader.h"

namespace interp {

namespace {

// Whether the run may go on at a native call's return b (expected at
// return_pc, its words w then): nothing the call did or set asks for the
// dispatcher. Both call paths ask it.
inline __attribute__((always_inline)) bool native_return_goes_on(const ChainLink* link, uint32_t b,
                                                                 uint32_t return_pc, uint32_t w)
{
    return !(b != return_pc || b == link->stop || w >= link->room || g_psx_call_bail || g_ls_replay_active ||
             g_psx_icache_active < 0 || s_ld_pend_armed || s_ld_in_delay_slot || g_psx_gcs_recip_q16 != 0x10000u ||
             g_fntrace_pending_entry_phys || psx_mod_page_hooked(b) ||
             !(((b >> 12) == link->free_vpage && link->free_backend == psx_bios_active) || local_free_page(b)));
}

// plain_native_call's part after the run (ran, not -1): the return, from
// what was read before it (the load-delay step, sp, the callbacks' count
// out, the i-cache epoch and the next service).
template <bool kLane = false>
inline __attribute__((always_inline)) int plain_native_return(CPUState* cpu, Locals& L, const ChainLink* link,
                                                              uint32_t run_pc, uint32_t at_call, uint32_t target,
                                                              bool jalr, uint32_t* back, int* kind, bool* pure,
                                                              int ran, uint32_t step, uint32_t site_sp, uint32_t outs,
                                                              uint64_t epoch, uint64_t svc)
{
    const uint32_t return_pc = at_call + 8;
    int left = -1;
    *kind = -1;
    bool clean = false;
    if (ran && !g_psx_call_bail && cpu->pc == 0 && cpu->gpr[29] == site_sp && cpu->gpr[31] == return_pc) {
        // The return's interrupt check where it is quiet (pump_boundary's
        // first outcome); otherwise it is made in full below.
        bool quiet = psx_irq_checked_at(psx_irq_check_now(psx_cycle_count), return_pc);
        if (!quiet) {
            *kind = psx_irq_quiet_kind(cpu);
            quiet = *kind && psx_irq_quiet_count(*kind);
        }
        if (quiet) {
            g_last_pump_insns = g_dirty_ram_insns_run;
            *back = return_pc;
            left = 0;
            // No call out, no service (the clock short of the next one,
            // which stayed), no fill.
            clean = kLane && outs == g_overlay_cb_outs && psx_cycle_count < svc && psx_next_service_cycle == svc &&
                    epoch == g_psx_icache_epoch;
        }
    }
    if (kLane)
        *pure = clean;
    if (left < 0) {
        *kind = -1;
        left = ran ? interp_call_site_return(cpu, return_pc, site_sp, back)
                   : interp_call_site_past(cpu, at_call, target, site_sp, back, jalr);
    }
    if (!clean)
        psx_devices_quiet_forget();  // as between the dispatcher's turns
    L.load();
    if (left) {
        ld_delay_after_transfer(cpu, step, target, 0xFFFFFFFFu);
        return 1;
    }
    const uint32_t w = link->words + (at_call - run_pc) / 4 + 1;
    if (clean)
        return w < link->room ? 2 : 0;
    if (s_ld_pend_armed)
        ld_delay_after_transfer(cpu, step, 0xFFFFFFFFu, 0xFFFFFFFFu);
    return native_return_goes_on(link, *back, return_pc, w) ? 2 : 0;
}

// native_call at a kept site when the run would call the native function
// straight (no forced span, no shadow replay, no precise slice, no
// override; the session open, no lockstep window, no register log): the
// same turns in one place. -1, with nothing done, when that does not hold;
// else native_call's outcome, with *kind the interrupt check's quiet kind
// when the return's check found it (-1 when not), which nothing after the
// check changes.
// In a loop's lane (kLane), pure is set when the call reached nothing but
// the clock, the i-cache tags and the registers (which leaves them as
// they were) and its return's check was the quiet one: the return's tests
// of what only such a reach changes then hold as they held before it.
template <bool kLane = false>
inline __attribute__((always_inline)) int plain_native_call(CPUState* cpu, Locals& L, const ChainLink* link,
                                                            uint32_t run_pc, uint32_t at_call, uint32_t target,
                                                            bool jalr, uint32_t* back, int site, int* kind,
                                                            bool* pure = nullptr)
{
    if ((g_ls_replay_active | g_precise_mode) || dirty_ram_span_forced(at_call & PSX_PHYS_MASK) ||
        g_psx_func_override_hook)
        return -1;
    L.commit();
    const uint32_t step = s_ld_step - 1;  // the call's (its slot's is the last)
    const uint32_t site_sp = cpu->gpr[29];
    psx_devices_quiet_forget();
    cpu->pc = 0;
    const uint32_t outs = kLane ? g_overlay_cb_outs : 0;
    const uint64_t epoch = kLane ? g_psx_icache_epoch : 0, svc = kLane ? psx_next_service_cycle : 0;
    const int ran = overlay_loader_run_site(cpu, target, site);
    if (ran < 0)
        return -1;  // nothing done but what native_call does again first
    return plain_native_return<kLane>(cpu, L, link, run_pc, at_call, target, jalr, back, kind, pure, ran, step,
                                      site_sp, outs, epoch, svc);
}

}  // namespace

// chain_call_native's part after the call (went as the call gave it, its
// return back, the quiet kind its check found or -1, clean as
// plain_native_call's pure, lean when the lane's last call was pure too,
// the call's block bn words before its transfer at at_call): the chain's
// state at the return, and whether it goes on there.
template <bool kLane = false>
inline __attribute__((always_inline)) int chain_call_after(PageChain& s, CPUState* cpu, int went, uint32_t back,
                                                            int kind, bool clean, bool lean, uint32_t bn,
                                                            uint32_t at_call)
{
    ChainCall& x = *s.call;
    Locals& L = *x.L;
    ChainLink* const link = x.link;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    link->quiet = 0;
    s.call_went = went;
    s.cycles = L.cycles;
    s.head = back;
    // Where the chain stops: nothing more to settle but the call. (Going
    // on, the chain leaves all of these itself.)
    auto stop = [&]() __attribute__((always_inline)) {
        s.call_n = bn;
        s.call_at = at_call;
        s.call_back = back;
        s.passes = s.words = 0;
        return 0;
    };
    if (went < 2)
        return stop();
    ++L.counted;
    link->words += bn + 1;
    link->target = back;
    link->live = true;
    s.w = link->words;
    s.fm = q.fast_maintenance;
    // Whether a chain may take over at the return, as the run asks it
    // after its own calls (the link's rest and interrupt kind set as there).
    // The call's 2 stands for what its return test read (no bail, no
    // replay, no load delay, the clock unscaled, no function-entry mark),
    // which nothing since changed: of clock_plain and transfer_plain only
    // the rest is asked.
    // After a pure call only the registers' part of timing at rest can
    // have moved (the clock's batch stays empty, its modes as they were).
    const bool rest = clean ? run_at_rest(cpu, L, true)
                            : ((back & PSX_PHYS_MASK) >> 12) == x.page_phys && *x.gen + 1 == s.tag &&
                                  g_psx_icache_active == s.ic &&
                                  run_at_rest(cpu, L, !(g_event_step_conservative | psx_in_device_service));
    link->rest = rest;
    // The chain goes on with what it read of these at its start, which
    // holds while they are unset.
    if (!clean && (g_psx_bios_hle_hook || g_psx_func_override_hook || g_psx_dispatch_entry_hook))
        return stop();
    if (!rest || (!clean && (g_rfe_escape_pending | psx_defer_switch_pending)) ||
        !(link->quiet = kind >= 0 ? kind : psx_irq_quiet_kind(cpu)))
        return stop();
    // (The clock's batch is empty here: timing at rest asked it.)
    const uint64_t now_extra = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    const uint64_t first = L.cycles + 2 + now_extra, last = q.last_check_cycle;
    if (last >= first && last < L.limit + now_extra)
        return stop();
    const Decoded& nh = s.table[(back >> 2) & (kPageWords - 1)];
    if (!clean && (nh.gen != s.tag || nh.blk == 1 || (!nh.blk && !(plain_op(nh.op) || nh.br))))
        return stop();
    s.call_went = -1;
    s.limit = L.limit;
    // A pure call after a lean one leaves the epoch the last return set.
    if (!(kLane && lean && clean))
        s.epoch = g_psx_icache_epoch;
    return 1;
}

// A page chain's call to a ready native overlay function (its block bh's
// words, link and slot run, the clock at cycles, the turns since the chain
// started, passes, and their words beyond those, dcount, at fm): the
// counts settled into the run's as the run settles a chain's, the call made
// as the run makes it, and 1 when the chain may go on at the return, with
// s's clock, counts, head and i-cache epoch as a new chain there starts
// from; else 0 with s.call_went set.
// In a loop's lane (kLane; pure as plain_native_call has it), the tests at
// a pure call's return of what only a call out changes are left to the
// last return's.
template <bool kLane = false>
inline __attribute__((always_inline)) int chain_call_native(PageChain& s, CPUState* cpu, uint64_t cycles,
                                                             uint32_t dcount, uint32_t fm, uint32_t passes,
                                                             uint32_t head, const Decoded* bh, uint32_t target,
                                                             int site, bool* pure = nullptr,
                                                             uint32_t lane_bl = 0, bool lane_jalr = false)
{
    // (The lane's block's, read once at the lane's start.)
    const uint32_t bl = kLane ? lane_bl : bh->blk, bn = bl - 2;
    const bool jalr = kLane ? lane_jalr : bh[bn].br == BR_JALR;
    ChainCall& x = *s.call;
    Locals& L = *x.L;
    ChainLink* const link = x.link;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    // The chain's turns so far, as the run takes them when a chain ends.
    L.cycles = cycles;
    if (passes) {
        const uint32_t words = dcount + passes;
        L.pending += words;
        L.counted += words;
        g_psx_cyc_batch_limit = 0;
        q.path_entry += passes;
        (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += passes;
        q.fast_maintenance = fm;
        g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
        link->words = s.w + dcount;
        link->target = head;
    }
    // The call's block, and the call as the run makes it.
    L.pending += bl;
    L.counted += bl - 1;
    ++g_chain_native_calls;
    const uint32_t at_call = head + 4 * bn;
    uint32_t back = 0;
    int kind = -1;
    bool clean = false;
    int went = site ? plain_native_call<kLane>(cpu, L, link, head, at_call, target, jalr, &back, site, &kind, &clean)
                    : -1;
    if (went < 0) {
        clean = false;
        went = native_call_in_run(cpu, L, link, head, at_call, target, jalr, &back, site);
    }
    if (kLane)
        *pure = clean && went == 2;
    return chain_call_after<kLane>(s, cpu, went, back, kind, clean, false, bn, at_call);
}

}  // namespace interp
