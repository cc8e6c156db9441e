// A save-state load while the OpenGL renderer draws: the state's VRAM goes
// in as the loader puts it (one whole transfer after the GPU registers),
// then the session's loaded hook runs. The picture drawn between the save
// and the load must be gone from the CPU copy and from the upscaled GPU
// surface, for a 15-bit display and for a 24-bit one that holds a movie
// frame in the CPU copy only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gl/gl_depth24.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "startup/savestate_notify.h"
#include "startup/session_hooks.h"

namespace {

constexpr int kScale = 2;

// A 320 x 240 display at VRAM (0, 0), 24-bit or 15-bit.
void display_320x240(int d24)
{
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    gpu_write_gp1(0x08000000u | 0x01u | (d24 ? 0x10u : 0u));
}

std::vector<uint16_t> cpu_copy()
{
    std::vector<uint16_t> v(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, v.data());
    return v;
}

// The first pixel where the upscaled GPU surface (each VRAM pixel as
// kScale x kScale samples, channels cut to 5 bits) differs from want, in
// the rectangle given; "" when none does.
std::string gpu_differs(const std::vector<uint16_t>& want, int x0, int y0, int w, int h)
{
    std::vector<uint32_t> px((size_t)w * h * kScale * kScale);
    int ow = 0, oh = 0;
    if (!gl_read_display_argb(x0, y0, w, h, px.data(), 4 * w * kScale, (int)px.size(), &ow, &oh))
        return "no read-back";
    if (ow != w * kScale || oh != h * kScale)
        return "read-back " + std::to_string(ow) + "x" + std::to_string(oh);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const uint32_t p = px[(size_t)y * ow + x];
            const uint16_t got =
                (uint16_t)(((p >> 16) & 0xFF) >> 3 | (((p >> 8) & 0xFF) >> 3) << 5 | ((p & 0xFF) >> 3) << 10);
            const uint16_t exp = want[(size_t)(y0 + y / kScale) * 1024 + x0 + x / kScale] & 0x7FFF;
            if (got != exp) {
                char t[96];
                std::snprintf(t, sizeof t, "sample (%d,%d): gpu %04X, state %04X", x, y, got, exp);
                return t;
            }
        }
    return "";
}

void scene_a()
{
    gr_fill_rect(0, 0, 1024, 512, 0x0842);
    gr_draw_gouraud_triangle(10, 10, 0x0000FF, 300, 40, 0x00FF00, 60, 230, 0xFF0000);
    gr_fill_rect(600, 100, 200, 150, 0x7C1F);
}

// Drawn after the save and not flushed: the batch is still pending when
// the load comes.
void scene_b()
{
    gr_fill_rect(0, 0, 1024, 512, 0x03E0);
    gr_draw_flat_rect(20, 20, 200, 100, 0x001F);
    gr_draw_flat_triangle(500, 10, 900, 60, 650, 400, 0x7FFF);
}

struct Case {
    const char* name;
    int depth24;  // the display at the save and the load
};

TEST(GlStateLoad, LoadedVramReplacesWhatWasDrawnSince)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    session_register_hooks();
    const Case cases[] = {{"15-bit", 0}, {"24-bit movie", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gl_test::GlWindow w(kScale);
        ASSERT_TRUE(w.ok) << w.out;
        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, 0);
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        gl_renderer_restage_vram_after_savestate();
        display_320x240(0);
        scene_a();
        if (c.depth24) {
            // A movie frame: 24-bit pixels land in the CPU copy only.
            display_320x240(1);
            std::vector<uint16_t> movie(480 * 240);
            for (size_t i = 0; i < movie.size(); ++i)
                movie[i] = (uint16_t)(i * 2654435761u >> 17);
            gr_vram_transfer_in(0, 0, 480, 240, movie.data());
        }
        const std::vector<uint16_t> saved = cpu_copy();

        display_320x240(0);
        scene_b();

        // The load: the GPU registers, then VRAM, then the session's hook.
        display_320x240(c.depth24);
        gr_vram_transfer_in(0, 0, 1024, 512, saved.data());
        psx_frontend_on_savestate_loaded();

        EXPECT_EQ(s_depth24_skip_up, c.depth24);
        const std::vector<uint16_t> now = cpu_copy();
        size_t diff = 0;
        for (size_t i = 0; i < now.size(); ++i)
            diff += now[i] != saved[i];
        EXPECT_EQ(diff, 0u) << "CPU copy pixels differing from the state";
        // Outside the movie band the GPU surface shows the state; in a
        // 24-bit display the band is the CPU copy's (presented from it).
        EXPECT_EQ(gpu_differs(saved, 480, 0, 544, 512), "");
        EXPECT_EQ(gpu_differs(saved, 0, 240, 480, 272), "");
        if (!c.depth24) {
            EXPECT_EQ(gpu_differs(saved, 0, 0, 480, 240), "");
        }
        // Back to 15-bit drawing: a draw lands on the loaded picture.
        display_320x240(0);
        gr_fill_rect(700, 300, 16, 16, 0x1234);
        std::vector<uint16_t> after = saved;
        for (int y = 300; y < 316; ++y)
            for (int x = 700; x < 716; ++x)
                after[(size_t)y * 1024 + x] = 0x1234;
        EXPECT_EQ(gpu_differs(after, 480, 240, 544, 272), "");
        if (c.depth24) {
            // Leaving 24-bit clears the movie band on both sides, as after
            // any movie: no frame of it lingers on the 15-bit surface.
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 480; ++x)
                    after[(size_t)y * 1024 + x] = 0;
            EXPECT_EQ(gpu_differs(after, 0, 0, 480, 240), "");
            const std::vector<uint16_t> cpu = cpu_copy();
            size_t band = 0;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 480; ++x)
                    band += cpu[(size_t)y * 1024 + x] != 0;
            EXPECT_EQ(band, 0u) << "movie pixels left in the CPU copy";
        }
        gr_set_backend(GR_BACKEND_SOFTWARE);
    }
}

}  // namespace
