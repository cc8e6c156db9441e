// The DMA save-state section: a state saved mid-transfer resumes the same
// way, and a section that is refused changes nothing.
#include <cstring>

#include "dma_fixture.h"

using namespace dmatest;

namespace {

class DmaSnapshot : public Dma {
protected:
    void SetUp() override
    {
        Dma::SetUp();
        wr(DPCR, 0x0FEDCBA9u);
        wr(DICR, 1u << 23 | 0x7Fu << 16);
    }

    // Four transfers in flight at once: CD-ROM, MDEC out, SPU delayed
    // completion and a GPU list walk.
    void start_everything()
    {
        for (uint32_t i = 0; i < 600; ++i)
            g_dev.cd_data.push_back(0xCD000000u + i);
        start(3, 0x20000, 0x00100020u, SYNC_BLOCK);  // 512 words
        for (uint32_t i = 0; i < 70; ++i)
            g_dev.mdec_out.push_back(0x3D000000u + i);
        start(1, 0x30000, 0x00020020u, SYNC_BLOCK);  // 64 words
        g_dev.spu_out = {1, 2, 3, 4, 5, 6, 7, 8};
        start(4, 0x40000, 8, 0);  // 384 cycles
        uint32_t a = 0x50000;
        for (uint32_t n = 0; n < 12; ++n) {
            const uint32_t words = n % 3 == 0 ? 0 : 20 + 5 * n;  // 412 cycles in all
            put_ram_word(a, words << 24 | (n == 11 ? 0x00FFFFFFu : a + 0x200));
            for (uint32_t k = 0; k < words; ++k)
                put_ram_word(a + 4 + 4 * k, 0x6A000000u | n << 8 | k);
            a += 0x200;
        }
        psx_in_device_service = 1;  // keep the list on the cycle-by-cycle walk
        start(2, 0x50000, 0, FROM_RAM | SYNC_LIST);
        psx_in_device_service = 0;
    }

    struct Run {
        std::vector<uint32_t> per_cycle;  // DICR, busy bits and device progress after each cycle
        std::vector<uint32_t> gp0, mdec_left, cd_left;
        std::vector<uint8_t> ram;
        bool operator==(const Run&) const = default;
    };

    Run run(uint32_t cycles)
    {
        Run r;
        for (uint32_t i = 0; i < cycles; ++i) {
            dma_advance(1);
            uint32_t b = 0;
            for (int ch = 0; ch < 7; ++ch)
                b |= (uint32_t)busy(ch) << ch;
            r.per_cycle.push_back(dma_get_dicr());
            r.per_cycle.push_back(b | (uint32_t)g_dev.gp0.size() << 8);
            r.per_cycle.push_back((uint32_t)(g_dev.cd_data.size() | g_dev.mdec_out.size() << 16));
        }
        r.gp0 = g_dev.gp0;
        r.mdec_left.assign(g_dev.mdec_out.begin(), g_dev.mdec_out.end());
        r.cd_left.assign(g_dev.cd_data.begin(), g_dev.cd_data.end());
        const uint8_t* ram = memory_get_ram_ptr();
        r.ram.assign(ram, ram + g_psx_ram_size);
        return r;
    }

    static std::vector<uint8_t> save()
    {
        std::vector<uint8_t> s(dma_snapshot_bytes());
        dma_snapshot_write(s.data());
        return s;
    }
};

}  // namespace

TEST_F(DmaSnapshot, SectionIs253Bytes)
{
    EXPECT_EQ(dma_snapshot_bytes(), 253u);
    wr(MADR(0), 0x11223344u);
    wr(DPCR, 0x0ABCDEF9u);
    const std::vector<uint8_t> s = save();
    EXPECT_EQ(s[0], 0x44u) << "little-endian MADR0 first";
    EXPECT_EQ(s[3], 0x11u);
    EXPECT_EQ(s[84], 0xF9u) << "DPCR after the 7 channels";
}

TEST_F(DmaSnapshot, SavedMidTransferResumesIdentically)
{
    start_everything();
    for (int i = 0; i < 300; ++i)
        dma_advance(1);
    ASSERT_TRUE(busy(3) && busy(1) && busy(4) && busy(2)) << "all four still in flight";
    const std::vector<uint8_t> snap = save();
    const Devices dev = g_dev;
    const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);

    const Run first = run(1200);
    EXPECT_FALSE(busy(1) || busy(2) || busy(3) || busy(4)) << "the run reaches the ends";

    // Something else entirely, then the load.
    reset();
    wr(DPCR, 0x0FEDCBA9u);
    start(5, 0x100, 4, 0);
    std::memcpy(memory_get_ram_ptr(), ram.data(), ram.size());
    g_dev = dev;
    ASSERT_EQ(dma_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    EXPECT_EQ(save(), snap);
    const Run second = run(1200);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first.gp0, second.gp0);
    EXPECT_EQ(first.per_cycle, second.per_cycle);
}

// A state saved before any list ran loads back, as does one written that
// way by a build that kept the idle list zeroed.
TEST_F(DmaSnapshot, SavedBeforeAnyListLoadsBack)
{
    const std::vector<uint8_t> snap = save();
    ASSERT_EQ(dma_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    EXPECT_EQ(save(), snap);
    // The list's empty-node rank: the last word before the seven 9-byte delayed completions.
    constexpr size_t kRank = 253 - 7 * 9 - 4;
    ASSERT_EQ(snap[kRank] & snap[kRank + 1] & snap[kRank + 2] & snap[kRank + 3], 0xFFu) << "none seen";
    std::vector<uint8_t> zeroed = snap;
    std::memset(&zeroed[kRank], 0, 4);
    ASSERT_EQ(dma_snapshot_read(zeroed.data(), (uint32_t)zeroed.size()), 1);
    EXPECT_EQ(save(), snap);
}

TEST_F(DmaSnapshot, RefusedSectionLeavesTheStateAlone)
{
    start_everything();
    for (int i = 0; i < 100; ++i)
        dma_advance(1);
    std::vector<uint8_t> bad = save();  // a good section to spoil below

    for (int i = 0; i < 57; ++i)
        dma_advance(1);
    const std::vector<uint8_t> live = save();
    ASSERT_NE(live, bad);

    struct Spoil {
        const char* what;
        void (*apply)(std::vector<uint8_t>&);
    } spoils[] = {
        {"impossible list phase", [](std::vector<uint8_t>& s) { s[147] = 5; }},
        {"a wait for the GPU of no cycles",
         [](std::vector<uint8_t>& s) {
             s[147] = 4;  // waiting
             std::memset(&s[170], 0, 4);  // cycles_remaining
         }},
        {"payload index past the count",
         [](std::vector<uint8_t>& s) {
             s[162] = 2;  // word_count
             s[166] = 3;  // payload_index
         }},
    };
    for (const Spoil& sp : spoils) {
        std::vector<uint8_t> s = bad;
        sp.apply(s);
        EXPECT_EQ(dma_snapshot_read(s.data(), (uint32_t)s.size()), 0) << sp.what;
        EXPECT_EQ(save(), live) << sp.what;
    }
    uint8_t buf[256] = {};
    std::memcpy(buf, bad.data(), bad.size());
    for (uint32_t len : {0u, 252u, 254u}) {
        EXPECT_EQ(dma_snapshot_read(buf, len), 0) << len;
        EXPECT_EQ(save(), live) << len;
    }
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);

    // The running transfers go on as if nothing had been offered.
    const std::vector<uint8_t> before = save();
    dma_advance(1);
    EXPECT_NE(save(), before);
    EXPECT_EQ(dma_snapshot_read(bad.data(), (uint32_t)bad.size()), 1) << "the unspoilt section loads";
    EXPECT_EQ(save(), bad);
}

// Records no running controller can reach are refused whole, with a line
// saying why; the first one made the next advance walk 2^32 words.
TEST_F(DmaSnapshot, RecordsOutOfRangeAreRefused)
{
    start_everything();
    for (int i = 0; i < 100; ++i)
        dma_advance(1);
    const std::vector<uint8_t> good = save();
    ASSERT_TRUE(busy(3) && busy(1) && busy(4) && busy(2));

    auto put32 = [](std::vector<uint8_t>& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = (uint8_t)(v >> (8 * i));
    };
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int bytes;
    } cases[] = {
        {"CD-ROM words left 0xFFFFFFFF", 134, 0xFFFFFFFFu, 4},
        {"CD-ROM words left above its total", 134, 513, 4},
        {"MDEC out total above the clamp", 112, 0x80001u, 4},
        {"idle MDEC in with words left", 98, 5, 4},
        {"MDEC in flag 2", 92, 2, 1},
        {"CD-ROM start past RAM", 142, 0x200000u, 4},
        {"CD-ROM start not word aligned", 142, 0x20002u, 4},
        {"DICR bit 8", 88, 0x100u | (1u << 23), 4},
        {"OTC control without its fixed bit 1", 6 * 12 + 8, 0, 4},
        {"OTC control with a sync mode", 6 * 12 + 8, 0x202, 4},
        {"list node of 256 words", 162, 0x100, 4},
        {"list link above 24 bits", 158, 0x01000000u, 4},
        {"list waits 2 cycles", 170, 2, 4},
        {"list active but idle", 147, 0, 1},
        {"list node limit changed", 178, 7, 4},
        {"SPU completion longer than 48 cycles a word", 190 + 9 * 4 + 5, 8 * 48 + 1, 4},
        {"SPU completion of 0 words", 190 + 9 * 4 + 1, 0, 4},
        {"delayed completion on channel 0", 190, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s = good;
        if (c.bytes == 1)
            s[c.at] = (uint8_t)c.value;
        else
            put32(s, c.at, c.value);
        const std::vector<uint8_t> live = save();
        testing::internal::CaptureStderr();
        EXPECT_EQ(dma_snapshot_read(s.data(), (uint32_t)s.size()), 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[state] DMA snapshot refused: "), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(save(), live) << c.what;
    }
    ASSERT_EQ(dma_snapshot_read(good.data(), (uint32_t)good.size()), 1);
    const Run r = run(1200);
    EXPECT_FALSE(busy(1) || busy(2) || busy(3) || busy(4)) << "the good section runs to its ends";
}

// A state saved while DICR bit 6 and MADR bits 24-31 were held still loads
// and saves back as it was; the registers' reads leave those bits out.
TEST_F(DmaSnapshot, StatesWithBitsTheRegistersDoNotShowLoad)
{
    wr(DICR, 1u << 23);
    std::vector<uint8_t> s = save();
    s[88] |= 0x40;         // DICR bit 6
    s[5 * 12 + 3] = 0xAB;  // channel 5 MADR bits 24-31
    ASSERT_EQ(dma_snapshot_read(s.data(), (uint32_t)s.size()), 1);
    EXPECT_EQ(rd(DICR), 1u << 23);
    EXPECT_EQ(rd(MADR(5)) >> 24, 0u);
    EXPECT_EQ(save(), s);
}

// A chopped GPU burst waits longer than a cycle a word: its state loads and
// finishes on the cycle it would have.
TEST_F(DmaSnapshot, ChoppedGpuBurstSavedMidwayLoads)
{
    start(2, 0x2000, 0x40, FROM_RAM | 1u << 8 | 2u << 16 | 5u << 20);  // 64 words, 15 gaps of 32
    dma_advance(100);
    const std::vector<uint8_t> s = save();
    ASSERT_EQ(dma_snapshot_read(s.data(), (uint32_t)s.size()), 1);
    EXPECT_EQ(cycles_until_done(2, 1000), 64u + 4 + 15 * 32 - 100);
}
