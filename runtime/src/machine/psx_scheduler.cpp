// The scheduler loop and its escapes. Escapes are setjmp/longjmp: no host
// destructor runs on the way out, so no frame between a guest entry and an
// escape may own anything that needs releasing. The landing point resets
// what the abandoned frames would have restored.
#include "psx_scheduler.h"

#include <csetjmp>
#include <cstdio>

#include "cpu_state.h"
#include "diagnostics/diag_stamps.h"
#include "psx_mod_state.h"
#include "psx_bios_registry.h"
#include "psx_clock.h"
#include "psx_crash.h"
#include "psx_irq.h"
#include "psx_shadow_view.h"
#include "psx_threads.h"

extern "C" {

// The request an escape leaves for the loop. Being global, it survives the longjmp that abandons
// the frames which filled it.
psx_sched_escape_t g_sched_escape;
int g_in_scheduler_run;

}  // extern "C"

namespace {

int (*s_null_pc_recovery)(CPUState* cpu, uint32_t* pc);

jmp_buf g_scheduler_jmpbuf;
uint32_t g_sched_return_tcb;
int g_sched_top_level_resume;
// One-shot: set when a resume is armed and used up by the next top-level resume, which then checks
// interrupts before the guest code runs.
int g_sched_restore_edge_check;
// Tells psx_scheduler_run that g_sched_escape was filled before the loop started, so that entry
// must not replace its reason with PSX_RUN_CONTINUE.
int g_sched_resume_armed;
int g_return_to_lobby_req;

struct BailLedgerSlot {
    uint32_t site_ra;
    uint32_t wild_pc;
    uint32_t site_sp;
    uint32_t guest_sp;
    uint64_t count;
    uint32_t first_frame;
    uint8_t used;
};

// Open-addressed table keyed by the pair site_ra and wild_pc. The size must stay a power of two
// that matches the 0x3FF masks in psx_bail_record.
BailLedgerSlot s_bail_ledger[1024];
uint32_t s_bail_unique;
int s_bail_first_latched;

// An escape needs a landing point; without the loop there is none.
void require_loop(const char* what)
{
    if (!g_in_scheduler_run) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "scheduler: %s requested outside the scheduler loop", what);
        trap_crash(msg);
    }
}

// The loop check comes first because a longjmp into a buffer whose setjmp frame has returned is
// undefined. The request is stored before the jump, since the loop learns of it only through the
// global.
[[noreturn]] void escape(psx_run_reason_t reason, uint32_t tcb, uint32_t pc)
{
    require_loop("escape");
    g_sched_escape = {reason, tcb, pc};
    longjmp(g_scheduler_jmpbuf, 1);
}

// The abandoned frames never reach the code that would lower these depths and flags, so they are
// forced to their idle values here. Anything new that a guest frame raises and lowers around a
// call needs a line here too.
void reset_after_escape()
{
    psx_snapshot_host_call_reset();
    const ModFunctionEntryContext none = {};
    mod_runtime_function_entry_context_restore(&none);
    if (g_psx_shadow.scheduler_escape_fixup)
        g_psx_shadow.scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_guest_call_frames = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

}  // namespace

extern "C" {

void psx_scheduler_set_null_pc_recovery(int (*recover)(CPUState* cpu, uint32_t* pc)) { s_null_pc_recovery = recover; }

uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;

// Each round picks a pc, dispatches it and, if the dispatch returns normally, tries the return
// thread, then the null-pc recovery, and otherwise ends as a guest exit. An escape instead lands
// at the setjmp and starts the next round from the new g_sched_escape.
void psx_scheduler_run(CPUState* cpu)
{
    g_in_scheduler_run = 1;
    // Without an armed resume the reason must be reset, or one left by the previous run, such as
    // PSX_RUN_GUEST_EXIT, would end this run at once.
    if (g_sched_resume_armed)
        g_sched_resume_armed = 0;
    else
        g_sched_escape.reason = PSX_RUN_CONTINUE;

    // Locals that live across the landing point are re-read from globals
    // after every jump, so nothing here needs to be volatile.
    if (setjmp(g_scheduler_jmpbuf) != 0)
        reset_after_escape();

    for (;;) {
        const psx_run_reason_t reason = g_sched_escape.reason;
        if (reason == PSX_RUN_GUEST_EXIT || reason == PSX_RUN_RETURN_TO_LOBBY) {
            // The jump buffer dies with this frame, so the flag drops before returning;
            // require_loop then stops any later escape.
            g_in_scheduler_run = 0;
            return;
        }
        if (reason == PSX_RUN_FATAL) {
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        }

        uint32_t run_pc;
        int top_level_resume = 0;
        // Only this case keeps the live registers. The others, a yield or a resume with pc 0
        // included, load the TCB that guest memory names as current. The request's own tcb field
        // is not read here, so whoever yields must make the target current first.
        if (reason == PSX_RUN_RESUME_CURRENT && g_sched_escape.resume_pc != 0) {
            run_pc = g_sched_escape.resume_pc;
            top_level_resume = 1;
        } else {
            const uint32_t tcb = psx_current_tcb_ptr(cpu);
            if (psx_is_valid_tcb(cpu, tcb)) {
                run_pc = psx_restore_context_from_tcb(cpu, tcb);
                if (!psx_is_dispatchable(run_pc)) {
                    char msg[128];
                    std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb,
                                  run_pc);
                    trap_crash(msg);
                }
            } else {
                // With no valid TCB, for instance while the table's base or size still reads zero,
                // there is no context to load and the CPU goes on from its own pc.
                run_pc = cpu->pc;
            }
        }

        cpu->pc = run_pc;
        g_sched_escape.reason = PSX_RUN_CONTINUE;
        if (top_level_resume) {
            psx_irq_arm_compiled_resume_pc(run_pc);
            if (g_sched_restore_edge_check) {
                // Cleared before the call, so that a check which leaves by an escape is not
                // repeated on the next resume.
                g_sched_restore_edge_check = 0;
                psx_check_interrupts_dispatch_entry(cpu, run_pc);
            }
        }

        psx_dispatch(cpu, run_pc);

        // The dispatch came back, so the running thread has nothing more to execute. If A had
        // switched to B, the return TCB is A: it is zeroed so the hand-back happens once, A
        // becomes current, and the next round loads A's saved context.
        const uint32_t ret = g_sched_return_tcb;
        if (psx_is_valid_tcb(cpu, ret) && ret != psx_current_tcb_ptr(cpu)) {
            g_sched_return_tcb = 0;
            psx_set_current_tcb(cpu, ret);
            g_sched_escape = {PSX_RUN_YIELD_TO_TCB, ret, 0};
            continue;
        }
        uint32_t pc = 0;
        // A recovered pc of 0 is refused, because the loop would take such a resume as a request
        // to reload the TCB.
        if (s_null_pc_recovery && s_null_pc_recovery(cpu, &pc) && pc != 0) {
            g_sched_escape = {PSX_RUN_RESUME_CURRENT, 0, pc};
            continue;
        }
        g_sched_escape.reason = PSX_RUN_GUEST_EXIT;
        g_in_scheduler_run = 0;
        return;
    }
}

void psx_scheduler_resume_at(uint32_t resume_pc)
{
    if (!psx_scheduler_arm_resume(resume_pc)) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", resume_pc);
        trap_crash(msg);
    }
    require_loop("resume");
    // The running loop picks the request up straight after the jump. Left set, the flag would
    // carry over and make the next psx_scheduler_run skip its reset of the reason.
    g_sched_resume_armed = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

// Returns 0 with nothing changed when the pc cannot be dispatched. It does not jump, so it can
// also be called before the loop starts; the request then waits for psx_scheduler_run.
int psx_scheduler_arm_resume(uint32_t resume_pc)
{
    if (!psx_is_dispatchable(resume_pc))
        return 0;
    g_sched_escape = {PSX_RUN_RESUME_CURRENT, 0, resume_pc};
    g_sched_top_level_resume = 1;
    g_sched_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(resume_pc);
    g_sched_resume_armed = 1;
    return 1;
}

void psx_scheduler_rfe_resume(CPUState*, uint32_t resume_pc, uint32_t)
{
    escape(PSX_RUN_RESUME_CURRENT, 0, resume_pc);
}

void psx_scheduler_yield_to_tcb(uint32_t target_tcb) { escape(PSX_RUN_YIELD_TO_TCB, target_tcb, 0); }

void psx_scheduler_fatal_escape(void) { escape(PSX_RUN_FATAL, 0, 0); }

int psx_scheduler_can_resume_at(uint32_t resume_pc)
{
    return g_in_scheduler_run && psx_hle_scheduler_enabled() && psx_is_dispatchable(resume_pc);
}

int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

void psx_request_return_to_lobby(void)
{
    // Set before the escape, which does not return. Outside the loop the flag is the whole effect,
    // left for psx_return_to_lobby_requested to report.
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run)
        escape(PSX_RUN_RETURN_TO_LOBBY, 0, 0);
}

int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

uint32_t psx_scheduler_return_tcb(void) { return g_sched_return_tcb; }
void psx_scheduler_set_return_tcb(uint32_t tcb) { g_sched_return_tcb = tcb; }

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp)
{
    const uint32_t frame = (uint32_t)s_frame_count;
    // The very first bail is kept apart from the ledger, so later ones cannot displace its
    // details.
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site_ra;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = (uint32_t)psx_get_in_exception();
    }
    const uint32_t h = site_ra * 0x9E3779B1u ^ wild_pc * 0x9E37u;
    // The low ten bits pick the home slot: site_ra 0x80010010 with wild_pc 0 gives 0x310, so slots
    // 0x310 to 0x31F are probed. The mask in the loop wraps a probe past 0x3FF round to slot 0.
    const uint32_t home = h & 0x3FFu;
    for (uint32_t i = 0; i < 16; ++i) {
        BailLedgerSlot& s = s_bail_ledger[(home + i) & 0x3FFu];
        if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
            ++s.count;
            return;
        }
        // Slots are never freed, so the first empty one proves that the pair is not stored further
        // along.
        if (!s.used) {
            s = {site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
            ++s_bail_unique;
            return;
        }
    }
    // All sixteen probed slots belong to other pairs: the hit is added to the home slot's count
    // and s_bail_unique stays as it is.
    ++s_bail_ledger[home].count;
}

// Reports the slot with the highest count, the lowest index winning a tie. Each output pointer may
// be null, and an empty ledger yields zeros.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique)
{
    const BailLedgerSlot* best = nullptr;
    for (const BailLedgerSlot& s : s_bail_ledger)
        if (s.used && (!best || s.count > best->count))
            best = &s;
    if (site_ra)
        *site_ra = best ? best->site_ra : 0;
    if (wild_pc)
        *wild_pc = best ? best->wild_pc : 0;
    if (site_sp)
        *site_sp = best ? best->site_sp : 0;
    if (guest_sp)
        *guest_sp = best ? best->guest_sp : 0;
    if (count)
        *count = best ? best->count : 0;
    if (unique)
        *unique = s_bail_unique;
}

void trap_crash(const char* msg)
{
    // The message goes to disk before the halt, as nothing runs after it. If the file cannot be
    // opened, the halt still gets the message.
    if (FILE* f = std::fopen("psx_crash.txt", "we")) {
        std::fprintf(f, "%s\n", msg);
        std::fclose(f);
    }
    psx_fatal_halt(msg);
}

}  // extern "C"
