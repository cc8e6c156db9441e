// The host's measure of a frame's work, against sums worked out by hand:
// a late frame that ran no render pass spent its swap working; a frame on
// time, or one with a render pass, waited in it.
#include <gtest/gtest.h>

#include "frame/dynres_host.h"

namespace {

TEST(DynresHost, FrameWorkChargesTheSwapOnlyToALateFrameWithoutAPass)
{
    constexpr double kPeriod = 0.016;  // late beyond 0.0176 s at 1.1
    const struct {
        const char* what;
        double wall, pacer, idle, swap, pass, extra, step;
        double want;
    } cases[] = {
        {"on time: the swap waited", 0.016, 0.002, 0.001, 0.004, 0, 0, 0, 0.009},
        {"just under late", 0.0175, 0, 0, 0.005, 0, 0, 0, 0.0125},
        {"late, no pass: the swap worked", 0.020, 0.002, 0.001, 0.004, 0, 0, 0, 0.017},
        {"late with a pass: the swap waited", 0.020, 0, 0, 0.004, 0.003, 0, 0, 0.013},
        {"extra presents and a step come off", 0.016, 0, 0, 0, 0, 0.002, 0.003, 0.011},
        {"late, everything off", 0.030, 0.001, 0.002, 0.004, 0, 0.003, 0.005, 0.019},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(dynres_frame_work(c.wall, kPeriod, 1.1, c.pacer, c.idle, c.swap, c.pass, c.extra, c.step), c.want,
                    1e-12)
            << c.what;
}

}  // namespace
