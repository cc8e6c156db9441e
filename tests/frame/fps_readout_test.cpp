// The FPS readout's stderr line, once a second of host time: the plain
// line in every run (headless ones too), and during netplay with timing
// on the guest and barrier time per admitted frame, after which the
// totals start again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "frame/fps_readout.h"
#include "frame/frame_reports.h"
#include "frame/present_surface.h"

namespace {

// Both switches are read once per process.
[[maybe_unused]] const int s_env = setenv("PSX_FPS_TELEMETRY", "1", 1) + setenv("PSX_NETPLAY_TIMING", "1", 1);

std::string readout_after_a_second(uint64_t frame)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1020));
    testing::internal::CaptureStderr();
    fps_readout_frame(frame);
    return testing::internal::GetCapturedStderr();
}

TEST(FpsReadout, HeadlessRunsGetTheLineAndNetplayTimingAddsItsTotals)
{
    g_headless = true;
    ASSERT_EQ(fps_telemetry_enabled(), 1);
    fps_readout_reset();
    netplay_timing_take(nullptr, nullptr, nullptr);
    testing::internal::CaptureStderr();
    fps_readout_frame(100);  // the reference only
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    std::string err = readout_after_a_second(160);
    EXPECT_EQ(err.rfind("[FPS] game: ", 0), 0u) << err;
    EXPECT_NE(err.find(" | frames: 160\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("guest="), std::string::npos) << "no admits, no netplay totals: " << err;

    // Two admitted frames: 8 ms of guest time and 2 ms at the barrier in
    // nanosecond ticks.
    netplay_timing_add_guest(8000000);
    netplay_timing_add_admit(1000000);
    netplay_timing_add_admit(1000000);
    err = readout_after_a_second(220);
    EXPECT_EQ(err.rfind("[FPS] game: ", 0), 0u) << err;
    EXPECT_NE(err.find(" | frames: 220 | guest=4.00 ms/f admit=1.00 ms/f replay=0% present_gap_p95=0 ms max=0 ms "
                       "(n=2)\n"),
              std::string::npos)
        << err;

    err = readout_after_a_second(280);
    EXPECT_NE(err.find(" | frames: 280\n"), std::string::npos) << "the totals were taken: " << err;
    g_headless = false;
}

}  // namespace
