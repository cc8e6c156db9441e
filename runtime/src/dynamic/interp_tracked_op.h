#pragma once
// A tracked run's plain operation and its precision report in one switch:
// each decoded operation runs, then takes the precision layer's inline rule
// of its own class (pgxp_quick.h), as run_op_reported followed by
// pgxp::quick_alu leaves it. Only while pgxp::quick_ready() holds.
#include "geometry/pgxp_quick.h"
#include "interp_decoded.h"

namespace interp_blk {

// The plain operations in their order from OP_NOP (a name, the operation),
// for tables of handlers by operation.
#define TRACKED_PLAIN_OPS(X)                                                                              \
    X(nop, OP_NOP) X(sll, OP_SLL) X(srl, OP_SRL) X(sra, OP_SRA) X(sllv, OP_SLLV) X(srlv, OP_SRLV)          \
    X(srav, OP_SRAV) X(addu, OP_ADDU) X(subu, OP_SUBU) X(and, OP_AND) X(or, OP_OR) X(xor, OP_XOR)          \
    X(nor, OP_NOR) X(slt, OP_SLT) X(sltu, OP_SLTU) X(addiu, OP_ADDIU) X(slti, OP_SLTI) X(sltiu, OP_SLTIU)  \
    X(andi, OP_ANDI) X(ori, OP_ORI) X(xori, OP_XORI) X(lui, OP_LUI)

// Op: the operation where the caller knows it (0: e.op); kMode: CPU mode
// where the caller read it for its run (-1: read here); kInlineMarks: the
// rules over marked operands inline (see quick_alu_as); kCounted: the
// caller counts the word (s_hook_stats.alu) itself.
// E: Decoded, or a copy of its operation's fields (word, imm, op, rs, rt, rd).
template <uint8_t Op = 0, int kMode = -1, bool kInlineMarks = false, bool kCounted = false, class E = Decoded>
inline __attribute__((always_inline)) void run_op_tracked(CPUState* cpu, const E& e, uint32_t* r)
{
    using pgxp::QuickAlu;
    using pgxp::quick_alu_as;
    const uint32_t a = r[e.rs], b = r[e.rt], w = e.word, d = e.rd, rs = e.rs, rt = e.rt;
    uint32_t v;
#define TRACKED(K, value, x, y)                                                 \
    v = (value);                                                                \
    r[d] = v;                                                                   \
    quick_alu_as<QuickAlu::K, kMode, kInlineMarks, kCounted>(cpu, w, d, rs, rt, v, x, y); \
    return
    switch (Op ? (uint32_t)Op : (uint32_t)e.op) {
    case OP_SLL: TRACKED(Rt, b << e.imm, b, e.imm);
    case OP_SRL: TRACKED(Rt, b >> e.imm, b, e.imm);
    case OP_SRA: TRACKED(Rt, (uint32_t)((int32_t)b >> e.imm), b, e.imm);
    case OP_SLLV: TRACKED(Rt, b << (a & 31), b, a);
    case OP_SRLV: TRACKED(Rt, b >> (a & 31), b, a);
    case OP_SRAV: TRACKED(Rt, (uint32_t)((int32_t)b >> (a & 31)), b, a);
    case OP_ADDU: TRACKED(Both, a + b, a, b);
    case OP_SUBU: TRACKED(Both, a - b, a, b);
    case OP_AND: TRACKED(BothBits, a & b, a, b);
    case OP_OR:
        if (rs == 0 || rt == 0) {
            TRACKED(Both, a | b, a, b);
        }
        TRACKED(BothBits, a | b, a, b);
    case OP_XOR: TRACKED(BothBits, a ^ b, a, b);
    case OP_NOR: TRACKED(BothBits, ~(a | b), a, b);
    case OP_SLT: TRACKED(Exact, (uint32_t)((int32_t)a < (int32_t)b), 0, 0);
    case OP_SLTU: TRACKED(Exact, (uint32_t)(a < b), 0, 0);
    case OP_ADDIU: TRACKED(Rs, a + e.imm, a, e.imm);
    case OP_SLTI: TRACKED(Exact, (uint32_t)((int32_t)a < (int32_t)e.imm), 0, 0);
    case OP_SLTIU: TRACKED(Exact, (uint32_t)(a < e.imm), 0, 0);
    case OP_ANDI: TRACKED(RsBits, a & e.imm, a, e.imm);
    case OP_ORI: TRACKED(Ori, a | e.imm, a, e.imm);
    case OP_XORI: TRACKED(RsBits, a ^ e.imm, a, e.imm);
    case OP_LUI: TRACKED(Lui, e.imm, 0, 0);
    default:
        // OP_NOP: a plain operation writing r0, whose rule changes no
        // shadow (quick_alu's word with no destination).
        if constexpr (!kCounted)
            ++pgxp::s_hook_stats.alu;
        return;
    }
#undef TRACKED
}

}  // namespace interp_blk
