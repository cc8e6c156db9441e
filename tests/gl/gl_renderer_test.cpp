// The OpenGL renderer on Mesa's llvmpipe under a private Xvfb: contexts and
// entry points, the scale limits, and every drawing operation checked pixel
// by pixel against the software rasteriser, the reference, at 1x and after
// the pack and read-back at 2x and 4x.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gl/gl_api.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_scale.h"
#include "gl/gl_variant.h"
#include "gl_fixture.h"
#include "gpu/software/gpu_sw_renderer.h"
#include "startup/session_gl.h"
#include "diagnostics/latency_ring.h"
#include "frame/present_cadence.h"
#include "frame/present_surface.h"
#include "gl/gl_present.h"

using namespace gl_test;

namespace {

#define NEED_DISPLAY()                                                 \
    do {                                                               \
        std::string why;                                               \
        if (!display_ready(&why))                                      \
            GTEST_SKIP() << "no display for GL: " << why;              \
    } while (0)

uint16_t rgb(int r, int g, int b, int stp = 0) { return (uint16_t)(r | g << 5 | b << 10 | (stp ? 0x8000 : 0)); }

// Background: a pattern of every channel value, a few with the mask bit.
void pattern(uint16_t* v)
{
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)(((x * 7 + y * 3) & 31) | ((x + y * 5) & 31) << 5 | ((x * 3 + y) & 31) << 10 |
                                         (((x / 4 + y / 4) % 3 == 0) ? 0x8000 : 0));
}

// Textures in the page at (640, 0): 4-bit indices and 8-bit indices, a
// 15-bit page at (768, 256), palettes on rows 480 and 481; a few
// transparent (0) and STP texels among them.
void textures(uint16_t* v)
{
    pattern(v);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            uint16_t w = 0;
            for (int k = 0; k < 4; ++k)
                w |= (uint16_t)(((x * 4 + k + y) * 5 % 16) << (k * 4));
            v[y * 1024 + 640 + x] = w;                                        // 4-bit page 10
            const int a = (x * 2 + y * 3) & 255, b = (x * 2 + 1 + y * 7) & 255;
            v[y * 1024 + 704 + x] = (uint16_t)(a | b << 8);                    // 8-bit page 11
            v[y * 1024 + 768 + x] = (uint16_t)(b | a << 8);
        }
    for (int y = 256; y < 512; ++y)
        for (int x = 0; x < 256; ++x) {
            uint16_t t = rgb((x * 3) & 31, (y * 5) & 31, (x + y) & 31, (x + y) % 5 == 0);
            if ((x * 7 + y) % 23 == 0)
                t = 0;
            v[y * 1024 + 768 + x] = t;  // 15-bit page 28 (768, 256)
        }
    for (int i = 0; i < 256; ++i) {
        uint16_t c = rgb((i * 11) & 31, (i * 5 + 3) & 31, (i * 3 + 7) & 31, i % 3 == 0);
        if (i % 7 == 0)
            c = 0;
        v[480 * 1024 + i] = c;
        v[481 * 1024 + i] = (uint16_t)(c ^ 0x0421);
    }
}

constexpr uint16_t kPage4 = 10, kPage8 = 11 | (1 << 7), kPage15 = 12 | 16 | (2 << 7);

struct DiffCase {
    const char* name;
    void (*setup)(uint16_t*);
    Case run;
    // Colour gradients: the hi-res target shades its sub-pixels finer than
    // the native pixels, so those cases agree with the reference at 1x.
    int max_scale = 32;
};

// Gouraud triangles of several sizes and slopes, both windings, vertex
// colours at the ends of the range, a one-pixel sliver with a steep
// gradient, and a degenerate (collinear) one that draws nothing.
struct ShadedTri {
    int x0, y0;
    uint32_t c0;
    int x1, y1;
    uint32_t c1;
    int x2, y2;
    uint32_t c2;
};
const ShadedTri kShaded[] = {
    {70, 10, 0x000000, 86, 10, 0x000000, 70, 138, 0xFFFFFF},      // the vertical ramp of 0..255
    {10, 150, 0xFF0000, 310, 170, 0x00FF00, 60, 420, 0x0000FF},   // large
    {400, 20, 0x102030, 403, 22, 0xF0E0D0, 401, 25, 0x808080},    // tiny
    {500, 30, 0x00FFFF, 505, 400, 0xFF00FF, 503, 31, 0xFFFF00},   // steep sliver
    {600, 300, 0x7F7F7F, 980, 301, 0x000000, 990, 303, 0xFFFFFF}, // flat sliver, wide gradient
    {700, 100, 0x123456, 640, 40, 0xABCDEF, 760, 60, 0x654321},   // clockwise
    {800, 200, 0xFF8000, 800, 200, 0x0080FF, 850, 260, 0x80FF00}, // two vertices on one point
    {820, 10, 0xFFFFFF, 860, 50, 0x000000, 900, 90, 0x808080},    // collinear
    {100, 450, 0x010203, 1020, 460, 0xFCFDFE, 120, 511, 0x7F8081},// across most of VRAM
};

void draw_shaded(const GpuRenderBackend& b)
{
    for (const ShadedTri& t : kShaded)
        b.draw_gouraud_triangle(t.x0, t.y0, t.c0, t.x1, t.y1, t.c1, t.x2, t.y2, t.c2);
    // A quad's two halves share an edge and a plane base.
    b.draw_gouraud_triangle(300, 440, 0x204080, 360, 440, 0xC0A060, 300, 500, 0x10F010);
    b.draw_gouraud_triangle(360, 440, 0xC0A060, 300, 500, 0x10F010, 360, 500, 0x0F0F0F);
}

// Textured triangles of several sizes and slopes, both windings, spans of
// the whole texture over a few pixels and over many, u falling along x,
// a one-pixel sliver, degenerate ones, a quad's halves (upright and turned)
// and one past the left edge of VRAM; shades at the ends of the range.
struct TexTri {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
};
const TexTri kTexTris[] = {
    {{10, 300, 40}, {10, 30, 200}, {0, 255, 30}, {0, 20, 255}, {0x000000, 0xFFFFFF, 0x8040C0}},   // large
    {{320, 323, 321}, {10, 12, 15}, {5, 9, 6}, {5, 6, 10}, {0x102030, 0xF0E0D0, 0x808080}},        // tiny
    {{340, 345, 343}, {10, 200, 11}, {0, 255, 10}, {0, 255, 0}, {0x00FFFF, 0xFF00FF, 0xFFFF00}},  // steep sliver
    {{10, 600, 610}, {230, 231, 233}, {0, 255, 128}, {0, 0, 255}, {0x7F7F7F, 0x000000, 0xFFFFFF}},// flat sliver
    {{500, 440, 560}, {100, 40, 60}, {200, 10, 100}, {10, 40, 200}, {0x123456, 0xABCDEF, 0x654321}}, // clockwise
    {{400, 400, 450}, {250, 250, 300}, {0, 50, 100}, {0, 50, 0}, {0xFF8000, 0x0080FF, 0x80FF00}}, // shared point
    {{420, 460, 500}, {10, 50, 90}, {0, 40, 80}, {0, 40, 80}, {0xFFFFFF, 0x000000, 0x808080}},     // collinear
    {{200, 260, 200}, {250, 250, 310}, {255, 195, 255}, {255, 255, 195}, {0x202020, 0xE0E0E0, 0x80FF80}}, // falling u
    {{100, 104, 100}, {400, 400, 404}, {0, 255, 0}, {0, 0, 255}, {0xFFFFFF, 0x808080, 0x000000}},  // 64 texels a pixel
    {{300, 360, 300}, {400, 400, 460}, {10, 70, 10}, {10, 10, 70}, {0x204080, 0xC0A060, 0x10F010}},
    {{360, 300, 360}, {400, 460, 460}, {70, 10, 70}, {10, 70, 70}, {0xC0A060, 0x10F010, 0x0F0F0F}},
    {{450, 520, 430}, {350, 370, 420}, {0, 100, 0}, {0, 0, 100}, {0x808080, 0xFF0000, 0x00FF00}},
    {{520, 430, 500}, {370, 420, 440}, {100, 0, 100}, {0, 100, 100}, {0xFF0000, 0x00FF00, 0x0000FF}},
    {{-20, 30, -10}, {300, 310, 360}, {0, 50, 0}, {0, 0, 50}, {0x405060, 0x605040, 0xFFFFFF}},      // past the left edge
};

// Every triangle of the table on one page, flat (the modulation colour) or
// shaded (the vertex colours, raw or not).
void draw_textured(const GpuRenderBackend& b, uint16_t page, uint16_t clut_y, bool shaded, int raw = 0)
{
    for (const TexTri& t : kTexTris) {
        if (shaded)
            b.draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                            t.c[1], t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], 0, clut_y, page, raw);
        else
            b.draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                     t.u[2], t.v[2], 0, clut_y, page);
    }
}

std::vector<DiffCase> cases()
{
    std::vector<DiffCase> c;
    c.push_back({"wrapping fill", pattern, [](const GpuRenderBackend& b) { b.fill_rect(1000, 500, 100, 20, 0x7C1F); }});
    c.push_back({"fill ignores mask check", pattern, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(1, 1);
                     b.fill_rect(16, 16, 64, 32, rgb(3, 9, 27));
                 }});
    c.push_back({"overlapping copies", pattern, [](const GpuRenderBackend& b) {
                     b.copy_rect(10, 10, 14, 12, 64, 32);
                     b.copy_rect(200, 100, 190, 96, 40, 40);
                 }});
    c.push_back({"copy with mask check and set", pattern, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(1, 1);
                     b.copy_rect(300, 10, 320, 20, 48, 40);
                 }});
    c.push_back({"4-bit sprite with texture window", textures, [](const GpuRenderBackend& b) {
                     b.set_texture_window(0x3 | 0x7 << 5 | 0x2 << 10 | 0x5 << 15);
                     b.draw_textured_rect(20, 300, 64, 48, 8, 4, 0, 480, kPage4);
                 }});
    c.push_back({"4-bit sprite", textures,
                 [](const GpuRenderBackend& b) { b.draw_textured_rect(100, 300, 60, 40, 5, 9, 16, 481, kPage4); }});
    c.push_back({"8-bit triangle with texture window", textures, [](const GpuRenderBackend& b) {
                     b.set_texture_window(0x1 | 0x3 << 5 | 0x1 << 10 | 0x0 << 15);
                     b.draw_textured_triangle(200, 300, 0, 0, 240, 300, 40, 0, 200, 330, 0, 30, 0, 480, kPage8);
                 }});
    c.push_back({"8-bit sprite modulated", textures, [](const GpuRenderBackend& b) {
                     b.set_color_modulation(200, 90, 150, 0);
                     b.draw_textured_rect(300, 300, 50, 40, 30, 7, 0, 481, kPage8);
                 }});
    c.push_back({"15-bit sprite raw", textures, [](const GpuRenderBackend& b) {
                     b.set_color_modulation(30, 30, 30, 1);
                     b.draw_textured_rect(400, 300, 70, 50, 3, 11, 0, 0, kPage15);
                 }});
    c.push_back({"scaled sprites, stretched, shrunk and turned", textures, [](const GpuRenderBackend& b) {
                     b.draw_textured_rect_scaled(20, 380, 90, 50, 0, 0, 30, 20, 0, 480, kPage8);
                     b.draw_textured_rect_scaled(120, 380, 40, 30, 10, 5, 200, 120, 0, 0, kPage15);
                     b.set_color_modulation(90, 200, 150, 0);
                     b.draw_textured_rect_scaled(170, 380, 70, 60, 60, 50, 5, 8, 0, 481, kPage4);
                 }});
    c.push_back({"15-bit sprite flipped", textures, [](const GpuRenderBackend& b) {
                     b.draw_textured_rect(480, 300, 40, 30, 60, 40, 0, 0, kPage15 | 0x1000 | 0x2000);
                 }});
    for (int mode = 0; mode < 4; ++mode) {
        c.push_back({"blend mode, sprite", textures, [mode](const GpuRenderBackend& b) {
                         b.set_semi_transparency(1, mode);
                         b.draw_textured_rect(40, 40, 80, 60, 0, 0, 0, 0, kPage15);
                         b.set_color_modulation(100, 160, 220, 0);
                         b.draw_textured_rect(140, 40, 60, 50, 20, 5, 0, 480, kPage8);
                     }});
        c.push_back({"blend mode, untextured", pattern, [mode](const GpuRenderBackend& b) {
                         b.set_semi_transparency(1, mode);
                         b.draw_flat_rect(300, 40, 64, 48, rgb(31, 16, 5));
                         b.draw_flat_triangle(400, 40, 440, 40, 400, 70, rgb(7, 31, 20));
                     }});
    }
    c.push_back({"mask check", textures, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(0, 1);
                     b.draw_flat_rect(30, 200, 64, 40, rgb(31, 0, 0));
                     b.draw_textured_rect(120, 200, 64, 40, 0, 0, 0, 0, kPage15);
                     b.set_semi_transparency(1, 1);
                     b.draw_textured_rect(200, 200, 64, 40, 10, 10, 0, 0, kPage15);
                 }});
    c.push_back({"mask set", textures, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(1, 0);
                     b.draw_flat_rect(300, 200, 40, 30, rgb(0, 31, 0));
                     b.draw_textured_rect(360, 200, 64, 40, 0, 0, 0, 480, kPage8);
                     b.set_mask_bits(0, 1);
                     b.draw_flat_rect(320, 210, 80, 20, rgb(0, 0, 31));
                 }});
    c.push_back({"dither off", pattern, [](const GpuRenderBackend& b) {
                     b.draw_gouraud_triangle(40, 120, 0x8A6B4C, 100, 120, 0x8A6B4C, 40, 160, 0x8A6B4C);
                 }});
    c.push_back({"dither on", textures, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     b.draw_gouraud_triangle(40, 120, 0x8A6B4C, 100, 120, 0x8A6B4C, 40, 160, 0x8A6B4C);
                     b.draw_shaded_textured_triangle(120, 120, 0, 0, 0x707590, 180, 120, 60, 0, 0x707590, 120, 160, 0,
                                                     40, 0x707590, 0, 481, kPage8, 0);
                 }});
    // One texel a pixel keeps u and v exact at every scale, so the shading
    // alone decides: it must read back as the console's.
    c.push_back({"shaded textured triangles, one texel a pixel", textures, [](const GpuRenderBackend& b) {
                     b.draw_shaded_textured_triangle(20, 200, 0, 0, 0x000000, 120, 200, 100, 0, 0xF08040, 20, 300, 0,
                                                     100, 0x40C0FF, 0, 0, kPage15, 0);
                     b.set_dither(1);
                     b.draw_shaded_textured_triangle(250, 300, 100, 100, 0xFFFFFF, 150, 300, 0, 100, 0x102030, 250,
                                                     200, 100, 0, 0x80FF00, 0, 481, kPage8, 0);
                 }});
    c.push_back({"shaded triangles", pattern, draw_shaded});
    c.push_back({"dithered shaded triangles", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     draw_shaded(b);
                 }});
    c.push_back({"dithered shaded triangles, semi-transparent and masked", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     b.set_semi_transparency(1, 1);
                     b.set_mask_bits(1, 1);
                     draw_shaded(b);
                 }});
    c.push_back({"dithered mono lines", pattern, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     for (int y = 0; y < 4; ++y)
                         b.draw_line(10, 10 + y, 25, 10 + y, 0x131313);
                     b.draw_line(40, 10, 40, 30, 0x6B6B6B);
                 }});
    c.push_back({"textured triangles, 4-bit", textures,
                 [](const GpuRenderBackend& b) { draw_textured(b, kPage4, 480, false); }, 1});
    c.push_back({"textured triangles, 8-bit modulated", textures, [](const GpuRenderBackend& b) {
                     b.set_color_modulation(200, 90, 150, 0);
                     draw_textured(b, kPage8, 481, false);
                 }, 1});
    c.push_back({"textured triangles, 15-bit raw", textures, [](const GpuRenderBackend& b) {
                     b.set_color_modulation(30, 30, 30, 1);
                     draw_textured(b, kPage15, 0, false);
                 }, 1});
    c.push_back({"shaded textured triangles, 8-bit and raw 15-bit", textures, [](const GpuRenderBackend& b) {
                     draw_textured(b, kPage8, 480, true);
                     draw_textured(b, kPage15, 0, true, 1);
                 }, 1});
    c.push_back({"dithered shaded textured triangles, 4-bit and 15-bit", textures, [](const GpuRenderBackend& b) {
                     b.set_dither(1);
                     draw_textured(b, kPage4, 481, true);
                     draw_textured(b, kPage15, 0, true);
                 }, 1});
    c.push_back({"textured triangles wrapping in texture windows", textures, [](const GpuRenderBackend& b) {
                     b.set_texture_window(0x1F | 0x1E << 5 | 0x5 << 10 | 0x3 << 15);
                     draw_textured(b, kPage8, 480, true);
                     b.set_texture_window(0x18 | 0x07 << 5 | 0x10 << 10 | 0x02 << 15);
                     draw_textured(b, kPage4, 481, false);
                 }, 1});
    static const char* const kBlendTexNames[4] = {"blend mode 0, textured triangles", "blend mode 1, textured triangles",
                                                  "blend mode 2, textured triangles", "blend mode 3, textured triangles"};
    for (int mode = 0; mode < 4; ++mode)
        c.push_back({kBlendTexNames[mode], textures, [mode](const GpuRenderBackend& b) {
                         b.set_semi_transparency(1, mode);
                         draw_textured(b, kPage15, 0, true);
                         b.set_dither(1);
                         draw_textured(b, kPage8, 481, false);
                     }, 1});
    // The target keeps more bits than the console: blends over blends must
    // not carry them into the 5-bit channels.
    c.push_back({"blends over blends", textures, [](const GpuRenderBackend& b) {
                     const int modes[16] = {0, 0, 3, 0, 1, 3, 3, 0, 2, 0, 3, 0, 0, 3, 1, 0};
                     for (int i = 0; i < 16; ++i) {
                         b.set_semi_transparency(1, modes[i]);
                         b.draw_flat_rect(20 + i * 3, 20 + i * 2, 80, 60, rgb((i * 7) & 31, (i * 13) & 31, 31 - i));
                         b.draw_textured_rect(30 + i * 2, 25 + i * 3, 70, 50, i * 5, i * 7, 0, 480, kPage8);
                         b.draw_textured_rect(40 + i, 30 + i, 60, 40, i * 9, i * 3, 0, 0, kPage15);
                     }
                 }});
    c.push_back({"textured triangles, mask set and check", textures, [](const GpuRenderBackend& b) {
                     b.set_mask_bits(1, 1);
                     draw_textured(b, kPage4, 480, true);
                     b.set_mask_bits(0, 1);
                     b.set_semi_transparency(1, 2);
                     draw_textured(b, kPage15, 0, false);
                 }, 1});
    c.push_back({"upload then draw over it", pattern, [](const GpuRenderBackend& b) {
                     std::vector<uint16_t> px(32 * 16);
                     for (size_t i = 0; i < px.size(); ++i)
                         px[i] = (uint16_t)(i * 37 | ((i & 3) == 0 ? 0x8000 : 0));
                     b.vram_transfer_in(1010, 505, 32, 16, px.data());
                     b.set_mask_bits(0, 1);
                     b.draw_flat_rect(1000, 500, 24, 12, rgb(9, 9, 9));
                 }});
    c.push_back({"drawing area clips", pattern, [](const GpuRenderBackend& b) {
                     b.set_draw_area(50, 50, 80, 70);
                     b.draw_flat_rect(40, 40, 60, 60, rgb(1, 2, 3));
                 }});
    return c;
}

class GlDiff : public testing::TestWithParam<int> {};

TEST_P(GlDiff, EveryCaseMatchesTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    const int scale = GetParam();
    GlWindow w(scale);
    ASSERT_TRUE(w.ok) << w.out;
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    ASSERT_EQ(info.effective, scale);
    for (const DiffCase& c : cases()) {
        if (scale > c.max_scale)
            continue;
        Vram gl, sw;
        run_both(c.setup, c.run, &gl, &sw);
        int n = 0;
        const std::string first = first_difference(gl, sw, &n);
        EXPECT_EQ(n, 0) << c.name << " at " << scale << "x: " << n << " pixels differ, first " << first;
        // The raw texture after a fresh pack and the read-back CPU copy agree.
        GL_BACKEND.init(gl.data());
        uint32_t count = 99;
        int bbox[4];
        EXPECT_EQ(gl_renderer_vram_diff(&count, bbox, nullptr, nullptr), 1) << c.name;
        EXPECT_EQ(count, 0u) << c.name;
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlDiff, testing::Values(1, 2, 4));

// One batch holding every kind a tailored program may leave out: 4-, 8-
// and 15-bit texels, raw and modulated, walked triangles beside sprites,
// then Gouraud and flat triangles, rectangles and lines in one untextured
// batch, dithered and not.
void draw_mixed(const GpuRenderBackend& b)
{
    b.set_dither(1);
    b.set_semi_transparency(1, 1);
    b.draw_textured_rect(20, 300, 40, 30, 5, 9, 16, 481, kPage4);
    b.set_color_modulation(30, 30, 30, 1);
    b.draw_textured_rect(50, 310, 40, 30, 3, 11, 0, 0, kPage15);
    b.set_color_modulation(200, 90, 150, 0);
    b.draw_shaded_textured_triangle(60, 300, 0, 0, 0xFF8040, 120, 305, 50, 4, 0x4080FF, 70, 360, 6, 55, 0x20F020, 0,
                                    480, kPage8, 0);
    b.draw_textured_rect(100, 320, 50, 40, 30, 7, 0, 481, kPage8);
    b.set_semi_transparency(1, 3);
    b.draw_textured_triangle(130, 300, 0, 0, 180, 300, 40, 0, 130, 340, 0, 30, 0, 0, kPage15);
    b.set_semi_transparency(0, 0);
    b.draw_gouraud_triangle(200, 20, 0xFF0000, 260, 30, 0x00FF00, 210, 90, 0x0000FF);
    b.draw_flat_triangle(230, 40, 290, 50, 240, 100, rgb(9, 20, 30));
    b.draw_flat_rect(250, 60, 30, 20, rgb(31, 3, 17));
    b.draw_line(200, 100, 290, 140, 0x806040);
    b.set_semi_transparency(1, 0);
    b.draw_gouraud_triangle(220, 30, 0x102030, 300, 60, 0xF0E0D0, 230, 120, 0x808080);
    b.set_dither(0);
    b.draw_gouraud_triangle(320, 20, 0xFFFFFF, 380, 40, 0x000000, 330, 90, 0x7F7F7F);
}

// The tailored programs against the general one, batch by batch the
// same pictures, under the blending and dithering settings they fold in.
TEST(GlVariant, TailoredProgramsDrawAsTheGeneralOne)
{
    NEED_DISPLAY();
    struct Setting {
        int scale, accurate, dither;
    };
    const Setting settings[] = {{1, 1, 1}, {1, 0, 0}, {2, 1, 2}, {2, 0, 1}};
    std::vector<DiffCase> all = cases();
    all.push_back({"mixed batch", textures, draw_mixed});
    for (const Setting& st : settings) {
        GlWindow w(st.scale);
        ASSERT_TRUE(w.ok) << w.out;
        gl_renderer_set_accurate_blending(st.accurate);
        gl_renderer_set_dithering(st.dither);
        for (const DiffCase& c : all) {
            Vram tailored, general, sw;
            glv_set_enabled(1);
            run_both(c.setup, c.run, &tailored, &sw);
            glv_set_enabled(0);
            run_both(c.setup, c.run, &general, &sw);
            glv_set_enabled(1);
            int n = 0;
            const std::string first = first_difference(tailored, general, &n);
            EXPECT_EQ(n, 0) << c.name << " at " << st.scale << "x, accurate " << st.accurate << ", dither "
                            << st.dither << ": " << n << " pixels differ, first " << first;
        }
        EXPECT_GT(glv_count(), 0) << "no batch drew with a tailored program";
        gl_renderer_set_accurate_blending(1);
        gl_renderer_set_dithering(1);
    }
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

TEST(GlExact, TransparentTexelBlendAndWrappingFillPieces)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    Vram v(1024 * 512, 0x1234);
    v[256 * 1024 + 768] = 0x8000;  // black with STP: drawn
    v[256 * 1024 + 769] = 0x0000;  // transparent: not drawn
    v[256 * 1024 + 770] = 0x7FFF;
    v[256 * 1024 + 771] = 0xFFFF;
    for (int x = 0; x < 8; ++x)
        v[x] = 0;  // black backdrop at (0..7, 0)
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    GL_BACKEND.draw_textured_rect(100, 100, 2, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(GL_BACKEND.vram_read(100, 100), 0x8000);
    EXPECT_EQ(GL_BACKEND.vram_read(101, 100), 0x1234);
    // Mode 0 of white over black: (31 + 0) / 2 in every channel.
    GL_BACKEND.set_semi_transparency(1, 0);
    GL_BACKEND.draw_textured_rect(0, 0, 2, 1, 2, 0, 0, 0, kPage15);
    GL_BACKEND.draw_flat_rect(2, 0, 1, 1, 0x7FFF);
    EXPECT_EQ(GL_BACKEND.vram_read(0, 0), 0x7FFF);  // STP clear: opaque
    EXPECT_EQ(GL_BACKEND.vram_read(1, 0), 0x8000 | 15 | 15 << 5 | 15 << 10);
    EXPECT_EQ(GL_BACKEND.vram_read(2, 0), 15 | 15 << 5 | 15 << 10);
    GL_BACKEND.set_semi_transparency(0, 0);

    GL_BACKEND.fill_rect(1000, 500, 100, 20, 0x001F);
    const struct {
        int x, y;
        bool filled;
    } probes[] = {{1000, 500, true}, {1023, 511, true}, {0, 500, true},    {75, 511, true},  {1000, 0, true},
                  {1023, 7, true},   {0, 0, true},      {75, 7, true},     {76, 500, false}, {999, 500, false},
                  {1000, 8, false},  {1000, 499, false}, {76, 7, false},   {0, 8, false}};
    for (const auto& p : probes)
        EXPECT_EQ(GL_BACKEND.vram_read(p.x, p.y) == 0x001F, p.filled) << p.x << "," << p.y;
    GlCohEvent e{};
    ASSERT_TRUE(gl_renderer_coh_total() > 0);
    bool saw_fill = false;
    for (uint64_t s = 0; s < gl_renderer_coh_total(); ++s)
        if (gl_renderer_coh_get(s, &e) && e.kind == 2)
            saw_fill = e.x0 == 1000 && e.y0 == 500 && e.x1 == 1099 && e.y1 == 519;
    EXPECT_TRUE(saw_fill);
}

TEST(GlCoherence, PeekSeesBatchedDrawsAndReadBackKeepsNetplayVramCurrent)
{
    NEED_DISPLAY();
    GlWindow w(2);
    ASSERT_TRUE(w.ok) << w.out;
    Vram v(1024 * 512, 0);
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_netplay_active(1);
    GL_BACKEND.draw_flat_rect(10, 10, 4, 4, 0x1111);  // still in the flat batch
    uint16_t peek[4] = {0, 0, 0, 0};
    ASSERT_EQ(gl_renderer_fbo_peek(10, 10, 2, 2, peek), 1);
    for (uint16_t p : peek)
        EXPECT_EQ(p, 0x1111);
    // The deferred peek hands back the renderer's own copy, filled now.
    uint16_t later[1] = {0};
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(13, 13, 1, 1, later), 1);
    EXPECT_EQ(later[0], 0x1111);
    int pw = 0, ph = 0;
    ASSERT_NE(gl_renderer_deferred_peek_result(&pw, &ph), nullptr);
    EXPECT_EQ(pw * ph, 1);
    // Netplay reads back: the guest-visible copy holds the draw.
    EXPECT_EQ(v[10 * 1024 + 10], 0);
    gl_renderer_sync_cpu();
    EXPECT_EQ(v[10 * 1024 + 10], 0x1111);
    gl_renderer_set_netplay_active(0);
    // Bounds of the peek.
    uint16_t one = 0;
    EXPECT_EQ(gl_renderer_fbo_peek(1023, 511, 1, 1, &one), 1);
    EXPECT_EQ(gl_renderer_fbo_peek(1023, 0, 2, 1, peek), 0);
    // Corners far enough out that x + w would wrap: refused, not read.
    EXPECT_EQ(gl_renderer_fbo_peek(2147483600, 0, 128, 1, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 2147483600, 1, 128, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(2147483600, 0, 128, 1, later), 0);
}

TEST(GlCoherence, UploadQueueMergesAndFlushesAtSixteen)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    Vram v(1024 * 512, 0);
    GL_BACKEND.init(v.data());
    gl_renderer_restage_vram_after_savestate();
    int pending[5];
    std::vector<uint16_t> px(100 * 20, 0x0421);
    GL_BACKEND.vram_transfer_in(1000, 500, 100, 20, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 4);  // four wrapped pieces
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.vram_transfer_in(0, 0, 10, 10, px.data());
    GL_BACKEND.vram_transfer_in(10, 0, 10, 10, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 1);
    EXPECT_EQ(pending[3], 19);
    for (int i = 0; i < 15; ++i)
        GL_BACKEND.vram_transfer_in(40 * i + 100, 100, 2, 2, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 16);
    GL_BACKEND.vram_transfer_in(900, 300, 2, 2, px.data());
    gl_renderer_diag(nullptr, pending, nullptr);
    EXPECT_EQ(pending[0], 1);
    EXPECT_EQ(pending[1], 900);
    uint32_t count = 1;
    gl_renderer_vram_diff(&count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(GlContext, EsSwitchPicksTheProfileAndBothDrawWithDualSourceOutput)
{
    NEED_DISPLAY();
    const struct {
        const char* value;  // null: unset
        int es;
    } rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}};
    for (const auto& r : rows) {
        if (r.value)
            setenv("PSX_GL_ES", r.value, 1);
        else
            unsetenv("PSX_GL_ES");
        EXPECT_EQ(gl_renderer_es_requested(), r.es) << (r.value ? r.value : "unset");
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << (r.value ? r.value : "unset") << ": " << w.out;
        EXPECT_EQ(gl_renderer_context_is_es(), r.es) << w.out;
        EXPECT_NE(w.out.find(r.es ? "OpenGL ES 3.2" : "Core Profile"), std::string::npos) << w.out;
        // A class-4 sprite blends through the second output.
        Vram gl, sw;
        const Case c = [](const GpuRenderBackend& b) {
            b.set_semi_transparency(1, 3);
            b.draw_textured_rect(40, 40, 80, 60, 0, 0, 0, 0, kPage15);
        };
        run_both(textures, c, &gl, &sw);
        int n = 0;
        EXPECT_EQ(first_difference(gl, sw, &n), "") << n;
    }
    unsetenv("PSX_GL_ES");
}

void* (*g_real)(const char*) = host_sdl_gl_get_proc_address;
const char* g_missing;
const char* g_ext_only;

void* filtered_loader(const char* name)
{
    if (g_missing && std::strcmp(name, g_missing) == 0)
        return nullptr;
    if (g_ext_only && std::strcmp(name, g_ext_only) == 0)
        return nullptr;
    if (g_ext_only && std::strcmp(name, "glBindFragDataLocationIndexedEXT") == 0)
        return g_real("glBindFragDataLocationIndexed");
    return g_real(name);
}

TEST(GlContext, AMissingRequiredNameFallsBackToSoftware)
{
    NEED_DISPLAY();
    for (const char* name : {"glBlendColor", "glBindFramebuffer", "glReadPixels"}) {
        g_missing = name;
        g_ext_only = nullptr;
        gl_set_proc_loader(filtered_loader);
        HostSdlWindow* win = session_gl_open_window();
        ASSERT_NE(win, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(session_gl_start(win), 0) << name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("tarnwheel: GL pipeline init failed \u2014 falling back to software renderer\n"),
                  std::string::npos)
            << name << ": " << out;
        EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE) << name;
        gl_renderer_shutdown();
        host_sdl_destroy_window(win);
    }
    // Dual-source binding under its EXT name only is accepted; missing
    // under both names it is not.
    g_missing = nullptr;
    g_ext_only = "glBindFragDataLocationIndexed";
    {
        GlWindow w(1);
        EXPECT_TRUE(w.ok) << w.out;
    }
    g_missing = "glBindFragDataLocationIndexedEXT";
    {
        GlWindow w(1);
        EXPECT_FALSE(w.ok);
    }
    g_missing = g_ext_only = nullptr;
    gl_set_proc_loader(nullptr);
    HostSdlWindow* win = session_gl_open_window();
    testing::internal::CaptureStdout();
    EXPECT_EQ(session_gl_start(win), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gr_backend_table(), &GL_BACKEND);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gl_renderer_shutdown();
    host_sdl_destroy_window(win);
}

// With the OpenGL renderer drawing the game window, the present cadence
// hands it the effective swap interval, and the latency ring its mode: the
// vsync preference when the panel keeps up with the guest, else 0. The
// renderer answers the driver's interval, which is the one handed over
// where the driver takes it (Xvfb's GLX takes none and stays at 0).
TEST(GlContext, TheCadenceHandsTheSwapIntervalToTheRendererInTheWindow)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    const bool present0 = g_gl_window_present;
    const double hz0 = g_host_refresh_hz, period0 = g_frame_period_ms;
    const int vsync0 = g_video_vsync;
    g_gl_window_present = true;
    g_frame_period_ms = 1000.0 / 59.94;
    const struct {
        int vsync;
        double panel_hz;
        int want;
    } cases[] = {{1, 60.0, 1}, {0, 60.0, 0}, {1, 144.0, 1}, {1, 30.0, 0}, {2, 60.0, 0}, {1, 0.0, 0}, {1, 60.0, 1}};
    const bool takes = psx_sdl_gl_set_swap_interval(1) == 0 && psx_sdl_gl_set_swap_interval(0) == 0;
    for (const auto& c : cases) {
        g_video_vsync = c.vsync;
        g_host_refresh_hz = c.panel_hz;
        apply_present_cadence();
        EXPECT_EQ(s_swap_interval, c.want) << c.vsync << " at " << c.panel_hz << " Hz";
        EXPECT_EQ(gl_renderer_get_swap_interval(), psx_sdl_gl_get_swap_interval());
        EXPECT_EQ(gl_renderer_get_swap_interval(), takes ? c.want : 0);
        char json[256];
        latency_ring_summary_json(json, sizeof json, 1);
        EXPECT_NE(std::string(json).find("\"present_mode\":" + std::to_string(c.want) + ","), std::string::npos)
            << json;
    }
    // Adaptive: the driver's late swaps where it has them, else plain vsync.
    g_video_vsync = -1;
    g_host_refresh_hz = 60.0;
    apply_present_cadence();
    const int adaptive = s_swap_interval;
    EXPECT_TRUE(adaptive == -1 || adaptive == 1) << adaptive;
    EXPECT_EQ(gl_renderer_get_swap_interval(), takes ? adaptive : 0);
    g_gl_window_present = present0;
    g_host_refresh_hz = hz0, g_frame_period_ms = period0, g_video_vsync = vsync0;
    latency_ring_reset();
}

TEST(GlContext, LoadingTwiceLeavesOneRedirect)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    auto* driver = reinterpret_cast<void*>(p_glBindFramebuffer_raw);
    ASSERT_EQ(gl_fb_redirect_installed(), 1);
    ASSERT_EQ(load_modern_gl(), 1);
    ASSERT_EQ(load_modern_gl(), 1);
    EXPECT_EQ(gl_fb_redirect_installed(), 1);
    EXPECT_EQ(reinterpret_cast<void*>(p_glBindFramebuffer_raw), driver);
    EXPECT_NE(reinterpret_cast<void*>(p_glBindFramebuffer_raw), reinterpret_cast<void*>(&gl_bind_fb_redirect));
    // The same for the pixel read that waits for queued drawing.
    EXPECT_EQ(gl_read_redirect_installed(), 1);
    EXPECT_NE(reinterpret_cast<void*>(p_glReadPixels_raw), reinterpret_cast<void*>(&gl_read_pixels_finished));
    EXPECT_EQ(reinterpret_cast<void*>(p_glReadPixels_raw), host_sdl_gl_get_proc_address("glReadPixels"));
    // Binding through it still reaches the driver: framebuffer 0 is bound.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint bound = -1;
    p_glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST(GlScale, ClampsOfTheLimitsAndTheBudget)
{
    EXPECT_EQ(psx_gl_budget_bytes_from_env(nullptr), 2147483648ull);
    const struct {
        const char* text;
        uint64_t bytes;
    } budgets[] = {{"", 2147483648ull},    {"0", 0},
                   {"abc", 2147483648ull}, {"12x", 2147483648ull},
                   {"64", 64ull << 20},    {"16777216", 16777216ull << 20},
                   {"16777217", 2147483648ull}};
    for (const auto& b : budgets)
        EXPECT_EQ(psx_gl_budget_bytes_from_env(b.text), b.bytes) << b.text;
    const struct {
        int req, ceiling, max_dim;
        uint64_t budget;
        int scale, reason;
    } full[] = {
        {40, 32, 0, 0, 32, 4},         {0, 32, 0, 0, 1, 0},          {-3, 32, 0, 0, 1, 0},
        {12, 32, 8192, 0, 8, 1},       {23, 32, 0, 2147483648ull, 22, 2},
        {20, 32, 16384, 0, 16, 1},     {8, 32, 4096, 64ull << 20, 4, 3}, {4, 32, 4096, 64ull << 20, 4, 0},
    };
    for (const auto& f : full) {
        int reason = -1;
        EXPECT_EQ(psx_gl_clamp_full_vram_scale(f.req, f.ceiling, f.max_dim, f.budget, &reason), f.scale) << f.req;
        EXPECT_EQ(reason, f.reason) << f.req;
    }
    EXPECT_EQ(psx_gl_clamp_window_scale(12, 32, 8192, 2147483648ull, 320), 12);
    EXPECT_EQ(psx_gl_full_vram_bytes(4), 64ull << 20);
    EXPECT_EQ(psx_gl_full_vram_bytes(23), 2116ull << 20);
}

TEST(GlScale, EnvironmentLimitsClampTheStartedScale)
{
    NEED_DISPLAY();
    const struct {
        const char* max_dim;
        const char* budget;
        int req, effective, reason;
    } rows[] = {{"4096", nullptr, 8, 4, 1}, {nullptr, "64", 8, 4, 2}, {nullptr, "30", 3, 2, 2},
                {"2048", "0", 2, 2, 0},    {"junk", nullptr, 2, 2, 0}};
    // Without the high-resolution window, which would take over the
    // clamped scales (gl_hiw_test).
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    for (const auto& r : rows) {
        if (r.max_dim)
            setenv("PSX_GL_MAX_DIM", r.max_dim, 1);
        else
            unsetenv("PSX_GL_MAX_DIM");
        if (r.budget)
            setenv("PSX_GL_VRAM_BUDGET_MB", r.budget, 1);
        else
            unsetenv("PSX_GL_VRAM_BUDGET_MB");
        GlWindow w(r.req);
        ASSERT_TRUE(w.ok) << w.out;
        GlScaleInfo info{};
        gl_renderer_scale_info(&info);
        EXPECT_EQ(info.requested, r.req);
        EXPECT_EQ(info.effective, r.effective) << w.out;
        EXPECT_EQ(info.clamp_reason, r.reason);
        EXPECT_EQ(info.fbo_w, 1024 * r.effective);
        EXPECT_EQ(w.out.find("clamped to") != std::string::npos, r.effective != r.req) << w.out;
    }
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    unsetenv("PSX_GL_HIRES_WINDOW");
}

TEST(GlBatch, PolicyClassesAndTextureWindowBatching)
{
    const struct {
        int semi, check, bank, key, isolate;
    } rows[] = {{-1, 0, 0, 4, 0}, {0, 0, 0, 4, 0}, {3, 0, 0, 4, 0}, {2, 0, 0, 2, 1},
                {1, 1, 0, 1, 1},  {1, 1, 1, 1, 0}, {-1, 1, 0, -1, 0}};
    for (const auto& r : rows) {
        const GlBatchClass c = gl_batch_classify(r.semi, r.check, r.bank);
        EXPECT_EQ(c.key, r.key) << r.semi << "/" << r.check;
        EXPECT_EQ(c.isolate, r.isolate) << r.semi << "/" << r.check;
    }
    EXPECT_EQ(gl_renderer_batch_sites(0, nullptr, nullptr, 0), 0);
    NEED_DISPLAY();
    for (int batching : {0, 1}) {
        GlWindow w(1);
        ASSERT_TRUE(w.ok) << w.out;
        gl_renderer_set_texture_window_batching(batching);
        Vram v(1024 * 512, 0);
        textures(v.data());
        GL_BACKEND.init(v.data());
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        uint64_t before[9], after[9];
        gl_renderer_batch_diag(before);
        GL_BACKEND.set_texture_window(1);
        GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, kPage8);
        GL_BACKEND.set_texture_window(2);
        GL_BACKEND.draw_textured_triangle(20, 0, 0, 0, 28, 0, 8, 0, 20, 8, 0, 8, 0, 480, kPage8);
        gl_renderer_sync_cpu();
        gl_renderer_batch_diag(after);
        EXPECT_EQ(after[0] - before[0], batching ? 1u : 2u);
        EXPECT_EQ(after[1 + 5] - before[1 + 5], batching ? 0u : 1u);
    }
    gl_renderer_set_texture_window_batching(0);
}

}  // namespace
