#include "machine_fixture.h"

#include <cstdlib>

#include "machine/psx_clock.h"
#include "machine/psx_mem_timing.h"

namespace {

class MemTiming : public Machine {
protected:
    void SetUp() override
    {
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_POLL_PROOF");
        psx_mem_timing_reset_switches();
        Machine::SetUp();
        psx_cycles_reset_for_boot();
        psx_advance_cycles(1);
        cpu.read_fudge = 0;
    }
    void TearDown() override
    {
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_LOAD_DELAY");
        psx_mem_timing_reset_switches();
        Machine::TearDown();
    }
    // Cycles the memory read of one load costs (the instruction's own cycle
    // and the pending credit left aside).
    uint64_t readmem_cost(uint32_t phys, uint32_t size)
    {
        psx_cyc_batch_flush();
        const uint64_t t0 = psx_get_cycle_count();
        psx_cyc_readmem(&cpu, phys, size, 2, 9);
        psx_cyc_batch_flush();
        return psx_get_cycle_count() - t0;
    }
};

}  // namespace

TEST_F(MemTiming, WaitTable)
{
    struct Case {
        uint32_t phys, size, wait;
    };
    const Case cases[] = {
        {0x00001000u, 4, 3},  {0x00600000u, 1, 3},  {0x1FC00000u, 4, 0},  {0x1F000000u, 4, 0},
        {0x1F801C00u, 4, 36}, {0x1F801C00u, 2, 16}, {0x1F801800u, 1, 6},  {0x1F801800u, 4, 24},
        {0x1F801810u, 4, 1},  {0x1F801824u, 4, 1},  {0x1F801014u, 4, 1},  {0x1F801040u, 1, 1},
        {0x1F801074u, 2, 1},  {0x1F8010F0u, 4, 1},  {0x1F801120u, 2, 1},  {0x1F801060u, 4, 0},
        {0x1F802000u, 1, 0},  {0x1F803000u, 4, 0},  {0x1F800000u, 4, 0},  {0x1F801803u, 1, 6},
        {0x1F80180Fu, 1, 6},  {0x1F801802u, 2, 12}, {0x1F801810u, 1, 1},  {0x1F801820u, 1, 1},
        {0x1F80113Cu, 4, 1},  {0x1F801140u, 4, 0},  {0x1F8010FCu, 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_mmio_read_wait(c.phys, c.size), c.wait) << std::hex << c.phys << " size " << c.size;
}

TEST_F(MemTiming, ReadChargesAndCredit)
{
    EXPECT_EQ(readmem_cost(0x1000, 4), 5u);
    EXPECT_EQ(cpu.ld_absorb, 5u);
    EXPECT_EQ(cpu.ld_which_t, 9);
    cpu.read_fudge = 32;
    EXPECT_EQ(readmem_cost(0x1000, 4), 7u) << "no load before it: two more";
    EXPECT_EQ(cpu.ld_absorb, 5u);
    cpu.read_fudge = 0;
    EXPECT_EQ(readmem_cost(0x1F800010u, 4), 0u) << "scratchpad";
    EXPECT_EQ(cpu.ld_absorb, 0u);
    EXPECT_EQ(readmem_cost(0x1F801C00u, 4), 2u + 36u);
    EXPECT_EQ(readmem_cost(0x1F801C00u, 2), 2u + 16u);
    EXPECT_EQ(readmem_cost(0x1F801800u, 1), 2u + 6u);
}

TEST_F(MemTiming, MmioWaitSwitch)
{
    setenv("PSX_MMIO_WAIT", "0", 1);
    psx_mem_timing_reset_switches();
    EXPECT_EQ(readmem_cost(0x1F801C00u, 4), 2u);
    EXPECT_EQ(readmem_cost(0x1F801803u, 1), 2u) << "the drive's ports too";
    EXPECT_EQ(readmem_cost(0x1000, 4), 5u) << "RAM keeps its wait";
}

TEST_F(MemTiming, LoadDelaySwitchSparesLwc2)
{
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_mem_timing_reset_switches();
    psx_write_word(0x80002000u, 0xA5A5A5A5u);
    psx_cyc_batch_flush();
    uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x80002000u, 8, 0), 0xA5A5A5A5u);
    (void)psx_cyc_load_half_slow(&cpu, 0x80002000u, 8, 0);
    (void)psx_cyc_load_byte(&cpu, 0x80002000u, 8, 0);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_get_cycle_count() - t0, 0u);
    t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x80002000u), 0xA5A5A5A5u);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_get_cycle_count() - t0, 1u + 3u);
}

TEST_F(MemTiming, SecondLoadIntoTheSameRegisterDropsThePending)
{
    cpu.ld_which_t = 5;
    cpu.ld_absorb = 5;
    psx_cyc_load_timing(&cpu, 0x80000100u, 4, 5, 1u << 4);
    EXPECT_EQ(cpu.read_absorb[5], 0) << "the first load's credit never reached r5";
    EXPECT_EQ(cpu.ld_which_t, 5);
    EXPECT_EQ(cpu.ld_absorb, 5u);
}

TEST_F(MemTiming, FastRamAddress)
{
    uint32_t phys = 0;
    EXPECT_EQ(psx_cyc_main_ram_fast_addr(0x801FFFFFu, 1, &phys), 1);
    EXPECT_EQ(phys, 0x1FFFFFu);
    EXPECT_EQ(psx_cyc_main_ram_fast_addr(0x801FFFFFu, 2, &phys), 0);
    EXPECT_EQ(psx_cyc_main_ram_fast_addr(0xA0200004u, 4, &phys), 1);
    EXPECT_EQ(phys, 4u);
    EXPECT_EQ(psx_cyc_main_ram_fast_addr(0xC0000000u, 1, &phys), 0);
    EXPECT_EQ(psx_cyc_main_ram_fast_addr(0x1F800000u, 1, &phys), 0);
}

TEST_F(MemTiming, HelperWidthCounting)
{
    PSXMemoryWidthStats before, after;
    psx_memory_get_width_stats(&before);
    (void)psx_read_word(0x80000000u);
    (void)psx_read_half(0x1F800000u);
    psx_write_byte(0x1F801040u, 0);
    (void)psx_read_word(0xFFFE0130u);
    psx_memory_get_width_stats(&after);
    EXPECT_EQ(after.helper_access[0][0][2] - before.helper_access[0][0][2], 1u);
    EXPECT_EQ(after.helper_access[0][1][1] - before.helper_access[0][1][1], 1u);
    EXPECT_EQ(after.helper_access[1][2][0] - before.helper_access[1][2][0], 1u);
    EXPECT_EQ(after.helper_access[0][3][2] - before.helper_access[0][3][2], 1u);
    psx_memory_get_width_stats(nullptr);
}
