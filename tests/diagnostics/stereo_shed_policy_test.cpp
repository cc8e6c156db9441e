// The stereo shed policy's decisions, probes and settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "diagnostics/stereo_shed_policy.h"

namespace {

std::vector<uint64_t> shed_times(StereoShedPolicy& p, uint64_t step, uint64_t until)
{
    std::vector<uint64_t> sheds;
    for (uint64_t t = 0; t <= until; t += step) {
        if (!stereo_shed_policy_should_shed(&p, t)) {
            sheds.push_back(~0ull - t);  // the probe
            break;
        }
        sheds.push_back(t);
    }
    return sheds;
}

TEST(StereoShed, StreaksEndInAProbe)
{
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, 10);
    p.avg_ms = 20;
    p.pairs_seen = 1;
    const std::vector<uint64_t> by_count = shed_times(p, 10, 1000);
    EXPECT_EQ(by_count.size(), 9u) << "8 sheds, then the probe";
    EXPECT_EQ(by_count.back(), ~0ull - 80);
    stereo_shed_policy_reset(&p);
    p.avg_ms = 20;
    p.pairs_seen = 1;
    const std::vector<uint64_t> by_time = shed_times(p, 40, 1000);
    EXPECT_EQ(by_time, (std::vector<uint64_t>{0, 40, 80, 120, 160, 200, 240, ~0ull - 280}));
    EXPECT_EQ(p.shed_total, 15u);
}

TEST(StereoShed, TheProbeAloneDecides)
{
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, 20);
    p.avg_ms = 100;
    p.pairs_seen = 5;
    while (stereo_shed_policy_should_shed(&p, 0)) {
    }
    stereo_shed_policy_note_pair(&p, 30, 5, 1);
    EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 30.0) << "the probe replaces the average";
    EXPECT_EQ(p.shedding, 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 6), 1) << "over budget: shedding goes on";
    while (stereo_shed_policy_should_shed(&p, 6)) {
    }
    stereo_shed_policy_note_pair(&p, 15, 7, 1);
    EXPECT_EQ(p.shedding, 0) << "a probe within budget ends the phase";
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 100), 0u);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 107), 100u);
}

TEST(StereoShed, HysteresisAndTheAverage)
{
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, 10);
    stereo_shed_policy_note_pair(&p, 12, 0, 0);
    EXPECT_DOUBLE_EQ(p.avg_ms, 12.0) << "the first pair since a reset";
    EXPECT_EQ(p.have_pair, 0) << "a failed pair is no pair";
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 0), 1);
    p.avg_ms = 9.5;  // not over budget, not below 9.0
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 1) << "the phase stays";
    p.avg_ms = 8.9;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2), 0);
    stereo_shed_policy_note_pair(&p, 20, 3, 1);
    EXPECT_DOUBLE_EQ(p.avg_ms, 0.9 * 8.9 + 0.1 * 20);
    stereo_shed_policy_note_pair(&p, -5, 4, 1);
    EXPECT_DOUBLE_EQ(p.avg_ms, 0.9 * (0.9 * 8.9 + 0.1 * 20));
    StereoShedPolicy zero;
    stereo_shed_policy_init(&zero);
    stereo_shed_policy_set_budget(&zero, -3);
    zero.avg_ms = 0.1;
    EXPECT_EQ(stereo_shed_policy_should_shed(&zero, 0), 1) << "budget 0 sheds any positive average";
    zero.enabled = 0;
    EXPECT_EQ(stereo_shed_policy_should_shed(&zero, 1), 0);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 1), 0);
}

TEST(StereoShed, Settings)
{
    struct Case {
        const char *name, *value;
        double probe_ms, hysteresis;
        uint32_t streak;
        int enabled;
    } cases[] = {
        {"PSX_STEREO_SHED_MAX_STREAK", "0", 250, 0.9, 1, 1},
        {"PSX_STEREO_SHED_MAX_STREAK", "0x10", 250, 0.9, 16, 1},
        {"PSX_STEREO_SHED_MAX_STREAK", "999", 250, 0.9, 240, 1},
        {"PSX_STEREO_SHED_HYSTERESIS", "2", 250, 1.0, 8, 1},
        {"PSX_STEREO_SHED_HYSTERESIS", "x", 250, 0.5, 8, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "3", 10, 0.9, 8, 1},
        {"PSX_STEREO_SHED_PROBE_MS", "9000", 5000, 0.9, 8, 1},
        {"PSX_STEREO_SHED", "0", 250, 0.9, 8, 0},
        {"PSX_STEREO_SHED", "", 250, 0.9, 8, 0},
        {"PSX_STEREO_SHED", "yes", 250, 0.9, 8, 1},
    };
    for (const Case& c : cases) {
        setenv(c.name, c.value, 1);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        unsetenv(c.name);
        EXPECT_EQ(p.probe_ms, c.probe_ms) << c.name << "=" << c.value;
        EXPECT_EQ(p.hysteresis, c.hysteresis) << c.name << "=" << c.value;
        EXPECT_EQ(p.max_streak, c.streak) << c.name << "=" << c.value;
        EXPECT_EQ(p.enabled, c.enabled) << c.name << "=" << c.value;
    }
}

}  // namespace
