// Each channel's transfer modes and costs against the stand-in devices.
#include <cstring>

#include "machine/dirty_ram.h"
#include "dma_fixture.h"

using namespace dmatest;

namespace {

class DmaChannels : public Dma {
protected:
    void SetUp() override
    {
        Dma::SetUp();
        wr(DPCR, 0x0FEDCBA9u);  // every channel enabled
    }
    static void fill(uint32_t off, uint32_t words, uint32_t seed)
    {
        for (uint32_t i = 0; i < words; ++i)
            put_ram_word(off + 4 * i, seed * 0x9E3779B1u + i * 0x01000193u);
    }
    static uint32_t pattern(uint32_t seed, uint32_t i) { return seed * 0x9E3779B1u + i * 0x01000193u; }
};

}  // namespace

// ---- channel 6: ordering-table clear ----

TEST_F(DmaChannels, OtcWritesTheTableBackwards)
{
    arm(6);
    start(6, 0x100, 4, TRIGGER | STEP_BACK);
    EXPECT_EQ(ram_word(0x100), 0xFCu);
    EXPECT_EQ(ram_word(0xFC), 0xF8u);
    EXPECT_EQ(ram_word(0xF8), 0xF4u);
    EXPECT_EQ(ram_word(0xF4), 0x00FFFFFFu);
    EXPECT_EQ(rd(MADR(6)), 0x100u) << "MADR unchanged";
    EXPECT_FALSE(busy(6));
    EXPECT_TRUE(flag(6));
}

TEST_F(DmaChannels, OtcNeedsTheTrigger)
{
    put_ram_word(0x100, 0xAAAAAAAAu);
    start(6, 0x100, 4, STEP_BACK);
    EXPECT_EQ(ram_word(0x100), 0xAAAAAAAAu);
    EXPECT_TRUE(busy(6)) << "waits, started but not triggered";
}

TEST_F(DmaChannels, OtcLargeTableThroughASegmentAndInTheAperture)
{
    start(6, 0x80040000u, 0, TRIGGER | STEP_BACK);  // 0x10000 entries, down to 4
    EXPECT_EQ(ram_word(0x40000), 0x3FFFCu);
    EXPECT_EQ(ram_word(8), 4u);
    EXPECT_EQ(ram_word(4), 0x00FFFFFFu);
    EXPECT_EQ(ram_word(0), 0u) << "one past the table";

    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(0x100, 4), 0u);
    start(6, 0x008000FCu, 3, TRIGGER | STEP_BACK);
    EXPECT_EQ(psx_read_word(0x808000FCu), 0x8000F8u);
    EXPECT_EQ(psx_read_word(0x808000F8u), 0x8000F4u);
    EXPECT_EQ(psx_read_word(0x808000F4u), 0x00FFFFFFu);
}

// ---- channel 2 without a list ----

TEST_F(DmaChannels, GpuBlockModesFromRam)
{
    arm(2);
    struct Case {
        uint32_t bcr, chcr, words, cycles;
    } cases[] = {
        {0x00000005u, 0, 5, 5},             // manual: BS words
        {0x00030004u, SYNC_BLOCK, 12, 15},  // block: BS x BA, a cycle a block request
        {0x00000004u, SYNC_BLOCK, 0, 0},    // raw block count 0 moves nothing
        {0x00000010u, 3u << 9, 0, 0},       // sync mode 3 moves nothing
    };
    for (const Case& c : cases) {
        reset();
        wr(DPCR, 0x08888888u);
        arm(2);
        fill(0x2000, 16, c.bcr);
        start(2, 0x2000, c.bcr, c.chcr | FROM_RAM);
        ASSERT_EQ(g_dev.gp0.size(), c.words) << std::hex << c.bcr;
        for (uint32_t i = 0; i < c.words; ++i) {
            EXPECT_EQ(g_dev.gp0[i], pattern(c.bcr, i));
            EXPECT_EQ(g_dev.gp0_source[i], 0x2000u + 4 * i);
        }
        EXPECT_EQ(rd(MADR(2)), 0x2000u + 4 * c.words);
        if (c.words == 0) {
            EXPECT_FALSE(busy(2)) << "nothing moved: completes at once";
            continue;
        }
        EXPECT_EQ(cycles_until_done(2, 1000), c.cycles) << std::hex << c.bcr;
        EXPECT_TRUE(flag(2));
    }
}

TEST_F(DmaChannels, GpuToRamOnlyInBlockMode)
{
    g_dev.gpuread = {1, 2, 3, 4, 5, 6};
    start(2, 0x3010, 0x00000004u, 0);  // manual, to RAM: nothing
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_dev.gpuread.size(), 6u);
    start(2, 0x3010, 0x00020002u, SYNC_BLOCK | STEP_BACK);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ram_word(0x3010 - 4 * i), i + 1);
    EXPECT_EQ(rd(MADR(2)), 0x3000u);
    EXPECT_EQ(cycles_until_done(2, 100), 6u) << "4 words in 2 block requests";
}

// 0110h cycles for 100h words at the GPU's largest block; smaller blocks
// ask more often, and chopping gives the CPU its window after each of the
// DMA's but the last.
TEST_F(DmaChannels, GpuBlockSizeAndChoppingSetTheTransferTime)
{
    struct Case {
        uint32_t bcr, chcr, cycles;
    } cases[] = {
        {0x00100010u, SYNC_BLOCK, 0x110},                           // 16 blocks of 16
        {0x00400004u, SYNC_BLOCK, 0x140},                           // 64 blocks of 4
        {0x01000001u, SYNC_BLOCK, 0x200},                           // 256 blocks of 1
        {0x00000100u, 0, 0x110},                                    // one burst
        {0x00000100u, 1u << 8 | 4u << 16 | 3u << 20, 0x110 + 15 * 8},  // 16-word windows, 8 cycles lent
        {0x00000100u, 1u << 8 | 0u << 16 | 0u << 20, 0x110 + 255},  // a word, then a cycle
        {0x00000100u, 1u << 8 | 7u << 16 | 7u << 20, 0x110 + 128},  // two windows of 128
        {0x00000100u, 3u << 16 | 2u << 20, 0x110},                  // window sizes without chopping
        {0x00000008u, 1u << 8 | 4u << 16 | 7u << 20, 8},            // one window: nothing lent
    };
    for (const Case& c : cases) {
        reset();
        wr(DPCR, 0x08888888u);
        arm(2);
        start(2, 0x2000, c.bcr, c.chcr | FROM_RAM);
        EXPECT_EQ(cycles_until_done(2, 4000), c.cycles) << std::hex << c.bcr << " " << c.chcr;
        EXPECT_TRUE(flag(2));
    }
}

// ---- channel 4: SPU ----

TEST_F(DmaChannels, SpuWriteAndReadCost48CyclesPerWord)
{
    arm(4);
    fill(0x4000, 8, 4);
    start(4, 0x4000, 0x00020004u, SYNC_BLOCK | FROM_RAM);
    ASSERT_EQ(g_dev.spu_in.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(g_dev.spu_in[i], pattern(4, i));
    EXPECT_EQ(rd(MADR(4)), 0x4020u);
    EXPECT_EQ(cycles_until_done(4, 10000), 8u * 48);
    EXPECT_TRUE(flag(4));

    g_dev.spu_out = {0x11, 0x22, 0x33};
    start(4, 0x5000, 3, 0);
    EXPECT_EQ(ram_word(0x5000), 0x11u);
    EXPECT_EQ(ram_word(0x5008), 0x33u);
    EXPECT_EQ(rd(MADR(4)), 0x500Cu);
    EXPECT_TRUE(dma_channel_retains_ram(4) == 0) << "data already moved";
    EXPECT_EQ(cycles_until_done(4, 10000), 3u * 48);
}

// ---- channel 5: PIO ----

TEST_F(DmaChannels, PioCompletesAtOnce)
{
    arm(5);
    fill(0x6000, 4, 5);
    start(5, 0x6000, 4, FROM_RAM);
    EXPECT_EQ(ram_word(0x6000), pattern(5, 0)) << "from RAM: read and dropped";
    EXPECT_FALSE(busy(5));
    EXPECT_TRUE(flag(5));
    start(5, 0x600C, 4, STEP_BACK);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(ram_word(0x6000 + 4 * i), 0u);
    EXPECT_EQ(rd(MADR(5)), 0x5FFCu);
}

// ---- channels 0 and 1: MDEC ----

TEST_F(DmaChannels, MdecOutMovesInBurstsOf32At14CyclesAWord)
{
    arm(1);
    for (uint32_t i = 0; i < 100; ++i)
        g_dev.mdec_out.push_back(0xA0000000u + i);
    start(1, 0x8000, 0x00040019u, SYNC_BLOCK);  // 25 x 4 = 100 words
    dma_advance(447);
    EXPECT_EQ(g_dev.mdec_out.size(), 100u) << "31 words of budget move nothing";
    dma_advance(1);
    EXPECT_EQ(g_dev.mdec_out.size(), 68u) << "32 words at 448 cycles";
    DMADebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.channels[1].cycles_accum, 0u);
    EXPECT_EQ(st.channels[1].remaining_words, 68u);
    EXPECT_EQ(rd(MADR(1)), 0x8000u + 32 * 4);
    EXPECT_EQ(ram_word(0x8000 + 31 * 4), 0xA000001Fu);

    // The clock is told when the next burst is due.
    EXPECT_EQ(dma_cycles_to_internal_event(), 32u * 14);
    dma_advance(68 * 14 - 1);  // a budget of 67 words moves 67
    EXPECT_TRUE(busy(1)) << "the last word is one cycle short";
    EXPECT_EQ(g_dev.mdec_out.size(), 1u);
    dma_advance(1);
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(flag(1));
    EXPECT_EQ(ram_word(0x8000 + 99 * 4), 0xA0000063u);
    EXPECT_EQ(rd(MADR(1)), 0x8000u + 400);
}

TEST_F(DmaChannels, MdecOutAllAtOnce)
{
    for (uint32_t i = 0; i < 100; ++i)
        g_dev.mdec_out.push_back(i);
    start(1, 0x8000, 0x00040019u, SYNC_BLOCK);
    dma_advance(1400);
    EXPECT_TRUE(g_dev.mdec_out.empty());
    EXPECT_FALSE(busy(1));
}

TEST_F(DmaChannels, MdecOutWaitsForTheDecoder)
{
    start(1, 0x8000, 0x00010020u, SYNC_BLOCK);  // 32 words, nothing decoded yet
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "not ready: no event";
    dma_advance(10000);
    EXPECT_TRUE(busy(1));
    for (uint32_t i = 0; i < 32; ++i)
        g_dev.mdec_out.push_back(i);
    dma_advance(32 * 14 - 1);
    EXPECT_TRUE(busy(1)) << "budget only collects while the decoder is ready";
    dma_advance(1);
    EXPECT_FALSE(busy(1));
}

TEST_F(DmaChannels, MdecInBulkFromRamAndWordByWordBackwards)
{
    arm(0);
    fill(0x9000, 40, 9);
    g_dev.mdec_in_capacity = 35;
    start(0, 0x9000, 0x00010028u, SYNC_BLOCK | FROM_RAM);  // 40 words
    dma_advance(31);
    EXPECT_TRUE(g_dev.mdec_in.empty());
    dma_advance(9);  // budget 40, but the device takes 35
    ASSERT_EQ(g_dev.mdec_in.size(), 35u);
    EXPECT_TRUE(busy(0));
    EXPECT_EQ(rd(MADR(0)), 0x9000u + 35 * 4);
    g_dev.mdec_in_capacity = 100;
    dma_advance(1);  // 5 cycles of budget left over cover the 5 words
    ASSERT_EQ(g_dev.mdec_in.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(g_dev.mdec_in[i], pattern(9, i));
    EXPECT_FALSE(busy(0));
    EXPECT_TRUE(flag(0));

    g_dev.mdec_in.clear();
    start(0, 0x9000 + 4 * 3, 4, FROM_RAM | STEP_BACK);
    dma_advance(4);
    ASSERT_EQ(g_dev.mdec_in.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(g_dev.mdec_in[i], pattern(9, 3 - i));
}

TEST_F(DmaChannels, MdecInWrapsAtTheEndOfRam)
{
    const uint32_t end = g_psx_ram_size;
    fill(end - 8, 2, 7);
    fill(0, 2, 8);
    start(0, end - 8, 4, FROM_RAM);
    dma_advance(4);
    ASSERT_EQ(g_dev.mdec_in.size(), 4u);
    EXPECT_EQ(g_dev.mdec_in[1], pattern(7, 1));
    EXPECT_EQ(g_dev.mdec_in[2], pattern(8, 0));
    EXPECT_EQ(rd(MADR(0)), 8u);
}

TEST_F(DmaChannels, MdecWrongDirectionFinishesAtOnce)
{
    arm(1);
    start(1, 0x8000, 16, FROM_RAM);  // channel 1 only reads the MDEC
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(flag(1));
    EXPECT_EQ(rd(MADR(1)), 0x8000u);
}

TEST_F(DmaChannels, RestartingABusyAsyncChannelIsIgnored)
{
    for (uint32_t i = 0; i < 64; ++i)
        g_dev.mdec_out.push_back(i);
    start(1, 0x8000, 64, 0);
    dma_advance(32 * 14);
    EXPECT_EQ(g_dev.mdec_out.size(), 32u);
    wr(BCR(1), 8);
    wr(CHCR(1), START);  // ignored: the transfer runs on with its own count
    dma_advance(32 * 14);
    EXPECT_TRUE(g_dev.mdec_out.empty());
    EXPECT_FALSE(busy(1));
}

// ---- channel 3: CD-ROM ----

TEST_F(DmaChannels, CdromMovesOneWordPerCycleWhileDataLasts)
{
    arm(3);
    for (uint32_t i = 0; i < 10; ++i)
        g_dev.cd_data.push_back(0xC0000000u + i);
    g_dev.cd_lba = 1234;
    const uint32_t logged = cd_dma_log_get_total();
    ASSERT_FALSE(dirty_ram_is_dirty(0x20000));
    start(3, 0x80020000u, 0x0001000Au, SYNC_BLOCK);  // 10 words
    EXPECT_TRUE(dma_cdrom_transfer_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(4);
    EXPECT_EQ(g_dev.cd_data.size(), 6u);
    EXPECT_EQ(rd(MADR(3)), 0x20010u);
    g_dev.cd_data.resize(2);  // the sector runs dry
    dma_advance(100);
    EXPECT_TRUE(busy(3));
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "no data: no event";
    for (uint32_t i = 6; i < 10; ++i)
        g_dev.cd_data.push_back(0xC0000000u + i);
    dma_advance(100);  // budget left over from the first 100 cycles covers the rest
    EXPECT_FALSE(busy(3));
    EXPECT_TRUE(flag(3));
    EXPECT_EQ(ram_word(0x20000 + 9 * 4), 0xC0000009u);
    EXPECT_EQ(rd(MADR(3)), 0x20028u);
    EXPECT_TRUE(dirty_ram_is_dirty(0x20000)) << "loaded pages count as code";

    ASSERT_EQ(cd_dma_log_get_total(), logged + 1);
    int lba = 0;
    uint32_t dest = 0, size = 0;
    ASSERT_TRUE(cd_dma_log_get_entry(logged, &lba, &dest, &size));
    EXPECT_EQ(lba, 1234);
    EXPECT_EQ(dest, 0x20000u);
    EXPECT_EQ(size, 40u);

    const DMACDROMHistoryEntry* h = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    EXPECT_EQ(h[0].moved_words, 10u);
    EXPECT_EQ(h[0].requested_words, 10u);
    EXPECT_EQ(h[0].completed, 1u);
    EXPECT_EQ(h[0].first_words[0], 0xC0000000u);
    EXPECT_EQ(h[0].last_words[h[0].last_count - 1], 0xC0000009u);
}

TEST_F(DmaChannels, CdromBlockSizeZeroTakesTheSectorLength)
{
    g_dev.cd_sector_words = 585;
    for (uint32_t i = 0; i < 600; ++i)
        g_dev.cd_data.push_back(i);
    start(3, 0x30000, 0, 0);
    dma_advance(1000);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(g_dev.cd_data.size(), 15u);
    EXPECT_EQ(rd(MADR(3)), 0x30000u + 585 * 4);
}

TEST_F(DmaChannels, CdromIntoTheBiosBufferIsNotLogged)
{
    const uint32_t floor = g_overlay_region_floor;
    g_overlay_region_floor = 0x800000u;  // so the page bitmap alone decides
    g_dev.cd_lba = 50;
    for (uint32_t i = 0; i < 4; ++i)
        g_dev.cd_data.push_back(i);
    const uint32_t logged = cd_dma_log_get_total();
    ASSERT_FALSE(dirty_ram_is_dirty(0x1C0000));
    start(3, 0x1C0000, 4, 0);
    dma_advance(4);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(cd_dma_log_get_total(), logged);
    EXPECT_TRUE(dirty_ram_is_dirty(0x1C0000)) << "still marked";
    g_overlay_region_floor = floor;
}

TEST_F(DmaChannels, CdromCancelLeavesMadrAndNoFlag)
{
    arm(3);
    for (uint32_t i = 0; i < 10; ++i)
        g_dev.cd_data.push_back(i);
    start(3, 0x40000, 10, 0);
    dma_advance(3);
    wr(CHCR(3), 0);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    EXPECT_EQ(rd(MADR(3)), 0x4000Cu);
    EXPECT_FALSE(flag(3));
    EXPECT_EQ(i_stat & 8u, 0u);
    dma_advance(100);
    EXPECT_EQ(g_dev.cd_data.size(), 7u) << "nothing moves after the cancel";
    const DMACDROMHistoryEntry* h = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
    EXPECT_EQ(h[0].completed, 0u);
    EXPECT_EQ(h[0].moved_words, 3u);
    EXPECT_EQ(h[0].final_addr, 0x4000Cu);
}

TEST_F(DmaChannels, RamToCdromCompletesWithoutMovingData)
{
    arm(3);
    g_dev.cd_data = {1, 2, 3};
    put_ram_word(0x50000, 0x5A5A5A5Au);
    start(3, 0x50000, 4, FROM_RAM);
    EXPECT_FALSE(busy(3)) << "a waiting guest sees the channel finish";
    EXPECT_TRUE(flag(3));
    EXPECT_EQ(i_stat & 8u, 8u);
    EXPECT_EQ(g_dev.cd_data.size(), 3u);
    EXPECT_EQ(ram_word(0x50000), 0x5A5A5A5Au);
    EXPECT_EQ(rd(MADR(3)), 0x50000u);
}

TEST_F(DmaChannels, HostCdromWrite)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t logged = cd_dma_log_get_total();
    EXPECT_EQ(dma_host_cdrom_write(0x60002, bytes, 8, 7), 0) << "misaligned";
    EXPECT_EQ(dma_host_cdrom_write(0x60000, bytes, 6, 7), 0) << "partial word";
    EXPECT_EQ(dma_host_cdrom_write(0x60000, nullptr, 8, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(g_psx_ram_size - 4, bytes, 8, 7), 0) << "past the end of RAM";
    EXPECT_EQ(dma_host_cdrom_write(0x60000, nullptr, 0, 7), 1);
    EXPECT_EQ(cd_dma_log_get_total(), logged);
    ASSERT_FALSE(dirty_ram_is_dirty(0x60000));

    g_dma_cur_ch = -1;
    ASSERT_EQ(dma_host_cdrom_write(0x80060000u, bytes, 8, 7), 1);
    EXPECT_EQ(ram_word(0x60000), 0x04030201u);
    EXPECT_EQ(ram_word(0x60004), 0x08070605u);
    EXPECT_EQ(g_dma_cur_ch, -1) << "context restored";
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_TRUE(dirty_ram_is_dirty(0x60000));
    int lba = 0;
    uint32_t dest = 0, size = 0;
    ASSERT_TRUE(cd_dma_log_get_entry(logged, &lba, &dest, &size));
    EXPECT_EQ(lba, 7);
    EXPECT_EQ(dest, 0x60000u);
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(cd_dma_log_get_entry(logged + 1, &lba, nullptr, nullptr));
    EXPECT_EQ(lba, -1);
}

// ---- every channel in each sync mode ----

TEST_F(DmaChannels, SyncModesSetTheWordCountOnEveryChannel)
{
    struct Chan {
        int ch;
        uint32_t dir;
        uint32_t cycles_per_word;
    } chans[] = {{0, FROM_RAM, 1}, {1, 0, 14}, {3, 0, 1}, {4, FROM_RAM, 48}, {4, 0, 48}, {5, 0, 0}, {5, FROM_RAM, 0}};
    for (const Chan& c : chans) {
        for (uint32_t sync = 0; sync < 3; ++sync) {
            SCOPED_TRACE(testing::Message() << "ch" << c.ch << " dir " << c.dir << " sync " << sync);
            reset();
            wr(DPCR, 0x0FEDCBA9u);
            for (uint32_t i = 0; i < 64; ++i) {
                g_dev.mdec_out.push_back(i);
                g_dev.cd_data.push_back(i);
                g_dev.spu_out.push_back(i);
            }
            const uint32_t words = sync == 1 ? 12 : 4;  // BS 4, BA 3: only block mode multiplies
            start(c.ch, 0x7000, 0x00030004u, c.dir | sync << 9);
            EXPECT_EQ(cycles_until_done(c.ch, 10000), words * c.cycles_per_word);
            EXPECT_EQ(rd(MADR(c.ch)), 0x7000u + 4 * words);
        }
    }
}

// ---- horizons ----

TEST_F(DmaChannels, DeliverableHorizonCountsOnlyArmedChannels)
{
    g_dev.spu_out = {1};
    start(4, 0x5000, 10, 0);  // 480 cycles of delayed completion
    i_mask = 0;
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu) << "I_MASK bit 3 clear";
    EXPECT_EQ(dma_cycles_to_irq(8), 480u);
    i_mask = 8;
    EXPECT_EQ(dma_cycles_to_deliverable_irq(), 0xFFFFFFFFu) << "channel 4 not armed";
    arm(4);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(), 480u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 480u);
    dma_advance(100);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(), 380u);
}

TEST_F(DmaChannels, CompletionFallsOnItsExactCycleThroughTheClock)
{
    arm(4);
    i_mask = 8;
    g_dev.spu_out = {1, 2};
    start(4, 0x5000, 2, 0);  // 96 cycles
    const uint64_t t0 = psx_cycle_count;
    while ((i_stat & 8u) == 0 && psx_cycle_count - t0 < 1000)
        psx_advance_cycles(1);
    EXPECT_EQ(psx_cycle_count - t0, 96u);
}

// The clock keeps the next completion between its services; cancelling a
// transfer and starting a shorter one must move it to the new cycle.
TEST_F(DmaChannels, RestartMovesTheNextCompletion)
{
    arm(4);
    i_mask = 8;
    g_dev.spu_out = {1, 2, 3, 4};
    start(4, 0x5000, 4, 0);  // 192 cycles
    const uint64_t t0 = psx_cycle_count;
    while (psx_cycle_count - t0 < 20)
        psx_advance_cycles(1);
    wr(CHCR(4), 0);
    g_dev.spu_out = {5};
    start(4, 0x6000, 1, 0);  // 48 cycles from here
    const uint64_t t1 = psx_cycle_count;
    while ((i_stat & 8u) == 0 && psx_cycle_count - t1 < 1000)
        psx_advance_cycles(1);
    EXPECT_EQ(psx_cycle_count - t1, 48u);
    EXPECT_EQ(ram_word(0x6000), 5u);
}

TEST_F(DmaChannels, ClearingStartCancelsADelayedCompletion)
{
    arm(4);
    g_dev.spu_out = {1};
    start(4, 0x5000, 1, 0);
    wr(CHCR(4), 0);
    dma_advance(1000);
    EXPECT_FALSE(flag(4));
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaChannels, RetainsRam)
{
    EXPECT_EQ(dma_channel_retains_ram(7), 1);
    EXPECT_EQ(dma_channel_retains_ram(1), 0);
    start(1, 0x8000, 4, 0);
    EXPECT_EQ(dma_channel_retains_ram(1), 1) << "asynchronous transfer";
    wr(DPCR, 0);
    start(5, 0x100, 1, 0);
    EXPECT_EQ(dma_channel_retains_ram(5), 1) << "started while disabled";
}

// A reset clears the trace ring it wrote to, though it skips the clear of a
// ring nothing wrote to since the last one.
TEST_F(DmaChannels, ResetClearsTheTraceRecorded)
{
    dma_init();
    dma_init();  // nothing recorded in between
    arm(6);
    start(6, 0x100, 4, TRIGGER | STEP_BACK);
    const DMATraceEntry* t = nullptr;
    ASSERT_GE(dma_debug_get_trace(&t), 1u) << "the start";
    dma_init();
    EXPECT_EQ(dma_debug_get_trace(&t), 0u);
    for (int i = 0; i < 16384; ++i)
        ASSERT_TRUE(t[i].seq == 0 && t[i].kind == 0 && t[i].channel == 0 && t[i].total_words == 0) << i;
}
