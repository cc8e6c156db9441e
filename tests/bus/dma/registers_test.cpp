// DMA registers: DICR edges and acknowledgement, DPCR, open bus, the
// enable gate and the word-count rules.
#include "dma_fixture.h"

using namespace dmatest;

namespace {

class DmaRegs : public Dma {};

// Completes channel 6 (OTC, completion at once) with its flag armed or not.
void run_otc(uint32_t madr = 0x100)
{
    psx_write_word(MADR(6), madr);
    psx_write_word(BCR(6), 1);
    psx_write_word(CHCR(6), START | TRIGGER | STEP_BACK);
}

}  // namespace

TEST_F(DmaRegs, ResetValuesAndReadBack)
{
    EXPECT_EQ(rd(DPCR), 0x07654321u);
    EXPECT_EQ(rd(DICR), 0u);
    // Priority fields are stored and read back as written.
    wr(DPCR, 0xFEDCBA98u);
    EXPECT_EQ(rd(DPCR), 0xFEDCBA98u);
    psx_write_half(DPCR + 2, 0x1234);
    EXPECT_EQ(rd(DPCR), 0x12340000u) << "a halfword store writes the whole register";
    for (int ch = 0; ch < 7; ++ch) {
        wr(MADR(ch), 0x00100000u + ch);
        wr(BCR(ch), 0x00020000u + ch);
        EXPECT_EQ(rd(MADR(ch)), 0x00100000u + ch);
        EXPECT_EQ(rd(BCR(ch)), 0x00020000u + ch);
        EXPECT_EQ(rd(MADR(ch) + 0xC), 0u);
    }
    psx_write_byte(BCR(3) + 1, 0xAB);
    EXPECT_EQ(rd(BCR(3)), 0x0002AB03u) << "byte lane merge";
    // MADR holds bits 0-23 only, whatever the width of the store.
    wr(MADR(2), 0xFFFFFFFFu);
    EXPECT_EQ(rd(MADR(2)), 0x00FFFFFFu);
    psx_write_half(MADR(4) + 2, 0xABCD);
    EXPECT_EQ(rd(MADR(4)), 0x00CD0000u) << "a halfword store to bits 16-31 keeps bits 16-23";
}

TEST_F(DmaRegs, UnroutedAddressesAreOpenBus)
{
    const uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes;
    EXPECT_EQ(rd(0x1F8010F8u), 0u);
    EXPECT_EQ(rd(0x1F8010FCu), 0u);
    wr(0x1F8010F8u, 0xFFFFFFFFu);
    EXPECT_EQ(g_io_openbus_reads, r0 + 2);
    EXPECT_EQ(g_io_openbus_writes, w0 + 1);
    const uint32_t before = rd(MADR(1) + 0xC);
    wr(MADR(1) + 0xC, 0x1234u);
    EXPECT_EQ(rd(MADR(1) + 0xC), before) << "offset 0xC ignores writes";
}

TEST_F(DmaRegs, DicrWritableBitsAndAcknowledge)
{
    wr(DICR, 0xFFFFFFFFu);
    // Bits 0-5, 15, 16-23 stick (6-14 read 0); flags written as 1 are
    // cleared, not set.
    EXPECT_EQ(rd(DICR), 0x80FF803Fu) << "bit 31 computed from bit 15";
    wr(DICR, 0x00FF0000u);
    EXPECT_EQ(rd(DICR), 0x00FF0000u) << "bit 31 drops with bit 15";

    arm(6);
    enable(6);
    run_otc();
    EXPECT_TRUE(flag(6));
    EXPECT_TRUE(rd(DICR) & 0x80000000u);
    const uint32_t enables = rd(DICR) & 0x00FFFFFFu;
    wr(DICR, enables | 0x80000000u);  // writing bit 31 does nothing
    EXPECT_TRUE(flag(6));
    wr(DICR, enables | 1u << (24 + 5));  // acknowledging another channel leaves this flag
    EXPECT_TRUE(flag(6));
    wr(DICR, enables | 1u << (24 + 6));
    EXPECT_FALSE(flag(6));
    EXPECT_FALSE(rd(DICR) & 0x80000000u);
}

TEST_F(DmaRegs, InterruptOnlyOnTheMasterFlagEdge)
{
    enable(6);
    enable(2);
    arm(6);
    // Flag of channel 6 stands: one interrupt.
    run_otc();
    EXPECT_EQ(i_stat & 8u, 8u);
    i_stat = 0;
    // Another armed completion while the master flag stands raises nothing.
    arm(2);
    start(2, 0x1000, 0x0, FROM_RAM);  // block of 0x10000 words, delayed completion
    dma_advance(0x10FFF);
    EXPECT_TRUE(busy(2)) << "a cycle a word and one every 16 words";
    dma_advance(1);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(flag(2));
    EXPECT_EQ(i_stat & 8u, 0u) << "master flag already set";

    // Acknowledge both: master falls; the next completion raises again.
    wr(DICR, (rd(DICR) & 0x00FFFFFFu) | 0x7F000000u);
    EXPECT_FALSE(rd(DICR) & 0x80000000u);
    run_otc();
    EXPECT_EQ(i_stat & 8u, 8u);
}

TEST_F(DmaRegs, EnablingMasterWhileAFlagStandsRaisesAtTheWrite)
{
    enable(6);
    arm(6);
    run_otc();
    i_stat = 0;
    wr(DICR, rd(DICR) & ~(1u << 23) & 0x7FFFFFFFu & ~0x7F000000u);  // master enable off, flag kept
    EXPECT_TRUE(flag(6)) << "clearing the enable leaves the flag";
    EXPECT_FALSE(rd(DICR) & 0x80000000u);
    wr(DICR, (rd(DICR) & 0x00FFFFFFu) | 1u << 23);
    EXPECT_TRUE(rd(DICR) & 0x80000000u);
    EXPECT_EQ(i_stat & 8u, 8u) << "master flag rose at the write";
}

TEST_F(DmaRegs, ForceBitRaisesAndHoldsTheMasterFlag)
{
    wr(DICR, 1u << 15);
    EXPECT_EQ(i_stat & 8u, 8u);
    EXPECT_EQ(rd(DICR), 0x80008000u);
    i_stat = 0;
    enable(6);
    arm(6);  // keeps bit 15
    run_otc();
    EXPECT_EQ(i_stat & 8u, 0u) << "master flag was already up";
    wr(DICR, (rd(DICR) & 0x00FFFFFFu) | 0x7F000000u);
    EXPECT_TRUE(rd(DICR) & 0x80000000u) << "bit 15 alone holds it";
    wr(DICR, 0);
    EXPECT_EQ(rd(DICR), 0u);
}

TEST_F(DmaRegs, UnarmedChannelsSetNoFlag)
{
    enable(6);
    wr(DICR, 1u << 23);  // master on, channel 6 not enabled
    run_otc();
    EXPECT_FALSE(flag(6));
    EXPECT_EQ(i_stat & 8u, 0u);
    wr(DICR, 1u << (16 + 6));  // channel on, master off
    run_otc();
    EXPECT_FALSE(flag(6));
    EXPECT_FALSE(busy(6)) << "it still completed";
}

TEST_F(DmaRegs, DisabledChannelKeepsBusyAndDoesNotStartLater)
{
    wr(DPCR, 0);
    put_ram_word(0x200, 0x12345678u);
    start(5, 0x200, 1, 0);  // PIO to RAM would write a zero
    EXPECT_TRUE(busy(5));
    enable(5);
    EXPECT_TRUE(busy(5)) << "enabling does not start it";
    for (int i = 0; i < 100; ++i)
        dma_advance(1);
    EXPECT_EQ(ram_word(0x200), 0x12345678u);
    wr(CHCR(5), START);  // a fresh start now runs
    EXPECT_FALSE(busy(5));
    EXPECT_EQ(ram_word(0x200), 0u);
}

TEST_F(DmaRegs, ChannelsRunWhateverTheirPriority)
{
    // Priority fields only read back: a channel with the lowest priority
    // and one with the highest both run when enabled.
    wr(DPCR, 0x08000008u | 0x00000007u << 4);  // ch0 prio 0, ch1 prio 7 disabled, ch6 prio 0
    EXPECT_EQ(rd(DPCR) & 0xFFu, 0x78u);
    wr(DPCR, rd(DPCR) | 8u << 20 | 7u << 20);  // ch5 enabled, prio 7
    start(5, 0x300, 1, 0);
    EXPECT_FALSE(busy(5));
    wr(MADR(6), 0x400);
    wr(BCR(6), 1);
    wr(CHCR(6), START | TRIGGER);
    EXPECT_FALSE(busy(6));
    EXPECT_EQ(ram_word(0x400), 0x00FFFFFFu);
}

TEST_F(DmaRegs, WordCounts)
{
    enable(5);
    struct Case {
        uint32_t bcr, chcr, words;
    } cases[] = {
        {0x00000000u, 0, 0x10000},               // BS 0 counts 0x10000
        {0x00010010u, SYNC_BLOCK, 16},           // 16 x 1
        {0x00000010u, SYNC_BLOCK, 16},           // block count 0 counts 1
        {0x00030010u, SYNC_BLOCK, 48},           // 16 x 3
        {0x00030010u, 0, 16},                    // manual mode ignores the block count
        {0x00000000u, SYNC_BLOCK, 0x10000},      // 0x10000 x 1
        {0x00040000u, SYNC_BLOCK, 0x40000},      // 0x10000 x 4
    };
    for (const Case& c : cases) {
        start(5, 0x1000, c.bcr, c.chcr);
        EXPECT_EQ(rd(MADR(5)), (0x1000u + 4 * c.words) & (g_psx_ram_size - 1)) << std::hex << c.bcr;
    }
}

TEST_F(DmaRegs, OverlongTransferIsClampedAndLoggedOnce)
{
    boot(true);  // 8 MiB, so the clamped and the full length end at different addresses
    reset();
    enable(5);
    enable(4);
    testing::internal::CaptureStderr();
    start(5, 0x1000, 0x90000010u, SYNC_BLOCK | FROM_RAM);  // 0x90000 words
    const uint32_t after_first = rd(MADR(5));
    start(4, 0x1000, 0x90000010u, SYNC_BLOCK | FROM_RAM);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after_first, 0x1000u + 4 * DMA_MAX_TRANSFER_WORDS);
    EXPECT_FALSE(busy(5));
    EXPECT_EQ(g_dev.spu_in.size(), DMA_MAX_TRANSFER_WORDS);
    EXPECT_EQ(err.rfind("tarnwheel: ", 0), 0u) << err;
    EXPECT_NE(err.find("ch5"), std::string::npos) << err;
    EXPECT_EQ(err.find("tarnwheel: ", 1), std::string::npos) << "logged once: " << err;
}

// The ordering-table channel's control register keeps only start, trigger
// and bit 30; bit 1 (step back) reads 1 from reset on, whatever is written
// (psx-spx, DMA Channels: D6_CHCR).
TEST_F(DmaRegs, OtcControlKeepsOnlyItsWritableBits)
{
    EXPECT_EQ(rd(CHCR(6)), STEP_BACK) << "after reset";
    wr(CHCR(6), 0);
    EXPECT_EQ(rd(CHCR(6)), STEP_BACK);
    wr(CHCR(6), 0xFFFFFFFFu & ~(START | TRIGGER));
    EXPECT_EQ(rd(CHCR(6)), STEP_BACK | 1u << 30);
    psx_write_byte(CHCR(6) + 3, 0x01);  // start, without the trigger: waits
    EXPECT_EQ(rd(CHCR(6)), STEP_BACK | START);
    // Another channel keeps what it is given.
    wr(CHCR(5), 0x00000701u);
    EXPECT_EQ(rd(CHCR(5)), 0x00000701u);
}
