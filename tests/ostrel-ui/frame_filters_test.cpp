// Frame blend and flash guard on small frames with row gaps.
#include <gtest/gtest.h>

#include <vector>

#include "frame_filters.h"

namespace {

// Runs the two frame filters in place on solid-colour frames whose rows are wider in memory than
// in the picture. frame builds such a buffer and all checks both the filtered pixels and the
// untouched gap after each row. The filters remember earlier frames, so the calls within a test
// form a sequence and their order decides the expected colours.
constexpr int W = 16, H = 8, PITCH_PX = 20;  // rows 80 bytes apart, 64 used

std::vector<uint32_t> frame(uint32_t px)
{
    // The whole buffer starts as a marker value and the visible pixels are written over it, so a
    // filter that strays into the gap is caught.
    std::vector<uint32_t> f((size_t)PITCH_PX * H, 0xDEADBEEFu);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) f[(size_t)y * PITCH_PX + (size_t)x] = px;
    return f;
}

bool all(const std::vector<uint32_t>& f, uint32_t px)
{
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            if (f[(size_t)y * PITCH_PX + (size_t)x] != px) return false;
        for (int x = W; x < PITCH_PX; ++x)
            if (f[(size_t)y * PITCH_PX + (size_t)x] != 0xDEADBEEFu) return false;  // gaps untouched
    }
    return true;
}

TEST(FrameBlend, AveragesWithThePreviousIncomingFrame)
{
    OstrelFrameBlend* b = ostrel_frame_blend_create();
    auto f = frame(0x00000000u);
    // Nothing is stored yet, so there is nothing to blend with. The next call returns 0 as well
    // but stores its frame.
    EXPECT_EQ(ostrel_frame_blend_apply_holding(b, f.data(), W, H, PITCH_PX * 4), 0);
    EXPECT_EQ(ostrel_frame_blend_apply(b, f.data(), W, H, PITCH_PX * 4), 0);
    EXPECT_TRUE(all(f, 0));
    auto g = frame(0xFFFFFFFFu);
    EXPECT_EQ(ostrel_frame_blend_apply(b, g.data(), W, H, PITCH_PX * 4), 1);
    // Each byte is averaged and rounded down, alpha included: (0 + 255) / 2 = 127 = 0x7F.
    EXPECT_TRUE(all(g, 0x7F7F7F7Fu));
    // The stored frame is the white one as it came in: white again stays white.
    auto h = frame(0xFFFFFFFFu);
    EXPECT_EQ(ostrel_frame_blend_apply(b, h.data(), W, H, PITCH_PX * 4), 1);
    EXPECT_TRUE(all(h, 0xFFFFFFFFu));
    auto k = frame(0x01030507u);
    EXPECT_EQ(ostrel_frame_blend_apply_holding(b, k.data(), W, H, PITCH_PX * 4), 1);
    // Blended with the stored white frame byte by byte: 0x01 gives (1 + 255) / 2 = 0x80, and 0x07
    // gives 0x83.
    EXPECT_TRUE(all(k, 0x80818283u));
    // A new size restarts; a short pitch is refused.
    std::vector<uint32_t> small(4 * 4, 5);
    EXPECT_EQ(ostrel_frame_blend_apply(b, small.data(), 4, 4, 16), 0);
    // Four pixels need 16 bytes, so a pitch of 15 cannot hold a row.
    EXPECT_EQ(ostrel_frame_blend_apply(b, small.data(), 4, 4, 15), 0);
    ostrel_frame_blend_reset(b);
    // The reset dropped the stored 4x4 frame, so holding has nothing to blend with again.
    EXPECT_EQ(ostrel_frame_blend_apply_holding(b, small.data(), 4, 4, 16), 0);
    ostrel_frame_blend_destroy(b);
    ostrel_frame_blend_destroy(nullptr);
}

TEST(FlashGuard, AlternatingBlackAndWhite)
{
    OstrelFlashGuard* g = ostrel_flash_guard_create();
    EXPECT_EQ(ostrel_flash_guard_get_limit(g), 12);
    for (int i = 0; i < 20; ++i) {
        const bool white = i % 2 == 1;
        auto f = frame(white ? 0xFFFFFFFFu : 0xFF000000u);
        const int changed = ostrel_flash_guard_apply(g, f.data(), W, H, PITCH_PX * 4);
        if (white) {
            EXPECT_EQ(changed, 1) << i;
            // White is held to 0x0B, a rise of 11 from black and below the limit of 12. The black
            // frames pass unchanged.
            EXPECT_TRUE(all(f, 0xFF0B0B0Bu)) << i;
        } else {
            EXPECT_EQ(changed, 0) << i;
            EXPECT_TRUE(all(f, 0xFF000000u)) << i;
        }
    }
    OstrelFlashGuardStats s;
    ostrel_flash_guard_get_stats(g, &s);
    // The whole run counts as one event, while limited counts the 10 white frames among the 20.
    EXPECT_EQ(s.events, 1u);
    EXPECT_EQ(s.frames, 20u);
    EXPECT_EQ(s.limited, 10u);
    EXPECT_EQ(s.peak_step, 255);
    EXPECT_EQ(s.holding, 1);
    ostrel_flash_guard_destroy(g);
}

TEST(FlashGuard, SingleCutIsSoftenedForTwoFrames)
{
    OstrelFlashGuard* g = ostrel_flash_guard_create();
    auto f = frame(0xFF000000u);
    EXPECT_EQ(ostrel_flash_guard_apply(g, f.data(), W, H, PITCH_PX * 4), 0);
    // The level climbs by 11 a frame, 0x0B then 0x16 = 22, and the third white frame passes in
    // full.
    const uint32_t expect[] = {0xFF0B0B0Bu, 0xFF161616u, 0xFFFFFFFFu};
    for (uint32_t e : expect) {
        auto w = frame(0xFFFFFFFFu);
        ostrel_flash_guard_apply(g, w.data(), W, H, PITCH_PX * 4);
        EXPECT_TRUE(all(w, e)) << std::hex << e;
    }
    ostrel_flash_guard_set_limit(g, -5);
    EXPECT_EQ(ostrel_flash_guard_get_limit(g), 0);
    auto b = frame(0xFF000000u);
    EXPECT_EQ(ostrel_flash_guard_apply(g, b.data(), W, H, PITCH_PX * 4), 0);
    OstrelFlashGuardStats s;
    ostrel_flash_guard_get_stats(g, &s);
    // One black and three white frames are counted. The frame sent at limit 0 passes through
    // unchanged and is not.
    EXPECT_EQ(s.frames, 4u);
    ostrel_flash_guard_set_limit(g, 300);
    EXPECT_EQ(ostrel_flash_guard_get_limit(g), 255);
    // A null guard still fills the struct: frames drops from 4 to 0.
    ostrel_flash_guard_get_stats(nullptr, &s);
    EXPECT_EQ(s.frames, 0u);
    ostrel_flash_guard_destroy(g);
}

}  // namespace
