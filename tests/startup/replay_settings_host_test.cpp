// The replay host's settings text: the turbo-load wall multiplier in force
// is what a recording writes and what playing it puts back, from uncapped
// (0) to the largest a mod may choose; a value no session can have refuses
// the whole text, naming its line.
#include <gtest/gtest.h>

#include <string>

#include "frame/host_frame.h"
#include "media/cdrom.h"
#include "startup/replay_host_services.h"
#include "states/replay_host.h"

namespace {

TEST(ReplayHostSettings, TheTurboLoadWallMultiplierIsRecordedAndPutBack)
{
    replay_host_services_install();
    for (const int wall : {0, 1, 8, 1024}) {
        g_turbo_load_wall_multiplier = wall;
        char text[1024] = "";
        replay_host_settings_capture(text, sizeof text);
        EXPECT_NE(std::string(text).find("\nturbo_load_wall=" + std::to_string(wall) + "\n"), std::string::npos)
            << text;
        g_turbo_load_wall_multiplier = 77;
        char differs[256] = "?";
        EXPECT_EQ(replay_host_settings_apply(text, differs, sizeof differs), 1) << differs;
        EXPECT_STREQ(differs, "");
        EXPECT_EQ(g_turbo_load_wall_multiplier, wall);
        // The player's own value comes back after the replay.
        g_turbo_load_wall_multiplier = 3;
        replay_host_settings_apply(text, differs, sizeof differs);
        replay_host_settings_restore();
        EXPECT_EQ(g_turbo_load_wall_multiplier, 3) << wall;
    }
    const struct {
        const char* text;
        int ok;
        int wall;
        const char* differs;
    } lines[] = {
        {"turbo_load_wall=1\n", 1, 1, ""},  // recorded before the multiplier was
        {"turbo_load_wall=1025\n", 0, 5, "turbo_load_wall=1025 is not a whole number from 0 to 1024"},
        {"turbo_load_wall=-1\n", 0, 5, "turbo_load_wall=-1 is not a whole number from 0 to 1024"},
    };
    for (const auto& l : lines) {
        g_turbo_load_wall_multiplier = 5;
        char differs[256] = "?";
        EXPECT_EQ(replay_host_settings_apply(l.text, differs, sizeof differs), l.ok) << l.text;
        EXPECT_STREQ(differs, l.differs);
        EXPECT_EQ(g_turbo_load_wall_multiplier, l.wall) << l.text;
    }
    g_turbo_load_wall_multiplier = 0;
    replay_host_register(nullptr);
}

// A mod's disc speed divisor (up to 1024) is recorded and read back too.
TEST(ReplayHostSettings, AModsDiscSpeedDivisorIsRecordedAndPutBack)
{
    replay_host_services_install();
    for (const int divisor : {0, 4, 128, 1024}) {
        cdrom_set_speed(divisor);
        cdrom_set_game_speed(divisor);
        char text[1024] = "";
        replay_host_settings_capture(text, sizeof text);
        cdrom_set_speed(1);
        cdrom_set_game_speed(1);
        char differs[256] = "?";
        EXPECT_EQ(replay_host_settings_apply(text, differs, sizeof differs), 1) << differs;
        EXPECT_EQ(cdrom_get_speed(), divisor);
        EXPECT_EQ(cdrom_get_game_speed(), divisor);
    }
    char differs[256] = "";
    EXPECT_EQ(replay_host_settings_apply("cd_game_speed=1025\n", differs, sizeof differs), 0);
    EXPECT_STREQ(differs, "cd_game_speed=1025 is not a whole number from 0 to 1024");
    cdrom_set_speed(1);
    cdrom_set_game_speed(1);
    replay_host_register(nullptr);
}

}  // namespace
