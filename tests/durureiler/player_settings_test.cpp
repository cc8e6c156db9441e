// Player setting validation and the two value rules, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "player_settings.h"

namespace {

using namespace TarnwheelV4;

const PlayerSettingSpec& row(const char* id)
{
    const PlayerSettingSpec* s = find_extra_player_setting(id);
    if (!s) {
        for (const PlayerSettingSpec& e : kExistingPlayerSettings)
            if (player_setting_id(e) == id) return e;
    }
    EXPECT_NE(s, nullptr) << id;
    return *s;
}

struct Case {
    const char* id;
    std::string value;
    bool valid;
};

TEST(PlayerSettings, ValidationTable)
{
    const Case cases[] = {
        {"video.anisotropic_filtering", "8.0", true},
        {"video.anisotropic_filtering", "8.5", false},
        {"video.anisotropic_filtering", "1e1", true},
        {"video.anisotropic_filtering", "17", false},
        {"video.anisotropic_filtering", "8 ", false},
        {"video.anisotropic_filtering", " 8", true},  // strtod skips leading blanks
        {"video.anisotropic_filtering", "", false},
        {"video.bloom", "nan", false},
        {"video.bloom", "inf", false},
        {"video.bloom", "1e999", false},
        {"video.bloom", "2", true},
        {"video.match_display_max_lines", "0", true},
        {"video.match_display_max_lines", "240", true},
        {"video.match_display_max_lines", "120", false},
        {"video.supersample_disable_at_lines", "239", false},
        {"video.rewind_depth", "75", false},
        {"video.rewind_depth", "150", true},
        {"video.rewind_interval", "12", true},
        {"video.rewind_interval", "13", false},
        {"video.dithering", "native", false},
        {"video.dithering", "fine", true},
        {"video.internal_resolution", "4X", false},
        {"video.internal_resolution", "4x", true},
        {"video.internal_resolution", "default", true},
        {"video.internal_resolution", "", false},
        {"video.internal_resolution", "x", false},
        {"video.dynamic_resolution_min", "720P", true},
        {"video.dynamic_resolution_min", "display", true},
        {"video.dynamic_resolution_min", "480", true},
        {"video.dynamic_resolution_min", "auto", false},
        {"video.dynamic_resolution_min", "1", false},
        {"video.post_shader", std::string(255, 'a'), true},
        {"video.post_shader", std::string(256, 'a'), false},
        {"video.post_shader", "a\nb", false},
        {"video.post_shader", "a\rb", false},
        {"video.scanlines", "true", true},
        {"video.scanlines", "True", false},
        {"video.scanlines", "1", false},
        {"video.fov_scale", "0", false},
        {"video.fov_scale", "8", true},
        {"controller.mouse_sensitivity", "0.04", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player_setting_valid(row(c.id), c.value), c.valid) << c.id << " = '" << c.value << "'";
}

TEST(PlayerSettings, TableShape)
{
    std::set<std::string> ids;
    for (const PlayerSettingSpec& s : kExistingPlayerSettings) ids.insert(player_setting_id(s));
    for (const PlayerSettingSpec& s : kExtraPlayerSettings) ids.insert(player_setting_id(s));
    EXPECT_EQ(ids.size(), 48u);  // no id twice
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[0]), "video.internal_resolution");
    EXPECT_EQ(player_setting_id(kExtraPlayerSettings[40]), "video.rewind_interval");
    EXPECT_EQ(player_setting_heading(row("video.scanlines")), "CRT filter");
    EXPECT_EQ(player_setting_heading(row("video.bloom")), "Display");
    EXPECT_EQ(player_setting_heading(row("audio.buffer_ms")), "General");
}

TEST(PlayerSettings, HotkeyBinding)
{
    // One range for every reader: SDL's 26 buttons, singly or as a chord.
    const int cases[][3] = {{1000, 7, 7},  {27, 7, 7},   {111, 7, 111}, {-5, 7, 7},
                            {0, 7, 0},     {26, 7, 26},  {99, 7, 7},    {100, 7, 100},
                            {112, 7, 7},   {1001, 7, 1001}, {1000 + (1 << 25), 7, 1000 + (1 << 25)},
                            {1000 + (1 << 26), 7, 7}, {1000 + (1 << 26) + 1, 7, 7}};
    for (const auto& c : cases) EXPECT_EQ(normalize_hotkey_pad_binding(c[0], c[1]), c[2]) << c[0];
}

TEST(PlayerSettings, FastForwardPreference)
{
    EXPECT_EQ(psx_fast_forward_preference(std::nan("")), 4.0);
    EXPECT_EQ(psx_fast_forward_preference(INFINITY), 4.0);
    EXPECT_EQ(psx_fast_forward_preference(0.2), 1.0);
    EXPECT_EQ(psx_fast_forward_preference(7), 5.0);
    EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.34), 2.3);
    EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.35), 2.4);
}

}  // namespace
