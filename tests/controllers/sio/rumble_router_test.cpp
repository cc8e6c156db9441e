// The rumble router: each source drives a player's motors for its lifetime
// in frames; the strongest live value of each motor wins, stamps counted
// modulo 2^32.
#include <gtest/gtest.h>

#include <cstdint>

#include "controllers/oi_haptics.h"

namespace {

struct Router {
    oi_haptics* r;
    explicit Router(int players = 2)
    {
        const OiHapticsProfile p{100};
        r = oi_haptics_create(players, &p);
    }
    ~Router() { oi_haptics_destroy(r); }
};

TEST(RumbleRouter, RefusesWhatItCannotHold)
{
    const OiHapticsProfile ok{100}, zero{0};
    EXPECT_EQ(oi_haptics_create(0, &ok), nullptr);
    EXPECT_EQ(oi_haptics_create(OI_HAPTICS_MAX_PLAYERS + 1, &ok), nullptr);
    EXPECT_EQ(oi_haptics_create(2, &zero), nullptr);
    EXPECT_EQ(oi_haptics_create(2, nullptr), nullptr);
    Router two;
    ASSERT_NE(two.r, nullptr);
    EXPECT_EQ(oi_haptics_effect_ms(two.r), 100u);
    EXPECT_EQ(oi_haptics_set(two.r, 2, 0, 1, 1, OI_HAPTIC_FRAME32, 0, 8), 0) << "a third player";
    EXPECT_EQ(oi_haptics_set(two.r, 0, OI_HAPTICS_SOURCES, 1, 1, OI_HAPTIC_FRAME32, 0, 8), 0);
    EXPECT_EQ(oi_haptics_set(two.r, 0, 0, 1, 1, 0, 0, 8), 0) << "an unknown clock";
    EXPECT_EQ(oi_haptics_set(nullptr, 0, 0, 1, 1, OI_HAPTIC_FRAME32, 0, 8), 0);
}

TEST(RumbleRouter, StrongestLiveMotorOfEachSourceAcrossTheStampWrap)
{
    Router two;
    const uint32_t t = 0xFFFFFFFCu;  // four frames before the stamp wraps
    ASSERT_EQ(oi_haptics_set(two.r, 1, 0, 0x1000, 0xFFFF, OI_HAPTIC_FRAME32, t, 8), 1);
    ASSERT_EQ(oi_haptics_set(two.r, 1, 1, 0x8000, 0, OI_HAPTIC_FRAME32, t + 2, 3), 1);
    struct {
        uint32_t now;
        int live;
        uint16_t low, high;
    } const steps[] = {
        {t - 1, 0, 0, 0},            // before either starts
        {t, 1, 0x1000, 0xFFFF},      // the first alone
        {t + 2, 1, 0x8000, 0xFFFF},  // both: each motor's strongest
        {t + 4, 1, 0x8000, 0xFFFF},  // past the wrap
        {t + 5, 1, 0x1000, 0xFFFF},  // the second's three frames are over
        {t + 7, 1, 0x1000, 0xFFFF},
        {t + 8, 0, 0, 0},
    };
    for (const auto& s : steps) {
        uint16_t low = 1, high = 1;
        EXPECT_EQ(oi_haptics_mix(two.r, 1, s.now, &low, &high), s.live) << "frame " << s.now - t;
        EXPECT_EQ(low, s.low) << "frame " << s.now - t;
        EXPECT_EQ(high, s.high) << "frame " << s.now - t;
    }
    uint16_t low = 1;
    EXPECT_EQ(oi_haptics_mix(two.r, 0, t, &low, nullptr), 0) << "the other player has nothing";
    EXPECT_EQ(low, 0);
}

}  // namespace
