// Precise and projected triangles and seam expansion: the depth codes,
// the depth-test decision and its lazy clears, the seam geometry, and on
// llvmpipe a projected triangle at depth 1 against the plain triangle and
// two neighbours with a crack between them at 4x with and without seams.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "own_process.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_present.h"
#include "gl/gl_renderer.h"
#include "gl/gl_seam.h"
#include "gl_fixture.h"

using namespace gl_test;

namespace {

#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

uint32_t bits_of(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(GlPgxp, DepthCodesCarryNearAndFarDepths)
{
    gl_renderer_set_pgxp_color_perspective(0);
    glb_set_depth_triangle(1, 70000.0f, 2000.0f, 3000.0f);
    // A far depth keeps its value through the code, flags in the low bits.
    const struct {
        int mask, dither, cpersp;
        uint32_t flags;
    } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 4}, {1, 1, 1, 7}, {0, 0, 1, 2}};
    for (const auto& r : rows) {
        gl_renderer_set_pgxp_color_perspective(r.cpersp);
        const float code = pgxp_far_vertex_code(70000.0f, r.mask, r.dither);
        EXPECT_EQ(bits_of(code) & 7u, r.flags);
        EXPECT_EQ(pgxp_far_code_depth(code), 70000.0f);
        EXPECT_EQ(pgxp_far_code_depth(-code), 70000.0f);
    }
    gl_renderer_set_pgxp_color_perspective(0);
    EXPECT_EQ(pgxp_vertex_code(2000.0f), 2000.0f);
    EXPECT_EQ(pgxp_vertex_code(0.0f), 0.0f);
    EXPECT_EQ(pgxp_vertex_code(-5.0f), 0.0f);
    gl_renderer_set_pgxp_color_perspective(1);
    EXPECT_EQ(pgxp_vertex_code(2000.0f), 67536.0f);
    gl_renderer_set_pgxp_color_perspective(0);
    precise_consumed();
    EXPECT_EQ(pgxp_vertex_code(2000.0f), 0.0f);  // no depth for this triangle
}

TEST(GlPgxp, SwitchesAndTheWishForPreciseVertices)
{
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    const struct {
        int set, stored;
    } seams[] = {{7, 2}, {-1, 0}, {1, 1}, {2, 2}, {0, 0}};
    for (const auto& s : seams) {
        gl_renderer_set_pgxp_seam(s.set);
        EXPECT_EQ(gl_renderer_get_pgxp_seam(), s.stored);
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), s.stored != 0);
    }
    gl_renderer_set_pgxp_depth(1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_color_perspective(1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    gl_renderer_set_pgxp_color_perspective(0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
}

// One precise triangle's depth decision and bookkeeping, as the draw
// operations run it.
int depth_tri(float z0, float z1, float z2, int semi = -1)
{
    glb_set_precise_triangle(1, 0, 0, 10 << 16, 0, 0, 10 << 16);
    glb_set_depth_triangle(1, z0, z1, z2);
    const int mode = pgxp_tri_depth_mode(semi);
    if (mode == 1)
        depth_before_tri();
    precise_consumed();
    return mode;
}

TEST(GlPgxp, DepthTestingNearLimitAndLazyClears)
{
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    EXPECT_EQ(depth_tri(1024, 2000, 3000), 0);  // depth off
    gl_renderer_set_pgxp_depth(1);
    uint64_t tris = 0, clears = 0, reasons[5];
    gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
    EXPECT_EQ(clears, 0u);  // switching on only marks the clear
    EXPECT_EQ(depth_tri(1000, 2000, 3000), 0);
    EXPECT_EQ(depth_tri(1024, 2000, 3000, 1), 0);  // semi-transparent
    glb_set_depth_triangle(1, 1024, 2000, 3000);
    EXPECT_EQ(pgxp_tri_depth_mode(-1), 0);  // no precise positions: 2D
    precise_consumed();
    EXPECT_EQ(depth_tri(1024, 2000, 3000), 1);
    gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
    EXPECT_EQ(tris, 1u);
    EXPECT_EQ(clears, 1u);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[0], 1u);
    // Average depths: a jump of the threshold away from the viewer clears.
    const struct {
        float avg;
        uint64_t reason3;
    } steps[] = {{2000, 0}, {6096, 1}, {2000, 1}, {6095, 1}, {10192, 2}};
    for (const auto& s : steps) {
        EXPECT_EQ(depth_tri(s.avg, s.avg, s.avg), 1);
        gl_renderer_pgxp_depth_clear_reasons(reasons);
        EXPECT_EQ(reasons[3], s.reason3) << s.avg;
    }
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    EXPECT_EQ(depth_tri(2000, 2000, 2000), 1);
    EXPECT_EQ(depth_tri(90000, 90000, 90000), 1);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[3], 2u);
    // A marked clear waits for the next depth-tested triangle.
    pgxp_depth_mark_clear(2);
    gl_renderer_pgxp_render_stats(nullptr, &clears, nullptr);
    const uint64_t before = clears;
    EXPECT_EQ(depth_tri(1000, 1000, 1000), 0);
    gl_renderer_pgxp_render_stats(nullptr, &clears, nullptr);
    EXPECT_EQ(clears, before);
    EXPECT_EQ(depth_tri(2000, 2000, 2000), 1);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[2], 1u);
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
}

TEST(GlSeam, WidthByModeAndScale)
{
    const int saved = s_out_scale;
    const struct {
        int mode, scale;
        float width;
    } rows[] = {{1, 1, 0.0f}, {2, 1, 0.0f}, {1, 4, 0.25f}, {2, 4, 0.5f}, {2, 2, 0.5f}, {1, 2, 0.5f}, {0, 4, 0.0f}};
    for (const auto& r : rows) {
        gl_renderer_set_pgxp_seam(r.mode);
        s_out_scale = r.scale;
        EXPECT_FLOAT_EQ(pgxp_seam_width(), r.width) << r.mode << " at " << r.scale;
    }
    s_out_scale = saved;
    gl_renderer_set_pgxp_seam(0);
}

TEST(GlSeam, CornersMoveAlongTheirMitersAndAttributesHold)
{
    const float e = 0.25f;
    // A right angle at vertex 0: it moves by sqrt(2) e along its bisector.
    {
        float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, B[9];
        const uint64_t before = seam_tris_total();
        ASSERT_EQ(seam_expand(x, y, e, B), 1);
        EXPECT_EQ(seam_tris_total(), before + 1);
        EXPECT_NEAR(x[0], -e, 1e-5);
        EXPECT_NEAR(y[0], -e, 1e-5);
        EXPECT_NEAR(std::hypot(x[0], y[0]), std::sqrt(2.0f) * e, 1e-5);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(B[k * 3] + B[k * 3 + 1] + B[k * 3 + 2], 1.0f, 1e-5);
        // Every edge moved out by exactly e: vertex 0 lies e beyond both legs.
    }
    // A corner of 20 degrees moves by exactly 2e, not by its long miter.
    {
        const float a = 20.0f * 3.14159265f / 180.0f;
        float x[3] = {0, 50, 50 * std::cos(a)}, y[3] = {0, 0, 50 * std::sin(a)}, B[9];
        ASSERT_EQ(seam_expand(x, y, e, B), 1);
        EXPECT_NEAR(std::hypot(x[0], y[0]), 2 * e, 1e-4);
    }
    // Degenerate and tiny-edged triangles stay as they are.
    {
        float x[3] = {0, 5, 10}, y[3] = {0, 5, 10}, B[9];
        const uint64_t before = seam_tris_total();
        EXPECT_EQ(seam_expand(x, y, e, B), 0);
        EXPECT_EQ(x[1], 5.0f);
        float x2[3] = {0, 0.000001f, 10}, y2[3] = {0, 0, 10};
        EXPECT_EQ(seam_expand(x2, y2, e, B), 0);
        EXPECT_EQ(seam_expand(x2, y2, 0.0f, B), 0);
        EXPECT_EQ(seam_tris_total(), before);
    }
    // Re-interpolation: an attribute equal at all vertices stays so, with
    // and without perspective weights; a linear one follows the plane.
    {
        float x[3] = {3, 40, 10}, y[3] = {2, 8, 30}, B[9];
        const float ox[3] = {x[0], x[1], x[2]}, oy[3] = {y[0], y[1], y[2]};
        ASSERT_EQ(seam_expand(x, y, 0.5f, B), 1);
        float a[3][2] = {{7, 0}, {7, 0}, {7, 0}};
        for (int i = 0; i < 3; ++i)
            a[i][1] = 2 * ox[i] + 3 * oy[i];
        float b[3][2];
        std::memcpy(b, a, sizeof a);
        const float q[3] = {1.0f, 0.25f, 0.5f};
        seam_attr(B, &a[0][0], 2, 2, nullptr);
        seam_attr(B, &b[0][0], 2, 1, q);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(a[k][0], 7.0f, 1e-4);
            EXPECT_NEAR(b[k][0], 7.0f, 1e-4);
            EXPECT_NEAR(a[k][1], 2 * x[k] + 3 * y[k], 1e-3);
        }
        float z[3] = {1000, 1000, 1000};
        seam_sz(B, z);
        for (float v : z)
            EXPECT_NEAR(v, 1000.0f, 1e-2);
    }
}

// The texture of the GL tests: a 15-bit page at (512, 0) with a pattern.
void page15(uint16_t* v)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)((x * 5 + y * 3) & 0x7FFF);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            v[y * 1024 + 512 + x] = (uint16_t)(((x * 3) & 31) | ((y * 7) & 31) << 5 | ((x ^ y) & 31) << 10 |
                                               ((x + y) % 7 == 0 ? 0x8000 : 0));
}

constexpr uint16_t kPage = 8 | (2 << 7);

TEST(GlProjected, DepthOneIsThePlainTriangle)
{
    NEED_DISPLAY();
    const struct {
        int x[3], y[3], u[3], v[3];
    } tris[] = {{{20, 200, 40}, {30, 50, 220}, {0, 180, 20}, {0, 10, 200}},
                {{300, 310, 500}, {400, 250, 420}, {5, 9, 240}, {250, 3, 100}},
                {{600, 601, 700}, {10, 200, 100}, {10, 11, 90}, {0, 190, 100}}};
    for (int scale : {1, 4}) {
        GlWindow w(scale);
        ASSERT_TRUE(w.ok) << w.out;
        for (int persp : {0, 1}) {
            for (int twin : {0, 1}) {
                auto run = [&](bool projected) {
                    Vram v(1024 * 512);
                    page15(v.data());
                    GL_BACKEND.init(v.data());
                    reset_state(GL_BACKEND);
                    gl_renderer_restage_vram_after_savestate();
                    // A texture window makes both sample without the
                    // triangle's own limits, which differ by construction.
                    if (twin)
                        GL_BACKEND.set_texture_window(0x1F | 0x1F << 5);
                    for (const auto& t : tris) {
                        if (!projected) {
                            GL_BACKEND.draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1],
                                                              t.v[1], t.x[2], t.y[2], t.u[2], t.v[2], 0, 0, kPage);
                            continue;
                        }
                        PSXProjectedVertex p[3];
                        const double c = 128.0 / 255.0;
                        for (int i = 0; i < 3; ++i)
                            p[i] = {(double)t.x[i], (double)t.y[i], 1.0, (double)t.u[i], (double)t.v[i], c, c, c};
                        gl_renderer_draw_projected_triangle(p, kPage, 0, 0, 0, -1, persp);
                    }
                    gl_renderer_sync_cpu();
                    return v;
                };
                const Vram plain = run(false), proj = run(true);
                int n = 0;
                const std::string first = first_difference(plain, proj, &n);
                // Without a window the two sample within different limits
                // at the triangle's edges only.
                if (twin)
                    EXPECT_EQ(n, 0) << scale << "x persp " << persp << ": " << first;
                else
                    EXPECT_LT(n, 400) << scale << "x persp " << persp << ": " << first;
            }
        }
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

TEST(GlProjected, BehindTheNearPlaneDrawsNothingAndClearsThePreciseState)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    Vram v(1024 * 512);
    page15(v.data());
    const Vram before = v;
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    glb_set_depth_triangle(1, 2000, 2000, 2000);
    const PSXProjectedVertex p[3] = {{10, 10, 0.5, 0, 0, 0.5, 0.5, 0.5},
                                     {50, 10, 0.9, 30, 0, 0.5, 0.5, 0.5},
                                     {10, 50, 0.99, 0, 30, 0.5, 0.5, 0.5}};
    gl_renderer_draw_projected_triangle(p, kPage, 0, 0, 0, -1, 1);
    gl_renderer_sync_cpu();
    EXPECT_TRUE(v == before);
    EXPECT_EQ(pgxp_vertex_code(2000.0f), 0.0f);  // the depth was consumed
}

// Two precise red triangles meeting at x = 60 with a crack of 0.2 native
// pixels, depth-tested; the black pixels left between them at 4x.
int seam_gap_pixels(int mode)
{
    GlWindow w(4);
    if (!w.ok)
        return -1;
    Vram v(1024 * 512, 0);
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(mode);
    auto fx = [](double p) { return (int32_t)std::lround(p * 65536.0); };
    GL_BACKEND.set_precise_triangle(1, fx(20), fx(20), fx(60), fx(20), fx(60), fx(100));
    glb_set_depth_triangle(1, 2000, 2000, 2000);
    GL_BACKEND.draw_flat_triangle(20, 20, 60, 20, 60, 100, 0x001F);
    GL_BACKEND.set_precise_triangle(1, fx(60.2), fx(20), fx(100), fx(100), fx(60.2), fx(100));
    glb_set_depth_triangle(1, 2000, 2000, 2000);
    GL_BACKEND.draw_flat_triangle(60, 20, 100, 100, 60, 100, 0x001F);
    gl_renderer_sync_cpu();
    std::vector<uint32_t> px(80 * 4 * 60 * 4);
    int ow = 0, oh = 0;
    if (gl_renderer_read_display_hires(30, 30, 80, 60, px.data(), (int)px.size(), &ow, &oh) <= 0)
        return -1;
    // Rows 40..89 (inside both triangles), output columns over x 59..61.
    int gaps = 0;
    for (int y = (40 - 30) * 4; y < (90 - 30) * 4; ++y)
        for (int x = (59 - 30) * 4; x < (62 - 30) * 4; ++x) {
            // Only where both triangles reach: left of the diagonal of the
            // second triangle's hypotenuse is inside it for these rows.
            const uint32_t c = px[(size_t)y * ow + x] & 0xFFFFFF;
            gaps += c == 0;
        }
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
    return gaps;
}

// The log's name is read from the environment once per process, so this
// runs in a process of its own.
TEST(GlPgxp, TheTriangleLogWritesWhileItsSwitchFileExists)
{
    if (!psx_test::fresh_process_or_run_alone())
        GTEST_SKIP() << "ran alone in a fresh process";
    NEED_DISPLAY();
    char dir[] = "/tmp/gl_tri_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/tri.log", on = path + ".on";
    setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
    {
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << w.out;
        Vram v(1024 * 512, 0);
        GL_BACKEND.init(v.data());
        reset_state(GL_BACKEND);
        GL_BACKEND.set_draw_area(0, 0, 319, 239);
        GL_BACKEND.draw_flat_triangle(10, 20, 50, 20, 10, 60, 0x1234);  // no switch file yet
        std::fclose(std::fopen(on.c_str(), "w"));
        GL_BACKEND.draw_gouraud_triangle(1, 2, 0xFF, 30, 4, 0xFF00, 5, 40, 0xFF0000);
        auto fx = [](double p) { return (int32_t)std::lround(p * 65536.0); };
        GL_BACKEND.set_precise_triangle(1, fx(1.25), fx(2.5), fx(30.75), fx(4.0), fx(5.5), fx(39.5));
        GL_BACKEND.set_depth_triangle(1, 2000.0f, 3000.0f, 2500.0f);
        GL_BACKEND.draw_gouraud_triangle(1, 2, 0xFF, 30, 4, 0xFF00, 5, 40, 0xFF0000);
        GL_BACKEND.draw_textured_triangle(100, 10, 0, 0, 140, 12, 40, 0, 104, 50, 0, 40, 0, 0, 12 | 16 | (2 << 7));
        std::remove(on.c_str());
        GL_BACKEND.draw_flat_triangle(10, 20, 50, 20, 10, 60, 0x1234);  // switched off again
        gl_renderer_sync_cpu();
    }
    unsetenv("PSX_PGXP_TRI_LOG");
    std::vector<std::string> lines;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f))
            lines.push_back(buf);
        std::fclose(f);
    }
    std::remove(path.c_str());
    rmdir(dir);
    const std::vector<std::string> want = {
        "G 0 -1 0 1.000 2.000 0.0 30.000 4.000 0.0 5.000 40.000 0.0 area 0 0 319 239\n",
        "G 0 -1 1 1.250 2.500 2000.0 30.750 4.000 3000.0 5.500 39.500 2500.0 area 0 0 319 239\n",
        "T 0 -1 0 100.000 10.000 0.0 140.000 12.000 0.0 104.000 50.000 0.0 area 0 0 319 239\n",
    };
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lines[i], want[i]) << "line " << i;
}

TEST(GlPgxp, PreciseVerticesFarFromTheIntegerOnesAreNotUsed)
{
    NEED_DISPLAY();
    // Precise positions a pixel or less from the integer vertices move the
    // triangle's edges; ones further away are stale or broken data, and
    // the triangle is drawn from its integer vertices.
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    const int xs[3] = {40, 200, 70}, ys[3] = {30, 60, 190};
    auto draw = [&](double off_x, double off_y, bool precise) {
        Vram v(1024 * 512, 0);
        GL_BACKEND.init(v.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        auto fx = [](double p) { return (int32_t)std::lround(p * 65536.0); };
        if (precise)
            GL_BACKEND.set_precise_triangle(1, fx(xs[0] + off_x), fx(ys[0] + off_y), fx(xs[1] + off_x),
                                            fx(ys[1] + off_y), fx(xs[2] + off_x), fx(ys[2] + off_y));
        GL_BACKEND.draw_gouraud_triangle(xs[0], ys[0], 0xFF2040, xs[1], ys[1], 0x20FF40, xs[2], ys[2], 0x4020FF);
        gl_renderer_sync_cpu();
        return v;
    };
    const Vram plain = draw(0, 0, false);
    struct Row {
        double off_x, off_y;
        bool used;
    } rows[] = {{0.75, 0.5, true}, {-0.9, 0.0, true}, {1.5, 0.0, false}, {0.0, -3.0, false}, {40.0, 40.0, false}};
    for (const Row& r : rows) {
        int n = 0;
        const std::string first = first_difference(plain, draw(r.off_x, r.off_y, true), &n);
        if (r.used)
            EXPECT_GT(n, 0) << "offset " << r.off_x << "," << r.off_y;
        else
            EXPECT_EQ(n, 0) << "offset " << r.off_x << "," << r.off_y << ": " << first;
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

TEST(GlSeam, ExpansionClosesTheCrackBetweenNeighboursAt4x)
{
    NEED_DISPLAY();
    const int open = seam_gap_pixels(0);
    const int closed = seam_gap_pixels(1);
    EXPECT_GT(open, 0);
    EXPECT_EQ(closed, 0);
    uint64_t seam = 0;
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &seam);
    EXPECT_GE(seam, 2u);
}


// A frame's depths do not hide the next frame: a present marks a clear
// (reason 4), so a triangle behind the last frame's one still shows; in the
// same frame it is hidden.
TEST(GlPgxp, APresentStartsTheNextFramesDepthAfresh)
{
    NEED_DISPLAY();
    const struct {
        int present;
        uint16_t seen;
    } cases[] = {{0, 0x001F}, {1, 0x03E0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present ? "presented between" : "same frame");
        Vram v(1024 * 512, 0);
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << w.out;
        GL_BACKEND.init(v.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_set_pgxp_depth(1);
        gl_renderer_set_pgxp_depth_threshold(4096.0f);
        uint64_t before[5], after[5];
        gl_renderer_pgxp_depth_clear_reasons(before);
        auto tri = [](float z, uint16_t colour) {
            GL_BACKEND.set_precise_triangle(1, 20 << 16, 20 << 16, 120 << 16, 20 << 16, 20 << 16, 120 << 16);
            GL_BACKEND.set_depth_triangle(1, z, z, z);
            GL_BACKEND.draw_flat_triangle(20, 20, 120, 20, 20, 120, colour);
        };
        tri(2000.0f, 0x001F);
        if (c.present)
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        tri(3000.0f, 0x03E0);  // behind, by less than the threshold
        gl_renderer_sync_cpu();
        EXPECT_EQ(v[40 * 1024 + 40] & 0x7FFF, c.seen);
        gl_renderer_pgxp_depth_clear_reasons(after);
        EXPECT_EQ(after[4] - before[4], (uint64_t)c.present);
        EXPECT_EQ(after[3], before[3]);
        gl_renderer_set_pgxp_depth(0);
    }
}

}  // namespace
