// The unlocked pacer on the real clock with a stand-in Vulkan table that
// records what the pacer asks: the fractions prepared, the present
// targets, the aliases. Each test starts from a forgotten environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/present_cadence.h"
#include "frame/unlocked_pacer.h"
#include "host_sdl.h"

namespace {

struct FakeVk {
    int active = 1, ut = 0, available = 1, last_gen = 0;
    uint64_t geometry = 1;      // the newest geometry output (guest or generated)
    uint64_t guest = 0;         // guest frames made so far
    uint64_t last_generated = 0;
    uint64_t next_version = 100;
    uint64_t prepare_spin_us = 0;  // how long a prepare takes
    int prepare_fails = 0;
    int fence_result = 1;
    int fence_calls = 0;
    double refresh_set = -1;
    std::vector<double> fractions;
    std::vector<uint64_t> prepare_at, targets, present_at;
    std::vector<std::pair<uint64_t, uint64_t>> aliases;
    std::vector<std::pair<uint64_t, uint64_t>> guest_deadlines;
};
FakeVk g_vk;

void spin_us(uint64_t us)
{
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t end = host_sdl_performance_counter() + us * f / 1000000u;
    while (host_sdl_performance_counter() < end) {
    }
}

const UnlockedPacerVk kTable = {
    [] { return g_vk.active; },
    [](double hz) { g_vk.refresh_set = hz; },
    [] { return g_vk.ut; },
    [] { return g_vk.available; },
    [] { return g_vk.last_gen; },
    [] { return g_vk.geometry; },
    [] { return g_vk.last_generated; },
    [](double fraction) -> uint64_t {
        g_vk.fractions.push_back(fraction);
        g_vk.prepare_at.push_back(host_sdl_performance_counter());
        spin_us(g_vk.prepare_spin_us);
        if (g_vk.prepare_fails)
            return 0;
        // A generated frame is the newest geometry output too.
        g_vk.last_generated = g_vk.geometry = ++g_vk.next_version;
        return g_vk.last_generated;
    },
    [](uint64_t t) { g_vk.targets.push_back(t); },
    [](uint64_t) {
        g_vk.present_at.push_back(host_sdl_performance_counter());
        return 1;
    },
    [](uint64_t own, uint64_t mine) { g_vk.aliases.emplace_back(own, mine); },
    [](uint64_t) {
        ++g_vk.fence_calls;
        return g_vk.fence_result;
    },
    [](uint64_t d, uint64_t p) { g_vk.guest_deadlines.emplace_back(d, p); },
};

class UnlockedPacer : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : {"PSX_X_VK_UNLOCKED", "PSX_X_VK_UNLOCKED_DIV", "PSX_X_VK_UNLOCKED_HOLD",
                              "PSX_X_VK_UNLOCKED_FENCE"})
            unsetenv(v);
        unlocked_pacer_forget();
        g_vk = FakeVk{};
        unlocked_pacer_set_vk(&kTable);
        s_frame_pacer = FramePacer{};
        g_frame_period_ms = 1000.0 / 60.0;
        g_host_refresh_hz = 240.0;
    }
    void TearDown() override
    {
        unlocked_pacer_set_vk(nullptr);
        unlocked_pacer_forget();
        s_frame_pacer = FramePacer{};
    }

    // One period with fresh guest geometry (versions in millions, apart
    // from the generated ones); the deadline it ended at.
    uint64_t period()
    {
        g_vk.geometry = ++g_vk.guest * 1000000u;
        const uint64_t d = s_frame_pacer.next_deadline;
        unlocked_pacer_wait();
        return d;
    }
    static UnlockedPacerCounts counts()
    {
        UnlockedPacerCounts c{};
        unlocked_pacer_counts(&c);
        return c;
    }
    static uint64_t period_ticks()
    {
        return (uint64_t)((double)host_sdl_performance_frequency() * g_frame_period_ms / 1000.0);
    }
};

TEST_F(UnlockedPacer, FourTimesTheGuestRateGetsThreeExtrasAtQuarterPeriods)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();  // starts the pacer: a plain wait
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[x] PSX_X_VK_UNLOCKED=ON (divisor auto0)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[x] PSX_X_VK_UNLOCKED_HOLD=OFF (divisor hold: every period costed, up after 120 fits, "
                         "back-off 600..7200)\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(g_vk.refresh_set, 240.0);
    ASSERT_TRUE(g_vk.fractions.empty());

    const uint64_t P = period_ticks();
    int clean = 0;
    // Until two periods ran undisturbed (at most 40 periods).
    int periods = 0;
    for (int i = 0; i < 40 && clean < 2; ++i, ++periods) {
        g_vk.fractions.clear();
        g_vk.targets.clear();
        g_vk.present_at.clear();
        g_vk.aliases.clear();
        const UnlockedPacerCounts before = counts();
        const uint64_t missed = before.missed;
        const uint64_t own = (g_vk.guest + 1) * 1000000u;
        const uint64_t D = period();
        EXPECT_GE(host_sdl_performance_counter(), D) << "the real deadline always follows";
        // A stall on a loaded machine gives an extra up, or makes a cost
        // look dear enough for divisor 2: both are right, but not this case.
        if (counts().missed != missed || counts().div != 1)
            continue;
        ++clean;
        // Prepared at base 0 + 0.5 j / 4, then the real frame again at the midpoint.
        EXPECT_EQ(g_vk.fractions, (std::vector<double>{0.125, 0.25, 0.375, 0.5})) << i;
        const uint64_t prev = D - P;
        EXPECT_EQ(g_vk.targets, (std::vector<uint64_t>{prev + P / 4, prev + P * 2 / 4, prev + P * 3 / 4})) << i;
        ASSERT_EQ(g_vk.present_at.size(), 3u);
        for (size_t j = 0; j < 3; ++j)
            EXPECT_GE(g_vk.present_at[j], g_vk.targets[j]) << "never before its time";
        ASSERT_EQ(g_vk.aliases.size(), 1u);
        EXPECT_EQ(g_vk.aliases[0].first, own);
        EXPECT_EQ(g_vk.aliases[0].second, g_vk.last_generated);
        // The undisturbed period is counted, active, costed, with its three
        // extras. (A disturbed one may begin late and be a plain wait.)
        const UnlockedPacerCounts c = counts();
        EXPECT_EQ(c.periods - before.periods, 1u) << i;
        EXPECT_EQ(c.active_periods - before.active_periods, 1u) << i;
        EXPECT_EQ(c.extras - before.extras, 3u) << i;
        EXPECT_EQ(c.cost_n, std::min(before.cost_n + 1, 64)) << i;
        EXPECT_GE(c.rerender - before.rerender, 1u) << i;
    }
    EXPECT_EQ(clean, 2);
    EXPECT_LE(counts().periods, (uint64_t)periods);
}

TEST_F(UnlockedPacer, AfterAGeneratedPresentTheFractionsStartAtHalf)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    g_vk.last_gen = 1;
    g_vk.last_generated = 7;
    g_vk.geometry = 7;
    unlocked_pacer_wait();
    const uint64_t D = s_frame_pacer.next_deadline;
    unlocked_pacer_wait();  // the geometry did not move on
    EXPECT_GE(host_sdl_performance_counter(), D);
    if (counts().missed == 0 && counts().div == 1) {
        EXPECT_EQ(g_vk.fractions, (std::vector<double>{0.625, 0.75, 0.875}));
    }
    EXPECT_TRUE(g_vk.aliases.empty()) << "no own geometry: nothing re-rendered";
    EXPECT_EQ(counts().rerender, 0u);

    // The guest's geometry moved on under the generated frame: refused.
    g_vk.fractions.clear();
    g_vk.geometry = 999;
    g_vk.last_generated = 5;
    unlocked_pacer_wait();
    EXPECT_TRUE(g_vk.fractions.empty());
    EXPECT_EQ(counts().refused, 1u);
}

TEST_F(UnlockedPacer, OneExtraAtTheMiddleOn144Hertz)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    g_host_refresh_hz = 144.0;
    g_frame_period_ms = 1000.0 / 59.94;
    unlocked_pacer_wait();
    const uint64_t D = period();
    if (counts().missed == 0 && counts().div == 1) {
        EXPECT_EQ(g_vk.fractions, (std::vector<double>{0.25, 0.5}));
        EXPECT_EQ(g_vk.targets, (std::vector<uint64_t>{D - period_ticks() + period_ticks() / 2}));
    }
    EXPECT_LE(g_vk.targets.size(), 1u);
}

TEST_F(UnlockedPacer, AForcedDivisorIsClampedToTheMaximum)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    setenv("PSX_X_VK_UNLOCKED_DIV", "9", 1);
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[x] PSX_X_VK_UNLOCKED=ON (divisor forced 9)\n"), std::string::npos) << lines;
    period();
    period();
    EXPECT_EQ(counts().div, 4);
    EXPECT_EQ(counts().periods, 2u);
    EXPECT_TRUE(g_vk.fractions.empty()) << "divisor 4 of 4: one present a period";
    // "-3" is automatic.
    unlocked_pacer_forget();
    setenv("PSX_X_VK_UNLOCKED_DIV", "-3", 1);
    testing::internal::CaptureStderr();
    unlocked_read_env();
    EXPECT_EQ(counts().forced_div, 0);
    testing::internal::GetCapturedStderr();
}

TEST_F(UnlockedPacer, EveryMissingPreconditionIsThePlainWait)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    struct Case { const char* what; int vk_table, active, available; double refresh; } cases[] = {
        {"no Vulkan renderer", 0, 1, 1, 240},
        {"another renderer active", 1, 0, 1, 240},
        {"no presentation path", 1, 1, 0, 240},
        {"refresh unknown", 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        unlocked_pacer_forget();
        s_frame_pacer = FramePacer{};
        g_vk = FakeVk{};
        g_vk.active = c.active;
        g_vk.available = c.available;
        g_host_refresh_hz = c.refresh;
        unlocked_pacer_set_vk(c.vk_table ? &kTable : nullptr);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i)
            period();
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(g_vk.fractions.empty()) << c.what;
        EXPECT_EQ(counts().periods, 0u) << c.what;
        EXPECT_NE(s_frame_pacer.next_deadline, 0u) << c.what << ": still paced";
    }
    // Off (the default): the same.
    unsetenv("PSX_X_VK_UNLOCKED");
    unlocked_pacer_forget();
    unlocked_pacer_set_vk(&kTable);
    g_vk = FakeVk{};
    g_host_refresh_hz = 240;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        period();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_vk.fractions.empty());
}

TEST_F(UnlockedPacer, AnExtraThatWouldDelayTheRealFrameIsGivenUp)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    // Each prepare takes 4 ms: the 3/4 extra (t = 12.5 ms) would end its
    // lead past 16.67 ms minus the tolerance, so it is never prepared once
    // the estimate has learnt the cost.
    // The divisor is forced to 1: left to itself the pick would see the
    // 4 ms costs and take divisor 2.
    setenv("PSX_X_VK_UNLOCKED_DIV", "1", 1);
    g_vk.prepare_spin_us = 4000;
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();
    period();  // learns the estimate
    testing::internal::GetCapturedStderr();
    EXPECT_GE(counts().est_render_ms, 4.0);
    // A period that a loaded machine begins past its deadline runs no
    // extras at all (only the plain wait): it shows nothing here, so three
    // periods that began in time are wanted, within 30 tries.
    int clean = 0;
    for (int i = 0; i < 30 && clean < 3; ++i) {
        g_vk.fractions.clear();
        const uint64_t missed = counts().missed, periods = counts().periods;
        period();
        for (double f : g_vk.fractions)
            EXPECT_NE(f, 0.375) << i;
        if (counts().periods == periods)
            continue;
        ++clean;
        EXPECT_GT(counts().missed, missed) << i;
    }
    EXPECT_EQ(clean, 3);
}

TEST_F(UnlockedPacer, FailedPrepareAndFenceRefuseTheRest)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    g_vk.prepare_fails = 1;
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();
    period();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_vk.fractions.size(), 1u) << "the first failure ends the period's extras";
    EXPECT_EQ(counts().refused, 1u);
    EXPECT_TRUE(g_vk.targets.empty());

    unlocked_pacer_forget();
    g_vk = FakeVk{};
    s_frame_pacer = FramePacer{};
    setenv("PSX_X_VK_UNLOCKED_FENCE", "1", 1);
    g_vk.fence_result = 0;
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();
    period();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_vk.fractions.empty()) << "no prepare without the fence";
    EXPECT_EQ(counts().refused, 1u);
    EXPECT_GE(counts().fence_timeouts, 1u);

    g_vk.fence_result = 2;
    period();
    EXPECT_GE(counts().fence_waited, 2u) << "before the extras and the re-render, and after";
}

TEST_F(UnlockedPacer, TheHoldCostsAPeriodThatBeganLate)
{
    setenv("PSX_X_VK_UNLOCKED", "1", 1);
    setenv("PSX_X_VK_UNLOCKED_HOLD", "1", 1);
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();
    period();
    testing::internal::GetCapturedStderr();
    UnlockedPacerCounts c = counts();
    EXPECT_EQ(c.hold, 1);
    EXPECT_EQ(c.lin_n, 1);
    EXPECT_EQ(c.ph.div, 4) << "the hold starts at the maximum and lowers only with 64 samples";
    EXPECT_EQ(c.div, 4);
    EXPECT_EQ(c.overrun_periods, 0u);

    // The guest overran: the period starts after its deadline.
    const uint64_t f = host_sdl_performance_frequency();
    const uint64_t late = s_frame_pacer.next_deadline + 3 * f / 1000;
    while (host_sdl_performance_counter() < late) {
    }
    period();
    c = counts();
    EXPECT_EQ(c.overrun_periods, 1u);
    EXPECT_EQ(c.lin_n, 2);
    EXPECT_EQ(c.periods, 1u) << "no extras in a late period";
}

TEST_F(UnlockedPacer, TheLiveSwitchStandsAndStartsTheDivisorOver)
{
    unlocked_pacer_set_on(1);  // before the environment is read
    testing::internal::CaptureStderr();
    unlocked_pacer_wait();
    period();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts().on, 1);
    EXPECT_EQ(counts().periods, 1u);
    EXPECT_GT(counts().cost_n, 0);
    unlocked_pacer_set_on(0);
    EXPECT_EQ(counts().cost_n, 0);
    EXPECT_EQ(counts().div, 0);
    period();
    EXPECT_EQ(counts().periods, 1u) << "off: plain waits";
}

TEST(UnlockedPacerPieces, TicksToMillisecondsAndTheLinearCostList)
{
    EXPECT_EQ(ul_ms(0, 0), 0.0);
    EXPECT_EQ(ul_ms(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(ul_ms(1500000, 1000000000), 1.5);
    unlocked_pacer_forget();
    for (int i = 0; i < 70; ++i)
        unlocked2_cost((double)i);
    UnlockedPacerCounts c{};
    unlocked_pacer_counts(&c);
    EXPECT_EQ(c.lin_n, 64);
    unlocked_pacer_forget();
}

// Every wait tells the renderer the guest frame's deadline and period,
// also while the renderer's own sampler thread paces (a plain wait).
TEST_F(UnlockedPacer, GuestDeadlineIsToldEveryWait)
{
    g_vk.ut = 1;
    for (int i = 0; i < 3; ++i) {
        const uint64_t d = s_frame_pacer.next_deadline;
        unlocked_pacer_wait();
        ASSERT_EQ(g_vk.guest_deadlines.size(), (size_t)i + 1);
        EXPECT_EQ(g_vk.guest_deadlines[i].first, d);
        EXPECT_EQ(g_vk.guest_deadlines[i].second, period_ticks());
    }
    EXPECT_TRUE(g_vk.fractions.empty());
}

}  // namespace
