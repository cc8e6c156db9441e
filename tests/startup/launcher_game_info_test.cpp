// The launcher game record: the region label of a serial and what this
// title fills in (the console profiles are checked with the exchange).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "startup/launcher_game_info.h"
#include "startup/player_switches.h"
#include "startup/regional_launch.h"

namespace {

// A null field turns into "(none)", because building a std::string from a null pointer is
// undefined; a field left unset then shows up as a readable mismatch.
std::string text(const char* s) { return s ? s : "(none)"; }

// Gives a record whose pointers are null and whose counts are 0, so any other value seen after the
// fill was written by the fill.
OstrelLauncherCGameInfo zeroed()
{
    OstrelLauncherCGameInfo gi;
    std::memset(&gi, 0, sizeof gi);
    return gi;
}

}  // namespace

TEST(LauncherGameInfo, RegionLabelOfASerial)
{
    // Letter case and the character after the prefix make no difference, and a bare "scps" is
    // enough. A serial that is too short ("SL", "SLU"), empty or of an unlisted prefix gives an
    // empty label.
    struct Case {
        const char* serial;
        const char* label;
    } cases[] = {{"slus-01234", "(USA)"}, {"SCUS_945.03", "(USA)"}, {"LSP-123", "(USA)"}, {"sces-1", "(Europe)"},
                 {"SLES-00001", "(Europe)"}, {"SLPM-86000", "(Japan)"}, {"scps", "(Japan)"}, {"SL", ""},
                 {"SLU", ""}, {"PBPX-95000", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(region_label_from_serial(c.serial), c.label) << c.serial;
}

TEST(LauncherGameInfo, TheTitleFillsWhatItOffers)
{
    // The regional state is process-wide; it is cleared here so that the artwork and disc lock
    // checks below start without a package.
    TarnwheelV4::regional::reset();
    // This folder differs from the test program's own, so the keybinds and config checks can tell
    // which of the two was used.
    ae_oui_set_sidecar_paths("/opt/game/tarnwheel");
    // Both switches are globals that other tests may read, so their values are kept and put back
    // at the end.
    const int select_before = g_title_select_shortcuts, direct_before = g_title_direct_shortcut;
    g_title_select_shortcuts = 1;
    g_title_direct_shortcut = -1;
    const char* langs[] = {"English", "Português"};
    OstrelLauncherCGameInfo gi = zeroed();
    ASSERT_EQ(ae_fill_psx_launcher_game_info(&gi, "Morvane", "(Europe)", 2, false, false, false, true, true, 2, langs,
                                             2, 0),
              &gi);
    EXPECT_EQ(text(gi.name), "Morvane");
    EXPECT_EQ(text(gi.region), "(Europe)");
    EXPECT_EQ(text(gi.platform), "PLAYSTATION");
    // Beside the running program, whatever argv[0] says.
    const std::string here = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    // On Linux /proc/self/exe links to the running binary, which gives the expected folder without
    // relying on argv[0].
    EXPECT_EQ(text(gi.keybinds_path), here + "/keybinds.ini");
    EXPECT_EQ(text(gi.config_path), here + "/config.ini");
    EXPECT_EQ(gi.num_players, 2);
    // Vulkan not offered: two renderers, the labels still three.
    EXPECT_EQ(gi.num_renderers, 2);
    EXPECT_STREQ(gi.renderer_labels[2], "Vulkan");
    EXPECT_STREQ(gi.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_EQ(gi.pad_mode_selectable, 0);
    EXPECT_EQ(gi.locked_pad_mode, 2);
    EXPECT_EQ(gi.lock_device, 1);
    // The profile offers turbo loads; the hand-off does not.
    EXPECT_EQ(gi.has_turbo_loads, 0);
    EXPECT_EQ(gi.has_skip_fmv, 0);
    EXPECT_EQ(gi.has_native_negcon, 1);
    EXPECT_EQ(gi.has_analog_hold_mode, 1);
    EXPECT_EQ(gi.has_vsync_vrr, 1);
    EXPECT_EQ(gi.memcard_slots, 2);
    EXPECT_EQ(text(gi.bios_name), "PlayStation BIOS");
    EXPECT_EQ(gi.assist_binding_count, 4);
    EXPECT_STREQ(gi.assist_binding_labels[3], "Fast-forward toggle");
    EXPECT_EQ(gi.assist_fast_forward_divisor, 10);
    // Fatal on mismatch, because the next line indexes the second label.
    ASSERT_EQ(gi.num_languages, 2);
    EXPECT_STREQ(gi.language_labels[1], "Português");
    EXPECT_NE(gi.disc_verify, nullptr);
    EXPECT_NE(gi.memcard_inspect, nullptr);
    EXPECT_NE(gi.bios_verify, nullptr);
    // Select shortcuts on, no direct one: no default bindings offered.
    EXPECT_EQ(gi.assist_default_pad_bind, nullptr);
    EXPECT_EQ(gi.assist_default_key_bind, nullptr);
    EXPECT_EQ(gi.assist_direct_pad_bind_action, 0);
    // No regional package: no artwork, disc choice free.
    EXPECT_EQ(gi.artwork_root, nullptr);
    EXPECT_EQ(gi.disc_selection_locked, 0);
    // The description's defaults: the render pipeline rows, no quick controls.
    EXPECT_EQ(gi.has_render_pipeline, 1);
    EXPECT_EQ(gi.dashboard_quick_controls, 0);
    // Both offers are turned round from their defaults and filled into a fresh record, so nothing
    // left from the first fill can satisfy the checks.
    g_offer_render_pipeline = false;
    g_launcher_quick_controls = true;
    OstrelLauncherCGameInfo offers = zeroed();
    ae_fill_psx_launcher_game_info(&offers, "x", nullptr, 1, false, false, false, false, false, 1, nullptr, 0, 0);
    EXPECT_EQ(offers.has_render_pipeline, 0);
    EXPECT_EQ(offers.dashboard_quick_controls, 1);
    // Put back at once, since the fills further down read the same globals.
    g_offer_render_pipeline = true;
    g_launcher_quick_controls = false;

    // Select shortcuts are still on, so the direct shortcut alone makes the difference to the
    // default bindings. The action is the shortcut's index plus one: 2 gives 3 here, and -1 gave
    // 0, meaning none, above.
    g_title_direct_shortcut = 2;
    OstrelLauncherCGameInfo direct = zeroed();
    ae_fill_psx_launcher_game_info(&direct, nullptr, nullptr, 1, false, false, true, false, false, 1, nullptr, 0, 1);
    // A null name is passed on as null and not replaced by an empty string.
    EXPECT_EQ(direct.name, nullptr);
    EXPECT_EQ(direct.num_renderers, 3);
    EXPECT_EQ(direct.pad_mode_selectable, 1);
    EXPECT_EQ(direct.language_labels, nullptr);
    EXPECT_EQ(direct.resume_netplay_room, 1);
    // Both pointers are indexed below, so a null has to end the test here.
    ASSERT_NE(direct.assist_default_pad_bind, nullptr);
    ASSERT_NE(direct.assist_default_key_bind, nullptr);
    EXPECT_EQ(direct.assist_default_key_bind[15], 0);
    EXPECT_EQ(direct.assist_default_pad_bind[4], 0);
    EXPECT_EQ(direct.assist_direct_pad_bind_action, 3);

    // The package state is set by hand. The artwork folder is derived from the root: "/opt/game"
    // becomes "/opt/game/artwork".
    TarnwheelV4::regional::root = "/opt/game";
    TarnwheelV4::regional::disc_selection_locked = true;
    OstrelLauncherCGameInfo art = zeroed();
    ae_fill_psx_launcher_game_info(&art, "x", nullptr, 1, false, false, false, false, false, 1, nullptr, 0, 0);
    EXPECT_EQ(text(art.artwork_root), "/opt/game/artwork");
    EXPECT_EQ(art.disc_selection_locked, 1);
    TarnwheelV4::regional::reset();
    // A null record is accepted: the call hands the null back and has nothing to fill.
    EXPECT_EQ(ae_fill_psx_launcher_game_info(nullptr, "x", nullptr, 1, false, false, false, false, false, 1, nullptr,
                                             0, 0),
              nullptr);
    g_title_select_shortcuts = select_before;
    g_title_direct_shortcut = direct_before;
}
