// The controller step of the window start-up: the ports' dead zones from
// the start values, and the default dead zone that follows port 0's in
// place of the one input.ini gave.
#include <gtest/gtest.h>

#include "input/controller_map.h"
#include "input/player_devices.h"
#include "startup/session_window.h"
#include "test_support.h"

namespace {

TEST(SessionWindow, TheDefaultDeadZoneBecomesPort0s)
{
    psx_test::TempDir dir;
    psx_test::write_text(dir.path() / "input.ini", "[controller]\ndeadzone = 100\n");
    const struct {
        int resolved, port0, port1;
        int want0, want1;
    } cases[] = {
        {-1, -1, -1, 3277, 3277},
        {-1, 5000, 40000, 5000, 32767},
        {9000, -1, 200, 9000, 200},
        {40000, -5, -1, 32767, 32767},
        {-1, 0, 7, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolved) + " " + std::to_string(c.port0) + " " + std::to_string(c.port1));
        load_input_config_in(dir.path().string());
        ASSERT_EQ(controller_deadzone, 100);
        StartValues v;
        v.resolved_deadzone = c.resolved;
        v.player_deadzone[0] = c.port0;
        v.player_deadzone[1] = c.port1;
        session_port_deadzones(v);
        EXPECT_EQ(g_players[0].deadzone, c.want0);
        EXPECT_EQ(g_players[1].deadzone, c.want1);
        EXPECT_EQ(controller_deadzone, c.want0);
    }
    controller_deadzone = 3277;
}

}  // namespace
