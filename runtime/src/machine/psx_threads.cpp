// Guest threads. The traps serve ChangeThread and the critical sections
// natively; this unit keeps the BIOS's TCBs as its own exception handler
// would and carries out the thread change: under the high-level scheduler
// by an escape to the scheduler loop, under the legacy thread scheduler by
// a switch between host fibers, one per guest thread. All guest memory is
// reached through the CPU's bus callbacks.
#include "psx_threads.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cpu_state.h"
#include "data_shards.h"
#include "diagnostics/diag_stamps.h"
#include "host_platform.h"
#include "diagnostics/parity_trace.h"
#include "host/host_number_word.h"
#include "psx_bios_registry.h"
#include "psx_irq.h"
#include "psx_scheduler.h"
#include "psx_shadow_view.h"

extern "C" {
// The last 256 context saves and restores; the low eight bits of the sequence number choose the
// entry to overwrite.
ThreadCtxRingEntry g_thread_ctx_ring[256];
uint64_t g_thread_ctx_ring_seq;
}

namespace {

int s_hle_sched_default = 1;
// Below zero means undecided: psx_hle_scheduler_enabled settles it on first use and keeps the
// answer.
int s_mode = -1;

HostThreadFiber s_host_threads[PSX_HOST_THREAD_SLOTS];
psx_fiber_t s_main_fiber;


// Shifts the interrupt-enable and mode pairs as exception entry does, and sr_pop shifts them back
// as a return from exception does: 0x401 is pushed to 0x404, which pops to 0x401. The pop leaves
// bits 4 and 5 alone.
inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }
// Stops at the maximum instead of wrapping, so a counter that has counted anything never reads
// zero again.
inline void bump(uint32_t& c)
{
    if (c != 0xFFFFFFFFu)
        ++c;
}
inline uint32_t rd(CPUState* cpu, uint32_t addr) { return cpu->read_word(addr); }
inline void wr(CPUState* cpu, uint32_t addr, uint32_t v) { cpu->write_word(addr, v); }

// op is 0 for a save and 1 for a restore. Restores log after loading, so the registers in the
// entry are those of the incoming thread.
void log_ctx(CPUState* cpu, uint8_t op, uint32_t tcb, uint32_t resume_pc)
{
    ThreadCtxRingEntry& e = g_thread_ctx_ring[g_thread_ctx_ring_seq & 0xFFu];
    e = ThreadCtxRingEntry{};
    e.seq = (uint32_t)g_thread_ctx_ring_seq;
    e.frame = (uint32_t)s_frame_count;
    e.op = op;
    e.tcb = tcb;
    e.resume_pc = resume_pc;
    e.gpr_29 = cpu->gpr[29];
    e.gpr_31 = cpu->gpr[31];
    e.cop0_sr = cpu->cop0[PSX_COP0_SR];
    e.cop0_epc = cpu->cop0[PSX_COP0_EPC];
    ++g_thread_ctx_ring_seq;
}

// A free TCB counts too: a thread that has just released its own TCB still has its context written
// as it leaves.
inline bool saved_state(uint32_t state) { return state == PSX_TCB_STATE_IN_USE || state == PSX_TCB_STATE_FREE; }

// Drops every slot's hold on a fiber, then deletes it (never the running one).
void forget_fiber(psx_fiber_t f)
{
    if (!f || f == psx_fiber_current())
        return;
    // Every reference goes before the fiber is destroyed. A slot may hold it as its own fiber, and
    // other slots may hold it as the one to return to, so both fields are tested in each slot.
    for (HostThreadFiber& s : s_host_threads) {
        if (s.fiber == f) {
            s.fiber = nullptr;
            s.closed = 1;
        }
        if (s.return_fiber == f)
            s.return_fiber = nullptr;
    }
    psx_fiber_destroy(f);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- TCB access

uint32_t psx_current_tcb_ptr(CPUState* cpu)
{
    if (!cpu || !cpu->read_word)
        return 0;
    // The word at 0x108 points to the process control block, whose first word is the current TCB.
    // A null block gives 0, which callers treat as no thread.
    const uint32_t pcb = rd(cpu, 0x108);
    return pcb ? rd(cpu, pcb) : 0;
}

uint32_t psx_sched_current_tcb(CPUState* cpu) { return psx_current_tcb_ptr(cpu); }

void psx_set_current_tcb(CPUState* cpu, uint32_t tcb)
{
    if (!cpu || !cpu->read_word || !cpu->write_word)
        return;
    const uint32_t pcb = rd(cpu, 0x108);
    if (pcb)
        wr(cpu, pcb, tcb);
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) { psx_set_current_tcb(cpu, tcb); }

int psx_is_valid_tcb(CPUState* cpu, uint32_t tcb)
{
    if (!cpu || !cpu->read_word)
        return 0;
    const uint32_t base = rd(cpu, 0x110);
    const uint32_t size = rd(cpu, 0x114);
    if (!base || !size)
        return 0;
    // The subtraction is unsigned, so an address below the table wraps to a huge offset and fails
    // the size test: base 0xA000E000 and tcb 0xA000DFFC give 0xFFFFFFFC. The remainder test then
    // refuses pointers into the middle of an entry.
    const uint32_t off = tcb - base;
    return off < size && off % PSX_TCB_SIZE == 0;
}

uint32_t psx_tcb_state(CPUState* cpu, uint32_t tcb)
{
    return psx_is_valid_tcb(cpu, tcb) ? rd(cpu, tcb + PSX_TCB_STATUS) : 0;
}

void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc)
{
    // Checked before the first write, so a bad pc never reaches the TCB.
    psx_assert_no_sentinel_pc("save_context_to_tcb", tcb, resume_pc);
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26)
            wr(cpu, tcb + PSX_TCB_REGS + 4 * i, cpu->gpr[i]);
    wr(cpu, tcb + PSX_TCB_EPC, resume_pc);
    wr(cpu, tcb + PSX_TCB_HI, cpu->hi);
    wr(cpu, tcb + PSX_TCB_LO, cpu->lo);
    // Stored in pushed form, as the BIOS handler would find it. psx_restore_context_from_tcb pops
    // it, so a save followed by a restore gives back the live value.
    wr(cpu, tcb + PSX_TCB_SR, sr_push(cpu->cop0[PSX_COP0_SR]));
    wr(cpu, tcb + PSX_TCB_CAUSE, cpu->cop0[PSX_COP0_CAUSE]);
    log_ctx(cpu, 0, tcb, resume_pc);
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc)
{
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

// Loads the registers and returns the resume pc without setting cpu->pc; dispatching it is left to
// the caller. The TCB must have been validated already.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb)
{
    for (uint32_t i = 1; i < 32; ++i)
        if (i != 26)
            cpu->gpr[i] = rd(cpu, tcb + PSX_TCB_REGS + 4 * i);
    cpu->hi = rd(cpu, tcb + PSX_TCB_HI);
    cpu->lo = rd(cpu, tcb + PSX_TCB_LO);
    cpu->cop0[PSX_COP0_SR] = sr_pop(rd(cpu, tcb + PSX_TCB_SR));
    cpu->cop0[PSX_COP0_CAUSE] = rd(cpu, tcb + PSX_TCB_CAUSE);
    // The loaded CAUSE dates from the time of the save, so the refresh has to follow that load or
    // it would be overwritten.
    psx_irq_refresh_cause_ip2();
    const uint32_t resume = rd(cpu, tcb + PSX_TCB_EPC);
    cpu->gpr[26] = resume;
    psx_assert_no_sentinel_pc("restore_context_from_tcb", tcb, resume);
    log_ctx(cpu, 1, tcb, resume);
    return resume;
}

// Writes the current TCB as the BIOS handler would leave it for a critical-section system call;
// the live registers stay unchanged. Without a valid current TCB it does nothing.
void psx_save_critical_context(CPUState* cpu, uint32_t resume_pc, int func)
{
    if (!cpu || !cpu->read_word || !cpu->write_word)
        return;
    const uint32_t tcb = psx_current_tcb_ptr(cpu);
    if (!tcb || !psx_is_valid_tcb(cpu, tcb))
        return;
    const uint32_t entry_sr = cpu->cop0[PSX_COP0_SR];
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
    const uint32_t saved = rd(cpu, tcb + PSX_TCB_SR);
    // The saved SR is in pushed form, so bit 2 becomes the interrupt enable after the pop. With a
    // live SR of 0x401, function 1 turns the saved 0x404 into 0 and stores 1 as the call's result,
    // since interrupts were on. Function 2 turns a saved 0 into 0x404, which pops to 0x401.
    if (func == 1) {
        wr(cpu, tcb + PSX_TCB_SR, saved & ~0x404u);
        wr(cpu, tcb + PSX_TCB_REGS + 4 * 2, (entry_sr & 0x401u) == 0x401u ? 1u : 0u);
    } else if (func == 2) {
        wr(cpu, tcb + PSX_TCB_SR, saved | 0x404u);
    }
    // Clears the branch-delay bit and the exception code, then sets code 8, system call (8 << 2 is
    // 0x20).
    wr(cpu, tcb + PSX_TCB_CAUSE, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
}

// ---------------------------------------------------------------- thread changes

int psx_change_thread(CPUState* cpu, uint32_t target)
{
    return psx_hle_scheduler_enabled() ? psx_request_thread_switch(cpu, target) : psx_change_thread_fiber(cpu, target);
}

// Returns 0 when the switch is refused, 1 when the target already runs and -1 when a shadow run
// forbids it. A real switch does not return: it leaves by an escape, so all TCB and current-thread
// updates must come before the last call.
int psx_request_thread_switch(CPUState* cpu, uint32_t target)
{
    const uint32_t cur = psx_current_tcb_ptr(cpu);
    if (!psx_is_valid_tcb(cpu, cur) || !psx_is_valid_tcb(cpu, target))
        return 0;
    if (target == cur)
        return 1;
    if (rd(cpu, target + PSX_TCB_STATUS) != PSX_TCB_STATE_IN_USE)
        return 0;
    if (psx_shadow_thread_switch_bail())
        return -1;
    // The outgoing thread goes on as if its ChangeThread call had returned,
    // with the call's result: 1, switched.
    if (saved_state(rd(cpu, cur + PSX_TCB_STATUS))) {
        // The result is placed in register 2 only while the context is written; the live value is
        // then put back.
        const uint32_t v0 = cpu->gpr[2];
        cpu->gpr[2] = 1;
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        cpu->gpr[2] = v0;
    }
    // The loop loads whichever TCB is current, so this has to be set before the escape. The
    // outgoing thread becomes the one to go back to if the target's code returns.
    psx_set_current_tcb(cpu, target);
    psx_scheduler_set_return_tcb(cur);
    if (parity_trace_is_armed())
        parity_trace_record(PARITY_KIND_YIELD, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, traps_parity_rw, cpu);
    psx_scheduler_yield_to_tcb(target);
}

// Here the calling frame stays alive on its own host stack. After a switch, the 1 is returned only
// once some other fiber switches back to this one.
int psx_change_thread_fiber(CPUState* cpu, uint32_t target)
{
    ds_note_thread_switch();
    const uint32_t cur = psx_current_tcb_ptr(cpu);
    if (!psx_is_valid_tcb(cpu, cur) || !psx_is_valid_tcb(cpu, target))
        return 0;
    if (target == cur) {
        cpu->pc = 0;
        return 1;
    }
    if (psx_shadow_thread_switch_bail())
        return -1;
    HostThreadFiber* cur_slot = psx_bind_current_host_thread(cpu, cur);
    const uint32_t state = rd(cpu, cur + PSX_TCB_STATUS);
    if (saved_state(state)) {
        const uint32_t v0 = cpu->gpr[2];
        cpu->gpr[2] = 1;  // ChangeThread's result when this thread resumes
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        cpu->gpr[2] = v0;
    }
    // Sampled before the switch, since the guest may change the TCB's state while this thread is
    // away.
    const bool keep = state == PSX_TCB_STATE_IN_USE;
    // A thread that freed its own TCB is not to be continued: with the slot closed, a later switch
    // to that TCB gets a new fiber.
    if (state == PSX_TCB_STATE_FREE)
        cur_slot->closed = 1;
    HostThreadFiber* tgt = psx_get_or_create_host_thread(cpu, target);
    if (!tgt)
        return 0;
    tgt->return_fiber = cur_slot->fiber;
    tgt->return_tcb = cur;
    // The CPU must hold the target's context before its fiber runs. The return fiber and TCB were
    // recorded just above, so the target can hand control back when its code ends.
    psx_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    cur_slot->context_saved = saved_state(state);

    psx_fiber_switch(tgt->fiber);

    // Back on this thread's fiber.
    cur_slot->context_saved = 0;
    // The registers may be those of the thread that ran last, so this thread reloads its own from
    // its TCB, which also brings in the result 1 stored there.
    if (keep && psx_is_valid_tcb(cpu, cur)) {
        psx_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    psx_exception_take_handed_escape();
    cpu->pc = 0;
    return 1;
}

// Changes only TCBs and the current-thread pointer; no fiber is switched and no escape is made
// here. It needs the high-level scheduler and exactly one level of exception nesting, and
// otherwise returns 0 and counts the refusal.
int psx_change_thread_in_handler(CPUState* cpu, uint32_t target)
{
    const uint32_t cur = psx_current_tcb_ptr(cpu);
    if (target == cur) {
        bump(g_psx_ct_in_handler.same_thread);
        return 0;
    }
    if (!psx_is_valid_tcb(cpu, cur) || !psx_is_valid_tcb(cpu, target) || !psx_hle_scheduler_enabled() ||
        psx_exception_nest_depth() != 1) {
        bump(g_psx_ct_in_handler.not_taken);
        return 0;
    }
    if (psx_shadow_thread_switch_bail())
        return -1;
    if (g_psx_ct_in_handler.switches == 0) {
        g_psx_ct_in_handler.first_epc = cpu->cop0[PSX_COP0_EPC];
        g_psx_ct_in_handler.first_target = target;
        g_psx_ct_in_handler.first_frame = (uint32_t)s_frame_count;
    }
    bump(g_psx_ct_in_handler.switches);
    // The thread resumes after the system call, seeing ChangeThread's 1.
    psx_save_context_to_tcb(cpu, cur, cpu->pc + 4);
    // The save copied the live CAUSE and register 2, so the system-call code and the result 1 are
    // written over them in the TCB; the live registers stay as they are.
    wr(cpu, cur + PSX_TCB_CAUSE, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
    wr(cpu, cur + PSX_TCB_REGS + 4 * 2, 1);
    psx_set_current_tcb(cpu, target);
    psx_note_changethread_in_handler_switch();
    return 1;
}

int psx_hle_scheduler_enabled(void)
{
    if (s_mode < 0) {
        const char* v = std::getenv("PSX_HLE_SCHEDULER");
        // Only the first character counts: "0" turns the scheduler off, and any other non-empty
        // word turns it on, "no" included. An unset or empty variable leaves the default.
        s_mode = (v && *v) ? (v[0] != '0') : s_hle_sched_default;
    }
    return s_mode;
}

void psx_hle_scheduler_set_default(int on)
{
    s_hle_sched_default = on ? 1 : 0;
    // Forces a fresh decision at the next query, where the environment variable still outranks the
    // new default.
    s_mode = -1;
}

uint32_t traps_parity_rw(void* ctx, uint32_t addr)
{
    CPUState* cpu = static_cast<CPUState*>(ctx);
    return cpu && cpu->read_word ? cpu->read_word(addr) : 0;
}

// ---------------------------------------------------------------- host fibers

psx_fiber_t psx_fiber_convert_thread(void) { return host_fiber_convert_thread(); }
psx_fiber_t psx_fiber_current(void) { return host_fiber_current(); }

psx_fiber_t psx_fiber_create(size_t stack_size, psx_fiber_entry entry, void* arg)
{
    return host_fiber_create(stack_size, entry, arg);
}

void psx_fiber_switch(psx_fiber_t target)
{
    if (!host_fiber_switch(target))
        trap_crash("psx_fiber_switch failed: the target fiber is running or has ended");
}

void psx_fiber_destroy(psx_fiber_t fiber)
{
    if (fiber)
        host_fiber_delete(fiber);
}

// Null stands for the main fiber on either side, so a null handle and s_main_fiber compare equal.
int psx_fiber_same(psx_fiber_t a, psx_fiber_t b)
{
    if (!a)
        a = s_main_fiber;
    if (!b)
        b = s_main_fiber;
    return a == b;
}

size_t psx_fiber_stack_bytes(void)
{
    // Worked out once, so later changes to the variable have no effect. A small number is raised
    // to the floor: 100 gives 256 KiB, that is 262144 bytes.
    static size_t bytes;
    if (!bytes) {
        // Each guest thread maps a stack this size. 64 MiB is eight times
        // a main thread's; past it a typing slip asks for terabytes and the
        // first thread's fiber cannot be made.
        const int64_t kMaxKb = 65536;
        int64_t kb = 1024;
        const char* v = std::getenv("PSX_FIBER_STACK_KB");
        std::string why;
        if (v && *v && !host_number_word("PSX_FIBER_STACK_KB", v, 0, kMaxKb, &kb, why)) {
            std::fprintf(stderr, "tarnwheel: %s; keeping 1024\n", why.c_str());
            kb = 1024;
        }
        if (kb < 256)
            kb = 256;
        bytes = (size_t)kb * 1024u;
    }
    return bytes;
}

psx_fiber_t psx_current_host_fiber(void)
{
    // The host thread has to become a fiber before it can switch to another, so the first call
    // converts it and remembers the result as the main fiber.
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber)
            trap_crash("psx_fiber_convert_thread failed");
    }
    return psx_fiber_current();
}

HostThreadFiber* psx_find_host_thread(uint32_t tcb)
{
    for (HostThreadFiber& s : s_host_threads)
        if (s.used && s.tcb == tcb)
            return &s;
    return nullptr;
}

HostThreadFiber* psx_alloc_host_thread(void)
{
    for (HostThreadFiber& s : s_host_threads)
        if (!s.used) {
            s = HostThreadFiber{};
            s.used = 1;
            return &s;
        }
    trap_crash("BIOS thread fiber table full");
}

// Ties the fiber now running to the TCB and reopens its slot. The return fiber and TCB are left
// untouched, so a thread bound again still knows where to go when it ends.
HostThreadFiber* psx_bind_current_host_thread(CPUState* cpu, uint32_t tcb)
{
    const psx_fiber_t fiber = psx_current_host_fiber();
    HostThreadFiber* slot = psx_find_host_thread(tcb);
    if (!slot)
        slot = psx_alloc_host_thread();
    slot->tcb = tcb;
    slot->fiber = fiber;
    slot->cpu = cpu;
    slot->used = 1;
    // The main fiber is not owned, which keeps psx_host_threads_reset from trying to delete it.
    slot->owned = fiber != s_main_fiber;
    slot->closed = 0;
    slot->context_saved = 0;
    return slot;
}

HostThreadFiber* psx_get_or_create_host_thread(CPUState* cpu, uint32_t tcb)
{
    HostThreadFiber* slot = psx_find_host_thread(tcb);
    if (rd(cpu, tcb + PSX_TCB_STATUS) != PSX_TCB_STATE_IN_USE)
        return nullptr;
    // An open fiber is reused, so the thread goes on from its suspended host frames. A closed one
    // must not be re-entered: it is dropped and a new fiber starts from the TCB's saved context.
    if (slot && slot->fiber && !slot->closed)
        return slot;
    if (slot && slot->owned && slot->fiber)
        forget_fiber(slot->fiber);
    if (!slot)
        slot = psx_alloc_host_thread();
    slot->tcb = tcb;
    slot->cpu = cpu;
    slot->return_fiber = nullptr;
    slot->return_tcb = 0;
    slot->owned = 1;
    slot->closed = 0;
    slot->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, slot);
    if (!slot->fiber)
        trap_crash("psx_fiber_create failed for BIOS thread");
    return slot;
}

// First code on a new thread fiber. When the dispatch returns, the guest thread has ended: the
// slot is closed, the return thread's context is loaded and control goes to its fiber. Falling off
// the end is no option, hence the trap when there is nowhere to go.
void psx_thread_fiber_entry(void* arg)
{
    HostThreadFiber* slot = static_cast<HostThreadFiber*>(arg);
    CPUState* cpu = slot->cpu;
    psx_set_current_tcb(cpu, slot->tcb);
    const uint32_t pc = psx_restore_context_from_tcb(cpu, slot->tcb);
    psx_assert_no_sentinel_pc("thread_fiber_entry dispatch", slot->tcb, pc);
    if (pc)
        psx_dispatch(cpu, pc);
    slot->closed = 1;
    if (slot->return_fiber) {
        if (psx_is_valid_tcb(cpu, slot->return_tcb)) {
            psx_set_current_tcb(cpu, slot->return_tcb);
            psx_restore_context_from_tcb(cpu, slot->return_tcb);
        }
        slot->context_saved = 1;
        psx_fiber_switch(slot->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

// Only marks the slot closed, because a running fiber cannot delete its own stack. The next
// request for this thread then replaces the fiber.
void psx_host_thread_abandon_current(void)
{
    const psx_fiber_t cur = psx_fiber_current();
    for (HostThreadFiber& s : s_host_threads)
        if (s.used && s.fiber && psx_fiber_same(s.fiber, cur))
            s.closed = 1;
}

void psx_host_threads_reset(void)
{
    // Two passes, since forget_fiber searches the slots for references and needs the handles of
    // fibers still to be deleted. It skips the running fiber, whose slot is nevertheless cleared
    // by the second pass.
    for (HostThreadFiber& s : s_host_threads)
        if (s.used && s.owned && s.fiber)
            forget_fiber(s.fiber);
    for (HostThreadFiber& s : s_host_threads)
        s = HostThreadFiber{};
}

const HostThreadFiber* psx_host_thread_slot(int index)
{
    return index >= 0 && index < PSX_HOST_THREAD_SLOTS ? &s_host_threads[index] : nullptr;
}

void psx_assert_no_sentinel_pc(const char* where, uint32_t tcb, uint32_t pc)
{
    // Called on both save and restore, so the sentinel is caught whether this code or the guest
    // put it into the TCB.
    if (pc != PSX_EXC_SENTINEL)
        return;
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", pc, tcb,
                  where ? where : "?");
    trap_crash(msg);
}

}  // extern "C"
