// The packets of a hand-built ordering table in guest RAM, drawn twice: as
// presentation triangles through the presentation GPU (Mesa's llvmpipe on
// a private Xvfb) and as GP0 words through the software rasteriser. The two
// pictures agree within one 5-bit step per channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "gl/gl_pgpu.h"
#include "gl/gl_post_stages.h"
#include "gl/gl_renderer.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render_backend.h"
#include "mods/mod_commands.h"
#include "morvane_fps60.h"
#include "morvane_geometry.h"
#include "morvane_light.h"
#include "morvane_remaster.h"
#include "morvane_world.h"
#include "ot_builder.h"
#include "presentation_table.h"

using namespace ot_test;

namespace {

constexpr int W = 320, H = 240;

// The software rasteriser's picture of the same packets, in list order.
std::vector<uint16_t> software_picture(const std::vector<uint16_t>& vram)
{
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0);
    gpu_write_gp0(wh(1024, 512));
    for (size_t i = 0; i < vram.size(); i += 2)
        gpu_write_gp0((uint32_t)vram[i] | (uint32_t)vram[i + 1] << 16);
    uint32_t a = qz_w(QZ_OT_MAIN + 16);
    for (int n = 0; n < 1000; ++n) {
        const uint32_t h = qz_w(a);
        for (uint32_t k = 0; k < (h >> 24); ++k)
            gpu_write_gp0(qz_w(a + 4 + 4 * k));
        if ((h & 0xFFFFFF) == 0xFFFFFF)
            break;
        a = (h & 0xFFFFFF) | 0x80000000u;
    }
    std::vector<uint16_t> out(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    return out;
}

// The table in guest RAM through the presentation GPU: the RGBA picture of
// the native frame, or empty with the reason in `why`.
std::vector<uint8_t> presentation_picture(const std::vector<uint16_t>& vram, uint32_t* tris, std::string* why)
{
    gl_test::GlWindow w(1);
    if (!w.ok) {
        *why = w.out;
        return {};
    }
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> glv = vram;
    GL_BACKEND.init(glv.data());
    gl_test::reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    const uint64_t snap = psx_presentation_gpu_snapshot();
    QzView v{};
    v.native_w = W;
    v.out_w = W;
    v.out_h = H;
    v.texture = snap;
    QzState st{};
    qz_world_reset();
    qz_build_begin();
    std::vector<uint8_t> rgba(W * H * 4);
    if (!snap || qz_build(&v, &st, QZ_OT_MAIN) != 1 || !psx_presentation_gpu_render(s_tris, s_ntri, s_mats, s_nmat) ||
        !psx_presentation_gpu_read_rgba(rgba.data(), rgba.size(), 0, 0, W, H)) {
        *why = "snapshot, build, render or read-back failed";
        rgba.clear();
    }
    *tris = s_ntri;
    if (snap)
        psx_presentation_gpu_release(snap);
    return rgba;
}

// Pixels whose channels differ by more than one 5-bit step; the first few
// described in `first`. `drawn` counts software pixels other than `fill`.
int compare(const std::vector<uint16_t>& sw, const std::vector<uint8_t>& rgba, uint16_t fill, int* drawn,
            std::string* first)
{
    int bad = 0;
    *drawn = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint16_t p = sw[y * 1024 + x];
            const int s[3] = {p & 31, (p >> 5) & 31, (p >> 10) & 31};
            const uint8_t* g = &rgba[(y * W + x) * 4];
            *drawn += p != fill ? 1 : 0;
            bool off = false;
            for (int c = 0; c < 3; ++c)
                off |= std::abs((g[c] >> 3) - s[c]) > 1;
            if (off && bad++ < 8) {
                char b[120];
                std::snprintf(b, sizeof b, "(%d,%d) sw %d,%d,%d gl %d,%d,%d; ", x, y, s[0], s[1], s[2], g[0] >> 3,
                              g[1] >> 3, g[2] >> 3);
                *first += b;
            }
        }
    return bad;
}

TEST(MorvaneGl, TableDrawnAsPresentationTrianglesMatchesTheSoftwareRasteriser)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    const std::vector<uint16_t> vram = start_vram();
    Ot ot;
    build_table(ot);
    const std::vector<uint16_t> sw = software_picture(vram);
    uint32_t tris = 0;
    const std::vector<uint8_t> rgba = presentation_picture(vram, &tris, &why);
    ASSERT_FALSE(rgba.empty()) << why;
    ASSERT_EQ(tris, 42u);
    int drawn = 0;
    std::string first;
    EXPECT_EQ(compare(sw, rgba, kFill15, &drawn, &first), 0) << first;
    EXPECT_GT(drawn, 15000) << "the commands drew over the fill";
}

// Every texel of both pages set and none transparent, so that flipped
// rectangles running off a page's edge show where they wrap.
std::vector<uint16_t> full_page_vram()
{
    std::vector<uint16_t> v = start_vram();
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            v[y * 1024 + 512 + x] =
                (uint16_t)(((x * 7 + y) & 31) | ((x * 3 ^ y * 5) & 31) << 5 | ((x + y * 3) & 31) << 10 | 1);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x)
            v[y * 1024 + 640 + x] = (uint16_t)(((x + y) & 15) | ((x * 5 + 3) & 15) << 4 | ((y * 3 + x) & 15) << 8 |
                                               (((x ^ y) & 15) | 1) << 12);
    return v;
}

// Flipped textured rectangles (drawing-mode bits 12 and 13): the console
// reads the first column (row) at u0 (v0) and steps down from there. Cases
// of each flip, both, every size class, 15- and 4-bit texels, raw and
// modulated, and spans that wrap below texel 0 of the page.
TEST(MorvaneGl, FlippedRectanglesMatchTheSoftwareRasteriser)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    constexpr uint32_t kFlipX = 1u << 12, kFlipY = 1u << 13;
    struct Case {
        const char* what;
        uint32_t page, cmd;
        int x, y, u, v, w, h;  // w, h: the size word's, for variable-size commands
    } const cases[] = {
        {"x flip, 15-bit, sized", kPage15 | kFlipX, 0x65808080u, 4, 4, 60, 10, 40, 24},
        {"y flip, 15-bit, sized", kPage15 | kFlipY, 0x65808080u, 50, 4, 10, 50, 30, 26},
        {"both, 15-bit, sized", kPage15 | kFlipX | kFlipY, 0x65808080u, 90, 4, 70, 60, 33, 21},
        {"x flip, 8 x 8", kPage15 | kFlipX, 0x75808080u, 130, 4, 20, 20, 0, 0},
        {"y flip, 16 x 16", kPage15 | kFlipY, 0x7D808080u, 145, 4, 20, 30, 0, 0},
        {"both, 1 x 1", kPage15 | kFlipX | kFlipY, 0x6D808080u, 170, 4, 9, 9, 0, 0},
        {"x flip wraps below 0", kPage15 | kFlipX, 0x65808080u, 180, 4, 5, 40, 50, 20},
        {"y flip wraps below 0", kPage15 | kFlipY, 0x65808080u, 240, 4, 30, 3, 20, 40},
        {"x flip, 4-bit", kPage4 | kFlipX, 0x65808080u, 4, 60, 50, 5, 45, 30},
        {"both, 4-bit, wraps", kPage4 | kFlipX | kFlipY, 0x65808080u, 60, 60, 10, 8, 40, 30},
        {"x flip, modulated", kPage15 | kFlipX, 0x6460A0FFu, 110, 60, 90, 40, 50, 30},
        {"y flip, 4-bit, modulated", kPage4 | kFlipY, 0x64FF8040u, 170, 60, 20, 70, 40, 40},
        {"x flip from 255", kPage15 | kFlipX, 0x65808080u, 4, 140, 255, 100, 30, 20},
        {"both from 255, 8 x 8", kPage15 | kFlipX | kFlipY, 0x75808080u, 40, 140, 255, 255, 0, 0},
        {"no flip beside them", kPage15, 0x65808080u, 220, 60, 60, 10, 40, 24},
        {"no flip, wraps past 255", kPage15, 0x65808080u, 80, 140, 240, 250, 40, 20},
    };
    const std::vector<uint16_t> vram = full_page_vram();
    Ot ot;
    ot.node({0xE1000000u | kPage15, 0xE3000000u, 0xE4000000u | 319u | 239u << 10, 0xE5000000u});
    ot.node({0x02203040u, vtx(0, 0), wh(320, 240)});
    for (const Case& c : cases) {
        std::vector<uint32_t> words = {0xE1000000u | c.page, c.cmd, vtx(c.x, c.y), uv(c.u, c.v, kClut)};
        if (((c.cmd >> 27) & 3) == 0)
            words.push_back(wh(c.w, c.h));
        ot.node(words);
    }
    const std::vector<uint16_t> sw = software_picture(vram);
    uint32_t tris = 0;
    const std::vector<uint8_t> rgba = presentation_picture(vram, &tris, &why);
    ASSERT_FALSE(rgba.empty()) << why;
    // Two triangles a rectangle, and two more for each further piece of one
    // whose texels cross a block edge (ten such pieces above).
    ASSERT_EQ(tris, 2u * (1 + (uint32_t)(sizeof cases / sizeof cases[0])) + 2u * 10);
    int drawn = 0;
    std::string first;
    EXPECT_EQ(compare(sw, rgba, kFill15, &drawn, &first), 0) << first;
    EXPECT_GT(drawn, 12000);
}

void fps_display(GpuDisplayInfo* d)
{
    *d = GpuDisplayInfo{};
    d->width = W;
    d->height = H;
}
void fps_env(GpuDrawingEnvironment* e)
{
    *e = GpuDrawingEnvironment{};
    e->area = {0, 256, 319, 495, 0, 256};
}

// The first column the red quad covers on row y of the presentation output.
int red_left(int y)
{
    std::vector<uint8_t> rgba(W * H * 4);
    if (!psx_presentation_gpu_read_rgba(rgba.data(), rgba.size(), 0, 0, W, H))
        return -2;
    for (int x = 0; x < W; ++x)
        if (rgba[(y * W + x) * 4] > 200 && rgba[(y * W + x) * 4 + 1] < 50)
            return x;
    return -1;
}

// Two game frames through the submit hook's pass on the real presentation
// GPU; the in-between picture at alpha 0.75 has the moving quad three
// quarters of the way from the first frame's place to the second's.
TEST(MorvaneGl, InBetweenPictureOfTwoFramesOnThePresentationGpu)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    gl_test::GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> glv(1024 * 512, 0);
    GL_BACKEND.init(glv.data());
    gl_test::reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();

    QzGpuOps ops{};
    ops.display = fps_display;
    ops.environment = fps_env;
    qz_fps60_set_ops(&ops);
    qz_world_reset();
    morvane_fps60_activate();
    const int x0 = 100, dx = 8;
    for (int f = 0; f < 2; ++f) {
        Ot ot;
        ot.enter_world();
        const int x = x0 + f * dx;
        ot.node({0x280000FFu, vtx(x, 100), vtx(x + 40, 100), vtx(x, 140), vtx(x + 40, 140)});
        ot.leave_world();
        qz_frame_begin();
        qz_frame_pass(QZ_OT_MAIN);
    }
    ASSERT_EQ(qz_ready(), 1);
    EXPECT_EQ(red_left(120), x0 + dx / 2) << "the built frame is the midpoint";
    int crop[4];
    ASSERT_EQ(qz_provider(nullptr, 0, 0, W, H, 1, crop), 1);
    const uint64_t version = qz_prepare(nullptr, 0.75);
    ASSERT_NE(version, 0u);
    EXPECT_EQ(version, psx_presentation_gpu_output_version());
    EXPECT_EQ(red_left(120), x0 + dx * 3 / 4);
    morvane_reset();
    qz_fps60_set_ops(nullptr);
}

}  // namespace

namespace {

// The lighting upkeep on the OpenGL renderer: the script-made chain loads
// at the first submit and is never set again; a chain that cannot load is
// set again every 120th submit, 8 times in all. A reset removes it.
TEST(MorvaneGl, LightingShaderIsSetLazilyAndRetriedWhileItDoesNotLoad)
{
    std::string why;
    if (!gl_test::display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    unsetenv("PSX_POST_SHADER");
    gl_test::GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    std::vector<uint16_t> glv(1024 * 512, 0);
    GL_BACKEND.init(glv.data());
    gl_test::reset_state(GL_BACKEND);
    ASSERT_EQ(gr_backend(), GR_BACKEND_OPENGL);

    struct Case {
        const char* path;
        int submits;
        unsigned tries;
        int loaded;
    } const cases[] = {
        {MORVANE_LIGHT_SHADERS "/lighting.pfx", 1, 1, 1},
        {MORVANE_LIGHT_SHADERS "/lighting.pfx", 1000, 1, 1},
        {"/nonexistent/lighting.pfx", 1, 1, 0},
        {"/nonexistent/lighting.pfx", 120, 1, 0},
        {"/nonexistent/lighting.pfx", 121, 2, 0},
        {"/nonexistent/lighting.pfx", 841, 8, 0},
        {"/nonexistent/lighting.pfx", 3000, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " x " << c.submits);
        s_light = 1;
        std::snprintf(s_light_path, sizeof s_light_path, "%s", c.path);
        s_light_set_shader = 0;
        s_light_tries = s_light_check = 0;
        const uint64_t before = psx_mod_counter_get("morvane.light.shader_set");
        for (int i = 0; i < c.submits; ++i)
            qz_light_frame();
        EXPECT_EQ(s_light_tries, c.tries);
        EXPECT_EQ(psx_mod_counter_get("morvane.light.shader_set") - before, c.tries);
        EXPECT_EQ(gl_renderer_post_shader_loaded(), c.loaded);
        EXPECT_STREQ(pfx_user_path(), c.path);
        morvane_light_reset();
        EXPECT_EQ(s_light_set_shader, 0);
        EXPECT_STREQ(pfx_user_path(), "") << "the reset removes the shader this feature set";
        EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    }
    // A reset when the feature set nothing leaves another chain alone.
    gl_renderer_set_post_shader(MORVANE_LIGHT_SHADERS "/lighting.pfx");
    s_light_set_shader = 0;
    morvane_light_reset();
    EXPECT_STREQ(pfx_user_path(), MORVANE_LIGHT_SHADERS "/lighting.pfx");
    gl_renderer_set_post_shader("");
    s_light_path[0] = '\0';
}

}  // namespace
