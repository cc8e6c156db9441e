// Word shadows as values and the native operations: canonical addresses,
// capture and publish across generations, restores inside checkpoints, the
// exactness query, register imports and clobbers, and region additions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cpu_state.h"
#include "geometry/pgxp.h"
#include "geometry/pgxp_stats.h"
#include "geometry/pgxp_native.h"
#include "psx_memory.h"

namespace {

// Calls the pgxp hooks and native entry points directly, with no instruction executed, and checks
// the shadows, scalars and tokens they leave. Known fractions enter through the SXY FIFO:
// precise_word() pushes a position, writes the integer word to RAM and stores the shadow of GTE
// register 14 over it, and precise_register() then loads such a word into a register. From there
// the tests copy, overwrite, invalidate or roll back that precision. The state is global, so the
// fixture ends the session both before and after each test.
constexpr int32_t px(double pixels) { return (int32_t)(pixels * 65536.0); }
// precise_register() uses kWord + 0x100 as its scratch word, so a test that needs its own words to
// last has to keep them off that address.
constexpr uint32_t kWord = 0x80010000u;

uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}

class PgxpNative : public ::testing::Test {
protected:
    void SetUp() override
    {
        pgxp_session_end();
        pgxp_set_enabled(1);
        // CPU mode is on for each test at the start; the scalar checks depend on it, and
        // ClobbersImportsAndScalars turns it off to see a scalar refused.
        pgxp_set_cpu_mode(1);
        pgxp_set_tolerance(0.5f);
    }
    void TearDown() override
    {
        pgxp_set_cpu_mode(0);
        pgxp_session_end();
    }
    // A word at addr whose shadow has precise halves (x, y) in pixels.
    void precise_word(uint32_t addr, uint32_t value, double x, double y, uint16_t z = 0)
    {
        // Each call pushes the SXY FIFO, so it also moves whatever a test had placed in registers
        // 12 to 14 down by one.
        pgxp_gte_push_sxy(px(x), px(y), z, value);
        psx_write_word_raw(addr, value);
        pgxp_store_gte_reg(addr, 14);
    }
    void precise_register(uint32_t r, uint32_t value, double x, double y, uint16_t z = 0)
    {
        precise_word(kWord + 0x100, value, x, y, z);
        psx_pgxp_load(nullptr, i_type(35, 0, r, 0), kWord + 0x100, value);
        // The load hook gets no CPU here, so the register itself is set by hand; calls that take
        // &cpu later, such as pgxp_native_clobber, find the matching value in it.
        cpu.gpr[r] = value;
    }
    CPUState cpu{};
};

}  // namespace

TEST_F(PgxpNative, CanonicalAddresses)
{
    struct Case {
        uint32_t address;
        int ok;
        uint32_t canonical;
    } cases[] = {
        {0x80010000u, 1, 0x00010000u},
        {0xA0010000u, 1, 0x00010000u},
        {0x00210000u, 1, 0x00010000u},  // a mirror of 2 MiB RAM
        {0x1F800010u, 1, 0x1F800010u},
        {0x9F8003FCu, 1, 0x1F8003FCu},
        {0x80010002u, 0, 0},            // not aligned
        {0xC0000000u, 0, 0},            // above kseg1
        {0x1F000000u, 0, 0},            // the mod CPU window has shadows, no canonical address
        {0x1F801000u, 0, 0},            // I/O
    };
    for (const Case& c : cases) {
        // Preset so that a call which reports success without writing the address fails the
        // comparison below.
        uint32_t got = 0xDEADBEEFu;
        EXPECT_EQ(pgxp_packet_shadow_address(c.address, &got), c.ok) << std::hex << c.address;
        // The output is compared only on success; the zeros in the refused rows are filler and
        // promise nothing about what a refusal leaves in got.
        if (c.ok) {
            EXPECT_EQ(got, c.canonical) << std::hex << c.address;
        }
    }
}

TEST_F(PgxpNative, CaptureAndPublishFollowTheGeneration)
{
    // The low half is x and the high half y: 0x0064 is 100 and 0x0032 is 50, so the shadow adds
    // fractions to the same whole pixels.
    precise_word(kWord, 0x00320064u, 100.25, 50.5, 900);
    PGXPWordShadow ws;
    ASSERT_EQ(pgxp_capture_word_shadow(kWord, 0x00320064u, &ws), 1);
    EXPECT_EQ(ws.address, 0x00010000u);
    EXPECT_EQ(ws.valid, 1u);
    EXPECT_EQ(ws.x16, px(100.25));
    EXPECT_EQ(ws.z, 900);
    // The return value and ws.valid answer different questions: 1 means that the address could be
    // captured, valid whether the shadow belonged to the given value.
    ASSERT_EQ(pgxp_capture_word_shadow(kWord, 0x00320065u, &ws), 1);
    EXPECT_EQ(ws.valid, 0u) << "another value: only the value is captured";
    EXPECT_EQ(pgxp_capture_word_shadow(kWord + 1, 0, &ws), 0);
    EXPECT_EQ(pgxp_capture_word_shadow(kWord, 0, nullptr), 0);

    // Native code copies the word elsewhere and into a register.
    const uint32_t from = kWord, value = 0x00320064u, to = kWord + 0x40;
    PGXPNativeWord w[1];
    ASSERT_EQ(pgxp_native_capture_words(&from, &value, w, 1), 1);
    ASSERT_EQ(pgxp_native_publish_words(&to, w, 1), 1);
    int32_t x, y;
    uint16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(to, value, 100, 50, &x, &y, &z), PGXP_SRC_DATAFLOW);
    EXPECT_EQ(x, px(100.25));
    EXPECT_EQ(y, px(50.5));
    EXPECT_EQ(z, 900);
    ASSERT_EQ(pgxp_native_import_gpr(9, w), 1);
    EXPECT_EQ(pgxp_gpr_shadow(9)->y16, px(50.5));

    const PGXPStoreRecord* ring;
    uint32_t cap;
    // total counts on past the capacity, so the newest record is at (total - 1) % cap: with 10
    // records and a capacity of 8 that is slot 1.
    const uint64_t total = pgxp_store_ring(&ring, &cap);
    ASSERT_GT(total, 0u);
    const PGXPStoreRecord& r = ring[(total - 1) % cap];
    // 0xFF stands in both fields because a native publication has no store instruction and no
    // source register behind it.
    EXPECT_EQ(r.op, 0xFF);
    EXPECT_EQ(r.reg, 0xFF);
    EXPECT_EQ(r.addr, to);
    EXPECT_EQ(r.dst_x16, px(100.25));

    // After an invalidation the captured word belongs to a dead generation.
    pgxp_invalidate_all();
    const uint32_t elsewhere = kWord + 0x80;
    // w still holds the same bytes as when it was published above, so these refusals rest on its
    // generation alone, whichever way the word is brought in.
    EXPECT_EQ(pgxp_native_publish_words(&elsewhere, w, 1), 0);
    EXPECT_EQ(pgxp_native_import_gpr(10, w), 0);
    EXPECT_EQ(pgxp_native_import_sxy(12, w), 0);
    EXPECT_EQ(pgxp_native_import_control(3, w), 0);
    EXPECT_EQ(pgxp_native_import_data(1, w), 0);
    EXPECT_EQ(pgxp_native_publish_half(elsewhere, w, 0.0, 0), 0);
    EXPECT_FALSE(pgxp_shadow_live(pgxp_word_shadow(elsewhere)));
    EXPECT_FALSE(pgxp_shadow_live(pgxp_gpr_shadow(10)));

    // Refused before anything is written: one bad address among four.
    const uint32_t addrs[4] = {kWord, kWord + 4, kWord + 9, kWord + 12}, vals[4] = {};
    PGXPNativeWord out[4];
    // The first two addresses are good, so a capture that wrote as it went would have replaced
    // this pattern in out[0] before it met the bad one.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(pgxp_native_capture_words(addrs, vals, out, 4), 0);
    EXPECT_EQ(out[0].word.address, 0xABABABABu);
    EXPECT_EQ(pgxp_native_capture_words(addrs, vals, out, 5), 0);
}

TEST_F(PgxpNative, HalfCaptureAndPublish)
{
    precise_word(kWord, 0xFFCE0064u, 100.25, -49.5);
    PGXPNativeWord h;
    // kWord + 2 is the high half, and the flag 1 asks for sign extension: 0xFFCE becomes
    // 0xFFFFFFCE, which is -50, beside the precise -49.5.
    ASSERT_EQ(pgxp_native_capture_half(kWord + 2, 0xFFCE, 1, &h), 1);
    EXPECT_EQ(h.word.value, 0xFFFFFFCEu);
    EXPECT_EQ(h.word.flags & (PGXP_F_VX | PGXP_F_VY), PGXP_F_VXY);
    EXPECT_EQ(h.word.x16, px(-49.5)) << "the high half's precise value as the register's low half";
    // The upper half of the sign-extended value is 0xFFFF, or -1, and -1 in 16.16 is 0xFFFF0000.
    EXPECT_EQ(h.word.y16, (int32_t)0xFFFF0000u);
    ASSERT_EQ(pgxp_native_capture_half(kWord + 2, 0xFFCF, 1, &h), 1);
    EXPECT_EQ(h.word.flags & PGXP_F_VX, 0) << "another half value carries no precision";
    EXPECT_EQ(pgxp_native_capture_half(kWord + 1, 0, 0, &h), 0);

    // Publish the low half of a register-shaped word into a fresh word.
    ASSERT_EQ(pgxp_native_capture_half(kWord, 0x0064, 0, &h), 1);
    EXPECT_EQ(h.word.x16, px(100.25));
    // The address ends in 2, so the half lands in the upper part of the word at kWord + 0x20:
    // 0x0064 gives 0x00640000, and its precise x becomes the word's y.
    ASSERT_EQ(pgxp_native_publish_half(kWord + 0x22, &h, 0.0, 0), 1);
    const PGXPValue* w = pgxp_word_shadow(kWord + 0x20);
    ASSERT_TRUE(pgxp_shadow_live(w));
    EXPECT_EQ(w->value, 0x00640000u);
    EXPECT_EQ(w->flags & PGXP_F_VY, PGXP_F_VY);
    EXPECT_EQ(w->y16, px(100.25));
    // A tracked scalar wins in CPU mode; a non-finite one is refused.
    ASSERT_EQ(pgxp_native_publish_half(kWord + 0x20, &h, 100.75, 1), 1);
    EXPECT_EQ(w->x16, px(100.75));
    EXPECT_EQ(pgxp_native_publish_half(kWord + 0x20, &h, NAN, 1), 0);
}

TEST_F(PgxpNative, RestoreOnlyInsideAnExactCheckpoint)
{
    precise_word(kWord, 0x00320064u, 100.25, 50.5, 900);
    PGXPWordShadow ws;
    ASSERT_EQ(pgxp_capture_word_shadow(kWord, 0x00320064u, &ws), 1);
    EXPECT_EQ(pgxp_restore_word_shadow(kWord, 0x00320064u, &ws), 0) << "outside a checkpoint";

    PGXPValue before;
    // A copy is needed, not the pointer, because the store and the restores below change the
    // shadow in place.
    std::memcpy(&before, pgxp_word_shadow(kWord), sizeof before);
    pgxp_checkpoint_begin();
    // The pass overwrites the word; native code later puts its shadow back.
    psx_pgxp_store(nullptr, i_type(43, 0, 0, 0), kWord, 0);
    EXPECT_EQ(pgxp_restore_word_shadow(kWord, 0x00320065u, &ws), 0) << "another value";
    EXPECT_EQ(pgxp_restore_word_shadow(kWord + 4, 0x00320064u, &ws), 0) << "another address";
    ASSERT_EQ(pgxp_restore_word_shadow(kWord, 0x00320064u, &ws), 1);
    EXPECT_EQ(pgxp_word_shadow(kWord)->x16, px(100.25));
    // The relocated form drops the address check that refused kWord + 4 above, so a shadow
    // captured at one word can go to another.
    ASSERT_EQ(pgxp_restore_relocated_word_shadow(kWord + 8, 0x00320064u, &ws), 1);
    EXPECT_TRUE(pgxp_shadow_live(pgxp_word_shadow(kWord + 8)));
    pgxp_checkpoint_rollback();
    EXPECT_EQ(std::memcmp(&before, pgxp_word_shadow(kWord), sizeof before), 0);
    EXPECT_FALSE(pgxp_shadow_live(pgxp_word_shadow(kWord + 8))) << "the restore was journaled too";

    // A word shadow from before the checkpoint's generation is refused.
    pgxp_invalidate_all();
    // With a checkpoint open again, the refusal can no longer come from being outside one, which
    // leaves the old generation as its reason.
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kWord, 0x00320064u, &ws), 0);
    pgxp_checkpoint_rollback();
}

TEST_F(PgxpNative, WordExactTellsWhenAPlainStoreLosesNothing)
{
    EXPECT_EQ(pgxp_native_word_exact(kWord + 2, 0), 0) << "no canonical address";
    EXPECT_EQ(pgxp_native_word_exact(kWord, 0x00320064u), 1) << "no live shadow";
    precise_word(kWord, 0x00320064u, 100.25, 50.0);
    EXPECT_EQ(pgxp_native_word_exact(kWord, 0x00320064u), 0) << "a fraction would be lost";
    // Halves are matched one by one: 0x33 against 0x32 and 0x65 against 0x64 both differ, so the
    // shadow's fraction belongs to neither and nothing is lost.
    EXPECT_EQ(pgxp_native_word_exact(kWord, 0x00330065u), 1) << "neither half matches";
    precise_word(kWord, 0x00320064u, 100.0, 50.0);
    EXPECT_EQ(pgxp_native_word_exact(kWord, 0x00320064u), 1);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_native_word_exact(kWord, 0x00320064u), 1) << "inactive";
}

TEST_F(PgxpNative, ClobbersImportsAndScalars)
{
    pgxp_gte_push_sxy(px(1.5), px(2.5), 10, 0x00020001u);
    pgxp_gte_push_sxy(px(3.5), px(4.5), 10, 0x00040003u);
    pgxp_gte_push_sxy(px(5.5), px(6.5), 10, 0x00060005u);
    // This pushes the FIFO a fourth time, so 1.5 drops out and registers 12, 13 and 14 hold x
    // positions 3.5, 5.5 and 100.25, as checked below.
    precise_register(8, 0x00320064u, 100.25, 50.5);
    cpu.gte_data[1] = 77;
    // The masks name general register 8 and all 32 GTE data registers; 12 to 15 have to keep their
    // precision although their bits are set.
    pgxp_native_clobber(&cpu, 1u << 8, 0xFFFFFFFFu);
    for (int r = 12; r <= 15; ++r)
        EXPECT_EQ(pgxp_gte_shadow(r)->flags & PGXP_F_VXY, PGXP_F_VXY) << "SXY " << r << " is never clobbered";
    EXPECT_EQ(pgxp_gte_shadow(13)->x16, px(5.5));
    EXPECT_EQ(pgxp_gte_shadow(14)->x16, px(100.25));
    // A clobbered shadow takes the register's current value from the CPU state, so 77 has to be in
    // gte_data before the call.
    EXPECT_EQ(pgxp_gte_shadow(1)->value, 77u);
    EXPECT_EQ(pgxp_gpr_shadow(8)->flags, 0);
    EXPECT_EQ(pgxp_gpr_shadow(8)->value, 0x00320064u);

    cpu.gpr[5] = 0xFFFE0003u;
    // Unlike a clobber, this marks both halves precise at their whole positions: 0xFFFE0003 is x =
    // 3 and y = -2, and -2 in 16.16 is 0xFFFE0000.
    pgxp_native_exact_gpr(&cpu, 1u << 5);
    EXPECT_EQ(pgxp_gpr_shadow(5)->flags, PGXP_F_VXY);
    EXPECT_EQ(pgxp_gpr_shadow(5)->x16, 3 * 65536);
    EXPECT_EQ(pgxp_gpr_shadow(5)->y16, (int32_t)0xFFFE0000u);

    cpu.lo = 12;
    double v = 0;
    // Index 33 is LO, whose value is read from cpu.lo. The scalar is tied to that value, so a
    // reader has to name 12 to get 12.375 back.
    ASSERT_EQ(pgxp_native_scalar_gpr(&cpu, 33, 12.375, 1), 1);
    ASSERT_EQ(pgxp_native_gpr_scalar(33, 12, &v), 1);
    EXPECT_EQ(v, 12.375);
    EXPECT_EQ(pgxp_native_gpr_scalar(33, 13, &v), 0) << "another value";
    // Register 0 and index 34 lie outside what can hold a scalar, and an infinite one is refused
    // even for an ordinary register.
    EXPECT_EQ(pgxp_native_scalar_gpr(&cpu, 0, 1.0, 1), 0);
    EXPECT_EQ(pgxp_native_scalar_gpr(&cpu, 34, 1.0, 1), 0);
    EXPECT_EQ(pgxp_native_scalar_gpr(&cpu, 4, INFINITY, 1), 0);
    ASSERT_EQ(pgxp_native_scalar_data(9, 40, 40.5, 1), 1);
    ASSERT_EQ(pgxp_native_gte_scalar(9, 40, &v), 1);
    EXPECT_EQ(v, 40.5);
    EXPECT_EQ(pgxp_native_scalar_data(13, 40, 40.5, 1), 0) << "the SXY FIFO";
    pgxp_set_cpu_mode(0);
    EXPECT_EQ(pgxp_native_gte_scalar(9, 40, &v), 0) << "scalars are a CPU-mode matter";
}

TEST_F(PgxpNative, RegionAdditionsHappenAtOnce)
{
    precise_register(8, 0x00320064u, 100.25, 50.5);
    // This reuses the scratch word, which does not disturb register 8: its shadow was copied from
    // there by the earlier load.
    precise_register(9, 0x00140010u, 16.5, 20.25);
    // $9 = $8 + 16 and $10 = $9 + 4, as if both happened at once: $10 takes
    // $9's value and shadow from before the first addition.
    cpu.gpr[10] = 0x00140010u + 4;
    // The registers already hold the results when the hook runs, so the hook cannot read the old
    // $9 from the CPU and has to work from its shadow.
    cpu.gpr[9] = 0x00320064u + 16;
    const PSXPGXPRegionAdd defs[2] = {{9, 8, 16}, {10, 9, 4}};
    psx_pgxp_region_add_immediates(&cpu, defs, 2);
    EXPECT_EQ(pgxp_gpr_shadow(9)->x16, px(116.25));
    EXPECT_EQ(pgxp_gpr_shadow(9)->y16, px(50.5));
    // 16.5 + 4 is 20.5; had the additions been chained, $10 would have come from the new $9 as
    // 116.25 + 4 = 120.25.
    EXPECT_EQ(pgxp_gpr_shadow(10)->x16, px(20.5));
    EXPECT_EQ(pgxp_gpr_shadow(10)->y16, px(20.25));

    // One bad definition: nothing at all.
    const PGXPValue keep = *pgxp_gpr_shadow(9);
    // The zero immediate is what spoils the list. The first definition is good on its own, so an
    // unchanged $9 shows that the whole list is checked before any of it is applied.
    const PSXPGXPRegionAdd bad[2] = {{9, 8, 16}, {10, 9, 0}};
    cpu.gpr[9] = 0;
    psx_pgxp_region_add_immediates(&cpu, bad, 2);
    EXPECT_EQ(std::memcmp(&keep, pgxp_gpr_shadow(9), sizeof keep), 0);

    cpu.gpr[11] = 0x00070008u;
    // Register 11 is named only in the x1 mask, so just its x half, 8, becomes precise and y stays
    // unmarked.
    psx_pgxp_region_materialize(&cpu, 1u << 11 | 1u, 0, 0, 1u << 11, 0);
    EXPECT_EQ(pgxp_gpr_shadow(11)->flags, PGXP_F_VX) << "CPU mode takes the x1 and y1 masks";
    EXPECT_EQ(pgxp_gpr_shadow(11)->x16, 8 * 65536);
}

// The exported token entry points, and tokens riding the SXY FIFO, its
// mirror and the coprocessor moves.
TEST_F(PgxpNative, SourceTokensSetAndReadFromOutside)
{
    const uint32_t v0 = 0x00100020u, v1 = 0x00300040u, v2 = 0x00500060u;
    auto gte_token = [](uint32_t r) { return pgxp_source_token(pgxp_gte_shadow(r)); };
    pgxp_gte_push_sxy(px(32.5), px(16.25), 100, v0);
    EXPECT_EQ(pgxp_tag_gte_source(0, v0, 7), 0) << "tracking off";
    EXPECT_EQ(pgxp_tag_word_source(kWord, 1, 7), 0) << "tracking off";
    ASSERT_EQ(pgxp_set_source_tracking(1), 1);
    // Switching tracking on invalidated the earlier push, so v0 has to be pushed again before it
    // can be tagged.
    pgxp_gte_push_sxy(px(32.5), px(16.25), 100, v0);
    pgxp_gte_push_sxy(px(64.5), px(48.25), 100, v1);
    pgxp_gte_push_sxy(px(96.5), px(80.25), 100, v2);

    struct Tag {
        uint32_t index, expected;
        int want;
        const char* why;
    };
    const Tag tags[] = {
        {0, v0, 1, "SXY0 holds v0"},          {1, v1, 1, "SXY1 holds v1"},
        {2, v2, 1, "SXY2 holds v2"},          {0, v1, 0, "SXY0 holds another value"},
        {3, v2, 0, "SXYP is not an index"},
    };
    for (const Tag& t : tags)
        EXPECT_EQ(pgxp_tag_gte_source(t.index, t.expected, 0x100 + t.index), t.want) << t.why;
    EXPECT_EQ(gte_token(12), 0x100u);
    EXPECT_EQ(gte_token(13), 0x101u);
    EXPECT_EQ(gte_token(14), 0x102u);
    EXPECT_EQ(gte_token(15), 0x102u) << "SXY2's token refreshes SXYP";

    // A push moves the tokens up with their shadows; the new SXY2 has none.
    pgxp_gte_push_sxy(px(1.5), px(2.5), 100, 0x00020001u);
    EXPECT_EQ(gte_token(12), 0x101u);
    EXPECT_EQ(gte_token(13), 0x102u);
    EXPECT_EQ(gte_token(14), 0u);
    EXPECT_EQ(gte_token(15), 0u);

    // SWC2 of SXY1 carries its token to the word; the word's token reads back.
    psx_write_word_raw(kWord, v2);
    // After the push above, register 13 holds v2 with token 0x102, so v2 is the word this store
    // has to report.
    psx_pgxp_cop2(nullptr, i_type(58, 0, 13, 0), v2, kWord);
    EXPECT_EQ(pgxp_load_source(kWord, v2), 0x102u);
    EXPECT_EQ(pgxp_load_source(kWord, v1), 0u) << "the word holds another value";
    EXPECT_EQ(pgxp_load_source(kWord + 2, v2), 0u) << "not word-aligned";

    // Tagging a word: kept when it holds the value, made exact otherwise.
    ASSERT_EQ(pgxp_tag_word_source(kWord, v2, 0x200), 1);
    EXPECT_EQ(pgxp_word_shadow(kWord)->x16, px(96.5)) << "the shadow holding the value stays precise";
    EXPECT_EQ(pgxp_load_source(kWord, v2), 0x200u);
    // A different value still succeeds: the shadow is replaced by one for the new value, without
    // the old fractions, and the token goes with it.
    ASSERT_EQ(pgxp_tag_word_source(kWord, 0x12345678u, 0x201), 1);
    EXPECT_EQ(pgxp_word_shadow(kWord)->value, 0x12345678u);
    EXPECT_EQ(pgxp_word_shadow(kWord)->flags, 0) << "made exact";
    EXPECT_EQ(pgxp_load_source(kWord, 0x12345678u), 0x201u);
    EXPECT_EQ(pgxp_tag_word_source(kWord + 1, 0, 1), 0) << "not word-aligned";

    // A word stored from SXY1 after changing its coordinates' high bits
    // keeps no token; stored unchanged, it keeps the register's.
    pgxp_gte_push_sxy(px(8.5), px(4.5), 100, 0x00040008u);
    ASSERT_EQ(pgxp_tag_gte_source(2, 0x00040008u, 0x300), 1);
    ASSERT_EQ(pgxp_store_flagged_gte_sxy(kWord + 8, 14, 0x00040008u, 0x00040008u), 1);
    EXPECT_EQ(pgxp_load_source(kWord + 8, 0x00040008u), 0x300u);
    // The word gets a token of its own first, so reading 0 after the store shows that the old
    // token was removed and not merely that none was added.
    ASSERT_EQ(pgxp_tag_word_source(kWord + 12, 0x08040008u, 0x301), 1);
    // The third argument is the register's value and the fourth the word stored, which differs
    // from it in bit 27.
    ASSERT_EQ(pgxp_store_flagged_gte_sxy(kWord + 12, 14, 0x00040008u, 0x08040008u), 1);
    EXPECT_EQ(pgxp_load_source(kWord + 12, 0x08040008u), 0u);

    // MTC2 into SXYP mirrors into SXY2 with the token of the register moved.
    precise_register(8, 0x00600070u, 112.5, 96.5, 100);
    pgxp_set_source_token(pgxp_gpr_shadow(8), 0x400);
    // The word is built by hand as opcode 18 with rs = 4, the move to a GTE data register, from
    // register 8 to register 15.
    psx_pgxp_cop2(nullptr, 18u << 26 | 4u << 21 | 8u << 16 | 15u << 11, 0x00600070u, 0);
    EXPECT_EQ(gte_token(15), 0x400u);
    EXPECT_EQ(gte_token(14), 0x400u);
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    EXPECT_EQ(pgxp_load_source(kWord, 0x12345678u), 0u) << "tracking off";
}

TEST_F(PgxpNative, SourceTokensTravelWithTheirValue)
{
    precise_word(kWord, 0x00320064u, 100.25, 50.5);
    EXPECT_EQ(pgxp_source_token(pgxp_word_shadow(kWord)), 0u) << "no tokens while tracking is off";
    ASSERT_EQ(pgxp_set_source_tracking(1), 1);
    precise_word(kWord, 0x00320064u, 100.25, 50.5);  // the switch invalidated everything
    pgxp_set_source_token(pgxp_word_shadow(kWord), 0x1234);

    auto token_of_reg = [](uint32_t r) { return pgxp_source_token(pgxp_gpr_shadow(r)); };
    psx_pgxp_load(nullptr, i_type(35, 0, 8, 0), kWord, 0x00320064u);
    EXPECT_EQ(token_of_reg(8), 0x1234u) << "LW";
    psx_pgxp_store(nullptr, i_type(43, 0, 8, 0), kWord + 4, 0x00320064u);
    EXPECT_EQ(pgxp_source_token(pgxp_word_shadow(kWord + 4)), 0x1234u) << "SW";
    // Adding $0 leaves the value as it was, so the token may follow; the addition of 16 below
    // turns 0x00320064 into 0x00320074 and must drop it.
    psx_pgxp_alu(nullptr, 8u << 21 | 9u << 11 | 0x21, 0x00320064u, 0x00320064u, 0);  // ADDU $9, $8, $0
    EXPECT_EQ(token_of_reg(9), 0x1234u) << "a move";
    psx_pgxp_alu(nullptr, i_type(9, 8, 10, 16), 0x00320074u, 0x00320064u, 16);
    EXPECT_EQ(token_of_reg(10), 0u) << "arithmetic makes a new value";
    // The word's shadow is for 0x00320064 but the load reports 0x00330064, so the load makes the
    // shadow anew for that value, without a token.
    psx_pgxp_load(nullptr, i_type(35, 0, 11, 0), kWord + 4, 0x00330064u);
    EXPECT_EQ(token_of_reg(11), 0u) << "the word no longer holds the tokened value";

    // Native capture and publication carry it too.
    const uint32_t from = kWord, value = 0x00320064u, to = kWord + 0x40;
    PGXPNativeWord w;
    ASSERT_EQ(pgxp_native_capture_words(&from, &value, &w, 1), 1);
    EXPECT_EQ(w.source, 0x1234u);
    ASSERT_EQ(pgxp_native_publish_words(&to, &w, 1), 1);
    EXPECT_EQ(pgxp_source_token(pgxp_word_shadow(to)), 0x1234u);

    // A checkpoint puts tokens back with the shadows.
    EXPECT_EQ(pgxp_source_token(pgxp_word_shadow(kWord + 4)), 0u) << "the LW above re-validated it";
    pgxp_checkpoint_begin();
    // Storing and loading zero drops the tokens of both the word and register 8, so the rollback
    // has to bring back one of each kind.
    psx_pgxp_store(nullptr, i_type(43, 0, 0, 0), to, 0);
    psx_pgxp_load(nullptr, i_type(35, 0, 8, 0), to, 0);
    EXPECT_EQ(pgxp_source_token(pgxp_word_shadow(to)), 0u);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_source_token(pgxp_word_shadow(to)), 0x1234u);
    EXPECT_EQ(token_of_reg(8), 0x1234u);

    // Tracking alone keeps the hooks running; switching it inside a
    // checkpoint makes the rollback invalidate.
    pgxp_set_enabled(0);
    EXPECT_TRUE(pgxp_active());
    pgxp_set_enabled(1);
    // The word has to be live when the checkpoint opens; a dead shadow after the rollback would
    // otherwise prove nothing.
    precise_word(kWord, 0x00320064u, 100.25, 50.5);
    pgxp_checkpoint_begin();
    pgxp_set_source_tracking(0);
    pgxp_set_source_tracking(1);
    pgxp_checkpoint_rollback();
    EXPECT_FALSE(pgxp_shadow_live(pgxp_word_shadow(kWord)));
    ASSERT_EQ(pgxp_set_source_tracking(0), 1);
    EXPECT_EQ(pgxp_source_token(pgxp_gpr_shadow(8)), 0u);
}
