// The area resolve of a downscaled present on Mesa's llvmpipe: the programs
// made for it (the plain one when a single sample per axis remains and no
// scanlines are drawn, the area one otherwise) put the same window pixels
// as the full present program, byte for byte, across footprints from 1.25
// to 8.5 source texels per window pixel, both filters, with scanlines,
// gamma and the 5-bit colour widening.
// The scene is shaded at the internal scale, so neighbouring hi-res texels
// differ and any change in which texels are averaged shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_internal.h"
#include "gl/gl_present.h"
#include "gl/gl_present_hooks.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"
#include "host/host_window_mode.h"

namespace {

std::vector<uint8_t>* g_shot;

void read_window(int w, int h)
{
    if (!g_shot)
        return;
    g_shot->assign((size_t)w * h * 4, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_shot->data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

bool size_window(HostSdlWindow* win, int w, int h)
{
    psx_window_set_size(win, w, h);
    for (int k = 0; k < 100; ++k) {
        host_sdl_pump_events();
        int dw = 0, dh = 0;
        psx_sdl_gl_get_drawable_size(win, &dw, &dh);
        if (dw == w && dh == h) {
            // The back buffer takes the new size at a swap.
            auto* keep = g_shot;
            g_shot = nullptr;
            gl_renderer_present_blank();
            g_shot = keep;
            return true;
        }
        usleep(10000);
    }
    return false;
}

void scene()
{
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_fill_rect(0, 0, 1024, 512, 0x0421);
    uint32_t s = 99;
    auto rnd = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return (int)((s >> 8) % (uint32_t)n);
    };
    // Shaded at the internal scale: every hi-res texel its own colour.
    gr_draw_gouraud_triangle(0, 0, 0xFF0000, 640, 0, 0x00FF00, 0, 480, 0x0000FF);
    gr_draw_gouraud_triangle(640, 0, 0x00FF00, 640, 480, 0xFFFFFF, 0, 480, 0x0000FF);
    // Many small slanted triangles: their edges cut native pixels, so the
    // hi-res texels inside one native pixel differ.
    for (int i = 0; i < 12000; ++i) {
        const int x = rnd(i % 4 ? 316 : 636), y = rnd(i % 4 ? 236 : 476);
        gr_draw_gouraud_triangle(x, y, (uint32_t)rnd(1 << 24), x + 1 + rnd(4), y + rnd(2), (uint32_t)rnd(1 << 24),
                                 x + rnd(2), y + 1 + rnd(3), (uint32_t)rnd(1 << 24));
    }
}

struct Shown {
    std::vector<uint8_t> px;
    int differ = 0;
    std::string first;
};

// The window and the renderer's context at another internal scale, with
// the scene drawn again; false when this GL gives no context.
bool reopen_at_scale(gl_test::GlWindow** w, int scale, std::vector<uint16_t>* vram)
{
    delete *w;
    *w = new gl_test::GlWindow(scale);
    if (!(*w)->ok) {
        delete *w;
        *w = nullptr;
        gl_present_set_hooks(nullptr);
        return false;
    }
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram->data());
    gl_renderer_set_swap_interval(0);
    scene();
    return true;
}

// The window after one present of the display rectangle.
std::vector<uint8_t> present(int dw, int dh, int linear)
{
    std::vector<uint8_t> shot;
    g_shot = &shot;
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, dw, dh, linear, 1);
    g_shot = nullptr;
    return shot;
}

// Two windows of ww x wh pixels are the same, pixel for pixel, and the
// picture is not flat: more than one pixel in flat_div differs from its
// left neighbour.
void expect_same_picture(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int ww, int wh,
                         size_t flat_div)
{
    ASSERT_EQ(want.size(), (size_t)ww * wh * 4);
    ASSERT_EQ(got.size(), want.size());
    size_t differ = 0, first = want.size();
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0u) << "first at pixel " << first / 4 << " (" << (first / 4) % ww << ", " << (first / 4) / ww
                          << ")";
    size_t changes = 0;
    for (size_t i = 4; i < want.size(); i += 4)
        changes += want[i] != want[i - 4];
    EXPECT_GT(changes, want.size() / 4 / flat_div);
}

TEST(GlPresentArea, FastProgramsShowWhatTheFullProgramShows)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    GlPresentHooks hooks{};
    hooks.hud_draw = read_window;
    gl_present_set_hooks(&hooks);
    struct Case {
        int scale, ww, wh, dw, dh, linear;
        float gamma;
        int accurate, scan;
    };
    // Footprints (source texels per window pixel, x and y): 2 and 2; 1.33;
    // 1.6; 2.56; 3.2; 4.27; 2.2 by 2; 8.5 by 7.68; with scanlines 2, 1.33
    // and 3.2; at 8x 4 and, with scanlines, 2.67.
    const Case cases[] = {
        {4, 640, 480, 320, 240, 0, 1.0f, 1, 0}, {4, 960, 720, 320, 240, 0, 1.0f, 1, 0},
        {4, 800, 600, 320, 240, 1, 1.0f, 1, 0}, {4, 500, 375, 320, 240, 0, 1.0f, 1, 0},
        {4, 400, 300, 320, 240, 1, 1.8f, 1, 0}, {4, 300, 225, 320, 240, 0, 1.0f, 0, 0},
        {4, 640, 480, 352, 240, 1, 1.0f, 1, 0}, {4, 300, 250, 640, 480, 0, 2.2f, 1, 0},
        {4, 640, 480, 320, 240, 0, 1.0f, 1, 1}, {4, 960, 720, 320, 240, 1, 1.4f, 1, 1},
        {4, 400, 300, 320, 240, 0, 1.0f, 1, 1}, {8, 640, 480, 320, 240, 1, 1.0f, 1, 0},
        {8, 960, 720, 320, 240, 0, 1.0f, 1, 1},
    };
    int last_scale = 0;
    gl_test::GlWindow* w = nullptr;
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + "x " + std::to_string(c.dw) + "x" + std::to_string(c.dh) + " in " +
                     std::to_string(c.ww) + "x" + std::to_string(c.wh) + (c.linear ? " linear" : " nearest") +
                     (c.scan ? " scanlines" : ""));
        if (c.scale != last_scale) {
            if (!reopen_at_scale(&w, c.scale, &vram))
                GTEST_SKIP() << "no GL context";
            last_scale = c.scale;
        }
        ASSERT_TRUE(size_window(w->win, c.ww, c.wh));
        gl_renderer_set_post_gamma(c.gamma);
        gl_renderer_set_accurate_blending(c.accurate);
        gl_renderer_set_scanlines(c.scan, 0.6f);
        const int was = present_area_fast_set(0);
        const std::vector<uint8_t> full = present(c.dw, c.dh, c.linear);
        present_area_fast_set(1);
        const std::vector<uint8_t> fast = present(c.dw, c.dh, c.linear);
        present_area_fast_set(was);
        expect_same_picture(full, fast, c.ww, c.wh, 4);
    }
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_scanlines(0, 0.5f);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    delete w;
    gl_present_set_hooks(nullptr);
}

}  // namespace

namespace {

// The plain present's programs built for the widening and gamma in use put
// the same window pixels as the plain program that branches on them, byte
// for byte: 1:1, magnified and slightly reduced (one sample per axis),
// both filters, gamma on and off, the widening on and off, 1x and 4x.
TEST(GlPresentPlain, FixedProgramsShowWhatTheBranchingProgramShows)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    GlPresentHooks hooks{};
    hooks.hud_draw = read_window;
    gl_present_set_hooks(&hooks);
    struct Case {
        int scale, ww, wh, linear;
        float gamma;
        int accurate;
    };
    const Case cases[] = {
        {4, 1280, 960, 0, 1.0f, 1}, {4, 1280, 960, 1, 1.0f, 1}, {4, 1280, 960, 0, 2.2f, 1},
        {4, 1280, 960, 0, 1.0f, 0}, {4, 1600, 1200, 1, 1.8f, 0}, {4, 960, 720, 1, 1.0f, 1},
        {4, 1000, 700, 0, 0.7f, 1}, {1, 640, 480, 0, 1.0f, 1}, {1, 800, 600, 1, 2.2f, 1},
    };
    int last_scale = 0;
    gl_test::GlWindow* w = nullptr;
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + "x in " + std::to_string(c.ww) + "x" + std::to_string(c.wh) +
                     (c.linear ? " linear" : " nearest") + " gamma " + std::to_string(c.gamma) +
                     (c.accurate ? " widened" : ""));
        if (c.scale != last_scale) {
            if (!reopen_at_scale(&w, c.scale, &vram))
                GTEST_SKIP() << "no GL context";
            last_scale = c.scale;
        }
        ASSERT_TRUE(size_window(w->win, c.ww, c.wh));
        gl_renderer_set_post_gamma(c.gamma);
        gl_renderer_set_accurate_blending(c.accurate);
        const int was = present_plain_fixed_set(0);
        const std::vector<uint8_t> branching = present(320, 240, c.linear);
        present_plain_fixed_set(1);
        const std::vector<uint8_t> fixed = present(320, 240, c.linear);
        present_plain_fixed_set(was);
        expect_same_picture(branching, fixed, c.ww, c.wh, 8);
    }
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_accurate_blending(1);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    delete w;
    gl_present_set_hooks(nullptr);
}

}  // namespace

namespace {

std::vector<uint32_t> g_menu, g_message;

int overlay_image(int slot, const uint32_t** px, int* w, int* h)
{
    const std::vector<uint32_t>* img = slot == 3 ? &g_menu : slot == 0 ? &g_message : nullptr;
    if (!img || img->empty())
        return 0;
    *px = img->data();
    *w = slot == 3 ? 640 : 200;
    *h = slot == 3 ? 480 : 40;
    return 1;
}

// The overlay images (a message and a window-filling menu, scaled by the
// ui scale and to the window) drawn by the plain program without branches
// leave the same window as drawn by the full program with plain uniforms.
TEST(GlPresentOverlay, ImagesShowTheSameInEitherProgram)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    // Outlives the window: its teardown reads the GPU picture back into it.
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    gl_test::GlWindow w(2);
    if (!w.ok)
        GTEST_SKIP() << "no GL context: " << w.out;
    uint32_t s = 7;
    const auto rnd = [&s] {
        s = s * 1664525u + 1013904223u;
        return s;
    };
    g_menu.resize(640 * 480);
    for (uint32_t& p : g_menu)
        p = rnd();
    g_message.resize(200 * 40);
    for (uint32_t& p : g_message)
        p = rnd() | 0xFF000000u;
    GlPresentHooks hooks{};
    hooks.hud_draw = read_window;
    hooks.ov_image = overlay_image;
    gl_present_set_hooks(&hooks);
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    gl_renderer_set_swap_interval(0);
    scene();
    for (const int menu : {0, 1}) {
        SCOPED_TRACE(menu ? "menu" : "message");
        if (!menu)
            g_menu.clear();
        ASSERT_TRUE(size_window(w.win, 960, 720));
        const int was = present_plain_fixed_set(0);
        const std::vector<uint8_t> full = present(320, 240, 0);
        present_plain_fixed_set(1);
        const std::vector<uint8_t> fixed = present(320, 240, 0);
        present_plain_fixed_set(was);
        ASSERT_EQ(full.size(), (size_t)960 * 720 * 4);
        ASSERT_EQ(fixed.size(), full.size());
        size_t differ = 0;
        for (size_t i = 0; i < full.size(); ++i)
            differ += full[i] != fixed[i];
        EXPECT_EQ(differ, 0u);
        // The message sits 8 ui pixels (ui scale 1 at 720 rows) from the
        // top left corner, the menu covers the window: either shows.
        const size_t at = ((size_t)(720 - 1 - 20) * 960 + 60) * 4;
        const uint32_t want = menu ? g_menu[(size_t)(20 * 480 / 720) * 640 + 60 * 640 / 960]
                                   : g_message[(size_t)(20 - 8) * 200 + (60 - 8)];
        EXPECT_EQ(fixed[at + 0], (want >> 16) & 0xFF);
        EXPECT_EQ(fixed[at + 1], (want >> 8) & 0xFF);
        EXPECT_EQ(fixed[at + 2], want & 0xFF);
        if (!menu)
            g_menu.resize(640 * 480, 0);
    }
    g_menu.clear();
    g_message.clear();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gl_present_set_hooks(nullptr);
}

}  // namespace
