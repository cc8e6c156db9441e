// The rumble mixer: sources in force by their clocks (the frame stamp
// counted modulo 2^32), the strongest level per motor, and the commands a
// device gets: every tick while active with no refresh interval, on change
// or when due with one, exactly one stop when its sources lapse or its
// route or device goes away.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ostrel_input.h"

namespace {

struct Emit {
    uint32_t device;
    uint16_t low, high;
    uint32_t ms;
    bool operator==(const Emit& o) const
    {
        return device == o.device && low == o.low && high == o.high && ms == o.ms;
    }
};
std::ostream& operator<<(std::ostream& os, const Emit& e)
{
    return os << "{" << e.device << ", " << e.low << ", " << e.high << ", " << e.ms << "}";
}
using Emits = std::vector<Emit>;

void record(void* user, uint32_t device, uint16_t low, uint16_t high, uint32_t ms)
{
    static_cast<Emits*>(user)->push_back({device, low, high, ms});
}

struct Mixer {
    oi_haptics* m;
    explicit Mixer(uint32_t players = 2, uint32_t effect = 100, uint32_t refresh = 0)
    {
        const oi_haptic_profile p{effect, refresh};
        m = oi_haptics_create(players, &p);
    }
    ~Mixer() { oi_haptics_destroy(m); }
};

TEST(RumbleMixer, RefusesWhatItCannotHoldAndIgnoresOutOfRangeSources)
{
    const oi_haptic_profile ok{100, 0}, zero{0, 0};
    EXPECT_EQ(oi_haptics_create(0, &ok), nullptr);
    EXPECT_EQ(oi_haptics_create(9, &ok), nullptr);
    EXPECT_EQ(oi_haptics_create(2, &zero), nullptr);
    EXPECT_EQ(oi_haptics_create(2, nullptr), nullptr);
    Mixer two;
    ASSERT_NE(two.m, nullptr);
    oi_haptics_set(two.m, 2, 0, 1, 1, OI_HAPTIC_HELD, 0, 0);  // a third player
    oi_haptics_set(two.m, 0, 2, 1, 1, OI_HAPTIC_HELD, 0, 0);  // a third source
    uint16_t low = 1, high = 1;
    oi_haptics_values(two.m, 0, 0, 0, &low, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    oi_haptics_values(two.m, 2, 0, 0, &low, &high);
    EXPECT_EQ(low | high, 0) << "a player out of range reads 0";
    // A clock the mixer does not know counts as held.
    oi_haptics_set(two.m, 1, 1, 7, 9, 77, 0, 0);
    oi_haptics_values(two.m, 1, 12345, 999, &low, &high);
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 9);
    oi_haptics_values(nullptr, 0, 0, 0, &low, &high);
    EXPECT_EQ(low | high, 0);
}

TEST(RumbleMixer, StrongestSourceInForcePerMotorAcrossTheStampWrap)
{
    Mixer two;
    const uint32_t t = 0xFFFFFFFCu;  // four frames before the stamp wraps
    oi_haptics_set(two.m, 1, 0, 0x1000, 0xFFFF, OI_HAPTIC_FRAME32, t, 8);
    oi_haptics_set(two.m, 1, 1, 0x8000, 0, OI_HAPTIC_FRAME32, (uint32_t)(t + 2), 3);
    struct {
        uint32_t now;
        uint16_t low, high;
    } const steps[] = {
        {t - 1, 0, 0},            // before either starts
        {t, 0x1000, 0xFFFF},      // the first alone
        {t + 2, 0x8000, 0xFFFF},  // both: each motor's strongest
        {t + 4, 0x8000, 0xFFFF},  // past the wrap
        {t + 5, 0x1000, 0xFFFF},  // the second's three frames are over
        {t + 7, 0x1000, 0xFFFF},
        {t + 8, 0, 0},
    };
    for (const auto& s : steps) {
        uint16_t low = 1, high = 1;
        oi_haptics_values(two.m, 1, s.now, 0, &low, &high);
        EXPECT_EQ(low, s.low) << "frame " << s.now - t;
        EXPECT_EQ(high, s.high) << "frame " << s.now - t;
    }
    uint16_t low = 1;
    oi_haptics_values(two.m, 0, t, 0, &low, nullptr);
    EXPECT_EQ(low, 0) << "the other player has nothing";
    // A millisecond clock: in force below its lifetime.
    oi_haptics_set(two.m, 0, 0, 5, 5, OI_HAPTIC_MILLISECONDS, 1000, 250);
    oi_haptics_values(two.m, 0, 0, 1249, &low, nullptr);
    EXPECT_EQ(low, 5);
    oi_haptics_values(two.m, 0, 0, 1250, &low, nullptr);
    EXPECT_EQ(low, 0);
}

TEST(RumbleMixer, EveryTickWhileActiveThenExactlyOneStop)
{
    Mixer two;
    Emits got;
    oi_haptics_route(two.m, 0, 11);
    oi_haptics_set(two.m, 0, 1, 0x4000, 0xFFFF, OI_HAPTIC_FRAME32, 100, 8);
    for (uint32_t f = 100; f < 112; ++f)
        oi_haptics_tick(two.m, f, 0, record, &got);
    Emits want(8, Emit{11, 0x4000, 0xFFFF, 100});
    want.push_back({11, 0, 0, 0});
    EXPECT_EQ(got, want) << "frames 100 to 107, then one stop at 108";
    oi_haptics_tick(two.m, 120, 0, nullptr, nullptr);  // no callback: nothing happens
}

TEST(RumbleMixer, PlayersOnOneDeviceDriveItWithTheLargerLevelPerMotor)
{
    Mixer two;
    Emits got;
    oi_haptics_route(two.m, 0, 3);
    oi_haptics_route(two.m, 1, 3);
    oi_haptics_set(two.m, 0, 0, 0x1000, 0xFFFF, OI_HAPTIC_HELD, 0, 0);
    oi_haptics_set(two.m, 1, 0, 0x9000, 0, OI_HAPTIC_HELD, 0, 0);
    oi_haptics_tick(two.m, 1, 0, record, &got);
    EXPECT_EQ(got, (Emits{{3, 0x9000, 0xFFFF, 100}}));
}

TEST(RumbleMixer, WithARefreshIntervalOnlyChangesAndDueRefreshesAreSent)
{
    Mixer two(2, 50, 40);
    Emits got;
    oi_haptics_route(two.m, 0, 1);
    oi_haptics_set(two.m, 0, 0, 100, 0, OI_HAPTIC_HELD, 0, 0);
    for (uint64_t ms : {0, 10, 39, 40, 41})
        oi_haptics_tick(two.m, 0, ms, record, &got);
    oi_haptics_set(two.m, 0, 0, 200, 0, OI_HAPTIC_HELD, 0, 0);
    oi_haptics_tick(two.m, 0, 42, record, &got);
    EXPECT_EQ(got, (Emits{{1, 100, 0, 50}, {1, 100, 0, 50}, {1, 200, 0, 50}}))
        << "at 0, due at 40, changed at 42";
}

TEST(RumbleMixer, UnroutedAndReleasedDevicesGetOneStopAndLoseTheirSlots)
{
    Mixer three(3);
    Emits got;
    oi_haptics_route(three.m, 0, 21);
    oi_haptics_route(three.m, 1, 22);
    oi_haptics_set(three.m, 0, 0, 1, 0, OI_HAPTIC_HELD, 0, 0);
    oi_haptics_set(three.m, 1, 0, 2, 0, OI_HAPTIC_HELD, 0, 0);
    oi_haptics_tick(three.m, 0, 0, record, &got);
    // Slots are taken from the highest index down, emitted in slot order.
    EXPECT_EQ(got, (Emits{{22, 2, 0, 100}, {21, 1, 0, 100}}));
    got.clear();
    oi_haptics_route(three.m, 1, 0);
    oi_haptics_tick(three.m, 1, 0, record, &got);
    EXPECT_EQ(got, (Emits{{22, 0, 0, 0}, {21, 1, 0, 100}}));
    got.clear();
    oi_haptics_release_device(three.m, 21, record, &got);
    EXPECT_EQ(got, (Emits{{21, 0, 0, 0}}));
    got.clear();
    oi_haptics_tick(three.m, 2, 0, record, &got);
    EXPECT_TRUE(got.empty()) << "the route went with the device";
    oi_haptics_release_device(three.m, 0, record, &got);
    oi_haptics_release_device(three.m, 21, record, &got);
    EXPECT_TRUE(got.empty()) << "device 0 and a device already gone send nothing";
}

}  // namespace
