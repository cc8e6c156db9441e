// The internal-resolution rules against values worked out by hand: line
// targets at the reference line count, supersampling raising the target,
// the display-match cap, explicit multipliers and the dynamic floor.
#include <gtest/gtest.h>

#include "startup/video_scale.h"

namespace {

struct ScaleCase {
    const char* what;
    int value, ref, display_h, s_max, ss, cap;
    int want;
};

TEST(VideoScale, ResolvedScales)
{
    const ScaleCase cases[] = {
        {"1080p at 240 lines", 1080, 240, 0, 32, 1000, 0, 5},
        {"1080p supersampled 2x", 1080, 240, 0, 32, 2000, 0, 9},
        {"display 2160 capped at 1080", -1, 240, 2160, 32, 1000, 1080, 5},
        {"display 2160 uncapped", -1, 240, 2160, 32, 1000, 0, 9},
        {"automatic follows the display", -2, 240, 2160, 32, 1000, 1080, 5},
        {"target at the reference", 240, 240, 0, 32, 1000, 0, 1},
        {"target below the reference", 200, 240, 0, 32, 1000, 0, 1},
        {"unset", 0, 240, 1080, 32, 1000, 0, 1},
        {"native", 1, 240, 1080, 32, 1000, 0, 1},
        {"reference 0 counts as 240", 720, 0, 0, 32, 1000, 0, 3},
        {"factor 3x", -103, 240, 0, 32, 1000, 0, 3},
        {"factor capped by s_max", -116, 240, 0, 4, 1000, 0, 4},
        {"8k line cap 34560 x4", 8640, 240, 0, 0, 4000, 0, 144},
        {"supersample clamped to 4x", 720, 240, 0, 32, 9000, 0, 12},
        {"supersample below 1x clamped", 720, 240, 0, 32, 10, 0, 3},
        {"display with no height", -1, 240, 0, 32, 2000, 0, 1},
    };
    for (const ScaleCase& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss_cap(c.value, c.ref, c.display_h, c.s_max, c.ss, c.cap), c.want)
            << c.what;
}

TEST(VideoScale, ScaleForAndPredicates)
{
    EXPECT_EQ(psx_ir_scale_for(-132, 240, 0), 32);
    EXPECT_EQ(psx_ir_scale_for(-101, 240, 0), 1);
    EXPECT_EQ(psx_ir_scale_for(481, 240, 0), 3);
    EXPECT_EQ(psx_ir_scale_for(-1, 480, 1440), 3);
    EXPECT_EQ(psx_ir_is_scale(-101), 1);
    EXPECT_EQ(psx_ir_is_scale(-132), 1);
    EXPECT_EQ(psx_ir_is_scale(-100), 0);
    EXPECT_EQ(psx_ir_is_scale(-133), 0);
    EXPECT_EQ(psx_ir_ceiling(-2), -1);
    EXPECT_EQ(psx_ir_ceiling(1080), 1080);
    EXPECT_EQ(psx_ss_milli_clamp(999), 1000);
    EXPECT_EQ(psx_ss_milli_clamp(4001), 4000);
}

TEST(VideoScale, RenderScaleWithExplicitFactor)
{
    // 3x with a chosen 1.5x supersample: ceil(3 * 1.5) = 5, 4 under the
    // software/Vulkan maximum; without the flag the factor stays 3x.
    EXPECT_EQ(psx_host_enh_render_scale(-103, 240, 0, 32, 1500, 0, 0, 1), 5);
    EXPECT_EQ(psx_host_enh_render_scale(-103, 240, 0, 4, 1500, 0, 0, 1), 4);
    EXPECT_EQ(psx_host_enh_render_scale(-103, 240, 0, 32, 1500, 0, 0, 0), 3);
    // Unset uses the game's own scale; native is 1 before supersampling.
    EXPECT_EQ(psx_host_enh_render_scale(0, 240, 0, 32, 2000, 0, 2, 1), 4);
    EXPECT_EQ(psx_host_enh_render_scale(1, 240, 0, 32, 2500, 0, 2, 1), 3);
    EXPECT_EQ(psx_host_enh_render_scale(0, 240, 0, 32, 1000, 0, 0, 1), 1);
}

TEST(VideoScale, DynamicFloor)
{
    // The default request of 720 lines at 240 reference lines is 3x.
    EXPECT_EQ(psx_dynres_floor_scale(720, 1080, 240, 1080, 8), 3);
    // Capped at the ceiling.
    EXPECT_EQ(psx_dynres_floor_scale(720, 1080, 240, 1080, 2), 2);
    // "display" follows the selected resolution when there is one.
    EXPECT_EQ(psx_dynres_floor_scale(-1, 480, 240, 2160, 8), 2);
    EXPECT_EQ(psx_dynres_floor_scale(-1, 0, 240, 2160, 8), 8);
    EXPECT_EQ(psx_dynres_floor_scale(-1, -2, 240, 1440, 8), 6);
    // A native floor is 1x.
    EXPECT_EQ(psx_dynres_floor_scale(1, 1080, 240, 1080, 8), 1);
}

}  // namespace
