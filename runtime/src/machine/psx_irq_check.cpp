// The interrupt check that ends translated blocks. With an enabled line
// pending and SR allowing it, the check performs the COP0 exception entry
// and runs the guest handler to completion as a nested dispatch, then
// resumes the interrupted code (or, when the handler switched guest
// threads, escapes to the scheduler or defers the switch).
//
// The handler's ways out (RFE, a system call that returns to a thread, a
// context restore) reach the delivery point by longjmp. No frame between a
// delivery and its escapes owns anything that needs releasing: everything
// the delivery must put back lives in plain records written before the
// setjmp and never changed after it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "dirty_ram_dispatch.h"
#include "dma.h"
#include "psx_mod_state.h"
#include "psx_run_flags.h"
#include "diagnostics/psx_selfcheck.h"
#include "psx_bios_registry.h"
#include "psx_clock.h"
#include "psx_idle_skip.h"
#include "psx_irq.h"
#include "psx_irq_check.h"
#include "psx_irq_internal.h"
#include "psx_irq_quiet.h"
#include "psx_memory.h"
#include "psx_mmio.h"
#include "psx_scheduler.h"
#include "psx_shadow_view.h"
#include "psx_threads.h"

extern "C" {

IrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING];
uint64_t g_irqctx_seq;
uint32_t g_exception_real_epc;
int g_exc_escape_reason;
int g_rfe_escape_pending;
uint64_t g_exc_setjmp_epoch;
host_fiber* g_exception_owner_fiber;
int g_pending_exception_longjmp;
int psx_defer_switch_pending;
uint64_t g_psx_bail_anomaly;
uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
uint64_t g_exc_cycles_total, g_exc_exits_total;
uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
uint64_t psx_hr_interrupt_at_calls;
uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
}  // extern "C"

PsxIrqQuietState g_psx_irq_quiet = {~0ull, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint64_t kNoCycle = ~0ull;
// The execution event ring's kinds this check records.
constexpr uint32_t kEvIrqDeliver = 1, kEvIrqGate = 2, kEvIstatChange = 4;

PsxIrqCheckHooks s_hooks;

inline void note_event(uint32_t kind, uint32_t detail)
{
    if (s_hooks.event)
        s_hooks.event(kind, detail);
}

inline void note_thread(int kind, CPUState* cpu, uint32_t from, uint32_t to, uint32_t pc)
{
    if (s_hooks.thread_event)
        s_hooks.thread_event(kind, cpu, from, to, pc);
}

inline void note_restore(int kind, uint32_t target_pc, int jmp_val)
{
    if (s_hooks.restore_event)
        s_hooks.restore_event(kind, target_pc, jmp_val);
}

inline void debug_poll()
{
    if (s_hooks.debug_poll)
        s_hooks.debug_poll();
}

inline void savestate_poll_at(CPUState* cpu, uint32_t pc)
{
    if (s_hooks.savestate_poll)
        s_hooks.savestate_poll(cpu, pc);
}

inline void flush_present()
{
    if (s_hooks.flush_present)
        s_hooks.flush_present();
}

inline void shadow_escape_fixup()
{
    if (g_psx_shadow.escape_fixup)
        g_psx_shadow.escape_fixup(g_exc_setjmp_epoch);
}
constexpr uint32_t kMaintenancePeriod = PSX_IRQ_MAINTENANCE_PERIOD;
constexpr uint32_t kSrIec = 0x1u;
constexpr uint32_t kSrIm2 = 0x400u;
constexpr uint32_t kSrBev = 0x400000u;

enum Gate { GATE_NO_PENDING = 0, GATE_IN_EXCEPTION = 1, GATE_COOLDOWN = 2, GATE_SR_IE = 3, GATE_SR_IM2 = 4, OUTCOME_DELIVER = 5 };

uint32_t s_compiled_interrupt_resume_pc;
uint32_t& s_last_interrupt_check_pc = g_psx_irq_quiet.last_check_pc;
uint64_t& s_last_interrupt_check_cycle = g_psx_irq_quiet.last_check_cycle;
uint64_t total_checks;
uint32_t& s_fast_maintenance = g_psx_irq_quiet.fast_maintenance;
int& in_exception = g_psx_irq_quiet.in_exception;
int exception_nest_depth;
uint64_t exception_entries_total, exception_reentry_blocks;
uint64_t post_exception_cooldown_until;
jmp_buf exception_jmpbuf;
uint32_t s_defer_switch_from, s_defer_switch_target;
int s_changethread_in_handler_switch;
unsigned s_snapshot_host_call_depth;
int s_last_outcome = -1;
uint32_t s_last_istat_seen;
uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
uint64_t& s_irq_path_entry = g_psx_irq_quiet.path_entry;
uint64_t& s_irq_path_fast_sr = g_psx_irq_quiet.path_fast_sr;
uint64_t& s_irq_path_fast_none = g_psx_irq_quiet.path_fast_none;
uint64_t s_irq_path_eval;

inline uint32_t pending_lines() { return i_stat & i_mask & 0x7FFu; }
inline bool same_guest_pc(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }
inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

inline uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }

int env_first_char_switch(const char* name, int* cache)
{
    if (*cache < 0) {
        const char* v = std::getenv(name);
        *cache = (v && v[0] == '0') ? 0 : 1;
    }
    return *cache;
}

int defer_switch_enabled()
{
    static int s = -1;
    return env_first_char_switch("PSX_DEFER_SWITCH", &s);
}

int clear_resume_latch_in_handler()
{
    static int s = -1;
    if (s < 0) {
        const char* v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        s = (v && *v) ? (std::atoi(v) != 0) : 1;
    }
    return s;
}

int same_thread_mode()
{
    static int env = -2;
    if (env == -2) {
        const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
        env = (v && *v) ? std::atoi(v) : -1;
        if (env < -1 || env > 3)
            env = -1;
    }
    if (env >= 0)
        return env;
    return (g_psx_netplay_running || psx_selfcheck_enabled()) ? 3 : 1;
}

void note_outcome(int code, uint32_t detail)
{
    if (code == OUTCOME_DELIVER) {
        s_last_outcome = code;
        note_event(kEvIrqDeliver, detail);
        return;
    }
    if (code == s_last_outcome)
        return;
    s_last_outcome = code;
    if (code != GATE_NO_PENDING)
        note_event(kEvIrqGate, (uint32_t)code);
}

// pc is where the guest goes on (the check's resume pc): a snapshot taken
// here resumes there, on the quick ways out as on the full one.
void maintenance_polls(CPUState* cpu, uint32_t pc)
{
    savestate_poll_at(cpu, pc);
    if (s_hooks.netplay_poll_snap)
        s_hooks.netplay_poll_snap(cpu, pc);
    psx_selfcheck_poll(cpu, pc);
    if (s_hooks.rewind_poll)
        s_hooks.rewind_poll(cpu, pc);
    debug_poll();
}

// Netplay asked for the VBlank presentation to be flushed on the way out.
void leave_check(int np_flush)
{
    if (np_flush && !psx_defer_switch_pending)
        flush_present();
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

bool resumable_epc(uint32_t pc)
{
    if (pc == 0 || (pc & 3u))
        return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < g_psx_ram_size)
        return true;
    return phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu && psx_is_dispatchable(pc);
}

bool rfe_steps_over_gte_command(uint32_t pc, uint32_t epc)
{
    if (pc != epc + 4)
        return false;
    uint32_t w = 0;
    return psx_peek_word(epc, &w) && w - 0x4A000000u < 0x2000000u;
}

void drop_deferred_switch()
{
    psx_defer_switch_pending = 0;
    s_defer_switch_from = 0;
    s_defer_switch_target = 0;
}

// Main path: finish a thread switch that an earlier handler left pending,
// once the interrupted code sits at a PC the scheduler can resume.
// Returns false when the check must be left at once.
bool complete_deferred_switch(CPUState* cpu)
{
    if (!psx_defer_switch_pending || in_exception || !psx_hle_scheduler_enabled())
        return true;
    const uint32_t from = s_defer_switch_from, to = s_defer_switch_target, pc = s_last_interrupt_check_pc;
    if (!from || !to || psx_sched_current_tcb(cpu) != from) {
        drop_deferred_switch();
        note_thread(33, cpu, from, to, pc);
        return true;
    }
    if (g_cosim_dirty_pump_site != 0 || !pc || (pc & 3u) || !psx_is_dispatchable(pc))
        return true;
    if (psx_shadow_thread_switch_bail())
        return false;
    drop_deferred_switch();
    dirty_ram_ld_delay_flush(cpu);
    psx_sched_save_context(cpu, from, pc);
    psx_sched_set_current_tcb(cpu, to);
    note_thread(32, cpu, from, to, pc);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    psx_scheduler_yield_to_tcb(to);
}

// What the delivery puts back after the handler; written before the
// setjmp and read only after it.
struct HandlerEnv {
    host_fiber* owner;
    int pending_longjmp;
    int interp_active;
    uint32_t safe_resume_pc;
    int safe_resume_cleared;
    int exec_phase;
    int dispatch_depth;
    int guest_call_frames;
    int call_unit_depth;
    int bb_defer;
    jmp_buf outer_jmpbuf;
    ModFunctionEntryContext mod_ctx;
    unsigned host_call_depth;
};

struct Delivery {
    uint32_t ring_index;
    uint32_t lines;  // pending and enabled at entry
    uint32_t istat_before;
    uint64_t entry_cycle;
    int prev_in_exception;
    int np_flush;
    uint32_t sr_at_check;
    uint32_t epc;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t entry_tcb;
    HandlerEnv env;
};

void restore_handler_env(const HandlerEnv& env)
{
    g_exception_owner_fiber = env.owner;
    g_pending_exception_longjmp = env.pending_longjmp;
    g_dirty_interp_active = env.interp_active;
    std::memcpy(exception_jmpbuf, env.outer_jmpbuf, sizeof(jmp_buf));
    if (env.safe_resume_cleared)
        g_dirty_safe_resume_pc = env.safe_resume_pc;
    g_exec_phase = env.exec_phase;
    g_psx_dispatch_depth = env.dispatch_depth;
    g_psx_guest_call_frames = env.guest_call_frames;
    // Handler frames left by an escape never closed their block deferral.
    g_psx_cyc_bb_defer = env.bb_defer;
}

void handler_exit(CPUState* cpu, const Delivery& d)
{
    restore_handler_env(d.env);
    const int m = same_thread_mode();
    const uint32_t exit_tcb = psx_sched_current_tcb(cpu);
    const int reason = g_exc_escape_reason;
    const bool same_tcb = d.entry_tcb != 0 && d.entry_tcb == exit_tcb;
    const bool to_epc = g_exception_real_epc != 0 && same_guest_pc(cpu->pc, g_exception_real_epc);
    int s = 0;
    switch (m) {
    case 1: s = reason != PSX_EXC_ESCAPE_LEGACY_SENTINEL && to_epc; break;
    case 2: s = reason != PSX_EXC_ESCAPE_LEGACY_SENTINEL && to_epc && same_tcb; break;
    case 3: s = (reason == PSX_EXC_ESCAPE_RFE_RETURN || reason == PSX_EXC_ESCAPE_SYSCALL_RETURN) && same_tcb; break;
    default: break;
    }
    const bool returned = reason == PSX_EXC_ESCAPE_RFE_RETURN || reason == PSX_EXC_ESCAPE_SYSCALL_RETURN;
    if (g_exception_real_epc == PSX_EXC_SENTINEL && same_tcb && returned) {
        s = 1;
        if (psx_scheduler_top_level_resume_active()) {
            const uint32_t pc = s_compiled_interrupt_resume_pc ? s_compiled_interrupt_resume_pc : s_last_interrupt_check_pc;
            if (pc)
                cpu->pc = pc;
        } else {
            cpu->pc = 0;
        }
    }
    in_exception = d.prev_in_exception;

    uint32_t saved_epc = 0;
    const bool redirect = !d.prev_in_exception && d.env.safe_resume_pc == 0 && returned && d.epc != 0 &&
                          d.epc != PSX_EXC_SENTINEL && same_tcb && cpu->pc != 0 && !same_guest_pc(cpu->pc, d.epc) &&
                          psx_scheduler_can_resume_at(cpu->pc) && psx_peek_word(exit_tcb + PSX_TCB_EPC, &saved_epc) &&
                          saved_epc == cpu->pc && !rfe_steps_over_gte_command(cpu->pc, d.epc);
    if (redirect)
        s = 0;
    const int restore = reason == PSX_EXC_ESCAPE_LEGACY_SENTINEL || s;

    const uint64_t now = psx_get_cycle_count();
    IrqCtxEntry& rec = g_irqctx_ring[d.ring_index];
    rec.exit_pc = cpu->pc;
    rec.exit_reason = (uint32_t)reason;
    rec.same_thread = (uint32_t)s;
    rec.restored = (uint32_t)restore;
    rec.v0_exit = cpu->gpr[2];
    rec.v0_saved = d.gpr[2];
    rec.v1_exit = cpu->gpr[3];
    rec.v1_saved = d.gpr[3];
    rec.ra_exit = cpu->gpr[31];
    rec.ra_saved = d.gpr[31];
    rec.exit_cycle = now;
    const uint64_t spent = now - d.entry_cycle;
    g_exc_cycles_total += spent;
    ++g_exc_exits_total;
    if (d.lines) {
        for (int line = 0; line <= 10; ++line)
            if (d.lines & (1u << line)) {
                ++g_exc_src_deliveries[line];
                g_exc_src_cycles[line] += spent;
            }
    } else {
        ++g_exc_src_deliveries[11];
        g_exc_src_cycles[11] += spent;
    }

    const bool keep_k0 = restore && m == 1 && s && reason == PSX_EXC_ESCAPE_RFE_RETURN && !d.prev_in_exception &&
                         same_tcb && d.epc != 0 && d.epc != PSX_EXC_SENTINEL && same_guest_pc(cpu->pc, d.epc) &&
                         same_guest_pc(g_exception_real_epc, d.epc);
    if (restore) {
        for (int i = 0; i < 32; ++i)
            if (i != 26 || !keep_k0)
                cpu->gpr[i] = d.gpr[i];
        cpu->hi = d.hi;
        cpu->lo = d.lo;
    }

    const int ct_in_handler = s_changethread_in_handler_switch;
    s_changethread_in_handler_switch = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & kSrIec))
        sr = sr_pop(sr);
    in_exception = d.prev_in_exception;
    if (exception_nest_depth > 0)
        --exception_nest_depth;

    // A handler that acknowledged nothing would re-enter at every block.
    const uint32_t lines_now = pending_lines();
    if (lines_now && i_stat == d.istat_before)
        post_exception_cooldown_until = now + 8192;
    else if (((d.istat_before & ~i_stat) & 0x80u) || (lines_now & 0x80u))
        post_exception_cooldown_until = 0;
    else
        post_exception_cooldown_until = now + 128;

    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;

    if (redirect) {
        if (psx_shadow_thread_switch_bail())
            return;
        psx_cyc_batch_flush();
        s_compiled_interrupt_resume_pc = 0;
        g_dirty_interp_active = 0;
        psx_scheduler_rfe_resume(cpu, cpu->pc, exit_tcb);
    }

    if (!d.prev_in_exception && psx_hle_scheduler_enabled() && d.entry_tcb && exit_tcb && d.entry_tcb != exit_tcb &&
        (psx_tcb_state(cpu, exit_tcb) == PSX_TCB_STATE_IN_USE || ct_in_handler)) {
        if (psx_shadow_thread_switch_bail())
            return;
        const uint32_t real = g_exception_real_epc;
        const bool deferrable = defer_switch_enabled() && !ct_in_handler && (real & 0x1FFFFFFFu) >= 0x10000u &&
                                (d.env.dispatch_depth != 0 || g_call_unit_depth != 0) && real != 0 &&
                                !(real & 3u) && real != PSX_EXC_SENTINEL && psx_is_dispatchable(real);
        if (!deferrable) {
            note_thread(30, cpu, d.entry_tcb, exit_tcb, cpu->pc);
            s_compiled_interrupt_resume_pc = 0;
            g_dirty_interp_active = 0;
            psx_scheduler_yield_to_tcb(exit_tcb);
        }
        std::memcpy(cpu->gpr, d.gpr, sizeof d.gpr);
        cpu->hi = d.hi;
        cpu->lo = d.lo;
        sr = d.sr_at_check;
        cpu->pc = real;
        psx_sched_set_current_tcb(cpu, d.entry_tcb);
        psx_defer_switch_pending = 1;
        s_defer_switch_from = d.entry_tcb;
        s_defer_switch_target = exit_tcb;
        s_compiled_interrupt_resume_pc = 0;
        note_thread(31, cpu, d.entry_tcb, exit_tcb, real);
    }

    if (d.np_flush && !psx_defer_switch_pending)
        flush_present();
}

void deliver(CPUState* cpu, uint32_t take, int np_flush)
{
    dirty_ram_ld_delay_flush(cpu);
    note_outcome(OUTCOME_DELIVER, take);
    const uint32_t lines = pending_lines();
    ++g_irq_deliver_count;
    if (lines & 1u)
        ++g_vblank_deliver_count;
    if (lines & 4u)
        ++g_cdrom_deliver_count;

    Delivery d;
    d.ring_index = (uint32_t)(g_irqctx_seq & (PSX_IRQCTX_RING - 1));
    {
        IrqCtxEntry& rec = g_irqctx_ring[d.ring_index];
        rec = IrqCtxEntry{};
        rec.seq = g_irqctx_seq;
        rec.cycle = psx_get_cycle_count();
        rec.frame = (uint32_t)s_frame_count;
        rec.istat = i_stat;
        rec.imask = i_mask;
        rec.sr = cpu->cop0[PSX_COP0_SR];
        rec.d44 = cpu->read_word ? cpu->read_word(0x80079D44u) : 0;
        rec.cdrom_active = g_dma_exec_depth > 0 && g_dma_cur_ch == 3;
        rec.is_vblank = lines & 1u;
        rec.dma_depth = g_dma_exec_depth;
        ++g_irqctx_seq;
    }
    if (g_psx_shadow.exception_entry)
        g_psx_shadow.exception_entry();

    d.lines = lines;
    d.prev_in_exception = in_exception;
    d.np_flush = np_flush;
    in_exception = 1;
    ++exception_nest_depth;
    ++exception_entries_total;
    d.istat_before = i_stat;
    d.entry_cycle = psx_get_cycle_count();

    // COP0 exception entry: ExcCode 0 (interrupt), push of the KU/IE stack.
    d.sr_at_check = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_CAUSE] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    cpu->cop0[PSX_COP0_SR] = sr_push(cpu->cop0[PSX_COP0_SR]);
    g_rfe_escape_pending = 0;

    uint32_t real = take;
    if (real == 0 && psx_scheduler_top_level_resume_active() && cpu->pc != 0 && !(cpu->pc & 3u)) {
        const uint32_t phys = cpu->pc & 0x1FFFFFFFu;
        if (phys < g_psx_ram_size || (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu))
            real = cpu->pc;
    }
    if (!resumable_epc(real)) {
        // Nowhere to return to: the handler's return lands on the sentinel
        // and the interrupted registers come back at the exit.
        cpu->cop0[PSX_COP0_EPC] = PSX_EXC_SENTINEL;
        psx_host_write_word(PSX_EXC_SENTINEL, 0);
        g_exception_real_epc = PSX_EXC_SENTINEL;
        g_exc_escape_reason = PSX_EXC_ESCAPE_LEGACY_SENTINEL;
    } else {
        cpu->cop0[PSX_COP0_EPC] = real;
        g_exception_real_epc = real;
        g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
    }
    {
        IrqCtxEntry& rec = g_irqctx_ring[d.ring_index];
        rec.take_pc = take;
        rec.real_epc = g_exception_real_epc;
        rec.entry_sp = cpu->gpr[29];
        rec.pump_site = (uint32_t)g_cosim_dirty_pump_site;
    }

    d.epc = cpu->cop0[PSX_COP0_EPC];
    std::memcpy(d.gpr, cpu->gpr, sizeof d.gpr);
    d.hi = cpu->hi;
    d.lo = cpu->lo;
    d.entry_tcb = psx_sched_current_tcb(cpu);

    uint32_t handler;
    if (cpu->cop0[PSX_COP0_SR] & kSrBev) {
        handler = 0xBFC00180u;
    } else {
        // The BIOS's vector stub: lui r, hi / addiu r, r, lo / jr r.
        const uint32_t w0 = cpu->read_word(0x80000080u), w1 = cpu->read_word(0x80000084u);
        handler = (w0 << 16) + sext16(w1);
        const uint32_t r = (w1 >> 16) & 31u;
        if (r)
            cpu->gpr[r] = handler;
    }

    HandlerEnv& env = d.env;
    env.owner = g_exception_owner_fiber;
    // Under the fiber scheduler the handler's owner must be a real fiber, so
    // an escape that starts on another thread's fiber can be handed back.
    g_exception_owner_fiber = psx_hle_scheduler_enabled() ? psx_fiber_current() : psx_current_host_fiber();
    env.pending_longjmp = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        ++g_psx_bail_anomaly;
        g_psx_call_bail = 0;
    }
    env.interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    env.safe_resume_pc = g_dirty_safe_resume_pc;
    env.safe_resume_cleared = clear_resume_latch_in_handler();
    if (env.safe_resume_cleared)
        g_dirty_safe_resume_pc = 0;
    env.exec_phase = g_exec_phase;
    g_exec_phase = 3;
    env.dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    env.guest_call_frames = g_psx_guest_call_frames;
    g_psx_guest_call_frames = 0;
    env.call_unit_depth = g_call_unit_depth;
    env.bb_defer = g_psx_cyc_bb_defer;
    std::memcpy(env.outer_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
    mod_runtime_function_entry_context_save(&env.mod_ctx);
    env.host_call_depth = s_snapshot_host_call_depth;
    ++g_exc_setjmp_epoch;

    volatile uint32_t target = handler;
    for (;;) {
        const int code = setjmp(exception_jmpbuf);
        if (code == 0) {
            psx_dispatch(cpu, target);
            break;
        }
        mod_runtime_function_entry_context_restore(&env.mod_ctx);
        s_snapshot_host_call_depth = env.host_call_depth;
        g_psx_dispatch_depth = 0;
        g_psx_guest_call_frames = 0;
        // Calls the escape left never lowered what they raised.
        g_call_unit_depth = env.call_unit_depth;
        if (code == 2) {
            // A state restore inside the handler: go on from the restored PC.
            ++g_irqctx_ring[d.ring_index].redirects;
            note_restore(3, cpu->pc, 2);
            target = cpu->pc;
            continue;
        }
        note_restore(4, cpu->pc, code);
        break;
    }
    handler_exit(cpu, d);
}

// Leaves the handler's frames from an RFE that the kernel executed outside
// a delivered interrupt (after a system call, say), when the scheduler can
// resume the current thread at the address the RFE returns to.
void rfe_outside_window_unwind(CPUState* cpu)
{
    if (g_psx_dispatch_depth <= 1 && g_call_unit_depth == 0)
        return;
    if (!psx_scheduler_can_resume_at(cpu->pc))
        return;
    uint32_t pcb = 0, tcb = 0, epc = 0;
    if (!psx_peek_word(0x108u, &pcb) || !pcb || !psx_peek_word(pcb, &tcb) || !tcb ||
        !psx_peek_word(tcb + PSX_TCB_EPC, &epc) || !epc)
        return;
    if (cpu->pc != epc || psx_shadow_thread_switch_bail())
        return;
    psx_cyc_batch_flush();
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, cpu->pc, tcb);
}

}  // namespace

namespace psx_irq_internal {

void check_init()
{
    in_exception = 0;
    exception_nest_depth = 0;
    s_changethread_in_handler_switch = 0;
    total_checks = 0;
    post_exception_cooldown_until = 0;
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
    drop_deferred_switch();
    psx_irq_clear_resume_latches();
    g_exception_real_epc = 0;
    g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
    s_fast_maintenance = 0;
    s_snapshot_host_call_depth = 0;
    s_last_outcome = -1;
    s_last_istat_seen = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
}

void check_resync()
{
    post_exception_cooldown_until = 0;
    in_exception = 0;
    exception_nest_depth = 0;
    s_changethread_in_handler_switch = 0;
    drop_deferred_switch();
    g_exception_real_epc = 0;
    g_exc_escape_reason = PSX_EXC_ESCAPE_NONE;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
    psx_irq_clear_resume_latches();
    s_fast_maintenance = 0;
    total_checks = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
}

CheckTiming check_timing_get()
{
    return {post_exception_cooldown_until, s_defer_switch_from, s_defer_switch_target,
            psx_defer_switch_pending ? 1u : 0u};
}

void check_timing_set(const CheckTiming& t)
{
    post_exception_cooldown_until = t.cooldown_until;
    s_defer_switch_from = t.defer_from;
    s_defer_switch_target = t.defer_target;
    psx_defer_switch_pending = t.defer_pending ? 1 : 0;
}

}  // namespace psx_irq_internal

extern "C" {

void psx_check_interrupts(CPUState* cpu)
{
    psx_devices_quiet_forget();
    if (g_psx_guest_time_frozen)
        return;
    psx_cyc_batch_flush();
    // Every check compares, whichever way it leaves: what changed since the
    // one before it.
    if (i_stat != s_last_istat_seen) {
        s_last_istat_seen = i_stat;
        note_event(kEvIstatChange, 0);
    }
    const uint32_t rpc = resume_pc();

    int np_flush = 0;
    if (g_psx_netplay_running) {
        if (rpc)
            s_last_interrupt_check_pc = rpc;
        if (!in_exception && !psx_defer_switch_pending) {
            flush_present();
            np_flush = psx_interrupt_delivery_needed(cpu);
        }
        if (!in_exception &&
            (same_guest_pc(s_last_interrupt_check_pc, 0x8006CD54u) ||
             same_guest_pc(s_last_interrupt_check_pc, 0x800768C8u)) &&
            pending_lines() == 1u) {
            leave_check(np_flush);
            return;
        }
    }
    poll_staged_user_snapshot(cpu);
    ++s_irq_path_entry;

    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    uint32_t lines = pending_lines();

    // Fast paths.
    if (!in_exception && !psx_defer_switch_pending && lines && (!(sr & kSrIec) || !(sr & kSrIm2))) {
        ++s_irq_path_fast_sr;
        if (++s_fast_maintenance % kMaintenancePeriod == 0 || g_psx_savestate_pending)
            maintenance_polls(cpu, rpc);
        leave_check(np_flush);
        return;
    }
    const int idle_on = psx_idle_skip_is_enabled();
    uint32_t sw = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
    if (!in_exception && !lines && !sw && !psx_defer_switch_pending) {
        if (idle_on) {
            s_last_interrupt_check_pc = rpc;
            s_last_interrupt_check_cycle = psx_get_cycle_count();
            psx_idle_note_check(cpu, rpc);
        }
        lines = pending_lines();
        sw = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
        if (!lines && !sw) {
            ++s_irq_path_fast_none;
            if (++s_fast_maintenance % kMaintenancePeriod == 0 || g_psx_savestate_pending)
                maintenance_polls(cpu, rpc);
            leave_check(np_flush);
            return;
        }
    }
    if (in_exception && !(sr & kSrIec)) {
        leave_check(np_flush);
        return;
    }

    // Main paths.
    s_last_interrupt_check_pc = rpc;
    s_last_interrupt_check_cycle = psx_get_cycle_count();
    ++g_ls_suppress_record;
    ++total_checks;
    if (!in_exception && !psx_defer_switch_pending && lines) {
        if (total_checks % kMaintenancePeriod == 0 || g_psx_savestate_pending)
            maintenance_polls(cpu, rpc);
    } else {
        if (total_checks % kMaintenancePeriod == 0)
            debug_poll();
        interrupts_service_scheduled_events();
        if (!pending_lines())
            psx_idle_note_check(cpu, s_last_interrupt_check_pc);
        if (!in_exception) {
            const uint32_t pc = s_last_interrupt_check_pc;
            savestate_poll_at(cpu, pc);
            if (s_hooks.netplay_poll_snap)
                s_hooks.netplay_poll_snap(cpu, pc);
            psx_selfcheck_poll(cpu, pc);
            if (s_hooks.rewind_poll)
                s_hooks.rewind_poll(cpu, pc);
        }
        if (!complete_deferred_switch(cpu)) {
            leave_check(np_flush);
            return;
        }
        if (!in_exception)
            ++psx_irq_internal::dispatch_count;
    }

    ++s_irq_path_eval;
    lines = pending_lines();
    sw = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
    if (!lines && !sw) {
        note_outcome(GATE_NO_PENDING, 0);
        leave_check(np_flush);
        return;
    }
    if (in_exception) {
        const bool may_nest = exception_nest_depth < 2 && !g_rfe_escape_pending &&
                              g_exc_escape_reason == PSX_EXC_ESCAPE_NONE && (sr & kSrIec);
        if (!may_nest) {
            if (exception_nest_depth >= 2)
                ++g_nestgate_depth;
            else if (g_rfe_escape_pending)
                ++g_nestgate_rfepend;
            else if (g_exc_escape_reason != PSX_EXC_ESCAPE_NONE)
                ++g_nestgate_escreason;
            else
                ++g_nestgate_iec;
            ++exception_reentry_blocks;
            note_outcome(GATE_IN_EXCEPTION, 0);
            leave_check(np_flush);
            return;
        }
    }
    if (post_exception_cooldown_until) {
        if (psx_get_cycle_count() < post_exception_cooldown_until) {
            note_outcome(GATE_COOLDOWN, 0);
            leave_check(np_flush);
            return;
        }
        post_exception_cooldown_until = 0;
    }
    if (!(sr & kSrIec)) {
        note_outcome(GATE_SR_IE, 0);
        leave_check(np_flush);
        return;
    }
    sw = cpu->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
    const bool hardware = pending_lines() && (sr & kSrIm2);
    if (!sw && !hardware) {
        note_outcome(GATE_SR_IM2, 0);
        leave_check(np_flush);
        return;
    }
    // The exit has already closed the suppression this check opened.
    deliver(cpu, rpc, np_flush);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t resume)
{
    ++psx_hr_interrupt_at_calls;
    const uint32_t prev = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = prev;
}

int psx_interrupts_checked_at_current_cycle(uint32_t resume)
{
    return s_last_interrupt_check_cycle == psx_get_cycle_count() && same_guest_pc(s_last_interrupt_check_pc, resume);
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t resume)
{
    if (!psx_interrupts_checked_at_current_cycle(resume))
        psx_check_interrupts_at(cpu, resume);
}

int psx_interrupt_delivery_needed(CPUState* cpu)
{
    if (g_psx_guest_time_frozen)
        return 0;
    if (psx_defer_switch_pending) {
        ++s_need_defer;
        return 1;
    }
    if (!pending_lines()) {
        ++s_skip_none;
        return 0;
    }
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if (!(sr & kSrIec) || !(sr & kSrIm2)) {
        ++s_skip_sr;
        return 0;
    }
    if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
        ++s_skip_cooldown;
        return 0;
    }
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_skip_nested;
        return 0;
    }
    ++s_need_irq;
    return 1;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc)
{
    if (pc == 0 || (pc & 3u))
        return;
    s_compiled_interrupt_resume_pc = pc;
    s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches(void)
{
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = kNoCycle;
}

// ---------------------------------------------------------------- escapes

void psx_rfe_mark_escape(CPUState*)
{
    g_rfe_escape_pending = 1;
    if (in_exception && g_exc_escape_reason != PSX_EXC_ESCAPE_LEGACY_SENTINEL)
        g_exc_escape_reason = PSX_EXC_ESCAPE_RFE_RETURN;
}

void psx_rfe_escape_check(CPUState* cpu)
{
    if (!g_rfe_escape_pending)
        return;
    if (!in_exception) {
        g_rfe_escape_pending = 0;
        rfe_outside_window_unwind(cpu);
        return;
    }
    if (cpu->pc == PSX_EXC_SENTINEL || !psx_fiber_same(psx_fiber_current(), g_exception_owner_fiber))
        return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_ESCAPE_LEGACY_SENTINEL)
        g_exc_escape_reason = PSX_EXC_ESCAPE_RFE_RETURN;
    shadow_escape_fixup();
    longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp(void)
{
    note_restore(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    deferred_exception_longjmp(1);
}

void psx_restore_state_escape(void)
{
    if (!in_exception)
        return;
    note_restore(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_exception_longjmp(2);
}

void deferred_exception_longjmp(int code)
{
    if (!in_exception)
        trap_crash("exception escape with no exception handler running");
    shadow_escape_fixup();
    if (g_exception_owner_fiber && !psx_fiber_same(psx_fiber_current(), g_exception_owner_fiber)) {
        // The landing point is on another fiber's stack: hand the escape
        // over. This fiber's stack is left for good.
        g_pending_exception_longjmp = code;
        psx_host_thread_abandon_current();
        psx_fiber_switch(g_exception_owner_fiber);
        trap_crash("exception escape: an abandoned guest thread fiber was resumed");
    }
    longjmp(exception_jmpbuf, code);
}

void psx_exception_take_handed_escape(void)
{
    if (!g_pending_exception_longjmp || !psx_fiber_same(psx_fiber_current(), g_exception_owner_fiber))
        return;
    const int code = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    shadow_escape_fixup();
    longjmp(exception_jmpbuf, code);
}

void psx_irq_check_set_hooks(const PsxIrqCheckHooks* hooks) { s_hooks = hooks ? *hooks : PsxIrqCheckHooks{}; }

void psx_note_changethread_in_handler_switch(void) { s_changethread_in_handler_switch = 1; }
int psx_exception_nest_depth(void) { return exception_nest_depth; }
int psx_deferred_switch_is_pending(void) { return psx_defer_switch_pending; }

// ---------------------------------------------------------------- snapshot guards

void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }
void psx_snapshot_host_call_end(void)
{
    if (s_snapshot_host_call_depth)
        --s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
unsigned psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(unsigned depth) { s_snapshot_host_call_depth = depth; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t resume)
{
    if (psx_mod_function_entry_active() || s_snapshot_host_call_depth)
        return 0;
    const int site = g_cosim_dirty_pump_site;
    if (site == 0)
        return 1;
    if (in_exception || g_call_unit_depth || g_psx_dispatch_depth > 1 + g_psx_guest_call_frames)
        return 0;
    if (resume == 0 || (resume & 3u) || g_dirty_safe_resume_pc == 0 || !same_guest_pc(g_dirty_safe_resume_pc, resume))
        return 0;
    return site == 1 || site == 2 || site == 3 || site == 4 || site == 6;
}

uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }
int psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }

void poll_staged_user_snapshot(CPUState* cpu)
{
    if (!in_exception && g_psx_savestate_pending)
        savestate_poll_at(cpu, resume_pc());
}

// ---------------------------------------------------------------- accessors and diagnostics

int psx_get_in_exception(void) { return in_exception; }
uint32_t psx_last_irq_check_pc(void) { return s_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle(void) { return s_last_interrupt_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }
uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
uint64_t psx_post_exception_cooldown_until(void) { return post_exception_cooldown_until; }

void psx_get_freeze_diag(uint64_t* out_total_checks, uint32_t* out_dispatch_count, int* out_in_exception,
                         uint64_t* out_post_exc_cooldown, uint64_t* out_exc_entries, uint64_t* out_exc_reentry_blocks)
{
    if (out_total_checks)
        *out_total_checks = total_checks;
    if (out_dispatch_count)
        *out_dispatch_count = psx_irq_internal::dispatch_count;
    if (out_in_exception)
        *out_in_exception = in_exception;
    if (out_post_exc_cooldown) {
        const uint64_t now = psx_get_cycle_count();
        *out_post_exc_cooldown = post_exception_cooldown_until > now ? post_exception_cooldown_until - now : 0;
    }
    if (out_exc_entries)
        *out_exc_entries = exception_entries_total;
    if (out_exc_reentry_blocks)
        *out_exc_reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested)
{
    if (need_defer)
        *need_defer = s_need_defer;
    if (need_irq)
        *need_irq = s_need_irq;
    if (skip_none)
        *skip_none = s_skip_none;
    if (skip_sr)
        *skip_sr = s_skip_sr;
    if (skip_cooldown)
        *skip_cooldown = s_skip_cooldown;
    if (skip_nested)
        *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* mid,
                                   uint64_t* eval, uint64_t* irq_deliv)
{
    if (entry)
        *entry = s_irq_path_entry;
    if (fast_sr)
        *fast_sr = s_irq_path_fast_sr;
    if (fast_none)
        *fast_none = s_irq_path_fast_none;
    if (mid)
        *mid = total_checks;
    if (eval)
        *eval = s_irq_path_eval;
    if (irq_deliv)
        *irq_deliv = g_irq_deliver_count;
}

void interrupts_log_last_vblank_irqctx(const char* tag)
{
    const uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING ? g_irqctx_seq : PSX_IRQCTX_RING;
    for (uint64_t i = 0; i < n; ++i) {
        const IrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1 - i) & (PSX_IRQCTX_RING - 1)];
        if (!e.is_vblank)
            continue;
        std::fprintf(stderr,
                     "tarnwheel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.restored,
                     e.same_thread, e.exit_reason, e.exit_pc, e.real_epc, e.v0_exit, e.v0_saved, e.v1_exit,
                     e.v1_saved);
        std::fflush(stderr);
        return;
    }
}

}  // extern "C"
