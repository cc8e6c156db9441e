// The backdrop stretch of wide targets on llvmpipe: with every primitive
// classed as backdrop (the debug gate's "all" rule), primitives land in
// the wide target where the software wide surface stretches them, edges
// within one column, textured ones covering the same pixels; the stretch
// switch and percentage are followed, and the debug command reports the frame's
// stretch record after a present (reply parsed by Python's json).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug_request.h"
#include "geometry/ws_dbg_gate.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_debug.h"
#include "gl_fixture.h"
#include "gpu/gpu_render_backend.h"

using namespace gl_test;

namespace {

constexpr int kW = 428, kOff = 54, kH = 240;

uint16_t rgb(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

void scene_vram(uint16_t* v)
{
    for (int i = 0; i < 1024 * 512; ++i)
        v[i] = 0;
    for (int y = 256; y < 512; ++y)
        for (int x = 0; x < 256; ++x)
            v[y * 1024 + 768 + x] = rgb((x * 3) & 31, (y * 5) & 31, (x + y) & 31 | 1);
}

constexpr uint16_t kPage15 = 12 | 16 | (2 << 7);

// Flat rectangles and a triangle, one textured rectangle, some reaching
// past the frame buffer's edges.
void scene(const GpuRenderBackend& b)
{
    b.set_draw_area(0, 0, 319, 239);
    b.draw_flat_rect(20, 30, 101, 40, 0x7C1F);
    b.draw_flat_rect(-30, 80, 71, 17, 0x03E0);
    b.draw_flat_rect(250, 100, 90, 23, 0x001F);
    b.draw_flat_triangle(150, 130, 300, 150, 170, 200, 0x7FE0);
    b.draw_textured_rect(40, 170, 64, 48, 0, 0, 0, 0, kPage15);
}

uint16_t c5(uint32_t p)
{
    return (uint16_t)(((p >> 16) & 0xFF) >> 3 | (((p >> 8) & 0xFF) >> 3) << 5 | ((p & 0xFF) >> 3) << 10);
}

std::vector<uint32_t> run_gl(std::string* why)
{
    std::vector<uint16_t> vram(1024 * 512);
    GlWindow w(1);
    if (!w.ok) {
        *why = w.out;
        return {};
    }
    scene_vram(vram.data());
    GL_BACKEND.init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    // The centre is drawn, as with a native-wide backdrop, not copied from VRAM.
    gl_renderer_set_wide_fast(0);
    GL_BACKEND.wide_configure(kW, kOff);
    GL_BACKEND.wide_set_target(0);
    scene(GL_BACKEND);
    std::vector<uint32_t> px((size_t)kW * kH, 0);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW, 0, 0, kH), kW * kH);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // publishes the stretch record
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    GL_BACKEND.wide_disable_target();
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
    return px;
}

std::vector<uint32_t> run_sw()
{
    std::vector<uint16_t> vram(1024 * 512);
    scene_vram(vram.data());
    SW_BACKEND.init(vram.data());
    reset_state(SW_BACKEND);
    SW_BACKEND.set_scale(1);
    SW_BACKEND.wide_configure(kW, kOff);
    SW_BACKEND.wide_set_target(0);
    scene(SW_BACKEND);
    std::vector<uint32_t> px((size_t)kW * kH, 0);
    EXPECT_EQ(SW_BACKEND.render_wide_display(px.data(), 4 * kW, 0, 0, kH), kW * kH);
    SW_BACKEND.wide_configure(0, 0);
    return px;
}

struct Restore {
    ~Restore()
    {
        g_dbg_mode = 0;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
    }
};

// Pixels where the two pictures differ by more than an edge one column
// apart: a pixel counts when neither neighbour in the other picture holds
// its value. In the textured rectangle's rows only coverage is compared
// (the two sample texels differently across a stretched span).
void compare(const std::vector<uint32_t>& g, const std::vector<uint32_t>& s, int* flat_diff, int* tex_cover_diff,
             int* drawn, std::string* first)
{
    *flat_diff = *tex_cover_diff = *drawn = 0;
    auto at = [](const std::vector<uint32_t>& p, int x, int y, bool cover) -> int {
        if (x < 0 || x >= kW)
            return -1;
        const uint16_t v = c5(p[(size_t)y * kW + x]);
        return cover ? v != 0 : v;
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool tex_rows = y >= 170 && y < 218;
            const int a = at(g, x, y, tex_rows), b = at(s, x, y, tex_rows);
            if (c5(g[(size_t)y * kW + x]))
                ++*drawn;
            if (a == b)
                continue;
            const bool edge = (at(s, x - 1, y, tex_rows) == a || at(s, x + 1, y, tex_rows) == a) &&
                              (at(g, x - 1, y, tex_rows) == b || at(g, x + 1, y, tex_rows) == b);
            if (edge)
                continue;
            if (*flat_diff + *tex_cover_diff == 0) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%d,%d) gl %04X sw %04X", x, y, (unsigned)a, (unsigned)b);
                *first = buf;
            }
            ++*(tex_rows ? tex_cover_diff : flat_diff);
        }
}

}  // namespace

TEST(GlWideBackdrop, StretchedPrimitivesLandWhereTheSoftwareSurfaceHasThem)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    Restore restore;
    struct Row {
        const char* name;
        int on, pct;
    };
    for (const Row& r : {Row{"automatic", 1, 0}, Row{"150 percent", 1, 150}, Row{"switched off", 0, 0}}) {
        SCOPED_TRACE(r.name);
        g_dbg_mode = 7;
        g_ws_bd_stretch_on = r.on;
        g_ws_bd_stretch_pct = r.pct;
        const std::vector<uint32_t> g = run_gl(&why);
        ASSERT_FALSE(g.empty()) << why;
        const std::vector<uint32_t> s = run_sw();
        int flat = 0, tex = 0, drawn = 0;
        std::string first;
        compare(g, s, &flat, &tex, &drawn, &first);
        EXPECT_EQ(flat, 0) << "first at " << first;
        EXPECT_EQ(tex, 0) << "first at " << first;
        EXPECT_GT(drawn, 10000);
        // The magenta rectangle [20, 121) about centre 160 at 428/320:
        // [-27.25, 107.8) lands on wide columns 27..161 (x + 54).
        const uint16_t left = c5(g[(size_t)50 * kW + 26]), in = c5(g[(size_t)50 * kW + 27]);
        if (r.on && !r.pct) {
            EXPECT_EQ(left, 0u);
            EXPECT_EQ(in, 0x7C1Fu);
            EXPECT_EQ(c5(g[(size_t)50 * kW + 161]), 0x7C1Fu);
            EXPECT_EQ(c5(g[(size_t)50 * kW + 162]), 0u);
        }
        if (!r.on) {
            EXPECT_EQ(c5(g[(size_t)50 * kW + 20 + kOff - 1]), 0u);
            EXPECT_EQ(c5(g[(size_t)50 * kW + 20 + kOff]), 0x7C1Fu);
        }
    }
}

TEST(GlWideBackdrop, DebugCommandReportsTheFramesStretch)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    Restore restore;
    g_dbg_mode = 7;
    ASSERT_FALSE(run_gl(&why).empty()) << why;
    debug_test::expect_py(debug_test::run(R"({"cmd":"ws_backdrop_stretch","id":3})"),
                          "d = r['dbg']\n"
                          "assert r['on'] == 1 and r['pct'] == 0, r\n"
                          "assert d['applied'] >= 4 and d['prims'] == 9, d  # rectangles go as two triangles\n"
                          "assert d['wide_cur'] == 1 and d['base'] == 0 and d['wide_w'] == 428 and d['off'] == 54, d\n");
    // Switched off: the primitives are still classed, none is stretched.
    ASSERT_FALSE(run_gl(&why).empty()) << why;
    debug_test::expect_py(debug_test::run(R"({"cmd":"ws_backdrop_stretch","id":4,"on":0})"),
                          "assert r['on'] == 0, r\n");
    ASSERT_FALSE(run_gl(&why).empty()) << why;
    debug_test::expect_py(debug_test::run(R"({"cmd":"ws_backdrop_stretch","id":5})"),
                          "assert r['dbg']['applied'] == 0 and r['dbg']['prims'] == 9, r\n");
}

// The same scene recorded for the render thread: each drawing record
// carries the class the main thread saw, and the replay stretches by it.
TEST(GlWideBackdrop, TheRenderThreadStretchesByTheRecordedClass)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    Restore restore;
    g_dbg_mode = 7;
    std::vector<uint32_t> g((size_t)kW * kH, 0);
    {
        static std::vector<uint16_t> vram;
        vram.assign(1024 * 512, 0);
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << w.out;
        scene_vram(vram.data());
        gr_set_backend(GR_BACKEND_OPENGL);
        gr_init(vram.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_set_wide_fast(0);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        gr_wide_configure(kW, kOff);
        gr_wide_set_target(0);
        gr_set_draw_area(0, 0, 319, 239);
        gr_draw_flat_rect(20, 30, 101, 40, 0x7C1F);
        gr_draw_flat_rect(-30, 80, 71, 17, 0x03E0);
        gr_draw_flat_rect(250, 100, 90, 23, 0x001F);
        gr_draw_flat_triangle(150, 130, 300, 150, 170, 200, 0x7FE0);
        gr_draw_textured_rect(40, 170, 64, 48, 0, 0, 0, 0, kPage15);
        g_dbg_mode = 0;  // classed when recorded: the replay must not ask again
        gl_renderer_render_thread_frame_boundary();
        gl_renderer_render_thread_stop();
        EXPECT_EQ(GL_BACKEND.render_wide_display(g.data(), 4 * kW, 0, 0, kH), kW * kH);
        GL_BACKEND.wide_disable_target();
        GL_BACKEND.wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        gr_set_backend(GR_BACKEND_SOFTWARE);
    }
    g_dbg_mode = 7;
    const std::vector<uint32_t> sw = run_sw();
    int flat = 0, tex = 0, drawn = 0;
    std::string first;
    compare(g, sw, &flat, &tex, &drawn, &first);
    EXPECT_EQ(flat, 0) << "first at " << first;
    EXPECT_EQ(tex, 0) << "first at " << first;
    EXPECT_GT(drawn, 10000);
    EXPECT_EQ(c5(g[(size_t)50 * kW + 27]), 0x7C1Fu) << "stretched to wide column 27";
}
