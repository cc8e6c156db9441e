#pragma once
// Shared between the interpreter's units (dispatch, decode, load delay).
#include <cstdint>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "psx_memory.h"
#include "bus/psx_mmio.h"
#include "geometry/pgxp.h"
#include "ls_shadow.h"
#include "machine/psx_cpu_timing.h"
#include "machine/psx_icache.h"
#include "machine/psx_load_inline.h"
#include "machine/psx_mmio.h"

struct CPUState;

namespace interp {

// The executed-code evidence of the word at pc (RAM only): its bit, its
// page's bit and the word mask the page clear reads.
inline __attribute__((always_inline)) void exec_pc_table_record(uint32_t pc)
{
    const uint32_t phys = pc & PSX_PHYS_MASK;
    if ((pc & 3) || phys >= g_psx_ram_size)
        return;
    uint32_t& w = g_dirty_ram_exec_pc_bitmap[phys >> 7];
    const uint32_t bit = 1u << ((phys >> 2) & 31);
    if (!(w & bit)) {
        w |= bit;
        g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
        g_dirty_ram_exec_word_mask[phys >> 12] |= 1u << ((phys >> 7) & 31);
    }
}

// The instruction word at a physical address, read straight from RAM or
// the BIOS ROM (no bus access, no cycles, no watch), or from the I/O
// registers a fetch reaches; 0 elsewhere.
inline uint32_t fetch_word(uint32_t phys)
{
    phys &= PSX_PHYS_MASK;
    const uint8_t* p;
    if (phys < PSX_RAM_REGION)
        p = g_psx_ram + ((phys & g_psx_ram_mask) & ~3u);
    else if (phys >= PSX_BIOS_BASE && phys < PSX_BIOS_BASE + PSX_BIOS_SIZE)
        p = memory_get_bios_ptr() + ((phys - PSX_BIOS_BASE) & ~3u);
    else if (mmio_fetch_answers(phys))
        return mmio_fetch_word(phys);
    else
        return 0;
    return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Where code may be interpreted: live RAM and the BIOS ROM.
inline bool code_region(uint32_t phys)
{
    phys &= PSX_PHYS_MASK;
    if (phys < PSX_RAM_REGION)
        return (phys & g_psx_ram_mask) < g_psx_ram_size;
    return phys >= PSX_BIOS_BASE && phys < PSX_BIOS_BASE + PSX_BIOS_SIZE;
}

// The scratchpad and the I/O ports answer an instruction fetch with a bus
// error, all but the DMA and SPU registers, whose words run.
inline bool fetch_bus_error(uint32_t phys)
{
    phys &= PSX_PHYS_MASK;
    return phys >= 0x1F800000u && phys < 0x1F804000u && !mmio_fetch_answers(phys);
}

inline bool same_pc(uint32_t a, uint32_t b) { return ((a ^ b) & PSX_PHYS_MASK) == 0; }

// Delivers the instruction bus error of a fetch at pc (EPC = pc).
void raise_fetch_bus_error(CPUState* cpu, uint32_t pc);
// Executes one decoded instruction (no load-delay wrapper).
int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out,
                           uint32_t original_instruction);
// Marks that the next instruction runs in a branch delay slot.
void ld_delay_note_delay_slot();
// Load-delay state the fast path reads: with no load armed and no slot
// marked, an instruction's only load-delay work is the step count.
extern int s_ld_pend_armed;
extern uint32_t s_ld_step;
extern int s_ld_in_delay_slot;
// Arms the load of `step` (outside a delay slot): `value` reaches rt for
// the instruction at next_pc only after it ran with `before` in place.
void ld_delay_arm_load(uint32_t rt, uint32_t value, uint32_t before, uint32_t step, uint32_t next_pc);
// The register of the load in flight (meaningful while s_ld_pend_armed).
uint32_t ld_delay_pending_reg();
// The load in flight: its register, value, the register's value before,
// the word that must not see it yet, its step, and how far it has got.
enum : uint32_t { LD_ARMED = 0, LD_HIDING = 1, LD_UNRESOLVED = 2 };
extern uint32_t s_ld_pend_rt;
extern uint32_t s_ld_pend_val;
extern uint32_t s_ld_pend_old;
extern uint32_t s_ld_pend_next;
extern uint32_t s_ld_pend_seq;
extern uint32_t s_ld_pend_age;
// The registers an instruction names, r0 left out: those that lose their
// load-use credits when it runs.
uint32_t named_registers(uint32_t insn);

// After a word's own credits went: the credit the last load left lands on
// its register, which the next word's charge then spends first.
inline void land_load_credit(CPUState* cpu)
{
    const uint8_t w = cpu->ld_which_t;
    cpu->read_absorb[w] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = w;
    cpu->read_absorb_which |= w & 31;
    cpu->ld_which_t = 32;
}

// The latency of MULT, MULTU, DIV or DIVU (by funct) with rs holding `a`.
inline uint32_t muldiv_latency(uint32_t funct, uint32_t a)
{
    return funct == 24 ? psx_mult_latency_s(a) : funct == 25 ? psx_mult_latency_u(a) : PSX_DIV_LATENCY;
}

// What MFHI, MTHI, MFLO, MTLO, MULT, MULTU, DIV or DIVU (by funct) does to
// the registers (r: cpu's, as the caller reaches them), HI and LO; the
// interlock and the latency are the caller's.
inline void muldiv_apply_to(CPUState* cpu, uint32_t* r, uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd)
{
    switch (funct) {
    case 16: r[rd] = cpu->hi; break;
    case 17: cpu->hi = r[rs]; break;
    case 18: r[rd] = cpu->lo; break;
    case 19: cpu->lo = r[rs]; break;
    case 24: {
        const int64_t p = (int64_t)(int32_t)r[rs] * (int32_t)r[rt];
        cpu->lo = (uint32_t)p;
        cpu->hi = (uint32_t)((uint64_t)p >> 32);
        break;
    }
    case 25: {
        const uint64_t p = (uint64_t)r[rs] * r[rt];
        cpu->lo = (uint32_t)p;
        cpu->hi = (uint32_t)(p >> 32);
        break;
    }
    case 26: {
        const int32_t n = (int32_t)r[rs], d = (int32_t)r[rt];
        if (d == 0) {
            cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
            cpu->hi = (uint32_t)n;
        } else if ((uint32_t)n == 0x80000000u && d == -1) {
            cpu->lo = 0x80000000u;
            cpu->hi = 0;
        } else {
            cpu->lo = (uint32_t)(n / d);
            cpu->hi = (uint32_t)(n % d);
        }
        break;
    }
    default: {  // 27
        const uint32_t n = r[rs], d = r[rt];
        cpu->lo = d ? n / d : 0xFFFFFFFFu;
        cpu->hi = d ? n % d : n;
        break;
    }
    }
    r[0] = 0;
}

inline void muldiv_apply(CPUState* cpu, uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd)
{
    muldiv_apply_to(cpu, cpu->gpr, funct, rs, rt, rd);
}

// The i-cache fetch every interpreted word makes (none under a shadow replay).
inline void icache_fetch(CPUState* cpu, uint32_t pc)
{
    if (g_ls_replay_active)
        return;
    if (g_psx_icache_active < 0)
        psx_icache_fetch(cpu, pc);
    else if (g_psx_icache_active > 0 && g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc)
        psx_icache_fetch_miss(cpu, pc);
}

// An aligned LB, LBU, LH, LHU or LW (opcode op) into rt (not r0) with no
// load in flight, its step already counted: the register before, the
// evidence, the fetch, the value, then the delay when the register changed.
inline void run_aligned_load(CPUState* cpu, uint32_t pc, uint32_t op, uint32_t rs, uint32_t rt, uint32_t offset,
                             uint32_t step)
{
    uint32_t* const r = cpu->gpr;
    const uint32_t before = r[rt];
    const int precision = psx_pgxp_load_delay_prepare(rt);
    exec_pc_table_record(pc);
    icache_fetch(cpu, pc);
    const uint32_t addr = r[rs] + offset, deps = 1u << rs;
    uint32_t v;
    switch (op) {
    case 32: v = (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte_inline(cpu, addr, rt, deps); break;
    case 36: v = psx_cyc_load_byte_inline(cpu, addr, rt, deps); break;
    case 33: v = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half_inline(cpu, addr, rt, deps); break;
    case 37: v = psx_cyc_load_half_inline(cpu, addr, rt, deps); break;
    default: v = psx_cyc_load_word_inline(cpu, addr, rt, deps); break;  // 35
    }
    r[rt] = v;
    r[0] = 0;
    if (precision)
        psx_pgxp_load(cpu, op << 26 | rs << 21 | rt << 16 | (offset & 0xFFFFu), addr, v);
    if (r[rt] != before || precision)
        ld_delay_arm_load(rt, r[rt], before, step, pc + 4);
}
// After a branch whose step was `step`: resolves a load its slot left.
void ld_delay_after_transfer(CPUState* cpu, uint32_t step, uint32_t succ_a, uint32_t succ_b);
// The fast path of one instruction: what exec_one_fetched would do, for
// the common instructions, aligned loads with no load in flight, and an
// instruction after a load that does not name the loaded register; -1
// when the word needs the exact step (nothing has been done then). After a simple
// instruction it runs up to `more` further ones straight on (not past the
// page or stop_addr), counting all but the last in g_dirty_ram_insns_run
// and reporting them in *extra; *next_out follows the last.
int exec_fast(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
              uint32_t* extra);
// Pre-decoded straight-line runs (interp_run.cpp), with exec_fast's
// contract; a run that ends at a branch or jump the fast path takes runs it
// too, its straight-line words then counted in *extra.
int exec_block(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra);
// One word as exec_fast's straight loop runs it after the first, counting
// it in g_dirty_ram_insns_run: 0 when the word leaves the fast path
// (nothing done), else 1, or 3 when timing is still at rest afterwards.
int fast_step(CPUState* cpu, uint32_t pc, uint32_t insn, bool at_rest, bool count);
// No load-use credit, no load in the clock's bookkeeping, the plain clock.
bool fast_timing_at_rest(const CPUState* cpu);
// One instruction's charge under the credit model (after a load).
void fast_charge(CPUState* cpu, uint32_t insn);
// The precision hooks for one word that ran without raising, from the
// operands it read (rsv, rtv): what the word-by-word step reports after it.
void pgxp_note(CPUState* cpu, uint32_t insn, uint32_t rsv, uint32_t rtv);
// Whether exec_fast takes the branch or jump at pc (else it returns -1).
bool fast_transfer_ready(const CPUState* cpu, uint32_t pc, uint32_t insn);
// The call paths of JAL and JALR with rd = 31, after link and delay slot;
// ready: overlay_loader_native_ready said so of target.
int interp_call(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next_out, bool jalr, bool ready = false);
// interp_call of a call whose site kept overlay_loader_ready_site's answer
// for target (site), still holding: the native function called straight.
int interp_call_site(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next_out, bool jalr, int site);
// Whether a forced span or a shadow replay keeps callees in the same loop.
bool interp_calls_stay_local();
// interp_call_site's turns after its native run, for a caller that made
// the run itself (return_pc and site_sp as they were at the call):
// interp_call_site_return after a run (the contract, the return's
// interrupt check), interp_call_site_past after a refused entry.
int interp_call_site_return(CPUState* cpu, uint32_t return_pc, uint32_t site_sp, uint32_t* next_out);
int interp_call_site_past(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t site_sp, uint32_t* next_out,
                          bool jalr);

}  // namespace interp
