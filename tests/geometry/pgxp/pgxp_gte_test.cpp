// The GTE's side of the precision shadows: RTPT fills the SXY FIFO's
// shadows with the sub-pixel projections, an MTC2 to SXYP pushes the FIFO
// and hands SXY2 the moved register's precision, a write while suppressed
// changes nothing, and an SWC2 copies a shadow to the stored word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cpu_state.h"
#include "geometry/gte.h"
#include "geometry/gte_projection_publication.h"
#include "geometry/pgxp.h"
#include "psx_memory.h"

namespace {

constexpr int32_t px(double pixels) { return (int32_t)(pixels * 65536.0); }
constexpr uint32_t kRtpt = 0x0080030u;  // sf = 1
constexpr int kH = 200, kOfx = 160, kOfy = 120;
constexpr int16_t kV[3][3] = {{101, 37, 300}, {-50, 70, 450}, {20, -90, 700}};

uint32_t lw(uint32_t rt) { return 35u << 26 | rt << 16; }
uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000u | rt << 16 | rd << 11; }

class PgxpGte : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_session_end();
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp_active());
        pgxp_set_tolerance(0.5f);
        // The exact quotient of the projection, not the GTE's divider.
        pgxp_set_preserve_projection(1);
        std::memset(&cpu, 0, sizeof cpu);
        gte_write_ctrl(&cpu, 0, 0x1000);  // identity rotation, no translation
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 24, (uint32_t)kOfx << 16);
        gte_write_ctrl(&cpu, 25, (uint32_t)kOfy << 16);
        gte_write_ctrl(&cpu, 26, kH);
        for (uint8_t i = 0; i < 3; ++i) {
            gte_write_data(&cpu, 2 * i, (uint32_t)(uint16_t)kV[i][0] | (uint32_t)(uint16_t)kV[i][1] << 16);
            gte_write_data(&cpu, 2 * i + 1, (uint32_t)(uint16_t)kV[i][2]);
        }
    }
    void TearDown() override
    {
        pgxp_set_preserve_projection(0);
        pgxp_session_end();
    }

    static double projected(int axis, int i)
    {
        return (axis == 0 ? kOfx : kOfy) + (double)kV[i][axis] * kH / kV[i][2];
    }
    CPUState cpu{};
};

}  // namespace

TEST_F(PgxpGte, RtptFillsTheFifoShadowsWithSubPixelPositions)
{
    gte_execute(&cpu, kRtpt);
    for (uint32_t i = 0; i < 3; ++i) {
        int32_t x = 0, y = 0;
        ASSERT_EQ(pgxp_get_gte_sxy_checked(i, cpu.gte_data[12 + i], 1, &x, &y), 1) << "vertex " << i;
        EXPECT_NEAR(x, projected(0, (int)i) * 65536.0, 1.0) << "vertex " << i;
        EXPECT_NEAR(y, projected(1, (int)i) * 65536.0, 1.0) << "vertex " << i;
        EXPECT_EQ(pgxp_gte_shadow(12 + i)->z, kV[i][2]);
        // The integer word is the one the shadow belongs to.
        EXPECT_EQ(x >> 16, (int16_t)(cpu.gte_data[12 + i] & 0xFFFF));
    }
    EXPECT_EQ(std::memcmp(pgxp_gte_shadow(15), pgxp_gte_shadow(14), sizeof(PGXPValue)), 0) << "SXYP mirrors SXY2";
    // Checked against another word, the shadow is not believed.
    EXPECT_EQ(pgxp_get_gte_sxy_checked(0, cpu.gte_data[12] + 1, 1, nullptr, nullptr), 0);

    // Without preserved projections the shadow is the GTE's own 16.16
    // position, through its divider.
    pgxp_set_preserve_projection(0);
    gte_execute(&cpu, kRtpt);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t flag = 0;
        const int64_t q = Tarnwheel::GTE::gte_divide(kH, kV[i][2], &flag);
        int32_t x = 0, y = 0;
        ASSERT_EQ(pgxp_get_gte_sxy_checked(i, cpu.gte_data[12 + i], 1, &x, &y), 1) << "vertex " << i;
        EXPECT_EQ(x, ((int64_t)kOfx << 16) + kV[i][0] * q) << "vertex " << i;
        EXPECT_EQ(y, ((int64_t)kOfy << 16) + kV[i][1] * q) << "vertex " << i;
    }
}

TEST_F(PgxpGte, MoveToSxypPushesAndTakesTheRegistersPrecision)
{
    // Register 9 holds a word with precise halves: through a word in RAM.
    const uint32_t value = 0x00320064u;  // (100, 50)
    const uint32_t addr = 0x80010000u;
    pgxp_gte_push_sxy(px(100.25), px(50.5), 600, value);
    psx_write_word_raw(addr, value);
    pgxp_store_gte_reg(addr, 14);
    psx_pgxp_load(nullptr, lw(9), addr, value);
    // The interpreter's order: the register write first, then the move hook.
    gte_execute(&cpu, kRtpt);
    const PGXPValue pushed13 = *pgxp_gte_shadow(13), pushed14 = *pgxp_gte_shadow(14);
    gte_write_data(&cpu, 15, value);
    psx_pgxp_cop2(&cpu, mtc2(9, 15), value, 0);
    EXPECT_EQ(std::memcmp(pgxp_gte_shadow(12), &pushed13, sizeof(PGXPValue)), 0) << "13 moved to 12";
    EXPECT_EQ(std::memcmp(pgxp_gte_shadow(13), &pushed14, sizeof(PGXPValue)), 0) << "14 moved to 13";
    int32_t x = 0, y = 0;
    ASSERT_EQ(pgxp_get_gte_sxy_checked(2, value, 1, &x, &y), 1);
    EXPECT_EQ(x, px(100.25));
    EXPECT_EQ(y, px(50.5));
    EXPECT_EQ(std::memcmp(pgxp_gte_shadow(15), pgxp_gte_shadow(14), sizeof(PGXPValue)), 0);
}

TEST_F(PgxpGte, WriteWhileSuppressedLeavesTheShadow)
{
    gte_execute(&cpu, kRtpt);
    const PGXPValue before = *pgxp_gte_shadow(12);
    pgxp_suppress_begin();
    gte_write_data(&cpu, 12, 0x12345678u);
    pgxp_suppress_end();
    EXPECT_EQ(std::memcmp(pgxp_gte_shadow(12), &before, sizeof(PGXPValue)), 0);
    // Not suppressed, the write leaves an exact shadow of the new word,
    // which has no precise halves to offer.
    gte_write_data(&cpu, 12, 0x00050004u);
    EXPECT_EQ(pgxp_gte_shadow(12)->value, 0x00050004u);
    EXPECT_EQ(pgxp_gte_shadow(12)->gen, pgxp_generation());
    EXPECT_EQ(pgxp_get_gte_sxy_checked(0, 0x00050004u, 1, nullptr, nullptr), 0);
}

TEST_F(PgxpGte, StoredScreenWordCarriesItsVertexInTheSandboxOnlyWhenOutside)
{
    gte_execute(&cpu, kRtpt);
    const uint32_t addr = 0x80010040u;
    psx_write_word_raw(addr, cpu.gte_data[14]);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_precision_store_word(addr, 14);
    gte_replay_side_effects_end();
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(gte_precision_load_word(addr, cpu.gte_data[14], &x, &y, &z), 0) << "a replay stores no shadow";
    gte_precision_store_word(addr, 14);
    ASSERT_EQ(gte_precision_load_word(addr, cpu.gte_data[14], &x, &y, &z), 1);
    EXPECT_NEAR(x, projected(0, 2) * 65536.0, 1.0);
    EXPECT_EQ(z, kV[2][2]);
    // A speculative run reads nothing back.
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_precision_load_word(addr, cpu.gte_data[14], &x, &y, &z), 0);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_load_word(addr, cpu.gte_data[14], &x, &y, &z), 1);
}

TEST_F(PgxpGte, SpeculativeRunPublishesNoProjection)
{
    // Enabled anew: nothing from before counts.
    gte_postfx_projection_enable(0);
    gte_postfx_projection_enable(1);
    GtePostfxProjection p{};
    gte_precision_speculative_begin();
    gte_execute(&cpu, kRtpt);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "an extra view's projection is not the picture's";
    gte_execute(&cpu, kRtpt);
    ASSERT_EQ(gte_postfx_projection_read(&p), 1);
    EXPECT_EQ(p.h, kH);
    EXPECT_EQ(p.ofx, kOfx << 16);
    EXPECT_EQ(p.ofy, kOfy << 16);
    gte_postfx_projection_enable(0);
}
