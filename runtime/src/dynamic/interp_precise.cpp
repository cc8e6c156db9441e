// Precise slices and forced interpretation spans. Translated code checks
// interrupts only between blocks; when one can fall due inside a block the
// block asks here first and, if so, the interpreter runs it word by word,
// takes the interrupt at the exact instruction and stops at the first
// address the trampoline can resume from. A forced span runs a stretch of
// guest code wholly in the interpreter; its calls out go through the
// trampoline and must come back to their return address.
#include "interp_precise.h"

#include <cstdlib>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "interp_chain.h"
#include "interp_internal.h"
#include "machine/dirty_ram.h"
#include "machine/psx_irq.h"
#include "machine/psx_mmio.h"
#include "psx_bios_registry.h"
#include "psx_game_dispatch.h"

extern "C" {

uint64_t g_slice_fired, g_slice_irq_taken;
uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
    g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_exit_pc,
    g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
    g_slice_exit_want;
uint32_t g_dirty_span_lo, g_dirty_span_hi;

}  // extern "C"

namespace {

// Counts loop turns, not words: a turn that only delivers an interrupt uses one as well. A slice
// that runs out leaves with SLICE_EXIT_CAP, the value reason starts from.
constexpr uint32_t kMaxPreciseInsns = 200000;

int s_always;
uint32_t s_margin;
DirtyRamSpanFailure s_span_failure;

// Looks at the first character only, so "1" and "10" switch a setting on while "true", an empty
// value and an unset name leave it off.
bool env_on(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

bool page_dirty(uint32_t pc)
{
    const uint32_t phys = pc & PSX_PHYS_MASK;
    return phys < PSX_RAM_REGION && dirty_ram_is_dirty(phys);
}

// Takes the interrupt with committed as the pc the guest resumes at.
// Returns where execution goes on.
uint32_t deliver(CPUState* cpu, uint32_t committed, bool count_zero_pc)
{
    // Recorded before the check below, since the guest's handler may change the interrupt
    // registers and SR.
    g_slice_last_committed = committed;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
    cpu->pc = committed;
    const int site = g_cosim_dirty_pump_site;
    g_cosim_dirty_pump_site = 7;
    g_dirty_safe_resume_pc = committed;
    interp::g_last_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(cpu);
    // A zero pc after the check names no place to go on at, so the guest resumes at committed.
    if (cpu->pc == 0) {
        cpu->pc = committed;
        if (count_zero_pc)
            ++g_async_rfe_fire_count;
    }
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = site;
    ++g_slice_irq_taken;
    return cpu->pc;
}

void fail_span(uint32_t reason, uint32_t pc, uint32_t start_pc, uint32_t stop_pc, uint32_t ra, uint32_t after,
               uint64_t insns)
{
    s_span_failure = {reason, pc, start_pc, stop_pc, ra, after, insns};
}

// JAL (opcode 3) or JALR (opcode 0, function 9), the two forms a span may leave through;
// 0x0320F809 has opcode 0 and low six bits 9, so it counts.
bool is_call_word(uint32_t w)
{
    const uint32_t op = w >> 26;
    return op == 3 || (op == 0 && (w & 0x3F) == 9);
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void)
{
    g_psx_precise_slice = env_on("PSX_PRECISE_SLICE") ? 1 : 0;
    s_always = env_on("PSX_PRECISE_ALWAYS") ? 1 : 0;
    const char* m = std::getenv("PSX_PRECISE_MARGIN");
    // Unset, empty, unparsable and negative values all give a margin of 0; one too large for 32
    // bits is held at the maximum.
    const long long v = (m && *m) ? std::strtoll(m, nullptr, 10) : 0;
    s_margin = v <= 0 ? 0u : v > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)v;
}

int precise_irq_deliverable(CPUState* cpu)
{
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    // Software interrupts: pending in CAUSE and enabled in SR, bits 8 and 9. They need only the
    // global enable (SR bit 0), whereas a device interrupt also needs SR bit 10. With a device
    // pending and no software bit, SR 0x401 delivers and SR 0x001 does not.
    const uint32_t soft = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    return ((i_stat & i_mask) != 0 || soft != 0) && !psx_get_in_exception() && (sr & 1u) &&
           ((sr & 0x400u) || soft != 0);
}

int precise_pc_dispatchable(uint32_t pc)
{
    // Outside the game's text, or on a page written since, any address will do; in unmodified text
    // only a function entry will.
    if (!psx_game_address_in_text(pc) || page_dirty(pc))
        return 1;
    return psx_game_is_function_entry(pc) ? 1 : 0;
}

// Returns 1 when the interpreter has run the block, with cpu->pc already moved on, and 0 with the
// guest state untouched. Refusing while g_precise_mode is set keeps slices from nesting.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_addr, uint32_t bcyc, int side_effects)
{
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception())
        return 0;
    const uint32_t deadline = cycles_to_next_event();
    // A sum that wraps is held at the maximum: 0xFFFFFFF0 + 0x20 gives 0x10, below bcyc, and would
    // otherwise miss nearly every deadline. A deadline equal to the limit fires.
    const uint32_t limit = bcyc + s_margin < bcyc ? 0xFFFFFFFFu : bcyc + s_margin;
    const int entry = precise_irq_deliverable(cpu);
    const bool fire = s_always || entry || deadline <= limit;
    if (!fire && !side_effects)
        return 0;
    g_slice_entry_deliverable = (uint32_t)entry;
    ++g_slice_fired;
    cpu->pc = block_addr;
    psx_run_precise(cpu, bcyc, fire ? 1 : 0);
    return 1;
}

void psx_run_precise(CPUState* cpu, uint32_t, int)
{
    // Restored at the single exit below, so each way out of the loop must be a break, not a
    // return.
    const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = g_dirty_interp_active = g_exec_phase = 1;
    uint32_t pc = cpu->pc;
    g_slice_last_block = pc;
    g_slice_last_first_pc = pc;
    g_slice_last_first_insn = interp::fetch_word(pc);
    g_slice_exit_pc = pc;
    g_slice_exit_reason = 0;
    g_slice_exit_want = 0;
    g_slice_exit_dirty = page_dirty(pc) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(pc) ? 1 : 0;

    bool irq_taken = false;
    uint32_t reason = SLICE_EXIT_CAP, i = 0;
    for (; i < kMaxPreciseInsns; ++i) {
        // An interrupt already deliverable on entry is taken before the first word runs. A slice
        // takes at most one; after that this test stays false.
        if (!irq_taken && precise_irq_deliverable(cpu)) {
            pc = deliver(cpu, pc, true);
            irq_taken = true;
            if (precise_pc_dispatchable(pc)) {
                reason = SLICE_EXIT_RESUMABLE;
                break;
            }
            continue;
        }
        g_unsupported_seen = 0;
        uint32_t next = 0;
        const int transferred = exec_one(cpu, pc, &next);
        ++g_dirty_ram_insns_run;
        // The word was refused: the slice ends at once at the address after it, without looking
        // for an interrupt or a resumable address.
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            pc = transferred ? cpu->pc : next;
            reason = SLICE_EXIT_REFUSED;
            break;
        }
        // Where the guest goes on once this word is done, hence the address an interrupt taken now
        // must return to.
        uint32_t committed = transferred ? cpu->pc : next;
        bool want = false;
        if (!irq_taken && precise_irq_deliverable(cpu)) {
            committed = deliver(cpu, committed, false);
            irq_taken = want = true;
        }
        pc = cpu->pc = committed;
        if (g_psx_call_bail) {
            g_slice_exit_want = 1;
            reason = SLICE_EXIT_CALL_BAIL;
            break;
        }
        // Running straight onto a function entry does not end the slice; a transfer does, and once
        // the interrupt is taken every later word may.
        want = want || irq_taken || transferred;
        if (want && precise_pc_dispatchable(pc)) {
            g_slice_exit_want = 1;
            reason = SLICE_EXIT_RESUMABLE;
            break;
        }
    }
    cpu->pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = i;
    g_slice_exit_pc = pc;
    g_slice_exit_dispatchable = (uint32_t)precise_pc_dispatchable(pc);
    g_slice_exit_dirty = page_dirty(pc) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(pc) ? 1 : 0;
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
}

int dirty_ram_run_span(CPUState* cpu, uint32_t start_pc, uint32_t stop_pc, uint64_t max_insns)
{
    const uint32_t lo = start_pc & PSX_PHYS_MASK, hi = stop_pc & PSX_PHYS_MASK;
    // A non-zero hi marks a span as active, so spans do not nest. Both ends must share their top
    // three address bits: 0x80010000 (4) and 0xA0010100 (5) are refused.
    if (!cpu || g_dirty_span_hi != 0 || ((start_pc | stop_pc) & 3) || lo >= hi ||
        (start_pc >> 29) != (stop_pc >> 29)) {
        fail_span(SPAN_FAIL_INVALID, start_pc, start_pc, stop_pc, 0, 0, 0);
        return 0;
    }
    const uint64_t first = g_dirty_ram_insns_run;
    g_dirty_span_lo = lo;
    g_dirty_span_hi = hi;
    cpu->pc = start_pc;
    uint32_t reason = 0, ra = 0, after = 0, pc = start_pc;
    for (;;) {
        pc = cpu->pc;
        // Tested first, so arriving at stop_pc succeeds even with a bail pending or the budget
        // spent.
        if (pc == stop_pc)
            break;
        if (pc == 0) {
            reason = SPAN_FAIL_PC_ZERO;
            break;
        }
        if (g_psx_call_bail) {
            reason = SPAN_FAIL_CALL_BAIL;
            break;
        }
        if (dirty_ram_span_forced(pc & PSX_PHYS_MASK)) {
            // Checked between dispatches only, so one dispatch may overshoot the budget. Words
            // interpreted inside calls out count too.
            if (g_dirty_ram_insns_run - first > max_insns) {
                reason = SPAN_FAIL_BUDGET;
                break;
            }
            if (!dirty_ram_dispatch(cpu, pc, stop_pc)) {
                reason = SPAN_FAIL_UNHANDLED;
                break;
            }
            continue;
        }
        // Outside the span, pc is accepted only as the target of a call made in it. A JAL at
        // 0x80010020 links 0x80010028, so the call word sits at ra - 8. The return address may
        // equal stop_pc, which is itself outside the range.
        ra = cpu->gpr[31];
        const uint32_t site = ra - 8;
        const bool from_span = dirty_ram_span_forced(site & PSX_PHYS_MASK) &&
                               (dirty_ram_span_forced(ra & PSX_PHYS_MASK) || ra == stop_pc) &&
                               is_call_word(interp::fetch_word(site));
        if (!from_span) {
            reason = SPAN_FAIL_LEFT;
            break;
        }
        // Cleared so that, after the call, 0 or ra means it returned; any other value is reported
        // as the failure's after.
        cpu->pc = 0;
        psx_dispatch_call(cpu, pc, ra);
        if (g_psx_call_bail) {
            reason = SPAN_FAIL_CALL_BAIL;
            break;
        }
        if (cpu->pc != 0 && cpu->pc != ra) {
            reason = SPAN_FAIL_CALL_RETURN;
            after = cpu->pc;
            break;
        }
        cpu->pc = ra;
    }
    // Reached on success and failure alike; a range left set would make the next span invalid.
    g_dirty_span_lo = g_dirty_span_hi = 0;
    dirty_ram_ld_delay_flush(cpu);
    if (reason == 0)
        return 1;
    fail_span(reason, pc, start_pc, stop_pc, ra, after, g_dirty_ram_insns_run - first);
    return 0;
}

void dirty_ram_span_get(uint32_t* lo_out, uint32_t* hi_out)
{
    if (lo_out)
        *lo_out = g_dirty_span_lo;
    if (hi_out)
        *hi_out = g_dirty_span_hi;
}

// Stores the range unchecked: both ends must be physical addresses, and 0, 0 means no span.
void dirty_ram_span_set(uint32_t lo, uint32_t hi)
{
    g_dirty_span_lo = lo;
    g_dirty_span_hi = hi;
}

// A successful span does not clear the record, so it is meaningful only after dirty_ram_run_span
// returned 0.
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out)
{
    if (out)
        *out = s_span_failure;
}

}  // extern "C"
