// A tracked run's operation with its inline precision rule (run_op_tracked)
// against the operation as the runs report it followed by the full ALU
// rules (psx_pgxp_alu): from random registers, shadows and scalars, every
// plain operation must leave the same registers, shadows, scalars and count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dynamic/interp_tracked_op.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_internal.h"
#include "geometry/pgxp_quick.h"
#include "geometry/pgxp_stats.h"
#include "../../geometry/pgxp/pgxp_reg_kinds.h"

namespace {

using namespace interp_blk;

struct Snap {
    uint32_t gpr[32];
    PGXPValue v[34];
    PGXPScalar s[34];
    uint64_t alu;
    uint8_t plain[32];
};

Snap take(const uint32_t* gpr)
{
    Snap n;
    std::memcpy(n.gpr, gpr, sizeof n.gpr);
    std::memcpy(n.v, pgxp::s_gpr, sizeof n.v);
    std::memcpy(n.s, pgxp::s_gpr_s, sizeof n.s);
    PGXPHookStats h;
    pgxp_get_hook_stats(&h);
    n.alu = h.alu;
    std::memcpy(n.plain, pgxp::s_gpr_kind, sizeof n.plain);
    return n;
}

void put(const Snap& n, uint32_t* gpr)
{
    std::memcpy(gpr, n.gpr, sizeof n.gpr);
    std::memcpy(pgxp::s_gpr, n.v, sizeof n.v);
    std::memcpy(pgxp::s_gpr_s, n.s, sizeof n.s);
    std::memcpy(pgxp::s_gpr_kind, n.plain, sizeof n.plain);
}

class PgxpTrackedOp : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp::quick_ready());
    }
    void TearDown() override
    {
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_session_end();
    }
};

}  // namespace

TEST_F(PgxpTrackedOp, LeavesWhatTheRulesLeave)
{
    std::mt19937 rng(6903u);
    std::mt19937 kind_rng(6906u);
    const uint32_t functs[] = {0, 2, 3, 4, 6, 7, 33, 35, 36, 37, 38, 39, 42, 43};
    const uint32_t ops[] = {9, 10, 11, 12, 13, 14, 15};
    const uint32_t pick[] = {0, 1, 2, 3, 8, 9};
    uint32_t gpr[32] = {};
    int carried = 0, quiet = 0, zero_marks = 0;
    for (int t = 0; t < 200000; ++t) {
        pgxp_set_cpu_mode(t & 1);
        pgxp_set_preserve_projection((t >> 1) & 1);
        const uint32_t gen = pgxp_generation();
        for (uint32_t r = 0; r < 34; ++r) {
            const uint32_t k = rng() % 5;
            const uint32_t value = k == 0 ? 0
                                   : k == 1 ? rng() & 0xFFFFu
                                   : k == 2 ? (uint32_t)(int32_t)(int16_t)rng()
                                   : k == 3 ? rng() << 16
                                            : rng();
            if (r < 32)
                gpr[r] = r ? value : 0;
            PGXPValue& v = pgxp::s_gpr[r];
            v = PGXPValue{};
            const uint32_t m = rng() % 6;
            v.gen = m == 0 ? 0 : m == 1 ? gen - 1 : gen;
            v.value = rng() % 4 ? value : value ^ (1u << (rng() % 32));
            if (m == 5) {
                // Exact marks: halves flagged with their own integer (zero halves, LUI, address arithmetic).
                // Marks of the shadow's value, or of the register's when the two differ.
                const uint32_t of = rng() % 2 ? v.value : value;
                v.flags = (uint16_t)(1 + rng() % 3);
                v.x16 = (int32_t)(of << 16);
                v.y16 = (int32_t)(of & 0xFFFF0000u);
                // A half without its mark may hold anything (the marks read only the
                // marked halves); a marked half a fraction off its integer is precise.
                const uint32_t twist = rng() % 6;
                if (twist <= 1 && v.flags != PGXP_F_VXY)
                    (v.flags & PGXP_F_VX ? v.y16 : v.x16) = (int32_t)rng();
                else if (twist == 2)
                    ((v.flags & PGXP_F_VX) && (v.flags != PGXP_F_VXY || rng() % 2) ? v.x16 : v.y16) +=
                        (int32_t)(1 + rng() % 0xFFFF);
            } else {
                v.flags = (uint16_t)(m >= 3 ? rng() & 0x7F : rng() & (PGXP_F_VZ | PGXP_F_PROJECTION));
                v.x16 = (int32_t)(uint32_t)((int64_t)(int16_t)v.value * 65536 + (int64_t)(rng() % 131072) - 65536);
                v.y16 =
                    (int32_t)(uint32_t)((int64_t)(int16_t)(v.value >> 16) * 65536 + (int64_t)(rng() % 131072) - 65536);
            }
            v.z = (uint16_t)(rng() % 3 ? rng() : 0);
            PGXPScalar& s = pgxp::s_gpr_s[r];
            const uint32_t q = rng() % 4;
            s.gen = q == 0 ? 0 : q == 1 ? gen - 1 : gen;
            s.value = q == 3 ? value + 1 : value;
            s.v = (double)(int32_t)value + (double)(rng() % 1000) / 500.0 - 1.0;
        }
        pgxp_test::kinds_random(kind_rng);
        const uint32_t rs = pick[rng() % 6], rt = pick[rng() % 6], rd = pick[rng() % 6];
        uint32_t w;
        if (rng() % 2)
            w = rs << 21 | rt << 16 | rd << 11 | (rng() % 3 == 0 ? 16u : rng() % 32) << 6 |
                functs[rng() % (sizeof functs / 4)];
        else
            w = ops[rng() % (sizeof ops / 4)] << 26 | rs << 21 | rt << 16 |
                (rng() % 3 == 0 ? 0u : rng() % 2 ? rng() & 0xFFu : rng() & 0xFFFFu);
        uint8_t bytes[4];
        std::memcpy(bytes, &w, 4);
        const Decoded e = decode_at(bytes, 1);
        ASSERT_TRUE(plain_op(e.op)) << std::hex << w;
        const Snap before = take(gpr);
        uint32_t result, s1, s2;
        run_op_reported(e, gpr, &result, &s1, &s2);
        psx_pgxp_alu(nullptr, w, result, s1, s2);
        gpr[0] = 0;
        const Snap want = take(gpr);
        // The rules over marks called (a page chain's form) and inline (a pass program's).
        put(before, gpr);
        run_op_tracked<0, -1, true>(nullptr, e, gpr);
        gpr[0] = 0;
        const Snap inl = take(gpr);
        ASSERT_EQ(pgxp_test::kinds_wrong(), -1) << "inline marks, word " << std::hex << w;
        put(before, gpr);
        run_op_tracked(nullptr, e, gpr);
        gpr[0] = 0;
        const Snap got = take(gpr);
        ASSERT_EQ(pgxp_test::kinds_wrong(), -1) << "word " << std::hex << w;
        ASSERT_EQ(want.alu - before.alu, 1u) << std::hex << w;
        ASSERT_EQ(inl.alu - want.alu, 1u) << std::hex << w;
        ASSERT_EQ(got.alu - inl.alu, 1u) << std::hex << w;
        ASSERT_EQ(std::memcmp(inl.gpr, want.gpr, sizeof inl.gpr), 0) << std::hex << w;
        ASSERT_EQ(std::memcmp(inl.v, want.v, sizeof inl.v), 0) << "inline marks, word " << std::hex << w;
        ASSERT_EQ(std::memcmp(inl.s, want.s, sizeof inl.s), 0) << "inline marks, word " << std::hex << w;
        ASSERT_EQ(std::memcmp(got.gpr, want.gpr, sizeof got.gpr), 0) << std::hex << w;
        for (int r = 0; r < 34; ++r) {
            ASSERT_EQ(std::memcmp(&got.v[r], &want.v[r], sizeof(PGXPValue)), 0)
                << "shadow " << r << " after word " << std::hex << w << " trial " << std::dec << t;
            ASSERT_EQ(std::memcmp(&got.s[r], &want.s[r], sizeof(PGXPScalar)), 0)
                << "scalar " << r << " after word " << std::hex << w << " trial " << std::dec << t;
        }
        // How the cases came: the destination got precision the quiet rule
        // never gives, or only the zero-half marks.
        const PGXPValue& d = got.v[e.rd];
        if (e.op != OP_NOP) {
            carried += (d.flags & ~PGXP_F_VXY) != 0 || (d.flags && e.op != OP_LUI && (d.x16 || d.y16));
            quiet += d.flags == 0;
            zero_marks += d.flags && !d.x16 && !d.y16;
        }
    }
    EXPECT_GT(carried, 2000);
    EXPECT_GT(quiet, 20000);
    EXPECT_GT(zero_marks, 2000);
}

// Address arithmetic over a marked register at the edge of a carry or a
// borrow between the halves: the marks go on only while the low half's sum
// stays within it. Both kinds of the source (known marked, or unknown), in
// both modes, against the full rules.
TEST_F(PgxpTrackedOp, AddressArithmeticAtTheHalvesEdgeLeavesWhatTheRulesLeave)
{
    struct Case {
        uint32_t low;
        int32_t imm;
        bool apart;  // no carry or borrow between the halves
    } cases[] = {
        {0xFFF0u, 0xF, true},     {0xFFF0u, 0x10, false}, {0x8000u, 0x7FFF, true}, {0x8001u, 0x7FFF, false},
        {0x0005u, -5, true},      {0x0005u, -6, false},   {0x8000u, -32768, true}, {0x7FFFu, -32768, false},
        {0x0000u, 0x7FFF, true},  {0xFFFFu, 1, false},    {0xFFFFu, -1, true},     {0x0000u, -1, false},
    };
    constexpr uint32_t rs = 9, rt = 10, rd = 8;
    const uint16_t marks[] = {PGXP_F_VY, PGXP_F_VXY, PGXP_F_VX};
    int apart_marked = 0;
    for (int cpu_mode = 0; cpu_mode < 2; ++cpu_mode) {
        pgxp_set_cpu_mode(cpu_mode);
        const uint32_t gen = pgxp_generation();
        for (const Case& c : cases)
            for (uint16_t fl : marks)
                for (int known = 0; known < 2; ++known)
                    for (int addu = 0; addu < 2; ++addu) {
                        SCOPED_TRACE(testing::Message() << "low " << std::hex << c.low << " imm " << std::dec << c.imm
                                                        << " marks " << fl << (known ? " known" : "")
                                                        << (addu ? " ADDU" : " ADDIU") << " cpu " << cpu_mode);
                        uint32_t gpr[32] = {};
                        std::memset(pgxp::s_gpr, 0, sizeof pgxp::s_gpr);
                        std::memset(pgxp::s_gpr_s, 0, sizeof pgxp::s_gpr_s);
                        pgxp::gpr_kind_forget();
                        const uint32_t value = 0x00120000u | c.low;
                        gpr[rs] = value;
                        PGXPValue& v = pgxp::s_gpr[rs];
                        v.gen = gen;
                        v.value = value;
                        v.flags = fl;
                        v.x16 = (int32_t)(value << 16);
                        v.y16 = (int32_t)(value & 0xFFFF0000u);
                        if (known)
                            pgxp::s_gpr_kind[rs] = pgxp::kRegMarked;
                        gpr[rt] = (uint32_t)c.imm;  // plain: no live shadow
                        pgxp::s_gpr[rt].gen = gen;
                        pgxp::s_gpr[rt].value = gpr[rt];
                        const uint32_t w = addu ? rs << 21 | rt << 16 | rd << 11 | 33u
                                                : 9u << 26 | rs << 21 | rd << 16 | ((uint32_t)c.imm & 0xFFFFu);
                        uint8_t bytes[4];
                        std::memcpy(bytes, &w, 4);
                        const Decoded e = decode_at(bytes, 1);
                        const Snap before = take(gpr);
                        uint32_t result, s1, s2;
                        run_op_reported(e, gpr, &result, &s1, &s2);
                        psx_pgxp_alu(nullptr, w, result, s1, s2);
                        const Snap want = take(gpr);
                        for (int inline_marks = 0; inline_marks < 2; ++inline_marks) {
                            put(before, gpr);
                            if (inline_marks)
                                run_op_tracked<0, -1, true>(nullptr, e, gpr);
                            else
                                run_op_tracked(nullptr, e, gpr);
                            const Snap got = take(gpr);
                            ASSERT_EQ(pgxp_test::kinds_wrong(), -1);
                            ASSERT_EQ(got.gpr[rd], value + (uint32_t)c.imm);
                            ASSERT_EQ(std::memcmp(&got.v[rd], &want.v[rd], sizeof(PGXPValue)), 0);
                            ASSERT_EQ(std::memcmp(got.s, want.s, sizeof got.s), 0);
                        }
                        // In CPU mode the marks carry across a sum that keeps to the
                        // low half (ADDU's of the low halves as unsigned).
                        const bool apart = addu ? c.low + ((uint32_t)c.imm & 0xFFFFu) <= 0xFFFFu : c.apart;
                        if (cpu_mode && apart) {
                            EXPECT_EQ(want.v[rd].flags, PGXP_F_VXY);
                            ++apart_marked;
                        }
                        if (cpu_mode && !apart)
                            EXPECT_EQ(want.v[rd].flags & PGXP_F_VXY, 0);
                    }
    }
    EXPECT_EQ(apart_marked, (6 + 6) * 3 * 2);  // six apart each way (ADDU takes a negative imm as unsigned)
}
