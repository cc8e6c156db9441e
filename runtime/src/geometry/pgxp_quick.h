#pragma once
// Inline forms of the CPU hooks for the interpreter's tracked runs. Each
// leaves exactly what its hook (psx_pgxp_alu, psx_pgxp_stretch_load,
// psx_pgxp_stretch_store) leaves: the shadows, scalars, load-delay window,
// store ring and counts. The common words (operands carrying nothing
// precise or only halves marked at their own integers, a delay slot that
// names neither the loaded register nor its shadow) run here; the rest go
// to the hooks. Only while quick_ready(): with source tokens or an open
// checkpoint every word takes the hooks.
#include <cstddef>
#include <cstring>

#include "pgxp.h"
#include "pgxp_internal.h"

namespace pgxp {

inline bool quick_ready() { return g_pgxp_active && !s_sources && !s_ck_depth; }

namespace quick {

// The rules below take kMode: 0 or 1 where the caller has read CPU mode
// once for its whole run (nothing a rule calls changes it), -1 to read it.
template <int kMode>
inline bool cpu_mode_is()
{
    return kMode < 0 ? s_cpu_mode != 0 : kMode != 0;
}

inline uint32_t f_rs(uint32_t i) { return (i >> 21) & 31; }
inline uint32_t f_rt(uint32_t i) { return (i >> 16) & 31; }
inline uint32_t f_rd(uint32_t i) { return (i >> 11) & 31; }

// Whether a register carries anything a rule could keep: a live precise
// half, or (in CPU mode) a scalar of the current generation.
template <int kMode = -1>
inline __attribute__((always_inline)) bool carries(uint32_t reg, uint32_t gen)
{
    const PGXPValue& v = s_gpr[reg];
    return ((v.flags & PGXP_F_VXY) && v.gen == gen) || (cpu_mode_is<kMode>() && reg && s_gpr_s[reg].gen == gen);
}

// Whether reg (a field, below 32) is known to carry nothing (s_gpr_kind).
inline __attribute__((always_inline)) bool known_plain(uint32_t reg) { return (uint8_t)s_gpr_kind[reg] & 1; }
// carries, by what is known of the register where it is.
template <int kMode = -1>
inline __attribute__((always_inline)) bool carries_known(uint32_t reg, uint32_t gen)
{
    const RegKind k = s_gpr_kind[reg];
    if (__builtin_expect((uint8_t)k & 1, 1))
        return false;
    return k == kRegMarked || carries<kMode>(reg, gen);
}
// After a rule wrote d's shadow as kind (as the record it wrote is, else
// kRegUnknown), its scalar killed by the rule in CPU mode (kScalarKilled: in
// any mode): known where the scalar is, else from what was known of it before.
template <int kMode = -1, bool kScalarKilled = false>
inline __attribute__((always_inline)) void kind_written(uint32_t d, RegKind kind)
{
    if (kScalarKilled || cpu_mode_is<kMode>()) {
        s_gpr_kind[d] = kind;
        return;
    }
    const RegKind old = s_gpr_kind[d];
    s_gpr_kind[d] = old == kRegUnknown                   ? kRegUnknown
                    : kind == kRegZero && old != kRegZero ? kRegPlain  // its scalar dead, not zeroed
                                                          : kind;
}
// A record of result with the marks in flags, the rest zero.
inline RegKind kind_of_marks(uint32_t flags) { return flags ? kRegMarked : kRegZero; }
// LUI's record (both halves marked, the low one zero): marks of its own
// value while the result's low half is zero, as LUI's always is.
inline RegKind kind_of_lui(uint32_t result) { return result & 0xFFFFu ? kRegUnknown : kRegMarked; }
// A bitwise rule's record with the marks fl (the zero halves' marks are
// their own integers): ORI's low half is the immediate's, its own integer
// while the result's low half is the immediate.
inline RegKind kind_of_ori(const PGXPValue& v, uint32_t fl, uint32_t result)
{
    return (fl & PGXP_F_VX) && v.x16 != (int32_t)(result << 16) ? kRegUnknown : kind_of_marks(fl);
}

// A bitwise result's marks for its zero halves (their own integers), and
// with ori for ORI's low half over a zero source half (the immediate: the
// result's own low half).
inline __attribute__((always_inline)) uint16_t zero_half_marks(uint32_t result, bool ori, uint32_t s1)
{
    uint16_t fl = (result & 0xFFFFu) ? 0 : PGXP_F_VX;
    if (!(result >> 16))
        fl |= PGXP_F_VY;
    if (ori && (s1 & 0xFFFFu) == 0)
        fl |= PGXP_F_VX;
    return fl;
}

// pv_reset without source tokens.
inline void reset(PGXPValue* pv, uint32_t value, uint32_t gen)
{
    pv->x16 = 0;
    pv->y16 = 0;
    pv->z = 0;
    pv->flags = 0;
    pv->value = value;
    pv->gen = gen;
}

// pv_validate of a live shadow without source tokens.
inline void validate_live(PGXPValue* pv, uint32_t actual)
{
    const uint32_t diff = actual ^ pv->value;
    uint16_t f = pv->flags;
    if (diff)
        f &= (uint16_t)~(PGXP_F_PROJECTION | PGXP_F_UNCLAMPED);
    if ((f & PGXP_F_VX) && (diff & 0xFFFFu))
        f &= (uint16_t)~(PGXP_F_VX | PGXP_F_VZ | PGXP_F_DX);
    if ((f & PGXP_F_VY) && (diff & 0xFFFF0000u))
        f &= (uint16_t)~(PGXP_F_VY | PGXP_F_VZ | PGXP_F_DY);
    pv->flags = f;
    pv->value = actual;
}

inline bool fields_name(uint32_t instr, uint32_t reg)
{
    return f_rs(instr) == reg || f_rt(instr) == reg || ((instr >> 26) == 0 && f_rd(instr) == reg);
}

inline void save_reg(PGXPLoadRegister* out, uint32_t reg)
{
    std::memcpy(&out->value, &s_gpr[reg], sizeof(PGXPValue));
    std::memcpy(&out->scalar, &s_gpr_s[reg], sizeof(PGXPScalar));
    out->source = 0;
}

// The window's part in a word that names neither the pending register nor
// its shadow: the loaded register's record taken, the load landed. With
// due, the record is left to take later (*due: its register, 0 for none;
// loaded_now takes it), before that register's shadow or scalar changes
// and before anything reads the window; a record still due is taken here
// unless this one replaces it.
inline void loaded_now(uint32_t* due)
{
    if (*due) {
        save_reg(&s_load_window.loaded, *due);
        *due = 0;
    }
}
// The window's prepared record as a load left it due (*reg: the register
// loaded, 0: none; value: the value it held): the register's record and
// scalar as they are but for the value, which alone the load changed.
inline void prepared_now(uint32_t* reg, uint32_t value)
{
    if (*reg) {
        PGXPLoadWindow& L = s_load_window;
        std::memcpy(&L.prepared.value, &s_gpr[*reg], sizeof(PGXPValue));
        L.prepared.value.value = value;
        std::memcpy(&L.prepared.scalar, &s_gpr_s[*reg], sizeof(PGXPScalar));
        L.prepared.source = 0;
        *reg = 0;
    }
}
inline void delay_pass(uint32_t reg, uint32_t* due = nullptr)
{
    PGXPLoadWindow& L = s_load_window;
    if (!L.armed || L.reg != reg) {
        if (due)
            loaded_now(due);
        return;
    }
    if (L.gen == s_gen) {
        if (due)
            *due = reg;
        else
            save_reg(&L.loaded, reg);
        psx_pgxp_plain_mask &= ~(1u << reg);
    } else if (due) {
        loaded_now(due);
    }
    L.armed = L.hidden = false;
}
// delay_pass where the word before was an inline load of reg taken with
// kHeader false (armed, this generation, nothing hidden; the rules and hooks
// between leave the window): the window's header and reg's bit of the plain
// mask are left to the caller as that load's header is.
inline void delay_pass_armed(uint32_t reg, uint32_t* due) { *due = reg; }

}  // namespace quick

// psx_pgxp_alu (quick_ready holds).
inline __attribute__((always_inline)) void quick_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1,
                                                     uint32_t s2)
{
    using namespace quick;
    const uint32_t op = instr >> 26, rs = f_rs(instr), rt = f_rt(instr);
    const uint32_t gen = s_gen;
    const uint32_t f = instr & 63;
    // The operands the rules read: shifts read only the value shifted,
    // the additions and bitwise operations both, SLT, SLTU, their
    // immediate forms, LUI and the rest none (their result is exact
    // whatever the operands carry). Moves from and to HI/LO take the rules.
    bool use_rs, use_rt;
    uint32_t d;
    if (op == 0) {
        if (__builtin_expect(f >= 16 && f <= 19, 0)) {
            psx_pgxp_alu(cpu, instr, result, s1, s2);
            return;
        }
        d = f_rd(instr);
        use_rt = f <= 7 && f != 1 && f != 5;
        use_rs = f >= 32 && f <= 39;
        use_rt = use_rt || use_rs;
    } else {
        d = rt;
        use_rs = op == 8 || op == 9 || op == 12 || op == 13 || op == 14;
        use_rt = false;
    }
    if (d == 0) {
        ++s_hook_stats.alu;  // a write to r0 changes no shadow
        return;
    }
    if (__builtin_expect((use_rs && carries_known(rs, gen)) || (use_rt && carries_known(rt, gen)), 0)) {
        psx_pgxp_alu(cpu, instr, result, s1, s2);
        return;
    }
    ++s_hook_stats.alu;
    if (s_cpu_mode)
        sc_kill(&s_gpr_s[d]);
    PGXPValue* const dst = &s_gpr[d];
    reset(dst, result, gen);
    if (op == 15) {
        dst->y16 = (int32_t)(result & 0xFFFF0000u);
        dst->flags = PGXP_F_VXY;
        kind_written(d, kind_of_lui(result));
        return;
    }
    const bool bitwise = op == 12 || op == 13 || op == 14 || (op == 0 && f >= 36 && f <= 39 && (f != 37 || (rs && rt)));
    if (bitwise) {
        uint16_t fl = zero_half_marks(result, false, 0);
        if (op == 13 && !(fl & PGXP_F_VX) && (s1 & 0xFFFFu) == 0) {
            dst->x16 = (int32_t)(int16_t)(uint16_t)instr * 65536;
            fl |= PGXP_F_VX;
        }
        dst->flags = fl;
        kind_written(d, op == 13 ? kind_of_ori(*dst, fl, result) : kind_of_marks(fl));
        return;
    }
    kind_written(d, kRegZero);
}

namespace quick {

// A word's count, unless its caller counts it.
template <bool kCounted>
inline void alu_counted()
{
    if constexpr (!kCounted)
        ++s_hook_stats.alu;
}

// A shadow that marks halves precise at their own integers and nothing
// else (what zero halves, LUI and address arithmetic over them leave):
// live for the value s, no depth, projection, derived or unclamped mark.
// Every rule carries such halves as exact marks of the result's halves.
// One compare for the flags (1 to 3) and one, masked by them, for both halves.
inline bool marked(const PGXPValue& v, uint32_t s, uint32_t gen)
{
    static constexpr uint64_t kHalves[4] = {0, 0xFFFFFFFFull, 0xFFFFFFFF00000000ull, ~0ull};
    const uint32_t f = v.flags;
    if (v.gen != gen || v.value != s || f - 1u > 2u)
        return false;
    uint64_t xy;
    static_assert(offsetof(PGXPValue, y16) == offsetof(PGXPValue, x16) + 4);
    std::memcpy(&xy, &v.x16, sizeof xy);
    const uint64_t want = (uint64_t)(s & 0xFFFF0000u) << 32 | (uint32_t)(s << 16);
    return ((xy ^ want) & kHalves[f]) == 0;
}

// What a rule over marks reads of an operand (see marked), in one pass: its
// marks for the value s (0: not live), or kMore where the rule must go
// further: live with more than marks, or (kScalar, in CPU mode) a scalar
// the scalar rule would read: one of this generation, or both halves
// marked on a 16-bit value, which reads as one.
constexpr uint32_t kMore = 4;
// Whether s is a 16-bit value, signed or not (from 0xFFFF8000 round to 0xFFFF).
inline bool fits_16(uint32_t s) { return s + 0x8000u < 0x18000u; }
template <bool kScalar, int kMode>
inline uint32_t operand_marks(uint32_t reg, uint32_t s, uint32_t gen)
{
    const PGXPValue& v = s_gpr[reg];
    constexpr bool scalar = kScalar && kMode != 0;
    const RegKind kind = s_gpr_kind[reg];
    if ((uint8_t)kind & 1)
        return 0;
    if (kind == kRegMarked) {
        // Marks of its own value, and no scalar: only the value can differ.
        if (v.value != s)
            return kMore;
        const uint32_t f = v.flags;
        if (scalar && cpu_mode_is<kMode>() && reg && f == PGXP_F_VXY && fits_16(s))
            return kMore;
        return f;
    }
    if (scalar && cpu_mode_is<kMode>() && reg && s_gpr_s[reg].gen == gen)
        return kMore;
    const uint32_t f = v.flags;
    if (v.gen != gen || !(f & PGXP_F_VXY))
        return 0;
    if (!marked(v, s, gen))
        return kMore;
    if (scalar && cpu_mode_is<kMode>() && reg && f == PGXP_F_VXY && fits_16(s))
        return kMore;
    return f;
}

inline bool live(uint32_t reg, uint32_t gen)
{
    const PGXPValue& v = s_gpr[reg];
    return v.gen == gen && (v.flags & PGXP_F_VXY);
}

// Whether a + b (a - b with sub) leaves the halves apart: no carry or borrow
// between them, so each half of the result is that of its operands' halves.
inline bool halves_apart(uint32_t a, uint32_t b, bool sub)
{
    const uint32_t c = sub ? (a & 0xFFFFu) - (b & 0xFFFFu) : (a & 0xFFFFu) + (b & 0xFFFFu);
    return c <= 0xFFFFu;
}

// The marks a bitwise operation carries from an operand's (m, for the
// value s): a half's only while the low 11 bits of its field stay as they were.
inline uint16_t carried_marks(uint16_t m, uint32_t s, uint32_t result)
{
    const uint32_t moved = s ^ result;
    const uint32_t kept = ((moved & 0x7FFu) ? 0u : (uint32_t)PGXP_F_VX) | ((moved & 0x07FF0000u) ? 0u : (uint32_t)PGXP_F_VY);
    return (uint16_t)(m & kept);
}

// The destination as an exact record of result with the marks in flags.
template <int kMode = -1>
inline __attribute__((always_inline)) void put_marked(uint32_t d, uint32_t result, uint16_t flags, uint32_t gen)
{
    if (cpu_mode_is<kMode>())
        sc_kill(&s_gpr_s[d]);
    PGXPValue* const dst = &s_gpr[d];
    reset(dst, result, gen);
    dst->x16 = (flags & PGXP_F_VX) ? (int32_t)(result << 16) : 0;
    dst->y16 = (flags & PGXP_F_VY) ? (int32_t)(result & 0xFFFF0000u) : 0;
    dst->flags = flags;
    kind_written<kMode>(d, kind_of_marks(flags));
}

// A move's destination: the source's live shadow re-validated, else exact.
template <int kMode = -1>
inline __attribute__((always_inline)) void put_moved(uint32_t d, uint32_t src, uint32_t result, uint32_t gen)
{
    if (cpu_mode_is<kMode>())
        sc_kill(&s_gpr_s[d]);
    if (live(src, gen)) {
        PGXPValue t = s_gpr[src];
        validate_live(&t, result);
        s_gpr[d] = t;
        kind_written<kMode>(d, (t.flags & PGXP_F_VXY) ? kRegUnknown : kRegPlain);
    } else {
        reset(&s_gpr[d], result, gen);
        kind_written<kMode>(d, kRegZero);
    }
}

}  // namespace quick

// The classes of plain operations for quick_alu_as. Exact: the operands
// do not matter (SLT, SLTU, SLTI, SLTIU); Lui; Rt: a shift of rt; Rs:
// ADDIU; RsBits: ANDI, XORI, and Ori; Both: ADDU, SUBU, and OR with an r0
// operand (a move); BothBits: AND, XOR, NOR, OR of two registers.
enum class QuickAlu { Exact, Lui, Rt, Rs, RsBits, Ori, Both, BothBits };

// The rules for operands that carry only marks (see quick::marked), or
// whose shadows the rule does not read in the mode it runs in; false, with
// nothing changed (not even the count), for anything else. result is the
// word's operation on s1 and s2 (the sum or difference for Rs and Both).
// kCounted: the caller counts the word (s_hook_stats.alu) itself.
template <QuickAlu K, int kMode = -1, bool kCounted = false>
inline __attribute__((always_inline)) bool quick_alu_marked_inline(uint32_t instr, uint32_t d, uint32_t rs,
                                                                   uint32_t rt, uint32_t result, uint32_t s1,
                                                                   uint32_t s2)
{
    using namespace quick;
    const uint32_t gen = s_gen;
    uint16_t fl = 0;
    if constexpr (K == QuickAlu::Rt) {
        // Only CPU mode reads the value shifted: its scalar, and its
        // halves for a shift by 16.
        if (cpu_mode_is<kMode>() && (s2 == 16 || operand_marks<true, kMode>(rt, s1, gen) - 1u > 2u))
            return false;
    } else if constexpr (K == QuickAlu::Rs) {
        const int32_t imm = (int32_t)s2;
        uint32_t m = 0;
        if (cpu_mode_is<kMode>()) {
            m = operand_marks<true, kMode>(rs, s1, gen);
            if (m == kMore)
                return false;
        }
        if (imm == 0) {
            alu_counted<kCounted>();
            put_moved<kMode>(d, rs, result, gen);
            return true;
        }
        // The low half plus the immediate (result is s1 + imm) within the half.
        if (m && (s1 & 0xFFFFu) + s2 <= 0xFFFFu)
            fl = PGXP_F_VXY;
    } else if constexpr (K == QuickAlu::RsBits || K == QuickAlu::Ori || K == QuickAlu::BothBits) {
        // Scalars never matter here: the destination's is killed.
        const uint32_t ma = operand_marks<false, kMode>(rs, s1, gen);
        uint32_t mb = 0;
        if constexpr (K == QuickAlu::BothBits)
            mb = operand_marks<false, kMode>(rt, s2, gen);
        if ((ma | mb) & kMore)
            return false;
        fl = (uint16_t)(carried_marks((uint16_t)ma, s1, result) | carried_marks((uint16_t)mb, s2, result) |
                        zero_half_marks(result, K == QuickAlu::Ori, s1));
    } else if constexpr (K == QuickAlu::Both) {
        const uint32_t f = instr & 63;
        const bool sub = f == 35;
        const bool move = f == 37 ? true : sub ? rt == 0 : rs == 0 || rt == 0;
        if (move) {
            const uint32_t src = rt != 0 ? rt : rs;
            const uint32_t sv = rt != 0 ? s2 : s1;
            if (cpu_mode_is<kMode>() && operand_marks<true, kMode>(src, sv, gen) == kMore)
                return false;
            alu_counted<kCounted>();
            put_moved<kMode>(d, src, result, gen);
            return true;
        }
        if (cpu_mode_is<kMode>()) {
            const uint32_t ma = operand_marks<true, kMode>(rs, s1, gen), mb = operand_marks<true, kMode>(rt, s2, gen);
            if ((ma | mb) & kMore)
                return false;
            if ((ma | mb) && halves_apart(s1, s2, sub))
                fl = PGXP_F_VXY;
        }
    } else {
        return false;
    }
    alu_counted<kCounted>();
    put_marked<kMode>(d, result, fl, gen);
    return true;
}

// The same, called: where a run's loop holds many handlers (a page chain)
// the rule inline costs more in their registers than the call.
template <QuickAlu K, int kMode = -1, bool kCounted = false>
inline __attribute__((noinline)) bool quick_alu_marked(uint32_t instr, uint32_t d, uint32_t rs, uint32_t rt,
                                                       uint32_t result, uint32_t s1, uint32_t s2)
{
    return quick_alu_marked_inline<K, kMode, kCounted>(instr, d, rs, rt, result, s1, s2);
}

// quick_alu for a word of class K (its destination d not r0): the same
// shadows, scalars and counts. kInlineMarks: the rule over marks inline;
// kCounted: the caller counts the word (s_hook_stats.alu) itself.
template <QuickAlu K, int kMode = -1, bool kInlineMarks = false, bool kCounted = false>
inline __attribute__((always_inline)) void quick_alu_as(CPUState* cpu, uint32_t instr, uint32_t d, uint32_t rs,
                                                        uint32_t rt, uint32_t result, uint32_t s1, uint32_t s2)
{
    using namespace quick;
    const uint32_t gen = s_gen;
    if constexpr (kInlineMarks && (K == QuickAlu::RsBits || (K == QuickAlu::Rs && kMode == 1))) {
        // The address arithmetic of a pointer marked at its own halves (the
        // rule over marks for that operand, taken first).
        if (s_gpr_kind[rs] == kRegMarked) {
            const PGXPValue& v = s_gpr[rs];
            const uint32_t f = v.flags;
            if (v.value == s1 && (K != QuickAlu::Rs || (s2 != 0 && !(rs && f == PGXP_F_VXY && fits_16(s1))))) {
                uint16_t fl;
                if constexpr (K == QuickAlu::Rs)
                    fl = f && (s1 & 0xFFFFu) + s2 <= 0xFFFFu ? PGXP_F_VXY : 0;
                else
                    fl = (uint16_t)(carried_marks((uint16_t)f, s1, result) | zero_half_marks(result, false, s1));
                alu_counted<kCounted>();
                put_marked<kMode>(d, result, fl, gen);
                return;
            }
        }
    }
    if constexpr (kInlineMarks && K == QuickAlu::BothBits) {
        // The same for two registers, each marked or known plain, one marked.
        const RegKind ka = s_gpr_kind[rs], kb = s_gpr_kind[rt];
        if ((ka == kRegMarked || ((uint8_t)ka & 1)) && (kb == kRegMarked || ((uint8_t)kb & 1)) &&
            (ka == kRegMarked || kb == kRegMarked)) {
            const PGXPValue &va = s_gpr[rs], &vb = s_gpr[rt];
            if ((ka != kRegMarked || va.value == s1) && (kb != kRegMarked || vb.value == s2)) {
                const uint16_t ma = ka == kRegMarked ? va.flags : 0, mb = kb == kRegMarked ? vb.flags : 0;
                const uint16_t fl = (uint16_t)(carried_marks(ma, s1, result) | carried_marks(mb, s2, result) |
                                               zero_half_marks(result, false, s1));
                alu_counted<kCounted>();
                put_marked<kMode>(d, result, fl, gen);
                return;
            }
        }
    }
    bool carry = false;
    if constexpr (K == QuickAlu::Rt)
        carry = carries_known<kMode>(rt, gen);
    else if constexpr (K == QuickAlu::Rs || K == QuickAlu::RsBits || K == QuickAlu::Ori)
        carry = carries_known<kMode>(rs, gen);
    else if constexpr (K == QuickAlu::Both || K == QuickAlu::BothBits)
        carry = carries_known<kMode>(rs, gen) || carries_known<kMode>(rt, gen);
    if (__builtin_expect(carry, 0)) {
        // A shift's rule over marks is called: in CPU mode it mostly goes on to the hook.
        const bool done = kInlineMarks && K != QuickAlu::Rt
                              ? quick_alu_marked_inline<K, kMode, kCounted>(instr, d, rs, rt, result, s1, s2)
                                       : quick_alu_marked<K, kMode, kCounted>(instr, d, rs, rt, result, s1, s2);
        if (!done) {
            psx_pgxp_alu(cpu, instr, result, s1, s2);
            if constexpr (kCounted)
                --s_hook_stats.alu;  // the hook counted it
        }
        return;
    }
    if constexpr (!kCounted)
        ++s_hook_stats.alu;
    PGXPValue* const dst = &s_gpr[d];
    constexpr bool kBits = K == QuickAlu::RsBits || K == QuickAlu::Ori || K == QuickAlu::BothBits;
    // The zero-half marks (and ORI's immediate over a zero half).
    uint16_t fl = 0;
    if constexpr (kBits)
        fl = zero_half_marks(result, K == QuickAlu::Ori, s1);
    if constexpr (K != QuickAlu::Lui) {
        // The plain record over its own: only the value changes.
        if (!fl && s_gpr_kind[d] == kRegZero) {
            dst->value = result;
            return;
        }
    }
    if (cpu_mode_is<kMode>())
        sc_kill(&s_gpr_s[d]);
    reset(dst, result, gen);
    if constexpr (K == QuickAlu::Lui) {
        dst->y16 = (int32_t)(result & 0xFFFF0000u);
        dst->flags = PGXP_F_VXY;
        kind_written<kMode>(d, kind_of_lui(result));
    } else if constexpr (kBits) {
        if constexpr (K == QuickAlu::Ori) {
            if ((fl & PGXP_F_VX) && (result & 0xFFFFu))
                dst->x16 = (int32_t)(int16_t)(uint16_t)instr * 65536;
        }
        dst->flags = fl;
        kind_written<kMode>(d, K == QuickAlu::Ori ? kind_of_ori(*dst, fl, result) : kind_of_marks(fl));
    } else {
        kind_written<kMode>(d, kRegZero);
    }
}

// The shadow slot of a RAM word at storage offset q (mirrors folded), as
// pgxp_ptr finds it for an address in RAM.
inline PGXPValue* ram_slot(uint32_t addr, uint32_t q)
{
    return s_ram ? &s_ram[(q & 0x7FFFFFu) >> 2] : pgxp_ptr_outside_ram(addr);
}

// RAM's shadows (null while the window is not mapped).
inline PGXPValue* ram_shadow() { return s_ram; }

// quick_stretch_load with w the address's shadow slot (pgxp_ptr's).
// kPlainWord: the caller knows the word names neither prev nor loads into
// r0; kOp: its opcode where the caller knows it (0: read from the word);
// kOld false: the window's old record is left for the caller to copy from
// the prepared one (window_old_from_prepared) before anything reads it;
// kArmed: the word before was an inline load of prev (see delay_pass_armed,
// loaded_due given); kHeader false: the window's header (its register,
// generation and flags) is left for the caller to write before anything
// reads it; kCounted: the caller counts the word (s_hook_stats.load). rt:
// the word's rt field.
template <bool kPlainWord = false, uint32_t kOp = 0, bool kOld = true, bool kArmed = false, bool kHeader = true,
          bool kCounted = false>
inline __attribute__((always_inline)) void quick_stretch_load_at(CPUState* cpu, uint32_t instr, uint32_t rt,
                                                                 uint32_t addr, uint32_t value, uint32_t prev,
                                                                 PGXPValue* w, uint32_t* loaded_due = nullptr);

// psx_pgxp_stretch_load for an aligned LW, LH, LHU, LB or LBU (quick_ready holds).
inline __attribute__((always_inline)) void quick_stretch_load(CPUState* cpu, uint32_t instr, uint32_t addr,
                                                              uint32_t value, uint32_t prev)
{
    quick_stretch_load_at(cpu, instr, quick::f_rt(instr), addr, value, prev, pgxp_ptr(addr));
}

template <bool kPlainWord, uint32_t kOp, bool kOld, bool kArmed, bool kHeader, bool kCounted>
inline __attribute__((always_inline)) void quick_stretch_load_at(CPUState* cpu, uint32_t instr, uint32_t rt,
                                                                 uint32_t addr, uint32_t value, uint32_t prev,
                                                                 PGXPValue* w, uint32_t* loaded_due)
{
    using namespace quick;
    if (!kPlainWord && __builtin_expect((prev && fields_name(instr, prev)) || rt == 0, 0)) {
        psx_pgxp_stretch_load(cpu, instr, addr, value, prev);
        if constexpr (kCounted)
            --s_hook_stats.load;
        return;
    }
    PGXPLoadWindow& L = s_load_window;
    // The register before the load, as prepare keeps it and arm takes it,
    // each copied from the register whole (a copy of the fresh copy would
    // wait on its stores; a copy through registers goes field by field).
    std::memcpy(&L.prepared.value, &s_gpr[rt], sizeof(PGXPValue));
    std::memcpy(&L.prepared.scalar, &s_gpr_s[rt], sizeof(PGXPScalar));
    L.prepared.source = 0;
    if constexpr (kOld) {
        std::memcpy(&L.old.value, &s_gpr[rt], sizeof(PGXPValue));
        std::memcpy(&L.old.scalar, &s_gpr_s[rt], sizeof(PGXPScalar));
        L.old.source = 0;
    }
    if constexpr (!kCounted)
        ++s_hook_stats.load;
    const uint32_t gen = s_gen;
    const bool zero = s_gpr_kind[rt] == kRegZero;  // the plain record, its scalar killed
    const uint32_t op = kOp ? kOp : instr >> 26;
    PGXPValue* const dst = &s_gpr[rt];
    const bool live = w && w->gen == gen && (w->flags & PGXP_F_VXY);
    if ((op == 35 && !live) || op == 32 || op == 36) {
        if (zero) {
            dst->value = value;
        } else {
            sc_kill(&s_gpr_s[rt]);
            reset(dst, value, gen);
            kind_written<-1, true>(rt, kRegZero);
        }
    } else if (op == 35) {
        sc_kill(&s_gpr_s[rt]);
        validate_live(w, value);
        *dst = *w;
        kind_written<-1, true>(rt, (dst->flags & PGXP_F_VXY) ? kRegUnknown : kRegPlain);
    } else if (op == 33 || op == 37) {
        sc_kill(&s_gpr_s[rt]);
        reset(dst, value, gen);
        dst->y16 = (int32_t)(value & 0xFFFF0000u);
        dst->flags = PGXP_F_VY;
        const int h = (addr >> 1) & 1;
        const uint16_t hf = h ? PGXP_F_VY : PGXP_F_VX, hd = h ? PGXP_F_DY : PGXP_F_DX;
        if (live && !(w->flags & PGXP_F_UNCLAMPED) && (w->flags & hf) &&
            (h ? w->value >> 16 : w->value & 0xFFFFu) == (value & 0xFFFFu)) {
            dst->x16 = h ? w->y16 : w->x16;
            dst->flags |= (uint16_t)(PGXP_F_VX | ((w->flags & hd) ? PGXP_F_DX : 0));
            kind_written<-1, true>(rt, kRegUnknown);
        } else {
            kind_written<-1, true>(rt, kRegMarked);  // the high half's own integer
        }
    } else {
        sc_kill(&s_gpr_s[rt]);
        reset(dst, value, gen);
        kind_written<-1, true>(rt, kRegUnknown);
    }
    if (kArmed)
        delay_pass_armed(prev, loaded_due);
    else if (prev)
        delay_pass(prev, loaded_due);
    // Armed: the slot sees the register as it was.
    if constexpr (kHeader) {
        L.prepared_reg = 0;
        L.reg = rt;
        L.gen = gen;
        L.armed = true;
        L.hidden = false;
    }
}

// The window's old record as a load taken with kOld false leaves it due:
// the same fields the load would have written, from the prepared record.
inline void window_old_from_prepared()
{
    PGXPLoadWindow& L = s_load_window;
    std::memcpy(&L.old.value, &L.prepared.value, sizeof(PGXPValue));
    std::memcpy(&L.old.scalar, &L.prepared.scalar, sizeof(PGXPScalar));
    L.old.source = 0;
}

namespace quick {
// A store's count, unless its caller counts it; and the hook's rule, its
// count taken back where the caller counts.
template <bool kCounted>
inline void store_counted()
{
    if constexpr (!kCounted)
        ++s_hook_stats.store;
}
template <bool kCounted>
inline void store_hook(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value)
{
    psx_pgxp_store(cpu, instr, addr, value);
    if constexpr (kCounted)
        --s_hook_stats.store;
}
}  // namespace quick

// psx_pgxp_stretch_store for an aligned SW, SH or SB, value as the hook
// takes it (quick_ready holds). A byte into a live shadow and a store of
// a register with a scalar go to the hook's own rules. kRingMade: the
// caller found the store ring made; kUnnamed: trace_unnamed() for its run;
// kCounted: the caller counts the word (s_hook_stats.store) itself.
template <uint32_t kOp = 0, int kMode = -1, bool kArmed = false, bool kRingMade = false, bool kUnnamed = false,
          bool kCounted = false>
inline __attribute__((always_inline)) void quick_stretch_store_at(CPUState* cpu, uint32_t instr, uint32_t rt,
                                                                  uint32_t addr, uint32_t value, uint32_t prev,
                                                                  PGXPValue* w, uint32_t* loaded_due = nullptr);
inline __attribute__((always_inline)) void quick_stretch_store(CPUState* cpu, uint32_t instr, uint32_t addr,
                                                               uint32_t value, uint32_t prev)
{
    if (__builtin_expect(prev && quick::fields_name(instr, prev), 0)) {
        psx_pgxp_stretch_store(cpu, instr, addr, value, prev);
        return;
    }
    quick_stretch_store_at(cpu, instr, quick::f_rt(instr), addr, value, prev, pgxp_ptr(addr));
}

// quick_stretch_store with w the address's shadow slot (pgxp_ptr's), for a
// word that names neither prev nor its shadow; kOp: its opcode where the
// caller knows it (0: read from the word); rt: its rt field; kArmed: the
// word before was an inline load of prev (see delay_pass_armed).
template <uint32_t kOp, int kMode, bool kArmed, bool kRingMade, bool kUnnamed, bool kCounted>
inline __attribute__((always_inline)) void quick_stretch_store_at(CPUState* cpu, uint32_t instr, uint32_t rt,
                                                                  uint32_t addr, uint32_t value, uint32_t prev,
                                                                  PGXPValue* w, uint32_t* loaded_due)
{
    using namespace quick;
    const uint32_t op = kOp ? kOp : instr >> 26;
    const uint32_t gen = s_gen;
    if (op == 40 && w) {
        // SB into a word whose shadow is not live: nothing but the count.
        if (w->gen == gen && (w->flags & PGXP_F_VXY)) {
            store_hook<kCounted>(cpu, instr, addr, value);
        } else {
            store_counted<kCounted>();
        }
    } else if ((op == 43 || op == 41) && w) {
        // SW and SH of a register without a scalar of this generation (in
        // CPU mode a scalar may become the word's precise half).
        const PGXPValue& src = s_gpr[rt];
        const bool plain = known_plain(rt);
        if (op == 43 && plain) {
            // The common word: a register known to carry nothing.
            store_counted<kCounted>();
            const uint16_t src_flags = src.flags;
            reset(w, value, gen);
            note_store_known<kRingMade, kUnnamed>(0x2B, (uint8_t)rt, false, src_flags, addr, value, 0, 0, 0);
        } else if (kOp == 41 && !(w->gen == gen && (w->flags & PGXP_F_VXY)) &&
                   (plain || s_gpr_kind[rt] == kRegMarked)) {
            // SH (where the caller knows it one) into a word without a live
            // shadow of a register with no scalar of this generation: the
            // word's record is the half alone, precise where the register is
            // marked with its own low half. (Left to the merge below where
            // the word is read from the instruction: in a caller with many
            // rules inline this one costs more in registers than it saves.)
            store_counted<kCounted>();
            const uint32_t h = (addr >> 1) & 1, half = value & 0xFFFFu;
            const uint16_t src_flags = src.flags;
            int32_t x16 = 0, y16 = 0;
            uint16_t fl = 0;
            if (!plain && rt && (src_flags & PGXP_F_VX) && (src.value & 0xFFFFu) == half) {
                // A marked low half is its own integer (no derived mark); r0 lends none.
                (h ? y16 : x16) = src.x16;
                fl = h ? PGXP_F_VY : PGXP_F_VX;
            }
            w->x16 = x16;
            w->y16 = y16;
            w->z = 0;
            w->flags = fl;
            w->value = half << (16u * h);
            w->gen = gen;
            note_store_known<kRingMade, kUnnamed>(0x29, (uint8_t)rt, !plain, src_flags, addr, half, fl, x16, y16);
        } else if (cpu_mode_is<kMode>() && rt && !plain && s_gpr_s[rt].gen == gen) {
            store_hook<kCounted>(cpu, instr, addr, value);
        } else if (op == 43) {
            store_counted<kCounted>();
            const uint16_t src_flags = src.flags;
            if (!plain && src.gen == gen && (src_flags & PGXP_F_VXY)) {
                PGXPValue t = src;
                validate_live(&t, value);
                *w = t;
                const bool live = t.flags & PGXP_F_VXY;
                note_store_known<kRingMade, kUnnamed>(0x2B, (uint8_t)rt, true, src_flags, addr, value, live ? t.flags : 0,
                                 live ? t.x16 : 0, live ? t.y16 : 0);
            } else {
                reset(w, value, gen);
                note_store_known<kRingMade, kUnnamed>(0x2B, (uint8_t)rt, false, src_flags, addr, value, 0, 0, 0);
            }
        } else {
            store_counted<kCounted>();
            const int h = (addr >> 1) & 1;
            const uint32_t sh = 16u * (uint32_t)h, half = value & 0xFFFFu;
            const uint16_t hf = h ? PGXP_F_VY : PGXP_F_VX, hd = h ? PGXP_F_DY : PGXP_F_DX;
            if (!(w->gen == gen && (w->flags & PGXP_F_VXY)))
                reset(w, half << sh, gen);
            w->value = (w->value & ~(0xFFFFu << sh)) | (half << sh);
            w->flags &= (uint16_t)~(hf | hd | PGXP_F_VZ | PGXP_F_PROJECTION | PGXP_F_UNCLAMPED);
            w->z = 0;
            // The register's precise low half, while it is the half stored.
            if (rt && src.gen == gen && (src.flags & PGXP_F_VXY) && !(src.flags & PGXP_F_UNCLAMPED) &&
                (src.flags & PGXP_F_VX) && (src.value & 0xFFFFu) == half) {
                (h ? w->y16 : w->x16) = src.x16;
                w->flags |= (uint16_t)(hf | ((src.flags & PGXP_F_DX) ? hd : 0));
            }
            note_store_inline<kRingMade, kUnnamed>(0x29, (uint8_t)rt, src, addr, half, *w);
        }
    } else {
        store_hook<kCounted>(cpu, instr, addr, value);
    }
    if (kArmed)
        delay_pass_armed(prev, loaded_due);
    else if (prev)
        delay_pass(prev, loaded_due);
}

}  // namespace pgxp
