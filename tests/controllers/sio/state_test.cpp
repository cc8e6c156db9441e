// The port's save-state section: round trip, the earlier layouts' defaults,
// and crafted sections that must be refused whole.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "controllers/sio_state.h"
#include "machine/psx_clock.h"
#include "bus/psx_mmio.h"

namespace {

using V = std::vector<uint8_t>;

V section()
{
    V b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

void put32(V& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

class SioState : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycles_reset_for_boot();
        i_stat = i_mask = 0;
        sio_init();
        for (int s = 0; s < 2; ++s)
            sio_reset_dualshock(s);
        sio_set_pad_connected(0, 1);
    }
    // Leaves a DualShock exchange half done: select, 0x01, 0x42, one byte.
    static void half_poll()
    {
        sio_set_pad_type(0, SIO_PAD_DUALSHOCK, 1, 2, 3, 4);
        sio_write(0x1F80104Au, 0x1003);
        for (uint8_t b : {0x01, 0x42, 0x00}) {
            sio_write(0x1F801040u, b);
            sio_advance(1258);
            sio_read(0x1F801040u);
        }
        sio_write(0x1F801040u, 0x00);
        sio_advance(500);  // mid-shift
    }
};

TEST_F(SioState, LayoutAndPartEnds)
{
    EXPECT_EQ(sio_snapshot_bytes(), 655u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{16, 44, 481, 539, 655}));
    const V b = section();
    for (uint32_t len : {547u, 563u, 567u, 571u, 655u})
        EXPECT_EQ(sio_snapshot_validate(b.data(), len), 1) << len;
    for (uint32_t len : {546u, 570u, 656u})
        EXPECT_EQ(sio_snapshot_validate(b.data(), len), 0) << len;
    EXPECT_EQ(sio_snapshot_validate(nullptr, 655), 0);
}

TEST_F(SioState, RoundTripResumesAnExchangeMidByte)
{
    half_poll();
    const V saved = section();
    const uint32_t seq = sio_get_seq();
    sio_init();
    ASSERT_EQ(sio_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(section(), saved);
    EXPECT_EQ(sio_get_seq(), seq) << "the trace sequence comes from the pending interrupt note";
    // The byte in flight completes and the exchange goes on: B0, then B1.
    sio_advance(758);
    EXPECT_EQ(sio_read(0x1F801040u), 0xFFu);
    sio_write(0x1F801040u, 0x00);
    sio_advance(1258);
    EXPECT_EQ(sio_read(0x1F801040u), 0xFFu);
    sio_write(0x1F801040u, 0x00);
    sio_advance(1258);
    EXPECT_EQ(sio_read(0x1F801040u), 3u) << "rx";
}

TEST_F(SioState, EarliestLayoutGetsDefaults)
{
    sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    const V b = section();
    sio_init();
    ASSERT_EQ(sio_snapshot_read(b.data(), 547), 1);
    EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_JOGCON);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    // Rumble map 00 01 FF ...: poll bytes 3 and 4 drive the motors.
    sio_set_pad_type(0, SIO_PAD_DUALSHOCK, 0x80, 0x80, 0x80, 0x80);
    sio_write(0x1F80104Au, 0x0003);
    for (uint8_t v : {0x01, 0x42, 0x00, 0x20, 0x30}) {
        sio_write(0x1F801040u, v);
        sio_advance(1258);
    }
    sio_write(0x1F80104Au, 0);
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x20);
    EXPECT_EQ(large, 0x30);
}

TEST_F(SioState, ShortLayoutWithALongPendingReplyClearsTheExchange)
{
    half_poll();
    V b = section();
    ASSERT_EQ(b[35], 8);  // pad_response_len of a DualShock poll
    b[35] = 9;
    ASSERT_EQ(sio_snapshot_read(b.data(), 571), 1);
    EXPECT_EQ(section()[35], 0);
    EXPECT_EQ(section()[19], 0) << "pad_state idle";
}

// Crafted states and indices are refused and leave the port as it was.
TEST_F(SioState, CraftedSectionsAreRefusedWhole)
{
    half_poll();
    const V before = section();
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"card state", 44, 99},      {"card data index", 185, 1000}, {"card slot", 48, 7},
        {"saved card index", 191 + 137, 0x80000000u}, {"selected port", 23, 2}, {"active device", 477, 9},
        {"pad state", 19, 5},
    };
    for (const auto& c : cases) {
        V b = before;
        put32(b, c.at, c.value);
        EXPECT_EQ(sio_snapshot_read(b.data(), (uint32_t)b.size()), 0) << c.what;
        EXPECT_EQ(section(), before) << c.what;
    }
}

// Random sections through the reader: nothing outside the port's buffers
// is touched (the sanitizers watch), and a refused one changes nothing.
TEST_F(SioState, RandomSectionsNeverCorruptThePort)
{
    std::mt19937 rng(7);
    const V base = section();
    const uint32_t lens[] = {547, 563, 567, 571, 655};
    for (int i = 0; i < 3000; ++i) {
        V b = base;
        const int flips = 1 + (int)(rng() % 8);
        for (int f = 0; f < flips; ++f)
            b[rng() % b.size()] = (uint8_t)rng();
        const V prior = section();
        const uint32_t len = lens[rng() % 5];
        if (!sio_snapshot_read(b.data(), len)) {
            ASSERT_EQ(section(), prior);
        }
        sio_write(0x1F80104Au, 0x0003);
        for (int k = 0; k < 4; ++k) {
            sio_write(0x1F801040u, (uint8_t)rng());
            sio_advance(1258);
        }
        sio_write(0x1F80104Au, 0);
    }
}

}  // namespace
