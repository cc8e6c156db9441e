// Wide targets on llvmpipe: the centre of a wide target is the plain
// picture pixel for pixel, drawing beyond the frame buffer's edges lands
// in the margins where the software renderer's wide surface has it, and
// the stencil rebuild, clears, margin clears and feedback copies touch
// exactly the pixels they should; in the split-screen layout each view
// lands in its own half.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/present_surface.h"
#include "frame/sw_present.h"
#include "geometry/ws_backdrop_class.h"
#include "geometry/ws_scene.h"
#include "gl/gl_dynres.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_debug.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "psx_memory.h"

using namespace gl_test;

namespace {

#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

struct EnvGuard {
    std::vector<std::string> names;
    void set(const char* n, const char* v)
    {
        names.push_back(n);
        setenv(n, v, 1);
    }
    ~EnvGuard()
    {
        for (const auto& n : names)
            unsetenv(n.c_str());
    }
};

constexpr int kW = 428, kOff = 54;

uint16_t rgb(int r, int g, int b, int stp = 0) { return (uint16_t)(r | g << 5 | b << 10 | (stp ? 0x8000 : 0)); }

// A 4-bit page at (640, 0) with its palette on row 480 and a 15-bit page
// at (768, 256); the rest a pattern.
void scene_vram(uint16_t* v)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)(((x * 7 + y * 3) & 31) | ((x + y * 5) & 31) << 5 | ((x * 3 + y) & 31) << 10);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            uint16_t w = 0;
            for (int k = 0; k < 4; ++k)
                w |= (uint16_t)(((x * 4 + k + y) * 5 % 16) << (k * 4));
            v[y * 1024 + 640 + x] = w;
        }
    for (int y = 256; y < 512; ++y)
        for (int x = 0; x < 256; ++x)
            v[y * 1024 + 768 + x] =
                (x * 7 + y) % 23 == 0 ? 0 : rgb((x * 3) & 31, (y * 5) & 31, (x + y) & 31, (x + y) % 5 == 0);
    for (int i = 0; i < 16; ++i)
        v[480 * 1024 + i] = i == 0 ? 0 : rgb((i * 11) & 31, (i * 5 + 3) & 31, (i * 3 + 7) & 31, i % 3 == 0);
}

constexpr uint16_t kPage4 = 10, kPage15 = 12 | 16 | (2 << 7);

// Primitives only (fills and copies are not drawn into wide targets): an
// opaque backdrop over the frame buffer, then flat, shaded and textured
// ones, dithered and blended, with mask setting and checking; `edges`
// adds primitives that reach past both edges of the 320-column frame
// buffer at 0.
void scene(const GpuRenderBackend& b, bool edges)
{
    b.set_draw_area(0, 0, 319, 239);
    b.draw_flat_rect(0, 0, 320, 240, 0x2108);
    b.set_texture_window(0x3 | 0x7 << 5 | 0x2 << 10 | 0x5 << 15);
    b.draw_textured_rect(20, 20, 90, 70, 3, 5, 0, 480, kPage4);
    b.draw_textured_triangle(120, 10, 0, 0, 300, 40, 120, 30, 150, 200, 10, 90, 0, 480, kPage4);
    b.set_texture_window(0);
    if (b.set_dither)
        b.set_dither(1);
    b.draw_shaded_textured_triangle(30, 100, 0, 0, 0x808080, 200, 120, 100, 10, 0x4060A0, 60, 230, 40, 120,
                                    0xA0A0A0, 0, 0, kPage15, 0);
    b.draw_gouraud_triangle(200, 150, 0xFF0000, 310, 170, 0x00FF00, 220, 235, 0x0000FF);
    if (b.set_dither)
        b.set_dither(0);
    b.draw_flat_triangle(250, 10, 318, 60, 260, 90, 0x7C1F);
    b.draw_line(5, 230, 318, 140, 0x00FFFF);
    b.set_semi_transparency(1, 1);
    b.draw_flat_rect(100, 60, 80, 40, 0x0210);
    b.draw_textured_rect(150, 150, 64, 64, 0, 0, 0, 0, kPage15);
    b.set_semi_transparency(0, 0);
    b.set_mask_bits(1, 0);
    b.draw_flat_rect(10, 200, 100, 20, 0x03E0);
    b.set_mask_bits(0, 1);
    b.draw_flat_rect(0, 190, 320, 40, 0x001F);
    b.set_mask_bits(0, 0);
    if (edges) {
        b.draw_flat_rect(-30, 40, 60, 20, 0x7FE0);
        b.draw_gouraud_triangle(290, 100, 0xFF00FF, 360, 120, 0x00FF00, 300, 160, 0x0000FF);
        b.draw_textured_rect(-40, 120, 64, 32, 0, 0, 0, 0, kPage15);
    }
}

struct WideShot {
    std::vector<uint32_t> wide, plain;
    int S = 0, wide_n = 0;
    std::string out;
};

// The scene on GL with a wide target for the frame buffer at 0; the wide
// read-out of rows 0..240 and the plain display read-out.
WideShot run_gl(int scale, bool fast, bool edges)
{
    WideShot s;
    std::vector<uint16_t> vram(1024 * 512);
    GlWindow w(scale);
    s.out = w.out;
    if (!w.ok)
        return s;
    scene_vram(vram.data());
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_wide_fast(fast);
    const int S = s.S = GL_BACKEND.scale();
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    scene(GL_BACKEND, edges);
    GL_BACKEND.wide_disable_target();
    gl_renderer_sync_cpu();
    s.plain.assign((size_t)320 * S * 240 * S, 0);
    int pw = 0, ph = 0;
    EXPECT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, s.plain.data(), (int)s.plain.size(), &pw, &ph), 0);
    s.wide.assign((size_t)kW * S * 240 * S, 0);
    s.wide_n = GL_BACKEND.render_wide_display(s.wide.data(), 4 * kW * S, 0, 0, 240);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_configure(0, 0);
    return s;
}

// 5-bit channels of a read-out pixel (either colour basis).
uint16_t c5(uint32_t p)
{
    return (uint16_t)(((p >> 16) & 0xFF) >> 3 | (((p >> 8) & 0xFF) >> 3) << 5 | ((p & 0xFF) >> 3) << 10);
}

TEST(GlWide, CentreIsThePlainPicturePixelForPixel)
{
    NEED_DISPLAY();
    // Without the fast centre nothing is copied from VRAM: the centre holds
    // only what the mirrored draws put there.
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const WideShot s = run_gl(scale, false, false);
        ASSERT_EQ(s.S, scale) << s.out;
        const int S = s.S, W = kW * S;
        ASSERT_EQ(s.wide_n, W * 240 * S);
        int diff = 0;
        std::string first;
        for (int y = 0; y < 240 * S; ++y)
            for (int x = 0; x < 320 * S; ++x)
                if (s.wide[(size_t)y * W + kOff * S + x] != s.plain[(size_t)y * 320 * S + x] && diff++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
        EXPECT_EQ(diff, 0) << "first at " << first;
    }
}

TEST(GlWide, MarginsHoldWhatTheSoftwareWideSurfaceHolds)
{
    NEED_DISPLAY();
    const WideShot g = run_gl(1, true, true);
    ASSERT_EQ(g.S, 1) << g.out;
    ASSERT_EQ(g.wide_n, kW * 240);
    std::vector<uint16_t> vram(1024 * 512);
    scene_vram(vram.data());
    SW_BACKEND.init(vram.data());
    reset_state(SW_BACKEND);
    SW_BACKEND.set_scale(1);
    SW_BACKEND.wide_configure(kW, kOff);
    SW_BACKEND.wide_set_target(0);
    scene(SW_BACKEND, true);
    std::vector<uint32_t> sw((size_t)kW * 240, 0);
    ASSERT_EQ(SW_BACKEND.render_wide_display(sw.data(), 4 * kW, 0, 0, 240), kW * 240);
    SW_BACKEND.wide_configure(0, 0);
    int diff = 0, drawn = 0;
    std::string first;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t a = g.wide[(size_t)y * kW + x], b = sw[(size_t)y * kW + x];
            if (x >= kOff && x < kW - kOff)
                continue;  // the centre: the plain picture (above)
            if (c5(a) != 0x2108)
                ++drawn;
            if (c5(a) != c5(b) && diff++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d,%d) gl %08X sw %08X", x, y, a, b);
                first = buf;
            }
        }
    EXPECT_EQ(diff, 0) << "first at " << first;
    EXPECT_GT(drawn, 1000);
    // The backdrop spans the whole width; the rectangle from -30 lands on
    // wide columns [24, 84).
    EXPECT_EQ(c5(g.wide[(size_t)45 * kW + 23]), 0x2108);
    EXPECT_EQ(c5(g.wide[(size_t)45 * kW + 24]), 0x7FE0);
    EXPECT_EQ(c5(g.wide[(size_t)45 * kW + 83]), 0x7FE0);
}

int slot_of(int base) { return wide_index_existing(base); }

std::vector<uint8_t> read_stencil(GLuint fbo, int w, int h)
{
    std::vector<uint8_t> st((size_t)w * h, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return st;
}

TEST(GlWide, DeferredStencilRebuildDoesTheMarginsOnly)
{
    NEED_DISPLAY();
    // Before the window: its shutdown writes VRAM back.
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    const int i = slot_of(0), S = 2;
    ASSERT_GE(i, 0);
    const GLuint fbo = wide_slot(i).fbo;
    // Mask set in the colour everywhere, stencil cleared behind it.
    GL_BACKEND.wide_clear(0, 0, 512, 0x8000);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glStencilMask(0xFF);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    wst_all(i);
    const uint64_t r0 = wst_rebuilds(), px0 = wst_pixels(), d0 = wst_deferred();
    wst_rebuild(i, 1);
    EXPECT_EQ(wst_rebuilds() - r0, 2u);
    EXPECT_EQ(wst_pixels() - px0, 2u * 54 * 512);
    EXPECT_EQ(wst_deferred() - d0, 1u);
    int rect[4];
    wst_get(i, rect);
    EXPECT_EQ(rect[0], 54);
    EXPECT_EQ(rect[2], 374);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[3], 512);
    const std::vector<uint8_t> st = read_stencil(fbo, kW * S, 512 * S);
    int wrong = 0;
    for (int y = 0; y < 512 * S; y += 7)
        for (int x = 0; x < kW * S; ++x) {
            const int nx = x / S, want = (nx < 54 || nx >= 374) ? 1 : 0;
            wrong += (st[(size_t)y * kW * S + x] & 1) != want;
        }
    EXPECT_EQ(wrong, 0);
    // Not deferred: the rest, then nothing stale.
    wst_rebuild(i, 0);
    wst_get(i, rect);
    EXPECT_TRUE(rect[0] >= rect[2] || rect[1] >= rect[3]);
    EXPECT_EQ(wst_pixels() - px0, 2u * 54 * 512 + 320u * 512);
    const std::vector<uint8_t> all = read_stencil(fbo, kW * S, 512 * S);
    int unset = 0;
    for (uint8_t v : all)
        unset += (v & 1) == 0;
    EXPECT_EQ(unset, 0);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    GL_BACKEND.wide_configure(0, 0);
}

TEST(GlWide, DrawsGrowTheStaleRectangleUnlessTheyCheckTheMask)
{
    NEED_DISPLAY();
    // Before the window: its shutdown writes VRAM back.
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    const int i = slot_of(0);
    ASSERT_GE(i, 0);
    const GLuint fbo = wide_slot(i).fbo;
    const float v[6] = {10.5f, 20.0f, 40.0f, 30.25f, 25.0f, 60.0f};
    struct Case {
        int check;
        float scale, centre;
        int want[4];
    } cases[] = {
        {1, 1.0f, 0.0f, {0, 0, 0, 0}},
        {0, 1.0f, 0.0f, {54 + 10 - 2, 18, 54 + 40 + 3, 63}},
        // Stretched about 40 by 2: x 10.5 -> -19, 40 stays.
        {0, 2.0f, 40.0f, {54 - 19 - 2, 18, 54 + 40 + 3, 63}},
        // Kept middle 40 +- 107 holds both: unchanged.
        {0, -2.0f, 40.0f, {54 + 10 - 2, 18, 54 + 40 + 3, 63}},
    };
    for (const Case& c : cases) {
        wst_clear(i);
        wst_note_draw(fbo, v, 3, 2, 54, c.scale, c.centre, c.check);
        int r[4];
        wst_get(i, r);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r[k], c.want[k]) << "check " << c.check << " scale " << c.scale << " [" << k << "]";
    }
    // A drawn batch across the frame buffer's edge notes its own box; one
    // drawn under mask checking not.
    reset_state(GL_BACKEND);
    GL_BACKEND.set_mask_bits(0, 1);
    wst_clear(i);
    GL_BACKEND.draw_flat_rect(-10, 100, 20, 10, 0x1234);
    GL_BACKEND.wide_disable_target();
    int r[4];
    wst_get(i, r);
    EXPECT_TRUE(r[0] >= r[2]);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.draw_flat_rect(-10, 100, 20, 10, 0x1234);
    GL_BACKEND.wide_disable_target();
    wst_get(i, r);
    EXPECT_LE(r[0], 44 - 2);
    EXPECT_GE(r[2], 64 + 2);
    EXPECT_LE(r[1], 98);
    EXPECT_GE(r[3], 112);
    GL_BACKEND.wide_configure(0, 0);
}

TEST(GlWide, BatchesInsideTheRefreshedCentreAreNotDrawnTwice)
{
    NEED_DISPLAY();
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    const int i = slot_of(0);
    ASSERT_GE(i, 0);
    struct Case {
        int x, w;
        bool fast, mirrored;
    } cases[] = {
        {0, 20, true, false},   // [0, 20): inside
        {300, 19, true, false}, // ends at 319
        {300, 20, true, true},  // reaches column 320
        {-1, 20, true, true},
        {100, 20, false, true}, // no refresh: everything is drawn
    };
    for (const Case& c : cases) {
        gl_renderer_set_wide_fast(c.fast);
        wst_clear(i);
        GL_BACKEND.wide_set_target(0);
        GL_BACKEND.draw_flat_rect(c.x, 50, c.w, 10, 0x1234);
        GL_BACKEND.wide_disable_target();
        int r[4];
        wst_get(i, r);
        EXPECT_EQ(r[0] < r[2], c.mirrored) << "x " << c.x << " w " << c.w << " fast " << c.fast;
    }
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_configure(0, 0);
}

// Runs of one kind of primitive, each run one batch, where most lie inside
// the 320 columns of the frame buffer at 0 and some reach past its left or
// right edge: flat and shaded triangles, lines, walked textured triangles,
// sprites, blended ones, and mask setting then checking.
void mixed_batches(const GpuRenderBackend& b)
{
    b.set_draw_area(0, 0, 319, 239);
    b.draw_flat_rect(0, 0, 320, 240, 0x2108);
    auto x_of = [](int i, int w) { return (i * 73) % (360 - w / 2) - 30; };
    auto y_of = [](int i) { return (i * 41) % 200 + 4; };
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i, 60), y = y_of(i);
        b.draw_textured_triangle(x, y, 0, 0, x + 60, y + 6, 60, 8, x + 8, y + 30, 10, 56, 0, 480, kPage4);
    }
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 3, 40), y = y_of(i + 3);
        b.draw_textured_rect(x, y, 40, 18, i & 31, (i * 5) & 31, 0, 0, kPage15);
    }
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 5, 50), y = y_of(i + 5);
        b.draw_gouraud_triangle(x, y, 0xFF2000 + i * 16, x + 50, y + 12, 0x10FF40, x + 6, y + 28, 0x2040FF);
    }
    // A line over a rectangle drawn just before it, in the left margin.
    b.draw_flat_rect(-30, 222, 40, 10, 0x7FFF);
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 7, 70), y = y_of(i + 7);
        b.draw_line(x, y, x + 70, y + 17, 0x00FFFF - (uint32_t)i * 0x0800);
    }
    b.draw_line(-28, 226, 20, 226, 0x0000FF);
    // Walked triangles again after the lines.
    for (int i = 0; i < 6; ++i) {
        const int x = x_of(i + 2, 60), y = y_of(i + 2);
        b.draw_textured_triangle(x, y + 5, 5, 0, x + 60, y, 50, 8, x + 20, y + 33, 20, 50, 0, 480, kPage4);
        b.draw_gouraud_triangle(x + 3, y, 0x20FF20, x + 40, y + 22, 0xFF2020, x, y + 26, 0x2020FF);
    }
    // Ending on the first column past the frame buffer, and a rectangle
    // whose right edge is that column (it covers no pixel there).
    b.draw_line(250, 60, 320, 80, 0x7FFF00);
    b.draw_line(320, 90, 250, 70, 0x7F00FF);
    b.draw_flat_rect(280, 120, 40, 8, 0x7C00);
    b.set_semi_transparency(1, 1);
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 9, 44), y = y_of(i + 9);
        b.draw_flat_triangle(x, y, x + 44, y + 8, x + 10, y + 26, 0x0210);
    }
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 11, 36), y = y_of(i + 11);
        b.draw_textured_rect(x, y, 36, 20, 0, 0, 0, 0, kPage15);
    }
    b.set_semi_transparency(0, 0);
    b.set_mask_bits(1, 0);
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 13, 30), y = y_of(i + 13);
        b.draw_flat_rect(x, y, 30, 12, 0x03E0);
    }
    b.set_mask_bits(0, 1);
    for (int i = 0; i < 14; ++i) {
        const int x = x_of(i + 13, 30) + 10, y = y_of(i + 13) + 4;
        b.draw_textured_rect(x, y, 30, 12, 0, 0, 0, 0, kPage15);
    }
    b.set_mask_bits(0, 0);
    // A draw area that leaves rows out: the copies are cut to its rows.
    b.set_draw_area(0, 8, 319, 231);
    b.draw_flat_triangle(-20, 0, 40, 0, -20, 239, 0x7C10);
    b.draw_textured_triangle(300, 0, 0, 0, 350, 0, 60, 0, 300, 239, 0, 60, 0, 480, kPage4);
    b.set_draw_area(0, 0, 319, 239);
}

std::vector<uint32_t> mixed_gl_wide(int scale, bool fast, std::string* out)
{
    std::vector<uint16_t> vram(1024 * 512);
    GlWindow w(scale);
    *out = w.out;
    if (!w.ok || GL_BACKEND.scale() != scale)
        return {};
    scene_vram(vram.data());
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_wide_fast(fast);
    {
        // A display read first, so that the window (when on) has its tile.
        std::vector<uint32_t> shown((size_t)320 * scale * 240 * scale);
        int sw = 0, sh = 0;
        gl_renderer_read_display_hires(0, 0, 320, 240, shown.data(), (int)shown.size(), &sw, &sh);
    }
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    mixed_batches(GL_BACKEND);
    GL_BACKEND.wide_disable_target();
    std::vector<uint32_t> px((size_t)kW * scale * 240 * scale, 0);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW * scale, 0, 0, 240), kW * scale * 240 * scale);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_configure(0, 0);
    return px;
}

TEST(GlWide, BatchesPartlyInsideTheCentreGiveTheFullyMirroredPicture)
{
    NEED_DISPLAY();
    // Without the fast centre every primitive of a batch is drawn again;
    // with it only those that reach the margins are, and the centre comes
    // from VRAM. Both pictures must be the same, pixel for pixel.
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        std::string out;
        const std::vector<uint32_t> all = mixed_gl_wide(scale, false, &out);
        ASSERT_FALSE(all.empty()) << out;
        const std::vector<uint32_t> part = mixed_gl_wide(scale, true, &out);
        ASSERT_EQ(part.size(), all.size()) << out;
        const int W = kW * scale;
        int diff = 0, left = 0, right = 0;
        std::string first;
        for (int y = 0; y < 240 * scale; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t a = part[(size_t)y * W + x], b = all[(size_t)y * W + x];
                if (c5(a) != 0x2108 && x < kOff * scale)
                    ++left;
                if (c5(a) != 0x2108 && x >= (kW - kOff) * scale)
                    ++right;
                if (a != b && diff++ == 0) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "(%d,%d) centre-only %08X all %08X", x, y, a, b);
                    first = buf;
                }
            }
        EXPECT_EQ(diff, 0) << "first at " << first;
        EXPECT_GT(left, 400 * scale * scale);
        EXPECT_GT(right, 400 * scale * scale);
    }
    // And the margins hold what the software wide surface holds.
    std::string out;
    const std::vector<uint32_t> g = mixed_gl_wide(1, true, &out);
    ASSERT_FALSE(g.empty()) << out;
    std::vector<uint16_t> vram(1024 * 512);
    scene_vram(vram.data());
    SW_BACKEND.init(vram.data());
    reset_state(SW_BACKEND);
    SW_BACKEND.set_scale(1);
    SW_BACKEND.wide_configure(kW, kOff);
    SW_BACKEND.wide_set_target(0);
    mixed_batches(SW_BACKEND);
    std::vector<uint32_t> sw((size_t)kW * 240, 0);
    ASSERT_EQ(SW_BACKEND.render_wide_display(sw.data(), 4 * kW, 0, 0, 240), kW * 240);
    SW_BACKEND.wide_configure(0, 0);
    int diff = 0;
    std::string first;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t a = g[(size_t)y * kW + x], b = sw[(size_t)y * kW + x];
            if (x >= kOff && x < kW - kOff)
                continue;  // the centre is VRAM's, compared by the renderer's own tests
            if (c5(a) != c5(b) && diff++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d,%d) gl %08X sw %08X", x, y, a, b);
                first = buf;
            }
        }
    EXPECT_EQ(diff, 0) << "first at " << first;
}

TEST(GlWide, TheWideReplayDrawsWhatTheDirectMirrorDraws)
{
    NEED_DISPLAY();
    // PSX_GL_WIDE_QUEUE=0 mirrors every batch at once; by default mirrored
    // batches wait for the next queue flush and are drawn there, target by
    // target. The pictures must be the same, centre refreshed or not.
    for (int scale : {1, 2, 4})
        for (bool fast : {true, false}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + (fast ? " fast centre" : " no refresh"));
            std::string out;
            std::vector<uint32_t> direct;
            {
                EnvGuard env;
                env.set("PSX_GL_WIDE_QUEUE", "0");
                direct = mixed_gl_wide(scale, fast, &out);
            }
            ASSERT_FALSE(direct.empty()) << out;
            const std::vector<uint32_t> queued = mixed_gl_wide(scale, fast, &out);
            ASSERT_EQ(queued.size(), direct.size()) << out;
            int diff = 0;
            std::string first;
            for (size_t k = 0; k < queued.size(); ++k)
                if (queued[k] != direct[k] && diff++ == 0)
                    first = "(" + std::to_string(k % (kW * scale)) + "," + std::to_string(k / (kW * scale)) + ")";
            EXPECT_EQ(diff, 0) << "first at " << first;
        }
}

TEST(GlWide, WithTheWindowOnTheWidePictureIsTheFullSurfaces)
{
    NEED_DISPLAY();
    // The window keeps VRAM at 1x and the displayed columns in a tile at
    // the output scale; the wide target is drawn at the output scale from
    // the batches as built at that scale.
    for (int scale : {2, 4})
        for (const char* queue : {"1", "0"}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " PSX_GL_WIDE_QUEUE=" + queue);
            EnvGuard env;
            env.set("PSX_GL_WIDE_QUEUE", queue);
            env.set("PSX_GL_HIRES_WINDOW", "0");
            std::string out;
            const std::vector<uint32_t> full = mixed_gl_wide(scale, true, &out);
            ASSERT_FALSE(full.empty()) << out;
            env.set("PSX_GL_HIRES_WINDOW", "1");
            const std::vector<uint32_t> tiled = mixed_gl_wide(scale, true, &out);
            ASSERT_EQ(tiled.size(), full.size()) << out;
            EXPECT_NE(out.find("windowed"), std::string::npos) << out;
            const int W = kW * scale;
            int diff = 0, margin_diff = 0;
            std::string first;
            for (size_t k = 0; k < full.size(); ++k) {
                if (tiled[k] == full[k])
                    continue;
                const int x = (int)(k % W);
                margin_diff += x < kOff * scale || x >= (kW - kOff) * scale;
                if (diff++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(k / W) + ")";
            }
            EXPECT_EQ(diff, 0) << "first at " << first << ", " << margin_diff << " in the margins";
        }
}

TEST(GlWide, MirroredBatchesWaitForTheNextQueueFlush)
{
    NEED_DISPLAY();
    struct Row {
        const char* queue;
        bool drawn_before_flush;
    };
    for (const Row& r : {Row{"0", true}, Row{"1", false}}) {
        SCOPED_TRACE(std::string("PSX_GL_WIDE_QUEUE=") + r.queue);
        EnvGuard env;
        env.set("PSX_GL_WIDE_QUEUE", r.queue);
        std::vector<uint16_t> vram(1024 * 512, 0);
        GlWindow w(2);
        ASSERT_TRUE(w.ok) << w.out;
        GL_BACKEND.init(vram.data());
        reset_state(GL_BACKEND);
        GL_BACKEND.wide_configure(kW, kOff);
        GL_BACKEND.wide_set_target(0);
        const int i = slot_of(0);
        ASSERT_GE(i, 0);
        const GLuint fbo = wide_slot(i).fbo;
        GL_BACKEND.set_draw_area(0, 0, 319, 239);
        // Reaches 20 columns left of the frame buffer: wide columns 34..54.
        GL_BACKEND.draw_flat_triangle(-20, 10, 40, 10, -20, 70, 0x001F);
        // A textured primitive flushes the untextured batch, not the queue.
        GL_BACKEND.draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, kPage15);
        auto margin_pixel = [&]() {
            uint32_t px = 0;
            p_glFinish();
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glReadPixels(40 * 2, 20 * 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &px);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return px & 0xFFFFFFu;
        };
        EXPECT_EQ(margin_pixel() != 0, r.drawn_before_flush);
        GL_BACKEND.wide_disable_target();
        EXPECT_EQ(c5(margin_pixel()), 0x001Fu);
        EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
        GL_BACKEND.wide_configure(0, 0);
    }
}

// The whole target as stored (alpha is the mask bit).
std::vector<uint32_t> dump(int base, int* ow, int* oh)
{
    std::vector<uint32_t> px((size_t)kW * 512 * 4, 0);
    EXPECT_GT(GL_BACKEND.wide_dump_full(px.data(), (int)px.size(), ow, oh, base), 0);
    return px;
}

TEST(GlWide, ClearsAndMarginClearsTouchTheirRowsAndSidesOnly)
{
    NEED_DISPLAY();
    // Before the window: its shutdown writes VRAM back.
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    gl_renderer_set_wide_fast(0);
    GL_BACKEND.wide_clear(0, 10, 0, 0x7FFF);  // no rows: nothing
    int ow = 0, oh = 0;
    std::vector<uint32_t> px = dump(0, &ow, &oh);
    ASSERT_EQ(ow, kW);
    ASSERT_EQ(oh, 512);
    for (uint32_t p : px)
        ASSERT_EQ(p, 0u);
    GL_BACKEND.wide_clear(0, 10, 20, 0x8000);
    GL_BACKEND.wide_clear_margins(0, 40, 5, rgb(31, 0, 0), 1);
    GL_BACKEND.wide_clear_margins(0, 50, 5, rgb(0, 31, 0), 2);
    px = dump(0, &ow, &oh);
    // Colour as 5-bit channels, alpha as the mask bit.
    auto at = [&](int x, int y) {
        const uint32_t p = px[(size_t)y * kW + x];
        return (uint32_t)c5(p) | ((p >> 24) >= 0x80 ? 0x8000u : 0u);
    };
    const uint32_t red = rgb(31, 0, 0), green = rgb(0, 31, 0);
    EXPECT_EQ(at(0, 9), 0u);
    EXPECT_EQ(at(0, 10), 0x8000u);
    EXPECT_EQ(at(kW - 1, 29), 0x8000u);
    EXPECT_EQ(at(kW - 1, 30), 0u);
    EXPECT_EQ(at(53, 40), red);
    EXPECT_EQ(at(54, 40), 0u);
    EXPECT_EQ(at(kW - 1, 40), 0u);
    EXPECT_EQ(at(kW - 55, 50), 0u);
    EXPECT_EQ(at(kW - 54, 50), green);
    EXPECT_EQ(at(0, 50), 0u);
    // The black mask-set clear carries stencil 1.
    const std::vector<uint8_t> st = read_stencil(wide_slot(slot_of(0)).fbo, kW, 512);
    EXPECT_EQ(st[(size_t)15 * kW + 200] & 1, 1);
    EXPECT_EQ(st[(size_t)35 * kW + 200] & 1, 0);
    // No margin (same width, so the slot is kept): margin clears do nothing.
    GL_BACKEND.wide_configure(kW, 0);
    GL_BACKEND.wide_set_target(0);
    const std::vector<uint32_t> before = dump(0, &ow, &oh);
    GL_BACKEND.wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    EXPECT_TRUE(dump(0, &ow, &oh) == before);
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_configure(0, 0);
}

TEST(GlWide, FeedbackCopiesAnotherTargetsPixels)
{
    NEED_DISPLAY();
    // Before the window: its shutdown writes VRAM back.
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    const int S = 2;
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_set_wide_fast(0);
    GL_BACKEND.wide_configure(kW, kOff);
    // Source: the target of the frame buffer at 0, a stripe in each margin.
    GL_BACKEND.wide_clear(0, 0, 512, rgb(3, 9, 27));
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_rect(-40, 20, 30, 10, rgb(30, 2, 17));
    GL_BACKEND.wide_set_target(512);
    // From a frame buffer that never had a target, and into itself: nothing.
    GL_BACKEND.wide_feedback_rect(256, -40, 20, 0, 0, 30, 10, 128, 128, 128, 1, -1);
    GL_BACKEND.wide_feedback_rect(512, -40, 20, 0, 0, 30, 10, 128, 128, 128, 1, -1);
    // Source column -40 of frame buffer 0 is wide column 14; destination
    // VRAM x 520 is wide column 520 + 54 - 512 = 62.
    GL_BACKEND.wide_feedback_rect(0, -40, 20, 520, 100, 30, 10, 128, 128, 128, 1, -1);
    int ow = 0, oh = 0;
    std::vector<uint32_t> src((size_t)kW * S * 512 * S), dst(src.size());
    ASSERT_GT(GL_BACKEND.wide_dump_full(src.data(), (int)src.size(), &ow, &oh, 0), 0);
    ASSERT_GT(GL_BACKEND.wide_dump_full(dst.data(), (int)dst.size(), &ow, &oh, 512), 0);
    const int W = kW * S;
    int diff = 0, outside = 0;
    for (int y = 0; y < 512 * S; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t d = dst[(size_t)y * W + x];
            const bool in = x >= 62 * S && x < 92 * S && y >= 100 * S && y < 110 * S;
            if (in)
                diff += (d & 0xFFFFFF) != (src[(size_t)(y - 80 * S) * W + x - 48 * S] & 0xFFFFFF);
            else
                outside += d != 0;
        }
    EXPECT_EQ(diff, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(c5(dst[(size_t)(105 * S) * W + 70 * S]), rgb(30, 2, 17));
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    gl_renderer_set_wide_fast(1);
    GL_BACKEND.wide_configure(0, 0);
}

TEST(GlWide, ProjectedTrianglesReachTheMarginsAsPlainOnesDo)
{
    NEED_DISPLAY();
    // At depth 1 a projected triangle is the plain one (texture window on,
    // so both sample alike); crossing both edges of the frame buffer, its
    // clipping must keep what lands in the wide target's margins.
    const struct {
        int x[3], y[3], u[3], v[3];
    } tris[] = {{{-45, 60, -20}, {20, 40, 150}, {0, 100, 10}, {0, 20, 120}},
                {{280, 370, 300}, {90, 110, 200}, {5, 90, 20}, {10, 20, 110}}};
    for (int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        auto run = [&](bool projected) {
            std::vector<uint16_t> vram(1024 * 512);
            GlWindow w(scale);
            EXPECT_TRUE(w.ok) << w.out;
            if (!w.ok)
                return std::vector<uint32_t>();
            scene_vram(vram.data());
            GL_BACKEND.init(vram.data());
            reset_state(GL_BACKEND);
            gl_renderer_restage_vram_after_savestate();
            GL_BACKEND.wide_configure(kW, kOff);
            GL_BACKEND.wide_set_target(0);
            GL_BACKEND.set_draw_area(0, 0, 319, 239);
            GL_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x2108);
            GL_BACKEND.set_texture_window(0x1F | 0x1F << 5);
            EXPECT_TRUE(gl_renderer_projective_supported());
            for (const auto& t : tris) {
                if (!projected) {
                    GL_BACKEND.draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                                      t.x[2], t.y[2], t.u[2], t.v[2], 0, 0, kPage15);
                    continue;
                }
                PSXProjectedVertex p[3];
                const double c = 128.0 / 255.0;
                for (int i = 0; i < 3; ++i)
                    p[i] = {(double)t.x[i], (double)t.y[i], 1.0, (double)t.u[i], (double)t.v[i], c, c, c};
                gl_renderer_draw_projected_triangle(p, kPage15, 0, 0, 0, -1, 0);
            }
            GL_BACKEND.set_texture_window(0);
            GL_BACKEND.wide_disable_target();
            std::vector<uint32_t> px((size_t)kW * scale * 240 * scale, 0);
            EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW * scale, 0, 0, 240), kW * scale * 240 * scale);
            GL_BACKEND.wide_configure(0, 0);
            return px;
        };
        const std::vector<uint32_t> plain = run(false), proj = run(true);
        ASSERT_EQ(plain.size(), proj.size());
        const int W = kW * scale;
        int diff = 0, left = 0, right = 0;
        std::string first;
        for (size_t k = 0; k < plain.size(); ++k) {
            const int x = (int)(k % W);
            if (c5(plain[k]) != 0x2108 && x < kOff * scale)
                ++left;
            if (c5(plain[k]) != 0x2108 && x >= (kW - kOff) * scale)
                ++right;
            if (plain[k] != proj[k] && diff++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(k / W) + ")";
        }
        EXPECT_EQ(diff, 0) << "first at " << first;
        EXPECT_GT(left, 500 * scale * scale);
        EXPECT_GT(right, 500 * scale * scale);
    }
}

TEST(GlWide, SlotsKeepRefuseAndFreeAsTheWidthSays)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_GL_MAX_DIM", "1024");
    // Before the window: its shutdown writes VRAM back.
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    GL_BACKEND.wide_configure(kW, kOff);
    for (int base : {0, 256, 512, 768})
        GL_BACKEND.wide_set_target(base);
    const GLuint first = wide_slot(slot_of(0)).fbo;
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(gl_renderer_projective_supported());
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_set_target(320);
    GL_BACKEND.wide_set_target(640);
    const std::string full = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_wide_cur, 0u);
    EXPECT_FALSE(gl_renderer_projective_supported());
    EXPECT_EQ(slot_of(320), -1);
    EXPECT_NE(full.find("all 4 slots are taken"), std::string::npos) << full;
    EXPECT_EQ(full.find("taken", full.find("taken") + 1), std::string::npos) << "said more than once: " << full;
    // The same width keeps the slots; another frees them.
    GL_BACKEND.wide_configure(kW, kOff);
    EXPECT_EQ(wide_slot(slot_of(0)).fbo, first);
    GL_BACKEND.wide_configure(kW + 2, kOff + 1);
    EXPECT_EQ(slot_of(0), -1);
    // Past the GPU limit: said once, no target.
    testing::internal::CaptureStdout();
    GL_BACKEND.wide_configure(1100, 54);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(0);
    const std::string lim = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_wide_cur, 0u);
    EXPECT_NE(lim.find("GL native-wide surface 1100x512 at 1x exceeds the GPU limit 1024; presenting 4:3"),
              std::string::npos)
        << lim;
    EXPECT_EQ(lim.find("exceeds", lim.find("exceeds") + 1), std::string::npos);
    // Rows past 512 are cut: 40 rows from 500 read 12.
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    std::vector<uint32_t> px((size_t)kW * 40);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW, 0, 500, 40), kW * 12);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW, 256, 0, 4), 0);
    GL_BACKEND.wide_configure(0, 0);
}

// Below the dynamic-resolution ceiling a surface must still fit the GPU at
// the ceiling, where a step up would make it: 1100 columns fit at 1x in
// 2048, not at 2x.
TEST(GlWide, ASurfaceIsRefusedWhenTheCeilingWouldNotHoldIt)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_GL_MAX_DIM", "2048");
    std::vector<uint16_t> vram(1024 * 512, 0);
    gl_renderer_set_dynamic_resolution(1);
    {
        GlWindow w(2);
        ASSERT_TRUE(w.ok) << w.out;
        GL_BACKEND.init(vram.data());
        ASSERT_EQ(gl_renderer_dynamic_resolution_ceiling(), 2);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
        ASSERT_EQ(GL_BACKEND.scale(), 1);
        testing::internal::CaptureStdout();
        GL_BACKEND.wide_configure(1100, 54);
        GL_BACKEND.wide_set_target(0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_wide_cur, 0u);
        EXPECT_NE(out.find("GL native-wide surface 2200x1024 at 2x exceeds the GPU limit 2048; presenting 4:3"),
                  std::string::npos)
            << out;
        // Within the ceiling's room a surface is made at the level.
        GL_BACKEND.wide_configure(1000, 54);
        GL_BACKEND.wide_set_target(0);
        EXPECT_NE(g_wide_cur, 0u);
        GL_BACKEND.wide_configure(0, 0);
    }
    gl_renderer_set_dynamic_resolution(0);
}

TEST(GlWide, RecoveredTrianglesCountOnlyBesideATarget)
{
    NEED_DISPLAY();
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    GL_BACKEND.wide_configure(kW, kOff);
    const uint64_t before = gl_renderer_wide_triangle_recovery_count();
    gl_renderer_note_wide_triangle_recovery(1);  // no target yet
    GL_BACKEND.wide_set_target(0);
    gl_renderer_note_wide_triangle_recovery(0);
    gl_renderer_note_wide_triangle_recovery(1);
    gl_renderer_note_wide_triangle_recovery(3);  // one triangle, recovered
    GL_BACKEND.wide_disable_target();
    gl_renderer_note_wide_triangle_recovery(1);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count() - before, 2u);
    GL_BACKEND.wide_configure(0, 0);
}

TEST(GlWide, AblationOneMirrorsNothing)
{
    NEED_DISPLAY();
    // Before the window: its shutdown writes VRAM back.
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    EXPECT_EQ(gl_renderer_set_ws_ablate(5), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(1), 1);
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_rect(-30, 0, 60, 10, 0x7FFF);
    std::vector<uint32_t> px((size_t)kW * 10);
    ASSERT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW, 0, 0, 10), kW * 10);
    EXPECT_EQ(c5(px[30]), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(0), 0);
    GL_BACKEND.draw_flat_rect(-30, 0, 60, 10, 0x7FFF);
    ASSERT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW, 0, 0, 10), kW * 10);
    EXPECT_EQ(c5(px[30]), 0x7FFF);
    GL_BACKEND.wide_configure(0, 0);
}

// With native wide on, the adaptive aspect of the window is narrowed to the
// widest one whose widened surface the GPU can hold (1024 columns here:
// 4 x 1023 : 3 x 320); an aspect that fits, or native wide off, stays.
TEST(GlWideAspect, TheAdaptiveAspectFitsTheWidestSurfaceTheGpuHolds)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_GL_MAX_DIM", "1024");
    std::vector<uint16_t> vram(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(vram.data());
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u);  // 320 wide
    ASSERT_EQ(gpu_ws_display_width(), 320);
    struct Case {
        int w, h, native_wide, num, den;
    } cases[] = {
        {2000, 400, 1, 341, 80}, {2000, 400, 0, 5, 1}, {1920, 1080, 1, 16, 9}, {1600, 1200, 1, 4, 3},
    };
    g_ws_adaptive_view = true;
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
    for (const Case& c : cases) {
        sdl_window = psx_sdl_create_window("adaptive", 0, 0, c.w, c.h, HOST_SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << host_sdl_last_error();
        int ww = 0, wh = 0;
        host_sdl_window_size(sdl_window, &ww, &wh);
        ASSERT_EQ(ww, c.w);
        ASSERT_EQ(wh, c.h);
        g_ws_native_wide = c.native_wide;
        g_video_aspect_num = g_video_aspect_den = 1;
        update_adaptive_widescreen();
        EXPECT_EQ(g_video_aspect_num, c.num) << c.w << "x" << c.h << " native wide " << c.native_wide;
        EXPECT_EQ(g_video_aspect_den, c.den) << c.w << "x" << c.h << " native wide " << c.native_wide;
        host_sdl_destroy_window(sdl_window);
        sdl_window = nullptr;
    }
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_ws_native_wide = 1;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

TEST(GlWideAspect, WidthsAndFits)
{
    EXPECT_EQ(psx_gl_native_wide_width(320, 16, 9), 426);
    EXPECT_EQ(psx_gl_native_wide_width(320, 4, 3), 320);
    EXPECT_EQ(psx_gl_native_wide_width(320, 0, 3), 320);
    int num = 16, den = 9;
    EXPECT_EQ(psx_gl_fit_wide_aspect(320, 400, &num, &den), 1);
    EXPECT_EQ(num, 133);
    EXPECT_EQ(den, 80);
    num = 16, den = 9;
    EXPECT_EQ(psx_gl_fit_wide_aspect(320, 426, &num, &den), 0);
    num = 16, den = 9;
    EXPECT_EQ(psx_gl_fit_wide_aspect(320, 321, &num, &den), 1);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    EXPECT_EQ(psx_gl_max_wide_width(4, 1000), 0);
    EXPECT_EQ(psx_gl_max_wide_width(2, 0), 0x40000000);
    EXPECT_EQ(psx_gl_max_wide_width(0, 4096), 4096);
    EXPECT_EQ(psx_gl_max_wide_width(2, 4096), 2048);
}


// The split-screen layout: a 640-wide display split into two 320-wide
// views, each widened into its own 426-wide half of an 852-wide target
// (margins of 53 a side). A view's drawing lands at x + shift (53 for the
// left view, 159 for the right) and stays inside its half: the left one
// ends at column 425, the right one starts at 426. The software wide
// surfaces draw the same picture.
TEST(GlWideSplit, EachViewIsShiftedIntoItsHalfAndClippedThere)
{
    NEED_DISPLAY();
    constexpr int W = 852, kMargin = 106;
    gpu_init();
    gpu_reset_state(1);
    gpu_write_gp1(0x03000000u);       // display on
    gpu_write_gp1(0x08000000u | 3u);  // 640 wide
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    psx_write_word_raw(0x80010000u, 7);
    gpu_ws_set_local_split_native_wide(1, 0x80010000u, 7);
    ASSERT_EQ(gpu_ws_local_split_source_width(), 320);
    Vram v(1024 * 512, 0);  // outlives the renderer, which reads back into it at shutdown
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    ASSERT_EQ(gpu_ws_local_split_source_width(), 320);
    // Left view: one rectangle past its right edge, one past its left.
    // Right view: past its right edge, and past its left edge beyond its
    // margin.
    auto views = [&](const GpuRenderBackend& b, bool gl) {
        b.wide_configure(W, kMargin);
        b.wide_set_target(0);
        if (gl)
            EXPECT_EQ(g_wide_off, kMargin);
        b.set_draw_area(0, 0, 319, 239);
        if (gl)
            EXPECT_EQ(wide_dx(), 53);
        b.draw_flat_rect(360, 10, 40, 20, 0x001F);
        b.draw_flat_rect(-30, 40, 40, 20, 0x03E0);
        b.set_draw_area(320, 0, 639, 239);
        if (gl)
            EXPECT_EQ(wide_dx(), 159);
        b.draw_flat_rect(680, 70, 80, 20, 0x7C00);
        b.draw_flat_rect(250, 100, 80, 20, 0x7FFF);
    };
    views(GL_BACKEND, true);
    std::vector<uint32_t> px((size_t)W * 240);
    ASSERT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * W, 0, 0, 240), W * 240);
    auto lit = [&](int x, int y) { return (px[(size_t)y * W + x] & 0xFFFFFF) != 0; };
    const struct {
        int y, x0, x1;  // the lit columns [x0, x1) of the row
    } rows[] = {
        {20, 413, 426},   // 360..399 + 53, cut at the half's edge
        {50, 23, 63},     // -30..9 + 53
        {80, 839, 852},   // 680..759 + 159, cut at the target's edge
        {110, 426, 489},  // 250..329 + 159, cut at the half's edge
    };
    for (const auto& r : rows)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(lit(x, r.y), x >= r.x0 && x < r.x1) << "row " << r.y << " column " << x;
    GL_BACKEND.wide_configure(0, 0);
    // The software wide surfaces take the same layout, pixel for pixel.
    Vram sv(1024 * 512, 0);
    SW_BACKEND.init(sv.data());
    reset_state(SW_BACKEND);
    SW_BACKEND.set_scale(1);
    views(SW_BACKEND, false);
    std::vector<uint32_t> sw((size_t)W * 240);
    ASSERT_EQ(SW_BACKEND.render_wide_display(sw.data(), 4 * W, 0, 0, 240), W * 240);
    SW_BACKEND.wide_configure(0, 0);
    int diff = 0;
    std::string first;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < W; ++x)
            if (c5(px[(size_t)y * W + x]) != c5(sw[(size_t)y * W + x]) && diff++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    EXPECT_EQ(diff, 0) << "first at " << first;
    gpu_ws_set_local_split_native_wide(0, 0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
}


// The frame's wide work reaches its performance sample: targets set and
// surfaces made are counted per frame, the time of the wide operations and
// of the textured flushes is measured, and the next frame starts at zero.
TEST(GlWideTiming, TheFramesWideWorkGoesToItsSample)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_FRAME_TRACE", "1");
    Vram v(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_perf_frame_end(1, 0);  // what start-up did is frame 0's
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);    // makes the surface
    GL_BACKEND.wide_set_target(320);  // and another
    GL_BACKEND.wide_clear(0, 0, 240, 0x1234);
    GL_BACKEND.wide_clear_margins(320, 0, 240, 0x4321, 3);
    GL_BACKEND.draw_textured_rect(10, 10, 32, 32, 0, 0, 0, 0, 8 | (2 << 7));
    gl_renderer_sync_cpu();
    gl_perf_frame_end(1, 1);
    GL_BACKEND.wide_set_target(0);
    gl_perf_frame_end(1, 2);
    double all[18] = {};
    ASSERT_EQ(gl_renderer_perf_aggregate(1, all), 3);
    // Means over frames 0, 1 and 2: sets 0, 2, 1; surfaces 0, 2, 0.
    EXPECT_DOUBLE_EQ(all[16], 1.0);
    EXPECT_DOUBLE_EQ(all[17], 2.0 / 3.0);
    EXPECT_GT(all[14], 0.0);  // wide milliseconds
    EXPECT_GT(all[13], 0.0);  // textured flush milliseconds
    // A narrow frame that only switches wide rendering off: no set, no
    // surface, no flush.
    GL_BACKEND.wide_configure(0, 0);
    gl_perf_frame_end(0, 3);
    double narrow[18] = {};
    ASSERT_EQ(gl_renderer_perf_aggregate(0, narrow), 1);
    EXPECT_DOUBLE_EQ(narrow[16], 0.0);
    EXPECT_DOUBLE_EQ(narrow[17], 0.0);
    EXPECT_DOUBLE_EQ(narrow[13], 0.0);
}

// A renderer started again counts only its own work: wide work done after
// the last frame before the start is not the first frame's.
TEST(GlWideTiming, ARendererStartedAgainCountsOnlyItsOwnWork)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_FRAME_TRACE", "1");
    Vram v(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_perf_frame_end(1, 0);
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.wide_set_target(320);
    gl_renderer_sync_cpu();
    gl_perf_init();  // what the renderer's start-up does
    gl_perf_frame_end(1, 0);
    double all[18] = {};
    ASSERT_EQ(gl_renderer_perf_aggregate(1, all), 1);
    EXPECT_DOUBLE_EQ(all[16], 0.0) << "targets set";
    EXPECT_DOUBLE_EQ(all[17], 0.0) << "surfaces made";
}

}  // namespace
