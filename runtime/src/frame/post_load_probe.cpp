// Post-load probe.
//
// Arming takes every baseline at that moment, so each frame's line shows
// what happened since the previous frame (or the load). A frame without
// GP0 words is a stall: the interrupt-check address (or the compiled
// resume address), the current function and the live pc are counted in
// two tables of eight addresses until a frame with words ends the stall.
// The words at gp + 0x9F8 and gp + 0xA48 are the game's; they are peeked
// from RAM only, never read through the bus, so a gp that points at a
// device register reads 0 instead of touching the device.
//
// The present probe's counts come from the OpenGL renderer (all 0 while it
// is not the one drawing); the loader's check-interrupt skip counters are
// 0 in this build.
#include "frame/post_load_probe.h"

#include <cstdio>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dirty_ram_interp.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "host_sdl.h"
#include "machine/psx_clock.h"
#include "machine/psx_idle_skip.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "machine/psx_shadow_flags.h"
#include "machine/psx_threads.h"
#include "machine/psx_vsync_query_hle.h"
#include "media/cdrom.h"
#include "psx_bios_registry.h"
#include "psx_memory.h"

namespace {

// One counts down and the other up; after arming they add up to POST_LOAD_PROBE_FRAMES.
int s_post_load_probe_left, s_post_load_probe_i;
// The GP0 word count at the last reading. Like the other bases below, it moves on every probe
// frame, so the 0 at the end of a name does not mean it stays at its armed value.
uint64_t s_post_load_probe_gp00;
// Sums over the whole probe, printed only in the closing line.
uint64_t s_post_load_probe_skip_tot, s_post_load_probe_swap_tot, s_post_load_probe_dirty_tot,
    s_post_load_probe_gp0_tot;
uint64_t s_post_load_probe_vb_raise0, s_post_load_probe_vb_deliv0, s_post_load_probe_vb_ack0;
uint64_t s_post_load_probe_dirty_blks0;
uint64_t s_post_load_probe_chk_entry0, s_post_load_probe_chk_fsr0, s_post_load_probe_chk_fnone0,
    s_post_load_probe_chk_mid0, s_post_load_probe_chk_eval0, s_post_load_probe_chk_deliv0;
uint64_t s_post_load_probe_cyc0;
uint64_t s_post_load_probe_ci_unit0, s_post_load_probe_ci_supp0, s_post_load_probe_ci_none0,
    s_post_load_probe_ci_sr0, s_post_load_probe_ci_deliv0, s_post_load_probe_ci_enter0;
uint64_t s_post_load_probe_adv_calls0, s_post_load_probe_adv_sum0, s_post_load_probe_svc0;
uint64_t s_post_load_probe_dirty_insns0, s_post_load_probe_dirty_pump0, s_post_load_probe_stores0;
uint64_t s_post_load_probe_idle_n0, s_post_load_probe_idle_cyc0;
uint64_t s_post_load_probe_hz_hits0, s_post_load_probe_hz_cyc0;
// In ticks of the host performance counter, turned into milliseconds only when a frame is
// reported.
uint64_t s_post_load_probe_host_t0;
// The run length counts stalled frames in a row; the flag tells the next frame with words that
// there is a stall to close.
int s_post_load_probe_stall_run, s_post_load_probe_in_stall;

// Parallel arrays: entry i of the counts belongs to entry i of the addresses, and only the first
// used entries mean anything.
uint32_t s_stall_pc[POST_LOAD_PROBE_PCS], s_stall_pc_n[POST_LOAD_PROBE_PCS];
int s_stall_pc_used;
uint32_t s_live_pc[POST_LOAD_PROBE_PCS], s_live_pc_n[POST_LOAD_PROBE_PCS];
int s_live_pc_used;

// Takes the difference against *base and moves the base on.
uint64_t delta(uint64_t now, uint64_t* base)
{
    // The subtraction is unsigned, so the counters passed here must only grow; one that was set
    // back would show as a huge step for one frame.
    const uint64_t d = now - *base;
    *base = now;
    return d;
}

// Counts pc in a small table by linear search. A zero address means nothing was known and is
// skipped. When all eight places are taken a ninth address is dropped, while the eight already
// present go on counting.
void note(uint32_t* pcs, uint32_t* counts, int* used, uint32_t pc)
{
    if (!pc)
        return;
    for (int i = 0; i < *used; ++i)
        if (pcs[i] == pc) {
            // Stops at the maximum, so a busy address cannot wrap round to a small count.
            if (counts[i] != 0xFFFFFFFFu)
                ++counts[i];
            return;
        }
    if (*used < POST_LOAD_PROBE_PCS) {
        pcs[*used] = pc;
        counts[*used] = 1;
        ++*used;
    }
}

// Prints the addresses in the order they were first seen, not by count. An empty table prints
// nothing, and a null reason gives empty brackets.
void dump(const char* label, const uint32_t* pcs, const uint32_t* counts, int used, const char* why)
{
    if (!used)
        return;
    std::fprintf(stderr, "post_load_probe %s (%s):", label, why ? why : "");
    for (int i = 0; i < used; ++i)
        std::fprintf(stderr, " 0x%08X\xC3\x97%u", pcs[i], counts[i]);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

// The addresses themselves may stay: with the used counts at 0 they are out of reach, and note
// overwrites a place before it counts it as used.
void clear_tables()
{
    s_stall_pc_used = s_live_pc_used = 0;
    std::memset(s_stall_pc_n, 0, sizeof s_stall_pc_n);
    std::memset(s_live_pc_n, 0, sizeof s_live_pc_n);
}

// A guest word from RAM (any mirror or segment); 0 outside RAM.
uint32_t peek_ram_word(uint32_t addr)
{
    // Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000 for the range
    // test.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // Misaligned addresses, those past the 8 MB RAM window and a missing RAM pointer all read as
    // 0, which the report cannot tell from a stored 0.
    if ((addr & 3) || phys >= 0x00800000u || !g_psx_ram)
        return 0;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + psx_ram_canonical_offset(addr), 4);
    return v;
}

// Every running counter that the frame report differences needs its base here. A counter added to
// post_load_probe_on_vblank alone would show everything since the program started in its first
// line.
void take_baselines()
{
    s_post_load_probe_gp00 = gpu_get_gp0_count();
    s_post_load_probe_vb_raise0 = g_vblank_raise_count;
    s_post_load_probe_vb_deliv0 = g_vblank_deliver_count;
    s_post_load_probe_vb_ack0 = g_vblank_ack_count;
    s_post_load_probe_dirty_blks0 = g_dirty_ram_blocks_run;
    // Writes the totals straight into the bases; the frame report fetches the same six in the same
    // order.
    psx_interrupt_check_path_diag(&s_post_load_probe_chk_entry0, &s_post_load_probe_chk_fsr0,
                                  &s_post_load_probe_chk_fnone0, &s_post_load_probe_chk_mid0,
                                  &s_post_load_probe_chk_eval0, &s_post_load_probe_chk_deliv0);
    s_post_load_probe_cyc0 = psx_get_cycle_count();
    s_post_load_probe_ci_unit0 = s_post_load_probe_ci_supp0 = s_post_load_probe_ci_none0 = 0;
    s_post_load_probe_ci_sr0 = s_post_load_probe_ci_deliv0 = s_post_load_probe_ci_enter0 = 0;
    s_post_load_probe_adv_calls0 = g_plp_adv_calls;
    s_post_load_probe_adv_sum0 = g_plp_adv_sum;
    s_post_load_probe_svc0 = g_plp_svc_calls;
    s_post_load_probe_dirty_insns0 = g_dirty_ram_insns_run;
    s_post_load_probe_dirty_pump0 = g_dirty_pump_count;
    s_post_load_probe_stores0 = g_guest_store_count;
    s_post_load_probe_idle_n0 = g_idle_skip_count;
    s_post_load_probe_idle_cyc0 = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&s_post_load_probe_hz_hits0, &s_post_load_probe_hz_cyc0);
    // Read last, so the first frame's host_ms does not include the readings above.
    s_post_load_probe_host_t0 = host_sdl_performance_counter();
}

}  // namespace

extern "C" {

// Resets the countdown, totals, stall state and tables before taking the baselines, so nothing
// from an interrupted probe reaches the new one.
void post_load_probe_arm(void)
{
    s_post_load_probe_left = POST_LOAD_PROBE_FRAMES;
    s_post_load_probe_i = 0;
    s_post_load_probe_skip_tot = s_post_load_probe_swap_tot = s_post_load_probe_dirty_tot = 0;
    s_post_load_probe_gp0_tot = 0;
    s_post_load_probe_stall_run = s_post_load_probe_in_stall = 0;
    clear_tables();
    // Switched off again by the last probe frame. It goes on before the baselines are read, so the
    // advance counters are already running when their bases are taken.
    g_plp_cycle_diag = 1;
    g_plp_adv_max_chunk = 0;
    take_baselines();
    // The presenter's counts have no base in this file; they are cleared here and then taken frame
    // by frame.
    gl_renderer_present_probe_reset();
    // The 300 in the text is written out, so it has to be changed together with
    // POST_LOAD_PROBE_FRAMES.
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
    std::fflush(stderr);
}

int post_load_probe_frames_left(void) { return s_post_load_probe_left; }

// The four functions below tie the shared note and dump helpers to one table each.
void post_load_probe_stall_pc_note(uint32_t pc) { note(s_stall_pc, s_stall_pc_n, &s_stall_pc_used, pc); }
void post_load_probe_live_pc_note(uint32_t pc) { note(s_live_pc, s_live_pc_n, &s_live_pc_used, pc); }
void post_load_probe_stall_pc_dump(const char* why) { dump("stall_pcs", s_stall_pc, s_stall_pc_n, s_stall_pc_used, why); }
void post_load_probe_live_pc_dump(const char* why) { dump("live_pcs", s_live_pc, s_live_pc_n, s_live_pc_used, why); }

// Gathers one frame's differences, updates the stall state, prints if the frame is worth a line
// and closes the probe on the last one. PostLoadProbeScope calls it from its destructor, so it
// runs for every frame and must return quickly when idle.
void post_load_probe_on_vblank(int turbo, int reached)
{
    if (s_post_load_probe_left <= 0)
        return;
    // Frames are numbered from 1, so the last one is #300, reached with 0 left.
    const int n = ++s_post_load_probe_i;
    --s_post_load_probe_left;

    uint64_t skip = 0, swap = 0, marks = 0;
    int force = 0;
    // These are amounts for this frame already, so they are added to the totals without going
    // through delta.
    gl_renderer_present_probe_take(&skip, &swap, &marks, &force);
    s_post_load_probe_skip_tot += skip;
    s_post_load_probe_swap_tot += swap;
    s_post_load_probe_dirty_tot += marks;

    // This difference also decides further down whether the frame is a stall.
    const uint64_t gp0 = delta(gpu_get_gp0_count(), &s_post_load_probe_gp00);
    s_post_load_probe_gp0_tot += gp0;
    const uint64_t vb_r = delta(g_vblank_raise_count, &s_post_load_probe_vb_raise0);
    const uint64_t vb_d = delta(g_vblank_deliver_count, &s_post_load_probe_vb_deliv0);
    const uint64_t vb_a = delta(g_vblank_ack_count, &s_post_load_probe_vb_ack0);
    const uint64_t blks = delta(g_dirty_ram_blocks_run, &s_post_load_probe_dirty_blks0);

    // Without a CPU pointer all guest values stay 0, and the zero pc is then ignored by the live
    // table.
    const CPUState* cpu = debug_cpu_ptr;
    uint32_t gp = 0, tcb = 0, sr = 0, cause = 0, live = 0, ra = 0;
    int gp9f8 = 0, gpa48 = 0;
    if (cpu) {
        // Register 28 is gp and 31 is ra by MIPS convention; coprocessor 0 registers 12 and 13 are
        // Status and Cause.
        gp = cpu->gpr[28];
        tcb = psx_sched_current_tcb(const_cast<CPUState*>(cpu));
        sr = cpu->cop0[12];
        cause = cpu->cop0[13];
        gp9f8 = (int)peek_ram_word(gp + 0x9F8u);
        gpa48 = (int)peek_ram_word(gp + 0xA48u);
        live = cpu->pc;
        ra = cpu->gpr[31];
    }
    // Bit 0 of Status is the current interrupt enable and bit 10 the mask for the console's
    // interrupt line. A value of 0x401 gives 1 for both, so an interrupt can be taken.
    const int iec = (int)(sr & 1u), im2 = (int)((sr >> 10) & 1u);

    // Each variable first holds the running total and is then replaced by the step since the last
    // frame.
    uint64_t ce = 0, cfsr = 0, cfn = 0, cmid = 0, ceval = 0, cirq = 0;
    psx_interrupt_check_path_diag(&ce, &cfsr, &cfn, &cmid, &ceval, &cirq);
    ce = delta(ce, &s_post_load_probe_chk_entry0);
    cfsr = delta(cfsr, &s_post_load_probe_chk_fsr0);
    cfn = delta(cfn, &s_post_load_probe_chk_fnone0);
    cmid = delta(cmid, &s_post_load_probe_chk_mid0);
    ceval = delta(ceval, &s_post_load_probe_chk_eval0);
    cirq = delta(cirq, &s_post_load_probe_chk_deliv0);
    const uint64_t cyc = delta(psx_get_cycle_count(), &s_post_load_probe_cyc0);
    // Constant zeros that keep the ci(...) group in the printed line.
    const uint64_t ci_unit = 0, ci_supp = 0, ci_none = 0, ci_sr = 0, ci_deliv = 0, ci_enter = 0;

    const uint64_t adv_n = delta(g_plp_adv_calls, &s_post_load_probe_adv_calls0);
    const uint64_t adv_sum = delta(g_plp_adv_sum, &s_post_load_probe_adv_sum0);
    // A maximum cannot be differenced like a sum, so it is read and set back to 0 for the next
    // frame.
    const uint32_t adv_max = g_plp_adv_max_chunk;
    g_plp_adv_max_chunk = 0;
    const uint64_t svc = delta(g_plp_svc_calls, &s_post_load_probe_svc0);

    const uint64_t dins = delta(g_dirty_ram_insns_run, &s_post_load_probe_dirty_insns0);
    const uint64_t dpump = delta(g_dirty_pump_count, &s_post_load_probe_dirty_pump0);
    const uint64_t stores = delta(g_guest_store_count, &s_post_load_probe_stores0);
    const uint64_t idle_n = delta(g_idle_skip_count, &s_post_load_probe_idle_n0);
    const uint64_t idle_cyc = delta(g_idle_skip_cycles, &s_post_load_probe_idle_cyc0);
    uint64_t hz_n = 0, hz_cyc = 0;
    psx_vsync_query_hle_horizon_totals(&hz_n, &hz_cyc);
    hz_n = delta(hz_n, &s_post_load_probe_hz_hits0);
    hz_cyc = delta(hz_cyc, &s_post_load_probe_hz_cyc0);

    const uint64_t freq = host_sdl_performance_frequency();
    // Covers the time from the previous probe frame to this one, or from arming for the first, so
    // it includes whatever the host did in between.
    const uint64_t host_ticks = delta(host_sdl_performance_counter(), &s_post_load_probe_host_t0);
    const double host_ms = freq ? (double)host_ticks * 1000.0 / (double)freq : 0.0;

    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    // An empty display area is never passed to the renderer and is reported as not dirty.
    const int rect_dirty = di.width > 0 && di.height > 0
                               ? gl_renderer_present_rect_dirty((int)di.display_x, (int)di.display_y, (int)di.width,
                                                                (int)di.height)
                               : 0;

    CDROMDebugState cd{};
    cdrom_debug_snapshot(&cd);
    const int xa = cdrom_xa_stream_active();
    const int cd_wait = cdrom_savestate_cd_wait_active();
    const int boost = cdrom_savestate_boost_vblanks_remaining();

    // The last interrupt-check address is preferred for the stall table; the resume address takes
    // its place only when this is 0.
    const uint32_t irq_pc = psx_last_irq_check_pc();
    const uint32_t resume = psx_compiled_irq_resume_pc();
    const uint32_t func = g_debug_current_func_addr;
    const uint32_t store = g_debug_last_store_pc;
    const int unit = g_call_unit_depth;
    const int disp = g_psx_dispatch_depth;
    int exc = 0;
    uint64_t cool = 0;
    // Only the exception flag and the cooldown are wanted; null is passed for the other results.
    psx_get_freeze_diag(nullptr, nullptr, &exc, &cool, nullptr, nullptr);

    const bool stalled = gp0 == 0;
    // One stalled frame can add two counts to the stall table, one for the interrupt address and
    // one for the function. If both are the same address it counts twice, so the counts are not
    // numbers of frames.
    if (stalled) {
        ++s_post_load_probe_stall_run;
        s_post_load_probe_in_stall = 1;
        post_load_probe_stall_pc_note(irq_pc ? irq_pc : resume);
        post_load_probe_stall_pc_note(func);
        post_load_probe_live_pc_note(live);
    } else if (s_post_load_probe_in_stall) {
        // Printed by the first frame that has words again. With frames 40 to 44 stalled it reads
        // #45 after 5 vblanks, and the addresses in it are those of frame 45, not of the stall.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     n, s_post_load_probe_stall_run, irq_pc, resume, func, live, ra, unit, disp);
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        s_post_load_probe_stall_run = s_post_load_probe_in_stall = 0;
        // Cleared after the dump, so the next stall starts with empty tables and has all eight
        // places free.
        clear_tables();
    }

    // Every stalled frame gets a line, as do the first 32, each 15th and the last. Frame 33 with
    // words prints nothing and 45 does. Its line covers frame 45 alone, since the bases also moved
    // on during the silent frames.
    if (stalled || n <= 32 || n % 15 == 0 || s_post_load_probe_left == 0) {
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
            "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
            "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X "
            "cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu "
            "none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu "
            "cyc=%llu) hz(n=%llu cyc=%llu)\n",
            n, live, ra, irq_pc, resume, func, store, g_idle_skip_last_pc, unit, disp, turbo, reached,
            (unsigned long long)swap, (unsigned long long)skip, (unsigned long long)marks, force, rect_dirty,
            di.width, di.height, di.display_x, di.display_y, di.disabled ? 1 : 0, di.depth24 ? 1 : 0,
            (unsigned long long)gp0, cd.pending_pending, (unsigned)cd.pending_cmd, cd.pending_delay, cd.reading,
            cd.read_delay, xa, cd_wait, boost, exc, (int)cool, i_stat, i_mask, (unsigned long long)vb_r,
            (unsigned long long)vb_d, (unsigned long long)vb_a, tcb, gp9f8, gpa48, (unsigned long long)blks,
            (unsigned long long)dins, (unsigned long long)dpump, (unsigned long long)stores, sr, iec, im2, cause,
            (unsigned long long)cyc, host_ms, (unsigned long long)ce, (unsigned long long)cfsr,
            (unsigned long long)cfn, (unsigned long long)cmid, (unsigned long long)ceval, (unsigned long long)cirq,
            (unsigned long long)ci_unit, (unsigned long long)ci_supp, (unsigned long long)ci_none,
            (unsigned long long)ci_sr, (unsigned long long)ci_deliv, (unsigned long long)ci_enter,
            (unsigned long long)adv_n, (unsigned long long)adv_sum, adv_max, (unsigned long long)svc,
            (unsigned long long)idle_n, (unsigned long long)idle_cyc, (unsigned long long)hz_n,
            (unsigned long long)hz_cyc);
        std::fflush(stderr);
    }

    if (s_post_load_probe_left > 0)
        return;
    // No later frame will close a stall that is still open, so its tables are printed here or they
    // would be lost.
    if (s_post_load_probe_in_stall) {
        post_load_probe_stall_pc_dump("done-still-stalled");
        post_load_probe_live_pc_dump("done-still-stalled");
    }
    // Ends the extra clock accounting that arming switched on.
    g_plp_cycle_diag = 0;
    // The totals include the frames that printed no line.
    std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", n,
                 (unsigned long long)s_post_load_probe_swap_tot, (unsigned long long)s_post_load_probe_skip_tot,
                 (unsigned long long)s_post_load_probe_dirty_tot, (unsigned long long)s_post_load_probe_gp0_tot);
    std::fflush(stderr);
}
}
