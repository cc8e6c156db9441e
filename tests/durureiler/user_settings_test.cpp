// settings.toml reading: accepted edges, skipped values, the echo rule and
// the seat fill. Every fixture is valid TOML by Python's tomllib first.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "player_settings.h"
#include "toml_cases.h"
#include "user_settings.h"

namespace {

namespace fs = std::filesystem;
using TarnwheelV4::UserSettings;

UserSettings read_text(const std::string& text, bool check_toml = true)
{
    if (check_toml) EXPECT_TRUE(dr_test::tomllib_accepts(text)) << text;
    psx_test::TempDir dir;
    const auto file = dir.path() / "settings.toml";
    psx_test::write_text(file, text);
    return TarnwheelV4::load_user_settings(file);
}

struct ReadCase {
    const char* name;
    const char* text;
    std::function<void(const UserSettings&)> check;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Read, Case)
{
    const UserSettings s = read_text(GetParam().text);
    EXPECT_FALSE(s.parse_error);
    GetParam().check(s);
}

const ReadCase kReads[] = {
    {"empty", "",
     [](const UserSettings& s) {
         EXPECT_EQ(s.settings_format, 0);
         EXPECT_FALSE(s.has_renderer);
         EXPECT_EQ(s.volume, 100);
     }},
    {"width_low", "[video]\nwindow_width = 319\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_window_width); }},
    {"width_high", "[video]\nwindow_width = 7680\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_window_width);
         EXPECT_EQ(s.window_width, 7680);
     }},
    {"fullscreen_3", "[video]\nfullscreen = 3\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_fullscreen);
         EXPECT_EQ(s.fullscreen, 0);
     }},
    {"fullscreen_bool", "[video]\nfullscreen = true\n", [](const UserSettings& s) { EXPECT_EQ(s.fullscreen, 1); }},
    {"interp_fps_60", "[video]\nframe_interpolation_fps = 60\n",
     [](const UserSettings& s) {
         EXPECT_EQ(s.frame_interpolation_fps, 60);
         EXPECT_FALSE(s.has_frame_interpolation_fps);
     }},
    {"interp_fps_120", "[video]\nframe_interpolation_fps = 120\n",
     [](const UserSettings& s) { EXPECT_TRUE(s.has_frame_interpolation_fps); }},
    {"volume_high", "[audio]\nvolume = 150\n", [](const UserSettings& s) { EXPECT_EQ(s.volume, 100); }},
    {"volume_low", "[audio]\nvolume = -5\n", [](const UserSettings& s) { EXPECT_EQ(s.volume, 0); }},
    {"volume_float", "[audio]\nvolume = 50.0\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_volume); }},
    {"ff_round_down", "[hotkeys]\nfast_forward_speed = 2.345\n",
     [](const UserSettings& s) { EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.3); }},
    {"ff_round_up", "[hotkeys]\nfast_forward_speed = 2.35\n",
     [](const UserSettings& s) { EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.4); }},
    {"ff_low", "[hotkeys]\nfast_forward_speed = 0.5\n",
     [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
    {"ff_high", "[hotkeys]\nfast_forward_speed = 5.01\n",
     [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
    {"ff_int", "[hotkeys]\nfast_forward_speed = 3\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_fast_forward_speed);
         EXPECT_EQ(s.fast_forward_speed, 3.0);
     }},
    {"ff_nan", "[hotkeys]\nfast_forward_speed = nan\n",
     [](const UserSettings& s) { EXPECT_FALSE(s.has_fast_forward_speed); }},
    {"disc_zero", "[disc]\nselected = 0\n", [](const UserSettings& s) { EXPECT_EQ(s.disc_index, 1); }},
    {"disc_negative", "[disc]\nselected = -2\n", [](const UserSettings& s) { EXPECT_EQ(s.disc_index, 1); }},
    {"renderer_case", "[video]\nrenderer = \"Vulkan\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_renderer); }},
    {"renderer_vulkan", "[video]\nrenderer = \"vulkan\"\n", [](const UserSettings& s) { EXPECT_EQ(s.renderer, 2); }},
    {"timing_lowered", "[rozoded_timing]\nmode = \"STOCK\"\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_rozoded_timing_mode);
         EXPECT_EQ(s.rozoded_timing_mode, "stock");
     }},
    {"timing_unknown", "[rozoded_timing]\nmode = \"wild\"\n",
     [](const UserSettings& s) { EXPECT_FALSE(s.has_rozoded_timing_mode); }},
    {"mode_wins", "[controller]\np1_analog = false\np1_mode = \"negcon\"\n",
     [](const UserSettings& s) { EXPECT_EQ(s.p_mode[0], 3); }},
    {"mode_unknown", "[controller]\np1_mode = \"wheel\"\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_p_mode[0]);
         EXPECT_EQ(s.p_mode[0], 1);
     }},
    {"seat_fill", "[controller]\np2_deadzone = 100\ndeadzone = 5000\n",
     [](const UserSettings& s) {
         const int want[] = {5000, 100, 5000, 5000, 5000};
         for (int i = 0; i < 5; ++i) {
             EXPECT_TRUE(s.has_p_deadzone[i]) << i;
             EXPECT_EQ(s.p_deadzone[i], want[i]) << i;
         }
         EXPECT_EQ(s.deadzone, 5000);
     }},
    {"pad_top", "[hotkeys]\nrewind_pad = 2098151\n", [](const UserSettings& s) { EXPECT_EQ(s.hotkey_pad_rewind, 2098151); }},
    {"pad_past", "[hotkeys]\nrewind_pad = 2098152\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_hotkey_pad_rewind); }},
    {"pad_negative", "[hotkeys]\nrewind_pad = -1\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_hotkey_pad_rewind); }},
    {"echo_old", "[video]\nfast_boot = true\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.boot_keys_were_echoes);
         EXPECT_FALSE(s.has_fast_boot);
         EXPECT_TRUE(s.fast_boot);
     }},
    {"echo_current", "settings_format = 2\n[video]\nfast_boot = true\nbios_hle = true\n",
     [](const UserSettings& s) {
         EXPECT_FALSE(s.boot_keys_were_echoes);
         EXPECT_TRUE(s.has_fast_boot);
         EXPECT_TRUE(s.has_bios_hle);
     }},
    {"empty_name", "[netplay]\nplayer_name = \"\"\n",
     [](const UserSettings& s) { EXPECT_FALSE(s.has_netplay_player_name); }},
    {"video_not_table", "video = 5\n[audio]\nvolume = 7\nspu_hq = true\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_volume);
         EXPECT_EQ(s.extra_player_settings.size(), 1u);
         EXPECT_EQ(s.extra_player_settings.at("audio.spu_hq"), "true");
     }},
    // A NUL would end the name the file is opened by: another, shorter file.
    {"path_nul", "[memcard]\ncard1 = \"cards/a.mcd\\u0000.bak\"\ncard2 = \"cards/b.mcd\"\n[bios]\npath = \"\\u0000\"\n",
     [](const UserSettings& s) {
         EXPECT_FALSE(s.has_memcard1_path);
         EXPECT_TRUE(s.has_memcard2_path);
         EXPECT_EQ(s.memcard2_path, fs::path("cards/b.mcd"));
         EXPECT_FALSE(s.has_bios_path);
     }},
    {"aspect", "[video]\naspect_ratio = \"16:9\"\n",
     [](const UserSettings& s) {
         EXPECT_TRUE(s.has_aspect_ratio);
         EXPECT_EQ(s.aspect_num, 16);
     }},
    {"aspect_narrow", "[video]\naspect_ratio = \"1:1\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_aspect_ratio); }},
    {"extras_typed",
     "[video]\nbloom = 0.3\nanisotropic_filtering = 4\ndynamic_resolution_min = 720\ndithering = \"native\"\n"
     "scanlines = \"true\"\ninternal_resolution = \"8x\"\n[controller]\nanti_deadzone = 40000\n",
     [](const UserSettings& s) {
         const std::map<std::string, std::string> want = {{"video.bloom", "0.29999999999999999"},
                                                           {"video.anisotropic_filtering", "4"},
                                                           {"video.dynamic_resolution_min", "720"},
                                                           {"video.internal_resolution", "8x"}};
         EXPECT_EQ(s.extra_player_settings, want);
     }},
};

INSTANTIATE_TEST_SUITE_P(Settings, Read, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsRead, SyntaxErrorGivesDefaultsAndFlag)
{
    const UserSettings s = read_text("[video]\nrenderer = \"vulkan\"\n[audio]\nvolume = \n", false);
    EXPECT_TRUE(s.parse_error);
    EXPECT_FALSE(s.has_renderer);
    EXPECT_EQ(s.renderer, 1);
}

TEST(SettingsRead, MissingFileAndFolderPath)
{
    psx_test::TempDir dir;
    EXPECT_FALSE(TarnwheelV4::load_user_settings(dir.path() / "none.toml").parse_error);
    EXPECT_FALSE(TarnwheelV4::load_user_settings("").parse_error);
    // A folder in the way is a file that cannot be read, not an absent one.
    EXPECT_TRUE(TarnwheelV4::load_user_settings(dir.path()).parse_error);
}

// Only a fault of the text is a syntax error (the file is then set aside);
// a file that cannot be read is not, and both say why.
TEST(SettingsRead, SyntaxErrorOnlyForTheText)
{
    psx_test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path broken = dir.path() / "broken.toml";
    psx_test::write_text(broken, "[video\n");
    const fs::path deep = dir.path() / "deep.toml";
    psx_test::write_text(deep, "v = " + std::string(8000, '[') + std::string(8000, ']') + "\n");
    struct Case {
        fs::path path;
        bool syntax;
        std::string why_start;
    };
    const Case cases[] = {
        {dir.path(), false, dir.path().string() + " is a directory"},
        {fifo, false, fifo.string() + " is not a regular file (a FIFO)"},
        {broken, true, broken.string() + ": TOML syntax error: "},
        {deep, true, deep.string() + ": arrays and inline tables nest deeper than "},
    };
    for (const Case& c : cases) {
        const UserSettings s = TarnwheelV4::load_user_settings(c.path);
        EXPECT_TRUE(s.parse_error) << c.path;
        EXPECT_EQ(s.syntax_error, c.syntax) << c.path;
        EXPECT_EQ(s.read_error.rfind(c.why_start, 0), 0u) << s.read_error;
    }
    EXPECT_FALSE(read_text("a = 1\n").syntax_error);
}

}  // namespace
