// The in-game menu host's table and session settings without a window:
// what each call accepts, posts and answers, and the debug view read back
// by Python's json.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/host_pause.h"
#include "frame/present_surface.h"
#include "startup/ingame_menu_host.h"
#include "startup/ingame_menu_session.h"
#include "startup/ingame_menu_settings.h"
#include "startup/launcher_game_info.h"
#include "startup/player_settings_provider.h"
#include "input/player_devices.h"
#include "input/player_input.h"
#include "user_settings.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "startup/session_video.h"
#include "frame/host_overlay.h"
#include "states/host_osd.h"
#include "states/runtime_menu.h"
#include "test_support.h"

namespace {

// A mod catalogue of two features: PGXP (off) and image filtering (on).
OstrelLauncherCModFeature g_features[2];

int fake_count(void*) { return 2; }
int fake_get(void*, int i, OstrelLauncherCModFeature* out)
{
    if (i < 0 || i > 1) return 0;
    *out = g_features[i];
    return 1;
}

OstrelLauncherCModProvider catalogue()
{
    OstrelLauncherCModProvider p;
    std::memset(&p, 0, sizeof p);
    p.feature_count = fake_count;
    p.feature_get = fake_get;
    return p;
}

std::string g_switched;  // the feature switches the service handed on
void note_feature(const char* package, const char* feature, int on)
{
    g_switched += std::string(package) + "/" + feature + (on ? "=on " : "=off ");
}

class MenuHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_pause_reset();
        mh_reset();
        ovl_session_reset();
        std::memset(g_features, 0, sizeof g_features);
        std::strcpy(g_features[0].package_id, "psx.enhancement.pgxp");
        std::strcpy(g_features[0].id, "pgxp");
        std::strcpy(g_features[1].package_id, "psx.enhancement.image-filtering");
        std::strcpy(g_features[1].id, "image-filtering");
        g_features[1].enabled = 1;
        mh_refresh_snapshot();
    }
    void TearDown() override
    {
        host_pause_reset();
        ovl_session_reset();
        g_host_quit_requested = 0;
    }
    // The service's pass as the host frame runs it.
    int serve()
    {
        psx_host_menu_set_enabled(1);
        host_pause_service();
        return host_menu_take_exit();
    }
};

}  // namespace

TEST_F(MenuHost, ExitRequestsAndTheirUnknownValues)
{
    struct Case {
        int how, taken;
    } cases[] = {{0, HOST_MENU_EXIT_QUIT}, {1, HOST_MENU_EXIT_LAUNCHER}, {2, HOST_MENU_EXIT_RELAUNCH},
                 {7, HOST_MENU_EXIT_QUIT}, {-3, HOST_MENU_EXIT_QUIT}};
    for (const Case& c : cases) {
        g_host_quit_requested = 0;
        g_menu_host.request_exit(c.how);
        EXPECT_EQ(serve(), c.taken) << c.how;
    }
}

TEST_F(MenuHost, VideoChangesNeedARestartOnlyAwayFromBootAndNow)
{
    PsxHostVideoSettings now{};
    g_menu_host.video_get(&now);
    PsxHostVideoSettings next = now;
    next.fullscreen = now.fullscreen ? 0 : 1;
    EXPECT_EQ(g_menu_host.video_apply(&next), 0u);
    next = now;
    next.renderer = now.renderer == 2 ? 0 : 2;
    EXPECT_EQ(g_menu_host.video_apply(&next) & 1u, 1u);
    EXPECT_EQ(g_menu_host.video_apply(nullptr), 0u);
}

TEST_F(MenuHost, RequestsAreCheckedBeforeTheyArePosted)
{
    EXPECT_EQ(g_menu_host.mod_set("pkg", "feature", nullptr, "true"), 0);  // a switch: after a restart
    EXPECT_EQ(g_menu_host.mod_set("pkg", "feature", "opt", "v"), 0);  // no running plug-in takes it live
    EXPECT_EQ(g_menu_host.mod_set(nullptr, "feature", nullptr, "true"), 0);
    EXPECT_EQ(g_menu_host.mod_set("pkg", "feature", nullptr, nullptr), 0);
    EXPECT_EQ(g_menu_host.state_slot_count(), 12);
    EXPECT_EQ(g_menu_host.state_save(12), 0);
    EXPECT_EQ(g_menu_host.state_save(-1), 0);
    EXPECT_EQ(g_menu_host.state_load(3), 0);  // no such slot file
    EXPECT_EQ(g_menu_host.disc_insert(0), -1);
    EXPECT_EQ(g_menu_host.disc_insert(1), -1);  // an empty tray
    EXPECT_EQ(g_menu_host.set_paused(1), 1);
    EXPECT_EQ(g_menu_host.abi_version, PSX_MENU_HOST_ABI);
}

TEST_F(MenuHost, GameInfoListsTheSessionDisc)
{
    OstrelLauncherCGameInfo gi;
    std::memset(&gi, 0, sizeof gi);
    g_menu_host.launcher_game_info(&gi);
    EXPECT_EQ(gi.num_discs, 0);  // no disc path
    EXPECT_STREQ(gi.platform, "PLAYSTATION");
    EXPECT_EQ(gi.num_players, 2);
    // Vulkan only where the game offers it, as in the launcher.
    EXPECT_EQ(gi.num_renderers, 2);
    EXPECT_STREQ(gi.renderer_labels[1], "OpenGL");
    // The mods the launcher showed (the player-settings view of them).
    EXPECT_EQ(gi.mods, player_settings_provider(nullptr));
    g_launcher_vulkan_available = true;
    std::memset(&gi, 0, sizeof gi);
    g_menu_host.launcher_game_info(&gi);
    EXPECT_EQ(gi.num_renderers, 3);
    g_launcher_vulkan_available = false;
    g_ovl_identity.disc_path = "/games/disc.cue";
    g_ovl_identity.lock_mode = true;
    g_ovl_identity.locked_modes[0] = 2;
    std::memset(&gi, 0, sizeof gi);
    g_menu_host.launcher_game_info(&gi);
    ASSERT_EQ(gi.num_discs, 1);
    EXPECT_STREQ(gi.discs[0].path, "/games/disc.cue");
    EXPECT_STREQ(gi.discs[0].label, "Game disc");
    EXPECT_EQ(gi.pad_mode_selectable, 0);
    EXPECT_EQ(gi.locked_pad_mode, 2);
}

TEST_F(MenuHost, SessionSettingsOutsideTheTableAndWithoutAWindow)
{
    int v = -5;
    EXPECT_EQ(mh_session_get(13, &v), 0);
    EXPECT_EQ(mh_session_set(13, 0), 0);
    EXPECT_EQ(mh_session_enabled(0), 0);
    EXPECT_EQ(mh_session_enabled(15), 0);
    EXPECT_EQ(mh_session_get(2, nullptr), 0);
    // No window: the scale is not offered.
    ASSERT_EQ(sdl_window, nullptr);
    EXPECT_EQ(mh_session_enabled(1), 0);
    EXPECT_EQ(mh_session_set(1, 2), 0);
    // The volume posts, the service applies it once.
    host_volume_set(70);
    EXPECT_EQ(mh_session_set(2, 101), 0);
    EXPECT_EQ(mh_session_set(2, 30), 1);
    ASSERT_EQ(mh_session_get(2, &v), 1);
    EXPECT_EQ(v, 30);
    EXPECT_EQ(host_volume_get(), 70);
    ovl_session_service();
    EXPECT_EQ(host_volume_get(), 30);
    host_volume_set(55);
    ovl_session_service();
    EXPECT_EQ(host_volume_get(), 55);
}

TEST_F(MenuHost, LookRowsFollowTheCatalogue)
{
    int v = -1;
    // Before the session's snapshot nothing is offered.
    EXPECT_EQ(mh_session_set(9, 1), 0);
    const OstrelLauncherCModProvider mods = catalogue();
    ovl_look_posted_reset(&mods);
    // PGXP is in the catalogue and off: switching it on takes a restart.
    EXPECT_EQ(mh_session_enabled(7), 1);
    ASSERT_EQ(mh_session_get(7, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(mh_session_set(7, 2), 0);  // past the row's values
    EXPECT_EQ(mh_session_set(7, 1), 2);
    ASSERT_EQ(mh_session_get(7, &v), 1);
    EXPECT_EQ(v, 1);
    // The CRT filter is not in the catalogue; options cannot be listed.
    EXPECT_EQ(mh_session_enabled(8), 0);
    EXPECT_EQ(mh_session_set(8, 1), 0);
    EXPECT_EQ(mh_session_enabled(12), 0);
    EXPECT_EQ(mh_session_set(12, 2), 0);
    // Antialiasing is the renderer's: 0 to 2, applied by the service.
    const int aa_before = g_video_post_aa;
    EXPECT_EQ(mh_session_set(9, 3), 0);
    EXPECT_EQ(mh_session_set(9, -1), 0);
    EXPECT_EQ(mh_session_set(9, 2), 1);
    ASSERT_EQ(mh_session_get(9, &v), 1);
    EXPECT_EQ(v, 2);
    ovl_session_service();
    EXPECT_EQ(g_video_post_aa, 2);
    g_video_post_aa = aa_before;
    // The feature switch went to the pause service as a mod post.
    HostMenuSettingsSink sink{};
    sink.set_feature = note_feature;
    host_pause_set_settings_sink(&sink);
    g_switched.clear();
    serve();
    host_pause_set_settings_sink(nullptr);
    EXPECT_EQ(g_switched, "psx.enhancement.pgxp/pgxp=on ");
    ovl_look_posted_reset(nullptr);
    EXPECT_EQ(mh_session_enabled(7), 0);
}

TEST_F(MenuHost, FallbackMenuSettings)
{
    int v = 0;
    g_video_win_w = 960;
    ASSERT_EQ(runtime_menu_setting_get(nullptr, PSX_MENU_SETTING_WINDOW_SCALE, &v), 1);
    EXPECT_EQ(v, 3);
    g_video_win_w = 2000;
    ASSERT_EQ(runtime_menu_setting_get(nullptr, PSX_MENU_SETTING_WINDOW_SCALE, &v), 1);
    EXPECT_EQ(v, 4);
    g_video_win_w = 100;
    ASSERT_EQ(runtime_menu_setting_get(nullptr, PSX_MENU_SETTING_WINDOW_SCALE, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(runtime_menu_setting_set(nullptr, PSX_MENU_SETTING_VOLUME, 101), 0);
    EXPECT_EQ(runtime_menu_setting_set(nullptr, PSX_MENU_SETTING_VOLUME, 40), 1);
    EXPECT_EQ(host_volume_get(), 40);
    EXPECT_EQ(runtime_menu_setting_set(nullptr, PSX_MENU_SETTING_FULLSCREEN, 1), 0);  // no window
    EXPECT_EQ(runtime_menu_setting_enabled(nullptr, PSX_MENU_SETTING_WINDOW_SCALE), 0);
    EXPECT_EQ(runtime_menu_setting_enabled(nullptr, PSX_MENU_SETTING_VOLUME), 1);
}

TEST_F(MenuHost, TheDebugViewIsJson)
{
    char text[768];
    const int n = psx_debug_menu_host_json(text, sizeof text);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, (int)sizeof text);
    const auto r = psx_test::run({PSX_PYTHON, "-c",
                                  "import json,sys; d=json.loads('{'+sys.argv[1]+'}'); "
                                  "print(len(d), d['provider'], d['attached'], d['open'], d['p1_cross_button'])",
                                  text});
    EXPECT_EQ(r.output, "19  0 0 -1\n") << text;
}

namespace {

int g_attaches, g_detaches;
const PsxMenuHost* g_table_seen;
int fake_attach(void*, void*, void*, const PsxMenuHost* host)
{
    ++g_attaches;
    g_table_seen = host;
    return 1;
}
void fake_detach(void*) { ++g_detaches; }
const PsxMenuProvider kFakeProvider = {PSX_MENU_PROVIDER_ABI, "fake", nullptr, fake_attach, nullptr,
                                       nullptr, nullptr, nullptr, fake_detach};

}  // namespace

TEST_F(MenuHost, AttachOnceOverOpenGlAndDetach)
{
    const bool gl_before = g_gl_active;
    g_gl_active = true;
    g_attaches = g_detaches = 0;
    ASSERT_EQ(psx_menu_set_provider(&kFakeProvider), 1);
    const int modes[2] = {3, 2};
    setenv("PSX_OVERLAY", "0", 1);
    ostrel_overlay_setup("/opt/game/tarnwheel", "Game", "/d.cue", true, false, modes);
    EXPECT_EQ(g_attaches, 0);
    EXPECT_EQ(ovl_attached_provider(), nullptr);
    setenv("PSX_OVERLAY", "1", 1);
    testing::internal::CaptureStdout();
    ostrel_overlay_setup("/opt/game/tarnwheel", "Game", "/d.cue", true, false, modes);
    ostrel_overlay_setup("/opt/game/tarnwheel", "Game", "/d.cue", true, false, modes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: in-game menu ready (fake)\n");
    unsetenv("PSX_OVERLAY");
    EXPECT_EQ(g_attaches, 1);
    EXPECT_EQ(ovl_attached_provider(), &kFakeProvider);
    ASSERT_EQ(g_table_seen, &g_menu_host);
    EXPECT_EQ(g_menu_host.default_selection, 0);
    EXPECT_NE(g_menu_host.session_get, nullptr);
    EXPECT_EQ(g_ovl_identity.locked_modes[0], 3);
    EXPECT_EQ(psx_host_menu_enabled(), 1);
    // The menu's exit request does not outlive it.
    g_menu_host.request_exit(0);
    ostrel_overlay_detach();
    ostrel_overlay_detach();
    EXPECT_EQ(g_detaches, 1);
    EXPECT_EQ(ovl_attached_provider(), nullptr);
    EXPECT_EQ(psx_host_menu_enabled(), 0);
    EXPECT_EQ(serve(), HOST_MENU_EXIT_NONE);
    psx_menu_set_provider(nullptr);
    g_gl_active = gl_before;
}

TEST_F(MenuHost, LauncherSettingsReachThePortsAndTheFile)
{
    psx_test::TempDir dir;
    TarnwheelV4::UserSettings before;
    before.has_renderer = true;
    before.renderer = 2;
    ASSERT_TRUE(TarnwheelV4::save_user_settings(dir.path() / "settings.toml", before));
    ingame_menu_settings_install(dir.path());
    set_player_device(g_players[0], "keyboard", 1);
    set_player_device(g_players[1], "none", 1);
    host_volume_set(80);
    struct Case {
        bool lock;
        int want_mode;
    } cases[] = {{false, 2}, {true, 3}};
    for (const Case& c : cases) {
        g_ovl_identity.lock_mode = c.lock;
        g_ovl_identity.locked_modes[0] = 3;
        OstrelLauncherCSettings s;
        std::memset(&s, 0, sizeof s);
        g_menu_host.launcher_settings_get(&s);
        s.player_src[1] = 1;  // port 2: the keyboard
        s.pad_mode[0] = 2;
        s.deadzone[0] = 20;
        s.volume = 33;
        g_menu_host.launcher_settings_apply(&s);
        EXPECT_EQ(g_players[1].kind, PLAYER_NONE);  // nothing before the service
        serve();
        EXPECT_EQ(g_players[1].kind, PLAYER_KEYBOARD);
        EXPECT_EQ(g_players[0].mode, c.want_mode);
        EXPECT_EQ(g_players[0].deadzone, 6553);
        EXPECT_EQ(host_volume_get(), 33);
        const auto r = psx_test::run({PSX_PYTHON, "-c",
                                      "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                                      "print(d['controller']['p2_device'], d['controller']['p1_mode'], "
                                      "d['audio']['volume'], d['video']['renderer'])",
                                      (dir.path() / "settings.toml").string()});
        EXPECT_EQ(r.output, std::string("keyboard ") + (c.lock ? "negcon" : "digital") + " 33 vulkan\n");
        set_player_device(g_players[1], "none", 1);
        host_volume_set(80);
    }
    // A file that does not parse is not written over.
    psx_test::write_text(dir.path() / "settings.toml", "[video\nrenderer = \n");
    OstrelLauncherCSettings s;
    std::memset(&s, 0, sizeof s);
    g_menu_host.launcher_settings_get(&s);
    s.volume = 45;
    g_menu_host.launcher_settings_apply(&s);
    serve();
    EXPECT_EQ(host_volume_get(), 45);
    const auto bytes = psx_test::read_file(dir.path() / "settings.toml");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[video\nrenderer = \n");
    host_pause_set_settings_sink(nullptr);
    g_ovl_identity.lock_mode = false;
}
