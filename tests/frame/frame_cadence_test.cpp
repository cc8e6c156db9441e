// Presentation cadence: who keeps it, the swap interval, window sizing,
// adaptive aspect, and 300 paced presents under the dummy video driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "frame/host_frame.h"
#include "frame/present_cadence.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "gl/gl_stereo.h"
#include "host_sdl.h"

namespace {

constexpr double kNtscMs = 16.683350016683352;

TEST(PresentCadence, SwapIntervalFollowsTheRequestOnlyWhenThePanelKeepsUp)
{
    struct Case {
        int requested, blocked;
        double guest_hz, host_hz;
        int want;
    } cases[] = {
        {1, 0, 59.94, 60.0, 1},   {-1, 0, 59.94, 60.0, -1}, {1, 0, 59.94, 50.0, 0},  // 50 < 0.98 x 59.94
        {2, 0, 59.94, 60.0, 0},                                                      // vrr swaps at once
        {0, 0, 59.94, 60.0, 0},   {1, 1, 59.94, 60.0, 0},   {1, 0, 59.94, 0.0, 0},   // unknown panel
        {1, 0, 0.0, 60.0, 0},     {1, 0, 59.94, 58.75, 1},  {1, 0, 59.94, 58.7, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_present_sync_interval(c.requested, c.blocked, c.guest_hz, c.host_hz), c.want)
            << c.requested << " " << c.blocked << " " << c.guest_hz << " " << c.host_hz;
}

TEST(PresentCadence, DriverVsyncOwnsTheCadenceOnlyOnAMatchingPanel)
{
    g_guest_frame_period_ms = g_frame_period_ms = kNtscMs;
    g_video_vsync = 1;
    g_host_refresh_hz = 60.0;  // within 2% of 59.94
    EXPECT_EQ(present_vsync_owns_cadence(), 1);
    EXPECT_EQ(present_effective_swap_interval(), 1);
    g_host_refresh_hz = 50.0;
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_host_refresh_hz = 60.0;
    for (int mode : {0, 2}) {
        g_video_vsync = mode;
        EXPECT_EQ(present_vsync_owns_cadence(), 0) << mode;
        EXPECT_EQ(present_should_wall_pace(), 1) << mode;
    }
    g_video_vsync = 1;
    g_frame_period_ms = 0;  // uncapped
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    EXPECT_EQ(present_should_wall_pace(), 0);
    g_frame_period_ms = kNtscMs;
    g_host_refresh_hz = 0;
}

// The driver's vsync is distrusted only for OpenGL's render thread on an
// NVIDIA driver outside exclusive fullscreen, and never once the player
// says to trust it.
TEST(PresentCadence, DriverVsyncIsDistrustedOnlyForTheRenderThreadOnNvidiaOutsideExclusiveMode)
{
    struct Case {
        int render_thread, nvidia, exclusive;
        const char* trust;
        int unreliable;
    } cases[] = {
        {1, 1, 0, nullptr, 1}, {1, 1, 1, nullptr, 0}, {0, 1, 0, nullptr, 0},
        {1, 0, 0, nullptr, 0}, {1, 1, 0, "1", 0},     {1, 1, 0, "", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_driver_vsync_unreliable(c.render_thread, c.nvidia, c.exclusive, c.trust), c.unreliable)
            << c.render_thread << c.nvidia << c.exclusive << (c.trust ? c.trust : "(unset)");
    // Distrusted, the driver never owns the interval.
    EXPECT_EQ(psx_present_sync_interval(1, psx_driver_vsync_unreliable(1, 1, 0, nullptr), 60.0, 60.0), 0);
}

TEST(PresentCadence, WindowSizeKeepsTheAspectWithinTheBounds)
{
    struct Case {
        int w, num, den, have, bw, bh, want_w, want_h;
    } cases[] = {
        {0, 4, 3, 0, 0, 0, 640, 480},          {0, 4, 3, 1, 1920, 1080, 960, 720},
        {0, 4, 3, 1, 3840, 2160, 1920, 1440},  // scale 2160 * 2 / 720 = 6
        {0, 4, 3, 1, 1280, 720, 640, 480},     {0, 16, 9, 1, 800, 600, 800, 450},
        {100, 4, 3, 0, 0, 0, 640, 480},         {2000, 16, 9, 1, 1920, 1080, 1920, 1080},
        {0, 16, 9, 0, 0, 0, 853, 479},
    };
    for (const Case& c : cases) {
        int w = c.w, h = 0;
        psx_window_size(&w, &h, c.num, c.den, c.have, c.bw, c.bh);
        EXPECT_EQ(w, c.want_w) << c.w << " " << c.num << ":" << c.den;
        EXPECT_EQ(h, c.want_h) << c.w << " " << c.num << ":" << c.den;
    }
}

TEST(PresentCadence, AdaptiveAspectFollowsTheWindowShape)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO), 1) << host_sdl_last_error();
    g_ws_adaptive_view = true;
    struct Case {
        int w, h, num, den;
    } cases[] = {
        {1920, 1080, 16, 9}, {2560, 1080, 16, 9}, {1600, 1000, 8, 5}, {1440, 1080, 4, 3}, {1281, 960, 4, 3},
    };
    for (const Case& c : cases) {
        sdl_window = psx_sdl_create_window("aspect", 0, 0, c.w, c.h, 0);
        ASSERT_NE(sdl_window, nullptr);
        ASSERT_EQ(ensure_sw_sdl_present(), 0) << host_sdl_last_error();
        g_video_aspect_num = 1;
        g_video_aspect_den = 1;
        update_adaptive_widescreen();
        EXPECT_EQ(g_video_aspect_num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(g_video_aspect_den, c.den) << c.w << "x" << c.h;
        EXPECT_EQ(g_logical_w, c.num * 480 / c.den) << c.w << "x" << c.h;
        sw_present_shutdown();
        host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
    }
    g_ws_adaptive_view = false;
    host_sdl_quit();
}

int s_refreshes;
int s_refresh_num, s_refresh_den;
void count_refresh()
{
    ++s_refreshes;
    s_refresh_num = g_video_aspect_num;
    s_refresh_den = g_video_aspect_den;
}

// A local pair side by side gives each picture half the window; the
// projection is refreshed once with the aspect it changed to and not again
// while the window keeps its shape. Without the OpenGL renderer running,
// native wide has no surface limit to fit and changes nothing.
TEST(PresentCadence, AdaptiveAspectOfALocalPairAndItsProjectionRefresh)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO), 1) << host_sdl_last_error();
    sw_present_set_projection_refresh(count_refresh);
    g_ws_adaptive_view = true;
    struct Case {
        int w, h, max_num, max_den;
        bool pair, native_wide;
        int num, den;
    } cases[] = {
        {2880, 1080, 16, 9, true, false, 4, 3},   {2880, 1080, 16, 9, false, false, 16, 9},
        {3200, 1000, 16, 9, true, true, 8, 5},    {3200, 1000, 0, 0, false, true, 16, 5},
        {3840, 1080, 16, 9, true, false, 16, 9},  {1281, 480, 0, 0, true, false, 4, 3},
        {2564, 960, 0, 0, true, false, 641, 480}, {2564, 960, 0, 0, false, false, 641, 240},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.pair ? " pair" : "") +
                                 (c.native_wide ? " native wide" : "");
        sdl_window = psx_sdl_create_window("aspect", 0, 0, c.w, c.h, 0);
        ASSERT_NE(sdl_window, nullptr);
        ASSERT_EQ(ensure_sw_sdl_present(), 0) << host_sdl_last_error();
        ASSERT_EQ(gl_renderer_local_pair_set_presentation(c.pair ? GL_LOCAL_PAIR_NATIVE : GL_LOCAL_PAIR_OFF), 1);
        g_ws_adaptive_max_num = c.max_num;
        g_ws_adaptive_max_den = c.max_den;
        g_ws_native_wide = c.native_wide ? 1 : 0;
        g_video_aspect_num = 1;
        g_video_aspect_den = 1;
        s_refreshes = 0;
        update_adaptive_widescreen();
        EXPECT_EQ(g_video_aspect_num, c.num) << what;
        EXPECT_EQ(g_video_aspect_den, c.den) << what;
        EXPECT_EQ(g_logical_w, (int)((int64_t)c.num * 480 / c.den)) << what;
        EXPECT_EQ(s_refreshes, 1) << what;
        EXPECT_EQ(s_refresh_num, c.num) << what << ": the refresh saw the new aspect";
        EXPECT_EQ(s_refresh_den, c.den) << what;
        update_adaptive_widescreen();
        EXPECT_EQ(s_refreshes, 1) << what << ": unchanged, no refresh";
        sw_present_shutdown();
        host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
    }
    gl_renderer_local_pair_set_presentation(GL_LOCAL_PAIR_OFF);
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_ws_native_wide = 1;
    g_ws_adaptive_view = false;
    sw_present_set_projection_refresh(nullptr);
    host_sdl_quit();
}

TEST(PresentCadence, GcdOfAspectTerms)
{
    EXPECT_EQ(aspect_gcd(1920, 1080), 120);
    EXPECT_EQ(aspect_gcd(0, 0), 1);
    EXPECT_EQ(aspect_gcd64(-1600, 1000), 200);
}

// 300 presents with vsync off: the wall-clock pacer holds the NTSC period.
// The dummy driver reports no refresh rate, so the guest period is kept.
TEST(PresentCadence, ThreeHundredPresentsKeepTheGuestPeriod)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    g_video_vsync = 0;
    g_guest_frame_period_ms = g_frame_period_ms = kNtscMs;
    frame_test::setup_bars();
    sdl_window = psx_sdl_create_window("cadence", 0, 0, 640, 480, 0);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    const uint64_t freq = host_sdl_performance_frequency();
    const uint64_t period_ticks = (uint64_t)(kNtscMs * (double)freq / 1000.0);

    sdl_vblank_present();  // starts the pacer
    const uint64_t first = host_sdl_performance_counter();
    const uint64_t d0 = s_frame_pacer.next_deadline;
    for (int i = 1; i < 300; ++i)
        sdl_vblank_present();
    const uint64_t last = host_sdl_performance_counter();

    EXPECT_EQ(g_frame_period_ms, kNtscMs);
    EXPECT_EQ(g_host_refresh_hz, 0.0);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    // Never faster than the guest: 299 waits cover 298 full periods at least.
    const double ms = (double)(last - first) * 1000.0 / (double)freq;
    EXPECT_GE(ms, 298 * kNtscMs) << ms;
    EXPECT_GE(s_frame_pacer.next_deadline - d0, 299 * period_ticks);
    // A late frame is made up by the frames after it, so each frame moved
    // the deadline by exactly one period. Only a stall of more than 12
    // periods restarts the pacer, and that would have made the run at
    // least 12 periods longer.
    if (ms < 310 * kNtscMs) {
        EXPECT_EQ(s_frame_pacer.next_deadline - d0, 299 * period_ticks) << ms;
    }
    sw_present_shutdown();
    host_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
    host_sdl_quit();
}

}  // namespace
