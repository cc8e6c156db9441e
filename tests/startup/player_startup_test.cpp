// The player settings at start-up: application over the game's switches,
// the launcher baseline and store, title shortcuts, the session values and
// the set-aside of a broken settings.toml.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "controllers/sio_pad.h"
#include "frame/host_shortcuts.h"
#include "frame/present_step.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "startup/player_startup_settings.h"
#include "startup/player_switches.h"
#include "test_support.h"

namespace fs = std::filesystem;
using TarnwheelV4::UserSettings;

namespace {

// Starts at -1, which a hook call with 0 or 1 cannot leave, so a hook that was not called shows up
// as such.
int s_batching = -1;
void record_batching(int on) { s_batching = on; }

// The settings under test live in process-wide globals. SetUp applies a default RuntimeConfig, so
// each test begins from the switches a game without special wishes gives. That does not cover
// everything: tests that touch g_title_direct_shortcut, the environment or the session values set
// those up or put them back themselves.
class PlayerStartup : public ::testing::Test {
protected:
    void SetUp() override { player_switches_from_game(TarnwheelV4::RuntimeConfig{}); }
    // Tests register a hooks struct that lives on their own stack, so the registration is dropped
    // here before another test runs.
    void TearDown() override { psx_startup_set_hooks(nullptr); }
};

TEST_F(PlayerStartup, ApplicationReadsNumbersAsValidationDoes)
{
    UserSettings p;
    // Exponent and fraction forms count as numbers: "1e1" must arrive as 10, "2.5e2" as 250, and
    // "1.5" as 1500 because supersampling is held in thousandths.
    p.extra_player_settings["video.anisotropic_filtering"] = "1e1";
    p.extra_player_settings["audio.buffer_ms"] = "2.5e2";
    p.extra_player_settings["video.supersample"] = "1.5";
    p.extra_player_settings["video.dithering"] = "native";  // invalid: skipped
    // The capital P is deliberate: preset ids are matched without regard to case, so this must
    // give 1080.
    p.extra_player_settings["video.dynamic_resolution_min"] = "1080P";
    p.extra_player_settings["runtime.bios_hle_keep_intro"] = "true";
    bool keep_intro = false;
    int audio_buffer = 180;
    // Taken before the call, because an invalid value must leave the switch at what it was,
    // whatever that is, and not at a fixed number.
    const int dithering = g_video_dithering;
    apply_extra_player_settings(p, keep_intro, audio_buffer);
    EXPECT_EQ(g_video_aniso, 10);
    EXPECT_EQ(audio_buffer, 250);
    EXPECT_EQ(g_video_ss_milli, 1500);
    // The title's resolution record has to follow the player's factor as well, not only the live
    // g_video_ss_milli.
    EXPECT_EQ(g_title_resolution.supersample_milli, 1500);
    EXPECT_EQ(g_video_dithering, dithering);
    EXPECT_EQ(g_video_dynres_min, 1080);
    EXPECT_TRUE(keep_intro);
}

TEST_F(PlayerStartup, SelectShortcutsNeedTheGamesConsent)
{
    UserSettings p;
    p.extra_player_settings["controller.select_shortcuts"] = "true";
    bool keep = false;
    int buf = 0;
    // The player's request alone is not enough: with consent at 0 the same "true" gives no
    // shortcuts and no default binding for the pad.
    g_player_title_select_allowed = 0;
    apply_extra_player_settings(p, keep, buf);
    EXPECT_EQ(g_title_select_shortcuts, 0);
    EXPECT_EQ(title_pad_default(0), 0);
    g_player_title_select_allowed = 1;
    // The same settings are applied a second time, so the changed consent is the only cause of the
    // different result.
    apply_extra_player_settings(p, keep, buf);
    EXPECT_EQ(g_title_select_shortcuts, 1);
    // A pad code is 1000 plus a mask of SDL button numbers. Back is 4 and the right stick is 8, so
    // 1000 + 16 + 256 = 1272; with the left shoulder, 9, slot 2 gives 1000 + 16 + 512 = 1528. Slot
    // 3, the toggle, has no Select combination and stays 0.
    EXPECT_EQ(title_pad_default(0), 1272);
    EXPECT_EQ(title_pad_default(2), 1528);
    EXPECT_EQ(title_pad_default(3), 0);
    // A direct shortcut takes the place of the Select combination for its slot: index 1 with
    // button 4 gives 1000 + (1 << 4) = 1016, a single button.
    g_title_direct_shortcut = 1;
    g_title_direct_button = 4;
    EXPECT_EQ(title_pad_default(1), 1016);
    // -1 means no direct shortcut. The global outlives the test, so it is put back by hand.
    g_title_direct_shortcut = -1;
}

// A title that turns the Select shortcuts off unbinds the three pad
// shortcuts (the toggle is no Select shortcut); its direct shortcut is
// bound after that. With them on, the bindings stay as they were.
TEST_F(PlayerStartup, TitleWithoutSelectShortcutsUnbindsThePad)
{
    // The third row shows the order: all three Select slots are cleared to 0 first, and then slot
    // 1 receives 1016. The other way round the direct shortcut would be wiped.
    const struct {
        bool select;
        const char* direct;
        int want[4];
    } cases[] = {
        {true, "", {7, 7, 7, 7}},
        {false, "", {0, 0, 0, 7}},
        {false, "save_state_menu", {0, 1000 + (1 << 4), 0, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.select ? "on " : "off ") + c.direct);
        // 7 is neither the unbound value 0 nor a code from 1000 up, so a slot still holding 7 was
        // not written.
        for (int i = 0; i < 4; ++i)
            *hotkey_pad_binding_slot(i) = 7;
        g_title_direct_shortcut = -1;
        TarnwheelV4::RuntimeConfig rc;
        rc.select_shortcuts = c.select;
        rc.direct_shortcut = c.direct;
        // The button is set in each row; with an empty direct_shortcut it must have no effect, as
        // the 7s and 0s of the first two rows show.
        rc.direct_shortcut_button = "back";
        player_switches_from_game(rc);
        EXPECT_EQ(g_title_select_shortcuts, c.select ? 1 : 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(*hotkey_pad_binding_slot(i), c.want[i]) << i;
    }
    g_title_direct_shortcut = -1;
}

// The game description's controller block: its direct shortcut (button
// numbers as SDL's own name lookup gives them), the legacy pad config and
// the JogCon default, as player_switches_from_game applies them.
TEST_F(PlayerStartup, TitleControllerFieldsReachTheBindings)
{
    // Used below as a printf format, filled with the shortcut and then the button. The comparison
    // is against the whole of stderr, so changing the wording of the message means changing it
    // here too.
    const std::string warn = "tarnwheel: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n";
    struct Case {
        const char* shortcut;
        const char* button;
        int index;   // -1: refused
        int number;  // SDL's button number
    } cases[] = {
        {"rewind", "back", 0, 4},
        {"save_state_menu", "leftshoulder", 1, 9},
        {"fast_forward", "rightstick", 2, 8},
        {"fast_forward_toggle", "a", 3, 0},
        {"fast_forward", "touchpad", 2, 20},
        {"rewind", "trigger", -1, 0},
        {"jump", "a", -1, 0},
        {"rewind", "", -1, 0},
    };
    for (const Case& c : cases) {
        // Refused rows expect -1 and come after accepted ones, so without this reset they would
        // find the index of an earlier row.
        g_title_direct_shortcut = -1;
        g_title_direct_button = 0;
        for (int i = 0; i < 4; ++i)
            *hotkey_pad_binding_slot(i) = 7;
        TarnwheelV4::RuntimeConfig rc;
        rc.direct_shortcut = c.shortcut;
        rc.direct_shortcut_button = c.button;
        testing::internal::CaptureStderr();
        player_switches_from_game(rc);
        const std::string err = testing::internal::GetCapturedStderr();
        // A refusal is total: a good shortcut with a bad button, or the reverse, gives one warning
        // and leaves both the index and all four slots alone.
        if (c.index < 0) {
            char line[256];
            std::snprintf(line, sizeof line, warn.c_str(), c.shortcut, c.button);
            EXPECT_EQ(err, line) << c.shortcut << " " << c.button;
            EXPECT_EQ(g_title_direct_shortcut, -1);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(*hotkey_pad_binding_slot(i), 7) << c.shortcut << " " << c.button;
            // The checks below use the index as a slot number, which -1 is not.
            continue;
        }
        EXPECT_EQ(err, "") << c.shortcut;
        EXPECT_EQ(g_title_direct_shortcut, c.index) << c.shortcut;
        EXPECT_EQ(g_title_direct_button, c.number) << c.button;
        // Exactly one slot may change. "a" is button 0 and gives 1001, "touchpad" is button 20 and
        // gives 1049576; the others keep 7 because a default RuntimeConfig leaves the Select
        // shortcuts on.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(*hotkey_pad_binding_slot(i), i == c.index ? 1000 + (1 << c.number) : 7) << c.shortcut << i;
        EXPECT_EQ(title_pad_default(c.index), 1000 + (1 << c.number));
    }
    g_title_direct_shortcut = -1;

    TarnwheelV4::RuntimeConfig rc;
    rc.legacy_pad_config = true;
    rc.experimental_jogcon_force_feedback = true;
    testing::internal::CaptureStdout();
    player_switches_from_game(rc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tarnwheel: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
              "setting overrides)\n");
    EXPECT_EQ(sio_get_legacy_cfg(), 1);
    testing::internal::CaptureStdout();
    // Applying a default description takes the legacy pad config back to 0 and prints nothing, so
    // one title's choice does not stick to the next.
    player_switches_from_game(TarnwheelV4::RuntimeConfig{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sio_get_legacy_cfg(), 0);
}

TEST_F(PlayerStartup, HotkeysAndBatchingHook)
{
    // Zero-initialised, so every hook but the one set below is null.
    PsxStartupHooks hooks = {};
    hooks.gl_renderer_set_texture_window_batching = record_batching;
    psx_startup_set_hooks(&hooks);
    UserSettings p;
    p.extra_player_settings["video.texture_window_batching"] = "true";
    // The value counts only with its has_ flag. 50 is no valid pad code, so slot 0 falls back to
    // the title's default.
    p.has_hotkey_pad_rewind = true, p.hotkey_pad_rewind = 50;  // invalid code
    // 1000 is the base with an empty button mask, a binding to no button, and must be stored as 0,
    // unbound.
    p.has_hotkey_pad_fast_forward_toggle = true, p.hotkey_pad_fast_forward_toggle = 1000;
    // 9 is above the highest speed allowed and comes out as 5.0.
    p.has_fast_forward_speed = true, p.fast_forward_speed = 9;
    bool keep = false;
    int buf = 0;
    apply_extra_player_settings(p, keep, buf);
    // Comes after apply_extra_player_settings, which settles g_title_select_shortcuts;
    // title_pad_default reads that switch, and slots without a valid binding take their value from
    // it.
    apply_player_hotkeys(p);
    EXPECT_EQ(s_batching, 1);
    EXPECT_EQ(*hotkey_pad_binding_slot(0), title_pad_default(0));
    // Slot 1 has no setting at all and ends at the title's default, just as the invalid one in
    // slot 0 does.
    EXPECT_EQ(*hotkey_pad_binding_slot(1), title_pad_default(1));
    EXPECT_EQ(*hotkey_pad_binding_slot(3), 0);
    EXPECT_EQ(g_fast_forward_preference, 5.0);
}

// The session takes the player's presentation environment again over
// whatever the launcher stored: low-latency input (non-zero is on) and
// vsync; an unset or empty variable leaves the choice made.
TEST_F(PlayerStartup, ThePresentationEnvironmentIsTakenOverTheLaunchersChoice)
{
    // A null pointer stands for an unset variable and "" for one set to nothing; both keep the
    // launcher's 0 and 1. Low latency is reduced to 0 or 1, so 7 gives 1, while vsync keeps its
    // number and sign.
    const struct {
        const char *low_latency, *vsync;
        int want_low_latency, want_vsync;
    } cases[] = {
        {"1", "2", 1, 2},
        {"0", "0", 0, 0},
        {"7", "-1", 1, -1},
        {"", "", 0, 1},
        {nullptr, nullptr, 0, 1},
    };
    const int low_latency0 = g_low_latency_input, vsync0 = g_video_vsync;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.low_latency ? c.low_latency : "unset") + " / " + (c.vsync ? c.vsync : "unset"));
        // The last argument makes setenv overwrite; without it a row would still see the value set
        // by the row before.
        c.low_latency ? setenv("PSX_LOW_LATENCY_INPUT", c.low_latency, 1) : unsetenv("PSX_LOW_LATENCY_INPUT");
        c.vsync ? setenv("PSX_VSYNC", c.vsync, 1) : unsetenv("PSX_VSYNC");
        // What a launch through the launcher leaves.
        g_low_latency_input = 0;
        g_video_vsync = 1;
        apply_player_presentation_environment();
        EXPECT_EQ(g_low_latency_input, c.want_low_latency);
        EXPECT_EQ(g_video_vsync, c.want_vsync);
    }
    // The environment belongs to the whole process, so both variables are removed and the saved
    // globals restored for later tests.
    unsetenv("PSX_LOW_LATENCY_INPUT");
    unsetenv("PSX_VSYNC");
    g_low_latency_input = low_latency0;
    g_video_vsync = vsync0;
}

// The description's trailing margin of the 24-bit scanout staging is the
// session's; without one the built-in 8 rows.
TEST_F(PlayerStartup, TheDepth24TrailingMarginIsTheDescriptions)
{
    TarnwheelV4::RuntimeConfig rc;
    // An explicit 0 is a real margin of no rows and must not be taken for a missing one, which
    // would give 8.
    rc.video_depth24_trailing_margin = 0;
    player_switches_from_game(rc);
    EXPECT_EQ(g_video_depth24_trailing_margin, 0);
    rc.video_depth24_trailing_margin = 64;
    player_switches_from_game(rc);
    EXPECT_EQ(g_video_depth24_trailing_margin, 64);
    // Run after 64 has been set, so the 8 shows that the built-in value is written again and not
    // merely left over.
    player_switches_from_game(TarnwheelV4::RuntimeConfig{});
    EXPECT_EQ(g_video_depth24_trailing_margin, 8);
}

// The title's direct shortcut survives a settings file without that
// binding, the toggle's too; a binding the file holds replaces it.
TEST_F(PlayerStartup, SettingsKeepTheTitlesDirectShortcutUnlessTheyBindIt)
{
    // "a" is button 0, so the title's binding is 1001. The last bad-code rows differ by slot: 50
    // unbinds the toggle to 0, but on fast forward it falls back to the title's 1001.
    const struct {
        const char* direct;
        int slot;
        bool has;
        int value, want;
    } cases[] = {
        {"fast_forward_toggle", 3, false, 0, 1001},
        {"fast_forward_toggle", 3, true, 1016, 1016},
        {"fast_forward_toggle", 3, true, 50, 0},
        {"rewind", 0, false, 0, 1001},
        {"fast_forward", 2, true, 50, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.direct) + (c.has ? " set" : " unset"));
        g_title_direct_shortcut = -1;
        TarnwheelV4::RuntimeConfig rc;
        rc.direct_shortcut = c.direct;
        rc.direct_shortcut_button = "a";
        player_switches_from_game(rc);
        UserSettings p;
        // Both tables are indexed by binding slot, so their order must stay that of
        // hotkey_pad_binding_slot: rewind, save state menu, fast forward, toggle.
        bool* const has[4] = {&p.has_hotkey_pad_rewind, &p.has_hotkey_pad_save_state_menu,
                              &p.has_hotkey_pad_fast_forward, &p.has_hotkey_pad_fast_forward_toggle};
        int* const value[4] = {&p.hotkey_pad_rewind, &p.hotkey_pad_save_state_menu, &p.hotkey_pad_fast_forward,
                               &p.hotkey_pad_fast_forward_toggle};
        *has[c.slot] = c.has;
        *value[c.slot] = c.value;
        apply_player_hotkeys(p);
        EXPECT_EQ(*hotkey_pad_binding_slot(c.slot), c.want);
    }
    g_title_direct_shortcut = -1;
}

TEST_F(PlayerStartup, BaselineAndStore)
{
    // 720 is a preset and is offered as "720p"; the 480 set further down is none and is offered as
    // plain "480".
    g_video_dynres_min = 720;
    PlayerSettingValues b = player_settings_baseline(true, false, false, 180, "/cards");
    // The exact number of settings in the baseline; adding or removing one has to be matched here.
    EXPECT_EQ(b.size(), 48u);
    EXPECT_EQ(b.at("video.dynamic_resolution_min"), "720p");
    EXPECT_EQ(b.at("video.internal_resolution"), "4x");
    EXPECT_EQ(b.at("video.fast_boot"), "true");
    EXPECT_EQ(b.at("memcard.dir"), "/cards");
    g_video_bloom = 0.3f;
    g_video_dynres_min = 480;
    // The baseline is a snapshot of the globals at the time of the call, so it is built again
    // after they change.
    b = player_settings_baseline(true, false, false, 180, "/cards");
    EXPECT_EQ(b.at("video.dynamic_resolution_min"), "480");
    // The float 0.3f is widened to double before it is written, so its nearest-float digits appear
    // and not "0.3".
    EXPECT_EQ(b.at("video.bloom"), "0.30000001192092896");

    psx_test::TempDir dir;
    const fs::path file = dir.path() / "settings.toml";
    // "native" is no valid dithering value. The store must take the two good values from the file
    // and fall back to the baseline for this one alone.
    psx_test::write_text(file, "settings_format = 2\n[video]\nfov_scale = 2\nbloom = 1.5\ndithering = \"native\"\n");
    player_settings_configure(file, b);
    const auto& v = player_settings_store_values();
    EXPECT_EQ(v.at("video.fov_scale"), "2");
    EXPECT_EQ(v.at("video.bloom"), "1.5");
    EXPECT_EQ(v.at("video.dithering"), b.at("video.dithering"));
    EXPECT_EQ(player_settings_store_path(), file);
}

// Every preset value gives its own id back; values between presets give none.
TEST_F(PlayerStartup, PresetIdForEveryValue)
{
    // Scale factors are coded as -100 - n, so 4x is -104. The null rows 0, -100 and -133 lie just
    // outside that range, and -3 just past "auto".
    const struct {
        int value;
        const char* id;
    } cases[] = {{-101, "1x"}, {-104, "4x"},     {-132, "32x"},  {1, "native"}, {720, "720p"}, {1080, "1080p"},
                 {1440, "1440p"}, {2160, "4k"},  {2880, "5k"},   {4320, "8k"},  {-1, "display"}, {-2, "auto"},
                 {0, nullptr},  {-100, nullptr}, {-133, nullptr}, {480, nullptr}, {2, nullptr}, {-3, nullptr}};
    for (const auto& c : cases) {
        const char* got = psx_ir_id_for(c.value);
        if (!c.id) {
            EXPECT_EQ(got, nullptr) << c.value;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.value;
        EXPECT_STREQ(got, c.id) << c.value;
    }
    // The table above only samples the factors; this walks all 32, for example n = 5 as -105
    // giving "5x".
    for (int n = 1; n <= 32; ++n)
        EXPECT_EQ(std::string(psx_ir_id_for(-100 - n)), std::to_string(n) + "x");
}

// The floor the baseline offers, saved into settings.toml and read back by
// Python: a preset by its id, any other line count as its number.
TEST_F(PlayerStartup, DynamicFloorWrittenAsPresetIdOrNumber)
{
    psx_test::TempDir dir;
    const fs::path file = dir.path() / "settings.toml";
    const struct {
        int floor;
        const char* want;
    } cases[] = {{1080, "1080p"}, {-102, "2x"}, {-1, "display"}, {480, "480"}, {900, "900"}};
    for (const auto& c : cases) {
        g_video_dynres_min = c.floor;
        const PlayerSettingValues b = player_settings_baseline(false, false, false, 100, "/cards");
        UserSettings us;
        us.extra_player_settings["video.dynamic_resolution_min"] = b.at("video.dynamic_resolution_min");
        // Must stop the test on failure: the file name is shared by all rows, so Python would
        // otherwise read the floor saved by the row before.
        ASSERT_TRUE(TarnwheelV4::save_user_settings(file, us));
        const auto r = psx_test::run({PSX_PYTHON, "-c",
                                      "import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb')); "
                                      "print(d['video']['dynamic_resolution_min'])",
                                      file.string()});
        EXPECT_EQ(r.output, std::string(c.want) + "\n") << c.floor;
    }
}

TEST_F(PlayerStartup, SessionWithoutPlayerSettingsRunsAt4x)
{
    // The title asks for 2x with dynamic resolution on. The session must still run at 4x with it
    // off, while the floor of 480 and the supersampling of 2000 come through.
    g_title_resolution = {-102, 1, 480, 2000};
    UserSettings none;
    bool keep = false;
    int buf = 0;
    apply_extra_player_settings(none, keep, buf);
    // The reset stands between applying the settings and the session step, an order the session
    // tests below keep as well.
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    session_internal_resolution();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_video_internal_res, -104);
    EXPECT_EQ(g_video_dynres, 0);
    EXPECT_EQ(g_video_dynres_min, 480);
    EXPECT_EQ(g_video_ss_milli, 2000);
    EXPECT_EQ(out, "tarnwheel: player settings: Internal resolution 4x\n");
}

TEST_F(PlayerStartup, SessionLookFollowsRequests)
{
    UserSettings p;
    p.extra_player_settings["video.rewind"] = "true";
    // Only the depth is given; the interval of 15 expected below is the default, as no setting
    // names it.
    p.extra_player_settings["video.rewind_depth"] = "200";
    p.extra_player_settings["video.crt_filter"] = "crt";
    bool keep = false;
    int buf = 0;
    apply_extra_player_settings(p, keep, buf);
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    session_host_look();
    // Everything requested is reported on one line, with the CRT filter ahead of Rewind although
    // the settings were filled in the other order.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tarnwheel: player settings: CRT filter Rewind\n");
    EXPECT_EQ(g_video_screen, 1);
    EXPECT_EQ(g_rewind_enabled, 1);
    EXPECT_EQ(g_rewind_depth, 200);
    EXPECT_EQ(g_rewind_interval, 15);
    // A second application starts from the defaults again.
    apply_extra_player_settings(UserSettings{}, keep, buf);
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    session_host_look();
    // The text is not needed, but the capture has to be ended: GoogleTest allows only one stdout
    // capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_rewind_enabled, 0);
}

// The player's dithering choice reaches the software renderer; only "off"
// turns its dithering off.
TEST_F(PlayerStartup, DitheringSettingReachesTheSoftwareRenderer)
{
    // The variable overrides the setting, so one inherited from the caller's shell would decide
    // every row.
    unsetenv("PSX_DITHERING");
    const struct {
        // "off" comes back as the last row to show that dithering can be turned off again, and so
        // that the default of 1 checked after the loop is a real change.
        const char* value;
        int dithers;
    } cases[] = {{"off", 0}, {"on", 1}, {"fine", 1}, {"off", 0}};
    bool keep = false;
    int buf = 0;
    for (const auto& c : cases) {
        UserSettings p;
        p.extra_player_settings["video.dithering"] = c.value;
        apply_extra_player_settings(p, keep, buf);
        psx_host_enh_reset();
        testing::internal::CaptureStdout();
        session_host_look();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(sw_video_dithering(), c.dithers) << c.value;
    }
    apply_extra_player_settings(UserSettings{}, keep, buf);
    psx_host_enh_reset();
    testing::internal::CaptureStdout();
    session_host_look();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sw_video_dithering(), 1) << "the game's default";
}

// PSX_DITHERING over the setting: a whole 0, 1 or 2; other text is said
// on one line and the setting stays.
TEST_F(PlayerStartup, DitheringVariableIsRefusedUnlessAMode)
{
    // The setting passed in is 1, so each refused row must return 1. A valid "1" returns the same
    // and is told apart only by its silence. An empty variable is refused, unlike an unset one.
    const struct {
        const char* env;
        int mode;
        bool refused;
    } cases[] = {{"0", 0, false}, {"1", 1, false}, {"2", 2, false}, {"3", 1, true},  {"fine", 1, true},
                 {"2x", 1, true}, {"", 1, true},     {" 0", 1, true}, {"-1", 1, true}, {nullptr, 1, false}};
    for (const auto& c : cases) {
        if (c.env)
            setenv("PSX_DITHERING", c.env, 1);
        else
            unsetenv("PSX_DITHERING");
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_host_dithering(1), c.mode) << (c.env ? c.env : "(unset)");
        const std::string err = testing::internal::GetCapturedStderr();
        // A refusal must name the variable and take exactly one line; an accepted or unset value
        // must print nothing that does either.
        EXPECT_EQ(err.find("PSX_DITHERING=") != std::string::npos, c.refused) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.refused ? 1 : 0) << err;
    }
    unsetenv("PSX_DITHERING");
}

std::string s_warning;
// Title and text are joined with a bar so that one prefix comparison covers the end of the title
// and the start of the text.
void capture_warning(const char* title, const char* text) { s_warning = std::string(title) + "|" + text; }

TEST_F(PlayerStartup, BrokenFileIsSetAsideWithItsWarning)
{
    psx_test::TempDir dir;
    const fs::path file = dir.path() / "settings.toml";
    // The table header lacks its closing bracket, which makes the whole file a syntax error and
    // not just one bad value.
    psx_test::write_text(file, "[video\nrenderer = \"vulkan\"\n");
    // An earlier set-aside file already holds the name; the newly broken one must replace it, as
    // the contents read back below show.
    psx_test::write_text(dir.path() / "settings.toml.bad", "older");
    PsxStartupHooks hooks = {};
    hooks.show_warning = capture_warning;
    // Registered before the start-up call, since the warning is raised during it.
    psx_startup_set_hooks(&hooks);
    bool keep = false;
    int buf = 180;
    testing::internal::CaptureStderr();
    const UserSettings s = player_settings_startup(file, {}, keep, buf);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.parse_error);
    EXPECT_FALSE(fs::exists(file));
    const auto bad = psx_test::read_file(dir.path() / "settings.toml.bad");
    EXPECT_EQ(std::string(bad.begin(), bad.end()), "[video\nrenderer = \"vulkan\"\n");
    // rfind with position 0 can match only at the very start, so this is a starts-with test that
    // leaves the parser's own details open.
    EXPECT_EQ(s_warning.rfind("Settings file ignored|settings.toml has a TOML syntax error", 0), 0u) << s_warning;
    EXPECT_NE(s_warning.find("The broken file was preserved as:\n" + (dir.path() / "settings.toml.bad").string()),
              std::string::npos);
    // Nothing saves over it while the flag is set: the caller's rule.
    EXPECT_EQ(buf, 180);
}

}  // namespace
