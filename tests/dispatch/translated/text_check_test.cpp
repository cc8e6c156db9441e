// The game dispatch table's text check: a function runs natively only while
// every byte of its text equals what was translated. One changed byte, at
// any place of a function, takes every entry of that function (resume
// points included) away from native code; its former value gives them back.
#include <map>
#include <vector>

#include "dirty_ram_interp.h"
#include "dispatch/psx_fntrace.h"
#include "game_decls.h"
#include "harness.h"
#include "machine/dirty_ram.h"
#include "psx_memory.h"

using namespace xlat;

namespace {

constexpr uint32_t kTextLo = 0x80010000u, kTextHi = 0x80011040u;

// Entries of the fixture by the range (function) they belong to.
std::map<uint32_t, std::vector<uint32_t>> entries_by_range()
{
    std::map<uint32_t, std::vector<uint32_t>> out;
    for (uint32_t a = kTextLo; a < kTextHi; a += 4)
        if (const PsxGameDispatchEntry* e = psx_game_find_entry(a))
            out[e->range_index].push_back(a);
    return out;
}

class XlatTextCheck : public XlatMachine {};

TEST_F(XlatTextCheck, OneChangedByteSendsEveryEntryOfItsFunctionAway)
{
    uint32_t count = 0;
    const PsxGameCodeRange* ranges = fixture_game_code_ranges(&count);
    const auto by_range = entries_by_range();
    ASSERT_EQ(by_range.size(), count);
    for (uint32_t f = 0; f < count; ++f) {
        // The first, a middle and the last byte of the function.
        for (uint32_t off : {0u, ranges[f].len / 2 + 1, ranges[f].len - 1}) {
            const uint32_t at = ranges[f].lo + off;
            SCOPED_TRACE(testing::Message() << std::hex << "byte 0x" << at);
            const uint8_t former = psx_read_byte(at);
            psx_write_byte(at, (uint8_t)(former ^ 0x20));
            for (const auto& [r, entries] : by_range)
                for (uint32_t a : entries) {
                    const int want = r == f ? 0 : 1;
                    EXPECT_EQ(psx_game_text_native_ok(a), want) << std::hex << "entry 0x" << a;
                    EXPECT_EQ(psx_game_text_native_ok_full(a), want) << std::hex << "entry 0x" << a;
                }
            for (uint32_t a : by_range.at(f)) {
                cpu.pc = 0x7777u;
                g_rec.clear();
                EXPECT_EQ(psx_dispatch_game_compiled(&cpu, a), 0) << std::hex << "entry 0x" << a;
                EXPECT_EQ(cpu.pc, 0x7777u) << "a refused entry leaves the CPU alone";
                EXPECT_TRUE(g_rec.slices.empty() && g_rec.checks.empty());
            }
            // Writing the same value again is a write, but no change.
            psx_write_byte(at, former);
            for (uint32_t a : by_range.at(f)) {
                EXPECT_EQ(psx_game_text_native_ok(a), 1) << std::hex << "entry 0x" << a;
                EXPECT_EQ(psx_game_text_native_ok_full(a), 1) << std::hex << "entry 0x" << a;
            }
        }
    }
}

TEST_F(XlatTextCheck, OtherSegmentsAndGapsFindNoEntry)
{
    const uint32_t first = 0x80010000u, last = 0x80011030u;
    EXPECT_NE(psx_game_find_entry(first), nullptr);
    EXPECT_NE(psx_game_find_entry(last), nullptr);
    for (uint32_t a : {first - 4, last + 4, first + 1, first + 2, first + 3, 0x80010104u + 4, first & 0x1FFFFFFFu,
                       (first & 0x1FFFFFFFu) | 0xA0000000u, 0x80010000u + 0xDC000u}) {
        EXPECT_EQ(psx_game_find_entry(a), nullptr) << std::hex << a;
        EXPECT_EQ(psx_game_text_native_ok(a), 0) << std::hex << a;
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, a), 0) << std::hex << a;
    }
    // KUSEG and KSEG1 forms are game text without an entry.
    EXPECT_EQ(psx_game_address_in_text(first & 0x1FFFFFFFu), 1);
    EXPECT_EQ(psx_game_address_in_text((first & 0x1FFFFFFFu) | 0xA0000000u), 1);
}

// A page marked foreign at start-up keeps its functions interpreted even
// though the bytes never change.
TEST_F(XlatTextCheck, ForeignPagesNeverRunNatively)
{
    std::vector<uint32_t> crc(PSX_GAME_TEXT_PAGES, 0);
    uint32_t first = 0;
    const uint8_t* ram = memory_get_ram_ptr();
    ASSERT_GE(dirty_ram_text_note_source_image(ram + 0x10000u, 0x10000u, 0x2000u, crc.data(), PSX_GAME_TEXT_PAGES,
                                               PSX_GAME_TEXT_PHYS_LO, PSX_GAME_TEXT_LEN, &first),
              1u);
    EXPECT_EQ(psx_game_text_native_ok(0x80010000u), 0);
    EXPECT_EQ(psx_game_text_native_ok(0x80011030u), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010100u), 0);
}

// The refused function runs in the interpreter instead, to the same result:
// strlen with its loop's NOP replaced by another NOP.
TEST_F(XlatTextCheck, ChangedFunctionRunsInTheInterpreter)
{
    g_psx_precise_slice = 0;
    psx_write_byte(0x80010108u, 0x40);  // nop -> sll zero,zero,1
    put_bytes(kBuf, {'h', 'e', 'l', 'l', 'o', 0});
    cpu.gpr[4] = kBuf;
    cpu.gpr[31] = kReturnSite;
    const uint64_t insns = g_dirty_ram_insns_run, native = psx_native_instruction_count();
    cpu.pc = 0x80010100u;
    for (int n = 0; cpu.pc != kReturnSite; ++n) {
        ASSERT_LT(n, 100);
        ASSERT_NE(dirty_ram_dispatch(&cpu, cpu.pc, kReturnSite), 0) << std::hex << cpu.pc;
    }
    EXPECT_EQ(cpu.gpr[2], 5u);
    EXPECT_EQ(psx_native_instruction_count(), native) << "no translated block ran";
    EXPECT_GE(g_dirty_ram_insns_run - insns, 1u + 4u * 6u + 3u);
}

// Game text reached through another segment than the one it was
// translated for is noted with its home entry; text in its own segment
// without a row has no home and is not noted.
TEST_F(XlatTextCheck, TextThroughAnotherSegmentIsASegmentMiss)
{
    g_psx_precise_slice = 0;
    put_bytes(kBuf, {'h', 'i', 0});
    const struct {
        uint32_t addr, home;  // home 0: nothing noted
    } cases[] = {{0x00010100u, 0x80010100u}, {0xA0010100u, 0x80010100u}, {0x80010108u, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr);
        cpu.gpr[4] = kBuf;
        cpu.gpr[29] = kStack;
        cpu.gpr[31] = kReturnSite;
        const uint64_t before = psx_segment_miss_total();
        ASSERT_NE(dirty_ram_dispatch(&cpu, c.addr, kReturnSite), 0);
        if (!c.home) {
            EXPECT_EQ(psx_segment_miss_total(), before);
            continue;
        }
        ASSERT_GT(psx_segment_miss_total(), before);
        const PsxSegmentMissEntry e = psx_segment_miss_get(before);
        EXPECT_EQ(e.addr, c.addr);
        EXPECT_EQ(e.home, c.home);
        EXPECT_EQ(e.ra, kReturnSite);
        EXPECT_EQ(e.sp, kStack);
        EXPECT_EQ(e.kind, 0u);
    }
}

}  // namespace
