// Display-rate slots: the grid between a console frame's midpoint and the
// next console frame, the phase, and the slots counted from the midpoint.
#include <gtest/gtest.h>

#include "gpu/present_slots.h"

namespace {

TEST(PresentSlots, GridAt240Hz)
{
    // midpoint 1 ms, next console frame at 17.67 ms, a 240 Hz display.
    const uint64_t mid = 1000000, native = 17666666, iv = 4166666;
    const uint64_t want[3] = {4166666, 8333332, 12499998};
    for (unsigned i = 1; i <= 3; ++i) {
        PsxPresentationSlot s{};
        ASSERT_EQ(psx_presentation_grid_slot(mid, native, iv, i, &s), 1) << i;
        EXPECT_EQ(s.target_ns, want[i - 1]);
        EXPECT_EQ(s.expires_ns, want[i - 1] + iv / 4);
        EXPECT_DOUBLE_EQ(s.alpha, 0.5 + (double)(want[i - 1] - mid) / (double)(native - mid) * 0.5);
    }
    PsxPresentationSlot s{};
    EXPECT_EQ(psx_presentation_grid_slot(mid, native, iv, 4, &s), 0) << "not half an interval before the frame";
}

TEST(PresentSlots, GridRefusals)
{
    PsxPresentationSlot s{};
    const struct {
        uint64_t mid, native, iv;
        unsigned index;
    } rows[] = {
        {1000, 1000, 10, 1},          // no span
        {2000, 1000, 10, 1},          // span backwards
        {0, 1000000, 3, 1},           // interval of 3 ns or less
        {0, 1000000, 0, 1},           //
        {0, 1000000, 1000000, 1},     // interval as long as the span
        {0, 1000000, 2000000, 1},     //
        {0, 1000000, 1000, 0},        // index 0
        {0, 1000000, 400000, 2},      // one slot only: 400000 lies inside, 800000 does not
    };
    for (const auto& r : rows)
        EXPECT_EQ(psx_presentation_grid_slot(r.mid, r.native, r.iv, r.index, &s), 0)
            << r.mid << " " << r.native << " " << r.iv << " " << r.index;
    EXPECT_EQ(psx_presentation_grid_slot(0, 1000000, 400000, 1, &s), 1);
    EXPECT_EQ(s.target_ns, 400000u);
    EXPECT_EQ(psx_presentation_grid_slot(0, 1000000, 1000, 1, nullptr), 0);
}

TEST(PresentSlots, Phase)
{
    double a = -1;
    EXPECT_EQ(psx_presentation_phase(100, 200, 0, 150, &a), 1);
    EXPECT_DOUBLE_EQ(a, 0.5);
    EXPECT_EQ(psx_presentation_phase(100, 200, 0, 200, &a), 1);
    EXPECT_DOUBLE_EQ(a, 1.0);
    EXPECT_EQ(psx_presentation_phase(100, 200, 0, 900, &a), 1);
    EXPECT_DOUBLE_EQ(a, 1.0);
    EXPECT_EQ(psx_presentation_phase(100, 200, 160, 150, &a), 0) << "before ready";
    EXPECT_EQ(psx_presentation_phase(100, 200, 0, 99, &a), 0) << "before the earlier frame";
    EXPECT_EQ(psx_presentation_phase(200, 200, 0, 250, &a), 0);
    EXPECT_EQ(psx_presentation_phase(100, 200, 0, 150, nullptr), 0);
}

TEST(PresentSlots, ExtraSlotsFromTheMidpoint)
{
    PsxPresentationSlot s{};
    ASSERT_EQ(psx_presentation_extra_slot(1000, 11000, 2000, 1, &s), 1);
    EXPECT_EQ(s.target_ns, 3000u);
    EXPECT_EQ(s.expires_ns, 3500u);
    EXPECT_DOUBLE_EQ(s.alpha, 0.5 + 2000.0 / 10000.0 * 0.5);
    ASSERT_EQ(psx_presentation_extra_slot(1000, 11000, 2000, 4, &s), 1);
    EXPECT_EQ(s.target_ns, 9000u);
    EXPECT_EQ(psx_presentation_extra_slot(1000, 11000, 2000, 5, &s), 0) << "within half an interval of the frame";
    EXPECT_EQ(psx_presentation_extra_slot(1000, 11000, 0, 1, &s), 0);
    EXPECT_EQ(psx_presentation_extra_slot(1000, 11000, 2000, 0, &s), 0);
}

}  // namespace
