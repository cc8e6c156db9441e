// Vulkan drawing on lavapipe under Xvfb with the validation layer on, read
// back through the operation table and compared with the software
// rasteriser running the same calls: fills, transfers, copies, rectangles,
// triangles, sprites in every semi-transparency mode and the mask bits; the
// upload / pack / read-back round trip at scales 1, 2 and 4; textured
// drawing, which must not depend on the path taken (multi-pass or one-pass,
// semi-transparent batching on or off, texture mix); the same calls through
// the OpenGL renderer at scale 2; the specialised textured pipelines against
// the general ones; when the batches flush; wide surfaces and
// the 24-bit display path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display_readout.h"
#include "gpu/gpu_render_backend.h"
#include "startup/session_gl.h"
#include "vk/vk_internal.h"
#include "vk/vk_renderer.h"
#include "vk_fixture.h"
#include "../support/draw_cases.h"

namespace {
using namespace vkr;
using vk_test::VkWindow;
using Scene = std::function<void(const GpuRenderBackend*)>;

#define NEED_DISPLAY()                                      \
    do {                                                    \
        std::string why;                                    \
        if (!vk_test::display_ready(&why))                  \
            GTEST_SKIP() << "no Xvfb/Vulkan here: " << why; \
    } while (0)

constexpr int kPixels = 1024 * 512;

uint32_t next(uint32_t* seed)
{
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}

void noise(std::vector<uint16_t>* v, uint32_t seed)
{
    v->resize(kPixels);
    for (auto& p : *v)
        p = (uint16_t)next(&seed);
}

void reset_state(const GpuRenderBackend* b)
{
    b->set_draw_area(0, 0, 1023, 511);
    b->set_draw_offset(0, 0);
    b->set_mask_bits(0, 0);
    b->set_semi_transparency(0, 0);
    b->set_texture_window(0);
    b->set_color_modulation(128, 128, 128, 0);
    b->set_texture_filter(0);
}

// The first difference between two VRAM images, "" when equal.
std::string difference(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got)
{
    int n = 0;
    std::string first;
    for (int i = 0; i < kPixels; ++i)
        if (want[i] != got[i]) {
            if (!n) {
                char t[128];
                std::snprintf(t, sizeof t, "(%d,%d): want %04x got %04x", i % 1024, i / 1024, want[i], got[i]);
                first = t;
            }
            ++n;
        }
    return n ? first + " (" + std::to_string(n) + " pixels differ)" : "";
}

std::vector<uint16_t> run_software(const std::vector<uint16_t>& start, const Scene& scene)
{
    static std::vector<uint16_t> vram;
    vram = start;
    SW_BACKEND.init(vram.data());
    reset_state(&SW_BACKEND);
    scene(&SW_BACKEND);
    return vram;
}

// The scene through VK_BACKEND on a fresh context at `scale`, read back
// through the table's own transfer out.
std::vector<uint16_t> run_vulkan(const std::vector<uint16_t>& start, const Scene& scene, int scale = 1,
                                 std::string* err = nullptr)
{
    static std::vector<uint16_t> vram;
    vram = start;
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    b->set_scale(scale);
    reset_state(b);
    std::vector<uint16_t> out(kPixels, 0);
    {
        VkWindow w;
        if (!w.ok) {
            if (err)
                *err = w.out;
            return {};
        }
        scene(b);
        b->vram_transfer_out(0, 0, 1024, 512, out.data());
        w.shutdown();
    }
    b->set_scale(1);
    vk_renderer_set_cpu_vram(nullptr);
    return out;
}

struct Case {
    const char* name;
    Scene scene;
};

void expect_same_as_software(const Case& c, const std::vector<uint16_t>& start)
{
    const std::vector<uint16_t> want = run_software(start, c.scene);
    std::string err;
    const std::vector<uint16_t> got = run_vulkan(start, c.scene, 1, &err);
    ASSERT_EQ(got.size(), (size_t)kPixels) << c.name << ": " << err;
    EXPECT_EQ(difference(want, got), "") << c.name;
    EXPECT_EQ(vk_test::validation_messages(), 0) << c.name << ": " << vk_test::validation_text();
    vk_test::clear_validation();
}

TEST(VkDraw, BlockOperationsMatchTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start;
    noise(&start, 7);
    static uint16_t data[1024 * 512];
    uint32_t seed = 3;
    for (auto& p : data)
        p = (uint16_t)next(&seed);
    const Case cases[] = {
        {"fills, wrapping at both edges and from a negative corner",
         [](const GpuRenderBackend* b) {
             b->fill_rect(16, 32, 64, 48, 0x1234);
             b->fill_rect(1000, 500, 100, 40, 0x7C1F);
             b->fill_rect(-10, 5, 20, 8, 0x03E0);
             b->set_mask_bits(1, 1);  // fills ignore the mask bits
             b->fill_rect(16, 40, 8, 8, 0x801F);
         }},
        {"transfers in, wrapping, and single pixels",
         [](const GpuRenderBackend* b) {
             b->vram_transfer_in(100, 100, 37, 21, data);
             b->vram_transfer_in(1000, 500, 100, 40, data + 4000);
             b->vram_write(5, 6, 0x8001);
             b->vram_write(1023, 511, 0x7FFF);
         }},
        {"copies: disjoint, overlapping in every direction, wrapping at both edges",
         [](const GpuRenderBackend* b) {
             b->copy_rect(0, 0, 300, 200, 64, 32);
             b->copy_rect(400, 100, 410, 108, 50, 40);  // down and right
             b->copy_rect(410, 200, 400, 195, 50, 40);  // up and left
             b->copy_rect(600, 300, 600, 301, 30, 30);  // one row down
             b->copy_rect(980, 490, 10, 10, 80, 40);    // source wraps
             b->copy_rect(10, 10, 1000, 500, 60, 30);   // destination wraps
             b->copy_rect(1010, 505, 1000, 500, 40, 20);
         }},
        {"copies with mask set and mask check",
         [](const GpuRenderBackend* b) {
             b->set_mask_bits(1, 0);
             b->copy_rect(0, 0, 200, 200, 32, 32);
             b->set_mask_bits(0, 1);
             b->copy_rect(100, 0, 210, 210, 32, 32);
             b->set_mask_bits(1, 1);
             b->copy_rect(300, 300, 305, 303, 40, 40);
         }},
        {"flat rectangles inside a drawing area",
         [](const GpuRenderBackend* b) {
             b->draw_flat_rect(10, 10, 100, 50, 0x1F);
             b->set_draw_area(64, 64, 319, 239);
             b->draw_flat_rect(50, 50, 100, 100, 0x3E0);
             b->draw_flat_rect(300, 200, 64, 64, 0x7C00);
             b->draw_flat_rect(100, 100, 1, 1, 0x7FFF);
             b->draw_flat_rect(120, 100, 0, 10, 0x7FFF);
         }},
        {"flat and single-coloured gouraud triangles",
         [](const GpuRenderBackend* b) {
             uint32_t seed = 11;
             for (int i = 0; i < 40; ++i) {
                 int v[6];
                 for (int k = 0; k < 6; ++k)
                     v[k] = (int)(next(&seed) % (k % 2 ? 400 : 900)) + 20;
                 b->draw_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], (uint16_t)(next(&seed) & 0x7FFF));
             }
             b->draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x1F);  // axis-aligned edges
             b->draw_flat_triangle(60, 10, 60, 60, 10, 60, 0x3E0);  // its mirror, sharing the diagonal
             b->draw_gouraud_triangle(500, 20, 0x808080, 700, 40, 0x808080, 550, 200, 0x808080);
             b->set_draw_area(100, 100, 200, 200);
             b->draw_flat_triangle(50, 50, 250, 120, 120, 260, 0x7C00);
         }},
        {"mask-set then mask-check drawing",
         [](const GpuRenderBackend* b) {
             b->fill_rect(0, 0, 256, 256, 0x0000);
             b->set_mask_bits(1, 0);
             b->draw_flat_rect(20, 20, 60, 60, 0x001F);
             b->draw_flat_triangle(100, 10, 200, 30, 120, 120, 0x03E0);
             b->set_mask_bits(0, 1);
             b->draw_flat_rect(0, 0, 256, 128, 0x7C00);
             b->draw_flat_triangle(0, 100, 250, 90, 100, 250, 0x7FE0);
             b->set_mask_bits(1, 1);
             b->draw_flat_rect(40, 150, 50, 50, 0x001F);
             b->set_mask_bits(0, 0);
             b->draw_flat_rect(60, 160, 10, 10, 0x7FFF);  // no check: overwrites and clears
         }},
    };
    for (const auto& c : cases)
        expect_same_as_software(c, start);
}

TEST(VkDraw, RandomUploadPackAndReadBackAreLosslessAtEveryScale)
{
    NEED_DISPLAY();
    for (int scale : {1, 2, 4}) {
        std::vector<uint16_t> start;
        noise(&start, 1000u + (uint32_t)scale);
        std::vector<uint16_t> want = start;
        static std::vector<uint16_t> vram;
        vram = start;
        const GpuRenderBackend* b = vk_backend_get();
        b->init(vram.data());
        b->set_scale(scale);
        reset_state(b);
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out;
        ASSERT_EQ(s_scale, scale);
        uint32_t seed = 77u * (uint32_t)scale;
        std::vector<uint16_t> block;
        for (int i = 0; i < 200; ++i) {
            const int x = (int)(next(&seed) % 1024), y = (int)(next(&seed) % 512);
            const int bw = 1 + (int)(next(&seed) % 96), bh = 1 + (int)(next(&seed) % 64);
            block.resize((size_t)bw * bh);
            for (auto& p : block)
                p = (uint16_t)next(&seed);
            b->vram_transfer_in(x, y, bw, bh, block.data());
            for (int r = 0; r < bh; ++r)
                for (int c = 0; c < bw; ++c)
                    want[(size_t)((y + r) & 511) * 1024 + ((x + c) & 1023)] = block[(size_t)r * bw + c];
        }
        flush_cpu_upload();
        // The CPU copy is wiped: what comes back was packed from the GPU image.
        std::fill(vram.begin(), vram.end(), 0);
        s_gpu_dirty = 1;
        std::vector<uint16_t> got(kPixels);
        b->vram_transfer_out(0, 0, 1024, 512, got.data());
        EXPECT_EQ(difference(want, got), "") << "scale " << scale;
        w.shutdown();
        b->set_scale(1);
        vk_renderer_set_cpu_vram(nullptr);
        EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
    }
}

TEST(VkDraw, FailedStagingLoanKeepsItsUploadsAndRetries)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start(kPixels, 0);
    static std::vector<uint16_t> vram;
    vram = start;
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    reset_state(b);
    VkWindow w;
    ASSERT_EQ(w.ok, 1) << w.out;
    vk_gpu_sync_internal();
    // Every cached staging buffer on loan, and no new buffer can be made.
    VkBuffer held[16];
    VkDeviceMemory held_mem[16];
    void* map;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(make_staging(16, &held[i], &held_mem[i], &map));
    vk_test::faults().fail_buffers = 1;
    b->fill_rect(32, 32, 16, 16, 0x7FFF);
    flush_cpu_upload();
    EXPECT_EQ(up_count(), 1);  // still queued
    vk_test::faults().fail_buffers = 0;
    for (int i = 0; i < 16; ++i)
        staging_release(held[i], held_mem[i]);
    flush_cpu_upload();
    EXPECT_EQ(up_count(), 0);
    std::vector<uint16_t> want = vram;
    std::fill(vram.begin(), vram.end(), 0);
    s_gpu_dirty = 1;
    std::vector<uint16_t> got(kPixels);
    b->vram_transfer_out(0, 0, 1024, 512, got.data());
    EXPECT_EQ(got[40 * 1024 + 40], 0x7FFF);
    EXPECT_EQ(difference(want, got), "");
    w.shutdown();
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// Texture pages and CLUTs in VRAM: a 15-bit page at (512, 256), a 4-bit
// page at (640, 0) with its CLUT at (0, 480), an 8-bit page at (768, 0)
// with its CLUT at (0, 481). Some CLUT entries are transparent (0), some
// carry the semi-transparency bit.
void upload_textures(const GpuRenderBackend* b)
{
    static uint16_t page[256 * 256], clut[256];
    uint32_t seed = 21;
    for (auto& p : page)
        p = (uint16_t)next(&seed);
    for (int i = 0; i < 256 * 256; i += 7)
        page[i] = 0;
    b->vram_transfer_in(512, 256, 256, 256, page);
    b->vram_transfer_in(640, 0, 64, 256, page);
    b->vram_transfer_in(768, 0, 128, 256, page + 1000);
    for (int i = 0; i < 256; ++i)
        clut[i] = i % 5 == 0 ? 0 : (uint16_t)((next(&seed) & 0x7FFF) | (i % 3 == 0 ? 0x8000 : 0));
    b->vram_transfer_in(0, 480, 16, 1, clut);
    b->vram_transfer_in(0, 481, 256, 1, clut);
}

const uint16_t kPage15 = 8 | 16 | (2 << 7), kPage4 = 10, kPage8 = 12 | (1 << 7);
const uint16_t kPages[3] = {kPage4, kPage8, kPage15};
const uint16_t kClutY[3] = {480, 481, 0};

// Sprites and triangles of every depth and semi-transparency mode, with
// modulation, raw texels, texture windows, untextured primitives between
// them, overlapping and side by side, and the mask bits.
void textured_scene(const GpuRenderBackend* b)
{
    upload_textures(b);
    b->fill_rect(0, 0, 512, 256, 0x4210);
    uint32_t seed = 5;
    for (int round = 0; round < 3; ++round) {
        for (int mode = -1; mode < 4; ++mode) {
            b->set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
            for (int d = 0; d < 3; ++d) {
                const int x = 8 + (int)(next(&seed) % 440), y = 8 + (int)(next(&seed) % 200);
                b->set_color_modulation(64 + (int)(next(&seed) % 128), 128, 200, (round + d) & 1);
                b->draw_textured_rect(x, y, 40, 30, (int)(next(&seed) % 200), (int)(next(&seed) % 200), 0,
                                      kClutY[d], kPages[d]);
                const int tx = 8 + (int)(next(&seed) % 440), ty = 8 + (int)(next(&seed) % 200);
                b->draw_shaded_textured_triangle(tx, ty, 0, 0, 0x808080, tx + 50, ty + 5, 60, 10, 0x4080C0,
                                                 tx + 10, ty + 45, 5, 50, 0xFFFFFF, 0, kClutY[d], kPages[d],
                                                 round == 1);
            }
            b->draw_flat_triangle(20 + 30 * (mode + 1), 220, 60 + 30 * (mode + 1), 230, 30 + 30 * (mode + 1), 250,
                                  (uint16_t)(0x1F << (5 * (round % 3))));
            b->draw_textured_rect_scaled(300, 200 + 8 * (mode + 1), 24, 8, 40, 40, 10, 30, 0, 481, kPage8);
        }
        // A texture window over a sprite and a triangle.
        b->set_semi_transparency(round > 0, round);
        b->set_texture_window(0x3 | (0x3 << 5) | (0x1 << 10) | (0x2 << 15));
        b->draw_textured_rect(100 + 40 * round, 180, 64, 32, 0, 0, 0, 480, kPage4);
        b->draw_textured_triangle(200, 10, 0, 0, 260, 20, 64, 0, 210, 70, 0, 64, 0, 0, kPage15);
        b->set_texture_window(0);
        // Mask bits: set on one sprite, then checked under another.
        b->set_mask_bits(1, 0);
        b->draw_textured_rect(400, 100 + round * 20, 32, 16, 16, 16, 0, 0, kPage15);
        b->set_mask_bits(0, 1);
        b->draw_textured_rect(390, 96 + round * 20, 48, 24, 32, 32, 0, 481, kPage8);
        b->set_mask_bits(0, 0);
    }
}

TEST(VkDraw, TexturedDrawingIsTheSameOnEveryBatchingPath)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start;
    noise(&start, 31);
    char msg[128];
    std::string err;
    const std::vector<uint16_t> plain = run_vulkan(start, textured_scene, 1, &err);
    ASSERT_EQ(plain.size(), (size_t)kPixels) << err;
    int drawn = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x)
            drawn += plain[y * 1024 + x] != 0x4210;
    EXPECT_GT(drawn, 20000);
    gpu_vk_semi_batch_live_set(0, msg, sizeof msg);
    EXPECT_STREQ(msg, "semi batching OFF (was ON)");
    EXPECT_EQ(difference(plain, run_vulkan(start, textured_scene)), "") << "semi-transparent batching off";
    gpu_vk_semi_batch_live_set(1, msg, sizeof msg);
    gpu_vk_texmix_live_set(1, msg, sizeof msg);
    EXPECT_EQ(difference(plain, run_vulkan(start, textured_scene)), "") << "texture mix on";
    gpu_vk_texmix_live_set(0, msg, sizeof msg);
    gpu_vk_onepass_live_set(1, msg, sizeof msg);
    EXPECT_STREQ(msg, "one-pass blend ON requested (applied at the next prim)");
    EXPECT_EQ(difference(plain, run_vulkan(start, textured_scene)), "") << "one-pass blending";
    EXPECT_EQ(onepass_enabled(), s_cap_dual_src && s_cap_stencil_export ? 1 : 0);
    gpu_vk_onepass_live_set(0, msg, sizeof msg);
    (void)onepass_enabled();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// Sprites drawn at their native size sample each texel once, as the
// console does: every depth, raw and modulated, opaque and in the four
// semi-transparency modes, over flat rectangles of the same modes.
void sprite_scene(const GpuRenderBackend* b)
{
    upload_textures(b);
    for (int mode = -1; mode < 4; ++mode) {
        b->set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
        const int y = 10 + 70 * (mode + 1);
        for (int d = 0; d < 3; ++d) {
            b->set_color_modulation(128, 128, 128, 1);
            b->draw_textured_rect(10 + 140 * d, y, 64, 48, 3, 5, 0, kClutY[d], kPages[d]);
            b->set_color_modulation(200, 96, 150, 0);
            b->draw_textured_rect(40 + 140 * d, y + 20, 64, 48, 30, 50, 0, kClutY[d], kPages[d]);
        }
        b->draw_flat_rect(420, y, 40, 40, 0x5294);
    }
    // The mask bits under textured drawing: set, then checked, then both.
    b->set_semi_transparency(1, 1);
    b->set_color_modulation(128, 128, 128, 1);
    b->set_mask_bits(1, 0);
    b->draw_textured_rect(500, 10, 48, 48, 0, 0, 0, 481, kPage8);
    b->set_mask_bits(0, 1);
    b->draw_textured_rect(520, 30, 48, 48, 8, 8, 0, 0, kPage15);
    b->set_mask_bits(1, 1);
    b->draw_textured_rect(510, 50, 48, 48, 16, 16, 0, 480, kPage4);
    b->set_mask_bits(0, 0);
    b->set_semi_transparency(0, 0);
    b->draw_textured_rect(560, 60, 16, 16, 16, 16, 0, 480, kPage4);
}

TEST(VkDraw, SpritesAtNativeSizeMatchTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start;
    noise(&start, 41);
    expect_same_as_software({"sprites and rectangles in every mode", sprite_scene}, start);
}

// Sprites stretched, shrunk, turned and flipped by the texture page's
// bits: each pixel takes the texel the console's stepping gives, whatever
// the ratio, in every depth.
TEST(VkDraw, ScaledAndFlippedSpritesMatchTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    struct Sprite {
        int w, h, u0, v0, u1, v1;
        uint16_t flip;
    };
    static const Sprite kSprites[] = {
        {90, 50, 0, 0, 30, 20, 0},            // three pixels a texel
        {37, 23, 5, 9, 250, 200, 0},          // an uneven shrink
        {64, 48, 200, 100, 10, 3, 0},         // turned on both axes
        {50, 40, 10, 20, 60, 50, 0x1000},     // flipped across
        {50, 40, 10, 20, 60, 50, 0x2000},     // flipped down
        {70, 33, 40, 60, 5, 10, 0x3000},      // turned and flipped
        {150, 17, 0, 0, 255, 17, 0},          // nearly two texels a pixel
        {45, 45, 0, 0, 45, 45, 0x1000},       // one to one, flipped
    };
    std::vector<uint16_t> start;
    noise(&start, 67);
    expect_same_as_software({"scaled and flipped sprites", [](const GpuRenderBackend* b) {
                                 upload_textures(b);
                                 int y = 4;
                                 for (const Sprite& s : kSprites) {
                                     for (int d = 0; d < 3; ++d) {
                                         b->set_color_modulation(d == 1 ? 200 : 128, 128, d == 1 ? 90 : 128, d == 2);
                                         b->draw_textured_rect_scaled(10 + d * 160, y, s.w, s.h, s.u0, s.v0, s.u1,
                                                                      s.v1, 0, kClutY[d], kPages[d] | s.flip);
                                     }
                                     y += s.h + 4;
                                 }
                             }},
                            start);
}

// Untextured and textured primitives taking turns over the same pixels
// in one mode, so every batch must be drawn before the next and the same
// untextured state comes back after each textured batch; with and without
// the mask bit set.
void alternating_scene(const GpuRenderBackend* b)
{
    upload_textures(b);
    uint32_t seed = 77;
    for (int mode = -1; mode < 4; ++mode)
        for (int mask = 0; mask < 2; ++mask) {
            b->set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
            b->set_mask_bits(mask, 0);
            const int y = 8 + 48 * (mode + 1) + 24 * mask;
            for (int k = 0; k < 6; ++k) {
                const int x = 10 + 60 * k;
                b->draw_flat_rect(x, y, 40, 20, (uint16_t)(next(&seed) & 0x7FFF));
                b->set_color_modulation(128, 128, 128, k & 1);
                b->draw_textured_rect(x + 10, y + 4, 40, 20, 8 * k, 4 * k, 0, kClutY[k % 3], kPages[k % 3]);
                b->draw_flat_triangle(x + 20, y, x + 60, y + 10, x + 25, y + 22, (uint16_t)(next(&seed) & 0x7FFF));
            }
        }
    b->set_mask_bits(0, 0);
    b->set_semi_transparency(0, 0);
}

// Whether a case turns dithering on: the Vulkan renderer keeps no dither
// setting, so those cases are the software rasteriser's and OpenGL's.
bool s_dithered;
void note_dither(int on) { s_dithered = s_dithered || on != 0; }

bool case_dithers(const draw_cases::DiffCase& c)
{
    GpuRenderBackend probe = SW_BACKEND;
    probe.set_dither = note_dither;
    static std::vector<uint16_t> vram(kPixels);
    c.setup(vram.data());
    s_dithered = false;
    SW_BACKEND.init(vram.data());
    reset_state(&probe);
    c.run(probe);
    return s_dithered;
}

// Cases this renderer does not yet draw as the software rasteriser does:
// its triangles and lines are the GPU's own rasterisation and
// interpolation, not the console's walk.
const std::vector<const char*> kNotYetExact = {
    "shaded triangles",
    "textured triangles, 4-bit",
    "textured triangles, 8-bit modulated",
    "textured triangles, 15-bit raw",
    "shaded textured triangles, 8-bit and raw 15-bit",
    "textured triangles wrapping in texture windows",
    "blends over blends",
    "textured triangles, mask set and check",
    "mono lines of every slope, both ways",
    "shaded lines of every slope, both ways",
};

TEST(VkDraw, EveryKnownDifferenceNamesACase)
{
    EXPECT_EQ(draw_cases::unknown_names(kNotYetExact), std::vector<std::string>{});
}

// The drawing cases OpenGL is held to: every primitive kind, texture depth,
// window, blend and mask, at 1x.
TEST(VkDraw, TheDrawingCasesMatchTheSoftwareRasteriser)
{
    NEED_DISPLAY();
    int ran = 0;
    for (const draw_cases::DiffCase& c : draw_cases::cases()) {
        if (case_dithers(c) || draw_cases::listed(kNotYetExact, c.name))
            continue;
        std::vector<uint16_t> start(kPixels);
        c.setup(start.data());
        SW_BACKEND.set_dither(0);
        const draw_cases::Run run = c.run;
        expect_same_as_software({c.name, [run](const GpuRenderBackend* b) { run(*b); }}, start);
        ++ran;
    }
    EXPECT_GE(ran, 15);
}

TEST(VkDraw, AlternatingUntexturedAndTexturedBatchesAreTheSameOnEveryBatchingPath)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start;
    noise(&start, 53);
    std::string err;
    const std::vector<uint16_t> plain = run_vulkan(start, alternating_scene, 1, &err);
    ASSERT_EQ(plain.size(), (size_t)kPixels) << err;
    int drawn = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        drawn += plain[i] != start[i];
    EXPECT_GT(drawn, 15000);
    char msg[128];
    gpu_vk_onepass_live_set(1, msg, sizeof msg);
    EXPECT_EQ(difference(plain, run_vulkan(start, alternating_scene)), "") << "one-pass blending";
    EXPECT_EQ(onepass_is_on(), s_cap_dual_src && s_cap_stencil_export ? 1 : 0);
    gpu_vk_onepass_live_set(0, msg, sizeof msg);
    (void)onepass_enabled();
    gpu_vk_texmix_live_set(1, msg, sizeof msg);
    EXPECT_EQ(difference(plain, run_vulkan(start, alternating_scene)), "") << "texture mix on";
    gpu_vk_texmix_live_set(0, msg, sizeof msg);
    gpu_vk_semi_batch_live_set(0, msg, sizeof msg);
    EXPECT_EQ(difference(plain, run_vulkan(start, alternating_scene)), "") << "semi batching off";
    gpu_vk_semi_batch_live_set(1, msg, sizeof msg);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// Textured batches drawn through pipelines specialised for their state
// (depths present, raw or modulated, filter, window, mask, pass) and the
// one-pass stencil write give what the general pipelines give, which read
// that state at run time: every depth alone and mixed, filtered at scales
// 1 and 2, untextured primitives inside and alone in textured batches,
// the mask bits.
TEST(VkDraw, SpecialisedTexturedPipelinesMatchTheGeneralOnes)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start;
    noise(&start, 61);
    char msg[128];
    auto one_depth = [](int d) {
        return [d](const GpuRenderBackend* b) {
            upload_textures(b);
            for (int mode = -1; mode < 4; ++mode) {
                b->set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
                b->set_color_modulation(96, 160, 128, mode & 1);
                b->draw_textured_rect(20 + 70 * (mode + 1), 20, 60, 40, 4 * mode + 8, 3, 0, kClutY[d], kPages[d]);
                b->draw_shaded_textured_triangle(20 + 70 * (mode + 1), 70, 0, 0, 0x808080, 80 + 70 * (mode + 1), 80,
                                                 60, 10, 0x4080C0, 30 + 70 * (mode + 1), 130, 5, 50, 0xFFFFFF, 0,
                                                 kClutY[d], kPages[d], mode == 2);
            }
        };
    };
    auto filtered = [](const GpuRenderBackend* b) {
        b->set_texture_filter(1);
        textured_scene(b);
    };
    auto mixed_batches = [](const GpuRenderBackend* b) {
        char m[128];
        gpu_vk_texmix_live_set(1, m, sizeof m);
        alternating_scene(b);
        textured_scene(b);
    };
    auto untextured_only = [](const GpuRenderBackend* b) {
        char m[128];
        gpu_vk_texmix_live_set(1, m, sizeof m);
        uint32_t seed = 91;
        for (int mode = -1; mode < 4; ++mode) {
            // A fill between the modes ends the batch, so each mode starts its own.
            b->fill_rect(1008, 496, 16, 16, 0x1234);
            b->set_semi_transparency(mode >= 0, mode < 0 ? 0 : mode);
            for (int k = 0; k < 4; ++k) {
                const int x = 10 + 90 * (mode + 1) + 7 * k, y = 10 + 9 * k;
                b->draw_flat_rect(x, y, 50, 30, (uint16_t)(next(&seed) & 0x7FFF));
                b->draw_flat_triangle(x, y + 40, x + 60, y + 50, x + 10, y + 90, (uint16_t)(next(&seed) & 0x7FFF));
            }
        }
    };
    auto opaque_in_semi = [](const GpuRenderBackend* b) {
        char m[128];
        gpu_vk_texmix_live_set(1, m, sizeof m);
        upload_textures(b);
        uint32_t seed = 17;
        for (int mode = 0; mode < 4; ++mode) {
            b->fill_rect(1008, 496, 16, 16, 0x1234);
            const int y = 10 + 100 * mode;
            for (int k = 0; k < 3; ++k) {
                const int x = 10 + 150 * k;
                b->set_semi_transparency(1, mode);
                b->draw_textured_rect(x, y, 60, 40, 8 * k, 16, 0, kClutY[k], kPages[k]);
                b->set_semi_transparency(0, 0);
                b->draw_flat_rect(x + 70, y, 50, 40, (uint16_t)(next(&seed) & 0x7FFF));
                b->draw_flat_triangle(x, y + 50, x + 60, y + 55, x + 20, y + 90, (uint16_t)(next(&seed) & 0x7FFF));
            }
        }
    };
    const struct {
        const char* name;
        Scene scene;
        int scale;
    } cases[] = {
        {"untextured alone in textured batches", untextured_only, 1},
        {"opaque untextured inside semi-transparent batches", opaque_in_semi, 1},
        {"every depth, mode, window and mask", textured_scene, 1},
        {"4-bit alone", one_depth(0), 1},
        {"8-bit alone", one_depth(1), 1},
        {"15-bit alone", one_depth(2), 1},
        {"filtered", filtered, 1},
        {"filtered at scale 2", filtered, 2},
        {"untextured inside textured batches", mixed_batches, 1},
        {"sprites in every mode", sprite_scene, 1},
    };
    for (const auto& c : cases) {
        s_tex_variant_on = 0;
        std::string err;
        const std::vector<uint16_t> want = run_vulkan(start, c.scene, c.scale, &err);
        gpu_vk_texmix_live_set(0, msg, sizeof msg);
        s_tex_variant_on = 1;
        ASSERT_EQ(want.size(), (size_t)kPixels) << c.name << ": " << err;
        int drawn = 0;
        for (int i = 0; i < kPixels; ++i)
            drawn += want[i] != start[i];
        EXPECT_GT(drawn, 5000) << c.name;
        EXPECT_EQ(difference(want, run_vulkan(start, c.scene, c.scale)), "") << c.name;
        gpu_vk_texmix_live_set(0, msg, sizeof msg);
    }
    (void)texmix_enabled();
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// Native-wide drawing: batches are drawn again into the wide surface of
// the current framebuffer, shifted by its margin.
TEST(VkDraw, WideSurfacesMirrorBatchesIntoTheirMargins)
{
    NEED_DISPLAY();
    static std::vector<uint16_t> vram;
    vram.assign(kPixels, 0);
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    reset_state(b);
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out;
        EXPECT_EQ(b->render_wide_display(nullptr, 0, 0, 0, 240), 0);  // nothing configured
        b->wide_configure(640, 64);
        const uint32_t flushes = s_perf_cur.geo_flushes;
        b->draw_flat_rect(0, 300, 4, 4, 0x1F);
        b->wide_configure(640, 64);  // the same again flushes nothing
        EXPECT_EQ(s_perf_cur.geo_flushes, flushes);
        b->wide_set_target(0);
        ASSERT_GE(s_wide_cur, 0);
        b->wide_clear(0, 0, 512, 0x0000);
        b->draw_flat_rect(10, 20, 4, 4, 0x7C00);                 // native x 10 lands at wide x 74
        b->draw_flat_triangle(-40, 40, -10, 40, -40, 70, 0x03E0);  // left of the frame: only in the margin
        std::vector<uint32_t> out(640 * 240);
        ASSERT_EQ(b->render_wide_display(out.data(), 640 * 4, 0, 0, 240), 640 * 240);
        EXPECT_EQ(out[20 * 640 + 74], 0xFF0000F8u);
        EXPECT_EQ(out[20 * 640 + 73], 0xFF000000u);
        EXPECT_EQ(out[45 * 640 + 30], 0xFF00F800u);
        EXPECT_EQ(b->vram_read(10, 20), 0x7C00);
        // A rectangle over the native frame (512 = 640 - 2 x 64) is a band
        // over the whole surface, margins included.
        b->draw_flat_rect(0, 100, 512, 10, 0x001F);
        ASSERT_EQ(b->render_wide_display(out.data(), 640 * 4, 0, 0, 240), 640 * 240);
        EXPECT_EQ(out[105 * 640 + 0], 0xFFF80000u);
        EXPECT_EQ(out[105 * 640 + 639], 0xFFF80000u);
        EXPECT_EQ(b->vram_read(511, 105), 0x001F);
        EXPECT_EQ(b->vram_read(512, 105), 0x0000);
        // Margins: both sides, then an offset of half the width clears nothing.
        b->wide_clear_margins(0, 0, 240, 0x7FFF, 3);
        ASSERT_EQ(b->render_wide_display(out.data(), 640 * 4, 0, 0, 240), 640 * 240);
        EXPECT_EQ(out[50 * 640 + 10], 0xFFF8F8F8u);
        EXPECT_EQ(out[50 * 640 + 630], 0xFFF8F8F8u);
        EXPECT_EQ(out[20 * 640 + 74], 0xFF0000F8u);
        EXPECT_EQ(b->render_wide_display(out.data(), 640 * 4, 0, 600, 10), 0);
        // Four framebuffer positions have surfaces; a fifth gets none.
        for (int base : {320, 640, 960})
            b->wide_set_target(base);
        EXPECT_GE(s_wide_cur, 0);
        b->wide_set_target(100);
        EXPECT_EQ(s_wide_cur, -1);
        b->wide_disable_target();
        b->wide_configure(0, 0);
        w.shutdown();
    }
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A 24-bit display (a movie) keeps the CPU copy as the picture: frame
// uploads onto the displayed area are withheld from the GPU image, the
// software rasteriser draws too, and leaving the mode uploads the withheld
// band so a later read-back keeps the movie's pixels.
TEST(VkDraw, TwentyFourBitDisplayWithholdsFrameUploadsAndRestoresThemOnLeaving)
{
    NEED_DISPLAY();
    gpu_init();
    gpu_write_gp1(0x05000000);                       // display at (0, 0)
    gpu_write_gp1(0x06000000);                       // nominal width
    gpu_write_gp1(0x07000000 | 16 | (256 << 10));    // 240 rows
    gpu_write_gp1(0x08000011);                       // 320 wide, 24-bit
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    static std::vector<uint16_t> vram;
    vram.assign(kPixels, 0);
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    reset_state(b);
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out;
        (void)b->vram_read(0, 0);
        EXPECT_EQ(s_depth24_skip_up, 1);
        std::vector<uint16_t> frame(480 * 240, 0x1234);
        b->vram_transfer_in(0, 0, 480, 240, frame.data());  // the whole frame: withheld
        EXPECT_EQ(up_count(), 0);
        EXPECT_TRUE(s_d24_skip_fb.set);
        b->vram_transfer_in(10, 10, 300, 200, frame.data());  // half the frame or more: withheld
        EXPECT_EQ(up_count(), 0);
        b->vram_transfer_in(600, 300, 64, 64, frame.data());  // small: uploaded
        EXPECT_GT(up_count(), 0);
        b->draw_flat_rect(700, 0, 8, 8, 0x7FFF);  // drawn by the software rasteriser as well
        EXPECT_EQ(vram[700], 0x7FFF);
        gpu_write_gp1(0x08000001);  // back to 15-bit
        (void)b->vram_read(0, 0);
        EXPECT_EQ(s_depth24_skip_up, 0);
        EXPECT_FALSE(s_d24_skip_fb.set);
        std::vector<uint16_t> want = vram;
        std::fill(vram.begin(), vram.end(), 0);
        s_gpu_dirty = 1;
        std::vector<uint16_t> got(kPixels);
        b->vram_transfer_out(0, 0, 1024, 512, got.data());
        EXPECT_EQ(got[100 * 1024 + 100], 0x1234);
        EXPECT_EQ(difference(want, got), "");
        w.shutdown();
    }
    vk_renderer_set_cpu_vram(nullptr);
    gpu_write_gp1(0x08000001);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// The scene the OpenGL and the Vulkan renderer must agree on at scale 2.
void shared_scene(const GpuRenderBackend* b)
{
    upload_textures(b);
    b->fill_rect(0, 0, 512, 256, 0x0842);
    b->copy_rect(512, 256, 300, 300, 64, 64);
    b->copy_rect(300, 300, 310, 305, 40, 40);
    uint32_t seed = 9;
    for (int i = 0; i < 30; ++i) {
        int v[6];
        for (int k = 0; k < 6; ++k)
            v[k] = (int)(next(&seed) % (k % 2 ? 230 : 500)) + 5;
        b->draw_flat_triangle(v[0], v[1], v[2], v[3], v[4], v[5], (uint16_t)(next(&seed) & 0x7FFF));
        b->draw_flat_rect(v[2], v[5], 10 + i, 6, (uint16_t)(next(&seed) & 0x7FFF));
    }
    b->set_color_modulation(128, 128, 128, 1);
    for (int d = 0; d < 3; ++d)
        b->draw_textured_rect(20 + 120 * d, 150, 64, 48, 3, 5, 0, kClutY[d], kPages[d]);
    b->set_mask_bits(1, 0);
    b->draw_flat_rect(200, 20, 40, 40, 0x1F);
    b->set_mask_bits(0, 1);
    b->draw_flat_rect(190, 10, 80, 80, 0x3E0);
    b->set_mask_bits(0, 0);
}

TEST(VkDraw, OpenGlAndVulkanAgreeOnPackedVramAtScaleTwo)
{
    NEED_DISPLAY();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::vector<uint16_t> start;
    noise(&start, 51);
    const struct {
        const char* name;
        void (*scene)(const GpuRenderBackend*);
    } scenes[] = {{"blocks, flat primitives, sprites and mask bits", shared_scene},
                  {"sprites and rectangles in every mode", sprite_scene}};
    for (const auto& sc : scenes) {
        static std::vector<uint16_t> gl;
        gl = start;
        GL_BACKEND.set_scale(2);
        HostSdlWindow* win = session_gl_open_window();
        if (!win || !gl_renderer_init_context(win)) {
            if (win)
                host_sdl_destroy_window(win);
            GTEST_SKIP() << "no OpenGL context here";
        }
        GL_BACKEND.init(gl.data());
        reset_state(&GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        sc.scene(&GL_BACKEND);
        gl_renderer_sync_cpu();
        gl_renderer_shutdown();
        host_sdl_destroy_window(win);
        GL_BACKEND.set_scale(1);
        std::string err;
        const std::vector<uint16_t> vk = run_vulkan(start, sc.scene, 2, &err);
        ASSERT_EQ(vk.size(), (size_t)kPixels) << err;
        EXPECT_EQ(difference(gl, vk), "") << sc.name;
    }
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

uint32_t site_flushes(int site)
{
    for (int i = 0; i < s_tex_site_n; ++i)
        if (s_tex_sites[i].site == site)
            return s_tex_sites[i].flushes;
    return 0;
}

// When the batches flush: only when the key changes, the order would show
// or something outside needs the image.
TEST(VkDraw, BatchesFlushOnlyWhenTheyMust)
{
    NEED_DISPLAY();
    static std::vector<uint16_t> vram;
    vram.assign(kPixels, 0);
    const GpuRenderBackend* b = vk_backend_get();
    b->init(vram.data());
    reset_state(b);
    {
        VkWindow w;
        ASSERT_EQ(w.ok, 1) << w.out;
        upload_textures(b);
        flush_cpu_upload();
        // Two flat triangles of one key: one batch.
        const uint32_t geo = s_perf_cur.geo_flushes;
        b->draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
        b->draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x1F);
        EXPECT_EQ(s_vcount, 6u);
        EXPECT_EQ(s_perf_cur.geo_flushes, geo);
        b->set_mask_bits(0, 1);  // a new key: the first batch goes out first
        b->draw_flat_triangle(40, 0, 50, 0, 40, 10, 0x1F);
        EXPECT_EQ(s_perf_cur.geo_flushes, geo + 1);
        EXPECT_EQ(s_vcount, 3u);
        b->set_mask_bits(0, 0);
        // The same drawing area flushes nothing; a new one flushes.
        b->set_draw_area(0, 0, 1023, 511);
        EXPECT_EQ(s_vcount, 3u);
        b->set_draw_area(0, 0, 511, 511);
        EXPECT_EQ(s_vcount, 0u);
        b->set_draw_area(0, 0, 1023, 511);
        // Opaque textured triangles of different pages and CLUTs share a batch...
        b->draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 480, kPage4);
        b->draw_textured_rect(200, 100, 16, 16, 0, 0, 0, 481, kPage8);
        b->draw_textured_rect(300, 100, 16, 16, 0, 0, 0, 0, kPage15);
        EXPECT_EQ(s_tcount, 18u);
        // ...a changed filter does not (reason 3, site 5074).
        const uint32_t keyed = site_flushes(5074);
        b->set_texture_filter(1);
        b->draw_textured_rect(400, 100, 16, 16, 0, 0, 0, 0, kPage15);
        EXPECT_EQ(site_flushes(5074), keyed + 1);
        EXPECT_EQ(s_tcount, 6u);
        b->set_texture_filter(0);
        // Nothing for an empty rectangle.
        const uint32_t held = s_tcount;
        b->draw_textured_rect(0, 0, 0, 16, 0, 0, 0, 0, kPage15);
        EXPECT_EQ(s_tcount, held);
        flush_tex_batch_at(1);
        // A draw that samples a page drawn since the last pack flushes and packs first.
        b->draw_flat_rect(512, 256, 8, 8, 0x7FFF);
        const uint32_t packs = s_perf_cur.pack_flushes;
        b->draw_textured_rect(0, 300, 8, 8, 0, 0, 0, 0, kPage15);
        EXPECT_EQ(s_perf_cur.pack_flushes, packs + 1);
        flush_tex_batch_at(1);
        // Semi-transparent triangles that do not overlap share a batch, at
        // most 128 (nothing drawn on the page they sample since the pack).
        pack_flush();
        b->set_semi_transparency(1, 1);
        const uint32_t isolated = site_flushes(5074);
        for (int i = 0; i < 129; ++i) {
            const int x = (i % 32) * 30, y = 20 + (i / 32) * 30;
            b->draw_textured_triangle(x, y, 0, 0, x + 20, y, 20, 0, x, y + 20, 0, 20, 0, 0, kPage15);
        }
        EXPECT_EQ(site_flushes(5074), isolated + 1);
        EXPECT_EQ(s_tcount, 3u);
        b->set_semi_transparency(0, 0);
        // Precise positions: the recorded region is one pixel wider and taller.
        flush_tex_batch_at(1);
        pack_flush();
        b->set_precise_triangle(1, 600 << 16, 400 << 16, 610 << 16, 400 << 16, 600 << 16, 410 << 16);
        b->draw_textured_triangle(600, 400, 0, 0, 610, 400, 10, 0, 600, 410, 0, 10, 0, 0, kPage15);
        EXPECT_EQ(s_pc_valid, 0);
        ASSERT_TRUE(s_pack_dirty.set);
        EXPECT_EQ(s_pack_dirty.x1, 611);
        EXPECT_EQ(s_pack_dirty.y1, 411);
        w.shutdown();
    }
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(vk_test::validation_messages(), 0) << vk_test::validation_text();
}

// A read-back clears the dirty mark; untextured drawing queued after it
// is still only in its batch, and the next read-back must flush it.
TEST(VkDraw, AReadBackAfterAReadBackSeesTheDrawingStillInTheBatch)
{
    NEED_DISPLAY();
    std::vector<uint16_t> start;
    noise(&start, 77);
    static std::vector<uint16_t> between(kPixels);
    auto read_then = [](std::function<void(const GpuRenderBackend*)> draw) {
        return [draw](const GpuRenderBackend* b) {
            b->fill_rect(0, 0, 512, 256, 0x0842);
            b->vram_transfer_out(0, 0, 1024, 512, between.data());
            draw(b);
        };
    };
    const Case cases[] = {
        {"flat triangle", read_then([](const GpuRenderBackend* b) {
             b->draw_flat_triangle(100, 100, 700, 130, 300, 480, 0x1234);
         })},
        {"flat rectangle", read_then([](const GpuRenderBackend* b) { b->draw_flat_rect(40, 300, 90, 50, 0x7C00); })},
        {"semi-transparent rectangle", read_then([](const GpuRenderBackend* b) {
             b->set_semi_transparency(1, 0);
             b->draw_flat_rect(600, 20, 64, 64, 0x03E0);
             b->set_semi_transparency(0, 0);
         })},
    };
    for (const Case& c : cases)
        expect_same_as_software(c, start);
}

TEST(VkDraw, TableSettersAndEdgeCases)
{
    const GpuRenderBackend* b = vk_backend_get();
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, "vulkan");
    static std::vector<uint16_t> vram(kPixels, 0x1234);
    b->init(vram.data());
    for (int bad : {0, 5, -1}) {
        b->set_scale(3);
        b->set_scale(bad);
        EXPECT_EQ(b->scale(), 3) << bad;
    }
    b->set_scale(1);
    b->set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(s_pq_valid, 0);
    b->set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
    EXPECT_EQ(s_pq_valid, 1);
    b->set_perspective_triangle(0, 1.0f, 0.5f, 2.0f);
    b->set_texture_window(0xFFFFF);
    EXPECT_EQ(s_tw_mask_x + s_tw_mask_y + s_tw_off_x + s_tw_off_y, 4 * 31);
    b->set_texture_window(0);
    b->get_draw_area(nullptr, nullptr, nullptr, nullptr);
    b->set_draw_area(-5, -5, 2000, 600);
    int x1, y1, x2, y2;
    b->get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, -5);
    EXPECT_EQ(x2, 2000);
    b->set_draw_area(0, 0, 1023, 511);
    // Before any context: copies change nothing, fills reach the CPU copy.
    b->copy_rect(0, 0, 10, 10, 5, 5);
    b->fill_rect(0, 0, 2, 1, 0x0001);
    EXPECT_EQ(vram[0], 0x0001);
    EXPECT_EQ(vram[10 * 1024 + 10], 0x1234);
    EXPECT_EQ(up_count(), 0);
    EXPECT_EQ(b->vram_read(1, 0), 0x0001);
    vk_renderer_set_cpu_vram(nullptr);
    EXPECT_EQ(b->vram_read(1, 0), 0);
    // The sub-pixel shift.
    s_scale = 1;
    EXPECT_FLOAT_EQ(px_shift(), 0.5f);
    s_scale = 4;
    EXPECT_FLOAT_EQ(px_shift(), 0.125f);
    s_scale = 1;
    DirtyRect r{};
    rect_add(&r, 5, 5, 4, 9);
    EXPECT_EQ(r.set, 0);
    rect_add(&r, 1, 2, 3, 4);
    rect_add(&r, 10, 0, 12, 1);
    EXPECT_EQ(r.x0 + r.y0 * 100 + r.x1 * 10000 + r.y1 * 1000000, 1 + 0 + 120000 + 4000000);
    EXPECT_TRUE(rect_intersects(&r, 12, 4, 20, 20));
    EXPECT_FALSE(rect_intersects(&r, 13, 0, 20, 20));
}

}  // namespace
