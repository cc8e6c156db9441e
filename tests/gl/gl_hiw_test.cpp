// The high-resolution window on llvmpipe: a scene drawn through tiles reads
// out as the same picture as the full high-resolution surface at 4x, and
// as the software rasteriser's at 1x; tiles grow, merge and refuse as the
// size limit and the budget allow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/software/gpu_sw_renderer.h"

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
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~EnvGuard()
    {
        for (const auto& n : names)
            unsetenv(n.c_str());
    }
};

uint16_t rgb(int r, int g, int b, int stp = 0) { return (uint16_t)(r | g << 5 | b << 10 | (stp ? 0x8000 : 0)); }

// A 4-bit page at (640, 0) with its palette on row 480, a 15-bit page at
// (768, 256) and a patterned backdrop with some mask bits.
void scene_vram(uint16_t* v)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)(((x * 7 + y * 3) & 31) | ((x + y * 5) & 31) << 5 |
                                         ((x * 3 + y) & 31) << 10 | (((x / 4 + y / 4) % 3 == 0) ? 0x8000 : 0));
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

// Drawing through texture windows among fills, flat and shaded triangles,
// lines, an upload, a copy and mask checking, inside the displayed columns
// and across the tile's right edge. Textured triangles and lines only with
// `tris`: the 1x surface does not yet draw them exactly as the software
// rasteriser does.
void scene_ex(const GpuRenderBackend& b, bool tris)
{
    b.fill_rect(16, 16, 128, 64, 0x1234);
    b.set_texture_window(0x3 | 0x7 << 5 | 0x2 << 10 | 0x5 << 15);
    b.draw_textured_rect(20, 20, 90, 70, 3, 5, 0, 480, kPage4);
    b.draw_textured_rect(240, 100, 120, 40, 9, 2, 0, 480, kPage4);
    if (tris)
        b.draw_textured_triangle(120, 10, 0, 0, 300, 40, 120, 30, 150, 200, 10, 90, 0, 480, kPage4);
    b.set_texture_window(0x1 | 0x3 << 5 | 0x1 << 10);
    if (tris)
        b.draw_shaded_textured_triangle(30, 100, 0, 0, 0x808080, 200, 120, 100, 10, 0x4060A0, 60, 230, 40, 120,
                                        0xA0A0A0, 0, 0, kPage15, 0);
    b.draw_textured_rect(40, 120, 64, 48, 0, 0, 0, 0, kPage15);
    b.set_texture_window(0);
    b.draw_gouraud_triangle(200, 150, 0xFF0000, 310, 170, 0x00FF00, 220, 235, 0x0000FF);
    b.draw_flat_triangle(250, 10, 380, 60, 260, 90, 0x7C1F);
    if (tris) {
        b.draw_line(5, 230, 318, 140, 0x00FFFF);
        b.draw_shaded_line(10, 200, 0x0000FF, 300, 200, 0xFF0000);
        // Sub-pixel positions, as precise geometry hands them over.
        auto fx = [](double p) { return (int32_t)std::lround(p * 65536.0); };
        b.set_precise_triangle(1, fx(270.3), fx(150.6), fx(330.8), fx(170.2), fx(280.1), fx(220.9));
        b.draw_gouraud_triangle(270, 151, 0x20C040, 331, 170, 0xC02080, 280, 221, 0x4080F0);
    }
    b.set_semi_transparency(1, 1);
    b.draw_flat_rect(100, 60, 80, 40, 0x0210);
    b.draw_textured_rect(150, 150, 64, 64, 0, 0, 0, 0, kPage15);
    b.set_semi_transparency(0, 0);
    const std::vector<uint16_t> block(24 * 12, 0x03E0);
    b.vram_transfer_in(280, 200, 24, 12, block.data());
    b.copy_rect(16, 16, 230, 180, 40, 30);
    b.set_mask_bits(0, 1);
    b.draw_flat_rect(0, 0, 320, 8, 0x001F);
    b.set_mask_bits(0, 0);
}

void scene(const GpuRenderBackend& b) { scene_ex(b, true); }
void scene_rects(const GpuRenderBackend& b) { scene_ex(b, false); }

struct Shot {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    std::vector<uint16_t> vram;
    GlScaleInfo info{};
    std::string out;
};

// The scene on GL at `scale`; the display (0, 0, 320, 240) read out
// once before drawing (so a window exists) and once after.
Shot run_scene(int scale, const Case& draw = scene)
{
    Shot s;
    GlWindow w(scale);
    s.out = w.out;
    if (!w.ok)
        return s;
    s.vram.assign(1024 * 512, 0);
    scene_vram(s.vram.data());
    GL_BACKEND.init(s.vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    const int S = GL_BACKEND.scale();
    s.px.assign((size_t)320 * S * 240 * S, 0);
    gl_renderer_read_display_hires(0, 0, 320, 240, s.px.data(), (int)s.px.size(), &s.w, &s.h);
    draw(GL_BACKEND);
    s.w = s.h = 0;
    std::fill(s.px.begin(), s.px.end(), 0u);
    // The read-back first: on llvmpipe the first display read after a
    // mask-checked draw has been seen to return the pixels from before it.
    gl_renderer_sync_cpu();
    EXPECT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, s.px.data(), (int)s.px.size(), &s.w, &s.h), 0);
    gl_renderer_scale_info(&s.info);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    return s;
}

int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, std::string* first)
{
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i] && n++ == 0 && first)
            *first = "(" + std::to_string(i % w) + "," + std::to_string(i / w) + ")";
    return n;
}

TEST(GlWindow, TiledSceneReadsOutAsTheFullSurfaceAt4x)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_GL_HIRES_WINDOW", "0");
    const Shot full = run_scene(4);
    ASSERT_EQ(full.info.effective, 4) << full.out;
    ASSERT_EQ(full.info.windowed, 0);
    env.set("PSX_GL_HIRES_WINDOW", "1");
    const Shot tiled = run_scene(4);
    ASSERT_EQ(tiled.info.windowed, 1) << tiled.out;
    EXPECT_EQ(tiled.info.effective, 4);
    EXPECT_EQ(tiled.info.hr_scale, 1);
    EXPECT_EQ(tiled.info.window_tiles, 1);
    EXPECT_EQ(tiled.info.window_x, 0);
    EXPECT_EQ(tiled.info.window_w, 320);
    EXPECT_NE(tiled.out.find("windowed"), std::string::npos) << tiled.out;
    ASSERT_EQ(tiled.w, 1280);
    ASSERT_EQ(tiled.h, 960);
    ASSERT_EQ(full.w, 1280);
    std::string first;
    EXPECT_EQ(differing(full.px, tiled.px, tiled.w, &first), 0) << "first at " << first;
    EXPECT_GT(hiw_commands_total(), 0u);
}

// The colour of a VRAM word as the display read-out gives it.
uint32_t argb_of(uint16_t c)
{
    return 0xFF000000u | (uint32_t)((c & 31) << 3) << 16 | (uint32_t)(((c >> 5) & 31) << 3) << 8 |
           (uint32_t)(((c >> 10) & 31) << 3);
}

// Pixels of a 320 x 240 read-out at 1x that differ from the words.
int differing_words(const std::vector<uint32_t>& px, const uint16_t* words, std::string* first)
{
    int n = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t got = px[(size_t)y * 320 + x] & 0xFFF8F8F8u, want = argb_of(words[y * 1024 + x]);
            if (got != want && n++ == 0) {
                char buf[80];
                std::snprintf(buf, sizeof buf, "(%d,%d) read %08X word %04X", x, y, got, words[y * 1024 + x]);
                *first = buf;
            }
        }
    return n;
}

TEST(GlWindow, TiledSceneAt1xIsTheSoftwarePicture)
{
    NEED_DISPLAY();
    EnvGuard env;
    env.set("PSX_GL_HIRES_WINDOW", "1");
    for (const bool tris : {false, true}) {
        const Shot tiled = run_scene(1, tris ? Case(scene) : Case(scene_rects));
        ASSERT_EQ(tiled.info.windowed, 1) << tiled.out;
        ASSERT_EQ(tiled.w, 320);
        std::string first;
        // The tile is the 1x surface pixel for pixel.
        EXPECT_EQ(differing_words(tiled.px, tiled.vram.data(), &first), 0) << first;
        if (tris)
            continue;
        std::vector<uint16_t> sw(1024 * 512, 0);
        scene_vram(sw.data());
        SW_BACKEND.init(sw.data());
        reset_state(SW_BACKEND);
        scene_rects(SW_BACKEND);
        EXPECT_EQ(differing_words(tiled.px, sw.data(), &first), 0) << first;
    }
}

// Lines of every slope drawn both ways, flat and shaded, then dithered and
// blended, then mask set and checked, some across the tile's right edge,
// over a fill (the software's high-resolution surface starts empty).
void lines_scene(const GpuRenderBackend& b)
{
    b.fill_rect(0, 0, 384, 256, rgb(5, 10, 20));
    struct L {
        int x0, y0;
        uint32_t c0;
        int x1, y1;
        uint32_t c1;
    };
    const L ls[] = {
        {10, 20, 0x000000, 200, 20, 0xFFFFFF},  {200, 24, 0xFF0000, 10, 24, 0x0000FF},
        {30, 30, 0x00FF00, 34, 220, 0xFF00FF},  {40, 220, 0x808080, 44, 30, 0x102030},
        {60, 40, 0x123456, 210, 190, 0xFEDCBA}, {220, 190, 0xF0F0F0, 70, 40, 0x0F0F0F},
        {80, 100, 0x7F7F7F, 300, 130, 0x808080}, {150, 150, 0xABCDEF, 150, 150, 0x000000},
        {290, 60, 0xFF8000, 350, 75, 0x0080FF}, {350, 200, 0x20C040, 300, 90, 0xC02080},
    };
    for (const L& l : ls)
        b.draw_shaded_line(l.x0, l.y0, l.c0, l.x1, l.y1, l.c1);
    for (const L& l : ls)
        b.draw_line(l.x0 + 3, l.y0 + 2, l.x1 + 3, l.y1 + 2, l.c0 ^ l.c1);
    b.set_dither(1);
    b.set_semi_transparency(1, 1);
    for (const L& l : ls)
        b.draw_shaded_line(l.x0 + 1, l.y0 + 5, l.c0, l.x1 + 1, l.y1 + 5, l.c1);
    b.set_semi_transparency(1, 2);
    b.set_mask_bits(1, 0);
    for (const L& l : ls)
        b.draw_line(l.x0 + 5, l.y0 + 1, l.x1 + 5, l.y1 + 1, l.c0);
    b.set_semi_transparency(0, 0);
    b.set_mask_bits(0, 1);
    for (const L& l : ls)
        b.draw_shaded_line(l.x1 + 2, l.y1 + 3, l.c1, l.x0 + 6, l.y0 + 1, l.c0);
    b.set_mask_bits(0, 0);
    b.set_dither(0);
}

// Each point of a line is an s x s block of the console's colour, on the
// full surface at 4x and on the window's tile, as on the software
// rasteriser's own 4x surface.
TEST(GlWindow, LinesAt4xAreTheSoftwareBlocks)
{
    NEED_DISPLAY();
    std::vector<uint16_t> vram(1024 * 512, 0);
    scene_vram(vram.data());
    SW_BACKEND.init(vram.data());
    reset_state(SW_BACKEND);
    SW_BACKEND.set_scale(4);
    lines_scene(SW_BACKEND);
    std::vector<uint32_t> sw((size_t)1280 * 960, 0);
    ASSERT_EQ(SW_BACKEND.render_display_hires(sw.data(), 1280 * 4, 0, 0, 320, 240), 1280 * 960);
    SW_BACKEND.set_scale(1);
    for (const char* windowed : {"0", "1"}) {
        SCOPED_TRACE(std::string("window ") + windowed);
        EnvGuard env;
        env.set("PSX_GL_HIRES_WINDOW", windowed);
        Shot s = run_scene(4, lines_scene);
        ASSERT_EQ(s.info.windowed, windowed[0] == '1') << s.out;
        ASSERT_EQ(s.w, 1280);
        ASSERT_EQ(s.h, 960);
        int n = 0;
        std::string first;
        for (size_t i = 0; i < sw.size(); ++i)
            if ((s.px[i] & 0xF8F8F8u) != (sw[i] & 0xF8F8F8u) && n++ == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%zu,%zu) gl %06X sw %06X", i % 1280, i / 1280,
                              s.px[i] & 0xF8F8F8u, sw[i] & 0xF8F8F8u);
                first = buf;
            }
        EXPECT_EQ(n, 0) << "first " << first;
    }
}

// Where the full-VRAM surface cannot take the requested scale, the start
// says so and keeps the displayed area at the largest window scale; a
// window scale short of the request counts as the texture limit.
TEST(GlWindow, TheStartSaysWhyItKeepsVramAt1x)
{
    NEED_DISPLAY();
    const struct {
        const char* max_dim;
        int full, window, reason;
    } rows[] = {{"2048", 2, 4, 0}, {"1536", 1, 3, 1}};
    for (const auto& r : rows) {
        EnvGuard env;
        env.set("PSX_GL_MAX_DIM", r.max_dim);
        env.set("PSX_GL_VRAM_BUDGET_MB", "0");
        GlWindow w(4);
        ASSERT_TRUE(w.ok) << w.out;
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.windowed, 1);
        EXPECT_EQ(info.effective, r.window);
        EXPECT_EQ(info.clamp_reason, r.reason) << r.max_dim;
        const std::string want = "tarnwheel: GL internal scale 4x: the full-VRAM surface stops at " +
                                 std::to_string(r.full) + "x here (GPU max texture " + r.max_dim +
                                 ", budget 0 MiB); keeping VRAM at 1x and the displayed area at " +
                                 std::to_string(r.window) + "x (high-resolution window)\n";
        EXPECT_NE(w.out.find(want), std::string::npos) << w.out;
        EXPECT_EQ(w.out.find("clamped to"), std::string::npos) << w.out;
    }
}

// The ready line names the raster's authority.
TEST(GlWindow, TheReadyLineNamesTheDualRaster)
{
    NEED_DISPLAY();
    for (int dual : {0, 1}) {
        gl_renderer_set_cpu_auth_dual(dual);
        GlWindow w(2);
        ASSERT_TRUE(w.ok) << w.out;
        const char* want = dual ? "tarnwheel: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, "
                                  "no FBO readback)\n"
                                : "tarnwheel: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture "
                                  "window, GPU copy/upload)\n";
        EXPECT_NE(w.out.find(want), std::string::npos) << w.out;
    }
    gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlWindow, TilesGrowMergeAndRefuseWithinTheLimits)
{
    NEED_DISPLAY();
    struct Step {
        int x0, x1;
        bool ok;
        int tiles;
    };
    const struct {
        const char* max_dim;
        const char* budget;
        std::vector<Step> steps;
        const char* message;
    } rows[] = {
        // Unlimited: a range beside a tile merges into one [0, 704).
        {nullptr, "0", {{0, 320, true, 1}, {600, 700, true, 1}, {-5, 2000, true, 1}}, nullptr},
        // 30 MiB at 4x: [0, 704) is 44 MiB, so [576, 704) goes beside.
        {nullptr, "30", {{0, 320, true, 1}, {600, 700, true, 2}, {0, 704, false, 2}}, "does not fit beside 2 tiles"},
        // 2048 pixels wide: 512 columns at most; the fifth tile is refused.
        {"2048", "0",
         {{0, 64, true, 1}, {512, 576, true, 2}, {128, 192, true, 3}, {700, 760, true, 4}, {960, 1000, false, 4}},
         "does not fit beside 4 tiles"},
    };
    for (const auto& r : rows) {
        EnvGuard env;
        env.set("PSX_GL_MAX_DIM", r.max_dim);
        env.set("PSX_GL_VRAM_BUDGET_MB", r.budget);
        env.set("PSX_GL_HIRES_WINDOW", r.max_dim || std::string(r.budget) != "0" ? nullptr : "1");
        GlWindow w(4);
        ASSERT_TRUE(w.ok) << w.out;
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        ASSERT_EQ(info.windowed, 1) << w.out;
        ASSERT_EQ(info.effective, 4);
        testing::internal::CaptureStdout();
        for (const Step& s : r.steps) {
            const HiwTile* t = hiw_ensure(s.x0, s.x1);
            EXPECT_EQ(t != nullptr, s.ok) << s.x0 << ".." << s.x1;
            if (t) {
                EXPECT_LE(t->x0, s.x0 < 0 ? 0 : s.x0);
                EXPECT_GE(t->x1, s.x1 > 1024 ? 1024 : s.x1);
                EXPECT_EQ(t->x0 % 64, 0);
                EXPECT_EQ(t->x1 % 64 == 0 || t->x1 == 1024, true);
            }
            EXPECT_EQ(hiw_tile_count(), s.tiles) << s.x0 << ".." << s.x1;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (r.message)
            EXPECT_NE(out.find(r.message), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("does not fit"), std::string::npos) << out;
        // Tiles never overlap.
        for (int i = 0; i < hiw_tile_count(); ++i)
            for (int k = i + 1; k < hiw_tile_count(); ++k)
                EXPECT_TRUE(hiw_tile(i)->x1 <= hiw_tile(k)->x0 || hiw_tile(k)->x1 <= hiw_tile(i)->x0);
    }
}

}  // namespace
