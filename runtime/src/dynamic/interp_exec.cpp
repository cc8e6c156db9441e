// One R3000A instruction on the shared CPU state. Branches run their delay
// slot inside the same call. Exceptions the hardware raises from an
// instruction (address errors, overflow, reserved instruction, coprocessor
// unusable) are delivered to the guest vector.
#include <cstring>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/ws_backdrop_preload.h"
#include "interp_internal.h"
#include "machine/psx_clock.h"
#include "machine/psx_cpu_timing.h"
#include "machine/psx_cycle_scale.h"
#include "dispatch/psx_fntrace.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq.h"
#include "machine/psx_load_inline.h"
#include "machine/psx_mem_timing.h"
#include "machine/psx_mod_state.h"
#include "machine/psx_traps.h"
#include "diagnostics/diag_stamps.h"
#include "ls_shadow.h"

extern "C" {
int g_unsupported_seen;
uint32_t g_unsupported_pc;
uint32_t g_unsupported_insn;
const char* g_unsupported_reason;
uint64_t g_dirty_ram_aborts;
uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];
}

// Set when an instruction raised a guest exception (read by the branch
// that ran it in its delay slot).
static int g_interp_exception_raised;

namespace {

enum : uint32_t { ROLE_RS = 1, ROLE_RT = 2, ROLE_RD = 4, ROLE_R31 = 8 };

constexpr uint8_t make_op_roles(int op)
{
    if (op == 1 || op == 6 || op == 7 || (op >= 32 && op <= 38))
        return ROLE_RS;
    if (op == 3)
        return ROLE_R31;
    if (op == 4 || op == 5 || (op >= 8 && op <= 14) || (op >= 40 && op <= 43) || op == 46)
        return ROLE_RS | ROLE_RT;
    if (op == 15)
        return ROLE_RT;
    return 0;
}

constexpr uint8_t make_special_roles(int f)
{
    if (f == 0 || f == 2 || f == 3)
        return ROLE_RT | ROLE_RD;
    if (f == 4 || f == 6 || f == 7 || (f >= 32 && f <= 39) || f == 42 || f == 43)
        return ROLE_RS | ROLE_RT | ROLE_RD;
    if (f == 8 || f == 9)
        return ROLE_RS | ROLE_RD;
    if (f == 16 || f == 18)
        return ROLE_RD;
    if (f == 17 || f == 19 || (f >= 24 && f <= 27))
        return f >= 24 ? ROLE_RS | ROLE_RT : ROLE_RS;
    return 0;
}

struct RoleTables {
    uint8_t op[64];
    uint8_t special[64];
    constexpr RoleTables() : op(), special()
    {
        for (int i = 0; i < 64; ++i) {
            op[i] = make_op_roles(i);
            special[i] = make_special_roles(i);
        }
    }
};
constexpr RoleTables k_roles;

int s_in_delay_slot;

inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(uint16_t)v; }

inline uint32_t reg_mask(uint32_t insn)
{
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint32_t roles = op == 0 ? k_roles.special[insn & 63] : k_roles.op[op];
    if (op == 1 && (rt == 16 || rt == 17))
        roles |= ROLE_R31;
    uint32_t m = 0;
    if (roles & ROLE_RS)
        m |= 1u << rs;
    if (roles & ROLE_RT)
        m |= 1u << rt;
    if (roles & ROLE_RD)
        m |= 1u << rd;
    if (roles & ROLE_R31)
        m |= 1u << 31;
    return m;
}

inline void interp_cyc_step(CPUState* cpu, uint32_t mask)
{
    uint8_t& credit = cpu->read_absorb[cpu->read_absorb_which];
    if (credit) {
        --credit;
    } else if (!g_ls_replay_active) {
        if (g_psx_gcs_recip_q16 == 0x10000u) {
            if (!g_event_step_conservative && g_psx_cycle_fast_limit && psx_cycle_count + 1 <= g_psx_cycle_fast_limit)
                ++psx_cycle_count;
            else if (!g_event_step_conservative && !g_psx_cyc_batch && !psx_in_device_service &&
                     psx_cycle_count + 1 < psx_next_service_cycle)
                ++psx_cycle_count;  // the clock's own fast path, without the call
            else
                psx_advance_cycles(1);
        } else {
            psx_cpu_charge(1);
        }
    }
    psx_cyc_deps(cpu, mask);
    psx_cyc_lds(cpu);
}

int abort_unsupported(uint32_t pc, uint32_t word, const char* reason)
{
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

// Guest exception: EPC is the faulting instruction, or the branch before
// it with Cause.BD set when it sits in a delay slot.
int interp_exception(CPUState* cpu, uint32_t code, uint32_t badvaddr, uint32_t epc)
{
    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
    if (code == 4 || code == 5)
        cpu->cop0[8] = badvaddr;
    cause = (cause & 0x7FFFFF83u) | (code << 2);
    if (s_in_delay_slot) {
        cause |= 0x80000000u;
        epc -= 4;
    }
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    cpu->cop0[PSX_COP0_EPC] = epc;
    cpu->pc = (sr & 0x400000u) ? 0xBFC00180u : 0x80000080u;
    g_interp_exception_raised = 1;
    return 1;
}

int cop_unusable(CPUState* cpu, uint32_t cop, uint32_t pc)
{
    interp_exception(cpu, 11, 0, pc);
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~0x30000000u) | ((cop & 3) << 28);
    return 1;
}

inline void set_reg(CPUState* cpu, uint32_t r, uint32_t v)
{
    cpu->gpr[r] = v;
    cpu->gpr[0] = 0;
}

bool is_control_transfer(uint32_t w)
{
    const uint32_t op = w >> 26;
    return (op >= 1 && op <= 7) || (op == 0 && ((w & 63) == 8 || (w & 63) == 9));
}

// Runs the delay slot; returns true when it raised an exception (the
// branch must then not overwrite the vector).
bool exec_delay_slot(CPUState* cpu, uint32_t slot_pc)
{
    const uint32_t word = interp::fetch_word(slot_pc);
    if (is_control_transfer(word)) {
        abort_unsupported(slot_pc, word, "control-transfer in delay slot");
        return false;
    }
    const int outer = s_in_delay_slot;
    s_in_delay_slot = 1;
    interp::ld_delay_note_delay_slot();
    const int raised_before = g_interp_exception_raised;
    g_interp_exception_raised = 0;
    uint32_t ignored;
    exec_one_fetched(cpu, slot_pc, word, &ignored);
    const bool raised = g_interp_exception_raised != 0;
    g_interp_exception_raised = raised_before | (raised ? 1 : 0);
    s_in_delay_slot = outer;
    ++g_dirty_ram_insns_run;
    return raised;
}

// The COP0 operations of the instruction set: the TLB's four and RFE.
inline bool cop0_function_defined(uint32_t funct)
{
    return funct == 1 || funct == 2 || funct == 6 || funct == 8 || funct == 16;
}

// The effective address of a load or store, as a mod's memory-address
// hook redirects it (same low two bits, so the alignment check agrees).
inline uint32_t mod_address(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t addr)
{
    return __builtin_expect(g_psx_mod_instruction_hooks != 0, 0) ? psx_mod_memory_address(cpu, pc, insn, addr) : addr;
}

inline bool cop_usable(const CPUState* cpu, uint32_t n) { return (cpu->cop0[PSX_COP0_SR] >> (28 + n)) & 1; }

}  // namespace

extern "C" int dirty_ram_word_looks_decodable(uint32_t word)
{
    if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu)
        return 0;
    const uint32_t op = word >> 26;
    if (op == 0) {
        const uint32_t f = word & 63;
        return f == 0 || (f >= 2 && f <= 4) || (f >= 6 && f <= 9) || f == 12 || f == 13 || (f >= 16 && f <= 19) ||
               (f >= 24 && f <= 27) || (f >= 32 && f <= 39) || f == 42 || f == 43;
    }
    if (op == 1) {
        const uint32_t rt = (word >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
           op == 48 || op == 50 || op == 56 || op == 58;
}

extern "C" int exec_one(CPUState* cpu, uint32_t pc, uint32_t* next_out)
{
    return exec_one_fetched(cpu, pc, interp::fetch_word(pc), next_out);
}

void interp::raise_fetch_bus_error(CPUState* cpu, uint32_t pc)
{
    // The fetch belongs to the target, never to a delay slot.
    const int outer = s_in_delay_slot;
    s_in_delay_slot = 0;
    interp_exception(cpu, 6, 0, pc);
    s_in_delay_slot = outer;
}

namespace {

uint32_t s_lwc2_word;  // the word the last LWC2 moved, for the precision hook
int exec_untracked(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out);

// What an instruction wrote, for the precision hooks, from the operands it
// read (rsv, rtv) and the registers after it. Branches report nothing; their
// delay slot reports on its own.
void pgxp_notify(CPUState* cpu, uint32_t insn, uint32_t rsv, uint32_t rtv)
{
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint32_t* const r = cpu->gpr;
    const uint32_t addr = rsv + sext16(insn);
    switch (op) {
    case 0: {
        const uint32_t f = insn & 63;
        if (f <= 3)
            psx_pgxp_alu(cpu, insn, r[rd], rtv, (insn >> 6) & 31);
        else if (f <= 7)
            psx_pgxp_alu(cpu, insn, r[rd], rtv, rsv);
        else if (f == 16 || f == 18)
            psx_pgxp_alu(cpu, insn, r[rd], f == 16 ? cpu->hi : cpu->lo, 0);
        else if (f == 17 || f == 19)
            psx_pgxp_alu(cpu, insn, rsv, rsv, 0);
        else if (f >= 24 && f <= 27)
            psx_pgxp_muldiv(cpu, insn, cpu->hi, cpu->lo, rsv, rtv);
        else if (f >= 32 && f <= 39)
            psx_pgxp_alu(cpu, insn, r[rd], rsv, rtv);
        else if (f == 42 || f == 43)
            psx_pgxp_alu(cpu, insn, r[rd], 0, 0);
        break;
    }
    case 8: case 9: psx_pgxp_alu(cpu, insn, r[rt], rsv, sext16(insn)); break;
    case 10: case 11: case 15: psx_pgxp_alu(cpu, insn, r[rt], 0, 0); break;
    case 12: case 13: case 14: psx_pgxp_alu(cpu, insn, r[rt], rsv, insn & 0xFFFFu); break;
    case 16:
        if (rs == 0 || rs == 2)
            psx_pgxp_alu(cpu, insn, r[rt], 0, 0);
        break;
    case 18:
        if (rs == 0 || rs == 2)
            psx_pgxp_cop2(cpu, insn, r[rt], 0);
        else if (rs == 4 || rs == 6)
            psx_pgxp_cop2(cpu, insn, rtv, 0);
        break;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: psx_pgxp_load(cpu, insn, addr, r[rt]); break;
    case 40: psx_pgxp_store(cpu, insn, addr, rtv & 0xFFu); break;
    case 41: psx_pgxp_store(cpu, insn, addr, rtv & 0xFFFFu); break;
    case 42: case 43: case 46: psx_pgxp_store(cpu, insn, addr, rtv); break;
    case 50: psx_pgxp_cop2(cpu, insn, s_lwc2_word, addr); break;
    case 58: psx_pgxp_cop2(cpu, insn, gte_read_data(cpu, rt), addr); break;
    default: break;
    }
}

// The step with the precision hooks after it; an instruction that raised
// wrote nothing.
int exec_tracked(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out)
{
    const uint32_t rsv = cpu->gpr[(insn >> 21) & 31];
    uint32_t rtv = cpu->gpr[(insn >> 16) & 31];
    // The hooks see what the store wrote.
    if ((insn >> 26) == 41 && __builtin_expect(g_psx_ws_backdrop_site_n != 0, 0))
        rtv = psx_ws_backdrop_store_half(pc, rtv);
    const int raised_before = g_interp_exception_raised;
    g_interp_exception_raised = 0;
    const int result = exec_untracked(cpu, pc, insn, next_out);
    const bool raised = g_interp_exception_raised != 0;
    g_interp_exception_raised |= raised_before;
    if (!raised)
        pgxp_notify(cpu, insn, rsv, rtv);
    return result;
}

}  // namespace

int interp::exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t)
{
    if (g_pgxp_active)
        return exec_tracked(cpu, pc, insn, next_out);
    return exec_untracked(cpu, pc, insn, next_out);
}

namespace {

int exec_untracked(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out)
{
    interp::exec_pc_table_record(pc);
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t shamt = (insn >> 6) & 31, funct = insn & 63;
    const uint32_t imm = insn & 0xFFFFu, simm = sext16(insn);
    uint32_t* const r = cpu->gpr;
    *next_out = pc + 4;

    uint32_t cop0_read = 0;
    if (op == 16 && (rs == 0 || rs == 2))
        cop0_read = cpu->cop0[rd];

    interp::icache_fetch(cpu, pc);
    if (!(op >= 32 && op <= 38))
        interp_cyc_step(cpu, reg_mask(insn));

    auto branch = [&](bool taken, uint32_t target) -> int {
        const bool raised = exec_delay_slot(cpu, pc + 4);
        if (!raised)
            cpu->pc = taken ? target : pc + 8;
        return 1;
    };

    switch (op) {
    case 0:  // SPECIAL
        switch (funct) {
        case 0: set_reg(cpu, rd, r[rt] << shamt); return 0;
        case 2: set_reg(cpu, rd, r[rt] >> shamt); return 0;
        case 3: set_reg(cpu, rd, (uint32_t)((int32_t)r[rt] >> shamt)); return 0;
        case 4: set_reg(cpu, rd, r[rt] << (r[rs] & 31)); return 0;
        case 6: set_reg(cpu, rd, r[rt] >> (r[rs] & 31)); return 0;
        case 7: set_reg(cpu, rd, (uint32_t)((int32_t)r[rt] >> (r[rs] & 31))); return 0;
        case 8:
        case 9: {
            const uint32_t target = r[rs];
            if (target & 3)
                return interp_exception(cpu, 4, target, pc);
            if (funct == 9 && rd)
                set_reg(cpu, rd, pc + 8);
            if (exec_delay_slot(cpu, pc + 4))
                return 1;
            if (funct == 9 && rd == 31)
                return interp::interp_call(cpu, pc, target, next_out, true);
            cpu->pc = target;
            return 1;
        }
        case 12:
            cpu->pc = pc;
            psx_syscall(cpu, (insn >> 6) & 0xFFFFFu);
            if (cpu->pc != 0)
                return 1;
            return 0;
        case 13:
            if (!s_in_delay_slot) {
                dirty_ram_ld_delay_flush(cpu);
                if (psx_break_enter_guest_vector(cpu, pc))
                    return 1;
            }
            psx_break(cpu, (insn >> 6) & 0xFFFFFu, pc);
            return 1;
        case 16: psx_muldiv_stall(cpu); set_reg(cpu, rd, cpu->hi); return 0;
        case 17: cpu->hi = r[rs]; return 0;
        case 18: psx_muldiv_stall(cpu); set_reg(cpu, rd, cpu->lo); return 0;
        case 19: cpu->lo = r[rs]; return 0;
        case 24:
        case 25:
        case 26:
        case 27:
            // HI and LO now, ready after the unit's latency.
            interp::muldiv_apply(cpu, funct, rs, rt, 0);
            psx_muldiv_set(cpu, interp::muldiv_latency(funct, r[rs]));
            return 0;
        case 32: {
            const uint32_t v = r[rs] + r[rt];
            if (((r[rs] ^ v) & (r[rt] ^ v)) >> 31)
                return interp_exception(cpu, 12, 0, pc);
            set_reg(cpu, rd, v);
            return 0;
        }
        case 33: set_reg(cpu, rd, r[rs] + r[rt]); return 0;
        case 34: {
            const uint32_t v = r[rs] - r[rt];
            if (((r[rs] ^ r[rt]) & (r[rs] ^ v)) >> 31)
                return interp_exception(cpu, 12, 0, pc);
            set_reg(cpu, rd, v);
            return 0;
        }
        case 35: set_reg(cpu, rd, r[rs] - r[rt]); return 0;
        case 36: set_reg(cpu, rd, r[rs] & r[rt]); return 0;
        case 37: set_reg(cpu, rd, r[rs] | r[rt]); return 0;
        case 38: set_reg(cpu, rd, r[rs] ^ r[rt]); return 0;
        case 39: set_reg(cpu, rd, ~(r[rs] | r[rt])); return 0;
        case 42: set_reg(cpu, rd, (int32_t)r[rs] < (int32_t)r[rt]); return 0;
        case 43: set_reg(cpu, rd, r[rs] < r[rt]); return 0;
        default: return interp_exception(cpu, 10, 0, pc);  // reserved instruction
        }
    case 1: {  // REGIMM
        const bool ltz = (int32_t)r[rs] < 0;
        const uint32_t target = pc + 4 + (simm << 2);
        switch (rt) {
        case 0: return branch(ltz, target);
        case 1: return branch(!ltz, target);
        case 16: set_reg(cpu, 31, pc + 8); return branch(ltz, target);
        case 17: set_reg(cpu, 31, pc + 8); return branch(!ltz, target);
        default: return abort_unsupported(pc, insn, "REGIMM rt");
        }
    }
    case 2:
    case 3: {
        const uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFFu) << 2);
        if (op == 3)
            set_reg(cpu, 31, pc + 8);
        if (exec_delay_slot(cpu, pc + 4))
            return 1;
        if (op == 3)
            return interp::interp_call(cpu, pc, target, next_out, false);
        cpu->pc = target;
        return 1;
    }
    case 4: return branch(r[rs] == r[rt], pc + 4 + (simm << 2));
    case 5: return branch(r[rs] != r[rt], pc + 4 + (simm << 2));
    case 6: return branch((int32_t)r[rs] <= 0, pc + 4 + (simm << 2));
    case 7: return branch((int32_t)r[rs] > 0, pc + 4 + (simm << 2));
    case 8: {
        const uint32_t v = r[rs] + simm;
        if (((r[rs] ^ v) & (simm ^ v)) >> 31)
            return interp_exception(cpu, 12, 0, pc);
        set_reg(cpu, rt, v);
        return 0;
    }
    case 9: set_reg(cpu, rt, r[rs] + simm); return 0;
    case 10: set_reg(cpu, rt, (int32_t)r[rs] < (int32_t)simm); return 0;
    case 11: set_reg(cpu, rt, r[rs] < simm); return 0;
    case 12: set_reg(cpu, rt, r[rs] & imm); return 0;
    case 13: set_reg(cpu, rt, r[rs] | imm); return 0;
    case 14: set_reg(cpu, rt, r[rs] ^ imm); return 0;
    case 15: set_reg(cpu, rt, imm << 16); return 0;
    case 16:  // COP0
        if ((cpu->cop0[PSX_COP0_SR] & 0x10000002u) == 0x2u)  // user mode without CU0
            return interp_exception(cpu, 11, 0, pc);
        switch (rs) {
        case 0:
        case 2:
            set_reg(cpu, rt, cop0_read);
            cpu->ld_absorb = 0;
            cpu->ld_which_t = (uint8_t)rt;
            return 0;
        case 4:
        case 6: {
            const uint32_t v = r[rt];
            uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
            if (rd == 13)
                cause = (cause & ~0x300u) | (v & 0x300u);
            else
                cpu->cop0[rd] = v;
            const uint32_t sr = cpu->cop0[PSX_COP0_SR];
            // In a delay slot the next pc is the branch's to choose: the
            // check at the branch's transfer takes the interrupt there.
            if ((rd == 12 || rd == 13) && (cause & sr & 0x300u) && (sr & 1u) && !s_in_delay_slot) {
                g_dirty_safe_resume_pc = cpu->pc = pc + 4;
                psx_check_interrupts(cpu);
                g_dirty_safe_resume_pc = 0;
                return cpu->pc != pc + 4 ? 1 : 0;
            }
            return 0;
        }
        case 16:
            if (funct == 16) {
                uint32_t& sr = cpu->cop0[PSX_COP0_SR];
                sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
                psx_rfe_mark_escape(cpu);
                return 0;
            }
            if (cop0_function_defined(funct))
                return abort_unsupported(pc, insn, "COP0 op");
            return 0;  // a function the CPU does not define does nothing
        default:
            if (rs > 16 && !cop0_function_defined(funct))
                return 0;
            return abort_unsupported(pc, insn, "COP0 op");
        }
    case 18:  // COP2 (GTE)
        if (!cop_usable(cpu, 2))
            return cop_unusable(cpu, 2, pc);
        if (rs >= 16) {
            gte_execute(cpu, insn & 0x1FFFFFFu);
            return 0;
        }
        switch (rs) {
        case 0: psx_gte_read(cpu, rt); set_reg(cpu, rt, gte_read_data(cpu, rd)); return 0;
        case 2: psx_gte_read(cpu, rt); set_reg(cpu, rt, gte_read_ctrl(cpu, rd)); return 0;
        case 4: psx_gte_stall(cpu); gte_write_data(cpu, rd, r[rt]); return 0;
        case 6: psx_gte_stall(cpu); gte_write_ctrl(cpu, rd, r[rt]); return 0;
        default: return abort_unsupported(pc, insn, "COP2 op");
        }
    case 17:
    case 19:  // COP1, COP3: no such coprocessors
        // Unusable only while SR disables them; enabled, nothing answers, so
        // an operation (a read, a write, a command, a condition branch)
        // changes nothing.
        if (!cop_usable(cpu, op - 16))
            return cop_unusable(cpu, op - 16, pc);
        return 0;
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: {
        const uint32_t addr = mod_address(cpu, pc, insn, r[rs] + simm);
        const uint32_t deps = 1u << rs;
        switch (op) {
        case 32: set_reg(cpu, rt, (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte_inline(cpu, addr, rt, deps)); return 0;
        case 36: set_reg(cpu, rt, psx_cyc_load_byte_inline(cpu, addr, rt, deps)); return 0;
        case 33:
        case 37: {
            if (addr & 1) {
                interp_cyc_step(cpu, reg_mask(insn));
                return interp_exception(cpu, 4, addr, pc);
            }
            const uint16_t v = psx_cyc_load_half_inline(cpu, addr, rt, deps);
            set_reg(cpu, rt, op == 33 ? (uint32_t)(int32_t)(int16_t)v : v);
            return 0;
        }
        case 35:
            if (addr & 3) {
                interp_cyc_step(cpu, reg_mask(insn));
                return interp_exception(cpu, 4, addr, pc);
            }
            set_reg(cpu, rt, psx_cyc_load_word_inline(cpu, addr, rt, deps));
            return 0;
        case 34: {
            const uint32_t w = psx_cyc_load_word_inline(cpu, addr & ~3u, rt, deps);
            const uint32_t v = r[rt];
            static const uint32_t keep[4] = {0x00FFFFFFu, 0x0000FFFFu, 0x000000FFu, 0};
            set_reg(cpu, rt, (v & keep[addr & 3]) | (w << (24 - 8 * (addr & 3))));
            return 0;
        }
        default: {  // 38: LWR
            const uint32_t w = psx_cyc_load_word_inline(cpu, addr & ~3u, rt, deps);
            const uint32_t v = r[rt];
            static const uint32_t keep[4] = {0, 0xFF000000u, 0xFFFF0000u, 0xFFFFFF00u};
            set_reg(cpu, rt, (v & keep[addr & 3]) | (w >> (8 * (addr & 3))));
            return 0;
        }
        }
    }
    case 40: case 41: case 42: case 43: case 46: {
        const uint32_t addr = mod_address(cpu, pc, insn, r[rs] + simm);
        uint32_t v = r[rt];
        // A backdrop's x stored at a configured site is widened.
        if (op == 41 && __builtin_expect(g_psx_ws_backdrop_site_n != 0, 0))
            v = psx_ws_backdrop_store_half(pc, v);
        if ((op == 41 && (addr & 1)) || (op == 43 && (addr & 3)))
            return interp_exception(cpu, 5, addr, pc);
        g_debug_last_store_pc = pc;
        switch (op) {
        case 40: psx_cpu_store_byte(cpu, addr, v); return 0;
        case 41: psx_cpu_store_half(cpu, addr, v); return 0;
        case 43: cpu->write_word(addr, v); return 0;
        case 42: {
            const uint32_t m = cpu->read_word(addr & ~3u);
            static const uint32_t keep[4] = {0xFFFFFF00u, 0xFFFF0000u, 0xFF000000u, 0};
            cpu->write_word(addr & ~3u, (m & keep[addr & 3]) | (v >> (24 - 8 * (addr & 3))));
            return 0;
        }
        default: {  // 46: SWR
            const uint32_t m = cpu->read_word(addr & ~3u);
            static const uint32_t keep[4] = {0, 0x000000FFu, 0x0000FFFFu, 0x00FFFFFFu};
            cpu->write_word(addr & ~3u, (m & keep[addr & 3]) | (v << (8 * (addr & 3))));
            return 0;
        }
        }
    }
    case 50: {  // LWC2
        if (!cop_usable(cpu, 2))
            return cop_unusable(cpu, 2, pc);
        const uint32_t addr = mod_address(cpu, pc, insn, r[rs] + simm);
        psx_gte_stall(cpu);
        s_lwc2_word = psx_cyc_lwc2_read(cpu, addr);
        gte_write_data(cpu, rt, s_lwc2_word);
        return 0;
    }
    case 58: {  // SWC2
        if (!cop_usable(cpu, 2))
            return cop_unusable(cpu, 2, pc);
        const uint32_t addr = mod_address(cpu, pc, insn, r[rs] + simm);
        psx_gte_stall(cpu);
        const uint32_t v = gte_read_data(cpu, rt);
        g_debug_last_store_pc = pc;
        cpu->write_word(addr, v);
        gte_precision_store_word(addr, rt);
        return 0;
    }
    default:
        if (op == 48 || op == 56)  // LWC0/SWC0: COP0 has no loads or stores, whatever SR says
            return cop_unusable(cpu, 0, pc);
        if (op == 49 || op == 51 || op == 57 || op == 59) {
            // LWC1/3, SWC1/3: unusable while SR disables the coprocessor.
            // Enabled, the word access still runs on the bus, but nothing
            // takes a loaded word and nothing drives one to store: memory
            // keeps its word.
            if (!cop_usable(cpu, op & 3))
                return cop_unusable(cpu, op & 3, pc);
            const uint32_t addr = mod_address(cpu, pc, insn, r[rs] + simm);
            const bool load = op < 56;
            if (addr & 3)
                return interp_exception(cpu, load ? 4 : 5, addr, pc);
            if (load)
                (void)psx_cyc_lwc2_read(cpu, addr);
            return 0;
        }
        return interp_exception(cpu, 10, 0, pc);
    }
}

}  // namespace

// ---- the fast path ----
//
// The common instructions, while no load is in flight, without the
// load-delay wrapper and the general decode: the same charges, evidence,
// counters and results in the same order as exec_one_fetched. Anything
// that can raise, refuse, call or touch COP0 takes the exact step.

namespace {

// SPECIAL functs that cannot raise: shifts, HI/LO moves, MULT/DIV, ADDU,
// SUBU, logic, SLT/SLTU (ADD and SUB are checked for overflow apart).
constexpr uint64_t kFastSpecial = (1ull << 0) | (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 6) |
                                  (1ull << 7) | (0xFull << 16) | (0xFull << 24) | (1ull << 33) | (1ull << 35) |
                                  (0xFull << 36) | (1ull << 42) | (1ull << 43);

inline bool add_overflows(uint32_t a, uint32_t b)
{
    const uint32_t v = a + b;
    return ((a ^ v) & (b ^ v)) >> 31;
}

// Whether the word runs on the fast path with the registers as they are.
inline bool fast_simple(uint32_t insn, const uint32_t* r)
{
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    if (op == 0) {
        const uint32_t f = insn & 63;
        if ((kFastSpecial >> f) & 1)
            return true;
        if (f == 32)
            return !add_overflows(r[rs], r[rt]);
        if (f == 34) {
            const uint32_t v = r[rs] - r[rt];
            return !(((r[rs] ^ r[rt]) & (r[rs] ^ v)) >> 31);
        }
        return false;
    }
    if (op >= 9 && op <= 15)
        return true;
    const uint32_t addr = r[rs] + sext16(insn);
    switch (op) {
    case 8: return !add_overflows(r[rs], sext16(insn));
    case 40: return true;
    case 41: return !(addr & 1);
    case 43: return !(addr & 3);
    default: return false;
    }
}

// interp_cyc_step with the register mask and the load-use bookkeeping of
// the clock (psx_cyc_deps, psx_cyc_lds) done in place.
inline void fast_cyc_step(CPUState* cpu, uint32_t insn)
{
    uint8_t* const ra = cpu->read_absorb;
    uint8_t& credit = ra[cpu->read_absorb_which];
    if (credit) {
        --credit;
    } else if (!g_ls_replay_active) {
        if (g_psx_gcs_recip_q16 == 0x10000u) {
            if (!g_event_step_conservative && g_psx_cycle_fast_limit && psx_cycle_count + 1 <= g_psx_cycle_fast_limit)
                ++psx_cycle_count;
            else if (!g_event_step_conservative && !g_psx_cyc_batch && !psx_in_device_service &&
                     psx_cycle_count + 1 < psx_next_service_cycle)
                ++psx_cycle_count;
            else
                psx_advance_cycles(1);
        } else {
            psx_cpu_charge(1);
        }
    }
    // The registers the instruction names lose their credits; r0 keeps its own.
    const uint32_t op = insn >> 26;
    const uint32_t roles = op == 0 ? k_roles.special[insn & 63] : k_roles.op[op];
    const uint8_t keep0 = ra[0];
    if (roles & ROLE_RS)
        ra[(insn >> 21) & 31] = 0;
    if (roles & ROLE_RT)
        ra[(insn >> 16) & 31] = 0;
    if (roles & ROLE_RD)
        ra[(insn >> 11) & 31] = 0;
    if (roles & ROLE_R31)
        ra[31] = 0;
    ra[0] = keep0;
    interp::land_load_credit(cpu);
}

// Timing at rest: no load-use credit on any register, no load pending in
// the clock's bookkeeping, the plain clock. Then fast_cyc_step reduces to
// one charged cycle: clearing credits that are all zero and re-storing the
// "no load" marks change nothing.
inline bool timing_at_rest(const CPUState* cpu)
{
    if (cpu->ld_which_t != 32 || cpu->read_fudge != 32 || cpu->read_absorb[32] != (uint8_t)cpu->ld_absorb)
        return false;
    uint64_t c[4];
    std::memcpy(c, cpu->read_absorb, sizeof c);
    if (c[0] | c[1] | c[2] | c[3])
        return false;
    return g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative && !g_psx_cycle_fast_limit &&
           !g_psx_cyc_batch && !psx_in_device_service && !g_ls_replay_active;
}

// SPECIAL functs that call out (HI/LO interlocks, MULT/DIV timing).
constexpr uint64_t kCallingSpecial = (0xFull << 16) | (0xFull << 24);

inline bool calls_out(uint32_t insn)
{
    const uint32_t op = insn >> 26;
    return op == 0 ? ((kCallingSpecial >> (insn & 63)) & 1) != 0 : op >= 40;
}

// One fast-path instruction (fast_simple holds for it): the wrapper's and
// the step's bookkeeping, then the operation. With `at_rest` (see
// timing_at_rest) an instruction that calls nothing charges its cycle
// directly. Returns whether timing is still at rest afterwards.
inline bool run_simple_untracked(CPUState* cpu, uint32_t pc, uint32_t insn, bool at_rest)
{
    psx_interpreted_instruction_check(pc);
    ++interp::s_ld_step;
    interp::exec_pc_table_record(pc);
    interp::icache_fetch(cpu, pc);
    const bool out = calls_out(insn);
    // An i-cache fill spends credits that are already zero and charges
    // through the clock, which leaves the rest as it was.
    if (at_rest && !out && !g_psx_cycle_fast_limit && psx_cycle_count + 1 < psx_next_service_cycle) {
        ++psx_cycle_count;
    } else {
        fast_cyc_step(cpu, insn);
        at_rest = false;
    }

    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t shamt = (insn >> 6) & 31, imm = insn & 0xFFFFu, simm = sext16(insn);
    uint32_t* const r = cpu->gpr;
    switch (op) {
    case 0:
        switch (insn & 63) {
        case 0: set_reg(cpu, rd, r[rt] << shamt); return at_rest;
        case 2: set_reg(cpu, rd, r[rt] >> shamt); return at_rest;
        case 3: set_reg(cpu, rd, (uint32_t)((int32_t)r[rt] >> shamt)); return at_rest;
        case 4: set_reg(cpu, rd, r[rt] << (r[rs] & 31)); return at_rest;
        case 6: set_reg(cpu, rd, r[rt] >> (r[rs] & 31)); return at_rest;
        case 7: set_reg(cpu, rd, (uint32_t)((int32_t)r[rt] >> (r[rs] & 31))); return at_rest;
        case 16: psx_muldiv_stall(cpu); set_reg(cpu, rd, cpu->hi); return at_rest;
        case 17: cpu->hi = r[rs]; return at_rest;
        case 18: psx_muldiv_stall(cpu); set_reg(cpu, rd, cpu->lo); return at_rest;
        case 19: cpu->lo = r[rs]; return at_rest;
        case 24:
        case 25:
        case 26:
        case 27:
            interp::muldiv_apply(cpu, insn & 63, rs, rt, 0);
            psx_muldiv_set(cpu, interp::muldiv_latency(insn & 63, r[rs]));
            return at_rest;
        case 32:
        case 33: set_reg(cpu, rd, r[rs] + r[rt]); return at_rest;
        case 34:
        case 35: set_reg(cpu, rd, r[rs] - r[rt]); return at_rest;
        case 36: set_reg(cpu, rd, r[rs] & r[rt]); return at_rest;
        case 37: set_reg(cpu, rd, r[rs] | r[rt]); return at_rest;
        case 38: set_reg(cpu, rd, r[rs] ^ r[rt]); return at_rest;
        case 39: set_reg(cpu, rd, ~(r[rs] | r[rt])); return at_rest;
        case 42: set_reg(cpu, rd, (int32_t)r[rs] < (int32_t)r[rt]); return at_rest;
        default: set_reg(cpu, rd, r[rs] < r[rt]); return at_rest;  // 43
        }
    case 8:
    case 9: set_reg(cpu, rt, r[rs] + simm); return at_rest;
    case 10: set_reg(cpu, rt, (int32_t)r[rs] < (int32_t)simm); return at_rest;
    case 11: set_reg(cpu, rt, r[rs] < simm); return at_rest;
    case 12: set_reg(cpu, rt, r[rs] & imm); return at_rest;
    case 13: set_reg(cpu, rt, r[rs] | imm); return at_rest;
    case 14: set_reg(cpu, rt, r[rs] ^ imm); return at_rest;
    case 15: set_reg(cpu, rt, imm << 16); return at_rest;
    default: {  // 40, 41, 43: aligned stores
        const uint32_t addr = r[rs] + simm;
        const uint32_t v = r[rt];
        g_debug_last_store_pc = pc;
        if (op == 40)
            psx_cpu_store_byte(cpu, addr, v);
        else if (op == 41)
            psx_cpu_store_half(cpu, addr, v);
        else
            cpu->write_word(addr, v);
        return at_rest;
    }
    }
}

// With precision tracking each fast-path word reports what it wrote (none
// of them raises).
inline bool run_simple(CPUState* cpu, uint32_t pc, uint32_t insn, bool at_rest = false)
{
    if (__builtin_expect(g_pgxp_active != 0, 0)) {
        const uint32_t rsv = cpu->gpr[(insn >> 21) & 31], rtv = cpu->gpr[(insn >> 16) & 31];
        at_rest = run_simple_untracked(cpu, pc, insn, at_rest);
        pgxp_notify(cpu, insn, rsv, rtv);
        return at_rest;
    }
    return run_simple_untracked(cpu, pc, insn, at_rest);
}

// Aligned LB, LBU, LH, LHU and LW into a register other than r0.
inline bool fast_load(uint32_t insn, const uint32_t* r)
{
    const uint32_t op = insn >> 26;
    if (op < 32 || op > 37 || op == 34 || !((insn >> 16) & 31))
        return false;
    const uint32_t addr = r[(insn >> 21) & 31] + sext16(insn);
    return op == 35 ? !(addr & 3) : (op == 33 || op == 37) ? !(addr & 1) : true;
}

// A load (fast_load holds) as exec_one_fetched runs it with no load in
// flight outside a delay slot: the wrapper's count, the step, the value,
// then the delay when the register changes.
inline void run_load(CPUState* cpu, uint32_t pc, uint32_t insn)
{
    psx_interpreted_instruction_check(pc);
    const uint32_t step = ++interp::s_ld_step;
    interp::run_aligned_load(cpu, pc, insn >> 26, (insn >> 21) & 31, (insn >> 16) & 31, sext16(insn), step);
}

enum FastKind { FAST_NONE, FAST_SIMPLE, FAST_LOAD, FAST_AFTER_LOAD };

// How the word runs on the fast path now. After a load, an instruction
// that names the loaded register nowhere cannot tell whether the value
// has landed, so only the wrapper's hide-and-land bookkeeping remains.
inline FastKind fast_kind(uint32_t insn, const uint32_t* r)
{
    if (!interp::s_ld_pend_armed)
        return fast_simple(insn, r) ? FAST_SIMPLE : fast_load(insn, r) ? FAST_LOAD : FAST_NONE;
    if (!(reg_mask(insn) & (1u << interp::ld_delay_pending_reg())) && fast_simple(insn, r))
        return FAST_AFTER_LOAD;
    return FAST_NONE;
}

// Returns whether timing is at rest afterwards (see run_simple).
inline bool run_kind(CPUState* cpu, uint32_t pc, uint32_t insn, FastKind kind, bool at_rest)
{
    if (kind == FAST_SIMPLE)
        return run_simple(cpu, pc, insn, at_rest);
    if (kind == FAST_LOAD) {
        run_load(cpu, pc, insn);
        return false;
    }
    const uint64_t cookie = dirty_ram_ld_delay_begin(cpu, pc, insn);
    run_simple(cpu, pc, insn);
    dirty_ram_ld_delay_end(cpu, cookie, insn);
    return false;
}

}  // namespace

int interp::fast_step(CPUState* cpu, uint32_t pc, uint32_t insn, bool at_rest, bool count)
{
    const FastKind k = fast_kind(insn, cpu->gpr);
    if (k == FAST_NONE)
        return 0;
    if (count)
        ++g_dirty_ram_insns_run;
    return run_kind(cpu, pc, insn, k, at_rest || (k == FAST_SIMPLE && timing_at_rest(cpu))) ? 3 : 1;
}

bool interp::fast_timing_at_rest(const CPUState* cpu) { return timing_at_rest(cpu); }

uint32_t interp::named_registers(uint32_t insn) { return reg_mask(insn) & ~1u; }

void interp::fast_charge(CPUState* cpu, uint32_t insn) { fast_cyc_step(cpu, insn); }

void interp::pgxp_note(CPUState* cpu, uint32_t insn, uint32_t rsv, uint32_t rtv) { pgxp_notify(cpu, insn, rsv, rtv); }

bool interp::fast_transfer_ready(const CPUState* cpu, uint32_t pc, uint32_t insn)
{
    if (s_ld_in_delay_slot | g_ls_replay_active | s_ld_pend_armed)
        return false;
    const uint32_t* const r = cpu->gpr;
    const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
    const bool form = (op >= 2 && op <= 7) || (op == 1 && rt <= 1) ||
                      (op == 0 && ((insn & 63) == 8 || (insn & 63) == 9) && !(r[(insn >> 21) & 31] & 3));
    return form && fast_simple(fetch_word(pc + 4), r);
}

int interp::exec_fast(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more,
                      uint32_t stop_addr, uint32_t* extra)
{
    if (s_ld_in_delay_slot | g_ls_replay_active)
        return -1;
    const uint32_t* const r = cpu->gpr;
    if (const FastKind kind = fast_kind(insn, r)) {
        bool at_rest = run_kind(cpu, pc, insn, kind, more && kind == FAST_SIMPLE && timing_at_rest(cpu));
        // Straight on while the words stay on the fast path, in this page,
        // short of the stop address; every one but the last is counted here.
        uint32_t n = 0;
        for (uint32_t at = pc + 4; n < more && (at & 0xFFFu) && at != stop_addr; at += 4) {
            const uint32_t w = fetch_word(at);
            if (g_ls_replay_active)
                break;
            const FastKind k = fast_kind(w, r);
            if (k == FAST_NONE)
                break;
            ++g_dirty_ram_insns_run;
            ++n;
            pc = at;
            at_rest = run_kind(cpu, pc, w, k, at_rest || (k == FAST_SIMPLE && timing_at_rest(cpu)));
        }
        *extra = n;
        *next_out = pc + 4;
        return 0;
    }
    if (s_ld_pend_armed)
        return -1;

    // Branches and jumps whose slot is itself a fast-path instruction.
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const uint32_t branch_target = pc + 4 + (sext16(insn) << 2);
    uint32_t succ_a, succ_b = 0xFFFFFFFFu;
    if ((op >= 4 && op <= 7) || (op == 1 && rt <= 1)) {
        succ_a = branch_target;
        succ_b = pc + 8;
    } else if (op == 2 || op == 3) {
        succ_a = ((pc + 4) & 0xF0000000u) | ((insn & 0x3FFFFFFu) << 2);
    } else if (op == 0 && ((insn & 63) == 8 || (insn & 63) == 9) && !(r[rs] & 3)) {
        succ_a = r[rs];
    } else {
        return -1;
    }
    const uint32_t slot_pc = pc + 4;
    const uint32_t slot = fetch_word(slot_pc);
    if (!fast_simple(slot, r))
        return -1;

    const bool rest = timing_at_rest(cpu);
    psx_interpreted_instruction_check(pc);
    const uint32_t step = ++s_ld_step;
    interp::exec_pc_table_record(pc);
    *next_out = pc + 4;
    interp::icache_fetch(cpu, pc);
    // At rest a transfer is one cycle, as in run_simple.
    bool at_rest = false;
    if (rest && !g_psx_cycle_fast_limit && psx_cycle_count + 1 < psx_next_service_cycle) {
        ++psx_cycle_count;
        at_rest = true;
    } else {
        fast_cyc_step(cpu, insn);
    }

    // JAL and JALR link before the slot runs; the target was read before.
    const uint32_t rd = (insn >> 11) & 31;
    const bool jalr = op == 0 && (insn & 63) == 9;
    if (op == 3)
        set_reg(cpu, 31, pc + 8);
    else if (jalr && rd)
        set_reg(cpu, rd, pc + 8);

    bool taken;
    switch (op) {
    case 0:
    case 2:
    case 3: taken = true; break;
    case 1: taken = ((int32_t)r[rs] < 0) == (rt == 0); break;
    case 4: taken = r[rs] == r[rt]; break;
    case 5: taken = r[rs] != r[rt]; break;
    case 6: taken = (int32_t)r[rs] <= 0; break;
    default: taken = (int32_t)r[rs] > 0; break;  // 7
    }
    const uint32_t target = succ_a;

    bool raised = false;
    if (s_ld_pend_armed || fetch_word(slot_pc) != slot || !fast_simple(slot, r)) {
        // The charge ran a device service that changed what the slot sees.
        raised = exec_delay_slot(cpu, slot_pc);
    } else {
        const int outer = s_in_delay_slot;
        s_in_delay_slot = 1;
        run_simple(cpu, slot_pc, slot, at_rest);
        s_in_delay_slot = outer;
        ++g_dirty_ram_insns_run;
    }
    if (!raised && (op == 3 || (jalr && rd == 31))) {
        // The call paths decide where the run goes on (a jump when the
        // callee is local code); a call that came back resolves nothing.
        const int result = interp_call(cpu, pc, target, next_out, jalr);
        if (result)
            ld_delay_after_transfer(cpu, step, succ_a, succ_b);
        else
            ld_delay_after_transfer(cpu, step, 0xFFFFFFFFu, 0xFFFFFFFFu);
        return result;
    }
    if (!raised)
        cpu->pc = taken ? target : pc + 8;
    ld_delay_after_transfer(cpu, step, succ_a, succ_b);
    return 1;
}
