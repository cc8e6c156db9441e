// The R3000A load-delay slot: a load's value reaches its register one
// instruction late. The interpreter runs the load completely, then hides the
// result from the next instruction (old value back while it runs) unless
// that instruction writes the register itself.
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "interp_internal.h"
#include "geometry/pgxp.h"
#include "patch_sites.h"
#include "interp_ws_sites.h"
#include "geometry/ws_cull_sites.h"
#include "dispatch/psx_fntrace.h"
#include "machine/psx_mod_state.h"

// Read inline by the fast path of the step (interp_internal.h).
namespace interp {
// Nonzero while a load is pending; the register, values and address below count for nothing
// otherwise, and there is room for one load at a time.
int s_ld_pend_armed;
// Step counter whose value tags each pending load, so that a later call can tell whether it still
// deals with the same one.
uint32_t s_ld_step;
// One-shot mark: exec_one_fetched takes and clears it for the next instruction it runs.
int s_ld_in_delay_slot;
uint32_t s_ld_pend_rt;
uint32_t s_ld_pend_val;
uint32_t s_ld_pend_old;
// Where the instruction that may not yet see the value has to be; at any other pc the load simply
// lands.
uint32_t s_ld_pend_next;
uint32_t s_ld_pend_seq;
uint32_t s_ld_pend_age;
}  // namespace interp

using interp::LD_ARMED;
using interp::LD_HIDING;
using interp::LD_UNRESOLVED;
using interp::s_ld_in_delay_slot;
using interp::s_ld_pend_age;
using interp::s_ld_pend_armed;
using interp::s_ld_pend_next;
using interp::s_ld_pend_old;
using interp::s_ld_pend_rt;
using interp::s_ld_pend_seq;
using interp::s_ld_pend_val;
using interp::s_ld_step;

namespace {

// Set by a restore from a saved state so that the next discard spares the load just restored, then
// cleared there.
int s_ld_pend_from_state;

// Ends the delay with the loaded value in the register. Only a hiding load needs the write, as an
// armed one already has its new value in place.
void ld_delay_land(CPUState* cpu)
{
    psx_pgxp_load_delay_end(s_ld_pend_rt, s_ld_pend_age != LD_HIDING);
    if (s_ld_pend_armed && s_ld_pend_age == LD_HIDING && s_ld_pend_rt != 0)
        cpu->gpr[s_ld_pend_rt] = s_ld_pend_val;
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    cpu->gpr[0] = 0;
}

// Ends the delay without touching the register, for when its present content is the one to stay.
void disarm_keep_register()
{
    psx_pgxp_load_delay_end(s_ld_pend_rt, 1);
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
}

}  // namespace

void interp::ld_delay_note_delay_slot() { s_ld_in_delay_slot = 1; }

void interp::ld_delay_arm_load(uint32_t rt, uint32_t value, uint32_t before, uint32_t step, uint32_t next_pc)
{
    s_ld_pend_armed = 1;
    s_ld_pend_rt = rt;
    s_ld_pend_val = value;
    s_ld_pend_old = before;
    s_ld_pend_seq = step;
    s_ld_pend_next = next_pc;
    s_ld_pend_age = LD_ARMED;
    psx_pgxp_load_delay_arm(rt);
}

uint32_t interp::ld_delay_pending_reg() { return s_ld_pend_rt; }

// A load left unresolved by a delay slot the exact path ran (see
// exec_one_fetched) follows the branch to its successor.
void interp::ld_delay_after_transfer(CPUState* cpu, uint32_t step, uint32_t succ_a, uint32_t succ_b)
{
    if (!s_ld_pend_armed || s_ld_pend_age != LD_UNRESOLVED)
        return;
    // The slot must have been the one step after the branch, with none run since: a branch at step
    // 10 needs a load tagged 11 and the counter still at 11. A pc at neither successor means
    // control went elsewhere, so no instruction is left to hide the value from.
    if (s_ld_pend_seq == step + 1 && s_ld_step == step + 1 && (cpu->pc == succ_a || cpu->pc == succ_b)) {
        s_ld_pend_next = cpu->pc;
        s_ld_pend_age = LD_ARMED;
    } else {
        disarm_keep_register();
    }
}

extern "C" {

int ld_instruction_writes(uint32_t insn, uint32_t reg)
{
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    if (op == 0) {
        const uint32_t f = insn & 63;
        // Multiplies, divides, MTHI/MTLO, JR, SYSCALL and BREAK are absent because they write no
        // general register.
        return rd == reg && (f == 0 || f == 2 || f == 3 || f == 4 || f == 6 || f == 7 || f == 9 || f == 16 ||
                             f == 18 || (f >= 32 && f <= 39) || f == 42 || f == 43);
    }
    if (op == 3)
        return reg == 31;
    // BLTZAL and BGEZAL write the link register whether or not the branch is taken.
    if (op == 1)
        return reg == 31 && (rt == 16 || rt == 17);
    if ((op >= 8 && op <= 15) || (op >= 32 && op <= 38))
        return rt == reg;
    if ((op == 16 || op == 18) && rs == 0)
        return rt == reg;
    if (op == 18 && rs == 2)
        return rt == reg;
    return 0;
}

// Returns an odd cookie when the old value was put back, which dirty_ram_ld_delay_end needs to
// undo it, or 0 when there is nothing to undo. A load tagged 7 gives 15, and 15 >> 1 is 7 again.
uint64_t dirty_ram_ld_delay_begin(CPUState* cpu, uint32_t pc, uint32_t insn)
{
    if (!s_ld_pend_armed)
        return 0;
    const uint32_t op = insn >> 26;
    // LWL and LWR merge into the value still in flight for their own register, so they must see
    // the new one.
    const bool forwarded = (op == 34 || op == 38) && ((insn >> 16) & 31) == s_ld_pend_rt;
    // SYSCALL and BREAK enter the exception handler, which must find the loaded value in the
    // register.
    const bool trap = op == 0 && ((insn & 63) == 12 || (insn & 63) == 13);
    // The register must still hold the loaded value: had something else written it since, hiding
    // and landing would overwrite that newer content.
    if (s_ld_pend_age == LD_ARMED && interp::same_pc(pc, s_ld_pend_next) && cpu->gpr[s_ld_pend_rt] == s_ld_pend_val &&
        !forwarded && !trap) {
        cpu->gpr[s_ld_pend_rt] = s_ld_pend_old;
        psx_pgxp_load_delay_begin(s_ld_pend_rt);
        s_ld_pend_age = LD_HIDING;
        return (uint64_t)s_ld_pend_seq * 2 + 1;
    }
    ld_delay_land(cpu);
    return 0;
}

void dirty_ram_ld_delay_end(CPUState* cpu, uint64_t cookie, uint32_t instruction)
{
    // The instruction may itself have flushed the load or armed another; the tag in the cookie
    // then no longer matches and the register is left alone.
    if (!(cookie & 1) || !s_ld_pend_armed || s_ld_pend_age != LD_HIDING || (cookie >> 1) != s_ld_pend_seq)
        return;
    // After a load of r2, an add into r2 reads the old r2 and its sum stays; any instruction not
    // writing r2 gets the loaded value put back behind it.
    if (ld_instruction_writes(instruction, s_ld_pend_rt))
        disarm_keep_register();
    else
        ld_delay_land(cpu);
}

void dirty_ram_ld_delay_stage(CPUState* cpu, uint32_t rt, uint32_t value, uint32_t successor_pc)
{
    if (rt == 0 || rt >= 32)
        return;
    // The earlier load lands before the register is read below, else a temporarily hidden old
    // value could be taken for the current one.
    if (s_ld_pend_armed)
        ld_delay_land(cpu);
    const int precision = psx_pgxp_load_delay_prepare(rt);
    const uint32_t previous = cpu->gpr[rt];
    cpu->gpr[rt] = value;
    // With an unchanged value there is nothing to hide, unless the PGXP side asks for the delay.
    if (value == previous && !precision)
        return;
    s_ld_pend_armed = 1;
    s_ld_pend_rt = rt;
    s_ld_pend_val = value;
    s_ld_pend_old = previous;
    s_ld_pend_next = successor_pc;
    s_ld_pend_seq = ++s_ld_step;
    s_ld_pend_age = LD_ARMED;
    psx_pgxp_load_delay_arm(rt);
}

void dirty_ram_ld_delay_flush(CPUState* cpu)
{
    if (s_ld_pend_armed)
        ld_delay_land(cpu);
}

void dirty_ram_ld_delay_discard(void)
{
    if (s_ld_pend_from_state) {
        s_ld_pend_from_state = 0;
        return;
    }
    psx_pgxp_load_delay_discard();
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    s_ld_pend_rt = s_ld_pend_val = s_ld_pend_old = s_ld_pend_next = s_ld_pend_seq = 0;
    s_ld_in_delay_slot = 0;
}

void dirty_ram_ld_delay_save(DirtyRamLoadDelay* out)
{
    if (out)
        *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed, s_ld_pend_old, s_ld_pend_next,
                s_ld_pend_seq};
}

void dirty_ram_ld_delay_restore(const DirtyRamLoadDelay* in)
{
    if (!in)
        return;
    // A register number from outside (a saved state) is checked before use.
    const bool valid = in->rt > 0 && in->rt < 32 && in->age <= LD_UNRESOLVED;
    // An invalid record becomes register 0 and unarmed, so the number can index the register
    // array: 32 is refused, 31 accepted.
    s_ld_pend_rt = valid ? in->rt : 0;
    s_ld_pend_val = in->val;
    s_ld_pend_age = valid ? in->age : 0;
    s_ld_pend_armed = valid ? in->armed : 0;
    s_ld_pend_old = in->old;
    s_ld_pend_next = in->next;
    s_ld_pend_seq = in->seq;
    s_ld_in_delay_slot = 0;
}

void dirty_ram_ld_delay_restore_from_state(const DirtyRamLoadDelay* in)
{
    dirty_ram_ld_delay_restore(in);
    psx_pgxp_load_delay_discard();
    // A fresh tag keeps a cookie handed out before the restore from matching the restored load.
    s_ld_pend_seq = ++s_ld_step;
    s_ld_pend_from_state = 1;
}

int dirty_ram_ld_delay_pending(void) { return s_ld_pend_armed; }

// Runs one instruction with the delay around it: the pending load is hidden, the instruction
// executed, that load ended, and only then a load of its own armed. The order matters because both
// use the same single record.
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t fetched, uint32_t* next_out)
{
    psx_interpreted_instruction_check(pc);
    if (__builtin_expect(g_psx_mod_instruction_hooks != 0, 0))
        psx_mod_instruction(cpu, pc, fetched);
    uint32_t word = g_psx_patch_sites_live ? psx_patch_sites_before(cpu, pc, fetched) : fetched;
    WsInterpFix ws_fix;
    ws_fix.kind = 0;
    if (g_psx_ws_sites_live)
        word = psx_ws_interp_before(cpu, pc, word, &ws_fix);
    const uint32_t step = ++s_ld_step;
    const int in_slot = s_ld_in_delay_slot;
    // Cleared before execution, so that an instruction run from within this one does not inherit
    // the mark.
    s_ld_in_delay_slot = 0;

    // Taken before the begin call, which changes the age or disarms the load.
    const bool prior_window = s_ld_pend_armed && s_ld_pend_age == LD_ARMED && interp::same_pc(pc, s_ld_pend_next) &&
                              cpu->gpr[s_ld_pend_rt] == s_ld_pend_val;
    const uint32_t prior_rt = s_ld_pend_rt, prior_old = s_ld_pend_old;
    const uint64_t cookie = dirty_ram_ld_delay_begin(cpu, pc, word);

    const uint32_t insn = word;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const bool is_load = ((op >= 32 && op <= 38) || (op == 18 && (rs == 0 || rs == 2))) && rt != 0;
    // For back-to-back loads of one register the value before both counts: with r2 at 1, loads of
    // 5 and then 9 leave the next instruction seeing 1. LWL/LWR pairs need the saved value, since
    // the first half has landed by now.
    const uint32_t before = is_load ? ((prior_window && rt == prior_rt) ? prior_old : cpu->gpr[rt]) : 0;

    // Possible successors of a branch, for a load in its delay slot.
    uint32_t succ_a = 0xFFFFFFFFu, succ_b = 0xFFFFFFFFu;
    if ((op >= 4 && op <= 7) || (op == 1 && ((rt & 0xF) <= 1))) {
        // The offset counts from the slot: at 0x80010000 an immediate of 0xFFFF gives 0x80010000
        // itself, and not taken gives 0x80010008.
        succ_a = pc + 4 + ((uint32_t)(int32_t)(int16_t)(insn & 0xFFFF) << 2);
        succ_b = pc + 8;
    } else if (op == 2 || op == 3) {
        succ_a = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFFu) << 2);
    } else if (op == 0 && ((insn & 63) == 8 || (insn & 63) == 9)) {
        // Read before execution, as the link write or the slot may change the register.
        succ_a = cpu->gpr[rs];
    }
    const int precision = is_load ? psx_pgxp_load_delay_prepare(rt) : 0;

    const int result = interp::exec_one_fetched_inner(cpu, pc, insn, next_out, fetched);
    if (ws_fix.kind && result == 0)
        psx_ws_interp_after(cpu, &ws_fix);
    dirty_ram_ld_delay_end(cpu, cookie, insn);

    if (is_load) {
        if (cpu->gpr[rt] != before || precision) {
            s_ld_pend_armed = 1;
            s_ld_pend_rt = rt;
            s_ld_pend_val = cpu->gpr[rt];
            s_ld_pend_old = before;
            s_ld_pend_seq = step;
            s_ld_pend_next = pc + 4;
            // In a delay slot pc + 4 need not be what runs next, so the load waits for its branch
            // to supply the address.
            s_ld_pend_age = in_slot ? LD_UNRESOLVED : LD_ARMED;
            psx_pgxp_load_delay_arm(rt);
        }
    } else if (s_ld_pend_armed && s_ld_pend_age == LD_UNRESOLVED) {
        // Here the current instruction is the branch and the load came from its slot, run as the
        // very next step; if the transfer did not go as predicted, the register keeps the loaded
        // value.
        if (result == 1 && s_ld_pend_seq == step + 1 && s_ld_step == step + 1 &&
            (cpu->pc == succ_a || cpu->pc == succ_b)) {
            s_ld_pend_next = cpu->pc;
            s_ld_pend_age = LD_ARMED;
        } else {
            disarm_keep_register();
        }
    }
    return result;
}

}  // extern "C"
