// Mod texture banks and packet memory: definitions and the store's cap,
// forgetting ranges, the resolver, batching, packet areas, the bank a
// packet names and its precision record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "machine/psx_mod_arena.h"
#include "texture/mod_texture_banks.h"

namespace {

// The bank store and the packet arena outlive a test, so each test starts and ends by clearing
// both. The destructor does so even when a failed ASSERT leaves the test early.
struct Fresh {
    Fresh()
    {
        mod_texture_banks_reset_session();
        psx_mod_arena_reset();
    }
    ~Fresh()
    {
        mod_texture_banks_reset_session();
        psx_mod_arena_reset();
    }
};

// A shaded textured triangle naming bank `id`.
std::vector<uint32_t> packet(uint16_t id, uint32_t command = 0x34)
{
    std::vector<uint32_t> w(9, 0);
    w[0] = command << 24 | 0x808080;
    // The 16-bit id is split over the top bytes of two words: the low byte goes in word 3, the
    // high byte in word 6. For 0x1234 they become 0x34404040 and 0x12202020.
    w[3] = (uint32_t)(id & 0xFF) << 24 | 0x404040;
    w[6] = (uint32_t)(id >> 8) << 24 | 0x202020;
    return w;
}

void put_record(uint32_t address, const float (&v)[9], uint32_t marker = 0x48545031)
{
    uint8_t rec[40];
    // The record is 40 bytes: a four-byte marker, then nine floats, of which the first three come
    // back as q and the other six as xy.
    std::memcpy(rec, &marker, 4);
    std::memcpy(rec + 4, v, 36);
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(address + 36, rec, sizeof rec), 1);
}

int g_resolves;
int resolver(uint16_t id)
{
    // Counts the calls, so a test can tell a bank found in the store from one the resolver had to
    // supply. The test zeroes it before installing the resolver.
    ++g_resolves;
    const uint16_t px[2] = {0x7FFF, 0x001F};
    // A lookup from inside the resolver does not call it again.
    int32_t w, h;
    EXPECT_EQ(mod_texture_bank_pixels(id, &w, &h), nullptr);
    // Forgetting and resetting are refused while the resolver runs, yet defining a bank still has
    // to work, since that is how the resolver answers.
    EXPECT_EQ(psx_mod_forget_texture_bank_range(1, 1), 0);
    EXPECT_EQ(mod_texture_banks_reset_session(), 0);
    // The array px ends with this call, while the test reads p[1] afterwards, so the test relies
    // on the store keeping its own copy.
    return psx_mod_define_texture_bank(id, 2, 1, px);
}

}  // namespace

TEST(ModTextureBanks, DefinitionsAreFixedAndTheStoreCapped)
{
    Fresh fresh;
    const uint16_t four[4] = {1, 2, 3, 4}, six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 2, four), 1);
    // Defining the same bank again with equal size and pixels succeeds and is counted once: 2 x 2
    // pixels of two bytes make 8 bytes.
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 2, four), 1);
    EXPECT_EQ(mod_texture_bank_bytes(), 8u);
    // A held id accepts neither another size nor other pixels, and the refusal leaves the first
    // definition in place: p[3] is still 4 below, not 5.
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 3, six), 0);
    const uint16_t other[4] = {1, 2, 3, 5};
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 2, other), 0);
    int32_t w = -1, h = -1;
    const uint16_t* p = mod_texture_bank_pixels(5, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(p[3], 4);
    struct Bad {
        uint16_t id;
        uint32_t w, h;
    };
    // Each entry breaks one limit: id 0 is reserved, the width runs from 1 to 1024 and the height
    // from 1 to 512. The array has only four pixels, so the oversized entries must be refused
    // before any are read.
    for (const Bad& b : {Bad{0, 2, 2}, Bad{6, 0, 2}, Bad{6, 1025, 1}, Bad{6, 1, 0}, Bad{6, 1, 513}})
        EXPECT_EQ(psx_mod_define_texture_bank(b.id, b.w, b.h, four), 0) << b.id << " " << b.w << "x" << b.h;
    EXPECT_EQ(psx_mod_define_texture_bank(6, 1, 1, nullptr), 0);

    // 256 full-size banks fill 256 MiB to the byte; the next one fails.
    std::vector<uint16_t> big(1024 * 512, 7);
    int defined = 0;
    // The loop ends at the first refusal, so ids 100 to 354 are defined and 99 is still free for
    // the bank that fills the store.
    for (uint16_t id = 100; id < 400 && psx_mod_define_texture_bank(id, 1024, 512, big.data()); ++id)
        ++defined;
    EXPECT_EQ(defined, 255);  // the 8 bytes of bank 5 leave no room for a 256th
    EXPECT_EQ(psx_mod_forget_texture_bank_range(5, 1), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(99, 1024, 512, big.data()), 1);
    EXPECT_EQ(mod_texture_bank_bytes(), 0x10000000u);
    // With the store exactly full, even an 8-byte bank is refused.
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 2, four), 0);
}

TEST(ModTextureBanks, ForgettingRangesAndTheResolver)
{
    Fresh fresh;
    const uint16_t one[1] = {9};
    ASSERT_EQ(psx_mod_define_texture_bank(65535, 1, 1, one), 1);
    // One range runs past the last id, one starts at the reserved id 0 and one is empty. Each is
    // refused whole, so bank 65535 is still there to be forgotten by the fourth call.
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(0, 1), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(3, 0), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
    // Both start at 5 so that the zero checked below shows a failed lookup writes the width.
    int32_t w = 5, h = 5;
    EXPECT_EQ(mod_texture_bank_pixels(65535, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(mod_texture_bank_bytes(), 0u);

    g_resolves = 0;
    psx_mod_set_texture_bank_resolver(resolver);
    // Bank 40 is undefined, so the lookup calls the resolver once and returns what it defined; the
    // second lookup finds it in the store.
    const uint16_t* p = mod_texture_bank_pixels(40, &w, &h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(g_resolves, 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(p[1], 0x001F);
    EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
    EXPECT_EQ(g_resolves, 1);
    EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(41, nullptr, &h), nullptr);
    // A reset forgets banks and the resolver.
    EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
    EXPECT_NE(mod_texture_bank_pixels(40, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
    EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), nullptr);
    // Still one: the lookups with id 0, with a null width pointer and after the reset never
    // reached the resolver.
    EXPECT_EQ(g_resolves, 1);
}

TEST(ModTextureBanks, Batching)
{
    Fresh fresh;
    for (int semi : {-1, 0, 1, 2, 3})
        EXPECT_EQ(mod_texture_bank_batchable(1, 0, semi), 0) << semi;
    psx_mod_set_texture_bank_batching(1);
    struct Case {
        int immutable, mask, semi, expected;
    };
    // With batching on, a draw qualifies only if it is immutable, has no mask and uses mode 0, 1
    // or 3.
    for (const Case& c : {Case{1, 0, 0, 1}, Case{1, 0, 1, 1}, Case{1, 0, 3, 1}, Case{1, 0, 2, 0}, Case{1, 0, -1, 0},
                          Case{0, 0, 0, 0}, Case{1, 1, 0, 0}})
        EXPECT_EQ(mod_texture_bank_batchable(c.immutable, c.mask, c.semi), c.expected)
            << c.immutable << c.mask << c.semi;
}

TEST(ModTextureBanks, PacketAreasTheBankAPacketNamesAndItsPrecisionRecord)
{
    Fresh fresh;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t a = psx_mod_alloc_texture_packet_memory(80, 16);
    ASSERT_NE(a, 0u);
    const uint32_t small = psx_mod_alloc_texture_packet_memory(79, 16);
    ASSERT_NE(small, 0u);
    // Two areas exist already and the refused 39-byte request took no slot, so the loop brings the
    // count to 16.
    for (int i = 2; i < 16; ++i)
        ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u);  // the 17th

    const std::vector<uint32_t> pk = packet(0x1234);
    EXPECT_EQ(mod_texture_packet_bank(a, pk.data(), 9), 0x1234);
    EXPECT_EQ(mod_texture_packet_bank(a | 0x80000000u, pk.data(), 9), 0x1234);  // KSEG0 alias
    // Nine words are 36 bytes, and 44 + 36 = 80 is the size of the area; from 48 they would end at
    // 84.
    EXPECT_EQ(mod_texture_packet_bank(a + 44, pk.data(), 9), 0x1234);        // last word at the end
    EXPECT_EQ(mod_texture_packet_bank(a + 48, pk.data(), 9), 0);             // beyond
    EXPECT_EQ(mod_texture_packet_bank(a - 4, pk.data(), 9), 0);              // before
    EXPECT_EQ(mod_texture_packet_bank(a, pk.data(), 8), 0);
    EXPECT_EQ(mod_texture_packet_bank(a, nullptr, 9), 0);
    for (uint32_t cmd : {0x34u, 0x35u, 0x36u, 0x37u})
        EXPECT_EQ(mod_texture_packet_bank(a, packet(7, cmd).data(), 9), 7) << cmd;
    // In turn a shaded triangle without texture, a shaded quad without texture and a textured
    // triangle without shading.
    for (uint32_t cmd : {0x30u, 0x38u, 0x24u})
        EXPECT_EQ(mod_texture_packet_bank(a, packet(7, cmd).data(), 9), 0) << cmd;

    float q[3], xy[6];
    EXPECT_EQ(mod_texture_packet_precision(a, q, xy), 0);  // zero-filled: no marker
    // The values sit on the accepted limits: q may be 1, and xy may be -2048 or 2048.
    const float good[9] = {0.5f, 1.0f, 0.25f, -2048.0f, 10.5f, 2048.0f, 0.0f, 3.25f, -1.0f};
    put_record(a, good);
    ASSERT_EQ(mod_texture_packet_precision(a, q, xy), 1);
    EXPECT_EQ(q[1], 1.0f);
    EXPECT_EQ(xy[0], -2048.0f);
    EXPECT_EQ(xy[5], -1.0f);
    EXPECT_EQ(mod_texture_packet_precision(a + 4, q, xy), 0);  // the record would leave the area
    put_record(small, good);
    EXPECT_EQ(mod_texture_packet_precision(small, q, xy), 0);  // an area of 79 bytes
    struct Bad {
        int index;
        float value;
    };
    // Every entry spoils one float of the good record: q must be above 0 and at most 1, xy must
    // stay within 2048 either way, and NaN and infinity are refused.
    for (const Bad& b : {Bad{0, 0.0f}, Bad{2, 1.5f}, Bad{5, 2048.5f}, Bad{8, -2049.0f}, Bad{4, NAN}, Bad{1, INFINITY}}) {
        float v[9];
        std::memcpy(v, good, sizeof v);
        v[b.index] = b.value;
        put_record(a, v);
        EXPECT_EQ(mod_texture_packet_precision(a, q, xy), 0) << b.index << " " << b.value;
    }
    put_record(a, good, 0x48545032);
    EXPECT_EQ(mod_texture_packet_precision(a, q, xy), 0);
}
