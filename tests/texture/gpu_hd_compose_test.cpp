// Compositions: a draw covered by two named-layout replacements, or by one
// that covers only part of it, merged over the native texels; the cache,
// its eviction and the classification of replacement pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "texture/duck_texture_names.h"
#include "texture/duck_texture_pack.h"
#include "texture/gpu_hd_compose.h"
#include "texture/gpu_hd_textures.h"
#include "texture_fixture.h"

namespace fs = std::filesystem;
using namespace texture_test;

namespace {

// Shared by the tests in this file, which is why each one that draws calls put_scene first. The
// session keeps working from this buffer's address, so the vector must not be resized.
std::vector<uint16_t> g_vram(1024 * 512);

// Ties the session to g_vram for the length of a test and shuts it down on leaving the scope, also
// when a failed ASSERT returns early.
struct Guard {
    Guard() { gpu_hd_textures_set_vram(g_vram.data()); }
    ~Guard() { gpu_hd_textures_shutdown(); }
};

// A 4-bit texture of 16 x 64 words at (640, 0), its palette at (0, 480).
void put_scene()
{
    std::fill(g_vram.begin(), g_vram.end(), 0);
    // The words differ by row and column, so the uploads at columns 640 and 648 get different
    // hashes and thus different file names.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 16; ++x)
            g_vram[(size_t)y * 1024 + 640 + x] = (uint16_t)(0x1234 + y * 31 + x * 7);
    // Entry 5 alone has bit 15 set (0x91EF), which gives the scene a colour that native() expects
    // at alpha 128.
    for (int i = 0; i < 16; ++i)
        g_vram[480 * 1024 + i] = (uint16_t)(0x1000 + i * 99 + (i == 5 ? 0x8000 : 0));
}

void upload(int x, int w)
{
    // Begin and track bracket an upload. The words are in g_vram already, so nothing is written
    // between the two calls.
    gpu_hd_textures_begin_upload(x, 0, w, 64);
    gpu_hd_textures_track_upload(x, 0, w, 64, nullptr);
}

// The name of an upload replacement of w words at column x.
std::string upload_name(int x, int w)
{
    // The name is built from hashes of the current g_vram, so put_scene has to run first, and the
    // scene must not change before the upload is tracked.
    DuckTextureKey k{};
    k.kind = DUCK_TEXTURE_KIND_UPLOAD;
    k.depth = DUCK_TEXTURE_DEPTH_P4;
    k.source_hash = duck_texture_hash_rect(g_vram.data(), g_vram.size(), (uint16_t)x, 0, (uint16_t)w, 64);
    EXPECT_EQ(duck_texture_palette_hash(g_vram.data(), g_vram.size(), 0, 0, 480, 0, 15, &k.palette_hash), 1);
    k.source_width_words = (uint16_t)w;
    k.source_height = 64;
    // A word holds four 4-bit texels: 8 words make 32 texels.
    k.width = (uint16_t)(w * 4);
    k.height = 64;
    k.palette_max = 15;
    char name[DUCK_TEXTURE_NAME_MAX + 1];
    EXPECT_EQ(duck_texture_format_name(&k, name, sizeof name), 1);
    return std::string(name) + ".png";
}

int acquire(GpuHdTextureImage& im, int u0, int u1, int v0, int v1)
{
    // The session wants both first corners before both last ones, unlike this helper's own
    // parameters.
    const int limits[4] = {u0, v0, u1, v1};
    // A draw can be refused until its replacements are ready, so this retries with 2 ms pauses,
    // for four seconds or more in total. The image is released before each try so that an earlier
    // lease is not lost; the caller must therefore pass a zeroed image or one filled by a previous
    // call.
    for (int i = 0; i < 2000; ++i) {
        gpu_hd_textures_release_image(&im);
        if (gpu_hd_textures_acquire_draw(10, 0, 480, limits, 0, 0, &im))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// The console's colour of texel (u, v) as the composition shows it.
void native(int u, int v, uint8_t out[4])
{
    // The leftmost texel sits in the lowest four bits. For u = 9 this reads word 642 and shifts by
    // 4.
    const uint16_t w = g_vram[(size_t)v * 1024 + 640 + u / 4];
    const uint16_t c = g_vram[480 * 1024 + ((w >> ((u & 3) * 4)) & 15)];
    // Scales five bits to eight with rounding: 16 becomes 4095 / 31 = 132.
    out[0] = (uint8_t)(((c & 31) * 255 + 15) / 31);
    out[1] = (uint8_t)((((c >> 5) & 31) * 255 + 15) / 31);
    out[2] = (uint8_t)((((c >> 10) & 31) * 255 + 15) / 31);
    // The word 0 is fully transparent; otherwise bit 15 chooses between half and full alpha.
    out[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

std::string px(const uint8_t* p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

}  // namespace

TEST(GpuHdCompose, TwoUploadsUnderOneDrawAreComposedAndCached)
{
    Guard guard;
    put_scene();
    psx_test::TempDir t;
    fs::create_directories(t.path() / "replacements");
    // Left half (texels 0..31) seed 1, right half (32..63) seed 2, both 2x.
    write_png(t.path() / "replacements" / upload_name(640, 8), 64, 128, 1);
    write_png(t.path() / "replacements" / upload_name(648, 8), 64, 128, 2);
    char err[256];
    ASSERT_EQ(gpu_hd_textures_configure(t.path().c_str(), 1, 0, err, sizeof err), 1) << err;
    upload(640, 8);
    upload(648, 8);
    GpuHdTextureImage im{};
    // The limits are inclusive: texels 8..40 by 4..20 make 33 x 17, doubled to 66 x 34. The seam
    // between the uploads is at texel 32, so neither replacement covers the draw alone.
    ASSERT_EQ(acquire(im, 8, 40, 4, 20), 1);
    EXPECT_EQ(im.alpha_mode, 4);
    ASSERT_EQ(im.width, 66u);
    ASSERT_EQ(im.height, 34u);
    EXPECT_EQ(im.source_width, 33u);
    EXPECT_EQ(im.source_height, 17u);
    EXPECT_EQ(im.origin_u, 8);
    EXPECT_EQ(im.origin_v, 4);
    // The key of a composed image has its top bit set.
    EXPECT_NE(im.cache_key >> 63, 0u);
    // Output x samples texel 8 + (x + 0.5) / 2: the left image at 16 + x,
    // the right one from texel 32 (x = 48) at x - 48.
    for (uint32_t y = 0; y < 34; y += 11)
        for (uint32_t x = 0; x < 66; ++x) {
            const uint8_t* p = im.rgba + y * im.stride + x * 4;
            // Red and green carry the column and row within the replacement and blue its seed. At
            // x = 47 red is 63, the last column of the left image; at x = 48 it restarts at 0 in
            // the right one. Green starts at 8 because texel row 4 is doubled.
            const uint8_t want[4] = {(uint8_t)(x < 48 ? 16 + x : x - 48), (uint8_t)(8 + y), (uint8_t)(x < 48 ? 1 : 2),
                                     255};
            ASSERT_EQ(px(p), px(want)) << x << "," << y;
        }
    const uint64_t key = im.cache_key;
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_pixels, 66u * 34u);
    // Taken before the repeated draw, which must succeed on its first try and add exactly one hit.
    const uint64_t hits = d.composition_hits;
    ASSERT_EQ(acquire(im, 8, 40, 4, 20), 1);
    EXPECT_EQ(im.cache_key, key);
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, hits + 1);
    // The leased image outlives the cache.
    gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
    // The upload over the whole VRAM replaced both tracked uploads, yet the lease still shows
    // column 16 of the left image.
    EXPECT_EQ(im.rgba[0], 16);
    gpu_hd_textures_release_image(&im);
}

TEST(GpuHdCompose, APartlyOverwrittenUploadShowsNativeTexelsWhereItWasOverwritten)
{
    Guard guard;
    put_scene();
    psx_test::TempDir t;
    fs::create_directories(t.path() / "replacements");
    write_png(t.path() / "replacements" / upload_name(640, 16), 128, 128, 3);
    // Splitting lets the rest of the upload survive the partial overwrite below. Without it the
    // replacement would be lost for the whole draw.
    std::ofstream(t.path() / "config.yaml") << "MaxVRAMWriteSplits: 1\n";
    char err[256];
    ASSERT_EQ(gpu_hd_textures_configure(t.path().c_str(), 1, 0, err, sizeof err), 1) << err;
    upload(640, 16);
    // Rows 0..9 rewritten with the same words: no longer that upload's.
    gpu_hd_textures_invalidate(640, 0, 16, 10);
    GpuHdTextureImage im{};
    ASSERT_EQ(acquire(im, 8, 40, 4, 20), 1);
    EXPECT_EQ(im.alpha_mode, 4);
    // The native part is enlarged to the replacement's 2x scale, so the size is the same as for a
    // fully covered draw.
    ASSERT_EQ(im.width, 66u);
    ASSERT_EQ(im.height, 34u);
    for (uint32_t y = 0; y < 34; ++y)
        for (uint32_t x = 0; x < 66; x += 5) {
            const uint8_t* p = im.rgba + y * im.stride + x * 4;
            uint8_t want[4];
            const int v = 4 + (int)y / 2;  // the texel row of this output row
            // Output row 11 is texel row 9 and still native; row 12 is texel row 10, the first
            // from the replacement, with green 20. Each native texel fills two columns and two
            // rows.
            if (v < 10)
                native(8 + (int)x / 2, v, want);
            else
                want[0] = (uint8_t)(16 + x), want[1] = (uint8_t)(8 + y), want[2] = 3, want[3] = 255;
            ASSERT_EQ(px(p), px(want)) << x << "," << y;
        }
    gpu_hd_textures_release_image(&im);
}

TEST(GpuHdCompose, TheLeastRecentlyUsedOfTwoHundredFiftySevenLeaves)
{
    Guard guard;
    put_scene();
    psx_test::TempDir t;
    fs::create_directories(t.path() / "replacements");
    write_png(t.path() / "replacements" / upload_name(640, 8), 64, 128, 1);
    write_png(t.path() / "replacements" / upload_name(648, 8), 64, 128, 2);
    char err[256];
    ASSERT_EQ(gpu_hd_textures_configure(t.path().c_str(), 1, 0, err, sizeof err), 1) << err;
    upload(640, 8);
    upload(648, 8);
    // 257 draws across the seam, each a rectangle of its own.
    GpuHdTextureImage im{};
    // Texels 30..34 straddle the seam at 32, so each draw needs a composition. The start row and
    // height together are unique: 0 gives rows 0..1, 60 gives 0..2 and 256 gives 16..21. The
    // lowest row reached is 63, still inside the uploads.
    auto draw = [&](int i) { return acquire(im, 30, 34, i % 60, i % 60 + 1 + i / 60); };
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(draw(i), 1) << i;
    HdCompositionStats s{};
    hd_compose_get_stats(&s);
    EXPECT_EQ(s.entries, 256u);
    EXPECT_EQ(s.builds, 256u);
    ASSERT_EQ(draw(0), 1);  // touched: kept
    // The cache is full at 256, so this one pushes out draw 1, the oldest since draw 0 was used
    // again.
    ASSERT_EQ(draw(256), 1);
    hd_compose_get_stats(&s);
    EXPECT_EQ(s.entries, 256u);
    EXPECT_EQ(s.builds, 257u);
    ASSERT_EQ(draw(0), 1);
    hd_compose_get_stats(&s);
    // No new build: draw 0 was still cached.
    EXPECT_EQ(s.builds, 257u);
    ASSERT_EQ(draw(1), 1);  // the oldest untouched one went
    hd_compose_get_stats(&s);
    EXPECT_EQ(s.builds, 258u);
    gpu_hd_textures_release_image(&im);
}

TEST(GpuHdCompose, ReplacementPixelsAreClassifiedAndFilteredWithinTheirClass)
{
    struct Case {
        uint8_t in[4];
        bool semi;
        uint8_t alpha;
    };
    // Without the semi flag, alpha is cut between 127 and 128. With it, 200 and 242 become 128 and
    // 255 stays opaque, except that black at 255 turns fully transparent.
    const Case cases[] = {
        {{0, 0, 0, 255}, true, 0},   {{10, 0, 0, 200}, true, 128}, {{10, 0, 0, 255}, true, 255},
        {{0, 0, 0, 0}, true, 0},     {{10, 0, 0, 127}, false, 0},  {{10, 0, 0, 128}, false, 255},
        {{0, 0, 0, 242}, true, 128},
    };
    for (const Case& c : cases) {
        uint8_t out[4];
        // A 1 x 1 image sampled at its centre without filtering, so the result depends on the
        // classification alone.
        hd_compose_replacement_pixel(c.in, 1, 1, 4, c.semi, false, 0.5, 0.5, out);
        EXPECT_EQ(out[3], c.alpha) << px(c.in) << (c.semi ? " semi" : "");
        // A pixel classed as transparent loses its colour too; all four bytes must be zero.
        if (c.alpha)
            EXPECT_EQ(out[0], c.in[0]);
        else
            EXPECT_EQ(px(out), "0,0,0,0");
    }
    // An opaque pixel between transparent ones keeps its own colour when
    // filtered; two opaque ones blend.
    const uint8_t row[12] = {200, 0, 0, 0, 100, 50, 0, 255, 0, 150, 0, 255};
    uint8_t out[4];
    // Pixel centres lie at 0.5, 1.5 and 2.5, so 1.2 falls between the transparent red pixel and
    // the opaque one next to it. The red must not bleed in.
    hd_compose_replacement_pixel(row, 3, 1, 12, false, true, 1.2, 0.5, out);
    EXPECT_EQ(px(out), "100,50,0,255");
    // Halfway between two opaque pixels: (100 + 0) / 2 is 50 and (50 + 150) / 2 is 100.
    hd_compose_replacement_pixel(row, 3, 1, 12, false, true, 2.0, 0.5, out);
    EXPECT_EQ(px(out), "50,100,0,255");
}
