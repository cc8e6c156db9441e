// Dispatch diagnostics: the armed set and its environment list, the rings
// fed by each dispatch, the game-started marker and segment misses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../../machine/core/machine_fixture.h"
#include "dispatch/psx_fntrace.h"
#include "psx_translated.h"

namespace {

// The rings read kernel words from RAM, so a machine is booted.
class Fntrace : public Machine {};

TEST_F(Fntrace, ArmedSet)
{
    fntrace_arm_clear();
    fntrace_arm(0x80010000u);
    fntrace_arm(0x80010000u);
    EXPECT_EQ(fntrace_arm_count(), 1u) << "the same target twice keeps one entry";
    for (uint32_t i = 1; i < 40; ++i)
        fntrace_arm(0x80020000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32u) << "a 33rd target is ignored";
    EXPECT_EQ(fntrace_arm_get(31), 0x80020000u + 4 * 31);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(Fntrace, ArmFromEnvironment)
{
    struct Case {
        const char* text;
        uint32_t count;
        uint32_t first;
        bool all;
    } cases[] = {
        {"0x80010000; all", 1, 0x80010000u, true},
        {"ALL,0x10", 1, 0x10u, true},
        {"main 0x80020000", 1, 0x80020000u, false},
        {"alloc,16", 1, 16u, false},  // "all" must end the token
        {"0x80010000,010,0", 0, 0, false},
        {"", 0, 0, false},
    };
    for (const Case& c : cases) {
        fntrace_arm_clear();
        setenv("TARNWHEEL_TEST_ARM", c.text, 1);
        fntrace_arm_from_env("TARNWHEEL_TEST_ARM");
        EXPECT_EQ(fntrace_arm_count(), c.count) << c.text;
        EXPECT_EQ(fntrace_arm_get(0), c.first) << c.text;
        // Record-all shows as a record for a target nobody armed.
        const uint64_t seq = g_fntrace_seq;
        g_insn_log_frozen = 0;
        fntrace_record(&cpu, 0x80077770u);
        EXPECT_EQ(g_fntrace_seq - seq, c.all ? 1u : 0u) << c.text;
    }
    fntrace_arm_from_env("TARNWHEEL_TEST_UNSET_NAME");
    fntrace_arm_clear();
    unsetenv("TARNWHEEL_TEST_ARM");
}

TEST_F(Fntrace, EntryRingStopsAfterDispatchBelow0x40)
{
    fntrace_arm_clear();
    g_insn_log_frozen = 0;
    fntrace_arm(0x80000010u);
    fntrace_arm(0x80010000u);
    cpu.gpr[4] = 11;
    cpu.gpr[19] = 33;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80010200u;
    fntrace_clear();
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80010004u);  // not armed
    ASSERT_EQ(g_fntrace_seq, 1u);
    const FntraceEntry& e = g_fntrace_ring[0];
    EXPECT_EQ(e.target, 0x80010000u);
    EXPECT_EQ(e.a0, 11u);
    EXPECT_EQ(e.s3, 33u);
    EXPECT_EQ(e.ra, 0x80010200u);
    EXPECT_EQ(e.sp, 0x801FFF00u);
    fntrace_record(&cpu, 0x80000010u);
    EXPECT_EQ(g_fntrace_seq, 2u) << "the freezing dispatch itself is recorded";
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(g_fntrace_seq, 2u);
    g_insn_log_frozen = 0;
    fntrace_arm_clear();
}

TEST_F(Fntrace, StackDomainRecordsOnlyUpperHalfChanges)
{
    psx_write_word(0x108u, 0x80000200u);
    psx_write_word(0x200u, 0x80000400u);
    CPUState& c = cpu;
    c.gpr[29] = 0;
    fntrace_record(&c, 0x80010000u);  // settle the previous sp at 0
    const uint64_t s0 = g_spdom_seq;
    c.gpr[29] = 0x801FFF00u;
    fntrace_record(&c, 0x80010000u);
    EXPECT_EQ(g_spdom_seq, s0) << "the first change from 0 writes nothing";
    c.gpr[29] = 0x801FFE00u;
    fntrace_record(&c, 0x80010010u);
    EXPECT_EQ(g_spdom_seq, s0) << "low 16 bits only";
    c.gpr[29] = 0x1F8003F0u;
    c.gpr[31] = 0x80010300u;
    const PSXMemoryWidthStats bus = g_psx_memory_width_stats;
    fntrace_record(&c, 0x80010020u);
    ASSERT_EQ(g_spdom_seq, s0 + 1);
    EXPECT_EQ(std::memcmp(&bus.helper_access, &g_psx_memory_width_stats.helper_access, sizeof bus.helper_access), 0)
        << "the kernel words read are no guest bus accesses";
    const SpDomainEntry& e = g_spdom_ring[s0 % PSX_SPDOM_RING_SIZE];
    EXPECT_EQ(e.seq, s0);
    EXPECT_EQ(e.prev_sp, 0x801FFF00u) << "the sp of the last domain change";
    EXPECT_EQ(e.new_sp, 0x1F8003F0u);
    EXPECT_EQ(e.target, 0x80010020u);
    EXPECT_EQ(e.ra, 0x80010300u);
    EXPECT_EQ(e.tcb, 0x80000400u);
    const DispTailEntry& t = g_disp_tail[(g_disp_tail_seq - 1) % PSX_DISP_TAIL_SIZE];
    EXPECT_EQ(t.target, 0x80010020u);
    EXPECT_EQ(t.sp, 0x1F8003F0u);

    psx_write_word(0x108u, 0x1F801070u);  // a PCB pointer into I/O space
    c.gpr[29] = 0x801FFF00u;
    fntrace_record(&c, 0x80010030u);
    ASSERT_EQ(g_spdom_seq, s0 + 2);
    EXPECT_EQ(g_spdom_ring[(s0 + 1) % PSX_SPDOM_RING_SIZE].tcb, 0u) << "not followed";
}

int s_entry_calls, s_load_calls;

TEST_F(Fntrace, GameStartedMarkerActsOnce)
{
    s_entry_calls = s_load_calls = 0;
    g_fntrace_game_entry_hook = [] { ++s_entry_calls; };
    g_fntrace_game_load_hook = [] { ++s_load_calls; };
    fntrace_set_game_range(0, 0);
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 0) << "no entry known: nothing marks";

    fntrace_set_game_range(0x80010000u, 0x80020000u);
    EXPECT_EQ(fntrace_is_pending_game_entry(0x00010000u), 1);
    fntrace_record(&cpu, 0x80010004u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    for (int i = 0; i < 3; ++i) {
        fntrace_record(&cpu, 0xA0010000u);  // any segment of the entry
        fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
    }
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(fntrace_is_pending_game_entry(0x80010000u), 0);
    EXPECT_EQ(s_entry_calls, 1);
    EXPECT_EQ(s_load_calls, 1);

    fntrace_restore_game_started(1);
    EXPECT_EQ(s_load_calls, 1) << "already set: no second load hook";
    fntrace_restore_game_started(0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(s_load_calls, 2);
    EXPECT_EQ(s_entry_calls, 1) << "a load repeats none of the other actions";

    g_fntrace_game_entry_hook = nullptr;
    g_fntrace_game_load_hook = nullptr;
    fntrace_set_game_range(0, 0);
}

int is_kseg0_entry(uint32_t a) { return a == 0x80012340u || a == 0x80015550u; }

TEST(SegmentMiss, NoteRecordAndSummary)
{
    psx_segment_miss_reset();
    EXPECT_EQ(psx_segment_miss_note(0x80012340u, is_kseg0_entry, 1, 2, 3), 0u) << "an entry itself";
    EXPECT_EQ(psx_segment_miss_note(0x00012344u, is_kseg0_entry, 1, 2, 3), 0u) << "no alias is an entry";
    EXPECT_EQ(psx_segment_miss_note(0x80012340u, nullptr, 1, 2, 3), 0u);
    EXPECT_EQ(psx_segment_miss_total(), 0u);
    EXPECT_EQ(psx_segment_miss_note(0xA0012340u, is_kseg0_entry, 7, 8, 9), 0x80012340u);
    ASSERT_EQ(psx_segment_miss_total(), 1u);
    const PsxSegmentMissEntry e = psx_segment_miss_get(0);
    EXPECT_EQ(e.addr, 0xA0012340u);
    EXPECT_EQ(e.home, 0x80012340u);
    EXPECT_EQ(e.ra, 7u);
    EXPECT_EQ(e.kind, 0u);
    EXPECT_STREQ(psx_segment_miss_kind_name(0), "game");
    EXPECT_STREQ(psx_segment_miss_kind_name(1), "bios");

    psx_segment_miss_record_kind(0, 0, 0, 0, 0, 1);
    EXPECT_EQ(psx_segment_miss_total(), 2u);
    EXPECT_EQ(psx_segment_miss_unique(), 1u) << "target 0 is kept in the ring only";

    // Counts A: 3, B: 3, C: 5 with A < B; A and B share a probe start.
    psx_segment_miss_reset();
    const uint32_t A = 0x00001000u, B = 0x00002000u, C = 0x00000800u;
    for (int i = 0; i < 3; ++i) {
        psx_segment_miss_record_kind(B, 0xB, 0, 0, 0, 1);
        psx_segment_miss_record_kind(A, 0xA, 0, 0, 0, 0);
    }
    for (int i = 0; i < 5; ++i)
        psx_segment_miss_record_kind(C, 0xC, 0, 0, 0, 1);
    uint32_t addrs[4] = {}, homes[4] = {}, kinds[4] = {};
    uint64_t counts[4] = {};
    ASSERT_EQ(psx_segment_miss_summary(addrs, homes, counts, kinds, 4), 3u);
    EXPECT_EQ(addrs[0], C);
    EXPECT_EQ(addrs[1], A);
    EXPECT_EQ(addrs[2], B);
    EXPECT_EQ(counts[0], 5u);
    EXPECT_EQ(counts[2], 3u);
    EXPECT_EQ(homes[2], 0xBu);
    EXPECT_EQ(kinds[1], 0u);
    EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, nullptr, nullptr, 2), 2u);
    psx_segment_miss_reset();
    EXPECT_EQ(psx_segment_miss_unique(), 0u);
}

}  // namespace
