// Native-wide projective drawing on llvmpipe: a textured triangle whose
// right corner the GTE clamped at x 1023 (its precise x 1100.5) goes from
// the GPU's executor to the OpenGL renderer as homogeneous corners, and
// its edge lands in the wide target where the unclamped edge lies, within
// one pixel; with the correction off the clamped edge is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/pgxp.h"
#include "geometry/ws_projective.h"
#include "geometry/ws_scene.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "psx_memory.h"

using namespace gl_test;

namespace {

constexpr int kW = 426, kOff = 53, kH = 240;
constexpr uint16_t kPage15 = 12 | 16 | (2 << 7);
constexpr uint16_t kRed = 0x001F;

constexpr uint32_t vtx(int x, int y) { return (uint32_t)(uint16_t)y << 16 | (uint16_t)x; }

uint16_t c5(uint32_t p)
{
    return (uint16_t)(((p >> 16) & 0xFF) >> 3 | (((p >> 8) & 0xFF) >> 3) << 5 | ((p & 0xFF) >> 3) << 10);
}

struct Corner {
    int x, y;        // the screen word
    double precise;  // the projected x before the clamp
};

// The triangle drawn through the GPU with native-wide at 16:9 and the
// correction switch as given; the wide target read back.
std::vector<uint32_t> draw(bool correction, std::string* why)
{
    static std::vector<uint16_t> vram;
    vram.assign(1024 * 512, 0);
    for (int y = 256; y < 512; ++y)
        for (int x = 768; x < 1024; ++x)
            vram[(size_t)y * 1024 + x] = kRed;
    GlWindow w(1);
    if (!w.ok) {
        *why = w.out;
        return {};
    }
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(vram.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_wide_fast(0);
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    for (uint32_t word : {0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u})
        gpu_write_gp0(word);
    EXPECT_EQ(ws_nw_offset(), kOff);
    gr_wide_configure(kW, kOff);
    gr_wide_set_target(0);
    GL_BACKEND.draw_flat_rect(-kOff, 0, kW, kH, 0x4210);
    pgxp_session_end();
    psx_mod_set_native_wide_projection_correction(correction ? 1 : 0);
    if (!correction) {
        // The projections are there; only the switch is off.
        pgxp_set_enabled(1);
        pgxp_set_projection_tracking(1);
    }
    EXPECT_EQ(gpu_ws_projective_enabled(), correction ? 1 : 0);
    const Corner corners[3] = {{100, 50, 100.0}, {1023, 120, 1100.5}, {100, 200, 100.0}};
    const uint32_t node = 0x80050000u;
    std::vector<uint32_t> words = {0x25808080u, 0, 0, 0, (uint32_t)kPage15 << 16 | 100u, 0, 100u << 8};
    const float z = 400.0f, near_z = 100.0f;
    for (int i = 0; i < 3; ++i) {
        const Corner& c = corners[i];
        const uint32_t word = vtx(c.x, c.y), addr = node + 4 + 4u * (uint32_t)(2 * i + 1);
        words[(size_t)(2 * i + 1)] = word;
        pgxp_gte_push_sxy((int32_t)(c.precise * 65536.0), c.y * 65536, (uint16_t)z, word);
        const PGXPProjection p{(float)(c.precise * z), (float)(c.y * z), z, near_z};
        pgxp_gte_set_projection(&p);
        pgxp_store_gte_reg(addr, 14);
    }
    for (size_t k = 0; k < words.size(); ++k)
        psx_write_word_raw(node + 4 + 4 * (uint32_t)k, words[k]);
    uint64_t before = 0;
    gpu_ws_native_wide_projection_correction(&before);
    gpu_submit_gp0_node(node, (uint32_t)words.size(), words.data());
    std::vector<uint32_t> px((size_t)kW * kH, 0);
    EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 4 * kW, 0, 0, kH), kW * kH);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
    psx_mod_set_native_wide_projection_correction(0);
    pgxp_set_projection_tracking(0);
    pgxp_session_end();
    GL_BACKEND.wide_disable_target();
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return px;
}

// The last red column of a row in guest x, or -1000.
int right_edge(const std::vector<uint32_t>& px, int y)
{
    for (int x = kW - 1; x >= 0; --x)
        if (c5(px[(size_t)y * kW + x]) == kRed)
            return x - kOff;
    return -1000;
}

}  // namespace

TEST(GlWsProjective, AClampedCornerDrawsItsEdgeWhereThePreciseEdgeLies)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    const std::vector<uint32_t> wide = draw(true, &why), clamped = draw(false, &why);
    ASSERT_FALSE(wide.empty()) << why;
    ASSERT_FALSE(clamped.empty()) << why;
    // Rows where the edge from (100, 50) towards the right corner lies in
    // the wide target: pixels up to the edge are covered, sampled at their
    // top-left corners as the console samples them.
    int rows = 0;
    for (int y = 52; y <= 67; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        const double t = (y - 50.0) / 70.0;
        const double precise = 100.0 + t * 1000.5, plain = 100.0 + t * 923.0;
        EXPECT_NEAR(right_edge(wide, y), precise, 1.0);
        EXPECT_NEAR(right_edge(clamped, y), plain, 1.0);
        EXPECT_GT(precise - plain, 2.0);
        ++rows;
    }
    EXPECT_EQ(rows, 16);
}
