// The interpreter report: places, the hottest list, the preload record and
// the all-or-nothing output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/interp_report.h"

namespace {

// The result points into the table and does not copy it, so the table must outlive the input and
// must not be resized while it is in use.
PsxInterpReportInput input(std::vector<DirtyRamPcEntry>& table)
{
    // Zeroing leaves the preload record unstarted and the miss counts at 0, which is the state
    // before game entry.
    PsxInterpReportInput in{};
    in.kernel_end = 0x10000;
    in.text_lo = 0x10000;
    in.text_hi = 0x100000;
    in.blocks_run = 10;
    in.insns_run = 100;
    in.aborts = 1;
    in.guard_yields = 2;
    in.native_handoffs = 3;
    in.table = table.data();
    in.table_size = (uint32_t)table.size();
    return in;
}

std::string report(const PsxInterpReportInput& in)
{
    std::vector<char> buf(65536);
    const int n = psx_interp_report_json(buf.data(), (int)buf.size(), &in);
    // An ASSERT can't be used in a function that returns a value, so a failed report is noted here
    // and comes back as an empty string.
    EXPECT_GT(n, 0);
    return std::string(buf.data(), n > 0 ? (size_t)n : 0);
}

TEST(InterpReport, Places)
{
    // The segment bits don't count: 0x80000100 is 0x100 in RAM and below the kernel's end, and
    // 0xA0010000 is 0x10000, the first address of the text. 0x000FFFFC is the last word before
    // text_hi, which is itself outside.
    EXPECT_EQ(psx_interp_where(0x80000100u, 0x10000, 0x10000, 0x100000), WHERE_KERNEL);
    EXPECT_EQ(psx_interp_where(0x80200000u, 0x10000, 0x10000, 0x100000), WHERE_OVERLAY);
    EXPECT_EQ(psx_interp_where(0xA0010000u, 0x10000, 0x10000, 0x100000), WHERE_TEXT);
    EXPECT_EQ(psx_interp_where(0x000FFFFCu, 0x10000, 0x10000, 0x100000), WHERE_TEXT);
    EXPECT_STREQ(psx_interp_miss_reason_name(9), "mod_entry_hook");
    EXPECT_STREQ(psx_interp_miss_reason_name(10), "unknown");
}

TEST(InterpReport, HottestAreTheLowestPcsOfEqualHits)
{
    // Only 40 of the 64 entries are filled. The empty ones must not count as addresses.
    std::vector<DirtyRamPcEntry> table(64);
    // The pcs run downwards, from 0x8001009C at index 0 to 0x80010000 at index 39. All have 5
    // hits, so the ascending order checked below can come only from the tie rule and not from the
    // table.
    for (int i = 0; i < 40; ++i)
        table[i] = DirtyRamPcEntry{0x80010000u + 4u * (39 - i), 5, 7, 1, 0, 0, 0};
    const std::string s = report(input(table));
    // Each search starts where the last one matched, so an entry that is out of order isn't found.
    size_t at = 0;
    for (int i = 0; i < 32; ++i) {
        char pc[32];
        std::snprintf(pc, sizeof pc, "{\"pc\": \"0x%08X\", \"place\": \"text\"", 0x80010000u + 4u * i);
        const size_t found = s.find(pc, at);
        ASSERT_NE(found, std::string::npos) << pc << " in order in\n" << s;
        at = found;
    }
    EXPECT_EQ(s.find("0x8001009C"), std::string::npos) << "the 33rd is left out";
    // The totals cover all 40 addresses and not just the 32 listed: 40 * 5 hits are 200, and 40 *
    // 1 entries are 40.
    EXPECT_NE(s.find("\"per_address\": {\"table_size\": 64, \"addresses\": 40, \"by_place\": {\"kernel\": "
                     "{\"addresses\": 0, \"hits\": 0, \"entries\": 0}, \"text\": {\"addresses\": 40, \"hits\": 200, "
                     "\"entries\": 40}"),
              std::string::npos)
        << s;
}

TEST(InterpReport, BeforeAndAfterGameEntry)
{
    std::vector<DirtyRamPcEntry> table(8);
    PsxInterpReportInput in = input(table);
    // Until the game starts, everything counted belongs to the preload, so the part after entry is
    // all zeros.
    std::string s = report(in);
    EXPECT_NE(s.find("\"interpreter_after_game_entry\": {\"blocks_run\": 0, \"insns_run\": 0, \"aborts\": 0, "
                     "\"guard_yields\": 0, \"native_handoffs\": 0}"),
              std::string::npos);
    EXPECT_NE(s.find("}, \"interpreter\": {\"blocks_run\": 10, \"insns_run\": 100,"), std::string::npos)
        << "the preload repeats the totals before entry";
    EXPECT_NE(s.find("\"hottest\": []},\n"), std::string::npos) << "an empty list has no line break: " << s;

    // 0x80 lies in the kernel with 9 hits, and 0x00300000 is past text_hi and so an overlay with
    // 2.
    table[0] = DirtyRamPcEntry{0x00000080u, 9, 30, 4, 0x1234, 1, 0x80001000u};
    table[1] = DirtyRamPcEntry{0x00300000u, 2, 3, 2, 0, 0, 0};
    // These are the totals at game entry, in the order blocks, instructions, aborts, yields,
    // handoffs. The report subtracts them from the input's totals: 10 - 4 = 6 blocks, 100 - 40 =
    // 60 instructions, 1 - 0, 2 - 1 and 3 - 1.
    const uint64_t counters[5] = {4, 40, 0, 1, 1};
    uint64_t miss[2][PSX_INTERP_MISS_REASONS] = {};
    miss[1][3] = 6;
    // The counters must be taken before the record is closed, because closing freezes them.
    // Closing also sums the table by place and then clears it.
    psx_interp_preload_counters(&in.preload, counters, miss);
    psx_interp_preload_close(table.data(), 8, 0x10000, 0x10000, 0x100000, 77, &in.preload);
    EXPECT_EQ(table[0].hits, 0u) << "the live table restarts at game entry";
    EXPECT_EQ(table[0].occ_crc, 0u);
    EXPECT_EQ(in.preload.addresses[WHERE_KERNEL], 1u);
    EXPECT_EQ(in.preload.hits[WHERE_OVERLAY], 2u);
    const uint64_t later[5] = {99, 99, 99, 99, 99};
    psx_interp_preload_counters(&in.preload, later, nullptr);
    EXPECT_EQ(in.preload.interpreter[0], 4u) << "frozen once the game started";
    // Ten misses now, less the 6 at game entry, leave the 4 that the kernel's outside_window
    // shows.
    in.miss[1][3] = 10;
    s = report(in);
    EXPECT_NE(s.find("\"preload\": {\"game_started\": 1, \"frame\": 77, \"addresses\": 2,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"interpreter_after_game_entry\": {\"blocks_run\": 6, \"insns_run\": 60, \"aborts\": 1, "
                     "\"guard_yields\": 1, \"native_handoffs\": 2}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"loader_miss_after_game_entry\": {\"above_kernel\": {"), std::string::npos);
    EXPECT_NE(s.find("\"kernel\": {\"miss_cached\": 0, \"no_unit\": 0, \"stale_bytes\": 0, \"outside_window\": 4,"),
              std::string::npos)
        << s;
    // A total below its preload value gives 0 and does not wrap.
    EXPECT_EQ(psx_interp_after_entry(5, 9, 1), 0u);
}

TEST(InterpReport, AllOrNothing)
{
    std::vector<DirtyRamPcEntry> table(4);
    table[0] = DirtyRamPcEntry{0x80010000u, 1, 1, 1, 0, 0, 0};
    const PsxInterpReportInput in = input(table);
    const std::string whole = report(in);
    // The report's length leaves out the terminator, so this buffer is exactly large enough.
    std::vector<char> buf(whole.size() + 1);
    EXPECT_EQ(psx_interp_report_json(buf.data(), (int)buf.size(), &in), (int)whole.size());
    EXPECT_EQ(std::string(buf.data()), whole);
    // One byte less, filled with a visible character, shows that a refused report still leaves an
    // empty string behind.
    buf.assign(whole.size(), 'x');
    EXPECT_EQ(psx_interp_report_json(buf.data(), (int)buf.size(), &in), -1);
    EXPECT_EQ(buf[0], '\0') << "never a truncated object";
    EXPECT_EQ(psx_interp_report_json(nullptr, 100, &in), -1);
    EXPECT_EQ(psx_interp_report_json(buf.data(), 0, &in), -1);
    EXPECT_EQ(psx_interp_report_json(buf.data(), 100, nullptr), -1);
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(whole.rfind("{\n    \"text_guard\": {\"armed\": 0,", 0), 0u);
    EXPECT_EQ(whole.substr(whole.size() - 5), "}\n  }");
}

}  // namespace
