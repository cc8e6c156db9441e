// Precision shadows: the agreement and acceptance rules, the CPU and GTE
// hooks on hand-made instructions, the NCLIP correction and the session's
// resolution of settings, environment, mods and netplay.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cpu_state.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_session.h"
#include "psx_memory.h"

namespace {

// Converts pixels to 16.16 fixed point; the cast drops what lies below 1/65536. 100.25 becomes
// 6569984, with the whole pixels in the high 16 bits and the fraction in the low 16, which later
// tests mask to look for a fraction.
constexpr int32_t px(double pixels) { return (int32_t)(pixels * 65536.0); }

// The immediate is masked to 16 bits because callers pass negative values as 32-bit ones: -200 is
// 0xFFFFFF38, and unmasked its high bits would overwrite rs, rt and the opcode.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
// The opcode field stays 0, so funct picks the operation: 0 is SLL, 18 MFLO and 24 MULT in the
// tests below.
uint32_t r_type(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt = 0)
{
    return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}

// The precision state lives outside the fixture and outlasts a test, so SetUp brings it to a known
// configuration and TearDown switches it off again. Tests declared with plain TEST get neither and
// must restore by hand what they change.
class Pgxp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ending first drops whatever session an earlier test left, so the enable that follows
        // starts from an unarmed state.
        pgxp_session_end();
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp_active());
        pgxp_set_cpu_mode(1);
        pgxp_set_tolerance(0.5f);
        pgxp_set_preserve_projection(0);
    }
    void TearDown() override
    {
        pgxp_set_cpu_mode(0);
        pgxp_set_culling(0);
        pgxp_set_preserve_projection(0);
        gte_geometry_correction_set(0);
        pgxp_session_end();
    }

    // Register r holds `value` with precise halves (x, y) in pixels, through a
    // word in RAM: SW of the GTE's SXY2 shadow, then LW.
    void precise_register(uint32_t r, uint32_t value, double x, double y, uint16_t z = 0)
    {
        // The pushed word must equal the one written to RAM and handed to the load. A shadow is
        // believed only while its word matches, so a different value would leave r without precise
        // halves.
        pgxp_gte_push_sxy(px(x), px(y), z, value);
        psx_write_word_raw(0x80010000u, value);
        pgxp_store_gte_reg(0x80010000u, 14);
        // The hook gets the effective address and the loaded value as arguments; from the
        // instruction it needs the target register r, so base register 0 and offset 0 do no harm.
        psx_pgxp_load(nullptr, i_type(35, 0, r, 0), 0x80010000u, value);
    }
    CPUState cpu{};
};

}  // namespace

// An underived coordinate agrees when its floor is the native integer: -3.25 goes with -4, where
// truncation would give -3. The derived rows bracket a wider window, from one below native up to
// but not including two above: 99.5 and 101.9 agree with 100, 98.9 and 102.0 do not.
TEST(PgxpRules, AgreementWindows)
{
    struct Case {
        double precise;
        int native;
        // The raw 16 bits the native coordinate came from. They matter when projections are
        // preserved: 97 is let through against 100.5, while the same half with bit 11 set is
        // refused.
        uint16_t half;
        int derived, preserve, agrees;
    } cases[] = {
        {100.5, 100, 100, 0, 0, 1},   {100.5, 97, 97, 0, 0, 0},  {100.5, 97, 97, 0, 1, 1},
        {100.5, 97, 97 | 0x800, 0, 1, 0},  // bit 11 set: not a plain coordinate
        {99.5, 100, 100, 1, 0, 1},    {98.9, 100, 100, 1, 0, 0}, {101.9, 100, 100, 1, 0, 1},
        {102.0, 100, 100, 1, 0, 0},   {-3.25, -4, 0xFFFC, 0, 0, 1},
    };
    for (const Case& c : cases) {
        pgxp_set_preserve_projection(c.preserve);
        EXPECT_EQ(pgxp_agrees(px(c.precise), c.native, c.half, c.derived), c.agrees)
            << c.precise << " against " << c.native << " derived " << c.derived << " preserve " << c.preserve;
    }
    // No TearDown runs for a plain TEST, so the last row's setting would otherwise leak into the
    // tests that follow.
    pgxp_set_preserve_projection(0);
}

TEST(PgxpRules, AcceptanceAndTolerance)
{
    struct Case {
        double x;
        uint16_t flags;
        float tolerance;
        int result;
    } cases[] = {
        {100.7, 0, 0.5f, 2}, {100.4, 0, 0.5f, 0}, {100.9, PGXP_F_DX, 0.5f, 0}, {101.8, PGXP_F_DX, 0.5f, 2},
        {100.7, 0, -1.0f, 0}, {101.2, 0, -1.0f, 1},
    };
    for (const Case& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        // y is exactly 20 in both forms, so x alone decides the result.
        EXPECT_EQ(pgxp_accept(px(c.x), px(20.0), 100, 20, 20u << 16 | 100u, c.flags), c.result)
            << c.x << " flags " << c.flags << " tolerance " << c.tolerance;
    }
    pgxp_set_tolerance(0.5f);
}

// One of the addresses compared is 0xA0001002: its low two bits select a byte inside the word, so
// it must reach the same shadow as the word's own address.
TEST_F(Pgxp, WindowShadowsAreMappedOnlyWhileArmed)
{
    // SetUp has already armed the session, so it has to be ended before the unmapped state can be
    // seen.
    pgxp_session_end();
    EXPECT_FALSE(pgxp_window_mapped());
    EXPECT_EQ(pgxp_word_shadow(0x80001000u), nullptr);
    EXPECT_NE(pgxp_word_shadow(0x1F800010u), nullptr) << "the scratchpad always has shadows";
    pgxp_set_enabled(1);
    EXPECT_TRUE(pgxp_window_mapped());
    // kseg0 and kseg1 reach one shadow; so do RAM mirrors while RAM is 2 MiB.
    EXPECT_EQ(pgxp_word_shadow(0x80001000u), pgxp_word_shadow(0xA0001002u));
    // 0x00201000 is 0x00001000 plus 2 MiB, the first mirror of the same RAM word.
    EXPECT_EQ(pgxp_word_shadow(0x00001000u), pgxp_word_shadow(0x00201000u));
    pgxp_session_end();
    EXPECT_FALSE(pgxp_window_mapped());
    EXPECT_FALSE(pgxp_active());
}

TEST_F(Pgxp, RevalidationKeepsTheHalfThatStayed)
{
    precise_register(8, 0x00320064u, 100.25, 50.5, 900);
    // The word changes in its high half only, behind the hooks' back.
    const uint32_t changed = 0x00330064u;
    // RAM still holds the old word; the change is played by passing another loaded value. The high
    // half goes from 0x32 to 0x33 and the low half stays 0x64, so x can still be vouched for and y
    // cannot.
    psx_pgxp_load(nullptr, i_type(35, 0, 9, 0), 0x80010000u, changed);
    const PGXPValue* r = pgxp_gpr_shadow(9);
    ASSERT_TRUE(pgxp_shadow_live(r));
    // The depth of 900 goes as well, although x survives: it belonged to the vertex as a whole,
    // and half of that vertex has changed.
    EXPECT_EQ(r->flags & (PGXP_F_VX | PGXP_F_VY | PGXP_F_VZ), PGXP_F_VX);
    EXPECT_EQ(r->x16, px(100.25));
}

// A fraction may follow a half only while the operation moves or keeps that half whole. Adding 16
// turns 100.25 into 116.25, and SLL 16 carries the low half's 100.25 into the high half. SLL 15
// splits the halves, and ANDI 0x00F0 cuts 0x64 down to 0x60, so the fraction of x no longer fits.
TEST_F(Pgxp, AluCarriesPreciseHalves)
{
    struct Case {
        const char* what;
        uint32_t insn;
        // The second operand as the CPU sees it: the immediate already extended to 32 bits, or the
        // shift amount. The hook takes it separately from the instruction word.
        uint32_t s2;
        int cpu_mode;
        // The flags that must at least be present; further ones are tolerated. 0 means that no
        // fraction may survive, not that the flags must be clear.
        uint16_t want_flags;  // of PGXP_F_VX | PGXP_F_VY
        double want_x, want_y;
    } cases[] = {
        {"ADDIU 16", i_type(9, 8, 10, 16), 16, 1, PGXP_F_VXY, 116.25, 50.5},
        {"ADDIU -200 borrows", i_type(9, 8, 10, (uint32_t)-200), (uint32_t)-200, 1, 0, 0, 0},
        {"SLL 16", r_type(0, 0, 8, 10, 16), 16, 1, PGXP_F_VXY, 0, 100.25},
        {"SLL 15", r_type(0, 0, 8, 10, 15), 15, 1, 0, 0, 0},
        {"SLL 16 outside CPU mode", r_type(0, 0, 8, 10, 16), 16, 0, 0, 0, 0},
        {"ANDI 0x07FF", i_type(12, 8, 10, 0x07FF), 0x07FF, 1, PGXP_F_VXY, 100.25, 0},
        {"ANDI 0x00F0", i_type(12, 8, 10, 0x00F0), 0x00F0, 1, PGXP_F_VY, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CPU mode is on while the source register is built and takes the case's value only for
        // the operation itself, so the row outside CPU mode starts from the same precise r8 as the
        // others.
        pgxp_set_cpu_mode(1);
        precise_register(8, 0x00320064u, 100.25, 50.5);
        pgxp_set_cpu_mode(c.cpu_mode);
        const uint32_t s1 = 0x00320064u;
        uint32_t result;
        // The integer result is computed here because the hook is given it rather than working it
        // out. For ADDIU -200, 0x00320064 becomes 0x0031FF9C: the borrow reaches the high half, so
        // neither half is a plain sum any more.
        const uint32_t op = c.insn >> 26;
        if (op == 9)
            result = s1 + c.s2;
        else if (op == 12)
            result = s1 & c.s2;
        else
            result = s1 << c.s2;
        psx_pgxp_alu(nullptr, c.insn, result, s1, c.s2);
        const PGXPValue* d = pgxp_gpr_shadow(10);
        // The flags of a shadow that is not live mean nothing, so they are read as 0.
        const uint16_t got = pgxp_shadow_live(d) ? (uint16_t)(d->flags & PGXP_F_VXY) : 0;
        // Exact halves are flagged as well; what matters is where a fraction lives.
        if (c.want_flags == 0) {
            // The low 16 bits of a 16.16 value are its fraction. A flagged but whole coordinate
            // says no more than the native integer, so it passes.
            EXPECT_TRUE(!got || ((d->x16 & 0xFFFF) == 0 && (d->y16 & 0xFFFF) == 0)) << "flags " << got;
            continue;
        }
        EXPECT_EQ(got & c.want_flags, c.want_flags);
        if (c.want_flags & PGXP_F_VX)
            EXPECT_EQ(d->x16, px(c.want_x));
        if (c.want_flags & PGXP_F_VY)
            EXPECT_EQ(d->y16, px(c.want_y));
    }
}

// The precise value has to survive three hooks in a row, from r8 into LO, from LO into r11 and
// from r11 into memory; the final word shadow shows whether it did. 3.25 x 2 arrives as 6.5 beside
// the integer product 6.
TEST_F(Pgxp, MultiplyGivesAScalarOnlyWhenItFits)
{
    // MULT r8, r9; MFLO r11; SW r11: the word is precise only when LO had a
    // precise product that fits in 32 bits.
    struct Case {
        const char* what;
        bool precise_r8;
        uint32_t a, b;
        int32_t want_x16;  // 0: no precise word
    } cases[] = {
        {"3.25 x 2", true, 3, 2, px(6.5)},
        {"both imprecise", false, 3, 2, 0},
        {"product beyond 32 bits", true, 0x10000, 0x10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the precise r8 of the first row would still be live in the second, which
        // expects both operands to be imprecise.
        pgxp_invalidate_all();
        if (c.precise_r8)
            precise_register(8, c.a, c.a + 0.25, 0.0);
        // Both operands are sign-extended, as MULT does, and multiplied in 64 bits so that the
        // high word is not lost: 0x10000 times 0x10000 gives hi 1 and lo 0.
        const uint64_t prod = (uint64_t)((int64_t)(int32_t)c.a * (int32_t)c.b);
        const uint32_t lo = (uint32_t)prod, hi = (uint32_t)(prod >> 32);
        psx_pgxp_muldiv(nullptr, r_type(24, 8, 9, 0), hi, lo, c.a, c.b);
        psx_pgxp_alu(nullptr, r_type(18, 0, 0, 11), lo, lo, 0);
        psx_pgxp_store(nullptr, i_type(43, 0, 11, 0), 0x80010010u, lo);
        const PGXPValue* w = pgxp_word_shadow(0x80010010u);
        if (c.want_x16) {
            ASSERT_TRUE(pgxp_shadow_live(w));
            EXPECT_EQ(w->x16, c.want_x16);
        } else {
            EXPECT_FALSE(pgxp_shadow_live(w));
        }
    }
}

// Both entry points must still link and answer -1, even when called with zeros and a null pointer.
TEST_F(Pgxp, RetiredOperationEntryPointsRefuse)
{
    EXPECT_EQ(psx_pgxp_operation_begin(&cpu, 0, 0, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(psx_pgxp_operation_end(&cpu, 0, 0, 0, 0, 0), -1);
}

// Suppression is counted: the inner end changes nothing, and the outer one applies what was held
// back as a single step, to gen + 1.
TEST_F(Pgxp, SuppressedInvalidationWaitsForTheOutermostEnd)
{
    precise_register(8, 0x00320064u, 100.25, 50.5);
    const uint32_t gen = pgxp_generation();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    pgxp_invalidate_all();
    pgxp_gte_reg_written(14, 0x12345678u);
    EXPECT_EQ(pgxp_generation(), gen);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_generation(), gen);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_generation(), gen + 1);
    // Nothing wrote r8 in between. Its shadow dies because liveness is tied to the generation,
    // which has now moved on.
    EXPECT_FALSE(pgxp_shadow_live(pgxp_gpr_shadow(8)));
}

TEST_F(Pgxp, ProjectPreciseSaturatedDepthNeedsPreservedProjections)
{
    // q3 = 0x12000 is beyond SZ3's range; SZ3 reads 0xFFFF.
    const int64_t mac3 = (int64_t)0x12000 << 12;
    int32_t x, y;
    // The same call is made under both settings, so the saturated depth is refused or accepted by
    // this setting alone. q3 is 73728 here, above the 65535 that SZ3 can hold.
    pgxp_set_preserve_projection(0);
    EXPECT_EQ(pgxp_project_precise(100 << 12, 50 << 12, mac3, 12, 100, 50, 0xFFFF, 300, 160 << 16, 120 << 16, 1, 1,
                                   &x, &y),
              0);
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_project_precise(100 << 12, 50 << 12, mac3, 12, 100, 50, 0xFFFF, 300, 160 << 16, 120 << 16, 1, 1,
                                   &x, &y),
              2);
}

// The integer area is 19 x 7 - 128 x 1 = 5. With B's y at 1.0625 it is 133 - 136 = -3, so the face
// turns the other way. At 1.041015625 it is -0.25, which must come out as -1: a zero would lose
// the sign that culling goes by.
TEST_F(Pgxp, NclipCullingTakesThePreciseArea)
{
    // Integer A(0,0) B(19,1) C(128,7): MAC0 = 5. With B's y at 1.0625 the
    // sub-pixel cross product is -3 x 2^32; at 1.041015625 it is -2^30.
    struct Case {
        int32_t by16;
        int culling;
        int32_t mac0;
    } cases[] = {{69632, 1, -3}, {68224, 1, -1}, {69632, 0, 5}};
    for (const Case& c : cases) {
        // Geometry correction is on in the last row too, so its native 5 comes from the culling
        // switch alone.
        gte_geometry_correction_set(1);
        pgxp_set_culling(c.culling);
        const uint32_t a = 0, b = 1u << 16 | 19u, cc = 7u << 16 | 128u;
        // The pushes go in the order A, B, C because the newest one is SXY2; this leaves the
        // shadows lined up with data registers 12 to 14.
        pgxp_gte_push_sxy(0, 0, 500, a);
        pgxp_gte_push_sxy(19 * 65536, c.by16, 500, b);
        pgxp_gte_push_sxy(128 * 65536, 7 * 65536, 500, cc);
        // Writing the registers directly does not go through a hook, so they must hold the very
        // words just pushed or the shadows would not match them. Register 15 reads as SXY2, hence
        // the double assignment below.
        cpu.gte_data[12] = a;
        cpu.gte_data[13] = b;
        cpu.gte_data[14] = cpu.gte_data[15] = cc;
        gte_execute(&cpu, 0x1400006u);
        EXPECT_EQ((int32_t)cpu.gte_data[24], c.mac0) << "B.y16 " << c.by16 << " culling " << c.culling;
    }
}

// A precise answer needs a live shadow at the address, the same word in it, and a position within
// the tolerance. Failing that, the caller still gets usable coordinates, the native integers in
// 16.16.
TEST_F(Pgxp, VertexQueryAnswers)
{
    pgxp_gte_push_sxy(px(100.25), px(50.375), 700, 0x00320064u);
    psx_write_word_raw(0x80010020u, 0x00320064u);
    pgxp_store_gte_reg(0x80010020u, 14);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(0x80010020u, 0x00320064u, 100, 50, &x, &y, &z), PGXP_SRC_DATAFLOW);
    EXPECT_EQ(x, px(100.25));
    EXPECT_EQ(y, px(50.375));
    EXPECT_EQ(z, 700);
    // Not read from memory: never a shadow.
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, 0x00320064u, 100, 50, &x, &y, &z), PGXP_SRC_NATIVE);
    EXPECT_EQ(x, 100 * 65536);
    // Another word at the same address: the shadow is not believed.
    EXPECT_EQ(pgxp_get_precise_vertex(0x80010020u, 0x00330064u, 100, 51, &x, &y, &z), PGXP_SRC_NATIVE);
    // Moved beyond the tolerance: native, but the shadow's depth stays.
    pgxp_gte_push_sxy(px(100.75), px(50.0), 650, 0x00320064u);
    // The RAM word stays as it was; only its shadow is replaced. 100.75 agrees with 100 but lies
    // 0.75 away, beyond the tolerance of 0.5.
    pgxp_store_gte_reg(0x80010020u, 14);
    EXPECT_EQ(pgxp_get_precise_vertex(0x80010020u, 0x00320064u, 100, 50, &x, &y, &z), PGXP_SRC_NATIVE);
    EXPECT_EQ(z, 650);
    // Garbage in bits 11-15 that the GPU parses away is rebased.
    const uint32_t dirty = 0x00320000u | 0x3864u;  // low half 0x3864 parses as 100 (11 bits)
    // 0x3864 is 14436, of which the low 11 bits are 100. The answer must therefore drop 14336 from
    // 14436.25 and give 100.25; unrebased, it would disagree with the native 100.
    pgxp_gte_push_sxy(px(0x3864 + 0.25), px(50.0), 650, dirty);
    pgxp_store_gte_reg(0x80010020u, 14);
    EXPECT_EQ(pgxp_get_precise_vertex(0x80010020u, dirty, 100, 50, &x, &y, &z), PGXP_SRC_DATAFLOW);
    EXPECT_EQ(x, px(100.25));
}

// The environment enters as numbers, with -1 for a variable that is not set, so no row touches the
// real environment. Set variables win over settings and over mod_only, and culling comes out 0
// whenever geometry is off or netplay is on.
TEST(PgxpSession, ResolutionTruthTable)
{
    // Inputs: video geometry/texture/cpu, env geometry/texture/cpu/culling,
    // mod enabled/cpu/culling, mod_only, netplay, mod chose/geometry/texture,
    // player geometry/texture/cpu set, player culling; and the arm wanted.
    struct Case {
        const char* what;
        // Filled by position, 19 values a row. Reordering or inserting a field of this struct
        // would shift the values without a compile error, so the rows must change with it.
        PSXPgxpSessionInputs in;
        PSXPgxpSessionArm want;
    } cases[] = {
        {"settings only", {1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1}},
        {"empty environment turns geometry off",
         {1, 1, 1, 0, -1, -1, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 1, 1, 0}},
        {"culling needs geometry", {0, 0, 0, -1, -1, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {"netplay never culls", {1, 0, 0, -1, -1, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0}},
        {"environment culling", {1, 0, 0, -1, -1, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1}},
        {"environment cpu mode off", {0, 0, 1, -1, -1, 0, -1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {1, 1, 0, 0}},
        {"mod only, no request", {1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {"mod only, player's choices", {1, 1, 1, -1, -1, -1, -1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 1, 0}},
        {"mod request without choice", {0, 0, 0, -1, -1, -1, -1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1}},
        {"mod chose geometry only", {1, 1, 0, -1, -1, -1, -1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0}},
        {"mod chose, player texture", {0, 1, 0, -1, -1, -1, -1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0}, {1, 1, 0, 0}},
        {"mod culling in netplay", {0, 0, 0, -1, -1, -1, -1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0}},
        {"environment geometry on beats mod only",
         {0, 0, 0, 1, -1, 1, -1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        const PSXPgxpSessionArm got = psx_pgxp_session_resolve(&c.in);
        EXPECT_EQ(got.geometry, c.want.geometry) << c.what;
        EXPECT_EQ(got.texture, c.want.texture) << c.what;
        EXPECT_EQ(got.cpu_mode, c.want.cpu_mode) << c.what;
        EXPECT_EQ(got.culling, c.want.culling) << c.what;
    }
}

// Arming gathers the inputs, resolves them and applies the result, so the test checks the inputs
// used, the arm returned and the global switches.
TEST(PgxpSession, ArmReadsTheEnvironmentAndTakesTheModRequestOnce)
{
    setenv("PSX_GEOMETRY_CORRECTION", "", 1);
    setenv("PSX_PGXP_CPU_MODE", "yes", 1);
    setenv("PSX_PGXP_CULLING", "1", 1);
    unsetenv("PSX_PERSPECTIVE_TEXTURING");
    pgxp_mod_request(1, 0, 0);
    PSXPgxpSessionConfig c{};
    c.video_geometry = 1;
    // Receives the inputs that arming gathered, which lets the test tell a misread variable from a
    // wrong resolution.
    PSXPgxpSessionInputs used{};
    PSXPgxpSessionArm a = psx_pgxp_session_arm(&c, &used);
    EXPECT_EQ(used.env_geometry, 0);
    EXPECT_EQ(used.env_texture, -1);
    EXPECT_EQ(used.env_cpu_mode, 1);
    EXPECT_EQ(used.mod_enabled, 1);
    // The config asked for geometry through video_geometry, but the environment has the last word.
    EXPECT_EQ(a.geometry, 0);
    EXPECT_EQ(a.texture, 1) << "the mod's request, no choice made";
    EXPECT_EQ(a.cpu_mode, 1);
    EXPECT_EQ(a.culling, 0) << "no geometry, no culling";
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_EQ(pgxp_position_fallback(), 1);
    EXPECT_TRUE(pgxp_enabled()) << "texture correction needs the shadows";
    // The config and the environment are unchanged, so texture can drop to 0 only because the
    // mod's request is gone.
    a = psx_pgxp_session_arm(&c, &used);
    EXPECT_EQ(used.mod_enabled, 0) << "the first arm took the request";
    EXPECT_EQ(a.texture, 0);
    // The environment belongs to the process and outlives this test; a later arm would read these
    // values.
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PGXP_CPU_MODE");
    unsetenv("PSX_PGXP_CULLING");
    pgxp_session_end();
    pgxp_set_cpu_mode(0);
}

namespace {

// Compared as raw bytes, generations included, so a rollback that merely invalidated, or restored
// the values under a new generation, would show up as a difference.
struct PrecisionSnapshot {
    PGXPValue gpr[34];
    PGXPValue gte[32];
    PGXPValue words[8];
    uint32_t generation, gte_generation;
    uint64_t cache_digest;  // FNV-1a over the cache's answers for the screen
};

// The cache is read through its lookup, so the digest covers what a caller can observe and not how
// entries are stored. Eight pixels are added at the left and top so that negative coordinates are
// probed too.
uint64_t cache_digest()
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint32_t v) {
        for (int b = 0; b < 4; ++b)
            h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    for (int y = -8; y < 260; ++y)
        for (int x = -8; x < 340; ++x) {
            // Reset for each probe so that a miss cannot mix in the coordinates of the hit before
            // it.
            int32_t x16 = 0, y16 = 0;
            const int hit = gte_geometry_correction_lookup_probe((uint32_t)(uint16_t)y << 16 | (uint16_t)x, &x16, &y16);
            mix((uint32_t)hit);
            mix((uint32_t)x16);
            mix((uint32_t)y16);
        }
    return h;
}

// Cached RAM, one uncached alias and two scratchpad words. The pass writes entries 0, 1, 2, 4 and
// 6, the test stores to 5 beforehand, and 3 and 7 are left alone, so damage to untouched words
// would show as well.
constexpr uint32_t kWords[8] = {0x80010000u, 0x80010004u, 0x80010008u, 0x8001000Cu,
                                0x80010020u, 0xA0010024u, 0x1F800010u, 0x1F800014u};

PrecisionSnapshot snapshot()
{
    PrecisionSnapshot s;
    // memcmp sees padding bytes too, so they are cleared before the fields are filled.
    std::memset(&s, 0, sizeof s);
    // Copies 34 entries starting at index 0, which relies on the register shadows lying next to
    // each other in one array.
    std::memcpy(s.gpr, pgxp_gpr_shadow(0), sizeof s.gpr);
    std::memcpy(s.gte, pgxp_gte_shadow(0), sizeof s.gte);
    for (int i = 0; i < 8; ++i)
        std::memcpy(&s.words[i], pgxp_word_shadow(kWords[i]), sizeof(PGXPValue));
    s.generation = pgxp_generation();
    s.gte_generation = gte_precision_generation();
    s.cache_digest = cache_digest();
    return s;
}

// A render pass's worth of changes: projections, stores of them, moves
// through registers, a store over a word twice, an invalidation.
void project_and_store(CPUState& cpu)
{
    // Bit 30 of SR enables coprocessor 2, the GTE.
    cpu.cop0[PSX_COP0_SR] = 0x40000000u;
    // Registers 0, 2 and 4 take the rotation diagonal, and 0x1000 is 1.0 in 4.12 fixed point, so
    // vertices pass through unrotated. Register 7 then adds 1500 to z, and 24 to 26 hold the
    // screen offset and the projection distance.
    cpu.gte_ctrl[0] = 0x1000;
    cpu.gte_ctrl[2] = 0x1000;
    cpu.gte_ctrl[4] = 0x1000;
    cpu.gte_ctrl[7] = 1500;
    cpu.gte_ctrl[24] = 160u << 16;
    cpu.gte_ctrl[25] = 120u << 16;
    cpu.gte_ctrl[26] = 280;
    for (int v = 0; v < 3; ++v) {
        // Gives (-40, 9), (-27, 16) and (-14, 23). The cast to 16 bits keeps the sign bits of a
        // negative x out of the y half. The first vertex has z 300 + 1500 = 1800 and lands near x
        // = 160 - 40 x 280 / 1800, about 153.8.
        cpu.gte_data[0] = (uint32_t)(uint16_t)(13 * v - 40) | (uint32_t)(uint16_t)(7 * v + 9) << 16;
        cpu.gte_data[1] = 300 + 50 * v;
        gte_execute(&cpu, 0x0180001u);
        psx_write_word_raw(kWords[v], cpu.gte_data[14]);
        pgxp_store_gte_reg(kWords[v], 14);
    }
    psx_pgxp_load(nullptr, i_type(35, 0, 8, 0), kWords[1], psx_read_word_raw(kWords[1]));
    psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), kWords[6], psx_read_word_raw(kWords[1]));
    // The second store to the same word has a value that does not match r8's shadow. Rollback must
    // return to what the word had before the first store, not to the state between the two.
    psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), kWords[6], 5);
    gte_precision_timeline_invalidate();
    // Pushed after the invalidation, so this shadow belongs to the newer generation, and rollback
    // has to undo changes from both sides of that step.
    pgxp_gte_push_sxy(px(3.5), px(4.25), 600, 0x00040003u);
    pgxp_store_gte_reg(kWords[4], 14);
}

}  // namespace

TEST_F(Pgxp, CheckpointRollbackRestoresEverythingExactly)
{
    gte_geometry_correction_set(1);
    // This leaves shadows in r8 and at 0x80010000, which is kWords[0]. The pass overwrites both,
    // so rollback has real contents to bring back.
    precise_register(8, 0x00320064u, 100.25, 50.5, 900);
    pgxp_store_gte_reg(kWords[5], 14);
    {
        // One projection recorded before the pass, which the pass must keep.
        CPUState pre{};
        pre.cop0[PSX_COP0_SR] = 0x40000000u;
        pre.gte_ctrl[0] = pre.gte_ctrl[2] = pre.gte_ctrl[4] = 0x1000;
        pre.gte_ctrl[7] = 1200;
        pre.gte_ctrl[24] = 100u << 16;
        pre.gte_ctrl[25] = 90u << 16;
        pre.gte_ctrl[26] = 250;
        pre.gte_data[0] = 0x00110007u;
        pre.gte_data[1] = 900;
        gte_execute(&pre, 0x0180001u);
        // If nothing had been recorded here, the digest could not show that older cache entries
        // survive the pass and its rollback.
        ASSERT_EQ(gte_geometry_correction_lookup_probe(pre.gte_data[14], nullptr, nullptr), 1);
    }
    const PrecisionSnapshot before = snapshot();
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();  // nested: only counts
    project_and_store(cpu);
    // Guards the final comparison: had the pass changed nothing, equal snapshots would prove
    // nothing.
    EXPECT_NE(cache_digest(), before.cache_digest) << "the pass changed the cache";
    gte_precision_checkpoint_rollback();
    EXPECT_NE(pgxp_generation(), before.generation) << "the nested rollback restores nothing";
    gte_precision_checkpoint_rollback();
    const PrecisionSnapshot after = snapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(pgxp_checkpoint_depth(), 0);
    EXPECT_TRUE(pgxp_shadow_live(pgxp_gpr_shadow(8))) << "shadows from before the pass are live again";
}

TEST_F(Pgxp, CheckpointThatCannotBeExactInvalidates)
{
    precise_register(8, 0x00320064u, 100.25, 50.5);
    const uint32_t gen = pgxp_generation();
    pgxp_checkpoint_begin();
    // The window mapping goes away and comes back: nothing journaled holds.
    pgxp_session_end();
    pgxp_set_enabled(1);
    pgxp_checkpoint_rollback();
    // An exact rollback would have put gen back. A different generation shows that the old shadows
    // were given up instead, and r8 falls back to its plain integer value.
    EXPECT_NE(pgxp_generation(), gen);
    EXPECT_FALSE(pgxp_shadow_live(pgxp_gpr_shadow(8)));
}

TEST_F(Pgxp, VertexWithoutShadowFallsBackToTheGeometryCache)
{
    gte_geometry_correction_set(1);
    cpu.cop0[PSX_COP0_SR] = 0x40000000u;
    cpu.gte_ctrl[0] = cpu.gte_ctrl[2] = cpu.gte_ctrl[4] = 0x1000;
    cpu.gte_ctrl[7] = 1000;
    cpu.gte_ctrl[24] = 160u << 16;
    cpu.gte_ctrl[25] = 120u << 16;
    cpu.gte_ctrl[26] = 333;
    cpu.gte_data[0] = 0x0021000Bu;
    cpu.gte_data[1] = 700;
    gte_execute(&cpu, 0x0180001u);
    const uint32_t word = cpu.gte_data[14];
    const int32_t ix = (int16_t)(uint16_t)word, iy = (int16_t)(uint16_t)(word >> 16);
    int32_t gx, gy;
    // The precise SXY2 kept by the GTE hooks serves as the reference: the cache must return the
    // same fractions, not just something near the integers.
    ASSERT_TRUE(pgxp_get_gte_sxy(2, &gx, &gy));
    int32_t x, y;
    uint16_t z;
    // No shadow at this address: the cache answers, without a depth.
    EXPECT_EQ(pgxp_get_precise_vertex(0x80030000u, word, ix, iy, &x, &y, &z), PGXP_SRC_FALLBACK);
    EXPECT_EQ(x, gx);
    EXPECT_EQ(y, gy);
    EXPECT_EQ(z, 0);
    pgxp_set_position_fallback(0);
    EXPECT_EQ(pgxp_get_precise_vertex(0x80030000u, word, ix, iy, &x, &y, &z), PGXP_SRC_NATIVE);
    EXPECT_EQ(x, ix * 65536);
    // Switched on again before the next check, so that the native answer there can come only from
    // the new generation.
    pgxp_set_position_fallback(1);
    // A new generation forgets it.
    gte_precision_timeline_invalidate();
    EXPECT_EQ(pgxp_get_precise_vertex(0x80030000u, word, ix, iy, &x, &y, &z), PGXP_SRC_NATIVE);
}
