// Precision counters and rings: what the store, triangle and word-miss rings
// hold, when they exist, and the debug view of single shadows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "psx_memory.h"

namespace {

// 16.16 fixed point: px(50.5) is 3309568.
constexpr int32_t px(double pixels) { return (int32_t)(pixels * 65536.0); }
constexpr uint32_t kWord = 0x80012000u;

// Packs a MIPS immediate-type word: i_type(43, 0, 8, 0) is 0xAC080000, SW of register 8. Only the
// immediate is masked, so op must fit 6 bits and rs and rt 5 bits each.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}

class PgxpStats : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_session_end();
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
    }
    void TearDown() override
    {
        // The trace sources point at locals of a test body, which are gone by now, so they are
        // dropped before anything else can be recorded.
        pgxp_set_trace_sources(nullptr, nullptr);
        pgxp_set_cpu_mode(0);
        pgxp_session_end();
    }
    // Gives register r a precise shadow along the path a game uses: the vertex enters the GTE's
    // SXY registers, register 14 is stored to a scratch word, and an LW brings it into r. The
    // value must be the packed integer position, as it is what the later hooks are given.
    // Overwrites the word at kWord + 0x100.
    void precise_register(uint32_t r, uint32_t value, double x, double y, uint16_t z)
    {
        pgxp_gte_push_sxy(px(x), px(y), z, value);
        psx_write_word_raw(kWord + 0x100, value);
        pgxp_store_gte_reg(kWord + 0x100, 14);
        psx_pgxp_load(nullptr, i_type(35, 0, r, 0), kWord + 0x100, value);
    }
};

// The total counts every store, so the newest is at (total - 1) % cap. The reference points into
// the ring and its slot is reused later; callers that compare records take a copy.
const PGXPStoreRecord& newest_store()
{
    const PGXPStoreRecord* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t total = pgxp_store_ring(&ring, &cap);
    static PGXPStoreRecord none{};
    return total && ring ? ring[(total - 1) % cap] : none;
}

}  // namespace

// A fresh process: the store ring is made at the first enable only.
TEST(PgxpStoreRing, AbsentBeforeTheFirstEnable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const PGXPStoreRecord* ring = reinterpret_cast<const PGXPStoreRecord*>(1);
            uint32_t cap = 7;
            bool ok = pgxp_store_ring(&ring, &cap) == 0 && ring == nullptr && cap == 0;
            // Source tracking off and PGXP off: a store is not recorded.
            psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), 0x1F800000u, 1);
            ok = ok && pgxp_store_ring(&ring, &cap) == 0;
            pgxp_set_enabled(1);
            ok = ok && pgxp_store_ring(&ring, &cap) == 0 && ring != nullptr && cap == 0x40000;
            psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), 0x1F800000u, 1);
            ok = ok && pgxp_store_ring(&ring, &cap) == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PgxpStats, StoresAreRecordedWithTheirSourceAndResult)
{
    const uint32_t pc = 0x80041234u;
    // Wider than 32 bits on purpose: the record keeps the low half, so 0x100000007 is read back as
    // 7.
    const uint64_t frame = 0x100000007ull;
    pgxp_set_trace_sources(&pc, &frame);
    precise_register(8, 0x00320064u, 100.25, 50.5, 900);

    psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), kWord, 0x00320064u);
    const PGXPStoreRecord sw = newest_store();
    EXPECT_EQ(sw.op, 0x2B);
    EXPECT_EQ(sw.reg, 8);
    EXPECT_EQ(sw.pc, pc);
    EXPECT_EQ(sw.frame, 7u);
    EXPECT_EQ(sw.addr, kWord);
    EXPECT_EQ(sw.src_live, 1);
    EXPECT_EQ(sw.src_flags & PGXP_F_VZ, PGXP_F_VZ);
    EXPECT_EQ(sw.dst_flags & PGXP_F_VXY, PGXP_F_VXY);
    EXPECT_EQ(sw.dst_x16, px(100.25));
    EXPECT_EQ(sw.dst_y16, px(50.5));

    // Offset 0x12 has bit 1 set, so this half is the upper one of the word at kWord + 0x10. The
    // register's x therefore becomes that word's y, and 100.25 is expected in dst_y16.
    psx_pgxp_store(nullptr, i_type(41, 0, 8, 0), kWord + 0x12, 0x0064u);
    const PGXPStoreRecord sh = newest_store();
    EXPECT_EQ(sh.seq, sw.seq + 1);
    EXPECT_EQ(sh.op, 0x29);
    EXPECT_EQ(sh.value, 0x0064u);
    EXPECT_EQ(sh.dst_flags & PGXP_F_VY, PGXP_F_VY) << "the register's low half went to the word's high half";
    EXPECT_EQ(sh.dst_y16, px(100.25));

    // SWC2 of SXY2 (GTE data register 14).
    psx_pgxp_cop2(nullptr, i_type(58, 0, 14, 0), 0x00320064u, kWord + 0x20);
    const PGXPStoreRecord swc2 = newest_store();
    EXPECT_EQ(swc2.seq, sh.seq + 1);
    EXPECT_EQ(swc2.op, 0x3A);
    EXPECT_EQ(swc2.reg, 14);
    EXPECT_EQ(swc2.addr, kWord + 0x20);
    EXPECT_EQ(swc2.value, 0x00320064u);
    EXPECT_EQ(swc2.src_live, 1);
    EXPECT_EQ(swc2.dst_x16, px(100.25));
    EXPECT_EQ(swc2.dst_y16, px(50.5));

    // A store from a register without a shadow: recorded, source not live,
    // the word exact.
    psx_pgxp_store(nullptr, i_type(43, 0, 0, 0), kWord + 4, 0);
    const PGXPStoreRecord plain = newest_store();
    EXPECT_EQ(plain.src_live, 0);
    EXPECT_EQ(plain.dst_flags, 0);
}

TEST_F(PgxpStats, HooksCountOnlyWhileActive)
{
    // The counts are running totals, so two snapshots are subtracted. Between them each kind of
    // hook runs once while active, and the ALU hook once more under suppression, which must not
    // count: 1, not 2.
    PGXPHookStats a, b;
    pgxp_get_hook_stats(&a);
    psx_pgxp_alu(nullptr, i_type(9, 0, 8, 1), 1, 0, 1);
    psx_pgxp_load(nullptr, i_type(35, 0, 8, 0), kWord, 0);
    psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), kWord, 0);
    psx_pgxp_muldiv(nullptr, 24, 0, 0, 0, 0);
    pgxp_suppress_begin();
    psx_pgxp_alu(nullptr, i_type(9, 0, 8, 1), 1, 0, 1);
    pgxp_suppress_end();
    pgxp_get_hook_stats(&b);
    EXPECT_EQ(b.alu - a.alu, 1u);
    EXPECT_EQ(b.load - a.load, 1u);
    EXPECT_EQ(b.store - a.store, 1u);
    EXPECT_EQ(b.muldiv - a.muldiv, 1u);
    EXPECT_EQ(b.operations, 0u);
}

TEST_F(PgxpStats, TriangleRingWrapsAndMarksSpeculativePasses)
{
    const PGXPTriRecord* ring;
    uint32_t cap;
    const uint64_t start = pgxp_tri_ring(&ring, &cap);
    ASSERT_EQ(cap, 65536u);
    PGXPStats s0, s1;
    pgxp_get_stats(&s0);
    PGXPTriRecord rec{};
    rec.op = 0x24;
    rec.pass = 9;  // set by the ring, not the caller
    // One more than the ring holds, so that the first record noted here is overwritten and the
    // wrap is really reached.
    for (uint64_t i = 0; i < 65537; ++i) {
        rec.frame = (uint32_t)i;
        pgxp_note_triangle_detail(&rec);
    }
    const uint64_t total = pgxp_tri_ring(&ring, &cap);
    ASSERT_EQ(total - start, 65537u);
    const PGXPTriRecord& last = ring[(total - 1) % cap];
    EXPECT_EQ(last.seq, total - 1);
    EXPECT_EQ(last.frame, 65536u);
    EXPECT_EQ(last.pass, 0);
    // Sequence numbers start at 0, so the newest is total - 1 and the oldest of the 65536 kept is
    // total - 65536.
    EXPECT_EQ(ring[(total - 65536) % cap].seq, total - 65536) << "the oldest kept record";

    pgxp_checkpoint_begin();
    pgxp_note_triangle_detail(&rec);
    pgxp_checkpoint_rollback();
    // Read after the rollback: the record stays in the ring, and pass = 1 tells that its work was
    // undone or could have been.
    EXPECT_EQ(ring[(pgxp_tri_ring(nullptr, nullptr) - 1) % cap].pass, 1) << "noted inside a checkpoint";

    // The argument is the number of precise vertices: 3 and 4 count as precise, 0 and -1 as
    // native, 1 and 2 as mixed, hence two of each.
    for (int p : {3, 4, 0, -1, 1, 2})
        pgxp_note_triangle(p);
    // Nonzero counts as a bypass, 0 as a partial one.
    pgxp_note_rect_bypass(1);
    pgxp_note_rect_bypass(0);
    pgxp_note_rect_bypass(0);
    pgxp_get_stats(&s1);
    EXPECT_EQ(s1.tri_precise - s0.tri_precise, 2u);
    EXPECT_EQ(s1.tri_native - s0.tri_native, 2u);
    EXPECT_EQ(s1.tri_mixed - s0.tri_mixed, 2u);
    EXPECT_EQ(s1.rect_bypass - s0.rect_bypass, 1u);
    EXPECT_EQ(s1.rect_partial - s0.rect_partial, 2u);
}

TEST_F(PgxpStats, WordMissesSayWhy)
{
    // A depth of 0 means none is known, so this vertex has a precise x and y only. The word
    // 0x0014000A is y = 20, x = 10.
    pgxp_gte_push_sxy(px(10.5), px(20.5), 0, 0x0014000Au);
    psx_write_word_raw(kWord + 8, 0x0014000Au);
    pgxp_store_gte_reg(kWord + 8, 14);  // complete, no depth
    pgxp_gte_push_sxy(px(10.5), px(20.5), 300, 0x0014000Au);
    pgxp_store_gte_reg(kWord + 12, 14);
    pgxp_store_gte_reg(kWord + 16, 14);
    // Byte 18 is the low byte of the upper half at kWord + 16. Storing 0x55 there turns 0x0014
    // into 0x0055, so y loses its precision while x keeps it; the partial case below asks for
    // 0x0055000A.
    psx_pgxp_store(nullptr, i_type(40, 0, 0, 0), kWord + 18, 0x55);  // the high half goes
    struct Case {
        uint32_t addr, packed;
        int hit;
        // The reason expected in the miss ring; not looked at when hit is 1.
        uint8_t reason;
    } cases[] = {
        {kWord + 0x40, 0x0014000Au, 0, PGXP_MISS_UNTRACKED},
        {kWord + 8, 0x0014000Bu, 0, PGXP_MISS_MISMATCH},
        {kWord + 16, 0x0055000Au, 0, PGXP_MISS_PARTIAL},
        {kWord + 8, 0x0014000Au, 0, PGXP_MISS_NO_Z},
        {kWord + 12, 0x0014000Au, 1, 0},
    };
    for (const Case& c : cases) {
        // The total before the lookup is also the sequence position of the record a miss will add,
        // which is why ring[before % cap] finds it below.
        const uint64_t before = pgxp_word_miss_ring(nullptr, nullptr);
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        EXPECT_EQ(pgxp_load_precise_word(c.addr, c.packed, &x, &y, &z), c.hit) << (int)c.reason;
        const PGXPWordMiss* ring;
        uint32_t cap;
        const uint64_t after = pgxp_word_miss_ring(&ring, &cap);
        if (c.hit) {
            // A hit must leave the ring alone.
            EXPECT_EQ(after, before);
            EXPECT_EQ(z, 300);
            continue;
        }
        ASSERT_EQ(after, before + 1);
        const PGXPWordMiss& m = ring[before % cap];
        EXPECT_EQ(m.reason, c.reason);
        EXPECT_EQ(m.addr, c.addr);
        EXPECT_EQ(m.packet, c.packed);
        if (c.reason == PGXP_MISS_MISMATCH) {
            EXPECT_EQ(m.shadow_value, 0x0014000Au);
        }
        if (c.reason == PGXP_MISS_NO_Z) {
            EXPECT_EQ(x, px(10.5)) << "the outputs are written";
        }
    }
}

TEST_F(PgxpStats, DebugShadowViews)
{
    precise_register(8, 0x00320064u, 100.25, 50.5, 900);
    int live = -1;
    uint32_t value = 0, flags = 0;
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    // The first argument picks the set of shadows: 0 memory words by address, 1 CPU registers, 2
    // GTE data registers.
    ASSERT_EQ(pgxp_debug_shadow(1, 8, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(value, 0x00320064u);
    EXPECT_EQ(x, px(100.25));
    EXPECT_EQ(z, 900);
    ASSERT_EQ(pgxp_debug_shadow(0, kWord + 0x100, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(y, px(50.5));
    // Outputs that are not wanted may be null.
    ASSERT_EQ(pgxp_debug_shadow(2, 14, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // One past the end in each register set (34 and 32), then an address without a word shadow,
    // then a set that does not exist: all return 0.
    EXPECT_EQ(pgxp_debug_shadow(1, 34, &live, &value, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_debug_shadow(2, 32, &live, &value, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801000u, &live, &value, &flags, &x, &y, &z), 0);
    EXPECT_EQ(pgxp_debug_shadow(3, 0, &live, &value, &flags, &x, &y, &z), 0);
    pgxp_invalidate_all();
    // Invalidation does not make the register unknown to the view: the call still returns 1 and
    // only live drops to 0.
    ASSERT_EQ(pgxp_debug_shadow(1, 8, &live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(live, 0);

    pgxp_test_seed_gte_sxy(1, 0x00050004u, px(4.5), px(5.5), 0, 1);
    uint32_t packed = 0;
    uint8_t valid = 0;
    pgxp_test_get_gte_sxy(1, &packed, &x, &y, &z, &valid);
    EXPECT_EQ(packed, 0x00050004u);
    EXPECT_EQ(valid, 1);
    // Entry 1 of the SXY queue is GTE data register 13. The seeded depth is 0, so only the x and y
    // flags are set.
    EXPECT_EQ(pgxp_gte_shadow(13)->flags, PGXP_F_VXY);
    pgxp_test_seed_gte_sxy(1, 0x00050004u, px(4.5), px(5.5), 0, 0);
    pgxp_test_get_gte_sxy(1, nullptr, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_suppress_depth(), 1u);
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_suppress_end();
}

// The generation wraps once in 2^32 invalidations: everything is cleared and
// counting restarts at 1, so nothing stamped before the wrap is live again,
// and an open checkpoint can no longer roll back exactly.
TEST_F(PgxpStats, GenerationWrapClearsEverything)
{
    // Set before the shadows are made, so that they carry the last generation and the next
    // invalidation has to wrap.
    pgxp_test_set_generation(0xFFFFFFFFu);
    precise_register(8, 0x00320064u, 100.25, 50.5, 900);
    ASSERT_TRUE(pgxp_shadow_live(pgxp_word_shadow(kWord + 0x100)));
    // Opened before the wrap, so the rollback below has to deal with shadows that were cleared
    // since.
    pgxp_checkpoint_begin();
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    const PGXPValue* w = pgxp_word_shadow(kWord + 0x100);
    // Generation 0 marks a shadow as never live. A merely stale 0xFFFFFFFF would come alive again
    // once the count got back there.
    EXPECT_EQ(w->gen, 0u) << "cleared, not just stale";
    EXPECT_EQ(w->x16, 0);
    EXPECT_EQ(pgxp_gpr_shadow(8)->gen, 0u);
    pgxp_checkpoint_rollback();
    EXPECT_NE(pgxp_test_generation(), 0xFFFFFFFFu) << "the lossy rollback invalidates instead of restoring";
    EXPECT_FALSE(pgxp_shadow_live(pgxp_word_shadow(kWord + 0x100)));
    EXPECT_FALSE(pgxp_shadow_live(pgxp_gpr_shadow(8)));
}
