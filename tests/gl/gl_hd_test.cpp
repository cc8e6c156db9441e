// HD replacement textures and mod texture banks on llvmpipe: the cache's
// size checks, its least-recently-used eviction by count and by budget,
// and draws that sample a selected bank instead of VRAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/gl_hd.h"
#include "gl/gl_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_rthread.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "machine/psx_mod_arena.h"
#include "texture/mod_texture_banks.h"

using namespace gl_test;

namespace {

// The smallest budget, 64 MiB, for the whole run (it is read once).
const int kBudgetSet = setenv("PSX_HD_GL_CACHE_MIB", "64", 1);

#define NEED_DISPLAY()                                    \
    do {                                                  \
        std::string why;                                  \
        if (!display_ready(&why))                         \
            GTEST_SKIP() << "no display for GL: " << why; \
    } while (0)

TEST(GlHdCache, BudgetFromTheEnvironment)
{
    const struct {
        const char* value;
        size_t mib;
    } rows[] = {{nullptr, 2048}, {"32", 64}, {"100000", 16384}, {"junk", 64}, {"512", 512}, {"64", 64}};
    for (const auto& r : rows)
        EXPECT_EQ(hd_gl_budget_from_env(r.value), r.mib * 1048576u) << (r.value ? r.value : "unset");
}

GpuHdTextureImage image(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, uint64_t key)
{
    return GpuHdTextureImage{px.data(), w, h, 4 * w, key, 1, 16, 16};
}

TEST(GlHdCache, SizesAreCheckedBeforeAnythingIsAllocated)
{
    NEED_DISPLAY();
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    GlWindow w(1);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_TRUE(w.ok) << w.out;
    std::vector<uint8_t> big(4096u * 4096u * 4u, 0x80);
    std::vector<uint8_t> small(64 * 64 * 4, 0x40);
    const struct {
        const char* what;
        GpuHdTextureImage im;
        bool ok;
    } rows[] = {
        {"at the GL limit", image(big, 4096, 4096, 1), true},
        {"one past the limit", GpuHdTextureImage{big.data(), 4097, 16, 4 * 4097, 2, 1, 16, 16}, false},
        {"stride other than 4 x width", GpuHdTextureImage{small.data(), 64, 64, 260, 3, 1, 16, 16}, false},
        // 2^30 x 4 x 4 bytes wraps to 0 in 32 bits; in 64 it is 16 GiB.
        {"size wrapping 32 bits", GpuHdTextureImage{small.data(), 1u << 30, 4, 0, 4, 1, 16, 16}, false},
        {"no pixels", GpuHdTextureImage{nullptr, 64, 64, 256, 5, 1, 16, 16}, false},
        {"zero height", GpuHdTextureImage{small.data(), 64, 0, 256, 6, 1, 16, 16}, false},
        {"zero source size", GpuHdTextureImage{small.data(), 64, 64, 256, 7, 1, 0, 16}, false},
        {"plain", image(small, 64, 64, 8), true},
    };
    for (const auto& r : rows) {
        const GLuint t = hd_gl_texture(&r.im);
        EXPECT_EQ(t != 0, r.ok) << r.what;
        uint32_t cw = 0, ch = 0;
        EXPECT_EQ(gl_renderer_hd_texture_cached(r.im.cache_key, 1, &cw, &ch), r.ok ? 1 : 0) << r.what;
        if (r.ok) {
            EXPECT_EQ(cw, r.im.width);
            EXPECT_EQ(hd_gl_texture(&r.im), t) << r.what;  // a hit
        }
    }
    // The 64 MiB image filled the budget: the small one evicted it.
    EXPECT_EQ(hd_gl_cache_count(), 1);
    EXPECT_EQ(hd_gl_cache_bytes(), 64u * 64u * 4u);
    EXPECT_EQ(gl_renderer_hd_texture_cached(1, 1, nullptr, nullptr), 0);
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(hd_gl_cache_count(), 0);
    EXPECT_EQ(hd_gl_cache_bytes(), 0u);
    EXPECT_EQ(gl_renderer_hd_texture_cached(8, 1, nullptr, nullptr), 0);
}

TEST(GlHdCache, EvictsTheLeastRecentlyUsedByCountAndByBudget)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    std::vector<uint8_t> px(4 * 4 * 4, 0x11);
    for (uint64_t k = 1; k <= 4096; ++k) {
        const GpuHdTextureImage im = image(px, 4, 4, k);
        ASSERT_NE(hd_gl_texture(&im), 0u) << k;
    }
    EXPECT_EQ(hd_gl_cache_count(), 4096);
    const GpuHdTextureImage first = image(px, 4, 4, 1);
    ASSERT_NE(hd_gl_texture(&first), 0u);  // used again: key 2 is now the oldest
    const GpuHdTextureImage extra = image(px, 4, 4, 5000);
    ASSERT_NE(hd_gl_texture(&extra), 0u);
    EXPECT_EQ(hd_gl_cache_count(), 4096);
    EXPECT_GE(hd_gl_find(1, 1), 0);
    EXPECT_EQ(hd_gl_find(2, 1), -1);
    EXPECT_GE(hd_gl_find(3, 1), 0);
    EXPECT_GE(hd_gl_find(5000, 1), 0);
    gl_renderer_clear_hd_texture_cache();

    // By budget (64 MiB here): images of 16 MiB, four fit.
    const size_t budget = hd_gl_cache_budget();
    ASSERT_EQ(budget, 64u * 1048576u) << kBudgetSet;
    std::vector<uint8_t> huge(2048u * 2048u * 4u, 0x22);
    for (uint64_t k = 1; k <= 4; ++k) {
        const GpuHdTextureImage im = image(huge, 2048, 2048, 100 + k);
        ASSERT_NE(hd_gl_texture(&im), 0u) << k;
    }
    EXPECT_EQ(hd_gl_cache_bytes(), budget);
    const GpuHdTextureImage again = image(huge, 2048, 2048, 101);
    ASSERT_NE(hd_gl_texture(&again), 0u);
    const GpuHdTextureImage fifth = image(huge, 2048, 2048, 105);
    ASSERT_NE(hd_gl_texture(&fifth), 0u);
    EXPECT_EQ(hd_gl_cache_bytes(), budget);
    EXPECT_GE(hd_gl_find(101, 1), 0);
    EXPECT_EQ(hd_gl_find(102, 1), -1);
    EXPECT_GE(hd_gl_find(105, 1), 0);
    gl_renderer_clear_hd_texture_cache();
}

std::vector<uint16_t> g_bank;
const uint16_t* bank_pixels(uint16_t id, int* w, int* h)
{
    if (id != 7)
        return nullptr;
    *w = 1024;
    *h = 512;
    return g_bank.data();
}

TEST(GlBanks, ADrawSamplesTheSelectedBankInsteadOfVram)
{
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);  // even without a renderer
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    g_bank.assign(1024 * 512, 0);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            g_bank[y * 1024 + x] = (uint16_t)(0x4000 | ((x * 3 + y) & 0x3FFF));
    hd_set_bank_source(bank_pixels);
    Vram v(1024 * 512);
    for (int i = 0; i < 1024 * 512; ++i)
        v[i] = (uint16_t)(0x2000 | (i & 0x1FFF));
    const Vram vram_before = v;
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    const uint16_t page15 = 8 | (2 << 7);  // (512, 0), 15-bit
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0);  // the store has no bank 9
    ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);
    GL_BACKEND.draw_textured_rect(10, 300, 32, 16, 4, 2, 0, 0, page15);
    ASSERT_EQ(gl_renderer_select_texture_bank(0), 1);
    GL_BACKEND.draw_textured_rect(100, 300, 32, 16, 4, 2, 0, 0, page15);
    gl_renderer_sync_cpu();
    int bank_hits = 0, vram_hits = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            bank_hits += v[(300 + y) * 1024 + 10 + x] == g_bank[(2 + y) * 1024 + 512 + 4 + x];
            vram_hits += v[(300 + y) * 1024 + 100 + x] == vram_before[(2 + y) * 1024 + 512 + 4 + x];
        }
    EXPECT_EQ(bank_hits, 32 * 16);
    EXPECT_EQ(vram_hits, 32 * 16);
    // Forgetting: the last id alone works; a range past it is ignored.
    gl_renderer_forget_texture_bank_range(65535, 2);
    gl_renderer_forget_texture_bank_range(7, 1);
    gl_renderer_forget_texture_bank_range(65535, 1);
    g_bank.assign(1024 * 512, 0x4321);
    ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);  // made again from the store
    GL_BACKEND.draw_textured_rect(200, 300, 4, 4, 0, 0, 0, 0, page15);
    gl_renderer_select_texture_bank(0);
    gl_renderer_sync_cpu();
    EXPECT_EQ(v[300 * 1024 + 200], 0x4321);
    // HD texture mode turns banks off.
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(7), 0);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    // Dual-raster mode turns them off too, unless a mod netplay session
    // needs them.
    struct Row {
        int (*query)(void);
        int supported;
    } rows[] = {{nullptr, 0}, {[]() { return 0; }, 0}, {[]() { return 1; }, 1}};
    gl_renderer_set_cpu_auth_dual(1);
    for (const Row& r : rows) {
        gl_renderer_set_texture_bank_netplay_query(r.query);
        EXPECT_EQ(gl_renderer_texture_banks_supported(), r.supported);
        EXPECT_EQ(gl_renderer_select_texture_bank(7), r.supported);
        gl_renderer_select_texture_bank(0);
    }
    gl_renderer_set_texture_bank_netplay_query(nullptr);
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    hd_set_bank_source(nullptr);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

// A shaded textured triangle that a plug-in built in its packet memory,
// run through the GPU core. On OpenGL it samples the bank its colour words
// name: the picture the software rasteriser draws from VRAM that holds the
// bank's texels. With a precision record it lands where the record says;
// on the software renderer it is not drawn at all.
struct BankRun {
    int backend;        // GR_BACKEND_*
    int from_arena;     // the packet's words come from packet memory
    int bank_in_vram;   // the texture page holds the bank's texels
    int render_thread;  // OpenGL through the render thread
    int record_shift;   // a precision record moving the corners right, or 0
};

std::vector<uint16_t> bank_run(const BankRun& r, uint32_t packet_addr, const std::vector<uint16_t>& bank)
{
    static std::vector<uint16_t> v;
    v.assign(1024 * 512, 0);
    for (int i = 0; i < 1024 * 512; ++i)
        v[i] = (uint16_t)(0x2000 | ((i * 7) & 0x1FFF));  // no texel of it has bit 14
    if (r.bank_in_vram)
        for (int y = 0; y < 256; ++y)
            for (int x = 512; x < 576; ++x)
                v[y * 1024 + x] = bank[y * 1024 + x];
    gr_set_backend((GrBackend)r.backend);
    gr_init(v.data());
    if (r.backend == GR_BACKEND_OPENGL) {
        reset_state(GL_BACKEND);
        gl_renderer_restage_vram_after_savestate();
        if (r.render_thread) {
            EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
        }
    }
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
    gpu_write_gp0(0xE5000000u);
    const uint16_t id = 0x0203, tpage = 8 | 2 << 7;  // 15-bit page at (512, 0)
    auto vtx = [](int x, int y) { return (uint32_t)y << 16 | (uint32_t)x; };
    const uint32_t words[9] = {0x34u << 24 | 0x808080u,
                               vtx(10, 20),
                               2u << 8 | 4u,
                               (uint32_t)(id & 0xFF) << 24 | 0x808080u,
                               vtx(60, 20),
                               (uint32_t)tpage << 16 | 2u << 8 | 54u,
                               (uint32_t)(id >> 8) << 24 | 0x808080u,
                               vtx(10, 100),
                               82u << 8 | 4u};
    uint32_t node = 0x00001000u;
    if (r.from_arena) {
        EXPECT_EQ(psx_mod_write_gpu_draw_memory(packet_addr, words, sizeof words), 1);
        uint8_t rec[40] = {};
        const uint32_t marker = 0x48545031u;
        const float s = (float)r.record_shift;
        const float f[9] = {1.0f, 1.0f, 1.0f, 10 + s, 20, 60 + s, 20, 10 + s, 100};
        std::memcpy(rec, &marker, 4);
        std::memcpy(rec + 4, f, 36);
        if (!r.record_shift)
            std::memset(rec, 0, 4);
        EXPECT_EQ(psx_mod_write_gpu_draw_memory(packet_addr + 36, rec, sizeof rec), 1);
        node = packet_addr - 4;
    }
    gpu_submit_gp0_node(node, 9, words);
    std::vector<uint16_t> out(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    if (r.render_thread)
        gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    return out;
}

TEST(GlBanks, APacketInPacketMemoryDrawsItsBankOnOpenGlOnly)
{
    NEED_DISPLAY();
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    mod_texture_banks_reset_session();
    psx_mod_arena_reset();
    std::vector<uint16_t> bank(1024 * 512);
    for (int i = 0; i < 1024 * 512; ++i)
        bank[i] = (uint16_t)(0x4000 | ((i * 5 + 3) & 0x3FFF));
    ASSERT_EQ(psx_mod_define_texture_bank(0x0203, 1024, 512, bank.data()), 1);
    hd_set_bank_source(mod_texture_bank_pixels);
    const uint32_t packet = psx_mod_alloc_texture_packet_memory(80, 16);
    ASSERT_NE(packet, 0u);

    std::vector<uint16_t> base(1024 * 512);  // VRAM as each run starts
    for (int i = 0; i < 1024 * 512; ++i)
        base[i] = (uint16_t)(0x2000 | ((i * 7) & 0x1FFF));
    const std::vector<uint16_t> expect = bank_run({GR_BACKEND_SOFTWARE, 0, 1, 0, 0}, packet, bank);
    int drawn = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 512; ++x)
            drawn += expect[y * 1024 + x] != base[y * 1024 + x];
    ASSERT_GT(drawn, 1500);
    // The software renderer cannot hold a bank: nothing is drawn.
    int n = 0;
    std::string first = first_difference(bank_run({GR_BACKEND_SOFTWARE, 1, 0, 0, 0}, packet, bank), base, &n);
    EXPECT_EQ(n, 0) << first;
    auto dest = [](const std::vector<uint16_t>& a) {
        std::vector<uint16_t> d(a.begin(), a.begin() + 256 * 1024);
        for (int y = 0; y < 256; ++y)
            for (int x = 512; x < 1024; ++x)
                d[y * 1024 + x] = 0;
        return d;
    };
    for (int rth : {0, 1}) {
        first = first_difference(dest(bank_run({GR_BACKEND_OPENGL, 1, 0, rth, 0}, packet, bank)), dest(expect), &n);
        EXPECT_EQ(n, 0) << "render thread " << rth << ": " << first;
    }
    // The record's corners, a pixel to the right (as far as the renderer
    // lets a precise corner stray from the integer one).
    std::vector<uint16_t> shifted = base;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 400; ++x)
            if (expect[y * 1024 + x] != base[y * 1024 + x])
                shifted[y * 1024 + x + 1] = expect[y * 1024 + x];
    first = first_difference(dest(bank_run({GR_BACKEND_OPENGL, 1, 0, 0, 1}, packet, bank)), dest(shifted), &n);
    EXPECT_EQ(n, 0) << first;
    hd_set_bank_source(nullptr);
    mod_texture_banks_reset_session();
    psx_mod_arena_reset();
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

std::vector<uint8_t> g_hd_px;
GpuHdTextureImage g_hd_good, g_hd_refused;

// Replacements for the 15-bit page at (512, 0): the draws at u < 64 get
// the 64 x 64 image over texels [0, 16); the others one whose rows claim
// more bytes than its width holds.
const GpuHdTextureImage* hd_source(int tpx, int tpy, int depth, int, int, const int32_t lim[4], uint32_t, int,
                                   float area[4])
{
    if (tpx != 512 || tpy != 0 || depth != 2)
        return nullptr;
    area[0] = area[1] = 0.0f;
    area[2] = area[3] = 16.0f;
    return lim[0] < 64 ? &g_hd_good : &g_hd_refused;
}

TEST(GlHdMode, SwitchingOnDuringAnOpenUploadWaitsForItsCommit)
{
    std::string why;
    if (!display_ready(&why))
        GTEST_SKIP() << "no display for GL: " << why;
    std::vector<uint16_t> v(1024 * 512, 0);
    GlWindow w(1);
    ASSERT_TRUE(w.ok) << w.out;
    gr_set_backend(GR_BACKEND_OPENGL);
    gr_init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    // The upload notes go through the render thread's table.
    ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
    ASSERT_NE(GL_RT_BACKEND.vram_upload_open, nullptr);
    // Texture banks are offered exactly while HD texture mode is off.
    auto mode_on = []() { return gl_renderer_texture_banks_supported() == 0; };
    ASSERT_FALSE(mode_on());
    GL_RT_BACKEND.vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_FALSE(mode_on());
    GL_RT_BACKEND.vram_upload_open(0);
    EXPECT_TRUE(mode_on());
    // Switching off does not wait.
    GL_RT_BACKEND.vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_FALSE(mode_on());
    // A waiting switch that is taken back before the commit never happens.
    gl_renderer_set_hd_texture_mode(1);
    gl_renderer_set_hd_texture_mode(0);
    GL_RT_BACKEND.vram_upload_open(0);
    EXPECT_FALSE(mode_on());
    // Without an open upload it happens at once.
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_TRUE(mode_on());
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_render_thread_stop();
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

TEST(GlHdDraw, AReplacementDrawsItsOwnTexelsAndARefusedOneDrawsVram)
{
    NEED_DISPLAY();
    GlWindow w(4);
    ASSERT_TRUE(w.ok) << w.out;
    g_hd_px.assign(64 * 64 * 4, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &g_hd_px[(y * 64 + x) * 4];
            p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(y * 4), p[2] = (uint8_t)((x ^ y) * 4), p[3] = 255;
        }
    g_hd_good = GpuHdTextureImage{g_hd_px.data(), 64, 64, 256, 77, 1, 16, 16};
    g_hd_refused = GpuHdTextureImage{g_hd_px.data(), 64, 64, 1024, 78, 1, 16, 16};
    Vram v(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x)
            v[y * 1024 + x] = (uint16_t)(0x0400 | ((x * 5 + y * 11) & 0x3FF));
    GL_BACKEND.init(v.data());
    reset_state(GL_BACKEND);
    gl_renderer_restage_vram_after_savestate();
    hd_set_draw_source(hd_source);
    gl_renderer_set_hd_texture_mode(1);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    const uint16_t page15 = 8 | (2 << 7);
    GL_BACKEND.draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, page15);
    GL_BACKEND.draw_textured_rect(200, 100, 16, 16, 64, 0, 0, 0, page15);
    std::vector<uint32_t> px(16 * 4 * 16 * 4);
    int ow = 0, oh = 0;
    auto read = [&](int x) {
        gl_renderer_sync_cpu();
        std::fill(px.begin(), px.end(), 0u);
        return gl_renderer_read_display_hires(x, 100, 16, 16, px.data(), (int)px.size(), &ow, &oh);
    };
    ASSERT_GT(read(100), 0);
    int own = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* h = &g_hd_px[(y * 64 + x) * 4];
            uint32_t want = 0xFF000000u;
            for (int c = 0; c < 3; ++c)
                want |= (uint32_t)(((int)(h[c] * 31.0 / 255.0 + 0.5)) << 3) << (16 - 8 * c);
            own += px[(size_t)y * 64 + x] == want;
        }
    EXPECT_EQ(own, 64 * 64);
    EXPECT_EQ(gl_renderer_hd_texture_cached(77, 1, nullptr, nullptr), 1);
    ASSERT_GT(read(200), 0);
    int native = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint16_t t = v[(y / 4) * 1024 + 512 + 64 + x / 4];
            const uint32_t want = 0xFF000000u | (uint32_t)((t & 31) << 3) << 16 | (uint32_t)(((t >> 5) & 31) << 3)
                                                                                  << 8 |
                                  (uint32_t)(((t >> 10) & 31) << 3);
            native += px[(size_t)y * 64 + x] == want;
        }
    EXPECT_EQ(native, 64 * 64);
    EXPECT_EQ(gl_renderer_hd_texture_cached(78, 1, nullptr, nullptr), 0);
    gl_renderer_set_hd_texture_mode(0);
    hd_set_draw_source(nullptr);
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(gl_renderer_gl_error_count(), 0u);
}

}  // namespace
