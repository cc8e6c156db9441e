// The services mods call: each one's accepted and refused values, the line
// it prints (stdout for a selection, stderr for a refusal) and what it
// changes. A refused call must leave every session value as it was. Each
// case starts from the values a session starts with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ostrel_input.h"
#include "dispatch/psx_fntrace.h"
#include "frame/bezel_artwork.h"
#include "frame/host_frame.h"
#include "frame/host_shortcuts.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/ws_projective.h"
#include "gpu/gpu_render_backend.h"
#include "input/pad_sampling.h"
#include "input/player_devices.h"
#include "machine/psx_run_flags.h"
#include "machine/starvation_ring.h"
#include "mods/mod_disc_files.h"
#include "startup/mod_services.h"
#include "startup/player_switches.h"
#include "startup/session_state.h"
#include "states/psx_netplay.h"
#include "states/savestate_requests.h"
#include "vk/vk_present.h"

namespace {

// About 16.6834 ms. It differs from the 16.6667 ms of a 60 FPS request, so the 60 FPS case can
// tell a written period from the one the session started with.
constexpr double kNtscPeriod = 1000.0 / 59.94;

// The tests compare its address and use null as the refused counterpart, so the returned 1 has no
// bearing on any expectation here.
uint32_t policy_cb(const TarnModControllerInput*) { return 1; }

// The software renderer keeps only on or off; this table keeps the filter
// number the renderer was handed.
int s_filter_given = 0;
void record_filter(int f) { s_filter_given = f; }
int given_filter() { return s_filter_given; }
// Static storage, because gr_backend_table_replace is given this table's address and the tests go
// on drawing their answers from it after the installing function has returned.
GpuRenderBackend s_recording;
void install_recording_table()
{
    // Starts from the whole software table, so each entry other than the two filter ones keeps its
    // normal behaviour. Copying again on every install also drops whatever an earlier case left in
    // the table.
    s_recording = SW_BACKEND;
    s_recording.set_texture_filter = record_filter;
    s_recording.texture_filter = given_filter;
    gr_backend_table_replace(&s_recording);
}

// The values a session starts with, for every value the services touch.
void session_start_values()
{
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    // The Vulkan presenter answers vk_display_aspect_num and vk_display_aspect_den from its own
    // setting, so it is put back along with the globals. Otherwise a 16:9 from one case would
    // still be read in the next.
    vk_renderer_set_display_aspect(4, 3);
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_mod_native_vblank_rate = false;
    g_mod_native_vblank_fps = 0;
    // The guest's period and the host's frame period start equal. An accepted native rate moves
    // both, and the rate cases check each one separately.
    g_guest_frame_period_ms = g_frame_period_ms = kNtscPeriod;
    g_video_vsync = 1;
    g_frame_interpolation = 0;
    g_auto_skip_fmv = 0;
    bezel_artwork_set_path("");
    g_video_renderer = 0;
    g_video_texfilter = 0;
    // While this flag is set, session_texture_filter returns g_video_texfilter whatever a mod
    // asked for, so it must be off for the mod filter cases to mean anything.
    g_video_texfilter_from_env = false;
    g_video_scanlines = 0;
    g_video_scanline_strength = 0.5f;
    g_ws_hud_proportional = -1;
    g_mod_texfilter = -1;
    // An empty baseline counts as not captured, so the first reset in a test records one. A
    // baseline left from an earlier test would be kept and its old values compared instead.
    g_mod_owned_baseline = {};
    psx_set_active_config_path(nullptr);
    // Covers the controller overrides and policies, direct shortcuts, rewind and savestate blocks,
    // and load and disc speeds, which is why none of those are listed one by one here.
    mod_services_clear_requests();
    // One rumble test swaps in a maker that returns null; setting the real one here means no test
    // depends on another having put it back.
    mod_services_set_rumble_router_maker(oi_haptics_create);
    g_psx_netplay_running = 0;
    g_rumble_vblank = 0;
    for (PlayerInput& p : g_players)
        p = PlayerInput{};
    // The recorded filter is cleared after the table goes in, so a number handed over during the
    // install cannot pass for one set by the case.
    install_recording_table();
    s_filter_given = 0;
}

class ModServices : public testing::Test {
protected:
    void SetUp() override { session_start_values(); }
};
// Adds nothing to its base. It gives the rumble tests a suite name of their own while they still
// start from session_start_values.
class ModRumble : public ModServices {};

// Every session value a mod service may change.
struct Values {
    int aspect_num, aspect_den;
    bool adaptive;
    int adaptive_num, adaptive_den;
    bool native;
    uint32_t native_fps;
    double guest_period, frame_period;
    int vsync, auto_skip;
    // A string copy rather than a pointer, so the snapshot still holds the old path after a
    // service has changed the artwork.
    std::string bezel;
    int renderer;
    // The multiplier, disc divisor and instant budget read -1 when no mod has asked for anything.
    // That is distinct from 0, which the load service accepts as a real request.
    int load_mult, load_release, disc_div, disc_rate;
    int override0, override1, policy0, policy1, policy_capable0;
    uint32_t shortcuts;
    int hud, mod_texfilter, texfilter;

    static Values now()
    {
        // The values are matched to the members by position. Most neighbours are ints, so two
        // swapped lines would still compile and compare the wrong things under the wrong names. A
        // new member needs its line here at the same place, and a term in operator== as well.
        return {g_video_aspect_num,
                g_video_aspect_den,
                g_ws_adaptive_view,
                g_ws_adaptive_max_num,
                g_ws_adaptive_max_den,
                g_mod_native_vblank_rate,
                g_mod_native_vblank_fps,
                g_guest_frame_period_ms,
                g_frame_period_ms,
                g_video_vsync,
                g_auto_skip_fmv,
                bezel_artwork_path(),
                g_video_renderer,
                g_mod_load_wall_multiplier,
                g_mod_load_release_frames,
                g_mod_disc_speed_divisor,
                g_mod_disc_instant_rate,
                g_mod_controller_mode_override[0],
                g_mod_controller_mode_override[1],
                g_mod_controller_policy[0].initial_mode,
                g_mod_controller_policy[1].initial_mode,
                g_mod_controller_policy[0].config_capable,
                g_direct_shortcut_allowed,
                g_ws_hud_proportional,
                g_mod_texfilter,
                gr_texture_filter()};
    }
    bool operator==(const Values& o) const
    {
        // The periods are compared exactly, with no tolerance: a refused call must not write them
        // at all, and an untouched double stays equal to its copy.
        return aspect_num == o.aspect_num && aspect_den == o.aspect_den && adaptive == o.adaptive &&
               adaptive_num == o.adaptive_num && adaptive_den == o.adaptive_den && native == o.native &&
               native_fps == o.native_fps && guest_period == o.guest_period && frame_period == o.frame_period &&
               vsync == o.vsync && auto_skip == o.auto_skip && bezel == o.bezel && renderer == o.renderer &&
               load_mult == o.load_mult && load_release == o.load_release && disc_div == o.disc_div &&
               disc_rate == o.disc_rate && override0 == o.override0 && override1 == o.override1 &&
               policy0 == o.policy0 && policy1 == o.policy1 && policy_capable0 == o.policy_capable0 &&
               shortcuts == o.shortcuts && hud == o.hud && mod_texfilter == o.mod_texfilter &&
               texfilter == o.texfilter;
    }
};

// One call to one service. ModService runs before, takes a snapshot, runs call, compares the
// result and both output streams, and then either runs check or demands that the snapshot still
// holds.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::function<void()> before;  // may be empty
    std::function<int()> call;
    int result;  // -1: the service has no result
    // The full expected text of each stream, newline included. An empty string is a check too: the
    // call must print nothing there.
    const char* out;
    const char* err;
    // Leaving this empty is the stricter choice, since the whole Values snapshot is then compared.
    // A case with a check vouches just for the values it names.
    std::function<void(const Values& was)> check;  // empty: nothing may change
};

// Cases are independent, because the session values are set again before each one. Most services
// get a value on each edge of their range and one just past it, such as 1024 accepted and 1025
// refused for the load multiplier, so a moved limit shows up as a failing case.
const Case kCases[] = {
    {"fixed_4_3", {}, [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
     "tarnwheel: mod selected fixed display aspect 4:3\n", "",
     [](const Values&) {
         // The session already starts at 4:3, so here the result and the printed line are what
         // show that the request was taken. It also fixes 4:3 as the narrowest shape allowed: 5:4,
         // at 1.25, is refused below.
         EXPECT_EQ(g_video_aspect_num, 4);
         EXPECT_EQ(g_video_aspect_den, 3);
     }},
    {"fixed_16_9_ends_adaptive", [] { g_ws_adaptive_view = true; },
     [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1, "tarnwheel: mod selected fixed display aspect 16:9\n",
     "",
     [](const Values&) {
         EXPECT_EQ(g_video_aspect_num, 16);
         EXPECT_EQ(g_video_aspect_den, 9);
         EXPECT_FALSE(g_ws_adaptive_view);
         // Both renderers draw at the mod's aspect.
         EXPECT_EQ(vk_display_aspect_num(), 16);
         EXPECT_EQ(vk_display_aspect_den(), 9);
     }},
    {"fixed_99_1", {}, [] { return psx_mod_set_fixed_display_aspect(99, 1); }, 1,
     "tarnwheel: mod selected fixed display aspect 99:1\n", "",
     [](const Values&) {
         // The upper limit is on the numbers, not on the shape. 99:1 is accepted although it is
         // extremely wide, while 100:56, about 1.79 and close to 16:9, is refused for its 100.
         EXPECT_EQ(g_video_aspect_num, 99);
         EXPECT_EQ(vk_display_aspect_num(), 99);
         EXPECT_EQ(vk_display_aspect_den(), 1);
     }},
    {"fixed_5_4_narrower", {}, [] { return psx_mod_set_fixed_display_aspect(5, 4); }, 0, "",
     "tarnwheel: mod rejected invalid display aspect 5:4\n", {}},
    {"fixed_100_56_too_big", {}, [] { return psx_mod_set_fixed_display_aspect(100, 56); }, 0, "",
     "tarnwheel: mod rejected invalid display aspect 100:56\n", {}},
    {"fixed_4_0", {}, [] { return psx_mod_set_fixed_display_aspect(4, 0); }, 0, "",
     "tarnwheel: mod rejected invalid display aspect 4:0\n", {}},
    {"fixed_0_3", {}, [] { return psx_mod_set_fixed_display_aspect(0, 3); }, 0, "",
     "tarnwheel: mod rejected invalid display aspect 0:3\n", {}},

    {"adaptive_unlimited", [] { psx_mod_set_fixed_display_aspect(16, 9); },
     [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
     "tarnwheel: mod selected adaptive display aspect (initial 16:9, fit to window, no upper aspect limit)\n", "",
     [](const Values&) {
         // 0:0 is the request for no upper limit and is stored as it is. One zero alone is not
         // enough: 0:9 is refused below.
         EXPECT_TRUE(g_ws_adaptive_view);
         EXPECT_EQ(g_ws_adaptive_max_num, 0);
         EXPECT_EQ(g_ws_adaptive_max_den, 0);
         EXPECT_EQ(g_video_aspect_num, 16) << "the current aspect stays until the window says otherwise";
     }},
    {"adaptive_21_9", {}, [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
     "tarnwheel: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", "",
     [](const Values&) {
         // The limit goes to 21:9, but the aspect in effect is still the session's 4:3, which is
         // why the line says "initial 4:3".
         EXPECT_TRUE(g_ws_adaptive_view);
         EXPECT_EQ(g_ws_adaptive_max_num, 21);
         EXPECT_EQ(g_ws_adaptive_max_den, 9);
     }},
    {"adaptive_0_9", {}, [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
     "tarnwheel: mod rejected invalid adaptive display aspect 0:9\n", {}},
    {"adaptive_4_4", {}, [] { return psx_mod_set_adaptive_display_aspect(4, 4); }, 0, "",
     "tarnwheel: mod rejected invalid adaptive display aspect 4:4\n", {}},

    {"vblank_59", {}, [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
     "tarnwheel: mod rejected invalid native VBlank rate 59 FPS\n", {}},
    {"vblank_1001", {}, [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
     "tarnwheel: mod rejected invalid native VBlank rate 1001 FPS\n", {}},
    {"vblank_60_keeps_vsync", {}, [] { return psx_mod_set_native_vblank_rate(60); }, 1,
     "tarnwheel: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n", "",
     [](const Values&) {
         // 60 is the lowest rate taken, 59 being refused, and the highest in this table that
         // leaves vsync on. The period moves from 16.6834 to 1000 / 60 = 16.6667 ms.
         EXPECT_TRUE(g_mod_native_vblank_rate);
         EXPECT_EQ(g_mod_native_vblank_fps, 60u);
         EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 60);
         EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60);
         EXPECT_EQ(g_video_vsync, 1);
     }},
    {"vblank_61_vsync_off", {}, [] { return psx_mod_set_native_vblank_rate(61); }, 1,
     "tarnwheel: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n", "",
     [](const Values&) {
         // One frame per second above the previous case is enough to switch vsync from 1 to 0. The
         // period becomes 1000 / 61 = 16.3934 ms.
         EXPECT_EQ(g_video_vsync, 0);
         EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 61);
     }},
    {"vblank_1000", {}, [] { return psx_mod_set_native_vblank_rate(1000); }, 1,
     "tarnwheel: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", "",
     [](const Values&) { EXPECT_EQ(g_video_vsync, 0); }},
    {"vblank_uncapped", {}, [] { return psx_mod_set_native_vblank_rate(0); }, 1,
     "tarnwheel: mod selected uncapped native guest VBlank pacing\n", "",
     [](const Values&) {
         // Rate 0 is the one value below 60 that is accepted. The native flag still goes on, and a
         // period of 0.0 ms in both places stands for no pacing.
         EXPECT_TRUE(g_mod_native_vblank_rate);
         EXPECT_EQ(g_guest_frame_period_ms, 0.0);
         EXPECT_EQ(g_frame_period_ms, 0.0);
         EXPECT_EQ(g_video_vsync, 0);
     }},

    {"fmv_skip_on", {}, [] { return psx_mod_set_auto_skip_fmv(1); }, 1,
     "tarnwheel: mod enabled automatic FMV skipping\n", "", [](const Values&) { EXPECT_EQ(g_auto_skip_fmv, 1); }},
    {"fmv_skip_off", [] { g_auto_skip_fmv = 1; }, [] { return psx_mod_set_auto_skip_fmv(0); }, 1,
     "tarnwheel: mod disabled automatic FMV skipping\n", "", [](const Values&) { EXPECT_EQ(g_auto_skip_fmv, 0); }},
    {"fmv_skip_2", {}, [] { return psx_mod_set_auto_skip_fmv(2); }, 0, "",
     "tarnwheel: mod rejected invalid auto-skip-FMV value 2\n", {}},
    {"fmv_skip_minus_1", {}, [] { return psx_mod_set_auto_skip_fmv(-1); }, 0, "",
     "tarnwheel: mod rejected invalid auto-skip-FMV value -1\n", {}},

    {"bezel", [] { g_video_renderer = 0; }, [] { return psx_mod_set_bezel_artwork("art/bezel one.png"); }, 1,
     "tarnwheel: mod selected bezel artwork art/bezel one.png\n", "",
     [](const Values&) {
         // Choosing artwork also moves the renderer from 0 to 1. The reset test further down shows
         // that dropping the artwork does not move it back.
         EXPECT_EQ(bezel_artwork_path(), "art/bezel one.png");
         EXPECT_EQ(g_video_renderer, 1);
     }},
    {"bezel_empty", {}, [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
     "tarnwheel: mod rejected empty bezel artwork path\n", {}},
    {"bezel_absent", {}, [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
     "tarnwheel: mod rejected empty bezel artwork path\n", {}},

    {"load_1024_60", {}, [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", "",
     [](const Values&) {
         EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
         EXPECT_EQ(g_mod_load_release_frames, 60);
     }},
    {"load_0_0", {}, [] { return psx_mod_set_load_acceleration(0, 0); }, 1, "", "",
     [](const Values&) {
         // Zero is stored as a request of its own, apart from the -1 that
         // mod_services_clear_requests leaves in the multiplier.
         EXPECT_EQ(g_mod_load_wall_multiplier, 0);
         EXPECT_EQ(g_mod_load_release_frames, 0);
     }},
    {"load_1025_0", {}, [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
     "tarnwheel: mod rejected load acceleration (multiplier 1025, release frames 0)\n", {}},
    {"load_0_61", {}, [] { return psx_mod_set_load_acceleration(0, 61); }, 0, "",
     "tarnwheel: mod rejected load acceleration (multiplier 0, release frames 61)\n", {}},

    {"disc_0_0", {}, [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
     "tarnwheel: mod rejected disc speed (divisor 0, instant budget 0)\n", {}},
    {"disc_0_257", {}, [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
     "tarnwheel: mod rejected disc speed (divisor 0, instant budget 257)\n", {}},
    {"disc_1025_0", {}, [] { return psx_mod_set_disc_speed(1025, 0); }, 0, "",
     "tarnwheel: mod rejected disc speed (divisor 1025, instant budget 0)\n", {}},
    {"disc_0_256", {}, [] { return psx_mod_set_disc_speed(0, 256); }, 1, "", "",
     [](const Values&) {
         // With divisor 0 the second argument decides, and its range is 1 to 256: 0 and 257 are
         // both refused above.
         EXPECT_EQ(g_mod_disc_speed_divisor, 0);
         EXPECT_EQ(g_mod_disc_instant_rate, 256);
     }},
    {"disc_0_1", {}, [] { return psx_mod_set_disc_speed(0, 1); }, 1, "", "",
     [](const Values&) { EXPECT_EQ(g_mod_disc_instant_rate, 1); }},
    {"disc_4_0_clears_budget", [] { psx_mod_set_disc_speed(0, 9); }, [] { return psx_mod_set_disc_speed(4, 0); }, 1,
     "", "",
     [](const Values&) {
         // The preparation had set an instant budget of 9. A divisor other than 0 replaces that
         // choice, so the budget goes back to -1 rather than staying beside the divisor.
         EXPECT_EQ(g_mod_disc_speed_divisor, 4);
         EXPECT_EQ(g_mod_disc_instant_rate, -1);
     }},
    {"disc_1024_999", {}, [] { return psx_mod_set_disc_speed(1024, 999); }, 1, "", "",
     [](const Values&) {
         // With a divisor given, the budget argument is not checked against its range: 999 would
         // be far over 256, yet the call succeeds and -1 is stored.
         EXPECT_EQ(g_mod_disc_speed_divisor, 1024);
         EXPECT_EQ(g_mod_disc_instant_rate, -1);
     }},

    {"override_0_analog", {}, [] { return psx_mod_set_controller_mode_override(0, PSX_MOD_CONTROLLER_ANALOG); }, 1,
     "", "", [](const Values&) { EXPECT_EQ(g_mod_controller_mode_override[0], 1); }},
    {"override_1_digital", {}, [] { return psx_mod_set_controller_mode_override(1, PSX_MOD_CONTROLLER_DIGITAL); },
     1, "", "", [](const Values&) { EXPECT_EQ(g_mod_controller_mode_override[1], 2); }},
    {"override_player_2", {}, [] { return psx_mod_set_controller_mode_override(2, 1); }, 0, "",
     "tarnwheel: mod rejected controller-mode override (player 2, mode 1)\n", {}},
    {"override_mode_3", {}, [] { return psx_mod_set_controller_mode_override(0, 3); }, 0, "",
     "tarnwheel: mod rejected controller-mode override (player 0, mode 3)\n", {}},
    {"override_mode_0", {}, [] { return psx_mod_set_controller_mode_override(1, 0); }, 0, "",
     "tarnwheel: mod rejected controller-mode override (player 1, mode 0)\n", {}},

    {"policy_0", {}, [] { return psx_mod_set_controller_presentation_policy(0, policy_cb, 2, 7); }, 1, "", "",
     [](const Values&) {
         // The last argument was 7 and is kept as 1, so it counts as a yes or no. The initial mode
         // 2 is stored unchanged, and 3 is refused.
         EXPECT_EQ(g_mod_controller_policy[0].callback, &policy_cb);
         EXPECT_EQ(g_mod_controller_policy[0].initial_mode, 2);
         EXPECT_EQ(g_mod_controller_policy[0].config_capable, 1);
     }},
    {"policy_no_callback", {}, [] { return psx_mod_set_controller_presentation_policy(1, nullptr, 1, 0); }, 0, "",
     "tarnwheel: mod rejected controller-presentation policy (player 1, initial mode 1)\n", {}},
    {"policy_mode_3", {}, [] { return psx_mod_set_controller_presentation_policy(0, policy_cb, 3, 0); }, 0, "",
     "tarnwheel: mod rejected controller-presentation policy (player 0, initial mode 3)\n", {}},
    {"policy_player_2", {}, [] { return psx_mod_set_controller_presentation_policy(2, policy_cb, 1, 0); }, 0, "",
     "tarnwheel: mod rejected controller-presentation policy (player 2, initial mode 1)\n", {}},

    {"shortcut_rewind", {}, [] { return psx_mod_allow_direct_shortcut(PSX_MOD_SHORTCUT_REWIND); }, 1, "", "",
     [](const Values&) { EXPECT_EQ(g_direct_shortcut_allowed, 1u); }},
    {"shortcut_toggle_adds", [] { psx_mod_allow_direct_shortcut(1); },
     [] { return psx_mod_allow_direct_shortcut(PSX_MOD_SHORTCUT_FAST_FORWARD_TOGGLE); }, 1, "", "",
     [](const Values&) { EXPECT_EQ(g_direct_shortcut_allowed, 0xAu); }},
    {"shortcut_4", {}, [] { return psx_mod_allow_direct_shortcut(4); }, 0, "", "", {}},

    {"hud_proportional", {}, [] { return psx_mod_set_widescreen_hud_size(1); }, 1, "", "",
     [](const Values&) { EXPECT_EQ(g_ws_hud_proportional, 1); }},
    {"hud_fixed", {}, [] { return psx_mod_set_widescreen_hud_size(0); }, 1, "", "",
     [](const Values&) { EXPECT_EQ(g_ws_hud_proportional, 0); }},
    {"hud_2", {}, [] { return psx_mod_set_widescreen_hud_size(2); }, 0, "", "", {}},

    {"rumble_player_2", {}, [] { return psx_mod_set_host_rumble(2, 1, 255); }, 0, "", "", {}},
    {"interpolation", {}, [] { return psx_mod_set_frame_interpolation(1); }, 0, "", "", {}},
    {"interpolation_blend", {}, [] { return psx_mod_set_frame_interpolation_blend(1); }, 0, "", "", {}},
    {"interpolation_source", {}, [] { return psx_mod_set_frame_interpolation_source(1); }, 0, "", "", {}},

    {"texfilter_stable", {}, [] { return psx_mod_set_texture_filter(2), -1; }, -1, "", "",
     [](const Values&) {
         // The choice has to arrive in two places: the mod's own record, and the renderer, read
         // back through the recording table. The next two cases pass 3 and -1, which are ignored
         // without a line, the second leaving the earlier choice of 1 in place.
         EXPECT_EQ(g_mod_texfilter, 2);
         EXPECT_EQ(gr_texture_filter(), 2) << "the renderer takes the session filter";
     }},
    {"texfilter_xbr_ignored", {}, [] { return psx_mod_set_texture_filter(3), -1; }, -1, "", "", {}},
    {"texfilter_minus_1_ignored", [] { psx_mod_set_texture_filter(1); },
     [] { return psx_mod_set_texture_filter(-1), -1; }, -1, "", "", {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Derives from TestWithParam and not from ModServices, so no SetUp prepares the session and the
// test body has to call session_start_values itself.
class ModService : public testing::TestWithParam<Case> {};

TEST_P(ModService, RangeLineAndEffect)
{
    const Case& c = GetParam();
    session_start_values();
    if (c.before) {
        // The preparation may call services that print. Its text is captured and thrown away so
        // that it does not mix with the text being compared, and that capture must end before the
        // next begins, as GoogleTest allows one per stream at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.before();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
    // Taken after the preparation, so "unchanged" means unchanged from the prepared state. For
    // texfilter_minus_1_ignored that is filter 1, not the session's -1.
    const Values was = Values::now();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int got = c.call();
    // Both captures end before the first expectation, so that failure messages reach the real
    // output instead of the captured text.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    if (c.check)
        c.check(was);
    else
        EXPECT_TRUE(Values::now() == was) << "a refused or empty call changed a session value";
}

// The generator turns each case's name into the test's suffix, as in
// Table/ModService.RangeLineAndEffect/fixed_4_3, so one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, ModService, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST_F(ModServices, NetplayAspectIndex)
{
    // The index follows the ratio, not the exact numbers: 42:18 reduces to 21:9 and gives 2, 32:18
    // gives 1 like 16:9. 64:27 is about 2.370 against 2.333 for 21:9, so it does not match and
    // gives 0. Zero or negative sides also give 0, even for -21:-9, whose quotient equals that of
    // 21:9.
    struct {
        int num, den, index;
    } const cases[] = {{21, 9, 2}, {64, 27, 0}, {42, 18, 2}, {16, 9, 1}, {32, 18, 1},
                       {4, 3, 0},  {0, 9, 0},   {16, -9, 0}, {-21, -9, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(title_netplay_aspect_index(c.num, c.den), c.index) << c.num << ":" << c.den;
}

TEST_F(ModServices, ScanlineStrengthKeptOutsideZeroToOne)
{
    // Begins outside the valid range, so the 0.5 read next must have been written by the call.
    float s = -1;
    EXPECT_EQ(psx_video_get_scanlines(&s), 0);
    EXPECT_FLOAT_EQ(s, 0.5f);
    psx_video_set_scanlines(1, 0.25f);
    psx_video_set_scanlines(1, 1.5f);
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_FLOAT_EQ(s, 0.25f) << "1.5 is out of range: the stored strength stays";
    // NaN fails every ordered comparison, so a range check written as "below 0 or above 1" would
    // let it through. The stored 0.25 must survive it.
    psx_video_set_scanlines(1, NAN);
    psx_video_get_scanlines(&s);
    EXPECT_FLOAT_EQ(s, 0.25f);
    // The upper edge 1.0 is valid, and the strength is stored even while scanlines are being
    // turned off. The null read after it shows that a caller may ask for the mode alone.
    psx_video_set_scanlines(0, 1.0f);
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
    psx_video_get_scanlines(&s);
    EXPECT_FLOAT_EQ(s, 1.0f);
}

TEST_F(ModServices, FmvConfigNamesTheGameDescriptionOrNull)
{
    const char* path = nullptr;
    int skip = -1, hold = -1;
    // Outputs the caller does not want may be null, here and in the second call. With no active
    // path the result is the text "(null)" and not a null pointer, so it can be compared or
    // printed directly.
    debug_get_fmv_config(&skip, nullptr, nullptr, &hold, &path);
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(hold, 4);
    EXPECT_STREQ(path, "(null)");
    psx_set_active_config_path("/games/x/game.toml");
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
    EXPECT_STREQ(path, "/games/x/game.toml");
}

TEST_F(ModServices, SessionTextureFilterOrder)
{
    g_video_texfilter = 3;
    EXPECT_EQ(session_texture_filter(-1), 3) << "no mod choice: the player's setting";
    EXPECT_EQ(session_texture_filter(1), 1) << "a mod's choice over the setting";
    // The flag only marks where g_video_texfilter came from. The 3 returned afterwards is still
    // that variable's value, now ranked above the mod's 1.
    g_video_texfilter_from_env = true;
    EXPECT_EQ(session_texture_filter(1), 3) << "the environment's over everything";
}

TEST_F(ModServices, NativeRateHoldsWhenTheVideoStandardIsSeen)
{
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    // Syncing to the video standard must not write that standard's period over a mod's rate: 120
    // FPS has to stay at 1000 / 120 = 8.3333 ms in both periods.
    sync_guest_cadence_to_video_standard();
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 120) << "the first look at the standard kept the mod's rate";
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 120);
}

TEST_F(ModServices, ResetKeepsTheUsersValuesAndDropsTheModsChoices)
{
    g_video_texfilter = 1;
    g_video_vsync = 2;
    g_auto_skip_fmv = 1;
    g_frame_interpolation = 1;
    testing::internal::CaptureStdout();
    // Uncapped pacing also turns vsync off, so the 2 set above is already 0 when the reset runs.
    // That is why the baseline is expected to hold 0.
    psx_mod_set_native_vblank_rate(0);
    psx_mod_set_texture_filter(2);
    psx_mod_set_adaptive_display_aspect(21, 9);
    psx_mod_set_bezel_artwork("b.png");
    psx_mod_set_native_wide_projection_correction(1);
    testing::internal::GetCapturedStdout();
    // Marks the baseline as not captured, so that the reset below takes a new one from the values
    // as they stand now.
    g_mod_owned_baseline = {};
    // Read before the reset, which may change the live period. The baseline must carry this
    // earlier value.
    const double guest = g_guest_frame_period_ms;
    reset_mod_owned_presentation();
    // The baseline is what the user had when the reset ran.
    EXPECT_EQ(g_mod_owned_baseline.captured, 1);
    EXPECT_EQ(g_mod_owned_baseline.values.video_vsync, 0);
    EXPECT_EQ(g_mod_owned_baseline.values.auto_skip_fmv, 1);
    EXPECT_EQ(g_mod_owned_baseline.values.frame_interpolation, 1);
    EXPECT_EQ(g_mod_owned_baseline.values.guest_frame_period_ms, guest);
    EXPECT_EQ(g_auto_skip_fmv, 1) << "FMV skipping keeps its value";
    // Interpolation was on. The baseline remembers the 1 while the live value is switched off,
    // unlike FMV skipping, which is recorded and also left alone.
    EXPECT_EQ(g_frame_interpolation, 0);
    EXPECT_FALSE(g_mod_native_vblank_rate);
    EXPECT_EQ(g_mod_texfilter, -1);
    EXPECT_EQ(gr_texture_filter(), 1) << "the renderer is back on the player's filter";
    EXPECT_FALSE(g_ws_adaptive_view);
    EXPECT_EQ(g_ws_adaptive_max_num, 16);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);
    EXPECT_EQ(bezel_artwork_path(), "");
    EXPECT_EQ(gpu_native_wide_projection_correction(), 0);
    EXPECT_EQ(pgxp_clients() & PGXP_CLIENT_NATIVE_WIDE, 0) << "nor does it keep PGXP running";
    EXPECT_EQ(g_video_renderer, 1) << "the renderer choice is not the reset's";
    // A second reset keeps the first baseline.
    g_video_vsync = 1;
    // Capturing again here would replace the recorded vsync 0 with the 1 just set. A baseline
    // already captured is kept, so later resets cannot overwrite it with values from the running
    // session.
    reset_mod_owned_presentation();
    EXPECT_EQ(g_mod_owned_baseline.values.video_vsync, 0);
}

TEST_F(ModServices, ClearRequestsDropsOverridesShortcutsAndSpeeds)
{
    testing::internal::CaptureStderr();
    psx_mod_set_controller_mode_override(0, 2);
    psx_mod_set_controller_presentation_policy(1, policy_cb, 1, 1);
    psx_mod_allow_direct_shortcut(2);
    psx_mod_set_rewind_blocked(1);
    // Any non-zero value means blocked: 5 goes in and savestate_title_blocked gives 1 below.
    psx_mod_set_savestate_blocked(5);
    psx_mod_set_load_acceleration(8, 2);
    psx_mod_set_disc_speed(0, 16);
    testing::internal::GetCapturedStderr();
    // Confirms that the blocks were really in force, so the zeros after the clear cannot come from
    // requests that were never taken.
    EXPECT_EQ(psx_mod_rewind_blocked(), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    mod_services_clear_requests();
    EXPECT_EQ(g_mod_controller_mode_override[0], -1);
    EXPECT_EQ(g_mod_controller_policy[1].callback, nullptr);
    EXPECT_EQ(g_direct_shortcut_allowed, 0u);
    EXPECT_EQ(psx_mod_rewind_blocked(), 0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
}

// Does nothing; what matters is that its address differs from starvation_watchdog_heartbeat, so
// the next session start can be seen to replace it.
void other_progress() {}

// What one session's plug-ins asked for is gone when the next session's
// mod start runs, before its plug-ins are activated; long mod disc reads
// beat the watchdog.
TEST_F(ModServices, TheNextSessionStartsWithoutTheLastSessionsRequests)
{
    mod_services_begin_session();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    psx_mod_set_controller_mode_override(1, 1);
    psx_mod_set_controller_presentation_policy(0, policy_cb, 1, 1);
    // Each allowed shortcut is one bit, set at its own number: 1 gives 0x2. In the table above,
    // adding the fast-forward toggle's 0x8 to it makes 0xA.
    psx_mod_allow_direct_shortcut(1);
    psx_mod_set_rewind_blocked(1);
    psx_mod_set_savestate_blocked(1);
    psx_mod_set_load_acceleration(1024, 4);
    psx_mod_set_disc_speed(8, 0);
    g_rumble_vblank = 100;
    ASSERT_EQ(psx_mod_set_host_rumble(1, 1, 255), 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    g_p1_claimed_buttons = 1u << 4;
    mod_runtime_set_progress_hook(other_progress);
    g_turbo_audio_sink_enabled = 1;  // as the last plug-in's acceleration left it

    mod_services_begin_session();
    EXPECT_EQ(g_turbo_audio_sink_enabled, 0) << "the game's own choice, not the last plug-in's";
    EXPECT_EQ(g_mod_controller_mode_override[1], -1);
    EXPECT_EQ(g_mod_controller_policy[0].callback, nullptr);
    EXPECT_EQ(g_direct_shortcut_allowed, 0u);
    EXPECT_EQ(psx_mod_rewind_blocked(), 0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    EXPECT_EQ(mod_runtime_progress_hook(), &starvation_watchdog_heartbeat);
    // This update is frame 101, well inside the eight frames the request at frame 100 would have
    // lasted. Motors at zero therefore show that the session start dropped the rumble, not that it
    // ran out.
    update_controller_rumble();
    EXPECT_EQ(g_players[1].rumble_low, 0) << "the mod's rumble is let go at once";
    EXPECT_EQ(g_players[1].rumble_high, 0);
    // The other direction: with the configured value at 1, the session start must turn the sink
    // on, which shows that it copies the configuration and does not simply clear the flag.
    g_turbo_audio_sink_config_enabled = 1;
    mod_services_begin_session();
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1);
    // session_start_values does not touch the sink flags or the progress hook, so they are put
    // back by hand for the tests that follow.
    g_turbo_audio_sink_config_enabled = 0;
    g_turbo_audio_sink_enabled = 0;
    mod_runtime_set_progress_hook(nullptr);
}

// Rumble: low motor = min(large, 255) * 257, high motor full when small is
// set, for 8 host frames from the frame of the call.
TEST_F(ModRumble, DrivesThePlayersMotorsForEightFrames)
{
    g_rumble_vblank = 100;
    // A large-motor value of 1000 is cut to 255, and 255 * 257 = 65535 = 0xFFFF. Any non-zero
    // small value, here 3, gives the high motor full strength.
    ASSERT_EQ(psx_mod_set_host_rumble(1, 3, 1000), 1);
    for (int frame = 0; frame < 10; ++frame) {
        update_controller_rumble();  // advances the frame stamp first
        // The loop sees stamps 101 to 110. Together with the calling frame 100, frames 101 to 107
        // make the eight live ones, and from 108 both motors must be back at 0.
        const bool live = g_rumble_vblank < 108;
        EXPECT_EQ(g_players[1].rumble_low, live ? 0xFFFF : 0) << "frame " << g_rumble_vblank;
        EXPECT_EQ(g_players[1].rumble_high, live ? 0xFFFF : 0) << "frame " << g_rumble_vblank;
        EXPECT_EQ(g_players[0].rumble_low, 0);
    }
    // Jumps far past the first request's end so that nothing of it is left when player 0 is
    // driven.
    g_rumble_vblank = 200;
    // With small at 0 the high motor stays off, and a large value of 2 scales to 2 * 257 = 514,
    // with no clamping involved.
    ASSERT_EQ(psx_mod_set_host_rumble(0, 0, 2), 1);
    update_controller_rumble();
    EXPECT_EQ(g_players[0].rumble_low, 2 * 257);
    EXPECT_EQ(g_players[0].rumble_high, 0);
}

TEST_F(ModRumble, TheRemotePlayerDuringNetplayIsAcceptedWithoutRumble)
{
    g_psx_netplay_running = 1;
    ASSERT_TRUE(psx_netplay_active());
    g_rumble_vblank = 10;
    // The result is 1 although no motor moves, so a mod does not see a remote player as a failed
    // call.
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 255), 1);
    update_controller_rumble();
    EXPECT_EQ(g_players[1].rumble_low, 0);
    EXPECT_EQ(g_players[0].rumble_low, 0);
    // The local port's call drives the local input player's seat (0 when
    // none was chosen).
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 255), 1);
    update_controller_rumble();
    EXPECT_EQ(g_players[0].rumble_low, 0xFFFF);
    g_psx_netplay_running = 0;
}

// Has the signature of oi_haptics_create and returns null, which is how the services learn that no
// router could be made.
oi_haptics* failing_maker(uint32_t, const oi_haptic_profile*) { return nullptr; }

TEST_F(ModRumble, ARouterThatCannotBeMadeTurnsRumbleOffAndTheSessionGoesOn)
{
    mod_services_set_rumble_router_maker(failing_maker);
    testing::internal::CaptureStderr();
    // Both calls are refused, but the line is printed for the first alone. A mod may ask for
    // rumble every frame, and repeating the message would flood stderr.
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 255), 0);
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 255), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tarnwheel: mod rumble off: the rumble router could not be made\n") << "one line, once";
    update_controller_rumble();
    EXPECT_EQ(g_players[0].rumble_low, 0);
    // A router that can be made brings mod rumble back.
    mod_services_set_rumble_router_maker(oi_haptics_create);
    // The earlier failure is not permanent: once another maker has been set, the next call tries
    // again and succeeds.
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 255), 1);
}

}  // namespace

namespace {

// One line of text for each time the services hand out a projection. The tests compare the whole
// list, so a surplus call fails just as a missing one does.
std::vector<std::string> s_configured;

void record_configure(int gte_num, int gte_den, int num, int den, int mode)
{
    // The form is "GTE aspect, display aspect, mode": "4:3 16:9 mode 2" is a GTE left at 4:3 under
    // a 16:9 display.
    s_configured.push_back(std::to_string(gte_num) + ":" + std::to_string(gte_den) + " " + std::to_string(num) +
                           ":" + std::to_string(den) + " mode " + std::to_string(mode));
}

class Projection : public ModServices {
protected:
    void SetUp() override
    {
        // Runs first because it sets the 4:3 aspect that the projection tests start from; the
        // projection's own state is laid on top.
        ModServices::SetUp();
        ModServiceHooks hooks{};
        hooks.widescreen_configure = record_configure;
        mod_services_set_hooks(&hooks);
        // Cleared after the hook is in place, so the list starts empty whatever happened during
        // the setup.
        s_configured.clear();
        g_ws_engaged = true;
        // -1 is none of the modes handed out here (0, 1 or 2), so the first refresh always sees a
        // change and configures something.
        g_ws_projection_mode = -1;
        g_ws_native_wide = 1;
        g_fov_scale = 1.0;
        // 0 stands for the BIOS still running. Tests that need the game started pass 1 themselves.
        fntrace_restore_game_started(0);
    }
    void TearDown() override
    {
        // Takes record_configure out again, so tests from other suites do not go on adding to
        // s_configured.
        mod_services_set_hooks(nullptr);
        fntrace_restore_game_started(0);
        g_fov_scale = 1.0;
    }
};

TEST_F(Projection, WhileTheBiosRunsItIsDisengagedAndTheFieldOfViewStillApplies)
{
    g_fov_scale = 1.25;
    // The projection was engaged, so this refresh has to disengage it and hands out plain 4:3 with
    // mode 0 once. The second refresh below finds it already disengaged and configures nothing.
    refresh_widescreen_projection();
    EXPECT_FALSE(g_ws_engaged);
    EXPECT_EQ(s_configured, std::vector<std::string>{"4:3 4:3 mode 0"});
    int num = 0, den = 0;
    // The scale is passed as a fraction over its inverse: 1.25 becomes 1000 / 1250, or 0.8, so a
    // wider view makes the projected picture smaller.
    gte_get_fov_scale(&num, &den);
    EXPECT_EQ(num, 1000);
    EXPECT_EQ(den, 1250);
    g_fov_scale = 1.0;
    refresh_widescreen_projection();
    gte_get_fov_scale(&num, &den);
    EXPECT_EQ(num, den) << "scale 1 is 1:1";
    EXPECT_EQ(s_configured.size(), 1u) << "disengaged, nothing more is configured";
}

TEST_F(Projection, TheFramesRefreshEngagesItAgainOnceTheGameHasStarted)
{
    // The first frame disengages the projection and records "4:3 4:3 mode 0". The 16:9 chosen next
    // is stored but not handed out while the BIOS runs, so the following refresh adds no line.
    widescreen_frame_refresh();
    testing::internal::CaptureStdout();
    psx_mod_set_fixed_display_aspect(16, 9);
    testing::internal::GetCapturedStdout();
    widescreen_frame_refresh();
    EXPECT_FALSE(g_ws_engaged) << "the BIOS still runs";
    fntrace_restore_game_started(1);
    // The first refresh after the game's start engages the projection with the 16:9 chosen
    // earlier. The second one finds nothing changed, which is why the list ends with one new line
    // and not two.
    widescreen_frame_refresh();
    widescreen_frame_refresh();
    EXPECT_TRUE(g_ws_engaged);
    EXPECT_EQ(s_configured, (std::vector<std::string>{"4:3 4:3 mode 0", "4:3 16:9 mode 2"}));
    EXPECT_EQ(g_ws_projection_mode, 2);
}

TEST_F(Projection, ModeFollowsTheAspectAndTheNativeWideChoiceOnlyOnChange)
{
    fntrace_restore_game_started(1);
    // Two refreshes with the same aspect and mode give one line. The aspect call after them hands
    // out the new projection by itself, with no refresh in between.
    refresh_widescreen_projection();
    refresh_widescreen_projection();
    testing::internal::CaptureStdout();
    psx_mod_set_fixed_display_aspect(16, 9);
    testing::internal::GetCapturedStdout();
    // Turning native wide off at 16:9 changes mode 2 to mode 1, and the GTE aspect goes from 4:3
    // to 16:9 with it. The repeated call changes nothing and still adds its own line.
    psx_ws_set_native_wide(0);
    psx_ws_set_native_wide(0);
    EXPECT_EQ(s_configured, (std::vector<std::string>{"4:3 4:3 mode 0", "4:3 16:9 mode 2", "16:9 16:9 mode 1",
                                                      "16:9 16:9 mode 1"}))
        << "a native-wide call always hands the projection out again";
    EXPECT_EQ(g_ws_projection_mode, 1);
    EXPECT_EQ(psx_ws_get_native_wide(), 0);
}

}  // namespace
