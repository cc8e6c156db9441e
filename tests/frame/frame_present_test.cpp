// The present step and the host frame under the dummy video driver: the
// staging buffer at every scale, a display switched off, and quit requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame/host_frame.h"
#include "frame/present_cadence.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "host_sdl.h"
#include "psx_scheduler.h"
#include "states/host_osd.h"

using frame_test::kBars;
using frame_test::Shot;

namespace {

// Opens the game window and its presenter on the current video driver.
void open_window(const char* title, int w, int h)
{
    ASSERT_EQ(host_sdl_init(HOST_SDL_VIDEO | HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    sdl_window = psx_sdl_create_window(title, 0, 0, w, h, 0);
    ASSERT_NE(sdl_window, nullptr) << host_sdl_last_error();
    ASSERT_EQ(ensure_sw_sdl_present(), 0) << host_sdl_last_error();
}

void close_window()
{
    sw_present_shutdown();
    host_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
    host_sdl_quit();
}

// The staging buffer follows the scale the picture is built at: a 6x or
// 8x setting on a renderer that stops at 4 used to overrun a 4x buffer
// (the sanitizer build checks every write).
TEST(HeadlessPresent, StagingBufferHoldsThePictureAtEveryScale)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_video_vsync = 0;
    frame_test::setup_bars();
    for (int scale : {2, 4, 6, 8}) {
        g_video_scale = scale;
        gr_set_scale(scale);
        frame_test::upload_bars();
        open_window("tarnwheel-scale", 640, 480);
        present_step();
        const size_t s = (size_t)present_active_scale(0);
        EXPECT_GE(sdl_pixel_buf_capacity, 320 * 240 * s * s) << scale;
        EXPECT_GE(sdl_pixel_buf_capacity, (size_t)scale * scale * 368640) << scale;
        EXPECT_EQ(s, (size_t)gr_scale()) << scale;
        // The staged picture is the bars at the renderer's scale.
        for (int bar = 0; bar < 8; ++bar)
            EXPECT_EQ(sdl_pixel_buf[(size_t)(bar * 40 + 20) * s] & 0xFFFFFFu, kBars[bar]) << scale << " " << bar;
        close_window();
    }
    g_video_scale = 1;
    gr_set_scale(1);
}

TEST(HeadlessPresent, DisplayOffPresentsOneBlankFrame)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_video_vsync = 0;
    frame_test::setup_bars();
    open_window("tarnwheel-off", 640, 480);
    gpu_write_gp1(0x03000001u);
    present_step();
    EXPECT_TRUE(s_disabled_frame_presented);
    present_step();
    EXPECT_TRUE(s_disabled_frame_presented);
    gpu_write_gp1(0x03000000u);
    present_step();
    EXPECT_FALSE(s_disabled_frame_presented);
    EXPECT_TRUE(s_sw_hold_valid);
    close_window();
}

uint32_t s_osd_now;

// A message over a switched-off display: presented while it shows, and
// once more after it has gone, then nothing more is owed.
TEST(HeadlessPresent, DisplayOffPresentsAgainWhileAMessageComesAndGoes)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_video_vsync = 0;
    s_osd_now = 1000;
    host_osd_set_clock([] { return s_osd_now; });
    host_osd_reset();
    frame_test::setup_bars();
    open_window("tarnwheel-off-osd", 640, 480);
    gpu_write_gp1(0x03000001u);
    present_step();
    testing::internal::CaptureStderr();
    host_osd_push("Saved slot 1", 100);
    testing::internal::GetCapturedStderr();
    present_step();
    EXPECT_EQ(host_osd_needs_present(), 1) << "still showing";
    s_osd_now += 100;
    present_step();
    EXPECT_EQ(host_osd_needs_present(), 0) << "the present without it was made";
    close_window();
    gpu_write_gp1(0x03000000u);
    host_osd_set_clock(nullptr);
    host_osd_reset();
}

// A quit ends the session in every mode: the window's close and a quit
// request reach the frame even when it presents nothing.
TEST(HostFrameQuit, QuitEndsAHeadlessRun)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(host_sdl_init(HOST_SDL_EVENTS), 1) << host_sdl_last_error();
    g_headless = true;
    psx_clear_return_to_lobby();
    sdl_vblank_present();
    EXPECT_EQ(g_host_quit_requested, 0);
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    ASSERT_EQ(host_sdl_push_quit(), 0) << host_sdl_last_error();
    sdl_vblank_present();
    EXPECT_EQ(g_host_quit_requested, 1);
    EXPECT_NE(psx_return_to_lobby_requested(), 0);
    g_headless = false;
    host_sdl_quit();
}

TEST(HostFrameQuit, QuitSkipsThePresentOfAWindowedRun)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_video_vsync = 0;
    frame_test::setup_bars();
    open_window("tarnwheel-quit", 640, 480);
    EXPECT_EQ(s_sw_hold_valid, 0);
    ASSERT_EQ(host_sdl_push_quit(), 0);
    sdl_vblank_present();
    EXPECT_EQ(g_host_quit_requested, 1);
    EXPECT_EQ(s_sw_hold_valid, 0) << "presented after the quit";
    close_window();
}

}  // namespace
