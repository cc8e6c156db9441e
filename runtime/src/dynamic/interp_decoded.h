#pragma once
// The pre-decoded word table the interpreter's runs share, and the inline
// helpers their hot paths share (kept inline here, so that splitting the
// runs into units costs no call). Each RAM and ROM page the interpreter
// runs gets a table of its words decoded once (Decoded, the operation
// chosen at decode); a word is decoded again when its page's write count
// moved since, ROM words when the code count a new image moves did. The
// clock and counters a run keeps in locals (Locals) are written back before
// any call out. Private to the units of the runs: interp_run (the entry),
// interp_decode, interp_ls, interp_lsloop, interp_chainpage, interp_trace
// and interp_pollff.
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "interp_chain.h"
#include "interp_internal.h"
#include "ls_shadow.h"
#include "diagnostics/diag_stamps.h"
#include "dispatch/psx_fntrace.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_cpu_timing.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mem_timing.h"
#include "machine/psx_mmio.h"
#include "machine/psx_store_inline.h"

// Shared by the runs' units alone: nothing else in the program sees these names.
#pragma GCC visibility push(hidden)

namespace interp_blk {

// Operations run inline at rest; OP_STEP words take the fast path's step,
// OP_END words end the run.
enum Op : uint8_t {
    OP_UNDECODED = 0,
    OP_END,
    OP_STEP,
    OP_NOP,
    OP_SLL,
    OP_SRL,
    OP_SRA,
    OP_SLLV,
    OP_SRLV,
    OP_SRAV,
    OP_ADDU,
    OP_SUBU,
    OP_AND,
    OP_OR,
    OP_XOR,
    OP_NOR,
    OP_SLT,
    OP_SLTU,
    OP_ADDIU,
    OP_SLTI,
    OP_SLTIU,
    OP_ANDI,
    OP_ORI,
    OP_XORI,
    OP_LUI,
    OP_ADD,  // from here on: may trap by overflow
    OP_SUB,
    OP_ADDI,
};

// Transfers taken inline at rest (the rest through the fast path); from
// BR_JAL on they link (rd), and the JAL and JALR into r31 only where the
// call reduces to a jump.
enum Branch : uint8_t { BR_NONE = 0, BR_BLTZ, BR_BGEZ, BR_BEQ, BR_BNE, BR_BLEZ, BR_BGTZ, BR_J, BR_JR, BR_JAL, BR_JALR };

// How a block links (Decoded::call): not at all, a JALR into a register
// other than r31 (a jump that links), a JALR into r31, a JAL whose target
// word in the same page the call paths would enter as local code, or one
// whose target word there they would not.
enum Call : uint8_t { CALL_NONE = 0, CALL_LINK, CALL_JALR, CALL_JAL, CALL_JAL_FAR };

// How a word runs inside a run: an inline operation, an aligned store, an
// aligned load, a HI/LO or multiply/divide word, or something else (the
// fast path's step, a transfer, the end of the run).
enum Kind { K_OTHER, K_OP, K_STORE, K_LOAD, K_MULDIV };

// Cache-line aligned: an entry's index is a shift, its hot head one line.
struct alignas(64) Decoded {
    uint32_t gen;   // the page's write count when decoded, plus one (a zeroed entry matches none)
    uint32_t word;
    uint32_t imm;   // extended as the operation needs; the shift amount for shifts
    uint8_t op;
    uint8_t rs, rt, rd;  // rd: the destination
    uint8_t br;
    uint8_t store;  // SB, SH, SW: the width in bytes (an OP_STEP word), else 0
    uint8_t load;   // LB, LH, LW, LBU, LHU into a register other than r0: the opcode, else 0
    // Inline operations that cannot trap from here on in the page, this
    // one included (0: not yet counted); valid while gen matches.
    uint16_t run;
    uint8_t muldiv;  // MFHI, MTHI, MFLO, MTLO, MULT, MULTU, DIV, DIVU: the funct (an OP_STEP word), else 0
    // The registers a word that is no transfer names, whose credits go when
    // it runs (at most three; 0 for none: r0 keeps its own credit).
    uint8_t named[3];
    uint8_t kind;    // how the word runs after a load or as an OP_STEP word (a Kind)
    uint8_t align;   // a load or store: the address bits that must be clear, else 0
    // The registers the word reads or writes (a load its target too): a
    // pending load into any other register needs no hiding from it.
    uint32_t names;
    // Entered here, a block of plain operations, a branch or jump that
    // neither links nor leaves the page and a plain slot: its words (0: not
    // yet asked, 1: not such a block). Valid while gen matches.
    uint8_t blk;
    // Entered here, the words up to the first transfer and its slot, at
    // most 32 in the page (0: not yet asked, 1: none). Valid while gen matches.
    uint8_t span;
    // The address and i-cache epoch at which the block's words were found
    // all held in the i-cache (0: never).
    uint32_t ic_pc;
    uint64_t ic_epoch;
    // Entered here, the words of plain operations, aligned-form loads into
    // a register and stores that follow, at most 255 in the page (0: not
    // yet asked); valid while gen matches. lsop: how run_ls runs the word.
    uint8_t lsrun = 0;
    uint8_t lsop = 0;
    uint32_t nmask = 0;  // with lsop: the registers of named[] as a mask (r0 left out)
    uint16_t index = 0;  // with lsop: the word's index in its page
    // Entered here, a block (blk >= 2, or lsblk >= 2): the evidence bits
    // of its words in the bitmap word of its head and the next one.
    uint32_t ev_m0 = 0, ev_m1 = 0;
    // Entered here, a block ending in JR: the register it jumps through
    // (else 0, which never holds a misaligned address).
    uint8_t jr_rs = 0;
    // chain_page's handler: the operation, for a branch or jump past
    // OP_ADDI by its Branch.
    uint8_t rop = 0;
    // The stamp (see page_stamp) under which chain_page last found this
    // head's block written, described, clear of the stop, held and
    // recorded (0: none).
    uint32_t chain_stamp = 0;
    // Entered here, a block whose pass, once run, leaves every register it
    // writes as it was but for up to three induction registers (each
    // stepped by one ADDIU of its own, at ff_at words from the head), and
    // whose branch reads only those or registers no pass changes: the
    // number of induction registers plus one (0: no such block). Valid
    // while blk is.
    uint8_t ff = 0;
    uint8_t ff_at[3] = {};
    // Entered here, a block (blk >= 2): how its transfer links (a Call).
    uint8_t call = 0;
    // With lsrun: whether the stretch of ls_loop_n words from here ends at
    // a branch back onto it with a plain slot, as the page's words say
    // (0: not asked, 1: no, 2: yes; 1 also for a plain head of such a
    // stretch without loads or stores, which is not run as one).
    uint8_t ls_loop = 0;
    uint8_t ls_loop_n = 0;
    // Entered here, the head of a poll loop (see PollShape): 0 not asked, 1 no, 2 yes.
    // Valid while gen matches.
    uint8_t poll = 0;
    // Entered here, no head of a call loop (see TraceProg), as the page's
    // words say: 1 (0: not known). Valid while gen matches.
    uint8_t trace = 0;
    // Entered here, a block as blk describes but with HI/LO or
    // multiply/divide words among its words or as its slot, and a branch or
    // J: its words (0: not yet asked, 1: not such a block), and how many of
    // them are such words. Valid while gen matches.
    uint8_t mdblk = 0;
    uint8_t mdn = 0;
    // Set with chain_stamp, for that stamp: where the block's
    // transfer goes on (untaken or past the slot, then taken) as entries of
    // the page, or an exit of s_chain_exit; and what running it takes from
    // a call's budget (kChainSlow: never run on the budget).
    Decoded* chain_to[2] = {};
    uint64_t chain_cost = 0;
    // Entered here, a block of plain operations, aligned loads into a
    // register and stores (at least one of those), a branch or J that does
    // not link and a plain or storing slot, where no word in a load's delay
    // slot names the loaded register, and whose branch does not go back
    // onto the head: its words (0: not yet asked, 1: not such a block).
    // Valid while gen matches.
    uint8_t lsblk = 0;
    // With lsblk: 1 once a page chain found one of the block's accesses not
    // in place (a port, a watched page): the run's step takes the block
    // whole from then on. Valid while gen matches.
    uint8_t chain_ls = 0;
    // Entered here, a block ending in a call: the last target
    // overlay_loader_ready_site found ready there and its answer (0: none),
    // with the ready generation and watched-write count it holds for (in
    // what the line has left).
    uint16_t native_site = 0;
    uint32_t native_target = 0, native_gen = 0, native_writes = 0;
};

constexpr uint32_t kPageWords = 1024;
// chain_page finds a word's entry from its byte offset in the page.
static_assert(sizeof(Decoded) % 4 == 0);
constexpr uint32_t kRegionPages = PSX_RAM_REGION >> 12;

// The RAM region's pages, then the ROM's.
extern Decoded* s_pages[kRegionPages + (PSX_BIOS_SIZE >> 12)];

// How run_ls runs a word (Decoded::lsop): a plain operation by its Op,
// then the loads and stores.
enum LsOp : uint8_t { LS_NONE = 0, LS_LW = OP_ADDI + 1, LS_LH, LS_LHU, LS_LB, LS_LBU, LS_SW, LS_SH, LS_SB, LS_COUNT };

// The clock and counters a run keeps in locals, written back before any
// call out (a device service or a store may read them, or leave by longjmp).
struct Locals {
    uint64_t cycles;
    uint64_t limit;    // cycles + 1 below it charges inline
    uint32_t pending;  // inline words whose check and load-delay step are not yet added
    uint32_t counted;  // g_dirty_ram_insns_run not yet added

    __attribute__((always_inline)) void load()
    {
        cycles = psx_cycle_count;
        limit = g_psx_cycle_fast_limit ? 0 : psx_next_service_cycle;
    }
    __attribute__((always_inline)) void commit()
    {
        psx_cycle_count = cycles;
        if (pending) {
            interp::s_ld_step += pending;
            psx_interpreted_instruction_checks(pending);
            pending = 0;
        }
        g_dirty_ram_insns_run += counted;
        counted = 0;
    }
};

// A stretch that ends at a branch back onto its head, with a plain slot:
// what run_ls_words needs to take that branch, its slot and the
// dispatcher's quiet turn itself, pass after pass, while each turn would
// find nothing but the quiet counters (see ls_loop in run_blocks).
struct LsLoop {
    const Decoded* br;            // the branch; its slot follows it
    uint32_t br_at;
    uint32_t br_mask, slot_mask;  // their named registers as masks (r0 left out)
    uint32_t w, room, insns;      // the link's words so far, its room and the dispatcher's count
    uint32_t steps;               // the next turn's words (the branch's index from the run's first word, plus one)
    uint32_t maint_left;          // turns before the interrupt check's maintenance is due
    uint32_t passes;              // out: the turns taken
    // With the idle skip on, each turn is also the idle note's restart (a
    // pass stores): taken only with the batch empty and at a cycle other
    // than the last check's (idle_at, less the local accumulator; ~0 when
    // that was at another pc), then idle_at and idle_stores are the turn's
    // cycle and store count.
    bool idle;
    uint64_t idle_at, idle_stores;
};

// run_ls_words' `how` (the default bus with nothing watching it; the
// words' evidence not all set yet, so each word run records its own at the
// end) and the mark on its result (a store went into the stretch's own
// page, whose evidence it then leaves as the word by word path would:
// cleared, and the words after the last such store recorded).
constexpr uint32_t LS_STORES = 1, LS_RECORD = 2, LS_OWN_STORE = 1u << 31;

// What a page chain needs of its run to make a call to a ready native
// function itself and go on at the return (chain_call_native): the run's
// clock and counts, its link, and what its turn after a call compares
// (the page's write count, its tag and the i-cache state).
struct ChainCall {
    Locals* L;
    interp::ChainLink* link;
    const uint32_t* gen;
    uint32_t page_phys;
    // The run's answers kept until its next call out (-1: not yet asked):
    // plain_modes(), whether stores may go in place (the default bus,
    // nothing watching it) and the last unwatched RAM page stored to.
    int* modes;
    int* stores;
    uint32_t* store_page;
};

enum : uint32_t { PCS_CREDITS = 1, PCS_KEEP_LIMIT = 2 };

// What the chain of one page's blocks reads and leaves (chain_page).
struct PageChain {
    Decoded* table;
    const uint8_t* code;
    uint32_t* evidence;  // the page's evidence words (null: none)
    uint32_t* evidence_page;
    uint32_t evidence_page_bit;
    uint32_t* evidence_word_mask;
    uint64_t epoch;     // the i-cache epoch
    uint64_t limit;     // the next service cycle (the run's L.limit)
    uint32_t tag;       // the page's write count plus one
    int ic;             // g_psx_icache_active
    uint32_t stop_addr; // the run's stop address
    uint32_t link_stop; // the dispatcher's
    uint32_t room, insns0, vpage;
    // In and out: the clock, the link's words, the maintenance count, the
    // blocks and words run, the next block's head.
    uint64_t cycles;
    uint32_t w, fm, passes, words, head;
    // Out: the block whose transfer is the dispatcher turn's own (leave_len 0: none).
    uint32_t leave_n, leave_len;
    // Out: PCS_CREDITS, timing not at rest where the chain stopped (blocks
    // with loads and stores leave load-use credits, which the blocks after
    // them spend); PCS_KEEP_LIMIT, the clock's batch limit as words run since
    // the last turn left it (each turn's quiet check clears it). One word,
    // stored once: the caller reads it straight after the chain.
    uint32_t state;
    // Out: stopped inside the block with loads and stores at head, its
    // words before resume run (resume 0: not so); the word path takes over
    // there.
    uint32_t resume;
    // Out: that transfer is a call to a native overlay function ready to
    // run (cpu->pc its target), the block's words, link and slot run.
    bool leave_native;
    // With call set, the chain makes such calls itself instead (null: it
    // leaves at them). In and out: call_went, -2 while the chain has made
    // none (the caller sets it so), -1 when it made calls and went on
    // after the last, else that call's outcome as native_call_in_run gives
    // it, the chain stopped at its return; with the call's words before it
    // (call_n), its address and return.
    ChainCall* call;
    int call_went;
    uint32_t call_n, call_at, call_back;
    // The chain's own across such a call: the calling block and its head.
    Decoded* lane_block;
    uint32_t lane_head;
};

namespace {

inline bool add_overflows(uint32_t a, uint32_t b, uint32_t v) { return ((a ^ v) & (b ^ v)) >> 31; }

// Whether an inline operation would trap by overflow (the exact step raises).
inline __attribute__((always_inline)) bool traps(const Decoded& e, const uint32_t* r)
{
    if (e.op < OP_ADD)
        return false;
    const uint32_t a = r[e.rs], b = r[e.rt];
    return (e.op == OP_ADD && add_overflows(a, b, a + b)) || (e.op == OP_SUB && (((a ^ b) & (a ^ (a - b))) >> 31)) ||
           (e.op == OP_ADDI && add_overflows(a, e.imm, a + e.imm));
}

// An inline operation (OP_NOP and up) on the registers.
inline __attribute__((always_inline)) void run_op(const Decoded& e, uint32_t* r)
{
    const uint32_t a = r[e.rs], b = r[e.rt];
    uint32_t v;
    switch (e.op) {
    case OP_NOP: return;
    case OP_SLL: v = b << e.imm; break;
    case OP_SRL: v = b >> e.imm; break;
    case OP_SRA: v = (uint32_t)((int32_t)b >> e.imm); break;
    case OP_SLLV: v = b << (a & 31); break;
    case OP_SRLV: v = b >> (a & 31); break;
    case OP_SRAV: v = (uint32_t)((int32_t)b >> (a & 31)); break;
    case OP_ADD:
    case OP_ADDU: v = a + b; break;
    case OP_SUB:
    case OP_SUBU: v = a - b; break;
    case OP_AND: v = a & b; break;
    case OP_OR: v = a | b; break;
    case OP_XOR: v = a ^ b; break;
    case OP_NOR: v = ~(a | b); break;
    case OP_SLT: v = (int32_t)a < (int32_t)b; break;
    case OP_SLTU: v = a < b; break;
    case OP_ADDI:
    case OP_ADDIU: v = a + e.imm; break;
    case OP_SLTI: v = (int32_t)a < (int32_t)e.imm; break;
    case OP_SLTIU: v = a < e.imm; break;
    case OP_ANDI: v = a & e.imm; break;
    case OP_ORI: v = a | e.imm; break;
    case OP_XORI: v = a ^ e.imm; break;
    default: v = e.imm; break;  // OP_LUI
    }
    r[e.rd] = v;
    r[0] = 0;
}

// What the precision hooks are told of a plain operation (word) that
// read rsv and rtv and wrote its register in r: its result and operands,
// as the exact step reports them.
inline __attribute__((always_inline)) void plain_report(uint32_t word, const uint32_t* r, uint32_t rsv, uint32_t rtv,
                                                        uint32_t* result, uint32_t* s1, uint32_t* s2)
{
    const uint32_t op = word >> 26;
    if (op == 0) {
        const uint32_t f = word & 63;
        *result = r[(word >> 11) & 31];
        *s1 = f <= 7 ? rtv : f >= 42 ? 0 : rsv;
        *s2 = f <= 3 ? (word >> 6) & 31 : f <= 7 ? rsv : f >= 42 ? 0 : rtv;
        return;
    }
    *result = r[(word >> 16) & 31];
    *s1 = op == 8 || op == 9 || (op >= 12 && op <= 14) ? rsv : 0;
    *s2 = op == 8 || op == 9 ? (uint32_t)(int32_t)(int16_t)(uint16_t)word : op >= 12 && op <= 14 ? word & 0xFFFFu : 0;
}

// A plain operation (plain_op holds) run on the registers, with what
// plain_report would tell of it.
inline __attribute__((always_inline)) void run_op_reported(const Decoded& e, uint32_t* r, uint32_t* result,
                                                           uint32_t* s1, uint32_t* s2)
{
    const uint32_t a = r[e.rs], b = r[e.rt];
    uint32_t v, x = a, y = b;
    switch (e.op) {
    case OP_SLL: v = b << e.imm; x = b; y = e.imm; break;
    case OP_SRL: v = b >> e.imm; x = b; y = e.imm; break;
    case OP_SRA: v = (uint32_t)((int32_t)b >> e.imm); x = b; y = e.imm; break;
    case OP_SLLV: v = b << (a & 31); x = b; y = a; break;
    case OP_SRLV: v = b >> (a & 31); x = b; y = a; break;
    case OP_SRAV: v = (uint32_t)((int32_t)b >> (a & 31)); x = b; y = a; break;
    case OP_ADDU: v = a + b; break;
    case OP_SUBU: v = a - b; break;
    case OP_AND: v = a & b; break;
    case OP_OR: v = a | b; break;
    case OP_XOR: v = a ^ b; break;
    case OP_NOR: v = ~(a | b); break;
    case OP_SLT: v = (int32_t)a < (int32_t)b; x = y = 0; break;
    case OP_SLTU: v = a < b; x = y = 0; break;
    case OP_ADDIU: v = a + e.imm; y = e.imm; break;
    case OP_SLTI: v = (int32_t)a < (int32_t)e.imm; x = y = 0; break;
    case OP_SLTIU: v = a < e.imm; x = y = 0; break;
    case OP_ANDI: v = a & e.imm; y = e.imm; break;
    case OP_ORI: v = a | e.imm; y = e.imm; break;
    case OP_XORI: v = a ^ e.imm; y = e.imm; break;
    case OP_LUI: v = e.imm; x = y = 0; break;
    default:  // OP_NOP: a write to r0, reported as its word reads
        plain_report(e.word, r, a, b, result, s1, s2);
        return;
    }
    r[e.rd] = v;
    *result = v;
    *s1 = x;
    *s2 = y;
}

// Whether op runs inline and cannot trap (a register write to r0 was
// decoded as OP_NOP, so these never write r0).
inline bool plain_op(uint8_t op) { return op >= OP_NOP && op < OP_ADD; }

// The registers a plain operation or a transfer reads.
inline uint32_t reads_of(const Decoded& d)
{
    const uint32_t rs = 1u << d.rs, rt = 1u << d.rt;
    if (d.br)
        return d.br == BR_J ? 0 : (d.br == BR_BEQ || d.br == BR_BNE) ? rs | rt : rs;
    switch (d.op) {
    case OP_NOP:
    case OP_LUI: return 0;
    case OP_SLL:
    case OP_SRL:
    case OP_SRA: return rt;
    case OP_ADDIU:
    case OP_SLTI:
    case OP_SLTIU:
    case OP_ANDI:
    case OP_ORI:
    case OP_XORI: return rs;
    default: return rs | rt;
    }
}

inline uint8_t ls_op_of(const Decoded& d)
{
    if (plain_op(d.op))
        return d.op;
    switch (d.load) {
    case 35: return LS_LW;
    case 33: return LS_LH;
    case 37: return LS_LHU;
    case 32: return LS_LB;
    case 36: return LS_LBU;
    default: break;
    }
    return d.store == 4 ? LS_SW : d.store == 2 ? LS_SH : d.store == 1 ? LS_SB : LS_NONE;
}

// Whether the i-cache holds each of the n words from pc (one page: the
// tags sit side by side).
inline bool icache_holds(uint32_t pc, uint32_t n)
{
    const uint32_t* tv = &g_psx_icache_tv[(pc & 0xFFCu) >> 2];
    uint32_t differ = 0;  // no early exit: the compares go four at a time
    for (uint32_t k = 0; k < n; ++k)
        differ |= tv[k] ^ (pc + 4 * k);
    return differ == 0;
}

// Whether the i-cache holds the n words from pc, remembered in h (the
// entry word) until the i-cache epoch moves.
inline __attribute__((always_inline)) bool icache_holds_cached(Decoded& h, uint32_t pc, uint32_t n, uint64_t epoch)
{
    if (h.ic_pc == pc && h.ic_epoch == epoch)
        return true;
    if (!icache_holds(pc, n))
        return false;
    h.ic_pc = pc;
    h.ic_epoch = epoch;
    return true;
}

// Whether the evidence bits of the n words (at most 32) from index bi of a
// page are all set: they span at most two bitmap words.
inline __attribute__((always_inline)) bool evidence_recorded(const uint32_t* evidence, uint32_t bi, uint32_t n)
{
    const uint32_t pos = bi & 31, top = pos + n;
    const uint32_t m0 = top >= 32 ? ~0u << pos : ((1u << n) - 1) << pos;
    const uint32_t m1 = top > 32 ? (1u << (top - 32)) - 1 : 0;
    const uint32_t* ew = &evidence[bi >> 5];
    return (ew[0] & m0) == m0 && (!m1 || (ew[1] & m1) == m1);
}

// Whether the evidence bits of a block described with its masks
// (Decoded::ev_m0, ev_m1) at index bi of a page are all set.
inline __attribute__((always_inline)) bool evidence_recorded_masks(const uint32_t* evidence, uint32_t bi,
                                                                   const Decoded& h)
{
    const uint32_t* ew = &evidence[bi >> 5];
    return (ew[0] & h.ev_m0) == h.ev_m0 && (!h.ev_m1 || (ew[1] & h.ev_m1) == h.ev_m1);
}

// The executed-code evidence of n words from pc (one page), each bit
// word's page and mask bits set as the word-by-word record sets them.
inline void record_run_evidence(uint32_t* evidence, uint32_t* page, uint32_t page_bit, uint32_t* word_mask,
                                uint32_t pc, uint32_t n)
{
    while (n) {
        const uint32_t pos = (pc >> 2) & 31;
        const uint32_t k = n < 32 - pos ? n : 32 - pos;
        const uint32_t m = (k == 32 ? ~0u : (1u << k) - 1) << pos;
        uint32_t& w = evidence[(pc >> 7) & 31];
        if ((w & m) != m) {
            w |= m;
            *page |= page_bit;
            *word_mask |= 1u << ((pc >> 7) & 31);
        }
        pc += 4 * k;
        n -= k;
    }
}

inline bool icache_hit(uint32_t pc) { return g_psx_icache_active == 0 || g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc; }

// Where a transfer at pc goes (target) and whether it is taken, from the
// registers before its slot runs.
inline __attribute__((always_inline)) bool branch_taken(const Decoded& e, const uint32_t* r, uint32_t pc,
                                                       uint32_t* target)
{
    const int32_t a = (int32_t)r[e.rs];
    *target = pc + 4 + e.imm;
    switch (e.br) {
    case BR_BLTZ: return a < 0;
    case BR_BGEZ: return a >= 0;
    case BR_BEQ: return r[e.rs] == r[e.rt];
    case BR_BNE: return r[e.rs] != r[e.rt];
    case BR_BLEZ: return a <= 0;
    case BR_BGTZ: return a > 0;
    case BR_J:
    case BR_JAL: *target = ((pc + 4) & 0xF0000000u) | e.imm; return true;
    default: *target = r[e.rs]; return true;  // BR_JR, BR_JALR
    }
}

// Whether a charge may go to the run's clock when it stays short of
// L.limit: the clock unscaled, not stepping conservatively, no device
// service under way. These change only when the run calls out.
inline __attribute__((always_inline)) bool clock_plain()
{
    return g_psx_gcs_recip_q16 == 0x10000u && !(g_event_step_conservative | psx_in_device_service);
}

// Timing at rest (no load-use credit, no load in the clock's bookkeeping,
// the plain clock), with `plain` from clock_plain() and L.limit 0 under a
// fast limit.
inline __attribute__((always_inline)) bool run_at_rest(const CPUState* cpu, const Locals& L, bool plain)
{
    if (cpu->ld_which_t != 32 || cpu->read_fudge != 32 || cpu->read_absorb[32] != (uint8_t)cpu->ld_absorb ||
        !L.limit || !plain || g_psx_cyc_batch)
        return false;
    // The 32 credits in two vector loads, tested in place (no copy out).
    const __m128i lo = _mm_loadu_si128((const __m128i*)cpu->read_absorb);
    const __m128i hi = _mm_loadu_si128((const __m128i*)(cpu->read_absorb + 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128())) == 0xFFFF;
}

// The interlock of MFHI/MFLO at L.cycles, as psx_muldiv_stall makes it
// (the wait ends short of the next service).
inline __attribute__((always_inline)) void muldiv_wait(CPUState* cpu, Locals& L)
{
    const uint64_t now = L.cycles, done = cpu->muldiv_ts_done;
    if (now < done) {
        if (done - now == 1) {
            cpu->muldiv_ts_done = now;  // a last single cycle is free
        } else {
            const uint32_t stall = (uint32_t)(done - now);
            uint8_t& credit = cpu->read_absorb[cpu->read_absorb_which];
            credit = credit > stall ? (uint8_t)(credit - stall) : 0;
            L.cycles = done;
        }
    }
}

// A HI/LO or MULT/DIV word of a block as the word path's inline step
// runs it, where that step is known to stay inline (the plain clock, no batch,
// every wait and latency ending short of the next service).
inline __attribute__((always_inline)) void block_muldiv(CPUState* cpu, Locals& L, const Decoded& w, uint32_t* r)
{
    switch (w.muldiv) {
    case 16: muldiv_wait(cpu, L); r[w.rd] = cpu->hi; break;
    case 18: muldiv_wait(cpu, L); r[w.rd] = cpu->lo; break;
    case 17: cpu->hi = r[w.rs]; return;
    case 19: cpu->lo = r[w.rs]; return;
    default:
        interp::muldiv_apply_to(cpu, r, w.muldiv, w.rs, w.rt, w.rd);
        cpu->muldiv_ts_done = L.cycles + interp::muldiv_latency(w.muldiv, r[w.rs]);
        break;
    }
    g_psx_cyc_batch_limit = 0;  // as the flush of an empty batch leaves it
    r[0] = 0;
}

// The words of a block with HI/LO or multiply/divide words (see
// Decoded::mdblk) from h, its branch n words on at br_at, each word's
// cycle charged before it so that a wait or latency starts where the word
// path starts it (block_muldiv's conditions hold for every cycle the block
// may reach); whether the branch is taken, its target in *target.
inline __attribute__((always_inline)) bool run_md_block(CPUState* cpu, Locals& L, const Decoded* h, uint32_t n,
                                                        uint32_t br_at, uint32_t* target, uint32_t* r)
{
    for (const Decoded* w = h; w != h + n; ++w) {
        ++L.cycles;
        if (w->kind == K_MULDIV)
            block_muldiv(cpu, L, *w, r);
        else
            run_op(*w, r);
    }
    const bool taken = branch_taken(h[n], r, br_at, target);
    L.cycles += 2;
    const Decoded& slot = h[n + 1];
    if (slot.kind == K_MULDIV)
        block_muldiv(cpu, L, slot, r);
    else
        run_op(slot, r);
    return taken;
}

// Whether a block with HI/LO or multiply/divide words of len words, mdn of
// them such words, may run through run_md_block from cycles on: the plain
// clock (clock: clock_plain()'s answer) with no batch, and every wait and
// latency ending short of the next service at limit.
inline __attribute__((always_inline)) bool md_block_fits(const CPUState* cpu, uint64_t cycles, uint64_t limit,
                                                         uint32_t len, uint32_t mdn, bool clock)
{
    const uint64_t done = cpu->muldiv_ts_done;
    return !g_psx_cyc_batch && limit && clock && !(done > cycles && done - cycles > 0x7FFFFFFFu) &&
           (done > cycles ? done : cycles) + len + (uint64_t)PSX_DIV_LATENCY * mdn < limit;
}

// One word's cycle under the load-use credits, as the fast path's step
// charges it (the batch flushed with it), on the plain clock; false, with
// nothing changed, when the charge would reach the next service.
inline bool credit_step(CPUState* cpu, Locals& L, const uint8_t* named)
{
    uint8_t* const ra = cpu->read_absorb;
    uint8_t& credit = ra[cpu->read_absorb_which];
    if (credit) {
        --credit;
    } else {
        const uint32_t b = g_psx_cyc_batch;
        if (L.cycles + b + 1 >= L.limit)
            return false;
        L.cycles += b + 1;
        if (b) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
        }
    }
    const uint8_t keep0 = ra[0];
    ra[named[0]] = 0;
    ra[named[1]] = 0;
    ra[named[2]] = 0;
    ra[0] = keep0;
    interp::land_load_credit(cpu);
    return true;
}

// Whether the load-use credits hold no credit but the one each word spends
// first (read_absorb_which), no load is left to land and no batch runs:
// the state whose charge has a closed form.
inline bool first_credit_alone(const CPUState* cpu)
{
    const uint32_t wh = cpu->read_absorb_which;
    if (cpu->ld_which_t != 32 || g_psx_cyc_batch || wh >= 32)
        return false;
    uint8_t o[32];
    std::memcpy(o, cpu->read_absorb, sizeof o);
    o[wh] = 0;
    uint64_t q[4];
    std::memcpy(q, o, sizeof q);
    return !(q[0] | q[1] | q[2] | q[3]);
}

// Under first_credit_alone, the words of len from h that spend the credit
// (the first word naming its register, wh, drops what is left after its
// own share: r0 keeps its credit) and the credit left after them.
struct FirstCredit {
    uint32_t spent, left;
};
inline FirstCredit first_credit_spent(const CPUState* cpu, const Decoded* h, uint32_t len)
{
    const uint32_t wh = cpu->read_absorb_which, c = cpu->read_absorb[wh];
    uint32_t k = 0;
    if (wh)
        while (k < len && h[k].named[0] != wh && h[k].named[1] != wh && h[k].named[2] != wh)
            ++k;
    else
        k = len;
    const uint32_t reach = k < len ? k + 1 : len, spent = c < reach ? c : reach;
    return {spent, k < len ? 0 : c - spent};
}

// first_credit_alone before a block's len words from h, and no word names
// that register (names holds what named does).
inline bool only_first_credit(const CPUState* cpu, const Decoded* h, uint32_t len)
{
    const uint32_t wh = cpu->read_absorb_which;
    if (!first_credit_alone(cpu))
        return false;
    uint32_t names = 0;
    for (uint32_t k = 0; k < len; ++k)
        names |= h[k].names;
    return !(wh && ((names >> wh) & 1));
}

// The credits after words that spent the first credit (only_first_credit)
// down to left: every landing leaves the mark of none.
inline void first_credit_left(CPUState* cpu, uint32_t left)
{
    cpu->read_absorb[cpu->read_absorb_which] = (uint8_t)left;
    cpu->read_absorb[32] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = 32;
}

// The cycles of a block's len words from h (its plain operations, its
// transfer and slot) under the load-use credits, word by word as
// credit_step charges them; the caller has checked that even a charge per
// word and the batch end short of the next service. Whether timing is at
// rest after them (run_at_rest on the plain clock).
inline bool credit_block(CPUState* cpu, Locals& L, const Decoded* h, uint32_t len)
{
    if (len && first_credit_alone(cpu)) {
        // The words spend that credit one each (up to the one naming its
        // register, which drops the rest), then charge a cycle each, and
        // every landing leaves the same mark.
        const FirstCredit f = first_credit_spent(cpu, h, len);
        L.cycles += len - f.spent;
        first_credit_left(cpu, f.left);
        // At rest once that credit is gone: nothing else is left.
        return !f.left && L.limit;
    }
    for (const Decoded* const end = h + len; h != end; ++h)
        credit_step(cpu, L, h->named);
    return run_at_rest(cpu, L, true);
}

// The credit a block's len words from h spend to the last, timing at rest
// after them (0: not so, or none): only the one credit each word spends
// first (only_first_credit), and no more of it than the words (as
// credit_block charges them there).
inline uint32_t credits_spent_by(const CPUState* cpu, const Decoded* h, uint32_t len)
{
    const uint32_t wh = cpu->read_absorb_which;
    const uint32_t c = wh < 32 ? cpu->read_absorb[wh] : 0;
    return c && c <= len && only_first_credit(cpu, h, len) ? c : 0;
}

// Whether a transfer and its slot have room to charge inline before the
// next service (transfer_charge): at rest one cycle each, else each under
// the load-use credits, which also needs the plain clock.
inline __attribute__((always_inline)) bool transfer_fits(const Locals& L, bool rest)
{
    return L.cycles + (rest ? 0 : g_psx_cyc_batch) + 2 < L.limit;
}

inline __attribute__((always_inline)) bool same_credits(const psx_load_inline::Credits& a,
                                                        const psx_load_inline::Credits& b)
{
    uint32_t differ = a.ra[32] ^ b.ra[32];
    for (uint32_t i = 0; i < 32; i += 8) {
        uint64_t x, y;
        __builtin_memcpy(&x, a.ra + i, 8);
        __builtin_memcpy(&y, b.ra + i, 8);
        differ |= x != y;
    }
    return !differ && a.which == b.which && a.fudge == b.fudge && a.ldt == b.ldt && a.ldabs == b.ldabs &&
           a.batch == b.batch && a.batch_limit == b.batch_limit;
}

// One word's cycle under the credits kept in c, as credit_step charges it:
// a credit spent, else the clock moved (the batch flushed with it); false,
// with nothing changed, when that would reach limit.
inline __attribute__((always_inline)) bool credit_spend(psx_load_inline::Credits& c, uint64_t& cyc, uint64_t limit)
{
    uint8_t& credit = c.ra[c.which];
    if (credit) {
        --credit;
        return true;
    }
    const uint32_t b = c.batch;
    if (cyc + b + 1 >= limit)
        return false;
    cyc += b + 1;
    if (b) {
        c.batch = 0;
        c.batch_limit = 0;
    }
    return true;
}

// After a word's registers lost their credits: the credit of the load
// before lands; the register it lands on (32: none).
inline __attribute__((always_inline)) uint32_t credit_land(psx_load_inline::Credits& c)
{
    const uint32_t w = c.ldt;
    c.ra[w] = (uint8_t)c.ldabs;
    c.fudge = w;
    if (w != 32) {
        c.which |= w & 31;
        c.ldt = 32;
    }
    return w;
}

// Whether no word of RAM page qg is held decoded.
inline bool ls_page_undecoded(uint32_t qg)
{
    const uint32_t* const dw = &g_dirty_ram_decoded_words[qg * 32];
    uint32_t any = 0;
    for (uint32_t i = 0; i < 32; ++i)
        any |= dw[i];
    return !any;
}

// Whether a pass program's store at RAM offset q (outside the step's
// page) runs in place: the page watched by nothing (kRun: the caller tells
// the debugger of its stores as a run), without executed code,
// not the running one (code_gen) and the word not held decoded. A page
// with no decoded word becomes the step's: none of that changes before
// the program stops.
template <bool kRun = false>
inline bool ls_pass_page(uint32_t& pg, uint32_t q, const uint32_t* code_gen)
{
    const uint32_t qg = q >> 12;
    if ((kRun ? psx_store_inline::page_watched_run(q) : psx_store_inline::page_watched(q)) || &g_dirty_ram_page_write_gen[qg] == code_gen ||
        ((g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1))
        return false;
    if (ls_page_undecoded(qg)) {
        pg = qg;
        return true;
    }
    return !((g_dirty_ram_decoded_words[q >> 7] >> ((q >> 2) & 31)) & 1);
}

// The inverse of an odd number modulo 2^32.
inline uint32_t odd_inverse(uint32_t a)
{
    uint32_t x = a;  // right in its low three bits
    for (int i = 0; i < 4; ++i)
        x *= 2 - a * x;
    return x;
}

}  // namespace

// Decoding and descriptors (interp_decode.cpp).
Decoded decode_at(const uint8_t* p, uint32_t tag);
uint32_t count_run(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code);
void describe_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code);
void describe_md_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code);
void describe_ls_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code);
uint32_t count_ls_run(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code);
uint32_t find_span(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code);
Decoded* page_table(uint32_t phys);
Decoded* rom_page(uint32_t phys, const uint32_t** gen, const uint8_t** code);

// Load/store stretches (interp_ls.cpp) and their loops (interp_lsloop.cpp).
uint32_t run_ls_words(CPUState* cpu, const Decoded* e, uint32_t n, uint32_t at, uint64_t& cycles, uint64_t limit,
                      uint32_t step0, const uint32_t* code_gen, uint32_t how, uint32_t& store_page, bool* by_address,
                      LsLoop* lb);
// The same stretches with precision tracking on (interp_ls_tracked.cpp),
// looping as they do but without the memo; s_tracked_runs: whether tracked runs take them and
// whole blocks (dirty_ram_interp_set_tracked_runs).
extern int s_tracked_runs;
uint32_t run_ls_tracked(CPUState* cpu, const Decoded* e, uint32_t n, uint32_t at, uint64_t& cycles, uint64_t limit,
                        uint32_t step0, const uint32_t* code_gen, uint32_t how, uint32_t& store_page,
                        bool* by_address, LsLoop* lb);
bool ls_loop_repeat(LsLoop* lb, const Decoded* e0, uint32_t n, uint64_t& cyc, uint32_t pass, uint32_t grow,
                    uint64_t limit, uint32_t& step0);
bool ls_pass_run(uint32_t* r, LsLoop* lb, const Decoded* e0, uint32_t n, uint32_t at, uint64_t& cyc, uint64_t pass,
                 uint64_t to_turn, uint64_t to_next, uint64_t limit, uint32_t& step0, const uint32_t* code_gen,
                 bool own_evidence, bool stores, uint32_t batch, uint32_t& call, bool& use, bool& armed,
                 const Decoded*& e, uint32_t& prt, uint32_t& pval, uint32_t& pold, bool& own_stored, uint64_t& ev_from);

// Page chains (interp_chainpage.cpp).
void chain_page(PageChain& s, uint32_t* __restrict r, CPUState* cpu);
// The same with precision tracking on: blocks of plain operations, each word reported (interp_chain_tracked.cpp).
void chain_page_tracked(PageChain& s, uint32_t* __restrict r, CPUState* cpu);

}  // namespace interp_blk

using namespace interp_blk;

// The plain operations (sll to lui, in Op order): each one's result over the
// decoded entry P, for the threaded executors of the runs' units to expand as X(name, value).
#define PLAIN_OPS(X, P) \
    X(sll, r[P->rt] << P->imm)                                \
    X(srl, r[P->rt] >> P->imm)                                \
    X(sra, (uint32_t)((int32_t)r[P->rt] >> P->imm))           \
    X(sllv, r[P->rt] << (r[P->rs] & 31))                      \
    X(srlv, r[P->rt] >> (r[P->rs] & 31))                      \
    X(srav, (uint32_t)((int32_t)r[P->rt] >> (r[P->rs] & 31))) \
    X(addu, r[P->rs] + r[P->rt])                              \
    X(subu, r[P->rs] - r[P->rt])                              \
    X(and, r[P->rs] & r[P->rt])                               \
    X(or, r[P->rs] | r[P->rt])                                \
    X(xor, r[P->rs] ^ r[P->rt])                               \
    X(nor, ~(r[P->rs] | r[P->rt]))                            \
    X(slt, (uint32_t)((int32_t)r[P->rs] < (int32_t)r[P->rt])) \
    X(sltu, (uint32_t)(r[P->rs] < r[P->rt]))                  \
    X(addiu, r[P->rs] + P->imm)                               \
    X(slti, (uint32_t)((int32_t)r[P->rs] < (int32_t)P->imm))  \
    X(sltiu, (uint32_t)(r[P->rs] < P->imm))                   \
    X(andi, r[P->rs] & P->imm)                                \
    X(ori, r[P->rs] | P->imm)                                 \
    X(xori, r[P->rs] ^ P->imm)                                \
    X(lui, P->imm)

// A threaded executor's table of the plain operations by Op (OP_ADDI + 1
// entries): its handlers pre_nop and pre_<name>, h_bad elsewhere.
#define PLAIN_LABEL_h(name, value) &&h_##name,
#define PLAIN_LABEL_s(name, value) &&s_##name,
#define PLAIN_LABEL_m(name, value) &&m_##name,
#define PLAIN_LABEL_p(name, value) &&p_##name,
#define PLAIN_LABEL_pl(name, value) &&pl_##name,
#define PLAIN_TABLE(pre) \
    &&h_bad, &&h_bad, &&h_bad, &&pre##_nop, PLAIN_OPS(PLAIN_LABEL_##pre, _) &&h_bad, &&h_bad, &&h_bad

namespace interp {

namespace {

// Whether t's page is local code free of entries, as run_blocks' local_free asks it.
inline bool chain_local_free(ChainLink* link, uint32_t t)
{
    if ((t >> 12) == link->free_vpage && link->free_backend == psx_bios_active)
        return true;
    if (!local_free_page(t))
        return false;
    if (local_free_whole_page(t)) {
        link->free_vpage = t >> 12;
        link->free_backend = psx_bios_active;
    }
    return true;
}

// Whether the n words from head end at a branch or J back onto head, as
// the page's words say (a word not yet decoded may be one).
inline bool ls_stretch_loops(const Decoded* table, uint32_t head, uint32_t n, uint32_t tag)
{
    const uint32_t br = head + 4 * n;
    if ((br >> 12) != (head >> 12))
        return false;
    const Decoded& b = table[(br >> 2) & (kPageWords - 1)];
    if (b.gen != tag)
        return true;
    return b.br >= BR_BLTZ && b.br <= BR_J &&
           (b.br == BR_J ? (((br + 4) & 0xF0000000u) | b.imm) : br + 4 + b.imm) == head;
}

}  // namespace

// Looping stretches' checks (interp_lsloop.cpp), call loops (interp_trace.cpp), poll loops
// (interp_pollff.cpp).
bool ls_loop_fill(Decoded* table, uint32_t tag, const uint8_t* code, ChainLink* link, uint32_t head, uint32_t n,
                  uint32_t end, uint32_t stop_addr, uint32_t pc, int icache, uint64_t cycles, uint64_t limit,
                  LsLoop& lb, const CPUState* idle_cpu = nullptr);
bool ls_loop_shape(Decoded* table, uint32_t tag, uint32_t head, uint32_t n);
bool plain_loop_head(Decoded* table, uint32_t tag, const uint8_t* code, uint32_t at);
bool trace_at(CPUState* cpu, Locals& L, ChainLink* link, uint32_t t, uint32_t stop_addr);
bool poll_ff(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code,
             const uint32_t* evidence, uint32_t stop_addr, uint32_t vbase, uint32_t gen);
// run_blocks calls with a link, for PollWatch::run (interp_pollff.cpp).
extern uint32_t s_poll_run;
// A call at at_call to a ready native overlay function, its slot run
// inline by the run (counted, the clock in L): the call as the fast path's
// step makes it, through the call paths, which run the native function and
// take the return's interrupt check. 1 when it left elsewhere (cpu->pc says
// where; the dispatcher takes that transfer's turn); else *back is the
// return and 2 when the dispatcher's next turn there would ask no more
// than the count, so the run may go on there, 0 when the run must end
// there. L is committed, and loaded again after the call
// (interp_native_call.cpp).
// With site, the call site's kept answer (overlay_loader_ready_site), the
// native function is called straight (interp_call_site).
int native_call_in_run(CPUState* cpu, Locals& L, const ChainLink* link, uint32_t run_pc, uint32_t at_call,
                       uint32_t target, bool jalr, uint32_t* back, int site = 0);

}  // namespace interp

#pragma GCC visibility pop
