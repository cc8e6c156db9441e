// The present step and the host frame under the dummy video driver: the
// staging buffer at every scale, a display switched off, and quit requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "frame/host_frame.h"
#include "frame/present_cadence.h"
#include "frame/present_rings.h"
#include "frame/present_step.h"
#include "frame/sw_present.h"
#include "frame_fixture.h"
#include "gpu/gpu.h"
#include "geometry/ws_scene.h"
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

PresRingEntry newest_present()
{
    PresRingEntry e{};
    EXPECT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    return e;
}

// Native-wide on the software presenter: before anything is drawn wide
// the frame falls back to the canonical picture, marked in the ring; once
// the game draws, the ring says a wide present of the display width plus
// the extra columns and the drawing sits the offset into the staged rows;
// with widescreen off the same frame is a native 4:3 one.
TEST(HeadlessPresent, NativeWidePresentsTheWidenedPicture)
{
    unsetenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_video_vsync = 0;
    frame_test::setup_bars();
    open_window("tarnwheel-wide", 640, 480);
    ASSERT_EQ(gr_wide_supported(), 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);  // the whole picture is the game's own
    frame_test::upload_bars();
    const int extra = ws_nw_extra();
    ASSERT_GT(extra, 0);
    // Nothing was drawn into a wide surface yet: shown as the canonical
    // picture, and the ring says so.
    present_step();
    const PresRingEntry fell = newest_present();
    EXPECT_EQ(fell.path, PRES_PATH_CANONICAL);
    EXPECT_EQ(fell.wide_fellback, 1);
    EXPECT_EQ(fell.present_w, 320);
    const int s = gr_scale();
    for (int bar = 0; bar < 8; ++bar)
        EXPECT_EQ(sdl_pixel_buf[(size_t)(bar * 40 + 20) * s] & 0xFFFFFFu, kBars[bar]) << bar;

    // A frame drawn into the display's frame buffer: a wide present, the
    // bars at the centre of a picture the extra columns wider.
    gpu_write_gp0(0xE3000000u);                // draw area from (0, 0)
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u);
    gpu_write_gp0(0x60000000u | 0x0000FFu);    // a red rectangle
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(16u << 16 | 16u);
    present_step();
    const PresRingEntry wide = newest_present();
    EXPECT_EQ(wide.path, PRES_PATH_WIDE);
    EXPECT_EQ(wide.wide_fellback, 0);
    EXPECT_EQ(wide.present_w, 320 + extra);
    // The staged rows are the wide width; the rectangle sits the offset in.
    const int off = ws_nw_offset();
    const size_t row = (size_t)(320 + extra) * s;
    EXPECT_EQ(sdl_pixel_buf[8 * s * row + (size_t)(off + 8) * s] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_NE(sdl_pixel_buf[8 * s * row + (size_t)(off + 24) * s] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_NE(sdl_pixel_buf[8 * s * row + (size_t)(off - 4) * s] & 0xFFFFFFu, 0xFF0000u);

    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    present_step();
    const PresRingEntry plain = newest_present();
    EXPECT_EQ(plain.path, PRES_PATH_NATIVE43);
    EXPECT_EQ(plain.present_w, 320);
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
