// HD glyph redraw: definitions, placements and their verification against
// VRAM, pruning, the overlay's pixels and paint order, the overlay through
// the session, and placements carried by a save state's residency block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "texture/gpu_hd_glyph.h"
#include "texture/gpu_hd_textures.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint16_t> g_vram(1024 * 512);

void set_nibble(uint32_t x, uint32_t y, unsigned n)
{
    uint16_t& w = g_vram[(size_t)y * 1024 + x / 4];
    w = (uint16_t)((w & ~(15u << (4 * (x & 3)))) | (n << (4 * (x & 3))));
}

uint16_t palette_word(int i) { return i == 0 ? 0 : (uint16_t)(i | (31 - i) << 5 | (i * 2) << 10); }

// Page at word 640 (texel 2560), row 0, every texel index 3; palette at
// (0, 480).
void put_page()
{
    std::fill(g_vram.begin(), g_vram.end(), 0);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            set_nibble(2560 + x, y, 3);
    for (int i = 0; i < 16; ++i)
        g_vram[480 * 1024 + i] = palette_word(i);
}

HdTextureDrawQuery query(int depth = 0, int u0 = 0, int u1 = 15, int v0 = 0, int v1 = 15)
{
    HdTextureDrawQuery q{};
    q.page_x = 640;
    q.depth = (uint8_t)depth;
    q.u_first = (uint8_t)u0, q.u_last = (uint8_t)u1, q.v_first = (uint8_t)v0, q.v_last = (uint8_t)v1;
    q.clut_x = 0, q.clut_y = 480;
    q.vram = g_vram.data();
    q.vram_word_count = g_vram.size();
    return q;
}

// A 4 x 4 glyph of ink at scale 4 whose HD bitmap is colour 1 on its
// diagonal and colour 2 in its top-right corner pixel.
void define_box(uint16_t id)
{
    std::vector<uint8_t> native(16, 1), hd(16 * 16, 0);
    for (int i = 0; i < 16; ++i)
        hd[i * 16 + i] = 1;
    hd[15] = 2;
    ASSERT_EQ(gpu_hd_glyph_define(id, 4, 4, 4, 4, native.data(), hd.data()), 1);
}

// The glyph's texels at texel (x, y) in VRAM in colour index n.
void draw_box(uint32_t x, uint32_t y, unsigned n)
{
    for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i)
            set_nibble(x + i, y + j, n);
}

std::string rgba_of(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

std::string colour(uint16_t w)
{
    uint8_t c[4];
    hd_compose_colour(w, c);
    return rgba_of(c);
}

struct Fresh {
    Fresh()
    {
        gpu_hd_glyph_clear();
        gpu_hd_glyph_bind_vram(g_vram.data());
        hd_compose_clear();
    }
    ~Fresh()
    {
        gpu_hd_glyph_clear();
        gpu_hd_textures_shutdown();
        gpu_hd_glyph_bind_vram(nullptr);
    }
};

}  // namespace

TEST(GpuHdGlyph, DefinitionsAndPlacements)
{
    Fresh fresh;
    put_page();
    define_box(7);
    std::vector<uint8_t> n33(33 * 4, 1), hd33(33 * 4 * 4 * 4, 1), n4(16, 1), hd4(16 * 16, 1);
    EXPECT_EQ(gpu_hd_glyph_define(7, 33, 4, 4, 4, n33.data(), hd33.data()), 0);
    EXPECT_EQ(gpu_hd_glyph_define(7, 4, 4, 3, 4, n4.data(), hd4.data()), 0);  // draw_h < h
    EXPECT_EQ(gpu_hd_glyph_define(7, 4, 4, 4, 9, n4.data(), hd4.data()), 0);
    EXPECT_EQ(gpu_hd_glyph_define(7, 4, 4, 4, 0, n4.data(), hd4.data()), 0);
    EXPECT_EQ(gpu_hd_glyph_define(7, 4, 4, 4, 4, nullptr, hd4.data()), 0);
    gpu_hd_glyph_place(7, 4096, 0, 7, 0, 0);
    gpu_hd_glyph_place(7, 0, 512, 7, 0, 0);
    EXPECT_EQ(gpu_hd_glyph_count(), 0u);
    draw_box(2564, 2, 7);
    gpu_hd_glyph_place(7, 2564, 2, 5, 0, 0);
    gpu_hd_glyph_place(7, 2564, 2, 7, 0, 0);  // the second one stands
    EXPECT_EQ(gpu_hd_glyph_count(), 1u);
    // The earlier definition stayed: the overlay is at its scale 4.
    std::shared_ptr<const HdComposition> c = gpu_hd_glyph_compose(query());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 64u);
    EXPECT_EQ(c->height, 64u);
    EXPECT_EQ(gpu_hd_glyph_compose(query(1)), nullptr);
    EXPECT_EQ(gpu_hd_glyph_compose(query(2)), nullptr);
    // A clear keeps definitions.
    gpu_hd_glyph_clear();
    EXPECT_EQ(gpu_hd_glyph_compose(query()), nullptr);
    gpu_hd_glyph_place(7, 2564, 2, 7, 0, 0);
    EXPECT_NE(gpu_hd_glyph_compose(query()), nullptr);
}

TEST(GpuHdGlyph, VerificationWantsEightyPercentOfTheInkAndNinetyPercentLit)
{
    Fresh fresh;
    put_page();
    std::vector<uint8_t> native(10, 1), hd(10 * 1, 1);
    ASSERT_EQ(gpu_hd_glyph_define(3, 10, 1, 1, 1, native.data(), hd.data()), 1);
    struct Case {
        int ink_ok, zero;
        bool verified;
    };
    for (const Case& c : {Case{7, 0, false}, Case{8, 0, true}, Case{10, 0, true}, Case{9, 1, true},
                          Case{8, 2, false}}) {
        gpu_hd_glyph_clear();
        for (int i = 0; i < 10; ++i)
            set_nibble(2560 + i, 20, i < c.ink_ok ? 9 : i < 10 - c.zero ? 4 : 0);
        gpu_hd_glyph_place(3, 2560, 20, 9, 0, 0);
        EXPECT_EQ(gpu_hd_glyph_compose(query(0, 0, 15, 16, 31)) != nullptr, c.verified) << c.ink_ok << " " << c.zero;
    }
}

TEST(GpuHdGlyph, TheOverlayErasesNativeGlyphsAndPaintsHdOnesInPassOrder)
{
    Fresh fresh;
    put_page();
    define_box(1);
    draw_box(2564, 2, 7);
    draw_box(2567, 5, 8);  // overlaps the first by one texel; sorts after it
    gpu_hd_glyph_place(1, 2564, 2, 7, 11, 0);
    gpu_hd_glyph_place(1, 2567, 5, 8, 12, 0);
    std::shared_ptr<const HdComposition> c = gpu_hd_glyph_compose(query());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->width, 64u);
    auto at = [&](int x, int y) { return rgba_of(c->rgba.data() + ((size_t)y * 64 + x) * 4); };
    EXPECT_EQ(at(0, 0), colour(palette_word(3)));   // native background
    EXPECT_EQ(at(18, 9), "0,0,0,0");                 // an erased glyph texel
    EXPECT_EQ(at(16, 8), colour(palette_word(7)));   // the first glyph's diagonal
    EXPECT_EQ(at(16 + 15, 8), colour(palette_word(11)));  // its colour 2 corner
    // Where both diagonals meet, the later glyph lies on top.
    EXPECT_EQ(at(28, 20), colour(palette_word(8)));
    EXPECT_EQ(at(27, 19), colour(palette_word(7)));
    EXPECT_EQ(at(28 + 15, 20), colour(palette_word(12)));
    // Same inputs: the cached image.
    EXPECT_EQ(gpu_hd_glyph_compose(query())->cache_key, c->cache_key);
    // The game overwrote the glyph: it stops matching.
    draw_box(2564, 2, 3);
    draw_box(2567, 5, 3);
    EXPECT_EQ(gpu_hd_glyph_compose(query()), nullptr);
}

TEST(GpuHdGlyph, TheTableIsPrunedPastEightThousandOneHundredNinetyOne)
{
    Fresh fresh;
    put_page();
    std::vector<uint8_t> one(1, 1);
    ASSERT_EQ(gpu_hd_glyph_define(2, 1, 1, 1, 1, one.data(), one.data()), 1);
    set_nibble(0, 300, 5);
    set_nibble(1, 301, 5);
    // 8192 single-texel glyphs over rows 100..131, all shown in VRAM.
    for (uint32_t i = 0; i < 8192; ++i) {
        set_nibble(i % 4096, 100 + i / 4096 * 8, 5);
        gpu_hd_glyph_place(2, (uint16_t)(i % 4096), (uint16_t)(100 + i / 4096 * 8), 5, 0, 0);
    }
    EXPECT_EQ(gpu_hd_glyph_count(), 8192u);
    // All still match: all go, the new one stays.
    gpu_hd_glyph_place(2, 0, 300, 5, 0, 0);
    EXPECT_EQ(gpu_hd_glyph_count(), 1u);
    for (uint32_t i = 0; i < 8191; ++i)
        gpu_hd_glyph_place(2, (uint16_t)(i % 4096), (uint16_t)(100 + i / 4096 * 8), 5, 0, 0);
    EXPECT_EQ(gpu_hd_glyph_count(), 8192u);
    // Ten no longer shown: only they go.
    for (uint32_t i = 0; i < 10; ++i)
        set_nibble(i, 100, 0);
    gpu_hd_glyph_place(2, 1, 301, 5, 0, 0);
    EXPECT_EQ(gpu_hd_glyph_count(), 8183u);
}

TEST(GpuHdGlyph, TheSessionHandsOutOverlaysAndTheResidencyCarriesPlacements)
{
    Fresh fresh;
    put_page();
    gpu_hd_textures_set_vram(g_vram.data());
    psx_test::TempDir t;
    fs::create_directories(t.path() / "plain");
    char err[256];
    ASSERT_EQ(gpu_hd_textures_configure((t.path() / "plain").c_str(), 1, 0, err, sizeof err), 1) << err;
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(gpu_hd_textures_residency_save(&data, &size), 0);
    define_box(1);
    draw_box(2564, 2, 7);
    draw_box(2572, 2, 7);
    gpu_hd_glyph_place(1, 2564, 2, 7, 11, 0);
    gpu_hd_glyph_place(1, 2572, 2, 7, 11, 0);
    const int limits[4] = {0, 0, 15, 15};
    GpuHdTextureImage im{};
    // texpage word 640 is page 10; 4-bit.
    ASSERT_EQ(gpu_hd_textures_acquire_draw(10, 0, 480, limits, 0, 0, &im), 1);
    EXPECT_EQ(im.alpha_mode, 4);
    EXPECT_EQ(im.width, 64u);
    EXPECT_EQ(im.source_width, 16u);
    gpu_hd_textures_release_image(&im);

    ASSERT_EQ(gpu_hd_textures_residency_save(&data, &size), 1);
    ASSERT_EQ(size, 20u + 0 + 8 + 18);
    EXPECT_EQ(data[12] | data[13] | data[14] | data[15], 0);  // no hash-list pack
    EXPECT_EQ(data[16] | data[17] | data[18] | data[19], 0);
    std::vector<uint8_t> block(data, data + size);
    std::free(data);
    gpu_hd_textures_restage();  // drops placements
    EXPECT_EQ(gpu_hd_glyph_count(), 0u);
    ASSERT_EQ(gpu_hd_textures_residency_load(block.data(), block.size()), 1);
    EXPECT_EQ(gpu_hd_glyph_count(), 2u);
    ASSERT_EQ(gpu_hd_textures_acquire_draw(10, 0, 480, limits, 0, 0, &im), 1);
    gpu_hd_textures_release_image(&im);
    // Its glyph block cut short: accepted, no placement left.
    EXPECT_EQ(gpu_hd_textures_residency_load(block.data(), block.size() - 3), 1);
    EXPECT_EQ(gpu_hd_glyph_count(), 0u);
}
