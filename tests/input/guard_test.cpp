// The input guard after a state load or a closed menu: game input is held
// back for 90 ms whatever is pressed, then only while the inputs that
// closed the menu stay held, and never past 700 ms.
#include <gtest/gtest.h>

#include <cstdint>

#include "controllers/sio.h"
#include "controllers/sio_pad.h"
#include "input/host_pad_queries.h"
#include "machine/psx_clock.h"
#include "sio_poll.h"

namespace {

bool s_held;
bool held() { return s_held; }

TEST(InputGuard, NinetyMillisecondsAlwaysThenWhileHeldUpTo700)
{
    struct {
        uint32_t at;  // ms after arming
        bool held, active;
    } const steps[] = {
        {0, false, true}, {89, false, true}, {89, true, true}, {90, true, true}, {400, true, true},
        {699, true, true}, {700, true, false},
    };
    savestate_input_guard_arm_at(5000);
    for (const auto& s : steps) {
        s_held = s.held;
        EXPECT_EQ(savestate_input_guard_active_at(5000 + s.at, held), s.active) << "at +" << s.at << " ms";
    }
    EXPECT_FALSE(savestate_input_guard_active_at(5010, held)) << "the 700 ms end disarmed the guard";
}

TEST(InputGuard, ReleasedAfterNinetyEndsTheGuardForGood)
{
    savestate_input_guard_arm_at(100);
    s_held = false;
    EXPECT_FALSE(savestate_input_guard_active_at(190, held));
    s_held = true;
    EXPECT_FALSE(savestate_input_guard_active_at(200, held)) << "pressing again does not re-arm it";
}

TEST(InputGuard, TimesAcrossTheTickWrap)
{
    const uint32_t t = 0xFFFFFFF0u;  // 16 ms before the 32-bit tick wraps
    savestate_input_guard_arm_at(t);
    s_held = false;
    EXPECT_TRUE(savestate_input_guard_active_at(t + 89, held));
    EXPECT_FALSE(savestate_input_guard_active_at(t + 90, held));
    savestate_input_guard_arm_at(t);
    s_held = true;
    EXPECT_TRUE(savestate_input_guard_active_at(t + 699, held));
    EXPECT_FALSE(savestate_input_guard_active_at(t + 700, held));
}

TEST(InputGuard, ArmingDropsTheMouseMotionNotYetRead)
{
    psx_cycles_reset_for_boot();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_port_device(0, SIO_DEVICE_MOUSE);
    sio_mouse_add_motion(0, 40, -20);
    std::vector<uint8_t> r = sio_poll_port(0, 7);
    ASSERT_EQ(r[1], 0x12) << "a mouse answers";
    ASSERT_EQ(r[5], 40) << "motion reaches the poll";
    ASSERT_EQ((int8_t)r[6], -20);
    sio_mouse_add_motion(0, 40, -20);
    savestate_input_guard_arm();
    r = sio_poll_port(0, 7);
    EXPECT_EQ(r[5], 0) << "no x motion left";
    EXPECT_EQ(r[6], 0) << "no y motion left";
}

}  // namespace
