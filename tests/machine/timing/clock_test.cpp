#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_cycle_scale.h"
#include "psx_translated.h"

namespace {

std::vector<std::pair<uint64_t, uint32_t>> s_samples;
void record_sample(uint64_t cycle, uint32_t periods) { s_samples.emplace_back(cycle, periods); }

class Clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycles_reset_for_boot();
        psx_guest_cycle_scale_set(1);
        g_event_step_conservative = 0;
        psx_cycle_set_sample_hook(nullptr, 0);
        s_samples.clear();
        std::memset(&cpu, 0, sizeof cpu);
        cpu.ld_which_t = 32;
        cpu.read_fudge = 32;
    }
    void TearDown() override { psx_cycle_set_sample_hook(nullptr, 0); }
    CPUState cpu;
};

}  // namespace

TEST_F(Clock, ZeroChargeChangesNothing)
{
    const uint64_t services = psx_device_service_calls;
    psx_advance_cycles(0);
    psx_cyc_charge(0);
    psx_cpu_charge(0);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_device_service_calls, services);
}

// At full speed a CPU charge is an advance, whatever else is under way:
// the same charges, over a service deadline, leave the same counter,
// deadline, services and probe notes both ways.
TEST_F(Clock, CpuChargeAtFullSpeedIsAnAdvanceInEachState)
{
    struct State {
        const char* name;
        int in_service, conservative, probe;
    };
    const State states[] = {
        {"plain", 0, 0, 0},
        {"inside a device service", 1, 0, 0},
        {"conservative", 0, 1, 0},
        {"post-load probe", 0, 0, 1},
    };
    struct Seen {
        uint64_t count, next, services, notes;
        bool operator==(const Seen&) const = default;
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        auto go = [&](void (*charge)(uint32_t)) {
            psx_cycles_reset_for_boot();
            psx_advance_cycles(1);  // the first service sets the deadline
            const uint64_t s0 = psx_device_service_calls, n0 = g_plp_adv_calls;
            psx_in_device_service = st.in_service;
            g_event_step_conservative = st.conservative;
            g_plp_cycle_diag = st.probe;
            for (const uint32_t n : {0u, 40u, 0x3FD0u, 0u, 40u, 7u, 0x4000u})
                charge(n);
            const Seen o{psx_cycle_count, psx_next_service_cycle, psx_device_service_calls - s0,
                         g_plp_adv_calls - n0};
            psx_in_device_service = 0;
            g_event_step_conservative = 0;
            g_plp_cycle_diag = 0;
            return o;
        };
        const Seen charged = go(psx_cpu_charge), advanced = go(psx_advance_cycles);
        EXPECT_TRUE(charged == advanced) << charged.count << " " << charged.next << " " << charged.services << " "
                                         << charged.notes << " vs " << advanced.count << " " << advanced.next << " "
                                         << advanced.services << " " << advanced.notes;
        EXPECT_EQ(charged.count, 1u + 40 + 0x3FD0 + 40 + 7 + 0x4000);
    }
}

TEST_F(Clock, FirstChargeAfterRestoreServices)
{
    psx_advance_cycles(100);
    const uint64_t services = psx_device_service_calls;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    psx_advance_cycles(1);
    EXPECT_EQ(psx_device_service_calls, services + 1);
    EXPECT_EQ(cpu.read_fudge, 32) << "pipeline timing reset when no section restored it";
    EXPECT_EQ(cpu.gte_ts_done, 100u);
}

TEST_F(Clock, DevicesAreServicedAtLeastEvery16384Cycles)
{
    psx_advance_cycles(1);  // first service sets the deadline
    EXPECT_EQ(psx_next_service_cycle, 1u + 0x4000u);
    const uint64_t services = psx_device_service_calls;
    psx_advance_cycles(0x3FFF);
    EXPECT_EQ(psx_device_service_calls, services) << "one cycle short of the cap";
    psx_advance_cycles(1);
    EXPECT_EQ(psx_device_service_calls, services + 1);
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 0x4000u);
}

TEST_F(Clock, SampleDeadlineLandsOnItsExactCycle)
{
    psx_cycle_set_sample_hook(record_sample, 1000);
    psx_advance_cycles(1);  // arms the first sample at 1001
    ASSERT_TRUE(s_samples.empty());
    EXPECT_EQ(psx_next_service_cycle, 1001u) << "the next sample caps the deadline";
    psx_advance_cycles(999);
    EXPECT_TRUE(s_samples.empty());
    psx_advance_cycles(1);
    ASSERT_EQ(s_samples.size(), 1u);
    EXPECT_EQ(s_samples[0], std::make_pair(uint64_t{1001}, 1u));
    // A long charge that passes several sample points reports them at once.
    psx_advance_cycles(3500);
    ASSERT_EQ(s_samples.size(), 2u);
    EXPECT_EQ(s_samples[1], std::make_pair(uint64_t{4501}, 3u));
}

TEST_F(Clock, BatchNeverReachesTheDeadline)
{
    psx_advance_cycles(1);
    psx_next_service_cycle = psx_cycle_count + 10;
    for (int i = 0; i < 9; ++i)
        psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_EQ(psx_get_cycle_count(), psx_cycle_count + 9);
    const uint64_t services = psx_device_service_calls;
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u) << "the tenth cycle reaches the deadline and advances";
    EXPECT_EQ(psx_device_service_calls, services + 1);

    // With the deadline passed every charge advances at once.
    psx_next_service_cycle = 0;
    psx_cyc_charge(3);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(Clock, BatchIsCappedAt64)
{
    psx_advance_cycles(1);
    psx_next_service_cycle = psx_cycle_count + 1000;
    psx_cyc_charge(63);
    EXPECT_EQ(g_psx_cyc_batch, 63u);
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 65u);
}

TEST_F(Clock, BlockDeferralBatchesWithoutLimit)
{
    psx_advance_cycles(1);
    psx_cyc_bb_defer_begin();
    for (int i = 0; i < 500; ++i)
        psx_cyc_charge(100);
    EXPECT_EQ(g_psx_cyc_batch, 50000u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 50001u);
    psx_cyc_bb_defer_end();  // already 0: stays 0 and flushes
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Clock, HugeBatchIsCommittedBeforeTheNextCharge)
{
    psx_advance_cycles(1);
    g_psx_cyc_batch = 4294967290u;
    psx_advance_cycles(10);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, uint64_t{1} + 4294967290u + 10u);
}

TEST_F(Clock, ConservativeModeServicesEveryCycle)
{
    psx_advance_cycles(1);
    g_event_step_conservative = 1;
    psx_advance_cycles(100);
    EXPECT_EQ(psx_cycle_count, 101u);
    EXPECT_EQ(psx_next_service_cycle, 0u) << "the next advance services again";
    g_event_step_conservative = 0;
}

TEST_F(Clock, FreezeDiscardsItsTimeAndRestoresTheCounter)
{
    psx_advance_cycles(1234);
    static int overruns;
    overruns = 0;
    PsxCycleFreeze save;
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 500000, [] { ++overruns; }), 1);
    EXPECT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 0) << "already frozen";
    EXPECT_EQ(g_psx_render_pass_active, 1);
    const uint64_t services = psx_device_service_calls;
    for (int i = 0; i < 1000; ++i)
        psx_advance_cycles(1000);
    EXPECT_EQ(psx_device_service_calls, services) << "no device advances while frozen";
    EXPECT_EQ(overruns, 1) << "the budget overran once";
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_cycle_count, 1234u);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

TEST_F(Clock, UnchargedRegionThatOverrunsKeepsItsCycles)
{
    psx_advance_cycles(10);
    PsxCycleFreeze save;
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
    psx_advance_cycles(500);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 500u);
    psx_advance_cycles(1000);
    EXPECT_EQ(g_psx_guest_time_frozen, 0) << "thawed once over budget";
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
    EXPECT_EQ(psx_cycle_count, 1510u);

    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 1000), 1);
    psx_advance_cycles(999);
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
    EXPECT_EQ(psx_cycle_count, 1510u) << "an uncharged region within budget costs nothing";
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
}

TEST_F(Clock, PerInstructionModelCredits)
{
    psx_advance_cycles(1);
    psx_next_service_cycle = 0;
    // A load into r8 grants 5 cycles of credit to the instructions after it.
    cpu.ld_which_t = 8;
    cpu.ld_absorb = 5;
    const uint64_t t0 = psx_get_cycle_count();
    psx_cyc_step(&cpu, 0);  // commits the load's credit
    EXPECT_EQ(psx_get_cycle_count() - t0, 1u) << "the instruction right after the load pays";
    EXPECT_EQ(cpu.read_absorb[8], 5);
    EXPECT_EQ(cpu.read_fudge, 8);
    for (int i = 0; i < 3; ++i)
        psx_cyc_step(&cpu, 1u << 9);  // independent instructions use the credit
    EXPECT_EQ(psx_get_cycle_count() - t0, 1u);
    EXPECT_EQ(cpu.read_absorb[8], 2);
    psx_cyc_step(&cpu, 1u << 8);  // names r8: absorbed, then forfeits the rest
    EXPECT_EQ(cpu.read_absorb[8], 0);
    psx_cyc_step(&cpu, 0);
    EXPECT_EQ(psx_get_cycle_count() - t0, 2u);
}
