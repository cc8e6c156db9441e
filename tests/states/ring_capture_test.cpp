// The machine captured into the snapshot ring by the raw save-state writer,
// at a resume point of a real program (the demo disc on our BIOS): the
// stored bytes are the raw state of that moment and load back, and a full
// ring writes each new capture into the buffer of the snapshot it dropped,
// so a stream of captures allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_count.h"
#include "boot_state_machine.h"
#include "states/boot_state.h"
#include "states/snap_ring.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBios = 0x5EEDB105u, kEntry = 0x80010000u;
constexpr uint64_t kFrames = 120;

struct Seen {
    bool ran = false;
    int captured[4] = {};
    Bytes ring_bytes, raw_bytes;  // tick 1 as the ring holds it, and a raw save
    BootStateHeader header{};
    int check = 0, load = 0;
    char why[256] = {};
    const uint8_t* first_buffer = nullptr;
    const uint8_t* tick4_buffer = nullptr;
    Bytes tick3, tick4;
    uint32_t count = 0, oldest = 0;
    int stream_ok = 1, stream_allocs = -1;
};

Bytes copy(const RbeSnapRing* r, uint32_t tick)
{
    size_t n = 0;
    const uint8_t* p = rbe_snap_ring_peek(r, tick, &n);
    return p ? Bytes(p, p + n) : Bytes();
}

TEST(RingCapture, RawMachineStateWrittenInPlace)
{
    char why[256] = {};
    ASSERT_TRUE(bs_machine::boot(PSX_OPENBIOS, PSX_DEMO_DISC, why, sizeof why)) << why;
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    ASSERT_NE(ring, nullptr);
    Seen s;
    bs_machine::g_on_frame = [&](uint64_t frame) {
        if (frame != kFrames - 1)
            return;
        bs_machine::at_next_resume([&](CPUState* cpu, uint32_t) {
            s.ran = true;
            s.captured[0] = psx_capture_ring_save(ring, 1, cpu, kBios, kEntry);
            s.ring_bytes = copy(ring, 1);
            s.first_buffer = rbe_snap_ring_peek(ring, 1, nullptr);
            uint8_t* raw = nullptr;
            size_t raw_len = 0;
            if (boot_state_save_buffer_raw(cpu, kBios, kEntry, &raw, &raw_len))
                s.raw_bytes.assign(raw, raw + raw_len);
            std::free(raw);
            // Ticks 3 and 4 into the full ring: 3 goes into the spare, which
            // takes tick 1's buffer, and 4 is written into that buffer.
            s.captured[1] = psx_capture_ring_save(ring, 2, cpu, kBios, kEntry);
            s.captured[2] = psx_capture_ring_save(ring, 3, cpu, kBios, kEntry);
            s.captured[3] = psx_capture_ring_save(ring, 4, cpu, kBios, kEntry);
            s.tick4_buffer = rbe_snap_ring_peek(ring, 4, nullptr);
            s.tick3 = copy(ring, 3);
            s.tick4 = copy(ring, 4);
            s.count = rbe_snap_ring_count(ring);
            s.oldest = rbe_snap_ring_oldest_tick(ring);
            // Every buffer has its size now.
            g_allocs = 0;
            g_count_allocs = true;
            for (uint32_t t = 5; t < 105; ++t)
                s.stream_ok &= psx_capture_ring_save(ring, t, cpu, kBios, kEntry);
            g_count_allocs = false;
            s.stream_allocs = g_allocs;

            const Bytes& b = s.ring_bytes;
            boot_state_parse_header(b.data(), b.size(), &s.header);
            s.check = boot_state_check_buffer(b.data(), b.size(), kBios, kEntry, s.why, sizeof s.why);
            s.load = boot_state_load_buffer_quiet(b.data(), b.size(), kBios, kEntry, cpu);
            if (s.load)
                bs_machine::after_load(cpu);
        });
    };
    bs_machine::run(kFrames);
    bs_machine::g_on_frame = nullptr;
    rbe_snap_ring_destroy(ring);

    ASSERT_TRUE(s.ran);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.captured[i], 1) << "capture " << i + 1;
    ASSERT_FALSE(s.ring_bytes.empty());
    EXPECT_TRUE(s.ring_bytes == s.raw_bytes) << s.ring_bytes.size() << " bytes in the ring, " << s.raw_bytes.size()
                                             << " from the raw writer";
    EXPECT_EQ(s.header.magic, 0x50535842u);
    EXPECT_EQ(s.header.bios_checksum, kBios);
    EXPECT_EQ(s.header.entry_pc, kEntry);
    EXPECT_EQ(s.check, 1) << s.why;
    EXPECT_EQ(s.load, 1);

    EXPECT_EQ(s.tick4_buffer, s.first_buffer);
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.oldest, 3u);
    // Nothing ran between the captures: the same moment, the same bytes.
    EXPECT_TRUE(s.tick3 == s.tick4 && s.tick3 == s.ring_bytes);
    EXPECT_EQ(s.stream_ok, 1);
    EXPECT_EQ(s.stream_allocs, 0);
}

}  // namespace
