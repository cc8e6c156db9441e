// MDEC ports: status word, soft reset, table uploads, the DMA hand-shake,
// reading past the output, the save-state section and the video queries.
#include "mdec_host.h"

#include <cstring>

using namespace mdt;

namespace {

// A DC-only 8-bit block of value v with the table below: one small command.
const uint16_t kFlatScale[64] = {0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82};

void load_flat_tables()
{
    set_scale(kFlatScale);
    uint8_t q[64];
    std::memset(q, 2, sizeof q);
    set_quant(q, q);
}

TEST_F(Mdec, SoftResetDropsOutputKeepsTablesAndReadsTheDocumentedStatus)
{
    load_flat_tables();
    decode(1, false, false, {0x0000 | (508 & 0x3FF), 0xFE00});
    ASSERT_EQ(status() & 0x80000000u, 0u) << "output waiting";
    control(0x80000000u);
    EXPECT_EQ(status(), 0x80040000u);
    MDECDebugState d{};
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.busy, 0u);
    EXPECT_EQ(d.output_size, 0u);
    // The tables survived: the same block decodes to the same value.
    decode(1, false, false, {0x0000 | (508 & 0x3FF), 0xFE00});
    const auto out = drain();
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 127 + 128);
}

TEST_F(Mdec, StatusCountsMissingParameterWordsAndFlags)
{
    data(0x60000000u);  // scale table: 32 words
    EXPECT_EQ(status() & 0xFFFFu, 31u);
    EXPECT_NE(status() & (1u << 29), 0u) << "busy while collecting";
    for (int i = 0; i < 31; ++i)
        data(0);
    EXPECT_EQ(status() & 0xFFFFu, 0u);
    data(0);
    EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu);
    EXPECT_EQ(status() & (1u << 29), 0u);
    data(0x20000000u);  // decode with a count of 0 finishes at once
    EXPECT_EQ(status() & (1u << 29), 0u);
    EXPECT_NE(status() & 0x80000000u, 0u) << "no output";
    control(0x60000000u);
    EXPECT_NE(status() & (1u << 28), 0u) << "data-in request with DMA in enabled";
}

// With no output waiting, status bits 16-18 name the block coming in:
// Cr 4, Cb 5, Y1..Y4 0..3; once a macroblock is out, the block being read.
TEST_F(Mdec, CurrentBlockFollowsTheInputThenTheOutput)
{
    load_flat_tables();
    auto block_bits = [] { return (status() >> 16) & 7; };
    data(decode_cmd(3, false, false, 12));  // two macroblocks of DC-only blocks
    const uint32_t want_in[6] = {4, 5, 0, 1, 2, 3};
    for (int b = 0; b < 6; ++b) {
        EXPECT_EQ(block_bits(), want_in[b]) << "receiving block " << b;
        EXPECT_NE(status() & 0x80000000u, 0u) << "nothing out before the sixth block, block " << b;
        data(0xFE000000u | (508 & 0x3FF));
    }
    ASSERT_EQ(status() & 0x80000000u, 0u) << "the first macroblock is out";
    EXPECT_EQ(status() & 0xFFFFu, 5u) << "six words still wanted";
    for (uint32_t quarter = 0; quarter < 4; ++quarter) {
        EXPECT_EQ(block_bits(), quarter) << "reading Y" << quarter + 1;
        for (int w = 0; w < 32; ++w)
            (void)mdec_read(kData);
    }
    EXPECT_EQ(block_bits(), 4u) << "output read: the next macroblock's Cr is wanted";
    control(0x80000000u);
    data(decode_cmd(1, false, false, 2));
    EXPECT_EQ(block_bits(), 4u) << "greyscale";
    data(0xFE000000u | (508 & 0x3FF));
    EXPECT_EQ(block_bits(), 4u) << "greyscale output";
    EXPECT_EQ(status() & 0x80000000u, 0u);
}

TEST_F(Mdec, ScaleTableIsStoredTransposedAndShifted)
{
    uint16_t t[64];
    for (int i = 0; i < 64; ++i)
        t[i] = uint16_t(8 * i);
    set_scale(t);
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    ASSERT_EQ(mdec_snapshot_write(snap.data()), 1);
    auto scale_at = [&](int i) { return int16_t(snap[196 + 2 * i] | snap[197 + 2 * i] << 8); };
    EXPECT_EQ(scale_at(0), 0);
    EXPECT_EQ(scale_at(8), 1);
    EXPECT_EQ(scale_at(1), 8);
    uint16_t neg[64];
    std::memset(neg, 0xFF, sizeof neg);  // -1 >> 3 stays -1
    set_scale(neg);
    snap.assign(mdec_snapshot_bytes(), 0);
    ASSERT_EQ(mdec_snapshot_write(snap.data()), 1);
    EXPECT_EQ(scale_at(63), -1);
}

TEST_F(Mdec, QuantTablesWithBitZeroClearCopyLuminance)
{
    data(0x40000000u);
    std::vector<uint16_t> h;
    for (int i = 0; i < 32; ++i)
        h.push_back(uint16_t((2 * i + 1) | (2 * i + 2) << 8));
    halfwords(h);
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    ASSERT_EQ(mdec_snapshot_write(snap.data()), 1);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(snap[68 + size_t(i)], i + 1);
        EXPECT_EQ(snap[132 + size_t(i)], i + 1);
    }
}

TEST_F(Mdec, DmaInputWaitsForTheOutputToDrain)
{
    load_flat_tables();
    // Two decode commands back to back in one DMA buffer.
    const uint32_t words[] = {decode_cmd(1, false, false, 1), 0xFE000000u | (508 & 0x3FF),
                              decode_cmd(1, false, false, 1), 0xFE000000u | (0x3FC & 0x3FF)};
    EXPECT_EQ(mdec_dma_write_words(reinterpret_cast<const uint8_t*>(words), 4), 2u)
        << "the second command waits while output is unread";
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_NE(status() & (1u << 30), 0u);
    data(decode_cmd(1, false, false, 5));  // taken by the port, not by DMA
    EXPECT_EQ(mdec_dma_write_ready(), 0) << "output still unread though parameters are wanted";
    control(0x80000000u);
    EXPECT_EQ(mdec_dma_write_words(reinterpret_cast<const uint8_t*>(words + 2), 2), 2u);
    uint32_t out[16];
    EXPECT_EQ(mdec_dma_read_words(out, 16), 16u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(out[0] & 0xFF, uint32_t(-1 + 128)) << "DC -4 gives -1";
}

TEST_F(Mdec, ReadingPastTheOutputGivesZeroAndCountsUnderflows)
{
    load_flat_tables();
    decode(0, false, false, {0x0000 | (508 & 0x3FF), 0xFE00});  // 4-bit: 32 bytes
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(mdec_read(kData), 0xFFFFFFFFu) << "pixel 127 is nibble 15";
    EXPECT_NE(status() & 0x80000000u, 0u);
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(mdec_read(kData), 0u);
    MDECDebugState d{};
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.dma_read_underflows, 2u);
    EXPECT_EQ(d.dma_out_words, 10u);
}

TEST_F(Mdec, SnapshotMidCommandCompletesAfterLoad)
{
    load_flat_tables();
    data(decode_cmd(1, false, false, 2));
    data(0xFE000000u | (508 & 0x3FF));  // first block, decoded; the second word is pending
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    ASSERT_EQ(snap.size(), 340u + 4u + 64u);
    ASSERT_EQ(mdec_snapshot_write(snap.data()), 1);
    control(0x80000000u);
    ASSERT_EQ(mdec_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    data(0xFE000000u | (0x3FC & 0x3FF));
    const auto out = drain();
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[64], 127);
}

// A section written before decoding went macroblock by macroblock holds a
// waiting decode command with nothing decoded and the last decode's input
// position: the restored command still decodes all of its input.
TEST_F(Mdec, OlderSnapshotMidDecodeStartsItsInputAfresh)
{
    load_flat_tables();
    data(decode_cmd(1, false, false, 2));
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    ASSERT_EQ(mdec_snapshot_write(snap.data()), 1);
    const uint32_t stale_pos = 999;
    std::memset(&snap[52], 0, 4);  // no marker
    std::memcpy(&snap[28], &stale_pos, 4);
    control(0x80000000u);
    ASSERT_EQ(mdec_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    data(0xFE000000u | (508 & 0x3FF));
    data(0xFE000000u | (0x3FC & 0x3FF));
    const auto out = drain();
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[64], 127);
}

TEST_F(Mdec, DamagedSnapshotsAreRefused)
{
    load_flat_tables();
    decode(1, false, false, {0x0000 | (508 & 0x3FF), 0xFE00});
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    ASSERT_EQ(mdec_snapshot_write(snap.data()), 1);
    EXPECT_EQ(mdec_snapshot_validate(snap.data(), uint32_t(snap.size())), 1);
    auto put = [](std::vector<uint8_t>& b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[off + size_t(i)] = uint8_t(v >> (8 * i));
    };
    struct Case {
        const char* what;
        size_t off;
        uint32_t v;
    } cases[] = {
        {"output_pos past output_size", 48, 65},
        {"version 3", 0, 3},
        {"input count beyond the buffer", 324, 10},
        {"output beyond 8 MiB", 328, 0x800001u},
        {"expected halfwords too many", 8, 0x400001u},
    };
    for (const Case& c : cases) {
        auto b = snap;
        put(b, c.off, c.v);
        EXPECT_EQ(mdec_snapshot_read(b.data(), uint32_t(b.size())), 0) << c.what;
    }
    EXPECT_EQ(mdec_snapshot_read(snap.data(), 339), 0) << "shorter than the head";
    EXPECT_EQ(drain().size(), 64u) << "the refused loads left the output";
}

// The data port takes decode commands however much output waits unread
// (only DMA input holds back). A guest that never reads must not grow the
// held output past what a state keeps: the state it saves then loads, and
// the device goes on once the output is read.
TEST_F(Mdec, UnreadOutputFromThePortStaysWithinWhatAStateKeeps)
{
    constexpr uint32_t kStateOutput = 0x800000u;  // the most output a state section takes
    struct Case {
        const char* what;
        int depth;
        uint32_t words_per_unit, bytes_per_unit;  // one DC-only block a word
    } cases[] = {
        {"24-bit", 2, 6, 768},
        {"15-bit", 3, 6, 512},
        {"8-bit", 1, 1, 64},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(mdec_init(), 1);
        load_flat_tables();
        const uint32_t units = 0xFFFFu / c.words_per_unit, words = units * c.words_per_unit;
        const uint32_t commands = kStateOutput / (units * c.bytes_per_unit) + 2;
        for (uint32_t k = 0; k < commands; ++k) {
            data(decode_cmd(c.depth, false, false, words));
            for (uint32_t i = 0; i < words; ++i)
                data(0xFE000000u | (508 & 0x3FF));
        }
        MDECDebugState d{};
        mdec_debug_get_state(&d);
        EXPECT_EQ(d.busy, 0u) << c.what << ": every command took its input";
        EXPECT_LE(d.output_size, kStateOutput) << c.what;
        EXPECT_GT(d.output_size, kStateOutput - c.bytes_per_unit) << c.what << ": the output up to the bound kept";
        std::vector<uint8_t> snap(mdec_snapshot_bytes());
        ASSERT_EQ(mdec_snapshot_write(snap.data()), 1) << c.what;
        EXPECT_EQ(mdec_snapshot_read(snap.data(), uint32_t(snap.size())), 1) << c.what << ": the state loads";
        EXPECT_EQ(drain_dma().size(), d.output_size) << c.what;
        std::vector<uint16_t> unit;
        for (uint32_t i = 0; i < c.words_per_unit; ++i)
            unit.insert(unit.end(), {uint16_t(508 & 0x3FF), 0xFE00});
        decode(c.depth, false, false, unit);
        EXPECT_EQ(drain_dma().size(), c.bytes_per_unit) << c.what << ": decodes again once read";
    }
}

// A reader that keeps one macroblock behind never lets the output restart
// at 0; past the bound the part read makes room, so nothing is dropped and
// the port gives the same words as a reader that drains each command.
TEST_F(Mdec, AReaderKeepingBehindLosesNothingPastTheBound)
{
    constexpr uint32_t kUnits = 100, kBytes = 768, kCommands = 0x800000u / (kUnits * kBytes) + 12;
    auto send = [](uint32_t k) {
        data(decode_cmd(2, false, false, kUnits * 6));
        for (uint32_t j = 0; j < kUnits * 6; ++j)
            data(0xFE000000u | ((k * 7 + j) & 0x3FF));
    };
    auto unread = [] {
        MDECDebugState d{};
        mdec_debug_get_state(&d);
        return d.output_size - d.output_pos;
    };
    std::vector<uint8_t> want, got;
    load_flat_tables();
    for (uint32_t k = 0; k < kCommands; ++k) {
        send(k);
        const auto part = drain();
        want.insert(want.end(), part.begin(), part.end());
    }
    ASSERT_EQ(want.size(), size_t(kCommands) * kUnits * kBytes);
    ASSERT_EQ(mdec_init(), 1);
    load_flat_tables();
    for (uint32_t k = 0; k < kCommands; ++k) {
        send(k);
        while (unread() > kBytes) {
            const uint32_t w = mdec_read(kData);
            for (int b = 0; b < 4; ++b)
                got.push_back(uint8_t(w >> (8 * b)));
        }
    }
    const auto rest = drain();
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), want.size()) << "macroblocks dropped";
    EXPECT_TRUE(got == want) << "the port's words moved";
}

TEST_F(Mdec, RecentlyActiveFollowsTheLastColourDecode)
{
    EXPECT_EQ(mdec_recently_active(0), 0) << "before any colour decode";
    EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
    load_flat_tables();
    decode(3, false, false, {0xFE00});
    const uint64_t t0 = psx_cycle_count;
    EXPECT_EQ(mdec_recently_active(0), 1);
    psx_cycle_count = t0 + 169344;
    EXPECT_EQ(mdec_recently_active(0), 1);
    psx_cycle_count = t0 + 169345;
    EXPECT_EQ(mdec_recently_active(0), 0);
    EXPECT_EQ(mdec_recently_active(1), 1);
    psx_cycle_count = t0;
    EXPECT_EQ(mdec_get_decode_count() > 0, true);
}

}  // namespace
