// Precision tracking through interpreted CPU instructions: loads, stores,
// ALU, multiply/divide, coprocessor moves, and the load-delay window.
//
// Always (while active) shadows are copied through loads, stores and moves,
// re-validated against the value actually moved, and reset to exact values
// by everything else. In CPU mode the precise scalar of a whole register
// also rides through arithmetic, shifts and multiply/divide, precise halves
// survive additions and 16-bit shifts, and halfword and word stores turn a
// precise scalar back into a word shadow. The load-delay window keeps the
// shadow of a loaded register in step with the R3000A's delay slot: the
// slot sees the old register's shadow, and the loaded one lands after it
// unless the slot wrote the register itself.
#include <cmath>
#include <cstdio>

#include "cpu_state.h"
#include "pgxp_internal.h"

namespace pgxp {

// The single load-delay record. It goes through prepare (save the register before the load), arm
// (the load is done), begin (hide the loaded shadow) and end (bring it back). There is room for
// one armed load, so an armed window must be closed before the next one is armed.
PGXPLoadWindow s_load_window;

namespace {

inline uint32_t f_op(uint32_t i) { return i >> 26; }
inline uint32_t f_rs(uint32_t i) { return (i >> 21) & 31; }
inline uint32_t f_rt(uint32_t i) { return (i >> 16) & 31; }
inline uint32_t f_rd(uint32_t i) { return (i >> 11) & 31; }
inline uint32_t f_funct(uint32_t i) { return i & 63; }
// Sign-extends the low 16 bits, so 0xFFFF gives -1.
inline int32_t f_simm(uint32_t i) { return (int16_t)(uint16_t)i; }

// Both tables are indexed by half: 0 is the low half (x), 1 the high half (y).
constexpr uint16_t kHalfFlag[2] = {PGXP_F_VX, PGXP_F_VY};
constexpr uint16_t kHalfDerived[2] = {PGXP_F_DX, PGXP_F_DY};

inline uint32_t half_of(uint32_t v, int h) { return h ? v >> 16 : v & 0xFFFFu; }
inline int32_t& p16_of(PGXPValue& pv, int h) { return h ? pv.y16 : pv.x16; }
inline int32_t p16_of(const PGXPValue& pv, int h) { return h ? pv.y16 : pv.x16; }

// The shadow of a half changes: its precision, depth, projection and token go.
inline void clear_half(PGXPValue* pv, int h)
{
    // The other half keeps its precision. Depth, projection and the unclamped mark describe the
    // word as a whole, so they go when either half changes.
    pv->flags &= (uint16_t)~(kHalfFlag[h] | kHalfDerived[h] | PGXP_F_VZ | PGXP_F_PROJECTION | PGXP_F_UNCLAMPED);
    pv->z = 0;
    if (s_sources)
        source_set(pv, 0);
}

// Copies src (re-validated against `value`) to dst, or makes dst exact. The
// token travels only with the value it was attached to.
inline void move_or_exact(PGXPValue* dst, const PGXPValue* src, uint32_t value)
{
    // dst and src may be the same slot (ADDIU r,r,0), so the token is read before anything is
    // written. Validation works on a copy, which leaves the source shadow as it was.
    if (pv_live(src)) {
        const uint64_t token = s_sources && src->value == value ? source_get(src) : 0;
        PGXPValue t = *src;
        pv_validate(&t, value);
        *dst = t;
        if (s_sources)
            source_set(dst, token);
    } else {
        pv_reset(dst, value);
    }
}

bool comp_tracked(const PGXPValue& pv, uint32_t v, int h)
{
    // Each half is judged alone: a word whose high half has gone stale can still offer a precise
    // low half, as long as those 16 bits match the value in use.
    return pv_alive(&pv) && !(pv.flags & PGXP_F_UNCLAMPED) && (pv.flags & kHalfFlag[h]) &&
           half_of(pv.value, h) == half_of(v, h);
}

int64_t comp16(const PGXPValue& pv, uint32_t v, int h)
{
    // Gives a usable 16.16 number either way: the precise half if tracked, otherwise the signed
    // integer half times 65536. An untracked 0xFFFE gives -2 * 65536 = -131072.
    if (comp_tracked(pv, v, h))
        return p16_of(pv, h);
    return (int64_t)(int16_t)half_of(v, h) * 65536;
}

uint16_t derived_bits(const PGXPValue& pv, uint32_t v)
{
    // Returns the derived marks of those halves that still match v, so a result built from them
    // can inherit the marks.
    if (!pv_alive(&pv) || (pv.flags & PGXP_F_UNCLAMPED))
        return 0;
    uint16_t out = 0;
    for (int h = 0; h < 2; ++h)
        if ((pv.flags & kHalfFlag[h]) && (pv.flags & kHalfDerived[h]) && half_of(pv.value, h) == half_of(v, h))
            out |= kHalfDerived[h];
    return out;
}

// A depth of zero counts as no depth, even with the flag set.
inline bool has_depth(const PGXPValue& pv) { return pv_alive(&pv) && (pv.flags & PGXP_F_VZ) && pv.z; }

void keep_depth(PGXPValue* dst, const PGXPValue& p, const PGXPValue& other)
{
    // Depth is handed on only if p alone has one and both result halves are precise. With two
    // depths there is no telling which belongs to the result, so it gets none.
    if ((dst->flags & PGXP_F_VXY) == PGXP_F_VXY && has_depth(p) && !has_depth(other)) {
        dst->z = p.z;
        dst->flags |= PGXP_F_VZ;
    }
}

bool halves_independent(uint32_t a, uint32_t b, uint32_t r, bool sub)
{
    // True if no carry or borrow crosses from the low half into the high one, so that the halves
    // can be computed separately. 0x0001FFFF + 1 has a low sum of 0x10000 and is refused;
    // 0x00010005 - 3 has a low difference of 2 and passes.
    const int64_t c = sub ? (int64_t)(a & 0xFFFF) - (int64_t)(b & 0xFFFF) : (int64_t)(a & 0xFFFF) + (b & 0xFFFF);
    return ((uint32_t)c & 0xFFFFu) == (r & 0xFFFFu) && c >= 0 && c <= 0xFFFF && r == (sub ? a - b : a + b);
}

bool half_exact(const PGXPValue& pv, uint32_t value, int h)
{
    // Decides whether the precise half is close enough to its integer to be carried through a
    // bitwise operation.
    if (!comp_tracked(pv, value, h))
        return false;
    const int32_t a = (int16_t)half_of(value, h);
    const int32_t p = p16_of(pv, h);
    const int64_t d = (int64_t)p - (int64_t)a * 65536;
    // A derived half may differ from its integer by more than a fraction: from above -1 to below
    // +2, in 16.16 units.
    if (pv.flags & kHalfDerived[h])
        return d > -65536 && d < 131072;
    if (s_preserve_projection) {
        // Sign-extends the low 11 bits. The wider range, above -4 and below +5, applies only if
        // bits 11 and 12 repeat that sign and the field is within -1023..1022. For 0x07FF the
        // field reads -1 but bit 11 is 0, so the ordinary test below decides.
        const int32_t s = (int32_t)((uint32_t)a << 21) >> 21;
        const unsigned sign = s < 0 ? 1u : 0u;
        if (s >= -1023 && s <= 1022 && (((uint32_t)a >> 11) & 1u) == sign && (((uint32_t)a >> 12) & 1u) == sign)
            return d > -262144 && d < 327680;
    }
    // The shift rounds down, so 5.75 matches an integer half of 5.
    return (p >> 16) == a;
}

bool carry_field(PGXPValue* dst, const PGXPValue& src, uint32_t sval, uint32_t result, int h)
{
    // The low 11 bits must come through the operation unchanged; bits above them may change.
    if (!half_exact(src, sval, h) || ((half_of(sval, h) ^ half_of(result, h)) & 0x7FFu))
        return false;
    // The change in the upper bits is applied to the precise value as a whole number. Masking 2053
    // (0x0805) with 0x07FF gives 5, a move of -2048, so a precise 2053.5 becomes 5.5.
    const int64_t moved = ((int64_t)(int16_t)half_of(result, h) - (int16_t)half_of(sval, h)) * 65536;
    p16_of(*dst, h) = (int32_t)(p16_of(src, h) + moved);
    dst->flags |= (uint16_t)(kHalfFlag[h] | (src.flags & kHalfDerived[h]));
    return true;
}

void alu_bitwise(PGXPValue* dst, const PGXPValue& a, uint32_t s1, const PGXPValue& b, uint32_t s2, uint32_t result)
{
    if (!pv_live(&a) && !pv_live(&b)) {
        // Neither operand has a precise half to carry: only zero halves.
        pv_reset(dst, result);
        if (!(result & 0xFFFFu))
            dst->flags |= PGXP_F_VX;
        if (!(result >> 16))
            dst->flags |= PGXP_F_VY;
        return;
    }
    const PGXPValue A = a, B = b;  // dst may be an operand
    pv_reset(dst, result);
    const PGXPValue *p = &A, *q = &B;
    uint32_t ps = s1, qs = s2;
    // The operand with depth is tried first for each half, which gives its depth the best chance
    // of following the result.
    if (!has_depth(A) && has_depth(B)) {
        p = &B, q = &A;
        ps = s2, qs = s1;
    }
    int from[2] = {0, 0};
    for (int h = 0; h < 2; ++h) {
        // A half that neither operand can supply is still exact if it is zero. Its `from` entry
        // stays 0, so such a half does not count as taken from an operand.
        if (carry_field(dst, *p, ps, result, h))
            from[h] = 1;
        else if (carry_field(dst, *q, qs, result, h))
            from[h] = 2;
        else if (half_of(result, h) == 0)
            dst->flags |= kHalfFlag[h];
    }
    // Depth follows only when both halves came from the same operand. A word put together from two
    // registers has no single depth.
    if (from[0] && from[0] == from[1])
        keep_depth(dst, from[0] == 1 ? *p : *q, from[0] == 1 ? *q : *p);
}

// Precise value of the whole register as a real number (false: not precise).
bool reg_scalar(const PGXPValue& pv, const PGXPScalar& sc, uint32_t v, double* out)
{
    // A scalar that is valid for v wins; the halves are only consulted without one.
    if (sc_valid(&sc, v)) {
        *out = sc.v;
        return true;
    }
    // The low half can stand for the whole register only if the register holds a 16-bit number,
    // either sign-extended or zero-extended, and the high half is exactly that extension.
    const bool sext = v == (uint32_t)(int32_t)(int16_t)(uint16_t)v, zext = v == (v & 0xFFFFu);
    if (pv_alive(&pv) && pv.value == v && (pv.flags & PGXP_F_VXY) == PGXP_F_VXY && (sext || zext) &&
        pv.y16 == (int32_t)(v & 0xFFFF0000u)) {
        double r = pv.x16 / 65536.0;
        // x16 is signed, so a zero-extended value with bit 15 set needs 65536 added: 0x0000FFF0 is
        // held as -16 and must read as 65520.
        if (!sext && (v & 0x8000u))
            r += 65536.0;
        *out = r;
        return true;
    }
    *out = (double)(int32_t)v;
    // On false, *out still holds the signed integer value. Callers rely on this when only one of
    // two operands is precise.
    return false;
}

inline bool gpr_scalar(uint32_t reg, uint32_t v, double* out)
{
    // Register zero is the plain number 0 and does not count as a precise operand.
    if (reg == 0) {
        *out = 0;
        return false;
    }
    return reg_scalar(s_gpr[reg], s_gpr_s[reg], v, out);
}

// A precise scalar as a 16.16 half: only inside (half - 1, half + 2).
bool scalar_to_half(double v, int32_t half, int32_t* p16, bool* derived)
{
    // For a half of 5, v = 5.75 is stored as 376832 and is not derived; v = 6.25 is also accepted,
    // but marked derived because it rounds down to 6. From 7.0 up it is refused.
    const double d = v - half;
    if (!(d > -1.0 && d < 2.0))
        return false;
    *p16 = (int32_t)std::floor(v * 65536.0);
    *derived = std::floor(v) != (double)half;
    return true;
}

void add_immediate_halves(PGXPValue* dst, const PGXPValue& a, uint32_t result, uint32_t s1, int32_t imm)
{
    // Adding zero is a move, so the shadow is copied with its depth and token instead of being
    // rebuilt.
    if (imm == 0) {
        move_or_exact(dst, &a, result);
        return;
    }
    // A negative immediate is handled as subtracting its magnitude. Added as a 32-bit number, -3
    // would be 0xFFFFFFFD and nearly always carry into the high half.
    const uint32_t mag = (uint32_t)(imm < 0 ? -imm : imm);
    if (s_cpu_mode && halves_independent(s1, mag, result, imm < 0) &&
        (comp_tracked(a, s1, 0) || comp_tracked(a, s1, 1))) {
        const PGXPValue A = a;
        pv_reset(dst, result);
        // The immediate moves the low half only. A half that was not tracked enters as its
        // integer, which is why both can be marked precise below.
        dst->x16 = (int32_t)(comp16(A, s1, 0) + (imm < 0 ? -(int64_t)mag : (int64_t)mag) * 65536);
        dst->y16 = (int32_t)comp16(A, s1, 1);
        dst->flags = (uint16_t)(derived_bits(A, s1) | PGXP_F_VXY);
        // Depth survives only if both halves were tracked, not when one was filled in from its
        // integer.
        if (comp_tracked(A, s1, 0) && comp_tracked(A, s1, 1) && has_depth(A)) {
            dst->z = A.z;
            dst->flags |= PGXP_F_VZ;
        }
        return;
    }
    pv_reset(dst, result);
}

void add_sub_halves(PGXPValue* dst, const PGXPValue& a, uint32_t s1, const PGXPValue& b, uint32_t s2, uint32_t result,
                    bool sub)
{
    // One tracked half among the four is enough; the other three enter as integers.
    if (s_cpu_mode && halves_independent(s1, s2, result, sub) &&
        (comp_tracked(a, s1, 0) || comp_tracked(a, s1, 1) || comp_tracked(b, s2, 0) || comp_tracked(b, s2, 1))) {
        // Copies are needed because dst may be one of the operands and is reset next.
        const PGXPValue A = a, B = b;
        pv_reset(dst, result);
        dst->x16 = (int32_t)(sub ? comp16(A, s1, 0) - comp16(B, s2, 0) : comp16(A, s1, 0) + comp16(B, s2, 0));
        dst->y16 = (int32_t)(sub ? comp16(A, s1, 1) - comp16(B, s2, 1) : comp16(A, s1, 1) + comp16(B, s2, 1));
        dst->flags = (uint16_t)(PGXP_F_VXY | derived_bits(A, s1) | derived_bits(B, s2));
        // The first operand has the first claim to hand on its depth. The second can do so only in
        // an addition and only if the first was not fully tracked; a subtrahend's depth is not
        // kept.
        if (comp_tracked(A, s1, 0) && comp_tracked(A, s1, 1))
            keep_depth(dst, A, B);
        else if (!sub && comp_tracked(B, s2, 0) && comp_tracked(B, s2, 1))
            keep_depth(dst, B, A);
        return;
    }
    pv_reset(dst, result);
}

void alu_halves(uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2)
{
    const uint32_t op = f_op(instr), rs = f_rs(instr), rt = f_rt(instr), rd = f_rd(instr);
    const PGXPValue& a = s_gpr[rs];
    // Immediate forms write rt and register forms write rd. A write to register zero is dropped in
    // both.
    if (op != 0) {
        if (rt == 0)
            return;
        PGXPValue* dst = &s_gpr[rt];
        switch (op) {
        case 8:
        case 9: add_immediate_halves(dst, a, result, s1, f_simm(instr)); return;
        case 12:
        case 13:
        case 14: {
            const PGXPValue none{};
            alu_bitwise(dst, a, s1, none, s2, result);
            // ORI over a zero low half sets that half to the immediate, so it is known exactly.
            // After LUI 0x0012, ORI 0x0034 stores 0x34 * 65536 here while the high half was
            // carried above.
            if (op == 13 && !(dst->flags & PGXP_F_VX) && (s1 & 0xFFFFu) == 0) {
                dst->x16 = (int32_t)(int16_t)(uint16_t)instr * 65536;
                dst->flags |= PGXP_F_VX;
            }
            return;
        }
        case 15:
            // LUI builds a constant: the low half is zero and the high half is the immediate, so
            // both are exact.
            pv_reset(dst, result);
            dst->y16 = (int32_t)(result & 0xFFFF0000u);
            dst->flags = PGXP_F_VXY;
            return;
        default: pv_reset(dst, result); return;
        }
    }
    const uint32_t f = f_funct(instr);
    // MTHI and MTLO. HI and LO have their shadows in slots 32 and 33, after the 32 general
    // registers.
    if (f == 17 || f == 19) {
        PGXPValue* dst = &s_gpr[f == 17 ? 32 : 33];
        if (s_cpu_mode && pv_live(&a))
            move_or_exact(dst, &a, result);
        else
            pv_reset(dst, result);
        return;
    }
    if (rd == 0)
        return;
    PGXPValue* dst = &s_gpr[rd];
    const PGXPValue& b = s_gpr[rt];
    // Comparisons such as SLT give 0 or 1, with nothing of the operands' precision left in them.
    if (f >= 40) {
        pv_reset(dst, result);
        return;
    }
    switch (f) {
    case 0: case 2: case 3: case 4: case 6: case 7: {
        const PGXPValue B = b;
        pv_reset(dst, result);
        // For shifts, s1 is the value of rt and s2 the shift amount. Only a shift by 16 moves a
        // half intact into the other place; any other amount mixes the halves.
        if (!s_cpu_mode || s2 != 16 || !pv_live(&B))
            return;
        if (f == 0 || f == 4) {
            // The low half moves up, so its derived mark changes from DX to DY. The vacated low
            // half is an exact zero.
            if (comp_tracked(B, s1, 0)) {
                dst->y16 = B.x16;
                dst->flags |= (uint16_t)(PGXP_F_VY | ((B.flags & PGXP_F_DX) ? PGXP_F_DY : 0));
            }
            dst->x16 = 0;
            dst->flags |= PGXP_F_VX;
        } else {
            if (comp_tracked(B, s1, 1)) {
                dst->x16 = B.y16;
                dst->flags |= (uint16_t)(PGXP_F_VX | ((B.flags & PGXP_F_DY) ? PGXP_F_DX : 0));
            }
            // After a right shift the high half holds only zeros or copies of the sign, so it is
            // exact as it stands in the result.
            dst->y16 = (int32_t)(result & 0xFFFF0000u);
            dst->flags |= PGXP_F_VY;
        }
        return;
    }
    case 16:
    case 18: {
        // MFHI and MFLO bring back the shadow that MTHI, MTLO or a multiply or divide left in HI
        // or LO.
        const PGXPValue& src = s_gpr[f == 16 ? 32 : 33];
        if (s_cpu_mode && pv_live(&src))
            move_or_exact(dst, &src, result);
        else
            pv_reset(dst, result);
        return;
    }
    case 32: case 33: case 34: case 35: {
        const bool sub = f >= 34;
        // Adding register zero, or subtracting it, is a plain move and keeps the whole shadow.
        // Zero minus rt is not a move and goes through the subtraction.
        if (rt != 0 && (sub || rs != 0))
            add_sub_halves(dst, a, s1, b, s2, result, sub);
        else
            move_or_exact(dst, rt != 0 ? &b : &a, result);
        return;
    }
    case 37:
        // OR with register zero is the usual register move, so the whole shadow is copied; an OR
        // of two registers falls through to the bitwise rule.
        if (rs == 0 || rt == 0) {
            move_or_exact(dst, rt != 0 ? &b : &a, result);
            return;
        }
        [[fallthrough]];
    case 36:
    case 38:
    case 39: alu_bitwise(dst, a, s1, b, s2, result); return;
    default: pv_reset(dst, result); return;
    }
}

void alu_scalar(uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2)
{
    const uint32_t op = f_op(instr), rs = f_rs(instr), rt = f_rt(instr), rd = f_rd(instr);
    double x = 0, y = 0;
    if (op != 0) {
        if (rt == 0)
            return;
        PGXPScalar* d = &s_gpr_s[rt];
        // The sum is also formed in 64 bits. If it differs from the result, the 32-bit addition
        // wrapped and the real number no longer describes the register.
        if ((op == 8 || op == 9) && gpr_scalar(rs, s1, &x) &&
            (int64_t)(int32_t)s1 + f_simm(instr) == (int64_t)(int32_t)result)
            sc_set(d, x + f_simm(instr), result);
        else
            sc_kill(d);
        return;
    }
    const uint32_t f = f_funct(instr);
    if (f == 17 || f == 19) {
        PGXPScalar* d = &s_gpr_s[f == 17 ? 32 : 33];
        if (gpr_scalar(rs, s1, &x))
            sc_set(d, x, result);
        else
            sc_kill(d);
        return;
    }
    if (rd == 0)
        return;
    PGXPScalar* d = &s_gpr_s[rd];
    const uint32_t n = s2 & 31;
    switch (f) {
    case 0:
    case 4:
        // The left shift must lose no significant bits: the 64-bit product has to equal the signed
        // result.
        if (gpr_scalar(rt, s1, &x) && (int64_t)(int32_t)s1 * (int64_t{1} << n) == (int64_t)(int32_t)result)
            return sc_set(d, std::ldexp(x, (int)n), result);
        break;
    case 2:
    case 6:
        // SRL fills with zeros, which equals a division only for a value that is not negative.
        if (gpr_scalar(rt, s1, &x) && (int32_t)s1 >= 0)
            return sc_set(d, std::ldexp(x, -(int)n), result);
        break;
    case 3:
    case 7:
        // The scalar keeps the fraction that the integer shift drops: 5 shifted right by 1 gives
        // 2, with a scalar of 2.5.
        if (gpr_scalar(rt, s1, &x))
            return sc_set(d, std::ldexp(x, -(int)n), result);
        break;
    case 16:
    case 18: {
        const PGXPScalar& s = s_gpr_s[f == 16 ? 32 : 33];
        if (sc_valid(&s, result))
            return sc_set(d, s.v, result);
        break;
    }
    case 32: case 33: case 34: case 35: {
        const bool sub = f >= 34;
        // Both calls must run, without a short circuit, since each also fills in x or y with at
        // least the integer value.
        const bool px = gpr_scalar(rs, s1, &x), py = gpr_scalar(rt, s2, &y);
        // Catches signed overflow: 0x7FFFFFFF + 1 is 2147483648 here but -2147483648 as a result,
        // so the scalar is dropped.
        const int64_t wide = sub ? (int64_t)(int32_t)s1 - (int32_t)s2 : (int64_t)(int32_t)s1 + (int32_t)s2;
        if ((px || py) && wide == (int64_t)(int32_t)result)
            return sc_set(d, sub ? x - y : x + y, result);
        break;
    }
    case 37:
        if (rs == 0 && gpr_scalar(rt, s2, &y))
            return sc_set(d, y, result);
        if (rt == 0 && gpr_scalar(rs, s1, &x))
            return sc_set(d, x, result);
        break;
    default: break;
    }
    // Any operation without a rule, or whose conditions failed, ends here, so that the old scalar
    // does not outlive the register's value.
    sc_kill(d);
}

}  // namespace

void publish_half_shadow(PGXPValue* w, uint32_t addr, uint32_t value, const PGXPValue* src, const double* scalar)
{
    // Address bit 1 picks the half of the word that is written: 0 low, 1 high.
    const int h = (addr >> 1) & 1;
    const uint32_t half = value & 0xFFFFu;
    // With no live word shadow to patch, a new one is started. Only the stored half is known here,
    // so the other is filled with zero bits.
    if (!pv_live(w))
        pv_reset(w, half << (16 * h));
    w->value = (w->value & ~(0xFFFFu << (16 * h))) | (half << (16 * h));
    // Must come before the new precision is set, or it would wipe it again.
    clear_half(w, h);
    if (s_cpu_mode && scalar) {
        int32_t p;
        bool derived;
        // The scalar is tried first. If it lies too far from the stored half, the register's low
        // half below is the second choice.
        if (scalar_to_half(*scalar, (int16_t)half, &p, &derived)) {
            p16_of(*w, h) = p;
            w->flags |= (uint16_t)(kHalfFlag[h] | (derived ? kHalfDerived[h] : 0));
            return;
        }
    }
    if (!src)
        return;
    const PGXPValue& r = *src;
    // A halfword store always takes the register's low half, so the source is its x even when the
    // target is the word's y.
    if (pv_live(&r) && !(r.flags & PGXP_F_UNCLAMPED) && (r.flags & PGXP_F_VX) && (r.value & 0xFFFFu) == half) {
        p16_of(*w, h) = r.x16;
        w->flags |= (uint16_t)(kHalfFlag[h] | ((r.flags & PGXP_F_DX) ? kHalfDerived[h] : 0));
    }
}

bool cpu_reg_scalar(const PGXPValue& pv, const PGXPScalar& sc, uint32_t v, double* out)
{
    return reg_scalar(pv, sc, v, out);
}

void cpu_add_immediate_halves(PGXPValue* dst, const PGXPValue& a, uint32_t result, uint32_t s1, int32_t imm)
{
    add_immediate_halves(dst, a, result, s1, imm);
}

namespace {

inline void save_reg(PGXPLoadRegister* out, uint32_t reg)
{
    out->value = s_gpr[reg];
    out->scalar = s_gpr_s[reg];
    out->source = source_get(&s_gpr[reg]);
}

inline void restore_reg(uint32_t reg, const PGXPLoadRegister& in)
{
    // Whatever was recorded about the register's kind belonged to the shadow being replaced, so it
    // is dropped before the old state goes back.
    gpr_kind_drop(reg);
    s_gpr[reg] = in.value;
    s_gpr_s[reg] = in.scalar;
    source_set(&s_gpr[reg], in.source);
    psx_pgxp_plain_mask &= ~(1u << reg);
}

}  // namespace

void load_window_clear() { s_load_window = PGXPLoadWindow{}; }
// Exposes the window as raw bytes for the checkpoint to copy out and back. The struct must stay
// copyable with memcpy, and if it outgrows the checkpoint's 512-byte buffer every rollback becomes
// inexact.
void* load_window_bytes(size_t* size)
{
    *size = sizeof s_load_window;
    return &s_load_window;
}

}  // namespace pgxp

using namespace pgxp;

extern "C" {

// The hooks run for every interpreted word while tracking is on: each one
// is flattened into a single body (the rules are small and many).
__attribute__((flatten)) void psx_pgxp_load(CPUState*, uint32_t instr, uint32_t addr, uint32_t value)
{
    if (!g_pgxp_active)
        return;
    ++s_hook_stats.load;
    uint32_t op = f_op(instr);
    const uint32_t rt = f_rt(instr);
    if (rt == 0)
        return;
    gpr_kind_drop(rt);
    // No scalar is kept for memory, so a load ends the register's old one. A 16-bit value can
    // still be read as a scalar later from its halves.
    sc_kill(&s_gpr_s[rt]);
    // LWL at byte 3 and LWR at byte 0 load the full word on this little-endian machine, so they
    // are treated as LW.
    if ((op == 34 && (addr & 3) == 3) || (op == 38 && (addr & 3) == 0))
        op = 35;
    PGXPValue* dst = &s_gpr[rt];
    PGXPValue* w = pgxp_ptr_w(addr);
    if (op == 35) {
        if (pv_live(w)) {
            // The memory shadow itself is checked against the value just read, so a word changed
            // behind the shadow's back does not pass on old precision.
            pv_validate(w, value);
            pv_copy(dst, w);
        } else {
            pv_reset(dst, value);
        }
        return;
    }
    if (op == 33 || op == 37) {
        pv_reset(dst, value);
        // The high half is only the sign or zero extension of the halfword, so it is exact in any
        // case.
        dst->y16 = (int32_t)(value & 0xFFFF0000u);
        dst->flags = PGXP_F_VY;
        const int h = (addr >> 1) & 1;
        // The half at this address supplies the register's x, whichever half of the word it was.
        if (pv_live(w) && !(w->flags & PGXP_F_UNCLAMPED) && (w->flags & kHalfFlag[h]) &&
            half_of(w->value, h) == (value & 0xFFFFu)) {
            dst->x16 = p16_of(*w, h);
            dst->flags |= (uint16_t)(PGXP_F_VX | ((w->flags & kHalfDerived[h]) ? PGXP_F_DX : 0));
        }
        return;
    }
    // Byte loads and partial LWL or LWR carry no precise half, so the register is simply exact.
    pv_reset(dst, value);
}

__attribute__((flatten)) void psx_pgxp_store(CPUState*, uint32_t instr, uint32_t addr, uint32_t value)
{
    if (!g_pgxp_active)
        return;
    ++s_hook_stats.store;
    uint32_t op = f_op(instr);
    const uint32_t rt = f_rt(instr);
    PGXPValue* w = pgxp_ptr_w(addr);
    if (!w)
        return;
    // SWL at byte 3 and SWR at byte 0 write the full word and are treated as SW.
    if ((op == 42 && (addr & 3) == 3) || (op == 46 && (addr & 3) == 0))
        op = 43;
    switch (op) {
    case 40: {
        if (!pv_live(w))
            return;
        // The byte is patched into the shadow's value so the untouched half keeps matching memory.
        // At offset 2 the shift is 16, and only the high half loses its precision.
        const uint32_t sh = 8 * (addr & 3);
        w->value = (w->value & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
        clear_half(w, (addr >> 1) & 1);
        return;
    }
    case 41: {
        const PGXPValue src = s_gpr[rt];
        const PGXPScalar& sc = s_gpr_s[rt];
        // Only the low 16 bits are stored, so the scalar need not match the whole register, just
        // those bits and the current generation.
        const bool scalar = rt != 0 && sc.gen == s_gen && (sc.value & 0xFFFFu) == (value & 0xFFFFu);
        publish_half_shadow(w, addr, value, rt != 0 ? &src : nullptr, scalar ? &sc.v : nullptr);
        note_store(0x29, (uint8_t)rt, &src, addr, value & 0xFFFFu, w);
        return;
    }
    case 43: {
        const PGXPValue src = s_gpr[rt];
        move_or_exact(w, &s_gpr[rt], value);
        double v;
        int32_t p;
        bool derived;
        // A precise scalar can replace the copied shadow only if the word is a sign-extended
        // 16-bit number, because a half is all the room there is for it.
        if (s_cpu_mode && rt != 0 && sc_valid(&s_gpr_s[rt], value) &&
            value == (uint32_t)(int32_t)(int16_t)(uint16_t)value) {
            v = s_gpr_s[rt].v;
            if (scalar_to_half(v, (int16_t)(uint16_t)value, &p, &derived)) {
                // The word is rebuilt from the scalar: x takes the precise value and y the sign
                // extension, 0 or -65536.
                pv_reset(w, value);
                w->x16 = p;
                w->y16 = (int32_t)(value & 0xFFFF0000u);
                w->flags = (uint16_t)(PGXP_F_VXY | (derived ? PGXP_F_DX : 0));
            }
        }
        note_store(0x2B, (uint8_t)rt, &src, addr, value, w);
        return;
    }
    // A partial SWL or SWR is not patched in; the whole word shadow is dropped.
    default: pv_kill(w); return;
    }
}

__attribute__((flatten)) void psx_pgxp_alu(CPUState*, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2)
{
    if (!g_pgxp_active)
        return;
    ++s_hook_stats.alu;
    // The destination is rd or rt (or HI/LO).
    gpr_kind_drop(f_rt(instr));
    gpr_kind_drop(f_rd(instr));
    // The scalar step has to come first. It may read an operand's halves, and alu_halves
    // overwrites them when the destination is also an operand.
    if (s_cpu_mode)
        alu_scalar(instr, result, s1, s2);
    alu_halves(instr, result, s1, s2);
}

// Most words read registers with nothing precise to carry (no half
// precise, no scalar valid): every rule then leaves the result exact, with
// only the zero-half marks of the bitwise operations, ORI's low half over
// a zero one and LUI's high half. Anything else takes psx_pgxp_alu.
__attribute__((flatten)) void psx_pgxp_alu_fast(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1,
                                                uint32_t s2)
{
    if (!g_pgxp_active)
        return;
    const uint32_t op = f_op(instr), rs = f_rs(instr), rt = f_rt(instr);
    const uint32_t f = f_funct(instr);
    // What the rules read: rs, and rt where it is an operand; a scalar of
    // the current generation may be valid for the value passed.
    bool carry = pv_live(&s_gpr[rs]) || (s_cpu_mode && rs && s_gpr_s[rs].gen == s_gen);
    // In immediate forms rt is the destination, so its old shadow does not matter. Functions 16 to
    // 19 move HI and LO, which the short path does not handle.
    if (op == 0)
        carry = carry || pv_live(&s_gpr[rt]) || (s_cpu_mode && rt && s_gpr_s[rt].gen == s_gen) || (f >= 16 && f <= 19);
    if (carry) {
        psx_pgxp_alu(cpu, instr, result, s1, s2);
        return;
    }
    // Counted only here, since psx_pgxp_alu counts the words passed on to it.
    ++s_hook_stats.alu;
    const uint32_t d = op == 0 ? f_rd(instr) : rt;
    if (d == 0)
        return;
    gpr_kind_drop(d);
    if (s_cpu_mode)
        sc_kill(&s_gpr_s[d]);
    PGXPValue* const dst = &s_gpr[d];
    pv_reset(dst, result);
    if (op == 15) {
        dst->y16 = (int32_t)(result & 0xFFFF0000u);
        dst->flags = PGXP_F_VXY;
        return;
    }
    // OR with register zero is left out because alu_halves treats it as a move, which sets no
    // zero-half marks. These rules must stay in step with alu_bitwise and alu_halves, or the same
    // word would get different shadows on the two paths.
    const bool bitwise = op == 12 || op == 13 || op == 14 || (op == 0 && f >= 36 && f <= 39 && (f != 37 || (rs && rt)));
    if (bitwise) {
        if (!(result & 0xFFFFu))
            dst->flags |= PGXP_F_VX;
        if (!(result >> 16))
            dst->flags |= PGXP_F_VY;
        if (op == 13 && !(dst->flags & PGXP_F_VX) && (s1 & 0xFFFFu) == 0) {
            dst->x16 = (int32_t)(int16_t)(uint16_t)instr * 65536;
            dst->flags |= PGXP_F_VX;
        }
    }
}

void psx_pgxp_muldiv(CPUState*, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t s1, uint32_t s2)
{
    if (!g_pgxp_active)
        return;
    ++s_hook_stats.muldiv;
    // HI and LO become exact first, so every early return below leaves them valid. Only LO can
    // gain a scalar afterwards.
    pv_reset(&s_gpr[32], hi);
    pv_reset(&s_gpr[33], lo);
    sc_kill(&s_gpr_s[32]);
    sc_kill(&s_gpr_s[33]);
    if (!s_cpu_mode)
        return;
    const uint32_t f = f_funct(instr);
    const bool unsig = f == 25 || f == 27;
    // Scalars are signed real numbers, so an unsigned operand with its top bit set would be read
    // as negative.
    if (unsig && ((int32_t)s1 < 0 || (int32_t)s2 < 0))
        return;
    double a, b;
    const bool pa = gpr_scalar(f_rs(instr), s1, &a), pb = gpr_scalar(f_rt(instr), s2, &b);
    if (!pa && !pb)
        return;
    if (f == 24 || f == 25) {
        // The product has to fit into LO as a signed number: 0x10000 * 0x8000 is 2147483648, LO
        // reads as -2147483648, and no scalar is set.
        if ((int64_t)(int32_t)s1 * (int32_t)s2 != (int64_t)(int32_t)lo)
            return;
        sc_set(&s_gpr_s[33], a * b, lo);
    } else if (f == 26 || f == 27) {
        // Rules out division by zero, for the integer as well as the precise divisor, and the one
        // signed quotient that overflows.
        if (s2 == 0 || b == 0 || (s1 == 0x80000000u && s2 == 0xFFFFFFFFu))
            return;
        // LO holds the truncated quotient and the scalar the full one: 7 / 2 gives 3 with 3.5.
        sc_set(&s_gpr_s[33], a / b, lo);
    }
}

void psx_pgxp_cop2(CPUState*, uint32_t instr, uint32_t value, uint32_t addr)
{
    if (!g_pgxp_active)
        return;
    ++s_hook_stats.cop2;
    gpr_kind_drop(f_rt(instr));  // MFC2 and CFC2 write rt
    const uint32_t op = f_op(instr), rs = f_rs(instr), rt = f_rt(instr), rd = f_rd(instr);
    if (op == 18) {
        switch (rs) {
        case 0:  // MFC2
            if (rt == 0)
                return;
            move_or_exact(&s_gpr[rt], &s_gte[rd], value);
            if (s_cpu_mode && sc_valid(&s_gte_s[rd], value))
                s_gpr_s[rt] = s_gte_s[rd];
            else
                sc_kill(&s_gpr_s[rt]);
            return;
        case 2:  // CFC2
            if (rt == 0)
                return;
            // Shadows of control registers are only handed on in CPU mode; otherwise the move
            // gives an exact register.
            if (s_cpu_mode)
                move_or_exact(&s_gpr[rt], &s_gtc[rd], value);
            else
                pv_reset(&s_gpr[rt], value);
            if (s_cpu_mode && sc_valid(&s_gtc_s[rd], value))
                s_gpr_s[rt] = s_gtc_s[rd];
            else
                sc_kill(&s_gpr_s[rt]);
            return;
        case 4: {  // MTC2
            if (rt != 0)
                move_or_exact(&s_gte[rd], &s_gpr[rt], value);
            else
                pv_reset(&s_gte[rd], value);
            sc_kill(&s_gte_s[rd]);
            // Data registers 8 to 11 are IR0 to IR3, which hold 16-bit values, so a scalar is kept
            // only if the word is a sign-extended 16-bit number.
            if (s_cpu_mode && rd >= 8 && rd <= 11 && rt != 0 && sc_valid(&s_gpr_s[rt], value) &&
                value == (uint32_t)(int32_t)(int16_t)(uint16_t)value)
                s_gte_s[rd] = s_gpr_s[rt];
            // Runs after the slot's shadow is final, as it also does for LWC2.
            gte_sxy2_mirror((int)rd);
            return;
        }
        case 6:  // CTC2
            if (s_cpu_mode && rt != 0 && pv_live(&s_gpr[rt]))
                move_or_exact(&s_gtc[rd], &s_gpr[rt], value);
            else
                pv_reset(&s_gtc[rd], value);
            if (s_cpu_mode && rt != 0 && sc_valid(&s_gpr_s[rt], value))
                s_gtc_s[rd] = s_gpr_s[rt];
            else
                sc_kill(&s_gtc_s[rd]);
            return;
        default: return;
        }
    }
    if (op == 50) {  // LWC2
        PGXPValue* w = pgxp_ptr_w(addr);
        if (pv_live(w)) {
            pv_validate(w, value);
            s_gte[rt] = *w;
        } else {
            pv_reset(&s_gte[rt], value);
        }
        // Memory has no scalar to offer, so the one for the register's earlier value must go.
        sc_kill(&s_gte_s[rt]);
        gte_sxy2_mirror((int)rt);
        return;
    }
    if (op == 58) {  // SWC2
        if (PGXPValue* w = pgxp_ptr_w(addr)) {
            const PGXPValue src = s_gte[rt];
            move_or_exact(w, &s_gte[rt], value);
            note_store(0x3A, (uint8_t)rt, &src, addr, value, w);
        }
    }
}

int psx_pgxp_load_delay_prepare(uint32_t reg)
{
    PGXPLoadWindow& L = s_load_window;
    // Cleared first, so that a refused prepare cannot leave an earlier record for arm to pick up.
    L.prepared_reg = 0;
    if (!g_pgxp_active || reg < 1 || reg > 31)
        return 0;
    // Has to run before the load hook, which overwrites this state.
    save_reg(&L.prepared, reg);
    L.prepared_reg = reg;
    return 1;
}

void psx_pgxp_load_delay_arm(uint32_t reg)
{
    PGXPLoadWindow& L = s_load_window;
    L.armed = L.hidden = false;
    // Arms only for the register that was prepared; otherwise the window stays closed and the
    // loaded shadow is visible at once.
    if (!g_pgxp_active || reg == 0 || reg != L.prepared_reg)
        return;
    // The record is moved out of `prepared` so that a load in the delay slot can be prepared while
    // this window is still open.
    L.old = L.prepared;
    L.prepared_reg = 0;
    L.reg = reg;
    // If the generation changes before the slot has run, the saved shadows are out of date and are
    // not put back.
    L.gen = s_gen;
    L.armed = true;
}

void psx_pgxp_load_delay_begin(uint32_t reg)
{
    PGXPLoadWindow& L = s_load_window;
    if (!L.armed || L.reg != reg || L.gen != s_gen || !g_pgxp_active)
        return;
    // The loaded state must be saved before the old one replaces it, as end brings it back from
    // here.
    save_reg(&L.loaded, reg);
    restore_reg(reg, L.old);
    L.hidden = true;
}

void psx_pgxp_load_delay_end(uint32_t reg, int keep_writer)
{
    PGXPLoadWindow& L = s_load_window;
    if (!L.armed || L.reg != reg)
        return;
    // keep_writer means the slot wrote the register itself; that later write wins and the loaded
    // shadow is dropped.
    if (L.hidden && !keep_writer && L.gen == s_gen)
        restore_reg(reg, L.loaded);
    L.armed = L.hidden = false;
}

void psx_pgxp_load_delay_discard(void) { load_window_clear(); }

}  // extern "C"

namespace {

// Whether a word's register fields name reg (its shadow then must be the
// hidden one while the word's hook runs).
inline bool fields_name(uint32_t instr, uint32_t reg)
{
    // Naming the register as a destination counts too. The only cost of a loose match is the
    // longer begin and end path.
    return f_rs(instr) == reg || f_rt(instr) == reg || (f_op(instr) == 0 && f_rd(instr) == reg);
}

// load_delay_begin(reg), then a hook that names neither reg nor its
// shadow, then load_delay_end(reg, 0): the register's shadow, scalar and
// token go out and come back as they were, so only the window's record of
// them and its flags change.
inline void load_delay_pass(uint32_t reg)
{
    PGXPLoadWindow& L = s_load_window;
    if (!L.armed || L.reg != reg)
        return;
    if (L.gen == s_gen && g_pgxp_active) {
        // Leaves the window's record and the plain mask as begin and end would, without moving the
        // register's shadow out and back.
        save_reg(&L.loaded, reg);
        psx_pgxp_plain_mask &= ~(1u << reg);
    }
    L.armed = L.hidden = false;
}

}  // namespace

extern "C" {

__attribute__((flatten)) void psx_pgxp_stretch_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2, uint32_t prev)
{
    // prev is the register loaded by the word before, or 0 if there was none.
    if (!prev) {
        psx_pgxp_alu_fast(cpu, instr, result, s1, s2);
    } else if (fields_name(instr, prev)) {
        psx_pgxp_load_delay_begin(prev);
        psx_pgxp_alu_fast(cpu, instr, result, s1, s2);
        // After a load of r2, ADDIU r3,r2,4 reads the old shadow and the loaded one returns here.
        // ADDIU r2,r2,4 writes r2 itself, so its own result stays.
        psx_pgxp_load_delay_end(prev, (f_op(instr) == 0 ? f_rd(instr) : f_rt(instr)) == prev);
    } else {
        psx_pgxp_alu_fast(cpu, instr, result, s1, s2);
        load_delay_pass(prev);
    }
}

__attribute__((flatten)) void psx_pgxp_stretch_store(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value, uint32_t prev)
{
    if (!prev) {
        psx_pgxp_store(cpu, instr, addr, value);
    } else if (fields_name(instr, prev)) {
        psx_pgxp_load_delay_begin(prev);
        psx_pgxp_store(cpu, instr, addr, value);
        // A store writes no general register, so the loaded shadow comes back whenever it was
        // hidden.
        psx_pgxp_load_delay_end(prev, 0);
    } else {
        psx_pgxp_store(cpu, instr, addr, value);
        load_delay_pass(prev);
    }
}

__attribute__((flatten)) void psx_pgxp_stretch_load(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value, uint32_t prev)
{
    const uint32_t rt = f_rt(instr);
    if (prev && fields_name(instr, prev)) {
        psx_pgxp_load_delay_begin(prev);
        // Prepared after begin so that it records what the slot sees. When both loads name the
        // same register, that is the shadow from before the first one.
        psx_pgxp_load_delay_prepare(rt);
        psx_pgxp_load(cpu, instr, addr, value);
        psx_pgxp_load_delay_end(prev, rt == prev);
    } else {
        // The window's record of the register before, as prepare keeps it.
        psx_pgxp_load_delay_prepare(rt);
        psx_pgxp_load(cpu, instr, addr, value);
        if (prev)
            load_delay_pass(prev);
    }
    // Must come last. Arming reuses the same window, so doing it earlier would lose the record of
    // prev before its shadow was put back.
    psx_pgxp_load_delay_arm(rt);
}

// Filled by position, so the order must match the fields of PGXPHooks. The ALU entry is the full
// routine, not the fast one.
const PGXPHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};

}  // extern "C"

namespace {

void report_retired_once()
{
    // Shared by both operation entry points, so the message appears once however often they are
    // called.
    static bool said;
    if (said)
        return;
    said = true;
    std::fputs("tarnwheel: PSX_PGXP_OPERATIONS is DEPRECATED and disabled. Use PSX_PGXP_DEMAND_REGIONS only with "
               "regenerated, qualified ENHANCED sources, or leave the deprecated options OFF for full precision "
               "tracking and REFERENCE builds.\n",
               stderr);
}

}  // namespace

extern "C" {

// Overlay libraries call these through C frames, which an exception must
// never cross: they refuse with -1 instead.
int psx_pgxp_operation_begin(CPUState*, uint32_t, uint32_t, const PSXPGXPOperationAccess*, uint32_t, uint32_t,
                             uint32_t, uint32_t)
{
    // The arguments are ignored and no tracking state is touched; the caller only gets the
    // refusal.
    report_retired_once();
    return -1;
}

int psx_pgxp_operation_end(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    report_retired_once();
    return -1;
}

void pgxp_write_owned(uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
