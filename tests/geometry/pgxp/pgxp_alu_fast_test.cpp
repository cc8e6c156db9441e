// psx_pgxp_alu_fast against psx_pgxp_alu: from the same random register
// shadows, scalars and source tokens, every ALU form the interpreter
// reports must leave the same bytes in all of them and the same counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/pgxp_quick.h"
#include "geometry/pgxp_stats.h"
#include "pgxp_reg_kinds.h"

namespace {

// Runs one random instruction word twice from the same starting state, first through psx_pgxp_alu
// and then through the form under test, and compares what each run leaves. take() copies the
// global register tables into a Regs, and put() writes them back between the runs, all but the
// hook count. report() computes the result and operands that both hooks are handed.
// compare_with_rules() ties these together for a hook passed as a pointer. The fixture has to
// switch the pass on first and reset its modes afterwards, since they are global.
struct Regs {
    PGXPValue v[34];
    PGXPScalar s[34];
    uint64_t tokens[34];
    uint64_t alu;
    uint8_t plain[32];
};

Regs take()
{
    Regs r;
    std::memcpy(r.v, pgxp::s_gpr, sizeof r.v);
    std::memcpy(r.s, pgxp::s_gpr_s, sizeof r.s);
    for (int i = 0; i < 34; ++i)
        r.tokens[i] = pgxp_source_token(&pgxp::s_gpr[i]);
    PGXPHookStats h;
    pgxp_get_hook_stats(&h);
    r.alu = h.alu;
    std::memcpy(r.plain, pgxp::s_gpr_kind, sizeof r.plain);
    return r;
}

// The hook count in r.alu is not put back, so counts taken after this go on from the first run.
void put(const Regs& r)
{
    std::memcpy(pgxp::s_gpr, r.v, sizeof r.v);
    std::memcpy(pgxp::s_gpr_s, r.s, sizeof r.s);
    for (int i = 0; i < 34; ++i)
        pgxp_set_source_token(&pgxp::s_gpr[i], r.tokens[i]);
    std::memcpy(pgxp::s_gpr_kind, r.plain, sizeof r.plain);
}

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
uint32_t r_type(uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | f;
}

// The word's result and the operands the exact step reports with it.
void report(uint32_t w, uint32_t a, uint32_t b, uint32_t* result, uint32_t* s1, uint32_t* s2)
{
    const uint32_t op = w >> 26, sa = (w >> 6) & 31, f = w & 63;
    // A low half of 0xFFF0 gives simm 0xFFFFFFF0 and imm 0x0000FFF0: additions and comparisons
    // take the first, the logical forms and LUI the second.
    const uint32_t simm = (uint32_t)(int32_t)(int16_t)(uint16_t)w, imm = w & 0xFFFFu;
    *s1 = *s2 = 0;
    if (op == 0) {
        switch (f) {
        case 0: *result = b << sa; break;
        case 2: *result = b >> sa; break;
        case 3: *result = (uint32_t)((int32_t)b >> sa); break;
        // Variable shifts use the low five bits of rs, so 33 shifts by 1; a C++ shift by 32 or
        // more would be undefined.
        case 4: *result = b << (a & 31); break;
        case 6: *result = b >> (a & 31); break;
        case 7: *result = (uint32_t)((int32_t)b >> (a & 31)); break;
        case 32: case 33: *result = a + b; break;
        case 34: case 35: *result = a - b; break;
        case 36: *result = a & b; break;
        case 37: *result = a | b; break;
        case 38: *result = a ^ b; break;
        case 39: *result = ~(a | b); break;
        case 42: *result = (int32_t)a < (int32_t)b; break;
        case 43: *result = a < b; break;
        default: *result = a; break;  // HI/LO moves: the value moved
        }
        // Shifts report rt first and then the amount, which for the variable forms is the whole of
        // rs, unmasked. Comparisons and functions 16 and 18 match no branch here and leave both
        // operands 0.
        if (f <= 3) {
            *s1 = b;
            *s2 = sa;
        } else if (f <= 7) {
            *s1 = b;
            *s2 = a;
        } else if (f >= 32 && f <= 39) {
            *s1 = a;
            *s2 = b;
        } else if (f == 17 || f == 19) {
            *s1 = a;
        }
        return;
    }
    switch (op) {
    case 8: case 9: *result = a + simm; *s1 = a; *s2 = simm; break;
    case 10: *result = (int32_t)a < (int32_t)simm; break;
    // The immediate is sign-extended even for the unsigned comparison: 0xFFFF compares against
    // 0xFFFFFFFF.
    case 11: *result = a < simm; break;
    case 12: *result = a & imm; *s1 = a; *s2 = imm; break;
    case 13: *result = a | imm; *s1 = a; *s2 = imm; break;
    case 14: *result = a ^ imm; *s1 = a; *s2 = imm; break;
    default: *result = imm << 16; break;  // LUI
    }
}

class PgxpAluFast : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp_active());
    }
    void TearDown() override
    {
        pgxp_set_source_tracking(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_session_end();
    }
};

using AluHook = void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);

void quick_alu(CPUState* cpu, uint32_t w, uint32_t result, uint32_t s1, uint32_t s2)
{
    pgxp::quick_alu(cpu, w, result, s1, s2);
}

// From random register states, `fast` against psx_pgxp_alu for every ALU
// form, with source tokens kept or not.
void compare_with_rules(AluHook fast, bool sources, uint32_t seed)
{
    std::mt19937 rng(seed);
    // Kinds draw from their own generator, so that a change in how many numbers they take does not
    // shift the registers and words drawn from rng.
    std::mt19937 kind_rng(seed + 100u);
    ASSERT_EQ(pgxp_set_source_tracking(sources ? 1 : 0), 1);
    const uint32_t functs[] = {0, 2, 3, 4, 6, 7, 16, 17, 18, 19, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43};
    const uint32_t ops[] = {8, 9, 10, 11, 12, 13, 14, 15};
    // A few registers, r0 among them, so that operands and results meet.
    const uint32_t pick[] = {0, 1, 2, 3, 8, 9};
    uint32_t values[34] = {};
    int quiet = 0, trials = 0;
    for (int t = 0; t < 200000; ++t) {
        // Four trials in a row go through each pairing of the two modes: t = 2 runs with CPU mode
        // off and projections preserved.
        pgxp_set_cpu_mode(t & 1);
        pgxp_set_preserve_projection((t >> 1) & 1);
        const uint32_t gen = pgxp_generation();
        // Registers: values of every kind, shadows live or not, for the
        // value or another, scalars valid, stale or for another value.
        for (uint32_t r = 0; r < 34; ++r) {
            const uint32_t k = rng() % 4;
            values[r] = k == 0 ? 0 : k == 1 ? rng() & 0xFFFFu : k == 2 ? (uint32_t)(int32_t)(int16_t)rng() : rng();
            PGXPValue& v = pgxp::s_gpr[r];
            v = PGXPValue{};
            // m = 0 and 1 give generation 0 and the previous one, 2 to 4 the current one. Only 3
            // and 4 may set any of the low seven flags; the others draw from PGXP_F_VZ and
            // PGXP_F_PROJECTION alone.
            const uint32_t m = rng() % 5;
            v.gen = m == 0 ? 0 : m == 1 ? gen - 1 : gen;
            v.value = rng() % 4 ? values[r] : values[r] ^ (1u << (rng() % 32));
            v.flags = (uint16_t)(m >= 3 ? rng() & 0x7F : rng() & (PGXP_F_VZ | PGXP_F_PROJECTION));
            // Near the value's own 16.16 position; sums in 64 bits, wrapped to 32.
            v.x16 = (int32_t)(uint32_t)((int64_t)(int16_t)v.value * 65536 + (int64_t)(rng() % 131072) - 65536);
            v.y16 = (int32_t)(uint32_t)((int64_t)(int16_t)(v.value >> 16) * 65536 + (int64_t)(rng() % 131072) - 65536);
            v.z = (uint16_t)(rng() % 3 ? rng() : 0);
            PGXPScalar& s = pgxp::s_gpr_s[r];
            const uint32_t q = rng() % 4;
            s.gen = q == 0 ? 0 : q == 1 ? gen - 1 : gen;
            // q = 3 is a scalar of the current generation whose value is off by one, so only the
            // value tells that it does not belong to the register.
            s.value = q == 3 ? values[r] + 1 : values[r];
            s.v = (double)(int32_t)values[r] + (double)(rng() % 1000) / 500.0 - 1.0;
            if (sources)
                pgxp_set_source_token(&v, rng() % 3 ? 0 : rng());
        }
        pgxp_test::kinds_random(kind_rng);
        const uint32_t rs = pick[rng() % 6], rt = pick[rng() % 6], rd = pick[rng() % 6];
        uint32_t w;
        if (rng() % 2)
            w = r_type(functs[rng() % (sizeof functs / 4)], rs, rt, rd, rng() % 3 == 0 ? 16 : rng() % 32);
        else
            w = i_type(ops[rng() % (sizeof ops / 4)], rs, rt, rng() % 3 == 0 ? 0 : rng() % 2 ? rng() & 0xFF : rng());
        uint32_t result, s1, s2;
        // Operands come from values, not from the shadows, so a shadow whose bit was flipped above
        // disagrees with the report.
        report(w, values[rs], values[rt], &result, &s1, &s2);
        if (rng() % 8 == 0)
            result ^= 1u << (rng() % 32);  // a report the rules must survive too
        const Regs before = take();
        psx_pgxp_alu(nullptr, w, result, s1, s2);
        const Regs want = take();
        put(before);
        if (!sources) {
            ASSERT_TRUE(pgxp::quick_ready());
        }
        fast(nullptr, w, result, s1, s2);
        const Regs got = take();
        // Plain marks are checked for truth and not compared with want.plain: the two forms may
        // claim different registers plain, but a claimed one must carry nothing.
        ASSERT_EQ(pgxp_test::kinds_wrong(), -1) << "a register claimed plain carries, trial " << t;
        ++trials;
        // put() leaves the count alone: from n before, the first run makes it n + 1 and the second
        // n + 2.
        ASSERT_EQ(got.alu - want.alu, 1u);
        ASSERT_EQ(want.alu - before.alu, 1u);
        for (int r = 0; r < 34; ++r) {
            ASSERT_EQ(std::memcmp(&got.v[r], &want.v[r], sizeof(PGXPValue)), 0)
                << "shadow " << r << " after word " << std::hex << w << " result " << result << " trial " << std::dec
                << t;
            ASSERT_EQ(std::memcmp(&got.s[r], &want.s[r], sizeof(PGXPScalar)), 0) << "scalar " << r << " trial " << t;
            ASSERT_EQ(got.tokens[r], want.tokens[r]) << "token " << r << " trial " << t;
        }
        // How often neither operand carried anything (the quick way's case).
        const bool a_live = pgxp_shadow_live(&before.v[rs]) && (before.v[rs].flags & PGXP_F_VXY);
        const bool b_live = pgxp_shadow_live(&before.v[rt]) && (before.v[rt].flags & PGXP_F_VXY);
        quiet += !a_live && !b_live && before.s[rs].gen != gen && before.s[rt].gen != gen;
    }
    // Of 200000 trials more than 10000 must be quiet; otherwise the comparison could pass while
    // hardly touching that path.
    EXPECT_GT(quiet, trials / 20) << "the quick way's case came too rarely to tell";
}

}  // namespace

TEST_F(PgxpAluFast, LeavesWhatTheRulesLeave)
{
    compare_with_rules(psx_pgxp_alu_fast, true, 6901u);
}

// The inline form the interpreter's tracked runs take without source tokens.
TEST_F(PgxpAluFast, InlineFormLeavesWhatTheRulesLeave)
{
    compare_with_rules(quick_alu, false, 6902u);
}
