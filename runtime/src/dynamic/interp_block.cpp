// Pre-decoded straight-line runs. Each RAM page the interpreter runs gets a
// table of its words decoded once (the operation chosen at decode); a word
// is decoded again when its page's write count moved since. The common
// operations, aligned loads and stores, HI/LO and MULT/DIV run inline with
// the clock, the step and the instruction counts in locals: one cycle each
// while timing is at rest, else under the load-use credits, and the word
// after a load with the pending register hidden as the exact step hides
// it. Whatever would call out (a device service due, a watched store, an
// I/O load) goes through the clock's and the bus's own entry points with
// every local committed first; the rest takes the fast path's own step. A
// run that ends at a branch the fast path takes runs the branch as well;
// handed the dispatcher's link, it also takes the dispatcher's turn at the
// transfer where that turn would be quiet, and goes on at the target.
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "dispatch/psx_fntrace.h"
#include "interp_chain.h"
#include "interp_internal.h"
#include "machine/dirty_ram.h"
#include "machine/psx_clock.h"
#include "machine/psx_cpu_timing.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_icache.h"
#include "machine/psx_irq_quiet.h"
#include "machine/psx_mem_timing.h"
#include "machine/psx_mmio.h"
#include "machine/psx_store_inline.h"
#include "debug/debug_server_hooks.h"
#include "ls_shadow.h"

namespace {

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

struct Decoded {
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
    // Entered here, a block (blk >= 2): the evidence bits of its words in
    // the bitmap word of its head and the next one.
    uint32_t ev_m0 = 0, ev_m1 = 0;
    // Entered here, a block ending in JR: the register it jumps through
    // (else 0, which never holds a misaligned address).
    uint8_t jr_rs = 0;
    // chain_page's handler: the operation, for a branch or jump past
    // OP_ADDI by its Branch.
    uint8_t rop = 0;
    // The chain_page call that last found this head's block written,
    // described, clear of the stop, held and recorded (0: none).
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
    // (0: not asked, 1: no, 2: yes).
    uint8_t ls_loop = 0;
    uint8_t ls_loop_n = 0;
    // Entered here, the head of a poll loop (see PollShape): 0 not asked, 1 no, 2 yes.
    // Valid while gen matches.
    uint8_t poll = 0;
    // Entered here, no head of a call loop (see TraceProg), as the page's
    // words say: 1 (0: not known). Valid while gen matches.
    uint8_t trace = 0;
    // Set with chain_stamp, for that chain_page call: where the block's
    // transfer goes on (untaken or past the slot, then taken) as entries of
    // the page, or an exit of s_chain_exit; and what running it takes from
    // that call's budget (kChainSlow: never run on the budget).
    Decoded* chain_to[2] = {};
    uint64_t chain_cost = 0;
};

constexpr uint32_t kPageWords = 1024;
// chain_page finds a word's entry from its byte offset in the page.
static_assert(sizeof(Decoded) % 4 == 0);
constexpr uint32_t kRegionPages = PSX_RAM_REGION >> 12;

// The RAM region's pages, then the ROM's.
Decoded* s_pages[kRegionPages + (PSX_BIOS_SIZE >> 12)];
bool s_out_of_memory;

inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(uint16_t)v; }

Decoded decode_op(uint32_t w, uint32_t gen);

Decoded decode(uint32_t w, uint32_t gen)
{
    Decoded d = decode_op(w, gen);
    uint32_t k = 0;
    for (uint32_t m = interp::named_registers(w); m && k < 3; m &= m - 1)
        d.named[k++] = (uint8_t)__builtin_ctz(m);
    d.names = interp::named_registers(w);
    if (d.op > OP_STEP) {
        d.kind = K_OP;
    } else if (d.store) {
        d.kind = K_STORE;
        d.align = (uint8_t)(d.store - 1);
    } else if (d.load) {
        d.kind = K_LOAD;
        d.align = d.load == 35 ? 3 : (d.load == 33 || d.load == 37) ? 1 : 0;
        d.names |= 1u << d.rt;
    } else if (d.muldiv) {
        d.kind = K_MULDIV;
    }
    d.rop = d.op == OP_END && d.br ? (uint8_t)(OP_ADDI + d.br) : d.op;
    return d;
}

// The word at p (in RAM, read through the page's canonical offset),
// decoded; its bit in the decoded-word bitmap set, so a store into it
// makes the page stale (stores beside it do not).
inline Decoded decode_at(const uint8_t* p, uint32_t tag)
{
    const uint32_t off = (uint32_t)(p - g_psx_ram);
    g_dirty_ram_decoded_words[(off >> 7) & (2048 * 32 - 1)] |= 1u << ((off >> 2) & 31);
    return decode((uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24, tag);
}

Decoded decode_op(uint32_t w, uint32_t gen)
{
    Decoded d{gen, w, 0, OP_END, (uint8_t)((w >> 21) & 31), (uint8_t)((w >> 16) & 31), 0, BR_NONE, 0, 0, 0, 0, {}, K_OTHER, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t op = w >> 26;
    const uint8_t rd = (uint8_t)((w >> 11) & 31), rt = d.rt;
    auto r_type = [&](Op o, bool traps = false) {
        d.op = (rd == 0 && !traps) ? OP_NOP : o;
        d.rd = rd;
    };
    auto i_type = [&](Op o, uint32_t imm, bool traps = false) {
        d.op = (rt == 0 && !traps) ? OP_NOP : o;
        d.rd = rt;
        d.imm = imm;
    };
    if (op == 0) {
        d.imm = (w >> 6) & 31;
        switch (w & 63) {
        case 0: r_type(OP_SLL); break;
        case 2: r_type(OP_SRL); break;
        case 3: r_type(OP_SRA); break;
        case 4: r_type(OP_SLLV); break;
        case 6: r_type(OP_SRLV); break;
        case 7: r_type(OP_SRAV); break;
        case 16:
        case 17:
        case 18:
        case 19:
        case 24:
        case 25:
        case 26:
        case 27:
            d.op = OP_STEP;
            d.muldiv = (uint8_t)(w & 63);
            d.rd = rd;
            break;
        case 8: d.br = BR_JR; break;
        case 9:
            d.br = rd ? BR_JALR : BR_JR;
            d.rd = rd;
            break;
        case 32: r_type(OP_ADD, true); break;
        case 33: r_type(OP_ADDU); break;
        case 34: r_type(OP_SUB, true); break;
        case 35: r_type(OP_SUBU); break;
        case 36: r_type(OP_AND); break;
        case 37: r_type(OP_OR); break;
        case 38: r_type(OP_XOR); break;
        case 39: r_type(OP_NOR); break;
        case 42: r_type(OP_SLT); break;
        case 43: r_type(OP_SLTU); break;
        default: break;
        }
        return d;
    }
    const uint32_t imm = w & 0xFFFFu;
    switch (op) {
    case 1:
        if (rt <= 1) {
            d.br = rt ? BR_BGEZ : BR_BLTZ;
            d.imm = sext16(imm) << 2;
        }
        break;
    case 2:
    case 3:
        d.br = op == 2 ? BR_J : BR_JAL;
        d.rd = op == 3 ? 31 : 0;
        d.imm = (w & 0x3FFFFFFu) << 2;
        break;
    case 4:
    case 5:
    case 6:
    case 7:
        d.br = (uint8_t)(BR_BEQ + (op - 4));
        d.imm = sext16(imm) << 2;
        break;
    case 8: i_type(OP_ADDI, sext16(imm), true); break;
    case 9: i_type(OP_ADDIU, sext16(imm)); break;
    case 10: i_type(OP_SLTI, sext16(imm)); break;
    case 11: i_type(OP_SLTIU, sext16(imm)); break;
    case 12: i_type(OP_ANDI, imm); break;
    case 13: i_type(OP_ORI, imm); break;
    case 14: i_type(OP_XORI, imm); break;
    case 15: i_type(OP_LUI, imm << 16); break;
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
        d.op = OP_STEP;
        d.load = rt ? (uint8_t)op : 0;
        d.imm = sext16(imm);
        break;
    case 40:
    case 41:
    case 43:
        d.op = OP_STEP;
        d.store = op == 40 ? 1 : op == 41 ? 2 : 4;
        d.imm = sext16(imm);
        break;
    default: break;
    }
    return d;
}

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

// Whether op runs inline and cannot trap (a register write to r0 was
// decoded as OP_NOP, so these never write r0).
inline bool plain_op(uint8_t op) { return op >= OP_NOP && op < OP_ADD; }

// The plain operations from the word at index i of a page on, up to the
// first that is not one or the page end; every word of that stretch learns
// its own length, so a run entered in its middle needs no scan.
uint32_t count_run(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    uint32_t j = i;
    for (; j < kPageWords; ++j) {
        Decoded& d = table[j];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * j;
            d = decode_at(p, tag);
        }
        if (!plain_op(d.op))
            break;
    }
    for (uint32_t k = i; k < j; ++k)
        table[k].run = (uint16_t)(j - k);
    return j - i;
}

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

// Whether the block of n plain words, its branch and its slot at index i
// branches onto its own head with passes that repeat (see Decoded::ff):
// each register it writes is either stepped by one ADDIU of its own and
// read by nothing else but the branch, or written only from registers
// that hold the same value every pass and read by nothing before its
// first write. One pass run, every such register holds its lasting value.
void describe_self_loop(Decoded* table, uint32_t i, uint32_t n)
{
    Decoded& h = table[i];
    const Decoded& b = table[i + n];
    // A jump's target is checked where it runs; a branch's is known here.
    if (b.br != BR_J && b.br != BR_JR && b.imm != 0u - 4u * (n + 1))
        return;
    uint32_t written = 0, read_first = 0, used = 0, stepped = 0, twice = 0;
    for (uint32_t k = i; k <= i + n + 1; ++k) {
        const Decoded& d = table[k];
        const uint32_t rd = d.br || d.op == OP_NOP ? 0 : 1u << d.rd;
        const bool step = d.op == OP_ADDIU && d.rs == d.rd && rd;
        const uint32_t reads = reads_of(d) & ~1u;
        read_first |= reads & ~written;
        if (!step && !d.br)
            used |= reads;
        twice |= written & rd;
        written |= rd;
        if (step)
            stepped |= rd;
    }
    const uint32_t ind = stepped & ~twice & ~used;
    const uint32_t rest = written & ~ind;
    if ((rest & read_first) || (used & ind) || __builtin_popcount(ind) > 3)
        return;
    const uint32_t tested = reads_of(b) & ind;
    if (__builtin_popcount(tested) > 1 || (b.br == BR_JR && ((written >> b.rs) & 1)))
        return;
    uint8_t m = 0;
    for (uint32_t k = i; k <= i + n + 1; ++k) {
        const Decoded& d = table[k];
        if (d.br || d.op == OP_NOP || !((ind >> d.rd) & 1))
            continue;
        h.ff_at[m++] = (uint8_t)(k - i);
    }
    h.ff = (uint8_t)(m + 1);
}

// The block entered at index i of a page (see Decoded::blk), worked out
// once: at most 32 words, and a JR only where the plain words before it
// leave its register alone, so its target is known before they run.
void describe_block(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    Decoded& h = table[i];
    h.blk = 1;
    const uint32_t n = plain_op(h.op) ? (h.run ? h.run : count_run(table, i, tag, code)) : 0;
    if (n + 2 > 32 || i + n + 1 >= kPageWords)
        return;
    for (uint32_t k = i + n; k <= i + n + 1; ++k) {
        Decoded& d = table[k];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * k;
            d = decode_at(p, tag);
        }
    }
    const Decoded& b = table[i + n];
    if (b.br == BR_NONE || !plain_op(table[i + n + 1].op))
        return;
    const bool through = b.br == BR_JR || b.br == BR_JALR;
    if (through)
        for (uint32_t k = i; k < i + n; ++k)
            if (table[k].op != OP_NOP && table[k].rd == b.rs)
                return;
    const uint32_t len = n + 2, pos = i & 31, top = pos + len;
    h.ev_m0 = top >= 32 ? ~0u << pos : ((1u << len) - 1) << pos;
    h.ev_m1 = top > 32 ? (1u << (top - 32)) - 1 : 0;
    h.jr_rs = through ? b.rs : 0;
    h.call = CALL_NONE;
    if (b.br == BR_JALR) {
        h.call = b.rd == 31 ? CALL_JALR : CALL_LINK;
    } else if (b.br == BR_JAL) {
        // Only a target in this page chains: its word as the page holds it now.
        const uint8_t* t = code + (b.imm & 0xFFCu);
        h.call = dirty_ram_word_looks_decodable((uint32_t)t[0] | t[1] << 8 | t[2] << 16 | (uint32_t)t[3] << 24)
                     ? CALL_JAL
                     : CALL_JAL_FAR;
    }
    h.blk = (uint8_t)len;
    describe_self_loop(table, i, n);
}

// How run_ls runs a word (Decoded::lsop): a plain operation by its Op,
// then the loads and stores.
enum LsOp : uint8_t { LS_NONE = 0, LS_LW = OP_ADDI + 1, LS_LH, LS_LHU, LS_LB, LS_LBU, LS_SW, LS_SH, LS_SB, LS_COUNT };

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

// The stretch of words run_ls takes from index i of a page on (see
// Decoded::lsrun), worked out once; each word of it learns its own length.
uint32_t count_ls_run(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    uint32_t j = i;
    for (; j < kPageWords && j - i < 255; ++j) {
        Decoded& d = table[j];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * j;
            d = decode_at(p, tag);
        }
        d.lsop = ls_op_of(d);
        if (d.lsop == LS_NONE)
            break;
        d.nmask = ((1u << d.named[0]) | (1u << d.named[1]) | (1u << d.named[2])) & ~1u;
        d.index = (uint16_t)j;
    }
    for (uint32_t k = i; k < j; ++k)
        table[k].lsrun = (uint8_t)(j - k);
    if (j == i)
        table[i].lsrun = 1;  // asked: none (lsop tells)
    return j - i;
}

// The span entered at index i of a page (see Decoded::span), worked out once.
uint32_t find_span(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code)
{
    uint32_t span = 1;
    for (uint32_t k = i; k + 1 < kPageWords && k - i + 2 <= 32; ++k) {
        Decoded& d = table[k];
        if (d.gen != tag) {
            const uint8_t* p = code + 4 * k;
            d = decode_at(p, tag);
        }
        if (d.br) {
            span = k - i + 2;
            break;
        }
    }
    table[i].span = (uint8_t)span;
    return span;
}

// The plain operations (sll to lui, in Op order): each one's result over the
// decoded entry P, for the threaded executors below to expand as X(name, value).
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

// Runs n plain operations (plain_op holds for each) straight through,
// dispatching from one handler to the next.
void run_plain(const Decoded* __restrict p, uint32_t n, uint32_t* __restrict r)
{
    static const void* const k_handlers[] = {
        PLAIN_TABLE(h),
    };
    static_assert(sizeof k_handlers / sizeof k_handlers[0] == OP_ADDI + 1);
    const Decoded* const end = p + n;
#define NEXT                      \
    if (++p == end)               \
        return;                   \
    goto* k_handlers[p->op]
    goto* k_handlers[p->op];
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
h_bad:
    __builtin_unreachable();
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

// A new stamp for a chain_page call; when the count wraps, every stamp
// held goes so that none is taken for a later call's.
uint32_t next_chain_stamp()
{
    static uint32_t s_chain_stamp = 0;
    if (__builtin_expect(++s_chain_stamp == 0, 0)) {
        for (Decoded* t : s_pages)
            if (t)
                for (uint32_t i = 0; i < kPageWords; ++i)
                    t[i].chain_stamp = 0;
        s_chain_stamp = 1;
    }
    return s_chain_stamp;
}

// ROM fetched through KSEG1 while the i-cache is modelled: every fetch
// charges the bus, which a run takes word by word; the fast path's own
// loop costs less there (RAM through KSEG1 is rare and runs either way).
inline bool rom_uncached(uint32_t pc) { return pc >= 0xA0000000u && g_psx_icache_active > 0; }

// Whether runs may start at pc outside the RAM region: ROM, fetched through the i-cache's model.
inline bool rom_runs(uint32_t pc)
{
    return (pc & PSX_PHYS_MASK) - PSX_BIOS_BASE < PSX_BIOS_SIZE && !rom_uncached(pc);
}

// The table of the page at phys (RAM region, or the ROM's pages after it).
Decoded* page_table(uint32_t phys)
{
    Decoded*& t = s_pages[phys >> 12];
    if (!t && !s_out_of_memory) {
        t = new (std::nothrow) Decoded[kPageWords]();
        s_out_of_memory = t == nullptr;
    }
    return t;
}

// The table of a ROM page (phys in the ROM), with the write count its
// words go by and the words themselves. No store reaches ROM; its words
// change only with a new image, which resets the boot state and so moves
// the code count.
__attribute__((noinline, cold)) Decoded* rom_page(uint32_t phys, const uint32_t** gen, const uint8_t** code)
{
    *gen = &g_dirty_ram_code_gen;
    *code = memory_get_bios_ptr() + ((phys - PSX_BIOS_BASE) & ~0xFFFu);
    return page_table(PSX_RAM_REGION + (phys - PSX_BIOS_BASE));
}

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
    uint64_t c[4];
    std::memcpy(c, cpu->read_absorb, sizeof c);
    return !(c[0] | c[1] | c[2] | c[3]);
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

// Whether a transfer and its slot have room to charge inline before the
// next service (transfer_charge): at rest one cycle each, else each under
// the load-use credits, which also needs the plain clock.
inline __attribute__((always_inline)) bool transfer_fits(const Locals& L, bool rest)
{
    return L.cycles + (rest ? 0 : g_psx_cyc_batch) + 2 < L.limit;
}

// The charges of a transfer and its slot under the load-use credits, as
// the fast path's step makes them (transfer_fits holds); out of line, as
// most transfers run at rest.
__attribute__((noinline)) void transfer_charge_credits(CPUState* cpu, Locals& L, const Decoded& e,
                                                       const Decoded& slot)
{
    credit_step(cpu, L, e.named);
    credit_step(cpu, L, slot.named);
}

// The charges of a transfer and its slot (transfer_fits holds).
inline __attribute__((always_inline)) void transfer_charge(CPUState* cpu, Locals& L, const Decoded& e,
                                                           const Decoded& slot, bool rest)
{
    if (rest)
        L.cycles += 2;
    else
        transfer_charge_credits(cpu, L, e, slot);
}

// A transfer in the slot of the load in flight: the register the exact
// step hides from the transfer's own reads (its slot sees the loaded
// value), or 0 when the transfer needs the exact step (a link into that
// register, which the landing value overwrites there).
__attribute__((noinline)) uint32_t transfer_hidden(const Decoded& e, const uint32_t* r, uint32_t at)
{
    using namespace interp;
    if (g_pgxp_active || s_ld_pend_age != LD_ARMED || !same_pc(at, s_ld_pend_next) ||
        r[s_ld_pend_rt] != s_ld_pend_val || (e.br >= BR_JAL && e.rd == s_ld_pend_rt))
        return 0;
    return s_ld_pend_rt;
}

// The interlock of MFHI/MFLO or the latency of MULT/DIV, as
// psx_muldiv_stall and psx_muldiv_set make them; false, with nothing
// changed, when they need the clock's own path (a batch to flush first, a
// wait that reaches the next service, a clock that is not plain).
inline bool run_muldiv(CPUState* cpu, Locals& L, const Decoded& e, bool plain)
{
    if (e.muldiv == 17 || e.muldiv == 19)
        return true;
    if (g_psx_cyc_batch || !L.limit || !plain)
        return false;
    if (e.muldiv == 16 || e.muldiv == 18) {
        const uint64_t now = L.cycles, done = cpu->muldiv_ts_done;
        if (now < done) {
            if (done - now == 1) {
                cpu->muldiv_ts_done = now;  // a last single cycle is free
            } else {
                if (done >= L.limit || done - now > 0xFFFFFFFFu)
                    return false;
                const uint32_t stall = (uint32_t)(done - now);
                uint8_t& credit = cpu->read_absorb[cpu->read_absorb_which];
                credit = credit > stall ? (uint8_t)(credit - stall) : 0;
                L.cycles = done;
            }
        }
    } else {
        cpu->muldiv_ts_done = L.cycles + interp::muldiv_latency(e.muldiv, cpu->gpr[e.rs]);
    }
    g_psx_cyc_batch_limit = 0;  // as the flush of an empty batch leaves it
    return true;
}

// What a stretch's words did to the credits and the clock from one entry
// state, when every load hit RAM and the run stayed far enough from the
// next service that no charge met it and every batch limit was the soft
// one: from the same state and that far off, they do the same again, so a
// later run charges once at its end and works only the values per word.
struct LsMemo {
    const Decoded* head = nullptr;
    uint32_t tag = 0;  // the head's gen when kept (the stretch's words are the page's as then)
    uint32_t n = 0;
    psx_load_inline::Credits in{}, out{};
    uint32_t dcyc = 0;  // the clock's move
    uint32_t grow = 0;  // the move of the clock plus the batch
};

LsMemo s_ls_memo[128];

inline LsMemo& ls_memo_for(const Decoded* head)
{
    return s_ls_memo[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 57];
}

// A ROM stretch head left at its first word for where that word went (see
// run_ls) would keep the mark for good, as no store reaches ROM. A store
// at its head is asked again after 16 visits, then after twice as many
// each time it is left again (up to 255), so that a loop whose first
// stores met a watched page (the boot's RAM clear at the kernel area) runs
// as a stretch once its stores have moved on, and one storing to a port
// costs little.
struct LsRetry {
    uint8_t left = 0, gap = 0;
};
LsRetry s_ls_retry[256];

inline LsRetry& ls_retry_for(const Decoded* head)
{
    return s_ls_retry[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 56];
}

inline bool ls_retry_due(const Decoded* head)
{
    if (head->lsop < LS_SW)
        return false;  // a load left for an I/O port goes there again
    LsRetry& t = ls_retry_for(head);
    if (t.left) {
        --t.left;
        return false;
    }
    t.gap = t.gap ? (t.gap >= 128 ? 255 : (uint8_t)(2 * t.gap)) : 16;
    t.left = t.gap;
    return true;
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

// The executed-code evidence a stretch run leaves in its own page, worked
// out at its end (nothing reads the bitmaps while it runs): with `clear`, a
// store into the page cleared the page's evidence, and only the words run
// after the last such store record again. The words run are [from, to) in
// run order, `period` words a pass from head (a loop: the stretch, its
// branch and slot; else the stretch alone).
__attribute__((noinline)) void ls_own_page_evidence(uint32_t head, uint32_t period, uint64_t from, uint64_t to,
                                                    bool clear)
{
    const uint32_t phys = head & PSX_PHYS_MASK;  // below the RAM size: its own canonical offset
    if (clear)
        dirty_ram_exec_evidence_clear_page(phys >> 12);
    if (to <= from)
        return;
    uint32_t* const ev = &g_dirty_ram_exec_pc_bitmap[(phys >> 7) & ~31u];
    uint32_t* const page = &g_dirty_ram_exec_page_bitmap[phys >> 17];
    const uint32_t page_bit = 1u << ((phys >> 12) & 31);
    uint32_t* const mask = &g_dirty_ram_exec_word_mask[(phys >> 12) & 2047];
    if (to - from >= period) {
        record_run_evidence(ev, page, page_bit, mask, head, period);
        return;
    }
    const uint32_t off = (uint32_t)(from % period), len = (uint32_t)(to - from);
    if (off + len <= period) {
        record_run_evidence(ev, page, page_bit, mask, head + 4 * off, len);
    } else {
        record_run_evidence(ev, page, page_bit, mask, head + 4 * off, period - off);
        record_run_evidence(ev, page, page_bit, mask, head, off + len - period);
    }
}

// Whether a HI/LO or MULT/DIV word in a transfer's slot takes
// run_muldiv's inline path after the transfer's two charges, whatever
// they charge: a move to HI/LO always; else no batch (the charges add
// none), a planned service and the plain clock, and a move from HI/LO
// whose wait ends short of the service from any cycle the charges reach.
inline bool muldiv_slot_inline(const CPUState* cpu, const Locals& L, const Decoded& s, bool plain)
{
    if (s.muldiv == 17 || s.muldiv == 19)
        return true;
    if (g_psx_cyc_batch || !L.limit || !plain)
        return false;
    if (s.muldiv != 16 && s.muldiv != 18)
        return true;
    const uint64_t done = cpu->muldiv_ts_done;
    return done <= L.cycles + 1 || (done < L.limit && done - L.cycles <= 0xFFFFFFFFu);
}

// A HI/LO or MULT/DIV slot (muldiv_slot_inline holds) as the word runs on
// its own: a product or quotient before its latency, a move from HI/LO
// after its wait. Out of line: few transfers have such a slot.
__attribute__((noinline)) void run_muldiv_slot(CPUState* cpu, Locals& L, const Decoded& s)
{
    const bool move_from = s.muldiv == 16 || s.muldiv == 18;
    if (!move_from)
        interp::muldiv_apply(cpu, s.muldiv, s.rs, s.rt, s.rd);
    run_muldiv(cpu, L, s, true);
    if (move_from)
        interp::muldiv_apply(cpu, s.muldiv, s.rs, s.rt, s.rd);
    cpu->gpr[0] = 0;
}

// Passes of a looping stretch (see LsLoop) that repeat the one just run,
// entered at its head with the registers and credits it began with and
// `pass` cycles a pass, taken at once: the clock, the counts the caller
// settles from lb and each load's counters moved as that many passes move
// them, keeping one pass to run short of the next service (`grow` the
// batch and the memo's growth past the clock), the maintenance check, the
// debug poll and the word budget. False, with nothing done, for a stretch
// that stores or fewer than two such passes.
__attribute__((noinline)) bool ls_loop_repeat(LsLoop* lb, const Decoded* e0, uint32_t n, uint64_t& cyc,
                                              uint32_t pass, uint32_t grow, uint64_t limit, uint32_t& step0)
{
    uint64_t word_loads = 0, byte_loads = 0, half_loads = 0;
    for (const Decoded* e = e0; e != e0 + n; ++e) {
        if (e->lsop >= LS_SW)
            return false;
        word_loads += e->lsop == LS_LW;
        half_loads += e->lsop == LS_LH || e->lsop == LS_LHU;
        byte_loads += e->lsop == LS_LB || e->lsop == LS_LBU;
    }
    if (!pass)
        return false;
    const uint64_t step = n + 1, far = cyc + grow + PSX_CYC_BATCH_SOFT;
    uint64_t k = far < limit ? (limit - far - 1) / pass : 0;
    const uint64_t to_poll = 4096 - ((lb->insns + lb->w) & 4095);
    const uint64_t caps[3] = {lb->maint_left, (to_poll - 1) / step, lb->room >= lb->w + n ? (lb->room - lb->w - n) / step : 0};
    for (uint64_t c : caps)
        k = c < k ? c : k;
    k = k ? k - 1 : 0;  // one pass left to run
    if (k < 2)
        return false;
    cyc += k * pass;
    lb->passes += (uint32_t)k;
    lb->maint_left -= (uint32_t)k;
    lb->w += (uint32_t)(k * step);
    step0 += (uint32_t)(k * (n + 2));
    psx_hr_runtime_fast_loads[2] += k * word_loads;
    psx_hr_runtime_fast_loads[0] += k * byte_loads;
    g_psx_memory_width_stats.helper_access[0][0][1] += k * half_loads;
    return true;
}

// A looping stretch's pass by the memo (values alone) as a program of
// steps, each with its handler, registers and load-delay part worked out
// once: the word after a load that names the load's register sees the
// value before it, so the load holds its value and that word lands it. The
// counters, the last store's pc and the last load that changed its register
// are settled when the program stops. Built for a stretch of up to
// kLsPassWords words ending in a non-load, looping through a conditional
// branch or J back onto its head.
constexpr uint32_t kLsPassWords = 64;

// Step kinds: plain operations by Op (then with a landing), loads by width
// (holding or not, landing or not), stores by width (landing or not), the
// branch, the turn.
enum : uint8_t {
    LP_OP = 0,
    LP_OP_LAND = 32,
    LP_LOAD = 64,   // + 4 * (lsop - LS_LW) + 2 * holds + lands
    LP_STORE = 84,  // + 2 * (lsop - LS_SW) + lands
    LP_BR = 90,     // + br - BR_BLTZ, BR_BLTZ..BR_J
    LP_TURN = 97,
    LP_COUNT
};

struct LsStep {
    const void* h;  // the handler (set by run_ls_pass)
    uint32_t imm;
    uint8_t rd, rs, rt;
    uint8_t kind;
    uint8_t land;   // after the step: the register the held value lands on (0: none)
    uint8_t pend;   // before the step: the register whose load is held (0: none)
    uint16_t w;     // the word's index in the stretch
    uint32_t pg;    // a store: the RAM page it last went to in this run, found unwatched (~0: none)
};

struct LsPass {
    const Decoded* head = nullptr;
    uint32_t tag = 0, n = 0, at = 0, br_word = 0, slot_word = 0;
    uint32_t call = 0;    // the run_ls_words call whose store pages the steps hold
    bool built = false;   // else refused
    bool stores = false;  // a step stores
    uint8_t misses = 0;   // runs in a row that stopped short of their first turn
    bool linked = false;  // the handlers are set
    // Before word j: the loads by width (word, half, byte) and the stores
    // (word, half, byte) of the pass so far, and the last store's pc (0: none).
    uint8_t count[kLsPassWords + 1][6];
    uint32_t store_pc[kLsPassWords + 1];
    LsStep step[kLsPassWords + 3];  // the stretch, the branch, its slot, the turn
};

LsPass s_ls_pass[32];
uint32_t s_ls_pass_calls;

inline LsPass& ls_pass_for(const Decoded* head)
{
    return s_ls_pass[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 59];
}

// Fills P for the stretch of n words at e0 (address at) and its loop lb;
// false for a shape it does not take.
bool ls_pass_build(LsPass& P, const Decoded* e0, uint32_t n, uint32_t at, const LsLoop& lb)
{
    P.built = false;
    P.linked = false;
    P.call = 0;
    P.misses = 0;
    P.stores = false;
    const Decoded& br = *lb.br;
    const Decoded& slot = lb.br[1];
    // Keyed also when refused, so that the shape is not asked again.
    P.head = e0;
    P.tag = e0->gen;
    P.n = n;
    P.at = at;
    P.br_word = br.word;
    P.slot_word = slot.word;
    if (n == 0 || n > kLsPassWords || (e0[n - 1].lsop >= LS_LW && e0[n - 1].lsop < LS_SW) || !plain_op(slot.op))
        return false;
    if (br.br >= BR_BLTZ && br.br <= BR_BGTZ) {
        if (lb.br_at + 4 + br.imm != at)
            return false;
    } else if (br.br != BR_J || (((lb.br_at + 4) & 0xF0000000u) | br.imm) != at) {
        return false;
    }
    uint32_t held = 0;
    std::memset(P.count[0], 0, sizeof P.count[0]);
    P.store_pc[0] = 0;
    for (uint32_t w = 0; w < n; ++w) {
        const Decoded& d = e0[w];
        LsStep& s = P.step[w];
        s = LsStep{};
        s.imm = d.imm;
        s.rd = d.rd;
        s.rs = d.rs;
        s.rt = d.rt;
        s.w = (uint16_t)w;
        s.pend = (uint8_t)held;
        s.pg = ~0u;
        std::memcpy(P.count[w + 1], P.count[w], sizeof P.count[w]);
        P.store_pc[w + 1] = P.store_pc[w];
        const uint8_t op = d.lsop;
        if (op < LS_LW) {
            s.land = held && d.rd != held ? (uint8_t)held : 0;
            s.kind = (uint8_t)((s.land ? LP_OP_LAND : LP_OP) + op);
            held = 0;
        } else if (op < LS_SW) {
            s.land = held && d.rt != held ? (uint8_t)held : 0;
            const bool holds = (e0[w + 1].names >> d.rt) & 1;
            s.kind = (uint8_t)(LP_LOAD + 4 * (op - LS_LW) + 2 * holds + (s.land ? 1 : 0));
            ++P.count[w + 1][op == LS_LW ? 0 : op <= LS_LHU ? 1 : 2];
            held = holds ? d.rt : 0;
        } else {
            s.land = (uint8_t)held;
            s.kind = (uint8_t)(LP_STORE + 2 * (op - LS_SW) + (held ? 1 : 0));
            ++P.count[w + 1][3 + (op - LS_SW)];
            P.store_pc[w + 1] = at + 4 * w;
            P.stores = true;
            held = 0;
        }
    }
    LsStep& b = P.step[n];
    b = LsStep{};
    b.kind = (uint8_t)(LP_BR + (br.br - BR_BLTZ));
    b.rs = br.rs;
    b.rt = br.rt;
    b.w = (uint16_t)n;
    LsStep& s = P.step[n + 1];
    s = LsStep{};
    s.kind = (uint8_t)(LP_OP + slot.op);
    s.imm = slot.imm;
    s.rd = slot.rd;
    s.rs = slot.rs;
    s.rt = slot.rt;
    P.step[n + 2] = LsStep{};
    P.step[n + 2].kind = LP_TURN;
    P.built = true;
    return true;
}

// Where run_ls_pass stopped: the turns it took, the stretch word it
// stopped before (n: the pass ran whole and its branch is the caller's)
// with the value of the load held for that word, and the last load that
// changed its register (its word plus one, 0: none; the value, the value
// before, the turns before it), `cleared` when a turn followed such a load.
struct LsPassRun {
    uint32_t turns = 0, at = 0, held = 0;
    uint32_t arm_w = 0, arm_v = 0, arm_o = 0, arm_turn = 0;
    bool cleared = false;
    uint32_t own_w = 0, own_turn = 0;  // the last store into the running page, as arm_w and arm_turn
};

// Whether a pass program's store at RAM offset q (outside the step's
// page) runs in place: the page watched by nothing, without executed code,
// not the running one (code_gen) and the word not held decoded. A page
// with no decoded word becomes the step's: none of that changes before
// the program stops.
inline bool ls_pass_page(uint32_t& pg, uint32_t q, const uint32_t* code_gen)
{
    const uint32_t qg = q >> 12;
    if (psx_store_inline::page_watched(q) || &g_dirty_ram_page_write_gen[qg] == code_gen ||
        ((g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1))
        return false;
    const uint32_t* const dw = &g_dirty_ram_decoded_words[qg * 32];
    uint32_t any = 0;
    for (uint32_t i = 0; i < 32; ++i)
        any |= dw[i];
    if (!any) {
        pg = qg;
        return true;
    }
    return !((dw[(q >> 7) & 31] >> ((q >> 2) & 31)) & 1);
}

// Runs P's passes from the head, up to `turns` turns, with code_gen the
// running page's write count and own_pg that page where its stores run
// here (~0: none; its evidence is the caller's to settle). Stops before a
// word it does not take straight through: a load outside RAM or
// misaligned, a store outside RAM, misaligned, into a page watched,
// holding executed code or the running page where own_pg is not, or over
// a word held decoded.
__attribute__((noinline)) void run_ls_pass(LsPass& P, uint32_t* __restrict r, uint32_t turns,
                                           const uint32_t* code_gen, uint32_t own_pg, LsPassRun& o)
{
    static const void* const k_h[] = {
        PLAIN_TABLE(p), &&h_bad, &&h_bad, &&h_bad, &&h_bad,
        PLAIN_TABLE(pl), &&h_bad, &&h_bad, &&h_bad, &&h_bad,
#define LBL4(name) &&name##_d, &&name##_dl, &&name##_h, &&name##_hl,
        LBL4(l_lw) LBL4(l_lh) LBL4(l_lhu) LBL4(l_lb) LBL4(l_lbu)
#undef LBL4
        &&s_sw, &&s_swl, &&s_sh, &&s_shl, &&s_sb, &&s_sbl,
        &&b_bltz, &&b_bgez, &&b_beq, &&b_bne, &&b_blez, &&b_bgtz, &&b_j,
        &&t_turn,
    };
    static_assert(sizeof k_h / sizeof k_h[0] == LP_COUNT);
    const uint32_t n = P.n;
    if (!P.linked) {
        for (uint32_t i = 0; i < n + 3; ++i)
            P.step[i].h = k_h[P.step[i].kind];
        P.linked = true;
    }
    LsStep* s = P.step;
    // Stores through RAM bytes may alias any global: these stay in locals.
    uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & PSX_PHYS_MASK;
    uint32_t hv = 0, left = turns;
    uint32_t arm_w = 0, arm_v = 0, arm_o = 0, arm_t = 0;
    uint32_t cleared = 0;  // non-zero once a turn followed such a load
    uint32_t v, before;
#define NEXT goto* (++s)->h
    goto* s->h;
p_nop:
    NEXT;
pl_nop:
    r[s->land] = hv;
    NEXT;
#define OP(name, value) \
    p_##name:           \
    r[s->rd] = (value); \
    NEXT;
    PLAIN_OPS(OP, s)
#undef OP
#define OP(name, value) \
    pl_##name:          \
    r[s->rd] = (value); \
    r[s->land] = hv;    \
    NEXT;
    PLAIN_OPS(OP, s)
#undef OP
    // A load: RAM only. The held value of the load before lands after this
    // one read its registers; this one's is held when the next word names it.
#define LP_LOAD_AT(name, W, conv, HOLD, LAND)                                    \
    name: {                                                                      \
        const uint32_t addr = r[s->rs] + s->imm;                                 \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto stop;                                                           \
        v = conv(psx_load_inline::read_le<W>(ram + (addr & ram_mask)));          \
        before = r[s->rt];                                                       \
        if (LAND)                                                                \
            r[s->land] = hv;                                                     \
        if (HOLD)                                                                \
            hv = v;                                                              \
        else                                                                     \
            r[s->rt] = v;                                                        \
        if (v != before) {                                                       \
            arm_w = s->w + 1u;                                                   \
            arm_v = v;                                                           \
            arm_o = before;                                                      \
            arm_t = left;                                                        \
        }                                                                        \
        NEXT;                                                                    \
    }
#define LP_LOADS(name, W, conv)                  \
    LP_LOAD_AT(name##_d, W, conv, false, false)  \
    LP_LOAD_AT(name##_dl, W, conv, false, true)  \
    LP_LOAD_AT(name##_h, W, conv, true, false)   \
    LP_LOAD_AT(name##_hl, W, conv, true, true)
#define AS_IS(x) (x)
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))
#define SEXT8(x) ((uint32_t)(int32_t)(int8_t)(x))
    LP_LOADS(l_lw, 4, AS_IS)
    LP_LOADS(l_lh, 2, SEXT16)
    LP_LOADS(l_lhu, 2, AS_IS)
    LP_LOADS(l_lb, 1, SEXT8)
    LP_LOADS(l_lbu, 1, AS_IS)
#undef AS_IS
#undef SEXT16
#undef SEXT8
#undef LP_LOADS
#undef LP_LOAD_AT
    // A store: into a RAM page found, once in this run, watched by nothing,
    // without executed code and not the running one, or into the running
    // one where own_pg allows; never over a decoded word.
#define LP_STORE_AT(name, W, LAND)                                                \
    name: {                                                                       \
        const uint32_t addr = r[s->rs] + s->imm;                                  \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto stop;                                                            \
        const uint32_t q = addr & ram_mask;                                       \
        const uint32_t qg = q >> 12;                                              \
        if (qg != s->pg) {                                                        \
            if (qg != own_pg) {                                                   \
                if (!ls_pass_page(s->pg, q, code_gen))                                \
                    goto stop;                                                    \
            } else {                                                              \
                /* The running page, beside its decoded words (see run_ls_words). */ \
                if (psx_store_inline::page_watched(q) ||                          \
                    ((g_dirty_ram_decoded_words[q >> 7] >> ((q >> 2) & 31)) & 1)) \
                    goto stop;                                                    \
                o.own_w = s->w + 1u;                                              \
                o.own_turn = left;                                                \
            }                                                                     \
        }                                                                         \
        const uint32_t val = r[s->rt];                                            \
        uint8_t* const m = ram + q;                                               \
        m[0] = (uint8_t)val;                                                      \
        if (W >= 2)                                                               \
            m[1] = (uint8_t)(val >> 8);                                           \
        if (W == 4) {                                                             \
            m[2] = (uint8_t)(val >> 16);                                          \
            m[3] = (uint8_t)(val >> 24);                                          \
        }                                                                         \
        if (LAND)                                                                 \
            r[s->land] = hv;                                                      \
        NEXT;                                                                     \
    }
    LP_STORE_AT(s_sw, 4, false)
    LP_STORE_AT(s_swl, 4, true)
    LP_STORE_AT(s_sh, 2, false)
    LP_STORE_AT(s_shl, 2, true)
    LP_STORE_AT(s_sb, 1, false)
    LP_STORE_AT(s_sbl, 1, true)
#undef LP_STORE_AT
    // The loop's branch: not taken, or the turns used up, and the caller
    // takes it from here.
#define LP_BRANCH(name, cond)        \
    name:                            \
    if (!(cond) || !left)            \
        goto stop;                   \
    NEXT;
    LP_BRANCH(b_bltz, (int32_t)r[s->rs] < 0)
    LP_BRANCH(b_bgez, (int32_t)r[s->rs] >= 0)
    LP_BRANCH(b_beq, r[s->rs] == r[s->rt])
    LP_BRANCH(b_bne, r[s->rs] != r[s->rt])
    LP_BRANCH(b_blez, (int32_t)r[s->rs] <= 0)
    LP_BRANCH(b_bgtz, (int32_t)r[s->rs] > 0)
    LP_BRANCH(b_j, true)
#undef LP_BRANCH
t_turn:
    // The slot ran: the turn, then the head again.
    cleared |= arm_w;
    --left;
    s = P.step;
    goto* s->h;
#undef NEXT
h_bad:
    __builtin_unreachable();
stop:
    o.turns = turns - left;
    o.at = s->w;
    o.held = hv;
    o.arm_w = arm_w;
    o.arm_v = arm_v;
    o.arm_o = arm_o;
    o.arm_turn = turns - arm_t;
    o.cleared = cleared != 0;
    o.own_turn = turns - o.own_turn;
}

// At a looping stretch's pass start by the memo (see run_ls_words' fixed
// passes): runs the pass program for the turns that the turn's checks
// cannot refuse (maintenance, the link's room, the debug poll, the next
// service: `pass` cycles a pass with its turn, `to_turn` past a pass start
// to a turn's check, `to_next` past a turn to the next pass's; with the
// idle skip on, `batch` the clock's batch), and leaves everything as
// run_ls_words' memo path leaves it at the same word: the clock, lb (its
// idle record too) and step0 for the turns, the counters, the last store's
// pc, the load-delay globals and armed, and e with the held load (prt, pval,
// pold) where it stopped (e_end: at the pass end). False, with nothing
// run, where the stretch has no program; use goes false at a stop short
// of the pass end (the rest of the call goes the memo's way).
bool ls_pass_run(uint32_t* r, LsLoop* lb, const Decoded* e0, uint32_t n, uint32_t at, uint64_t& cyc, uint64_t pass,
                 uint64_t to_turn, uint64_t to_next, uint64_t limit, uint32_t& step0, const uint32_t* code_gen,
                 bool own_evidence, bool stores, uint32_t batch, uint32_t& call, bool& use, bool& armed,
                 const Decoded*& e, uint32_t& prt, uint32_t& pval, uint32_t& pold, bool& own_stored,
                 uint64_t& ev_from)
{
    using namespace interp;
    LsPass& P = ls_pass_for(e0);
    if (P.head != e0 || P.tag != e0->gen || P.n != n || P.at != at || P.br_word != lb->br->word ||
        P.slot_word != lb->br[1].word)
        ls_pass_build(P, e0, n, at, *lb);
    if (!P.built || !pass || (P.stores && !stores)) {
        use = false;
        return false;
    }
    if (!call) {
        call = ++s_ls_pass_calls;
        call += !call;
    }
    if (P.call != call) {
        // Store pages were found unwatched for another call.
        for (uint32_t i = 0; i < n; ++i)
            P.step[i].pg = ~0u;
        P.call = call;
    }
    // The turns m = 0, 1, ... that every check at the turn passes for.
    auto below = [](uint64_t x0, uint64_t step, uint64_t lim) -> uint64_t {
        return x0 < lim ? (lim - x0 - 1) / step + 1 : 0;
    };
    uint64_t k = lb->maint_left;
    const uint64_t by_room = lb->room >= lb->w + n ? (lb->room - lb->w - n) / (n + 1) : 0;
    const uint32_t poll_base = lb->insns + lb->w + n + 1;
    const uint64_t by_poll = (poll_base & 4095) ? ((poll_base | 4095u) - poll_base) / (n + 1) + 1 : 0;
    const uint64_t caps[4] = {by_room, by_poll, below(cyc + to_turn, pass, limit),
                              below(cyc + pass + to_next, pass, limit)};
    for (uint64_t x : caps)
        k = x < k ? x : k;
    // With the idle skip on, a turn is the caller's where the batch is not
    // empty or the turn falls on the last turn's cycle (only the first can).
    if (lb->idle && (batch || cyc + pass == lb->idle_at))
        k = 0;
    const ptrdiff_t own = code_gen - g_dirty_ram_page_write_gen;
    const uint32_t own_pg = own_evidence && own >= 0 && own < 2048 ? (uint32_t)own : ~0u;
    const uint64_t passes0 = lb->passes;
    LsPassRun o;
    run_ls_pass(P, r, (uint32_t)k, code_gen, own_pg, o);
    const uint32_t t = o.turns, S = step0;
    if (o.own_w) {
        // As the memo path leaves it: the words after the last store into
        // this page record their evidence at the end.
        own_stored = true;
        ev_from = (passes0 + o.own_turn) * (n + 2) + o.own_w;
    }
    lb->passes += t;
    lb->maint_left -= t;
    lb->w += t * (n + 1);
    step0 += t * (n + 2);
    cyc += (uint64_t)t * pass;
    // The counters of the words run: t passes whole and the stopped one's words before o.at.
    const bool whole = o.at == n;
    const uint64_t full = whole ? t + 1u : t;
    uint64_t add[6];
    for (uint32_t i = 0; i < 6; ++i)
        add[i] = full * P.count[n][i] + (whole ? 0u : P.count[o.at][i]);
    psx_hr_runtime_fast_loads[2] += add[0];
    g_psx_memory_width_stats.helper_access[0][0][1] += add[1];
    psx_hr_runtime_fast_loads[0] += add[2];
    g_psx_memory_width_stats.helper_access[1][0][2] += add[3];
    g_psx_memory_width_stats.helper_access[1][0][1] += add[4];
    g_psx_memory_width_stats.helper_access[1][0][0] += add[5];
    if (lb->idle && t) {
        // The last turn's idle record, as the memo path leaves it.
        lb->idle_at = cyc;
        lb->idle_stores = g_guest_store_count + (uint64_t)t * (P.count[n][3] + P.count[n][4] + P.count[n][5]);
    }
    g_guest_store_count += add[3] + add[4] + add[5];
    const uint32_t spc = P.store_pc[o.at] ? P.store_pc[o.at] : t ? P.store_pc[n] : 0;
    if (spc)
        g_debug_last_store_pc = spc;
    // The load delay: a turn after a load that changed its register left
    // nothing armed; the last such load is the one the globals describe.
    if (o.cleared) {
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
    }
    if (o.arm_w) {
        const LsStep& a = P.step[o.arm_w - 1];
        s_ld_pend_rt = a.rt;
        s_ld_pend_val = o.arm_v;
        s_ld_pend_old = o.arm_o;
        s_ld_pend_seq = S + o.arm_turn * (n + 2) + a.w + 1;
        s_ld_pend_next = at + 4 * a.w + 4;
        armed = o.arm_turn == t;
    }
    e = e0 + o.at;
    prt = 0;
    // A program that keeps stopping before its first turn (a store into
    // its own page, say) is not worth its stops.
    if (t)
        P.misses = 0;
    else if (!whole && ++P.misses == 8)
        P.built = false;
    if (!whole) {
        use = false;
        const LsStep& b = P.step[o.at];
        if (b.pend) {
            pval = o.held;
            pold = r[b.pend];
            if (pval != pold)
                prt = b.pend;
        }
    }
    return true;
}

// run_ls_words' `how` (the default bus with nothing watching it; the
// words' evidence not all set yet, so each word run records its own at the
// end) and the mark on its result (a store went into the stretch's own
// page, whose evidence it then leaves as the word by word path would:
// cleared, and the words after the last such store recorded).
constexpr uint32_t LS_STORES = 1, LS_RECORD = 2, LS_OWN_STORE = 1u << 31;

// The words run_ls runs: up to n from `at` (e the first one's entry),
// charging to `cycles` short of `limit` (the next service), step0 the
// load-delay step before the first; `how` as above, store_page the last RAM
// page stored to that nothing watches.
// The credits and the clock's batch are kept in locals and written back
// once; `live` is a superset of the registers 1-31 holding a credit, so a
// word's named registers are cleared only where one may be held. Returns
// the words run (with LS_OWN_STORE); the one after them is left as it was,
// *by_address set when it was left for where it goes (outside RAM, the
// scratchpad and the ROM, a store the bus or its page watches, a word the
// interpreter holds decoded).
__attribute__((noinline)) uint32_t run_ls_words(CPUState* cpu, const Decoded* e, uint32_t n, uint32_t at,
                                                uint64_t& cycles, uint64_t limit, uint32_t step0,
                                                const uint32_t* code_gen, uint32_t how, uint32_t& store_page,
                                                bool* by_address, LsLoop* lb)
{
    using namespace interp;
    using psx_load_inline::timing_in;
    static const void* const k_go[] = {
        PLAIN_TABLE(h),
        &&h_lw,   &&h_lh,   &&h_lhu,  &&h_lb,   &&h_lbu,   &&h_sw,    &&h_sh,   &&h_sb,
    };
    static const void* const k_memo[] = {
        PLAIN_TABLE(m),
        &&m_lw,   &&m_lh,   &&m_lhu,  &&m_lb,   &&m_lbu,   &&m_sw,    &&m_sh,   &&m_sb,
    };
    static_assert(sizeof k_go / sizeof k_go[0] == LS_COUNT);
    static_assert(sizeof k_memo / sizeof k_memo[0] == LS_COUNT);
    uint32_t* const r = cpu->gpr;
    psx_load_inline::Credits c;
    c.take(cpu);
    // The registers 1-31 holding a credit.
    auto held = [&]() __attribute__((always_inline)) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const uint32_t h0 = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)c.ra), zero));
        const uint32_t h1 =
            (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(c.ra + 16)), zero));
        return ~(h0 | h1 << 16) & ~1u;
#else
        uint32_t m = 0;
        for (uint32_t i = 1; i < 32; ++i)
            m |= (uint32_t)(c.ra[i] != 0) << i;
        return m;
#endif
    };
    uint32_t live = held();
    uint64_t cyc = cycles;
    uint64_t cyc0 = cyc;
    uint32_t live0 = live;
    // Entered in the state the memo was kept from, and far enough from the
    // next service: the memo charges (see LsMemo).
    LsMemo& memo = ls_memo_for(e);
    const Decoded* const e0 = e;
    auto memo_fits = [&]() __attribute__((always_inline)) {
        return memo.head == e0 && memo.tag == e0->gen && memo.n == n && same_credits(memo.in, c) &&
               cyc + c.batch + memo.grow + PSX_CYC_BATCH_SOFT < limit;
    };
    bool memo_hit = memo_fits();
    // Passes by the memo whose turns lead back to memo.in: c holds memo.in
    // throughout, turn_dc the turn's cycles, live_in memo.in's live registers.
    bool fixed = false;
    uint32_t turn_dc = 0, live_in = 0;
    // With fixed: the registers a pass by the memo began with (same_seen:
    // kept), watched only in a stretch that stores nothing (may_repeat).
    bool same_seen = false, may_repeat = false;
    uint32_t same_r[32];
    // Passes by the memo may run as a pass program (see LsPass), until one
    // stops short of its pass end in this call.
    bool lp_use = true;
    uint32_t lp_call = 0;
    psx_load_inline::Credits c_in;
    if (!memo_hit)
        c_in = c;
    bool record = !memo_hit, all_ram = true;
    uint32_t spage = store_page;
    // The page of the last store here: watched by nothing, without
    // evidence, not this page (none of that changes inside the stretch).
    uint32_t fast_page = ~0u;
    // The words' evidence, settled at the end: where this page keeps any
    // (below the RAM size), stores into it run here; from ev_from on (an
    // index in run order: the word after the last such store, or 0 when
    // the words come unrecorded) the words run record theirs (~0: none).
    const bool own_evidence = (at & PSX_PHYS_MASK) < g_psx_ram_size;
    const uint64_t period = lb ? n + 2 : n;
    const bool idle = lb && lb->idle;
    const bool stores = how & LS_STORES;
    uint64_t ev_from = how & LS_RECORD ? 0 : ~0ull;
    bool own_stored = false;
    const Decoded* const e_end = e + n;
    // The load of the word before, when it changed its register and the
    // current word names it: the register (hidden from the word), its value
    // and the value before (prt 0: none). A word that does not name it
    // cannot tell, so the value lands at once.
    uint32_t prt = 0, pval = 0, pold = 0;
    bool armed = false;
    uint32_t lrt, before, v, q;
    // One word's cycle under the credits, as credit_step charges it.
    auto charge_named = [&](uint32_t nmask) __attribute__((always_inline)) {
        if (!credit_spend(c, cyc, limit))
            return false;
        for (uint32_t z = live & nmask; z; z &= z - 1)
            c.ra[__builtin_ctz(z)] = 0;
        live &= ~nmask;
        const uint32_t w = credit_land(c);
        if (w != 32 && (c.ldabs & 0xFF))
            live |= (1u << w) & ~1u;
        return true;
    };
    auto charge = [&]() __attribute__((always_inline)) { return charge_named(e->nmask); };
    // A load's timing on the credits, live kept a superset.
    auto timed = [&]<psx_load_inline::Region R, uint32_t W>() __attribute__((always_inline)) {
        const uint32_t landing = lrt == c.ldt ? 0u : c.ldt;
        if (!timing_in<R, W>(c, lrt, e->rs, cyc, limit))
            return false;
        if (c.ra[landing & 31])
            live |= (1u << (landing & 31)) & ~1u;
        return true;
    };
    // A step onto the next word, into `table`'s handler (or to `end` past
    // the last): a word after a load that names its register sees the
    // value before it, as the exact step hides it.
#define LS_STEP(table, end)                                  \
    ++e;                                                     \
    if (e == e_end)                                          \
        goto end;                                            \
    if (prt) {                                               \
        if ((e->names >> prt) & 1)                           \
            r[prt] = pold; /* the word after a load sees the value before it */ \
        else                                                 \
            prt = 0;                                         \
    }                                                        \
    goto* table[e->lsop]
#define LS_NEXT LS_STEP(k_go, ran_all)
#define M_NEXT LS_STEP(k_memo, memo_done)
#define LS_OP(name, expr)                                    \
    name:                                                    \
    if (!charge())                                           \
        goto leave;                                          \
    r[e->rd] = (expr);                                       \
    if (prt && e->rd != prt)                                 \
        r[prt] = pval;                                       \
    prt = 0;                                                 \
    LS_NEXT;
    --e;  // the step lands on the first
    if (memo_hit) {
        M_NEXT;
    }
    LS_NEXT;
    h_nop:
    if (!charge())
        goto leave;
    if (prt)
        r[prt] = pval;
    prt = 0;
    LS_NEXT;
#define OP(name, value) LS_OP(h_##name, value)
    PLAIN_OPS(OP, e)
#undef OP
#undef LS_OP
    // Loads: RAM here, the scratchpad and the ROM as load_plain takes
    // them, the rest (and a misaligned address) left to the caller.
#define LS_LOAD(name, W, conv)                                                      \
    name: {                                                                         \
        const uint32_t addr = r[e->rs] + e->imm;                                    \
        if ((addr & (W - 1)) || addr >= 0xC0000000u)                                \
            goto leave;                                                             \
        lrt = e->rt;                                                                \
        before = r[lrt];                                                            \
        const uint32_t p = addr & PSX_PHYS_MASK;                                    \
        if (p < PSX_RAM_REGION) {                                                   \
            if (!timed.template operator()<psx_load_inline::RAM, W>())              \
                goto leave;                                                         \
            v = psx_load_inline::read<psx_load_inline::RAM, W>(p);                  \
        } else if (p - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE) {                       \
            if (!timed.template operator()<psx_load_inline::SCRATCH, W>())          \
                goto leave;                                                         \
            all_ram = false;                                                        \
            v = psx_load_inline::read<psx_load_inline::SCRATCH, W>(p);              \
        } else if (p - PSX_BIOS_BASE < PSX_BIOS_SIZE) {                             \
            if (!timed.template operator()<psx_load_inline::ROM, W>())              \
                goto leave;                                                         \
            all_ram = false;                                                        \
            v = psx_load_inline::read<psx_load_inline::ROM, W>(p);                  \
        } else {                                                                    \
            goto leave_by_address;                                                  \
        }                                                                           \
        r[lrt] = conv;                                                              \
        goto landed;                                                                \
    }
    LS_LOAD(h_lw, 4, v)
    LS_LOAD(h_lh, 2, (uint32_t)(int32_t)(int16_t)v)
    LS_LOAD(h_lhu, 2, v)
    LS_LOAD(h_lb, 1, (uint32_t)(int32_t)(int8_t)v)
    LS_LOAD(h_lbu, 1, v)
#undef LS_LOAD
    // The load before has landed, unless this one filled its register.
#define LS_LANDED(next)                                                             \
    if (prt && lrt != prt)                                                          \
        r[prt] = pval;                                                              \
    prt = 0;                                                                        \
    if (r[lrt] != before) {                                                         \
        /* Armed only when the register changes, as the exact step arms it. */      \
        prt = lrt;                                                                  \
        pval = r[lrt];                                                              \
        pold = before;                                                              \
        armed = true;                                                               \
        s_ld_pend_rt = lrt;                                                         \
        s_ld_pend_val = pval;                                                       \
        s_ld_pend_old = before;                                                     \
        s_ld_pend_seq = step0 + (uint32_t)(e->index - e0->index) + 1;               \
        s_ld_pend_next = (at & ~0xFFFu) + 4u * e->index + 4;                        \
    }                                                                               \
    next
landed:
    LS_LANDED(LS_NEXT);
    // Stores: into RAM pages nothing watches. Into the running page only
    // where the word is not one the interpreter holds decoded (the word
    // path drops stale words); a page holding executed code has its
    // evidence cleared, the running page's at the end. The rest left to the
    // caller. `charged`: the word's cycle, or nothing where the memo charges.
#define LS_STORE_AT(name, W, off, charged, next)                                     \
    name: {                                                                          \
        const uint32_t addr = r[e->rs] + e->imm;                                     \
        q = psx_store_inline::ram_offset(addr);                                      \
        if (addr & (W - 1))                                                          \
            goto off;                                                                \
        if (!stores || q == ~0u)                                                     \
            goto off##_by_address;                                                   \
        const uint32_t qg = q >> 12;                                                 \
        if (qg != fast_page) {                                                       \
            if (qg != spage) {                                                       \
                if (psx_store_inline::page_watched(q))                               \
                    goto off##_by_address;                                           \
                spage = qg;                                                          \
            }                                                                        \
            if (&g_dirty_ram_page_write_gen[qg] == code_gen) {                       \
                /* This page, beside its decoded words: its evidence is */          \
                /* settled at the end (see ls_own_page_evidence). */                \
                if (!own_evidence || ((g_dirty_ram_decoded_words[q >> 7] >> ((q >> 2) & 31)) & 1)) \
                    goto off##_by_address;                                           \
                charged;                                                             \
                g_debug_last_store_pc = (at & ~0xFFFu) + 4u * e->index;              \
                psx_store_inline::put<W, true>(q, r[e->rt]);                         \
                own_stored = true;                                                   \
                ev_from = (lb ? (uint64_t)lb->passes * period : 0) + (uint64_t)(e - e0) + 1; \
                if (prt)                                                             \
                    r[prt] = pval;                                                   \
                prt = 0;                                                             \
                next;                                                                \
            }                                                                        \
            if ((g_dirty_ram_exec_page_bitmap[qg >> 5] >> (qg & 31)) & 1) {          \
                /* Another page holding executed code: cleared as the */            \
                /* word's own store clears it. */                                    \
                charged;                                                             \
                g_debug_last_store_pc = (at & ~0xFFFu) + 4u * e->index;              \
                psx_store_inline::put<W>(q, r[e->rt]);                               \
                if (prt)                                                             \
                    r[prt] = pval;                                                   \
                prt = 0;                                                             \
                next;                                                                \
            }                                                                        \
            fast_page = qg;                                                          \
        }                                                                            \
        charged;                                                                     \
        g_debug_last_store_pc = (at & ~0xFFFu) + 4u * e->index;                      \
        psx_store_inline::put<W, true>(q, r[e->rt]);                                 \
        if (prt)                                                                     \
            r[prt] = pval;                                                           \
        prt = 0;                                                                     \
        next;                                                                        \
    }
#define LS_CHARGED   \
    if (!charge())   \
        goto leave
    LS_STORE_AT(h_sw, 4, leave, LS_CHARGED, LS_NEXT)
    LS_STORE_AT(h_sh, 2, leave, LS_CHARGED, LS_NEXT)
    LS_STORE_AT(h_sb, 1, leave, LS_CHARGED, LS_NEXT)
#undef LS_CHARGED
    // The same words where the memo charges: the values alone; whatever
    // the exact handlers would not take straight through goes back to them
    // (memo_off).
    m_nop:
    if (prt)
        r[prt] = pval;
    prt = 0;
    M_NEXT;
#define M_OP(name, expr)                                     \
    name:                                                    \
    r[e->rd] = (expr);                                       \
    if (prt && e->rd != prt)                                 \
        r[prt] = pval;                                       \
    prt = 0;                                                 \
    M_NEXT;
#define OP(name, value) M_OP(m_##name, value)
    PLAIN_OPS(OP, e)
#undef OP
#undef M_OP
#define M_LOAD(name, W, conv)                                                       \
    name: {                                                                         \
        const uint32_t addr = r[e->rs] + e->imm;                                    \
        const uint32_t p = addr & PSX_PHYS_MASK;                                    \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || p >= PSX_RAM_REGION)         \
            goto memo_off;                                                          \
        lrt = e->rt;                                                                \
        before = r[lrt];                                                            \
        v = psx_load_inline::read<psx_load_inline::RAM, W>(p);                      \
        r[lrt] = conv;                                                              \
        goto m_landed;                                                              \
    }
    M_LOAD(m_lw, 4, v)
    M_LOAD(m_lh, 2, (uint32_t)(int32_t)(int16_t)v)
    M_LOAD(m_lhu, 2, v)
    M_LOAD(m_lb, 1, (uint32_t)(int32_t)(int8_t)v)
    M_LOAD(m_lbu, 1, v)
#undef M_LOAD
m_landed:
    LS_LANDED(M_NEXT);
#undef LS_LANDED
    LS_STORE_AT(m_sw, 4, memo_off, (void)0, M_NEXT)
    LS_STORE_AT(m_sh, 2, memo_off, (void)0, M_NEXT)
    LS_STORE_AT(m_sb, 1, memo_off, (void)0, M_NEXT)
#undef LS_STORE_AT
h_bad:
    __builtin_unreachable();
memo_off_by_address:
memo_off: {
    // A word the memo cannot vouch for: back to the entry credits, the
    // words before it charged as their exact handlers charge them (from
    // that state they pass as when the memo was kept), then its own.
    const Decoded* const stop = e;
    c = memo.in;
    cyc = cyc0;
    live = live0;
    record = false;
    fixed = false;
    for (e = e0; e != stop; ++e) {
        bool charged;
        if (e->lsop == LS_LW) {
            lrt = e->rt;
            charged = timed.template operator()<psx_load_inline::RAM, 4>();
        } else if (e->lsop == LS_LH || e->lsop == LS_LHU) {
            lrt = e->rt;
            charged = timed.template operator()<psx_load_inline::RAM, 2>();
        } else if (e->lsop == LS_LB || e->lsop == LS_LBU) {
            lrt = e->rt;
            charged = timed.template operator()<psx_load_inline::RAM, 1>();
        } else {
            charged = charge();
        }
        assert(charged);
        (void)charged;
    }
    goto* k_go[e->lsop];
}
memo_done:
    cyc = cyc0 + memo.dcyc;
    if (!fixed)
        c = memo.out;
    goto passed;
ran_all:
    // Every word ran: kept for the next entry in this state when the run
    // met neither a charge check nor a batch limit but the soft one.
    if (record && all_ram && cyc + c.batch + PSX_CYC_BATCH_SOFT < limit) {
        memo.head = e0;
        memo.tag = e0->gen;
        memo.n = n;
        memo.in = c_in;
        memo.out = c;
        memo.dcyc = (uint32_t)(cyc - cyc0);
        memo.grow = (uint32_t)((cyc + c.batch) - (cyc0 + c_in.batch));
    }
passed:
    // The whole stretch ran with no load left in flight: the branch back
    // onto its head, its slot and the quiet turn, then the stretch again,
    // while the turn would find nothing else due and the words fit.
    if (lb && !prt) {
        const uint32_t w = lb->w + lb->steps;
        uint32_t target;
        if (lb->maint_left && w + n <= lb->room && ((lb->insns + w) & 4095) != 0 &&
            cyc + (fixed ? memo.out.batch : c.batch) + 2 < limit &&
            branch_taken(*lb->br, r, lb->br_at, &target) && target == at) {
            if (fixed) {
                cyc += turn_dc;  // from memo.out to memo.in, which c holds
                if (__builtin_expect(idle, 0)) {
                    if (c.batch || cyc == lb->idle_at) {
                        cyc -= turn_dc;
                        goto no_turn;
                    }
                    lb->idle_at = cyc;
                    lb->idle_stores = g_guest_store_count;
                }
            } else {
                const uint64_t before_turn = cyc;
                live = held();  // the memo's way keeps no track of it
                const uint32_t live_turn = live;
                psx_load_inline::Credits c_turn;
                if (__builtin_expect(idle, 0))
                    c_turn = c;
                charge_named(lb->br_mask);
                charge_named(lb->slot_mask);
                if (__builtin_expect(idle, 0)) {
                    if (c.batch || cyc == lb->idle_at) {
                        // The dispatcher's full check: the turn is the caller's.
                        c = c_turn;
                        cyc = before_turn;
                        live = live_turn;
                        goto no_turn;
                    }
                    lb->idle_at = cyc;
                    lb->idle_stores = g_guest_store_count;
                }
                c.batch_limit = 0;  // as the quiet turn leaves it
                // A pass by the memo whose turn leads back to the memo's
                // entry state: every later pass does the same, so the
                // state stays memo.in between passes and only the clock moves.
                if (memo_hit && same_credits(c, memo.in)) {
                    fixed = true;
                    turn_dc = (uint32_t)(cyc - before_turn);
                    live_in = live;
                    same_seen = false;
                    may_repeat = true;
                    for (const Decoded* w = e0; w != e_end; ++w)
                        may_repeat &= w->lsop < LS_SW;
                }
            }
            run_op(lb->br[1], r);
            if (armed) {
                // As the pass's own end leaves it: no load in flight at the branch.
                s_ld_pend_armed = 0;
                s_ld_pend_age = 0;
                armed = false;
            }
            ++lb->passes;
            --lb->maint_left;
            lb->w = w;
            lb->steps = n + 1;
            step0 += n + 2;
            e = e0 - 1;  // the step lands on the head
            cyc0 = cyc;
            if (fixed) {
                live0 = live = live_in;
                if (cyc + c.batch + memo.grow + PSX_CYC_BATCH_SOFT < limit) {
                    // Two passes by the memo in a row began with the same
                    // registers, and the stretch stores nothing: every later
                    // pass repeats the last, as the loads read what they
                    // read (nothing writes RAM before the next service), so
                    // the passes short of the next service, maintenance,
                    // debug poll and word budget are taken at once.
                    // A stretch that stores nothing whose pass began with
                    // other registers than the last goes by the program too.
                    bool program = lp_use && !may_repeat;
                    if (may_repeat) {
                        const bool same = same_seen && std::memcmp(same_r, r, sizeof same_r) == 0;
                        if (same &&
                            ls_loop_repeat(lb, e0, n, cyc, memo.dcyc + turn_dc, c.batch + memo.grow, limit, step0))
                            cyc0 = cyc;
                        program = lp_use && same_seen && !same;
                        std::memcpy(same_r, r, sizeof same_r);
                        same_seen = true;
                    }
                    if (program) {
                        if (ls_pass_run(r, lb, e0, n, at, cyc, memo.dcyc + turn_dc, memo.dcyc + memo.out.batch + 2,
                                        c.batch + memo.grow + PSX_CYC_BATCH_SOFT, limit, step0, code_gen,
                                        own_evidence, stores, c.batch, lp_call, lp_use, armed, e, prt, pval, pold,
                                        own_stored, ev_from)) {
                            cyc0 = cyc;
                            same_seen = false;  // the registers kept are from passes ago
                            if (e == e_end)
                                goto memo_done;
                            goto* k_memo[e->lsop];
                        }
                    }
                    M_NEXT;
                }
                fixed = false;  // too near the next service: the exact way
            }
            live0 = live;
            memo_hit = memo_fits();
            if (!memo_hit)
                c_in = c;
            record = !memo_hit;
            all_ram = true;
            if (memo_hit) {
                M_NEXT;
            }
            LS_NEXT;
        }
    }
no_turn:
    if (fixed)
        c = memo.out;  // the last pass ran by the memo
    goto done;
#undef M_NEXT
#undef LS_NEXT
#undef LS_STEP
leave_by_address:
    *by_address = true;
leave:
    if (prt)
        r[prt] = pval;
done:
    if (armed) {
        // Left armed only by a load on the last word run: the pending
        // load's next word is the one the stretch stops at.
        const bool pending = s_ld_pend_next == at + 4 * (uint32_t)(e - e0);
        s_ld_pend_armed = pending;
        s_ld_pend_age = pending ? (uint32_t)LD_ARMED : 0u;
    }
    if (ev_from != ~0ull) {
        const uint64_t ran = (lb ? (uint64_t)lb->passes * period : 0) + (uint64_t)(e - e0);
        ls_own_page_evidence(at, (uint32_t)period, ev_from, ran, own_stored);
    }
    c.put(cpu);
    cycles = cyc;
    store_page = spage;
    return (uint32_t)(e - e0) | (own_stored ? LS_OWN_STORE : 0u);
}

// The inverse of an odd number modulo 2^32.
inline uint32_t odd_inverse(uint32_t a)
{
    uint32_t x = a;  // right in its low three bits
    for (int i = 0; i < 4; ++i)
        x *= 2 - a * x;
    return x;
}

// How many of the next passes of the self-loop at h (see Decoded::ff),
// one pass just run, branch back onto its head, at most cap: its branch,
// bn words on, tests registers that hold their value, or one induction
// register against such a register or zero.
uint64_t self_loop_passes(const Decoded* h, uint32_t bn, const uint32_t* r, uint64_t cap)
{
    const Decoded& b = h[bn];
    const bool two = b.br == BR_BEQ || b.br == BR_BNE;
    uint32_t m = 0;
    while (m + 1 < h->ff && h[h->ff_at[m]].rd != b.rs && !(two && h[h->ff_at[m]].rd == b.rt))
        ++m;
    if (m + 1 >= h->ff || b.br == BR_J || b.br == BR_JR || (two && b.rs == b.rt))
        return cap;  // the same outcome every pass
    // Pass j's branch (j >= 1) sees x + (j - 1 + pre) * c.
    const Decoded& step = h[h->ff_at[m]];
    const uint32_t x = r[step.rd], c = step.imm, pre = h->ff_at[m] < bn;
    if (c == 0)
        return cap;
    if (b.br == BR_BEQ)
        return 0;  // equal last pass, so not this one
    uint64_t passes;
    if (b.br == BR_BNE) {
        // Until x + t * c == w modulo 2^32 (never, when c's factor of two does not divide the gap).
        const uint32_t w = r[step.rd == b.rs ? b.rt : b.rs], gap = w - x;
        const int tz = __builtin_ctz(c);
        if (gap & ((1u << tz) - 1))
            return cap;
        const uint64_t period = 1ull << (32 - tz);
        const uint64_t t = (uint64_t)((gap >> tz) * odd_inverse(c >> tz)) & (period - 1);
        passes = t >= pre ? t - pre : 0;
    } else {
        // While the signed value stays in the taken range (which it cannot leave by wrapping).
        const int64_t lo = b.br == BR_BGTZ ? 1 : b.br == BR_BGEZ ? 0 : INT32_MIN;
        const int64_t hi = b.br == BR_BLTZ ? -1 : b.br == BR_BLEZ ? 0 : INT32_MAX;
        const int64_t v = (int32_t)x, cs = (int32_t)c, first = v + (int64_t)pre * cs;
        if (first < lo || first > hi)
            return 0;
        const int64_t last_t = cs > 0 ? (hi - v) / cs : (v - lo) / -cs;
        passes = (uint64_t)(last_t - (int64_t)pre + 1);
    }
    return passes < cap ? passes : cap;
}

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
};

// Where a block's transfer leaves the page (Decoded::chain_to): past its
// slot, or taken. Their stamps match no call's.
Decoded s_chain_exit[2];
// A block's chain_cost when it runs only through the full checks.
constexpr uint64_t kChainSlow = 1ull << 63;

// How run_on_budget stopped: the last block it ran, and the entry its
// transfer led to (one not seen in the call, an exit, or a block the
// budget does not cover, its cost taken all the same).
struct BudgetRun {
    Decoded* last;
    Decoded* next;
};

// chain_page's blocks while its budget lasts (see there), from bh, its
// cost taken: each block's words, its branch choosing its next entry,
// its slot, and on while that entry is a head seen in the call.
__attribute__((noinline, hot, optimize("no-crossjumping"))) BudgetRun run_on_budget(
    Decoded* bh, uint64_t& budget_io, uint32_t* __restrict r, uint32_t stamp)
{
    // No transfer here links or goes through a register.
    static const void* const k_ops[] = {
        PLAIN_TABLE(h),
        &&b_bltz, &&b_bgez,  &&b_beq, &&b_bne,  &&b_blez,  &&b_bgtz, &&b_j,    &&h_bad,  &&h_bad,  &&h_bad,
    };
    static const void* const k_slot[] = {
        PLAIN_TABLE(s),
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == OP_ADDI + (int)BR_JALR + 1);
    static_assert(sizeof k_slot / sizeof k_slot[0] == OP_ADDI + 1);
    uint64_t budget = budget_io;
    const Decoded* p;
    Decoded* next = nullptr;
run:
    p = bh;
    goto* k_ops[p->rop];
#define NEXT goto* k_ops[(++p)->rop]
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
#define SLOT goto* k_slot[(++p)->op]
    // A branch per outcome, not a select: the host predicts the guest's
    // branch and runs on into its target before the condition is known.
#define BRANCH(name, cond)            \
    b_##name:                         \
    if (cond) {                       \
        next = bh->chain_to[1];       \
        SLOT;                         \
    }                                 \
    next = bh->chain_to[0];           \
    SLOT;
    BRANCH(bltz, (int32_t)r[p->rs] < 0)
    BRANCH(bgez, (int32_t)r[p->rs] >= 0)
    BRANCH(beq, r[p->rs] == r[p->rt])
    BRANCH(bne, r[p->rs] != r[p->rt])
    BRANCH(blez, (int32_t)r[p->rs] <= 0)
    BRANCH(bgtz, (int32_t)r[p->rs] > 0)
#undef BRANCH
b_j: next = bh->chain_to[1]; SLOT;
#undef SLOT
s_nop: goto ran;
#define OP(name, value) s_##name: r[p->rd] = (value); goto ran;
    PLAIN_OPS(OP, p)
#undef OP
ran:
    if (__builtin_expect(next->chain_stamp == stamp, 1)) {
        budget -= next->chain_cost;
        if (__builtin_expect((int64_t)budget >= 0, 1)) {
            bh = next;
            goto run;
        }
    }
    budget_io = budget;
    return {bh, next};
h_bad:
    __builtin_unreachable();
}

// Block after block of one page, each entered where its descriptor vouches
// for it (as block_at), and each transfer followed on when its target is a
// block head of the page with nothing for the dispatcher's turn but the
// quiet counters. The words run threaded from their decoded entries: a
// block's plain operations, its branch (which decides where the block goes
// before the slot runs), its slot, and straight on at the next head.
__attribute__((noinline, optimize("no-crossjumping", "no-gcse"))) void chain_page(PageChain& s, uint32_t* __restrict r,
                                                                                  CPUState* cpu)
{
    static const void* const k_ops[] = {
        PLAIN_TABLE(h),
        &&b_bltz, &&b_bgez,  &&b_beq, &&b_bne,  &&b_blez,  &&b_bgtz, &&b_j,    &&b_jr,   &&b_jal,  &&b_jalr,
    };
    static const void* const k_slot[] = {
        PLAIN_TABLE(s),
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == OP_ADDI + (int)BR_JALR + 1);
    static_assert(sizeof k_slot / sizeof k_slot[0] == OP_ADDI + 1);
    Decoded* const table = s.table;
    const uint32_t tag = s.tag, vpage = s.vpage, link_stop = s.link_stop, stop_addr = s.stop_addr;
    const uint64_t limit = s.limit;
    // Only a stop in this page can fall inside one of its blocks.
    const bool stop_here = !(stop_addr & 3) && (stop_addr >> 12) == vpage;
    const bool hle = g_psx_bios_hle_hook != nullptr;
    // Only in page 0 or the dispatcher's stop's page can a target in the page be 0 or that stop.
    const bool edge_here = vpage == 0 || (link_stop >> 12) == vpage;
    // The page a target needs no more than the counts checked in (none
    // when every transfer has more to ask).
    const uint32_t quiet_vpage = hle || edge_here ? ~0u : vpage;
    uint64_t cycles = s.cycles;
    // The dispatcher's count at the head, the maintenance count.
    uint32_t count = s.insns0 + s.w, fm = s.fm;
    const uint32_t count0 = count, fm0 = fm;
    // Where the link's room ends in that count, or before it the next
    // debug poll's count: a transfer that reaches it is the dispatcher's,
    // which also polls (one that passes the poll's count without meeting
    // it is the dispatcher's too, as is the block past that; all is exact
    // there, if slower).
    const uint32_t room_end = s.insns0 + s.room, poll_end = (count0 | 4095u) + 1;
    const uint32_t turn_end = room_end - count0 < poll_end - count0 ? room_end : poll_end;
    // A call reduces to a jump into this page with no override to ask and
    // no function entry to mark (the trampoline's other turn at a target
    // is asked below, where a call checks its target).
    const bool calls_jump = !g_psx_func_override_hook && !g_fntrace_pending_entry_phys;
    uint32_t head = s.head;
    s.leave_len = 0;
    // Nothing but the blocks' own plain words runs here: a page write, an
    // i-cache change or a cleared evidence bit cannot happen inside this
    // call, so a head that passed those checks once in it passes them again.
    const uint32_t stamp = next_chain_stamp();
    Decoded* bh;
    const Decoded* p;
    uint32_t bl = 0, bn = 0, bbr = 0, next = 0;
    // While every target in the page is no more than the counts, seen
    // blocks run on a budget instead of the checks below: its high half
    // counts down the words the dispatcher counts (each block's and its
    // branch, bn + 1), its low half the blocks. It covers every block's
    // checks but its JR's and its target's: the turn's end (within one poll
    // stretch), the maintenance period (a block counts at least one word)
    // and the next service (a block charges one cycle more than it counts,
    // so at most twice its count).
    const bool budgeted = quiet_vpage == vpage;
    const uint32_t vbase = vpage << 12;
    constexpr uint32_t kBlocks0 = 1u << 30;
    uint64_t budget = 0, cycles_b = 0;
    uint32_t count_b = 0, fm_b = 0, words_b = 0;
    Decoded* nbh = nullptr;
    auto open_budget = [&]() __attribute__((always_inline)) {
        if (cycles >= limit || count >= turn_end || turn_end > room_end || ((count ^ (turn_end - 1)) >> 12))
            return false;
        uint64_t a = turn_end - count - 1;
        const uint64_t by_cycles = (limit - cycles - 1) / 2;
        const uint32_t by_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - fm % PSX_IRQ_MAINTENANCE_PERIOD;
        a = a < by_cycles ? a : by_cycles;
        a = a < by_maint ? a : by_maint;
        count_b = count;
        fm_b = fm;
        cycles_b = cycles;
        words_b = (uint32_t)a;
        budget = a << 32 | kBlocks0;
        return true;
    };
    // The counts from the budget: as they stand past the blocks it ran.
    auto settle = [&]() __attribute__((always_inline)) {
        const uint32_t words = words_b - (uint32_t)(budget >> 32), blocks = kBlocks0 - (uint32_t)budget;
        count = count_b + words;
        fm = fm_b + blocks;
        cycles = cycles_b + words + blocks;
    };
    // Whether the block bh's call stays in the chain: where it goes, read
    // before any of the block's words run (they leave a JALR's register
    // alone), is entered by the call paths as local code, as a jump.
    auto call_stays = [&]() __attribute__((always_inline)) {
        if (bh->call == CALL_LINK)
            return true;
        const Decoded& b = bh[bn];
        const uint32_t t = bh->call == CALL_JALR ? r[b.rs] : ((bbr + 4) & 0xF0000000u) | b.imm;
        return calls_jump && bh->call != CALL_JAL_FAR && (t >> 12) == vpage &&
               !(hle && !psx_bios_hle_dispatch_quiet(t));
    };
block:
    bh = (Decoded*)((char*)table + (size_t)(head & 0xFFCu) * (sizeof(Decoded) / 4));
    if (__builtin_expect(bh->chain_stamp != stamp, 0))
        goto unseen;
    if (budgeted && open_budget() && (int64_t)(budget -= bh->chain_cost) >= 0)
        goto fast_run;
    bl = bh->blk;
again:
    // A head seen in this call, or the same block once more (neither
    // ends in a call): only the counts and its JR's register can have
    // changed since it was checked.
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (__builtin_expect(count + bn > turn_end || cycles + bl >= limit || (r[bh->jr_rs] & 3), 0))
        goto out;
    goto run;
unseen: {
    const uint32_t bi = (uint32_t)(bh - table);
    if (bh->gen != tag)
        goto out;
    if (!bh->blk) {
        if (!(plain_op(bh->op) || bh->br))
            goto out;
        describe_block(table, bi, tag, s.code);
    }
    if (bh->blk < 2 || (stop_here && stop_addr > head && stop_addr <= head + 4 * (bh->blk - 2u)))
        goto out;
    bl = bh->blk;
    bn = bl - 2;
    bbr = head + 4 * bn;
    if (count + bn > turn_end || cycles + bl >= limit || (r[bh->jr_rs] & 3))
        goto out;
    if (bh->call && !call_stays())
        goto out;
    if (s.ic > 0 && !icache_holds_cached(*bh, head, bl, s.epoch))
        goto out;
    if (uint32_t* const evidence = s.evidence) {
        const uint32_t* ew = &evidence[bi >> 5];
        if ((ew[0] & bh->ev_m0) != bh->ev_m0 || (bh->ev_m1 && (ew[1] & bh->ev_m1) != bh->ev_m1))
            record_run_evidence(evidence, s.evidence_page, s.evidence_page_bit, s.evidence_word_mask, head, bl);
    }
    // A call asks about its target at every visit (as does a jump that links).
    if (!bh->call) {
        bh->chain_stamp = stamp;
        const Decoded& b = bh[bn];
        const uint32_t t = b.br == BR_J ? ((bbr + 4) & 0xF0000000u) | b.imm : bbr + 4 + b.imm;
        // Passes onto its own head that repeat are taken at once below.
        if (b.br == BR_JR || (bh->ff && t == head)) {
            bh->chain_cost = kChainSlow;
        } else {
            bh->chain_to[0] = bi + bl < kPageWords ? bh + bl : &s_chain_exit[0];
            bh->chain_to[1] = (t >> 12) == vpage ? &table[(t >> 2) & (kPageWords - 1)] : &s_chain_exit[1];
            bh->chain_cost = (uint64_t)(bn + 1) << 32 | 1;
        }
        if (budgeted && open_budget() && (int64_t)(budget -= bh->chain_cost) >= 0)
            goto fast_run;
    }
}
run:
    // A JR's register is aligned (checked above) and left alone before it,
    // so every target here is aligned.
    p = bh;
    goto* k_ops[p->rop];
#define NEXT goto* k_ops[(++p)->rop]
h_nop: NEXT;
#define OP(name, value) h_##name: r[p->rd] = (value); NEXT;
    PLAIN_OPS(OP, p)
#undef OP
#undef NEXT
#define SLOT goto* k_slot[(++p)->op]
b_bltz: next = (int32_t)r[p->rs] < 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_bgez: next = (int32_t)r[p->rs] >= 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_beq: next = r[p->rs] == r[p->rt] ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_bne: next = r[p->rs] != r[p->rt] ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_blez: next = (int32_t)r[p->rs] <= 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_bgtz: next = (int32_t)r[p->rs] > 0 ? bbr + 4 + p->imm : bbr + 8; SLOT;
b_j: next = ((bbr + 4) & 0xF0000000u) | p->imm; SLOT;
b_jr: next = r[p->rs]; SLOT;
    // A call or a jump that links: the target read before the link.
b_jal: next = ((bbr + 4) & 0xF0000000u) | p->imm; r[p->rd] = bbr + 8; SLOT;
b_jalr: next = r[p->rs]; r[p->rd] = bbr + 8; SLOT;
#undef SLOT
s_nop: goto ran;
#define OP(name, value) s_##name: r[p->rd] = (value); goto ran;
    PLAIN_OPS(OP, p)
#undef OP
ran:
    cycles += bl;
    if (next == head && !bh->call) {
        // Onto its own head again: only its own words ran, so its write
        // count, i-cache tags and evidence are as they were checked, and
        // the head passed the target checks below when it was reached.
        if (bh->ff) {
            // A loop whose passes repeat (see Decoded::ff), a pass just run:
            // the passes up to the first that meets a check below or leaves
            // the loop are taken at once, each counted as that loop counts it.
            const uint32_t step = bn + 1, need = bn + 2 > 2 * bn + 1 ? bn + 2 : 2 * bn + 1;
            const uint32_t left = room_end - count;
            uint64_t k = cycles < limit ? (limit - cycles - 1) / bl : 0;
            const uint32_t to_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - fm % PSX_IRQ_MAINTENANCE_PERIOD;
            const uint32_t to_poll = (4095 - (count & 4095)) / step;
            const uint32_t to_left = left >= need ? (left - need) / step + 1 : 0;
            k = k < to_maint ? k : to_maint;
            k = k < to_poll ? k : to_poll;
            k = k < to_left ? k : to_left;
            if (k && bh->ff > 1)
                k = self_loop_passes(bh, bn, r, k);
            if (k) {
                fm += (uint32_t)k;
                count += (uint32_t)k * step;
                cycles += bl * k;
                for (uint32_t m = 0; m + 1 < bh->ff; ++m) {
                    const Decoded& d = bh[bh->ff_at[m]];
                    r[d.rd] += (uint32_t)k * d.imm;
                }
            }
        }
        const uint32_t after = count + bn + 1;  // the dispatcher's count past the transfer
        if (__builtin_expect(after >= room_end || ((fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0 || (after & 4095) == 0,
                             0))
            goto leave;
        ++fm;
        count = after;
        if (budgeted && !bh->ff)
            goto block;  // where the budget may take over again
        goto again;
    }
    // The dispatcher's turn at the transfer, where it is no more than the
    // quiet counters; anything else is left to it.
    {
        if (__builtin_expect((next >> 12) != quiet_vpage, 0) &&
            ((next >> 12) != vpage || (edge_here && (next == 0 || next == link_stop)) ||
             (hle && !psx_bios_hle_dispatch_quiet(next))))
            goto leave;
        const uint32_t after = count + bn + 1;
        if (__builtin_expect(after >= turn_end || ((fm + 1) % PSX_IRQ_MAINTENANCE_PERIOD) == 0, 0))
            goto leave;
        ++fm;
        count = after;
    }
    head = next;
    goto block;
fast_run: {
    const BudgetRun ran = run_on_budget(bh, budget, r, stamp);
    bh = ran.next;
    if (bh->chain_stamp == stamp)
        budget += bh->chain_cost;
    settle();
    if (bh->chain_stamp == stamp) {
        // Out of budget: bh goes through the checks, the counts as they stand before it.
        head = vbase + 4 * (uint32_t)(bh - table);
        bl = bh->blk;
        goto again;
    }
    nbh = bh;
    bh = ran.last;
}
    if (nbh >= s_chain_exit && nbh < s_chain_exit + 2) {
        // Out of the page: the dispatcher's transfer, as at leave below
        // (bh counted in the clock only).
        bl = bh->blk;
        bn = bl - 2;
        head = vbase + 4 * (uint32_t)(bh - table);
        bbr = head + 4 * bn;
        const Decoded& b = bh[bn];
        next = nbh == s_chain_exit ? bbr + 8 : b.br == BR_J ? ((bbr + 4) & 0xF0000000u) | b.imm : bbr + 4 + b.imm;
        count -= bn + 1;
        --fm;
        goto leave;
    }
    bh = nbh;
    head = vbase + 4 * (uint32_t)(bh - table);
    goto unseen;
h_bad:
    __builtin_unreachable();
leave:
    cpu->pc = next;
    s.leave_n = bn;
    s.leave_len = bl;
out:
    s.cycles = cycles;
    s.w += count - count0;
    s.fm = fm;
    s.passes = fm - fm0;
    s.words = (count - count0) + (fm - fm0);  // each block's words and its branch
    s.head = head;
}

}  // namespace

namespace interp {

uint64_t g_trace_passes;
uint64_t g_poll_passes;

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

// ls_loop's work past its first checks (see LsLoop), out of line: few
// stretches end at a branch back onto their head, and run_blocks keeps
// its locals in registers without it. idle_cpu: the turns are the idle
// skip's (link->quiet 0), else null.
__attribute__((noinline)) bool ls_loop_fill(Decoded* table, uint32_t tag, const uint8_t* code, ChainLink* link,
                                            uint32_t head, uint32_t n, uint32_t end, uint32_t stop_addr, uint32_t pc,
                                            int icache, uint64_t cycles, uint64_t limit,
                                            LsLoop& lb, const CPUState* idle_cpu = nullptr)
{
    const uint32_t br = head + 4 * n, bi = (head >> 2) & (kPageWords - 1);
    // What the page's words alone decide, kept in the head's entry.
    Decoded& hm = table[bi];
    if (hm.ls_loop_n != n || !hm.ls_loop) {
        uint8_t known = 1;
        if ((br >> 12) == (head >> 12) && (br & 0xFFFu) != 0xFFCu && head != 0 && !plain_op(hm.op)) {
            const Decoded& b = table[bi + n];
            const Decoded& slot = table[bi + n + 1];
            if (b.gen != tag || slot.gen != tag)
                return false;  // not decoded yet: asked again
            if (b.br >= BR_BLTZ && b.br <= BR_J && plain_op(slot.op) &&
                (b.br == BR_J ? (((br + 4) & 0xF0000000u) | b.imm) : br + 4 + b.imm) == head)
                known = 2;
        }
        hm.ls_loop = known;
        hm.ls_loop_n = (uint8_t)n;
    }
    if (hm.ls_loop != 2 || br >= end || head == link->stop ||
        (!(stop_addr & 3) && stop_addr > head && stop_addr <= br))
        return false;
    const Decoded& b = table[bi + n];
    const Decoded& slot = table[bi + n + 1];
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    const uint64_t now_extra = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    lb.idle = idle_cpu != nullptr;
    if (lb.idle) {
        // Each turn as follow takes it with the skip on: a restart of the
        // idle note's watch, as a pass stores (its words all run).
        bool stores = false;
        for (uint32_t k = bi; k != bi + n; ++k)
            stores |= table[k].lsop >= LS_SW;
        if (!stores || g_idle_skip_enabled <= 0 || g_psx_gcs_recip_q16 != 0x10000u || g_fntrace_pending_entry_phys ||
            !transfer_plain(0, s_ld_in_delay_slot, g_ls_replay_active) || !psx_irq_quiet_idle_restarts(idle_cpu))
            return false;
        lb.idle_at = ((q.last_check_pc ^ head) & 0x1FFFFFFFu) == 0 ? q.last_check_cycle - now_extra : ~0ull;
        lb.idle_stores = 0;
    } else if (q.last_check_cycle >= cycles + g_psx_cyc_batch + now_extra && q.last_check_cycle < limit + now_extra) {
        // A turn's interrupt check falls before the next service: none may
        // meet the last check's cycle.
        return false;
    }
    // next_block's way back into the stretch: held as one span (the
    // stretch holds no transfer, so the span is n + 2 where it fits one;
    // a longer loop, such as a clear unrolled past 30 stores, asks the
    // i-cache itself, the head's remembered answer being the span's). Its
    // evidence needs no check: either the caller's clean words cover the
    // branch and slot with the stretch, or run_ls_words records every word
    // it runs.
    const bool one_span = n + 2 <= 32;
    if ((one_span && (hm.span ? hm.span : find_span(table, bi, tag, code)) != n + 2) ||
        (icache > 0 && !(one_span ? icache_holds_cached(hm, head, n + 2, g_psx_icache_epoch)
                                  : icache_holds(head, n + 2))) ||
        !chain_local_free(link, head))
        return false;
    lb.br = &b;
    lb.br_at = br;
    lb.br_mask = ((1u << b.named[0]) | (1u << b.named[1]) | (1u << b.named[2])) & ~1u;
    lb.slot_mask = ((1u << slot.named[0]) | (1u << slot.named[1]) | (1u << slot.named[2])) & ~1u;
    lb.w = link->words;
    lb.room = link->room;
    lb.insns = link->insns;
    lb.steps = (br - pc) / 4 + 1;
    lb.maint_left = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    lb.passes = 0;
    return true;
}

// A call loop: a loop whose pass calls routines, run as one trace of
// segments (the words up to a transfer, the transfer, its slot and the
// dispatcher's quiet turn), entered at the loop's head where a followed
// transfer lands. The segments are found from the words alone, as a graph:
// calls (JAL) and jumps (J) go to their targets, returns (JR) to the word
// after the call they return from (guarded at each pass), conditional
// branches either way (loops inside a pass included), and a transfer back
// onto the head with no call open ends the pass. Each pass runs with
// its exact charges under the load-use credits; one that meets anything
// the trace does not take straight through (a load or store outside plain
// RAM, a store into a watched page, a page holding executed code or over a
// decoded word, a return elsewhere, a way out of the graph such as the
// loop's end, a charge that reaches the next service) is undone whole,
// registers, credits, clock and stores, and left to the block path from
// its head. Only whole passes settle: each segment's counts times the
// times it ran, the last pass's last store and the last load that changed
// its register.
constexpr uint32_t kTraceWords = 128, kTraceSegs = 24, kTraceDepth = 8;

// Step kinds: plain operations by Op (then with a landing), loads by width
// (holding or not, landing or not), stores by width (landing or not), a J
// or JAL, a JR, a conditional branch, a turn, the pass end, a way out.
enum : uint8_t {
    TR_OP = 0,
    TR_OP_LAND = 32,
    TR_LOAD = 64,   // + 4 * (lsop - LS_LW) + 2 * holds + lands
    TR_STORE = 84,  // + 2 * (lsop - LS_SW) + lands
    TR_JUMP = 90,
    TR_JR,
    TR_BR,          // + br - BR_BLTZ, BR_BLTZ..BR_BGTZ
    TR_TURN = TR_BR + 6,
    TR_TURN_BACK,   // a turn that may go back into the pass (round a loop inside it)
    TR_END,
    TR_EXIT,
    TR_COUNT
};

struct TraceStep {
    const void* h;   // the handler with its charge (set by run_trace)
    const void* hv;  // the handler of the values alone
    // A transfer: where the pass goes on after its turn (not taken, taken).
    TraceStep* next[2];
    uint32_t imm;    // a JAL's link, a JR's target, else the word's
    uint8_t rd, rs, rt;
    uint8_t kind;
    uint8_t land;    // after the step: the register the held value lands on (0: none)
    uint8_t nm[3];   // the registers whose credits go
    uint8_t idx;     // the word's place in its segment
    uint8_t seg;     // its segment (a turn: pc its last store's, imm its words)
    uint32_t pc;
    uint32_t pg;     // a store: the RAM page found unwatched in this run (~0: none)
};

struct TraceSeg {
    uint32_t pc, len;    // first word; words with transfer and slot
    uint32_t first;      // its first step
    bool done;           // its successors known (a way to one not done goes back round a loop)
    uint32_t to[2];      // where its turns go (not taken or only, taken; 0: nowhere)
    uint32_t succ[2];    // the segments there (kTraceSegs: the pass end, kTraceSegs + 1: a way out)
    uint32_t xfer;       // its transfer's step
    bool call;
    uint32_t count[6];   // its loads (word, half, byte) and stores (word, half, byte)
    uint32_t last_store_pc;  // 0: none
    uint32_t depth;      // calls open at its first word, and their returns
    uint32_t stack[kTraceDepth];
};

struct TraceProg {
    const Decoded* hd = nullptr;  // the head's entry
    uint32_t head = 0, tag = 0;
    bool built = false;
    bool linked = false;
    bool stores = false;
    uint8_t misses = 0;           // runs in a row that took no pass
    uint32_t nseg = 0;
    uint32_t max_steps = 0;  // the dispatcher's steps of every segment: more than a pass takes between turns back
    TraceSeg seg[kTraceSegs];
    uint32_t npages = 0;
    uint32_t page_phys[kTraceSegs], page_tag[kTraceSegs];
    uint32_t nsteps = 0;
    TraceStep step[kTraceWords + kTraceSegs + 2];
};

TraceProg s_traces[16];

inline TraceProg& trace_for(const Decoded* head)
{
    return s_traces[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 60];
}

// The segment of P entered at pc with the calls of `stack` (depth of
// them) open, built if new with the segments after it: its index,
// kTraceSegs for the pass end (the head with no call open), or
// kTraceSegs + 1 for a way out (a shape the trace does not take, the
// trace's room used up). calls and ends are set where a segment calls or
// goes back onto the head.
uint32_t trace_seg(TraceProg& P, uint32_t pc, const uint32_t* stack, uint32_t depth, bool* calls, bool* ends)
{
    constexpr uint32_t kEnd = kTraceSegs, kOut = kTraceSegs + 1;
    if (pc == P.head && depth == 0 && P.nseg)
        return kEnd;
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        if (g.pc == pc && g.depth == depth && std::memcmp(g.stack, stack, 4 * depth) == 0)
            return i;  // one built, or being built: a loop inside the pass
    }
    const uint32_t phys = pc & PSX_PHYS_MASK;
    if (P.nseg == kTraceSegs || pc >= 0xA0000000u || phys >= g_psx_ram_size || (pc & 3))
        return kOut;
    const uint32_t ptag = g_dirty_ram_page_write_gen[(phys >> 12) & 2047] + 1;
    const uint8_t* const code = g_psx_ram + (phys & ~0xFFFu);
    // The words up to a transfer and its slot: at most 30 and a transfer
    // in the page, no load right before it (it would see the value
    // before), its slot a plain operation or a store.
    uint32_t n = 0, held = 0;
    Decoded d = decode_at(code + (pc & 0xFFCu), ptag);
    while (ls_op_of(d) != LS_NONE) {
        const uint8_t op = ls_op_of(d);
        held = op >= LS_LW && op < LS_SW;
        if (++n > 30 || ((pc + 4 * n) & 0xFFFu) == 0)
            return kOut;
        d = decode_at(code + ((pc + 4 * n) & 0xFFCu), ptag);
    }
    const uint32_t at = pc + 4 * n;
    if (!d.br || held || (at & 0xFFCu) == 0xFFCu || P.nsteps + n + 3 > kTraceWords + kTraceSegs)
        return kOut;
    const Decoded slot = decode_at(code + ((at + 4) & 0xFFCu), ptag);
    const uint8_t sop = ls_op_of(slot);
    if (sop == LS_NONE || (sop >= LS_LW && sop < LS_SW))
        return kOut;
    uint32_t to[2] = {0, 0};
    uint32_t st[kTraceDepth];
    std::memcpy(st, stack, 4 * depth);
    uint32_t sd = depth;
    // A BEQ of a register with itself (B) goes one way only.
    const bool always = d.br == BR_BEQ && d.rs == d.rt;
    const bool cond = d.br >= BR_BLTZ && d.br <= BR_BGTZ && !always;
    if (always) {
        to[0] = at + 4 + d.imm;
    } else if (d.br == BR_J || d.br == BR_JAL) {
        to[0] = ((at + 4) & 0xF0000000u) | d.imm;
        if (d.br == BR_JAL) {
            if (sd == kTraceDepth)
                return kOut;
            st[sd++] = at + 8;
        }
    } else if (d.br == BR_JR) {
        if (!sd)
            return kOut;
        to[0] = st[--sd];
    } else if (cond) {
        to[0] = at + 8;
        to[1] = at + 4 + d.imm;
    } else {
        return kOut;
    }
    // The segment's steps, then its successors'.
    const uint32_t k = P.nseg++;
    TraceSeg& g = P.seg[k];
    g = TraceSeg{};
    g.pc = pc;
    g.first = P.nsteps;
    g.depth = depth;
    std::memcpy(g.stack, stack, 4 * depth);
    uint32_t pi = 0;
    while (pi < P.npages && P.page_phys[pi] != (phys >> 12))
        ++pi;
    if (pi == P.npages) {
        P.page_phys[pi] = phys >> 12;
        P.page_tag[pi] = ptag;
        ++P.npages;
    }
    auto add = [&](uint8_t kind, const Decoded* w, uint32_t wpc, uint32_t idx) -> TraceStep& {
        TraceStep& s = P.step[P.nsteps++];
        s = TraceStep{};
        s.kind = kind;
        s.pg = ~0u;
        s.seg = (uint8_t)k;
        if (w) {
            s.imm = w->imm;
            s.rd = w->rd;
            s.rs = w->rs;
            s.rt = w->rt;
            std::memcpy(s.nm, w->named, 3);
            s.idx = (uint8_t)idx;
            s.pc = wpc;
        }
        return s;
    };
    held = 0;
    for (uint32_t w = 0; w <= n; ++w) {
        const uint32_t wpc = pc + 4 * w;
        const Decoded e = w < n ? decode_at(code + (wpc & 0xFFCu), ptag) : slot;
        const uint8_t op = ls_op_of(e);
        const uint32_t idx = w < n ? w : n + 1;
        if (w == n) {
            // The transfer, before its slot.
            TraceStep& t = add(TR_JUMP, &d, at, n);
            if (d.br == BR_JAL) {
                t.imm = at + 8;
            } else if (d.br == BR_J || always) {
                t.kind = TR_JUMP;
                t.rd = 0;
            } else if (d.br == BR_JR) {
                t.kind = TR_JR;
                t.imm = to[0];
            } else {
                t.kind = (uint8_t)(TR_BR + (d.br - BR_BLTZ));
            }
        }
        const uint32_t epc = w < n ? wpc : at + 4;
        TraceStep& s = add(0, &e, epc, idx);
        if (op < LS_LW) {
            s.land = held && e.rd != held ? (uint8_t)held : 0;
            s.kind = (uint8_t)((s.land ? TR_OP_LAND : TR_OP) + op);
            held = 0;
        } else if (op < LS_SW) {
            const Decoded nx = decode_at(code + ((wpc + 4) & 0xFFCu), ptag);
            s.land = held && e.rt != held ? (uint8_t)held : 0;
            const bool holds = (nx.names >> e.rt) & 1;
            s.kind = (uint8_t)(TR_LOAD + 4 * (op - LS_LW) + 2 * holds + (s.land ? 1 : 0));
            ++g.count[op == LS_LW ? 0 : op <= LS_LHU ? 1 : 2];
            held = holds ? e.rt : 0;
        } else {
            s.land = (uint8_t)held;
            s.kind = (uint8_t)(TR_STORE + 2 * (op - LS_SW) + (held ? 1 : 0));
            ++g.count[3 + (op - LS_SW)];
            g.last_store_pc = epc;
            P.stores = true;
            held = 0;
        }
    }
    TraceStep& turn = add(TR_TURN, nullptr, 0, 0);
    turn.imm = n + 2;
    turn.pc = g.last_store_pc;
    TraceStep* const transfer = &turn - 2;
    g.xfer = (uint32_t)(transfer - P.step);
    g.len = n + 2;
    g.call = d.br == BR_JAL;
    P.max_steps += n + 1;
    for (uint32_t j = 0; j < (cond ? 2u : 1u); ++j) {
        const uint32_t next = trace_seg(P, to[j], st, sd, calls, ends);
        *ends |= next == kEnd;
        if (next < kTraceSegs && !P.seg[next].done)
            P.step[P.seg[k].first + n + 2].kind = TR_TURN_BACK;
        P.seg[k].to[j] = next == kOut ? 0 : to[j];
        P.seg[k].succ[j] = next;
    }
    if (!cond)
        P.seg[k].succ[1] = kOut;
    *calls |= d.br == BR_JAL;
    P.seg[k].done = true;
    return k;
}

// Fills P for the trace entered at head (RAM below its size, cached);
// false for a shape it does not take: no segment there, no call in it or
// no way back onto the head.
bool trace_build(TraceProg& P, const Decoded* hd, uint32_t head, uint32_t tag)
{
    P.hd = hd;
    P.head = head;
    P.tag = tag;
    P.built = P.linked = P.stores = false;
    P.misses = 0;
    P.nseg = P.npages = P.nsteps = P.max_steps = 0;
    TraceStep& end = P.step[kTraceWords + kTraceSegs];
    end = TraceStep{};
    end.kind = TR_END;
    TraceStep& out = P.step[kTraceWords + kTraceSegs + 1];
    out = TraceStep{};
    out.kind = TR_EXIT;
    const uint32_t none[1] = {0};
    bool calls = false, ends = false;
    P.built = trace_seg(P, head, none, 0, &calls, &ends) == 0 && calls && ends;
    return P.built;
}

// Where run_trace stopped: the passes it took whole, the times each
// segment ran in them, their turns and words, the last store's pc, and
// the last load in them that changed its register (its place in the
// run plus one, 0: none).
struct TraceRun {
    uint32_t passes = 0, turns = 0;
    uint64_t words = 0;
    uint32_t visits[kTraceSegs] = {};
    uint32_t store_pc = 0;  // the last store's (0: none)
    bool capped = false;    // it ended at a cap, not at a pass it did not take
    uint64_t arm_at = 0;
    uint32_t arm_rt = 0, arm_v = 0, arm_o = 0, arm_pc = 0;
};

// One word's cycle under the load-use credits, as credit_step charges it.
inline __attribute__((always_inline)) bool trace_charge(psx_load_inline::Credits& c, uint64_t& cyc, uint64_t limit,
                                                        const uint8_t* nm)
{
    if (!credit_spend(c, cyc, limit))
        return false;
    const uint8_t keep0 = c.ra[0];
    c.ra[nm[0]] = 0;
    c.ra[nm[1]] = 0;
    c.ra[nm[2]] = 0;
    c.ra[0] = keep0;
    credit_land(c);
    return true;
}

// The steps' handlers, one way with the charges (run_trace), one with the
// values alone (trace_values).
#define TR_TABLE(x)                                                                                     \
    PLAIN_TABLE(x##p), &&h_bad, &&h_bad, &&h_bad, &&h_bad, PLAIN_TABLE(x##pl), &&h_bad, &&h_bad, &&h_bad, \
        &&h_bad, TR_LBL4(x##l_lw) TR_LBL4(x##l_lh) TR_LBL4(x##l_lhu) TR_LBL4(x##l_lb) TR_LBL4(x##l_lbu)   \
            &&x##s_sw, &&x##s_swl, &&x##s_sh, &&x##s_shl, &&x##s_sb, &&x##s_sbl, &&x##t_jump, &&x##t_jr,     \
        &&x##b_bltz, &&x##b_bgez, &&x##b_beq, &&x##b_bne, &&x##b_blez, &&x##b_bgtz, &&x##t_turn,             \
        &&x##t_back, &&x##t_end, &&undo_pass
#define TR_LBL4(name) &&name##_d, &&name##_dl, &&name##_h, &&name##_hl,
#define PLAIN_LABEL_ep(name, value) &&ep_##name,
#define PLAIN_LABEL_epl(name, value) &&epl_##name,
#define PLAIN_LABEL_vp(name, value) &&vp_##name,
#define PLAIN_LABEL_vpl(name, value) &&vpl_##name,
#define E_NEXT goto* (++s)->h
#define V_NEXT goto* (++s)->hv
#define E_CHARGE                             \
    if (!trace_charge(c, cyc, limit, s->nm)) \
        goto undo_pass
#define V_CHARGE (void)0
#define E_TIME(W)                                                                         \
    if (!psx_load_inline::timing_in<psx_load_inline::RAM, W>(c, s->rt, s->rs, cyc, limit)) \
    goto undo_pass
#define V_TIME(W) (void)0
    // Both ways of each step: x the prefix, CH its charge, NX the step on.
#define TR_OPS(x, CH, NX)    \
    x##p_nop:                \
    CH;                      \
    NX;                      \
    x##pl_nop:               \
    CH;                      \
    r[s->land] = hv;         \
    NX;                      \
    PLAIN_OPS(TR_OP1_##x, s) \
    PLAIN_OPS(TR_OPL_##x, s)
#define TR_OP1(x, CH, NX, name, value) \
    x##p_##name:                       \
    CH;                                \
    r[s->rd] = (value);                \
    NX;
#define TR_OPL(x, CH, NX, name, value) \
    x##pl_##name:                      \
    CH;                                \
    r[s->rd] = (value);                \
    r[s->land] = hv;                   \
    NX;
#define TR_OP1_e(name, value) TR_OP1(e, E_CHARGE, E_NEXT, name, value)
#define TR_OPL_e(name, value) TR_OPL(e, E_CHARGE, E_NEXT, name, value)
#define TR_OP1_v(name, value) TR_OP1(v, V_CHARGE, V_NEXT, name, value)
#define TR_OPL_v(name, value) TR_OPL(v, V_CHARGE, V_NEXT, name, value)
    // A load: RAM only, its timing on the credits.
#define TR_LOAD_AT(name, W, conv, HOLD, LAND, TIME, NX)                                         \
    name: {                                                                                     \
        const uint32_t addr = r[s->rs] + s->imm;                                                \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto undo_pass;                                                                     \
        TIME(W);                                                                                \
        v = conv(psx_load_inline::read_le<W>(ram + (addr & ram_mask)));                         \
        before = r[s->rt];                                                                      \
        if (LAND)                                                                               \
            r[s->land] = hv;                                                                    \
        if (HOLD)                                                                               \
            hv = v;                                                                             \
        else                                                                                    \
            r[s->rt] = v;                                                                       \
        if (v != before) {                                                                      \
            parm = s;                                                                           \
            parm_v = v;                                                                         \
            parm_o = before;                                                                    \
            parm_w = wpos;                                                                      \
        }                                                                                       \
        NX;                                                                                     \
    }
#define TR_LOADS(x, TIME, NX, name, W, conv)                         \
    TR_LOAD_AT(x##name##_d, W, conv, false, false, TIME, NX)         \
    TR_LOAD_AT(x##name##_dl, W, conv, false, true, TIME, NX)         \
    TR_LOAD_AT(x##name##_h, W, conv, true, false, TIME, NX)          \
    TR_LOAD_AT(x##name##_hl, W, conv, true, true, TIME, NX)
#define AS_IS(x) (x)
#define SEXT16(x) ((uint32_t)(int32_t)(int16_t)(x))
#define SEXT8(x) ((uint32_t)(int32_t)(int8_t)(x))
#define TR_ALL_LOADS(x, TIME, NX)                \
    TR_LOADS(x, TIME, NX, l_lw, 4, AS_IS)        \
    TR_LOADS(x, TIME, NX, l_lh, 2, SEXT16)       \
    TR_LOADS(x, TIME, NX, l_lhu, 2, AS_IS)       \
    TR_LOADS(x, TIME, NX, l_lb, 1, SEXT8)        \
    TR_LOADS(x, TIME, NX, l_lbu, 1, AS_IS)
    // A store: into a RAM page watched by nothing, without executed code,
    // never over a decoded word (see ls_pass_page); its old bytes kept.
#define TR_STORE_AT(name, W, LAND, CH, NX)                                                      \
    name: {                                                                                     \
        const uint32_t addr = r[s->rs] + s->imm;                                                \
        if ((addr & (W - 1)) || addr >= 0xC0000000u || (addr & PSX_PHYS_MASK) >= PSX_RAM_REGION) \
            goto undo_pass;                                                                     \
        const uint32_t q = addr & ram_mask;                                                     \
        if ((q >> 12) != s->pg && !ls_pass_page(s->pg, q, code_gen))                            \
            goto undo_pass;                                                                     \
        if (nundo == kUndo)                                                                     \
            goto undo_pass;                                                                     \
        CH;                                                                                     \
        uint8_t* const m = ram + q;                                                             \
        uint32_t old = 0;                                                                       \
        std::memcpy(&old, m, W);                                                                \
        undo[nundo++] = Undo{q, old, W};                                                        \
        const uint32_t val = r[s->rt];                                                          \
        std::memcpy(m, &val, W);                                                                \
        if (LAND)                                                                               \
            r[s->land] = hv;                                                                    \
        NX;                                                                                     \
    }
#define TR_STORES(x, CH, NX)                    \
    TR_STORE_AT(x##s_sw, 4, false, CH, NX)      \
    TR_STORE_AT(x##s_swl, 4, true, CH, NX)      \
    TR_STORE_AT(x##s_sh, 2, false, CH, NX)      \
    TR_STORE_AT(x##s_shl, 2, true, CH, NX)      \
    TR_STORE_AT(x##s_sb, 1, false, CH, NX)      \
    TR_STORE_AT(x##s_sbl, 1, true, CH, NX)
    // Transfers: a call links before its slot runs; a return goes where
    // its call was made from; a conditional branch either way.
#define TR_BRANCH(name, cond, CH, NX)             \
    name: {                                       \
        const uint32_t taken = (cond) ? 1u : 0u;  \
        sig = sig << 1 | taken;                   \
        ++nb;                                     \
        nx = s->next[taken];                      \
        CH;                                       \
        NX;                                       \
    }
#define TR_TRANSFERS(x, CH, NX)                                 \
    x##t_jump:                                                  \
    CH;                                                         \
    r[s->rd] = s->imm;                                          \
    r[0] = 0;                                                   \
    nx = s->next[0];                                            \
    NX;                                                         \
    x##t_jr:                                                    \
    if (r[s->rs] != s->imm)                                     \
        goto undo_pass;                                         \
    CH;                                                         \
    nx = s->next[0];                                            \
    NX;                                                         \
    TR_BRANCH(x##b_bltz, (int32_t)r[s->rs] < 0, CH, NX)         \
    TR_BRANCH(x##b_bgez, (int32_t)r[s->rs] >= 0, CH, NX)        \
    TR_BRANCH(x##b_beq, r[s->rs] == r[s->rt], CH, NX)           \
    TR_BRANCH(x##b_bne, r[s->rs] != r[s->rt], CH, NX)           \
    TR_BRANCH(x##b_blez, (int32_t)r[s->rs] <= 0, CH, NX)        \
    TR_BRANCH(x##b_bgtz, (int32_t)r[s->rs] > 0, CH, NX)

// A way learned (see run_trace): its branches' outcomes (the last taken
// the lowest bit of sig), its cycles from the credits it was learned
// from, the times it ran each segment and its last store, and the passes
// that took it by the values.
struct TraceWay {
    uint64_t sig, cycles;
    uint32_t nb, spc, passes;
    uint16_t vis[kTraceSegs];
};

// What run_trace hands its passes by the values, and they hand back:
// the ways learned and the last one taken, the clock and the bound it
// stays below, the caps (as run_trace keeps them) and the run's counts.
struct TraceValues {
    TraceWay* ways;
    uint32_t nways, lw;
    uint64_t cyc, vlim;
    uint32_t tlim, back_max;
    uint64_t slim;
    uint64_t wpos;
    uint32_t turns, passes, spc;
    uint64_t arm_at;
    uint32_t arm_rt, arm_v, arm_o, arm_pc;
};

enum : uint8_t {
    TV_LEFT,  // the clock reached the bound or a pass would pass a cap
    TV_REDO,  // a pass along a way not learned, undone: run it the exact way
    TV_STOP,  // a pass met what the trace does not take, undone
};

// Passes of P by the values alone, along the ways learned, each moving the
// clock by its way's cycles, while the clock stays below V.vlim and the
// caps hold; a pass that goes another way or meets what the trace does not
// take is undone (registers, stores). Kept apart from run_trace so that
// its handlers keep their few registers. With table set, only hands out
// the handlers' table.
__attribute__((noinline, optimize("no-gcse"))) uint8_t trace_values(TraceProg& P, uint32_t* __restrict r,
                                                                  const uint32_t* code_gen, TraceValues& V,
                                                                  const void* const** table)
{
    static const void* const k_values[] = {TR_TABLE(v)};
    static_assert(sizeof k_values / sizeof k_values[0] == TR_COUNT);
    if (table) {
        *table = k_values;
        return TV_STOP;
    }
    uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & PSX_PHYS_MASK;
    uint32_t saved[32];
    constexpr uint32_t kUndo = 256;
    struct Undo {
        uint32_t q, old, w;
    } undo[kUndo];
    uint32_t nundo = 0;
    TraceStep* s;
    TraceStep* nx = nullptr;
    uint32_t hv = 0, v, before;
    uint64_t cyc = V.cyc, wpos = V.wpos, wpos0 = 0, sig = 0, parm_w = 0;
    uint32_t turns = V.turns, passes = V.passes, pt = 0, nb = 0, pspc = 0, lw = V.lw;
    const TraceStep* parm = nullptr;
    uint32_t parm_v = 0, parm_o = 0;
    const uint64_t vlim = V.vlim, slim = V.slim;
    const uint32_t tlim = V.tlim, back_max = V.back_max, nways = V.nways;
    TraceWay* const ways = V.ways;
    uint8_t res = TV_LEFT;
pass_start:
    if (cyc >= vlim || turns > tlim || wpos - turns > slim)
        goto done;
    wpos0 = wpos;
    std::memcpy(saved, r, sizeof saved);
    nundo = 0;
    sig = 0;
    nb = pt = 0;
    parm = nullptr;
    s = P.step;
    goto* s->hv;
    TR_OPS(v, V_CHARGE, V_NEXT)
    TR_ALL_LOADS(v, V_TIME, V_NEXT)
    TR_STORES(v, V_CHARGE, V_NEXT)
    TR_TRANSFERS(v, V_CHARGE, V_NEXT)
vt_back:
    if (pt + 1 > back_max || turns + pt + 1 > tlim || wpos + s->imm - (turns + pt + 1) > slim)
        goto undo_pass;
vt_turn:
    ++pt;
    wpos += s->imm;
    s = nx;
    goto* s->hv;
vt_end: {
    const TraceWay* w = &ways[lw];
    if (w->sig != sig || w->nb != nb) {
        uint32_t i = 0;
        while (i < nways && (ways[i].sig != sig || ways[i].nb != nb))
            ++i;
        if (i == nways) {
            res = TV_REDO;
            goto undo;
        }
        lw = i;
    }
    TraceWay& way = ways[lw];
    cyc += way.cycles;
    ++way.passes;
    pspc = way.spc;
}
    ++passes;
    turns += pt;
    if (pspc)
        V.spc = pspc;
    if (parm) {
        V.arm_at = parm_w + parm->idx + 1;
        V.arm_rt = parm->rt;
        V.arm_v = parm_v;
        V.arm_o = parm_o;
        V.arm_pc = parm->pc;
    }
    goto pass_start;
h_bad:
    __builtin_unreachable();
undo_pass:
    res = TV_STOP;
undo:
    while (nundo) {
        const Undo& u = undo[--nundo];
        std::memcpy(ram + u.q, &u.old, u.w);
    }
    std::memcpy(r, saved, sizeof saved);
    wpos = wpos0;
done:
    V.cyc = cyc;
    V.wpos = wpos;
    V.turns = turns;
    V.passes = passes;
    V.lw = lw;
    return res;
}

// Runs whole passes of P from its head on the credits c and the clock cyc
// (short of limit) while their turns stay within turn_cap and their steps
// within step_cap, with code_gen the head page's write count; a pass that
// meets what it does not take is undone. A pass that ends in the credits
// it began with charges the same from then on, from those credits along
// the same way and far enough from the next service (as LsMemo), so such
// passes after it work the values alone and move the clock once each
// (trace_values).
__attribute__((noinline, optimize("no-gcse"))) void run_trace(TraceProg& P, uint32_t* __restrict r,
                                                            psx_load_inline::Credits& c, uint64_t& cyc,
                                                            uint64_t limit, uint32_t turn_cap, uint64_t step_cap,
                                                            const uint32_t* code_gen, TraceRun& o)
{
    static const void* const k_exact[] = {TR_TABLE(e)};
    static_assert(sizeof k_exact / sizeof k_exact[0] == TR_COUNT);
    constexpr uint32_t kSteps = kTraceWords + kTraceSegs + 2;
    if (!P.linked) {
        const void* const* k_values = nullptr;
        TraceValues none{};
        trace_values(P, r, code_gen, none, &k_values);
        for (uint32_t i = 0; i < kSteps; ++i) {
            if (i >= P.nsteps && i < kTraceWords + kTraceSegs)
                continue;
            P.step[i].h = k_exact[P.step[i].kind];
            P.step[i].hv = k_values[P.step[i].kind];
        }
        P.linked = true;
    }
    for (uint32_t i = 0; i < P.nsteps; ++i)
        P.step[i].pg = ~0u;
    uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & PSX_PHYS_MASK;
    // The pass's start, to undo it: registers, credits, clock, the times
    // each segment ran, and each store's old bytes (a pass storing more is
    // undone).
    uint32_t saved[32];
    psx_load_inline::Credits c0;
    uint64_t cyc0 = 0;
    constexpr uint32_t kUndo = 256;
    struct Undo {
        uint32_t q, old, w;
    } undo[kUndo];
    uint32_t nundo = 0;
    TraceStep* s;
    TraceStep* nx = nullptr;  // where the pass goes on after the turn
    uint32_t hv = 0, v, before;
    // What the passes so far settle: the run's words before the segment,
    // the turns, the times each segment ran on the exact way, the last
    // store's pc and the last load that changed its register. And the
    // pass's own: its turns (at most kPassTurns and within the caps), the
    // branches it took (nb, each taken one a bit of sig, the last the
    // lowest), its last store (0: none) and the last load that changed its
    // register (its step, value, value before and the words before its
    // segment; step null: none).
    constexpr uint32_t kPassTurns = 256;
    uint64_t wpos0 = 0, sig = 0, parm_w = 0;
    uint32_t pspc = 0, pt = 0, nb = 0;
    uint32_t vis[kTraceSegs] = {}, vis0[kTraceSegs];
    const TraceStep* parm = nullptr;
    uint32_t parm_v = 0, parm_o = 0;
    // The charges learned: from the credits cfix, each way's cycles (a way
    // at most 64 branches), and the passes by the values (V: the caps less
    // the room a pass needs up to its first turn back, which trace_at
    // leaves, and the turns a pass may take).
    psx_load_inline::Credits cfix;
    TraceWay ways[8];
    TraceValues V{};
    V.ways = ways;
    V.tlim = turn_cap - P.nseg;
    V.back_max = kPassTurns - P.nseg;
    V.slim = step_cap - P.max_steps;
    uint64_t& wpos = V.wpos;
    uint32_t& turns = V.turns;
    // The segments run by the values' passes of the ways learned, into vis.
    auto fold = [&]() {
        for (uint32_t i = 0; i < V.nways; ++i) {
            for (uint32_t k = 0; k < P.nseg; ++k)
                vis[k] += ways[i].passes * ways[i].vis[k];
            ways[i].passes = 0;
        }
    };
    uint64_t most = 0;    // the most cycles of a way learned
    bool capped = false;  // the run ended at a cap
pass_start:
    // Room for the pass up to its first turn back, whatever its way.
    if (turns > V.tlim || wpos - turns > V.slim) {
        capped = true;
        goto out;
    }
    // Passes by the values while the clock is below V.vlim: c holds cfix,
    // ways are learned and the most of them stays far from the next
    // service (0: not so).
    if (cyc < V.vlim) {
        V.cyc = cyc;
        const uint8_t res = trace_values(P, r, code_gen, V, nullptr);
        cyc = V.cyc;
        if (res == TV_LEFT)
            goto pass_start;
        if (res == TV_STOP)
            goto out;
    }
    wpos0 = wpos;
    std::memcpy(saved, r, sizeof saved);
    nundo = 0;
    sig = 0;
    nb = pt = pspc = 0;
    parm = nullptr;
    s = P.step;
    c0 = c;
    cyc0 = cyc;
    std::memcpy(vis0, vis, sizeof vis);
    goto* s->h;
    TR_OPS(e, E_CHARGE, E_NEXT)
    TR_ALL_LOADS(e, E_TIME, E_NEXT)
    TR_STORES(e, E_CHARGE, E_NEXT)
    TR_TRANSFERS(e, E_CHARGE, E_NEXT)
    // A turn with what it settles; a turn back round a loop inside the
    // pass first makes sure the rest fits, as the pass's start does for it.
et_back:
    if (pt + 1 > V.back_max || turns + pt + 1 > V.tlim || wpos + s->imm - (turns + pt + 1) > V.slim)
        goto undo_pass;
et_turn:
    c.batch_limit = 0;  // as the quiet turn leaves it
    ++vis[s->seg];
    ++pt;
    wpos += s->imm;
    if (s->pc)
        pspc = s->pc;
    s = nx;
    goto* s->h;
et_end:
    // Learned only from a pass far from the next service all the way (its
    // batch limits the soft one): from these credits, this way's cycles.
    V.vlim = 0;
    if (!same_credits(c, c0) || cyc + c.batch + PSX_CYC_BATCH_SOFT >= limit)
        goto pass_done;
    if (nb <= 64) {
        if (!V.nways || !same_credits(c0, cfix)) {
            fold();
            cfix = c0;
            V.nways = 0;
            V.lw = 0;
            most = 0;
        }
        uint32_t i = 0;
        while (i < V.nways && (ways[i].sig != sig || ways[i].nb != nb))
            ++i;
        if (i == V.nways && V.nways < 8) {
            TraceWay& w = ways[V.nways++];
            w.sig = sig;
            w.nb = nb;
            w.cycles = cyc - cyc0;
            w.spc = pspc;
            w.passes = 0;
            for (uint32_t k = 0; k < kTraceSegs; ++k)
                w.vis[k] = (uint16_t)(vis[k] - vis0[k]);
            most = w.cycles > most ? w.cycles : most;
        }
    }
    // The ways hold from c only where c is the credits they were learned
    // from (a pass of more branches learns nothing).
    if (V.nways && same_credits(c, cfix) && limit > c.batch + most + PSX_CYC_BATCH_SOFT)
        V.vlim = limit - (c.batch + most + PSX_CYC_BATCH_SOFT);
pass_done:
    ++V.passes;
    turns += pt;
    if (pspc)
        V.spc = pspc;
    if (parm) {
        V.arm_at = parm_w + parm->idx + 1;
        V.arm_rt = parm->rt;
        V.arm_v = parm_v;
        V.arm_o = parm_o;
        V.arm_pc = parm->pc;
    }
    goto pass_start;
h_bad:
    __builtin_unreachable();
undo_pass:
    while (nundo) {
        const Undo& u = undo[--nundo];
        std::memcpy(ram + u.q, &u.old, u.w);
    }
    std::memcpy(r, saved, sizeof saved);
    wpos = wpos0;
    c = c0;
    cyc = cyc0;
    std::memcpy(vis, vis0, sizeof vis);
out:
    fold();
    o.passes = V.passes;
    o.turns = turns;
    o.words = wpos;
    o.capped = capped;
    std::memcpy(o.visits, vis, sizeof vis);
    o.store_pc = V.spc;
    o.arm_at = V.arm_at;
    o.arm_rt = V.arm_rt;
    o.arm_v = V.arm_v;
    o.arm_o = V.arm_o;
    o.arm_pc = V.arm_pc;
}
#undef TR_TABLE
#undef TR_LBL4
#undef PLAIN_LABEL_ep
#undef PLAIN_LABEL_epl
#undef PLAIN_LABEL_vp
#undef PLAIN_LABEL_vpl
#undef TR_OPS
#undef TR_OP1
#undef TR_OPL
#undef TR_OP1_e
#undef TR_OPL_e
#undef TR_OP1_v
#undef TR_OPL_v
#undef TR_ALL_LOADS
#undef AS_IS
#undef SEXT16
#undef SEXT8
#undef TR_LOADS
#undef TR_LOAD_AT
#undef TR_STORES
#undef TR_STORE_AT
#undef TR_TRANSFERS
#undef TR_BRANCH
#undef E_NEXT
#undef V_NEXT
#undef E_CHARGE
#undef V_CHARGE
#undef E_TIME
#undef V_TIME

// At a followed transfer's target t (its turn taken, the clock in L): the
// passes of the call loop whose head is t (see TraceProg) that the turns'
// checks cannot refuse, run and settled as the block path would leave them
// pass after pass. True when any pass ran (cpu->pc is t again).
__attribute__((noinline)) bool trace_at(CPUState* cpu, Locals& L, ChainLink* link, uint32_t t, uint32_t stop_addr)
{
    using namespace interp;
    const uint32_t phys = t & PSX_PHYS_MASK;
    Decoded* const table = s_pages[phys >> 12];
    Decoded& hd = table[(phys >> 2) & (kPageWords - 1)];
    const uint32_t* const gen = &g_dirty_ram_page_write_gen[(phys >> 12) & 2047];
    const uint32_t tag = *gen + 1;
    if (hd.gen != tag)
        return false;
    TraceProg& P = trace_for(&hd);
    if (P.hd != &hd || P.tag != tag || P.head != t) {
        if (!trace_build(P, &hd, t, tag)) {
            // Not asked again until the head's page is written (a part in
            // another page is taken as it was).
            hd.trace = 1;
            return false;
        }
    }
    if (!P.built)
        return false;
    // What only a call out changes: the load modes, the clock, the bus.
    if (s_ld_pend_armed || s_ld_in_delay_slot || g_ls_replay_active || g_pgxp_active || g_psx_icache_active < 0 ||
        !L.limit || !clock_plain() || !psx_load_inline::plain_modes())
        return false;
    if (P.stores && !(cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                      cpu->write_byte == psx_write_byte && !psx_bus_watched()))
        return false;
    for (uint32_t i = 0; i < P.npages; ++i)
        if (g_dirty_ram_page_write_gen[P.page_phys[i] & 2047] + 1 != P.page_tag[i]) {
            P.hd = nullptr;  // built again at the next arrival
            return false;
        }
    // Turns short of the maintenance check, steps short of the link's room
    // and the debug poll: room for a pass whatever its way.
    const PsxIrqQuietState& q0 = g_psx_irq_quiet;
    const uint32_t turn_cap = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q0.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    const uint32_t by_room = link->room > link->words ? link->room - link->words - 1 : 0;
    const uint32_t by_poll = 4095 - ((link->insns + link->words) & 4095);
    const uint32_t step_cap = by_room < by_poll ? by_room : by_poll;
    if (turn_cap < P.nseg || step_cap < P.max_steps)
        return false;
    // The segments the block path would take as the trace does: held in
    // the i-cache, their evidence recorded, clear of the stop, where their
    // turns go ones they follow and a call's target one the call paths
    // would enter as local code. A way into any other is a way out.
    const int ic = g_psx_icache_active;
    bool ready[kTraceSegs + 2] = {};
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        const uint32_t gp = g.pc & PSX_PHYS_MASK;
        bool ok = !(!(stop_addr & 3) && stop_addr >= g.pc && stop_addr < g.pc + 4 * g.len) &&
                  (ic <= 0 || icache_holds(g.pc, g.len)) &&
                  evidence_recorded(&g_dirty_ram_exec_pc_bitmap[(gp >> 7) & ~31u], (gp >> 2) & (kPageWords - 1),
                                    g.len);
        for (uint32_t u : g.to)
            ok = ok && !(u && (u == link->stop || (g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(u)) ||
                               !chain_local_free(link, u)));
        ready[i] = ok && !(g.call && (g_psx_func_override_hook || trampoline_acts_at(g.to[0]) ||
                                      !dirty_ram_word_looks_decodable(fetch_word(g.to[0]))));
    }
    if (!ready[0])
        return false;
    ready[kTraceSegs] = true;
    ready[kTraceSegs + 1] = false;
    TraceStep* const end = &P.step[kTraceWords + kTraceSegs];
    for (uint32_t i = 0; i < P.nseg; ++i) {
        const TraceSeg& g = P.seg[i];
        for (uint32_t j = 0; j < 2; ++j) {
            const uint32_t k = g.succ[j];
            P.step[g.xfer].next[j] = !ready[k] ? end + 1 : k == kTraceSegs ? end : &P.step[P.seg[k].first];
        }
    }
    // A turn's check falls before the next service: none may meet the last check's cycle.
    const uint64_t acc = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    if (q0.last_check_cycle >= L.cycles + acc && q0.last_check_cycle < L.limit + acc + 64)
        return false;
    psx_load_inline::Credits c;
    c.take(cpu);
    uint64_t cyc = L.cycles;
    TraceRun o;
    run_trace(P, cpu->gpr, c, cyc, L.limit, turn_cap, step_cap, gen, o);
    if (!o.passes) {
        if (!o.capped && ++P.misses == 8)
            hd.trace = 1;
        return false;
    }
    P.misses = 0;
    c.put(cpu);
    g_trace_passes += o.passes;
    const uint32_t pending0 = L.pending;
    L.cycles = cyc;
    L.pending += (uint32_t)o.words;
    L.counted += (uint32_t)o.words;
    link->words += (uint32_t)(o.words - o.turns);
    link->target = t;
    PsxIrqQuietState& q = g_psx_irq_quiet;
    q.path_entry += o.turns;
    (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += o.turns;
    q.fast_maintenance += o.turns;
    uint64_t n[6] = {};
    for (uint32_t i = 0; i < P.nseg; ++i)
        for (uint32_t k = 0; k < 6; ++k)
            n[k] += (uint64_t)o.visits[i] * P.seg[i].count[k];
    psx_hr_runtime_fast_loads[2] += n[0];
    g_psx_memory_width_stats.helper_access[0][0][1] += n[1];
    psx_hr_runtime_fast_loads[0] += n[2];
    g_psx_memory_width_stats.helper_access[1][0][2] += n[3];
    g_psx_memory_width_stats.helper_access[1][0][1] += n[4];
    g_psx_memory_width_stats.helper_access[1][0][0] += n[5];
    g_guest_store_count += n[3] + n[4] + n[5];
    if (o.store_pc)
        g_debug_last_store_pc = o.store_pc;
    if (o.arm_at) {
        // The last load that changed its register; a turn came after it.
        s_ld_pend_rt = o.arm_rt;
        s_ld_pend_val = o.arm_v;
        s_ld_pend_old = o.arm_o;
        s_ld_pend_seq = s_ld_step + pending0 + (uint32_t)o.arm_at;
        s_ld_pend_next = o.arm_pc + 4;
        s_ld_pend_armed = 0;
        s_ld_pend_age = 0;
    }
    g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
    cpu->pc = t;
    return true;
}

// A poll loop: one or two blocks of one page, entered at the head of the
// one holding the loop's only load (aligned form), of plain operations, a
// conditional branch or J each with a plain or multiply/divide slot, every
// register it writes settled after one pass (written only from values the
// same every pass) but for up to three induction registers (one ADDIU of
// their own, read by branches alone). Nothing of the loop stores, and a
// load of RAM (or of I_STAT or GPUSTAT while its answer is kept) reads the
// same value each pass, since nothing writes either before a service.
struct PollShape {
    const Decoded* head = nullptr;
    uint32_t tag = 0;
    uint16_t i1 = 0, n1 = 0;  // the blocks: head index and words with branch and slot
    uint16_t i2 = 0, n2 = 0;  // (n2 0: one block)
    bool want1 = false, want2 = false;  // each branch taken on the way round
    bool word_load = false;
    uint16_t load_i = 0;  // the load's index in the page
    uint8_t ind = 0;
    uint8_t ind_reg[3] = {};
    uint16_t ind_pos[3] = {};  // the step's place in the pass
    uint32_t ind_step[3] = {};
};

PollShape s_poll_shapes[64];

inline PollShape& poll_shape_for(const Decoded* head)
{
    return s_poll_shapes[((uintptr_t)head * 0x9E3779B97F4A7C15ull) >> 58];
}

// The loop entered at index i of the page whose first address is vbase (see PollShape), worked out once.
bool describe_poll(Decoded* table, uint32_t i, uint32_t tag, const uint8_t* code, uint32_t vbase, PollShape& s)
{
    auto entry = [&](uint32_t k) -> Decoded& {
        Decoded& d = table[k];
        if (d.gen != tag)
            d = decode_at(code + 4 * k, tag);
        return d;
    };
    uint32_t loads = 0;
    // A block from b: its words, branch and slot (0: not such a block).
    auto block = [&](uint32_t b, uint32_t& loads_in) -> uint32_t {
        for (uint32_t k = b; k < b + 30 && k + 1 < kPageWords; ++k) {
            const Decoded& d = entry(k);
            if (d.br) {
                const Decoded& slot = entry(k + 1);
                if (d.br > BR_J || !(plain_op(slot.op) || (slot.muldiv >= 24 && slot.muldiv <= 27)))
                    return 0;
                return k - b + 2;
            }
            if (d.load)
                ++loads_in;
            else if (!plain_op(d.op))
                return 0;
        }
        return 0;
    };
    auto exits = [&](uint32_t b, uint32_t n, uint32_t* taken, uint32_t* fall) {
        const Decoded& d = table[b + n - 2];
        const uint32_t at = vbase + 4 * (b + n - 2);
        *taken = d.br == BR_J ? (((at + 4) & 0xF0000000u) | d.imm) : at + 4 + d.imm;
        *fall = d.br == BR_J ? ~0u : at + 8;
    };
    const uint32_t head = vbase + 4 * i;
    const uint32_t n1 = block(i, loads);
    if (!n1 || loads != 1)
        return false;
    s.i1 = (uint16_t)i;
    s.n1 = (uint16_t)n1;
    s.n2 = 0;
    uint32_t t1, f1;
    exits(i, n1, &t1, &f1);
    if (t1 == head) {
        s.want1 = true;
    } else {
        bool found = false;
        for (int way = 0; way < 2 && !found; ++way) {
            const uint32_t b2 = way == 0 ? t1 : f1;
            if (b2 == ~0u || (b2 >> 12) != (vbase >> 12) || b2 == head)
                continue;
            const uint32_t bi = (b2 & 0xFFFu) >> 2;
            uint32_t more = 0;
            const uint32_t n2 = block(bi, more);
            if (!n2 || more)
                continue;
            uint32_t t2, f2;
            exits(bi, n2, &t2, &f2);
            if (t2 != head && f2 != head)
                continue;
            s.want1 = way == 0;
            s.i2 = (uint16_t)bi;
            s.n2 = (uint16_t)n2;
            s.want2 = t2 == head;
            found = true;
        }
        if (!found)
            return false;
    }
    // The registers, word by word round the loop; a load's register is
    // written after the next word read it (the load delay).
    uint32_t written = 0, read_first = 0, used = 0, stepped = 0, twice = 0, landing = 0;
    uint32_t branch_reads[2] = {};
    const Decoded* load_word = nullptr;
    const uint32_t total = s.n1 + s.n2;
    auto word_at = [&](uint32_t p) -> const Decoded& { return p < s.n1 ? table[s.i1 + p] : table[s.i2 + p - s.n1]; };
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = word_at(p);
        uint32_t reads, rd = 0;
        if (d.load) {
            reads = 1u << d.rs;
            load_word = &d;
        } else if (d.muldiv) {
            reads = (1u << d.rs) | (1u << d.rt);
        } else {
            reads = reads_of(d);
            rd = d.br || d.op == OP_NOP ? 0 : 1u << d.rd;
        }
        reads &= ~1u;
        const bool step = d.op == OP_ADDIU && d.rs == d.rd && rd;
        read_first |= reads & ~written;
        if (d.br)
            branch_reads[p >= s.n1] = reads;
        else if (!step)
            used |= reads;
        twice |= written & landing;
        written |= landing;
        landing = d.load ? 1u << d.rt : 0;
        twice |= written & rd;
        written |= rd;
        if (step)
            stepped |= rd;
    }
    const uint32_t ind = stepped & ~twice & ~used;
    if (((written & ~ind) & read_first) || __builtin_popcount(ind) > 3 || landing)
        return false;
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t m = branch_reads[b] & ind;
        if (__builtin_popcount(m) > 1)
            return false;
    }
    s.ind = 0;
    for (uint32_t p = 0; p < total; ++p) {
        const Decoded& d = word_at(p);
        if (d.br || d.load || d.muldiv || d.op == OP_NOP || !((ind >> d.rd) & 1))
            continue;
        s.ind_reg[s.ind] = d.rd;
        s.ind_pos[s.ind] = (uint16_t)p;
        s.ind_step[s.ind] = d.imm;
        ++s.ind;
    }
    s.word_load = load_word->load == 35;
    s.load_i = (uint16_t)(load_word - table);
    s.head = &table[i];
    s.tag = tag;
    return true;
}

// How many passes from now on (the first being the next) the branch at
// place pb of the pass goes round the loop (taken when want), at most cap.
uint64_t poll_branch_passes(const PollShape& s, const Decoded& b, uint32_t pb, bool want, const uint32_t* r,
                            uint64_t cap)
{
    if (b.br == BR_J)
        return cap;
    const bool two = b.br == BR_BEQ || b.br == BR_BNE;
    uint32_t m = 0;
    while (m < s.ind && s.ind_reg[m] != b.rs && !(two && s.ind_reg[m] == b.rt))
        ++m;
    if (m == s.ind || (two && b.rs == b.rt))
        return cap;  // the same outcome every pass
    const uint32_t c = s.ind_step[m], reg = s.ind_reg[m], pre = s.ind_pos[m] < pb;
    // Pass j (from 1) sees x + (j - 1) * c.
    const uint32_t x = r[reg] + pre * c;
    if (two) {
        const uint32_t w = r[reg == b.rs ? b.rt : b.rs];
        const bool round_when_equal = (b.br == BR_BEQ) == want;
        if (round_when_equal)
            return x == w ? (c == 0 ? cap : 1) : 0;
        if (c == 0)
            return x != w ? cap : 0;
        const uint32_t gap = w - x;
        const int tz = __builtin_ctz(c);
        if (gap & ((1u << tz) - 1))
            return cap;
        const uint64_t period = 1ull << (32 - tz);
        const uint64_t t = (uint64_t)((gap >> tz) * odd_inverse(c >> tz)) & (period - 1);
        return t < cap ? t : cap;
    }
    int64_t lo = b.br == BR_BGTZ ? 1 : b.br == BR_BGEZ ? 0 : INT32_MIN;
    int64_t hi = b.br == BR_BLTZ ? -1 : b.br == BR_BLEZ ? 0 : INT32_MAX;
    if (!want) {
        // The other side of the test: one interval too.
        if (lo == INT32_MIN) {
            lo = hi + 1;
            hi = INT32_MAX;
        } else {
            hi = lo - 1;
            lo = INT32_MIN;
        }
    }
    const int64_t v = (int32_t)x, cs = (int32_t)c;
    if (v < lo || v > hi)
        return 0;
    if (cs == 0)
        return cap;
    const uint64_t passes = (uint64_t)((cs > 0 ? (hi - v) / cs : (v - lo) / -cs) + 1);
    return passes < cap ? passes : cap;
}

// What a pass of a poll loop moves by the same step each time (kAffine
// values), and what it leaves as it found (the rest), at its head.
enum : uint32_t { A_CYCLES, A_PENDING, A_COUNTED, A_CLOCK, A_LD_STEP, A_INSNS, A_LD_SEQ, A_ENTRY, A_SR, A_NONE,
                  A_MAINT, A_PUMP, A_WORDS, A_MULDIV, A_LIMIT, A_SERVICE, A_KEPT, A_MMIO, A_REQ_MMIO, A_SHADOW,
                  A_SERVICES, A_REQ_OTHER, A_REQ_HOLD, A_REQ_OBS, A_BLOCKS, A_FAST0, A_FAST1, A_FAST2, A_INTERP, A_WIDTH };
struct PollSnap {
    uint64_t a[A_WIDTH + 12];
    uint32_t gpr[32];
    uint64_t eq[16];
    uint8_t ra[33];
};

void poll_snap(PollSnap& p, const CPUState* cpu, const Locals& L, const ChainLink* link, uint32_t gen)
{
    using namespace interp;
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    uint64_t* a = p.a;
    a[A_CYCLES] = L.cycles;
    a[A_PENDING] = L.pending;
    a[A_COUNTED] = L.counted;
    a[A_CLOCK] = psx_cycle_count;
    a[A_LD_STEP] = s_ld_step;
    a[A_INSNS] = g_dirty_ram_insns_run;
    a[A_LD_SEQ] = s_ld_pend_seq;
    a[A_ENTRY] = q.path_entry;
    a[A_SR] = q.path_fast_sr;
    a[A_NONE] = q.path_fast_none;
    a[A_MAINT] = q.fast_maintenance;
    a[A_PUMP] = g_last_pump_insns;
    a[A_WORDS] = link->words;
    a[A_MULDIV] = cpu->muldiv_ts_done;
    a[A_LIMIT] = L.limit;
    a[A_SERVICE] = psx_next_service_cycle;
    a[A_KEPT] = g_psx_io_loads_kept;
    a[A_MMIO] = g_mmio_access_count;
    a[A_REQ_MMIO] = psx_hr_service_requests[PSX_HR_REQUEST_MMIO];
    a[A_SHADOW] = g_shadow_mmio_hits;
    a[A_SERVICES] = psx_device_service_calls;
    a[A_REQ_OTHER] = psx_hr_service_requests[PSX_HR_REQUEST_OTHER];
    a[A_REQ_HOLD] = psx_hr_service_requests[PSX_HR_REQUEST_GPU_HOLD];
    a[A_REQ_OBS] = psx_hr_service_requests[PSX_HR_REQUEST_OBSERVATION];
    a[A_BLOCKS] = g_dirty_ram_blocks_run;
    a[A_FAST0] = psx_hr_runtime_fast_loads[0];
    a[A_FAST1] = psx_hr_runtime_fast_loads[1];
    a[A_FAST2] = psx_hr_runtime_fast_loads[2];
    psx_execution_counts(nullptr, &a[A_INTERP], nullptr);  // what a commit in the pass added
    std::memcpy(&a[A_WIDTH], g_psx_memory_width_stats.helper_access[0], 12 * sizeof(uint64_t));
    std::memcpy(p.gpr, cpu->gpr, sizeof p.gpr);
    std::memcpy(p.ra, cpu->read_absorb, sizeof p.ra);
    uint64_t* e = p.eq;
    e[0] = cpu->read_absorb_which | (uint64_t)cpu->read_fudge << 8 | (uint64_t)cpu->ld_which_t << 16 |
           (uint64_t)cpu->ld_absorb << 32;
    e[1] = cpu->hi | (uint64_t)cpu->lo << 32;
    e[2] = (uint32_t)s_ld_pend_armed | (uint64_t)s_ld_pend_age << 32;
    e[3] = s_ld_pend_rt | (uint64_t)s_ld_pend_val << 32;
    e[4] = s_ld_pend_old | (uint64_t)s_ld_pend_next << 32;
    e[5] = (uint32_t)s_ld_in_delay_slot | (uint64_t)g_psx_cyc_batch << 32;
    e[6] = g_psx_cyc_batch_limit | (uint64_t)link->target << 32;
    e[7] = q.last_check_cycle;
    e[8] = q.last_check_pc | (uint64_t)(uint32_t)link->quiet << 32;
    e[9] = (uint64_t)link->rest | (uint64_t)link->live << 1 | (uint64_t)gen << 32;
    e[10] = i_stat | (uint64_t)i_mask << 32;
    e[11] = cpu->cop0[PSX_COP0_SR] | (uint64_t)cpu->cop0[PSX_COP0_CAUSE] << 32;
    e[12] = g_psx_icache_epoch;
    e[13] = g_psx_cycle_fast_limit;
    e[14] = (uint64_t)(uint32_t)g_psx_icache_active | (uint64_t)g_dirty_ram_code_gen << 32;
    e[15] = (uint64_t)(uintptr_t)psx_bios_active;
}

// The poll loop being watched: its head, the run it is watched in, the
// last pass's state at the head and the step between the two before.
struct PollWatch {
    const Decoded* head = nullptr;
    uint32_t tag = 0, run = 0;
    int stage = 0;  // 0: arrived once, 1: a state kept, 2: and a step
    PollSnap last;
    uint64_t step[A_WIDTH + 12];
    // Watches in a row that took nothing at miss_head (as of miss_tag), and
    // the visits left to pass by before it is watched again: a loop whose
    // passes never repeat (a poll the devices answer afresh each time) pays
    // the snapshots only now and then.
    const Decoded* miss_head = nullptr;
    uint32_t miss_tag = 0, misses = 0, skip = 0, backoff = 0;
};

PollWatch s_poll_watch;
uint32_t s_poll_run;  // run_blocks calls with a link, for PollWatch::run

// At a followed transfer onto the head of a poll loop (table[i], current,
// of the page at vbase): once two passes in a row moved the state by the
// same step, the passes that would repeat it are taken at once, each as
// the exact step would run it. True when some were.
bool poll_ff_watch(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i, uint32_t tag,
                   const uint8_t* code, const uint32_t* evidence, uint32_t stop_addr, uint32_t vbase, uint32_t gen);

__attribute__((noinline)) bool poll_ff(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i,
                                       uint32_t tag, const uint8_t* code, const uint32_t* evidence,
                                       uint32_t stop_addr, uint32_t vbase, uint32_t gen)
{
    PollWatch& w = s_poll_watch;
    const Decoded* const h = &table[i];
    if (w.miss_head != h || w.miss_tag != tag) {
        w.miss_head = h;
        w.miss_tag = tag;
        w.misses = w.skip = w.backoff = 0;
    } else if (w.skip) {
        --w.skip;
        w.head = nullptr;  // watched afresh afterwards
        return false;
    }
    if (poll_ff_watch(cpu, L, link, table, i, tag, code, evidence, stop_addr, vbase, gen)) {
        w.misses = w.backoff = 0;
        return true;
    }
    if (++w.misses >= 32) {
        w.misses = 0;
        w.skip = 64u << w.backoff;
        w.backoff += w.backoff < 4;
    }
    return false;
}

// poll_ff's watch and jump.
bool poll_ff_watch(CPUState* cpu, Locals& L, ChainLink* link, Decoded* table, uint32_t i, uint32_t tag,
                   const uint8_t* code, const uint32_t* evidence, uint32_t stop_addr, uint32_t vbase, uint32_t gen)
{
    Decoded& h = table[i];
    PollShape& s = poll_shape_for(&h);
    if (s.head != &h || s.tag != tag) {
        PollShape found;
        if (!describe_poll(table, i, tag, code, vbase, found)) {
            h.poll = 1;
            return false;
        }
        s = found;
        h.poll = 2;
    }
    PollWatch& w = s_poll_watch;
    if (w.head != &h || w.tag != tag || w.run != s_poll_run) {
        // The state is kept from the second arrival on: a loop left after
        // its first pass (a poll the device answers at once) takes none.
        w.head = &h;
        w.tag = tag;
        w.run = s_poll_run;
        w.stage = 0;
        return false;
    }
    if (!w.stage) {
        w.stage = 1;
        poll_snap(w.last, cpu, L, link, gen);
        return false;
    }
    PollSnap now;
    poll_snap(now, cpu, L, link, gen);
    uint64_t step[A_WIDTH + 12];
    for (uint32_t k = 0; k < A_WIDTH + 12; ++k)
        step[k] = now.a[k] - w.last.a[k];
    uint32_t ind_mask = 0;
    for (uint32_t m = 0; m < s.ind; ++m)
        ind_mask |= 1u << s.ind_reg[m];
    bool same = std::memcmp(now.eq, w.last.eq, sizeof now.eq) == 0 &&
                std::memcmp(now.ra, w.last.ra, sizeof now.ra) == 0;
    for (uint32_t k = 0; k < 32 && same; ++k)
        if (!((ind_mask >> k) & 1) && now.gpr[k] != w.last.gpr[k])
            same = false;
    for (uint32_t m = 0; m < s.ind && same; ++m)
        same = now.gpr[s.ind_reg[m]] - w.last.gpr[s.ind_reg[m]] == s.ind_step[m];
    const bool repeats = same && w.stage == 2 && std::memcmp(step, w.step, sizeof step) == 0;
    w.last = now;
    std::memcpy(w.step, step, sizeof step);
    w.stage = same ? 2 : 1;
    if (!repeats)
        return false;
    // A pass moves nothing of the devices but a kept poll of I_STAT or
    // GPUSTAT, and asks no service.
    const uint64_t D = step[A_CYCLES];
    const bool kept = step[A_KEPT] == 1;  // a kept poll of I_STAT or GPUSTAT
    if (!D || step[A_SERVICES] || step[A_REQ_OTHER] || step[A_REQ_HOLD] || step[A_REQ_OBS] || step[A_BLOCKS] ||
        step[A_CLOCK] != D ||
        (kept ? !s.word_load || step[A_MMIO] != 1 || step[A_REQ_MMIO] != 1 || step[A_SHADOW] > 1
              : step[A_KEPT] || step[A_MMIO] || step[A_REQ_MMIO] || step[A_SHADOW] || step[A_LIMIT] || step[A_SERVICE]))
        return false;
    // The load reads RAM, the scratchpad or the ROM, or I_STAT or GPUSTAT
    // for a kept poll (its base register is settled, so the address is the
    // pass's): anything else may count what a pass here does not track.
    const Decoded& ld = table[s.load_i];
    const uint32_t addr = cpu->gpr[ld.rs] + ld.imm, phys = addr & PSX_PHYS_MASK;
    const uint32_t width = ld.load == 35 ? 4 : ld.load == 33 || ld.load == 37 ? 2 : 1;
    if ((addr & (width - 1)) || addr >= 0xC0000000u ||
        (kept ? phys != 0x1F801070u && phys != 0x1F801814u
              : !(phys < PSX_RAM_REGION || phys - PSX_SCRATCH_BASE < PSX_SCRATCH_SIZE ||
                  phys - PSX_BIOS_BASE < PSX_BIOS_SIZE)))
        return false;
    const PsxIrqQuietState& q = g_psx_irq_quiet;
    const uint32_t dw = (uint32_t)step[A_WORDS], dfm = (uint32_t)step[A_MAINT];
    if (!dw || !dfm || g_psx_cyc_batch || g_psx_cyc_local_acc || !L.limit)
        return false;
    // The loop's words held and recorded, clear of either stop.
    const uint32_t head = vbase + 4 * i, h2 = vbase + 4 * s.i2;
    auto clear_of = [&](uint32_t b, uint32_t n) {
        const uint32_t bi = (b >> 2) & (kPageWords - 1);
        return !(stop_addr >= b && stop_addr < b + 4 * n) && !(link->stop >= b && link->stop < b + 4 * n) &&
               (g_psx_icache_active <= 0 || icache_holds(b, n)) && (!evidence || evidence_recorded(evidence, bi, n));
    };
    if (!clear_of(head, s.n1) || (s.n2 && !clear_of(h2, s.n2)))
        return false;
    // The passes k taken at once, and one more run after them, stay short
    // of whatever a pass would meet: the next service, the interrupt
    // check's maintenance, the dispatcher's debug poll and guard, and the
    // pass whose branch leaves the loop.
    uint64_t k = 1u << 30;
    if (!kept)
        k = L.cycles + D < L.limit ? (L.limit - L.cycles - 1) / D - 1 : 0;
    const uint32_t to_maint = PSX_IRQ_MAINTENANCE_PERIOD - 1 - q.fast_maintenance % PSX_IRQ_MAINTENANCE_PERIOD;
    const uint32_t count = link->insns + link->words;
    const uint32_t to_poll = 4095 - (count & 4095);
    const uint32_t to_room = link->room - link->words;
    const uint64_t caps[3] = {to_maint / dfm, to_poll / dw, to_room / dw};
    for (uint64_t c : caps)
        k = c < k ? c : k;
    k = k > 1 ? k - 1 : 0;
    if (k)
        k = poll_branch_passes(s, table[s.i1 + s.n1 - 2], s.n1 - 2u, s.want1, cpu->gpr, k);
    if (k && s.n2)
        k = poll_branch_passes(s, table[s.i2 + s.n2 - 2], s.n1 + s.n2 - 2u, s.want2, cpu->gpr, k);
    // No transfer's check meets the last full check's cycle.
    if (q.last_check_cycle >= L.cycles && q.last_check_cycle - L.cycles <= (k + 2) * D)
        k = 0;
    if (k < 2)
        return false;
    if (kept && (k = psx_io_polls_kept(phys, (uint32_t)k, psx_cycle_count + D, (uint32_t)D)) == 0)
        return false;
    // Taken: each moving value by k steps (the clock's own plan and
    // counters by the clock, for polls).
    PollSnap& p = now;
    for (uint32_t a = 0; a < A_WIDTH + 12; ++a)
        p.a[a] += k * step[a];
    L.cycles = p.a[A_CYCLES];
    L.pending = (uint32_t)p.a[A_PENDING];
    L.counted = (uint32_t)p.a[A_COUNTED];
    psx_cycle_count = p.a[A_CLOCK];
    interp::s_ld_step = (uint32_t)p.a[A_LD_STEP];
    g_dirty_ram_insns_run = p.a[A_INSNS];
    interp::s_ld_pend_seq = (uint32_t)p.a[A_LD_SEQ];
    PsxIrqQuietState& qm = g_psx_irq_quiet;
    qm.path_entry = p.a[A_ENTRY];
    qm.path_fast_sr = p.a[A_SR];
    qm.path_fast_none = p.a[A_NONE];
    qm.fast_maintenance = (uint32_t)p.a[A_MAINT];
    g_last_pump_insns = p.a[A_PUMP];
    link->words = (uint32_t)p.a[A_WORDS];
    cpu->muldiv_ts_done = p.a[A_MULDIV];
    psx_hr_runtime_fast_loads[0] = p.a[A_FAST0];
    psx_hr_runtime_fast_loads[1] = p.a[A_FAST1];
    psx_hr_runtime_fast_loads[2] = p.a[A_FAST2];
    if (const uint64_t n = k * step[A_INTERP])
        psx_interpreted_instruction_checks((uint32_t)n);
    if (kept) {
        // The clock's counters went by psx_io_polls_kept.
        const uint64_t io = g_psx_memory_width_stats.helper_access[0][2][2];
        std::memcpy(g_psx_memory_width_stats.helper_access[0], &p.a[A_WIDTH], 12 * sizeof(uint64_t));
        g_psx_memory_width_stats.helper_access[0][2][2] = io;
        L.limit = g_psx_cycle_fast_limit ? 0 : psx_next_service_cycle;
    } else {
        std::memcpy(g_psx_memory_width_stats.helper_access[0], &p.a[A_WIDTH], 12 * sizeof(uint64_t));
    }
    for (uint32_t m = 0; m < s.ind; ++m)
        cpu->gpr[s.ind_reg[m]] += (uint32_t)k * s.ind_step[m];
    g_poll_passes += k;
    // The next pass starts from the state k steps on.
    poll_snap(w.last, cpu, L, link, gen);
    return true;
}

// A run from pc with exec_block's contract; with a link, it also follows
// the transfers the dispatcher's turn would follow quietly, and goes on at
// their targets (the words it ran before a target are the link's).
inline __attribute__((always_inline)) int run_blocks(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out,
                                                     uint32_t more, uint32_t stop_addr, uint32_t* extra,
                                                     ChainLink* const link)
{
    if (!more || (s_ld_in_delay_slot | g_ls_replay_active) || g_psx_icache_active < 0 ||
        ((pc & PSX_PHYS_MASK) >= PSX_RAM_REGION && !rom_runs(pc)) || (pc & 3) || g_psx_gcs_recip_q16 != 0x10000u)
        return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
    uint32_t* const r = cpu->gpr;
    // The page the run is in, and what the run reads of it.
    uint32_t page_phys = ~0u;
    Decoded* table = nullptr;
    const uint32_t* gen = nullptr;
    const uint8_t* code = nullptr;
    uint32_t* evidence = nullptr;
    uint32_t* evidence_page = nullptr;
    uint32_t evidence_page_bit = 0;
    uint32_t* evidence_word_mask = nullptr;
    // The clock and counts, kept across followed transfers (with the rest
    // of what the run carries over in the link).
    Locals L{};
    if (link) {
        ++s_poll_run;
        link->quiet = 0;
        link->free_vpage = ~0u;
        link->rest = link->live = false;
    }
    // The block's own, set at its entry below (the helpers read them
    // across the transfers the run follows).
    uint32_t end = 0, tag = 0;
    int icache = 0;
    bool rest = false;  // known at rest (false: not yet asked)
    bool armed = false;
    // Asked once until the next call out (across followed transfers too).
    int modes = -1;  // psx_load_inline::plain_modes() since the last call out (-1: not yet asked)
    int clock = -1;  // clock_plain() likewise
    int stores = -1;  // the default bus and nothing watching it (psx_bus_watched), likewise
    uint32_t store_page = ~0u;  // with stores: the last RAM page stored to that nothing watches
    bool go_on = true;
    uint32_t at = pc;
    // Words below clean_end were found in the i-cache with their evidence
    // set, all at once; that holds until a call out or a store into this
    // page. want_clean: the next word may look for such a stretch.
    uint32_t clean_end = 0;
    bool want_clean = true;
    // The word the dispatcher counts when the run returns: the first, or
    // the last one the exact step ran (the dispatcher counts each word it
    // runs after it ran, the fast path each further word of a run before).
    uint32_t uncounted = pc;
    // After a call out: the locals again, and whether the run may go on.
    auto reload = [&]() __attribute__((always_inline)) {
        if (link)
            link->quiet = 0;
        L.load();
        tag = *gen + 1;
        icache = g_psx_icache_active;
        armed = s_ld_pend_armed != 0;
        modes = clock = stores = -1;
        clean_end = 0;
        want_clean = true;
        // A run fetches only through the i-cache's tags (see record_and_fetch).
        return !g_ls_replay_active && icache >= 0;
    };
    auto plain = [&]() __attribute__((always_inline)) {
        if (clock < 0)
            clock = clock_plain();
        return clock != 0;
    };
    // Whether t's page is local code free of entries (the trampoline may
    // still act at t itself).
    auto local_free = [&](uint32_t t) __attribute__((always_inline)) {
        if (link && (t >> 12) == link->free_vpage && link->free_backend == psx_bios_active)
            return true;
        if (!local_free_page(t))
            return false;
        if (link && local_free_whole_page(t)) {
            link->free_vpage = t >> 12;
            link->free_backend = psx_bios_active;
        }
        return true;
    };
    // Whether a JAL or JALR at rest may run as a jump: no override, and a
    // callee the call paths would enter as local code.
    auto call_is_jump = [&](const Decoded& e, uint32_t t) __attribute__((always_inline)) {
        if (e.br == BR_JALR && e.rd != 31)
            return true;  // no call, a jump that links
        return !g_psx_func_override_hook && local_free(t) && !trampoline_acts_at(t) &&
               (e.br == BR_JALR || dirty_ram_word_looks_decodable(fetch_word(t)));
    };
    // Whether t may be a call loop's head (see trace_at): RAM code, cached,
    // not known to be none.
    auto trace_head = [&](uint32_t t) __attribute__((always_inline)) {
        const uint32_t p = t & PSX_PHYS_MASK;
        if (t >= 0xA0000000u || p >= g_psx_ram_size)
            return false;
        const Decoded* const tb = (p >> 12) == page_phys ? table : s_pages[p >> 12];
        return tb && tb[(p >> 2) & (kPageWords - 1)].trace != 1;
    };
    // After a transfer whose slot ran (the clock in L when live, else
    // committed), `steps` the dispatcher's count of this run (a branch and
    // its slot are one): where the dispatcher's turn would be quiet, that
    // turn here (the branch counted, the interrupt check's quiet outcome,
    // its record, the debug poll on its count), and pc set for the run at
    // the target.
    auto follow = [&](uint32_t steps, bool clock_live) __attribute__((always_inline)) {
        if (!link)
            return false;
        const uint32_t t = cpu->pc, w = link->words + steps;
        if (t == 0 || t == link->stop || (t & 3) || w >= link->room)
            return false;
        bool idle_turn = false;
        if (!link->quiet) {
            // What the run's entry and the dispatcher's turn test that only
            // a call out changes.
            if (g_psx_icache_active < 0 || g_psx_gcs_recip_q16 != 0x10000u || g_fntrace_pending_entry_phys ||
                !transfer_plain(s_ld_pend_armed, s_ld_in_delay_slot, g_ls_replay_active))
                return false;
            link->quiet = psx_irq_quiet_kind(cpu);
            // With the idle skip on, a turn whose idle note only restarts
            // its watch is quiet too, one turn at a time.
            if (!link->quiet && g_idle_skip_enabled <= 0)
                return false;
            idle_turn = !link->quiet;
        }
        if ((g_psx_bios_hle_hook && !psx_bios_hle_dispatch_quiet(t)) || !local_free(t))
            return false;
        const uint64_t check_now = psx_irq_check_now(clock_live ? L.cycles : psx_cycle_count);
        if (!psx_irq_checked_at(check_now, t) &&
            !(idle_turn ? psx_irq_quiet_idle_restart(cpu, check_now, t) : psx_irq_quiet_count(link->quiet)))
            return false;
        ++L.counted;
        g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
        link->words = w;
        link->target = t;
        if (!clock_live) {
            L.load();  // the clock moved on outside the locals
            modes = clock = stores = -1;
        }
        link->live = true;
        link->rest = rest;
        if (((link->insns + w) & 4095) == 0) {
            L.commit();
            debug_server_poll();
            modes = clock = stores = -1;
            link->rest = link->live = false;
            link->quiet = 0;
        }
        // A call loop's head (reached backwards, as a loop's head is): its passes at once.
        if (t <= pc && link->live && link->quiet && trace_head(t) && trace_at(cpu, L, link, t, stop_addr)) {
            rest = false;
            link->rest = false;
        }
        pc = t;
        more = link->room - link->words;
        if ((t & PSX_PHYS_MASK) >> 12 == page_phys) {
            const uint8_t* p = code + (t & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        } else {
            insn = fetch_word(t);
        }
        *extra = 0;  // a transfer through the fast path sets none
        return true;
    };
    // Whether the words from at to the first transfer and its slot are all
    // in the i-cache with their evidence set; if so, clean_end past them.
    auto clean_from_here = [&]() __attribute__((always_inline)) {
        const uint32_t bi = (at >> 2) & (kPageWords - 1);
        Decoded& h = table[bi];
        const uint32_t n = h.span ? h.span : find_span(table, bi, tag, code);
        if (n < 2)
            return false;
        // The same words and epoch as a block entered here (see block_at).
        if (icache > 0 && !icache_holds_cached(h, at, n, g_psx_icache_epoch))
            return false;
        // Only when nothing is left to record: word by word, the record
        // may meet a call out in between.
        if (evidence && !evidence_recorded(evidence, bi, n))
            return false;
        clean_end = at + 4 * n;
        return true;
    };
    // The word's executed-code evidence, then its fetch through the i-cache
    // (a fill charges through the clock, so the locals go out first).
    auto record_and_fetch = [&]() __attribute__((always_inline)) {
        if (at < clean_end)
            return;
        if (want_clean) {
            want_clean = false;
            if (clean_from_here())
                return;
        }
        if (evidence) {
            uint32_t& w = evidence[(at >> 7) & 31];
            const uint32_t bit = 1u << ((at >> 2) & 31);
            if (!(w & bit)) {
                w |= bit;
                *evidence_page |= evidence_page_bit;
                *evidence_word_mask |= 1u << ((at >> 7) & 31);
            }
        }
        if (icache > 0 && g_psx_icache_tv[(at & 0xFFCu) >> 2] != at) {
            L.commit();
            psx_icache_fetch_miss(cpu, at);
            go_on = reload();
        }
    };
    // The block at head (this page, gen current) when its descriptor
    // vouches for running it at once: its branch reached within `room`
    // words and short of stop_addr, its words charged short of the next
    // service, a JR's target aligned, all its words in the i-cache (ic and
    // epoch: the i-cache's state and epoch), their evidence recorded. Null
    // otherwise, with nothing done.
    auto block_at = [&](uint32_t head, uint32_t room, uint32_t tag_now, int ic,
                        uint64_t epoch) __attribute__((always_inline)) -> Decoded* {
        const uint32_t bi = (head >> 2) & (kPageWords - 1);
        Decoded& bh = table[bi];
        if (bh.gen != tag_now || !(plain_op(bh.op) || bh.br))
            return nullptr;
        if (!bh.blk)
            describe_block(table, bi, tag_now, code);
        const uint32_t bl = bh.blk;
        if (bl < 2)
            return nullptr;
        const uint32_t bn = bl - 2;
        // A block that links is the chain's or the word path's (which asks
        // whether a call reduces to a jump).
        if (bh.call)
            return nullptr;
        if (bn > room || (!(stop_addr & 3) && stop_addr > head && stop_addr <= head + 4 * bn) ||
            L.cycles + bl >= L.limit)
            return nullptr;
        const Decoded& bb = table[bi + bn];
        if (bb.br == BR_JR && (r[bb.rs] & 3))
            return nullptr;
        if (ic > 0 && !icache_holds_cached(bh, head, bl, epoch))
            return nullptr;
        // Set bits stay set until a clear, so the check is the record.
        if (evidence && !evidence_recorded(evidence, bi, bl))
            record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, head, bl);
        return &bh;
    };
    // Whether run_ls may run: the load modes and the clock plain, a
    // service planned, no precision tracking (asked once until a call out).
    auto ls_ready = [&]() __attribute__((always_inline)) {
        if (modes < 0)
            modes = psx_load_inline::plain_modes();
        return modes && L.limit && !g_pgxp_active && plain();
    };
    // Up to n words of plain operations, loads and stores from `at` (no
    // load in flight, the words held in the i-cache, ls_ready): each
    // charged, counted, given the load delay and its evidence as the
    // word-by-word path below would, without its per-word choices. A word
    // that would call out or raise (a load outside RAM, the scratchpad and
    // the ROM, a charge that reaches the next service, a store the bus or
    // its page watches, a store over a word held decoded in the running
    // page, a misaligned address) is left to that path, with everything as
    // it would be before the word. Returns the words run.
    // Whether the stretch of n words from `at` (its head) may loop inside
    // run_ls_words (see LsLoop): it ends at a branch back onto its head with
    // a plain slot, inside the run, and what the transfer path, follow,
    // next_block and the main loop would ask at each pass has the same
    // answer at every pass but for the counts, the clock and the branch,
    // which run_ls_words asks itself. lb is filled when so.
    auto ls_loop = [&](uint32_t n, LsLoop& lb) __attribute__((always_inline)) -> bool {
        const uint32_t head = at;
        if (!link || (!link->quiet && g_idle_skip_enabled <= 0) || s_ld_in_delay_slot || g_psx_bios_hle_hook)
            return false;
        const Decoded& hm = table[(head >> 2) & (kPageWords - 1)];
        if (hm.ls_loop == 1 && hm.ls_loop_n == n)
            return false;  // the page's words say no
        return ls_loop_fill(table, tag, code, link, head, n, end, stop_addr, pc, icache, L.cycles, L.limit, lb,
                            link->quiet ? nullptr : cpu);
    };
    // Whether the n words from at may run in run_ls though clean_end does
    // not cover them: held in the i-cache, with evidence still to record
    // (*record: run_ls_words records what it runs).
    auto ls_held = [&](uint32_t n, bool* record) __attribute__((always_inline)) -> bool {
        if (!want_clean)
            return false;
        want_clean = false;
        if (clean_from_here() && at + 4 * n <= clean_end)
            return true;
        if (!evidence || (icache > 0 && !icache_holds(at, n)))
            return false;
        *record = true;
        return true;
    };
    // Whether run_ls ran any word (it may have looped back onto its head
    // and stopped there, its words then counting from the head).
    auto run_ls = [&](uint32_t n, bool record) __attribute__((always_inline)) -> bool {
        if (stores < 0) {
            stores = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                     cpu->write_byte == psx_write_byte && !psx_bus_watched();
            store_page = ~0u;
        }
        Decoded& h = table[(at >> 2) & (kPageWords - 1)];
        bool by_address = false;
        LsLoop lb;
        const bool may_loop = ls_loop(n, lb);
        const uint32_t ran = run_ls_words(cpu, &h, n, at, L.cycles, L.limit, s_ld_step + L.pending, gen,
                                          (stores != 0 ? LS_STORES : 0u) | (record ? LS_RECORD : 0u), store_page,
                                          &by_address, may_loop ? &lb : nullptr);
        const uint32_t k = ran & ~LS_OWN_STORE;
        // Left at its first word for where that word goes (an I/O port, a
        // watched page, code): a stretch is not tried from here again
        // until the page is written, as that rarely changes.
        if (!k && by_address)
            h.lsrun = 1;
        else if (k && page_phys >= kRegionPages)
            ls_retry_for(&h).gap = 0;  // ran: a later mark starts over
        const bool looped = may_loop && lb.passes;
        if (looped) {
            // What the passes before the last left, as the transfer path,
            // follow and next_block leave them: the first stretch, then for
            // each turn the branch and its slot, the turn and the stretch again.
            const uint32_t P = lb.passes, head = at;
            L.pending += n + 2 * P + (P - 1) * n;
            L.counted += (at == uncounted ? n - 1 : n) + 3 * P + (P - 1) * (n - 1);
            PsxIrqQuietState& q = g_psx_irq_quiet;
            q.path_entry += P;
            (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += P;
            q.fast_maintenance += P;
            if (lb.idle) {
                // The last turn's check and idle note (each one's record replaced the one before).
                const uint64_t now = lb.idle_at + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
                q.last_check_pc = head;
                q.last_check_cycle = now;
                psx_idle_note_restart_at(head, now, lb.idle_stores);
            }
            g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
            link->words = lb.w;
            link->target = head;
            link->rest = link->live = false;
            cpu->pc = head;
            pc = head;
            more = link->room - lb.w;
            const uint8_t* p = code + (head & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
            *extra = 0;
            const uint32_t page_end = (pc | 0xFFFu) + 1;
            end = (uint64_t)pc + 4ull * ((uint64_t)more + 1) < page_end ? pc + 4 * (more + 1) : page_end;
            if (!(stop_addr & 3) && stop_addr > pc && stop_addr < end)
                end = stop_addr;
            L.commit();
            icache = g_psx_icache_active;
            rest = false;
            go_on = true;
            uncounted = head;
            clean_end = head + 4 * (n + 2);
            want_clean = false;
            L.pending += k;
            L.counted += k ? k - 1 : 0;
        } else {
            L.pending += k;
            L.counted += k && at == uncounted ? k - 1 : k;
        }
        if (ran & LS_OWN_STORE) {
            // This page's evidence was cleared: the words after the run record again.
            clean_end = 0;
            want_clean = true;
        }
        at += 4 * k;
        return k || looped;
    };
    // At a followed transfer's target: a poll loop's head may take passes at once (poll_ff).
    auto poll_arrival = [&]() __attribute__((always_inline)) {
        // (Not on an idle-skip turn: the passes would each owe the idle note.)
        if (((pc & PSX_PHYS_MASK) >> 12) != page_phys || !link->live || (!link->quiet && g_idle_skip_enabled > 0))
            return;
        const uint32_t i = (pc >> 2) & (kPageWords - 1);
        const Decoded& ph = table[i];
        if (__builtin_expect(ph.poll == 1, 1) || ph.gen != *gen + 1 || s_ld_in_delay_slot)
            return;
        if (poll_ff(cpu, L, link, table, i, *gen + 1, code, evidence, stop_addr, pc & ~0xFFFu, *gen))
            more = link->room - link->words;
    };
next_block:
    poll_arrival();
    // A followed transfer into a block of plain operations ending at a
    // plain-slotted branch in the same page, with the clock live and at
    // rest: the block's descriptor answers what the entry below works out,
    // and its words run and count at once. Anything else (and any word the
    // descriptor cannot vouch for) goes the long way, with nothing done.
    while (link && link->live && link->rest && ((pc & PSX_PHYS_MASK) >> 12) == page_phys) {
        const uint32_t i = (pc >> 2) & (kPageWords - 1);
        const uint32_t t0 = *gen + 1;
        // No load in flight or slot open, and the i-cache's state: all as
        // they stay until a call out.
        const int ic = g_psx_icache_active;
        const uint64_t epoch = g_psx_icache_epoch;
        if (s_ld_pend_armed || s_ld_in_delay_slot || ic < 0)
            break;
        Decoded* const hp = block_at(pc, more, t0, ic, epoch);
        if (!hp)
            break;
        Decoded& h = *hp;
        const uint32_t len = h.blk, n = len - 2, br_at = pc + 4 * n;
        const Decoded& b = table[i + n];
        if (n)
            run_plain(&h, n, r);
        uint32_t target;
        const bool taken = branch_taken(b, r, br_at, &target);
        // As the stretch, the branch and its slot would count one by one.
        L.pending += len;
        L.counted += len - 1;
        L.cycles += len;
        const Decoded& slot = table[i + n + 1];
        run_op(slot, r);
        cpu->pc = taken ? target : br_at + 8;
        rest = true;
        if (!follow(n + 1, true)) {
            L.commit();
            *extra = n;
            *next_out = br_at + 4;
            return 1;
        }
        poll_arrival();
        if (!link->live || !link->quiet || ((pc & PSX_PHYS_MASK) >> 12) != page_phys)
            continue;
        // From here, block after block of this page as the descriptors
        // vouch for them: until one leaves the page segment, nothing but
        // their own words runs, so what the dispatcher's turn reads stays
        // as it is, but for the counts, the clock, the room left and the
        // interrupt check's maintenance and last cycle. Those are kept
        // here, and each transfer's turn is the quiet outcome's counters,
        // committed together.
        PsxIrqQuietState& q = g_psx_irq_quiet;
        const uint64_t now_extra = g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
        // A transfer's check falls in [first, L.limit + now_extra): none may meet the last one's cycle.
        const uint64_t first = L.cycles + 2 + now_extra;
        if (q.last_check_cycle >= first && q.last_check_cycle < L.limit + now_extra)
            continue;
        // Not a block head (or not one yet to describe): nothing to chain.
        const Decoded& nh = table[(pc >> 2) & (kPageWords - 1)];
        if (nh.gen != t0 || nh.blk == 1 || (!nh.blk && !(plain_op(nh.op) || nh.br)))
            continue;
        PageChain c;
        c.table = table;
        c.code = code;
        c.evidence = evidence;
        c.evidence_page = evidence_page;
        c.evidence_page_bit = evidence_page_bit;
        c.evidence_word_mask = evidence_word_mask;
        c.epoch = epoch;
        c.limit = L.limit;
        c.tag = t0;
        c.ic = ic;
        c.stop_addr = stop_addr;
        c.link_stop = link->stop;
        c.room = link->room;
        c.insns0 = link->insns;
        c.vpage = pc >> 12;
        c.cycles = L.cycles;
        c.w = link->words;
        c.fm = q.fast_maintenance;
        c.head = pc;
        chain_page(c, r, cpu);
        L.cycles = c.cycles;
        const uint32_t room = c.room, w = c.w, fm = c.fm, passes = c.passes, words = c.words, head = c.head;
        const uint32_t leave_n = c.leave_n, leave_len = c.leave_len;
        if (passes) {
            L.pending += words;
            L.counted += words;  // each block's words and its branch
            g_psx_cyc_batch_limit = 0;
            q.path_entry += passes;
            (link->quiet == PSX_IRQ_QUIET_MASKED ? q.path_fast_sr : q.path_fast_none) += passes;
            q.fast_maintenance = fm;
            g_last_pump_insns = g_dirty_ram_insns_run + L.counted;
            link->words = w;
            link->target = head;
            pc = head;
            more = room - w;
            const uint8_t* p = code + (pc & 0xFFCu);
            insn = (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        }
        if (leave_len) {
            L.pending += leave_len;
            L.counted += leave_len - 1;
            if (!follow(leave_n + 1, true)) {
                L.commit();
                *extra = leave_n;
                *next_out = pc + 4 * leave_n + 4;
                return 1;
            }
            poll_arrival();
        }
    }
    const uint32_t phys0 = pc & PSX_PHYS_MASK;
    if ((phys0 >> 12) != page_phys) {
        table = phys0 < PSX_RAM_REGION ? page_table(phys0) : rom_page(phys0, &gen, &code);
        if (!table) {
            L.commit();
            return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
        }
        page_phys = phys0 >> 12;
        if (phys0 >= PSX_RAM_REGION) {
            evidence = evidence_page = evidence_word_mask = nullptr;  // ROM keeps none
            evidence_page_bit = 0;
        } else {
            const uint32_t canon = phys0 & g_psx_ram_mask;
            gen = &g_dirty_ram_page_write_gen[(canon >> 12) & 2047];
            code = g_psx_ram + (canon & ~0xFFFu);
            // The page's executed-code evidence words (none past the end of RAM).
            evidence = phys0 < g_psx_ram_size ? &g_dirty_ram_exec_pc_bitmap[(phys0 >> 7) & ~31u] : nullptr;
            evidence_page = &g_dirty_ram_exec_page_bitmap[phys0 >> 17];
            evidence_page_bit = 1u << ((phys0 >> 12) & 31);
            evidence_word_mask = &g_dirty_ram_exec_word_mask[(phys0 >> 12) & 2047];
        }
    }

    // The run stops at the page end, after `more` words beyond the first,
    // or at stop_addr, whichever comes first.
    const uint32_t page_end = (pc | 0xFFFu) + 1;
    end = (uint64_t)pc + 4ull * ((uint64_t)more + 1) < page_end ? pc + 4 * (more + 1) : page_end;
    if (!(stop_addr & 3) && stop_addr > pc && stop_addr < end)
        end = stop_addr;

    tag = *gen + 1;
    if (link && link->live) {
        // Counts carried into a run are only safe where its first word
        // cannot hand the run back untouched: a plain operation or a transfer.
        const Decoded& head = table[(pc >> 2) & (kPageWords - 1)];
        if (head.gen != tag || !(plain_op(head.op) || head.br))
            L.commit();
    } else {
        L.load();
    }
    icache = g_psx_icache_active;
    rest = link && link->rest;
    if (link)
        link->rest = link->live = false;
    armed = s_ld_pend_armed != 0;
    go_on = true;
    at = uncounted = pc;
    clean_end = 0;
    want_clean = true;

    for (;;) {
        Decoded& e = table[(at >> 2) & (kPageWords - 1)];
        if (e.gen != tag) {
            const uint8_t* p = code + (at & 0xFFCu);
            e = decode_at(p, tag);
        }
        const bool first = at == pc;
        if (plain_op(e.op) && !armed && e.run != 1) {
            // A stretch of plain operations that fits before the next
            // service, all in the i-cache: nothing in it can call out, so
            // it is charged and counted at once.
            if (!rest)
                rest = run_at_rest(cpu, L, plain());
            uint32_t n = e.run ? e.run : count_run(table, (at >> 2) & (kPageWords - 1), tag, code);
            const uint32_t left = (end - at) >> 2;
            n = n < left ? n : left;
            const bool clean = at + 4 * n <= clean_end;
            if (rest && n > 1 && L.cycles + n < L.limit && (icache <= 0 || clean || icache_holds(at, n))) {
                if (evidence && !clean)
                    record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, at, n);
                run_plain(&e, n, r);
                L.pending += n;
                L.counted += at == uncounted ? n - 1 : n;
                L.cycles += n;
                at += 4 * n;
                if (at == end)
                    break;
                continue;
            }
        }
        if (!armed) {
            // A stretch of plain operations, loads and stores, all held and
            // recorded: run_ls takes as many of its words as it can.
            if (!e.lsrun || (e.lsrun == 1 && e.lsop != LS_NONE && page_phys >= kRegionPages && ls_retry_due(&e)))
                count_ls_run(table, (at >> 2) & (kPageWords - 1), tag, code);
            if (e.lsop != LS_NONE && e.lsrun >= 2) {
                const uint32_t left = (end - at) >> 2;
                const uint32_t n = e.lsrun < left ? e.lsrun : left;
                bool record = false;
                // ROM keeps no evidence, so its words need only be held
                // (a stretch longer than a span finds no clean block).
                // Under four words run_ls's set-up costs more than the
                // words it takes from the path below, unless it may loop.
                if ((n >= 4 || (n >= 2 && ls_stretch_loops(table, at, n, tag))) && ls_ready() &&
                    (at + 4 * n <= clean_end || ls_held(n, &record) ||
                     (!evidence && page_phys >= kRegionPages && (icache <= 0 || icache_holds(at, n)))) &&
                    run_ls(n, record)) {
                    rest = false;
                    armed = s_ld_pend_armed != 0;
                    if (at == end)
                        break;
                    continue;
                }
            }
        }
        if (!armed && e.op > OP_STEP) {
            // An inline operation with no load in flight.
            if (traps(e, r)) {
                if (first)
                    return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
                break;
            }
            if (!rest)
                rest = run_at_rest(cpu, L, plain());
            ++L.pending;
            L.counted += at == uncounted ? 0 : 1;
            record_and_fetch();
            if (rest && L.cycles + 1 < L.limit) {
                ++L.cycles;
            } else if (rest || !plain() || !credit_step(cpu, L, e.named)) {
                L.commit();
                fast_charge(cpu, e.word);
                go_on = reload();
                rest = false;
            }
            run_op(e, r);
            at += 4;
            if (at == end || !go_on)
                break;
            continue;
        }
        // The word right after a load whose value is pending sees the
        // register as it was before the load, as the exact step hides it,
        // and gets the loaded value after it ran unless it wrote the
        // register itself. A word that names neither cannot tell: the value
        // stays in place (lazy) and is hidden only before a call out, which
        // may see the state the exact step leaves.
        uint32_t hidden = 0, hidden_seq = 0;
        bool lazy = false;
        Kind kind = K_OTHER;
        if (armed || e.op == OP_STEP) {
            if (e.kind != K_OTHER && !((r[e.rs] + e.imm) & e.align) && !(e.kind == K_LOAD && g_pgxp_active))
                kind = (Kind)e.kind;
            if (armed) {
                if (kind != K_OTHER && !g_pgxp_active && s_ld_pend_age == LD_ARMED && same_pc(at, s_ld_pend_next) &&
                    r[s_ld_pend_rt] == s_ld_pend_val) {
                    hidden = s_ld_pend_rt;
                    hidden_seq = s_ld_pend_seq;
                    if ((e.names >> hidden) & 1) {
                        r[hidden] = s_ld_pend_old;
                        s_ld_pend_age = LD_HIDING;
                    } else {
                        lazy = true;
                    }
                    // The overflow, and the alignment of the address the word
                    // sees: its base may be the register just hidden.
                    if (traps(e, r) || ((r[e.rs] + e.imm) & e.align)) {
                        if (!lazy) {
                            r[hidden] = s_ld_pend_val;
                            s_ld_pend_age = LD_ARMED;
                        }
                        hidden = 0;
                        lazy = false;
                        kind = K_OTHER;
                    }
                } else {
                    kind = K_OTHER;
                }
            }
        }
        if (kind != K_OTHER) {
            // Before anything that calls out: the register hidden as the exact step hides it.
            auto hide_now = [&]() __attribute__((always_inline)) {
                if (lazy) {
                    r[hidden] = s_ld_pend_old;
                    s_ld_pend_age = LD_HIDING;
                    lazy = false;
                }
            };
            // The fast step's order: counted, evidence, fetch, the cycle
            // (one at rest, else under the load-use credits), the operation.
            // A load charges under the credits either way, and is not at rest after.
            if (!rest && kind != K_LOAD)
                rest = run_at_rest(cpu, L, plain());
            ++L.pending;
            L.counted += at == uncounted ? 0 : 1;
            if (lazy && icache > 0 && g_psx_icache_tv[(at & 0xFFCu) >> 2] != at)
                hide_now();
            record_and_fetch();
            bool writes = false;  // the word writes the hidden register
            uint32_t before = 0;  // a load: its register before
            if (kind == K_LOAD) {
                // Its cycle, credits and read charge are the load's own.
                const uint32_t rt = e.rt, addr = r[e.rs] + e.imm, deps = 1u << e.rs;
                before = r[rt];
                if (modes < 0)
                    modes = psx_load_inline::plain_modes();
                uint32_t v = 0;
                bool done = false;
                if (modes) {
                    if (e.load == 35)
                        done = psx_load_inline::load_plain<4>(cpu, addr, rt, deps, L.cycles, &v);
                    else if (e.load == 33 || e.load == 37)
                        done = psx_load_inline::load_plain<2>(cpu, addr, rt, deps, L.cycles, &v);
                    else
                        done = psx_load_inline::load_plain<1>(cpu, addr, rt, deps, L.cycles, &v);
                }
                if (!done) {
                    hide_now();
                    L.commit();
                    const uint64_t io_mark = psx_io_load_mark();
                    if (e.load == 35)
                        v = psx_cyc_load_word_inline(cpu, addr, rt, deps);
                    else if (e.load == 33 || e.load == 37)
                        v = psx_cyc_load_half_inline(cpu, addr, rt, deps);
                    else
                        v = psx_cyc_load_byte_inline(cpu, addr, rt, deps);
                    if (psx_io_load_kept(io_mark)) {
                        // A poll the devices' kept answers covered: only the
                        // clock and its plan moved.
                        L.load();
                        armed = s_ld_pend_armed != 0;
                    } else {
                        go_on = reload() && go_on;
                    }
                }
                r[rt] = e.load == 32 ? (uint32_t)(int32_t)(int8_t)v : e.load == 33 ? (uint32_t)(int32_t)(int16_t)v : v;
                r[0] = 0;
                writes = rt == hidden;
                rest = false;
            } else {
                // The word's cycle: one at rest, else under the credits;
                // through the clock when it reaches the next service.
                if (rest && L.cycles + 1 < L.limit) {
                    ++L.cycles;
                } else if (rest || !plain() || !credit_step(cpu, L, e.named)) {
                    hide_now();
                    L.commit();
                    fast_charge(cpu, e.word);
                    go_on = reload() && go_on;
                    rest = false;
                }
                if (kind == K_OP) {
                    run_op(e, r);
                    writes = e.rd == hidden;
                } else if (kind == K_STORE) {
                    const uint32_t addr = r[e.rs] + e.imm, v = r[e.rt];
                    g_debug_last_store_pc = at;
                    // Which pages are watched changes only through a call
                    // out, so the last unwatched page stored to is kept.
                    const uint32_t p = psx_store_inline::ram_offset(addr);
                    if (stores < 0 && p != ~0u) {
                        stores = cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
                                 cpu->write_byte == psx_write_byte && !psx_bus_watched();
                        store_page = ~0u;
                    }
                    if (stores > 0 && p != ~0u &&
                        ((p >> 12) == store_page ||
                         (!psx_store_inline::page_watched(p) && ((void)(store_page = p >> 12), true)))) {
                        // A RAM store that nothing watches calls nothing:
                        // only the decoded words of its page may be stale.
                        if (e.store == 4)
                            psx_store_inline::put<4>(p, v);
                        else if (e.store == 2)
                            psx_store_inline::put<2>(p, v);
                        else
                            psx_store_inline::put<1>(p, v);
                        if (&g_dirty_ram_page_write_gen[p >> 12] == gen) {
                            // This page: its evidence cleared, and its words
                            // stale if the store met one of them.
                            tag = *gen + 1;
                            clean_end = 0;
                            want_clean = true;
                        }
                    } else {
                        // Through the bus entry points with every local
                        // committed: it may run a device service, watch the
                        // bus, write this page or leave by longjmp.
                        hide_now();
                        L.commit();
                        // A device register: the decoder at once, unless
                        // the bus is watched or a callback of its own is set.
                        bool kept = false;
                        if (p == ~0u && psx_io_store_aligned(addr, e.store) &&
                            (e.store == 4   ? cpu->write_word == psx_write_word
                             : e.store == 2 ? cpu->write_half == psx_write_half
                                            : cpu->write_byte == psx_write_byte) &&
                            psx_cpu_store_io(addr, v, e.store)) {
                            kept = psx_io_store_kept();
                        } else if (e.store == 1)
                            psx_cpu_store_byte(cpu, addr, v);
                        else if (e.store == 2)
                            psx_cpu_store_half(cpu, addr, v);
                        else
                            cpu->write_word(addr, v);
                        // A GP0 word the kept answers covered: only the
                        // clock and its plan moved of what the run holds.
                        if (kept)
                            L.load();
                        else
                            go_on = reload() && go_on;
                        rest = false;
                    }
                } else {
                    // As the fast step orders them: a product or quotient
                    // before its latency, a move from HI/LO after its wait.
                    const bool move_from = e.muldiv == 16 || e.muldiv == 18;
                    if (!move_from)
                        interp::muldiv_apply(cpu, e.muldiv, e.rs, e.rt, e.rd);
                    if (!run_muldiv(cpu, L, e, plain())) {
                        hide_now();
                        L.commit();
                        if (move_from)
                            psx_muldiv_stall(cpu);
                        else
                            psx_muldiv_set(cpu, interp::muldiv_latency(e.muldiv, r[e.rs]));
                        go_on = reload() && go_on;
                        rest = false;
                    }
                    if (move_from)
                        interp::muldiv_apply(cpu, e.muldiv, e.rs, e.rt, e.rd);
                    writes = move_from && e.rd == hidden;
                }
            }
            if (hidden && s_ld_pend_armed && s_ld_pend_age == (lazy ? LD_ARMED : LD_HIDING) &&
                s_ld_pend_seq == hidden_seq) {
                if (!writes)
                    r[hidden] = s_ld_pend_val;
                s_ld_pend_armed = 0;
                s_ld_pend_age = 0;
                r[0] = 0;
            }
            if (kind == K_LOAD && r[e.rt] != before) {
                // Armed only when the register changes, as the exact step arms it.
                s_ld_pend_armed = 1;
                s_ld_pend_rt = e.rt;
                s_ld_pend_val = r[e.rt];
                s_ld_pend_old = before;
                s_ld_pend_seq = s_ld_step + L.pending;
                s_ld_pend_next = at + 4;
                s_ld_pend_age = LD_ARMED;
            }
            if (hidden || kind == K_LOAD)
                armed = s_ld_pend_armed != 0;
        } else if (e.op >= OP_STEP) {
            // The fast path's own step: stores, HI/LO, MULT/DIV, loads, and
            // whatever runs while a load is in flight or the credits are live.
            L.commit();
            const int ran = fast_step(cpu, at, e.word, rest, at != uncounted);
            go_on = reload();
            if (!ran) {
                if (first)
                    return exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
                // The exact step, as the dispatcher's next turn would run
                // it (a load while one is in flight, a reader of the
                // pending register, an overflow): loads, stores and the
                // plain operations neither refuse nor touch COP0.
                ++L.counted;
                L.commit();
                uint32_t ignored = 0;
                const int transferred = exec_one_fetched(cpu, at, e.word, &ignored);
                go_on = reload();
                rest = false;
                uncounted = at;
                if (transferred) {
                    *extra = (at - pc) / 4;
                    return transferred;
                }
            } else {
                rest = ran == 3;
            }
        } else {
            if (e.br && !s_ld_in_delay_slot && (at & 0xFFFu) != 0xFFCu) {
                // With a slot that runs inline, the branch and its slot
                // charge one cycle each at rest, else under the credits, and
                // call nothing; in a load's slot, the load lands before the
                // branch's slot runs.
                Decoded& slot = table[((at + 4) >> 2) & (kPageWords - 1)];
                if (slot.gen != tag) {
                    const uint8_t* p = code + ((at + 4) & 0xFFCu);
                    slot = decode_at(p, tag);
                }
                if (!rest)
                    rest = run_at_rest(cpu, L, plain());
                uint32_t target;
                const uint32_t hide = armed ? transfer_hidden(e, r, at) : 0;
                if (hide)
                    r[hide] = s_ld_pend_old;
                const bool taken = branch_taken(e, r, at, &target);
                if (hide)
                    r[hide] = s_ld_pend_val;
                // A call links before its slot, which must not trap then.
                const bool links = e.br >= BR_JAL;
                // A HI/LO or MULT/DIV slot: its wait or latency as its own word has it.
                const bool md = slot.kind == K_MULDIV;
                if ((slot.op > OP_STEP || (md && muldiv_slot_inline(cpu, L, slot, rest || plain()))) &&
                    (!armed || hide) && !((e.br == BR_JR || e.br == BR_JALR) && (target & 3)) &&
                    !traps(slot, r) && transfer_fits(L, rest) && (rest || plain()) &&
                    (icache == 0 || at + 8 <= clean_end ||
                     (g_psx_icache_tv[(at & 0xFFCu) >> 2] == at &&
                      g_psx_icache_tv[((at + 4) & 0xFFCu) >> 2] == at + 4)) &&
                    (!links || ((plain_op(slot.op) || md) && call_is_jump(e, target)))) {
                    L.pending += 2;
                    // The branch is the dispatcher's to count, the slot and
                    // the run's first word (when that is not the branch) ours.
                    L.counted += at == uncounted ? 1 : 2;
                    if (evidence && at + 8 > clean_end)
                        record_run_evidence(evidence, evidence_page, evidence_page_bit, evidence_word_mask, at, 2);
                    transfer_charge(cpu, L, e, slot, rest);
                    if (hide) {
                        s_ld_pend_armed = 0;
                        s_ld_pend_age = 0;
                        armed = false;
                    }
                    if (links)
                        r[e.rd] = at + 8;
                    if (md) {
                        run_muldiv_slot(cpu, L, slot);
                    } else {
                        run_op(slot, r);
                    }
                    cpu->pc = taken ? target : at + 8;
                    if (follow((at - pc) / 4 + 1, true))
                        goto next_block;
                    L.commit();
                    *extra = first ? 0 : (at - pc) / 4;
                    *next_out = at + 4;
                    return 1;
                }
            }
            if (first) {
                L.commit();  // counts a followed transfer carried in
                const int transferred = exec_fast(cpu, pc, insn, next_out, more, stop_addr, extra);
                rest = false;
                if (link)
                    link->quiet = 0;
                if (transferred == 1 && follow(1, false))
                    goto next_block;
                return transferred;
            }
            // A branch or jump: the dispatcher would run it next; the words
            // before it are counted first, as it would count them.
            if (!fast_transfer_ready(cpu, at, e.word))
                break;
            ++L.counted;  // the first word, which the dispatcher would have counted by now
            L.commit();
            uint32_t ignored = 0;
            const int transferred = exec_fast(cpu, at, e.word, next_out, 0, stop_addr, &ignored);
            rest = false;
            if (link)
                link->quiet = 0;
            if (transferred == 1 && follow((at - pc) / 4 + 1, false))
                goto next_block;
            *extra = (at - pc) / 4;
            return transferred;
        }
        at += 4;
        if (at == end || !go_on)
            break;
    }
    L.commit();
    *extra = (at - pc) / 4 - 1;
    *next_out = at;
    return 0;
}

}  // namespace

int exec_block(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra)
{
    return run_blocks(cpu, pc, insn, next_out, more, stop_addr, extra, nullptr);
}

int exec_chain(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_out, uint32_t more, uint32_t stop_addr,
               uint32_t* extra, ChainLink* link)
{
    link->words = 0;
    const int transferred = run_blocks(cpu, pc, insn, next_out, more, stop_addr, extra, link);
    if (!link->words)
        return transferred;
    if (transferred < 0) {
        // The target's first word needs the exact step: nothing of it ran,
        // and the dispatcher's next turn runs it there and counts it.
        --g_dirty_ram_insns_run;
        *next_out = link->target;
        *extra = link->words - 1;
        return 0;
    }
    *extra += link->words;
    return transferred;
}

}  // namespace interp
