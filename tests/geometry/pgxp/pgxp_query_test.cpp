// Vertices the game projected itself, the projective render scope and the
// true depth of saturated projections.
#include <gtest/gtest.h>

#include "cpu_state.h"
#include "geometry/pgxp.h"
#include "psx_memory.h"

namespace {

// Pixels to 16.16 fixed point: px(100.5) is 100 * 65536 + 32768 = 6586368. The cast drops what is
// finer than 1/65536, so halves and quarters come out exact.
constexpr int32_t px(double pixels) { return (int32_t)(pixels * 65536.0); }
constexpr uint32_t kWord = 0x80014000u;

class PgxpQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Ending the session first drops what an earlier test left, so the switches below start
        // from a known state.
        pgxp_session_end();
        pgxp_set_enabled(1);
        pgxp_set_projection_tracking(1);
        cpu.read_word = psx_read_word_raw;
    }
    void TearDown() override
    {
        pgxp_set_projection_tracking(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_cpu_mode(0);
        pgxp_session_end();
    }
    CPUState cpu{};
};

// y goes in the high half, x in the low. The 16-bit casts keep a negative x from spreading its
// sign over y: packed(1023, -20) is 0xFFEC03FF.
uint32_t packed(int32_t x, int32_t y) { return (uint32_t)(uint16_t)y << 16 | (uint16_t)x; }

}  // namespace

TEST_F(PgxpQuery, CpuProjectedVertexKeepsItsTrueProjection)
{
    // The call below passes x = 5000 while the word holds the clamped 1023; y = -20 fits and is
    // the same in both.
    const uint32_t word = packed(1023, -20);
    psx_write_word_raw(kWord, word);
    ASSERT_EQ(psx_mod_record_cpu_projected_vertex(&cpu, kWord, word, 5000, -20, 800, 100), 1);
    PGXPProjection p{};
    ASSERT_EQ(pgxp_load_projection(kWord, word, &p), 1);
    // x and y come back multiplied by the depth, 5000 * 800 = 4000000, so dividing by z gives the
    // position again.
    EXPECT_FLOAT_EQ(p.x, 5000.0f * 800);
    EXPECT_FLOAT_EQ(p.y, -20.0f * 800);
    EXPECT_FLOAT_EQ(p.z, 800.0f);
    EXPECT_FLOAT_EQ(p.near_z, 100.0f);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(kWord, word, 1023, -20, &x, &y, &z), PGXP_SRC_DATAFLOW);
    EXPECT_EQ(x, 1023 * 65536) << "the integer position is the clamped one";
    EXPECT_EQ(z, 800);
    EXPECT_EQ(pgxp_load_projection(kWord, word + 1, &p), 0) << "another word";

    struct Refusal {
        const char* what;
        uint32_t address, expected;
        int32_t x;
        uint16_t depth, near_depth;
    } refusals[] = {
        {"misaligned", kWord + 2, word, 5000, 800, 100},
        {"below 64 KiB", 0x80000100u, word, 5000, 800, 100},
        {"depth below the near depth", kWord, word, 5000, 50, 100},
        {"no depth", kWord, word, 5000, 0, 0},
        {"x out of range", kWord, word, 0x100001, 800, 100},
        {"expected is not the clamped position", kWord, packed(1022, -20), 5000, 800, 100},
        {"memory holds another word", kWord + 4, word, 5000, 800, 100},
    };
    // The last row depends on this word: it is refused because memory holds 0 there and not the
    // expected word.
    psx_write_word_raw(kWord + 4, 0);
    psx_write_word_raw(0x80000100u, word);  // only the address refuses there
    for (const Refusal& r : refusals)
        EXPECT_EQ(psx_mod_record_cpu_projected_vertex(&cpu, r.address, r.expected, r.x, -20, r.depth, r.near_depth),
                  0)
            << r.what;
    pgxp_set_projection_tracking(0);
    EXPECT_EQ(psx_mod_record_cpu_projected_vertex(&cpu, kWord, word, 5000, -20, 800, 100), 0);
    EXPECT_EQ(pgxp_load_projection(kWord, word, &p), 0);
}

TEST_F(PgxpQuery, ProjectiveScopeArmsAndRestores)
{
    // SetUp turned PGXP on; the scope must open from the off state to show that its end puts that
    // state back.
    pgxp_session_end();
    pgxp_set_cpu_mode(0);
    PGXPProjectiveScope scope{};
    EXPECT_EQ(pgxp_projective_scope_begin(nullptr), 0);
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    EXPECT_TRUE(pgxp_enabled());
    EXPECT_TRUE(pgxp_cpu_mode());
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0) << "already open";
    pgxp_projective_scope_end(&scope);
    EXPECT_FALSE(pgxp_enabled());
    EXPECT_FALSE(pgxp_cpu_mode());
    EXPECT_EQ(scope.active, 0);

    // Opened while PGXP is on: it stays on.
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    pgxp_projective_scope_end(&scope);
    EXPECT_TRUE(pgxp_enabled());
}

TEST_F(PgxpQuery, UnclampedDepthNeedsPreservedProjections)
{
    // z is the largest 16-bit depth, which hides the real one; the packed word is y = 50, x = 100.
    pgxp_gte_push_sxy(px(100.5), px(50.5), 0xFFFF, 0x00320064u);
    pgxp_gte_mark_unclamped(90000);
    pgxp_store_gte_reg(kWord, 14);
    EXPECT_EQ(pgxp_get_unclamped_depth(kWord, 0x00320064u), 0.0f) << "preserve-projection off";
    // Nothing is stored again after this switch, so the 90000 noted while it was off stayed with
    // the word and only the query held it back.
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_get_unclamped_depth(kWord, 0x00320064u), 90000.0f);
    EXPECT_EQ(pgxp_get_unclamped_depth(kWord, 0x00320065u), 0.0f) << "another word";
    EXPECT_EQ(pgxp_get_unclamped_depth(kWord + 4, 0x00320064u), 0.0f) << "no shadow";
}
