#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/host_launch_timing.h"

using namespace TarnwheelV4;

namespace {

std::vector<HostLaunchTimingEvent> all(HostLaunchTimingRing& ring, uint64_t* total = nullptr,
                                       uint64_t* over = nullptr)
{
    std::vector<HostLaunchTimingEvent> ev(300);
    ev.resize(ring.snapshot(ev.data(), ev.size(), total, over));
    return ev;
}

TEST(HostLaunchTiming, ScopesNestPerThreadAndSurviveExceptions)
{
    HostLaunchTimingRing ring;
    uint64_t outer_id = 0;
    {
        HostLaunchTimingScope outer(HOST_LAUNCH_COMMIT, nullptr, nullptr, ring);
        outer.success();
        {
            HostLaunchTimingScope inner(HOST_LAUNCH_DISC_HASH, "pkg", "feat", ring);
        }
        std::thread([&] { HostLaunchTimingScope other(HOST_LAUNCH_RESOLVE, nullptr, nullptr, ring); }).join();
        try {
            HostLaunchTimingScope thrown(HOST_LAUNCH_SAVE_STATE, nullptr, nullptr, ring);
            throw std::runtime_error("x");
        } catch (const std::runtime_error&) {
        }
        outer_id = all(ring)[0].parent_id;  // the inner scope finished first
    }
    const auto ev = all(ring);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].stage, HOST_LAUNCH_DISC_HASH);
    EXPECT_EQ(ev[0].parent_id, ev[3].scope_id);
    EXPECT_EQ(outer_id, ev[3].scope_id);
    EXPECT_STREQ(ev[0].package_id, "pkg");
    EXPECT_EQ(ev[1].stage, HOST_LAUNCH_RESOLVE);
    EXPECT_EQ(ev[1].parent_id, 0u);
    EXPECT_EQ(ev[2].stage, HOST_LAUNCH_SAVE_STATE);
    EXPECT_EQ(ev[2].ok, 0u);
    EXPECT_EQ(ev[2].parent_id, ev[3].scope_id);
    EXPECT_EQ(ev[3].ok, 1u);
    EXPECT_EQ(ev[3].parent_id, 0u);
    for (size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].seq, i + 1);
    EXPECT_GE(ev[3].duration_us, ev[0].duration_us);
}

TEST(HostLaunchTiming, RingKeepsTheLast256OldestFirst)
{
    HostLaunchTimingRing ring;
    for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(uint32_t(i % 16), nullptr, nullptr, ring);
    uint64_t total = 0, over = 0;
    const auto ev = all(ring, &total, &over);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(over, 44u);
    ASSERT_EQ(ev.size(), 256u);
    EXPECT_EQ(ev.front().seq, 45u);
    EXPECT_EQ(ev.back().seq, 300u);
    HostLaunchTimingEvent ten[10];
    ASSERT_EQ(ring.snapshot(ten, 10, nullptr, nullptr), 10u);
    EXPECT_EQ(ten[0].seq, 291u);
    EXPECT_EQ(ring.snapshot(nullptr, 10, &total, nullptr), 0u);
}

TEST(HostLaunchTiming, LongLabelsAreCutAndStagesNamed)
{
    HostLaunchTimingRing ring;
    const std::string label(100, 'p');
    { HostLaunchTimingScope s(HOST_LAUNCH_OVERLAY_WORKER, label.c_str(), "f", ring); }
    const auto ev = all(ring);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::string(ev[0].package_id), std::string(63, 'p'));
    EXPECT_EQ(ev[0].labels_truncated, 1u);
    EXPECT_STREQ(host_launch_timing_stage_name(HOST_LAUNCH_OVERLAY_WORKER), "overlay_worker");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

}  // namespace
