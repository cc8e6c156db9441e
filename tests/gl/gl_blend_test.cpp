// Bloom-source marks (stencil bit 1 of the high-resolution surface) on
// llvmpipe: set under 3D, lit and additively blended primitives, cleared
// under opaque 2D ones, kept under what is seen through, and never drawn
// while post-processing does not ask for the lit mask; the same in the
// high-resolution window's tile. Read back with glReadPixels from the
// surface's (or the tile's) depth-stencil buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_hiw.h"
#include "gl/gl_internal.h"
#include "gl/gl_pgxp.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"

using namespace gl_test;

namespace {

constexpr int kScale = 2;
// A raw 15-bit page at (512, 0): texels with u < 32 have STP clear, the
// others STP set.
constexpr uint16_t kPage = 8 | (2 << 7);

// The stencil of native pixel (x, y): of the high-resolution surface, or
// with the window of the tile holding it.
int stencil_at(int x, int y)
{
    uint8_t v = 0;
    GLuint fbo = s_hr_fbo;
    if (hiw_on()) {
        const HiwTile* t = hiw_tile_holding(x, x + 1);
        if (!t)
            return -1;
        fbo = t->fbo;
        x -= t->x0;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(x * kScale + kScale / 2, y * kScale + kScale / 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return v;
}

void precise_3d_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c)
{
    GL_BACKEND.set_precise_triangle(1, x0 << 16, y0 << 16, x1 << 16, y1 << 16, x2 << 16, y2 << 16);
    GL_BACKEND.set_depth_triangle(1, 3000.0f, 3000.0f, 3000.0f);
    GL_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}

struct Probe {
    const char* what;
    int x, y, marked;
};

// The scene, with where each part leaves the mark.
std::vector<Probe> draw_scene()
{
    // 3D triangles: the upper left corner of the picture.
    precise_3d_triangle(10, 10, 150, 10, 10, 150, 0x001F);
    GL_BACKEND.set_precise_triangle(1, 160 << 16, 10 << 16, 260 << 16, 10 << 16, 160 << 16, 110 << 16);
    GL_BACKEND.set_depth_triangle(1, 3000.0f, 3000.0f, 3000.0f);
    GL_BACKEND.draw_textured_triangle(160, 10, 0, 0, 260, 10, 20, 0, 160, 110, 0, 20, 0, 0, kPage);
    // 2D over the 3D ones: opaque clears, mode 0 keeps.
    GL_BACKEND.draw_flat_rect(15, 55, 10, 10, 0x03E0);
    GL_BACKEND.set_semi_transparency(1, 0);
    GL_BACKEND.draw_flat_rect(55, 15, 10, 10, 0x03E0);
    // Textured mode 0: STP-set texels show what is behind (kept), STP-clear
    // ones are opaque on the console (cleared).
    GL_BACKEND.draw_textured_rect(20, 20, 8, 8, 40, 0, 0, 0, kPage);
    GL_BACKEND.draw_textured_rect(20, 35, 8, 8, 0, 0, 0, 0, kPage);
    // Additive (mode 1) over the background: marked, flat and textured
    // with STP-set texels; textured STP-clear texels draw opaque: not.
    GL_BACKEND.set_semi_transparency(1, 1);
    GL_BACKEND.draw_flat_rect(300, 10, 20, 20, 0x4210);
    GL_BACKEND.draw_textured_rect(300, 40, 20, 20, 40, 0, 0, 0, kPage);
    GL_BACKEND.draw_textured_rect(300, 70, 20, 20, 0, 0, 0, 0, kPage);
    GL_BACKEND.set_semi_transparency(0, 0);
    // Opaque textured 2D over the textured 3D triangle clears.
    GL_BACKEND.draw_textured_rect(165, 15, 10, 10, 0, 0, 0, 0, kPage);
    // A lit primitive marks all of itself.
    GL_BACKEND.set_prim_smooth(2);
    GL_BACKEND.draw_flat_rect(400, 10, 20, 20, 0x7C00);
    GL_BACKEND.set_prim_smooth(0);
    return {
        {"3d flat", 40, 100, 1},          {"3d textured", 200, 30, 1},
        {"opaque 2d over 3d", 20, 60, 0}, {"mode 0 flat over 3d", 60, 20, 1},
        {"stp-set mode 0 over 3d", 24, 24, 1}, {"stp-clear mode 0 over 3d", 24, 39, 0},
        {"additive flat", 310, 20, 1},     {"additive stp-set", 310, 50, 1},
        {"additive stp-clear", 310, 80, 0}, {"opaque textured over 3d", 170, 20, 0},
        {"lit", 410, 20, 1},               {"background", 500, 200, 0},
    };
}

TEST(GlBloomMarks, ThreeDLitAndAdditiveMarkOpaqueTwoDClears)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    const struct {
        int on, window;
    } runs[] = {{1, 0}, {0, 0}, {1, 1}};
    for (const auto& run : runs) {
        const int on = run.on;
        SCOPED_TRACE(std::string(on ? "lit mask asked for" : "no lit mask") + (run.window ? ", window tiles" : ""));
        if (run.window)
            setenv("PSX_GL_HIRES_WINDOW", "1", 1);
        Vram v(1024 * 512, 0);
        GlWindow w(kScale);
        ASSERT_TRUE(w.ok) << w.out;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                v[(size_t)y * 1024 + 512 + x] = (uint16_t)((x < 32 ? 0 : 0x8000) | 0x1CE7);
        GL_BACKEND.init(v.data());
        unsetenv("PSX_GL_HIRES_WINDOW");
        ASSERT_EQ(s_hiw != 0, run.window != 0);
        reset_state(GL_BACKEND);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_set_bloom(on ? 1.0f : 0.0f);
        ASSERT_EQ(s_bcls_on, on);
        if (run.window) {
            // The read-out makes the tile the scene is replayed into.
            std::vector<uint32_t> px((size_t)512 * 240 * kScale * kScale);
            int ow = 0, oh = 0;
            ASSERT_GT(gl_renderer_read_display_hires(0, 0, 512, 240, px.data(), (int)px.size(), &ow, &oh), 0);
            ASSERT_EQ(hiw_on(), 1);
        }
        const std::vector<Probe> probes = draw_scene();
        gl_renderer_sync_cpu();
        for (const Probe& p : probes)
            EXPECT_EQ((stencil_at(p.x, p.y) >> 1) & 1, on ? p.marked : 0) << p.what;
        gl_renderer_set_bloom(0.0f);
    }
}

}  // namespace
