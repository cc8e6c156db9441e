// The parity and device traces against their documented ring, overlap,
// filter and trigger rules, over a guest memory of a few words.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diagnostics/device_trace.h"
#include "diagnostics/diag_stamps.h"
#include "diagnostics/parity_trace.h"

namespace {

std::map<uint32_t, uint32_t> g_mem;
uint32_t read_mem(void*, uint32_t addr)
{
    auto it = g_mem.find(addr);
    return it == g_mem.end() ? 0 : it->second;
}

constexpr uint32_t kWord = 0x80001000u;

class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_mem = {{0x108, 0x2000}, {0x2000, 0xA000E35Cu}};
        const uint32_t watch[] = {kWord};
        parity_trace_config(0, 0, 0x88, 0, watch, 1);
        parity_trace_reset();
        parity_trace_arm(1);
    }
    void TearDown() override
    {
        parity_trace_arm(0);
        parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
        parity_trace_reset();
    }
    void event(uint32_t target) { parity_trace_record(PARITY_KIND_DISPATCH, target, 1, 2, target, read_mem, nullptr); }
    ParityEntry last()
    {
        ParityEntry e{};
        EXPECT_EQ(parity_trace_get(&e, 1), 1u);
        return e;
    }
};

TEST_F(ParityTrace, StoreOverlapsTheWatchedWord)
{
    struct Case {
        uint32_t addr, width;
        bool hits;
    };
    const Case cases[] = {
        {kWord + 3, 1, true},          // the word's last byte
        {kWord - 1, 2, true},          // a half starting a byte before
        {kWord - 2, 2, false},         // a half ending just before
        {kWord + 4, 4, false},         // the next word
        {kWord - 1, 0, false},         // width 0 counts as one byte
        {kWord & 0x1FFFFFFF, 4, true}, // the physical address
        {(kWord & 0x1FFFFFFF) | 0xA0000000u, 1, true},
    };
    for (const Case& c : cases) {
        SetUp();
        parity_trace_note_write(c.addr, c.width, 0x80012340u);
        event(0x80010000u);
        const ParityEntry e = last();
        EXPECT_EQ(e.watch_wpc[0], c.hits ? 0x80012340u : 0u) << std::hex << c.addr << " w" << c.width;
        EXPECT_EQ(e.watch_wtcb[0], 0u) << "no event before the store knew the thread";
    }
}

TEST_F(ParityTrace, EntryCarriesThreadWatchAndStore)
{
    g_mem[kWord] = 0xCAFEF00Du;
    event(0x80010000u);  // learns the current thread
    s_frame_count = 77;
    parity_trace_note_write(kWord, 4, 0x80012340u);
    parity_trace_record(PARITY_KIND_YIELD, 0x80010010u, 0x11, 0x22, 0x33, read_mem, nullptr);
    const ParityEntry e = last();
    EXPECT_EQ(e.seq, 1u);
    EXPECT_EQ(e.kind, (uint32_t)PARITY_KIND_YIELD);
    EXPECT_EQ(e.current_tcb, 0xA000E35Cu);
    EXPECT_EQ(e.pc, 0x80010010u);
    EXPECT_EQ(e.ra, 0x11u);
    EXPECT_EQ(e.sp, 0x22u);
    EXPECT_EQ(e.target, 0x33u);
    EXPECT_EQ(e.frame, 77u);
    EXPECT_EQ(e.watch[0], 0xCAFEF00Du);
    EXPECT_EQ(e.watch_wtcb[0], 0xA000E35Cu);
    EXPECT_EQ(e.watch_wframe[0], 77u);
    EXPECT_STREQ(parity_kind_str(e.kind), "yield");
    EXPECT_STREQ(parity_kind_str(7), "?");
}

TEST_F(ParityTrace, ZeroWatchSlotIsSkipped)
{
    const uint32_t watch[] = {0, kWord, 0x80001008u};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    g_mem[0] = 5;
    g_mem[kWord] = 6;
    g_mem[0x80001008u] = 7;
    parity_trace_note_write(0, 4, 0x99);
    event(1);
    const ParityEntry e = last();
    EXPECT_EQ(e.watch[0], 0u);
    EXPECT_EQ(e.watch_wpc[0], 0u);
    EXPECT_EQ(e.watch[1], 6u);
    EXPECT_EQ(e.watch[2], 0u) << "past the count";
}

TEST_F(ParityTrace, RingKeepsTheNewestOldestFirst)
{
    for (uint32_t i = 0; i < PARITY_RING_SIZE + 1; ++i)
        event(i);
    std::vector<ParityEntry> rows(PARITY_RING_SIZE);
    ASSERT_EQ(parity_trace_get(rows.data(), PARITY_RING_SIZE), PARITY_RING_SIZE);
    EXPECT_EQ(rows.front().seq, 1u);
    EXPECT_EQ(rows.back().seq, (uint64_t)PARITY_RING_SIZE);
    EXPECT_EQ(parity_trace_total(), (uint64_t)PARITY_RING_SIZE + 1);
    EXPECT_EQ(parity_trace_get(nullptr, 5), 0u);
    EXPECT_EQ(parity_trace_get(rows.data(), 0), 0u);
}

TEST_F(ParityTrace, TriggerFreezesUntilReset)
{
    parity_trace_config(0, 0x80020000u, 0x88, 0, nullptr, 0);
    event(1);
    event(0x80020000u);
    event(2);
    EXPECT_EQ(parity_trace_total(), 2u);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    EXPECT_STREQ(parity_kind_str(last().kind), "trigger");
    parity_trace_reset();
    EXPECT_EQ(parity_trace_is_frozen(), 0);
    EXPECT_EQ(parity_trace_is_armed(), 1);
    event(3);
    EXPECT_EQ(parity_trace_total(), 1u);
    event(0x80020000u);
    EXPECT_EQ(parity_trace_is_frozen(), 1) << "the trigger stays configured";
}

TEST_F(ParityTrace, WatchedBlockFiltersButKeepsTheThread)
{
    parity_trace_config(0xA000E400u, 0, 0x88, 0, nullptr, 0);
    const uint32_t watch[] = {kWord};
    parity_trace_config(0xA000E400u, 0, 0x88, 0, watch, 1);
    event(1);  // current thread 0xA000E35C: not recorded
    EXPECT_EQ(parity_trace_total(), 0u);
    parity_trace_note_write(kWord, 4, 0x44);
    g_mem[0x2000] = 0xA000E400u;
    g_mem[0xA000E400u + 0x88] = 0x80015550u;
    event(2);
    const ParityEntry e = last();
    EXPECT_EQ(e.watch_wtcb[0], 0xA000E35Cu) << "the store ran on the thread the skipped event saw";
    EXPECT_EQ(e.epc, 0x80015550u);
}

TEST_F(ParityTrace, DisarmedOrWithoutReaderRecordsNothing)
{
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 2, 3, 4, nullptr, nullptr);
    parity_trace_arm(0);
    event(1);
    parity_trace_note_write(kWord, 4, 0x55);
    parity_trace_arm(1);
    EXPECT_EQ(parity_trace_total(), 0u);
    event(1);
    EXPECT_EQ(last().watch_wpc[0], 0u);
}

TEST_F(ParityTrace, DumpFoldsRepeatedDispatches)
{
    event(1);
    event(1);
    event(1);
    parity_trace_record(PARITY_KIND_YIELD, 9, 0, 0, 9, read_mem, nullptr);
    char text[16384];
    const long n = parity_trace_dump_json(text, sizeof text, 100, 1);
    ASSERT_GT(n, 0);
    ASSERT_LT((size_t)n, sizeof text);
    const std::string s(text);
    EXPECT_NE(s.find("\"count\":4,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"emitted\":2}"), std::string::npos) << s;
    EXPECT_NE(s.find("\"seq\":2,\"frame\":"), std::string::npos) << "the run's last dispatch stands for it";
    EXPECT_NE(s.find("\"reps\":3,\"kind\":\"dispatch\""), std::string::npos) << s;
    // A counting pass gives the same length.
    EXPECT_EQ(parity_trace_dump_json(nullptr, 0, 100, 1), n);
    char small[32];
    EXPECT_EQ(parity_trace_dump_json(small, sizeof small, 100, 1), n);
    EXPECT_EQ(std::string(small).size(), sizeof small - 1);
}

TEST(DeviceTrace, RingFilterAndNames)
{
    device_trace_reset();
    device_trace_note(DEV_IRQ_VBLANK, 0);
    EXPECT_EQ(device_trace_total(), 0u) << "disarmed";
    device_trace_arm(1);
    s_frame_count = 5;
    device_trace_note(DEV_IRQ_VBLANK, 0);
    device_trace_note(DEV_IRQ_CDROM, 3);
    device_trace_note(42, 1);
    DevEvent e[4];
    ASSERT_EQ(device_trace_get(e, 4), 3u);
    EXPECT_EQ(e[1].source, (uint32_t)DEV_IRQ_CDROM);
    EXPECT_EQ(e[1].detail, 3u);
    EXPECT_EQ(e[1].frame, 5u);
    EXPECT_STREQ(device_source_str(e[2].source), "?");
    EXPECT_STREQ(device_source_str(DEV_IRQ_PIO), "pio");
    char text[4096];
    ASSERT_GT(device_trace_dump_json(text, sizeof text, 0, 0, ~0ull, -1), 0);
    EXPECT_NE(std::string(text).find("\"count\":1,"), std::string::npos) << "count 0 fetches one: " << text;
    ASSERT_GT(device_trace_dump_json(text, sizeof text, 100, 0, ~0ull, DEV_IRQ_CDROM), 0);
    const std::string s(text);
    EXPECT_NE(s.find("\"src\":\"cdrom\",\"detail\":3}"), std::string::npos) << s;
    EXPECT_NE(s.find("\"emitted\":1}"), std::string::npos) << s;
    device_trace_reset();
    EXPECT_EQ(device_trace_total(), 0u);
    EXPECT_EQ(device_trace_is_armed(), 1);
    for (uint32_t i = 0; i < DEVICE_RING_SIZE + 2; ++i)
        device_trace_note(DEV_IRQ_TIMER0, i);
    ASSERT_EQ(device_trace_get(e, 1), 1u);
    EXPECT_EQ(e[0].seq, (uint64_t)DEVICE_RING_SIZE + 1);
    device_trace_arm(0);
    device_trace_reset();
}

}  // namespace
