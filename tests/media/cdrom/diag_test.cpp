// The drive's diagnostics: the register trace wraps at 65536, the command
// and sector histories record what ran and what was read, silent streams
// are counted, and the last sector can be copied out.
#include "cd_host.h"
#include "media/cdrom_diag.h"
#include "ostrel_image/image_reader.h"

using namespace cdt;

namespace {

Reply command(uint8_t cmd, std::initializer_list<uint8_t> params = {})
{
    send(cmd, params);
    return take(200000);
}

class CdDiag : public CdMachine {
protected:
    void SetUp() override
    {
        CdMachine::SetUp();
        insert(CD_FIXTURE_CUE);
        cdrom_debug_clear_trace();
        cdrom_debug_clear_command_history();
        cdrom_debug_clear_sector_history();
    }
};

TEST_F(CdDiag, TraceWrapsAndKeepsTheNewest)
{
    for (int i = 0; i < 65537; ++i)
        rd(0);
    const CDROMTraceEntry* t = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&t), 65537u);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0].seq, 65536u);
    EXPECT_EQ(t[0].kind, 'R');
    EXPECT_EQ(t[0].addr, 0x1F801800u);
    EXPECT_EQ(t[1].seq, 1u);
}

TEST_F(CdDiag, CommandHistoryHoldsParametersAndResponses)
{
    command(0x02, {0x00, 0x02, 0x10});
    send(0x01);  // its answer left unacknowledged: the next command queues
    ASSERT_NE(run_until_irq(100000), 0u);
    send(0x0E, {0x80});
    const CDROMCommandHistoryEntry* h = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&h), 3u);
    EXPECT_EQ(h[0].kind, 'C');
    EXPECT_EQ(h[0].cmd, 0x02);
    EXPECT_EQ(h[0].param_count, 3);
    EXPECT_EQ(Bytes(h[0].params, h[0].params + 3), Bytes({0x00, 0x02, 0x10}));
    EXPECT_EQ(h[0].response_count, 1);
    EXPECT_EQ(h[0].response[0], 0x02);
    EXPECT_EQ(h[2].kind, 'Q');
    EXPECT_EQ(h[2].cmd, 0x0E);
    EXPECT_EQ(h[2].params[0], 0x80);
    take(200000);
    take(200000);
}

TEST_F(CdDiag, SectorHistoryAndLastSectorCopy)
{
    ostrel_image::ImageReader reader;
    ASSERT_TRUE(reader.Open(CD_FIXTURE_CUE));
    uint8_t raw[2352];
    ASSERT_TRUE(reader.ReadRawSector(24, raw));
    command(0x0E, {0x80});
    const auto m = msf(24);
    command(0x02, {m[0], m[1], m[2]});
    command(0x06);
    ASSERT_EQ(take(3000000).type, 1);
    command(0x09);
    take(5000000);
    const CDROMSectorHistoryEntry* s = nullptr;
    ASSERT_GE(cdrom_debug_get_sector_history(&s), 1u);
    EXPECT_EQ(s[0].lba, 24);
    EXPECT_EQ(s[0].size, 2048);
    EXPECT_EQ(s[0].bytes_len, 128);
    EXPECT_EQ(s[0].delivery.data_delivered, 1);
    EXPECT_TRUE(std::equal(s[0].bytes, s[0].bytes + 128, raw + 24));
    uint8_t out[64];
    CDROMSectorDebugState st{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 64, out, &st), 48);
    EXPECT_EQ(st.last_size, 2048);
    EXPECT_TRUE(std::equal(out, out + 48, raw + 24 + 2000));
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 64, out, nullptr), 0) << "offset at the end";
}

TEST_F(CdDiag, SilentStreamsAreCounted)
{
    command(0x0E, {0x80});
    const auto m = msf(24);
    command(0x02, {m[0], m[1], m[2]});
    command(0x06);
    command(0x09);  // stopped before its first sector
    take(5000000);
    uint32_t starts = 0, silent = 0, longest = 0;
    cdrom_silent_read_stats(&starts, &silent, &longest);
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(silent, 1u);
    EXPECT_EQ(longest, 1u);
    command(0x02, {m[0], m[1], m[2]});
    command(0x06);
    ASSERT_EQ(take(3000000).type, 1);
    command(0x09);
    take(5000000);
    cdrom_silent_read_stats(&starts, &silent, &longest);
    EXPECT_EQ(starts, 2u);
    EXPECT_EQ(silent, 1u) << "the second stream delivered";
    EXPECT_EQ(longest, 1u);
}

}  // namespace
