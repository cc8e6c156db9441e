// The launcher model against fake host tables: console profile choice,
// init's normalising of settings, view switching, the launch gate (each
// test alone), the handshake, disc matching and the BIOS checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_files.h"
#include "launcher_profiles.h"
#include "test_support.h"

namespace {

using psx_test::TempDir;

std::unique_ptr<LauncherModel> make_model() { return std::make_unique<LauncherModel>(); }

// Init looks for the last chosen image in the working directory and beside
// the executable; give the whole program folders of its own.
class OwnFolders : public ::testing::Environment {
public:
    // The old folder is read before the change, so that TearDown can go back to it. The
    // executable's folder is overridden as well, because init searches both places.
    void SetUp() override
    {
        dir_ = std::make_unique<TempDir>();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_->path());
        lm_set_running_exe_dir(dir_->path().c_str());
    }
    // The process leaves the temporary folder before the folder object is dropped, so the working
    // directory is valid again by the time the folder goes away.
    void TearDown() override
    {
        std::filesystem::current_path(old_);
        lm_set_running_exe_dir(nullptr);
        dir_.reset();
    }

private:
    std::unique_ptr<TempDir> dir_;
    std::filesystem::path old_;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object, so nothing here deletes it.
const auto* const g_own_folders = ::testing::AddGlobalTestEnvironment(new OwnFolders);

// ---- Profiles ------------------------------------------------------------

TEST(LauncherProfiles, TableIsWhole)
{
    ASSERT_EQ(launcher_system_profile_count(), 23);
    for (int i = 0; i < 23; ++i) {
        const SystemProfile* p = launcher_system_profile_at(i);
        ASSERT_NE(p, nullptr);
        EXPECT_LE(p->controller.button_count, 24) << p->id;
        // A button's code must equal its position, so code that has one can use it as the other.
        for (int b = 0; b < p->controller.button_count; ++b) EXPECT_EQ(p->controller.buttons[b].code, b) << p->id;
        // Compares with the earlier entries alone, which covers each pair once by the end: entry 2
        // is held against 0 and 1.
        for (int k = 0; k < i; ++k) EXPECT_STRNE(p->id, launcher_system_profile_at(k)->id);
        EXPECT_STREQ(p->panels_controller[0], "controller_config");
        EXPECT_EQ(p->panels_controller[1], nullptr);
        // The platform name each profile stands for leads back to it.
        OstrelLauncherCGameInfo g{};
        g.platform = p->platform;
        // Compares addresses, not contents. Two profiles answering to the same platform name would
        // fail here, because the lookup can return just one of them.
        EXPECT_EQ(launcher_system_infer(&g), p) << p->platform;
    }
}

TEST(LauncherProfiles, PsxProfileValues)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    const SystemProfile* p = launcher_system_infer(&g);
    EXPECT_STREQ(p->id, "psx");
    EXPECT_EQ(p->controller.button_count, 24);
    EXPECT_EQ(p->controller.max_players, 8);
    EXPECT_EQ(p->save.kind, SAVE_MEMCARD);
    EXPECT_EQ(p->save.slots, 2);
    EXPECT_EQ(p->verify.mode, 1);
    EXPECT_EQ(p->hotkeys_mask, 0xEC391u);
    ASSERT_EQ(p->controller.locked_mode_count, 2);
    EXPECT_STREQ(p->controller.locked_modes[1].label, "Digital Pad");
    // One of the five is the SBI pattern. While no SBI import is set the model leaves it out of
    // the picker, which gives the four patterns expected in FilterOffersSbiOnlyWithAnImport.
    EXPECT_EQ(p->rom_filter.pattern_count, 5);
    EXPECT_STREQ(p->brand, "brand_psx.tga");
    EXPECT_EQ(p->video.frame_interp, 1);
    EXPECT_EQ(p->video.widescreen_cells, 0);
}

// Known names are matched without regard to letter case and may be aliases. For an unknown name
// has_bios decides: "Some Console" becomes psx with it and snes without it, and a null or empty
// name follows the same fallback.
TEST(LauncherProfiles, NameChoice)
{
    struct Case {
        const char* name;
        int has_bios;
        const char* id;
        const char* platform;
    } cases[] = {
        {"playstation", 0, "psx", "PLAYSTATION"},
        {"PlayStation 2", 0, "ps2", "PLAYSTATION 2"},
        {"Sega Saturn", 0, "saturn", "SEGA SATURN"},
        {"saturn", 0, "saturn", "SEGA SATURN"},
        {"famicom disk system", 0, "nes", nullptr},
        {"Game Gear", 0, "smsgg", nullptr},
        {"ogxbox", 0, "xbox", nullptr},
        {"sega cd", 0, "genesis", "SEGA CD"},
        {"Some Console", 1, "psx", nullptr},
        {"Some Console", 0, "snes", nullptr},
        {"", 0, "snes", nullptr},
        {nullptr, 1, "psx", nullptr},
    };
    for (const Case& c : cases) {
        OstrelLauncherCGameInfo g{};
        g.platform = c.name;
        g.has_bios = c.has_bios;
        const SystemProfile* p = launcher_system_infer(&g);
        EXPECT_STREQ(p->id, c.id) << (c.name ? c.name : "(null)");
        // A null platform in a row means that the id alone is compared. The "sega cd" row needs
        // both checks, because its profile carries the id "genesis" and is told apart by its
        // platform name.
        if (c.platform) {
            EXPECT_STREQ(p->platform, c.platform);
        }
    }
    EXPECT_STREQ(launcher_system_infer(nullptr)->id, "snes");
    const SystemProfile* cd = launcher_system_segacd_profile();
    // Two calls give the same object, so callers may compare profiles by address.
    EXPECT_EQ(cd, launcher_system_segacd_profile());
    EXPECT_EQ(cd->verify.mode, 1);
    EXPECT_STREQ(cd->rom_noun, "Disc");
    EXPECT_STREQ(cd->panels_settings[0], "system");
    EXPECT_EQ(lps_streq_ci("A", nullptr), 0);
    // Only A..Z fold.
    EXPECT_EQ(lps_streq_ci("\xc3\xa9", "\xc3\x89"), 0);
}

// ---- Init ----------------------------------------------------------------

TEST(LauncherModelInit, WithoutDescription)
{
    auto m = make_model();
    // No settings, no description and no image path: each value checked below is a default that
    // init must supply by itself.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->game_name, "Unknown Game");
    EXPECT_STREQ(m->region, "");
    EXPECT_EQ(m->platform, nullptr);
    EXPECT_EQ(m->player_count, 2);
    EXPECT_STREQ(m->rom_noun, "ROM");
    EXPECT_EQ(m->assist_direct_pad_bind_action, -1);
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_EQ(m->disc_selected, -1);
    EXPECT_STREQ(m->rom_file, "(none)");
    // The two dashes are also what the launch gate reads as "no readable image", so this text is
    // more than a label.
    EXPECT_STREQ(m->rom_size, "--");
    EXPECT_STREQ(m->binds[0][LNG_BTN_START], "Enter");
    // The first player starts with usable keys, while this button of the second player has none.
    EXPECT_STREQ(m->binds[1][0], "(unbound)");
    EXPECT_STREQ(m->netplay_host_port, "7777");
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_IDLE);
    launcher_model_release(m.get());
    launcher_model_release(nullptr);
}

TEST(LauncherModelInit, DiscListStopsAtFirstEmptyPath)
{
    // The empty third path ends the list, so the valid fourth and fifth entries are dropped too.
    // Of five discs two remain, and the first of them is selected.
    OstrelLauncherCDisc discs[5] = {{1, nullptr, "/x/a.cue"}, {2, nullptr, "/x/b.cue"}, {3, nullptr, ""},
                                    {4, nullptr, "/x/d.cue"}, {5, nullptr, "/x/e.cue"}};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.discs = discs;
    g.num_discs = 5;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->num_discs, 2);
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 0);
}

// Each row changes one thing in a fresh description and settings record before init, and its check
// then reads the model's own copy. A row that fails cannot affect the next one.
TEST(LauncherModelInit, SettingsAreNormalised)
{
    struct Case {
        const char* what;
        void (*setup)(OstrelLauncherCGameInfo&, OstrelLauncherCSettings&);
        bool (*check)(const LauncherModel&);
    } cases[] = {
        {"rewind depth 75 -> 50", [](OstrelLauncherCGameInfo&, OstrelLauncherCSettings& s) { s.rewind_depth = 75; },
         [](const LauncherModel& m) { return m.s.rewind_depth == 50; }},
        {"rewind interval 2 -> 15",
         [](OstrelLauncherCGameInfo&, OstrelLauncherCSettings& s) { s.rewind_interval = 2; },
         [](const LauncherModel& m) { return m.s.rewind_interval == 15; }},
        {"window width 1000 -> 960",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // The flag tells init that the host supports the setting. With it set, 1000 is not an
             // accepted width and becomes 960, while 1600 in the next row passes unchanged.
             g.has_window_size = 1;
             s.window_width = 1000;
         },
         [](const LauncherModel& m) { return m.s.window_width == 960; }},
        {"window width 1600 kept",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             g.has_window_size = 1;
             s.window_width = 1600;
         },
         [](const LauncherModel& m) { return m.s.window_width == 1600; }},
        {"deadzone 27 -> 25 on both",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // Just the first entry is set, to 27, and both come out as 25. The first player's
             // value is rounded and then also written to the second.
             g.has_deadzone_pct = 1;
             s.deadzone[0] = 27;
         },
         [](const LauncherModel& m) { return m.s.deadzone[0] == 25 && m.s.deadzone[1] == 25; }},
        {"deadzone 73 -> 50",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // Rounding alone would leave 73 far above 50, so this row shows the upper limit.
             g.has_deadzone_pct = 1;
             s.deadzone[0] = 73;
         },
         [](const LauncherModel& m) { return m.s.deadzone[0] == 50; }},
        {"interp limit 144 drops 165",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // With a limit of 144 four of the six default rates remain. The stored 165 is no
             // longer on offer and falls back to 0, while the next row shows that a rate equal to
             // the limit is kept.
             g.has_frame_interp = 1;
             g.frame_interp_max_fps = 144;
             s.frame_interp_fps = 165;
         },
         [](const LauncherModel& m) { return m.interp_fps_count == 4 && m.s.frame_interp_fps == 0; }},
        {"interp limit 144 keeps 144",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             g.has_frame_interp = 1;
             g.frame_interp_max_fps = 144;
             s.frame_interp_fps = 144;
         },
         [](const LauncherModel& m) { return m.s.frame_interp_fps == 144; }},
        {"default interp limit offers six rates", [](OstrelLauncherCGameInfo&, OstrelLauncherCSettings&) {},
         [](const LauncherModel& m) { return m.interp_fps_count == 6; }},
        {"direct pad action 0 -> -1",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings&) {
             // The description counts actions from 1 and the model from 0, with -1 for none. With
             // four bindings 0 means none, 5 lies past the end, and 1 becomes index 0, as this row
             // and the next two show.
             g.assist_binding_count = 4;
             g.assist_direct_pad_bind_action = 0;
         },
         [](const LauncherModel& m) { return m.assist_direct_pad_bind_action == -1; }},
        {"direct pad action above count -> -1",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings&) {
             g.assist_binding_count = 4;
             g.assist_direct_pad_bind_action = 5;
         },
         [](const LauncherModel& m) { return m.assist_direct_pad_bind_action == -1; }},
        {"direct pad action 1 -> 0",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings&) {
             g.assist_binding_count = 4;
             g.assist_direct_pad_bind_action = 1;
         },
         [](const LauncherModel& m) { return m.assist_direct_pad_bind_action == 0; }},
        {"mouse defaults when never set",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // A sensitivity of 0 is read as "never set", and then the whole group of mouse
             // defaults is written, not just the sensitivity. The player source 2 is changed to 1
             // as well.
             g.has_mouse_controls = 1;
             s.mouse_sensitivity = 0;
             s.player_src[0] = 2;
         },
         [](const LauncherModel& m) {
             return m.s.player_src[0] == 1 && m.s.mouse_enabled == 1 && m.s.mouse_sensitivity == 0.06f &&
                    m.s.mouse_invert_y == 1 && m.s.mouse_bind[1] == 2 && m.s.mouse_bind[2] == -1;
         }},
        {"mouse sensitivity clamped",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // A nonzero sensitivity counts as set by the user, so it is limited to 0.5 and not
             // replaced by the default 0.06.
             g.has_mouse_controls = 1;
             s.mouse_sensitivity = 3.0f;
         },
         [](const LauncherModel& m) { return m.s.mouse_sensitivity == 0.5f; }},
        {"players 0 -> 2, native count wins",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings&) { g.native_player_count = 12; },
         [](const LauncherModel& m) { return m.player_count == 8; }},
        {"profile limits players",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings&) {
             // The host asks for four players but the Game Boy profile allows one, and the lower
             // number wins. In the row above, 12 native players are cut to the PlayStation
             // profile's 8 in the same way.
             g.platform = "GAME BOY";
             g.num_players = 4;
         },
         [](const LauncherModel& m) { return m.player_count == 1; }},
        {"negative card switch -> off, zero -> on",
         [](OstrelLauncherCGameInfo&, OstrelLauncherCSettings& s) {
             // Zero is what a cleared settings record holds, so it has to mean "on". Switching a
             // card off takes a negative value, which the model stores as 0.
             s.memcard_enabled[0] = -1;
             s.memcard_enabled[1] = 0;
         },
         [](const LauncherModel& m) { return m.s.memcard_enabled[0] == 0 && m.s.memcard_enabled[1] == 1; }},
        {"locked pad mode written to all players",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings&) {
             // The pad mode is supported but not selectable, so the locked mode applies to all
             // eight players whatever their settings hold. The value 7 is out of range and is
             // brought down to 2 first.
             g.pad_mode_supported = 1;
             g.pad_mode_selectable = 0;
             g.locked_pad_mode = 7;
         },
         [](const LauncherModel& m) { return m.locked_pad_mode == 2 && m.s.pad_mode[0] == 2 && m.s.pad_mode[7] == 2; }},
        {"unlisted pad mode becomes the listed one",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // Mode 2 is not on offer with this description and becomes 1. Mode 3 stays, since
             // has_native_negcon is set.
             g.pad_mode_supported = 1;
             g.pad_mode_selectable = 1;
             s.pad_mode[0] = 2;
             s.pad_mode[1] = 3;
             g.has_native_negcon = 1;
         },
         [](const LauncherModel& m) { return m.s.pad_mode[0] == 1 && m.s.pad_mode[1] == 3; }},
        {"renderer outside labels picks OpenGL",
         [](OstrelLauncherCGameInfo& g, OstrelLauncherCSettings& s) {
             // Static, because init reads the labels after this setup function has returned.
             static const char* const labels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
             g.has_renderer = 1;
             g.renderer_labels = labels;
             // Two of the three labels are announced, so "Vulkan" is not on offer. The stored 5
             // matches neither, and init then prefers the label for OpenGL, index 1, over the
             // first entry.
             g.num_renderers = 2;
             s.renderer = 5;
         },
         [](const LauncherModel& m) { return m.s.renderer == 1; }},
        {"netplay launch record cleared",
         [](OstrelLauncherCGameInfo&, OstrelLauncherCSettings& s) {
             // The record describes one launch, so values left in the settings by an earlier run
             // must not survive init.
             s.netplay_launch.enabled = 1;
             s.netplay_launch.session_id = 9;
         },
         [](const LauncherModel& m) { return m.s.netplay_launch.enabled == 0 && m.s.netplay_launch.session_id == 0; }},
        {"patch without support dropped",
         [](OstrelLauncherCGameInfo&, OstrelLauncherCSettings& s) {
             // The description does not announce patch support, so both the switch and the path
             // are cleared. A switch left on without its path would be refused by the launch gate.
             s.rom_patch_enabled = 1;
             strcpy(s.rom_patch_path, "/p.ips");
         },
         [](const LauncherModel& m) { return m.s.rom_patch_enabled == 0 && m.s.rom_patch_path[0] == 0; }},
    };
    for (const Case& c : cases) {
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        OstrelLauncherCSettings s{};
        s.rewind_depth = 100;
        s.rewind_interval = 4;
        c.setup(g, s);
        auto m = make_model();
        launcher_model_init(m.get(), &s, &g, nullptr);
        EXPECT_TRUE(c.check(*m)) << c.what;
    }
}

TEST(LauncherModelInit, CommitCopiesSettingsBack)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    OstrelLauncherCSettings in{};
    in.volume = 70;
    auto m = make_model();
    launcher_model_init(m.get(), &in, &g, nullptr);
    m->s.volume = 33;
    OstrelLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(out.volume, 33);
    // Compares the two records byte by byte, so a field added to the settings later is covered
    // without a change here.
    EXPECT_EQ(memcmp(&out, &m->s, sizeof out), 0);
}

// ---- Views, polling, helpers ----------------------------------------------

std::vector<int> g_mode_calls;

TEST(LauncherModelViews, NetplayPolicyFollowsViews)
{
    OstrelLauncherCNetplayCallbacks np{};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.netplay_supported = 1;
    g.netplay = &np;
    g.netplay_mode_changed = [](int active) { g_mode_calls.push_back(active); };
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Drops whatever init may have reported, so the list compared below holds the view changes of
    // this test and nothing else.
    g_mode_calls.clear();
    launcher_model_set_view(m.get(), LNG_VIEW_NETPLAY);
    m->netplay_list_fresh = 1;
    // Moving from netplay to settings keeps the netplay policy active and makes no callback, but
    // the room list is no longer fresh. The policy ends with the dashboard, so the host hears 1
    // once and 0 once.
    launcher_model_set_view(m.get(), LNG_VIEW_SETTINGS);
    EXPECT_TRUE(m->netplay_policy_active);
    EXPECT_FALSE(m->netplay_list_fresh);
    launcher_model_set_view(m.get(), LNG_VIEW_DASHBOARD);
    EXPECT_FALSE(m->netplay_policy_active);
    EXPECT_EQ(g_mode_calls, (std::vector<int>{1, 0}));
    // Neither an unknown view number nor a view whose provider is absent may be entered. Both
    // requests leave the current view as it was.
    launcher_model_set_view(m.get(), (LngView)11);
    launcher_model_set_view(m.get(), LNG_VIEW_CUSTOM_CONTENT);  // no provider
    EXPECT_EQ(m->view, LNG_VIEW_DASHBOARD);
}

// A room counts as local when the lobby is still joined and an endpoint is given. In the lobby the
// host's delay of 4 is kept, but 1 is replaced by 6. Outside the lobby the host's values are not
// used: the delay is 6 and rollback is on, although the callbacks answer 4 and 0.
TEST(LauncherModelViews, ResumedNetplayRoom)
{
    struct Case {
        int in_lobby;
        const char* endpoint;
        int delay;
        int want_local;
        int want_delay;
    } cases[] = {{1, "10.0.0.2:7777", 1, 1, 6}, {1, "", 4, 0, 4}, {0, "10.0.0.2:7777", 4, 0, 6}};
    for (const Case& c : cases) {
        // The callbacks cannot capture the loop variable, so the row is copied into a static
        // object that they can reach by name.
        static Case cur;
        cur = c;
        OstrelLauncherCNetplayCallbacks np{};
        np.in_lobby = [](void*) { return cur.in_lobby; };
        np.rollback_get = [](void*) { return 0; };
        np.input_delay_get = [](void*) { return cur.delay; };
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.netplay_supported = 1;
        g.netplay = &np;
        g.resume_netplay_room = 1;
        g.resume_netplay_endpoint = c.endpoint;
        auto m = make_model();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_EQ(m->view, LNG_VIEW_NETPLAY);
        EXPECT_TRUE(m->netplay_list_fresh);
        EXPECT_EQ(m->netplay_local_room, c.want_local) << c.endpoint;
        EXPECT_EQ(m->netplay_lobby_input_delay, c.want_delay) << c.endpoint;
        EXPECT_EQ(m->netplay_rollback, c.in_lobby ? 0 : 1);
    }
}

// The first row is the control with nothing missing. Each other row takes away one thing, and that
// alone must open the wizard.
TEST(LauncherModelInit, SetupWizardOpensWhenSomethingIsMissing)
{
    TempDir dir;
    const std::string disc = dir / "game.cue";
    psx_test::write_text(disc, "x");
    struct Case {
        const char* what;
        bool with_image;
        int needs_setup;
        bool bios_bad;
        bool open;
    } cases[] = {{"all there", true, 0, false, false},
                 {"no image", false, 0, false, true},
                 {"host asks", true, 1, false, true},
                 {"BIOS refused", true, 0, true, true}};
    for (const Case& c : cases) {
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.setup_wizard_supported = 1;
        g.needs_setup = c.needs_setup;
        g.has_bios = 1;
        if (c.bios_bad)
            g.bios_verify = [](const char*, OstrelLauncherCBiosVerify* out) {
                // Answers successfully with an empty result, whose ok member is 0, and so refuses
                // the BIOS. The other rows set no verifier and have no BIOS path, which counts as
                // usable.
                memset(out, 0, sizeof *out);
                return 1;
            };
        auto m = make_model();
        launcher_model_init(m.get(), nullptr, &g, c.with_image ? disc.c_str() : nullptr);
        EXPECT_EQ(m->setup_wizard_open != 0, c.open) << c.what;
    }
}

OstrelLauncherCCustomContentStatus g_status;

// Init polls once by itself, so the progress of 250 is already limited to 100 before the test
// makes a poll of its own.
TEST(LauncherModelViews, CustomContentPoll)
{
    OstrelLauncherCCustomContentProvider p{};
    p.import_status = [](void*, OstrelLauncherCCustomContentStatus* st) {
        *st = g_status;
        return 1;
    };
    OstrelLauncherCGameInfo g{};
    g.custom_content = &p;
    g_status = {};
    g_status.state = 1;
    g_status.progress = 250;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_EQ(m->content_status.progress, 100);
    EXPECT_TRUE(launcher_model_custom_content_busy(m.get()));
    // State 7 is unknown. The model reports an error but keeps the last valid state, 1, so an
    // import that was running is still treated as running.
    g_status.state = 7;
    launcher_model_custom_content_poll(m.get());
    EXPECT_EQ(m->content_status.state, 1);
    EXPECT_STREQ(m->content_error, "The importer returned an unknown status.");
}

TEST(LauncherModelHelpers, ScrollIntoView)
{
    EXPECT_EQ(launcher_model_scroll_into_view(10, 20, 0, 100, 4), 0);
    // The item ends at 110 and the view at 100, so scrolling by 10 is the least that shows all of
    // it.
    EXPECT_EQ(launcher_model_scroll_into_view(90, 110, 0, 100, 0), 10);
    EXPECT_EQ(launcher_model_scroll_into_view(-20, -10, 0, 100, 0), -20);
    // The item covers the view on both sides, and no offset could show more of it, so the position
    // does not change.
    EXPECT_EQ(launcher_model_scroll_into_view(-20, 120, 0, 100, 0), 0);
    // The item is 205 high in a view of 100. Aligning its end would give 200 and hide its start,
    // so the start at 95 is used.
    EXPECT_EQ(launcher_model_scroll_into_view(95, 300, 0, 100, 0), 95);
}

TEST(LauncherModelHelpers, CopyAndAppendStayTerminated)
{
    // Six bytes hold five characters and the terminator, which is why "abcdefgh" ends up as
    // "abcde".
    char b[6];
    safe_copy(b, sizeof b, "abcdefgh");
    EXPECT_STREQ(b, "abcde");
    safe_copy(b, sizeof b, nullptr);
    EXPECT_STREQ(b, "");
    safe_copy(b, 0, "x");  // nothing written
    // The buffer is empty at this point. "1234" leaves room for one more character, so the next
    // call adds just the 'x' of "xyz", and the call after that finds no room and changes nothing.
    lm_appendf(b, sizeof b, "%d", 1234);
    lm_appendf(b, sizeof b, "%s", "xyz");
    EXPECT_STREQ(b, "1234x");
    lm_appendf(b, sizeof b, "more");
    EXPECT_STREQ(b, "1234x");
    EXPECT_EQ(clampi(5, 1, 3), 3);
    EXPECT_EQ(clampi(-5, 1, 3), 1);
    EXPECT_EQ(clampf(0.001f, 0.01f, 0.5f), 0.01f);
}

// ---- Launch gate ----------------------------------------------------------

int g_lobby = 0;
// Read by callbacks that cannot capture anything. A test using them must set both values before
// each check, because they keep whatever the test before it left there.
int g_library_ready = 1;

// A host whose image and BIOS both pass, so a model set up from it can launch. Tests start here
// and break one thing. The model's description points into this object, so the host should outlive
// the model.
struct GateHost {
    TempDir dir;
    std::string disc;
    std::string bios;
    OstrelLauncherCGameInfo g{};

    GateHost()
    {
        disc = dir / "game.cue";
        psx_test::write_text(disc, "FILE \"game.bin\" BINARY\n");
        bios = dir / "bios.bin";
        psx_test::write_file(bios, std::vector<uint8_t>(512 * 1024, 0x11));
        g.platform = "PLAYSTATION";
        g.has_bios = 1;
        g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
            out->verdict = 1;
            // Launching needs the verdict alone. The netplay mark and the fingerprint below are
            // there for the netplay check, which also wants a fingerprint that is not empty.
            out->netplay_ok = 1;
            strcpy(out->serial, "SLUS-00001");
            strcpy(out->disc_fp, "ab");
            return 1;
        };
        g.bios_verify = [](const char*, OstrelLauncherCBiosVerify* out) {
            memset(out, 0, sizeof *out);
            out->ok = 1;
            return 1;
        };
    }
};

TEST(LauncherGate, EachTestAloneWithItsBlocker)
{
    struct Case {
        int test;
        const char* blocker;
        // Breaks a single condition in a model that could launch until then. The functions set
        // model fields directly, so no init or poll gets the chance to put the value right again.
        void (*spoil)(LauncherModel&);
    } cases[] = {
        {2, "The selected game image is still waiting for its preparation.",
         [](LauncherModel& m) { m.prepare_selection_pending = 1; }},
        {3, "The required key files are not ready.", [](LauncherModel& m) { m.system_media_keys_required = 1; }},
        {4, "Not every required game image is selected.",
         [](LauncherModel& m) {
             // Static, because the model keeps the pointer after the function returns. The
             // provider and file tables in the rows below are static for the same reason.
             static OstrelLauncherCRomSourceProvider p{};
             // No required image is listed at all, and the gate refuses that too.
             p.count = [](void*) { return 0; };
             p.get = [](void*, int, OstrelLauncherCRomSource*) { return 1; };
             p.set_path = [](void*, int, const char*) { return 1; };
             m.rom_sources = &p;
         }},
        {5, "The required system files are not ready.",
         [](LauncherModel& m) {
             static OstrelLauncherCSystemFiles f{};
             f.count = [](void*) { return 1; };
             f.get = [](void*, int, OstrelLauncherCSystemFile* out) {
                 strcpy(out->id, "fw");
                 out->required = 1;
                 return 1;
             };
             f.set = [](void*, const char*, const char*) { return 1; };
             m.system_files = &f;
         }},
        {6, "A custom-content import is running or waiting for its review.",
         [](LauncherModel& m) {
             // Answers without touching the status, so the state 4 written into the model two
             // lines below comes from the test and not from the importer.
             static OstrelLauncherCCustomContentProvider p{};
             p.import_status = [](void*, OstrelLauncherCCustomContentStatus*) { return 1; };
             m.custom_content = &p;
             m.content_status.state = 4;
         }},
        {7, "No readable game image is selected.", [](LauncherModel& m) { strcpy(m.rom_size, "--"); }},
        {8, "ROM patching is on but no patch file is chosen.",
         [](LauncherModel& m) {
             m.rom_patch_supported = 1;
             m.s.rom_patch_enabled = 1;
         }},
        {9, "The game image is not accepted.", [](LauncherModel& m) { m.verify.verdict = 3; }},
        {10, "The BIOS is not usable.", [](LauncherModel& m) { m.setup_bios_ok = 0; }},
        {11, "A preparation job is running.", [](LauncherModel& m) { m.setup_preparing = 1; }},
        {12, "A Transfer Pak or the cartridge library is not ready.",
         [](LauncherModel& m) {
             // The slot is switched on but has no file, and files are required, so the first port
             // blocks.
             m.require_tpak_files = 1;
             m.tpak_slots = 1;
             m.s.tpak_enabled[0] = 1;
         }},
        {13, "A memory card is not usable.",
         [](LauncherModel& m) {
             static OstrelLauncherCCardPathSlot slots[1] = {};
             static OstrelLauncherCCardPaths c{};
             c.slots = slots;
             c.slot_count = 1;
             c.validate = [](void*, int, const char*, char*, size_t) { return 0; };
             // A lambda called on the spot looks up the Dreamcast profile and copies it into
             // static storage, where the model may point to it. This profile is needed because the
             // check covers cards whose files the host manages.
             static const SystemProfile dc = *[] {
                 OstrelLauncherCGameInfo g{};
                 g.platform = "SEGA DREAMCAST";
                 return launcher_system_infer(&g);
             }();
             m.profile = &dc;
             m.card_paths = &c;
             strcpy(m.s.memcard_path[0], "/cards/a.bin");
             // The host has looked at the card and found it invalid. Both facts are needed, since
             // a card that was never inspected gives no verdict to act on.
             m.host_card_inspected[0] = 1;
             m.host_card_info[0].valid = 0;
         }},
        {14, "A peripheral is not ready.",
         [](LauncherModel& m) {
             static OstrelLauncherCPeripheral p[2] = {};
             // One ready peripheral is not enough. The second one must block, so the check has to
             // go through the whole list.
             p[0].ready = 1;
             p[1].ready = 0;
             m.peripherals = p;
             m.num_peripherals = 2;
         }},
    };
    GateHost host;
    auto base = make_model();
    launcher_model_init(base.get(), nullptr, &host.g, host.disc.c_str());
    ASSERT_TRUE(base->setup_bios_ok);
    ASSERT_EQ(base->verify.verdict, 1);
    // The untouched model must pass first. Otherwise the refusals below could come from the setup
    // and not from the fault that each row puts in.
    ASSERT_TRUE(launcher_model_can_launch(base.get())) << lm_launch_blocker(base.get());
    EXPECT_EQ(lm_launch_blocker(base.get()), nullptr);
    for (const Case& c : cases) {
        // Each row gets its own copy of the passing model, so faults do not add up and the blocker
        // reported belongs to that row.
        auto m = make_model();
        *m = *base;
        c.spoil(*m);
        EXPECT_FALSE(launcher_model_can_launch(m.get())) << "test " << c.test;
        const char* why = lm_launch_blocker(m.get());
        // Stops the test on a null pointer before the text is compared, since a null reason means
        // that nothing blocks.
        ASSERT_NE(why, nullptr) << "test " << c.test;
        EXPECT_STREQ(why, c.blocker) << "test " << c.test;
    }
    EXPECT_FALSE(launcher_model_can_launch(nullptr));
    EXPECT_STREQ(lm_launch_blocker(nullptr), "There is no launcher state.");
}

TEST(LauncherGate, CartridgeLibraryDecidesInsideLobby)
{
    GateHost host;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &host.g, host.disc.c_str());
    static OstrelLauncherCNetplayCallbacks np{};
    np.in_lobby = [](void*) { return g_lobby; };
    static OstrelLauncherCCartridgeLibrary lib{};
    lib.ready = [](void*) { return g_library_ready; };
    m->netplay = &np;
    m->cartridge_library = &lib;
    m->require_tpak_files = 1;
    m->tpak_slots = 1;
    m->s.tpak_enabled[0] = 1;
    strcpy(m->s.tpak_rom_path[0], "/carts/a.gb");  // not readable
    // Outside a lobby the file itself counts, and as it cannot be read, port 0 blocks the launch.
    g_lobby = 0;
    EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), 0);
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    // Inside a lobby the library's answer replaces the file check. The same unreadable path now
    // passes when the library is ready and blocks when it is not.
    g_lobby = 1;
    g_library_ready = 1;
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
    g_library_ready = 0;
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    // Nothing blocks once a session is running, even with the library still not ready.
    m->in_session = 1;
    EXPECT_EQ(launcher_model_tpak_blocking_port(m.get()), -1);
}

TEST(LauncherGate, HostCardWithoutPathOrResolverNeverBlocks)
{
    GateHost host;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &host.g, host.disc.c_str());
    // A second description, used just to find the Dreamcast profile. The model itself was set up
    // as a PlayStation and takes the new profile by pointer.
    OstrelLauncherCGameInfo dcg{};
    dcg.platform = "SEGA DREAMCAST";
    m->profile = launcher_system_infer(&dcg);
    static OstrelLauncherCCardPathSlot slots[2] = {};
    static OstrelLauncherCCardPaths c{};
    c.slots = slots;
    c.slot_count = 2;
    c.validate = [](void*, int, const char*, char*, size_t) { return 0; };
    m->card_paths = &c;
    // Slot 1 is marked as inspected while its path is empty and its card information is not valid.
    // Slot 0 stays uninspected and so cannot be the one reported.
    m->host_card_inspected[1] = 1;
    // With no path and no way for the host to resolve an empty one, there is no card to complain
    // about, so the result is -1.
    EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), -1);
    // Once a resolver exists an empty path can stand for a real card, so the failed inspection of
    // slot 1 starts to count. The resolver's own answer of 0 does not lift the block.
    c.resolve_empty = [](void*, int, char*, size_t, char*, size_t) { return 0; };
    EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), 1);
    m->in_session = 1;
    EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), -1);
}

TEST(LauncherInspect, HostCardAnswersAreNormalised)
{
    static OstrelLauncherCCardPathSlot slots[2] = {};
    static OstrelLauncherCCardPaths c{};
    c.slots = slots;
    c.slot_count = 2;
    c.validate = [](void*, int, const char*, char*, size_t) { return 0; };
    c.inspect = [](void*, int slot, const char*, OstrelLauncherCCardInfo* out) {
        // Each answer is out of range on purpose. The 7 becomes a plain 1, the 99 used blocks are
        // cut to the capacity of 15, and in slot 1 the capacity of -3 becomes 0 and takes the used
        // count down with it.
        out->valid = 7;
        out->capacity = slot ? -3 : 15;
        out->used = 99;
        // Leaves no terminator, so the model has to end the text itself before anything may read
        // it as a string.
        memset(out->status, 'x', sizeof out->status);
        return 0;
    };
    OstrelLauncherCGameInfo g{};
    g.platform = "SEGA DREAMCAST";
    g.card_paths = &c;
    OstrelLauncherCSettings s{};
    strcpy(s.memcard_path[0], "/cards/a.bin");
    strcpy(s.memcard_path[1], "/cards/b.bin");
    auto m = make_model();
    launcher_model_init(m.get(), &s, &g, nullptr);
    ASSERT_TRUE(m->host_card_inspected[0]);
    EXPECT_EQ(m->host_card_info[0].valid, 1);
    EXPECT_EQ(m->host_card_info[0].used, 15);
    EXPECT_EQ(strlen(m->host_card_info[0].status), sizeof m->host_card_info[0].status - 1);
    EXPECT_EQ(m->host_card_info[1].capacity, 0);
    EXPECT_EQ(m->host_card_info[1].used, 0);
    // Both cards count as valid after the clean-up, so neither blocks, although inspect returned
    // 0.
    EXPECT_EQ(launcher_model_host_card_blocking_slot(m.get()), -1);
}

TEST(LauncherGate, VerdictTwoPlaysButClosesModsAndNetplay)
{
    GateHost host;
    static OstrelLauncherCNetplayCallbacks np{};
    host.g.netplay_supported = 1;
    host.g.netplay = &np;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &host.g, host.disc.c_str());
    EXPECT_TRUE(launcher_model_can_open_mods(m.get()));
    EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    // The verdict is still 1 here, so the missing fingerprint alone closes netplay.
    m->verify.disc_fp[0] = 0;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
    // Verdict 2 is the middle ground: the game may still be played, but mods and netplay want
    // verdict 1.
    m->verify.verdict = 2;
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
    EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
}

TEST(LauncherGate, NoDiscVerifierMeansNotVerifiedWithoutSerial)
{
    GateHost host;
    host.g.disc_verify = nullptr;
    static OstrelLauncherCNetplayCallbacks np{};
    host.g.netplay_supported = 1;
    host.g.netplay = &np;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &host.g, host.disc.c_str());
    // Without a verifier the image can be neither confirmed nor refused, so it gets the middle
    // verdict. The serial stays empty, since nothing has read it from the disc.
    EXPECT_EQ(m->verify.verdict, 2);
    EXPECT_STREQ(m->verify.serial, "");
    EXPECT_EQ(m->verify.iso_ok, 0);
    EXPECT_FALSE(launcher_model_can_open_mods(m.get()));
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
}

TEST(LauncherDiscs, WrongDiscNoteRevealsTwice)
{
    GateHost host;
    host.g.disc_verify = [](const char*, OstrelLauncherCDiscVerify* out) {
        // Verdict 3 refuses the image, and serial_status 2 marks the serial as the reason. The
        // note is then put together from the serial found and the ones expected.
        out->verdict = 3;
        out->serial_status = 2;
        strcpy(out->serial, "SLES-00002");
        strcpy(out->expected_serials, "SLUS-00001");
        return 1;
    };
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &host.g, host.disc.c_str());
    char note[256];
    bool wrong = false;
    launcher_model_disc_note(m.get(), note, sizeof note, &wrong);
    EXPECT_TRUE(wrong);
    EXPECT_STREQ(note, "This disc is SLES-00002. This build needs SLUS-00001.");
    // Each successful call uses up one showing. The third returns false, so the note can be
    // brought up twice and no more.
    EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
    EXPECT_TRUE(launcher_model_disc_note_reveal(m.get()));
    EXPECT_FALSE(launcher_model_disc_note_reveal(m.get()));
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
}

// A request goes from ANNOUNCE to RUN to WORKING and back to IDLE. The steps let the launcher show
// its announcement before the work starts, so they must be asked for in this order.
TEST(LauncherGate, Handshake)
{
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    launcher_model_launch_request(m.get());
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_ANNOUNCE);
    EXPECT_TRUE(launcher_model_launch_announced(m.get()));
    // A second request while one is pending changes nothing and does not restart the announcement.
    launcher_model_launch_request(m.get());
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_ANNOUNCE);
    // The first call just moves on from the announcement. The launch is due at the second call at
    // the earliest.
    EXPECT_FALSE(launcher_model_launch_due(m.get()));
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_RUN);
    // Another action waiting, here quitting, holds the launch back without cancelling it. When the
    // action is gone the same request goes through.
    m->action = LNG_ACTION_QUIT;
    EXPECT_FALSE(launcher_model_launch_due(m.get()));
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_RUN);
    m->action = LNG_ACTION_NONE;
    EXPECT_TRUE(launcher_model_launch_due(m.get()));
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_WORKING);
    // A request made while the launch is being worked on is ignored, so the work is not started a
    // second time.
    launcher_model_launch_request(m.get());
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_WORKING);
    launcher_model_launch_finish(m.get(), false);
    EXPECT_EQ(m->launch_pending, LNG_LAUNCH_IDLE);
}

// ---- Discs ----------------------------------------------------------------

TEST(LauncherDiscs, LabelsNumbersAndMatching)
{
    // Neither disc has a number and the first has no label, so both are filled in from the
    // position: index 0 reads "Disc 1" and index 1 has number 2. An index past the end gives
    // number 0.
    OstrelLauncherCDisc discs[2] = {{0, nullptr, "/a/Game.cue"}, {0, "Second", "/b/Game.cue"}};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.discs = discs;
    g.num_discs = 2;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc 1");
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Second");
    EXPECT_EQ(launcher_model_disc_number(m.get(), 1), 2);
    EXPECT_EQ(launcher_model_disc_number(m.get(), 2), 0);
    // Both stems match: no disc wins, the path becomes the selected disc's.
    launcher_model_set_rom(m.get(), "/c/Game.bin");
    EXPECT_EQ(m->disc_selected, 0);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 0), "/c/Game.bin");
    // Same key with another extension selects that disc.
    launcher_model_set_rom(m.get(), "/b/Game.bin");
    EXPECT_EQ(m->disc_selected, 1);
    // The setting holds the disc number, counted from 1, while disc_selected is an index counted
    // from 0.
    EXPECT_EQ(m->s.disc_index, 2);
    // Letter case counts: /B/game.bin matches neither path key nor stem.
    launcher_model_set_rom(m.get(), "/B/game.bin");
    EXPECT_EQ(m->disc_selected, 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), "/B/game.bin");
}

TEST(LauncherDiscs, LockedSelectionTakesOnlyTheSamePath)
{
    TempDir dir;
    const std::string a = dir / "a.cue", b = dir / "b.cue";
    psx_test::write_text(a, "x");
    psx_test::write_text(b, "y");
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.disc_selection_locked = 1;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, a.c_str());
    EXPECT_STREQ(m->rom_full, a.c_str());
    launcher_model_set_rom(m.get(), b.c_str());
    EXPECT_STREQ(m->rom_full, a.c_str());
    // A marker in place of the real size. Choosing the same path again must overwrite it, which
    // shows that the lock still lets the current file be read again.
    strcpy(m->rom_size, "stale");
    launcher_model_set_rom(m.get(), a.c_str());
    EXPECT_STRNE(m->rom_size, "stale");
}

// The word is matched in either letter case and keeps its spelling, so "DISC 1" becomes "DISC 3",
// and each match in the path is replaced. "Disc 12" is left alone because its number is 12 and not
// 1 followed by a 2.
TEST(LauncherDiscs, SwapToken)
{
    struct Case {
        const char* in;
        const char* word;
        // Tells whether something must stand between the word and the number. With it set "Disc1"
        // is not a match, and without it "cd1" is.
        bool sep;
        int from, to;
        int count;
        const char* out;
    } cases[] = {
        {"Game (Disc 1).cue", "disc", true, 1, 2, 1, "Game (Disc 2).cue"},
        {"game_cd1.bin", "cd", false, 1, 2, 1, "game_cd2.bin"},
        {"Game (Disc 12).cue", "disc", true, 1, 2, 0, "Game (Disc 12).cue"},
        {"DISC 1/disc 1.cue", "disc", true, 1, 3, 2, "DISC 3/disc 3.cue"},
        {"Game (Disc1).cue", "disc", true, 1, 2, 0, "Game (Disc1).cue"},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(lm_swap_disc_token(c.in, c.word, c.sep, c.from, c.to, out, sizeof out), c.count) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char tiny[8];
    // The result needs 18 bytes with its terminator and the buffer has 8, so no replacement is
    // reported.
    EXPECT_EQ(lm_swap_disc_token("Game (Disc 1).cue", "disc", true, 1, 2, tiny, sizeof tiny), 0);
}

TEST(LauncherDiscs, AutofillFindsSiblings)
{
    TempDir dir;
    const std::string d1 = dir / "Game (Disc 1).cue", d2 = dir / "Game (Disc 2).cue";
    psx_test::write_text(d1, "1");
    psx_test::write_text(d2, "2");
    // This file is never written, but its path may not be empty, because an empty path would end
    // the disc list before the second entry.
    const std::string missing2 = dir / "elsewhere.cue";
    OstrelLauncherCDisc discs[2] = {{1, nullptr, d1.c_str()}, {2, nullptr, missing2.c_str()}};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.discs = discs;
    g.num_discs = 2;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, d1.c_str());
    // The name of the first disc with its 1 changed to 2 leads to a file that exists, so the
    // unreadable second path is replaced. The result is the number of discs filled in.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), d2.c_str());
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 2);
}

// ---- Cartridge verdicts -----------------------------------------------------

TEST(LauncherRom, FingerprintVerdicts)
{
    TempDir dir;
    const std::string good = dir / "good.sfc", bad = dir / "bad.sfc", zip = dir / "z.sfc", none = dir / "none.sfc";
    psx_test::write_text(good, "hello");
    psx_test::write_text(bad, "other");
    // The first four bytes are the signature of a ZIP file. The name still ends in .sfc, so the
    // content and not the extension must lead to the archive verdict.
    psx_test::write_file(zip, {0x50, 0x4B, 0x03, 0x04, 0, 0});
    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    g.name = "Test Game";
    g.has_expected_crc = 1;
    g.expected_crc = 0x3610A686u;  // zlib.crc32(b"hello")
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, good.c_str());
    EXPECT_EQ(m->rom_verdict, LNG_ROM_VERIFIED);
    EXPECT_STREQ(m->rom_crc32_hex, "3610A686");
    EXPECT_STREQ(m->rom_sha1_hex, "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    launcher_model_set_rom(m.get(), bad.c_str());
    EXPECT_EQ(m->rom_verdict, LNG_ROM_UNRECOGNIZED);
    EXPECT_NE(strstr(m->rom_detail, "Test Game needs the ROM it was built from (CRC32 3610A686)."), nullptr)
        << m->rom_detail;
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    char report[2048];
    const size_t n = launcher_model_rom_report(m.get(), report, sizeof report);
    // The returned length leaves out the terminator, as strlen does.
    EXPECT_EQ(n, strlen(report));
    // Searching backwards from position 0 can match at the very start alone, so this checks how
    // the report begins.
    EXPECT_EQ(std::string(report).rfind("Test Game: ROM not recognized\nFile: " + bad + "\nSHA-256: ", 0), 0u) << report;
    EXPECT_NE(strstr(report, "Required: the ROM it was built from (CRC32 3610A686)\n"), nullptr);
    launcher_model_set_rom(m.get(), zip.c_str());
    EXPECT_EQ(m->rom_verdict, LNG_ROM_ARCHIVE);
    char head[64];
    launcher_model_rom_headline(m.get(), head, sizeof head);
    EXPECT_STREQ(head, "Archive, not a ROM");
    // The file was never created. The size goes back to two dashes, which also keeps the launch
    // gate closed.
    launcher_model_set_rom(m.get(), none.c_str());
    EXPECT_EQ(m->rom_verdict, LNG_ROM_UNREADABLE);
    EXPECT_STREQ(m->rom_size, "--");
}

// ---- BIOS -------------------------------------------------------------------

TEST(LauncherBios, OnlyWholeImagesAreTaken)
{
    struct Case {
        size_t bytes;
        bool taken;
    } cases[] = {{512 * 1024, true}, {512 * 1024 - 1, false}, {512 * 1024 + 1, false}, {0, false}, {1024 * 1024, false}};
    // One byte less or more than 512 KiB is refused, and so are an empty file and one of twice the
    // size. No verifier is set, so the size alone decides.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string p = dir / "scph.bin";
        psx_test::write_file(p, std::vector<uint8_t>(c.bytes, 0x5A));
        OstrelLauncherCGameInfo g{};
        g.platform = "PLAYSTATION";
        g.has_bios = 1;
        g.host_persists_paths = 1;
        auto m = make_model();
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        launcher_model_request_bios_path(m.get(), p.c_str());
        // A refused file leaves the stored path empty, as it was, and raises the flag checked on
        // the next line.
        EXPECT_EQ(strcmp(m->s.bios_path, c.taken ? p.c_str() : ""), 0) << c.bytes;
        EXPECT_EQ(m->bios_pick_rejected != 0, !c.taken) << c.bytes;
        // A path already stored (an older settings file) is judged the same.
        strcpy(m->s.bios_path, p.c_str());
        launcher_model_refresh_bios_status(m.get());
        EXPECT_EQ(m->setup_bios_ok != 0, c.taken) << c.bytes;
    }
}

TEST(LauncherBios, StatusWithoutVerifierAndOpenBios)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.has_bios = 1;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // An empty path is a valid choice and stands for OpenBIOS, so it passes without any file.
    EXPECT_TRUE(m->setup_bios_ok);
    EXPECT_STREQ(m->setup_bios_detail, "Using OpenBIOS.");
    strcpy(m->s.bios_path, "/nonexistent/bios.bin");
    launcher_model_refresh_bios_status(m.get());
    EXPECT_FALSE(m->setup_bios_ok);
    EXPECT_STREQ(m->setup_bios_detail, "BIOS file not found.");
    // Paths are compared with letter case. Null and empty both mean that no file is chosen, so
    // they are equal.
    EXPECT_EQ(lm_bios_paths_equal("/a/B.bin", "/a/b.bin"), 0);
    EXPECT_EQ(lm_bios_paths_equal("", nullptr), 1);
}

TEST(LauncherBios, RetailNeedingRegenOpensConfirmationOutsideWizard)
{
    TempDir dir;
    const std::string p = dir / "retail.bin";
    psx_test::write_file(p, std::vector<uint8_t>(512 * 1024, 1));
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.has_bios = 1;
    g.host_persists_paths = 1;
    g.bios_verify = [](const char* path, OstrelLauncherCBiosVerify* out) {
        memset(out, 0, sizeof *out);
        // No path is accepted and any path needs regeneration, so the BIOS is fine after init and
        // the question comes up with the request below.
        out->ok = path[0] == 0;
        out->needs_regen = path[0] != 0;
        return 1;
    };
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_request_bios_path(m.get(), p.c_str());
    EXPECT_TRUE(m->bios_confirm_open);
    // The chosen file waits here and the stored path stays empty until the user confirms.
    // Cancelling drops the waiting path and leaves the settings as they were.
    EXPECT_STREQ(m->bios_pending_path, p.c_str());
    EXPECT_STREQ(m->s.bios_path, "");
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, "");
}

}  // namespace

namespace {

// Without an SBI import the picker offers no SBI files, nor names them.
TEST(LauncherRom, FilterOffersSbiOnlyWithAnImport)
{
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    RomFilterSpec f = launcher_model_rom_filter(m.get());
    // Copied into strings, so the comparison goes by text and not by pointer.
    std::vector<std::string> got(f.patterns, f.patterns + f.pattern_count);
    EXPECT_EQ(got, (std::vector<std::string>{"*.cue", "*.bin", "*.car", "*.chd"}));
    EXPECT_STREQ(f.desc, "PlayStation disc (.cue/.bin/.car/.chd)");
    // The host's own list is filtered the same way.
    static const char* const host[] = {"*.SBI", "*.iso"};
    g.rom_patterns = host;
    g.num_rom_patterns = 2;
    g.rom_filter_desc = "Discs";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    f = launcher_model_rom_filter(m.get());
    ASSERT_EQ(f.pattern_count, 1);
    EXPECT_STREQ(f.patterns[0], "*.iso");
    EXPECT_STREQ(f.desc, "Discs");
    // With an import the filter is the list as given.
    m->import_sbi_cb = [](const char*, const char*, char*, size_t, char*, size_t) { return 1; };
    f = launcher_model_rom_filter(m.get());
    // Compares the pointers: with an import set the host's own array is handed back and not a
    // filtered copy.
    EXPECT_EQ(f.patterns, host);
    EXPECT_EQ(f.pattern_count, 2);
    launcher_model_release(m.get());
}

}  // namespace

// The picker's suggested name is the host path's last component, after
// either separator; an override does not change it.
TEST(LauncherDiscs, SuggestedNameIsTheHostFileName)
{
    OstrelLauncherCDisc discs[4] = {{0, nullptr, "/games/set/Game (Disc 1).cue"},
                                    {0, nullptr, "C:\\set\\sub/Game (Disc 2).cue"},
                                    {0, nullptr, "D:\\only\\back\\slash.chd"},
                                    {0, nullptr, "plain.bin"}};
    OstrelLauncherCGameInfo g{};
    g.platform = "PLAYSTATION";
    g.discs = discs;
    g.num_discs = 4;
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Replaces the path of the first disc. The expected name is still that of the host's file, so
    // the suggestion must not be taken from the path now in use.
    launcher_model_set_disc_path(m.get(), 0, "/elsewhere/other.cue");
    const struct {
        int idx;
        const char* want;
    } cases[] = {{0, "Game (Disc 1).cue"}, {1, "Game (Disc 2).cue"}, {2, "slash.chd"}, {3, "plain.bin"},
                 {4, ""},                  {-1, ""}};
    for (const auto& c : cases) EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), c.idx), c.want) << c.idx;
    EXPECT_STREQ(launcher_model_disc_suggested_name(nullptr, 0), "");

    // A path ending in a separator has no last component, so the suggestion is empty. The path
    // itself is not empty, so the list goes on.
    OstrelLauncherCDisc trailing[2] = {{0, nullptr, "/games/"}, {0, nullptr, "/games/b.cue"}};
    g.discs = trailing;
    g.num_discs = 2;
    auto t = make_model();
    launcher_model_init(t.get(), nullptr, &g, nullptr);
    EXPECT_STREQ(launcher_model_disc_suggested_name(t.get(), 0), "");
}

// Header sizes before the hashed body: the iNES magic only on an image
// longer than its 16-byte header, a copier header only at 512 past a whole
// KiB, and none at all on the 3DS.
TEST(LauncherRom, HeaderBytesTable)
{
    const uint8_t ines[4] = {0x4E, 0x45, 0x53, 0x1A};
    const struct {
        const char* system;
        bool magic;
        size_t size;
        size_t want;
    } cases[] = {
        {"nes", true, 17, 16},         {"nes", true, 16, 0},          {"nes", true, 16 + 1024 * 40, 16},
        {"nes", false, 1024 + 512, 512}, {"snes", false, 1024 * 64 + 512, 512}, {"snes", false, 512, 512},
        {"snes", false, 1024 * 64, 0}, {"snes", false, 1024 + 511, 0}, {"3ds", true, 1024 + 512, 0},
        {"3DS", false, 1024 + 512, 0}, {nullptr, false, 1024 + 512, 512}, {"nes", true, 1024 + 512, 16},
    };
    // With 1536 bytes the rest after whole KiB is 512, so a copier header is assumed, even for an
    // image of 512 bytes in all. The iNES magic goes first: the same 1536 bytes with it give 16. A
    // null system still follows the copier rule, and "3DS" matches in either case.
    for (const auto& c : cases) {
        // The filler cannot be mistaken for the iNES magic, so rows without it really test the
        // size rule.
        std::vector<uint8_t> img(c.size, 0xA5);
        if (c.magic) memcpy(img.data(), ines, sizeof ines);
        EXPECT_EQ(launcher_rom_header_bytes(c.system, img.data(), img.size()), c.want)
            << (c.system ? c.system : "(none)") << " " << c.size << (c.magic ? " iNES" : "");
    }
    // The size would suggest a header of 512, but without data the answer is 0.
    EXPECT_EQ(launcher_rom_header_bytes("snes", nullptr, 1536), 0u);
}

// A FIFO chosen as the game image or as a disc never blocks the model: it
// is not ready, and a cartridge read of it ends as an empty file.
TEST(LauncherRom, FifoImageNeverBlocks)
{
    psx_test::TempDir dir;
    const std::string fifo = dir / "image.sfc";
    // Opening a FIFO for reading normally waits for a writer, and here none ever comes. A plain
    // open anywhere in the model would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    psx_test::write_text(dir / "real.sfc", "ROM");
    EXPECT_FALSE(lm_path_readable(fifo.c_str()));
    EXPECT_TRUE(lm_path_readable((dir / "real.sfc").c_str()));
    EXPECT_TRUE(lm_path_readable(dir.path().c_str())) << "a folder still opens (extracted images)";

    OstrelLauncherCGameInfo g{};
    g.platform = "SUPER NINTENDO";
    auto m = make_model();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_rom(m.get(), fifo.c_str());
    EXPECT_EQ(m->rom_verdict, LNG_ROM_UNREADABLE);
    // A FIFO without a writer gives end of file at once when it is opened without waiting, so it
    // looks like a file of no bytes.
    EXPECT_STREQ(m->rom_detail, "This file is empty.");
    EXPECT_STREQ(m->rom_size, "--");

    OstrelLauncherCDisc discs[2] = {{0, nullptr, fifo.c_str()}, {0, nullptr, "/missing/two.cue"}};
    OstrelLauncherCGameInfo d{};
    d.platform = "PLAYSTATION";
    d.discs = discs;
    d.num_discs = 2;
    auto p = make_model();
    launcher_model_init(p.get(), nullptr, &d, nullptr);
    EXPECT_FALSE(launcher_model_disc_ready(p.get(), 0));
    EXPECT_EQ(launcher_model_discs_ready_count(p.get()), 0);
    // Neither disc is ready, so there is nothing to fill in from. The search must still come back
    // without waiting on the FIFO.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(p.get()), 0);
}
