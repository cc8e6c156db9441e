// 24-bit display uploads on the OpenGL renderer: which transfers count as
// a movie frame, that those stay out of the GPU surfaces while the display
// is 24-bit, and that leaving 24-bit mode clears exactly the band they
// covered on the GPU side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_depth24.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"

namespace {

#define NEED_GL(w)                                                                                                \
    std::string why_;                                                                                             \
    if (!gl_test::display_ready(&why_))                                                                           \
        GTEST_SKIP() << "no display for GL: " << why_;                                                            \
    gl_test::GlWindow w(2);                                                                                       \
    if (!w.ok)                                                                                                    \
        GTEST_SKIP() << "no GL context: " << w.out;

// A 320 x 240 display at VRAM (0, 0), 24-bit or 15-bit.
void display_320x240(int d24)
{
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    gpu_write_gp1(0x08000000u | 0x01u | (d24 ? 0x10u : 0u));
}

TEST(GlDepth24, FrameBufferTransfersAreTheMovieSized)
{
    NEED_GL(w);
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    display_320x240(1);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_EQ(d.width, 320u);
    ASSERT_EQ(d.height, 240u);
    ASSERT_TRUE(d.depth24 & 1);
    depth24_upload_policy();
    ASSERT_EQ(s_depth24_skip_up, 1);
    struct Case {
        int x, y, w, h, fb;
    } cases[] = {
        {0, 0, 480, 240, 1}, {0, 0, 256, 256, 0}, {0, 0, 480, 250, 1},   {0, 0, 300, 300, 1},
        {0, 0, 300, 100, 0}, {600, 0, 480, 240, 0}, {0, 0, 0, 240, 0}, {1024, 512, 480, 240, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(depth24_is_fb_transfer(c.x, c.y, c.w, c.h), c.fb) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    display_320x240(0);
    depth24_upload_policy();
    EXPECT_EQ(s_depth24_skip_up, 0);
    EXPECT_EQ(depth24_is_fb_transfer(0, 0, 480, 240), 0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

// A movie frame uploaded in 24-bit mode never reaches the GPU surface; on
// the way back to 15-bit its band is cleared there and only there.
TEST(GlDepth24, LeavingClearsTheSkippedBandOnly)
{
    NEED_GL(w);
    std::vector<uint16_t> vram(1024 * 512, 0);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    display_320x240(0);
    depth24_upload_policy();
    // 15-bit drawing on the GPU: inside and outside the frame buffer.
    gr_fill_rect(0, 0, 64, 64, 0x001F);
    gr_fill_rect(600, 0, 64, 64, 0x03E0);
    std::vector<uint16_t> out(1);
    gr_vram_transfer_out(8, 8, 1, 1, out.data());
    ASSERT_EQ(out[0], 0x001F);
    display_320x240(1);
    std::vector<uint16_t> movie(480 * 240, 0x7C00);
    gr_vram_transfer_in(0, 0, 480, 240, movie.data());
    // The CPU copy has the movie; the GPU surface was not given it.
    gr_vram_transfer_out(8, 8, 1, 1, out.data());
    EXPECT_EQ(out[0], 0x7C00);
    display_320x240(0);
    gr_vram_transfer_out(8, 8, 1, 1, out.data());
    // The cleared band came back from the GPU: zero, not the old fill.
    EXPECT_EQ(out[0], 0x0000);
    gr_vram_transfer_out(610, 8, 1, 1, out.data());
    EXPECT_EQ(out[0], 0x03E0);
    gr_vram_transfer_out(500, 8, 1, 1, out.data());
    EXPECT_EQ(out[0], 0x0000);
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

}  // namespace
