// Instruction cache: fill costs, the tag words, isolated stores, the
// PSX_ICACHE switch and the shadow copy used by the interpreter's replay.
#include <array>
#include <cstdlib>
#include <vector>

#include "dynamic/ls_shadow.h"
#include "machine/psx_icache.h"
#include "machine/psx_shadow_view.h"
#include "psx_memory.h"
#include "timing_fixture.h"

namespace {

using Line = std::array<uint32_t, 4>;

Line line_of(uint32_t addr)
{
    const uint32_t* p = &g_psx_icache_tv[(addr & 0xFF0u) >> 2];
    return {p[0], p[1], p[2], p[3]};
}

std::vector<uint32_t> all_tags() { return {g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_WORDS}; }

class ICache : public Timing {
protected:
    uint64_t fetch(uint32_t addr)
    {
        return cost([&] { psx_icache_fetch(&cpu, addr); });
    }
    void TearDown() override
    {
        psx_icache_shadow_abort();
        g_ls_replay_active = 0;
        Timing::TearDown();
    }
};

struct FetchSeq {
    const char* what;
    std::vector<std::pair<uint32_t, uint64_t>> fetches;  // address, cost
};

TEST_F(ICache, FetchCosts)
{
    const FetchSeq cases[] = {
        {"same word twice", {{0x80010000u, 7}, {0x80010000u, 0}}},
        {"fill covers the rest of the line",
         {{0x80010000u, 7}, {0x80010004u, 0}, {0x80010008u, 0}, {0x8001000Cu, 0}, {0x80010010u, 7}}},
        {"miss at each word", {{0x80020004u, 6}, {0x80020018u, 5}, {0x8002002Cu, 4}}},
        {"late miss leaves the head invalid", {{0x8001000Cu, 4}, {0x80010000u, 7}, {0x8001000Cu, 0}}},
        {"head refetch after a late miss", {{0x80010008u, 5}, {0x80010004u, 6}, {0x80010008u, 0}}},
        {"4 KiB apart share a line", {{0x80010000u, 7}, {0x80011000u, 7}, {0x80010000u, 7}}},
        {"segments are different tags", {{0x00010000u, 7}, {0x80010000u, 7}, {0x00010000u, 7}}},
        {"last line", {{0x80010FF0u, 7}, {0x80010FFCu, 0}}},
        {"ROM always 4", {{0xBFC00000u, 4}, {0xBFC00000u, 4}, {0xBFC00004u, 4}, {0xBFC00000u, 4}}},
        {"uncached RAM always 4", {{0xA0010000u, 4}, {0xA0010000u, 4}}},
        {"uncached fetch keeps the cached line", {{0x80010000u, 7}, {0xA0010000u, 4}, {0x80010000u, 0}}},
        {"KSEG2", {{0xFFFE0130u, 4}, {0xFFFE0130u, 4}}},
    };
    for (const FetchSeq& c : cases) {
        psx_icache_reset();
        for (const auto& [addr, want] : c.fetches)
            EXPECT_EQ(fetch(addr), want) << c.what << ": " << std::hex << addr;
    }
}

struct TagCase {
    uint32_t addr;
    Line line;
};

TEST_F(ICache, TagWordsAfterAMiss)
{
    const TagCase cases[] = {
        {0x80010000u, {0x80010000u, 0x80010004u, 0x80010008u, 0x8001000Cu}},
        {0x80010004u, {0x80010002u, 0x80010004u, 0x80010008u, 0x8001000Cu}},
        {0x80010008u, {0x80010002u, 0x80010006u, 0x80010008u, 0x8001000Cu}},
        {0x8001000Cu, {0x80010002u, 0x80010006u, 0x8001000Au, 0x8001000Cu}},
        {0x00123450u, {0x00123450u, 0x00123454u, 0x00123458u, 0x0012345Cu}},
    };
    for (const TagCase& c : cases) {
        psx_icache_reset();
        psx_icache_fetch(&cpu, c.addr);
        EXPECT_EQ(line_of(c.addr), c.line) << std::hex << c.addr;
    }
}

TEST_F(ICache, ResetInvalidatesEveryWord)
{
    for (uint32_t a = 0x80010000u; a < 0x80011000u; a += 16)
        psx_icache_fetch(&cpu, a);
    psx_icache_reset();
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i)
        ASSERT_EQ(g_psx_icache_tv[i], 1u) << i;
    EXPECT_EQ(fetch(0x80010000u), 7u);
}

TEST_F(ICache, UncachedFetchFillsNothing)
{
    const auto before = all_tags();
    psx_icache_fetch(&cpu, 0xBFC00000u);
    psx_icache_fetch(&cpu, 0xA0010000u);
    EXPECT_EQ(all_tags(), before);
}

TEST_F(ICache, UncachedBoundary)
{
    const std::pair<uint32_t, int> cases[] = {
        {0x00000000u, 0}, {0x80000000u, 0}, {0x9FFFFFFFu, 0}, {0xA0000000u, 1}, {0xBFC00000u, 1}, {0xFFFE0130u, 1},
    };
    for (const auto& [pc, want] : cases)
        EXPECT_EQ(psx_fetch_uncached(pc), want) << std::hex << pc;
}

TEST_F(ICache, MissDropsTheLoadCreditHitKeepsIt)
{
    psx_icache_fetch(&cpu, 0x80010000u);
    cpu.read_absorb_which = 5;
    cpu.read_absorb[5] = 3;
    psx_icache_fetch(&cpu, 0x80010004u);  // hit
    EXPECT_EQ(cpu.read_absorb_which, 5);
    EXPECT_EQ(cpu.read_absorb[5], 3);
    psx_icache_fetch(&cpu, 0x80010010u);  // miss
    EXPECT_EQ(cpu.read_absorb_which, 0);
    EXPECT_EQ(cpu.read_absorb[5], 0);
    cpu.read_absorb_which = 6;
    cpu.read_absorb[6] = 2;
    psx_icache_fetch(&cpu, 0xBFC00000u);  // uncached counts as a miss
    EXPECT_EQ(cpu.read_absorb_which, 0);
    EXPECT_EQ(cpu.read_absorb[6], 0);
}

TEST_F(ICache, FillIsChargedThroughTheCycleScale)
{
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(fetch(0x80010000u), 3u);  // 3.5
    EXPECT_EQ(fetch(0x80010010u), 4u);  // 3.5 + the carried half
    EXPECT_EQ(fetch(0xBFC00000u), 2u);
}

TEST_F(ICache, OffCostsNothingAndFillsNothing)
{
    g_psx_icache_active = 0;
    const auto before = all_tags();
    EXPECT_EQ(fetch(0x80010000u), 0u);
    EXPECT_EQ(fetch(0xBFC00000u), 0u);
    psx_icache_isc_store(0x804u, 0x80010000u, 0xFu);
    EXPECT_EQ(all_tags(), before);
}

struct IscCase {
    const char* what;
    uint32_t biu;
    uint32_t addr;
    uint32_t value;
    Line line;
};

TEST_F(ICache, IsolatedStore)
{
    // The line 0x80010000 is cached before each store.
    const Line cached = {0x80010000u, 0x80010004u, 0x80010008u, 0x8001000Cu};
    const IscCase cases[] = {
        {"tag test, all valid", 0x804u, 0x80010000u, 0xFu, cached},
        {"tag test, words 0 and 2", 0x804u, 0x80010000u, 0x5u, {0x80010000u, 0x80010006u, 0x80010008u, 0x8001000Eu}},
        {"tag test, only bits 0-3 count", 0x804u, 0x80010000u, 0xFFFFFFF2u,
         {0x80010002u, 0x80010004u, 0x8001000Au, 0x8001000Eu}},
        {"tag test, another tag", 0x80Cu, 0x80031008u, 0x8u, {0x80031002u, 0x80031006u, 0x8003100Au, 0x8003100Cu}},
        {"tag test, byte lane 1 shifts the bits out", 0x804u, 0x80010001u, 0xFu,
         {0x80010002u, 0x80010006u, 0x8001000Au, 0x8001000Eu}},
        {"invalidate", 0x801u, 0x80010004u, 0xFu, {0x80010002u, 0x80010006u, 0x8001000Au, 0x8001000Eu}},
        {"invalidate, bit 1", 0x802u, 0x80010000u, 0x0u, {0x80010002u, 0x80010006u, 0x8001000Au, 0x8001000Eu}},
        {"cache not enabled", 0x004u, 0x80010000u, 0x0u, cached},
        {"no mode bit", 0x800u, 0x80010000u, 0x0u, cached},
        {"no mode bit, other bits", 0xFF8u & ~0x7u, 0x80010000u, 0x0u, cached},
    };
    for (const IscCase& c : cases) {
        psx_icache_reset();
        psx_icache_fetch(&cpu, 0x80010000u);
        psx_icache_isc_store(c.biu, c.addr, c.value);
        EXPECT_EQ(line_of(c.addr), c.line) << c.what;
    }
}

TEST_F(ICache, TagTestStoreMakesWordsHitAndInvalidationMakesThemMiss)
{
    psx_icache_isc_store(0x804u, 0x80020000u, 0x9u);
    EXPECT_EQ(fetch(0x80020000u), 0u);
    EXPECT_EQ(fetch(0x8002000Cu), 0u);
    EXPECT_EQ(fetch(0x80020004u), 6u);
    psx_icache_isc_store(0x801u, 0x80020000u, 0u);
    EXPECT_EQ(fetch(0x8002000Cu), 4u);
}

TEST_F(ICache, IsolatedStoresThroughTheBus)
{
    psx_mod_set_main_ram_8mb(0);
    std::vector<uint8_t> rom(PSX_BIOS_SIZE, 0);
    char err[256] = {};
    ASSERT_EQ(memory_init_image(rom.data(), rom.size(), err, sizeof err), 1) << err;
    psx_cpu_state_reset(&cpu);
    psx_icache_fetch(&cpu, 0x80030010u);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    cpu.cop0[PSX_COP0_SR] |= 0x10000u;  // isolate cache

    memory_set_cache_ctrl(0x804u);
    cpu.write_word(0x80030000u, 0xFu);
    memory_set_cache_ctrl(0x801u);
    cpu.write_word(0x80030010u, 0u);
    memory_set_cache_ctrl(0u);
    cpu.cop0[PSX_COP0_SR] &= ~0x10000u;
    memory_set_sr_ptr(nullptr);
    psx_ram_reset_size_request();

    EXPECT_EQ(fetch(0x80030000u), 0u);
    EXPECT_EQ(fetch(0x8003000Cu), 0u);
    EXPECT_EQ(fetch(0x80030010u), 7u);
}

// Inside a shadow replay that is not the cache's own, fetches and stores
// must leave the live tags alone.
TEST_F(ICache, ForeignShadowReplayFreezesTheCache)
{
    psx_icache_fetch(&cpu, 0x80010000u);
    const auto before = all_tags();
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
    psx_icache_fetch(&cpu, 0x80020000u);
    psx_icache_isc_store(0x801u, 0x80010000u, 0u);
    EXPECT_EQ(psx_cycle_replay_end(), 5000u);
    g_ls_replay_active = 0;
    EXPECT_EQ(all_tags(), before);
}

TEST_F(ICache, ReplayRunsOnTheRecordedTags)
{
    psx_icache_fetch(&cpu, 0x80010000u);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    const auto recorded = all_tags();
    // The recorded run itself moves the live cache on.
    psx_icache_fetch(&cpu, 0x80011000u);
    psx_icache_fetch(&cpu, 0x80020000u);
    const auto live = all_tags();

    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(all_tags(), recorded);
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    psx_icache_fetch(&cpu, 0x80010000u);  // hit in the recorded state
    psx_icache_fetch(&cpu, 0x80011000u);  // miss, as in the recorded run
    EXPECT_EQ(psx_cycle_replay_end(), 1007u);
    g_ls_replay_active = 0;

    psx_icache_shadow_replay_end();
    EXPECT_EQ(all_tags(), live);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1) << "end returns to idle";
}

// Each step: the call and what it must return (-1: no result).
enum Op { kRecord, kReplay, kEnd, kAbort };
struct ShadowCase {
    const char* what;
    std::vector<std::pair<Op, int>> steps;
};

int run(Op op)
{
    switch (op) {
    case kRecord:
        return psx_icache_shadow_record_begin();
    case kReplay:
        return psx_icache_shadow_replay_begin();
    case kEnd:
        psx_icache_shadow_replay_end();
        return -1;
    case kAbort:
        psx_icache_shadow_abort();
        return -1;
    }
    return -1;
}

TEST_F(ICache, ShadowStateRules)
{
    const ShadowCase cases[] = {
        {"record twice", {{kRecord, 1}, {kRecord, 0}}},
        {"replay needs a recording", {{kReplay, 0}, {kEnd, -1}, {kRecord, 1}, {kReplay, 1}, {kReplay, 0}}},
        {"record while replaying", {{kRecord, 1}, {kReplay, 1}, {kRecord, 0}}},
        {"end without replay keeps the recording", {{kRecord, 1}, {kEnd, -1}, {kRecord, 0}, {kReplay, 1}}},
        {"end returns to idle", {{kRecord, 1}, {kReplay, 1}, {kEnd, -1}, {kReplay, 0}, {kRecord, 1}}},
        {"abort a recording", {{kRecord, 1}, {kAbort, -1}, {kReplay, 0}, {kRecord, 1}}},
        {"abort a replay", {{kRecord, 1}, {kReplay, 1}, {kAbort, -1}, {kRecord, 1}}},
        {"abort when idle", {{kAbort, -1}, {kRecord, 1}}},
    };
    for (const ShadowCase& c : cases) {
        psx_icache_shadow_abort();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const int got = run(c.steps[i].first);
            if (c.steps[i].second >= 0) {
                EXPECT_EQ(got, c.steps[i].second) << c.what << ", step " << i;
            }
        }
    }
}

TEST_F(ICache, AbortRestoresLiveTagsOnlyFromAReplay)
{
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_fetch(&cpu, 0x80010000u);
    const auto live = all_tags();
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_NE(all_tags(), live);
    psx_icache_shadow_abort();
    EXPECT_EQ(all_tags(), live);

    // Aborting a mere recording touches no tag.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_fetch(&cpu, 0x80020000u);
    const auto now = all_tags();
    psx_icache_shadow_abort();
    EXPECT_EQ(all_tags(), now);
}

// The switch is read once per process, so each value runs in a fresh one.
TEST(ICacheSwitch, PsxIcacheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, int> cases[] = {
        {nullptr, 1}, {"", 1}, {"1", 1}, {"off", 1}, {" 0", 1}, {"0", 0}, {"00", 0}, {"0x1", 0},
    };
    for (const auto& [value, on] : cases) {
        // Exit code: 100 when on, plus the cost of a cold fetch.
        EXPECT_EXIT(
            {
                if (value)
                    setenv("PSX_ICACHE", value, 1);
                else
                    unsetenv("PSX_ICACHE");
                psx_cycles_reset_for_boot();
                CPUState c;
                psx_cpu_state_reset(&c);
                psx_advance_cycles(1);
                const uint64_t before = psx_get_cycle_count();
                psx_icache_fetch(&c, 0x80010000u);
                std::_Exit(psx_icache_enabled() * 100 + (int)(psx_get_cycle_count() - before));
            },
            ::testing::ExitedWithCode(on ? 107 : 0), "")
            << (value ? value : "(unset)");
    }
}

}  // namespace
